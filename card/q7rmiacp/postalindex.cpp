/*
 * Links Japanese postal codes with addresses and offices through a compact binary table held in
 * one byte string. Building runs from parsePostalSource, which collects entries from text, through
 * serializePostalIndex, which sorts them and stores equal strings once, to the file write in
 * buildPostalIndex. Reading starts in fromBytes, which checks sizes, offsets and both sort orders,
 * so that the lookups can use binary search and read offsets without further checks. Stored
 * address keys and searched addresses both come from normalizeAddress, so a change to its rules
 * needs the index file built again.
 */
#include "card/q7rmiacp/postalindex.h"

#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

namespace q7rmiacp {

namespace fs = std::filesystem;

// File layout (little-endian):
//   header   magic "KVPOSTIX", u32 version 1, u32 entry count n, u32 pool size, 3 x u32 zero
//   entries  n x {u32 code, u32 address, u32 office (kNone: area code), u32 address key}, by code
//   byKey    n x u32 entry number, ordered by the entries' address keys
//   pool     NUL-terminated UTF-8 strings; the fields above are offsets into it
namespace {

constexpr char kMagic[8] = {'K', 'V', 'P', 'O', 'S', 'T', 'I', 'X'};
constexpr uint32_t kVersion = 1;
// Marks an entry without an office. Zero could not do this, as it is the offset of the first
// string in the pool.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr std::size_t kHeaderSize = 32;
constexpr std::size_t kEntrySize = 16;
constexpr uint32_t kCodeLimit = 10000000; // seven digits

// Putting the value together by shifts makes it independent of the machine's byte order and
// alignment. The cast to uint8_t keeps bytes from 0x80 up from being sign-extended. The caller
// must make sure that four bytes exist at the position.
uint32_t getU32(const std::string& b, std::size_t at)
{
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

void putU32(std::string& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(char(uint8_t(v >> (8 * i))));
}

// Decodes one UTF-8 character at s[i]; a malformed byte comes back as itself (len 1, cp 0xFFFFFFFF
// marks it so callers copy it unchanged).
char32_t decodeAt(std::string_view s, std::size_t i, std::size_t& len)
{
    auto b0 = uint8_t(s[i]);
    // Tests the length before the byte, so a character cut off at the end of the text counts as
    // malformed and nothing past the end is read.
    auto cont = [&](std::size_t k) { return i + k < s.size() && (uint8_t(s[i + k]) & 0xC0) == 0x80; };
    if (b0 < 0x80) {
        len = 1;
        return b0;
    }
    // Lead bytes 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they are refused.
    if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2 && cont(1)) {
        len = 2;
        return char32_t(b0 & 0x1F) << 6 | (uint8_t(s[i + 1]) & 0x3F);
    }
    if ((b0 & 0xF0) == 0xE0 && cont(1) && cont(2)) {
        len = 3;
        return char32_t(b0 & 0x0F) << 12 | char32_t(uint8_t(s[i + 1]) & 0x3F) << 6 | (uint8_t(s[i + 2]) & 0x3F);
    }
    if ((b0 & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3)) {
        len = 4;
        return char32_t(b0 & 0x07) << 18 | char32_t(uint8_t(s[i + 1]) & 0x3F) << 12 |
               char32_t(uint8_t(s[i + 2]) & 0x3F) << 6 | (uint8_t(s[i + 3]) & 0x3F);
    }
    // The length is 1 even here, so loops that advance by it cannot stand still.
    len = 1;
    return 0xFFFFFFFFu;
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// The long vowel mark U+30FC is left out, since it is also a regular part of katakana words. The
// callers decide from the context whether it stands for a hyphen.
bool isDash(char32_t c)
{
    return c == '-' || (c >= 0x2010 && c <= 0x2015) || c == 0x2212 || c == 0xFE63 || c == 0xFF0D || c == 0x2500;
}

// U+3000 is the full-width space of Japanese text.
bool isBlank(char32_t c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0x3000;
}

int digitValue(char32_t c)
{
    if (c >= '0' && c <= '9')
        return int(c - '0');
    if (c >= 0xFF10 && c <= 0xFF19)
        return int(c - 0xFF10);
    return -1;
}

} // namespace

// Returns three, five or seven ASCII digits, or an empty string for anything else. "〒１００－０００１"
// gives "1000001" and "100-00" gives "10000", while "1000-001" is refused because its hyphen
// follows the fourth digit.
std::string normalizeCode(std::string_view text)
{
    // Characters as code points, blanks trimmed at both ends, a leading postal mark dropped.
    std::vector<char32_t> cps;
    for (std::size_t i = 0, len = 0; i < text.size(); i += len)
        cps.push_back(decodeAt(text, i, len));
    std::size_t a = 0, b = cps.size();
    while (a < b && isBlank(cps[a]))
        ++a;
    while (b > a && isBlank(cps[b - 1]))
        --b;
    if (a < b && cps[a] == 0x3012) { // 〒
        ++a;
        while (a < b && isBlank(cps[a]))
            ++a;
    }
    std::string digits;
    bool separator = false;
    for (std::size_t i = a; i < b; ++i) {
        if (int d = digitValue(cps[i]); d >= 0) {
            digits.push_back(char('0' + d));
            continue;
        }
        // One separator (a hyphen, as also typed with ー, or a blank) right after the third digit.
        bool sep = isDash(cps[i]) || cps[i] == 0x30FC || isBlank(cps[i]);
        // Blanks inside the code count as separators too, so "100 0001" passes but "100 - 0001"
        // has three of them and fails.
        if (!sep || separator || digits.size() != 3)
            return {};
        separator = true;
    }
    if (digits.size() != 3 && digits.size() != 5 && digits.size() != 7)
        return {};
    if (separator && digits.size() == 3)
        return {}; // "100-"
    return digits;
}

std::string normalizeAddress(std::string_view address)
{
    std::string out;
    out.reserve(address.size());
    bool lastDigit = false;
    for (std::size_t i = 0, len = 0; i < address.size(); i += len) {
        char32_t c = decodeAt(address, i, len);
        if (c == 0xFFFFFFFFu) {
            out.push_back(address[i]);
            lastDigit = false;
            continue;
        }
        if (isBlank(c))
            continue;
        // Full-width forms must be turned into ASCII first, because the tests for dashes, capitals
        // and digits below rely on it.
        if (c >= 0xFF01 && c <= 0xFF5E)
            c -= 0xFEE0;
        // The long vowel mark is a hyphen just after a digit: "1ー2" becomes "1-2", but "センター"
        // keeps its mark. A blank between them does not matter, since skipped blanks leave
        // lastDigit as it was.
        if (isDash(c) || (c == 0x30FC && lastDigit))
            c = '-';
        // Place names are written with either form, so 霞ヶ関 and 霞ケ関 get the same key.
        if (c == 0x30F6 || c == 0x30F5) // ヶ ヵ
            c = 0x30B1;                 // ケ
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        lastDigit = c >= '0' && c <= '9';
        appendUtf8(out, c);
    }
    return out;
}

// ---- Reading ----

struct PostalIndex::Data {
    // The whole file as read. The string views returned below point into it, so it must not change
    // while they are in use.
    std::string bytes;
    uint32_t count = 0;
    std::size_t entriesAt = 0;
    std::size_t byKeyAt = 0;
    std::size_t poolAt = 0;

    // Field 0 is the code, 1 the address, 2 the office and 3 the address key. Neither the entry
    // nor the field number is checked here.
    uint32_t field(uint32_t entry, int k) const { return getU32(bytes, entriesAt + entry * kEntrySize + 4 * k); }
    uint32_t code(uint32_t e) const { return field(e, 0); }
    // The view ends at the next NUL. It cannot run past the buffer, because fromBytes accepts just
    // data whose last byte is NUL.
    std::string_view str(uint32_t off) const { return std::string_view(bytes.data() + poolAt + off); }
    std::string_view address(uint32_t e) const { return str(field(e, 1)); }
    bool isOffice(uint32_t e) const { return field(e, 2) != kNone; }
    std::string_view office(uint32_t e) const { return isOffice(e) ? str(field(e, 2)) : std::string_view(); }
    std::string_view key(uint32_t e) const { return str(field(e, 3)); }
    // Turns a position in address key order into an entry number, which is a position in code
    // order.
    uint32_t byKey(uint32_t k) const { return getU32(bytes, byKeyAt + std::size_t(k) * 4); }

    PostalEntry entry(uint32_t e) const
    {
        char code7[8];
        // Restores the leading zeros lost in the number: 600000 becomes "0600000". Codes lie below
        // kCodeLimit, so seven digits and the NUL fill the buffer exactly.
        std::snprintf(code7, sizeof code7, "%07u", unsigned(code(e)));
        return PostalEntry{code7, std::string(address(e)), std::string(office(e))};
    }

    // Entries [first, last) whose code lies in [lo, hi).
    std::pair<uint32_t, uint32_t> codeRange(uint32_t lo, uint32_t hi) const
    {
        // Finds the first entry whose code is not below v, or count when there is none. Using it
        // for both ends yields an empty range, not an error, when no code fits.
        auto lower = [&](uint32_t v) {
            uint32_t a = 0, b = count;
            while (a < b) {
                uint32_t m = a + (b - a) / 2;
                if (code(m) < v)
                    a = m + 1;
                else
                    b = m;
            }
            return a;
        };
        return {lower(lo), lower(hi)};
    }

    // Positions [first, last) in byKey whose key equals k.
    std::pair<uint32_t, uint32_t> keyRange(std::string_view k) const
    {
        // With upper false this is the first position whose key is not below k, with upper true
        // the first whose key is above it. For the keys a, b, b, c, searching b gives 1 and 3.
        auto bound = [&](bool upper) {
            uint32_t a = 0, b = count;
            while (a < b) {
                uint32_t m = a + (b - a) / 2;
                std::string_view mk = key(byKey(m));
                if (upper ? !(k < mk) : mk < k)
                    a = m + 1;
                else
                    b = m;
            }
            return a;
        };
        return {bound(false), bound(true)};
    }
};

kv::Expected<PostalIndex> PostalIndex::open(const fs::path& file)
{
    auto bytes = kv::fileops::readFile(file);
    // The error code passes through unchanged, and the message gains the path, which fromBytes
    // does not know.
    if (!bytes)
        return kv::fail(bytes.error().code, file.string() + ": " + bytes.error().message);
    auto idx = fromBytes(std::move(*bytes));
    if (!idx)
        return kv::fail(idx.error().code, file.string() + ": " + idx.error().message);
    return idx;
}

kv::Expected<PostalIndex> PostalIndex::fromBytes(std::string bytes)
{
    auto d = std::make_shared<Data>();
    d->bytes = std::move(bytes);
    const std::string& b = d->bytes;
    // The size test comes first, as the header reads below need these 32 bytes.
    if (b.size() < kHeaderSize || std::memcmp(b.data(), kMagic, sizeof kMagic) != 0)
        return kv::fail(kErrBadIndex, "not a postal index");
    if (getU32(b, 8) != kVersion)
        return kv::fail(kErrBadIndex, "unknown postal index version");
    if (getU32(b, 20) != 0 || getU32(b, 24) != 0 || getU32(b, 28) != 0)
        return kv::fail(kErrBadIndex, "damaged postal index header");
    // The sum is done in 64 bits so that a huge count cannot wrap round to a size that happens to
    // match. Two entries with a pool of 30 bytes must give 32 + 2 * 20 + 30 = 102 bytes.
    uint64_t n = getU32(b, 12);
    uint64_t poolSize = getU32(b, 16);
    uint64_t expected = kHeaderSize + n * (kEntrySize + 4) + poolSize;
    if (expected != b.size())
        return kv::fail(kErrBadIndex, "postal index size does not match its header");
    // A final NUL is what ends the last string, so str needs no length. With an empty pool the
    // last byte would belong to another part of the file.
    if (poolSize == 0 || b.back() != '\0')
        return kv::fail(kErrBadIndex, "damaged postal index strings");
    d->count = uint32_t(n);
    d->entriesAt = kHeaderSize;
    d->byKeyAt = kHeaderSize + std::size_t(n) * kEntrySize;
    d->poolAt = d->byKeyAt + std::size_t(n) * 4;
    uint32_t prev = 0;
    for (uint32_t e = 0; e < d->count; ++e) {
        uint32_t c = d->code(e);
        // Equal neighbours are allowed, because one code can have several entries. A falling code
        // would mislead the binary search.
        if (c >= kCodeLimit || c < prev)
            return kv::fail(kErrBadIndex, "postal index codes out of order");
        prev = c;
        for (int k = 1; k <= 3; ++k) {
            uint32_t off = d->field(e, k);
            // The office may be absent; the address and its key may not.
            if (k == 2 && off == kNone)
                continue;
            if (off >= poolSize)
                return kv::fail(kErrBadIndex, "postal index string outside the file");
        }
        if (d->byKey(e) >= d->count)
            return kv::fail(kErrBadIndex, "postal index address order damaged");
    }
    // This needs a pass of its own: keys may be followed through byKey only after the loop above
    // has checked the offsets and entry numbers. Equal keys are allowed.
    for (uint32_t k = 1; k < d->count; ++k) {
        if (d->key(d->byKey(k)) < d->key(d->byKey(k - 1)))
            return kv::fail(kErrBadIndex, "postal index address order damaged");
    }
    return PostalIndex(std::move(d));
}

std::size_t PostalIndex::size() const
{
    return m_d->count;
}

// A code of three or five digits is taken as a prefix, and text that is not a code finds nothing.
std::vector<PostalEntry> PostalIndex::findByCode(std::string_view code) const
{
    std::string digits = normalizeCode(code);
    std::vector<PostalEntry> out;
    if (digits.empty())
        return out;
    // The missing digits become a range: "100" gets scale 10000 and covers 1000000 up to but not
    // including 1010000. A full code has scale 1 and covers itself.
    uint32_t scale = 1;
    for (std::size_t i = digits.size(); i < 7; ++i)
        scale *= 10;
    uint32_t lo = uint32_t(std::stoul(digits)) * scale;
    auto [first, last] = m_d->codeRange(lo, lo + scale);
    if (digits.size() == 7) {
        // Areas come first and offices second, each in index order. The two passes are needed
        // because fromBytes does not check the order of entries within one code.
        for (int pass = 0; pass < 2; ++pass)
            for (uint32_t e = first; e < last; ++e)
                if (m_d->isOffice(e) == (pass == 1))
                    out.push_back(m_d->entry(e));
        return out;
    }
    // For a partial code, offices are left out and a repeated address is listed once, with its
    // lowest code. The views in the set stay valid, as they point into the index and not into the
    // results.
    std::unordered_set<std::string_view> seen;
    for (uint32_t e = first; e < last; ++e)
        if (!m_d->isOffice(e) && seen.insert(m_d->address(e)).second)
            out.push_back(m_d->entry(e));
    return out;
}

std::vector<std::string> PostalIndex::addressesForCode(std::string_view code) const
{
    // Different entries, such as an area and an office, can share an address. The first occurrence
    // is kept, so the order of findByCode remains.
    std::vector<std::string> out;
    for (auto& e : findByCode(code))
        if (std::find(out.begin(), out.end(), e.address) == out.end())
            out.push_back(std::move(e.address));
    return out;
}

namespace {
// Byte lengths of the prefixes of key that end at a character boundary, longest first.
std::vector<std::size_t> prefixLengths(std::string_view key)
{
    std::vector<std::size_t> lens;
    // For "東京1" the ends are 3, 6 and 7, returned as 7, 6, 3. Cutting at characters avoids
    // searches for keys that end in half a character.
    for (std::size_t i = 0, len = 0; i < key.size(); i += len) {
        decodeAt(key, i, len);
        lens.push_back(i + len);
    }
    std::reverse(lens.begin(), lens.end());
    return lens;
}

std::vector<std::string> sortedCodes(std::vector<uint32_t> codes)
{
    // Duplicates must be neighbours for unique to remove them. With seven padded digits, numeric
    // order is also text order.
    std::sort(codes.begin(), codes.end());
    codes.erase(std::unique(codes.begin(), codes.end()), codes.end());
    std::vector<std::string> out;
    for (uint32_t c : codes) {
        char code7[8];
        std::snprintf(code7, sizeof code7, "%07u", unsigned(c));
        out.emplace_back(code7);
    }
    return out;
}
} // namespace

// Tries the address and then its ever shorter beginnings, so house numbers and building names that
// the index lacks do not prevent a match. An empty address has no beginnings and gives no codes.
std::vector<std::string> PostalIndex::codesForAddress(std::string_view address) const
{
    std::string key = normalizeAddress(address);
    std::vector<uint32_t> codes;
    bool areaFound = false;
    // Area codes come from just the longest beginning that has one: if both a town and its city
    // are listed, the town wins. Offices are collected at each length.
    for (std::size_t len : prefixLengths(key)) {
        auto [first, last] = m_d->keyRange(std::string_view(key).substr(0, len));
        // Kept apart from areaFound during the inner loop, so that several area entries with the
        // same key are all taken, not just the first.
        bool areaHere = false;
        for (uint32_t k = first; k < last; ++k) {
            uint32_t e = m_d->byKey(k);
            if (m_d->isOffice(e)) {
                codes.push_back(m_d->code(e));
            } else if (!areaFound) {
                codes.push_back(m_d->code(e));
                areaHere = true;
            }
        }
        areaFound = areaFound || areaHere;
    }
    return sortedCodes(std::move(codes));
}

// The normalized company name must match in full. The index has no order by office name, so this
// walks through the entries and normalizes each office name on the way.
std::vector<std::string> PostalIndex::codesForCompany(std::string_view company, std::string_view address) const
{
    std::string name = normalizeAddress(company);
    std::vector<uint32_t> codes;
    if (name.empty())
        return {};
    std::string key = normalizeAddress(address);
    for (uint32_t e = 0; e < m_d->count; ++e) {
        if (!m_d->isOffice(e) || normalizeAddress(m_d->office(e)) != name)
            continue;
        std::string_view k = m_d->key(e);
        // The entry's address must be the beginning of the one asked for, so the request may add a
        // floor or room but must not be shorter than the entry. Without an address the name alone
        // decides.
        if (key.empty() || key.compare(0, k.size(), k) == 0)
            codes.push_back(m_d->code(e));
    }
    return sortedCodes(std::move(codes));
}

fs::path defaultPostalIndexPath()
{
    // Asked for every address a card splits: the module's folder is looked up once.
    static const fs::path path = [] {
        // The address of this object tells moduleDir which loaded module is meant.
        static const int anchor = 0;
        fs::path dir = kv::paths::moduleDir(&anchor);
        // With no module folder found, the data folder is looked for beside the program.
        if (dir.empty())
            dir = kv::paths::programDir();
        return (dir / kCardDataFolder / kPostalIndexFileName).lexically_normal();
    }();
    return path;
}

// ---- Building ----

kv::Expected<PostalSourceStats> parsePostalSource(std::string_view utf8, std::vector<PostalEntry>& out)
{
    // The whole text is checked before the first entry is added, so a refused source leaves the
    // caller's list untouched.
    if (!kv::text::isValidUtf8(utf8))
        return kv::fail(kErrBadSource, "the postal code list is not UTF-8 text");
    PostalSourceStats stats;
    std::size_t pos = 0;
    while (pos < utf8.size()) {
        std::size_t eol = utf8.find('\n', pos);
        // The last line may lack its line feed.
        if (eol == std::string_view::npos)
            eol = utf8.size();
        std::string_view line = utf8.substr(pos, eol - pos);
        pos = eol + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty() || line.front() == ';')
            continue;
        // "DDDDDDD /cand/cand/"
        bool ok = line.size() >= 10 && line[7] == ' ' && line[8] == '/' && line.back() == '/';
        // The length test has already set ok to false for short lines, so the indexing stays
        // inside the line.
        for (std::size_t i = 0; ok && i < 7; ++i)
            ok = line[i] >= '0' && line[i] <= '9';
        if (!ok) {
            ++stats.skippedLines;
            continue;
        }
        std::string code(line.substr(0, 7));
        std::string_view rest = line.substr(9, line.size() - 10); // between the first and last '/'
        std::size_t before = out.size();
        // Each candidate becomes one entry: "1000001 /A;note/B @ C/" gives the address A, then the
        // office B at address C. Text after a semicolon is dropped.
        while (true) {
            std::size_t slash = rest.find('/');
            std::string_view cand = rest.substr(0, slash);
            if (std::size_t semi = cand.find(';'); semi != std::string_view::npos)
                cand = cand.substr(0, semi);
            PostalEntry e;
            e.code = code;
            if (std::size_t at = cand.find(" @ "); at != std::string_view::npos) {
                e.office = std::string(kv::text::trim(cand.substr(0, at)));
                e.address = std::string(kv::text::trim(cand.substr(at + 3)));
            } else {
                e.address = std::string(kv::text::trim(cand));
            }
            // A candidate without an address, as between two adjoining slashes, is passed over.
            if (!e.address.empty())
                out.push_back(std::move(e));
            if (slash == std::string_view::npos)
                break;
            rest = rest.substr(slash + 1);
        }
        // The list may already hold entries of earlier sources, so the growth is counted, not the
        // size. A well-formed line that yields no entry counts as skipped.
        if (out.size() == before)
            ++stats.skippedLines;
        else
            stats.entries += out.size() - before;
    }
    return stats;
}

std::string serializePostalIndex(std::vector<PostalEntry> entries)
{
    // Area entries before offices of the same code; otherwise the list order.
    std::stable_sort(entries.begin(), entries.end(), [](const PostalEntry& a, const PostalEntry& b) {
        // False sorts before true, which puts areas first. For codes of seven plain digits text
        // order equals numeric order, and fromBytes insists on rising codes.
        return std::tuple(a.code, !a.office.empty()) < std::tuple(b.code, !b.office.empty());
    });
    std::vector<PostalEntry> unique;
    for (auto& e : entries) {
        bool dup = false;
        // After the sort, entries of one code are neighbours, so looking back until the code
        // changes is enough to find a duplicate.
        for (auto it = unique.rbegin(); it != unique.rend() && it->code == e.code; ++it)
            dup = dup || (it->address == e.address && it->office == e.office);
        if (!dup && normalizeCode(e.code).size() == 7)
            unique.push_back(std::move(e));
    }

    std::string pool;
    std::unordered_map<std::string, uint32_t> offsets;
    // Stores each different string once and returns its offset. Adding "ab", "c" and "ab" gives 0,
    // 3 and 0, the NUL after "ab" taking one byte.
    auto intern = [&](const std::string& s) {
        auto [it, fresh] = offsets.try_emplace(s, uint32_t(pool.size()));
        if (fresh) {
            pool += s;
            pool.push_back('\0');
        }
        return it->second;
    };
    struct Row {
        uint32_t code, address, office, key;
    };
    std::vector<Row> rows;
    std::vector<std::string> keys;
    rows.reserve(unique.size());
    for (const auto& e : unique) {
        // keys runs parallel to rows; the sort of byKey below uses the same index for both.
        keys.push_back(normalizeAddress(e.address));
        rows.push_back({uint32_t(std::stoul(e.code)), intern(e.address), e.office.empty() ? kNone : intern(e.office),
                        intern(keys.back())});
    }
    // With no entries the pool would be empty, which fromBytes rejects; a single NUL keeps the
    // empty index readable.
    if (pool.empty())
        pool.push_back('\0');
    std::vector<uint32_t> byKey(rows.size());
    for (uint32_t i = 0; i < byKey.size(); ++i)
        byKey[i] = i;
    // Compares bytes just as keyRange does, which its binary search depends on. Being stable, it
    // leaves entries with equal keys in code order.
    std::stable_sort(byKey.begin(), byKey.end(), [&](uint32_t a, uint32_t b) { return keys[a] < keys[b]; });

    // The parts must be written in exactly this order, since the reader computes their positions
    // from the two counts in the header.
    std::string out(kMagic, sizeof kMagic);
    putU32(out, kVersion);
    putU32(out, uint32_t(rows.size()));
    putU32(out, uint32_t(pool.size()));
    for (int i = 0; i < 3; ++i)
        putU32(out, 0);
    for (const auto& r : rows) {
        putU32(out, r.code);
        putU32(out, r.address);
        putU32(out, r.office);
        putU32(out, r.key);
    }
    for (uint32_t k : byKey)
        putU32(out, k);
    out += pool;
    return out;
}

kv::Status buildPostalIndex(const std::vector<fs::path>& sources, const fs::path& target)
{
    std::vector<PostalEntry> entries;
    // The first source that fails ends the build before the target is written.
    for (const auto& src : sources) {
        auto text = kv::fileops::readFile(src);
        if (!text)
            return kv::fail(text.error().code, src.string() + ": " + text.error().message);
        auto st = parsePostalSource(*text, entries);
        if (!st)
            return kv::fail(st.error().code, src.string() + ": " + st.error().message);
    }
    // Stops here so that sources without usable lines do not replace an existing index with an
    // empty one.
    if (entries.empty())
        return kv::fail(kErrBadSource, "no postal codes in the sources");
    return kv::fileops::writeFileAtomic(target, serializePostalIndex(std::move(entries)), fs::perms(0644));
}

} // namespace q7rmiacp
