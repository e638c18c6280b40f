#include "command_line_host.h"

#include "stop_request.h"
#include "port.h"
#include "upload_waits.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// Waits for an answer block at most this long at a time, so that Ctrl-C is seen.
constexpr qint64 kWaitSliceMs = 100;
// After Ctrl-C, the answer to what was sent last is awaited this much longer at most.
constexpr qint64 kInterruptGraceMs = 1000;

bool PortOpen()
{
    return portState.handle && portState.handle->IsOpen();
}

}  // namespace

CommandLineHost::CommandLineHost(ProgressReport& report, TraceLog* trace, qint64 shownLimitMs)
    : report_(report), trace_(trace), shownLimitMs_(shownLimitMs)
{
    sinceStart_.start();
}

void CommandLineHost::Noted(const QString& text)
{
    report_.Note(text);
    if (trace_)
        trace_->Comment(text);
}

void CommandLineHost::LineFaulted(const QString& text)
{
    if (lineFault.isEmpty())
        lineFault = text;
    if (trace_)
        trace_->Comment(QStringLiteral("line fault: %1").arg(text));
}

qint64 CommandLineHost::BoardMs() const
{
    return sinceStart_.elapsed() - std::max<qint64>(identifiedAtMs_, 0);
}

void CommandLineHost::SetStatusText(const QString& text)
{
    statusText_ = text;
}

void CommandLineHost::SetProgressRange(int, int maximum)
{
    progressMaximum_ = maximum;
}

void CommandLineHost::SetProgressPosition(int position)
{
    if (ended || position == 0)
        return;
    if (step_ == UploadStep::Identify)
        report_.Waiting(position, shownLimitMs_);
    else if (step_ == UploadStep::Erase)
        report_.Waiting(position, progressMaximum_);
}

void CommandLineHost::SetProgressStepSize(int) {}

void CommandLineHost::StepProgress()
{
    ++fileBytesRead;
    report_.FileProgress(fileBytesRead, progressMaximum_);
}

void CommandLineHost::EnableUploadButtons(bool) {}

void CommandLineHost::ShowMessage(const QString& text)
{
    // The second stage shows what the device says during the padding and goes on; every other
    // message tells how the upload ended.
    if (step_ == UploadStep::Level2 && !ended) {
        report_.Note(QStringLiteral("received while padding LEVEL2.BIN: %1").arg(text));
        return;
    }
    message = text;
}

qint64 CommandLineHost::Now()
{
    return UploadClockMs() + skippedMs_;
}

void CommandLineHost::SkipTo(qint64 deadline)
{
    skippedMs_ += std::max<qint64>(0, deadline - Now());
}

void CommandLineHost::NoticeInterrupt()
{
    if (interrupted || !::StopRequested())
        return;
    interrupted = true;
    interruptedAt_ = Now();
    upload.OnCancel();
}

void CommandLineHost::NoticeTraceFailure()
{
    if (!outputProblem.isEmpty() || !trace_ || trace_->Failure().isEmpty())
        return;
    outputProblem = QStringLiteral("--trace: cannot write %1: %2").arg(traceShown, trace_->Failure());
    upload.OnCancel();
}

void CommandLineHost::CheckingHexFile(bool checking)
{
    if (!checking) {
        endAtOnce_.reset();
        NoticeInterrupt();  // the upload stops before the port opens
        return;
    }
    // A regular file is read to its end or its limit in a moment; then the upload stops as at any
    // other interrupt. A pipe or a device may keep the read waiting for ever: nothing is open but
    // the files, so an interrupt ends the program at once, with its result.
    if (QFileInfo(upload.hexFilePath).isFile())
        return;
    const QString message =
        QStringLiteral("interrupted while reading %1; nothing was sent").arg(hexShown);
    const QJsonObject details{{QStringLiteral("step"), QString::fromLatin1(StepName(UploadStep::Prepare))}};
    endAtOnce_.emplace(report_.ResultErrorText(ExitStatus::Interrupted, message),
                       report_.ResultJsonLine(ExitStatus::Interrupted, message, details));
}

void CommandLineHost::DispatchMessages(qint64 wakeAt)
{
    NoticeTraceFailure();
    const bool quiet = lineLost || !lineFault.isEmpty() || !outputProblem.isEmpty();
    if (!quiet) {
        DispatchWindowMessages(wakeAt == kNoWait ? kNoWait
                                                 : std::max<qint64>(0, wakeAt - skippedMs_));
    }
    NoticeInterrupt();
    if (quiet)
        upload.OnCancel();  // nothing more can come
}

void CommandLineHost::WaitForData(qint64 deadline)
{
    for (;;) {
        const qint64 now = Now();
        if (now >= deadline)
            return;
        NoticeTraceFailure();
        if (!PortOpen() || !lineFault.isEmpty() || !outputProblem.isEmpty()
            || (interrupted && now - interruptedAt_ >= kInterruptGraceMs)) {
            SkipTo(deadline);  // nothing can, or need, arrive any more
            return;
        }
        if (WaitForPortData(static_cast<int>(std::min(deadline - now, kWaitSliceMs))))
            return;
        NoticeInterrupt();
    }
}

void CommandLineHost::StepStarted(UploadStep step)
{
    step_ = step;
    if (step == UploadStep::Level1)
        identifiedAtMs_ = sinceStart_.elapsed();
    report_.Step(step, statusText_);
    if (step == UploadStep::Records)
        fileSize = progressMaximum_;
}

void CommandLineHost::UploadEnded(const UploadEnding& e)
{
    ended = true;
    ending = e;
    if (afterRun && e.end == UploadEnd::Done) {
        StartApplication();
        Noted(QStringLiteral("reset with the bootstrap pin released: the board runs its application"));
    }
}

void CommandLineHost::RecordSentAgain(int line, int attempt, int retries)
{
    linesSentAgain << line;
    report_.RecordSentAgain(line, attempt, retries);
    if (trace_)
        trace_->Comment(QStringLiteral("record at line %1 answered \"C\": sent again (%2 of %3)")
                            .arg(line)
                            .arg(attempt)
                            .arg(retries));
}

void CommandLineHost::Opened(const QString& device)
{
    if (trace_)
        trace_->Opened(device);
}

void CommandLineHost::OpenFailed(const QString& device, const QString& reason)
{
    portProblem = reason.isEmpty() ? QStringLiteral("it did not open") : reason;
    if (trace_)
        trace_->OpenFailed(device, reason);
}

void CommandLineHost::Configured(const LineSettings& settings, bool applied)
{
    if (!applied)
        portProblem = QStringLiteral("it refuses %1 baud, 8 data bits, no parity, one stop bit")
                          .arg(settings.baudRate);
    if (trace_)
        trace_->Configured(settings, applied);
}

void CommandLineHost::Sent(const unsigned char* bytes, qint64 count)
{
    if (trace_)
        trace_->Sent(bytes, count);
}

void CommandLineHost::Received(const unsigned char* bytes, qint64 count)
{
    report_.Reply(bytes, count);
    if (trace_)
        trace_->Received(bytes, count);
}

void CommandLineHost::Lost(const QString& reason)
{
    lineLost = true;
    lostReason = reason;
    if (trace_)
        trace_->Lost(reason);
}

void CommandLineHost::Closed()
{
    if (trace_)
        trace_->Closed();
}
