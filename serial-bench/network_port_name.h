#pragma once
// The name of a serial port on the network, as both programs take it:
//   rfc2217://HOST:PORT   a Telnet server with COM port control (RFC 2217), such as ser2net
//   socket://HOST:PORT    a raw TCP stream whose line settings are the server's own
//   a gensio string       outer layer first, for a server that exports with TLS:
//                         telnet(rfc2217),ssl(CA=/path/ca.pem),tcp,HOST,PORT (gensio_port.h)
// The scheme is taken in any case. HOST is a name, an IPv4 address or an IPv6 address in
// brackets; PORT is 1 to 65535; a "/" may end the name, nothing else may follow the port.

#include "gensio_port.h"

#include <QString>

#include <optional>

enum class NetworkProtocol { Rfc2217, Socket };

struct NetworkPortAddress {
    NetworkProtocol protocol = NetworkProtocol::Rfc2217;
    QString host;          // IPv6 without brackets
    quint16 port = 0;
    GensioTarget target;   // the layers that reach it

    // "HOST:PORT" (IPv6 in brackets), as messages name the server.
    QString ServerText() const { return target.ServerText(); }
};

// Whether the name is meant as a network port (it begins with "rfc2217://" or "socket://", in
// any case, or is a gensio string), well formed or not.
bool IsNetworkPortName(const QString& name);

// The address in a network port's name; nothing with why set (a reason in words, for the
// programs to show or put in their own) when the name is not one or is not well formed.
std::optional<NetworkPortAddress> ParseNetworkPortName(const QString& name, QString* why = nullptr);
