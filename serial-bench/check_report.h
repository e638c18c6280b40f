#pragma once
// The bench check's words, the same in both command lines: one line per item, "ok" or "PROBLEM",
// the item in a column of its own and what was found (for a problem, what to do), then one line
// that sums them up.
//
//   ok      device        /dev/ttyUSB0 is there and held by no program
//   PROBLEM latency       the adapter's latency timer is 16 ms: ...
//   1 of 7 items of the bench need attention.

#include <QString>

// An item's line, without its line end; a text of several lines goes on under the text's column.
QString CheckLineText(bool ok, const QString& item, const QString& text);

// The last word of a check of `items` items, `problems` of them wanting.
QString CheckSummaryText(int problems, int items);
