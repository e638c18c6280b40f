/*
 * Reads and stores a port number's bootstrap entry in the file at PortMapPath().
 */
#include "entry_file.h"

#include "port_map.h"

namespace EntryFile {

BootEntry Read(int n)
{
    return ReadEntryFile(PortMapPath(), n);
}

bool Write(int n, const BootEntry& entry, QString* why)
{
    return WriteEntryFile(PortMapPath(), n, entry, why);
}

}  // namespace EntryFile
