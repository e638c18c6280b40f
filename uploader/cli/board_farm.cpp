// Several boards at once, one process each.
#include "board_farm.h"

#include "exit_status.h"
#include "farm_runner.h"
#include "progress_report.h"
#include "station_log_line.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

const char kProgramName[] = "quorra-upload";
// In Lines style a progress line is written only when the percent crosses into a new tenth: going
// from 5 to 12 writes one, going from 12 to 19 writes none.
constexpr int kLinePercentStep = 10;    // plain lines: one each 10% of the file
constexpr int kResultWidth = 60;        // characters of the result column
constexpr int kStepWidth = 12;          // characters of the step column: "remove board"
const char kStartingStep[] = "starting";

QString Kind(const QJsonObject& o)
{
    return o.value(QStringLiteral("kind")).toString();
}

// Written and flushed at once, so the text keeps its place among the lines the runner writes.
void WriteErr(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// One JSON object per line, flushed right away so that a reader of stdout sees each line as it
// arrives.
void WriteOut(const QJsonObject& object)
{
    const QByteArray line = JsonLine(object, QString());
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

// One port: its process and what its JSON lines told so far.
struct Board {
    QString port;       // as given
    QString device;     // as the board's process names it
    QString step = QString::fromLatin1(kStartingStep);
    qint64 done = 0;
    qint64 total = 0;
    // -1 means no percent has arrived yet for the current step; each new step resets it.
    int percent = -1;
    // Started at the "records" step and invalidated at "identify", so that with --repeat the rate
    // of one board does not run on into the next.
    QElapsedTimer recordsClock;  // from the first record
    qint64 recordsMs = -1;       // the records' time once the board has ended
    QString result;              // the outcome, or the last board's with --repeat
    bool ended = false;
    bool gotResult = false;
    // -1 until a result line arrives or Ended supplies an exit code.
    int exit = -1;
    int boards = 0, boardsDone = 0, boardsFailed = 0;  // --repeat
    QJsonObject outcome;        // the result line

    // For example "COM1 (/dev/ttyUSB0)" when the process reports a device different from the port
    // as given; otherwise just the port.
    QString Shown() const { return device.isEmpty() || device == port ? port : QStringLiteral("%1 (%2)").arg(port, device); }
    // Freezes the elapsed time once; later calls keep the first value, and nothing happens before
    // the clock has started.
    void StopClock()
    {
        if (recordsClock.isValid() && recordsMs < 0)
            recordsMs = recordsClock.elapsed();
    }
    // Gives bytes per second. For example, 50000 bytes done in 10000 ms gives 5000, which Row
    // shows as "5.0 kB/s".
    double Rate() const
    {
        const qint64 ms = recordsMs >= 0 ? recordsMs : recordsClock.isValid() ? recordsClock.elapsed() : 0;
        return ms > 0 ? double(done) * 1000.0 / double(ms) : 0.0;
    }
};

// FarmRunner calls back through FarmJob with an index into boards_, which follows the order of
// o_.ports. runner_ is set only while Run is running the runner.
class Farm final : public FarmJob {
public:
    explicit Farm(const UploadOptions& o)
        : o_(o), style_(ProgressStyleFor(o.quiet)), sha256_(FileSha256(o.hexFile))
    {
    }

    int Run();

    QStringList Arguments(int index) const override;
    void Line(int index, const QJsonObject& line) override { Take(boards_[index], line); }
    void Ended(int index, const FarmEnd& end) override;
    QStringList Table() const override;

private:
    void Take(Board& b, QJsonObject o);
    void Log(const Board& b, const QJsonObject& outcome);
    void Say(const Board* b, const QString& text);  // a line above the table
    QString Row(const Board& b) const;
    int Width() const;  // of the port column

    // Held by reference, so the options must outlive the Farm.
    const UploadOptions& o_;
    ProgressStyle style_;
    QByteArray sha256_;
    std::vector<Board> boards_;
    FarmRunner* runner_ = nullptr;
};

// Builds each board's child command line. It always asks for --json, so that Line receives
// objects, and for --quiet, and it passes on only the options that were given. The hex file comes
// last.
QStringList Farm::Arguments(int index) const
{
    QStringList a{QStringLiteral("--json"), QStringLiteral("--port"), boards_[index].port,
                  QStringLiteral("--model"), o_.model};
    if (!o_.base.isEmpty())
        a << QStringLiteral("--base") << o_.base;
    if (o_.baud)
        a << QStringLiteral("--baud") << QString::number(*o_.baud);
    if (o_.waitForBoardMs)
        a << QStringLiteral("--wait-for-board") << QString::number(double(*o_.waitForBoardMs) / 1000.0);
    if (o_.repeat)
        a << QStringLiteral("--repeat");
    if (o_.giveUpAfterSeconds)
        a << QStringLiteral("--give-up-after") << QString::number(*o_.giveUpAfterSeconds);
    a << QStringLiteral("--retries") << QString::number(o_.retries);
    a << QStringLiteral("--echo")
      << (o_.echo == EchoMode::On    ? QStringLiteral("on")
          : o_.echo == EchoMode::Off ? QStringLiteral("off")
                                     : QStringLiteral("auto"));
    if (o_.entry)
        a << QStringLiteral("--entry") << EntryLinesText(*o_.entry);
    if (o_.resetMs)
        a << QStringLiteral("--reset-ms") << QString::number(*o_.resetMs);
    if (o_.settleMs)
        a << QStringLiteral("--settle-ms") << QString::number(*o_.settleMs);
    if (o_.afterRun)
        a << QStringLiteral("--after") << QStringLiteral("run");
    if (o_.boardPresentGiven)
        a << QStringLiteral("--board-present") << BoardPresentText(o_.boardPresent);
    // Each board's line is written by the process that programmed it, so that a board under way
    // is logged even when this process is gone.
    if (!o_.log.isEmpty())
        a << QStringLiteral("--log") << o_.log;
    if (!o_.trace.isEmpty())
        a << QStringLiteral("--trace") << QStringLiteral("%1.%2").arg(o_.trace).arg(index + 1);
    a << QStringLiteral("--quiet") << o_.hexFile;
    return a;
}

// The line is taken by value because a result line has its kind rewritten before it is forwarded.
void Farm::Take(Board& b, QJsonObject o)
{
    const QString kind = Kind(o);
    if (o.contains(QStringLiteral("port")))
        b.device = o.value(QStringLiteral("port")).toString();
    if (kind == QLatin1String("step")) {
        b.step = o.value(QStringLiteral("step")).toString();
        b.percent = -1;
        if (b.step == QLatin1String("identify"))
            b.recordsClock.invalidate();
        if (b.step == QLatin1String("records")) {
            b.recordsClock.start();
            b.recordsMs = -1;
        }
        if (style_ == ProgressStyle::Lines)
            Say(&b, o.value(QStringLiteral("text")).toString());
    } else if (kind == QLatin1String("progress") && o.contains(QStringLiteral("percent"))) {
        const int percent = o.value(QStringLiteral("percent")).toInt();
        // The previous percent must be known, so the first progress line of a step writes nothing.
        if (style_ == ProgressStyle::Lines && b.percent >= 0
            && percent / kLinePercentStep != b.percent / kLinePercentStep)
            Say(&b, QStringLiteral("%1 %2%").arg(b.step).arg(percent));
        b.percent = percent;
        b.done = o.value(QStringLiteral("done")).toInteger();
        b.total = o.value(QStringLiteral("total")).toInteger();
    } else if (kind == QLatin1String("note")) {
        if (style_ != ProgressStyle::Quiet)
            Say(&b, o.value(QStringLiteral("text")).toString());
    } else if (kind == QLatin1String("retry")) {
        if (style_ != ProgressStyle::Quiet)
            Say(&b, QStringLiteral("the record at line %1 was answered \"C\": sending it again "
                                   "(%2 of %3)")
                        .arg(o.value(QStringLiteral("line")).toInt())
                        .arg(o.value(QStringLiteral("attempt")).toInt())
                        .arg(o.value(QStringLiteral("retries")).toInt()));
    } else if (kind == QLatin1String("board")) {
        // --repeat: one board of the port done or failed.
        b.StopClock();
        ++b.boards;
        b.boardsDone = o.value(QStringLiteral("done")).toInt();
        b.boardsFailed = o.value(QStringLiteral("failed")).toInt();
        b.result = QStringLiteral("board %1: %2").arg(b.boards).arg(o.value(QStringLiteral("status")).toString());
        // In Bar style only failed boards get a line of their own; every other style reports each
        // board.
        if (style_ != ProgressStyle::Bar || o.value(QStringLiteral("exit")).toInt() != 0)
            Say(&b, QStringLiteral("board %1: %2").arg(b.boards).arg(o.value(QStringLiteral("message")).toString()));
    } else if (kind == QLatin1String("result")) {
        b.StopClock();
        b.gotResult = true;
        b.outcome = o;
        b.exit = o.value(QStringLiteral("exit")).toInt();
        b.result = o.value(QStringLiteral("status")).toString();
        // This process's own result comes last; a board's is a "board" line (a port's tally with
        // --repeat).
        o.insert(QStringLiteral("kind"), o_.repeat ? QStringLiteral("port") : QStringLiteral("board"));
    }
    // With --json every line is passed on to stdout, after any rewrite of its kind.
    if (o_.json)
        WriteOut(o);
}

void Farm::Ended(int index, const FarmEnd& end)
{
    Board& b = boards_[index];
    b.ended = true;
    // When a result line already came, the board needs nothing more here.
    if (!b.gotResult) {
        // Crashed, or killed: no result line came.
        b.exit = end.normal && end.exitCode != 0 ? end.exitCode : Code(ExitStatus::NoAnswer);
        const QString why = !end.normal ? QStringLiteral("its process crashed")
                                        : QStringLiteral("its process ended (%1) without a result").arg(end.exitCode);
        QJsonObject o{{QStringLiteral("kind"), QStringLiteral("result")},
                      {QStringLiteral("status"), (StatusName(ExitStatus(b.exit)))},
                      {QStringLiteral("exit"), b.exit},
                      {QStringLiteral("port"), b.device.isEmpty() ? b.port : b.device},
                      {QStringLiteral("step"), b.step},
                      {QStringLiteral("message"),
                       end.errorTail.isEmpty() ? why : QStringLiteral("%1: %2").arg(why, end.errorTail.join(QStringLiteral(" | ")))}};
        // A process that ended without its result wrote no line for the board it had: this one
        // does.
        Log(b, o);
        Take(b, o);
    }
}

// Fills in the fields only the farm knows (time, port shown, file, its SHA-256, model) on top of
// what the outcome gives.
void Farm::Log(const Board& b, const QJsonObject& outcome)
{
    if (o_.log.isEmpty())
        return;
    StationLogLine line = StationLogLineFor(outcome);
    line.time = QDateTime::currentDateTimeUtc();
    line.port = b.Shown();
    line.file = o_.hexFile;
    line.sha256 = sha256_;
    line.target = o_.model;
    QString error;
    if (!AppendStationLog(o_.log, line, &error))
        Say(nullptr, QStringLiteral("--log: cannot append to %1: %2").arg(o_.log, error));
}

// Lines read "<program>: <port shown>: text", or "<program>: text" without a board. This needs
// runner_, so it may be called only during Run.
void Farm::Say(const Board* b, const QString& text)
{
    runner_->Say(QStringLiteral("%1: %2%3")
                     .arg(QString::fromLatin1(kProgramName), b ? b->Shown() + QStringLiteral(": ") : QString(), text));
}

QString Farm::Row(const Board& b) const
{
    QString percent, rate, left;
    // Percent, rate and time left appear only during the records step once a percent is known. For
    // example, 100000 bytes left at 5000 B/s shows 20 seconds.
    if (b.step == QLatin1String("records") && b.percent >= 0) {
        percent = QStringLiteral("%1%").arg(b.percent);
        const double r = b.Rate();
        if (r > 0) {
            rate = QStringLiteral("%1 kB/s").arg(r / 1000.0, 0, 'f', 1);
            left = MinutesSeconds(qint64(double(b.total - b.done) / r + 0.5));
        }
    }
    QString result = b.result;
    // With --repeat the port's running tally is added after the last board's status.
    if (o_.repeat && b.boards > 0)
        result += QStringLiteral(" [%1 done, %2 failed]").arg(b.boardsDone).arg(b.boardsFailed);
    // Negative widths align to the left. The format matches the header in Table so that the
    // columns line up, and the result is cut to kResultWidth characters.
    return QStringLiteral("%1  %2 %3 %4 %5  %6")
        .arg(b.Shown(), -Width())
        .arg(b.ended ? QStringLiteral("ended") : b.step, -kStepWidth)
        .arg(percent, 4)
        .arg(rate, 10)
        .arg(left, 6)
        .arg(result.left(kResultWidth));
}

int Farm::Width() const
{
    // Never narrower than 4, so the "PORT" header fits.
    int width = 4;
    for (const Board& b : boards_)
        width = std::max(width, int(b.Shown().size()));
    return width;
}

QStringList Farm::Table() const
{
    QStringList lines{QStringLiteral("%1  %2 %3 %4 %5  %6")
                          .arg(QStringLiteral("PORT"), -Width())
                          .arg(QStringLiteral("STEP"), -kStepWidth)
                          .arg(QStringLiteral("%"), 4)
                          .arg(QStringLiteral("RATE"), 10)
                          .arg(QStringLiteral("LEFT"), 6)
                          .arg(QStringLiteral("RESULT"))};
    for (const Board& b : boards_)
        lines << Row(b);
    return lines;
}

int Farm::Run()
{
    // The boards are created before the runner starts, so every index it reports already has its
    // Board.
    for (const QString& port : o_.ports) {
        boards_.emplace_back();
        boards_.back().port = port;
    }
    FarmRunner runner(o_.ports, *this, style_ == ProgressStyle::Bar);
    runner_ = &runner;
    runner.Run();
    runner_ = nullptr;

    // One line per board (per port with --repeat), then the tally.
    int exit = 0, done = 0, failed = 0;
    QJsonArray ports;
    for (const Board& b : boards_) {
        // The farm's exit is the largest code of any board; it is 0 only when every board ended
        // with 0.
        exit = std::max(exit, b.exit);
        const QString message = b.outcome.value(QStringLiteral("message")).toString();
        // With --repeat the counts come from each port's last tally; otherwise each port counts as
        // a single board.
        if (o_.repeat) {
            done += b.boardsDone;
            failed += b.boardsFailed;
        } else if (b.exit == 0) {
            ++done;
        } else {
            ++failed;
        }
        // In Quiet style a successful board's line is left out; a failed board is always reported.
        if (b.exit == 0 ? style_ != ProgressStyle::Quiet : true)
            WriteErr(QStringLiteral("%1: %2: %3: %4\n")
                         .arg(QString::fromLatin1(kProgramName), b.Shown(),
                              b.outcome.value(QStringLiteral("status")).toString(), message));
        ports.append(QJsonObject{{QStringLiteral("port"), b.Shown()},
                                 {QStringLiteral("status"), b.outcome.value(QStringLiteral("status"))},
                                 {QStringLiteral("exit"), b.exit},
                                 {QStringLiteral("message"), message}});
    }
    const auto status = static_cast<ExitStatus>(exit);
    const QString tally = QStringLiteral("%1 boards: %2 done, %3 failed").arg(done + failed).arg(done).arg(failed);
    // The tally follows the same rule: it is printed unless the farm succeeded in Quiet style.
    if (status == ExitStatus::Done ? style_ != ProgressStyle::Quiet : true)
        WriteErr(QStringLiteral("%1: %2\n").arg(QString::fromLatin1(kProgramName), tally));
    if (o_.json) {
        WriteOut(ResultObject(status, tally,
                              {{QStringLiteral("boards"), done + failed},
                               {QStringLiteral("done"), done},
                               {QStringLiteral("failed"), failed},
                               {QStringLiteral("ports"), ports}}));
    }
    return exit;
}

}  // namespace

// Refuses a --base that is not a folder with -1 and a message, before any process is started.
FarmVerdict RunBoardFarm(const UploadOptions& options)
{
    if (!options.base.isEmpty() && !QFileInfo(options.base).isDir())
        return {-1, QStringLiteral("--base: no folder %1").arg(options.base)};
    Farm farm(options);
    return {farm.Run(), QString()};
}
