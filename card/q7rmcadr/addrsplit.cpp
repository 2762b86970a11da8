#include "card/q7rmcadr/addrsplit.h"

#include "platform/text/text.h"

#include <array>
#include <cstring>

namespace q7rmcadr {

namespace {

// The 47 prefectures in the order of their local government codes (JIS X 0401).
constexpr std::array<std::string_view, 47> kPrefectures = {
    "北海道", "青森県", "岩手県", "宮城県", "秋田県", "山形県", "福島県", "茨城県", "栃木県", "群馬県",
    "埼玉県", "千葉県", "東京都", "神奈川県", "新潟県", "富山県", "石川県", "福井県", "山梨県", "長野県",
    "岐阜県", "静岡県", "愛知県", "三重県", "滋賀県", "京都府", "大阪府", "兵庫県", "奈良県", "和歌山県",
    "鳥取県", "島根県", "岡山県", "広島県", "山口県", "徳島県", "香川県", "愛媛県", "高知県", "福岡県",
    "佐賀県", "長崎県", "熊本県", "大分県", "宮崎県", "鹿児島県", "沖縄県",
};

constexpr std::string_view kCity = "市";
constexpr std::string_view kWard = "区";
constexpr std::string_view kCounty = "郡";
constexpr std::string_view kTown = "町";
constexpr std::string_view kVillage = "村";

// Length of the UTF-8 character at text[i]; 0 for a byte that does not start a sound one.
std::size_t charLength(std::string_view text, std::size_t i)
{
    const unsigned char b = static_cast<unsigned char>(text[i]);
    std::size_t n = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > text.size())
        return 0;
    for (std::size_t k = 1; k < n; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            return 0;
    return n;
}

bool startsWith(std::string_view text, std::size_t at, std::string_view what)
{
    return text.size() >= at + what.size() && text.compare(at, what.size(), what) == 0;
}

// Byte offset just past the marker found within maxChars characters after from (at least one
// character of name before it); npos when none.
std::size_t markerWithin(std::string_view text, std::size_t from, std::size_t maxChars,
                         std::initializer_list<std::string_view> markers)
{
    std::size_t i = from;
    for (std::size_t chars = 0; i < text.size() && chars <= maxChars; ++chars) {
        if (chars > 0)
            for (std::string_view m : markers)
                if (startsWith(text, i, m))
                    return i + m.size();
        const std::size_t n = charLength(text, i);
        if (n == 0)
            return std::string_view::npos;
        i += n;
    }
    return std::string_view::npos;
}

// The rules for an address without a listed name: byte length of the municipality at the start
// of text, 0 when the rules find none.
std::size_t ruleMunicipality(std::string_view text)
{
    std::size_t i = 0;
    for (std::size_t chars = 0; i < text.size(); ++chars) {
        if (chars > 0) {
            if (startsWith(text, i, kCity)) {
                std::size_t end = i + kCity.size();
                if (startsWith(text, end, kCity))   // 四日市市: the name holds 市 itself
                    end += kCity.size();
                // A designated city names its ward next (横浜市中区, 大阪市天王寺区).
                const std::size_t ward = markerWithin(text, end, 4, {kWard});
                return ward != std::string_view::npos ? ward : end;
            }
            if (startsWith(text, i, kCounty)) {
                const std::size_t end = i + kCounty.size();
                const std::size_t town = markerWithin(text, end, 5, {kTown, kVillage});
                return town != std::string_view::npos ? town : end;
            }
            for (std::string_view m : {kWard, kTown, kVillage})
                if (startsWith(text, i, m))
                    return i + m.size();
        }
        const std::size_t n = charLength(text, i);
        if (n == 0)
            return 0;
        i += n;
    }
    return 0;
}

// Byte length of the longest prefix of text (ending on a character boundary) that set holds.
std::size_t longestIn(const std::unordered_set<std::string>& set, std::string_view text)
{
    std::size_t best = 0;
    if (set.empty())
        return best;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t n = charLength(text, i);
        if (n == 0)
            break;
        i += n;
        if (set.count(std::string(text.substr(0, i))))
            best = i;
    }
    return best;
}

std::string_view skipBlanks(std::string_view text)
{
    for (;;) {
        if (startsWith(text, 0, " "))
            text.remove_prefix(1);
        else if (startsWith(text, 0, "\u3000"))
            text.remove_prefix(3);
        else
            return text;
    }
}

} // namespace

MunicipalityNames::MunicipalityNames(const std::vector<std::string>& fullNames)
{
    for (const std::string& name : fullNames) {
        const std::string_view pref = prefectureAt(name);
        if (pref.empty() || pref.size() == name.size())
            continue;
        m_full.insert(name);
        m_local.insert(name.substr(pref.size()));
    }
}

std::size_t MunicipalityNames::longestFull(std::string_view text) const
{
    return longestIn(m_full, text);
}

std::size_t MunicipalityNames::longestLocal(std::string_view text) const
{
    return longestIn(m_local, text);
}

std::string_view prefectureAt(std::string_view text)
{
    for (std::string_view p : kPrefectures)
        if (startsWith(text, 0, p))
            return text.substr(0, p.size());
    return {};
}

std::optional<AddressParts> splitAddress(std::string_view utf8, const MunicipalityNames& names)
{
    if (!kv::text::isValidUtf8(utf8))
        return std::nullopt;
    const std::string_view text = skipBlanks(utf8);
    const std::string_view pref = prefectureAt(text);
    const std::string_view after = text.substr(pref.size());
    std::size_t cityLen = 0;
    if (!pref.empty()) {
        const std::size_t full = names.longestFull(text);
        cityLen = full > pref.size() ? full - pref.size() : 0;
    } else {
        cityLen = names.longestLocal(after);
    }
    if (cityLen == 0)
        cityLen = ruleMunicipality(after);
    if (cityLen == 0)
        return std::nullopt;
    return AddressParts{std::string(pref), std::string(after.substr(0, cityLen)), std::string(after.substr(cityLen))};
}

int cardAddrBytes(const char* address, std::size_t maxInput, char* prefecture, char* municipality, char* rest,
                  const MunicipalityNames& names)
{
    if (!address || !prefecture || !municipality || !rest)
        return -1;
    auto utf8 = kv::text::fromCp932(std::string_view(address, ::strnlen(address, maxInput)));
    if (!utf8)
        return 3;
    auto parts = splitAddress(*utf8, names);
    if (!parts)
        return 1;
    std::string out[3];
    const std::string* in[3] = {&parts->prefecture, &parts->municipality, &parts->rest};
    for (int k = 0; k < 3; ++k) {
        auto bytes = kv::text::toCp932(*in[k]);
        if (!bytes)
            return 3;
        if (bytes->size() >= kAddrPartBufferSize)
            return 2;
        out[k] = std::move(*bytes);
    }
    char* buffers[3] = {prefecture, municipality, rest};
    for (int k = 0; k < 3; ++k) {
        std::memcpy(buffers[k], out[k].data(), out[k].size());
        buffers[k][out[k].size()] = '\0';
    }
    return 0;
}

int cardAddrUtf8(std::string_view address, AddressParts& parts, const MunicipalityNames& names)
{
    // The address as its bytes decode; every part then comes back from its bytes as it is.
    auto text = kv::text::cp932RoundTrip(address);
    if (!text)
        return 3;
    auto got = splitAddress(kv::text::untilNul(*text), names);
    if (!got)
        return 1;
    for (const std::string* part : {&got->prefecture, &got->municipality, &got->rest}) {
        // A character never takes more bytes in the code page than in UTF-8.
        if (part->size() < kAddrPartBufferSize)
            continue;
        auto bytes = kv::text::cp932Length(*part);
        if (!bytes)
            return 3;
        if (*bytes >= kAddrPartBufferSize)
            return 2;
    }
    parts = std::move(*got);
    return 0;
}

} // namespace q7rmcadr
