// The table of --list-ports in Bramlet's words: which numbers open which device, and the devices a
// number is set to open that are not present or are on the network.

#include "port_listing.h"

#include <gtest/gtest.h>

namespace {

SerialDeviceInfo Device(const char* path, const char* stable = "")
{
    SerialDeviceInfo info;
    info.path = QString::fromLatin1(path);
    info.description = QStringLiteral("adapter");
    info.stableName = QString::fromLatin1(stable);
    return info;
}

TEST(PortListing, EachDeviceWithTheNumbersThatOpenIt)
{
    const char* kByIdFtdi = "/dev/serial/by-id/usb-FTDI_A1-if00-port0";
    const QList<SerialDeviceInfo> present = {Device("/dev/ttyS0"), Device("/dev/ttyUSB0", kByIdFtdi),
                                             Device("/dev/ttyUSB1")};
    // 1 opens /dev/ttyS0 by default; 3 is mapped to the FTDI adapter by its stable name and 4 to
    // a device that is not plugged in; the variable COM9 names the FTDI adapter as well.
    // 5 opens a port that a server exports on the network.
    const PortMap map = {{3, QString::fromLatin1(kByIdFtdi)}, {4, QStringLiteral("/dev/ttyACM7")},
                         {5, QStringLiteral("rfc2217://rack3:3001")}};
    qputenv("COM9", "/dev/ttyUSB0");
    const QList<PortRow> rows = ListPortRows(present, map);
    qunsetenv("COM9");

    struct Row {
        const char* device;
        QList<int> ports;
        bool present;
    };
    const Row expected[] = {
        {"/dev/ttyS0", {1}, true},
        {"/dev/ttyUSB0", {3, 9}, true},
        {"/dev/ttyUSB1", {}, true},
        {"/dev/ttyACM7", {4}, false},
        {"rfc2217://rack3:3001", {5}, false},
    };
    ASSERT_EQ(rows.size(), static_cast<qsizetype>(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(expected[i].device);
        EXPECT_EQ(rows[i].device.path, QString::fromLatin1(expected[i].device));
        EXPECT_EQ(rows[i].ports, expected[i].ports);
        EXPECT_EQ(RowPresent(rows[i]), expected[i].present);
    }
    const QString table = PortTable(rows);
    EXPECT_TRUE(table.contains(QStringLiteral("3,9   /dev/ttyUSB0"))) << table.toStdString();
    EXPECT_TRUE(table.contains(QStringLiteral("(not present)")));
    EXPECT_TRUE(table.contains(QStringLiteral("5     rfc2217://rack3:3001  (network port)"))) << table.toStdString();
}

}  // namespace
