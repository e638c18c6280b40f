#pragma once
// A port line for tests: it records what the port component asks of it ("open",
// "line 38400 none 8 one flow:none", "low-latency", "dtr 1", "rts 0", "write 3", "purge",
// "restore-latency", "close") and answers every write with the bytes a test has queued. A test
// can make it refuse to open.

#include "comm.h"

#include <QStringList>
#include <algorithm>
#include <memory>

class SpyPortLine final : public PortLine {
public:
    struct Log {
        QString deviceName;
        QStringList calls;
        QByteArray written;
        QByteArray answer;        // put into the receive buffer after each write
        QByteArray received;      // the receive buffer
        PortFault refuseOpen = PortFault::None;  // Open fails this way
    };

    // A factory whose devices all write into one log.
    static PortLineFactory Factory(std::shared_ptr<Log> log)
    {
        return [log](const QString& name) {
            log->deviceName = name;
            return std::make_unique<SpyPortLine>(log);
        };
    }

    explicit SpyPortLine(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    ~SpyPortLine() override { Close(); }

    bool Open() override
    {
        log_->calls << QStringLiteral("open");
        open_ = log_->refuseOpen == PortFault::None;
        return open_;
    }
    PortFault Fault() const override { return log_->refuseOpen; }
    void Close() override
    {
        if (open_)
            log_->calls << QStringLiteral("close");
        open_ = false;
    }
    bool IsOpen() const override { return open_; }
    bool ApplySettings(const LineSettings& line) override
    {
        static const char* const parity[] = {"none", "odd", "even", "mark", "space"};
        static const char* const stop[] = {"one", "one-and-half", "two"};
        static const char* const flow[] = {"none", "rts-cts", "xon-xoff"};
        log_->calls << QStringLiteral("line %1 %2 %3 %4 flow:%5")
                           .arg(line.baudRate)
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
    bool Write(const unsigned char* bytes, qint64 count) override
    {
        log_->calls << QStringLiteral("write %1").arg(count);
        log_->written.append(reinterpret_cast<const char*>(bytes), count);
        log_->received += log_->answer;
        return open_;
    }
    qint64 Read(unsigned char* buffer, qint64 maxCount) override
    {
        const qint64 count = std::min<qint64>(maxCount, log_->received.size());
        std::copy_n(log_->received.constData(), count, reinterpret_cast<char*>(buffer));
        log_->received.remove(0, count);
        return count;
    }
    qint64 BytesWaiting() override { return log_->received.size(); }
    bool WaitForData(int) override { return !log_->received.isEmpty(); }
    void Purge(PurgeScope) override
    {
        log_->calls << QStringLiteral("purge");
        log_->received.clear();
    }
    QString ErrorText() const override
    {
        return log_->refuseOpen == PortFault::None ? QString()
                                                     : QStringLiteral("refused");
    }

private:
    std::shared_ptr<Log> log_;
    bool open_ = false;
};
