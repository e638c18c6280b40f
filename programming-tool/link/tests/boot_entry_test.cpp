// The setting of the bootstrap entry by control lines: its spelling and its place in ports.ini.

#include "boot_entry.h"
#include "settings_store.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct ParseCase {
    const char* name;
    const char* text;
    bool valid;
    const char* shown;   // EntryLinesText of what was read
};

class EntryLinesTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(EntryLinesTest, ReadsAndWritesTheSpelling)
{
    const ParseCase& c = GetParam();
    const std::optional<BootEntry> entry = ParseEntryLines(QString::fromLatin1(c.text));
    ASSERT_EQ(entry.has_value(), c.valid);
    if (entry) {
        EXPECT_EQ(EntryLinesText(*entry), QString::fromLatin1(c.shown));
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, EntryLinesTest,
                         ::testing::Values(ParseCase{"none", "none", true, "none"},
                                           ParseCase{"dtr_reset_rts_pin", "dtr,rts", true, "dtr,rts"},
                                           ParseCase{"active_low_either_case", " !RTS , !Dtr ", true, "!rts,!dtr"},
                                           ParseCase{"reset_without_pin", "dtr,none", true, "dtr,none"},
                                           ParseCase{"pin_without_reset", "none,rts", false, ""},
                                           ParseCase{"one_line_twice", "dtr,!dtr", false, ""},
                                           ParseCase{"unknown_line", "cts,rts", false, ""},
                                           ParseCase{"one_line_only", "dtr", false, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EntryFile, KeptPerPortBesideTheMap)
{
    QTemporaryDir dir;
    qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
    SettingsStore::UseStoreOf(QStringLiteral("Bramlet"));
    BootEntry entry = *ParseEntryLines(QStringLiteral("!dtr,rts"));
    entry.resetMs = 250;
    entry.settleMs = 20;
    entry.boardPresent = BoardPresentLine{ModemInput::Dsr, true};
    EXPECT_TRUE(EntryFile::Write(3, entry));
    EXPECT_EQ(EntryFile::Read(3), entry);
    EXPECT_FALSE(EntryFile::Read(1).Active());
    EXPECT_EQ(DescribeEntry(entry), QStringLiteral("reset on !DTR, bootstrap pin on RTS, 250 ms pulse, 20 ms settle"));
    EXPECT_TRUE(EntryFile::Write(3, BootEntry{}));
    EXPECT_FALSE(EntryFile::Read(3).Active());
    EXPECT_FALSE(EntryFile::Read(3).boardPresent);
    // A switch without an entry sequence: the operator resets the board it says is seated.
    BootEntry switchOnly;
    switchOnly.boardPresent = BoardPresentLine{ModemInput::Cts, false};
    EXPECT_TRUE(EntryFile::Write(4, switchOnly));
    EXPECT_EQ(EntryFile::Read(4), switchOnly);
    SettingsStore::UseStoreOf(QString());
    qunsetenv("XDG_CONFIG_HOME");
}

}  // namespace
