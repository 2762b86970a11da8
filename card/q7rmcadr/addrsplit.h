#pragma once
// The address division behind Card_Addr: a Japanese postal address into prefecture (都道府県),
// municipality (市区町村, a county with its town or village, a designated city with its ward) and
// the rest (番地 and what follows). Pure functions over UTF-8 text; no file is read here, so the
// division runs (and is fuzzed) without the postal index.
//
// Names the postal index lists win over the rules: the longest listed "prefecture + municipality"
// the address starts with (or, for an address written without its prefecture, the longest listed
// municipality). Without a listed name the rules apply after the prefecture: the first of 市, 区,
// 郡, 町, 村 that follows at least one character ends the municipality; a 市 doubled (四日市市) is
// taken whole; a city is followed by its ward (横浜市中区), a county by its town or village
// (夷隅郡御宿町).

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace q7rmcadr {

struct AddressParts {
    std::string prefecture;    // may be empty when the address does not name one
    std::string municipality;
    std::string rest;
    bool operator==(const AddressParts&) const = default;
};

// Listed municipalities, each "prefecture + municipality" as the postal index writes them
// ("千葉県夷隅郡御宿町", "神奈川県横浜市中区").
class MunicipalityNames {
public:
    MunicipalityNames() = default;
    explicit MunicipalityNames(const std::vector<std::string>& fullNames);
    bool empty() const { return m_full.empty(); }
    // Byte length of the longest listed full name that text starts with; 0 when none.
    std::size_t longestFull(std::string_view text) const;
    // The same for the municipality part alone (an address written without its prefecture).
    std::size_t longestLocal(std::string_view text) const;

private:
    std::unordered_set<std::string> m_full;
    std::unordered_set<std::string> m_local;
};

// The prefecture the text starts with ("東京都", "北海道", "京都府", "千葉県"); empty when none.
std::string_view prefectureAt(std::string_view text);

// nullopt when the address names no municipality the lists or the rules find (blank, foreign or
// free text, a prefecture alone) or is not valid UTF-8. Leading blanks (U+0020, U+3000) are
// skipped; the rest keeps what follows the municipality unchanged.
std::optional<AddressParts> splitAddress(std::string_view utf8, const MunicipalityNames& names);

// Card_Addr's work over code page 932 bytes: address up to its NUL (at most maxInput bytes read),
// each part written NUL-terminated into its 122-byte buffer. 0 divided; 1 not divided; 2 a part
// longer than 121 bytes; 3 bytes that are not code page 932; -1 a missing argument.
inline constexpr std::size_t kAddrPartBufferSize = 122;
int cardAddrBytes(const char* address, std::size_t maxInput, char* prefecture, char* municipality, char* rest,
                  const MunicipalityNames& names);

// cardAddrBytes over UTF-8 text: the parts as its buffers read back from code page 932 give them
// (a character the code page maps one way comes back in its code page form), the same results.
// The text runs up to its NUL but must be code page 932 text as a whole.
int cardAddrUtf8(std::string_view address, AddressParts& parts, const MunicipalityNames& names);

} // namespace q7rmcadr
