// Serial ports on the network: a connection to a server that carries the bytes to an adapter,
// with COM port control (RFC 2217) or as a raw stream, through the bench's network port
// (gensio_port.h).

#include "network_port.h"
#include "wire_bytes.h"

#include "gensio_port.h"

#include <QDeadlineTimer>
#include <QStringList>
#include <QUrl>

#include <algorithm>

namespace {

constexpr char kRfc2217Scheme[] = "rfc2217";
constexpr char kSocketScheme[] = "socket";
constexpr int kWriteStallMs = 5000;   // a write that the connection takes nothing of this long gives up

// sergensio's values of the line settings (the same numbers as RFC 2217's).
constexpr unsigned kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4, kParitySpace = 5;
constexpr unsigned kStopOne = 1, kStopTwo = 2, kStopOneAndHalf = 3;
constexpr unsigned kFlowNone = 1, kFlowXonXoff = 2, kFlowHardware = 3;
constexpr unsigned kLineOn = 1, kLineOff = 2;   // DTR and RTS

// A line setting of the request and the words that name it in a message.
struct SettingRequest {
    GensioSetting setting;
    unsigned value;
    QString words;       // "the baud rate 115200"
};

unsigned ParityValue(LineParity parity)
{
    switch (parity) {
    case LineParity::None: return kParityNone;
    case LineParity::Odd: return kParityOdd;
    case LineParity::Even: return kParityEven;
    case LineParity::Mark: return kParityMark;
    case LineParity::Space: return kParitySpace;
    }
    return kParityNone;
}

unsigned StopValue(LineStopBits stopBits)
{
    switch (stopBits) {
    case LineStopBits::One: return kStopOne;
    case LineStopBits::OneAndHalf: return kStopOneAndHalf;
    case LineStopBits::Two: return kStopTwo;
    }
    return kStopOne;
}

unsigned FlowValue(LineFlow flow)
{
    switch (flow) {
    case LineFlow::None: return kFlowNone;
    case LineFlow::XonXoff: return kFlowXonXoff;
    case LineFlow::RtsCts: return kFlowHardware;
    }
    return kFlowNone;
}

// "115200,E,8,1" as the profile writes line settings.
QString LineText(const LineSettings& line)
{
    static const char kParityLetters[] = {'N', 'O', 'E', 'M', 'S'};
    const QString stop = line.stopBits == LineStopBits::One   ? QStringLiteral("1")
                         : line.stopBits == LineStopBits::Two ? QStringLiteral("2")
                                                                : QStringLiteral("1.5");
    return QStringLiteral("%1,%2,%3,%4")
        .arg(line.baudRate)
        .arg(QLatin1Char(kParityLetters[static_cast<int>(line.parity)]))
        .arg(line.dataBits)
        .arg(stop);
}

// What an answer of the server holds, in the words of a message.
QString AnswerWords(GensioSetting setting, unsigned value)
{
    if (setting == GensioSetting::Baud)
        return QString::number(value);
    return WireBytesText(QByteArray(1, static_cast<char>(value))) + QStringLiteral("h");
}

class NetworkSerialDevice final : public PortLine {
public:
    NetworkSerialDevice(const QString& name, const NetworkPortAddress& address, const QString& malformed)
        : name_(name), address_(address), malformed_(malformed), port_(address.target)
    {
    }
    ~NetworkSerialDevice() override { Close(); }

    bool Open() override
    {
        refusal_ = PortFault::None;
        notices_.clear();
        controlLinesAnswer_ = true;
        if (!malformed_.isEmpty())
            return Refuse(PortFault::Other, malformed_);
        if (port_.Open(kConnectMs, kNegotiationMs)) {
            opened_ = true;
            return true;
        }
        const QString why = port_.ErrorText();
        switch (port_.Failure()) {
        case GensioFailure::Refused:
            return Refuse(PortFault::ConnectionRefused, QStringLiteral("connection refused"));
        case GensioFailure::HostNotFound:
            return Refuse(PortFault::HostNotFound,
                          QStringLiteral("host ") + address_.host + QStringLiteral(" not found"));
        case GensioFailure::TimedOut:
            return Refuse(PortFault::TimedOut, QStringLiteral("no connection within %1 s").arg(kConnectMs / 1000));
        case GensioFailure::Stopped:
            return Refuse(PortFault::Other, QStringLiteral("the connection was given up on request"));
        case GensioFailure::NoComPortControl:
            return Refuse(PortFault::NotComPortServer,
                          QStringLiteral("the server did not take up COM port control (RFC 2217) within %1 s")
                              .arg(kNegotiationMs / 1000));
        case GensioFailure::ComPortDeclined:
            return Refuse(PortFault::NotComPortServer,
                          QStringLiteral("the server declines COM port control (RFC 2217)"));
        case GensioFailure::Closed:
            return Refuse(PortFault::Other, QStringLiteral("the server closed the connection"));
        case GensioFailure::Protocol:
        case GensioFailure::Other:
        case GensioFailure::None:
            break;
        }
        return Refuse(PortFault::Other, why);
    }
    PortFault Fault() const override { return refusal_; }

    void Close() override
    {
        // What is still queued goes out first, as a serial port sends its last bytes.
        port_.Close(opened_ ? kCloseDrainMs : 0);
        opened_ = false;
    }
    bool IsOpen() const override { return opened_ && port_.Connected(); }

    bool ApplySettings(const LineSettings& line) override
    {
        if (!IsOpen())
            return false;
        if (!port_.HasComPortControl()) {
            Notice(QStringLiteral("%1 is a raw TCP stream: the line settings (%2) and the control "
                                  "lines are the server's own; set them there.")
                       .arg(name_, LineText(line)));
            return true;
        }
        const QList<SettingRequest> requests = {
            {GensioSetting::Baud, line.baudRate, QStringLiteral("the baud rate %1").arg(line.baudRate)},
            {GensioSetting::DataSize, static_cast<unsigned>(line.dataBits),
             QStringLiteral("%1 data bits").arg(line.dataBits)},
            {GensioSetting::Parity, ParityValue(line.parity), QStringLiteral("the parity")},
            {GensioSetting::StopBits, StopValue(line.stopBits), QStringLiteral("the stop bits")},
            {GensioSetting::FlowControl, FlowValue(line.flow), QStringLiteral("the flow control")},
        };
        for (const SettingRequest& r : requests)
            port_.Ask(r.setting, r.value);
        const QDeadlineTimer deadline(kSettingAnswerMs);
        for (const SettingRequest& r : requests) {
            const std::optional<unsigned> answer = port_.Answer(r.setting, deadline);
            if (!IsOpen())
                return false;
            if (!answer) {
                // A server that cannot set the line (ser2net in front of a TCP connection instead
                // of an adapter) lets the request go unanswered.
                refusal_ = PortFault::SettingRefused;
                error_ = QStringLiteral("the server did not confirm ") + r.words
                         + QStringLiteral(" within %1 s").arg(kSettingAnswerMs / 1000);
                return false;
            }
            if (*answer != r.value) {
                refusal_ = PortFault::SettingRefused;
                error_ = QStringLiteral("the server refused ") + r.words + QStringLiteral(" of ")
                         + LineText(line) + QStringLiteral(" (it answered ") + AnswerWords(r.setting, *answer)
                         + QStringLiteral(" for ") + AnswerWords(r.setting, r.value) + QLatin1Char(')');
                return false;
            }
        }
        return true;
    }

    bool SetDtr(bool high) override { return ControlLine(GensioSetting::Dtr, high ? kLineOn : kLineOff); }
    bool SetRts(bool high) override { return ControlLine(GensioSetting::Rts, high ? kLineOn : kLineOff); }

    // The server's adapter is no business of this side's; the connection itself sends each packet
    // at once.
    bool RequestLowLatency() override { return false; }
    void RestoreLatency() override {}

    // Every byte is handed to the connection before returning.
    bool Write(const unsigned char* bytes, qint64 count) override
    {
        return IsOpen() && port_.Write(reinterpret_cast<const char*>(bytes), count, kWriteStallMs);
    }
    qint64 Read(unsigned char* buffer, qint64 maxCount) override
    {
        const QByteArray bytes = port_.Take(maxCount);
        std::copy_n(bytes.constData(), bytes.size(), reinterpret_cast<char*>(buffer));
        return bytes.size();
    }
    qint64 BytesWaiting() override { return port_.Held(); }
    bool WaitForData(int ms) override { return port_.WaitForData(QDeadlineTimer(std::max(ms, 0))); }
    void Purge(PurgeScope scope) override
    {
        port_.DropHeld();
        // What the server holds from the line is dropped as well; its answer is not waited for,
        // as the request goes ahead of the packet that follows.
        port_.PurgeServer(scope == PurgeScope::InputAndOutput);
    }
    QString ErrorText() const override
    {
        if (opened_ && !port_.Connected())
            return (port_.Failure() == GensioFailure::Closed || port_.ErrorText().isEmpty()
                          ? QStringLiteral("the server closed the connection")
                          : port_.ErrorText());
        return error_;
    }
    QStringList TakeNotes() override
    {
        QStringList out;
        out.swap(notices_);
        return out;
    }
    bool ReadModemLines(ModemLines& lines) override { return port_.ReadModemLines(lines); }
    bool WaitModemLinesChange(int ms) override { return port_.WaitModemLinesChange(ms); }

private:
    bool Refuse(PortFault refusal, const QString& why)
    {
        opened_ = false;
        port_.Close();
        refusal_ = refusal;
        error_ = why;
        return false;
    }

    void Notice(const QString& text) { notices_ << text; }

    // A control-line request: the server answers it with the line's state, unless it cannot set
    // the line; then, once, it is taken as not supported and said, and no later one is waited for.
    bool ControlLine(GensioSetting setting, unsigned value)
    {
        if (!IsOpen() || !port_.HasComPortControl())
            return false;
        port_.Ask(setting, value);
        if (!controlLinesAnswer_)
            return false;
        const std::optional<unsigned> answer = port_.Answer(setting, QDeadlineTimer(kControlAnswerMs));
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
        return *answer == value;
    }

    QString name_;
    NetworkPortAddress address_;
    QString malformed_;                 // why the name is not a network port; empty when it is one
    GensioPort port_;
    bool opened_ = false;
    bool controlLinesAnswer_ = true;    // until one request went unanswered
    PortFault refusal_ = PortFault::None;
    QString error_;
    QStringList notices_;
};

}  // namespace

bool IsNetworkPortName(const QString& name)
{
    return IsGensioPortName(name);
}

bool ParseNetworkPort(const QString& name, NetworkPortAddress& out, QString* why)
{
    auto fail = [why](const QString& text) {
        if (why)
            *why = text;
        return false;
    };
    if (IsGensioString(name)) {
        const std::optional<GensioTarget> target = ParseGensioString(name, why);
        if (!target)
            return false;
        out.target = *target;
        out.protocol = target->ComPortControl() ? NetworkProtocol::Rfc2217 : NetworkProtocol::Socket;
        out.host = target->host;
        out.port = target->port;
        return true;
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
    out.protocol = scheme == QLatin1String(kRfc2217Scheme) ? NetworkProtocol::Rfc2217 : NetworkProtocol::Socket;
    out.host = url.host();
    out.port = static_cast<quint16>(url.port());
    out.target = SchemeTarget(out.protocol == NetworkProtocol::Rfc2217, out.host, out.port);
    return true;
}

QString ServerText(const NetworkPortAddress& address)
{
    const bool v6 = address.host.contains(QLatin1Char(':'));
    return (v6 ? QLatin1Char('[') + address.host + QLatin1Char(']') : address.host) + QLatin1Char(':')
           + QString::number(address.port);
}

std::unique_ptr<PortLine> MakeNetworkCommLine(const QString& name)
{
    NetworkPortAddress address;
    QString why;
    ParseNetworkPort(name, address, &why);
    return std::make_unique<NetworkSerialDevice>(name, address, why);
}
