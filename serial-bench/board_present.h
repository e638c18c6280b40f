#pragma once
// A fixture's board-present switch: wired to one of the adapter's input lines, it tells the host
// that a board is seated. With one, a station programs a board once it is seated and then waits
// until it has been taken out before it waits for the next, instead of programming the same
// board again and again.
//
// The setting belongs to a port number and is kept beside its bootstrap entry in ports.ini:
//   [Entry]
//   1\board_present=!dsr ; cts, dsr, dcd or ri, "!" in front: a board is seated while it is low

#include "modem_lines.h"

#include <QString>
#include <functional>
#include <optional>

struct BoardPresentLine {
    ModemInput input = ModemInput::Dsr;
    bool activeLow = false;

    bool operator==(const BoardPresentLine&) const = default;
};

// A level must hold this long before it counts: a switch bounces as a board goes in.
inline constexpr int kBoardPresentDebounceMs = 50;

// "cts", "dsr", "dcd", "ri", each with "!" in front or not, in either case; "none" and "" give no
// line. False for anything else.
bool ParseBoardPresent(const QString& text, std::optional<BoardPresentLine>& line);
// "!dsr", "cts", or "none".
QString BoardPresentText(const std::optional<BoardPresentLine>& line);
// "board present on !DSR" (for notes and logs).
QString DescribeBoardPresent(const BoardPresentLine& line);

// Whether the line says a board is seated.
inline bool BoardSeated(const ModemLines& lines, const BoardPresentLine& line)
{
    return LineLevel(lines, line.input) != line.activeLow;
}

// What the wait asks of the port: the input lines as last known, and a wait until one of them
// changes (or ms milliseconds pass), each false when the port cannot tell.
struct ModemLineSource {
    std::function<bool(ModemLines&)> read;
    std::function<bool(int ms)> waitChange;
};

enum class BoardWaitEnd {
    Reached,      // the line has said so for the debounce time
    Stopped,      // a stop request (Ctrl-C, SIGTERM)
    CannotTell,   // the port cannot read its input lines (or failed): see the port
    TimedOut,     // not by the deadline
    Swapped,      // waiting for the board to be taken out (BoardWait::seesSwap): the input lines
                  // changed and came back as they were between two looks, as when a board is
                  // taken out and another seated while the port was busy
};

struct BoardWait {
    std::function<bool()> stopRequested;
    std::function<qint64()> nowMs;     // a monotonic clock in milliseconds
    int debounceMs = kBoardPresentDebounceMs;
    int tickMs = 500;                  // longest single wait between looks at the stop request
    qint64 deadlineMs = -1;            // on nowMs's clock; -1: no limit
    // Waiting for the board to be taken out: a change the port reports while the lines read the
    // same before and after it ends the wait as Swapped. For a station, whose handler only
    // touches the switch to swap a board.
    bool seesSwap = false;
};

// A wait that ends on stopRequested, on a clock that starts now; deadlineMs counts from now.
BoardWait BoardWaitFromNow(std::function<bool()> stopRequested, qint64 deadlineMs = -1);

// Blocks until the line says seated (or, with seated false, that the board is out) and has kept
// saying it for the debounce time. Waits on the port's notice of a change, never by looking
// again and again.
BoardWaitEnd WaitForBoardState(const ModemLineSource& port, const BoardPresentLine& line, bool seated,
                               const BoardWait& wait);
