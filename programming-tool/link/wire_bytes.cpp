// Bytes from the wire in words.

#include "wire_bytes.h"

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

bool IsPrintableAscii(char c)
{
    return c >= 0x20 && c <= 0x7E;
}

}  // namespace

QString WireBytesText(QByteArrayView bytes)
{
    QString out;
    // Output is capped at kWireBytesShown bytes; with four more given, " ... (+4 more)" follows.
    const qsizetype shown = qMin<qsizetype>(bytes.size(), kWireBytesShown);
    // Three characters per shown byte, plus room for the suffix.
    out.reserve(shown * 3 + 24);
    for (qsizetype i = 0; i < shown; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (i > 0)
            out += QLatin1Char(' ');
        // High nibble first: 5Ah gives "5A".
        out += QLatin1Char(kDigits[b >> 4]);
        out += QLatin1Char(kDigits[b & 0x0F]);
    }
    if (bytes.size() > shown)
        out += QStringLiteral(" ... (+") + QString::number(bytes.size() - shown) + QStringLiteral(" more)");
    return out;
}

QString WireReplyText(QByteArrayView bytes)
{
    // Long replies, or any with a byte outside 20h–7Eh, fall back to hex; otherwise the bytes are
    // shown as Latin-1 text.
    if (bytes.size() > kWireBytesShown)
        return WireBytesText(bytes);
    for (const char c : bytes) {
        if (!IsPrintableAscii(c))
            return WireBytesText(bytes);
    }
    return QString::fromLatin1(bytes.data(), bytes.size());
}
