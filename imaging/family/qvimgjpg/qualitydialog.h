#pragma once
// The quality dialog of qvimgjpg: one list of the five JPEG qualities.

#include "imaging/plugins/imgentry.h"

namespace kv::qvimgjpg {

// Shows the dialog modally over `work`, preset to the code in work.desc.compression[2] (a code
// outside 61 to 65 selects "ＪＰＥＧ(普通)"). After OK the chosen code is stored for the 8-bit and
// the full-colour class (indices 1 and 2) and 1 is returned; Cancel or closing returns 0. Without
// a display it answers 0 at once.
int runQualityDialog(IMG_COMPPARAM& work, HWND owner);

// Name of the dialog's form, for the test driver's onModal.
inline constexpr const char* kQualityDialogName = "qvimgjpg_quality";

} // namespace kv::qvimgjpg
