// 名刺ﾃﾞｰﾀﾍﾞｰｽへのｲﾝﾎﾟｰﾄ: the records of a CSV file become new cards of the open folder.

#include "card/mainwindow/cmdhook.h"
#include "card/mainwindow/csvimport.h"
#include "card/mainwindow/ninmain.h"
#include "card/mainwindow/state.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/frame/cmndlg.h"
#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/recogdisplay.h"
#include "card/KV5CARD/kvimport.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/msgbox.h"

#include <QMainWindow>

#include <algorithm>
#include <filesystem>

using namespace kv::ui::forms;

namespace {

constexpr const char* kImportProc = "mnuNin_T_Import_Click";
constexpr int32_t kImportDialogFlags = 2103300;

// The import control, reset on every way out of the command.
struct ImportControl {
    kv5card::KvImport imp;
    ~ImportControl() { imp.Reset(); }
};

bool chooseFile(Form& owner, std::string& path)
{
    CmnDlgRecord& q = CmnDlgRequest;
    q = CmnDlgRecord{};
    q.DialogTitle = "ｲﾝﾎﾟｰﾄﾌｧｲﾙを開く";
    q.FileName = "*.csv";
    q.Filter = "CSV (ｶﾝﾏ区切り)|*.csv";
    q.FilterIndex = 0;
    // The setting names the file last imported: the dialog starts in its folder.
    q.InitDir = std::string(kv::text::trim(CardCommon.IMPORTPATH));
    if (std::error_code ec; !q.InitDir.empty() && !std::filesystem::is_directory(q.InitDir, ec))
        q.InitDir = std::filesystem::path(q.InitDir).parent_path().string();
    q.Flags = kImportDialogFlags;
    q.Mode = kCmnDlgOpen; // an open dialog: mode 1 is the save dialog
    q.HelpContext = 0;
    q.CallerTop = owner.topTwips();
    q.CallerLeft = owner.leftTwips();
    q.Result = 0;
    CmnDlg_ShowModal();
    if (q.Result != -1)
        return false;
    path = q.FileName;
    CardCommon.IMPORTPATH = path;
    return true;
}

void importCsv(FrmNinshiki_Main& w)
{
    NinBusy busy(kImportProc);
    Form& form = w.form();
    struct Pointer {
        Form& f;
        ~Pointer() { f.setMousePointer(kPointerDefault); }
    } pointer{form};
    if (DbReadOnly == -1) {
        ErrMsg_Show(2910, 0, kImportProc);
        return;
    }
    if (!NinStoreShownCard())
        return;
    std::string path;
    if (!chooseFile(form, path))
        return;

    ImportControl control;
    kv5card::KvImport& imp = control.imp;
    imp.Reset();
    imp.Mode = 0;
    imp.FirstLineData = false;
    KoumokuTable& table = CardKoumokuTable();
    for (const NinImportItem& it : NinImportItems(table)) {
        imp.AddItem(it.label, it.id);
        if (it.check)
            imp.SetCheckItem();
    }
    const NinImportOrder stored = NinImportOrderRead(
        kv::profile::readString(IniFilePath, "CARDCOMMON", "IMPORTORDER", kNinImportOrderDefault));
    for (int i = 0; i < imp.ColumnSlots(); ++i)
        imp.SetColumnItem(i, stored[size_t(i)]);
    imp.Caption = form.caption();
    imp.Title = "ｲﾝﾎﾟｰﾄ";
    imp.HelpFile = HelpFilePath;
    imp.HelpCommand = 1;
    imp.HelpContext = 48300;
    if (imp.ReadAndShow(path, true) != 0)
        return;

    NinImportOrder order;
    for (int i = 0; i < imp.ColumnSlots(); ++i)
        order[size_t(i)] = imp.ColumnItem(i);
    const std::string orderText = NinImportOrderText(order);
    if (!orderText.empty())
        (void)kv::profile::writeString(IniFilePath, "CARDCOMMON", "IMPORTORDER", orderText);

    const int lines = imp.LinesRead();
    const int first = imp.FirstLineData ? 0 : 1;
    const int32_t records = std::max(0, lines - first);
    const int32_t cards = CurDataFld.isOpen() ? CurDataFld.RecCount : 0;
    // A folder may hold 9999 cards: only more than that is refused.
    if (!NinImportFits(records, cards)) {
        ErrMsg_Show(2520, 1, kImportProc);
        return;
    }
    if (records == 0 || !CurDataFld.isOpen())
        return;

    std::vector<std::vector<std::pair<int, std::string>>> rows;
    std::string unfit;
    for (int r = first; r < lines; ++r) {
        std::vector<std::pair<int, std::string>> fields;
        if (!NinImportRecordFields(imp.table().records[size_t(r)].values, order, table, fields))
            unfit += (unfit.empty() ? "" : ", ") + std::to_string(imp.table().records[size_t(r)].line);
        rows.push_back(std::move(fields));
    }
    if (!unfit.empty()) {
        // Characters the card database cannot hold are never dropped silently.
        kv::ui::messageBox("次の行に名刺データに登録できない文字があるため、インポートできません。\n" + unfit + " 行目",
                           form.caption(), MB_OK | MB_ICONSTOP);
        return;
    }

    form.setMousePointer(kPointerArrowHourglass);
    if (ViewMode != 2 && ViewMode != 3) {
        w.mnuNin_V_Mode_Click_Func(2);
        doEvents();
        if (ViewMode != 2)
            return;
    }
    std::vector<int32_t> ids;
    const int16_t st = NinImportCards(MainDb, NowFoldStr, rows, table, ids);
    if (st != 0)
        KpDB_ErrMsg(1, st, DbLastError, kImportProc, 1);
    // The open list is read again (with the new cards) and the view shows the last new card, or
    // after a failure the card it showed, without storing anything in between.
    const int32_t before = ShownCardId;
    if (KpDB_DataFldOpen(CurDataFld, NowFoldStr, MainDb, CurDataFld.SortMode) != 0) {
        ErrMsg_Show(kMsgUnexpected, 2, kImportProc);
        return;
    }
    w.recViewShow(ids.empty() ? before : ids.back());
    if (ids.empty()) {
        if (QWidget* win = form.window())
            win->setFocus();
    } else
        KoumokuSetFocus(form, 0, table);
}

} // namespace

bool NinImportCommand_Run(FrmNinshiki_Main& w, const std::string& name, int)
{
    if (name != "mnuNin_T_Import")
        return false;
    try {
        importCsv(w);
    } catch (const std::exception&) {
        // A run-time failure ends the command quietly.
    }
    return true;
}
