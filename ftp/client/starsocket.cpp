/*
 * Wraps one non-blocking IPv4 TCP descriptor and turns its readiness into Winsock-style events. A
 * watch reports readable or writable to `ready`, which works out from the socket's state whether
 * that means a finished connect, a waiting connection, data, or the end of the stream, and calls
 * the matching handler. Read events are one-shot: `ready` switches them off and `Receive` or
 * `Accept` switches them on again, so a handler that does neither hears nothing more. Name lookup
 * runs on a thread of its own and comes back through the loop. Failures are left in `LastError` as
 * Winsock numbers, and a countdown closes the socket when a lookup or connect takes too long.
 */
#include "ftp/client/starsocket.h"

#include "platform/ui/forms/forms.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <csignal>
#include <pthread.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace qvftp {
namespace {

// A function-local static is built on first use, so a resolver can be installed before any other
// set-up here. While it is empty, lookups go to `defaultResolve`.
Resolver& resolverSlot()
{
    static Resolver r;
    return r;
}

// getaddrinfo blocks, so it runs on a detached thread that works only on its own copies. The
// answer is posted to the loop, and `cancelled` is tested there, just before `done`, so a lookup
// cancelled while the answer was queued is still dropped.
void defaultResolve(const std::string& name, std::shared_ptr<LookupToken> token,
                    std::function<void(std::uint16_t, std::uint32_t)> done)
{
    std::thread([name, token, done = std::move(done)] {
        addrinfo hints{};
        hints.ai_family = AF_INET;
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* res = nullptr;
        std::uint16_t error = 0;
        std::uint32_t address = 0;
        // Only the first result is used. The AF_INET hint is what makes the cast to sockaddr_in
        // valid, and the address stays in network byte order, as `m_address` needs it.
        if (getaddrinfo(name.c_str(), nullptr, &hints, &res) != 0 || !res)
            error = kWsaHostNotFound;
        else
            address = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
        if (res)
            freeaddrinfo(res);
        kv::ui::postToLoop([token, done, error, address] {
            if (!token->cancelled)
                done(error, address);
        });
    }).detach();
}

} // namespace

void setResolver(Resolver resolver) { resolverSlot() = std::move(resolver); }

// Zero maps to zero, so an SO_ERROR value can be passed in unchecked. An errno without an entry
// still gives a non-zero number, so a failure never reads as success; ECONNRESET, for example,
// becomes 10054.
std::uint16_t wsaErrorFromErrno(int e)
{
    switch (e) {
    case 0: return 0;
    case EINTR: return 10004;
    case EBADF: return 10009;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: case ENFILE: return 10024;
    case EWOULDBLOCK: return kWsaWouldBlock;
    case EINPROGRESS: return 10036;
    case EALREADY: return 10037;
    case ENOTSOCK: return 10038;
    case EDESTADDRREQ: return 10039;
    case EMSGSIZE: return 10040;
    case EPROTOTYPE: return 10041;
    case ENOPROTOOPT: return 10042;
    case EPROTONOSUPPORT: return 10043;
    case EOPNOTSUPP: return 10045;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ENETRESET: return 10052;
    case ECONNABORTED: return 10053;
    case ECONNRESET: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case EPIPE: case ESHUTDOWN: return 10058;
    case ETIMEDOUT: return kWsaTimedOut;
    case ECONNREFUSED: return kWsaConnRefused;
    case EHOSTDOWN: return 10064;
    case EHOSTUNREACH: return 10065;
    default: return 10000; // no Winsock number of its own
    }
}

TStarSocket::TStarSocket() = default;

// The alive flag falls first, so a lookup answer still queued finds the object gone. The watch
// goes before the descriptor is closed, since the number may be reused at once for something else.
TStarSocket::~TStarSocket()
{
    *m_alive = false;
    if (m_lookup)
        m_lookup->cancelled = true;
    m_watch.reset();
    if (m_socket >= 0)
        ::close(m_socket);
}

bool TStarSocket::LoadWinsock(const std::string&) { return true; }

bool TStarSocket::StartWinsock()
{
    m_started = true;
    return m_started;
}

void TStarSocket::StopWinsock() { m_started = false; }
void TStarSocket::UnloadWinsock() { StopWinsock(); }

void TStarSocket::setWatch(unsigned events)
{
    if (m_watch)
        m_watch->watch(events);
}

// An existing descriptor is kept, so calling this twice does no harm. The new one is non-blocking,
// which is why `Connect` has to expect EINPROGRESS.
void TStarSocket::CreateSocket()
{
    if (m_socket >= 0)
        return;
    LastError = 0;
    m_socket = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_socket < 0) {
        LastError = wsaErrorFromErrno(errno);
        return;
    }
    m_watch = std::make_unique<kv::ui::FdWatch>(m_socket, [this](unsigned ev) { ready(ev); });
}

void TStarSocket::SetAddress(const std::string& dotted)
{
    in_addr a{};
    // inet_addr's answer for text that is no address: all bits set.
    m_address = ::inet_pton(AF_INET, dotted.c_str(), &a) == 1 ? a.s_addr : INADDR_NONE;
}

// Port and address are held in network byte order and copied unchanged into sockaddr_in;
// `LocalPort` converts back.
void TStarSocket::SetPort(std::uint16_t port) { m_port = htons(port); }
void TStarSocket::UseLookupAddress() { m_address = m_lookupAddress; }

std::string TStarSocket::AddressText() const
{
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = m_address;
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

// One lookup at a time: a second call while one is pending is ignored. If the timeout set at the
// end expires, it runs `Close`, which cancels the token, so a late answer has no effect.
void TStarSocket::LookupHost(const std::string& name)
{
    if (m_lookup)
        return;
    LastError = 0;
    m_lookup = std::make_shared<LookupToken>();
    auto token = m_lookup;
    std::weak_ptr<bool> alive = m_alive;
    auto done = [this, alive, token](std::uint16_t error, std::uint32_t address) {
        auto a = alive.lock();
        // The alive test must come first, because `m_lookup` belongs to the object and may be read
        // only while that exists. Comparing tokens rejects the answer to an earlier lookup.
        if (!a || !*a || token->cancelled || token != m_lookup)
            return;
        stopTimer();
        LastError = error;
        if (error == 0)
            m_lookupAddress = address;
        // Cleared before `lookupDone`, so that the handler can start another lookup.
        m_lookup.reset();
        lookupDone();
    };
    if (resolverSlot())
        resolverSlot()(name, token, done);
    else
        defaultResolve(name, token, done);
    StartTimeout(TimeOutArp);
}

void TStarSocket::lookupDone()
{
    if (OnLookupDone)
        OnLookupDone(*this);
}

// Needs `CreateSocket` first. An immediate failure shows only in `LastError` on return; any other
// outcome, even an instant success, arrives later through `OnConnect`.
void TStarSocket::Connect()
{
    LastError = 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = m_port;
    sa.sin_addr.s_addr = m_address;
    if (m_socket < 0) {
        LastError = 10038; // WSAENOTSOCK
        return;
    }
    if (::connect(m_socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        const int e = errno;
        if (e != EINPROGRESS && e != EWOULDBLOCK) {
            LastError = wsaErrorFromErrno(e);
            return;
        }
    }
    // Completion (or failure) shows as the socket turning writable.
    m_connecting = true;
    setWatch(kv::ui::kFdWrite);
    StartTimeout(TimeOutConnect);
}

// With port 0 the system picks a free port, which `LocalPort` then reports. `m_listening` makes
// `ready` treat readability as a waiting connection instead of data.
void TStarSocket::Listen()
{
    LastError = 0;
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = m_port;
    sa.sin_addr.s_addr = m_address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
        LastError = m_socket < 0 ? 10038 : wsaErrorFromErrno(errno);
        return;
    }
    if (::listen(m_socket, 2) != 0) {
        LastError = wsaErrorFromErrno(errno);
        return;
    }
    m_listening = true;
    setWatch(kv::ui::kFdRead);
}

// The calling object takes over the new connection while the listener stays open. Its previous
// descriptor is closed only once accept4 has succeeded, so a failed accept leaves it untouched.
void TStarSocket::Accept(TStarSocket& listener)
{
    LastError = 0;
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    const int fd = ::accept4(listener.m_socket, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    listener.setWatch(kv::ui::kFdRead); // the next connection is announced again
    if (fd < 0) {
        LastError = wsaErrorFromErrno(errno);
        return;
    }
    if (m_socket >= 0) {
        m_watch.reset();
        ::close(m_socket);
    }
    m_socket = fd;
    m_port = peer.sin_port;
    m_address = peer.sin_addr.s_addr;
    Connected = true;
    m_watch = std::make_unique<kv::ui::FdWatch>(m_socket, [this](unsigned ev) { ready(ev); });
    setWatch(kv::ui::kFdRead);
}

// A pending lookup and the timer are ended even when there is no socket; -1 then means there was
// nothing to close. `OnClose` is not called from here.
int TStarSocket::Close()
{
    if (m_lookup) {
        m_lookup->cancelled = true;
        m_lookup.reset();
    }
    stopTimer();
    if (m_socket < 0)
        return -1;
    m_watch.reset();
    const int r = ::close(m_socket);
    LastError = r == 0 ? 0 : wsaErrorFromErrno(errno);
    m_socket = -1;
    Connected = false;
    m_connecting = false;
    m_listening = false;
    return r;
}

// May send less than asked: if 1000 of 4096 bytes fit, it returns 1000 and the caller must offer
// the other 3096 again. A return of 0 with `LastError` 0 means nothing went out yet, and a full
// buffer also arms the write event.
int TStarSocket::send(const void* buffer, int length, int flags)
{
    LastError = 0;
    if (length <= 0)
        return 0;
    const ssize_t n = ::send(m_socket, buffer, std::size_t(length), flags | MSG_NOSIGNAL);
    if (n >= 1)
        return int(n);
    if (n < 0) {
        const int e = errno;
        if (e == EWOULDBLOCK) {
            // FD_WRITE comes again once the buffer has room.
            if (m_watch)
                setWatch(m_watch->watched() | kv::ui::kFdWrite);
        } else {
            LastError = wsaErrorFromErrno(e);
        }
    }
    return 0;
}

int TStarSocket::Send(const void* buffer, int length) { return send(buffer, length, 0); }

// Sends straight from `fd`, starting at `offset`, without moving the file's own position; 500
// bytes sent from offset 1000 leave `offset` at 1500. When it returns 0 for a positive length,
// `end` means no more file data, `refused` a problem on the file side, `LastError` a broken
// connection, and none of these a full buffer.
int TStarSocket::SendFile(int fd, std::int64_t& offset, int length, bool& end, bool& refused)
{
    LastError = 0;
    end = refused = false;
    if (length <= 0)
        return 0;
    // sendfile has no MSG_NOSIGNAL: SIGPIPE is held back for the call, and the one a connection
    // the peer closed raises is taken back, so a closed connection is an error, as with send.
    sigset_t pipe, before;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, &before);
    off_t at = off_t(offset);
    const ssize_t n = ::sendfile(m_socket, fd, &at, std::size_t(length));
    // Saved at once, because the signal calls below can overwrite errno.
    const int e = n < 0 ? errno : 0;
    // If SIGPIPE was already blocked on entry, a pending one is left for whoever blocked it.
    // Otherwise it must be taken before the mask is restored, or it would be delivered then and by
    // default end the process. The zero timeout keeps this from waiting.
    if (e == EPIPE && !sigismember(&before, SIGPIPE)) {
        const timespec none{0, 0};
        while (sigtimedwait(&pipe, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (n > 0) {
        offset = std::int64_t(at);
        return int(n);
    }
    if (n == 0) {
        end = true;
        return 0;
    }
    switch (e) {
    case EWOULDBLOCK:
        // FD_WRITE comes again once the buffer has room.
        if (m_watch)
            setWatch(m_watch->watched() | kv::ui::kFdWrite);
        break;
    case EPIPE: case ECONNRESET: case ECONNABORTED: case ENOTCONN: case ETIMEDOUT: case EHOSTUNREACH:
    case ENETUNREACH: case ENETDOWN: case ENETRESET: case ESHUTDOWN:
        LastError = wsaErrorFromErrno(e);
        break;
    default:
        refused = true; // a file the system cannot send from, or a failed read of it
        break;
    }
    return 0;
}
int TStarSocket::SendUrgent(const void* buffer, int length) { return send(buffer, length, MSG_OOB); }

// Returns 0 for an empty buffer, the end of the stream and an error alike; `LastError` marks only
// the error. The end of the stream is reported by `ready` through `OnClose`.
int TStarSocket::Receive(void* buffer, int length)
{
    LastError = 0;
    if (length <= 0)
        return 0;
    const ssize_t n = ::recv(m_socket, buffer, std::size_t(length), 0);
    // As after recv on Windows, FD_READ (or FD_CLOSE) is announced again.
    if (m_watch && Connected)
        setWatch(m_watch->watched() | kv::ui::kFdRead);
    if (n >= 1)
        return int(n);
    if (n < 0 && errno != EWOULDBLOCK)
        LastError = wsaErrorFromErrno(errno);
    return 0;
}

// Blocks the calling thread for up to `ms` milliseconds. The poll result is dropped, so the caller
// must still expect the next send to return 0.
void TStarSocket::waitWritable(int ms) const
{
    if (m_socket < 0)
        return;
    pollfd p{m_socket, POLLOUT, 0};
    ::poll(&p, 1, ms);
}

std::string TStarSocket::LocalAddressText() const
{
    if (m_socket < 0)
        return {};
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return {};
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf);
    return buf;
}

std::uint16_t TStarSocket::LocalPort() const
{
    if (m_socket < 0)
        return 0;
    sockaddr_in sa{};
    socklen_t len = sizeof sa;
    if (::getsockname(m_socket, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
        return 0;
    return ntohs(sa.sin_port);
}

void TStarSocket::stopTimer()
{
    m_timer.stop();
    m_countdown = 0;
}

// Counts ticks of one second, scaled by `timeScale`: with 3, the count goes 2, 1, 0 and the third
// tick closes the socket. Zero means no timeout, and a new call replaces the running countdown.
void TStarSocket::StartTimeout(int seconds)
{
    stopTimer();
    if (seconds == 0)
        return;
    m_countdown = seconds;
    m_timer.start(int(1000 * kv::ui::forms::timeScale()), true, [this] {
        if (--m_countdown > 0)
            return;
        m_timer.stop();
        // Closing first means `OnTimeout` finds no socket and no pending lookup, and can start
        // afresh.
        Close();
        if (OnTimeout)
            OnTimeout(*this);
    });
}

void TStarSocket::ready(unsigned event)
{
    // A local weak pointer outlives the object, so `gone` can be asked after a handler has
    // destroyed it. The other branches return right after their handler and touch no member.
    std::weak_ptr<bool> alive = m_alive;
    auto gone = [&] {
        auto a = alive.lock();
        return !a || !*a;
    };
    stopTimer();
    // A writable socket only says the connect attempt is over; SO_ERROR says how it ended.
    // `OnConnect` runs for failures too, so its handler must read `LastError`.
    if (m_connecting && event == kv::ui::kFdWrite) {
        m_connecting = false;
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(m_socket, SOL_SOCKET, SO_ERROR, &err, &len);
        LastError = wsaErrorFromErrno(err);
        Connected = true;
        if (err == 0)
            setWatch(kv::ui::kFdRead);
        else
            setWatch(0);
        if (OnConnect)
            OnConnect(*this);
        return;
    }
    LastError = 0;
    if (event == kv::ui::kFdWrite) {
        if (OnWrite)
            OnWrite(*this);
        return;
    }
    if (event != kv::ui::kFdRead)
        return;
    if (m_listening) {
        setWatch(0); // announced again by Accept
        if (OnAccept)
            OnAccept(*this);
        return;
    }
    // Peeking one byte tells data from the end of the stream without taking anything from the
    // owner's next `Receive`.
    char probe;
    const ssize_t n = ::recv(m_socket, &probe, 1, MSG_PEEK);
    if (n > 0) {
        // Announced once until the owner receives, as FD_READ is.
        setWatch(m_watch->watched() & ~kv::ui::kFdRead);
        if (OnRead)
            OnRead(*this);
        return;
    }
    if (n < 0 && errno == EWOULDBLOCK)
        return;
    // The end of the stream, or a reset (FD_CLOSE with its error, WSAECONNRESET).
    LastError = n < 0 ? wsaErrorFromErrno(errno) : 0;
    // A finished stream stays readable and would otherwise be announced again and again.
    setWatch(0);
    if (OnClose)
        OnClose(*this);
    if (gone())
        return;
    // A handler that called `Close`, and perhaps `CreateSocket` for a new attempt, has left
    // `Connected` false, so the fresh descriptor is not closed here.
    if (Connected && m_socket >= 0) {
        m_watch.reset();
        ::close(m_socket);
        Connected = false;
        m_socket = -1;
    }
}

} // namespace qvftp
