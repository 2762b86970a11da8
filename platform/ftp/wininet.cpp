/*
 * Offers the WinInet FTP calls on top of Session objects, with numeric handles looked up in one
 * process-wide table. A caller opens an Internet session, connects through it, and then runs
 * commands or a find on the connection handle. Commands look their connection up under the table
 * lock but talk to the server after releasing it, so a slow server does not hold up other threads.
 * Failures from Session pass through failWith, which sets the thread's error code and keeps the
 * message for InternetGetLastResponseInfoA. Hooks, trust callback and time-out are copied when a
 * connection is opened, so later changes do not reach it.
 */
#include "platform/ftp/wininet.h"

#include "platform/com/winerror.h"
#include "platform/ftp/trust.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kv::ftp {

namespace {

struct InternetSession {
    DWORD connectTimeoutMs = 10000;
};

// Owns the logged-in Session. openFind is 0 or the id of this connection's entry in Table::finds;
// opening and closing a find must keep the two in step, or the connection would go on refusing new
// listings.
struct Connection {
    HINTERNET session = 0;
    std::unique_ptr<Session> ftp;
    HINTERNET openFind = 0;
};

struct Find {
    HINTERNET connection = 0;
    std::vector<WIN32_FIND_DATAA> entries;
    // Starts at 1 because FtpFindFirstFileA has already handed out entry 0.
    std::size_t next = 1;
};

// The three kinds of handle draw their ids from the one nextId counter, so an id sits in at most
// one map and InternetCloseHandle can tell from it what to close. Ids start well above 0, the
// value that reports failure.
struct Table {
    std::mutex mutex;
    HINTERNET nextId = 0x1000;
    std::map<HINTERNET, InternetSession> sessions;
    std::map<HINTERNET, Connection> connections;
    std::map<HINTERNET, Find> finds;
    SessionOptions hooks;
    std::function<bool(const CertificateQuestion&)> trust;
    std::function<CivilDate()> today;
};

Table& table()
{
    static Table t;
    return t;
}

// Kept per thread, so the reply must be fetched on the thread whose call failed. Only failWith
// writes it; a later success leaves the old text in place.
thread_local std::string t_lastResponse;

// Handles are used on their owner's thread; the table lock only guards the maps themselves.
Connection* connection(HINTERNET h)
{
    // The returned pointer outlives this lock because std::map does not move its elements when
    // others are added or removed. It stays good until this handle is closed.
    std::lock_guard lock(table().mutex);
    auto it = table().connections.find(h);
    if (it == table().connections.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return &it->second;
}

// Always returns FALSE, so that a BOOL call can fail with a single return statement; calls that
// return a handle ignore the result and return 0. A code without a case of its own is reported as
// ERROR_INTERNET_EXTENDED_ERROR, which sends the caller to the stored reply text.
BOOL failWith(const Error& e)
{
    DWORD code = ERROR_INTERNET_EXTENDED_ERROR;
    switch (e.code) {
    case kErrResolve: code = ERROR_INTERNET_NAME_NOT_RESOLVED; break;
    case kErrConnect: code = ERROR_INTERNET_CANNOT_CONNECT; break;
    case kErrTimeout: code = ERROR_INTERNET_TIMEOUT; break;
    case kErrClosed: case kErrProtocol: case kErrNotConnected: code = ERROR_INTERNET_CONNECTION_ABORTED; break;
    case kErrLogin: code = ERROR_INTERNET_LOGIN_FAILURE; break;
    case kErrBadArgument: code = ERROR_INVALID_NAME; break;
    case kErrCancelled: code = ERROR_INTERNET_OPERATION_CANCELLED; break;
    case kErrLocalFile: code = ERROR_WRITE_FAULT; break;
    case kErrTlsRefused: code = ERROR_INTERNET_SECURITY_CHANNEL_ERROR; break;
    case kErrTls: code = ERROR_INTERNET_SEC_CERT_ERRORS; break;
    default: break;
    }
    t_lastResponse = e.message;
    SetLastError(code);
    return FALSE;
}

// Days since 1601-01-01 to 1970-01-01.
constexpr std::int64_t kEpochDiff100ns = 116444736000000000LL;

FILETIME fileTimeOf(const ListedTime& t)
{
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    // timegm reads the fields as UTC, where mktime would shift them by the local zone. 1970-01-01
    // 00:00 gives 0 seconds, so the result is the epoch difference itself, 0x019DB1DED53E8000,
    // split into high 0x019DB1DE and low 0xD53E8000.
    std::int64_t secs = static_cast<std::int64_t>(timegm(&tm));
    std::uint64_t v = static_cast<std::uint64_t>(secs * 10000000LL + kEpochDiff100ns);
    return {static_cast<DWORD>(v & 0xFFFFFFFFu), static_cast<DWORD>(v >> 32)};
}

// Apart from the three patterns that select everything, this is an exact, case-sensitive
// comparison: "*.txt" finds only an entry with that very name.
bool matches(std::string_view pattern, std::string_view name)
{
    return pattern.empty() || pattern == "*" || pattern == "*.*" || pattern == name;
}

} // namespace

// The connection keeps ownership, so the pointer must not be used after InternetCloseHandle. An
// unknown handle also sets ERROR_INVALID_HANDLE.
Session* sessionOf(HINTERNET connect)
{
    auto* c = connection(connect);
    return c ? c->ftp.get() : nullptr;
}

SessionOptions setSessionHooks(SessionOptions hooks)
{
    std::lock_guard lock(table().mutex);
    return std::exchange(table().hooks, std::move(hooks));
}

// Used only when the session hooks bring no trustCertificate of their own; InternetConnectA
// prefers theirs.
void setCertificateTrust(std::function<bool(const CertificateQuestion&)> trust)
{
    std::lock_guard lock(table().mutex);
    table().trust = std::move(trust);
}

void setListingClock(std::function<CivilDate()> today)
{
    std::lock_guard lock(table().mutex);
    table().today = std::move(today);
}

BOOL appendServerFile(HINTERNET connect, const char* remoteFile, std::string_view bytes)
{
    auto* c = connection(connect);
    if (!c)
        return FALSE;
    std::size_t off = 0;
    // Hands out the bytes in pieces and returns 0 at the end: 10 bytes through a 4-byte buffer go
    // as 4, 4, 2, 0. The memcpy is skipped for 0 because an empty view may have a null data
    // pointer.
    auto st = c->ftp->store(remoteFile, [&](char* buf, std::size_t size) -> long {
        std::size_t n = std::min(size, bytes.size() - off);
        if (n)
            std::memcpy(buf, bytes.data() + off, n);
        off += n;
        return static_cast<long>(n);
    }, true);
    return st ? TRUE : failWith(st.error());
}

} // namespace kv::ftp

using namespace kv::ftp;

HINTERNET InternetOpenA(const char*, DWORD, const char*, const char*, DWORD)
{
    std::lock_guard lock(table().mutex);
    HINTERNET id = table().nextId++;
    table().sessions[id] = {};
    return id;
}

HINTERNET InternetConnectA(HINTERNET session, const char* server, uint16_t port, const char* user,
                           const char* password, DWORD service, DWORD, uintptr_t)
{
    // The options are gathered under the lock, but the connection is opened after it is released,
    // since opening waits for the network and may run the trust callback.
    SessionOptions opt;
    {
        std::lock_guard lock(table().mutex);
        auto it = table().sessions.find(session);
        if (it == table().sessions.end()) {
            SetLastError(ERROR_INVALID_HANDLE);
            return 0;
        }
        if (service != INTERNET_SERVICE_FTP) {
            SetLastError(ERROR_INTERNET_INVALID_OPERATION);
            return 0;
        }
        opt = table().hooks;
        opt.connectTimeoutMs = static_cast<int>(it->second.connectTimeoutMs);
        if (!opt.trustCertificate)
            opt.trustCertificate = table().trust;
    }
    opt.tls = tlsPolicyFor(server ? server : "", port ? port : INTERNET_DEFAULT_FTP_PORT);
    auto ftp = std::make_unique<Session>(opt);
    auto st = ftp->open(server ? server : "", port ? port : INTERNET_DEFAULT_FTP_PORT, user ? user : "",
                        password ? password : "");
    if (!st) {
        failWith(st.error());
        return 0;
    }
    std::lock_guard lock(table().mutex);
    HINTERNET id = table().nextId++;
    table().connections[id] = Connection{session, std::move(ftp), 0};
    return id;
}

BOOL InternetCloseHandle(HINTERNET handle)
{
    // Takes the Session out of the table so that its destructor runs after the lock is gone.
    std::unique_ptr<Session> closing;
    {
        std::lock_guard lock(table().mutex);
        auto& t = table();
        if (auto f = t.finds.find(handle); f != t.finds.end()) {
            if (auto c = t.connections.find(f->second.connection); c != t.connections.end())
                c->second.openFind = 0;
            t.finds.erase(f);
            return TRUE;
        }
        if (auto c = t.connections.find(handle); c != t.connections.end()) {
            // A find cannot outlive its connection: its entry goes too, and its handle is invalid
            // from then on.
            if (c->second.openFind)
                t.finds.erase(c->second.openFind);
            closing = std::move(c->second.ftp);
            t.connections.erase(c);
        } else if (!t.sessions.erase(handle)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    // QUIT outside the lock: it waits for the server.
    closing.reset();
    return TRUE;
}

BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* length)
{
    std::lock_guard lock(table().mutex);
    auto it = table().sessions.find(handle);
    if (it == table().sessions.end() || option != INTERNET_OPTION_CONNECT_TIMEOUT || !length) {
        SetLastError(ERROR_INTERNET_INVALID_OPERATION);
        return FALSE;
    }
    // A null or short buffer is answered with the size needed, so a caller can ask first and call
    // again.
    if (*length < sizeof(DWORD) || !buffer) {
        *length = sizeof(DWORD);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(buffer, &it->second.connectTimeoutMs, sizeof(DWORD));
    *length = sizeof(DWORD);
    return TRUE;
}

BOOL InternetSetOptionA(HINTERNET handle, DWORD option, const void* buffer, DWORD length)
{
    std::lock_guard lock(table().mutex);
    auto it = table().sessions.find(handle);
    if (it == table().sessions.end() || option != INTERNET_OPTION_CONNECT_TIMEOUT || length != sizeof(DWORD) || !buffer) {
        SetLastError(ERROR_INTERNET_INVALID_OPERATION);
        return FALSE;
    }
    // Affects only connections opened later, because InternetConnectA copies the value.
    std::memcpy(&it->second.connectTimeoutMs, buffer, sizeof(DWORD));
    return TRUE;
}

BOOL InternetGetLastResponseInfoA(DWORD* error, char* buffer, DWORD* length)
{
    if (error)
        *error = 0;
    if (!length)
        return FALSE;
    // Success needs room for the closing NUL. A reply of 12 characters fails with a length of 12
    // and reports 13; with 13 it is copied and the length comes back as 12, without the NUL.
    if (!buffer || *length <= t_lastResponse.size()) {
        *length = static_cast<DWORD>(t_lastResponse.size() + 1);
        return FALSE;
    }
    std::memcpy(buffer, t_lastResponse.c_str(), t_lastResponse.size() + 1);
    *length = static_cast<DWORD>(t_lastResponse.size());
    return TRUE;
}

HINTERNET FtpFindFirstFileA(HINTERNET connect, const char* pattern, WIN32_FIND_DATAA* data, DWORD, uintptr_t)
{
    auto* c = connection(connect);
    if (!c)
        return 0;
    if (c->openFind) {
        SetLastError(ERROR_FTP_TRANSFER_IN_PROGRESS);
        return 0;
    }
    auto body = c->ftp->list();
    if (!body) {
        failWith(body.error());
        return 0;
    }
    CivilDate today;
    {
        // The clock callback runs while the table lock is held, and std::mutex is not recursive,
        // so the callback must not call back into functions that use the table.
        std::lock_guard lock(table().mutex);
        today = table().today ? table().today() : localToday();
    }
    Find find;
    find.connection = connect;
    std::string_view pat = pattern ? pattern : "";
    for (const auto& e : parseListing(*body, today)) {
        // "." and ".." stay (the callers skip them); names that no path can address do not.
        if (e.unsafe && e.rawName != "." && e.rawName != "..")
            continue;
        // cFileName has 260 bytes, so 259 is the longest name that leaves room for a NUL. The
        // record starts zeroed, which supplies that NUL after the memcpy below.
        if (e.rawName.size() >= 260 || !matches(pat, e.rawName))
            continue;
        WIN32_FIND_DATAA d{};
        d.dwFileAttributes = e.kind == EntryKind::Folder ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
        d.ftLastWriteTime = fileTimeOf(e.time);
        d.ftCreationTime = d.ftLastAccessTime = d.ftLastWriteTime;
        // An entry without a listed size reports 0. A size of 5368709120 bytes (5 GiB) splits into
        // high 1 and low 1073741824.
        std::uint64_t size = e.size.value_or(0);
        d.nFileSizeHigh = static_cast<DWORD>(size >> 32);
        d.nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
        std::memcpy(d.cFileName, e.rawName.data(), e.rawName.size());
        find.entries.push_back(d);
    }
    // With nothing to return, no find is registered: the caller has no handle to close, and the
    // connection is free for another listing.
    if (find.entries.empty()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return 0;
    }
    *data = find.entries[0];
    std::lock_guard lock(table().mutex);
    HINTERNET id = table().nextId++;
    table().finds[id] = std::move(find);
    table().connections[connect].openFind = id;
    return id;
}

BOOL InternetFindNextFileA(HINTERNET handle, void* data)
{
    std::lock_guard lock(table().mutex);
    auto it = table().finds.find(handle);
    if (it == table().finds.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Running out does not close the find. The connection refuses another FtpFindFirstFileA until
    // the handle goes to InternetCloseHandle.
    if (it->second.next >= it->second.entries.size()) {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *static_cast<WIN32_FIND_DATAA*>(data) = it->second.entries[it->second.next++];
    return TRUE;
}

namespace {

// Shared path for commands that only succeed or fail: looks up the connection, runs `op` on its
// Session without the table lock, and turns an error into FALSE through failWith.
template <class F>
BOOL simple(HINTERNET connect, F&& op)
{
    auto* c = connection(connect);
    if (!c)
        return FALSE;
    auto st = op(*c->ftp);
    return st ? TRUE : failWith(st.error());
}

} // namespace

BOOL FtpSetCurrentDirectoryA(HINTERNET connect, const char* dir)
{
    return simple(connect, [&](Session& s) { return s.cwd(dir); });
}

BOOL FtpGetCurrentDirectoryA(HINTERNET connect, char* dir, DWORD* length)
{
    auto* c = connection(connect);
    if (!c || !length)
        return FALSE;
    auto p = c->ftp->pwd();
    if (!p)
        return failWith(p.error());
    // The length counts the NUL on failure but not on success: "/pub" needs 5 bytes, so 4 fails
    // and reports 5, while 5 succeeds and reports 4.
    if (p->size() >= *length) {
        *length = static_cast<DWORD>(p->size() + 1);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(dir, p->c_str(), p->size() + 1);
    *length = static_cast<DWORD>(p->size());
    return TRUE;
}

BOOL FtpCreateDirectoryA(HINTERNET connect, const char* dir)
{
    return simple(connect, [&](Session& s) { return s.mkd(dir); });
}

BOOL FtpRemoveDirectoryA(HINTERNET connect, const char* dir)
{
    return simple(connect, [&](Session& s) { return s.rmd(dir); });
}

BOOL FtpDeleteFileA(HINTERNET connect, const char* file)
{
    return simple(connect, [&](Session& s) { return s.dele(file); });
}

BOOL FtpRenameFileA(HINTERNET connect, const char* existing, const char* newName)
{
    return simple(connect, [&](Session& s) { return s.rename(existing, newName); });
}

BOOL FtpPutFileA(HINTERNET connect, const char* localFile, const char* remoteFile, DWORD, uintptr_t)
{
    int fd = ::open(localFile, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    BOOL ok = simple(connect, [&](Session& s) {
        return s.store(remoteFile, [&](char* buf, std::size_t size) -> long {
            // A read interrupted by a signal is repeated, so it does not look like a failure.
            // Otherwise the result of read is passed on as it is: a byte count, 0 at the end of
            // the file, or -1.
            ssize_t n;
            do
                n = ::read(fd, buf, size);
            while (n < 0 && errno == EINTR);
            return static_cast<long>(n);
        });
    });
    ::close(fd);
    return ok;
}

BOOL FtpGetFileA(HINTERNET connect, const char* remoteFile, const char* localFile, BOOL failIfExists, DWORD,
                 DWORD, uintptr_t)
{
    struct stat st{};
    if (failIfExists && ::stat(localFile, &st) == 0) {
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    // The temporary file lies beside the target so that both are on the same file system, which
    // rename needs to replace the target in one step. mkstemp fills in the X characters in place,
    // so `tmp` then holds the real name.
    std::string tmp = std::string(localFile) + ".~kvftpXXXXXX";
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    ::fchmod(fd, 0644 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
    BOOL ok = simple(connect, [&](Session& s) {
        return s.retrieve(remoteFile, [&](const char* p, std::size_t n) {
            // write may take fewer bytes than asked, so the loop goes on with the rest. Returning
            // false reports a local failure, such as a full disk, to retrieve.
            while (n > 0) {
                ssize_t w = ::write(fd, p, n);
                if (w < 0 && errno == EINTR)
                    continue;
                if (w <= 0)
                    return false;
                p += w;
                n -= static_cast<std::size_t>(w);
            }
            return true;
        });
    });
    // Flushed before the rename, so that the target's name is not moved to data that the disk has
    // not yet accepted.
    bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (ok && synced && ::rename(tmp.c_str(), localFile) == 0)
        return TRUE;
    ::unlink(tmp.c_str());
    // When the transfer itself failed, `simple` has already set the error code. ERROR_WRITE_FAULT
    // is only for a complete transfer whose flush or rename failed.
    if (ok) {
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return FALSE;
}
