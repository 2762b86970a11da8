#include "card/database/kpdb_images.h"

#include <algorithm>
#include <filesystem>
#include <unordered_set>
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

int KpDB_ImgBackupsRecover(KpDbBase& db)
{
    namespace fs = std::filesystem;
    const size_t slash = CardDbPath.rfind('/');
    if (slash == std::string::npos || !db.Database)
        return 0;
    const std::string folder = CardDbPath.substr(0, slash + 1);
    // The backups lying in the folder, from one listing of it: mostly there are none.
    std::unordered_set<std::string> backups;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (endsWithNoCase(name, ".kbk") && name.front() != '~')
            backups.insert(name);
    }
    if (backups.empty())
        return 0;
    // The backup name of an image: its extension replaced (as the store's rename does).
    const auto backupOf = [](const std::string& image) {
        const size_t from = image.rfind('/') + 1, dot = image.rfind('.');
        return (dot != std::string::npos && dot >= from ? image.substr(from, dot - from) : image.substr(from)) + ".kbk";
    };
    int restored = 0;
    try {
        auto rs = db.Database->OpenRecordset("SELECT 名刺ID, ｲﾒｰｼﾞ FROM 名刺ﾃﾞｰﾀ", kv::dao::dbOpenSnapshot);
        if (!rs)
            return 0;
        for (; !rs->IsEOF(); rs->MoveNext()) {
            kv::dao::Value id, image;
            if (rs->GetFieldValue("名刺ID", id) != 0 || rs->GetFieldValue("ｲﾒｰｼﾞ", image) != 0)
                break;
            const std::string name = image.isNull() ? std::string() : std::string(kv::text::trim(image.toText()));
            if (!name.empty() && !KpDB_IsPlainFileName(name))
                continue;
            const std::string face = name.empty() ? GetImageFullPath(static_cast<int32_t>(id.toLong())) : folder + name;
            for (const std::string& path : {face, GetBackFileName(face)}) {
                if (path.empty() || !backups.count(backupOf(path)) || fs::exists(fs::symlink_status(path, ec)))
                    continue;
                if (kv::fileops::moveFile(folder + backupOf(path), path))
                    ++restored;
            }
        }
    } catch (const std::exception&) {
        // What was put back stays; the rest waits for the next start.
    }
    return restored;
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
