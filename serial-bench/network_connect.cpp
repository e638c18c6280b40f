// The connection to a port server, within its time and stoppable.

#include "network_connect.h"

#include "stop_request.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QHostInfo>
#include <QTcpSocket>
#include <QTimer>

namespace {

// How often a wait looks at the stop request.
constexpr int kStopLookMs = 50;

// Runs loop until it is quit, the deadline passes or a stop is requested.
void RunUntil(QEventLoop& loop, const QDeadlineTimer& deadline)
{
    QTimer look;
    look.setInterval(kStopLookMs);
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (StopRequested() || deadline.hasExpired())
            loop.quit();
    });
    look.start();
    if (!StopRequested() && !deadline.hasExpired())
        loop.exec(QEventLoop::ExcludeUserInputEvents);
}

ConnectOutcome Failed(QTcpSocket& socket, ConnectOutcome outcome, QString* error, const QString& why = {})
{
    socket.abort();
    if (error)
        *error = why;
    return outcome;
}

}  // namespace

ConnectOutcome LookupWithin(const QString& host, const QDeadlineTimer& deadline, QHostAddress* address,
                            QString* error)
{
    if (address->setAddress(host))
        return ConnectOutcome::Connected;
    QEventLoop loop;
    QHostInfo found;
    bool answered = false;
    const int id = QHostInfo::lookupHost(host, &loop, [&](const QHostInfo& info) {
        found = info;
        answered = true;
        loop.quit();
    });
    RunUntil(loop, deadline);
    if (!answered) {
        QHostInfo::abortHostLookup(id);
        return StopRequested() ? ConnectOutcome::Stopped : ConnectOutcome::TimedOut;
    }
    if (found.error() != QHostInfo::NoError || found.addresses().isEmpty()) {
        if (error)
            *error = found.errorString();
        return ConnectOutcome::HostNotFound;
    }
    *address = found.addresses().constFirst();
    return ConnectOutcome::Connected;
}

ConnectOutcome ConnectWithin(QTcpSocket& socket, const QString& host, quint16 port, int limitMs, QString* error)
{
    const QDeadlineTimer deadline(limitMs, Qt::PreciseTimer);
    QHostAddress address;
    QString why;
    const ConnectOutcome found = LookupWithin(host, deadline, &address, &why);
    if (found != ConnectOutcome::Connected)
        return Failed(socket, found, error, why);
    QEventLoop loop;
    QObject::connect(&socket, &QAbstractSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QAbstractSocket::errorOccurred, &loop, &QEventLoop::quit);
    socket.connectToHost(address, port);
    if (socket.state() != QAbstractSocket::ConnectedState && socket.error() == QAbstractSocket::UnknownSocketError)
        RunUntil(loop, deadline);
    if (socket.state() == QAbstractSocket::ConnectedState)
        return ConnectOutcome::Connected;
    if (StopRequested())
        return Failed(socket, ConnectOutcome::Stopped, error);
    switch (socket.error()) {
    case QAbstractSocket::ConnectionRefusedError:
        return Failed(socket, ConnectOutcome::Refused, error, socket.errorString());
    case QAbstractSocket::HostNotFoundError:
        return Failed(socket, ConnectOutcome::HostNotFound, error, socket.errorString());
    case QAbstractSocket::UnknownSocketError:
    case QAbstractSocket::SocketTimeoutError:
        return Failed(socket, ConnectOutcome::TimedOut, error);
    default:
        return Failed(socket, ConnectOutcome::Other, error, socket.errorString());
    }
}
