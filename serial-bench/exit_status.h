#pragma once
// The exit classes of both command lines, one per class of failure, so that a script can tell
// them apart whichever program it runs; each program's --help says what each means for it.

#include <QString>

enum class ExitStatus {
    Done = 0,
    Usage = 1,          // the command line cannot be used
    InputFile = 2,      // a file of the run cannot be read or used, or a record of it written
    SerialPort = 3,     // the port does not open, refuses the settings, or closes under the run
    NoAnswer = 4,       // the target does not answer (in time)
    TargetError = 5,    // the target answered with an error, or with what it must not
    Interrupted = 130,  // Ctrl-C, SIGTERM or SIGHUP
};

inline int Code(ExitStatus status)
{
    return static_cast<int>(status);
}

// The status's name in --json output and the station log: "done", "usage", "input-file",
// "serial-port", "no-answer", "target-error", "interrupted".
QString StatusName(ExitStatus status);
