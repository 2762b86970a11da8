#pragma once
// What the module's print paths share: the message that ends every print and the PDF file's
// save dialog.

#include "platform/base/wintypes.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kv::print {

// Ends the text of every message about a print that put nothing on paper or in a file.
inline constexpr const char* kNothingPrinted = "ページは印刷されていません。";

// The message that ends a print: through the installed presenter (a test's), logged without a
// windowing application, else a modeless box so that the program goes on while it stands.
void notice(HWND owner, const std::string& text, UINT flags);

// The folder a PDF file is proposed in: the person's documents folder, made when it is missing,
// else the home folder (a proposal in a folder that does not exist cannot be saved).
std::filesystem::path pdfFolder();

// The PDF device's save dialog proposing that file; nothing when the person cancels.
std::optional<std::string> choosePdfFileAt(HWND owner, const std::filesystem::path& proposed);

} // namespace kv::print
