// Bramlet's port map file and its words for what a port number opens.

#include "port_map.h"

#include "network_port_name.h"
#include "settings_store.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

namespace {

// Joined to the settings store's folder by PortMapPath.
constexpr char kMapFileName[] = "ports.ini";
// Stripped from a resolved path to give the short label text.
constexpr char kDevFolder[] = "/dev/";

// Where a port's choice comes from, for a label's detail.
QString Source(int n, PortSource source)
{
    // Default, and any source not listed, give the "not mapped" wording.
    switch (source) {
    case PortSource::Environment:
        return QStringLiteral("set by the environment variable ") + ComPortName(n);
    case PortSource::Map:
        return QStringLiteral("chosen in File > Serial Ports...");
    case PortSource::Default:
        break;
    }
    return QStringLiteral("not mapped in File > Serial Ports...");
}

}  // namespace

// Only the fields that are not empty are joined. With all three empty, the result is the bare
// path.
QString DeviceSummary(const SerialDeviceInfo& info)
{
    QStringList about;
    if (!info.description.isEmpty())
        about << info.description;
    if (!info.manufacturer.isEmpty())
        about << info.manufacturer;
    if (!info.serialNumber.isEmpty())
        about << QStringLiteral("serial number ") + info.serialNumber;
    if (about.isEmpty())
        return info.path;
    return info.path + QStringLiteral(": ") + about.join(QStringLiteral(", "));
}

PortDescription DescribePort(int n, const PortMap& map, const QList<SerialDeviceInfo>& devices)
{
    // A network name is never looked up as a file: it always counts as present, and its label text
    // is the name itself.
    const PortDevice choice = ResolvePort(n, map);
    if (IsNetworkPortName(choice.device)) {
        // Whether the server is there shows only when the port opens.
        PortDescription out;
        out.present = true;
        out.text = choice.device;
        out.detail = QStringLiteral("Port ") + QString::number(n) + QStringLiteral(" opens the network port ")
                     + choice.device + QStringLiteral(" (") + Source(n, choice.source) + QStringLiteral(").");
        return out;
    }
    // canonicalFilePath follows links and is empty for a path that does not exist, which decides
    // present. For example, a by-id link resolves to /dev/ttyUSB0.
    const QString resolved = QFileInfo(choice.device).canonicalFilePath();
    PortDescription out;
    out.present = !resolved.isEmpty();
    QString what = choice.device;
    // A device found in the list is described by its summary first. Otherwise a name that resolves
    // elsewhere shows both the name and its target.
    if (const SerialDeviceInfo* info = FindDevice(devices, choice.device))
        what = DeviceSummary(*info);
    else if (out.present && resolved != choice.device)
        what = choice.device + QStringLiteral(" (") + resolved + QLatin1Char(')');
    const QString source = Source(n, choice.source);
    out.text = QStringLiteral("not present");
    if (out.present) {
        // Short, for a narrow label: "ttyUSB0" for /dev/ttyUSB0.
        const QLatin1String dev(kDevFolder);
        // A path outside /dev/ keeps its full resolved form.
        out.text = resolved.startsWith(dev) ? resolved.mid(dev.size()) : resolved;
    }
    out.detail = QStringLiteral("Port ") + QString::number(n) + QStringLiteral(" opens ") + what
                 + (out.present ? QString() : QStringLiteral(", which is not present"))
                 + QStringLiteral(" (") + source + QStringLiteral(").");
    return out;
}

QString PortMapPath()
{
    // The map shares the settings file's folder whatever the settings file is called.
    return QFileInfo(SettingsStore::FilePath()).absoluteDir().filePath(QString::fromLatin1(kMapFileName));
}
