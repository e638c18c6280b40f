// Helpers of the hex entry fields: the hex-digit test and the key rule. (The select-all on focus
// works on a text field and is with the windows, in window-helpers/.)

#include "module1.h"

namespace {
constexpr char16_t kBackspace = 8;
}  // namespace

bool IsHexText(const QString& text)
{
    for (const QChar c : text) {
        const char16_t u = c.toUpper().unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'F')))
            return false;
    }
    return true;
}

bool HexKeyAllowed(QChar key)
{
    return key.unicode() == kBackspace || IsHexText(QString(key));
}
