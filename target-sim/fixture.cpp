#include "fixture.h"

#include <algorithm>
#include <cctype>

namespace targetsim {

namespace {

constexpr char kActiveLow = '!';
constexpr char kSeparator = ',';
constexpr char kNone[] = "none";

bool ParseLine(std::string text, FixtureLine& out) {
    out = {};
    if (text == kNone) return true;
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
    if (f.reset.line == f.bootPin.line) return false;  // none,none or one line for both
    out = f;
    return true;
}

std::string Describe(const Fixture& fixture) {
    return "reset on " + DescribeLine(fixture.reset) + ", bootstrap pin on " + DescribeLine(fixture.bootPin);
}

}  // namespace targetsim
