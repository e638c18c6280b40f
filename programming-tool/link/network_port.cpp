// Serial ports on the network: a TCP connection to a server that carries the bytes to an adapter,
// with COM port control (RFC 2217) or as a raw stream.

#include "network_port.h"
#include "network_connect.h"
#include "wire_bytes.h"

#include "rfc2217_session.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QStringList>
#include <QTcpSocket>
#include <QUrl>
#include <QtEndian>

namespace {

constexpr char kRfc2217Scheme[] = "rfc2217";
constexpr char kSocketScheme[] = "socket";

// A line setting of the request and the words that name it in a message.
struct SettingRequest {
    rfc2217::Command command;
    QByteArray value;
    QString words;       // "the baud rate 115200"
};

QByteArray OneByte(unsigned char value)
{
    return QByteArray(1, static_cast<char>(value));
}

QByteArray BaudValue(quint32 baud)
{
    QByteArray value(4, '\0');
    qToBigEndian(baud, value.data());
    return value;
}

unsigned char ParityValue(SerialParity parity)
{
    switch (parity) {
    case SerialParity::None: return rfc2217::kParityNone;
    case SerialParity::Odd: return rfc2217::kParityOdd;
    case SerialParity::Even: return rfc2217::kParityEven;
    case SerialParity::Mark: return rfc2217::kParityMark;
    case SerialParity::Space: return rfc2217::kParitySpace;
    }
    return rfc2217::kParityNone;
}

unsigned char StopValue(SerialStopBits stopBits)
{
    switch (stopBits) {
    case SerialStopBits::One: return rfc2217::kStopOne;
    case SerialStopBits::OneAndHalf: return rfc2217::kStopOneAndHalf;
    case SerialStopBits::Two: return rfc2217::kStopTwo;
    }
    return rfc2217::kStopOne;
}

unsigned char FlowValue(SerialFlowControl flow)
{
    switch (flow) {
    case SerialFlowControl::None: return rfc2217::kFlowNone;
    case SerialFlowControl::XonXoff: return rfc2217::kFlowXonXoff;
    case SerialFlowControl::RtsCts: return rfc2217::kFlowHardware;
    }
    return rfc2217::kFlowNone;
}

// "115200,E,8,1" as the profile writes line settings.
QString LineText(const SerialLine& line)
{
    static const char kParityLetters[] = {'N', 'O', 'E', 'M', 'S'};
    const QString stop = line.stopBits == SerialStopBits::One   ? QStringLiteral("1")
                         : line.stopBits == SerialStopBits::Two ? QStringLiteral("2")
                                                                : QStringLiteral("1.5");
    return QStringLiteral("%1,%2,%3,%4")
        .arg(line.baud)
        .arg(QLatin1Char(kParityLetters[static_cast<int>(line.parity)]))
        .arg(line.dataBits)
        .arg(stop);
}

// What an answer of the server holds, in the words of a message.
QString AnswerWords(rfc2217::Command command, const QByteArray& value)
{
    if (command == rfc2217::kSetBaudRate && value.size() == 4)
        return QString::number(qFromBigEndian<quint32>(value.constData()));
    return WireBytesText(value) + QStringLiteral("h");
}

class NetworkSerialDevice final : public SerialDevice {
public:
    NetworkSerialDevice(const QString& name, const NetworkPortAddress& address, const QString& malformed)
        : name_(name), address_(address), malformed_(malformed)
    {
        QObject::connect(&socket_, &QAbstractSocket::errorOccurred, &socket_,
                         [this](QAbstractSocket::SocketError e) {
                             if (opened_ && e != QAbstractSocket::SocketTimeoutError)
                                 Fail(e == QAbstractSocket::RemoteHostClosedError
                                          ? QStringLiteral("the server closed the connection")
                                          : socket_.errorString());
                         });
        QObject::connect(&socket_, &QAbstractSocket::disconnected, &socket_,
                         [this] { Fail(QStringLiteral("the server closed the connection")); });
    }
    ~NetworkSerialDevice() override { Close(); }

    bool Open() override
    {
        refusal_ = OpenRefusal::None;
        failed_ = false;
        notices_.clear();
        if (!malformed_.isEmpty())
            return Refuse(OpenRefusal::Other, malformed_);
        socket_.setReadBufferSize(kReceiveHeldMax);
        // The host lookup counts into the time, and a stop request (Ctrl-C) ends the wait.
        QString why;
        switch (ConnectWithin(socket_, address_.host, address_.port, kConnectMs, &why)) {
        case ConnectOutcome::Connected:
            break;
        case ConnectOutcome::Refused:
            return Refuse(OpenRefusal::ConnectionRefused, QStringLiteral("connection refused"));
        case ConnectOutcome::HostNotFound:
            return Refuse(OpenRefusal::HostNotFound,
                          QStringLiteral("host ") + address_.host + QStringLiteral(" not found"));
        case ConnectOutcome::TimedOut:
            return Refuse(OpenRefusal::TimedOut,
                          QStringLiteral("no connection within %1 s").arg(kConnectMs / 1000));
        case ConnectOutcome::Stopped:
            return Refuse(OpenRefusal::Other, QStringLiteral("the connection was given up on request"));
        case ConnectOutcome::Other:
            return Refuse(OpenRefusal::Other, why);
        }
        socket_.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        opened_ = true;
        if (address_.protocol == NetworkProtocol::Rfc2217) {
            session_ = std::make_unique<rfc2217::Session>(
                [this](const char* bytes, size_t count) { socket_.write(bytes, static_cast<qint64>(count)); });
            session_->Offer();
            socket_.flush();
            const QDeadlineTimer deadline(kNegotiationMs);
            while (session_->ComPort() == rfc2217::Session::Agreement::Pending && Alive()
                   && !deadline.hasExpired())
                Await(deadline);
            if (session_->ComPort() != rfc2217::Session::Agreement::Agreed) {
                const bool connected = IsOpen();
                const QString why =
                    !connected ? QStringLiteral("the server closed the connection")
                    : session_->ComPort() == rfc2217::Session::Agreement::Refused
                        ? QStringLiteral("the server declines COM port control (RFC 2217)")
                        : QStringLiteral("the server did not take up COM port control (RFC 2217) "
                                         "within %1 s")
                              .arg(kNegotiationMs / 1000);
                Close();
                return Refuse(connected ? OpenRefusal::NotComPortServer : OpenRefusal::Other, why);
            }
        }
        return true;
    }
    OpenRefusal Refusal() const override { return refusal_; }

    void Close() override
    {
        if (opened_ && socket_.state() == QAbstractSocket::ConnectedState) {
            // What is still queued goes out first, as a serial port sends its last bytes.
            const QDeadlineTimer deadline(kCloseDrainMs);
            while (socket_.bytesToWrite() > 0 && !deadline.hasExpired()
                   && socket_.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            }
        }
        opened_ = false;
        socket_.abort();
        session_.reset();
        raw_.clear();
    }
    bool IsOpen() const override { return opened_ && !failed_; }

    bool SetLine(const SerialLine& line) override
    {
        if (!IsOpen())
            return false;
        if (!session_) {
            Notice(QStringLiteral("%1 is a raw TCP stream: the line settings (%2) and the control "
                                  "lines are the server's own; set them there.")
                       .arg(name_, LineText(line)));
            return true;
        }
        const QList<SettingRequest> requests = {
            {rfc2217::kSetBaudRate, BaudValue(static_cast<quint32>(line.baud)),
             QStringLiteral("the baud rate %1").arg(line.baud)},
            {rfc2217::kSetDataSize, OneByte(static_cast<unsigned char>(line.dataBits)),
             QStringLiteral("%1 data bits").arg(line.dataBits)},
            {rfc2217::kSetParity, OneByte(ParityValue(line.parity)), QStringLiteral("the parity")},
            {rfc2217::kSetStopSize, OneByte(StopValue(line.stopBits)), QStringLiteral("the stop bits")},
            {rfc2217::kSetControl, OneByte(FlowValue(line.flow)), QStringLiteral("the flow control")},
        };
        for (const SettingRequest& r : requests)
            session_->Ask(r.command, r.value);
        socket_.flush();
        const QDeadlineTimer deadline(kSettingAnswerMs);
        for (const SettingRequest& r : requests) {
            const unsigned char first = static_cast<unsigned char>(r.value[0]);
            while (!session_->Answer(r.command, first) && Alive() && !deadline.hasExpired())
                Await(deadline);
            if (!IsOpen())
                return false;
            const std::optional<QByteArray> answer = session_->Answer(r.command, first);
            if (!answer) {
                // A server that cannot set the line (ser2net in front of a TCP connection instead
                // of an adapter) lets the request go unanswered.
                refusal_ = OpenRefusal::SettingRefused;
                error_ = name_ + QStringLiteral(": the server did not confirm ") + r.words
                         + QStringLiteral(" within %1 s").arg(kSettingAnswerMs / 1000);
                return false;
            }
            if (*answer != r.value) {
                refusal_ = OpenRefusal::SettingRefused;
                error_ = name_ + QStringLiteral(": the server refused ") + r.words + QStringLiteral(" of ")
                         + LineText(line) + QStringLiteral(" (it answered ")
                         + AnswerWords(r.command, *answer) + QStringLiteral(" for ")
                         + AnswerWords(r.command, r.value) + QLatin1Char(')');
                return false;
            }
        }
        return true;
    }

    bool SetDtr(bool high) override { return ControlLine(high ? rfc2217::kDtrOn : rfc2217::kDtrOff); }
    bool SetRts(bool high) override { return ControlLine(high ? rfc2217::kRtsOn : rfc2217::kRtsOff); }

    // The server's adapter is no business of this side's; the connection itself sends each packet
    // at once (no Nagle delay).
    bool RequestLowLatency() override { return false; }
    void RestoreLatency() override {}

    bool Write(const QByteArray& bytes) override
    {
        if (!IsOpen())
            return false;
        if (session_)
            session_->SendData(bytes);
        else if (socket_.write(bytes) != bytes.size())
            return false;
        // What the system takes now goes at once, the rest while the waits run.
        socket_.flush();
        return IsOpen();
    }
    QByteArray Read() override
    {
        Pull();
        if (session_)
            return session_->TakeData();
        QByteArray out;
        out.swap(raw_);
        return out;
    }
    qint64 BytesAvailable() override
    {
        Pull();
        return Held();
    }
    bool WaitForData(int ms) override
    {
        const QDeadlineTimer deadline(ms);
        Pull();
        while (Held() == 0 && Alive() && !deadline.hasExpired()) {
            Await(deadline);
            Pull();
        }
        return Held() > 0;
    }
    void PurgeInput() override
    {
        Pull();
        raw_.clear();
        if (!session_)
            return;
        session_->DropData();
        // What the server holds from the line is dropped as well; its answer is not waited for,
        // as the request goes ahead of the packet that follows.
        session_->Ask(rfc2217::kPurgeData, OneByte(rfc2217::kPurgeReceived));
    }
    QString ErrorText() const override { return error_; }
    QStringList TakeNotices() override
    {
        QStringList out;
        out.swap(notices_);
        return out;
    }

private:
    bool Refuse(OpenRefusal refusal, const QString& why)
    {
        opened_ = false;
        socket_.abort();
        refusal_ = refusal;
        error_ = name_ + QStringLiteral(": ") + why;
        return false;
    }

    void Fail(const QString& why)
    {
        if (failed_ || !opened_)
            return;
        failed_ = true;
        error_ = name_ + QStringLiteral(": ") + why;
    }

    void Notice(const QString& text)
    {
        notices_ << text;
    }

    bool Alive() const { return IsOpen() && socket_.state() == QAbstractSocket::ConnectedState; }

    // Blocks until the server sends something or the deadline passes; bytes queued for it go out
    // meanwhile.
    void Await(const QDeadlineTimer& deadline)
    {
        if (socket_.bytesAvailable() == 0 && !deadline.hasExpired())
            socket_.waitForReadyRead(static_cast<int>(std::max<qint64>(deadline.remainingTime(), 0)));
        Pull();
    }

    // Takes in what the connection holds.
    void Pull()
    {
        if (socket_.bytesAvailable() <= 0)
            return;
        const QByteArray bytes = socket_.read(kReceiveHeldMax);
        if (session_) {
            session_->Feed(bytes.constData(), static_cast<size_t>(bytes.size()));
            socket_.flush();   // the session may have answered a negotiation
        } else {
            AppendHeld(raw_, bytes);
        }
    }

    qsizetype Held() const { return session_ ? session_->DataSize() : raw_.size(); }

    // A control-line request: the server answers it with the line's state, unless it cannot set
    // the line; then, once, it is taken as not supported and said, and no later one is waited for.
    bool ControlLine(unsigned char value)
    {
        if (!IsOpen())
            return false;
        if (!session_)
            return false;
        session_->Ask(rfc2217::kSetControl, OneByte(value));
        socket_.flush();
        if (!controlLinesAnswer_)
            return false;
        const QDeadlineTimer deadline(kControlAnswerMs);
        while (!session_->Answer(rfc2217::kSetControl, value) && Alive() && !deadline.hasExpired())
            Await(deadline);
        const std::optional<QByteArray> answer = session_->Answer(rfc2217::kSetControl, value);
        if (!answer) {
            if (IsOpen()) {
                controlLinesAnswer_ = false;
                Notice(QStringLiteral("%1: the server does not answer requests for the control lines "
                                      "(DTR, RTS) within %2 ms; taken as not supported (a port without "
                                      "modem lines), going on without them.")
                           .arg(name_)
                           .arg(kControlAnswerMs));
            }
            return false;
        }
        return *answer == OneByte(value);
    }

    QString name_;
    NetworkPortAddress address_;
    QString malformed_;                 // why the name is not a network port; empty when it is one
    QTcpSocket socket_;
    std::unique_ptr<rfc2217::Session> session_;   // null for a raw stream
    QByteArray raw_;                    // raw stream: bytes received and not read
    bool opened_ = false;
    bool failed_ = false;
    bool controlLinesAnswer_ = true;    // until one request went unanswered
    OpenRefusal refusal_ = OpenRefusal::None;
    QString error_;
    QStringList notices_;
};

}  // namespace

bool IsNetworkPortName(const QString& name)
{
    const QString trimmed = name.trimmed();
    return trimmed.startsWith(QLatin1String(kRfc2217Scheme) + QLatin1String("://"), Qt::CaseInsensitive)
           || trimmed.startsWith(QLatin1String(kSocketScheme) + QLatin1String("://"), Qt::CaseInsensitive);
}

bool ParseNetworkPort(const QString& name, NetworkPortAddress& out, QString* why)
{
    auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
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
    out.protocol = scheme == QLatin1String(kRfc2217Scheme) ? NetworkProtocol::Rfc2217 : NetworkProtocol::Socket;
    out.host = url.host();
    out.port = static_cast<quint16>(url.port());
    return true;
}

QString ServerText(const NetworkPortAddress& address)
{
    const bool v6 = address.host.contains(QLatin1Char(':'));
    return (v6 ? QLatin1Char('[') + address.host + QLatin1Char(']') : address.host) + QLatin1Char(':')
           + QString::number(address.port);
}

std::unique_ptr<SerialDevice> MakeNetworkSerialDevice(const QString& name)
{
    NetworkPortAddress address;
    QString why;
    ParseNetworkPort(name, address, &why);
    return std::make_unique<NetworkSerialDevice>(name, address, why);
}
