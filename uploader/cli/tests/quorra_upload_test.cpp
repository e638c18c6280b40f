// quorra-upload as a script runs it: the real program, started without a display, against the
// simulated controller on a pseudo-terminal; its exit status, its messages, its --json lines and
// its trace.
#include "upload_run.h"

#include <algorithm>
#include <csignal>

namespace {

using namespace upload_run;

// One run of the program, from success to each class of failure.
struct RunCase;
// Google Test finds this PrintTo by argument-dependent lookup in this namespace and uses it for a
// RunCase parameter instead of dumping its bytes, so a failure names the case.
void PrintTo(const RunCase& c, std::ostream* os);
// One row of the table below: how to set up the simulator and the file, and what the run must end
// with.
struct RunCase {
    const char* name;
    std::string hex;  // app.hex; none when empty
    QStringList arguments;  // besides --json, --trace, --model and the file
    // When empty, the simulator runs with default Options.
    std::function<void(targetsim::Options&)> simulate;
    // The expected status, compared with both the process's exit code and the "exit" field of the
    // final result object.
    int exit;
    const char* message;     // in the message on standard error and in the result's
    const char* traceLine;   // a line of the trace holds this
    int retryLines = 0;      // "retry" objects among the --json lines
};

// Prints only the name, leaving out the hex text and the argument list.
void PrintTo(const RunCase& c, std::ostream* os)
{
    *os << c.name;
}

// Joins the fixture's temporary base folder, simulator and process with the RunCase parameter.
class RunTest : public QuorraUploadTest, public ::testing::WithParamInterface<RunCase> {};

// Image's fixed seed makes these 3000 bytes the same in every run, so the flash read back after a
// successful run can be compared with them.
const Bytes kImage = Image(3000);

// Sets up the simulator, writes app.hex unless the case leaves it empty, and runs the program with
// --json and a trace. It then checks the exit status, the message in both places, the JSON lines
// and the trace. Only on success does it also check the flash, the step order and the final close.
TEST_P(RunTest, EndsWithItsStatusAndMessage)
{
    const RunCase& c = GetParam();
    targetsim::Options options;
    // Applied to a default-built Options before StartSim adds the protocol and loader lengths.
    if (c.simulate)
        c.simulate(options);
    StartSim(options);
    // With no app.hex written, missing_file gets "Could not find file".
    if (!c.hex.empty()) {
        ASSERT_TRUE(WriteHex(c.hex));
    }
    // The case's own arguments go first and the file name last, after the fixed options.
    Start(c.arguments + QStringList{QStringLiteral("--json"), QStringLiteral("--trace"),
                                    QString::fromLatin1(kTraceName), QStringLiteral("--model"),
                                    QStringLiteral("VR-10"), QString::fromLatin1(kHexName)});
    // Finish kills a run that outlasts kRunLimitMs and reports exit -1 for one that did not end
    // normally.
    const Outcome run = Finish();

    EXPECT_EQ(run.exit, c.exit) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromLatin1(c.message))) << run.err.toStdString();
    // jsonValid turns false as soon as any line of standard output is not a JSON object with a
    // "kind" field.
    EXPECT_TRUE(run.jsonValid);
    ASSERT_FALSE(run.json.empty());
    // Safe to take back() only after the non-empty assertion above; the last line must be the
    // result.
    const QJsonObject& result = run.json.back();
    EXPECT_EQ(result.value(QStringLiteral("kind")).toString(), QStringLiteral("result"));
    EXPECT_EQ(result.value(QStringLiteral("exit")).toInt(), c.exit);
    EXPECT_TRUE(result.value(QStringLiteral("message")).toString().contains(
        QString::fromLatin1(c.message)));
    // Exactly one result object, whatever the outcome.
    EXPECT_EQ(std::count_if(run.json.begin(), run.json.end(),
                            [](const QJsonObject& o) {
                                return o.value(QStringLiteral("kind")).toString()
                                       == QStringLiteral("result");
                            }),
              1);
    // Zero for most cases; record_garbled_once_sent_again expects one retry line for its single
    // resent record.
    EXPECT_EQ(std::count_if(run.json.begin(), run.json.end(),
                            [](const QJsonObject& o) {
                                return o.value(QStringLiteral("kind")).toString()
                                       == QStringLiteral("retry");
                            }),
              c.retryLines);
    const QStringList trace = TraceLines();
    // On failure, the first eight lines of the trace are shown.
    EXPECT_FALSE(trace.filter(QString::fromLatin1(c.traceLine)).isEmpty())
        << trace.mid(0, 8).join(QLatin1Char('\n')).toStdString();

    if (c.exit == 0) {
        // Reads back from the simulator's flash as many bytes as kImage holds, starting at
        // kAddress.
        EXPECT_EQ(sim->ReadUploader(kAddress, static_cast<uint32_t>(kImage.size())), kImage);
        QStringList steps;
        for (const QJsonObject& o : run.json) {
            if (o.value(QStringLiteral("kind")).toString() == QStringLiteral("step"))
                steps << o.value(QStringLiteral("step")).toString();
        }
        // The step objects must appear in exactly this order, none missing and none extra.
        EXPECT_EQ(steps, (QStringList{QStringLiteral("identify"), QStringLiteral("level1"),
                                      QStringLiteral("level2"), QStringLiteral("erase"),
                                      QStringLiteral("records")}));
        // section(' ', 1) drops the first space-separated field of the last trace line, and what
        // is left must be exactly "close".
        EXPECT_EQ(trace.last().section(QLatin1Char(' '), 1), QStringLiteral("close"));
    }
}

// A single record line with CRLF and no end record. bad_line appends a malformed second line to
// it, and no_end_record sends it alone.
const std::string kRecordLine = ":10010000214601360121470136007EFE09D2190140\r\n";

// Each case becomes its own test, named after RunCase::name by the generator at the end.
INSTANTIATE_TEST_SUITE_P(
    Runs, RunTest,
    ::testing::Values(
        RunCase{"success", IntelHex(kAddress, kImage, 16), {}, {}, 0, "The hexfile was sent",
                "< C5"},
        RunCase{"missing_file", "", {}, {}, 2, "Could not find file: ", "# quorra-upload"},
        RunCase{"bad_line", kRecordLine + ":00000001FG\r\n", {}, {}, 2,
                "app.hex, line 2: character 11 (47) is not a hex digit", "# quorra-upload"},
        RunCase{"no_end_record", kRecordLine, {}, {}, 2,
                "!! Unknown download acknowledge character (app.hex ended after line 1 without "
                "an end record answered \"G\")",
                "< 41"},
        RunCase{"no_port", kRecordLine,
                {QStringLiteral("--port"), QStringLiteral("/nonexistent/ttyQ9")}, {}, 3,
                "Cannot open /nonexistent/ttyQ9.\n\nThere is no such device.",
                "open /nonexistent/ttyQ9 failed"},
        RunCase{"silent_target", kRecordLine,
                {QStringLiteral("--wait-for-board"), QStringLiteral("1")},
                [](targetsim::Options& o) { o.silent = true; }, 4,
                "Received wrong answer, aborting download   0 (no identification within 1 s",
                "> 00"},
        RunCase{"reply_code_at_a_record", IntelHex(kAddress, kImage, 16),
                {QStringLiteral("--retries"), QStringLiteral("0")},
                [](targetsim::Options& o) { o.faultReply = targetsim::FaultReply{3, 'C'}; }, 5,
                "Error: Invalid checksum (answer \"C\" to the record at line 3 of app.hex)",
                "< 43"},
        RunCase{"record_garbled_once_sent_again", IntelHex(kAddress, kImage, 16), {},
                [](targetsim::Options& o) { o.faultReply = targetsim::FaultReply{3, 'C'}; }, 0,
                "bytes); sent again after a checksum error: line 3",
                "# record at line 3 answered \"C\": sent again (1 of 2)", 1},
        // A record whose checksum is wrong in the file never goes out (the file is refused before
        // the port opens), so the device's "C" comes from the line: once, with no try left.
        RunCase{"record_garbled_without_retries", kRecordLine + ":00000001FF\r\n", {QStringLiteral("--retries"), QStringLiteral("0")},
                [](targetsim::Options& o) { o.faultReply = targetsim::FaultReply{1, 'C'}; }, 5,
                "Error: Invalid checksum (answer \"C\" to the record at line 1 of app.hex)", "< 43", 0},
        RunCase{"echoing_adapter", IntelHex(kAddress, kImage, 16), {},
                [](targetsim::Options& o) { o.echo = true; }, 0, "The hexfile was sent",
                "# the line sends back every byte written (an echoing adapter)"},
        RunCase{"echo_on_without_echo", kRecordLine, {QStringLiteral("--echo"), QStringLiteral("on")},
                {}, 3,
                "the line's echo differs from what was sent (00h sent, C5h read back): bytes are "
                "garbled on the line; check the cable, the adapter and the baud rate (while "
                "waiting for the identification)",
                "# line fault: the line's echo differs"},
        RunCase{"hang_up_mid_transfer", IntelHex(kAddress, kImage, 16), {},
                [](targetsim::Options& o) {
                    // With kLevel1Length 32 and kLevel2Length 1024, the hang-up comes after 1 + 32
                    // + 1024 + 200 = 1257 bytes, 200 bytes past the two loader files.
                    o.hangUpAfterBytes = 1 + kLevel1Length + kLevel2Length + 200;  // mid-records
                },
                3, "went away at the record at line", "lost"}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing "kind" reads as an empty string, so the result is false.
bool IsKind(const QJsonObject& o, const char* kind)
{
    return o.value(QStringLiteral("kind")).toString() == QString::fromLatin1(kind);
}

// --repeat: a board, then the next as the simulator is reset, three in all; Ctrl-C while waiting
// for the fourth ends the run as done.
TEST_F(QuorraUploadTest, RepeatProgramsBoardAfterBoard)
{
    // Default options: a simulator that answers every step.
    StartSim({});
    ASSERT_TRUE(WriteHex(IntelHex(kAddress, kImage, 16)));
    Start({QStringLiteral("--repeat"), QStringLiteral("--json"), QStringLiteral("--model"),
           QStringLiteral("VR-10"), QString::fromLatin1(kHexName)});
    int boards = 0;
    // The callback runs for each line while the program is still running, so the simulator can be
    // reset while the program waits for the next board.
    const Outcome run = Finish([&](const QJsonObject& o) {
        if (!IsKind(o, "board"))
            return;
        EXPECT_EQ(o.value(QStringLiteral("status")).toString(), QStringLiteral("done"));
        EXPECT_EQ(sim->ReadUploader(kAddress, static_cast<uint32_t>(kImage.size())), kImage);
        // Resets after the first and second boards; after the third, SIGINT ends the wait as
        // Ctrl-C would, and the run must still end with exit 0.
        if (++boards < 3)
            sim->Reset();  // the next board
        else
            ::kill(static_cast<pid_t>(process.processId()), SIGINT);
    });

    EXPECT_EQ(run.exit, 0) << run.err.toStdString();
    EXPECT_EQ(boards, 3);
    EXPECT_TRUE(run.err.contains(QStringLiteral("3 boards: 3 done, 0 failed; ended by Ctrl-C")))
        << run.err.toStdString();
    ASSERT_FALSE(run.json.empty());
    EXPECT_TRUE(IsKind(run.json.back(), "result"));
    EXPECT_EQ(run.json.back().value(QStringLiteral("done")).toInt(), 3);
    // Three identifications, one for each board, and none after the interrupt.
    EXPECT_EQ(sim->GetStats().identifications, 3);
}

// Ctrl-C while the records go out: the upload stops before the next record, closes the port and
// says where; exit 130.
TEST_F(QuorraUploadTest, InterruptStopsBetweenRecordsAndClosesThePort)
{
    targetsim::Options options;
    // The delay per reply keeps the transfer long enough for the signal to land mid-records.
    options.replyDelayMs = 5;  // 400 records take two seconds at least
    StartSim(options);
    // 6400 bytes in 16-byte records make 400 records, the bound the packet count is compared with
    // below.
    ASSERT_TRUE(WriteHex(IntelHex(kAddress, Image(6400), 16)));
    Start({QStringLiteral("--json"), QStringLiteral("--trace"), QString::fromLatin1(kTraceName),
           QStringLiteral("--model"), QStringLiteral("VR-10"), QString::fromLatin1(kHexName)});
    bool sent = false;
    // The signal goes out once, at the first progress line at or above 5 percent; sent stops it
    // from repeating.
    const Outcome run = Finish([&](const QJsonObject& o) {
        if (!sent && IsKind(o, "progress") && o.value(QStringLiteral("percent")).toInt() >= 5) {
            ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
            sent = true;
        }
    });

    EXPECT_TRUE(sent);
    // 130 is the status expected for an interrupted upload; the message must also name SIGTERM.
    EXPECT_EQ(run.exit, 130) << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral("interrupted before the record at line ")))
        << run.err.toStdString();
    EXPECT_TRUE(run.err.contains(QStringLiteral(" by SIGTERM; the port is closed"))) << run.err.toStdString();
    ASSERT_FALSE(run.json.empty());
    EXPECT_EQ(run.json.back().value(QStringLiteral("status")).toString(),
              QStringLiteral("interrupted"));
    // Fewer than 400 packets shows that the upload stopped before all the records went out.
    EXPECT_LT(sim->GetStats().packets, 400);
    const QStringList trace = TraceLines();
    ASSERT_FALSE(trace.isEmpty());
    // The port is closed last, as on a successful run.
    EXPECT_EQ(trace.last().section(QLatin1Char(' '), 1), QStringLiteral("close"));
}

}  // namespace
