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
// Every wait blocks in gensio's own loop with a deadline; the host lookup and the connection end
// within their time or on a stop request (stop_request.h). What the server sends is held up to
// kGensioHeldMax bytes unread; past that the connection is not read until the reader takes some
// (TCP holds the server back), so no byte is lost however the answers are packed.

#include "modem_lines.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>

#include <optional>

struct gensio;
struct sergensio;
struct gensio_os_funcs;
struct gensio_waiter;

inline constexpr qsizetype kGensioHeldMax = 64 * 1024;

// Where a port server is, and the layers above TCP that reach it.
struct GensioTarget {
    QStringList layers;      // outer first: "telnet(rfc2217)", "ssl(CA=/path)"; empty for raw TCP
    QString tcpOptions;      // "tcp(...)"'s options, without the parentheses; usually empty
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

// What a COM port control request asks for; the values are sergensio's (sergensio.h).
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
    bool HasComPortControl() const { return sergensio_ != nullptr; }

    // Sends a COM port control request; its answer comes later (Answer). False when the port has
    // no COM port control or is not connected.
    bool Ask(GensioSetting setting, unsigned value);
    // Waits until the answer to the last request of that setting is in; nothing when none came by
    // the deadline (or the connection failed).
    std::optional<unsigned> Answer(GensioSetting setting, QDeadlineTimer deadline);
    // Asks the server to drop what it holds from the line, and with bothWays what it holds for it
    // too (no answer is awaited).
    void PurgeServer(bool bothWays = false);

    // Hands all bytes to the connection, waiting while it takes no more up to stallMs at a time.
    bool Write(const char* bytes, qsizetype count, int stallMs);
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
    void OnAnswer(int setting, int err, unsigned value);
    void OnOpened(int err);
    void OnClosed();

private:
    bool OpenLayer(gensio* child, const QString& layer, const QDeadlineTimer& deadline);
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
    struct AnswerSlot {
        GensioPort* port;
        int setting;
    };

    GensioTarget target_;
    gensio_os_funcs* os_ = nullptr;
    gensio_waiter* waiter_ = nullptr;
    gensio* io_ = nullptr;
    sergensio* sergensio_ = nullptr;
    QByteArray held_;
    bool readPaused_ = false;
    bool writeReady_ = false;
    bool opened_ = false;       // the last open finished
    int openError_ = 0;
    bool closed_ = false;       // the last close finished
    Request requests_[static_cast<int>(GensioSetting::Count)];
    AnswerSlot slots_[static_cast<int>(GensioSetting::Count)];
    ModemLines modemLines_;
    unsigned modemChanges_ = 0;
    GensioFailure failure_ = GensioFailure::None;
    QString error_;
};

// The words of a gensio error code.
QString GensioErrorText(int err);
