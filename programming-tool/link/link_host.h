#pragma once
// What the link routines need from the window that owns the port. The main window implements it;
// tests and headless front ends implement it too. The routines never touch a widget themselves.

#include "target_memory.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

enum class MessageIcon { None, Exclamation };

// What kind of failure the box that follows shows.
enum class LinkFailure {
    InputFile,    // a pre-loader, loader or application file that cannot be used
    SerialPort,   // the port does not open
    TargetReply,  // the target answered with a reply code (or a wrong identification byte)
};

// How an application file is to be taken: by what it holds, or as the operator says.
enum class FileFormat { Auto, SRecord, Binary };

// Where the application step is: a record has gone out and its answer is awaited.
struct RecordPosition {
    qint64 count = 0;     // bytes of the file dealt with, this record's included
    qint64 total = 0;     // bytes of the file
    int line = 0;         // the record's line in S-record text; 0 for a record of a binary image
    quint32 address = 0;  // the record's first address
};

// The steps of the link routines, as they show on status panel 1.
enum class LinkStep {
    Identification,  // the zero byte and the identification byte (nothing new on the panel)
    PreLoader,       // "Sending PreLoader ...", or "Sending ReLoader ..." for a re-load
    ChipLoader,      // the chip loader's two parts and its acknowledge
    Erase,           // the banks of the memory, one after the other
    Application,     // the application file, record by record
};

// How a step ended.
enum class StepResult {
    Done,
    NoAnswer,   // nothing came within the time-out
    Reply,      // the target answered with a reply code, or a wrong identification byte
    InputFile,  // a file of the step cannot be used (its box says why)
    PortLost,   // a write failed or the port closed under the step
};

// A step's end as values, told beside the ", Done" or ", Error" that status panel 1 gets.
struct StepOutcome {
    LinkStep step = LinkStep::Identification;
    StepResult result = StepResult::Done;
    QByteArray reply;                       // the target's answer: its reply code, or for the
                                            // identification the byte it identified itself with
    int bank = -1;                          // Erase: the bank under way when it ended (-1: none)
    int records = 0;                        // Application: records the loader acknowledged
    qint64 bytesSent = 0;                   // Application: bytes of the file dealt with
    std::optional<RecordPosition> record;   // Application: the record whose answer was awaited
    bool Done() const { return result == StepResult::Done; }
};

class LinkHost {
public:
    virtual ~LinkHost() = default;

    // Status bar panels: 1 the current step, 2 the version text, 3 the percentage sent.
    virtual void SetStatusText(int panel, const QString& text) = 0;
    virtual QString StatusText(int panel) const = 0;

    // Modal message box with an OK button, titled with the program's title. Returns when closed.
    virtual void ShowMessage(const QString& text, MessageIcon icon) = 0;

    // The not-responding box, titled with the main window's caption. Returns when closed.
    virtual void NotRespondingBox() = 0;

    // Target memory chosen by the option buttons: CpuFlash, else ExternalFlash, else DataFlash.
    virtual TargetMemory SelectedMemory() const = 0;

    // Let the event loop handle its pending events once. Blocks until at least one event arrives
    // (received data, a timer tick, input), so a wait built on it does not spin.
    virtual void DoEvents() = 0;

    // Let the event loop handle what is pending (a repaint, a timer tick) and return at once.
    // The waits call it now and then while they block on the port instead. A host without a
    // window or timer of its own has nothing to handle.
    virtual void HandlePendingEvents() {}

    // Waits ms milliseconds in the event loop (the steps of a bootstrap entry by control lines).
    virtual void Pause(int ms);

    // For a host that acts on what happens as well as showing it (a command line: its progress
    // bar, messages and exit status). The window shows the status panels and boxes and has
    // nothing to add here.
    // Told just before the box that shows a failure; reply is the target's reply for TargetReply.
    virtual void NoteFailure(LinkFailure /*failure*/, const QByteArray& /*reply*/) {}
    // Told as each record of the application file goes out, before its percentage is shown.
    virtual void RecordSent(const RecordPosition& /*position*/) {}
    // How often a record the loader answers with its checksum error (it found the record garbled
    // on the line and programmed none of it) goes out again before that answer ends the step.
    // The window sends each record once.
    virtual int RecordRetries() const { return 0; }
    // How the application file is taken; the window takes it by what it holds.
    virtual FileFormat ApplicationFormat() const { return FileFormat::Auto; }
    // Told as a record goes out again (attempt 1 to retries) after the loader's checksum error.
    virtual void RecordSentAgain(const RecordPosition& /*position*/, int /*attempt*/, int /*retries*/) {}
    // Told as status panel 3 shows a percentage of the application file: count of total bytes.
    virtual void ProgressShown(int /*percent*/, qint64 /*count*/, qint64 /*total*/) {}
    // Told as a step begins, just before status panel 1 shows its first text.
    virtual void StepBegun(LinkStep /*step*/) {}
    // Told as a step ends, just before status panel 1 gets its ", Done" or ", Error" (the
    // identification, which shows nothing, is told all the same).
    virtual void StepEnded(const StepOutcome& /*outcome*/) {}
    // Whether the identification byte picks the processor: C5h a C167, D5h an ST10F168, each with
    // its own chip loader. The window keeps the profile's processor, and a byte of the other one
    // fails the bootstrap.
    virtual bool ProcessorByIdentification() const { return false; }
};
