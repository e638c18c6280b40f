// --list-ports in Quorra's words: which port numbers open which present device, through symbolic
// links, and the other devices there are that a number opens; not the devices that are not there
// nor the ports on the network.
#include "serial_port_list.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Three empty files stand in for device nodes, and a link to ttyFAKE1 carries a by-id style name.
// Two of the files are reported present, and six port numbers point at them, at the third file, at
// a missing file and at a network address.
TEST(SerialPortList, NumbersFollowTheirDeviceThroughLinks)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto path = [&dir](const char* name) { return dir.filePath(QString::fromLatin1(name)); };
    for (const char* name : {"ttyFAKE0", "ttyFAKE1", "ttyOTHER"}) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    ASSERT_TRUE(QFile::link(path("ttyFAKE1"), path("usb-Acme_Adapter_A2-if00")));

    const QString acme = QStringLiteral("Acme");
    const QList<SerialDeviceInfo> present = {
        {path("ttyFAKE0"), QStringLiteral("Fake UART"), acme, QStringLiteral("A1"), QString()},
        {path("ttyFAKE1"), QStringLiteral("Adapter"), acme, QStringLiteral("A2"),
         path("usb-Acme_Adapter_A2-if00")}};
    // Clears the variable ComPortName gives for every number, so that nothing in the environment
    // adds to the map below.
    for (int n = kFirstPort; n <= kLastPort; ++n)
        qunsetenv(ComPortName(n).toLatin1().constData());
    // Expected: 1 and 3 share ttyFAKE0 in one row, and 2 reaches ttyFAKE1 through the link. 4 gets
    // a row of its own because ttyOTHER exists, though it is not among the present devices. 5 (no
    // file) and 6 (network) get no row, making three rows.
    const PortMap map = {{1, path("ttyFAKE0")},
                         {3, path("ttyFAKE0")},
                         {2, path("usb-Acme_Adapter_A2-if00")},
                         {4, path("ttyOTHER")},
                         {5, path("ttyGONE")},
                         {6, QStringLiteral("rfc2217://rack3:3001")}};

    const QList<PortRow> listed = ListSerialPorts(present, map);
    ASSERT_EQ(listed.size(), 3);
    EXPECT_EQ(listed[0].device.path, path("ttyFAKE0"));
    EXPECT_EQ(listed[0].ports, (QList<int>{1, 3}));
    EXPECT_EQ(listed[1].device.serialNumber, QStringLiteral("A2"));
    EXPECT_EQ(listed[1].ports, QList<int>{2});
    EXPECT_EQ(listed[2].device.path, path("ttyOTHER"));
    EXPECT_EQ(listed[2].ports, QList<int>{4});

    // One header line plus one line per row gives four, and the first row's port column reads
    // "1,3".
    const QStringList lines = PortTable(listed).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines[0].startsWith(QStringLiteral("PORT"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("1,3"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("Fake UART"))) << lines[1].toStdString();
}

}  // namespace
