/*
 * Fills a port row's two drop-downs from the shared choice tables, each item's data being its
 * ports.ini spelling. Entry items show their caption, passed through the CaptionText when one is
 * given, and keep the spelling as tooltip; board-present items show the spelling upper-cased,
 * except "none". Each list then selects the stored choice.
 */
#include "entry_lists.h"

#include "entry_choices.h"

#include <QAbstractItemView>
#include <QComboBox>

void FillEntryList(QComboBox* list, const BootEntry& stored, const CaptionText& text)
{
    for (const EntryChoice& choice : kEntryChoices) {
        const QString lines = QString::fromLatin1(choice.lines);
        list->addItem(text ? text(choice.caption) : QString::fromLatin1(choice.caption), lines);
        list->setItemData(list->count() - 1, lines, Qt::ToolTipRole);
    }
    // A stored spelling that matches no table entry gets an item of its own, shown and kept as it
    // is, so it survives being saved again unchanged.
    const QString lines = EntryLinesText(stored);
    int index = list->findData(lines);
    if (index < 0) {
        list->addItem(lines, lines);
        index = list->count() - 1;
    }
    list->setCurrentIndex(index);
    // The closed box is sized for kEntryShownLength characters, while the open list is widened to
    // its widest caption plus kEntryPopupMargin for the frame.
    list->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    list->setMinimumContentsLength(kEntryShownLength);
    list->view()->setMinimumWidth(list->view()->sizeHintForColumn(0) + kEntryPopupMargin);
}

void FillBoardPresentList(QComboBox* list, const std::optional<BoardPresentLine>& stored)
{
    for (const char* choice : kBoardPresentChoices) {
        const QString spelling = QString::fromLatin1(choice);
        list->addItem(spelling == QLatin1String("none") ? spelling : spelling.toUpper(), spelling);
    }
    // An unmatched spelling gives findData -1, which qMax turns into 0, the "none" item.
    list->setCurrentIndex(qMax(0, list->findData(BoardPresentText(stored))));
}
