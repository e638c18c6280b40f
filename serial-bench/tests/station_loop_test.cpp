#include "station_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace {

// A station whose switch, boards and port follow a script, on a clock of its own. What the loop
// did is written down as words, in order.
struct ScriptedStation {
    std::deque<BoardWaitEnd> switchWaits;   // the answers of the switch waits, in order
    std::deque<StationBoard> boards;        // the runs of the boards, in order
    std::deque<bool> reopens;               // each try to open the port again
    bool portWorks = true;
    bool stopDuringPause = false;           // a stop request comes during the first pause
    bool logFails = false;
    qint64 now = 0;
    bool stop = false;
    std::vector<std::string> did;
    std::vector<int> pauses;

    StationPort Port()
    {
        StationPort p;
        p.waitSwitch = [this](bool seated) {
            did.push_back(seated ? "wait seated" : "wait out");
            if (switchWaits.empty()) {
                stop = true;
                return BoardWaitEnd::Stopped;
            }
            const BoardWaitEnd end = switchWaits.front();
            switchWaits.pop_front();
            return end;
        };
        p.runBoard = [this](int board) {
            did.push_back("run " + std::to_string(board));
            if (boards.empty()) {
                stop = true;
                return StationBoard{ExitStatus::Interrupted, false, 0};
            }
            const StationBoard outcome = boards.front();
            boards.pop_front();
            now += outcome.ms;
            if (outcome.status == ExitStatus::SerialPort)
                portWorks = false;
            return outcome;
        };
        p.endBoard = [this](int board, const StationBoard& outcome, const StationTally& tally) {
            did.push_back("log " + std::to_string(board) + " " + StatusName(outcome.status).toStdString() + " ["
                          + std::to_string(tally.done) + "/" + std::to_string(tally.failed) + "]");
            return !logFails;
        };
        p.portWorks = [this] { return portWorks; };
        p.reopen = [this] {
            const bool back = !reopens.empty() && reopens.front();
            if (!reopens.empty())
                reopens.pop_front();
            did.push_back(back ? "reopen ok" : "reopen fails");
            portWorks = back;
            return back;
        };
        p.portLost = [this] { did.push_back("port lost"); };
        p.portBack = [this](int tries, qint64 ms) {
            did.push_back("port back after " + std::to_string(tries) + " tries, " + std::to_string(ms) + " ms");
        };
        p.pause = [this](int ms) {
            pauses.push_back(ms);
            now += ms;
            if (stopDuringPause) {
                stop = true;
                return false;
            }
            return true;
        };
        p.stopRequested = [this] { return stop; };
        p.nowMs = [this] { return now; };
        return p;
    }
};

StationBoard Board(ExitStatus status, qint64 ms = 5000)
{
    return {status, true, ms};
}

TEST(StationLoop, WithTheSwitchEveryBoardIsRunOnceAndWaitedOnTillTakenOut)
{
    ScriptedStation s;
    // A good board, a dead one (its wait for an answer ends: a failed board like any other), a
    // board swapped while the port was busy, then Ctrl-C while waiting for it to be taken out.
    s.switchWaits = {BoardWaitEnd::Reached, BoardWaitEnd::Reached, BoardWaitEnd::Reached, BoardWaitEnd::Swapped,
                     BoardWaitEnd::Reached, BoardWaitEnd::Stopped};
    s.boards = {Board(ExitStatus::Done), Board(ExitStatus::NoAnswer, 10000), Board(ExitStatus::Done)};
    const StationEnd end = RunStation(s.Port(), {.switched = true});
    const std::vector<std::string> want = {
        "wait seated", "run 1", "log 1 done [1/0]",      "wait out",   "wait seated",
        "run 2",       "log 2 no-answer [1/1]",           "wait out",  // swapped: board 3 is there
        "wait seated", "run 3", "log 3 done [2/1]",      "wait out"};
    EXPECT_EQ(s.did, want);
    EXPECT_EQ(end.stop, StationStop::Stopped);
    EXPECT_FALSE(end.waitingSeated);
    EXPECT_EQ(end.board, 4);
    EXPECT_EQ(end.tally.boards, 3);
    EXPECT_EQ(end.tally.failed, 1);
    EXPECT_EQ(end.tally.lastFailure, ExitStatus::NoAnswer);
}

TEST(StationLoop, APortFaultLogsTheBoardAndTheSamePortComesBackWithGrowingPauses)
{
    ScriptedStation s;
    s.switchWaits = {BoardWaitEnd::Reached, BoardWaitEnd::Reached, BoardWaitEnd::Reached, BoardWaitEnd::Stopped};
    s.boards = {Board(ExitStatus::Done), Board(ExitStatus::SerialPort, 2000)};
    s.reopens = {false, false, false, false, false, false, true};
    const StationEnd end = RunStation(s.Port(), {.switched = true});
    EXPECT_EQ(s.pauses, (std::vector<int>{250, 500, 500, 500, 500, 500}));
    const std::vector<std::string> tail(s.did.begin() + 4, s.did.end());
    const std::vector<std::string> want = {"wait seated",  "run 2",        "log 2 serial-port [1/1]", "port lost",
                                           "reopen fails", "reopen fails", "reopen fails",            "reopen fails",
                                           "reopen fails", "reopen fails", "reopen ok",
                                           "port back after 7 tries, 2750 ms", "wait out"};
    EXPECT_EQ(tail, want);
    EXPECT_EQ(end.stop, StationStop::Stopped);
    EXPECT_EQ(end.tally.portFaults, 1);
}

TEST(StationLoop, APortThatStaysAwayIsGivenUpAfterTheTimeGiven)
{
    ScriptedStation s;
    s.boards = {Board(ExitStatus::Done), Board(ExitStatus::SerialPort)};
    s.reopens = std::deque<bool>(100, false);
    const StationEnd end = RunStation(s.Port(), {.giveUpAfterMs = 3000});
    EXPECT_EQ(end.stop, StationStop::PortGone);
    EXPECT_TRUE(end.portFault);
    EXPECT_EQ(s.pauses, (std::vector<int>{250, 500, 500, 500, 500, 500, 250}));  // the last one as long as is left
    EXPECT_EQ(end.tally.boards, 2);

    ScriptedStation atOnce;  // --give-up-after 0: the run ends with the port, as it always did
    atOnce.boards = {Board(ExitStatus::Done), Board(ExitStatus::SerialPort)};
    const StationEnd ended = RunStation(atOnce.Port(), {.giveUpAfterMs = 0});
    EXPECT_EQ(ended.stop, StationStop::PortGone);
    EXPECT_EQ(std::count(atOnce.did.begin(), atOnce.did.end(), "port lost"), 0);
}

TEST(StationLoop, APortThatNeverWorkedIsNotTriedAgain)
{
    ScriptedStation s;
    s.boards = {StationBoard{ExitStatus::SerialPort, false, 0}};
    const StationEnd end = RunStation(s.Port(), {});
    EXPECT_EQ(end.stop, StationStop::PortGone);
    EXPECT_FALSE(end.portFault);
    EXPECT_TRUE(s.pauses.empty());

    ScriptedStation answered;  // a first board that answered before the port failed: it had worked
    answered.boards = {Board(ExitStatus::SerialPort)};
    answered.reopens = {true};
    RunStation(answered.Port(), {});
    EXPECT_EQ(std::count(answered.did.begin(), answered.did.end(), "reopen ok"), 1);

    ScriptedStation switched;  // the first switch wait finds the port gone
    switched.portWorks = false;
    switched.switchWaits = {BoardWaitEnd::CannotTell};
    EXPECT_EQ(RunStation(switched.Port(), {.switched = true}).stop, StationStop::PortGone);
}

TEST(StationLoop, FaultsWithoutABoardBetweenThemKeepTheirPauses)
{
    // The port opens again but fails before any board answers, again and again: the pauses go on
    // growing instead of starting over, and the fault is said once.
    ScriptedStation s;
    s.boards = {Board(ExitStatus::Done), StationBoard{ExitStatus::SerialPort, false, 0},
                StationBoard{ExitStatus::SerialPort, false, 0}, StationBoard{ExitStatus::SerialPort, false, 0},
                Board(ExitStatus::Done)};
    s.reopens = {true, true, true};
    const StationEnd end = RunStation(s.Port(), {});
    EXPECT_EQ(s.pauses, (std::vector<int>{250, 500}));
    EXPECT_EQ(std::count(s.did.begin(), s.did.end(), "port lost"), 1);
    EXPECT_EQ(end.tally.boards, 2);
    EXPECT_EQ(end.tally.portFaults, 3);
}

TEST(StationLoop, APortThatStayedUpAWhileMeetsANewFault)
{
    // Back after the first fault, the port fails again during a long wait for a board to be
    // taken out: that failure is said again, with pauses and a time of its own.
    ScriptedStation s;
    s.switchWaits = {BoardWaitEnd::Reached, BoardWaitEnd::CannotTell, BoardWaitEnd::CannotTell,
                     BoardWaitEnd::Reached, BoardWaitEnd::Stopped};
    s.boards = {Board(ExitStatus::Done)};
    s.reopens = {false, true, true};
    StationPort port = s.Port();
    const auto wait = port.waitSwitch;
    port.waitSwitch = [&](bool seated) {
        const BoardWaitEnd end = wait(seated);
        if (end == BoardWaitEnd::CannotTell) {
            s.portWorks = false;
            s.now += 60000;  // a minute into the wait
        }
        return end;
    };
    const StationEnd end = RunStation(port, {.switched = true});
    EXPECT_EQ(std::count(s.did.begin(), s.did.end(), "port lost"), 2);
    EXPECT_EQ(std::count(s.did.begin(), s.did.end(), "port back after 2 tries, 250 ms"), 1);
    EXPECT_EQ(std::count(s.did.begin(), s.did.end(), "port back after 1 tries, 0 ms"), 1);
    EXPECT_EQ(end.tally.portFaults, 2);
}

TEST(StationLoop, StopRequestsEndEveryState)
{
    struct Case {
        const char* what;
        std::deque<BoardWaitEnd> switchWaits;
        std::deque<StationBoard> boards;
        bool switched;
        bool stopDuringPause;
        StationStop stop;
    };
    const Case cases[] = {
        {"waiting for a board to be seated", {BoardWaitEnd::Stopped}, {}, true, false, StationStop::Stopped},
        {"waiting for a board to answer", {}, {StationBoard{ExitStatus::Interrupted, false, 0}}, false, false,
         StationStop::Stopped},
        {"during a board", {BoardWaitEnd::Reached}, {Board(ExitStatus::Interrupted)}, true, false,
         StationStop::BoardStopped},
        {"while the port is away",
         {},
         {Board(ExitStatus::Done), Board(ExitStatus::SerialPort)},
         false,
         true,
         StationStop::Stopped},
    };
    for (const Case& c : cases) {
        ScriptedStation s;
        s.switchWaits = c.switchWaits;
        s.boards = c.boards;
        s.stopDuringPause = c.stopDuringPause;
        EXPECT_EQ(RunStation(s.Port(), {.switched = c.switched}).stop, c.stop) << c.what;
    }
}

TEST(StationLoop, WithoutTheSwitchFailuresAtOnceStopThePort)
{
    ScriptedStation s;
    s.boards = {Board(ExitStatus::TargetError, 100), Board(ExitStatus::TargetError, 100), Board(ExitStatus::Done, 100),
                Board(ExitStatus::TargetError, 100), Board(ExitStatus::TargetError, 100),
                Board(ExitStatus::TargetError, 2000), Board(ExitStatus::TargetError, 100),
                Board(ExitStatus::TargetError, 100), Board(ExitStatus::TargetError, 100),
                Board(ExitStatus::TargetError, 100)};
    const StationEnd end = RunStation(s.Port(), {});
    EXPECT_EQ(end.stop, StationStop::FailedAtOnce);
    EXPECT_EQ(end.atOnce, 4);
    EXPECT_EQ(end.tally.boards, 10);

    ScriptedStation none;  // no board answers within the wait for one
    none.boards = {Board(ExitStatus::Done), StationBoard{ExitStatus::NoAnswer, false, 0}};
    EXPECT_EQ(RunStation(none.Port(), {}).stop, StationStop::NoFurtherBoard);

    ScriptedStation unlogged;  // a board the log does not take ends the station
    unlogged.boards = {Board(ExitStatus::Done), Board(ExitStatus::Done)};
    unlogged.logFails = true;
    const StationEnd notLogged = RunStation(unlogged.Port(), {});
    EXPECT_EQ(notLogged.stop, StationStop::NotRecorded);
    EXPECT_EQ(notLogged.tally.boards, 1);
}

TEST(StationLoop, ASwitchThatCannotBeReadOnAWorkingPortEndsTheStation)
{
    ScriptedStation s;
    s.switchWaits = {BoardWaitEnd::CannotTell};
    EXPECT_EQ(RunStation(s.Port(), {.switched = true}).stop, StationStop::SwitchUnreadable);
}

}  // namespace
