#include "platform/text/text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iconv.h>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kv::text {

namespace {

// ---- UTF-8 scanning ----

struct Decoded {
    char32_t cp;     // the code point, or kInvalid
    std::size_t len; // bytes consumed (1 for an invalid byte)
};
constexpr char32_t kInvalid = 0xFFFFFFFF;

// Inlined: the byte counts and cuts call it once a character.
[[gnu::always_inline]] inline Decoded decodeAt(std::string_view s, std::size_t i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 < 0x80)
        return {b0, 1};
    std::size_t len;
    char32_t cp;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2; cp = b0 & 0x1F; min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3; cp = b0 & 0x0F; min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4; cp = b0 & 0x07; min = 0x10000;
    } else {
        return {kInvalid, 1};
    }
    if (i + len > s.size())
        return {kInvalid, 1};
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80)
            return {kInvalid, 1};
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return {kInvalid, 1};
    return {cp, len};
}

// decodeAt with the three-byte form (kana and kanji) taken first, for the per-character counts.
[[gnu::always_inline]] inline Decoded decodeWide(std::string_view s, std::size_t i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    if (b0 >= 0xE0 && b0 <= 0xEF && i + 2 < s.size()) {
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        const auto b2 = static_cast<unsigned char>(s[i + 2]);
        if ((b1 & 0xC0) == 0x80 && (b2 & 0xC0) == 0x80) {
            const char32_t cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(b1 & 0x3F) << 6) | char32_t(b2 & 0x3F);
            if (cp >= 0x800 && (cp < 0xD800 || cp > 0xDFFF))
                return {cp, 3};
        }
    }
    return decodeAt(s, i);
}

void appendUtf8(std::string& out, char32_t cp)
{
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Applies map to every valid code point; invalid bytes pass through unchanged.
template <class Map>
std::string mapCodePoints(std::string_view s, Map map)
{
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const Decoded d = decodeAt(s, i);
        if (d.cp == kInvalid)
            out += s[i];
        else
            appendUtf8(out, map(d.cp));
        i += d.len;
    }
    return out;
}

std::string describe(char32_t cp)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", unsigned(cp));
    return buf;
}

// ---- iconv ----

struct IconvCloser {
    void operator()(void* cd) const { iconv_close(static_cast<iconv_t>(cd)); }
};
using IconvHandle = std::unique_ptr<void, IconvCloser>;

IconvHandle openConverter(const char* to, const char* from)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return nullptr;
    return IconvHandle(cd);
}

// iconv descriptors carry shift state and must not be shared between threads, so each thread
// keeps its own pair.
iconv_t encoder()
{
    thread_local IconvHandle cd = openConverter("CP932", "UTF-8");
    return static_cast<iconv_t>(cd.get());
}
iconv_t decoder()
{
    thread_local IconvHandle cd = openConverter("UTF-8", "CP932");
    return static_cast<iconv_t>(cd.get());
}

// Runs the whole input through cd. On failure returns the input offset of the bad sequence.
struct ConvResult {
    std::string out;
    int err = 0;               // 0, EILSEQ or EINVAL
    std::size_t badOffset = 0; // input offset where conversion stopped
};

ConvResult convert(iconv_t cd, std::string_view in)
{
    ConvResult r;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    r.out.resize(in.size() * 2 + 16);
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    std::size_t used = 0;
    while (inLeft > 0) {
        char* outPtr = r.out.data() + used;
        std::size_t outLeft = r.out.size() - used;
        const std::size_t rc = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        used = r.out.size() - outLeft;
        if (rc != std::size_t(-1))
            break;
        if (errno == E2BIG) {
            r.out.resize(r.out.size() * 2);
            continue;
        }
        r.err = errno;
        r.badOffset = in.size() - inLeft;
        break;
    }
    r.out.resize(used);
    return r;
}

// CP932 byte width of every BMP code point (non-BMP characters have no CP932 form), built once
// from the same iconv encoder that toCp932 uses so that counting and converting never disagree.
// This includes the encoder's one-way mappings (U+00A5 -> 0x5C, U+301C -> 0x8160).
class WidthTable {
public:
    WidthTable()
    {
        m_width.fill(0);
        IconvHandle cd = openConverter("CP932", "UTF-32LE");
        if (!cd)
            return;
        for (char32_t cp = 0; cp < 0x10000; ++cp) {
            if (cp >= 0xD800 && cp <= 0xDFFF)
                continue;
            const unsigned char in[4] = {static_cast<unsigned char>(cp & 0xFF),
                                         static_cast<unsigned char>((cp >> 8) & 0xFF), 0, 0};
            char out[8];
            char* inPtr = reinterpret_cast<char*>(const_cast<unsigned char*>(in));
            std::size_t inLeft = 4;
            char* outPtr = out;
            std::size_t outLeft = sizeof out;
            iconv(static_cast<iconv_t>(cd.get()), nullptr, nullptr, nullptr, nullptr);
            if (iconv(static_cast<iconv_t>(cd.get()), &inPtr, &inLeft, &outPtr, &outLeft) !=
                std::size_t(-1))
                m_width[cp] = static_cast<std::uint8_t>(sizeof out - outLeft);
        }
        m_asciiSingle = true;
        for (char32_t cp = 0; cp < 0x80; ++cp)
            m_asciiSingle = m_asciiSingle && m_width[cp] == 1;
        m_ok = true;
    }
    int width(char32_t cp) const { return cp < 0x10000 ? m_width[cp] : 0; }
    bool ok() const { return m_ok; }
    // Every ASCII character takes one byte.
    bool asciiSingle() const { return m_asciiSingle; }

private:
    std::array<std::uint8_t, 0x10000> m_width;
    bool m_asciiSingle = false;
    bool m_ok = false;
};

const WidthTable& widths()
{
    static const WidthTable table;
    return table;
}

// CP932 -> code point for every byte and byte pair the decoder accepts, built once from the same
// iconv decoder that fromCp932 falls back on, so the two never disagree. Only the trail bytes
// 0x40-0xFC are looked up; any sequence outside the table (a byte CP932 does not define, a lead
// byte with a bad trail or at the end) sends the whole text through iconv, which finds and
// reports it exactly as before.
class DecodeTable {
public:
    static constexpr char16_t kNone = 0xFFFF; // a noncharacter: never a decoded result
    static constexpr char16_t kLead = 0xFFFE;

    DecodeTable()
    {
        m_single.fill(kNone);
        m_rows.fill(nullptr);
        IconvHandle cd = openConverter("UTF-8", "CP932");
        if (!cd)
            return;
        const auto cv = static_cast<iconv_t>(cd.get());
        std::size_t leads = 0;
        for (unsigned b = 0; b < 0x100; ++b) {
            const char in[1] = {char(b)};
            int err = 0;
            const char32_t cp = probe(cv, std::string_view(in, 1), err);
            if (cp != kInvalid)
                m_single[b] = char16_t(cp);
            else if (err == EINVAL)
                m_single[b] = kLead;
            leads += m_single[b] == kLead;
        }
        // A row of 256 per lead byte (made whole first: the rows point into it).
        m_double.assign(leads * 0x100, kNone);
        char16_t* row = m_double.data();
        for (unsigned b = 0; b < 0x100; ++b) {
            if (m_single[b] != kLead)
                continue;
            m_rows[b] = row;
            for (unsigned t = 0x40; t <= 0xFC; ++t) {
                const char in[2] = {char(b), char(t)};
                int err = 0;
                const char32_t cp = probe(cv, std::string_view(in, 2), err);
                if (cp != kInvalid)
                    row[t] = char16_t(cp);
            }
            row += 0x100;
        }
        m_asciiSame = true;
        for (unsigned b = 0; b < 0x80; ++b)
            m_asciiSame = m_asciiSame && m_single[b] == b;
        m_ok = true;
    }
    DecodeTable(const DecodeTable&) = delete;
    DecodeTable& operator=(const DecodeTable&) = delete;

    bool ok() const { return m_ok; }
    bool asciiSame() const { return m_asciiSame; }
    // The code point of each single byte, kLead for a lead byte, kNone for an undefined one.
    const char16_t* singles() const { return m_single.data(); }
    // The row of code points by trail byte of each lead byte (kNone where undefined; only the
    // trail bytes 0x40-0xFC are looked up), null for other bytes.
    const char16_t* const* rows() const { return m_rows.data(); }

private:
    // The one BMP code point the bytes decode to in full, or kInvalid (err: iconv's errno).
    static char32_t probe(iconv_t cd, std::string_view in, int& err)
    {
        char out[16];
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        char* outPtr = out;
        std::size_t outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == std::size_t(-1)) {
            err = errno;
            return kInvalid;
        }
        const std::string_view got(out, sizeof out - outLeft);
        if (inLeft != 0 || got.empty())
            return kInvalid;
        const Decoded d = decodeAt(got, 0);
        if (d.cp == kInvalid || d.len != got.size() || d.cp >= kLead)
            return kInvalid;
        return d.cp;
    }

    std::array<char16_t, 0x100> m_single;
    std::array<const char16_t*, 0x100> m_rows;
    std::vector<char16_t> m_double;
    bool m_asciiSame = false;
    bool m_ok = false;
};

const DecodeTable& decodeTable()
{
    static const DecodeTable table;
    return table;
}

// Writes the UTF-8 form of a BMP code point at p; returns the byte after it.
inline char* putUtf8(char* p, char32_t cp)
{
    if (cp < 0x80) {
        *p++ = char(cp);
    } else if (cp < 0x800) {
        *p++ = char(0xC0 | (cp >> 6));
        *p++ = char(0x80 | (cp & 0x3F));
    } else {
        *p++ = char(0xE0 | (cp >> 12));
        *p++ = char(0x80 | ((cp >> 6) & 0x3F));
        *p++ = char(0x80 | (cp & 0x3F));
    }
    return p;
}

// The UTF-8 form of the CP932 bytes by the table, or nothing when a sequence is outside it.
std::optional<std::string> decodeByTable(const DecodeTable& t, std::string_view in)
{
    // Taken a block at a time, with room made first for the block's longest form (a byte never
    // grows to more than three, nor a pair), so no single character checks for room.
    constexpr std::size_t kBlock = 4096;
    std::string out;
    out.resize(in.size() + in.size() / 2 + 16);
    std::size_t used = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(in.data());
    const std::size_t n = in.size();
    const bool ascii = t.asciiSame();
    const char16_t* const singles = t.singles();
    const char16_t* const* const rows = t.rows();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t blockEnd = std::min(n, i + kBlock);
        const std::size_t need = used + (blockEnd - i) * 3 + 3; // + a pair across the block's end
        if (out.size() < need)
            out.resize(std::max(need, out.size() * 2));
        char* p = out.data() + used;
        while (i < blockEnd) {
            const unsigned char b = s[i];
            if (b < 0x80 && ascii) {
                *p++ = char(b);
                ++i;
                continue;
            }
            const char16_t one = singles[b];
            if (one == DecodeTable::kLead) {
                if (i + 1 >= n)
                    return std::nullopt;
                const char16_t two = rows[b][s[i + 1]];
                if (two == DecodeTable::kNone)
                    return std::nullopt;
                p = putUtf8(p, two);
                i += 2;
            } else if (one == DecodeTable::kNone) {
                return std::nullopt;
            } else {
                p = putUtf8(p, one);
                ++i;
            }
        }
        used = std::size_t(p - out.data());
    }
    out.resize(used);
    return out;
}

kv::Unexpected<kv::Error> noConverter()
{
    return kv::fail(kErrNoConverter, "iconv has no CP932 converter");
}

// Finds the first character of a valid UTF-8 text that has no CP932 form.
kv::Unexpected<kv::Error> unmappableError(std::string_view utf8, std::size_t from = 0)
{
    for (std::size_t i = from; i < utf8.size();) {
        const Decoded d = decodeAt(utf8, i);
        if (d.cp != kInvalid && widths().width(d.cp) == 0)
            return kv::fail(kErrUnmappable, describe(d.cp) + " at byte " + std::to_string(i) +
                                                " has no CP932 form");
        i += d.len;
    }
    return kv::fail(kErrUnmappable, "a character has no CP932 form");
}

// ---- width and kana tables ----

// Full-width forms of U+FF61-U+FF9F, in order.
constexpr char16_t kHalfKanaToFull[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
    0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB,
    0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
    0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5,
    0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9,
    0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C,
};
static_assert(std::size(kHalfKanaToFull) == 0xFF9F - 0xFF61 + 1);

constexpr char32_t kHalfVoiced = 0xFF9E;     // ﾞ
constexpr char32_t kHalfSemiVoiced = 0xFF9F; // ﾟ

// Half-width letters whose full-width form + 1 is the voiced letter: ｶ-ﾄ and ﾊ-ﾎ.
constexpr bool takesVoiced(char32_t half)
{
    return (half >= 0xFF76 && half <= 0xFF84) || (half >= 0xFF8A && half <= 0xFF8E);
}
// ﾊ-ﾎ: full-width form + 2 is the semi-voiced letter.
constexpr bool takesSemiVoiced(char32_t half) { return half >= 0xFF8A && half <= 0xFF8E; }

char32_t halfKanaToFull(char32_t half) { return kHalfKanaToFull[half - 0xFF61]; }

struct HalfForm {
    char32_t base = 0; // 0: none
    char32_t mark = 0; // 0, ﾞ or ﾟ
};

// The half-width spelling of a full-width katakana or kana punctuation character.
HalfForm fullToHalfKana(char32_t cp)
{
    static const std::array<HalfForm, 0x100> table = [] {
        std::array<HalfForm, 0x100> t{}; // indexed by cp - 0x3000
        for (char32_t half = 0xFF61; half <= 0xFF9F; ++half) {
            const char32_t full = halfKanaToFull(half);
            t[full - 0x3000] = {half, 0};
            if (takesVoiced(half))
                t[full + 1 - 0x3000] = {half, kHalfVoiced};
            if (takesSemiVoiced(half))
                t[full + 2 - 0x3000] = {half, kHalfSemiVoiced};
        }
        t[0x30F4 - 0x3000] = {0xFF73, kHalfVoiced}; // ヴ = ｳﾞ
        return t;
    }();
    if (cp < 0x3000 || cp >= 0x3100)
        return {};
    return table[cp - 0x3000];
}

} // namespace

// Length-preserving, so offsets in the folded text are offsets in the original.
std::string foldCase(std::string_view s)
{
    std::string out(s);
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto b = static_cast<unsigned char>(out[i]);
        if (b >= 'A' && b <= 'Z') {
            out[i] = char(b + ('a' - 'A'));
        } else if (b == 0xEF && i + 2 < out.size() && static_cast<unsigned char>(out[i + 1]) == 0xBC) {
            // U+FF21-U+FF3A (EF BC A1-BA) -> U+FF41-U+FF5A (EF BD 81-9A)
            const auto b2 = static_cast<unsigned char>(out[i + 2]);
            if (b2 >= 0xA1 && b2 <= 0xBA) {
                out[i + 1] = char(0xBD);
                out[i + 2] = char(b2 - 0xA1 + 0x81);
            }
            i += 2;
        }
    }
    return out;
}

// ---- Code page 932 ----

Expected<std::string> toCp932(std::string_view utf8)
{
    if (!isValidUtf8(utf8)) {
        std::size_t i = 0;
        while (i < utf8.size()) {
            const Decoded d = decodeAt(utf8, i);
            if (d.cp == kInvalid)
                break;
            i += d.len;
        }
        return kv::fail(kErrInvalidInput, "malformed UTF-8 at byte " + std::to_string(i));
    }
    iconv_t cd = encoder();
    if (!cd)
        return noConverter();
    ConvResult r = convert(cd, utf8);
    if (r.err != 0)
        return unmappableError(utf8, r.badOffset);
    return std::move(r.out);
}

Expected<std::string> fromCp932(std::string_view cp932)
{
    // Whole files and fields are decoded by the table; iconv only sees text the table cannot
    // take, so it reports the bad sequence and its offset.
    if (const DecodeTable& t = decodeTable(); t.ok()) {
        if (auto out = decodeByTable(t, cp932))
            return std::move(*out);
    }
    iconv_t cd = decoder();
    if (!cd)
        return noConverter();
    ConvResult r = convert(cd, cp932);
    if (r.err != 0)
        return kv::fail(kErrInvalidInput,
                        "byte sequence at offset " + std::to_string(r.badOffset) + " is not CP932");
    return std::move(r.out);
}

namespace {

// Whether each BMP character comes back as itself from a trip through CP932, learnt from the
// converters the first time the character is met (0 not yet, 1 it does, 2 it does not or has no
// CP932 form).
class SameBack {
public:
    bool operator()(char32_t cp)
    {
        if (cp >= 0x10000)
            return false;
        std::uint8_t s = m_state[cp].load(std::memory_order_relaxed);
        if (s == 0) {
            std::string one;
            appendUtf8(one, cp);
            bool same = false;
            if (iconv_t cd = encoder()) {
                const ConvResult r = convert(cd, one);
                if (r.err == 0) {
                    const auto back = fromCp932(r.out);
                    same = back && *back == one;
                }
            }
            s = same ? 1 : 2;
            m_state[cp].store(s, std::memory_order_relaxed);
        }
        return s == 1;
    }

private:
    std::array<std::atomic<std::uint8_t>, 0x10000> m_state{};
};

} // namespace

Expected<std::string> cp932RoundTrip(std::string_view utf8)
{
    // Most texts hold no one-way character: they come back as they are, without the trip.
    static SameBack sameBack;
    bool same = true;
    for (std::size_t i = 0; same && i < utf8.size();) {
        const Decoded d = decodeWide(utf8, i);
        same = d.cp != kInvalid && sameBack(d.cp);
        i += d.len;
    }
    if (same)
        return std::string(utf8);
    auto bytes = toCp932(utf8);
    if (!bytes)
        return kv::Unexpected<kv::Error>{bytes.error()};
    return fromCp932(*bytes);
}

bool isValidUtf8(std::string_view bytes)
{
    for (std::size_t i = 0; i < bytes.size();) {
        if (static_cast<unsigned char>(bytes[i]) < 0x80) {
            ++i;
            continue;
        }
        const Decoded d = decodeAt(bytes, i);
        if (d.cp == kInvalid)
            return false;
        i += d.len;
    }
    return true;
}

int cp932Width(char32_t codePoint)
{
    return widths().width(codePoint);
}

Expected<std::size_t> cp932Length(std::string_view utf8)
{
    const WidthTable& table = widths();
    if (!table.ok())
        return noConverter();
    std::size_t n = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80 && table.asciiSingle()) {
            ++n;
            ++i;
            continue;
        }
        const Decoded d = decodeWide(utf8, i);
        if (d.cp == kInvalid)
            return kv::fail(kErrInvalidInput, "malformed UTF-8 at byte " + std::to_string(i));
        const int w = table.width(d.cp);
        if (w == 0)
            return unmappableError(utf8, i);
        n += std::size_t(w);
        i += d.len;
    }
    return n;
}

std::size_t cp932PrefixLength(std::string_view cp932, std::size_t maxBytes)
{
    std::size_t i = 0;
    while (i < cp932.size()) {
        const std::size_t w = isLeadByte(static_cast<unsigned char>(cp932[i])) ? 2 : 1;
        if (i + w > maxBytes || i + w > cp932.size())
            break;
        i += w;
    }
    return i;
}

Expected<std::string> cutToCp932Bytes(std::string_view utf8, std::size_t maxBytes)
{
    const WidthTable& table = widths();
    if (!table.ok())
        return noConverter();
    std::size_t bytes = 0;
    std::size_t i = 0;
    std::size_t cut = std::string_view::npos;
    const std::size_t n = utf8.size();
    while (i < n) {
        if (static_cast<unsigned char>(utf8[i]) < 0x80 && table.asciiSingle()) {
            // A run of ASCII at once: one byte a character in both encodings.
            std::size_t j = i + 1;
            while (j < n && static_cast<unsigned char>(utf8[j]) < 0x80)
                ++j;
            const std::size_t run = j - i;
            if (cut == std::string_view::npos && bytes + run > maxBytes)
                cut = i + (maxBytes - bytes);
            bytes += run;
            i = j;
            continue;
        }
        const Decoded d = decodeWide(utf8, i);
        if (d.cp == kInvalid)
            return kv::fail(kErrInvalidInput, "malformed UTF-8 at byte " + std::to_string(i));
        const int w = table.width(d.cp);
        if (w == 0)
            return unmappableError(utf8, i);
        // The rest of the text is still checked so that a caller never stores a prefix of a
        // text it could not have stored whole.
        if (cut == std::string_view::npos && bytes + std::size_t(w) > maxBytes)
            cut = i;
        bytes += std::size_t(w);
        i += d.len;
    }
    return std::string(utf8.substr(0, cut));
}

std::size_t fitCp932Bytes(std::string_view utf8, std::size_t maxCp932, std::size_t maxUtf8)
{
    if (utf8.size() <= maxCp932 && utf8.size() <= maxUtf8)
        return utf8.size(); // no character is longer in CP932 than in UTF-8
    std::size_t cp932 = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const Decoded d = decodeAt(utf8, i);
        std::size_t w = 1;
        if (d.cp != kInvalid) {
            const int cw = widths().width(d.cp);
            w = cw == 0 ? 2 : std::size_t(cw);
        }
        if (cp932 + w > maxCp932 || i + d.len > maxUtf8)
            break;
        cp932 += w;
        i += d.len;
    }
    return i;
}

std::string_view untilNul(std::string_view bytes)
{
    return bytes.substr(0, bytes.find('\0'));
}

// ---- Width and kana ----

std::string toFullWidth(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size() * 3);
    for (std::size_t i = 0; i < utf8.size();) {
        const Decoded d = decodeAt(utf8, i);
        const char32_t cp = d.cp;
        if (cp == kInvalid) {
            out += utf8[i];
        } else if (cp == 0x20) {
            appendUtf8(out, 0x3000);
        } else if (cp >= 0x21 && cp <= 0x7E) {
            appendUtf8(out, cp - 0x21 + 0xFF01);
        } else if (cp >= 0xFF61 && cp <= 0xFF9F) {
            char32_t full = halfKanaToFull(cp);
            if (i + d.len < utf8.size()) {
                const Decoded next = decodeAt(utf8, i + d.len);
                if (next.cp == kHalfVoiced && (takesVoiced(cp) || cp == 0xFF73)) {
                    full = cp == 0xFF73 ? char32_t(0x30F4) : full + 1;
                    i += next.len;
                } else if (next.cp == kHalfSemiVoiced && takesSemiVoiced(cp)) {
                    full += 2;
                    i += next.len;
                }
            }
            appendUtf8(out, full);
        } else {
            appendUtf8(out, cp);
        }
        i += d.len;
    }
    return out;
}

std::string toHalfWidth(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const Decoded d = decodeAt(utf8, i);
        const char32_t cp = d.cp;
        if (cp == kInvalid) {
            out += utf8[i];
        } else if (cp == 0x3000) {
            out += ' ';
        } else if (cp >= 0xFF01 && cp <= 0xFF5E) {
            out += char(cp - 0xFF01 + 0x21);
        } else if (const HalfForm h = fullToHalfKana(cp); h.base != 0) {
            appendUtf8(out, h.base);
            if (h.mark != 0)
                appendUtf8(out, h.mark);
        } else {
            appendUtf8(out, cp);
        }
        i += d.len;
    }
    return out;
}

std::string hiraganaToKatakana(std::string_view utf8)
{
    return mapCodePoints(utf8, [](char32_t cp) -> char32_t {
        if ((cp >= 0x3041 && cp <= 0x3096) || cp == 0x309D || cp == 0x309E)
            return cp + 0x60;
        return cp;
    });
}

std::string katakanaToHiragana(std::string_view utf8)
{
    return mapCodePoints(utf8, [](char32_t cp) -> char32_t {
        if ((cp >= 0x30A1 && cp <= 0x30F6) || cp == 0x30FD || cp == 0x30FE)
            return cp - 0x60;
        return cp;
    });
}

// ---- Case-insensitive compare and search ----

int compareNoCase(std::string_view a, std::string_view b)
{
    const std::string fa = foldCase(a);
    const std::string fb = foldCase(b);
    // Byte order of UTF-8 is code point order; compare bytes unsigned.
    const std::size_t n = std::min(fa.size(), fb.size());
    for (std::size_t i = 0; i < n; ++i) {
        const auto x = static_cast<unsigned char>(fa[i]);
        const auto y = static_cast<unsigned char>(fb[i]);
        if (x != y)
            return x < y ? -1 : 1;
    }
    return fa.size() == fb.size() ? 0 : (fa.size() < fb.size() ? -1 : 1);
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && compareNoCase(a, b) == 0;
}

std::size_t findNoCase(std::string_view haystack, std::string_view needle, std::size_t from)
{
    if (from > haystack.size())
        return std::string_view::npos;
    const std::string h = foldCase(haystack);
    const std::string n = foldCase(needle);
    return std::string_view(h).find(n, from);
}

// ---- Trims ----

std::string_view ltrim(std::string_view s)
{
    const std::size_t i = s.find_first_not_of(' ');
    return i == std::string_view::npos ? std::string_view() : s.substr(i);
}

std::string_view rtrim(std::string_view s)
{
    const std::size_t i = s.find_last_not_of(' ');
    return i == std::string_view::npos ? std::string_view() : s.substr(0, i + 1);
}

std::string_view trim(std::string_view s)
{
    return rtrim(ltrim(s));
}

} // namespace kv::text
