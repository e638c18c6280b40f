// The echo check of a port line.
#include "echo_port_line.h"

#include <QDeadlineTimer>

#include <algorithm>

namespace {

// The bootstrap byte: its echo is the first byte an echoing line returns.
constexpr unsigned char kBootstrapByte = 0x00;
constexpr qint64 kTakeChunk = 256;
// One look at the line takes at most this much, and the target's bytes kept for reading stay
// below kReceiveHeldMax: a line that floods is read in bounded steps, never to its end.
constexpr qint64 kTakeLimit = 4096;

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

EchoPortLine::EchoPortLine(std::unique_ptr<PortLine> line, EchoMode mode, EchoFault fault, EchoEvents events)
    : line_(std::move(line)),
      state_(mode == EchoMode::On    ? State::Echoing
             : mode == EchoMode::Off ? State::Plain
                                     : State::Undecided),
      fault_(fault),
      events_(std::move(events))
{
}

bool EchoPortLine::IsOpen() const
{
    return !(state_ == State::Failed && fault_ == EchoFault::FailsLine) && line_->IsOpen();
}

PortFault EchoPortLine::Fault() const
{
    return state_ == State::Failed && fault_ == EchoFault::FailsLine ? PortFault::Other : line_->Fault();
}

QString EchoPortLine::ErrorText() const
{
    if (state_ == State::Failed && fault_ == EchoFault::FailsLine)
        return QStringLiteral("the echo of %1h came back as %2h")
            .arg(mismatchSent_, 2, 16, QLatin1Char('0'))
            .arg(mismatchEchoed_, 2, 16, QLatin1Char('0'))
            .toUpper();
    return line_->ErrorText();
}

void EchoPortLine::Sort(unsigned char byte)
{
    switch (state_) {
    case State::Plain:
        received_.push_back(byte);
        return;
    case State::Failed:
        return;
    case State::Undecided:
        if (sent_.empty()) {
            received_.push_back(byte);  // before anything was written: the target's
            return;
        }
        if (byte != kBootstrapByte) {
            state_ = State::Plain;
            sent_.clear();
            received_.push_back(byte);
            return;
        }
        state_ = State::Echoing;
        if (events_.echoing)
            events_.echoing();
        break;
    case State::Echoing:
        break;
    }
    if (sent_.empty()) {
        received_.push_back(byte);
        return;
    }
    const unsigned char expected = sent_.front();
    if (byte == expected) {
        sent_.pop_front();
        echoSeen_ = true;
        if (!early_.empty()) {
            earlyEchoSeen_ = true;
            if (--earlyAwaiting_ == 0) {
                // Every echo the held bytes overtook came: they were the target's answer.
                received_.insert(received_.end(), early_.begin(), early_.end());
                early_.clear();
            }
        }
        return;
    }
    if (early_.empty() && onlyBootstrap_ && echoSeen_) {
        // The target's answer to one bootstrap byte may come before the echo of the next.
        received_.push_back(byte);
        return;
    }
    Hold(byte);
}

void EchoPortLine::Hold(unsigned char byte)
{
    if (early_.empty()) {
        // An answer overtakes the echoes of the bytes written last, all of those awaited now.
        earlySince_ = Now();
        earlyExpected_ = sent_.front();
        earlyAwaiting_ = sent_.size();
        earlyEchoSeen_ = false;
    } else if (earlyEchoSeen_) {
        // The overtaken echoes have begun to come, and another byte cuts in: what was held was
        // no answer but the echo, changed.
        Mismatch(earlyExpected_, early_.front());
        return;
    }
    early_.push_back(byte);
    if (early_.size() > kEarlyAnswerMax)
        Mismatch(earlyExpected_, early_.front());
}

void EchoPortLine::Mismatch(unsigned char expected, unsigned char echoed)
{
    state_ = State::Failed;
    mismatchSent_ = expected;
    mismatchEchoed_ = echoed;
    sent_.clear();
    received_.clear();
    early_.clear();
    if (events_.mismatch)
        events_.mismatch(expected, echoed);
}

bool EchoPortLine::HoldingUndecided()
{
    if (early_.empty() || sent_.empty())
        return false;
    if (Now() - earlySince_ < std::chrono::milliseconds(kEchoOvertakenMs))
        return true;
    Mismatch(earlyExpected_, early_.front());
    return false;
}

std::chrono::steady_clock::time_point EchoPortLine::Now() const
{
    return clock_ ? clock_() : std::chrono::steady_clock::now();
}

void EchoPortLine::Take()
{
    if (!IsOpen())
        return;
    unsigned char chunk[kTakeChunk];
    qint64 taken = 0;
    for (qint64 waiting = line_->BytesWaiting();
         waiting > 0 && taken < kTakeLimit && received_.size() < static_cast<std::size_t>(kReceiveHeldMax)
         && IsOpen();
         waiting = line_->BytesWaiting()) {
        const qint64 got = line_->Read(chunk, std::min(waiting, kTakeChunk));
        if (got <= 0)
            return;
        taken += got;
        for (qint64 i = 0; i < got; ++i)
            Sort(chunk[i]);
    }
    HoldingUndecided();
}

qint64 EchoPortLine::BytesWaiting()
{
    Take();
    return static_cast<qint64>(received_.size());
}

qint64 EchoPortLine::Read(unsigned char* buffer, qint64 maxCount)
{
    Take();
    const qint64 count = std::min(maxCount, static_cast<qint64>(received_.size()));
    std::copy_n(received_.begin(), count, buffer);
    received_.erase(received_.begin(), received_.begin() + count);
    return count;
}

bool EchoPortLine::Write(const unsigned char* bytes, qint64 count)
{
    if (!IsOpen())
        return false;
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

bool EchoPortLine::WaitForData(int ms)
{
    Take();
    const QDeadlineTimer deadline(std::max(ms, 0));
    while (received_.empty() && IsOpen()) {
        // Blocks on the line; echoes that arrive are checked off and the wait goes on. While bytes
        // are held for an overtaken echo, it blocks no longer than until they are decided on.
        const bool holding = !early_.empty();
        qint64 slice = deadline.remainingTime();
        if (holding) {
            using namespace std::chrono;
            const auto decided = earlySince_ + milliseconds(kEchoOvertakenMs);
            const qint64 untilDecided = duration_cast<milliseconds>(decided - Now()).count() + 1;
            slice = std::min(slice, std::max<qint64>(untilDecided, 0));
        }
        const bool more = line_->WaitForData(static_cast<int>(slice));
        Take();
        if (!received_.empty() || deadline.hasExpired())
            break;
        // The line had nothing within its wait: done, unless held bytes were decided on meanwhile
        // (then the wait goes on for the target's bytes).
        if (!more && (!holding || HoldingUndecided()))
            return false;
    }
    return !received_.empty();
}

void EchoPortLine::Purge(PurgeScope scope)
{
    line_->Purge(scope);
    sent_.clear();
    received_.clear();
    early_.clear();
}
