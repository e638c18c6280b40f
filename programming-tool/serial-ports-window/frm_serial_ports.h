#pragma once
// The Serial Ports window: one row for each of the port numbers 1 to 4 and for any other number
// in use (mapped, or named by the current profile), each with a drop-down of "not mapped" and the
// serial devices present (and a network port, typed in by its row's "Network..." button). While it
// is shown it looks at the device list about once a second, so
// an adapter plugged in or out appears or disappears without reopening it. OK writes the map
// (port_map.h); the opener learns of a change through PortMapChanged.

#include "device_list.h"
#include "port_map.h"

#include <QDialog>
#include <QIcon>
#include <QList>
#include <QMap>

class QComboBox;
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

signals:
    // OK wrote a map that differs from the one the window opened with.
    void PortMapChanged();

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
    QLabel* lblNote_ = nullptr;
    QPushButton* cmdOK_ = nullptr;
    QTimer* poll_ = nullptr;
};
