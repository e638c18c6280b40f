/*
 * Turns bytes into upper-case hex pairs separated by spaces, cut to the first kWireBytesShown and
 * followed by a count of the rest, and tells whether bytes are all printable ASCII.
 */
#include "wire_bytes.h"

#include <algorithm>

QString WireBytesText(const unsigned char* bytes, qsizetype count)
{
    // A zero or negative count gives empty text, with no suffix.
    if (count <= 0)
        return QString();
    const qsizetype shown = std::min(count, kWireBytesShown);
    const QByteArray head(reinterpret_cast<const char*>(bytes), shown);
    QString text = QString::fromLatin1(head.toHex(' ').toUpper());
    if (count > shown)
        text += QStringLiteral(" ... (+%1 more)").arg(count - shown);
    return text;
}

QString WireBytesText(const QByteArray& bytes)
{
    return WireBytesText(reinterpret_cast<const unsigned char*>(bytes.constData()), bytes.size());
}

bool IsPrintableAscii(const unsigned char* bytes, qsizetype count)
{
    // Empty input counts as not printable; otherwise every byte must lie from 20h to 7Eh.
    return count > 0
           && std::all_of(bytes, bytes + count, [](unsigned char b) { return b >= 0x20 && b <= 0x7E; });
}
