#pragma once
// Bootstrap entry by the adapter's control lines. A test fixture wires one control line to the
// board's reset and the other to its bootstrap pin; before each bootstrap the sequence holds the
// pin, pulses reset, releases reset, lets the board settle and releases the pin, so that the
// board waits in its bootstrap loader for the zero byte. "none" (the default) leaves it to the
// operator, and the lines as they always were.
//
// The setting is kept per port number beside the port map: section [Entry] of ports.ini, keys
// <n>/lines ("dtr,rts"), <n>/reset_ms and <n>/settle_ms, and <n>/board_present for the fixture's
// board-present switch (board_present.h), which needs no sequence.

#include "board_present.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class SerialLine;

enum class ModemLine { None, Dtr, Rts };

// A board input and the control line that drives it; activeLow: the input is active while the
// line is off ("!dtr").
struct EntryPin {
    ModemLine line = ModemLine::None;
    bool activeLow = false;

    bool operator==(const EntryPin&) const = default;
};

inline constexpr int kDefaultResetMs = 100;
inline constexpr int kDefaultSettleMs = 50;
inline constexpr int kLongestEntryMs = 10000;

struct EntrySequence {
    EntryPin reset;
    EntryPin bootPin;
    int resetMs = kDefaultResetMs;    // how long reset is held
    int settleMs = kDefaultSettleMs;  // from reset released to the pin released
    // The fixture's switch that says a board is seated; none: every reset is taken for the next board.
    std::optional<BoardPresentLine> boardPresent;

    // Whether there is anything to play: reset is wired.
    bool Active() const { return reset.line != ModemLine::None; }
    bool operator==(const EntrySequence&) const = default;
};

// "RESET,BOOT" with each of dtr, rts, !dtr, !rts or none ("dtr,rts": DTR drives reset, RTS holds
// the pin), or "none" alone for no sequence. Nothing for anything else, for one line used twice
// and for a pin without a reset line. The times stay at their defaults.
std::optional<EntrySequence> ParseEntryLines(const QString& text);
// "dtr,rts", "!dtr,none", or "none".
QString EntryLinesText(const EntrySequence& sequence);
// "reset on DTR, bootstrap pin on !RTS, 100 ms pulse, 50 ms settle" (for notes and logs).
QString DescribeEntry(const EntrySequence& sequence);

// The sequence stored for port n; none when there is none.
EntrySequence ReadPortEntry(uint8_t portNumber);
// Stores (or, for none, removes) the sequence of port n; false when the file could not be written.
bool WritePortEntry(uint8_t portNumber, const EntrySequence& sequence);

using EntryWait = std::function<void(int milliseconds)>;

// The level a control line rests at while the port is open: released where the sequence uses it,
// asserted where it does not (as every port is opened without a sequence).
bool RestingLevel(const EntrySequence& sequence, ModemLine line);

// Both lines at rest: reset and the pin released, so the board runs.
void ReleaseEntryLines(SerialLine& line, const EntrySequence& sequence);
// Pin held, reset pulsed and released, settle, pin released. False when the line refused one
// of its control lines.
bool PlayEntry(SerialLine& line, const EntrySequence& sequence, const EntryWait& wait);
// A reset with the pin released: the board starts its application.
bool PlayRunReset(SerialLine& line, const EntrySequence& sequence, const EntryWait& wait);
