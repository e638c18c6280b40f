// The serial devices present, with their stable names.
#include "serial_devices.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

#include <algorithm>

// Builds one entry for each port Qt reports, looks up each one's stable name, then sorts by path
// so that the order does not follow Qt's enumeration.
QList<SerialDevice> ListSerialDevices(const QString& byIdFolder)
{
    QList<SerialDevice> devices;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        const QString path = info.systemLocation();
        devices << SerialDevice{path, info.description(), info.manufacturer(), info.serialNumber(),
                                StableNameOf(path, byIdFolder)};
    }
    std::sort(devices.begin(), devices.end(),
              [](const SerialDevice& a, const SerialDevice& b) { return a.path < b.path; });
    return devices;
}

QString StableNameOf(const QString& device, const QString& byIdFolder)
{
    // Follows any links to the real file. A device that does not exist gives an empty path, and so
    // no stable name.
    const QString target = QFileInfo(device).canonicalFilePath();
    if (target.isEmpty())
        return {};
    const QDir folder(byIdFolder);
    // System and Hidden widen the listing past plain files and dot names. Sorting by name means
    // that, when two links lead to one device, the first by name is returned.
    const QStringList names = folder.entryList(
        QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& name : names) {
        const QString link = folder.absoluteFilePath(name);
        // Only links count, matched by their resolved target, so usb-X leading to /dev/ttyUSB0
        // matches /dev/ttyUSB0 or any link to it. The link's full path is returned, not its
        // target.
        if (QFileInfo(link).isSymLink() && QFileInfo(link).canonicalFilePath() == target)
            return link;
    }
    return {};
}

QString StoredName(const SerialDevice& device)
{
    return device.stableName.isEmpty() ? device.path : device.stableName;
}

QString ShortName(const QString& device)
{
    const QString folder = QString::fromLatin1(kStableNameFolder) + QLatin1Char('/');
    // With the folder /dev/serial/by-id, the prefix is /dev/serial/by-id/, so
    // /dev/serial/by-id/usb-X gives usb-X and /dev/ttyUSB0 is returned unchanged.
    return device.startsWith(folder) ? device.mid(folder.size()) : device;
}

QString DeviceSummary(const SerialDevice& device)
{
    QStringList details;
    for (const QString& detail : {device.description, device.manufacturer, device.serialNumber})
        if (!detail.isEmpty())
            details << detail;
    return details.isEmpty() ? device.path
                             : QStringLiteral("%1 (%2)").arg(device.path, details.join(QStringLiteral(", ")));
}
