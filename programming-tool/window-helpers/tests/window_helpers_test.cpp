// The file dialog's set-up and the select-all of a text field.
#include "file_dialog.h"
#include "select_all_text.h"

#include <QFileDialog>
#include <QLineEdit>
#include <gtest/gtest.h>

namespace {

// The expected output puts each description before its pattern in parentheses, turns the
// semicolons inside a pattern into spaces, and gives an empty list for an empty filter.
TEST(FileDialog, NameFiltersFromDescriptionPatternPairs)
{
    EXPECT_EQ(NameFilters(kLoaderFileFilter), QStringList{"S-Record File (*.sre)"});
    EXPECT_EQ(NameFilters("Images|*.bin;*.img|All|*.*"), (QStringList{"Images (*.bin *.img)", "All (*.*)"}));
    EXPECT_TRUE(NameFilters("").isEmpty());
}

// The dialog has no parent, so nothing else owns it, and the test deletes it itself at the end.
TEST(FileDialog, PreparedWithTitleAndFilters)
{
    QFileDialog* dialog = NewFileDialog(nullptr);
    PrepareFileDialog(dialog, kApplFileFilter);
    // The object name that NewFileDialog gives is checked along with the title and filters that
    // PrepareFileDialog sets.
    EXPECT_EQ(dialog->objectName(), "dlg");
    EXPECT_EQ(dialog->windowTitle(), "Select a File");
    EXPECT_EQ(dialog->nameFilters(), (QStringList{"S-Record File (*.sre)", "Binary File (*.bin)"}));
    // The dialog may only return a file that already exists.
    EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
    delete dialog;
}

TEST(SelectAllText, SelectsTheWholeText)
{
    QLineEdit field;
    field.setText(QStringLiteral("00000000"));
    // The cursor is placed in the middle of the text so that a selection starting at 0 shows the
    // whole text was taken, not just the part from the cursor.
    field.setCursorPosition(3);
    SelectAllText(&field);
    EXPECT_EQ(field.selectionStart(), 0);
    EXPECT_EQ(field.selectedText(), QStringLiteral("00000000"));
    // The test only requires that a null field returns without touching anything.
    SelectAllText(nullptr);
}

}  // namespace
