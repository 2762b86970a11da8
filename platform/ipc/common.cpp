/*
 * Turns object names into file paths inside a folder only this user can enter, and checks who owns
 * what is opened there. A caller such as NamedMutex::create gets the folder, appends the sanitised
 * name, opens the path and checks the descriptor before locking it. An owning descriptor closes
 * the file on every early return.
 */
#include "platform/ipc/ipc_p.h"

#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kv::ipc::detail {

Fd& Fd::operator=(Fd&& o) noexcept
{
    if (this != &o) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = o.release();
    }
    return *this;
}

Fd::~Fd()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Unexpected<Error> errnoError(std::string_view what)
{
    // Saved first, since building the string may change errno.
    int e = errno;
    return fail(e, std::string(what) + ": " + std::strerror(e));
}

Expected<std::string> privateFolder(std::string_view sub)
{
    std::filesystem::path runtime = kv::paths::runtimeDir();
    if (runtime.empty())
        return fail(kForeign, "the runtime folder is not private");
    std::string dir = (runtime / std::string(sub)).string();
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return errnoError("cannot make " + dir);
    struct stat st {};
    // lstat does not follow a symbolic link, so a link fails the S_ISDIR test even when its target
    // is a private folder.
    if (::lstat(dir.c_str(), &st) != 0)
        return errnoError("cannot read " + dir);
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        return fail(kForeign, dir + " is not a private folder of this user");
    return dir;
}

std::string sanitise(std::string_view name)
{
    std::string out;
    for (unsigned char c : name) {
        // A leading dot is escaped (".a" gives "%2Ea"), so no result is "." or ".." or matches the
        // ".new-" temporary files.
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || (c == '.' && !out.empty())) {
            out += char(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    if (out.empty())
        out.push_back('%');
    constexpr std::size_t kMax = 180;
    if (out.size() > kMax) {
        // FNV-1a over the original name keeps names that share a long prefix apart.
        uint64_t h = 1469598103934665603ull;
        for (unsigned char c : name)
            h = (h ^ c) * 1099511628211ull;
        char tail[24];
        std::snprintf(tail, sizeof tail, "~%016llx", static_cast<unsigned long long>(h));
        // Keeps 163 characters; "~" and 16 hex digits bring the total back to 180.
        out.resize(kMax - 17);
        out.append(tail);
    }
    return out;
}

bool ownedPrivately(int fd)
{
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

} // namespace kv::ipc::detail
