#pragma once
// The uploader's trace of a port line (--trace): TraceLog is the observer of an observed line
// (observed_port_line.h) that writes it all down as text a person can read.

#include "observed_port_line.h"

#include <QElapsedTimer>
#include <QString>

#include <memory>

class QIODevice;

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
