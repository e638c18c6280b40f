#pragma once
// Where the bootstrap entry of a port number (bootstrap_entry.h) is kept: Bramlet's ports.ini,
// beside the port map (port_map.h).

#include "bootstrap_entry.h"

#include <QString>

namespace EntryFile {
// The sequence of port n in ports.ini; none when there is none or it cannot be read.
BootEntry Read(int n);
// Stores the sequence of port n (none removes it); false with why when the file cannot be written.
bool Write(int n, const BootEntry& entry, QString* why = nullptr);
}  // namespace EntryFile
