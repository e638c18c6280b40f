// Port numbers to devices with Quorra's map file: the environment, the user's map (by stable
// name), the default, and the device opened; where the file is; Quorra's words for a device.
#include "port.h"
#include "port_map.h"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

const char kStableLink[] = "usb-Maker_Adapter_A1-if00-port0";
const char kUnpluggedLink[] = "usb-Maker_Adapter_B2-if00-port0";

// A settings folder of its own, a fake device and a folder of stable names with one link to it.
class PortMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        previousConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", path(QStringLiteral("config")).toLocal8Bit());
        qunsetenv("COM2");
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("dev")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("by-id")));
        QFile device(devicePath());
        ASSERT_TRUE(device.open(QIODevice::WriteOnly));
        // Relative, as udev makes them.
        ASSERT_TRUE(QFile::link(QStringLiteral("../dev/ttyFAKE0"), stableName(kStableLink)));
    }
    void TearDown() override
    {
        qunsetenv("COM2");
        qputenv("XDG_CONFIG_HOME", previousConfig);
    }

    QString path(const QString& name) const { return root.filePath(name); }
    QString devicePath() const { return path(QStringLiteral("dev/ttyFAKE0")); }
    QString stableName(const char* link) const
    {
        return path(QStringLiteral("by-id/") + QString::fromLatin1(link));
    }

    QTemporaryDir root;
    QByteArray previousConfig;
};

struct PortRuleCase {
    const char* name;
    const char* environment;  // COM2, or nullptr
    const char* mapped;       // link name in the fake folder, or nullptr
    PortSource source;
    // What port 2 names and what is opened; "{byid}" and "{dev}" stand for the fake folders.
    const char* device;
    const char* opened;
};

class PortRuleTest : public PortMapTest, public ::testing::WithParamInterface<PortRuleCase> {
protected:
    QString Expand(const char* text) const
    {
        return QString::fromLatin1(text)
            .replace(QStringLiteral("{byid}"), path(QStringLiteral("by-id")))
            .replace(QStringLiteral("{dev}"), path(QStringLiteral("dev")));
    }
};

TEST_P(PortRuleTest, NumberOpensEnvironmentElseMapElseTtyS)
{
    const PortRuleCase& c = GetParam();
    if (c.environment)
        qputenv("COM2", c.environment);
    if (c.mapped) {
        ASSERT_TRUE(WritePortMap(PortMapPath(), {{2, stableName(c.mapped)}, {3, devicePath()}}));
    }

    const PortDevice port = ResolvePort(2, ReadPortMap(PortMapPath()));
    EXPECT_EQ(port.device, Expand(c.device));
    EXPECT_EQ(PortDevicePath(2), Expand(c.device));
    EXPECT_EQ(port.source, c.source);
    EXPECT_EQ(DeviceToOpen(port.device), Expand(c.opened));
}

INSTANTIATE_TEST_SUITE_P(
    Rules, PortRuleTest,
    ::testing::Values(
        PortRuleCase{"environment_before_map", "/dev/ttyACM7", kStableLink,
                     PortSource::Environment, "/dev/ttyACM7", "/dev/ttyACM7"},
        PortRuleCase{"bare_name_in_environment", "ttyUSB3", nullptr, PortSource::Environment,
                     "/dev/ttyUSB3", "/dev/ttyUSB3"},
        // The link is what is kept; the device it leads to is what is opened.
        PortRuleCase{"map_by_stable_name", nullptr, kStableLink, PortSource::Map,
                     "{byid}/usb-Maker_Adapter_A1-if00-port0", "{dev}/ttyFAKE0"},
        PortRuleCase{"default_ttyS", nullptr, nullptr, PortSource::Default, "/dev/ttyS1",
                     "/dev/ttyS1"},
        // Not the default: the port opens nothing rather than some other device, and says so.
        PortRuleCase{"mapped_device_unplugged", nullptr, kUnpluggedLink, PortSource::Map,
                     "{byid}/usb-Maker_Adapter_B2-if00-port0",
                     "{byid}/usb-Maker_Adapter_B2-if00-port0"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PortMapTest, MapLivesInQuorrasConfigFolderAndSurvivesARestart)
{
    EXPECT_EQ(PortMapPath(), path(QStringLiteral("config/Quorra/ports.ini")));
    ASSERT_TRUE(WritePortMap(PortMapPath(), {{2, stableName(kStableLink)}, {5, QStringLiteral("/dev/ttyACM0")}}));

    // What the next start reads: the file as it is on disk.
    QFile file(PortMapPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("[Ports]\n2=" + stableName(kStableLink).toLocal8Bit() + "\n5=/dev/ttyACM0\n"))
        << text.toStdString();
    const PortMap expected{{2, stableName(kStableLink)}, {5, QStringLiteral("/dev/ttyACM0")}};
    EXPECT_EQ(ReadPortMap(PortMapPath()), expected);
}

TEST(DeviceWords, SummaryAndShortName)
{
    const SerialDeviceInfo adapter{QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART"),
                                   QStringLiteral("FTDI"), QStringLiteral("A12345"), QString()};
    EXPECT_EQ(DeviceSummary(adapter), QStringLiteral("/dev/ttyUSB0 (FT232R USB UART, FTDI, A12345)"));
    EXPECT_EQ(DeviceSummary(SerialDeviceInfo{QStringLiteral("/dev/ttyACM0"), {}, {}, {}, {}}),
              QStringLiteral("/dev/ttyACM0"));
    EXPECT_EQ(ShortName(QStringLiteral("/dev/serial/by-id/usb-FTDI_A12345-if00-port0")),
              QStringLiteral("usb-FTDI_A12345-if00-port0"));
    EXPECT_EQ(ShortName(QStringLiteral("/dev/ttyUSB0")), QStringLiteral("/dev/ttyUSB0"));
}

}  // namespace
