/*
 * Simulates the target side of a serial programming station. Host bytes enter through Feed, which
 * drives a per-protocol state machine. The Programmer protocol goes from bootstrap identification
 * through an optional pre-loader and the chip loader to S-record packets. The Uploader protocol
 * goes from identification through LEVEL1, LEVEL2 and a whole-flash erase to binary hex records.
 * Answers go through Reply into the timed queue out_. Seat, TakeOut, Done and Fail move the boards
 * of Options::boards through the fixture, Tick fires the timers NextTimer reports, and
 * SetControlLine turns DTR/RTS changes into reset and bootstrap-pin effects when a fixture is
 * configured.
 */
#include "engine.h"

#include "fixture.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace targetsim {

// Memory layouts of the programmer's target (see README).
MemoryLayout LayoutOf(Memory m) {
    switch (m) {
    case Memory::CpuFlash: return {0x000000, 256 * 1024, 64 * 1024, false};
    case Memory::AMD29F0x0: return {0x000000, 512 * 1024, 64 * 1024, false};
    case Memory::AT45D0x1: return {0x000000, 512 * 1024, 0, true};
    case Memory::DS1994: return {0x000000, 4 * 1024, 0, true};
    }
    // An enum value outside the switch gets an empty layout: Program then rejects any non-empty
    // range in it.
    return {0, 0, 0, false};
}

// Hex data records are checked against this one megabyte, so a record reaching past it is answered
// 'M'.
MemoryLayout UploaderFlashLayout() { return {0x000000, 1024 * 1024, 0, false}; }

namespace detail {

namespace {

// Programmer wire protocol.
constexpr uint8_t kBootstrapTrigger = 0x00;
constexpr uint8_t kPacketHead = 'S';
constexpr uint8_t kTypeReload = 'R';
constexpr uint8_t kTypeErase = 'E';
constexpr uint8_t kAck = '*';
constexpr uint8_t kEraseFailed = '!';
constexpr uint8_t kChecksumError = '?';
constexpr uint8_t kProgramFailure = '#';
constexpr uint8_t kChecksumSum = 0xFF;         // count .. checksum add up to FFh
// LoaderComplete fires when exactly these 1024 + 2048 = 3072 bytes have come, with no checksum
// over them.
constexpr size_t kLoaderPart1Size = 1024;      // F600h-F9FFh
constexpr size_t kLoaderPart2Size = 2048;      // E000h-E7FFh
constexpr size_t kLoaderSize = kLoaderPart1Size + kLoaderPart2Size;
// The count covers the bytes after it, so a reload packet is "S" "R" 01h plus a checksum byte; 01h
// + checksum must make FFh, giving FEh.
constexpr uint8_t kReloadCount = 1;
constexpr uint8_t kEraseCount = 3;
constexpr size_t kPacketHeaderSize = 3;        // "S", type, count
// Dropped only right after an erase packet; anywhere else between packets it counts as a stray
// byte.
constexpr uint8_t kLineEnd = 0x0A;             // written after each erase packet
// Stray bytes between packets told in the log, at most (all are counted).
constexpr int kStrayBytesTold = 16;

// Uploader wire protocol.
constexpr uint8_t kLevel1Done = '1';
constexpr uint8_t kLevel2Done = '2';
// Tick also sends this when the uploader's erase ends.
constexpr uint8_t kHexOk = 'A';                // also: erase done
constexpr uint8_t kHexEnd = 'G';
constexpr uint8_t kHexChecksum = 'C';
constexpr uint8_t kHexRecordType = 'E';
constexpr uint8_t kHexMemory = 'M';
constexpr uint8_t kHexData = 0x00;
constexpr uint8_t kHexEndOfFile = 0x01;
constexpr uint8_t kHexSegment = 0x02;
constexpr uint8_t kHexLinear = 0x04;
// A record is complete at 5 + its first byte: a count of 16 makes it 21 bytes long.
constexpr size_t kHexOverhead = 5;             // count, address high, address low, type, checksum

constexpr uint8_t kErased = 0xFF;

// Maps the tag found after kLoaderMarker in a received loader to the memory it programs;
// MemoryName maps back.
struct LoaderName {
    const char* name;
    Memory memory;
};
constexpr LoaderName kLoaderNames[] = {
    {"CPU", Memory::CpuFlash},
    {"AMD29F0x0", Memory::AMD29F0x0},
    {"AT45D0x1", Memory::AT45D0x1},
    {"DS1994", Memory::DS1994},
};

// Zero-padded uppercase hex: Hex(0x0A) gives "0A", and a value wider than `digits` prints all its
// digits.
std::string Hex(uint32_t v, int digits = 2) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*X", digits, v);
    return buf;
}

// Checks that [address, address + length) lies in the memory and, unless it takes overwrites,
// is still erased; then programs it. Returns false (and programs nothing) otherwise.
bool Program(std::vector<uint8_t>& flash, const MemoryLayout& layout, uint64_t address,
             const uint8_t* data, size_t length) {
    // The end is computed in 64 bits so it cannot wrap. For example, with base 0 and size 40000h,
    // address 3FFF0h with 32 bytes ends at 40010h and is rejected.
    if (address < layout.base || address + length > uint64_t(layout.base) + layout.size)
        return false;
    const size_t at = size_t(address - layout.base);
    // The whole range is checked before anything is copied, so a rejected record leaves the image
    // unchanged; a zero length inside the memory passes and copies nothing.
    if (!layout.overwrite &&
        !std::all_of(flash.begin() + at, flash.begin() + at + length,
                     [](uint8_t b) { return b == kErased; }))
        return false;
    std::copy(data, data + length, flash.begin() + at);
    return true;
}

}  // namespace

// Two digits per byte, no separators: {12h, ABh} gives "12AB".
std::string HexText(const std::vector<uint8_t>& bytes) {
    std::string text;
    for (uint8_t b : bytes) text += Hex(b);
    return text;
}

// Every memory image starts erased. The first board's report is made here, while later boards get
// theirs in Seat.
Engine::Engine(const Options& options) : opt_(options) {
    for (Memory m : {Memory::CpuFlash, Memory::AMD29F0x0, Memory::AT45D0x1, Memory::DS1994})
        flash_[Index(m)].assign(LayoutOf(m).size, kErased);
    uploaderFlash_.assign(UploaderFlashLayout().size, kErased);
    if (!opt_.boards.empty()) {
        stats_.boardReports.reserve(opt_.boards.size());
        BoardReport first;
        first.number = 1;
        first.spec = opt_.boards[0].name;
        stats_.boardReports.push_back(first);
        Event("board 1 seated (" + opt_.boards[0].name + ")");
    }
    // With a fixture the board starts in the application and no bootstrap entry is counted;
    // without one, BoardEntersBootstrap counts it.
    if (opt_.fixture) {
        // Powered up with the fixture at rest: the pin is not held, so the application runs.
        stats_.dtr = IdleLevel(*opt_.fixture, ControlLine::Dtr);
        stats_.rts = IdleLevel(*opt_.fixture, ControlLine::Rts);
        state_ = State::Application;
        stats_.mode = Mode::Application;
    } else {
        BoardEntersBootstrap();  // powered up in bootstrap mode
    }
}

// A no-op without an onEvent callback, which is why Identify checks onEvent before building its
// text.
void Engine::Event(const std::string& text) {
    if (opt_.onEvent) opt_.onEvent(text);
}

// Replies are dropped when the simulation is silent, no board is seated, the loader is muted, or
// the board is Silent or Dead.
void Engine::Reply(uint8_t code, Clock::time_point now, Ms extra) {
    if (opt_.silent || !seated_ || loaderMute_ || BoardIs(BoardKind::Silent) || BoardIs(BoardKind::Dead)) return;
    // The queue is capped at kPendingKept bytes. Only the first drop of a run is logged, and the
    // next accepted reply re-arms the log.
    if (out_.size() >= kPendingKept) {
        if (!replyDropped_) Event("reply dropped: " + std::to_string(out_.size()) + " bytes wait to leave");
        replyDropped_ = true;
        return;
    }
    replyDropped_ = false;
    // A byte is never due before one queued earlier, so bytes leave in order. With a 5 ms delay, a
    // byte at t=0 with 100 ms extra is due at 105; a byte at t=10 is then also held to 105. The
    // idle deadline counts from then.
    Clock::time_point due = now + Ms(opt_.replyDelayMs) + extra;
    lastDue_ = std::max(lastDue_, due);
    lastActivity_ = std::max(lastActivity_, lastDue_);
    out_.push_back({lastDue_, code});
}

// Every byte of the sequence is queued with the same `now`.
void Engine::Reply(const std::vector<uint8_t>& bytes, Clock::time_point now) {
    for (uint8_t b : bytes) Reply(b, now);
}

// The board starts its bootstrap loader: one more board as far as Options::idsByBoard goes.
void Engine::BoardEntersBootstrap() { ++stats_.boards; }

// The seated board's own id wins. Otherwise idsByBoard is indexed by the board count from 1,
// clamped to its last entry: with 3 ids, board 5 gets ids[2], and a count of 0 gets ids[0].
// Otherwise idByte is used.
uint8_t Engine::IdByte() const {
    if (const BoardSpec* board = Board(); board && board->id) return *board->id;
    const auto& ids = opt_.idsByBoard;
    if (ids.empty()) return opt_.idByte;
    return ids[std::min(size_t(std::max(stats_.boards, 1)), ids.size()) - 1];
}

// Clears the reply queue and all per-session protocol state, but neither flash nor running_. Seat
// and TakeOut save out_ around the call to keep queued answers. lastDue_ is cleared so new replies
// do not wait behind old due times.
void Engine::EnterBootstrap() {
    state_ = State::Bootstrap;
    stats_.mode = Mode::Bootstrap;
    out_.clear();
    lastDue_ = {};
    count_ = 0;
    loader_.clear();
    firstStage_.clear();
    corruptLoader_ = false;
    afterErasePacket_ = false;
    heldAnswer_.reset();
    packet_.clear();
    hexBase_ = 0;
    loaderMute_ = false;
}

// Reached from SetControlLine's path only indirectly; the zeroResets paths call it when the host's
// 00h triggers arrive mid-session.
void Engine::Reset() {
    if (!seated_) {
        Event("reset: no board in the fixture");
        return;
    }
    EnterBootstrap();
    BoardEntersBootstrap();
    Event("reset: bootstrap mode");
}

// EnterBootstrap clears the queue first, so the banner queued below is all that leaves.
// ranAfterDone marks an application run after a successful programming.
void Engine::StartApplication(Clock::time_point now) {
    EnterBootstrap();  // drops what was under way
    state_ = State::Application;
    stats_.mode = Mode::Application;
    Event("reset released without the bootstrap pin: application running");
    if (BoardReport* report = Report()) {
        ++report->applicationRuns;
        report->ranAfterDone = report->ranAfterDone || report->result == BoardResult::Programmed;
    }
    for (const char* c = kApplicationBanner; *c; ++c) Reply(uint8_t(*c), now);
}

// ---- Station ----------------------------------------------------------------------------------

const BoardSpec* Engine::Board() const {
    // Null when no board is seated or when board_ has run past the supply.
    return seated_ && board_ < opt_.boards.size() ? &opt_.boards[board_] : nullptr;
}

// The last report belongs to the seated board, since one is pushed per seating (the first in the
// constructor).
BoardReport* Engine::Report() {
    return Board() ? &stats_.boardReports.back() : nullptr;
}

// A fresh board goes into the fixture: erased memory, powered up as the fixture's lines say.
void Engine::Seat(Clock::time_point now) {
    // max disarms the seat timer until TakeOut arms it again.
    seatAt_ = Clock::time_point::max();
    seated_ = true;
    inWork_ = false;
    garbled_ = false;
    // The fresh board has erased memory and starts with the CPU flash loader assumed.
    for (auto& flash : flash_) std::fill(flash.begin(), flash.end(), kErased);
    std::fill(uploaderFlash_.begin(), uploaderFlash_.end(), kErased);
    running_ = Memory::CpuFlash;
    stats_.boardSeated = true;
    BoardReport report;
    report.number = int(board_) + 1;
    report.spec = opt_.boards[board_].name;
    stats_.boardReports.push_back(report);
    Event("board " + std::to_string(board_ + 1) + " seated (" + opt_.boards[board_].name + ")");
    // Answers of the board just taken out are kept across EnterBootstrap, which would clear them.
    std::deque<OutByte> sent = std::move(out_);  // the last board's answers, still on their way
    EnterBootstrap();
    out_ = std::move(sent);
    // resetHeld_ is tracked by SetControlLine even with no board seated, so a board seated under
    // an asserted reset starts held.
    if (resetHeld_) {
        state_ = State::HeldInReset;
        stats_.mode = Mode::Reset;
    } else {
        state_ = State::Application;  // powered up without the pin held
        stats_.mode = Mode::Application;
    }
    lastActivity_ = now;
}

// The board is taken out of the fixture; the next one follows swapMs later, if there is one.
void Engine::TakeOut(Clock::time_point now) {
    // Dereferences Report(), so it needs a seated board. Only Done and Fail arm takeOutAt_, and
    // both need one.
    takeOutAt_ = Clock::time_point::max();
    BoardReport& report = *Report();
    // The hash and memory name are fixed at removal; the next Seat erases the images.
    report.flashHash = FlashHash();
    report.memory = MemoryName();
    Event("board " + std::to_string(report.number) + " taken out: " + NameOf(report.result));
    std::deque<OutByte> sent = std::move(out_);  // its last answers are on their way already
    EnterBootstrap();
    out_ = std::move(sent);
    seated_ = false;
    stats_.boardSeated = false;
    stats_.mode = Mode::Reset;
    // When board_ runs past the supply, seatAt_ stays max and no board is seated again.
    if (++board_ < opt_.boards.size()) {
        seatAt_ = now + Ms(opt_.swapMs);
    } else {
        stats_.supplyUsedUp = true;
        Event("supply used up: no board in the fixture");
    }
}

// The first 00h in bootstrap puts the board in work, which arms IdleDeadline; later triggers
// change nothing.
void Engine::TriggerReceived() {
    if (!Board() || inWork_) return;
    inWork_ = true;
}

// Only a report still in work moves to Programmed, so a second end record or a Done after Fail is
// ignored.
void Engine::Done(Clock::time_point now) {
    BoardReport* report = Report();
    if (!report || report->result != BoardResult::InWork) return;
    report->result = BoardResult::Programmed;
    Event("board " + std::to_string(report->number) + " programmed");
    takeOutAt_ = now + Ms(opt_.swapMs);
}

// Same guard as Done: a board already decided keeps its first result.
void Engine::Fail(const std::string& why, Clock::time_point now) {
    BoardReport* report = Report();
    if (!report || report->result != BoardResult::InWork) return;
    report->result = BoardResult::Failed;
    report->why = why;
    Event("board " + std::to_string(report->number) + " failed: " + why);
    takeOutAt_ = now + Ms(opt_.swapMs);
}

// The quiet time is idleFailMs if set, else kDeadBoardQuietMs for a Dead board, else none. With
// 2000 ms and last activity at 10 s, the board fails "host-quiet" at 12 s.
Clock::time_point Engine::IdleDeadline() const {
    const int quietMs = opt_.idleFailMs > 0 ? opt_.idleFailMs : BoardIs(BoardKind::Dead) ? kDeadBoardQuietMs : 0;
    if (quietMs <= 0 || !Board() || !inWork_ || stats_.boardReports.back().result != BoardResult::InWork)
        return Clock::time_point::max();
    return lastActivity_ + Ms(quietMs);
}

// Hashes the image the report names: the uploader flash, or the memory of the last loader run.
uint64_t Engine::FlashHash() const {
    const std::vector<uint8_t>& image =
        opt_.protocol == Protocol::Uploader ? uploaderFlash_ : flash_[Index(running_)];
    uint64_t h = 0xCBF29CE484222325ULL;  // FNV-1a, 64 bit
    for (uint8_t b : image) h = (h ^ b) * 0x100000001B3ULL;
    return h;
}

// Falls back to "CPU" as LoaderComplete does for an unknown loader.
std::string Engine::MemoryName() const {
    if (opt_.protocol == Protocol::Uploader) return "flash";
    for (const auto& n : kLoaderNames)
        if (n.memory == running_) return n.name;
    return "CPU";
}

// Counts only data bytes that Program accepted.
void Engine::Programmed(size_t bytes) {
    if (BoardReport* report = Report()) report->programmedBytes += long(bytes);
}

// TakeOut records hash and memory only at removal, so a live board's entries are filled in on the
// copy.
Stats Engine::GetStats() const {
    Stats s = stats_;
    if (Board()) {
        s.boardReports.back().flashHash = FlashHash();
        s.boardReports.back().memory = MemoryName();
    }
    s.modemState = ModemState();
    return s;
}

// Only the configured board-present line is reported; it is asserted when seated unless activeLow
// inverts it, so an active-low line reads asserted with no board.
uint8_t Engine::ModemState() const {
    if (!opt_.boardPresent) return 0;
    static constexpr uint8_t kBits[] = {0x10, 0x20, 0x40, 0x80};  // CTS, DSR, RI, DCD
    const bool asserted = seated_ != opt_.boardPresent->activeLow;
    return asserted ? kBits[int(opt_.boardPresent->line)] : 0;
}

// The fixture's reset line: asserting it stops the board; releasing it starts the bootstrap
// loader when the pin is held at that moment, else the application.
void Engine::SetControlLine(ControlLine line, bool on, Clock::time_point now) {
    // For ControlLine::None the reference binds to rts, but the function returns before writing
    // it. An unchanged level is ignored, so repeated sets neither log nor reset.
    bool& level = line == ControlLine::Dtr ? stats_.dtr : stats_.rts;
    if (line == ControlLine::None || level == on) return;
    level = on;
    Event(std::string(NameOf(line)) + (on ? " on" : " off"));
    if (!opt_.fixture) return;
    // Reset is derived from both lines, and only a change of the derived level has effects.
    const bool held = Active(opt_.fixture->reset, stats_.dtr, stats_.rts);
    if (held == resetHeld_) return;
    resetHeld_ = held;
    if (!seated_) return;  // no board: the lines reach nothing
    if (held) {
        // Asserting reset while a board is in work fails it, except a Dead board, which is left to
        // fail "never-answered".
        if (inWork_ && !BoardIs(BoardKind::Dead)) Fail("reset-before-end", now);
        EnterBootstrap();  // drops what was under way
        state_ = State::HeldInReset;
        stats_.mode = Mode::Reset;
        Event("reset held");
        return;
    }
    // The bootstrap pin is sampled at the moment reset is released.
    ++stats_.resets;
    if (Active(opt_.fixture->bootPin, stats_.dtr, stats_.rts)) {
        EnterBootstrap();
        BoardEntersBootstrap();
        Event("reset released with the bootstrap pin held: bootstrap mode");
    } else {
        StartApplication(now);
    }
    Keep(stats_.modesEntered, stats_.mode);
}

void Engine::Feed(uint8_t byte, Clock::time_point now) {
    if (!seated_) return;
    // Any byte to a seated board holds off the idle failure, even one the board then ignores.
    lastActivity_ = std::max(lastActivity_, now);
    // Checked before the silence filter, so even a Silent or Dead board goes into work and can
    // later fail on the idle deadline.
    if (state_ == State::Bootstrap && byte == kBootstrapTrigger) TriggerReceived();
    if (opt_.silent || state_ == State::Application || state_ == State::HeldInReset ||
        BoardIs(BoardKind::Silent) || BoardIs(BoardKind::Dead))
        return;
    if (opt_.protocol == Protocol::Programmer)
        FeedProgrammer(byte, now);
    else
        FeedUploader(byte, now);
}

// The processor's bootstrap loader answers the trigger with its identification byte. A wrong
// identification leaves it in bootstrap mode.
void Engine::Identify(Clock::time_point now) {
    // A wrong identification changes no state, so the board stays in Bootstrap and answers each
    // further trigger the same way.
    ++stats_.identifications;
    if (!opt_.wrongId.empty()) {
        Reply(opt_.wrongId, now);
        if (opt_.onEvent)  // a program may send the trigger over and over: no text for nobody
            Event("identification answered with " + HexText(opt_.wrongId) + "h (wrong on purpose)");
        return;
    }
    const uint8_t id = IdByte();
    Reply(id, now);
    // The garbage bytes, if any, follow the identification byte.
    Reply(opt_.garbage, now);
    if (opt_.onEvent) Event("identified: " + Hex(id) + "h");
    if (BoardReport* report = Report()) {
        ++report->identifications;
        report->id = id;
    }
    // A SilentLoader board answers the identification, then nothing more until EnterBootstrap
    // clears the mute.
    loaderMute_ = BoardIs(BoardKind::SilentLoader);
    count_ = 0;
    firstStage_.clear();
    corruptLoader_ = false;
    if (opt_.protocol == Protocol::Programmer) {
        // The Programmer protocol needs the pre-loader only when preLoaderLength is positive;
        // otherwise the chip loader comes straight after the identification.
        state_ = opt_.preLoaderLength > 0 ? State::PreLoader : State::Loader;
        loader_.clear();
    } else {
        state_ = State::Level1;
        // A zero or negative LEVEL1 length answers "1" at once and waits for LEVEL2.
        if (opt_.level1Length <= 0) {
            Reply(kLevel1Done, now);
            state_ = State::Level2;
        }
    }
}

// ---- Programmer -------------------------------------------------------------------------------

void Engine::FeedProgrammer(uint8_t byte, Clock::time_point now) {
    switch (state_) {
    case State::Bootstrap:
        if (byte == kBootstrapTrigger) Identify(now);
        break;
    // Takes exactly preLoaderLength bytes, then compares them with expectedPreLoader.
    case State::PreLoader:
        firstStage_.push_back(byte);
        if (++count_ >= size_t(opt_.preLoaderLength)) {
            Event("pre-loader taken (" + std::to_string(count_) + " bytes)");
            loader_.clear();
            state_ = State::Loader;
            // State::Crashed falls to the default case, so every further byte is dropped, 00h
            // triggers included.
            if (!FirstStageIntact("pre-loader", opt_.expectedPreLoader)) {
                // The processor jumps into whatever it took: a corrupted pre-loader takes no chip
                // loader and answers nothing; only a reset brings the board back.
                state_ = State::Crashed;
                Event("the corrupted pre-loader runs: the board answers nothing until it is reset");
            }
        }
        break;
    case State::Loader:
        loader_.push_back(byte);
        // Once the 3072 bytes are in, LoaderComplete acknowledges them and starts taking packets.
        if (loader_.size() == kLoaderSize) LoaderComplete(now);
        break;
    case State::Running:
        if (packet_.empty()) {
            if (byte == kPacketHead) {
                packet_.push_back(byte);
            } else if (byte == kBootstrapTrigger && opt_.zeroResets) {
                Reset();
                Identify(now);
            } else if (byte == kLineEnd && afterErasePacket_) {
                // The 0Ah after an erase packet: dropped; a loader that waits for it answers now.
                afterErasePacket_ = false;
                // The held answer keeps the rest of its erase time. If erase ends at t+500 ms and
                // the 0Ah comes at t+100, the answer waits 400 ms more; a later 0Ah sends it at
                // once.
                if (heldAnswer_) {
                    const OutByte answer = *heldAnswer_;
                    heldAnswer_.reset();
                    Reply(answer.value, now,
                          std::max(Ms(0), std::chrono::duration_cast<Ms>(answer.due - now)));
                }
            } else {
                // Anything else between packets is dropped, as the chip loader waits for an "S".
                if (++stats_.strayBytes <= kStrayBytesTold)
                    Event("stray byte " + Hex(byte) + "h between packets (dropped)");
            }
            break;
        }
        packet_.push_back(byte);
        // A packet is complete at 3 + its count byte. A count of 0 completes at 3 bytes and fails
        // the checksum, since the sum is then 0.
        if (packet_.size() >= kPacketHeaderSize &&
            packet_.size() == kPacketHeaderSize + packet_[2])
            PacketComplete(now);
        break;
    default:
        break;
    }
}

bool Engine::FirstStageIntact(const char* name, const std::vector<uint8_t>& expected) {
    // An empty expectation disables the check.
    if (expected.empty() || firstStage_ == expected) return true;
    ++stats_.corruptedLoaders;
    size_t at = 0;
    while (at < firstStage_.size() && at < expected.size() && firstStage_[at] == expected[at]) ++at;
    std::string text = std::string(name) + " corrupted: " + std::to_string(firstStage_.size()) +
                       " bytes taken, byte " + std::to_string(at) + " is " +
                       (at < firstStage_.size() ? Hex(firstStage_[at]) + "h" : std::string("missing")) +
                       " for " + (at < expected.size() ? Hex(expected[at]) + "h" : std::string("none"));
    // Shifted: what came is the expected loader behind stray bytes.
    for (size_t shift = 1; shift <= kStrayBytesTold && shift < firstStage_.size(); ++shift) {
        if (std::equal(firstStage_.begin() + long(shift), firstStage_.end(), expected.begin(),
                       expected.begin() + long(std::min(expected.size(), firstStage_.size() - shift)))) {
            text += "; it is shifted by " + std::to_string(shift) + " stray byte" +
                    (shift > 1 ? "s" : "") + " before it (" +
                    HexText({firstStage_.begin(), firstStage_.begin() + long(shift)}) + "h)";
            break;
        }
    }
    Event(text);
    return false;
}

void Engine::LoaderComplete(Clock::time_point now) {
    ++stats_.loadersReceived;
    std::string tag;
    const size_t markerLength = std::strlen(kLoaderMarker);
    if (std::equal(kLoaderMarker, kLoaderMarker + markerLength,
                   loader_.begin() + kLoaderMarkerOffset)) {
        for (size_t i = kLoaderMarkerOffset + markerLength; i < kLoaderPart1Size && loader_[i]; ++i)
            tag.push_back(char(loader_[i]));
    }
    stats_.lastLoader.clear();
    running_ = Memory::CpuFlash;  // a loader without a known marker acts as the CPU flash loader
    for (const auto& n : kLoaderNames) {
        if (tag == n.name) {
            stats_.lastLoader = n.name;
            running_ = n.memory;
        }
    }
    Event("loader running: " + (stats_.lastLoader.empty() ? std::string("unknown (as CPU)")
                                                          : stats_.lastLoader));
    state_ = State::Running;
    packet_.clear();
    loader_.clear();
    Reply(kAck, now);
}

void Engine::PacketComplete(Clock::time_point now) {
    std::vector<uint8_t> p;
    // packet_ is emptied here so the next byte starts a new packet.
    p.swap(packet_);
    const uint8_t type = p[1];
    uint32_t sum = 0;
    for (size_t i = 2; i < p.size(); ++i) sum += p[i];
    // Bytes from count to checksum must add up to FFh. An erase of bank 1 is 03 00 01 FB: 03h +
    // 01h + FBh = FFh.
    const bool sumOk = (sum & 0xFF) == kChecksumSum;
    // Set for every erase packet, even one that then fails, so its trailing 0Ah is dropped.
    afterErasePacket_ = type == kTypeErase;

    // A good reload sends no answer and takes the next 3072 bytes as a new loader; it is not
    // counted as a packet.
    if (type == kTypeReload) {
        if (sumOk && p[2] == kReloadCount) {
            ++stats_.reloads;
            Event("re-load command");
            state_ = State::Loader;
            loader_.clear();
        } else {
            ++stats_.checksumErrors;
            Reply(kChecksumError, now);
        }
        return;
    }

    // Counted over all boards from 1. faultReply picks its packet by this index, ahead of any
    // checksum check.
    const int index = ++stats_.packets;
    if (BoardReport* report = Report()) ++report->packets;
    if (opt_.faultReply && opt_.faultReply->index == index) {
        Event("packet " + std::to_string(index) + " answered with " +
              HexText(opt_.faultReply->code) + "h (fault on purpose)");
        Reply(opt_.faultReply->code, now);
        return;
    }
    // garbled_ is cleared in Seat, so each GarbleOnce board garbles its first S1-S3 record once.
    if (!garbled_ && BoardIs(BoardKind::GarbleOnce) && type >= '1' && type <= '3') {
        garbled_ = true;
        ++stats_.checksumErrors;
        Event("packet " + std::to_string(index) + " garbled on the line (board on purpose)");
        Reply(kChecksumError, now);
        return;
    }
    if (!sumOk) {
        ++stats_.checksumErrors;
        Event("packet " + std::to_string(index) + ": checksum error");
        Reply(kChecksumError, now);
        return;
    }
    // The EraseFail answer comes only after the checksum passes.
    if (type == kTypeErase && BoardIs(BoardKind::EraseFail)) {
        Event("erase failed (board on purpose)");
        Reply(kEraseFailed, now);
        return;
    }
    if (type == kTypeErase) {
        const uint8_t code = ErasePacket(p);
        // Only a successful erase takes bankEraseMs.
        const Ms eraseTime = code == kAck ? Ms(opt_.bankEraseMs) : Ms(0);
        if (opt_.eraseAnswerAfterLineEnd)
            heldAnswer_ = OutByte{now + eraseTime, code};  // answered once the 0Ah is in
        else
            Reply(code, now, eraseTime);  // once the checksum is in: the 0Ah may still come
        return;
    }
    const uint8_t code = RecordPacket(p);
    if (code != kAck)
        Event("record " + std::to_string(index) + " (S" + char(type) + ") answered with '" +
              char(code) + "'");
    Reply(code, now);
    // An acknowledged S7-S9 end record marks the board programmed and schedules its removal.
    if (code == kAck && type >= '7' && type <= '9') Done(now);
}

// Erase packet: "S" "E" 03h, bank high byte, bank low byte, checksum.
uint8_t Engine::ErasePacket(const std::vector<uint8_t>& p) {
    // A count other than 3 is answered '?', as a checksum error.
    if (p[2] != kEraseCount) return kChecksumError;
    const unsigned bank = (unsigned(p[3]) << 8) | p[4];
    const MemoryLayout layout = LayoutOf(running_);
    // Memories with no bank size reject every bank. With 64 KiB banks the CPU flash has banks 0 to
    // 3, and bank 2 clears 20000h-2FFFFh.
    if (layout.bankSize == 0 || bank >= layout.size / layout.bankSize) {
        Event("erase bank " + std::to_string(bank) + ": no such bank");
        return kEraseFailed;
    }
    auto& flash = flash_[Index(running_)];
    std::fill_n(flash.begin() + size_t(bank) * layout.bankSize, layout.bankSize, kErased);
    Keep(stats_.erasedBanks, int(bank));
    Event("erase bank " + std::to_string(bank));
    return kAck;
}

// Record packet: "S", type digit, count, address, data, checksum (the S-record in binary).
uint8_t Engine::RecordPacket(const std::vector<uint8_t>& p) {
    const uint8_t type = p[1];
    const size_t count = p[2];
    switch (type) {
    case '1':
    case '2':
    case '3': {
        // S1, S2 and S3 carry 2, 3 and 4 address bytes. The count covers address, data and
        // checksum: S1 with count 13h holds 16 data bytes.
        const size_t addressLength = size_t(type - '0') + 1;
        // A count too short for address plus checksum is answered '?'.
        if (count < addressLength + 1) return kChecksumError;
        uint64_t address = 0;
        for (size_t i = 0; i < addressLength; ++i) address = (address << 8) | p[3 + i];
        const size_t dataLength = count - addressLength - 1;
        const uint8_t* data = p.data() + 3 + addressLength;
        // '#' answers a range outside the memory or, in memories without overwrite, one not
        // erased.
        if (!Program(flash_[Index(running_)], LayoutOf(running_), address, data, dataLength))
            return kProgramFailure;
        Programmed(dataLength);
        return kAck;
    }
    // S0 and S5-S9 are acknowledged without storing anything.
    case '0':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
        if (type >= '7') Event("end record S" + std::string(1, char(type)));
        return kAck;
    default:
        return kChecksumError;  // S4 and anything that is no record type
    }
}

// ---- Uploader ---------------------------------------------------------------------------------

void Engine::FeedUploader(uint8_t byte, Clock::time_point now) {
    switch (state_) {
    case State::Bootstrap:
        if (byte == kBootstrapTrigger) Identify(now);
        break;
    case State::Level1:
        // Takes exactly level1Length bytes before checking and answering.
        firstStage_.push_back(byte);
        if (++count_ >= size_t(opt_.level1Length)) {
            Event("LEVEL1 taken (" + std::to_string(count_) + " bytes)");
            // The processor starts whatever it took. A corrupted first stage still answers "1",
            // loads and starts the second stage and erases, but the second stage it loaded is
            // corrupted too: every record is answered "C" (as a board with a shifted LEVEL1 does).
            corruptLoader_ = !FirstStageIntact("LEVEL1", opt_.expectedLevel1);
            Reply(kLevel1Done, now);
            state_ = State::Level2;
            count_ = 0;
        }
        break;
    case State::Level2: {
        ++count_;
        // Answers after level2Length bytes, or earlier when answerLevel2AfterBytes is set, and
        // never before byte 1. With 4000 and 100 the answer comes at byte 100, and the remaining
        // bytes arrive in Erasing and are dropped.
        size_t answerAt = size_t(std::max(opt_.level2Length, 1));
        if (opt_.answerLevel2AfterBytes >= 0)
            answerAt = std::min(answerAt, size_t(std::max(opt_.answerLevel2AfterBytes, 1)));
        if (count_ >= answerAt) {
            ++stats_.loadersReceived;
            Event("LEVEL2 taken (" + std::to_string(count_) + " bytes), erasing");
            if (opt_.level2Reply.empty()) Reply(kLevel2Done, now);
            else Reply(opt_.level2Reply, now);
            // The whole flash is erased at once; Tick ends the erase later.
            std::fill(uploaderFlash_.begin(), uploaderFlash_.end(), kErased);
            eraseDone_ = now + Ms(opt_.eraseMs);
            lastInput_ = now;
            hexBase_ = 0;
            state_ = State::Erasing;
        }
        break;
    }
    case State::Erasing:
        // Each byte pushes back the erase end: it needs eraseMs elapsed and kEraseQuietMs of
        // silence.
        lastInput_ = now;  // the host's padding, still arriving: dropped
        break;
    case State::Records:
        packet_.push_back(byte);
        if (packet_.size() == kHexOverhead + packet_[0]) {
            // The host's 00h triggers arrive as a record with count 0, which is five zero bytes,
            // so all-zero records are taken as a reset.
            if (opt_.zeroResets && std::all_of(packet_.begin(), packet_.end(),
                                               [](uint8_t b) { return b == kBootstrapTrigger; })) {
                Reset();  // the host's bootstrap triggers, one every 100 ms
                Identify(now);
            } else {
                HexRecordComplete(now);
            }
        }
        break;
    default:
        break;
    }
}

Clock::time_point Engine::NextTimer() const {
    // time_point::max means a timer is not armed. The erase end counts only while erasing and not
    // silent.
    Clock::time_point next = std::min({takeOutAt_, seatAt_, IdleDeadline()});
    if (state_ == State::Erasing && !opt_.silent)
        next = std::min(next, std::max(eraseDone_, lastInput_ + kEraseQuietMs));
    return next;
}

void Engine::Tick(Clock::time_point now) {
    // Fail sets takeOutAt_ to now + swapMs. With swapMs 0, the same Tick also takes the board out
    // and seats the next one.
    if (now >= IdleDeadline()) Fail(BoardIs(BoardKind::Dead) ? "never-answered" : "host-quiet", now);
    if (now >= takeOutAt_) TakeOut(now);
    if (now >= seatAt_) Seat(now);
    // A silent simulation never ends the erase, so the board stays in Erasing.
    if (state_ != State::Erasing || opt_.silent || now < std::max(eraseDone_, lastInput_ + kEraseQuietMs))
        return;
    Event("erase done");
    state_ = State::Records;
    packet_.clear();
    // The state moves on to Records even when the erase fails.
    if (BoardIs(BoardKind::EraseFail)) {
        Event("erase failed (board on purpose)");
        Reply(kEraseFailed, now);
        return;
    }
    Reply(kHexOk, now);
}

void Engine::HexRecordComplete(Clock::time_point now) {
    std::vector<uint8_t> r;
    r.swap(packet_);
    const int index = ++stats_.packets;
    if (BoardReport* report = Report()) ++report->packets;
    if (opt_.faultReply && opt_.faultReply->index == index) {
        Event("record " + std::to_string(index) + " answered with " +
              HexText(opt_.faultReply->code) + "h (fault on purpose)");
        Reply(opt_.faultReply->code, now);
        return;
    }
    // After a corrupted LEVEL1 every record is answered 'C', after any fault reply chosen by
    // index.
    if (corruptLoader_) {
        Event("record " + std::to_string(index) + " answered with 'C' (corrupted loader)");
        Reply(kHexChecksum, now);
        return;
    }
    // Only data records (type 00) are garbled.
    if (!garbled_ && BoardIs(BoardKind::GarbleOnce) && r[3] == kHexData) {
        garbled_ = true;
        ++stats_.checksumErrors;
        Event("record " + std::to_string(index) + " garbled on the line (board on purpose)");
        Reply(kHexChecksum, now);
        return;
    }
    const uint8_t code = HexRecord(r);
    if (code != kHexOk)
        Event("record " + std::to_string(index) + " (type " + Hex(r[3]) + ") answered with '" +
              char(code) + "'");
    Reply(code, now);
    // An end-of-file record answered 'G' marks the board programmed.
    if (code == kHexEnd) Done(now);
}

// Binary record: count, address high, address low, type, data, checksum; all add up to 0.
uint8_t Engine::HexRecord(const std::vector<uint8_t>& r) {
    uint32_t sum = 0;
    for (uint8_t b : r) sum += b;
    // All bytes, checksum included, must sum to 0 mod 256. For example, 02 00 00 04 00 01 F9 sums
    // to 100h.
    if ((sum & 0xFF) != 0) {
        ++stats_.checksumErrors;
        return kHexChecksum;
    }
    const size_t count = r[0];
    const uint32_t offset = (uint32_t(r[1]) << 8) | r[2];
    const uint8_t* data = r.data() + 4;
    switch (r[3]) {
    case kHexData:
        // The address is hexBase_ plus the 16-bit offset; a range outside the flash or not erased
        // is answered 'M'.
        if (!Program(uploaderFlash_, UploaderFlashLayout(), uint64_t(hexBase_) + offset, data, count))
            return kHexMemory;
        Programmed(count);
        return kHexOk;
    case kHexEndOfFile:
        return kHexEnd;
    case kHexSegment:
        if (count != 2) return kHexRecordType;
        // The segment value times 16: 1000h gives a base of 10000h.
        hexBase_ = ((uint32_t(data[0]) << 8) | data[1]) << 4;
        return kHexOk;
    case kHexLinear:
        if (count != 2) return kHexRecordType;
        // The value is the upper 16 address bits: the record above sets the base to 10000h. Other
        // record types, or a count other than 2, are answered 'E'.
        hexBase_ = ((uint32_t(data[0]) << 8) | data[1]) << 16;
        return kHexOk;
    default:
        return kHexRecordType;
    }
}

}  // namespace detail
}  // namespace targetsim
