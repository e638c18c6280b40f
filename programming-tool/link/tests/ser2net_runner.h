#pragma once
// Debian's ser2net, run by a test (or the bench) in front of a serial device: it listens on
// 127.0.0.1 on a free port with a configuration written here, as a board farm's host exports
// its adapters. Kill() ends it at once, as a crash or a host gone off the network would.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

class Ser2netRunner {
public:
    // Rfc2217Tls: COM port control inside TLS, with the certificates of MakeCertificates.
    enum class Mode { Rfc2217, Raw, Rfc2217Tls };

    static constexpr int kListenMs = 10000;   // waited out only when ser2net does not come up
    static constexpr int kPollMs = 5;

    ~Ser2netRunner() { Kill(); }

    // What ser2net exports: a serial device at its line settings ("115200n81"); "local": the
    // device's modem lines are not looked at (a pseudo-terminal has none).
    static QString SerialDevice(const QString& device, const QString& lineSettings)
    {
        return QStringLiteral("serialdev,") + device + QLatin1Char(',') + lineSettings + QStringLiteral(",local");
    }

    // As a farm that flashes boards sets it up: each answer of the target passed on at once,
    // not held for more characters to follow (ser2net's chardelay, on by default, holds each
    // answer about 3 ms at 115200 baud).
    // Starts ser2net exporting `connector` (SerialDevice(), or "tcp,HOST,PORT") and waits until it
    // listens. False with why() set when it does not.
    bool Start(Mode mode, const QString& connector)
    {
        if (!folder_.isValid())
            return Fail(QStringLiteral("no temporary folder"));
        port_ = UnusedPort();
        if (mode == Mode::Rfc2217Tls && !MakeCertificates())
            return false;
        const QString tls = QStringLiteral("ssl(key=%1,cert=%2),").arg(File(kServerKey), File(kServerCert));
        const QString accepter = (mode == Mode::Raw ? QString() : QStringLiteral("telnet(rfc2217),"))
                                 + (mode == Mode::Rfc2217Tls ? tls : QString())
                                 + QStringLiteral("tcp,127.0.0.1,") + QString::number(port_);
        const QByteArray config = QStringLiteral("%YAML 1.1\n---\n"
                                                 "connection: &board\n"
                                                 "    accepter: %1\n"
                                                 "    connector: %2\n"
                                                 "    options:\n"
                                                 "      mdns: false\n"
                                                 "      chardelay: false\n")
                                      .arg(accepter, connector)
                                      .toUtf8();
        QFile file(folder_.filePath(QStringLiteral("ser2net.yaml")));
        if (!file.open(QIODevice::WriteOnly) || file.write(config) != config.size())
            return Fail(QStringLiteral("the configuration cannot be written"));
        file.close();
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(QStringLiteral("ser2net"),
                       {QStringLiteral("-n"), QStringLiteral("-d"), QStringLiteral("-c"), file.fileName(),
                        QStringLiteral("-P"), folder_.filePath(QStringLiteral("ser2net.pid"))});
        if (!process_.waitForStarted())
            return Fail(QStringLiteral("ser2net does not start (%1); scripts/install-deps.sh installs it")
                            .arg(process_.errorString()));
        const QDeadlineTimer deadline(kListenMs);
        while (!Listening()) {
            if (process_.state() != QProcess::Running || deadline.hasExpired())
                return Fail(QStringLiteral("ser2net does not listen: ") + QString::fromLocal8Bit(process_.readAll()));
            QThread::msleep(kPollMs);
        }
        return true;
    }

    void Kill()
    {
        if (process_.state() == QProcess::NotRunning)
            return;
        process_.kill();
        process_.waitForFinished();
    }

    quint16 port() const { return port_; }
    qint64 pid() const { return process_.processId(); }
    QString Address(Mode mode) const
    {
        if (mode == Mode::Rfc2217Tls)
            return QStringLiteral("telnet(rfc2217),ssl(CA=%1),tcp,127.0.0.1,%2").arg(File(kCaCert)).arg(port_);
        return (mode == Mode::Rfc2217 ? QStringLiteral("rfc2217://127.0.0.1:") : QStringLiteral("socket://127.0.0.1:"))
               + QString::number(port_);
    }
    QString why() const { return why_; }

    // A TCP port of 127.0.0.1 that nothing listens on at the moment.
    static quint16 UnusedPort()
    {
        QTcpServer server;
        server.listen(QHostAddress::LocalHost, 0);
        return server.serverPort();
    }

private:
    static constexpr char kCaCert[] = "ca.pem";
    static constexpr char kServerKey[] = "server.key";
    static constexpr char kServerCert[] = "server.pem";

    QString File(const char* name) const { return folder_.filePath(QString::fromLatin1(name)); }

    // A certificate authority and a server certificate it signs, made with openssl.
    bool MakeCertificates()
    {
        const QString days = QStringLiteral("2");
        const QList<QStringList> steps = {
            {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", days, "-subj", "/CN=Bench CA", "-keyout",
             File("ca.key"), "-out", File(kCaCert)},
            {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", File(kServerKey), "-out",
             File("server.csr")},
            {"x509", "-req", "-in", File("server.csr"), "-CA", File(kCaCert), "-CAkey", File("ca.key"),
             "-CAcreateserial", "-days", days, "-out", File(kServerCert)},
        };
        for (const QStringList& step : steps) {
            QProcess openssl;
            openssl.setProcessChannelMode(QProcess::MergedChannels);
            openssl.start(QStringLiteral("openssl"), step);
            if (!openssl.waitForFinished() || openssl.exitCode() != 0)
                return Fail(QStringLiteral("openssl %1 failed: %2")
                                .arg(step.constFirst(), QString::fromLocal8Bit(openssl.readAll())));
        }
        return true;
    }

    bool Fail(const QString& text)
    {
        why_ = text;
        return false;
    }

    // Whether the port is in the kernel's table of listening sockets; a test connection would be
    // served, and open the device.
    bool Listening() const
    {
        QFile table(QStringLiteral("/proc/net/tcp"));
        if (!table.open(QIODevice::ReadOnly))
            return false;
        const QByteArray local = "0100007F:" + QByteArray::number(port_, 16).toUpper().rightJustified(4, '0');
        constexpr char kListenState[] = "0A";
        for (const QByteArray& row : table.readAll().split('\n')) {
            const QList<QByteArray> fields = row.simplified().split(' ');
            if (fields.size() > 3 && fields[1] == local && fields[3] == kListenState)
                return true;
        }
        return false;
    }

    QTemporaryDir folder_;
    QProcess process_;
    quint16 port_ = 0;
    QString why_;
};
