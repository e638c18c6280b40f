// A serial port on the network, through the bench's network port.
#include "network_serial_line.h"

#include "gensio_port.h"
#include "port_texts.h"

#include <QElapsedTimer>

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
constexpr int kWriteStallMs = 5000;     // a write that makes no progress this long gives up
constexpr int kCloseMs = 1000;          // for what is still queued to go out at close
// Received data is held up to kGensioHeldMax bytes unread; past that the connection is not read
// until some is taken, so TCP slows a flooding server down and nothing is lost.

// sergensio's values of the line settings (the same numbers as RFC 2217's).
constexpr unsigned kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4, kParitySpace = 5;
constexpr unsigned kStopOne = 1, kStopTwo = 2, kStopOneAndHalf = 3;
constexpr unsigned kFlowNone = 1, kFlowXonXoff = 2, kFlowRtsCts = 3;
constexpr unsigned kLineOn = 1, kLineOff = 2;   // DTR and RTS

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

QString ParityWords(LineParity parity)
{
    switch (parity) {
    case LineParity::Odd: return QStringLiteral("odd parity");
    case LineParity::Even: return QStringLiteral("even parity");
    case LineParity::Mark: return QStringLiteral("mark parity");
    case LineParity::Space: return QStringLiteral("space parity");
    case LineParity::None: break;
    }
    return QStringLiteral("no parity");
}

QString FlowWords(LineFlow flow)
{
    switch (flow) {
    case LineFlow::RtsCts: return QStringLiteral("RTS/CTS flow control");
    case LineFlow::XonXoff: return QStringLiteral("XON/XOFF flow control");
    case LineFlow::None: break;
    }
    return QStringLiteral("no flow control");
}

// "115200 baud, 8N1"
QString Brief(const LineSettings& s)
{
    return QStringLiteral("%1 baud, %2%3%4")
        .arg(s.baudRate)
        .arg(s.dataBits)
        .arg(ParityLetter(s.parity))
        .arg(StopBitsText(s.stopBits));
}

unsigned ParityValue(LineParity parity)
{
    switch (parity) {
    case LineParity::Odd: return kParityOdd;
    case LineParity::Even: return kParityEven;
    case LineParity::Mark: return kParityMark;
    case LineParity::Space: return kParitySpace;
    case LineParity::None: break;
    }
    return kParityNone;
}

unsigned StopValue(LineStopBits stopBits)
{
    switch (stopBits) {
    case LineStopBits::Two: return kStopTwo;
    case LineStopBits::OneAndHalf: return kStopOneAndHalf;
    case LineStopBits::One: break;
    }
    return kStopOne;
}

QString StopWords(LineStopBits stopBits)
{
    switch (stopBits) {
    case LineStopBits::Two: return QStringLiteral("two stop bits");
    case LineStopBits::OneAndHalf: return QStringLiteral("one and a half stop bits");
    case LineStopBits::One: break;
    }
    return QStringLiteral("one stop bit");
}

unsigned FlowValue(LineFlow flow)
{
    switch (flow) {
    case LineFlow::RtsCts: return kFlowRtsCts;
    case LineFlow::XonXoff: return kFlowXonXoff;
    case LineFlow::None: break;
    }
    return kFlowNone;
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

void NetworkSerialLine::Fail(PortFault fault, const QString& text)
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
    fault_ = PortFault::None;
    error_.clear();
    if (!address_) {
        Fail(PortFault::BadAddress, QStringLiteral("not scheme://HOST:PORT"));
        return false;
    }
    port_ = std::make_unique<GensioPort>(address_->target);
    // The host lookup counts into the time, and a stop request (Ctrl-C) ends the wait.
    if (port_->Open(kNetworkConnectMs, kOfferAnswerMs)) {
        open_ = true;
        return true;
    }
    const QString why = port_->ErrorText();
    switch (port_->Failure()) {
    case GensioFailure::Refused: Fail(PortFault::ConnectionRefused, why); break;
    case GensioFailure::HostNotFound: Fail(PortFault::HostNotFound, why); break;
    case GensioFailure::TimedOut: Fail(PortFault::TimedOut, QStringLiteral("Socket operation timed out")); break;
    case GensioFailure::Stopped:
        Fail(PortFault::Other, QStringLiteral("the connection was given up on request"));
        break;
    case GensioFailure::ComPortDeclined:
        Fail(PortFault::NotComPortServer, QStringLiteral("the server declined COM port control (RFC 2217)"));
        break;
    case GensioFailure::NoComPortControl:
        Fail(PortFault::NotComPortServer,
             QStringLiteral("no answer to the offer of COM port control (RFC 2217) within %1 s")
                 .arg(kOfferAnswerMs / 1000));
        break;
    case GensioFailure::Closed: Fail(PortFault::ConnectionClosed, T(kClosedText)); break;
    case GensioFailure::Protocol:
    case GensioFailure::Other:
    case GensioFailure::None: Fail(PortFault::Other, why); break;
    }
    port_.reset();
    return false;
}

bool NetworkSerialLine::Connected() const
{
    return port_ && port_->Connected();
}

void NetworkSerialLine::NoteLost()
{
    if (open_ && !Connected() && fault_ != PortFault::ConnectionClosed)
        Fail(PortFault::ConnectionClosed, port_ && port_->Failure() != GensioFailure::Closed
                                                  && !port_->ErrorText().isEmpty()
                                              ? port_->ErrorText()
                                              : T(kClosedText));
}

bool NetworkSerialLine::IsOpen() const
{
    // Bytes that came before the server closed can still be read.
    if (!open_)
        return false;
    return Connected() || port_->HeldNow() > 0;
}

void NetworkSerialLine::Close()
{
    open_ = false;
    controlLinesUnanswered_ = false;
    if (port_)
        port_->Close(kCloseMs);
    port_.reset();
}

bool NetworkSerialLine::ApplySettings(const LineSettings& settings)
{
    if (!IsOpen())
        return false;
    if (!port_->HasComPortControl()) {
        NoteOnce(T(kTopicSettings), T(port_texts::kServerKeepsSettings).arg(device_, Brief(settings)));
        return true;
    }
    struct Setting {
        GensioSetting setting;
        unsigned value;
        QString words;
    };
    const std::vector<Setting> asked = {
        {GensioSetting::Baud, settings.baudRate, QStringLiteral("%1 baud").arg(settings.baudRate)},
        {GensioSetting::DataSize, static_cast<unsigned>(settings.dataBits),
         QStringLiteral("%1 data bits").arg(settings.dataBits)},
        {GensioSetting::Parity, ParityValue(settings.parity), ParityWords(settings.parity)},
        {GensioSetting::StopBits, StopValue(settings.stopBits), StopWords(settings.stopBits)},
        {GensioSetting::FlowControl, FlowValue(settings.flow), FlowWords(settings.flow)},
    };
    // All requests go out together; then each answer must say what was asked.
    for (const Setting& s : asked) {
        if (!port_->Ask(s.setting, s.value)) {
            NoteLost();
            return false;
        }
    }
    const QDeadlineTimer deadline(kSettingAnswerMs, Qt::PreciseTimer);
    QElapsedTimer answering;
    answering.start();
    for (const Setting& s : asked) {
        const std::optional<unsigned> answer = port_->Answer(s.setting, deadline);
        if (!answer) {
            if (Connected())
                Fail(PortFault::SettingRefused,
                     QStringLiteral("no answer to the request for %1 within %2 s")
                         .arg(s.words)
                         .arg(kSettingAnswerMs / 1000));
            else
                NoteLost();
            return false;
        }
        if (*answer != s.value) {
            const QString got = s.setting == GensioSetting::Baud
                                    ? QStringLiteral("%1 baud").arg(*answer)
                                    : QStringLiteral("code %1").arg(QByteArray(1, char(*answer)).toHex().constData());
            Fail(PortFault::SettingRefused,
                 QStringLiteral("it answered %1 to the request for %2").arg(got, s.words));
            return false;
        }
    }
    slowestAnswerMs_ = std::max(slowestAnswerMs_, answering.elapsed());
    return true;
}

bool NetworkSerialLine::RequestLowLatency()
{
    return false;  // no such mode: the connection sends without delay anyway
}

void NetworkSerialLine::RestoreLatency() {}

bool NetworkSerialLine::SetControlLine(int setting, unsigned value)
{
    if (!IsOpen() || !port_->HasComPortControl() || controlLinesUnanswered_)
        return false;
    const auto which = static_cast<GensioSetting>(setting);
    if (!port_->Ask(which, value))
        return false;
    const qint64 waitMs = std::clamp<qint64>(kControlAnswerFactor * slowestAnswerMs_,
                                             kControlAnswerMinMs, kControlAnswerMaxMs);
    const std::optional<unsigned> answer = port_->Answer(which, QDeadlineTimer(waitMs, Qt::PreciseTimer));
    if (answer)
        return *answer == value;
    if (Connected()) {
        // ser2net in front of a pseudo-terminal never answers these: no such lines there.
        controlLinesUnanswered_ = true;
        NoteOnce(T(kTopicControlLines), T(port_texts::kControlLinesUnanswered).arg(device_));
    }
    return false;
}

bool NetworkSerialLine::SetDtr(bool asserted)
{
    return SetControlLine(static_cast<int>(GensioSetting::Dtr), asserted ? kLineOn : kLineOff);
}

bool NetworkSerialLine::SetRts(bool asserted)
{
    return SetControlLine(static_cast<int>(GensioSetting::Rts), asserted ? kLineOn : kLineOff);
}

qint64 NetworkSerialLine::BytesWaiting()
{
    if (!open_)
        return 0;
    const qint64 held = port_->Held();
    NoteLost();
    return held;
}

qint64 NetworkSerialLine::Read(unsigned char* buffer, qint64 maxCount)
{
    if (!open_ || maxCount <= 0)
        return 0;
    const QByteArray bytes = port_->Take(maxCount);
    std::copy_n(bytes.constData(), bytes.size(), reinterpret_cast<char*>(buffer));
    return bytes.size();
}

bool NetworkSerialLine::Write(const unsigned char* bytes, qint64 count)
{
    if (!open_ || !Connected())
        return false;
    // Every byte is handed to the system before returning, so that the caller's timing holds.
    const bool ok = port_->Write(reinterpret_cast<const char*>(bytes), count, kWriteStallMs);
    NoteLost();
    return ok;
}

bool NetworkSerialLine::WaitForData(int timeoutMs)
{
    if (!open_)
        return false;
    // Telnet's own bytes (a negotiation, a notice from the server) bring no data: the wait goes
    // on until the deadline.
    const bool waiting = port_->WaitForData(QDeadlineTimer(std::max(timeoutMs, 0), Qt::PreciseTimer));
    NoteLost();
    return waiting;
}

void NetworkSerialLine::Purge(PurgeScope scope)
{
    if (!open_)
        return;
    port_->DropHeld();
    // What the server holds is dropped as well.
    port_->PurgeServer(scope == PurgeScope::InputAndOutput);
}

QString NetworkSerialLine::ErrorText() const
{
    if (error_.isEmpty() && open_ && !Connected())
        return T(kClosedText);
    return error_;
}

PortFault NetworkSerialLine::Fault() const
{
    return fault_;
}

bool NetworkSerialLine::ReadModemLines(ModemLines& lines)
{
    return open_ && port_->ReadModemLines(lines);
}

bool NetworkSerialLine::WaitModemLinesChange(int ms)
{
    return open_ && port_->WaitModemLinesChange(ms);
}
