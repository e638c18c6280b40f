// Several boards at once, one process each.
#include "board_farm.h"

#include "exit_status.h"
#include "interrupt.h"
#include "progress_report.h"
#include "station_log_line.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <sys/prctl.h>
#include <unistd.h>
#include <vector>

namespace {

const char kProgramName[] = "quorra-upload";
constexpr int kTickMs = 100;            // Ctrl-C is looked for, and the table redrawn, this often
constexpr int kStderrTailLines = 4;     // kept from a board's standard error, for a crash
constexpr int kLinePercentStep = 10;    // plain lines: one each 10% of the file
constexpr int kResultWidth = 60;        // characters of the result column
constexpr int kStepWidth = 12;          // characters of the step column: "remove board"
const char kStartingStep[] = "starting";

QString Kind(const QJsonObject& o)
{
    return o.value(QStringLiteral("kind")).toString();
}

void WriteErr(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

void WriteOut(const QJsonObject& object)
{
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

QString MinutesSeconds(qint64 seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// One port: its process and what its JSON lines told so far.
struct Board {
    QString port;       // as given
    QString device;     // as the board's process names it
    std::unique_ptr<QProcess> process;
    QString step = QString::fromLatin1(kStartingStep);
    qint64 done = 0;
    qint64 total = 0;
    int percent = -1;
    QElapsedTimer recordsClock;  // from the first record
    qint64 recordsMs = -1;       // the records' time once the board has ended
    QString result;              // the outcome, or the last board's with --repeat
    bool ended = false;
    bool gotResult = false;
    int exit = -1;
    int boards = 0, boardsDone = 0, boardsFailed = 0;  // --repeat
    QJsonObject outcome;        // the result line
    QStringList stderrTail;

    QString Shown() const { return device.isEmpty() || device == port ? port : QStringLiteral("%1 (%2)").arg(port, device); }
    void StopClock()
    {
        if (recordsClock.isValid() && recordsMs < 0)
            recordsMs = recordsClock.elapsed();
    }
    double Rate() const
    {
        const qint64 ms = recordsMs >= 0 ? recordsMs : recordsClock.isValid() ? recordsClock.elapsed() : 0;
        return ms > 0 ? double(done) * 1000.0 / double(ms) : 0.0;
    }
};

class Farm {
public:
    explicit Farm(const UploadOptions& o)
        : o_(o), style_(StyleForStandardError(o.quiet)), sha256_(FileSha256(o.hexFile))
    {
    }

    int Run();

private:
    QStringList ArgumentsFor(int index) const;
    void Start(int index);
    void TakeOutput(Board& b);
    void TakeErrors(Board& b);
    void Take(Board& b, QJsonObject o);
    void Ended(Board& b, int exitCode, QProcess::ExitStatus how);
    void Tick();
    void Log(const Board& b, const QJsonObject& outcome);
    void Say(const Board* b, const QString& text);  // a line above the table
    void DrawTable();
    void EraseTable();
    QString Row(const Board& b) const;
    int Width() const;  // of the port column
    bool AllEnded() const;

    const UploadOptions& o_;
    ProgressStyle style_;
    QByteArray sha256_;
    std::vector<Board> boards_;
    QEventLoop loop_;
    bool interruptPassedOn_ = false;
    int tableLines_ = 0;  // lines of the table on screen
};

QStringList Farm::ArgumentsFor(int index) const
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

void Farm::Start(int index)
{
    Board& b = boards_[index];
    b.process = std::make_unique<QProcess>();
    QProcess* p = b.process.get();
    p->setProgram(QCoreApplication::applicationFilePath());
    p->setArguments(ArgumentsFor(index));
    p->setChildProcessModifier([] {
        // A terminal's Ctrl-C reaches this process alone, which passes it on once; if this
        // process dies, the board stops as on Ctrl-C.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    });
    QObject::connect(p, &QProcess::readyReadStandardOutput, p, [this, &b] { TakeOutput(b); });
    QObject::connect(p, &QProcess::readyReadStandardError, p, [this, &b] { TakeErrors(b); });
    QObject::connect(p, &QProcess::finished, p,
                     [this, &b](int code, QProcess::ExitStatus how) { Ended(b, code, how); });
    p->start();
}

void Farm::TakeOutput(Board& b)
{
    while (b.process->canReadLine()) {
        const QJsonDocument doc = QJsonDocument::fromJson(b.process->readLine().trimmed());
        if (doc.isObject())
            Take(b, doc.object());
    }
}

void Farm::TakeErrors(Board& b)
{
    const QString text = QString::fromLocal8Bit(b.process->readAllStandardError());
    for (const QString& line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        b.stderrTail << line.trimmed();
    while (b.stderrTail.size() > kStderrTailLines)
        b.stderrTail.removeFirst();
}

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
    if (o_.json)
        WriteOut(o);
}

void Farm::Ended(Board& b, int exitCode, QProcess::ExitStatus how)
{
    TakeOutput(b);
    TakeErrors(b);
    b.ended = true;
    if (!b.gotResult) {
        // Crashed, or killed: no result line came.
        b.exit = how == QProcess::NormalExit && exitCode != 0 ? exitCode : Code(ExitStatus::NoAnswer);
        const QString why = how == QProcess::CrashExit
                                ? QStringLiteral("its process crashed")
                                : QStringLiteral("its process ended (%1) without a result").arg(exitCode);
        QJsonObject o{{QStringLiteral("kind"), QStringLiteral("result")},
                      {QStringLiteral("status"), (StatusName(ExitStatus(b.exit)))},
                      {QStringLiteral("exit"), b.exit},
                      {QStringLiteral("port"), b.device.isEmpty() ? b.port : b.device},
                      {QStringLiteral("step"), b.step},
                      {QStringLiteral("message"),
                       b.stderrTail.isEmpty() ? why : QStringLiteral("%1: %2").arg(why, b.stderrTail.join(QStringLiteral(" | ")))}};
        // A process that ended without its result wrote no line for the board it had: this one
        // does.
        Log(b, o);
        Take(b, o);
    }
    if (AllEnded())
        loop_.quit();
}

bool Farm::AllEnded() const
{
    return std::all_of(boards_.begin(), boards_.end(), [](const Board& b) { return b.ended; });
}

void Farm::Tick()
{
    if (InterruptRequested() && !interruptPassedOn_) {
        interruptPassedOn_ = true;
        for (const Board& b : boards_) {
            if (!b.ended && b.process->processId() > 0)
                ::kill(static_cast<pid_t>(b.process->processId()), SIGINT);
        }
    }
    if (style_ == ProgressStyle::Bar)
        DrawTable();
}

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

void Farm::Say(const Board* b, const QString& text)
{
    EraseTable();
    WriteErr(QStringLiteral("%1: %2%3\n")
                 .arg(QString::fromLatin1(kProgramName), b ? b->Shown() + QStringLiteral(": ") : QString(), text));
    if (style_ == ProgressStyle::Bar)
        DrawTable();
}

QString Farm::Row(const Board& b) const
{
    QString percent, rate, left;
    if (b.step == QLatin1String("records") && b.percent >= 0) {
        percent = QStringLiteral("%1%").arg(b.percent);
        const double r = b.Rate();
        if (r > 0) {
            rate = QStringLiteral("%1 kB/s").arg(r / 1000.0, 0, 'f', 1);
            left = MinutesSeconds(qint64(double(b.total - b.done) / r + 0.5));
        }
    }
    QString result = b.result;
    if (o_.repeat && b.boards > 0)
        result += QStringLiteral(" [%1 done, %2 failed]").arg(b.boardsDone).arg(b.boardsFailed);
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
    int width = 4;
    for (const Board& b : boards_)
        width = std::max(width, int(b.Shown().size()));
    return width;
}

void Farm::EraseTable()
{
    if (tableLines_ == 0)
        return;
    WriteErr(QStringLiteral("\x1b[%1A\r\x1b[J").arg(tableLines_));
    tableLines_ = 0;
}

void Farm::DrawTable()
{
    QString text;
    if (tableLines_ > 0)
        text = QStringLiteral("\x1b[%1A").arg(tableLines_);
    QStringList lines{QStringLiteral("%1  %2 %3 %4 %5  %6")
                          .arg(QStringLiteral("PORT"), -Width())
                          .arg(QStringLiteral("STEP"), -kStepWidth)
                          .arg(QStringLiteral("%"), 4)
                          .arg(QStringLiteral("RATE"), 10)
                          .arg(QStringLiteral("LEFT"), 6)
                          .arg(QStringLiteral("RESULT"))};
    for (const Board& b : boards_)
        lines << Row(b);
    for (const QString& line : lines)
        text += QStringLiteral("\r%1\x1b[K\n").arg(line);
    WriteErr(text);
    tableLines_ = int(lines.size());
}

int Farm::Run()
{
    for (const QString& port : o_.ports) {
        boards_.emplace_back();
        boards_.back().port = port;
    }
    for (int i = 0; i < int(boards_.size()); ++i)
        Start(i);
    QTimer tick;
    tick.setInterval(kTickMs);
    QObject::connect(&tick, &QTimer::timeout, &tick, [this] { Tick(); });
    tick.start();
    if (style_ == ProgressStyle::Bar)
        DrawTable();
    if (!AllEnded())
        loop_.exec();
    tick.stop();
    if (style_ == ProgressStyle::Bar)
        DrawTable();
    tableLines_ = 0;  // the last table stays

    // One line per board (per port with --repeat), then the tally.
    int exit = 0, done = 0, failed = 0;
    QJsonArray ports;
    for (const Board& b : boards_) {
        exit = std::max(exit, b.exit);
        const QString message = b.outcome.value(QStringLiteral("message")).toString();
        if (o_.repeat) {
            done += b.boardsDone;
            failed += b.boardsFailed;
        } else if (b.exit == 0) {
            ++done;
        } else {
            ++failed;
        }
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
    if (status == ExitStatus::Done ? style_ != ProgressStyle::Quiet : true)
        WriteErr(QStringLiteral("%1: %2\n").arg(QString::fromLatin1(kProgramName), tally));
    if (o_.json) {
        WriteOut(QJsonObject{{QStringLiteral("kind"), QStringLiteral("result")},
                             {QStringLiteral("status"), (StatusName(status))},
                             {QStringLiteral("exit"), exit},
                             {QStringLiteral("message"), tally},
                             {QStringLiteral("boards"), done + failed},
                             {QStringLiteral("done"), done},
                             {QStringLiteral("failed"), failed},
                             {QStringLiteral("ports"), ports}});
    }
    return exit;
}

}  // namespace

FarmVerdict RunBoardFarm(const UploadOptions& options)
{
    if (!options.base.isEmpty() && !QFileInfo(options.base).isDir())
        return {-1, QStringLiteral("--base: no folder %1").arg(options.base)};
    Farm farm(options);
    return {farm.Run(), QString()};
}
