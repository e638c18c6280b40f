// A serial port on the network through libgensio: one connection, its waits and its answers.

#include "gensio_port.h"

#include "network_connect.h"
#include "stop_request.h"

#include <gensio/gensio.h>
#include <gensio/sergensio.h>

#include <QHostAddress>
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
constexpr char kTcp[] = "tcp";
const char* const kOtherGensios[] = {
    "serialdev", "stdio", "pty", "file", "udp", "sctp", "unix", "ipmisol", "mux", "msgdelim",
    "relpkt", "trace", "perf", "echo", "dummy", "conacc", "keepopen", "sound", "afskmdm", "ax25",
    "kiss", "xlt", "ratelimit", "script", "mdns", "sertelnet", "dev", "serialdev", "ipv4", "ipv6"};

// The modem-state notifications asked of the server: every input line, its level and its change
// (a line that goes off is told by its change bit alone).
constexpr unsigned kModemMask = SERGENSIO_MODEMSTATE_CTS | SERGENSIO_MODEMSTATE_DSR | SERGENSIO_MODEMSTATE_RI
                                | SERGENSIO_MODEMSTATE_CD | SERGENSIO_MODEMSTATE_CTS_CHANGED
                                | SERGENSIO_MODEMSTATE_DSR_CHANGED | SERGENSIO_MODEMSTATE_RI_CHANGED
                                | SERGENSIO_MODEMSTATE_CD_CHANGED;

QString NameOf(const QString& layer)
{
    const qsizetype paren = layer.indexOf(QLatin1Char('('));
    return (paren < 0 ? layer : layer.left(paren)).trimmed().toLower();
}

bool OneOf(const QString& name, const char* const* first, const char* const* last)
{
    return std::any_of(first, last, [&](const char* n) { return name == QLatin1String(n); });
}

// The string split at the commas outside parentheses.
QStringList TopLevelFields(const QString& text)
{
    QStringList fields;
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
    fields << field.trimmed();
    return fields;
}

// The process's one set of gensio OS functions, made on first use; its log goes nowhere (the
// failures come back as values). Each port is driven by the thread that uses it, so no signal is
// needed to wake another thread (gensio's default, SIGUSR1, would end a program that does not
// handle it).
constexpr int kNoWakeSignal = 0;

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

int EventThunk(gensio*, void* self, int event, int err, unsigned char* buf, gensiods* buflen,
               const char* const*)
{
    size_t length = buflen ? *buflen : 0;
    const int rv = static_cast<GensioPort*>(self)->OnEvent(event, err, buf, buflen ? &length : nullptr);
    if (buflen)
        *buflen = length;
    return rv;
}

void OpenThunk(gensio*, int err, void* self)
{
    static_cast<GensioPort*>(self)->OnOpened(err);
}

void CloseThunk(gensio*, void* self)
{
    static_cast<GensioPort*>(self)->OnClosed();
}

int SetRequest(sergensio* sio, GensioSetting setting, unsigned value, sergensio_done done, void* data)
{
    switch (setting) {
    case GensioSetting::Baud: return sergensio_baud(sio, value, done, data);
    case GensioSetting::DataSize: return sergensio_datasize(sio, value, done, data);
    case GensioSetting::Parity: return sergensio_parity(sio, value, done, data);
    case GensioSetting::StopBits: return sergensio_stopbits(sio, value, done, data);
    case GensioSetting::FlowControl: return sergensio_flowcontrol(sio, value, done, data);
    case GensioSetting::Dtr: return sergensio_dtr(sio, value, done, data);
    case GensioSetting::Rts: return sergensio_rts(sio, value, done, data);
    case GensioSetting::Count: break;
    }
    return GE_INVAL;
}

}  // namespace

QString GensioErrorText(int err)
{
    return QString::fromLatin1(gensio_err_to_str(err));
}

bool GensioTarget::ComPortControl() const
{
    if (layers.isEmpty())
        return false;
    const QString outer = layers.constFirst();
    return NameOf(outer) == QLatin1String("telnet") && outer.contains(QLatin1String("rfc2217"), Qt::CaseInsensitive);
}

QString GensioTarget::ServerText() const
{
    const bool v6 = host.contains(QLatin1Char(':'));
    return (v6 ? QLatin1Char('[') + host + QLatin1Char(']') : host) + QLatin1Char(':') + QString::number(port);
}

bool IsGensioString(const QString& name)
{
    const QString trimmed = name.trimmed();
    if (!trimmed.contains(QLatin1Char(',')))
        return false;
    const QString first = NameOf(TopLevelFields(trimmed).constFirst());
    return first == QLatin1String(kTcp) || OneOf(first, std::begin(kClientLayers), std::end(kClientLayers))
           || OneOf(first, std::begin(kOtherGensios), std::end(kOtherGensios));
}

QStringList SplitPortList(const QString& value)
{
    if (IsGensioString(value))
        return {value.trimmed()};
    QStringList ports;
    for (const QString& part : value.split(QLatin1Char(',')))
        ports << part.trimmed();
    return ports;
}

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
        const QString& text = fields[i];
        if (text.count(QLatin1Char('(')) != text.count(QLatin1Char(')'))
            || (text.contains(QLatin1Char('(')) && !text.endsWith(QLatin1Char(')'))))
            return fail(QStringLiteral("unbalanced parentheses in \"%1\"").arg(layer));
        target.layers << text;
    }
    if (i == fields.size())
        return fail(QStringLiteral("no tcp,HOST,PORT at the end of the gensio string"));
    const QString tcp = fields[i];
    if (tcp.contains(QLatin1Char('('))) {
        if (!tcp.endsWith(QLatin1Char(')')))
            return fail(QStringLiteral("unbalanced parentheses in \"tcp\""));
        target.tcpOptions = tcp.mid(tcp.indexOf(QLatin1Char('(')) + 1).chopped(1);
    }
    QStringList rest = fields.mid(i + 1);
    if (!rest.isEmpty() && (rest.constFirst() == QLatin1String("ipv4") || rest.constFirst() == QLatin1String("ipv6")))
        rest.removeFirst();
    if (rest.size() != 2 || rest[0].isEmpty())
        return fail(QStringLiteral("give tcp,HOST,PORT as the innermost layer, nothing after it"));
    bool ok = false;
    const uint port = rest[1].toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        return fail(QStringLiteral("no TCP port number (1 to 65535) after the host"));
    target.host = rest[0];
    if (target.host.startsWith(QLatin1Char('[')) && target.host.endsWith(QLatin1Char(']')))
        target.host = target.host.mid(1).chopped(1);
    target.port = static_cast<quint16>(port);
    return target;
}

GensioTarget SchemeTarget(bool comPortControl, const QString& host, quint16 port)
{
    GensioTarget target;
    if (comPortControl)
        target.layers << QStringLiteral("telnet(rfc2217)");
    target.host = host;
    target.port = port;
    return target;
}

GensioPort::GensioPort(GensioTarget target) : target_(std::move(target)), os_(OsFuncs())
{
    for (int i = 0; i < static_cast<int>(GensioSetting::Count); ++i)
        slots_[i] = {this, i};
    if (os_)
        waiter_ = gensio_os_funcs_alloc_waiter(os_);
}

GensioPort::~GensioPort()
{
    Close();
    if (waiter_)
        gensio_os_funcs_free_waiter(os_, waiter_);
}

void GensioPort::Fail(GensioFailure failure, const QString& why)
{
    if (failure_ != GensioFailure::None)
        return;
    failure_ = failure;
    error_ = why;
    if (waiter_)
        gensio_os_funcs_wake(os_, waiter_);
}

template <typename Done>
bool GensioPort::RunUntil(Done done, const QDeadlineTimer& deadline, bool stoppable)
{
    while (!done()) {
        if (deadline.hasExpired() || (stoppable && StopRequested()))
            return false;
        qint64 ms = std::max<qint64>(deadline.remainingTime(), 0);
        if (stoppable || deadline.isForever())
            ms = deadline.isForever() ? kStopLookMs : std::min<qint64>(ms, kStopLookMs);
        gensio_time timeout = {ms / 1000, static_cast<int32_t>((ms % 1000) * 1000000)};
        gensio_os_funcs_wait_intr(os_, waiter_, 1, &timeout);
    }
    return true;
}

bool GensioPort::Open(int connectMs, int negotiationMs)
{
    Close();
    failure_ = GensioFailure::None;
    error_.clear();
    modemLines_ = {};
    held_.clear();
    if (!os_ || !waiter_) {
        Fail(GensioFailure::Other, QStringLiteral("the network library (gensio) cannot start"));
        return false;
    }
    const QDeadlineTimer connectBy(connectMs, Qt::PreciseTimer);
    QHostAddress address;
    QString why;
    switch (LookupWithin(target_.host, connectBy, &address, &why)) {
    case ConnectOutcome::Connected: break;
    case ConnectOutcome::HostNotFound: Fail(GensioFailure::HostNotFound, why); return false;
    case ConnectOutcome::Stopped: Fail(GensioFailure::Stopped, {}); return false;
    default: Fail(GensioFailure::TimedOut, {}); return false;
    }

    // TCP first, to the address found, then each layer on top of the one below.
    const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
    // Without nodelay a byte written alone waits for the answer to the one before it (Nagle):
    // an upload that writes a record byte by byte would wait a delayed acknowledgement a record.
    QString options = target_.tcpOptions;
    if (!options.contains(QLatin1String("nodelay")))
        options += (options.isEmpty() ? QString() : QStringLiteral(",")) + QStringLiteral("nodelay");
    const QString tcp = QStringLiteral("tcp(%1),%2%3,%4")
                            .arg(options, v6 ? QStringLiteral("ipv6,") : QString(), address.toString())
                            .arg(target_.port);
    gensio* io = nullptr;
    int err = str_to_gensio(tcp.toUtf8().constData(), os_, EventThunk, this, &io);
    if (err != 0) {
        Fail(GensioFailure::Other, GensioErrorText(err));
        return false;
    }
    io_ = io;
    opened_ = false;
    openError_ = 0;
    err = gensio_open(io_, OpenThunk, this);
    if (err != 0) {
        Fail(GensioFailure::Other, GensioErrorText(err));
        Release();
        return false;
    }
    if (!RunUntil([this] { return opened_; }, connectBy, true)) {
        Fail(StopRequested() ? GensioFailure::Stopped : GensioFailure::TimedOut, {});
        Release();
        return false;
    }
    if (openError_ != 0) {
        Fail(openError_ == GE_CONNREFUSE ? GensioFailure::Refused
             : openError_ == GE_TIMEDOUT ? GensioFailure::TimedOut
                                         : GensioFailure::Other,
             GensioErrorText(openError_));
        Release();
        return false;
    }
    gensio_set_read_callback_enable(io_, true);

    const QDeadlineTimer negotiateBy(negotiationMs, Qt::PreciseTimer);
    for (auto layer = target_.layers.crbegin(); layer != target_.layers.crend(); ++layer) {
        if (!OpenLayer(io_, *layer, negotiateBy)) {
            Release();
            return false;
        }
    }
    if (target_.ComPortControl()) {
        sergensio* sio = gensio_to_sergensio(io_);
        // The modem-state notifications are asked for first; then a query of the baud rate tells
        // whether the server agreed to COM port control (gensio takes a request only then), and
        // its answer is awaited: gensio gives a server's answer to the first request it cannot
        // tell it from, so an answer to the mask must not find a line setting's request waiting.
        sergensio_ = sio;
        if (!sio || sergensio_modemstate(sio, kModemMask) != 0 || !Ask(GensioSetting::Baud, 0)) {
            Fail(GensioFailure::ComPortDeclined, {});
            Release();
            return false;
        }
        Answer(GensioSetting::Baud, negotiateBy);
        if (!Connected()) {
            Release();
            return false;
        }
    }
    return true;
}

bool GensioPort::OpenLayer(gensio* child, const QString& layer, const QDeadlineTimer& deadline)
{
    gensio* io = nullptr;
    int err = str_to_gensio_child(child, layer.toUtf8().constData(), os_, EventThunk, this, &io);
    if (err != 0) {
        Fail(GensioFailure::Other, QStringLiteral("%1: %2").arg(NameOf(layer), GensioErrorText(err)));
        return false;
    }
    io_ = io;  // owns the layers below from now on
    opened_ = false;
    openError_ = 0;
    err = gensio_open_nochild(io_, OpenThunk, this);
    if (err == 0 && !RunUntil([this] { return opened_ || failure_ != GensioFailure::None; }, deadline, true)) {
        if (NameOf(layer) == QLatin1String("telnet"))
            Fail(GensioFailure::NoComPortControl, {});
        else
            Fail(StopRequested() ? GensioFailure::Stopped : GensioFailure::TimedOut, {});
        return false;
    }
    if (err == 0)
        err = openError_;
    if (failure_ != GensioFailure::None)
        return false;
    if (err != 0) {
        Fail(err == GE_REMCLOSE || err == GE_NOTREADY ? GensioFailure::Closed : GensioFailure::Protocol,
             QStringLiteral("%1: %2").arg(NameOf(layer), GensioErrorText(err)));
        return false;
    }
    gensio_set_read_callback_enable(io_, true);
    return true;
}

void GensioPort::Release(int closeMs)
{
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
    sergensio_ = nullptr;
}

void GensioPort::Close(int drainMs)
{
    if (!io_)
        return;
    Release(failure_ == GensioFailure::None ? drainMs : 0);
    held_.clear();
    readPaused_ = false;
    for (Request& r : requests_)
        r = {};
}

int GensioPort::OnEvent(int event, int err, unsigned char* buf, size_t* buflen)
{
    switch (event) {
    case GENSIO_EVENT_READ: {
        if (err != 0) {
            Fail(err == GE_REMCLOSE ? GensioFailure::Closed : GensioFailure::Protocol,
                 err == GE_REMCLOSE ? QString() : GensioErrorText(err));
            gensio_set_read_callback_enable(io_, false);
            return 0;
        }
        const qsizetype room = kGensioHeldMax - held_.size();
        const qsizetype taken = std::min<qsizetype>(room, static_cast<qsizetype>(*buflen));
        held_.append(reinterpret_cast<const char*>(buf), taken);
        *buflen = static_cast<size_t>(taken);
        if (held_.size() >= kGensioHeldMax) {
            // Not read on until the reader takes some: the server is held back, nothing lost.
            readPaused_ = true;
            gensio_set_read_callback_enable(io_, false);
        }
        gensio_os_funcs_wake(os_, waiter_);
        return 0;
    }
    case GENSIO_EVENT_WRITE_READY:
        writeReady_ = true;
        gensio_set_write_callback_enable(io_, false);
        gensio_os_funcs_wake(os_, waiter_);
        return 0;
    case GENSIO_EVENT_SER_MODEMSTATE: {
        if (!buf || !buflen || *buflen < sizeof(unsigned))
            return 0;
        unsigned state = 0;
        std::memcpy(&state, buf, sizeof state);
        ModemLines lines;
        lines.cts = state & SERGENSIO_MODEMSTATE_CTS;
        lines.dsr = state & SERGENSIO_MODEMSTATE_DSR;
        lines.ri = state & SERGENSIO_MODEMSTATE_RI;
        lines.dcd = state & SERGENSIO_MODEMSTATE_CD;
        if (!(lines == modemLines_))
            ++modemChanges_;
        modemLines_ = lines;
        gensio_os_funcs_wake(os_, waiter_);
        return 0;
    }
    default:
        return GE_NOTSUP;
    }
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

void GensioPort::OnAnswer(int setting, int err, unsigned value)
{
    Request& r = requests_[setting];
    ++r.answered;
    if (r.answered == r.asked)
        r.value = err == 0 ? std::optional<unsigned>(value) : std::nullopt;
    gensio_os_funcs_wake(os_, waiter_);
}

bool GensioPort::Ask(GensioSetting setting, unsigned value)
{
    if (!sergensio_ || !Connected())
        return false;
    const int i = static_cast<int>(setting);
    const sergensio_done done = [](sergensio*, int err, unsigned val, void* data) {
        auto* slot = static_cast<AnswerSlot*>(data);
        slot->port->OnAnswer(slot->setting, err, val);
    };
    if (SetRequest(sergensio_, setting, value, done, &slots_[i]) != 0)
        return false;
    ++requests_[i].asked;
    requests_[i].value.reset();
    return true;
}

std::optional<unsigned> GensioPort::Answer(GensioSetting setting, QDeadlineTimer deadline)
{
    const Request& r = requests_[static_cast<int>(setting)];
    if (r.asked == 0)
        return std::nullopt;
    RunUntil([&] { return r.answered >= r.asked || !Connected(); }, deadline);
    return r.answered >= r.asked ? r.value : std::nullopt;
}

void GensioPort::PurgeServer(bool bothWays)
{
    if (sergensio_ && Connected())
        sergensio_flush(sergensio_, bothWays ? SERGENSIO_FLUSH_RCV_XMIT_BUFFERS : SERGENSIO_FLUSH_RCV_BUFFER);
}

bool GensioPort::Write(const char* bytes, qsizetype count, int stallMs)
{
    qsizetype sent = 0;
    while (sent < count) {
        if (!Connected())
            return false;
        gensiods n = 0;
        const int err = gensio_write(io_, &n, bytes + sent, static_cast<gensiods>(count - sent), nullptr);
        if (err != 0) {
            Fail(err == GE_REMCLOSE ? GensioFailure::Closed : GensioFailure::Other,
                 err == GE_REMCLOSE ? QString() : GensioErrorText(err));
            return false;
        }
        sent += static_cast<qsizetype>(n);
        if (sent < count) {
            writeReady_ = false;
            gensio_set_write_callback_enable(io_, true);
            if (!RunUntil([this] { return writeReady_ || !Connected(); }, QDeadlineTimer(stallMs)))
                return false;
        }
    }
    // The layers pass what they took on at once; one turn of the loop lets them.
    gensio_time timeout = {0, 0};
    gensio_os_funcs_service(os_, &timeout);
    return Connected();
}

qsizetype GensioPort::Held()
{
    if (io_) {
        gensio_time timeout = {0, 0};
        gensio_os_funcs_service(os_, &timeout);
    }
    return held_.size();
}

QByteArray GensioPort::Take(qsizetype max)
{
    Held();
    QByteArray out = held_.left(max);
    held_.remove(0, out.size());
    if (readPaused_ && io_ && held_.size() < kGensioHeldMax) {
        readPaused_ = false;
        gensio_set_read_callback_enable(io_, true);
    }
    return out;
}

void GensioPort::DropHeld()
{
    Held();
    held_.clear();
    if (readPaused_ && io_) {
        readPaused_ = false;
        gensio_set_read_callback_enable(io_, true);
    }
}

bool GensioPort::WaitForData(QDeadlineTimer deadline)
{
    if (!io_)
        return !held_.isEmpty();
    Held();
    RunUntil([this] { return !held_.isEmpty() || !Connected(); }, deadline);
    return !held_.isEmpty();
}

bool GensioPort::ReadModemLines(ModemLines& lines) const
{
    if (!sergensio_)
        return false;
    lines = modemLines_;
    return true;
}

bool GensioPort::WaitModemLinesChange(int ms)
{
    if (!sergensio_)
        return false;
    const unsigned before = modemChanges_;
    return RunUntil([&] { return modemChanges_ != before || !Connected(); }, QDeadlineTimer(ms, Qt::PreciseTimer), true)
           && modemChanges_ != before;
}
