// Progress on standard error and JSON lines on standard output.

#include "flash_report.h"

#include "input_file.h"

#include "check_report.h"

#include <QCoreApplication>
#include <algorithm>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// The bar has this many characters, each worth ten percent: 57 percent fills 57 * 10 / 100 = 5 of
// them with '#' and leaves 5 as '.'.
constexpr int kBarWidth = 10;
// This width is used when standard error is not a terminal, for example a file or a pipe, or when
// the terminal reports zero columns.
constexpr int kDefaultColumns = 80;

// Bytes are shown as KiB with one decimal: 150016 bytes gives "146.5".
QString KiB(qint64 bytes)
{
    return QString::number(bytes / 1024.0, 'f', 1);
}

int Columns(std::FILE* file)
{
    winsize size{};
    if (::ioctl(::fileno(file), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return kDefaultColumns;
}

}  // namespace

FlashReport::FlashReport(ProgressStyle style, bool json, std::FILE* err, std::FILE* out)
    : style_(style), json_(json), err_(err), out_(out)
{
}

// With --json off, every JSON record is dropped here, so callers never check json_. Each line is
// flushed at once so a reading program sees it as it happens, and JsonLine is handed port_ as set
// by SetPort.
void FlashReport::Json(const QJsonObject& object)
{
    if (!json_)
        return;
    const QByteArray line = JsonLine(object, port_);
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), out_);
    std::fflush(out_);
}

// The JSON line goes out first, whatever the style. The elapsed time is taken before a new step
// resets stepStart_, so an ending step measures from its own beginning.
void FlashReport::Step(const QString& text, StepText kind)
{
    const bool ending = kind != StepText::Begins;
    QJsonObject line{{QStringLiteral("kind"), QStringLiteral("step")}, {QStringLiteral("text"), text}};
    if (ending)
        line.insert(QStringLiteral("end"), kind == StepText::Done ? QStringLiteral("done") : QStringLiteral("error"));
    Json(line);
    // A summary is added only to a Done that follows at least one Progress since the step began;
    // it uses bytes_ from the last Progress.
    const bool summed = kind == StepText::Done && progressing_;
    const qint64 elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - stepStart_).count();
    if (!ending) {
        progressing_ = false;
        lastTenth_ = 0;
        stepStart_ = Clock::now();
    }
    step_ = text;
    QString shown = PrintableName(text);
    // For example, 262144 bytes in 2000 ms gives "256.0 KiB in 2.0 s, 128.0 KiB/s". The elapsedMs
    // > 0 test keeps the rate's division away from zero.
    if (summed && elapsedMs > 0) {
        shown += QStringLiteral("  ") + KiB(bytes_) + QStringLiteral(" KiB in ")
                 + QString::number(elapsedMs / 1000.0, 'f', 1) + QStringLiteral(" s, ")
                 + KiB(bytes_ * 1000 / elapsedMs) + QStringLiteral(" KiB/s");
    }
    switch (style_) {
    case ProgressStyle::Quiet:
        return;
    case ProgressStyle::Lines:
        std::fprintf(err_, "%s\n", shown.toLocal8Bit().constData());
        std::fflush(err_);
        return;
    case ProgressStyle::Bar:
        Redraw(shown);
        // Only an ending step closes its line; a beginning step stays open for the bar that
        // Progress draws over it.
        if (ending)
            EndLine();
        return;
    }
}

void FlashReport::Progress(int percent, qint64 bytes, qint64 total)
{
    Json({{QStringLiteral("kind"), QStringLiteral("progress")},
          {QStringLiteral("percent"), percent},
          {QStringLiteral("bytes"), bytes},
          {QStringLiteral("total"), total}});
    progressing_ = true;
    percent_ = percent;
    bytes_ = bytes;
    total_ = total;
    switch (style_) {
    case ProgressStyle::Quiet:
        return;
    case ProgressStyle::Lines:
        // Plain lines are printed only when ProgressTenthReached, given lastTenth_ to keep track,
        // says so. A new step sets lastTenth_ back to 0.
        if (ProgressTenthReached(percent, &lastTenth_)) {
            std::fprintf(err_, "%s\n", ProgressLineText(step_, percent, bytes, total).toLocal8Bit().constData());
            std::fflush(err_);
        }
        return;
    case ProgressStyle::Bar:
        Redraw(step_, Bar(percent, bytes, total));
        return;
    }
}

QString FlashReport::Bar(int percent, qint64 bytes, qint64 total) const
{
    // The clamp keeps the fill between 0 and 10 characters, but the number shown is the raw
    // percent. For 57 percent, 150016 of 262144 bytes, this gives "[#####.....]  57% 146.5/256.0
    // KiB".
    const int filled = std::clamp(percent, 0, 100) * kBarWidth / 100;
    QString bar = QLatin1Char('[') + QString(filled, QLatin1Char('#'))
                  + QString(kBarWidth - filled, QLatin1Char('.')) + QStringLiteral("] ")
                  + QString::number(percent).rightJustified(3) + QStringLiteral("% ") + KiB(bytes)
                  + QLatin1Char('/') + KiB(total) + QStringLiteral(" KiB");
    const double seconds = std::chrono::duration<double>(Clock::now() - stepStart_).count();
    // The rate and time left appear only after 0.2 s and some bytes, so rate is never zero in the
    // division. The remaining seconds are rounded by adding 0.5.
    if (seconds > 0.2 && bytes > 0) {
        const double rate = bytes / seconds;
        bar += QLatin1Char(' ') + KiB(static_cast<qint64>(rate)) + QStringLiteral(" KiB/s ")
               + MinutesSeconds(static_cast<qint64>((total - bytes) / rate + 0.5)) + QStringLiteral(" left");
    }
    return bar;
}

void FlashReport::Redraw(const QString& text, const QString& tail)
{
    // Within the terminal's width, so that the line never wraps and the next redraw covers it:
    // the text gives way, with its middle left out, and the tail (the bar) stays whole.
    const QString gap = tail.isEmpty() ? QString() : QStringLiteral("  ");
    // Room is computed as an example: with 80 columns and a 40-character tail, room is 80 - 1 - 40
    // - 2 = 37. A 50-character text then keeps 34: its first 17, "...", and its last 17.
    const qsizetype room = std::max<qsizetype>(Columns(err_) - 1 - tail.size() - gap.size(), 0);
    const QString printable = PrintableName(text);
    QString shown = printable;
    if (shown.size() > room) {
        const QString dots = QStringLiteral("...");
        const qsizetype keep = std::max<qsizetype>(room - dots.size(), 0);
        shown = room <= dots.size() ? printable.left(room)
                                    : printable.left(keep - keep / 2) + dots + printable.right(keep / 2);
    }
    // This cut also shortens the tail itself when the terminal is narrower than the tail.
    const QString line = (shown + gap + tail).left(std::max(Columns(err_) - 1, 0));
    // "\r" returns to the first column and ESC [K erases to the line's end, so a shorter text
    // leaves nothing of the previous one.
    std::fprintf(err_, "\r\033[K%s", line.toLocal8Bit().constData());
    std::fflush(err_);
    lineOpen_ = true;
}

void FlashReport::EndLine()
{
    // When no redrawn line is open, nothing is printed, so repeated calls from Say, Failure and
    // Result add no blank lines.
    if (!lineOpen_)
        return;
    std::fputc('\n', err_);
    std::fflush(err_);
    lineOpen_ = false;
}

void FlashReport::Reply(const QByteArray& reply, const QString& text)
{
    Json({{QStringLiteral("kind"), QStringLiteral("reply")},
          {QStringLiteral("code"), QString::fromLatin1(reply.left(1).toHex().toUpper())},
          {QStringLiteral("text"), text}});
}

void FlashReport::Retry(int line, quint32 address, int attempt, int retries, const QString& text)
{
    Say(text);
    QJsonObject object{{QStringLiteral("kind"), QStringLiteral("retry")},
                       {QStringLiteral("address"),
                        QString::number(address, 16).toUpper().rightJustified(6, QLatin1Char('0'))},
                       {QStringLiteral("attempt"), attempt},
                       {QStringLiteral("retries"), retries},
                       {QStringLiteral("text"), text}};
    // A line of 0, used for a binary image, leaves "line" out of the record.
    if (line > 0)
        object.insert(QStringLiteral("line"), line);
    Json(object);
}

void FlashReport::CheckLine(const BenchItem& item)
{
    if (item.ok) {
        Say(CheckLineText(true, item.item, item.text));
    } else {
        // A problem bypasses the style check in Say, so it reaches standard error even with
        // --quiet.
        EndLine();
        std::fprintf(err_, "%s\n", PrintableLines(CheckLineText(false, item.item, item.text)).toLocal8Bit().constData());
        std::fflush(err_);
    }
    Json(BenchItemObject(item));
}

void FlashReport::Say(const QString& text)
{
    if (style_ == ProgressStyle::Quiet)
        return;
    EndLine();
    std::fprintf(err_, "%s\n", PrintableLines(text).toLocal8Bit().constData());
    std::fflush(err_);
}

void FlashReport::Failure(const QString& text)
{
    EndLine();
    QString lines = text;
    // A carriage return is turned into a line break before splitting, so such text also becomes
    // separate lines. After the first line, empty parts are skipped.
    lines.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    // A file or a port name may hold any character: none that is not printable reaches the terminal.
    lines = PrintableLines(lines);
    const QStringList parts = lines.split(QLatin1Char('\n'));
    const QByteArray program = QCoreApplication::applicationName().toLocal8Bit();
    for (qsizetype i = 0; i < parts.size(); ++i) {
        if (i == 0)
            std::fprintf(err_, "%s: %s\n", program.constData(), parts[i].toLocal8Bit().constData());
        else if (!parts[i].isEmpty())
            std::fprintf(err_, "  %s\n", parts[i].toLocal8Bit().constData());
    }
    std::fflush(err_);
}

void FlashReport::Board(int number, ExitStatus status, int done, int failed)
{
    Json({{QStringLiteral("kind"), QStringLiteral("board")},
          {QStringLiteral("board"), number},
          {QStringLiteral("status"), StatusName(status)},
          {QStringLiteral("exit"), static_cast<int>(status)},
          {QStringLiteral("done"), done},
          {QStringLiteral("failed"), failed}});
    // For example: "Board 3: programmed. Tally: 3 programmed, 0 failed.", or "FAILED (" with the
    // status name for any other status.
    Say(QStringLiteral("Board %1: %2. Tally: %3 programmed, %4 failed.")
            .arg(number)
            .arg(status == ExitStatus::Done ? QStringLiteral("programmed")
                                            : QStringLiteral("FAILED (") + StatusName(status) + QLatin1Char(')'))
            .arg(done)
            .arg(failed));
}

void FlashReport::Result(ExitStatus status, const QString& message, const QJsonObject& extra)
{
    // Nothing is printed on standard error here; only an open bar line is ended, so the shell
    // prompt starts on a fresh line.
    Json(ResultObject(status, message, extra));
    EndLine();
}
