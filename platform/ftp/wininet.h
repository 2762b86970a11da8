#pragma once
// The WinInet FTP calls, over kv::ftp::Session. Handles (HINTERNET) are 32-bit ids from one
// process-wide table: an Internet session, a connection (one logged-in Session), or a find.
//
// Semantics kept from WinInet:
// - null handle / FALSE on failure with the reason in GetLastError (ERROR_INTERNET_* codes;
//   ERROR_INTERNET_EXTENDED_ERROR for a server refusal, whose reply InternetGetLastResponseInfo
//   gives back);
// - one open find per connection: a second FtpFindFirstFile while one is open fails with
//   ERROR_FTP_TRANSFER_IN_PROGRESS; other commands may run while a find is open (the find holds
//   the whole listing, so nothing is pending on the wire);
// - an empty user and password log in anonymously; the connect time-out option
//   (INTERNET_OPTION_CONNECT_TIMEOUT) is per session and applies to its connections.
// Differences, for safety: a find never returns a name whose bytes hold "/", "\", NUL, CR or LF;
// FtpGetFile writes a temp sibling and renames it over the target only when the whole file came,
// so a failed get keeps the old file; names are bytes and go to the server as given.
//
// Find records carry the listed wall time in ftLastWriteTime as if it were UTC (100 ns since
// 1601): the server's listing has no zone, the caller applies the host's time difference.

#include "platform/base/winerror.h"
#include "platform/base/wintypes.h"
#include "platform/ftp/listing.h"
#include "platform/ftp/session.h"

#include <cstddef>
#include <functional>

using HINTERNET = uint32_t;

#ifndef KV_FILETIME_DEFINED
#define KV_FILETIME_DEFINED
struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
#endif

struct WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    CHAR cFileName[260];
    CHAR cAlternateFileName[14];
};
static_assert(sizeof(WIN32_FIND_DATAA) == 320);
static_assert(offsetof(WIN32_FIND_DATAA, cFileName) == 44);

inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD INTERNET_OPEN_TYPE_PRECONFIG = 0;
inline constexpr DWORD INTERNET_SERVICE_FTP = 1;
inline constexpr DWORD INTERNET_FLAG_PASSIVE = 0x08000000;
inline constexpr DWORD FTP_TRANSFER_TYPE_BINARY = 0x2;
inline constexpr DWORD FTP_TRANSFER_TYPE_ASCII = 0x1;
inline constexpr DWORD INTERNET_OPTION_CONNECT_TIMEOUT = 2;
inline constexpr uint16_t INTERNET_DEFAULT_FTP_PORT = 21;

inline constexpr DWORD ERROR_NO_MORE_FILES = 18;
inline constexpr DWORD ERROR_INTERNET_TIMEOUT = 12002;
inline constexpr DWORD ERROR_INTERNET_EXTENDED_ERROR = 12003;
inline constexpr DWORD ERROR_INTERNET_INVALID_OPERATION = 12016;
inline constexpr DWORD ERROR_INTERNET_OPERATION_CANCELLED = 12017;
inline constexpr DWORD ERROR_INTERNET_INCORRECT_HANDLE_TYPE = 12018;
inline constexpr DWORD ERROR_INTERNET_NAME_NOT_RESOLVED = 12007;
inline constexpr DWORD ERROR_INTERNET_LOGIN_FAILURE = 12015;
inline constexpr DWORD ERROR_INTERNET_CANNOT_CONNECT = 12029;
inline constexpr DWORD ERROR_INTERNET_CONNECTION_ABORTED = 12030;
// TLS required but the server does not offer it.
inline constexpr DWORD ERROR_INTERNET_SECURITY_CHANNEL_ERROR = 12157;
// TLS failed: the handshake, or a certificate that is not trusted.
inline constexpr DWORD ERROR_INTERNET_SEC_CERT_ERRORS = 12055;
inline constexpr DWORD ERROR_FTP_TRANSFER_IN_PROGRESS = 12110;
inline constexpr DWORD ERROR_FILE_EXISTS = 80;
inline constexpr DWORD ERROR_WRITE_FAULT = 29;

HINTERNET InternetOpenA(const char* agent, DWORD accessType, const char* proxy, const char* bypass, DWORD flags);
HINTERNET InternetConnectA(HINTERNET session, const char* server, uint16_t port, const char* user,
                           const char* password, DWORD service, DWORD flags, uintptr_t context);
BOOL InternetCloseHandle(HINTERNET handle);
BOOL InternetQueryOptionA(HINTERNET handle, DWORD option, void* buffer, DWORD* length);
BOOL InternetSetOptionA(HINTERNET handle, DWORD option, const void* buffer, DWORD length);
// The last reply text of the calling thread's last failed FTP command.
BOOL InternetGetLastResponseInfoA(DWORD* error, char* buffer, DWORD* length);

HINTERNET FtpFindFirstFileA(HINTERNET connect, const char* pattern, WIN32_FIND_DATAA* data, DWORD flags,
                            uintptr_t context);
BOOL InternetFindNextFileA(HINTERNET find, void* data);
BOOL FtpSetCurrentDirectoryA(HINTERNET connect, const char* dir);
BOOL FtpGetCurrentDirectoryA(HINTERNET connect, char* dir, DWORD* length);
BOOL FtpCreateDirectoryA(HINTERNET connect, const char* dir);
BOOL FtpRemoveDirectoryA(HINTERNET connect, const char* dir);
BOOL FtpDeleteFileA(HINTERNET connect, const char* file);
BOOL FtpRenameFileA(HINTERNET connect, const char* existing, const char* newName);
BOOL FtpPutFileA(HINTERNET connect, const char* localFile, const char* remoteFile, DWORD flags, uintptr_t context);
BOOL FtpGetFileA(HINTERNET connect, const char* remoteFile, const char* localFile, BOOL failIfExists,
                 DWORD attributes, DWORD flags, uintptr_t context);

namespace kv::ftp {

// Appends bytes to a server file with APPE (made when missing): what FtpOpenFile for writing
// plus a download-append-upload did, without losing a line that another writer appended.
BOOL appendServerFile(HINTERNET connect, const char* remoteFile, std::string_view bytes);

// The connection's session (for name encoding), or null for another handle.
Session* sessionOf(HINTERNET connect);

// Hooks for every session opened from now on: pump, cancel, log, progress. The connect time-out
// of SessionOptions is replaced by the Internet session's option. Returns the hooks they replace.
SessionOptions setSessionHooks(SessionOptions hooks);

// The answer for a server certificate that does not verify, for every connection opened from
// now on (see SessionOptions::trustCertificate); empty refuses such certificates. Whether a
// server must speak TLS is its per-server setting (tlsPolicyFor).
void setCertificateTrust(std::function<bool(const CertificateQuestion&)> trust);

// The date that a listed time of day without a year is judged against; the local date when
// none is set.
void setListingClock(std::function<CivilDate()> today);

} // namespace kv::ftp
