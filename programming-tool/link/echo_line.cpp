// The echo check of a serial device.

#include "echo_line.h"

#include <QDeadlineTimer>
#include <algorithm>
#include <deque>
#include <utility>

namespace {

constexpr unsigned char kBootstrapByte = 0x00;

QString HexByte(unsigned char byte)
{
    return QString::number(byte, 16).toUpper().rightJustified(2, QLatin1Char('0')) + QLatin1Char('h');
}

class EchoCheckedDevice final : public PortLine {
public:
    EchoCheckedDevice(std::unique_ptr<PortLine> device, EchoMode mode)
        : device_(std::move(device)), state_(mode == EchoMode::On ? State::Echoing : State::Undecided)
    {
    }

    bool Echoing() const { return state_ == State::Echoing; }
    bool Faulted() const { return !fault_.isEmpty(); }

    bool Open() override { return device_->Open(); }
    PortFault Fault() const override { return device_->Fault(); }
    void Close() override { device_->Close(); }
    bool IsOpen() const override { return fault_.isEmpty() && device_->IsOpen(); }
    bool ApplySettings(const LineSettings& line) override { return device_->ApplySettings(line); }
    bool SetDtr(bool high) override { return device_->SetDtr(high); }
    bool SetRts(bool high) override { return device_->SetRts(high); }
    bool RequestLowLatency() override { return device_->RequestLowLatency(); }
    void RestoreLatency() override { device_->RestoreLatency(); }
    QString ErrorText() const override { return fault_.isEmpty() ? device_->ErrorText() : fault_; }
    QStringList TakeNotes() override { return device_->TakeNotes(); }
    bool ReadModemLines(ModemLines& lines) override { return device_->ReadModemLines(lines); }
    bool WaitModemLinesChange(int ms) override { return device_->WaitModemLinesChange(ms); }

    bool Write(const unsigned char* bytes, qint64 count) override
    {
        if (!IsOpen())
            return false;
        if (state_ == State::Undecided) {
            for (qint64 i = 0; i < count; ++i) {
                if (bytes[i] != kBootstrapByte) {
                    Decide(State::Plain);
                    break;
                }
            }
        }
        if (state_ != State::Plain)
            sent_.insert(sent_.end(), bytes, bytes + count);
        return device_->Write(bytes, count);
    }
    bool WaitWritten(int stallMs) override { return device_->WaitWritten(stallMs); }

    qint64 Read(unsigned char* buffer, qint64 maxCount) override
    {
        Take();
        const qint64 count = std::min<qint64>(maxCount, held_.size());
        std::copy_n(held_.constData(), count, reinterpret_cast<char*>(buffer));
        held_.remove(0, count);
        return count;
    }

    qint64 BytesWaiting() override
    {
        Take();
        return held_.size();
    }

    bool WaitForData(int ms) override
    {
        // Echoes alone are no data: the wait goes on for the target's bytes until ms have passed.
        const QDeadlineTimer until(ms, Qt::PreciseTimer);
        Take();
        while (held_.isEmpty() && IsOpen()) {
            const qint64 left = until.remainingTime();
            if (left <= 0 && ms > 0)
                break;
            device_->WaitForData(static_cast<int>(left));
            Take();
            if (left <= 0)
                break;
        }
        return !held_.isEmpty();
    }

    void Purge(PurgeScope scope) override
    {
        device_->Purge(scope);
        held_.clear();
        // The echoes of what was written before went with it.
        sent_.clear();
    }

private:
    enum class State { Undecided, Echoing, Plain };

    void Decide(State state)
    {
        state_ = state;
        if (state == State::Plain)
            sent_.clear();
    }

    // Reads what the device holds: echoes are checked off, the target's bytes kept.
    void Take()
    {
        if (!IsOpen())
            return;
        const QByteArray bytes = device_->TakeReceived();
        for (const char c : bytes) {
            const auto byte = static_cast<unsigned char>(c);
            if (state_ == State::Undecided)
                Decide(!sent_.empty() && byte == kBootstrapByte ? State::Echoing : State::Plain);
            if (state_ == State::Echoing && !sent_.empty()) {
                const unsigned char expected = sent_.front();
                sent_.pop_front();
                if (byte != expected) {
                    fault_ = EchoMismatchText(expected, byte);
                    held_.clear();
                    return;
                }
                continue;
            }
            if (held_.size() < kReceiveHeldMax)
                held_.append(c);
        }
    }

    std::unique_ptr<PortLine> device_;
    State state_;
    std::deque<unsigned char> sent_;   // written, not yet read back
    QByteArray held_;                  // the target's bytes, not yet read
    QString fault_;                    // set once an echo differed
};

}  // namespace

bool ParseEchoMode(const QString& text, EchoMode& mode)
{
    const QString t = text.trimmed().toLower();
    if (t == QLatin1String("auto"))
        mode = EchoMode::Auto;
    else if (t == QLatin1String("on"))
        mode = EchoMode::On;
    else if (t == QLatin1String("off"))
        mode = EchoMode::Off;
    else
        return false;
    return true;
}

std::unique_ptr<PortLine> CheckEchoes(std::unique_ptr<PortLine> device, EchoMode mode)
{
    if (mode == EchoMode::Off)
        return device;
    return std::make_unique<EchoCheckedDevice>(std::move(device), mode);
}

bool LineEchoes(const PortLine& device)
{
    const auto* checked = dynamic_cast<const EchoCheckedDevice*>(&device);
    return checked && checked->Echoing();
}

bool EchoFaulted(const PortLine& device)
{
    const auto* checked = dynamic_cast<const EchoCheckedDevice*>(&device);
    return checked && checked->Faulted();
}

QString EchoMismatchText(unsigned char sent, unsigned char echoed)
{
    return QStringLiteral("The line echoes every byte sent, but ") + HexByte(sent) + QStringLiteral(" came back as ")
           + HexByte(echoed)
           + QStringLiteral(": bytes are garbled on the line. Check the cable, the adapter and the baud rate.");
}
