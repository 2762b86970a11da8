/*
 * Shows the stored scan settings, checks the user's changes against the default scanner and stores
 * them. OnInitDialog loads the settings into m_env and the limits of the device into m_caps, then
 * fills the items from both. OnOK reads the items into a copy, and the first value that fails a
 * check goes to refuse, which leaves the dialog open. Lengths are tenths of a millimetre in the
 * settings and millimetres with one decimal on screen.
 */
#include "companions/Q7RMVSCN/vessascanenv.h"

#include "platform/scan/defaultscanner.h"
#include "platform/ui/msgbox.h"

#include <cstdio>
#include <string>

namespace {

using kv::ui::mfc::DlgTemplate;
using kv::ui::mfc::ItemKind;
using kv::ui::mfc::kItemGroup;
using kv::ui::mfc::kItemNumber;

const DlgTemplate& scanEnvTemplate()
{
    // Built at the first call and kept for the whole run, so the reference handed to each dialog
    // stays valid.
    static const DlgTemplate t(CVessaScanEnv::IDD, "スキャナ読取り設定",
                               {
                                   {-1, ItemKind::Static, "スキャナ"},
                                   {CVessaScanEnv::kDevice, ItemKind::Static, ""},
                                   {-1, ItemKind::Static, "原稿"},
                                   {CVessaScanEnv::kSource, ItemKind::DropList},
                                   {-1, ItemKind::Static, "読取りモード"},
                                   {CVessaScanEnv::kMode, ItemKind::DropList},
                                   {-1, ItemKind::Static, "解像度(dpi)"},
                                   {CVessaScanEnv::kResolution, ItemKind::Edit, "", kItemNumber},
                                   {-1, ItemKind::GroupBox, "読取り範囲"},
                                   {CVessaScanEnv::kAreaAll, ItemKind::RadioButton, "全面", kItemGroup},
                                   {CVessaScanEnv::kAreaBox, ItemKind::RadioButton, "指定(mm)"},
                                   {-1, ItemKind::Static, "左"},
                                   {CVessaScanEnv::kLeft, ItemKind::Edit},
                                   {-1, ItemKind::Static, "上"},
                                   {CVessaScanEnv::kTop, ItemKind::Edit},
                                   {-1, ItemKind::Static, "幅"},
                                   {CVessaScanEnv::kWidth, ItemKind::Edit},
                                   {-1, ItemKind::Static, "高さ"},
                                   {CVessaScanEnv::kHeight, ItemKind::Edit},
                                   {-1, ItemKind::Static, "ファイル形式"},
                                   {CVessaScanEnv::kFormat, ItemKind::DropList},
                                   {IDOK, ItemKind::DefPushButton, "OK"},
                                   {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                               });
    return t;
}

// Integer arithmetic keeps the text exact: 55 gives "5.5" and 2000 gives "200.0".
std::string mmText(int tenths)
{
    char b[32];
    std::snprintf(b, sizeof b, "%d.%d", tenths / 10, tenths % 10);
    return b;
}

// Millimetres with at most one decimal, as tenths; -1 for anything else.
int tenthsOf(const std::string& text)
{
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        // std::stod stops at the first character it cannot use, so the length check is what
        // refuses "12mm", where only 2 of 4 characters were read.
        if (used != text.size() || v < 0 || v > 1000)
            return -1;
        // The added 0.5 rounds to the nearest tenth, so a product that falls a hair below 55 still
        // becomes 55.
        return int(v * 10 + 0.5);
    } catch (...) {
        return -1;
    }
}

} // namespace

CVessaScanEnv::CVessaScanEnv(kv::ui::mfc::Wnd* parent) : Dialog(scanEnvTemplate(), parent) {}

BOOL CVessaScanEnv::OnInitDialog()
{
    Dialog::OnInitDialog();
    m_env = vscn::loadScanEnv();
    kv::scan::Session session;
    // m_caps is filled only when the scanner opens, which is why the code below tests for an empty
    // source list and for the size of the bed.
    if (kv::scan::openDefault(session) == kv::scan::Status::Good) {
        m_caps = session.capabilities();
        std::vector<kv::scan::Device> list;
        std::string label = session.deviceName();
        if (kv::scan::devices(list) == kv::scan::Status::Good)
            for (const auto& d : list)
                if (d.name == session.deviceName())
                    label = d.vendor + " " + d.model + " (" + d.name + ")";
        SetDlgItemText(kDevice, label);
    } else {
        SetDlgItemText(kDevice, "(スキャナが見つかりません)");
    }
    std::vector<std::string> sources = m_caps.sources;
    // With no sources from a device, the stored one becomes the only row, so OK writes it back
    // instead of clearing it.
    if (sources.empty() && !m_env.source.empty())
        sources.push_back(m_env.source);
    for (const auto& s : sources)
        AddString(kSource, s);
    // A stored source that is not in the list leaves row 0, the first source, selected.
    int at = 0;
    for (std::size_t i = 0; i < sources.size(); ++i)
        if (sources[i] == m_env.source)
            at = int(i);
    if (!sources.empty())
        SetCurSel(kSource, at);
    // The row index is used as the mode value here and in OnOK, so the order must stay 0 line art,
    // 1 grey, 2 colour.
    for (const char* m : {"白黒2値", "グレー", "カラー"})
        AddString(kMode, m);
    SetCurSel(kMode, m_env.mode);
    SetDlgItemInt(kResolution, m_env.resolution);
    CheckRadioButton(kAreaAll, kAreaBox, m_env.area ? kAreaBox : kAreaAll);
    const bool bed = m_caps.bedWidth > 0 && m_caps.bedHeight > 0;
    SetDlgItemText(kLeft, mmText(m_env.left));
    SetDlgItemText(kTop, mmText(m_env.top));
    // For the whole bed the size of the bed is shown, so switching to a rectangle starts from the
    // full area. The cast drops fractions, which keeps the value within the rounded limit that
    // OnOK applies.
    SetDlgItemText(kWidth, mmText(m_env.area || !bed ? m_env.width : int(m_caps.bedWidth * 10)));
    SetDlgItemText(kHeight, mmText(m_env.area || !bed ? m_env.height : int(m_caps.bedHeight * 10)));
    // The order must match the values of FileFormat, because rows and values are converted by a
    // cast.
    for (const char* f : {"TIFF", "BMP", "JPEG", "PNG"})
        AddString(kFormat, f);
    SetCurSel(kFormat, int(m_env.format));
    onClicked(kAreaAll, [this] { enableArea(); });
    onClicked(kAreaBox, [this] { enableArea(); });
    // The handlers run only on later clicks, so the initial state of the fields is set here.
    enableArea();
    return TRUE;
}

void CVessaScanEnv::enableArea()
{
    const bool box = IsDlgButtonChecked(kAreaBox) == BST_CHECKED;
    for (int id : {kLeft, kTop, kWidth, kHeight})
        EnableItem(id, box);
}

bool CVessaScanEnv::refuse(int id, const char* text)
{
    kv::ui::messageBox(GetSafeHwnd(), text, "スキャナ読取り設定", MB_OK | MB_ICONEXCLAMATION);
    GotoDlgCtrl(id);
    return false;
}

void CVessaScanEnv::OnOK()
{
    vscn::ScanEnv e = m_env;
    bool ok = false;
    const int dpi = GetDlgItemInt(kResolution, &ok);
    // The limits are the overlap of library and device: a device with 75 to 600 gives 75 to 600,
    // one with 10 to 2400 gives 50 to 1200. A maxDpi of 0 leaves the library's own limit.
    const int lo = std::max(vscn::kMinResolution, m_caps.minDpi);
    const int hi = m_caps.maxDpi > 0 ? std::min(vscn::kMaxResolution, m_caps.maxDpi) : vscn::kMaxResolution;
    if (!ok || dpi < lo || dpi > hi) {
        const std::string text = "解像度は " + std::to_string(lo) + " から " + std::to_string(hi) + " の範囲で指定してください。";
        refuse(kResolution, text.c_str());
        return;
    }
    e.resolution = dpi;
    // A list without a selection gives a negative index, which becomes 0, the default mode.
    e.mode = std::max(GetCurSel(kMode), 0);
    e.format = vscn::FileFormat(std::max(GetCurSel(kFormat), 0));
    const int source = GetCurSel(kSource);
    e.source = source >= 0 ? GetLBText(kSource, source) : std::string();
    e.area = IsDlgButtonChecked(kAreaBox) == BST_CHECKED;
    if (e.area) {
        const int ids[4] = {kLeft, kTop, kWidth, kHeight};
        int v[4];
        for (int i = 0; i < 4; ++i)
            if ((v[i] = tenthsOf(GetDlgItemText(ids[i]))) < 0) {
                refuse(ids[i], "範囲は mm 単位の数値で指定してください。");
                return;
            }
        // Zero passes tenthsOf and is valid for left and top, but a rectangle needs a width and a
        // height.
        if (v[2] == 0 || v[3] == 0) {
            refuse(v[2] == 0 ? kWidth : kHeight, "範囲の幅と高さを指定してください。");
            return;
        }
        // Compared in tenths: left 10 mm and width 210 mm on a bed of 200 mm give 100 + 2100 =
        // 2200, which is over 2000 and refused.
        if (m_caps.bedWidth > 0 && (v[0] + v[2] > int(m_caps.bedWidth * 10 + 0.5) ||
                                    v[1] + v[3] > int(m_caps.bedHeight * 10 + 0.5))) {
            refuse(kWidth, "範囲が読取り面からはみ出しています。");
            return;
        }
        e.left = v[0];
        e.top = v[1];
        e.width = v[2];
        e.height = v[3];
    }
    // m_env is replaced and the dialog ended only after the store succeeded. For the whole bed, e
    // still carries the rectangle that was loaded, so that is kept.
    if (!vscn::saveScanEnv(e)) {
        refuse(IDOK, "設定を保存できませんでした。");
        return;
    }
    m_env = e;
    EndDialog(IDOK);
}
