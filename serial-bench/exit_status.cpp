// Names of the exit classes.

#include "exit_status.h"

// Every enumerator has its own case, so the "unknown" after the switch only answers a value cast
// in from outside the enumeration, such as 7.
QString StatusName(ExitStatus status)
{
    switch (status) {
    case ExitStatus::Done: return QStringLiteral("done");
    case ExitStatus::Usage: return QStringLiteral("usage");
    case ExitStatus::InputFile: return QStringLiteral("input-file");
    case ExitStatus::SerialPort: return QStringLiteral("serial-port");
    case ExitStatus::NoAnswer: return QStringLiteral("no-answer");
    case ExitStatus::TargetError: return QStringLiteral("target-error");
    case ExitStatus::Interrupted: return QStringLiteral("interrupted");
    }
    return QStringLiteral("unknown");
}
