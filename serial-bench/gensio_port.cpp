// A serial port on the network through libgensio: one connection, its waits and its answers.

#include "gensio_port.h"

#include "network_connect.h"
#include "stop_request.h"
#include "telnet_client.h"

#include <gensio/gensio.h>
#include <gensio/gensio_control.h>

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QSocketNotifier>
#include <QTimer>

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// How often a wait that a stop request ends looks at it.
constexpr int kStopLookMs = 50;
// The least time a close gets to finish (its last bytes out, the layers' farewells).
constexpr int kCloseMs = 1000;

// The layers a port name may hold, and the gensios that are no network client's. Both count as
// "a gensio's name" for telling a gensio string from a device path.
const char* const kClientLayers[] = {"telnet", "ssl", "certauth"};
// The innermost layer's name. ParseGensioString stops its walk over client layers at the first
// field that names it, and IsGensioString accepts a string that begins with it.
constexpr char kTcp[] = "tcp";
// These names are only recognised by IsGensioString, so a string that starts with one stays a
// single port in SplitPortList. ParseGensioString still refuses them, since they are not among
// kClientLayers.
const char* const kOtherGensios[] = {
    "serialdev", "stdio", "pty", "file", "udp", "sctp", "unix", "ipmisol", "mux", "msgdelim",
    "relpkt", "trace", "perf", "echo", "dummy", "conacc", "keepopen", "sound", "afskmdm", "ax25",
    "kiss", "xlt", "ratelimit", "script", "mdns", "sertelnet", "dev", "serialdev", "ipv4", "ipv6"};

// RFC 2217's modem state: the four input lines and their change bits. All are asked for; a line
// that goes off is told by its change bit alone.
constexpr unsigned char kModemCts = 0x10, kModemDsr = 0x20, kModemRi = 0x40, kModemCd = 0x80;
// Sent once in Negotiate as the modem-state mask, so the server reports changes of all eight bits;
// OnComPortAnswer reads only the upper four.
constexpr unsigned char kModemMask = 0xFF;
// SET-CONTROL's values.
constexpr unsigned char kControlDtrOn = 8, kControlDtrOff = 9, kControlRtsOn = 11, kControlRtsOff = 12;
// The values Ask takes for Dtr and Rts, and that Answered records for them. RequestOf turns them
// into the SET-CONTROL codes above and OnComPortAnswer turns the codes back; in RequestOf any
// value other than kLineOn asks for the line off.
constexpr unsigned kLineOn = 1, kLineOff = 2;
// PURGE-DATA: what the server received from the device, or that and what it holds for it.
constexpr unsigned char kPurgeReceived = 1, kPurgeBoth = 3;

// A layer's name without its options, trimmed and lowercased: " SSL(CA=x) " gives "ssl". A field
// with no parenthesis is taken whole.
QString NameOf(const QString& layer)
{
    const qsizetype paren = layer.indexOf(QLatin1Char('('));
    return (paren < 0 ? layer : layer.left(paren)).trimmed().toLower();
}

// Compares exactly, so a caller lowercases the name first, as NameOf does.
bool OneOf(const QString& name, const char* const* first, const char* const* last)
{
    return std::any_of(first, last, [&](const char* n) { return name == QLatin1String(n); });
}

// The layer "ssl(CA=x,verify-name=rack3)" without the option key (and its value in value, null
// when the option is not there).
QString WithoutOption(const QString& layer, const QString& key, QString* value)
{
    // A layer with no options, or whose last character is not the closing parenthesis, comes back
    // unchanged, and value is left as the caller had it.
    const qsizetype open = layer.indexOf(QLatin1Char('('));
    if (open < 0 || !layer.endsWith(QLatin1Char(')')))
        return layer;
    QStringList kept;
    // Each option is split at its first '='. A key matched case-insensitively gives its value
    // (everything after that '=', trimmed) and is dropped; other options are kept untrimmed. With
    // key verify-name, "ssl(CA=x,verify-name=rack3)" becomes "ssl(CA=x)" and value "rack3". If the
    // key appears twice, the last value wins.
    for (const QString& option : layer.mid(open + 1).chopped(1).split(QLatin1Char(','))) {
        const QString trimmed = option.trimmed();
        if (trimmed.section(QLatin1Char('='), 0, 0).trimmed().compare(key, Qt::CaseInsensitive) == 0)
            *value = trimmed.section(QLatin1Char('='), 1).trimmed();
        else
            kept << option;
    }
    // When the key was the only option the parentheses go too: "ssl(verify-name=rack3)" becomes
    // "ssl".
    return kept.isEmpty() ? layer.left(open) : layer.left(open + 1) + kept.join(QLatin1Char(',')) + QLatin1Char(')');
}

// Looks only at each option's key, so "allow-authfail" and "allow-authfail=1" both count, in any
// case.
bool HasOption(const QString& layer, const char* key)
{
    const qsizetype open = layer.indexOf(QLatin1Char('('));
    if (open < 0)
        return false;
    for (const QString& option : layer.mid(open + 1).chopped(1).split(QLatin1Char(',')))
        if (option.section(QLatin1Char('='), 0, 0).trimmed().compare(QLatin1String(key), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// The string split at the commas outside parentheses.
QStringList TopLevelFields(const QString& text)
{
    QStringList fields;
    // depth counts open parentheses so that commas inside a layer's options do not split it:
    // "ssl(CA=x,mode=client),tcp,host,2000" gives four fields, and the parentheses stay inside
    // their field.
    int depth = 0;
    QString field;
    for (const QChar c : text) {
        if (c == QLatin1Char('('))
            ++depth;
        else if (c == QLatin1Char(')'))
            --depth;
        if (c == QLatin1Char(',') && depth == 0) {
            fields << field.trimmed();
            field.clear();
        } else {
            field += c;
        }
    }
    // The last field is added even when empty, so a trailing comma gives an empty last field and
    // the list is never empty.
    fields << field.trimmed();
    return fields;
}

// The process's one set of gensio OS functions, made on first use; its log goes nowhere (the
// failures come back as values). Each port is driven by the thread that uses it, so no signal is
// needed to wake another thread (gensio's default, SIGUSR1, would end a program that does not
// handle it).
constexpr int kNoWakeSignal = 0;

// Made once under the C++ rule for function-local statics, so threads calling at the same time
// still share one set. A failure is kept as null and returned on every later call, which the
// constructor and Open turn into a failure of the port.
gensio_os_funcs* OsFuncs()
{
    static gensio_os_funcs* os = [] {
        gensio_os_funcs* o = nullptr;
        if (gensio_default_os_hnd(kNoWakeSignal, &o) != 0)
            return static_cast<gensio_os_funcs*>(nullptr);
        gensio_os_funcs_set_vlog(o, [](gensio_os_funcs*, gensio_log_levels, const char*, va_list) {});
        return o;
    }();
    return os;
}

// Passes gensio's event to the GensioPort given as user data when the gensio was made. The length
// goes through a size_t local so OnEvent can report how many bytes it took; a null length stays
// null.
int EventThunk(gensio*, void* self, int event, int err, unsigned char* buf, gensiods* buflen,
               const char* const*)
{
    size_t length = buflen ? *buflen : 0;
    const int rv = static_cast<GensioPort*>(self)->OnEvent(event, err, buf, buflen ? &length : nullptr);
    if (buflen)
        *buflen = length;
    return rv;
}

// Like CloseThunk, it only reaches the port, which sets a flag and wakes its waiter so the wait in
// RunUntil sees the flag.
void OpenThunk(gensio*, int err, void* self)
{
    static_cast<GensioPort*>(self)->OnOpened(err);
}

void CloseThunk(gensio*, void* self)
{
    static_cast<GensioPort*>(self)->OnClosed();
}

// The COM port request of a setting, and its value bytes.
std::pair<ComPortCommand, QByteArray> RequestOf(GensioSetting setting, unsigned value)
{
    // one makes the single value byte that most settings take.
    auto one = [](unsigned v) { return QByteArray(1, static_cast<char>(v)); };
    switch (setting) {
    case GensioSetting::Baud: {
        // The baud rate goes as four bytes, most significant first: 115200 (0x0001C200) becomes 00
        // 01 C2 00. OnComPortAnswer reads the answer back in the same order.
        QByteArray bytes(4, '\0');
        for (int i = 0; i < 4; ++i)
            bytes[i] = static_cast<char>(value >> (24 - 8 * i));
        return {ComPortCommand::SetBaudRate, bytes};
    }
    case GensioSetting::DataSize: return {ComPortCommand::SetDataSize, one(value)};
    case GensioSetting::Parity: return {ComPortCommand::SetParity, one(value)};
    case GensioSetting::StopBits: return {ComPortCommand::SetStopSize, one(value)};
    // The flow-control value goes out as the SET-CONTROL code itself; OnComPortAnswer recognises
    // an answer as flow control only for codes 0 to 3.
    case GensioSetting::FlowControl: return {ComPortCommand::SetControl, one(value)};
    case GensioSetting::Dtr: return {ComPortCommand::SetControl, one(value == kLineOn ? kControlDtrOn : kControlDtrOff)};
    case GensioSetting::Rts: return {ComPortCommand::SetControl, one(value == kLineOn ? kControlRtsOn : kControlRtsOff)};
    case GensioSetting::Count: break;
    }
    // Count, and anything not matched above, gives Signature with no value bytes.
    return {ComPortCommand::Signature, {}};
}

// The socket of the connection whose local port and peer port these are: gensio does not hand out
// its descriptors, so the process's own are asked.
int SocketWith(quint16 localPort, quint16 peerPort)
{
    // Walks /proc/self/fd, Linux's list of this process's descriptors. An entry that is not a
    // number, or not a connected socket (getsockname or getpeername fails), is skipped.
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& entry : fds.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        bool ok = false;
        const int fd = entry.toInt(&ok);
        if (!ok)
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t localLength = sizeof local, peerLength = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0
            || ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0)
            continue;
        // -1 for any family other than IPv4 and IPv6, which never equals a quint16 port.
        auto portOf = [](const sockaddr_storage& a) -> int {
            if (a.ss_family == AF_INET)
                return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
            if (a.ss_family == AF_INET6)
                return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
            return -1;
        };
        // Only port numbers are compared, not addresses, so the first descriptor whose local and
        // peer ports both match is taken; -1 when none does.
        if (portOf(local) == localPort && portOf(peer) == peerPort)
            return fd;
    }
    return -1;
}

}  // namespace

// gensio's text for an error code, read as Latin-1.
QString GensioErrorText(int err)
{
    return QString::fromLatin1(gensio_err_to_str(err));
}

// Only the outermost layer counts, and only when it is telnet with "rfc2217" anywhere in its text,
// in any case. "telnet(rfc2217)" as first layer gives true; a list starting with ssl gives false
// even if telnet(rfc2217) follows.
bool GensioTarget::ComPortControl() const
{
    if (layers.isEmpty())
        return false;
    const QString outer = layers.constFirst();
    return NameOf(outer) == QLatin1String("telnet") && outer.contains(QLatin1String("rfc2217"), Qt::CaseInsensitive);
}

QString GensioTarget::ServerText() const
{
    // A host holding a colon is taken as an IPv6 address and bracketed: "fe80::1" with 2000 gives
    // "[fe80::1]:2000", and "rack3" gives "rack3:2000". This puts back the brackets
    // ParseGensioString strips.
    const bool v6 = host.contains(QLatin1Char(':'));
    return (v6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') + QString::number(port);
}

// A name needs a comma and a first field naming a known gensio. "/dev/ttyUSB0" has no comma, and
// "ttyS0,ttyS1" starts with no gensio, so neither counts.
bool IsGensioString(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (!trimmed.contains(QLatin1Char(',')))
        return false;
    const QString first = NameOf(TopLevelFields(trimmed).constFirst());
    return first == QLatin1String(kTcp) || OneOf(first, std::begin(kClientLayers), std::end(kClientLayers))
           || OneOf(first, std::begin(kOtherGensios), std::end(kOtherGensios));
}

// A gensio string stays one port, since its commas separate layers. Otherwise every comma
// separates ports, and empty parts are kept as empty names.
QStringList SplitPortList(const QString& value)
{
    if (IsGensioString(value))
        return {value.trimmed()};
    QStringList ports;
    for (const QString& part : value.split(QLatin1Char(',')))
        ports << part.trimmed();
    return ports;
}

// Walks the fields outermost first, collecting client layers until tcp, then reads HOST and PORT
// after it. why receives the reason on failure when it is not null.
std::optional<GensioTarget> ParseGensioString(const QString& name, QString* why)
{
    auto fail = [why](const QString& text) -> std::optional<GensioTarget> {
        if (why)
            *why = text;
        return std::nullopt;
    };
    const QStringList fields = TopLevelFields(name.trimmed());
    GensioTarget target;
    qsizetype i = 0;
    for (; i < fields.size(); ++i) {
        const QString layer = NameOf(fields[i]);
        if (layer == QLatin1String(kTcp))
            break;
        if (!OneOf(layer, std::begin(kClientLayers), std::end(kClientLayers)))
            return fail(QStringLiteral("\"%1\" is not a layer of a network port: a gensio string takes "
                                       "telnet, ssl and certauth over tcp,HOST,PORT")
                            .arg(layer.left(40)));
        // The counts of '(' and ')' must match, and a field with options must end with ')':
        // "ssl(CA=x" fails here.
        const QString& text = fields[i];
        if (text.count(QLatin1Char('(')) != text.count(QLatin1Char(')'))
            || (text.contains(QLatin1Char('(')) && !text.endsWith(QLatin1Char(')'))))
            return fail(QStringLiteral("unbalanced parentheses in \"%1\"").arg(layer));
        // For ssl the verify-name option is taken out of the layer string, so gensio never sees
        // it; CheckCertificate checks against it instead of the host.
        if (layer == QLatin1String("ssl")) {
            QString name;
            const QString kept = WithoutOption(text, QStringLiteral("verify-name"), &name);
            // A verify-name given with nothing after '=' is refused. With the option absent, name
            // stays as constructed (null) and the check passes.
            if (!name.isNull() && name.isEmpty())
                return fail(QStringLiteral("verify-name= needs the name the server's certificate must hold"));
            if (!name.isEmpty())
                target.verifyName = name;
            target.layers << kept;
            continue;
        }
        target.layers << text;
    }
    // Reaching the end without a tcp field means the string named only client layers.
    if (i == fields.size())
        return fail(QStringLiteral("no tcp,HOST,PORT at the end of the gensio string"));
    const QString tcp = fields[i];
    if (tcp.contains(QLatin1Char('('))) {
        if (!tcp.endsWith(QLatin1Char(')')))
            return fail(QStringLiteral("unbalanced parentheses in \"tcp\""));
        // The tcp options are kept without their parentheses; Open adds nodelay to them.
        target.tcpOptions = tcp.mid(tcp.indexOf(QLatin1Char('(')) + 1).chopped(1);
    }
    QStringList rest = fields.mid(i + 1);
    // An ipv4 or ipv6 field right after tcp is dropped. Open picks the family from the address it
    // looks up.
    if (!rest.isEmpty() && (rest.constFirst() == QLatin1String("ipv4") || rest.constFirst() == QLatin1String("ipv6")))
        rest.removeFirst();
    // Exactly HOST and PORT must remain: "tcp,rack3,2000" passes, while "tcp,rack3" and
    // "tcp,rack3,2000,x" fail.
    if (rest.size() != 2 || rest[0].isEmpty())
        return fail(QStringLiteral("give tcp,HOST,PORT as the innermost layer, nothing after it"));
    bool ok = false;
    const uint port = rest[1].toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return fail(QStringLiteral("no TCP port number (1 to 65535) after the host"));
    target.host = rest[0];
    // Brackets around an IPv6 host are stripped here; ServerText puts them back.
    if (target.host.startsWith(QLatin1Char('[')) && target.host.endsWith(QLatin1Char(']')))
        target.host = target.host.mid(1).chopped(1);
    target.port = static_cast<quint16>(port);
    return target;
}

// The target for a port given as host and port rather than as a gensio string: plain TCP, or
// Telnet asking for COM port control, which makes ComPortControl true.
GensioTarget SchemeTarget(bool comPortControl, const QString& host, quint16 port)
{
    GensioTarget target;
    if (comPortControl)
        target.layers << QStringLiteral("telnet(rfc2217)");
    target.host = host;
    target.port = port;
    return target;
}

// With no OS functions or no waiter the port is still made; Open then fails with
// GensioFailure::Other.
GensioPort::GensioPort(GensioTarget target) : target_(std::move(target)), os_(OsFuncs())
{
    if (os_)
        waiter_ = gensio_os_funcs_alloc_waiter(os_);
}

// Close runs first, so the connection is released while the waiter its waits use still exists.
GensioPort::~GensioPort()
{
    Close();
    if (waiter_)
        gensio_os_funcs_free_waiter(os_, waiter_);
}

// True only after the server agreed to COM port control in Negotiate. Ask, PurgeServer and the
// modem-line calls check it.
bool GensioPort::HasComPortControl() const
{
    return telnet_ && telnet_->ComPortState() == TelnetClient::ComPort::Agreed;
}

// Only the first failure is kept, so a later consequence, such as a close after a protocol error,
// does not hide the cause. Waking the waiter makes a RunUntil in progress look at its condition
// again.
void GensioPort::Fail(GensioFailure failure, const QString& why)
{
    if (failure_ != GensioFailure::None)
        return;
    failure_ = failure;
    error_ = why;
    if (waiter_)
        gensio_os_funcs_wake(os_, waiter_);
}

// Runs gensio's event loop on the calling thread until done() holds. It returns false when the
// deadline passes or, if stoppable, a stop is requested. Callbacks run inside
// gensio_os_funcs_wait_intr, which returns early when one of them wakes the waiter.
template <typename Done>
bool GensioPort::RunUntil(Done done, const QDeadlineTimer& deadline, bool stoppable)
{
    while (!done()) {
        if (deadline.hasExpired() || (stoppable && StopRequested()))
            return false;
        qint64 ms = std::max<qint64>(deadline.remainingTime(), 0);
        // A signal ends the wait at once (wait_intr); the look at the flag is for one that came
        // just before it began.
        if (stoppable || deadline.isForever())
            ms = deadline.isForever() ? kStopLookMs : std::min<qint64>(ms, kStopLookMs);
        // Milliseconds into gensio_time: 1230 ms gives 1 s and 230000000 ns.
        gensio_time timeout = {ms / 1000, static_cast<int32_t>((ms % 1000) * 1000000)};
        gensio_os_funcs_wait_intr(os_, waiter_, 1, &timeout);
    }
    return true;
}

// Closes any earlier connection and resets all per-connection state, so one port can be opened
// again. The host lookup and TCP open share connectMs; the further layers and Telnet's negotiation
// share negotiationMs.
bool GensioPort::Open(int connectMs, int negotiationMs)
{
    Close();
    failure_ = GensioFailure::None;
    error_.clear();
    modemLines_ = {};
    held_.clear();
    wireOut_.clear();
    verificationOff_ = false;
    if (!os_ || !waiter_) {
        Fail(GensioFailure::Other, QStringLiteral("the network library (gensio) cannot start"));
        return false;
    }
    const QDeadlineTimer connectBy(connectMs, Qt::PreciseTimer);
    QHostAddress address;
    QString why;
    // The lookup uses connectBy too, so a slow lookup leaves less time for the TCP connection. Any
    // outcome other than those named counts as a timeout.
    switch (LookupWithin(target_.host, connectBy, &address, &why)) {
    case ConnectOutcome::Connected: break;
    case ConnectOutcome::HostNotFound: Fail(GensioFailure::HostNotFound, why); return false;
    case ConnectOutcome::Stopped: Fail(GensioFailure::Stopped, {}); return false;
    default: Fail(GensioFailure::TimedOut, {}); return false;
    }

    // TCP first, to the address found, then each layer on top of the one below.
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    // Without nodelay a batch of bytes would wait for the answer to the one before it (Nagle).
    QString options = target_.tcpOptions;
    // A plain substring check: nodelay already among the options is not added twice.
    if (!options.contains(QLatin1String("nodelay")))
        options += (options.isEmpty() ? QString() : QStringLiteral(",")) + QStringLiteral("nodelay");
    // For address 2001:db8::5, port 2000 and no options this gives
    // "tcp(nodelay),ipv6,2001:db8::5,2000".
    const QString tcp = QStringLiteral("tcp(%1),%2%3,%4")
                            .arg(options, v6 ? QStringLiteral("ipv6,") : QString(), address.toString())
                            .arg(target_.port);
    gensio* io = nullptr;
    int err = str_to_gensio(tcp.toUtf8().constData(), os_, EventThunk, this, &io);
    if (err != 0) {
        Fail(GensioFailure::Other, GensioErrorText(err));
        return false;
    }
    // io_ is set before the open, so Release can close and free it on any later failure.
    io_ = io;
    opened_ = false;
    openError_ = 0;
    err = gensio_open(io_, OpenThunk, this);
    if (err != 0) {
        Fail(GensioFailure::Other, GensioErrorText(err));
        Release();
        return false;
    }
    // A stop or the deadline came before the open callback: Release closes and frees the half-open
    // gensio.
    if (!RunUntil([this] { return opened_; }, connectBy, true)) {
        Fail(StopRequested() ? GensioFailure::Stopped : GensioFailure::TimedOut, {});
        Release();
        return false;
    }
    // A refused connection and a connect timeout get their own failures; any other open error is
    // Other, with gensio's text.
    if (openError_ != 0) {
        Fail(openError_ == GE_CONNREFUSE ? GensioFailure::Refused
             : openError_ == GE_TIMEDOUT ? GensioFailure::TimedOut
                                         : GensioFailure::Other,
             GensioErrorText(openError_));
        Release();
        return false;
    }
    // The local port comes back as text. With it, SocketWith finds the socket for the
    // QSocketNotifier once every layer is up.
    char localPort[16] = {};
    gensiods portLength = sizeof localPort;
    const bool knowPort = gensio_control(io_, 0, GENSIO_CONTROL_GET, GENSIO_CONTROL_LPORT, localPort, &portLength) == 0;
    gensio_set_read_callback_enable(io_, true);

    // The layers below Telnet are gensio's (TLS, certauth); Telnet is this side's own.
    QStringList layers = target_.layers;
    // Only an outermost telnet layer is handled, by TelnetClient rather than gensio. It is taken
    // off the list gensio builds.
    if (!layers.isEmpty() && NameOf(layers.constFirst()) == QLatin1String("telnet")) {
        telnet_ = std::make_unique<TelnetClient>(target_.ComPortControl());
        layers.removeFirst();
    }
    const QDeadlineTimer negotiateBy(negotiationMs, Qt::PreciseTimer);
    // Layers are listed outermost first, so they open from the end. For "ssl,certauth" over tcp,
    // certauth is stacked on tcp first, then ssl on certauth.
    for (auto layer = layers.crbegin(); layer != layers.crend(); ++layer) {
        if (!OpenLayer(io_, *layer, negotiateBy)) {
            Release();
            return false;
        }
        // Each ssl layer's certificate is checked right after it opens. If its options hold
        // allow-authfail, the check is skipped and verification is marked off for the connection.
        if (NameOf(*layer) == QLatin1String("ssl")) {
            if (HasOption(*layer, "allow-authfail"))
                verificationOff_ = true;
            else if (!CheckCertificate(0)) {
                Release();
                return false;
            }
        }
    }
    if (telnet_ && !Negotiate(negotiateBy)) {
        Release();
        return false;
    }
    // When the socket is not found, SocketWith gives -1 and Watch sets nothing up.
    if (knowPort)
        notifierFd_ = SocketWith(static_cast<quint16>(QByteArray(localPort).toUInt()), target_.port);
    Watch();
    return true;
}

// Stacks one layer on child and opens only that layer (gensio_open_nochild), because the layers
// below are open already.
bool GensioPort::OpenLayer(gensio* child, const QString& layer, const QDeadlineTimer& deadline)
{
    gensio* io = nullptr;
    int err = str_to_gensio_child(child, layer.toUtf8().constData(), os_, EventThunk, this, &io);
    if (err != 0) {
        Fail(GensioFailure::Other, QStringLiteral("%1: %2").arg(NameOf(layer), GensioErrorText(err)));
        return false;
    }
    // Release, freeing io_, therefore frees the whole stack even when this layer's open fails.
    io_ = io;  // owns the layers below from now on
    opened_ = false;
    openError_ = 0;
    err = gensio_open_nochild(io_, OpenThunk, this);
    // The wait also ends on a failure a read callback reported meanwhile, such as the server
    // closing during the handshake.
    if (err == 0 && !RunUntil([this] { return opened_ || failure_ != GensioFailure::None; }, deadline, true)) {
        Fail(StopRequested() ? GensioFailure::Stopped : GensioFailure::TimedOut, {});
        return false;
    }
    if (err == 0)
        err = openError_;
    // A failure a callback already reported is kept as the cause, ahead of the open's own error.
    if (failure_ != GensioFailure::None)
        return false;
    if (err != 0) {
        // A peer that closed or was not ready counts as a closed connection; any other error in
        // the layer's open counts as a protocol failure.
        Fail(err == GE_REMCLOSE || err == GE_NOTREADY ? GensioFailure::Closed : GensioFailure::Protocol,
             QStringLiteral("%1: %2").arg(NameOf(layer), GensioErrorText(err)));
        return false;
    }
    gensio_set_read_callback_enable(io_, true);
    return true;
}

// Reads the certificate at depth (0 is the server's own) as PEM into a 16 KiB buffer. It then
// checks that the certificate names verify-name, or the host when there is none, and that it is a
// server's.
bool GensioPort::CheckCertificate(int depth)
{
    // gensio checks the chain against the CA; the name, and that the certificate is a server's,
    // are this side's to check.
    QByteArray pem(16 * 1024, '\0');
    gensiods length = static_cast<gensiods>(pem.size());
    const int err = gensio_control(io_, depth, GENSIO_CONTROL_GET, GENSIO_CONTROL_CERT, pem.data(), &length);
    if (err != 0) {
        Fail(GensioFailure::Protocol, QStringLiteral("ssl: the server's certificate cannot be read (%1)")
                                          .arg(GensioErrorText(err)));
        return false;
    }
    // gensio reports the length it wrote; the buffer is cut to that, never beyond its size.
    pem.truncate(static_cast<qsizetype>(std::min<gensiods>(length, static_cast<gensiods>(pem.size()))));
    BIO* bio = BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size()));
    X509* cert = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr;
    if (bio)
        BIO_free(bio);
    if (!cert) {
        Fail(GensioFailure::Protocol, QStringLiteral("ssl: the server's certificate cannot be read"));
        return false;
    }
    const QString name = target_.verifyName.isEmpty() ? target_.host : target_.verifyName;
    const QByteArray nameBytes = name.toUtf8();
    QHostAddress asAddress;
    // A name that parses as an address is matched as an IP; any other name is matched as a DNS
    // name. Partial wildcards are not accepted: "*.lab" may match "rack3.lab", but "rack*.lab"
    // matches nothing.
    const bool byAddress = asAddress.setAddress(name);
    char commonName[256] = {};
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, commonName, sizeof commonName);
    // An address is looked for among the certificate's alternative names, or, in a certificate
    // without any (as a lab's own CA often makes them), in its common name.
    const bool hasAltNames = X509_get_ext_by_NID(cert, NID_subject_alt_name, -1) >= 0;
    const bool matches =
        byAddress ? X509_check_ip_asc(cert, nameBytes.constData(), 0) == 1
                        || (!hasAltNames && QHostAddress(QString::fromUtf8(commonName)) == asAddress)
                  : X509_check_host(cert, nameBytes.constData(), static_cast<size_t>(nameBytes.size()),
                                    X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr)
                        == 1;
    const bool server = X509_check_purpose(cert, X509_PURPOSE_SSL_SERVER, 0) == 1;
    const QString subject = QString::fromUtf8(commonName).left(80);
    // The common name was copied into subject first, so the certificate can be freed before the
    // failure texts are built.
    X509_free(cert);
    if (!matches) {
        Fail(GensioFailure::Protocol,
             QStringLiteral("ssl: the server's certificate is not for %1 (it names %2); give the name it must "
                            "hold with verify-name=NAME among the ssl options")
                 .arg(name, subject.isEmpty() ? QStringLiteral("no common name") : subject));
        return false;
    }
    if (!server) {
        Fail(GensioFailure::Protocol,
             QStringLiteral("ssl: the certificate the server sent is not one for a server (a client's?)"));
        return false;
    }
    return true;
}

// Starts Telnet and sends its first option requests. Without rfc2217 a live connection is enough.
// With it, the wait lasts until the server accepts or refuses COM port control, or the connection
// drops.
bool GensioPort::Negotiate(const QDeadlineTimer& deadline)
{
    telnet_->Start();
    PushWire();
    if (!target_.ComPortControl())
        return Connected();
    const bool decided = RunUntil(
        [this] { return telnet_->ComPortState() != TelnetClient::ComPort::Pending || !Connected(); }, deadline, true);
    // A lost connection returns false without setting a failure here.
    if (!Connected())
        return false;
    // Still pending at the deadline, so a server that never answered the option is told apart from
    // one that refused it.
    if (!decided) {
        Fail(StopRequested() ? GensioFailure::Stopped : GensioFailure::NoComPortControl, {});
        return false;
    }
    if (telnet_->ComPortState() != TelnetClient::ComPort::Agreed) {
        Fail(GensioFailure::ComPortDeclined, {});
        return false;
    }
    // Every change of an input line is to be told.
    telnet_->SendComPort(ComPortCommand::SetModemStateMask, QByteArray(1, static_cast<char>(kModemMask)));
    PushWire();
    return Connected();
}

// Works only with an event loop and a found socket. The notifier reacts to incoming bytes. The
// zero-interval single-shot timer gathers Write's small pieces into one PushWire on the loop's
// next pass.
void GensioPort::Watch()
{
    if (notifierFd_ < 0 || !QCoreApplication::instance())
        return;
    notifier_ = std::make_unique<QSocketNotifier>(notifierFd_, QSocketNotifier::Read);
    // Whatever came is taken in at once: the wait that the event loop runs for then sees it.
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(), [this] {
        Held();
        // While reads are paused, or once the connection is gone, the notifier is turned off;
        // otherwise unread bytes on the socket would wake it again and again. Take and DropHeld
        // turn it back on.
        if (readPaused_ || !Connected())
            notifier_->setEnabled(false);
    });
    flushTimer_ = std::make_unique<QTimer>();
    flushTimer_->setSingleShot(true);
    flushTimer_->setInterval(0);
    QObject::connect(flushTimer_.get(), &QTimer::timeout, flushTimer_.get(), [this] { PushWire(); });
}

// Drops the notifier and timer, and with them their lambdas that use this port, before io_ goes.
void GensioPort::Unwatch()
{
    notifier_.reset();
    flushTimer_.reset();
    notifierFd_ = -1;
}

// Closes and frees the gensio stack and the Telnet client. Read and write callbacks are turned off
// first, so no more data arrives during the close. The wait for the close callback lasts closeMs,
// but never less than kCloseMs.
void GensioPort::Release(int closeMs)
{
    Unwatch();
    if (!io_)
        return;
    gensio_set_read_callback_enable(io_, false);
    gensio_set_write_callback_enable(io_, false);
    closed_ = false;
    // gensio's close sends what its layers still hold before it ends the connection.
    if (gensio_close(io_, CloseThunk, this) == 0)
        RunUntil([this] { return closed_; }, QDeadlineTimer(std::max(closeMs, kCloseMs)));
    gensio_free(io_);
    io_ = nullptr;
    telnet_.reset();
}

// A healthy connection first gets its queued bytes out, waiting up to drainMs, at least kCloseMs.
// After a failure nothing is drained, and Release(0) still gives the close kCloseMs.
void GensioPort::Close(int drainMs)
{
    if (!io_)
        return;
    if (failure_ == GensioFailure::None && !wireOut_.isEmpty()) {
        // What is queued goes to the connection before it closes, within the drain time.
        PushWire();
        RunUntil([this] { return wireOut_.isEmpty() || !Connected(); },
                 QDeadlineTimer(std::max(drainMs, kCloseMs)));
    }
    Release(failure_ == GensioFailure::None ? drainMs : 0);
    held_.clear();
    wireOut_.clear();
    readPaused_ = false;
    // Every setting's asked and answered counts restart at zero, so an answer from the old
    // connection cannot complete a request made on the next.
    for (Request& r : requests_)
        r = {};
}

// Runs inside a wait on the using thread. Read bytes go through TelnetClient, which handles its
// commands and passes COM port answers on, or straight into held_ up to kGensioHeldMax. *buflen is
// set to what was taken, so gensio keeps the rest for later.
int GensioPort::OnEvent(int event, int err, unsigned char* buf, size_t* buflen)
{
    switch (event) {
    case GENSIO_EVENT_READ: {
        // A read error stops reading. A remote close is a plain Closed with no text; anything else
        // is a protocol failure with gensio's text.
        if (err != 0) {
            Fail(err == GE_REMCLOSE ? GensioFailure::Closed : GensioFailure::Protocol,
                 err == GE_REMCLOSE ? QString() : GensioErrorText(err));
            gensio_set_read_callback_enable(io_, false);
            return 0;
        }
        qsizetype taken = 0;
        const auto count = static_cast<qsizetype>(*buflen);
        if (telnet_) {
            taken = telnet_->Receive(buf, count, held_, kGensioHeldMax,
                                     [this](const ComPortAnswer& answer) { OnComPortAnswer(answer); });
            if (!telnet_->Violation().isEmpty())
                Fail(GensioFailure::Protocol, telnet_->Violation());
            else if (!telnet_->Outgoing().isEmpty())
                PushWire();  // the answers to the server's options
        } else {
            // With held_ three bytes short of kGensioHeldMax and ten bytes offered, three are
            // taken and seven stay with gensio.
            taken = std::min<qsizetype>(kGensioHeldMax - held_.size(), count);
            held_.append(reinterpret_cast<const char*>(buf), taken);
        }
        *buflen = static_cast<size_t>(taken);
        if (held_.size() >= kGensioHeldMax && taken < count) {
            // Not read on until the reader takes some: the server is held back, nothing lost.
            readPaused_ = true;
            gensio_set_read_callback_enable(io_, false);
        }
        gensio_os_funcs_wake(os_, waiter_);
        return 0;
    }
    // The connection can take more, so PushWire writes the rest of wireOut_. The callback stays
    // off until a short write in PushWire turns it on again.
    case GENSIO_EVENT_WRITE_READY:
        writeReady_ = true;
        gensio_set_write_callback_enable(io_, false);
        PushWire();
        gensio_os_funcs_wake(os_, waiter_);
        return 0;
    // Other events are refused with GE_NOTSUP.
    default:
        return GE_NOTSUP;
    }
}

// Decodes the server's answers to requested settings the way RequestOf encoded them, and its
// modem-state notices into the modem lines; every answer wakes the waiter.
void GensioPort::OnComPortAnswer(const ComPortAnswer& answer)
{
    const auto v = [&answer](int i) { return static_cast<unsigned char>(answer.value.at(i)); };
    switch (answer.command) {
    case ComPortCommand::SetBaudRate:
        Answered(GensioSetting::Baud, (unsigned(v(0)) << 24) | (unsigned(v(1)) << 16) | (unsigned(v(2)) << 8) | v(3));
        break;
    case ComPortCommand::SetDataSize: Answered(GensioSetting::DataSize, v(0)); break;
    case ComPortCommand::SetParity: Answered(GensioSetting::Parity, v(0)); break;
    case ComPortCommand::SetStopSize: Answered(GensioSetting::StopBits, v(0)); break;
    case ComPortCommand::SetControl: {
        const unsigned char c = v(0);
        // SET-CONTROL codes 0 to 3 are flow-control settings. The DTR and RTS codes map back to
        // kLineOn and kLineOff.
        if (c <= 3)
            Answered(GensioSetting::FlowControl, c);
        else if (c == kControlDtrOn || c == kControlDtrOff)
            Answered(GensioSetting::Dtr, c == kControlDtrOn ? kLineOn : kLineOff);
        else if (c == kControlRtsOn || c == kControlRtsOff)
            Answered(GensioSetting::Rts, c == kControlRtsOn ? kLineOn : kLineOff);
        break;  // break state and inbound flow control: never asked
    }
    case ComPortCommand::NotifyModemState: {
        const unsigned char state = v(0);
        ModemLines lines;
        lines.cts = state & kModemCts;
        lines.dsr = state & kModemDsr;
        lines.ri = state & kModemRi;
        lines.dcd = state & kModemCd;
        // Only a change of the four lines counts; WaitModemLinesChange watches modemChanges_.
        if (!(lines == modemLines_))
            ++modemChanges_;
        modemLines_ = lines;
        break;
    }
    default:
        // Line state, the masks' and the purge's confirmations, and flow-control suspend and
        // resume (TCP holds this side back as well) need nothing.
        break;
    }
    gensio_os_funcs_wake(os_, waiter_);
}

// Each setting counts requests asked and answers received. Only the answer that brings answered up
// to asked sets the value: with two baud requests in flight, the first answer is passed over and
// the second's value is kept.
void GensioPort::Answered(GensioSetting setting, unsigned value)
{
    Request& r = requests_[static_cast<int>(setting)];
    if (r.answered >= r.asked)
        return;  // an answer to nothing asked: a server's own notice
    ++r.answered;
    if (r.answered == r.asked)
        r.value = value;
}

void GensioPort::OnOpened(int err)
{
    opened_ = true;
    openError_ = err;
    gensio_os_funcs_wake(os_, waiter_);
}

void GensioPort::OnClosed()
{
    closed_ = true;
    gensio_os_funcs_wake(os_, waiter_);
}

// Sends the request and counts it. The value is cleared, so Answer returns nothing until the
// answer matching this latest request arrives.
bool GensioPort::Ask(GensioSetting setting, unsigned value)
{
    if (!HasComPortControl() || !Connected())
        return false;
    const auto [command, bytes] = RequestOf(setting, value);
    telnet_->SendComPort(command, bytes);
    Request& r = requests_[static_cast<int>(setting)];
    ++r.asked;
    r.value.reset();
    PushWire();
    return Connected();
}

// Waits until every request for that setting has its answer and returns the last one's value. It
// gives nullopt when none was asked, or on timeout, stop or a lost connection.
std::optional<unsigned> GensioPort::Answer(GensioSetting setting, QDeadlineTimer deadline)
{
    const Request& r = requests_[static_cast<int>(setting)];
    if (r.asked == 0)
        return std::nullopt;
    PushWire();
    RunUntil([&] { return r.answered >= r.asked || !Connected(); }, deadline, true);
    return r.answered >= r.asked ? r.value : std::nullopt;
}

// Without COM port control, or when not connected, nothing is sent.
void GensioPort::PurgeServer(bool bothWays)
{
    if (HasComPortControl() && Connected()) {
        telnet_->SendComPort(ComPortCommand::PurgeData,
                             QByteArray(1, static_cast<char>(bothWays ? kPurgeBoth : kPurgeReceived)));
        PushWire();
    }
}

// Moves Telnet's pending output into wireOut_ and writes as much as the connection takes; a short
// write leaves the rest for the write-ready event. The flush timer is stopped because this push
// does its work.
void GensioPort::PushWire()
{
    if (telnet_ && !telnet_->Outgoing().isEmpty()) {
        wireOut_.append(telnet_->Outgoing());
        telnet_->Outgoing().clear();
    }
    if (flushTimer_)
        flushTimer_->stop();
    while (!wireOut_.isEmpty() && Connected()) {
        gensiods n = 0;
        const int err = gensio_write(io_, &n, wireOut_.constData(), static_cast<gensiods>(wireOut_.size()), nullptr);
        if (err != 0) {
            Fail(err == GE_REMCLOSE ? GensioFailure::Closed : GensioFailure::Other,
                 err == GE_REMCLOSE ? QString() : GensioErrorText(err));
            return;
        }
        // With 5000 bytes queued and 4096 taken, 904 stay, and write-ready is awaited.
        wireOut_.remove(0, static_cast<qsizetype>(n));
        if (!wireOut_.isEmpty()) {
            // The rest goes when the connection can take more (write-ready).
            writeReady_ = false;
            gensio_set_write_callback_enable(io_, true);
            return;
        }
    }
}

void GensioPort::Flush()
{
    PushWire();
}

// Queues the bytes, Telnet-escaped when Telnet is on. It pushes at once when kGensioBatchBytes
// have built up; smaller amounts wait for the zero-delay timer, so several writes in one pass of
// the event loop go out together.
bool GensioPort::Write(const char* bytes, qsizetype count, int stallMs)
{
    if (!Connected())
        return false;
    if (telnet_) {
        telnet_->SendData(bytes, count);
        wireOut_.append(telnet_->Outgoing());
        telnet_->Outgoing().clear();
    } else {
        wireOut_.append(bytes, count);
    }
    if (wireOut_.size() >= kGensioBatchBytes)
        PushWire();
    else if (flushTimer_ && !flushTimer_->isActive())
        flushTimer_->start();
    else if (!flushTimer_)
        PushWire();  // no event loop to come back to: out at once
    // A long burst waits while the connection drains, giving up after stallMs without progress.
    while (wireOut_.size() > kGensioHeldMax) {
        // Progress is any shrink of the queue, and each round allows stallMs afresh from the new
        // size.
        const qsizetype before = wireOut_.size();
        if (!RunUntil([&] { return wireOut_.size() < before || !Connected(); }, QDeadlineTimer(stallMs), true))
            return false;
    }
    return Connected();
}

// Pushes pending output and runs gensio's ready events once without blocking, so bytes already on
// the socket reach held_ before the count is returned.
qsizetype GensioPort::Held()
{
    if (io_) {
        PushWire();
        gensio_time timeout = {0, 0};
        gensio_os_funcs_service(os_, &timeout);
    }
    return held_.size();
}

// Once held_ has room again, reading paused by a full buffer resumes and the notifier is turned
// back on.
QByteArray GensioPort::Take(qsizetype max)
{
    Held();
    QByteArray out = held_.left(max);
    held_.remove(0, out.size());
    if (readPaused_ && io_ && held_.size() < kGensioHeldMax) {
        readPaused_ = false;
        gensio_set_read_callback_enable(io_, true);
        if (notifier_)
            notifier_->setEnabled(true);
    }
    return out;
}

// Drops everything received so far, including what gensio hands over now, and resumes a paused
// read.
void GensioPort::DropHeld()
{
    Held();
    held_.clear();
    if (readPaused_ && io_) {
        readPaused_ = false;
        gensio_set_read_callback_enable(io_, true);
        if (notifier_)
            notifier_->setEnabled(true);
    }
}

// Without a connection, only what is already held counts.
bool GensioPort::WaitForData(QDeadlineTimer deadline)
{
    if (!io_)
        return !held_.isEmpty();
    Held();
    RunUntil([this] { return !held_.isEmpty() || !Connected(); }, deadline, true);
    return !held_.isEmpty();
}

bool GensioPort::ReadModemLines(ModemLines& lines) const
{
    if (!HasComPortControl())
        return false;
    lines = modemLines_;
    return true;
}

// True only when the count of changes moved during the wait; a lost connection or the time running
// out gives false.
bool GensioPort::WaitModemLinesChange(int ms)
{
    if (!HasComPortControl())
        return false;
    PushWire();
    const unsigned before = modemChanges_;
    return RunUntil([&] { return modemChanges_ != before || !Connected(); }, QDeadlineTimer(ms, Qt::PreciseTimer), true)
           && modemChanges_ != before;
}
