// Network port names: which names are meant as one, which of those are well formed, what they
// reach and why one is refused. (The layers of gensio strings in detail: gensio_port_test.cpp.)
#include "network_port_name.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

constexpr auto kRfc = NetworkProtocol::Rfc2217;
constexpr auto kRaw = NetworkProtocol::Socket;

TEST(NetworkPortName, ParsesOrSaysWhy)
{
    struct Row {
        const char* name;
        const char* text;
        bool network;            // meant as a network port
        bool valid;
        NetworkProtocol protocol;
        const char* host;        // valid: the host, IPv6 without brackets
        const char* result;      // valid: "HOST:PORT"; else the start of the reason
    };
    const Row rows[] = {
        // The scheme, in any case.
        {"rfc2217", "rfc2217://rack3:3001", true, true, kRfc, "rack3", "rack3:3001"},
        {"socket-upper-case", "SOCKET://10.0.0.7:4001", true, true, kRaw, "10.0.0.7", "10.0.0.7:4001"},
        {"scheme-mixed-case", "Rfc2217://bench-host:3001", true, true, kRfc, "bench-host", "bench-host:3001"},
        {"other-scheme", "telnet://rack3:23", false, false, kRfc, "", "not a network port"},
        {"device-path", "/dev/ttyUSB0", false, false, kRfc, "", "not a network port"},
        // The host.
        {"ipv6-in-brackets", "rfc2217://[fe80::1]:2000", true, true, kRfc, "fe80::1", "[fe80::1]:2000"},
        {"no-host", "socket://:3001", true, false, kRaw, "", "no host"},
        {"user-before-host", "rfc2217://user@rack3:3001", true, false, kRfc, "", "nothing may follow"},
        // The port: 1 to 65535.
        {"lowest-port", "socket://rack3:1", true, true, kRaw, "rack3", "rack3:1"},
        {"highest-port", "socket://rack3:65535", true, true, kRaw, "rack3", "rack3:65535"},
        {"no-port", "rfc2217://rack3", true, false, kRfc, "", "no TCP port number"},
        {"port-zero", "socket://rack3:0", true, false, kRaw, "", "no TCP port number"},
        {"port-too-high", "socket://rack3:65536", true, false, kRaw, "", "not a network port"},
        // After the port: a "/" or blanks at either end, nothing else.
        {"trailing-slash", "rfc2217://rack3:3001/", true, true, kRfc, "rack3", "rack3:3001"},
        {"blanks-around", "  socket://rack3:3001 ", true, true, kRaw, "rack3", "rack3:3001"},
        {"path", "rfc2217://rack3:3001/ttyUSB0", true, false, kRfc, "", "nothing may follow"},
        {"query", "rfc2217://rack3:3001?baud=9600", true, false, kRfc, "", "nothing may follow"},
        // Gensio strings: the protocol is COM port control when the outer layer is telnet(rfc2217).
        {"gensio-tls", "telnet(rfc2217),ssl(CA=/etc/ca.pem),tcp,rack3,3001", true, true, kRfc, "rack3", "rack3:3001"},
        {"gensio-raw-tcp", "tcp,10.0.0.7,4001", true, true, kRaw, "10.0.0.7", "10.0.0.7:4001"},
        {"gensio-ipv6", "telnet(rfc2217),tcp,ipv6,::1,3001", true, true, kRfc, "::1", "[::1]:3001"},
        {"gensio-serial-device", "serialdev,/dev/ttyUSB0,115200n81", true, false, kRfc, "",
         "\"serialdev\" is not a layer"},
        {"gensio-program", "stdio,sh -c reboot", true, false, kRfc, "", "\"stdio\" is not a layer"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString text = QString::fromLatin1(row.text);
        EXPECT_EQ(IsNetworkPortName(text), row.network);
        QString why;
        const std::optional<NetworkPortAddress> address = ParseNetworkPortName(text, &why);
        ASSERT_EQ(address.has_value(), row.valid) << why.toStdString();
        if (row.valid) {
            EXPECT_EQ(address->protocol, row.protocol);
            EXPECT_EQ(address->target.ComPortControl(), row.protocol == kRfc);
            EXPECT_EQ(address->host, QString::fromLatin1(row.host));
            EXPECT_EQ(address->ServerText(), QString::fromLatin1(row.result));
        } else {
            EXPECT_TRUE(why.startsWith(QString::fromLatin1(row.result))) << why.toStdString();
        }
    }
}

}  // namespace

// A TLS key, certificate or CA file that is not a regular file (a FIFO would hold the connection
// while the layer waits to read it) refuses the name at once; a regular file passes.
TEST(NetworkPortName, LayerFilesMustBeRegularFiles)
{
    QTemporaryDir dir;
    const QString fifo = dir.filePath(QStringLiteral("ca.pem"));
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString file = dir.filePath(QStringLiteral("me.key"));
    QFile key(file);
    ASSERT_TRUE(key.open(QIODevice::WriteOnly));
    key.close();

    QString why;
    EXPECT_FALSE(ParseNetworkPortName(QStringLiteral("telnet(rfc2217),ssl(CA=%1),tcp,rack3,3001").arg(fifo), &why));
    EXPECT_EQ(why, QStringLiteral("the ssl layer's CA file %1: it is not a regular file but a FIFO (named pipe)").arg(fifo));
    EXPECT_TRUE(ParseNetworkPortName(
        QStringLiteral("telnet(rfc2217),certauth(key=%1),ssl(CA=/etc/hosts),tcp,rack3,3001").arg(file)));
}
