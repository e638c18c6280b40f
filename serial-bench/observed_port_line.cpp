// The observed port line.
#include "observed_port_line.h"

ObservedPortLine::ObservedPortLine(std::unique_ptr<PortLine> line, const QString& device,
                                       LineObserver& observer)
    : line_(std::move(line)), device_(device), observer_(observer)
{
}

bool ObservedPortLine::Open()
{
    // lost_ is cleared on every open, so a loss from an earlier opening cannot show up as
    // ClosedAfterLoss later.
    open_ = line_->Open();
    lost_ = false;
    if (open_)
        observer_.Opened(device_);
    else
        observer_.OpenFailed(device_, line_->ErrorText());
    return open_;
}

bool ObservedPortLine::IsOpen() const
{
    NoticeLoss();
    return line_->IsOpen();
}

void ObservedPortLine::Close()
{
    // The loss check has to run before the inner Close; run after it, the line that was just
    // closed would look lost and Lost would be reported wrongly.
    NoticeLoss();
    line_->Close();
    if (open_) {
        open_ = false;
        observer_.Closed();
    } else if (lost_) {
        lost_ = false;
        observer_.ClosedAfterLoss(lostReason_);
    }
}

bool ObservedPortLine::ApplySettings(const LineSettings& settings)
{
    const bool applied = line_->ApplySettings(settings);
    observer_.Configured(settings, applied);
    return applied;
}

bool ObservedPortLine::RequestLowLatency()
{
    return line_->RequestLowLatency();
}

void ObservedPortLine::RestoreLatency()
{
    line_->RestoreLatency();
}

bool ObservedPortLine::SetDtr(bool asserted)
{
    return line_->SetDtr(asserted);
}

bool ObservedPortLine::SetRts(bool asserted)
{
    return line_->SetRts(asserted);
}

qint64 ObservedPortLine::BytesWaiting()
{
    // The count is taken before the loss check, so bytes that arrived before the device went away
    // are still reported.
    const qint64 waiting = line_->BytesWaiting();
    NoticeLoss();
    return waiting;
}

qint64 ObservedPortLine::Read(unsigned char* buffer, qint64 maxCount)
{
    const qint64 got = line_->Read(buffer, maxCount);
    // The observer sees only the bytes actually read into the buffer, and none on a read of 0.
    if (got > 0)
        observer_.Received(buffer, got);
    NoticeLoss();
    return got;
}

bool ObservedPortLine::Write(const unsigned char* bytes, qint64 count)
{
    const bool written = line_->Write(bytes, count);
    // A refused write is reported with the full count asked for, since the inner line does not say
    // how much it took.
    if (written)
        observer_.Sent(bytes, count);
    else
        observer_.WriteFailed(count);
    NoticeLoss();
    return written;
}

bool ObservedPortLine::WaitForData(int timeoutMs)
{
    const bool waiting = line_->WaitForData(timeoutMs);
    NoticeLoss();
    return waiting;
}

void ObservedPortLine::Purge(PurgeScope scope)
{
    line_->Purge(scope);
}

QString ObservedPortLine::ErrorText() const
{
    return line_->ErrorText();
}

PortFault ObservedPortLine::Fault() const
{
    return line_->Fault();
}

QStringList ObservedPortLine::TakeNotes()
{
    return line_->TakeNotes();
}

void ObservedPortLine::NoticeLoss() const
{
    // Clearing open_ below makes the loss reported once; a line that was never opened here is
    // never reported as lost.
    if (!open_ || line_->IsOpen())
        return;
    open_ = false;
    lost_ = true;
    // The reason is captured at the moment of loss and given again to ClosedAfterLoss.
    lostReason_ = line_->ErrorText();
    observer_.Lost(lostReason_);
}
