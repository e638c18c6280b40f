// The port component over a serial device.

#include "comm.h"

#include "network_port.h"
#include "port_map.h"

#include <QStringList>
#include <algorithm>
#include <utility>

namespace {

// "38400,N,8,1": baud rate, parity letter (N, O, E, M, S in either case), data bits (5 to 8),
// stop bits (1, 1.5 or 2). Blanks around each part are allowed.
bool ParseSettings(const QString& text, LineSettings& out, QString& why)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 4) {
        why = QStringLiteral("expected baud rate, parity, data bits and stop bits separated by commas");
        return false;
    }
    bool ok = false;
    const QString baudText = parts[0].trimmed();
    const uint baud = baudText.toUInt(&ok, 10);
    if (!ok || baud == 0 || baud > 0x7FFFFFFFu || !baudText.at(0).isDigit()) {
        why = QStringLiteral("invalid baud rate");
        return false;
    }
    out.baudRate = baud;

    const QString parity = parts[1].trimmed().toUpper();
    if (parity == QLatin1String("N"))
        out.parity = LineParity::None;
    else if (parity == QLatin1String("O"))
        out.parity = LineParity::Odd;
    else if (parity == QLatin1String("E"))
        out.parity = LineParity::Even;
    else if (parity == QLatin1String("M"))
        out.parity = LineParity::Mark;
    else if (parity == QLatin1String("S"))
        out.parity = LineParity::Space;
    else {
        why = QStringLiteral("invalid parity letter");
        return false;
    }

    const QString data = parts[2].trimmed();
    if (data == QLatin1String("5"))
        out.dataBits = 5;
    else if (data == QLatin1String("6"))
        out.dataBits = 6;
    else if (data == QLatin1String("7"))
        out.dataBits = 7;
    else if (data == QLatin1String("8"))
        out.dataBits = 8;
    else {
        why = QStringLiteral("invalid number of data bits");
        return false;
    }

    const QString stop = parts[3].trimmed();
    if (stop == QLatin1String("1"))
        out.stopBits = LineStopBits::One;
    else if (stop == QLatin1String("1.5"))
        out.stopBits = LineStopBits::OneAndHalf;
    else if (stop == QLatin1String("2"))
        out.stopBits = LineStopBits::Two;
    else {
        why = QStringLiteral("invalid number of stop bits");
        return false;
    }
    return true;
}

// Handshaking modes: 0 none, 1 XON/XOFF, 2 RTS/CTS, 3 RTS/CTS and XON/XOFF; -1 is how a stored
// "yes" reads and selects RTS/CTS.
bool FlowControlFor(int handshaking, LineFlow& out)
{
    switch (handshaking) {
    case 0:
        out = LineFlow::None;
        return true;
    case 1:
        out = LineFlow::XonXoff;
        return true;
    case -1:
    case 2:
    case 3:
        out = LineFlow::RtsCts;
        return true;
    default:
        return false;
    }
}

}  // namespace

std::unique_ptr<PortLine> MakeCommLine(const QString& deviceName)
{
    return MakePortLine(deviceName, MakeNetworkCommLine);
}

Comm::Comm(PortLineFactory factory) : factory_(std::move(factory)) {}

Comm::~Comm()
{
    SetPortOpen(false);
}

bool Comm::ValidSettings(const QString& text, QString* why)
{
    LineSettings line;
    QString reason;
    const bool ok = ParseSettings(text, line, reason);
    if (why)
        *why = reason;
    return ok;
}

QString Comm::DeviceForPort(int n)
{
    return ResolvePort(n, ReadPortMap(PortMapPath())).device;
}

bool Comm::SetDtr(bool high)
{
    return PortOpen() && device_->SetDtr(high);
}

bool Comm::SetRts(bool high)
{
    return PortOpen() && device_->SetRts(high);
}

bool Comm::SetEntryLine(const EntryLine& line, bool active)
{
    const EntryDriver port{[this](ControlLine control, bool high) {
                               return control == ControlLine::Dtr ? SetDtr(high) : SetRts(high);
                           },
                           {}};
    return ::SetEntryLine(port, line, active);
}

bool Comm::LineEchoes() const
{
    return device_ && ::LineEchoes(*device_);
}

bool Comm::PortOpen() const
{
    return device_ && device_->IsOpen();
}

QString Comm::DeviceError(const PortLine& device) const
{
    // A line says what went wrong in the system's words; the device's name goes before them, but
    // for a fault of the line's echo, which says all itself.
    const QString echo = EchoFaultText(device);
    if (!echo.isEmpty())
        return echo;
    return deviceName_ + QStringLiteral(": ") + device.ErrorText();
}

QString Comm::LastError() const
{
    // A device that failed while open tells why.
    if (device_ && !device_->IsOpen() && !device_->ErrorText().isEmpty())
        return DeviceError(*device_);
    return lastError_;
}

bool Comm::SetPortOpen(bool open)
{
    if (!open) {
        if (device_) {
            // DTR drops when the port closes, whatever the driver does at close; the driver's
            // latency is put back as it was.
            if (device_->IsOpen()) {
                device_->SetDtr(false);
                device_->RestoreLatency();
            }
            lastError_ = LastError();
            device_.reset();
        }
        rx_.clear();
        return true;
    }
    if (PortOpen())
        return true;
    SetPortOpen(false);
    trouble_ = PortTrouble{};
    // The device named, else the one the port number opens.
    const bool numbered = CommPort >= kFirstPort && CommPort <= kLastPort;
    deviceName_ = !Device.isEmpty() ? Device : numbered ? DeviceForPort(CommPort) : QString();

    // A failure of the settings, not of the device.
    auto refuse = [this](const QString& why) {
        lastError_ = why;
        trouble_.failure = PortFailure::Other;
        trouble_.device = deviceName_;
        trouble_.reason = why;
        return false;
    };
    if (Device.isEmpty() && numbered) {
        // A number whose entry names no device opens nothing, never another device in its place.
        const PortDevice port = ResolvePort(CommPort, ReadPortMap(PortMapPath()));
        if (port.source == PortSource::Unusable)
            return refuse(port.problem);
    }
    if (deviceName_.isEmpty())
        return refuse(QStringLiteral("invalid port number ") + QString::number(CommPort));
    LineSettings line;
    QString why;
    if (!ParseSettings(Settings, line, why))
        return refuse(QStringLiteral("invalid settings \"") + Settings + QStringLiteral("\": ") + why);
    if (!FlowControlFor(Handshaking, line.flow))
        return refuse(QStringLiteral("invalid handshaking mode ") + QString::number(Handshaking));

    std::unique_ptr<PortLine> device = CheckEchoes(factory_(deviceName_), Echo);
    if (!device->Open()) {
        lastError_ = DeviceError(*device);
        trouble_ = DiagnosePort(deviceName_, device->Fault(), lastError_);
        return false;
    }
    if (!device->ApplySettings(line)) {
        refuse(QStringLiteral("settings \"") + Settings + QStringLiteral("\" not accepted: ")
               + DeviceError(*device));
        // A network server that refused a setting, or did not answer, says so itself.
        if (device->Fault() != PortFault::None)
            trouble_ = DiagnosePort(deviceName_, device->Fault(), DeviceError(*device));
        notices_ += device->TakeNotes();
        return false;
    }
    // A driver that collects received bytes for a while (a USB adapter's latency timer) is asked
    // to pass each answer on at once; one that has no such mode (a pseudo-terminal) is left as is.
    device->RequestLowLatency();
    // Opening raises DTR and RTS at once; they are set as the profile asks right after.
    // RTS is held low (the driver drives it under RTS/CTS handshaking).
    device->RestLines(DTREnable, line.flow != LineFlow::RtsCts ? std::optional<bool>(false) : std::nullopt);

    notices_ += device->TakeNotes();
    device_ = std::move(device);
    // The lines of a bootstrap entry rest released (reset and pin) from the moment the port is open.
    if (Entry.Active()) {
        SetEntryLine(Entry.reset, false);
        SetEntryLine(Entry.bootPin, false);
    }
    // Time of one character on the line: start bit, data bits, parity bit, stop bits.
    const double bits = 1.0 + line.dataBits + (line.parity == LineParity::None ? 0 : 1)
                        + (line.stopBits == LineStopBits::One   ? 1.0
                           : line.stopBits == LineStopBits::Two ? 2.0
                                                                  : 1.5);
    charTimeNs_ = static_cast<qint64>(bits * 1e9 / line.baudRate);
    lineFreeAt_ = std::chrono::steady_clock::now();
    rx_.clear();
    lastError_.clear();
    return true;
}

void Comm::Pull()
{
    if (!PortOpen())
        return;
    QByteArray bytes = device_->TakeReceived();
    pulledAt_ = std::chrono::steady_clock::now();
    if (NullDiscard)
        bytes.replace(QByteArray(1, '\0'), QByteArray());
    AppendHeld(rx_, bytes);
}

QStringList Comm::TakeNotices()
{
    if (device_)
        notices_ += device_->TakeNotes();
    QStringList out;
    out.swap(notices_);
    return out;
}

bool Comm::Output(const QByteArray& bytes)
{
    if (!PortOpen() || !device_->WriteBytes(bytes))
        return false;
    const auto now = std::chrono::steady_clock::now();
    lineFreeAt_ = std::max(now, lineFreeAt_) + std::chrono::nanoseconds(charTimeNs_ * bytes.size());
    return true;
}

qint64 Comm::LineBusyMs() const
{
    if (!PortOpen())
        return 0;
    const auto left = lineFreeAt_ - std::chrono::steady_clock::now();
    return std::max<qint64>(0, std::chrono::duration_cast<std::chrono::milliseconds>(left).count());
}

bool Comm::JustPulled() const
{
    return std::chrono::steady_clock::now() - pulledAt_ < kJustPulled;
}

QByteArray Comm::Input()
{
    if (!JustPulled())
        Pull();  // what the device holds by now
    QByteArray out;
    out.swap(rx_);
    // The target answers what it has taken: whatever was queued before has crossed the line.
    if (!out.isEmpty())
        lineFreeAt_ = std::min(lineFreeAt_, std::chrono::steady_clock::now());
    return out;
}

bool Comm::WaitForInput(int ms)
{
    if (!rx_.isEmpty())
        return true;
    if (!PortOpen())
        return false;
    device_->WaitForData(ms);
    return InBufferCount() > 0;
}

int Comm::InBufferCount()
{
    if (rx_.isEmpty())
        Pull();
    return static_cast<int>(rx_.size());
}

void Comm::DiscardInput()
{
    // Right after the device was read empty there is nothing to drop: a byte that came in since
    // could as well have come just after the next packet, where no dropping can reach it.
    if (PortOpen() && !(rx_.isEmpty() && JustPulled()))
        device_->Purge(PurgeScope::Input);
    rx_.clear();
}

bool Comm::ReadModemLines(ModemLines& lines)
{
    return PortOpen() && device_->ReadModemLines(lines);
}

bool Comm::WaitModemLinesChange(int ms)
{
    return PortOpen() && device_->WaitModemLinesChange(ms);
}
