#include "card/database/kpdb_images.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "card/database/kpdb_base.h"
#include "card/frame/kankyou.h"
#include "platform/fileops/fileops.h"
#include "platform/text/text.h"

namespace {

struct PendingDelete {
    kv::dao::Workspace* ws;
    int level;  // the transaction level that asked for it
    std::string path;
};
std::vector<PendingDelete> g_pending;

bool endsWithNoCase(const std::string& s, std::string_view tail)
{
    return s.size() >= tail.size() && kv::text::equalsNoCase(std::string_view(s).substr(s.size() - tail.size()), tail);
}

void removeNow(const std::string& path)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path, ec))) return;
    (void)kv::fileops::removeFile(path);  // one that cannot be deleted is passed over
}

} // namespace

std::string GetImageFullPath(int32_t cardId)
{
    const size_t slash = CardDbPath.rfind('/');
    return (slash == std::string::npos ? std::string() : CardDbPath.substr(0, slash + 1)) + GetImageFileName(cardId);
}

void KpDB_ImgFilesDelete(KpDbBase& db, const std::string& folder, const std::string& imageName)
{
    // A stored name that is not a plain file name is not a file of this card folder.
    if (!KpDB_IsPlainFileName(imageName)) return;
    const std::string face = folder + imageName;
    std::vector<std::string> paths {face};
    // A face image of either spelling has its back and recognition files beside it.
    if (endsWithNoCase(imageName, ".tif") || endsWithNoCase(imageName, ".tiff")) {
        paths.push_back(GetBackFileName(face));
        paths.push_back(GetRifFileName(face));
    }
    const int level = db.Workspace ? db.Workspace->TransactionLevel() : 0;
    for (const std::string& p : paths) {
        if (level == 0) removeNow(p);
        else g_pending.push_back({db.Workspace, level, p});
    }
}

void KpDB_ImgFilesCommitted(kv::dao::Workspace* ws)
{
    const int level = ws->TransactionLevel();
    if (level > 0) {
        // The committed transaction's work now belongs to the one around it.
        for (PendingDelete& p : g_pending)
            if (p.ws == ws && p.level > level) p.level = level;
        return;
    }
    std::vector<std::string> due;
    std::erase_if(g_pending, [&](const PendingDelete& p) {
        if (p.ws != ws) return false;
        due.push_back(p.path);
        return true;
    });
    for (const std::string& path : due) removeNow(path);
}

void KpDB_ImgFilesRolledBack(kv::dao::Workspace* ws)
{
    const int level = ws->TransactionLevel();
    std::erase_if(g_pending, [&](const PendingDelete& p) { return p.ws == ws && p.level > level; });
}

void KpDB_ImgFilesForget(kv::dao::Workspace* ws)
{
    std::erase_if(g_pending, [&](const PendingDelete& p) { return p.ws == ws; });
}

size_t KpDB_ImgFilesPending() { return g_pending.size(); }
