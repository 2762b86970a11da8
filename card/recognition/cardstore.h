#pragma once
// Storing the card of the recognition view: the change check, the update date, the same-name
// check with its dialog, the record update, the rewrite of a changed image as a G4 TIFF file, the
// recognition file, the image stamps; the store of one field from the output list; the image
// store at a face/back switch.
//
// File changes stay undoable until the store's transaction ends: a rewritten image's previous
// file is kept as its ".kbk" backup and deleted only after the commit (put back on a rollback),
// and a replaced same-name card's files go through the database's deferred deletion. The
// orientation the change check compares with (LastImageTurn) moves only with a committed store.

#include <cstdint>
#include <string>

namespace kv::ui::forms {
class Form;
}

extern int16_t SameDeletedBefore;

int16_t EXE_DBEntryCommit(int16_t& mode, int32_t& cardId, int16_t& field, std::string& text);
int16_t EXE_DBEntry(int16_t& mode, int32_t& cardId, int16_t& field, std::string& text, int16_t& listChanged);
int16_t EXE_DBEntryImage(int16_t& mode, int32_t& cardId, int16_t& unused1, std::string& unused2, int16_t& flag,
                         int16_t& side);
int16_t EXE_ImageChangeCheck();
void ActiveKoumokuCopyLen(kv::ui::forms::Form& form);

// The reading conversion of the store (the image helper library's q7rmctoa): hiragana and
// full-width katakana to half-width katakana, full-width letters and digits to half width.
std::string NinReadingConvert(const std::string& reading);
