#pragma once
// Why a port would not open, in words an operator can act on: no permission (join the dialout
// group), in use (by which process, as its lock file tells), no such device (which devices are
// present), the line settings refused, or what the system said; for a port on the network: a
// name that is no address, no such host, the connection refused or unanswered, a server without
// COM port control.

#include "serial_devices.h"
#include "port_line.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

enum class PortFailureKind {
    NoPermission,
    InUse,
    NoSuchDevice,
    SettingsRefused,
    Other,
    BadNetworkAddress,
    HostNotFound,
    ConnectionRefused,
    ConnectTimedOut,
    NotComPortServer,
};

struct PortFailure {
    PortFailureKind kind = PortFailureKind::Other;
    QString portName;             // COM1
    QString device;               // the device the number opens
    QString osReason;             // the system's words
    qint64 pid = 0;               // InUse: the holder named by the lock file
    QString processName;          // InUse: the holder's name
    QList<SerialDevice> present;  // NoSuchDevice: the devices there are
    QString lineSettings;         // SettingsRefused: what was asked, in words
};

// Where the facts about a device come from; tests put folders of their own here.
struct PortFailureProbe {
    // Folders that hold the lock files LCK..<device> of programs that have a device open.
    QStringList lockFolders = DefaultLockFolders();
    // Holds <pid>/comm for each running process.
    QString procFolder = QStringLiteral("/proc");
    // The error number that asking for read and write access to the device gives, 0 when allowed.
    std::function<int(const QString& device)> accessError = AccessError;

    static QStringList DefaultLockFolders();
    static int AccessError(const QString& device);
};

// The name of the lock file of a device: its path below /dev with "/" turned into "_",
// after "LCK..".
QString LockFileName(const QString& device);

// Why device, which portName opens, would not open; osReason is what the system said.
PortFailure ExplainOpenFailure(const QString& portName, const QString& device, const QString& osReason,
                               const DeviceLister& listDevices,
                               const PortFailureProbe& probe = PortFailureProbe());

// Why the network port device, which portName opens, would not open, from what the line found.
PortFailure ExplainNetworkFailure(const QString& portName, const QString& device, PortFault fault,
                                  const QString& osReason);

// The message: the port and device, a blank line, the reason and what to do.
QString PortFailureText(const PortFailure& failure);

// Why an upload could not go on: the line (portShown names it; device is what it opens) went
// away where the upload was (where: "at the record at line 12 of app.hex").
QString LineLostText(const QString& portShown, const QString& device, const QString& where);
