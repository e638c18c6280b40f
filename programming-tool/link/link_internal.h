#pragma once
// Pieces shared by the link routines' own files; not for callers outside this folder.

#include <QByteArray>
#include <QString>

#include "link_host.h"
#include "module1.h"
#include "srecord.h"

class Comm;
class LinkHost;

enum class SendResult { Sent, FileError, PortError };

// Reads a file as SendFile will send it, without sending: reports what cannot be used.
bool CheckSendFile(LinkHost& host, const QString& fileName);
// The whole of a file that SendFile writes in one piece; false (reported) when it cannot be used.
bool ReadSendFile(LinkHost& host, const QString& fileName, QByteArray& bytes);
// SendFile that tells a file failure (already reported) from a port failure.
SendResult SendFileChecked(Comm& comm, LinkHost& host, const QString& fileName);
// The box for a file that cannot be opened or read, and its text.
void ShowFileError(LinkHost& host, const QString& fileName, const QString& reason);
QString FileErrorText(const QString& fileName, const QString& reason);
// The box for a line of a file that cannot be used, naming the file and the line, and its text.
void ShowLineError(LinkHost& host, const QString& fileName, int line, const QString& what);
QString LineErrorText(const QString& fileName, int line, const QString& what);
// Reads an application file whole, within the bounds of its kinds: refuses a file that cannot be
// opened or read and one that is no regular file. size is the file's length; of a file larger
// than any kind takes, only the head is read (enough to tell its kind).
bool ReadApplicationFile(const QString& fileName, QByteArray& bytes, qint64& size, QString& refusal);
inline constexpr qint64 kApplicationHeadBytes = 64 * 1024;
// ClassifyApplication on a file read by ReadApplicationFile.
bool ClassifyApplicationBytes(const QString& fileName, const QByteArray& bytes, qint64 size, FileFormat format,
                              FileType& type, QString& refusal);
// A reason in words as a line of a box: its first letter in upper case.
QString SentenceOf(const QString& reason);
// Text as S-record files are read: after a UTF-8 byte-order mark, if there is one.
QByteArrayView TextStart(QByteArrayView bytes);
// A line without the blanks (spaces, tabs) in front of it: the first record of a file may have some.
QByteArray LeadingBlanksDropped(const QByteArray& line);
// Why a record of a file cannot be sent as it stands (its checksum, its type); empty when it can.
QString RecordFault(const SRecord& record);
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
// mayRetry is set. A reply other than the acknowledge goes to reply, when given.
RecordAnswer WaitForRecordAnswer(Comm& comm, LinkHost& host, int ticks, bool mayRetry,
                                 QByteArray* reply = nullptr);
// WaitForAck that keeps the reply it did not take (empty after silence).
bool WaitForAck(Comm& comm, LinkHost& host, int ticks, QByteArray& reply);
// Waits like WaitForAck but leaves the reply unread; true when something came.
bool WaitForReply(Comm& comm, LinkHost& host, int ticks);
// Appends ", Done" or ", Error" to status panel 1.
void AppendStatus(LinkHost& host, bool done);
// Tells the host how a step ended, then appends its ending to status panel 1.
void EndStep(LinkHost& host, const StepOutcome& outcome);
// Starts a step: tells the host, then shows its first text on status panel 1.
void BeginStep(LinkHost& host, LinkStep step, const QString& text);
// How a step that got no answer ended: silence, or a port that is gone.
StepResult Unanswered(const Comm& comm);
