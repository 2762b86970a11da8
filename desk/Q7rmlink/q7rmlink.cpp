/*
 * Lets the user pick a folder and checks it before it reaches m_path. The constructor registers
 * the template and wires the browse button, OnInitDialog fills the edit field from m_path, and
 * OnOK validates the text and copies it back. A caller therefore sets m_path before DoModal and
 * reads it after IDOK. A refused folder leaves the dialog open and m_path untouched.
 */
#include "desk/Q7rmlink/q7rmlink.h"

#include "platform/fileops/fileops.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/msgbox.h"

#include <cstring>
#include <filesystem>

namespace {

using kv::ui::mfc::DlgTemplate;
using kv::ui::mfc::ItemKind;

int registerTemplate()
{
    kv::ui::mfc::registerTemplate(DlgTemplate(CLinkSetd::IDD, "リンク先の変更",
                                              {
                                                  {-1, ItemKind::Static, "リンク先のフォルダ"},
                                                  {CLinkSetd::kFolder, ItemKind::Edit},
                                                  {CLinkSetd::kBrowse, ItemKind::PushButton, "参照..."},
                                                  {IDOK, ItemKind::DefPushButton, "OK"},
                                                  {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                              }));
    return CLinkSetd::IDD;
}

// The volume a path lies on: the mount point that is its longest prefix.
kv::fileops::VolumeKind volumeKindOf(const std::string& path)
{
    const kv::fileops::Volume* on = nullptr;
    const auto volumes = kv::fileops::volumes();
    for (const auto& v : volumes) {
        // The added slash keeps matches to whole path components: "/mnt/usb2" is compared as
        // "/mnt/usb2/" and does not match the mount point "/mnt/usb".
        const std::string mp = v.mountPoint == "/" ? "/" : v.mountPoint + "/";
        if ((path + "/").rfind(mp, 0) == 0 && (!on || v.mountPoint.size() > on->mountPoint.size())) on = &v;
    }
    // With no matching mount point the folder counts as fixed and is accepted.
    return on ? on->kind : kv::fileops::VolumeKind::Fixed;
}

} // namespace

CLinkSetd::CLinkSetd(kv::ui::mfc::Wnd* parent) : Dialog(registerTemplate(), parent)
{
    onClicked(kBrowse, [this]() {
        const kv::ui::FolderResult chosen = kv::ui::showFolderDialog({"リンク先のフォルダ", GetDlgItemText(kFolder)});
        if (chosen.accepted && !chosen.path.empty()) SetDlgItemText(kFolder, chosen.path);
    });
}

BOOL CLinkSetd::OnInitDialog()
{
    Dialog::OnInitDialog();
    SetDlgItemText(kFolder, m_path);
    return TRUE;
}

void CLinkSetd::OnOK()
{
    // Trailing slashes are dropped, so "/data//" becomes "/data", but "/" alone is kept.
    std::string folder = GetDlgItemText(kFolder);
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    std::error_code ec;
    // At most 259 bytes fit, as m_path also needs the NUL. The error code form keeps a failed
    // lookup from throwing.
    if (folder.empty() || folder.size() >= sizeof m_path || !std::filesystem::is_directory(folder, ec)) {
        kv::ui::messageBox("指定されたフォルダが見つかりません。", "リンク先の変更", MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    const auto kind = volumeKindOf(folder);
    if (kind == kv::fileops::VolumeKind::Removable || kind == kv::fileops::VolumeKind::Remote ||
        kind == kv::fileops::VolumeKind::Optical) {
        kv::ui::messageBox("リムーバブルディスク、ネットワーク、CD-ROM のフォルダはリンク先にできません。", "リンク先の変更",
                           MB_OK | MB_ICONEXCLAMATION);
        return;
    }
    std::memcpy(m_path, folder.c_str(), folder.size() + 1);
    EndDialog(IDOK);
}
