/*
 * Selects a line edit's whole text, from position 0 to its length, and does nothing for a null
 * field.
 */
#include "select_all_text.h"

#include <QLineEdit>

void SelectAllText(QLineEdit* field)
{
    if (field)
        field->setSelection(0, static_cast<int>(field->text().size()));
}
