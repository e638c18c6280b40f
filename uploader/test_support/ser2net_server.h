#pragma once
// Debian's ser2net, started for a test (or a benchmark) on 127.0.0.1 on a free port, with a
// configuration of its own: one connection from the accepter to the connector, e.g.
//     accepter "telnet(rfc2217)" or "" (raw TCP)
//     connector "serialdev,/dev/pts/3,19200n81,local" or "tcp,127.0.0.1,40123"
// options: more lines of the connection's options (e.g. "chardelay: false"), each ending in \n.
// Stop() kills it at once, as a crash or a pulled cable would end it.
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>


class Ser2netServer {
public:
    static constexpr int kReadyMs = 10000;  // generous: only waited out when ser2net fails
    static constexpr int kPollMs = 10;

    ~Ser2netServer() { Stop(); }

    // Starts ser2net and waits until it listens; false (with the reason in error) when it does not.
    bool Start(const QString& accepter, const QString& connector, const QString& options = {})
    {
        if (!dir_.isValid())
            return Failed(QStringLiteral("no temporary folder"));
        port_ = FreePort();
        const QString accept = QStringLiteral("%1tcp,127.0.0.1,%2")
                                   .arg(accepter.isEmpty() ? QString() : accepter + QLatin1Char(','))
                                   .arg(port_);
        QFile config(dir_.filePath(QStringLiteral("ser2net.yaml")));
        if (!config.open(QIODevice::WriteOnly))
            return Failed(config.errorString());
        config.write(QStringLiteral("%YAML 1.1\n---\n"
                                    "connection: &board\n"
                                    "  accepter: %1\n"
                                    "  connector: %2\n"
                                    "  options:\n"
                                    "    mdns: false\n%3")
                         .arg(accept, connector, options)
                         .toUtf8());
        config.close();
        process_.setProgram(QStringLiteral("ser2net"));
        process_.setArguments({QStringLiteral("-c"), config.fileName(), QStringLiteral("-n"),
                               QStringLiteral("-d"), QStringLiteral("-P"),
                               dir_.filePath(QStringLiteral("ser2net.pid"))});
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start();
        if (!process_.waitForStarted())
            return Failed(QStringLiteral("ser2net does not start: %1 (scripts/install-deps.sh "
                                         "installs it)")
                              .arg(process_.errorString()));
        // Listening is seen in the kernel's table of sockets, without a connection that ser2net
        // would serve.
        const QDeadlineTimer deadline(kReadyMs);
        while (!Listening()) {
            if (deadline.hasExpired() || process_.state() != QProcess::Running)
                return Failed(QStringLiteral("ser2net does not listen: %1")
                                  .arg(QString::fromLocal8Bit(process_.readAll())));
            QThread::msleep(kPollMs);
        }
        return true;
    }

    void Stop()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished();
    }

    quint16 port() const { return port_; }
    QString error() const { return error_; }

    // A port that nothing listens on now.
    static quint16 FreePort()
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        return probe.serverPort();
    }

private:
    bool Failed(const QString& why)
    {
        error_ = why;
        return false;
    }

    // Whether 127.0.0.1:port_ is in the LISTEN state (0A) in /proc/net/tcp.
    bool Listening() const
    {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        const QByteArray local = QStringLiteral("0100007F:%1").arg(port_, 4, 16, QLatin1Char('0')).toUpper().toLatin1();
        for (const QByteArray& line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
                return true;
        }
        return false;
    }

    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    QString error_;
};
