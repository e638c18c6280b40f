#pragma once
// The whole hex file, read and checked before the first byte goes to the device: a file that is
// not Intel hex, or only partly, is refused as a whole, so that no device is ever erased for it.
// The rules are those the records go out by (see SendHexFile): lines end with a line feed, a
// carriage return is dropped, a line without characters (a blank line, or the end of the file)
// ends the file and nothing after it is read. Every line before it must be a record: a colon, then
// pairs of hex digits (upper or lower case), count + 5 of them, where count is the first pair, a
// record type from 00 to 05, and a checksum that makes all its bytes add up to 0. There must be
// one record at least: an empty file sends nothing. The address is the device's to judge.
//
// What is read is bounded: a line of more than kLongestHexLine characters (the longest record
// there is) is refused as soon as it is seen, and so is a file of more than kHexFileLimit bytes,
// so that a device or a pipe that never ends (/dev/zero) ends at once.

#include <QIODevice>
#include <QString>

#include <cstdint>
#include <vector>

// The longest record: a colon and 255 data bytes plus the count, the address, the type and the
// checksum as hex digits, 1 + 2 * (255 + 5). Its line end (a carriage return, a line feed) may
// follow.
inline constexpr int kLongestHexLine = 1 + 2 * (255 + 5);
// The most bytes a hex file may hold: 32 MiB, over ten times the text of the largest flash a
// C167-family board carries.
inline constexpr qint64 kHexFileLimit = qint64(32) << 20;

// The records of a hex file as they go out, in the order of their lines.
struct HexImage {
    struct Record {
        uint32_t offset = 0;     // of its first byte in bytes
        uint16_t length = 0;     // bytes on the wire: count + 5
        uint16_t fileBytes = 0;  // bytes of its line in the file, the line end included
    };
    std::vector<unsigned char> bytes;  // every record's bytes, one after the other
    std::vector<Record> records;       // record i comes from line i + 1
    qint64 endBytes = 0;               // bytes of the blank line that ended the file, if any
};

// Why a hex file was refused: the line (1 for the first) and the reason in words.
struct HexFileProblem {
    int line = 0;
    QString reason;
};

struct HexFileLoad {
    bool ok = false;
    HexImage image;          // when ok
    HexFileProblem problem;  // when not
};

// Reads file from where it stands to the end, or to the first blank line.
HexFileLoad LoadHexFile(QIODevice& file);

// The message of a refused file: the fixed text "Error: Invalid Intel hex file" as its first line,
// then the file, the line and the reason.
QString InvalidHexFileText(const QString& path, const HexFileProblem& problem);
