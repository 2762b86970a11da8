#pragma once
// The plug-in's windows: the compression dialog (compdialog.h) and the error boxes of a session
// opened with errorDisplay. Both are objects of their own over the UI layer, which the entry
// reaches only through these calls: the sanitizer build makes the plug-in without them
// (nowindows.cpp), as its tests start no window application.

#include "platform/base/wintypes.h"

#include <string>

namespace kv::tif {

// The box of one report, owned by the host's window `owner`; `caption` is UTF-8.
void showErrorBox(HWND owner, const std::string& text, const std::string& caption, bool information);

} // namespace kv::tif
