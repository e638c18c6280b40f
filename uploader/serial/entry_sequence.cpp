#include "entry_sequence.h"

#include "port_map.h"
#include "serial_line.h"

#include <QSettings>
#include <QStringList>

namespace {

const char kEntrySection[] = "Entry";
const char kLinesKey[] = "lines";
const char kResetMsKey[] = "reset_ms";
const char kSettleMsKey[] = "settle_ms";
const char kBoardPresentKey[] = "board_present";
const char kNone[] = "none";
const char kActiveLowMark = '!';

std::optional<EntryPin> ParsePin(QString text)
{
    text = text.trimmed().toLower();
    EntryPin pin;
    if (text.startsWith(QLatin1Char(kActiveLowMark))) {
        pin.activeLow = true;
        text.remove(0, 1);
    }
    if (text == QLatin1String("dtr"))
        pin.line = ModemLine::Dtr;
    else if (text == QLatin1String("rts"))
        pin.line = ModemLine::Rts;
    else if (text != QLatin1String(kNone) || pin.activeLow)
        return std::nullopt;
    return pin;
}

QString PinText(const EntryPin& pin, bool upper)
{
    if (pin.line == ModemLine::None)
        return QString::fromLatin1(kNone);
    const QString name = pin.line == ModemLine::Dtr ? QStringLiteral("dtr") : QStringLiteral("rts");
    return (pin.activeLow ? QStringLiteral("!") : QString()) + (upper ? name.toUpper() : name);
}

bool SetPin(SerialLine& line, const EntryPin& pin, bool active)
{
    const bool level = active != pin.activeLow;
    switch (pin.line) {
    case ModemLine::Dtr: return line.SetDtr(level);
    case ModemLine::Rts: return line.SetRts(level);
    case ModemLine::None: break;
    }
    return true;
}

QString Group(uint8_t portNumber)
{
    return QStringLiteral("%1/%2").arg(QString::fromLatin1(kEntrySection)).arg(int(portNumber));
}

}  // namespace

std::optional<EntrySequence> ParseEntryLines(const QString& text)
{
    if (text.trimmed().compare(QLatin1String(kNone), Qt::CaseInsensitive) == 0)
        return EntrySequence{};
    const QStringList parts = text.split(QLatin1Char(','));
    if (parts.size() != 2)
        return std::nullopt;
    const std::optional<EntryPin> reset = ParsePin(parts[0]);
    const std::optional<EntryPin> bootPin = ParsePin(parts[1]);
    if (!reset || !bootPin || reset->line == ModemLine::None
        || reset->line == bootPin->line)
        return std::nullopt;
    EntrySequence sequence;
    sequence.reset = *reset;
    sequence.bootPin = *bootPin;
    return sequence;
}

QString EntryLinesText(const EntrySequence& sequence)
{
    if (!sequence.Active())
        return QString::fromLatin1(kNone);
    return PinText(sequence.reset, false) + QLatin1Char(',') + PinText(sequence.bootPin, false);
}

QString DescribeEntry(const EntrySequence& sequence)
{
    if (!sequence.Active())
        return QStringLiteral("no entry sequence");
    return QStringLiteral("reset on %1, bootstrap pin on %2, %3 ms pulse, %4 ms settle")
        .arg(PinText(sequence.reset, true), PinText(sequence.bootPin, true))
        .arg(sequence.resetMs)
        .arg(sequence.settleMs);
}

EntrySequence ReadPortEntry(uint8_t portNumber)
{
    QSettings file(PortMapPath(), QSettings::IniFormat);
    file.beginGroup(Group(portNumber));
    std::optional<BoardPresentLine> present;
    if (!ParseBoardPresent(file.value(QString::fromLatin1(kBoardPresentKey)).toString(), present))
        present.reset();
    const std::optional<EntrySequence> parsed =
        ParseEntryLines(file.value(QString::fromLatin1(kLinesKey)).toString());
    if (!parsed || !parsed->Active()) {
        EntrySequence none;
        none.boardPresent = present;
        return none;
    }
    EntrySequence sequence = *parsed;
    sequence.boardPresent = present;
    const auto time = [&file](const char* key, int fallback) {
        bool ok = false;
        const int ms = file.value(QString::fromLatin1(key)).toInt(&ok);
        return ok && ms >= 0 && ms <= kLongestEntryMs ? ms : fallback;
    };
    sequence.resetMs = time(kResetMsKey, kDefaultResetMs);
    sequence.settleMs = time(kSettleMsKey, kDefaultSettleMs);
    return sequence;
}

bool WritePortEntry(uint8_t portNumber, const EntrySequence& sequence)
{
    QSettings file(PortMapPath(), QSettings::IniFormat);
    file.remove(Group(portNumber));
    if (sequence.Active() || sequence.boardPresent) {
        file.beginGroup(Group(portNumber));
        if (sequence.Active()) {
            file.setValue(QString::fromLatin1(kLinesKey), EntryLinesText(sequence));
            file.setValue(QString::fromLatin1(kResetMsKey), sequence.resetMs);
            file.setValue(QString::fromLatin1(kSettleMsKey), sequence.settleMs);
        }
        if (sequence.boardPresent)
            file.setValue(QString::fromLatin1(kBoardPresentKey), BoardPresentText(sequence.boardPresent));
        file.endGroup();
    }
    file.sync();
    return file.status() == QSettings::NoError;
}

bool RestingLevel(const EntrySequence& sequence, ModemLine line)
{
    for (const EntryPin& pin : {sequence.reset, sequence.bootPin}) {
        if (pin.line == line)
            return pin.activeLow;
    }
    return true;
}

void ReleaseEntryLines(SerialLine& line, const EntrySequence& sequence)
{
    SetPin(line, sequence.bootPin, false);
    SetPin(line, sequence.reset, false);
}

bool PlayEntry(SerialLine& line, const EntrySequence& sequence, const EntryWait& wait)
{
    if (!sequence.Active())
        return true;
    bool ok = SetPin(line, sequence.bootPin, true);
    ok = SetPin(line, sequence.reset, true) && ok;
    wait(sequence.resetMs);
    ok = SetPin(line, sequence.reset, false) && ok;
    wait(sequence.settleMs);
    ok = SetPin(line, sequence.bootPin, false) && ok;
    return ok;
}

bool PlayRunReset(SerialLine& line, const EntrySequence& sequence, const EntryWait& wait)
{
    if (!sequence.Active())
        return true;
    bool ok = SetPin(line, sequence.bootPin, false);
    ok = SetPin(line, sequence.reset, true) && ok;
    wait(sequence.resetMs);
    ok = SetPin(line, sequence.reset, false) && ok;
    return ok;
}
