#pragma once
// Several boards at once: one quorra-upload process per port (this program again, with that one
// --port and --json), so that a failure, hang or crash on one board never stops or corrupts
// another, and the program-wide state of each upload stays in its own process. This process
// reads their JSON lines, draws a live table (one row per port) on a terminal, writes the station
// log, passes Ctrl-C on to every board, and ends with one line per board and a tally.

#include "command_line.h"

#include <QString>

struct FarmVerdict {
    int exit = -1;    // the exit status; -1 when the command line is wrong (see problem)
    QString problem;
};

FarmVerdict RunBoardFarm(const UploadOptions& options);
