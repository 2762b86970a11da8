#pragma once
// q7rmiyom: readings of a name, for the card program's reading list and for placing typed
// readings.

#include "card/q7rmidnm/kouhorec.h"

#include <cstdint>

extern "C" {
// Given SrcText = the name, DstText = the reading and Caret in the name: KouhoText gets the
// readings (half-width katakana, 14-character pieces) of the name's word at the caret, the user's
// own readings (cnameusr.mdb) first; KouhoCount their number; SelFrom..SelTo the part of the
// reading they replace: 0 and 0 when the reading is empty (insert at the beginning), a range one
// blank past its end when the reading has no such part yet. Returns 0, or -1 for a null record.
int32_t get_yomilist(TblKouhoRec* rec);
// The same range only; KouhoText and KouhoCount are left as they are.
int32_t get_yomilistpos(TblKouhoRec* rec);
}
