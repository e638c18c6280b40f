// The runner of several boards against boards of the test's own: this program again, started
// with --board, playing a board's process that writes lines and ends as each case wants.
#include "farm_runner.h"
#include "stop_request.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <unistd.h>

namespace {

// The tests expect only the last five, "error 3" to "error 7", in errorTail.
constexpr int kErrorLines = 7;   // more than the runner keeps

void Out(const char* text)
{
    // Each piece is flushed at once so the runner sees a line when it is written. In the "wait"
    // mode this is how "ready" gets out before sigwait blocks, and without it the stop test would
    // never raise its stop.
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// A board's process: "exit:N" writes its lines and ends with N, "killed" dies by SIGKILL,
// "wait" waits for the signal that stops it.
int BoardMain(const char* mode)
{
    if (std::strncmp(mode, "exit:", 5) == 0) {
        // Between the step and the result lines come a line that is not JSON and an empty object;
        // the tests expect neither to reach the job's Line.
        Out("{\"kind\":\"step\",\"text\":\"erase\"}\n");
        Out("not a JSON line\n{}\n");
        Out("{\"kind\":\"result\",\"exit\":");
        Out(mode + 5);
        Out("}\n");
        for (int i = 1; i <= kErrorLines; ++i)
            std::fprintf(stderr, "%serror %d", i == 1 ? "" : "\n", i);   // the last without its end
        std::fflush(stderr);
        // For "exit:5" this is atoi("5"), the exit code 5 the first test expects for board 1.
        return std::atoi(mode + 5);
    }
    if (std::strcmp(mode, "killed") == 0) {
        // A board killed by a signal is reported with normal false, exit code -1 and this one line
        // as its error tail.
        std::fputs("dying\n", stderr);
        std::fflush(stderr);
        ::raise(SIGKILL);
    }
    // SIGINT and SIGTERM are blocked before "ready" is written. A stop sent as soon as the test
    // sees "ready" then stays pending until sigwait takes it, instead of ending the process with
    // the default action.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &stops, nullptr);
    Out("{\"kind\":\"ready\"}\n");
    int signal = 0;
    ::sigwait(&stops, &signal);
    // The signal taken is printed, so the test can see which one the runner sent; the return value
    // 130 is the exit code it expects.
    std::printf("{\"kind\":\"stopped\",\"signal\":%d}\n", signal);
    std::fflush(stdout);
    return 130;
}

// Arguments hands board index i its mode from the list. Each JSON line is kept in compact form,
// and QJsonObject keeps its keys sorted, so the result line comes back as
// {"exit":N,"kind":"result"}. onLine lets a test act while the run is going on. The second table
// row counts the boards that have sent lines so far.
class Job final : public FarmJob {
public:
    explicit Job(QStringList modes) : modes_(std::move(modes)) {}

    QStringList Arguments(int index) const override { return {QStringLiteral("--board"), modes_[index]}; }
    void Line(int index, const QJsonObject& line) override
    {
        lines[index] << QString::fromUtf8(QJsonDocument(line).toJson(QJsonDocument::Compact));
        if (onLine)
            onLine(index, line);
    }
    void Ended(int index, const FarmEnd& end) override { ends[index] = end; }
    QStringList Table() const override { return {QStringLiteral("PORT  RESULT"), QStringLiteral("rows: %1").arg(lines.size())}; }

    std::map<int, QStringList> lines;
    std::map<int, FarmEnd> ends;
    std::function<void(int, const QJsonObject&)> onLine;

private:
    QStringList modes_;
};

TEST(FarmRunner, EachBoardsLinesAndEndReachItsJob)
{
    Job job({QStringLiteral("exit:0"), QStringLiteral("exit:5"), QStringLiteral("killed")});
    FarmRunner runner({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}, job, false);
    runner.Run();
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Board i is started with "exit:0" or "exit:5", so its result line carries i * 5.
        EXPECT_EQ(job.lines[i], (QStringList{QStringLiteral(R"({"kind":"step","text":"erase"})"),
                                             QStringLiteral(R"({"exit":%1,"kind":"result"})").arg(i * 5)}));
        ASSERT_EQ(job.ends.count(i), 1u);
        EXPECT_TRUE(job.ends[i].normal);
        EXPECT_EQ(job.ends[i].exitCode, i * 5);
        EXPECT_EQ(job.ends[i].errorTail, (QStringList{"error 3", "error 4", "error 5", "error 6", "error 7"}));
        EXPECT_TRUE(runner.Ended(i));
    }
    ASSERT_EQ(job.ends.count(2), 1u);
    EXPECT_FALSE(job.ends[2].normal);
    EXPECT_EQ(job.ends[2].exitCode, -1);
    EXPECT_EQ(job.ends[2].errorTail, QStringList{QStringLiteral("dying")});
    // Nothing raised a stop in this test, so the runner passed none on.
    EXPECT_FALSE(runner.StopPassedOn());
}

TEST(FarmRunner, TableIsRedrawnInPlaceWithLinesSaidAboveIt)
{
    char* buffer = nullptr;
    size_t size = 0;
    // open_memstream gathers what the runner writes to this stream in memory. buffer and size hold
    // it only after fclose, and the buffer must then be freed.
    std::FILE* err = ::open_memstream(&buffer, &size);
    ASSERT_NE(err, nullptr);
    Job job({QStringLiteral("exit:0")});
    FarmRunner runner({QStringLiteral("a")}, job, true, err);
    // Say is called from inside a line callback, while the table is on screen.
    job.onLine = [&runner](int, const QJsonObject& line) {
        runner.Say(QStringLiteral("said: ") + line.value(QStringLiteral("kind")).toString());
    };
    runner.Run();
    runner.Say(QStringLiteral("after"));
    std::fclose(err);
    const QByteArray text(buffer, static_cast<qsizetype>(size));
    std::free(buffer);
    // Drawn, erased for the line said, drawn again below it; the last table stays and what is
    // said afterwards follows it.
    EXPECT_TRUE(text.startsWith("\r\033[KPORT  RESULT\n\r\033[Krows: 0\n")) << text.toStdString();
    // \033[2A moves up over the table's two rows and \033[J clears from there down, so the said
    // line takes the table's place; each row drawn again starts with \r\033[K, which clears what
    // was on that row.
    EXPECT_TRUE(text.contains("\033[2A\r\033[Jsaid: step\n\r\033[KPORT  RESULT\n")) << text.toStdString();
    // The last table counts 1 row because board 0 has sent lines by then; "after" is written below
    // it without erasing it.
    EXPECT_TRUE(text.endsWith("\033[2A\r\033[KPORT  RESULT\n\r\033[Krows: 1\nafter\n")) << text.toStdString();
}

// Last: the stop request stays raised for the rest of this program.
TEST(FarmRunner, StopIsPassedOnToEveryBoardOnce)
{
    Job job({QStringLiteral("wait"), QStringLiteral("wait")});
    int ready = 0;
    // The stop is raised only once both boards are blocked in sigwait, and the runner is told
    // through StopNotice's raised signal.
    job.onLine = [&ready](int, const QJsonObject& line) {
        if (line.value(QStringLiteral("kind")).toString() == QLatin1String("ready") && ++ready == 2) {
            RaiseStopRequest();
            emit StopNotice::Instance().raised();
        }
    };
    FarmRunner runner({QStringLiteral("a"), QStringLiteral("b")}, job, false);
    runner.Run();
    EXPECT_TRUE(runner.StopPassedOn());
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        // Each board's last line shows that it received SIGINT, and its exit code is the 130
        // BoardMain returns after it.
        EXPECT_EQ(job.lines[i].last(), QStringLiteral(R"({"kind":"stopped","signal":%1})").arg(SIGINT));
        EXPECT_EQ(job.ends[i].exitCode, 130);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    // Exactly "--board MODE" is taken before QCoreApplication and gtest are set up, so neither
    // sees these arguments and the board's process runs only BoardMain.
    if (argc == 3 && std::strcmp(argv[1], "--board") == 0)
        return BoardMain(argv[2]);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
