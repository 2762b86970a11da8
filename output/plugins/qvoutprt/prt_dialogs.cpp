// Dialog 102 "印刷オプション設定": fit, noise removal and orientation of the session's setting.
#include "output/plugins/qvoutprt/prt_p.h"

#include "platform/com/module.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/services.h"

namespace kv::qvoutprt {

using kv::outplug::report;
using namespace kv::ui::mfc;

namespace {

constexpr int kDialogOptions = 102;
constexpr int kIdFit = 1000, kIdHelp = 1001, kIdNoise = 1002, kIdDirection = 1003;

void registerTemplates()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    registerTemplate(DlgTemplate(kDialogOptions, "印刷オプション設定",
                                 {
                                     {kIdFit, ItemKind::CheckBox, "プリンタ装置の印刷可能領域に合わせる"},
                                     {kIdNoise, ItemKind::CheckBox, "ノイズ除去(JPEG画像)を行う"},
                                     {kIdDirection, ItemKind::CheckBox, "画像の向きをプリンタ指定に合わせる"},
                                     {IDOK, ItemKind::DefPushButton, "OK"},
                                     {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                     {kIdHelp, ItemKind::PushButton, "ヘルプ(&H)"},
                                 }));
}

class OptionsDialog : public Dialog {
public:
    OptionsDialog(PrtSession& s, Wnd* owner) : Dialog(kDialogOptions, owner), m_s(s)
    {
        onClicked(kIdHelp, [] {
            const auto path = kv::com::modulePathOf(reinterpret_cast<const void*>(&registerTemplates));
            if (path.empty()) {
                report("PrtDlgProc", "Point01", kErrModulePath);
                return;
            }
            kv::ui::showHelp((path.parent_path() / "Qvoutprt.hlp").string(), HELP_INDEX, 0);
        });
    }
    BOOL OnInitDialog() override
    {
        // A value other than 0/1 leaves its box as the template has it: unchecked.
        CheckDlgButton(kIdFit, m_s.setting.fit == 1);
        CheckDlgButton(kIdNoise, m_s.setting.noise == 1);
        CheckDlgButton(kIdDirection, m_s.setting.direction == 1);
        return TRUE;
    }
    void OnOK() override
    {
        m_s.setting.fit = IsDlgButtonChecked(kIdFit) ? 1 : 0;
        m_s.setting.noise = IsDlgButtonChecked(kIdNoise) ? 1 : 0;
        m_s.setting.direction = IsDlgButtonChecked(kIdDirection) ? 1 : 0;
        EndDialog(IDOK);
    }

private:
    PrtSession& m_s;
};

} // namespace

int settingsDialog(PrtSession& s, HWND owner)
{
    registerTemplates();
    OptionsDialog dialog(s, owner ? Wnd::FromHandle(owner) : nullptr);
    return dialog.DoModal() == IDOK ? 1 : 0;
}

} // namespace kv::qvoutprt
