#pragma once
// The Serial Ports window: one row for each of the port numbers 1 to 4 and for any other number
// in use (mapped, or named by the current profile), each with a drop-down of "not mapped" and the
// serial devices present (and a network port, typed in by its row's "Network..." button). While it
// is shown it looks at the device list about once a second, so
// an adapter plugged in or out appears or disappears without reopening it. Each row also holds the
// port's bootstrap entry by control lines (bootstrap_entry.h: the lines, the reset and settle times)
// and a Test button that plays it on the row's device and tells the board's answer to the zero
// byte. OK writes the map and the entries; the opener learns of a change through PortMapChanged.

#include "entry_file.h"
#include "serial_device_list.h"
#include "port_map.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QMap>

class QComboBox;
class QSpinBox;
class QLabel;
class QPushButton;
class QTimer;

class frmSerialPorts : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPollIntervalMs = 1000;
    static constexpr char kNotMapped[] = "not mapped";

    // inUse: port numbers to offer besides 1 to 4 and the mapped ones. lister gives the devices
    // present; pollIntervalMs is how often it is asked while the window is shown.
    frmSerialPorts(const QIcon& icon, const QList<int>& inUse, DeviceLister lister = ListSerialDevices,
                   int pollIntervalMs = kPollIntervalMs, QWidget* parent = nullptr);

    // Asks for the device list; when it changed, every drop-down offers the new one and keeps
    // its choice (a chosen device that went away stays, marked "not plugged in").
    void RefreshDevices();
    // The map as the drop-downs show it.
    PortMap ChosenMap() const;
    // The port numbers the window offers, in order, and the drop-down of each.
    QList<int> Ports() const { return lists_.keys(); }
    QComboBox* PortList(int n) const { return lists_.value(n); }
    // Port n opens a network port (rfc2217://HOST:PORT, socket://HOST:PORT), shown in its list
    // beside the devices present. False, changing nothing, when name is not a network port; why
    // then says what is wrong with it.
    bool ChooseNetworkPort(int n, const QString& name, QString* why = nullptr);

    // The entry of port n as its row shows it; nothing when the lines cannot be read.
    std::optional<BootEntry> ChosenEntry(int n) const;
    // The drop-down of port n's entry lines: captions such as "DTR reset, RTS boot", each item's
    // data the lines' spelling ("dtr,rts").
    QComboBox* EntryLines(int n) const { return entryLines_.value(n); }
    QSpinBox* ResetMs(int n) const { return resetMs_.value(n); }
    QSpinBox* SettleMs(int n) const { return settleMs_.value(n); }
    QComboBox* BoardPresent(int n) const { return boardPresent_.value(n); }
    // The Test button of port n: plays the row's entry on the row's device (at the current
    // profile's line settings), sends the zero byte and shows what came back.
    void TestEntry(int n);
    QString TestResult() const;

signals:
    // OK wrote a map or entries that differ from those the window opened with.
    void PortMapChanged();
    // A Test is about to open the device of port n, and has closed it again: the opener lets go
    // of its own port meanwhile and takes it again afterwards.
    void TestStarting();
    void TestEnded();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    // Fills the drop-down of port n and selects the entry of `chosen` (a stored device name).
    void FillList(QComboBox* list, const QString& chosen);
    void ShowNote();
    void cmdOK_Click();
    // The "Network..." button of port n: asks for the address until it is one, or cancelled.
    void AskNetworkPort(int n);

    DeviceLister lister_;
    QList<SerialDeviceInfo> devices_;
    PortMap opened_;                   // the map as read when the window opened
    QMap<int, QComboBox*> lists_;      // port number to its drop-down, in order
    QMap<int, BootEntry> openedEntries_;
    QMap<int, QComboBox*> entryLines_;
    QMap<int, QSpinBox*> resetMs_;
    QMap<int, QSpinBox*> settleMs_;
    QMap<int, QComboBox*> boardPresent_;
    QLabel* lblTest_ = nullptr;
    QLabel* lblNote_ = nullptr;
    QPushButton* cmdOK_ = nullptr;
    QTimer* poll_ = nullptr;
};
