// The search engine's progress window.
#include "filing/Q7rmcfnd/progress.h"

#include "platform/ui/mfc/dialog.h"
#include "platform/ui/services.h"

namespace kv::zuvfind {

using namespace kv::ui::mfc;

namespace {

constexpr int kTemplateProgress = 31001, kIdStatus = 1000, kIdBar = 1001;

// Runs for each Progress that has a display; looking the number up first keeps the template from
// being registered twice.
void registerProgressTemplate()
{
    if (findTemplate(kTemplateProgress))
        return;
    registerTemplate({kTemplateProgress, "検索中", {
        {kIdStatus, ItemKind::Static, ""},
        {kIdBar, ItemKind::Progress, ""},
        {IDCANCEL, ItemKind::PushButton, "キャンセル"},
    }});
}

class ProgressDialog : public Dialog {
public:
    ProgressDialog(Wnd* owner, bool* cancelled) : Dialog(kTemplateProgress, owner), m_cancelled(cancelled) {}
    // Only raises the flag that Progress polls; the window stays up until Progress is destroyed,
    // so step can still write to it.
    void OnCancel() override { *m_cancelled = true; }
    void OnOK() override {}

private:
    bool* m_cancelled;
};

} // namespace

// Without a display, or when Create fails, m_dialog stays null: step then does nothing and
// cancelled returns false.
Progress::Progress(Wnd* owner, int steps)
{
    if (!kv::ui::hasGui())
        return;
    registerProgressTemplate();
    m_dialog = std::make_unique<ProgressDialog>(owner, &m_cancelled);
    if (!m_dialog->Create(owner)) {
        m_dialog.reset();
        return;
    }
    // At least 1, so that zero steps do not give an empty range.
    m_dialog->SetRange(kIdBar, 0, std::max(1, steps));
    m_dialog->ShowWindow(SW_SHOW);
}

Progress::~Progress()
{
    if (m_dialog)
        m_dialog->DestroyWindow();
}

void Progress::step(const std::string& status)
{
    if (!m_dialog)
        return;
    m_dialog->SetDlgItemText(kIdStatus, status);
    m_dialog->SetPos(kIdBar, ++m_pos);
}

bool Progress::cancelled()
{
    // A click on Cancel is a waiting message; pumping lets OnCancel set the flag before it is
    // read.
    if (m_dialog)
        PumpWaitingMessages();
    return m_cancelled;
}

} // namespace kv::zuvfind
