#pragma once
// The bootstrap entries a Serial Ports window offers for a port, the same in both programs: every
// RESET,BOOT pair of the adapter's two control lines (each active high or low, the boot line also
// none), and none; and the board-present switches.

#include <array>
#include <string>
#include <vector>

// Characters of an entry a drop-down shows in its row (narrow, so that the window fits a small
// screen), and the room its open list adds for its frame, so that it shows each choice whole.
inline constexpr int kEntryShownLength = 18;
inline constexpr int kEntryPopupMargin = 24;

struct EntryChoice {
    const char* lines;    // as kept in ports.ini and taken by --entry
    const char* caption;  // as shown
};

inline constexpr std::array<EntryChoice, 13> kEntryChoices{{
    {"none", "none"},
    {"dtr,rts", "DTR reset, RTS boot"},
    {"rts,dtr", "RTS reset, DTR boot"},
    {"!dtr,!rts", "DTR reset, RTS boot, both active low"},
    {"!rts,!dtr", "RTS reset, DTR boot, both active low"},
    {"!dtr,rts", "DTR reset active low, RTS boot"},
    {"!rts,dtr", "RTS reset active low, DTR boot"},
    {"dtr,!rts", "DTR reset, RTS boot active low"},
    {"rts,!dtr", "RTS reset, DTR boot active low"},
    {"dtr,none", "DTR reset, no boot line"},
    {"rts,none", "RTS reset, no boot line"},
    {"!dtr,none", "DTR reset active low, no boot line"},
    {"!rts,none", "RTS reset active low, no boot line"},
}};

// The board-present switches a Serial Ports window offers: none, or an input line of the
// adapter, active high or low, as kept in ports.ini and taken by --board-present.
inline constexpr std::array<const char*, 9> kBoardPresentChoices{
    "none", "cts", "!cts", "dsr", "!dsr", "dcd", "!dcd", "ri", "!ri",
};

// Every spelling --entry takes, and every one --board-present takes: what the command lines'
// completion offers.
inline std::vector<std::string> EntrySpellings()
{
    std::vector<std::string> out;
    for (const EntryChoice& choice : kEntryChoices)
        out.emplace_back(choice.lines);
    return out;
}

inline std::vector<std::string> BoardPresentSpellings()
{
    return {kBoardPresentChoices.begin(), kBoardPresentChoices.end()};
}
