// A serial port on the network, through the bench's network port.
#include "network_port_line.h"

#include "stop_request.h"

#include <QElapsedTimer>

#include <algorithm>
#include <vector>

namespace {

// RFC 2217's values of the line settings.
constexpr unsigned kParityNone = 1, kParityOdd = 2, kParityEven = 3, kParityMark = 4, kParitySpace = 5;
constexpr unsigned kStopOne = 1, kStopTwo = 2, kStopOneAndHalf = 3;
constexpr unsigned kFlowNone = 1, kFlowXonXoff = 2, kFlowRtsCts = 3;
constexpr unsigned kLineOn = 1, kLineOff = 2;  // DTR and RTS

// Used by NoteLost and ErrorText when the port reports Closed itself or gives no words of its own.
const char kClosedText[] = "the server closed the connection";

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

// The RFC's order differs from the enum's: one and a half stop bits is 3 and two is 2.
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
    case LineFlow::RtsCts: return kFlowRtsCts;
    }
    return kFlowNone;
}

// Stopped, Protocol and Other have no fault of their own and become PortFault::Other; both COM
// port control failures become NotComPortServer.
PortFault FaultOf(GensioFailure failure)
{
    switch (failure) {
    case GensioFailure::Refused: return PortFault::ConnectionRefused;
    case GensioFailure::HostNotFound: return PortFault::HostNotFound;
    case GensioFailure::TimedOut: return PortFault::TimedOut;
    case GensioFailure::NoComPortControl:
    case GensioFailure::ComPortDeclined: return PortFault::NotComPortServer;
    case GensioFailure::Closed: return PortFault::ConnectionClosed;
    case GensioFailure::Stopped:
    case GensioFailure::Protocol:
    case GensioFailure::Other:
    case GensioFailure::None: break;
    }
    return PortFault::Other;
}

}  // namespace

// An empty target means the name did not parse, and badAddress is the text Open then reports;
// nothing connects before Open.
NetworkPortLine::NetworkPortLine(std::optional<GensioTarget> target, const QString& badAddress,
                                 NetworkLineTimes times, NetworkLineWords words)
    : target_(std::move(target)), badAddress_(badAddress), times_(times), words_(std::move(words))
{
}

NetworkPortLine::~NetworkPortLine()
{
    Close();
}

void NetworkPortLine::Fail(PortFault fault, const QString& text)
{
    fault_ = fault;
    error_ = text;
}

void NetworkPortLine::Note(const QString& text)
{
    if (!text.isEmpty())
        notes_ << text;
}

// swap hands over the notes and leaves the list empty, so each note is given out once.
QStringList NetworkPortLine::TakeNotes()
{
    QStringList notes;
    notes.swap(notes_);
    return notes;
}

// An open line returns true with its state untouched; otherwise the fault, error, notes and
// unanswered-lines flag of any earlier open are cleared, and a new GensioPort is made. open_ is
// set only here, with port_ set, and Close clears both, so the methods that test open_ before
// using port_ rely on this.
bool NetworkPortLine::Open()
{
    if (open_)
        return true;
    fault_ = PortFault::None;
    error_.clear();
    notes_.clear();
    controlLinesUnanswered_ = false;
    if (!target_) {
        Fail(PortFault::BadAddress, badAddress_);
        return false;
    }
    port_ = std::make_unique<GensioPort>(*target_);
    // The host lookup counts into the time, and a stop request (Ctrl-C) ends the wait.
    if (port_->Open(times_.connectMs, times_.negotiationMs)) {
        open_ = true;
        if (port_->VerificationOff())
            Note(words_.verificationOff ? words_.verificationOff()
                                        : QStringLiteral("TLS verification is off (allow-authfail): any server "
                                                         "can stand in for this port"));
        return true;
    }
    // The failure and its words are read before the port is dropped.
    const GensioFailure failure = port_->Failure();
    const QString why = port_->ErrorText();
    Fail(FaultOf(failure), words_.openFailure ? words_.openFailure(failure, why) : why);
    port_.reset();
    return false;
}

bool NetworkPortLine::Connected() const
{
    return port_ && port_->Connected();
}

// Records a lost connection once: while open but no longer connected, and not already marked
// closed. The port's own words are kept unless it reported Closed or gave none. It is called after
// reads, writes and waits, so a loss shows up as a fault right after the call that found it.
void NetworkPortLine::NoteLost()
{
    if (open_ && !Connected() && fault_ != PortFault::ConnectionClosed)
        Fail(PortFault::ConnectionClosed, port_ && port_->Failure() != GensioFailure::Closed
                                                  && !port_->ErrorText().isEmpty()
                                              ? port_->ErrorText()
                                              : QString::fromLatin1(kClosedText));
}

// A line whose connection has failed still counts as open while held bytes remain, so a reader can
// still take what arrived before the close.
bool NetworkPortLine::IsOpen() const
{
    if (!open_)
        return false;
    return Connected() || port_->HeldNow() > 0;
}

void NetworkPortLine::Close()
{
    // What is still queued goes out first, as a serial port sends its last bytes.
    if (port_)
        port_->Close(open_ ? times_.closeDrainMs : 0);
    open_ = false;
    controlLinesUnanswered_ = false;
    port_.reset();
}

// Without COM port control the server keeps its own settings, and this succeeds after a note. With
// it, all five requests are sent before any answer is awaited, so the round trips overlap. One
// deadline of settingAnswerMs covers all the answers, and the first answer that is missing or
// differs ends the call.
bool NetworkPortLine::ApplySettings(const LineSettings& settings)
{
    if (!IsOpen())
        return false;
    if (!port_->HasComPortControl()) {
        if (words_.serverKeepsSettings)
            Note(words_.serverKeepsSettings(settings));
        return true;
    }
    const std::vector<SettingRefusal> asked = {
        {GensioSetting::Baud, settings.baudRate, std::nullopt, settings},
        {GensioSetting::DataSize, static_cast<unsigned>(settings.dataBits), std::nullopt, settings},
        {GensioSetting::Parity, ParityValue(settings.parity), std::nullopt, settings},
        {GensioSetting::StopBits, StopValue(settings.stopBits), std::nullopt, settings},
        {GensioSetting::FlowControl, FlowValue(settings.flow), std::nullopt, settings},
    };
    // All requests go out together; then each answer must say what was asked.
    for (const SettingRefusal& s : asked) {
        if (!port_->Ask(s.setting, s.asked)) {
            NoteLost();
            return false;
        }
    }
    const QDeadlineTimer deadline(times_.settingAnswerMs, Qt::PreciseTimer);
    QElapsedTimer answering;
    answering.start();
    for (const SettingRefusal& s : asked) {
        const std::optional<unsigned> answer = port_->Answer(s.setting, deadline);
        if (answer && *answer == s.asked)
            continue;
        // A lost connection is told first, then a stop request; anything else is a refusal that
        // carries the answer given, or none.
        if (!answer && !Connected()) {
            NoteLost();
            return false;
        }
        if (!answer && StopRequested()) {
            Fail(PortFault::Other, QStringLiteral("the wait for the server's answer was given up on request"));
            return false;
        }
        // A server that cannot set the line (ser2net in front of a TCP connection instead of an
        // adapter) lets the request go unanswered.
        SettingRefusal refusal = s;
        refusal.answered = answer;
        Fail(PortFault::SettingRefused,
             words_.settingRefused ? words_.settingRefused(refusal)
                                   : QStringLiteral("the server did not set the line as asked"));
        return false;
    }
    // The slowest full set of answers, kept only on success, sets the time that SetControlLine
    // waits for each DTR or RTS answer.
    slowestAnswerMs_ = std::max(slowestAnswerMs_, answering.elapsed());
    return true;
}

bool NetworkPortLine::SetControlLine(GensioSetting setting, unsigned value)
{
    if (!IsOpen() || !port_->HasComPortControl())
        return false;
    // Once a line has gone unanswered, later requests are sent only when askUnansweredLines is
    // set, are never waited for, and report false.
    if (controlLinesUnanswered_) {
        if (times_.askUnansweredLines)
            port_->Ask(setting, value);
        return false;
    }
    if (!port_->Ask(setting, value))
        return false;
    // E.g. a factor of 3 and a slowest answer of 40 ms give 120 ms, which is then held between
    // controlAnswerMinMs and controlAnswerMaxMs; before any settings were answered the slowest is
    // 0, so the minimum applies.
    const qint64 waitMs = std::clamp<qint64>(times_.controlAnswerFactor * slowestAnswerMs_,
                                             times_.controlAnswerMinMs, times_.controlAnswerMaxMs);
    const std::optional<unsigned> answer = port_->Answer(setting, QDeadlineTimer(waitMs, Qt::PreciseTimer));
    if (answer) {
        if (*answer != value) {
            const char* line = setting == GensioSetting::Dtr ? "DTR" : "RTS";
            Note(QStringLiteral("the server answered %1 %2 to a request for %1 %3: taken as not set")
                     .arg(QLatin1String(line), QLatin1String(*answer == kLineOn ? "on" : "off"),
                          QLatin1String(value == kLineOn ? "on" : "off")));
        }
        return *answer == value;
    }
    // Only a missing answer on a live connection marks the lines as unanswered; a lost connection
    // leaves the flag as it was.
    if (Connected()) {
        // ser2net in front of a pseudo-terminal never answers these: no such lines there.
        controlLinesUnanswered_ = true;
        if (words_.controlLinesUnanswered)
            Note(words_.controlLinesUnanswered(waitMs));
    }
    return false;
}

// The requests go out without waiting for answers; an empty rts leaves RTS as it is.
void NetworkPortLine::RestLines(bool dtr, std::optional<bool> rts)
{
    if (!IsOpen() || !port_->HasComPortControl() || (controlLinesUnanswered_ && !times_.askUnansweredLines))
        return;
    port_->Ask(GensioSetting::Dtr, dtr ? kLineOn : kLineOff);
    if (rts)
        port_->Ask(GensioSetting::Rts, *rts ? kLineOn : kLineOff);
}

bool NetworkPortLine::SetDtr(bool high)
{
    return SetControlLine(GensioSetting::Dtr, high ? kLineOn : kLineOff);
}

bool NetworkPortLine::SetRts(bool high)
{
    return SetControlLine(GensioSetting::Rts, high ? kLineOn : kLineOff);
}

qint64 NetworkPortLine::BytesWaiting()
{
    if (!open_)
        return 0;
    // Held takes in what has arrived before counting it, and may find the connection lost, which
    // NoteLost then records.
    const qint64 held = port_->Held();
    NoteLost();
    return held;
}

// The buffer must hold maxCount bytes; held bytes can still be read after the connection is lost,
// as long as the line is open.
qint64 NetworkPortLine::Read(unsigned char* buffer, qint64 maxCount)
{
    if (!open_ || maxCount <= 0)
        return 0;
    const QByteArray bytes = port_->Take(maxCount);
    std::copy_n(bytes.constData(), bytes.size(), reinterpret_cast<char*>(buffer));
    return bytes.size();
}

bool NetworkPortLine::Write(const unsigned char* bytes, qint64 count)
{
    // Writing is refused once the connection is lost, even while held bytes keep the line open.
    if (!open_ || !Connected())
        return false;
    const bool ok = port_->Write(reinterpret_cast<const char*>(bytes), count, times_.writeStallMs);
    NoteLost();
    return ok;
}

bool NetworkPortLine::WaitForData(int ms)
{
    if (!open_)
        return false;
    // Telnet's own bytes (a negotiation, a notice from the server) bring no data: the wait goes
    // on until the deadline.
    const bool waiting = port_->WaitForData(QDeadlineTimer(std::max(ms, 0), Qt::PreciseTimer));
    NoteLost();
    return waiting;
}

void NetworkPortLine::Purge(PurgeScope scope)
{
    if (!open_)
        return;
    // The bytes held here are dropped at once, and the server is asked to drop its own; only
    // PurgeScope::InputAndOutput asks it to clear both ways.
    port_->DropHeld();
    // What the server holds is dropped as well; its answer is not waited for, as the request
    // goes ahead of the packet that follows.
    port_->PurgeServer(scope == PurgeScope::InputAndOutput);
}

QString NetworkPortLine::ErrorText() const
{
    // While open and no longer connected, the port's current words replace an empty error or an
    // earlier closed-connection text; otherwise the stored error is given.
    if (open_ && !Connected() && (error_.isEmpty() || fault_ == PortFault::ConnectionClosed))
        return port_->Failure() == GensioFailure::Closed || port_->ErrorText().isEmpty()
                   ? QString::fromLatin1(kClosedText)
                   : port_->ErrorText();
    return error_;
}

// Only a line opened with COM port control has modem lines to report; any other gives false.
bool NetworkPortLine::ReadModemLines(ModemLines& lines)
{
    return open_ && port_->ReadModemLines(lines);
}

bool NetworkPortLine::WaitModemLinesChange(int ms)
{
    return open_ && port_->WaitModemLinesChange(ms);
}
