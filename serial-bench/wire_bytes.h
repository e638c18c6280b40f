#pragma once
// Bytes that came from the target or the line, in words an operator, a log or a terminal can take:
// never raw, since a loader that goes wrong (or a line that floods) can send anything, terminal
// escape sequences included, and as much as it likes.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <cstdint>

// At most this many bytes are written out; the rest is counted.
inline constexpr qsizetype kWireBytesShown = 16;

// "C5h", as messages name a single byte.
QString HexByteText(std::uint8_t byte);

// "1B 5D 32 3B", and after the first kWireBytesShown bytes "... (+120 more)"; empty for none.
QString WireBytesText(QByteArrayView bytes);
QString WireBytesText(const unsigned char* bytes, qsizetype count);

// A reply as the operator reads it: the characters themselves when every one is printable ASCII
// and there are at most kWireBytesShown of them ("?", "*#"), else WireBytesText.
QString WireReplyText(QByteArrayView bytes);

// True when every byte is printable ASCII (20h to 7Eh) and there is at least one.
bool IsPrintableAscii(QByteArrayView bytes);
bool IsPrintableAscii(const unsigned char* bytes, qsizetype count);
