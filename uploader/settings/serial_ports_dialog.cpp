// The Serial Ports window.
#include "serial_ports_dialog.h"

#include "entry_lists.h"
#include "network_port_dialog.h"
#include "network_port_name.h"
#include "port.h"
#include "port_texts.h"
#include "quorra_message.h"
#include "serial_ports_words.h"
#include "settings.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <set>

namespace {

const char kOkText[] = "OK";
constexpr int kFirstPorts = 4;           // COM1 to COM4 are always offered
constexpr int kPollMs = 1000;            // no device events in every system: look once a second
constexpr int kDeviceListCharacters = 64;  // room for a device line in each drop-down

// Turns a fixed byte string into text one character per byte, by Latin-1.
QString T(const char* text)
{
    return QString::fromLatin1(text);
}


// The same conversion, used for the window's words.
QString W(const char* words)
{
    return QString::fromLatin1(words);
}

// setValue comes after setRange, so QSpinBox clamps a stored time outside 0 to kEntryLongestMs
// into that range.
QSpinBox* MsBox(QWidget* parent, int value)
{
    auto* box = new QSpinBox(parent);
    box->setRange(0, kEntryLongestMs);
    box->setSuffix(W(serial_ports_words::kMsSuffix));
    box->setValue(value);
    return box;
}

}  // namespace

SerialPortsDialog::SerialPortsDialog(QWidget* parent) : QDialog(parent)
{
    using namespace serial_ports_words;
    setWindowTitle(W(kTitle));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    auto* intro = new QLabel(W(kIntro), this);
    intro->setTextFormat(Qt::PlainText);
    hint = new QLabel(W(kNotMappedNote).arg(DefaultDevice(1), DefaultDevice(2)), this);
    hint->setTextFormat(Qt::PlainText);
    hint->setWordWrap(true);

    // The set keeps the numbers sorted and each only once. For example, a map holding 2 and 7 with
    // portState's number 9 gives rows 1, 2, 3, 4, 7 and 9.
    std::set<int> numbers;
    for (int n = 1; n <= kFirstPorts; ++n)
        numbers.insert(n);
    const PortMap map = ReadPortMap(PortMapPath());
    for (const int n : map.keys())
        numbers.insert(n);
    if (portState.portNumber >= 1)
        numbers.insert(portState.portNumber);

    auto* grid = new QGridLayout;
    // Label, device list, Network..., then the bootstrap entry from this column on.
    constexpr int kEntryColumn = 3;
    const QStringList headings{W(kEntryHeading), W(kResetHeading), W(kSettleHeading), W(kBoardPresentHeading)};
    for (int i = 0; i < headings.size(); ++i)
        grid->addWidget(new QLabel(headings[i], this), 0, kEntryColumn + i);
    // The devices must be known before the rows are built, because Fill lists them in each row.
    present_ = portState.listDevices();
    for (int number : numbers) {
        const BootEntry stored = ReadPortEntry(uint8_t(number));
        // A single digit gets an access key.
        PortRow row{number,
                    new QLabel(W(number <= 9 ? kPortLabelWithKey : kPortLabel).arg(number), this),
                    new QComboBox(this),
                    new QPushButton(W(kNetworkButton), this),
                    new QComboBox(this),
                    MsBox(this, stored.resetMs),
                    MsBox(this, stored.settleMs),
                    new QPushButton(W(kTestButton), this),
                    new QComboBox(this)};
        // The port number makes each row's object names distinct, for example network3 and entry3.
        row.network->setObjectName(QStringLiteral("network%1").arg(number));
        row.network->setAccessibleName(W(kNetworkButtonName).arg(number));
        row.network->setToolTip(W(kNetworkTip));
        row.entry->setObjectName(QStringLiteral("entry%1").arg(number));
        FillEntryList(row.entry, stored, [](const char* caption) { return T(caption); });
        row.boardPresent->setObjectName(QStringLiteral("boardPresent%1").arg(number));
        FillBoardPresentList(row.boardPresent, stored.boardPresent);
        row.devices->setObjectName(QStringLiteral("devices%1").arg(number));
        // The width comes from kDeviceListCharacters, not from the longest device line. Under the
        // window's fixed size constraint, a refill by the poll then leaves the window's width
        // alone.
        row.devices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        row.devices->setMinimumContentsLength(kDeviceListCharacters);
        row.devices->setAccessibleName(W(kPortName).arg(number));
        // With the buddy set, the label's access key moves focus to the device list.
        row.name->setBuddy(row.devices);
        const auto mapped = map.find(number);
        Fill(row.devices, mapped == map.end() ? QString() : mapped.value());
        const int line = int(rows.size()) + 1;
        grid->addWidget(row.name, line, 0);
        grid->addWidget(row.devices, line, 1);
        grid->addWidget(row.network, line, 2);
        grid->addWidget(row.entry, line, kEntryColumn);
        grid->addWidget(row.resetMs, line, kEntryColumn + 1);
        grid->addWidget(row.settleMs, line, kEntryColumn + 2);
        grid->addWidget(row.boardPresent, line, kEntryColumn + 3);
        grid->addWidget(row.test, line, kEntryColumn + 4);
        rows.push_back(row);
    }
    for (const PortRow& row : rows) {
        // The lambdas capture a copy of the row, whose widget pointers belong to the dialog. They
        // do not depend on where the vector keeps its elements.
        connect(row.test, &QPushButton::clicked, this, [this, row] { OnTest(row); });
        connect(row.network, &QPushButton::clicked, this, [this, row] {
            // The question starts from the row's current choice. ChooseNetworkPort still checks
            // the answer, and a name it cannot parse changes nothing.
            if (const std::optional<QString> name = AskNetworkPortName(this, row.number, Choice(row.devices)))
                ChooseNetworkPort(row.number, *name);
        });
    }
    grid->setColumnStretch(1, 1);

    okButton = new QPushButton(T(kOkText), this);
    okButton->setDefault(true);
    // LookupText supplies the button's words, with "Cancel" when it has none.
    cancelButton = new QPushButton(
        LookupText(QStringLiteral("Buttons"), QStringLiteral("cancel"), QStringLiteral("Cancel")), this);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addLayout(grid);
    layout->addWidget(hint);
    layout->addLayout(buttons);
    // With SetFixedSize the window takes its size hint and the operator cannot resize it.
    layout->setSizeConstraint(QLayout::SetFixedSize);

    connect(okButton, &QPushButton::clicked, this, &SerialPortsDialog::OnOK);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);

    poll_ = new QTimer(this);
    poll_->setInterval(kPollMs);
    connect(poll_, &QTimer::timeout, this, &SerialPortsDialog::RefreshDevices);
    poll_->start();
}

void SerialPortsDialog::Fill(QComboBox* devices, const QString& chosen)
{
    // The blocker keeps clear() and addItem() from emitting the combo box's change signals while
    // the list is rebuilt.
    const QSignalBlocker quiet(devices);
    devices->clear();
    devices->addItem(W(serial_ports_words::kNotMapped), QString());
    int selected = 0;
    // A chosen name can match a device by its stable name, by its path, or by the device it opens.
    // When several devices match, the last one listed is selected.
    const QString chosenDevice = chosen.isEmpty() ? QString() : DeviceToOpen(chosen);
    for (const SerialDeviceInfo& device : present_) {
        devices->addItem(DeviceSummary(device), StoredName(device));
        devices->setItemData(devices->count() - 1, StoredName(device), Qt::ToolTipRole);
        if (!chosen.isEmpty()
            && (chosen == device.stableName || chosen == device.path || chosenDevice == device.path))
            selected = devices->count() - 1;
    }
    // A device chosen but not in the list stays chosen until the operator picks another: a port
    // on the network, one that is not plugged in, or one the system does not list as a serial port.
    if (!chosen.isEmpty() && selected == 0) {
        // Item data holds the chosen name itself, so Choice() gives it back unchanged on the next
        // refill or on OK. The text shown depends on the name: a network name, a path that exists,
        // or otherwise the short name marked as not plugged in.
        const QString name = ShortName(chosen);
        const QString shown = IsNetworkPortName(chosen) ? W(serial_ports_words::kNetworkItem).arg(chosen)
                              : QFileInfo::exists(chosen) ? name
                                                          : W(serial_ports_words::kNotPluggedIn).arg(name);
        devices->addItem(shown, chosen);
        devices->setItemData(devices->count() - 1, chosen, Qt::ToolTipRole);
        selected = devices->count() - 1;
    }
    devices->setCurrentIndex(selected);
}

void SerialPortsDialog::RefreshDevices()
{
    QList<SerialDeviceInfo> now = portState.listDevices();
    // An unchanged list means no refill, so the drop-downs are left alone every second. On a
    // change, each row keeps its current choice, even one whose device has gone.
    if (now == present_)
        return;
    present_ = std::move(now);
    for (const PortRow& row : rows)
        Fill(row.devices, Choice(row.devices));
}

QString SerialPortsDialog::Choice(const QComboBox* devices)
{
    return devices->currentData().toString();
}

bool SerialPortsDialog::ChooseNetworkPort(int number, const QString& name)
{
    for (const PortRow& row : rows) {
        // The name is trimmed before parsing and filling. There is no change when no row has that
        // number or the name is no network port name.
        if (row.number == number && ParseNetworkPortName(name.trimmed())) {
            Fill(row.devices, name.trimmed());
            return true;
        }
    }
    return false;
}

bool SerialPortsDialog::RowEntry(const PortRow& row, BootEntry& entry)
{
    const QString text = row.entry->currentData().toString();
    const std::optional<BootEntry> parsed = ParseEntryLines(text);
    // The item data is the entry's spelling of the lines. Text that ParseEntryLines rejects is
    // shown to the operator in the message, together with the port's name.
    if (!parsed) {
        ShowQuorraMessage(this, T(port_texts::kEntryInvalid).arg(ComPortName(uint8_t(row.number)), text));
        return false;
    }
    entry = *parsed;
    // The reset and settle times always come from the spin boxes, over whatever the parsed entry
    // held.
    entry.resetMs = row.resetMs->value();
    entry.settleMs = row.settleMs->value();
    std::optional<BoardPresentLine> present;
    // The board-present line is only replaced when its text parses. Otherwise the entry keeps the
    // value ParseEntryLines gave it.
    if (ParseBoardPresent(row.boardPresent->currentData().toString(), present))
        entry.boardPresent = present;
    return true;
}

void SerialPortsDialog::OnTest(const PortRow& row)
{
    BootEntry entry;
    if (!RowEntry(row, entry))
        return;
    const QString device = Choice(row.devices);
    const QString name = ComPortName(uint8_t(row.number));
    const BootstrapProbe probe = ProbeBootstrap(uint8_t(row.number), device, entry, kTestAnswerMs);
    if (!probe.opened) {
        ShowQuorraMessage(this, PortFailureText(probe.failure));
        return;
    }
    const QString played = entry.Active() ? DescribeEntry(entry) : QStringLiteral("no entry sequence");
    // A negative answer means no byte came back within kTestAnswerMs, which is shown in seconds:
    // 1000 ms reads as 1.
    if (probe.answer < 0) {
        ShowQuorraMessage(this, T(port_texts::kEntryTestSilent)
                                    .arg(name)
                                    .arg(double(kTestAnswerMs) / 1000.0)
                                    .arg(played));
        return;
    }
    // The answer is shown as two uppercase hex digits with an h: an answer of 10 reads "0Ah".
    ShowQuorraMessage(this, T(port_texts::kEntryTestAnswered)
                                .arg(name,
                                     QStringLiteral("%1h").arg(
                                         QStringLiteral("%1").arg(probe.answer, 2, 16, QLatin1Char('0')).toUpper()),
                                     played));
}

void SerialPortsDialog::OnOK()
{
    std::vector<BootEntry> entries;
    // Every row is parsed before anything is written, so one invalid entry returns here with
    // nothing written and the window still open.
    for (const PortRow& row : rows) {
        BootEntry entry;
        if (!RowEntry(row, entry))
            return;
        entries.push_back(entry);
    }
    for (size_t i = 0; i < rows.size(); ++i) {
        // After the first entry that fails to write, the rest are skipped. The map is still
        // written and the window still closes with OK.
        if (!WritePortEntry(uint8_t(rows[i].number), entries[i])) {
            ShowQuorraMessage(this, T(port_texts::kMapNotWritten).arg(PortMapPath()));
            break;
        }
    }

    PortMap map;
    // Rows left on "not mapped" have empty data and are left out of the map.
    for (const PortRow& row : rows) {
        const QString device = Choice(row.devices);
        if (!device.isEmpty())
            map[row.number] = device;
    }
    if (!WritePortMap(PortMapPath(), map))
        ShowQuorraMessage(this, T(port_texts::kMapNotWritten).arg(PortMapPath()));
    accept();
}
