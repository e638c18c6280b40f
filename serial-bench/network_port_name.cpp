// Network port names.
#include "network_port_name.h"

#include "input_file.h"

#include <QFileInfo>
#include <QStringList>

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

namespace {

// The options of the layers that name files (ssl and certauth: CA, key, cert), and why one of
// those files cannot be read as it is; empty when all can.
QString LayerFileProblem(const GensioTarget& target)
{
    // Option keys are compared in lower case, so "CA=", "Key=" and "cert=" all match.
    static const QStringList kFileOptions{QStringLiteral("ca"), QStringLiteral("key"), QStringLiteral("cert")};
    for (const QString& layer : target.layers) {
        const qsizetype open = layer.indexOf(QLatin1Char('('));
        // A layer without options, or whose text does not end in ")", names no files and is passed
        // over.
        if (open < 0 || !layer.endsWith(QLatin1Char(')')))
            continue;
        const QString layerName = layer.left(open);
        // The text between the parentheses is split at commas: for "ssl(ca=a,key=b)" the "(" is at
        // 3 and the size is 15, so mid(4, 10) gives "ca=a,key=b".
        for (const QString& option : layer.mid(open + 1, layer.size() - open - 2).split(QLatin1Char(','))) {
            const qsizetype equals = option.indexOf(QLatin1Char('='));
            if (equals < 0 || !kFileOptions.contains(option.left(equals).trimmed().toLower()))
                continue;
            const QString path = option.mid(equals + 1).trimmed();
            // Only a path that exists and that InputFileProblem objects to stops the parse; an
            // empty or missing path goes on to the layer unchecked.
            if (!path.isEmpty() && QFileInfo::exists(path) && !InputFileProblem(path).isEmpty())
                return QStringLiteral("the %1 layer's %2 file %3: %4")
                    .arg(layerName, option.left(equals).trimmed(), PrintableName(path), InputFileProblem(path));
        }
    }
    return QString();
}

}  // namespace

std::optional<NetworkPortAddress> ParseNetworkPortName(const QString& name, QString* why)
{
    // Every failure below goes through this lambda, which fills why only when the caller gave one.
    auto fail = [why](const QString& text) -> std::optional<NetworkPortAddress> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    NetworkPortAddress address;
    if (IsGensioString(name)) {
        // why is handed straight to ParseGensioString, so the reason there is whatever that call
        // gives.
        const std::optional<GensioTarget> target = ParseGensioString(name, why);
        if (!target)
            return std::nullopt;
        // A key, certificate or CA file that is a FIFO or a device would hold the connection for
        // ever while the layer reads it: only regular files are handed on.
        const QString fileProblem = LayerFileProblem(*target);
        if (!fileProblem.isEmpty())
            return fail(fileProblem);
        // Which protocol a gensio string gets depends only on whether its layers ask for COM port
        // control.
        address.protocol = target->ComPortControl() ? NetworkProtocol::Rfc2217 : NetworkProtocol::Socket;
        address.host = target->host;
        address.port = target->port;
        address.target = *target;
        return address;
    }
    // The name is trimmed first, so surrounding spaces do not make the URL invalid.
    const QUrl url(name.trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || (scheme != QLatin1String(kRfc2217Scheme) && scheme != QLatin1String(kSocketScheme)))
        return fail(QStringLiteral("not a network port: give rfc2217://HOST:PORT or socket://HOST:PORT"));
    if (url.host().isEmpty())
        return fail(QStringLiteral("no host: give rfc2217://HOST:PORT or socket://HOST:PORT"));
    // QUrl::port() is -1 when no port is given, so both a missing port and port 0 end here.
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
