// Simple MAPI over xdg-email or an SMTP relay (libcurl).
#include "platform/mail/mail.h"

#include "platform/base/log.h"
#include "platform/paths/paths.h"
#include "platform/process/process.h"
#include "platform/registry/registry.h"

#include <curl/curl.h>

#include <array>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace kv::mail {

namespace fs = std::filesystem;
using kv::registry::Hive;

namespace {
// Sends files as mail attachments, either by starting xdg-email or by writing a MIME message and
// uploading it to an SMTP relay with libcurl. sendDocuments checks the files, reads the settings
// afresh and picks the route; logon answers from the same settings without sending. On the SMTP
// route composeMessage builds the whole message in memory, with base64, encodedWords and
// rfc2231Value supplying the encoded pieces, and readChunk feeds it to libcurl. Failure text and
// kind are kept per thread: both send functions clear them first, so lastFailure and
// lastFailureKind must be called on the thread that sent.
thread_local std::string t_lastFailure;
thread_local FailureKind t_lastKind = FailureKind::Other;

// Records text and kind together and hands the code back, so a caller can return it in one
// statement. Leaving out kind stores Other, which keeps an earlier NoDesktopMailer from sticking
// to a new failure.
int failed(int code, std::string why, FailureKind kind = FailureKind::Other)
{
    t_lastFailure = std::move(why);
    t_lastKind = kind;
    return code;
}

// xdg-email's exit status when it finds no mail program to hand the message to.
constexpr int kXdgNoMailProgram = 3;

// What went wrong with the relay, as the person is told it.
std::string relayFailureText(const SmtpSettings& smtp, CURLcode rc, long reply)
{
    const std::string relay = "メールサーバ " + smtp.host + ":" + std::to_string(smtp.port);
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST: return relay + " の名前が見つかりませんでした。";
    case CURLE_COULDNT_CONNECT: return relay + " に接続できませんでした。";
    case CURLE_OPERATION_TIMEDOUT: return relay + " が時間内に応答しませんでした。";
    case CURLE_LOGIN_DENIED: return relay + " がログインを拒否しました。";
    case CURLE_USE_SSL_FAILED: return relay + " は暗号化（STARTTLS）に対応していません。";
    case CURLE_PEER_FAILED_VERIFICATION: return relay + " の証明書を確認できませんでした。";
    default: break;
    }
    // Reached for curl codes without a text of their own. A reply of 550 is quoted as such; a
    // reply of 0, when the relay sent none, falls through to curl's own description.
    if (reply >= 400)
        return relay + " がメールを受け付けませんでした（応答 " + std::to_string(reply) + "）。";
    return relay + " とのやり取りに失敗しました（" + curl_easy_strerror(rc) + "）。";
}
} // namespace

std::string lastFailure() { return t_lastFailure; }
FailureKind lastFailureKind() { return t_lastKind; }

Settings readSettings()
{
    Settings s;
    // A missing value and an empty one both become "" here, so the last branch below asks the
    // registry again. Only an absent value leads to the xdg-email default; a stored "none" or an
    // unknown word keeps Transport::None.
    const std::string transport = kv::registry::readString(Hive::CurrentUser, kSettingsKey, "Transport").value_or("");
    if (transport == "desktop")
        s.transport = Transport::Desktop;
    else if (transport == "smtp")
        s.transport = Transport::Smtp;
    else if (!kv::registry::readString(Hive::CurrentUser, kSettingsKey, "Transport") &&
             !kv::process::findProgram("xdg-email").empty())
        s.transport = Transport::Desktop; // a new user: the desktop's own mail program
    s.smtp.host = kv::registry::readString(Hive::CurrentUser, kSettingsKey, "SmtpHost").value_or("");
    s.smtp.port = int(kv::registry::readDword(Hive::CurrentUser, kSettingsKey, "SmtpPort").value_or(25));
    s.smtp.sender = kv::registry::readString(Hive::CurrentUser, kSettingsKey, "SmtpSender").value_or("");
    s.smtp.recipient = kv::registry::readString(Hive::CurrentUser, kSettingsKey, "SmtpRecipient").value_or("");
    s.smtp.user = kv::registry::readString(Hive::CurrentUser, kSettingsKey, "SmtpUser").value_or("");
    s.smtp.requireTls = kv::registry::readDword(Hive::CurrentUser, kSettingsKey, "SmtpRequireTls").value_or(0) == 1;
    // sendSmtp logs in only when a user is set, so without one the password file is not even
    // opened.
    if (!s.smtp.user.empty()) {
        // The password is never in the registry store: a file only the user can read.
        const fs::path file = kv::paths::configDir() / "smtp-password";
        struct stat st {};
        // O_NOFOLLOW refuses a symbolic link as the last path component. The checks below use the
        // open descriptor, not the path, so the file examined is the file read even if the path is
        // replaced in between.
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // Any permission bit for group or others disqualifies the file: 0600 & 077 is 0 and
        // passes, 0640 & 077 is 040 and does not.
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() &&
            (st.st_mode & 077) == 0) {
            char buf[1024];
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0)
                s.smtp.password.assign(buf, std::size_t(n));
            // Drops the line end an editor leaves, so "pw\r\n" becomes "pw"; blanks at the end are
            // kept as part of the password.
            while (!s.smtp.password.empty() && (s.smtp.password.back() == '\n' || s.smtp.password.back() == '\r'))
                s.smtp.password.pop_back();
        } else if (fd >= 0 || errno != ENOENT) {
            // A file that does not exist is passed over silently. When open fails, the condition
            // above stops at fd >= 0, so errno is still the one open set. The password stays empty
            // in either case.
            kv::log::error("mail", "the SMTP password file is not private to the user; it is not read");
        }
        if (fd >= 0)
            ::close(fd);
    }
    return s;
}

bool writeSettings(const Settings& settings)
{
    // Transport::None is stored as the word "none", not left out: a missing value would make
    // readSettings treat the person as a new user and choose xdg-email.
    const char* transport = settings.transport == Transport::Desktop ? "desktop"
                            : settings.transport == Transport::Smtp  ? "smtp"
                                                                     : "none";
    const SmtpSettings& smtp = settings.smtp;
    // The chain stops at the first write that fails, so after false the values before it are
    // already stored and those after it are unchanged.
    return kv::registry::writeString(Hive::CurrentUser, kSettingsKey, "Transport", transport) &&
           kv::registry::writeString(Hive::CurrentUser, kSettingsKey, "SmtpHost", smtp.host) &&
           kv::registry::writeDword(Hive::CurrentUser, kSettingsKey, "SmtpPort", uint32_t(smtp.port)) &&
           kv::registry::writeString(Hive::CurrentUser, kSettingsKey, "SmtpSender", smtp.sender) &&
           kv::registry::writeString(Hive::CurrentUser, kSettingsKey, "SmtpRecipient", smtp.recipient) &&
           kv::registry::writeString(Hive::CurrentUser, kSettingsKey, "SmtpUser", smtp.user) &&
           kv::registry::writeDword(Hive::CurrentUser, kSettingsKey, "SmtpRequireTls", smtp.requireTls ? 1 : 0);
}

namespace {

// Shared by logon and sendDocuments, so both ask for the same three values. User and password are
// not required, since a relay may take mail without a log-in.
bool smtpComplete(const SmtpSettings& s) { return !s.host.empty() && !s.sender.empty() && !s.recipient.empty(); }

// Header values go between CR LF: a value with a line break would add headers of its own.
bool safeHeaderValue(std::string_view v) { return v.find_first_of("\r\n") == std::string_view::npos && v.find('\0') == std::string_view::npos; }

// Encodes three bytes at a time into four characters, with '=' standing for missing bytes. With
// wrap the result is a message body in CR LF lines; without it, one unbroken run for use inside an
// encoded word.
std::string base64(std::string_view data, bool wrap)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // 57 input bytes fill one 76-character line, so this allows two bytes of line end for each 57,
    // plus room for padding and the last line end.
    out.reserve(data.size() * 4 / 3 + data.size() / 57 * 2 + 8);
    int column = 0;
    for (std::size_t i = 0; i < data.size(); i += 3) {
        // The cast to uint8_t keeps bytes from 0x80 up from being sign-extended into the other
        // bits. A lone "M" (0x4D) gives v = 0x4D0000, sextets 19 and 16, and so "TQ==".
        uint32_t v = uint32_t(uint8_t(data[i])) << 16;
        if (i + 1 < data.size())
            v |= uint32_t(uint8_t(data[i + 1])) << 8;
        if (i + 2 < data.size())
            v |= uint32_t(uint8_t(data[i + 2]));
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < data.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < data.size() ? kAlphabet[v & 63] : '=';
        column += 4;
        if (wrap && column >= 76) { // RFC 2045 6.8: lines of at most 76 characters
            out += "\r\n";
            column = 0;
        }
    }
    // Ends a partly filled last line. A full one was ended in the loop and set column to 0, so 57
    // bytes give one line end, not two.
    if (wrap && column > 0)
        out += "\r\n";
    return out;
}

// Judges by the lead byte alone: 0xE3, which starts a hiragana character, gives 3.
std::size_t utf8Length(unsigned char lead) { return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4; }

std::string displayName(const Attachment& a) { return a.name.empty() ? fs::path(a.path).filename().string() : a.name; }

} // namespace

// Fills each word with whole characters up to 45 bytes. Sixteen three-byte characters (48 bytes)
// become a word of fifteen, 60 base64 characters plus 12, and a word of one. Empty text gives an
// empty result.
std::string encodedWords(std::string_view text)
{
    // RFC 2047 2: an encoded word is at most 75 characters; "=?UTF-8?B?" + "?=" take 12, leaving
    // 63 for base64, i.e. 45 bytes of text. Words never split a UTF-8 character (6.3).
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t end = i;
        while (end < text.size()) {
            const std::size_t len = utf8Length(static_cast<unsigned char>(text[end]));
            if (end + len - i > 45)
                break;
            end += len;
        }
        if (end == i)
            end = std::min(text.size(), i + 1);
        // A line break followed by a blank continues the header; readers drop that white space
        // between adjacent encoded words, so the text joins up again.
        if (!out.empty())
            out += "\r\n ";
        // substr stops at the end of the text, so a last character cut short does no harm although
        // end may then lie past it.
        out += "=?UTF-8?B?" + base64(text.substr(i, end - i), false) + "?=";
        i = end;
    }
    return out;
}

std::string rfc2231Value(std::string_view text)
{
    // RFC 2231 4 / RFC 2045 tspecials: attribute-char only, everything else percent-encoded.
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "UTF-8''";
    for (const unsigned char c : text) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           std::strchr("!#$&+-.^_`|~", c) != nullptr;
        // strchr also matches the terminating zero of its list, so a zero byte counts as plain
        // above and needs the extra test to be written as %00.
        if (plain && c != 0) {
            out += char(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Returns an empty string on failure and puts the reason in error when given. A finished message
// always has headers, so callers can take empty as failure.
std::string composeMessage(const SmtpSettings& smtp, const std::vector<Attachment>& attachments, const std::string& date,
                           const std::string& boundary, std::string* error)
{
    auto failWith = [&](std::string why) {
        if (error)
            *error = std::move(why);
        return std::string();
    };
    // The addresses are written into the headers as they stand, so they are checked first.
    // Attachment names need no such check: they pass through encodedWords and rfc2231Value, which
    // encode line breaks.
    if (!safeHeaderValue(smtp.sender) || !safeHeaderValue(smtp.recipient))
        return failWith("a line break in an address");
    std::string subject;
    for (const Attachment& a : attachments) {
        if (!subject.empty())
            subject += ", ";
        subject += displayName(a);
    }
    std::string m;
    m += "From: " + smtp.sender + "\r\n";
    m += "To: " + smtp.recipient + "\r\n";
    m += "Date: " + date + "\r\n";
    m += "Subject: " + encodedWords(subject) + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    m += "This is a multi-part message in MIME format.\r\n";
    for (const Attachment& a : attachments) {
        std::ifstream in(a.path, std::ios::binary);
        // sendSmtp recognises an unreadable attachment by the words "cannot read" at the start of
        // this text; change both together.
        if (!in)
            return failWith("cannot read " + a.path);
        const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string name = displayName(a);
        // The line break before the dashes belongs to the delimiter, not to the part before it.
        // Base64 has no '-', so no line of a part can be taken for a delimiter.
        m += "\r\n--" + boundary + "\r\n";
        m += "Content-Type: application/octet-stream; name=\"" + encodedWords(name) + "\"\r\n";
        m += "Content-Transfer-Encoding: base64\r\n";
        m += "Content-Disposition: attachment; filename*=" + rfc2231Value(name) + "\r\n\r\n";
        m += base64(data, true);
    }
    // The two dashes after the boundary mark the end of the last part.
    m += "\r\n--" + boundary + "--\r\n";
    return m;
}

int logon()
{
    const Settings s = readSettings();
    switch (s.transport) {
    case Transport::Desktop:
        return kSuccess;
    case Transport::Smtp:
        // An incomplete relay is reported at logon, before a caller prepares any document.
        return smtpComplete(s.smtp) ? kSuccess : kNotSupported;
    case Transport::None:
        break;
    }
    return kNotSupported;
}

namespace {

int sendDesktop(const std::vector<Attachment>& attachments, const std::function<void()>& pump)
{
    std::vector<std::string> argv{"xdg-email"};
    for (const Attachment& a : attachments) {
        argv.push_back("--attach");
        argv.push_back(a.path);
    }
    auto code = kv::process::run(argv, {}, pump);
    // No code means the program did not start at all; this must be tested before value() is used
    // for the exit status.
    if (!code) {
        kv::log::error("mail", "xdg-email cannot be started: " + code.error().message);
        return failed(kFailure, "メールソフト（xdg-email）を起動できませんでした。");
    }
    if (code.value() == kXdgNoMailProgram)
        return failed(kFailure, "デスクトップのメールソフトが設定されていません。", FailureKind::NoDesktopMailer);
    if (code.value() != 0)
        return failed(kFailure, "メールソフト（xdg-email）が終了コード " + std::to_string(code.value()) +
                                    " で終わりました。");
    return kSuccess;
}

// The read position of one upload. It points to the message without owning it, so the string must
// outlive curl_easy_perform.
struct Upload {
    const std::string* text;
    std::size_t offset = 0;
};

// libcurl calls this repeatedly for more of the message. It copies what fits and advances offset;
// once the text is used up it returns 0, which ends the upload.
std::size_t readChunk(char* buffer, std::size_t size, std::size_t count, void* user)
{
    auto* u = static_cast<Upload*>(user);
    const std::size_t n = std::min(size * count, u->text->size() - u->offset);
    std::memcpy(buffer, u->text->data() + u->offset, n);
    u->offset += n;
    return n;
}

// Local time together with its numeric offset, such as +0900, so the receiver can work out the
// instant.
std::string rfc5322Date()
{
    const std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buffer[64];
    std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S %z", &tm);
    return buffer;
}

} // namespace

// Can be called directly as well as through sendDocuments, so it clears the failure state itself.
// It blocks until the relay has answered or the transfer has failed.
int sendSmtp(const SmtpSettings& smtp, const std::vector<Attachment>& attachments)
{
    t_lastFailure.clear();
    t_lastKind = FailureKind::Other;
    std::mt19937_64 random(std::random_device{}());
    const std::string boundary = "=_kelvara_" + std::to_string(random());
    std::string error;
    const std::string message = composeMessage(smtp, attachments, rfc5322Date(), boundary, &error);
    if (message.empty()) {
        kv::log::error("mail", error);
        return error.rfind("cannot read", 0) == 0 ? failed(kAttachmentNotFound, "添付するファイルを読めませんでした。")
                                                  : kFailure;
    }
    // A function-local static runs the global set-up once, even when several threads send their
    // first mail together, and before any handle is made.
    static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    if (!initialised)
        return kFailure;
    CURL* curl = curl_easy_init();
    if (!curl)
        return kFailure;
    const std::string url = "smtp://" + smtp.host + ":" + std::to_string(smtp.port);
    // libcurl does not copy this list, so it is freed only after the transfer. String options are
    // copied, which is why the temporary sender string below may be passed.
    curl_slist* recipients = curl_slist_append(nullptr, ("<" + smtp.recipient + ">").c_str());
    Upload upload{&message};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_FROM, ("<" + smtp.sender + ">").c_str());
    curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
    // STARTTLS whenever the relay offers it (a failed handshake fails the send); required when
    // asked for and whenever credentials are to be sent.
    const bool login = !smtp.user.empty();
    // With CURLUSESSL_ALL a relay without STARTTLS ends in CURLE_USE_SSL_FAILED before log-in or
    // message; with CURLUSESSL_TRY the message goes out unencrypted.
    curl_easy_setopt(curl, CURLOPT_USE_SSL, long(login || smtp.requireTls ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // 2 requires the certificate to name the host connected to, not just to come from a trusted
    // issuer.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (login) {
        curl_easy_setopt(curl, CURLOPT_USERNAME, smtp.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, smtp.password.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readChunk);
    curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, curl_off_t(message.size()));
    // Limits the connecting phase to twenty seconds, not the transfer, which may take longer for
    // large attachments.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    const CURLcode rc = curl_easy_perform(curl);
    if (rc != CURLE_OK) {
        // Must be read before the handle is cleaned up. It stays 0 when the relay never replied.
        long reply = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply);
        kv::log::error("mail", std::string("SMTP relay refused the message: ") + curl_easy_strerror(rc));
        t_lastFailure = relayFailureText(smtp, rc, reply);
    }
    curl_slist_free_all(recipients);
    curl_easy_cleanup(curl);
    return rc == CURLE_OK ? kSuccess : kFailure;
}

// pump reaches only the desktop route; the SMTP route runs to its end without calling it.
int sendDocuments(const std::vector<Attachment>& attachments, const std::function<void()>& pump)
{
    t_lastFailure.clear();
    t_lastKind = FailureKind::Other;
    for (const Attachment& a : attachments) {
        std::error_code ec;
        // Files are checked before the settings, so a missing one is reported as such even with no
        // transport set up. A directory fails too, and the error_code form reports file-system
        // errors without throwing.
        if (!fs::is_regular_file(a.path, ec))
            return failed(kAttachmentNotFound, "添付するファイル " + a.path + " が見つかりませんでした。");
    }
    const Settings s = readSettings();
    switch (s.transport) {
    case Transport::Desktop:
        return sendDesktop(attachments, pump);
    case Transport::Smtp:
        // Without a usable transport the answer is kLoginFailure and lastFailure stays empty,
        // whereas logon answers kNotSupported for the same settings.
        return smtpComplete(s.smtp) ? sendSmtp(s.smtp, attachments) : kLoginFailure;
    case Transport::None:
        break;
    }
    return kLoginFailure;
}

} // namespace kv::mail
