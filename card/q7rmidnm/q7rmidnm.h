#pragma once
// q7rmidnm: written forms of a name from its reading, for the card program's name list.

#include "card/q7rmidnm/kouhorec.h"

#include <cstdint>

extern "C" {
// Given SrcText = the reading (half-width katakana), DstText = the name and Caret in the reading:
// KouhoText gets the written forms of the reading's word at the caret (7-character pieces),
// KouhoCount their number, SelFrom..SelTo the part of the name they replace (a range past the
// end of the name, one blank after it, when the name has no such part yet). Returns KouhoCount:
// above 0 when there are candidates, 0 when there are none, -1 for a null record.
int32_t dispname(TblKouhoRec* rec);
}
