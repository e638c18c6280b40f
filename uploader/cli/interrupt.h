#pragma once
// Ctrl-C (SIGINT) and SIGTERM for the command line: the first one sets a flag that the upload's
// host looks at between records and at every tick of its waits, so that the upload stops cleanly
// and closes the port; a second one ends the program at once.
//
// While nothing is open that needs closing (the hex file being read and checked, which may be a
// pipe that blocks), the first one ends the program at once: EndAtOnceOnInterrupt holds the
// last words to write then.

#include <QByteArray>

void CatchInterrupts();
bool InterruptRequested();

// For its lifetime an interrupt writes toStandardError and toStandardOutput and ends the program
// with exit status 130; so does one that came before it began.
class EndAtOnceOnInterrupt {
public:
    EndAtOnceOnInterrupt(const QByteArray& toStandardError, const QByteArray& toStandardOutput);
    ~EndAtOnceOnInterrupt();
    EndAtOnceOnInterrupt(const EndAtOnceOnInterrupt&) = delete;
    EndAtOnceOnInterrupt& operator=(const EndAtOnceOnInterrupt&) = delete;
};
