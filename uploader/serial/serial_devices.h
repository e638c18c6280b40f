#pragma once
// The serial devices present on this machine, for the Serial Ports window and for telling the
// operator which devices there are when a port names a missing one.

#include <QList>
#include <QString>

#include <functional>

// udev's folder of stable names: one link per adapter, named after its maker, model and serial
// number, so that it does not move when the adapter goes into another socket.
inline constexpr char kStableNameFolder[] = "/dev/serial/by-id";

struct SerialDevice {
    QString path;          // /dev/ttyUSB0
    QString description;   // as the driver names the adapter
    QString manufacturer;
    QString serialNumber;
    QString stableName;    // the link in the stable-name folder, empty when there is none

    bool operator==(const SerialDevice&) const = default;
};

// The devices present, in order of their paths.
using DeviceLister = std::function<QList<SerialDevice>()>;

// Qt's list of serial ports, each with its stable name from byIdFolder.
QList<SerialDevice> ListSerialDevices(const QString& byIdFolder = QString::fromLatin1(kStableNameFolder));

// The link in byIdFolder that leads to device (full path), or empty.
QString StableNameOf(const QString& device, const QString& byIdFolder);

// What a port map stores for the device: its stable name where it has one, else its path.
QString StoredName(const SerialDevice& device);

// A device as the windows name it: a stable name by its link's own name (the folder says
// nothing), any other device by its path.
QString ShortName(const QString& device);

// One line for the device: the path, then description, maker and serial number where known.
QString DeviceSummary(const SerialDevice& device);
