#pragma once
// Private helpers of the ipc module: the private folders, name sanitising and descriptors.

#include "platform/base/expected.h"

#include <string>
#include <string_view>

namespace kv::ipc::detail {

// <runtime>/<sub>, created mode 0700 and checked: a real folder of this user that nobody else
// can enter. Error kForeign (EACCES) when the check fails.
Expected<std::string> privateFolder(std::string_view sub);

// A file name for any object name: [A-Za-z0-9._-] kept, other bytes as %XX; a long result is cut
// and ends in a hash of the whole name so names stay distinct.
std::string sanitise(std::string_view name);

// Whether fd is a file of this user that group and others cannot use.
bool ownedPrivately(int fd);

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    Fd(Fd&& o) noexcept : m_fd(o.release()) {}
    Fd& operator=(Fd&& o) noexcept;
    ~Fd();
    int get() const { return m_fd; }
    int release()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd;
    }
    explicit operator bool() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

Unexpected<Error> errnoError(std::string_view what);

} // namespace kv::ipc::detail
