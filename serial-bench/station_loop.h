#pragma once
// A production station on one port (--repeat): board after board until Ctrl-C, the same in both
// programs. Each program gives only what is its own: how to run one board and what became of it,
// the board's station-log line and its words; the loop decides what comes next.
//
// With the fixture's board-present switch every seated board is run once and gets one line,
// whatever it does (one that never answers too: the program's wait for it ends, and it is a
// failed board); the port then waits until it has been taken out. A board taken out and another
// seated while the port was busy is seen as the next one. Without a switch every board that
// answers is the next, and a failure that comes back at once, board after board, stops the port.
//
// A port that fails under the station (an adapter unplugged, a port server restarted, a network
// connection cut) is said once and opened again, at once and then after pauses that grow to
// kStationRetryLongestMs, until it is back or giveUpAfterMs have passed since it failed; the
// board under way was logged with the failure, and with the switch the port then waits for it to
// be taken out (a swap made entirely while the port was away cannot be seen). A port that never worked in the run is not tried
// again: its name or its setting is wrong, which no waiting mends. Ctrl-C ends the station in
// every state.

#include "board_present.h"
#include "exit_status.h"

#include <QString>
#include <functional>

// How long a failed port is tried again before the station gives up, unless told.
inline constexpr int kStationGiveUpAfterSeconds = 600;
inline constexpr int kStationRetryFirstMs = 250;
// Not longer: a board swapped while the port is away is seen only once the port is back.
inline constexpr int kStationRetryLongestMs = 500;
// With the switch: how long a seated board is given to answer before it is logged as one that
// does not, unless told (--wait-for-board).
inline constexpr int kStationBoardAnswerSeconds = 10;
// Without the switch: a failure this soon after its board's start came back at once; this many
// in a row stop the port instead of logging it on and on.
inline constexpr qint64 kStationAtOnceMs = 1000;
inline constexpr int kStationAtOnceInARow = 4;

// What a program's run of one board came to.
struct StationBoard {
    ExitStatus status = ExitStatus::Done;
    // A board took part: it answered, or with the switch it was seated. Such a board is counted
    // and logged. False: no board was met (nothing answered while the run waited for one, or
    // the port failed before the board answered: with the switch it is run again once the
    // port is back).
    bool board = true;
    qint64 ms = 0;  // from the board's start to its end
};

struct StationTally {
    int boards = 0;
    int done = 0;
    int failed = 0;
    ExitStatus lastFailure = ExitStatus::Done;  // of the last board that failed
    int portFaults = 0;                         // times the port failed and came back
};

enum class StationStop {
    Stopped,           // a stop request while no board was under way
    BoardStopped,      // a stop request during a board (which was logged)
    NoFurtherBoard,    // no switch: no board answered within the run's wait for one
    BoardEnds,         // a board's end that would end every board alike (a file that cannot be used)
    NotRecorded,       // the program could not record a board (its station log or trace failed)
    SwitchUnreadable,  // the port works but cannot tell its input lines
    PortGone,          // the port failed, and was not back within the time given (or never worked)
    FailedAtOnce,      // no switch: boards in a row failed at once
};

struct StationEnd {
    StationStop stop = StationStop::Stopped;
    StationTally tally;
    int board = 0;                // the board last waited for or run (from 1)
    bool waitingSeated = true;    // the switch wait under way at a stop: for a board seated, else taken out
    StationBoard last;            // the last run of a board
    bool portFault = false;       // PortGone: the port had worked and failed (else it never opened)
    bool portAway = false;        // Stopped: while the port was being opened again
    int atOnce = 0;               // FailedAtOnce: how many in a row
};

struct StationRules {
    bool switched = false;
    qint64 giveUpAfterMs = qint64(kStationGiveUpAfterSeconds) * 1000;  // 0: a failed port ends the run
    int retryFirstMs = kStationRetryFirstMs;
    int retryLongestMs = kStationRetryLongestMs;
    bool portWorked = false;      // the port opened before the first board: a failure is a fault
};

// What the loop asks of the program and its port.
struct StationPort {
    // With the switch: waits (without limit) until a board is seated, or with seated false until
    // it has been taken out; Swapped when it went and another came meanwhile.
    std::function<BoardWaitEnd(bool seated)> waitSwitch;
    // Runs board n (from 1): bootstrap, loaders, programming.
    std::function<StationBoard(int board)> runBoard;
    // Logs the board's line and tells its end with the tally; false when it could not be
    // recorded (the run ends: NotRecorded).
    std::function<bool(int board, const StationBoard& outcome, const StationTally& tally)> endBoard;
    // Whether the port is open and has not failed.
    std::function<bool()> portWorks;
    // One try to open the port again; true when it is open.
    std::function<bool()> reopen;
    // Said once when the port has failed and is tried again; and when it is back.
    std::function<void()> portLost;
    std::function<void(int tries, qint64 ms)> portBack;
    // Waits ms milliseconds; false at once on a stop request.
    std::function<bool(int ms)> pause;
    std::function<bool()> stopRequested;
    std::function<qint64()> nowMs;  // a monotonic clock
};

StationEnd RunStation(const StationPort& port, const StationRules& rules);

// A pause that a stop request (stop_request.h) ends at once: runs the event loop for ms
// milliseconds. False when a stop request came.
bool PauseUnlessStopped(int ms);

// "1 port fault survived", "3 port faults survived", or empty for none.
QString PortFaultsText(const StationTally& tally);
