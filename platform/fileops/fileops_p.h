#pragma once
// Internals shared by the fileops sources.

#include "platform/fileops/fileops.h"
#include "platform/fileops/faultinject.h"

#include <string>
#include <utility>

namespace kv::fileops::detail {

class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)) {}
    UniqueFd& operator=(UniqueFd&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_fd = std::exchange(o.m_fd, -1);
        }
        return *this;
    }
    ~UniqueFd() { reset(); }
    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void reset(int fd = -1);
    // Closes and reports the close result: data of a written file can fail only at close.
    int close();

private:
    int m_fd = -1;
};

// An Error from the current errno.
Unexpected<Error> errnoFail(const std::string& what, const fs::path& path);
Unexpected<Error> errnoFail(int code, const std::string& what, const fs::path& path);

Status fsyncFolder(const fs::path& folder);

// Renames without replacing an existing target (EEXIST), atomically where the file system allows.
int renameNoReplace(const fs::path& from, const fs::path& to);

// Copies everything of the moved item beside `to` and puts it in place; used when a rename
// crosses file systems. The source is left as it was.
Status copyAcross(const fs::path& from, const fs::path& to, Overwrite overwrite);

// Copies the regular file `from` into `into`, a new empty file the caller made exclusively (no
// sibling and rename: nobody else knows the name yet), with from's permission bits and times,
// and fsyncs it unless sync is false. `into` is removed on a failure.
Status copyIntoNewFile(const fs::path& from, const fs::path& into, bool sync = true);

// The errno an armed test fault injector wants this call at point to fail with (errno is set
// too), or 0 to go on.
int injectedFault(testing::FaultPoint point);

// rename(2) and renameat2(2) through the fault injector.
int sysRename(const fs::path& from, const fs::path& to);

} // namespace kv::fileops::detail
