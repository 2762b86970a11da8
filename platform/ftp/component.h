#pragma once
// An event-style FTP component over `Session`, in the shape of the FTP components of form-based
// Windows programs: properties for host, port and log-in, one call per command, and events for
// connection, status lines, success and failure (with a command kind and a Handled flag), packet
// progress and raw listing lines.
//
// Nothing raises. A failure fires OnFailure; when its handler leaves Handled false the call
// returns false, the "exception" the issuing command tests. Failures of delete, remove folder,
// download, upload and append start unhandled; the others start handled.
// Data connections are passive; every wait calls `pump`. `pump` and `cancelled` are looked up
// whenever the session asks, so a caller may set them for one command after Connect.

#include "platform/ftp/session.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace kv::ftp {

enum class CmdKind : int {
    ChangeDir = 0, MakeDir = 1, Delete = 2, RemoveDir = 3, List = 4, Rename = 5, ReUpload = 6,
    ReDownload = 7, Download = 8, Upload = 9, Append = 10, ReInit = 11, Allocate = 12, NList = 13,
    DoCommand = 14, CurrentDir = 15
};

class FtpComponent {
public:
    FtpComponent();
    ~FtpComponent();
    FtpComponent(const FtpComponent&) = delete;
    FtpComponent& operator=(const FtpComponent&) = delete;

    std::string Host;
    int Port = 21;
    std::string UserID, Password;
    int ReportLevel = 2;           // 0 no status lines
    // TLS on the connection (see Session); a certificate that does not verify is put to
    // TrustCertificate, and refused when it is empty.
    TlsPolicy Tls = TlsPolicy::WhenOffered;
    std::function<bool(const CertificateQuestion&)> TrustCertificate;
    // Asked when a server that took TLS before now refuses it (SessionOptions::clearAfterTls).
    std::function<bool(const std::string& host, std::uint16_t port)> ClearAfterTls;
    std::function<void()> pump;    // called while waiting
    std::function<bool()> cancelled;

    std::function<void()> OnConnect, OnConnectionFailed, OnDisconnect;
    std::function<void(bool& handled)> OnInvalidHost;
    std::function<void(const std::string& text)> OnStatus;
    std::function<void(CmdKind)> OnSuccess;
    std::function<void(bool& handled, CmdKind)> OnFailure;
    std::function<void(std::uint64_t bytes, std::uint64_t total)> OnPacketRecvd;
    std::function<void(const std::string& rawLine)> OnListItem;

    bool Connected() const;
    // Whether the connection is protected by TLS.
    bool Secure() const;
    // The session's error code of the last failed Connect (kErrTlsRefused, kErrTls, ...), or 0.
    int LastConnectError() const { return m_connectError; }
    // The server's last reply text of a failed call.
    const std::string& LastReply() const { return m_lastReply; }
    // Whether the last call succeeded (the success mark the events keep).
    bool LastSucceeded() const { return m_lastOk; }
    bool serverIsUnix() const;
    // A name of this system (UTF-8) in the server's encoding, as new names go on the wire; false
    // when the server's encoding has no form of it.
    bool EncodeName(const std::string& utf8, std::string& wire) const;

    bool Connect();
    bool Disconnect();
    bool ChangeDir(const std::string& path);
    // PWD: the server's working folder into `path`.
    bool CurrentDir(std::string& path);
    bool List(const std::string& argument = {});
    bool Download(const std::string& remote, const std::string& localPath);
    bool Upload(const std::string& localPath, const std::string& remote);
    bool UploadAppend(const std::string& localPath, const std::string& remote);
    bool Delete(const std::string& remote);
    bool MakeDirectory(const std::string& remote);
    bool RemoveDir(const std::string& remote);
    bool Rename(const std::string& from, const std::string& to);
    bool Mode(char type); // 'A' or 'I'
    bool Noop();

private:
    bool finish(CmdKind kind, const Status& s);
    bool transfer(CmdKind kind, const std::string& localPath, const std::string& remote, bool append);

    std::unique_ptr<Session> m_session;
    std::string m_lastReply;
    bool m_lastOk = false;
    int m_connectError = 0;
};

// A download goes into "<target>.XXXXXX" beside its target (six letters and digits) and takes
// the target's name when it is whole. A download killed in the middle leaves that file: the next
// download of the same target removes the ones nobody has open. Names of one class of character
// only ("backup") are never taken for one. The number removed.
std::size_t removeStalePartialDownloads(const std::string& localPath);

} // namespace kv::ftp
