#pragma once
// Dialog 101 of qvimgtif: the compression choice per image class.

#include "imaging/plugins/imgentry.h"

#include <array>
#include <string>

namespace kv::tif {

// The three codes the dialog presets for `codes` (a code not in a list selects the list's
// default: MMR, PackBits unless 10, JPEG normal).
std::array<int, 3> dialogPresets(const int32_t* codes);

// Shows the dialog modally over `work` (codes in work.desc.compression, keep flag in index 3,
// dialogKind). Returns 1 after OK with the chosen codes stored in work, 0 after Cancel or
// closing; without a display it answers 0 at once.
int runCompressionDialog(IMG_COMPPARAM& work, HWND owner, const std::string& moduleFolder);

// Name of the dialog's form, for the test driver's onModal.
inline constexpr const char* kCompressionDialogName = "qvimgtif_dialog101";

} // namespace kv::tif
