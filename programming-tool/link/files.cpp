// Hex text and the kind of an application file.

#include "line_reader.h"
#include "link_internal.h"
#include "module1.h"
#include "srecord.h"

#include "input_file.h"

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

// The UTF-8 byte-order mark a Windows editor puts in front of a text.
constexpr char kUtf8Bom[] = "\xEF\xBB\xBF";
constexpr qsizetype kUtf8BomSize = 3;

// Characters of a first line shown in a refusal, at the most.
constexpr qsizetype kFirstLineShown = 40;

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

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

// The first line that is not blank, without the blanks in front of it; false when the file has
// none.
bool FirstRecordLine(LineReader& reader, QByteArray& line)
{
    for (int blank = 0; blank <= kLeadingBlankMax && reader.Next(line); ++blank) {
        line = LeadingBlanksDropped(line);
        if (!line.isEmpty())
            return true;
    }
    return false;
}

// Whether the bytes read as text: printable characters (UTF-8 included), blanks and line ends,
// and nothing else. A binary image of any size holds other bytes almost surely.
bool ReadsAsText(QByteArrayView bytes)
{
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && u != '\t' && u != '\n' && u != '\r' && u != '\f')
            return false;
        if (u == 0x7F)
            return false;
    }
    // Bytes that are no UTF-8 do not come back the same from a round trip.
    const QByteArray again = QString::fromUtf8(bytes.data(), bytes.size()).toUtf8();
    return QByteArrayView(again) == bytes;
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

QString RecordFault(const SRecord& record)
{
    if (record.addressBytes == 0)
        return QStringLiteral("its type \"S") + PrintableName(QString(QLatin1Char(record.type)))
               + QStringLiteral("\" is not a record type (S0 to S3, S5 to S9)");
    if (!record.checksumOk) {
        QByteArray fromCount(1, static_cast<char>(record.count));
        for (int i = record.addressBytes - 1; i >= 0; --i)
            fromCount.append(static_cast<char>((record.address >> (8 * i)) & 0xFF));
        fromCount.append(record.data);
        return QStringLiteral("its checksum is ") + TwoHexDigits(record.checksum)
               + QStringLiteral(", where the record's bytes give ") + TwoHexDigits(SRecordChecksum(fromCount));
    }
    return QString();
}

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

QByteArrayView TextStart(QByteArrayView bytes)
{
    return bytes.startsWith(QByteArrayView(kUtf8Bom, kUtf8BomSize)) ? bytes.sliced(kUtf8BomSize) : bytes;
}

QByteArray LeadingBlanksDropped(const QByteArray& line)
{
    qsizetype at = 0;
    while (at < line.size() && IsBlank(line[at]))
        ++at;
    return at == 0 ? line : line.sliced(at);
}

FileType GetFileType(const QString& fileName)
{
    if (!InputFileProblem(fileName).isEmpty())
        return FileType::Binary;
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return FileType::Binary;
    // A byte-order mark, blank lines and blanks before the first record are passed over, as the
    // sender passes them over: such a file is still S-record text, never programmed as data.
    const QByteArray head = file.read(kApplicationHeadBytes);
    LineReader reader(TextStart(head).toByteArray());
    reader.Open();
    QByteArray line;
    if (!FirstRecordLine(reader, line))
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
    // A device or a pipe may never end, and a FIFO's opening alone waits for a writer: only a
    // regular file is opened at all.
    if (QFileInfo::exists(fileName) && !InputFileProblem(fileName).isEmpty()) {
        refusal = QStringLiteral("The file '") + PrintableName(fileName) + QStringLiteral("' is not a regular file")
                  + InputFileProblem(fileName).section(QStringLiteral("regular file"), 1)
                  + QStringLiteral(", so it cannot be programmed.");
        return false;
    }
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        refusal = FileErrorText(fileName, file.errorString());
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
    const QString shownName = PrintableName(fileName);
    if (size == 0) {
        refusal = QStringLiteral("The file '") + shownName + QStringLiteral("' is empty: there is nothing to program.");
        return false;
    }
    LineReader reader(TextStart(bytes).toByteArray());
    reader.Open();
    QByteArray line;
    const bool any = FirstRecordLine(reader, line);
    const int lineNumber = reader.LineNumber();
    if (format != FileFormat::Binary && !any && ReadsAsText(bytes)) {
        refusal = QStringLiteral("The file '") + shownName
                  + QStringLiteral("' holds only blank lines: there is nothing to program.");
        return false;
    }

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
            refusal = QStringLiteral("The file '") + shownName
                      + QStringLiteral("' looks like Intel hex: Bramlet programs S-record text or binary images.");
            return false;
        } else if (format == FileFormat::Auto && ReadsAsText(bytes)) {
            // Text is S-record text or nothing: a comment or a header in front of the records, a
            // text saved under the wrong name, a list of the system's.
            refusal = QStringLiteral("The file '") + shownName
                      + QStringLiteral("' looks like text, not a binary image: line ") + QString::number(lineNumber)
                      + QStringLiteral(" begins \"") + PrintableName(QString::fromUtf8(line.left(kFirstLineShown)))
                      + (line.size() > kFirstLineShown ? QStringLiteral("...") : QString())
                      + QStringLiteral("\", where S-record text begins with a record (\"S1...\").\n"
                                       "--format binary sends it as raw bytes.");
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
