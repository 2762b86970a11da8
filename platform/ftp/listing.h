#pragma once
// Lines of an FTP LIST reply. The reply is outside input: any bytes parse to an entry or to
// "not an entry" and never crash, and no listed name is trusted to be a path component.
//
// UNIX servers answer in the form of `ls -l` (English or Japanese month and day words, in
// UTF-8, EUC-JP or CP932 bytes; "total"/"合計" lines; devices with "major, minor" in place of the
// size; symbolic links as "name -> target"); Windows servers in the DOS form
// ("01-02-20  03:04PM  <DIR>  name"). Sizes are 64-bit and unknown when not numeric. Each name
// keeps the server's bytes, which are what a later command must send back, and a display name in
// UTF-8: the bytes as they are when valid UTF-8, decoded from ISO-2022-JP when they hold its
// escapes, from EUC-JP on UNIX listings, else from CP932.
//
// A listed time of day without a year ("Jan  5 12:00") is in the last twelve months: this year
// unless that puts it more than a day after today, then last year. Today comes from the caller,
// so the rule is testable and independent of the machine's zone.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kv::ftp {

enum class EntryKind { File, Folder, Link, Device, Other };

struct CivilDate {
    int year = 1970;
    int month = 1; // 1-12
    int day = 1;   // 1-31
};

// The listed wall time (the server's clock, no zone).
struct ListedTime {
    int year = 1970, month = 1, day = 1, hour = 0, minute = 0;
    bool operator==(const ListedTime&) const = default;
};

struct ListEntry {
    EntryKind kind = EntryKind::File;
    std::string rawName;    // the server's bytes
    std::string name;       // display form, UTF-8
    std::string linkTarget; // the server's bytes after " -> " of a link
    std::optional<std::uint64_t> size;
    ListedTime time;
    bool unsafe = false;    // isUnsafeName of the display name, or CR, LF or NUL in the bytes
};

enum class ListingStyle { Unix, Dos };

// Parses one line (without its line end; a trailing CR is ignored). nullopt for lines that are
// no entry: "total" lines, blank lines, server notes, garbage.
std::optional<ListEntry> parseListLine(std::string_view line, const CivilDate& today);

// Every entry of a whole reply body, lines ended by LF or CR LF.
std::vector<ListEntry> parseListing(std::string_view body, const CivilDate& today);

// A name that must never become part of a local path: empty, "." or "..", or holding "/", "\",
// NUL, CR or LF.
bool isUnsafeName(std::string_view raw);

// The display form of a name's bytes as described above; bytes that decode in no way are shown
// as U+FFFD each.
std::string decodeName(std::string_view raw, ListingStyle style);

// Today's date in the local zone, for callers that have no clock of their own.
CivilDate localToday();

} // namespace kv::ftp
