// The plug-in's windows in the sanitizer build, which leaves the UI layer out. Its tests start no
// window application, and without one the window code itself makes no window: the dialog answers
// Cancel at once and a box becomes a line of the log. These do the same.
#include "imaging/plugins/qvimgtif/compdialog.h"
#include "imaging/plugins/qvimgtif/tifwindows.h"

#include "platform/base/log.h"

namespace kv::tif {

int runCompressionDialog(IMG_COMPPARAM&, HWND, const std::string&)
{
    return 0;
}

void showErrorBox(HWND, const std::string& text, const std::string& caption, bool information)
{
    kv::log::warning("ui", "message box [" + caption + "] " + text
                               + (information ? " (information" : " (warning") + ", answered without a display)");
}

} // namespace kv::tif
