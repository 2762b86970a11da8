/*
 * Holds the desk's commands as constant tables and answers questions about them from a state the
 * caller passes in. A command number is the key throughout: the tool bar and pop-up lists give
 * numbers, findDeskCommand turns one into its row, and deskCommandEnabled and deskCommandChecked
 * evaluate that row against a DeskCommandState. Prompts sit in a second table under the same
 * numbers. Nothing here runs a command or keeps state between calls, so an answer is only as fresh
 * as the state given.
 */
#include "desk/program/kvracommands.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>

namespace kvraman {

namespace {

using R = DeskRule;
using C = DeskCheck;

// Rows are found by number, so a number may stand in one row only: findDeskCommand returns the
// first match. Menu texts do repeat: 40023 and 40026 read the same but are separate commands, one
// for the shown page and one for all pages, as their prompts say. A row without a fifth value
// takes DeskCheck::None and is never checked.
constexpr std::array kCommands{
    DeskCommand{40001, "動作環境の設定(&E)...", "", R::NotBusyNoEdit},
    DeskCommand{40000, "ファイルビュー画面の表示", "", R::NotModalNotBusy},
    DeskCommand{57665, "終了(&X)", "", R::Always},
    DeskCommand{40002, "ファイル読込み(&O)...", "", R::NotBusy},
    DeskCommand{32869, "イメージ変換設定(&I)...", "", R::ImageConversion},
    DeskCommand{40003, "スキャナ読取り(&Q)", "", R::NotBusy},
    DeskCommand{40004, "スキャナの選択(&S)...", "", R::Always},
    DeskCommand{40005, "スキャナ画面表示(&U)", "", R::Always, C::ScannerDisplay},
    DeskCommand{32860, "スキャナ環境設定(&E)...", "", R::Always},
    DeskCommand{40006, "名前を付けて保存(&A)...", "", R::Selection},
    DeskCommand{40007, "印刷(&P)", "", R::Selection},
    DeskCommand{40008, "メール(&L)", "", R::Selection},
    DeskCommand{40009, "ＦＡＸ(&T)", "", R::Selection},
    DeskCommand{40010, "サーバ登録(&S)", "", R::SelectionFtp},
    DeskCommand{40011, "画像処理(&R)", "", R::ImageProcessing},
    DeskCommand{40012, "画像表示(&I)", "", R::ImageDisplay},
    DeskCommand{40013, "活字認識(&X)", "", R::Ocr},
    DeskCommand{32861, "名刺管理(&M)", "", R::Card},
    DeskCommand{40014, "出力機能の設定(&C)...", "", R::Always},
    DeskCommand{40019, "元に戻す(&U)", "Ctrl+Z", R::Undo},
    DeskCommand{40020, "複写(&F)", "Ctrl+Y", R::Selection},
    DeskCommand{40021, "削除(&D)", "Delete", R::Selection},
    DeskCommand{40022, "名前の変更(&R)", "F2", R::SingleSelection},
    DeskCommand{40023, "左90度回転", "", R::Selection},
    DeskCommand{40024, "180度回転", "", R::Selection},
    DeskCommand{40025, "右90度回転", "", R::Selection},
    DeskCommand{40026, "左90度回転", "", R::Selection},
    DeskCommand{40027, "180度回転", "", R::Selection},
    DeskCommand{40028, "右90度回転", "", R::Selection},
    DeskCommand{40029, "束ね(&G)", "", R::TwoSelected},
    DeskCommand{40030, "ばらし(&N)", "", R::MultiPageSelected},
    DeskCommand{40031, "取出し(&O)", "", R::MultiPageSelected},
    DeskCommand{40032, "傾き補正(&Y)", "", R::Selection},
    DeskCommand{40033, "ゴミ取り(&M)", "", R::Selection},
    DeskCommand{40018, "ページ情報(&P)", "", R::SingleSelection},
    DeskCommand{40034, "作成(&C)", "", R::FolderList},
    DeskCommand{40036, "削除(&D)", "", R::FolderListNotRoot},
    DeskCommand{40037, "名前の変更(&M)", "", R::FolderListNotRoot},
    DeskCommand{40035, "", "", R::RootOrNothing},
    DeskCommand{59392, "ツールバー(&T)", "", R::Always, C::ToolBar},
    DeskCommand{40038, "出力ツールバー(&O)", "", R::Always, C::OutputBar},
    DeskCommand{59393, "ステータスバー(&E)", "", R::Always, C::StatusBar},
    DeskCommand{40039, "フォルダ一覧(&F)", "", R::Always, C::FolderList},
    DeskCommand{40040, "整列(&R)", "", R::Documents},
    DeskCommand{40041, "虫めがね(&M)", "", R::Always, C::Magnifier},
    DeskCommand{32867, "最新の情報に更新(&N)", "F5", R::Always},
    DeskCommand{40042, "トピックの検索(&H)", "", R::Always},
    DeskCommand{57664, "バージョン情報(&A)...", "", R::Always},
    DeskCommand{32862, "リンクファイルを開く", "", R::LinkFile},
    DeskCommand{32863, "フォルダの作成", "", R::ContextItem},
    DeskCommand{32864, "", "", R::ContextDriveRoot},
    DeskCommand{32865, "削除", "", R::ContextNotDriveRoot},
    DeskCommand{32866, "名前の変更", "", R::ContextNotDriveRoot},
    DeskCommand{32868, "", "F2", R::Always},
    DeskCommand{32870, "", "Delete", R::Always},
    DeskCommand{32871, "", "Ctrl+A", R::Always},
    DeskCommand{32873, "", "Down", R::Always},
    DeskCommand{32874, "", "Up", R::Always},
    DeskCommand{32875, "", "Left", R::Always},
    DeskCommand{32876, "", "Right", R::Always},
    DeskCommand{32877, "", "PgUp", R::Always},
    DeskCommand{32878, "", "PgDown", R::Always},
};

// The string table: every command's prompt, the same number as the command.
constexpr std::pair<uint16_t, const char*> kPrompts[] = {
    {40001, "動作環境を設定します。\n動作環境の設定"},
    {40000, "ファイルビュー画面を表示します。\nファイルビュー画面の表示"},
    {57665, "デスクを終了します。\n終了"},
    {40002, "ファイルを読み込んで文書にします。\nファイル読込み"},
    {32869, "イメージ変換の設定を変更します。\nイメージ変換設定"},
    {40003, "スキャナから読み取って文書にします。\nスキャナ読取り"},
    {40004, "使用するスキャナを選択します。\nスキャナの選択"},
    {40005, "読み取りのときスキャナの画面を表示するかどうかを切り替えます。\nスキャナ画面表示"},
    {32860, "スキャナの環境を設定します。\nスキャナ環境設定"},
    {40006, "選択した文書に名前を付けて保存します。\n名前を付けて保存"},
    {40007, "選択した文書を印刷します。\n印刷"},
    {40008, "選択した文書をメールで送ります。\nメール"},
    {40009, "選択した文書をＦＡＸで送ります。\nＦＡＸ"},
    {40010, "選択した文書をサーバに登録します。\nサーバ登録"},
    {40011, "選択した文書を画像処理のプログラムで開きます。\n画像処理"},
    {40012, "選択した文書を画像表示のプログラムで開きます。\n画像表示"},
    {40013, "選択した文書の活字を認識します。\n活字認識"},
    {32861, "選択した文書を名刺管理に渡します。\n名刺管理"},
    {40014, "出力機能を設定します。\n出力機能の設定"},
    {40019, "直前の操作を元に戻します。\n元に戻す"},
    {40020, "選択した文書を複写します。\n複写"},
    {40021, "選択した文書を削除します。\n削除"},
    {40022, "選択した文書の名前を変更します。\n名前の変更"},
    {40023, "表示しているページを左に90度回転します。\n左90度回転"},
    {40024, "表示しているページを180度回転します。\n180度回転"},
    {40025, "表示しているページを右に90度回転します。\n右90度回転"},
    {40026, "選択した文書の全ページを左に90度回転します。\n全ページを左90度回転"},
    {40027, "選択した文書の全ページを180度回転します。\n全ページを180度回転"},
    {40028, "選択した文書の全ページを右に90度回転します。\n全ページを右90度回転"},
    {40029, "選択した文書を一つの文書に束ねます。\n束ね"},
    {40030, "選択した文書を1ページずつの文書にばらします。\nばらし"},
    {40031, "表示しているページを取り出して別の文書にします。\n取出し"},
    {40032, "選択した文書の傾きを補正します。\n傾き補正"},
    {40033, "選択した文書のゴミを取り除きます。\nゴミ取り"},
    {40018, "選択した文書のページ情報を表示します。\nページ情報"},
    {40034, "選択しているフォルダの下にフォルダを作成します。\nフォルダの作成"},
    {40036, "選択しているフォルダを削除します。\nフォルダの削除"},
    {40037, "選択しているフォルダの名前を変更します。\nフォルダ名の変更"},
    {59392, "ツールバーの表示と非表示を切り替えます。\nツールバー"},
    {40038, "出力ツールバーの表示と非表示を切り替えます。\n出力ツールバー"},
    {59393, "ステータスバーの表示と非表示を切り替えます。\nステータスバー"},
    {40039, "フォルダ一覧の表示と非表示を切り替えます。\nフォルダ一覧"},
    {40040, "文書を整列します。\n整列"},
    {40041, "虫めがねを使うかどうかを切り替えます。\n虫めがね"},
    {32867, "表示を最新の情報に更新します。\n最新の情報に更新"},
    {40042, "ヘルプのトピックを検索します。\nトピックの検索"},
    {57664, "バージョン情報を表示します。\nバージョン情報"},
    {32862, "ページのリンクファイルを開きます。\nリンクファイルを開く"},
    {32863, "フォルダを作成します。\nフォルダの作成"},
    {32864, "Kelvaraデスクトップのリンク先を変更します。\nリンク先の変更"},
    {32865, "フォルダを削除します。\nフォルダの削除"},
    {32866, "フォルダの名前を変更します。\nフォルダ名の変更"},
};

} // namespace

// The span views the constant array itself, so it and pointers to its rows stay valid for the
// whole run.
std::span<const DeskCommand> deskCommands()
{
    return kCommands;
}

// Searches from the top and returns text with static storage, which the caller must not free.
// Accelerator rows such as 32868 and 32871 have no entry and give null, as does 40035.
const char* deskPromptString(uint16_t id)
{
    for (const auto& [command, text] : kPrompts)
        if (command == id) return text;
    return nullptr;
}

DeskPrompt deskPrompt(uint16_t id)
{
    const char* text = deskPromptString(id);
    // A number without a prompt gives two empty strings, so callers need no null test.
    if (!text) return {};
    const std::string_view whole(text);
    // For 40007 the cut falls right after "選択した文書を印刷します。"; the tip is the "印刷" behind the line
    // break, and the break itself goes into neither part.
    const std::size_t cut = whole.find('\n');
    if (cut == std::string_view::npos) return {std::string(whole), {}};
    return {std::string(whole.substr(0, cut)), std::string(whole.substr(cut + 1))};
}

std::span<const uint16_t> deskToolBar()
{
    // Static, because the returned span only points at the array. The size has to match the list:
    // a larger one would be filled up with zeros, which read as separators.
    static constexpr std::array<uint16_t, 19> bar{40000, 0,     40003, 40002, 40006, 0,     40019, 0, 40040, 40020,
                                                  40029, 40030, 40031, 0,     40023, 40024, 40025, 0, 40041};
    return bar;
}

std::span<const uint16_t> deskPopupMenu(int resource)
{
    // Static as well, since the span handed out must outlive the call.
    static constexpr std::array<uint16_t, 3> folder{32863, 32865, 32866};
    static constexpr std::array<uint16_t, 5> tile{32862, 0, 40006, 0, 40041};
    static constexpr std::array<uint16_t, 4> paper{40002, 40003, 0, 40040};
    static constexpr std::array<uint16_t, 3> selection{32862, 0, 40006};
    switch (resource) {
    case 152: return folder;
    case 153: return tile;
    case 154: return paper;
    case 155: return selection;
    default: return {};
    }
}

// The result points into kCommands. It is null for a number with no row, which includes the 0 of a
// separator, so test it before reading the rule.
const DeskCommand* findDeskCommand(uint16_t id)
{
    auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](const DeskCommand& c) { return c.id == id; });
    return it == kCommands.end() ? nullptr : &*it;
}

// Apart from Always and ImageConversion, every rule requires that the desk is not busy. A new
// DeskRule needs its own case: without one it drops to the final return and its commands stay
// disabled.
bool deskCommandEnabled(const DeskCommand& command, const DeskCommandState& s)
{
    // A folder list that is shown but has width 0 counts as closed.
    const bool list = s.folderListShown && s.folderListWidth != 0;
    switch (command.rule) {
    // The F2 and Delete rows (32868, 32870) land here too; which command they stand for is settled
    // by resolveRenameKey and resolveDeleteKey.
    case R::Always: return true;
    case R::NotBusyNoEdit: return !s.busy && !s.nameEdit;
    case R::NotModalNotBusy: return !s.modal && !s.busy;
    case R::NotBusy: return !s.busy;
    case R::ImageConversion: return s.imageConversionInstalled;
    case R::Selection: return !s.busy && s.selected >= 1;
    case R::SelectionFtp: return !s.busy && s.selected >= 1 && s.ftp;
    // This rule and the next three read their own flag and not the selected count, so whatever the
    // flag should depend on must be worked out by whoever fills the state.
    case R::ImageProcessing: return !s.busy && s.imageProcessing;
    case R::ImageDisplay: return !s.busy && s.imageDisplay;
    case R::Ocr: return !s.busy && s.ocr;
    case R::Card: return !s.busy && s.card;
    case R::Undo: return !s.busy && s.pendingUndo;
    case R::SingleSelection: return !s.busy && s.selected == 1;
    case R::TwoSelected: return !s.busy && s.selected >= 2;
    // One document with several pages among the selected is enough: with three selected and one of
    // them multi-page, the command is enabled.
    case R::MultiPageSelected: return !s.busy && s.selected >= 1 && s.anySelectedMultiPage;
    case R::FolderList: return !s.busy && list;
    case R::FolderListNotRoot: return !s.busy && list && !s.rootSelected;
    case R::RootOrNothing: return !s.busy && s.rootSelected;
    case R::Documents: return !s.busy && s.documents >= 1;
    // Exactly one, because the link flag speaks only for the first selected document.
    case R::LinkFile: return !s.busy && s.selected == 1 && s.firstSelectedHasLink;
    case R::ContextItem: return !s.busy && s.treeContextItem;
    // This rule and the next exclude each other: on a drive root 32864 is enabled and 32865 and
    // 32866 are not, on another folder the reverse. Without a context item both are off.
    case R::ContextDriveRoot: return !s.busy && s.treeContextItem && s.contextIsDriveRoot;
    case R::ContextNotDriveRoot: return !s.busy && s.treeContextItem && !s.contextIsDriveRoot;
    }
    return false;
}

bool deskCommandChecked(const DeskCommand& command, const DeskCommandState& s)
{
    switch (command.check) {
    case C::None: return false;
    case C::ToolBar: return s.toolBarVisible;
    case C::OutputBar: return s.outputBarVisible;
    case C::StatusBar: return s.statusBarVisible;
    // Reads only the shown flag, so a list of width 0 is still checked here although the
    // FolderList rule treats it as closed.
    case C::FolderList: return s.folderListShown;
    case C::Magnifier: return s.magnifier;
    case C::ScannerDisplay: return s.scannerDisplay;
    }
    return false;
}

// Gives the number only. The tree branch does not look at whether the root is selected; the
// FolderListNotRoot rule of 40037 covers that once the caller asks deskCommandEnabled.
uint16_t resolveRenameKey(const DeskCommandState& s, bool treeFocused, bool treeLabelEdit)
{
    // While a name is being edited, F2 must not start a second rename.
    if (s.nameEdit || treeLabelEdit) return 0;
    if (treeFocused) return 40037;
    // A rename needs one target: with none or with two documents selected the key does nothing.
    return s.selected == 1 ? 40022 : 0;
}

// Does not count the selection: with nothing selected it still returns 40021, which the Selection
// rule then disables. The rule check therefore has to follow this call.
uint16_t resolveDeleteKey(const DeskCommandState& s, bool treeFocused)
{
    // During a name edit the key must not turn into the deletion of the document.
    if (s.nameEdit) return 0;
    return treeFocused ? 40036 : 40021;
}

} // namespace kvraman
