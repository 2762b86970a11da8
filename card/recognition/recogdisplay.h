#pragma once
// What a recognition run leaves in the field boxes, shown on the card of the recognition view:
// the item rectangle around the current field's area, the character rectangle around the
// character at the caret, the candidate bar with up to ten alternatives for that character; the
// card's recognition-result file (.rif) the boxes keep their data in; the status-bar texts and
// the focus on a field.
//
// Positions in the boxes refer to the deskewed image when one is held and shown in its own
// orientation, else to the image at orientation 0 (NinRecogDataValid). The rectangles are placed
// at the zoom step NinZoomMode: divisor 2^step, border width 2 at step 0 and 1 above.

#include "card/frame/koumoku.h"

#include <cstdint>
#include <string>

namespace kv::ui::forms {
class Form;
}

// V: the recognition positions refer to the image as now shown.
bool NinRecogDataValid();

// -1 when candidates are shown, else 0.
int16_t KouhoBarSet(int32_t caret, int16_t field);
// 0; -1 when the positions do not refer to the shown image (the candidate panels are hidden).
// A missing field box throws to the caller.
int16_t CharRectSet(uint8_t show, int32_t caret, int16_t field);
int16_t ItemRectSet(uint8_t show, int16_t field);

// The first RecogCount fields all name the file and read or write their own section of it.
bool RifLoad(int16_t mode, KoumokuTable& table, const std::string& path);
// The same with the file's content already read.
bool RifLoadRead(int16_t mode, KoumokuTable& table, const std::string& path, const std::string& bytes);
bool RifSave(int16_t mode, KoumokuTable& table, const std::string& path);
bool RifClear();
// RECOGSV -> the .rif mode: 1 or 2 -> 1, 3 -> 3, 4 -> 7; 0 for no recognition file.
int16_t RifModeOf(int recogSv);

void StatusItemSet(kv::ui::forms::Form& form, int16_t field, KoumokuTable& table);
void StatusImageSet(kv::ui::forms::Form& form, const std::string& imagePath);
void KoumokuSetFocus(kv::ui::forms::Form& form, int16_t field, KoumokuTable& table);
