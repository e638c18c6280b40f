// Port numbers to devices: the environment, the user's map, the default.
#include "port_map.h"

#include "network_address.h"

#include <QSettings>
#include <QStandardPaths>
#include <QStringList>

namespace {

const char kPortNamePrefix[] = "COM";
const char kDefaultDevicePattern[] = "/dev/ttyS%d";  // COMn with neither variable nor map entry
const char kConfigFolder[] = "Quorra";
const char kMapFileName[] = "ports.ini";
const char kPortsSection[] = "Ports";
constexpr int kHighestPort = 255;  // port numbers keep 8 bits
const char kDeviceFolder[] = "/dev/";

// A bare device name ("ttyUSB0") names a device in /dev, as Qt SerialPort takes it; a port on
// the network stays as it is.
QString FullDevicePath(const QString& name)
{
    if (name.startsWith(QLatin1Char('/')) || IsNetworkDevice(name))
        return name;
    return QString::fromLatin1(kDeviceFolder) + name;
}

}  // namespace

QString PortName(uint8_t portNumber)
{
    return QString::asprintf("%s%d", kPortNamePrefix, int(portNumber));
}

PortDevice ResolvePort(uint8_t portNumber)
{
    const QByteArray fromEnvironment = qgetenv(PortName(portNumber).toLatin1().constData());
    if (!fromEnvironment.isEmpty())
        return {FullDevicePath(QString::fromLocal8Bit(fromEnvironment)), PortDeviceSource::Environment};
    const PortMap map = ReadPortMap();
    if (const auto mapped = map.find(portNumber); mapped != map.end())
        return {FullDevicePath(mapped->second), PortDeviceSource::Map};
    return {QString::asprintf(kDefaultDevicePattern, int(portNumber) - 1), PortDeviceSource::Default};
}

QString PortDevicePath(uint8_t portNumber)
{
    return ResolvePort(portNumber).device;
}

QString PortMapPath()
{
    return QStringLiteral("%1/%2/%3")
        .arg(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
             QString::fromLatin1(kConfigFolder), QString::fromLatin1(kMapFileName));
}

PortMap ReadPortMap()
{
    QSettings file(PortMapPath(), QSettings::IniFormat);
    file.beginGroup(QString::fromLatin1(kPortsSection));
    PortMap map;
    const QStringList keys = file.childKeys();
    for (const QString& key : keys) {
        bool isNumber = false;
        const int number = key.toInt(&isNumber);
        const QString device = file.value(key).toString();
        if (isNumber && number >= 1 && number <= kHighestPort && !device.isEmpty())
            map[number] = device;
    }
    return map;
}

bool WritePortMap(const PortMap& map)
{
    QSettings file(PortMapPath(), QSettings::IniFormat);
    file.beginGroup(QString::fromLatin1(kPortsSection));
    file.remove(QString());  // the whole section
    for (const auto& [number, device] : map)
        if (number >= 1 && number <= kHighestPort && !device.isEmpty())
            file.setValue(QString::number(number), device);
    file.endGroup();
    file.sync();
    return file.status() == QSettings::NoError;
}
