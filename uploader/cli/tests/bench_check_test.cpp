// quorra-upload --check, item by item, through its seams: folders of lock files, processes and
// tty classes of the test's own, an access answer of its own, and the simulated controller.
#include "bench_check.h"
#include "port.h"

#include "target_sim.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

namespace {

struct BenchCase;
void PrintTo(const BenchCase& c, std::ostream* os);
struct BenchCase {
    const char* name;
    bool missing;  // COM1 names a device that is not there
    std::function<void(targetsim::Options&)> simulate;
    // Gets the seams, the test's folder and the device's name (its file name).
    std::function<void(BenchSeams&, const QTemporaryDir&, const QString&)> arrange;
    const char* problem;  // the item found wanting; nullptr when all are ok
    const char* text;     // in that item's text (or the board's, when all are ok)
    ExitStatus status;
};

// gtest prints a parameter through a PrintTo it finds by argument lookup. Printing only the name
// keeps failure messages short, since the std::function members have no readable printed form.
void PrintTo(const BenchCase& c, std::ostream* os)
{
    *os << c.name;
}

// The parent folders are made first, so a case can write lock/..., proc/4242/comm or
// sys/<name>/device/latency_timer into an empty temporary folder. Put returns true only when every
// byte was written.
bool Put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

class BenchCheckTest : public ::testing::TestWithParam<BenchCase> {
protected:
    // InitPort runs before and after each case, because the test body replaces portState.settle
    // and portState.listDevices. COM1 is unset afterwards so each case sets its own.
    void SetUp() override { InitPort(); }
    void TearDown() override
    {
        InitPort();
        qunsetenv("COM1");
    }
};

TEST_P(BenchCheckTest, TellsEachItemAndWhatToDo)
{
    const BenchCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    targetsim::Options options;
    options.protocol = targetsim::Protocol::Uploader;
    if (c.simulate)
        c.simulate(options);
    targetsim::Controller sim(options);
    ASSERT_TRUE(sim.Start());
    // The missing case points COM1 at a path in the temporary folder that nothing creates, so the
    // device item finds no such device.
    const QString device = c.missing ? dir.filePath(QStringLiteral("ttyGONE"))
                                     : QString::fromStdString(sim.DevicePath());
    qputenv("COM1", device.toLocal8Bit());
    // settle ignores the time it is given, so the check does not wait. listDevices returns
    // nothing, so the host's own serial devices never enter the check.
    portState.settle = [](std::chrono::milliseconds) {};
    portState.listDevices = [] { return QList<SerialDeviceInfo>{}; };

    BenchSeams seams;
    // Lock files, the process folder and the tty class folder all point into the temporary folder
    // and start empty, so only what a case's arrange writes there can be found. Access is granted
    // unless no_permission replaces mayReadWrite.
    seams.port.lockFolders = {dir.filePath(QStringLiteral("lock"))};
    seams.port.processFolder = dir.filePath(QStringLiteral("proc"));
    seams.port.mayReadWrite = [](const QString&) { return true; };
    seams.ttyClassFolder = dir.filePath(QStringLiteral("sys"));
    if (c.arrange)
        c.arrange(seams, dir, QFileInfo(device).fileName());

    BenchSetup setup;
    setup.portNumber = 1;
    setup.device = device;
    setup.portShown = QStringLiteral("COM1 (%1)").arg(device);
    const std::vector<BenchItem> items = CheckBench(setup, seams);

    QStringList problems;
    for (const BenchItem& item : items) {
        if (!item.ok)
            problems << item.item;
    }
    // Each case has at most one failing item: the names of the items that are not ok must equal
    // the case's problem, or be empty when it has none.
    EXPECT_EQ(problems, c.problem ? QStringList{QString::fromLatin1(c.problem)} : QStringList{});
    // When nothing fails, the text is looked for in the item named "board"; in all_ok it must name
    // the identification byte C5h.
    const char* shown = c.problem ? c.problem : "board";
    const auto item = std::find_if(items.begin(), items.end(),
                                   [shown](const BenchItem& i) { return i.item == QLatin1String(shown); });
    ASSERT_NE(item, items.end());
    EXPECT_TRUE(item->text.contains(QString::fromLatin1(c.text))) << item->text.toStdString();
    EXPECT_EQ(CheckStatus(items), c.status);
    // CheckBench must leave no port handle open, whichever item failed.
    EXPECT_FALSE(portState.handle);
    // Once the zero byte went out, the board waits for a loader: without an entry sequence the
    // last line says to reset it.
    const bool zeroByteSent =
        c.problem == nullptr || (qstrcmp(c.problem, "device") != 0 && qstrcmp(c.problem, "access") != 0);
    EXPECT_EQ(items.back().item == QLatin1String("reset"), zeroByteSent);
    if (zeroByteSent) {
        EXPECT_TRUE(items.back().ok);
        EXPECT_TRUE(items.back().text.contains(
            QStringLiteral("reset it into bootstrap mode before programming")));
    }
}

// The case name becomes the test name's suffix, so results read as
// Items/BenchCheckTest.TellsEachItemAndWhatToDo/held.
INSTANTIATE_TEST_SUITE_P(
    Items, BenchCheckTest,
    ::testing::Values(
        BenchCase{"all_ok", false, {}, {}, nullptr, "identification byte C5h (C167)", ExitStatus::Done},
        BenchCase{"missing", true, {}, {}, "device", "There is no such device", ExitStatus::SerialPort},
        BenchCase{"held",
                  false,
                  {},
                  [](BenchSeams& seams, const QTemporaryDir& dir, const QString&) {
                      // The device is read back from COM1, which the test body sets before calling
                      // arrange. A lock file holding PID 4242 and a process 4242 whose comm is
                      // minicom let the check name the holder.
                      const QString device = QString::fromLocal8Bit(qgetenv("COM1"));
                      ASSERT_TRUE(Put(dir.filePath(QStringLiteral("lock/") + LockFileName(device)), "4242\n"));
                      ASSERT_TRUE(Put(dir.filePath(QStringLiteral("proc/4242/comm")), "minicom\n"));
                      Q_UNUSED(seams);
                  },
                  "device", "minicom", ExitStatus::SerialPort},
        BenchCase{"no_permission",
                  false,
                  {},
                  [](BenchSeams& seams, const QTemporaryDir&, const QString&) {
                      // Refusing read-write access makes access the failing item, and its text
                      // must mention dialout.
                      seams.port.mayReadWrite = [](const QString&) { return false; };
                  },
                  "access", "dialout", ExitStatus::SerialPort},
        BenchCase{"modemmanager_runs",
                  false,
                  {},
                  [](BenchSeams&, const QTemporaryDir& dir, const QString&) {
                      // A process named ModemManager in the process folder is enough to make the
                      // modemmanager item fail, with a text naming ID_MM_DEVICE_IGNORE.
                      ASSERT_TRUE(Put(dir.filePath(QStringLiteral("proc/777/comm")), "ModemManager\n"));
                  },
                  "modemmanager", "ID_MM_DEVICE_IGNORE", ExitStatus::SerialPort},
        BenchCase{"latency_16",
                  false,
                  {},
                  [](BenchSeams&, const QTemporaryDir& dir, const QString& name) {
                      // The device's latency_timer under the tty class folder reads 16, which the
                      // check must report as 16 ms and fail.
                      ASSERT_TRUE(Put(dir.filePath(QStringLiteral("sys/%1/device/latency_timer").arg(name)), "16\n"));
                  },
                  "latency", "latency timer is 16 ms", ExitStatus::SerialPort},
        BenchCase{"silent_board", false, [](targetsim::Options& o) { o.silent = true; }, {}, "board",
                  "no answer to the zero byte within 1 s", ExitStatus::NoAnswer},
        BenchCase{"echo", false, [](targetsim::Options& o) { o.echo = true; }, {}, nullptr,
                  "an echoing adapter", ExitStatus::Done}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
