#pragma once
// The target's behaviour without any I/O: fed one received byte at a time with the moment it
// arrived, it changes the flash models and queues its replies, each with the earliest moment it
// may leave. The controller thread (target_sim.cpp) moves the bytes between the pty and here.

#include "target_sim.h"

#include <array>
#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace targetsim::detail {

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

struct OutByte {
    Clock::time_point due;  // not before
    uint8_t value;
};

// Which memory a chip loader drives, from the marker it carries. See README: "LOADER:" followed
// by the memory's name and a 00h byte, at F600h (the first bytes of loader part 1).
inline constexpr char kLoaderMarker[] = "LOADER:";
inline constexpr size_t kLoaderMarkerOffset = 0;  // into part 1 (address F600h)

// The uploader's "A" leaves only once the line has been quiet this long after "2": the host's
// zero padding may still be on its way, and a real erase takes far longer anyway.
inline constexpr Ms kEraseQuietMs{50};

// Reply bytes waiting to leave, at most: a program that floods the target and never reads cannot
// make the queue grow without end; a reply beyond this is dropped (and told as an event).
inline constexpr size_t kPendingKept = 64 * 1024;

// Appends to a Stats list while it has fewer than kStatsKept entries.
template <typename T>
void Keep(std::vector<T>& list, T value) {
    if (list.size() < kStatsKept) list.push_back(std::move(value));
}

// "1B5B324Ah": bytes as hex digits, for the log.
std::string HexText(const std::vector<uint8_t>& bytes);

class Engine {
public:
    explicit Engine(const Options& options);

    // One byte received from the program at `now`.
    void Feed(uint8_t byte, Clock::time_point now);
    // Timed work (the uploader's end of erase) due at or before `now`.
    void Tick(Clock::time_point now);
    // When Tick has work next, or Clock::time_point::max() if none.
    Clock::time_point NextTimer() const;
    // Back into bootstrap mode; replies not sent yet are dropped. Flash contents stay.
    void Reset();
    // A control line changed; with a fixture this may hold or release the board's reset.
    void SetControlLine(ControlLine line, bool on, Clock::time_point now);

    // Replies waiting to go out, oldest first.
    std::deque<OutByte>& Pending() { return out_; }

    // What it has seen; the board in the fixture now has its flash hash filled in.
    Stats GetStats() const;
    // The adapter's input lines as RFC 2217 modem state bits (Options::boardPresent).
    uint8_t ModemState() const;
    const std::vector<uint8_t>& FlashOf(Memory m) const { return flash_[Index(m)]; }
    const std::vector<uint8_t>& UploaderFlash() const { return uploaderFlash_; }

private:
    enum class State {
        Bootstrap,      // waiting for the 00h trigger
        PreLoader,      // programmer: taking the pre-loader
        Loader,         // programmer: taking the 3072 loader bytes
        Running,        // programmer: a chip loader runs and takes packets
        Level1,         // uploader: taking LEVEL1.BIN
        Level2,         // uploader: taking LEVEL2.BIN and the padding
        Erasing,        // uploader: erasing the flash, input ignored
        Records,        // uploader: taking binary hex records
        Application,    // the firmware runs (fixture only): input ignored
        Crashed,        // programmer: a corrupted pre-loader runs: input ignored, nothing sent
        HeldInReset,    // the fixture holds reset: input ignored, nothing sent
    };

    static size_t Index(Memory m) { return static_cast<size_t>(m) - 1; }

    void Event(const std::string& text);
    void Reply(uint8_t code, Clock::time_point now, Ms extra = Ms(0));
    void Reply(const std::vector<uint8_t>& bytes, Clock::time_point now);
    void BoardEntersBootstrap();
    uint8_t IdByte() const;
    void Identify(Clock::time_point now);
    void EnterBootstrap();
    void StartApplication(Clock::time_point now);

    // The first-stage loader is in: whether it is the one expected (told in the log if not).
    bool FirstStageIntact(const char* name, const std::vector<uint8_t>& expected);

    void FeedProgrammer(uint8_t byte, Clock::time_point now);
    void LoaderComplete(Clock::time_point now);
    void PacketComplete(Clock::time_point now);
    uint8_t ErasePacket(const std::vector<uint8_t>& p);
    uint8_t RecordPacket(const std::vector<uint8_t>& p);

    // Station (Options::boards)
    const BoardSpec* Board() const;     // the board in the fixture, if one of a supply is
    BoardReport* Report();              // its report
    bool BoardIs(BoardKind kind) const { return Board() && Board()->kind == kind; }
    void Seat(Clock::time_point now);
    void TakeOut(Clock::time_point now);
    void TriggerReceived();             // the bootstrap byte reached the board's bootstrap loader
    void Done(Clock::time_point now);
    void Fail(const std::string& why, Clock::time_point now);
    Clock::time_point IdleDeadline() const;
    uint64_t FlashHash() const;
    std::string MemoryName() const;
    void Programmed(size_t bytes);

    void FeedUploader(uint8_t byte, Clock::time_point now);
    void HexRecordComplete(Clock::time_point now);
    uint8_t HexRecord(const std::vector<uint8_t>& r);

    Options opt_;
    Stats stats_;
    State state_ = State::Bootstrap;
    std::deque<OutByte> out_;
    Clock::time_point lastDue_{};

    size_t count_ = 0;                 // bytes taken in the current state
    std::vector<uint8_t> loader_;      // programmer: the loader bytes as received
    std::vector<uint8_t> firstStage_;  // the pre-loader or LEVEL1.BIN as received
    bool corruptLoader_ = false;       // uploader: LEVEL1.BIN came in changed
    bool afterErasePacket_ = false;    // programmer: the last packet was an erase packet, its 0Ah
                                       // not yet come
    std::optional<OutByte> heldAnswer_;  // programmer: an erase answer waiting for the 0Ah
    Memory running_ = Memory::CpuFlash;
    std::vector<uint8_t> packet_;      // programmer packet from its "S", or uploader record
    std::array<std::vector<uint8_t>, 4> flash_;
    std::vector<uint8_t> uploaderFlash_;
    uint32_t hexBase_ = 0;             // uploader: from the last type 02 or 04 record
    Clock::time_point eraseDone_{};    // uploader: when the erase time is over
    Clock::time_point lastInput_{};    // uploader: last byte received while erasing
    bool resetHeld_ = false;           // fixture: reset asserted by its line
    bool replyDropped_ = false;        // the queue was full since it last had room (told once)
    // Station
    size_t board_ = 0;                 // index into opt_.boards of the board seated or next
    bool seated_ = true;
    bool inWork_ = false;              // the seated board was sent the bootstrap byte
    bool garbled_ = false;             // its one garbled record came
    bool loaderMute_ = false;          // its loader is silent (BoardKind::SilentLoader)
    Clock::time_point takeOutAt_ = Clock::time_point::max();
    Clock::time_point seatAt_ = Clock::time_point::max();
    Clock::time_point lastActivity_{};  // last byte from the host or reply to it
};

}  // namespace targetsim::detail
