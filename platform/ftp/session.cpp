#include "platform/ftp/session.h"
#include "platform/ftp/trust.h"

#include "platform/text/text.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kv::ftp {

namespace {

constexpr int kSliceMs = 50;
// The caller's window is served at least this often whatever the sockets do. A transfer faster
// than the disk never waits on its socket, so a pump only at idle moments would leave the window,
// and the cancel button in it, dead until the end.
constexpr int kPumpEveryMs = 100;

using Clock = std::chrono::steady_clock;

// A connected socket and, once protected, its TLS state.
class Socket {
public:
    Socket() = default;
    explicit Socket(int fd) : m_fd(fd) {}
    ~Socket() { reset(); }
    Socket(Socket&& o) noexcept : m_fd(o.m_fd), m_ssl(o.m_ssl)
    {
        o.m_fd = -1;
        o.m_ssl = nullptr;
    }
    Socket& operator=(Socket&& o) noexcept
    {
        if (this != &o) {
            reset();
            m_fd = o.m_fd;
            m_ssl = o.m_ssl;
            o.m_fd = -1;
            o.m_ssl = nullptr;
        }
        return *this;
    }
    int fd() const { return m_fd; }
    bool valid() const { return m_fd >= 0; }
    SSL* ssl() const { return m_ssl; }
    void setSsl(SSL* ssl) { m_ssl = ssl; }
    void reset()
    {
        if (m_ssl) {
            // Freed without a closing exchange, the library would mark the session as not
            // resumable, and the next data connection, which must resume it, would be refused.
            SSL_set_quiet_shutdown(m_ssl, 1);
            SSL_shutdown(m_ssl);
            SSL_free(m_ssl);
        }
        m_ssl = nullptr;
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd = -1;
    SSL* m_ssl = nullptr;
};

// The resumable TLS sessions a control connection was given; data connections resume them.
// A TLS 1.3 ticket may be good for one resumption only, so each data connection takes the oldest
// one while more are left, and every connection's new tickets join the queue.
struct ResumeSlot {
    std::deque<SSL_SESSION*> sessions;
    ~ResumeSlot() { clear(); }
    void clear()
    {
        for (SSL_SESSION* s : sessions)
            SSL_SESSION_free(s);
        sessions.clear();
    }
    void add(SSL_SESSION* s)
    {
        sessions.push_back(s);
        while (sessions.size() > 8) {
            SSL_SESSION_free(sessions.front());
            sessions.pop_front();
        }
    }
    // The session for the next data connection (owned by the caller), or null.
    SSL_SESSION* take()
    {
        if (sessions.empty())
            return nullptr;
        SSL_SESSION* s = sessions.front();
        if (sessions.size() > 1)
            sessions.pop_front();
        else
            SSL_SESSION_up_ref(s);
        return s;
    }
};

int resumeIndex()
{
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// TLS 1.3 hands out session tickets after the handshake, on data connections too.
int keepNewSession(SSL* ssl, SSL_SESSION* session)
{
    auto* slot = static_cast<ResumeSlot*>(SSL_get_ex_data(ssl, resumeIndex()));
    if (!slot)
        return 0;
    slot->add(session);
    return 1; // the slot owns it now
}

// The library's own socket calls use write(), which raises SIGPIPE on a connection the server
// has closed and ends the program; these use send() with MSG_NOSIGNAL, as the clear paths do.
int bioFd(BIO* b) { return static_cast<int>(reinterpret_cast<std::intptr_t>(BIO_get_data(b))); }

int bioWrite(BIO* b, const char* data, int len)
{
    BIO_clear_retry_flags(b);
    const ssize_t n = ::send(bioFd(b), data, static_cast<std::size_t>(len), MSG_NOSIGNAL);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_write(b);
    return static_cast<int>(n);
}

int bioRead(BIO* b, char* data, int len)
{
    BIO_clear_retry_flags(b);
    const ssize_t n = ::recv(bioFd(b), data, static_cast<std::size_t>(len), 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        BIO_set_retry_read(b);
    return static_cast<int>(n);
}

long bioCtrl(BIO*, int cmd, long, void*) { return cmd == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* b)
{
    BIO_set_init(b, 1);
    return 1;
}

BIO* socketBio(int fd)
{
    static BIO_METHOD* const method = [] {
        BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "ftp socket");
        if (m) {
            BIO_meth_set_write(m, bioWrite);
            BIO_meth_set_read(m, bioRead);
            BIO_meth_set_ctrl(m, bioCtrl);
            BIO_meth_set_create(m, bioCreate);
        }
        return m;
    }();
    BIO* b = method ? BIO_new(method) : nullptr;
    if (b)
        BIO_set_data(b, reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)));
    return b;
}

SSL_CTX* clientContext()
{
    static SSL_CTX* const ctx = [] {
        SSL_CTX* c = SSL_CTX_new(TLS_client_method());
        if (!c)
            return c;
        SSL_CTX_set_min_proto_version(c, TLS1_2_VERSION);
        SSL_CTX_set_default_verify_paths(c);
        // The chain is checked after the handshake, so that a certificate the authorities do not
        // vouch for can be put to the user instead of ending the handshake.
        SSL_CTX_set_verify(c, SSL_VERIFY_NONE, nullptr);
        // Servers close data connections without a closing alert; the end of a transfer is
        // confirmed by the reply on the protected control connection.
        SSL_CTX_set_options(c, SSL_OP_IGNORE_UNEXPECTED_EOF);
        SSL_CTX_set_session_cache_mode(c, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(c, keepNewSession);
        return c;
    }();
    return ctx;
}

std::string tlsErrorText()
{
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty())
            text += "; ";
        text += buf;
    }
    return text.empty() ? std::string("TLS failure") : text;
}

std::string subjectOf(X509* cert)
{
    char buf[512];
    X509_NAME_oneline(X509_get_subject_name(cert), buf, sizeof buf);
    return buf;
}

bool isIpAddress(const std::string& host)
{
    in6_addr a6{};
    in_addr a4{};
    return ::inet_pton(AF_INET, host.c_str(), &a4) == 1 || ::inet_pton(AF_INET6, host.c_str(), &a6) == 1;
}

bool hasLineBreakOrNul(std::string_view s)
{
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace

// Why a certificate does not verify, in the words put to the person; the library's own text
// (English) only for the rare cases named here by their number.
std::string verifyFailureText(long v)
{
    switch (v) {
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT: return "自己署名の証明書です";
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN: return "証明書の連鎖に自己署名の証明書があります";
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE: return "発行元の証明書が見つかりません";
    case X509_V_ERR_CERT_HAS_EXPIRED: return "証明書の有効期限が切れています";
    case X509_V_ERR_CERT_NOT_YET_VALID: return "証明書の有効期間がまだ始まっていません";
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH: return "証明書の名前が接続先と一致しません";
    case X509_V_ERR_CERT_REVOKED: return "証明書は失効しています";
    case X509_V_ERR_CERT_SIGNATURE_FAILURE: return "証明書の署名が正しくありません";
    case X509_V_ERR_INVALID_CA: return "発行元の証明書が発行元として使えません";
    default:
        return "証明書を確認できません（検証エラー " + std::to_string(v) + ": " + X509_verify_cert_error_string(v) + "）";
    }
}

struct Session::Impl {
    SessionOptions opt;
    Socket control;
    sockaddr_storage peer{};
    socklen_t peerLen = 0;
    std::string inbuf;
    bool utf8 = false;
    std::string system;
    std::string host;
    std::uint16_t port = 21;
    ResumeSlot resume;
    std::string fingerprint; // the control connection's certificate; empty: in the clear
    bool protectData = false;
    Clock::time_point lastPump = Clock::now();
    bool opening = false; // open() runs: nothing is in use yet, a cancel may end any wait

    void pumpNow()
    {
        lastPump = Clock::now();
        if (opt.pump)
            opt.pump();
    }
    void pumpWhenDue()
    {
        if (opt.pump && Clock::now() - lastPump >= std::chrono::milliseconds(kPumpEveryMs))
            pumpNow();
    }
    bool cancelRequested() const { return opt.cancelled && opt.cancelled(); }

    // Waits for what a TLS call asked for (more to read, or room to write).
    Status waitTls(int fd, SSL* ssl, int result, int timeoutMs, const char* what)
    {
        switch (SSL_get_error(ssl, result)) {
        case SSL_ERROR_WANT_READ: return wait(fd, POLLIN, timeoutMs);
        case SSL_ERROR_WANT_WRITE: return wait(fd, POLLOUT, timeoutMs);
        case SSL_ERROR_ZERO_RETURN: return fail(kErrClosed, "the server closed the connection");
        default: return fail(kErrTls, std::string(what) + ": " + tlsErrorText());
        }
    }

    // Protects a connected socket. The data connections resume the control connection's session
    // and must show its certificate.
    Status startTls(Socket& s, bool isData)
    {
        SSL_CTX* ctx = clientContext();
        if (!ctx)
            return fail(kErrTls, tlsErrorText());
        ERR_clear_error();
        SSL* ssl = SSL_new(ctx);
        if (!ssl)
            return fail(kErrTls, tlsErrorText());
        s.setSsl(ssl);
        BIO* bio = socketBio(s.fd());
        if (!bio)
            return fail(kErrTls, tlsErrorText());
        SSL_set_bio(ssl, bio, bio);
        SSL_set_ex_data(ssl, resumeIndex(), &resume);
        if (!isIpAddress(host)) {
            SSL_set_tlsext_host_name(ssl, host.c_str());
            SSL_set1_host(ssl, host.c_str());
        } else {
            X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
        }
        if (isData) {
            if (SSL_SESSION* session = resume.take()) {
                SSL_set_session(ssl, session);
                SSL_SESSION_free(session);
            }
        }
        for (;;) {
            ERR_clear_error();
            const int r = SSL_connect(ssl);
            if (r == 1)
                break;
            if (auto w = waitTls(s.fd(), ssl, r, opt.connectTimeoutMs, "TLS handshake"); !w)
                return w;
        }
        X509* cert = SSL_get1_peer_certificate(ssl);
        if (!cert)
            return fail(kErrTls, "サーバが証明書を示しませんでした。");
        const std::string print = kv::ftp::certificateFingerprint(cert);
        const std::string subject = subjectOf(cert);
        X509_free(cert);
        if (isData) {
            if (print != fingerprint)
                return fail(kErrTls, "データ接続でサーバが制御接続とは別の証明書を示しました。");
            return {};
        }
        if (const long v = SSL_get_verify_result(ssl); v != X509_V_OK) {
            CertificateQuestion q{host, port, print, subject, verifyFailureText(v), {}};
            // A certificate other than the one trusted before is asked about with both
            // fingerprints side by side; nobody to ask refuses it.
            if (auto pinned = kv::ftp::trustedFingerprint(host, port); pinned && *pinned != print) {
                q.previousFingerprint = *pinned;
                if (!opt.trustCertificate || !opt.trustCertificate(q))
                    return fail(kErrTls, "サーバの証明書が前回の接続から変わっています。\n前回信頼した証明書: " + *pinned +
                                             "\n今回の証明書: " + print);
            } else if (!opt.trustCertificate || !opt.trustCertificate(q)) {
                return fail(kErrTls, "サーバの証明書は信頼されていません（" + q.reason + "）。");
            }
        }
        fingerprint = print;
        return {};
    }

    // Reads what has arrived: the count, 0 at the end of the stream.
    Expected<std::size_t> recvSome(Socket& s, char* buf, std::size_t size, int timeoutMs)
    {
        for (;;) {
            if (SSL* ssl = s.ssl()) {
                std::size_t got = 0;
                ERR_clear_error();
                const int r = SSL_read_ex(ssl, buf, size, &got);
                if (r == 1)
                    return got;
                if (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN)
                    return std::size_t{0};
                if (auto w = waitTls(s.fd(), ssl, r, timeoutMs, "TLS read"); !w)
                    return fail(w.error().code, w.error().message);
                continue;
            }
            if (auto w = wait(s.fd(), POLLIN, timeoutMs); !w)
                return fail(w.error().code, w.error().message);
            ssize_t n = ::recv(s.fd(), buf, size, 0);
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                continue;
            return fail(kErrClosed, std::strerror(errno));
        }
    }

    // The end of an upload: the closing alert when protected, then the write side shut.
    void finishSending(Socket& s)
    {
        if (SSL* ssl = s.ssl()) {
            for (int i = 0; i < 20; ++i) {
                ERR_clear_error();
                const int r = SSL_shutdown(ssl);
                if (r >= 0)
                    break;
                if (SSL_get_error(ssl, r) != SSL_ERROR_WANT_WRITE || !wait(s.fd(), POLLOUT, 2000))
                    break;
            }
        }
        ::shutdown(s.fd(), SHUT_WR);
        // Whatever the server still sends (TLS session tickets, its closing alert) is read away
        // until it closes: closing with unread bytes would reset the connection, and the server
        // would take the upload for a broken one.
        char sink[4096];
        for (int i = 0; i < 1000; ++i) {
            auto n = recvSome(s, sink, sizeof sink, opt.replyTimeoutMs);
            if (!n || *n == 0)
                break;
        }
    }

    // Waits until fd is ready for events, pumping and asking for cancel every slice. Once the
    // session is open, a wait for a reply on the control connection is not cut short: the reply
    // would be left for the next command, and the connection out of step. A cancel ends the data
    // connection's waits, and the whole session's while it is being opened.
    Status wait(int fd, short events, int timeoutMs)
    {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        const bool cancellable = opening || fd != control.fd();
        for (;;) {
            if (cancellable && cancelRequested())
                return fail(kErrCancelled, "cancelled");
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0)
                return fail(kErrTimeout, "no answer in time");
            pollfd p{fd, events, 0};
            int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, kSliceMs)));
            if (r < 0 && errno != EINTR)
                return fail(errno, std::strerror(errno));
            if (r > 0) {
                pumpWhenDue();
                return {};
            }
            pumpNow();
        }
    }

    Expected<Socket> connectTo(const sockaddr* addr, socklen_t len)
    {
        Socket s(::socket(addr->sa_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!s.valid())
            return fail(kErrConnect, std::strerror(errno));
        if (::connect(s.fd(), addr, len) != 0) {
            if (errno != EINPROGRESS)
                return fail(kErrConnect, std::strerror(errno));
            if (auto w = wait(s.fd(), POLLOUT, opt.connectTimeoutMs); !w)
                return fail(w.error().code, w.error().message);
            int err = 0;
            socklen_t el = sizeof err;
            ::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &err, &el);
            if (err != 0)
                return fail(kErrConnect, std::strerror(err));
        }
        int one = 1;
        ::setsockopt(s.fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return s;
    }

    Status sendAll(Socket& s, const char* data, std::size_t size)
    {
        const int fd = s.fd();
        while (size > 0) {
            if (SSL* ssl = s.ssl()) {
                std::size_t put = 0;
                ERR_clear_error();
                const int r = SSL_write_ex(ssl, data, size, &put);
                if (r != 1) {
                    if (auto w = waitTls(fd, ssl, r, opt.replyTimeoutMs, "TLS write"); !w)
                        return w;
                    continue;
                }
                data += put;
                size -= put;
                continue;
            }
            ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
            if (n < 0) {
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    if (auto w = wait(fd, POLLOUT, opt.replyTimeoutMs); !w)
                        return w;
                    continue;
                }
                if (errno == EINTR)
                    continue;
                return fail(kErrClosed, std::strerror(errno));
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return {};
    }

    Expected<std::string> readLine()
    {
        for (;;) {
            auto nl = inbuf.find('\n');
            if (nl != std::string::npos) {
                std::string line = inbuf.substr(0, nl);
                inbuf.erase(0, nl + 1);
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                return line;
            }
            if (inbuf.size() > 64 * 1024)
                return fail(kErrProtocol, "reply line too long");
            char buf[4096];
            auto n = recvSome(control, buf, sizeof buf, opt.replyTimeoutMs);
            if (!n)
                return fail(n.error().code, n.error().message);
            if (*n == 0)
                return fail(kErrClosed, "the server closed the connection");
            inbuf.append(buf, *n);
        }
    }

    static bool replyStart(const std::string& l)
    {
        return l.size() >= 3 && l[0] >= '1' && l[0] <= '5' &&
               l[1] >= '0' && l[1] <= '9' && l[2] >= '0' && l[2] <= '9';
    }

    // One reply, multi-line form included ("123-..." up to "123 ...").
    Expected<Reply> readReply()
    {
        auto first = readLine();
        if (!first)
            return fail(first.error().code, first.error().message);
        if (!replyStart(*first))
            return fail(kErrProtocol, *first);
        Reply r;
        r.code = std::stoi(first->substr(0, 3));
        r.text = *first;
        if (opt.log)
            opt.log(*first);
        if (first->size() > 3 && (*first)[3] == '-') {
            std::string end = first->substr(0, 3) + " ";
            for (;;) {
                auto line = readLine();
                if (!line)
                    return fail(line.error().code, line.error().message);
                if (opt.log)
                    opt.log(*line);
                r.text += "\n" + *line;
                if (line->compare(0, 4, end) == 0 || *line == end.substr(0, 3))
                    break;
            }
        }
        return r;
    }

    Status send(std::string_view verb, std::string_view arg)
    {
        if (!control.valid())
            return fail(kErrNotConnected, "not connected");
        if (hasLineBreakOrNul(verb) || hasLineBreakOrNul(arg))
            return fail(kErrBadArgument, "argument holds a line break or NUL");
        std::string line(verb);
        if (!arg.empty()) {
            line += ' ';
            line += arg;
        }
        if (opt.log)
            opt.log(verb == "PASS" ? std::string("PASS ****") : line);
        line += "\r\n";
        return sendAll(control, line.data(), line.size());
    }

    Expected<Reply> finalReply()
    {
        for (;;) {
            auto r = readReply();
            if (!r || r->code >= 200)
                return r;
        }
    }

    Expected<Reply> command(std::string_view verb, std::string_view arg)
    {
        if (auto s = send(verb, arg); !s)
            return fail(s.error().code, s.error().message);
        return finalReply();
    }

    static Status ok(const Expected<Reply>& r, int code = kErrRefused)
    {
        if (!r)
            return fail(r.error().code, r.error().message);
        if (r->code >= 400)
            return fail(code, r->text);
        return {};
    }

    // Opens a passive data connection. The port comes from the reply; the address is always
    // the control connection's peer.
    Expected<Socket> openData()
    {
        sockaddr_storage addr = peer;
        int port = -1;
        // EPSV names only a port, which suits any address family and a server behind NAT; an
        // IPv4 server that does not know it is asked with PASV.
        auto epsv = command("EPSV", {});
        if (!epsv)
            return fail(epsv.error().code, epsv.error().message);
        if (epsv->code == 229 || peer.ss_family == AF_INET6) {
            auto& r = epsv;
            if (r->code != 229)
                return fail(kErrRefused, r->text);
            auto open = r->text.find('(');
            if (open == std::string::npos || open + 4 >= r->text.size())
                return fail(kErrProtocol, r->text);
            // "(|||port|)": the delimiter three times, the port, the delimiter.
            char delim = r->text[open + 1];
            if (r->text[open + 2] != delim || r->text[open + 3] != delim)
                return fail(kErrProtocol, r->text);
            auto p = open + 3;
            auto last = r->text.find(delim, p + 1);
            if (last == std::string::npos || last == p + 1 || last - p > 6)
                return fail(kErrProtocol, r->text);
            port = 0;
            for (auto i = p + 1; i < last; ++i) {
                if (r->text[i] < '0' || r->text[i] > '9')
                    return fail(kErrProtocol, r->text);
                port = port * 10 + (r->text[i] - '0');
            }
        } else {
            auto r = command("PASV", {});
            if (!r)
                return fail(r.error().code, r.error().message);
            if (r->code != 227)
                return fail(kErrRefused, r->text);
            // "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)": the six numbers after the code.
            int v[6];
            int n = 0;
            std::size_t i = 3;
            while (n < 6 && i < r->text.size()) {
                while (i < r->text.size() && !(r->text[i] >= '0' && r->text[i] <= '9'))
                    ++i;
                if (i >= r->text.size())
                    break;
                int x = 0, digits = 0;
                while (i < r->text.size() && r->text[i] >= '0' && r->text[i] <= '9' && digits < 4) {
                    x = x * 10 + (r->text[i++] - '0');
                    ++digits;
                }
                v[n++] = x;
            }
            if (n != 6 || v[4] > 255 || v[5] > 255)
                return fail(kErrProtocol, r->text);
            port = v[4] * 256 + v[5];
        }
        if (port <= 0 || port > 65535)
            return fail(kErrProtocol, "bad data port");
        if (addr.ss_family == AF_INET6)
            reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port = htons(static_cast<std::uint16_t>(port));
        else
            reinterpret_cast<sockaddr_in*>(&addr)->sin_port = htons(static_cast<std::uint16_t>(port));
        return connectTo(reinterpret_cast<sockaddr*>(&addr), peerLen);
    }

    // After a failed or cancelled transfer: ABOR, then NOOP. The server answers ABOR with 426 and
    // 226, or (when the transfer had ended) with the transfer's 226 and one more for ABOR; the
    // NOOP's 200 marks where the replies of the abort end, so the next command reads its own.
    void abort()
    {
        if (!control.valid())
            return;
        auto saved = opt.cancelled;
        opt.cancelled = nullptr;
        auto prev = opt.replyTimeoutMs;
        opt.replyTimeoutMs = std::min(prev, 5000);
        if (send("ABOR", {}) && send("NOOP", {})) {
            for (int i = 0; i < 6; ++i) {
                auto r = readReply();
                if (!r) {
                    control.reset();
                    break;
                }
                if (r->code == 200)
                    break;
            }
        }
        opt.replyTimeoutMs = prev;
        opt.cancelled = std::move(saved);
    }

    // A transfer command: data connection first, then the command and its 1xx reply.
    Expected<Socket> startTransfer(std::string_view verb, std::string_view arg)
    {
        if (!control.valid())
            return fail(kErrNotConnected, "not connected");
        if (hasLineBreakOrNul(arg))
            return fail(kErrBadArgument, "argument holds a line break or NUL");
        auto data = openData();
        if (!data)
            return data;
        if (auto s = send(verb, arg); !s)
            return fail(s.error().code, s.error().message);
        auto r = readReply();
        if (!r)
            return fail(r.error().code, r.error().message);
        if (r->code >= 400)
            return fail(kErrRefused, r->text);
        if (r->code >= 200) // some servers answer 226 for an empty transfer without a 150
            return fail(kErrProtocol, r->text);
        // The server starts its side of the handshake once it has announced the transfer.
        if (protectData) {
            if (auto t = startTls(*data, true); !t) {
                data->reset();
                abort();
                return fail(t.error().code, t.error().message);
            }
        }
        return data;
    }

    Status endTransfer()
    {
        auto r = finalReply();
        return ok(r);
    }

    Status receive(Socket& data, const DataSink& sink)
    {
        std::vector<char> buf(256 * 1024);
        std::uint64_t done = 0;
        for (;;) {
            // Data that is always there never makes recvSome wait: the window is served and the
            // cancel asked here as well.
            pumpWhenDue();
            if (cancelRequested())
                return fail(kErrCancelled, "cancelled");
            auto got = recvSome(data, buf.data(), buf.size(), opt.replyTimeoutMs);
            if (!got)
                return fail(got.error().code, got.error().message);
            const std::size_t n = *got;
            if (n == 0)
                return {};
            if (!sink(buf.data(), n))
                return fail(kErrLocalFile, "the target could not be written");
            done += static_cast<std::uint64_t>(n);
            if (opt.progress)
                opt.progress(done);
        }
    }
};

Session::Session(SessionOptions options) : d(std::make_unique<Impl>())
{
    d->opt = std::move(options);
}

Session::~Session() { close(); }

Status Session::open(const std::string& host, std::uint16_t port, const std::string& user,
                     const std::string& password, const std::string& account)
{
    close();
    d->opening = true;
    struct Opened {
        bool& opening;
        ~Opened() { opening = false; }
    } opened{d->opening};
    if (hasLineBreakOrNul(user) || hasLineBreakOrNul(password) || hasLineBreakOrNul(account))
        return fail(kErrBadArgument, "argument holds a line break or NUL");
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    addrinfo* res = nullptr;
    std::string service = std::to_string(port ? port : 21);
    if (int e = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res); e != 0 || !res)
        return fail(kErrResolve, ::gai_strerror(e));
    Error last{kErrConnect, "no address"};
    for (addrinfo* a = res; a; a = a->ai_next) {
        auto s = d->connectTo(a->ai_addr, a->ai_addrlen);
        if (s) {
            d->control = std::move(*s);
            std::memcpy(&d->peer, a->ai_addr, a->ai_addrlen);
            d->peerLen = a->ai_addrlen;
            break;
        }
        last = s.error();
        if (last.code == kErrCancelled)
            break;
    }
    ::freeaddrinfo(res);
    if (!d->control.valid())
        return fail(last.code, last.message);
    d->inbuf.clear();
    d->utf8 = false;
    d->system.clear();
    d->host = host;
    d->port = port ? port : 21;
    d->resume.clear();
    d->fingerprint.clear();
    d->protectData = false;

    auto fault = [&](const Error& e) {
        d->control.reset();
        return fail(e.code, e.message);
    };
    auto greeting = d->finalReply();
    if (!greeting)
        return fault(greeting.error());
    if (greeting->code != 220)
        return fault({kErrRefused, greeting->text});

    if (d->opt.tls != TlsPolicy::Off) {
        auto a = d->command("AUTH", "TLS");
        if (!a)
            return fault(a.error());
        if (a->code == 234) {
            if (auto t = d->startTls(d->control, false); !t)
                return fault(t.error());
            auto pbsz = d->command("PBSZ", "0");
            if (!pbsz)
                return fault(pbsz.error());
            auto prot = d->command("PROT", "P");
            if (!prot)
                return fault(prot.error());
            d->protectData = prot->code < 300;
            if (!d->protectData && d->opt.tls == TlsPolicy::Required)
                return fault({kErrTlsRefused, prot->text});
        } else if (d->opt.tls == TlsPolicy::Required) {
            return fault({kErrTlsRefused, a->text});
        } else if (kv::ftp::tlsSeen(d->host, d->port) && !(d->opt.clearAfterTls && d->opt.clearAfterTls(d->host, d->port))) {
            return fault({kErrTlsRefused, "the server took TLS before and now refuses it: " + a->text});
        }
        if (d->control.ssl())
            kv::ftp::noteTlsSeen(d->host, d->port);
    }

    std::string u = user.empty() ? std::string("anonymous") : user;
    std::string p = user.empty() && password.empty() ? std::string("anonymous@") : password;
    auto r = d->command("USER", u);
    if (r && r->code == 331)
        r = d->command("PASS", p);
    if (r && r->code == 332)
        r = d->command("ACCT", account);
    if (!r)
        return fault(r.error());
    if (r->code != 230 && r->code != 202)
        return fault({kErrLogin, r->text});

    if (auto s = d->command("SYST", {}); s && s->code == 215)
        d->system = s->text.size() > 4 ? s->text.substr(4) : std::string();
    else if (!s)
        return fault(s.error());
    if (auto f = d->command("FEAT", {}); f && f->code == 211) {
        // Feature lines are " UTF8" between the first and the last line (RFC 2389).
        std::size_t pos = 0;
        while ((pos = f->text.find('\n', pos)) != std::string::npos) {
            ++pos;
            auto end = f->text.find('\n', pos);
            std::string_view line(f->text.data() + pos, (end == std::string::npos ? f->text.size() : end) - pos);
            while (!line.empty() && line.front() == ' ')
                line.remove_prefix(1);
            if (text::equalsNoCase(line.substr(0, 4), "UTF8") && (line.size() == 4 || line[4] == ' '))
                d->utf8 = true;
        }
        if (d->utf8) {
            auto o = d->command("OPTS", "UTF8 ON");
            if (!o)
                return fault(o.error());
        }
    } else if (!f) {
        return fault(f.error());
    }
    if (auto t = type('I'); !t) {
        if (t.error().code != kErrRefused)
            return fault(t.error());
    }
    return {};
}

bool Session::isOpen() const { return d->control.valid(); }
bool Session::utf8() const { return d->utf8; }
bool Session::secure() const { return d->control.valid() && d->control.ssl() != nullptr; }
const std::string& Session::system() const { return d->system; }

Expected<std::string> Session::encodeName(std::string_view utf8) const
{
    if (d->utf8)
        return std::string(utf8);
    return text::toCp932(utf8);
}

Expected<Reply> Session::command(std::string_view verb, std::string_view argument)
{
    return d->command(verb, argument);
}

Status Session::cwd(std::string_view path) { return Impl::ok(d->command("CWD", path)); }
Status Session::type(char mode) { return Impl::ok(d->command("TYPE", std::string(1, mode))); }
Status Session::mkd(std::string_view path) { return Impl::ok(d->command("MKD", path)); }
Status Session::rmd(std::string_view path) { return Impl::ok(d->command("RMD", path)); }
Status Session::dele(std::string_view path) { return Impl::ok(d->command("DELE", path)); }
Status Session::noop() { return Impl::ok(d->command("NOOP", {})); }

Status Session::rename(std::string_view from, std::string_view to)
{
    if (hasLineBreakOrNul(to))
        return fail(kErrBadArgument, "argument holds a line break or NUL");
    auto r = d->command("RNFR", from);
    if (!r)
        return Impl::ok(r);
    if (r->code != 350)
        return fail(kErrRefused, r->text);
    return Impl::ok(d->command("RNTO", to));
}

Expected<std::string> Session::pwd()
{
    auto r = d->command("PWD", {});
    if (auto s = Impl::ok(r); !s)
        return fail(s.error().code, s.error().message);
    // 257 "path" with "" standing for one quote (RFC 959).
    auto q = r->text.find('"');
    if (q == std::string::npos)
        return fail(kErrProtocol, r->text);
    std::string path;
    for (auto i = q + 1; i < r->text.size(); ++i) {
        if (r->text[i] == '"') {
            if (i + 1 < r->text.size() && r->text[i + 1] == '"') {
                path += '"';
                ++i;
                continue;
            }
            return path;
        }
        path += r->text[i];
    }
    return fail(kErrProtocol, r->text);
}

Expected<std::string> Session::list(std::string_view argument)
{
    // A folder listing asks for the hidden entries too ("-a"): without them a folder holding
    // ".htaccess" looks empty and can never be removed. A server that takes "-a" for a name and
    // refuses it is asked again plainly.
    Expected<Socket> data = fail(kErrRefused, "");
    if (argument.empty()) {
        data = d->startTransfer("LIST", "-a");
        if (!data && data.error().code == kErrRefused)
            data = d->startTransfer("LIST", {});
    } else {
        data = d->startTransfer("LIST", argument);
    }
    if (!data)
        return fail(data.error().code, data.error().message);
    std::string body;
    auto s = d->receive(*data, [&](const char* p, std::size_t n) {
        if (body.size() + n > (256u << 20))
            return false;
        body.append(p, n);
        return true;
    });
    data->reset();
    if (!s) {
        d->abort();
        return fail(s.error().code, s.error().message);
    }
    if (auto e = d->endTransfer(); !e)
        return fail(e.error().code, e.error().message);
    return body;
}

Status Session::retrieve(std::string_view path, const DataSink& sink)
{
    auto data = d->startTransfer("RETR", path);
    if (!data)
        return fail(data.error().code, data.error().message);
    auto s = d->receive(*data, sink);
    data->reset();
    if (!s) {
        d->abort();
        return s;
    }
    return d->endTransfer();
}

Status Session::store(std::string_view path, const DataSource& source, bool append)
{
    auto data = d->startTransfer(append ? "APPE" : "STOR", path);
    if (!data)
        return fail(data.error().code, data.error().message);
    std::vector<char> buf(256 * 1024);
    std::uint64_t done = 0;
    Status s;
    for (;;) {
        d->pumpWhenDue();
        if (d->cancelRequested()) {
            s = fail(kErrCancelled, "cancelled");
            break;
        }
        long n = source(buf.data(), buf.size());
        if (n < 0) {
            s = fail(kErrLocalFile, "the source could not be read");
            break;
        }
        if (n == 0)
            break;
        if (s = d->sendAll(*data, buf.data(), static_cast<std::size_t>(n)); !s)
            break;
        done += static_cast<std::uint64_t>(n);
        if (d->opt.progress)
            d->opt.progress(done);
    }
    if (!s) {
        data->reset();
        d->abort();
        return s;
    }
    d->finishSending(*data);
    data->reset();
    return d->endTransfer();
}

void Session::close()
{
    if (!d->control.valid())
        return;
    auto prev = d->opt.replyTimeoutMs;
    d->opt.replyTimeoutMs = std::min(prev, 2000);
    auto saved = d->opt.cancelled;
    d->opt.cancelled = nullptr;
    if (d->send("QUIT", {}))
        (void)d->readReply();
    d->opt.cancelled = std::move(saved);
    d->opt.replyTimeoutMs = prev;
    d->control.reset();
}

} // namespace kv::ftp
