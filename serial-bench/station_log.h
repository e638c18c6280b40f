#pragma once
// The station log of a production line (--log FILE): one line per board, the same in both
// programs, so that every board can be accounted for. Fields are separated by tabs (a
// spreadsheet or awk reads them as they are):
//
//   time (UTC)  port  file  SHA-256 of the file  target  result  seconds  what failed
//   2026-05-02T10:14:03.512Z	/dev/ttyUSB0	Appl.sre	9f86d0...	cpu	done	25.4	-
//   2026-05-02T10:14:41.006Z	rfc2217://rack3:3001	fw.hex	9f86d0...	VR-10	target-error	3.1	records, line 3, answer 43h; Error: Invalid checksum
//
// The target is the memory (Bramlet) or the device model (Quorra); the result is the exit
// status's name. An empty field is written "-". A line goes to the file in one write to a
// descriptor opened for appending and is synced to the disk before the next board starts: it is
// there whole or not at all, whatever happens to the program afterwards (kill -9, power), and
// several processes append to the same file without mixing their lines. A write the disk takes
// only in part is taken back to the line before it.

#include <QByteArray>
#include <QDateTime>
#include <QString>

struct StationLogLine {
    QDateTime time;              // when the board ended
    QString port;
    QString file;                // as given; empty when the run programs none
    QByteArray sha256;           // hex digits of the file's SHA-256; empty when it has none
    QString target;              // the memory or the device model
    QString result;              // the exit status's name: "done", "no-answer", ...
    double seconds = 0;
    QString failure;             // what failed and where; for a board done, what it is worth
                                 // knowing (records sent again); empty otherwise
};

// The line as written, with its line end. A tab or line end inside a field becomes a blank.
QByteArray FormatStationLogLine(const StationLogLine& line);

// The SHA-256 of a regular file in hex digits; empty when it cannot be read, is no regular file
// (a device or pipe may never end) or is larger than any file a run programs.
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
    // Appends the line in one write and syncs it; false with the reason in why, and then nothing
    // of the line is left in the file.
    bool Append(const StationLogLine& line, QString* why);

private:
    int fd_ = -1;
};

// Opens the log, appends the line and closes it again; false with the reason in why.
bool AppendStationLog(const QString& path, const StationLogLine& line, QString* why);
