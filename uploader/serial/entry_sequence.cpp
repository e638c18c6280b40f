/*
 * Binds the bootstrap-entry player and the port-map file to a concrete PortLine. Each call builds
 * an EntryDriver whose first callable sets DTR or RTS and whose second pauses, then hands it to
 * the matching bootstrap_entry function.
 */
#include "entry_sequence.h"

#include "port_map.h"
#include "port_line.h"

namespace {

EntryDriver DriverOf(PortLine& line, const EntryWait& wait)
{
    return {[&line](ControlLine control, bool high) {
                return control == ControlLine::Dtr ? line.SetDtr(high) : line.SetRts(high);
            },
            [&wait](int ms) {
                // An empty wait, as ReleaseEntryLines passes, skips the pauses instead of calling
                // an empty function.
                if (wait)
                    wait(ms);
            }};
}

}  // namespace

BootEntry ReadPortEntry(uint8_t portNumber)
{
    return ReadEntryFile(PortMapPath(), portNumber);
}

bool WritePortEntry(uint8_t portNumber, const BootEntry& sequence)
{
    return WriteEntryFile(PortMapPath(), portNumber, sequence);
}

void ReleaseEntryLines(PortLine& line, const BootEntry& sequence)
{
    ReleaseEntryLines(DriverOf(line, {}), sequence);
}

bool PlayEntry(PortLine& line, const BootEntry& sequence, const EntryWait& wait)
{
    return PlayBootEntry(DriverOf(line, wait), sequence);
}

bool PlayRunReset(PortLine& line, const BootEntry& sequence, const EntryWait& wait)
{
    return PlayRunReset(DriverOf(line, wait), sequence);
}
