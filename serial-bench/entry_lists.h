#pragma once
// The drop-downs of a Serial Ports window's row, the same in both programs: the bootstrap entry
// (kEntryChoices) and the board-present switch (kBoardPresentChoices). Each item's data is its
// spelling in ports.ini; the stored choice is selected.

#include "bootstrap_entry.h"

#include <QString>
#include <functional>

class QComboBox;

// The words a window shows for a caption of the list (a program's language file); as it stands
// by default.
using CaptionText = std::function<QString(const char* caption)>;

// Narrow in its row, so that the window fits a small screen; the open list shows each choice whole.
// A spelling the list does not have is shown as it is kept.
void FillEntryList(QComboBox* list, const BootEntry& stored, const CaptionText& text = {});
void FillBoardPresentList(QComboBox* list, const std::optional<BoardPresentLine>& stored);
