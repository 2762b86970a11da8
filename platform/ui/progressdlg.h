#pragma once
// CProgressDlg: the small modeless progress window of long file work (copying, moving, deleting,
// grouping and splitting files). It shows a title, a status line, a bar and, when asked for, a
// Cancel button, and stands over its owner window (platform/ui/owner.h) while it lives.
//
// The caller drives it from its own (UI) thread: Create, SetRange, SetPos/StepIt, SetStatus,
// DestroyWindow, in that order, as the Windows progress dialog of the framework samples is driven.
// Every call that changes what is shown lets pending window events run, so the window repaints and
// a press of Cancel is seen by the next CheckCancelButton. Once Cancel was pressed the dialog stays
// cancelled; the caller decides where its work can stop safely.
//
// Without a QApplication (a command-line caller, a test without a display) nothing is shown:
// Create answers false, the values are still kept and CheckCancelButton answers false unless
// Cancel() was called.
//
// Tests reach every dialog through setProgressHook: the hook runs after Create and after every
// change of position or status, with the dialog, so a test can press Cancel at a chosen step.

#include "platform/base/wintypes.h"

#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace kv::ui {

class CProgressDlg {
public:
    // The template number of the window (107 for the filing control's); kept for the caller.
    explicit CProgressDlg(int templateId = 107);
    ~CProgressDlg();
    CProgressDlg(const CProgressDlg&) = delete;
    CProgressDlg& operator=(const CProgressDlg&) = delete;

    // Shows the window over owner (0: over the active window). cancelButton != 0 adds Cancel.
    // False when nothing can be shown (no QApplication); the object still works without a window.
    bool Create(HWND owner = 0, int cancelButton = 0);
    void SetWindowText(const std::string& title);
    void SetRange(int lower, int upper);
    // The previous position. Positions outside the range are held at its ends.
    int SetPos(int pos);
    int StepIt();
    void SetStatus(const std::string& text);
    // True once Cancel was pressed (or Cancel() called); lets pending window events run first.
    bool CheckCancelButton();
    // Presses Cancel as the user would.
    void Cancel();
    void DestroyWindow();

    int templateId() const { return m_template; }
    int lower() const { return m_lower; }
    int upper() const { return m_upper; }
    int pos() const { return m_pos; }
    const std::string& status() const { return m_status; }
    const std::string& title() const { return m_title; }
    bool cancelled() const { return m_cancelled; }
    bool hasCancelButton() const { return m_cancelButton; }
    // The window while it is shown, else nullptr.
    QWidget* window() const;

private:
    void changed();

    struct Window;
    std::unique_ptr<Window> m_window;
    int m_template;
    int m_lower = 0;
    int m_upper = 100;
    int m_pos = 0;
    bool m_cancelButton = false;
    bool m_cancelled = false;
    std::string m_status;
    std::string m_title;
};

// Runs hook with every progress dialog after Create and after each change; returns the previous
// hook. An empty hook removes it.
std::function<void(CProgressDlg&)> setProgressHook(std::function<void(CProgressDlg&)> hook);

} // namespace kv::ui
