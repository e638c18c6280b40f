// The Serial Ports window offscreen, with a device list of the test's own and the port map in a
// fresh settings folder.

#include "frm_serial_ports.h"
#include "store_fixture.h"
#include "target_sim.h"

#include <QComboBox>
#include <algorithm>
#include <QDir>
#include <QFile>
#include <QSpinBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

namespace {

// The poll interval every window here runs at, in place of the one-second default, so that
// qWaitFor sees a device plugged in or pulled out within a few ticks.
constexpr int kFastPollMs = 20;

// Fake devices are empty files in the fixture's folder, and stable names are symlinks to them
// under by-id, so a device path and its stable name both exist on disk; present is what the
// window's lister returns, and tests edit it to plug and unplug.
class SerialPortsWindow : public StoreFixture {
protected:
    void SetUp() override
    {
        StoreFixture::SetUp();
        // These variable names match exactly the port numbers the tests offer (1 to 4, 7 and 9),
        // and they are cleared before any window is built.
        for (const char* name : {"COM1", "COM2", "COM3", "COM4", "COM7", "COM9"})
            qunsetenv(name);
        // by-id must exist before Link makes its symlinks there; the ASSERT stops SetUp when it
        // cannot be made.
        ASSERT_TRUE(QDir().mkpath(dir_.filePath("by-id")));
        // An adapter with a stable name, and a built-in port without one.
        adapter = {Device("ttyUSB0"), "FT232R USB UART", "FTDI", "A50285BI",
                   Link("usb-FTDI_A50285BI-if00", "ttyUSB0")};
        // The built-in port has only a path and no stable name, so OK stores its path (see the
        // expected map in the OK test).
        builtIn = {Device("ttyS0"), QString(), QString(), QString(), QString()};
        // Not in present at first: the plug-in test appends it later.
        second = {Device("ttyACM0"), "CDC ACM", "Acme", "7", Link("usb-Acme_7-if00", "ttyACM0")};
        present = {builtIn, adapter};
    }

    // Stands in for a device node. The returned full path is the device's path field; whether the
    // file could be opened is not checked.
    QString Device(const char* name)
    {
        const QString path = dir_.filePath(QString::fromLatin1(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        return path;
    }
    // The link's own path, not its target, is what the map stores as the stable name.
    QString Link(const char* name, const char* device)
    {
        const QString path = dir_.filePath(QStringLiteral("by-id/") + QString::fromLatin1(name));
        QFile::link(dir_.filePath(QString::fromLatin1(device)), path);
        return path;
    }

    // Captures this rather than a copy, so each poll sees present as the test has changed it since
    // the window was built.
    DeviceLister Lister()
    {
        return [this] { return present; };
    }

    // Item texts in order, so a whole drop-down can be compared against one list.
    static QStringList Entries(QComboBox* list)
    {
        QStringList out;
        for (int i = 0; i < list->count(); ++i)
            out << list->itemText(i);
        return out;
    }

    SerialDeviceInfo adapter, builtIn, second;
    QList<SerialDeviceInfo> present;
};

TEST_F(SerialPortsWindow, OffersPortsOneToFourAndEveryNumberInUse)
{
    const QString gone = dir_.filePath("by-id/usb-Gone-if00");
    // Port 7 maps to a by-id name with no file behind it, so it counts as unplugged; 9 is offered
    // only because it is passed as in use.
    ASSERT_TRUE(WritePortMap(PortMapPath(), {{2, adapter.stableName}, {7, gone}}));
    frmSerialPorts window(QIcon(), {9}, Lister(), kFastPollMs);

    EXPECT_EQ(window.Ports(), (QList<int>{1, 2, 3, 4, 7, 9}));
    const QStringList offered{"not mapped", DeviceSummary(builtIn), DeviceSummary(adapter)};
    EXPECT_EQ(Entries(window.PortList(1)), offered);
    EXPECT_EQ(window.PortList(1)->currentText(), "not mapped");
    EXPECT_EQ(window.PortList(2)->currentText(),
              QString(adapter.path + ": FT232R USB UART, FTDI, serial number A50285BI"));
    // Mapped, but unplugged: kept, and said so.
    EXPECT_EQ(Entries(window.PortList(7)), offered + QStringList("not plugged in: " + gone));
    // Index 3: after "not mapped" and the two present devices, the unplugged entry is appended
    // last.
    EXPECT_EQ(window.PortList(7)->currentIndex(), 3);
    EXPECT_EQ(window.ChosenMap(), (PortMap{{2, adapter.stableName}, {7, gone}}));
}

TEST_F(SerialPortsWindow, FollowsAdaptersPluggedInAndOut)
{
    ASSERT_TRUE(WritePortMap(PortMapPath(), {{1, adapter.stableName}}));
    frmSerialPorts window(QIcon(), {}, Lister(), kFastPollMs);
    window.show();
    QComboBox* port1 = window.PortList(1);
    // Three items: "not mapped", the built-in port and the adapter.
    ASSERT_EQ(port1->count(), 3);

    present.append(second);  // plugged in
    // The poll runs only while the window is shown, which is why show() comes first.
    EXPECT_TRUE(QTest::qWaitFor([&] { return port1->count() == 4; })) << port1->count();
    EXPECT_EQ(port1->itemText(3), DeviceSummary(second));
    EXPECT_EQ(port1->currentData().toString(), adapter.stableName);

    present.removeOne(adapter);  // pulled out: the choice stays, marked
    // The count stays at 4: the adapter leaves as a present device but returns as its "not plugged
    // in" entry, and second fills the other place.
    EXPECT_TRUE(QTest::qWaitFor([&] { return port1->count() == 4; })) << port1->count();
    // The text can settle a tick after the count, so this waits without asserting and the next
    // line checks it.
    QTest::qWaitFor([&] { return port1->currentText() == "not plugged in: " + adapter.stableName; });
    EXPECT_EQ(port1->currentText(), "not plugged in: " + adapter.stableName);
    // Port 3 chose nothing, so it lists only the devices present now: no trace of the adapter is
    // kept.
    EXPECT_EQ(Entries(window.PortList(3)),
              (QStringList{"not mapped", DeviceSummary(builtIn), DeviceSummary(second)}));
}

TEST_F(SerialPortsWindow, OkKeepsTheChoiceByStableNameAcrossARestart)
{
    {
        // The block ends the window's life before the file is read back.
        frmSerialPorts window(QIcon(), {}, Lister(), kFastPollMs);
        QSignalSpy changed(&window, &frmSerialPorts::PortMapChanged);
        window.PortList(1)->setCurrentIndex(window.PortList(1)->findText(DeviceSummary(adapter)));
        window.PortList(2)->setCurrentIndex(window.PortList(2)->findText(DeviceSummary(builtIn)));
        QTest::mouseClick(window.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
        EXPECT_EQ(changed.count(), 1);
        EXPECT_EQ(window.result(), QDialog::Accepted);
    }
    // The adapter is kept by its stable name and the built-in port by its path, since it has no
    // stable name.
    const PortMap expected{{1, adapter.stableName}, {2, builtIn.path}};
    EXPECT_EQ(ReadPortMap(PortMapPath()), expected);
    QFile file(PortMapPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("[Ports]"));
    // The map file sits in the same folder as the settings file.
    EXPECT_EQ(QFileInfo(PortMapPath()).absolutePath(),
              QFileInfo(SettingsStore::FilePath()).absolutePath());

    // A fresh start shows the same choice, and the port number opens it.
    frmSerialPorts again(QIcon(), {}, Lister(), kFastPollMs);
    EXPECT_EQ(again.ChosenMap(), expected);
    EXPECT_EQ(ResolvePort(1, ReadPortMap(PortMapPath())).device, adapter.stableName);

    // Cancel writes nothing; OK without a change says nothing changed.
    QSignalSpy changed(&again, &frmSerialPorts::PortMapChanged);
    // Port 1 is cleared and then cancelled: neither the file nor the signal may show the change.
    again.PortList(1)->setCurrentIndex(0);
    QTest::mouseClick(again.findChild<QPushButton*>("cmdCancel"), Qt::LeftButton);
    EXPECT_EQ(ReadPortMap(PortMapPath()), expected);
    frmSerialPorts third(QIcon(), {}, Lister(), kFastPollMs);
    QSignalSpy unchanged(&third, &frmSerialPorts::PortMapChanged);
    // A fresh window opens with the stored map, so OK finds nothing changed.
    QTest::mouseClick(third.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    EXPECT_EQ(unchanged.count(), 0);
    EXPECT_EQ(changed.count(), 0);
}

// A port served on the network is typed in rather than chosen; it is kept like a device.
TEST_F(SerialPortsWindow, KeepsANetworkPort)
{
    {
        frmSerialPorts window(QIcon(), {}, Lister(), kFastPollMs);
        QString why;
        // An address without ":PORT" is refused, and why names the missing TCP port.
        EXPECT_FALSE(window.ChooseNetworkPort(2, "rfc2217://rack3", &why));
        EXPECT_EQ(why, "no TCP port number (1 to 65535) after the host");
        EXPECT_TRUE(window.ChooseNetworkPort(2, "rfc2217://rack3:3001"));
        EXPECT_EQ(window.PortList(2)->currentText(), "network port: rfc2217://rack3:3001");
        // Each row's button is named cmdNetwork followed by the port number.
        EXPECT_TRUE(window.findChild<QPushButton*>("cmdNetwork2"));
        QTest::mouseClick(window.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
    }
    EXPECT_EQ(ReadPortMap(PortMapPath()), (PortMap{{2, "rfc2217://rack3:3001"}}));
    frmSerialPorts again(QIcon(), {}, Lister(), kFastPollMs);
    // A stored network port comes back as an item after the devices present.
    EXPECT_EQ(Entries(again.PortList(2)),
              (QStringList{"not mapped", DeviceSummary(builtIn), DeviceSummary(adapter),
                           "network port: rfc2217://rack3:3001"}));
    EXPECT_EQ(again.ChosenMap(), (PortMap{{2, "rfc2217://rack3:3001"}}));
}

// Selects the item of an entry drop-down whose lines are `lines`; fails the test when there is none.
void Choose(QComboBox* list, const char* lines)
{
    // Matches the item's data, the lines' spelling, not its caption; findData gives -1 when no
    // item matches.
    const int index = list->findData(QString::fromLatin1(lines));
    ASSERT_GE(index, 0) << lines;
    list->setCurrentIndex(index);
}

// Every entry the lines can make is offered in one drop-down, the same list as Quorra's Serial
// Ports window; each choice is kept as its spelling and shown again as it was chosen.
TEST_F(SerialPortsWindow, EntryDropDownOffersEveryPairOfLines)
{
    struct Choice {
        const char* lines;
        const char* caption;
    };
    // Listed in the order the drop-down must show them; the count check below needs all 13.
    const Choice choices[] = {
        {"none", "none"},
        {"dtr,rts", "DTR reset, RTS boot"},
        {"rts,dtr", "RTS reset, DTR boot"},
        {"!dtr,!rts", "DTR reset, RTS boot, both active low"},
        {"!rts,!dtr", "RTS reset, DTR boot, both active low"},
        {"!dtr,rts", "DTR reset active low, RTS boot"},
        {"!rts,dtr", "RTS reset active low, DTR boot"},
        {"dtr,!rts", "DTR reset, RTS boot active low"},
        {"rts,!dtr", "RTS reset, DTR boot active low"},
        {"dtr,none", "DTR reset, no boot line"},
        {"rts,none", "RTS reset, no boot line"},
        {"!dtr,none", "DTR reset active low, no boot line"},
        {"!rts,none", "RTS reset active low, no boot line"},
    };
    frmSerialPorts window(QIcon(), {}, Lister(), kFastPollMs);
    QComboBox* list = window.EntryLines(1);
    ASSERT_NE(list, nullptr);
    EXPECT_FALSE(list->isEditable());
    ASSERT_EQ(list->count(), int(std::size(choices)));
    for (int i = 0; i < list->count(); ++i) {
        EXPECT_EQ(list->itemText(i), QString::fromLatin1(choices[i].caption));
        EXPECT_EQ(list->itemData(i).toString(), QString::fromLatin1(choices[i].lines));
    }
    // Each choice is saved by OK in one window and read back by a new one; all use port 1, so each
    // overwrites the last.
    for (const Choice& choice : choices) {
        SCOPED_TRACE(choice.lines);
        {
            frmSerialPorts edit(QIcon(), {}, Lister(), kFastPollMs);
            Choose(edit.EntryLines(1), choice.lines);
            const std::optional<BootEntry> chosen = edit.ChosenEntry(1);
            ASSERT_TRUE(chosen.has_value());
            EXPECT_EQ(EntryLinesText(*chosen), QString::fromLatin1(choice.lines));
            QTest::mouseClick(edit.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
        }
        frmSerialPorts again(QIcon(), {}, Lister(), kFastPollMs);
        EXPECT_EQ(again.EntryLines(1)->currentText(), QString::fromLatin1(choice.caption));
    }
}

// Each port's bootstrap entry is edited in its row and kept by OK beside the map; Test plays it on
// the row's device, here a simulated board on a fixture served over RFC 2217, and tells its answer.
TEST_F(SerialPortsWindow, EntryIsEditedKeptAndTested)
{
    targetsim::Options options;
    // The simulated board's fixture wires DTR to reset and RTS to boot.
    ASSERT_TRUE(targetsim::ParseFixture("dtr,rts", options.fixture));
    // Port 0 lets the system pick a free port; ListenAddress gives the one in use.
    options.listen = "rfc2217://127.0.0.1:0";
    targetsim::Controller sim(options);
    ASSERT_TRUE(sim.Start());
    {
        frmSerialPorts window(QIcon(), {}, Lister(), kFastPollMs);
        ASSERT_TRUE(window.ChooseNetworkPort(1, QString::fromStdString(sim.ListenAddress())));
        QSignalSpy starting(&window, &frmSerialPorts::TestStarting);
        QSignalSpy ended(&window, &frmSerialPorts::TestEnded);
        // With no boot line the board is only reset, not entered into bootstrap, so the answer
        // below must be missing.
        Choose(window.EntryLines(1), "dtr,none");
        QTest::mouseClick(window.findChild<QPushButton*>("cmdTest1"), Qt::LeftButton);
        EXPECT_FALSE(window.TestResult().contains("C5h")) << window.TestResult().toStdString();
        Choose(window.EntryLines(1), "dtr,rts");
        window.ResetMs(1)->setValue(30);
        Choose(window.BoardPresent(1), "cts");
        // Counts every entry into bootstrap mode the simulator has seen.
        const auto bootstraps = [&sim] {
            const auto modes = sim.GetStats().modesEntered;
            return std::count(modes.begin(), modes.end(), targetsim::Mode::Bootstrap);
        };
        // Taken after the first Test, so only the second Test's entries are counted.
        const auto before = bootstraps();
        QTest::mouseClick(window.findChild<QPushButton*>("cmdTest1"), Qt::LeftButton);
        EXPECT_TRUE(window.TestResult().contains("The board answered C5h: a C167 in its bootstrap loader."))
            << window.TestResult().toStdString();
        // The board took the zero byte: the sequence is played again, and the board is left in
        // bootstrap mode for the main window's Reset, as bramlet-flash --check leaves it.
        EXPECT_TRUE(window.TestResult().endsWith("The entry sequence was played again: the board waits in "
                                                 "bootstrap mode, ready for Reset."))
            << window.TestResult().toStdString();
        // Two more: one before the zero byte and one when the sequence is played again after the
        // answer.
        EXPECT_EQ(bootstraps(), before + 2);
        // One start and one end for each of the two Test clicks.
        EXPECT_EQ(starting.count(), 2);
        EXPECT_EQ(ended.count(), 2);
        QSignalSpy changed(&window, &frmSerialPorts::PortMapChanged);
        QTest::mouseClick(window.findChild<QPushButton*>("cmdOK"), Qt::LeftButton);
        // OK signals because the entry of port 1 now differs from the one the window opened with.
        EXPECT_EQ(changed.count(), 1);
    }
    // Closing the window leaves the board in bootstrap mode: the replayed sequence was its last
    // entry.
    EXPECT_EQ(sim.GetStats().modesEntered.back(), targetsim::Mode::Bootstrap);
    const BootEntry kept = EntryFile::Read(1);
    EXPECT_EQ(EntryLinesText(kept), "dtr,rts");
    EXPECT_EQ(kept.resetMs, 30);
    EXPECT_EQ(kept.boardPresent, (BoardPresentLine{ModemInput::Cts, false}));
    frmSerialPorts again(QIcon(), {}, Lister(), kFastPollMs);
    EXPECT_EQ(again.BoardPresent(1)->currentText(), "CTS");
    EXPECT_EQ(again.EntryLines(1)->currentData().toString(), "dtr,rts");
    EXPECT_EQ(again.EntryLines(1)->currentText(), "DTR reset, RTS boot");
    EXPECT_EQ(again.ResetMs(1)->value(), 30);
    // Port 2 was never edited, so its entry reads back as "none".
    EXPECT_EQ(again.EntryLines(2)->currentData().toString(), "none");
}

// Without an entry sequence, a board that took the zero byte is left waiting for its pre-loader:
// the window says that it must be reset.
TEST_F(SerialPortsWindow, TestWithoutEntryTellsToResetTheBoard)
{
    targetsim::Options options;
    // No fixture is parsed here, unlike the test above.
    options.listen = "rfc2217://127.0.0.1:0";
    targetsim::Controller sim(options);
    ASSERT_TRUE(sim.Start());
    frmSerialPorts window(QIcon(), {}, Lister(), kFastPollMs);
    ASSERT_TRUE(window.ChooseNetworkPort(1, QString::fromStdString(sim.ListenAddress())));
    Choose(window.EntryLines(1), "none");
    QTest::mouseClick(window.findChild<QPushButton*>("cmdTest1"), Qt::LeftButton);
    EXPECT_TRUE(window.TestResult().contains("The board answered C5h")) << window.TestResult().toStdString();
    EXPECT_TRUE(window.TestResult().endsWith("It now waits for its pre-loader: reset the board into bootstrap "
                                             "mode, then press Reset."))
        << window.TestResult().toStdString();
}

}  // namespace
