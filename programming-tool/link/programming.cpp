// Flash erase, the application file check and application programming.

#include "comm.h"
#include "line_reader.h"
#include "link_host.h"
#include "link_internal.h"
#include "module1.h"
#include "profile_record.h"
#include "srecord.h"
#include "target_memory.h"

#include <QFile>
#include <QFileInfo>

namespace {

constexpr char kEraseTrailer = 0x0A;   // written on its own after every erase packet
constexpr char kBankHigh = 0x00;       // first payload byte of an erase packet

// Waits, in 100 ms ticks.
constexpr int kEraseAckTicks = 100;
constexpr int kRecordAckTicks = 10;

// Binary images travel as type 3 records of this many data bytes at most.
constexpr int kPieceSize = 64;
constexpr char kRecordStart = 'S';
constexpr char kType3 = '3';
constexpr int kType3Overhead = 5;      // four address bytes and the checksum

// The application step of a memory: its file, the offset text of a binary image, and the text
// status panel 1 shows while the file goes out.
struct Application {
    QString file;
    QString offset;
    QString status;
};

bool ChooseApplication(TargetMemory memory, Application& out)
{
    const MemoryEntry* entry = FindMemory(memory);
    if (!entry)
        return false;
    const QString file = CurrentProfile.*entry->applFile;
    out = {file, CurrentProfile.*entry->applFileOffset, QString::fromLatin1(entry->sendPrefix) + file};
    return true;
}

// How a step ended; a refused file comes with the box text that says why.
enum class StepEnd { Done, NotResponding, Refused };

struct Outcome {
    StepEnd end = StepEnd::Done;
    QString refusal;
};

Outcome Refused(const QString& text)
{
    return {StepEnd::Refused, text};
}

// count * 100 / total, rounded to the nearest whole number, halves to the even one.
qint64 Percentage(qint64 count, qint64 total)
{
    if (total <= 0)
        return 100;
    const qint64 scaled = count * 100;
    qint64 q = scaled / total;
    const qint64 twiceRest = (scaled % total) * 2;
    if (twiceRest > total || (twiceRest == total && q % 2 != 0))
        ++q;
    return q;
}

void ShowProgress(LinkHost& host, qint64 count, qint64 total)
{
    host.SetStatusText(3, QString::number(Percentage(count, total)) + QLatin1Char('%'));
}

// A record on its way: its binary form and where it comes from.
struct FileRecord {
    QByteArray bytes;
    int line = 0;
    quint32 address = 0;
};

// The records of an S-record file, one at a time, each in its binary form. Blank lines are
// passed over. Every record goes out as the file gives it: whatever its type, checksum as written.
class SRecordSource {
public:
    explicit SRecordSource(const QString& fileName) : fileName_(fileName), reader_(fileName) {}

    // Done, or Refused when the file cannot be opened.
    Outcome Open()
    {
        if (!reader_.Open())
            return Refused(FileErrorText(fileName_, reader_.ErrorString()));
        return {};
    }
    qint64 Total() const { return reader_.Size(); }
    // Bytes of the file dealt with: up to the end of the line last read.
    qint64 Dealt() const { return dealt_; }

    // The next record. False at the end of the file, and at a line that is not a record or a
    // read that failed, before anything of it is handed on; End() then tells which.
    bool Next(FileRecord& out)
    {
        QByteArray line;
        while (reader_.Next(line)) {
            dealt_ += line.size() + reader_.LineEndLength();
            if (line.isEmpty())
                continue;
            SRecord record;
            SRecordRefusal why = SRecordRefusal::None;
            if (!ReadSRecord(line, record, why)) {
                end_ = Refused(LineErrorText(fileName_, reader_.LineNumber(), SRecordRefusalText(why)));
                return false;
            }
            out = {SRecordBinary(record), reader_.LineNumber(), record.address};
            return true;
        }
        if (reader_.Failed())
            end_ = Refused(FileErrorText(fileName_, reader_.ErrorString()));
        return false;
    }
    const Outcome& End() const { return end_; }

private:
    QString fileName_;
    LineReader reader_;
    qint64 dealt_ = 0;
    Outcome end_;
};

// Waits for the loader's answer to a record that has gone out. A checksum error means the loader
// found the record garbled on the line and programmed none of it: the record goes out again, as
// often as the host allows. After silence or any other reply the flash may hold part of the
// record, so it never goes out again then.
bool AwaitRecord(Comm& comm, LinkHost& host, const QByteArray& bytes, const RecordPosition& at)
{
    const int retries = host.RecordRetries();
    for (int attempt = 1;; ++attempt) {
        const RecordAnswer answer = WaitForRecordAnswer(comm, host, kRecordAckTicks, attempt <= retries);
        if (answer != RecordAnswer::SendAgain)
            return answer == RecordAnswer::Acknowledged;
        host.RecordSentAgain(at, attempt, retries);
        if (!StartExchange(comm, bytes))
            return false;
    }
}

// Reads every record of an S-record file, as SendSRecordFile will, and sends nothing.
Outcome CheckSRecordFile(const QString& fileName)
{
    SRecordSource records(fileName);
    if (const Outcome opened = records.Open(); opened.end != StepEnd::Done)
        return opened;
    FileRecord record;
    while (records.Next(record)) {
    }
    return records.End();
}

// The start address of a binary image, from the offset text; empty counts as 0.
bool StartAddress(const QString& offset, quint32& start, QString& refusal)
{
    int32_t value = 0;
    if (!HexToLong(offset.trimmed(), &value)) {
        refusal = QStringLiteral("The offset '") + offset
                  + QStringLiteral("' is not a hex address from 0 to 7FFFFFFF.");
        return false;
    }
    start = static_cast<quint32>(value);
    return true;
}

// Sends an S-record file record by record, each acknowledged before the next. The next record
// is read while the one before crosses the line, so that it goes out the moment that one is
// answered.
Outcome SendSRecordFile(Comm& comm, LinkHost& host, const QString& fileName)
{
    SRecordSource records(fileName);
    if (const Outcome opened = records.Open(); opened.end != StepEnd::Done)
        return opened;
    qint64 shown = 0;
    FileRecord record;
    bool more = records.Next(record);
    while (more) {
        const QByteArray bytes = record.bytes;
        if (!StartExchange(comm, bytes))
            return {StepEnd::NotResponding, QString()};
        shown = records.Dealt();
        const RecordPosition at{shown, records.Total(), record.line, record.address};
        host.RecordSent(at);
        ShowProgress(host, shown, records.Total());
        more = records.Next(record);
        if (!AwaitRecord(comm, host, bytes, at))
            return {StepEnd::NotResponding, QString()};
    }
    if (records.End().end != StepEnd::Done)
        return records.End();
    if (records.Dealt() != shown)  // blank lines at the end
        ShowProgress(host, records.Dealt(), records.Total());
    return {};
}

// The next piece of a binary image, at most 64 bytes, as a type 3 record with its checksum;
// empty at the end of the file.
QByteArray NextImageRecord(QFile& file, quint32 address, qint64 left, qsizetype& dataBytes)
{
    const QByteArray piece = file.read(qMin<qint64>(kPieceSize, left));
    dataBytes = piece.size();
    if (piece.isEmpty())
        return piece;
    QByteArray packet;
    packet.reserve(kPieceSize + 8);
    packet.append(kRecordStart);
    packet.append(kType3);
    packet.append(static_cast<char>(piece.size() + kType3Overhead));
    packet.append(static_cast<char>(address >> 24));
    packet.append(static_cast<char>((address >> 16) & 0xFF));
    packet.append(static_cast<char>((address >> 8) & 0xFF));
    packet.append(static_cast<char>(address & 0xFF));
    packet.append(piece);
    return FramePacket(packet);
}

// Sends a binary image in pieces of 64 bytes as type 3 records from the start address, each
// acknowledged before the next; the next one is made while the one before crosses the line. Only
// as many bytes as the file had when it was checked go out.
Outcome SendBinaryFile(Comm& comm, LinkHost& host, const QString& fileName, quint32 start)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return Refused(FileErrorText(fileName, file.errorString()));
    const qint64 total = file.size();
    qint64 count = 0;
    quint32 address = start;
    qsizetype dataBytes = 0;
    QByteArray record = NextImageRecord(file, address, total, dataBytes);
    while (!record.isEmpty()) {
        if (!StartExchange(comm, record))
            return {StepEnd::NotResponding, QString()};
        count += dataBytes;
        const RecordPosition at{count, total, 0, address};
        host.RecordSent(at);
        ShowProgress(host, count, total);
        address += kPieceSize;
        const QByteArray sent = record;
        record = NextImageRecord(file, address, total - count, dataBytes);
        if (!AwaitRecord(comm, host, sent, at))
            return {StepEnd::NotResponding, QString()};
    }
    if (file.error() != QFileDevice::NoError)
        return Refused(FileErrorText(fileName, file.errorString()));
    return {};
}

// Reads the application file as the programming step does; with a port, sends it as well.
Outcome RunApplication(Comm* comm, LinkHost& host, const Application& appl)
{
    FileType type = FileType::Binary;
    QString refusal;
    if (!ClassifyApplication(appl.file, host.ApplicationFormat(), type, refusal))
        return Refused(refusal);
    if (type == FileType::SRecord) {
        return comm ? SendSRecordFile(*comm, host, appl.file) : CheckSRecordFile(appl.file);
    }
    quint32 start = 0;
    if (!StartAddress(appl.offset, start, refusal))
        return Refused(refusal);
    return comm ? SendBinaryFile(*comm, host, appl.file, start) : Outcome{};
}

void ShowNoApplication(LinkHost& host, TargetMemory memory)
{
    host.NoteFailure(LinkFailure::InputFile, QByteArray());
    host.ShowMessage(QStringLiteral("There is no application file for target memory ")
                         + QString::number(static_cast<int>(memory)) + QLatin1Char('.'),
                     MessageIcon::Exclamation);
    AppendStatus(host, false);
}

}  // namespace

bool EraseBanks(Comm& comm, LinkHost& host, TargetMemory memory)
{
    const MemoryEntry* entry = FindMemory(memory);
    const int banks = entry ? entry->eraseBanks : 0;
    for (int bank = 0; bank < banks; ++bank) {
        host.SetStatusText(1, QString::fromLatin1(entry->erasePrefix) + QString::number(bank)
                                  + QStringLiteral(" ..."));
        QByteArray packet = EraseHeader;
        packet.append(kBankHigh);
        packet.append(static_cast<char>(bank));
        if (!SendPacket(comm, packet) || !comm.Output(QByteArray(1, kEraseTrailer))
            || !WaitForAck(comm, host, kEraseAckTicks)) {
            host.NotRespondingBox();
            AppendStatus(host, false);
            return false;
        }
    }
    AppendStatus(host, true);
    return true;
}

bool ApplicationFileOpens(LinkHost& host, TargetMemory memory, QString* why)
{
    const QString name = ApplFileOf(CurrentProfile, memory);
    QString reason;
    QFile file(name);
    if (name.isEmpty())
        reason = QStringLiteral("No application file is named.");
    else if (QFileInfo(name).isDir())
        reason = FileErrorText(name, QStringLiteral("It is a folder."));
    else if (!file.open(QIODevice::ReadOnly))
        reason = FileErrorText(name, file.errorString());
    if (reason.isEmpty())
        return true;
    if (why)
        *why = reason;
    host.NoteFailure(LinkFailure::InputFile, QByteArray());
    host.ShowMessage(QStringLiteral("Error loading file. Please check the Appl. File name"),
                     MessageIcon::Exclamation);
    return false;
}

bool CheckApplication(LinkHost& host, TargetMemory memory)
{
    Application appl;
    if (!ChooseApplication(memory, appl)) {
        ShowNoApplication(host, memory);
        return false;
    }
    const Outcome outcome = RunApplication(nullptr, host, appl);
    if (outcome.end == StepEnd::Done)
        return true;
    // The operator sees what the programming step would have shown, before a bank is erased.
    host.SetStatusText(1, appl.status);
    host.NoteFailure(LinkFailure::InputFile, QByteArray());
    host.ShowMessage(outcome.refusal, MessageIcon::Exclamation);
    AppendStatus(host, false);
    return false;
}

bool SendApplication(Comm& comm, LinkHost& host, TargetMemory memory)
{
    Application appl;
    if (!ChooseApplication(memory, appl)) {
        ShowNoApplication(host, memory);
        return false;
    }
    host.SetStatusText(1, appl.status);
    const Outcome outcome = RunApplication(&comm, host, appl);
    if (outcome.end == StepEnd::Refused) {
        host.NoteFailure(LinkFailure::InputFile, QByteArray());
        host.ShowMessage(outcome.refusal, MessageIcon::Exclamation);
    }
    if (outcome.end == StepEnd::NotResponding)
        host.NotRespondingBox();
    AppendStatus(host, outcome.end == StepEnd::Done);
    return outcome.end == StepEnd::Done;
}
