#pragma once
// The name dictionary behind dispname and get_yomilist: written forms of names by reading, and
// readings by written form. Three sources, asked in this order:
//   1. the user name dictionary "cnameusr.mdb" beside the open card database (made by
//      CreateUserDb from the names and readings of the cards the user stored);
//   2. the name list of the card program's data folder (family names, given names and full
//      names of the SKK name dictionaries, turned into a list at build time);
//   3. MeCab's analysis of the written name (readings only).
// Readings are compared in hiragana; katakana of either width is accepted.

#include "platform/base/expected.h"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace q7rmidnm {

inline constexpr const char* kNameListFileName = "names.kvnl";
inline constexpr const char* kUserNameDbFileName = "cnameusr.mdb";

enum class NameKind : char { Family = 's', Given = 'g', Whole = 'f', Unknown = 'n' };

struct NameEntry {
    std::string reading; // hiragana
    std::string written;
    NameKind kind = NameKind::Unknown;
};

// The name list file: <module folder>/<card data folder>/kNameListFileName unless set.
std::filesystem::path defaultNameListPath();
void setNameListPath(const std::filesystem::path& file);
// The user name dictionary of the open card database; empty: none.
void setUserNameDbPath(const std::filesystem::path& file);

// A reading in hiragana: katakana of either width to hiragana, half-width voiced marks joined,
// blanks kept.
std::string toHiraganaReading(std::string_view text);

// Written forms for a reading (one word, or a whole name without blanks), best first, each once.
std::vector<std::string> namesForReading(std::string_view reading);
// Readings (hiragana) of a written name or name part, best first, each once.
std::vector<std::string> readingsForName(std::string_view written);

// ---- The name list ----

// Parses SKK name dictionary lines ("よみ /候補;注釈/候補/") in UTF-8: keys other than
// hiragana, okuri-ari keys and Lisp forms are skipped; the kind comes from the annotation (姓,
// 名, フルネーム). kv::Error 1002 when the text is not UTF-8.
kv::Expected<std::size_t> parseNameSource(std::string_view utf8, std::vector<NameEntry>& out);
// The list file's text: one "reading<TAB>written<TAB>kind" line per entry, duplicates dropped.
std::string serializeNameList(const std::vector<NameEntry>& entries);
// Reads a list file's text; malformed lines are skipped.
std::vector<NameEntry> parseNameList(std::string_view text);

// ---- The user name dictionary ----

// Pairs of written name and reading (as stored on cards) -> the dictionary's entries: the whole
// name, and each part when name and reading have the same number of blank-separated parts
// (first part family, last part given).
std::vector<NameEntry> userEntriesFromCards(const std::vector<std::pair<std::string, std::string>>& cards);

// Writes the entries as a new user name dictionary at file (replacing any old one in one step);
// reads one back. A missing or unreadable file reads as no entries.
kv::Status writeUserNameDb(const std::filesystem::path& file, const std::vector<NameEntry>& entries);
std::vector<NameEntry> readUserNameDb(const std::filesystem::path& file);

} // namespace q7rmidnm
