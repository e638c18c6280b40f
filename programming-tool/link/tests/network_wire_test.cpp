// The window's routines on a network port: the port number's variable names a port that the real
// ser2net serves in front of the simulated controller.

#include "ser2net_runner.h"
#include "wire_support.h"

#include <gtest/gtest.h>

using namespace wire;

namespace {

QByteArray Bytes(const std::vector<uint8_t>& v)
{
    return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// Reset and Erase & Program as the main window runs them, through ser2net: the flash holds the
// file, and the target's line runs at the profile's baud rate.
TEST(NetworkWire, WindowProgramsThroughSer2net)
{
    Rig rig;
    ASSERT_TRUE(rig.started);
    KeepTerminalsFromChildren();
    Ser2netRunner server;
    ASSERT_TRUE(server.Start(Ser2netRunner::Mode::Rfc2217,
                             Ser2netRunner::SerialDevice(QString::fromStdString(rig.sim->DevicePath()),
                                                         QStringLiteral("9600n81"))))
        << server.why().toStdString();
    qputenv("COM1", server.Address(Ser2netRunner::Mode::Rfc2217).toLocal8Bit());
    const QByteArray image = Pattern(64 * 64, 21);
    CurrentProfile.C167ApplFile = rig.Path("image.bin");
    CurrentProfile.C167ApplFileOffset = QStringLiteral("0");
    ASSERT_TRUE(WriteFile(CurrentProfile.C167ApplFile, image));

    ASSERT_TRUE(rig.Open()) << rig.host.BoxTexts().join('\n').toStdString();
    EXPECT_EQ(rig.comm.DeviceName(), server.Address(Ser2netRunner::Mode::Rfc2217));
    ASSERT_TRUE(rig.Boot());
    ASSERT_TRUE(ApplicationFileOpens(rig.host, TargetMemory::CpuFlash)
                && CheckApplication(rig.host, TargetMemory::CpuFlash)
                && EraseBanks(rig.comm, rig.host, TargetMemory::CpuFlash)
                && SendApplication(rig.comm, rig.host, TargetMemory::CpuFlash));
    EXPECT_EQ(Bytes(rig.sim->Read(targetsim::Memory::CpuFlash, 0, static_cast<uint32_t>(image.size()))), image);
    EXPECT_EQ(rig.sim->PtySettings().baud, 115200u);
    EXPECT_TRUE(rig.host.boxes.isEmpty()) << rig.host.BoxTexts().join('\n').toStdString();
    CloseCommPort(rig.comm);

    // Nothing listening: the window's port error, and why in plain words.
    const QString nowhere = QStringLiteral("rfc2217://127.0.0.1:") + QString::number(Ser2netRunner::UnusedPort());
    qputenv("COM1", nowhere.toLocal8Bit());
    EXPECT_FALSE(rig.Open());
    ASSERT_EQ(rig.host.boxes.size(), 1);
    EXPECT_TRUE(rig.host.boxes[0].text.startsWith(QStringLiteral("Comm port error.")));
    EXPECT_TRUE(rig.host.boxes[0].text.contains(QStringLiteral("Nothing accepts connections at 127.0.0.1:")))
        << rig.host.boxes[0].text.toStdString();
}

}  // namespace
