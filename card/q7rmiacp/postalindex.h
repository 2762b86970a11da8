#pragma once
// The postal-code index: every Japanese postal code with its addresses, and the codes of the
// large offices with the office's name. Built once from the post office's code lists (the SKK
// zipcode dictionaries) by buildPostalIndex, read by the card program's postal dictionary and by
// the recognition engine, which checks codes and addresses against it.
//
// Codes given to a lookup may be 3, 5 or 7 digits (the old three- and five-digit codes name the
// areas whose seven-digit codes start with them), with or without a hyphen, blanks or a leading
// postal mark "〒", in half-width or full-width digits. Addresses are UTF-8; a lookup by address
// ignores blanks and line breaks, full-width/half-width differences of Latin letters and digits,
// the dash variants and ヶ/ケ/ヵ.
//
// The file is read whole into memory and checked before use: a damaged or foreign file is
// refused at open, never read past its end.

#include "platform/base/expected.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace q7rmiacp {

// The card program's data folder, relative to the folder that holds the card program and the
// recognition module (bin/ in the build tree and in an installation alike).
inline constexpr const char* kCardDataFolder = "../share/kelvara/kpcard";
// The index's file name inside that folder.
inline constexpr const char* kPostalIndexFileName = "postal.kvpi";

// Error codes (kv::Error::code) of the index; system failures carry their errno value.
inline constexpr int kErrBadIndex = 1001;  // not an index file, or a damaged one
inline constexpr int kErrBadSource = 1002; // a source list that cannot be read as one

// <folder of the module containing this code>/kCardDataFolder/kPostalIndexFileName.
std::filesystem::path defaultPostalIndexPath();

struct PostalEntry {
    std::string code;    // seven half-width digits
    std::string address; // UTF-8 as listed ("東京都千代田区千代田")
    std::string office;  // the office's name for an office code; empty for an area code
};

// "〒100-0001", "１００−０００１", " 100 " -> "1000001", "1000001", "100"; "" unless the text
// holds 3, 5 or 7 digits and nothing but digits, one hyphen (after the third digit), blanks and
// a leading postal mark.
std::string normalizeCode(std::string_view text);

// The comparison form of an address (see above); exposed so that callers match the same way.
std::string normalizeAddress(std::string_view address);

class PostalIndex {
public:
    // Reads and checks the index file: kErrBadIndex for a file that is not a sound index, errno
    // for one that cannot be read.
    static kv::Expected<PostalIndex> open(const std::filesystem::path& file);
    // The same over index bytes already in memory.
    static kv::Expected<PostalIndex> fromBytes(std::string bytes);

    std::size_t size() const; // number of entries

    // Seven digits: every entry of the code, area entries first, then offices, in list order.
    // Three or five digits: the area entries whose code starts with them, one per distinct
    // address, in code order. Anything else: none.
    std::vector<PostalEntry> findByCode(std::string_view code) const;

    // The distinct addresses of findByCode, in its order.
    std::vector<std::string> addressesForCode(std::string_view code) const;

    // The codes for an address text that may run on past the listed part (house numbers, a
    // building): the codes of the longest listed area address the text starts with, then the
    // codes of the offices whose listed address the text starts with; each code once, sorted.
    std::vector<std::string> codesForAddress(std::string_view address) const;

    // The codes of the offices whose name matches company (ignoring blanks and width) and whose
    // listed address the address text starts with; an empty address matches every office of
    // that name. Sorted, each once.
    std::vector<std::string> codesForCompany(std::string_view company, std::string_view address) const;

    struct Data;

private:
    explicit PostalIndex(std::shared_ptr<const Data> d) : m_d(std::move(d)) {}
    std::shared_ptr<const Data> m_d;
};

// ---- Building ----

// One source list in the SKK dictionary form, as UTF-8 text: lines "CODE /cand/cand/.../", ";"
// comment lines; a candidate is an address, or "office name @ address" in the office list;
// ";annotation" after a candidate is dropped. Lines that are not of this form are skipped and
// counted. kErrBadSource when the text is not valid UTF-8.
struct PostalSourceStats {
    std::size_t entries = 0;
    std::size_t skippedLines = 0;
};
kv::Expected<PostalSourceStats> parsePostalSource(std::string_view utf8, std::vector<PostalEntry>& out);

// The index bytes for the entries (any order; exact duplicates are kept once).
std::string serializePostalIndex(std::vector<PostalEntry> entries);

// Reads the UTF-8 source lists, writes the index atomically to target.
kv::Status buildPostalIndex(const std::vector<std::filesystem::path>& sources, const std::filesystem::path& target);

} // namespace q7rmiacp
