#pragma once
// The dialog `CDivImageDlg` (template 129) of the cut-out library, for its entries.

#include "platform/base/wintypes.h"
#include "viewcomp/cutout/cutout.h"

#include <string>

namespace kv::cutout {

inline constexpr int kDialogDivImage = 129;
inline constexpr int kIdView = 1000, kIdZoomIn = 1001, kIdZoomOut = 1002, kIdHelp = 9;

// Runs the dialog over the image of the BMP block (taken and freed once loaded) or of the file
// and returns 1 (OK), 0 (Cancel), -1 or -2. The piece count is 0 from the start.
int runDivImageDialog(CutoutSession& session, HWND parent, HGLOBAL block, const std::string& file,
                      int32_t& count, HGLOBAL& result);

} // namespace kv::cutout
