#pragma once
// What documents dragged off the desk become for a target outside it: each selected document
// written as one multi-page TIFF into a new "~kvtmp" folder of the private temp folder, under a
// name made from its display name. Only a target that asks for the file list pays for this.

#include "desk/program/deskfolder.h"

#include <string>
#include <vector>

namespace kvraman {

// Export errors: 0 none, 1 out of memory, 2 file error, 9 other.
inline constexpr int kExportNoMemory = 1, kExportFileError = 2, kExportOther = 9;

// The display name without the characters that a shell drop name never carries (blank, '"', '*',
// ',', '.', '/', ':', ';', '<', '>', '?', '\', '|' and the ideographic space). An empty result
// takes the name of a fresh temporary file "IMG..." made (and removed) in `tempFolder`.
std::string exportBaseName(const std::string& displayName, const std::string& tempFolder);
// folder/base.TIF, else folder/base_1.TIF, base_2.TIF ...: the first that does not exist.
std::string uniqueExportPath(const std::string& folder, const std::string& base);

struct ExportResult {
    std::vector<std::string> files; // in selection order; empty on failure
    int error = 0;
};
// The selected documents (list order) exported into a new "~kvtmp" folder under `tempBase`. On a
// failure every file made for the drag is removed.
ExportResult exportSelected(DeskPaper& paper, const std::string& tempBase);
// The selected documents' own paths, nothing exported (drops on the tree's folders).
std::vector<std::string> selectedDocumentPaths(DeskPaper& paper);

} // namespace kvraman
