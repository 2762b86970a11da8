/*
 * Keeps per-server TLS decisions in three small line-based text files and answers questions from
 * them. Nothing is cached in memory: a lookup reads its file afresh, and a change rewrites the
 * whole file through writeFileAtomic with mode 0600. certificateTrust ties the certificate half
 * together by looking up a kept answer, and otherwise asking and storing the result. The other two
 * files hold bare server keys built by requiredKey, one for servers that must use TLS and one for
 * servers seen using it. forgetServer clears the certificate answers and the seen mark but leaves
 * the required setting alone.
 */
#include "platform/ftp/trust.h"

#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace kv::ftp {

namespace {

std::filesystem::path storeFile() { return paths::configDir() / "ftp-certificates"; }

std::string serverKey(const CertificateQuestion& q) { return q.host + ":" + std::to_string(q.port); }

std::vector<std::string> readLines()
{
    std::vector<std::string> lines;
    std::ifstream in(storeFile());
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

struct Entry {
    std::string server, answer, fingerprint;
};

// Splits on whitespace, so a line counts only with three fields and one of the two known answer
// words; anything after the third field is ignored. Lookups skip a line that gives nullopt, while
// keepCertificateAnswer and forgetServer copy it through unchanged.
std::optional<Entry> parse(const std::string& line)
{
    std::istringstream in(line);
    Entry e;
    if (!(in >> e.server >> e.answer >> e.fingerprint) || (e.answer != "trust" && e.answer != "refuse"))
        return std::nullopt;
    return e;
}

} // namespace

std::optional<bool> keptCertificateAnswer(const CertificateQuestion& q)
{
    const std::string key = serverKey(q);
    for (const auto& line : readLines())
        if (auto e = parse(line); e && e->server == key && e->fingerprint == q.fingerprint)
            return e->answer == "trust";
    return std::nullopt;
}

bool keepCertificateAnswer(const CertificateQuestion& q, bool trusted)
{
    // A host name with a blank or a line break would break the line format: such a server is
    // simply asked about again.
    const std::string key = serverKey(q);
    if (key.find_first_of(" \t\r\n") != std::string::npos || q.fingerprint.empty() ||
        q.fingerprint.find_first_of(" \t\r\n") != std::string::npos)
        return false;
    std::string body;
    for (const auto& line : readLines()) {
        auto e = parse(line);
        if (e && e->server == key && e->fingerprint == q.fingerprint)
            continue;
        body += line + "\n";
    }
    // The new answer goes to the end, and trustedFingerprint depends on that order: it takes the
    // last trust line as the newest. Trusting an older certificate again therefore makes it the
    // current one.
    body += key + (trusted ? " trust " : " refuse ") + q.fingerprint + "\n";
    return static_cast<bool>(fileops::writeFileAtomic(storeFile(), body, std::filesystem::perms(0600)));
}

std::optional<std::string> trustedFingerprint(const std::string& host, std::uint16_t port)
{
    const std::string key = host + ":" + std::to_string(port);
    std::optional<std::string> last;
    for (const auto& line : readLines())
        if (auto e = parse(line); e && e->server == key && e->answer == "trust")
            last = e->fingerprint;
    return last;
}

std::function<bool(const CertificateQuestion&)> certificateTrust(std::function<bool(const CertificateQuestion&)> ask)
{
    return [ask = std::move(ask)](const CertificateQuestion& q) {
        // A kept No ends the matter here just as a kept Yes does, so `ask` runs only for a server
        // and fingerprint with no stored answer.
        if (auto kept = keptCertificateAnswer(q))
            return *kept;
        if (!ask)
            return false;
        // The answer holds for this call even when it cannot be stored; a failed write only means
        // that the question comes up again.
        const bool answer = ask(q);
        // A No to a changed certificate is not kept: the person may learn later that the server's
        // certificate was renewed, and is asked again then.
        if (answer || q.previousFingerprint.empty())
            keepCertificateAnswer(q, answer);
        return answer;
    };
}

} // namespace kv::ftp

namespace kv::ftp {

namespace {

std::filesystem::path requiredFile() { return paths::configDir() / "ftp-tls-required"; }

// Lower-cases ASCII letters by hand, so the key does not depend on the locale, and turns port 0
// into 21. "FTP.Example.org" with port 0 gives "ftp.example.org:21", the same key as the
// lower-case name with port 21.
std::string requiredKey(const std::string& host, std::uint16_t port)
{
    std::string h;
    for (char c : host)
        h += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return h + ":" + std::to_string(port ? port : 21);
}

} // namespace

bool tlsRequired(const std::string& host, std::uint16_t port)
{
    const std::string key = requiredKey(host, port);
    std::ifstream in(requiredFile());
    for (std::string line; std::getline(in, line);)
        if (line == key)
            return true;
    return false;
}

bool setTlsRequired(const std::string& host, std::uint16_t port, bool required)
{
    const std::string key = requiredKey(host, port);
    // Such a key cannot be stored as a line, so the setting can never be on for it: switching it
    // off counts as done, switching it on fails.
    if (host.empty() || key.find_first_of(" \t\r\n") != std::string::npos)
        return !required;
    std::string body;
    bool present = false;
    {
        std::ifstream in(requiredFile());
        for (std::string line; std::getline(in, line);) {
            if (line.empty())
                continue;
            if (line == key) {
                present = true;
                if (!required)
                    continue;
            }
            body += line + "\n";
        }
    }
    // Covers both cases with nothing to change, on and already listed or off and not listed, and
    // leaves the file unwritten.
    if (present == required)
        return true;
    if (required)
        body += key + "\n";
    return static_cast<bool>(fileops::writeFileAtomic(requiredFile(), body, std::filesystem::perms(0600)));
}

namespace {

std::filesystem::path seenFile() { return paths::configDir() / "ftp-tls-seen"; }

} // namespace

bool tlsSeen(const std::string& host, std::uint16_t port)
{
    const std::string key = requiredKey(host, port);
    std::ifstream in(seenFile());
    for (std::string line; std::getline(in, line);)
        if (line == key)
            return true;
    return false;
}

bool noteTlsSeen(const std::string& host, std::uint16_t port)
{
    const std::string key = requiredKey(host, port);
    if (host.empty() || key.find_first_of(" \t\r\n") != std::string::npos)
        return false;
    // A server already listed is a success without a rewrite, which also keeps its key from being
    // added twice.
    if (tlsSeen(host, port))
        return true;
    std::string body;
    {
        std::ifstream in(seenFile());
        for (std::string line; std::getline(in, line);)
            if (!line.empty())
                body += line + "\n";
    }
    body += key + "\n";
    return static_cast<bool>(fileops::writeFileAtomic(seenFile(), body, std::filesystem::perms(0600)));
}

bool forgetServer(const std::string& host, std::uint16_t port)
{
    bool ok = true;
    const auto rewrite = [&ok](const std::filesystem::path& file, const std::function<bool(const std::string&)>& drop) {
        std::string body;
        bool dropped = false;
        {
            std::ifstream in(file);
            for (std::string line; std::getline(in, line);) {
                if (line.empty())
                    continue;
                if (drop(line)) {
                    dropped = true;
                    continue;
                }
                body += line + "\n";
            }
        }
        // The write stands before `&& ok` so that it runs even after an earlier failure; with the
        // operands swapped, a failed first file would leave the second untouched. A file with no
        // matching line is not written.
        if (dropped)
            ok = static_cast<bool>(fileops::writeFileAtomic(file, body, std::filesystem::perms(0600))) && ok;
    };
    const std::string certificateKey = host + ":" + std::to_string(port);
    rewrite(storeFile(), [&](const std::string& line) {
        auto e = parse(line);
        return e && e->server == certificateKey;
    });
    const std::string seenKey = requiredKey(host, port);
    rewrite(seenFile(), [&](const std::string& line) { return line == seenKey; });
    return ok;
}

// Reads the setting from disk on each call, so a change made by another program counts from the
// next connection.
TlsPolicy tlsPolicyFor(const std::string& host, std::uint16_t port)
{
    return tlsRequired(host, port) ? TlsPolicy::Required : TlsPolicy::WhenOffered;
}

} // namespace kv::ftp

namespace kv::ftp {

// A null certificate or a failed digest gives an empty string, which keepCertificateAnswer refuses
// to store.
std::string certificateFingerprint(X509* cert)
{
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!cert || !X509_digest(cert, EVP_sha256(), md, &len))
        return {};
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Writes the high half of a byte before the low half: 0x3A becomes "3A". The 32 bytes of
    // SHA-256 make 64 digits and 31 colons, 95 characters.
    for (unsigned i = 0; i < len; ++i) {
        if (i)
            out += ':';
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

} // namespace kv::ftp
