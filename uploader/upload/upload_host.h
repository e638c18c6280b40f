#pragma once
// What the upload needs from its window: the status text, the progress bar, the three buttons,
// message boxes, dispatching of pending window messages, the millisecond clock and a blocking
// wait for the port. UploadDialog implements it; tests implement it with an injected clock.

#include <QString>
#include <QtGlobal>

// The steps of an upload, in order.
enum class UploadStep { Prepare, Identify, Level1, Level2, Erase, Records };

// How an upload ended.
enum class UploadEnd {
    Done,         // the last record was answered "G"
    InputFile,    // a loader or the hex file missing, or a hex file that is not Intel hex
    NoAnswer,     // the awaited answer did not come within the step's time limit
    DeviceError,  // a record answered "C", "E", "M", "V", "W" or a character of no meaning
    Unconfirmed,  // the hex file (or a blank line) ended before a record was answered "G"
    Cancelled,
};

struct UploadEnding {
    UploadEnd end = UploadEnd::Done;
    UploadStep step = UploadStep::Prepare;
    QString file;     // the missing file; the hex file from the records on
    int line = 0;     // hex file line whose record was sent last or is about to be; 0 for none
    int answer = -1;  // the byte that decided (the last byte read while identifying or during the
                      // erase wait), -1 for none
};

class UploadHost {
public:
    // DispatchMessages without blocking.
    static constexpr qint64 kNoWait = -1;

    virtual ~UploadHost() = default;

    virtual void SetStatusText(const QString& text) = 0;
    virtual void SetProgressRange(int minimum, int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    virtual void SetProgressStepSize(int step) = 0;
    virtual void StepProgress() = 0;
    // Choose HexFile, START and COM Settings together.
    virtual void EnableUploadButtons(bool enable) = 0;
    // Modal box: warning icon, OK, titled with the program's name; returns when it is closed.
    virtual void ShowMessage(const QString& text) = 0;

    // Milliseconds since the program started.
    virtual qint64 Now() = 0;
    // Dispatches every pending window message. With wakeAt other than kNoWait and nothing
    // pending, first blocks until a window message or port data arrives or Now() reaches wakeAt.
    virtual void DispatchMessages(qint64 wakeAt) = 0;
    // Blocks until received bytes are waiting on the port or Now() reaches deadline; dispatches
    // no window messages.
    virtual void WaitForData(qint64 deadline) = 0;

    // For hosts that act on more than the texts (the command line's progress and exit status);
    // the window needs neither. StepStarted comes once the step's status text is set (Identify
    // keeps the text of Prepare). UploadEnded comes once per upload, before the message that
    // tells the outcome, if there is one.
    virtual void StepStarted(UploadStep step) { Q_UNUSED(step); }
    virtual void UploadEnded(const UploadEnding& ending) { Q_UNUSED(ending); }
    // The hex file is being read and checked (true), or that is over (false); nothing is on the
    // port yet. A command line may end at once on an interrupt meanwhile.
    virtual void CheckingHexFile(bool checking) { Q_UNUSED(checking); }
    // A record answered with the checksum error is about to go out again: the attempt-th time
    // again of at most `retries` (UploadProcedure::recordRetries).
    virtual void RecordSentAgain(int line, int attempt, int retries)
    {
        Q_UNUSED(line);
        Q_UNUSED(attempt);
        Q_UNUSED(retries);
    }
};
