// The real bramlet-flash program against the simulated controller on a pseudo-terminal: what
// reaches the target, what the flash holds, the exit status, the messages and the JSON lines.

#include "profile.h"
#include "settings_store.h"
#include "flash_run.h"
#include "wire_support.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <csignal>
#include <sys/resource.h>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <optional>
#include <gtest/gtest.h>

using namespace wire;
using namespace flashrun;

namespace {

TEST(BramletFlash, SendsWhatTheWindowSendsAndTheFlashHoldsTheFile)
{
    Rig rig;
    ASSERT_TRUE(rig.started);
    const Application appl = MakeApplication();
    ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), appl.text));

    // The window's Reset and Erase & Program, through the link routines with the default
    // profile's file names in this folder.
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(rig.dir.path()));
    CurrentProfile = ProfileRecord{};
    CurrentProfile.COMSettings = QStringLiteral("115200,N,8,1");
    ASSERT_TRUE(rig.Open() && rig.Boot());
    ASSERT_TRUE(ApplicationFileOpens(rig.host, TargetMemory::CpuFlash)
                && CheckApplication(rig.host, TargetMemory::CpuFlash)
                && EraseBanks(rig.comm, rig.host, TargetMemory::CpuFlash)
                && SendApplication(rig.comm, rig.host, TargetMemory::CpuFlash));
    const QByteArray window = rig.Wire();
    ASSERT_GT(window.size(), kBootBytes + kCpuBanks * kErasePacketBytes + kRecords * kDataBytes);
    QDir::setCurrent(before);
    CloseCommPort(rig.comm);
    rig.sim->Reset();
    rig.sim->ClearReceived();

    Flash flash(rig, PortArgs(rig) << QStringLiteral("--baud") << QStringLiteral("115200")
                                   << QStringLiteral("--trace") << rig.Path("trace.txt")
                                   << QStringLiteral("Appl.sre"));
    ASSERT_EQ(flash.Finish(), 0) << flash.err.toStdString();
    QJsonObject result;
    EXPECT_TRUE(flash.JsonLinesParse(result)) << flash.out.toStdString();
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("done"));
    const QByteArray wire = Received(rig, static_cast<size_t>(window.size()));
    EXPECT_EQ(wire, window);
    EXPECT_EQ(Bytes(rig.sim->Read(targetsim::Memory::CpuFlash, 0, static_cast<uint32_t>(appl.image.size()))),
              appl.image);
    EXPECT_TRUE(flash.err.contains("CPU: Sending Appl.sre, Done")) << flash.err.toStdString();

    // The trace's ">" lines are the bytes on the wire; it ends with the port's closing.
    QFile trace(rig.Path("trace.txt"));
    ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
    QByteArray traced;
    QByteArray last;
    for (const QByteArray& line : trace.readAll().trimmed().split('\n')) {
        const QList<QByteArray> fields = line.split(' ');
        if (fields.size() > 2 && fields[1] == ">")
            traced += QByteArray::fromHex(fields.mid(2).join());
        last = line;
    }
    EXPECT_EQ(traced, wire);
    EXPECT_TRUE(last.endsWith("# close")) << last.toStdString();
}

// Without --cpu and --profile the target's identification byte picks the processor and its chip
// loader: the progress says which, the result names it, and that loader is what goes out.
TEST(BramletFlash, CpuAutoTakesTheProcessorTheTargetNames)
{
    struct Case {
        uint8_t id;
        const char* cpu;
        const char* said;
        bool ownLoader;   // the ST10F168's loader of its own, else the C167's
    };
    for (const Case& c : {Case{0xC5, "C167", "The target identifies itself as a C167 (C5h): its chip loader is "
                                             "'LoaderC167.sre'.", false},
                          Case{0xD5, "ST10F168", "The target identifies itself as an ST10F168 (D5h): its chip "
                                                 "loader is 'LoaderC168.sre'.", true}}) {
        SCOPED_TRACE(c.cpu);
        targetsim::Options options;
        options.idByte = c.id;
        Rig rig(options);
        ASSERT_TRUE(rig.started);
        const Loader c168 = MakeLoader("C168");
        ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), MakeApplication().text)
                    && WriteFile(rig.Path("LoaderC168.sre"), c168.text));
        Flash flash(rig, PortArgs(rig) << QStringLiteral("Appl.sre"));
        ASSERT_EQ(flash.Finish(), 0) << flash.err.toStdString();
        QJsonObject result;
        EXPECT_TRUE(flash.JsonLinesParse(result)) << flash.out.toStdString();
        EXPECT_EQ(result.value(QStringLiteral("cpu")).toString(), QLatin1String(c.cpu));
        EXPECT_TRUE(flash.err.contains(c.said)) << flash.err.toStdString();
        const Loader& loader = c.ownLoader ? c168 : rig.loaders[0];
        EXPECT_EQ(Received(rig, kBootBytes).left(kBootBytes),
                  QByteArray(1, '\0') + rig.preLoader + loader.part1 + loader.part2);
    }
}

// Each file is read once for the run: the application by the check before the first erase, the
// loaders by the first board. Removed after the first board, the second is programmed the same.
TEST(BramletFlash, FilesAreReadOnceForTheRun)
{
    Rig rig;
    ASSERT_TRUE(rig.started);
    const Application appl = MakeApplication();
    ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), appl.text));
    Flash flash(rig, PortArgs(rig) << QStringLiteral("--repeat") << QStringLiteral("Appl.sre"));
    ASSERT_EQ(flash.Next(QStringLiteral("board")).value(QStringLiteral("status")).toString(), QStringLiteral("done"))
        << flash.err.toStdString();
    // The first board's bytes; the tries for the next board may follow them already.
    qsizetype records = 0;
    for (const QByteArray& line : appl.text.split('\n'))
        records += line.trimmed().isEmpty() ? 0 : Binary(line.trimmed()).size();
    const qsizetype length = kBootBytes + kCpuBanks * kErasePacketBytes + records;
    const QByteArray board1 = Bytes(rig.sim->Received()).left(length);
    ASSERT_EQ(board1.size(), length);
    for (const char* name : {"Appl.sre", "PreLoad.bin", "LoaderC167.sre"})
        ASSERT_TRUE(QFile::remove(rig.Path(name)));
    rig.sim->ClearReceived();
    rig.sim->Reset();
    ASSERT_EQ(flash.Next(QStringLiteral("board")).value(QStringLiteral("status")).toString(), QStringLiteral("done"))
        << flash.err.toStdString();
    // Zero bytes of the tries before the reset come first, and may follow.
    EXPECT_TRUE(Bytes(rig.sim->Received()).contains(board1));
    EXPECT_EQ(Bytes(rig.sim->Read(targetsim::Memory::CpuFlash, 0, static_cast<uint32_t>(appl.image.size()))),
              appl.image);
    flash.Interrupt();
    EXPECT_EQ(flash.Finish(), 0) << flash.err.toStdString();
}

// One failure of each class: its exit status, the texts that say what failed and where, and the
// bytes that went out before it.
TEST(BramletFlash, EachFailureEndsWithItsStatusAndMessage)
{
    struct Case {
        const char* name;
        std::function<void(targetsim::Options&)> fault;
        QStringList arguments;     // after --port SIM --json; FILE is Appl.sre, the default's
        int exit;
        QStringList said;          // on standard error, each somewhere
        int wireAtMost = -1;       // bytes the target may have received, when it matters
    };
    const auto none = [](targetsim::Options&) {};
    const int firstRecord = kBootBytes + kCpuBanks * kErasePacketBytes;
    const Case cases[] = {
        {"missing-file", none, {"Missing.sre"}, 2,
         {"Error loading file. Please check the Appl. File name", "The file 'Missing.sre' cannot be opened."}, 0},
        {"bad-line", none, {"Bad.sre"}, 2,
         {"CPU: Sending Bad.sre, Error", "Line 3 of the file 'Bad.sre' cannot be used:"}, 0},
        {"no-port", none, {"--port", "/dev/no-such-bramlet-port"}, 3,
         {"Comm port error.", "There is no device /dev/no-such-bramlet-port."}, 0},
        {"silent-target", [](targetsim::Options& o) { o.silent = true; }, {}, 4,
         {"Identifying the target ..., Error", "The target device is not responding",
          "Please Reset your target device"}, 1},
        {"reply-at-erase", [](targetsim::Options& o) { o.faultReply = targetsim::FaultReply{2, '!'}; }, {}, 5,
         {"CPU: Erasing Bank 1 ..., Error", "Chip Erase Failed : (21 !)"}, kBootBytes + 2 * kErasePacketBytes},
        {"reply-at-programming",
         [](targetsim::Options& o) { o.faultReply = targetsim::FaultReply{kCpuBanks + 3, '?'}; },
         {"--retries", "0"}, 5,
         {"CPU: Sending Appl.sre, Error", "Checksum Error : (3F ?)", "at line 3 of 'Appl.sre' (address 000020h)"}},
        {"hang-up-mid-transfer", [&](targetsim::Options& o) { o.hangUpAfterBytes = firstRecord + 500; }, {}, 3,
         {"CPU: Sending Appl.sre, Error", "Comm port error.", "Check the cable and the adapter"}},
        {"unknown-option", none, {"--bogus"}, 1, {"Unknown option 'bogus'."}, 0},
        {"unknown-profile", none, {"--profile", "Nope"}, 1, {"The Profile 'Nope' is not a valid Profile!"}, 0},
    };
    const Application appl = MakeApplication();
    QByteArray bad = appl.text;
    bad.replace(SRec('2', kDataBytes, appl.image.mid(kDataBytes, kDataBytes)), "S2 not a record");

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        targetsim::Options options;
        c.fault(options);
        Rig rig(options);
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), appl.text) && WriteFile(rig.Path("Bad.sre"), bad));
        // A case that names a port of its own names that one only (two would be two boards).
        QStringList arguments = c.arguments.contains(QStringLiteral("--port")) ? QStringList{QStringLiteral("--json")}
                                                                              : PortArgs(rig);
        Flash flash(rig, arguments << c.arguments);
        EXPECT_EQ(flash.Finish(), c.exit) << flash.err.toStdString();
        QJsonObject result;
        EXPECT_TRUE(flash.JsonLinesParse(result)) << flash.out.toStdString();
        EXPECT_EQ(result.value(QStringLiteral("exit")).toInt(), c.exit);
        for (const QString& text : c.said)
            EXPECT_TRUE(QString::fromLocal8Bit(flash.err).contains(text)) << text.toStdString() << " in:\n"
                                                                          << flash.err.toStdString();
        if (c.wireAtMost >= 0) {
            EXPECT_LE(rig.sim->Received().size(), static_cast<size_t>(c.wireAtMost));
        }
    }
}

// A record the loader answers "?" found it garbled on the line and programmed none of it: it goes
// out again, each time told, and only a record garbled every time ends the run.
TEST(BramletFlash, GarbledRecordIsSentAgain)
{
    struct Case {
        const char* name;
        std::optional<targetsim::FaultReply> fault;   // one record answered "?" although it was sound
        QStringList arguments;
        int exit;
        int retryLines;
        QStringList said;
    };
    const Case cases[] = {
        {"garbled_once", targetsim::FaultReply{kCpuBanks + 3, '?'}, {}, 0, 1,
         {"the record at line 3 (address 000020h) was answered \"?\" (garbled on the line, nothing "
          "programmed): sending it again (1 of 2)"}},
        // A record whose checksum is wrong in the file never goes out (the file is refused before
        // the port opens), so the loader's "?" comes from the line: once, with no try left.
        {"garbled_without_retries", targetsim::FaultReply{kCpuBanks + 3, '?'},
         {QStringLiteral("--retries"), QStringLiteral("0")}, 5, 0,
         {"CPU: Sending Appl.sre, Error", "Checksum Error : (3F ?)", "at line 3 of 'Appl.sre' (address 000020h)"}},
    };
    const Application appl = MakeApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        targetsim::Options options;
        options.faultReply = c.fault;
        Rig rig(options);
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), appl.text));
        Flash flash(rig, PortArgs(rig) << c.arguments << QStringLiteral("--log") << rig.Path("station.log"));
        EXPECT_EQ(flash.Finish(), c.exit) << flash.err.toStdString();
        QJsonObject result;
        ASSERT_TRUE(flash.JsonLinesParse(result)) << flash.out.toStdString();
        EXPECT_EQ(flash.out.count("\"kind\":\"retry\""), c.retryLines) << flash.out.toStdString();
        EXPECT_EQ(result.value(QStringLiteral("retries")).toInt(), c.retryLines);
        for (const QString& said : c.said)
            EXPECT_TRUE(QString::fromLocal8Bit(flash.err).contains(said)) << said.toStdString() << " in:\n"
                                                                          << flash.err.toStdString();
        QFile log(rig.Path("station.log"));
        ASSERT_TRUE(log.open(QIODevice::ReadOnly));
        EXPECT_EQ(log.readAll().contains("sent again after \"?\": line 3"), c.retryLines > 0) << c.name;
        if (c.exit == 0) {
            EXPECT_EQ(Bytes(rig.sim->Read(targetsim::Memory::CpuFlash, 0, static_cast<uint32_t>(appl.image.size()))),
                      appl.image);
        }
    }
}

// A fixture wires DTR to the board's reset and RTS to its bootstrap pin; the simulator serves the
// line over RFC 2217, so the real control-line requests reach the board. The board starts running
// its application.
TEST(BramletFlash, EntrySequenceByTheControlLines)
{
    struct Case {
        const char* name;
        QStringList arguments;
        int exit;
        targetsim::Mode endsIn;
    };
    const Case cases[] = {
        {"entry_plays_and_the_board_identifies", {"--entry", "dtr,rts"}, 0, targetsim::Mode::Bootstrap},
        {"without_the_bootstrap_pin_it_does_not", {"--entry", "dtr,none"}, 4, targetsim::Mode::Application},
        {"after_run_starts_the_application", {"--entry", "dtr,rts", "--after", "run"}, 0, targetsim::Mode::Application},
    };
    const Application appl = MakeApplication();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        targetsim::Options options;
        ASSERT_TRUE(targetsim::ParseFixture("dtr,rts", options.fixture));
        options.listen = "rfc2217://127.0.0.1:0";
        Rig rig(options);
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), appl.text));
        Flash flash(rig, QStringList{QStringLiteral("--port"), QString::fromStdString(rig.sim->ListenAddress()),
                                     QStringLiteral("--json")}
                             << c.arguments << QStringLiteral("Appl.sre"));
        EXPECT_EQ(flash.Finish(), c.exit) << flash.err.toStdString();
        const targetsim::Stats stats = rig.sim->GetStats();
        EXPECT_EQ(stats.mode, c.endsIn);
        EXPECT_EQ(stats.identifications, c.exit == 0 ? 1 : 0);
        if (c.exit == 0) {
            EXPECT_EQ(Bytes(rig.sim->Read(targetsim::Memory::CpuFlash, 0, static_cast<uint32_t>(appl.image.size()))),
                      appl.image);
        }
    }
}

// A production line: three boards one after the other as the target is reset, then Ctrl-C while
// waiting for the fourth ends the run cleanly.
TEST(BramletFlash, RepeatProgramsOneBoardAfterTheOther)
{
    Rig rig;
    ASSERT_TRUE(rig.started);
    const Application appl = MakeApplication();
    ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), appl.text));
    Flash flash(rig, PortArgs(rig) << QStringLiteral("--repeat") << QStringLiteral("Appl.sre"));
    constexpr int kBoards = 3;
    for (int board = 1; board <= kBoards; ++board) {
        const QJsonObject line = flash.Next(QStringLiteral("board"));
        ASSERT_EQ(line.value(QStringLiteral("board")).toInt(), board) << flash.out.toStdString();
        EXPECT_EQ(line.value(QStringLiteral("status")).toString(), QStringLiteral("done"));
        EXPECT_EQ(line.value(QStringLiteral("done")).toInt(), board);
        if (board < kBoards)
            rig.sim->Reset();   // the next board, in bootstrap mode
    }
    flash.Interrupt();
    EXPECT_EQ(flash.Finish(), 0) << flash.err.toStdString();
    QJsonObject result;
    EXPECT_TRUE(flash.JsonLinesParse(result)) << flash.out.toStdString();
    EXPECT_TRUE(result.value(QStringLiteral("message")).toString().contains(QStringLiteral("3 programmed, 0 failed")));
    const targetsim::Stats stats = rig.sim->GetStats();
    EXPECT_EQ(stats.identifications, kBoards);
    EXPECT_EQ(stats.erasedBanks.size(), static_cast<size_t>(kBoards * kCpuBanks));
    EXPECT_EQ(Bytes(rig.sim->Read(targetsim::Memory::CpuFlash, 0, static_cast<uint32_t>(appl.image.size()))),
              appl.image);
}

// --profile: the run starts from a stored profile of Bramlet, whose store it reads and never
// writes; FILE defaults to the profile's application file.
TEST(BramletFlash, ProfileIsReadAndNeverWritten)
{
    Rig rig;
    ASSERT_TRUE(rig.started);
    const Application appl = MakeApplication();
    ASSERT_TRUE(WriteFile(rig.Path("Line2.sre"), appl.text));
    qputenv("XDG_CONFIG_HOME", rig.Path("config").toLocal8Bit());
    SettingsStore::UseStoreOf(QStringLiteral("Bramlet"));
    ProfileRecord line2;
    line2.C167ApplFile = QStringLiteral("Line2.sre");
    line2.COMSettings = QStringLiteral("115200,N,8,1");
    const bool stored = CreateProfile(QStringLiteral("Line 2")) && WriteProfile(QStringLiteral("Line 2"), line2);
    const QString store = SettingsStore::FilePath();
    SettingsStore::UseStoreOf(QString());
    qunsetenv("XDG_CONFIG_HOME");
    ASSERT_TRUE(stored);
    QFile file(store);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    const QStringList files = QDir(QFileInfo(store).path()).entryList(QDir::Files | QDir::Hidden);

    // Without "Default" in the store: a run that made it would have written it.
    Flash flash(rig, PortArgs(rig) << QStringLiteral("--profile") << QStringLiteral("line 2"));
    EXPECT_EQ(flash.Finish(), 0) << flash.err.toStdString();
    EXPECT_TRUE(flash.err.contains("CPU: Sending Line2.sre, Done")) << flash.err.toStdString();
    EXPECT_EQ(Bytes(rig.sim->Read(targetsim::Memory::CpuFlash, 0, static_cast<uint32_t>(appl.image.size()))),
              appl.image);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
    EXPECT_EQ(QDir(QFileInfo(store).path()).entryList(QDir::Files | QDir::Hidden), files);
}

// --wait-for-board: the board still runs a loader from before and does not answer the bootstrap
// byte; the tries go on until it is reset into bootstrap mode.
TEST(BramletFlash, WaitForBoardKeepsTryingUntilTheBoardIsReset)
{
    Rig rig;
    ASSERT_TRUE(rig.started && rig.Open() && rig.Boot());
    CloseCommPort(rig.comm);
    const Application appl = MakeApplication();
    ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), appl.text));
    Flash flash(rig, PortArgs(rig) << QStringLiteral("--wait-for-board") << QStringLiteral("20")
                                   << QStringLiteral("Appl.sre"));
    const QString waiting = QStringLiteral("Waiting for the board");
    for (QJsonObject step = flash.Next(QStringLiteral("step"));
         !step.isEmpty() && !step.value(QStringLiteral("text")).toString().startsWith(waiting);
         step = flash.Next(QStringLiteral("step"))) {
    }
    rig.sim->Reset();
    EXPECT_EQ(flash.Finish(), 0) << flash.err.toStdString();
    EXPECT_EQ(rig.sim->GetStats().identifications, 2);
    EXPECT_EQ(Bytes(rig.sim->Read(targetsim::Memory::CpuFlash, 0, static_cast<uint32_t>(appl.image.size()))),
              appl.image);
}

// Ctrl-C in the middle of the file: the record on the line goes out whole, nothing follows it,
// the port is closed and the status is 130.
// Ctrl-C, and a stop by a service manager (SIGTERM) or a closed terminal (SIGHUP) alike.
TEST(BramletFlash, CtrlCStopsBetweenRecordsAndClosesThePort)
{
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        targetsim::Options options;
        options.replyDelayMs = 3;   // about 1.5 s for the image below
        Rig rig(options);
        ASSERT_TRUE(rig.started);
        const int imageSize = 512 * 64;
        ASSERT_TRUE(WriteFile(rig.Path("image.bin"), Pattern(imageSize, 3)));
        Flash flash(rig, PortArgs(rig) << QStringLiteral("--trace") << rig.Path("trace.txt")
                                       << QStringLiteral("image.bin"));
        for (QJsonObject line = flash.Next(QStringLiteral("progress"));
             !line.isEmpty() && line.value(QStringLiteral("percent")).toInt() < 20;
             line = flash.Next(QStringLiteral("progress"))) {
        }
        flash.Interrupt(signal);
        ASSERT_EQ(flash.Finish(), 130) << flash.err.toStdString();
        QJsonObject result;
        EXPECT_TRUE(flash.JsonLinesParse(result)) << flash.out.toStdString();
        EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("interrupted"));
        // Each signal is named as what it is.
        const QString by = signal == SIGTERM ? QStringLiteral("SIGTERM")
                           : signal == SIGHUP ? QStringLiteral("SIGHUP")
                                              : QStringLiteral("Ctrl-C");
        EXPECT_TRUE(QString::fromUtf8(flash.err).contains(QStringLiteral("Interrupted by ") + by
                                                          + QStringLiteral(" at: CPU: Sending image.bin\n  at address")))
            << flash.err.toStdString();

        QFile trace(rig.Path("trace.txt"));
        ASSERT_TRUE(trace.open(QIODevice::ReadOnly));
        EXPECT_TRUE(trace.readAll().trimmed().endsWith("# close"));
        const qsizetype records = Bytes(rig.sim->Received()).size() - kBootBytes - kCpuBanks * kErasePacketBytes;
        EXPECT_GT(records, 0);
        EXPECT_LT(records, imageSize);
        EXPECT_EQ(records % kImageRecordBytes, 0) << records << " bytes of records";
    }
}

}  // namespace

namespace {

// The largest resident size of the children reaped so far, in kilobytes.
long ChildrenPeakKb()
{
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_maxrss;
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

// Files and lines nobody should trust: each ends with its status, sends no more than it may,
// never writes a byte of the wire raw to the terminal, the JSON or the station log, and stays
// within a bounded size however much the line sends.
TEST(BramletFlash, UntrustedInputsEndBoundedAndSendNothingTheyMayNot)
{
    constexpr long kPeakKbAtMost = 200 * 1024;
    const QByteArray escape("\x1B]2;owned\x07\x1B[2J", 14);
    struct Case {
        const char* name;
        std::function<void(targetsim::Options&)> fault;
        QStringList arguments;     // after --port SIM --json --log LOG
        int exit;
        QString said;              // on standard error
        int wireAtMost;            // bytes the target may have received
    };
    const auto none = [](targetsim::Options&) {};
    const Case cases[] = {
        {"damaged-first-line", none, {"Damaged.sre"}, 2,
         "Line 1 of the file 'Damaged.sre' cannot be used:\n  its checksum is CE, where the record's bytes give C1", 0},
        {"intel-hex", none, {"Firmware.hex"}, 2,
         "The file 'Firmware.hex' looks like Intel hex: Bramlet programs S-record text or binary images.", 0},
        {"endless-file", none, {"--format", "binary", "/dev/zero"}, 2,
         "The file '/dev/zero' cannot be opened.\n  It is not a regular file but a character device", 0},
        {"escape-bytes-as-the-answer",
         [&](targetsim::Options& o) { o.wrongId.assign(escape.begin(), escape.end()); }, {"Appl.sre"}, 5,
         "Communication Error 1B (1B 5D 32 3B 6F 77 6E 65 64 07 1B 5B 32 4A)", 1},
        {"escape-bytes-at-erase",
         [&](targetsim::Options& o) { o.faultReply = targetsim::FaultReply{2, {escape.begin(), escape.end()}}; },
         {"Appl.sre"}, 5, "Communication Error 1B (1B 5D 32 3B", kBootBytes + 2 * kErasePacketBytes},
        {"flood", [](targetsim::Options& o) { o.flood = {0x1B, 0x5B, 0x32, 0x4A, 0x55}; }, {"Appl.sre"}, 5,
         " more))", 1},   // in hex, wherever in the flood the answer was taken
    };
    const Application appl = MakeApplication();
    QByteArray damaged = appl.text;
    damaged[damaged.indexOf('\r') - 1] = 'E';   // the header's checksum, one digit off

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        targetsim::Options options;
        c.fault(options);
        Rig rig(options);
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), appl.text) && WriteFile(rig.Path("Damaged.sre"), damaged)
                    && WriteFile(rig.Path("Firmware.hex"), ":10010000214601360121470136007EFE09D2190140\r\n"
                                                           ":00000001FF\r\n"));
        const QString log = rig.Path("station.log");
        Flash flash(rig, PortArgs(rig) << QStringLiteral("--log") << log << c.arguments);
        EXPECT_EQ(flash.Finish(), c.exit) << flash.err.toStdString();
        const QString err = QString::fromLocal8Bit(flash.err);
        EXPECT_TRUE(err.contains(c.said)) << err.toStdString();
        QJsonObject result;
        EXPECT_TRUE(flash.JsonLinesParse(result)) << flash.out.left(2000).toStdString();
        for (const QByteArray& text : {flash.err, flash.out, ReadAll(log)})
            EXPECT_FALSE(text.contains('\x1B')) << "a byte of the wire written raw";
        EXPECT_EQ(ReadAll(log).count('\n'), 1) << "one line for the board";
        EXPECT_LE(rig.sim->ReceivedTotal(), static_cast<size_t>(c.wireAtMost));
        EXPECT_EQ(rig.sim->GetStats().erasedBanks.size(), c.wireAtMost > kBootBytes ? 1u : 0u);
    }
    EXPECT_LT(ChildrenPeakKb(), kPeakKbAtMost);
}

// --repeat with --cpu on a board that answers another processor's identification byte: it fails with its
// hint and one station-log line, the port goes on to the next board, and Ctrl-C ends the run.
// The same failure at once, board after board (a wrong board reset by its fixture again and
// again), stops the port instead of filling the log.
TEST(BramletFlash, RepeatCountsAWrongProcessorAndStopsAFailureThatComesBackAtOnce)
{
    {
        SCOPED_TRACE("one wrong board among good ones");
        targetsim::Options options;
        options.idsByBoard = {0xD5, 0xC5};
        Rig rig(options);
        ASSERT_TRUE(rig.started);
        const Application appl = MakeApplication();
        ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), appl.text));
        const QString log = rig.Path("station.log");
        Flash flash(rig, PortArgs(rig) << QStringLiteral("--cpu") << QStringLiteral("C167") << QStringLiteral("--repeat")
                                       << QStringLiteral("--log") << log << QStringLiteral("Appl.sre"));
        const char* const expected[] = {"target-error", "done", "done"};
        for (int board = 1; board <= 3; ++board) {
            const QJsonObject line = flash.Next(QStringLiteral("board"));
            ASSERT_EQ(line.value(QStringLiteral("board")).toInt(), board) << flash.out.toStdString();
            EXPECT_EQ(line.value(QStringLiteral("status")).toString(), QLatin1String(expected[board - 1]));
            if (board < 3)
                rig.sim->Reset();   // the next board, in bootstrap mode
        }
        flash.Interrupt();
        EXPECT_EQ(flash.Finish(), 5) << flash.err.toStdString();
        EXPECT_TRUE(flash.err.contains("C5h is how a C167 identifies itself, D5h an ST10F168"));
        EXPECT_TRUE(flash.err.contains("Ended by Ctrl-C while waiting for board 4: 2 programmed, 1 failed."))
            << flash.err.toStdString();
        const QList<QByteArray> lines = ReadAll(log).trimmed().split('\n');
        ASSERT_EQ(lines.size(), 3) << "every board logged once";
        for (int board = 0; board < 3; ++board)
            EXPECT_EQ(lines[board].split('\t').value(5), QByteArray(expected[board]));
        EXPECT_EQ(rig.sim->GetStats().identifications, 3);
    }
    {
        SCOPED_TRACE("the same wrong board, reset by its fixture");
        targetsim::Options options;
        options.idsByBoard = {0xD5};
        // The control lines reach the fixture over RFC 2217 (a pseudo-terminal has none).
        ASSERT_TRUE(targetsim::ParseFixture("dtr,rts", options.fixture));
        options.listen = "rfc2217://127.0.0.1:0";
        Rig rig(options);
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), MakeApplication().text));
        const QString log = rig.Path("station.log");
        Flash flash(rig, QStringList{QStringLiteral("--port"), QString::fromStdString(rig.sim->ListenAddress())}
                             << QStringLiteral("--cpu") << QStringLiteral("C167") << QStringLiteral("--repeat")
                             << QStringLiteral("--entry")
                                       << QStringLiteral("dtr,rts") << QStringLiteral("--reset-ms")
                                       << QStringLiteral("5") << QStringLiteral("--settle-ms")
                                       << QStringLiteral("5") << QStringLiteral("--log") << log
                                       << QStringLiteral("Appl.sre"));
        EXPECT_EQ(flash.Finish(), 5) << flash.err.toStdString();
        EXPECT_TRUE(flash.err.contains("The port stops: 4 boards in a row failed at once")) << flash.err.toStdString();
        EXPECT_EQ(ReadAll(log).count('\n'), 4);
    }
}

// A trace or a station log that cannot be written ends the run with exit 2 and says why; the
// bench check leaves the board as it found it, or says that it must be reset.
TEST(BramletFlash, UnwritableRecordsAndTheBenchChecksEnd)
{
    for (const char* option : {"--trace", "--log"}) {
        SCOPED_TRACE(option);
        Rig rig;
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), MakeApplication().text));
        Flash flash(rig, PortArgs(rig) << QString::fromLatin1(option) << QStringLiteral("/dev/full")
                                       << QStringLiteral("Appl.sre"));
        EXPECT_EQ(flash.Finish(), 2) << flash.err.toStdString();
        EXPECT_TRUE(flash.err.contains("'/dev/full' cannot be written")) << flash.err.toStdString();
        EXPECT_TRUE(flash.err.contains("No space left on device")) << flash.err.toStdString();
    }
    {
        SCOPED_TRACE("check without an entry sequence");
        Rig rig;
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), MakeApplication().text));
        Flash flash(rig, PortArgs(rig) << QStringLiteral("--check") << QStringLiteral("Appl.sre"));
        flash.Finish();
        EXPECT_TRUE(flash.err.trimmed().endsWith("reset it into bootstrap mode before programming it."))
            << flash.err.toStdString();
    }
    {
        SCOPED_TRACE("check with an entry sequence");
        targetsim::Options options;
        // The control lines reach the fixture over RFC 2217 (a pseudo-terminal has none).
        ASSERT_TRUE(targetsim::ParseFixture("dtr,rts", options.fixture));
        options.listen = "rfc2217://127.0.0.1:0";
        Rig rig(options);
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), MakeApplication().text));
        Flash flash(rig, QStringList{QStringLiteral("--port"), QString::fromStdString(rig.sim->ListenAddress())}
                             << QStringLiteral("--check") << QStringLiteral("--entry")
                                       << QStringLiteral("dtr,rts") << QStringLiteral("Appl.sre"));
        flash.Finish();
        EXPECT_TRUE(flash.err.contains("the entry sequence was played again")) << flash.err.toStdString();
        EXPECT_FALSE(flash.err.contains("before programming it"));
        const targetsim::Stats stats = rig.sim->GetStats();
        EXPECT_EQ(stats.mode, targetsim::Mode::Bootstrap);
        EXPECT_EQ(stats.resets, 2);
        EXPECT_EQ(stats.identifications, 1);
    }
}

namespace {

// A port server that never takes the connection: a listening socket whose one-place queue is
// filled by a connection of its own, so that the next one hangs until its time runs out.
class BlackHole {
public:
    BlackHole()
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        ok_ = ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) == 0
              && ::listen(listener_, 0) == 0
              && ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        port_ = ntohs(address.sin_port);
        for (int& filler : fillers_) {
            filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            ::connect(filler, reinterpret_cast<sockaddr*>(&address), size);
        }
    }
    ~BlackHole()
    {
        for (const int filler : fillers_)
            ::close(filler);
        ::close(listener_);
    }
    bool ok() const { return ok_; }
    int port() const { return port_; }

private:
    int listener_ = -1;
    int fillers_[2] = {-1, -1};
    int port_ = 0;
    bool ok_ = false;
};

}  // namespace

// Ctrl-C while the connection to a port server is under way ends the run at once with 130, not
// with a serial-port failure once the connection's time has run out.
TEST(BramletFlash, CtrlCEndsAConnectionUnderWay)
{
    BlackHole server;
    ASSERT_TRUE(server.ok());
    Rig rig;
    ASSERT_TRUE(rig.started);
    ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), MakeApplication().text));
    Flash flash(rig, {QStringLiteral("--json"), QStringLiteral("--port"),
                      QStringLiteral("rfc2217://127.0.0.1:%1").arg(server.port()), QStringLiteral("Appl.sre")});
    ASSERT_TRUE(flash.process.waitForStarted());
    QThread::msleep(500);
    flash.Interrupt();
    EXPECT_EQ(flash.Finish(), 130) << flash.err.toStdString();
    EXPECT_TRUE(flash.err.contains("Interrupted by Ctrl-C while the port opened")) << flash.err.toStdString();
}
