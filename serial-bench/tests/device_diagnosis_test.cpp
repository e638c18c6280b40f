// Why a local device would not open, from a machine of the test's own seen through the probe:
// a folder of lock files, a folder of processes, the access rights and the device's group.
#include "device_diagnosis.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

namespace {

class DeviceDiagnosisTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(dir.filePath("lock")) && QDir().mkpath(dir.filePath("proc/4242"))
                    && QDir().mkpath(dir.filePath("proc/4343")));
        Write("proc/4242/comm", "minicom\n");
        device = dir.filePath("ttyUSB0");
        Write("ttyUSB0", "");
        link = dir.filePath("usb-FTDI-if00-port0");
        ASSERT_TRUE(QFile::link(device, link));
        probe.mayReadWrite = [this](const QString&) { return mayReadWrite; };
        probe.groupOf = [this](const QString&) { return group; };
        // The first lock folder never exists, so the lookup must pass over a missing folder and
        // still find the lock in the second.
        probe.lockFolders = {dir.filePath("none"), dir.filePath("lock")};
        probe.processFolder = dir.filePath("proc");
    }

    void Write(const QString& name, const QByteArray& text)
    {
        QFile f(dir.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text);
    }
    // The lock is named after the device's own path, so the row that diagnoses the link finds it
    // only by following the link to that path.
    void Lock(const QByteArray& text) { Write("lock/" + LockFileName(device), text); }

    QTemporaryDir dir;
    QString device, link;
    bool mayReadWrite = true;
    QString group = QStringLiteral("uucp");
    PortProbe probe;
};

TEST_F(DeviceDiagnosisTest, TheFactsOfADeviceThatWouldNotOpen)
{
    struct Row {
        const char* name;
        QString device;
        std::function<void()> arrange;
        DeviceFault fault;
        qint64 holderPid;
        QString holderName;
        QString group;
    };
    // A row gives the path diagnosed, a change to the machine, and the fault, holder pid, holder
    // name and group expected. A group that is unknown or root is reported as "dialout". Pid 777
    // has no process folder, so its lock counts for nothing and the fault is Other; 4343 has a
    // folder but no comm, so its name stays empty.
    const Row rows[] = {
        {"no_such_device", dir.filePath("ttyUSB7"), [] {}, DeviceFault::NoSuchDevice, 0, {}, {}},
        {"no_permission", device, [this] { mayReadWrite = false; }, DeviceFault::NoPermission, 0, {}, "uucp"},
        {"no_permission_group_unknown", device, [this] { mayReadWrite = false, group.clear(); },
         DeviceFault::NoPermission, 0, {}, "dialout"},
        {"no_permission_group_root", device, [this] { mayReadWrite = false, group = "root"; },
         DeviceFault::NoPermission, 0, {}, "dialout"},
        // Qt's lock files hold the pid, the program's and the host's names; classic ones the pid
        // padded with blanks. A lock outweighs the access rights.
        {"locked_qt_style", device, [this] { Lock("4242\nminicom\nbench-pc\n"); }, DeviceFault::InUse, 4242,
         "minicom", {}},
        {"locked_classic", device, [this] { Lock("      4242\n"), mayReadWrite = false; }, DeviceFault::InUse,
         4242, "minicom", {}},
        {"locked_by_the_file_a_link_leads_to", link, [this] { Lock("4242\n"); }, DeviceFault::InUse, 4242,
         "minicom", {}},
        {"locked_holder_without_a_name", device, [this] { Lock("4343\n"); }, DeviceFault::InUse, 4343, {}, {}},
        {"stale_lock_says_nothing", device, [this] { Lock("777\n"); }, DeviceFault::Other, 0, {}, {}},
        {"lock_without_a_number", device, [this] { Lock("minicom\n"); }, DeviceFault::Other, 0, {}, {}},
        {"allowed_and_free", device, [] {}, DeviceFault::Other, 0, {}, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rows change the fixture's fields and the lock folder, so each row starts again from
        // rights granted, group uucp and no lock file.
        mayReadWrite = true;
        group = QStringLiteral("uucp");
        QFile::remove(dir.filePath("lock/" + LockFileName(device)));
        row.arrange();
        const DeviceDiagnosis d = DiagnoseDevice(row.device, probe);
        EXPECT_EQ(d.fault, row.fault);
        EXPECT_EQ(d.holderPid, row.holderPid);
        EXPECT_EQ(d.holderName, row.holderName);
        EXPECT_EQ(d.group, row.group);
    }
}

// The names Qt SerialPort and other serial programs give their lock files.
TEST(LockFileNames, PathBelowDevWithSlashesAsUnderscores)
{
    // A path outside /dev is kept whole, its leading slash included, so /tmp/ttyFAKE0 gives
    // LCK.._tmp_ttyFAKE0.
    const std::pair<const char*, const char*> names[] = {
        {"/dev/ttyUSB0", "LCK..ttyUSB0"},
        {"/dev/pts/3", "LCK..pts_3"},
        {"/tmp/ttyFAKE0", "LCK.._tmp_ttyFAKE0"},
    };
    for (const auto& [device, lock] : names)
        EXPECT_EQ(LockFileName(QString::fromLatin1(device)), QString::fromLatin1(lock)) << device;
}

}  // namespace
