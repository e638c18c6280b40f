// libFuzzer target: Quorra's hex line reader and record decoder on any bytes. Every byte of the
// file is read and counted once, no line overruns its buffer, a line is refused exactly when it
// is not an even number of hex digits after the colon, and a record that is taken turns back
// into the digits of its line.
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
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
