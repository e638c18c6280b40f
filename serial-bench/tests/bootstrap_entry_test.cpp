// The bootstrap entry by control lines: its spelling, its place in ports.ini and its playing.

#include "bootstrap_entry.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The second field is the level sense: true is active low, spelled with a leading "!" (" !RTS ,
// !Dtr " parses to kNotRts, kNotDtr). kNone is a default EntryLine, the value "none" gives as the
// second line in "rts,none".
constexpr EntryLine kDtr{ControlLine::Dtr, false};
constexpr EntryLine kRts{ControlLine::Rts, false};
constexpr EntryLine kNotDtr{ControlLine::Dtr, true};
constexpr EntryLine kNotRts{ControlLine::Rts, true};
constexpr EntryLine kNone{};

// Sets only the two lines and leaves the times and the board-present switch at BootEntry's
// defaults, so a row's expected entry compares equal to what ParseEntryLines returns for a
// spelling that names no times.
BootEntry Lines(EntryLine reset, EntryLine bootPin)
{
    BootEntry entry;
    entry.reset = reset;
    entry.bootPin = bootPin;
    return entry;
}

TEST(BootstrapEntry, ReadsTheSpellingOrRefusesIt)
{
    struct Case {
        const char* text;
        std::optional<BootEntry> expected;
        const char* written;
    };
    // Each row gives a spelling, the entry it must give (nullopt where it must be refused) and how
    // EntryLinesText writes that entry back: lower case, no blanks, a comma between the lines, and
    // a lone "none" for the empty entry.
    const Case cases[] = {
        {"none", BootEntry{}, "none"},
        {" None ", BootEntry{}, "none"},
        {"dtr,rts", Lines(kDtr, kRts), "dtr,rts"},
        {" !RTS , !Dtr ", Lines(kNotRts, kNotDtr), "!rts,!dtr"},
        {"rts,none", Lines(kRts, kNone), "rts,none"},
        {"!dtr,rts", Lines(kNotDtr, kRts), "!dtr,rts"},
        {"none,rts", std::nullopt, ""},   // a pin without a reset line
        {"none,none", std::nullopt, ""},
        {"dtr,!dtr", std::nullopt, ""},   // one line for both
        {"dtr,!none", std::nullopt, ""},
        {"cts,rts", std::nullopt, ""},
        {"dtr", std::nullopt, ""},
        {"dtr,rts,none", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        const std::optional<BootEntry> parsed = ParseEntryLines(QString::fromLatin1(c.text));
        // ASSERT and not EXPECT: a row that parses where it should be refused ends the test here,
        // before *c.expected is read from an empty optional.
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << c.text;
        if (parsed) {
            EXPECT_EQ(*parsed, *c.expected) << c.text;
            EXPECT_EQ(EntryLinesText(*parsed), QLatin1String(c.written)) << c.text;
        }
    }
    // DescribeEntry writes the lines in capitals with their "!" and both times in ms; an entry
    // without lines is described as just "none".
    BootEntry entry = Lines(kNotDtr, kRts);
    entry.resetMs = 250;
    entry.settleMs = 20;
    EXPECT_EQ(DescribeEntry(entry), QStringLiteral("reset on !DTR, bootstrap pin on RTS, 250 ms pulse, 20 ms settle"));
    EXPECT_EQ(DescribeEntry(BootEntry{}), QStringLiteral("none"));
}

// Kept per port number in the [Entry] section, with the switch, which needs no sequence; a time
// out of range is read as its default.
TEST(BootstrapEntry, KeptPerPortInTheFile)
{
    QTemporaryDir dir;
    // The config folder does not exist in the fresh temporary folder, so the write below succeeds
    // only if WriteEntryFile creates it.
    const QString path = dir.filePath(QStringLiteral("config/ports.ini"));
    BootEntry entry = Lines(kNotRts, kDtr);
    entry.resetMs = 250;
    entry.settleMs = 5;
    entry.boardPresent = BoardPresentLine{ModemInput::Dsr, true};
    ASSERT_TRUE(WriteEntryFile(path, 3, entry));
    EXPECT_EQ(ReadEntryFile(path, 3), entry);
    // Port 3's entry is in the file, yet port 4 reads as the empty entry: entries are kept apart
    // by port number.
    EXPECT_EQ(ReadEntryFile(path, 4), BootEntry{});

    BootEntry switchOnly;
    switchOnly.boardPresent = BoardPresentLine{ModemInput::Cts, false};
    ASSERT_TRUE(WriteEntryFile(path, 4, switchOnly));
    EXPECT_EQ(ReadEntryFile(path, 4), switchOnly);
    // Writing the empty entry over port 3's full one makes it read back as the defaults again.
    ASSERT_TRUE(WriteEntryFile(path, 3, BootEntry{}));
    EXPECT_EQ(ReadEntryFile(path, 3), BootEntry{});

    // The section is appended by hand, past WriteEntryFile, with keys as the port number, a
    // backslash and the name; neither 99999 nor "x" is a time the reader keeps.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("[Entry]\n5\\lines=dtr,rts\n5\\reset_ms=99999\n5\\settle_ms=x\n");
    file.close();
    const BootEntry odd = ReadEntryFile(path, 5);
    EXPECT_EQ(odd.resetMs, kEntryResetMs);
    EXPECT_EQ(odd.settleMs, kEntrySettleMs);
    // A file that does not exist gives the empty entry rather than an error.
    EXPECT_EQ(ReadEntryFile(dir.filePath(QStringLiteral("none.ini")), 1), BootEntry{});
}

// The [Entry] block of the hands-off bench page, copied into ports.ini as it is written there
// (unquoted commas, comments after the values), gives the sequence and the switch it describes.
TEST(BootstrapEntry, ReadsTheDocumentedBlockAsWritten)
{
    // DOCS_DIR must expand to a string literal, joined here with the page's relative path. The
    // page is read as it stands, so an edit to its ini example that ReadEntryFile cannot read
    // fails this test.
    QFile page(QStringLiteral(DOCS_DIR "/hands-off-bench.md"));
    ASSERT_TRUE(page.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(page.readAll());
    const qsizetype start = text.indexOf(QStringLiteral("```ini\n"));
    ASSERT_GE(start, 0);
    // Skips the 7 characters of "```ini" and its newline; the block then runs up to the next ```
    // after that point.
    const qsizetype from = start + 7;
    const QString block = text.mid(from, text.indexOf(QStringLiteral("```"), from) - from);
    // Checks that the first ini fence on the page is the [Entry] example for port 1 and not some
    // other block.
    ASSERT_TRUE(block.contains(QStringLiteral("1\\lines=dtr,rts")));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("ports.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(block.toUtf8());
    file.close();

    // What the page's block describes: reset on DTR, pin on RTS, both active high, a 100 ms pulse,
    // 50 ms settle and board present on DSR, active high.
    BootEntry expected;
    expected.reset = EntryLine{ControlLine::Dtr, false};
    expected.bootPin = EntryLine{ControlLine::Rts, false};
    expected.resetMs = 100;
    expected.settleMs = 50;
    expected.boardPresent = BoardPresentLine{ModemInput::Dsr, false};
    EXPECT_EQ(ReadEntryFile(path, 1), expected);
}

// The lines in their order with the pauses between; a refused line does not cut the sequence short.
TEST(BootstrapEntry, PlaysTheLinesInTheirOrder)
{
    struct Case {
        const char* lines;
        bool intoLoader;
        const char* refused;   // a line the port refuses, or ""
        const char* played;
        bool ok;
    };
    // In a trace, NAME1 and NAME0 set a line high or low and a number is a pause in ms. Into the
    // loader, "dtr,rts" asserts the pin (RTS1), pulses reset (DTR1, 100, DTR0), waits 50 ms to
    // settle and releases the pin (RTS0); "!dtr,!rts" plays the same steps at the opposite levels.
    // A run reset holds the pin released (RTS0) and plays no settle pause; with no pin, "rts,none"
    // still plays the settle pause.
    const Case cases[] = {
        {"dtr,rts", true, "", "RTS1 DTR1 100 DTR0 50 RTS0", true},
        {"!dtr,!rts", true, "", "RTS0 DTR0 100 DTR1 50 RTS1", true},
        {"rts,none", true, "", "RTS1 100 RTS0 50", true},
        {"dtr,rts", false, "", "RTS0 DTR1 100 DTR0", true},
        {"dtr,rts", true, "RTS", "RTS1 DTR1 100 DTR0 50 RTS0", false},
        {"none", true, "", "", true},
    };
    for (const Case& c : cases) {
        std::string played;
        // Each set is appended to the trace and fails only for the line named in refused; the
        // second callback appends the pause.
        const EntryDriver port{[&](ControlLine line, bool high) {
                                   const std::string name = line == ControlLine::Dtr ? "DTR" : "RTS";
                                   played += (played.empty() ? "" : " ") + name + (high ? "1" : "0");
                                   return name != c.refused;
                               },
                               [&](int ms) { played += " " + std::to_string(ms); }};
        // Dereferenced without a check: every spelling in this table is one ParseEntryLines
        // accepts.
        const BootEntry entry = *ParseEntryLines(QString::fromLatin1(c.lines));
        const bool ok = c.intoLoader ? PlayBootEntry(port, entry) : PlayRunReset(port, entry);
        EXPECT_EQ(played, c.played) << c.lines;
        EXPECT_EQ(ok, c.ok) << c.lines;
    }
    const BootEntry fixture = *ParseEntryLines(QStringLiteral("!dtr,rts"));
    EXPECT_TRUE(RestingLevel(fixture, ControlLine::Dtr));   // reset released: high, as it is active low
    EXPECT_FALSE(RestingLevel(fixture, ControlLine::Rts));
    // RTS is not used by "dtr,none", and a line the entry leaves unused rests high.
    EXPECT_TRUE(RestingLevel(*ParseEntryLines(QStringLiteral("dtr,none")), ControlLine::Rts));
}

}  // namespace
