// quorra-upload through a port server on the network: Debian's ser2net in front of the simulated
// controller's pseudo-terminal, reached as rfc2217:// (Telnet COM port control) and socket://
// (raw TCP), and the ways such a port fails.
#include "ser2net_server.h"
#include "upload_run.h"

namespace {

using namespace upload_run;

// What listens at the port's address.
enum class Server {
    None,            // nothing
    Rfc2217,         // ser2net, COM port control, in front of the pty
    Raw,             // ser2net, raw TCP, in front of the pty
    Rfc2217ToSocket, // ser2net, COM port control, in front of a raw TCP stream: no serial port
};

// Neither is a new pseudo-terminal's own 38400, which ser2net puts back when the client leaves.
constexpr uint32_t kServerBaud = 19200;   // ser2net's own setting of the line
constexpr uint32_t kProgramBaud = 57600;  // what the program asks for

struct NetworkCase;
void PrintTo(const NetworkCase& c, std::ostream* os);
struct NetworkCase {
    const char* name;
    Server server;
    const char* address;     // %1: ser2net's port
    int replyDelayMs;        // slows the records, for a server stopped mid-transfer
    bool stopServerMidTransfer;
    int exit;
    const char* message;     // in the result's message
    const char* note;        // said once on standard error; nullptr for none
};

void PrintTo(const NetworkCase& c, std::ostream* os)
{
    *os << c.name;
}

class NetworkPortTest : public QuorraUploadTest, public ::testing::WithParamInterface<NetworkCase> {};

const Bytes kImage = Image(3000);
constexpr int kStopAtPercent = 20;

TEST_P(NetworkPortTest, EndsWithItsStatusAndMessage)
{
    const NetworkCase& c = GetParam();
    targetsim::Options options;
    options.replyDelayMs = c.replyDelayMs;
    if (c.server == Server::Rfc2217ToSocket)
        options.listen = "socket://127.0.0.1:0";
    StartSim(options);
    ASSERT_TRUE(WriteHex(IntelHex(kAddress, kImage, 16)));

    Ser2netServer server;
    const QString pty = QStringLiteral("serialdev,%1,%2n81,local")
                            .arg(QString::fromStdString(sim->DevicePath()))
                            .arg(kServerBaud);
    switch (c.server) {
    case Server::None: break;
    case Server::Rfc2217:
        ASSERT_TRUE(server.Start(QStringLiteral("telnet(rfc2217)"), pty)) << server.error().toStdString();
        break;
    case Server::Raw:
        ASSERT_TRUE(server.Start(QString(), pty)) << server.error().toStdString();
        break;
    case Server::Rfc2217ToSocket:
        ASSERT_TRUE(server.Start(QStringLiteral("telnet(rfc2217)"),
                                 QStringLiteral("tcp,127.0.0.1,%1").arg(sim->ListenPort())))
            << server.error().toStdString();
        break;
    }
    const QString address =
        QString::fromLatin1(c.address).arg(c.server == Server::None ? Ser2netServer::FreePort() : server.port());

    Start({QStringLiteral("--json"), QStringLiteral("--port"), address, QStringLiteral("--baud"),
           QString::number(kProgramBaud), QStringLiteral("--model"), QStringLiteral("VR-10"),
           QString::fromLatin1(kHexName)});
    bool stopped = false;
    uint32_t lineBaud = 0;  // the pty's rate while the records go out
    const Outcome run = Finish([&](const QJsonObject& o) {
        if (o.value(QStringLiteral("step")).toString() == QStringLiteral("records") && lineBaud == 0)
            lineBaud = sim->PtySettings().baud;
        if (c.stopServerMidTransfer && !stopped
            && o.value(QStringLiteral("percent")).toInt() >= kStopAtPercent) {
            server.Stop();
            stopped = true;
        }
    });

    EXPECT_EQ(run.exit, c.exit) << run.err.toStdString();
    ASSERT_FALSE(run.json.empty());
    const QJsonObject& result = run.json.back();
    EXPECT_EQ(result.value(QStringLiteral("exit")).toInt(), c.exit);
    EXPECT_TRUE(result.value(QStringLiteral("message")).toString().contains(QString::fromLatin1(c.message)))
        << result.value(QStringLiteral("message")).toString().toStdString();
    if (c.note) {
        EXPECT_EQ(run.err.count(QString::fromLatin1(c.note)), 1) << run.err.toStdString();
    }
    if (c.stopServerMidTransfer) {
        EXPECT_TRUE(stopped);
    }
    if (c.exit == 0) {
        EXPECT_EQ(sim->ReadUploader(kAddress, static_cast<uint32_t>(kImage.size())), kImage);
        // COM port control sets the line as asked; a raw port keeps the server's setting.
        EXPECT_EQ(lineBaud, c.server == Server::Rfc2217 ? kProgramBaud : kServerBaud);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, NetworkPortTest,
    ::testing::Values(
        NetworkCase{"rfc2217_done", Server::Rfc2217, "rfc2217://127.0.0.1:%1", 0, false, 0,
                    "The hexfile was sent", nullptr},
        NetworkCase{"socket_done", Server::Raw, "socket://127.0.0.1:%1", 0, false, 0,
                    "The hexfile was sent",
                    "is a raw TCP port: the line runs at the server's own settings, not at 57600 baud"},
        NetworkCase{"refused", Server::None, "rfc2217://127.0.0.1:%1", 0, false, 3,
                    "refused the connection: no port server listens there", nullptr},
        NetworkCase{"host_not_found", Server::None, "socket://no-such-host.invalid:%1", 0, false, 3,
                    "There is no host named no-such-host.invalid", nullptr},
        NetworkCase{"server_gone_mid_transfer", Server::Rfc2217, "rfc2217://127.0.0.1:%1", 5, true,
                    3, "closed at the record at line", nullptr},
        NetworkCase{"setting_refused", Server::Rfc2217ToSocket, "rfc2217://127.0.0.1:%1", 0, false,
                    3,
                    "The port server did not take the line settings 57600 baud, 8N1: no answer to "
                    "the request for 57600 baud within 2 s",
                    nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

// A device that erases at once answers "A" right behind the "2"; ser2net, told to wait a while
// for more characters before it sends (chardelay), packs both into one packet. Neither answer is
// lost, over COM port control and over raw TCP.
class PackedAnswersTest : public QuorraUploadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PackedAnswersTest, SecondStageAndEraseInOnePacket)
{
    const bool comPort = GetParam();
    StartSim(targetsim::Options{});
    const Bytes image = Image(64);   // a few records: each answer waits out the server's delay
    ASSERT_TRUE(WriteHex(IntelHex(kAddress, image, 16)));
    // Longer than the simulated device's quiet time before its "A" (50 ms), so "2" and "A" leave
    // together; shorter than the 100 ms between two bootstrap bytes, which a server that held the
    // identification longer would make the program send (and a board take as its loader's).
    const QString packing = QStringLiteral("    chardelay: true\n"
                                           "    chardelay-min: 70000\n"
                                           "    chardelay-max: 80000\n");
    Ser2netServer server;
    ASSERT_TRUE(server.Start(comPort ? QStringLiteral("telnet(rfc2217)") : QString(),
                             QStringLiteral("serialdev,%1,%2n81,local")
                                 .arg(QString::fromStdString(sim->DevicePath()))
                                 .arg(kServerBaud),
                             packing))
        << server.error().toStdString();
    const QString address = QStringLiteral("%1://127.0.0.1:%2")
                                .arg(comPort ? QStringLiteral("rfc2217") : QStringLiteral("socket"))
                                .arg(server.port());
    Start({QStringLiteral("--json"), QStringLiteral("--port"), address, QStringLiteral("--baud"),
           QString::number(kServerBaud), QStringLiteral("--model"), QStringLiteral("VR-10"),
           QString::fromLatin1(kHexName)});
    const Outcome run = Finish();
    EXPECT_EQ(run.exit, 0) << run.err.toStdString();
    EXPECT_EQ(sim->ReadUploader(kAddress, static_cast<uint32_t>(image.size())), image);
}

INSTANTIATE_TEST_SUITE_P(Schemes, PackedAnswersTest, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "rfc2217" : "socket"); });

}  // namespace
