#pragma once
// Why a port would not open, in words an operator can act on: no permission (join the dialout
// group), in use (by which process, as its lock file tells), no such device (which devices are
// present), the line settings refused, or what the system said; for a port on the network: a
// name that is no address, no such host, the connection refused or unanswered, a server without
// COM port control.

#include "device_diagnosis.h"
#include "port_line.h"
#include "serial_device_list.h"

#include <QList>
#include <QString>
#include <QStringList>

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
    QString portName;                 // COM1
    QString device;                   // the device the number opens
    QString osReason;                 // the system's words
    qint64 pid = 0;                   // InUse: the holder named by the lock file
    QString processName;              // InUse: the holder's name
    QList<SerialDeviceInfo> present;  // NoSuchDevice: the devices there are
    QString lineSettings;             // SettingsRefused: what was asked, in words
};

// Why device, which portName opens, would not open; osReason is what the system said. The facts
// come from the bench's diagnosis (device_diagnosis.h) through probe.
PortFailure ExplainOpenFailure(const QString& portName, const QString& device, const QString& osReason,
                               const DeviceLister& listDevices,
                               const PortProbe& probe = PortProbe::System());

// Why the network port device, which portName opens, would not open, from what the line found.
PortFailure ExplainNetworkFailure(const QString& portName, const QString& device, PortFault fault,
                                  const QString& osReason);

// The message: the port and device, a blank line, the reason and what to do.
QString PortFailureText(const PortFailure& failure);

// Why an upload could not go on: the line (portShown names it; device is what it opens) went
// away where the upload was (where: "at the record at line 12 of app.hex").
QString LineLostText(const QString& portShown, const QString& device, const QString& where);
