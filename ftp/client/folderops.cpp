/*
 * Walks whole folder trees on the server and on the local disk to delete, download, upload and
 * move them. The walks go breadth first with a queue and append each subfolder to an accumulator,
 * so parents come before their children; HostRemoveDir relies on that order and goes through it
 * backwards. Work on the server runs over one connection in WalkContext, which also carries the
 * cancel callback and the first refused name. Errors are mostly gathered in a bool while the walk
 * goes on, and a cancelled walk may end without setting it, so callers must ask for both.
 * DirectoryMove combines the walks into download, delete and upload with a local copy in between.
 */
#include "ftp/client/folderops.h"

#include "ftp/client/batch.h"
#include "ftp/client/cmdfile.h"
#include "ftp/client/listitem.h"
#include "platform/ftp/listing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <system_error>

namespace fs = std::filesystem;

namespace qvftp {

// Lists one folder by changing into it, and leaves the connection's current folder there. Entries
// carry a two-character prefix whose first character is 'F' for a file or 'D' for a folder.
// `names` holds the server's own bytes for use in commands, `shown` the display forms.
bool listNames(kv::ftp::FtpComponent& ftp, const std::string& folder, std::vector<std::string>& names,
               std::vector<std::string>* shown)
{
    names.clear();
    // A command counts as done only when both the call and the server's reply succeeded; the same
    // pair of tests follows the other commands here.
    if (!ftp.ChangeDir(folder.empty() ? "/" : folder) || !ftp.LastSucceeded())
        return false;
    SiteState site;
    ListHandler handler(site, DateContext{});
    handler.setServerIsUnix(ftp.serverIsUnix());
    handler.begin(kNamesOnly);
    // The temporary callback refers to the local handler, so the earlier one must be back in place
    // before this function returns.
    auto previous = ftp.OnListItem;
    ftp.OnListItem = [&](const std::string& line) { handler.line(line); };
    const bool listed = ftp.List() && ftp.LastSucceeded();
    ftp.OnListItem = previous;
    // Filled even when the listing failed part way, so the return value has to be checked before
    // the names are trusted to be complete.
    names = handler.rawNameList();
    if (shown)
        *shown = handler.nameList();
    return listed;
}

namespace {

// The root already ends in a slash: "/" and "pub" give "/pub", while "/pub" and "a" give "/pub/a".
std::string foJoin(const std::string& head, const std::string& name)
{
    return head == "/" ? "/" + name : head + "/" + name;
}

// True for a lost connection as well as for a cancel; foCancelled below asks about the cancel
// alone.
bool foStop(WalkContext& c) { return !c.ftp->Connected() || (c.cancelled && c.cancelled()); }

} // namespace

// Deletes the files below the queued folders and collects the subfolders for a later
// HostRemoveDir; no folder is removed here. The starting folders are not added to `accumulator`,
// so the caller must put them there itself.
void DelFoldInFile(WalkContext& c, std::vector<std::string> queue, std::vector<std::string>& accumulator,
                   bool& deleteError)
{
    std::vector<std::string> names, shown;
    while (!queue.empty()) {
        const std::string head = queue.front();
        queue.erase(queue.begin());
        // The two lists are read by the same index, so lists of different length cannot be paired
        // and the folder is treated as unreadable. Its subtree is left out while the rest of the
        // queue goes on.
        if (!listNames(*c.ftp, head, names, &shown) || shown.size() != names.size()) {
            deleteError = true;
            if (foStop(c))
                return;
            continue;
        }
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& n = names[i];
            const std::string path = foJoin(head, n.substr(2));
            if (n[0] == 'F') {
                if (!c.ftp->Delete(path) || !c.ftp->LastSucceeded()) {
                    // The tree cannot go while this file stays: nothing more is worth trying.
                    deleteError = true;
                    // Only the first refusal is kept, in its display form; HostRemoveDir does not
                    // try any folder while it is set.
                    if (c.refused.empty())
                        c.refused = foJoin(head, shown[i].substr(2));
                    return;
                }
                if (foStop(c))
                    return;
            } else {
                queue.push_back(path);
                accumulator.push_back(path);
            }
        }
    }
}

// Deletes the files directly inside the given folders and does not descend, so `folders` must
// already name each subfolder. A failed delete is noted and the others are still tried.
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
    // A file the server kept makes every folder above it stay: none is tried.
    if (!c.refused.empty()) {
        transferError = true;
        return;
    }
    // The listings left the current folder somewhere inside the tree, and servers commonly refuse
    // to remove the folder a session stands in. The connection therefore waits in parkFolder,
    // which must lie outside the tree.
    if (!c.ftp->ChangeDir(parkFolder.empty() ? "/" : parkFolder) || !c.ftp->LastSucceeded()) {
        transferError = true;
        return;
    }
    std::vector<std::string> names, shown;
    // Backwards, because a folder must be empty to go: for /a, /a/b, /a/b/c the calls are /a/b/c,
    // /a/b, /a.
    for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        bool removed = false;
        for (int attempt = 0; attempt < c.removeAttempts; ++attempt) {
            if (c.ftp->RemoveDir(*it) && c.ftp->LastSucceeded()) {
                removed = true;
                break;
            }
            if (foStop(c))
                return;
            // A server that lags behind its deletes is given time; a folder that still holds
            // something is refused for good, and waiting cannot change that.
            if (attempt == 0 && listNames(*c.ftp, *it, names, &shown) && !names.empty()) {
                // The display form is used only when both lists pair up; otherwise the raw name
                // has to do.
                if (c.refused.empty())
                    c.refused = foJoin(*it, (shown.size() == names.size() ? shown : names).front().substr(2));
                c.ftp->ChangeDir(parkFolder.empty() ? "/" : parkFolder);
                break;
            }
            // The listing above changed into the folder that the next attempt is to remove, so the
            // connection has to step out again first.
            c.ftp->ChangeDir(parkFolder.empty() ? "/" : parkFolder);
            // No wait after the last attempt: with three attempts there are at most two pauses.
            if (attempt + 1 < c.removeAttempts && c.wait)
                c.wait(c.retryMs);
        }
        if (!removed)
            transferError = true;
    }
}

// Returns true when nothing is left at the path, so a path that was already missing counts as
// deleted.
bool DeleteLocalFold(const fs::path& folder)
{
    std::error_code ec;
    const auto st = fs::symlink_status(folder, ec);
    if (ec)
        return !fs::exists(st);
    // The status was read without following links, so a link to a folder is removed as a link and
    // its target is not touched.
    if (!fs::is_directory(st))
        return fs::remove(folder, ec) || !fs::exists(fs::symlink_status(folder, ec));
    bool ok = true;
    // Write permission on the folder lets its entries go, as clearing read-only does on Windows.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& e : fs::directory_iterator(folder, ec)) {
        // One entry that stays does not stop the loop; the others are still removed and the result
        // reports the failure.
        if (!DeleteLocalFold(e.path()))
            ok = false;
    }
    if (!fs::remove(folder, ec))
        ok = false;
    return ok && !fs::exists(fs::symlink_status(folder, ec));
}

namespace {

bool foCancelled(const WalkContext& c) { return c.cancelled && c.cancelled(); }

bool foReadOnly(const fs::path& p)
{
    std::error_code ec;
    const auto perms = fs::status(p, ec).permissions();
    // Only the owner's write bit counts, and a file whose status cannot be read is reported as
    // writable.
    return !ec && (perms & fs::perms::owner_write) == fs::perms::none;
}

bool foCanOpen(const fs::path& p)
{
    const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

void foTransferType(kv::ftp::FtpComponent& ftp, const TransferContext& t, const std::string& name)
{
    // 'A' is FTP's text type and 'I' its binary one. The type stays in force on the connection, so
    // it has to be set again before each file.
    ftp.Mode(isAsciiName(name, t.asciiPatterns) ? 'A' : 'I');
}

} // namespace

// Downloads the tree below serverRoot into localRoot, which must exist. Returns -1 only when a
// question about an existing local file was not answered with yes or the connection was lost
// there. Failed files, a lost connection elsewhere and a cancel all return 0, so the caller must
// also look at transferError and the cancel callback.
int FoldHostToLocal(WalkContext& c, const TransferContext& t, const std::string& serverRoot, const fs::path& localRoot,
                    bool checkLocal, std::vector<std::string>& accumulator, bool& transferError)
{
    std::vector<std::pair<std::string, fs::path>> queue{{serverRoot, localRoot}};
    std::vector<std::string> names, shownNames;
    while (!queue.empty() && !foCancelled(c)) {
        // Taken as copies, because the erase on the next line destroys the queue's front element.
        const auto [head, local] = queue.front();
        queue.erase(queue.begin());
        if (!listNames(*c.ftp, head, names, &shownNames) || shownNames.size() != names.size()) {
            transferError = true;
            if (!c.ftp->Connected())
                return 0;
            continue;
        }
        if (foCancelled(c))
            return 0;
        for (std::size_t i = 0; i < names.size(); ++i) {
            const std::string& n = names[i];
            // The server is addressed with the listed bytes; the local file takes the name the
            // user sees, in this system's encoding.
            const std::string server = foJoin(head, n.substr(2));
            const std::string name = shownNames[i].substr(2);
            // The name comes from the server and is about to become part of a local path. A
            // refused folder is never queued, so its whole subtree is left out and counted as an
            // error.
            if (kv::ftp::isUnsafeName(name) || isUnsafeLocalName(name)) {
                transferError = true;
                continue;
            }
            const fs::path target = local / name;
            if (n[0] == 'D') {
                std::error_code ec;
                // Created before it is queued, so the folder exists by the time its files arrive;
                // an existing one is simply used.
                fs::create_directory(target, ec);
                queue.emplace_back(server, target);
                accumulator.push_back(server);
                continue;
            }
            if (checkLocal && fs::exists(fs::symlink_status(target))) {
                // Asks again after each yes until the file can be opened, which gives the user
                // time to close it elsewhere.
                while (!foCanOpen(target)) {
                    if (!t.ask || !t.ask("'" + name + "'は使用中の可能性があります。\n使用中の場合はファイルを閉じてください。処理を続行しますか？") ||
                        !c.ftp->Connected())
                        return -1;
                }
                if (foReadOnly(target)) {
                    if (!t.ask || !t.ask("'" + name + "'は読み取り専用ファイルです。属性を変更して処理を続行しますか？"))
                        return -1;
                    std::error_code ec;
                    fs::permissions(target, fs::perms::owner_write, fs::perm_options::add, ec);
                }
            }
            if (foCancelled(c))
                return 0;
            foTransferType(*c.ftp, t, name);
            if (!c.ftp->Download(server, target.string()) || !c.ftp->LastSucceeded()) {
                transferError = true;
                if (!c.ftp->Connected())
                    return 0;
            }
        }
    }
    return 0;
}

// Uploads the contents of localRoot into serverRoot, which must already be there. The first file
// that fails ends the walk, since an incomplete tree is of no use to the caller; a folder that
// cannot be made sets the error only without `merge`, where it may already exist.
void FoldLocalToHost(WalkContext& c, const TransferContext& t, const fs::path& localRoot, const std::string& serverRoot,
                     bool siteNames, bool tavrin, bool merge, std::vector<std::string>& accumulator, bool& transferError)
{
    std::vector<std::pair<fs::path, std::string>> queue{{localRoot, serverRoot}};
    while (!queue.empty()) {
        const auto [local, head] = queue.front();
        queue.erase(queue.begin());
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(local, ec)) {
            const std::string localName = e.path().filename().string();
            const std::string shown = siteNames && tavrin ? siteName(localName) : localName;
            std::string name;
            if (!c.ftp->EncodeName(shown, name)) {
                transferError = true;
                return;
            }
            const auto st = e.symlink_status(ec);
            // Links are passed over, so the walk cannot leave the tree or run in a circle through
            // a link to a parent.
            if (fs::is_symlink(st))
                continue;
            if (fs::is_directory(st)) {
                const std::string path = foJoin(head, name);
                const bool made = c.ftp->MakeDirectory(path) && c.ftp->LastSucceeded();
                if (foCancelled(c))
                    return;
                if (!made && !merge)
                    transferError = true;
                queue.emplace_back(e.path(), path);
                accumulator.push_back(path);
                continue;
            }
            // A read-only file is readable: only its write bit tells, and the upload needs none.
            int result = 0;
            // Both branches give the same codes: 0 for done, -2 for cancelled, anything else for
            // an error. A cancel returns without setting transferError, so the caller has to ask
            // for it separately.
            if (t.upload) {
                result = t.upload(e.path(), foJoin(head, name));
            } else {
                c.ftp->Mode(uploadAsAscii(e.path(), 2, t.asciiPatterns) ? 'A' : 'I');
                result = c.ftp->Upload(e.path().string(), foJoin(head, name)) && c.ftp->LastSucceeded() ? 0 : -1;
                if (result != 0 && foCancelled(c))
                    result = -2;
            }
            if (result == -2)
                return;
            if (result != 0) {
                transferError = true;
                return;
            }
            if (foCancelled(c))
                return;
        }
    }
}

MoveResult DirectoryMove(WalkContext& c, const TransferContext& t, const MoveRequest& r, const fs::path& workFolder,
                         const fs::path& keepFolder)
{
    MoveResult out;
    const std::string source = foJoin(r.sourceParent.empty() ? "/" : r.sourceParent, r.sourceName);
    const std::string target = foJoin(r.targetParent.empty() ? "/" : r.targetParent, r.targetName);
    // The names are the server's bytes (a CP932 trail byte may be a backslash): they only have
    // to stay one path part on the server. Local names come from their display forms.
    const auto badServerName = [](const std::string& n) {
        // The explicit length of 4 makes the NUL part of the set; without it the literal would end
        // there. CR and LF are refused because they end an FTP command line.
        return n.empty() || n == "." || n == ".." ||
               n.find_first_of(std::string_view("/\r\n\0", 4)) != std::string::npos;
    };
    if (badServerName(r.targetName) || badServerName(r.sourceName)) {
        out.code = -1;
        return out;
    }
    std::string keptName = kv::ftp::decodeName(r.sourceName, kv::ftp::ListingStyle::Unix);
    if (kv::ftp::isUnsafeName(keptName) || isUnsafeLocalName(keptName))
        keptName = "kept";
    // A private folder of its own in the work folder, so that two moves of the same name never
    // share a copy.
    std::string pattern = (workFolder / ("move" + std::to_string(::getpid()) + "XXXXXX")).string();
    std::error_code ec;
    if (!::mkdtemp(pattern.data())) {
        out.code = -1;
        return out;
    }
    // mkdtemp has replaced the X characters in place, so `pattern` now holds the real path. The
    // tree goes one level below, which lets it be renamed away on its own while dropCopy removes
    // the holder with whatever is left.
    const fs::path holder = pattern;
    const fs::path copy = holder / "tree";
    fs::create_directory(copy, ec);
    const auto dropCopy = [&] { DeleteLocalFold(holder); };

    // The walk adds only subfolders, so the source itself is put in front; it is then the last
    // folder to be removed.
    std::vector<std::string> sourceFolders{source};
    bool transferError = false;
    // The return value can be ignored: with checkLocal false no question is asked and -1 cannot
    // occur.
    FoldHostToLocal(c, t, source, copy, false, sourceFolders, transferError);
    if (foCancelled(c)) {
        dropCopy();
        out.cancelled = true;
        return out;
    }
    // A single missing file ends the move here, while the source on the server is still untouched.
    if (transferError) {
        dropCopy();
        out.code = -1;
        return out;
    }
    // The only copy of a source that is gone from the server goes where the user finds it.
    const auto keep = [&] {
        std::error_code e;
        fs::create_directories(keepFolder, e);
        fs::path kept = keepFolder / keptName;
        // Looks for a free name, so that an earlier kept copy is not overwritten: "docs", then
        // "docs (1)", then "docs (2)".
        for (int n = 1; fs::exists(fs::symlink_status(kept)); ++n)
            kept = keepFolder / (keptName + " (" + std::to_string(n) + ")");
        // A rename fails between file systems, in which case the tree is copied. The holder is
        // deleted only once the copy is complete; otherwise the tree stays there and keptCopy
        // points to it.
        fs::rename(copy, kept, e);
        if (e) {
            fs::copy(copy, kept, fs::copy_options::recursive, e);
            if (!e)
                dropCopy();
        } else {
            dropCopy();
        }
        out.keptCopy = e ? copy : kept;
    };
    // Puts the source back from the copy; when that fails the copy is kept.
    const auto restore = [&] {
        bool restoreError = false;
        // The source may still be partly there, so the reply to MakeDirectory is ignored and the
        // upload runs with merge on.
        std::vector<std::string> acc{source};
        (void)c.ftp->MakeDirectory(source);
        if (c.ftp->Connected())
            FoldLocalToHost(c, t, copy, source, false, false, true, acc, restoreError);
        if (!restoreError && c.ftp->Connected() && !foCancelled(c))
            dropCopy();
        else
            keep();
    };

    if (!r.copy) {
        bool removeError = false;
        DeleteHostFolder(c, sourceFolders, transferError);
        // Relies on sourceFolders listing parents first and on c.refused being empty, since a
        // refused name left over from earlier work stops it at once.
        HostRemoveDir(c, sourceFolders, r.parkFolder, removeError);
        if (foCancelled(c)) {
            out.cancelled = true;
            keep(); // the source may be partly gone: its copy must outlive the work folder
            return out;
        }
        if (transferError || removeError) {
            restore();
            out.code = -1;
            return out;
        }
    }
    const bool made = c.ftp->MakeDirectory(target) && c.ftp->LastSucceeded();
    // With merge a target that already exists is fine; a target missing for another reason shows
    // up as an upload error below.
    if (!made && !r.merge) {
        if (!r.copy)
            restore();
        else
            dropCopy();
        out.code = -1;
        return out;
    }
    std::vector<std::string> targetFolders{target};
    bool uploadError = false;
    // siteNames is passed for both flags, because the conversion by siteName takes place only when
    // both are set.
    FoldLocalToHost(c, t, copy, target, r.siteNames, r.siteNames, r.merge, targetFolders, uploadError);
    if (foCancelled(c)) {
        out.cancelled = true;
        // A copy never touched its source, so the local tree can go; after a move the source is
        // already deleted and the tree must be kept.
        if (r.copy)
            dropCopy();
        else
            keep();
        return out;
    }
    if (uploadError) {
        bool ignored = false;
        DeleteHostFolder(c, targetFolders, ignored);
        if (!r.copy)
            restore();
        else
            dropCopy();
        out.code = -1;
        return out;
    }
    dropCopy();
    return out;
}

} // namespace qvftp
