/*
 * Builds the program's file-open dialog. NewFileDialog makes a Qt-drawn dialog for picking one
 * existing file and sets its size, pane widths and columns. PrepareFileDialog then sets the title
 * and the name filters, which NameFilters makes from a "description|patterns|..." string. The
 * dialog is created with new; parent, when given, owns it.
 */
#include "file_dialog.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QSplitter>
#include <QTreeView>

namespace {

// The dialog opens at this size.
constexpr int kFileDialogWidth = 760;
constexpr int kFileDialogHeight = 460;
constexpr int kFileDialogPlacesWidth = 120;

const QString kSelectFileTitle = QStringLiteral("Select a File");

}  // namespace

QFileDialog* NewFileDialog(QWidget* parent)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("dlg"));
    // Only the Qt-drawn dialog has the splitter and tree view looked up by name below.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    dialog->resize(kFileDialogWidth, kFileDialogHeight);
    // The places list is wide enough for its names; the file name takes the room the size, type
    // and date leave, and those are shown whole.
    if (auto* panes = dialog->findChild<QSplitter*>(QStringLiteral("splitter")))
        panes->setSizes({kFileDialogPlacesWidth, kFileDialogWidth - kFileDialogPlacesWidth});
    if (auto* files = dialog->findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = files->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        // Set after the all-columns mode, so only the name column stretches.
        header->setSectionResizeMode(0, QHeaderView::Stretch);
    }
    return dialog;
}

QStringList NameFilters(const QString& filter)
{
    QStringList result;
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Walks description and pattern pairs; a lone last part is ignored.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        const QString& description = parts[i];
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        // "Hex|*.hex;*.h86" gives "Hex (*.hex *.h86)"; a description that already ends with
        // "(*.hex *.h86)" is kept as is.
        if (description.contains(QLatin1Char('(') + patterns + QLatin1Char(')')))
            result << description;
        else
            result << description + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return result;
}

void PrepareFileDialog(QFileDialog* dialog, const QString& filter)
{
    dialog->setWindowTitle(kSelectFileTitle);
    dialog->setNameFilters(NameFilters(filter));
}
