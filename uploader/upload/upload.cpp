#include "upload.h"

#include "hex_file.h"
#include "port.h"
#include "settings.h"
#include "upload_host.h"
#include "wire_bytes.h"

#include "input_file.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <climits>
#include <cstring>

unsigned char rxBuffer[kRxBufferSize] = {};
int rxCount = 0;

namespace {

// Reads of the waits: up to this many bytes at a time (the record answers take one at a time).
constexpr unsigned kReadChunk = 80;
constexpr unsigned kAnswerReadChunk = 1;

// Identification: a zero byte every tick until the bootstrap loader answers with a byte that has
// bits 0 and 2 set (C5h and the like), for up to kIdentifyLimitMs (upload.h).
constexpr unsigned char kBootstrapByte = 0x00;
constexpr unsigned char kIdentifyMask = 0x05;
constexpr qint64 kTickMs = 100;

// First stage: LEVEL1.BIN, the bytes the processor's bootstrap loader takes, answered with "1".
constexpr qint64 kLevel1Length = 32;
constexpr unsigned char kLevel1Done = '1';
constexpr qint64 kLevel1AnswerMs = 1000;

// Second stage: LEVEL2.BIN padded with zero bytes up to this length, answered with "2".
constexpr unsigned char kLevel2Done = '2';
constexpr int kLevel2PaddedLength = 1024;
constexpr unsigned char kPaddingByte = 0x00;
constexpr qint64 kLevel2PaddingMs = 1500;
constexpr qint64 kLevel2AnswerMs = 1000;

// The second stage erases the flash by itself and reports it done with "A".
constexpr unsigned char kEraseDone = 'A';
constexpr qint64 kEraseLimitMs = 20000;

// Answers to a record.
constexpr unsigned char kRecordTaken = 'A';
constexpr unsigned char kRecordTakenFinal = 'G';
constexpr unsigned char kChecksumError = 'C';
constexpr unsigned char kRecordTypeError = 'E';
constexpr unsigned char kMemoryError = 'M';
constexpr unsigned char kVerifyError = 'V';
constexpr unsigned char kWriteError = 'W';
constexpr qint64 kRecordAnswerMs = 10000;

// The most bytes a loader file may hold: far more than the RAM a bootstrap loader fills.
constexpr qint64 kLoaderLimit = 64 * 1024;

// The drain before the identification ends when nothing more is waiting, or after this long or
// this many bytes: a device that floods the line is not drained for ever.
constexpr qint64 kDrainLimitMs = 1000;
constexpr int kDrainLimitBytes = 64 * 1024;

struct ModelInfo {
    const char* dirKey;
    const char* defaultDir;
    const char* captionKey;
    const char* defaultCaption;
};
constexpr ModelInfo kModels[] = {{"Dir1", "VR10", "Button1", "VR-10"},
                                 {"Dir2", "VR20", "Button2", "VR-20"},
                                 {"Dir3", "TX31", "Button3", "TX31"},
                                 {"Dir4", "TX37", "Button4", "TX37"}};
constexpr int kCaptionBufferSize = 266;

const ModelInfo& Model(int model)
{
    return kModels[(model >= 1 && model <= UploadProcedure::kModelCount) ? model - 1 : 0];
}

struct TextKey {
    const char* section;
    const char* key;
    const char* defaultText;
};
QString Text(const TextKey& t)
{
    return LookupText(QString::fromLatin1(t.section), QString::fromLatin1(t.key),
                      QString::fromLatin1(t.defaultText));
}

constexpr TextKey kBootModeText{"Messages", "bootmode", "Please bring the device into bootstrap mode."};
constexpr TextKey kWriteLevel1Text{"Buttons", "writelevel1", "Writing Level 1"};
constexpr TextKey kWriteLevel2Text{"Buttons", "writelevel2", "Writing Level 2"};
constexpr TextKey kEraseFlashText{"Buttons", "eraseflash", "Erasing Flash..."};
constexpr TextKey kWriteHexText{"Buttons", "writehex", "Writing hexfile..."};
constexpr TextKey kFileNotFoundText{"Errors", "filenotfound", "Could not find file: "};
constexpr TextKey kWrongAnswerText{"Errors", "wronganswer", "Received wrong answer, aborting download"};
constexpr TextKey kFlashText{"Errors", "flash", "Error erasing Flash, aborting download"};
constexpr TextKey kHexFileSentOkText{"Messages", "hexfilesentok", "The hexfile was sent"};
constexpr TextKey kUnknownText{"Errors", "unknown", "!! Unknown download acknowledge character"};

struct FinalResult {
    unsigned char answer;
    TextKey text;
};
constexpr FinalResult kFinalResults[] = {
    {kRecordTakenFinal, kHexFileSentOkText},
    {kChecksumError, {"Errors", "checksum", "Error: Invalid checksum"}},
    {kRecordTypeError, {"Errors", "record", "Error: Invalid record type"}},
    {kMemoryError, {"Errors", "memory", "Error: Invalid memmory"}},
    {kVerifyError, {"Errors", "verified", "Error: FLASH not verified"}},
    {kWriteError, {"Errors", "write", "Error: Flash not written"}},
};

// The final message chosen by the last answer byte; any other byte, "A" in particular, is unknown.
QString FinalResultText(unsigned char answer)
{
    for (const FinalResult& r : kFinalResults) {
        if (r.answer == answer)
            return Text(r.text);
    }
    return Text(kUnknownText);
}

bool IsDeviceError(unsigned char answer)
{
    return answer == kChecksumError || answer == kRecordTypeError || answer == kMemoryError
           || answer == kVerifyError || answer == kWriteError;
}

bool Identified()
{
    return (rxBuffer[0] & kIdentifyMask) == kIdentifyMask;
}

void ReadChunk(unsigned maxCount = kReadChunk)
{
    rxCount = static_cast<int>(ReadPort(rxBuffer, maxCount));
}

}  // namespace

UploadProcedure::UploadProcedure(UploadHost& host) : host_(host) {}

UploadProcedure::~UploadProcedure()
{
    if (portOpen_)
        ClosePort();
}

QString UploadProcedure::ModelDirectory(int model)
{
    const ModelInfo& m = Model(model);
    return ReadCustomer(QStringLiteral("Dirs"), QString::fromLatin1(m.dirKey),
                        QString::fromLatin1(m.defaultDir));
}

QString UploadProcedure::DefaultModelDirectory(int model)
{
    return QString::fromLatin1(Model(model).defaultDir);
}

QString UploadProcedure::DefaultModelCaption(int model)
{
    return QString::fromLatin1(Model(model).defaultCaption);
}

QString UploadProcedure::ModelCaption(int model)
{
    const ModelInfo& m = Model(model);
    return ReadCustomer(QStringLiteral("Buttons"), QString::fromLatin1(m.captionKey),
                        QString::fromLatin1(m.defaultCaption), kCaptionBufferSize);
}

// The base directory ends with a separator, so two stand together after it; the missing-file
// message shows the path as built.
QString UploadProcedure::LoaderPath(const char* name) const
{
    if (!loaderDirectory.isEmpty())
        return QStringLiteral("%1/%2").arg(loaderDirectory, QString::fromLatin1(name));
    return QStringLiteral("%1/%2/%3")
        .arg(baseDirectory, ModelDirectory(model), QString::fromLatin1(name));
}

QString UploadProcedure::Level1Path() const
{
    return LoaderPath("LEVEL1.BIN");
}

QString UploadProcedure::Level2Path() const
{
    return LoaderPath("LEVEL2.BIN");
}

void UploadProcedure::Report(UploadEnd end, UploadStep step, const QString& file, int line,
                             int answer)
{
    host_.UploadEnded(UploadEnding{end, step, file, line, answer});
}

void UploadProcedure::RunUpload()
{
    if (PrepareUpload() && IdentifyDevice() && SendLevel1() && SendLevel2() && WaitForErase())
        SendHexFile();
}

bool UploadProcedure::OpenInput(std::unique_ptr<QFile>& file, const QString& path)
{
    // A FIFO's opening alone waits for a writer, and a device may never end: only a regular
    // file is opened at all.
    if (QFileInfo::exists(path) && !InputFileProblem(path).isEmpty()) {
        Report(UploadEnd::InputFile, UploadStep::Prepare, path);
        host_.ShowMessage(QStringLiteral("%1: %2").arg(PrintableName(path), InputFileProblem(path)));
        EndUpload();
        return false;
    }
    file = std::make_unique<QFile>(path);
    if (file->open(QIODevice::ReadOnly))
        return true;
    file.reset();
    Report(UploadEnd::InputFile, UploadStep::Prepare, path);
    host_.ShowMessage(QStringLiteral("%1 %2").arg(Text(kFileNotFoundText), PrintableName(path)));
    return false;
}

QString ReadLoaderFile(const QString& path, LoaderStage stage, QByteArray& bytes, bool* missing)
{
    const InputFile in = ReadInputFile(path, kLoaderLimit);
    if (missing)
        *missing = in.missing;
    const qint64 least = stage == LoaderStage::Level1 ? kLevel1Length : 1;
    const qint64 most = stage == LoaderStage::Level1 ? kLevel1Length : kLoaderLimit;
    if (!in.ok)
        return QStringLiteral("not a loader: %1").arg(in.problem);
    if (least == most && in.bytes.size() != least)
        return QStringLiteral("not a loader: it holds %1 bytes, where the processor's bootstrap loader takes "
                              "exactly %2")
            .arg(in.bytes.size())
            .arg(least);
    if (in.bytes.size() < least || in.bytes.size() > most)
        return QStringLiteral("not a loader: it holds %1 bytes, where the second stage takes %2 to %3 (it is "
                              "padded to %4)")
            .arg(in.bytes.size())
            .arg(least)
            .arg(most)
            .arg(kLevel2PaddedLength);
    bytes = in.bytes;
    return QString();
}

bool UploadProcedure::ReadLoader(const QString& path, LoaderStage stage, QByteArray& bytes)
{
    bool missing = false;
    const QString problem = ReadLoaderFile(path, stage, bytes, &missing);
    if (problem.isEmpty())
        return true;
    Report(UploadEnd::InputFile, UploadStep::Prepare, path);
    if (missing) {
        host_.ShowMessage(QStringLiteral("%1 %2").arg(Text(kFileNotFoundText), PrintableName(path)));
        return false;
    }
    // A file that is there but cannot be sent leaves the window ready for another try, as a hex
    // file that is not Intel hex does.
    host_.ShowMessage(QStringLiteral("%1: %2").arg(PrintableName(path), problem));
    EndUpload();
    return false;
}

int UploadProcedure::PrepareUpload()
{
    cancelRequested = false;
    host_.EnableUploadButtons(false);
    const QString level1Path = Level1Path();
    const QString level2Path = Level2Path();
    host_.SetStatusText(Text(kBootModeText));

    // On a missing file the buttons stay disabled: the operator closes the window and starts over.
    if (!ReadLoader(level1Path, LoaderStage::Level1, level1Bytes_))
        return 0;
    if (!ReadLoader(level2Path, LoaderStage::Level2, level2Bytes_)) {
        level1Bytes_.clear();
        return 0;
    }
    if (!OpenInput(hexFile, hexFilePath)) {
        level1Bytes_.clear();
        level2Bytes_.clear();
        return 0;
    }

    // The whole hex file is read and checked before anything goes out: a file that is not
    // Intel hex sends nothing, and the window is ready for another file.
    host_.CheckingHexFile(true);
    HexFileLoad load = LoadHexFile(*hexFile);
    host_.CheckingHexFile(false);
    if (!load.ok) {
        Report(UploadEnd::InputFile, UploadStep::Prepare, hexFilePath, load.problem.line);
        host_.ShowMessage(InvalidHexFileText(hexFilePath, load.problem));
        EndUpload();
        return 0;
    }
    hexImage_ = std::move(load.image);
    if (cancelRequested) {  // a host that stops while the file is read (the command line's Ctrl-C)
        Report(UploadEnd::Cancelled, UploadStep::Prepare, hexFilePath);
        EndUpload();
        return 0;
    }

    // A port that would not open ends the upload here, with the reason, rather than after the
    // whole identification time as a device that never answered.
    PortFailure failure;
    if (!OpenPort(&failure)) {
        host_.ShowMessage(PortFailureText(failure));
        EndUpload();
        return 0;
    }
    portOpen_ = true;
    const qint64 drainEnd = host_.Now() + kDrainLimitMs;
    int drained = 0;
    do {
        ReadChunk();
        drained += rxCount;
    } while (rxCount != 0 && drained < kDrainLimitBytes && host_.Now() < drainEnd);
    return 1;
}

int UploadProcedure::IdentifyDevice()
{
    rxBuffer[0] = 0;
    const qint64 start = host_.Now();
    const qint64 deadline = start + identifyLimitMs;
    qint64 nextTick = start;
    host_.SetProgressRange(0, static_cast<int>(std::min<qint64>(identifyLimitMs, INT_MAX)));
    host_.SetProgressStepSize(1);
    host_.StepStarted(UploadStep::Identify);

    while (!Identified()) {
        const qint64 now = host_.Now();
        if (now >= deadline)
            break;
        if (now > nextTick) {
            host_.SetProgressPosition(static_cast<int>(now - start));
            WritePort(&kBootstrapByte, 1);
            nextTick = now + kTickMs;
        }
        ReadChunk();
        // Sleep until the next tick unless bytes came in; port data and window messages wake it.
        host_.DispatchMessages(rxCount == 0 ? std::min(nextTick + 1, deadline)
                                            : UploadHost::kNoWait);
        if (cancelRequested) {
            Report(UploadEnd::Cancelled, UploadStep::Identify);
            EndUpload();
            return 0;
        }
    }

    if (Identified()) {
        host_.SetProgressPosition(0);
        return 1;
    }
    Report(UploadEnd::NoAnswer, UploadStep::Identify, QString(), 0,
           rxBuffer[0] != 0 ? rxBuffer[0] : -1);
    host_.ShowMessage(
        QStringLiteral("%1   %2").arg(Text(kWrongAnswerText), QString::number(rxBuffer[0])));
    EndUpload();
    return 0;
}

int UploadProcedure::SendFile(const QByteArray& bytes)
{
    int sent = 0;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        WritePort(&byte, 1);
        ++sent;
    }
    return sent;
}

void UploadProcedure::WaitForAnswer(unsigned char answer, qint64 deadline)
{
    while (rxBuffer[0] != answer && host_.Now() < deadline) {
        ReadChunk();
        if (rxCount == 0 && rxBuffer[0] != answer)
            host_.WaitForData(deadline);
    }
}

int UploadProcedure::SendLevel1()
{
    host_.SetStatusText(Text(kWriteLevel1Text));
    host_.StepStarted(UploadStep::Level1);
    SendFile(level1Bytes_);
    // rxBuffer still holds the identification byte, which is never "1" (its bit 2 is set).
    WaitForAnswer(kLevel1Done, host_.Now() + kLevel1AnswerMs);
    if (rxBuffer[0] == kLevel1Done)
        return 1;
    Report(UploadEnd::NoAnswer, UploadStep::Level1);
    host_.ShowMessage(Text(kWrongAnswerText));
    EndUpload();
    return 0;
}

// The received bytes up to the first zero byte: as text when every one is printable, else in hex.
QString UploadProcedure::ReceivedText() const
{
    const auto length =
        static_cast<qsizetype>(::strnlen(reinterpret_cast<const char*>(rxBuffer), kRxBufferSize));
    if (IsPrintableAscii(rxBuffer, length))
        return QString::fromLatin1(reinterpret_cast<const char*>(rxBuffer), length);
    return WireBytesText(rxBuffer, length);
}

int UploadProcedure::SendLevel2()
{
    host_.SetStatusText(Text(kWriteLevel2Text));
    host_.StepStarted(UploadStep::Level2);
    int sent = SendFile(level2Bytes_);
    rxBuffer[0] = 0;
    ReadChunk();

    // Zero bytes until the loader has its full length or answers; whatever it says meanwhile is
    // shown as it came.
    const qint64 paddingDeadline = host_.Now() + kLevel2PaddingMs;
    while (sent < kLevel2PaddedLength && rxBuffer[0] != kLevel2Done
           && host_.Now() < paddingDeadline) {
        ReadChunk();
        if (rxBuffer[0] != kLevel2Done) {
            WritePort(&kPaddingByte, 1);
            ++sent;
        }
        if (rxCount >= 1)
            host_.ShowMessage(ReceivedText());
    }

    WaitForAnswer(kLevel2Done, host_.Now() + kLevel2AnswerMs);
    if (rxBuffer[0] == kLevel2Done) {
        // A loader that erases quickly answers "A" right after the "2"; a line that hands both
        // over in one read (a network port packs them together) must not lose it.
        if (rxCount > 1)
            UnreadPort(rxBuffer + 1, static_cast<unsigned>(rxCount - 1));
        return 1;
    }
    Report(UploadEnd::NoAnswer, UploadStep::Level2);
    host_.ShowMessage(Text(kWrongAnswerText));
    EndUpload();
    return 0;
}

int UploadProcedure::WaitForErase()
{
    host_.SetStatusText(Text(kEraseFlashText));
    host_.StepStarted(UploadStep::Erase);
    rxBuffer[0] = 0;
    ReadChunk();
    const qint64 start = host_.Now();
    const qint64 deadline = start + kEraseLimitMs;
    qint64 nextTick = start;
    host_.SetProgressRange(0, static_cast<int>(kEraseLimitMs));
    host_.SetProgressStepSize(1);

    while (rxBuffer[0] != kEraseDone) {
        const qint64 now = host_.Now();
        if (now >= deadline)
            break;
        ReadChunk();
        if (now > nextTick) {
            host_.SetProgressPosition(static_cast<int>(now - start));
            nextTick = now + kTickMs;
        }
        host_.DispatchMessages(rxCount == 0 ? std::min(nextTick + 1, deadline)
                                            : UploadHost::kNoWait);
        if (cancelRequested) {
            Report(UploadEnd::Cancelled, UploadStep::Erase);
            EndUpload();
            return 0;
        }
    }

    if (rxBuffer[0] == kEraseDone) {
        host_.SetProgressPosition(0);
        return 1;
    }
    // Anything but "A" is no end of the erase, and the wait runs to its limit; what came is told
    // with the ending (a loader that reports its failure, "!").
    Report(UploadEnd::NoAnswer, UploadStep::Erase, QString(), 0, rxBuffer[0] != 0 ? rxBuffer[0] : -1);
    host_.ShowMessage(Text(kFlashText));
    EndUpload();
    return 0;
}

// The progress steps once for every byte of the file, line ends included, as the line is taken.
void UploadProcedure::StepOverLine(qint64 fileBytes)
{
    for (qint64 i = 0; i < fileBytes; ++i)
        host_.StepProgress();
}

int UploadProcedure::SendHexFile()
{
    host_.SetProgressRange(0, static_cast<int>(std::min<qint64>(hexFile->size(), INT_MAX)));
    host_.SetProgressStepSize(1);
    host_.SetStatusText(Text(kWriteHexText));
    host_.StepStarted(UploadStep::Records);

    // The records were read and checked by PrepareUpload; each line is taken from there in turn.
    const std::vector<HexImage::Record>& records = hexImage_.records;
    std::size_t index = 0;  // of the record in hand
    const auto takeLine = [this, &records, &index] {
        if (index < records.size()) {
            StepOverLine(records[index].fileBytes);
            return true;
        }
        StepOverLine(hexImage_.endBytes);
        return false;
    };

    bool haveRecord = takeLine();
    int answeredLine = 0;  // whose record was answered last
    int retried = 0;       // times the record in hand was sent again
    while (haveRecord) {
        const int lineNumber = static_cast<int>(index) + 1;
        host_.DispatchMessages(UploadHost::kNoWait);
        if (cancelRequested) {
            Report(UploadEnd::Cancelled, UploadStep::Records, hexFilePath, lineNumber);
            EndUpload();
            return 0;
        }

        const HexImage::Record& record = records[index];
        for (int i = 0; i < record.length; ++i)
            WritePort(&hexImage_.bytes[record.offset + i], 1);

        // One byte at a time, so that anything after the answer stays queued.
        rxBuffer[0] = 0;
        const qint64 deadline = host_.Now() + kRecordAnswerMs;
        while (rxBuffer[0] == 0 && host_.Now() < deadline) {
            rxCount = static_cast<int>(ReadPort(rxBuffer, kAnswerReadChunk));
            if (rxCount == 0)
                host_.WaitForData(deadline);
        }

        const unsigned char answer = rxBuffer[0];
        answeredLine = lineNumber;
        if (answer == kRecordTaken || answer == kRecordTakenFinal) {
            ++index;
            haveRecord = takeLine();
            retried = 0;
            continue;
        }
        if (answer == kChecksumError && retried < recordRetries) {
            ++retried;
            host_.RecordSentAgain(lineNumber, retried, recordRetries);
            continue;  // the same record again
        }
        if (IsDeviceError(answer))
            break;
        Report(answer == 0 ? UploadEnd::NoAnswer : UploadEnd::DeviceError, UploadStep::Records,
               hexFilePath, lineNumber, answer == 0 ? -1 : answer);
        host_.ShowMessage(Text(kWrongAnswerText));
        EndUpload();
        return 0;
    }

    // The last answer decides: "G" after the end record is success, a bare "A" is not.
    const unsigned char last = rxBuffer[0];
    Report(last == kRecordTakenFinal ? UploadEnd::Done
           : IsDeviceError(last)     ? UploadEnd::DeviceError
                                     : UploadEnd::Unconfirmed,
           UploadStep::Records, hexFilePath, answeredLine, last);
    host_.ShowMessage(FinalResultText(last));
    EndUpload();
    return 1;
}

void UploadProcedure::EndUpload()
{
    ClosePort();
    portOpen_ = false;
    level1Bytes_.clear();
    level2Bytes_.clear();
    hexFile.reset();
    hexImage_ = HexImage{};
    host_.SetStatusText(hexFilePath);
    host_.EnableUploadButtons(true);
    host_.SetProgressPosition(0);
}

void UploadProcedure::OnCancel()
{
    cancelRequested = true;
}

QString WhereUploadStopped(const UploadEnding& ending, const QString& fileShown, bool beforeTheRecord)
{
    switch (ending.step) {
    case UploadStep::Prepare: return QStringLiteral("while opening the files");
    case UploadStep::Identify: return QStringLiteral("while waiting for the identification");
    case UploadStep::Level1: return QStringLiteral("while sending LEVEL1.BIN");
    case UploadStep::Level2: return QStringLiteral("while sending LEVEL2.BIN");
    case UploadStep::Erase: return QStringLiteral("while the device erased its flash");
    case UploadStep::Records: break;
    }
    return QStringLiteral("%1 the record at line %2 of %3")
        .arg(beforeTheRecord ? QStringLiteral("before") : QStringLiteral("at"))
        .arg(ending.line)
        .arg(fileShown);
}
