#pragma once
// The host list "TavrinHost.csv", shared by the FTP shell folder and the FTP publishing client.
//
// One host per line, 12 fields joined by "," with no quoting, CP932 bytes, every line written
// with CR LF (a bare LF reads as a line end too). Field 1 is the display name, the key of every
// lookup, compared byte for byte. Blanks at the start of fields 2-12 are skipped on reading,
// except in field 5, the scrambled password: a scrambled byte may be a blank's neighbour in the
// permutation but never a blank itself, and its leading bytes are data.
//
// The file lies in the per-user config folder with mode 0600. Writers take an exclusive lock on
// the sibling "TavrinHost.csv.lock" for the whole read-modify-write and replace the file by a
// temp sibling renamed over it, so two programs writing different hosts keep both and a failed
// write leaves the old file. Readers take the lock shared.
//
// Field 5 may instead hold kPasswordInStore: the password is then in the desktop's secret store,
// under the service kHostListService, the display name and the user (texts as UTF-8). Every
// rewrite of the file moves the scrambled passwords it holds into the store when one answers; a
// host renamed or deleted takes its stored password along or away. Without a store the
// scrambled password stays in the file, as it always did.
//
// Lines longer than 1558 bytes, fields longer than their record field and lines without a comma
// are kept as they are when the file is rewritten; a long field reads cut to its record field at
// a character boundary.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

// One host as the shell folder and the client hold it: zero-terminated CP932 texts.
struct FtpHostEntry {
    char address[260];
    char initialFolder[260];
    char user[260];
    char password[260];      // clear text in memory
    char port[8];
    char firstFlag[4];
    char downloadFolder[260];
    char webHost[260];
    char secondFlag[4];
    char anonymous[4];
    char timeDifference[4];
    char dialogFlag[4];      // filled by the host dialog, never written to the file
};
static_assert(sizeof(FtpHostEntry) == 1588);
static_assert(offsetof(FtpHostEntry, port) == 1040);
static_assert(offsetof(FtpHostEntry, downloadFolder) == 1052);
static_assert(offsetof(FtpHostEntry, timeDifference) == 1580);

namespace kvraftp {

inline constexpr std::size_t kMaxHostLine = 1558;

// Field 5 of a host whose password is in the secret store. Its first byte is one scrambling
// never makes, so no scrambled password reads as it.
inline constexpr std::string_view kPasswordInStore = "\x01secret-store";
inline constexpr const char* kHostListService = "ftp-hosts";

// Field `index` (0 = the display name) of a stored line, as it stands; empty when missing.
std::string_view hostLineField(std::string_view line, std::size_t index);

// The password of a line's field 5 in the list's stored form: unscrambled, or for
// kPasswordInStore the store's password of `name` and `user` (stored forms); empty when the store
// holds none or does not answer.
std::string passwordOfField(std::string_view name, std::string_view user, std::string_view field);

// Moves every scrambled password of the lines into the secret store, where one answers: the
// line's field 5 then becomes kPasswordInStore. Lines whose password the store does not take keep
// it scrambled.
void movePasswordsToStore(std::vector<std::string>& lines);

// Forgets the stored password of a host (every user of it), after its line went or was renamed.
void forgetStoredPassword(std::string_view name);

// Splits one line (without its line end) into the display name and the record; field 5 is
// unscrambled (kPasswordInStore gives an empty password: see passwordOfField). False when the line has no comma (then only the name is taken).
bool parseHostLine(std::string_view line, std::string& name, FtpHostEntry& entry);

// The line for a host (without line end), password scrambled. False when the name or a field
// holds a comma, CR, LF or NUL, or the password holds a byte below 0x20 or 0x7F: such a line could
// not be read back as written.
bool buildHostLine(std::string_view name, const FtpHostEntry& entry, std::string& line);

// The scramble pair: a permutation of the 256 byte values under which every byte a password can
// hold (0x20-0x7E, 0x80-0xFF) becomes a byte that is none of ",", blank, CR, LF or NUL.
std::string scramblePassword(std::string_view clear);
std::string unscramblePassword(std::string_view scrambled);

// Every line of a file body, a last line without line end included.
std::vector<std::string> splitHostLines(std::string_view body);

// The texts of the list (names, addresses, folders, users, passwords) are CP932, but a line an
// older writer left in UTF-8 must still read right: a field that is valid UTF-8 reads as it is,
// any other is taken as CP932 (bytes that are neither come back unchanged).
std::string hostListText(std::string_view stored);

// The stored (CP932) form of a UTF-8 text. A text with no CP932 form is kept as UTF-8 (still
// read right by hostListText) and `exact`, when given, is set false.
std::string hostListStored(std::string_view utf8, bool* exact = nullptr);

} // namespace kvraftp

// The Part's operations; names and arguments are CP932 bytes, outputs are 260-byte buffers.
int GetInstallFolder(char* path);
int GetHostListPath(char* path);
int CountHosts();
int GetHostNameAt(std::uint16_t index, char* name);
int ReadHostEntry(const char* name, FtpHostEntry* entry);
int WriteHostEntry(const char* name, const FtpHostEntry* entry);
int DeleteHostEntry(const char* name);
// A host renamed: the old line goes and the new one is written in one rewrite of the file, so a
// failed write leaves the list as it was.
int RenameHostEntry(const char* oldName, const char* name, const FtpHostEntry* entry);
int GetSiteTopFolder(const char* serverPath, char* topFolder);
int GetHostTimeDifference(const char* name);
int CopyTextOrBlank(const char* text, char* out, int outSize);
int ScrambleHostPassword(const char* text, char* out);
int UnscrambleHostPassword(const char* text, char* out);
