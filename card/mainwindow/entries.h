#pragma once
// The main window's entry table: the windows and writers of the card search and of the card
// output, export and synchronisation modules that the main window's commands open or call. The
// main window owns the menu items and calls these entries; the modules that build the windows
// fill them at start with NinEntries_Register. The table keeps the main window free of those
// modules' code, and the modules free of the main window's.
//
// An entry that no module filled is a command the program cannot carry out yet: calling it
// through NinEntry_Run / NinEntry_Value shows message 1002 (the general failure, recorded in
// [CARDSERVER] with the command's procedure name) and changes nothing.
//
// The values the windows read and write (the search result, the output list's condition, the
// progress request) are the program's module data, declared here once. Values other modules
// already keep are used where they are: the linked application's path is CardApp.APPNAME, the
// synchronisation kind CardCommon.OLSYNCTYPE (card/frame/settings.h), the output list's query
// OutputQuerySlot (card/database/kpdb_query.h), the version window's caller VerCaller
// (card/frame/frmver.h).
//
// One user-interface thread; nothing here is locked.

#include "card/database/kpdb_query.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

// ---- Module data shared with the windows ----------------------------------------------------------

// Search windows: a chosen card sets SearchResult 0, SearchCardId its 名刺ID and SearchFoldStr
// the FoldStr of its folder; closing without one sets SearchResult 1. The main window sets 1, 0
// and "" before it opens one.
extern int16_t SearchResult;
extern int32_t SearchCardId;
extern std::string SearchFoldStr;

// Linked-application settings: -1 when closed by its "連携実行(&R)" button, else 0.
extern int16_t AppSetResult;
// Who opens the output file format dialog: 0 the main window, 1 the output list, 2 the
// linked-application dialog.
extern int16_t ModelCaller;
// Who opens the output conditions dialog: 0 the main window, 1 the output list.
extern int16_t OutCondCaller;
// The output list: folder name for the titles, working and accepted condition, result bits
// (1 = the conditions dialog copied the output items into the field-panel layout).
extern std::string LstFolderName;
extern KpSearchCond LstCondWork;
extern KpSearchCond LstCond;
extern int16_t LstResultFlags;
// The Tag of the main window's 名刺出力(&L)... item: the output conditions dialog opened by the
// main window (OutCondCaller 0) sets it to "1" on OK.
extern std::string NinListMenuTag;
// The request to the progress window frmProg: caption, comment, task (0 = the Outlook
// synchronisation of kind CardCommon.OLSYNCTYPE) and its result (negative = failed).
extern std::string ProgCaption;
extern std::string ProgComment;
extern int16_t ProgTask;
extern int16_t ProgResult;

// ---- The entries ------------------------------------------------------------------------------------

struct NinEntries {
    // Search windows, shown modally (検索, 簡易検索).
    std::function<void()> frmKensaku_Main;
    std::function<void()> frmEken_Main;
    // Resets a search condition to empty.
    std::function<void(KpSearchCond&)> SearchCondClear;

    // Output, export and synchronisation windows, shown modally.
    std::function<void()> frmModel_Main;     // 出力ファイル形式
    std::function<void()> frmApp_Main;       // 連携機能設定
    std::function<void()> frmOutPut2_Main;   // 出力条件
    std::function<void()> frmLstkanri_Main;  // 名刺出力
    std::function<void()> frmSyncSet;        // Outlookｼﾝｸﾛﾅｲｽﾞ動作環境
    std::function<void()> frmProg;           // progress of ProgTask

    // Writers. source: 0 the card in the main window's field panel, non-zero the rows of the
    // output list, -1 all cards of the output recordset.
    // MakeWorkFile / MakePalmWorkFile: 0 or the run-time error number (61 disk full, 68/71 drive
    // not ready, 76 bad path).
    std::function<int32_t(const std::string& path, int16_t source)> MakeWorkFile;
    std::function<int32_t(const std::string& path, int16_t source)> MakePalmWorkFile;
    // 1 + the number of card rows written; 0 on failure.
    std::function<int32_t(const std::string& path, int16_t source)> MakeHostWorkFile;
    // In: the extension; out: a new work file path in the temporary folder. 0 or an error code.
    std::function<int16_t(std::string& path)> GetWorkFileName;
    // Asks for a file name and writes the source in the current output format.
    std::function<void(int16_t source)> SaveAsFile;
    // Hands the source to the application (or runs the Outlook synchronisation); reports itself.
    std::function<void(const std::string& appPath, int16_t source)> ExecApp;

    // Host registration library: connection settings and registration of a work file.
    std::function<int16_t(int32_t owner, int16_t a, int16_t b, int32_t helpId, const std::string& helpFile)>
        TwcFTP_Env;
    std::function<int16_t(int32_t owner, int16_t a, int16_t autoConnect, int32_t cardCount,
                          const std::string& workFile, int32_t helpId1, int32_t helpId2,
                          const std::string& helpFile)>
        TwcFTP_Card;
};

// The program's table. Empty entries until modules register.
NinEntries& NinEntries_Table();
// Fills every entry that part sets and leaves the others as they are, so the search and the
// output modules register independently, in any order.
void NinEntries_Register(const NinEntries& part);
// Empties every entry (tests).
void NinEntries_Reset();

// Message 1002 under procName: the command's entry is missing.
void NinEntry_ReportMissing(const std::string& procName);

// Calls the entry with args and returns true; an empty entry shows message 1002 under procName
// (the command's procedure name, as "mnuNin_F_Syou_Click") and returns false.
template <class... P, class... A>
bool NinEntry_Run(const std::function<void(P...)>& entry, const std::string& procName, A&&... args)
{
    if (!entry) {
        NinEntry_ReportMissing(procName);
        return false;
    }
    entry(std::forward<A>(args)...);
    return true;
}

// The entry's result; an empty entry shows message 1002 under procName and gives missing.
template <class R, class... P, class... A>
R NinEntry_Value(const std::function<R(P...)>& entry, R missing, const std::string& procName, A&&... args)
{
    if (!entry) {
        NinEntry_ReportMissing(procName);
        return missing;
    }
    return entry(std::forward<A>(args)...);
}
