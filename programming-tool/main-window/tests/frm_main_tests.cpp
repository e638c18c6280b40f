/*
 * Checks the main window of the programming tool with gtest. It covers how the command line names
 * the start profile, the version text, start-up and shutdown against an unusable or silent serial
 * port, and the Erase & Program page. Each test gets a fresh settings store, working folder and
 * profile from MainWindowFixture, and points the window at a port path through the COM1
 * environment variable. ModalAnswerer records each box and dialog the window opens and can run a
 * callback while it is up, so a test can inspect the window mid-operation. SilentTarget's Drain
 * shows which bytes reached the port.
 */
#include "main_window_fixture.h"

#include "frm_profile_properties.h"

#include <QAccessible>
#include <QAction>
#include <QHelpEvent>
#include <QListWidget>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTest>
#include <QToolTip>

// ---- Command line -----------------------------------------------------------------------------

struct CommandLineCase {
    // Becomes the test's name suffix through the generator lambda passed to
    // INSTANTIATE_TEST_SUITE_P.
    const char* name;
    const char* commandLine;
    const char* profile;  // CurrentProfile.Name afterwards
};

class CommandLine : public ::testing::TestWithParam<CommandLineCase> {};

TEST_P(CommandLine, NamesTheStartProfile)
{
    // Clearing first keeps a name left by an earlier test from passing the cases that expect an
    // empty profile; the reset after the check keeps this one from leaking onward.
    CurrentProfile = ProfileRecord{};
    ParseCommandLine(QString::fromUtf8(GetParam().commandLine));
    EXPECT_EQ(CurrentProfile.Name, QString::fromUtf8(GetParam().profile));
    CurrentProfile = ProfileRecord{};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandLine,
    ::testing::Values(CommandLineCase{"empty", "", ""},
                      CommandLineCase{"profile", "/PWorkshop", "Workshop"},
                      CommandLineCase{"inner_blank_kept", "/P Bench 2 ", "Bench 2"},
                      CommandLineCase{"lower_case_after_other_item", "/x /pTest", "Test"},
                      CommandLineCase{"last_one_counts", "/PFirst /PSecond", "Second"},
                      CommandLineCase{"letter_alone", "/P", ""},
                      CommandLineCase{"only_first_letter_is_option", "/Profile=X", "rofile=X"},
                      CommandLineCase{"no_slash_is_one_item", "PShop", "Shop"},
                      CommandLineCase{"leading_blanks", "  /   P  Line 1", "Line 1"},
                      CommandLineCase{"apostrophe", "/PO'Brien", "O'Brien"},
                      CommandLineCase{"other_items_only", "/x /y", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VersionTextTest, ReadsMajorMinorAndBuild)
{
    EXPECT_EQ(VersionText(), "V1.3, Build 3");
}

// ---- Start-up and shutdown ----------------------------------------------------------------------

class MainWindowStartup : public MainWindowFixture {};

TEST_F(MainWindowStartup, BadPortShowsCommErrorThenNotRespondingAndEndsReady)
{
    // A path with no device behind it makes opening port 1 fail; the error text names both the
    // path and the port number.
    qputenv("COM1", QByteArray("/nonexistent/ttyBramlet"));
    ModalAnswerer answerer;
    // Both flags start true, so the checks below fail if the box callback never runs.
    bool eraseEnabledDuringReset = true;
    bool windowEnabledDuringReset = true;
    QImage panelsDuringReset;
    RecordingMain window(kFastTickMs);
    // The panel strip is compared as pixels, so the texts shown while the window is locked must
    // match those shown after.
    auto panels = [&window] { return Child<QWidget>(window, "sta")->grab().toImage(); };
    // This runs while the not-responding box is up, which is still inside the reset, so it
    // captures the window's locked state.
    answerer.onBox = [&](const SeenBox& box) {
        if (box.text == NotResponding()) {
            eraseEnabledDuringReset = Child<QPushButton>(window, "cmdC167EraseProgram")->isEnabled();
            windowEnabledDuringReset = window.isEnabled();
            panelsDuringReset = panels();
        }
    };
    EXPECT_FALSE(Child<QPushButton>(window, "cmdC167EraseProgram")->isEnabled());
    window.Load(QString());

    // Asserting the count first keeps the indexing below in range.
    ASSERT_EQ(answerer.Boxes().size(), 2u);
    // The port error first, then what went wrong.
    EXPECT_TRUE(answerer.Boxes()[0].text.startsWith(
        "Comm port error.\nPlease choose another COMM Port\nin the Profile..., Properties menu\n\n"
        "There is no device /nonexistent/ttyBramlet (port 1).\n"))
        << answerer.Boxes()[0].text.toStdString();
    EXPECT_EQ(answerer.Boxes()[0].title, QCoreApplication::applicationName());
    EXPECT_EQ(answerer.Boxes()[0].icon, QMessageBox::Warning);
    EXPECT_EQ(answerer.Boxes()[1].text, NotResponding());
    // The not-responding box uses the window caption as its title, while the port error uses the
    // application name.
    EXPECT_EQ(answerer.Boxes()[1].title, Caption("Default"));
    EXPECT_FALSE(eraseEnabledDuringReset);
    EXPECT_FALSE(windowEnabledDuringReset);

    EXPECT_EQ(window.windowTitle(), Caption("Default"));
    EXPECT_EQ(window.StatusText(2), "V1.3, Build 3");
    EXPECT_EQ(window.StatusText(1), "Ready");
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.isEnabled());
    // The status texts read the same while the window is locked as after.
    EXPECT_EQ(panelsDuringReset, panels());
    EXPECT_TRUE(Child<QPushButton>(window, "cmdC167EraseProgram")->isEnabled());
    EXPECT_TRUE(Child<QRadioButton>(window, "CpuFlash")->isChecked());
    EXPECT_EQ(Child<QLineEdit>(window, "txtC167ApplFile")->text(), "Appl.sre");
    EXPECT_TRUE(Child<QWidget>(window, "fraTab1")->isVisible());
    EXPECT_FALSE(Child<QWidget>(window, "fraMonitor")->isVisible());
    // A first start against an empty store registers exactly one profile.
    EXPECT_EQ(SettingsStore::ListSection("Profiles").size(), 1);

    EXPECT_TRUE(window.close());
    EXPECT_TRUE(window.IsShutDown());
    // Closing the window stores the profile in use as the last used one.
    EXPECT_EQ(SettingsStore::Read("General", "ProfileLastUsed", "none"), "Default");
}

struct StartProfileCase {
    const char* name;
    const char* commandLine;
    const char* lastUsed;  // nullptr: not stored
    const char* expected;  // profile read and shown
    // True when the first box must be the "not a valid Profile" warning.
    bool warns;
};

class MainWindowStartProfile : public MainWindowFixture,
                               public ::testing::WithParamInterface<StartProfileCase> {};

TEST_P(MainWindowStartProfile, ChoosesReadsAndSavesIt)
{
    // A port that opens but never answers lets start-up run on to the not-responding box.
    SilentTarget target;
    qputenv("COM1", target.Path());
    CreateDefaultProfile();
    for (const char* name : {"Workshop", "Line 2"}) {
        CreateProfile(name);
        SettingsStore::Write(name, "COMSettings", QStringLiteral("%1,N,8,1").arg(name == QString("Workshop") ? 19200 : 9600));
    }
    // A null lastUsed leaves the key unset, as on a first start.
    if (GetParam().lastUsed)
        SettingsStore::Write("General", "ProfileLastUsed", GetParam().lastUsed);

    ModalAnswerer answerer;
    {
        // Inside its own scope, the window is destroyed before the store is read at the end.
        RecordingMain window(kFastTickMs);
        window.Load(QString::fromUtf8(GetParam().commandLine));
        const QString expected = QString::fromUtf8(GetParam().expected);
        EXPECT_EQ(window.windowTitle(), Caption(expected));
        EXPECT_EQ(CurrentProfile.Name, expected);
        const QString warning = "The Profile '" + expected + "' is not a valid Profile!";
        // Only the first box is checked, because the not-responding box follows the warning.
        const bool warned = !answerer.Boxes().empty() && answerer.Boxes()[0].text == warning;
        EXPECT_EQ(warned, GetParam().warns) << answerer.Texts().join(" | ").toStdString();
        if (warned) {
            // The warning carries the fixed tool title, not the caption with the profile name.
            EXPECT_EQ(answerer.Boxes()[0].title, "Altamar Controller Programming Tool");
        }
        if (expected == "Workshop") {
            EXPECT_EQ(CurrentProfile.COMSettings, "19200,N,8,1");
        }
        if (expected == "Line 2") {
            EXPECT_EQ(CurrentProfile.COMSettings, "9600,N,8,1");
        }
        window.close();
    }
    // Even an unregistered or deleted name such as "Ghost" or "Gone" is stored as last used.
    EXPECT_EQ(SettingsStore::Read("General", "ProfileLastUsed", "none"), GetParam().expected);
}

// A command-line profile wins over the stored last used one, and that wins over Default.
// "/pworkshop" raises no warning and keeps its lower case, so the Workshop baud check does not
// apply to it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainWindowStartProfile,
    ::testing::Values(StartProfileCase{"command_line", "/PWorkshop", "Line 2", "Workshop", false},
                      StartProfileCase{"last_used", "", "Line 2", "Line 2", false},
                      StartProfileCase{"first_start", "", nullptr, "Default", false},
                      StartProfileCase{"command_line_case", "/pworkshop", nullptr, "workshop", false},
                      StartProfileCase{"unregistered", "/PGhost", nullptr, "Ghost", true},
                      StartProfileCase{"deleted_last_used", "", "Gone", "Gone", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainWindowStartup, SilentTargetGetsTheZeroByteAndTheNotRespondingBox)
{
    SilentTarget target;
    qputenv("COM1", target.Path());
    ModalAnswerer answerer;
    RecordingMain window(kFastTickMs);
    window.Load(QString());
    EXPECT_EQ(answerer.Texts(), QStringList{NotResponding()});
    EXPECT_EQ(answerer.Boxes()[0].title, Caption("Default"));
    // Each reset sends the target one zero byte and then waits for an answer that never comes.
    EXPECT_EQ(target.Drain(1000), QByteArray(1, '\0'));

    // Reset does the same again, and the window ends enabled.
    answerer.Clear();
    QTest::mouseClick(Child<QPushButton>(window, "cmdReset"), Qt::LeftButton);
    EXPECT_EQ(answerer.Texts(), QStringList{NotResponding()});
    EXPECT_EQ(target.Drain(1000), QByteArray(1, '\0'));
    EXPECT_TRUE(window.isEnabled());
    EXPECT_TRUE(Child<QPushButton>(window, "cmdReset")->isEnabled());
    // After the reset ends, the controls that were locked during it are enabled again.
    EXPECT_TRUE(Child<QMenu>(window, "mnuProfile")->menuAction()->isEnabled());
}

TEST_F(MainWindowStartup, CloseDuringAnOperationHappensWhenItEnds)
{
    SilentTarget target;
    qputenv("COM1", target.Path());
    ModalAnswerer answerer;
    RecordingMain window(kFastTickMs);
    bool closedDuringReset = true;
    // Closing from inside the box asks for a shutdown mid-reset. The flag starts true, so a
    // callback that never ran fails the check.
    answerer.onBox = [&](const SeenBox&) {
        window.close();
        closedDuringReset = window.IsShutDown();
    };
    window.Load(QString());
    EXPECT_FALSE(closedDuringReset);
    // qWaitFor spins the event loop until the deferred close runs, or until its default timeout.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window.IsShutDown(); })) << "the close asked for during the reset";
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(SettingsStore::Read("General", "ProfileLastUsed", "none"), "Default");
}

// ---- Erase & Program page without a target -----------------------------------------------------

class MainWindowPage : public MainWindowFixture {
protected:
    // Each test starts with a loaded window. The start-up box and reset byte are cleared, so a
    // test sees only its own output.
    void SetUp() override
    {
        MainWindowFixture::SetUp();
        qputenv("COM1", target_.Path());
        window_ = std::make_unique<RecordingMain>(kFastTickMs);
        window_->Load(QString());
        answerer_.Clear();
        target_.Drain(1000);
    }
    void TearDown() override
    {
        // The window goes before the base TearDown restores the environment and working folder it
        // was built under.
        window_.reset();
        MainWindowFixture::TearDown();
    }
    SilentTarget target_;
    ModalAnswerer answerer_;
    std::unique_ptr<RecordingMain> window_;
};

TEST_F(MainWindowPage, MissingApplicationFileSendsNothingAndSavesNothing)
{
    // A snapshot of the profile's section shows that the failed attempt writes nothing.
    const auto before = SettingsStore::ListSection("Default");
    auto* field = Child<QLineEdit>(*window_, "txtC167ApplFile");
    field->clear();
    QTest::keyClicks(field, "missing.sre");
    // Typing updates the current profile at once, before any button is pressed.
    EXPECT_EQ(CurrentProfile.C167ApplFile, "missing.sre");
    QTest::mouseClick(Child<QPushButton>(*window_, "cmdC167EraseProgram"), Qt::LeftButton);

    ASSERT_EQ(answerer_.Boxes().size(), 1u);
    EXPECT_EQ(answerer_.Boxes()[0].text, "Error loading file. Please check the Appl. File name");
    EXPECT_EQ(answerer_.Boxes()[0].title, QCoreApplication::applicationName());
    EXPECT_EQ(answerer_.Boxes()[0].icon, QMessageBox::Warning);
    // A short wait is enough to show that no byte was sent.
    EXPECT_EQ(target_.Drain(50), QByteArray());
    EXPECT_EQ(SettingsStore::ListSection("Default"), before);
    EXPECT_TRUE(Child<QPushButton>(*window_, "cmdC167EraseProgram")->isEnabled());
}

TEST_F(MainWindowPage, BrowseSetsTheChosenFileAndCancelKeepsItWithTheFolderRestored)
{
    // An empty file is enough; the dialog needs an existing file to accept.
    QFile file(work_.filePath("chosen.sre"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Browse must leave the process's current folder as it found it, whether the dialog is
    // accepted or cancelled.
    const QString folder = QDir::currentPath();
    auto* field = Child<QLineEdit>(*window_, "txtC167ApplFile");

    QString title;
    QStringList filters;
    answerer_.onFileDialog = [&](QFileDialog* dialog) {
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        // As an operator types the name into the dialog's file name field and presses Open.
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(work_.filePath("chosen.sre"));
        static_cast<QDialog*>(dialog)->accept();
    };
    QTest::mouseClick(Child<QPushButton>(*window_, "cmdC167ApplFileBrowse"), Qt::LeftButton);
    EXPECT_EQ(title, "Select a File");
    EXPECT_EQ(filters, QStringList({"S-Record File (*.sre)", "Binary File (*.bin)"}));
    EXPECT_EQ(field->text(), work_.filePath("chosen.sre"));
    EXPECT_EQ(CurrentProfile.C167ApplFile, work_.filePath("chosen.sre"));
    EXPECT_EQ(QDir::currentPath(), folder);

    answerer_.onFileDialog = [](QFileDialog* dialog) {
        // The dialog moves the current folder away before cancelling, so the check below shows
        // that the window puts it back.
        QDir::setCurrent(QDir::tempPath());  // as a dialog may do
        dialog->reject();
    };
    QTest::mouseClick(Child<QPushButton>(*window_, "cmdC167ApplFileBrowse"), Qt::LeftButton);
    EXPECT_EQ(field->text(), work_.filePath("chosen.sre"));
    EXPECT_EQ(QDir::currentPath(), folder);
}

TEST_F(MainWindowPage, MonitorAddressFieldsTakeHexDigitsOnly)
{
    auto* from = Child<QLineEdit>(*window_, "txtMonitorAddressFrom");
    ASSERT_NE(from, nullptr);
    // Non-hex characters are refused and the field stops at six digits: "1g2-aFz345678" keeps 1,
    // 2, a, F, 3 and 4, then rejects the rest.
    QTest::keyClicks(from, "1g2-aFz345678");
    EXPECT_EQ(from->text(), "12aF34");
}

TEST_F(MainWindowPage, ControlsCarryTheirNames)
{
    // The tests find widgets by object name, so these names must stay as they are.
    for (const char* name : {"Tab1", "fraTab1", "cmdReset", "sta", "staPanel1", "staPanel2",
                             "staPanel3", "fraC167Program", "CpuFlash", "ExternalFlash",
                             "DataFlash", "lblC167ApplFile", "txtC167ApplFile",
                             "cmdC167ApplFileBrowse", "cmdC167EraseProgram", "Timer1", "dlg",
                             "fraMonitor", "mnuProfile", "mnuProperties", "mnuSerialPorts", "mnuExit"})
        EXPECT_NE(window_->findChild<QObject*>(name), nullptr) << name;
    EXPECT_EQ(Child<QMenu>(*window_, "mnuProfile")->title(), "&File");
    QStringList entries;
    for (QAction* entry : Child<QMenu>(*window_, "mnuProfile")->actions())
        entries << (entry->isSeparator() ? "-" : entry->text());
    EXPECT_EQ(entries, (QStringList{"Prop&erties...", "Serial &Ports...", "-", "E&xit"}));
    // The doubled ampersand shows one literal "&"; the single one marks the shortcut letter.
    EXPECT_EQ(Child<QPushButton>(*window_, "cmdC167EraseProgram")->text(), "Er&ase && Program");
    EXPECT_EQ(Child<QTabBar>(*window_, "Tab1")->tabText(0), "&C167");
}

// A screen reader reads each status panel's text, and "Status panel N" as its description.
TEST_F(MainWindowPage, StatusPanelsExposeTheirTextToScreenReaders)
{
    // Only panel 1 is changed; the loop checks that each panel reports its own current text.
    window_->SetStatusText(1, "CPU: Erasing Bank 2 ..., Error");
    for (int n = 1; n <= 3; ++n) {
        auto* panel = window_->findChild<QWidget*>(QStringLiteral("staPanel%1").arg(n));
        QAccessibleInterface* a = QAccessible::queryAccessibleInterface(panel);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->text(QAccessible::Name), window_->StatusText(n));
        EXPECT_EQ(a->text(QAccessible::Description), QStringLiteral("Status panel %1").arg(n));
    }
}

// Both openings are recorded, but only one manager exists as a child. The window keeps and reuses
// it next to the file dialog created by Browse.
TEST_F(MainWindowPage, ProfileManagerOpensModallyIsKeptAndExitStillEnds)
{
    auto* properties = window_->findChild<QAction*>("mnuProperties");
    properties->trigger();
    properties->trigger();
    EXPECT_EQ(answerer_.Dialogs().size(), 2);
    EXPECT_EQ(window_->findChildren<QDialog*>(QString(), Qt::FindDirectChildrenOnly).size(), 2)
        << "the file dialog and one Profile Manager";
    // Exit must still shut the window down after the manager has been shown.
    window_->findChild<QAction*>("mnuExit")->trigger();
    EXPECT_TRUE(window_->IsShutDown());
    EXPECT_FALSE(window_->isVisible());
}

// After the Profile Manager applies another profile, the field keeps the name it showed, while
// Erase & Program checks the file the applied profile names, and the not-responding box names it.
TEST_F(MainWindowPage, AppliedProfileIsWhatErasePrograms)
{
    // The field's own file exists, so the load error below can only come from the applied
    // profile's missing line2.sre.
    QFile shown(work_.filePath("Appl.sre"));
    ASSERT_TRUE(shown.open(QIODevice::WriteOnly));
    shown.close();
    CreateProfile("Line 2");
    SettingsStore::Write("Line 2", "C167ApplFile", "line2.sre");  // no such file
    answerer_.onDialog = [](QDialog* dialog) {
        auto* manager = qobject_cast<frmProfileProperties*>(dialog);
        ASSERT_NE(manager, nullptr);
        const auto found = manager->lstProfiles->findItems("Line 2", Qt::MatchExactly);
        ASSERT_EQ(found.size(), 1);
        manager->lstProfiles->setCurrentItem(found.first());
        manager->cmdOK->click();
    };
    window_->findChild<QAction*>("mnuProperties")->trigger();
    EXPECT_EQ(window_->windowTitle(), Caption("Line 2"));
    EXPECT_EQ(Child<QLineEdit>(*window_, "txtC167ApplFile")->text(), "Appl.sre");
    // Applying the profile reopens the port and resets, and that output is drained so the later
    // check sees only the click's bytes.
    target_.Drain(200);  // the port was reopened

    QTest::mouseClick(Child<QPushButton>(*window_, "cmdC167EraseProgram"), Qt::LeftButton);
    EXPECT_EQ(answerer_.Texts(), QStringList{"Error loading file. Please check the Appl. File name"});
    EXPECT_EQ(target_.Drain(50), QByteArray());

    answerer_.Clear();
    QTest::mouseClick(Child<QPushButton>(*window_, "cmdReset"), Qt::LeftButton);
    ASSERT_EQ(answerer_.Texts(), QStringList{NotResponding()});
    EXPECT_EQ(answerer_.Boxes()[0].title, Caption("Line 2"));
}

// A long status text (a file chosen with its full path) neither widens the fixed window nor
// loses its end: the panel leaves out the middle, and the text itself stays whole.
TEST_F(MainWindowPage, LongStatusTextShowsItsStartAndEnd)
{
    // The window has a fixed size, so a long text must shorten in its panel and not grow the
    // window.
    const QSize size = window_->size();
    const QString text = "C167: Sending Loader /home/operator/projects/line-2/loaders/current/"
                         "LoaderC167.sre Part 2 ..., Done";
    window_->SetStatusText(1, text);
    QCoreApplication::processEvents();
    EXPECT_EQ(window_->size(), size);
    EXPECT_EQ(window_->StatusText(1), text);
    auto* panel = Child<StatusPanel>(*window_, "staPanel1");
    const QString shown = panel->ShownText();
    EXPECT_TRUE(shown.startsWith("C167: Sending")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("..., Done")) << shown.toStdString();
    // The shortened text must fit inside the panel's width.
    EXPECT_LT(panel->fontMetrics().horizontalAdvance(shown), panel->width());
    // Its tool tip shows it whole; a text that fits has none.
    const auto tip = [panel] {
        // A synthetic tool-tip request at (2,2) is sent the way a hovering mouse would send it.
        QHelpEvent help(QEvent::ToolTip, QPoint(2, 2), panel->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(panel, &help);
        // A widget without a tip ignores the request.
        return help.isAccepted() && QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    EXPECT_EQ(tip(), text);

    window_->SetStatusText(1, "Ready");
    EXPECT_EQ(panel->ShownText(), "Ready");
    // Once the text fits again, the panel offers no tip.
    EXPECT_EQ(tip(), QString());
}
