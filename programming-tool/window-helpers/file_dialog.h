#pragma once
// The open-file dialog as both windows set it up: the main window's "..." button and the Profile
// Manager's. Each window keeps one dialog for its "..." buttons and decides itself where it opens
// and what it does with the chosen name.

#include <QString>
#include <QStringList>

class QFileDialog;
class QWidget;

// Filters of the "..." buttons: pairs of a description and a pattern, separated by "|".
inline const QString kLoaderFileFilter = QStringLiteral("S-Record File (*.sre)|*.sre");
inline const QString kApplFileFilter = QStringLiteral("S-Record File (*.sre)|*.sre|Binary File (*.bin)|*.bin");
inline const QString kPreLoaderFileFilter = QStringLiteral("Binary File (*.bin)|*.bin");

// A window's open-file dialog: Qt's own dialog, so that it behaves the same on every desktop and
// can be answered in tests.
QFileDialog* NewFileDialog(QWidget* parent);

// Turns a "description|pattern|..." filter into the dialog's name filters.
QStringList NameFilters(const QString& filter);

// Titles the dialog "Select a File" and gives it the filter, before it is shown.
void PrepareFileDialog(QFileDialog* dialog, const QString& filter);
