#pragma once
// The name and reading candidate lists: "氏名一覧" offers written forms of the name from its
// reading (dispname), "読み一覧" readings of the name (get_yomilist); the candidate the user picks
// replaces the range of the target field the dictionary reported.

#include "card/q7rmidnm/kouhorec.h"

#include <cstdint>
#include <functional>

extern TblKouhoRec TblKouho;

// The dictionaries; members left empty call q7rmidnm's dispname and q7rmiyom's get_yomilist.
struct NinTableCalls {
    std::function<int32_t(TblKouhoRec*)> dispname, yomilist;
};
void NinSetTableCalls(NinTableCalls calls);

// The commands "氏名一覧(&N)..." (reading false) and "読み一覧(&Y)..." (reading true) of the
// main window: fill the record from the panel, ask the dictionary, select the target range and
// show the list modally, or message 4501 when there is nothing to offer.
void NinCandidateTableCommand(bool reading);
