#pragma once
// "$FTPDD.dat": the hand-over file with which a client window that starts a drag of remote items
// tells another client window (a separate process of the same user) where the items come from:
// the host's address, user, the name of its entry in the user's host list, port, initial and
// current remote folder, Tavrin mode, then one line per dragged item ("remote path,K,size" with
// K = F file, D folder, M document page).
//
// The file never holds the password: the receiving window takes it from the same user's host
// list by the entry's name (or from the secret store the entry points to), and only when that
// entry names the same address, user and port.
// The file still lives only in the user's private runtime folder, is created exclusively with
// mode 0600, and is read only from there: a reader refuses a file that is not a regular file of
// this user with no access for others. Its contents are outside input to the reader: a malformed
// file is refused, item names that cannot be local path parts are refused, nothing is trusted
// beyond what the format says.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvftp {

inline constexpr const char* kHandOverName = "$FTPDD.dat";

struct HandOverItem {
    std::string remotePath; // folder + "/" + name
    char kind = 'F';        // 'F', 'D' or 'M'
    std::string size;       // the list's size text ("0" for folders and pages)
    // The name after the last "/".
    std::string name() const;
};

struct HandOver {
    std::string address, user, hostName, port, initialFolder, currentFolder;
    int tavrin = 0;
    std::vector<HandOverItem> items;
};

// The file's text: one line each, CR LF.
std::string handOverText(const HandOver& h);
// Parses the text; nullopt for a malformed file (fewer than seven lines, a Tavrin line that is
// not a number, an item line without its kind, an unknown kind, or an item name that is unsafe as
// a local path part).
std::optional<HandOver> parseHandOver(std::string_view text);

// Writes the file into `folder` (the private runtime folder), replacing a stale one of this user.
bool writeHandOver(const std::filesystem::path& folder, const HandOver& h);
// Reads it from `folder`; nullopt when there is none, when it is not a private regular file of
// this user, when it is larger than the format allows, or when it is malformed.
std::optional<HandOver> readHandOver(const std::filesystem::path& folder);
bool handOverExists(const std::filesystem::path& folder);
void removeHandOver(const std::filesystem::path& folder);

} // namespace qvftp
