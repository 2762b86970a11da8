/*
 * Carries out one shell request: each source goes through Runner::runItem, which deletes, trashes,
 * copies, moves or merges it and writes an outcome and errno into its ShellItem. A source that
 * ends Done is followed by carryCompanion, which takes a web page's connected folder along. The
 * stop and to-all flags belong to the Runner, so an answer given deep inside a folder merge also
 * governs later items. The overall code is worked out after the loop, from the outcomes, the
 * folder sync and the stop flag. Name clashes are settled by freeName, which freeCollisionName
 * offers to callers as well.
 */
#include "platform/fileops/shellop.h"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <system_error>

namespace kv::fileops {

namespace {

// Uses lstat, so a dangling link counts as existing; an lstat failure of whatever kind reads as
// not there.
bool existsNoFollow(const fs::path& p, struct stat* st = nullptr)
{
    struct stat local{};
    return ::lstat(p.c_str(), st ? st : &local) == 0;
}

// Inode numbers repeat between file systems, so the device has to match too. Two hard links to one
// file compare as the same.
bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// `inner` is `outer` or lies somewhere below it (both resolved).
bool inside(const fs::path& inner, const fs::path& outer)
{
    std::error_code e1, e2;
    // weakly_canonical resolves links in the part that exists and accepts a missing tail.
    const fs::path a = fs::weakly_canonical(fs::absolute(inner), e1);
    const fs::path b = fs::weakly_canonical(fs::absolute(outer), e2);
    if (e1 || e2)
        return false;
    auto ai = a.begin();
    for (auto bi = b.begin(); bi != b.end(); ++bi, ++ai) {
        if (bi->empty())
            continue;
        // Compares whole components, not characters: "/a/bc" is not inside "/a/b", while "/a/b/c"
        // and "/a/b" itself are.
        if (ai == a.end() || *ai != *bi)
            return false;
    }
    return true;
}

// Declared here for Runner; the body follows the public functions. An empty suffix means that just
// the name itself has to be free.
fs::path freeName(const fs::path& wanted, const std::string& companionSuffix);

// An item deleted for good from inside a trash ("<trash>/files/<name>") takes its record
// ("<trash>/info/<name>.trashinfo") along: a record left behind lists a file that is no more.
void forgetTrashRecord(const fs::path& deleted)
{
    // Goes by the folder name alone: ".../files/a.txt" leads to ".../info/a.txt.trashinfo", and a
    // path whose parent has another name is left alone.
    const fs::path folder = deleted.parent_path();
    if (folder.filename() != "files")
        return;
    const fs::path record = folder.parent_path() / "info" / (deleted.filename().string() + ".trashinfo");
    // The result is dropped on purpose: the item is already gone, so a record that stays cannot
    // turn its deletion into a failure.
    if (existsNoFollow(record))
        static_cast<void>(removeFile(record));
}

// Serves one request: the flags are never reset, and the request is held by reference, so it must
// outlive the Runner.
class Runner {
public:
    explicit Runner(const ShellRequest& r) : m_req(r) {}

    ShellResult run()
    {
        ShellResult res;
        // Entries are made for all sources up front with the default NotRun, so items after a stop
        // still appear in the result with their source.
        res.items.resize(m_req.sources.size());
        for (std::size_t i = 0; i < m_req.sources.size(); ++i)
            res.items[i].source = m_req.sources[i];
        if ((m_req.op == ShellOp::Copy || m_req.op == ShellOp::Move) && !m_req.destinationFolder.empty()) {
            std::error_code ec;
            fs::create_directories(m_req.destinationFolder, ec);
        }
        for (std::size_t i = 0; i < res.items.size() && !m_stop; ++i) {
            // Asked before item i is touched, with i items behind it; on false that item keeps
            // NotRun.
            if (m_req.progress && !m_req.progress(i, res.items.size(), res.items[i].source)) {
                m_stop = true;
                break;
            }
            runItem(res.items[i], res);
            // A skipped, failed or missing page leaves its connected folder where it is.
            if (res.items[i].outcome == ItemOutcome::Done)
                carryCompanion(res.items[i]);
        }
        // The copies' names reach the disk with one sync of their folder, after the last copy and
        // before the operation counts as done (each copy's data was synced as it was made).
        int syncError = 0;
        // Runs after a stop as well, since files copied before the stop keep their names. A failed
        // sync without an errno becomes EIO so that it is not lost as 0.
        if (m_copiedInto)
            if (const Status synced = syncFolder(m_req.destinationFolder); !synced)
                syncError = synced.error().code ? synced.error().code : EIO;
        // The closing call passes an empty path; its answer no longer matters and is ignored.
        if (!m_stop && m_req.progress)
            m_req.progress(res.items.size(), res.items.size(), {});
        res.aborted = m_stop;
        bool missing = false;
        // Precedence of the overall code: first failed item, then the folder sync, then ECANCELED,
        // then ENOENT. Items ending Missing, Failed with EEXIST, Failed with EACCES give EEXIST.
        for (const ShellItem& it : res.items) {
            if (it.outcome == ItemOutcome::Failed && res.code == 0)
                res.code = it.error;
            missing = missing || it.outcome == ItemOutcome::Missing;
        }
        if (res.code == 0)
            res.code = syncError;
        if (res.code == 0 && m_stop)
            res.code = ECANCELED;
        if (res.code == 0 && missing)
            res.code = ENOENT;
        return res;
    }

private:
    // A file copied into the destination folder, whose sync waits for the end of the operation.
    Status copyInto(const fs::path& from, const fs::path& to, Overwrite overwrite)
    {
        // ByCaller leaves the folder sync to run(), so a hundred files cost one folder sync, not a
        // hundred.
        Status s = copyFile(from, to, overwrite, FolderSync::ByCaller);
        m_copiedInto = true;   // a failed copy may have left its name too: synced all the same
        return s;
    }

    const ShellRequest& m_req;
    bool m_copiedInto = false;
    // Set by progress returning false or by a Cancel answer; run() and mergeInto test it before
    // going on to another entry.
    bool m_stop = false;
    // One pair of flags is enough for both questions, because a request has a single op: Delete
    // asks PermanentDelete, Copy and Move ask Overwrite.
    bool m_yesToAll = false;
    bool m_noToAll = false;

    // The connected folder of a web page: "<stem>.files" beside it, when it is not in the list.
    fs::path companionOf(const ShellItem& item) const
    {
        // isFolder is filled in by runItem, so this must not be called before it. The page itself
        // is not looked up, which lets it work after the page was deleted or moved.
        if (item.isFolder)
            return {};
        std::string ext = item.source.extension().string();
        // Lower-cased so that "PAGE.HTM" counts as a web page; the cast keeps tolower defined for
        // bytes above 127.
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext != ".htm" && ext != ".html")
            return {};
        const fs::path folder = item.source.parent_path() / (item.source.stem().string() + ".files");
        struct stat st{};
        // lstat again: a link named "<stem>.files" is not a connected folder.
        if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return {};
        // A folder named in the list is handled as an item of its own and must not be processed
        // twice.
        for (const fs::path& listed : m_req.sources)
            if (listed == folder)
                return {};
        return folder;
    }

    // Runs after the page is Done and leaves that outcome alone; trouble with the folder goes to
    // companionError.
    void carryCompanion(ShellItem& item)
    {
        const fs::path folder = companionOf(item);
        if (folder.empty())
            return;
        Status s;
        switch (m_req.op) {
        case ShellOp::Delete:
            s = removeTree(folder);
            if (s)
                forgetTrashRecord(folder);
            break;
        case ShellOp::Trash:
            if (auto t = moveToTrash(folder))
                item.companion = t->trashedPath;
            else
                s = Unexpected<Error>{t.error()};
            break;
        case ShellOp::Copy:
        case ShellOp::Move: {
            // Built from the page's final name, so a page renamed to "page (2).htm" gets "page
            // (2).files".
            const fs::path to = item.destination.parent_path() / (item.destination.stem().string() + ".files");
            item.companion = to;
            // Over an older page's folder (an overwrite the user confirmed) the files merge in.
            struct stat st{};
            const bool exists = ::lstat(to.c_str(), &st) == 0;
            // A plain move serves when the name is free. Otherwise the files are merged in by a
            // copy, and a move then has to remove the source folder separately.
            if (!exists && m_req.op == ShellOp::Move)
                s = moveFile(folder, to, Overwrite::Fail);
            else
                s = copyTree(folder, to, exists ? Overwrite::Replace : Overwrite::Fail);
            // The source goes only after the whole copy succeeded, so a failed merge loses
            // nothing.
            if (s && exists && m_req.op == ShellOp::Move)
                s = removeTree(folder);
            break;
        }
        }
        // Never 0 on a failure, as 0 in companionError means no trouble.
        if (!s)
            item.companionError = s.error().code ? s.error().code : EIO;
    }

    // Yes, No or (after Cancel, with m_stop set) No.
    bool ask(ShellQuestion q, const fs::path& item, const fs::path& existing)
    {
        // Remembered answers come first, so confirm is not called again after YesToAll or NoToAll.
        // Without a confirm callback the answer is No.
        if (m_yesToAll)
            return true;
        if (m_noToAll || !m_req.confirm)
            return false;
        switch (m_req.confirm(q, item, existing)) {
        case ShellAnswer::YesToAll:
            m_yesToAll = true;
            [[fallthrough]];
        case ShellAnswer::Yes:
            return true;
        case ShellAnswer::NoToAll:
            m_noToAll = true;
            return false;
        case ShellAnswer::Cancel:
            // Cancel returns false like No; callers tell the two apart by m_stop.
            m_stop = true;
            return false;
        case ShellAnswer::No:
            break;
        }
        return false;
    }

    // A missing errno becomes EIO, because run() takes a code of 0 to mean that no item has failed
    // yet.
    static void failItem(ShellItem& item, int code)
    {
        item.outcome = ItemOutcome::Failed;
        item.error = code ? code : EIO;
    }

    void runItem(ShellItem& item, ShellResult& res)
    {
        struct stat st{};
        if (!existsNoFollow(item.source, &st)) {
            item.outcome = ItemOutcome::Missing;
            item.error = ENOENT;
            return;
        }
        // Taken from lstat, so a link to a folder counts as a file and is never descended into
        // here.
        item.isFolder = S_ISDIR(st.st_mode);
        switch (m_req.op) {
        case ShellOp::Delete: {
            if (!ask(ShellQuestion::PermanentDelete, item.source, item.source)) {
                // Cancel leaves the item NotRun, a plain No makes it Skipped.
                item.outcome = m_stop ? ItemOutcome::NotRun : ItemOutcome::Skipped;
                return;
            }
            Status s = item.isFolder ? removeTree(item.source) : removeFile(item.source);
            if (!s)
                return failItem(item, s.error().code);
            forgetTrashRecord(item.source);
            item.outcome = ItemOutcome::Done;
            return;
        }
        case ShellOp::Trash: {
            auto t = moveToTrash(item.source);
            if (!t)
                return failItem(item, t.error().code);
            item.destination = t->trashedPath;
            item.trashInfo = t->infoPath;
            item.outcome = ItemOutcome::Done;
            return;
        }
        case ShellOp::Copy:
        case ShellOp::Move:
            break;
        }
        // With an empty folder the target would be a bare file name, relative to the current
        // directory.
        if (m_req.destinationFolder.empty())
            return failItem(item, EINVAL);
        const bool move = m_req.op == ShellOp::Move;
        fs::path target = m_req.destinationFolder / item.source.filename();
        // Checked before anything is written, as a folder copied into itself would keep meeting
        // its own copy.
        if (item.isFolder && inside(m_req.destinationFolder, item.source))
            return failItem(item, EINVAL);
        struct stat dst{};
        if (existsNoFollow(target, &dst)) {
            const bool self = sameFile(st, dst);
            // A copy onto itself is renamed even without renameOnCollision; a move onto itself
            // needs that flag, or it ends in EINVAL below.
            if (m_req.renameOnCollision || (self && !move)) {
                // A page with a connected folder needs a number that is free for both names. The
                // chosen target then takes the ordinary path at the end, and the mapping is
                // recorded before the copy is tried.
                target = freeName(target, companionOf(item).empty() ? "" : ".files");
                res.nameMappings.emplace_back(item.source, target);
            } else if (self) {
                item.destination = target;
                return failItem(item, EINVAL);
            } else {
                item.destination = target;
                // Replacing across types would drop a whole folder for a file, or the reverse, so
                // it is refused without a question.
                if (S_ISDIR(dst.st_mode) != item.isFolder)
                    return failItem(item, EEXIST);
                if (!item.isFolder) {
                    if (!ask(ShellQuestion::Overwrite, item.source, target)) {
                        item.outcome = m_stop ? ItemOutcome::NotRun : ItemOutcome::Skipped;
                        return;
                    }
                    Status s = move ? moveFile(item.source, target, Overwrite::Replace)
                                    : copyInto(item.source, target, Overwrite::Replace);
                    if (!s)
                        return failItem(item, s.error().code);
                    item.outcome = ItemOutcome::Done;
                    return;
                }
                return merge(item, item.source, target, move);
            }
        }
        item.destination = target;
        // Overwrite::Fail although the name was just found free: something may have taken it since
        // the check, and that must not be overwritten.
        Status s = move ? moveFile(item.source, target, Overwrite::Fail)
                        : (item.isFolder ? copyTree(item.source, target, Overwrite::Fail)
                                         : copyInto(item.source, target, Overwrite::Fail));
        if (!s)
            return failItem(item, s.error().code);
        item.outcome = ItemOutcome::Done;
    }

    // A folder over an existing folder: its entries go in one by one, clashing files confirmed
    // each; a moved folder is removed once it is empty.
    void merge(ShellItem& item, const fs::path& from, const fs::path& to, bool move)
    {
        bool skipped = false;
        if (!mergeInto(item, from, to, move, skipped))
            return;
        // Tested before skipped, since a cancelled question sets both. Entries merged before the
        // stop stay in place.
        if (m_stop) {
            item.outcome = ItemOutcome::NotRun;
            return;
        }
        item.outcome = skipped ? ItemOutcome::Skipped : ItemOutcome::Done;
    }

    // Returns false only after failItem has recorded the error; skips and a stop return true and
    // are read from skipped and m_stop.
    bool mergeInto(ShellItem& item, const fs::path& from, const fs::path& to, bool move, bool& skipped)
    {
        std::error_code ec;
        // The names are gathered first, because moving entries out changes the folder being
        // listed, and the iterator need not cope with that.
        std::vector<fs::path> entries;
        for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
            entries.push_back(it->path());
        if (ec) {
            failItem(item, ec.value());
            return false;
        }
        for (const fs::path& e : entries) {
            if (m_stop)
                return true;
            const fs::path t = to / e.filename();
            struct stat es{}, ts{};
            existsNoFollow(e, &es);
            const bool isDir = S_ISDIR(es.st_mode);
            Status s;
            if (!existsNoFollow(t, &ts)) {
                // No ByCaller here: t lies below the target folder, and run() syncs only
                // destinationFolder itself.
                s = move ? moveFile(e, t, Overwrite::Fail)
                         : (isDir ? copyTree(e, t, Overwrite::Fail) : copyFile(e, t, Overwrite::Fail));
            } else if (S_ISDIR(ts.st_mode) != isDir) {
                // Ends the merge of the whole item; entries already merged are not taken back.
                failItem(item, EEXIST);
                return false;
            } else if (isDir) {
                // The same skipped flag goes down and comes back, so one file kept deep in the
                // tree also keeps the source folders above it.
                if (!mergeInto(item, e, t, move, skipped))
                    return false;
                continue;
            } else if (!ask(ShellQuestion::Overwrite, e, t)) {
                skipped = true;
                // After a Cancel the check at the top of the loop ends the merge.
                continue;
            } else {
                s = move ? moveFile(e, t, Overwrite::Replace) : copyFile(e, t, Overwrite::Replace);
            }
            if (!s) {
                failItem(item, s.error().code);
                return false;
            }
        }
        // fs::remove deletes a folder only when it is empty, so an entry that arrived meanwhile is
        // not lost.
        if (move && !skipped && !m_stop)
            fs::remove(from, ec); // empty now; a failure only leaves an empty folder behind
        return true;
    }
};

} // namespace

fs::path freeCollisionName(const fs::path& wanted)
{
    return freeName(wanted, {});
}

ShellResult runShellOperation(const ShellRequest& request)
{
    return Runner(request).run();
}

namespace {

// With a companion suffix the name is free only when "<stem><suffix>" is free too.
fs::path freeName(const fs::path& wanted, const std::string& companionSuffix)
{
    // With the suffix ".files", "page (2).htm" is free only if "page (2).files" is as well.
    auto isFree = [&](const fs::path& p) {
        return !existsNoFollow(p) &&
               (companionSuffix.empty() || !existsNoFollow(p.parent_path() / (p.stem().string() + companionSuffix)));
    };
    if (isFree(wanted))
        return wanted;
    struct stat st{};
    // wanted may itself be free here, when just its companion name is taken; st then stays zeroed
    // and the name is split like a file's.
    existsNoFollow(wanted, &st);
    const std::string name = wanted.filename().string();
    std::string stem = name, ext;
    const auto dot = name.rfind('.');
    // Splits at the last dot: "a.tar.gz" gives "a.tar (2).gz". A leading dot starts no extension,
    // so ".profile" gives ".profile (2)", and a folder "v1.2" gives "v1.2 (2)".
    if (!S_ISDIR(st.st_mode) && dot != std::string::npos && dot > 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    // Counting starts at 2, the taken name being the first. The name is free just at the moment of
    // the check, so callers still have to create it without overwriting.
    for (unsigned n = 2;; ++n) {
        fs::path candidate = wanted.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
        if (isFree(candidate))
            return candidate;
    }
}

} // namespace

} // namespace kv::fileops
