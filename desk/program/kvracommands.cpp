#include "desk/program/kvracommands.h"

#include <algorithm>
#include <array>

namespace kvraman {

namespace {

using R = DeskRule;
using C = DeskCheck;

constexpr std::array kCommands{
    DeskCommand{40001, "動作環境の設定(&E)...", "", R::NotBusyNoEdit},
    DeskCommand{40000, "vadovir画面の表示", "", R::NotModalNotBusy},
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

} // namespace

std::span<const DeskCommand> deskCommands()
{
    return kCommands;
}

std::span<const uint16_t> deskToolBar()
{
    static constexpr std::array<uint16_t, 19> bar{40000, 0,     40003, 40002, 40006, 0,     40019, 0, 40040, 40020,
                                                  40029, 40030, 40031, 0,     40023, 40024, 40025, 0, 40041};
    return bar;
}

std::span<const uint16_t> deskPopupMenu(int resource)
{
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

const DeskCommand* findDeskCommand(uint16_t id)
{
    auto it = std::find_if(kCommands.begin(), kCommands.end(), [&](const DeskCommand& c) { return c.id == id; });
    return it == kCommands.end() ? nullptr : &*it;
}

bool deskCommandEnabled(const DeskCommand& command, const DeskCommandState& s)
{
    const bool list = s.folderListShown && s.folderListWidth != 0;
    switch (command.rule) {
    case R::Always: return true;
    case R::NotBusyNoEdit: return !s.busy && !s.nameEdit;
    case R::NotModalNotBusy: return !s.modal && !s.busy;
    case R::NotBusy: return !s.busy;
    case R::ImageConversion: return s.imageConversionInstalled;
    case R::Selection: return !s.busy && s.selected >= 1;
    case R::SelectionFtp: return !s.busy && s.selected >= 1 && s.ftp;
    case R::ImageProcessing: return !s.busy && s.imageProcessing;
    case R::ImageDisplay: return !s.busy && s.imageDisplay;
    case R::Ocr: return !s.busy && s.ocr;
    case R::Card: return !s.busy && s.card;
    case R::Undo: return !s.busy && s.pendingUndo;
    case R::SingleSelection: return !s.busy && s.selected == 1;
    case R::TwoSelected: return !s.busy && s.selected >= 2;
    case R::MultiPageSelected: return !s.busy && s.selected >= 1 && s.anySelectedMultiPage;
    case R::FolderList: return !s.busy && list;
    case R::FolderListNotRoot: return !s.busy && list && !s.rootSelected;
    case R::RootOrNothing: return !s.busy && s.rootSelected;
    case R::Documents: return !s.busy && s.documents >= 1;
    case R::LinkFile: return !s.busy && s.selected == 1 && s.firstSelectedHasLink;
    case R::ContextItem: return !s.busy && s.treeContextItem;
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
    case C::FolderList: return s.folderListShown;
    case C::Magnifier: return s.magnifier;
    case C::ScannerDisplay: return s.scannerDisplay;
    }
    return false;
}

uint16_t resolveRenameKey(const DeskCommandState& s, bool treeFocused, bool treeLabelEdit)
{
    if (s.nameEdit || treeLabelEdit) return 0;
    if (treeFocused) return 40037;
    return s.selected == 1 ? 40022 : 0;
}

uint16_t resolveDeleteKey(const DeskCommandState& s, bool treeFocused)
{
    if (s.nameEdit) return 0;
    return treeFocused ? 40036 : 40021;
}

} // namespace kvraman
