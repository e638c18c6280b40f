// What both command lines write alike while they run.

#include "report_lines.h"

#include <QJsonDocument>

#include <unistd.h>

ProgressStyle ProgressStyleFor(bool quiet)
{
    if (quiet)
        return ProgressStyle::Quiet;
    // A terminal on standard error gets the redrawn bar. A file or pipe gets plain lines.
    return ::isatty(STDERR_FILENO) ? ProgressStyle::Bar : ProgressStyle::Lines;
}

QByteArray JsonLine(QJsonObject object, const QString& port)
{
    if (!port.isEmpty())
        object.insert(QStringLiteral("port"), port);
    // Compact output has no line breaks, so each object is exactly one line.
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

QJsonObject ResultObject(ExitStatus status, const QString& message, QJsonObject extra)
{
    // These keys are inserted last, so they replace any key of the same name in extra.
    extra.insert(QStringLiteral("kind"), QStringLiteral("result"));
    extra.insert(QStringLiteral("status"), StatusName(status));
    extra.insert(QStringLiteral("exit"), static_cast<int>(status));
    extra.insert(QStringLiteral("message"), message);
    return extra;
}

bool ProgressTenthReached(int percent, int* told)
{
    constexpr int kTenth = 10;
    // With told 2, percent 35 gives tenth 3, sets told to 3 and returns true. Percent 39 then
    // gives false. A jump from 15 to 47 reports once, leaving told at 4.
    if (percent / kTenth <= *told)
        return false;
    *told = percent / kTenth;
    return true;
}

QString ProgressLineText(const QString& step, int percent, qint64 done, qint64 total)
{
    return QStringLiteral("%1: %2% (%3 of %4 bytes)").arg(step).arg(percent).arg(done).arg(total);
}

QString MinutesSeconds(qint64 seconds)
{
    // 187 seconds gives "3:07". Seconds are zero-padded to two digits.
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}
