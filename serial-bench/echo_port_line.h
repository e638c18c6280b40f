#pragma once
// Adapters for K-line and half-duplex RS-485 send every byte written straight back before the
// target's answer. EchoPortLine sits in front of such a line: it reads each byte written back,
// compares it with what was sent and passes on only the target's own bytes, so that the port
// routines read their answers as on any other line, and every echo has been read before an
// answer is awaited.
//
// EchoMode::Auto decides at the bootstrap: when, while nothing but the bootstrap's 00h bytes has
// been written, the first byte read is 00h (no processor identifies itself with 00h), the line
// echoes; any other first byte, or any other byte written first, leaves the line alone for good.
// On a line that does not echo, nothing changes on the wire. An echo that differs from the byte
// written is a fault of the line: from then on the line passes nothing more on, and with
// EchoFault::FailsLine it counts as failed (IsOpen false, Fault Other).
//
// The target may answer before the echo of the last bytes written has come back: a loader that
// counts a packet's bytes answers once its checksum is in, while the 0Ah written after it is
// still on its way. A byte that is not the echo awaited is therefore held, with the bytes after
// it, until every echo awaited at that moment has come: then they are the target's answer and
// are passed on. When those echoes do not come within kEchoOvertakenMs, when more bytes than
// kEarlyAnswerMax pile up before them, or when another byte cuts in once they have begun to come,
// the first byte held is the echo, changed: the line is faulty as above.

#include "port_line.h"

#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>

enum class EchoMode { Auto, On, Off };

// "auto", "on", "off", in either case and with blanks around; false for anything else.
bool ParseEchoMode(const QString& text, EchoMode& mode);

enum class EchoFault { SilencesLine, FailsLine };

// How long the echo awaited may come after a byte that overtook it, and how many bytes may come
// before it: a target's answer is a byte or a few, and the echo follows it within a few byte times
// (and an adapter's latency timer).
inline constexpr int kEchoOvertakenMs = 200;
inline constexpr std::size_t kEarlyAnswerMax = 16;

// What the line tells, once each: that it echoes, and which echo differed.
struct EchoEvents {
    std::function<void()> echoing;
    std::function<void(unsigned char sent, unsigned char echoed)> mismatch;
};

class EchoPortLine final : public PortLine {
public:
    EchoPortLine(std::unique_ptr<PortLine> line, EchoMode mode, EchoFault fault = EchoFault::SilencesLine,
                 EchoEvents events = {});

    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // The clock that times an overtaken echo (steady_clock::now unless a test sets another).
    void SetClock(Clock clock) { clock_ = std::move(clock); }

    bool Echoing() const { return state_ == State::Echoing; }
    // An echo differed from the byte sent: which byte was sent and what came back.
    bool Mismatched() const { return state_ == State::Failed; }
    unsigned char MismatchSent() const { return mismatchSent_; }
    unsigned char MismatchEchoed() const { return mismatchEchoed_; }

    bool Open() override { return line_->Open(); }
    bool IsOpen() const override;
    void Close() override { line_->Close(); }
    bool ApplySettings(const LineSettings& settings) override { return line_->ApplySettings(settings); }
    bool SetDtr(bool high) override { return line_->SetDtr(high); }
    bool SetRts(bool high) override { return line_->SetRts(high); }
    void RestLines(bool dtr, std::optional<bool> rts) override { line_->RestLines(dtr, rts); }
    bool RequestLowLatency() override { return line_->RequestLowLatency(); }
    void RestoreLatency() override { line_->RestoreLatency(); }
    qint64 BytesWaiting() override;
    qint64 Read(unsigned char* buffer, qint64 maxCount) override;
    bool Write(const unsigned char* bytes, qint64 count) override;
    bool WaitWritten(int stallMs) override { return line_->WaitWritten(stallMs); }
    bool WaitForData(int ms) override;
    void Purge(PurgeScope scope) override;
    PortFault Fault() const override;
    QString ErrorText() const override;
    QStringList TakeNotes() override { return line_->TakeNotes(); }
    bool ReadModemLines(ModemLines& lines) override { return line_->ReadModemLines(lines); }
    bool WaitModemLinesChange(int ms) override { return line_->WaitModemLinesChange(ms); }

private:
    enum class State { Undecided, Echoing, Plain, Failed };

    // Reads what the line holds, keeps the target's bytes and checks off the echoes.
    void Take();
    void Sort(unsigned char byte);
    // A byte other than the echo awaited came: held as a possible early answer.
    void Hold(unsigned char byte);
    // The held bytes are the echo, changed: the line is faulty.
    void Mismatch(unsigned char expected, unsigned char echoed);
    // Decides on held bytes whose echo is overdue; true while some are still held.
    bool HoldingUndecided();
    std::chrono::steady_clock::time_point Now() const;

    std::unique_ptr<PortLine> line_;
    State state_;
    EchoFault fault_;
    EchoEvents events_;
    bool onlyBootstrap_ = true;           // nothing but 00h bytes written so far
    bool echoSeen_ = false;               // a byte has come back as it was written
    std::deque<unsigned char> sent_;      // written, not yet read back
    std::deque<unsigned char> received_;  // the target's bytes, not yet read
    std::deque<unsigned char> early_;     // came before the echo awaited: the target's, if it comes
    std::chrono::steady_clock::time_point earlySince_{};  // when the first of them came
    unsigned char earlyExpected_ = 0;     // the echo awaited when the first of them came
    std::size_t earlyAwaiting_ = 0;       // echoes they overtook that have not come yet
    bool earlyEchoSeen_ = false;          // one of those has come
    Clock clock_;
    unsigned char mismatchSent_ = 0;
    unsigned char mismatchEchoed_ = 0;
};
