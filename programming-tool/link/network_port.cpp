// Serial ports on the network: a connection to a server that carries the bytes to an adapter,
// with COM port control (RFC 2217) or as a raw stream, through the bench's network port
// (gensio_port.h).

#include "network_port.h"
#include "wire_bytes.h"

#include "network_port_line.h"

#include <QDeadlineTimer>
#include <QStringList>

namespace {

// "115200,E,8,1" as the profile writes line settings.
QString LineText(const LineSettings& line)
{
    // Used both in the refusal of a line setting and in the notice for a raw stream, so the same
    // four-field form appears wherever the operator sees settings.
    return QStringLiteral("%1,%2,%3,%4")
        .arg(line.baudRate)
        .arg(ParityLetter(line.parity))
        .arg(line.dataBits)
        .arg(StopBitsText(line.stopBits));
}

// What an answer of the server holds, in the words of a message.
QString AnswerWords(GensioSetting setting, unsigned value)
{
    // A baud answer reads as a decimal number; any other setting's answer is cut to its low byte,
    // written by WireBytesText and followed by "h".
    if (setting == GensioSetting::Baud)
        return QString::number(value);
    return WireBytesText(QByteArray(1, static_cast<char>(value))) + QStringLiteral("h");
}

// A line setting in the words of a message: "the baud rate 115200".
QString SettingWords(const SettingRefusal& r)
{
    // Only the baud rate and the data size carry their value. Parity, stop bits and flow control
    // are named without it. Dtr, Rts and Count give empty text.
    switch (r.setting) {
    case GensioSetting::Baud: return QStringLiteral("the baud rate %1").arg(r.settings.baudRate);
    case GensioSetting::DataSize: return QStringLiteral("%1 data bits").arg(r.settings.dataBits);
    case GensioSetting::Parity: return QStringLiteral("the parity");
    case GensioSetting::StopBits: return QStringLiteral("the stop bits");
    case GensioSetting::FlowControl: return QStringLiteral("the flow control");
    case GensioSetting::Dtr:
    case GensioSetting::Rts:
    case GensioSetting::Count: break;
    }
    return QString();
}

// The programming tool's words for what the network line says.
NetworkLineWords Words(const QString& name, const NetworkPortAddress& address)
{
    // Each field is a lambda that the network line calls when it has something to report. Each
    // lambda captures what it needs by value, so it outlives name and address.
    NetworkLineWords words;
    // Seconds come from integer division of the millisecond limits: kConnectMs 5000 gives "within
    // 5 s". Protocol, Other and None, and any case left unmatched, fall back to the network line's
    // own why text.
    words.openFailure = [host = address.host](GensioFailure failure, const QString& why) {
        switch (failure) {
        case GensioFailure::Refused: return QStringLiteral("connection refused");
        case GensioFailure::HostNotFound: return QStringLiteral("host ") + host + QStringLiteral(" not found");
        case GensioFailure::TimedOut: return QStringLiteral("no connection within %1 s").arg(kConnectMs / 1000);
        case GensioFailure::Stopped: return QStringLiteral("the connection was given up on request");
        case GensioFailure::NoComPortControl:
            return QStringLiteral("the server did not take up COM port control (RFC 2217) within %1 s")
                .arg(kNegotiationMs / 1000);
        case GensioFailure::ComPortDeclined:
            return QStringLiteral("the server declines COM port control (RFC 2217)");
        case GensioFailure::Closed: return QStringLiteral("the server closed the connection");
        case GensioFailure::Protocol:
        case GensioFailure::Other:
        case GensioFailure::None: break;
        }
        return why;
    };
    // answered is optional. When it is absent, the server said nothing within kSettingAnswerMs (3
    // s). When it is present, the message shows both what the server answered and what was asked,
    // each through AnswerWords.
    words.settingRefused = [](const SettingRefusal& r) {
        if (!r.answered)
            return QStringLiteral("the server did not confirm ") + SettingWords(r)
                   + QStringLiteral(" within %1 s").arg(kSettingAnswerMs / 1000);
        return QStringLiteral("the server refused ") + SettingWords(r) + QStringLiteral(" of ") + LineText(r.settings)
               + QStringLiteral(" (it answered ") + AnswerWords(r.setting, *r.answered) + QStringLiteral(" for ")
               + AnswerWords(r.setting, r.asked) + QLatin1Char(')');
    };
    // Reported for a raw stream, where the line settings cannot be asked of the server; the
    // settings quoted are those the profile asked for.
    words.serverKeepsSettings = [name](const LineSettings& settings) {
        return QStringLiteral("%1 is a raw TCP stream: the line settings (%2) and the control "
                              "lines are the server's own; set them there.")
            .arg(name, LineText(settings));
    };
    // The elapsed time passed in is not used; the text always quotes kControlAnswerMs (250 ms).
    words.controlLinesUnanswered = [name](qint64) {
        return QStringLiteral("%1: the server does not answer requests for the control lines "
                              "(DTR, RTS) within %2 ms; taken as not supported (a port without "
                              "modem lines), going on without them.")
            .arg(name)
            .arg(kControlAnswerMs);
    };
    return words;
}

}  // namespace

// A name that does not parse leaves address empty and why holding the reason. The line then gets
// no target and refuses to open with that reason.
std::unique_ptr<PortLine> MakeNetworkCommLine(const QString& name)
{
    QString why;
    const std::optional<NetworkPortAddress> address = ParseNetworkPortName(name, &why);
    NetworkLineTimes times;
    times.connectMs = kConnectMs;
    times.negotiationMs = kNegotiationMs;
    times.settingAnswerMs = kSettingAnswerMs;
    // Minimum and maximum are both kControlAnswerMs, so the wait for a control-line answer is
    // fixed at 250 ms.
    times.controlAnswerMinMs = kControlAnswerMs;
    times.controlAnswerMaxMs = kControlAnswerMs;
    times.askUnansweredLines = true;
    times.closeDrainMs = kCloseDrainMs;
    times.writeStallMs = kWriteStallMs;
    // With no parsed address, the words are built from a default NetworkPortAddress, so the
    // host-not-found text has no parsed host to name.
    return std::make_unique<NetworkPortLine>(address ? std::optional<GensioTarget>(address->target) : std::nullopt,
                                             why, times, Words(name, address.value_or(NetworkPortAddress())));
}
