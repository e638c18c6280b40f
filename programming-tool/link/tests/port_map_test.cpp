// What a port number opens, in Bramlet's words: the label beside the port list and its detail, the
// summary of a device; the map file beside the settings store.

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
    // Points XDG_CONFIG_HOME into the temporary folder, so the settings store and the map file
    // beside it start empty for each test. It also clears COM1 to COM4, so no variable from the
    // shell outranks the map.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        savedConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CONFIG_HOME", dir.filePath("config").toLocal8Bit());
        for (int n = 1; n <= 4; ++n)
            qunsetenv(ComPortName(n).toLatin1().constData());
        // The stable-name folder must exist before Link() can place links in it.
        ASSERT_TRUE(QDir().mkpath(byId()));
    }
    void TearDown() override
    {
        // Restores the saved config folder and clears the port variables again, since the first
        // test sets COM1 itself.
        qputenv("XDG_CONFIG_HOME", savedConfig);
        for (int n = 1; n <= 4; ++n)
            qunsetenv(ComPortName(n).toLatin1().constData());
    }

    QString byId() const { return dir.filePath("by-id"); }
    // Creates an empty file so that the path exists, the way a plugged-in device's path does.
    QString Device(const QString& name) const
    {
        const QString path = dir.filePath(name);
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }
    // Makes a symbolic link in the by-id folder leading to target, the kind of stable name a
    // device is given; the link's result is not checked.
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
    // Port 1 is mapped as well, to show the variable winning over the map. Port 3 is left out so
    // that it falls to the default.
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
    // Port 2's label is the device its stable link leads to, not the link itself. Port 3 has no
    // entry and falls to /dev/ttyS2, one below the port number. Its label then depends on whether
    // this machine has that device.
    const Row rows[] = {
        {"variable_beats_map", 1, fromEnv, PortSource::Environment, fromEnv},
        {"map_by_stable_name", 2, stable, PortSource::Map, usb},
        {"default_when_unmapped", 3, "/dev/ttyS2", PortSource::Default,
         QFileInfo::exists("/dev/ttyS2") ? "ttyS2" : "not present"},
        {"mapped_but_unplugged", 4, unplugged, PortSource::Map, "not present"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PortDevice choice = ResolvePort(row.port, map);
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
    // Port 5 is never opened here, so it counts as present even though no server answers at that
    // address.
    EXPECT_TRUE(network.present);
    EXPECT_EQ(network.text, "rfc2217://rack3:3001");
    EXPECT_EQ(network.detail,
              "Port 5 opens the network port rfc2217://rack3:3001 (chosen in File > Serial Ports...).");
}

TEST_F(PortMapTest, DeviceSummaryLeavesOutWhatIsUnknown)
{
    struct Row {
        SerialDeviceInfo device;
        QString summary;
    };
    // Each unknown field is dropped together with its comma, and "serial number" appears only when
    // a serial is known.
    const Row summaries[] = {
        {{"/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A50285BI", "/dev/serial/by-id/usb-FTDI"},
         "/dev/ttyUSB0: FT232R USB UART, FTDI, serial number A50285BI"},
        {{"/dev/ttyACM0", QString(), "Acme", QString(), QString()}, "/dev/ttyACM0: Acme"},
        {{"/dev/ttyS0", QString(), QString(), QString(), QString()}, "/dev/ttyS0"},
    };
    for (const Row& row : summaries)
        EXPECT_EQ(DeviceSummary(row.device), row.summary);
}

TEST_F(PortMapTest, TheMapFileLiesBesideTheSettingsStore)
{
    // SetUp's fresh config folder holds no ports.ini yet, so reading it gives an empty map rather
    // than a failure.
    EXPECT_TRUE(ReadPortMap(PortMapPath()).isEmpty());
    ASSERT_TRUE(WritePortMap(PortMapPath(), {{2, "/dev/ttyUSB0"}}));
    EXPECT_EQ(QFileInfo(PortMapPath()).dir(), QFileInfo(SettingsStore::FilePath()).dir());
    EXPECT_EQ(QFileInfo(PortMapPath()).fileName(), "ports.ini");
    EXPECT_EQ(ReadPortMap(PortMapPath()), (PortMap{{2, "/dev/ttyUSB0"}}));
}

}  // namespace
