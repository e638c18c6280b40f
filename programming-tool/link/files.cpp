// Hex text and the kind of an application file.

#include "line_reader.h"
#include "module1.h"
#include "srecord.h"

namespace {

// Largest value HexToLong gives: the top of a signed 32-bit number.
constexpr qint64 kHexToLongMax = 0x7FFFFFFF;

// Blank lines passed over before the first record, at the most.
constexpr int kLeadingBlankMax = 4096;
// A first record needs room for an address: a count of 00 or 01 makes no S-record text.
constexpr int kFirstRecordMinCount = 2;

}  // namespace

bool HexToLong(const QString& text, int32_t* value)
{
    qint64 sum = 0;
    for (const QChar c : text) {
        const int d = HexDigit(c);
        if (d < 0)
            return false;
        sum = sum * 16 + d;
        if (sum > kHexToLongMax)
            return false;
    }
    if (value)
        *value = static_cast<int32_t>(sum);
    return true;
}

FileType GetFileType(const QString& fileName)
{
    LineReader reader(fileName);
    if (!reader.Open())
        return FileType::Binary;
    // Blank lines before the first record are passed over, as the sender passes them over: such a
    // file is still S-record text, never programmed as data.
    QByteArray line;
    bool found = false;
    for (int blank = 0; blank <= kLeadingBlankMax && reader.Next(line); ++blank) {
        if (!line.isEmpty()) {
            found = true;
            break;
        }
    }
    if (!found)
        return FileType::Binary;

    // Only the first record decides; what follows it on its line is the sender's business.
    SRecord record;
    SRecordRefusal why = SRecordRefusal::None;
    if (!ReadSRecord(SRecordByCount(line), record, why))
        return FileType::Binary;
    const bool digitType = record.type >= '0' && record.type <= '9';
    if (!digitType || record.count < kFirstRecordMinCount || !record.checksumOk)
        return FileType::Binary;
    return FileType::SRecord;
}
