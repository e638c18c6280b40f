// The network port on libgensio against servers of the test's own: hostile ones (what they send
// ends as a port failure or stays bounded), one that floods, and one that reports modem state.
// The runs through the real ser2net and the programs are the programs' tests.

#include "gensio_port.h"
#include "network_port_name.h"
#include "script_server.h"

#include <QCoreApplication>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// Telnet's bytes.
const QByteArray kDoComPort = QByteArray::fromHex("FFFD2C");
const QByteArray kComPortOffer = QByteArray::fromHex("FFFB2C");

constexpr int kConnectMs = 5000;
constexpr int kNegotiationMs = 1500;

GensioTarget Local(bool comPort, quint16 port)
{
    return SchemeTarget(comPort, QStringLiteral("127.0.0.1"), port);
}

// A counting pattern the flood sends, from any offset.
QByteArray Pattern(qsizetype offset, qsizetype count)
{
    QByteArray bytes(count, '\0');
    for (qsizetype i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((offset + i) % 251);
    return bytes;
}

TEST(GensioPortName, Table)
{
    struct Row {
        const char* name;
        const char* text;
        bool gensio;          // taken as a gensio string
        bool valid;
        const char* result;   // valid: server text and whether COM port control; else start of why
        bool comPort;
    };
    const Row rows[] = {
        {"telnet-ssl-tcp", "telnet(rfc2217),ssl(CA=/etc/ca.pem),tcp,127.0.0.1,3001", true, true, "127.0.0.1:3001", true},
        {"certauth", "telnet(rfc2217),certauth(cert=c.pem,key=k.pem),ssl(CA=ca.pem),tcp,rack3,4001", true, true,
         "rack3:4001", true},
        {"plain-tcp", "tcp,rack3,4001", true, true, "rack3:4001", false},
        {"telnet-without-com-port", "telnet,tcp,rack3,23", true, true, "rack3:23", false},
        {"ipv6", "telnet(rfc2217),tcp,ipv6,::1,3001", true, true, "[::1]:3001", true},
        {"serialdev", "serialdev,/dev/ttyUSB0,115200n81", true, false, "\"serialdev\" is not a layer", false},
        {"stdio-runs-a-program", "telnet(rfc2217),stdio,sh -c reboot", true, false, "\"stdio\" is not a layer", false},
        {"pty", "pty,bash", true, false, "\"pty\" is not a layer", false},
        {"no-tcp", "telnet(rfc2217),ssl(CA=x)", true, false, "no tcp,HOST,PORT", false},
        {"no-port", "telnet(rfc2217),tcp,rack3", true, false, "give tcp,HOST,PORT", false},
        {"bad-port", "tcp,rack3,99999", true, false, "no TCP port number", false},
        {"after-port", "tcp,rack3,3001,more", true, false, "give tcp,HOST,PORT", false},
        {"device-path", "/dev/ttyUSB0", false, false, "", false},
        {"path-with-comma", "/tmp/a,b", false, false, "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString text = QString::fromLatin1(row.text);
        EXPECT_EQ(IsGensioString(text), row.gensio);
        EXPECT_EQ(IsNetworkPortName(text), row.gensio);
        if (!row.gensio)
            continue;
        QString why;
        const std::optional<GensioTarget> target = ParseGensioString(text, &why);
        ASSERT_EQ(target.has_value(), row.valid) << why.toStdString();
        if (row.valid) {
            EXPECT_EQ(target->ServerText(), QString::fromLatin1(row.result));
            EXPECT_EQ(target->ComPortControl(), row.comPort);
        } else {
            EXPECT_TRUE(why.startsWith(QString::fromLatin1(row.result))) << why.toStdString();
        }
    }
}

// Servers that break the rules during the negotiation: each ends as a port failure within the
// time-outs, and the client refuses every option it did not ask for.
TEST(GensioPortHostile, NegotiationEndsAsPortFailure)
{
    struct Row {
        const char* name;
        QByteArray sent;            // after the client's offer
        bool endless;               // then bytes without end (inside whatever the sent bytes opened)
        bool closeAfter;            // then the server closes
        GensioFailure failure;
        QByteArray refusal;         // what the client must answer; empty for nothing looked at
        // Also taken: gensio's Telnet ends a sub-negotiation it finds too long by its own rule,
        // and may then finish its open before the deadline with COM port control not agreed.
        GensioFailure orFailure = failure;
    };
    const Row rows[] = {
        {"compress2-offered", QByteArray::fromHex("FFFB56FFFA56FFF0789C"), false, false,
         GensioFailure::NoComPortControl, QByteArray::fromHex("FFFE56")},
        {"endless-subnegotiation", QByteArray::fromHex("FFFA2C"), true, false, GensioFailure::NoComPortControl, {},
         GensioFailure::ComPortDeclined},
        {"unknown-options", QByteArray::fromHex("FFFBC8FFFDC9"), false, false, GensioFailure::NoComPortControl,
         QByteArray::fromHex("FFFEC8")},
        {"declines-com-port", QByteArray::fromHex("FFFE2C"), false, false, GensioFailure::ComPortDeclined, {}},
        {"close-during-negotiation", QByteArray::fromHex("FFFB"), false, true, GensioFailure::Closed, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ScriptServer server([&row](ScriptServer::Link& link) {
            if (!link.ReadUntil(kComPortOffer) || !link.Send(row.sent))
                return;
            if (row.closeAfter)
                return;
            const QByteArray filler(4096, 'x');
            while (row.endless && link.Send(filler)) {
            }
            link.ReadToEnd();
        });
        GensioPort port(Local(true, server.port()));
        EXPECT_FALSE(port.Open(kConnectMs, kNegotiationMs));
        EXPECT_TRUE(port.Failure() == row.failure || port.Failure() == row.orFailure)
            << static_cast<int>(port.Failure()) << " " << port.ErrorText().toStdString();
        port.Close();
        if (!row.refusal.isEmpty()) {
            EXPECT_TRUE(server.Received().contains(row.refusal)) << server.Received().toHex(' ').toStdString();
        }
    }
}

// A server that floods: at most kGensioHeldMax bytes are held unread, and what is taken comes in
// order with none lost, however it was packed.
TEST(GensioPortHostile, FloodStaysBoundedAndLosesNothing)
{
    for (const bool comPort : {true, false}) {
        SCOPED_TRACE(comPort ? "rfc2217" : "socket");
        ScriptServer server([comPort](ScriptServer::Link& link) {
            if (comPort && (!link.ReadUntil(kComPortOffer) || !link.Send(kDoComPort)))
                return;
            constexpr qsizetype kChunk = 3000;
            for (qsizetype offset = 0; link.Send(Pattern(offset, kChunk)); offset += kChunk) {
            }
        });
        GensioPort port(Local(comPort, server.port()));
        ASSERT_TRUE(port.Open(kConnectMs, kNegotiationMs)) << port.ErrorText().toStdString();
        constexpr qsizetype kWanted = 4 * kGensioHeldMax;
        QByteArray taken;
        while (taken.size() < kWanted && port.WaitForData(QDeadlineTimer(kConnectMs))) {
            EXPECT_LE(port.Held(), kGensioHeldMax);
            taken += port.Take(1000);
        }
        EXPECT_LE(port.Held(), kGensioHeldMax);
        ASSERT_GE(taken.size(), kWanted);
        EXPECT_EQ(taken, Pattern(0, taken.size()));
    }
}

// A notification of the server's modem state shows in the lines and wakes a wait, a line that
// goes off as well as one that comes on; the client asked for them (SET-MODEMSTATE-MASK) at open.
TEST(GensioPortModemState, NotificationWakesTheWait)
{
    // Every line, its level and its change: a line going off is told by its change bit alone,
    // and a server that keeps to the mask tells nothing else of it.
    const QByteArray maskRequest = QByteArray::fromHex("FFFA2C0BFFFFFFF0");
    ScriptServer server([&](ScriptServer::Link& link) {
        // Once the client has sent a byte, NOTIFY-MODEMSTATE: CTS and DCD on, with their change
        // bits.
        if (!link.ReadUntil(kComPortOffer) || !link.Send(kDoComPort) || !link.ReadUntil(maskRequest)
            || !link.ReadUntil("n"))
            return;
        // Later than the client's turn after its write, so that its wait is what sees it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (!link.Send(QByteArray::fromHex("FFFA2C6B99FFF0")) || !link.ReadUntil("o"))
            return;
        // Both go off: only their change bits tell it.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        link.Send(QByteArray::fromHex("FFFA2C6B09FFF0"));
        link.ReadToEnd();
    });
    GensioPort port(Local(true, server.port()));
    ASSERT_TRUE(port.Open(kConnectMs, kNegotiationMs)) << port.ErrorText().toStdString();
    ModemLines lines;
    ASSERT_TRUE(port.ReadModemLines(lines));
    EXPECT_EQ(lines, ModemLines{});
    ASSERT_TRUE(port.Write("n", 1, kConnectMs));
    EXPECT_TRUE(port.WaitModemLinesChange(10000));
    ASSERT_TRUE(port.ReadModemLines(lines));
    EXPECT_EQ(lines, (ModemLines{true, false, true, false}));
    ASSERT_TRUE(port.Write("o", 1, kConnectMs));
    EXPECT_TRUE(port.WaitModemLinesChange(10000));
    ASSERT_TRUE(port.ReadModemLines(lines));
    EXPECT_EQ(lines, ModemLines{});

    // A raw stream cannot tell.
    GensioPort raw(Local(false, server.port()));
    EXPECT_FALSE(raw.ReadModemLines(lines));
    EXPECT_FALSE(raw.WaitModemLinesChange(0));
}

// pyserial's server offers COM-PORT-OPTION itself and answers the client's offer in a later
// packet: the opening succeeds every time, the server's WILL is refused once with DONT, and the
// client's own offer is never withdrawn.
TEST(GensioPortOpening, ServerThatOffersComPortControlItself)
{
    for (int i = 0; i < 5; ++i) {
        ScriptServer server([](ScriptServer::Link& link) {
            if (!link.ReadUntil(kComPortOffer) || !link.Send(QByteArray::fromHex("FFFB01FFFB03FFFD00FFFB2C")))
                return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            if (link.ReadUntil(QByteArray::fromHex("FFFE2C")))
                link.Send(kDoComPort);
            link.ReadToEnd();
        });
        GensioPort port(Local(true, server.port()));
        ASSERT_TRUE(port.Open(kConnectMs, kNegotiationMs)) << port.ErrorText().toStdString();
        EXPECT_TRUE(port.HasComPortControl());
        port.Close();
        const QByteArray sent = server.Received();
        EXPECT_EQ(sent.count(QByteArray::fromHex("FFFE2C")), 1) << sent.toHex(' ').toStdString();
        EXPECT_FALSE(sent.contains(QByteArray::fromHex("FFFC2C")));  // no WONT after the WILL
        EXPECT_FALSE(sent.contains(QByteArray::fromHex("FFFB01")));  // ECHO refused, not agreed to
    }
}

// COM port answers of the wrong length end the connection with what was wrong; an answer that
// says another value than asked is handed on as it is.
TEST(GensioPortHostile, MalformedAnswerFailsWithItsReason)
{
    const QByteArray baudRequest = QByteArray::fromHex("FFFA2C010001C200FFF0");
    ScriptServer server([&](ScriptServer::Link& link) {
        if (!link.ReadUntil(kComPortOffer) || !link.Send(kDoComPort) || !link.ReadUntil(baudRequest))
            return;
        link.Send(QByteArray::fromHex("FFFA2C65C200FFF0"));
        link.ReadToEnd();
    });
    GensioPort port(Local(true, server.port()));
    ASSERT_TRUE(port.Open(kConnectMs, kNegotiationMs)) << port.ErrorText().toStdString();
    ASSERT_TRUE(port.Ask(GensioSetting::Baud, 115200));
    EXPECT_FALSE(port.Answer(GensioSetting::Baud, QDeadlineTimer(kConnectMs)));
    EXPECT_EQ(port.Failure(), GensioFailure::Protocol);
    EXPECT_EQ(port.ErrorText(), QStringLiteral("the server's SET-BAUDRATE answer has 2 value bytes instead of 4"));
}

// A server that floods modem-state notifications at full rate: the client's bytes still reach it,
// and nothing of the flood is kept.
TEST(GensioPortHostile, ModemStateFloodDoesNotStarveWrites)
{
    const QByteArray sent(50, '\0');
    ScriptServer server([&](ScriptServer::Link& link) {
        if (!link.ReadUntil(kComPortOffer) || !link.Send(kDoComPort))
            return;
        QByteArray burst;
        for (int i = 0; i < 500; ++i)
            burst += QByteArray::fromHex(i % 2 ? "FFFA2C6B11FFF0" : "FFFA2C6B01FFF0");
        const QByteArray wanted = QByteArray::fromHex("FFFA2C0BFFFFFFF0") + sent;
        while (!link.Received().contains(wanted) && link.Send(burst)) {
        }
        link.ReadToEnd();
    });
    GensioPort port(Local(true, server.port()));
    ASSERT_TRUE(port.Open(kConnectMs, kNegotiationMs)) << port.ErrorText().toStdString();
    for (const char byte : sent)
        ASSERT_TRUE(port.Write(&byte, 1, kConnectMs));
    const QDeadlineTimer deadline(10000);
    while (!server.Received().contains(sent) && !deadline.hasExpired())
        port.WaitForData(QDeadlineTimer(20));
    EXPECT_TRUE(server.Received().contains(sent));
    EXPECT_EQ(port.Held(), 0);
}

// Bytes that arrive wake the thread's event loop, as a local device's do, and bytes written one at
// a time reach the server in order without a read.
TEST(GensioPortEventLoop, ArrivingBytesWakeTheEventLoop)
{
    for (const bool comPort : {true, false}) {
        SCOPED_TRACE(comPort ? "rfc2217" : "socket");
        ScriptServer server([comPort](ScriptServer::Link& link) {
            if (comPort && (!link.ReadUntil(kComPortOffer) || !link.Send(kDoComPort)))
                return;
            if (link.ReadUntil("abcdef"))
                link.Send("*");
            link.ReadToEnd();
        });
        GensioPort port(Local(comPort, server.port()));
        ASSERT_TRUE(port.Open(kConnectMs, kNegotiationMs)) << port.ErrorText().toStdString();
        // Queued one by one, they go out when the event loop runs; the answer then wakes it.
        for (const char byte : QByteArray("abcdef"))
            ASSERT_TRUE(port.Write(&byte, 1, kConnectMs));
        bool timedOut = false;
        QTimer late;
        late.setSingleShot(true);
        QObject::connect(&late, &QTimer::timeout, [&] { timedOut = true; });
        late.start(20000);
        while (port.HeldNow() == 0 && !timedOut)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        EXPECT_FALSE(timedOut);
        EXPECT_EQ(port.Take(), QByteArray("*"));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
