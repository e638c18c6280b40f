// The S-record reader over one table of lines, each row named after its case.

#include "srecord.h"

#include <gtest/gtest.h>
#include <ostream>

// Readable refusals in failure messages.
void PrintTo(SRecordRefusal why, std::ostream* os)
{
    *os << static_cast<int>(why) << " (" << SRecordRefusalText(why).toStdString() << ')';
}

namespace {

// One row of the table: the line to read and the expected refusal; type, address, data and
// checksumOk are only compared when why is None.
struct LineCase {
    const char* name;
    QByteArray line;
    SRecordRefusal why;      // None: the line is a record
    char type = 0;
    uint32_t address = 0;
    QByteArray data;
    bool checksumOk = false;
};

// The record fields stay zeroed because the test returns before comparing them on a refused line.
LineCase Refused(const char* name, const QByteArray& line, SRecordRefusal why)
{
    return {name, line, why, 0, 0, {}, false};
}

// checksumOk defaults to true; only the wrong_checksum row passes false, since a bad checksum is
// reported in the record rather than refused.
LineCase Record(const char* name, const QByteArray& line, char type, uint32_t address,
                const QByteArray& data, bool checksumOk = true)
{
    return {name, line, SRecordRefusal::None, type, address, data, checksumOk};
}

// S1 with 252 data bytes of 00h: count FFh, the longest record there is.
const QByteArray kLongest = "S1FF0000" + QByteArray(252 * 2, '0') + "00";

class ReadSRecordTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadSRecordTest, ReadsTheRecordOrTellsWhyNot)
{
    const LineCase& c = GetParam();
    SRecord record;
    // A sentinel type that no real line yields, so the test can see that a refusal leaves the
    // record untouched.
    record.type = '?';
    SRecordRefusal why = SRecordRefusal::None;
    const bool ok = ReadSRecord(c.line, record, why);
    EXPECT_EQ(why, c.why);
    // ASSERT stops the case here on a mismatch, so fields of a record that was never read are not
    // compared.
    ASSERT_EQ(ok, c.why == SRecordRefusal::None);
    if (!ok) {
        EXPECT_EQ(record.type, '?') << "a refused line leaves the record alone";
        return;
    }
    EXPECT_EQ(record.type, c.type);
    EXPECT_EQ(record.address, c.address);
    EXPECT_EQ(record.data, c.data);
    EXPECT_EQ(record.checksumOk, c.checksumOk);
    // The binary form is the line's hex pairs as bytes, behind "S" and the type.
    EXPECT_EQ(SRecordBinary(record), c.line.left(2) + QByteArray::fromHex(c.line.mid(2)));
}

// Each row's name becomes the test name, so names must be unique and made of letters, digits and
// underscores. In S1040000F10A the count 04 covers two address bytes, data F1 and the checksum;
// 04+00+00+F1 = F5 and FF-F5 = 0A. The refusal rows also fix the order of the checks: "S" is
// NoType but "S1" is CountMismatch, and a trailing blank is NotHex before any odd-digit check.
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadSRecordTest,
    ::testing::Values(
        Record("s0_header", "S00600004844521B", '0', 0, "HDR"),
        Record("s1_leading_zero_checksum", "S1040000F10A", '1', 0, "\xF1"),
        Record("s2_24_bit_address", "S206012345AABB2B", '2', 0x012345, "\xAA\xBB"),
        Record("s3_32_bit_address", "S30689ABCDEF0108", '3', 0x89ABCDEF, "\x01"),
        Record("s5_count_record", "S5030003F9", '5', 3, ""),
        Record("s9_end_record", "S903F60006", '9', 0xF600, ""),
        Record("type_4_has_no_address", "S4030102F9", '4', 0, "\x01\x02"),
        Record("lower_case_digits", "S105abcdef1281", '1', 0xABCD, "\xEF\x12"),
        Record("lower_case_checksum", "S1040000F10a", '1', 0, "\xF1"),
        Record("wrong_checksum_is_told_not_refused", "S1040000F10B", '1', 0, "\xF1", false),
        Record("longest_line", kLongest, '1', 0, QByteArray(252, '\0')),
        Refused("one_character_too_long", kLongest + "0", SRecordRefusal::TooLong),
        Refused("empty", "", SRecordRefusal::NotS),
        Refused("lower_case_s", "s1040000F10A", SRecordRefusal::NotS),
        Refused("blank_before_the_s", " S1040000F10A", SRecordRefusal::NotS),
        Refused("intel_hex_line", ":0300300002337A1E", SRecordRefusal::NotS),
        Refused("s_alone", "S", SRecordRefusal::NoType),
        Refused("non_hex_digit", "S1040000FG0A", SRecordRefusal::NotHex),
        Refused("trailing_blank", "S1040000F10A ", SRecordRefusal::NotHex),
        Refused("odd_digit_count", "S1040000F10A0", SRecordRefusal::OddDigits),
        Refused("type_without_count", "S1", SRecordRefusal::CountMismatch),
        Refused("count_past_the_line", "S1050000F10A", SRecordRefusal::CountMismatch),
        Refused("count_short_of_the_line", "S1030000F10A", SRecordRefusal::CountMismatch),
        Refused("count_leaves_no_room_for_the_address", "S2030000FC", SRecordRefusal::CountMismatch)),
    [](const auto& info) { return std::string(info.param.name); });

// The cut falls 4 + 2×count characters in: count 04 keeps 12 characters. A count that runs past
// the line or is not hex leaves the line whole.
TEST(SRecordByCount, CutsTheLineWhereItsCountEnds)
{
    EXPECT_EQ(SRecordByCount("S1040000F10A  junk"), QByteArrayView("S1040000F10A"));
    EXPECT_EQ(SRecordByCount("S1040000F1"), QByteArrayView("S1040000F1")) << "count past the line";
    EXPECT_EQ(SRecordByCount("S1zz0000"), QByteArrayView("S1zz0000")) << "count not hex";
    EXPECT_EQ(SRecordByCount("S1"), QByteArrayView("S1"));
}

}  // namespace
