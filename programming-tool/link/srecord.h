#pragma once
// S-record text: every rule of one line, in one place. A pure reader, free of files, ports and
// windows: a line in (without its line end), a record out, or the reason it is refused.
//
//   position 1        "S"
//   position 2        record type: "0" to "9" in a well-formed file (any character is kept)
//   positions 3-4     count: two hex digits, the number of bytes that follow it
//   then              address: 2 bytes in types 0, 1, 5, 9; 3 in types 2, 6, 8; 4 in types 3, 7
//   then              data, two hex digits per byte
//   last two          checksum: 255 minus the sum of the count, address and data bytes, modulo 256
//
// Hex digits are read in either case. Every character after the type is a hex digit, in pairs;
// the count must match what follows it on the line and leave room for the address and checksum.
// A wrong checksum does not refuse a line: the record tells it, and each reader decides.
//
// The readers and what each takes from a record:
//   GetFileType (files.cpp)        the first record only; S-record text when it is of a type
//                                  "0" to "9" and its checksum is right
//   loader images (loaders.cpp)    types 1 and 2 carry data; every other type is skipped
//   programming (programming.cpp)  every record goes out in its binary form, checksum as written

#include <QByteArray>
#include <QByteArrayView>
#include <QChar>
#include <QString>
#include <cstdint>

// The longest line of a record: "S", the type, the count and 255 bytes in hex.
constexpr int kSRecordLineMax = 4 + 255 * 2;

enum class SRecordRefusal {
    None,
    TooLong,        // longer than kSRecordLineMax
    NotS,           // does not begin with "S" (a blank before it included)
    NoType,         // "S" alone
    NotHex,         // a character after the type is not a hex digit
    OddDigits,      // the hex digits after the type do not pair up
    CountMismatch,  // the count is not the number of bytes that follow it, or leaves no room
                    // for the type's address and the checksum
};

struct SRecord {
    char type = 0;           // the character after "S"
    uint8_t count = 0;       // bytes after the count: address, data, checksum
    int addressBytes = 0;    // 2, 3 or 4 by type; 0 for a type without a known address size
    uint32_t address = 0;
    QByteArray data;
    uint8_t checksum = 0;    // as the line gives it
    bool checksumOk = false; // it equals the checksum of the count, address and data
};

// Reads one line. On success fills record and returns true; otherwise leaves record alone, sets
// why and returns false.
bool ReadSRecord(QByteArrayView line, SRecord& record, SRecordRefusal& why);

// The start of a line up to the end of the record that its count describes: what the first
// record of a file is judged by. The whole line when the count cannot be read or reaches past it.
QByteArrayView SRecordByCount(QByteArrayView line);

// Why a line was refused, in words for the operator ("the line is too long").
QString SRecordRefusalText(SRecordRefusal why);

// Address bytes of a record type: 2, 3 or 4, or 0 for a type without a known address size.
int SRecordAddressBytes(char type);

// The binary form of a record, as it goes to the target: "S" and the type as characters, then
// the count, address, data and checksum as bytes, the checksum as the line gave it.
QByteArray SRecordBinary(const SRecord& record);

// The checksum rule, for records and for the packets framed like them: 255 minus the sum of the
// bytes from the count on, modulo 256.
uint8_t SRecordChecksum(QByteArrayView fromCount);

// Checksum of a record's count, address and data given as hex text, taken two digits at a time
// (a last odd digit on its own), as two upper-case hex digits; the empty text when a character
// is not a hex digit.
QString SRecChecksum(const QString& text);

// Value of a hex digit in either case, or -1 for any other character.
int HexDigit(QChar c);
