/*
 * Shows three modal dialogs: two edit desk settings in the user's registry key and one only
 * displays a page record. Each exported function registers the templates, builds its dialog and
 * runs DoModal. The settings dialogs load their values in OnInitDialog and write them in OnOK, so
 * cancelling stores nothing. The read and write helpers look the desk key up afresh on each call,
 * and the readers fall back to a default when a read fails.
 */
#include "desk/Q7rmmenv/q7rmmenv.h"

#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/com/module.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/msgbox.h"

#include <cstring>
#include <filesystem>

KV_EXPORT_ORDINALS({2, "KvraEnvDialog"}, {3, "KvraPageInfoDialog"}, {4, "KvraImageEnvDialog"});

namespace {

using kv::ui::mfc::Dialog;
using kv::ui::mfc::DlgTemplate;
using kv::ui::mfc::ItemKind;
using kv::ui::mfc::kItemGroup;

// An empty string stands for a key that could not be found; the helpers below pass it on as it is.
std::string deskKey()
{
    char key[260] = {};
    return kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) >= 0 ? key : "";
}

int readInt(const char* name, int fallback)
{
    int32_t v = 0;
    ZUV_REGINF r{name, 4, &v, sizeof v};
    // v is used only when the read succeeds, so a missing value and a failed read both give the
    // caller's fallback.
    return kv::zuvreg::getRegData(&r, deskKey().c_str(), HKEY_CURRENT_USER) >= 0 ? v : fallback;
}

bool writeInt(const char* name, int32_t v)
{
    ZUV_REGINF r{name, 4, &v, sizeof v};
    return kv::zuvreg::setRegData(&r, deskKey().c_str(), HKEY_CURRENT_USER) >= 0;
}

std::string readText(const char* name)
{
    // Holds 259 bytes and a NUL, the same limit that EnvDialog::OnOK sets for the folder it
    // stores.
    char text[260] = {};
    ZUV_REGINF r{name, 1, text, sizeof text};
    return kv::zuvreg::getRegData(&r, deskKey().c_str(), HKEY_CURRENT_USER) >= 0 ? text : "";
}

bool writeText(const char* name, const std::string& value)
{
    // The record takes a writable pointer, so a copy is handed over. The size counts the closing
    // NUL: "/desk" is passed as 6 bytes.
    std::string copy = value;
    ZUV_REGINF r{name, 1, copy.data(), int32_t(copy.size() + 1)};
    return kv::zuvreg::setRegData(&r, deskKey().c_str(), HKEY_CURRENT_USER) >= 0;
}

void registerTemplates()
{
    // The initialiser runs once per process, on the first call, and C++ makes concurrent first
    // calls wait for it. Later calls from the exported functions register nothing again.
    static const bool done = [] {
        kv::ui::mfc::registerTemplate(DlgTemplate(kKvraEnvDialogId, "動作環境の設定",
                                                  {
                                                      {-1, ItemKind::Static, "デスクトップのフォルダ"},
                                                      {kKvraEnvFolder, ItemKind::Edit},
                                                      {-1, ItemKind::GroupBox, "他のフォルダのファイルを読み込むとき"},
                                                      {kKvraEnvInPlace, ItemKind::RadioButton, "元の場所で変換する", kItemGroup},
                                                      {kKvraEnvCopy, ItemKind::RadioButton, "コピーしてから変換する"},
                                                      {kKvraEnvMove, ItemKind::RadioButton, "移動してから変換する"},
                                                      {IDOK, ItemKind::DefPushButton, "OK"},
                                                      {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                                  }));
        kv::ui::mfc::registerTemplate(DlgTemplate(kKvraImageEnvDialogId, "イメージ変換設定",
                                                  {
                                                      {kKvraEnvDeleteSource, ItemKind::CheckBox,
                                                       "変換後、デスクトップ内の元の画像ファイルを削除する"},
                                                      {IDOK, ItemKind::DefPushButton, "OK"},
                                                      {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                                  }));
        kv::ui::mfc::registerTemplate(DlgTemplate(kKvraPageInfoDialogId, "ページ情報",
                                                  {
                                                      {-1, ItemKind::Static, "サイズ"},
                                                      {kKvraPageInfoSize, ItemKind::Static},
                                                      {-1, ItemKind::Static, "解像度"},
                                                      {kKvraPageInfoResolution, ItemKind::Static},
                                                      {-1, ItemKind::Static, "種類"},
                                                      {kKvraPageInfoKind, ItemKind::Static},
                                                      {-1, ItemKind::Static, "ページ"},
                                                      {kKvraPageInfoPage, ItemKind::Static},
                                                      {-1, ItemKind::Static, "リンクファイル"},
                                                      {kKvraPageInfoLink, ItemKind::Static},
                                                      {IDOK, ItemKind::DefPushButton, "OK"},
                                                  }));
        return true;
    }();
    (void)done;
}

class EnvDialog : public Dialog {
public:
    EnvDialog() : Dialog(kKvraEnvDialogId) {}
    BOOL OnInitDialog() override
    {
        Dialog::OnInitDialog();
        SetDlgItemText(kKvraEnvFolder, readText("UF0"));
        const int mode = readInt("InputOrgMode", 0);
        // The mode is added to the first button's id, which works because the three ids are
        // consecutive: mode 2 gives 1002 + 2 = 1004, the move button. A stored value outside 0 to
        // 2 selects the first button.
        CheckRadioButton(kKvraEnvInPlace, kKvraEnvMove, kKvraEnvInPlace + (mode >= 0 && mode <= 2 ? mode : 0));
        return TRUE;
    }
    void OnOK() override
    {
        const std::string folder = GetDlgItemText(kKvraEnvFolder);
        std::error_code ec;
        // An empty folder is accepted and stored as empty; any other must exist. The error code
        // form makes a failed lookup count as no directory instead of throwing.
        if (folder.size() >= 260 || (!folder.empty() && !std::filesystem::is_directory(folder, ec))) {
            kv::ui::messageBox("指定されたフォルダが見つかりません。", "動作環境の設定", MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        // Mode 0 stands when neither of the other buttons is checked, so the in-place button needs
        // no test.
        int mode = 0;
        if (IsDlgButtonChecked(kKvraEnvCopy)) mode = 1;
        if (IsDlgButtonChecked(kKvraEnvMove)) mode = 2;
        writeText("UF0", folder);
        writeInt("InputOrgMode", mode);
        EndDialog(IDOK);
    }
};

class ImageEnvDialog : public Dialog {
public:
    ImageEnvDialog() : Dialog(kKvraImageEnvDialogId) {}
    BOOL OnInitDialog() override
    {
        Dialog::OnInitDialog();
        // With nothing stored the default 1 checks the box; a stored value other than 1 leaves it
        // clear.
        CheckDlgButton(kKvraEnvDeleteSource, readInt("CurImgDelMode", 1) == 1 ? 1 : 0);
        return TRUE;
    }
    void OnOK() override
    {
        writeInt("CurImgDelMode", IsDlgButtonChecked(kKvraEnvDeleteSource) ? 1 : 0);
        EndDialog(IDOK);
    }
};

// Works on its own copy of the record, taken in the constructor, and writes nothing back to the
// caller.
class PageInfoDialog : public Dialog {
public:
    explicit PageInfoDialog(const KVRA_PAGEINFO& info) : Dialog(kKvraPageInfoDialogId), m_info(info) {}
    BOOL OnInitDialog() override
    {
        Dialog::OnInitDialog();
        SetDlgItemText(kKvraPageInfoSize, std::to_string(m_info.width) + " × " + std::to_string(m_info.height) + " ピクセル");
        SetDlgItemText(kKvraPageInfoResolution,
                       std::to_string(m_info.xResolution) + " × " + std::to_string(m_info.yResolution) + " dpi");
        // Only kind 1 reads as black and white; every other value is shown as colour or grey.
        SetDlgItemText(kKvraPageInfoKind, m_info.kind == 1 ? "白黒" : "カラー・グレー");
        SetDlgItemText(kKvraPageInfoPage, std::to_string(m_info.currentPage) + " / " + std::to_string(m_info.pageCount));
        // The record's path may fill its field without a terminator.
        SetDlgItemText(kKvraPageInfoLink, std::string(m_info.linkedFile, strnlen(m_info.linkedFile, sizeof m_info.linkedFile)));
        return TRUE;
    }

private:
    KVRA_PAGEINFO m_info;
};

} // namespace

extern "C" int KvraPageInfoDialog(HWND, const KVRA_PAGEINFO* info)
{
    if (!info) return -1;
    registerTemplates();
    PageInfoDialog dialog(*info);
    dialog.DoModal();
    // Nothing is edited here, so DoModal's result is dropped and closing the dialog either way
    // gives IDOK.
    return IDOK;
}

extern "C" int KvraEnvDialog(HWND, int)
{
    // Must come before the dialog runs, as its constructor names the template by id alone.
    registerTemplates();
    EnvDialog dialog;
    return dialog.DoModal();
}

extern "C" int KvraImageEnvDialog(HWND, HWND)
{
    registerTemplates();
    ImageEnvDialog dialog;
    return dialog.DoModal();
}
