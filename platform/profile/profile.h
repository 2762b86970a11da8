#pragma once
// Settings files in the "[section] key=value" form, with the behaviour the suite's programs
// expect of the Windows private-profile functions:
//   - section and key names compare ignoring case (ASCII and full-width Latin letters);
//   - a missing key reads as the caller's default; the first of duplicate sections/keys wins;
//   - values lose surrounding blanks and one pair of matching surrounding quotes;
//   - a write creates the file, the section and the key as needed and keeps every other line,
//     comments included;
//   - writing a null value deletes the key, a null key deletes the section, and an all-null
//     write flushes.
//
// Files are written in UTF-8 and read as UTF-8, or as CP932 when they are not valid UTF-8 (a
// file written by an older program). Byte limits that callers give count CP932 bytes and never
// split a character.
//
// A name without any '/' ("KVPRCOLE.INI") means a file in the per-user settings folder
// (kv::paths::configDir()), where the Windows programs kept such files in the Windows folder.
//
// Parsed files stay cached in memory: a lookup costs a stat of the file and a hash lookup,
// never a read or parse. A file replaced or changed by another process is read again on its
// next lookup; only a file looked up many times in a row without a change (a loop over a
// folder's index) is checked on the disk at most every 10 ms, so another program's change to it
// shows within that time (flush() shows it at once). Every write goes to the disk before it returns: under an exclusive lock on the
// file's folder the file is read again if another process changed it, then replaced through a
// sibling temporary file, fsync and rename, so a reader sees the old or the new file, never a
// mix, and two processes writing the same file lose neither write. A failed write is reported
// to the caller (Status / FALSE) and logged; the file on disk is left as it was.
//
// Thread-safe: one cache per process, guarded by a mutex.

#include "platform/base/expected.h"
#include "platform/base/wintypes.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::profile {

// kv::Error::code of a failed write is an errno value (EACCES, ENOSPC, ENOENT for a missing
// folder, ...), or one of these:
inline constexpr int kErrBadName = 1001;  // a section with ']' or a line break, a key with '=' or
                                          // a line break, an empty key
inline constexpr int kErrBadValue = 1002; // a value with a line break: it would change the file's
                                          // structure when read back
inline constexpr int kErrUnreadable = 1003; // the file is neither UTF-8 nor CP932; writing it
                                            // would lose its bytes, so it is left untouched

inline constexpr std::size_t kNoLimit = std::size_t(-1);

// The value of key in section, or nullopt when the file, the section or the key is missing.
std::optional<std::string> find(const std::filesystem::path& file, std::string_view section,
                                std::string_view key);

// The value, or def (without its trailing blanks) when the key is missing; cut to at most
// maxBytes CP932 bytes without splitting a character. A character without a CP932 form counts
// as two bytes. Everything from a NUL on is dropped.
std::string readString(const std::filesystem::path& file, std::string_view section,
                       std::string_view key, std::string_view def = {},
                       std::size_t maxBytes = kNoLimit);

// The leading optional sign and decimal digits of the value (after blanks); 0 when the value
// has none; def when the key is missing. Values beyond the 32-bit range saturate.
int readInt(const std::filesystem::path& file, std::string_view section, std::string_view key,
            int def);

// Sets key=value in section, creating what is missing.
Status writeString(const std::filesystem::path& file, std::string_view section,
                   std::string_view key, std::string_view value);

// Removes the key's line; removing what is not there succeeds without touching the file.
Status deleteKey(const std::filesystem::path& file, std::string_view section,
                 std::string_view key);

// Removes the section header and its lines (up to the next section).
Status deleteSection(const std::filesystem::path& file, std::string_view section);

// Writes what a write scope holds back for the file, then drops the cached parse so that the
// next lookup reads the file again. An empty path flushes every file. Other writes are already
// on disk. The result is the first failed write's.
Status flush(const std::filesystem::path& file = {});

// Holds back this process's writes of one file while it lives: writes, key and section deletes
// go to an in-memory copy that every lookup of the process sees, and the file is written once,
// atomically and under the folder lock, at a flush of the file and when the scope ends. For files
// that take thousands of writes in one go (a folder's thumbnail index). The held-back edits are
// replayed on the file as it is at that moment, so changes other processes made to other keys
// meanwhile are kept. Scopes of one file nest: the outermost one writes. Invalid names and values
// are refused at the write; a failure to write the file is reported by flush and close (and
// logged when the scope ends without close), and the edits stay held back for a later try until
// the scope ends. Writes to the file from other threads during the scope are held back too.
class WriteScope {
public:
    explicit WriteScope(const std::filesystem::path& file);
    ~WriteScope();
    WriteScope(const WriteScope&) = delete;
    WriteScope& operator=(const WriteScope&) = delete;

    // Ends the scope now; the outermost scope writes the held-back edits.
    Status close();

private:
    std::string m_file;
    bool m_closed = false;
};

// Names as spelt in the file, in file order, each once.
std::vector<std::string> sectionNames(const std::filesystem::path& file);
std::vector<std::string> keyNames(const std::filesystem::path& file, std::string_view section);

// The file a name refers to: names without '/' resolved in the settings folder, relative paths
// against the current folder.
std::filesystem::path resolve(const std::filesystem::path& file);

} // namespace kv::profile

// ---- The Windows-style entry points, for code written against them ----
// Text in the buffers is UTF-8. A read copies at most size-1 bytes and never more than size-1
// CP932 bytes' worth of characters, never splitting a character, always NUL-terminated (when
// size > 0), and returns the bytes copied without the NUL. A caller that limits a text to N bytes
// of CP932 should call readString with maxBytes N: a UTF-8 buffer of N+1 bytes holds fewer
// characters than the CP932 one did (a kanji takes 3 bytes, a half-width katakana 3). With a null app name
// the buffer receives the section names, with a null key the key names of the section, each
// NUL-terminated and the list ended by a second NUL; when the list does not fit it is cut at a
// name and size-2 is returned. A null default reads as "". A null file name fails.

DWORD GetPrivateProfileStringA(const char* appName, const char* keyName, const char* defaultValue,
                               char* returnedString, DWORD size, const char* fileName);

// The integer as readInt reads it, returned as the unsigned Windows type (cast it back to INT
// for negative values).
UINT GetPrivateProfileIntA(const char* appName, const char* keyName, INT defaultValue,
                           const char* fileName);

// Writes, deletes (null value: the key; null key: the section) or flushes (all null but the
// file). TRUE on success, FALSE when the write failed.
BOOL WritePrivateProfileStringA(const char* appName, const char* keyName, const char* value,
                                const char* fileName);

// Section names as with a null app name above.
DWORD GetPrivateProfileSectionNamesA(char* returnBuffer, DWORD size, const char* fileName);

inline DWORD GetPrivateProfileString(const char* appName, const char* keyName,
                                     const char* defaultValue, char* returnedString, DWORD size,
                                     const char* fileName)
{
    return GetPrivateProfileStringA(appName, keyName, defaultValue, returnedString, size, fileName);
}
inline UINT GetPrivateProfileInt(const char* appName, const char* keyName, INT defaultValue,
                                 const char* fileName)
{
    return GetPrivateProfileIntA(appName, keyName, defaultValue, fileName);
}
inline BOOL WritePrivateProfileString(const char* appName, const char* keyName, const char* value,
                                      const char* fileName)
{
    return WritePrivateProfileStringA(appName, keyName, value, fileName);
}
