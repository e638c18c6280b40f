#pragma once
// Bytes that came from the wire, in words a person can read without harm: never the bytes
// themselves (a device may send terminal escape sequences or a flood), always hex, and at most
// the first 16 of them: "1B 5D 32 3B ... (+120 more)".

#include <QByteArray>
#include <QString>

// How many bytes WireBytesText shows before it says how many more there are.
inline constexpr qsizetype kWireBytesShown = 16;

// "1B 5D 32", or "1B 5D 32 3B ... (+120 more)" when there are more than kWireBytesShown; empty
// for no bytes.
QString WireBytesText(const unsigned char* bytes, qsizetype count);
QString WireBytesText(const QByteArray& bytes);

// True when every byte is printable ASCII (20h to 7Eh) and there is at least one.
bool IsPrintableAscii(const unsigned char* bytes, qsizetype count);
