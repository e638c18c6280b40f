// quorra-upload against what it must not trust: hex files that are not Intel hex (or never end),
// devices that flood the line or answer with terminal escape sequences, output files that cannot
// be written, and a --repeat bench whose failure comes back at once. Each run is the real program
// against the simulator; besides its exit status and its words, what reached the device is checked
// (nothing at all, or no erase), and the program's peak memory as the system counted it.
#include "upload_run.h"

#include <QFileInfo>
#include <QTextStream>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace upload_run;

constexpr long kPeakMemoryLimitKb = 200 * 1024;
constexpr int kPollMs = 20;

// A run whose resources the system counts: the program as a child of this process, reaped with
// wait4. The system's peak counts the copy of this process that the fork made and exec replaced,
// so the program may use up to the limit beyond this process's own size at the fork.
struct MeasuredRun {
    int exit = -1;
    long peakKb = 0;
    long forkedKb = 0;  // this process's resident size at the fork
    QString err;
    QString out;
};

long ResidentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return 0;
}

class HostileInputTest : public QuorraUploadTest {
protected:
    // Runs quorra-upload to its end with the environment that Start gives it; standard output and
    // error go to files in the base folder. afterStart runs once the child is running.
    MeasuredRun RunMeasured(const QStringList& arguments,
                            const std::function<void(pid_t)>& afterStart = {})
    {
        std::vector<std::string> args{QUORRA_UPLOAD_EXE};
        for (const QString& a : arguments)
            args.push_back(a.toStdString());
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('='));
            if (name != "DISPLAY" && name != "WAYLAND_DISPLAY" && name != "QT_QPA_PLATFORM"
                && name != "COM1" && name != "XDG_CONFIG_HOME")
                env.push_back(entry);
        }
        env.push_back("XDG_CONFIG_HOME=" + dir.filePath(QStringLiteral("config")).toStdString());
        if (sim)
            env.push_back("COM1=" + sim->DevicePath());
        std::vector<char*> argv, envp;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        const std::string workDir = dir.path().toStdString();
        const std::string outPath = dir.filePath(QStringLiteral("stdout")).toStdString();
        const std::string errPath = dir.filePath(QStringLiteral("stderr")).toStdString();

        MeasuredRun run;
        run.forkedKb = ResidentKb();
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0 || ::chdir(workDir.c_str()) != 0)
                ::_exit(126);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            for (int fd = 3; fd < kHighestInheritedFd; ++fd)
                ::close(fd);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
        EXPECT_GT(pid, 0);
        if (pid <= 0)
            return run;
        if (afterStart)
            afterStart(pid);
        int status = 0;
        struct rusage usage {};
        QElapsedTimer clock;
        clock.start();
        pid_t done = 0;
        while ((done = ::wait4(pid, &status, WNOHANG, &usage)) == 0) {
            if (clock.elapsed() > kRunLimitMs) {
                ADD_FAILURE() << "quorra-upload did not end";
                ::kill(pid, SIGKILL);
            }
            ::usleep(kPollMs * 1000);
        }
        run.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        run.peakKb = usage.ru_maxrss;
        run.out = Read(QStringLiteral("stdout"));
        run.err = Read(QStringLiteral("stderr"));
        return run;
    }

    QString Read(const QString& name) const
    {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(f.readAll()) : QString();
    }
};

// What a run may have sent to the device before it ended.
enum class Reached {
    Nothing,  // not a byte: the port was never opened
    NoErase,   // at most the identification and the loaders, never the erase
    NoRecord,  // the loaders, never a record
    All,       // the whole upload
};

struct HostileCase {
    const char* name;
    std::string hex;     // app.hex; the run's FILE unless file is given
    const char* file;    // FILE instead of app.hex (/dev/zero)
    QStringList arguments;
    std::function<void(targetsim::Options&)> simulate;
    int exit;
    const char* said;    // standard error holds this
    Reached reached;
};

void PrintTo(const HostileCase& c, std::ostream* os)
{
    *os << c.name;
}

class HostileRunTest : public HostileInputTest, public ::testing::WithParamInterface<HostileCase> {};

TEST_P(HostileRunTest, EndsWithinItsLimitsAndSendsNothingItMustNot)
{
    const HostileCase& c = GetParam();
    targetsim::Options options;
    if (c.simulate)
        c.simulate(options);
    StartSim(options);
    ASSERT_TRUE(WriteHex(c.hex));
    QStringList port;
    if (!options.listen.empty())
        port = {QStringLiteral("--port"), QString::fromStdString(sim->ListenAddress())};
    const MeasuredRun run = RunMeasured(
        c.arguments + port + QStringList{QStringLiteral("--json"), QStringLiteral("--model"), QStringLiteral("VR-10"),
                                  c.file ? QString::fromLatin1(c.file) : QString::fromLatin1(kHexName)});

    EXPECT_EQ(run.exit, c.exit) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.said))) << run.err.toStdString();
    EXPECT_LT(run.peakKb, run.forkedKb + kPeakMemoryLimitKb);
    // The device's bytes never reach the terminal or the JSON lines as they came.
    EXPECT_FALSE(run.err.contains(QChar(0x1B)));
    EXPECT_FALSE(run.out.contains(QChar(0x1B)));
    int replies = 0;
    for (const QString& line : run.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QJsonDocument doc = QJsonDocument::fromJson(line.toUtf8());
        EXPECT_TRUE(doc.isObject()) << line.toStdString();
        replies += doc.object().value(QStringLiteral("kind")).toString() == QLatin1String("reply");
    }
    // A flooding device gives a bounded number of lines: the reads of a step beyond the first
    // ones are counted on one "noise" line.
    EXPECT_LE(replies, 6 * 256);
    const targetsim::Stats stats = sim->GetStats();
    RecordProperty("peak_kb", static_cast<int>(run.peakKb));
    if (c.reached == Reached::Nothing || c.reached == Reached::NoErase) {
        EXPECT_EQ(stats.loadersReceived, 0);  // no erase
    }
    if (c.reached != Reached::All) {
        EXPECT_EQ(stats.packets, 0);  // no record
    }
    if (c.reached == Reached::Nothing) {
        EXPECT_TRUE(sim->Received().empty());
        EXPECT_EQ(stats.identifications, 0);
    }
}

const std::string kEndLine = ":00000001FF\r\n";
// The escape sequences of a terminal: a new window title, then a cleared screen.
const std::vector<uint8_t> kEscapes = {0x1B, ']', '2', ';', 'o', 'w', 'n', 'e', 'd', 0x07,
                                       0x1B, '[', '2', 'J'};
// Escape sequences none of whose bytes counts as an identification (bits 0 and 2 set) or as the
// answers "1" and "2", however the reads split them: a cleared screen, the cursor home.
const std::vector<uint8_t> kClearScreen = {0x1B, '[', '2', 'J'};
const std::vector<uint8_t> kCursorHome = {0x1B, '[', 'H', 0x1B, '[', 'J'};

INSTANTIATE_TEST_SUITE_P(
    Inputs, HostileRunTest,
    ::testing::Values(
        HostileCase{"damaged_first_line", ":1001000021460136012!470136007EFE09D2190140\r\n" + kEndLine,
                    nullptr, {}, {}, 2, "app.hex, line 1: character 21 (21) is not a hex digit",
                    Reached::Nothing},
        HostileCase{"srecord_file", "S00F000068656C6C6F202020202000003C\r\nS9030000FC\r\n", nullptr,
                    {}, {}, 2, "Error: Invalid Intel hex file\n", Reached::Nothing},
        HostileCase{"count_byte", ":10010000214601360121470136007EFE0940\r\n" + kEndLine, nullptr,
                    {}, {}, 2, "line 1: the count byte says 16 data bytes, the line holds 13",
                    Reached::Nothing},
        HostileCase{"overlong_line", ":" + std::string(4000, 'A') + "\r\n", nullptr, {}, {}, 2,
                    "line 1: the line is longer than 521 characters", Reached::Nothing},
        HostileCase{"endless_file", "", "/dev/zero", {}, {}, 2,
                    "/dev/zero: it is not a regular file but a character device", Reached::Nothing},
        // Escape sequences right after the identification byte: shown in hex only, and the
        // upload goes on.
        HostileCase{"escape_bytes_after_identification", kEndLine, nullptr, {},
                    [](targetsim::Options& o) { o.garbage = kEscapes; }, 0, "The hexfile was sent",
                    Reached::All},
        HostileCase{"flood_from_the_start", kEndLine, nullptr,
                    {QStringLiteral("--wait-for-board"), QStringLiteral("2")},
                    [](targetsim::Options& o) { o.flood = kClearScreen; }, 4,
                    "no identification within 2 s", Reached::NoErase},
        HostileCase{"flood_after_the_first_stage", kEndLine, nullptr, {},
                    [](targetsim::Options& o) {
                        o.flood = kClearScreen;
                        o.floodAfterBytes = 1 + kLevel1Length;
                    },
                    4, "no \"1\" after LEVEL1.BIN", Reached::NoErase},
        HostileCase{"escape_bytes_as_identification", kEndLine, nullptr,
                    {QStringLiteral("--wait-for-board"), QStringLiteral("1")},
                    [](targetsim::Options& o) { o.wrongId = kClearScreen; }, 4,
                    "(no identification within 1 s", Reached::NoErase},
        HostileCase{"escape_bytes_for_the_second_stage", kEndLine, nullptr, {},
                    [](targetsim::Options& o) { o.level2Reply = kCursorHome; }, 4,
                    "no \"2\" after LEVEL2.BIN", Reached::NoRecord},
        // The same flood from a port server on the network, where nothing slows it down.
        HostileCase{"flood_on_a_raw_socket", kEndLine, nullptr,
                    {QStringLiteral("--wait-for-board"), QStringLiteral("2")},
                    [](targetsim::Options& o) {
                        o.flood = kClearScreen;
                        o.listen = "socket://127.0.0.1:0";
                    },
                    4, "no identification within 2 s", Reached::NoErase}),
    [](const auto& info) { return std::string(info.param.name); });

// A hex file that is a pipe is refused at once, however long its writer would keep it open: the
// program does not wait for it, and the port was never opened.
TEST_F(HostileInputTest, PipeAsTheHexFileIsRefusedAtOnce)
{
    StartSim({});
    const QString pipe = dir.filePath(QStringLiteral("pipe.hex"));
    ASSERT_EQ(::mkfifo(pipe.toLocal8Bit().constData(), 0600), 0);
    const int writer = ::open(pipe.toLocal8Bit().constData(), O_RDWR);  // open, and silent
    ASSERT_GE(writer, 0);
    const MeasuredRun run =
        RunMeasured({QStringLiteral("--json"), QStringLiteral("--model"), QStringLiteral("VR-10"), pipe});
    ::close(writer);

    EXPECT_EQ(run.exit, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(pipe + QStringLiteral(": it is not a regular file but a FIFO (named pipe)")))
        << run.err.toStdString();
    const QJsonObject result =
        QJsonDocument::fromJson(run.out.trimmed().split(QLatin1Char('\n')).last().toUtf8()).object();
    EXPECT_EQ(result.value(QStringLiteral("status")).toString(), QStringLiteral("input-file"));
    EXPECT_TRUE(sim->Received().empty());
}

// A trace or a station log that cannot be written ends the run with exit status 2 and the reason.
struct OutputCase {
    const char* name;
    QStringList arguments;
    const char* said;
};

class OutputFileTest : public HostileInputTest, public ::testing::WithParamInterface<OutputCase> {};

TEST_P(OutputFileTest, CannotBeWrittenEndsWithStatus2)
{
    const OutputCase& c = GetParam();
    StartSim({});
    ASSERT_TRUE(WriteHex(kEndLine));
    const MeasuredRun run = RunMeasured(c.arguments + QStringList{QStringLiteral("--model"), QStringLiteral("VR-10"),
                                                                  QString::fromLatin1(kHexName)});
    EXPECT_EQ(run.exit, 2) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.said))) << run.err.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Files, OutputFileTest,
    ::testing::Values(
        OutputCase{"trace_on_a_full_disk", {QStringLiteral("--trace"), QStringLiteral("/dev/full")},
                   "--trace: cannot write /dev/full: No space left on device"},
        OutputCase{"trace_not_openable",
                   {QStringLiteral("--trace"), QStringLiteral("/nonexistent/wire.trace")},
                   "--trace: cannot write /nonexistent/wire.trace"},
        OutputCase{"station_log_on_a_full_disk", {QStringLiteral("--log"), QStringLiteral("/dev/full")},
                   "--log: cannot append to /dev/full: No space left on device (the board: The "
                   "hexfile was sent"}),
    [](const auto& info) { return std::string(info.param.name); });

// A station log or a trace that is a FIFO (which would hold the run until someone reads it) or a
// link to a file that does not exist (which would make a file where it points) is refused at once:
// nothing reaches the device, and no file is made.
TEST_F(HostileInputTest, SpecialOutputFilesAreRefusedBeforeTheDeviceIsTouched)
{
    StartSim({});
    ASSERT_TRUE(WriteHex(kEndLine));
    const QString fifo = dir.filePath(QStringLiteral("log.fifo"));
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    const QString dangling = dir.filePath(QStringLiteral("dangling.log"));
    const QString nowhere = dir.filePath(QStringLiteral("made-by-the-link.log"));
    ASSERT_TRUE(QFile::link(nowhere, dangling));
    const struct {
        const char* option;
        QString path;
        const char* said;
    } cases[] = {
        {"--log", fifo, "it is not a regular file but a FIFO (named pipe)"},
        {"--log", dangling, "which does not exist; a link is followed only to a file that exists"},
        {"--trace", fifo, "it is not a regular file but a FIFO (named pipe)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.option + c.path.toStdString());
        const MeasuredRun run = RunMeasured({QString::fromLatin1(c.option), c.path, QStringLiteral("--model"),
                                             QStringLiteral("VR-10"), QString::fromLatin1(kHexName)});
        EXPECT_EQ(run.exit, 2) << run.err.toStdString();
        EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.said))) << run.err.toStdString();
    }
    EXPECT_EQ(sim->ReceivedTotal(), 0u);
    EXPECT_FALSE(QFileInfo::exists(nowhere));
}

// --repeat, where every board fails at once after its identification (the device refuses the
// record's address, outside its flash): the port stops after the fourth such board in a row, with the reason, instead of
// counting failures for ever; every board that was tried has its line in the station log.
TEST_F(HostileInputTest, RepeatStopsAFailureThatComesBackAtOnce)
{
    targetsim::Options options;
    options.zeroResets = true;  // the next board's zero bytes bring the device back to bootstrap
    StartSim(options);
    ASSERT_TRUE(WriteHex(":020000040020DA\r\n:01000000AA55\r\n:00000001FF\r\n"));  // 2 MiB up
    const MeasuredRun run = RunMeasured({QStringLiteral("--repeat"), QStringLiteral("--json"),
                                         QStringLiteral("--log"), QStringLiteral("station.log"),
                                         QStringLiteral("--model"), QStringLiteral("VR-10"),
                                         QString::fromLatin1(kHexName)});

    EXPECT_EQ(run.exit, 5) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral(
        "4 boards: 0 done, 4 failed; the same failure came back at once 4 times in a row, so the "
        "port stops: Error: Invalid memmory")))
        << run.err.toStdString();
    EXPECT_EQ(Read(QStringLiteral("station.log")).count(QLatin1Char('\n')), 4);
    EXPECT_EQ(sim->GetStats().identifications, 4);
}

}  // namespace
