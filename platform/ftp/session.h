#pragma once
// A blocking FTP client session (RFC 959, with RFC 2389 FEAT/OPTS, RFC 2428 EPSV and the
// UTF8 feature of RFC 2640), standing in for WinInet's FTP functions.
//
// - Everything runs on the caller's thread. While it waits on a socket the session calls the
//   caller's pump every 50 ms, and at least every 100 ms while a transfer runs whatever the socket
//   does (a fast transfer never waits), so a window thread keeps painting and takes clicks; the
//   cancel callback is asked at the same moments and between the blocks of a transfer, and when
//   it answers true the operation ends with kErrCancelled (a data transfer sends ABOR first).
//   Once the session is open, a reply awaited on the control connection is always read (a
//   cancel there would leave it for the next command): a cancel ends data connections' waits.
// - The connect time-out is 10 s unless the options say otherwise; replies time out after
//   replyTimeoutMs.
// - Data connections are always passive (EPSV, then PASV when an IPv4 server refuses EPSV) and
//   always go to the control connection's peer address, whatever address the server's PASV reply
//   names (a server cannot send us elsewhere, and one behind NAT is reached).
// - Names on the wire are bytes. `encodeName` turns a UTF-8 name into the session's encoding:
//   UTF-8 when FEAT announced UTF8 (then OPTS UTF8 ON is sent), else CP932. A name taken from a
//   listing goes back with its raw bytes. An argument holding CR, LF or NUL is refused before
//   anything is sent (kErrBadArgument).
// - The password never reaches the log callback: the PASS line is logged as "PASS ****".
// - TLS (RFC 4217): unless the options turn it off, the session asks for AUTH TLS before it logs
//   in; when the server takes it, the control connection is protected, then PBSZ 0 and PROT P
//   protect every data connection too (each one resumes the control connection's TLS session,
//   as servers require, and must show the same certificate). A server that refuses AUTH TLS is
//   used in the clear unless the options require TLS (kErrTlsRefused). The certificate is checked
//   against the system's trusted authorities and the host name; one that does not verify is put
//   to `trustCertificate`, and refused when that is empty or answers false (kErrTls); one that
//   differs from the certificate the user trusted last time for this server is refused without
//   a question, naming both fingerprints (kErrTls). A server once seen with TLS (trust.h) that
//   refuses it is used in the clear only when `clearAfterTls` says so (else kErrTlsRefused).
//
// Errors: kv::Error with one of the codes below; `message` holds the server's last reply text.

#include "platform/base/expected.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kv::ftp {

inline constexpr int kErrResolve = 1;      // the host name does not resolve
inline constexpr int kErrConnect = 2;      // connection refused or unreachable
inline constexpr int kErrTimeout = 3;      // no answer in time
inline constexpr int kErrClosed = 4;       // the server closed the connection
inline constexpr int kErrProtocol = 5;     // a reply that is no FTP reply
inline constexpr int kErrRefused = 6;      // the server answered 4xx/5xx (Error::message = reply)
inline constexpr int kErrLogin = 7;        // USER/PASS/ACCT refused
inline constexpr int kErrBadArgument = 8;  // CR, LF or NUL in an argument; not sent
inline constexpr int kErrCancelled = 9;
inline constexpr int kErrLocalFile = 10;   // local source or target could not be used
inline constexpr int kErrNotConnected = 11;
inline constexpr int kErrTlsRefused = 12;  // TLS required, the server does not offer it
inline constexpr int kErrTls = 13;         // TLS failed, or the certificate is not trusted

enum class TlsPolicy { Off, WhenOffered, Required };

// A server certificate that the system's authorities do not vouch for.
struct CertificateQuestion {
    std::string host;
    std::uint16_t port = 21;
    std::string fingerprint; // SHA-256 of the certificate, "AB:CD:..."
    std::string subject;     // the certificate's subject, one line
    std::string reason;      // why it does not verify, in Japanese as the person is told
    // Not empty when the user trusted another certificate of this server before (a renewed
    // certificate, or a man in the middle): that certificate's fingerprint.
    std::string previousFingerprint;
};

struct SessionOptions {
    int connectTimeoutMs = 10000;
    int replyTimeoutMs = 60000;
    std::function<void()> pump;                    // called while waiting
    std::function<bool()> cancelled;               // true ends the operation
    std::function<void(std::string_view)> log;     // command and reply lines, password masked
    std::function<void(std::uint64_t done)> progress; // bytes carried so far in a transfer
    TlsPolicy tls = TlsPolicy::WhenOffered;
    // Asked once per connection for a certificate that does not verify; true uses it.
    std::function<bool(const CertificateQuestion&)> trustCertificate;
    // Asked when a server that took TLS before (tlsSeen) now refuses it; true logs in in the
    // clear. Unset or false: kErrTlsRefused, and nothing (no password) is sent.
    std::function<bool(const std::string& host, std::uint16_t port)> clearAfterTls;
};

struct Reply {
    int code = 0;
    std::string text; // all lines, joined by "\n"
};

// A sink or source of transfer bytes. A sink returns false to stop (disk full); a source returns
// the count read, 0 at the end, or -1 on a read failure.
using DataSink = std::function<bool(const char* data, std::size_t size)>;
using DataSource = std::function<long(char* buffer, std::size_t size)>;

class Session {
public:
    explicit Session(SessionOptions options = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // Connects, reads the greeting, logs in (an empty user logs in as "anonymous" with the
    // password "anonymous@"), then SYST, FEAT (+ OPTS UTF8 ON) and TYPE I.
    Status open(const std::string& host, std::uint16_t port, const std::string& user,
                const std::string& password, const std::string& account = {});
    bool isOpen() const;
    bool utf8() const;
    // Whether the control connection (and so every data connection) is protected by TLS.
    bool secure() const;
    const std::string& system() const; // the SYST reply text, or empty

    Expected<std::string> encodeName(std::string_view utf8) const;

    // One command and its final reply (1xx preliminary replies are skipped). Refuses arguments
    // holding CR, LF or NUL.
    Expected<Reply> command(std::string_view verb, std::string_view argument = {});

    Status cwd(std::string_view path);
    Expected<std::string> pwd();
    Status type(char mode);               // 'A' or 'I'
    Status mkd(std::string_view path);
    Status rmd(std::string_view path);
    Status dele(std::string_view path);
    Status rename(std::string_view from, std::string_view to);
    Status noop();

    // LIST of the current folder (or of argument): the raw reply body. The current folder is
    // listed with "LIST -a" (hidden entries included, "." and ".." among them), or with a plain
    // LIST when the server refuses that.
    Expected<std::string> list(std::string_view argument = {});
    Status retrieve(std::string_view path, const DataSink& sink);
    Status store(std::string_view path, const DataSource& source, bool append = false);

    // QUIT and close. Safe to call twice; the destructor calls it.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace kv::ftp
