/*
 * Lets processes of one user find each other's windows and exchange messages through a folder per
 * window, which holds an info file and a Unix socket. Window::create builds that folder under a
 * temporary name, locks the info file and renames the folder to the window's id; the lock, held as
 * long as the window lives, is what lookups probe to tell live endpoints from dead ones. A sender
 * opens one connection per message and writes one frame, and a send then waits for its answer on
 * the same connection. The receiver handles queued connections when it calls dispatch. A
 * process-wide map of its own windows lets a send from the creating thread call the handler
 * directly, where waiting for a dispatch would block forever.
 */
#include "platform/base/log.h"
#include "platform/ipc/ipc.h"
#include "platform/ipc/ipc_p.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <thread>

namespace kv::ipc {

using detail::errnoError;
using detail::Fd;
using Clock = std::chrono::steady_clock;

namespace {

// Frames are little-endian. Request: magic, kind, msg, hwnd (u32 each), wParam (u64), lParam
// (i64), data length (u32), data. Answer to a send: magic (u32), result (i64).
constexpr uint32_t kFrameMagic = 0x314D564B; // "KVM1"
constexpr uint32_t kReplyMagic = 0x3152564B; // "KVR1"
constexpr uint32_t kInfoMagic = 0x3157564B;  // "KVW1"
constexpr uint32_t kKindSend = 1;
constexpr uint32_t kKindPost = 2;
// Four u32, two 64-bit parameters and the u32 data length: 16 + 16 + 4 = 36. An answer is 4 + 8 =
// 12. Both sides use these offsets as plain numbers, so a change of layout has to touch
// deliverFrame, serveOne and sendMessage together.
constexpr std::size_t kHeaderSize = 36;
constexpr std::size_t kReplySize = 12;
constexpr std::size_t kMaxInfo = 64 * 1024;
// A peer has this long to hand over a whole frame once it is connected.
constexpr auto kFrameDeadline = std::chrono::seconds(2);
constexpr auto kPostDeadline = std::chrono::seconds(2);
// A half-made endpoint older than this belongs to a process that died while making it.
constexpr int kStaleNewSeconds = 60;

// Lowest byte first whatever the machine's own order is: 0x01020304 is stored as 04 03 02 01. The
// caller provides the room.
void put32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
void put64(uint8_t* p, uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        p[i] = uint8_t(v >> (8 * i));
}
// Starts at the highest byte and shifts it up, which undoes put32 and needs no alignment of `p`.
uint32_t get32(const uint8_t* p)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}
uint64_t get64(const uint8_t* p)
{
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// Always eight upper-case digits, so 65538 becomes "00010002". It is the endpoint's folder name,
// and liveWindows accepts no other shape.
std::string hwndName(HWND hwnd)
{
    char name[16];
    std::snprintf(name, sizeof name, "%08X", unsigned(hwnd));
    return name;
}

// Waits until fd is ready for events or the deadline passes.
bool waitFor(int fd, short events, Clock::time_point deadline)
{
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0)
            left = 0;
        pollfd p{fd, events, 0};
        int r = ::poll(&p, 1, int(std::min<long long>(left, 60000)));
        if (r > 0)
            return true;
        if (r == 0 && Clock::now() >= deadline) {
            // poll sets no errno when its time runs out. Callers turn errno into an error and
            // compare its code with ETIMEDOUT, so it has to be set here.
            errno = ETIMEDOUT;
            return false;
        }
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// Relies on a non-blocking socket: a blocking send would not come back to look at the deadline. A
// partial send moves the pointer on and goes round again.
Status writeAll(int fd, const uint8_t* data, std::size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        // Without MSG_NOSIGNAL, a peer that has closed its end would raise SIGPIPE and by default
        // end the whole process; with it, send fails with EPIPE.
        ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n > 0) {
            data += n;
            size -= std::size_t(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            if (!waitFor(fd, POLLOUT, deadline))
                return errnoError("cannot send");
        } else {
            return errnoError("cannot send");
        }
    }
    return {};
}

// Succeeds only with all `size` bytes. A peer that closes earlier gives kBadFrame, so a cut-off
// frame is never taken for a whole one.
Status readAll(int fd, uint8_t* data, std::size_t size, Clock::time_point deadline)
{
    while (size > 0) {
        ssize_t n = ::recv(fd, data, size, 0);
        if (n > 0) {
            data += n;
            size -= std::size_t(n);
        } else if (n == 0) {
            return fail(kBadFrame, "the peer closed the connection");
        } else if (errno == EAGAIN || errno == EINTR) {
            if (!waitFor(fd, POLLIN, deadline))
                return errnoError("cannot receive");
        } else {
            return errnoError("cannot receive");
        }
    }
    return {};
}

// A socket address for dir/name. sun_path holds 107 bytes; a longer path is reached through
// the folder's descriptor, which `hold` keeps open while the address is used.
bool socketAddress(const std::string& dir, const char* name, sockaddr_un& addr, Fd& hold)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    std::string path = dir + "/" + name;
    // The comparison is >= because the closing zero has to fit as well. The detour through /proc
    // gives a short path such as "/proc/self/fd/7/sock", valid only while that descriptor is open,
    // so `hold` has to outlive the bind or connect.
    if (path.size() >= sizeof addr.sun_path) {
        hold = Fd(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!hold)
            return false;
        path = "/proc/self/fd/" + std::to_string(hold.get()) + "/" + name;
        if (path.size() >= sizeof addr.sun_path)
            return false;
    }
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// The kernel recorded these credentials when the connection was set up, so the peer cannot choose
// them. A failed query counts as another user.
bool peerIsThisUser(int fd)
{
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

struct Info {
    // Not part of the info file, which is written before an id is chosen; liveWindows fills it in
    // from the folder's name.
    HWND hwnd = 0;
    uint64_t created = 0;
    std::string className;
    std::string title;
};

std::string makeInfo(uint64_t created, std::string_view className, std::string_view title)
{
    // Fixed part: magic, pid, creation time and class length at offsets 0, 4, 8 and 16. The class
    // follows, then the title's length and the title, so class "AB" and title "C" give 20 + 2 + 4
    // + 1 = 27 bytes. `p` points into `out` and must not be used once the appends below may have
    // moved the string.
    std::string out(20, '\0');
    auto* p = reinterpret_cast<uint8_t*>(out.data());
    put32(p, kInfoMagic);
    put32(p + 4, uint32_t(::getpid()));
    put64(p + 8, created);
    put32(p + 16, uint32_t(className.size()));
    out += className;
    uint8_t len[4];
    put32(len, uint32_t(title.size()));
    out.append(reinterpret_cast<char*>(len), 4);
    out += title;
    return out;
}

std::optional<Info> parseInfo(std::string_view bytes)
{
    auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    // 24 is the shortest file, with 20 fixed bytes and the title's length. It also keeps the
    // subtraction below from wrapping round.
    if (bytes.size() < 24 || get32(p) != kInfoMagic)
        return std::nullopt;
    Info info;
    info.created = get64(p + 8);
    std::size_t classLen = get32(p + 16);
    if (classLen > bytes.size() - 24)
        return std::nullopt;
    info.className = std::string(bytes.substr(20, classLen));
    std::size_t at = 20 + classLen;
    std::size_t titleLen = get32(p + at);
    // The title has to fill the rest exactly, so a cut-off file and one with extra bytes are both
    // refused. In a 27-byte file with a class of 2, `at` is 22 and the title must be 27 - 22 - 4 =
    // 1 byte long.
    if (titleLen != bytes.size() - at - 4)
        return std::nullopt;
    info.title = std::string(bytes.substr(at + 4, titleLen));
    return info;
}

// rmdir takes only an empty folder, so the two files go first. Errors are ignored: another process
// may have removed the same endpoint already.
void removeEndpoint(const std::string& path)
{
    ::unlink((path + "/sock").c_str());
    ::unlink((path + "/info").c_str());
    ::rmdir(path.c_str());
}

// Opens an endpoint's info file and tells whether its owner still holds it. A file of another
// user is never trusted; a published endpoint whose owner has ended is removed. An endpoint still
// being made (removeDead false) is not: its maker takes the lock just after creating the file.
enum class Liveness { Alive, Dead, Foreign, Missing };
// The lock asked for is a shared one, so two lookups at the same moment both get it and neither
// mistakes the other for a living owner. flock ties a lock to the open file, not to the process,
// so a process can probe its own windows as well: this separate open conflicts with the lock the
// window holds.
Liveness probe(const std::string& path, Fd& info, bool removeDead = true)
{
    // With O_NOFOLLOW a symbolic link in place of the info file fails to open with an error other
    // than ENOENT, and so counts as foreign.
    info = Fd(::open((path + "/info").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!info)
        return errno == ENOENT ? Liveness::Missing : Liveness::Foreign;
    if (!detail::ownedPrivately(info.get()))
        return Liveness::Foreign;
    // The owner holds an exclusive lock for its whole life; the kernel drops it when it ends.
    if (::flock(info.get(), LOCK_SH | LOCK_NB) == 0) {
        if (removeDead)
            removeEndpoint(path);
        return Liveness::Dead;
    }
    return Liveness::Alive;
}

bool olderThan(const std::string& path, int seconds)
{
    struct stat st {};
    // False when the path cannot be examined, so in doubt nothing is removed. The comparison is
    // strict: with a limit of 60, an age of 61 seconds is the first that counts.
    return ::lstat(path.c_str(), &st) == 0 && std::time(nullptr) - st.st_mtime > seconds;
}

std::vector<Info> liveWindows()
{
    std::vector<Info> out;
    auto dir = detail::privateFolder("windows");
    if (!dir)
        return out;
    DIR* d = ::opendir(dir->c_str());
    if (d == nullptr)
        return out;
    while (dirent* e = ::readdir(d)) {
        std::string name = e->d_name;
        std::string path = *dir + "/" + name;
        // Endpoints with a temporary name are never listed. One is removed only if nobody holds
        // its lock and it is past the age limit, because a maker is briefly without a lock, or
        // even without an info file, in normal work.
        if (name.rfind(".new-", 0) == 0) {
            Fd info;
            Liveness l = probe(path, info, false);
            if ((l == Liveness::Missing || l == Liveness::Dead) && olderThan(path, kStaleNewSeconds))
                removeEndpoint(path);
            continue;
        }
        // Skips "." and ".." and whatever else is no window id, and guarantees that the std::stoul
        // below gets eight hex digits and cannot throw.
        if (name.size() != 8 || name.find_first_not_of("0123456789ABCDEF") != std::string::npos)
            continue;
        Fd info;
        if (probe(path, info) != Liveness::Alive)
            continue;
        std::string bytes;
        char buf[4096];
        ssize_t n;
        while ((n = ::read(info.get(), buf, sizeof buf)) > 0 && bytes.size() <= kMaxInfo)
            bytes.append(buf, std::size_t(n));
        auto parsed = parseInfo(bytes);
        if (!parsed)
            continue;
        parsed->hwnd = HWND(std::stoul(name, nullptr, 16));
        out.push_back(std::move(*parsed));
    }
    ::closedir(d);
    // Newest first, and the id settles equal times, so the order does not depend on readdir.
    // findWindow needs this: it lists anew for each step of a walk and has to find the same
    // sequence again.
    std::sort(out.begin(), out.end(), [](const Info& a, const Info& b) {
        return a.created != b.created ? a.created > b.created : a.hwnd > b.hwnd;
    });
    return out;
}

Expected<Fd> connectTo(HWND hwnd, Clock::time_point deadline)
{
    auto dir = detail::privateFolder("windows");
    if (!dir)
        return fail(dir.error().code, dir.error().message);
    std::string path = *dir + "/" + hwndName(hwnd);
    Fd info;
    // Probing first separates a foreign window from one that does not exist, and clears away a
    // dead endpoint in passing. Missing and dead both end as kNoWindow.
    switch (probe(path, info)) {
    case Liveness::Alive:
        break;
    case Liveness::Foreign:
        log::warning("ipc", "window " + hwndName(hwnd) + " is not this user's; not used");
        return fail(kForeign, "window " + hwndName(hwnd) + " belongs to another user");
    default:
        return fail(kNoWindow, "no window " + hwndName(hwnd));
    }
    // The socket is checked before it is used: lstat does not follow a link, so the entry itself
    // has to be a socket owned by this user.
    struct stat st {};
    if (::lstat((path + "/sock").c_str(), &st) != 0)
        return fail(kNoWindow, "no window " + hwndName(hwnd));
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) {
        log::warning("ipc", "socket of window " + hwndName(hwnd) + " is not this user's; not used");
        return fail(kForeign, "window " + hwndName(hwnd) + " belongs to another user");
    }
    sockaddr_un addr{};
    Fd hold;
    if (!socketAddress(path, "sock", addr, hold))
        return fail(ENAMETOOLONG, "socket path too long");
    // Non-blocking, so that a full backlog shows up as EAGAIN below rather than as a connect that
    // waits past the deadline.
    Fd s(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!s)
        return errnoError("cannot make a socket");
    for (;;) {
        if (::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
            break;
        if (errno == EINTR)
            continue;
        // A full backlog: the receiver is not accepting; try again until the deadline.
        if (errno == EAGAIN) {
            // Tested after the attempt, so even a deadline of now gets one try.
            if (Clock::now() >= deadline)
                return fail(kTimedOut, "window " + hwndName(hwnd) + " does not accept messages");
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // The window can end between the probe and this connect. Its socket file may still be
        // there with nobody listening, or already be gone; both mean the same to the caller.
        if (errno == ECONNREFUSED || errno == ENOENT)
            return fail(kNoWindow, "window " + hwndName(hwnd) + " is gone");
        return errnoError("cannot connect to window " + hwndName(hwnd));
    }
    // The check above looked at the file; this one asks the kernel who is listening at the other
    // end, before a byte of the message is sent.
    if (!peerIsThisUser(s.get())) {
        log::warning("ipc", "window " + hwndName(hwnd) + " is served by another user; not used");
        return fail(kForeign, "window " + hwndName(hwnd) + " belongs to another user");
    }
    return s;
}

Expected<Fd> deliverFrame(HWND hwnd, uint32_t kind, UINT msg, WPARAM wParam, LPARAM lParam,
                          std::span<const uint8_t> data, Clock::time_point deadline)
{
    // Checked before connecting, so an oversized message costs the receiver nothing, and the
    // length is known to be acceptable when it goes into its u32 field.
    if (data.size() > kMaxMessageData)
        return fail(EMSGSIZE, "message data too large");
    auto s = connectTo(hwnd, deadline);
    if (!s)
        return s;
    // Header and data go into one buffer and out through one writeAll. For 5 bytes of data the
    // frame has 41 bytes, with 5 stored at offset 32.
    std::vector<uint8_t> frame(kHeaderSize + data.size());
    put32(frame.data(), kFrameMagic);
    put32(frame.data() + 4, kind);
    put32(frame.data() + 8, msg);
    put32(frame.data() + 12, hwnd);
    put64(frame.data() + 16, uint64_t(wParam));
    put64(frame.data() + 24, uint64_t(lParam));
    put32(frame.data() + 32, uint32_t(data.size()));
    if (!data.empty())
        std::memcpy(frame.data() + kHeaderSize, data.data(), data.size());
    if (auto w = writeAll(s->get(), frame.data(), frame.size(), deadline); !w)
        return fail(w.error().code == ETIMEDOUT ? kTimedOut : w.error().code, w.error().message);
    // The connection goes back to the caller still open, because a send reads its answer from it.
    // A post just lets it go; on a Unix socket the receiver can still read what was written before
    // the close.
    return s;
}

// Windows of this process, so a send from a window's own thread calls its handler directly.
struct LocalWindow {
    Handler handler;
    std::thread::id thread;
};
// Guards g_local, which any thread may reach through create, the destructor or sendMessage. It
// must not be held while a handler runs.
std::mutex g_localMutex;
std::map<HWND, LocalWindow> g_local;

} // namespace

Expected<std::unique_ptr<Window>> Window::create(std::string_view className, std::string_view title, Handler handler)
{
    auto dir = detail::privateFolder("windows");
    if (!dir)
        return fail(dir.error().code, dir.error().message);
    // Made inside the same folder as its final name, because a rename cannot cross file systems.
    // mkdtemp creates it for the owner alone.
    std::string tmp = *dir + "/.new-XXXXXX";
    if (::mkdtemp(tmp.data()) == nullptr)
        return errnoError("cannot make an endpoint");

    std::unique_ptr<Window> w(new Window);
    w->m_class = std::string(className);
    w->m_title = std::string(title);
    w->m_handler = std::move(handler);
    // The error is an argument, so errno has been read before removeEndpoint's own calls can
    // overwrite it. Until the rename below m_dir is empty, so the destructor of `w` removes
    // nothing and this cleanup is the one that counts.
    auto abandon = [&](Unexpected<Error> e) -> Expected<std::unique_ptr<Window>> {
        removeEndpoint(tmp);
        return e;
    };

    // O_EXCL insists on a new file. The lock is taken without LOCK_NB because a lookup may be
    // probing the file at this instant with its short shared lock; waiting for it is better than
    // failing.
    Fd lock(::open((tmp + "/info").c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock || ::flock(lock.get(), LOCK_EX) != 0)
        return abandon(errnoError("cannot make an endpoint"));
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // Wall-clock nanoseconds, comparable between processes, which is what sorting windows of
    // different owners needs.
    std::string info = makeInfo(uint64_t(now.tv_sec) * 1000000000ull + uint64_t(now.tv_nsec), className, title);
    if (::write(lock.get(), info.data(), info.size()) != ssize_t(info.size()))
        return abandon(errnoError("cannot write an endpoint"));

    Fd listen(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    sockaddr_un addr{};
    Fd hold;
    if (!listen || !socketAddress(tmp, "sock", addr, hold))
        return abandon(errnoError("cannot make a socket"));
    // The mode is set while the folder still has its temporary name, so no one finds the socket
    // under an id before it is private and listening. The later rename does no harm: a Unix socket
    // is reached through its file, not through the path it was bound to.
    if (::bind(listen.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::chmod((tmp + "/sock").c_str(), 0600) != 0 || ::listen(listen.get(), 64) != 0)
        return abandon(errnoError("cannot listen"));

    // Publish the finished endpoint under a free id in one step; the lock is already held, so
    // nobody can take it for a dead one.
    std::random_device seed;
    std::mt19937 rng(seed() ^ uint32_t(::getpid()));
    for (int attempt = 0; attempt < 64 && w->m_hwnd == 0; ++attempt) {
        // Gives even ids from 0x00010000 to 0x7FFEFFFE, so 0 stays free to mean no window. A draw
        // of 3 makes 0x00010003, and clearing the lowest bit leaves 0x00010002.
        HWND id = HWND(0x00010000u + (rng() % 0x7FFE0000u)) & ~HWND(1);
        std::string final = *dir + "/" + hwndName(id);
        // A plain rename could replace an empty folder of that name. RENAME_NOREPLACE refuses a
        // taken name instead, and the loop draws another id, up to 64 times.
        if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, final.c_str(), RENAME_NOREPLACE) == 0) {
            w->m_hwnd = id;
            w->m_dir = final;
        } else if (errno != EEXIST && errno != ENOTEMPTY) {
            return abandon(errnoError("cannot publish an endpoint"));
        }
    }
    if (w->m_hwnd == 0)
        return abandon(fail(EEXIST, "no free window id"));
    // The window takes over both descriptors only now that nothing can fail any more. m_lock has
    // to stay open for the window's whole life, since closing it would make the endpoint look
    // dead.
    w->m_listen = listen.release();
    w->m_lock = lock.release();
    {
        std::lock_guard g(g_localMutex);
        // Records the creating thread: only sends from this thread take the direct path in
        // sendMessage.
        g_local[w->m_hwnd] = LocalWindow{w->m_handler, std::this_thread::get_id()};
    }
    return w;
}

Window::~Window()
{
    {
        // First out of the map, so that no further direct call can start. Then the endpoint is
        // deleted while the lock is still held, and the lock is closed last, so no lookup sees a
        // folder that looks dead while this one is removing it.
        std::lock_guard g(g_localMutex);
        g_local.erase(m_hwnd);
    }
    if (!m_dir.empty())
        removeEndpoint(m_dir);
    if (m_listen >= 0)
        ::close(m_listen);
    if (m_lock >= 0)
        ::close(m_lock);
}

int Window::dispatch(int waitMs)
{
    // Zero or a negative wait only handles what is already queued. The result of poll is not
    // needed, because accept4 on the non-blocking socket finds out by itself whether anything is
    // there.
    if (waitMs > 0) {
        pollfd p{m_listen, POLLIN, 0};
        ::poll(&p, 1, waitMs);
    }
    int delivered = 0;
    // Takes connections until the queue is empty, so one call may deliver several messages.
    // Refused or damaged ones are not counted, and the result can be 0 even though something
    // arrived.
    for (;;) {
        Fd c(::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!c) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (serveOne(c.get()))
            ++delivered;
    }
    return delivered;
}

bool Window::serveOne(int c)
{
    if (!peerIsThisUser(c)) {
        log::warning("ipc", "message from another user refused");
        return false;
    }
    // One deadline for header and data together, so a peer that stalls halfway holds up the
    // receiving thread for about two seconds at most.
    auto deadline = Clock::now() + kFrameDeadline;
    uint8_t head[kHeaderSize];
    if (!readAll(c, head, sizeof head, deadline))
        return false;
    uint32_t kind = get32(head + 4);
    uint32_t size = get32(head + 32);
    // The size is checked here, before the allocation below trusts it. The window id has to match
    // too, so a frame meant for another window is not delivered to this one.
    if (get32(head) != kFrameMagic || (kind != kKindSend && kind != kKindPost) || get32(head + 12) != m_hwnd
        || size > kMaxMessageData) {
        log::warning("ipc", "damaged message refused");
        return false;
    }
    std::vector<uint8_t> data(size);
    if (size > 0 && !readAll(c, data.data(), size, deadline))
        return false;
    // The message refers to `data`, which ends with this call, so a handler that wants to keep the
    // bytes has to copy them.
    Message m{get32(head + 8), WPARAM(get64(head + 16)), LPARAM(get64(head + 24)), data};
    LRESULT result = 0;
    // A handler that throws a std::exception leaves the result at 0. The sender still gets its
    // answer instead of waiting for its timeout, and the message counts as delivered.
    try {
        result = m_handler ? m_handler(m) : 0;
    } catch (const std::exception& e) {
        log::error("ipc", std::string("message handler failed: ") + e.what());
    }
    // The answer gets a deadline of its own, because the handler may have used up the first. A
    // failed write is ignored: the sender may have given up, but the message has been handled.
    if (kind == kKindSend) {
        uint8_t reply[kReplySize];
        put32(reply, kReplyMagic);
        put64(reply + 4, uint64_t(result));
        (void)writeAll(c, reply, sizeof reply, Clock::now() + kFrameDeadline);
    }
    return true;
}

std::vector<HWND> windows(std::optional<std::string_view> className, std::optional<std::string_view> title)
{
    std::vector<HWND> out;
    // A missing name matches any window; a given one has to be equal in full and in case.
    for (const Info& i : liveWindows())
        if ((!className || i.className == *className) && (!title || i.title == *title))
            out.push_back(i.hwnd);
    return out;
}

HWND findWindow(std::optional<std::string_view> className, std::optional<std::string_view> title, HWND after)
{
    std::vector<HWND> all = windows(className, title);
    auto it = all.begin();
    // With the list {C, B, A}, `after` B gives A, and `after` A gives 0. If `after` has closed in
    // the meantime its place is unknown, so the walk ends with 0 rather than starting over.
    if (after != 0) {
        it = std::find(all.begin(), all.end(), after);
        if (it == all.end())
            return 0;
        ++it;
    }
    return it == all.end() ? 0 : *it;
}

bool isWindow(HWND hwnd)
{
    auto dir = detail::privateFolder("windows");
    // The id 0 stands for no window and is turned away before a path is built. Like the other
    // lookups, this one removes an endpoint it finds dead.
    if (!dir || hwnd == 0)
        return false;
    Fd info;
    return probe(*dir + "/" + hwndName(hwnd), info) == Liveness::Alive;
}

Expected<LRESULT> sendMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::span<const uint8_t> data,
                              int timeoutMs)
{
    // The handler is copied under the lock and called after the lock is released. It may itself
    // send messages or create and close windows, which take the same non-recursive mutex. On this
    // direct path timeoutMs plays no part.
    Handler direct;
    {
        std::lock_guard g(g_localMutex);
        auto it = g_local.find(hwnd);
        if (it != g_local.end() && it->second.thread == std::this_thread::get_id())
            direct = it->second.handler;
    }
    if (direct)
        return direct(Message{msg, wParam, lParam, data});

    // One deadline covers connecting, writing and waiting for the answer. A negative timeout
    // counts as 0.
    auto deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    auto s = deliverFrame(hwnd, kKindSend, msg, wParam, lParam, data, deadline);
    if (!s)
        return fail(s.error().code, s.error().message);
    uint8_t reply[kReplySize];
    // Silence and a closed connection are told apart: the first is kTimedOut, while a receiver
    // that ended or dropped the frame without answering gives kNoWindow.
    if (auto r = readAll(s->get(), reply, sizeof reply, deadline); !r) {
        if (r.error().code == ETIMEDOUT)
            return fail(kTimedOut, "window " + hwndName(hwnd) + " did not answer in time");
        return fail(kNoWindow, "window " + hwndName(hwnd) + " did not answer: " + r.error().message);
    }
    if (get32(reply) != kReplyMagic)
        return fail(kBadFrame, "damaged answer");
    // Going through int64_t brings the sign back: -5 travels as 0xFFFFFFFFFFFFFFFB.
    return LRESULT(int64_t(get64(reply + 4)));
}

Status postMessage(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, std::span<const uint8_t> data)
{
    // Success means that the frame was written, not that the handler has run. The call can still
    // take up to two seconds if the receiver's queue is full.
    auto s = deliverFrame(hwnd, kKindPost, msg, wParam, lParam, data, Clock::now() + kPostDeadline);
    if (!s)
        return fail(s.error().code, s.error().message);
    return {};
}

} // namespace kv::ipc

namespace {
std::optional<std::string_view> optionalName(const char* s)
{
    // A null pointer means any name, as in the Windows calls these functions follow.
    return s == nullptr ? std::nullopt : std::optional<std::string_view>(s);
}
} // namespace

HWND FindWindowA(const char* className, const char* title)
{
    return kv::ipc::findWindow(optionalName(className), optionalName(title));
}

HWND FindWindowExA(HWND parent, HWND childAfter, const char* className, const char* title)
{
    // Windows here have no children, so a search below a parent finds nothing.
    if (parent != 0)
        return 0;
    return kv::ipc::findWindow(optionalName(className), optionalName(title), childAfter);
}

BOOL IsWindow(HWND hwnd)
{
    return kv::ipc::isWindow(hwnd) ? TRUE : FALSE;
}
