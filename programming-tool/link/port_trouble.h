#pragma once
// Why a serial device did not open, found out after the fact, and the plain words that tell the
// operator what to do about it. DiagnosePort looks at a local device, its lock files and the
// process table through the bench's PortProbe (device_diagnosis.h), so that tests can stand in for
// each.

#include "device_diagnosis.h"
#include "port_line.h"
#include "serial_device_list.h"

#include <QString>
#include <QStringList>

enum class PortFailure {
    None,
    NoPermission,   // the user may not open the device
    InUse,          // another program holds it
    NoSuchDevice,   // nothing by that name (an adapter unplugged, a port this machine lacks)
    Other,          // anything else: the settings, the driver; the reason text says what
    // A network port; the reason text says which server and what it did.
    ConnectionRefused,
    HostNotFound,
    TimedOut,
    NotComPortServer,
    SettingRefused,
};

struct PortTrouble {
    PortFailure failure = PortFailure::None;
    QString device;        // as the port number named it
    qint64 holderPid = 0;  // InUse: the process the lock file names (0 when none does)
    QString holderName;    // InUse: that process's name, when it can be read
    QString group;         // NoPermission: the group the device belongs to
    QString reason;        // the system's own words (also written to standard error)
};

// Works out why `device` did not open, given what the device said and the system's words.
PortTrouble DiagnosePort(const QString& device, PortFault refusal, const QString& reason,
                         const PortProbe& probe = PortProbe::System());

// What the operator reads below the port error: the reason in plain words and what to do.
// port is the port number that named the device; present, the serial devices present.
QString ExplainPortFailure(const PortTrouble& trouble, int port,
                           const QList<SerialDeviceInfo>& present);
