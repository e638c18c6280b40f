// Several boards at once: one process per port, followed through its JSON lines.

#include "board_farm.h"

#include "farm_runner.h"
#include "station_log.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>
#include <chrono>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;

// The port column is as wide as the longest port name, but never wider than this; longer names are
// cut by Fitted.
constexpr int kPortColumnMax = 32;
// The step column's fixed width; longer step texts end in "..." so that the columns after them
// stay in line.
constexpr int kStepColumn = 34;

const QString kDoneEnding = QStringLiteral(", Done");

// One port's board (or boards, with --repeat), as its process tells it.
struct Board {
    QString port;
    QString step;
    // Take sets -1 when a new step begins, so Row leaves the %, RATE and LEFT columns empty until
    // the step's first progress line.
    int percent = -1;               // -1: no progress in this step
    qint64 bytes = 0;
    qint64 total = 0;
    // Reset at each step's start; Row measures the rate from here, so it is the rate of the step
    // under way, not of the whole run.
    Clock::time_point stepStart = Clock::now();
    // Set once when the Board is made; Finished and LogCrash measure the board's seconds from here
    // when its process gave none.
    Clock::time_point start = Clock::now();
    // With --repeat: the boards of this port so far.
    int done = 0;
    int failed = 0;
    bool ended = false;
    // True once the process sent its "result" line; Finished then trusts that line's status and
    // message instead of building them from the exit code.
    bool resultSeen = false;
    ExitStatus status = ExitStatus::Done;
    QString message;
    double seconds = 0;
};

// Kibibytes with one decimal: 1536 bytes gives "1.5".
QString KiB(qint64 bytes)
{
    return QString::number(bytes / 1024.0, 'f', 1);
}

// Maps a child process's exit code back to ExitStatus, with the same numbers as the enum; any
// other code, such as a crash's, counts as a serial-port failure.
ExitStatus StatusOf(int code)
{
    switch (code) {
    case 0: return ExitStatus::Done;
    case 1: return ExitStatus::Usage;
    case 2: return ExitStatus::InputFile;
    case 3: return ExitStatus::SerialPort;
    case 4: return ExitStatus::NoAnswer;
    case 5: return ExitStatus::TargetError;
    case 130: return ExitStatus::Interrupted;
    default: return ExitStatus::SerialPort;
    }
}

// Pads short text to exactly `width`, or cuts long text to `width` characters with "..." at the
// end: "/dev/ttyUSB0123" at width 10 gives "/dev/tt...".
QString Fitted(const QString& text, int width)
{
    if (text.size() <= width)
        return text.leftJustified(width);
    return text.left(width - 3) + QStringLiteral("...");
}

class Farm final : public FarmJob {
public:
    Farm(const FlashOptions& options, FlashReport& report, std::FILE* err)
        : options_(options), report_(report), err_(err)
    {
        const ProgressStyle style = ProgressStyleFor(options.quiet);
        // With Bar the runner redraws the table; with Lines each step and result is said as a line
        // of its own; with neither, only the summary is shown.
        table_ = style == ProgressStyle::Bar;
        lines_ = style == ProgressStyle::Lines;
        for (const QString& port : options.ports) {
            // portWidth_ starts at 4, the width of the "PORT" header, so short names still leave
            // room for it.
            portWidth_ = std::max(portWidth_, static_cast<int>(std::min<qsizetype>(port.size(), kPortColumnMax)));
            // Boards are held by pointer and added in the order of options.ports; the runner's
            // index names the same port in Arguments, Line and Ended.
            boards_.push_back(std::make_unique<Board>());
            boards_.back()->port = port;
        }
    }

    ExitStatus Run()
    {
        // The runner starts one process per port and calls back into Arguments, Line, Ended and
        // Table until every process has ended.
        FarmRunner runner(options_.ports, *this, table_, err_);
        runner_ = &runner;
        runner.Run();
        // Summary still says its lines through runner_, so the pointer is cleared only after it,
        // before the local runner goes out of scope.
        const ExitStatus status = Summary();
        runner_ = nullptr;
        return status;
    }

    QStringList Arguments(int index) const override
    {
        // Each process gets the run's own arguments plus its one port, --json so that its lines
        // can be read here, and --quiet.
        QStringList arguments = options_.boardArguments;
        arguments << QStringLiteral("--port") << boards_[index]->port << QStringLiteral("--json")
                  << QStringLiteral("--quiet");
        if (!options_.trace.isEmpty())
            arguments << QStringLiteral("--trace") << BoardTraceFile(options_.trace, index);
        return arguments;
    }

    void Line(int index, const QJsonObject& object) override
    {
        // Every line of every board is passed on to this process's report before it is read for
        // the table.
        report_.Json(object);
        Take(*boards_[index], object);
    }

    void Ended(int index, const FarmEnd& end) override { Finished(*boards_[index], end); }

    QStringList Table() const override
    {
        QStringList rows;
        rows << Columns(QStringLiteral("PORT"), QStringLiteral("STEP"), QStringLiteral("%"), QStringLiteral("RATE"),
                        QStringLiteral("LEFT"), QStringLiteral("RESULT"));
        for (const auto& b : boards_)
            rows << Row(*b);
        return rows;
    }

private:
    void Take(Board& b, const QJsonObject& o)
    {
        const QString kind = o.value(QStringLiteral("kind")).toString();
        if (kind == QLatin1String("step")) {
            const QString text = o.value(QStringLiteral("text")).toString();
            // A step line with "end" only ends the step under way (its text gains the ending), so
            // the percentage and the step's start time are kept.
            const bool ending = o.contains(QStringLiteral("end"));
            if (!ending) {
                b.percent = -1;
                b.stepStart = Clock::now();
            }
            b.step = text;
            if (lines_)
                Say(b.port + QStringLiteral(": ") + text);
        } else if (kind == QLatin1String("progress")) {
            b.percent = o.value(QStringLiteral("percent")).toInt();
            // bytes and total feed the RATE and LEFT columns in Row.
            b.bytes = o.value(QStringLiteral("bytes")).toInteger();
            b.total = o.value(QStringLiteral("total")).toInteger();
        } else if (kind == QLatin1String("retry")) {
            if (lines_)
                Say(b.port + QStringLiteral(": ") + o.value(QStringLiteral("text")).toString());
        } else if (kind == QLatin1String("board")) {
            // With --repeat the process sends its running counts, so they replace the earlier ones
            // instead of adding to them.
            b.done = o.value(QStringLiteral("done")).toInt();
            b.failed = o.value(QStringLiteral("failed")).toInt();
            if (lines_)
                Say(b.port + QStringLiteral(": board ") + QString::number(o.value(QStringLiteral("board")).toInt())
                    + QStringLiteral(" ") + o.value(QStringLiteral("status")).toString());
        } else if (kind == QLatin1String("result")) {
            b.resultSeen = true;
            // The exit status the process reports for itself; Finished may still replace it with
            // its real exit code.
            b.status = StatusOf(o.value(QStringLiteral("exit")).toInt());
            b.message = o.value(QStringLiteral("message")).toString();
            b.seconds = o.value(QStringLiteral("seconds")).toDouble();
        }
    }

    void Finished(Board& b, const FarmEnd& end)
    {
        // A process that crashed or did not start has no exit code; -1 stands for that below.
        const int code = end.normal ? end.exitCode : -1;
        b.ended = true;
        if (!b.resultSeen) {
            // Ended without saying how: a crash, or a process that did not start.
            b.status = code >= 0                 ? StatusOf(code)
                       : runner_->StopPassedOn() ? ExitStatus::Interrupted
                                                 : ExitStatus::SerialPort;
            b.message = (code >= 0 ? QStringLiteral("its process ended (status %1) without a result").arg(code)
                                   : QStringLiteral("its process ended abnormally: ") + end.error)
                        + QLatin1Char('\n') + end.errorTail.join(QLatin1Char('\n'));
            LogCrash(b);
        } else if (code >= 0 && StatusOf(code) != b.status) {
            b.status = StatusOf(code);
        }
        if (b.seconds == 0)
            b.seconds = std::chrono::duration<double>(Clock::now() - b.start).count();
        if (lines_)
            Say(b.port + QStringLiteral(": ") + StatusName(b.status));
    }

    // A board whose process could not write its own line in the station log gets one from here.
    void LogCrash(const Board& b)
    {
        // Only with --log; without a file no checksum is taken. The failure text is the step under
        // way and the first line of the message.
        if (options_.log.isEmpty())
            return;
        StationLog log;
        StationLogLine line;
        line.time = QDateTime::currentDateTimeUtc();
        line.port = b.port;
        line.file = options_.file;
        line.sha256 = options_.file.isEmpty() ? QByteArray() : FileSha256(options_.file);
        line.target = MemoryOption(options_.memory);
        line.result = StatusName(b.status);
        line.seconds = std::chrono::duration<double>(Clock::now() - b.start).count();
        line.failure = b.step + QStringLiteral("; ") + b.message.section(QLatin1Char('\n'), 0, 0);
        QString why;
        // A log that cannot be written is reported as a failure, but the board's status stays as
        // it was.
        if (!log.Open(options_.log, &why) || !log.Append(line, &why))
            report_.Failure(QStringLiteral("The station log '") + options_.log
                            + QStringLiteral("' cannot be written: ") + why);
    }

    void Say(const QString& text) { runner_->Say(text); }

    // One row of the table.
    QString Row(const Board& b) const
    {
        QString percent;
        QString rate;
        QString left;
        if (b.percent >= 0) {
            percent = QString::number(b.percent) + QLatin1Char('%');
            const double seconds = std::chrono::duration<double>(Clock::now() - b.stepStart).count();
            // The rate needs more than 0.2 s of the step, some bytes, and a board still running.
            // At 65536 bytes after 4 s it is 16384 bytes per second, "16.0 KiB/s"; with 131072 in
            // total, LEFT is (131072 - 65536) / 16384 + 0.5, rounded down to 4 s.
            if (seconds > 0.2 && b.bytes > 0 && !b.ended) {
                const double perSecond = b.bytes / seconds;
                rate = KiB(static_cast<qint64>(perSecond)) + QStringLiteral(" KiB/s");
                left = MinutesSeconds(static_cast<qint64>((b.total - b.bytes) / perSecond + 0.5));
            }
        }
        QString result = b.ended ? StatusName(b.status) : QStringLiteral("...");
        // With --repeat the result column holds the counts so far, and the final status once the
        // process has ended.
        if (options_.repeat) {
            result = QStringLiteral("%1 ok %2 failed").arg(b.done).arg(b.failed)
                     + (b.ended ? QStringLiteral(", ") + StatusName(b.status) : QString());
        }
        return Columns(b.port, b.step, percent, rate, left, result);
    }

    QString Columns(const QString& port, const QString& step, const QString& percent, const QString& rate,
                    const QString& left, const QString& result) const
    {
        const QString gap = QStringLiteral("  ");
        // Fixed widths keep rows under the header: % is 4 wide, RATE 12, LEFT 5; RESULT is last
        // and left open.
        return Fitted(port, portWidth_) + gap + Fitted(step, kStepColumn) + gap + percent.rightJustified(4) + gap
               + rate.rightJustified(12) + gap + left.rightJustified(5) + gap + result;
    }

    ExitStatus Summary()
    {
        ExitStatus worst = ExitStatus::Done;
        int done = 0;
        int failed = 0;
        QJsonArray boards;
        for (const auto& b : boards_) {
            // The statuses are compared as numbers, so the exit status is the highest: with Done
            // (0), NoAnswer (4) and Interrupted (130) it is 130.
            worst = static_cast<ExitStatus>(std::max(static_cast<int>(worst), static_cast<int>(b->status)));
            if (options_.repeat) {
                done += b->done;
                failed += b->failed;
            } else if (b->status == ExitStatus::Done) {
                ++done;
            } else {
                ++failed;
            }
            const bool succeeded = b->status == ExitStatus::Done;
            boards.append(QJsonObject{{QStringLiteral("port"), b->port},
                                      {QStringLiteral("status"), StatusName(b->status)},
                                      {QStringLiteral("exit"), static_cast<int>(b->status)},
                                      {QStringLiteral("done"), options_.repeat ? b->done : succeeded ? 1 : 0},
                                      {QStringLiteral("failed"), options_.repeat ? b->failed : succeeded ? 0 : 1},
                                      {QStringLiteral("seconds"), b->seconds},
                                      {QStringLiteral("message"), b->message}});
            QString line = b->port.leftJustified(portWidth_) + QStringLiteral("  ");
            if (options_.repeat)
                line += QStringLiteral("%1 programmed, %2 failed").arg(b->done).arg(b->failed)
                        + (succeeded ? QString() : QStringLiteral("; ended: ") + StatusName(b->status));
            else if (succeeded)
                line += QStringLiteral("done (%1 s)").arg(b->seconds, 0, 'f', 1);
            else
                line += QStringLiteral("FAILED: %1 (exit %2)")
                            .arg(StatusName(b->status))
                            .arg(static_cast<int>(b->status));
            // Failed boards go to the report as failures, with their message; boards that are done
            // are only said, and not with --quiet.
            if (!succeeded) {
                QString text = line;
                if (!b->message.isEmpty())
                    text += QLatin1Char('\n') + b->message;
                report_.Failure(text);
            } else if (!options_.quiet) {
                Say(line);
            }
        }
        // The numbers fill the lowest placeholder first: 3 ports with 5 boards programmed and 1
        // failed give "Tally: 5 programmed, 1 failed on 3 ports."
        const QString tally =
            (options_.repeat ? QStringLiteral("Tally: %2 programmed, %3 failed on %1 ports.")
                             : QStringLiteral("%1 boards: %2 done, %3 failed."))
                .arg(boards_.size())
                .arg(done)
                .arg(failed);
        // With --quiet the tally is still said when any board failed.
        if (!options_.quiet || worst != ExitStatus::Done)
            Say(tally);
        report_.Result(worst, tally,
                       {{QStringLiteral("boards"), boards},
                        {QStringLiteral("done"), done},
                        {QStringLiteral("failed"), failed}});
        return worst;
    }

    const FlashOptions& options_;
    FlashReport& report_;
    std::FILE* err_;
    bool table_ = false;
    bool lines_ = false;
    // The width of the "PORT" header; the constructor widens it to the longest port name.
    int portWidth_ = 4;
    FarmRunner* runner_ = nullptr;
    std::vector<std::unique_ptr<Board>> boards_;
};

}  // namespace

QString BoardTraceFile(const QString& trace, int index)
{
    // The suffix is 1-based: index 0 gives "FILE.1".
    return trace + QLatin1Char('.') + QString::number(index + 1);
}

ExitStatus RunBoardFarm(const FlashOptions& options, FlashReport& report, std::FILE* err)
{
    Farm farm(options, report, err);
    return farm.Run();
}
