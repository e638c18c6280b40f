// The bench check's lines.

#include "check_report.h"

namespace {

constexpr int kItemColumn = 13;   // the longest item name, "modemmanager", and a blank

}  // namespace

QString CheckLineText(bool ok, const QString& item, const QString& text)
{
    // Both status words are seven characters wide and item names are padded to 13, so every text
    // starts in the same column.
    const QString head = (ok ? QStringLiteral("ok     ") : QStringLiteral("PROBLEM")) + QLatin1Char(' ')
                         + item.leftJustified(kItemColumn) + QLatin1Char(' ');
    QString body = text;
    // Continuation lines are indented by the width of head (7+1+13+1 = 22), so they line up under
    // the first line's text.
    body.replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(head.size(), QLatin1Char(' ')));
    return head + body;
}

// For example, 2 problems among 6 items gives "2 of 6 items of the bench need attention."
QString CheckSummaryText(int problems, int items)
{
    if (problems == 0)
        return QStringLiteral("The bench is ready: every item is ok.");
    return QStringLiteral("%1 of %2 items of the bench need attention.").arg(problems).arg(items);
}
