#include "board_present.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(BoardPresent, ParsesTheLineAndWritesItBack)
{
    struct Case {
        const char* text;
        bool ok;
        const char* back;
    };
    const Case cases[] = {
        {"cts", true, "cts"},   {"DSR", true, "dsr"},   {" !dcd ", true, "!dcd"}, {"!RI", true, "!ri"},
        {"none", true, "none"}, {"", true, "none"},     {"dtr", false, ""},      {"!!dsr", false, ""},
        {"!", false, ""},       {"cts,dsr", false, ""}, {"ri!", false, ""},
    };
    for (const Case& c : cases) {
        std::optional<BoardPresentLine> line;
        EXPECT_EQ(ParseBoardPresent(QString::fromLatin1(c.text), line), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(BoardPresentText(line), QLatin1String(c.back)) << c.text;
        }
    }
    std::optional<BoardPresentLine> line;
    ASSERT_TRUE(ParseBoardPresent(QStringLiteral("!dsr"), line));
    EXPECT_EQ(DescribeBoardPresent(*line), QStringLiteral("board present on !DSR"));
}

// A port whose input lines follow a script of (time, DSR level), on a clock of its own.
struct ScriptedLines {
    std::vector<std::pair<qint64, bool>> script;  // from this time on, DSR is this
    qint64 now = 0;
    int waits = 0;
    bool readable = true;

    bool Level(qint64 at) const
    {
        bool level = false;
        for (const auto& [time, dsr] : script) {
            if (time <= at)
                level = dsr;
        }
        return level;
    }
    ModemLineSource Source()
    {
        return {[this](ModemLines& lines) {
                    if (!readable)
                        return false;
                    lines = {};
                    lines.dsr = Level(now);
                    return true;
                },
                [this](int ms) {
                    ++waits;
                    for (const auto& [time, dsr] : script) {
                        if (time > now && time <= now + ms) {
                            now = time;
                            return true;
                        }
                    }
                    now += ms;
                    return false;
                }};
    }
};

TEST(BoardPresent, WaitsForALevelThatHoldsThroughTheDebounce)
{
    struct Case {
        const char* what;
        std::vector<std::pair<qint64, bool>> script;
        bool activeLow;
        bool seated;
        qint64 reachedAt;
    };
    const Case cases[] = {
        {"seated from the start", {{0, true}}, false, true, 50},
        {"seated after a while", {{0, false}, {3000, true}}, false, true, 3050},
        {"a bounce starts the debounce again", {{0, false}, {100, true}, {120, false}, {130, true}}, false, true, 180},
        {"active low", {{0, true}, {700, false}}, true, true, 750},
        {"taken out", {{0, true}, {5000, false}}, false, false, 5050},
        {"a bounce on the way out", {{0, true}, {200, false}, {240, true}, {260, false}}, false, false, 310},
    };
    for (const Case& c : cases) {
        ScriptedLines port{c.script};
        const BoardWait wait{[] { return false; }, [&port] { return port.now; }};
        EXPECT_EQ(WaitForBoardState(port.Source(), BoardPresentLine{ModemInput::Dsr, c.activeLow}, c.seated, wait),
                  BoardWaitEnd::Reached)
            << c.what;
        EXPECT_EQ(port.now, c.reachedAt) << c.what;
        // It waited on the port's notices, not by looking again and again.
        EXPECT_LE(port.waits, 20) << c.what;
    }
}

TEST(BoardPresent, EndsOnAStopRequestOrAPortThatCannotTell)
{
    ScriptedLines port{{{0, false}}};
    bool stop = false;
    BoardWait wait{[&stop] { return stop; }, [&port] { return port.now; }};
    ModemLineSource source = port.Source();
    const auto wrapped = source.waitChange;
    source.waitChange = [&](int ms) {
        if (port.now >= 60000)
            stop = true;  // Ctrl-C a minute in
        return wrapped(ms);
    };
    EXPECT_EQ(WaitForBoardState(source, BoardPresentLine{}, true, wait), BoardWaitEnd::Stopped);
    EXPECT_GE(port.now, 60000);
    EXPECT_LE(port.now, 60000 + wait.tickMs);

    ScriptedLines unreadable{{{0, true}}};
    unreadable.readable = false;
    const BoardWait plain{[] { return false; }, [&unreadable] { return unreadable.now; }};
    EXPECT_EQ(WaitForBoardState(unreadable.Source(), BoardPresentLine{}, true, plain), BoardWaitEnd::CannotTell);

    // A port that reads its lines but returns from every wait at once is not waited on in a loop.
    ScriptedLines noWait{{{0, false}}};
    ModemLineSource hasty = noWait.Source();
    hasty.waitChange = [](int) { return false; };
    const BoardWait w{[] { return false; }, [&noWait] { return noWait.now; }};
    EXPECT_EQ(WaitForBoardState(hasty, BoardPresentLine{}, true, w), BoardWaitEnd::CannotTell);

    // A deadline: a board seated just before it still needs its debounce time.
    ScriptedLines late{{{0, false}, {9980, true}}};
    BoardWait limited{[] { return false; }, [&late] { return late.now; }};
    limited.deadlineMs = 10000;
    EXPECT_EQ(WaitForBoardState(late.Source(), BoardPresentLine{}, true, limited), BoardWaitEnd::TimedOut);
    EXPECT_EQ(late.now, 10000);
}

// A port that reports a change of its lines which it no longer shows when looked at: the board
// went out and another came in between two looks (notices that came in together, after the port
// was busy).
TEST(BoardPresent, ASwapBetweenTwoLooksEndsTheWaitForTheBoardToBeTakenOut)
{
    for (const bool seesSwap : {true, false}) {
        ScriptedLines port{{{0, true}}};
        ModemLineSource source = port.Source();
        int notices = 1;  // one notice waits: the out and the in, read together
        source.waitChange = [&](int ms) {
            if (notices-- > 0)
                return true;
            port.now += ms;
            return false;
        };
        BoardWait wait{[] { return false; }, [&port] { return port.now; }};
        wait.seesSwap = seesSwap;
        wait.deadlineMs = 2000;
        EXPECT_EQ(WaitForBoardState(source, BoardPresentLine{}, false, wait),
                  seesSwap ? BoardWaitEnd::Swapped : BoardWaitEnd::TimedOut);
    }
    // Waiting for a board to be seated, the same notice is a bounce.
    ScriptedLines port{{{0, true}}};
    ModemLineSource source = port.Source();
    int notices = 1;
    const auto wrapped = source.waitChange;
    source.waitChange = [&](int ms) { return notices-- > 0 ? true : wrapped(ms); };
    BoardWait wait{[] { return false; }, [&port] { return port.now; }};
    wait.seesSwap = true;
    EXPECT_EQ(WaitForBoardState(source, BoardPresentLine{}, true, wait), BoardWaitEnd::Reached);
}

}  // namespace
