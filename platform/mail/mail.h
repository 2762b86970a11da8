#pragma once
// Simple MAPI's logon and send-documents, over one of two transports chosen in the registry store
// (HKEY_CURRENT_USER "Software\Ostrel\Kelvara Pro\Mail"):
//   "Transport" SZ  "desktop": the desktop's mail program through `xdg-email --attach F ...`,
//                   which opens a compose window with the attachments and no recipient; the user
//                   sends it. Exit 0 is success, any other exit a failure.
//                   "smtp": the module writes the message itself and hands it to a relay:
//                   "SmtpHost" SZ, "SmtpPort" DWORD (25 when missing), "SmtpSender" SZ,
//                   "SmtpRecipient" SZ. STARTTLS is used when the relay offers it, and is
//                   required (the message is not sent without it) when "SmtpRequireTls" DWORD
//                   is 1 or when "SmtpUser" SZ names a user: then the module logs in with that
//                   user and the password kept in the file "smtp-password" of the per-user
//                   config folder (read only while it is private to the user, mode 0600), so
//                   credentials never cross an unencrypted connection. The relay's certificate
//                   is checked against the system's store.
//   nothing (the person never chose): the desktop's mail program when xdg-email is installed,
//   else no transport.
//   anything else: no transport; logon answers kNotSupported, a code MAPI callers do not take
//   for a user's cancel.
//
// Results are the Simple MAPI codes. The message of the SMTP transport is MIME (RFC 2045-2049):
// the subject names the attachments (RFC 2047 encoded words, UTF-8), every attachment is a
// base64 part whose file name is given in RFC 2231 form (UTF-8, percent-encoded) and, for old
// readers, as an RFC 2047 word too. Programs are started with an argument vector, never a shell.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::mail {

inline constexpr int kSuccess = 0;
inline constexpr int kUserAbort = 1;
inline constexpr int kFailure = 2;
inline constexpr int kLoginFailure = 3;
inline constexpr int kAttachmentNotFound = 11;
inline constexpr int kNotSupported = 26;

inline constexpr const char* kSettingsKey = "Software\\Ostrel\\Kelvara Pro\\Mail";

enum class Transport { None, Desktop, Smtp };

struct SmtpSettings {
    std::string host;
    int port = 25;
    std::string sender;
    std::string recipient;
    std::string user;       // empty: no log-in
    std::string password;
    bool requireTls = false;
};

struct Settings {
    Transport transport = Transport::None;
    SmtpSettings smtp;
};
Settings readSettings();
// Stores the transport and the relay's values (never a password: that stays in its private file).
bool writeSettings(const Settings& settings);

struct Attachment {
    std::string path;   // the file to attach
    std::string name;   // the name the receiver sees (empty: the file's own name)
};

// MAPILogon: kSuccess when a transport is set up, else kNotSupported (the SMTP transport also
// needs a host, a sender and a recipient).
int logon();

// MAPISendDocuments. pump is called while the desktop's mail program starts.
int sendDocuments(const std::vector<Attachment>& attachments, const std::function<void()>& pump = {});

// The message with the attachments sent through the relay `smtp` to its recipient, whatever
// transport the settings choose (for senders with an address of their own, such as internet FAX).
int sendSmtp(const SmtpSettings& smtp, const std::vector<Attachment>& attachments);

// Why the last sendDocuments or sendSmtp of this thread failed, in the words put to the person
// (which relay could not be reached, what it refused, which program failed); empty after a
// success or when nothing more is known.
std::string lastFailure();
// What kind of failure that was, where the caller can lead the person on: NoDesktopMailer when the
// desktop has no mail program to hand the message to (xdg-email found none), so that the caller
// can point to its own choice of another way of sending.
enum class FailureKind { Other, NoDesktopMailer };
FailureKind lastFailureKind();

// The whole message the SMTP transport sends (CR LF line ends), for a fixed date and boundary.
std::string composeMessage(const SmtpSettings& smtp, const std::vector<Attachment>& attachments,
                           const std::string& date, const std::string& boundary, std::string* error = nullptr);

// RFC 2047 "B" encoded words of UTF-8 text, each at most 75 characters, joined by CR LF blank.
std::string encodedWords(std::string_view text);
// The RFC 2231 parameter value: UTF-8''percent-encoded.
std::string rfc2231Value(std::string_view text);

} // namespace kv::mail
