#include "ftp/client/folderops.h"

#include "ftp/client/listitem.h"

#include <system_error>

namespace fs = std::filesystem;

namespace qvftp {

bool listNames(kv::ftp::FtpComponent& ftp, const std::string& folder, std::vector<std::string>& names)
{
    names.clear();
    if (!ftp.ChangeDir(folder.empty() ? "/" : folder) || !ftp.LastSucceeded())
        return false;
    SiteState site;
    ListHandler handler(site, DateContext{});
    handler.setServerIsUnix(ftp.serverIsUnix());
    handler.begin(kNamesOnly);
    auto previous = ftp.OnListItem;
    ftp.OnListItem = [&](const std::string& line) { handler.line(line); };
    const bool listed = ftp.List() && ftp.LastSucceeded();
    ftp.OnListItem = previous;
    names = handler.rawNameList();
    return listed;
}

namespace {

std::string foJoin(const std::string& head, const std::string& name)
{
    return head == "/" ? "/" + name : head + "/" + name;
}

bool foStop(WalkContext& c) { return !c.ftp->Connected() || (c.cancelled && c.cancelled()); }

} // namespace

void DelFoldInFile(WalkContext& c, std::vector<std::string> queue, std::vector<std::string>& accumulator,
                   bool& deleteError)
{
    std::vector<std::string> names;
    while (!queue.empty()) {
        const std::string head = queue.front();
        queue.erase(queue.begin());
        if (!listNames(*c.ftp, head, names)) {
            deleteError = true;
            if (foStop(c))
                return;
            continue;
        }
        for (const auto& n : names) {
            const std::string path = foJoin(head, n.substr(2));
            if (n[0] == 'F') {
                if (!c.ftp->Delete(path) || !c.ftp->LastSucceeded())
                    deleteError = true;
                if (foStop(c))
                    return;
            } else {
                queue.push_back(path);
                accumulator.push_back(path);
            }
        }
    }
}

void DeleteHostFolder(WalkContext& c, const std::vector<std::string>& folders, bool& transferError)
{
    transferError = false;
    std::vector<std::string> names;
    for (const auto& folder : folders) {
        const bool listed = listNames(*c.ftp, folder, names);
        if (c.cancelled && c.cancelled())
            return;
        if (!listed)
            continue;
        for (const auto& n : names) {
            if (n[0] != 'F')
                continue;
            if (!c.ftp->Delete(foJoin(folder, n.substr(2))) || !c.ftp->LastSucceeded())
                transferError = true;
            if (!c.ftp->Connected())
                break;
            if (c.cancelled && c.cancelled())
                return;
        }
    }
}

void HostRemoveDir(WalkContext& c, const std::vector<std::string>& folders, const std::string& parkFolder,
                   bool& transferError)
{
    if (c.cancelled && c.cancelled())
        return;
    if (!c.ftp->ChangeDir(parkFolder.empty() ? "/" : parkFolder) || !c.ftp->LastSucceeded()) {
        transferError = true;
        return;
    }
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        bool removed = false;
        for (int attempt = 0; attempt < c.removeAttempts; ++attempt) {
            if (c.ftp->RemoveDir(*it) && c.ftp->LastSucceeded()) {
                removed = true;
                break;
            }
            if (foStop(c))
                return;
            if (attempt + 1 < c.removeAttempts && c.wait)
                c.wait(c.retryMs);
        }
        if (!removed)
            transferError = true;
    }
}

bool DeleteLocalFold(const fs::path& folder)
{
    std::error_code ec;
    const auto st = fs::symlink_status(folder, ec);
    if (ec)
        return !fs::exists(st);
    if (!fs::is_directory(st))
        return fs::remove(folder, ec) || !fs::exists(fs::symlink_status(folder, ec));
    bool ok = true;
    // Write permission on the folder lets its entries go, as clearing read-only does on Windows.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        if (!DeleteLocalFold(e.path()))
            ok = false;
    }
    if (!fs::remove(folder, ec))
        ok = false;
    return ok && !fs::exists(fs::symlink_status(folder, ec));
}

} // namespace qvftp
