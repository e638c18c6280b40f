#pragma once
// The serial devices present on this machine, for the Serial Ports windows, the label beside a
// port list, --list-ports and the explanation of a device that is missing. ListSerialDevices is
// the real list; windows and tests take a DeviceLister so that a test can hand in a list of its
// own.

#include <QList>
#include <QString>

#include <functional>

struct SerialDeviceInfo {
    QString path;          // /dev/ttyUSB0
    QString description;   // "FT232R USB UART" (empty when the driver gives none)
    QString manufacturer;  // "FTDI"
    QString serialNumber;  // "A50285BI"
    QString stableName;    // /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0, or empty

    bool operator==(const SerialDeviceInfo&) const = default;
};

using DeviceLister = std::function<QList<SerialDeviceInfo>()>;

// Where udev keeps a name for each USB serial device that stays the same whichever socket the
// adapter is plugged into and whatever else is plugged in (its maker, model and serial number).
inline constexpr char kStableNameFolder[] = "/dev/serial/by-id";

// The serial devices the system reports, in order of their paths, with their stable names from
// kStableNameFolder.
QList<SerialDeviceInfo> ListSerialDevices();

// Gives each device of the list the name under `folder` that links to it; a link to a device not
// in the list adds that device. Links that lead nowhere are passed over.
void AddStableNames(QList<SerialDeviceInfo>& devices, const QString& folder);

// The name a port map keeps for the device: its stable name where it has one, else its path.
QString StoredName(const SerialDeviceInfo& device);

// The device a stored or given name stands for, in the list (by its path, its stable name or the
// file a link leads to); nullptr when it is not present.
const SerialDeviceInfo* FindDevice(const QList<SerialDeviceInfo>& devices, const QString& name);
