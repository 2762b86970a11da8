// FTP uploads over libcurl.
#include "output/qvoutftp/ftpupload.h"

#include "platform/ftp/trust.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <system_error>

namespace kv::ftpupload {

namespace {

namespace fs = std::filesystem;

// Sends local files and whole folders to an FTP server in one blocking call. The items are first
// expanded into a flat list of jobs with their sizes, so the total is known and an unreadable path
// fails before anything is sent. A single libcurl handle then sends the jobs one after another,
// while callbacks feed it file data, report progress over the whole list and decide about
// certificates that OpenSSL does not accept. The first failure ends the upload and is reduced to a
// Result, with an optional text for the caller.
struct Job {
    fs::path local;
    std::string remote; // '/'-separated, relative to the URL's folder
    uint64_t size = 0;
};

// One object serves the whole upload. With files of 100 and 300 bytes, 50 bytes into the second,
// before is 100 and the caller hears 150 of 400.
struct ProgressState {
    const Progress* progress = nullptr;
    uint64_t before = 0; // bytes of the files already sent
    uint64_t total = 0;
    std::string current;
};

// Of libcurl's four counters only the bytes sent matter here. A nonzero return makes libcurl stop
// with CURLE_ABORTED_BY_CALLBACK, which resultOf turns into Cancelled.
int onProgress(void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent)
{
    auto* s = static_cast<ProgressState*>(data);
    // Covers both a missing pointer and an empty function; the transfer then runs on unobserved.
    if (!s->progress || !*s->progress)
        return 0;
    return (*s->progress)(s->before + static_cast<uint64_t>(sent), s->total, s->current) ? 0 : 1;
}

// A return of 0, at the end of the file, tells libcurl that there is no more data.
size_t readFile(char* buffer, size_t size, size_t count, void* data)
{
    return std::fread(buffer, size, count, static_cast<std::FILE*>(data));
}

// Claims every byte as taken, because libcurl treats a smaller count as a write error. Without
// this callback, received data would go to standard output.
size_t discard(char*, size_t size, size_t count, void*)
{
    return size * count;
}

// Groups libcurl's codes by what the user can do about them. A stall in the middle of a file also
// ends as CURLE_OPERATION_TIMEDOUT and so counts as Unreachable; codes not listed become
// TransferFailed.
Result resultOf(CURLcode code)
{
    switch (code) {
    case CURLE_OK: return Result::Ok;
    case CURLE_LOGIN_DENIED: return Result::LoginRefused;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_USE_SSL_FAILED:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_FTP_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING: return Result::Unreachable;
    case CURLE_ABORTED_BY_CALLBACK: return Result::Cancelled;
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL: return Result::BadSettings;
    default: return Result::TransferFailed;
    }
}

// Expands folders into their files, keeping the layout below the folder's remote name.
bool collect(const std::vector<Item>& items, std::vector<Job>& jobs, std::string& error)
{
    for (const Item& item : items) {
        const fs::path local = item.localPath;
        const std::string name = item.remoteName.empty() ? local.filename().string() : item.remoteName;
        std::error_code ec;
        // A path that does not exist is no directory either, so it goes on to file_size below,
        // which sets ec and ends the collection.
        if (fs::is_directory(local, ec)) {
            // A failed step sets ec, which ends the loop and is reported after it. Only regular
            // files become jobs, so an empty folder leaves no trace on the server.
            for (fs::recursive_directory_iterator it(local, ec), end; !ec && it != end; it.increment(ec)) {
                if (!it->is_regular_file(ec))
                    continue;
                // For the folder /w/site and the file /w/site/img/x.png, rel is img/x.png and the
                // remote name site/img/x.png.
                const std::string rel = fs::relative(it->path(), local, ec).generic_string();
                jobs.push_back({it->path(), name + "/" + rel, static_cast<uint64_t>(it->file_size(ec))});
            }
            if (ec) {
                error = "cannot read the folder " + local.string() + ": " + ec.message();
                return false;
            }
            continue;
        }
        const auto size = fs::file_size(local, ec);
        if (ec) {
            error = "cannot read " + local.string() + ": " + ec.message();
            return false;
        }
        jobs.push_back({local, name, static_cast<uint64_t>(size)});
    }
    return true;
}

// The server and what decides about a certificate the authorities do not vouch for; the
// decision is taken once per upload.
struct CertificateCheck {
    std::string host;
    std::uint16_t port = 21;
    std::function<bool(const kv::ftp::CertificateQuestion&)> trust;
    std::string decidedFor; // the fingerprint already answered
    // Holds only for the certificate whose fingerprint is in decidedFor.
    bool decision = false;
};

// Takes the place of OpenSSL's own chain check, so it has to call X509_verify_cert itself. 1 lets
// the handshake go on and 0 ends it. It can run several times in one upload, as FTP opens data
// connections beside the control connection.
int verifyChain(X509_STORE_CTX* store, void* arg)
{
    if (X509_verify_cert(store) == 1)
        return 1;
    auto* check = static_cast<CertificateCheck*>(arg);
    // Borrowed from the store context; it must not be freed here.
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    const std::string print = kv::ftp::certificateFingerprint(leaf);
    // decidedFor starts out empty, so an empty fingerprint would look like one already answered;
    // it is refused before the comparison.
    if (!check || print.empty())
        return 0;
    // The same certificate on a later connection reuses the answer, while a different one is asked
    // about anew.
    if (check->decidedFor != print) {
        char subject[512] = {};
        X509_NAME_oneline(X509_get_subject_name(leaf), subject, sizeof subject);
        kv::ftp::CertificateQuestion q{check->host, check->port, print, subject,
                                       X509_verify_cert_error_string(X509_STORE_CTX_get_error(store)), {}};
        // Without a trust function the decision is a refusal.
        check->decision = check->trust && check->trust(q);
        check->decidedFor = print;
    }
    if (!check->decision)
        return 0;
    // Accepted by the user for this server: the handshake goes on as for a verified chain.
    X509_STORE_CTX_set_error(store, X509_V_OK);
    return 1;
}

// libcurl calls this with the context it has prepared for a connection. The cast holds only for a
// libcurl built on OpenSSL; arg is the CertificateCheck set in upload.
CURLcode setUpTls(CURL*, void* sslContext, void* arg)
{
    SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(sslContext), verifyChain, arg);
    return CURLE_OK;
}

// "ftp://host[:port]/..." -> host and port (21 when none is named; 990 for "ftps").
void hostAndPort(const std::string& url, std::string& host, std::uint16_t& port)
{
    const std::size_t start = url.find("://");
    // Set before the early return, so the port has a value even for a text without a scheme.
    port = url.compare(0, 4, "ftps") == 0 ? 990 : 21;
    if (start == std::string::npos)
        return;
    const std::string origin = url.substr(start + 3, url.find('/', start + 3) - (start + 3));
    std::string hp = origin.substr(origin.rfind('@') == std::string::npos ? 0 : origin.rfind('@') + 1);
    if (!hp.empty() && hp.front() == '[') {
        const auto close = hp.find(']');
        host = hp.substr(1, close == std::string::npos ? std::string::npos : close - 1);
        hp = close == std::string::npos ? std::string() : hp.substr(close + 1);
    } else {
        const auto colon = hp.find(':');
        host = hp.substr(0, colon);
        hp = colon == std::string::npos ? std::string() : hp.substr(colon);
    }
    // A colon with nothing after it keeps the default port.
    if (hp.size() > 1 && hp.front() == ':')
        port = static_cast<std::uint16_t>(std::strtoul(hp.c_str() + 1, nullptr, 10));
}

// libcurl does not fill its error buffer for every failure, hence the general text for the code as
// a fallback.
std::string failureText(CURLcode code, const char* errorText)
{
    if (code == CURLE_USE_SSL_FAILED)
        return "the server does not offer TLS, which the settings require for it";
    return errorText && *errorText ? errorText : curl_easy_strerror(code);
}

struct CurlDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
// unique_ptr skips its deleter for a null pointer, so a failed fopen does not reach fclose.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// The URL of one remote file: the server's scheme and host, then the folder and the file's path,
// each byte outside the unreserved set percent-encoded so that blanks, '#', '?', '%' and
// non-ASCII names reach the server as they are.
std::string fileUrl(const std::string& base, const std::string& remote)
{
    const std::size_t hostStart = base.find("://");
    if (hostStart == std::string::npos)
        return {};
    // With no slash after the host, origin is the whole base and the folder is empty.
    const std::size_t pathStart = base.find('/', hostStart + 3);
    const std::string origin = base.substr(0, pathStart);
    std::string folder = pathStart == std::string::npos ? std::string() : base.substr(pathStart + 1);
    if (!folder.empty() && folder.back() != '/')
        folder += '/';
    std::string url = origin + "/";
    // The bytes are taken as unsigned because isalnum is undefined for negative values and %02X
    // would print them with extra digits.
    for (unsigned char c : folder + remote) {
        if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
            url += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            url += hex;
        }
    }
    return url;
}

} // namespace

std::string schemeOf(const std::string& url)
{
    for (const char* s : {"ftp", "ftps"}) {
        const std::string prefix = std::string(s) + "://";
        if (url.size() > prefix.size() && url.compare(0, prefix.size(), prefix) == 0)
            return s;
    }
    return {};
}

// Files sent before a failure or a cancel stay on the server. The detail pointer may be null and
// is written only on failure.
Result upload(const Server& server, const std::vector<Item>& items, const Progress& progress, std::string* detail)
{
    // libcurl's global set-up has to come before the first handle; call_once keeps simultaneous
    // first uploads from running it twice.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const auto fail = [&](Result r, const std::string& text) {
        if (detail)
            *detail = text;
        return r;
    };
    if (schemeOf(server.url).empty())
        return fail(Result::BadSettings, "not an ftp:// or ftps:// URL");
    std::vector<Job> jobs;
    std::string error;
    if (!collect(items, jobs, error))
        return fail(Result::TransferFailed, error);

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl)
        return fail(Result::TransferFailed, "no transfer handle");
    CURL* c = curl.get();
    char errorText[CURL_ERROR_SIZE] = {};
    ProgressState state;
    state.progress = &progress;
    for (const Job& j : jobs)
        state.total += j.size;
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(c, CURLOPT_USERNAME, server.user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, server.password.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp,ftps");
    CertificateCheck check;
    hostAndPort(server.url, check.host, check.port);
    // Without a function from the caller, the check falls back to certificateTrust with nobody to
    // ask.
    check.trust = server.trustCertificate ? server.trustCertificate : kv::ftp::certificateTrust(nullptr);
    // TLS whenever the server offers it; required by the server's setting.
    const bool required = kv::ftp::tlsRequired(check.host, check.port);
    // With CURLUSESSL_ALL a server that refuses TLS ends the transfer with CURLE_USE_SSL_FAILED;
    // with CURLUSESSL_TRY it goes on unencrypted.
    curl_easy_setopt(c, CURLOPT_USE_SSL, static_cast<long>(required ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(c, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The host name is compared separately from the chain, so a certificate accepted in
    // verifyChain must still name this host.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, setUpTls);
    curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &check);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    // Creates the subfolders that collect puts into the remote names. If creating one fails,
    // libcurl tries once more to enter it, in case another client has just made it.
    curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    // Data connections go to the host of the control connection, whatever address the PASV reply
    // names; a server behind address translation may name one that cannot be reached.
    curl_easy_setopt(c, CURLOPT_FTP_SKIP_PASV_IP, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, server.connectTimeoutSeconds);
    // A stalled server ends the transfer instead of holding the caller forever.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // Together with the limit above: under 1 byte per second for 60 seconds ends the transfer.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
    // Keeps libcurl from using signals for its timeouts, which would affect the whole process when
    // there are several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // libcurl calls the progress function only when this is off.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readFile);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);

    if (jobs.empty()) {
        // Nothing to send still checks that the server takes the log-in.
        curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
        // No listing is fetched. The URL built below from an empty remote name is the folder
        // itself, ending in a slash.
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
        const std::string url = fileUrl(server.url, "");
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        const CURLcode code = curl_easy_perform(c);
        return code == CURLE_OK ? Result::Ok : fail(resultOf(code), failureText(code, errorText));
    }
    // The shared handle lets libcurl keep the connection, so the files normally need only one
    // log-in.
    for (const Job& job : jobs) {
        std::unique_ptr<std::FILE, FileCloser> in(std::fopen(job.local.c_str(), "rb"));
        if (!in)
            return fail(Result::TransferFailed, "cannot read " + job.local.string());
        const std::string url = fileUrl(server.url, job.remote);
        if (url.empty())
            return fail(Result::BadSettings, "cannot name " + job.remote + " on the server");
        // Set before the transfer starts, because the progress callback reads it during the
        // transfer.
        state.current = job.remote;
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_READDATA, in.get());
        curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(job.size));
        // Keeps the text of an earlier file from being reported for this one.
        errorText[0] = '\0';
        const CURLcode code = curl_easy_perform(c);
        if (code != CURLE_OK)
            return fail(resultOf(code), failureText(code, errorText));
        // Added only once the file is through; while it is being sent, the callback adds its bytes
        // itself.
        state.before += job.size;
    }
    // A closing report of the full total with an empty name. Its answer is ignored, so a Cancel at
    // this point no longer changes the result.
    if (progress)
        progress(state.total, state.total, {});
    return Result::Ok;
}

} // namespace kv::ftpupload
