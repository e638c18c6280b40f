// The Profile Manager: first opening, change marking, Apply / OK / Cancel, the profile list,
// the key filters, the file dialog and what the window makes of stored values it does not offer.
#include "port_map.h"
#include "window_fixture.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

namespace {

// Item texts in row order, so that order and contents are compared together.
QStringList ListNames(const QListWidget* list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

// Gives -1 when the name is not listed.
int RowOf(const QListWidget* list, const QString& name)
{
    return static_cast<int>(ListNames(list).indexOf(name));
}

// A failing ASSERT only leaves this helper. The test is still marked as failed, but the caller's
// next lines go on running.
void Choose(QComboBox* list, const QString& entry)
{
    const int index = list->findText(entry);
    ASSERT_GE(index, 0) << entry.toStdString();
    list->setCurrentIndex(index);
}

}  // namespace

using ProfileManager = ProfileWindowFixture;

TEST_F(ProfileManager, FirstOpeningShowsTheDefaultProfileWithApplyDisabled)
{
    frmProfileProperties& w = Open();

    EXPECT_EQ(w.windowTitle(), "Profile Manager");
    EXPECT_EQ(w.windowIcon().cacheKey(), main.icon.cacheKey());
    // These values come from the Default profile that SetUp created and read into CurrentProfile.
    EXPECT_EQ(w.cboCPU->currentText(), "C167");
    EXPECT_EQ(w.cboCOMPort->currentText(), "1");
    EXPECT_EQ(w.cboCOMBaudRate->currentText(), "38400");
    EXPECT_EQ(w.cboCOMDataBits->currentText(), "8");
    EXPECT_EQ(w.cboCOMParity->currentText(), "None");
    EXPECT_EQ(w.cboCOMStopBits->currentText(), "1");
    // warnings collects what the profile code reports through the handler SetUp installed. None
    // are expected for a fresh Default.
    EXPECT_FALSE(w.cmdApply->isEnabled());
    EXPECT_TRUE(warnings.isEmpty());

    // One tab; only its page is shown; the rest of the form is there but hidden.
    ASSERT_EQ(w.Tab1->count(), 1);
    EXPECT_EQ(w.Tab1->tabText(0), "&General");
    // Pages are numbered from 1, so page 1 is fraTab1[1].
    EXPECT_EQ(w.CurrentPage(), 1);
    EXPECT_TRUE(w.fraTab1[1]->isVisible());
    // fraTab1 is indexed from 1 to PageCount, so every page after the first is expected hidden.
    for (int i = 2; i <= frmProfileProperties::PageCount; ++i)
        EXPECT_FALSE(w.fraTab1[i]->isVisible()) << i;
    EXPECT_TRUE(w.fraOverview->isHidden());
    EXPECT_TRUE(w.txtPreLoaderFile->isHidden());
    EXPECT_TRUE(w.txtCOMInBuffersize->isHidden());
    // The buffer size field is both hidden and disabled, but Apply still writes its stored value
    // (see ApplyCarriesEveryStoredValueThrough).
    EXPECT_FALSE(w.txtCOMInBuffersize->isEnabled());
    EXPECT_TRUE(w.cmdOK->isDefault());
    EXPECT_EQ(w.cboCOMParity->itemText(0), "Even");
    EXPECT_EQ(w.cboCOMBaudRate->count(), 8);
    // Typing limits: 4 characters for mask and address fields, 1 for active levels, 8 for file
    // offsets.
    EXPECT_EQ(w.txtIndBusyMask->maxLength(), 4);
    EXPECT_EQ(w.txtIndFailActLev->maxLength(), 1);
    EXPECT_EQ(w.txtDS1994ApplFileOffset->maxLength(), 8);
    // Every control is found by its form name.
    for (const char* name : {"lstProfiles", "cmdNew", "cmdDelete", "cmdCancel", "dlg", "fraIndBusy",
                             "txtAT45D0x1ApplFile", "cmdDS1994LoaderFileBrowse", "cmdPreLoaderFileBrowse"})
        EXPECT_NE(w.findChild<QObject*>(QString::fromLatin1(name)), nullptr) << name;

    // Clicking the only tab again keeps its page.
    emit w.Tab1->tabBarClicked(0);
    // Emitting tabBarClicked directly simulates the click without needing the tab's position on
    // screen.
    EXPECT_TRUE(w.fraTab1[1]->isVisible());
}

// Beside the port list, the device the chosen number opens; the list keeps its entries.
TEST_F(ProfileManager, PortListShowsTheDeviceTheNumberOpens)
{
    // The path is never created, so the map points port 2 at a device that is not present.
    const QString unplugged = dir_.filePath("by-id/usb-FTDI_A50285BI-if00-port0");
    // The map is written before the first opening, so the window reads it when it is built.
    ASSERT_TRUE(WritePortMap(PortMapPath(), {{2, unplugged}}));
    frmProfileProperties& w = Open();
    // Four ports are listed.
    EXPECT_EQ(w.cboCOMPort->count(), 4);
    const QString pts = pty_.SlavePath().mid(5);  // "pts/3" for /dev/pts/3
    EXPECT_EQ(w.lblCOMPortDevice->text(), pts);
    // SetUp points COM1 at the pseudo-terminal, so port 1 shows the terminal's slave device and
    // names the variable as the source.
    EXPECT_TRUE(w.lblCOMPortDevice->toolTip().endsWith("(set by the environment variable COM1)."));

    Choose(w.cboCOMPort, "2");
    // "2" is chosen from the list, and the label reports the mapped path as absent.
    EXPECT_EQ(w.lblCOMPortDevice->text(), "not present");
    EXPECT_EQ(w.lblCOMPortDevice->toolTip(),
              "Port 2 opens " + unplugged + ", which is not present (chosen in File > Serial Ports...).");

    // The map changed while the window was hidden: the next opening shows it.
    w.hide();
    // The map is changed while the window is hidden. Open reuses the same window object and shows
    // it again.
    ASSERT_TRUE(WritePortMap(PortMapPath(), {{2, pty_.SlavePath()}}));
    Open();
    // Port 2 is still chosen from before the window was hidden, and the label now shows the
    // terminal because the map was read again.
    EXPECT_EQ(w.lblCOMPortDevice->text(), pts);
}

TEST_F(ProfileManager, BaudChangeEnablesApplyWhichWritesMakesCurrentAndReopensThePort)
{
    // The port is opened from Default's 38400 setting before the window is shown, so the later
    // reopening can be seen in the line speed.
    OpenCommPort(main.comm, main.host);
    ASSERT_TRUE(main.comm.PortOpen());
    ASSERT_EQ(pty_.LineSpeed(), static_cast<speed_t>(B38400));

    frmProfileProperties& w = Open();
    // The operator moves down the list with the keyboard: 38400 -> 57600.
    w.cboCOMBaudRate->setFocus();
    QTest::keyClick(w.cboCOMBaudRate, Qt::Key_Down);
    ASSERT_EQ(w.cboCOMBaudRate->currentText(), "57600");
    // Changing the baud rate with the keyboard enables Apply.
    EXPECT_TRUE(w.cmdApply->isEnabled());

    QTest::mouseClick(w.cmdApply, Qt::LeftButton);

    // COMSettings is written as rate, parity letter, data bits, stop bits, separated by commas.
    EXPECT_EQ(StoredDefault("COMSettings"), "57600,N,8,1");
    EXPECT_EQ(CurrentProfile.COMSettings, "57600,N,8,1");
    // main.captions gets one entry for each ProfileApplied signal, so Apply emitted it exactly
    // once, with Default as the current profile.
    EXPECT_EQ(main.captions, QStringList{"Default"});
    EXPECT_TRUE(main.comm.PortOpen());
    EXPECT_EQ(main.comm.Settings, "57600,N,8,1");
    // The master side reads back the line settings, which shows the port was really reopened at
    // 57600.
    EXPECT_EQ(pty_.LineSpeed(), static_cast<speed_t>(B57600));
    EXPECT_TRUE(main.host.messages.isEmpty()) << main.host.messages.join('|').toStdString();
    // Apply leaves the window open and the button as it was.
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(w.cmdApply->isEnabled());
}

TEST_F(ProfileManager, CPUOnlyChangeLeavesApplyDisabledButOKWritesIt)
{
    frmProfileProperties& w = Open();
    Choose(w.cboCPU, "ST10F168");
    // Changing only the CPU does not enable Apply. OK writes the change anyway.
    EXPECT_FALSE(w.cmdApply->isEnabled());

    QTest::mouseClick(w.cmdOK, Qt::LeftButton);

    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(StoredDefault("ProcessorCode"), "ST10F168");
    EXPECT_EQ(CurrentProfile.ProcessorCode, "ST10F168");
    // OK emits ProfileApplied once as well.
    EXPECT_EQ(main.captions.size(), 1);
}

// Apply carries every value of the profile through, the hidden ones included; the three port
// flags come from the current profile and the C168 loader is always the fixed one.
TEST_F(ProfileManager, ApplyCarriesEveryStoredValueThrough)
{
    // Every value differs from the defaults. The lowercase "ffd0" checks that case is kept, and
    // the empty offset checks that an empty value survives.
    const QList<QPair<QString, QString>> stored = {
        {"COMPort", "2"},
        {"COMInBufferSize", "4096"},
        {"COMOutBufferSize", "1024"},
        {"COMSettings", "9600,O,7,2"},
        {"IndBusyDataAddr", "FFC0"},
        {"IndBusyDirAddr", "FFC2"},
        {"IndBusyOpenDrainAddr", "F1C0"},
        {"IndBusyMask", "0001"},
        {"IndBusyActLev", "1"},
        {"IndFailDataAddr", "ffd0"},
        {"IndFailDirAddr", "FFD2"},
        {"IndFailOpenDrainAddr", "F1D0"},
        {"IndFailMask", "0002"},
        {"IndFailActLev", "0"},
        {"PreLoaderFile", "/opt/line 1/pre.bin"},
        {"AMD29F0x0LoaderFile", "la.sre"},
        {"AMD29F0x0ApplFile", "ext appl.sre"},
        {"AMD29F0x0ApplFileOffset", "00010000"},
        {"AT45D0x1LoaderFile", "ld.sre"},
        {"AT45D0x1ApplFile", "data.bin"},
        {"AT45D0x1ApplFileOffset", ""},
        {"C167LoaderFile", "lc.sre"},
        {"C167ApplFile", "appl.sre"},
        {"C167ApplFileOffset", "7FFF00001"},  // longer than the field's typing limit
        {"DS1994LoaderFile", "l94.sre"},
        {"DS1994ApplFile", "a94.sre"},
        {"DS1994ApplFileOffset", "1"},
        {"ProcessorCode", "ST10F168"},
    };
    ASSERT_TRUE(SettingsStore::WriteMany("Default", stored));
    // This key is not in the compared list because Apply replaces it with the fixed loader name
    // whatever was stored.
    ASSERT_TRUE(SettingsStore::Write("Default", "C168LoaderFile", "Mine.sre"));
    // The store says False, but CurrentProfile is set to true after it is read, so the value
    // written back shows the flag comes from the current profile.
    ASSERT_TRUE(SettingsStore::Write("Default", "COMDTREnable", "False"));
    ReadProfile("Default", CurrentProfile);
    CurrentProfile.COMDTREnable = true;
    CurrentProfile.COMNullDiscard = true;

    frmProfileProperties& w = Open();
    QTest::mouseClick(w.cmdOK, Qt::LeftButton);

    // The key is printed with any mismatch, so a failing value can be found in the list.
    for (const auto& [key, value] : stored)
        EXPECT_EQ(StoredDefault(key), value) << key.toStdString();
    EXPECT_EQ(StoredDefault("C168LoaderFile"), "LoaderC168.sre");
    EXPECT_EQ(StoredDefault("COMDTREnable"), "True");
    EXPECT_EQ(StoredDefault("COMNullDiscard"), "True");
    // The handshaking flag is not changed here, and False is what gets written.
    EXPECT_EQ(StoredDefault("COMHandshaking"), "False");
}

TEST_F(ProfileManager, CancelHidesAndKeepsTheEditsForTheNextOpening)
{
    frmProfileProperties& w = Open();
    // Two edits are made before Cancel: one in a list and one in a text field.
    Choose(w.cboCOMBaudRate, "9600");
    w.txtC167ApplFile->setText("edited.sre");
    QTest::mouseClick(w.cmdCancel, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    // Cancel writes nothing to the store and emits no ProfileApplied.
    EXPECT_EQ(StoredDefault("COMSettings"), "38400,N,8,1");
    EXPECT_TRUE(main.captions.isEmpty());

    Open();
    // The window object is kept between openings, so the cancelled edits are still shown and Apply
    // is still enabled.
    EXPECT_EQ(w.cboCOMBaudRate->currentText(), "9600");
    EXPECT_EQ(w.txtC167ApplFile->text(), "edited.sre");
    EXPECT_TRUE(w.cmdApply->isEnabled());
    // Esc cancels too.
    QTest::keyClick(&w, Qt::Key_Escape);
    EXPECT_FALSE(w.isVisible());

    Open();
    QTest::mouseClick(w.cmdOK, Qt::LeftButton);
    // OK in a later session writes the edits that survived both cancels.
    EXPECT_EQ(StoredDefault("COMSettings"), "9600,N,8,1");
    EXPECT_EQ(StoredDefault("C167ApplFile"), "edited.sre");
}

// ---- Stored values: parity letters, values no list offers, short line settings ------------------

struct StoredValueCase {
    const char* name;
    // Each case writes one key before the first opening and checks one list.
    const char* key;         // key of the "Default" profile written before the first opening
    const char* stored;
    const char* list;        // the drop-down list that shows it
    const char* shown;       // its text ("" = nothing selected)
    const char* writtenBack; // the key's value after Apply without an edit
    // With PrintTo, gtest shows a failing case by its name and not as raw bytes.
    friend void PrintTo(const StoredValueCase& c, std::ostream* os) { *os << c.name; }
};

class StoredValues : public ProfileWindowFixture, public ::testing::WithParamInterface<StoredValueCase> {};

TEST_P(StoredValues, AreShownAndWrittenBack)
{
    const StoredValueCase& c = GetParam();
    // The value is written to the store and read into CurrentProfile, so the store and the current
    // profile agree when the window opens.
    ASSERT_TRUE(SettingsStore::Write("Default", c.key, c.stored));
    ReadProfile("Default", CurrentProfile);

    frmProfileProperties& w = Open();
    auto* list = w.findChild<QComboBox*>(QString::fromLatin1(c.list));
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->currentText(), QString::fromLatin1(c.shown));
    // A stored value that is shown in a normalised form is not counted as an edit.
    EXPECT_FALSE(w.cmdApply->isEnabled());

    // Apply is called directly and returns true when it has written the profile.
    ASSERT_TRUE(w.Apply());
    // For example, "38400,e,8,1" is shown as Even and written back as "38400,E,8,1".
    EXPECT_EQ(StoredDefault(c.key), QString::fromLatin1(c.writtenBack));
}

// Values that no list offers, such as 115200, 6 data bits, port 7 or CPU C166, are shown as stored
// and written back unchanged. Short settings are filled out: "9600,E" becomes "9600,E,8,1". The
// final lambda makes each case's name the suffix of the test name.
INSTANTIATE_TEST_SUITE_P(
    ProfileManager, StoredValues,
    ::testing::Values(
        StoredValueCase{"parity_lower_e", "COMSettings", "38400,e,8,1", "cboCOMParity", "Even", "38400,E,8,1"},
        StoredValueCase{"parity_upper_E", "COMSettings", "38400,E,8,1", "cboCOMParity", "Even", "38400,E,8,1"},
        StoredValueCase{"parity_lower_o", "COMSettings", "38400,o,8,1", "cboCOMParity", "Odd", "38400,O,8,1"},
        StoredValueCase{"parity_upper_O", "COMSettings", "38400,O,8,1", "cboCOMParity", "Odd", "38400,O,8,1"},
        StoredValueCase{"parity_lower_n", "COMSettings", "38400,n,8,1", "cboCOMParity", "None", "38400,N,8,1"},
        // An unknown letter leaves the list as it was: nothing at the first load, no letter written.
        StoredValueCase{"parity_unknown_M", "COMSettings", "38400,M,8,1", "cboCOMParity", "", "38400,,8,1"},
        StoredValueCase{"baud_not_offered", "COMSettings", "115200,N,8,1", "cboCOMBaudRate", "115200",
                        "115200,N,8,1"},
        StoredValueCase{"data_bits_not_offered", "COMSettings", "38400,N,6,1", "cboCOMDataBits", "6",
                        "38400,N,6,1"},
        StoredValueCase{"settings_rate_only", "COMSettings", "19200", "cboCOMStopBits", "1", "19200,N,8,1"},
        StoredValueCase{"settings_two_parts", "COMSettings", "9600,E", "cboCOMDataBits", "8", "9600,E,8,1"},
        StoredValueCase{"settings_empty", "COMSettings", "", "cboCOMBaudRate", "38400", "38400,N,8,1"},
        StoredValueCase{"port_above_4", "COMPort", "7", "cboCOMPort", "7", "7"},
        StoredValueCase{"cpu_unknown", "ProcessorCode", "C166", "cboCPU", "C166", "C166"},
        StoredValueCase{"cpu_other_case", "ProcessorCode", "st10f168", "cboCPU", "st10f168", "st10f168"},
        StoredValueCase{"cpu_empty", "ProcessorCode", "", "cboCPU", "", ""}),
    [](const ::testing::TestParamInfo<StoredValueCase>& info) { return std::string(info.param.name); });

// A number field whose text does not convert keeps the value the profile was loaded with.
struct NumberFieldCase {
    const char* name;
    const char* field;
    const char* key;
    const char* stored;
    const char* typed;
    friend void PrintTo(const NumberFieldCase& c, std::ostream* os) { *os << c.name; }
};

class UnconvertibleNumbers : public ProfileWindowFixture,
                             public ::testing::WithParamInterface<NumberFieldCase> {};

TEST_P(UnconvertibleNumbers, KeepTheStoredValue)
{
    const NumberFieldCase& c = GetParam();
    // The stored value is written before the first opening, so the window loads it into the field.
    ASSERT_TRUE(SettingsStore::Write("Default", c.key, c.stored));
    frmProfileProperties& w = Open();
    auto* field = w.findChild<QLineEdit*>(QString::fromLatin1(c.field));
    ASSERT_NE(field, nullptr);
    // The text is set directly, which gets past the key filters in the way a paste would.
    field->setText(QString::fromLatin1(c.typed));

    // Apply cannot convert the text, so it writes the value loaded with the profile and also puts
    // that value back into the field.
    ASSERT_TRUE(w.Apply());
    EXPECT_EQ(StoredDefault(c.key), QString::fromLatin1(c.stored));
    EXPECT_EQ(field->text(), QString::fromLatin1(c.stored));
}

// The cases cover an emptied level field, a letter in a level field, letters in a buffer size, and
// a number too large to convert.
INSTANTIATE_TEST_SUITE_P(
    ProfileManager, UnconvertibleNumbers,
    ::testing::Values(NumberFieldCase{"emptied_active_level", "txtIndBusyActLev", "IndBusyActLev", "1", ""},
                      NumberFieldCase{"pasted_letter_level", "txtIndFailActLev", "IndFailActLev", "1", "x"},
                      NumberFieldCase{"buffer_size_text", "txtCOMInBuffersize", "COMInBufferSize", "4096", "abc"},
                      NumberFieldCase{"buffer_size_overflow", "txtCOMOutBuffersize", "COMOutBufferSize", "1024",
                                      "99999999999"}),
    [](const ::testing::TestParamInfo<NumberFieldCase>& info) { return std::string(info.param.name); });

// ---- The profile list -----------------------------------------------------------------------------------

TEST_F(ProfileManager, ProfileListSelectionAndDelete)
{
    // Lowercase "aardvark" sorting before "Default" shows the list ignores case. A plain character
    // comparison would put 'D' before 'a'.
    CreateProfile("Shop");
    CreateProfile("aardvark");
    ASSERT_TRUE(SettingsStore::Write("Shop", "COMSettings", "9600,E,7,2"));
    ASSERT_TRUE(SettingsStore::Write("Shop", "COMPort", "2"));
    // Default's port 7 is beyond the four listed ports, so an extra list entry is needed for it.
    ASSERT_TRUE(SettingsStore::Write("Default", "COMPort", "7"));
    ReadProfile("Default", CurrentProfile);

    frmProfileProperties& w = Open();
    QListWidget* list = w.lstProfiles;
    EXPECT_EQ(ListNames(list), (QStringList{"aardvark", "Default", "Shop"}));
    EXPECT_EQ(list->currentItem()->text(), "Default");
    EXPECT_FALSE(w.cmdDelete->isEnabled());
    // Four ports plus the added "7" make five entries.
    EXPECT_EQ(w.cboCOMPort->count(), 5);  // "7" added for the default profile

    // Another, non-current profile: its values are loaded and Apply is enabled.
    list->setCurrentRow(RowOf(list, "Shop"));
    EXPECT_TRUE(w.cmdDelete->isEnabled());
    EXPECT_TRUE(w.cmdApply->isEnabled());
    EXPECT_EQ(w.cboCOMBaudRate->currentText(), "9600");
    EXPECT_EQ(w.cboCOMParity->currentText(), "Even");
    EXPECT_EQ(w.cboCOMDataBits->currentText(), "7");
    EXPECT_EQ(w.cboCOMStopBits->currentText(), "2");
    EXPECT_EQ(w.cboCOMPort->currentText(), "2");
    // Shop's port 2 is among the listed ports, so the entry added for Default's port 7 is removed
    // again.
    EXPECT_EQ(w.cboCOMPort->count(), 4);  // the entry added for the other profile is gone

    // Delete removes Shop's registry key and its whole section, puts the selection back on Default
    // and disables Apply.
    QTest::mouseClick(w.cmdDelete, Qt::LeftButton);

    EXPECT_EQ(Stored("Profiles", "Shop"), "<missing>");
    EXPECT_TRUE(SettingsStore::ListSection("Shop").isEmpty());
    EXPECT_EQ(Stored("Profiles", "aardvark"), "aardvark");
    EXPECT_EQ(ListNames(list), (QStringList{"aardvark", "Default"}));
    EXPECT_EQ(list->currentItem()->text(), "Default");
    EXPECT_FALSE(w.cmdApply->isEnabled());
}

TEST_F(ProfileManager, UnregisteredCurrentProfileSelectsDefault)
{
    CreateProfile("Shop");
    // A current profile that is not registered makes the window select Default.
    CurrentProfile.Name = "Gone";
    frmProfileProperties& w = Open();
    ASSERT_NE(w.lstProfiles->currentItem(), nullptr);
    EXPECT_EQ(w.lstProfiles->currentItem()->text(), "Default");
    // Applying makes the selected profile current.
    EXPECT_TRUE(w.cmdApply->isEnabled());
    QTest::mouseClick(w.cmdApply, Qt::LeftButton);
    EXPECT_EQ(CurrentProfile.Name, "Default");
    EXPECT_EQ(main.captions, QStringList{"Default"});
}

TEST_F(ProfileManager, ApplyWithNoProfileListedWritesNothing)
{
    // With no Profiles section, the list starts empty.
    ASSERT_TRUE(SettingsStore::DeleteSection("Profiles"));
    frmProfileProperties& w = Open();
    EXPECT_EQ(w.lstProfiles->count(), 0);
    EXPECT_FALSE(w.cmdDelete->isEnabled());
    QString message;
    // The answer is armed before Apply because Apply shows the message box modally and returns
    // only once it is accepted.
    AnswerModal<QMessageBox>([&message](QMessageBox* box) {
        message = box->text();
        box->accept();
    });
    // Apply reports failure and emits no ProfileApplied.
    EXPECT_FALSE(w.Apply());
    EXPECT_EQ(message, "No profile is selected.");
    EXPECT_TRUE(main.captions.isEmpty());
    // No section without a name was written.
    EXPECT_TRUE(SettingsStore::ListSection("").isEmpty());
}

// ---- Key filters and select-all ---------------------------------------------------------------------

struct KeyCase {
    const char* name;
    const char* field;
    const char* before;
    int key;   // Qt::Key
    // When text is zero, key is sent as a named key such as Backspace.
    char text; // the character typed, 0 for none
    const char* after;
    friend void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.name; }
};

class KeyFilters : public ProfileWindowFixture, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(KeyFilters, KeepOnlyTheAllowedKeys)
{
    const KeyCase& c = GetParam();
    frmProfileProperties& w = Open();
    auto* field = w.findChild<QLineEdit*>(QString::fromLatin1(c.field));
    ASSERT_NE(field, nullptr);
    field->setText(QString::fromLatin1(c.before));
    // Printable characters are typed as text. Other cases send the named key.
    if (c.text)
        QTest::keyClick(field, c.text);
    else
        QTest::keyClick(field, static_cast<Qt::Key>(c.key));
    EXPECT_EQ(field->text(), QString::fromLatin1(c.after));
}

// Address and mask fields take hex digits in either case, up to four. Offset fields take hex
// digits. Level fields take only 0 or 1. File fields take any character. Backspace always gets
// through.
INSTANTIATE_TEST_SUITE_P(
    ProfileManager, KeyFilters,
    ::testing::Values(KeyCase{"address_g_dropped", "txtIndBusyDataAddr", "", 0, 'g', ""},
                      KeyCase{"address_a_kept_lower", "txtIndBusyDataAddr", "", 0, 'a', "a"},
                      KeyCase{"address_C_kept", "txtIndFailDirAddr", "F", 0, 'C', "FC"},
                      KeyCase{"address_7_kept", "txtIndFailOpenDrainAddr", "", 0, '7', "7"},
                      KeyCase{"address_blank_dropped", "txtIndBusyMask", "1", 0, ' ', "1"},
                      KeyCase{"address_minus_dropped", "txtIndFailMask", "1", 0, '-', "1"},
                      KeyCase{"address_backspace", "txtIndBusyDirAddr", "12", Qt::Key_Backspace, 0, "1"},
                      KeyCase{"address_fifth_digit_dropped", "txtIndBusyOpenDrainAddr", "1234", 0, '5', "1234"},
                      KeyCase{"offset_f_kept", "txtC167ApplFileOffset", "0000", 0, 'f', "0000f"},
                      KeyCase{"offset_x_dropped", "txtAT45D0x1ApplFileOffset", "00", 0, 'x', "00"},
                      KeyCase{"offset_backspace", "txtDS1994ApplFileOffset", "00", Qt::Key_Backspace, 0, "0"},
                      KeyCase{"level_2_dropped", "txtIndBusyActLev", "", 0, '2', ""},
                      KeyCase{"level_a_dropped", "txtIndBusyActLev", "", 0, 'a', ""},
                      KeyCase{"level_1_kept", "txtIndBusyActLev", "", 0, '1', "1"},
                      KeyCase{"level_0_kept", "txtIndFailActLev", "", 0, '0', "0"},
                      KeyCase{"level_backspace", "txtIndFailActLev", "1", Qt::Key_Backspace, 0, ""},
                      KeyCase{"file_field_unfiltered", "txtC167ApplFile", "a", 0, 'g', "ag"}),
    [](const ::testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

TEST_F(ProfileManager, TextFieldsSelectTheirWholeTextOnFocus)
{
    frmProfileProperties& w = Open();
    for (QLineEdit* field : {w.txtC167ApplFileOffset, w.txtIndFailActLev, w.txtDS1994ApplFile}) {
        // The cursor is placed mid-text, so any full selection can only come from the focus
        // handling.
        field->setText("00000000");
        field->setCursorPosition(2);
        // A focus-in event is sent directly, so the test does not depend on the window being
        // active.
        QFocusEvent focusIn(QEvent::FocusIn, Qt::MouseFocusReason);
        QApplication::sendEvent(field, &focusIn);
        // The selection may be made by a queued call after the focus event, so qWaitFor keeps the
        // event loop running until it appears.
        QTest::qWaitFor([&] { return field->selectedText() == field->text(); });
        EXPECT_EQ(field->selectedText(), field->text());
    }
}

// ---- The file dialog --------------------------------------------------------------------------------

TEST_F(ProfileManager, BrowseButtonsPutTheChosenFileIntoTheirFieldAndCancelKeepsIt)
{
    const QString file = dir_.filePath("appl.bin");
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    frmProfileProperties& w = Open();

    QString title;
    QStringList filters;
    AnswerModal<QFileDialog>([&](QFileDialog* d) {
        title = d->windowTitle();
        filters = d->nameFilters();
        // The operator puts the path into the dialog's file name field and confirms it. (Typed
        // key by key, the name would open the field's completer, which may take the Enter.)
        auto* name = d->findChild<QLineEdit*>("fileNameEdit");
        ASSERT_NE(name, nullptr);
        name->setText(file);
        static_cast<QDialog*>(d)->accept();
    });
    // The browse button is found by its object name, and the click returns once the dialog has
    // been answered.
    w.findChild<QPushButton*>("cmdC167ApplFileBrowse")->click();
    EXPECT_EQ(title, "Select a File");
    // The C167 application file offers both the S-Record filter and the binary filter.
    EXPECT_EQ(filters, (QStringList{"S-Record File (*.sre)", "Binary File (*.bin)"}));
    EXPECT_EQ(w.txtC167ApplFile->text(), file);
    // A chosen file counts as an edit and enables Apply.
    EXPECT_TRUE(w.cmdApply->isEnabled());

    AnswerModal<QFileDialog>([&](QFileDialog* d) {
        filters = d->nameFilters();
        // Rejecting the dialog must leave the field's text unchanged.
        d->reject();
    });
    w.findChild<QPushButton*>("cmdPreLoaderFileBrowse")->click();
    EXPECT_EQ(filters, QStringList{"Binary File (*.bin)"});
    // "PreLoad.bin" is the pre-loader value of the Default profile that SetUp created, kept
    // because the dialog was rejected.
    EXPECT_EQ(w.txtPreLoaderFile->text(), "PreLoad.bin");
}
