// The card database commands of the ﾂｰﾙ menu: new, open, reopen from the recent list, copy with
// the card images, and export of the shown card into another card database.

#include "card/recognition/viewcommands.h"
#include "card/mainwindow/cmdhook.h"
#include "card/mainwindow/dbcommands.h"
#include "card/mainwindow/ninmain.h"
#include "card/mainwindow/state.h"

#include "card/database/frmload_form.h"
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_export.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_load.h"
#include "card/frame/cmndlg.h"
#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/imagerecord.h"
#include "card/recognition/imageview.h"
#include "card/recognition/viewcommands.h"
#include "card/views/mdllistview.h"
#include "card/views/mdltreeview.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/forms/views.h"

#include <filesystem>
#include <system_error>

using namespace kv::ui::forms;
namespace fs = std::filesystem;

namespace {

// The arrow-and-hourglass pointer while a command works; the default pointer on every way out.
class BusyPointer {
public:
    explicit BusyPointer(Form& f) : m_form(f) {}
    ~BusyPointer() { m_form.setMousePointer(kPointerDefault); }
    void show() { m_form.setMousePointer(kPointerArrowHourglass); }

private:
    Form& m_form;
};

constexpr int32_t kDbDialogOpenFlags = int32_t(0x80201804u);
constexpr int32_t kDbDialogNewFlags = int32_t(0x80200804u);

std::string trimmed(const std::string& s)
{
    return std::string(kv::text::trim(s));
}

// The database file dialog; true with the chosen path, EXPORTPATH then the chosen file's folder.
bool dbDialog(Form& owner, const char* title, bool save, int32_t flags, std::string& path)
{
    CmnDlgRecord& q = CmnDlgRequest;
    q = CmnDlgRecord{};
    q.FileName = "KVCARD.MDB";
    q.Filter = std::string("KVCARD.MDB") + "(名刺ﾃﾞｰﾀﾍﾞｰｽ)|" + "KVCARD.MDB" + "||";
    q.FilterIndex = 0;
    q.InitDir = trimmed(CardCommon.EXPORTPATH);
    q.Flags = flags;
    q.Mode = save ? kCmnDlgSave : kCmnDlgOpen;
    q.HelpContext = 0;
    q.DialogTitle = title;
    q.CallerTop = owner.topTwips();
    q.CallerLeft = owner.leftTwips();
    q.Result = 0;
    CmnDlg_ShowModal();
    if (q.Result != -1)
        return false;
    path = q.FileName;
    CardCommon.EXPORTPATH = q.Folder;
    return true;
}

bool fileExists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(path, ec);
}

// Switches the program to the database at path (creating it first for the new command): closes
// the engine and the open database, empties the window and opens the new one through the load
// progress window.
void switchDatabase(FrmNinshiki_Main& w, const std::string& path, bool create, const char* proc)
{
    Form& form = w.form();
    BusyPointer pointer(form);
    pointer.show();
    w.mnuNin_V_Mode_Click_Func(0);
    doEvents();
    ImgInfFree(NinImageRec);
    bool wasOpen = false, wasReadOnly = false;
    // Closes the engine and the database and hands a writable one's user name dictionary on.
    w.closeDatabase(wasOpen, wasReadOnly);
    // Empties the card view, the lists, the tree and the thumbnails and disables the menus.
    w.clearForClose();
    if (auto* group = form.findAs<ComboBox>("cmbNin_Group"))
        group->clear();
    NowFoldIndex = 0;
    NowFoldStr.clear();
    if (create) {
        const int16_t st = KpDB_Create(path, 0, "");
        if (st != 0) {
            const NinDbMessage m = NinDbCreateFailure(st, DbLastError);
            ErrMsg_Show(m.number, m.errorNumber, proc);
            // No database is open; CardDbPath still names the old one.
            return;
        }
    }
    CardDbPath = path;
    DbHistSet(w.surface(), trimmed(CardDbPath));
    LoadMode = 1;
    LoadResult = -1;
    LoadForm_ShowModal(&form);
    if (LoadResult != 0) {
        // The load window reported the failure; the path stays in the recent list.
        w.menusAllDisabled();
        CardDbPath.clear();
        return;
    }
    w.dbPathKeep();
    w.menuAllEnable(true);
    auto& tree = form.get<TreeView>("tvTreeView");
    int32_t index = 0;
    if (SearchNodeText(tree, kDesktopFoldName, index) == 1) {
        Node* n = tree.node(index);
        tree.setSelectedItem(n);
        w.tvTreeView_NodeClick_Func(n);
    } else {
        if (Node* n = tree.node(NowFoldIndex))
            LvwFill(form.get<ListView>("lvListView"), n, CurDataFld, -1, form.get<PictureBox>("picListViewDummy"));
        NodeClickMenu(w.surface(), 0);
    }
    RecViewClickMenu(w.surface(), 0);
    if (ViewMode == 0 || ViewMode == 1)
        tree.setFocus();
}

void openDataBase(FrmNinshiki_Main& w, int index)
{
    static const char* const proc = "mnuNin_T_OpenDataBase_Click";
    NinBusy busy(proc);
    if (!NinStoreShownCard())
        return;
    const bool create = index == 0;
    std::string path;
    if (!dbDialog(w.form(), create ? "名刺ﾃﾞｰﾀﾍﾞｰｽの新規作成" : "名刺ﾃﾞｰﾀﾍﾞｰｽを開く", false,
                  create ? kDbDialogNewFlags : kDbDialogOpenFlags, path))
        return;
    if (!NinDbFileNameOk(path)) {
        ErrMsg_Show(2914, 0, proc);
        return;
    }
    bool makeNew = create;
    if (create && fileExists(path)) {
        if (ErrMsg_Show(2917, 0, proc) != 6)
            return;
        makeNew = false;
    }
    switchDatabase(w, trimmed(path), makeNew, proc);
}

void openRecent(FrmNinshiki_Main& w, int index)
{
    static const char* const proc = "mnuNin_T_OpenDataBaseFile_Click";
    NinBusy busy(proc);
    if (!NinStoreShownCard())
        return;
    const std::string path = trimmed(w.surface().tag("mnuNin_T_OpenDataBaseFile(" + std::to_string(index) + ")"));
    if (!NinDbFileNameOk(path)) {
        ErrMsg_Show(2914, 0, proc);
        return;
    }
    if (!fileExists(path)) {
        ErrMsg_Show(2918, 1, proc);
        return;
    }
    switchDatabase(w, path, false, proc);
}

void copyDataBase(FrmNinshiki_Main& w)
{
    static const char* const proc = "mnuNin_T_OpenDataCopy_Click";
    NinBusy busy(proc);
    if (!NinStoreShownCard())
        return;
    std::string path;
    if (!dbDialog(w.form(), "名刺ﾃﾞｰﾀﾍﾞｰｽの複写", true, kDbDialogNewFlags, path))
        return;
    path = trimmed(path);
    if (!NinDbFileNameOk(path)) {
        ErrMsg_Show(2914, 0, proc);
        return;
    }
    if (fileExists(path)) {
        ErrMsg_Show(2915, 1, proc);
        return;
    }
    BusyPointer pointer(w.form());
    pointer.show();
    const std::string db = trimmed(CardDbPath);
    // The open database is copied through its own connection (a consistent copy of a live file);
    // without an open one the file itself, or its work copy when it is open read-only.
    kv::dao::Database* live = DbOpened == -1 ? MainDb.Database : nullptr;
    const std::string source = DbReadOnly != 0 && !DbWorkCopyPath.empty() ? DbWorkCopyPath : db;
    const int16_t st = NinDbCopy(live, source, fs::path(db).parent_path().string(), path);
    if (st == -1) {
        ErrMsg_Show(1006, 2, proc);
        ErrMsg_Show(2916, 2, proc);
    } else if (st != 0) {
        ErrMsg_Show(2916, 3, proc);
    }
}

void exportDataBase(FrmNinshiki_Main& w)
{
    static const char* const proc = "mnuNin_T_ExportDataBase_Click";
    NinBusy busy(proc);
    if (!NinStoreShownCard())
        return;
    std::string path;
    if (!dbDialog(w.form(), "名刺ﾃﾞｰﾀﾍﾞｰｽへのｴｸｽﾎﾟｰﾄ", false, kDbDialogOpenFlags, path))
        return;
    doEvents();
    path = trimmed(path);
    // The same file under any spelling (a link, "./") is the open database.
    if (kv::text::equalsNoCase(path, trimmed(CardDbPath)) || Exp_KpDB_IsOpenDb(path)) {
        ErrMsg_Show(2912, 0, proc);
        return;
    }
    BusyPointer pointer(w.form());
    pointer.show();
    KpDbBase target;
    const int16_t st = Exp_KpDB_Open(target, path, KpDB_Workspace());
    if (st != 0) {
        const NinDbMessage m = NinDbExportOpenFailure(st, DbLastError);
        if (m.number != 0)
            ErrMsg_Show(m.number, m.errorNumber, st == -10 ? "Exp_KpDB_Open" : proc);
        return;
    }
    // The card the export takes is the one the recognition view shows (the program's host).
    const int16_t n = Exp_KpDB_Export(target, std::string(kDesktopKey), fs::path(path).parent_path().string(), MainDb, 0);
    const int16_t closed = Exp_KpDB_Close(target);
    if (n > 0 && closed == 0) {
        w.form().setMousePointer(kPointerDefault);
        ErrMsgCount = n;
        ErrMsg_Show(2913, 0, proc);
    }
}

} // namespace

bool NinDbCommand_Run(FrmNinshiki_Main& w, const std::string& name, int index)
{
    try {
        if (name == "mnuNin_T_OpenDataBase")
            openDataBase(w, index);
        else if (name == "mnuNin_T_OpenDataBaseFile")
            openRecent(w, index);
        else if (name == "mnuNin_T_OpenDataCopy")
            copyDataBase(w);
        else if (name == "mnuNin_T_ExportDataBase")
            exportDataBase(w);
        else
            return false;
    } catch (const std::exception&) {
        // A run-time failure ends the command quietly; the guard and the pointer are given back
        // on the way out.
    }
    return true;
}
