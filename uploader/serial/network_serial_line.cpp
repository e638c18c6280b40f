// A serial port on the network, over QTcpSocket.
#include "network_serial_line.h"

#include "network_connect.h"

#include "com_port_control.h"
#include "port_texts.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <algorithm>
#include <set>
#include <vector>

namespace {

constexpr int kOfferAnswerMs = 3000;    // for the server to take up COM port control
constexpr int kSettingAnswerMs = 2000;  // for the answers to the line settings
// For the answer to a DTR or RTS request: a few times as long as the server took to answer the
// line settings, within these bounds. A server that answers at all answers as fast as it answered
// those; one that does not (ser2net in front of a pseudo-terminal) costs no more than this.
constexpr int kControlAnswerMinMs = 100;
constexpr int kControlAnswerMaxMs = 500;
constexpr int kControlAnswerFactor = 4;
constexpr int kPurgeAnswerMs = 500;     // for the answer to a purge
constexpr int kWriteStallMs = 5000;     // a write that makes no progress this long gives up
constexpr int kCloseMs = 1000;          // for what is still queued to go out at close
// Received data kept for reading at most; what a flooding server sends beyond it is dropped, as a
// serial driver's full buffer drops it. The socket itself holds no more than kSocketReadLimit, so
// the rest waits in the system's buffers and TCP slows the server down.
constexpr qsizetype kReceivedLimit = 64 * 1024;
constexpr qint64 kSocketReadLimit = 64 * 1024;

const char kClosedText[] = "the server closed the connection";
const char kTopicControlLines[] = "control lines";
const char kTopicSettings[] = "settings";

QString T(const char* text)
{
    return QString::fromLatin1(text);
}

// What has been said this run, by port and topic: each note once.
std::set<QString>& NotesSaid()
{
    static std::set<QString> said;
    return said;
}

QString ParityWords(Parity parity)
{
    switch (parity) {
    case Parity::Odd: return QStringLiteral("odd parity");
    case Parity::Even: return QStringLiteral("even parity");
    case Parity::None: break;
    }
    return QStringLiteral("no parity");
}

QString FlowWords(FlowControl flow)
{
    switch (flow) {
    case FlowControl::Hardware: return QStringLiteral("RTS/CTS flow control");
    case FlowControl::Software: return QStringLiteral("XON/XOFF flow control");
    case FlowControl::None: break;
    }
    return QStringLiteral("no flow control");
}

// "115200 baud, 8N1"
QString Brief(const LineSettings& s)
{
    const char parity = s.parity == Parity::Even ? 'E' : s.parity == Parity::Odd ? 'O' : 'N';
    return QStringLiteral("%1 baud, %2%3%4").arg(s.baudRate).arg(s.dataBits).arg(QLatin1Char(parity)).arg(s.stopBits);
}

uint32_t BaudOf(const QByteArray& value)
{
    if (value.size() != 4)
        return 0;
    const auto* b = reinterpret_cast<const unsigned char*>(value.constData());
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

}  // namespace

NetworkSerialLine::NetworkSerialLine(const QString& device)
    : device_(device), address_(ParseNetworkAddress(device))
{
}

NetworkSerialLine::~NetworkSerialLine()
{
    Close();
}

void NetworkSerialLine::Fail(LineFault fault, const QString& text)
{
    fault_ = fault;
    error_ = text;
}

void NetworkSerialLine::NoteOnce(const QString& topic, const QString& text)
{
    if (NotesSaid().insert(device_ + QLatin1Char('\n') + topic).second)
        notes_ << text;
}

QStringList NetworkSerialLine::TakeNotes()
{
    QStringList notes;
    notes.swap(notes_);
    return notes;
}

bool NetworkSerialLine::Open()
{
    if (open_)
        return true;
    fault_ = LineFault::Unknown;
    error_.clear();
    if (!address_) {
        Fail(LineFault::BadAddress, QStringLiteral("not scheme://HOST:PORT"));
        return false;
    }
    socket_ = std::make_unique<QTcpSocket>();
    socket_->setReadBufferSize(kSocketReadLimit);
    // The host lookup counts into the time, and a stop request (Ctrl-C) ends the wait.
    QString why;
    const ConnectOutcome outcome = ConnectWithin(*socket_, address_->host, address_->port, kNetworkConnectMs, &why);
    switch (outcome) {
    case ConnectOutcome::Connected:
        break;
    case ConnectOutcome::Refused:
        Fail(LineFault::ConnectionRefused, why);
        break;
    case ConnectOutcome::HostNotFound:
        Fail(LineFault::HostNotFound, why);
        break;
    case ConnectOutcome::TimedOut:
        Fail(LineFault::TimedOut, QStringLiteral("Socket operation timed out"));
        break;
    case ConnectOutcome::Stopped:
        Fail(LineFault::Unknown, QStringLiteral("the connection was given up on request"));
        break;
    case ConnectOutcome::Other:
        Fail(LineFault::Unknown, why);
        break;
    }
    if (outcome != ConnectOutcome::Connected) {
        socket_.reset();
        return false;
    }
    // Every byte goes out at once: the upload waits for an answer after each record.
    socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket_->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    raw_.clear();
    open_ = true;
    if (address_->scheme == NetworkScheme::Socket)
        return true;

    QTcpSocket* socket = socket_.get();
    control_ = std::make_unique<ComPortControl>([socket](const char* bytes, size_t count) {
        socket->write(bytes, static_cast<qint64>(count));
    });
    control_->Offer();
    const QDeadlineTimer deadline(kOfferAnswerMs, Qt::PreciseTimer);
    while (Flush() && control_->agreement() == ComPortControl::Agreement::Pending) {
        if (deadline.hasExpired() || !Pump(deadline))
            break;
    }
    if (control_->agreement() == ComPortControl::Agreement::Agreed)
        return true;
    if (!Connected())
        Fail(LineFault::ConnectionClosed, T(kClosedText));
    else if (control_->agreement() == ComPortControl::Agreement::Declined)
        Fail(LineFault::NotComPortServer,
             QStringLiteral("the server declined COM port control (RFC 2217)"));
    else
        Fail(LineFault::NotComPortServer,
             QStringLiteral("no answer to the offer of COM port control (RFC 2217) within %1 s")
                 .arg(kOfferAnswerMs / 1000));
    const LineFault fault = fault_;
    const QString error = error_;
    Close();
    Fail(fault, error);
    return false;
}

bool NetworkSerialLine::Connected() const
{
    return socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

bool NetworkSerialLine::IsOpen() const
{
    // Bytes that came before the server closed can still be read.
    if (!open_)
        return false;
    if (Connected())
        return true;
    return control_ ? !control_->Data().isEmpty() : !raw_.isEmpty();
}

void NetworkSerialLine::Close()
{
    open_ = false;
    controlLinesUnanswered_ = false;
    if (socket_) {
        if (Connected()) {
            socket_->disconnectFromHost();
            if (socket_->state() != QAbstractSocket::UnconnectedState)
                socket_->waitForDisconnected(kCloseMs);
        }
        socket_->abort();
    }
    control_.reset();
    socket_.reset();
    raw_.clear();
}

QByteArray& NetworkSerialLine::Received()
{
    return control_ ? control_->Data() : raw_;
}

bool NetworkSerialLine::Pump(QDeadlineTimer deadline)
{
    if (!socket_)
        return false;
    if (socket_->bytesAvailable() == 0 && Connected()) {
        // A time-out here only means nothing arrived.
        socket_->waitForReadyRead(static_cast<int>(std::max<qint64>(0, deadline.remainingTime())));
    }
    if (socket_->bytesAvailable() > 0) {
        const QByteArray bytes = socket_->read(kSocketReadLimit);
        if (control_) {
            control_->Receive(bytes.constData(), static_cast<size_t>(bytes.size()));
            Flush();  // libtelnet may have answered a negotiation
        } else {
            raw_.append(bytes);
        }
        if (Received().size() > kReceivedLimit)
            Received().truncate(kReceivedLimit);
    }
    if (Connected())
        return true;
    if (fault_ != LineFault::ConnectionClosed)
        Fail(LineFault::ConnectionClosed, T(kClosedText));
    return false;
}

bool NetworkSerialLine::Flush()
{
    if (!Connected())
        return false;
    socket_->flush();
    const QDeadlineTimer stall(kWriteStallMs);
    while (socket_->bytesToWrite() > 0 && Connected()) {
        if (!socket_->waitForBytesWritten(static_cast<int>(std::max<qint64>(0, stall.remainingTime())))
            && stall.hasExpired())
            break;
    }
    return Connected() && socket_->bytesToWrite() == 0;
}

std::optional<QByteArray> NetworkSerialLine::AwaitAnswer(unsigned char command, int group,
                                                         QDeadlineTimer deadline)
{
    const auto asked = static_cast<ComPortControl::Command>(command);
    const auto inGroup = static_cast<ComPortControl::ControlGroup>(group);
    for (;;) {
        if (std::optional<QByteArray> answer = control_->Answer(asked, inGroup))
            return answer;
        if (deadline.hasExpired() || !Pump(deadline))
            return std::nullopt;
    }
}

bool NetworkSerialLine::ApplySettings(const LineSettings& settings)
{
    if (!IsOpen())
        return false;
    if (!control_) {
        NoteOnce(T(kTopicSettings), T(port_texts::kServerKeepsSettings).arg(device_, Brief(settings)));
        return true;
    }
    namespace v = com_port_values;
    struct Setting {
        ComPortControl::Command command;
        QByteArray value;
        QString words;
    };
    const std::vector<Setting> asked = {
        {ComPortControl::kSetBaudRate, v::BaudRate(settings.baudRate),
         QStringLiteral("%1 baud").arg(settings.baudRate)},
        {ComPortControl::kSetDataSize, QByteArray(1, char(v::DataSize(settings.dataBits))),
         QStringLiteral("%1 data bits").arg(settings.dataBits)},
        {ComPortControl::kSetParity, QByteArray(1, char(v::ParityCode(settings.parity))),
         ParityWords(settings.parity)},
        {ComPortControl::kSetStopSize, QByteArray(1, char(v::StopSize(settings.stopBits))),
         settings.stopBits == 2 ? QStringLiteral("two stop bits") : QStringLiteral("one stop bit")},
        {ComPortControl::kSetControl, QByteArray(1, char(v::OutboundFlow(settings.flowControl))),
         FlowWords(settings.flowControl)},
    };
    // All requests go out together; then each answer must say what was asked.
    for (const Setting& s : asked)
        control_->Request(s.command, s.value);
    if (!Flush()) {
        Fail(LineFault::ConnectionClosed, T(kClosedText));
        return false;
    }
    const QDeadlineTimer deadline(kSettingAnswerMs, Qt::PreciseTimer);
    QElapsedTimer answering;
    answering.start();
    for (const Setting& s : asked) {
        const std::optional<QByteArray> answer =
            AwaitAnswer(s.command, ComPortControl::kOutboundFlow, deadline);
        if (!answer) {
            if (Connected())
                Fail(LineFault::SettingRefused,
                     QStringLiteral("no answer to the request for %1 within %2 s")
                         .arg(s.words)
                         .arg(kSettingAnswerMs / 1000));
            return false;
        }
        if (*answer != s.value) {
            const QString got = s.command == ComPortControl::kSetBaudRate
                                    ? QStringLiteral("%1 baud").arg(BaudOf(*answer))
                                    : QStringLiteral("code %1").arg(answer->toHex(' ').constData());
            Fail(LineFault::SettingRefused,
                 QStringLiteral("it answered %1 to the request for %2").arg(got, s.words));
            return false;
        }
    }
    slowestAnswerMs_ = std::max(slowestAnswerMs_, answering.elapsed());
    return true;
}

bool NetworkSerialLine::RequestLowLatency()
{
    return false;  // no such mode: the socket sends without delay anyway
}

void NetworkSerialLine::RestoreLatency() {}

bool NetworkSerialLine::SetControlLine(unsigned char value, int group)
{
    if (!control_ || !IsOpen() || controlLinesUnanswered_)
        return false;
    control_->Request(ComPortControl::kSetControl, QByteArray(1, char(value)));
    if (!Flush())
        return false;
    const qint64 waitMs = std::clamp<qint64>(kControlAnswerFactor * slowestAnswerMs_,
                                             kControlAnswerMinMs, kControlAnswerMaxMs);
    const std::optional<QByteArray> answer = AwaitAnswer(
        ComPortControl::kSetControl, group, QDeadlineTimer(waitMs, Qt::PreciseTimer));
    if (answer)
        return *answer == QByteArray(1, char(value));
    if (Connected()) {
        // ser2net in front of a pseudo-terminal never answers these: no such lines there.
        controlLinesUnanswered_ = true;
        NoteOnce(T(kTopicControlLines), T(port_texts::kControlLinesUnanswered).arg(device_));
    }
    return false;
}

bool NetworkSerialLine::SetDtr(bool asserted)
{
    return SetControlLine(com_port_values::Dtr(asserted), ComPortControl::kDtr);
}

bool NetworkSerialLine::SetRts(bool asserted)
{
    return SetControlLine(com_port_values::Rts(asserted), ComPortControl::kRts);
}

qint64 NetworkSerialLine::BytesWaiting()
{
    if (!open_)
        return 0;
    if (Received().isEmpty())
        Pump(QDeadlineTimer(0));
    return Received().size();
}

qint64 NetworkSerialLine::Read(unsigned char* buffer, qint64 maxCount)
{
    if (!open_ || maxCount <= 0)
        return 0;
    QByteArray& received = Received();
    const qint64 n = std::min<qint64>(maxCount, received.size());
    std::copy_n(received.constData(), n, reinterpret_cast<char*>(buffer));
    received.remove(0, n);
    return n;
}

bool NetworkSerialLine::Write(const unsigned char* bytes, qint64 count)
{
    if (!open_ || !Connected())
        return false;
    const auto* data = reinterpret_cast<const char*>(bytes);
    if (control_)
        control_->SendData(data, static_cast<size_t>(count));
    else if (socket_->write(data, count) != count)
        return false;
    // Hand every byte to the system before returning, so that the caller's timing holds.
    return Flush();
}

bool NetworkSerialLine::WaitForData(int timeoutMs)
{
    if (!open_)
        return false;
    const QDeadlineTimer deadline(std::max(timeoutMs, 0), Qt::PreciseTimer);
    while (Received().isEmpty()) {
        // Telnet's own bytes (a negotiation, a notice from the server) wake the socket but
        // bring no data: wait on until the deadline.
        if (!Pump(deadline) || deadline.hasExpired())
            break;
    }
    return !Received().isEmpty();
}

void NetworkSerialLine::Purge()
{
    if (!open_)
        return;
    Pump(QDeadlineTimer(0));
    Received().clear();
    if (!control_ || !Connected())
        return;
    // The answer comes after every byte the server sent before it purged; what came before the
    // answer is dropped as it arrives.
    control_->Request(ComPortControl::kPurgeData, QByteArray(1, char(com_port_values::kPurgeBoth)));
    if (Flush())
        AwaitAnswer(ComPortControl::kPurgeData, ComPortControl::kOutboundFlow,
                    QDeadlineTimer(kPurgeAnswerMs, Qt::PreciseTimer));
}

QString NetworkSerialLine::ErrorText() const
{
    if (error_.isEmpty() && open_ && !Connected())
        return T(kClosedText);
    return error_;
}

LineFault NetworkSerialLine::Fault() const
{
    return fault_;
}
