// Image_Load2 and the File menu's import commands: open image files, scan, a new empty card. Every
// import stores the edited card, gets and checks the image, and hands the work to the load
// progress window, whose image job adds the cards; the first new card is then shown.

#include "card/mainwindow/cmdhook.h"
#include "card/mainwindow/dbcommands.h"
#include "card/database/kpdb_fwdhost.h"
#include "card/mainwindow/ninmain.h"
#include "card/mainwindow/state.h"

#include "card/database/frmload_form.h"
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_load.h"
#include "card/frame/cmndlg.h"
#include "card/frame/errmsg.h"
#include "card/frame/kankyou.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/cardimport.h"
#include "card/recognition/cardstore.h"
#include "card/recognition/imagefiles.h"
#include "card/recognition/loadmessages.h"
#include "card/recognition/recogdisplay.h"
#include "card/recognition/viewcommands.h"
#include "card/q7rmcvbf/q7rmcvbf.h"
#include "card/q7rmcvbf/q7rmcvbf_ui.h"
#include "platform/base/log.h"
#include "platform/fileops/fileops.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/msgbox.h"

#include <QMainWindow>

#include <cstdlib>
#include <ctime>
#include <filesystem>

using namespace kv::ui::forms;

namespace {

constexpr int32_t kImageDialogFlags = 2103316;
constexpr int32_t kImageHelpContext = 46010;

// The load window's image job runs the card import with the window's menu states.
class ImageJobHost : public KpDbForwardingHost {
public:
    ImageJobHost(KpDbHost& inner, const FrmNinshiki_Main& w) : KpDbForwardingHost(inner), m_menus(ImportMenusOf(w)) {}
    int16_t LoadImages() override { return 1; }
    int16_t LoadImagesWith(LoadFormView& view) override { return Load_IMG(view, m_menus); }

private:
    ImportMenus m_menus;
};

std::string upperTail(const std::string& s, size_t n)
{
    std::string t = s.size() > n ? s.substr(s.size() - n) : s;
    for (char& c : t)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return t;
}

bool chooseImage(Form& owner, std::string& path)
{
    CmnDlgRecord& q = CmnDlgRequest;
    q = CmnDlgRecord{};
    q.DialogTitle = "ﾌｧｲﾙを開く";
    q.FileName.clear();
    q.Filter = "ﾋﾞｯﾄﾏｯﾌﾟ(*.BMP)|*.bmp|TIF(*.TIF)|*.tif|PCX(*.PCX)|*.pcx|独自形式(*.KVP)|*.kvp";
    q.FilterIndex = CardCommon.IOPENTYPE;
    q.InitDir = std::string(kv::text::trim(CardCommon.IOPENPATH));
    q.Flags = kImageDialogFlags;
    q.Mode = kCmnDlgOpen; // an open dialog: mode 1 is the save dialog
    q.HelpContext = kImageHelpContext;
    q.CallerTop = owner.topTwips();
    q.CallerLeft = owner.leftTwips();
    q.Result = 0;
    CmnDlg_ShowModal();
    if (q.Result != -1)
        return false;
    const std::string ext = upperTail(q.FileName, 4);
    CardCommon.IOPENTYPE = ext == ".TIF" ? 2 : ext == ".PCX" ? 3 : ext == ".KVP" ? 4 : 1;
    CardCommon.IOPENPATH = q.Folder;
    path = q.FileName;
    return true;
}

// The pages of a source whose cards were not all stored, named to the person; kept: the file was
// to be deleted after the import and stays.
// keptAt: a scan's pages that were not stored, kept in that file.
void reportPagesNotStored(const std::string& path, const std::vector<int16_t>& pages, bool kept,
                          const std::string& keptAt = {})
{
    std::string list;
    for (int16_t p : pages)
        list += (list.empty() ? "" : ", ") + std::to_string(p);
    std::string text = "次のﾍﾟｰｼﾞは名刺ﾃﾞｰﾀﾍﾞｰｽに格納されませんでした。\nﾍﾟｰｼﾞ: " + list + "\n";
    if (!keptAt.empty())
        text += "これらのﾍﾟｰｼﾞは次のﾌｧｲﾙに残しています。\n" + keptAt;
    else
        text += path + (kept ? "\nこのﾌｧｲﾙは削除せずに残しています。" : "");
    kv::ui::messageBox(text, AppTitle, MB_OK | MB_ICONEXCLAMATION);
}

// A scan's pages that were not stored (none listed: every page), kept where the person keeps
// files: beside the card database, in a file named for the day ("ｽｷｬﾝ未格納" + YYYYMMDD, then
// "-2", "-3", ... for a further one that day); when the card folder cannot be written, in the
// folder images are opened from, else the home folder. The scan's own file lies in the private
// temporary folder, which the system clears; opening the kept file imports only these pages. The
// path written, or empty when nothing could be written anywhere (the scan's file then stays).
std::string keepScannedPages(const std::string& scan, const std::vector<int16_t>& pages)
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char day[16];
    std::strftime(day, sizeof day, "%Y%m%d", &tm);
    auto keepIn = [&](std::string folder) -> std::string {
        if (folder.empty())
            return {};
        if (folder.back() != '/')
            folder += '/';
        for (int n = 1; n < 100; ++n) {
            const std::string target = folder + "ｽｷｬﾝ未格納" + day + (n == 1 ? "" : "-" + std::to_string(n)) + ".tif";
            std::error_code ec;
            if (std::filesystem::exists(std::filesystem::symlink_status(target, ec)))
                continue;
            if (pages.empty()) {
                if (!kv::fileops::moveFile(scan, target))
                    return {};
            } else if (vbfCopyPages(scan.c_str(), pages.data(), int16_t(pages.size()), target.c_str()) != 0) {
                (void)kv::fileops::removeFile(target);
                return {};
            } else {
                (void)kv::fileops::removeFile(scan);
            }
            return target;
        }
        return {};
    };
    const char* home = std::getenv("HOME");
    for (const std::string& folder : {GetDbFolder(), std::string(kv::text::trim(CardCommon.IOPENPATH)),
                                      std::string(home ? home : "")})
        if (std::string kept = keepIn(folder); !kept.empty())
            return kept;
    return {};
}

void reportScanKept(const std::string& keptAt)
{
    kv::ui::messageBox("取り込んだﾍﾟｰｼﾞは名刺ﾃﾞｰﾀﾍﾞｰｽに格納されませんでした。\n次のﾌｧｲﾙに残しています。\n" + keptAt, AppTitle,
                       MB_OK | MB_ICONEXCLAMATION);
}

void enableWindow(Form& f, bool on)
{
    if (QMainWindow* w = f.window())
        w->setEnabled(on);
}

} // namespace

int16_t NinImage_Load2(FrmNinshiki_Main& w, int16_t scanMode, int16_t mode, const std::string& loadPath, int16_t delMode)
{
    Form& f = w.form();
    // 1. The edited card is stored first; a failed store keeps it shown.
    if (mode != 1 && ViewMode == 2 && ShownCardId != 0 && ShownCardId != -1) {
        int16_t m = 0, field = 0;
        std::string text;
        int32_t id = ShownCardId;
        const int16_t st = EXE_DBEntryCommit(m, id, field, text);
        if (st != 0 && st != 1)
            return 0;
    }
    // 2. The image. A scanned file is ours and removed once every page of it was stored; a file
    // handed over for deletion (DelMode) is removed only once it was imported. A failed import
    // (a database error, a full disk) never loses the only copy of the pages.
    std::string path;
    bool scanned = false;
    bool deleteWhenImported = false;
    if (scanMode == 1) {
        scanned = true;
        enableWindow(f, false);
        const int dsp = kv::profile::readInt(IniFilePath, "SCANNER", "DSP", 0);
        char buffer[262 * 3 + 1] = {};
        // Both sides come from the scanner's duplex source, each sheet's face then its back.
        const bool bothSides = w.surface().checked("mnuNin_F_ScanBoth");
        const int16_t r = vbf::scanKvp(buffer, int16_t(dsp != 0 ? 1 : 0), IniFilePath.c_str(), bothSides);
        enableWindow(f, true);
        if (r == 1)
            return 0;
        if (r == vbf::kScanNoDuplex) {
            kv::ui::messageBox("スキャナに両面を読み取る給紙口がないため、両面取込みができません。\n"
                               "片面だけを取り込むには「ｽｷｬﾅ読取り時の両面取込み」のチェックを外してください。",
                               AppTitle, MB_OK | MB_ICONEXCLAMATION);
            return 0;
        }
        if (r != 0) {
            (void)ScanKvpErrMsg(r);
            return 0;
        }
        path = std::string(kv::text::trim(buffer));
    } else if (scanMode == 0) {
        deleteWhenImported = delMode != 0;
        if (!loadPath.empty())
            path = loadPath;
        else if (!chooseImage(f, path))
            return 0;
    }
    struct ScanFile {
        const std::string& path;
        bool scanned;
        bool stored = false;
        std::string keptAt;   // where the pages not stored were put
        // The pages not stored (none listed: every page) beside the database; the path written.
        const std::string& keep(const std::vector<int16_t>& pages)
        {
            if (scanned && !path.empty() && keptAt.empty())
                keptAt = keepScannedPages(path, pages);
            return keptAt;
        }
        ~ScanFile()
        {
            if (!scanned || path.empty())
                return;
            if (stored)
                (void)kv::fileops::removeFile(path);
            else if (keptAt.empty())
                kv::log::warning("kpcard", "scanned pages kept, not all were stored: " + path);
        }
    } scanFile{path, scanned, false, {}};
    LoadPagesNotStored.clear();
    LoadAllPagesStored = false;
    // 3. The check.
    if (scanMode != -1) {
        VbfImageInfo info{};
        const int16_t r = ImageLoadCheck(path.c_str(), &info);
        if (r != 0 && r != 1 && r != 12) {
            (void)ImageLoadCheckErrMsg(r);
            if (scanned && !scanFile.keep({}).empty())
                reportScanKept(scanFile.keptAt);
            return 0;
        }
    }
    // 4. The load.
    LoadMode = 0;
    LoadResult = 0;
    LoadKind = mode;
    LoadCardId = ShownCardId;
    LoadFoldKey = ShownCardFoldStr.empty() ? NowFoldStr : ShownCardFoldStr;
    LoadImagePath = path;
    LoadCount = 0;
    LoadScanned = scanned ? 1 : 0;
    {
        ImageJobHost host(KpDB_Host(), w);
        KpDbHostGuard guard(host);
        LoadForm_ShowModal(&f);
    }
    // The source goes only when every page of it was stored; a page that failed, could not be
    // used or was not reached after a failure is still only in that file.
    const bool whole = mode == 1 ? LoadResult == 0 : LoadResult == 0 && LoadCount > 0 && LoadAllPagesStored;
    if (deleteWhenImported && whole)
        (void)kv::fileops::removeFile(path);
    scanFile.stored = whole;
    const bool listed = mode == 0 && (scanned || deleteWhenImported || LoadCount > 0) && LoadResult != 1 &&
                        !LoadAllPagesStored && !LoadPagesNotStored.empty();
    if (scanned && !whole)
        scanFile.keep(listed ? LoadPagesNotStored : std::vector<int16_t>{});
    if (listed)
        reportPagesNotStored(path, LoadPagesNotStored, scanned || deleteWhenImported, scanFile.keptAt);
    else if (!scanFile.keptAt.empty())
        reportScanKept(scanFile.keptAt);
    // 5. The outcome.
    int16_t result = 0;
    if (LoadResult == 1)
        return 0;
    if (LoadResult == 0) {
        result = mode == 1 ? 0 : LoadCount;
    } else if (LoadResult == -1 || LoadResult == -2) {
        const int16_t st = KpDB_DataFldOpenSeek(MainDb, CurDataFld, ShownCardFoldStr, ShownCardId);
        if (st != 0 && st != 1)
            return 0;
    }
    // 6. Refresh: the first card added (or the replaced image) on the recognition view.
    if (mode != 1)
        FaceBackSet(0);
    ShownCardCount = CurDataFld.RecCount;
    ShownCardPos = CurDataFld.RecPos;
    ShownCardId = CurDataFld.CardId;
    PageButtonSet(ShownCardPos, ShownCardCount);
    if (ShownCardId != 0 && ShownCardId != -1) {
        if (mode == 1) {
            int16_t side = w.surface().checked("mnuNin_V_Face(0)") ? -1 : 1;
            (void)EXE_ImageDisp(ShownCardId, ShownCardFoldStr, side);
        } else {
            (void)EXE_DataDisp(ShownCardId, ShownCardFoldStr);
        }
    } else {
        FaceBackSet(-1);
        EXE_NoDataDisp(1);
    }
    return result;
}

namespace {

void focusAfter(FrmNinshiki_Main& w, int16_t n)
{
    Form& f = w.form();
    if (n <= 0) {
        if (QMainWindow* win = f.window())
            win->setFocus();
    } else {
        KoumokuSetFocus(f, 0, CardKoumokuTable());
    }
}

void importCommand(FrmNinshiki_Main& w, const std::string& name)
{
    const bool scan = name == "mnuNin_F_Scan";
    const bool empty = name == "mnuNin_F_NewData";
    if (!scan && FormShown != -1)
        return;
    const std::string proc = name + "_Click";
    NinBusy busy(proc);
    if (DbReadOnly == -1) {
        ErrMsg_Show(2910, 0, proc);
        return;
    }
    if (!empty || ViewMode != 2) {
        w.mnuNin_V_Mode_Click_Func(2);
        doEvents();
        if (ViewMode != 2)
            return;
    }
    int16_t n = 0;
    struct AutoRecog {
        FrmNinshiki_Main& w;
        int16_t& n;
        bool run;
        ~AutoRecog()
        {
            if (!run || n < 1)
                return;
            NinSurface& s = w.surface();
            const bool autoOcr = s.checked("mnuNin_O_AutoOCR");
            const bool on = KpcardIni.EngAutoRec == 1 ? autoOcr : autoOcr && s.checked("mnuNin_R_Language(0)");
            if (on)
                w.runCommand(n == 1 ? "mnuNin_R_Ninshiki" : "mnuNin_R_NinLoop");
        }
    } autoRecog{w, n, !empty};
    try {
        if (scan)
            n = NinImage_Load2(w, 1, 0, "", -1);
        else if (empty)
            n = NinImage_Load2(w, -1, -2, "", 0);
        else
            n = NinImage_Load2(w, 0, 0, "", 0);
        focusAfter(w, n);
    } catch (const std::exception&) {
        ErrMsg_VbError(5, proc, 0);
    }
}

void scanSelectCommand(FrmNinshiki_Main&)
{
    static const char* const proc = "mnuNin_F_ScanSel_Click";
    NinBusy busy(proc);
    const std::string title = ProductName + " " + ProductVersion;
    const int16_t r = vbf::scanSelect(0, title.c_str(), IniFilePath.c_str());
    const NinDbMessage m = NinScanSelectMessage(r);
    if (m.number != 0)
        ErrMsg_Show(m.number, m.errorNumber, "Rec_TwSelect");
}

void upScanCommand(FrmNinshiki_Main& w)
{
    static const char* const proc = "mnuNin_F_UpScan_Click";
    NinBusy busy(proc);
    if (DbReadOnly == -1) {
        ErrMsg_Show(2910, 0, proc);
        return;
    }
    w.mnuNin_V_Mode_Click_Func(2);
    doEvents();
    if (ViewMode != 2)
        return;
    (void)NinImage_Load2(w, 1, 1, "", -1);
    if (QMainWindow* win = w.form().window())
        win->setFocus();
}

} // namespace

bool NinImageLoadCommand_Run(FrmNinshiki_Main& w, const std::string& name, int)
{
    if (name == "mnuNin_F_ScanSel") {
        scanSelectCommand(w);
        return true;
    }
    if (name == "mnuNin_F_UpScan") {
        upScanCommand(w);
        return true;
    }
    if (name == "mnuNin_F_File" || name == "mnuNin_F_Scan" || name == "mnuNin_F_NewData") {
        importCommand(w, name);
    } else if (name == "mnuNin_F_UpFile") {
        NinBusy busy(name + "_Click");
        (void)NinImage_Load2(w, 0, 1, "", 0);
    } else if (name == "mnuNin_F_ScanPanel") {
        NinBusy busy(name + "_Click");
        const std::string id = "mnuNin_F_ScanPanel";
        const bool on = !w.surface().checked(id);
        w.surface().setChecked(id, on);
        (void)kv::profile::writeString(IniFilePath, "SCANNER", "DSP", on ? "1" : "0");
    } else if (name == "mnuNin_F_UseTwain") {
        w.surface().setChecked(name, !w.surface().checked(name));
    } else {
        return false;
    }
    return true;
}
