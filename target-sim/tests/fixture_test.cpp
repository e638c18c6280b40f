// The test fixture model through the in-process control-line seam: which line drives reset and
// which holds the bootstrap pin, each active high or low, and what the board runs after a pulse.

#include "host.h"
#include "target_sim.h"

#include <gtest/gtest.h>

namespace targetsim::test {
namespace {

struct LineStep {
    ControlLine line;
    bool on;
};
constexpr LineStep DtrOn{ControlLine::Dtr, true}, DtrOff{ControlLine::Dtr, false};
constexpr LineStep RtsOn{ControlLine::Rts, true}, RtsOff{ControlLine::Rts, false};

// Applies the steps in order, so a row's order is its timing: the board picks its mode when the
// reset pulse ends, from the pin's level then. Any line other than DTR goes to RTS.
void Play(Controller& sim, const std::vector<LineStep>& steps) {
    for (const LineStep& s : steps) {
        if (s.line == ControlLine::Dtr) sim.SetDtr(s.on);
        else sim.SetRts(s.on);
    }
}

// A spelling ParseFixture rejects fails the test here, but the options are still returned and the
// test runs on.
Options WithFixture(const char* spelling) {
    Options o;
    EXPECT_TRUE(ParseFixture(spelling, o.fixture)) << spelling;
    return o;
}

const Bytes kBanner = Str(kApplicationBanner);

struct EntryCase {
    const char* name;
    const char* fixture;
    std::vector<LineStep> steps;
    // Read with exactly this many bytes, so an empty answer reads nothing and leaves the later 100
    // ms check to catch stray bytes.
    Bytes answer;                   // read after the steps and a 00h
    Mode mode;                      // the board runs this afterwards
    int resets;
};

// Example: "active-low-reset" with "!dtr,rts" holds RTS (the pin), drives DTR low to start the
// reset and high to end it, so the board enters bootstrap mode and answers 00h with C5h. With
// "none" as the reset line, no pulse ever happens and the banner from power-up is not sent again.
std::vector<EntryCase> EntryCases() {
    return {
        {"power-up-runs-application", "dtr,rts", {}, {}, Mode::Application, 0},
        {"dtr-resets-rts-holds-pin", "dtr,rts", {RtsOn, DtrOn, DtrOff, RtsOff}, {0xC5}, Mode::Bootstrap, 1},
        {"rts-resets-dtr-holds-pin", "rts,dtr", {DtrOn, RtsOn, RtsOff, DtrOff}, {0xC5}, Mode::Bootstrap, 1},
        {"active-low-reset", "!dtr,rts", {RtsOn, DtrOff, DtrOn, RtsOff}, {0xC5}, Mode::Bootstrap, 1},
        {"active-low-pin", "dtr,!rts", {RtsOff, DtrOn, DtrOff, RtsOn}, {0xC5}, Mode::Bootstrap, 1},
        {"both-active-low", "!rts,!dtr", {DtrOff, RtsOff, RtsOn, DtrOn}, {0xC5}, Mode::Bootstrap, 1},
        {"reset-without-pin", "dtr,rts", {DtrOn, DtrOff}, kBanner, Mode::Application, 1},
        {"pin-released-before-reset-ends", "dtr,rts", {RtsOn, DtrOn, RtsOff, DtrOff}, kBanner, Mode::Application, 1},
        {"pin-held-only-after-reset", "dtr,rts", {DtrOn, DtrOff, RtsOn}, kBanner, Mode::Application, 1},
        {"wrong-level-for-active-low-pin", "dtr,!rts", {RtsOn, DtrOn, DtrOff}, kBanner, Mode::Application, 1},
        {"reset-line-only", "dtr,none", {RtsOn, DtrOn, DtrOff}, kBanner, Mode::Application, 1},
        {"pin-line-only-never-resets", "none,rts", {RtsOn, DtrOn, DtrOff}, {}, Mode::Application, 0},
        {"held-in-reset", "dtr,rts", {RtsOn, DtrOn}, {}, Mode::Reset, 0},
        {"bootstrap-then-after-run", "dtr,rts", {RtsOn, DtrOn, DtrOff, RtsOff, DtrOn, DtrOff}, kBanner,
         Mode::Application, 2},
    };
}

class EntryTest : public ::testing::TestWithParam<EntryCase> {};

TEST_P(EntryTest, LinesDriveResetAndPin) {
    const EntryCase& c = GetParam();
    Controller sim(WithFixture(c.fixture));
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    ASSERT_TRUE(host.ok());
    Play(sim, c.steps);
    ASSERT_TRUE(host.Send(0x00));
    EXPECT_EQ(host.Read(c.answer.size()), c.answer);
    // Catches a second banner or identification byte after the expected answer.
    EXPECT_TRUE(host.ReadFor(100).empty()) << "nothing more comes";
    const Stats s = sim.GetStats();
    EXPECT_EQ(s.mode, c.mode);
    EXPECT_EQ(s.resets, c.resets);
    // The board identifies itself once, and only when the row ends in bootstrap mode.
    EXPECT_EQ(s.identifications, c.mode == Mode::Bootstrap ? 1 : 0);
}

// Test names may hold only letters, digits and underscores, so every other character, such as each
// hyphen, becomes an underscore.
INSTANTIATE_TEST_SUITE_P(Table, EntryTest, ::testing::ValuesIn(EntryCases()), [](const auto& info) {
    std::string n = info.param.name;
    for (char& ch : n)
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return n;
});

// Writes a byte to flash through the loader, then checks that a reset into the application and a
// second entry into bootstrap mode both leave it in flash.
TEST(Fixture, ResetMidRunStartsTheApplicationAndKeepsTheFlash) {
    Controller sim(WithFixture("dtr,rts"));
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    Play(sim, {RtsOn, DtrOn, DtrOff, RtsOff});
    ASSERT_TRUE(host.Send(0x00));
    ASSERT_EQ(host.Read(1), Bytes{0xC5});
    Bytes loader(3072, 0xFF);
    // The bootstrap takes 32 bytes of pre-loader and then 3072 bytes of loader before the loader
    // answers '*'.
    ASSERT_TRUE(host.Send(Bytes(32, 0xA5)));                          // pre-loader
    ASSERT_TRUE(host.Send(loader));
    ASSERT_EQ(host.Read(1), Bytes{'*'});
    // Count 04h covers the address, data and checksum; 04h + 00h + 40h + 99h = DDh, and FFh - DDh
    // = 22h.
    ASSERT_TRUE(host.Send(Bytes{'S', '1', 0x04, 0x00, 0x40, 0x99, 0x22}));  // 99h at 0040h
    ASSERT_EQ(host.Read(1), Bytes{'*'});

    Play(sim, {DtrOn, DtrOff});  // "after run": reset with the pin released
    EXPECT_EQ(host.Read(kBanner.size()), kBanner);
    ASSERT_TRUE(host.Send(0x00));
    EXPECT_TRUE(host.ReadFor(100).empty()) << "the application ignores the bootstrap byte";

    Play(sim, {RtsOn, DtrOn, DtrOff, RtsOff});
    ASSERT_TRUE(host.Send(0x00));
    EXPECT_EQ(host.Read(1), Bytes{0xC5});
    EXPECT_EQ(sim.Read(Memory::CpuFlash, 0x40, 1), Bytes{0x99});
    EXPECT_EQ(sim.GetStats().modesEntered, (std::vector<Mode>{Mode::Bootstrap, Mode::Application, Mode::Bootstrap}));
}

TEST(Fixture, ResetHeldDropsWhatTheBoardWasAboutToSend) {
    Options o = WithFixture("dtr,rts");
    // Delays the identification byte by 200 ms, long enough to reset the board while the byte is
    // still pending.
    o.replyDelayMs = 200;
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    Play(sim, {RtsOn, DtrOn, DtrOff});
    ASSERT_TRUE(host.Send(0x00));
    // Waiting until the board has the 00h makes sure the reset lands after the request and before
    // the reply.
    ASSERT_TRUE(sim.WaitReceived(1, kReplyTimeoutMs));
    sim.SetDtr(true);  // reset before the identification byte left
    // 400 ms is twice the reply delay, so a byte that had survived the reset would arrive within
    // it.
    EXPECT_TRUE(host.ReadFor(400).empty());
    EXPECT_EQ(sim.GetStats().mode, Mode::Reset);
}

// With no fixture, the lines are only recorded: no reset happens, and the board answers 00h with
// C5h from the start.
TEST(Fixture, WithoutOneTheLinesChangeNothing) {
    Controller sim;
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    sim.SetRts(true);
    sim.SetDtr(true);
    sim.SetDtr(false);
    ASSERT_TRUE(host.Send(0x00));
    EXPECT_EQ(host.Read(1), Bytes{0xC5});
    const Stats s = sim.GetStats();
    EXPECT_EQ(s.resets, 0);
    EXPECT_TRUE(s.rts);
    EXPECT_FALSE(s.dtr);
    EXPECT_EQ(s.mode, Mode::Bootstrap);
}

// One identification byte per board (Options::idsByBoard): every entry into bootstrap mode is the
// next board, whether a reset pulse with the pin held or the reset command; a run of the
// application is none.
TEST(Fixture, IdsByBoardFollowTheEntriesIntoBootstrapMode) {
    struct Board {
        std::vector<LineStep> steps;
        bool resetCommand;
        Bytes answer;   // to a 00h afterwards
        int boards;
    };
    const std::vector<LineStep> withPin{RtsOn, DtrOn, DtrOff, RtsOff}, withoutPin{DtrOn, DtrOff};
    // Traced: a pulse with the pin gives board 1 (D5h); a pulse without it runs the application,
    // sends the banner and counts no board; the next pulse with the pin is board 2 (C5h); the
    // reset command is board 3 (55h); board 4 is past the end of the list and repeats 55h.
    const Board boards[] = {
        {withPin, false, {0xD5}, 1},
        {withoutPin, false, kBanner, 1},
        {withPin, false, {0xC5}, 2},
        {{}, true, {0x55}, 3},
        {withPin, false, {0x55}, 4},  // past the end of the list: its last byte
    };
    Options o = WithFixture("dtr,rts");
    // Set only to show that idsByBoard takes precedence over it.
    o.idByte = 0x31;  // overridden
    o.idsByBoard = {0xD5, 0xC5, 0x55};
    Controller sim(o);
    ASSERT_TRUE(sim.Start());
    Host host(sim.DevicePath());
    EXPECT_EQ(sim.GetStats().boards, 0) << "powered up running the application";
    for (size_t i = 0; i < std::size(boards); ++i) {
        const Board& b = boards[i];
        Play(sim, b.steps);
        if (b.resetCommand) sim.Reset();
        ASSERT_TRUE(host.Send(0x00));
        EXPECT_EQ(host.Read(b.answer.size()), b.answer) << "step " << i;
        EXPECT_TRUE(host.ReadFor(50).empty()) << "step " << i;
        EXPECT_EQ(sim.GetStats().boards, b.boards) << "step " << i;
    }
}

TEST(Fixture, Spellings) {
    struct Row {
        const char* text;
        bool ok;
        std::optional<Fixture> fixture;
    };
    // A default FixtureLine stands for "none"; activeLow marks a "!" spelling.
    const FixtureLine dtr{ControlLine::Dtr, false}, rts{ControlLine::Rts, false};
    const FixtureLine notDtr{ControlLine::Dtr, true}, notRts{ControlLine::Rts, true}, none{};
    // Accepted spellings name exactly two different lines, or "none" alone; upper case is
    // accepted, but spaces, a doubled "!", a trailing comma, or "none" for both are refused.
    const Row rows[] = {
        {"dtr,rts", true, Fixture{dtr, rts}},
        {"rts,dtr", true, Fixture{rts, dtr}},
        {"!dtr,!rts", true, Fixture{notDtr, notRts}},
        {"!rts,dtr", true, Fixture{notRts, dtr}},
        {"dtr,none", true, Fixture{dtr, none}},
        {"none,!rts", true, Fixture{none, notRts}},
        {"DTR,RTS", true, Fixture{dtr, rts}},
        {"none", true, std::nullopt},
        {"", false, {}},
        {"dtr", false, {}},
        {"dtr,dtr", false, {}},
        {"!dtr,dtr", false, {}},
        {"none,none", false, {}},
        {"dtr, rts", false, {}},
        {"!!dtr,rts", false, {}},
        {"dtr,rts,", false, {}},
        {"cts,rts", false, {}},
    };
    // Compares the line and its polarity.
    auto same = [](const FixtureLine& a, const FixtureLine& b) { return a.line == b.line && a.activeLow == b.activeLow; };
    for (const Row& r : rows) {
        // f starts out holding a fixture, so the "none" row shows that ParseFixture clears it to
        // nullopt.
        std::optional<Fixture> f = Fixture{};
        EXPECT_EQ(ParseFixture(r.text, f), r.ok) << r.text;
        // For a refused spelling, only the result is checked, not what f holds afterwards.
        if (!r.ok) continue;
        ASSERT_EQ(f.has_value(), r.fixture.has_value()) << r.text;
        if (f) {
            EXPECT_TRUE(same(f->reset, r.fixture->reset)) << r.text;
            EXPECT_TRUE(same(f->bootPin, r.fixture->bootPin)) << r.text;
        }
    }
}

}  // namespace
}  // namespace targetsim::test
