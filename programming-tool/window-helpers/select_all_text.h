#pragma once
// The select-all of a text field on receiving the focus, so that typing replaces the old value
// (the hex entry fields, the file fields and the New Profile window's name).

class QLineEdit;

// Selects the field's whole text; nothing for a null field.
void SelectAllText(QLineEdit* field);
