// bramlet-flash through network ports served by the real ser2net, in front of the simulated
// controller: what reaches the target, what its flash holds, the line rate its line gets, and
// each failure's exit status and message.

#include "flash_run.h"
#include "ser2net_runner.h"
#include "wire_support.h"

#include <gtest/gtest.h>

using namespace wire;
using namespace flashrun;

namespace {

enum class Server {
    None,            // nothing listens
    Rfc2217,         // ser2net with COM port control in front of the pseudo-terminal
    Raw,             // ser2net as a raw TCP stream in front of the pseudo-terminal
    Rfc2217OverTcp,  // ser2net with COM port control in front of the simulator's own raw TCP line:
                     // it has no line to set, and leaves the settings unconfirmed
};

TEST(NetworkPort, Ser2netRunsAndFailures)
{
    struct Case {
        const char* name;
        Server server;
        const char* serverLine;  // the line settings ser2net starts the device with
        QStringList arguments;   // after --port ADDRESS --json
        bool killServerMidTransfer;
        int exit;
        QStringList said;        // on standard error, each somewhere
        qint32 lineBaud;         // the baud rate the target's line ends up with; 0: not looked at
    };
    const Case cases[] = {
        {"rfc2217-done", Server::Rfc2217, "9600n81", {"--baud", "57600", "Appl.sre"}, false, 0,
         {"CPU: Sending Appl.sre, Done"}, 57600},
        {"socket-done", Server::Raw, "115200n81", {"--baud", "57600", "Appl.sre"}, false, 0,
         {"CPU: Sending Appl.sre, Done", "is a raw TCP stream: the line settings (57600,N,8,1)"},
         115200},
        {"refused", Server::None, "", {"Appl.sre"}, false, 3,
         {"Comm port error.", "Nothing accepts connections at 127.0.0.1:"}, 0},
        {"server-gone-mid-transfer", Server::Rfc2217, "115200n81", {"image.bin"}, true, 3,
         {"CPU: Sending image.bin, Error", "Comm port error.", "the server closed the connection",
          "at address "},
         0},
        {"refused-setting", Server::Rfc2217OverTcp, "", {"--baud", "57600", "Appl.sre"}, false, 3,
         {"Comm port error.", "the server did not confirm the baud rate 57600",
          "a server that carries the bytes as they are is named socket://127.0.0.1:"},
         0},
    };
    const Application appl = MakeApplication();
    const QByteArray image = Pattern(512 * 64, 11);

    // What a direct run puts on the wire, for the network runs to match byte for byte.
    QByteArray direct;
    {
        Rig rig;
        ASSERT_TRUE(rig.started && WriteFile(rig.Path("Appl.sre"), appl.text));
        Flash flash(rig, PortArgs(rig) << QStringLiteral("--baud") << QStringLiteral("57600")
                                       << QStringLiteral("Appl.sre"));
        ASSERT_EQ(flash.Finish(), 0) << flash.err.toStdString();
        direct = Bytes(rig.sim->Received());
    }

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        targetsim::Options options;
        if (c.server == Server::Rfc2217OverTcp)
            options.listen = "socket://127.0.0.1:0";
        if (c.killServerMidTransfer)
            options.replyDelayMs = 3;   // about 1.5 s for the image
        if (c.lineBaud > 0)
            options.replyDelayMs = 10;  // the line is looked at while the file goes, over half a second
        Rig rig(options);
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), appl.text) && WriteFile(rig.Path("image.bin"), image));
        KeepTerminalsFromChildren();
        Ser2netRunner server;
        QString address;
        switch (c.server) {
        case Server::None:
            address = QStringLiteral("rfc2217://127.0.0.1:") + QString::number(Ser2netRunner::UnusedPort());
            break;
        case Server::Rfc2217:
        case Server::Raw: {
            const auto mode = c.server == Server::Raw ? Ser2netRunner::Mode::Raw : Ser2netRunner::Mode::Rfc2217;
            const QString device = QString::fromStdString(rig.sim->DevicePath());
            ASSERT_TRUE(server.Start(mode, Ser2netRunner::SerialDevice(device, QString::fromLatin1(c.serverLine))))
                << server.why().toStdString();
            address = server.Address(mode);
            break;
        }
        case Server::Rfc2217OverTcp:
            ASSERT_TRUE(server.Start(Ser2netRunner::Mode::Rfc2217,
                                     QStringLiteral("tcp,127.0.0.1,") + QString::number(rig.sim->ListenPort())))
                << server.why().toStdString();
            address = server.Address(Ser2netRunner::Mode::Rfc2217);
            break;
        }

        Flash flash(rig, QStringList{QStringLiteral("--port"), address, QStringLiteral("--json")} << c.arguments);
        qint32 lineBaud = 0;
        if (c.lineBaud > 0) {
            // Looked at while ser2net holds the target's line open: a line that closes goes back to
            // its defaults. The program is held still meanwhile.
            ASSERT_FALSE(flash.Next(QStringLiteral("progress")).isEmpty()) << flash.err.toStdString();
            ::kill(static_cast<pid_t>(flash.process.processId()), SIGSTOP);
            lineBaud = static_cast<qint32>(rig.sim->PtySettings().baud);
            ::kill(static_cast<pid_t>(flash.process.processId()), SIGCONT);
        }
        if (c.killServerMidTransfer) {
            for (QJsonObject line = flash.Next(QStringLiteral("progress"));
                 !line.isEmpty() && line.value(QStringLiteral("percent")).toInt() < 20;
                 line = flash.Next(QStringLiteral("progress"))) {
            }
            server.Kill();
        }
        EXPECT_EQ(flash.Finish(), c.exit) << flash.err.toStdString();
        QJsonObject result;
        EXPECT_TRUE(flash.JsonLinesParse(result)) << flash.out.toStdString();
        EXPECT_EQ(result.value(QStringLiteral("exit")).toInt(), c.exit);
        EXPECT_EQ(result.value(QStringLiteral("port")).toString(), address);
        for (const QString& text : c.said)
            EXPECT_TRUE(QString::fromLocal8Bit(flash.err).contains(text)) << text.toStdString() << " in:\n"
                                                                          << flash.err.toStdString();
        if (c.exit == 0) {
            EXPECT_EQ(Bytes(rig.sim->Received()), direct);
            EXPECT_EQ(Bytes(rig.sim->Read(targetsim::Memory::CpuFlash, 0, static_cast<uint32_t>(appl.image.size()))),
                      appl.image);
        }
        EXPECT_EQ(lineBaud, c.lineBaud);
    }
}

}  // namespace
