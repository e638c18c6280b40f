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
#include <map>
#include <utility>
#include <vector>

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
// The loader files of a run that brings up board after board (a command line): each pre-loader
// and chip loader is read the first time it is needed and taken from here after that. A file
// that could not be used is not kept, so it is read (and reported) again the next time. Without
// it, as in the window, every download reads its files afresh.
struct LoaderFiles {
    std::map<QString, QByteArray> preLoaders;                              // by file name
    std::map<QString, std::pair<QByteArray, QByteArray>> chipLoaders;      // part 1 and part 2
};

// 1: the target identified itself and the loaders went out (whatever became of them); 0: no
// identification; kBootstrapFileRefused: the pre-loader or the chip loader cannot be used (its
// box said why) and nothing was sent, not even the zero byte.
inline constexpr int32_t kBootstrapFileRefused = -1;
int32_t BootstrapTarget(Comm& comm, LinkHost& host, LoaderFiles* files = nullptr);
// Reads the pre-loader and the memory's chip loader as the bootstrap will send them (both CPU
// flash loaders when the identification byte picks the processor), and sends nothing; what
// cannot be used is reported as the bootstrap reports it (its box). True when all can be sent.
bool CheckLoaders(LinkHost& host, TargetMemory memory, LoaderFiles* files = nullptr);
void SendLoader(Comm& comm, LinkHost& host, TargetMemory memory, LoaderMode mode,
                LoaderFiles* files = nullptr);

// ---- Flash erase and programming ---------------------------------------------------------------
// The check that Erase & Program starts with: the memory's application file opens. When it does
// not, shows "Error loading file. Please check the Appl. File name" and returns false; why (when
// given) then names the file and the reason, for a host that tells more than the box.
bool ApplicationFileOpens(LinkHost& host, TargetMemory memory, QString* why = nullptr);

// An application file as the programming step sends it, read once: the check before the erase is
// the load, and the records go out from here, whatever happens to the file meanwhile.
struct LoadedApplication {
    // One record of S-record text: where its binary form ends in `bytes`, and where it lies in
    // the file.
    struct Record {
        quint32 end = 0;       // one past its last byte in `bytes`
        quint32 line = 0;      // its line in the file
        quint32 address = 0;   // its first address
        quint32 dealt = 0;     // bytes of the file up to the end of its line
    };
    TargetMemory memory = TargetMemory::CpuFlash;
    QString file;              // as the profile names it
    QString status;            // status panel 1 while it goes out ("CPU: Sending Appl.sre")
    FileType type = FileType::Binary;
    quint32 start = 0;         // a binary image's first address
    qint64 total = 0;          // bytes of the file
    // A binary image: the file. S-record text: the records' binary forms, one after the other.
    QByteArray bytes;
    std::vector<Record> records;   // S-record text only
    QByteArray sha256;         // of the file's bytes, in hex
};

// Reads the memory's application file once, as SendApplication will send it (every line of
// S-record text, the offset of a binary image), and sends nothing. What cannot be sent is
// reported as SendApplication reports it: its box, and status panel 1 showing the step with
// ", Error". True when the file can be sent; panel 1 is then left as it was.
bool LoadApplication(LinkHost& host, TargetMemory memory, LoadedApplication& loaded);
// LoadApplication that keeps nothing: the file check alone.
bool CheckApplication(LinkHost& host, TargetMemory memory);
bool EraseBanks(Comm& comm, LinkHost& host, TargetMemory memory);
// Sends the memory's application file record by record: the file as it is read now.
bool SendApplication(Comm& comm, LinkHost& host, TargetMemory memory);
// Sends an application file as it was loaded.
bool SendApplication(Comm& comm, LinkHost& host, const LoadedApplication& loaded);

// ---- Hex entry helpers ------------------------------------------------------------------------
// (SelectAllText, which works on a text field, is with the windows: window-helpers/.)
bool IsHexText(const QString& text);
// The key rule of a hex field: true when the typed character may reach the field.
bool HexKeyAllowed(QChar key);
