// The dialog templates of the search dialog library (130, 143, 4444, 4445).
#include "filing/dialogs/finddialogs.h"

namespace kv::finddlg {

using namespace kv::ui::mfc;

namespace {

// Builds the four dialog layouts of the search library and registers them under their template
// numbers. The two file search dialogs share one item list that differs only in its closing
// buttons and the subfolder box; the keyword page and the combined dialog are written out in
// place. Item numbers have meaning only within one template: 1016 is a spin control in the file
// dialogs and a radio button on the keyword page.
std::vector<DlgItem> fileItems(bool speed)
{
    std::vector<DlgItem> items = {
        {1017, ItemKind::CheckBox, "ファイル名で検索する"},
        {1007, ItemKind::ComboBox, ""},
        {-1, ItemKind::Static, "( 例： ABC *.TIF XYZ* )"},
        {1018, ItemKind::CheckBox, "ファイルの日時で検索する"},
        {-1, ItemKind::Static, "一定期間内に更新されたファイル"},
        {1010, ItemKind::RadioButton, "過去（日）", kItemGroup},
        {1009, ItemKind::RadioButton, "過去（月）"},
        {1008, ItemKind::RadioButton, "日付指定"},
        {1015, ItemKind::Edit, ""},
        {1016, ItemKind::Spin, ""},
        {-1, ItemKind::Static, "日間"},
        {1013, ItemKind::Edit, ""},
        {1014, ItemKind::Spin, ""},
        {-1, ItemKind::Static, "ｶ月間"},
        {1011, ItemKind::Edit, ""},
        {-1, ItemKind::Static, "から"},
        {1012, ItemKind::Edit, ""},
    };
    // The stand-alone form starts the search itself, so it carries the subfolder box and a start
    // button.
    if (speed) {
        items.push_back({1006, ItemKind::CheckBox, "サブフォルダまで検索する"});
        items.push_back({IDOK, ItemKind::DefPushButton, "検索開始"});
        items.push_back({IDCANCEL, ItemKind::PushButton, "キャンセル"});
    } else {
        // The close button is the default one and carries IDCANCEL, so pressing it arrives at the
        // dialog as a cancel.
        items.push_back({IDCANCEL, ItemKind::DefPushButton, "閉じる"});
    }
    items.push_back({kIdHelpCommand, ItemKind::PushButton, "ヘルプ(&H)"});
    return items;
}

} // namespace

void registerFindTemplates()
{
    // The combined template is registered last, so finding it means the other three are there too;
    // keep it last.
    if (findTemplate(kTemplateFindAll))
        return;
    registerTemplate({kTemplateFileCon, "ファイル検索条件の設定", fileItems(false)});
    registerTemplate({kTemplateFileConSpeed, "ファイル検索", fileItems(true)});
    registerTemplate({kTemplateKeyCon, "キーワード検索条件の設定", {
        {-1, ItemKind::Static, "条件　："},
        {2000, ItemKind::Edit, ""},
        {1016, ItemKind::RadioButton, "全てを含む", kItemGroup},
        {1017, ItemKind::RadioButton, "一つでも含む"},
        {-1, ItemKind::Static, "分類　："},
        {1018, ItemKind::DropList, ""},
        {-1, ItemKind::Static, "キーワード一覧："},
        {5963, ItemKind::ListBox, "", kItemSorted},
        {1013, ItemKind::PushButton, "削除"},
        {IDCANCEL, ItemKind::DefPushButton, "閉じる"},
        {kIdHelpCommand, ItemKind::PushButton, "ヘルプ(&H)"},
    }});
    // The image search pair, 1007 and 1003, is part of the layout but hidden and disabled.
    registerTemplate({kTemplateFindAll, "検索と絞込み", {
        {-1, ItemKind::GroupBox, "検索条件"},
        {1008, ItemKind::CheckBox, "ファイル情報で検索する"},
        {1004, ItemKind::PushButton, "設定..."},
        {1009, ItemKind::CheckBox, "キーワードで検索する"},
        {1005, ItemKind::PushButton, "設定..."},
        {1006, ItemKind::CheckBox, "サブフォルダまで検索する"},
        {1007, ItemKind::CheckBox, "画像で検索する", kItemHidden | kItemDisabled},
        {1003, ItemKind::PushButton, "設定...", kItemHidden | kItemDisabled},
        {1001, ItemKind::DefPushButton, "検索開始"},
        {IDCANCEL, ItemKind::PushButton, "閉じる"},
        {kIdHelpCommand, ItemKind::PushButton, "ヘルプ(&H)"},
    }});
}

} // namespace kv::finddlg
