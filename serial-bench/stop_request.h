#pragma once
// A request to stop: Ctrl-C (SIGINT), a service manager's stop (SIGTERM) or a closed terminal
// (SIGHUP) end a run alike, between packets, the port closed, every board accounted for. The
// signal only raises a flag and wakes the event loop; the run looks at the flag where it may stop.
// A second signal ends the program at once, as the system's default does.
//
// While nothing is open that needs closing (a file being read that may be a pipe that blocks), a
// program may end at once on the first one instead: EndAtOnceOnStop holds the last words then.

#include <QByteArray>
#include <QObject>
#include <QString>

// Catches SIGINT, SIGTERM and SIGHUP from now on, and ignores SIGPIPE (output to a reader that
// has gone fails as a write instead of ending the program before it has closed its port and
// logged its board). With an application object made, StopNotice is raised on its event loop.
void CatchStopSignals();

// Safe to call from a signal handler.
void RaiseStopRequest() noexcept;
bool StopRequested() noexcept;
// What asked to stop, as messages name it: "Ctrl-C" (SIGINT, or a request raised without a
// signal), "SIGTERM" or "SIGHUP".
QString StopRequestWords();

// Emits `raised` on the event loop's thread when a stop signal came, so that a wait ends at once.
class StopNotice : public QObject {
    Q_OBJECT
public:
    static StopNotice& Instance();
signals:
    void raised();
};

// For its lifetime a stop signal writes toStandardError and toStandardOutput and ends the program
// with exit status 130; so does one that came before it began.
class EndAtOnceOnStop {
public:
    EndAtOnceOnStop(const QByteArray& toStandardError, const QByteArray& toStandardOutput);
    ~EndAtOnceOnStop();
    EndAtOnceOnStop(const EndAtOnceOnStop&) = delete;
    EndAtOnceOnStop& operator=(const EndAtOnceOnStop&) = delete;
};
