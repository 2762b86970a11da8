/*
 * Fills three callbacks of a NinEntries record and registers it in one call; the members not set
 * here keep the record's defaults.
 */
#include "card/search/entries.h"

#include "card/mainwindow/entries.h"
#include "card/search/frmeken.h"
#include "card/search/frmkensaku.h"
#include "card/search/kensaku.h"

void CardSearch_RegisterEntries()
{
    NinEntries part;
    part.frmKensaku_Main = [] { FrmKensaku_ShowModal(); };
    part.frmEken_Main = [] { FrmEken_ShowModal(); };
    part.SearchCondClear = [](KpSearchCond& cond) { SearchCondClear(cond); };
    NinEntries_Register(part);
}
