// A small INI reader and writer. The routines on a file's bytes do the work: reading scans the
// lines, writing changes or adds one line (or one section) and keeps every other byte as it was.
// The file routines only read the file and replace it.
#include "ini.h"

#include <QFile>
#include <QList>
#include <QSaveFile>
#include <QStringDecoder>
#include <QUtf8StringView>

#include <algorithm>

namespace {

constexpr char kSectionOpen = '[';
constexpr char kSectionClose = ']';
constexpr char kAssign = '=';
constexpr char kCommentSemicolon = ';';
constexpr char kCommentHash = '#';
constexpr char kQuote = '"';
constexpr char kApostrophe = '\'';
const QByteArray kDefaultNewline = "\n";
// The byte order mark that some editors put at the start of a UTF-8 file.
const QByteArray kUtf8Signature = "\xEF\xBB\xBF";

enum class Encoding { Utf8, Latin1 };

// The one rule, for reading and for writing: UTF-8 when every byte of the file belongs to a
// complete, valid UTF-8 sequence, else Latin-1 (which gives some text for any bytes).
Encoding EncodingOf(const QByteArray& file)
{
    return QUtf8StringView(file).isValidUtf8() ? Encoding::Utf8 : Encoding::Latin1;
}

QString Decode(QByteArrayView bytes, Encoding encoding)
{
    if (encoding == Encoding::Latin1)
        return QString::fromLatin1(bytes);
    // A U+FEFF at the start of a name or value is text like any other.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless
                                                  | QStringDecoder::Flag::ConvertInitialBom);
    return utf8.decode(bytes);
}

QByteArray Encode(const QString& text, Encoding encoding)
{
    return encoding == Encoding::Latin1 ? text.toLatin1() : text.toUtf8();
}

// Latin-1 holds U+0000 to U+00FF only; UTF-8 holds everything but an unpaired surrogate.
bool CanHold(const QString& text, Encoding encoding)
{
    return Decode(Encode(text, encoding), encoding) == text;
}

bool HasNonAscii(const QByteArray& bytes)
{
    return std::any_of(bytes.begin(), bytes.end(),
                       [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Blanks around names and values; the same rule for bytes and for characters.
bool IsBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

bool IsBlankByte(char c)
{
    return IsBlank(static_cast<unsigned char>(c));
}

QByteArray Trimmed(const QByteArray& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && IsBlankByte(text[begin]))
        ++begin;
    while (end > begin && IsBlankByte(text[end - 1]))
        --end;
    return text.mid(begin, end - begin);
}

// A line whose first character (after blanks) is one of these is a section header or a comment,
// never a key line.
bool OpensNonKeyLine(char16_t c)
{
    return c == kSectionOpen || c == kCommentSemicolon || c == kCommentHash;
}

// A value wrapped in a pair of matching quotes is read without them.
bool IsQuoted(const QString& value)
{
    return value.size() >= 2
           && (value.front() == QLatin1Char(kQuote) || value.front() == QLatin1Char(kApostrophe))
           && value.back() == value.front();
}

// The file's text, line by line.
struct IniText {
    QByteArray signature;     // a UTF-8 byte order mark before the first line, kept as it was
    QList<QByteArray> lines;  // without their line ends
    QList<QByteArray> ends;   // "\n", "\r\n" or "" (last line without an end)
    Encoding encoding = Encoding::Utf8;
    QByteArray newline = kDefaultNewline;  // the file's first line end, for the lines added
};

IniText Split(const QByteArray& data)
{
    IniText ini;
    ini.encoding = EncodingOf(data);
    qsizetype start = 0;
    if (ini.encoding == Encoding::Utf8 && data.startsWith(kUtf8Signature)) {
        ini.signature = kUtf8Signature;
        start = kUtf8Signature.size();
    }

    bool newlineKnown = false;
    while (start < data.size()) {
        qsizetype lf = data.indexOf('\n', start);
        if (lf < 0) {
            ini.lines.append(data.mid(start));
            ini.ends.append(QByteArray());
            break;
        }
        qsizetype end = lf;
        QByteArray lineEnd = "\n";
        if (end > start && data[end - 1] == '\r') {
            --end;
            lineEnd = "\r\n";
        }
        if (!newlineKnown) {
            ini.newline = lineEnd;
            newlineKnown = true;
        }
        ini.lines.append(data.mid(start, end - start));
        ini.ends.append(lineEnd);
        start = lf + 1;
    }
    return ini;
}

QByteArray Join(const IniText& ini)
{
    QByteArray out = ini.signature;
    for (qsizetype i = 0; i < ini.lines.size(); ++i)
        out += ini.lines[i] + ini.ends[i];
    return out;
}

// The name of a section header line, or nothing when the line is not one.
std::optional<QString> SectionName(const QByteArray& line, Encoding encoding)
{
    const QByteArray trimmed = Trimmed(line);
    if (!trimmed.startsWith(kSectionOpen))
        return std::nullopt;
    qsizetype close = trimmed.indexOf(kSectionClose);
    if (close < 0)
        close = trimmed.size();
    return Decode(Trimmed(trimmed.mid(1, close - 1)), encoding);
}

// A key line: its key, and where its value starts (after "=" and the blanks that follow it).
struct KeyLine {
    QString key;
    qsizetype valueStart = 0;
};

std::optional<KeyLine> ParseKeyLine(const QByteArray& line, Encoding encoding)
{
    const QByteArray trimmed = Trimmed(line);
    if (trimmed.isEmpty() || OpensNonKeyLine(static_cast<unsigned char>(trimmed.front())))
        return std::nullopt;
    const qsizetype assign = line.indexOf(kAssign);
    if (assign < 0)
        return std::nullopt;  // a line without "=" holds no key
    qsizetype valueStart = assign + 1;
    while (valueStart < line.size() && IsBlankByte(line[valueStart]))
        ++valueStart;
    return KeyLine{Decode(Trimmed(line.left(assign)), encoding), valueStart};
}

QString ValueOf(const QByteArray& line, qsizetype valueStart, Encoding encoding)
{
    QByteArray bytes = Trimmed(line.mid(valueStart));
    const qsizetype nul = bytes.indexOf('\0');
    if (nul >= 0)
        bytes.truncate(nul);
    const QString value = Decode(bytes, encoding);
    return IsQuoted(value) ? value.mid(1, value.size() - 2) : value;
}

// The value as it goes after "=": in double quotes when reading would otherwise take off its
// outer blanks or its own quotes.
QString StoredValue(const QString& value)
{
    const bool outerBlank =
        !value.isEmpty() && (IsBlank(value.front().unicode()) || IsBlank(value.back().unicode()));
    if (outerBlank || IsQuoted(value))
        return QLatin1Char(kQuote) + value + QLatin1Char(kQuote);
    return value;
}

// A line break or a zero would end the line (or the value) early.
bool BreaksLine(const QString& text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'))
           || text.contains(QChar(0));
}

// A name that reading finds again as it was written: reading takes off outer blanks.
bool IsStorableName(const QString& name)
{
    return !name.isEmpty() && !IsBlank(name.front().unicode()) && !IsBlank(name.back().unicode())
           && !BreaksLine(name);
}

bool IsStorableSection(const QString& section)
{
    return IsStorableName(section) && !section.contains(QLatin1Char(kSectionClose));
}

bool IsStorableKey(const QString& key)
{
    return IsStorableName(key) && !OpensNonKeyLine(key.front().unicode())
           && !key.contains(QLatin1Char(kAssign));
}

bool SameName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// The first section with that name: index of its header line and one past its last line.
struct SectionRange {
    qsizetype header = -1;
    qsizetype end = -1;
};

SectionRange FindSection(const IniText& ini, const QString& section)
{
    SectionRange range;
    for (qsizetype i = 0; i < ini.lines.size(); ++i) {
        const auto name = SectionName(ini.lines[i], ini.encoding);
        if (!name)
            continue;
        if (range.header >= 0) {
            range.end = i;
            return range;
        }
        if (SameName(*name, section))
            range.header = i;
    }
    if (range.header >= 0)
        range.end = ini.lines.size();
    return range;
}

QString CutToBuffer(const QString& value, int bufferSize)
{
    const qsizetype limit = bufferSize > 0 ? bufferSize - 1 : 0;
    if (value.size() <= limit)
        return value;
    qsizetype cut = limit;
    if (cut > 0 && value[cut - 1].isHighSurrogate())
        --cut;  // never leave half a character
    return value.left(cut);
}

}  // namespace

std::optional<QString> IniValue(const QByteArray& file, const QString& section, const QString& key)
{
    const IniText ini = Split(file);
    const SectionRange range = FindSection(ini, section);
    for (qsizetype i = range.header + 1; range.header >= 0 && i < range.end; ++i) {
        const auto keyLine = ParseKeyLine(ini.lines[i], ini.encoding);
        if (keyLine && SameName(keyLine->key, key))
            return ValueOf(ini.lines[i], keyLine->valueStart, ini.encoding);
    }
    return std::nullopt;
}

std::optional<QByteArray> IniWithValue(const QByteArray& file, const QString& section,
                                       const QString& key, const QString& value)
{
    if (!IsStorableSection(section) || !IsStorableKey(key) || BreaksLine(value))
        return std::nullopt;
    IniText ini = Split(file);
    if (!CanHold(section, ini.encoding) || !CanHold(key, ini.encoding)
        || !CanHold(value, ini.encoding))
        return std::nullopt;

    const QByteArray newValue = Encode(StoredValue(value), ini.encoding);
    const QByteArray newKeyLine = Encode(key, ini.encoding) + kAssign + newValue;

    const SectionRange range = FindSection(ini, section);
    if (range.header >= 0) {
        qsizetype insertAt = range.header + 1;
        bool replaced = false;
        for (qsizetype i = range.header + 1; i < range.end; ++i) {
            const auto keyLine = ParseKeyLine(ini.lines[i], ini.encoding);
            if (!keyLine)
                continue;
            if (SameName(keyLine->key, key)) {
                // Keep the line's own spelling of the key and its blanks around "=".
                ini.lines[i] = ini.lines[i].left(keyLine->valueStart) + newValue;
                replaced = true;
                break;
            }
            insertAt = i + 1;
        }
        if (!replaced) {
            if (ini.ends[insertAt - 1].isEmpty())
                ini.ends[insertAt - 1] = ini.newline;
            ini.lines.insert(insertAt, newKeyLine);
            ini.ends.insert(insertAt, ini.newline);
        }
    } else {
        if (!ini.lines.isEmpty()) {
            if (ini.ends.back().isEmpty())
                ini.ends.back() = ini.newline;
            if (!Trimmed(ini.lines.back()).isEmpty()) {
                ini.lines.append(QByteArray());
                ini.ends.append(ini.newline);
            }
        }
        ini.lines.append(kSectionOpen + Encode(section, ini.encoding) + kSectionClose);
        ini.ends.append(ini.newline);
        ini.lines.append(newKeyLine);
        ini.ends.append(ini.newline);
    }

    const QByteArray out = Join(ini);
    // New bytes that change the file's encoding would change how its other text reads: in a
    // Latin-1 file, a write that replaces the only bytes that are not UTF-8.
    if (EncodingOf(out) != ini.encoding && HasNonAscii(out))
        return std::nullopt;
    return out;
}

QString ReadIniString(const QString& path, const QString& section, const QString& key,
                      const QString& defaultValue, int bufferSize)
{
    QFile file(path);
    std::optional<QString> value;
    if (file.open(QIODevice::ReadOnly))
        value = IniValue(file.readAll(), section, key);
    return CutToBuffer(value.value_or(defaultValue), bufferSize);
}

bool WriteIniString(const QString& path, const QString& section, const QString& key,
                    const QString& value)
{
    QByteArray data;
    {
        QFile file(path);
        if (file.exists()) {
            if (!file.open(QIODevice::ReadOnly))
                return false;
            data = file.readAll();
        }
    }
    const std::optional<QByteArray> out = IniWithValue(data, section, key, value);
    if (!out)
        return false;

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (file.write(*out) != out->size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}
