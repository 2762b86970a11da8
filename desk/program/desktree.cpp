/*
 * Decides which folders the tree shows and where it starts, and makes, renames and checks folders
 * on disk. The functions keep no state: paths come in as strings, and refusals go back as message
 * numbers, or as -1 where a rename has no message to give. Only TreeHoverExpand remembers
 * something between calls, the folder under the drag and when the hover began.
 */
#include "desk/program/desktree.h"

#include "desk/program/kvrashellutil.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

namespace fs = std::filesystem;

namespace kvraman {

bool treeShowsFolder(const std::string& name)
{
    if (name.empty() || name[0] == '.') return false;
    return !(name.size() >= 6 && sameName(name.substr(name.size() - 6), ".files"));
}

std::string resolveDeskFolder(const std::string& uf0, const std::vector<kv::fileops::Volume>& volumes,
                              const std::string& fallback)
{
    std::error_code ec;
    if (uf0.empty() || !fs::is_directory(uf0, ec)) return fallback;
    const kv::fileops::Volume* on = nullptr;
    for (const auto& v : volumes) {
        // The closing slash on both sides makes whole components match: "/mnt/usb" does not claim
        // "/mnt/usb2/desk". The root keeps its single slash, since "//" would match no ordinary
        // path.
        const std::string mp = v.mountPoint == "/" ? "/" : v.mountPoint + "/";
        if ((uf0 + "/").rfind(mp, 0) == 0 && (!on || v.mountPoint.size() > on->mountPoint.size())) on = &v;
    }
    if (on && (on->kind == kv::fileops::VolumeKind::Removable || on->kind == kv::fileops::VolumeKind::Remote ||
               on->kind == kv::fileops::VolumeKind::Optical))
        return fallback;
    return uf0;
}

std::string resolveViewFolder(const std::string& stored, const std::string& deskFolder)
{
    if (stored.empty()) return deskFolder;
    // Comparing with the slash included keeps a sibling such as "/d/Desk2" from passing as inside
    // "/d/Desk".
    if (!sameName(stored, deskFolder) && !sameName(stored.substr(0, deskFolder.size() + 1), deskFolder + "/"))
        return deskFolder;
    std::string path = stored;
    // Each turn cuts the last component, and the length test ends the walk at the desk folder even
    // if that is missing too.
    while (path.size() > deskFolder.size() && !CKvraShellUtil::IsFolderPath(path)) {
        const auto slash = path.rfind('/');
        if (slash == std::string::npos) return deskFolder;
        path.resize(slash);
    }
    return path.size() < deskFolder.size() ? deskFolder : path;
}

TreeResult createFolder(const std::string& parent)
{
    const std::string base = parent.empty() || parent.back() == '/' ? parent : parent + "/";
    if (base.size() > 220) return TreeResult{kMsgFolderPathTooLong, base, {}};
    for (int n = 1;; ++n) {
        const std::string name = n == 1 ? std::string(kNewFolderName) : std::string(kNewFolderName) + "(" + std::to_string(n) + ")";
        const std::string path = base + name;
        // mkdir itself reports a taken name, so no separate existence check can go stale; EEXIST
        // moves on to the next number.
        if (::mkdir(path.c_str(), 0777) == 0) return TreeResult{0, {}, path};
        if (errno == EEXIST) continue;
        if (errno == EACCES || errno == EPERM || errno == EROFS) return TreeResult{kMsgAccessDenied, parent, {}};
        if (errno == ENOSPC || errno == EDQUOT) return TreeResult{kMsgDiskFull, {}, {}};
        return TreeResult{kMsgLibraryFailedTree, "Create-Directory", {}};
    }
}

TreeResult renameFolder(const std::string& folder, const std::string& newName, const std::string& deskFolder)
{
    if (isRootFolder(folder, deskFolder)) return TreeResult{-1, {}, {}};
    // A slash in the name would turn the rename into a move to another folder.
    if (newName.empty() || newName.find('/') != std::string::npos) return TreeResult{-1, {}, {}};
    std::string parent, name;
    CKvraShellUtil::SplitPath(folder, parent, name);
    const std::string target = parent + "/" + newName;
    if (target.size() > 220) return TreeResult{kMsgFolderPathTooLong, target, {}};
    std::error_code ec;
    // Tested first because a POSIX rename silently replaces an empty directory at the target.
    if (fs::exists(target, ec)) return TreeResult{-1, {}, {}};
    fs::rename(folder, target, ec);
    if (ec) return TreeResult{-1, {}, {}};
    return TreeResult{0, {}, target};
}

int checkSelectFolder(const std::string& folder)
{
    if (folder.size() >= 221) return kMsgPathTooLongToShow;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return kMsgFolderVanished;
    return 0;
}

bool isRootFolder(const std::string& folder, const std::string& deskFolder)
{
    return folder.empty() || CKvraShellUtil::IsOtherFolder(folder, deskFolder) == 0;
}

bool TreeHoverExpand::hover(const std::string& folder, uint32_t nowMs)
{
    if (folder.empty()) {
        leave();
        return false;
    }
    // Repeated calls over the same folder keep the first start time; resetting it would stop the
    // delay from ever running out while the drag moves.
    if (folder != m_folder) {
        m_folder = folder;
        m_start = nowMs;
        m_running = true;
    }
    return m_running;
}

std::string TreeHoverExpand::tick(uint32_t nowMs, uint32_t delayMs)
{
    // Unsigned subtraction survives the clock's wrap: from 0xFFFFFF00 to 0x300 gives 1024 ms.
    if (!m_running || nowMs - m_start < delayMs) return {};
    // m_folder stays set, so further hovering there does not start the wait again until the drag
    // leaves or changes folder.
    m_running = false;
    return m_folder;
}

} // namespace kvraman
