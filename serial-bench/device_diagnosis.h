#pragma once
// Why a local serial device would not open, found out after the fact: it is not there, a living
// process holds its lock file, the user may not read and write it, or none of these. The facts
// only; each program says them in its own words. The machine is seen through a PortProbe, so that
// tests can stand in for each part of it.

#include <QString>
#include <QStringList>

#include <functional>

// The machine as DiagnoseDevice sees it; a default-made probe is the real one.
struct PortProbe {
    std::function<bool(const QString& path)> exists = DeviceExists;
    std::function<bool(const QString& path)> mayReadWrite = MayReadWrite;  // the user's access rights
    std::function<QString(const QString& path)> groupOf = GroupOf;          // "dialout"
    // Where serial programs put their LCK..<name> files, first used first.
    QStringList lockFolders = DefaultLockFolders();
    // Holds <pid>/comm for each running process.
    QString processFolder = QStringLiteral("/proc");

    static PortProbe System() { return {}; }
    static bool DeviceExists(const QString& path);
    static bool MayReadWrite(const QString& path);
    static QString GroupOf(const QString& path);
    static QStringList DefaultLockFolders();
};

enum class DeviceFault {
    None,
    NoSuchDevice,  // nothing by that name (an adapter unplugged, a port this machine lacks)
    InUse,         // a living process holds the device's lock file
    NoPermission,  // the user may not read and write it
    Other,         // there, not locked and allowed: the system's own words say why
};

struct DeviceDiagnosis {
    DeviceFault fault = DeviceFault::None;
    qint64 holderPid = 0;  // InUse: the process the lock file names
    QString holderName;    // InUse: that process's name, empty when it cannot be read
    QString group;         // NoPermission: the group the device is open to ("dialout" when unknown)
};

// The name of a device's lock file: its path below /dev with every "/" as "_", after "LCK.."
// (LCK..ttyUSB0, LCK..pts_3).
QString LockFileName(const QString& device);

// Why the local device (a path, not a port on the network) would not open.
DeviceDiagnosis DiagnoseDevice(const QString& device, const PortProbe& probe = PortProbe::System());
