#pragma once
// The folder tree's rules without the tree control: which folders it shows, the desk folder and
// the folder shown first, and creating, renaming, selecting and deleting folders with the
// message each refusal shows. Folders are plain paths under the desk folder.

#include "platform/fileops/fileops.h"

#include <cstdint>
#include <string>
#include <vector>

namespace kvraman {

inline constexpr int kMsgPathTooLongToShow = 772;  // a selected path of 221 characters or more
inline constexpr int kMsgFolderVanished = 4907;
inline constexpr int kMsgFolderPathTooLong = 4911; // over 220 characters when creating or renaming
inline constexpr int kMsgAccessDenied = 4865;      // with the parent path
inline constexpr int kMsgDiskFull = 4356;
inline constexpr int kMsgLibraryFailedTree = 4355; // "Create-Directory"
inline constexpr const char* kNewFolderName = "新しいフォルダ";

// Directories only; never companion folders (".files") nor hidden ones.
bool treeShowsFolder(const std::string& name);

// The desk folder: "UF0" unless it is empty, does not exist, or lies on a removable, remote or
// optical volume (the volume whose mount point is the longest prefix of the path); else
// `fallback` (KvraDesk in the per-user data folder).
std::string resolveDeskFolder(const std::string& uf0, const std::vector<kv::fileops::Volume>& volumes,
                              const std::string& fallback);
// The folder shown first: "Desk View Folder" when it is the desk folder or lies inside it, walked
// up to its nearest existing ancestor; anything else gives the desk folder.
std::string resolveViewFolder(const std::string& stored, const std::string& deskFolder);

struct TreeResult {
    int message = 0;  // 0: done
    std::string text; // the message's text argument
    std::string path; // the folder made or renamed
};

// 40034/32863: "新しいフォルダ", then "新しいフォルダ(2)", "(3)" ... below parent.
TreeResult createFolder(const std::string& parent);
// The tree's label edit ended with newName; the desk folder itself is never renamed.
TreeResult renameFolder(const std::string& folder, const std::string& newName, const std::string& deskFolder);
// TVN_SELCHANGING: 0 when the folder may be shown, else the message that refuses it.
int checkSelectFolder(const std::string& folder);
// IsRootSelected: nothing selected, or the desk folder.
bool isRootFolder(const std::string& folder, const std::string& deskFolder);

// A collapsed folder a drag rests on opens: a tick every 200 ms looks whether the hover over the
// same folder has lasted a second. Moving to another folder or leaving starts over.
inline constexpr uint32_t kHoverTickMs = 200, kHoverExpandMs = 1000;
class TreeHoverExpand {
public:
    // An accepted drag over `folder` (empty: over no folder, as leaving). True when the tick
    // should run.
    bool hover(const std::string& folder, uint32_t nowMs);
    void leave() { m_folder.clear(), m_running = false; }
    // The folder to open when the hover has lasted `delayMs`; the ticks stop then. Else "".
    std::string tick(uint32_t nowMs, uint32_t delayMs = kHoverExpandMs);
    bool running() const { return m_running; }

private:
    std::string m_folder;
    uint32_t m_start = 0;
    bool m_running = false;
};

} // namespace kvraman
