#pragma once
// Serial ports on the network, named as the serial flashers of board farms name them:
//   rfc2217://HOST:PORT   a Telnet server with COM port control (RFC 2217), such as ser2net: the
//                         line settings and control lines are asked of the server, which sets them
//                         on its adapter and answers with what it set
//   socket://HOST:PORT    a raw TCP stream to the adapter: the server keeps its own line settings
//   a gensio string       as ser2net's configuration writes it, outer layer first, for a server
//                         that exports with TLS: telnet(rfc2217),ssl(CA=/path/ca.pem),tcp,HOST,PORT
//                         (gensio_port.h has the rule that tells one from a device path)
// HOST is a name, an IPv4 address or an IPv6 address in brackets.

#include "port_line.h"

#include "gensio_port.h"

#include <QString>
#include <memory>

enum class NetworkProtocol { Rfc2217, Socket };

struct NetworkPortAddress {
    NetworkProtocol protocol = NetworkProtocol::Rfc2217;
    QString host;
    quint16 port = 0;
    GensioTarget target;   // the layers that reach it
};

// Whether the name is meant as a network port (begins with "rfc2217://" or "socket://", in either
// case, or is a gensio string), well formed or not.
bool IsNetworkPortName(const QString& name);
// The address of a network port name; false with why set when the name is not one.
bool ParseNetworkPort(const QString& name, NetworkPortAddress& out, QString* why = nullptr);
// "HOST:PORT" (IPv6 in brackets), as messages name the server.
QString ServerText(const NetworkPortAddress& address);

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
