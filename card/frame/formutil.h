#pragma once
// What every form of the card program does alike.

#include "platform/ui/forms/forms.h"

namespace kpcard {

inline constexpr int kKeyF1 = 112;
inline constexpr int kKeyEscape = 27;

// F1 without shift keys is swallowed: the program's help is reached through its menus.
inline void swallowF1(int& keyCode, int shift)
{
    if (keyCode == kKeyF1 && shift == 0)
        keyCode = 0;
}

inline void swallowF1(kv::ui::forms::Form& form)
{
    form.setKeyPreview(true);
    form.on.keyDown = [](kv::ui::forms::Form&, int& keyCode, int shift) { swallowF1(keyCode, shift); };
}

} // namespace kpcard
