// The tracing serial device and its log file.

#include "serial_trace.h"

#include <QFile>

#include <cerrno>
#include <cstring>

namespace {

class TracingSerialDevice final : public PortLine {
public:
    TracingSerialDevice(std::unique_ptr<PortLine> inner, TraceLog& log, const QString& name)
        : inner_(std::move(inner)), log_(log), name_(name)
    {
    }
    ~TracingSerialDevice() override { Close(); }

    bool Open() override
    {
        const bool ok = inner_->Open();
        log_.Note(ok ? QStringLiteral("open ") + name_
                     : QStringLiteral("open failed: ") + name_ + QStringLiteral(": ") + inner_->ErrorText());
        open_ = ok;
        return ok;
    }
    PortFault Fault() const override { return inner_->Fault(); }
    void Close() override
    {
        if (!open_)
            return;
        open_ = false;
        if (!inner_->IsOpen() && !inner_->ErrorText().isEmpty())
            log_.Note(QStringLiteral("failed: ") + name_ + QStringLiteral(": ") + inner_->ErrorText());
        inner_->Close();
        log_.Note(QStringLiteral("close"));
    }
    bool IsOpen() const override { return inner_->IsOpen(); }
    bool ApplySettings(const LineSettings& line) override
    {
        static const char parity[] = {'N', 'O', 'E', 'M', 'S'};
        static const char* const stop[] = {"1", "1.5", "2"};
        static const char* const flow[] = {"", " rts/cts", " xon/xoff"};
        const bool ok = inner_->ApplySettings(line);
        log_.Note(QStringLiteral("line %1 %2%3%4%5%6")
                      .arg(line.baudRate)
                      .arg(line.dataBits)
                      .arg(QLatin1Char(parity[static_cast<int>(line.parity)]))
                      .arg(QLatin1String(stop[static_cast<int>(line.stopBits)]))
                      .arg(QLatin1String(flow[static_cast<int>(line.flow)]))
                      .arg(ok ? QString() : QStringLiteral(" refused")));
        return ok;
    }
    bool SetDtr(bool high) override { return inner_->SetDtr(high); }
    bool SetRts(bool high) override { return inner_->SetRts(high); }
    bool RequestLowLatency() override { return inner_->RequestLowLatency(); }
    void RestoreLatency() override { inner_->RestoreLatency(); }
    bool Write(const unsigned char* bytes, qint64 count) override
    {
        const bool ok = inner_->Write(bytes, count);
        if (ok)
            log_.Bytes('>', QByteArray(reinterpret_cast<const char*>(bytes), count));
        else
            log_.Note(QStringLiteral("write of %1 bytes failed").arg(count));
        return ok;
    }
    bool WaitWritten(int stallMs) override { return inner_->WaitWritten(stallMs); }
    qint64 Read(unsigned char* buffer, qint64 maxCount) override
    {
        const qint64 got = inner_->Read(buffer, maxCount);
        if (got > 0)
            log_.Bytes('<', QByteArray(reinterpret_cast<const char*>(buffer), got));
        return got;
    }
    qint64 BytesWaiting() override { return inner_->BytesWaiting(); }
    bool WaitForData(int ms) override { return inner_->WaitForData(ms); }
    void Purge(PurgeScope scope) override { inner_->Purge(scope); }
    QString ErrorText() const override { return inner_->ErrorText(); }
    QStringList TakeNotes() override { return inner_->TakeNotes(); }
    bool ReadModemLines(ModemLines& lines) override { return inner_->ReadModemLines(lines); }
    bool WaitModemLinesChange(int ms) override { return inner_->WaitModemLinesChange(ms); }

private:
    std::unique_ptr<PortLine> inner_;
    TraceLog& log_;
    QString name_;
    bool open_ = false;
};

}  // namespace

TraceLog::~TraceLog()
{
    if (file_)
        std::fclose(file_);
}

bool TraceLog::Open(const QString& path, const QString& heading, QString* why)
{
    file_ = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!file_) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    start_ = std::chrono::steady_clock::now();
    std::fprintf(file_, "# %s\n", heading.toUtf8().constData());
    return Flush(why);
}

bool TraceLog::Flush(QString* why)
{
    if (!file_)
        return true;
    if (error_ == 0 && (std::fflush(file_) != 0 || std::ferror(file_)))
        error_ = errno != 0 ? errno : EIO;
    if (error_ != 0 && why)
        *why = QString::fromLocal8Bit(std::strerror(error_));
    return error_ == 0;
}

void TraceLog::Stamp()
{
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start_)
                        .count();
    std::fprintf(file_, "%lld.%06lld", static_cast<long long>(us / 1000000),
                 static_cast<long long>(us % 1000000));
}

void TraceLog::Bytes(char direction, const QByteArray& bytes)
{
    if (!file_)
        return;
    Stamp();
    std::fputc(' ', file_);
    std::fputc(direction, file_);
    static const char digits[] = "0123456789ABCDEF";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const char hex[3] = {' ', digits[b >> 4], digits[b & 0x0F]};
        std::fwrite(hex, 1, sizeof hex, file_);
    }
    std::fputc('\n', file_);
}

void TraceLog::Note(const QString& text)
{
    if (!file_)
        return;
    Stamp();
    std::fprintf(file_, " # %s\n", text.toUtf8().constData());
}

PortLineFactory TracingFactory(TraceLog& log)
{
    return [&log](const QString& deviceName) {
        return MakeTracingDevice(MakeCommLine(deviceName), log, deviceName);
    };
}

std::unique_ptr<PortLine> MakeTracingDevice(std::unique_ptr<PortLine> inner, TraceLog& log,
                                                const QString& deviceName)
{
    return std::make_unique<TracingSerialDevice>(std::move(inner), log, deviceName);
}
