#pragma once
// The bootstrap entry by control lines (bootstrap_entry.h) on the uploader's port line: the
// setting kept per port number beside the port map in Quorra's ports.ini, and the sequence played
// on a line.

#include "bootstrap_entry.h"

#include <cstdint>
#include <functional>

class PortLine;

// The sequence stored for port n; none when there is none.
BootEntry ReadPortEntry(uint8_t portNumber);
// Stores (or, for none, removes) the sequence of port n; false when the file could not be written.
bool WritePortEntry(uint8_t portNumber, const BootEntry& sequence);

using EntryWait = std::function<void(int milliseconds)>;

// Both lines at rest: reset and the pin released, so the board runs.
void ReleaseEntryLines(PortLine& line, const BootEntry& sequence);
// Pin held, reset pulsed and released, settle, pin released. False when the line refused one
// of its control lines.
bool PlayEntry(PortLine& line, const BootEntry& sequence, const EntryWait& wait);
// A reset with the pin released: the board starts its application.
bool PlayRunReset(PortLine& line, const BootEntry& sequence, const EntryWait& wait);
