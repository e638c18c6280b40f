#pragma once
// The input lines (CTS, DSR, DCD, RI) of a local serial device, from its driver.

#include "modem_lines.h"

// The lines as the driver has them now (TIOCMGET); false when the device cannot tell (a
// pseudo-terminal, not a terminal at all).
bool ReadTtyModemLines(int fd, ModemLines& lines);

// Blocks until one of the lines changes (TIOCMIWAIT), ms milliseconds pass or a stop request
// (stop_request.h) comes; true when one changed. The driver's wait runs on a worker thread that
// this call joins before it returns: at the deadline a signal ends the driver's wait, so nothing
// is left running. False at once when the device cannot tell.
bool WaitTtyModemLinesChange(int fd, int ms);
