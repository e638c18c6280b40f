#pragma once
// The uploader's serial ports on the network: the bench's network line (network_port_line.h)
// with the uploader's time limits and words. What a port server does not answer is said once per
// run: a control-line request (DTR, RTS) unanswered after a short wait (a few times the server's
// own answer time) counts as "not supported" for the rest of the connection, as a
// pseudo-terminal's refusal does.

#include "port_line.h"

#include <QString>

#include <memory>

// How long a port server may take to accept the connection.
inline constexpr int kNetworkConnectMs = 5000;

// The line for a network port's name (IsNetworkPortName), not yet open; a name that is not well
// formed gives a line that refuses to open with PortFault::BadAddress.
std::unique_ptr<PortLine> MakeNetworkUploadLine(const QString& device);
