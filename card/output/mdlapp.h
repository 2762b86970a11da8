#pragma once
// The linked application, save-as and the range copy: the card data handed to other programs in
// the current output format (CardApp.MODEL). ExecApp writes a work file (GetWorkFileName, the
// writers of cardexport.h) and starts the linked application with it through q7rmcapp; for an
// application that is Outlook it hands the cards over through OlAppExport instead. SaveAsFile
// asks for a file name and writes the file there. Both report every failure themselves with the
// card program's messages (1001, 1006, 1007, 6003, 6004, 6005, 9999).
//
// The save dialog and the Outlook hand-over are installed by CardOutputFiles_RegisterEntries (the
// platform's file dialog and the contacts hand-over); MdlApp_SetSaveAsDialog and
// MdlApp_SetOlAppExport replace them. Without a dialog SaveAsFile ends as if it had been
// cancelled, without a hand-over the Outlook road ends after starting Outlook.

#include <cstdint>
#include <functional>
#include <string>

// What the save dialog is asked for (the frame's file dialog request).
struct SaveAsRequest {
    int16_t source = 0;        // 0 over the main window, otherwise over the output list
    std::string title;         // "名前を付けて保存"
    std::string filter;        // by MODEL
    std::string defaultExt;
    std::string fileName;      // the pattern
    std::string initDir;       // the folder of the last save
    int32_t flags = 0;         // 2070: overwrite prompt, hide read-only, help button, path must exist
    int32_t helpContext = 0;   // 46020
};
// True with the chosen full path; false when cancelled.
using SaveAsDialog = std::function<bool(const SaveAsRequest& request, std::string& chosen)>;
void MdlApp_SetSaveAsDialog(SaveAsDialog dialog);
// OlAppExport(source) of the Outlook field transfer.
void MdlApp_SetOlAppExport(std::function<int16_t(int16_t source)> exporter);

// The extension (".csv", ".txt", ".jad"), the save filter and the file pattern of the format.
struct ExportFileKind {
    const char* extension;
    const char* filter;
    const char* pattern;
};
ExportFileKind ExportFileKindOf(int16_t model);

void ExecApp(std::string& appPath, int16_t source);
// After a writer: names in one box the cards it left out for characters the file cannot hold
// (nothing when it left none out), and forgets them.
void ExportReportSkipped();
void SaveAsFile(int16_t source);
// 0 usable; -1 no such program (or a path with "*" or "?"); -2 not a program; -3 out of memory;
// -4 any other answer of the library.
int16_t CheckAppPath(std::string& path);
// Deletes the file (read-only or not): 0 or the run-time error number.
int16_t KillWorkFile(const std::string& path);

// The range copy of the output list: the grid's selection (grid rows and columns, the fixed ones
// included in the numbering) as text in the current format, title line per TITLE, CR LF after
// every line, put on the clipboard. A selection touching a fixed row or column copies nothing.
// 0, or the run-time error number.
struct ListSelection {
    int32_t startRow = 0, endRow = 0, startCol = 0, endCol = 0;
    int32_t fixedRows = 1, fixedCols = 1;
};
int16_t CopyListRange(const ListSelection& selection);
// The text CopyListRange puts on the clipboard; empty for a selection that copies nothing.
std::string ListRangeText(const ListSelection& selection);

// Puts the writers, the work-file namer, SaveAsFile, ExecApp and the host-registration library
// into the main window's table.
void CardOutputFiles_RegisterEntries();
