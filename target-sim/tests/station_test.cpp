// A station of boards: the supply, each board's behaviour, when a board is taken out and the next
// seated, and what is reported per board. The engine is driven with made-up time points, so the
// swap and quiet times are exact and nothing sleeps.

#include "engine.h"
#include "host.h"
#include "target_sim.h"

#include <gtest/gtest.h>

namespace targetsim::test {
namespace {

using detail::Clock;
using detail::Engine;
using Ms = std::chrono::milliseconds;

// The programmer's side, as a program on a fixture with DTR on reset and RTS on the pin would
// drive it: it feeds the engine and takes every reply due by its clock.
class Station {
public:
    explicit Station(Options o) : engine_(o) {}

    Engine& engine() { return engine_; }
    Clock::time_point now() const { return now_; }
    void Advance(Ms ms) {
        now_ += ms;
        engine_.Tick(now_);
    }
    Bytes Send(const Bytes& bytes) {
        for (uint8_t b : bytes) engine_.Feed(b, now_);
        return Take();
    }
    Bytes Take() {
        Bytes got;
        for (auto& out = engine_.Pending(); !out.empty() && out.front().due <= now_; out.pop_front())
            got.push_back(out.front().value);
        return got;
    }
    // A reset pulse, with the bootstrap pin held through it or not.
    Bytes Reset(bool pin) {
        engine_.SetControlLine(ControlLine::Rts, pin, now_);
        engine_.SetControlLine(ControlLine::Dtr, true, now_);
        engine_.SetControlLine(ControlLine::Dtr, false, now_);
        engine_.SetControlLine(ControlLine::Rts, false, now_);
        return Take();
    }
    BoardReport Last() const { return engine_.GetStats().boardReports.back(); }

private:
    Engine engine_;
    Clock::time_point now_ = Clock::time_point{} + Ms(1000);
};

// "S", type, count, bytes, checksum (count .. checksum add up to FFh).
Bytes Packet(char type, const Bytes& body) {
    Bytes p{'S', uint8_t(type), uint8_t(body.size() + 1)};
    uint32_t sum = p[2];
    for (uint8_t b : body) sum += b;
    p.insert(p.end(), body.begin(), body.end());
    p.push_back(uint8_t(0xFF - (sum & 0xFF)));
    return p;
}

const Bytes kRecord = Packet('1', {0x00, 0x10, 0x11, 0x22, 0x33, 0x44});   // 4 bytes at 0010h
const Bytes kEnd = Packet('9', {0x00, 0x00});
const Bytes kErase0 = Packet('E', {0x00, 0x00});
const Bytes kBanner = Str(kApplicationBanner);

// What the program does with a board: bootstrap, loader, one bank, one record (resent once after
// "?"), the end record, then a reset without the pin to run the application. At the first wrong
// or missing answer it resets the board and stops. Returns the step it stopped at ("" when done).
std::string Program(Station& s) {
    auto stop = [&](const char* step) {
        s.Reset(false);
        return std::string(step);
    };
    s.Reset(true);
    const Bytes id = s.Send({0x00});
    if (id.size() != 1 || (id[0] != 0xC5 && id[0] != 0xD5)) return stop("identification");
    s.Send(Bytes(32, 0x00));
    if (s.Send(Bytes(3072, 0xFF)) != Bytes{'*'}) return stop("loader");
    if (s.Send(kErase0) != Bytes{'*'}) return stop("erase");
    Bytes answer = s.Send(kRecord);
    if (answer == Bytes{'?'}) answer = s.Send(kRecord);
    if (answer != Bytes{'*'}) return stop("record");
    if (s.Send(kEnd) != Bytes{'*'}) return stop("end");
    return s.Reset(false) == kBanner ? "" : "run";
}

Options StationOptions(const std::string& boards, int swapMs = 0) {
    Options o;
    EXPECT_TRUE(ParseFixture("dtr,rts", o.fixture));
    std::string error;
    EXPECT_TRUE(ParseBoards(boards, o.boards, error)) << error;
    o.swapMs = swapMs;
    return o;
}

struct KindRow {
    const char* board;
    const char* stoppedAt;      // "" when programmed
    BoardResult result;
    uint8_t id;
    int packets;
    long bytes;
    bool ran;                   // its application ran after it was programmed
};

TEST(Station, EachKindOfBoardAsTheProgramSeesIt) {
    const KindRow rows[] = {
        {"good", "", BoardResult::Programmed, 0xC5, 3, 4, true},
        {"cpu=D5", "", BoardResult::Programmed, 0xD5, 3, 4, true},
        {"garble-once", "", BoardResult::Programmed, 0xC5, 4, 4, true},
        {"erase-fail", "erase", BoardResult::Failed, 0xC5, 1, 0, false},
        {"silent-loader", "loader", BoardResult::Failed, 0xC5, 0, 0, false},
        {"silent", "identification", BoardResult::Failed, 0x00, 0, 0, false},
    };
    for (const KindRow& row : rows) {
        Station s(StationOptions(row.board));
        EXPECT_EQ(Program(s), row.stoppedAt) << row.board;
        const BoardReport r = s.Last();
        EXPECT_EQ(r.spec, row.board);
        EXPECT_EQ(r.result, row.result) << row.board;
        EXPECT_EQ(r.why, row.result == BoardResult::Failed ? "reset-before-end" : "") << row.board;
        EXPECT_EQ(r.id, row.id) << row.board;
        EXPECT_EQ(r.packets, row.packets) << row.board;
        EXPECT_EQ(r.programmedBytes, row.bytes) << row.board;
        EXPECT_EQ(r.ranAfterDone, row.ran) << row.board;
        EXPECT_EQ(r.memory, "CPU");
    }
}

// Taken out swapMs after it was done, the next seated swapMs later with erased memory; the
// board-present line follows; once the supply is used up no board answers.
TEST(Station, SwapsAtTheSwapTimeAndEndsWithTheSupply) {
    Options o = StationOptions("good*2", 30000);
    o.boardPresent = BoardPresentLine{ModemLine::Dsr, false};
    Station s(o);
    constexpr uint8_t kDsr = 0x20;
    EXPECT_EQ(s.engine().ModemState(), kDsr);
    ASSERT_EQ(Program(s), "");
    const uint64_t programmed = s.Last().flashHash;
    EXPECT_EQ(s.engine().FlashOf(Memory::CpuFlash)[0x10], 0x11);

    s.Advance(Ms(29999));
    EXPECT_TRUE(s.engine().GetStats().boardSeated) << "the handler is not that quick";
    s.Advance(Ms(1));
    EXPECT_FALSE(s.engine().GetStats().boardSeated);
    EXPECT_EQ(s.engine().ModemState(), 0);
    EXPECT_TRUE(s.Reset(true).empty());
    EXPECT_TRUE(s.Send({0x00}).empty()) << "nothing in the fixture answers";
    s.Advance(Ms(29999));
    EXPECT_FALSE(s.engine().GetStats().boardSeated);
    s.Advance(Ms(1));
    EXPECT_EQ(s.engine().ModemState(), kDsr);
    EXPECT_EQ(s.engine().FlashOf(Memory::CpuFlash)[0x10], 0xFF) << "a fresh board";
    EXPECT_EQ(s.engine().GetStats().mode, Mode::Application);
    ASSERT_EQ(Program(s), "");
    s.Advance(Ms(30000));

    const Stats st = s.engine().GetStats();
    EXPECT_TRUE(st.supplyUsedUp);
    EXPECT_FALSE(st.boardSeated);
    ASSERT_EQ(st.boardReports.size(), 2u);
    for (const BoardReport& r : st.boardReports) {
        EXPECT_EQ(r.result, BoardResult::Programmed);
        EXPECT_EQ(r.flashHash, programmed) << "the same image on each";
        EXPECT_EQ(r.identifications, 1);
    }
    EXPECT_EQ(st.boardReports[1].number, 2);
    s.Advance(Ms(60000));
    EXPECT_EQ(s.engine().GetStats().boardReports.size(), 2u);
}

// A board the host stops talking to: failed once the line was quiet for the quiet time, counted
// from the last byte either way; without the option it waits for a reset for ever.
TEST(Station, QuietHostFailsTheBoardAfterTheQuietTime) {
    for (const int quietMs : {0, 20000}) {
        Options o = StationOptions("silent-loader,good");
        o.idleFailMs = quietMs;
        Station s(o);
        s.Reset(true);
        ASSERT_EQ(s.Send({0x00}), Bytes{0xC5});
        s.Advance(Ms(10000));
        s.Send(Bytes(10, 0x00));  // part of the pre-loader: the quiet time starts again
        s.Advance(Ms(19999));
        EXPECT_EQ(s.Last().result, BoardResult::InWork) << quietMs;
        s.Advance(Ms(1));
        const Stats st = s.engine().GetStats();
        EXPECT_EQ(st.boardReports[0].result, quietMs ? BoardResult::Failed : BoardResult::InWork) << quietMs;
        EXPECT_EQ(st.boardReports[0].why, quietMs ? "host-quiet" : "") << quietMs;
        EXPECT_EQ(st.boardReports.size(), quietMs ? 2u : 1u) << "the next one seated (swap time 0)";
    }
}

// A dead board answers nothing, and the program's tries (each with its reset) fail it not: its turn
// ends once the program has given up on it and left it alone, as an operator takes it out on
// seeing the result; with --idle-fail-ms after that time, else after kDeadBoardQuietMs.
TEST(Station, DeadBoardEndsWhenTheProgramLeavesItAlone) {
    for (const int quietMs : {0, 3000}) {
        Options o = StationOptions("dead,good", 500);
        o.idleFailMs = quietMs;
        Station s(o);
        for (int attempt = 0; attempt < 50; ++attempt) {  // ten seconds of tries
            EXPECT_TRUE(s.Reset(true).empty());
            EXPECT_TRUE(s.Send({0x00}).empty());
            s.Advance(Ms(200));
        }
        EXPECT_EQ(s.Last().result, BoardResult::InWork) << quietMs;
        const int quiet = quietMs ? quietMs : kDeadBoardQuietMs;
        s.Advance(Ms(quiet - 201));
        EXPECT_EQ(s.Last().result, BoardResult::InWork) << quietMs;
        s.Advance(Ms(1));
        EXPECT_EQ(s.Last().result, BoardResult::Failed) << quietMs;
        EXPECT_EQ(s.Last().why, "never-answered") << quietMs;
        EXPECT_EQ(s.Last().identifications, 0);
        s.Advance(Ms(500));
        EXPECT_FALSE(s.engine().GetStats().boardSeated) << "taken out";
        s.Advance(Ms(500));
        EXPECT_EQ(s.Last().spec, "good") << "the next one seated";
    }
}

// A board taken out that the host never sent the bootstrap byte to, and the resets that do not
// fail a board: before the bootstrap byte, and after it was done.
TEST(Station, ResetsBeforeWorkAndAfterTheEndFailNothing) {
    Station s(StationOptions("good"));
    EXPECT_EQ(s.Reset(false), kBanner);
    s.Reset(true);
    s.Reset(true);
    EXPECT_EQ(s.Last().result, BoardResult::InWork);
    ASSERT_EQ(Program(s), "");
    s.Reset(true);
    EXPECT_EQ(s.Reset(false), kBanner);
    const BoardReport r = s.Last();
    EXPECT_EQ(r.result, BoardResult::Programmed);
    EXPECT_EQ(r.applicationRuns, 3);
    EXPECT_TRUE(r.ranAfterDone);

    Options o = StationOptions("good,good", 0);
    o.idleFailMs = 1000;
    Station idle(o);
    idle.Advance(Ms(60000));
    EXPECT_EQ(idle.Last().result, BoardResult::InWork) << "never sent the bootstrap byte: no quiet time";
}

// The uploader's device as a board of the supply.
TEST(Station, UploaderBoards) {
    struct Row {
        const char* board;
        Bytes afterLevel2;     // after "2"
        Bytes record;          // answer to the first record
        BoardResult result;
    };
    const Row rows[] = {
        {"good", {'A'}, {'A'}, BoardResult::Programmed},
        {"garble-once", {'A'}, {'C'}, BoardResult::Programmed},
        {"erase-fail", {'!'}, {}, BoardResult::Failed},
    };
    const Bytes data{0x02, 0x00, 0x10, 0x00, 0xAA, 0xBB};
    Bytes record = data;
    uint32_t sum = 0;
    for (uint8_t b : data) sum += b;
    record.push_back(uint8_t(-sum));
    const Bytes end{0x00, 0x00, 0x00, 0x01, 0xFF};
    for (const Row& row : rows) {
        Options o = StationOptions(row.board);
        o.protocol = Protocol::Uploader;
        o.level1Length = 1;
        o.level2Length = 1;
        Station s(o);
        s.Reset(true);
        ASSERT_EQ(s.Send({0x00, 0x11}), (Bytes{0xC5, '1'})) << row.board;
        ASSERT_EQ(s.Send({0x22}), Bytes{'2'}) << row.board;
        s.Advance(detail::kEraseQuietMs);
        EXPECT_EQ(s.Take(), row.afterLevel2) << row.board;
        if (row.afterLevel2 == Bytes{'A'}) {
            Bytes answer = s.Send(record);
            EXPECT_EQ(answer, row.record) << row.board;
            if (answer == Bytes{'C'}) answer = s.Send(record);
            EXPECT_EQ(answer, Bytes{'A'}) << row.board;
            EXPECT_EQ(s.Send(end), Bytes{'G'}) << row.board;
        }
        s.Reset(false);
        EXPECT_EQ(s.Last().result, row.result) << row.board;
        EXPECT_EQ(s.Last().memory, "flash");
    }
}

TEST(Station, BoardPresentLineLevels) {
    struct Row {
        const char* text;
        uint8_t seated, out;
    };
    const Row rows[] = {{"dsr", 0x20, 0}, {"CTS", 0x10, 0}, {"dcd", 0x80, 0}, {"ri", 0x40, 0}, {"!dsr", 0, 0x20}, {"!ri", 0, 0x40}};
    for (const Row& row : rows) {
        Options o = StationOptions("good");
        BoardPresentLine line;
        ASSERT_TRUE(ParseBoardPresent(row.text, line)) << row.text;
        o.boardPresent = line;
        Station s(o);
        EXPECT_EQ(s.engine().ModemState(), row.seated) << row.text;
        ASSERT_EQ(Program(s), "");
        s.Advance(Ms(0));
        EXPECT_EQ(s.engine().ModemState(), row.out) << row.text;
    }
    BoardPresentLine unused;
    for (const char* bad : {"", "dtr", "!!dsr", "dsr,cts", "rts"}) EXPECT_FALSE(ParseBoardPresent(bad, unused)) << bad;
}

TEST(Station, SupplySpellings) {
    struct Row {
        const char* text;
        std::vector<std::string> names;   // empty: refused
    };
    const Row rows[] = {
        {"good", {"good"}},
        {"good*3,cpu=D5,erase-fail", {"good", "good", "good", "cpu=D5", "erase-fail"}},
        {"silent,silent-loader,garble-once*2", {"silent", "silent-loader", "garble-once", "garble-once"}},
        {"CPU=d5h,Good", {"CPU=d5h", "Good"}},
        {"", {}},
        {"good,", {}},
        {"good*0", {}},
        {"good*", {}},
        {"good*-1", {}},
        {"good*100001", {}},
        {"good*2x", {}},
        {"cpu=", {}},
        {"cpu=1D5", {}},
        {"bad", {}},
    };
    for (const Row& row : rows) {
        std::vector<BoardSpec> boards;
        std::string error;
        EXPECT_EQ(ParseBoards(row.text, boards, error), !row.names.empty()) << row.text;
        EXPECT_EQ(error.empty(), !row.names.empty()) << row.text;
        std::vector<std::string> names;
        for (const BoardSpec& b : boards) names.push_back(b.name);
        EXPECT_EQ(names, row.names) << row.text;
    }
    std::vector<BoardSpec> boards;
    std::string error;
    ASSERT_TRUE(ParseBoards("cpu=D5", boards, error));
    EXPECT_EQ(boards[0].id, std::optional<uint8_t>(0xD5));
}

}  // namespace
}  // namespace targetsim::test
