#pragma once
// Dialog 101 of qvimgpdf: the compression choice for two-colour, 16/256-colour and full-colour
// pages.

#include "imaging/plugins/imgentry.h"

#include <array>
#include <string>

namespace kv::pdf {

// The codes the dialog presets for `codes` (a code not in a list selects MMR, or JPEG normal).
std::array<int, 3> dialogPresets(const int32_t* codes);

// Shows the dialog modally over `work` (codes in work.desc.compression). Returns 1 after OK with
// the chosen codes stored in work, 0 after Cancel or closing; without a display it answers 0.
int runCompressionDialog(IMG_COMPPARAM& work, HWND owner, const std::string& moduleFolder);

// Name of the dialog's form, for the test driver's onModal.
inline constexpr const char* kCompressionDialogName = "qvimgpdf_dialog101";

} // namespace kv::pdf
