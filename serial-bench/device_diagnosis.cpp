// Why a local serial device would not open: its existence, its lock files and their holders,
// the user's access rights.
#include "device_diagnosis.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace {

constexpr char kDeviceFolder[] = "/dev/";
constexpr char kLockPrefix[] = "LCK..";
// The group that may open serial devices on Debian, when the device's own says nothing.
constexpr char kSerialGroup[] = "dialout";
constexpr qint64 kLockLineLimit = 64;
constexpr qint64 kProcessNameLimit = 256;

// The process a lock file names: its first line holds the process id in decimal (padded with
// blanks in the classic files; Qt's add the program's and the host's names on lines of their
// own). 0 when there is none.
qint64 LockHolder(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    bool ok = false;
    const qint64 pid = file.readLine(kLockLineLimit).trimmed().toLongLong(&ok);
    return ok && pid > 0 ? pid : 0;
}

}  // namespace

bool PortProbe::DeviceExists(const QString& path)
{
    return QFileInfo::exists(path);
}

bool PortProbe::MayReadWrite(const QString& path)
{
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
}

QString PortProbe::GroupOf(const QString& path)
{
    return QFileInfo(path).group();
}

QStringList PortProbe::DefaultLockFolders()
{
    return {QStringLiteral("/var/lock"), QStringLiteral("/run/lock"), QStringLiteral("/etc/locks"),
            QStringLiteral("/var/spool/locks"), QStringLiteral("/var/spool/uucp"), QDir::tempPath()};
}

QString LockFileName(const QString& device)
{
    QString name = device;
    if (name.startsWith(QLatin1String(kDeviceFolder)))
        name.remove(0, qsizetype(qstrlen(kDeviceFolder)));
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    return QLatin1String(kLockPrefix) + name;
}

DeviceDiagnosis DiagnoseDevice(const QString& device, const PortProbe& probe)
{
    DeviceDiagnosis out;
    if (!probe.exists(device)) {  // a stable name whose adapter is unplugged too
        out.fault = DeviceFault::NoSuchDevice;
        return out;
    }
    // A lock file of a living process, named after the device as given or after the file a link
    // leads to (programs differ in which they take).
    QStringList names{LockFileName(device)};
    const QString canonical = QFileInfo(device).canonicalFilePath();
    if (!canonical.isEmpty() && !names.contains(LockFileName(canonical)))
        names << LockFileName(canonical);
    for (const QString& folder : probe.lockFolders) {
        for (const QString& name : names) {
            const qint64 pid = LockHolder(QDir(folder).filePath(name));
            const QString process = QDir(probe.processFolder).filePath(QString::number(pid));
            if (pid == 0 || !QFileInfo::exists(process))
                continue;  // no lock, or a stale one of a process that has ended
            out.fault = DeviceFault::InUse;
            out.holderPid = pid;
            QFile comm(QDir(process).filePath(QStringLiteral("comm")));
            if (comm.open(QIODevice::ReadOnly))
                out.holderName = QString::fromLocal8Bit(comm.readLine(kProcessNameLimit).trimmed());
            return out;
        }
    }
    if (!probe.mayReadWrite(device)) {
        out.fault = DeviceFault::NoPermission;
        out.group = probe.groupOf ? probe.groupOf(device) : QString();
        if (out.group.isEmpty() || out.group == QLatin1String("root"))
            out.group = QString::fromLatin1(kSerialGroup);
        return out;
    }
    out.fault = DeviceFault::Other;
    return out;
}
