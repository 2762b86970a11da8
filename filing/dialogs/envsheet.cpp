// The settings dialog "動作環境の設定", its templates, and DoEnvSet.
#include "filing/dialogs/envpages_p.h"
#include "filing/dialogs/settingsio.h"

#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/services.h"

#include <memory>

namespace kv::envset {

using namespace kv::ui::mfc;

namespace {

// The page index that both ways of closing the dialog record and that the next OnInitDialog opens
// on. It lives as long as the process and is not stored, so the first opening starts on page 0.
int g_lastPage = 0;
// Points into the running CEnvSetDialog, whose sheet is a member. It is set only once the sheet
// has been created, and the dialog's destructor clears it before that member goes away.
PropertySheet* g_running = nullptr;

// The OK button has its own id, not IDOK, so a click goes to the onOk handler and not to the OnOK
// override.
constexpr int kOk = 1098, kCancel = 1099, kHelp = 1100;

// Registers the outer dialog and its seven pages. Items with id -1 are captions and frames that no
// handler addresses, and kItemGroup marks the first button of each radio run.
void registerTemplates()
{
    // The outer dialog's template stands for the whole set, so a second DoEnvSet in the same
    // process does not register them again.
    if (findTemplate(kTemplateEnvDialog))
        return;
    registerTemplate({kTemplateEnvDialog, "動作環境の設定", {
        {kOk, ItemKind::PushButton, "OK"},
        {kCancel, ItemKind::PushButton, "キャンセル"},
        {kHelp, ItemKind::PushButton, "ヘルプ(&H)"},
    }});
    registerTemplate({kTemplateBoot, "起動時の設定", {
        {-1, ItemKind::Static, "本製品の起動時に表示される画面を設定します。"},
        {-1, ItemKind::GroupBox, "起動画面の選択"},
        {1094, ItemKind::RadioButton, "ペーパービュー画面", kItemGroup},
        {1095, ItemKind::RadioButton, "ファイルビュー画面"},
        {1096, ItemKind::RadioButton, "終了時の画面"},
    }});
    // The last frame and its two buttons carry kItemHidden: they exist under their ids but are not
    // shown.
    registerTemplate({kTemplateGroup, "束ね", {
        {-1, ItemKind::Static, "束ね操作における設定(ファイル形式)を行います。"},
        {-1, ItemKind::GroupBox, "画像を束ねる場合のファイル形式"},
        {1066, ItemKind::RadioButton, "HTML形式", kItemGroup},
        {1067, ItemKind::RadioButton, "マルチTIFF形式"},
        {-1, ItemKind::GroupBox, "HTML形式で束ねる場合のモード設定", kItemHidden},
        {1069, ItemKind::RadioButton, "バインダ機能モード　　　　：", kItemGroup | kItemHidden},
        {1070, ItemKind::RadioButton, "ホームページ作成モード　：", kItemHidden},
    }});
    registerTemplate({kTemplateUngroup, "ばらし", {
        {-1, ItemKind::Static, "ばらし/取出し操作における各種設定(ファイル形式等)を行います。"},
        {-1, ItemKind::GroupBox, "ばらし/取出し時のファイル形式(TIFF又はKVPファイル時のみ有効)"},
        {1012, ItemKind::RadioButton, "元ファイルの形式に従う", kItemGroup},
        {1013, ItemKind::RadioButton, "カスタマイズ"},
        {-1, ItemKind::Static, "２色イメージ"},
        {1017, ItemKind::DropList, ""},
        {-1, ItemKind::Static, "１６色カラーイメージ"},
        {1031, ItemKind::DropList, ""},
        {-1, ItemKind::Static, "２５６色カラーイメージ"},
        {1018, ItemKind::DropList, ""},
        {-1, ItemKind::Static, "フルカラーイメージ"},
        {1019, ItemKind::DropList, ""},
        {-1, ItemKind::GroupBox, "KVPファイル形式から他のファイル形式に変換する場合の編集情報の扱い"},
        {-1, ItemKind::Static, "※ばらし取出し束ね操作時"},
        {1077, ItemKind::RadioButton, "編集情報をイメージ化する", kItemGroup},
        {1078, ItemKind::RadioButton, "編集情報を削除する"},
    }});
    registerTemplate({kTemplateDisplay, "表示", {
        {-1, ItemKind::Static, "表示における各種設定(サムネイル画像サイズ等)を行います。"},
        {-1, ItemKind::GroupBox, "サムネイル画像サイズ"},
        {1022, ItemKind::RadioButton, "大きいサイズ（画像サイズが大きく見やすい）", kItemGroup},
        {1023, ItemKind::RadioButton, "普通のサイズ"},
        {1024, ItemKind::RadioButton, "小さいサイズ（多量の画像を表示可能）"},
        {-1, ItemKind::GroupBox, "サムネイル表示時の表示情報"},
        {1046, ItemKind::RadioButton, "サムネイル、ファイル名、色数、ページ数", kItemGroup},
        {1047, ItemKind::RadioButton, "サムネイル、ファイル名"},
        {-1, ItemKind::GroupBox, "表示するファイルの種類"},
        {1003, ItemKind::RadioButton, "すべてのファイルを表示する", kItemGroup},
        {1004, ItemKind::RadioButton, "サポート画像ファイルのみを表示する"},
    }});
    // In both radio groups here the ids do not rise in display order: 1065 comes before 1064, and
    // 1042 before 1041 and 1086. Code that works with an id range must not take the lowest id for
    // the first button.
    registerTemplate({kTemplateActive, "動作環境", {
        {-1, ItemKind::Static, "本製品の動作全般における設定を行います。"},
        {-1, ItemKind::GroupBox, "動作モード切替え"},
        {1065, ItemKind::RadioButton, "通常モード(高速表示)", kItemGroup},
        {1064, ItemKind::RadioButton, "拡張モード(キーワード機能、画像検索機能あり)"},
        {1080, ItemKind::Static, "サムネイルファイル格納用フォルダ"},
        {1079, ItemKind::Edit, ""},
        {1081, ItemKind::PushButton, "参照..."},
        {-1, ItemKind::GroupBox, "ダブルクリック時の動作"},
        {1042, ItemKind::RadioButton, "ファイルに関連付けされているアプリケーションの起動", kItemGroup},
        {1041, ItemKind::RadioButton, "画像表示の起動 (サポート画像のみ)"},
        {1086, ItemKind::RadioButton, "指定アプリケーションの起動  ："},
        {1087, ItemKind::Static, ""},
        {1088, ItemKind::Edit, ""},
        {1089, ItemKind::PushButton, "参照..."},
    }});
    registerTemplate({kTemplateWork, "作業ウィンドウ", {
        {-1, ItemKind::Static, "作業ウィンドウにおける各種設定(リンク先フォルダ等)を行います。"},
        {-1, ItemKind::GroupBox, "リンク先"},
        {1055, ItemKind::Edit, ""},
        {1056, ItemKind::PushButton, "参照..."},
        {-1, ItemKind::GroupBox, "表示形式"},
        {1057, ItemKind::RadioButton, "サムネイル、色数、ページ数、ファイル名", kItemGroup},
        {1058, ItemKind::RadioButton, "サムネイル、ファイル名"},
        {1059, ItemKind::RadioButton, "詳細表示"},
        {-1, ItemKind::GroupBox, "表示するファイルの種類"},
        {1060, ItemKind::RadioButton, "すべてのファイルを表示する", kItemGroup},
        {1061, ItemKind::RadioButton, "サポート画像ファイルのみを表示する"},
    }});
    registerTemplate({kTemplateScan, "スキャン", {
        {-1, ItemKind::Static, "スキャナ読取りにおける設定（ファイル格納先）を行います。"},
        {-1, ItemKind::GroupBox, "スキャナ読取リ時のファイル格納先"},
        {1074, ItemKind::RadioButton, "開いているフォルダ", kItemGroup},
        {1075, ItemKind::RadioButton, "作業ウィンドウに割リ当てられているフォルダ"},
    }});
}

// The sheet's lists are filled when its page is made.
class UngroupLists {
public:
    // Index -1 appends, so the entries keep the order written here and an entry's index is its
    // place in the array. In list 1017, for example, BMP is index 3, while in the other three it
    // is index 1. Inserting or reordering entries therefore changes what an index means.
    static void fill(Dialog& page)
    {
        // G3 and G4 are compressions for two-level images, so only the two-colour list offers
        // them, and JPEG appears only in the full-colour list.
        const std::pair<int, std::vector<const char*>> lists[] = {
            {1017, {"TIFF(非圧縮)", "TIFF(G3圧縮)", "TIFF(G4圧縮)", "BMP", "PCX"}},
            {1031, {"TIFF(非圧縮)", "BMP", "PCX"}},
            {1018, {"TIFF(非圧縮)", "BMP", "PCX"}},
            {1019, {"TIFF(非圧縮)", "BMP", "PCX", "JPEG(JFIF)"}},
        };
        for (const auto& [id, entries] : lists)
            for (const char* e : entries)
                page.InsertString(id, -1, e);
    }
};

// Adds the list entries to the page without the base class knowing about them. The fill has to
// come before the base OnInitDialog, so that the lists already have entries when the base sets up
// the page.
class UngroupPage : public CEnvUngroupPage {
public:
    BOOL OnInitDialog() override
    {
        UngroupLists::fill(*this);
        return CEnvUngroupPage::OnInitDialog();
    }
};

// Owns the seven pages as members and hands the sheet pointers to them, so the pages live as long
// as the sheet object.
class CKvessaEnvSheet : public PropertySheet {
public:
    CKvessaEnvSheet() : PropertySheet("動作環境の設定", nullptr, 0)
    {
        // This order fixes the page indexes used elsewhere: boot is 0, active is 4, work is 5 and
        // scan is 6. The checks in onOk, the help contexts and g_lastPage all depend on it, so
        // moving a page means changing the first two as well.
        for (PropertyPage* p : std::initializer_list<PropertyPage*>{&boot, &group, &ungroup, &display, &active, &work, &scan})
            AddPage(p);
    }
    CEnvBootPage boot;
    CEnvGroupPage group;
    UngroupPage ungroup;
    CEnvDisplayPage display;
    CEnvActivePage active;
    CEnvWorkPage work;
    CEnvScanPage scan;
};

// The outer window with its own OK, cancel and help buttons around the embedded sheet. DoModal
// returns IDOK only by way of onOk; the pages do the reading and storing of values.
class CEnvSetDialog : public Dialog {
public:
    ~CEnvSetDialog() override { g_running = nullptr; }
    CEnvSetDialog() : Dialog(kTemplateEnvDialog, nullptr)
    {
        onClicked(kOk, [this] { onOk(); });
        onClicked(kCancel, [this] { OnCancel(); });
        onClicked(kHelp, [this] {
            // One entry for each page, in AddPage order; an index outside 0 to 6 falls back to
            // 1520. With the work page active, index 5 gives 1550.
            static constexpr DWORD kContexts[] = {135528, 135529, 135530, 1530, 1540, 1550, 1570};
            const int i = m_sheet.GetActiveIndex();
            const DWORD context = i >= 0 && i < 7 ? kContexts[i] : 1520;
            kv::ui::showHelp((kv::paths::programDir() / "kvessa.hlp").string(), HELP_CONTEXT, context);
        });
    }
    BOOL OnInitDialog() override
    {
        Dialog::OnInitDialog();
        if (!m_sheet.Create(widget()))
            return TRUE;
        g_running = &m_sheet;
        m_sheet.SetActivePage(g_lastPage);
        return TRUE;
    }
    // Left empty so that the framework's default OK command cannot close the dialog past the
    // checks in onOk.
    void OnOK() override {}
    // Remembers the page on cancel too, so the dialog reopens where the user left it either way.
    void OnCancel() override
    {
        g_lastPage = m_sheet.GetActiveIndex();
        EndDialog(IDCANCEL);
    }
    CKvessaEnvSheet& sheet() { return m_sheet; }

private:
    // Checks the active page first, then lets the sheet apply its pages. Any refusal leaves the
    // dialog open, with the user still on the page concerned.
    void onOk()
    {
        g_lastPage = m_sheet.GetActiveIndex();
        const int i = m_sheet.GetActiveIndex();
        // Only these two pages have a check, and it runs only if the page is the active one and
        // has been created, since it reads the page's controls.
        if (i == 4 && m_sheet.active.created() && !m_sheet.active.check())
            return;
        if (i == 5 && m_sheet.work.created() && !m_sheet.work.check())
            return;
        if (!m_sheet.PressButton(PSBTN_OK))
            return;
        EndDialog(IDOK);
    }
    CKvessaEnvSheet m_sheet;
};

// The stored values that decide what DoEnvSet reports to its caller. One is taken before the
// dialog and one after it, and only differences between them count.
struct Snapshot {
    uint32_t thumbSize, fileKind, pageInf, paneMode, panePageInf, workFileMode, dousaMode;
    std::string paneFolder;
};

// Without a fallback, a value that cannot be read takes its default. With one, most values take
// the earlier reading, so a failed read does not look like a change.
Snapshot snapshot(const Snapshot* fallback)
{
    using namespace kv::envreg;
    const std::string key = filingKey();
    // The member pointer names the same field in the fallback, which lets one lambda serve all the
    // numeric values.
    auto num = [&](const char* name, uint32_t def, uint32_t Snapshot::*field) {
        uint32_t v = 0;
        if (readDword(key, name, &v))
            return v;
        return fallback ? fallback->*field : def;
    };
    Snapshot s{};
    s.thumbSize = num("THUMBSIZE", 0, &Snapshot::thumbSize);
    if (fallback) {
        uint32_t v = 0;
        s.thumbSize = readDword(key, "THUMBSIZE", &v) ? v : 0;   // a failed read counts as 0 afterwards
    }
    s.fileKind = num("DSPFILEKIND", 1, &Snapshot::fileKind);
    s.pageInf = num("PageInf", 0, &Snapshot::pageInf);
    auto folder = readText(key, "Pane View Folder", 260);
    s.paneFolder = folder ? *folder : fallback ? fallback->paneFolder : storedFolder(kv::paths::tempDir().string());
    auto mode = readBinary(key, "Pane View Mode", 8);
    // Only the first four of the eight bytes are used, lowest byte first: 01 02 00 00 gives
    // 0x0201, that is 513.
    s.paneMode = mode ? uint32_t((*mode)[0]) | uint32_t((*mode)[1]) << 8 | uint32_t((*mode)[2]) << 16 |
                            uint32_t((*mode)[3]) << 24
                      : fallback ? fallback->paneMode : 0;
    s.panePageInf = num("PanePageInf", 0, &Snapshot::panePageInf);
    s.workFileMode = num("WorkFileMode", 1, &Snapshot::workFileMode);
    s.dousaMode = num("DousaMode", 0, &Snapshot::dousaMode);
    return s;
}

} // namespace

void registerEnvTemplates() { registerTemplates(); }
PropertySheet* runningSheet() { return g_running; }

int lastPage() { return g_lastPage; }

} // namespace kv::envset

// Returns a bit set: 1 when main-view values changed, 2 when work-window values changed, 3 for
// both, and 0 for no change, a cancel or an exception. Catching everything here keeps C++
// exceptions from crossing the C interface.
extern "C" int32_t DoEnvSet(void*)
{
    using namespace kv::envset;
    try {
        CheckAllRegKeysExist();
        registerEnvTemplates();
        const Snapshot before = snapshot(nullptr);
        int code = IDCANCEL;
        {
            // The inner scope destroys the dialog, and with it clears g_running, before the values
            // are read again.
            CEnvSetDialog dialog;
            code = dialog.DoModal();
        }
        if (code != IDOK)
            return 0;
        const Snapshot after = snapshot(&before);
        // The thumbnail size counts for both sides, so changing it alone gives 3. Changing only
        // PageInf gives 1, and changing only WorkFileMode gives 2.
        const bool main = after.thumbSize != before.thumbSize || after.pageInf != before.pageInf ||
                          after.fileKind != before.fileKind;
        const bool work = after.thumbSize != before.thumbSize || !sameFolder(after.paneFolder, before.paneFolder) ||
                          after.paneMode != before.paneMode || after.panePageInf != before.panePageInf ||
                          after.workFileMode != before.workFileMode;
        // A change of DousaMode reports both sides at once, whatever else changed.
        if (after.dousaMode != before.dousaMode)
            return 3;
        return main && work ? 3 : main ? 1 : work ? 2 : 0;
    } catch (...) {
        return 0;
    }
}
