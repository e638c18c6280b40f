// bramlet-flash's side of the link routines.

#include "flash_host.h"

#include "stop_request.h"
#include "module1.h"
#include "profile_record.h"
#include "target_memory.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <utility>

namespace {

// Status panel 1 holds the step text; panels_ is indexed from 0, so panel n is panels_[n - 1].
constexpr int kPanelStep = 1;

}  // namespace

FlashHost::FlashHost(Comm& comm, FlashReport& report, TargetMemory memory, int tickMs)
    : comm_(comm), report_(report), memory_(memory)
{
    // The tick only fires while the event loop runs, that is in DoEvents, HandlePendingEvents and
    // Pause; Timer1Tick times the link routines' waits.
    tick_.setTimerType(Qt::PreciseTimer);
    tick_.setInterval(tickMs);
    QObject::connect(&tick_, &QTimer::timeout, [] { Timer1Tick(); });
    tick_.start();
}

void FlashHost::SetStatusText(int panel, const QString& text)
{
    // Panels outside 1 to 3 are dropped, as StatusText returns nothing for them.
    if (panel < 1 || panel > 3)
        return;
    panels_[panel - 1] = text;
    if (panel == kPanelStep) {
        // The ending is taken and cleared in one step, so only the first panel 1 text after a
        // step's end is reported as Done or Error; later texts begin a step.
        const auto ending = std::exchange(ending_, std::nullopt);
        report_.Step(text, ending.value_or(FlashReport::StepText::Begins));
    }
}

void FlashHost::ProgressShown(int percent, qint64 count, qint64 total)
{
    // Each new percentage, and the file's end (the last records may not change it).
    if (percent == percentTold_ && count != total)
        return;
    percentTold_ = percent;
    report_.Progress(percent, count, total);
}

QString FlashHost::StatusText(int panel) const
{
    return panel >= 1 && panel <= 3 ? panels_[panel - 1] : QString();
}

void FlashHost::Record(ExitStatus status)
{
    // The first failure of a run is what went wrong; what follows from it says no more.
    if (Failed())
        return;
    failure_.status = status;
    failure_.step = panels_[kPanelStep - 1];
    failure_.at = position_;
    failure_.during = step_;
}

void FlashHost::StepBegun(LinkStep step)
{
    // A record position belongs to the programming step that reported it.
    step_ = step;
    // The position and the percentage from an earlier step are forgotten, so a failure in this
    // step is not tied to the earlier step's record.
    position_.reset();
    percentTold_ = -1;
}

void FlashHost::StepEnded(const StepOutcome& outcome)
{
    step_ = outcome.step;
    // Kept per kind of step until StartOver, for LastEnded.
    ended_[static_cast<int>(outcome.step)] = outcome;
    // With --cpu auto the processor that answered is said as the run goes on, before its loader
    // goes out (and again only when a later board is another one).
    if (cpuAuto_ && outcome.step == LinkStep::Identification && outcome.Done() && !outcome.reply.isEmpty()) {
        // The first byte of the identification reply; toldId_ starts at -1, so the first board's
        // processor is always said.
        const auto id = static_cast<uint8_t>(outcome.reply[0]);
        if (id != toldId_) {
            toldId_ = id;
            // Any byte other than kIdST10F168 is named as the C167.
            const bool st10 = id == kIdST10F168;
            report_.Say(QStringLiteral("The target identifies itself as ")
                        + (st10 ? QStringLiteral("an ") + kProcessorST10F168 : QStringLiteral("a ") + kProcessorC167)
                        + QStringLiteral(" (") + QString::number(id, 16).toUpper() + QStringLiteral("h): its chip loader is '")
                        + LoaderFileOf(CurrentProfile, memory_) + QStringLiteral("'."));
        }
    }
    // The identification shows nothing on the panel; every other step's end comes next there.
    if (outcome.step != LinkStep::Identification)
        ending_ = outcome.Done() ? FlashReport::StepText::Done : FlashReport::StepText::Error;
}

void FlashHost::EndStep(bool done)
{
    // Set before the text changes, so the SetStatusText below reports this text as the step's end.
    ending_ = done ? FlashReport::StepText::Done : FlashReport::StepText::Error;
    SetStatusText(kPanelStep, panels_[kPanelStep - 1] + (done ? QStringLiteral(", Done") : QStringLiteral(", Error")));
}

void FlashHost::Fail(ExitStatus status)
{
    Record(status);
}

void FlashHost::NoteFailure(LinkFailure failure, const QByteArray& reply)
{
    switch (failure) {
    case LinkFailure::InputFile:
        Record(ExitStatus::InputFile);
        break;
    case LinkFailure::SerialPort:
        Record(ExitStatus::SerialPort);
        break;
    case LinkFailure::TargetReply:
        // The reply is kept only with the first failure, but every reply the target sends is still
        // reported.
        if (!Failed())
            failure_.reply = reply;
        Record(ExitStatus::TargetError);
        report_.Reply(reply, ReplyMessage(reply));
        break;
    }
}

void FlashHost::ShowMessage(const QString& text, MessageIcon /*icon*/)
{
    // The icon plays no part; the texts are kept, in order, for the failure message.
    failure_.boxes.append(text);
}

void FlashHost::NotRespondingBox()
{
    // Silence, or the port gone (closed by Ctrl-C, or the device went away under the run).
    Record(interrupted_ ? ExitStatus::Interrupted
           : comm_.PortOpen() ? ExitStatus::NoAnswer
                              : ExitStatus::SerialPort);
}

void FlashHost::RecordSent(const RecordPosition& position)
{
    position_ = position;
}

void FlashHost::RecordSentAgain(const RecordPosition& position, int attempt, int retries)
{
    sentAgain_.append(position);
    report_.Retry(position.line, position.address, attempt, retries,
                  RecordWords(position) + QStringLiteral(" was answered \"?\" (garbled on the line, "
                                                         "nothing programmed): sending it again (")
                      + QString::number(attempt) + QStringLiteral(" of ") + QString::number(retries)
                      + QLatin1Char(')'));
}

void FlashHost::StartOver()
{
    // interrupted_, cpuAuto_ and toldId_ are kept, so a Ctrl-C still ends the run and the same
    // processor is not said again for the next board.
    failure_ = Failure{};
    position_.reset();
    sentAgain_.clear();
    step_.reset();
    percentTold_ = -1;
    for (auto& ended : ended_)
        ended.reset();
}

QString RecordWords(const RecordPosition& position)
{
    // Six upper-case hex digits, zero-padded: address 0x20 gives "000020h". A line of 0 or less
    // gives the address form only.
    const QString address =
        QString::number(position.address, 16).toUpper().rightJustified(6, QLatin1Char('0')) + QLatin1Char('h');
    return position.line > 0 ? QStringLiteral("the record at line ") + QString::number(position.line)
                                   + QStringLiteral(" (address ") + address + QLatin1Char(')')
                             : QStringLiteral("the record at address ") + address;
}

void FlashHost::DoEvents()
{
    // Blocks until some event comes; the tick brings one within tickMs.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    CheckInterrupt();
}

void FlashHost::HandlePendingEvents()
{
    QCoreApplication::processEvents();
    CheckInterrupt();
}

void FlashHost::Pause(int ms)
{
    // With a stop already seen there is no wait at all; otherwise the stop notice quits the loop
    // before the time is up.
    if (!interrupted_ && !::StopRequested()) {
        QEventLoop loop;
        QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        QObject::connect(&StopNotice::Instance(), &StopNotice::raised, &loop, &QEventLoop::quit);
        loop.exec();
    }
    CheckInterrupt();
}

bool FlashHost::StopRequested()
{
    CheckInterrupt();
    return interrupted_;
}

void FlashHost::CheckInterrupt()
{
    // Acts once: later calls return at once when interrupted_ is set.
    if (interrupted_ || !::StopRequested())
        return;
    interrupted_ = true;
    Record(ExitStatus::Interrupted);
    // Closing the port makes the routine under way fail on its next packet, so it stops between
    // two packets.
    CloseCommPort(comm_);
}
