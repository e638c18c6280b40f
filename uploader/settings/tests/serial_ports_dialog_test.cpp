// The Serial Ports window and the device line of the Settings window, offscreen, on a list of
// devices of the test's own.
#include "modal.h"
#include "port.h"
#include "serial_ports_dialog.h"
#include "settings.h"
#include "settings_dialog.h"
#include "settings_fixture.h"

#include "elided_label.h"

#include "target_sim.h"

#include <QComboBox>
#include <QMessageBox>
#include <QSpinBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QInputDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace {

const char kAdapterLink[] = "by-id/usb-FTDI_FT232R_USB_UART_A12345-if00-port0";
const char kUnpluggedStableName[] = "/dev/serial/by-id/usb-Prolific_PL2303-if00-port0";

class SerialPortsWindow : public WorkingFolder {
protected:
    void SetUp() override
    {
        WorkingFolder::SetUp();
        LoadStartUpSettings();
        portState.listDevices = [this] { return devices; };
        // An adapter with its stable name: a link in a folder of the test's own.
        put(QStringLiteral("ttyFAKE0"), "");
        ASSERT_TRUE(QDir(dir.path()).mkpath(QStringLiteral("by-id")));
        adapterStableName = dir.filePath(QString::fromLatin1(kAdapterLink));
        ASSERT_TRUE(QFile::link(QStringLiteral("../ttyFAKE0"), adapterStableName));
        adapter = {dir.filePath(QStringLiteral("ttyFAKE0")), QStringLiteral("FT232R USB UART"),
                   QStringLiteral("FTDI"), QStringLiteral("A12345"), adapterStableName};
        put(QStringLiteral("ttyFAKE1"), "");
        modem = {dir.filePath(QStringLiteral("ttyFAKE1")), {}, {}, {}, {}};
    }
    void TearDown() override
    {
        qunsetenv("COM1");
        WorkingFolder::TearDown();
    }

    static QStringList Items(const QComboBox* list)
    {
        QStringList items;
        for (int i = 0; i < list->count(); ++i)
            items << list->itemText(i);
        return items;
    }
    static QComboBox* Row(SerialPortsDialog& dialog, int number)
    {
        for (const auto& row : dialog.rows)
            if (row.number == number)
                return row.devices;
        return nullptr;
    }
    QString AdapterLine() const { return adapter.path + QStringLiteral(" (FT232R USB UART, FTDI, A12345)"); }

    QString adapterStableName;
    SerialDeviceInfo adapter;
    SerialDeviceInfo modem;
    QList<SerialDeviceInfo> devices;
};

TEST_F(SerialPortsWindow, RowsForPortsOneToFourAndEveryNumberInUse)
{
    devices = {adapter, modem};
    put(QStringLiteral("ttyOTHER"), "");  // there, but not listed as a serial port
    ASSERT_TRUE(WritePortMap(PortMapPath(), {{6, QString::fromLatin1(kUnpluggedStableName)},
                              {7, dir.filePath(QStringLiteral("ttyOTHER"))}}));
    portState.portNumber = 9;  // chosen in the settings, mapped nowhere
    SerialPortsDialog dialog;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Serial Ports"));

    QStringList names;
    for (const auto& row : dialog.rows)
        names << row.name->text();
    EXPECT_EQ(names, (QStringList{"COM&1:", "COM&2:", "COM&3:", "COM&4:", "COM&6:", "COM&7:", "COM&9:"}));
    EXPECT_EQ(Items(Row(dialog, 1)), (QStringList{"not mapped", AdapterLine(), modem.path}));
    EXPECT_EQ(Row(dialog, 1)->currentText(), QStringLiteral("not mapped"));
    // A mapped adapter that is not plugged in stays chosen.
    EXPECT_EQ(Row(dialog, 6)->currentText(), QStringLiteral("not plugged in: usb-Prolific_PL2303-if00-port0"));
    EXPECT_EQ(Row(dialog, 7)->currentText(), dir.filePath(QStringLiteral("ttyOTHER")));
}

TEST_F(SerialPortsWindow, OkStoresTheStableNameAndTheNextWindowShowsIt)
{
    devices = {adapter, modem};
    ASSERT_TRUE(WritePortMap(PortMapPath(), {{1, modem.path}}));
    {
        SerialPortsDialog dialog;
        dialog.show();
        Row(dialog, 1)->setCurrentIndex(0);  // not mapped any more
        Row(dialog, 2)->setCurrentIndex(1);  // the adapter
        Row(dialog, 3)->setCurrentIndex(2);  // the modem, which has no stable name
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
    }
    const PortMap expected{{2, adapterStableName}, {3, modem.path}};
    EXPECT_EQ(ReadPortMap(PortMapPath()), expected);

    SerialPortsDialog again;
    EXPECT_EQ(Row(again, 2)->currentText(), AdapterLine());
    again.show();
    Row(again, 2)->setCurrentIndex(0);
    QTest::mouseClick(again.cancelButton, Qt::LeftButton);
    EXPECT_EQ(ReadPortMap(PortMapPath()), expected) << "Cancel writes nothing";
}

// A port on the network is given by a row's Network... button, as in Bramlet's window: a name
// that is not one is told and asked again; it is stored as it is and shown again.
TEST_F(SerialPortsWindow, NetworkPortIsAskedForStoredAndShown)
{
    devices = {adapter};
    const QString farmPort = QStringLiteral("rfc2217://farm-host:3001");
    {
        SerialPortsDialog dialog;
        dialog.show();
        QPushButton* network = dialog.rows[1].network;
        ASSERT_EQ(dialog.rows[1].number, 2);
        EXPECT_EQ(network->text(), QStringLiteral("Network..."));
        QStringList told;
        // The question, answered with a name that is not one; the message that says so; the
        // question again, answered with the farm's port.
        AnswerNextModal<QInputDialog>([&](QInputDialog* ask) {
            told << ask->labelText().section(QLatin1Char('\n'), 0, 0);
            ask->setTextValue(QStringLiteral("rfc2217://farm-host"));
            AnswerNextModal<QMessageBox>([&](QMessageBox* box) {
                told << box->text();
                AnswerNextModal<QInputDialog>([&](QInputDialog* again) {
                    told << again->textValue();
                    again->setTextValue(farmPort);
                    again->accept();
                });
                box->accept();
            });
            ask->accept();
        });
        network->click();
        ASSERT_EQ(told.size(), 3) << "the question, the message and the question again";
        EXPECT_EQ(told[0], QStringLiteral("COM2 opens the network port"));
        EXPECT_TRUE(told[1].startsWith(QStringLiteral("'rfc2217://farm-host' is not a network port: ")))
            << told[1].toStdString();
        EXPECT_EQ(told[2], QStringLiteral("rfc2217://farm-host")) << "asked again with the name given";
        EXPECT_EQ(Row(dialog, 2)->currentText(), QStringLiteral("network port: ") + farmPort);
        EXPECT_FALSE(dialog.ChooseNetworkPort(2, QStringLiteral("/dev/ttyS3"))) << "a device is no network port";
        QTest::mouseClick(dialog.okButton, Qt::LeftButton);
    }
    EXPECT_EQ(ReadPortMap(PortMapPath()), (PortMap{{2, farmPort}}));
    EXPECT_EQ(PortDevicePath(2), farmPort);

    SerialPortsDialog again;
    EXPECT_EQ(Row(again, 2)->currentText(), QStringLiteral("network port: ") + farmPort) << "never as not present";
    EXPECT_EQ(Items(Row(again, 2)), (QStringList{"not mapped", AdapterLine(), "network port: " + farmPort}));
}

TEST_F(SerialPortsWindow, FollowsAdaptersPluggedInAndOut)
{
    devices = {modem};
    SerialPortsDialog dialog;
    dialog.show();
    QComboBox* com2 = Row(dialog, 2);
    com2->setCurrentIndex(1);  // the modem
    EXPECT_EQ(Items(com2), (QStringList{"not mapped", modem.path}));

    devices = {adapter, modem};  // plugged in
    const QStringList both{"not mapped", AdapterLine(), modem.path};
    QTest::qWaitFor([&] { return Items(com2) == both; });
    EXPECT_EQ(Items(com2), both);
    EXPECT_EQ(com2->currentText(), modem.path) << "the choice stays";

    devices = {adapter};  // the chosen one unplugged
    ASSERT_TRUE(QFile::remove(modem.path));
    const QString gone = QStringLiteral("not plugged in: ") + modem.path;
    QTest::qWaitFor([&] { return com2->currentText() == gone; });
    EXPECT_EQ(com2->currentText(), gone);
    EXPECT_EQ(Items(com2), (QStringList{"not mapped", AdapterLine(), gone}));
}

// Beside the port list, the device the chosen number opens; the lists keep their entries.
TEST_F(SerialPortsWindow, SettingsShowTheDeviceTheChosenNumberOpens)
{
    devices = {adapter};
    qputenv("COM1", "/dev/ttyUSB7");
    ASSERT_TRUE(WritePortMap(PortMapPath(), {{2, adapter.path}, {3, QString::fromLatin1(kUnpluggedStableName)}}));
    portState.portNumber = 2;
    SettingsDialog settings;
    settings.show();
    QStringList ports;
    for (int i = 0; i < settings.portList->count(); ++i)
        ports << settings.portList->itemText(i);
    EXPECT_EQ(ports, (QStringList{"COM1", "COM2", "COM3", "COM4"}));

    EXPECT_EQ(settings.deviceLabel->text(), QStringLiteral("Opens ") + adapter.path);
    settings.portList->setCurrentIndex(0);
    EXPECT_EQ(settings.deviceLabel->text(),
              QStringLiteral("Opens /dev/ttyUSB7 (set by COM1 in the environment)"));
    settings.portList->setCurrentIndex(2);
    EXPECT_EQ(settings.deviceLabel->text(), QStringLiteral("Opens usb-Prolific_PL2303-if00-port0 (not present)"));
    EXPECT_EQ(settings.deviceLabel->toolTip(), QString::fromLatin1(kUnpluggedStableName));

    // Mapped in the Serial Ports window, the line follows at once.
    AnswerNextModal<SerialPortsDialog>([&](SerialPortsDialog* ports) {
        Row(*ports, 3)->setCurrentIndex(1);
        ports->okButton->click();
    });
    settings.serialPortsButton->click();
    // A stable name shows as the device it leads to.
    EXPECT_EQ(settings.deviceLabel->text(), QStringLiteral("Opens ") + adapter.path);
    EXPECT_EQ(settings.deviceLabel->toolTip(), adapterStableName);
}

// The device line shows its whole text however long: it wraps, inside a long path where it must,
// and the rows under it move down (the window grows) so that nothing covers it.
TEST_F(SerialPortsWindow, SettingsWrapTheDeviceLineAndKeepTheRowsClearOfIt)
{
    const QByteArray longPath =
        "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2.4.1:1.0-port0-on-the-bench-by-the-window";
    struct Row {
        const char* name;
        QByteArray device;
        int leastLines;
    };
    for (const Row& row : {Row{"pseudo-terminal", "/dev/pts/8", 1}, Row{"long path", longPath, 2}}) {
        SCOPED_TRACE(row.name);
        qputenv("COM1", row.device);
        portState.portNumber = 1;
        SettingsDialog settings;
        settings.show();
        const QString whole = QStringLiteral("Opens %1 (set by COM1 in the environment)").arg(QString::fromLatin1(row.device));
        ASSERT_EQ(settings.deviceLabel->text(), whole);
        const QStringList lines = settings.deviceLabel->shownLines();
        EXPECT_EQ(lines.join(QString()), whole) << "every character shows";
        EXPECT_GE(lines.size(), row.leastLines) << lines.join(QLatin1Char('|')).toStdString();
        const QRect label = settings.deviceLabel->geometry();
        EXPECT_GE(label.height(), int(lines.size()) * settings.deviceLabel->fontMetrics().lineSpacing());
        for (QWidget* below : std::initializer_list<QWidget*>{settings.baudLabel, settings.baudList,
                                                              settings.languageLabel, settings.languageList}) {
            EXPECT_GT(below->y(), label.bottom()) << below->objectName().toStdString();
            EXPECT_LE(below->geometry().bottom(), settings.height()) << "inside the window";
        }
        EXPECT_LE(label.right(), settings.width());
    }
}

// A pseudo-terminal has no control lines: the simulated fixture takes them from the port line.
class FixtureWiredLine : public PortLine {
public:
    FixtureWiredLine(std::unique_ptr<PortLine> line, targetsim::Controller& board)
        : line_(std::move(line)), board_(board) {}

    bool Open() override { return line_->Open(); }
    bool IsOpen() const override { return line_->IsOpen(); }
    void Close() override { line_->Close(); }
    bool ApplySettings(const LineSettings& s) override { return line_->ApplySettings(s); }
    bool RequestLowLatency() override { return line_->RequestLowLatency(); }
    void RestoreLatency() override { line_->RestoreLatency(); }
    bool SetDtr(bool on) override
    {
        board_.SetDtr(on);
        return true;
    }
    bool SetRts(bool on) override
    {
        board_.SetRts(on);
        return true;
    }
    qint64 BytesWaiting() override { return line_->BytesWaiting(); }
    qint64 Read(unsigned char* buffer, qint64 n) override { return line_->Read(buffer, n); }
    bool Write(const unsigned char* bytes, qint64 n) override { return line_->Write(bytes, n); }
    bool WaitWritten(int stallMs) override { return line_->WaitWritten(stallMs); }
    bool WaitForData(int timeoutMs) override { return line_->WaitForData(timeoutMs); }
    void Purge(PurgeScope scope) override { line_->Purge(scope); }
    QString ErrorText() const override { return line_->ErrorText(); }

private:
    std::unique_ptr<PortLine> line_;
    targetsim::Controller& board_;
};

// Selects the item of an entry drop-down whose lines are `lines`; fails the test when there is none.
void Choose(QComboBox* list, const char* lines)
{
    const int index = list->findData(QString::fromLatin1(lines));
    ASSERT_GE(index, 0) << lines;
    list->setCurrentIndex(index);
}

// Every entry the lines can make is offered in one drop-down, the same list as Bramlet's Serial
// Ports window; each choice is kept as its spelling and shown again as it was chosen.
TEST_F(SerialPortsWindow, EntryDropDownOffersEveryPairOfLines)
{
    struct Choice {
        const char* lines;
        const char* caption;
    };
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
    const auto firstRow = [](SerialPortsDialog& dialog) {
        return std::find_if(dialog.rows.begin(), dialog.rows.end(), [](const auto& r) { return r.number == 1; });
    };
    SerialPortsDialog dialog;
    const auto row = firstRow(dialog);
    ASSERT_NE(row, dialog.rows.end());
    EXPECT_FALSE(row->entry->isEditable());
    ASSERT_EQ(row->entry->count(), int(std::size(choices)));
    for (int i = 0; i < row->entry->count(); ++i) {
        EXPECT_EQ(row->entry->itemText(i), QString::fromLatin1(choices[i].caption));
        EXPECT_EQ(row->entry->itemData(i).toString(), QString::fromLatin1(choices[i].lines));
    }
    for (const Choice& choice : choices) {
        SCOPED_TRACE(choice.lines);
        {
            SerialPortsDialog edit;
            Choose(firstRow(edit)->entry, choice.lines);
            edit.okButton->click();
        }
        EXPECT_EQ(EntryLinesText(ReadPortEntry(1)), QString::fromLatin1(choice.lines));
        SerialPortsDialog again;
        EXPECT_EQ(firstRow(again)->entry->currentText(), QString::fromLatin1(choice.caption));
    }
}

// Test plays the row's entry on the fixture and tells the board's answer to the zero byte; OK
// keeps the entry beside the map, and refuses one that is no sequence.
TEST_F(SerialPortsWindow, TestPlaysTheEntryAndOkKeepsIt)
{
    targetsim::Options options;
    options.protocol = targetsim::Protocol::Uploader;
    ASSERT_TRUE(targetsim::ParseFixture("!rts,dtr", options.fixture));
    targetsim::Controller board(options);
    ASSERT_TRUE(board.Start());
    qputenv("COM1", QByteArray::fromStdString(board.DevicePath()));
    struct PortStateBack {
        ~PortStateBack()
        {
            portState.makeLine = MakeUploadLine;
            portState.settle = SleepFor;
        }
    } back;
    portState.settle = [](std::chrono::milliseconds) {};
    portState.makeLine = [&board](const QString& device) -> std::unique_ptr<PortLine> {
        return std::make_unique<FixtureWiredLine>(MakeUploadLine(device), board);
    };

    SerialPortsDialog dialog;
    const auto row = std::find_if(dialog.rows.begin(), dialog.rows.end(),
                                  [](const auto& r) { return r.number == 1; });
    ASSERT_NE(row, dialog.rows.end());
    EXPECT_EQ(row->entry->currentText(), QStringLiteral("none"));
    Choose(row->entry, "!rts,dtr");
    row->resetMs->setValue(20);
    QString shown;
    const auto answer = [&shown] {
        AnswerNextModal<QMessageBox>([&shown](QMessageBox* box) {
            shown = box->text();
            box->accept();
        });
    };
    answer();
    row->test->click();
    EXPECT_EQ(shown, QStringLiteral("COM1: the board answered the zero byte with C5h after reset on "
                                    "!RTS, bootstrap pin on DTR, 20 ms pulse, 50 ms settle."));
    EXPECT_EQ(board.GetStats().modesEntered,
              std::vector<targetsim::Mode>{targetsim::Mode::Bootstrap});
    EXPECT_FALSE(portState.handle);

    // The drop-down offers no such entry; one that came into it all the same is refused.
    ASSERT_LT(row->entry->findData(QStringLiteral("dtr,dtr")), 0);
    row->entry->addItem(QStringLiteral("dtr,dtr"), QStringLiteral("dtr,dtr"));
    Choose(row->entry, "dtr,dtr");
    answer();
    dialog.okButton->click();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("COM1: \"dtr,dtr\" is not a bootstrap entry.")))
        << shown.toStdString();
    EXPECT_EQ(ReadPortEntry(1), BootEntry{});

    Choose(row->entry, "!rts,dtr");
    EXPECT_EQ(row->boardPresent->currentText(), QStringLiteral("none"));
    Choose(row->boardPresent, "!dsr");
    EXPECT_EQ(row->boardPresent->currentText(), QStringLiteral("!DSR"));
    dialog.okButton->click();
    BootEntry kept = *ParseEntryLines(QStringLiteral("!rts,dtr"));
    kept.resetMs = 20;
    kept.boardPresent = BoardPresentLine{ModemInput::Dsr, true};
    EXPECT_EQ(ReadPortEntry(1), kept);
    SerialPortsDialog again;
    const auto keptRow = std::find_if(again.rows.begin(), again.rows.end(), [](const auto& r) { return r.number == 1; });
    EXPECT_EQ(keptRow->boardPresent->currentData().toString(), QStringLiteral("!dsr"));
}

}  // namespace
