#pragma once
// A serial port on the network, through libgensio: the one connection to a port server that both
// programs reach through the network line (network_port_line.h). It is named in one of three ways:
//   rfc2217://HOST:PORT   Telnet with COM port control (RFC 2217), as ser2net exports an adapter
//   socket://HOST:PORT    a raw TCP stream; the server keeps its own line settings
//   a gensio string       as ser2net's configuration and gensiot write it, outer layer first:
//                         telnet(rfc2217),ssl(CA=/path/ca.pem),tcp,rack3,3001
// A gensio string holds a comma and starts with the name of a gensio. Only network client layers
// are taken (telnet, ssl, certauth over tcp): a port name never opens a device, a file or a
// program of this host (serialdev, stdio, pty and the like are refused).
//
// gensio carries TCP and TLS; Telnet and its COM port control are this side's own
// (telnet_client.h), so that every option is answered by the rules whichever way a server opens.
// A TLS server's certificate must be for the port's host name (or the name given with
// verify-name=NAME among the ssl layer's options); allow-authfail turns every check off, and the
// port then says so (VerificationOff).
//
// Every wait blocks in gensio's own loop with a deadline and ends on a stop request
// (stop_request.h); the host lookup runs apart, so that its time limit holds whatever the name
// server does. Between waits the connection is watched from the thread's event loop: bytes that
// arrive wake it as a local device's do. What the server sends is held up to kGensioHeldMax bytes
// unread; past that the connection is not read until the reader takes some (TCP holds the server
// back), so no byte is lost however the answers are packed. Bytes written back to back go out
// together: they are handed to the connection at the next read or wait, once kGensioBatchBytes
// are queued, or when the event loop next runs, whichever comes first.

#include "modem_lines.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <optional>

#include <memory>

struct gensio;
struct gensio_os_funcs;
struct gensio_waiter;
class QSocketNotifier;
class QTimer;
class TelnetClient;
struct ComPortAnswer;

inline constexpr qsizetype kGensioHeldMax = 64 * 1024;
inline constexpr qsizetype kGensioBatchBytes = 4096;

// Where a port server is, and the layers above TCP that reach it.
struct GensioTarget {
    QStringList layers;      // outer first: "telnet(rfc2217)", "ssl(CA=/path)"; empty for raw TCP
    QString tcpOptions;      // "tcp(...)"'s options, without the parentheses; usually empty
    QString verifyName;      // the name a TLS server's certificate must hold; empty: host
    QString host;            // a name or an address (IPv6 without brackets)
    quint16 port = 0;

    // Whether the outermost layer is Telnet with COM port control: the line settings are asked of
    // the server.
    bool ComPortControl() const;
    // "HOST:PORT" (IPv6 in brackets), as messages name the server.
    QString ServerText() const;
};

// Whether the name is a gensio string by the rule above (a comma, and a gensio's name first),
// well formed or not.
bool IsGensioString(const QString& name);
// The ports a --port value names: a comma list of ports, or one gensio string (whose commas are
// its own; several strings take one --port each).
QStringList SplitPortList(const QString& value);
// The target a gensio string names; nothing with why set when it is not well formed or names a
// layer that is not a network client's.
std::optional<GensioTarget> ParseGensioString(const QString& name, QString* why = nullptr);
// The target of rfc2217://HOST:PORT or socket://HOST:PORT (HOST may be an IPv6 address in
// brackets).
GensioTarget SchemeTarget(bool comPortControl, const QString& host, quint16 port);

enum class GensioFailure {
    None,
    HostNotFound,
    Refused,
    TimedOut,          // no connection within the limit
    Stopped,           // a stop request ended the wait
    NoComPortControl,  // the server did not take up COM port control in time
    ComPortDeclined,   // the server declined COM port control
    Closed,            // the server closed the connection
    Protocol,          // what the server sent broke a layer's rules (TLS, certificates, ...)
    Other,
};

// What a COM port control request asks for. The values are RFC 2217's for the line format (parity
// 1 none to 5 space, stop bits 1 one, 2 two, 3 one and a half, flow 1 none, 2 XON/XOFF, 3
// RTS/CTS); DTR and RTS take 1 for on and 2 for off.
enum class GensioSetting { Baud, DataSize, Parity, StopBits, FlowControl, Dtr, Rts, Count };

class GensioPort {
public:
    explicit GensioPort(GensioTarget target);
    ~GensioPort();  // closes, without waiting for unsent bytes
    GensioPort(const GensioPort&) = delete;
    GensioPort& operator=(const GensioPort&) = delete;

    // Looks the host up and connects within connectMs, then brings up the layers above TCP (TLS,
    // Telnet and its offer of COM port control) within negotiationMs. False with Failure() and
    // ErrorText() set when it does not.
    bool Open(int connectMs, int negotiationMs);
    // Closes; bytes still queued get up to drainMs (at least a second) to go out. Blocks until the
    // close is done or that time has passed.
    void Close(int drainMs = 0);
    // Open and not failed since.
    bool Connected() const { return io_ != nullptr && failure_ == GensioFailure::None; }
    // The server took up COM port control.
    bool HasComPortControl() const;
    // A TLS layer whose checks the port name turns off (allow-authfail).
    bool VerificationOff() const { return verificationOff_; }

    // Sends a COM port control request; its answer comes later (Answer). False when the port has
    // no COM port control or is not connected.
    bool Ask(GensioSetting setting, unsigned value);
    // Waits until the answer to the last request of that setting is in; nothing when none came by
    // the deadline (or the connection failed).
    std::optional<unsigned> Answer(GensioSetting setting, QDeadlineTimer deadline);
    // Asks the server to drop what it holds from the line, and with bothWays what it holds for it
    // too (no answer is awaited).
    void PurgeServer(bool bothWays = false);

    // Queues all bytes for the connection (see above for when they go out), waiting while more
    // than kGensioHeldMax are queued and the connection takes none, up to stallMs at a time.
    bool Write(const char* bytes, qsizetype count, int stallMs);
    // Hands what is queued to the connection now, as far as it takes it.
    void Flush();
    // Takes in what has arrived (never waits) and returns how many bytes are held.
    qsizetype Held();
    // How many bytes are held, without taking in more.
    qsizetype HeldNow() const { return held_.size(); }
    // Up to max held bytes, taken.
    QByteArray Take(qsizetype max = kGensioHeldMax);
    // Drops every held byte.
    void DropHeld();
    // Blocks until bytes are held, the deadline passes or the connection fails.
    bool WaitForData(QDeadlineTimer deadline);

    // The server's modem-state notifications (asked for at open on COM port control): the last
    // state. False when the port has no COM port control.
    bool ReadModemLines(ModemLines& lines) const;
    // Blocks until a notification changes a line, ms pass or a stop request comes.
    bool WaitModemLinesChange(int ms);

    GensioFailure Failure() const { return failure_; }
    QString ErrorText() const { return error_; }

    // gensio's callbacks (not for other callers).
    int OnEvent(int event, int err, unsigned char* buf, size_t* buflen);
    void OnOpened(int err);
    void OnClosed();

private:
    bool OpenLayer(gensio* child, const QString& layer, const QDeadlineTimer& deadline);
    // The certificate of the TLS layer at depth (0: the outermost gensio) against the name.
    bool CheckCertificate(int depth);
    // Telnet's opening, and with COM port control the server's answer to it.
    bool Negotiate(const QDeadlineTimer& deadline);
    void OnComPortAnswer(const ComPortAnswer& answer);
    void Answered(GensioSetting setting, unsigned value);
    // Hands queued bytes to gensio as far as it takes them; the rest waits for its write-ready.
    void PushWire();
    // The event loop's watch over the connection's socket.
    void Watch();
    void Unwatch();
    // Runs gensio's loop until done() holds or the deadline passes (or, with stoppable, a stop
    // request comes); true when done() holds.
    template <typename Done> bool RunUntil(Done done, const QDeadlineTimer& deadline, bool stoppable = false);
    void Fail(GensioFailure failure, const QString& why);
    void Release(int closeMs = 0);

    struct Request {
        unsigned asked = 0;      // requests sent
        unsigned answered = 0;   // answers (or errors) back
        std::optional<unsigned> value;
    };

    GensioTarget target_;
    gensio_os_funcs* os_ = nullptr;
    gensio_waiter* waiter_ = nullptr;
    gensio* io_ = nullptr;
    std::unique_ptr<TelnetClient> telnet_;
    QByteArray held_;
    QByteArray wireOut_;        // bytes for the connection that gensio has not taken yet
    std::unique_ptr<QSocketNotifier> notifier_;
    std::unique_ptr<QTimer> flushTimer_;
    bool verificationOff_ = false;
    int notifierFd_ = -1;
    bool readPaused_ = false;
    bool writeReady_ = false;
    bool opened_ = false;       // the last open finished
    int openError_ = 0;
    bool closed_ = false;       // the last close finished
    Request requests_[static_cast<int>(GensioSetting::Count)];
    ModemLines modemLines_;
    unsigned modemChanges_ = 0;
    GensioFailure failure_ = GensioFailure::None;
    QString error_;
};

// The words of a gensio error code.
QString GensioErrorText(int err);
