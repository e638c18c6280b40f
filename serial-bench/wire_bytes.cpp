// Bytes from the wire in words.

#include "wire_bytes.h"

#include <algorithm>

namespace {

// Renders wire bytes as uppercase hex pairs split by spaces, capped at kWireBytesShown with a
// count of the rest, and decides when a reply may be shown as its own characters instead. The
// pointer overloads wrap the bytes in a view and call the view forms.
constexpr char kDigits[] = "0123456789ABCDEF";

QByteArrayView View(const unsigned char* bytes, qsizetype count)
{
    // A negative count becomes an empty view rather than a view with a negative size.
    return QByteArrayView(reinterpret_cast<const char*>(bytes), std::max<qsizetype>(count, 0));
}

}  // namespace

QString WireBytesText(QByteArrayView bytes)
{
    QString out;
    const qsizetype shown = std::min(bytes.size(), kWireBytesShown);
    out.reserve(shown * 3 + 24);
    for (qsizetype i = 0; i < shown; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (i > 0)
            out += QLatin1Char(' ');
        out += QLatin1Char(kDigits[b >> 4]);
        out += QLatin1Char(kDigits[b & 0x0F]);
    }
    if (bytes.size() > shown)
        out += QStringLiteral(" ... (+") + QString::number(bytes.size() - shown) + QStringLiteral(" more)");
    return out;
}

QString WireBytesText(const unsigned char* bytes, qsizetype count)
{
    return WireBytesText(View(bytes, count));
}

QString WireReplyText(QByteArrayView bytes)
{
    // Empty input fails the printable test, so it goes to WireBytesText and comes out empty.
    if (bytes.size() > kWireBytesShown || !IsPrintableAscii(bytes))
        return WireBytesText(bytes);
    return QString::fromLatin1(bytes.data(), bytes.size());
}

bool IsPrintableAscii(QByteArrayView bytes)
{
    return !bytes.isEmpty() && std::all_of(bytes.begin(), bytes.end(), [](char c) { return c >= 0x20 && c <= 0x7E; });
}

bool IsPrintableAscii(const unsigned char* bytes, qsizetype count)
{
    return IsPrintableAscii(View(bytes, count));
}

QString HexByteText(std::uint8_t byte)
{
    // Byte 0xC5 is formatted as "c5", upper-cased to "C5", then given the "h".
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper() + QLatin1Char('h');
}
