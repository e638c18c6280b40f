#pragma once
// Several boards at once (--port given more than once, or a comma list): each port gets a process
// of its own, this same program with that one --port and --json, so that a failure, hang or crash
// on one board never touches another, and the program-wide state of the link routines stays one
// per board. This process follows their JSON lines:
//   - on a terminal, a table redrawn in place: one row per port with the step, percentage, rate,
//     time left and result; otherwise a plain line for each step and result;
//   - with --json, every line of every board passed on (each names its port), then a result line
//     of its own with each board's status;
//   - at the end, one line per board and a tally.
// Ctrl-C is passed on to every board, which stops between two packets and closes its port. The
// exit status is 0 only when every board is done, else the highest of the boards' statuses.
// The processes, the table's redrawing and the passing on are the bench's FarmRunner
// (farm_runner.h); the arguments, the meaning of the lines, the columns and the summary are here.

#include "exit_status.h"
#include "flash_options.h"
#include "flash_report.h"

#include <cstdio>

ExitStatus RunBoardFarm(const FlashOptions& options, FlashReport& report, std::FILE* err = stderr);

// The trace file of the port at `index` (0-based) when several ports share --trace FILE.
QString BoardTraceFile(const QString& trace, int index);
