#pragma once
// Pieces shared by the link routines' own files; not for callers outside this folder.

#include <QByteArray>
#include <QString>

class Comm;
class LinkHost;

enum class SendResult { Sent, FileError, PortError };

// Reads a file as SendFile will send it, without sending: reports what cannot be used.
bool CheckSendFile(LinkHost& host, const QString& fileName);
// SendFile that tells a file failure (already reported) from a port failure.
SendResult SendFileChecked(Comm& comm, LinkHost& host, const QString& fileName);
// The box for a file that cannot be opened or read, and its text.
void ShowFileError(LinkHost& host, const QString& fileName, const QString& reason);
QString FileErrorText(const QString& fileName, const QString& reason);
// The box for a line of a file that cannot be used, naming the file and the line, and its text.
void ShowLineError(LinkHost& host, const QString& fileName, int line, const QString& what);
QString LineErrorText(const QString& fileName, int line, const QString& what);
// The packet followed by its checksum byte.
QByteArray FramePacket(const QByteArray& packet);
// Writes the first bytes of an exchange whose answer is awaited (bootstrap byte, pre-loader,
// re-load command, erase packet, record). Whatever the receive buffer holds is dropped first:
// it can only be a late answer to an earlier packet, or noise, so the answer read next belongs
// to these bytes. False when the port is not open.
bool StartExchange(Comm& comm, const QByteArray& bytes);
// How the loader answered a record.
enum class RecordAnswer {
    Acknowledged,
    SendAgain,  // its checksum error, not shown: the caller sends the record again
    Failed,     // silence, or any other reply (shown as WaitForAck shows it)
};
// Waits like WaitForAck for the answer to a record; the checksum error is SendAgain when
// mayRetry is set.
RecordAnswer WaitForRecordAnswer(Comm& comm, LinkHost& host, int ticks, bool mayRetry);
// Waits like WaitForAck but leaves the reply unread; true when something came.
bool WaitForReply(Comm& comm, LinkHost& host, int ticks);
// Appends ", Done" or ", Error" to status panel 1.
void AppendStatus(LinkHost& host, bool done);
