// The traced line and its log file.

#include "serial_trace.h"

#include "input_file.h"

#include "observed_port_line.h"

#include <QFile>

#include <cerrno>
#include <cstring>

namespace {

// Writes what the observed line saw into the trace.
class TraceObserver final : public LineObserver {
public:
    // The log is held by reference, so the TraceLog must outlive this observer; name_ is the
    // device name put into the open and failure notes.
    TraceObserver(TraceLog& log, const QString& name) : log_(log), name_(name) {}

    void Opened(const QString&) override { log_.Note(QStringLiteral("open ") + name_); }
    void OpenFailed(const QString&, const QString& reason) override
    {
        log_.Note(QStringLiteral("open failed: ") + name_ + QStringLiteral(": ") + reason);
    }
    void Configured(const LineSettings& line, bool applied) override
    {
        // Indexed by the integer value of line.flow, so the enum order must match: 0 adds nothing,
        // 1 adds " rts/cts" and 2 adds " xon/xoff".
        static const char* const flow[] = {"", " rts/cts", " xon/xoff"};
        log_.Note(QStringLiteral("line %1 %2%3%4")
                      .arg(line.baudRate)
                      .arg(FrameText(line))
                      .arg(QLatin1String(flow[static_cast<int>(line.flow)]))
                      .arg(applied ? QString() : QStringLiteral(" refused")));
    }
    void Sent(const unsigned char* bytes, qint64 count) override
    {
        // The raw bytes are copied into a QByteArray for TraceLog::Bytes to print in hex; '>'
        // marks bytes the program wrote and '<' bytes it read.
        log_.Bytes('>', QByteArray(reinterpret_cast<const char*>(bytes), count));
    }
    void WriteFailed(qint64 count) override
    {
        log_.Note(QStringLiteral("write of %1 bytes failed").arg(count));
    }
    void Received(const unsigned char* bytes, qint64 count) override
    {
        log_.Bytes('<', QByteArray(reinterpret_cast<const char*>(bytes), count));
    }
    void Closed() override { log_.Note(QStringLiteral("close")); }
    // An empty reason skips the failure note, but the close note is written either way, so a trace
    // ends with "close" even after the line was lost.
    void ClosedAfterLoss(const QString& reason) override
    {
        if (!reason.isEmpty())
            log_.Note(QStringLiteral("failed: ") + name_ + QStringLiteral(": ") + reason);
        log_.Note(QStringLiteral("close"));
    }

private:
    TraceLog& log_;
    QString name_;
};

// The observed line with its observer, which lives as long as the line.
class TracedLine final : public PortLine {
public:
    // observer_ is declared before line_, so it is built first and line_ receives a reference to
    // an observer that already exists; swapping the two members would break this.
    TracedLine(std::unique_ptr<PortLine> inner, TraceLog& log, const QString& name)
        : observer_(log, name), line_(std::move(inner), name, observer_)
    {
    }
    // Closing here, before the members are destroyed, lets the close note reach the log while
    // observer_ still exists; line_ is declared after observer_ and so is destroyed first.
    ~TracedLine() override { line_.Close(); }

    // Each PortLine call goes unchanged to the observed line, which reports what happened to
    // observer_.
    bool Open() override { return line_.Open(); }
    bool IsOpen() const override { return line_.IsOpen(); }
    void Close() override { line_.Close(); }
    bool ApplySettings(const LineSettings& settings) override { return line_.ApplySettings(settings); }
    bool SetDtr(bool high) override { return line_.SetDtr(high); }
    bool SetRts(bool high) override { return line_.SetRts(high); }
    void RestLines(bool dtr, std::optional<bool> rts) override { line_.RestLines(dtr, rts); }
    bool RequestLowLatency() override { return line_.RequestLowLatency(); }
    void RestoreLatency() override { line_.RestoreLatency(); }
    qint64 BytesWaiting() override { return line_.BytesWaiting(); }
    qint64 Read(unsigned char* buffer, qint64 maxCount) override { return line_.Read(buffer, maxCount); }
    bool Write(const unsigned char* bytes, qint64 count) override { return line_.Write(bytes, count); }
    bool WaitWritten(int stallMs) override { return line_.WaitWritten(stallMs); }
    bool WaitForData(int ms) override { return line_.WaitForData(ms); }
    void Purge(PurgeScope scope) override { line_.Purge(scope); }
    PortFault Fault() const override { return line_.Fault(); }
    QString ErrorText() const override { return line_.ErrorText(); }
    QStringList TakeNotes() override { return line_.TakeNotes(); }
    bool ReadModemLines(ModemLines& lines) override { return line_.ReadModemLines(lines); }
    bool WaitModemLinesChange(int ms) override { return line_.WaitModemLinesChange(ms); }

private:
    TraceObserver observer_;
    ObservedPortLine line_;
};

}  // namespace

// fclose writes out anything still buffered before it closes the file.
TraceLog::~TraceLog()
{
    if (file_)
        std::fclose(file_);
}

bool TraceLog::Open(const QString& path, const QString& heading, QString* why)
{
    // A FIFO would hold the run until someone reads it: only a regular file takes the trace.
    const QString problem = OutputFileProblem(path);
    // Any non-empty text from OutputFileProblem refuses the path, and that text becomes the
    // reason.
    if (!problem.isEmpty()) {
        if (why)
            *why = problem;
        return false;
    }
    // Mode "w" creates the file or truncates an existing one.
    file_ = std::fopen(QFile::encodeName(path).constData(), "w");
    if (!file_) {
        if (why)
            *why = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    // start_ is set only after a successful open, so every stamp counts from this moment.
    start_ = std::chrono::steady_clock::now();
    std::fprintf(file_, "# %s\n", heading.toUtf8().constData());
    // Flushing right after the heading makes a file that cannot be written fail at Open rather
    // than partway through the run.
    return Flush(why);
}

bool TraceLog::Flush(QString* why)
{
    if (!file_)
        return true;
    // Only the first failure is kept: once error_ is set, later calls skip fflush and keep
    // reporting that errno. An errno of 0 after a failure becomes EIO, so a failure never reads as
    // success.
    if (error_ == 0 && (std::fflush(file_) != 0 || std::ferror(file_)))
        error_ = errno != 0 ? errno : EIO;
    if (error_ != 0 && why)
        *why = QString::fromLocal8Bit(std::strerror(error_));
    return error_ == 0;
}

void TraceLog::Stamp()
{
    // Elapsed microseconds since Open, printed as seconds with six decimals: 1022 µs gives
    // "0.001022" and 2611245 µs gives "2.611245". Stamp itself does not check file_; its callers
    // check it first.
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
        // Each byte becomes three characters, a blank followed by its high and low nibble in
        // uppercase hex, so 0xC5 gives " C5". An empty chunk writes only the stamp and the
        // direction.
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
    // The lambda captures log by reference, so the TraceLog must outlive the factory and every
    // device it makes; deviceName names the traced line in its notes.
    return [&log](const QString& deviceName) {
        return MakeTracingDevice(MakeCommLine(deviceName), log, deviceName);
    };
}

std::unique_ptr<PortLine> MakeTracingDevice(std::unique_ptr<PortLine> inner, TraceLog& log,
                                                const QString& deviceName)
{
    return std::make_unique<TracedLine>(std::move(inner), log, deviceName);
}
