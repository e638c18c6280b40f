#pragma once
// A serial line with an observer between the driver and the device: it sees every byte each way,
// the opening and settings of the line, its loss (a hang-up, an adapter pulled out) and its
// closing, and changes nothing of what passes. TraceLog is the observer that writes it all down
// as text a person can read.

#include "port_line.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>

class QIODevice;

class LineObserver {
public:
    virtual ~LineObserver() = default;
    virtual void Opened(const QString& device) { Q_UNUSED(device); }
    virtual void OpenFailed(const QString& device, const QString& reason)
    {
        Q_UNUSED(device);
        Q_UNUSED(reason);
    }
    virtual void Configured(const LineSettings& settings, bool applied)
    {
        Q_UNUSED(settings);
        Q_UNUSED(applied);
    }
    virtual void Sent(const unsigned char* bytes, qint64 count)
    {
        Q_UNUSED(bytes);
        Q_UNUSED(count);
    }
    virtual void Received(const unsigned char* bytes, qint64 count)
    {
        Q_UNUSED(bytes);
        Q_UNUSED(count);
    }
    // The device closed under the open line.
    virtual void Lost(const QString& reason) { Q_UNUSED(reason); }
    virtual void Closed() {}
};

class ObservedSerialLine : public PortLine {
public:
    // The observer must outlive the line.
    ObservedSerialLine(std::unique_ptr<PortLine> line, const QString& device,
                       LineObserver& observer);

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
    bool WaitWritten(int stallMs) override { return line_->WaitWritten(stallMs); }
    bool WaitForData(int timeoutMs) override;
    void Purge(PurgeScope scope) override;
    QString ErrorText() const override;
    PortFault Fault() const override;
    QStringList TakeNotes() override;
    bool ReadModemLines(ModemLines& lines) override { return line_->ReadModemLines(lines); }
    bool WaitModemLinesChange(int ms) override { return line_->WaitModemLinesChange(ms); }

private:
    // Tells the observer once when the line closed by itself (every call looks).
    void NoticeLoss() const;

    std::unique_ptr<PortLine> line_;
    QString device_;
    LineObserver& observer_;
    mutable bool open_ = false;  // opened here, not closed here, and not lost
};

// The trace: one line per chunk of bytes, time-stamped in seconds from the log's start:
//     0.001532 > 10 01 00 00 21 46
//     0.003310 < 41
// ">" for bytes sent, "<" for bytes received, each byte as two hex digits. Bytes written one after
// the other (less than 1 ms apart, nothing received between) share a line of up to 16. The line's
// events are words after the time stamp ("open /dev/ttyUSB0", "settings 19200 8N1",
// "lost: Input/output error", "close"); lines starting with "#" are comments.
class TraceLog : public LineObserver {
public:
    explicit TraceLog(QIODevice& out);
    ~TraceLog() override;  // writes what is still pending
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    void Comment(const QString& text);
    // A write that failed (a full disk, /dev/full): why, in the system's words; empty while every
    // write has gone through. Nothing more is written after one failed.
    QString Failure() const { return failure_; }

    void Opened(const QString& device) override;
    void OpenFailed(const QString& device, const QString& reason) override;
    void Configured(const LineSettings& settings, bool applied) override;
    void Sent(const unsigned char* bytes, qint64 count) override;
    void Received(const unsigned char* bytes, qint64 count) override;
    void Lost(const QString& reason) override;
    void Closed() override;

private:
    void Event(const QString& text);
    void Bytes(char direction, const unsigned char* bytes, qint64 count);
    void FlushSent();
    QByteArray Stamp(qint64 nanoseconds) const;
    void Write(const QByteArray& line);

    QIODevice& out_;
    QElapsedTimer clock_;
    QByteArray pendingSent_;   // bytes of the sent line not yet written
    qint64 pendingStart_ = 0;  // when its first byte went, in ns
    qint64 lastSent_ = 0;      // when its last byte went, in ns
    QString failure_;
};
