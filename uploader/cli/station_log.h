#pragma once
// The station log of a production line (--log FILE): one line per board, appended whole or not
// at all, so that a line stopped by a crash or kill -9 leaves every earlier line readable.
//
// A line's fields, separated by tabs (a tab or line end inside a field becomes a blank):
//     time (ISO 8601, local with offset)  port  hex file  sha256=<hex digits>  model
//     result (done, serial-port, ...)  seconds taken  where it failed (- when done)  message

#include <QDateTime>
#include <QJsonObject>
#include <QString>

struct StationLogLine {
    QDateTime time;
    QString port;
    QString hexFile;     // as given
    QString sha256;      // of the hex file, lower-case hex digits; empty when unreadable
    QString model;
    QString result;      // a status name (exit_status.h)
    qint64 durationMs = 0;
    QString failedAt;    // "records, line 3, answer \"C\""; empty when done
    QString message;
};

// The SHA-256 of a file in hex digits; empty when it cannot be read.
QString FileSha256(const QString& path);

// A board's line from its outcome as --json tells it (a "result" or "board" object: "status",
// "message", "step", "line", "answer", "seconds").
StationLogLine StationLogLineFor(const QJsonObject& outcome);

// The line as written, with its line end.
QByteArray FormatStationLogLine(const StationLogLine& line);

// Appends the line with one write on a file opened for appending, then flushes it to the disk.
// False, with the reason in error, when it could not be written whole (nothing is left of it).
bool AppendStationLog(const QString& path, const StationLogLine& line, QString& error);
