// Why a port would not open, and what to do about it.
#include "port_failure.h"

#include "network_address.h"
#include "port_texts.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <unistd.h>

namespace {

const char kLockPrefix[] = "LCK..";
const char kDeviceFolder[] = "/dev/";
const char kProcessNameFile[] = "comm";

QString T(const char* text)
{
    return QString::fromLatin1(text);
}

// The pid in a lock file: the first line, in decimal (Qt's lock files and the classic ASCII
// ones alike). 0 when there is none.
qint64 LockHolder(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = file.readLine(64).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

// The holder of a lock of device that is still running, and its name; a lock of a process that
// has ended is stale and says nothing.
bool FindLockHolder(const QString& device, const PortFailureProbe& probe, qint64& pid, QString& name)
{
    QStringList names{LockFileName(device)};
    const QString canonical = QFileInfo(device).canonicalFilePath();
    if (!canonical.isEmpty() && !names.contains(LockFileName(canonical)))
        names << LockFileName(canonical);
    for (const QString& folder : probe.lockFolders) {
        for (const QString& lockName : names) {
            const qint64 holder = LockHolder(QDir(folder).filePath(lockName));
            const QString process = QDir(probe.procFolder).filePath(QString::number(holder));
            if (holder == 0 || !QFileInfo::exists(process))
                continue;
            QFile comm(QDir(process).filePath(T(kProcessNameFile)));
            pid = holder;
            name = comm.open(QIODevice::ReadOnly) ? QString::fromLocal8Bit(comm.readAll().trimmed())
                                                  : QString();
            if (name.isEmpty())
                name = T(port_texts::kUnnamedProgram);
            return true;
        }
    }
    return false;
}

}  // namespace

QStringList PortFailureProbe::DefaultLockFolders()
{
    return {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"), QDir::tempPath()};
}

int PortFailureProbe::AccessError(const QString& device)
{
    return ::access(QFile::encodeName(device).constData(), R_OK | W_OK) == 0 ? 0 : errno;
}

QString LockFileName(const QString& device)
{
    QString name = device;
    if (name.startsWith(T(kDeviceFolder)))
        name.remove(0, int(qstrlen(kDeviceFolder)));
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return T(kLockPrefix) + name;
}

PortFailure ExplainOpenFailure(const QString& portName, const QString& device, const QString& osReason,
                               const DeviceLister& listDevices, const PortFailureProbe& probe)
{
    PortFailure failure;
    failure.portName = portName;
    failure.device = device;
    failure.osReason = osReason;
    if (!QFileInfo::exists(device)) {  // a stable name whose adapter is unplugged too
        failure.kind = PortFailureKind::NoSuchDevice;
        if (listDevices)
            failure.present = listDevices();
    } else if (FindLockHolder(device, probe, failure.pid, failure.processName)) {
        failure.kind = PortFailureKind::InUse;
    } else if (const int error = probe.accessError(device); error == EACCES || error == EPERM) {
        failure.kind = PortFailureKind::NoPermission;
    } else {
        failure.kind = PortFailureKind::Other;
    }
    return failure;
}

PortFailure ExplainNetworkFailure(const QString& portName, const QString& device, PortFault fault,
                                  const QString& osReason)
{
    PortFailure failure;
    failure.portName = portName;
    failure.device = device;
    failure.osReason = osReason;
    switch (fault) {
    case PortFault::BadAddress: failure.kind = PortFailureKind::BadNetworkAddress; break;
    case PortFault::HostNotFound: failure.kind = PortFailureKind::HostNotFound; break;
    case PortFault::ConnectionRefused: failure.kind = PortFailureKind::ConnectionRefused; break;
    case PortFault::TimedOut: failure.kind = PortFailureKind::ConnectTimedOut; break;
    case PortFault::NotComPortServer: failure.kind = PortFailureKind::NotComPortServer; break;
    case PortFault::SettingRefused: failure.kind = PortFailureKind::SettingsRefused; break;
    case PortFault::None:
    case PortFault::NotFound:
    case PortFault::Denied:
    case PortFault::ConnectionClosed:
    case PortFault::Other: failure.kind = PortFailureKind::Other; break;
    }
    return failure;
}

QString LineLostText(const QString& portShown, const QString& device, const QString& where)
{
    return T(IsNetworkDevice(device) ? port_texts::kConnectionLost : port_texts::kLineLost)
        .arg(portShown, where);
}

QString PortFailureText(const PortFailure& failure)
{
    const std::optional<NetworkAddress> address = ParseNetworkAddress(failure.device);
    const QString server = address ? HostAndPort(*address) : failure.device;
    QString reason;
    switch (failure.kind) {
    case PortFailureKind::NoPermission:
        reason = T(port_texts::kNoPermission);
        break;
    case PortFailureKind::InUse:
        reason = T(port_texts::kInUse).arg(failure.processName, QString::number(failure.pid));
        break;
    case PortFailureKind::NoSuchDevice: {
        QStringList lines{T(port_texts::kNoSuchDevice)};
        if (failure.present.isEmpty()) {
            lines << T(port_texts::kNoDevicePresent);
        } else {
            lines << T(port_texts::kDevicesPresent);
            for (const SerialDevice& device : failure.present)
                lines << QStringLiteral("    ") + DeviceSummary(device);
        }
        if (failure.portName != failure.device)  // a numbered port: the map chooses its device
            lines << QString() << T(port_texts::kChooseInSerialPorts).arg(failure.portName);
        reason = lines.join(QLatin1Char('\n'));
        break;
    }
    case PortFailureKind::SettingsRefused:
        reason = IsNetworkDevice(failure.device)
                     ? T(port_texts::kServerRefusedSettings).arg(failure.lineSettings, failure.osReason)
                     : T(port_texts::kSettingsRefused).arg(failure.lineSettings);
        break;
    case PortFailureKind::BadNetworkAddress:
        reason = T(port_texts::kBadNetworkAddress);
        break;
    case PortFailureKind::HostNotFound:
        reason = T(port_texts::kHostNotFound).arg(address ? address->host : failure.device);
        break;
    case PortFailureKind::ConnectionRefused:
        reason = T(port_texts::kConnectionRefused).arg(server);
        break;
    case PortFailureKind::ConnectTimedOut:
        reason = T(port_texts::kConnectTimedOut).arg(server).arg(kNetworkConnectMs / 1000);
        break;
    case PortFailureKind::NotComPortServer:
        reason = T(port_texts::kNotComPortServer).arg(server);
        break;
    case PortFailureKind::Other:
        reason = T(port_texts::kSystemSays).arg(failure.osReason);
        break;
    }
    const QString what = failure.portName == failure.device
                             ? failure.device
                             : QStringLiteral("%1 (%2)").arg(failure.portName, failure.device);
    return T(port_texts::kOpenFailed).arg(what) + QStringLiteral("\n\n")
           + reason;
}
