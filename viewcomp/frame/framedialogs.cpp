// The save-changes prompt, the keyword dialog and the version box of the frame.
#include "viewcomp/frame/framedialogs.h"

#include "companions/Z7ADERUR/zuvcommon.h"
#include "platform/ui/mfc/dialog.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>

namespace ostcimgi {
namespace {

using kv::ui::mfc::Dialog;
using kv::ui::mfc::DlgTemplate;
using kv::ui::mfc::ItemKind;

constexpr int kSaveChangesDialog = 1086;
constexpr int kKeywordDialog = 407;
// The position in this table is the keyword's index: the template lays the fields out in this
// order and OnOK reads them back by it. The ids are not consecutive (600, then 608), so they
// cannot be computed from the index.
constexpr int kKeywordEdits[5] = {600, 608, 610, 611, 612};

DlgTemplate saveChangesTemplate()
{
    return DlgTemplate(kSaveChangesDialog, "Kelvara Pro Image",
                       {{-1, ItemKind::Static, "ファイルが更新されています。保存しますか？"},
                        {-1, ItemKind::Static,
                         "なお[上書き保存]を選択した場合でも、ファイル情報によって[名前を付けて保存]ダイアログが表示される場合があります。"},
                        {696, ItemKind::DefPushButton, "上書き保存(&S)"},
                        {697, ItemKind::PushButton, "名前を付けて保存(&R)..."},
                        {698, ItemKind::PushButton, "いいえ(&N)"},
                        {IDCANCEL, ItemKind::PushButton, "ｷｬﾝｾﾙ(&C)"}});
}

DlgTemplate keywordTemplate()
{
    std::vector<kv::ui::mfc::DlgItem> items;
    // Captions count from 1, the table from 0: field 600 follows the caption numbered 1.
    for (int i = 0; i < 5; ++i) {
        items.push_back({-1, ItemKind::Static, "キーワード" + std::to_string(i + 1)});
        items.push_back({kKeywordEdits[i], ItemKind::Edit});
    }
    items.push_back({IDOK, ItemKind::DefPushButton, "OK"});
    items.push_back({IDCANCEL, ItemKind::PushButton, "ｷｬﾝｾﾙ"});
    return DlgTemplate(kKeywordDialog, "キーワード入力", items);
}

constexpr int kVersionDialog = 408;
constexpr const char* kProductName = "Kelvara Pro Image";
// The viewer's entry among the components the version record knows.
constexpr int kViewerComponent = 10;

class SaveChangesDialog final : public Dialog {
public:
    SaveChangesDialog() : Dialog(saveChangesTemplate())
    {
        // Each answer button closes the dialog the way Cancel does, keeping its answer.
        onClicked(696, [this] { answer(1); });
        onClicked(697, [this] { answer(2); });
        onClicked(698, [this] { answer(3); });
    }
    // Stays 0 when the dialog ends without one of the three answer buttons, which askSaveChanges
    // passes on as cancel.
    int result = 0;

private:
    void answer(int value)
    {
        // Stored before the dialog ends. DoModal's return value is the same for the three answers
        // and for Cancel, so this field alone tells them apart.
        result = value;
        EndDialog(IDCANCEL);
    }
};

class KeywordDialog final : public Dialog {
public:
    KeywordDialog() : Dialog(keywordTemplate()) {}
    std::array<std::string, 5> keywords;

protected:
    BOOL OnInitDialog() override
    {
        // The base class sets the dialog up first; its answer about the focus is passed on
        // unchanged.
        const BOOL focus = Dialog::OnInitDialog();
        for (int id : kKeywordEdits)
            LimitText(id, 260);
        return focus;
    }
    void OnOK() override
    {
        // The texts are gathered in a local array, so a refused OK leaves keywords as it was and
        // no half-read set gets out.
        std::array<std::string, 5> texts;
        for (size_t i = 0; i < 5; ++i) {
            // An empty field passes the test. With a/b in the second field the loop leaves at
            // index 1 and the last three are not read.
            texts[i] = GetDlgItemText(kKeywordEdits[i]);
            if (texts[i].find_first_of("\"*,/:;<>?\\|") != std::string::npos)
                return; // a keyword becomes a folder name on the server: stay open
        }
        keywords = texts;
        EndDialog(IDOK);
    }
};

} // namespace

bool showVersionBox()
{
    ZUV_VLINF record{};
    if (CZuvCommon().GetVLinf(&record, kViewerComponent) != 0)
        return false;
    // A field filled to its last byte has no terminator, so the length is bounded by the field's
    // size.
    auto text = [](const char* field, size_t size) { return std::string(field, strnlen(field, size)); };
    Dialog dialog(DlgTemplate(kVersionDialog, "バージョン情報",
                              {{1001, ItemKind::Static, kProductName},
                               {1002, ItemKind::Static, text(record.version, sizeof record.version)},
                               {1003, ItemKind::Static, text(record.rights, sizeof record.rights)},
                               {IDOK, ItemKind::DefPushButton, "OK"}}));
    dialog.DoModal();
    return true;
}

int askSaveChanges()
{
    SaveChangesDialog dialog;
    dialog.DoModal();
    return dialog.result;
}

std::optional<std::array<std::string, 5>> askKeywords()
{
    KeywordDialog dialog;
    if (dialog.DoModal() != IDOK)
        return std::nullopt;
    return dialog.keywords;
}

int32_t AllFilesTiffOrPdf(IThumbView* thumbView)
{
    const int32_t count = thumbView != nullptr ? thumbView->GetTextCount() : 0;
    if (count <= 0)
        return 0;
    for (int32_t i = 0; i < count; ++i) {
        // Cleared in each round, so a call that writes nothing leaves an empty path, which has no
        // extension and makes the answer 0.
        char path[260] = {};
        thumbView->GetText(i, path);
        std::string ext = std::filesystem::path(path).extension().string();
        // The unsigned char keeps bytes above 127 from reaching tolower as negative values, which
        // it does not accept. SCAN.TIFF gives .tiff.
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (ext != ".tif" && ext != ".tiff" && ext != ".pdf")
            return 0;
    }
    return 1;
}

} // namespace ostcimgi
