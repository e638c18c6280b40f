/*
 * Parses, prints and describes the board-present line setting, and waits on a port's input lines
 * until a board is seated or removed. The kInputs table maps the four names to ModemInput values:
 * parsing looks names up in it, and the text functions turn values back into names.
 * WaitForBoardState loops through reading the lines, comparing them with the wanted state through
 * BoardSeated, timing how long that state has held, and blocking in the port's waitChange. Each
 * block lasts at most one tick, the debounce time still needed, or the time left before the
 * deadline. BoardWaitFromNow builds a BoardWait whose clock starts when it is called.
 */
#include "board_present.h"

#include <chrono>

#include <array>
#include <utility>

namespace {

constexpr std::array<std::pair<const char*, ModemInput>, 4> kInputs{{
    {"cts", ModemInput::Cts},
    {"dsr", ModemInput::Dsr},
    {"dcd", ModemInput::Dcd},
    {"ri", ModemInput::Ri},
}};

QString InputName(ModemInput input)
{
    for (const auto& [name, value] : kInputs) {
        if (value == input)
            return QString::fromLatin1(name);
    }
    return QString();
}

}  // namespace

// For example, " !DSR " is trimmed and lowercased to "!dsr", which gives Dsr with activeLow set.
// When the result is false, line is left as it was. "!" alone and "!none" match no name and are
// refused.
bool ParseBoardPresent(const QString& text, std::optional<BoardPresentLine>& line)
{
    QString word = text.trimmed().toLower();
    if (word.isEmpty() || word == QLatin1String("none")) {
        line.reset();
        return true;
    }
    BoardPresentLine parsed;
    if (word.startsWith(QLatin1Char('!'))) {
        parsed.activeLow = true;
        word.remove(0, 1);
    }
    for (const auto& [name, value] : kInputs) {
        if (word == QLatin1String(name)) {
            parsed.input = value;
            line = parsed;
            return true;
        }
    }
    return false;
}

QString BoardPresentText(const std::optional<BoardPresentLine>& line)
{
    if (!line)
        return QStringLiteral("none");
    return (line->activeLow ? QStringLiteral("!") : QString()) + InputName(line->input);
}

QString DescribeBoardPresent(const BoardPresentLine& line)
{
    return QStringLiteral("board present on ") + (line.activeLow ? QStringLiteral("!") : QString())
           + InputName(line.input).toUpper();
}

// since marks when the wanted state was first seen in its current run. Every reported change, and
// every read showing the other state, resets it, so only an unbroken stretch of debounceMs counts.
BoardWaitEnd WaitForBoardState(const ModemLineSource& port, const BoardPresentLine& line, bool seated,
                               const BoardWait& wait)
{
    qint64 since = -1;  // when the line last came to the wanted level, -1: it is not there
    for (;;) {
        if (wait.stopRequested && wait.stopRequested())
            return BoardWaitEnd::Stopped;
        ModemLines lines;
        if (!port.read(lines))
            return BoardWaitEnd::CannotTell;
        int waitMs = wait.tickMs;
        if (BoardSeated(lines, line) == seated) {
            const qint64 now = wait.nowMs();
            if (since < 0)
                since = now;
            // For example, with debounceMs 50: the state first seen at 1000 and read again at 1030
            // leaves 20, so the next wait lasts at most 20 ms; at 1050 nothing is left and the
            // result is Reached.
            const qint64 left = wait.debounceMs - (now - since);
            if (left <= 0)
                return BoardWaitEnd::Reached;
            waitMs = static_cast<int>(qMin<qint64>(left, wait.tickMs));
        } else {
            since = -1;
        }
        if (wait.deadlineMs >= 0) {
            const qint64 left = wait.deadlineMs - wait.nowMs();
            if (left <= 0)
                return BoardWaitEnd::TimedOut;
            waitMs = static_cast<int>(qMin<qint64>(waitMs, left));
        }
        // A change while the level holds means it bounced: it must hold again from the start.
        const qint64 before = wait.nowMs();
        if (port.waitChange(waitMs)) {
            since = -1;
            ModemLines after;
            // Swapped requires waiting for removal, the board still reading seated before the
            // wait, and a new read after the change that equals the lines read before it.
            if (wait.seesSwap && !seated && BoardSeated(lines, line) && port.read(after) && after == lines)
                return BoardWaitEnd::Swapped;
        } else if (wait.nowMs() - before < waitMs && !(wait.stopRequested && wait.stopRequested())) {
            return BoardWaitEnd::CannotTell;  // a port that reads its lines but cannot wait on them
        }
    }
}

// The lambda captures origin, so nowMs counts from this call and deadlineMs is relative to it; -1
// sets no deadline.
BoardWait BoardWaitFromNow(std::function<bool()> stopRequested, qint64 deadlineMs)
{
    BoardWait wait;
    wait.stopRequested = std::move(stopRequested);
    const auto origin = std::chrono::steady_clock::now();
    wait.nowMs = [origin] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - origin)
            .count();
    };
    wait.deadlineMs = deadlineMs;
    return wait;
}
