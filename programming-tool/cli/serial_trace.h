#pragma once
// --trace: a serial device that passes everything on to the real one and writes every byte each
// way to a text file, one line per chunk, with the seconds since the trace began:
//
//   # bramlet-flash 1.3.3 trace of /dev/ttyUSB0, 2024-05-02T10:14:03
//   0.000412 # open /dev/ttyUSB0
//   0.000530 # line 115200 8N1
//   0.001022 > 00
//   0.001391 < C5
//   0.002050 > 53 45 03 00 00 FC
//   2.611245 # close
//
// ">" is what the program wrote, "<" what it read; "#" lines note what happened to the port.
// The ">" lines, in order, are the exact bytes the target received.

#include "comm.h"

#include <QString>
#include <chrono>
#include <cstdio>
#include <memory>

class TraceLog {
public:
    TraceLog() = default;
    ~TraceLog();  // flushes and closes the file
    TraceLog(const TraceLog&) = delete;
    TraceLog& operator=(const TraceLog&) = delete;

    // Creates (or empties) the file and writes the heading through; false with the reason in why
    // when it cannot be written.
    bool Open(const QString& path, const QString& heading, QString* why);
    bool IsOpen() const { return file_ != nullptr; }
    // Writes through what is buffered; false with the reason in why when the file did not take
    // everything written so far (a full disk).
    bool Flush(QString* why);
    void Bytes(char direction, const QByteArray& bytes);
    void Note(const QString& text);

private:
    void Stamp();

    std::FILE* file_ = nullptr;
    int error_ = 0;     // errno of the first write that failed
    std::chrono::steady_clock::time_point start_;
};

// A factory for Comm whose devices are the usual ones (MakeCommLine), traced into log.
PortLineFactory TracingFactory(TraceLog& log);

// The device `inner`, traced into log.
std::unique_ptr<PortLine> MakeTracingDevice(std::unique_ptr<PortLine> inner, TraceLog& log,
                                                const QString& deviceName);
