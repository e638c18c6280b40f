// The bench check's items both command lines find alike: the port's items from folders of the
// test's own, and the board's answer to the zero byte.
#include "bench_items.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// Parent folders are made first; true only when every byte was written, so the ASSERTs catch a
// partly written fake file.
bool Put(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// With problems true, keeps the names of items that are not ok; with false, those that are.
// Example: ok, failed, failed with true gives the last two names.
QStringList Names(const std::vector<BenchItem>& items, bool problems)
{
    QStringList names;
    for (const BenchItem& item : items) {
        if (item.ok != problems)
            names << item.item;
    }
    return names;
}

// Several problems: the class of the first one, where the walk from the device to the board
// stopped being ok.
TEST(BenchItems, StatusIsTheFirstProblemsClass)
{
    // The first item that is not ok (latency) gives SerialPort, and both failures count as 2; one
    // ok item or an empty list gives Done.
    const std::vector<BenchItem> items = {{"device", true, QString(), ExitStatus::Done},
                                          {"latency", false, QString(), ExitStatus::SerialPort},
                                          {"board", false, QString(), ExitStatus::NoAnswer}};
    EXPECT_EQ(CheckStatus(items), ExitStatus::SerialPort);
    EXPECT_EQ(CheckProblems(items), 2);
    EXPECT_EQ(CheckStatus({items[0]}), ExitStatus::Done);
    EXPECT_EQ(CheckStatus({}), ExitStatus::Done);
}

// One port setup: the finding, the fake process name and timer value, and the items, problems and
// usability PortItems must give.
struct PortCase {
    const char* name;
    DeviceFinding finding;
    bool network;
    const char* modemManager;   // the name in a process's comm file
    const char* latencyMs;      // the adapter's latency timer; nullptr: none
    QStringList items;          // in order
    QStringList problems;
    bool usable;
};

TEST(BenchItems, PortItemsInOrderWithTheirProblems)
{
    // The full order, met only for a usable or permission-checked local device.
    const QStringList all{"device", "access", "modemmanager", "latency"};
    // Missing and held devices skip access and latency but still check modemmanager; no_permission
    // stops before latency; modemmanager and latency_16 are problems that leave the port usable;
    // network lists only device, despite a ModemManager process and a 16 ms timer.
    const PortCase cases[] = {
        {"all_ok", DeviceFinding::Usable, false, "bash", "1", all, {}, true},
        {"no_timer", DeviceFinding::Usable, false, "bash", nullptr, all, {}, true},
        {"missing", DeviceFinding::Missing, false, "bash", "1", {"device", "modemmanager"}, {"device"}, false},
        {"held", DeviceFinding::Held, false, "bash", "1", {"device", "modemmanager"}, {"device"}, false},
        {"no_permission", DeviceFinding::NoPermission, false, "bash", "1",
         {"device", "access", "modemmanager"}, {"access"}, false},
        {"modemmanager", DeviceFinding::Usable, false, "ModemManager", "1", all, {"modemmanager"}, true},
        {"latency_16", DeviceFinding::Usable, false, "bash", "16", all, {"latency"}, true},
        {"network", DeviceFinding::Usable, true, "ModemManager", "16", {"device"}, {}, true},
    };
    for (const PortCase& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // Process 77's comm file under the fake process folder gives the name PortItems compares.
        ASSERT_TRUE(Put(dir.filePath(QStringLiteral("proc/77/comm")), QByteArray(c.modemManager) + '\n'));
        // With nullptr no timer file is made, which the no_timer case checks.
        if (c.latencyMs) {
            ASSERT_TRUE(Put(dir.filePath(QStringLiteral("tty/ttyUSB7/device/latency_timer")),
                            QByteArray(c.latencyMs) + '\n'));
        }
        BenchPort port;
        // The device file is never made, so the finding set below stands on its own.
        port.device = dir.filePath(QStringLiteral("ttyUSB7"));   // no such file: its own name counts
        port.portShown = QStringLiteral("COM1 (%1)").arg(port.device);
        port.network = c.network;
        port.finding = c.finding;
        port.findingText = QStringLiteral("what was found");
        port.processFolder = dir.filePath(QStringLiteral("proc"));
        port.ttyClassFolder = dir.filePath(QStringLiteral("tty"));
        // Appended to the no-timer text, as checked below.
        port.noTimerNote = QStringLiteral("; a note");
        bool usable = false;
        const std::vector<BenchItem> items = PortItems(port, &usable);
        QStringList names;
        for (const BenchItem& item : items)
            names << item.item;
        EXPECT_EQ(names, c.items);
        EXPECT_EQ(Names(items, true), c.problems);
        EXPECT_EQ(usable, c.usable);
        // Every failing item carries SerialPort; device and access failures carry findingText
        // unchanged, and a failing latency item names the timer file.
        for (const BenchItem& item : items) {
            if (!item.ok) {
                EXPECT_EQ(item.failure, ExitStatus::SerialPort);
            }
            if (!item.ok && (item.item == QLatin1String("device") || item.item == QLatin1String("access"))) {
                EXPECT_EQ(item.text, port.findingText);
            }
            if (item.item == QLatin1String("latency") && c.latencyMs == nullptr) {
                EXPECT_EQ(item.text, QStringLiteral("no latency timer (not an FTDI adapter); a note"));
            }
            if (item.item == QLatin1String("latency") && !item.ok) {
                EXPECT_TRUE(item.text.contains(dir.filePath(QStringLiteral("tty/ttyUSB7/device/latency_timer"))));
            }
        }
    }
}

TEST(BenchItems, ZeroByteAnswerLeavesOnlyTheIdentificationToTheProgram)
{
    // judged: a verdict comes without the program; echo: the zero byte came back first.
    struct Case {
        const char* name;
        QByteArray bytes;
        bool afterEntry;
        bool judged;          // a verdict without the program
        const char* says;     // in the verdict
        bool echo;
        QByteArray answer;
    };
    // No bytes give a NoAnswer verdict whose text adds the entry sequence when afterEntry is set;
    // a lone echoed zero byte is also a verdict; a byte that is not the echo, with or without the
    // echo before it, leaves no verdict and becomes the answer.
    const Case cases[] = {
        {"nothing", {}, false, true, "no answer to the zero byte within 0.5 s", false, {}},
        {"nothing_after_entry", {}, true, true, "no answer to the zero byte after the entry sequence within 0.5 s",
         false, {}},
        {"only_the_echo", QByteArray(1, '\0'), false, true, "but the board did not answer", true, {}},
        {"identification", QByteArray("\xC5"), true, false, "", false, QByteArray("\xC5")},
        {"echo_and_identification", QByteArray("\x00\xC5", 2), false, false, "", true, QByteArray("\xC5")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // 500 ms shows in the verdict text as 0.5 s.
        const ZeroByteAnswer judged = JudgeZeroByteAnswer(c.bytes, c.afterEntry, 500);
        ASSERT_EQ(judged.verdict.has_value(), c.judged);
        if (c.judged) {
            EXPECT_FALSE(judged.verdict->ok);
            EXPECT_EQ(judged.verdict->failure, ExitStatus::NoAnswer);
            EXPECT_TRUE(judged.verdict->text.contains(QLatin1String(c.says))) << judged.verdict->text.toStdString();
        }
        EXPECT_EQ(judged.echo, c.echo);
        EXPECT_EQ(judged.answer, c.answer);
        EXPECT_EQ(judged.after, c.afterEntry ? QStringLiteral(" after the entry sequence") : QString());
    }
}

TEST(BenchItems, WrongLineRateShowsTheBytesAsHex)
{
    const BenchItem item = WrongLineRateItem(QByteArray("\x1b[2J", 4), QStringLiteral("9600 baud"));
    EXPECT_FALSE(item.ok);
    EXPECT_EQ(item.failure, ExitStatus::NoAnswer);
    // The raw escape byte must not reach the text; the bytes are shown as hex.
    EXPECT_FALSE(item.text.contains(QLatin1Char('\x1b')));
    EXPECT_TRUE(item.text.contains(QLatin1String("The port runs at 9600 baud;"))) << item.text.toStdString();
    // Two upper-case hex digits and an h: 0x0A gives "0Ah".
    EXPECT_EQ(HexByteText(0x0A), QStringLiteral("0Ah"));
    EXPECT_EQ(HexByteText(0xC5), QStringLiteral("C5h"));
}

}  // namespace
