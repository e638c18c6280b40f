// libFuzzer target: Quorra's INI reader and writer, with the rule of every write as its property
// (ini_write_rule.h): a write changes one line, or adds one line, or one section and one line;
// the written key reads back the value and every other key reads as before; or the write is
// refused. A plain write (letters and digits) into a UTF-8 file is never refused.
//
// Input: section, key and value on the first three lines (UTF-8 when valid, else Latin-1), then
// the file's bytes.
#include "ini.h"
#include "ini_write_rule.h"

#include <QByteArray>
#include <QString>
#include <QUtf8StringView>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

// Larger files only make the check slower; the rule does not depend on the length.
constexpr size_t kMaxInput = 2048;

QString Text(const QByteArray& bytes)
{
    return QUtf8StringView(bytes).isValidUtf8() ? QString::fromUtf8(bytes)
                                                : QString::fromLatin1(bytes);
}

bool Plain(const QString& text)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text) {
        if (c.unicode() >= 0x80 || !c.isLetterOrNumber())
            return false;
    }
    return true;
}

void Fail(const QString& what, const QByteArray& file)
{
    std::fprintf(stderr, "INI write rule broken: %s\nfile: %s\n", qPrintable(what),
                 file.toHex(' ').constData());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    const QByteArray input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype end1 = input.indexOf('\n');
    const qsizetype end2 = end1 < 0 ? -1 : input.indexOf('\n', end1 + 1);
    const qsizetype end3 = end2 < 0 ? -1 : input.indexOf('\n', end2 + 1);
    if (end3 < 0)
        return 0;
    const QString section = Text(input.left(end1));
    const QString key = Text(input.mid(end1 + 1, end2 - end1 - 1));
    const QString value = Text(input.mid(end2 + 1, end3 - end2 - 1));
    const QByteArray file = input.mid(end3 + 1);

    const std::optional<QByteArray> after = IniWithValue(file, section, key, value);
    if (after) {
        const QString broken = ini_rule::WriteRuleBroken(file, *after, section, key, value);
        if (!broken.isEmpty())
            Fail(broken, file);
    } else if (Plain(section) && Plain(key) && Plain(value) && QUtf8StringView(file).isValidUtf8()) {
        Fail(QStringLiteral("plain write refused"), file);
    }
    return 0;
}
