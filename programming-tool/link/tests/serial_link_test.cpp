// The port component, packets, waits and reply texts, against a pseudo-terminal peer.

#include "comm.h"
#include "fake_link_host.h"
#include "link_internal.h"
#include "module1.h"
#include "profile_record.h"
#include "pty_peer.h"
#include "spy_port_line.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>

namespace {

// A test tick, so that waits of many ticks end quickly; the code counts ticks, not time.
constexpr int kFastTickMs = 2;

// Fixture for tests that use a real device line: each test gets a pseudo-terminal peer whose slave
// path is put in the COM1 environment variable, and a fresh default profile, so opening port 1
// opens the peer.
class SerialLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(peer.Ok());
        qputenv("COM1", peer.SlavePath().toLocal8Bit());
        // CurrentProfile is global and keeps its state from test to test, so it is reset here
        // before each test changes its fields.
        CurrentProfile = ProfileRecord{};
    }
    // COM1 is removed so that later suites never open a peer that no longer exists.
    void TearDown() override { qunsetenv("COM1"); }

    PtyPeer peer;
    Comm comm;
};

// One ReplyMessage case: the bytes received and the exact message text expected; name becomes the
// test's suffix through the lambda passed to INSTANTIATE_TEST_SUITE_P.
struct ReplyCase {
    const char* name;
    QByteArray reply;
    const char* text;
};

class ReplyMessageTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyMessageTest, Text)
{
    EXPECT_EQ(ReplyMessage(GetParam().reply), QString::fromLatin1(GetParam().text));
}

// Known letters give their label, then each byte in hex followed by the text. An unknown first
// byte gives "Communication Error" with that byte in hex and no leading zero ("\x05" gives "5").
// For the 40-byte flood, 16 bytes are shown and the remaining 40 − 16 = 24 are counted as "+24
// more".
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplyMessageTest,
    ::testing::Values(ReplyCase{"chip_erase_failed", "!", "Chip Erase Failed : (21 !)"},
                      ReplyCase{"acknowledge", "*", "Acknowledge Received : (2A *)"},
                      ReplyCase{"checksum_error", "?", "Checksum Error : (3F ?)"},
                      ReplyCase{"program_failure", "#", "Chip Program Failure : (23 #)"},
                      ReplyCase{"read_failure", "$", "Chip Read Failure : (24 $)"},
                      ReplyCase{"whole_reply_shown", "?x", "Checksum Error : (3F ?x)"},
                      ReplyCase{"unknown_letter", "A", "Communication Error 41 (A)"},
                      // What is no printable text, or too much of it, is shown in hex.
                      ReplyCase{"code_below_10h", "\x05", "Communication Error 5 (05)"},
                      ReplyCase{"identification_byte", "\xD5", "Communication Error D5 (D5)"},
                      ReplyCase{"terminal_escape", "?\x1B]2;x\x07", "Checksum Error : (3F 3F 1B 5D 32 3B 78 07)"},
                      ReplyCase{"flood", QByteArray(40, 'A'),
                                "Communication Error 41 (41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 ... "
                                "(+24 more))"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each expected packet is two letters, a count, the payload and a last byte equal to FFh minus the
// sum of the count and payload: FFh − 01h = FEh for reload, and FFh − (03h + 00h + 07h) = F5h for
// the erase packet.
TEST_F(SerialLinkTest, PacketsCarryTheirChecksum)
{
    ASSERT_TRUE(comm.SetPortOpen(true)) << comm.LastError().toStdString();
    ASSERT_TRUE(SendPacket(comm, ReloadCommand));
    ASSERT_TRUE(SendPacket(comm, EraseHeader + QByteArray("\x00\x07", 2)));
    FakeLinkHost host;
    const QByteArray expected("\x53\x52\x01\xFE" "\x53\x45\x03\x00\x07\xF5", 10);
    QByteArray got;
    // The port writes from the event loop, so events are processed between reads until all ten
    // bytes have reached the peer.
    while (got.size() < expected.size()) {  // the port sends from the event loop
        QCoreApplication::processEvents();
        got += peer.Read(expected.size() - got.size(), 50);
    }
    // Comparing hex strings makes a mismatch print readable bytes.
    EXPECT_EQ(got.toHex(' '), expected.toHex(' '));
}

// The port is never opened here: the packet and raw output must both return false, and sending a
// missing file must show exactly one box that names the path.
TEST_F(SerialLinkTest, ClosedPortRefusesEveryWrite)
{
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_FALSE(SendPacket(comm, ReloadCommand));
    EXPECT_FALSE(comm.Output(QByteArray(1, '\0')));
    FakeLinkHost host(kFastTickMs);
    EXPECT_FALSE(SendFile(comm, host, QStringLiteral("/nonexistent/PreLoad.bin")));
    ASSERT_EQ(host.boxes.size(), 1);
    EXPECT_TRUE(host.boxes[0].text.contains(QStringLiteral("/nonexistent/PreLoad.bin")));
}

// '*' ends the wait with success, and the trailing "extra" must be drained as well, with WaitTicks
// back at 0, so that the next wait begins with an empty input buffer.
TEST_F(SerialLinkTest, AcknowledgeWithTrailingBytesLeavesNothingBehind)
{
    ASSERT_TRUE(comm.SetPortOpen(true));
    FakeLinkHost host(kFastTickMs);
    peer.Write("*extra");
    EXPECT_TRUE(WaitForAck(comm, host, 1000));
    EXPECT_TRUE(host.boxes.isEmpty());
    EXPECT_EQ(comm.InBufferCount(), 0);
    EXPECT_EQ(WaitTicks, 0);
}

// A reply code ends the wait at once with false and one exclamation box holding the same text that
// ReplyMessage gives for "!".
TEST_F(SerialLinkTest, ReplyCodeShowsItsBoxAndFails)
{
    ASSERT_TRUE(comm.SetPortOpen(true));
    FakeLinkHost host(kFastTickMs);
    peer.Write("!");
    EXPECT_FALSE(WaitForAck(comm, host, 1000));
    ASSERT_EQ(host.boxes.size(), 1);
    EXPECT_EQ(host.boxes[0].text, QStringLiteral("Chip Erase Failed : (21 !)"));
    EXPECT_EQ(host.boxes[0].icon, MessageIcon::Exclamation);
}

// When nothing arrives, the wait lasts exactly its tick count. The bound of fewer than 20 event
// passes per tick shows that it sleeps between events instead of spinning.
TEST_F(SerialLinkTest, SilenceEndsAfterItsTicksWithoutAMessage)
{
    ASSERT_TRUE(comm.SetPortOpen(true));
    for (int ticks : {2, 10, 100}) {
        FakeLinkHost host(kFastTickMs);
        EXPECT_FALSE(WaitForAck(comm, host, ticks));
        EXPECT_EQ(host.ticksInWaits, ticks);
        EXPECT_TRUE(host.boxes.isEmpty());
        EXPECT_EQ(WaitTicks, 0);
        EXPECT_LT(host.doEvents, 20L * ticks) << "the wait blocks between events";
    }
}

// At 1200 baud with N,8,1, each character takes 10 bits, so the line carries 120 characters a
// second. The 600 characters take 5 s, which is 50 ticks. The 5-tick time-out only starts once the
// burst has gone out, so the total is 5 + 50; the lower bound of 53 allows two ticks of the burst
// to pass before the wait begins.
TEST_F(SerialLinkTest, TimeOutAfterALongBurstCountsFromWhenItHasCrossedTheLine)
{
    comm.Settings = QStringLiteral("1200,N,8,1");   // 120 characters a second
    ASSERT_TRUE(comm.SetPortOpen(true)) << comm.LastError().toStdString();
    FakeLinkHost host(kFastTickMs);
    ASSERT_TRUE(comm.Output(QByteArray(600, 'x')));  // five seconds of line time: 50 ticks
    EXPECT_FALSE(WaitForAck(comm, host, 5));
    EXPECT_GE(host.ticksInWaits, 5 + 48);
    EXPECT_LE(host.ticksInWaits, 5 + 50);
}

// The timer closes the peer from inside the wait's event processing. The 100000-tick wait must end
// early, close the port and record an error, and later output must be refused without the port
// reopening.
TEST_F(SerialLinkTest, FarEndGoingAwayClosesThePortAndEndsTheWait)
{
    ASSERT_TRUE(comm.SetPortOpen(true));
    FakeLinkHost host(kFastTickMs);
    QTimer::singleShot(20, [this] { peer.Close(); });
    EXPECT_FALSE(WaitForAck(comm, host, 100000));
    EXPECT_FALSE(comm.PortOpen());
    EXPECT_FALSE(comm.LastError().isEmpty());
    EXPECT_FALSE(comm.Output("x"));
    QCoreApplication::processEvents();
    EXPECT_FALSE(comm.PortOpen());
}

// Timer1Tick lowers WaitTicks but stops at zero: 1 becomes 0, and 0 stays 0.
TEST_F(SerialLinkTest, TimerTickNeverGoesBelowZero)
{
    WaitTicks = 1;
    Timer1Tick();
    EXPECT_EQ(WaitTicks, 0);
    Timer1Tick();
    EXPECT_EQ(WaitTicks, 0);
}

// With NullDiscard set, zero bytes are dropped on receipt, so "\0*\0" reaches Input as "*" alone.
TEST_F(SerialLinkTest, NullDiscardDropsReceivedZeroBytes)
{
    comm.NullDiscard = true;
    ASSERT_TRUE(comm.SetPortOpen(true));
    FakeLinkHost host(kFastTickMs);
    peer.Write(QByteArray("\0*\0", 3));
    ASSERT_TRUE(WaitForReply(comm, host, 1000));
    EXPECT_EQ(comm.Input(), QByteArray("*"));
}

struct SettingsCase {
    const char* name;
    const char* settings;
    bool opens;
};

// The fixture is reused so that the refused cases can also try to open the peer and check that the
// refusal surfaces as an open failure.
class CommSettingsTest : public SerialLinkTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(CommSettingsTest, ReadsOrRefusesTheSettingsText)
{
    const QString settings = QString::fromLatin1(GetParam().settings);
    QString why;
    EXPECT_EQ(Comm::ValidSettings(settings, &why), GetParam().opens);
    // ValidSettings fills why exactly when it refuses the text.
    EXPECT_EQ(why.isEmpty(), GetParam().opens);
    if (!GetParam().opens) {  // refused before the device is touched, like a failure to open
        comm.Settings = settings;
        EXPECT_FALSE(comm.SetPortOpen(true));
        EXPECT_FALSE(comm.PortOpen());
        // The open failure's error text must carry the same reason that ValidSettings gave.
        EXPECT_TRUE(comm.LastError().contains(why));
    }
}

// Only settings a pseudo-terminal can apply are opened here; the blanks around the parts must be
// accepted.
TEST_F(SerialLinkTest, OpensWithTheSettingsAPseudoTerminalTakes)
{
    // A pseudo-terminal keeps 8 data bits and no parity whatever it is told.
    for (const char* settings : {"38400,N,8,1", "115200,n,8,2", " 9600 , N , 8 , 1 "}) {
        comm.Settings = QString::fromLatin1(settings);
        EXPECT_TRUE(comm.SetPortOpen(true)) << settings << comm.LastError().toStdString();
        EXPECT_TRUE(comm.LastError().isEmpty());
        // The port is closed between texts so that each one goes through a fresh open.
        comm.SetPortOpen(false);
    }
}

// The cases show the accepted form: exactly four comma-separated parts, a positive decimal baud
// rate, parity N, E, O, M or S in either case, 5 to 8 data bits, and 1, 1.5 or 2 stop bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CommSettingsTest,
    ::testing::Values(SettingsCase{"default", "38400,N,8,1", true},
                      SettingsCase{"even_lower_case_two_stop", "9600,e,7,2", true},
                      SettingsCase{"odd_blanks", " 115200 , O , 8 , 1 ", true},
                      SettingsCase{"mark_five_bits", "1200,m,5,1", true},
                      SettingsCase{"space", "19200,S,6,1", true},
                      SettingsCase{"one_and_a_half_stop", "4800,N,8,1.5", true},
                      SettingsCase{"bad_parity", "38400,X,8,1", false},
                      SettingsCase{"nine_data_bits", "38400,N,9,1", false},
                      SettingsCase{"three_stop_bits", "38400,N,8,3", false},
                      SettingsCase{"baud_not_a_number", "fast,N,8,1", false},
                      SettingsCase{"baud_zero", "0,N,8,1", false},
                      SettingsCase{"negative_baud", "-9600,N,8,1", false},
                      SettingsCase{"three_parts", "38400,N,8", false},
                      SettingsCase{"five_parts", "38400,N,8,1,1", false},
                      SettingsCase{"empty", "", false}),
    [](const auto& info) { return std::string(info.param.name); });

// Three ways for OpenCommPort to fail: COM7 names a missing path, port 0 is invalid, and
// semicolons make the settings unreadable. Each shows one box whose lines are separated by '\r':
// four fixed lines (the last one empty), then the reason.
TEST_F(SerialLinkTest, OpenCommPortReportsAPortThatDoesNotOpen)
{
    struct Case {
        const char* name;
        int16_t port;
        const char* settings;
        const char* reason;   // the line below the port error
    };
    qputenv("COM7", "/nonexistent/tty");
    for (const Case& c : {Case{"missing_device", 7, "38400,N,8,1", "There is no device /nonexistent/tty (port 7)."},
                          Case{"port_zero", 0, "38400,N,8,1", "Reason: invalid port number 0"},
                          Case{"bad_settings", 1, "38400;N;8;1", "Reason: invalid settings \"38400;N;8;1\""}}) {
        SCOPED_TRACE(c.name);
        FakeLinkHost host(kFastTickMs);
        CurrentProfile.COMPort = c.port;
        CurrentProfile.COMSettings = QString::fromLatin1(c.settings);
        OpenCommPort(comm, host);
        EXPECT_FALSE(comm.PortOpen());
        ASSERT_EQ(host.boxes.size(), 1);
        // The three lines of the port error come first; what went wrong follows.
        const QStringList lines = host.boxes[0].text.split(QLatin1Char('\r'));
        ASSERT_GE(lines.size(), 5);
        EXPECT_EQ(lines.mid(0, 4), (QStringList{"Comm port error.", "Please choose another COMM Port",
                                                "in the Profile..., Properties menu", ""}));
        EXPECT_TRUE(lines[4].startsWith(QString::fromLatin1(c.reason))) << lines[4].toStdString();
        EXPECT_EQ(host.boxes[0].icon, MessageIcon::Exclamation);
    }
    // After the loop, LastError holds the last case's reason, which quotes the bad settings text.
    EXPECT_TRUE(comm.LastError().contains(QStringLiteral("38400;N;8;1")));
    qunsetenv("COM7");
}

// 40000 is clamped to 32767 on the first open. The second OpenCommPort on an open port takes the
// new settings and buffer size without a box, and a second CloseCommPort on a closed port must do
// nothing harmful.
TEST_F(SerialLinkTest, OpenCommPortReopensWithTheProfileSettings)
{
    FakeLinkHost host(kFastTickMs);
    CurrentProfile.COMInBufferSize = 40000;   // above what the port takes: clamped
    OpenCommPort(comm, host);
    ASSERT_TRUE(comm.PortOpen()) << comm.LastError().toStdString();
    EXPECT_EQ(comm.InBufferSize, 32767);
    CurrentProfile.COMSettings = QStringLiteral("9600,N,8,2");
    CurrentProfile.COMInBufferSize = 1024;
    OpenCommPort(comm, host);
    EXPECT_TRUE(comm.PortOpen());
    EXPECT_EQ(comm.Settings, QStringLiteral("9600,N,8,2"));
    EXPECT_EQ(comm.InBufferSize, 1024);
    EXPECT_TRUE(host.boxes.isEmpty());
    CloseCommPort(comm);
    EXPECT_FALSE(comm.PortOpen());
    CloseCommPort(comm);
}

// The calls are SpyPortLine's record strings, in the order the port made them.
struct ModemLineCase {
    const char* name;
    bool dtrEnable;
    bool handshaking;
    QStringList calls;   // asked of the device from OpenCommPort to CloseCommPort
};

class ModemLineTest : public ::testing::TestWithParam<ModemLineCase> {};

// The port asks for low latency once its line is set, and puts it back before it closes.
TEST_P(ModemLineTest, PortAsksForTheProfilesLinesAndDropsDtrAtClose)
{
    const ModemLineCase& c = GetParam();
    auto log = std::make_shared<SpyPortLine::Log>();
    // With the spy factory, no device is touched; every request lands in the shared log.
    Comm comm(SpyPortLine::Factory(log));
    FakeLinkHost host(kFastTickMs);
    CurrentProfile = ProfileRecord{};
    CurrentProfile.COMDTREnable = c.dtrEnable;
    CurrentProfile.COMHandshaking = c.handshaking;
    OpenCommPort(comm, host);
    EXPECT_TRUE(comm.PortOpen());
    CloseCommPort(comm);
    // The default profile's port maps to the same device name as port 1.
    EXPECT_EQ(log->deviceName, Comm::DeviceForPort(1));
    EXPECT_EQ(log->calls, c.calls);
    EXPECT_TRUE(host.boxes.isEmpty());
}

// The order is open, line settings, low latency, DTR as the profile says, then RTS low only when
// there is no RTS/CTS handshaking. At close, DTR is always dropped before latency is restored and
// the device is closed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModemLineTest,
    ::testing::Values(
        ModemLineCase{"defaults", false, false,
                      {"open", "line 38400 none 8 one flow:none", "low-latency", "dtr 0", "rts 0",
                       "dtr 0", "restore-latency", "close"}},
        ModemLineCase{"dtr_enabled", true, false,
                      {"open", "line 38400 none 8 one flow:none", "low-latency", "dtr 1", "rts 0",
                       "dtr 0", "restore-latency", "close"}},
        ModemLineCase{"handshaking_is_rts_cts", false, true,
                      {"open", "line 38400 none 8 one flow:rts-cts", "low-latency", "dtr 0", "dtr 0",
                       "restore-latency", "close"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A pseudo-terminal has no low-latency mode: the request is refused and the device works on.
TEST_F(SerialLinkTest, LowLatencyRequestIsHarmlessOnAPseudoTerminal)
{
    // MakeCommLine builds a real device line on the peer's slave path, with no Comm in between.
    std::unique_ptr<PortLine> device = MakeCommLine(peer.SlavePath());
    ASSERT_TRUE(device->Open()) << device->ErrorText().toStdString();
    // A refused low-latency request leaves the device open with an empty error text, as the checks
    // below confirm.
    EXPECT_FALSE(device->RequestLowLatency());
    EXPECT_TRUE(device->IsOpen());
    ASSERT_TRUE(device->WriteBytes("S"));
    EXPECT_EQ(peer.Read(1), QByteArray("S"));  // handed over without the event loop
    peer.Write("*");
    EXPECT_TRUE(device->WaitForData(5000));
    EXPECT_EQ(device->TakeReceived(), QByteArray("*"));
    device->RestoreLatency();
    EXPECT_TRUE(device->IsOpen());
    EXPECT_TRUE(device->ErrorText().isEmpty());
    device->Close();
    EXPECT_FALSE(device->IsOpen());
}

// A file name or a profile text that looks like a placeholder ("%1", "%2") is shown as it is.
TEST(MessageText, FileNamesAndTextsAreNeverReadAsPlaceholders)
{
    // Every path and profile text holds "%1", "%2" or "%3". If a message ran QString::arg over a
    // text that already contained one of these, a placeholder would be replaced and the expected
    // text would not match.
    QTemporaryDir temp;
    const QString dir = temp.filePath(QStringLiteral("a%1%2b"));
    ASSERT_TRUE(QDir().mkpath(dir));
    const QString big = dir + QStringLiteral("/pre%2.bin");
    const QString loader = dir + QStringLiteral("/loader%3.sre");
    const QString far = dir + QStringLiteral("/far%1.sre");
    const QString image = dir + QStringLiteral("/image.bin");
    auto write = [](const QString& path, const QByteArray& bytes) {
        QFile f(path);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    };
    // 70000 bytes is more than the 65536-byte limit that the message quotes.
    ASSERT_TRUE(write(big, QByteArray(70000, 'x')));
    ASSERT_TRUE(write(loader, "S104F600F114\nnot a record\n"));
    // This record's address, 1000, is refused for the CPU flash loader, as the expected box says.
    ASSERT_TRUE(write(far, "S1041000F1FA\n"));
    ASSERT_TRUE(write(image, "\x01\x02"));

    auto log = std::make_shared<SpyPortLine::Log>();
    Comm comm(SpyPortLine::Factory(log));
    // The spy port is opened so that each send gets past the open-port check and reaches its file
    // and text handling.
    ASSERT_TRUE(comm.SetPortOpen(true));
    struct Case {
        const char* name;
        std::function<void(FakeLinkHost&)> run;
        QString box;
    };
    const Case cases[] = {
        {"file_too_large", [&](FakeLinkHost& h) { SendFile(comm, h, big); },
         "The file '" + big + "' is too large to send (more than 65536 bytes)."},
        {"file_missing", [&](FakeLinkHost& h) { SendFile(comm, h, dir + "/none%1"); },
         "The file '" + dir + "/none%1' cannot be opened.\nNo such file or directory"},
        {"loader_line",
         [&](FakeLinkHost& h) {
             CurrentProfile.C167LoaderFile = loader;
             SendLoader(comm, h, TargetMemory::CpuFlash, LoaderMode::Reload);
         },
         "Line 2 of the file '" + loader + "' cannot be used:\nthe line does not begin with \"S\"."},
        {"loader_address",
         [&](FakeLinkHost& h) {
             CurrentProfile.C167LoaderFile = far;
             SendLoader(comm, h, TargetMemory::CpuFlash, LoaderMode::Reload);
         },
         "Address 1000 out of range\nLine 1 of the file '" + far + "'"},
        {"offset",
         [&](FakeLinkHost& h) {
             CurrentProfile.C167ApplFile = image;
             CurrentProfile.C167ApplFileOffset = QStringLiteral("%1%2");
             SendApplication(comm, h, TargetMemory::CpuFlash);
         },
         QStringLiteral("The offset '%1%2' is not a hex address from 0 to 7FFFFFFF.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeLinkHost host(kFastTickMs);
        // The reset before each case makes the file fields set inside a case apply to that case
        // only.
        CurrentProfile = ProfileRecord{};
        c.run(host);
        EXPECT_EQ(host.BoxTexts(), QStringList(c.box));
    }
    // Reset again so that tests after this one see the default profile.
    CurrentProfile = ProfileRecord{};
}

}  // namespace
