#pragma once
// The settings dialogs of the virtual printer ("出力先指定", "ファイル形式指定", "連番設定"), shown
// through platform/ui. Without a display they answer as cancelled. Private to the back end.

#include "output/vprinter/jobsettings.h"

#include <functional>
#include <string>
#include <vector>

namespace kv::vprinter {

inline constexpr int kDialogDestination = 101;
inline constexpr int kDialogFormatFallback = 102;
inline constexpr int kDialogNumbering = 103;

struct DestinationEntry {
    int id = 0;          // -1 the desk, 0 the output folder, else the plug-in's number
    int kind = 0;        // POID_KELVARA, POID_LOCAL or the plug-in's output kind
    std::string name;    // shown in the list
};

// The one option a plug-in offers (the mail plug-in's "show the mail program's window").
struct PluginParameter {
    bool present = false;
    bool enabled = true;
    bool checked = false;
    std::string label;
};

struct DialogContext {
    JobSettings work;                      // the copy the dialog edits
    std::vector<DestinationEntry> entries; // the destination list
    // Format dialog of the image-file service (command 7): true when confirmed; null: no service
    // formats, dialog 102 instead.
    std::function<bool(IMG_FORMATDESC&, Numbering&, HWND)> formatDialog;
    std::string helpFile;
    // The plug-in's option (commands 80 and 90 through the manager); unset: no plug-ins.
    std::function<PluginParameter(const DestinationEntry&)> getParameter;
    std::function<bool(const DestinationEntry&, bool checked)> setParameter;
};

inline constexpr const char* kDeskEntryName = "Kelvaraデスクトップへ";
inline constexpr const char* kFolderEntryName = "出力フォルダ先に保存";

// IDOK or IDCANCEL.
int runDestinationDialog(DialogContext& context, HWND owner);
// The name the dialog shows as the file to be made (output folder or "<出力先>\").
std::string resultingName(const JobSettings& job);
// The checks of OK in their order: 0 when all pass, else the message the dialog shows.
std::string checkDestination(JobSettings& job, const std::vector<DestinationEntry>& entries);

} // namespace kv::vprinter
