// Flash erase, the application file check and application programming.

#include "comm.h"
#include "line_reader.h"
#include "link_host.h"
#include "link_internal.h"
#include "module1.h"
#include "profile_record.h"
#include "srecord.h"
#include "target_memory.h"

#include "input_file.h"

#include <QCryptographicHash>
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
    const auto percent = static_cast<int>(Percentage(count, total));
    host.SetStatusText(3, QString::number(percent) + QLatin1Char('%'));
    host.ProgressShown(percent, count, total);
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

// Reads an application file once into `loaded`: S-record text record by record into their binary
// forms, a binary image as it is. Blank lines are passed over. Every record goes out as the file
// gives it, whatever its type; a record whose checksum does not match, or of no record type,
// refuses the file. Empty on success, else the box text that says
// why the file cannot be sent; the records before a line that cannot be used are kept, and
// lineRefused is set then.
QString Load(const Application& appl, FileFormat format, LoadedApplication& loaded, bool* lineRefused = nullptr)
{
    QByteArray bytes;
    qint64 size = 0;
    QString refusal;
    FileType type = FileType::Binary;
    if (!ReadApplicationFile(appl.file, bytes, size, refusal)
        || !ClassifyApplicationBytes(appl.file, bytes, size, format, type, refusal))
        return refusal;
    loaded.file = appl.file;
    loaded.status = appl.status;
    loaded.type = type;
    loaded.total = bytes.size();
    loaded.sha256 = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
    if (type == FileType::Binary) {
        if (!StartAddress(appl.offset, loaded.start, refusal))
            return refusal;
        loaded.bytes = bytes;
        return QString();
    }
    // A byte-order mark, and blanks in front of the first record, are passed over as the
    // classification passed them over.
    const QByteArrayView text = TextStart(bytes);
    LineReader reader(text.toByteArray());
    reader.Open();
    QByteArray line;
    qint64 dealt = bytes.size() - text.size();
    bool first = true;
    while (reader.Next(line)) {
        dealt += line.size() + reader.LineEndLength();
        if (first)
            line = LeadingBlanksDropped(line);
        if (line.isEmpty())
            continue;
        first = false;
        // Every record is checked before the first goes out: its form, its type and its checksum.
        SRecord record;
        SRecordRefusal why = SRecordRefusal::None;
        QString fault;
        if (!ReadSRecord(line, record, why))
            fault = SRecordRefusalText(why);
        else
            fault = RecordFault(record);
        if (!fault.isEmpty()) {
            if (lineRefused)
                *lineRefused = true;
            return LineErrorText(appl.file, reader.LineNumber(), fault);
        }
        loaded.bytes += SRecordBinary(record);
        loaded.records.push_back({static_cast<quint32>(loaded.bytes.size()),
                                  static_cast<quint32>(reader.LineNumber()), record.address,
                                  static_cast<quint32>(dealt)});
    }
    loaded.bytes.squeeze();
    return QString();
}

// Waits for the loader's answer to a record that has gone out. A checksum error means the loader
// found the record garbled on the line and programmed none of it: the record goes out again, as
// often as the host allows. After silence or any other reply the flash may hold part of the
// record, so it never goes out again then. The step's outcome is filled in when it fails.
bool AwaitRecord(Comm& comm, LinkHost& host, QByteArrayView bytes, const RecordPosition& at, StepOutcome& outcome)
{
    const int retries = host.RecordRetries();
    for (int attempt = 1;; ++attempt) {
        QByteArray reply;
        const RecordAnswer answer = WaitForRecordAnswer(comm, host, kRecordAckTicks, attempt <= retries, &reply);
        if (answer == RecordAnswer::Acknowledged)
            return true;
        if (answer == RecordAnswer::Failed) {
            outcome.result = reply.isEmpty() ? Unanswered(comm) : StepResult::Reply;
            outcome.reply = reply;
            return false;
        }
        host.RecordSentAgain(at, attempt, retries);
        if (!StartExchange(comm, bytes.toByteArray())) {
            outcome.result = StepResult::PortLost;
            return false;
        }
    }
}

// The record of a binary image's piece: "S3", the count, the address in four bytes, the data
// and the checksum.
QByteArray ImageRecord(QByteArrayView piece, quint32 address)
{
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

// One record on the line and its answer awaited; the progress shown as it goes.
bool SendRecord(Comm& comm, LinkHost& host, const QByteArray& bytes, const RecordPosition& at, StepOutcome& outcome)
{
    outcome.record = at;
    outcome.bytesSent = at.count;
    if (!StartExchange(comm, bytes)) {
        outcome.result = StepResult::PortLost;
        return false;
    }
    host.RecordSent(at);
    ShowProgress(host, at.count, at.total);
    if (!AwaitRecord(comm, host, bytes, at, outcome))
        return false;
    ++outcome.records;
    return true;
}

// Sends a loaded file record by record, each acknowledged before the next: S-record text as it
// was read, a binary image in pieces of 64 bytes as type 3 records from its start address.
// complete: the records are the whole file (not those before a line that cannot be used).
StepOutcome Transmit(Comm& comm, LinkHost& host, const LoadedApplication& loaded, bool complete = true)
{
    StepOutcome outcome;
    outcome.step = LinkStep::Application;
    if (loaded.type == FileType::SRecord) {
        quint32 from = 0;
        qint64 shown = 0;
        for (const LoadedApplication::Record& record : loaded.records) {
            const QByteArray bytes = loaded.bytes.sliced(from, record.end - from);
            from = record.end;
            shown = record.dealt;
            if (!SendRecord(comm, host, bytes, {shown, loaded.total, static_cast<int>(record.line), record.address},
                            outcome))
                return outcome;
        }
        if (!complete)
            return outcome;
        if (shown != loaded.total)  // blank lines at the end
            ShowProgress(host, loaded.total, loaded.total);
        outcome.bytesSent = loaded.total;
        return outcome;
    }
    quint32 address = loaded.start;
    for (qint64 at = 0; at < loaded.bytes.size(); at += kPieceSize, address += kPieceSize) {
        const QByteArrayView piece = QByteArrayView(loaded.bytes).sliced(at, qMin<qint64>(kPieceSize, loaded.bytes.size() - at));
        if (!SendRecord(comm, host, ImageRecord(piece, address), {at + piece.size(), loaded.total, 0, address},
                        outcome))
            return outcome;
    }
    outcome.bytesSent = loaded.total;
    return outcome;
}

void ShowNoApplication(LinkHost& host, TargetMemory memory)
{
    host.NoteFailure(LinkFailure::InputFile, QByteArray());
    host.ShowMessage(QStringLiteral("There is no application file for target memory ")
                         + QString::number(static_cast<int>(memory)) + QLatin1Char('.'),
                     MessageIcon::Exclamation);
    StepOutcome outcome;
    outcome.step = LinkStep::Application;
    outcome.result = StepResult::InputFile;
    EndStep(host, outcome);
}

// A file that cannot be sent, as the programming step tells it: the step's text with its box and
// ", Error".
void ShowRefusal(LinkHost& host, const Application& appl, const QString& refusal)
{
    BeginStep(host, LinkStep::Application, appl.status);
    host.NoteFailure(LinkFailure::InputFile, QByteArray());
    host.ShowMessage(refusal, MessageIcon::Exclamation);
    StepOutcome outcome;
    outcome.step = LinkStep::Application;
    outcome.result = StepResult::InputFile;
    EndStep(host, outcome);
}

}  // namespace

bool EraseBanks(Comm& comm, LinkHost& host, TargetMemory memory)
{
    const MemoryEntry* entry = FindMemory(memory);
    const int banks = entry ? entry->eraseBanks : 0;
    StepOutcome outcome;
    outcome.step = LinkStep::Erase;
    for (int bank = 0; bank < banks; ++bank) {
        outcome.bank = bank;
        BeginStep(host, LinkStep::Erase, QString::fromLatin1(entry->erasePrefix) + QString::number(bank)
                                             + QStringLiteral(" ..."));
        QByteArray packet = EraseHeader;
        packet.append(kBankHigh);
        packet.append(static_cast<char>(bank));
        QByteArray reply;
        const bool sent = SendPacket(comm, packet) && comm.Output(QByteArray(1, kEraseTrailer));
        if (!sent || !WaitForAck(comm, host, kEraseAckTicks, reply)) {
            outcome.result = !sent ? StepResult::PortLost : reply.isEmpty() ? Unanswered(comm) : StepResult::Reply;
            outcome.reply = reply;
            host.NotRespondingBox();
            EndStep(host, outcome);
            return false;
        }
    }
    EndStep(host, outcome);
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
    else if (QFileInfo::exists(name) && !InputFileProblem(name).isEmpty())  // never opened: it may block
        reason = FileErrorText(name, SentenceOf(InputFileProblem(name)));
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

bool LoadApplication(LinkHost& host, TargetMemory memory, LoadedApplication& loaded)
{
    Application appl;
    if (!ChooseApplication(memory, appl)) {
        ShowNoApplication(host, memory);
        return false;
    }
    loaded = LoadedApplication{};
    loaded.memory = memory;
    const QString refusal = Load(appl, host.ApplicationFormat(), loaded);
    if (refusal.isEmpty())
        return true;
    // The operator sees what the programming step would have shown, before a bank is erased.
    loaded = LoadedApplication{};
    ShowRefusal(host, appl, refusal);
    return false;
}

bool CheckApplication(LinkHost& host, TargetMemory memory)
{
    LoadedApplication loaded;
    return LoadApplication(host, memory, loaded);
}

bool SendApplication(Comm& comm, LinkHost& host, TargetMemory memory)
{
    Application appl;
    if (!ChooseApplication(memory, appl)) {
        ShowNoApplication(host, memory);
        return false;
    }
    LoadedApplication loaded;
    loaded.memory = memory;
    bool lineRefused = false;
    const QString refusal = Load(appl, host.ApplicationFormat(), loaded, &lineRefused);
    if (refusal.isEmpty())
        return SendApplication(comm, host, loaded);
    if (!lineRefused) {
        ShowRefusal(host, appl, refusal);
        return false;
    }
    // Unchecked, the file goes out as it is read: the records before the line that cannot be
    // used, then the refusal.
    BeginStep(host, LinkStep::Application, loaded.status);
    StepOutcome outcome = Transmit(comm, host, loaded, false);
    if (!outcome.Done()) {
        host.NotRespondingBox();
    } else {
        host.NoteFailure(LinkFailure::InputFile, QByteArray());
        host.ShowMessage(refusal, MessageIcon::Exclamation);
        outcome.result = StepResult::InputFile;
    }
    EndStep(host, outcome);
    return false;
}

bool SendApplication(Comm& comm, LinkHost& host, const LoadedApplication& loaded)
{
    BeginStep(host, LinkStep::Application, loaded.status);
    const StepOutcome outcome = Transmit(comm, host, loaded);
    if (!outcome.Done())
        host.NotRespondingBox();
    EndStep(host, outcome);
    return outcome.Done();
}
