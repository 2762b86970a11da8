#pragma once
// The card list's columns: one per field of the card list's column list (EXL), captioned with the
// field's label and tagged with its field index; the sorted column (COLSORT) marked " *".

#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"

#include <cstdint>
#include <string>

// True once the columns were built in this program run.
extern bool LvwColumnsBuilt;

// Covers the list with `cover` while it is refilled, builds the columns on the first call of the
// run, empties the list and marks the sorted column. 0, or -1 on a failure.
int16_t LvwInit(kv::ui::forms::ListView& list, const std::string& widths, kv::ui::forms::PictureBox& cover);
// Builds the columns; widths ("/"-separated pixels, COLWIDTH) replace the fields' defaults where
// they lie between 3 and the list's width less 10.
void LvwColumnsCreate(kv::ui::forms::ListView& list, const std::string& widths);
