#pragma once
// Serial ports on the network, named as the serial flashers of board farms name them:
//   rfc2217://HOST:PORT   a Telnet server with COM port control (RFC 2217), such as ser2net: the
//                         line settings and control lines are asked of the server, which sets them
//                         on its adapter and answers with what it set
//   socket://HOST:PORT    a raw TCP stream to the adapter: the server keeps its own line settings
//   a gensio string       as ser2net's configuration writes it, outer layer first, for a server
//                         that exports with TLS: telnet(rfc2217),ssl(CA=/path/ca.pem),tcp,HOST,PORT
// network_port_name.h has the rule of the names (IsNetworkPortName, ParseNetworkPortName).

#include "port_line.h"

#include "network_port_name.h"

#include <QString>
#include <memory>

// Time limits of a network port.
inline constexpr int kConnectMs = 5000;          // host lookup and connection
inline constexpr int kNegotiationMs = 3000;      // the server's answer to the offer of COM port control
inline constexpr int kSettingAnswerMs = 3000;    // its answers to the line settings
// A control-line request (DTR, RTS) left unanswered this long is taken as not supported: ser2net
// in front of a port without modem lines (a pseudo-terminal) never answers one.
inline constexpr int kControlAnswerMs = 250;
inline constexpr int kCloseDrainMs = 1000;       // bytes still queued go out before the connection closes
inline constexpr int kWriteStallMs = 5000;       // a write that the connection takes nothing of this long gives up

// The line for a network port name (IsNetworkPortName). A malformed name gives a device that
// refuses to open and says why.
std::unique_ptr<PortLine> MakeNetworkCommLine(const QString& name);
