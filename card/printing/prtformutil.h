#pragma once
// What the print windows do alike (private to card/printing).

#include "card/frame/cmndlg.h"
#include "card/frame/kankyou.h"
#include "platform/ui/forms/forms.h"

#include <exception>
#include <functional>
#include <string>

namespace prtforms {

inline std::string trimBlanks(const std::string& s)
{
    const std::size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The program's help at a context number; a failure of help is nobody's concern.
inline void showHelp(int32_t context)
{
    try {
        KvCmnDlg dlg;
        dlg.HelpFile = trimBlanks(HelpFilePath);
        dlg.HelpCommand = 1;
        dlg.HelpContext = context;
        dlg.ShowHelp();
    } catch (const std::exception&) {
    }
}

// The keys a dialog takes before its controls: F1 without Shift, Ctrl or Alt runs help, Enter
// presses the default button and Esc the cancel button (each consumed; an empty action leaves
// its key alone).
inline void dialogKeys(kv::ui::forms::Form& form, std::function<void()> help, std::function<void()> enter,
                       std::function<void()> escape)
{
    form.setKeyPreview(true);
    form.on.keyDown = [help = std::move(help), enter = std::move(enter), escape = std::move(escape)](
                          kv::ui::forms::Form&, int& keyCode, int shift) {
        const std::function<void()>* action = nullptr;
        if (keyCode == 112 && shift == 0)
            action = &help;
        else if (keyCode == 13 && shift == 0)
            action = &enter;
        else if (keyCode == 27 && shift == 0)
            action = &escape;
        if (action && *action) {
            keyCode = 0;
            (*action)();
        }
    };
}

// Whole number of a text as the forms runtime's Val reads it: leading blanks, a sign, digits.
inline long leadingNumber(const std::string& s)
{
    std::size_t i = s.find_first_not_of(' ');
    if (i == std::string::npos)
        return 0;
    bool negative = false;
    if (s[i] == '-' || s[i] == '+')
        negative = s[i++] == '-';
    long v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && v < 100000)
        v = v * 10 + (s[i++] - '0');
    return negative ? -v : v;
}

} // namespace prtforms
