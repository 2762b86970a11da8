#include "platform/fileops/fileops.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>
#include <vector>

namespace kv::fileops {

namespace {
bool sameWorkFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }
// Whether a process this user can look into has the file open (a writer that makes its file
// and writes it without holding it, or has not held it yet).
bool openByAProcess(const struct stat& file)
{
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return true;   // cannot tell: taken as in use
    bool open = false;
    while (const dirent* p = ::readdir(proc)) {
        if (open)
            break;
        if (p->d_name[0] < '0' || p->d_name[0] > '9')
            continue;
        const std::string fds = std::string("/proc/") + p->d_name + "/fd";
        DIR* d = ::opendir(fds.c_str());
        if (!d)
            continue;
        while (const dirent* f = ::readdir(d)) {
            struct stat st {};
            if (f->d_name[0] != '.' && ::stat((fds + "/" + f->d_name).c_str(), &st) == 0 && sameWorkFile(st, file)) {
                open = true;
                break;
            }
        }
        ::closedir(d);
    }
    ::closedir(proc);
    return open;
}

// The names in folder of the owner's naming; none when the folder cannot be read.
std::vector<std::string> ourNames(const fs::path& folder, const WorkFileNaming& naming)
{
    std::vector<std::string> names;
    if (!naming.ours)
        return names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return names;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != ".." && naming.ours(name))
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

// Whether the work file or folder opened as fd may go: this takes its lock, which nobody else
// holds, and path still names it. The lock is kept until fd is closed, so a writer that holds it
// in between finds its name gone and makes another.
bool lockedUnderItsName(int fd, const fs::path& path)
{
    struct stat opened {}, named {};
    return ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 &&
           sameWorkFile(opened, named);
}
} // namespace

WorkFileLock::~WorkFileLock() { release(); }

WorkFileLock::WorkFileLock(WorkFileLock&& other) noexcept : m_fd(std::exchange(other.m_fd, -1)) {}

WorkFileLock& WorkFileLock::operator=(WorkFileLock&& other) noexcept
{
    if (this != &other) {
        release();
        m_fd = std::exchange(other.m_fd, -1);
    }
    return *this;
}

void WorkFileLock::release()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

Expected<WorkFileLock> holdWorkFile(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return fail(errno, "open work file " + path.string());
    WorkFileLock lock;
    lock.m_fd = fd;
    while (::flock(fd, LOCK_SH) != 0)
        if (errno != EINTR)
            return fail(errno, "hold work file " + path.string());
    // A sweep that took the file between its making and this lock has removed the name: the
    // writer must not fill a file nobody will find.
    struct stat held {}, named {};
    if (::fstat(fd, &held) != 0 || ::lstat(path.c_str(), &named) != 0 || !sameWorkFile(held, named))
        return fail(ENOENT, "work file taken before it was held: " + path.string());
    return lock;
}

Expected<WorkFile> createWorkFile(std::string_view prefix, std::string_view suffix, const fs::path& folder)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        auto made = createTempFile(prefix, suffix, folder);
        if (!made)
            return Unexpected<Error>{made.error()};
        auto lock = holdWorkFile(*made);
        if (lock)
            return WorkFile{std::move(*made), std::move(*lock)};
        if (lock.error().code != ENOENT)
            return Unexpected<Error>{lock.error()};
    }
    return fail(EAGAIN, "no work file could be held in " + folder.string());
}

std::size_t removeStaleWorkFiles(const fs::path& folder, const WorkFileNaming& naming)
{
    std::size_t removed = 0;
    const uid_t me = ::geteuid();
    for (const std::string& name : ourNames(folder, naming)) {
        const fs::path path = folder / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != me)
            continue;
        if (naming.writerPid) {
            const int pid = naming.writerPid(name);
            if (pid > 0) {
                // A writer that lives (or an id this user cannot see into) keeps its file.
                if (pid == ::getpid() || ::kill(pid, 0) == 0 || errno != ESRCH)
                    continue;
                if (::unlink(path.c_str()) == 0)
                    ++removed;
                continue;
            }
        }
        // A writer still at it has the file open, held or not.
        if (openByAProcess(st))
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0)
            continue;
        // Nobody holds it: its writer is gone.
        if (lockedUnderItsName(fd, path) && ::unlink(path.c_str()) == 0)
            ++removed;
        ::close(fd);
    }
    return removed;
}

Expected<WorkFolder> createWorkFolder(std::string_view prefix, const fs::path& folder)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        std::string templ = (folder / (std::string(prefix) + "XXXXXX")).string();
        if (::mkdtemp(templ.data()) == nullptr)
            return fail(errno, "create work folder in " + folder.string());
        // A sweep elsewhere may take the folder before it is held: then another is made.
        auto lock = holdWorkFile(templ);
        if (lock)
            return WorkFolder{fs::path(templ), std::move(*lock)};
        if (lock.error().code != ENOENT)
            return Unexpected<Error>{lock.error()};
    }
    return fail(EAGAIN, "no work folder could be held in " + folder.string());
}

std::size_t removeStaleWorkFolders(const fs::path& folder, const WorkFileNaming& naming)
{
    std::size_t removed = 0;
    const uid_t me = ::geteuid();
    for (const std::string& name : ourNames(folder, naming)) {
        const fs::path path = folder / name;
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != me)
            continue;
        const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (lockedUnderItsName(fd, path) && removeTree(path))
            ++removed;
        ::close(fd);
    }
    return removed;
}

} // namespace kv::fileops
