#pragma once
// The user's answers about server certificates that the system's authorities do not vouch for
// (self-signed ones, most often): one answer per server and certificate, so that the question
// is put once and a changed certificate is asked about again.
//
// The answers live in "ftp-certificates" in the per-user configuration folder (mode 0600), one
// line each: "<host>:<port> <trust|refuse> <SHA-256 fingerprint>".

#include "platform/ftp/session.h"

#include <functional>
#include <optional>
#include <string>

typedef struct x509_st X509;

namespace kv::ftp {

// A certificate's SHA-256 fingerprint as the questions show and the answers keep it
// ("AB:01:..."); empty for no certificate.
std::string certificateFingerprint(X509* cert);

// The kept answer for this server and certificate, if any.
std::optional<bool> keptCertificateAnswer(const CertificateQuestion& q);
// Keeps an answer, replacing an earlier one for the same server and certificate.
bool keepCertificateAnswer(const CertificateQuestion& q, bool trusted);

// The certificate last trusted by the user for this server (the newest "trust" line), if any.
// A server whose certificate differs from it is asked about with both fingerprints (a renewed
// certificate, or what a man in the middle shows), and refused when nobody is there to answer.
std::optional<std::string> trustedFingerprint(const std::string& host, std::uint16_t port);

// Servers that once took TLS ("ftp-tls-seen" in the per-user configuration folder, one
// "<host>:<port>" a line): such a server that later refuses AUTH TLS is not used in the clear
// unless the user says so (SessionOptions::clearAfterTls).
bool tlsSeen(const std::string& host, std::uint16_t port);
bool noteTlsSeen(const std::string& host, std::uint16_t port);

// Forgets what is kept about a server that is gone (its certificate answers and its TLS mark),
// so that another server taking its address and port starts afresh: the test servers call it
// for every port they take.
bool forgetServer(const std::string& host, std::uint16_t port);

// A `SessionOptions::trustCertificate` that gives the kept answer, or else asks `ask` (when
// given) and keeps its answer (a No to a changed certificate is asked again next time). Without `ask` an unknown certificate is refused and nothing kept
// (a run with nobody to ask).
std::function<bool(const CertificateQuestion&)> certificateTrust(std::function<bool(const CertificateQuestion&)> ask);

} // namespace kv::ftp

namespace kv::ftp {

// The per-server setting that refuses a connection in the clear ("ftp-tls-required" in the
// per-user configuration folder, one "<host>:<port>" a line). Every program that connects to a
// server reads it, so the setting made in one holds in all.
bool tlsRequired(const std::string& host, std::uint16_t port);
bool setTlsRequired(const std::string& host, std::uint16_t port, bool required);
// The policy for a server: Required when its setting says so, else WhenOffered.
TlsPolicy tlsPolicyFor(const std::string& host, std::uint16_t port);

} // namespace kv::ftp
