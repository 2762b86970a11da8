#pragma once
// Uploading files and folders to an FTP server, for the FTP output plug-in and the card
// program's host registration. Built on libcurl; one connection is used for the whole batch.
//
// The server is named by a URL: "ftp://host[:port]/folder" (plain FTP) or "ftps://..." (FTP
// over TLS from the first byte). The folder is plain text (not percent-encoded); it is relative to the log-in folder, as URL paths of
// FTP are; missing folders on the way are made. Passive data connections always go to the host
// of the control connection, whatever address the server names.
//
// TLS: an "ftp://" server is asked for AUTH TLS and used protected (control and data) when it
// takes it; when its per-server setting requires TLS (kv::ftp::tlsRequired) a server that does
// not offer it is refused before the log-in. The certificate is checked against the system's
// authorities; one that does not verify is put to `trustCertificate` (by default: the answer
// the user gave the FTP programs for this server and certificate, else refused).
//
// The password is handed to libcurl only; it is never part of a URL, an error text or a log line.
//
// Results are this module's codes; detail (when given) receives libcurl's text of the failure.
// Nothing is retried: a failed file ends the batch, and files already sent stay on the server.
// The call blocks; progress is reported from the calling thread, and a progress callback that
// answers false cancels the transfer at once (the file being sent is left incomplete on the
// server, as an interrupted transfer of any FTP client is).

#include "platform/ftp/session.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::ftpupload {

enum class Result {
    Ok = 0,
    LoginRefused,   // the server refused the user or password
    Unreachable,    // no connection: unknown host, refused or timed-out connect, TLS failure
    TransferFailed, // a file or folder could not be stored, or a local file could not be read
    Cancelled,      // the progress callback answered false
    BadSettings,    // the URL is not an ftp:// or ftps:// URL
};

struct Server {
    std::string url; // "ftp://host[:port]/folder"
    std::string user;
    std::string password;
    long connectTimeoutSeconds = 15;
    std::function<bool(const kv::ftp::CertificateQuestion&)> trustCertificate;
};

// One thing to send: a file, or a folder with everything in it (sent under the same relative
// layout). remoteName is the name on the server inside the URL's folder; empty: the local name.
struct Item {
    std::string localPath;
    std::string remoteName;
};

// done/total in bytes over the whole batch; current is the remote path being sent.
using Progress = std::function<bool(uint64_t done, uint64_t total, const std::string& current)>;

Result upload(const Server& server, const std::vector<Item>& items, const Progress& progress = {},
              std::string* detail = nullptr);

// "ftp" or "ftps" when the URL is one this module takes, else empty.
std::string schemeOf(const std::string& url);

} // namespace kv::ftpupload
