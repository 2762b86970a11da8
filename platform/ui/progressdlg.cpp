// CProgressDlg on Qt widgets: a plain dialog with a label, a bar and an optional Cancel button.

#include "platform/ui/progressdlg.h"

#include "platform/ui/owner.h"
#include "platform/ui/qtstring_p.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace kv::ui {

namespace {

std::function<void(CProgressDlg&)>& progressHook()
{
    static std::function<void(CProgressDlg&)> hook;
    return hook;
}

} // namespace

// The moved-from function is in an unspecified state until the new hook is assigned. The caller
// can pass the result back later to restore the earlier hook.
std::function<void(CProgressDlg&)> setProgressHook(std::function<void(CProgressDlg&)> hook)
{
    std::function<void(CProgressDlg&)> previous = std::move(progressHook());
    progressHook() = std::move(hook);
    return previous;
}

// The dialog may be deleted by its parent, the owner's widget, which turns the QPointer null. The
// label and bar are the dialog's children and die with it, so their raw pointers may be used only
// after checking dialog.
struct CProgressDlg::Window {
    QPointer<QDialog> dialog;
    QLabel* status = nullptr;
    QProgressBar* bar = nullptr;
};

CProgressDlg::CProgressDlg(int templateId) : m_template(templateId) {}

CProgressDlg::~CProgressDlg() { DestroyWindow(); }

QWidget* CProgressDlg::window() const { return m_window ? m_window->dialog.data() : nullptr; }

bool CProgressDlg::Create(HWND owner, int cancelButton)
{
    // A second Create replaces the window and clears the cancelled state, but title, status, range
    // and position carry over into the new widgets.
    DestroyWindow();
    m_cancelButton = cancelButton != 0;
    m_cancelled = false;
    bool shown = false;
    if (hasGui()) {
        auto w = std::make_unique<Window>();
        w->dialog = new QDialog(widgetForHandle(owner));
        // Closing only hides the dialog; it stays allocated until DestroyWindow or its parent
        // deletes it.
        w->dialog->setAttribute(Qt::WA_DeleteOnClose, false);
        w->dialog->setWindowTitle(q(m_title));
        auto* layout = new QVBoxLayout(w->dialog);
        w->status = new QLabel(q(m_status), w->dialog);
        w->status->setMinimumWidth(320);
        layout->addWidget(w->status);
        w->bar = new QProgressBar(w->dialog);
        w->bar->setRange(m_lower, m_upper);
        w->bar->setValue(m_pos);
        layout->addWidget(w->bar);
        if (m_cancelButton) {
            auto* cancel = new QPushButton(QStringLiteral("キャンセル"), w->dialog);
            cancel->setObjectName(QStringLiteral("cancel"));
            layout->addWidget(cancel, 0, Qt::AlignHCenter);
            // The lambda captures this without a context object. It lives as long as the button,
            // and the destructor deletes the dialog first, so it cannot outlive this object.
            QObject::connect(cancel, &QPushButton::clicked, [this] { m_cancelled = true; });
        }
        // Closing the window is pressing Cancel when there is one; without one it cannot close.
        QObject::connect(w->dialog, &QDialog::rejected, [this] {
            if (m_cancelButton) m_cancelled = true;
        });
        w->dialog->setModal(false);
        w->dialog->show();
        m_window = std::move(w);
        shown = true;
    }
    // Runs without a window too, so the hook sees every Create.
    changed();
    return shown;
}

void CProgressDlg::SetWindowText(const std::string& title)
{
    m_title = title;
    if (QWidget* w = window()) w->setWindowTitle(q(title));
}

void CProgressDlg::SetRange(int lower, int upper)
{
    m_lower = lower;
    // The bounds must be in order before the clamp below: SetRange(10, 5) becomes 10..10 and moves
    // the position to 10. The hook does not run here.
    m_upper = std::max(lower, upper);
    m_pos = std::clamp(m_pos, m_lower, m_upper);
    if (m_window && m_window->dialog) m_window->bar->setRange(m_lower, m_upper);
}

int CProgressDlg::SetPos(int pos)
{
    const int previous = m_pos;
    // In a range 0..100, SetPos(150) stores 100; StepIt at 100 stays there and returns 100.
    m_pos = std::clamp(pos, m_lower, m_upper);
    if (m_window && m_window->dialog) m_window->bar->setValue(m_pos);
    changed();
    return previous;
}

int CProgressDlg::StepIt() { return SetPos(m_pos + 1); }

void CProgressDlg::SetStatus(const std::string& text)
{
    m_status = text;
    if (m_window && m_window->dialog) m_window->status->setText(q(text));
    changed();
}

bool CProgressDlg::CheckCancelButton()
{
    if (m_window && m_window->dialog) QApplication::processEvents();
    return m_cancelled;
}

void CProgressDlg::Cancel()
{
    if (!m_cancelButton) return;
    // Clicking the real button takes the same signal path as a user's press. Without a window the
    // flag is set directly, and without a Cancel button the call does nothing.
    if (m_window && m_window->dialog) {
        if (auto* button = m_window->dialog->findChild<QPushButton*>(QStringLiteral("cancel"))) {
            button->click();
            return;
        }
    }
    m_cancelled = true;
}

void CProgressDlg::DestroyWindow()
{
    if (!m_window) return;
    // Null when the parent has already deleted the dialog; then only the holder is released. The
    // stored values and the cancelled flag remain readable afterwards.
    if (QDialog* d = m_window->dialog.data()) {
        d->hide();
        delete d;
    }
    m_window.reset();
}

void CProgressDlg::changed()
{
    // Callers store the new value and update the widgets first, so both the repaint and the hook
    // see the current state. Pending events run before the hook, and as they may close or delete
    // windows, the dialog is tested afresh at each use.
    if (m_window && m_window->dialog) QApplication::processEvents();
    if (progressHook()) progressHook()(*this);
}

} // namespace kv::ui
