// Why a serial device did not open, and what the operator can do about it.

#include "port_trouble.h"

#include "network_port.h"
#include "port_map.h"

namespace {

// "HOST:PORT" of a network port's name, or the name itself.
QString NetworkServer(const QString& device)
{
    // No reason is asked for here, because only the server part matters to the advice.
    const std::optional<NetworkPortAddress> address = ParseNetworkPortName(device);
    return address ? address->ServerText() : device;
}

}  // namespace

PortTrouble DiagnosePort(const QString& device, PortFault refusal, const QString& reason,
                         const PortProbe& probe)
{
    // The device and reason are copied into every result. PortFault::None returns with failure
    // still None.
    PortTrouble trouble;
    trouble.device = device;
    trouble.reason = reason;
    // The network faults map one to one and return before any probe, so no device file or lock is
    // looked at for them.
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
    // The faults left over (NotFound, Denied, BadAddress, ConnectionClosed, Other) have no device
    // file to inspect on a network name, so they all become Other.
    if (IsNetworkPortName(device)) {
        trouble.failure = PortFailure::Other;
        return trouble;
    }
    // A local device reported missing is taken at its word, without probing.
    if (refusal == PortFault::NotFound) {
        trouble.failure = PortFailure::NoSuchDevice;
        return trouble;
    }
    // The holder and group are copied whatever fault the probe finds. ExplainPortFailure reads
    // them only for InUse and NoPermission.
    const DeviceDiagnosis found = DiagnoseDevice(device, probe);
    trouble.holderPid = found.holderPid;
    trouble.holderName = found.holderName;
    trouble.group = found.group;
    switch (found.fault) {
    case DeviceFault::NoSuchDevice: trouble.failure = PortFailure::NoSuchDevice; break;
    case DeviceFault::InUse: trouble.failure = PortFailure::InUse; break;
    case DeviceFault::NoPermission: trouble.failure = PortFailure::NoPermission; break;
    // Allowed, present and not locked, yet refused: another program holds it exclusively.
    case DeviceFault::None:
    case DeviceFault::Other:
        // For example, Denied with a probe that finds the device present, permitted and unlocked
        // reads as InUse. Any other refusal with that result reads as Other.
        trouble.failure = refusal == PortFault::Denied ? PortFailure::InUse : PortFailure::Other;
        break;
    }
    return trouble;
}

// Lines of the text are separated by "\r". NoSuchDevice is the only case that uses port and
// present.
QString ExplainPortFailure(const PortTrouble& trouble, int port, const QList<SerialDeviceInfo>& present)
{
    const QString serialPorts = QStringLiteral("File > Serial Ports...");
    switch (trouble.failure) {
    case PortFailure::None:
        return QString();
    // The group appears twice: in the sentence, and in the usermod command the operator can copy.
    case PortFailure::NoPermission:
        return QStringLiteral("You may not open ") + trouble.device
               + QStringLiteral(": it is open to the group \"") + trouble.group
               + QStringLiteral("\", which you are not in.\rTo join it, run\r    sudo usermod -aG ")
               + trouble.group + QStringLiteral(" $USER\rthen log out and in again.");
    case PortFailure::InUse: {
        const QString close = QStringLiteral("Close that program, or choose another port.");
        // A holderPid of 0 means no lock file named a process, so no holder is quoted.
        if (trouble.holderPid == 0)
            return trouble.device + QStringLiteral(" is in use by another program.\r") + close;
        const QString process = QStringLiteral("process ") + QString::number(trouble.holderPid);
        // With a name, the holder reads as "name (process 1234)"; without one, as "process 1234".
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
        // With no device present, the text asks for the adapter to be plugged in. Otherwise it
        // lists every present device, one per indented line, through DeviceSummary.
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
    // NetworkServer gives HOST:PORT when the name parses, and the whole device name when it does
    // not.
    case PortFailure::ConnectionRefused:
        return QStringLiteral("Nothing accepts connections at ") + NetworkServer(trouble.device)
               + QStringLiteral(".\rCheck that the server (such as ser2net) runs there and exports the "
                                "adapter on that TCP port.");
    case PortFailure::HostNotFound:
        return QStringLiteral("The host of ") + trouble.device
               + QStringLiteral(" is not known.\rCheck its name, or give its address.");
    // This case and the two after it open with the network line's own reason, then add advice
    // after ".\r".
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
    // Other, and any failure not handled above, ends up here with the system's words alone.
    return QStringLiteral("Reason: ") + trouble.reason;
}
