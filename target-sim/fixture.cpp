/*
 * Turns the text of the --fixture, --board-present and --boards options into their structures, and
 * a fixture back into text for the log. Each parser lowercases what it compares, so "DTR" and
 * "dtr" are the same, and a leading "!" marks a line active low. A failure is reported as false;
 * ParseFixture, ParseBoardPresent and ParseBoards leave their output untouched then, while the
 * helpers ParseLine and ParseBoard fill theirs as they go. ParseBoards builds the whole supply
 * first and hands it over only once every item has parsed.
 */
#include "fixture.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace targetsim {

namespace {

constexpr char kActiveLow = '!';
constexpr char kSeparator = ',';
constexpr char kNone[] = "none";

// Parses one side of a fixture. `out` is cleared first, so "none" leaves it at its defaults. After
// "!" is stripped only "dtr" or "rts" are taken, so "!none" is refused.
bool ParseLine(std::string text, FixtureLine& out) {
    out = {};
    if (text == kNone) return true;
    // The "!" is checked before the name comparison, so "!rts" becomes an active-low RTS.
    if (!text.empty() && text[0] == kActiveLow) {
        out.activeLow = true;
        text.erase(0, 1);
    }
    if (text == "dtr") out.line = ControlLine::Dtr;
    else if (text == "rts") out.line = ControlLine::Rts;
    else return false;
    return true;
}

std::string DescribeLine(const FixtureLine& f) {
    return f.line == ControlLine::None ? kNone
                                       : std::string(f.activeLow ? "!" : "") + detail::NameOf(f.line);
}

}  // namespace

// Only the first comma splits the text: "dtr,rts,x" gives "rts,x" as the boot pin, which ParseLine
// refuses. Returns true with `out` emptied for "none".
bool ParseFixture(const std::string& spelling, std::optional<Fixture>& out) {
    std::string text = spelling;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    if (text == kNone) {
        out.reset();
        return true;
    }
    const size_t comma = text.find(kSeparator);
    if (comma == std::string::npos) return false;
    Fixture f;
    if (!ParseLine(text.substr(0, comma), f.reset) || !ParseLine(text.substr(comma + 1), f.bootPin))
        return false;
    // Both sides must differ: "dtr,dtr" and "none,none" fail, while "dtr,none" is a fixture that
    // only drives reset.
    if (f.reset.line == f.bootPin.line) return false;  // none,none or one line for both
    out = f;
    return true;
}

// Accepts cts, dsr, ri or dcd, each with an optional "!". Unlike ParseFixture there is no "none"
// spelling.
bool ParseBoardPresent(const std::string& spelling, BoardPresentLine& out) {
    std::string text = spelling;
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    BoardPresentLine line;
    if (!text.empty() && text[0] == kActiveLow) {
        line.activeLow = true;
        text.erase(0, 1);
    }
    static const struct {
        const char* name;
        ModemLine line;
    } kLines[] = {{"cts", ModemLine::Cts}, {"dsr", ModemLine::Dsr}, {"ri", ModemLine::Ri}, {"dcd", ModemLine::Dcd}};
    for (const auto& l : kLines) {
        if (text == l.name) {
            line.line = l.line;
            out = line;
            return true;
        }
    }
    return false;
}

namespace {

constexpr char kRepeat = '*';
constexpr long kMaxRepeat = 100000;
constexpr char kCpuPrefix[] = "cpu=";

// One item of a supply, without its repetition: "good", "cpu=D5", ...
bool ParseBoard(const std::string& text, BoardSpec& out) {
    static const struct {
        const char* name;
        BoardKind kind;
    } kKinds[] = {{"good", BoardKind::Good},
                  {"silent", BoardKind::Silent},
                  {"dead", BoardKind::Dead},
                  {"silent-loader", BoardKind::SilentLoader},
                  {"garble-once", BoardKind::GarbleOnce},
                  {"erase-fail", BoardKind::EraseFail}};
    // `out` is filled with the text as its name and BoardKind::Good before matching, so a cpu=
    // board keeps kind Good and only gains an id.
    out = BoardSpec{text, BoardKind::Good, std::nullopt};
    for (const auto& k : kKinds) {
        if (text == k.name) {
            out.kind = k.kind;
            return true;
        }
    }
    if (text.rfind(kCpuPrefix, 0) != 0) return false;
    std::string hex = text.substr(sizeof kCpuPrefix - 1);
    // The input is already lowercased by ParseBoards, so "cpu=D5H" arrives as "cpu=d5h" and its
    // "h" is dropped here.
    if (!hex.empty() && hex.back() == 'h') hex.pop_back();
    // One or two hex digits after "cpu=": "cpu=d5" gives D5h, "cpu=5" gives 05h, while "cpu=",
    // "cpu=1d5" and "cpu=xz" fail.
    if (hex.empty() || hex.size() > 2 ||
        !std::all_of(hex.begin(), hex.end(), [](unsigned char c) { return std::isxdigit(c); }))
        return false;
    out.id = uint8_t(std::strtoul(hex.c_str(), nullptr, 16));
    return true;
}

}  // namespace

// Items are separated by commas, each a board with an optional "*N". An empty item, as in
// "good,,dead", reaches ParseBoard as "" and fails. On failure `error` holds a sentence naming the
// item and `out` keeps its old contents.
bool ParseBoards(const std::string& text, std::vector<BoardSpec>& out, std::string& error) {
    std::vector<BoardSpec> boards;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(kSeparator, from);
        std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        long count = 1;
        const size_t star = item.find(kRepeat);
        if (star != std::string::npos) {
            const std::string n = item.substr(star + 1);
            char* end = nullptr;
            // The first character must be a digit, so "good*" and "good*-3" count 0 and fail the
            // range check below, and "good*5x" leaves `end` on "x" and fails as well.
            count = n.empty() || !std::isdigit(static_cast<unsigned char>(n[0])) ? 0 : std::strtol(n.c_str(), &end, 10);
            if (count < 1 || count > kMaxRepeat || !end || *end != '\0') {
                error = "\"" + item + "\": the count after * must be 1 to " + std::to_string(kMaxRepeat);
                return false;
            }
            item.erase(star);
        }
        BoardSpec board;
        std::string lower = item;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (!ParseBoard(lower, board)) {
            error = "\"" + item + "\" is no board: good, silent, dead, silent-loader, garble-once, erase-fail or cpu=HEX";
            return false;
        }
        // The cap applies to the supply as a whole: "good*60000,dead*50000" fails at its second
        // item because 60000 + 50000 exceeds 100000.
        if (boards.size() + size_t(count) > size_t(kMaxRepeat)) {
            error = "more than " + std::to_string(kMaxRepeat) + " boards";
            return false;
        }
        // The name keeps the original case but not the "*N" already erased, so "Good*3" gives
        // three boards named "Good".
        board.name = item;  // as written
        boards.insert(boards.end(), size_t(count), board);
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    out = std::move(boards);
    return true;
}

const char* NameOf(BoardResult result) {
    switch (result) {
    case BoardResult::InWork: return "in-work";
    case BoardResult::Programmed: return "programmed";
    case BoardResult::Failed: return "failed";
    }
    // Reached only for a value outside the three named results.
    return "?";
}

std::string Describe(const Fixture& fixture) {
    return "reset on " + DescribeLine(fixture.reset) + ", bootstrap pin on " + DescribeLine(fixture.bootPin);
}

}  // namespace targetsim
