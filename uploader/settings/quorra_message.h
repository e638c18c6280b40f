#pragma once
// Quorra's message box: warning icon, OK, titled with the program's name, text shown as it is.

#include <QString>

class QWidget;

// Modal; returns when the operator has closed it.
void ShowQuorraMessage(QWidget* parent, const QString& text);
