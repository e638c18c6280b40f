// bramlet-flash --check, item by item, through its seams: a process folder, lock files, access
// rights and the adapter's latency timer of the test's own, and the simulated controller as the
// board.

#include "bench_check.h"
#include "flash_run.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>
#include <unistd.h>

using namespace flashrun;

namespace {

// One case per check item: how the simulated board behaves, how the seams are set up, which item
// must be the problem, and a phrase its text must contain.
struct CheckCase {
    const char* name;
    std::function<void(targetsim::Options&)> board;
    // Sets up the seams: folder is a fresh temporary folder, device the board's.
    std::function<void(CheckSeams&, const QString& folder, const QString& device)> seams;
    // With an empty item every item must be ok, and the "board" item's text is the one checked.
    const char* item;      // the item that is a problem; empty: all ok
    const char* says;      // in that item's text (or in the board's when all are ok)
    ExitStatus status;
};

// The parent folders are created first so the fake lock and process files can go anywhere under
// the temporary folder. An ASSERT failure here returns only from this helper.
void WriteText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    ASSERT_TRUE(WriteFile(path, text));
}

TEST(BenchCheck, EachItemOkOrAProblemWithItsFix)
{
    // none keeps the simulator's default options, and plain keeps the seams exactly as the loop
    // sets them.
    const auto none = [](targetsim::Options&) {};
    const auto plain = [](CheckSeams&, const QString&, const QString&) {};
    const CheckCase cases[] = {
        {"all_ok", none, plain, "", "identification byte C5h (C167)", ExitStatus::Done},
        {"missing", none, [](CheckSeams& s, const QString&, const QString&) { s.probe.exists = [](const QString&) { return false; }; },
         "device", "there is no device", ExitStatus::SerialPort},
        {"held",
         none,
         [](CheckSeams& s, const QString& folder, const QString& device) {
             // mid(5) drops the first five characters, which is the /dev/ prefix of a device path,
             // and the remaining slashes become underscores: "/dev/pts/3" gives "LCK..pts_3".
             const QString name = QStringLiteral("LCK..") + device.mid(5).replace(QLatin1Char('/'), QLatin1Char('_'));
             // The lock file holds the holder's process number padded with blanks, and the fake
             // process folder names that process minicom, so the device item must mention 4242.
             WriteText(folder + QStringLiteral("/lock/") + name, "  4242\n");
             WriteText(folder + QStringLiteral("/proc/4242/comm"), "minicom\n");
             s.probe.lockFolders = {folder + QStringLiteral("/lock")};
             s.probe.processFolder = folder + QStringLiteral("/proc");
         },
         "device", "4242", ExitStatus::SerialPort},
        {"no_permission", none,
         [](CheckSeams& s, const QString&, const QString&) {
             // Read/write access is refused and the device's group is reported as dialout, so the
             // access item's text must name that group.
             s.probe.mayReadWrite = [](const QString&) { return false; };
             s.probe.groupOf = [](const QString&) { return QStringLiteral("dialout"); };
         },
         "access", "dialout", ExitStatus::SerialPort},
        {"modemmanager", none,
         [](CheckSeams& s, const QString& folder, const QString&) {
             // A process named ModemManager in the fake process folder; the expected text names
             // ID_MM_DEVICE_IGNORE.
             WriteText(folder + QStringLiteral("/proc/77/comm"), "ModemManager\n");
             s.probe.processFolder = folder + QStringLiteral("/proc");
         },
         "modemmanager", "ID_MM_DEVICE_IGNORE", ExitStatus::SerialPort},
        {"latency_16", none,
         [](CheckSeams& s, const QString& folder, const QString& device) {
             // The device's symbolic links are resolved to get the name its latency_timer is found
             // under in the tty class folder; it is written as 16.
             const QString name = QFileInfo(QFileInfo(device).canonicalFilePath()).fileName();
             WriteText(folder + QStringLiteral("/tty/") + name + QStringLiteral("/device/latency_timer"), "16\n");
             s.ttyClassFolder = folder + QStringLiteral("/tty");
         },
         "latency", "latency timer is 16 ms", ExitStatus::SerialPort},
        {"silent_board", [](targetsim::Options& o) { o.silent = true; }, plain, "board", "no answer to the zero byte",
         ExitStatus::NoAnswer},
        {"echo", [](targetsim::Options& o) { o.echo = true; }, plain, "",
         "the line sends back every byte written", ExitStatus::Done},
        {"wrong_line_rate", [](targetsim::Options& o) { o.wrongId = {0x3A}; }, plain, "board", "a wrong line rate?",
         ExitStatus::NoAnswer},
    };
    // One application serves every case; each case writes it into its own rig's folder.
    const Application appl = MakeApplication();
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        targetsim::Options options;
        c.board(options);
        // Each case gets a fresh rig, so one case's board options do not carry into the next.
        Rig rig(options);
        ASSERT_TRUE(rig.started);
        ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), appl.text));
        QTemporaryDir folder;
        const QString device = QString::fromStdString(rig.sim->DevicePath());
        CheckSeams seams;
        // By default both seams point at folders that do not exist, so a case sees a process or
        // latency file only when its own seams create one.
        seams.probe.processFolder = folder.path() + QStringLiteral("/no-proc");
        seams.ttyClassFolder = folder.path() + QStringLiteral("/no-tty");
        // The case's setup runs after the defaults, so whatever it sets replaces them.
        c.seams(seams, folder.path(), device);
        CheckSetup setup;
        setup.device = device;
        setup.portShown = device;
        setup.settings = CurrentProfile.COMSettings;
        const std::vector<BenchItem> items = CheckBench(setup, seams);
        EXPECT_EQ(CheckStatus(items), c.status);
        // When no item should fail, the "board" item is the one whose text is checked.
        const QString wanted = QString::fromLatin1(*c.item ? c.item : "board");
        bool seen = false;
        for (const BenchItem& item : items) {
            // Each item except the named one must be ok; with an empty name nothing matches, so
            // every item must be ok.
            EXPECT_EQ(item.ok, item.item != QLatin1String(c.item)) << item.item.toStdString() << ": "
                                                                   << item.text.toStdString();
            if (item.item == wanted) {
                seen = true;
                EXPECT_TRUE(item.text.contains(QString::fromLatin1(c.says))) << item.text.toStdString();
            }
        }
        // Fails when the checked item is missing from the list altogether.
        EXPECT_TRUE(seen) << wanted.toStdString();
    }
}

// The files of the run are read by the run's own readers: a loader that is not S-record text is
// named with its line.
TEST(BenchCheck, FilesAreReadAsTheRunReadsThem)
{
    Rig rig;
    ASSERT_TRUE(rig.started);
    ASSERT_TRUE(WriteFile(rig.Path("Appl.sre"), MakeApplication().text));
    // The loader is given a line that is not a valid S-record, so the files item must fail and the
    // status must be InputFile.
    ASSERT_TRUE(WriteFile(CurrentProfile.C167LoaderFile, "S1 not a record\r\n"));
    CheckSetup setup;
    setup.device = QString::fromStdString(rig.sim->DevicePath());
    setup.settings = CurrentProfile.COMSettings;
    // This call passes no seams, so only the files item is examined here.
    const std::vector<BenchItem> items = CheckBench(setup);
    EXPECT_EQ(CheckStatus(items), ExitStatus::InputFile);
    bool seen = false;
    for (const BenchItem& item : items) {
        if (item.item == QLatin1String("files")) {
            seen = true;
            EXPECT_FALSE(item.ok);
            EXPECT_TRUE(item.text.contains(QStringLiteral("Line 1 of the file"))) << item.text.toStdString();
        }
    }
    EXPECT_TRUE(seen);
}

}  // namespace
