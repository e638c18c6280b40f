#pragma once
// The link routines of the programming tool: files, serial link, bootstrap and loaders, flash
// erase, application programming and the hex entry helpers. All run on the UI thread and report
// through a LinkHost; none touches a widget. The rules of an S-record line are in srecord.h, the
// table of the memories in target_memory.h.

#include "link_host.h"
#include "srecord.h"
#include "target_memory.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

class Comm;
class LinkHost;

// ---- Files ---------------------------------------------------------------------------------
enum class FileType { Binary, SRecord };

// Hex text (either case) to a number. Empty text gives 0. Returns false for a character that is
// not a hex digit or a value above 7FFFFFFFh; value is then left unchanged.
bool HexToLong(const QString& text, int32_t* value);
// Classifies an application file by its first record (blank lines before it are passed over).
FileType GetFileType(const QString& fileName);

// The largest application files taken: a binary image fills at most the processor's 16 MiB address
// space, and S-record text of as much runs to about two and a half times its size.
constexpr qint64 kBinaryImageMax = qint64(16) << 20;
constexpr qint64 kSRecordTextMax = qint64(64) << 20;
// Decides how an application file goes to the target before anything of it does, and refuses what
// must not go: a file that cannot be opened or is no regular file, one too large for the address
// space, a first line shaped like an S-record that does not read as one (it is never sent as
// data), Intel hex text, and with SRecord anything that is not S-record text. On refusal, refusal
// names the file (and the line) and says why, and type is left alone.
bool ClassifyApplication(const QString& fileName, FileFormat format, FileType& type, QString& refusal);

// ---- Serial link -----------------------------------------------------------------------------
// Countdown of the wait under way, in 100 ms ticks; rests at 0 between waits.
extern int32_t WaitTicks;
// The 100 ms tick of the main window's timer: lowers WaitTicks, never below 0.
void Timer1Tick();

// Packet heads.
inline const QByteArray EraseHeader = QByteArrayLiteral("SE\x03");    // "S", "E", count 03h
inline const QByteArray ReloadCommand = QByteArrayLiteral("SR\x01");  // "S", "R", count 01h

void OpenCommPort(Comm& comm, LinkHost& host);
void CloseCommPort(Comm& comm);
// Writes a whole file in one write, as the start of an exchange: what the port has received and
// not read is dropped first. Reports a file that cannot be opened; false on any failure.
bool SendFile(Comm& comm, LinkHost& host, const QString& fileName);
// Appends the checksum and writes the packet in one write, as the start of an exchange (what the
// port has received and not read is dropped first). False when the port is not open.
bool SendPacket(Comm& comm, const QByteArray& packet);
bool WaitForAck(Comm& comm, LinkHost& host, int ticks);
// The message text for a reply ("Checksum Error : (3F ?)"), and the box that shows it.
QString ReplyMessage(const QByteArray& reply);
void ShowReply(LinkHost& host, const QByteArray& reply);

// ---- Bootstrap and loaders ---------------------------------------------------------------------
int32_t BootstrapTarget(Comm& comm, LinkHost& host);
// Reads the pre-loader and the memory's chip loader as the bootstrap will send them, and sends
// nothing; what cannot be used is reported as the bootstrap reports it (its box). True when both
// can be sent.
bool CheckLoaders(LinkHost& host, TargetMemory memory);
void SendLoader(Comm& comm, LinkHost& host, TargetMemory memory, LoaderMode mode);

// ---- Flash erase and programming ---------------------------------------------------------------
// The check that Erase & Program starts with: the memory's application file opens. When it does
// not, shows "Error loading file. Please check the Appl. File name" and returns false; why (when
// given) then names the file and the reason, for a host that tells more than the box.
bool ApplicationFileOpens(LinkHost& host, TargetMemory memory, QString* why = nullptr);
// Reads the memory's application file as SendApplication will send it (every line of S-record
// text, the offset of a binary image) and sends nothing. What cannot be sent is reported as
// SendApplication reports it: its box, and status panel 1 showing the step with ", Error".
// True when the file can be sent; panel 1 is then left as it was.
bool CheckApplication(LinkHost& host, TargetMemory memory);
bool EraseBanks(Comm& comm, LinkHost& host, TargetMemory memory);
bool SendApplication(Comm& comm, LinkHost& host, TargetMemory memory);

// ---- Hex entry helpers ------------------------------------------------------------------------
// (SelectAllText, which works on a text field, is with the windows: window-helpers/.)
bool IsHexText(const QString& text);
// The key rule of a hex field: true when the typed character may reach the field.
bool HexKeyAllowed(QChar key);
