#pragma once
// The desk's file utilities: document pairs (an HTML file with its companion folder, named like
// the file with ".files" in place of the extension), the desk's temporary folders ("~kvtmp" with
// a two-character suffix), folder copy and delete, the path-length estimate that guards
// conversions, and the layout-file bookkeeping the paper view does through CImMif.
//
// Paths are POSIX paths; the last "/" separates folder and name where Windows used "\". Results
// are the desk's: 1/0 for questions, 0/-1 for the name helpers. Nothing here shows anything.

#include <cstdint>
#include <string>

class CKvraShellUtil {
public:
    virtual ~CKvraShellUtil() = default;

    // 1 with the parts before and after the last "/"; 0 (outputs untouched) when there is none.
    static int SplitPath(const std::string& path, std::string& folder, std::string& name);
    // 0 with the part before the last "/" (the buffer cleared first); -1 when there is none or
    // it does not fit the buffer.
    static int GetParentPath(const char* path, char* buffer, uint16_t size);
    static int Exists(const std::string& path);
    // 1 unless the path is an existing folder.
    static int IsFile(const std::string& path);
    // 1 when the path can be made the current directory (an existing folder this user may enter).
    static int IsFolderPath(const std::string& path);
    // 0 when path names the folder the desk tree shows (compared as folders: a trailing "/" and
    // case do not matter), else 1.
    static int IsOtherFolder(const std::string& path, const std::string& shownFolder);
    // 1 when the document's companion folder exists.
    static int HasCompanionFolder(const std::string& documentPath);
    static std::string CompanionFolder(const std::string& documentPath);

    // The target is made (an existing one is accepted) and every entry copied, sub-folders
    // recursively, files without overwriting; the first failure ends the copy with 0 (what was
    // copied stays). Modes follow the source.
    static int CopyFolder(const std::string& source, const std::string& target);
    // Every entry, then the folder itself; read-only entries are made writable first. The first
    // entry that cannot be deleted ends with 0.
    static int DeleteFolder(const std::string& folder);

    // in: base path (a folder path ending in "/"); out: the first of base + "~kvtmp",
    // base + "~kvtmp01" ... "~kvtmp09", "~kvtmp0A" ... "~kvtmp0Z", "~kvtmp10" ... "~kvtmpZZ" that
    // does not exist. 0, or -1 (buffer unchanged) when every name is taken. buffer holds 260 bytes.
    static int MakeTempFolderName(char* buffer);
    // Deletes every folder in `tempFolder` whose name matches "~kvtmp*".
    static void CleanTempFolders(const std::string& tempFolder);
    // The length a converted document's files may reach: with L the folder's length and n the
    // name's length without its extension, 2n + L + 18 when n > 7, else n + L + 25. Conversions
    // are refused at 256 or more.
    static int EstimatePathLength(const std::string& folder, const std::string& fileName);

    // Layout file of the document's folder (Kvra.MIF).
    static void AddLayoutEntry(const std::string& documentPath, int32_t left, int32_t top, int32_t right, int32_t bottom);
    static void RemoveLayoutEntry(const std::string& documentPath);
    static void SetLayoutEntry(const std::string& documentPath, int32_t left, int32_t top, int32_t right, int32_t bottom);
    // Removes the fixed-object entries whose files no longer exist.
    static void PruneFixedObjects(const std::string& folder);
};

namespace kvraman {
// Case-insensitive comparison of ASCII letters (names of this folder's files).
bool sameName(const std::string& a, const std::string& b);
// True for ".htm" and ".html", any case.
bool isHtmlName(const std::string& name);
// The name without its extension (everything before the last ".").
std::string displayNameOf(const std::string& fileName);
// Work files of other programs (names starting with "~" or ".") never become tiles.
bool isWorkFileName(const std::string& name);
inline constexpr const char* kLayoutFileName = "Kvra.MIF";
} // namespace kvraman
