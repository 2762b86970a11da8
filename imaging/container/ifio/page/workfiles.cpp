// Module-wide state of the page side of the server: live-object counts, the owner-window object,
// where the outside libraries are, and the page's work files.
#include "imaging/container/ifio/page/imagepage.h"

#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kv::ifio {

namespace fs = std::filesystem;

kv::com::ModuleCounts& moduleCounts()
{
    static kv::com::ModuleCounts counts;
    return counts;
}

namespace {
OwnerWindow* g_owner = nullptr;
fs::path g_outsideFolder;
} // namespace

void setOwnerWindowObject(OwnerWindow* owner) { g_owner = owner; }
OwnerWindow* ownerWindowObject() { return g_owner; }

void setOutsideLibraryFolder(const fs::path& folder) { g_outsideFolder = folder; }

fs::path outsideLibraryPath(const char* fileName)
{
    if (!g_outsideFolder.empty())
        return g_outsideFolder / fileName;
    const fs::path here = kv::paths::moduleDir(reinterpret_cast<const void*>(&outsideLibraryPath));
    return here.empty() ? fs::path(fileName) : here / fileName;
}

namespace {

// The work files this process made and still has, each kept open while its name lives, which is
// what tells a sweep of another process that its writer lives (a page deletes its files when it
// goes and forgets them, so the space of a deleted one is not kept). Not a lock: the
// one-page KVP work file is opened with share modes, which are locks of their own.
struct OpenWorkFile {
    int fd = -1;
    explicit OpenWorkFile(int f) : fd(f) {}
    OpenWorkFile(const OpenWorkFile&) = delete;
    OpenWorkFile& operator=(const OpenWorkFile&) = delete;
    ~OpenWorkFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};
std::mutex g_heldLock;
std::map<std::string, std::unique_ptr<OpenWorkFile>> g_held;
pid_t g_sweptBy = 0;

// A document of many pages keeps many work files open: the process's limit of open files is
// raised towards its hard limit before they would crowd out everything else.
void roomForOneMore()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return;
    if (g_held.size() + 256 < limit.rlim_cur || limit.rlim_cur >= limit.rlim_max)
        return;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, limit.rlim_cur * 2);
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
}

bool numberedWorkFile(const std::string& name, const std::string& prefix)
{
    if (name.size() <= prefix.size() + 4 || name.rfind(prefix, 0) != 0 || !name.ends_with(".tmp"))
        return false;
    const std::string n = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    return n.find_first_not_of("0123456789") == std::string::npos;
}

// A viewer killed with pages open leaves their work files (tens of megabytes each) for good: the
// first work file of a process removes those that no living process holds or has open.
void sweepOnce(const fs::path& folder)
{
    if (g_sweptBy == ::getpid())
        return;
    g_sweptBy = ::getpid();
    static const kv::fileops::WorkFileNaming naming{
        [](const std::string& name) { return numberedWorkFile(name, "~vsa") || numberedWorkFile(name, "~tp"); },
        {}};
    (void)kv::fileops::removeStaleWorkFiles(folder, naming);
}

} // namespace

void forgetWorkFiles()
{
    const std::lock_guard<std::mutex> hold(g_heldLock);
    std::error_code ec;
    for (auto it = g_held.begin(); it != g_held.end();)
        it = fs::exists(fs::symlink_status(it->first, ec)) ? std::next(it) : g_held.erase(it);
}

fs::path newWorkFile(const char* prefix)
{
    const fs::path folder = kv::paths::tempDir();
    if (folder.empty())
        return {};
    forgetWorkFiles();
    const std::lock_guard<std::mutex> hold(g_heldLock);
    sweepOnce(folder);
    // The name is taken by creating it exclusively ("x": O_EXCL), so a name probed free cannot
    // be taken by another process between the probe and the use; it is kept open from then on,
    // so no sweep takes it for a dead writer's.
    for (unsigned n = 1; n < 100000; ++n) {
        const fs::path name = folder / (std::string(prefix) + std::to_string(n) + ".tmp");
        if (std::FILE* f = std::fopen(name.c_str(), "wbx")) {
            roomForOneMore();
            const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            std::fclose(f);
            if (fd >= 0)
                g_held[name.string()] = std::make_unique<OpenWorkFile>(fd);
            return name;
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace kv::ifio
