// The progress windows of the conversions (templates 101 and 102).
#include "desk/docfile/improgress_p.h"

#include "platform/ui/mfc/dialog.h"
#include "platform/ui/services.h"

#include <mutex>
#include <string>

namespace kv::docfile {

using namespace kv::ui::mfc;

namespace {

std::mutex g_progressMutex;
std::function<void(Dialog&)> g_progressObserver;

// Built here, not registered: numbers as small as these are taken by other libraries' dialogs in
// the same process.
DlgTemplate progressTemplate(int templateId)
{
    if (templateId == kDlgConverting)
        return DlgTemplate(kDlgConverting, "イメージ変換中",
                                     {DlgItem(-1, ItemKind::Static, "イメージ変換中です。  しばらくお待ちください。", 0,
                                              DlgRect{10, 10, 200, 10}),
                                      DlgItem(kIdColourLabel, ItemKind::Static, "", 0, DlgRect{10, 26, 34, 10}),
                                      DlgItem(kIdColour, ItemKind::Static, "", 0, DlgRect{44, 26, 32, 10}),
                                      DlgItem(kIdResolutionLabel, ItemKind::Static, "", 0, DlgRect{76, 26, 40, 10}),
                                      DlgItem(kIdResolution, ItemKind::Static, "", 0, DlgRect{116, 26, 50, 10}),
                                      // A print job that hangs is ended by the user here rather
                                      // than only by the time limit.
                                      DlgItem(IDCANCEL, ItemKind::PushButton, "ｷｬﾝｾﾙ", 0, DlgRect{160, 42, 50, 14})},
                                     SIZE{220, 62});
    return DlgTemplate(kDlgMaking, "イメージファイル作成中",
                                     {DlgItem(-1, ItemKind::Static,
                                              "イメージファイルを作成中です。  しばらくお待ちください。", 0,
                                              DlgRect{10, 10, 220, 10})},
                                     SIZE{240, 30});
}

class ProgressDialog final : public Dialog {
public:
    explicit ProgressDialog(int templateId) : Dialog(progressTemplate(templateId)) {}
    // The dialog handles nothing itself: Cancel only raises the request the job asks for, Enter
    // and Esc do not close it.
    void OnCancel() override { m_cancel = true; }
    void OnOK() override {}
    bool m_cancel = false;
};

} // namespace

struct ProgressWindow::Window {
    explicit Window(int templateId) : dialog(templateId) {}
    ProgressDialog dialog;
};

ProgressWindow::ProgressWindow(int templateId)
{
    if (!kv::ui::hasGui())
        return;
    auto window = std::make_unique<Window>(templateId);
    if (window->dialog.Create())
        m_window = std::move(window);
}

ProgressWindow::~ProgressWindow()
{
    if (m_window)
        m_window->dialog.DestroyWindow();
}

void ProgressWindow::setQuality(bool colour, int dpi)
{
    if (!m_window)
        return;
    Dialog& d = m_window->dialog;
    d.SetDlgItemText(kIdColourLabel, "( 色数:");
    d.SetDlgItemText(kIdColour, colour ? "カラー" : "モノクロ");
    d.SetDlgItemText(kIdResolutionLabel, "、解像度:");
    d.SetDlgItemText(kIdResolution, std::to_string(dpi) + " dpi )");
}

void ProgressWindow::show()
{
    if (!m_window)
        return;
    m_window->dialog.ShowWindow(SW_SHOW);
    PumpWaitingMessages();
    std::function<void(Dialog&)> observer;
    {
        std::lock_guard<std::mutex> lock(g_progressMutex);
        observer = g_progressObserver;
    }
    if (observer)
        observer(m_window->dialog);
}

void ProgressWindow::pump()
{
    if (m_window)
        PumpWaitingMessages();
}

bool ProgressWindow::cancelled() const
{
    return m_window && m_window->dialog.m_cancel;
}

void setProgressObserver(std::function<void(Dialog&)> observer)
{
    std::lock_guard<std::mutex> lock(g_progressMutex);
    g_progressObserver = std::move(observer);
}

} // namespace kv::docfile
