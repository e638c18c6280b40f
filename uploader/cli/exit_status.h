#pragma once
// The exit statuses of quorra-upload, one per class of outcome, and their names in --json.

enum class ExitStatus {
    Done = 0,
    Usage = 1,        // the command line is wrong
    InputFile = 2,    // a loader or the hex file missing, or not a hex file
    SerialPort = 3,   // the port does not open, refuses the settings, or hangs up
    NoAnswer = 4,     // the device does not answer (in time)
    DeviceError = 5,  // the device reported an error, or answered what it must not
    Interrupted = 130,
};

inline int Code(ExitStatus status)
{
    return static_cast<int>(status);
}

// "done", "usage", "input-file", "serial-port", "no-answer", "device-error", "interrupted".
const char* StatusName(ExitStatus status);
