// A late answer is never taken for the answer to the next packet: against the simulated
// controller, a wait ends before its answer comes (fast ticks), the answer arrives while nothing
// is awaited, and the next exchange must still read its own answer.

#include "wire_support.h"

#include <QElapsedTimer>
#include <functional>
#include <optional>
#include <gtest/gtest.h>

using namespace wire;

namespace {

// Every answer of the simulated controller comes this late.
constexpr int kLateMs = 400;
// A pace at which every wait ends long before such an answer, and one at which even the
// two-tick wait for the identification byte outlasts it.
constexpr int kFastTickMs = 1;
constexpr int kSlowTickMs = 2 * kLateMs;

QByteArray ErasePacket(int bank)
{
    return QByteArray("\x53\x45\x03\x00", 4) + char(bank) + char(0xFC - bank) + '\x0A';
}

// Waits until the answer that came too late has reached the port.
bool LateAnswerArrived(Rig& rig)
{
    QElapsedTimer clock;
    clock.start();
    while (rig.comm.InBufferCount() == 0 && clock.elapsed() < 10 * kLateMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return rig.comm.InBufferCount() > 0;
}

// Ticks at the fast pace while status panel 1 begins with `from`, at the slow pace otherwise.
void FastFrom(Rig& rig, const QString& from)
{
    rig.host.onStatus = [&rig, from](int panel, const QString& text) {
        if (panel == 1)
            rig.host.SetTickMs(text.startsWith(from) ? kFastTickMs : kSlowTickMs);
    };
}

struct LateCase {
    const char* name;
    std::optional<targetsim::FaultReply> fault;
    // Brings the target up and ends with a wait that gave up before its answer came.
    std::function<void(Rig&)> leaveLateAnswer;
    // The exchange under test; its result.
    std::function<bool(Rig&)> step;
    bool ok;
    QStringList boxes;
    const char* statusEnd;
    std::function<QByteArray(Rig&)> wire = nullptr;  // the bytes the step sends, when checked
};

void PrintTo(const LateCase& c, std::ostream* os)
{
    *os << c.name;
}

class LateAnswerTest : public ::testing::TestWithParam<LateCase> {};

TEST_P(LateAnswerTest, NextExchangeReadsItsOwnAnswer)
{
    const LateCase& c = GetParam();
    targetsim::Options o;
    o.replyDelayMs = kLateMs;
    o.faultReply = c.fault;
    o.zeroResets = true;
    Rig rig(o, kSlowTickMs);
    ASSERT_TRUE(rig.started && rig.Open());
    c.leaveLateAnswer(rig);
    ASSERT_TRUE(LateAnswerArrived(rig));

    rig.host.onStatus = nullptr;
    rig.host.SetTickMs(kSlowTickMs);
    rig.sim->ClearReceived();
    rig.host.boxes.clear();
    rig.host.notResponding = 0;
    EXPECT_EQ(c.step(rig), c.ok);
    EXPECT_EQ(rig.host.BoxTexts(), c.boxes);
    EXPECT_EQ(rig.host.notResponding, c.ok ? 0 : 1);
    EXPECT_TRUE(rig.host.StatusText(1).endsWith(QString::fromLatin1(c.statusEnd)))
        << rig.host.StatusText(1).toStdString();
    if (c.wire) {
        EXPECT_EQ(rig.Wire(), c.wire(rig));
    }
}

// The loader is up; the erase of bank 0 gives up before its answer ("!") comes.
void EraseGivesUp(Rig& rig)
{
    ASSERT_TRUE(rig.Boot(TargetMemory::CpuFlash));
    rig.host.SetTickMs(kFastTickMs);
    EXPECT_FALSE(EraseBanks(rig.comm, rig.host, TargetMemory::CpuFlash));
}

const QByteArray kRecord1 = SRec('1', 0x0000, Pattern(16, 1));
const QByteArray kRecord2 = SRec('1', 0x0010, Pattern(16, 2));

INSTANTIATE_TEST_SUITE_P(
    Steps, LateAnswerTest,
    ::testing::Values(
        LateCase{"bootstrap_byte", targetsim::FaultReply{1, '!'}, EraseGivesUp,
                 [](Rig& rig) { return BootstrapTarget(rig.comm, rig.host) == 1; }, true, {},
                 " Part 2 ..., Done"},
        LateCase{"pre_loader_and_loader", std::nullopt,
                 [](Rig& rig) {
                     rig.host.SetTickMs(kFastTickMs);
                     EXPECT_EQ(BootstrapTarget(rig.comm, rig.host), 0);  // identified too late
                 },
                 [](Rig& rig) {
                     SendLoader(rig.comm, rig.host, TargetMemory::CpuFlash, LoaderMode::FirstLoad);
                     return rig.host.StatusText(1).endsWith(QStringLiteral(", Done"));
                 },
                 true, {}, " Part 2 ..., Done"},
        LateCase{"re_load", targetsim::FaultReply{1, '!'}, EraseGivesUp,
                 [](Rig& rig) {
                     SendLoader(rig.comm, rig.host, TargetMemory::ExternalFlash, LoaderMode::Reload);
                     return rig.sim->GetStats().lastLoader == "AMD29F0x0"
                            && rig.host.StatusText(1).endsWith(QStringLiteral(", Done"));
                 },
                 true, {}, " Part 2 ..., Done"},
        LateCase{"erase_packet", targetsim::FaultReply{1, '!'},
                 [](Rig& rig) {
                     FastFrom(rig, QStringLiteral("C167: Sending Loader "));  // the loader's "*" comes late
                     EXPECT_FALSE(rig.Boot(TargetMemory::CpuFlash));
                 },
                 [](Rig& rig) { return EraseBanks(rig.comm, rig.host, TargetMemory::CpuFlash); }, false,
                 {QStringLiteral("Chip Erase Failed : (21 !)")}, "CPU: Erasing Bank 0 ..., Error",
                 [](Rig&) { return ErasePacket(0); }},
        LateCase{"record", targetsim::FaultReply{4 + 1, '#'},
                 [](Rig& rig) {
                     ASSERT_TRUE(rig.Boot(TargetMemory::CpuFlash));
                     FastFrom(rig, QStringLiteral("CPU: Erasing Bank 3"));  // its "*" comes late
                     EXPECT_FALSE(EraseBanks(rig.comm, rig.host, TargetMemory::CpuFlash));
                 },
                 [](Rig& rig) {
                     WriteFile(CurrentProfile.C167ApplFile, kRecord1 + "\r\n" + kRecord2 + "\r\n");
                     return SendApplication(rig.comm, rig.host, TargetMemory::CpuFlash);
                 },
                 false, {QStringLiteral("Chip Program Failure : (23 #)")}, ", Error",
                 [](Rig&) { return Binary(kRecord1); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
