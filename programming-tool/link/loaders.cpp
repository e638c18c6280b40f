// Bootstrap handshake and chip loader download.

#include "boot_entry_play.h"
#include "comm.h"
#include "line_reader.h"
#include "link_host.h"
#include "link_internal.h"
#include "module1.h"
#include "profile_record.h"
#include "srecord.h"
#include "target_memory.h"

#include "input_file.h"

#include <QStringList>

namespace {

constexpr char kBootstrapTrigger = 0x00;

// Waits, in 100 ms ticks.
constexpr int kIdentificationTicks = 2;
constexpr int kLoaderAckTicks = 5;

// The two RAM images of a chip loader and the fill of bytes the file leaves out.
constexpr int32_t kPart1First = 0xF600;
constexpr int32_t kPart1Last = 0xF9FF;
constexpr int32_t kPart2First = 0xE000;
constexpr int32_t kPart2Last = 0xE7FF;
constexpr int kPart1Size = kPart1Last - kPart1First + 1;  // 1024
constexpr int kPart2Size = kPart2Last - kPart2First + 1;  // 2048
constexpr char kImageFill = static_cast<char>(0xFF);

// The bytes the processor's bootstrap loader takes after the identification: the pre-loader.
constexpr qsizetype kPreLoaderSize = 32;
// A chip loader's S-record text, at the most: far more than 3072 bytes of records take.
constexpr qint64 kLoaderFileMax = qint64(1) << 20;

// The record types whose data a loader image takes: 16-bit and 24-bit addresses.
constexpr char kLoaderData16 = '1';
constexpr char kLoaderData24 = '2';

struct LoaderChoice {
    QString file;
    QString prefix;
};

// The chip loader of a memory. The CPU flash of an ST10F168 has a loader of its own.
bool ChooseLoader(TargetMemory memory, LoaderChoice& out)
{
    const MemoryEntry* entry = FindMemory(memory);
    if (!entry)
        return false;
    const bool ownLoader = memory == TargetMemory::CpuFlash && IsST10F168(CurrentProfile);
    out = {LoaderFileOf(CurrentProfile, memory),
           ownLoader ? QStringLiteral("C168: Sending Loader ") : QString::fromLatin1(entry->loaderPrefix)};
    return true;
}

// Puts one byte of a loader into its image; false for an address outside both images.
bool PutLoaderByte(int32_t at, char value, QByteArray& part1, QByteArray& part2)
{
    if (at >= kPart2First && at <= kPart2Last)
        part2[at - kPart2First] = value;
    else if (at >= kPart1First && at <= kPart1Last)
        part1[at - kPart1First] = value;
    else
        return false;
    return true;
}

// Reads a loader file into the two images: every line must be a record of a record type with its
// checksum right; the data of types 1 and 2 go into the images, every other type is skipped. The
// file is read whole (and only a regular file) before anything is built. Reports what it cannot
// use and returns false.
bool BuildLoaderImages(LinkHost& host, const QString& fileName, QByteArray& part1,
                       QByteArray& part2)
{
    part1 = QByteArray(kPart1Size, kImageFill);
    part2 = QByteArray(kPart2Size, kImageFill);
    const InputFile in = ReadInputFile(fileName, kLoaderFileMax);
    if (!in.ok) {
        ShowFileError(host, fileName, SentenceOf(in.problem));
        return false;
    }
    LineReader reader(TextStart(in.bytes).toByteArray());
    reader.Open();
    QByteArray line;
    int placed = 0;
    while (reader.Next(line)) {
        const int lineNo = reader.LineNumber();
        if (line.isEmpty())
            continue;
        SRecord record;
        SRecordRefusal why = SRecordRefusal::None;
        if (!ReadSRecord(line, record, why)) {
            // A loader names only the line that is too long or not a record at all; any other
            // fault is an invalid record.
            const bool named = why == SRecordRefusal::TooLong || why == SRecordRefusal::NotS;
            ShowLineError(host, fileName, lineNo,
                          named ? SRecordRefusalText(why) : QStringLiteral("the record is not valid"));
            return false;
        }
        // A loader whose record was changed on its way (one digit flipped) must not run on the
        // board: every record's checksum is checked, also of the records that are skipped.
        const QString fault = RecordFault(record);
        if (!fault.isEmpty()) {
            ShowLineError(host, fileName, lineNo, fault);
            return false;
        }
        if (record.type != kLoaderData16 && record.type != kLoaderData24)
            continue;
        for (qsizetype index = 0; index < record.data.size(); ++index) {
            const int32_t at = static_cast<int32_t>(record.address + index);
            if (!PutLoaderByte(at, record.data[index], part1, part2)) {
                host.NoteFailure(LinkFailure::InputFile, QByteArray());
                host.ShowMessage(QStringLiteral("Address ") + QString::number(at, 16).toUpper()
                                     + QStringLiteral(" out of range\nLine ") + QString::number(lineNo)
                                     + QStringLiteral(" of the file '") + PrintableName(fileName) + QLatin1Char('\''),
                                 MessageIcon::None);
                return false;
            }
            ++placed;
        }
    }
    if (placed == 0) {
        host.NoteFailure(LinkFailure::InputFile, QByteArray());
        host.ShowMessage(QStringLiteral("The file '") + PrintableName(fileName)
                             + QStringLiteral("' cannot be used as a chip loader:\nit holds no S1 or S2 record "
                                              "with data, so the loader would be nothing but FFh."),
                         MessageIcon::Exclamation);
        return false;
    }
    return true;
}

// Writes an image one byte per write, lowest address first.
bool SendImage(Comm& comm, const QByteArray& image)
{
    for (const char byte : image) {
        if (!comm.Output(QByteArray(1, byte)))
            return false;
    }
    return true;
}

// The chip loader's images: built from its file, or taken from the files read before.
bool LoaderImages(LinkHost& host, const QString& fileName, LoaderFiles* files, QByteArray& part1,
                  QByteArray& part2)
{
    if (files) {
        const auto found = files->chipLoaders.find(fileName);
        if (found != files->chipLoaders.end()) {
            part1 = found->second.first;
            part2 = found->second.second;
            return true;
        }
    }
    if (!BuildLoaderImages(host, fileName, part1, part2))
        return false;
    if (files)
        files->chipLoaders.emplace(fileName, std::make_pair(part1, part2));
    return true;
}

// The pre-loader's bytes: read from its file, or taken from the files read before.
bool PreLoaderBytes(LinkHost& host, const QString& fileName, LoaderFiles* files, QByteArray& bytes)
{
    if (files) {
        const auto found = files->preLoaders.find(fileName);
        if (found != files->preLoaders.end()) {
            bytes = found->second;
            return true;
        }
    }
    if (!ReadSendFile(host, fileName, bytes))
        return false;
    // The processor's bootstrap loader takes exactly this many bytes, and runs them: fewer leave
    // it waiting for the rest, more are taken for the start of the chip loader.
    if (bytes.size() != kPreLoaderSize) {
        host.NoteFailure(LinkFailure::InputFile, QByteArray());
        host.ShowMessage(QStringLiteral("The file '") + PrintableName(fileName)
                             + QStringLiteral("' cannot be used as the pre-loader:\nit holds ")
                             + QString::number(bytes.size()) + QStringLiteral(" bytes, where the processor's "
                                                                              "bootstrap loader takes exactly ")
                             + QString::number(kPreLoaderSize) + QLatin1Char('.'),
                         MessageIcon::Exclamation);
        return false;
    }
    if (files)
        files->preLoaders.emplace(fileName, bytes);
    return true;
}

void NotResponding(Comm& comm, LinkHost& host, LinkStep step, const QByteArray& reply = QByteArray())
{
    host.NotRespondingBox();
    StepOutcome outcome;
    outcome.step = step;
    outcome.result = reply.isEmpty() ? Unanswered(comm) : StepResult::Reply;
    outcome.reply = reply;
    EndStep(host, outcome);
}

void FileRefused(LinkHost& host, LinkStep step)
{
    StepOutcome outcome;
    outcome.step = step;
    outcome.result = StepResult::InputFile;
    EndStep(host, outcome);
}

// The identification as values: how it ended and the byte that came.
void TellIdentification(LinkHost& host, StepResult result, const QByteArray& reply)
{
    StepOutcome outcome;
    outcome.step = LinkStep::Identification;
    outcome.result = result;
    outcome.reply = reply;
    host.StepEnded(outcome);
}

}  // namespace

QString LineErrorText(const QString& fileName, int line, const QString& what)
{
    return QStringLiteral("Line ") + QString::number(line) + QStringLiteral(" of the file '") + PrintableName(fileName)
           + QStringLiteral("' cannot be used:\n") + what + QLatin1Char('.');
}

void ShowLineError(LinkHost& host, const QString& fileName, int line, const QString& what)
{
    host.NoteFailure(LinkFailure::InputFile, QByteArray());
    host.ShowMessage(LineErrorText(fileName, line, what), MessageIcon::Exclamation);
}

void AppendStatus(LinkHost& host, bool done)
{
    host.SetStatusText(1, host.StatusText(1)
                              + (done ? QStringLiteral(", Done") : QStringLiteral(", Error")));
}

void EndStep(LinkHost& host, const StepOutcome& outcome)
{
    host.StepEnded(outcome);
    AppendStatus(host, outcome.Done());
}

void BeginStep(LinkHost& host, LinkStep step, const QString& text)
{
    host.StepBegun(step);
    host.SetStatusText(1, text);
}

int32_t BootstrapTarget(Comm& comm, LinkHost& host, LoaderFiles* files)
{
    // The pre-loader and the chip loader are read and checked before the first byte goes out: a
    // file that cannot be used sends nothing at all, not even the zero byte.
    LoaderFiles read;
    LoaderFiles* const use = files ? files : &read;
    if (!CheckLoaders(host, host.SelectedMemory(), use)) {
        BeginStep(host, LinkStep::PreLoader,
                  QStringLiteral("Sending PreLoader ") + CurrentProfile.PreLoaderFile + QStringLiteral(" ..."));
        FileRefused(host, LinkStep::PreLoader);
        return kBootstrapFileRefused;
    }
    host.StepBegun(LinkStep::Identification);
    // A fixture's control lines bring the board into its bootstrap loader first. A line the
    // port does not offer leaves the board as it is: its silence is told as any other.
    PlayBootEntry(comm, host, comm.Entry);
    if (!StartExchange(comm, QByteArray(1, kBootstrapTrigger))) {
        TellIdentification(host, StepResult::PortLost, QByteArray());
        return 0;
    }
    if (!WaitForReply(comm, host, kIdentificationTicks)) {
        TellIdentification(host, Unanswered(comm), QByteArray());
        return 0;
    }
    const QByteArray reply = comm.Input();
    if (reply.isEmpty()) {
        TellIdentification(host, Unanswered(comm), QByteArray());
        return 0;
    }
    const auto id = static_cast<uint8_t>(reply[0]);
    if (host.ProcessorByIdentification() && (id == kIdC167 || id == kIdST10F168))
        CurrentProfile.ProcessorCode = id == kIdST10F168 ? kProcessorST10F168 : kProcessorC167;
    const uint8_t expected = IsST10F168(CurrentProfile) ? kIdST10F168 : kIdC167;
    if (id != expected) {
        TellIdentification(host, StepResult::Reply, reply);
        ShowReply(host, reply);
        return 0;
    }
    TellIdentification(host, StepResult::Done, reply.left(1));
    SendLoader(comm, host, host.SelectedMemory(), LoaderMode::FirstLoad, use);
    return 1;
}

bool CheckLoaders(LinkHost& host, TargetMemory memory, LoaderFiles* files)
{
    QByteArray bytes;
    QByteArray part1;
    QByteArray part2;
    if (!PreLoaderBytes(host, CurrentProfile.PreLoaderFile, files, bytes))
        return false;
    LoaderChoice loader;
    if (!ChooseLoader(memory, loader))
        return false;
    QStringList loaderFiles{loader.file};
    // When the identification byte picks the processor, either CPU flash loader may go.
    if (host.ProcessorByIdentification() && memory == TargetMemory::CpuFlash)
        loaderFiles = QStringList{CurrentProfile.C167LoaderFile, CurrentProfile.C168LoaderFile};
    loaderFiles.removeDuplicates();
    for (const QString& file : loaderFiles) {
        if (!LoaderImages(host, file, files, part1, part2))
            return false;
    }
    return true;
}

void SendLoader(Comm& comm, LinkHost& host, TargetMemory memory, LoaderMode mode, LoaderFiles* files)
{
    // The pre-loader or the re-load command starts the exchange that the loader's acknowledge
    // ends; what the port holds before it is dropped there. Both files are read and checked
    // before either goes out: a chip loader that cannot be used sends no pre-loader either.
    BeginStep(host, LinkStep::PreLoader,
              mode == LoaderMode::FirstLoad
                  ? QStringLiteral("Sending PreLoader ") + CurrentProfile.PreLoaderFile + QStringLiteral(" ...")
                  : QStringLiteral("Sending ReLoader ..."));
    QByteArray preLoader;
    if (mode == LoaderMode::FirstLoad && !PreLoaderBytes(host, CurrentProfile.PreLoaderFile, files, preLoader)) {
        FileRefused(host, LinkStep::PreLoader);
        return;
    }
    LoaderChoice loader;
    if (!ChooseLoader(memory, loader)) {
        host.NoteFailure(LinkFailure::InputFile, QByteArray());
        host.ShowMessage(QStringLiteral("There is no chip loader for target memory ")
                             + QString::number(static_cast<int>(memory)) + QLatin1Char('.'),
                         MessageIcon::Exclamation);
        FileRefused(host, LinkStep::PreLoader);
        return;
    }
    const QString loaderText = loader.prefix + loader.file;
    QByteArray part1;
    QByteArray part2;
    if (!LoaderImages(host, loader.file, files, part1, part2)) {
        FileRefused(host, LinkStep::PreLoader);
        return;
    }
    const bool started = mode == LoaderMode::FirstLoad ? StartExchange(comm, preLoader)
                                                       : SendPacket(comm, ReloadCommand);
    if (!started) {
        NotResponding(comm, host, LinkStep::PreLoader);
        return;
    }

    BeginStep(host, LinkStep::ChipLoader, loaderText + QStringLiteral(" Part 1 ..."));
    if (!SendImage(comm, part1)) {
        NotResponding(comm, host, LinkStep::ChipLoader);
        return;
    }
    host.SetStatusText(1, loaderText + QStringLiteral(" Part 2 ..."));
    if (!SendImage(comm, part2)) {
        NotResponding(comm, host, LinkStep::ChipLoader);
        return;
    }
    QByteArray reply;
    if (!WaitForAck(comm, host, kLoaderAckTicks, reply)) {
        NotResponding(comm, host, LinkStep::ChipLoader, reply);
        return;
    }
    StepOutcome done;
    done.step = LinkStep::ChipLoader;
    EndStep(host, done);
}
