#pragma once
// --log FILE: the station log of a production line, one line per board, so that every board can
// be accounted for. Fields are separated by tabs (a spreadsheet or awk reads them as they are):
//
//   time (UTC)  port  file  SHA-256 of the file  memory  result  seconds  what failed
//   2026-05-02T10:14:03.512Z	/dev/ttyUSB0	Appl.sre	9f86d0...	cpu	done	25.4	-
//   2026-05-02T10:14:41.006Z	rfc2217://rack3:3001	Appl.sre	9f86d0...	cpu	target-error	3.1	CPU: Sending Appl.sre, Error; Checksum Error : (3F ?); at line 3 ...
//
// Each line goes to the file in one write to a descriptor opened for appending, and is synced to
// the disk before the next board starts: a line is there whole or not at all, whatever happens to
// the program afterwards (kill -9, power), and the processes of several boards append to the same
// file without mixing their lines.

#include "exit_status.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct StationLogLine {
    QDateTime time;              // when the board ended
    QString port;
    QString file;                // as given; empty for --erase-only
    QByteArray sha256;           // hex digits of the file's SHA-256; empty when it has none
    QString memory;              // "cpu", "external", "data"
    ExitStatus status = ExitStatus::Done;
    double seconds = 0;
    QString failure;             // the step, reply and record that failed; for a board done, the
                                 // records sent again after a checksum error (empty when none)
};

// The line as written, with its line end. A tab or line end inside a field becomes a blank.
QByteArray FormatStationLogLine(const StationLogLine& line);

// The SHA-256 of a file in hex digits; empty when it cannot be read.
QByteArray FileSha256(const QString& path);

class StationLog {
public:
    StationLog() = default;
    ~StationLog();   // closes the file
    StationLog(const StationLog&) = delete;
    StationLog& operator=(const StationLog&) = delete;

    // Opens (or creates) the file for appending; false with the reason in why.
    bool Open(const QString& path, QString* why);
    bool IsOpen() const { return fd_ >= 0; }
    // Appends the line in one write and syncs it; false with the reason in why.
    bool Append(const StationLogLine& line, QString* why);

private:
    int fd_ = -1;
};
