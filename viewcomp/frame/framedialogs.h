#pragma once
// The frame's two small dialogs and the file-type test that goes with the save-changes prompt.

#include "viewcomp/frame/ostcimgi.h"

#include <array>
#include <optional>
#include <string>

class CWnd;

namespace ostcimgi {

// The save-changes prompt (dialog 1086): 1 save over the document, 2 save under a new name, 3 do
// not save, 0 cancel (also when the dialog is closed).
int askSaveChanges();

// The keyword dialog (407): the five keywords after OK, nothing after any other end. OK is refused,
// the dialog staying open, while a keyword holds a character a folder name cannot: " * , / : ; <
// > ? \ |
std::optional<std::array<std::string, 5>> askKeywords();

// The version box (dialog 408): the product name, the version and the rights texts of the
// viewer's version record, shown modally until OK. False, and nothing shown, when the record
// cannot be read.
bool showVersionBox();

// 1 when every file the document was opened from is a TIFF or PDF file (by its extension, in any
// case), else 0; also 0 for a document without files.
int32_t AllFilesTiffOrPdf(IThumbView* thumbView);

} // namespace ostcimgi
