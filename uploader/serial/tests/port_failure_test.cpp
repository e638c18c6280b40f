// Why a port would not open, from facts given through the probe: the access check, a folder of
// lock files and a folder of processes of the test's own.
#include "port_failure.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>


namespace {

// The reason is compared after the fixed first line naming COM2 and the device, and a blank line,
// so each row holds only the part that varies.
struct FailureCase {
    const char* name;
    const char* device;      // below the test folder
    bool mayReadWrite;
    const char* lockFile;    // content of the device's lock file, or nullptr
    bool devicesPresent;
    PortFailureKind kind;
    const char* reason;      // what follows the first line and the blank line
};

// Two devices in path order. The first has no details and so is listed by its bare path. The
// second's description, maker and serial number appear in parentheses in the missing_device text,
// while its stable name does not.
const QList<SerialDeviceInfo> kPresent = {
    {QStringLiteral("/dev/ttyACM0"), {}, {}, {}, {}},
    {QStringLiteral("/dev/ttyUSB0"), QStringLiteral("FT232R USB UART"), QStringLiteral("FTDI"),
     QStringLiteral("A12345"), QStringLiteral("/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0")}};

// Passed in as Qt's open error. Only stale_lock_file expects it in the reason, after "The system
// says:".
const char kQtOpenError[] = "Permission error while locking the device";

class PortFailureTest : public ::testing::TestWithParam<FailureCase> {
protected:
    // Builds a small machine under the temporary root: an empty lock folder, process 4242 whose
    // comm file names minicom, process 4343 without one, and an existing device file ttyFAKE0.
    // ttyGONE is never made.
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("lock")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("proc/4242")));
        ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("proc/4343")));  // no name to read
        // The trailing newline matches a real comm file. The expected texts say minicom without
        // it.
        ASSERT_TRUE(Write(QStringLiteral("proc/4242/comm"), "minicom\n"));
        ASSERT_TRUE(Write(QStringLiteral("ttyFAKE0"), ""));
    }
    bool Write(const QString& name, const QByteArray& data)
    {
        // Fails when the file cannot be opened or fewer bytes are written. An empty array writes
        // zero bytes and succeeds, which is how the empty device file is made.
        QFile f(root.filePath(name));
        return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
    }

    QTemporaryDir root;
};

TEST_P(PortFailureTest, SaysWhyAndWhatToDo)
{
    const FailureCase& c = GetParam();
    // An absolute path under the root, so whether the device exists depends only on SetUp.
    const QString device = root.filePath(QString::fromLatin1(c.device));
    if (c.lockFile) {
        // The lock goes in the test's own lock folder, under the name LockFileName gives the
        // device, which is the folder the probe's lockFolders lists.
        ASSERT_TRUE(Write(QStringLiteral("lock/") + LockFileName(device), c.lockFile));
    }
    PortProbe probe;
    probe.lockFolders = {root.filePath(QStringLiteral("lock"))};
    probe.processFolder = root.filePath(QStringLiteral("proc"));
    // The access check gives the row's answer for any path. in_use_by_classic_lock_file answers
    // false and still expects InUse, so a lock held by a live process is reported ahead of missing
    // permission.
    probe.mayReadWrite = [&c](const QString&) { return c.mayReadWrite; };
    // Either kPresent or an empty list, which gives the two texts for a missing device.
    const DeviceLister list = [&c] { return c.devicesPresent ? kPresent : QList<SerialDeviceInfo>(); };

    const PortFailure failure = ExplainOpenFailure(QStringLiteral("COM2"), device,
                                                   QString::fromLatin1(kQtOpenError), list, probe);
    EXPECT_EQ(failure.kind, c.kind);
    // The device in the first line is the full path under the temporary root, so it is filled in
    // with arg rather than written into the table.
    EXPECT_EQ(PortFailureText(failure), QStringLiteral("Cannot open COM2 (%1).\n\n").arg(device)
                                            + QString::fromLatin1(c.reason));
}

// The classic lock holds only a right-aligned pid; minicom still comes from proc/4242/comm.
// Process 4343 exists but has no comm file, so it is called another program. In stale_lock_file,
// pid 4243 has no folder under proc, so the lock counts for nothing and the kind is Other, with
// Qt's words. In the missing_device cases, ttyGONE does not exist: the text lists the devices
// present, or says none is present, then a blank line and where to choose one.
INSTANTIATE_TEST_SUITE_P(
    Reasons, PortFailureTest,
    ::testing::Values(
        FailureCase{"no_permission", "ttyFAKE0", false, nullptr, true, PortFailureKind::NoPermission,
                    "You have no permission to use this device. Add your user to the dialout group:\n"
                    "    sudo usermod -aG dialout $USER\n"
                    "then log out and log in again."},
        // Qt's lock files hold the pid, the program's and the host's names.
        FailureCase{"in_use_by_lock_file", "ttyFAKE0", true, "4242\nminicom\nbench-pc\n", true,
                    PortFailureKind::InUse,
                    "The device is in use by minicom (process 4242). Close that program, then try "
                    "again."},
        FailureCase{"in_use_by_classic_lock_file", "ttyFAKE0", false, "      4242\n", true,
                    PortFailureKind::InUse,
                    "The device is in use by minicom (process 4242). Close that program, then try "
                    "again."},
        FailureCase{"in_use_by_a_process_without_a_name", "ttyFAKE0", true, "4343\n", true,
                    PortFailureKind::InUse,
                    "The device is in use by another program (process 4343). Close that program, "
                    "then try again."},
        // The holder has ended: the lock says nothing, the system's words stand.
        FailureCase{"stale_lock_file", "ttyFAKE0", true, "4243\nminicom\n", true, PortFailureKind::Other,
                    "The system says: Permission error while locking the device"},
        FailureCase{"missing_device", "ttyGONE", true, nullptr, true, PortFailureKind::NoSuchDevice,
                    "There is no such device.\n"
                    "Serial devices present:\n"
                    "    /dev/ttyACM0\n"
                    "    /dev/ttyUSB0 (FT232R USB UART, FTDI, A12345)\n"
                    "\n"
                    "Choose the device for COM2 in the Serial Ports window (COM Settings, then "
                    "Serial Ports)."},
        FailureCase{"missing_device_none_present", "ttyGONE", true, nullptr, false,
                    PortFailureKind::NoSuchDevice,
                    "There is no such device.\n"
                    "No serial device is present: plug the adapter in.\n"
                    "\n"
                    "Choose the device for COM2 in the Serial Ports window (COM Settings, then "
                    "Serial Ports)."}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
