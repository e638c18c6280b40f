// Network port names, and the Telnet COM port control session on bytes of the test's own (the
// runs against the real ser2net are bramlet-flash's tests).

#include "network_port.h"
#include "rfc2217_session.h"

#include <gtest/gtest.h>

namespace {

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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(IsNetworkPortName(QString::fromLatin1(row.text)));
        NetworkPortAddress address;
        QString why;
        ASSERT_EQ(ParseNetworkPort(QString::fromLatin1(row.text), address, &why), row.valid) << why.toStdString();
        if (row.valid) {
            EXPECT_EQ(address.protocol, row.protocol);
            EXPECT_EQ(ServerText(address), QString::fromLatin1(row.server));
        } else {
            EXPECT_TRUE(why.startsWith(QString::fromLatin1(row.server))) << why.toStdString();
        }
    }
    EXPECT_FALSE(IsNetworkPortName(QStringLiteral("/dev/ttyUSB0")));
}

// The session's bytes: the offer, the line's bytes with 255 doubled, a request, and the server's
// answers kept apart by request (and by control group).
TEST(Rfc2217Session, OfferDataRequestsAndAnswers)
{
    QByteArray sent;
    rfc2217::Session session([&sent](const char* bytes, size_t n) { sent.append(bytes, qsizetype(n)); });
    session.Offer();
    EXPECT_EQ(sent, QByteArray::fromHex("FFFB2C" "FFFB00" "FFFD00"));
    EXPECT_EQ(session.ComPort(), rfc2217::Session::Agreement::Pending);
    session.Feed("\xFF\xFD\x2C", 3);   // DO COM-PORT-OPTION
    EXPECT_EQ(session.ComPort(), rfc2217::Session::Agreement::Agreed);

    sent.clear();
    session.SendData(QByteArray::fromHex("00FF0A"));
    EXPECT_EQ(sent, QByteArray::fromHex("00FFFF0A"));
    sent.clear();
    session.Ask(rfc2217::kSetBaudRate, QByteArray::fromHex("0001C200"));
    EXPECT_EQ(sent, QByteArray::fromHex("FFFA2C010001C200FFF0"));
    session.Ask(rfc2217::kSetControl, QByteArray::fromHex("08"));   // DTR on

    // The line's bytes around an answer to the baud rate (its value has a doubled 255 in it).
    const QByteArray fromServer = QByteArray::fromHex("2AFFFF" "FFFA2C6500FFFF0000FFF0" "0D");
    session.Feed(fromServer.constData(), size_t(fromServer.size()));
    EXPECT_EQ(session.TakeData(), QByteArray::fromHex("2AFF0D"));
    EXPECT_EQ(session.Answer(rfc2217::kSetBaudRate), QByteArray::fromHex("00FF0000"));
    EXPECT_FALSE(session.Answer(rfc2217::kSetControl, rfc2217::kDtrOn));
    // An answer of the flow control group is not one of DTR's.
    session.Feed("\xFF\xFA\x2C\x69\x01\xFF\xF0", 7);
    EXPECT_FALSE(session.Answer(rfc2217::kSetControl, rfc2217::kDtrOn));
    EXPECT_EQ(session.Answer(rfc2217::kSetControl, rfc2217::kFlowNone), QByteArray::fromHex("01"));
    session.Feed("\xFF\xFA\x2C\x69\x08\xFF\xF0", 7);
    EXPECT_EQ(session.Answer(rfc2217::kSetControl, rfc2217::kDtrOn), QByteArray::fromHex("08"));
    EXPECT_TRUE(session.Error().isEmpty());
}

}  // namespace
