// The bench options of bramlet-flash's command line: what they read as, and what they refuse.

#include "flash_options.h"

#include <gtest/gtest.h>

namespace {

// One command line. An empty `error` means it must be accepted; otherwise it must be refused with
// exactly that text.
struct OptionCase {
    const char* name;
    QStringList arguments;   // after the program's name
    const char* error;       // empty: accepted
};

class BenchOptions : public ::testing::TestWithParam<OptionCase> {};

TEST_P(BenchOptions, ReadOrRefused)
{
    const OptionCase& c = GetParam();
    FlashOptions options;
    QString error;
    // The program's name is put in front as the first argument, as a real command line would have
    // it.
    const bool ok = ParseFlashOptions(QStringList{QStringLiteral("bramlet-flash")} << c.arguments, options, error);
    // The outcome must match whether an error text is expected, and the parser's own message is
    // printed when it does not.
    EXPECT_EQ(ok, *c.error == 0) << error.toStdString();
    if (!ok) {
        EXPECT_EQ(error, QString::fromLatin1(c.error));
    }
}

// Each refusal shows the limit that was broken. "dtr,dtr" is refused because RESET and BOOT must
// be two different lines, and COM0 because port numbers run from 1 to 255.
INSTANTIATE_TEST_SUITE_P(
    Cases, BenchOptions,
    ::testing::Values(
        OptionCase{"retries", {"--retries", "5"}, ""},
        OptionCase{"retries_not_a_number", {"--retries", "x"}, "--retries: 'x' is not a number from 0 to 100"},
        OptionCase{"echo", {"--echo", "on"}, ""},
        OptionCase{"echo_unknown", {"--echo", "maybe"}, "--echo: 'maybe' is not auto, on or off"},
        OptionCase{"entry", {"--entry", "!dtr,rts", "--reset-ms", "200", "--settle-ms", "0", "--after", "run"}, ""},
        OptionCase{"entry_one_line_twice", {"--entry", "dtr,dtr"},
                   "--entry: 'dtr,dtr' is not none or RESET,BOOT (each dtr, rts, !dtr, !rts or none, two different lines)"},
        OptionCase{"reset_ms_too_long", {"--reset-ms", "20000"},
                   "--reset-ms: '20000' is not a number of milliseconds from 0 to 10000"},
        OptionCase{"after_unknown", {"--after", "go"}, "--after: 'go' is neither run nor stay"},
        OptionCase{"check_one_port", {"--check", "--port", "1,2"}, "--check looks at one port at a time"},
        OptionCase{"format", {"--format", "binary"}, ""},
        OptionCase{"format_unknown", {"--format", "hex"}, "--format: 'hex' is not one of auto, srec, binary"},
        OptionCase{"port_com_number", {"--port", "COM2"}, ""},
        OptionCase{"port_com_beyond_the_numbers", {"--port", "COM0"}, "--port: no port number 0 (1 to 255)"},
        OptionCase{"version_short", {"-V"}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// With only the program's name given, two retries are expected; the rest are the listed defaults.
TEST(BenchOptions, DefaultsAreTheWindowsWaysBesidesTwoRetries)
{
    FlashOptions options;
    QString error;
    ASSERT_TRUE(ParseFlashOptions({QStringLiteral("bramlet-flash")}, options, error));
    EXPECT_EQ(options.retries, 2);
    EXPECT_EQ(options.echo, EchoMode::Auto);
    EXPECT_FALSE(options.entry.has_value());
    EXPECT_FALSE(options.afterRun);
}

}  // namespace

// A lowercase "com3" is read as port number 3, with no device path. The same options object is
// then parsed again with -V.
TEST(BenchOptions, ComNameIsThePortNumberAndVersionHasItsShortForm)
{
    FlashOptions options;
    QString error;
    ASSERT_TRUE(ParseFlashOptions({QStringLiteral("bramlet-flash"), QStringLiteral("--port"), QStringLiteral("com3")},
                                  options, error));
    EXPECT_EQ(options.portNumber, 3);
    EXPECT_TRUE(options.portDevice.isEmpty());
    ASSERT_TRUE(ParseFlashOptions({QStringLiteral("bramlet-flash"), QStringLiteral("-V")}, options, error));
    EXPECT_EQ(options.action, FlashAction::Version);
}
