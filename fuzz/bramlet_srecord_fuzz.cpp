// Bramlet's S-record reading, fed one file: every line through the S-record reader (ReadSRecord)
// and the line reader, GetFileType, HexToLong and SRecChecksum, the chip loader's image building
// (SendLoader), and the file check and the application sender (CheckApplication,
// SendApplication), the last three through a device that takes every byte and acknowledges it.
// Each must end without a fault, the reader and the pure helpers must keep their rules, and the
// file check must pass exactly the files that the sender sends whole.

#include "comm.h"
#include "line_reader.h"
#include "link_host.h"
#include "module1.h"
#include "profile_record.h"
#include "scratch_folder.h"
#include "port_line.h"

#include <algorithm>
#include "srecord.h"

#include <QFile>
#include <cstdint>
#include <cstdlib>

namespace {

void Check(bool rule)
{
    if (!rule)
        std::abort();
}

// A host that shows nothing and needs no event loop: the device below answers at once.
class QuietHost final : public LinkHost {
public:
    void SetStatusText(int panel, const QString& text) override
    {
        if (panel >= 1 && panel <= 3)
            panels_[panel - 1] = text;
    }
    QString StatusText(int panel) const override
    {
        return panel >= 1 && panel <= 3 ? panels_[panel - 1] : QString();
    }
    void ShowMessage(const QString&, MessageIcon) override {}
    void NotRespondingBox() override {}
    TargetMemory SelectedMemory() const override { return TargetMemory::CpuFlash; }
    void DoEvents() override {}

private:
    QString panels_[3];
};

// A target that takes every write and answers it with "*".
class AcknowledgingDevice final : public PortLine {
public:
    bool Open() override { return open_ = true; }
    void Close() override { open_ = false; }
    bool IsOpen() const override { return open_; }
    bool ApplySettings(const LineSettings&) override { return true; }
    bool SetDtr(bool) override { return true; }
    bool SetRts(bool) override { return true; }
    bool RequestLowLatency() override { return false; }
    void RestoreLatency() override {}
    bool Write(const unsigned char*, qint64) override
    {
        received_ = QByteArrayLiteral("*");
        return open_;
    }
    qint64 Read(unsigned char* buffer, qint64 maxCount) override
    {
        const qint64 count = std::min<qint64>(maxCount, received_.size());
        std::copy_n(received_.constData(), count, reinterpret_cast<char*>(buffer));
        received_.remove(0, count);
        return count;
    }
    qint64 BytesWaiting() override { return received_.size(); }
    bool WaitForData(int) override { return !received_.isEmpty(); }
    void Purge(PurgeScope) override { received_.clear(); }
    QString ErrorText() const override { return QString(); }

private:
    bool open_ = false;
    QByteArray received_;
};

// A line the S-record reader takes is exactly its record: the count matches the line, the
// binary form is the line's hex pairs, the address and data fill the count, and the checksum
// state is the checksum rule. A refused line is refused for a reason.
void CheckRecord(const QByteArray& line)
{
    SRecord record;
    SRecordRefusal why = SRecordRefusal::None;
    if (!ReadSRecord(line, record, why)) {
        Check(why != SRecordRefusal::None && !SRecordRefusalText(why).isEmpty());
        return;
    }
    Check(why == SRecordRefusal::None);
    Check(line.size() <= kSRecordLineMax && line.size() == 4 + 2 * record.count);
    const QByteArray binary = SRecordBinary(record);
    Check(binary == line.left(2) + QByteArray::fromHex(line.mid(2)));
    Check(record.addressBytes == SRecordAddressBytes(record.type));
    Check(record.data.size() == record.count - record.addressBytes - 1);
    Check(record.checksumOk == (SRecordChecksum(QByteArrayView(binary).sliced(2).chopped(1)) == record.checksum));
    const QString hexBody = QString::fromLatin1(line.mid(2, line.size() - 4));
    Check(record.checksumOk == (SRecChecksum(hexBody).compare(QString::fromLatin1(line.right(2)), Qt::CaseInsensitive) == 0));
}

// The line reader gives back the file, line by line, less its line ends; each line goes through
// the S-record reader.
void ReadLines(const QString& fileName, qint64 size)
{
    LineReader reader(fileName);
    Check(reader.Open());
    qint64 total = 0;
    QByteArray line;
    while (reader.Next(line)) {
        Check(line.size() <= LineReader::kMaxLineLength);
        Check(!line.contains('\r') && !line.contains('\n'));
        Check(reader.LineEndLength() >= 0 && reader.LineEndLength() <= 2);
        total += line.size() + reader.LineEndLength();
        CheckRecord(line);
    }
    Check(reader.TooLong() || total == size);
}

// HexToLong reads exactly the hex texts up to 7FFFFFFF; SRecChecksum completes the sum to FFh.
void CheckHexHelpers(const QByteArray& bytes)
{
    const QString text = QString::fromLatin1(bytes.left(16));
    int32_t value = -1;
    if (HexToLong(text, &value)) {
        Check(value >= 0);
        QString digits = text.toUpper();
        while (digits.startsWith(QLatin1Char('0')))
            digits.remove(0, 1);
        Check(QString::number(value, 16).toUpper() == (digits.isEmpty() ? QStringLiteral("0") : digits));
    } else {
        Check(value == -1);
    }

    const QString body = QString::fromLatin1(bytes.left(520));
    const QString sum = SRecChecksum(body);
    if (sum.isEmpty())
        return;
    Check(sum.size() == 2 && sum == sum.toUpper());
    unsigned total = 0;
    for (qsizetype i = 0; i < body.size(); i += 2) {
        int32_t piece = 0;
        Check(HexToLong(body.mid(i, 2), &piece));
        total += static_cast<unsigned>(piece);
    }
    int32_t given = 0;
    Check(HexToLong(sum, &given));
    Check((total + static_cast<unsigned>(given)) % 256 == 0xFF);
}

void ReadFile(const QString& fileName, const QByteArray& bytes)
{
    ReadLines(fileName, bytes.size());
    // The check before anything is sent agrees with the first record's test where it takes the
    // file, takes every S-record file that test takes, and sends any file that is not empty as an
    // image on demand.
    const FileType byFirstRecord = GetFileType(fileName);
    FileType type = FileType::Binary;
    QString refusal;
    const bool accepted = ClassifyApplication(fileName, FileFormat::Auto, type, refusal);
    Check(accepted == refusal.isEmpty());
    Check(!accepted || type == byFirstRecord);
    Check(byFirstRecord != FileType::SRecord || accepted);
    FileType forced = FileType::SRecord;
    refusal.clear();
    // Any file but an empty one goes as an image on demand.
    Check(ClassifyApplication(fileName, FileFormat::Binary, forced, refusal) == !bytes.isEmpty());
    Check(bytes.isEmpty() || forced == FileType::Binary);
    CheckHexHelpers(bytes);

    static Comm comm([](const QString&) { return std::make_unique<AcknowledgingDevice>(); });
    static QuietHost host;
    if (!comm.PortOpen())
        Check(comm.SetPortOpen(true));
    CurrentProfile = ProfileRecord{};
    CurrentProfile.C167LoaderFile = fileName;
    CurrentProfile.C167ApplFile = fileName;
    SendLoader(comm, host, TargetMemory::CpuFlash, LoaderMode::Reload);
    const bool sendable = CheckApplication(host, TargetMemory::CpuFlash);
    Check(SendApplication(comm, host, TargetMemory::CpuFlash) == sendable);
    Check(WaitTicks == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const QString fileName = ScratchFolder() + QStringLiteral("/input.sre");
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    QFile file(fileName);
    Check(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    Check(file.write(bytes) == bytes.size());
    file.close();
    ReadFile(fileName, bytes);
    return 0;
}
