#pragma once
// The upload window: choose the hex file, change the port settings, START the upload, Cancel.
// It runs the upload of UploadProcedure inside START's handler and gives it its status text,
// progress bar, buttons, message boxes, clock and waits. It watches the line meanwhile: when the
// port goes away mid-upload (an adapter pulled out, a port server stopped), nothing more can
// come, so the waits end at once and the box adds where and why the line was lost.

#include "upload.h"
#include "upload_host.h"

#include "elided_label.h"
#include "quorra_message.h"
#include "trace_log.h"

#include <QDialog>

class QProgressBar;
class QPushButton;

// The status text: one centred line. A text too long for it (a deep path) loses its middle on
// screen and shows whole in its tool tip; text() and screen readers always have all of it.
using StatusLabel = ElidedLabel;

class UploadDialog : public QDialog, public UploadHost, public LineObserver {
    Q_OBJECT
public:
    explicit UploadDialog(QWidget* parent = nullptr);

    // model, hexFilePath, cancelRequested and the upload steps.
    UploadProcedure upload{*this};

    void OnInitDialog();  // run by the constructor
    void ApplyTexts();
    void OnChooseHexFile();
    void OnComSettings();
    void RunUpload();
    void OnCancel();  // sets cancelRequested, then closes with Cancel
    void reject() override;  // Cancel, Escape and closing the window all come here

    QPushButton* chooseHexFileButton = nullptr;  // 1004
    QPushButton* comSettingsButton = nullptr;    // 1002
    StatusLabel* statusText = nullptr;           // 1021
    QProgressBar* progressBar = nullptr;         // 1003
    QPushButton* startButton = nullptr;          // 1022
    QPushButton* cancelButton = nullptr;         // 2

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
    void UploadEnded(const UploadEnding& ending) override;

    // LineObserver
    void Lost(const QString& reason) override;

private:
    // Moves the clock on to deadline: what is waited for can no longer come.
    void SkipTo(qint64 deadline);

    int progressStep_ = 1;
    bool lineLost_ = false;  // the port went away during this upload, or found a fault
    QString lineFault_;      // the fault the line found (an echo that differs), if any
    UploadEnding ending_;
    qint64 skippedMs_ = 0;   // waits ended early because the line was lost
};

// The text of the COM Settings button for the current port and baud rate.
QString ComSettingsCaption();
