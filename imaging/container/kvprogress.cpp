// The progress window of an in-place container conversion: a bar, the percentage, the page
// counter and a Cancel button, over the caller's window (which is disabled while it lives).
// Installed as the library's progress factory; without a display there is no window and the
// conversion runs without one.

#include "imaging/container/kvfile.h"

#include "platform/ui/mfc/dialog.h"
#include "platform/ui/services.h"

#include <memory>
#include <string>

namespace {

using kv::ui::mfc::Dialog;
using kv::ui::mfc::DlgItem;
using kv::ui::mfc::DlgTemplate;
using kv::ui::mfc::ItemKind;
using kv::ui::mfc::Wnd;

constexpr int kBar = 1003;
constexpr int kPercent = 1004;
constexpr int kPages = 1005;

DlgTemplate progressTemplate()
{
    return DlgTemplate(103, "",
                       {DlgItem(kBar, ItemKind::Progress), DlgItem(kPercent, ItemKind::Static, " 0 %"),
                        DlgItem(kPages, ItemKind::Static), DlgItem(IDCANCEL, ItemKind::PushButton, "ｷｬﾝｾﾙ")});
}

class ProgressDialog final : public Dialog {
public:
    ProgressDialog() : Dialog(progressTemplate()) {}
    // Cancel only raises the request; the conversion asks for it between steps.
    void OnCancel() override { m_cancel = true; }
    // Enter does nothing.
    void OnOK() override {}
    bool m_cancel = false;
};

class KvConvProgressWindow final : public CKvConvProgress {
public:
    // The window is not made a child of the owner: disabling the owner would disable it too,
    // where on Windows an owned window stays usable while its owner is disabled.
    KvConvProgressWindow(Wnd* owner, bool cancelEnabled) : m_owner(owner)
    {
        if (!m_dialog.Create())
            return;
        m_created = true;
        m_dialog.SetRange(kBar, 0, 100);
        m_dialog.EnableItem(IDCANCEL, cancelEnabled);
        if (m_owner && m_owner->IsWindowEnabled()) {
            m_owner->EnableWindow(false);
            m_ownerDisabled = true;
        }
        m_dialog.ShowWindow(1);
    }
    ~KvConvProgressWindow() override
    {
        if (m_created)
            m_dialog.DestroyWindow();
        if (m_ownerDisabled)
            m_owner->EnableWindow(true);
    }
    bool created() const { return m_created; }

    std::string GetWindowText() const override { return m_dialog.GetWindowText(); }
    void SetWindowText(const std::string& text) override { m_dialog.SetWindowText(text); }

    void SetPos(int pos) override
    {
        kv::ui::mfc::PumpWaitingMessages();
        m_dialog.SetPos(kBar, pos);
        // The percentage of the 0..100 range: exactly 100 stays 100, anything else wraps.
        const int percent = pos == 100 ? 100 : pos % 100;
        if (percent != m_percent) {
            m_percent = percent;
            m_dialog.SetDlgItemText(kPercent, std::to_string(percent) + "%");
        }
    }
    void SetPageText(const std::string& text) override { m_dialog.SetDlgItemText(kPages, text); }
    bool CheckCancel() override
    {
        kv::ui::mfc::PumpWaitingMessages();
        const bool asked = m_dialog.m_cancel;
        m_dialog.m_cancel = false;
        return asked;
    }

private:
    Wnd* m_owner;
    ProgressDialog m_dialog;
    bool m_created = false;
    bool m_ownerDisabled = false;
    int m_percent = 0;
};

std::unique_ptr<CKvConvProgress> makeProgressWindow(HWND owner, bool cancelEnabled)
{
    if (!kv::ui::hasGui())
        return nullptr;
    auto window = std::make_unique<KvConvProgressWindow>(Wnd::FromHandle(owner), cancelEnabled);
    if (!window->created())
        return nullptr;
    return window;
}

// The library's own window, in place as soon as the library is loaded; a host may replace it.
[[maybe_unused]] const bool g_installed = [] {
    SetKvConvProgressFactory(makeProgressWindow);
    return true;
}();

} // namespace
