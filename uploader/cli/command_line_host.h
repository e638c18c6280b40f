#pragma once
// The upload's host on the command line. The upload's status texts and progress go to the
// report; its waits block on the port, never on a window; Ctrl-C stops the upload at its next
// dispatch, as the window's Cancel does. As the observer of the line it learns why a port did not
// open or went away, and passes every byte on to the trace.

#include "progress_report.h"
#include "trace_log.h"
#include "upload.h"
#include "upload_host.h"

#include "stop_request.h"

#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <optional>

class CommandLineHost : public UploadHost, public LineObserver {
public:
    // trace may be null. shownLimitMs: the identification's limit as the report shows it (0 for
    // none).
    CommandLineHost(ProgressReport& report, TraceLog* trace, qint64 shownLimitMs);

    UploadProcedure upload{*this};

    // What the upload ended with, once RunUpload has returned.
    bool ended = false;
    UploadEnding ending;
    QString message;        // the message that told the outcome, if any
    QString portProblem;    // why the port did not open; empty when it did
    bool lineLost = false;  // the device went away while open
    QString lostReason;
    QString lineFault;      // a fault the line found (an echo that differs); nothing more came
    bool interrupted = false;
    qint64 fileBytesRead = 0;
    qint64 fileSize = 0;
    QList<int> linesSentAgain;  // hex file line of each record sent again, in order
    bool afterRun = false;      // --after run: a board done is reset to run its application
    QString hexShown;           // the hex file as the command line named it
    QString traceShown;         // the --trace file as named
    // A file of the command line's own that could not be written (the trace): exit status 2.
    QString outputProblem;

    // What the line says once for the operator (a setting it leaves to its server, a control
    // line not answered): into the report and the trace.
    void Noted(const QString& text);
    // The line found a fault and passes nothing more on: the upload ends at its next wait.
    void LineFaulted(const QString& text);
    // Milliseconds the board took: from its identification, or from the start when there was none.
    qint64 BoardMs() const;

    // UploadHost
    void SetStatusText(const QString& text) override;
    void SetProgressRange(int minimum, int maximum) override;
    void SetProgressPosition(int position) override;
    void SetProgressStepSize(int step) override;
    void StepProgress() override;
    void EnableUploadButtons(bool enable) override;
    void ShowMessage(const QString& text) override;
    qint64 Now() override;
    void DispatchMessages(qint64 wakeAt) override;
    void WaitForData(qint64 deadline) override;
    void StepStarted(UploadStep step) override;
    void UploadEnded(const UploadEnding& ending) override;
    void RecordSentAgain(int line, int attempt, int retries) override;
    void CheckingHexFile(bool checking) override;

    // LineObserver
    void Opened(const QString& device) override;
    void OpenFailed(const QString& device, const QString& reason) override;
    void Configured(const LineSettings& settings, bool applied) override;
    void Sent(const unsigned char* bytes, qint64 count) override;
    void Received(const unsigned char* bytes, qint64 count) override;
    void Lost(const QString& reason) override;
    void Closed() override;

private:
    void NoticeInterrupt();
    // A trace that can no longer be written ends the upload as an interrupt does.
    void NoticeTraceFailure();
    void SkipTo(qint64 deadline);

    ProgressReport& report_;
    TraceLog* trace_;
    qint64 shownLimitMs_;
    UploadStep step_ = UploadStep::Prepare;
    QString statusText_;
    int progressMaximum_ = 0;
    qint64 skippedMs_ = 0;  // waits ended early because nothing could arrive
    QElapsedTimer sinceStart_;
    qint64 identifiedAtMs_ = -1;  // on sinceStart_
    qint64 interruptedAt_ = 0;
    std::optional<EndAtOnceOnStop> endAtOnce_;
};
