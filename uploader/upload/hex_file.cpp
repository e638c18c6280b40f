#include "hex_file.h"

#include "hex_record.h"
#include "wire_bytes.h"

#include <algorithm>

namespace {

constexpr char kCarriageReturn = 0x0D;
constexpr char kLineFeed = 0x0A;
constexpr char kRecordMark = ':';
constexpr int kRecordOverhead = 5;  // count, address high, address low, type, checksum
// A line may end with a carriage return and a line feed; any more bytes without a line feed make
// it too long.
constexpr int kLongestRawLine = kLongestHexLine + 2;
constexpr qint64 kReadChunk = 64 * 1024;

const char kInvalidHexFileText[] = "Error: Invalid Intel hex file";

// The record types of Intel hex: data, end of file, extended segment address, start segment
// address, extended linear address, start linear address.
constexpr unsigned char kLastRecordType = 0x05;
constexpr int kTypeIndex = 3;  // in the record's bytes: count, address high, address low, type

QString HexPair(unsigned char byte)
{
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

bool IsHexDigit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Why line (its characters without the line end) is not a record, or nothing when it is one.
QString LineProblem(const QByteArray& line)
{
    if (line.front() != kRecordMark) {
        return QStringLiteral("the line does not start with \":\" (it starts with %1)")
            .arg(WireBytesText(line.left(4)));
    }
    for (qsizetype i = 1; i < line.size(); ++i) {
        if (!IsHexDigit(line[i])) {
            return QStringLiteral("character %1 (%2) is not a hex digit")
                .arg(i + 1)
                .arg(WireBytesText(line.mid(i, 1)));
        }
    }
    const qsizetype digits = line.size() - 1;
    if (digits % 2 != 0)
        return QStringLiteral("an odd number of hex digits (%1) after the colon").arg(digits);
    const qsizetype bytes = digits / 2;
    if (bytes < kRecordOverhead) {
        return QStringLiteral("%1 bytes after the colon; a record has at least %2")
            .arg(bytes)
            .arg(kRecordOverhead);
    }
    const QByteArray record = QByteArray::fromHex(line.mid(1));
    const int count = static_cast<unsigned char>(record.at(0));
    if (bytes != count + kRecordOverhead) {
        return QStringLiteral("the count byte says %1 data bytes, the line holds %2")
            .arg(count)
            .arg(bytes - kRecordOverhead);
    }
    const auto type = static_cast<unsigned char>(record.at(kTypeIndex));
    if (type > kLastRecordType)
        return QStringLiteral("record type %1 is not one of 00 to 05").arg(HexPair(type));
    unsigned sum = 0;
    for (qsizetype i = 0; i + 1 < record.size(); ++i)
        sum += static_cast<unsigned char>(record.at(i));
    const auto computed = static_cast<unsigned char>(0x100 - (sum & 0xFF));
    const auto written = static_cast<unsigned char>(record.back());
    if (computed != written) {
        return QStringLiteral("the checksum is %1, where the record's bytes give %2")
            .arg(HexPair(written), HexPair(computed));
    }
    return QString();
}

}  // namespace

HexFileLoad LoadHexFile(QIODevice& file)
{
    HexFileLoad load;
    HexImage& image = load.image;
    const auto refuse = [&load](int lineNumber, const QString& reason) {
        load.ok = false;
        load.image = HexImage{};
        load.problem = HexFileProblem{lineNumber, reason};
        return load;
    };

    QByteArray chunk;
    qsizetype at = 0;     // in chunk
    qint64 fileRead = 0;  // bytes taken from the file
    QByteArray line;      // characters of the line being read, without the line end
    line.reserve(kLongestHexLine + 1);
    qint64 lineBytes = 0;  // of the line being read, its line end included
    int lineNumber = 1;
    unsigned char record[kRecordBufferSize];

    for (;;) {
        if (at == chunk.size()) {
            // Never beyond the limit: a file that ends exactly there is whole.
            chunk = file.read(std::min(kReadChunk, kHexFileLimit + 1 - fileRead));
            at = 0;
        }
        const bool atEnd = chunk.isEmpty();
        const char c = atEnd ? kLineFeed : chunk[at++];
        if (!atEnd) {
            ++lineBytes;
            if (++fileRead > kHexFileLimit) {
                return refuse(lineNumber, QStringLiteral("the file goes on beyond %1 MiB, the "
                                                         "most a hex file may hold")
                                              .arg(kHexFileLimit >> 20));
            }
        }
        if (c == kCarriageReturn) {
            if (lineBytes > kLongestRawLine)
                return refuse(lineNumber, QStringLiteral("the line is longer than %1 characters")
                                              .arg(kLongestHexLine));
            continue;
        }
        if (c != kLineFeed) {
            if (line.size() == kLongestHexLine || lineBytes > kLongestRawLine)
                return refuse(lineNumber, QStringLiteral("the line is longer than %1 characters")
                                              .arg(kLongestHexLine));
            line.append(c);
            continue;
        }
        if (line.isEmpty()) {
            // A blank line or the end of the file: the end of what is sent. A file that ends
            // before its first record sends nothing, and no device is erased for it.
            if (image.records.empty())
                return refuse(lineNumber, atEnd && lineNumber == 1 ? QStringLiteral("the file is empty")
                                                                   : QStringLiteral("a blank line comes before any record"));
            image.endBytes = lineBytes;
            load.ok = true;
            return load;
        }
        const QString problem = LineProblem(line);
        if (!problem.isEmpty())
            return refuse(lineNumber, problem);
        const int count = DecodeHexRecord(record, line.constData(), static_cast<int>(line.size()));
        image.records.push_back(HexImage::Record{static_cast<uint32_t>(image.bytes.size()),
                                                 static_cast<uint16_t>(count),
                                                 static_cast<uint16_t>(lineBytes)});
        image.bytes.insert(image.bytes.end(), record, record + count);
        if (atEnd) {
            load.ok = true;
            return load;
        }
        line.clear();
        lineBytes = 0;
        ++lineNumber;
    }
}

QString InvalidHexFileText(const QString& path, const HexFileProblem& problem)
{
    return QStringLiteral("%1\n%2, line %3: %4")
        .arg(QString::fromLatin1(kInvalidHexFileText), path)
        .arg(problem.line)
        .arg(problem.reason);
}
