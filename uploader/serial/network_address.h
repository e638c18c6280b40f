#pragma once
// Serial ports on the network, named like devices: "rfc2217://HOST:PORT" is a port server that
// takes Telnet COM port control (RFC 2217: ser2net, a labgrid exporter, a terminal server), and
// "socket://HOST:PORT" a raw TCP stream whose line settings are the server's own. HOST is a
// name, an IPv4 address or an IPv6 address in brackets. A gensio string, as ser2net's
// configuration writes it (outer layer first), reaches a server that exports with TLS:
// "telnet(rfc2217),ssl(CA=/path/ca.pem),tcp,HOST,PORT" (gensio_port.h has the rule).

#include "gensio_port.h"

#include <QString>

#include <optional>

// How long a port server may take to accept the connection.
inline constexpr int kNetworkConnectMs = 5000;

enum class NetworkScheme { Rfc2217, Socket };

struct NetworkAddress {
    NetworkScheme scheme = NetworkScheme::Rfc2217;
    QString host;
    quint16 port = 0;
    GensioTarget target;   // the layers that reach it
};

// Whether the name is meant as a network port (it starts with one of the two schemes, in any
// case, or is a gensio string), whether or not the rest is well formed.
bool IsNetworkDevice(const QString& device);

// The address in a network port's name; nothing when the name is not one, or not well formed.
std::optional<NetworkAddress> ParseNetworkAddress(const QString& device);

// "HOST:PORT" of the address, as messages show it.
QString HostAndPort(const NetworkAddress& address);
