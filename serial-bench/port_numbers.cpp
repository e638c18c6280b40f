// Port numbers to devices: the environment, the user's map, the default; the map's section of
// ports.ini.
#include "port_numbers.h"

#include "network_port_name.h"
#include "ports_ini.h"

#include <QFileInfo>
#include <QSettings>

namespace {

constexpr char kPortsSection[] = "Ports";
constexpr char kDeviceFolder[] = "/dev/";

bool IsPortNumber(int n)
{
    return n >= kFirstPort && n <= kLastPort;
}

}  // namespace

QString ComPortName(int n)
{
    return QStringLiteral("COM") + QString::number(n);
}

QString DefaultDevice(int n)
{
    return QStringLiteral("/dev/ttyS") + QString::number(n - 1);
}

QString FullDevicePath(const QString& name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || IsNetworkPortName(name))
        return name;
    return QString::fromLatin1(kDeviceFolder) + name;
}

PortDevice ResolvePort(int n, const PortMap& map)
{
    const QString fromEnvironment = qEnvironmentVariable(ComPortName(n).toLatin1().constData()).trimmed();
    if (!fromEnvironment.isEmpty())
        return {FullDevicePath(fromEnvironment), PortSource::Environment};
    const QString mapped = map.value(n);
    if (!mapped.isEmpty())
        return {FullDevicePath(mapped), PortSource::Map};
    return {DefaultDevice(n), PortSource::Default};
}

PortMap ReadPortMap(const QString& path)
{
    PortMap map;
    if (!QFileInfo::exists(path))
        return map;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QString::fromLatin1(kPortsSection));
    for (const QString& key : file.childKeys()) {
        bool isNumber = false;
        const int n = key.toInt(&isNumber);
        const QString device = file.value(key).toString().trimmed();
        if (isNumber && IsPortNumber(n) && !device.isEmpty())
            map.insert(n, device);
    }
    return map;
}

bool WritePortMap(const QString& path, const PortMap& map, QString* why)
{
    return ChangePortsIni(path, [&map](QSettings& file) {
        file.remove(QString::fromLatin1(kPortsSection));
        file.beginGroup(QString::fromLatin1(kPortsSection));
        for (auto it = map.cbegin(); it != map.cend(); ++it) {
            if (IsPortNumber(it.key()) && !it.value().trimmed().isEmpty())
                file.setValue(QString::number(it.key()), it.value().trimmed());
        }
        file.endGroup();
    }, why);
}
