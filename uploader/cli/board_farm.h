#pragma once
// Several boards at once: one quorra-upload process per port (this program again, with that one
// --port and --json), run by the bench's FarmRunner (farm_runner.h). What is Quorra's own: the
// arguments of a board's process, what its JSON lines mean, the columns of the live table, the
// station log's line for a board whose process ended without its result, and the closing lines:
// one per board and a tally.

#include "command_line.h"

#include <QString>

struct FarmVerdict {
    int exit = -1;    // the exit status; -1 when the command line is wrong (see problem)
    QString problem;
};

FarmVerdict RunBoardFarm(const UploadOptions& options);
