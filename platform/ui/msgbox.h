#pragma once
// Message boxes of every window of the suite go through one presenter. The flags and answers are
// the Windows message-box values, because callers compute and compare them as numbers.

#include "platform/base/wintypes.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Buttons (low nibble).
inline constexpr UINT MB_OK = 0x0;
inline constexpr UINT MB_OKCANCEL = 0x1;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x2;
inline constexpr UINT MB_YESNOCANCEL = 0x3;
inline constexpr UINT MB_YESNO = 0x4;
inline constexpr UINT MB_RETRYCANCEL = 0x5;
// Icons.
inline constexpr UINT MB_ICONSTOP = 0x10;
inline constexpr UINT MB_ICONHAND = 0x10;
inline constexpr UINT MB_ICONERROR = 0x10;
inline constexpr UINT MB_ICONQUESTION = 0x20;
inline constexpr UINT MB_ICONEXCLAMATION = 0x30;
inline constexpr UINT MB_ICONWARNING = 0x30;
inline constexpr UINT MB_ICONINFORMATION = 0x40;
inline constexpr UINT MB_ICONASTERISK = 0x40;
// Preset button.
inline constexpr UINT MB_DEFBUTTON1 = 0x000;
inline constexpr UINT MB_DEFBUTTON2 = 0x100;
inline constexpr UINT MB_DEFBUTTON3 = 0x200;
inline constexpr UINT MB_HELP = 0x4000;

// Answers.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

namespace kv::ui {

enum class MessageIcon { None, Stop, Question, Exclamation, Information };

// One message box as the caller asked for it.
struct MessageRequest {
    std::string text;       // line breaks may be "\r", "\r\n" or "\n"
    std::string caption;
    UINT flags = MB_OK;
    std::string helpFile;   // shown by the Help button together with helpContext
    DWORD helpContext = 0;
    HWND owner = 0;         // the window the box stands over (owner.h); 0: the active window
};

// What the flags mean, decoded once so that every presenter shows the same box.
struct MessageLayout {
    MessageIcon icon = MessageIcon::None;
    std::vector<int> buttons;   // answers in display order, e.g. {IDYES, IDNO}
    int defaultButton = IDOK;   // one of buttons
    int escapeButton = IDOK;    // what closing the box answers
    bool help = false;
};
MessageLayout decodeMessageFlags(UINT flags);

// Text with CR or CRLF line breaks turned into "\n".
std::string normalizeLineBreaks(const std::string& text);

class MessagePresenter {
public:
    virtual ~MessagePresenter() = default;
    // Shows the box and returns one of the ID* answers of its buttons.
    virtual int present(const MessageRequest& request) = 0;
};

// Shows the box through the current presenter. Without a QApplication (a command-line caller, a
// library used by a tool) and with no presenter installed, the box is written to the log and
// answered with its escape answer.
int messageBox(const MessageRequest& request);
int messageBox(const std::string& text, const std::string& caption, UINT flags,
               const std::string& helpFile = {}, DWORD helpContext = 0);
// The box owned by a window, as MessageBox(hWnd, ...) is.
int messageBox(HWND owner, const std::string& text, const std::string& caption, UINT flags);

// Replaces the presenter; returns the previous one. nullptr restores the default (Qt when a
// QApplication exists, else the log).
std::shared_ptr<MessagePresenter> setMessagePresenter(std::shared_ptr<MessagePresenter> presenter);

// Default presenters, usable by layers that wrap their own.
std::shared_ptr<MessagePresenter> qtMessagePresenter();
std::shared_ptr<MessagePresenter> logMessagePresenter();

} // namespace kv::ui
