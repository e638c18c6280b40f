#pragma once
// The rule that every INI write keeps, as one check for the tests and the fuzzer:
// - the write changes at most one line, or adds one key line, or adds one section header with its
//   key line (after a blank line);
// - the written key reads back the value, and every other section and key reads as before;
// - writing the same again changes nothing.
// Names are taken from every line of both files that looks like a header or a key line, decoded
// both as Latin-1 and as UTF-8, so that a change of how the file is decoded shows too.

#include "ini.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUtf8StringView>

#include <algorithm>

namespace ini_rule {

// Names tried per file and kind, so that a long file does not make the check slow.
inline constexpr qsizetype kMaxNames = 12;

// The lines without their line ends and the carriage returns before them (adding a line end to
// a last line that has none may turn its carriage return into part of the new end), and without
// the byte order mark that may stand before the first line of a UTF-8 file.
inline QList<QByteArray> LinesOf(QByteArray file)
{
    if (file.startsWith("\xEF\xBB\xBF") && QUtf8StringView(file).isValidUtf8())
        file.remove(0, 3);
    QList<QByteArray> lines = file.split('\n');
    if (file.isEmpty() || file.endsWith('\n'))
        lines.removeLast();  // nothing after the last line end
    for (QByteArray& line : lines) {
        while (line.endsWith('\r'))
            line.chop(1);
    }
    return lines;
}

inline void AddName(QStringList& names, const QString& name)
{
    if (names.size() < kMaxNames && !names.contains(name, Qt::CaseInsensitive))
        names << name;
}

inline void AddDecoded(QStringList& names, const QByteArray& bytes)
{
    AddName(names, QString::fromLatin1(bytes));
    if (QUtf8StringView(bytes).isValidUtf8())
        AddName(names, QString::fromUtf8(bytes));
}

inline void CollectNames(const QByteArray& file, QStringList& sections, QStringList& keys)
{
    for (const QByteArray& line : LinesOf(file)) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.startsWith('[')) {
            const qsizetype close = trimmed.indexOf(']');
            AddDecoded(sections, trimmed.mid(1, close < 0 ? -1 : close - 1).trimmed());
        }
        const qsizetype assign = line.indexOf('=');
        if (assign >= 0)
            AddDecoded(keys, line.left(assign).trimmed());
    }
}

inline bool Same(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

inline QString Shown(const std::optional<QString>& value)
{
    return value ? QLatin1Char('"') + *value + QLatin1Char('"') : QStringLiteral("<none>");
}

// Empty when `after`, the result of writing section/key = value into `before`, keeps the rule;
// else what broke it.
inline QString WriteRuleBroken(const QByteArray& before, const QByteArray& after,
                               const QString& section, const QString& key, const QString& value)
{
    // Lines: a common start and a common end, and in between at most one line changed, one line
    // added, or a header and its key line (and a blank line before them) added.
    const QList<QByteArray> a = LinesOf(before);
    const QList<QByteArray> b = LinesOf(after);
    qsizetype head = 0;
    while (head < a.size() && head < b.size() && a[head] == b[head])
        ++head;
    qsizetype tail = 0;
    while (tail < a.size() - head && tail < b.size() - head
           && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
        ++tail;
    const qsizetype removed = a.size() - head - tail;
    const qsizetype added = b.size() - head - tail;
    const bool oneLine = removed <= 1 && added <= 1 && (removed == 0 || added == 1);
    const bool newSection = removed == 0 && (added == 2 || added == 3)
                            && b[b.size() - tail - 2].trimmed().startsWith('[')
                            && (added == 2 || b[head].trimmed().isEmpty());
    if (!oneLine && !newSection)
        return QStringLiteral("lines: %1 removed and %2 added at line %3")
            .arg(removed).arg(added).arg(head + 1);

    // Reading: the written key gives the value, every other name what it gave before.
    QStringList sections{section};
    QStringList keys{key};
    CollectNames(before, sections, keys);
    CollectNames(after, sections, keys);
    for (const QString& s : sections) {
        for (const QString& k : keys) {
            const std::optional<QString> was = IniValue(before, s, k);
            const std::optional<QString> is = IniValue(after, s, k);
            const bool written = Same(s, section) && Same(k, key);
            if (written ? is != value : is != was)
                return QStringLiteral("[%1] %2 reads %3, was %4").arg(s, k, Shown(is), Shown(was));
        }
    }

    if (IniWithValue(after, section, key, value) != after)
        return QStringLiteral("writing the same again changes the file");
    return {};
}

}  // namespace ini_rule
