// The device's bytes in words: hex, the first 16, then how many more.
#include "wire_bytes.h"

#include <gtest/gtest.h>

namespace {

// Checks the three byte renderings against a table of cases, where each case gives the bytes, the
// expected hex text, whether they count as printable ASCII and the expected reply text. The
// parameterised test runs all three functions over every case, and the case name becomes the test
// name.
struct WireCase {
    const char* name;
    QByteArray bytes;
    const char* text;
    bool printable;
    const char* reply;    // as a reply is shown: itself when short and printable
};

class WireBytesTest : public ::testing::TestWithParam<WireCase> {};

TEST_P(WireBytesTest, ShowsHexAndHowManyMore)
{
    const WireCase& c = GetParam();
    EXPECT_EQ(WireBytesText(c.bytes), QString::fromLatin1(c.text));
    EXPECT_EQ(IsPrintableAscii(reinterpret_cast<const unsigned char*>(c.bytes.constData()), c.bytes.size()),
              c.printable);
    EXPECT_EQ(WireReplyText(c.bytes), QString::fromLatin1(c.reply));
}

// The cases cover the edges. Empty bytes give empty text and are not printable. Exactly 16 bytes
// show no tail. Four escape bytes plus 132 letters make 136, so 16 are shown and "+120 more" is
// added. Seventeen printable bytes still come out as hex because the reply is longer than 16. A
// line end makes the text non-printable.
INSTANTIATE_TEST_SUITE_P(
    Bytes, WireBytesTest,
    ::testing::Values(
        WireCase{"none", QByteArray(), "", false, ""},
        WireCase{"one_letter", QByteArray("2"), "32", true, "2"},
        WireCase{"escape_sequence", QByteArray("\x1b]2;x\x07"), "1B 5D 32 3B 78 07", false, "1B 5D 32 3B 78 07"},
        WireCase{"sixteen", QByteArray(16, '\x7f'), "7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F", false,
                 "7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F 7F"},
        WireCase{"more_than_sixteen", QByteArray("\x1b]2;") + QByteArray(132, 'A'),
                 "1B 5D 32 3B 41 41 41 41 41 41 41 41 41 41 41 41 ... (+120 more)", false,
                 "1B 5D 32 3B 41 41 41 41 41 41 41 41 41 41 41 41 ... (+120 more)"},
        WireCase{"text_with_a_line_end", QByteArray("OK\r\n"), "4F 4B 0D 0A", false, "4F 4B 0D 0A"},
        WireCase{"short_printable_reply", QByteArray("?x"), "3F 78", true, "?x"},
        WireCase{"long_printable_reply", QByteArray(17, 'A'),
                 "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 ... (+1 more)", true,
                 "41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 41 ... (+1 more)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
