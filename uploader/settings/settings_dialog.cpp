// The Settings window: port, baud rate and language of the uploader.
#include "settings_dialog.h"

#include "elided_label.h"
#include "port.h"
#include "port_texts.h"
#include "serial_ports_dialog.h"
#include "settings.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QRect>

#include <array>

namespace {

const char kCaption[] = "Settings";
const char kOkText[] = "OK";

const char kSectionButtons[] = "Buttons";
const char kSectionIniFiles[] = "INIFiles";
const char kSectionComSettings[] = "ComSettings";
// [LANGUAGEFILES] lists languages as language0, language1 and so on, with their file names under
// language0file and so on; numbering starts at 0 and the first absent number ends the list.
const char kSectionLanguageFiles[] = "LANGUAGEFILES";
const char kKeyCancel[] = "cancel";
const char kKeyBaudrate[] = "baudrate";
const char kKeyPort[] = "port";
const char kKeyLanguageString[] = "languagestring";
const char kKeyLanguage[] = "language";
const char kKeyLanguageNr[] = "languagenr";
const char kKeyComport[] = "comport";
const char kLanguageNamePattern[] = "language%d";
const char kLanguageFilePattern[] = "language%dfile";
const char kNone[] = "none";
const char kDefaultLanguageNr[] = "0";

// Index i of kPorts stands for port number i + 1; OnInitDialog and OnOK convert between the two
// with this offset.
const std::array<const char*, 4> kPorts = {"COM1", "COM2", "COM3", "COM4"};
// A stored rate not in this list leaves the baud list without a selection, and OK then leaves the
// rate alone.
const std::array<uint32_t, 5> kBaudRates = {9600, 14400, 19200, 38400, 57600};

// Positions of the window in dialog units (x, y, width, height).
constexpr int kWindowWidthDu = 233;
constexpr int kWindowHeightDu = 95;
constexpr QRect kOkRect(176, 7, 50, 14);
constexpr QRect kCancelRect(176, 24, 50, 14);
constexpr QRect kPortLabelRect(7, 7, 51, 10);
constexpr QRect kPortListRect(61, 7, 77, 14);
constexpr QRect kBaudLabelRect(7, 39, 49, 8);
constexpr QRect kBaudListRect(61, 36, 77, 14);
constexpr QRect kLanguageLabelRect(7, 74, 49, 8);
constexpr QRect kLanguageListRect(61, 71, 77, 14);
// Added to the template: the device line under the port list and the Serial Ports button under
// Cancel.
constexpr QRect kDeviceLabelRect(7, 0, 165, 10);  // y: right under the port list
constexpr QRect kSerialPortsRect(176, 41, 50, 14);

QString L(const char* text)
{
    return QString::fromLatin1(text);
}

// "Opens /dev/ttyUSB0": the device itself where a stable name leads to one, with a remark when
// the device is missing or the environment names it.
QString OpensText(const PortDevice& port, uint8_t portNumber)
{
    QString device = QFileInfo::exists(port.device) ? DeviceToOpen(port.device) : ShortName(port.device);
    if (port.source == PortSource::Environment)
        device = L(port_texts::kSetByEnvironment).arg(device, ComPortName(portNumber));
    else if (!QFileInfo::exists(port.device))
        device = L(port_texts::kNotPresent).arg(device);
    return L(port_texts::kOpensDevice).arg(device);
}

}  // namespace

// The currentIndexChanged connection is made after the port items are added, so adding them, which
// selects COM1, does not reach ShowChosenDevice before the geometry and windowHeight_ that
// FitDeviceLabel uses are set.
SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(L(kCaption));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    okButton = new QPushButton(L(kOkText), this);
    okButton->setObjectName(QStringLiteral("okButton"));
    okButton->setDefault(true);
    cancelButton = new QPushButton(QStringLiteral("Cancel"), this);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    portLabel = new QLabel(QStringLiteral("Port"), this);
    baudLabel = new QLabel(QStringLiteral("Baud Rate"), this);
    languageLabel = new QLabel(QStringLiteral("Language"), this);
    portList = new QComboBox(this);
    portList->setObjectName(QStringLiteral("portList"));
    baudList = new QComboBox(this);
    baudList->setObjectName(QStringLiteral("baudList"));
    languageList = new QComboBox(this);
    languageList->setObjectName(QStringLiteral("languageList"));
    deviceLabel = new WrappingLabel(this);
    deviceLabel->setObjectName(QStringLiteral("deviceLabel"));
    deviceLabel->setTextFormat(Qt::PlainText);
    serialPortsButton = new QPushButton(L(port_texts::kSerialPortsButton), this);
    serialPortsButton->setObjectName(QStringLiteral("serialPortsButton"));
    // Without this, focus on Serial Ports would make Enter open that window instead of pressing
    // OK, the default.
    serialPortsButton->setAutoDefault(false);
    for (QLabel* label : {portLabel, baudLabel, languageLabel})
        label->setTextFormat(Qt::PlainText);
    portLabel->setBuddy(portList);
    baudLabel->setBuddy(baudList);
    languageLabel->setBuddy(languageList);

    for (const char* port : kPorts)
        portList->addItem(L(port));
    for (uint32_t rate : kBaudRates)
        baudList->addItem(QString::number(rate));

    // Dialog units: a quarter of the average character width across, an eighth of the height down.
    const QFontMetrics metrics(font());
    const QString alphabet = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
    // The 52 letters' width over 52 is the average character width, and a quarter of it is one
    // unit: with 364 pixels for the alphabet, unitX is 1.75 and OK's x of 176 becomes 308.
    const double unitX = metrics.horizontalAdvance(alphabet) / 52.0 / 4.0;
    const double unitY = metrics.height() / 8.0;
    // Positions round to the nearest pixel; naturalHeight keeps the widget's own size hint instead
    // of the template height, so lists and labels fit the font.
    const auto place = [unitX, unitY](QWidget* widget, const QRect& du, bool naturalHeight) {
        const int height = naturalHeight ? widget->sizeHint().height() : int(du.height() * unitY + 0.5);
        widget->setGeometry(int(du.x() * unitX + 0.5), int(du.y() * unitY + 0.5),
                            int(du.width() * unitX + 0.5), height);
    };
    place(okButton, kOkRect, false);
    place(cancelButton, kCancelRect, false);
    place(portList, kPortListRect, true);
    place(baudList, kBaudListRect, true);
    place(languageList, kLanguageListRect, true);
    // Each label stands level with its list.
    const auto besideList = [&place](QLabel* label, const QRect& du, const QComboBox* list) {
        place(label, du, true);
        // Takes the list's top and height, so with the vertical centring the label's text lines up
        // with the list's.
        label->setGeometry(label->x(), list->y(), label->width(), list->height());
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    };
    besideList(portLabel, kPortLabelRect, portList);
    besideList(baudLabel, kBaudLabelRect, baudList);
    besideList(languageLabel, kLanguageLabelRect, languageList);
    place(serialPortsButton, kSerialPortsRect, false);
    place(deviceLabel, kDeviceLabelRect, false);
    // bottom() is the last pixel row of the list, so + 1 starts the label on the first free row;
    // the template y of 0 is never used.
    deviceLabel->move(deviceLabel->x(), portList->geometry().bottom() + 1);
    deviceLineHeight_ = deviceLabel->height();
    // The larger of the template height and the language list's bottom plus a 7-unit margin, so
    // lists taller than their template still fit.
    windowHeight_ = std::max(int(kWindowHeightDu * unitY + 0.5), languageList->geometry().bottom() + int(7 * unitY));
    setFixedSize(int(kWindowWidthDu * unitX + 0.5), windowHeight_);
    setTabOrder(portList, baudList);
    setTabOrder(baudList, languageList);
    setTabOrder(languageList, okButton);
    setTabOrder(okButton, cancelButton);
    setTabOrder(cancelButton, serialPortsButton);

    connect(okButton, &QPushButton::clicked, this, &SettingsDialog::OnOK);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(serialPortsButton, &QPushButton::clicked, this, &SettingsDialog::OnSerialPorts);
    connect(portList, &QComboBox::currentIndexChanged, this, &SettingsDialog::ShowChosenDevice);

    OnInitDialog();
}

void SettingsDialog::OnInitDialog()
{
    cancelButton->setText(LookupText(L(kSectionButtons), L(kKeyCancel), QStringLiteral("Cancel")));
    baudLabel->setText(LookupText(L(kSectionButtons), L(kKeyBaudrate), QStringLiteral("Baudrate")));
    portLabel->setText(LookupText(L(kSectionButtons), L(kKeyPort), QStringLiteral("Port")));
    languageLabel->setText(
        LookupText(L(kSectionButtons), L(kKeyLanguageString), QStringLiteral("Language")));

    const int port = portState.portNumber;
    // A stored port outside 1 to 4 clears the selection; setting index 0 while COM1 is already
    // current emits no change, hence the explicit ShowChosenDevice at the end.
    portList->setCurrentIndex(port >= 1 && port <= int(kPorts.size()) ? port - 1 : -1);

    int baudIndex = -1;
    for (size_t i = 0; i < kBaudRates.size(); ++i)
        if (kBaudRates[i] == portState.baudRate)
            baudIndex = int(i);
    baudList->setCurrentIndex(baudIndex);

    languageList->clear();
    // Reads language0, language1 and so on until one is missing; an entry whose name is the text
    // none ends the list the same way, and a gap in the numbering hides every later entry.
    for (int n = 0;; ++n) {
        const QString name =
            ReadProgram(L(kSectionLanguageFiles), QString::asprintf(kLanguageNamePattern, n), L(kNone));
        if (name == L(kNone))
            break;
        languageList->addItem(name);
    }
    // A missing or digitless languagenr selects the first language; "-1" wraps to 4294967295, past
    // any count, and leaves none selected.
    const uint32_t chosen =
        ParseLeadingNumber(ReadProgram(L(kSectionIniFiles), L(kKeyLanguageNr), L(kDefaultLanguageNr)))
            .value_or(0);
    languageList->setCurrentIndex(chosen < uint32_t(languageList->count()) ? int(chosen) : -1);
    ShowChosenDevice();
}

void SettingsDialog::ShowChosenDevice()
{
    // Without a selection the port in use stays, and so does its device.
    const int chosen = portList->currentIndex();
    const uint8_t number = chosen >= 0 ? uint8_t(chosen + 1) : portState.portNumber;
    // The port map is read afresh at each call, so a change saved in the Serial Ports window shows
    // when this runs again.
    const PortDevice port = ResolvePort(number, ReadPortMap(PortMapPath()));
    deviceLabel->setText(OpensText(port, number));
    deviceLabel->setToolTip(port.device);  // the name as kept, a stable name in full
    FitDeviceLabel();
}

void SettingsDialog::FitDeviceLabel()
{
    // The whole text shows: the label grows by whole lines, and the rows under it and the window
    // grow with it, so nothing is covered or cut off.
    const int height = std::max(deviceLineHeight_, deviceLabel->heightForWidth(deviceLabel->width()));
    deviceLabel->resize(deviceLabel->width(), height);
    const int moveBy = height - deviceLineHeight_;
    for (QWidget* below : std::initializer_list<QWidget*>{baudLabel, baudList, languageLabel, languageList})
        below->move(below->x(), below->y() + moveBy - rowsMovedBy_);
    rowsMovedBy_ = moveBy;
    // Measured from windowHeight_, the one-line height, not from the current height, so repeated
    // calls do not add up.
    setFixedSize(width(), windowHeight_ + moveBy);
}

void SettingsDialog::OnSerialPorts()
{
    SerialPortsDialog ports(this);
    if (ports.exec() == QDialog::Accepted)
        ShowChosenDevice();
}

// Each list is stored only when it has a selection; with none, both portState and the file keep
// their values. Port index 2 becomes portNumber 3 and comport=3.
void SettingsDialog::OnOK()
{
    const int port = portList->currentIndex();
    if (port >= 0 && port < int(kPorts.size())) {
        portState.portNumber = static_cast<uint8_t>(port + 1);
        WriteProgram(L(kSectionComSettings), L(kKeyComport),
                     QString::asprintf("%d", int(portState.portNumber)));
    }

    const int baud = baudList->currentIndex();
    if (baud >= 0 && baud < int(kBaudRates.size())) {
        portState.baudRate = kBaudRates[size_t(baud)];
        WriteProgram(L(kSectionComSettings), L(kKeyBaudrate),
                     QString::asprintf("%u", unsigned(portState.baudRate)));
    }

    // The file name comes from languageNfile for the chosen index; without one nothing is written.
    // languageIniPath changes at once, so later LookupText calls read the new file, while this
    // window's labels stay as they are.
    const int language = languageList->currentIndex();
    if (language >= 0) {
        const QString file = ReadProgram(L(kSectionLanguageFiles),
                                         QString::asprintf(kLanguageFilePattern, language), L(kNone));
        if (file != L(kNone)) {
            WriteProgram(L(kSectionIniFiles), L(kKeyLanguage), file);
            WriteProgram(L(kSectionIniFiles), L(kKeyLanguageNr), QString::asprintf("%d", language));
            languageIniPath = baseDirectory + file;
        }
    }

    accept();
}
