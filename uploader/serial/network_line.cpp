// The uploader's network line: its time limits and its words.
#include "network_line.h"

#include "network_port_line.h"
#include "network_port_name.h"
#include "port_texts.h"

#include <set>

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

const char kClosedText[] = "the server closed the connection";
const char kTopicControlLines[] = "control lines";
const char kTopicSettings[] = "settings";

QString T(const char* text)
{
    return QString::fromLatin1(text);
}

// Whether a note on this port and topic is yet to be said this run: each note once.
bool FirstTime(const QString& device, const QString& topic)
{
    static std::set<QString> said;
    return said.insert(device + QLatin1Char('\n') + topic).second;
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

QString StopWords(LineStopBits stopBits)
{
    switch (stopBits) {
    case LineStopBits::Two: return QStringLiteral("two stop bits");
    case LineStopBits::OneAndHalf: return QStringLiteral("one and a half stop bits");
    case LineStopBits::One: break;
    }
    return QStringLiteral("one stop bit");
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

QString SettingWords(const SettingRefusal& r)
{
    const LineSettings& s = r.settings;
    switch (r.setting) {
    case GensioSetting::Baud: return QStringLiteral("%1 baud").arg(s.baudRate);
    case GensioSetting::DataSize: return QStringLiteral("%1 data bits").arg(s.dataBits);
    case GensioSetting::Parity: return ParityWords(s.parity);
    case GensioSetting::StopBits: return StopWords(s.stopBits);
    case GensioSetting::FlowControl: return FlowWords(s.flow);
    case GensioSetting::Dtr:
    case GensioSetting::Rts:
    case GensioSetting::Count: break;
    }
    return QString();
}

NetworkLineWords Words(const QString& device)
{
    NetworkLineWords words;
    words.openFailure = [](GensioFailure failure, const QString& why) {
        switch (failure) {
        case GensioFailure::TimedOut: return QStringLiteral("Socket operation timed out");
        case GensioFailure::Stopped: return QStringLiteral("the connection was given up on request");
        case GensioFailure::ComPortDeclined:
            return QStringLiteral("the server declined COM port control (RFC 2217)");
        case GensioFailure::NoComPortControl:
            return QStringLiteral("no answer to the offer of COM port control (RFC 2217) within %1 s")
                .arg(kOfferAnswerMs / 1000);
        case GensioFailure::Closed: return T(kClosedText);
        case GensioFailure::Refused:
        case GensioFailure::HostNotFound:
        case GensioFailure::Protocol:
        case GensioFailure::Other:
        case GensioFailure::None: break;
        }
        return why;
    };
    words.settingRefused = [](const SettingRefusal& r) {
        if (!r.answered)
            return QStringLiteral("no answer to the request for %1 within %2 s")
                .arg(SettingWords(r))
                .arg(kSettingAnswerMs / 1000);
        const QString got = r.setting == GensioSetting::Baud
                                ? QStringLiteral("%1 baud").arg(*r.answered)
                                : QStringLiteral("code %1").arg(QByteArray(1, char(*r.answered)).toHex().constData());
        return QStringLiteral("it answered %1 to the request for %2").arg(got, SettingWords(r));
    };
    words.serverKeepsSettings = [device](const LineSettings& settings) {
        return FirstTime(device, T(kTopicSettings)) ? T(port_texts::kServerKeepsSettings).arg(device, BaudAndFrameText(settings))
                                                    : QString();
    };
    words.controlLinesUnanswered = [device](qint64) {
        return FirstTime(device, T(kTopicControlLines)) ? T(port_texts::kControlLinesUnanswered).arg(device)
                                                        : QString();
    };
    return words;
}

}  // namespace

std::unique_ptr<PortLine> MakeNetworkUploadLine(const QString& device)
{
    const std::optional<NetworkPortAddress> address = ParseNetworkPortName(device);
    NetworkLineTimes times;
    times.connectMs = kNetworkConnectMs;
    times.negotiationMs = kOfferAnswerMs;
    times.settingAnswerMs = kSettingAnswerMs;
    times.controlAnswerMinMs = kControlAnswerMinMs;
    times.controlAnswerMaxMs = kControlAnswerMaxMs;
    times.controlAnswerFactor = kControlAnswerFactor;
    times.askUnansweredLines = false;
    times.closeDrainMs = kCloseMs;
    times.writeStallMs = kWriteStallMs;
    return std::make_unique<NetworkPortLine>(address ? std::optional<GensioTarget>(address->target) : std::nullopt,
                                             QStringLiteral("not scheme://HOST:PORT"), times, Words(device));
}
