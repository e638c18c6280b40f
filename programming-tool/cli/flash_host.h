#pragma once
// What the link routines see of bramlet-flash (LinkHost). Status panel 1 goes to the report as
// the steps, with the steps' ends told as values beside it; the percentages go to the report as
// the progress; the boxes are kept for the failure message; the notes of failures and the
// not-responding box decide the exit status. The
// event pump runs the 100 ms tick that times every wait, and sees Ctrl-C: the port closes at
// once, so that the routine under way ends before its next packet.

#include "comm.h"
#include "exit_status.h"
#include "flash_report.h"
#include "link_host.h"

#include <QStringList>
#include <QTimer>
#include <optional>

class FlashHost final : public LinkHost {
public:
    static constexpr int kTickMs = 100;

    // How a board's run failed, as the link routines told it.
    struct Failure {
        ExitStatus status = ExitStatus::Done;      // Done while nothing failed
        QString step;                              // status panel 1 when it happened
        QStringList boxes;                         // texts of the boxes shown, in order
        std::optional<RecordPosition> at;          // the record whose answer was awaited
        QByteArray reply;                          // TargetError: what the target answered
        std::optional<LinkStep> during;            // the link step under way (none: the program's own)
    };

    FlashHost(Comm& comm, FlashReport& report, TargetMemory memory, int tickMs = kTickMs);

    // LinkHost
    void SetStatusText(int panel, const QString& text) override;
    QString StatusText(int panel) const override;
    void ShowMessage(const QString& text, MessageIcon icon) override;
    void NotRespondingBox() override;
    TargetMemory SelectedMemory() const override { return memory_; }
    void DoEvents() override;
    void HandlePendingEvents() override;
    void NoteFailure(LinkFailure failure, const QByteArray& reply) override;
    void RecordSent(const RecordPosition& position) override;
    int RecordRetries() const override { return retries_; }
    void RecordSentAgain(const RecordPosition& position, int attempt, int retries) override;
    FileFormat ApplicationFormat() const override { return format_; }
    void ProgressShown(int percent, qint64 count, qint64 total) override;
    void StepBegun(LinkStep step) override;
    void StepEnded(const StepOutcome& outcome) override;
    bool ProcessorByIdentification() const override { return cpuAuto_; }

    // --cpu auto: the identification byte picks the processor and its chip loader.
    void SetProcessorByIdentification(bool on) { cpuAuto_ = on; }
    // The last end of each kind of step this board (since StartOver).
    const std::optional<StepOutcome>& LastEnded(LinkStep step) const { return ended_[static_cast<int>(step)]; }
    // Ends a step of the program's own: ", Done" or ", Error" on status panel 1.
    void EndStep(bool done);

    // --retries: how often a record answered with the loader's checksum error goes out again.
    void SetRecordRetries(int retries) { retries_ = retries; }
    // --format: how the application file is taken.
    void SetApplicationFormat(FileFormat format) { format_ = format; }
    // The records of this board sent again, once per time each went out again.
    const QList<RecordPosition>& SentAgain() const { return sentAgain_; }

    const Failure& failure() const { return failure_; }
    bool Failed() const { return failure_.status != ExitStatus::Done; }
    // Forgets the failure: a new board, or another bootstrap try.
    void StartOver();
    // A failure of the program's own (its file check, the port at open).
    void Fail(ExitStatus status);
    // The port was found gone right after the board failed for want of an answer: the answer was
    // lost with the port, and the board failed with it (its step and record stay as they were).
    void PortFailedUnder()
    {
        if (Failed())
            failure_.status = ExitStatus::SerialPort;
    }

    // Ctrl-C was seen: the port is closed and every routine ends.
    bool Interrupted() const { return interrupted_; }
    // Looks for Ctrl-C now (between two steps); true once it was pressed.
    bool StopRequested();
    // Waits ms milliseconds in the event loop, or less when Ctrl-C comes.
    void Pause(int ms) override;

private:
    void CheckInterrupt();
    void Record(ExitStatus status);

    Comm& comm_;
    FlashReport& report_;
    TargetMemory memory_;
    QTimer tick_;
    QString panels_[3];
    std::optional<RecordPosition> position_;   // of the programming step under way
    Failure failure_;
    bool interrupted_ = false;
    int retries_ = 0;
    FileFormat format_ = FileFormat::Auto;
    QList<RecordPosition> sentAgain_;
    bool cpuAuto_ = false;
    int toldId_ = -1;
    int percentTold_ = -1;                      // the percentage last reported this step                           // --cpu auto: the identification byte last said
    std::optional<LinkStep> step_;              // the link step under way, or last ended
    std::optional<FlashReport::StepText> ending_;   // the next text of panel 1 ends the step
    std::optional<StepOutcome> ended_[static_cast<int>(LinkStep::Application) + 1];
};

// "the record at line 3 (address 000020h)", "the record at address 000040h".
QString RecordWords(const RecordPosition& position);
