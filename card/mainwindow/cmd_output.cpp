// The main window's commands that hand cards over or lead out of it: the card output list, the
// output file format, saving to a file, the linked application, host registration, Outlook
// synchronisation and the extension menu. Their windows and writers come through the entry table
// (entries.h): an entry no module filled shows the general failure under the command's name.

#include "card/recognition/carddisplay.h"
#include "card/mainwindow/cmdhook.h"
#include "card/mainwindow/entries.h"
#include "card/mainwindow/ninmain.h"
#include "card/mainwindow/state.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_query.h"
#include "card/frame/errmsg.h"
#include "card/frame/errmsg_tree.h"
#include "card/frame/extramenu.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/cardstore.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/recogdisplay.h"
#include "card/recognition/viewcommands.h"
#include "card/views/mdltreeview.h"
#include "platform/fileops/fileops.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/msgbox.h"

#include <QMainWindow>

#include <map>

using namespace kv::ui::forms;

namespace {

// Passed along with helpFile() to both host entries; TwcFTP_Card receives it twice.
constexpr int32_t kHostHelpContext = 46010;
constexpr int kConfirmField = 21;   // 確認

std::string helpFile()
{
    return std::string(kv::text::trim(HelpFilePath));
}

// Keeps the low 31 bits of the window id, so the owner handed to the host entries is not negative:
// 0x80000010 becomes 0x10. Without a window the result is 0.
int32_t ownerHandle(Form& f)
{
    QMainWindow* w = f.window();
    return w ? int32_t(w->winId() & 0x7fffffff) : 0;
}

void critical(Form& f, const std::string& text)
{
    kv::ui::messageBox(text, f.caption(), MB_OK | MB_ICONSTOP);
}

// The store of the commands marked "store": the shown card's pending edits. False when it failed
// on a writable database: the command does not go on with the edits lost.
bool store()
{
    return NinStoreShownCard();
}

// A status missing here is no error of the lookup: hostRegister then shows its general text.
// hostConnect does not use this table and words its own two cases.
const std::map<int16_t, const char*>& hostTexts()
{
    static const std::map<int16_t, const char*> t = {
        {-31, "ホストアクセス後、ログファイルが見つからない"},
        {-30, "ホストアクセスに失敗しました"},
        {-21, "グループ一覧ファイルが異常である"},
        {-20, "グループ一覧ファイルが見つからない"},
        {-11, "環境ファイルが異常である"},
        {-10, "環境ファイルが見つからない"},
        {-3, "ディスク容量不足"},
        {-2, "メモリ不足"},
    };
    return t;
}

// Declared ahead because appSet and appExec call each other.
void appExec(FrmNinshiki_Main& w);

// A result of -1 from the settings window leads straight on to appExec. As appExec comes back here
// while APPNAME is empty, the window opens again until a name is set or it ends with another
// result.
void appSet(FrmNinshiki_Main& w)
{
    const std::string proc = "mnuNin_F_AppSet_Click";
    NinBusy busy(proc);
    if (!store())
        return;
    // Cleared before the window opens, so a -1 left from an earlier use cannot start the
    // application.
    AppSetResult = 0;
    if (!NinEntry_Run(NinEntries_Table().frmApp_Main, proc))
        return;
    if (AppSetResult == -1)
        appExec(w);
}

void appExec(FrmNinshiki_Main& w)
{
    const std::string proc = "mnuNin_F_AppExec_Click";
    NinBusy busy(proc);
    if (!store())
        return;
    if (CardApp.APPNAME.empty()) {
        appSet(w);
        return;
    }
    NinEntry_Run(NinEntries_Table().ExecApp, proc, CardApp.APPNAME, int16_t(0));
}

// Settles which cards are to be listed, then opens the list window on them. At the root, or in a
// folder without cards, frmOutPut2_Main asks for the conditions; elsewhere the query is built from
// the selected folder directly.
void outputList(FrmNinshiki_Main& w)
{
    const std::string proc = "mnuNin_F_List_Click";
    NinBusy busy(proc);
    Form& f = w.form();
    // Undoes the busy mark and brings the main window back on each way out, exceptions included,
    // since it is declared before the try block. The mark's result is kept as -1 or 0 and handed
    // back to BusyProcClear.
    struct Guard {
        Form& f;
        int16_t panel = BusyProcSet("mnuNin_F_List_Click") ? -1 : 0;
        ~Guard()
        {
            BusyProcClear(panel);
            if (QMainWindow* win = f.window()) {
                win->setEnabled(true);
                win->activateWindow();
            }
        }
    } guard{f};
    try {
        if (!store())
            return;
        const NinEntries& t = NinEntries_Table();
        OutCondCaller = 0;
        // Emptied first because a tag that is still empty after frmOutPut2_Main ends the command
        // below.
        NinListMenuTag.clear();
        w.surface().setTag("mnuNin_F_List", "");
        if (t.SearchCondClear) {
            t.SearchCondClear(LstCond);
            t.SearchCondClear(LstCondWork);
        } else {
            LstCond = KpSearchCond{};
            LstCondWork = KpSearchCond{};
        }
        // Reset so that bit 0, tested after the list window closes, can only come from this run.
        LstResultFlags = 0;
        TreeView& tree = f.get<TreeView>("tvTreeView");
        Node* open = tree.node(NowFoldIndex);
        LstFolderName = open ? open->text : std::string();
        const int32_t cards = CurDataFld.isOpen() ? CurDataFld.RecCount : 0;
        // Index 1 is the root. For example, index 4 with 12 cards takes the query path, while
        // index 4 with none asks for conditions.
        if (NowFoldIndex == 1 || cards == 0) {
            if (!NinEntry_Run(t.frmOutPut2_Main, proc))
                return;
            if (NinListMenuTag.empty())
                return;
            NinListMenuTag.clear();
        } else {
            Node* sel = tree.selectedItem();
            LstCondWork = KpSearchCond{};
            // The selected node need not be the open folder: its tag wins, and NowFoldStr serves
            // when nothing is selected.
            LstCondWork.FoldStr = sel ? sel->tag : NowFoldStr;
            LstCondWork.FoldChild = 0;
            LstCondWork.AnyMatch = 0;
            LstCondWork.YomiIndex = 0;
            LstCondWork.YomiOne = "全";
            // The slot is shared between runs, so a query still open from the last one is dropped
            // before the new one goes in.
            if (OutputQuerySlot.Open) {
                OutputQuerySlot = KpDbQuerySlot{};
                doEvents();
            }
            const KoumokuList& items = KpcardIni.LstList;
            // With no list fields configured, field 0 supplies the column name, so Item[0] is not
            // read from an empty list.
            const int first = items.Count > 0 ? items.Item[0] : 0;
            std::string sql;
            KpDbMakeSql(sql, LstCondWork, CardKoumokuTable().item(first).DbName, 1, "名刺ID", 1);
            const int16_t st = KpDbQuery(MainDb, OutputQuerySlot, sql);
            // Status 1 has its own message; other non-zero statuses end the command without one.
            // LstCond is still the cleared set in both cases.
            if (st == 1) {
                ErrMsg_Show(3002, 2, proc);
                return;
            }
            if (st != 0)
                return;
            // A notice only: with 10000 rows the message appears and the list is opened all the
            // same.
            if (OutputQuerySlot.Count > 9999)
                ErrMsg_Show(3003, 3, proc);
            // The conditions are taken over, and marked as stored, only once their query has
            // succeeded.
            LstCond = LstCondWork;
            LstCond.Stored = 1;
        }
        if (!NinEntry_Run(t.frmLstkanri_Main, proc))
            return;
        // Only bit 0 asks for the field layout to be rebuilt: flags of 3 do, flags of 2 do not.
        // The rebuild is followed by giving the focus back to the current field, when there is
        // one.
        if (LstResultFlags & 1) {
            w.koumokuLayoutRefresh();
            if (CurFieldIndex >= 0)
                KoumokuSetFocus(f, CurFieldIndex, CardKoumokuTable());
        }
    } catch (const std::exception&) {
        ErrMsg_VbError(5, proc, 0);
    }
}

void hostConnect(FrmNinshiki_Main& w)
{
    const std::string proc = "mnuNin_T_Connect_Click";
    NinBusy busy(proc);
    try {
        // -99 is the fallback for an entry that could not be run; it ends quietly below, like 0
        // and 1, so no second message appears.
        const int16_t st = NinEntry_Value(NinEntries_Table().TwcFTP_Env, int16_t(-99), proc, ownerHandle(w.form()),
                                          int16_t(1), int16_t(0), kHostHelpContext, helpFile());
        if (st == -99 || st == 0 || st == 1)
            return;
        critical(w.form(), st == -3 ? "ディスク容量不足" : st == -2 ? "メモリ不足" : "プログラム誤動作");
    } catch (const std::exception&) {
        ErrMsg_VbError(5, proc, 0);
    }
}

// Commits the shown card, has the cards written to a work file and sends that file to the host.
// The order matters: the file is to hold the edits just made, and sending needs its row count.
void hostRegister(FrmNinshiki_Main& w)
{
    const std::string proc = "mnuNin_T_Host_Click";
    NinBusy busy(proc);
    Form& f = w.form();
    std::string work;
    // Refers to the path rather than copying it. While the path is empty nothing is deleted; once
    // it is set, the file goes on each way out, after a failed transfer too.
    struct RemoveWork {
        std::string& path;
        ~RemoveWork()
        {
            if (!path.empty())
                (void)kv::fileops::removeFile(path);
        }
    } removeWork{work};
    try {
        // Commits directly instead of through store(), which lets a failed commit pass on a
        // read-only database. Here any status but 0 stops the registration.
        if (ViewMode == 2 && ShownCardId != 0 && ShownCardId != -1) {
            int16_t mode = 0, field = 0;
            std::string text;
            int32_t id = ShownCardId;
            const int16_t st = EXE_DBEntryCommit(mode, id, field, text);
            // 1: the shown card was discarded in the same-name dialog; the card now shown is
            // another one, which must not be registered in its place.
            if (st != 0)
                return;
        }
        const NinEntries& t = NinEntries_Table();
        // Goes in holding the extension and is used afterwards as the name of the work file.
        std::string path = ".csv";
        if (NinEntry_Value(t.GetWorkFileName, int16_t(-1), proc, path) != 0)
            return;
        work = path;
        const int32_t rows = NinEntry_Value(t.MakeHostWorkFile, int32_t(-1), proc, work, int16_t(0));
        // -1 is also the fallback of the call above, so it ends without a further message; 0 rows
        // get one below.
        if (rows == -1)
            return;
        if (rows <= 0) {
            // The work file was not written: nothing goes to the host.
            ErrMsg_Show(kMsgGeneral, 2, proc);
            return;
        }
        const int16_t autoConnect = w.surface().checked("mnuNin_T_AutoConnect") ? 1 : 0;
        const int16_t st = NinEntry_Value(t.TwcFTP_Card, int16_t(-99), proc, ownerHandle(f), int16_t(1), autoConnect,
                                          rows - 1, work, kHostHelpContext, kHostHelpContext, helpFile());
        if (st == -99 || st == 1 || st == 2)
            return;
        // Only status 0 ticks the confirmation box, and only when the card form shows that box. 1
        // and 2 have already returned and leave the card as it was.
        if (st == 0) {
            auto* confirm = f.findAs<CheckBox>("chkConf", kConfirmField);
            if (confirm && confirm->visible()) {
                confirm->setValue(1);
                if (CurFieldIndex >= 0)
                    KoumokuSetFocus(f, CurFieldIndex, CardKoumokuTable());
            }
            return;
        }
        const auto it = hostTexts().find(st);
        critical(f, it != hostTexts().end() ? it->second : "プログラム誤動作");
    } catch (const std::exception&) {
        ErrMsg_VbError(5, proc, 0);
    }
}

// Runs the synchronisation in the progress window, then opens the desktop folder again so that its
// list shows the cards as they now are.
void outlookSync(FrmNinshiki_Main& w)
{
    const std::string proc = "mnuNin_T_OutlookSync_Click";
    NinBusy busy(proc);
    Form& f = w.form();
    // Puts the normal pointer back on each way out, the refusal and the exceptions included.
    struct Pointer {
        Form& f;
        ~Pointer() { f.setMousePointer(kPointerDefault); }
    } pointer{f};
    try {
        // Overwriting the cards asks once, inside the run, when it knows how many cards go.
        if (CardCommon.OLSYNCTYPE == 0 && ErrMsg_Show(6008, 0, proc) == 7)
            return;
        // From here on the command is going ahead; a 7 from the question above is the No button of
        // a message box.
        f.setMousePointer(kPointerHourglass);
        ProgCaption = "Outlookｼﾝｸﾛﾅｲｽﾞ実行中";
        ProgComment = "Outlookシンクロナイズ実行中";
        ProgTask = 0;
        // Starts negative, so a progress window that closes without setting a result counts as not
        // completed and the tree is left alone.
        ProgResult = -1;
        if (!NinEntry_Run(NinEntries_Table().frmProg, proc))
            return;
        if (ProgResult < 0)
            return;
        TreeView& tree = f.get<TreeView>("tvTreeView");
        int32_t index = 0;
        // The folder is found by its tag, not its name; index is used only when the search reports
        // 1.
        if (SearchNodeTag(tree, "1/1/0/0/0/0", index) != 1)
            return;
        // The desktop folder is read afresh: when it is open, the root is opened first.
        if (index == NowFoldIndex) {
            Node* root = tree.node(1);
            ErrMsg_EnsureVisible(root);
            tree.setSelectedItem(root);
            w.tvTreeView_NodeClick_Func(root);
        }
        Node* desk = tree.node(index);
        ErrMsg_EnsureVisible(desk);
        tree.setSelectedItem(desk);
        w.tvTreeView_NodeClick_Func(desk);
    } catch (const std::exception&) {
        ErrMsg_VbError(5, proc, 0);
    }
}

} // namespace

// True means that the name belongs here, not that the command succeeded: a failed store or an
// entry that could not run returns true as well, so that no other handler tries the name. index
// matters to the extension menu alone.
bool NinOutputCommand_Run(FrmNinshiki_Main& w, const std::string& name, int index)
{
    const std::string proc = name + "_Click";
    const NinEntries& t = NinEntries_Table();
    if (name == "mnuNin_F_Ftype") {
        NinBusy busy(proc);
        if (!store())
            return true;
        ModelCaller = 0;
        NinEntry_Run(t.frmModel_Main, proc);
    } else if (name == "mnuNin_F_Save") {
        // The file takes the card as the person sees it: its edits are stored first, as for
        // 連携実行.
        NinBusy busy(proc);
        if (!store())
            return true;
        NinEntry_Run(t.SaveAsFile, proc, int16_t(0));
    } else if (name == "mnuNin_F_AppSet") {
        appSet(w);
    } else if (name == "mnuNin_F_AppExec") {
        appExec(w);
    } else if (name == "mnuNin_F_List") {
        outputList(w);
    } else if (name == "mnuNin_T_Connect") {
        hostConnect(w);
    } else if (name == "mnuNin_T_Host") {
        hostRegister(w);
    } else if (name == "mnuNin_T_OutlookSync") {
        outlookSync(w);
    } else if (name == "mnuNin_T_OutlookSyncSet") {
        // Opens settings only and leaves the shown card where it is, so nothing is stored first.
        NinBusy busy(proc);
        NinEntry_Run(t.frmSyncSet, proc);
    } else if (name == "mnuNin_ExtraMenu") {
        NinBusy busy(proc);
        if (!store())
            return true;
        (void)ExtraMenu_Exec(w, index);
    } else {
        return false;
    }
    return true;
}
