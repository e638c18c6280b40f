// Why a serial device did not open, and what the operator can do about it.

#include "port_trouble.h"

#include "network_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <unistd.h>

namespace {

// The group that may open serial devices on Debian, when the device's own cannot be read.
const QString kSerialGroup = QStringLiteral("dialout");
const QString kDevFolder = QStringLiteral("/dev/");

// The names of the lock file a program may have taken for the device: serial programs name it
// after the device's path without /dev/ and with every other "/" as "_" (LCK..ttyUSB0), some by
// the name they were given, some by the device a link leads to.
QStringList LockNames(const QString& device)
{
    QStringList names;
    for (QString path : {device, QFileInfo(device).canonicalFilePath()}) {
        if (path.isEmpty())
            continue;
        if (path.startsWith(kDevFolder))
            path.remove(0, kDevFolder.size());
        path.replace(QLatin1Char('/'), QLatin1Char('_'));
        const QString name = QStringLiteral("LCK..") + path;
        if (!names.contains(name))
            names << name;
    }
    return names;
}

// The process a lock file names: its first line holds the process id (as text, padded with
// blanks by some programs).
qint64 LockOwner(const QString& lockPath)
{
    QFile file(lockPath);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = file.readLine(64).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

// "HOST:PORT" of a network port's name, or the name itself.
QString NetworkServer(const QString& device)
{
    NetworkPortAddress address;
    return ParseNetworkPort(device, address) ? ServerText(address) : device;
}

}  // namespace

PortProbe PortProbe::System()
{
    PortProbe probe;
    probe.exists = [](const QString& path) { return QFileInfo::exists(path); };
    probe.mayReadWrite = [](const QString& path) {
        return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
    };
    probe.groupOf = [](const QString& path) { return QFileInfo(path).group(); };
    probe.lockFolders = {QStringLiteral("/var/lock"), QStringLiteral("/etc/locks"),
                         QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"),
                         QDir::tempPath()};
    probe.processFolder = QStringLiteral("/proc");
    return probe;
}

PortTrouble DiagnosePort(const QString& device, PortFault refusal, const QString& reason,
                         const PortProbe& probe)
{
    PortTrouble trouble;
    trouble.device = device;
    trouble.reason = reason;
    switch (refusal) {
    case PortFault::None:
        return trouble;
    // A network port: the refusal says it all; there is no device file to look at.
    case PortFault::ConnectionRefused:
        trouble.failure = PortFailure::ConnectionRefused;
        return trouble;
    case PortFault::HostNotFound:
        trouble.failure = PortFailure::HostNotFound;
        return trouble;
    case PortFault::TimedOut:
        trouble.failure = PortFailure::TimedOut;
        return trouble;
    case PortFault::NotComPortServer:
        trouble.failure = PortFailure::NotComPortServer;
        return trouble;
    case PortFault::SettingRefused:
        trouble.failure = PortFailure::SettingRefused;
        return trouble;
    case PortFault::NotFound:
    case PortFault::Denied:
    case PortFault::BadAddress:
    case PortFault::ConnectionClosed:
    case PortFault::Other:
        break;
    }
    if (IsNetworkPortName(device)) {
        trouble.failure = PortFailure::Other;
        return trouble;
    }
    if (refusal == PortFault::NotFound || !probe.exists(device)) {
        trouble.failure = PortFailure::NoSuchDevice;
        return trouble;
    }
    // A lock file of a living process.
    for (const QString& folder : probe.lockFolders) {
        for (const QString& name : LockNames(device)) {
            const qint64 pid = LockOwner(QDir(folder).filePath(name));
            const QString processPath = probe.processFolder + QLatin1Char('/') + QString::number(pid);
            if (pid == 0 || !QFileInfo::exists(processPath))
                continue;
            trouble.failure = PortFailure::InUse;
            trouble.holderPid = pid;
            QFile comm(processPath + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly))
                trouble.holderName = QString::fromLocal8Bit(comm.readLine(256).trimmed());
            return trouble;
        }
    }
    if (!probe.mayReadWrite(device)) {
        trouble.failure = PortFailure::NoPermission;
        trouble.group = probe.groupOf(device);
        if (trouble.group.isEmpty() || trouble.group == QLatin1String("root"))
            trouble.group = kSerialGroup;
        return trouble;
    }
    // Allowed, present and not locked, yet refused: another program holds it exclusively.
    trouble.failure = refusal == PortFault::Denied ? PortFailure::InUse : PortFailure::Other;
    return trouble;
}

QString ExplainPortFailure(const PortTrouble& trouble, int port, const QList<SerialDeviceInfo>& present)
{
    const QString serialPorts = QStringLiteral("File > Serial Ports...");
    switch (trouble.failure) {
    case PortFailure::None:
        return QString();
    case PortFailure::NoPermission:
        return QStringLiteral("You may not open ") + trouble.device
               + QStringLiteral(": it is open to the group \"") + trouble.group
               + QStringLiteral("\", which you are not in.\rTo join it, run\r    sudo usermod -aG ")
               + trouble.group + QStringLiteral(" $USER\rthen log out and in again.");
    case PortFailure::InUse: {
        const QString close = QStringLiteral("Close that program, or choose another port.");
        if (trouble.holderPid == 0)
            return trouble.device + QStringLiteral(" is in use by another program.\r") + close;
        const QString process = QStringLiteral("process ") + QString::number(trouble.holderPid);
        const QString holder = trouble.holderName.isEmpty()
                                   ? process
                                   : trouble.holderName + QStringLiteral(" (") + process + QLatin1Char(')');
        return trouble.device + QStringLiteral(" is in use by another program: ") + holder
               + QStringLiteral(".\r") + close;
    }
    case PortFailure::NoSuchDevice: {
        const QString number = QString::number(port);
        const QString missing = QStringLiteral("There is no device ") + trouble.device
                                + QStringLiteral(" (port ") + number + QStringLiteral(").\r");
        if (present.isEmpty())
            return missing + QStringLiteral("No serial device is present: plug the adapter in, then "
                                            "choose it for port ")
                   + number + QStringLiteral(" in ") + serialPorts;
        QString text = missing + QStringLiteral("Serial devices present:\r");
        for (const SerialDeviceInfo& d : present)
            text += QStringLiteral("    ") + DeviceSummary(d) + QLatin1Char('\r');
        return text + QStringLiteral("Choose the one for port ") + number + QStringLiteral(" in ")
               + serialPorts;
    }
    case PortFailure::ConnectionRefused:
        return QStringLiteral("Nothing accepts connections at ") + NetworkServer(trouble.device)
               + QStringLiteral(".\rCheck that the server (such as ser2net) runs there and exports the "
                                "adapter on that TCP port.");
    case PortFailure::HostNotFound:
        return QStringLiteral("The host of ") + trouble.device
               + QStringLiteral(" is not known.\rCheck its name, or give its address.");
    case PortFailure::TimedOut:
        return trouble.reason + QStringLiteral(".\rCheck the network, the host and its firewall, and that "
                                               "the server runs.");
    case PortFailure::NotComPortServer:
        return trouble.reason
               + QStringLiteral(".\rIf the server carries the bytes as they are, name the port socket://")
               + NetworkServer(trouble.device) + QLatin1Char('.');
    case PortFailure::SettingRefused:
        return trouble.reason
               + QStringLiteral(".\rChoose line settings that the adapter behind the server supports; a "
                                "server that carries the bytes as they are is named socket://")
               + NetworkServer(trouble.device) + QLatin1Char('.');
    case PortFailure::Other:
        break;
    }
    return QStringLiteral("Reason: ") + trouble.reason;
}
