// The hex file's check before the upload: what is taken, where reading stops, and that a file or
// a line without end is cut off at its bound.
#include "hex_file.h"
#include "hex_text.h"

#include <QBuffer>
#include <QFile>
#include <gtest/gtest.h>

#include <numeric>

namespace {

HexFileLoad Load(QByteArray bytes)
{
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    return LoadHexFile(file);
}

// A record of n data bytes: n * 2 + 11 characters, without a line end.
std::string RecordOf(int n)
{
    std::string line = DataRecord(0x0100, std::vector<uint8_t>(static_cast<size_t>(n), 0x5A));
    return line.substr(0, line.size() - 2);
}

struct TakenCase {
    const char* name;
    std::string text;
    std::vector<int> lengths;  // bytes on the wire of each record taken
    qint64 read;               // bytes of the file the upload steps over in all
};

class HexFileTakenTest : public ::testing::TestWithParam<TakenCase> {};

TEST_P(HexFileTakenTest, TakesEveryRecordUpToTheEnd)
{
    const TakenCase& c = GetParam();
    const HexFileLoad load = Load(QByteArray::fromStdString(c.text));
    ASSERT_TRUE(load.ok) << load.problem.reason.toStdString();
    std::vector<int> lengths;
    qint64 read = load.image.endBytes;
    for (const HexImage::Record& r : load.image.records) {
        lengths.push_back(r.length);
        read += r.fileBytes;
    }
    EXPECT_EQ(lengths, c.lengths);
    EXPECT_EQ(read, c.read);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HexFileTakenTest,
    ::testing::Values(
        TakenCase{"crlf_lines", ":00000001FF\r\n", {5}, 13},
        TakenCase{"last_line_without_end", ":020000040001F9\n:00000001FF", {7, 5}, 27},
        TakenCase{"blank_line_ends_and_the_rest_is_not_read",
                  ":00000001FF\n\r\nnot a record at all\n", {5}, 14},
        TakenCase{"longest_record", RecordOf(255) + "\r\n" + ":00000001FF\n", {260, 5}, 535}),
    [](const auto& info) { return std::string(info.param.name); });

// Every record's type and checksum are checked, and a file without a record is no hex file: none
// of these sends a byte.
TEST(HexFileTest, RefusesWhatNoDeviceShouldBeErasedFor)
{
    struct Case {
        const char* text;
        int line;
        const char* reason;
    };
    for (const Case& c :
         {Case{"", 1, "the file is empty"},
          Case{"\r\n:00000001FF\n", 1, "a blank line comes before any record"},
          Case{":00000001FE\n", 1, "the checksum is FE, where the record's bytes give FF"},
          Case{":020000040001F9\n:00000001FF\n:00000006FA\n", 3, "record type 06 is not one of 00 to 05"}}) {
        SCOPED_TRACE(c.text);
        const HexFileLoad load = Load(QByteArray(c.text));
        EXPECT_FALSE(load.ok);
        EXPECT_EQ(load.problem.line, c.line);
        EXPECT_EQ(load.problem.reason, QString::fromLatin1(c.reason));
    }
}

TEST(HexFileTest, RecordBytesAreTheLineDigits)
{
    const HexFileLoad load = Load(":10010000214601360121470136007EFE09D2190140\n");
    ASSERT_TRUE(load.ok);
    const std::vector<unsigned char> expected = {0x10, 0x01, 0x00, 0x00, 0x21, 0x46, 0x01,
                                                 0x36, 0x01, 0x21, 0x47, 0x01, 0x36, 0x00,
                                                 0x7E, 0xFE, 0x09, 0xD2, 0x19, 0x01, 0x40};
    EXPECT_EQ(load.image.bytes, expected);
}

// Reading stops at the bound, whatever follows: a line one character longer than the longest
// record, and a file that goes on past the limit (here without a line end, as /dev/zero).
TEST(HexFileTest, StopsAtTheBoundsOfALineAndOfTheFile)
{
    const HexFileLoad line = Load(QByteArray::fromStdString(RecordOf(255) + "0\n"));
    EXPECT_FALSE(line.ok);
    EXPECT_EQ(line.problem.line, 1);
    EXPECT_EQ(line.problem.reason, QStringLiteral("the line is longer than 521 characters"));

    QByteArray carriageReturns(600, '\r');
    const HexFileLoad returns = Load(":00000001FF\n" + carriageReturns + "\n");
    EXPECT_FALSE(returns.ok);
    EXPECT_EQ(returns.problem.line, 2);

    QFile zero(QStringLiteral("/dev/zero"));
    ASSERT_TRUE(zero.open(QIODevice::ReadOnly));
    const HexFileLoad endless = LoadHexFile(zero);
    EXPECT_FALSE(endless.ok);
    EXPECT_EQ(endless.problem.line, 1);
    EXPECT_EQ(endless.problem.reason, QStringLiteral("the line is longer than 521 characters"));

    // Whole lines, 32 MiB and one byte more: refused as the limit is passed.
    const std::string record = RecordOf(16) + "\r\n";
    std::string big;
    big.reserve(size_t(kHexFileLimit) + record.size());
    while (big.size() <= size_t(kHexFileLimit))
        big += record;
    const HexFileLoad tooBig = Load(QByteArray::fromStdString(big));
    EXPECT_FALSE(tooBig.ok);
    EXPECT_EQ(tooBig.problem.line, static_cast<int>(kHexFileLimit / qint64(record.size())) + 1);
    EXPECT_EQ(tooBig.problem.reason,
              QStringLiteral("the file goes on beyond 32 MiB, the most a hex file may hold"));
}

TEST(HexFileTest, MessageKeepsTheFixedTextAsItsFirstLine)
{
    EXPECT_EQ(InvalidHexFileText(QStringLiteral("/x/app.hex"), HexFileProblem{7, QStringLiteral("why")}),
              QStringLiteral("Error: Invalid Intel hex file\n/x/app.hex, line 7: why"));
}

}  // namespace
