/*
 * Reads one hex line byte by byte and turns a record's digits into wire bytes, on buffers the
 * caller owns, with no state kept between calls.
 */
#include "hex_record.h"

#include <QIODevice>

#include <algorithm>
#include <climits>

namespace {

constexpr char kCarriageReturn = 0x0D;
constexpr char kLineFeed = 0x0A;

// Value of one hex digit, or -1 for any other character.
int DigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

}  // namespace

int ReadHexLine(char* line, QIODevice& file, const std::function<void()>& stepProgress)
{
    qint64 length = 0;  // the whole line's, which may be longer than any int
    char c = 0;
    while (file.getChar(&c)) {
        stepProgress();
        if (c == kCarriageReturn)
            continue;
        if (c == kLineFeed)
            break;
        // Characters past the buffer are still counted, so the result tells the caller the line's
        // true length.
        if (length < kLineBufferSize - 1)
            line[length] = c;
        ++length;
    }
    // The terminator goes right after the last stored character, never past index kLineBufferSize
    // - 1.
    line[length < kLineBufferSize - 1 ? length : kLineBufferSize - 1] = '\0';
    return static_cast<int>(std::min<qint64>(length, INT_MAX));
}

int DecodeHexRecord(unsigned char* record, const char* line, int length)
{
    const int digits = length - 1;  // after the colon
    // Length 0 gives digits -1 and is refused; ":00000001FF" gives 10 digits, so 5 bytes.
    if (digits < 0 || digits % 2 != 0 || digits / 2 > kRecordBufferSize)
        return kInvalidRecord;
    // Every digit is checked before any byte is written, so a refused record is left untouched.
    for (int i = 1; i < length; ++i) {
        if (DigitValue(line[i]) < 0)
            return kInvalidRecord;
    }
    const int count = digits / 2;
    for (int i = 0; i < count; ++i) {
        const int high = DigitValue(line[1 + 2 * i]);
        const int low = DigitValue(line[2 + 2 * i]);
        record[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return count;
}
