// Adapters that send every byte back, against the simulated controller: the bootstrap finds the
// echo, every byte sent is read back and checked, and an echo that differs is a fault of the line.

#include "echo_line.h"
#include "wire_support.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace wire;

namespace {

// The device as opened, except that the nth byte read from it (1-based) comes in garbled.
class GarblingDevice final : public PortLine {
public:
    GarblingDevice(std::unique_ptr<PortLine> device, qint64 nth) : device_(std::move(device)), nth_(nth) {}
    bool Open() override { return device_->Open(); }
    PortFault Fault() const override { return device_->Fault(); }
    void Close() override { device_->Close(); }
    bool IsOpen() const override { return device_->IsOpen(); }
    bool ApplySettings(const LineSettings& line) override { return device_->ApplySettings(line); }
    bool SetDtr(bool high) override { return device_->SetDtr(high); }
    bool SetRts(bool high) override { return device_->SetRts(high); }
    bool RequestLowLatency() override { return device_->RequestLowLatency(); }
    void RestoreLatency() override { device_->RestoreLatency(); }
    bool Write(const unsigned char* bytes, qint64 count) override { return device_->Write(bytes, count); }
    qint64 Read(unsigned char* buffer, qint64 maxCount) override
    {
        const qint64 got = device_->Read(buffer, maxCount);
        if (nth_ > read_ && nth_ <= read_ + got)
            buffer[nth_ - read_ - 1] ^= 0x10;
        read_ += std::max<qint64>(got, 0);
        return got;
    }
    qint64 BytesWaiting() override { return device_->BytesWaiting(); }
    bool WaitForData(int ms) override { return device_->WaitForData(ms); }
    void Purge(PurgeScope scope) override { device_->Purge(scope); }
    QString ErrorText() const override { return device_->ErrorText(); }

private:
    std::unique_ptr<PortLine> device_;
    qint64 nth_;
    qint64 read_ = 0;
};

struct EchoCase {
    const char* name;
    bool adapterEchoes;
    qint64 garbledByte;     // 0: none; else the nth byte read comes in garbled
    bool done;
};

class EchoWire : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoWire, EveryByteSentIsReadBackAndChecked)
{
    const EchoCase& c = GetParam();
    targetsim::Options options;
    options.echo = c.adapterEchoes;
    // As a real flash does, a bank takes a while to erase: the line feed written after each erase
    // packet has come back before the erase is acknowledged.
    options.bankEraseMs = 30;
    Rig rig(options, 2);
    ASSERT_TRUE(rig.started);
    const QByteArray image = Pattern(512, 3);
    QByteArray text;
    for (int at = 0; at < image.size(); at += 32)
        text += SRec('2', static_cast<uint32_t>(at), image.mid(at, 32)) + "\r\n";
    ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), text));

    Comm comm([&c](const QString& name) -> std::unique_ptr<PortLine> {
        if (c.garbledByte == 0)
            return MakeCommLine(name);
        return std::make_unique<GarblingDevice>(MakeCommLine(name), c.garbledByte);
    });
    OpenCommPort(comm, rig.host);
    ASSERT_TRUE(comm.PortOpen());
    const bool done = BootstrapTarget(comm, rig.host) == 1 && rig.host.StatusText(1).endsWith(QStringLiteral(", Done"))
                      && EraseBanks(comm, rig.host, TargetMemory::CpuFlash)
                      && SendApplication(comm, rig.host, TargetMemory::CpuFlash);
    EXPECT_EQ(done, c.done) << rig.host.StatusText(1).toStdString() << " / " << comm.LastError().toStdString();
    if (c.done) {
        EXPECT_EQ(comm.LineEchoes(), c.adapterEchoes);
        const auto flash = rig.sim->Read(targetsim::Memory::CpuFlash, 0, static_cast<uint32_t>(image.size()));
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(flash.data()), static_cast<qsizetype>(flash.size())), image);
        EXPECT_TRUE(rig.host.boxes.isEmpty());
    } else {
        // The line is given up at the echo that differs, with its own text.
        EXPECT_FALSE(comm.PortOpen());
        EXPECT_TRUE(comm.LastError().startsWith(QStringLiteral("The line echoes every byte sent, but ")))
            << comm.LastError().toStdString();
        EXPECT_TRUE(comm.LastError().contains(QStringLiteral("bytes are garbled on the line")));
    }
    CloseCommPort(comm);
}

INSTANTIATE_TEST_SUITE_P(Cases, EchoWire,
                         ::testing::Values(EchoCase{"no_echo", false, 0, true},
                                           EchoCase{"echo", true, 0, true},
                                           // Byte 100 read is an echo of the pre-loader.
                                           EchoCase{"echo_garbled", true, 100, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(EchoMode, ReadsItsThreeSpellings)
{
    EchoMode mode = EchoMode::Off;
    EXPECT_TRUE(ParseEchoMode(QStringLiteral("auto"), mode) && mode == EchoMode::Auto);
    EXPECT_TRUE(ParseEchoMode(QStringLiteral("ON"), mode) && mode == EchoMode::On);
    EXPECT_TRUE(ParseEchoMode(QStringLiteral("off"), mode) && mode == EchoMode::Off);
    EXPECT_FALSE(ParseEchoMode(QStringLiteral("yes"), mode));
}

}  // namespace
