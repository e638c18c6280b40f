// Port numbers to devices: the environment, the user's map, the default; the map's section of
// ports.ini.
#include "port_numbers.h"

#include "network_port_name.h"
#include "ports_ini.h"
#include "input_file.h"

#include <QFileInfo>
#include <QSettings>

namespace {

constexpr char kPortsSection[] = "Ports";
constexpr char kDeviceFolder[] = "/dev/";

bool IsPortNumber(int n)
{
    // Inclusive range 1..255. ReadPortMap and WritePortMap use it to pass over any other key.
    return n >= kFirstPort && n <= kLastPort;
}

}  // namespace

QString ComPortName(int n)
{
    return QStringLiteral("COM") + QString::number(n);
}

QString DefaultDevice(int n)
{
    // Port numbers start at 1 and device numbers at 0, so port 1 opens /dev/ttyS0 and port 3 opens
    // /dev/ttyS2.
    return QStringLiteral("/dev/ttyS") + QString::number(n - 1);
}

QString FullDevicePath(const QString& name)
{
    // An empty name, an absolute path or a network name is returned unchanged. Any other name gets
    // /dev/ in front, so "ttyUSB0" becomes "/dev/ttyUSB0".
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')) || IsNetworkPortName(name))
        return name;
    return QString::fromLatin1(kDeviceFolder) + name;
}

// Why a name from the map or a variable cannot be opened at all; empty when it can be tried.
QString UnusableNameProblem(const QString& name)
{
    for (const QChar c : name) {
        // Surrogate halves are let through because isPrint judges each half of a pair alone and
        // would refuse a character outside the basic plane.
        if (!c.isPrint() && !c.isSurrogate())
            return QStringLiteral("it holds characters that are not printable");
    }
    QString why;
    // A name is parsed only when it looks like a network port. The parser's own reason becomes the
    // problem.
    if (IsNetworkPortName(name) && !ParseNetworkPortName(name, &why))
        return why;
    return QString();
}

PortDevice ResolvePort(int n, const PortMap& map)
{
    // Builds an Unusable result with an empty device, so the caller gets no device rather than
    // /dev/ttyS<n-1>.
    const auto unusable = [n](const QString& where, const QString& name, const QString& why) {
        return PortDevice{QString(), PortSource::Unusable,
                          QStringLiteral("Port %1 cannot be used: %2 names \"%3\" for it, and %4.")
                              .arg(n)
                              .arg(where, PrintableName(name), why)};
    };
    // Reads the variable COM<n>, for example COM3 for port 3. A value of only blanks trims to
    // empty and counts as unset, so the map is tried next.
    const QString fromEnvironment = qEnvironmentVariable(ComPortName(n).toLatin1().constData()).trimmed();
    if (!fromEnvironment.isEmpty()) {
        const QString problem = UnusableNameProblem(fromEnvironment);
        if (!problem.isEmpty())
            return unusable(QStringLiteral("the variable ") + ComPortName(n), fromEnvironment, problem);
        return {FullDevicePath(fromEnvironment), PortSource::Environment};
    }
    // QMap::value gives an empty string for a number the map lacks, which falls through to the
    // default.
    const QString mapped = map.value(n);
    if (!mapped.isEmpty()) {
        const QString problem = UnusableNameProblem(mapped);
        if (!problem.isEmpty())
            return unusable(QStringLiteral("the entry %1 of [Ports] in ports.ini").arg(n), mapped, problem);
        return {FullDevicePath(mapped), PortSource::Map};
    }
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
        const QString device = PortsIniText(file.value(key)).trimmed();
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
