// The serial devices present: Qt SerialPort's list and the stable names udev makes.
#include "serial_device_list.h"

#include <QDir>
#include <QFileInfo>
#include <QSerialPortInfo>
#include <QStringList>

#include <algorithm>

namespace {

// The file a device name leads to once every link is followed; the name itself when it leads
// nowhere.
QString Resolved(const QString& name)
{
    const QString target = QFileInfo(name).canonicalFilePath();
    return target.isEmpty() ? name : target;
}

}  // namespace

QList<SerialDeviceInfo> ListSerialDevices()
{
    QList<SerialDeviceInfo> devices;
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts())
        devices.append({port.systemLocation(), port.description(), port.manufacturer(), port.serialNumber(),
                        QString()});
    AddStableNames(devices, QString::fromLatin1(kStableNameFolder));
    std::sort(devices.begin(), devices.end(),
              [](const SerialDeviceInfo& a, const SerialDeviceInfo& b) { return a.path < b.path; });
    return devices;
}

void AddStableNames(QList<SerialDeviceInfo>& devices, const QString& folder)
{
    const QDir dir(folder);
    const QStringList links =
        dir.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString& link : links) {
        const QString stable = dir.absoluteFilePath(link);
        if (!QFileInfo(stable).isSymLink())
            continue;
        const QString target = QFileInfo(stable).canonicalFilePath();
        if (target.isEmpty())
            continue;
        auto it = std::find_if(devices.begin(), devices.end(),
                               [&](const SerialDeviceInfo& d) { return Resolved(d.path) == target; });
        if (it == devices.end())
            devices.append({target, QString(), QString(), QString(), stable});
        else if (it->stableName.isEmpty())
            it->stableName = stable;
    }
}

QString StoredName(const SerialDeviceInfo& device)
{
    return device.stableName.isEmpty() ? device.path : device.stableName;
}

const SerialDeviceInfo* FindDevice(const QList<SerialDeviceInfo>& devices, const QString& name)
{
    if (name.isEmpty())
        return nullptr;
    for (const SerialDeviceInfo& d : devices) {
        if (d.path == name || (!d.stableName.isEmpty() && d.stableName == name))
            return &d;
    }
    // A name that is a link of its own (made by hand, or by a simulator) counts when it leads to a
    // present device; a stable name whose adapter is unplugged leads nowhere.
    const QString target = QFileInfo(name).canonicalFilePath();
    if (target.isEmpty())
        return nullptr;
    for (const SerialDeviceInfo& d : devices) {
        if (Resolved(d.path) == target)
            return &d;
    }
    return nullptr;
}
