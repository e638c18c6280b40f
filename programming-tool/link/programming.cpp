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
#include <functional>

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

// Hands each record of an S-record file to send, in its binary form, with the count of the
// file's bytes dealt with up to the end of its line. Blank lines are passed over. A line that is
// not a record ends the walk before anything of it is handed on; send returns false to stop
// (the target did not take the record). dealt ends as the count of the bytes read.
using RecordSink = std::function<bool(const QByteArray& record, qint64 dealt, qint64 total)>;

Outcome WalkSRecordFile(const QString& fileName, const RecordSink& send, qint64& dealt, qint64& total)
{
    LineReader reader(fileName);
    if (!reader.Open())
        return Refused(FileErrorText(fileName, reader.ErrorString()));
    total = reader.Size();
    dealt = 0;
    QByteArray line;
    while (reader.Next(line)) {
        dealt += line.size() + reader.LineEndLength();
        if (line.isEmpty())
            continue;
        // Every record goes out as the file gives it: whatever its type, checksum as written.
        SRecord record;
        SRecordRefusal why = SRecordRefusal::None;
        if (!ReadSRecord(line, record, why))
            return Refused(LineErrorText(fileName, reader.LineNumber(), SRecordRefusalText(why)));
        if (!send(SRecordBinary(record), dealt, total))
            return {StepEnd::NotResponding, QString()};
    }
    if (reader.Failed())
        return Refused(FileErrorText(fileName, reader.ErrorString()));
    return {};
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

// Sends an S-record file record by record, each acknowledged before the next.
Outcome SendSRecordFile(Comm& comm, LinkHost& host, const QString& fileName)
{
    qint64 shown = 0;
    qint64 dealt = 0;
    qint64 total = 0;
    const Outcome outcome = WalkSRecordFile(
        fileName,
        [&](const QByteArray& record, qint64 count, qint64 size) {
            if (!StartExchange(comm, record))
                return false;
            ShowProgress(host, count, size);
            shown = count;
            return WaitForAck(comm, host, kRecordAckTicks);
        },
        dealt, total);
    if (outcome.end == StepEnd::Done && dealt != shown)  // blank lines at the end
        ShowProgress(host, dealt, total);
    return outcome;
}

// Sends a binary image in pieces of 64 bytes as type 3 records from the start address.
Outcome SendBinaryFile(Comm& comm, LinkHost& host, const QString& fileName, quint32 start)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return Refused(FileErrorText(fileName, file.errorString()));
    const qint64 total = file.size();
    qint64 count = 0;
    quint32 address = start;
    for (;;) {
        const QByteArray piece = file.read(kPieceSize);
        if (piece.isEmpty())
            break;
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
        if (!SendPacket(comm, packet))
            return {StepEnd::NotResponding, QString()};
        count += piece.size();
        ShowProgress(host, count, total);
        if (!WaitForAck(comm, host, kRecordAckTicks))
            return {StepEnd::NotResponding, QString()};
        address += kPieceSize;
    }
    if (file.error() != QFileDevice::NoError)
        return Refused(FileErrorText(fileName, file.errorString()));
    return {};
}

// Reads the application file as the programming step does; with a port, sends it as well.
Outcome RunApplication(Comm* comm, LinkHost& host, const Application& appl)
{
    QFile probe(appl.file);
    if (!probe.open(QIODevice::ReadOnly))
        return Refused(FileErrorText(appl.file, probe.errorString()));
    probe.close();
    if (GetFileType(appl.file) == FileType::SRecord) {
        if (comm)
            return SendSRecordFile(*comm, host, appl.file);
        qint64 dealt = 0;
        qint64 total = 0;
        return WalkSRecordFile(appl.file, [](const QByteArray&, qint64, qint64) { return true; },
                               dealt, total);
    }
    quint32 start = 0;
    QString refusal;
    if (!StartAddress(appl.offset, start, refusal))
        return Refused(refusal);
    return comm ? SendBinaryFile(*comm, host, appl.file, start) : Outcome{};
}

void ShowNoApplication(LinkHost& host, TargetMemory memory)
{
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
    if (outcome.end == StepEnd::Refused)
        host.ShowMessage(outcome.refusal, MessageIcon::Exclamation);
    if (outcome.end == StepEnd::NotResponding)
        host.NotRespondingBox();
    AppendStatus(host, outcome.end == StepEnd::Done);
    return outcome.end == StepEnd::Done;
}
