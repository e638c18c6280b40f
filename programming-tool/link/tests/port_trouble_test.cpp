// Why a port did not open, in plain words: a machine of the test's own (lock files, process
// table, access rights) through the probe, and one real case, a device another port holds.

#include "comm.h"
#include "fake_link_host.h"
#include "module1.h"
#include "port_trouble.h"
#include "profile_record.h"
#include "pty_peer.h"

#include <QDir>
#include <QFile>
#include <QSerialPort>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class PortTroubleTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Builds a small machine of the test's own: a lock folder, and a process table holding
        // process 4242, whose comm file names a program.
        ASSERT_TRUE(QDir().mkpath(dir.filePath("lock")) && QDir().mkpath(dir.filePath("proc/4242")));
        Write("proc/4242/comm", "minicom\n");
        device = dir.filePath("ttyUSB0");
        Write("ttyUSB0", "");
        // The stable-name link to the device; its lock must be looked up under the device the link
        // leads to.
        QFile::link(device, dir.filePath("usb-FTDI-if00-port0"));
        // Existence is checked on the real file system. Read-write access is whatever the
        // mayReadWrite field says, and every device belongs to the group "uucp".
        probe.exists = [](const QString& path) { return QFileInfo::exists(path); };
        probe.mayReadWrite = [this](const QString&) { return mayReadWrite; };
        probe.groupOf = [](const QString&) { return QStringLiteral("uucp"); };
        // The first lock folder does not exist, so the lookup has to pass over a missing folder
        // and go on to the next one.
        probe.lockFolders = {dir.filePath("none"), dir.filePath("lock")};
        probe.processFolder = dir.filePath("proc");
    }

    void Write(const QString& name, const QByteArray& text)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // The lock file serial programs take for a device: LCK.. and its path, "/" as "_".
    QString LockFor(const QString& path) const
    {
        // For example, a device at /tmp/d/ttyUSB0 gives lock/LCK.._tmp_d_ttyUSB0, a path relative
        // to dir that Write() can create.
        return "lock/LCK.." + QString(path).replace('/', '_');
    }

    QTemporaryDir dir;
    QString device;
    bool mayReadWrite = true;
    PortProbe probe;
};

TEST_F(PortTroubleTest, ReasonsInPlainWords)
{
    const QList<SerialDeviceInfo> present{{"/dev/ttyS0", QString(), QString(), QString(), QString()},
                                          {"/dev/ttyACM0", "CDC ACM", "Acme", "7", QString()}};
    struct Row {
        const char* name;
        QString device;
        PortFault refusal;
        std::function<void()> arrange;
        QList<SerialDeviceInfo> present;
        PortFailure failure;
        QString explanation;
    };
    const QString link = dir.filePath("usb-FTDI-if00-port0");
    // Lock files hold the process number either padded on one line or followed by more lines, and
    // both forms are read as 4242. Number 777 has no entry in the process table, so the device is
    // called in use without naming a holder. Line breaks in the explanations are carriage returns.
    const Row rows[] = {
        {"no_permission", device, PortFault::Denied, [this] { mayReadWrite = false; }, {},
         PortFailure::NoPermission,
         "You may not open " + device + ": it is open to the group \"uucp\", which you are not in.\r"
         "To join it, run\r    sudo usermod -aG uucp $USER\rthen log out and in again."},
        {"busy_by_lock_file", device, PortFault::Denied,
         [this] { Write(LockFor(device), "      4242\n"); }, {}, PortFailure::InUse,
         device + " is in use by another program: minicom (process 4242).\r"
                  "Close that program, or choose another port."},
        {"busy_by_lock_file_of_the_device_a_link_leads_to", link, PortFault::Denied,
         [this] { Write(LockFor(device), "4242\nminicom\nhost\n"); }, {}, PortFailure::InUse,
         link + " is in use by another program: minicom (process 4242).\r"
                "Close that program, or choose another port."},
        {"busy_without_lock_file", device, PortFault::Denied,
         [this] { Write(LockFor(device), "777\n"); /* no such process: stale */ }, {},
         PortFailure::InUse,
         device + " is in use by another program.\rClose that program, or choose another port."},
        {"missing_devices_present_listed", "/dev/ttyUSB7", PortFault::NotFound, [] {}, present,
         PortFailure::NoSuchDevice,
         "There is no device /dev/ttyUSB7 (port 3).\rSerial devices present:\r    /dev/ttyS0\r"
         "    /dev/ttyACM0: CDC ACM, Acme, serial number 7\r"
         "Choose the one for port 3 in File > Serial Ports..."},
        {"missing_none_present", "/dev/ttyUSB7", PortFault::NotFound, [] {}, {},
         PortFailure::NoSuchDevice,
         "There is no device /dev/ttyUSB7 (port 3).\rNo serial device is present: plug the adapter in, "
         "then choose it for port 3 in File > Serial Ports..."},
        {"other", device, PortFault::Other, [] {}, {}, PortFailure::Other, "Reason: the system's words"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Each row's arrange step changes shared state, so access is granted again and the
        // previous row's lock file is removed before it runs.
        mayReadWrite = true;
        QFile::remove(dir.filePath(LockFor(device)));
        row.arrange();
        const PortTrouble trouble = DiagnosePort(row.device, row.refusal, "the system's words", probe);
        EXPECT_EQ(trouble.failure, row.failure);
        // The 3 is the port number that the explanation quotes for a missing device.
        EXPECT_EQ(ExplainPortFailure(trouble, 3, row.present), row.explanation);
    }
}

// A device that another port of this very program holds: Qt SerialPort's lock file names this
// process.
TEST(PortTrouble, ADeviceHeldElsewhereNamesItsHolder)
{
    PtyPeer peer;
    ASSERT_TRUE(peer.Ok());
    // The holder opens the pty's far end first, so the program's own open of the same path fails
    // on Qt SerialPort's lock file.
    QSerialPort holder;
    holder.setPortName(peer.SlavePath());
    ASSERT_TRUE(holder.open(QIODevice::ReadWrite));
    qputenv("COM1", peer.SlavePath().toLocal8Bit());
    // A fresh profile leaves the environment variable as the only source of the device for port 1.
    CurrentProfile = ProfileRecord{};
    Comm comm;
    FakeLinkHost host(2);
    OpenCommPort(comm, host);
    // Cleared at once, so the variable cannot reach later tests.
    qunsetenv("COM1");

    EXPECT_FALSE(comm.PortOpen());
    // The kernel's short name for this process; the holder named in the lock file resolves to this
    // name.
    QFile self("/proc/self/comm");
    ASSERT_TRUE(self.open(QIODevice::ReadOnly));
    const QString name = QString::fromLocal8Bit(self.readLine().trimmed());
    ASSERT_EQ(host.boxes.size(), 1);
    // The explanation follows the port error after an empty line, hence the two carriage returns.
    EXPECT_TRUE(host.boxes[0].text.endsWith(
        "\r\r" + peer.SlavePath() + " is in use by another program: " + name + " (process "
        + QString::number(::getpid()) + ").\rClose that program, or choose another port."))
        << host.boxes[0].text.toStdString();
}

}  // namespace
