/*
 * Adapts Qt's QSerialPort to the SerialLine interface, so the uploader drives a local serial
 * device or a pseudo-terminal through the same calls as any other line. The object owns its port
 * and cannot be copied; Close, and so the destructor, closes it. Between RequestLowLatency and
 * RestoreLatency it keeps the driver's earlier flags so they can be put back.
 */
#pragma once
// A local serial device (or a pseudo-terminal) behind the serial seam, through Qt SerialPort.

#include "serial_line.h"

#include <optional>

class QSerialPort;

class QtSerialLine : public SerialLine {
public:
    explicit QtSerialLine(const QString& device);
    ~QtSerialLine() override;
    QtSerialLine(const QtSerialLine&) = delete;
    QtSerialLine& operator=(const QtSerialLine&) = delete;

    bool Open() override;
    bool IsOpen() const override;
    void Close() override;
    bool ApplySettings(const LineSettings& settings) override;
    bool RequestLowLatency() override;
    void RestoreLatency() override;
    bool SetDtr(bool asserted) override;
    bool SetRts(bool asserted) override;
    qint64 BytesWaiting() override;
    qint64 Read(unsigned char* buffer, qint64 maxCount) override;
    bool Write(const unsigned char* bytes, qint64 count) override;
    bool WaitForData(int timeoutMs) override;
    void Purge() override;
    QString ErrorText() const override;
    bool ReadModemLines(ModemLines& lines) override;
    bool WaitModemLinesChange(int ms) override;

private:
    // Held by pointer, so this header needs only the forward declaration of QSerialPort.
    std::unique_ptr<QSerialPort> port_;
    std::optional<int> flagsBeforeLowLatency_;  // set while low latency is requested
};
