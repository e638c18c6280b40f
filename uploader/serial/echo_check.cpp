#include "echo_check.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace {

// The bootstrap byte: its echo is the first byte an echoing line returns.
constexpr unsigned char kBootstrapByte = 0x00;
constexpr qint64 kTakeChunk = 256;
// One look at the line takes at most this much, and the device's bytes kept for reading stay
// below kKeptLimit: a line that floods is read in bounded steps, never to its end.
constexpr qint64 kTakeLimit = 4096;
constexpr std::size_t kKeptLimit = 64 * 1024;

QString Hex(unsigned char byte)
{
    return QStringLiteral("%1h").arg(QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper());
}

}  // namespace

bool ParseEchoMode(const QString& text, EchoMode& mode)
{
    if (text == QLatin1String("auto"))
        mode = EchoMode::Auto;
    else if (text == QLatin1String("on"))
        mode = EchoMode::On;
    else if (text == QLatin1String("off"))
        mode = EchoMode::Off;
    else
        return false;
    return true;
}

EchoCheckedLine::EchoCheckedLine(std::unique_ptr<PortLine> line, EchoMode mode, Tell note,
                                 Tell fault)
    : line_(std::move(line)),
      state_(mode == EchoMode::On    ? State::Echoing
             : mode == EchoMode::Off ? State::Plain
                                     : State::Undecided),
      note_(std::move(note)),
      fault_(std::move(fault))
{
}

void EchoCheckedLine::Sort(unsigned char byte)
{
    switch (state_) {
    case State::Plain:
        received_.push_back(byte);
        return;
    case State::Failed:
        return;
    case State::Undecided:
        if (sent_.empty()) {
            received_.push_back(byte);  // before anything was written: the device's
            return;
        }
        if (byte != kBootstrapByte) {
            state_ = State::Plain;
            sent_.clear();
            received_.push_back(byte);
            return;
        }
        state_ = State::Echoing;
        if (note_)
            note_(QStringLiteral("the line sends back every byte written (an echoing adapter): "
                                 "each is read back and checked"));
        break;
    case State::Echoing:
        break;
    }
    if (sent_.empty()) {
        received_.push_back(byte);
        return;
    }
    const unsigned char expected = sent_.front();
    if (byte != expected && onlyBootstrap_ && echoSeen_) {
        // The device's answer to one bootstrap byte may come before the echo of the next.
        received_.push_back(byte);
        return;
    }
    sent_.pop_front();
    if (byte == expected) {
        echoSeen_ = true;
        return;
    }
    state_ = State::Failed;
    sent_.clear();
    received_.clear();
    if (fault_)
        fault_(QStringLiteral("the line's echo differs from what was sent (%1 sent, %2 read "
                              "back): bytes are garbled on the line; check the cable, the "
                              "adapter and the baud rate")
                   .arg(Hex(expected), Hex(byte)));
}

void EchoCheckedLine::Take()
{
    unsigned char chunk[kTakeChunk];
    qint64 taken = 0;
    for (qint64 waiting = line_->BytesWaiting();
         waiting > 0 && taken < kTakeLimit && received_.size() < kKeptLimit;
         waiting = line_->BytesWaiting()) {
        const qint64 got = line_->Read(chunk, std::min(waiting, kTakeChunk));
        if (got <= 0)
            return;
        taken += got;
        for (qint64 i = 0; i < got; ++i)
            Sort(chunk[i]);
    }
}

qint64 EchoCheckedLine::BytesWaiting()
{
    Take();
    return static_cast<qint64>(received_.size());
}

qint64 EchoCheckedLine::Read(unsigned char* buffer, qint64 maxCount)
{
    Take();
    const qint64 count = std::min(maxCount, static_cast<qint64>(received_.size()));
    std::copy_n(received_.begin(), count, buffer);
    received_.erase(received_.begin(), received_.begin() + count);
    return count;
}

bool EchoCheckedLine::Write(const unsigned char* bytes, qint64 count)
{
    const bool written = line_->Write(bytes, count);
    if (std::any_of(bytes, bytes + count, [](unsigned char b) { return b != kBootstrapByte; })) {
        onlyBootstrap_ = false;
        if (state_ == State::Undecided) {
            state_ = State::Plain;  // past the bootstrap without an echo
            sent_.clear();
        }
    }
    if (written && (state_ == State::Undecided || state_ == State::Echoing))
        sent_.insert(sent_.end(), bytes, bytes + count);
    return written;
}

bool EchoCheckedLine::WaitForData(int timeoutMs)
{
    Take();
    const QDeadlineTimer deadline(timeoutMs);
    while (received_.empty()) {
        // Blocks on the line; echoes that arrive are checked off and the wait goes on.
        if (!line_->WaitForData(static_cast<int>(deadline.remainingTime())))
            return false;
        Take();
        if (received_.empty() && deadline.hasExpired())
            return false;
    }
    return true;
}

void EchoCheckedLine::Purge(PurgeScope scope)
{
    line_->Purge(scope);
    sent_.clear();
    received_.clear();
}
