// The S-record line reader; the layout of a line is described in srecord.h.

#include "srecord.h"

namespace {

// The marker every line must begin with; ReadSRecord checks it and SRecordBinary writes it back as
// a character.
constexpr char kStart = 'S';
constexpr int kHeadLength = 2;       // "S" and the type, before the hex digits
constexpr int kChecksumBytes = 1;
// The checksum is this base minus the low byte of the sum, which is the one's complement of that
// byte.
constexpr uint8_t kChecksumBase = 0xFF;

}  // namespace

// Compares the raw UTF-16 code unit against ASCII ranges, so any non-ASCII character, a fullwidth
// digit included, gives -1.
int HexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    return -1;
}

// Type '4' and any character other than a digit fall through to 0, so ReadSRecord then needs the
// count to cover only the checksum.
int SRecordAddressBytes(char type)
{
    switch (type) {
    case '0':
    case '1':
    case '5':
    case '9':
        return 2;
    case '2':
    case '6':
    case '8':
        return 3;
    case '3':
    case '7':
        return 4;
    default:
        return 0;
    }
}

// Taking the sum modulo 256 first keeps the subtraction from 0xFF in range; for the bytes 03 00 00
// the sum is 3 and the result is 0xFC.
uint8_t SRecordChecksum(QByteArrayView fromCount)
{
    unsigned sum = 0;
    for (const char byte : fromCount)
        sum += static_cast<unsigned char>(byte);
    return static_cast<uint8_t>(kChecksumBase - sum % 256);
}

// The checks run in a fixed order, so a line with several faults reports the first one: the
// length, then "S", then the type, then the hex digits, then the pairing, then the count. The
// record is written only after every check has passed.
bool ReadSRecord(QByteArrayView line, SRecord& record, SRecordRefusal& why)
{
    if (line.size() > kSRecordLineMax) {
        why = SRecordRefusal::TooLong;
        return false;
    }
    if (line.isEmpty() || line[0] != kStart) {
        why = SRecordRefusal::NotS;
        return false;
    }
    if (line.size() < kHeadLength) {
        why = SRecordRefusal::NoType;
        return false;
    }
    // The slice cannot fail here, because the size was checked above to be at least kHeadLength.
    const QByteArrayView digits = line.sliced(kHeadLength);
    for (const char c : digits) {
        if (HexDigit(QLatin1Char(c)) < 0) {
            why = SRecordRefusal::NotHex;
            return false;
        }
    }
    if (digits.size() % 2 != 0) {
        why = SRecordRefusal::OddDigits;
        return false;
    }
    QByteArray bytes;
    bytes.reserve(digits.size() / 2);
    for (qsizetype i = 0; i < digits.size(); i += 2)
        bytes.append(static_cast<char>(HexDigit(QLatin1Char(digits[i])) * 16
                                       + HexDigit(QLatin1Char(digits[i + 1]))));

    const char type = line[1];
    const int addressBytes = SRecordAddressBytes(type);
    // With no bytes the count is -1. For "S1" alone that equals bytes.size() - 1, but -1 is below
    // 2 + 1, so the line is still refused as a count mismatch.
    const int count = bytes.isEmpty() ? -1 : static_cast<unsigned char>(bytes[0]);
    // For "S1030000FC" the bytes are 03 00 00 FC: the count 3 equals 4 - 1, and 3 is at least 2
    // address bytes + 1 checksum byte, so the line is accepted.
    if (count != bytes.size() - 1 || count < addressBytes + kChecksumBytes) {
        why = SRecordRefusal::CountMismatch;
        return false;
    }

    record.type = type;
    record.count = static_cast<uint8_t>(count);
    record.addressBytes = addressBytes;
    record.address = 0;
    for (int i = 0; i < addressBytes; ++i)
        record.address = record.address << 8 | static_cast<unsigned char>(bytes[1 + i]);
    // The data is whatever the count leaves after the address and checksum; for "S1030000FC" that
    // is 3 - 2 - 1 = 0 bytes.
    record.data = bytes.mid(1 + addressBytes, count - addressBytes - kChecksumBytes);
    record.checksum = static_cast<uint8_t>(bytes.back());
    // The checksum is recomputed over the count, address and data (every byte but the last) and
    // only compared here: a mismatch is noted, not refused.
    record.checksumOk = SRecordChecksum(QByteArrayView(bytes).chopped(kChecksumBytes)) == record.checksum;
    why = SRecordRefusal::None;
    return true;
}

QByteArrayView SRecordByCount(QByteArrayView line)
{
    constexpr int kCountAt = kHeadLength;
    if (line.size() < kCountAt + 2)
        return line;
    const int high = HexDigit(QLatin1Char(line[kCountAt]));
    const int low = HexDigit(QLatin1Char(line[kCountAt + 1]));
    if (high < 0 || low < 0)
        return line;
    // Each counted byte is two hex digits after the count. For "S1030000FCxyz" the end is 2 + 2 +
    // 2 * 3 = 10, which cuts the line to "S1030000FC".
    const qsizetype end = kCountAt + 2 + 2 * (high * 16 + low);
    return end < line.size() ? line.first(end) : line;
}

QString SRecordRefusalText(SRecordRefusal why)
{
    switch (why) {
    case SRecordRefusal::None:
        return QString();
    case SRecordRefusal::TooLong:
        return QStringLiteral("the line is too long");
    case SRecordRefusal::NotS:
        return QStringLiteral("the line does not begin with \"S\"");
    case SRecordRefusal::NoType:
        return QStringLiteral("the record has no type");
    case SRecordRefusal::NotHex:
    case SRecordRefusal::OddDigits:
        return QStringLiteral("the characters after the record type are not pairs of hex digits");
    case SRecordRefusal::CountMismatch:
        return QStringLiteral("the record's count does not match the line");
    }
    // Reached only for a value outside the listed enumerators.
    return QString();
}

// The count and checksum are copied as stored, not recomputed, so a record read with a wrong
// checksum goes out unchanged. The address is written in addressBytes bytes, most significant
// first.
QByteArray SRecordBinary(const SRecord& record)
{
    QByteArray out;
    out.reserve(kHeadLength + 1 + record.addressBytes + record.data.size() + kChecksumBytes);
    out.append(kStart);
    out.append(record.type);
    out.append(static_cast<char>(record.count));
    for (int i = record.addressBytes - 1; i >= 0; --i)
        out.append(static_cast<char>((record.address >> (8 * i)) & 0xFF));
    out.append(record.data);
    out.append(static_cast<char>(record.checksum));
    return out;
}

QString SRecChecksum(const QString& text)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < text.size(); i += 2) {
        int value = 0;
        // A last odd digit is taken on its own as the value of that digit; "031" reads as 03 and
        // 01, which sum to 4 and give "FB".
        for (qsizetype j = i; j < i + 2 && j < text.size(); ++j) {
            const int d = HexDigit(text[j]);
            if (d < 0)
                return QString();
            value = value * 16 + d;
        }
        bytes.append(static_cast<char>(value));
    }
    // Width 2 with a '0' fill keeps small checksums two digits long, so 0x0A becomes "0A".
    return QStringLiteral("%1").arg(SRecordChecksum(bytes), 2, 16, QLatin1Char('0')).toUpper();
}
