#pragma once
// A serial device for tests: it records what the port component asks of it ("open",
// "line 38400 none 8 one flow:none", "low-latency", "dtr 1", "rts 0", "write 3", "purge",
// "restore-latency", "close") and answers every write with the bytes a test has queued. A test
// can make it refuse to open.

#include "serial_device.h"

#include <QStringList>
#include <memory>

class SpySerialDevice final : public SerialDevice {
public:
    struct Log {
        QString deviceName;
        QStringList calls;
        QByteArray written;
        QByteArray answer;        // put into the receive buffer after each write
        QByteArray received;      // the receive buffer
        OpenRefusal refuseOpen = OpenRefusal::None;  // Open fails this way
    };

    // A factory whose devices all write into one log.
    static SerialDeviceFactory Factory(std::shared_ptr<Log> log)
    {
        return [log](const QString& name) {
            log->deviceName = name;
            return std::make_unique<SpySerialDevice>(log);
        };
    }

    explicit SpySerialDevice(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    ~SpySerialDevice() override { Close(); }

    bool Open() override
    {
        log_->calls << QStringLiteral("open");
        open_ = log_->refuseOpen == OpenRefusal::None;
        return open_;
    }
    OpenRefusal Refusal() const override { return log_->refuseOpen; }
    void Close() override
    {
        if (open_)
            log_->calls << QStringLiteral("close");
        open_ = false;
    }
    bool IsOpen() const override { return open_; }
    bool SetLine(const SerialLine& line) override
    {
        static const char* const parity[] = {"none", "odd", "even", "mark", "space"};
        static const char* const stop[] = {"one", "one-and-half", "two"};
        static const char* const flow[] = {"none", "xon-xoff", "rts-cts"};
        log_->calls << QStringLiteral("line %1 %2 %3 %4 flow:%5")
                           .arg(line.baud)
                           .arg(QLatin1String(parity[static_cast<int>(line.parity)]))
                           .arg(line.dataBits)
                           .arg(QLatin1String(stop[static_cast<int>(line.stopBits)]))
                           .arg(QLatin1String(flow[static_cast<int>(line.flow)]));
        return true;
    }
    bool SetDtr(bool high) override
    {
        log_->calls << QStringLiteral("dtr %1").arg(high ? 1 : 0);
        return true;
    }
    bool SetRts(bool high) override
    {
        log_->calls << QStringLiteral("rts %1").arg(high ? 1 : 0);
        return true;
    }
    bool RequestLowLatency() override
    {
        log_->calls << QStringLiteral("low-latency");
        return true;
    }
    void RestoreLatency() override { log_->calls << QStringLiteral("restore-latency"); }
    bool Write(const QByteArray& bytes) override
    {
        log_->calls << QStringLiteral("write %1").arg(bytes.size());
        log_->written += bytes;
        log_->received += log_->answer;
        return open_;
    }
    QByteArray Read() override
    {
        QByteArray out;
        out.swap(log_->received);
        return out;
    }
    qint64 BytesAvailable() override { return log_->received.size(); }
    bool WaitForData(int) override { return !log_->received.isEmpty(); }
    void PurgeInput() override
    {
        log_->calls << QStringLiteral("purge");
        log_->received.clear();
    }
    QString ErrorText() const override
    {
        return log_->refuseOpen == OpenRefusal::None ? QString()
                                                     : log_->deviceName + QStringLiteral(": refused");
    }

private:
    std::shared_ptr<Log> log_;
    bool open_ = false;
};
