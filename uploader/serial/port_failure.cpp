// Why a port would not open, and what to do about it.
#include "port_failure.h"

#include "network_line.h"
#include "network_port_name.h"
#include "port_map.h"
#include "port_texts.h"

namespace {

QString T(const char* text)
{
    // The port_texts strings are taken as Latin-1.
    return QString::fromLatin1(text);
}

}  // namespace

PortFailure ExplainOpenFailure(const QString& portName, const QString& device, const QString& osReason,
                               const DeviceLister& listDevices, const PortProbe& probe)
{
    PortFailure failure;
    failure.portName = portName;
    failure.device = device;
    failure.osReason = osReason;
    // The kind comes from the diagnosis of the device, not from the system's words, which are kept
    // as given.
    const DeviceDiagnosis found = DiagnoseDevice(device, probe);
    switch (found.fault) {
    case DeviceFault::NoSuchDevice:
        failure.kind = PortFailureKind::NoSuchDevice;
        // The device list is taken only for a missing device and only when a lister was given;
        // otherwise it stays empty.
        if (listDevices)
            failure.present = listDevices();
        break;
    case DeviceFault::InUse:
        failure.kind = PortFailureKind::InUse;
        failure.pid = found.holderPid;
        // An empty holder name is replaced by the unnamed-program text, so the message always
        // names something.
        failure.processName = found.holderName.isEmpty() ? T(port_texts::kUnnamedProgram) : found.holderName;
        break;
    case DeviceFault::NoPermission:
        failure.kind = PortFailureKind::NoPermission;
        break;
    // A diagnosis that finds nothing wrong after a failed open is reported as Other, in the
    // system's words.
    case DeviceFault::None:
    case DeviceFault::Other:
        failure.kind = PortFailureKind::Other;
        break;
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
    // Faults without a network kind of their own fall to Other, which shows osReason.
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
    // A network device gets the connection-lost text, a local one the line-lost text; both take
    // portShown and where.
    return T(IsNetworkPortName(device) ? port_texts::kConnectionLost : port_texts::kLineLost)
        .arg(portShown, where);
}

QString PortFailureText(const PortFailure& failure)
{
    // For a network name the server text comes from the parsed address; otherwise it is the device
    // string itself.
    const std::optional<NetworkPortAddress> address = ParseNetworkPortName(failure.device);
    const QString server = address ? address->ServerText() : failure.device;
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
            for (const SerialDeviceInfo& device : failure.present)
                lines << QStringLiteral("    ") + DeviceSummary(device);
        }
        if (failure.portName != failure.device)  // a numbered port: the map chooses its device
            lines << QString() << T(port_texts::kChooseInSerialPorts).arg(failure.portName);
        reason = lines.join(QLatin1Char('\n'));
        break;
    }
    case PortFailureKind::SettingsRefused:
        // A server's refusal also carries the system's words; a local refusal names only the
        // settings asked for.
        reason = IsNetworkPortName(failure.device)
                     ? T(port_texts::kServerRefusedSettings).arg(failure.lineSettings, failure.osReason)
                     : T(port_texts::kSettingsRefused).arg(failure.lineSettings);
        break;
    case PortFailureKind::BadNetworkAddress:
        reason = T(port_texts::kBadNetworkAddress);
        break;
    case PortFailureKind::HostNotFound:
        // The host alone when the name parses, else the whole device string.
        reason = T(port_texts::kHostNotFound).arg(address ? address->host : failure.device);
        break;
    case PortFailureKind::ConnectionRefused:
        reason = T(port_texts::kConnectionRefused).arg(server);
        break;
    case PortFailureKind::ConnectTimedOut:
        // Whole seconds by integer division, truncating: 2500 ms would show 2.
        reason = T(port_texts::kConnectTimedOut).arg(server).arg(kNetworkConnectMs / 1000);
        break;
    case PortFailureKind::NotComPortServer:
        reason = T(port_texts::kNotComPortServer).arg(server);
        break;
    case PortFailureKind::Other:
        reason = T(port_texts::kSystemSays).arg(failure.osReason);
        break;
    }
    // A device named directly equals its port name and is shown once; a numbered port shows "COM1
    // (path)".
    const QString what = failure.portName == failure.device
                             ? failure.device
                             : QStringLiteral("%1 (%2)").arg(failure.portName, failure.device);
    return T(port_texts::kOpenFailed).arg(what) + QStringLiteral("\n\n")
           + reason;
}
