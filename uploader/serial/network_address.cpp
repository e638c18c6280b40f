// Network port names.
#include "network_address.h"

#include <QRegularExpression>

namespace {

const char kRfc2217Scheme[] = "rfc2217://";
const char kSocketScheme[] = "socket://";

}  // namespace

bool IsNetworkDevice(const QString& device)
{
    return device.startsWith(QLatin1String(kRfc2217Scheme), Qt::CaseInsensitive)
           || device.startsWith(QLatin1String(kSocketScheme), Qt::CaseInsensitive) || IsGensioString(device);
}

std::optional<NetworkAddress> ParseNetworkAddress(const QString& device)
{
    if (IsGensioString(device)) {
        const std::optional<GensioTarget> target = ParseGensioString(device);
        if (!target)
            return std::nullopt;
        NetworkAddress address;
        address.scheme = target->ComPortControl() ? NetworkScheme::Rfc2217 : NetworkScheme::Socket;
        address.host = target->host;
        address.port = target->port;
        address.target = *target;
        return address;
    }
    // scheme://host:port, the host in brackets when it is an IPv6 address; nothing after the port.
    static const QRegularExpression form(
        QStringLiteral("^(rfc2217|socket)://(?:\\[([0-9A-Fa-f:.]+)\\]|([^:/\\[\\]\\s]+)):([0-9]{1,5})$"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = form.match(device);
    if (!m.hasMatch())
        return std::nullopt;
    // The pattern allows up to five digits, so 0 and values such as 70000 pass it and are refused
    // here.
    const uint port = m.captured(4).toUInt();
    if (port == 0 || port > 65535)
        return std::nullopt;
    NetworkAddress address;
    address.scheme = m.captured(1).compare(QLatin1String("socket"), Qt::CaseInsensitive) == 0
                         ? NetworkScheme::Socket
                         : NetworkScheme::Rfc2217;
    address.host = m.captured(2).isEmpty() ? m.captured(3) : m.captured(2);
    address.port = static_cast<quint16>(port);
    address.target = SchemeTarget(address.scheme == NetworkScheme::Rfc2217, address.host, address.port);
    return address;
}

QString HostAndPort(const NetworkAddress& address)
{
    const QString host = address.host.contains(QLatin1Char(':'))
                             ? QStringLiteral("[%1]").arg(address.host)
                             : address.host;
    return QStringLiteral("%1:%2").arg(host).arg(address.port);
}
