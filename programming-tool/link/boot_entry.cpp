// The bootstrap entry by control lines: its setting and its file.

#include "boot_entry.h"

#include "port_map.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace {

// Keys under the Entry group of the port map file are prefixed by the port number; for port 3 they
// are "3/lines", "3/reset_ms", "3/settle_ms" and "3/board_present".
constexpr char kEntrySection[] = "Entry";
constexpr char kLinesKey[] = "lines";
constexpr char kResetKey[] = "reset_ms";
constexpr char kSettleKey[] = "settle_ms";
constexpr char kBoardPresentKey[] = "board_present";
constexpr char kNone[] = "none";
constexpr QChar kActiveLow = QLatin1Char('!');

// The text is trimmed and lowercased before matching. "none" is tested before any '!' is stripped,
// so "!none" falls through to the name test and is refused.
std::optional<EntryLine> ParseLine(const QString& text)
{
    QString t = text.trimmed().toLower();
    EntryLine out;
    if (t == QLatin1String(kNone))
        return out;
    if (t.startsWith(kActiveLow)) {
        out.activeLow = true;
        t = t.mid(1);
    }
    if (t == QLatin1String("dtr"))
        out.line = ControlLine::Dtr;
    else if (t == QLatin1String("rts"))
        out.line = ControlLine::Rts;
    else
        return std::nullopt;
    return out;
}

// `upper` gives the capitalised form that DescribeEntry shows, for example "!DTR".
QString LineText(const EntryLine& line, bool upper)
{
    if (line.line == ControlLine::None)
        return QString::fromLatin1(kNone);
    const QString name = line.line == ControlLine::Dtr ? QStringLiteral("dtr") : QStringLiteral("rts");
    return (line.activeLow ? QString(kActiveLow) : QString()) + (upper ? name.toUpper() : name);
}

// For example, Key(3, kResetKey) gives "3/reset_ms".
QString Key(int n, const char* name)
{
    return QString::number(n) + QLatin1Char('/') + QLatin1String(name);
}

}  // namespace

// Accepts a lone "none" in any case, or exactly two comma-separated parts read as RESET,BOOT. A
// boot pin without a reset line is refused, and so is one line used twice; "none,none" passes both
// tests. Durations keep BootEntry's defaults. For example, "!dtr,rts" gives a reset on DTR active
// low and the bootstrap pin on RTS.
std::optional<BootEntry> ParseEntryLines(const QString& text)
{
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() == 1 && parts[0].trimmed().compare(QLatin1String(kNone), Qt::CaseInsensitive) == 0)
        return BootEntry{};
    if (parts.size() != 2)
        return std::nullopt;
    const std::optional<EntryLine> reset = ParseLine(parts[0]);
    const std::optional<EntryLine> pin = ParseLine(parts[1]);
    if (!reset || !pin)
        return std::nullopt;
    if (reset->line == ControlLine::None && pin->line != ControlLine::None)
        return std::nullopt;
    if (reset->line != ControlLine::None && reset->line == pin->line)
        return std::nullopt;
    BootEntry out;
    out.reset = *reset;
    out.bootPin = *pin;
    return out;
}

// An inactive entry gives "none"; otherwise the lowercase form, which ParseEntryLines reads back.
QString EntryLinesText(const BootEntry& entry)
{
    if (!entry.Active())
        return QString::fromLatin1(kNone);
    return LineText(entry.reset, false) + QLatin1Char(',') + LineText(entry.bootPin, false);
}

// For example: "reset on !DTR, bootstrap pin on RTS, 200 ms pulse, 0 ms settle".
QString DescribeEntry(const BootEntry& entry)
{
    if (!entry.Active())
        return QString::fromLatin1(kNone);
    return QStringLiteral("reset on ") + LineText(entry.reset, true) + QStringLiteral(", bootstrap pin on ")
           + LineText(entry.bootPin, true) + QStringLiteral(", ") + QString::number(entry.resetMs)
           + QStringLiteral(" ms pulse, ") + QString::number(entry.settleMs) + QStringLiteral(" ms settle");
}

namespace EntryFile {

// Port n's entry from the port map file. A missing file or unreadable lines give a default
// BootEntry, and a missing "lines" key reads as "none". Board present, reset and settle are each
// applied only when valid; otherwise the parsed defaults stand.
BootEntry Read(int n)
{
    const QString path = PortMapFile::FilePath();
    if (!QFileInfo::exists(path))
        return {};
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QString::fromLatin1(kEntrySection));
    const QString lines = file.value(Key(n, kLinesKey), QString::fromLatin1(kNone)).toString();
    const std::optional<BootEntry> parsed = ParseEntryLines(lines);
    if (!parsed)
        return {};
    BootEntry entry = *parsed;
    std::optional<BoardPresentLine> present;
    // `present` is only used when ParseBoardPresent reports success.
    if (ParseBoardPresent(file.value(Key(n, kBoardPresentKey)).toString(), present))
        entry.boardPresent = present;
    bool ok = false;
    const int resetMs = file.value(Key(n, kResetKey)).toInt(&ok);
    // A value outside 0 to kEntryLongestMs, or one that is not a number, keeps the default instead
    // of failing the read.
    if (ok && resetMs >= 0 && resetMs <= kEntryLongestMs)
        entry.resetMs = resetMs;
    const int settleMs = file.value(Key(n, kSettleKey)).toInt(&ok);
    if (ok && settleMs >= 0 && settleMs <= kEntryLongestMs)
        entry.settleMs = settleMs;
    return entry;
}

// Replaces port n's keys in the port map file, creating its folder first. It returns false with a
// reason in `why`, when given, if the folder or the file cannot be made or written.
bool Write(int n, const BootEntry& entry, QString* why)
{
    const QString path = PortMapFile::FilePath();
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder)) {
        if (why)
            *why = QStringLiteral("the folder '") + folder + QStringLiteral("' cannot be made");
        return false;
    }
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QString::fromLatin1(kEntrySection));
    // Removing the whole "n" subgroup clears stale keys. An inactive entry therefore leaves no
    // lines, and Read falls back to "none".
    file.remove(QString::number(n));
    if (entry.Active()) {
        file.setValue(Key(n, kLinesKey), EntryLinesText(entry));
        file.setValue(Key(n, kResetKey), entry.resetMs);
        file.setValue(Key(n, kSettleKey), entry.settleMs);
    }
    // The board-present line is stored even when the entry itself is inactive.
    if (entry.boardPresent)
        file.setValue(Key(n, kBoardPresentKey), BoardPresentText(entry.boardPresent));
    file.endGroup();
    // Syncing before reading the status makes the status reflect the write to disk.
    file.sync();
    if (file.status() == QSettings::NoError)
        return true;
    if (why)
        *why = QStringLiteral("the file '") + path + QStringLiteral("' cannot be written");
    return false;
}

}  // namespace EntryFile
