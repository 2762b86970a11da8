#pragma once
// The execute text by which a second start of the viewer hands its file arguments to the running
// one (service "KvView"): [open("path1","path2")] — the arguments quoted and separated by
// quotation mark, comma, quotation mark; [open("")] without arguments.

#include <string>
#include <string_view>
#include <vector>

namespace kvview {

inline constexpr const char* kDdeService = "KvView";
inline constexpr const char* kInstanceMutex = "Ostrel_KvView_hPrevInstance";

// The arguments as the running instance must read them: a relative path is made absolute against
// `folder` (the second start's working folder), since the running instance has a folder of its
// own; absolute paths and empty arguments stay as they are.
std::vector<std::string> absoluteArguments(const std::vector<std::string>& paths, const std::string& folder);

// CKvViewApp::SendDdeOpen's command for the arguments after the program name.
std::string makeDdeOpenCommand(const std::vector<std::string>& paths);

// CKvViewApp::OnDDECommand's reading of a command. handled is false when the text does not start
// with [open(" exactly (case matters): nothing happens then. Otherwise paths are the paths in
// order (none for [open("")]) and complete tells whether the text ended properly; on a missing
// closing text the paths before the fault are still given (they are opened) and the command is
// refused.
struct DdeOpen {
    bool handled = false;
    bool complete = false;
    std::vector<std::string> paths;
};
DdeOpen parseDdeOpen(std::string_view command);

} // namespace kvview
