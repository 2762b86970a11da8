// The folder thumbnail watch and the thumbnail checks of documents.
#include "desk/docfile/imfile.h"
#include "desk/docfile/imwatch_p.h"

#include "imaging/family/Mofedlib/mofedlib.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "platform/fileops/fileops.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kv::docfile {

namespace {

// The document editing library's thumbnail entries, bound by name; a library without them leaves
// the documents' thumbnails as they are.
struct ThumbEntries {
    MofIsFixedThumbProc isFixed = nullptr;
    MofGetMofInfProc info = nullptr;
    MofIsFixedThumbPageProc isFixedPage = nullptr;
    MofUpdateFileProc update = nullptr;
};

// Takes the key path found for kZuvDesk, drops its last backslash part and reads Com_path there,
// so "A\B\Desk" leads to "A\B". If either lookup fails the result is empty, and joinPath then
// gives the bare library name.
std::string watchComponentFolder()
{
    char key[260] = {};
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_LOCAL_MACHINE, key) != 0)
        return {};
    std::string parent = key;
    if (const auto cut = parent.rfind('\\'); cut != std::string::npos)
        parent.erase(cut);
    char folder[260] = {};
    ZUV_REGINF r{"Com_path", 1, folder, sizeof folder};
    return kv::zuvreg::getRegData(&r, parent.c_str(), HKEY_LOCAL_MACHINE) == 0 ? std::string(folder) : std::string();
}

// The entries are looked up once per process. A failed load is remembered too: the pointers stay
// null and later calls do not try again. The library handle is not released, so the pointers stay
// usable.
const ThumbEntries& thumbEntries()
{
    static ThumbEntries e;
    static std::once_flag once;
    std::call_once(once, [] {
        if (HMODULE ed = LoadLibraryA(joinPath(watchComponentFolder(), "Mofedlib.so").c_str())) {
            e.isFixed = reinterpret_cast<MofIsFixedThumbProc>(GetProcAddress(ed, "Mof_IsFixedThumb"));
            e.info = reinterpret_cast<MofGetMofInfProc>(GetProcAddress(ed, "Mof_GetMofInf"));
            e.isFixedPage = reinterpret_cast<MofIsFixedThumbPageProc>(GetProcAddress(ed, "Mof_IsFixedThumbPage"));
            e.update = reinterpret_cast<MofUpdateFileProc>(GetProcAddress(ed, "Mof_UpdateFile"));
        }
    });
    return e;
}

// The taken file may be a page or a picture rather than a document, so the folder's .htm documents
// are checked after it as well.
void refreshFor(const std::string& folder, const std::string& name)
{
    im_CheckFileThumb(joinPath(folder, name).c_str());
    im_CheckDirThumb(folder.c_str());
}

// State of the one watch of the process, guarded by its mutex. A non-empty folder marks the watch
// as open, and watcher is set along with it.
struct Watch {
    std::mutex mutex;
    std::string folder;
    int callerValue = 0;
    Snapshot snapshot;
    std::unique_ptr<kv::fileops::FolderWatcher> watcher;
    std::function<void(const std::string&, const std::string&)> action;
    std::function<void(const Snapshot&, const std::optional<std::string>&)> checked;
};

Watch& watch()
{
    static Watch w;
    return w;
}

} // namespace

// A folder that cannot be read gives an empty list, and an error on the way ends the list early.
// The error_code overloads are used so that neither case throws on the watch's thread.
Snapshot takeSnapshot(const std::string& folder)
{
    Snapshot s;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        // stat follows links: a link to a folder is skipped like a folder, and so is a dangling
        // link or a file that went away after it was listed.
        struct stat st{};
        if (::stat(it->path().c_str(), &st) != 0 || S_ISDIR(st.st_mode))
            continue;
        std::tm tm{};
        localtime_r(&st.st_mtim.tv_sec, &tm);
        char text[32];
        std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S", &tm);
        s.push_back({it->path().filename().string(), text});
    }
    return s;
}

// Names decide first; times count only when both sides hold the same names. A rename shows as one
// removed and one added name, so it takes nothing.
std::optional<std::string> takenName(const Snapshot& before, const Snapshot& after)
{
    std::vector<std::string> removed, added;
    for (const auto& o : before)
        if (std::none_of(after.begin(), after.end(), [&](const SnapshotEntry& n) { return n.name == o.name; }))
            removed.push_back(o.name);
    for (const auto& n : after)
        if (std::none_of(before.begin(), before.end(), [&](const SnapshotEntry& o) { return o.name == n.name; }))
            added.push_back(n.name);
    if (removed.empty() && added.size() == 1)
        return added.front();
    if (!removed.empty() || !added.empty())
        return std::nullopt;
    // No file came or went: pair entries by time; one left on each side is one changed file.
    Snapshot olds = before, news = after;
    // Example: a@1, b@2 before and a@1, b@5 after. The two a entries pair off, b@2 and b@5 remain,
    // and "b" is the answer. Two changed files leave two on each side and give nothing.
    for (auto o = olds.begin(); o != olds.end();) {
        auto match = std::find_if(news.rbegin(), news.rend(), [&](const SnapshotEntry& n) { return n.time == o->time; });
        if (match != news.rend()) {
            // base() of the next reverse position is the forward iterator to the matched element
            // itself, which erase needs.
            news.erase(std::next(match).base());
            o = olds.erase(o);
        } else {
            ++o;
        }
    }
    if (olds.size() == 1 && news.size() == 1)
        return news.front().name;
    return std::nullopt;
}

// A check copies the action under this same mutex, so a replacement counts from the next check;
// one already past the copy still runs the old action.
void setWatchAction(std::function<void(const std::string&, const std::string&)> action)
{
    std::lock_guard<std::mutex> lock(watch().mutex);
    watch().action = std::move(action);
}

void setWatchCheckObserver(std::function<void(const Snapshot&, const std::optional<std::string>&)> observer)
{
    std::lock_guard<std::mutex> lock(watch().mutex);
    watch().checked = std::move(observer);
}

} // namespace kv::docfile

using namespace kv::docfile;

// Returns 1 once the watch runs, and 0 when one is already open, the folder is null or empty, or
// the watcher cannot start. The mutex is held throughout, so a callback that comes early waits
// until the state is complete.
extern "C" int OpenDirThumbCheck(int callerValue, const char* folder)
{
    Watch& w = watch();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.folder.empty() || !folder || !*folder)
        return 0;
    // Taken before the watcher starts: a file that arrives in between still differs from this list
    // at the next check.
    w.snapshot = takeSnapshot(folder);
    const std::string watched = folder;
    // Names, sizes and last-write times: a write time set without writing (as a copy that keeps
    // the time does) changes only the attributes.
    auto started = kv::fileops::FolderWatcher::start(
        watched,
        kv::fileops::Change::Created | kv::fileops::Change::Deleted | kv::fileops::Change::Modified |
            kv::fileops::Change::Attributes,
        [watched](const std::vector<kv::fileops::WatchEvent>&) {
            // The events themselves are not read; they only trigger a new listing, which is
            // compared with the last one.
            Watch& w = watch();
            std::optional<std::string> taken;
            std::function<void(const std::string&, const std::string&)> action;
            std::function<void(const Snapshot&, const std::optional<std::string>&)> checked;
            Snapshot seen;
            {
                // The lock covers the comparison and the copies alone. The action and the observer
                // run without it, so a long refresh does not block the calls that need this mutex.
                std::lock_guard<std::mutex> lock(w.mutex);
                Snapshot now = takeSnapshot(watched);
                taken = takenName(w.snapshot, now);
                w.snapshot = now;
                seen = std::move(now);
                action = w.action;
                checked = w.checked;
            }
            if (taken)
                (action ? action : refreshFor)(watched, *taken);
            if (checked)
                checked(seen, taken);
        });
    // A watch that cannot start is reported: the desk may try again.
    if (!started)
        return 0;
    w.folder = watched;
    w.callerValue = callerValue;
    w.watcher = std::move(*started);
    return 1;
}

// The watcher is moved out under the lock but stopped after it is released. The callback takes the
// same mutex, so joining the worker with the lock held could wait forever. Returns 0 when no watch
// is open.
extern "C" int CloseDirThumbCheck()
{
    Watch& w = watch();
    std::unique_ptr<kv::fileops::FolderWatcher> watcher;
    {
        std::lock_guard<std::mutex> lock(w.mutex);
        if (!w.watcher)
            return 0;
        watcher = std::move(w.watcher);
        w.folder.clear();
    }
    // The worker is woken, finishes a check it is in and is joined.
    watcher->stop();
    return 1;
}

// Looks at the folder itself, not below it, and matches ".htm" by exact case. The result is 1
// whatever the single checks return.
extern "C" int im_CheckDirThumb(const char* folder)
{
    if (!folder)
        return 1;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory(ec) && it->path().extension() == ".htm")
            im_CheckFileThumb(it->path().c_str());
    return 1;
}

// Updates the pages whose thumbnail is not fixed. A missing entry or a document fixed as a whole
// gives 1 without work. When the info call answers nonzero, the first update ends the check with
// 0.
extern "C" int im_CheckFileThumb(const char* documentPath)
{
    const ThumbEntries& e = thumbEntries();
    if (!documentPath || !e.isFixed || !e.info || !e.isFixedPage || !e.update)
        return 1;
    if (e.isFixed(documentPath) == 1)
        return 1;
    // Zeroed, so an info call that fills nothing in leaves a page count of 0 and the loop does not
    // run.
    MOF_INF info{};
    const int known = e.info(documentPath, &info);
    for (uint32_t page = 1; page <= info.pageCount; ++page)
        if (e.isFixedPage(documentPath, int(page)) == 0) {
            e.update(documentPath, int(page));
            if (known != 0)
                return 0;
        }
    return 1;
}
