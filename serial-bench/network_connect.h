#pragma once
// The host lookup of a port server within the connection's time limit, which a stop request
// (stop_request.h) ends at once. The system's resolver knows no limit of ours (a name server that
// does not answer holds it for its own time-outs, often 10 s or more) and cannot be interrupted,
// so it runs on a thread of its own that is left to finish by itself when the wait gives up: the
// program neither waits for it nor for it at exit.

#include <QString>

class QDeadlineTimer;
class QHostAddress;

enum class ConnectOutcome { Connected, HostNotFound, TimedOut, Stopped };

// Looks host up by the deadline (an address is taken as it is): Connected with address set, or
// HostNotFound (error: the system's words), TimedOut or Stopped. The windows take no user input
// while it waits.
ConnectOutcome LookupWithin(const QString& host, const QDeadlineTimer& deadline, QHostAddress* address,
                            QString* error);
