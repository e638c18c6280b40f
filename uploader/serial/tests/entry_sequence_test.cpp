// The entry sequence's setting: as --entry spells it, and as ports.ini keeps it beside the map.
#include "entry_sequence.h"
#include "port_map.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

namespace {

struct SpellingCase {
    const char* name;
    const char* text;
    std::optional<EntrySequence> expected;
};

void PrintTo(const SpellingCase& c, std::ostream* os)
{
    *os << c.name;
}

EntrySequence Lines(EntryPin reset, EntryPin bootPin)
{
    EntrySequence s;
    s.reset = reset;
    s.bootPin = bootPin;
    return s;
}

class EntrySpellingTest : public ::testing::TestWithParam<SpellingCase> {};

TEST_P(EntrySpellingTest, ReadsOrRefuses)
{
    const SpellingCase& c = GetParam();
    const std::optional<EntrySequence> parsed = ParseEntryLines(QString::fromLatin1(c.text));
    ASSERT_EQ(parsed.has_value(), c.expected.has_value());
    if (parsed) {
        EXPECT_EQ(*parsed, *c.expected);
        EXPECT_EQ(ParseEntryLines(EntryLinesText(*parsed)), parsed);  // written as read
    }
}

constexpr EntryPin kDtr{ModemLine::Dtr, false};
constexpr EntryPin kRts{ModemLine::Rts, false};
constexpr EntryPin kNotDtr{ModemLine::Dtr, true};
constexpr EntryPin kNotRts{ModemLine::Rts, true};
constexpr EntryPin kNone{};

INSTANTIATE_TEST_SUITE_P(
    Spellings, EntrySpellingTest,
    ::testing::Values(SpellingCase{"none", "none", EntrySequence{}},
                      SpellingCase{"dtr_reset_rts_pin", "dtr,rts", Lines(kDtr, kRts)},
                      SpellingCase{"active_low_upper_case", "!RTS, !DTR", Lines(kNotRts, kNotDtr)},
                      SpellingCase{"reset_without_pin", "rts,none", Lines(kRts, kNone)},
                      SpellingCase{"pin_without_reset", "none,rts", std::nullopt},
                      SpellingCase{"one_line_twice", "dtr,!dtr", std::nullopt},
                      SpellingCase{"none_active_low", "dtr,!none", std::nullopt},
                      SpellingCase{"one_line_only", "dtr", std::nullopt},
                      SpellingCase{"unknown_line", "cts,rts", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Stored per port number beside the map, which stays as it is; none removes the port's entry.
TEST(EntryStoreTest, KeptPerPortBesideTheMap)
{
    QTemporaryDir config;
    ASSERT_TRUE(config.isValid());
    const QByteArray previous = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    ASSERT_TRUE(WritePortMap({{3, QStringLiteral("/dev/ttyUSB0")}}));

    EntrySequence sequence = Lines(kNotDtr, kRts);
    sequence.resetMs = 250;
    sequence.settleMs = 5;
    ASSERT_TRUE(WritePortEntry(3, sequence));
    EXPECT_EQ(ReadPortEntry(3), sequence);
    EXPECT_EQ(ReadPortEntry(4), EntrySequence{});
    EXPECT_EQ(ReadPortMap(), (PortMap{{3, QStringLiteral("/dev/ttyUSB0")}}));

    ASSERT_TRUE(WritePortEntry(3, EntrySequence{}));
    EXPECT_EQ(ReadPortEntry(3), EntrySequence{});
    EXPECT_EQ(ReadPortMap(), (PortMap{{3, QStringLiteral("/dev/ttyUSB0")}}));

    // The fixture's board-present switch is kept with the sequence, and without one.
    sequence.boardPresent = BoardPresentLine{ModemInput::Dcd, true};
    ASSERT_TRUE(WritePortEntry(3, sequence));
    EXPECT_EQ(ReadPortEntry(3), sequence);
    EntrySequence switchOnly;
    switchOnly.boardPresent = BoardPresentLine{ModemInput::Ri, false};
    ASSERT_TRUE(WritePortEntry(5, switchOnly));
    EXPECT_EQ(ReadPortEntry(5), switchOnly);
    qputenv("XDG_CONFIG_HOME", previous);
}

}  // namespace
