// The print plug-in's windows: dialog 102 "印刷オプション設定" (fit, noise removal and orientation of
// the session's setting) and the progress window 103 "印刷経過".
#include "output/plugins/qvoutprt/prt_p.h"

#include "platform/com/module.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/services.h"

#include <cstdio>
#include <memory>

namespace kv::qvoutprt {

using kv::outplug::report;
using namespace kv::ui::mfc;

namespace {

constexpr int kDialogOptions = 102, kDialogProgress = 103;
constexpr int kIdProgressText = 1002;
// Item numbers count within one template, so 1002 can be the noise box in dialog 102 and the
// progress text in dialog 103.
constexpr int kIdFit = 1000, kIdHelp = 1001, kIdNoise = 1002, kIdDirection = 1003;

void registerTemplates()
{
    // Both windows call this before they are built, and the flag lets the templates be registered
    // once per process.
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
    registerTemplate(DlgTemplate(kDialogProgress, "印刷経過",
                                 {
                                     {kIdProgressText, ItemKind::Static, "印刷を実行中・・・"},
                                     {IDCANCEL, ItemKind::PushButton, "キャンセル"},
                                 }));
}

// Cancel just raises the session's flag and the window stays open; the loops in execute test the
// flag between sheets and stop there.
class ProgressDialog : public Dialog {
public:
    explicit ProgressDialog(PrtSession& s) : Dialog(kDialogProgress), m_s(s) {}
    void OnCancel() override { m_s.cancel = true; }

private:
    PrtSession& m_s;
};

// Works on the session's setting directly, but writes to it in OnOK alone, so leaving by Cancel
// keeps the old values. Writing the choices to the registry is left to options.
class OptionsDialog : public Dialog {
public:
    OptionsDialog(PrtSession& s, Wnd* owner) : Dialog(kDialogOptions, owner), m_s(s)
    {
        onClicked(kIdHelp, [] {
            // The address of a function in this library leads to the library's own path, and the
            // help file is looked for in that folder, not in the host's.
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

struct PrintProgress::Impl {
    std::unique_ptr<ProgressDialog> dialog;
};

// The window is optional: if it cannot be created the dialog is dropped, page() then does nothing,
// and printing goes on without it.
PrintProgress::PrintProgress(PrtSession& s) : m(std::make_unique<Impl>())
{
    registerTemplates();
    m->dialog = std::make_unique<ProgressDialog>(s);
    Wnd* owner = s.head.owner ? Wnd::FromHandle(s.head.owner) : nullptr;
    if (m->dialog->Create(owner))
        m->dialog->ShowWindow(SW_SHOW); // a modeless dialog is made hidden
    else
        m->dialog.reset();
}

// Defaulted here and not in the header, because unique_ptr needs the complete Impl to destroy it.
PrintProgress::~PrintProgress() = default;

void PrintProgress::page(int counter)
{
    if (!m->dialog)
        return;
    // The longest number takes 11 characters and the eight Japanese characters 24 bytes in UTF-8,
    // so with the terminator 36 of the 64 bytes are used.
    char text[64];
    std::snprintf(text, sizeof text, "%dページ目を印刷中", counter);
    m->dialog->SetDlgItemText(kIdProgressText, text);
}

// The print loop keeps the thread busy and the progress window is modeless, so its Cancel click is
// handled when sheet calls this.
void pumpMessages() { PumpWaitingMessages(); }

// Returns 1 for OK and 0 otherwise; on OK the session's setting has already been changed.
int settingsDialog(PrtSession& s, HWND owner)
{
    registerTemplates();
    OptionsDialog dialog(s, owner ? Wnd::FromHandle(owner) : nullptr);
    return dialog.DoModal() == IDOK ? 1 : 0;
}

} // namespace kv::qvoutprt
