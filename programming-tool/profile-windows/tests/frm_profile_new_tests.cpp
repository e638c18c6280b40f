// The New Profile window, opened from the Profile Manager's New... button.
#include "frm_profile_new.h"
#include "window_fixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

namespace {

// Opens New Profile from the Profile Manager and answers it with a name, OK or Cancel.
void NewProfile(frmProfileProperties& w, const QString& name, bool ok = true)
{
    // The answer is armed before the click because the click on cmdNew runs the dialog modally and
    // returns only once the dialog has closed. The timer polls until a visible frmProfileNew is
    // the active modal widget, types the name and presses OK or Cancel.
    AnswerModal<frmProfileNew>([name, ok](frmProfileNew* d) {
        d->txtName->setText(name);
        (ok ? d->cmdOK : d->cmdCancel)->click();
    });
    // When this returns, the dialog is closed, so the caller can check the store and the list
    // straight away.
    w.cmdNew->click();
}

// Collects the item texts in row order, so the tests compare both the list's contents and its
// sorting.
QStringList ListNames(const QListWidget* list)
{
    QStringList names;
    for (int i = 0; i < list->count(); ++i)
        names << list->item(i)->text();
    return names;
}

}  // namespace

using NewProfileWindow = ProfileWindowFixture;

TEST_F(NewProfileWindow, CreatesACopyOfDefaultListedButNotSelected)
{
    // Default is given settings that differ from the usual defaults, so the copy check below
    // compares values that were really copied.
    ASSERT_TRUE(SettingsStore::Write("Default", "COMSettings", "9600,E,8,1"));
    frmProfileProperties& w = Open();

    NewProfile(w, "Line 2");

    // The dialog object still exists after it closed: the Profile Manager keeps it, hidden, and
    // hands it out here.
    frmProfileNew* n = w.NewProfileWindow();
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->windowTitle(), "New Profile");
    EXPECT_EQ(n->lblName->text(), "Name for the New Profile:");
    EXPECT_EQ(n->windowIcon().cacheKey(), main.icon.cacheKey());
    EXPECT_FALSE(n->isVisible());
    // A new profile is registered in the Profiles section under its name, with the name itself as
    // the value.
    EXPECT_EQ(Stored("Profiles", "Line 2"), "Line 2");
    // Comparing whole sections shows that every key of Default was copied and that no other key
    // was added.
    EXPECT_EQ(SettingsStore::ListSection("Line 2"), SettingsStore::ListSection("Default"));
    EXPECT_EQ(ListNames(w.lstProfiles), (QStringList{"Default", "Line 2"}));
    // Creating a profile adds it to the list but leaves the selection on the profile that was
    // selected before.
    EXPECT_EQ(w.lstProfiles->currentItem()->text(), "Default");
}

TEST_F(NewProfileWindow, ExistingNameIsResetToTheDefaultProfilesValues)
{
    // Shop is given values unlike Default's, so the reset below can be seen.
    CreateProfile("Shop");
    ASSERT_TRUE(SettingsStore::Write("Shop", "COMSettings", "1200,O,7,2"));
    ASSERT_TRUE(SettingsStore::Write("Shop", "C167ApplFile", "shop.sre"));
    frmProfileProperties& w = Open();

    NewProfile(w, "Shop");

    // Reusing an existing name overwrites its keys with Default's values, here the ones SetUp gave
    // Default.
    EXPECT_EQ(Stored("Shop", "COMSettings"), "38400,N,8,1");
    EXPECT_EQ(Stored("Shop", "C167ApplFile"), "Appl.sre");
}

TEST_F(NewProfileWindow, EmptyNameAndCancelCreateNothing)
{
    frmProfileProperties& w = Open();
    // This snapshot is taken after Open, so only the two dialog answers below can change it.
    const auto before = SettingsStore::ListSection("Profiles");
    // OK with an empty name registers nothing.
    NewProfile(w, "");
    NewProfile(w, "Never", /*ok=*/false);
    EXPECT_EQ(SettingsStore::ListSection("Profiles"), before);
    // Cancel writes no section for the typed name.
    EXPECT_TRUE(SettingsStore::ListSection("Never").isEmpty());
}

// Names the store file cannot hold as they are stay separate profiles, and deleting one leaves
// every other profile whole.
TEST_F(NewProfileWindow, AwkwardNamesNeverTouchAnotherProfile)
{
    frmProfileProperties& w = Open();
    // The names hold a blank, a slash, a section header in brackets, and an equals sign with a
    // semicolon.
    const QStringList names{" ", "Line/2", "[General]", "a=b;c"};
    for (const QString& name : names)
        NewProfile(w, name);
    QStringList expected = names;
    expected << "Default";
    // The window lists profiles case-insensitively, so the expected list is sorted the same way.
    expected.sort(Qt::CaseInsensitive);
    EXPECT_EQ(ListNames(w.lstProfiles), expected);

    // The row is looked up by name because it depends on the sort order.
    w.lstProfiles->setCurrentRow(static_cast<int>(ListNames(w.lstProfiles).indexOf("[General]")));
    // Deleting the profile whose name looks like a section header must remove only that profile.
    QTest::mouseClick(w.cmdDelete, Qt::LeftButton);
    EXPECT_FALSE(ListNames(w.lstProfiles).contains("[General]"));
    // Each remaining awkward profile still holds an exact copy of Default.
    for (const QString& name : {QStringLiteral(" "), QStringLiteral("Line/2"), QStringLiteral("a=b;c")})
        EXPECT_EQ(SettingsStore::ListSection(name), SettingsStore::ListSection("Default")) << name.toStdString();
}

// The store's own sections cannot become profiles: the name is refused with a message and the
// window stays open for another one.
TEST_F(NewProfileWindow, StoreSectionNamesAreRefused)
{
    frmProfileProperties& w = Open();
    const auto registered = SettingsStore::ListSection("Profiles");
    // "general" differs in case from the store's "General" section and is still refused, so the
    // check ignores case at least here.
    for (const QString& name : {QStringLiteral("Profiles"), QStringLiteral("general")}) {
        QString message;
        bool stayedOpen = false;
        // Both answers are armed before the click, and each timer waits for its own window type.
        // The message box comes up while OK's click in the dialog is still running, and that click
        // returns once the box is accepted.
        AnswerModal<QMessageBox>([&message](QMessageBox* box) {
            message = box->text();
            box->accept();
        });
        AnswerModal<frmProfileNew>([&](frmProfileNew* d) {
            d->txtName->setText(name);
            d->cmdOK->click();
            // This is read after the message box has closed. True means the refused name left the
            // dialog up.
            stayedOpen = d->isVisible();
            // Cancel closes the dialog so that the click on cmdNew can return.
            d->cmdCancel->click();
        });
        w.cmdNew->click();
        EXPECT_EQ(message, "A profile cannot be named '" + name
                               + "': the settings store uses that name itself.\nPlease choose another name.");
        EXPECT_TRUE(stayedOpen) << name.toStdString();
    }
    EXPECT_EQ(SettingsStore::ListSection("Profiles"), registered);
    // A refused name writes nothing, not even into the store's own General section.
    EXPECT_EQ(Stored("General", "COMPort"), "<missing>");
}

TEST_F(NewProfileWindow, ReopenedShowsThePreviousNameSelected)
{
    frmProfileProperties& w = Open();
    // The first dialog session leaves "Bench 2" in the name field for the next opening.
    NewProfile(w, "Bench 2");

    QString shown, selected;
    bool focused = false;
    AnswerModal<frmProfileNew>([&](frmProfileNew* d) {
        // Focus and selection can arrive through events after the dialog is shown, so qWaitFor
        // keeps the event loop running until they do or the wait times out.
        EXPECT_TRUE(QTest::qWaitFor([&] { return d->txtName->hasFocus(); }));
        // The wait's result is not checked here. The EXPECT on the next line reports a failure.
        QTest::qWaitFor([&] { return d->txtName->selectedText() == d->txtName->text(); });
        EXPECT_EQ(d->txtName->selectedText(), d->txtName->text());
        shown = d->txtName->text();
        selected = d->txtName->selectedText();
        focused = d->txtName->hasFocus();
        d->cmdCancel->click();
    });
    // The click blocks until the answer above cancels the dialog, and only then are the captured
    // values checked.
    w.cmdNew->click();
    EXPECT_EQ(shown, "Bench 2");
    EXPECT_EQ(selected, "Bench 2");
    EXPECT_TRUE(focused);
}
