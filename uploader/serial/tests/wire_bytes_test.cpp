// The device's bytes in words: hex, the first 16, then how many more.
#include "wire_bytes.h"

#include <gtest/gtest.h>

namespace {

// One input with its expected hex text and whether IsPrintableAscii accepts it.
struct WireCase {
    const char* name;
    QByteArray bytes;
    const char* text;
    bool printable;
};

class WireBytesTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireBytesTest, ShowsHexAndHowManyMore)
{
    const WireCase& c = GetParam();
    EXPECT_EQ(WireBytesText(c.bytes), QString::fromLatin1(c.text));
    EXPECT_EQ(IsPrintableAscii(reinterpret_cast<const unsigned char*>(c.bytes.constData()), c.bytes.size()),
              c.printable);
}

// Empty gives empty text and is not printable. 4 + 132 = 136 bytes show the first 16 and then +120
// more. "OK\r\n" is not printable because 0Dh and 0Ah lie below 20h.
INSTANTIATE_TEST_SUITE_P(
    Bytes, WireBytesTest,
    ::testing::Values(
        WireCase{"none", QByteArray(), "", false},
        WireCase{"one_letter", QByteArray("2"), "32", true},
        WireCase{"escape_sequence", QByteArray("\x1b]2;x\x07"), "1B 5D 32 3B 78 07", false},
        WireCase{"sixteen", QByteArray(16, '\x7f'), "7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F", false},
        WireCase{"more_than_sixteen", QByteArray("\x1b]2;") + QByteArray(132, 'A'),
                 "1B 5D 32 3B 41 41 41 41 41 41 41 41 41 41 41 41 ... (+120 more)", false},
        WireCase{"text_with_a_line_end", QByteArray("OK\r\n"), "4F 4B 0D 0A", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
