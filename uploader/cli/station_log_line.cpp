// A board's station-log line from its outcome.

#include "station_log_line.h"

#include <QStringList>

StationLogLine StationLogLineFor(const QJsonObject& outcome)
{
    StationLogLine line;
    line.result = outcome.value(QStringLiteral("status")).toString();
    line.seconds = outcome.value(QStringLiteral("seconds")).toDouble();
    if (line.result != QLatin1String("done")) {
        QStringList where;
        const QString step = outcome.value(QStringLiteral("step")).toString();
        if (!step.isEmpty())
            where << step;
        if (outcome.contains(QStringLiteral("line")))
            where << QStringLiteral("line %1").arg(outcome.value(QStringLiteral("line")).toInt());
        if (outcome.contains(QStringLiteral("answer")))
            where << QStringLiteral("answer %1h").arg(outcome.value(QStringLiteral("answer")).toString());
        const QString message = outcome.value(QStringLiteral("message")).toString();
        if (!message.isEmpty())
            where << message;
        line.failure = where.join(QStringLiteral(", "));
    }
    return line;
}
