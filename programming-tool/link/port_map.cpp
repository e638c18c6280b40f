// The port map: the rule of which device a port number opens, and the file that keeps the map.

#include "port_map.h"

#include "network_port.h"
#include "settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

namespace {

constexpr char kMapFileName[] = "ports.ini";
constexpr char kPortsSection[] = "Ports";
constexpr char kDevFolder[] = "/dev/";

// Where a port's choice comes from, for a label's detail.
QString Source(int n, PortSource source)
{
    switch (source) {
    case PortSource::Environment:
        return QStringLiteral("set by the environment variable ") + PortVariable(n);
    case PortSource::Map:
        return QStringLiteral("chosen in File > Serial Ports...");
    case PortSource::Default:
        break;
    }
    return QStringLiteral("not mapped in File > Serial Ports...");
}

}  // namespace

QString PortVariable(int n)
{
    return QStringLiteral("COM") + QString::number(n);
}

QString DefaultDevice(int n)
{
    return QStringLiteral("/dev/ttyS") + QString::number(n - 1);
}

PortChoice ResolvePort(int n, const PortMap& map)
{
    const QString fromEnv = qEnvironmentVariable(PortVariable(n).toLatin1().constData());
    if (!fromEnv.isEmpty())
        return {fromEnv, PortSource::Environment};
    const QString mapped = map.value(n);
    if (!mapped.isEmpty())
        return {mapped, PortSource::Map};
    return {DefaultDevice(n), PortSource::Default};
}

PortDescription DescribePort(int n, const PortMap& map, const QList<SerialDeviceInfo>& devices)
{
    const PortChoice choice = ResolvePort(n, map);
    if (IsNetworkPortName(choice.device)) {
        // Whether the server is there shows only when the port opens.
        PortDescription out;
        out.present = true;
        out.text = choice.device;
        out.detail = QStringLiteral("Port ") + QString::number(n) + QStringLiteral(" opens the network port ")
                     + choice.device + QStringLiteral(" (") + Source(n, choice.source) + QStringLiteral(").");
        return out;
    }
    const QString resolved = QFileInfo(choice.device).canonicalFilePath();
    PortDescription out;
    out.present = !resolved.isEmpty();
    QString what = choice.device;
    if (const SerialDeviceInfo* info = FindDevice(devices, choice.device))
        what = DeviceSummary(*info);
    else if (out.present && resolved != choice.device)
        what = choice.device + QStringLiteral(" (") + resolved + QLatin1Char(')');
    const QString source = Source(n, choice.source);
    out.text = QStringLiteral("not present");
    if (out.present) {
        // Short, for a narrow label: "ttyUSB0" for /dev/ttyUSB0.
        const QLatin1String dev(kDevFolder);
        out.text = resolved.startsWith(dev) ? resolved.mid(dev.size()) : resolved;
    }
    out.detail = QStringLiteral("Port ") + QString::number(n) + QStringLiteral(" opens ") + what
                 + (out.present ? QString() : QStringLiteral(", which is not present"))
                 + QStringLiteral(" (") + source + QStringLiteral(").");
    return out;
}

namespace PortMapFile {

QString FilePath()
{
    return QFileInfo(SettingsStore::FilePath()).absoluteDir().filePath(QString::fromLatin1(kMapFileName));
}

PortMap Read()
{
    PortMap map;
    const QString path = FilePath();
    if (!QFileInfo::exists(path))
        return map;
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QString::fromLatin1(kPortsSection));
    for (const QString& key : file.childKeys()) {
        bool ok = false;
        const int n = key.toInt(&ok);
        const QString device = file.value(key).toString().trimmed();
        if (ok && n >= kFirstPort && n <= kLastPort && !device.isEmpty())
            map.insert(n, device);
    }
    return map;
}

bool Write(const PortMap& map, QString* why)
{
    const QString path = FilePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (why)
            *why = QStringLiteral("the folder '") + folder + QStringLiteral("' cannot be made");
        return false;
    }
    QSettings file(path, QSettings::IniFormat);
    file.remove(QString::fromLatin1(kPortsSection));
    file.beginGroup(QString::fromLatin1(kPortsSection));
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        file.setValue(QString::number(it.key()), it.value());
    file.endGroup();
    file.sync();
    if (file.status() == QSettings::NoError)
        return true;
    if (why)
        *why = QStringLiteral("the file '") + path + QStringLiteral("' cannot be written");
    return false;
}

}  // namespace PortMapFile
