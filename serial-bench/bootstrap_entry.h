#pragma once
// Bootstrap mode by the adapter's control lines, for both programs. A test fixture wires one
// control line to the board's reset and the other to its bootstrap pin (P0L.4); played before
// each bootstrap, the sequence holds the pin, pulses reset, releases reset, lets the board settle
// and releases the pin, so that the board waits in its bootstrap loader for the zero byte.
// Without a sequence (the default) the operator resets the board, and the lines are what they
// always were.
//
// The setting belongs to a port number and is kept beside the port map, in the program's
// ports.ini:
//   [Entry]
//   1\lines=dtr,rts      ; RESET,BOOT: each dtr, rts, !dtr or !rts ("!": active low), or none
//   1\reset_ms=100       ; how long reset is held
//   1\settle_ms=50       ; from reset released to the pin released
//   1\board_present=dsr  ; the fixture's board-present switch (board_present.h), if it has one

#include "board_present.h"

#include <QString>
#include <functional>
#include <optional>

enum class ControlLine { None, Dtr, Rts };

// A board input and the line that drives it; activeLow: the input is active while the line is low.
struct EntryLine {
    ControlLine line = ControlLine::None;
    bool activeLow = false;
    bool operator==(const EntryLine&) const = default;
};

inline constexpr int kEntryResetMs = 100;
inline constexpr int kEntrySettleMs = 50;
inline constexpr int kEntryLongestMs = 10000;   // a longer pulse or settle time is refused

struct BootEntry {
    EntryLine reset;
    EntryLine bootPin;
    int resetMs = kEntryResetMs;
    int settleMs = kEntrySettleMs;
    // The fixture's switch that says a board is seated; none: every reset is taken for the next board.
    std::optional<BoardPresentLine> boardPresent;

    // A sequence to play: reset is wired.
    bool Active() const { return reset.line != ControlLine::None; }
    bool operator==(const BootEntry&) const = default;
};

// "RESET,BOOT" (each dtr, rts, !dtr, !rts or none), or "none" alone. Nothing for anything else,
// for one line used for both, and for a pin without a reset line. The times stay the defaults.
std::optional<BootEntry> ParseEntryLines(const QString& text);
// "dtr,rts", "!dtr,none", "none".
QString EntryLinesText(const BootEntry& entry);
// "reset on DTR, bootstrap pin on !RTS, 100 ms pulse, 50 ms settle", or "none".
QString DescribeEntry(const BootEntry& entry);

// The entry of port n in the ports.ini at path: none when there is none or it cannot be read.
BootEntry ReadEntryFile(const QString& path, int n);
// Stores the entry of port n (none, without a board-present switch, removes it); false with why
// when the file cannot be written.
bool WriteEntryFile(const QString& path, int n, const BootEntry& entry, QString* why = nullptr);

// How a sequence reaches the port: a control line set high or low (false: refused), and a pause
// that lets the board follow.
struct EntryDriver {
    std::function<bool(ControlLine line, bool high)> setLine;
    std::function<void(int ms)> pause;
};

// The level a control line rests at while the port is open: released where the sequence uses it,
// raised where it does not (as every port is opened without a sequence).
bool RestingLevel(const BootEntry& entry, ControlLine line);
// Drives a board input active or released, at its line's level; true for no line.
bool SetEntryLine(const EntryDriver& port, const EntryLine& line, bool active);
// Both inputs released: the board runs.
void ReleaseEntryLines(const EntryDriver& port, const BootEntry& entry);
// Pin held, reset pulsed and released, settle, pin released. The sequence plays on with its
// times when a line is refused; false then.
bool PlayBootEntry(const EntryDriver& port, const BootEntry& entry);
// A reset with the pin released: the board starts its application.
bool PlayRunReset(const EntryDriver& port, const BootEntry& entry);
