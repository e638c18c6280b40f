/*
 * Writes the run's progress to standard error and, with --json, one JSON object a line to standard
 * output. Each step resets the counters and timers that Waiting and FileProgress use to limit
 * their output. Waiting writes once per second, and FileProgress redraws the bar at most every 100
 * ms but emits lines and objects only when the whole percentage changes. The bar is redrawn in
 * place with a carriage return, and a newline is owed before Say's next text. A step's reads
 * beyond its first 256 are counted and told as one "noise" object when the next step, board or
 * result comes.
 */
#include "progress_report.h"

#include "input_file.h"

#include "wire_bytes.h"


#include <cstdio>
#include <unistd.h>

namespace {

// Characters between the bar's brackets: a step 40% through fills 12 with '#' and 18 with '.'.
constexpr int kBarWidth = 30;
constexpr qint64 kRedrawMs = 100;   // the bar is drawn at most this often
const char kProgramName[] = "quorra-upload";

// Flushes after every write so that the bar, which ends without a newline, shows at once.
void WriteErr(const QString& text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stderr);
    std::fflush(stderr);
}

// Decimal kilobytes with one place: 12345 bytes gives "12.3".
QString Kilobytes(qint64 bytes)
{
    return QString::number(double(bytes) / 1000.0, 'f', 1);
}

}  // namespace

// A value outside the enumeration gives an empty name.
const char* StepName(UploadStep step)
{
    switch (step) {
    case UploadStep::Prepare: return "prepare";
    case UploadStep::Identify: return "identify";
    case UploadStep::Level1: return "level1";
    case UploadStep::Level2: return "level2";
    case UploadStep::Erase: return "erase";
    case UploadStep::Records: return "records";
    }
    return "";
}

// Both timers run from construction, so their elapsed times mean something before the first step.
ProgressReport::ProgressReport(ProgressStyle style, bool json) : style_(style), json_(json)
{
    sinceDraw_.start();
    sinceStep_.start();
}

ProgressReport::~ProgressReport()
{
    EndBar();
}

void ProgressReport::SetPort(const QString& device)
{
    port_ = device;
}

void ProgressReport::SetBoard(int number)
{
    board_ = number;
}

// The board number goes in only when withBoard is set and a board has been set (board_ > 0); the
// global JsonLine gets the object together with the port.
QByteArray ProgressReport::JsonLine(QJsonObject object, bool withBoard) const
{
    if (withBoard && board_ > 0)
        object.insert(QStringLiteral("board"), board_);
    return ::JsonLine(std::move(object), port_);
}

// Nothing is written without --json; each line is flushed so that a reader sees it as it happens.
void ProgressReport::Json(QJsonObject object)
{
    if (!json_)
        return;
    const QByteArray line = JsonLine(std::move(object), true);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fflush(stdout);
}

// The carriage return goes back to the line's start and ESC [K clears whatever a longer earlier
// line left to the right; barDrawn_ then tells EndBar that a newline is owed.
void ProgressReport::Draw(const QString& line)
{
    WriteErr(QStringLiteral("\r%1\x1b[K").arg(line));
    barDrawn_ = true;
    sinceDraw_.restart();
}

// Only a drawn bar owes its newline, so calling this twice writes only one.
void ProgressReport::EndBar()
{
    if (!barDrawn_)
        return;
    WriteErr(QStringLiteral("\n"));
    barDrawn_ = false;
}

void ProgressReport::Say(const QString& text)
{
    EndBar();
    // A file or a port name may hold any character: none that is not printable reaches the terminal.
    WriteErr(QStringLiteral("%1: %2\n").arg(QString::fromLatin1(kProgramName), PrintableLines(text)));
}

// A count of 1000000 bytes or more is given in millions with one place: 2500000 gives "2.5 million
// bytes". The counters reset even when nothing was counted, so each step shows its own first reads
// one by one.
void ProgressReport::TellNoise()
{
    if (noiseReads_ > 0) {
        const QString amount = noiseBytes_ >= 1000000
                                   ? QStringLiteral("%1 million bytes").arg(noiseBytes_ / 1e6, 0, 'f', 1)
                                   : QStringLiteral("%1 bytes").arg(noiseBytes_);
        Json({{QStringLiteral("kind"), QStringLiteral("noise")},
              {QStringLiteral("step"), QString::fromLatin1(StepName(step_))},
              {QStringLiteral("reads"), noiseReads_},
              {QStringLiteral("bytes"), noiseBytes_},
              {QStringLiteral("text"), QStringLiteral("%1 of noise in %2 more reads, not shown one by one")
                                           .arg(amount)
                                           .arg(noiseReads_)}});
    }
    repliesShown_ = 0;
    noiseReads_ = 0;
    noiseBytes_ = 0;
}

// The previous step's noise is told under that step's name before step_ changes.
void ProgressReport::Step(UploadStep step, const QString& text)
{
    TellNoise();
    step_ = step;
    StartStep(QString::fromLatin1(StepName(step)), text);
}

// The switch text serves as the "step" object's name too; step_ is left unchanged, so later
// objects keep the previous step's name.
void ProgressReport::SwitchWait(bool seated)
{
    const QString text = seated ? QStringLiteral("insert board") : QStringLiteral("remove board");
    StartStep(text, text);
}

// Setting lastSecond_ and lastPercent_ to -1 makes the new step's first Waiting or FileProgress
// call write, even at second 0 or 0%.
void ProgressReport::StartStep(const QString& name, const QString& text)
{
    stepText_ = text;
    sinceStep_.restart();
    lastSecond_ = -1;
    lastPercent_ = -1;
    tenthsTold_ = 0;
    if (style_ == ProgressStyle::Bar) {
        EndBar();
        Draw(text);
    } else if (style_ == ProgressStyle::Lines) {
        WriteErr(text + QLatin1Char('\n'));
    }
    Json({{QStringLiteral("kind"), QStringLiteral("step")}, {QStringLiteral("step"), name}, {QStringLiteral("text"), text}});
}

// Only the first call in each whole second of elapsedMs writes; the others return at once.
void ProgressReport::Waiting(qint64 elapsedMs, qint64 limitMs)
{
    const qint64 second = elapsedMs / 1000;
    if (second == lastSecond_)
        return;
    lastSecond_ = second;
    if (style_ == ProgressStyle::Bar) {
        QString line = QStringLiteral("%1  %2 s").arg(stepText_).arg(second);
        // The limit is shown truncated: 2500 ms shows as "of 2". For the identification, the
        // countdown rounds up instead: with a 60000 ms limit and 58200 ms elapsed, (1800 + 999) /
        // 1000 gives 2 s left.
        if (limitMs > 0)
            line += QStringLiteral(" of %1").arg(limitMs / 1000);
        // The long wait for the board counts down, so that the operator knows how long is left.
        if (step_ == UploadStep::Identify && limitMs > 0)
            line = QStringLiteral("%1  waiting for the device to answer: %2 s left, Ctrl-C ends")
                       .arg(stepText_)
                       .arg((limitMs - elapsedMs + 999) / 1000);
        Draw(line);
    }
    // The JSON object goes out every new second in any style, with the times given in seconds as
    // fractions.
    QJsonObject object{{QStringLiteral("kind"), QStringLiteral("progress")},
                       {QStringLiteral("step"), QString::fromLatin1(StepName(step_))},
                       {QStringLiteral("elapsed"), double(elapsedMs) / 1000.0}};
    if (limitMs > 0)
        object.insert(QStringLiteral("limit"), double(limitMs) / 1000.0);
    Json(object);
}

// A total of 0 or less writes nothing, which also keeps the divisions below from dividing by zero.
void ProgressReport::FileProgress(qint64 done, qint64 total)
{
    if (total <= 0)
        return;
    const int percent = static_cast<int>(done * 100 / total);
    // The bar redraws at most every kRedrawMs, but a call with done == total is drawn regardless,
    // so the bar ends full.
    if (style_ == ProgressStyle::Bar && (done == total || sinceDraw_.elapsed() >= kRedrawMs)) {
        // With 500 of 2000 bytes done, filled is 500 * 30 / 2000 = 7 (7.5 truncated) and percent
        // is 25.
        const int filled = static_cast<int>(done * kBarWidth / total);
        const double seconds = double(sinceStep_.elapsed()) / 1000.0;
        // The rate is bytes per second since the step began. The time left is rounded to whole
        // seconds: 1500 bytes left at 1000 bytes/s gives 2 s.
        const double rate = seconds > 0 ? double(done) / seconds : 0;
        QString line = QStringLiteral("%1 [%2%3] %4%  %5/%6 kB")
                           .arg(stepText_, QString(filled, QLatin1Char('#')),
                                QString(kBarWidth - filled, QLatin1Char('.')))
                           .arg(percent, 3)
                           .arg(Kilobytes(done), Kilobytes(total));
        if (rate > 0) {
            line += QStringLiteral("  %1 kB/s  %2 left")
                        .arg(Kilobytes(qint64(rate)),
                             MinutesSeconds(qint64(double(total - done) / rate + 0.5)));
        }
        Draw(line);
    }
    // Plain lines and JSON objects are written only when the whole percentage changes, so a step
    // writes at most 101 "progress" objects (0 through 100).
    if (percent == lastPercent_)
        return;
    // tenthsTold_ goes in by pointer so that ProgressTenthReached can keep the step's count of
    // tenths already told.
    if (style_ == ProgressStyle::Lines && ProgressTenthReached(percent, &tenthsTold_))
        WriteErr(ProgressLineText(stepText_, percent, done, total) + QLatin1Char('\n'));
    lastPercent_ = percent;
    Json({{QStringLiteral("kind"), QStringLiteral("progress")},
          {QStringLiteral("step"), QString::fromLatin1(StepName(step_))},
          {QStringLiteral("done"), done},
          {QStringLiteral("total"), total},
          {QStringLiteral("percent"), percent}});
}

// Without --json, replies are neither shown nor counted, so no noise is told either.
void ProgressReport::Reply(const unsigned char* bytes, qint64 count)
{
    if (!json_)
        return;
    // A device that floods the line would fill the output without end: a step shows this many
    // reads one by one, and counts the rest for one line at its end.
    if (repliesShown_ >= kRepliesShownPerStep) {
        ++noiseReads_;
        noiseBytes_ += count;
        return;
    }
    ++repliesShown_;
    QJsonObject object{{QStringLiteral("kind"), QStringLiteral("reply")},
                       {QStringLiteral("step"), QString::fromLatin1(StepName(step_))},
                       {QStringLiteral("bytes"), WireBytesText(bytes, count)}};
    // A read of at most kWireBytesShown bytes, all printable ASCII, also goes in as text.
    if (count <= kWireBytesShown && IsPrintableAscii(bytes, count))
        object.insert(QStringLiteral("text"),
                      QString::fromLatin1(reinterpret_cast<const char*>(bytes), count));
    Json(object);
}

// The line on standard error is left out with --quiet, while the "retry" object is written with
// --json in any style.
void ProgressReport::RecordSentAgain(int line, int attempt, int retries)
{
    if (style_ != ProgressStyle::Quiet)
        Say(QStringLiteral("the record at line %1 was answered \"C\" (garbled on the line, "
                           "nothing programmed): sending it again (%2 of %3)")
                .arg(line)
                .arg(attempt)
                .arg(retries));
    Json({{QStringLiteral("kind"), QStringLiteral("retry")},
          {QStringLiteral("line"), line},
          {QStringLiteral("attempt"), attempt},
          {QStringLiteral("retries"), retries}});
}

void ProgressReport::Note(const QString& text)
{
    if (style_ != ProgressStyle::Quiet)
        Say(text);
    Json({{QStringLiteral("kind"), QStringLiteral("note")}, {QStringLiteral("text"), text}});
}

// Said in every style, --quiet included, and never written as JSON.
void ProgressReport::Problem(const QString& text)
{
    Say(text);
}

// The board's last step has its noise told first. A failed board is said even with --quiet. The
// given details get kind, status, exit, message and the tally inserted, which replace any keys of
// those names.
void ProgressReport::Board(int number, ExitStatus status, const QString& message, int done,
                           int failed, QJsonObject details)
{
    TellNoise();
    const QString line = QStringLiteral("board %1: %2 [%3 done, %4 failed]")
                             .arg(number).arg(message).arg(done).arg(failed);
    // Said on standard error only: the "board" object itself carries the message.
    if (status != ExitStatus::Done || style_ != ProgressStyle::Quiet)
        Say(line);
    details.insert(QStringLiteral("kind"), QStringLiteral("board"));
    details.insert(QStringLiteral("status"), (StatusName(status)));
    details.insert(QStringLiteral("exit"), Code(status));
    details.insert(QStringLiteral("message"), message);
    details.insert(QStringLiteral("done"), done);
    details.insert(QStringLiteral("failed"), failed);
    Json(details);
}

// board_ is cleared before Json adds it, so the result carries no board number even after --repeat
// set one.
void ProgressReport::Result(ExitStatus status, const QString& message, QJsonObject details)
{
    TellNoise();
    if (status != ExitStatus::Done || style_ != ProgressStyle::Quiet)
        Say(message);
    board_ = 0;
    Json(ResultObject(status, message, std::move(details)));
}

// Builds the same words Result would say, for a caller that writes them itself. Because nothing
// here clears barDrawn_, a bar still drawn gets the leading newline that EndBar would have
// written.
QByteArray ProgressReport::ResultErrorText(ExitStatus status, const QString& message) const
{
    if (status == ExitStatus::Done && style_ == ProgressStyle::Quiet)
        return QByteArray();
    return QStringLiteral("%1%2: %3\n")
        .arg(barDrawn_ ? QStringLiteral("\n") : QString(), QString::fromLatin1(kProgramName), PrintableLines(message))
        .toLocal8Bit();
}

// Empty without --json.
QByteArray ProgressReport::ResultJsonLine(ExitStatus status, const QString& message,
                                          QJsonObject details) const
{
    if (!json_)
        return QByteArray();
    return JsonLine(ResultObject(status, message, std::move(details)), false);  // the result carries no board, as Result writes it
}
