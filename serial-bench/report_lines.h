#pragma once
// What both command lines write alike while they run. Standard error carries the progress for a
// person: a line redrawn on a terminal, plain lines otherwise, nothing when quiet. With --json
// standard output carries one JSON object a line (keys in snake_case, durations in seconds), each
// naming the port it is about, the last one a result:
//   {"kind":"result","port":P,"status":"no-answer","exit":4,"message":"..."}

#include "exit_status.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

enum class ProgressStyle { Bar, Lines, Quiet };

// The style for standard error as it is: a bar on a terminal, else lines; quiet wins.
ProgressStyle ProgressStyleFor(bool quiet);

// One object as one compact line with its line end; "port" is added when port is not empty.
QByteArray JsonLine(QJsonObject object, const QString& port);

// The result object: extra with "kind":"result", "status", "exit" and "message".
QJsonObject ResultObject(ExitStatus status, const QString& message, QJsonObject extra = {});

// Plain lines (no terminal) tell a step's progress once a tenth. told: the tenths told in this
// step, 0 when it starts; true when percent reaches one more, which is then told.
bool ProgressTenthReached(int percent, int* told);
// A plain progress line: "CPU: Erasing Bank 0 ...: 57% (150016 of 262144 bytes)".
QString ProgressLineText(const QString& step, int percent, qint64 done, qint64 total);

// Time left as minutes and seconds, "3:07".
QString MinutesSeconds(qint64 seconds);
