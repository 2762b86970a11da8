#pragma once
// The list dialog of TwSelect (its own file: the forms runtime is the only Qt-bound part).

#include "platform/base/wintypes.h"

#include <string>
#include <vector>

namespace q7rmttwn {

// Shows the labels with row `chosen` selected; true with the chosen row for OK.
bool chooseSource(HWND owner, const std::string& caption, const std::vector<std::string>& labels, int& chosen);

} // namespace q7rmttwn
