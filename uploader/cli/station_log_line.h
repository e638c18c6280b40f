#pragma once
// A board's line in the station log (station_log.h) from its outcome as --json tells it.

#include "station_log.h"

#include <QJsonObject>

// The result, the seconds and what failed from a "result" or "board" object ("status", "message",
// "step", "line", "answer", "seconds"); the caller adds the time, port, file, its SHA-256 and
// the model.
StationLogLine StationLogLineFor(const QJsonObject& outcome);
