/*
 * A dialog that maps COM port numbers to serial devices or network port names, and sets each
 * port's bootstrap entry: the control lines, reset and settle times, and the board-present line.
 * The constructor reads the port map and each port's entry file and builds one grid row per port.
 * The device lists come from the injected lister and are polled again while the dialog is shown.
 * OK checks every entry, writes the port map, then writes each changed entry, and emits
 * PortMapChanged only when something differs from what was opened. Test opens the chosen device
 * and plays the entry, emitting TestStarting and TestEnded around it.
 */
#include "frm_serial_ports.h"

#include "boot_entry_play.h"
#include "comm.h"
#include "entry_lists.h"
#include "link_host.h"
#include "network_port.h"
#include "network_port_dialog.h"
#include "profile_record.h"
#include "serial_ports_words.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <utility>

namespace {

// The port numbers every machine is offered.
constexpr int kFirstOffered = 1;
// Ports from the map or from inUse are added to these only inside kFirstPort..kLastPort.
constexpr int kLastOffered = 4;
// Wide enough for a device, its description and maker.
constexpr int kListMinimumCharacters = 50;
// The grid: label, device list, Network..., then the bootstrap entry from this column on.
constexpr int kEntryColumn = 3;
using namespace serial_ports_words;

// The word constants are Latin-1 text.
QString W(const char* words)
{
    return QString::fromLatin1(words);
}

// What a test of the entry needs of a host: the waits of the sequence; the rest is not used.
class EntryTestHost final : public LinkHost {
public:
    void SetStatusText(int, const QString&) override {}
    QString StatusText(int) const override { return {}; }
    void ShowMessage(const QString&, MessageIcon) override {}
    void NotRespondingBox() override {}
    TargetMemory SelectedMemory() const override { return TargetMemory::CpuFlash; }
    void DoEvents() override { QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents); }
};


// The accessible name repeats the tooltip, which names the port.
QSpinBox* MsBox(QWidget* parent, const QString& name, int value, const QString& tip)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(0, kEntryLongestMs);
    box->setSuffix(W(kMsSuffix));
    box->setValue(value);
    box->setToolTip(tip);
    box->setAccessibleName(tip);
    return box;
}

}  // namespace

frmSerialPorts::frmSerialPorts(const QIcon& icon, const QList<int>& inUse, DeviceLister lister,
                               int pollIntervalMs, QWidget* parent)
    : QDialog(parent), lister_(std::move(lister))
{
    setObjectName(QStringLiteral("frmSerialPorts"));
    setWindowTitle(W(kTitle));
    setWindowIcon(icon);
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);

    // opened_ keeps the map as read, so OK can tell whether anything changed.
    opened_ = ReadPortMap(PortMapPath());
    QList<int> ports;
    for (int n = kFirstOffered; n <= kLastOffered; ++n)
        ports << n;
    // Joins mapped and in-use ports, skipping duplicates and out-of-range numbers. With map {2, 7}
    // and inUse {9}, the rows are 1, 2, 3, 4, 7 and 9, provided 7 and 9 lie in range.
    for (int n : opened_.keys() + inUse) {
        if (n >= kFirstPort && n <= kLastPort && !ports.contains(n))
            ports << n;
    }
    std::sort(ports.begin(), ports.end());
    // Devices are listed once before the rows, so each FillList below sees them.
    devices_ = lister_();

    auto* layout = new QVBoxLayout(this);
    auto* intro = new QLabel(W(kIntro), this);
    intro->setObjectName(QStringLiteral("lblIntro"));
    layout->addWidget(intro);

    auto* grid = new QGridLayout;
    grid->setColumnStretch(1, 1);
    // Headings of the bootstrap entry's columns; the rows follow.
    const QStringList headings{W(kEntryHeading), W(kResetHeading), W(kSettleHeading), W(kBoardPresentHeading)};
    // Headings take row 0, so the port rows start at row 1.
    for (int i = 0; i < headings.size(); ++i)
        grid->addWidget(new QLabel(headings[i], this), 0, kEntryColumn + i);
    int row = 1;
    for (int n : ports) {
        auto* list = new QComboBox(this);
        list->setObjectName(QStringLiteral("cboPort%1").arg(n));
        list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        list->setMinimumContentsLength(kListMinimumCharacters);
        list->setAccessibleName(W(kPortName).arg(n));
        // A single digit gets an access key.
        auto* label = new QLabel(W(n <= 9 ? kPortLabelWithKey : kPortLabel).arg(n), this);
        label->setObjectName(QStringLiteral("lblPort%1").arg(n));
        label->setBuddy(list);
        auto* network = new QPushButton(W(kNetworkButton), this);
        network->setObjectName(QStringLiteral("cmdNetwork%1").arg(n));
        network->setAccessibleName(W(kNetworkButtonName).arg(n));
        network->setToolTip(W(kNetworkTip));
        // n is captured by value, so each button acts on its own row.
        connect(network, &QPushButton::clicked, this, [this, n] { AskNetworkPort(n); });
        grid->addWidget(label, row, 0);
        grid->addWidget(list, row, 1);
        grid->addWidget(network, row, 2);
        // The bootstrap entry by control lines of the port.
        const BootEntry entry = EntryFile::Read(n);
        // openedEntries_ keeps each entry as read, so OK writes only the entries that changed.
        openedEntries_.insert(n, entry);
        auto* lines = new QComboBox(this);
        FillEntryList(lines, entry);
        lines->setObjectName(QStringLiteral("cboEntry%1").arg(n));
        lines->setAccessibleName(QStringLiteral("Bootstrap entry of port %1").arg(n));
        lines->setToolTip(QStringLiteral("Bootstrap entry by the control lines: the line that drives the "
                                         "board's reset and the one that holds its bootstrap pin"));
        auto* reset = MsBox(this, QStringLiteral("spnReset%1").arg(n), entry.resetMs,
                            QStringLiteral("How long reset is held, port %1").arg(n));
        auto* settle = MsBox(this, QStringLiteral("spnSettle%1").arg(n), entry.settleMs,
                             QStringLiteral("From reset released to the bootstrap pin released, port %1").arg(n));
        auto* present = new QComboBox(this);
        FillBoardPresentList(present, entry.boardPresent);
        present->setObjectName(QStringLiteral("cboBoardPresent%1").arg(n));
        present->setAccessibleName(QStringLiteral("Board-present switch of port %1").arg(n));
        present->setToolTip(QStringLiteral("The fixture's switch that says a board is seated: the adapter's "
                                           "input line it is wired to (\"!\": active low). bramlet-flash "
                                           "--repeat then waits for each board to be seated and taken out."));
        auto* test = new QPushButton(W(kTestButton), this);
        test->setObjectName(QStringLiteral("cmdTest%1").arg(n));
        test->setAccessibleName(QStringLiteral("Test the bootstrap entry of port %1").arg(n));
        connect(test, &QPushButton::clicked, this, [this, n] { TestEntry(n); });
        grid->addWidget(lines, row, kEntryColumn);
        grid->addWidget(reset, row, kEntryColumn + 1);
        grid->addWidget(settle, row, kEntryColumn + 2);
        grid->addWidget(present, row, kEntryColumn + 3);
        grid->addWidget(test, row, kEntryColumn + 4);
        boardPresent_.insert(n, present);
        entryLines_.insert(n, lines);
        resetMs_.insert(n, reset);
        settleMs_.insert(n, settle);
        ++row;
        lists_.insert(n, list);
        FillList(list, opened_.value(n));
    }
    layout->addLayout(grid);

    lblTest_ = new QLabel(this);
    lblTest_->setObjectName(QStringLiteral("lblTest"));
    lblTest_->setWordWrap(true);
    layout->addWidget(lblTest_);

    lblNote_ = new QLabel(this);
    lblNote_->setObjectName(QStringLiteral("lblNote"));
    lblNote_->setWordWrap(true);
    layout->addWidget(lblNote_);
    ShowNote();

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    cmdOK_ = buttons->button(QDialogButtonBox::Ok);
    cmdOK_->setObjectName(QStringLiteral("cmdOK"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("cmdCancel"));
    connect(cmdOK_, &QPushButton::clicked, this, &frmSerialPorts::cmdOK_Click);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // No udev in every setting: the list is looked at again while the window is shown.
    poll_ = new QTimer(this);
    poll_->setInterval(pollIntervalMs);
    connect(poll_, &QTimer::timeout, this, &frmSerialPorts::RefreshDevices);
}

// Item data holds the stored name, and the first item's empty data means not mapped. A network
// name or a mapped device that is not plugged in gets an extra item so the mapping survives. A
// listed device selects its own item.
void frmSerialPorts::FillList(QComboBox* list, const QString& chosen)
{
    list->clear();
    list->addItem(W(serial_ports_words::kNotMapped), QString());
    for (const SerialDeviceInfo& d : devices_) {
        list->addItem(DeviceSummary(d), StoredName(d));
        list->setItemData(list->count() - 1, StoredName(d), Qt::ToolTipRole);
    }
    if (chosen.isEmpty()) {
        list->setCurrentIndex(0);
        return;
    }
    if (IsNetworkPortName(chosen)) {
        list->addItem(W(kNetworkItem).arg(chosen), chosen);
        list->setItemData(list->count() - 1, chosen, Qt::ToolTipRole);
        list->setCurrentIndex(list->count() - 1);
        return;
    }
    if (const SerialDeviceInfo* d = FindDevice(devices_, chosen)) {
        list->setCurrentIndex(list->findData(StoredName(*d)));
        return;
    }
    // Mapped, but not plugged in now: kept unless another choice is made.
    list->addItem(W(kNotPluggedIn).arg(chosen), chosen);
    list->setItemData(list->count() - 1, chosen, Qt::ToolTipRole);
    list->setCurrentIndex(list->count() - 1);
}

// Returns false when n has no row or the name does not parse; the parser fills why. The name is
// trimmed before it is stored.
bool frmSerialPorts::ChooseNetworkPort(int n, const QString& name, QString* why)
{
    QComboBox* list = lists_.value(n);
    if (!list || !ParseNetworkPortName(name, why))
        return false;
    FillList(list, name.trimmed());
    return true;
}

void frmSerialPorts::AskNetworkPort(int n)
{
    // The current choice is offered as the starting text of the question.
    const QString current = lists_.value(n) ? lists_.value(n)->currentData().toString() : QString();
    if (const std::optional<QString> name = AskNetworkPortName(this, n, current))
        ChooseNetworkPort(n, *name);
}

// ResolvePort with an empty map shows only what the environment forces, since the choices made
// here are left out.
void frmSerialPorts::ShowNote()
{
    QStringList lines;
    for (int n : lists_.keys()) {
        const PortDevice choice = ResolvePort(n, PortMap{});
        if (choice.source == PortSource::Environment)
            lines << QStringLiteral("The environment variable %1 is set: %1 opens %2, whatever is chosen here.")
                         .arg(ComPortName(n), choice.device);
    }
    lines << W(kNotMappedNote).arg(DefaultDevice(1), DefaultDevice(2));
    lblNote_->setText(lines.join(QLatin1Char('\n')));
}

// An unchanged list leaves the lists alone. Otherwise the choices are taken before devices_ is
// replaced, so each refill restores them, and a device just unplugged becomes a "not plugged in"
// item.
void frmSerialPorts::RefreshDevices()
{
    QList<SerialDeviceInfo> now = lister_();
    if (now == devices_)
        return;
    const PortMap chosen = ChosenMap();
    devices_ = std::move(now);
    for (auto it = lists_.cbegin(); it != lists_.cend(); ++it)
        FillList(it.value(), chosen.value(it.key()));
}

// Not-mapped rows carry empty data and are left out of the map.
PortMap frmSerialPorts::ChosenMap() const
{
    PortMap map;
    for (auto it = lists_.cbegin(); it != lists_.cend(); ++it) {
        const QString device = it.value()->currentData().toString();
        if (!device.isEmpty())
            map.insert(it.key(), device);
    }
    return map;
}

// nullopt when n has no row or the lines text does not parse. An inactive entry is reset to
// BootEntry{}, dropping its times so it compares equal to the default. The board-present line is
// applied afterwards, only when it parses, so even an inactive entry can carry one.
std::optional<BootEntry> frmSerialPorts::ChosenEntry(int n) const
{
    if (!entryLines_.contains(n))
        return std::nullopt;
    std::optional<BootEntry> entry = ParseEntryLines(entryLines_.value(n)->currentData().toString());
    if (entry) {
        entry->resetMs = resetMs_.value(n)->value();
        entry->settleMs = settleMs_.value(n)->value();
        if (!entry->Active())
            entry = BootEntry{};
        std::optional<BoardPresentLine> present;
        if (ParseBoardPresent(boardPresent_.value(n)->currentData().toString(), present))
            entry->boardPresent = present;
    }
    return entry;
}

// The last test's outcome as shown in the dialog.
QString frmSerialPorts::TestResult() const
{
    return lblTest_->text();
}

// An unparsable entry is reported without opening the port. An unmapped port tests the device
// ResolvePort gives without a map.
void frmSerialPorts::TestEntry(int n)
{
    const std::optional<BootEntry> entry = ChosenEntry(n);
    if (!entry) {
        lblTest_->setText(QStringLiteral("COM%1: the bootstrap entry '%2' is not none or RESET,BOOT.")
                              .arg(n)
                              .arg(entryLines_.value(n)->currentData().toString()));
        return;
    }
    const QString chosen = lists_.value(n)->currentData().toString();
    const QString device = chosen.isEmpty() ? ResolvePort(n, PortMap{}).device : chosen;
    emit TestStarting();
    QString text;
    {
        // Comm lives in this block, so the port is closed before TestEnded is emitted. It uses the
        // current profile's serial settings.
        Comm comm;
        comm.Device = device;
        comm.Settings = CurrentProfile.COMSettings;
        comm.Entry = *entry;
        if (comm.SetPortOpen(true)) {
            EntryTestHost host;
            const QByteArray answer = TestBootEntry(comm, host, *entry);
            text = EntryTestText(answer);
            // A board that took the zero byte waits for its pre-loader, and Reset would find it
            // silent: the entry sequence puts it back into bootstrap mode as it was found, as
            // bramlet-flash --check does; without one, only a reset by hand does.
            if (BoardWaitsForPreLoader(answer)) {
                if (entry->Active() && PlayBootEntry(comm, host, *entry))
                    text += QStringLiteral(" The entry sequence was played again: the board waits in bootstrap "
                                           "mode, ready for Reset.");
                else
                    text += QStringLiteral(" It now waits for its pre-loader: reset the board into bootstrap "
                                           "mode, then press Reset.");
            }
        } else {
            text = QStringLiteral("The device cannot be opened: ") + comm.LastError();
        }
    }
    emit TestEnded();
    lblTest_->setText(QStringLiteral("COM%1 (%2, entry %3): ").arg(n).arg(device, DescribeEntry(*entry)) + text);
}

// The first invalid entry stops OK with a warning and writes nothing. Otherwise the port map is
// written first and then each changed entry while writes succeed, so a failed entry can leave the
// new map already saved. Any failure keeps the dialog open.
void frmSerialPorts::cmdOK_Click()
{
    const PortMap map = ChosenMap();
    QMap<int, BootEntry> entries;
    for (int n : lists_.keys()) {
        const std::optional<BootEntry> entry = ChosenEntry(n);
        if (!entry) {
            QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                            QStringLiteral("The bootstrap entry of COM%1, '%2', is not none or RESET,BOOT "
                                           "(each dtr, rts, !dtr, !rts or none).")
                                .arg(n)
                                .arg(entryLines_.value(n)->currentData().toString()),
                            QMessageBox::Ok, this);
            box.exec();
            return;
        }
        entries.insert(n, *entry);
    }
    QString why;
    bool written = WritePortMap(PortMapPath(), map, &why);
    for (auto it = entries.cbegin(); written && it != entries.cend(); ++it) {
        if (it.value() != openedEntries_.value(it.key()))
            written = EntryFile::Write(it.key(), it.value(), &why);
    }
    if (!written) {
        QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                        QStringLiteral("The port map cannot be saved: ") + why + QLatin1Char('.'),
                        QMessageBox::Ok, this);
        box.exec();
        return;
    }
    // opened_ and openedEntries_ are updated only here, after everything was written.
    if (map != opened_ || entries != openedEntries_) {
        opened_ = map;
        openedEntries_ = entries;
        emit PortMapChanged();
    }
    accept();
}

void frmSerialPorts::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Refreshing at once shows the devices present now, without waiting one poll interval.
    RefreshDevices();
    poll_->start();
}

void frmSerialPorts::hideEvent(QHideEvent* event)
{
    // The timer stops before hiding, so no refresh runs while the dialog is hidden.
    poll_->stop();
    QDialog::hideEvent(event);
}
