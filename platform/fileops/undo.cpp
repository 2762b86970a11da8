/*
 * Keeps checked copies of files in a private folder so that a change can be undone. A backup is
 * copied under a fresh name and compared byte for byte with its source before its path is handed
 * out. Callers either pay for durability on each backup or make several with durable false and
 * then call flushBackups once. Restoring copies back over the target and compares again.
 */
#include "platform/fileops/undo.h"
#include "platform/fileops/fileops_p.h"

#include "platform/paths/paths.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kv::fileops {

using namespace detail;

Expected<fs::path> undoFolder()
{
    // An existing folder is accepted here, so the checks below run on old and new folders alike.
    const fs::path dir = paths::stateDir() / "undo";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errnoFail("create undo folder", dir);
    struct stat st{};
    // lstat does not follow links, so a symlink in the folder's place fails the directory test.
    if (::lstat(dir.c_str(), &st) != 0)
        return errnoFail("stat", dir);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return errnoFail(EACCES, "use undo folder", dir);
    // Any group or other bit triggers the chmod: 0755 & 077 is 055, so that folder becomes 0700.
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0)
        return errnoFail("make private", dir);
    return dir;
}

bool sameContents(const fs::path& a, const fs::path& b)
{
    UniqueFd fa(::open(a.c_str(), O_RDONLY | O_CLOEXEC)), fb(::open(b.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fa || !fb)
        return false;
    struct stat sa{}, sb{};
    if (::fstat(fa.get(), &sa) != 0 || ::fstat(fb.get(), &sb) != 0 || sa.st_size != sb.st_size)
        return false;
    // Static because 128 KiB is much for a stack, and per thread so that parallel comparisons do
    // not share buffers.
    static thread_local char ba[1 << 16], bb[1 << 16];
    for (;;) {
        ssize_t na = ::read(fa.get(), ba, sizeof ba);
        if (na < 0 && errno == EINTR)
            continue;
        if (na < 0)
            return false;
        ssize_t got = 0;
        // A read may return less than asked, so b is read until it matches a's block; b ending
        // early means a difference.
        while (got < na) {
            ssize_t nb = ::read(fb.get(), bb + got, std::size_t(na - got));
            if (nb < 0 && errno == EINTR)
                continue;
            if (nb <= 0)
                return false;
            got += nb;
        }
        if (na == 0) {
            // a has ended; b must end here too, in case it grew after the size check.
            char extra;
            return ::read(fb.get(), &extra, 1) == 0;
        }
        if (std::memcmp(ba, bb, std::size_t(na)) != 0)
            return false;
    }
}

Expected<fs::path> makeVerifiedBackup(const fs::path& file, std::string_view prefix, bool durable)
{
    auto dir = undoFolder();
    if (!dir)
        return Unexpected<Error>{dir.error()};
    auto name = createTempFile(prefix, ".bak", *dir);
    if (!name)
        return name;
    // Written straight into the exclusive name: no sibling, rename and second folder sync.
    if (auto s = copyIntoNewFile(file, *name, durable); !s)
        return Unexpected<Error>{s.error()};
    if (!sameContents(file, *name)) {
        ::unlink(name->c_str());
        return errnoFail(EIO, "verify backup of", file);
    }
    // The contents are verified but may not survive a power loss until flushBackups succeeds.
    if (!durable)
        return name;
    if (auto s = fsyncFolder(*dir); !s) {
        ::unlink(name->c_str());
        return Unexpected<Error>{s.error()};
    }
    return name;
}

Status flushBackups()
{
    auto dir = undoFolder();
    if (!dir)
        return Unexpected<Error>{dir.error()};
    UniqueFd fd(::open(dir->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd)
        return errnoFail("open", *dir);
    // One syncfs covers the data of every backup written so far, instead of an fsync for each.
    if (::syncfs(fd.get()) != 0)
        return errnoFail("flush the file system of", *dir);
    return fsyncFolder(*dir);
}

Status restoreBackup(const fs::path& backup, const fs::path& target)
{
    struct stat st{};
    if (::stat(backup.c_str(), &st) != 0)
        return errnoFail("stat backup", backup);
    if (auto s = copyFile(backup, target, Overwrite::Replace); !s)
        return s;
    // On a mismatch the target has already been replaced; the backup is not removed here.
    if (!sameContents(backup, target))
        return errnoFail(EIO, "verify restored", target);
    return {};
}

} // namespace kv::fileops
