/*
 * Parses and prints the bootstrap entry setting, reads and writes it in the [Entry] group of
 * ports.ini under keys prefixed by the port number, and plays sequences through an EntryDriver.
 * ParseLine reads one control-line word, and ParseEntryLines checks the pair. ReadEntryFile then
 * adds the times and the board-present switch from the file. SetEntryLine turns "active" or
 * "released" into a line level, and PlayBootEntry and PlayRunReset build on it with PulseReset and
 * the driver's pause.
 */
#include "bootstrap_entry.h"

#include "ports_ini.h"

#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace {

constexpr char kEntrySection[] = "Entry";
constexpr char kLinesKey[] = "lines";
constexpr char kResetKey[] = "reset_ms";
constexpr char kSettleKey[] = "settle_ms";
constexpr char kBoardPresentKey[] = "board_present";
constexpr char kNone[] = "none";
constexpr QChar kActiveLow = QLatin1Char('!');

// "none" gives an EntryLine with no line, and "!rts" gives Rts active low. "!none" is refused,
// because after the "!" is removed the rest matches neither dtr nor rts.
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

// upper changes only the line name; "none" comes out in lowercase either way.
QString LineText(const EntryLine& line, bool upper)
{
    if (line.line == ControlLine::None)
        return QString::fromLatin1(kNone);
    const QString name = line.line == ControlLine::Dtr ? QStringLiteral("dtr") : QStringLiteral("rts");
    return (line.activeLow ? QString(kActiveLow) : QString()) + (upper ? name.toUpper() : name);
}

// Reset held for the pulse time, then released; false when a line was refused.
bool PulseReset(const EntryDriver& port, const BootEntry& entry)
{
    // The pause and the release happen even when holding reset was refused.
    bool ok = SetEntryLine(port, entry.reset, true);
    port.pause(entry.resetMs);
    // SetEntryLine comes first in the && so that the release is always attempted, whatever ok
    // holds.
    return SetEntryLine(port, entry.reset, false) && ok;
}

// Key(1, "lines") gives "1/lines"; inside the Entry group, QSettings writes this to the ini as
// 1\lines.
QString Key(int n, const char* name)
{
    return QString::number(n) + QLatin1Char('/') + QLatin1String(name);
}

}  // namespace

// The text must have exactly two comma-separated parts. "dtr" alone, "dtr,!dtr" (one line used
// twice), "none,rts" and "none,none" are refused. "rts,none" is accepted, leaving the pin unwired.
std::optional<BootEntry> ParseEntryLines(const QString& text)
{
    if (text.trimmed().compare(QLatin1String(kNone), Qt::CaseInsensitive) == 0)
        return BootEntry{};
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2)
        return std::nullopt;
    const std::optional<EntryLine> reset = ParseLine(parts[0]);
    const std::optional<EntryLine> pin = ParseLine(parts[1]);
    if (!reset || !pin || reset->line == ControlLine::None || reset->line == pin->line)
        return std::nullopt;
    BootEntry out;
    out.reset = *reset;
    out.bootPin = *pin;
    return out;
}

QString EntryLinesText(const BootEntry& entry)
{
    if (!entry.Active())
        return QString::fromLatin1(kNone);
    return LineText(entry.reset, false) + QLatin1Char(',') + LineText(entry.bootPin, false);
}

QString DescribeEntry(const BootEntry& entry)
{
    if (!entry.Active())
        return QString::fromLatin1(kNone);
    return QStringLiteral("reset on ") + LineText(entry.reset, true) + QStringLiteral(", bootstrap pin on ")
           + LineText(entry.bootPin, true) + QStringLiteral(", ") + QString::number(entry.resetMs)
           + QStringLiteral(" ms pulse, ") + QString::number(entry.settleMs) + QStringLiteral(" ms settle");
}

// The board-present switch is read even when the lines are absent or invalid, and then it is the
// only field set. An unparsable switch value leaves it unset. A time outside 0 to kEntryLongestMs,
// or one that is not a number, falls back to its default: for example, reset_ms=20000 gives 100.
BootEntry ReadEntryFile(const QString& path, int n)
{
    if (!QFileInfo::exists(path))
        return {};
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QString::fromLatin1(kEntrySection));
    BootEntry entry;
    std::optional<BoardPresentLine> present;
    if (ParseBoardPresent(PortsIniText(file.value(Key(n, kBoardPresentKey))), present))
        entry.boardPresent = present;
    const std::optional<BootEntry> parsed =
        ParseEntryLines(PortsIniText(file.value(Key(n, kLinesKey), QString::fromLatin1(kNone))));
    if (!parsed || !parsed->Active())
        return entry;
    entry.reset = parsed->reset;
    entry.bootPin = parsed->bootPin;
    const auto time = [&file, n](const char* key, int fallback) {
        bool ok = false;
        const int ms = PortsIniText(file.value(Key(n, key))).trimmed().toInt(&ok);
        return ok && ms >= 0 && ms <= kEntryLongestMs ? ms : fallback;
    };
    entry.resetMs = time(kResetKey, kEntryResetMs);
    entry.settleMs = time(kSettleKey, kEntrySettleMs);
    return entry;
}

bool WriteEntryFile(const QString& path, int n, const BootEntry& entry, QString* why)
{
    return ChangePortsIni(path, [n, &entry](QSettings& file) {
        file.beginGroup(QString::fromLatin1(kEntrySection));
        // Removing every "n/..." key first keeps stale times or a stale switch from surviving. An
        // inactive entry without a switch therefore leaves nothing behind for n.
        file.remove(QString::number(n));
        if (entry.Active()) {
            file.setValue(Key(n, kLinesKey), EntryLinesText(entry));
            file.setValue(Key(n, kResetKey), entry.resetMs);
            file.setValue(Key(n, kSettleKey), entry.settleMs);
        }
        if (entry.boardPresent)
            file.setValue(Key(n, kBoardPresentKey), BoardPresentText(entry.boardPresent));
        file.endGroup();
    }, why);
}

// For example, with reset on !dtr and the pin on rts: Dtr rests high, because it is released and
// active low; Rts rests low; any line outside the sequence rests high.
bool RestingLevel(const BootEntry& entry, ControlLine line)
{
    for (const EntryLine& input : {entry.reset, entry.bootPin}) {
        if (input.line == line)
            return input.activeLow;
    }
    return true;
}

// The level is active XOR activeLow, so driving a !dtr input active sets DTR low.
bool SetEntryLine(const EntryDriver& port, const EntryLine& line, bool active)
{
    if (line.line == ControlLine::None)
        return true;
    return port.setLine(line.line, active != line.activeLow);
}

// The results are ignored: both releases are attempted whatever the port answers.
void ReleaseEntryLines(const EntryDriver& port, const BootEntry& entry)
{
    SetEntryLine(port, entry.bootPin, false);
    SetEntryLine(port, entry.reset, false);
}

// Each step runs even after an earlier step was refused; ok only collects the refusals.
bool PlayBootEntry(const EntryDriver& port, const BootEntry& entry)
{
    if (!entry.Active())
        return true;
    bool ok = SetEntryLine(port, entry.bootPin, true);
    ok = PulseReset(port, entry) && ok;
    port.pause(entry.settleMs);
    ok = SetEntryLine(port, entry.bootPin, false) && ok;
    return ok;
}

bool PlayRunReset(const EntryDriver& port, const BootEntry& entry)
{
    if (!entry.Active())
        return true;
    // The pin is released before the pulse, so the reset starts the application rather than the
    // loader.
    const bool ok = SetEntryLine(port, entry.bootPin, false);
    return PulseReset(port, entry) && ok;
}
