/*
 * Wraps an FTP session in calls that return bool and report through callbacks the caller may set.
 * Connect makes the session, and the commands run on it and pass their outcome to finish, which
 * records it, fires the success or failure callback and picks the return value. The session
 * pointer is the shared state: it is empty before Connect, after Disconnect and once the control
 * connection has broken. Commands called in that state fail as not connected and still go through
 * finish.
 */
#include "platform/ftp/component.h"

#include <cstdio>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kv::ftp {

FtpComponent::FtpComponent() = default;
FtpComponent::~FtpComponent() = default;

bool FtpComponent::Connected() const { return m_session && m_session->isOpen(); }
bool FtpComponent::Secure() const { return m_session && m_session->secure(); }

bool FtpComponent::serverIsUnix() const
{
    return m_session && m_session->system().find("UNIX") != std::string::npos;
}

// Without a session there is no encoding to apply, so the name passes through unchanged. On
// failure wire is left as it was.
bool FtpComponent::EncodeName(const std::string& utf8, std::string& wire) const
{
    if (!m_session) {
        wire = utf8;
        return true;
    }
    auto e = m_session->encodeName(utf8);
    if (!e)
        return false;
    wire = std::move(*e);
    return true;
}

// An earlier session is replaced, not reused. On failure the message and code are kept and the
// session is dropped, so Connected() is false.
bool FtpComponent::Connect()
{
    SessionOptions o;
    // Both are looked up when the session asks: a caller sets its cancel (and may change its
    // pump) for one command, long after the connection was made.
    o.pump = [this] {
        if (pump)
            pump();
    };
    o.cancelled = [this] { return cancelled && cancelled(); };
    o.log = [this](std::string_view line) {
        // ReportLevel and OnStatus are also read at each line, so they can be changed while
        // connected.
        if (ReportLevel > 0 && OnStatus)
            OnStatus(std::string(line));
    };
    o.tls = Tls;
    o.trustCertificate = TrustCertificate;
    o.clearAfterTls = ClearAfterTls;
    m_connectError = 0;
    m_session = std::make_unique<Session>(o);
    // Port 0 means the standard FTP port, 21.
    const auto s = m_session->open(Host, static_cast<std::uint16_t>(Port == 0 ? 21 : Port), UserID, Password);
    if (s) {
        if (OnConnect)
            OnConnect();
        return true;
    }
    m_lastReply = s.error().message;
    m_connectError = s.error().code;
    m_session.reset();
    // An unresolved host has a callback of its own. If that sets handled, Connect returns true
    // with no session and OnConnectionFailed is not called; Connected() tells the two kinds of
    // true apart.
    if (s.error().code == kErrResolve) {
        bool handled = false;
        if (OnInvalidHost)
            OnInvalidHost(handled);
        if (handled)
            return true;
    }
    if (OnConnectionFailed)
        OnConnectionFailed();
    return false;
}

// With no session this is a success and OnDisconnect stays silent, so it fires just for a session
// that was really ended here.
bool FtpComponent::Disconnect()
{
    if (!m_session)
        return true;
    m_session->close();
    m_session.reset();
    if (OnDisconnect)
        OnDisconnect();
    return true;
}

// Common end of the commands. The return value answers whether the caller may go on, not whether
// the server agreed; m_lastOk keeps the real outcome.
bool FtpComponent::finish(CmdKind kind, const Status& s)
{
    m_lastOk = bool(s);
    if (s) {
        if (OnSuccess)
            OnSuccess(kind);
        return true;
    }
    m_lastReply = s.error().message;
    // A broken control connection ends the session: later calls see it as not connected.
    if (m_session && (s.error().code == kErrClosed || s.error().code == kErrTimeout)) {
        // Dropped before OnDisconnect is called, so a handler that asks Connected() already gets
        // false.
        m_session.reset();
        if (OnDisconnect)
            OnDisconnect();
    }
    // The default when OnFailure leaves handled alone: a failed Delete, RemoveDir or transfer
    // returns false, while a failed ChangeDir, List or Rename returns true. The handler can turn
    // either round.
    bool handled = !(kind == CmdKind::Delete || kind == CmdKind::RemoveDir || kind == CmdKind::Download ||
                     kind == CmdKind::Upload || kind == CmdKind::Append);
    if (OnFailure)
        OnFailure(handled, kind);
    return handled;
}

// Returns from the calling method, so it has to stand before the first use of m_session.
#define KV_FTP_NEED_SESSION(kind)                                                        \
    if (!m_session)                                                                      \
        return finish(kind, Status(fail(kErrNotConnected, "not connected")))

bool FtpComponent::ChangeDir(const std::string& path)
{
    KV_FTP_NEED_SESSION(CmdKind::ChangeDir);
    return finish(CmdKind::ChangeDir, m_session->cwd(path));
}

// path is written only on success. As a failure can still return true, an unchanged path is
// possible after true.
bool FtpComponent::CurrentDir(std::string& path)
{
    KV_FTP_NEED_SESSION(CmdKind::CurrentDir);
    auto reply = m_session->pwd();
    if (!reply)
        return finish(CmdKind::CurrentDir, Status(Unexpected<Error>{reply.error()}));
    path = *reply;
    return finish(CmdKind::CurrentDir, Status{});
}

// The whole listing is fetched before the first OnListItem. "a\r\nb" yields "a" and "b": the
// carriage return is cut off, and a last line without a newline ends at the size of the body.
// Empty lines are skipped.
bool FtpComponent::List(const std::string& argument)
{
    KV_FTP_NEED_SESSION(CmdKind::List);
    auto body = m_session->list(argument);
    if (!body)
        return finish(CmdKind::List, Status(Unexpected<Error>{body.error()}));
    std::size_t from = 0;
    const std::string& b = *body;
    while (from < b.size()) {
        auto nl = b.find('\n', from);
        if (nl == std::string::npos)
            nl = b.size();
        std::string line = b.substr(from, nl - from);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && OnListItem)
            OnListItem(line);
        from = nl + 1;
    }
    return finish(CmdKind::List, Status{});
}

// Downloads and uploads share this. A download leaves the target untouched until the final rename;
// an upload streams the local file, and append is handed on to the session.
bool FtpComponent::transfer(CmdKind kind, const std::string& localPath, const std::string& remote, bool append)
{
    KV_FTP_NEED_SESSION(kind);
    if (kind == CmdKind::Download) {
        // Into a sibling temp file, renamed over the target once the whole file is in.
        const std::string tmp = localPath + ".XXXXXX";
        // mkstemp writes the chosen name over the X's, so it needs a buffer of its own. Being
        // beside the target keeps both in one folder, which lets rename replace the target in one
        // step.
        std::string name = tmp;
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            return finish(kind, Status(fail(kErrLocalFile, localPath)));
        std::uint64_t done = 0;
        bool writeFailed = false, stopped = false;
        const auto s = m_session->retrieve(remote, [&](const char* data, std::size_t size) {
            // The caller's cancel as it stands now (it may be set after the connection was made):
            // a fast connection never waits, so it is asked at every block.
            if (cancelled && cancelled()) {
                stopped = true;
                return false;
            }
            std::size_t off = 0;
            // write may take fewer bytes than offered, so the rest is offered again until the
            // block is done.
            while (off < size) {
                const ssize_t n = ::write(fd, data + off, size - off);
                if (n <= 0) {
                    writeFailed = true;
                    return false;
                }
                off += std::size_t(n);
            }
            done += size;
            // The second argument is the total size, which is not known here, hence 0.
            if (OnPacketRecvd)
                OnPacketRecvd(done, 0);
            return true;
        });
        // mkstemp makes the file private; a download gets the mode any new file of the user
        // gets (0666 less the umask), as the desktop's own copies do.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        ::fchmod(fd, 0666 & ~mask);
        // Flushed before the rename, so the target's name is not given to data that has yet to
        // reach the disk.
        const bool synced = ::fsync(fd) == 0;
        ::close(fd);
        // The rename is the last operand and runs only if everything before it went well. In all
        // other cases the partial file is removed.
        if (!s || writeFailed || !synced || std::rename(name.c_str(), localPath.c_str()) != 0) {
            ::unlink(name.c_str());
            // A cancel is told apart from the session's own error, since the refused block makes
            // the retrieve end early as well. Otherwise a session error goes first, and a local
            // one is reported if the session had none.
            if (stopped)
                return finish(kind, Status(fail(kErrCancelled, "cancelled")));
            return finish(kind, s ? Status(fail(kErrLocalFile, localPath)) : s);
        }
        return finish(kind, Status{});
    }
    std::FILE* f = std::fopen(localPath.c_str(), "rb");
    if (!f)
        return finish(kind, Status(fail(kErrLocalFile, localPath)));
    struct stat st {};
    // Used for progress only; if the size cannot be had, the callback gets 0 and the upload still
    // runs.
    const std::uint64_t total = ::fstat(::fileno(f), &st) == 0 ? std::uint64_t(st.st_size) : 0;
    std::uint64_t done = 0;
    const auto s = m_session->store(
        remote,
        [&](char* buffer, std::size_t size) -> long {
            // A count of 0 means the end of the file, -1 a read error. Progress is not reported
            // for the empty last read.
            const std::size_t n = std::fread(buffer, 1, size, f);
            if (n == 0 && std::ferror(f))
                return -1;
            done += n;
            if (n && OnPacketRecvd)
                OnPacketRecvd(done, total);
            return long(n);
        },
        append);
    std::fclose(f);
    return finish(kind, s);
}

// Leftovers of earlier downloads are cleared first, before the new partial file exists and whether
// or not a session is open.
bool FtpComponent::Download(const std::string& remote, const std::string& localPath)
{
    (void)removeStalePartialDownloads(localPath);
    return transfer(CmdKind::Download, localPath, remote, false);
}

bool FtpComponent::Upload(const std::string& localPath, const std::string& remote)
{
    return transfer(CmdKind::Upload, localPath, remote, false);
}

// Has a kind of its own, so the callbacks can tell an append from a plain upload.
bool FtpComponent::UploadAppend(const std::string& localPath, const std::string& remote)
{
    return transfer(CmdKind::Append, localPath, remote, true);
}

bool FtpComponent::Delete(const std::string& remote)
{
    KV_FTP_NEED_SESSION(CmdKind::Delete);
    return finish(CmdKind::Delete, m_session->dele(remote));
}

bool FtpComponent::MakeDirectory(const std::string& remote)
{
    KV_FTP_NEED_SESSION(CmdKind::MakeDir);
    return finish(CmdKind::MakeDir, m_session->mkd(remote));
}

bool FtpComponent::RemoveDir(const std::string& remote)
{
    KV_FTP_NEED_SESSION(CmdKind::RemoveDir);
    return finish(CmdKind::RemoveDir, m_session->rmd(remote));
}

bool FtpComponent::Rename(const std::string& from, const std::string& to)
{
    KV_FTP_NEED_SESSION(CmdKind::Rename);
    return finish(CmdKind::Rename, m_session->rename(from, to));
}

// Mode and Noop both report as DoCommand. That kind is not among those that fail by default, so
// the call returns true after an error unless OnFailure decides otherwise.
bool FtpComponent::Mode(char type)
{
    KV_FTP_NEED_SESSION(CmdKind::DoCommand);
    return finish(CmdKind::DoCommand, m_session->type(type));
}

bool FtpComponent::Noop()
{
    KV_FTP_NEED_SESSION(CmdKind::DoCommand);
    return finish(CmdKind::DoCommand, m_session->noop());
}

#undef KV_FTP_NEED_SESSION

} // namespace kv::ftp
