/*
 * Puts a report text into a message box with one OK button and an information or warning icon.
 */
#include "imaging/plugins/qvimgtif/tifwindows.h"

#include "platform/ui/msgbox.h"

namespace kv::tif {

void showErrorBox(HWND owner, const std::string& text, const std::string& caption, bool information)
{
    kv::ui::messageBox(owner, text, caption, MB_OK | (information ? MB_ICONINFORMATION : MB_ICONWARNING));
}

} // namespace kv::tif
