// Which device a port number opens (the environment, the user's map, the default; bare names),
// the map's section of ports.ini, the stable names of the devices present and the rows of
// --list-ports, on fake devices and a folder of links of the test's own.
#include "port_numbers.h"
#include "port_rows.h"
#include "serial_device_list.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Fake devices in dev/, a folder of stable names in by-id/, and no COM<n> variables set.
class PortNaming : public ::testing::Test {
protected:
    // Each test starts with empty dev/ and by-id/ folders and no COM<n> variable, so values from
    // the test's environment cannot change what a number opens.
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(Path("dev")) && QDir().mkpath(Path("by-id")));
        ClearVariables();
    }
    // Clears the variables again so those set by one test do not leak into the next.
    void TearDown() override { ClearVariables(); }
    static void ClearVariables()
    {
        // ComPortName turns a number into its variable name, e.g. 12 into "COM12".
        for (int n = kFirstPort; n <= kLastPort; ++n)
            qunsetenv(ComPortName(n).toLatin1().constData());
    }

    QString Path(const QString& name) const { return dir.filePath(name); }
    // Makes an empty regular file at dev/<name> and returns its full path. EXPECT rather than
    // ASSERT lets the test go on if the file cannot be made.
    QString Device(const QString& name) const
    {
        const QString path = Path("dev/" + name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        return path;
    }
    // A link in by-id/ to target, relative as udev makes them.
    QString Link(const QString& name, const QString& target) const
    {
        const QString path = Path("by-id/" + name);
        // The target is written relative to by-id/, e.g. "../dev/ttyUSB0". The target need not
        // exist, so a dangling link can be made, as for usb-Gone.
        EXPECT_TRUE(QFile::link(QDir(Path("by-id")).relativeFilePath(target), path));
        return path;
    }

    QTemporaryDir dir;
};

// The default for number n is /dev/ttyS<n-1>, so 3 gives /dev/ttyS2 and 255 gives /dev/ttyS254. A
// bare name gets /dev/ put in front of it, from the map or from a variable alike.
TEST_F(PortNaming, NumberOpensTheVariableElseTheMapElseTtyS)
{
    const QString usb = Device("ttyUSB0");
    const QString stable = Link("usb-FTDI_FT232R_A50285BI-if00-port0", usb);
    const QString unplugged = Path("by-id/usb-Prolific_PL2303-if00-port0");  // no link: not plugged in
    const PortMap map{{1, Device("ttyACM9")}, {2, stable},           {4, unplugged},
                      {5, "ttyUSB3"},         {6, "rfc2217://rack3:3001"},
                      {9, "serialdev,/dev/ttyS0"}, {10, "\x01\x1B[2J"}};
    qputenv("COM1", "/dev/pts/7");
    qputenv("COM7", "ttyACM2");
    qputenv("COM8", "socket://rack3:3002");

    struct Row {
        const char* name;
        int port;
        QString device;
        PortSource source;
    };
    const Row rows[] = {
        {"variable_before_map", 1, "/dev/pts/7", PortSource::Environment},
        {"map_keeps_the_stable_name", 2, stable, PortSource::Map},
        {"default_when_unmapped", 3, "/dev/ttyS2", PortSource::Default},
        {"mapped_but_unplugged_is_no_other_device", 4, unplugged, PortSource::Map},
        {"bare_name_in_the_map", 5, "/dev/ttyUSB3", PortSource::Map},
        {"network_port_as_it_is", 6, "rfc2217://rack3:3001", PortSource::Map},
        {"bare_name_in_a_variable", 7, "/dev/ttyACM2", PortSource::Environment},
        {"network_port_in_a_variable", 8, "socket://rack3:3002", PortSource::Environment},
        {"highest_number", 255, "/dev/ttyS254", PortSource::Default},
        // An entry that names no device opens nothing: never /dev/ttyS<n-1> in its place.
        {"refused_gensio_in_the_map", 9, QString(), PortSource::Unusable},
        {"junk_in_the_map", 10, QString(), PortSource::Unusable},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const PortDevice choice = ResolvePort(row.port, map);
        EXPECT_EQ(choice.device, row.device);
        EXPECT_EQ(choice.source, row.source);
    }
    // The reason quotes the entry with its non-printable characters written as \x escapes, so the
    // message stays readable text.
    EXPECT_EQ(ResolvePort(10, map).problem,
              QStringLiteral("Port 10 cannot be used: the entry 10 of [Ports] in ports.ini names \"\\x01\\x1b[2J\" "
                             "for it, and it holds characters that are not printable."));
    // Only the opening is checked, because the rest of this reason comes from the network port
    // parser.
    EXPECT_TRUE(ResolvePort(9, map).problem.startsWith(
        QStringLiteral("Port 9 cannot be used: the entry 9 of [Ports] in ports.ini names \"serialdev,/dev/ttyS0\"")));
    EXPECT_EQ(ComPortName(12), "COM12");
    EXPECT_EQ(DefaultDevice(1), "/dev/ttyS0");
}

TEST_F(PortNaming, TheMapFileHoldsOnlyItsOwnSection)
{
    const QString file = Path("config/Program/ports.ini");  // the folder is made on writing
    // A missing file reads as an empty map and is not an error.
    EXPECT_TRUE(ReadPortMap(file).isEmpty()) << "no file yet";
    ASSERT_TRUE(WritePortMap(file, {{1, "/dev/serial/by-id/usb-A"}, {12, "/dev/ttyUSB3"}}));
    {
        // The block ends this QSettings, which writes its values to the file before ReadPortMap
        // reads it.
        QSettings other(file, QSettings::IniFormat);
        other.setValue("Entry/1", "dtr,rts");
        other.setValue("BoardPresent/1", "cts");
        other.setValue("Ports/x", "not a port number");
        other.setValue("Ports/256", "/dev/ttyUSB9");
        other.setValue("Ports/0", "/dev/ttyUSB9");
        other.setValue("Ports/3", "  ");
        other.setValue("Ports/4", " /dev/ttyACM0 ");
    }
    // Kept are only keys of [Ports] that are port numbers with a value that is not blank, and
    // values are trimmed. "x", 0, 256 and the blank 3 are dropped.
    EXPECT_EQ(ReadPortMap(file), (PortMap{{1, "/dev/serial/by-id/usb-A"}, {4, "/dev/ttyACM0"}, {12, "/dev/ttyUSB3"}}));

    // Writing replaces the whole section: 1, 4 and 12 are gone, 300 and the empty 5 are not
    // written, and the other sections stay.
    ASSERT_TRUE(WritePortMap(file, {{2, "/dev/ttyUSB0"}, {300, "/dev/ttyUSB1"}, {5, QString()}}));
    EXPECT_EQ(ReadPortMap(file), (PortMap{{2, "/dev/ttyUSB0"}})) << "a number taken off the map is gone";
    QFile text(file);
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    const QByteArray bytes = text.readAll();
    // The map is written as plain key=value lines under [Ports].
    EXPECT_TRUE(bytes.contains("[Ports]\n2=/dev/ttyUSB0\n")) << bytes.toStdString();
    QSettings settings(file, QSettings::IniFormat);
    EXPECT_EQ(settings.value("Entry/1").toString(), "dtr,rts");
    EXPECT_EQ(settings.value("BoardPresent/1").toString(), "cts");

    // A folder that cannot be made: the reason names it.
    ASSERT_TRUE(QFile(Path("blocker")).open(QIODevice::WriteOnly));
    QString why;
    // blocker is a file, so the folder blocker/ cannot be made and the write fails with that
    // folder named in why.
    EXPECT_FALSE(WritePortMap(Path("blocker/ports.ini"), {{1, "/dev/ttyUSB0"}}, &why));
    EXPECT_EQ(why, "the folder '" + Path("blocker") + "' cannot be made");
}

// For each link in the folder whose target exists, a listed device with that path gets the link as
// its stable name. A target not in the list is added as a new device, so the list grows from 2 to
// 3; the dangling link adds nothing.
TEST_F(PortNaming, StableNamesComeFromTheirFolder)
{
    const QString usb = Device("ttyUSB0");
    const QString acm = Device("ttyACM0");
    const QString builtIn = Device("ttyS0");
    const QString stable = Link("usb-FTDI_A50285BI-if00-port0", usb);
    const QString acmStable = Link("usb-Acme_7-if00", acm);
    Link("usb-Gone-if00", Path("dev/ttyUSB9"));  // leads nowhere
    QList<SerialDeviceInfo> devices{{usb, "FT232R USB UART", "FTDI", "A50285BI", QString()},
                                    {builtIn, QString(), QString(), QString(), QString()}};
    AddStableNames(devices, Path("by-id"));

    ASSERT_EQ(devices.size(), 3);
    EXPECT_EQ(devices[0].stableName, stable);
    EXPECT_EQ(devices[1].stableName, QString());
    EXPECT_EQ(devices[2].path, acm) << "known only by its link";
    EXPECT_EQ(devices[2].stableName, acmStable);

    // A stable name is stored when there is one; otherwise the plain path is.
    EXPECT_EQ(StoredName(devices[0]), stable);
    EXPECT_EQ(StoredName(devices[1]), builtIn);

    struct Find {
        const char* name;
        QString given;
        const SerialDeviceInfo* found;
    };
    // A device is found by its stable name, by its path or by any link that resolves to its path.
    // An unplugged link, an unlisted device or an empty name finds nothing.
    const Find finds[] = {
        {"by_stable_name", stable, &devices[0]},
        {"by_path", usb, &devices[0]},
        {"by_a_link_of_its_own", Link("my-adapter", builtIn), &devices[1]},
        {"unplugged", Path("by-id/usb-Gone-if00"), nullptr},
        {"not_listed", Device("ttyUSB5"), nullptr},
        {"empty", QString(), nullptr},
    };
    for (const Find& f : finds) {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(FindDevice(devices, f.given), f.found);
    }
}

// Every number whose device ends at a listed device goes to that device's row: 3 through the
// stable name and COM9 through the path both go to usb0. The bare "ttyACM7" joins /dev/ttyACM7. Of
// the default devices only /dev/ttyS0 is present, so no other number gets a default row.
TEST_F(PortNaming, ListingRowsHoldEachDeviceWithTheNumbersThatOpenIt)
{
    const QString usb0 = Device("ttyUSB0");
    const QString stable = Link("usb-FTDI_A1-if00-port0", usb0);
    const QString pty = Device("pts-3");  // there, but no serial device the system reports
    const QList<SerialDeviceInfo> present = {{"/dev/ttyS0", "16550A", QString(), QString(), QString()},
                                             {usb0, "adapter", "FTDI", "A1", stable},
                                             {Path("dev/ttyUSB1"), "adapter", QString(), QString(), QString()}};
    // 1 opens /dev/ttyS0 by default; 3 is mapped to the FTDI adapter by its stable name, the
    // variable COM9 names it by its path; 4 and 8 are mapped to a device that is not plugged
    // in; 5 opens a port that a server exports on the network; COM6 and COM7 name a
    // pseudo-terminal, one through a link.
    const PortMap map = {{3, stable},
                         {4, "/dev/ttyACM7"},
                         {8, "ttyACM7"},
                         {5, "rfc2217://rack3:3001"}};
    qputenv("COM9", usb0.toLocal8Bit());
    qputenv("COM6", pty.toLocal8Bit());
    qputenv("COM7", Link("pty-link", pty).toLocal8Bit());

    struct Row {
        QString device;
        QList<int> ports;
        PortRowKind kind;
    };
    const Row expected[] = {
        {"/dev/ttyS0", {1}, PortRowKind::Listed},
        {usb0, {3, 9}, PortRowKind::Listed},
        {Path("dev/ttyUSB1"), {}, PortRowKind::Listed},
        {"/dev/ttyACM7", {4, 8}, PortRowKind::Missing},
        {"rfc2217://rack3:3001", {5}, PortRowKind::Network},
        {pty, {6, 7}, PortRowKind::Unlisted},
    };
    const QList<PortRow> rows = ListPortRows(present, map);
    ASSERT_EQ(rows.size(), qsizetype(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].device.toStdString());
        EXPECT_EQ(rows[i].device.path, expected[i].device);
        EXPECT_EQ(rows[i].ports, expected[i].ports);
        EXPECT_EQ(rows[i].kind, expected[i].kind);
    }
    // The listed row carries the whole SerialDeviceInfo from the list, description included, not
    // only its path.
    EXPECT_EQ(rows[1].device, present[1]) << "a listed row keeps what the list knows";
}

TEST(AlignedTable, ColumnsAsWideAsTheirWidestCell)
{
    // Each column is its widest cell plus two blanks: PORT is 4 wide, so the column takes 6;
    // /dev/ttyUSB0 is 12, so that column takes 14. The last column is not padded, and blanks at a
    // row's end are dropped.
    EXPECT_EQ(AlignedTable({{"PORT", "DEVICE", "DESCRIPTION"},
                            {"3,9", "/dev/ttyUSB0", "FT232R USB UART"},
                            {"-", "/dev/ttyS0", ""}}),
              "PORT  DEVICE        DESCRIPTION\n"
              "3,9   /dev/ttyUSB0  FT232R USB UART\n"
              "-     /dev/ttyS0\n");
    // A table with no rows gives an empty string, not even a newline.
    EXPECT_EQ(AlignedTable({}), QString());
}

}  // namespace
