#pragma once
// The exit statuses of bramlet-flash: one per class of failure, so that a script can tell them
// apart. --help and the README list them.

#include <QString>

enum class ExitStatus {
    Done = 0,
    Usage = 1,          // the command line cannot be used (an option, its value, FILE, --profile)
    InputFile = 2,      // FILE, the pre-loader, a loader or the --trace file
    SerialPort = 3,     // the port does not open, or closes under the run
    NoAnswer = 4,       // the target does not answer
    TargetError = 5,    // the target answered with a reply code
    Interrupted = 130,  // Ctrl-C
};

// The status's name in --json output ("done", "usage", "input-file", "serial-port", "no-answer",
// "target-error", "interrupted").
QString StatusName(ExitStatus status);

// The table of exit statuses, as --help shows it.
QString ExitStatusHelp();
