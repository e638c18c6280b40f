#pragma once
// A serial device of this machine (a path such as /dev/ttyUSB0, or a pseudo-terminal) as a port
// line, through Qt SerialPort. Reading and writing go straight to the descriptor where they can,
// so that a packet reaches the driver the moment it is built and an answer is taken the moment it
// arrives; Qt's queue and read buffer take over for what the driver cannot take at once and for
// what arrived while an event loop ran.

#include "port_line.h"

#include <QSerialPort>

class TtyPortLine final : public PortLine {
public:
    explicit TtyPortLine(const QString& device);
    ~TtyPortLine() override;
    TtyPortLine(const TtyPortLine&) = delete;
    TtyPortLine& operator=(const TtyPortLine&) = delete;

    bool Open() override;
    bool IsOpen() const override;
    void Close() override;
    bool ApplySettings(const LineSettings& settings) override;
    bool SetDtr(bool high) override;
    bool SetRts(bool high) override;
    bool RequestLowLatency() override;
    void RestoreLatency() override;
    qint64 BytesWaiting() override;
    qint64 Read(unsigned char* buffer, qint64 maxCount) override;
    bool Write(const unsigned char* bytes, qint64 count) override;
    bool WaitWritten(int stallMs) override;
    bool WaitForData(int ms) override;
    void Purge(PurgeScope scope) override;
    PortFault Fault() const override { return fault_; }
    QString ErrorText() const override { return error_; }
    bool ReadModemLines(ModemLines& lines) override;
    bool WaitModemLinesChange(int ms) override;

private:
    // Bytes the driver has received that Qt has not read yet.
    qint64 DriverHolds() const;
    // The device has failed (gone away, a read or write error): said once; the port is closed
    // once control is back in an event loop, as Qt keeps reporting the error while it is open.
    void Fail(const QString& why);
    // A refused modem-line request (a pseudo-terminal has no modem lines) leaves the port as it
    // was; its error report is cleared so that it is not taken for a failure later.
    bool ModemLine(bool done);

    QString name_;
    QSerialPort port_;
    bool failed_ = false;
    PortFault fault_ = PortFault::None;
    bool latencyChanged_ = false;  // RequestLowLatency set the flag; RestoreLatency clears it
    int flagsBefore_ = 0;
    QString error_;
};
