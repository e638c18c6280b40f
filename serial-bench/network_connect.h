#pragma once
// A connection to a port server on the network within one time limit, the host lookup included,
// that a stop request (stop_request.h) ends at once. Qt's own blocking wait looks the host up
// without a limit of its own (the resolver's, often 10 s) and cannot be interrupted.

#include <QString>

class QDeadlineTimer;
class QHostAddress;
class QTcpSocket;

enum class ConnectOutcome { Connected, Refused, HostNotFound, TimedOut, Stopped, Other };

// Connects socket to host:port within limitMs in all. On anything but Connected the socket is
// aborted and error holds the system's words (empty for TimedOut and Stopped). User input to the
// windows is not taken while it waits.
ConnectOutcome ConnectWithin(QTcpSocket& socket, const QString& host, quint16 port, int limitMs, QString* error);

// Looks host up by the deadline (an address is taken as it is): Connected with address set, or
// HostNotFound (error: the system's words), TimedOut or Stopped.
ConnectOutcome LookupWithin(const QString& host, const QDeadlineTimer& deadline, QHostAddress* address,
                            QString* error);
