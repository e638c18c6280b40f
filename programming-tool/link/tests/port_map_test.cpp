// Which device a port number opens: the environment variable, the user's map (by stable name),
// the built-in default; the stable names found in a folder of links like /dev/serial/by-id.

#include "device_list.h"
#include "fake_link_host.h"
#include "port_map.h"
#include "settings_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// A settings folder, fake devices and a folder of stable names of the test's own.
class PortMapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
        for (int n = 1; n <= 4; ++n)
            qunsetenv(PortVariable(n).toLatin1().constData());
        ASSERT_TRUE(QDir().mkpath(byId()));
    }
    void TearDown() override
    {
        qputenv("XDG_CONFIG_HOME", savedConfig);
        for (int n = 1; n <= 4; ++n)
            qunsetenv(PortVariable(n).toLatin1().constData());
    }

    QString byId() const { return dir.filePath("by-id"); }
    QString Device(const QString& name) const
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }
    QString Link(const QString& name, const QString& target) const
    {
        const QString path = byId() + QLatin1Char('/') + name;
        QFile::link(target, path);
        return path;
    }

    QTemporaryDir dir;
    QByteArray savedConfig;
};

TEST_F(PortMapTest, PortNumberOpensTheVariableElseTheMapElseTheDefault)
{
    const QString usb = Device("ttyUSB0");
    const QString stable = Link("usb-FTDI_FT232R_A50285BI-if00-port0", usb);
    const QString unplugged = byId() + "/usb-Prolific_PL2303-if00-port0";  // no link: not plugged in
    const QString fromEnv = Device("pts-7");
    const PortMap map{{1, Device("ttyACM9")}, {2, stable}, {4, unplugged}};
    const QList<SerialDeviceInfo> devices{{usb, "FT232R USB UART", "FTDI", "A50285BI", stable}};
    qputenv("COM1", fromEnv.toLocal8Bit());

    struct Row {
        const char* name;
        int port;
        QString device;
        PortSource source;
        QString label;          // beside the port list
    };
    const Row rows[] = {
        {"variable_beats_map", 1, fromEnv, PortSource::Environment, fromEnv},
        {"map_by_stable_name", 2, stable, PortSource::Map, usb},
        {"default_when_unmapped", 3, "/dev/ttyS2", PortSource::Default,
         QFileInfo::exists("/dev/ttyS2") ? "ttyS2" : "not present"},
        {"mapped_but_unplugged", 4, unplugged, PortSource::Map, "not present"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PortChoice choice = ResolvePort(row.port, map);
        EXPECT_EQ(choice.device, row.device);
        EXPECT_EQ(choice.source, row.source);
        EXPECT_EQ(DescribePort(row.port, map, devices).text, row.label);
    }
    EXPECT_EQ(DescribePort(2, map, devices).detail,
              "Port 2 opens " + usb + ": FT232R USB UART, FTDI, serial number A50285BI "
              "(chosen in File > Serial Ports...).");
    EXPECT_EQ(DescribePort(4, map, devices).detail,
              "Port 4 opens " + unplugged + ", which is not present (chosen in File > Serial Ports...).");
    EXPECT_TRUE(DescribePort(1, map, devices).detail.endsWith("(set by the environment variable COM1)."));

    // A network port is named as it is; whether its server is there shows when it opens.
    const PortDescription network = DescribePort(5, PortMap{{5, "rfc2217://rack3:3001"}}, devices);
    EXPECT_TRUE(network.present);
    EXPECT_EQ(network.text, "rfc2217://rack3:3001");
    EXPECT_EQ(network.detail,
              "Port 5 opens the network port rfc2217://rack3:3001 (chosen in File > Serial Ports...).");
}

TEST_F(PortMapTest, StableNamesComeFromTheirFolder)
{
    const QString usb = Device("ttyUSB0");
    const QString acm = Device("ttyACM0");
    const QString stable = Link("usb-FTDI_A50285BI-if00-port0", usb);
    const QString acmStable = Link("usb-Acme_7-if00", acm);
    Link("usb-Gone-if00", dir.filePath("ttyUSB9"));  // leads nowhere
    QList<SerialDeviceInfo> devices{{usb, "FT232R USB UART", "FTDI", "A50285BI", QString()},
                                    {Device("ttyS0"), QString(), QString(), QString(), QString()}};
    AddStableNames(devices, byId());

    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[0].stableName, stable);
    EXPECT_EQ(devices[1].stableName, QString());
    EXPECT_EQ(devices[2].device, acm);           // known only by its link
    EXPECT_EQ(devices[2].stableName, acmStable);
    EXPECT_EQ(StorableName(devices[0]), stable);
    EXPECT_EQ(StorableName(devices[1]), devices[1].device);
    EXPECT_EQ(FindDevice(devices, stable), &devices[0]);
    EXPECT_EQ(FindDevice(devices, usb), &devices[0]);
    EXPECT_EQ(FindDevice(devices, byId() + "/usb-Gone-if00"), nullptr);
    EXPECT_EQ(DeviceSummary(devices[0]), usb + ": FT232R USB UART, FTDI, serial number A50285BI");
    EXPECT_EQ(DeviceSummary(devices[1]), devices[1].device);
}

TEST_F(PortMapTest, TheMapFileHoldsOnlyItsOwnSection)
{
    EXPECT_TRUE(PortMapFile::Read().isEmpty());
    ASSERT_TRUE(PortMapFile::Write({{1, "/dev/serial/by-id/usb-A"}, {12, "/dev/ttyUSB3"}}));
    EXPECT_EQ(QFileInfo(PortMapFile::FilePath()).dir(), QFileInfo(SettingsStore::FilePath()).dir());
    {
        QSettings other(PortMapFile::FilePath(), QSettings::IniFormat);
        other.setValue("Entry/1", "dtr,rts");
        other.setValue("Ports/x", "not a port number");
    }
    ASSERT_TRUE(PortMapFile::Write({{2, "/dev/ttyUSB0"}}));
    EXPECT_EQ(PortMapFile::Read(), (PortMap{{2, "/dev/ttyUSB0"}}));
    QSettings file(PortMapFile::FilePath(), QSettings::IniFormat);
    EXPECT_EQ(file.value("Entry/1").toString(), "dtr,rts");
}

}  // namespace
