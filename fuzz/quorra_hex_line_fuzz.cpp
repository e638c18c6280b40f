// libFuzzer target: Quorra's hex file check, line reader and record decoder on any bytes. The
// check takes a file whole or refuses it at a line with a reason; a file it takes is one whose
// every record turns back into the digits of its line, count + 5 bytes each, up to the first blank
// line. The line reader reads and counts every byte once, no line overruns its buffer, and a line
// is refused exactly when it is not an even number of hex digits after the colon.
#include "hex_file.h"
#include "hex_record.h"

#include <QBuffer>
#include <QByteArray>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

void Check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "hex line rule broken: %s\n", what);
        std::abort();
    }
}

bool IsHexDigit(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

// The whole file through the check the upload makes before it sends anything.
void CheckWholeFile(QByteArray bytes)
{
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);
    const HexFileLoad load = LoadHexFile(file);
    if (!load.ok) {
        Check(load.problem.line >= 1 && !load.problem.reason.isEmpty(), "a refusal names line and reason");
        Check(load.image.records.empty() && load.image.bytes.empty(), "a refused file loads nothing");
        return;
    }
    const HexImage& image = load.image;
    // The lines before the first blank one (or the end), without their carriage returns.
    QList<QByteArray> lines;
    qint64 read = 0;
    for (qsizetype at = 0; at <= bytes.size();) {
        qsizetype end = bytes.indexOf('\n', at);
        const bool lastLine = end < 0;
        if (lastLine)
            end = bytes.size();
        QByteArray line = bytes.mid(at, end - at);
        const qint64 lineBytes = line.size() + (lastLine ? 0 : 1);
        line.replace('\r', QByteArray());
        if (line.isEmpty()) {
            Check(image.endBytes == lineBytes, "the blank line's bytes are stepped over at the end");
            break;
        }
        lines << line;
        read += lineBytes;
        if (lastLine)
            break;
        at = end + 1;
    }
    Check(qsizetype(image.records.size()) == lines.size(), "one record for every line before the end");
    uint32_t offset = 0;
    qint64 stepped = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const HexImage::Record& r = image.records[size_t(i)];
        Check(r.offset == offset, "records lie one after the other");
        Check(r.length >= 5 && r.length == image.bytes[r.offset] + 5, "count + 5 bytes");
        Check(lines[i].size() <= kLongestHexLine && lines[i].front() == ':', "a record line");
        QByteArray digits;
        for (int k = 0; k < r.length; ++k) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", image.bytes[r.offset + k]);
            digits += pair;
        }
        Check(digits == lines[i].mid(1).toUpper(), "record bytes give back the line's digits");
        offset += r.length;
        stepped += r.fileBytes;
    }
    Check(stepped == read, "every byte of the lines sent is stepped over once");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CheckWholeFile(bytes);
    QBuffer file(&bytes);
    file.open(QIODevice::ReadOnly);

    qint64 steps = 0;
    char line[kLineBufferSize];
    unsigned char record[kRecordBufferSize];
    while (!file.atEnd()) {
        const qint64 start = file.pos();
        const qint64 stepsBefore = steps;
        const int length = ReadHexLine(line, file, [&steps] { ++steps; });
        Check(steps - stepsBefore == file.pos() - start, "one progress step per byte read");
        Check(length >= 0, "length not negative");
        const int stored = length < kLineBufferSize - 1 ? length : kLineBufferSize - 1;
        Check(line[stored] == '\0', "line terminated after what was stored");

        if (length == 0 || length >= kLineBufferSize || line[0] != ':')
            continue;  // the upload refuses these lines before decoding
        bool wellFormed = (length - 1) % 2 == 0;
        for (int i = 1; i < length; ++i)
            wellFormed = wellFormed && IsHexDigit(line[i]);

        const int count = DecodeHexRecord(record, line, length);
        Check((count != kInvalidRecord) == wellFormed, "refused exactly when not hex pairs");
        if (count == kInvalidRecord)
            continue;
        Check(count == (length - 1) / 2, "one byte per pair of digits");
        for (int i = 0; i < count; ++i) {
            char pair[3];
            std::snprintf(pair, sizeof pair, "%02X", record[i]);
            Check(std::toupper(static_cast<unsigned char>(line[1 + 2 * i])) == pair[0]
                      && std::toupper(static_cast<unsigned char>(line[2 + 2 * i])) == pair[1],
                  "record bytes give back the line's digits");
        }
    }
    Check(steps == static_cast<qint64>(size), "every byte of the file read once");
    return 0;
}
