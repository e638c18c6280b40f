#pragma once
// A serial port on the network behind the serial seam, through the bench's network port
// (gensio_port.h): "rfc2217://HOST:PORT" sets the line through Telnet COM port control,
// "socket://HOST:PORT" is a raw TCP stream whose line settings are the server's, and a gensio
// string reaches a server that exports with TLS. Every wait blocks with a deadline.
//
// What a port server does not answer is not waited for twice: a control-line request (DTR, RTS)
// unanswered after a short wait (a few times the server's own answer time) counts as "not
// supported" for the rest of the connection, as a pseudo-terminal's refusal does, and the
// operator is told once per run.

#include "network_address.h"
#include "port_line.h"

#include <QDeadlineTimer>

#include <memory>
#include <optional>

class GensioPort;

class NetworkSerialLine : public PortLine {
public:
    explicit NetworkSerialLine(const QString& device);
    ~NetworkSerialLine() override;
    NetworkSerialLine(const NetworkSerialLine&) = delete;
    NetworkSerialLine& operator=(const NetworkSerialLine&) = delete;

    bool Open() override;
    bool IsOpen() const override;
    void Close() override;
    bool ApplySettings(const LineSettings& settings) override;
    bool RequestLowLatency() override;  // the connection runs without delay from the start
    void RestoreLatency() override;
    bool SetDtr(bool asserted) override;
    bool SetRts(bool asserted) override;
    qint64 BytesWaiting() override;
    qint64 Read(unsigned char* buffer, qint64 maxCount) override;
    bool Write(const unsigned char* bytes, qint64 count) override;
    bool WaitForData(int timeoutMs) override;
    void Purge(PurgeScope scope) override;
    QString ErrorText() const override;
    PortFault Fault() const override;
    QStringList TakeNotes() override;
    bool ReadModemLines(ModemLines& lines) override;
    bool WaitModemLinesChange(int ms) override;

private:
    bool Connected() const;
    bool SetControlLine(int setting, unsigned value);
    void Fail(PortFault fault, const QString& text);
    // Notes a failed connection's fault once.
    void NoteLost();
    void NoteOnce(const QString& topic, const QString& text);

    QString device_;
    std::optional<NetworkAddress> address_;
    std::unique_ptr<GensioPort> port_;
    bool open_ = false;
    bool controlLinesUnanswered_ = false;
    qint64 slowestAnswerMs_ = 0;  // the longest the server took to answer the line settings
    PortFault fault_ = PortFault::None;
    QString error_;
    QStringList notes_;
};
