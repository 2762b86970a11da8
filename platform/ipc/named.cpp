// Named shared memory, named mutexes, the single-instance helper and DDE execute.

#include "platform/base/log.h"
#include "platform/ipc/ipc.h"
#include "platform/ipc/ipc_p.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <utility>

namespace kv::ipc {

using detail::errnoError;
using detail::Fd;

namespace {

// The class every DDE service window is registered under; its title is the service name.
constexpr std::string_view kDdeClass = "Kelvara DDE Server";
constexpr UINT kWmDdeExecute = 0x03E8;

bool sameFile(int fd, const std::string& path)
{
    struct stat a {}, b {};
    return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Takes a shared hold on an existing block, or finds that no process holds it any more (its
// last holder ended without removing it): then the stale file is removed and false returned.
bool holdExisting(int fd, const std::string& path)
{
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        if (sameFile(fd, path))
            ::unlink(path.c_str());
        return false;
    }
    return ::flock(fd, LOCK_SH) == 0;
}

} // namespace

// Each holder of a block keeps a shared flock on it for as long as it has it open; the file lives
// in the private runtime folder, so no other user can see, make or squat on a name.
Expected<SharedMemory> SharedMemory::create(std::string_view name, std::size_t size)
{
    if (size == 0)
        return fail(EINVAL, "shared memory of size 0");
    auto dir = detail::privateFolder("shm");
    if (!dir)
        return fail(dir.error().code, dir.error().message);
    const std::string path = *dir + "/" + detail::sanitise(name);

    for (int attempt = 0; attempt < 8; ++attempt) {
        // Make the block under a private name, hold it and size it, then publish it in one step.
        std::string tmp = *dir + "/.new-XXXXXX";
        Fd fd(::mkostemp(tmp.data(), O_CLOEXEC));
        if (!fd)
            return errnoError("cannot make shared memory");
        bool made = ::flock(fd.get(), LOCK_SH) == 0 && ::ftruncate(fd.get(), off_t(size)) == 0;
        if (made && ::link(tmp.c_str(), path.c_str()) == 0) {
            ::unlink(tmp.c_str());
            SharedMemory m;
            m.m_path = path;
            m.m_size = size;
            m.m_data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
            if (m.m_data == MAP_FAILED) {
                m.m_data = nullptr;
                return errnoError("cannot map shared memory");
            }
            m.m_fd = fd.release();
            return m;
        }
        int e = errno;
        ::unlink(tmp.c_str());
        if (!made || e != EEXIST) {
            errno = e;
            return errnoError("cannot make shared memory");
        }
        auto existing = open(name);
        if (existing) {
            existing->m_existed = true;
            return existing;
        }
        if (existing.error().code != ENOENT)
            return existing;
        // It ended between our attempt and the open: try again.
    }
    return fail(EAGAIN, "shared memory name keeps changing");
}

Expected<SharedMemory> SharedMemory::open(std::string_view name)
{
    auto dir = detail::privateFolder("shm");
    if (!dir)
        return fail(dir.error().code, dir.error().message);
    const std::string path = *dir + "/" + detail::sanitise(name);
    Fd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return errno == ENOENT ? fail(ENOENT, "no shared memory of that name") : errnoError("cannot open shared memory");
    if (!detail::ownedPrivately(fd.get())) {
        log::warning("ipc", "shared memory " + path + " is not this user's; not used");
        return fail(kForeign, "shared memory belongs to another user");
    }
    if (!holdExisting(fd.get(), path))
        return fail(ENOENT, "no shared memory of that name");
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return errnoError("cannot read shared memory");
    SharedMemory m;
    m.m_path = path;
    m.m_size = std::size_t(st.st_size);
    if (m.m_size > 0) {
        m.m_data = ::mmap(nullptr, m.m_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
        if (m.m_data == MAP_FAILED) {
            m.m_data = nullptr;
            return errnoError("cannot map shared memory");
        }
    }
    m.m_fd = fd.release();
    return m;
}

SharedMemory::SharedMemory(SharedMemory&& o) noexcept
    : m_fd(std::exchange(o.m_fd, -1)), m_data(std::exchange(o.m_data, nullptr)), m_size(std::exchange(o.m_size, 0)),
      m_existed(o.m_existed), m_path(std::move(o.m_path))
{
}

SharedMemory& SharedMemory::operator=(SharedMemory&& o) noexcept
{
    if (this != &o) {
        close();
        m_fd = std::exchange(o.m_fd, -1);
        m_data = std::exchange(o.m_data, nullptr);
        m_size = std::exchange(o.m_size, 0);
        m_existed = o.m_existed;
        m_path = std::move(o.m_path);
    }
    return *this;
}

SharedMemory::~SharedMemory()
{
    close();
}

void SharedMemory::close()
{
    if (m_data != nullptr)
        ::munmap(m_data, m_size);
    m_data = nullptr;
    if (m_fd >= 0) {
        // The last holder removes the name, as the block ends with its last handle.
        if (::flock(m_fd, LOCK_EX | LOCK_NB) == 0 && sameFile(m_fd, m_path))
            ::unlink(m_path.c_str());
        ::close(m_fd);
        m_fd = -1;
    }
}

// Lock files are never removed: removing one while another process opens it would let two
// processes hold "the same" mutex.
Expected<NamedMutex> NamedMutex::create(std::string_view name)
{
    auto dir = detail::privateFolder("locks");
    if (!dir)
        return fail(dir.error().code, dir.error().message);
    const std::string path = *dir + "/" + detail::sanitise(name);
    Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd)
        return errnoError("cannot open the mutex " + path);
    if (!detail::ownedPrivately(fd.get())) {
        log::warning("ipc", "mutex " + path + " is not this user's; not used");
        return fail(kForeign, "mutex belongs to another user");
    }
    NamedMutex m;
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0)
        m.m_held = true;
    else if (errno != EWOULDBLOCK)
        return errnoError("cannot lock the mutex " + path);
    m.m_fd = fd.release();
    return m;
}

bool NamedMutex::isHeld(std::string_view name)
{
    auto dir = detail::privateFolder("locks");
    if (!dir)
        return false;
    Fd fd(::open((*dir + "/" + detail::sanitise(name)).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd)
        return false;
    return ::flock(fd.get(), LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
}

NamedMutex::NamedMutex(NamedMutex&& o) noexcept : m_fd(std::exchange(o.m_fd, -1)), m_held(std::exchange(o.m_held, false))
{
}

NamedMutex& NamedMutex::operator=(NamedMutex&& o) noexcept
{
    if (this != &o) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = std::exchange(o.m_fd, -1);
        m_held = std::exchange(o.m_held, false);
    }
    return *this;
}

NamedMutex::~NamedMutex()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

Expected<SingleInstance> SingleInstance::acquire(std::string_view name)
{
    auto m = NamedMutex::create(name);
    if (!m)
        return fail(m.error().code, m.error().message);
    return SingleInstance(std::move(*m));
}

Expected<std::unique_ptr<DdeServer>> DdeServer::create(std::string_view service, ExecuteHandler handler)
{
    auto window = Window::create(kDdeClass, service, [handler = std::move(handler)](const Message& m) -> LRESULT {
        if (m.msg != kWmDdeExecute)
            return 0;
        handler(std::string_view(reinterpret_cast<const char*>(m.data.data()), m.data.size()));
        return 1;
    });
    if (!window)
        return fail(window.error().code, window.error().message);
    std::unique_ptr<DdeServer> server(new DdeServer);
    server->m_window = std::move(*window);
    return server;
}

Status ddeExecute(std::string_view service, std::string_view command)
{
    HWND hwnd = findWindow(kDdeClass, service);
    if (hwnd == 0)
        return fail(kNoWindow, "no DDE service " + std::string(service));
    return postMessage(hwnd, kWmDdeExecute, 0, 0,
                       std::span(reinterpret_cast<const uint8_t*>(command.data()), command.size()));
}

} // namespace kv::ipc
