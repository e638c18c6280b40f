// Hex text and the kind of an application file.

#include "line_reader.h"
#include "link_internal.h"
#include "module1.h"
#include "srecord.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace {

// Largest value HexToLong gives: the top of a signed 32-bit number.
constexpr qint64 kHexToLongMax = 0x7FFFFFFF;

// Blank lines passed over before the first record, at the most.
constexpr int kLeadingBlankMax = 4096;
// A first record needs room for an address: a count of 00 or 01 makes no S-record text.
constexpr int kFirstRecordMinCount = 2;

bool IsHexAt(QByteArrayView line, qsizetype i)
{
    return i < line.size() && HexDigit(QLatin1Char(line[i])) >= 0;
}

bool IsPrintable(QByteArrayView text)
{
    for (const char c : text) {
        if (c < 0x20 || c > 0x7E)
            return false;
    }
    return true;
}

// "S", a digit and a hex count, in printable text up to the record's end: the start of an
// S-record, whatever else is wrong with it. Raw bytes almost never look like this.
bool ShapedLikeSRecord(QByteArrayView line)
{
    return line.size() >= 4 && line[0] == 'S' && line[1] >= '0' && line[1] <= '9' && IsHexAt(line, 2)
           && IsHexAt(line, 3) && IsPrintable(SRecordByCount(line));
}

// A colon and hex digits in printable text: an Intel hex record.
bool ShapedLikeIntelHex(QByteArrayView line)
{
    return line.size() >= 3 && line[0] == ':' && IsHexAt(line, 1) && IsHexAt(line, 2) && IsPrintable(line);
}

// The first line that is not blank, and its number; false when the file has none.
bool FirstRecordLine(LineReader& reader, QByteArray& line)
{
    for (int blank = 0; blank <= kLeadingBlankMax && reader.Next(line); ++blank) {
        if (!line.isEmpty())
            return true;
    }
    return false;
}

QString TwoHexDigits(uint8_t value)
{
    return QString::number(value, 16).toUpper().rightJustified(2, QLatin1Char('0'));
}

// Why a first line shaped like an S-record is not one that can be sent; empty when it is.
QString FirstRecordFault(QByteArrayView line)
{
    const QByteArrayView text = SRecordByCount(line);
    SRecord record;
    SRecordRefusal why = SRecordRefusal::None;
    if (!ReadSRecord(text, record, why))
        return SRecordRefusalText(why);
    if (record.count < kFirstRecordMinCount)
        return QStringLiteral("the record's count leaves no room for an address");
    if (!record.checksumOk) {
        const uint8_t computed = SRecordChecksum(QByteArray::fromHex(text.sliced(2, text.size() - 4).toByteArray()));
        return QStringLiteral("its checksum is ") + TwoHexDigits(record.checksum)
               + QStringLiteral(", where the record's bytes give ") + TwoHexDigits(computed);
    }
    return QString();
}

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

bool ReadApplicationFile(const QString& fileName, QByteArray& bytes, qint64& size, QString& refusal)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        refusal = FileErrorText(fileName, file.errorString());
        return false;
    }
    // A device or a pipe may never end.
    if (!QFileInfo(fileName).isFile()) {
        refusal = QStringLiteral("The file '") + fileName
                  + QStringLiteral("' is not a regular file (a device, a pipe or a folder), so it cannot be "
                                   "programmed.");
        return false;
    }
    size = file.size();
    // A file too large for any kind is read only as far as its first record, which says what it
    // would have been; one byte past the limit tells a file that grew meanwhile.
    bytes = file.read(size > kSRecordTextMax ? kApplicationHeadBytes : kSRecordTextMax + 1);
    if (file.error() != QFileDevice::NoError) {
        refusal = FileErrorText(fileName, file.errorString());
        return false;
    }
    size = std::max<qint64>(size, bytes.size());
    return true;
}

bool ClassifyApplicationBytes(const QString& fileName, const QByteArray& bytes, qint64 size, FileFormat format,
                              FileType& type, QString& refusal)
{
    LineReader reader(bytes);
    reader.Open();
    QByteArray line;
    const bool any = FirstRecordLine(reader, line);
    const int lineNumber = reader.LineNumber();

    FileType found = FileType::Binary;
    if (format != FileFormat::Binary && any) {
        if (ShapedLikeSRecord(line)) {
            const QString fault = FirstRecordFault(line);
            if (!fault.isEmpty()) {
                refusal = LineErrorText(fileName, lineNumber, fault)
                          + QStringLiteral("\nThe file begins like S-record text, so it is not taken for a "
                                           "binary image.");
                return false;
            }
            found = FileType::SRecord;
        } else if (ShapedLikeIntelHex(line)) {
            refusal = QStringLiteral("The file '") + fileName
                      + QStringLiteral("' looks like Intel hex: Bramlet programs S-record text or binary images.");
            return false;
        }
    }
    if (format == FileFormat::SRecord && found != FileType::SRecord) {
        refusal = QStringLiteral("The file '") + fileName
                  + QStringLiteral("' is not S-record text: its first line is not an S-record.");
        return false;
    }
    const qint64 limit = found == FileType::SRecord ? kSRecordTextMax : kBinaryImageMax;
    if (size > limit) {
        refusal = QStringLiteral("The file '") + fileName + QStringLiteral("' is too large: ")
                  + QString::number(size) + QStringLiteral(" bytes, where ")
                  + (found == FileType::SRecord ? QStringLiteral("S-record text") : QStringLiteral("a binary image"))
                  + QStringLiteral(" may have ") + QString::number(limit) + QStringLiteral(" at the most.");
        return false;
    }
    type = found;
    return true;
}

bool ClassifyApplication(const QString& fileName, FileFormat format, FileType& type, QString& refusal)
{
    QByteArray bytes;
    qint64 size = 0;
    return ReadApplicationFile(fileName, bytes, size, refusal)
           && ClassifyApplicationBytes(fileName, bytes, size, format, type, refusal);
}
