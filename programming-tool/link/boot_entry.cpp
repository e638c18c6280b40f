// The bootstrap entry by control lines: its setting, its file and its play on the port.

#include "boot_entry.h"

#include "comm.h"
#include "link_host.h"
#include "link_internal.h"
#include "port_map.h"
#include "target_memory.h"

#include <QDeadlineTimer>

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

namespace {

constexpr char kEntrySection[] = "Entry";
constexpr char kLinesKey[] = "lines";
constexpr char kResetKey[] = "reset_ms";
constexpr char kSettleKey[] = "settle_ms";
constexpr char kNone[] = "none";
constexpr QChar kActiveLow = QLatin1Char('!');
constexpr char kEntryTestByte = 0x00;   // the bootstrap byte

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

QString LineText(const EntryLine& line, bool upper)
{
    if (line.line == ControlLine::None)
        return QString::fromLatin1(kNone);
    const QString name = line.line == ControlLine::Dtr ? QStringLiteral("dtr") : QStringLiteral("rts");
    return (line.activeLow ? QString(kActiveLow) : QString()) + (upper ? name.toUpper() : name);
}

QString Key(int n, const char* name)
{
    return QString::number(n) + QLatin1Char('/') + QLatin1String(name);
}

bool SetLine(Comm& comm, const EntryLine& line, bool active)
{
    if (line.line == ControlLine::None)
        return true;
    const bool high = line.activeLow ? !active : active;
    return line.line == ControlLine::Dtr ? comm.SetDtr(high) : comm.SetRts(high);
}

}  // namespace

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

namespace EntryFile {

BootEntry Read(int n)
{
    const QString path = PortMapFile::FilePath();
    if (!QFileInfo::exists(path))
        return {};
    QSettings file(path, QSettings::IniFormat);
    file.beginGroup(QString::fromLatin1(kEntrySection));
    const std::optional<BootEntry> parsed = ParseEntryLines(file.value(Key(n, kLinesKey)).toString());
    if (!parsed)
        return {};
    BootEntry entry = *parsed;
    bool ok = false;
    const int resetMs = file.value(Key(n, kResetKey)).toInt(&ok);
    if (ok && resetMs >= 0 && resetMs <= kEntryLongestMs)
        entry.resetMs = resetMs;
    const int settleMs = file.value(Key(n, kSettleKey)).toInt(&ok);
    if (ok && settleMs >= 0 && settleMs <= kEntryLongestMs)
        entry.settleMs = settleMs;
    return entry;
}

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
    file.remove(QString::number(n));
    if (entry.Active()) {
        file.setValue(Key(n, kLinesKey), EntryLinesText(entry));
        file.setValue(Key(n, kResetKey), entry.resetMs);
        file.setValue(Key(n, kSettleKey), entry.settleMs);
    }
    file.endGroup();
    file.sync();
    if (file.status() == QSettings::NoError)
        return true;
    if (why)
        *why = QStringLiteral("the file '") + path + QStringLiteral("' cannot be written");
    return false;
}

}  // namespace EntryFile

bool RestEntryLines(Comm& comm, const BootEntry& entry)
{
    if (!entry.Active())
        return true;
    const bool reset = SetLine(comm, entry.reset, false);
    return SetLine(comm, entry.bootPin, false) && reset;
}

bool PlayBootEntry(Comm& comm, LinkHost& host, const BootEntry& entry)
{
    if (!entry.Active())
        return true;
    if (!SetLine(comm, entry.bootPin, true) || !SetLine(comm, entry.reset, true))
        return false;
    host.Pause(entry.resetMs);
    if (!SetLine(comm, entry.reset, false))
        return false;
    host.Pause(entry.settleMs);
    return SetLine(comm, entry.bootPin, false);
}

QByteArray TestBootEntry(Comm& comm, LinkHost& host, const BootEntry& entry)
{
    PlayBootEntry(comm, host, entry);
    if (!StartExchange(comm, QByteArray(1, kEntryTestByte)))
        return {};
    // The answer is awaited on the port itself, with a deadline of its own.
    const QDeadlineTimer until(kEntryAnswerMs, Qt::PreciseTimer);
    while (comm.InBufferCount() == 0 && comm.PortOpen() && !until.hasExpired())
        comm.WaitForInput(static_cast<int>(until.remainingTime()));
    return comm.Input();
}

QString EntryTestText(const QByteArray& answer)
{
    if (answer.isEmpty())
        return QStringLiteral("No answer to the zero byte: the board is not in its bootstrap loader. "
                              "Check the lines, their levels and the times.");
    const auto first = static_cast<uint8_t>(answer[0]);
    const QString hex = QString::fromLatin1(answer.toHex(' ').toUpper());
    if (first == kIdC167)
        return QStringLiteral("The board answered C5h: a C167 in its bootstrap loader.");
    if (first == kIdST10F168)
        return QStringLiteral("The board answered D5h: an ST10F168 in its bootstrap loader.");
    if (first == kEntryTestByte)
        return QStringLiteral("The zero byte came back (") + hex
               + QStringLiteral("): the adapter echoes what is sent.");
    return QStringLiteral("The board answered ") + hex
           + QStringLiteral(", which is no identification byte: it may run its application, or the "
                            "baud rate may be wrong.");
}

bool PlayRunReset(Comm& comm, LinkHost& host, const BootEntry& entry)
{
    if (!entry.Active())
        return true;
    if (!SetLine(comm, entry.bootPin, false) || !SetLine(comm, entry.reset, true))
        return false;
    host.Pause(entry.resetMs);
    return SetLine(comm, entry.reset, false);
}
