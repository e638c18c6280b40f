// Network port names.
#include "network_port_name.h"

#include <QUrl>

namespace {

constexpr char kRfc2217Scheme[] = "rfc2217";
constexpr char kSocketScheme[] = "socket";

}  // namespace

bool IsNetworkPortName(const QString& name)
{
    const QString trimmed = name.trimmed();
    return trimmed.startsWith(QLatin1String(kRfc2217Scheme) + QLatin1String("://"), Qt::CaseInsensitive)
           || trimmed.startsWith(QLatin1String(kSocketScheme) + QLatin1String("://"), Qt::CaseInsensitive)
           || IsGensioString(trimmed);
}

std::optional<NetworkPortAddress> ParseNetworkPortName(const QString& name, QString* why)
{
    auto fail = [why](const QString& text) -> std::optional<NetworkPortAddress> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    NetworkPortAddress address;
    if (IsGensioString(name)) {
        const std::optional<GensioTarget> target = ParseGensioString(name, why);
        if (!target)
            return std::nullopt;
        address.protocol = target->ComPortControl() ? NetworkProtocol::Rfc2217 : NetworkProtocol::Socket;
        address.host = target->host;
        address.port = target->port;
        address.target = *target;
        return address;
    }
    const QUrl url(name.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String(kRfc2217Scheme) && scheme != QLatin1String(kSocketScheme)))
        return fail(QStringLiteral("not a network port: give rfc2217://HOST:PORT or socket://HOST:PORT"));
    if (url.host().isEmpty())
        return fail(QStringLiteral("no host: give rfc2217://HOST:PORT or socket://HOST:PORT"));
    if (url.port() <= 0)
        return fail(QStringLiteral("no TCP port number (1 to 65535) after the host"));
    if (!url.userInfo().isEmpty() || !(url.path().isEmpty() || url.path() == QLatin1String("/"))
        || url.hasQuery() || url.hasFragment())
        return fail(QStringLiteral("nothing may follow HOST:PORT"));
    address.protocol = scheme == QLatin1String(kRfc2217Scheme) ? NetworkProtocol::Rfc2217 : NetworkProtocol::Socket;
    address.host = url.host();
    address.port = static_cast<quint16>(url.port());
    address.target = SchemeTarget(address.protocol == NetworkProtocol::Rfc2217, address.host, address.port);
    return address;
}
