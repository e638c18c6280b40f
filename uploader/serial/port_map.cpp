// Quorra's port map file and its words for the devices.
#include "port_map.h"

#include <QStandardPaths>
#include <QStringList>

namespace {

const char kConfigFolder[] = "Quorra";
const char kMapFileName[] = "ports.ini";

}  // namespace

QString PortMapPath()
{
    // Joins the platform's generic config location, the folder and the file name with slashes: a
    // location of /home/u/.config gives /home/u/.config/Quorra/ports.ini.
    return QStringLiteral("%1/%2/%3")
        .arg(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
             QString::fromLatin1(kConfigFolder), QString::fromLatin1(kMapFileName));
}

QString PortDevicePath(uint8_t portNumber)
{
    // Reads the map file again on every call, resolves the number by the rule, and keeps only the
    // device.
    return ResolvePort(portNumber, ReadPortMap(PortMapPath())).device;
}

QString ShortName(const QString& device)
{
    const QString folder = QString::fromLatin1(kStableNameFolder) + QLatin1Char('/');
    // Only names below the folder and its slash are cut: /dev/serial/by-id/usb-X gives usb-X, and
    // any other path comes back whole.
    return device.startsWith(folder) ? device.mid(folder.size()) : device;
}

QString DeviceSummary(const SerialDeviceInfo& device)
{
    QStringList details;
    for (const QString& detail : {device.description, device.manufacturer, device.serialNumber})
        if (!detail.isEmpty())
            details << detail;
    // Empty fields are skipped, so a device with no details gives its bare path and never empty
    // parentheses.
    return details.isEmpty() ? device.path
                             : QStringLiteral("%1 (%2)").arg(device.path, details.join(QStringLiteral(", ")));
}
