#pragma once
// What the FTP programs (the folder and the client) show about protected connections: the
// question about a server certificate the system's authorities do not vouch for, whose answer
// is kept per server and certificate, and the message of a connection that TLS ended.

#include "platform/ftp/session.h"

#include <functional>
#include <string>

namespace kvraftp {

// Kept answers first; else the user is asked (Yes uses the certificate) and the answer kept.
// Without a window system the question is answered No and nothing is kept.
std::function<bool(const kv::ftp::CertificateQuestion&)> certificatePrompt();

// The message for a connection that ended on TLS (kErrTlsRefused or kErrTls of the session),
// with the server's or the library's detail; empty for any other code.
std::string tlsFailureText(int sessionError, const std::string& detail);

} // namespace kvraftp
