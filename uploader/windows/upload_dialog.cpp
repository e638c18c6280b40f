/*
 * Builds the upload window from fixed dialog-unit positions, fills its captions from looked-up
 * texts, and serves as the host that UploadProcedure calls back while START's handler runs the
 * whole upload. RunUpload swaps portState's line factory and fault callback for its own, so every
 * opened line is wrapped to report to this dialog, and restores both once the upload returns.
 * After a loss or fault, lineLost_ turns each wait into a clock jump: skippedMs_ grows so Now()
 * reaches the deadline without blocking. ShowMessage then adds where and why the line stopped.
 */
#include "upload_dialog.h"

#include "dialog_units.h"
#include "port.h"
#include "settings.h"
#include "settings_dialog.h"
#include "upload_waits.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>
#include <memory>

namespace {

const char kTitle[] = "Quorra";
constexpr int kFontPoints = 10;
const char kNone[] = "none";
const char kHexFilter[] = "Hexfiles (*.hex)";
const char kHexPattern[] = "*.hex";
const char kHexSuffix[] = "hex";

// The three C strings are read as Latin-1 before being passed to LookupText.
QString Lookup(const char* section, const char* key, const char* defaultText)
{
    return LookupText(QString::fromLatin1(section), QString::fromLatin1(key),
                      QString::fromLatin1(defaultText));
}

}  // namespace

// With the default text, port 3 and 9600 baud this gives "COM Settings COM3 Baud: 9600".
QString ComSettingsCaption()
{
    // One arg() call: a "%1" inside the looked-up text stays as it is.
    return QStringLiteral("%1 COM%2 Baud: %3")
        .arg(Lookup("Buttons", "comsettings", "COM Settings"),
             QString::number(portState.portNumber), QString::number(portState.baudRate));
}

UploadDialog::UploadDialog(QWidget* parent) : QDialog(parent)
{
    // DialogSize at the end measures from font(), so the 10-point font must be set first.
    QFont f = font();
    f.setPointSize(kFontPoints);
    setFont(f);

    chooseHexFileButton = new QPushButton(QStringLiteral("Choose HexFile"), this);
    PlaceControl(chooseHexFileButton, 7, 7, 60, 14);
    comSettingsButton = new QPushButton(QStringLiteral("COM Settings"), this);
    PlaceControl(comSettingsButton, 74, 7, 161, 14);
    statusText = new StatusLabel(QStringLiteral("important message"), this);
    statusText->setTextFormat(Qt::PlainText);
    statusText->setAlignment(Qt::AlignCenter);
    PlaceControl(statusText, 7, 27, 228, 10);
    progressBar = new QProgressBar(this);
    progressBar->setTextVisible(false);
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    PlaceControl(progressBar, 7, 42, 228, 19);
    startButton = new QPushButton(QStringLiteral("START"), this);
    PlaceControl(startButton, 7, 64, 50, 14);
    // START stays disabled until OnChooseHexFile has a file.
    startButton->setEnabled(false);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    PlaceControl(cancelButton, 185, 64, 50, 14);
    // With auto-default off, no focused button becomes the default, so Enter presses none of them.
    for (QPushButton* b : {chooseHexFileButton, comSettingsButton, startButton, cancelButton})
        b->setAutoDefault(false);

    connect(chooseHexFileButton, &QPushButton::clicked, this, &UploadDialog::OnChooseHexFile);
    connect(comSettingsButton, &QPushButton::clicked, this, &UploadDialog::OnComSettings);
    connect(startButton, &QPushButton::clicked, this, &UploadDialog::RunUpload);
    connect(cancelButton, &QPushButton::clicked, this, &UploadDialog::OnCancel);

    setWindowIcon(QuorraIcon());
    setFixedSize(DialogSize(font(), 242, 85));
    // Runs last because ApplyTexts writes to every control created above.
    OnInitDialog();
}

void UploadDialog::OnInitDialog()
{
    ApplyTexts();
}

void UploadDialog::ApplyTexts()
{
    setWindowTitle(QString::fromLatin1(kTitle));
    cancelButton->setText(Lookup("Buttons", "cancel", "Cancel"));
    comSettingsButton->setText(ComSettingsCaption());
    chooseHexFileButton->setText(Lookup("Buttons", "choosehexfile", "Choose hexfile"));
    statusText->setText(Lookup("Buttons", "pushforupload", "Push START for upload:"));
    startButton->setText(Lookup("Buttons", "start", "START"));
}

void UploadDialog::OnChooseHexFile()
{
    // Remembering the directory is switched on by a "lastdir" already present.
    const QString lastDir = ReadProgram(QStringLiteral("HISTORY"), QStringLiteral("lastdir"),
                                        QString::fromLatin1(kNone));
    const bool remember = lastDir != QLatin1String(kNone);
    // Without a remembered directory the dialog opens in the current model's directory under
    // baseDirectory.
    const QString initialDir =
        remember ? lastDir : baseDirectory + UploadProcedure::ModelDirectory(upload.model);

    QFileDialog dialog(this);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::AnyFile);  // a typed name need not exist
    dialog.setNameFilter(QString::fromLatin1(kHexFilter));
    dialog.setDefaultSuffix(QString::fromLatin1(kHexSuffix));
    dialog.setDirectory(initialDir);
    dialog.selectFile(QString::fromLatin1(kHexPattern));
    // A cancelled dialog leaves the path, the status text and START as they were.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;

    // The absolute path is what ShowMessage later takes the file name from.
    const QString path = QFileInfo(dialog.selectedFiles().constFirst()).absoluteFilePath();
    statusText->setText(path);
    startButton->setEnabled(true);
    upload.hexFilePath = path;
    if (remember) {
        QString dir = QFileInfo(path).absolutePath();
        // "C:/hex" becomes "C:/hex/"; a root such as "C:/" already ends in a slash and is kept.
        if (!dir.endsWith(QLatin1Char('/')))
            dir += QLatin1Char('/');
        WriteProgram(QStringLiteral("HISTORY"), QStringLiteral("lastdir"), dir);
    }
}

void UploadDialog::OnComSettings()
{
    SettingsDialog settings(this);
    // Only an accepted settings dialog refreshes the captions, so the button shows the port number
    // and baud rate now in portState.
    if (settings.exec() != QDialog::Accepted)
        return;
    comSettingsButton->setText(ComSettingsCaption());
    ApplyTexts();
}

void UploadDialog::RunUpload()
{
    // Per-upload state is reset so a line lost in an earlier upload does not cut this one's waits
    // short.
    lineLost_ = false;
    lineFault_.clear();
    ending_ = UploadEnding{};
    // The previous callback is kept by value and put back after the upload.
    const LineNote lineFault = portState.lineFault;
    portState.lineFault = [this](const QString& port, const QString& text) {
        // The fault text is prefixed with the port and a colon; ShowMessage prefers it to the
        // generic lost-line text.
        lineFault_ = QStringLiteral("%1: %2").arg(port, text);
        lineLost_ = true;  // nothing more passes
    };
    const LineMaker makeLine = portState.makeLine;
    // A null line from the original factory is passed back unwrapped, so the procedure sees the
    // open fail as before.
    portState.makeLine = [this, makeLine](const QString& device) -> std::unique_ptr<PortLine> {
        std::unique_ptr<PortLine> line = makeLine(device);
        if (!line)
            return line;
        return std::make_unique<ObservedPortLine>(std::move(line), device, *this);
    };
    // Blocks until the upload ends; the hooks exist only for this call.
    upload.RunUpload();
    portState.makeLine = makeLine;
    portState.lineFault = lineFault;
}

void UploadDialog::OnCancel()
{
    // During an upload the flag is seen right after the dispatch that brought this click; the
    // upload then ends and the window closes once START's handler has returned.
    upload.OnCancel();
    // The base class is called directly, since this class's reject() would come back here.
    QDialog::reject();
}

void UploadDialog::reject()
{
    OnCancel();
}

void UploadDialog::SetStatusText(const QString& text)
{
    statusText->setText(text);
    // Painted at once: most steps of the upload dispatch no window messages.
    if (statusText->isVisible())
        statusText->repaint();
}

void UploadDialog::SetProgressRange(int minimum, int maximum)
{
    progressBar->setRange(minimum, maximum);
}

void UploadDialog::SetProgressPosition(int position)
{
    progressBar->setValue(position);
}

void UploadDialog::SetProgressStepSize(int step)
{
    progressStep_ = step;
}

void UploadDialog::StepProgress()
{
    // A step past the maximum is dropped, not clamped: at 90 of 100 with step 30 the bar stays at
    // 90.
    const int next = progressBar->value() + progressStep_;
    if (next <= progressBar->maximum())
        progressBar->setValue(next);
}

void UploadDialog::EnableUploadButtons(bool enable)
{
    chooseHexFileButton->setEnabled(enable);
    startButton->setEnabled(enable);
    comSettingsButton->setEnabled(enable);
}

void UploadDialog::ShowMessage(const QString& text)
{
    // While the line holds, the upload's text is shown alone.
    if (!lineLost_) {
        ShowQuorraMessage(this, text);
        return;
    }
    // The upload's own words first, then why nothing more came.
    const QString device = PortDevicePath(portState.portNumber);
    const QString port = QStringLiteral("%1 (%2)").arg(ComPortName(portState.portNumber), device);
    const QString where = WhereUploadStopped(ending_, QFileInfo(upload.hexFilePath).fileName());
    QString reason = lineFault_.isEmpty() ? LineLostText(port, device, where)
                                          : QStringLiteral("%1 (%2)").arg(lineFault_, where);
    // The reason follows a blank line as its own sentence, so it is capitalised and given a full
    // stop.
    reason[0] = reason[0].toUpper();
    ShowQuorraMessage(this, QStringLiteral("%1\n\n%2.").arg(text, reason));
}

qint64 UploadDialog::Now()
{
    // The upload's clock is the real one plus every wait skipped since the line was lost.
    return UploadClockMs() + skippedMs_;
}

void UploadDialog::SkipTo(qint64 deadline)
{
    // Only moves forward: from Now 1000 to deadline 1500 adds 500; a deadline already past adds
    // nothing.
    skippedMs_ += std::max<qint64>(0, deadline - Now());
}

void UploadDialog::DispatchMessages(qint64 wakeAt)
{
    if (lineLost_) {
        // Pending window messages are still handled without waiting, so a Cancel click during the
        // upload is still seen.
        DispatchWindowMessages(kNoWait);
        if (wakeAt != kNoWait)
            SkipTo(wakeAt);
        return;
    }
    // wakeAt is on the skipped clock; subtracting skippedMs_ turns it into real time, so 2500 with
    // 500 skipped waits until 2000.
    DispatchWindowMessages(wakeAt == kNoWait ? kNoWait : std::max<qint64>(0, wakeAt - skippedMs_));
}

void UploadDialog::WaitForData(qint64 deadline)
{
    if (lineLost_) {
        SkipTo(deadline);
        return;
    }
    // The deadline is turned back to real clock time the same way.
    WaitForPortUntil(deadline - skippedMs_);
}

void UploadDialog::UploadEnded(const UploadEnding& ending)
{
    // Kept for WhereUploadStopped when a lost line is reported.
    ending_ = ending;
}

void UploadDialog::Lost(const QString&)
{
    // The reason is dropped; with lineFault_ empty ShowMessage uses LineLostText instead.
    lineLost_ = true;
}
