// Network port names (the Telnet session itself is the bench's network port, tested in
// serial-bench; the runs against the real ser2net are bramlet-flash's tests).

#include "network_port.h"

#include <gtest/gtest.h>

namespace {

// Each row gives a port text, whether it parses, and the protocol and server it yields. For a
// refused row the last field is the start of the reason, and the protocol is not checked.
TEST(NetworkPortName, Addresses)
{
    struct Row {
        const char* name;
        const char* text;
        bool valid;
        NetworkProtocol protocol;
        const char* server;   // valid: "HOST:PORT"; else the start of the reason
    };
    const Row rows[] = {
        {"rfc2217", "rfc2217://rack3:3001", true, NetworkProtocol::Rfc2217, "rack3:3001"},
        {"socket-upper-case", "SOCKET://10.0.0.7:4001", true, NetworkProtocol::Socket, "10.0.0.7:4001"},
        {"ipv6", "rfc2217://[::1]:3001", true, NetworkProtocol::Rfc2217, "[::1]:3001"},
        {"no-port", "rfc2217://rack3", false, NetworkProtocol::Rfc2217, "no TCP port number"},
        {"no-host", "socket://:3001", false, NetworkProtocol::Socket, "no host"},
        {"path", "rfc2217://rack3:3001/ttyUSB0", false, NetworkProtocol::Rfc2217, "nothing may follow"},
        {"port-too-large", "rfc2217://rack3:70000", false, NetworkProtocol::Rfc2217, "not a network port"},
        {"gensio-tls", "telnet(rfc2217),ssl(CA=/etc/ca.pem),tcp,rack3,3001", true, NetworkProtocol::Rfc2217,
         "rack3:3001"},
        {"gensio-raw", "tcp,10.0.0.7,4001", true, NetworkProtocol::Socket, "10.0.0.7:4001"},
        {"gensio-serial-device", "serialdev,/dev/ttyUSB0,115200n81", false, NetworkProtocol::Rfc2217,
         "\"serialdev\" is not a layer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Every row, refused ones too, is recognized as a network name. IsNetworkPortName only
        // tells the form apart, while ParseNetworkPort decides whether the text is usable.
        EXPECT_TRUE(IsNetworkPortName(QString::fromLatin1(row.text)));
        NetworkPortAddress address;
        QString why;
        ASSERT_EQ(ParseNetworkPort(QString::fromLatin1(row.text), address, &why), row.valid) << why.toStdString();
        if (row.valid) {
            EXPECT_EQ(address.protocol, row.protocol);
            // ServerText gives HOST:PORT and keeps the brackets of an IPv6 host. The scheme is
            // read in any letter case. A comma-separated layer list gives Rfc2217 under
            // telnet(rfc2217) and Socket for plain tcp.
            EXPECT_EQ(ServerText(address), QString::fromLatin1(row.server));
        } else {
            EXPECT_TRUE(why.startsWith(QString::fromLatin1(row.server))) << why.toStdString();
        }
    }
    // A local device path is not a network name.
    EXPECT_FALSE(IsNetworkPortName(QStringLiteral("/dev/ttyUSB0")));
}

}  // namespace
