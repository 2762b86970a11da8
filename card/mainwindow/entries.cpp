/*
 * Holds the storage for the values shared with the windows and for the single table of callable
 * entries. Modules hand in partly filled tables, which are merged into that one, and callers reach
 * it through NinEntries_Table.
 */
#include "card/mainwindow/entries.h"

#include "card/frame/errmsg.h"

int16_t SearchResult = 1;
int32_t SearchCardId = 0;
std::string SearchFoldStr;
int16_t AppSetResult = 0;
int16_t ModelCaller = 0;
int16_t OutCondCaller = 0;
std::string LstFolderName;
KpSearchCond LstCondWork;
KpSearchCond LstCond;
int16_t LstResultFlags = 0;
std::string NinListMenuTag;
std::string ProgCaption;
std::string ProgComment;
int16_t ProgTask = 0;
int16_t ProgResult = 0;

namespace {

NinEntries& table()
{
    // Built on first call, so a registration made during static initialisation still finds a
    // constructed table.
    static NinEntries t;
    return t;
}

template <class F>
void take(F& into, const F& from)
{
    // An empty function is skipped so that it cannot wipe an entry registered earlier; if two
    // parts set the same entry, the later one wins.
    if (from)
        into = from;
}

} // namespace

NinEntries& NinEntries_Table()
{
    return table();
}

void NinEntries_Register(const NinEntries& part)
{
    // Each member is merged by name, so a new entry in NinEntries needs its own line here or its
    // registration is silently lost.
    NinEntries& t = table();
    take(t.frmKensaku_Main, part.frmKensaku_Main);
    take(t.frmEken_Main, part.frmEken_Main);
    take(t.SearchCondClear, part.SearchCondClear);
    take(t.frmModel_Main, part.frmModel_Main);
    take(t.frmApp_Main, part.frmApp_Main);
    take(t.frmOutPut2_Main, part.frmOutPut2_Main);
    take(t.frmLstkanri_Main, part.frmLstkanri_Main);
    take(t.frmSyncSet, part.frmSyncSet);
    take(t.frmProg, part.frmProg);
    take(t.MakeWorkFile, part.MakeWorkFile);
    take(t.MakePalmWorkFile, part.MakePalmWorkFile);
    take(t.MakeHostWorkFile, part.MakeHostWorkFile);
    take(t.GetWorkFileName, part.GetWorkFileName);
    take(t.SaveAsFile, part.SaveAsFile);
    take(t.ExecApp, part.ExecApp);
    take(t.TwcFTP_Env, part.TwcFTP_Env);
    take(t.TwcFTP_Card, part.TwcFTP_Card);
}

void NinEntries_Reset()
{
    table() = NinEntries{};
}

void NinEntry_ReportMissing(const std::string& procName)
{
    ErrMsg_Show(kMsgGeneral, 0, procName);
}
