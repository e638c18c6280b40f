/*
 * Maps each exit status to the lowercase name that --json output carries; a value outside the
 * enumeration falls past the switch to "unknown".
 */
#include "exit_status.h"

const char* StatusName(ExitStatus status)
{
    switch (status) {
    case ExitStatus::Done: return "done";
    case ExitStatus::Usage: return "usage";
    case ExitStatus::InputFile: return "input-file";
    case ExitStatus::SerialPort: return "serial-port";
    case ExitStatus::NoAnswer: return "no-answer";
    case ExitStatus::DeviceError: return "device-error";
    case ExitStatus::Interrupted: return "interrupted";
    }
    return "unknown";
}
