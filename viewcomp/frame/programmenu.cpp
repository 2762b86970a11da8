// The image program's menu (301) and its bars after the first (209 to 215): every command of the
// frame that the image program offers, by menu and by button. Each command has its name (the string table's
// short form, shown as the button's tip) and the name of its tool bar picture.
#include "viewcomp/frame/frame_p.h"
#include "viewcomp/frame/tools.h"
#include "viewcomp/frame/transfers_p.h"

namespace ostcimgi {
namespace {

struct ProgramCommand {
    UINT id;
    const char* name;    // the short name: the button's tip
    const char* picture; // the tool bar picture named after the command
};

// The image program's bars after its first, one per menu or part of a menu so that each is whole
// in the window of the first start; 0 is a separator. The bar with the boxes (209) carries the view
// menu's commands after its page moves and zoom steps.
constexpr ProgramCommand kViewCommands[] = {
    // Automatic zoom and the slide show.
    {32965, "おまかせ", "zoom-auto"},
    {0, nullptr, nullptr},
    {32970, "スライドスタート", "slide-start"},
    {32971, "スライドショー（進む）", "slide-forward"},
    {32968, "スライドリバース", "slide-reverse"},
    {32967, "スライドショー（戻る）", "slide-backward"},
    {32969, "スライドの中止", "slide-stop"},
};

constexpr ProgramCommand kFileCommands[] = {
    // Opening from folders, inserting, closing, the recent files.
    {ID_FOLDER_NEW, "フォルダを開く", "folder-open"},
    {ID_FOLDER_APPEND, "フォルダを追加", "folder-add"},
    {ID_FOLDER_INSERT, "フォルダを挿入", "folder-insert"},
    {ID_INSERT_FILES, "ファイルを挿入", "open-add"},
    {ID_INSERT_SCAN, "スキャンして挿入", "scan-add"},
    {ID_CLOSE_DOCUMENT, "閉じる", "close"},
    {0, nullptr, nullptr},
    {ID_RECENT_FIRST, "最近使ったファイル1", "recent-1"},
    {ID_RECENT_FIRST + 1, "最近使ったファイル2", "recent-2"},
    {ID_RECENT_FIRST + 2, "最近使ったファイル3", "recent-3"},
    {ID_RECENT_FIRST + 3, "最近使ったファイル4", "recent-4"},
    {0, nullptr, nullptr},
    // Saving under a name, of the selected pages, onto the desk.
    {ID_SAVE_AS, "名前を付けて保存", "save-as"},
    {ID_SAVE_SELECTED, "選択ページを保存", "save-selected"},
    {ID_DESK_ALL, "Kelvaraデスクトップへ保存", "desk-screen"},
    {ID_DESK_SELECTED, "Kelvaraデスクトップへ保存（選択のみ）", "desk-screen-selected"},
};

constexpr ProgramCommand kOutputCommands[] = {
    // Outputs and hand-over to the other programs (the file menu's lower half).
    {32948, "印刷（選択のみ）", "print-selected"},
    {ID_SERVER_SELECTED, "サーバ登録（選択のみ）", "server-selected"},
    {32818, "メール送信", "mail"},
    {32938, "メール送信（選択のみ）", "mail-selected"},
    {32926, "FAX送信", "fax"},
    {32940, "FAX送信（選択のみ）", "fax-selected"},
    {0, nullptr, nullptr},
    {ID_HANDOVER_IMAGE, "画像処理", "program"},
    {ID_HANDOVER_IMAGE_SELECTED, "画像処理（選択のみ）", "program-selected"},
    {ID_HANDOVER_OCR, "活字認識", "ocr"},
    {ID_HANDOVER_OCR_SELECTED, "活字認識（選択のみ）", "ocr-selected"},
    {ID_HANDOVER_CARD, "名刺管理", "card"},
    {ID_HANDOVER_CARD_SELECTED, "名刺管理（選択のみ）", "card-selected"},
    {0, nullptr, nullptr},
    // The settings sheet, by its pages (the settings menu).
    {32824, "動作環境の設定", "properties"},
    {32820, "読取り設定", "settings-scan"},
    {32925, "ランチ動作設定", "settings-launch"},
    {32951, "メール動作設定", "settings-mail"},
    {32822, "白紙設定", "settings-blank"},
};

constexpr ProgramCommand kEditCommands[] = {
    // Page processing of the edit menu, joining and splitting.
    {57643, "元に戻す", "undo"},
    {0, nullptr, nullptr},
    {32821, "すべてを選択", "select-all"},
    {32960, "反転選択", "select-invert"},
    {0, nullptr, nullptr},
    {32823, "階調反転", "reverse-tones"},
    {32961, "ゴミ取り", "despeckle"},
    {32963, "ゴミ取り（選択のみ）", "despeckle-selected"},
    {32981, "モノクロ変換", "monochrome"},
    {33018, "モノクロ変換（選択のみ）", "monochrome-selected"},
    {32819, "白紙削除", "delete-blank"},
    {32949, "傾き補正", "deskew"},
    {32947, "傾き補正（選択ページのみ）", "deskew-selected"},
    {0, nullptr, nullptr},
    {32964, "結合（選択ページ）", "join-selected"},
    {32977, "結合（全ページ）", "join-all"},
    {32966, "分割（選択ページ）", "split-selected"},
    {32978, "分割（全ページ）", "split-all"},
};

constexpr ProgramCommand kPageCommands[] = {
    // The page menu's rotations of all, alternate, odd and even pages, and the orders.
    {ID_ROTATE_ALL_RIGHT, "全ページ右に回転", "rotate-all-right"},
    {ID_ROTATE_ALL_LEFT, "全ページ左に回転", "rotate-all-left"},
    {ID_ROTATE_ALL_HALF, "全ページ180度回転", "rotate-all-180"},
    {0, nullptr, nullptr},
    {32941, "交互（９０度時計回転）", "rotate-alternate-right"},
    {32942, "交互（９０度反時計回転）", "rotate-alternate-left"},
    {32943, "奇数ページ（１８０度回転）", "rotate-odd-180"},
    {32944, "偶数ページ（１８０度回転）", "rotate-even-180"},
    {0, nullptr, nullptr},
    {32950, "1-3-5-6-4-2", "reorder-1"},
    {32952, "1-3-5-2-4-6", "reorder-2"},
    {32953, "6-5-4-3-2-1", "reorder-3"},
};

constexpr ProgramCommand kAnnotationCommands[] = {
    // Showing the marks, the annotation tools, the stamps.
    {32980, "注釈の表示", "annotation-show"},
    {0, nullptr, nullptr},
    {32990, "編集", "annotation-select"},
    {32995, "付箋紙", "sticky-note"},
    {32992, "マーカ", "marker"},
    {32994, "文字列", "text"},
    {32993, "直線", "line"},
    {32991, "自由線", "freehand"},
    {32905, "四角形", "rectangle"},
    {32908, "塗りつぶし四角形", "filled-rectangle"},
    {32906, "スタンプ", "stamp"},
    {32907, "ファイルからテキスト", "text-from-file"},
    {33005, "四角形指定", "select-rect"},
    {0, nullptr, nullptr},
    {ID_STAMPS, "スタンプの設定", "stamp-settings"},
};

constexpr ProgramCommand kMarkCommands[] = {
    // The selected marks' colour, font, width, stacking and arrows.
    {ID_SELECTION_COLOR, "色", "annot-color"},
    {ID_SELECTION_FONT, "フォント", "annot-font"},
    {ID_SELECTION_WIDTH, "線幅", "annot-width"},
    {0, nullptr, nullptr},
    {32914, "最前面", "annot-front"},
    {32913, "最背面", "annot-back"},
    {32915, "前面", "annot-forward"},
    {32916, "背面", "annot-backward"},
    {0, nullptr, nullptr},
    {32833, "矢印無し", "arrow-none"},
    {32834, "開始点矢印", "arrow-start"},
    {32835, "終了点矢印", "arrow-end"},
    {32836, "両端矢印", "arrow-both"},
    {0, nullptr, nullptr},
    // Default colours, fonts and widths of new marks.
    {32985, "線色", "color-line"},
    {32829, "マーカ色", "color-marker"},
    {32912, "付箋紙の背景色", "color-note"},
    {32910, "四角形色", "color-rect"},
    {32909, "塗りつぶし四角形色", "color-filled-rect"},
    {32986, "付箋紙のフォント", "font-note"},
    {32945, "文字列のフォント", "font-text"},
    {32987, "ファイルからテキストコピーのフォント", "font-file-text"},
    {32929, "直線の線幅", "width-line"},
    {32998, "自由線の線幅", "width-freehand"},
    {32999, "四角形の線幅", "width-rect"},
};

struct ProgramBar {
    UINT id; // 209: the commands follow the boxes
    std::span<const ProgramCommand> commands;
};

constexpr ProgramBar kProgramBarTable[] = {
    {209, kViewCommands},        {210, kFileCommands}, {211, kOutputCommands}, {212, kEditCommands},
    {213, kPageCommands},        {214, kAnnotationCommands}, {215, kMarkCommands},
};

const ProgramCommand* findProgramCommand(UINT id)
{
    for (const ProgramBar& bar : kProgramBarTable)
        for (const ProgramCommand& c : bar.commands)
            if (c.id == id && c.id != 0)
                return &c;
    return nullptr;
}

} // namespace

const char* programCommandName(UINT command)
{
    const ProgramCommand* c = findProgramCommand(command);
    return c != nullptr ? c->name : nullptr;
}

const char* programCommandPicture(UINT command)
{
    const ProgramCommand* c = findProgramCommand(command);
    return c != nullptr ? c->picture : nullptr;
}

std::vector<UINT> programBarCommands(UINT bar)
{
    std::vector<UINT> ids;
    for (const ProgramBar& b : kProgramBarTable)
        if (b.id == bar)
            for (const ProgramCommand& c : b.commands)
                ids.push_back(c.id);
    return ids;
}

// Menu 301: the files, editing of pages, pages, view, annotations, settings and help. The
// annotation menu has the show-marks command first and the property submenu at position 4, where
// the frame swaps the default pop-ups and the selection's own commands.
std::vector<kv::ui::mfc::MenuItem> programMenu(const kv::ui::mfc::MenuItem& page, const kv::ui::mfc::MenuItem& view,
                                               const kv::ui::mfc::MenuItem& help)
{
    using kv::ui::mfc::MenuItem;
    const MenuItem sep;
    MenuItem programView = view;
    programView.items.insert(programView.items.begin(),
                             {{"ツールバー1(&1)", 32955}, {"ツールバー2(&2)", 32956}, {"ステータス バー(&S)", 59393}, sep});
    programView.items.push_back(sep);
    programView.items.push_back({"おまかせ(&M)", 32965});
    programView.items.push_back({"スライドショー(&L)",
                                 0,
                                 {{"スライドスタート(&S)", 32970},
                                  {"スライドショー（進む）", 32971},
                                  {"スライドリバース(&R)", 32968},
                                  {"スライドショー（戻る）", 32967},
                                  sep,
                                  {"スライドの中止(&C)", 32969}}});
    MenuItem programPage = page;
    programPage.items.push_back(sep);
    programPage.items.push_back({"回転（交互・奇数・偶数）(&T)",
                                 0,
                                 {{"交互（９０度時計回転）", 32941},
                                  {"交互（９０度反時計回転）", 32942},
                                  {"奇数ページ（１８０度回転）", 32943},
                                  {"偶数ページ（１８０度回転）", 32944}}});
    programPage.items.push_back(
        {"並べ替え(&O)", 0, {{"1-3-5-6-4-2", 32950}, {"1-3-5-2-4-6", 32952}, {"6-5-4-3-2-1", 32953}}});
    return {{"ファイル(&F)",
             0,
             {{"開く(&O)...", ID_OPEN_NEW},
              {"追加(&A)...", ID_OPEN_ADD},
              {"挿入(&I)...", ID_INSERT_FILES},
              {"閉じる(&C)", ID_CLOSE_DOCUMENT},
              sep,
              {"フォルダを開く(&F)...", ID_FOLDER_NEW},
              {"フォルダを追加(&G)...", ID_FOLDER_APPEND},
              {"フォルダを挿入(&J)...", ID_FOLDER_INSERT},
              sep,
              {"上書き保存(&S)", ID_SAVE},
              {"名前を付けて保存(&R)...", ID_SAVE_AS},
              {"選択ページを保存...", ID_SAVE_SELECTED},
              {"Kelvaraデスクトップへ保存", ID_DESK_ALL},
              {"Kelvaraデスクトップへ保存（選択のみ）", ID_DESK_SELECTED},
              sep,
              {"スキャン(&N)", ID_SCAN_NEW},
              {"スキャンして追加(&D)", ID_SCAN_ADD},
              {"スキャンして挿入(&B)", ID_INSERT_SCAN},
              sep,
              {"印刷(&P)", ID_PRINT},
              {"印刷（選択のみ）", 32948},
              {"サーバ登録", ID_SERVER_ALL},
              {"サーバ登録（選択のみ）", ID_SERVER_SELECTED},
              {"メール送信(&M)", 32818},
              {"メール送信（選択のみ）", 32938},
              {"FAX送信", 32926},
              {"FAX送信（選択のみ）", 32940},
              sep,
              {"画像処理", ID_HANDOVER_IMAGE},
              {"画像処理（選択のみ）", ID_HANDOVER_IMAGE_SELECTED},
              {"活字認識", ID_HANDOVER_OCR},
              {"活字認識（選択のみ）", ID_HANDOVER_OCR_SELECTED},
              {"名刺管理", ID_HANDOVER_CARD},
              {"名刺管理（選択のみ）", ID_HANDOVER_CARD_SELECTED},
              sep,
              {"最近使ったファイル1", ID_RECENT_FIRST},
              {"最近使ったファイル2", ID_RECENT_FIRST + 1},
              {"最近使ったファイル3", ID_RECENT_FIRST + 2},
              {"最近使ったファイル4", ID_RECENT_FIRST + 3},
              sep,
              {"終了(&X)", ID_EXIT}}},
            {"編集(&E)",
             0,
             {{"元に戻す(&U)", 57643},
              sep,
              {"すべてを選択(&A)", 32821},
              {"反転選択(&V)", 32960},
              sep,
              {"階調反転(&R)", 32823},
              {"ゴミ取り(&G)", 32961},
              {"ゴミ取り（選択のみ）", 32963},
              {"モノクロ変換(&M)", 32981},
              {"モノクロ変換（選択のみ）", 33018},
              {"白紙削除(&B)", 32819},
              {"傾き補正(&K)", 32949},
              {"傾き補正（選択ページのみ）", 32947},
              sep,
              {"結合（選択ページ）(&J)", 32964},
              {"結合（全ページ）", 32977},
              {"分割（選択ページ）(&S)", 32966},
              {"分割（全ページ）", 32978}}},
            programPage,
            programView,
            {"注釈(&A)",
             0,
             {{"注釈の表示(&V)", ID_SHOW_MARKS},
              sep,
              {"ツール(&T)",
               0,
               {{"編集(&E)", 32990},
                {"付箋紙(&N)", 32995},
                {"マーカ(&M)", 32992},
                {"文字列(&S)", 32994},
                {"直線(&L)", 32993},
                {"自由線(&F)", 32991},
                {"四角形(&R)", 32905},
                {"塗りつぶし四角形(&I)", 32908},
                {"スタンプ(&P)", 32906},
                {"ファイルからテキスト(&T)", 32907},
                {"四角形指定(&A)", 33005}}},
              sep,
              {"プロパティ(&P)",
               0,
               {{"色の設定(&C)",
                 0,
                 {{"線色(&L)", 32985},
                  {"マーカ色(&M)", 32829},
                  {"付箋紙の背景色(&F)", 32912},
                  {"四角形色(&H)", 32910},
                  {"塗りつぶし四角形色(&I)", 32909}}},
                {"フォント(&F)", 0, {{"付箋紙(&F)", 32986}, {"文字列(&S)", 32945}, {"ファイルからテキストコピー(&T)", 32987}}},
                {"線幅(&W)", 0, {{"直線(&L)", 32929}, {"自由線(&F)", 32998}, {"四角形(&H)", 32999}}},
                sep,
                {"最前面", 32914},
                {"最背面", 32913},
                {"前面", 32915},
                {"背面", 32916},
                sep,
                {"矢印無し", 32833},
                {"開始点矢印", 32834},
                {"終了点矢印", 32835},
                {"両端矢印", 32836}}},
              sep,
              {"スタンプの設定(&S)...", ID_STAMPS}}},
            {"設定(&S)",
             0,
             {{"動作環境の設定(&E)...", 32824},
              {"読取り設定(&S)...", 32820},
              {"ランチ動作設定(&L)...", 32925},
              {"メール動作設定(&M)...", 32951},
              {"白紙設定(&B)...", 32822}}},
            help};
}

} // namespace ostcimgi
