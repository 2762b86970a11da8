#include "platform/dao/jpn.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace kv::dao {
namespace {

// Decodes one UTF-8 character; a byte that does not start a valid sequence stands for itself
// in the private range, so garbage compares stably instead of collapsing.
char32_t decode(std::string_view s, size_t& i)
{
    const auto b0 = static_cast<unsigned char>(s[i]);
    auto bad = [&] { ++i; return static_cast<char32_t>(0xF0000u + b0); };
    if (b0 < 0x80) { ++i; return b0; }
    int len = 0;
    char32_t cp = 0;
    if ((b0 & 0xE0) == 0xC0) { len = 2; cp = b0 & 0x1F; }
    else if ((b0 & 0xF0) == 0xE0) { len = 3; cp = b0 & 0x0F; }
    else if ((b0 & 0xF8) == 0xF0) { len = 4; cp = b0 & 0x07; }
    else return bad();
    if (i + len > s.size()) return bad();
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) return bad();
        cp = (cp << 6) | (b & 0x3F);
    }
    i += len;
    return cp;
}

// Half-width katakana U+FF61..U+FF9F to their full-width forms (JIS X 0201 order).
constexpr char16_t kHalfKana[] = {
    0x3002, 0x300C, 0x300D, 0x3001, 0x30FB, 0x30F2, 0x30A1, 0x30A3, 0x30A5, 0x30A7, 0x30A9,
    0x30E3, 0x30E5, 0x30E7, 0x30C3, 0x30FC, 0x30A2, 0x30A4, 0x30A6, 0x30A8, 0x30AA, 0x30AB,
    0x30AD, 0x30AF, 0x30B1, 0x30B3, 0x30B5, 0x30B7, 0x30B9, 0x30BB, 0x30BD, 0x30BF, 0x30C1,
    0x30C4, 0x30C6, 0x30C8, 0x30CA, 0x30CB, 0x30CC, 0x30CD, 0x30CE, 0x30CF, 0x30D2, 0x30D5,
    0x30D8, 0x30DB, 0x30DE, 0x30DF, 0x30E0, 0x30E1, 0x30E2, 0x30E4, 0x30E6, 0x30E8, 0x30E9,
    0x30EA, 0x30EB, 0x30EC, 0x30ED, 0x30EF, 0x30F3, 0x309B, 0x309C};
static_assert(sizeof(kHalfKana) / sizeof(kHalfKana[0]) == 0xFF9F - 0xFF61 + 1);

bool takesVoiced(char32_t k)
{
    if (k == 0x30A6) return true;                                   // ウ -> ヴ
    if (k >= 0x30AB && k <= 0x30C1) return (k - 0x30AB) % 2 == 0;   // カ .. チ
    if (k >= 0x30C4 && k <= 0x30C8) return (k - 0x30C4) % 2 == 0;   // ツ テ ト
    if (k >= 0x30CF && k <= 0x30DB) return (k - 0x30CF) % 3 == 0;   // ハ .. ホ
    return false;
}

char32_t foldOne(char32_t c)
{
    if (c >= 0xFF01 && c <= 0xFF5E) c -= 0xFEE0;
    if (c >= 'A' && c <= 'Z') return c + 32;
    if (c == 0x3000) return ' ';
    if ((c >= 0x3041 && c <= 0x3096) || c == 0x309D || c == 0x309E) return c + 0x60;
    if (c >= 0xFF61 && c <= 0xFF9F) return kHalfKana[c - 0xFF61];
    return c;
}

} // namespace

namespace {

// The next character of text from i in its folded form; i moves past it (and past a half-width
// sound mark that joins it).
char32_t foldNext(std::string_view text, size_t& i)
{
    if (const auto b = static_cast<unsigned char>(text[i]); b < 0x80) {
        ++i;
        return b >= 'A' && b <= 'Z' ? b + 32 : b;
    }
    const char32_t raw = decode(text, i);
    char32_t c = foldOne(raw);
    // A half-width sound mark after a half-width kana joins it, as the full-width
    // precomposed letter would read.
    if (raw >= 0xFF61 && raw <= 0xFF9D && i < text.size()) {
        size_t j = i;
        const char32_t next = decode(text, j);
        if (next == 0xFF9E && takesVoiced(c)) {
            c = (c == 0x30A6) ? 0x30F4 : c + 1;
            i = j;
        } else if (next == 0xFF9F && c >= 0x30CF && c <= 0x30DB && (c - 0x30CF) % 3 == 0) {
            c += 2;
            i = j;
        }
    }
    return c;
}

void foldInto(std::string_view text, std::u32string& out)
{
    out.clear();
    size_t i = 0;
    while (i < text.size()) out.push_back(foldNext(text, i));
}

} // namespace

std::u32string jpnFold(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    foldInto(text, out);
    return out;
}

// Both texts are folded as they are walked: the sort of a large result compares without
// allocating.
int jpnCompare(std::string_view a, std::string_view b)
{
    // Leading bytes both texts share fold alike, so the walk starts at the character holding the
    // last shared byte, or before it while a sound mark (which joins the letter before it) stands
    // there in either text. Readings sorted side by side share long prefixes.
    const size_t n = std::min(a.size(), b.size());
    size_t same = 0;
    while (same < n && a[same] == b[same]) ++same;
    if (same == a.size() && same == b.size()) return 0;
    auto continuation = [&](size_t k) { return (static_cast<unsigned char>(a[k]) & 0xC0) == 0x80; };
    auto mark = [](std::string_view s, size_t k) {
        return s.size() >= k + 3 && s[k] == '\xEF' && s[k + 1] == '\xBE' && (s[k + 2] == '\x9E' || s[k + 2] == '\x9F');
    };
    size_t start = same;
    // Where both texts go on with an ASCII byte, that byte starts a character in both, joins
    // nothing before it, and everything before folded alike: the walk starts there.
    const bool asciiNext = same < n && static_cast<unsigned char>(a[same]) < 0x80 && static_cast<unsigned char>(b[same]) < 0x80;
    if (start > 0 && !asciiNext) {
        do --start;
        while (start > 0 && continuation(start));
        while (start > 0 && (mark(a, start) || mark(b, start))) {
            do --start;
            while (start > 0 && continuation(start));
        }
    }
    size_t i = start, j = start;
    while (i < a.size() && j < b.size()) {
        const char32_t ca = foldNext(a, i), cb = foldNext(b, j);
        if (ca != cb) return ca < cb ? -1 : 1;
    }
    if (i < a.size()) return 1;
    if (j < b.size()) return -1;
    const int m = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    if (m != 0) return m < 0 ? -1 : 1;
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

void jpnSortKey(std::string_view text, std::string& out)
{
    // The folded characters in UTF-8's form, whose bytes order as the code points do (also for the
    // stand-ins of broken bytes, all below 2^21). A character takes at most four bytes: written in
    // place, then the rest cut off.
    const size_t at = out.size();
    out.resize(at + 4 * text.size());
    char* p = out.data() + at;
    size_t i = 0;
    while (i < text.size()) {
        const char32_t c = foldNext(text, i);
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
        } else if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            *p++ = static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    out.resize(static_cast<size_t>(p - out.data()));
}

bool jpnEqual(std::string_view a, std::string_view b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size())
        if (foldNext(a, i) != foldNext(b, j)) return false;
    return i == a.size() && j == b.size();
}

namespace {

struct Item {
    enum Kind { Literal, Any, One, Digit, List } kind = Literal;
    char32_t ch = 0;
    bool negate = false;
    std::vector<std::pair<char32_t, char32_t>> ranges;

    bool matches(char32_t c) const
    {
        switch (kind) {
        case Literal: return c == ch;
        case One: return true;
        case Digit: return c >= '0' && c <= '9';
        case List: {
            bool in = false;
            for (const auto& [lo, hi] : ranges)
                if (c >= lo && c <= hi) { in = true; break; }
            return in != negate;
        }
        case Any: return true;
        }
        return false;
    }
};

std::vector<Item> parsePattern(const std::u32string& p)
{
    std::vector<Item> items;
    for (size_t i = 0; i < p.size(); ++i) {
        const char32_t c = p[i];
        Item it;
        if (c == '*') it.kind = Item::Any;
        else if (c == '?') it.kind = Item::One;
        else if (c == '#') it.kind = Item::Digit;
        else if (c == '[') {
            const size_t close = p.find(']', i + 1);
            if (close == std::u32string::npos) { it.ch = c; items.push_back(it); continue; }
            size_t k = i + 1;
            it.kind = Item::List;
            if (k < close && p[k] == '!') { it.negate = true; ++k; }
            if (k == close && !it.negate) { i = close; continue; } // "[]" matches nothing at all
            for (; k < close; ++k) {
                if (k + 2 < close && p[k + 1] == '-') {
                    it.ranges.emplace_back(std::min(p[k], p[k + 2]), std::max(p[k], p[k + 2]));
                    k += 2;
                } else {
                    it.ranges.emplace_back(p[k], p[k]);
                }
            }
            i = close;
        } else it.ch = c;
        items.push_back(std::move(it));
    }
    return items;
}

} // namespace

namespace {

bool matchFolded(const std::vector<Item>& items, const std::u32string& t)
{
    // Greedy match with one backtrack point per star: linear in practice, never exponential.
    size_t pi = 0, ti = 0, starP = std::string::npos, starT = 0;
    while (ti < t.size()) {
        if (pi < items.size() && items[pi].kind == Item::Any) {
            starP = pi++;
            starT = ti;
        } else if (pi < items.size() && items[pi].matches(t[ti])) {
            ++pi;
            ++ti;
        } else if (starP != std::string::npos) {
            pi = starP + 1;
            ti = ++starT;
        } else {
            return false;
        }
    }
    while (pi < items.size() && items[pi].kind == Item::Any) ++pi;
    return pi == items.size();
}


} // namespace


namespace {

int collate(void*, int na, const void* a, int nb, const void* b)
{
    return jpnCompare({static_cast<const char*>(a), static_cast<size_t>(na)},
                      {static_cast<const char*>(b), static_cast<size_t>(nb)});
}

// like(pattern, value): what SQLite calls for "value LIKE pattern".
// The pattern of a statement is the same on every row: it is parsed once and kept with the
// statement (the engine's per-argument cache), beside the buffer each row's text folds into.
struct LikePlan {
    std::vector<Item> items;
    std::u32string row;
    // "*text*" where every letter of text folds to itself alone and never joins a neighbour (the
    // ideographs): a row matches exactly when its bytes hold text's bytes, so it is not folded.
    std::string plain;
};

bool standsAlone(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF); }

// The pattern's own bytes between its stars: every letter there stands alone, so the fold left
// them as they are.
std::string plainInfix(const std::vector<Item>& items, std::string_view pattern)
{
    if (items.size() < 3 || items.front().kind != Item::Any || items.back().kind != Item::Any) return {};
    for (size_t i = 1; i + 1 < items.size(); ++i)
        if (items[i].kind != Item::Literal || !standsAlone(items[i].ch)) return {};
    if (pattern.size() < 3 || pattern.front() != '*' || pattern.back() != '*') return {};
    return std::string(pattern.substr(1, pattern.size() - 2));
}

bool planMatches(LikePlan& plan, std::string_view text)
{
    if (!plan.plain.empty()) return text.find(plan.plain) != std::string_view::npos;
    foldInto(text, plan.row);
    return matchFolded(plan.items, plan.row);
}

void likeFunc(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    const auto* v = reinterpret_cast<const char*>(sqlite3_value_text(argv[1]));
    const std::string_view text(v ? v : "", static_cast<size_t>(sqlite3_value_bytes(argv[1])));
    if (auto* plan = static_cast<LikePlan*>(sqlite3_get_auxdata(ctx, 0))) {
        sqlite3_result_int(ctx, planMatches(*plan, text) ? 1 : 0);
        return;
    }
    const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
    const int np = sqlite3_value_bytes(argv[0]);
    auto plan = std::make_unique<LikePlan>();
    plan->items = parsePattern(jpnFold({p ? p : "", static_cast<size_t>(np)}));
    plan->plain = plainInfix(plan->items, {p ? p : "", static_cast<size_t>(np)});
    sqlite3_result_int(ctx, planMatches(*plan, text) ? 1 : 0);
    sqlite3_set_auxdata(ctx, 0, plan.release(), [](void* data) { delete static_cast<LikePlan*>(data); });
}

} // namespace

bool jetLike(std::string_view pattern, std::string_view text)
{
    LikePlan plan;
    plan.items = parsePattern(jpnFold(pattern));
    plan.plain = plainInfix(plan.items, pattern);
    return planMatches(plan, text);
}

int registerJpn(sqlite3* db)
{
    int rc = sqlite3_create_collation(db, "JPN", SQLITE_UTF8, nullptr, collate);
    if (rc != SQLITE_OK) return rc;
    return sqlite3_create_function(db, "like", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, likeFunc, nullptr, nullptr);
}

} // namespace kv::dao
