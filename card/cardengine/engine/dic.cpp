// The engine's knowledge work (Card_Dic): postal codes and addresses checked against the postal
// index, the reading of the name filled from the user's name dictionary or from MeCab.

#include "card/cardengine/engine/engine.h"
#include "card/cardengine/engine/namewords.h"

#include "card/q7rmiacp/postalindex.h"
#include "card/q7rmidnm/namedict.h"
#include "platform/text/text.h"

#include <mecab.h>

#include <algorithm>
#include <cstdlib>
#include <optional>

namespace q7rmcrec::engine {

namespace {

// The index is read once per process; a missing or damaged index leaves codes unchecked.
const q7rmiacp::PostalIndex* postalIndex()
{
    static std::optional<q7rmiacp::PostalIndex> index = [] {
        std::optional<q7rmiacp::PostalIndex> r;
        if (auto i = q7rmiacp::PostalIndex::open(q7rmiacp::defaultPostalIndexPath())) r.emplace(std::move(*i));
        return r;
    }();
    return index ? &*index : nullptr;
}

std::string textOf(const std::vector<Glyph>& g)
{
    std::string s;
    for (const auto& x : g) s += x.ch;
    return s;
}

// Glyphs for a text the dictionary supplied: no place on the card, marked as corrected.
std::vector<Glyph> dictionaryGlyphs(const std::string& utf8)
{
    std::vector<Glyph> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        Glyph g;
        g.ch = utf8.substr(i, len);
        g.placed = false;
        g.status = kCorrected;
        g.candidates = {g.ch};
        out.push_back(std::move(g));
        i += len;
    }
    return out;
}

// A character of Japanese script (kana or kanji), as against digits, Latin and marks.
bool japaneseChar(const std::string& ch)
{
    const auto b = static_cast<unsigned char>(ch[0]);
    if (ch.size() != 3) return ch.size() == 4;
    if (b == 0xE3) return static_cast<unsigned char>(ch[1]) >= 0x81; // kana from U+3040
    return b >= 0xE4 && b <= 0xE9;                                   // unified kanji
}

// Where the place a postal code stands for lies at the start of an address as read: the edit
// distance of the place against read[from, to), the start free within the leading marks and
// digits (a code glued to the address), the best over the code's places. With asPrinted, a
// place is also taken without its prefecture, as many cards print it (the prefecture's
// characters read as the city's are then no misreading to put right).
struct PlaceMatch {
    std::vector<std::string> place;
    std::size_t from = 0, to = 0;
    int distance = 1 << 20;
    bool bare = false; // the place without its prefecture
};

// The place without its prefecture (北海道, 東京都, 大阪府, 京都府, …県), or empty where it
// starts with none.
std::vector<std::string> withoutPrefecture(const std::vector<std::string>& place)
{
    for (std::size_t i = 1; i < place.size() && i < 4; ++i) {
        const std::string& c = place[i];
        if (c == "県" || c == "府" || (c == "都" && i == 2) || (c == "道" && i == 2 && place[0] == "北"))
            return std::vector<std::string>(place.begin() + static_cast<std::ptrdiff_t>(i + 1), place.end());
    }
    return {};
}

PlaceMatch bestPlace(const q7rmiacp::PostalIndex& index, const std::vector<std::string>& read, const std::string& code,
                     bool asPrinted = false)
{
    PlaceMatch best;
    std::vector<std::vector<std::string>> places;
    for (const std::string& a : index.addressesForCode(code)) places.push_back(utf8Chars(a));
    const std::size_t whole = places.size();
    if (asPrinted)
        for (std::size_t i = 0; i < whole; ++i)
            if (auto bare = withoutPrefecture(places[i]); !bare.empty()) places.push_back(std::move(bare));
    for (std::size_t p = 0; p < places.size(); ++p) {
        const std::vector<std::string>& place = places[p];
        if (place.size() < 3) continue;
        const std::size_t n = read.size(), m = place.size();
        std::size_t lead = 0;
        while (lead < n && !japaneseChar(read[lead])) ++lead;
        std::vector<int> prev(n + 1), cur(n + 1);
        std::vector<std::size_t> prevStart(n + 1), curStart(n + 1);
        for (std::size_t e = 0; e <= n; ++e) {
            prev[e] = e <= lead ? 0 : static_cast<int>(e - lead);
            prevStart[e] = std::min(e, lead);
        }
        for (std::size_t j = 1; j <= m; ++j) {
            cur[0] = static_cast<int>(j);
            curStart[0] = 0;
            for (std::size_t e = 1; e <= n; ++e) {
                int v = prev[e - 1] + (read[e - 1] == place[j - 1] ? 0 : 1);
                std::size_t st = prevStart[e - 1];
                if (prev[e] + 1 < v) { v = prev[e] + 1; st = prevStart[e]; }
                if (cur[e - 1] + 1 < v) { v = cur[e - 1] + 1; st = curStart[e - 1]; }
                cur[e] = v;
                curStart[e] = st;
            }
            std::swap(prev, cur);
            std::swap(prevStart, curStart);
        }
        // (at one distance, the place ends where the print goes on with its number: its last
        // characters read as other kanji stand for it rather than being lost ("中央" read as
        // "中内5" ends at 内, "根白石" read as "根押人2" at 人). A digit never takes a place
        // character's part.)
        auto blockAt = [&](std::size_t e) {
            if (e >= n) return false;
            const std::string h = kv::text::toHalfWidth(read[e]);
            return (h.size() == 1 && h[0] >= '0' && h[0] <= '9') || h == "-";
        };
        for (std::size_t e = 1; e <= n; ++e) {
            bool fuller = prev[e] == best.distance && best.place == place && e > best.to &&
                          blockAt(e) && !blockAt(best.to);
            for (std::size_t k = best.to; fuller && k < e; ++k) {
                const std::string h = kv::text::toHalfWidth(read[k]);
                fuller = !(h.size() == 1 && ((h[0] >= '0' && h[0] <= '9') || h[0] == '-'));
            }
            if (prev[e] < best.distance || fuller) best = {place, prevStart[e], e, prev[e], p >= whole};
        }
    }
    return best;
}

// Half the place's characters may be misread, and a character or two lost or added; more, and
// it is some other text (another place of the same city has fewer characters).
bool placeFits(const PlaceMatch& m)
{
    const int span = static_cast<int>(m.to - m.from), size = static_cast<int>(m.place.size());
    return !m.place.empty() && m.distance * 2 <= size && std::abs(span - size) <= 2;
}

// A block number right after the place (digits, 丁目, 番 or a dash) and the code read in full
// pin the place down: up to two thirds of its characters may then be misread. A code naming
// another place still lies farther from the print than that.
bool pinnedByBlock(const PlaceMatch& m, const std::vector<std::string>& read)
{
    if (m.place.empty() || m.to >= read.size()) return false;
    const std::string h = kv::text::toHalfWidth(read[m.to]);
    return (h.size() == 1 && h[0] >= '0' && h[0] <= '9') || h == "-" || read[m.to] == "丁" || read[m.to] == "番" ||
           read[m.to] == "号";
}

bool placeFitsPinned(const PlaceMatch& m)
{
    const int span = static_cast<int>(m.to - m.from), size = static_cast<int>(m.place.size());
    return size >= 6 && m.distance * 3 <= size * 2 && std::abs(span - size) <= 2;
}

// The place's first characters worn away or fused ("県集中中央区新町1-13-26" for 千葉県千葉市
// 中央区新町): where the text before the block number ends with the place's last three
// characters or more as the index spells them, and holds at least half as many characters as
// the place, it is that place.
bool placeTailFits(const PlaceMatch& m, const std::vector<std::string>& read)
{
    const std::size_t span = m.to - m.from, size = m.place.size();
    if (size < 6 || 2 * span < size || span > size + 2) return false;
    std::size_t same = 0;
    while (same < span && same < size && read[m.to - 1 - same] == m.place[size - 1 - same]) ++same;
    return same >= 3 && m.distance * 3 <= static_cast<int>(size) * 2;
}

// The address's characters without the blanks the reader set.
std::vector<std::string> addressChars(const std::vector<Glyph>& g)
{
    std::vector<std::string> read;
    for (const auto& x : g)
        if (x.ch != " " && x.ch != "\u3000") read.push_back(x.ch);
    return read;
}

// The reader's confidence from which a character counts as read surely: the index never
// changes such a character (a clean print read right is what the user wants stored, whatever
// the index holds; the codes of large offices and post-office boxes, and new codes, are not in
// it). Characters a rule of the engine has already put right count as unsure.
constexpr float kReadSurely = 97.0f;

bool readSurely(const Glyph& g) { return g.confidence >= kReadSurely && g.status == kSure; }

// A digit read surely. Worn and 1-bit print read 0 as 6, 8 or 9 (and those as 0) and still
// call it sure, but offer the other beside it: such a digit is unsure.
bool digitReadSurely(const Glyph& g)
{
    if (!readSurely(g)) return false;
    const std::string d = kv::text::toHalfWidth(g.ch);
    static const std::string kRound = "0689";
    if (d.size() != 1 || kRound.find(d[0]) == std::string::npos) return true;
    return std::none_of(g.candidates.begin(), g.candidates.end(), [&](const std::string& c) {
        const std::string h = kv::text::toHalfWidth(c);
        return h != d && h.size() == 1 && kRound.find(h[0]) != std::string::npos && (h[0] == '0' || d[0] == '0');
    });
}

bool digitChar(const std::string& ch)
{
    const std::string h = kv::text::toHalfWidth(ch);
    return h.size() == 1 && h[0] >= '0' && h[0] <= '9';
}

// The code's digits put in its glyphs in place; the changed ones marked as corrected.
void putDigits(std::vector<Glyph>& zip, const std::string& digits)
{
    std::size_t d = 0;
    for (auto& g : zip) {
        if (!digitChar(g.ch) || d >= digits.size()) continue;
        const std::string c(1, digits[d++]);
        if (kv::text::toHalfWidth(g.ch) == c) continue;
        g.ch = c;
        g.status = kCorrected;
        g.candidates.insert(g.candidates.begin(), c);
    }
}

// Marks a field for the person to check (shown as a mended field), its characters unchanged.
void markForCheck(std::vector<Glyph>& g)
{
    for (auto& x : g)
        if (x.ch != " " && x.ch != "\u3000") x.status = kCorrected;
}

// Postal code k (0 or 1) against its address. A code printed on the card is what the user
// wants: a code read whole and surely stays as read, known to the index or not. Where the
// index's place for it and the printed address disagree, both stay as read and the code is
// marked for the person to check. The index fills digits read unsure only where exactly one
// code fits the address, puts back a digit lost or read twice the same way, and fills a code
// the card lost where its address has one code only; it never puts a coarser code (the
// city's "xxx-0000") for a code read in full.
void checkPostal(Items& items, int k)
{
    const q7rmiacp::PostalIndex* index = postalIndex();
    if (!index) return;
    Item& zip = items[kZip - 1 + k];
    const Item& addr = items[kAddress - 1 + k];
    const std::string address = textOf(addr.glyphs);
    std::string read;
    std::vector<std::size_t> unsure; // positions in read of the digits read unsure
    for (const auto& g : zip.glyphs) {
        if (!digitChar(g.ch)) continue;
        if (!digitReadSurely(g)) unsure.push_back(read.size());
        read += kv::text::toHalfWidth(g.ch);
    }
    if (address.empty()) return;
    const std::vector<std::string> chars = addressChars(addr.glyphs);
    auto fits = [&](const std::string& c) {
        if (index->addressesForCode(c).empty()) return false;
        const PlaceMatch m = bestPlace(*index, chars, c);
        return placeFits(m) && 4 * m.distance <= static_cast<int>(m.place.size());
    };
    if (read.size() == 7) {
        if (fits(read)) return;
        // A large office's own code (its last four digits from 8000 up) is none of the index's
        // town codes: read so, it becomes another code only where that code's place is the one
        // printed, but for a character (varied, it became a town's code of the same city,
        // "420-8946" as "420-0946", and that town's name went into the address; a town's code
        // whose 0 reads as 8 or 9 names the town printed).
        const bool largeOffice = read[3] == '8' || read[3] == '9';
        if (!unsure.empty()) {
            // The unsure digits (three at most together, else one at a time) varied: exactly one
            // code the address fits is what was printed.
            std::vector<std::string> tried = index->codesForAddress(address);
            // (a code of the address counts where it agrees with every digit read surely)
            std::erase_if(tried, [&](const std::string& c) {
                if (c.size() != 7) return true;
                for (std::size_t i = 0; i < 7; ++i)
                    if (c[i] != read[i] && std::find(unsure.begin(), unsure.end(), i) == unsure.end()) return true;
                return false;
            });
            if (unsure.size() <= 3) {
                int n = 1;
                for (std::size_t i = 0; i < unsure.size(); ++i) n *= 10;
                for (int v = 0; v < n; ++v) {
                    std::string c = read;
                    for (std::size_t i = 0, w = static_cast<std::size_t>(v); i < unsure.size(); ++i, w /= 10)
                        c[unsure[i]] = static_cast<char>('0' + w % 10);
                    if (c != read) tried.push_back(c);
                }
            } else {
                for (std::size_t u : unsure)
                    for (char d = '0'; d <= '9'; ++d)
                        if (d != read[u]) tried.push_back(read.substr(0, u) + d + read.substr(u + 1));
            }
            std::sort(tried.begin(), tried.end());
            tried.erase(std::unique(tried.begin(), tried.end()), tried.end());
            // (of the codes whose place fits, the one place nearest to the print; two alike
            // leave the code as read)
            std::string chosen;
            int found = 0, least = 1 << 20;
            for (const auto& c : tried) {
                if (c.ends_with("0000") || index->addressesForCode(c).empty()) continue;
                const PlaceMatch m = bestPlace(*index, chars, c);
                if (!placeFits(m) || 4 * m.distance > static_cast<int>(m.place.size())) continue;
                if (largeOffice && m.distance > 1) continue;
                if (m.distance < least) {
                    least = m.distance;
                    chosen = c;
                    found = 1;
                } else if (m.distance == least) {
                    ++found;
                }
            }
            if (found == 1) {
                putDigits(zip.glyphs, chosen);
                return;
            }
        }
        // Kept as read; where the address names another place than the code, the person checks.
        // (a code the index holds agrees where one of its places, up to its block number, starts
        // the address, with or without its prefecture; one it does not hold, where a code of the
        // address starts with the same three digits)
        std::string printed;
        for (const auto& c : chars) printed += c;
        const std::vector<std::string> places = index->addressesForCode(read);
        bool agree = false;
        for (const std::string& a : places) {
            std::vector<std::string> head;
            for (const std::string& c : utf8Chars(a)) {
                if (digitChar(c)) break;
                head.push_back(c);
            }
            std::string h;
            for (const auto& c : head) h += c;
            std::size_t pref = 0;
            for (std::size_t i = 0; i < head.size() && i < 4; ++i)
                if (head[i] == "都" || head[i] == "道" || head[i] == "府" || head[i] == "県") {
                    pref = i + 1;
                    break;
                }
            std::string bare;
            for (std::size_t i = pref; i < head.size(); ++i) bare += head[i];
            agree = agree || (!h.empty() && (printed.starts_with(h) || (!bare.empty() && printed.starts_with(bare))));
        }
        if (places.empty()) {
            const std::vector<std::string> codes = index->codesForAddress(address);
            agree = codes.empty() || std::any_of(codes.begin(), codes.end(), [&](const std::string& c) {
                        return c.compare(0, 3, read, 0, 3) == 0;
                    });
        }
        if (!agree) markForCheck(zip.glyphs);
        return;
    }
    if (read.size() == 6 || read.size() == 8) {
        // A digit lost or read twice: the one code a digit away whose place the address fits.
        std::vector<std::string> near;
        for (std::size_t i = 0; i <= read.size(); ++i)
            for (char d = '0'; d <= '9'; ++d)
                if (read.size() == 6) near.push_back(read.substr(0, i) + d + read.substr(i));
        if (read.size() == 8)
            for (std::size_t i = 0; i < 8; ++i) near.push_back(read.substr(0, i) + read.substr(i + 1));
        std::sort(near.begin(), near.end());
        near.erase(std::unique(near.begin(), near.end()), near.end());
        std::string chosen;
        int chosenDistance = 1 << 20;
        bool tie = false;
        for (const auto& c : near) {
            if (c.ends_with("0000")) continue;
            const PlaceMatch m = bestPlace(*index, chars, c);
            if (!placeFits(m) || 4 * m.distance > static_cast<int>(m.place.size())) continue;
            if (m.distance < chosenDistance) {
                chosen = c;
                chosenDistance = m.distance;
                tie = false;
            } else if (m.distance == chosenDistance) {
                tie = true;
            }
        }
        if (!chosen.empty() && !tie) {
            zip.glyphs = dictionaryGlyphs(chosen.substr(0, 3) + "-" + chosen.substr(3));
            return;
        }
    }
    // No code read whole: the address's one code, or of its several the one within three
    // digits of what was read, where it is no coarser than a town's code.
    std::vector<std::string> codes = index->codesForAddress(address);
    if (codes.empty()) return;
    std::string best;
    int bestDistance = 99;
    for (const auto& c : codes) {
        int d = 0;
        for (std::size_t i = 0; i < c.size(); ++i) d += i >= read.size() || read[i] != c[i];
        if (d < bestDistance) {
            best = c;
            bestDistance = d;
        }
    }
    if (codes.size() > 1 && (read.empty() || bestDistance > 3 || best.ends_with("0000"))) return;
    codes = {best};
    zip.glyphs = dictionaryGlyphs(codes[0].substr(0, 3) + "-" + codes[0].substr(3));
}

// An address whose place the index does not know as read, where the second reading of one
// of its characters makes it a place the index knows (a city's kanji read as another, surely:
// "東京都千代田区" as "東京都寺代田区"): the index's place stands, whatever code the card prints
// beside it. Only the place before its block number, only one character, and only where
// exactly one such reading is known.
void mendPlaceByCandidates(Items& items, int k)
{
    const q7rmiacp::PostalIndex* index = postalIndex();
    if (!index) return;
    Item& addr = items[kAddress - 1 + k];
    std::string address;
    std::vector<std::size_t> place; // glyphs of the place, before its first digit
    bool inPlace = true;
    for (std::size_t i = 0; i < addr.glyphs.size(); ++i) {
        const std::string& c = addr.glyphs[i].ch;
        if (c == " " || c == "\u3000") continue;
        if (digitChar(c)) inPlace = false;
        if (inPlace) place.push_back(i);
        address += c;
    }
    if (place.size() < 4 || !japaneseChar(addr.glyphs[place.front()].ch) ||
        !index->codesForAddress(address).empty())
        return;
    std::size_t where = 0;
    std::string with;
    int found = 0;
    for (std::size_t p : place) {
        const Glyph& g = addr.glyphs[p];
        for (const std::string& c : g.candidates) {
            if (c == g.ch || !japaneseChar(c)) continue;
            std::string text;
            for (std::size_t i = 0; i < addr.glyphs.size(); ++i) {
                const std::string& x = addr.glyphs[i].ch;
                if (x == " " || x == "\u3000") continue;
                text += i == p ? c : x;
            }
            if (index->codesForAddress(text).empty()) continue;
            ++found;
            where = p;
            with = c;
        }
    }
    if (found != 1) return;
    Glyph& g = addr.glyphs[where];
    std::erase(g.candidates, with);
    g.candidates.insert(g.candidates.begin(), with);
    g.ch = with;
    g.status = kCorrected;
}

// The place a postal code stands for, as the index spells it, puts right the misread
// characters of that place at the start of the address printed beside the code (the town and
// city names are where a worn print loses most, and the index knows them). Only a code read
// in full and known to the index is used, and only where the printed place is close to the
// index's spelling: a misread code names another place, far from what is printed. Marks and
// digits read before the place (a code glued to the address) go.
void repairAddress(Items& items, int k)
{
    const q7rmiacp::PostalIndex* index = postalIndex();
    if (!index) return;
    const std::string code = q7rmiacp::normalizeCode(textOf(items[kZip - 1 + k].glyphs));
    if (code.size() != 7) return;
    Item& addr = items[kAddress - 1 + k];
    if (addr.glyphs.empty()) return;
    std::vector<std::string> read; // the address's characters without blanks, and their glyphs
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < addr.glyphs.size(); ++i) {
        const std::string& c = addr.glyphs[i].ch;
        if (c == " " || c == "\u3000") continue;
        read.push_back(c);
        at.push_back(i);
    }
    if (read.empty()) return;
    const PlaceMatch best = bestPlace(*index, read, code, true);
    if (!placeFits(best) && !(pinnedByBlock(best, read) && (placeFitsPinned(best) || placeTailFits(best, read)))) return;
    const std::size_t from = at[best.from], to = best.to < at.size() ? at[best.to] : addr.glyphs.size();
    // A place printed without its prefecture is put right only where the reader saw as many
    // characters as it has: a card may print a city shorn of its first ("台市泉区…").
    if (best.bare && best.to - best.from < best.place.size()) return;
    // The index mends characters read unsure; a place read surely stays as printed (a code
    // misread, or one of another office, names another town of the same city).
    if (best.distance > 0) {
        int unsureInPlace = 0;
        for (std::size_t i = from; i < to; ++i)
            if (addr.glyphs[i].ch != " " && addr.glyphs[i].ch != "\u3000" && !readSurely(addr.glyphs[i])) ++unsureInPlace;
        // (one character of a long place read otherwise is a slip of the reader, not another
        // town: towns of one city differ in more)
        const bool slip = best.distance == 1 && best.place.size() >= 6;
        if (best.to - best.from == best.place.size() && to - from == best.place.size()) {
            for (std::size_t i = 0; i < best.place.size() && !slip; ++i)
                if (addr.glyphs[from + i].ch != best.place[i] && readSurely(addr.glyphs[from + i])) return;
        } else if (unsureInPlace < best.distance && !slip) {
            return;
        }
    }
    std::vector<Glyph> fixed;
    if (best.distance == 0 && best.from == 0) {
        fixed.assign(addr.glyphs.begin(), addr.glyphs.begin() + static_cast<std::ptrdiff_t>(to));
    } else if (best.to - best.from == best.place.size() && to - from == best.place.size()) {
        // one character for one: the glyphs keep their places on the card
        for (std::size_t i = 0; i < best.place.size(); ++i) {
            Glyph g = addr.glyphs[from + i];
            if (g.ch != best.place[i]) {
                g.ch = best.place[i];
                g.status = kCorrected;
                g.candidates.insert(g.candidates.begin(), g.ch);
            }
            fixed.push_back(std::move(g));
        }
    } else {
        std::string text;
        for (const auto& c : best.place) text += c;
        fixed = dictionaryGlyphs(text);
    }
    // One or two characters the reader was unsure of between the place and its block number
    // ("根白石由2", "中央典5丁目", "みなとみらいい5") are specks or the place's last character
    // read twice: the index's place is the whole town. Sub-area words (字, 条, 通 and the
    // quarters) stay.
    std::size_t rest = to;
    {
        std::size_t k = to, n = 0;
        float least = 100;
        bool japanese = true;
        while (k < addr.glyphs.size() && n < 3) {
            const Glyph& x = addr.glyphs[k];
            if (x.ch == " " || x.ch == "\u3000") {
                ++k;
                continue;
            }
            const std::string h = kv::text::toHalfWidth(x.ch);
            if (h.size() == 1 && h[0] >= '0' && h[0] <= '9') break;
            static const char* const kSubArea[] = {"字", "条", "通", "丁", "番", "東", "西", "南", "北", "上", "下", "町", "村", "区"};
            japanese = japanese && japaneseChar(x.ch) &&
                       std::none_of(std::begin(kSubArea), std::end(kSubArea), [&](const char* w) { return x.ch == w; });
            least = std::min(least, x.confidence);
            ++n;
            ++k;
        }
        const std::string h = k < addr.glyphs.size() ? kv::text::toHalfWidth(addr.glyphs[k].ch) : std::string();
        const bool digitNext = h.size() == 1 && h[0] >= '0' && h[0] <= '9';
        // (one kanji between the place read without a fault and its number is a speck or a
        // worn 丁 however surely it was read: "中央火5丁目")
        if (n >= 1 && n <= 2 && japanese && digitNext && (least < 95 || (n == 1 && best.distance == 0))) rest = k;
    }
    if (rest == to && best.distance == 0 && best.from == 0) return;
    std::vector<Glyph> out(std::make_move_iterator(fixed.begin()), std::make_move_iterator(fixed.end()));
    for (std::size_t i = rest; i < addr.glyphs.size(); ++i) out.push_back(std::move(addr.glyphs[i]));
    while (!out.empty() && out.front().ch == " ") out.erase(out.begin());
    addr.glyphs = std::move(out);
}

// ---- Readings ----

// The user's name dictionary (cnameusr.mdb) through the name library that writes it; a name
// matches as written or with its blanks left out.
std::string userReading(const std::string& dbPath, const std::string& name)
{
    if (dbPath.empty()) return {};
    auto bare = [](std::string_view s) {
        std::string out;
        for (std::size_t i = 0; i < s.size();) {
            if (s[i] == ' ') { ++i; continue; }
            if (s.substr(i, 3) == "\u3000") { i += 3; continue; }
            out += s[i++];
        }
        return out;
    };
    const std::string wanted = bare(name);
    for (const auto& e : q7rmidnm::readUserNameDb(dbPath))
        if (e.written == name || bare(e.written) == wanted)
            return kv::text::katakanaToHiragana(e.reading);
    return {};
}

MeCab::Tagger* tagger()
{
    // lattice level 1: several analyses, so that a name's reading can be preferred
    static std::unique_ptr<MeCab::Tagger> t(MeCab::createTagger("-l 1"));
    return t.get();
}

// The reading of one part of a name from MeCab (ipadic: the reading is the eighth feature).
// Of the best analyses, the first that reads the text as person names wins ("陽子" the given
// name, not the particle); else the best one.
std::string mecabReading(const std::string& text, std::vector<std::string>* persons = nullptr)
{
    MeCab::Tagger* t = tagger();
    if (!t || text.empty() || !t->parseNBestInit(text.c_str())) return {};
    std::string first, chosen;
    for (int k = 0; k < 8; ++k) {
        const MeCab::Node* n = t->nextNode();
        if (!n) break;
        std::string out;
        bool person = true;
        for (; n; n = n->next) {
            if (n->stat == MECAB_BOS_NODE || n->stat == MECAB_EOS_NODE) continue;
            const std::string surface(n->surface, n->length);
            std::vector<std::string> f;
            std::string cur;
            for (const char* p = n->feature; *p; ++p) {
                if (*p == ',') { f.push_back(cur); cur.clear(); }
                else cur += *p;
            }
            f.push_back(cur);
            person = person && f.size() > 2 && f[2] == "人名";
            out += f.size() > 7 && f[7] != "*" ? f[7] : surface;
        }
        if (k == 0) first = out;
        if (!person) continue;
        const std::string reading = kv::text::katakanaToHiragana(out);
        if (!persons) return reading;
        if (std::find(persons->begin(), persons->end(), reading) == persons->end()) persons->push_back(reading);
        if (chosen.empty()) chosen = reading;
    }
    return chosen.empty() ? kv::text::katakanaToHiragana(first) : chosen;
}

// The family and given names: the blank the card prints between them, else where MeCab's
// person-name tags part them (姓, then 名).
std::pair<std::string, std::string> splitName(const std::string& name)
{
    std::size_t sp = name.find(' ');
    std::size_t len = 1;
    if (sp == std::string::npos) { sp = name.find("　"); len = 3; }
    if (sp != std::string::npos) return {name.substr(0, sp), name.substr(sp + len)};
    MeCab::Tagger* t = tagger();
    if (!t) return {name, {}};
    std::string family, given;
    bool familyDone = false;
    for (const MeCab::Node* n = t->parseToNode(name.c_str()); n; n = n->next) {
        if (n->stat == MECAB_BOS_NODE || n->stat == MECAB_EOS_NODE) continue;
        const std::string surface(n->surface, n->length);
        const std::string feature = n->feature;
        if (!familyDone && feature.find("人名,名") != std::string::npos && !family.empty()) familyDone = true;
        (familyDone ? given : family) += surface;
        if (feature.find("人名,姓") != std::string::npos) familyDone = true;
    }
    return {family, given};
}

// Given names whose usual reading the analyser ranks below a rarer one (智子 is far more often
// Tomoko than Satoko, 亮 Ryo than Akira); the user's name dictionary still decides first.
const std::pair<const char*, const char*> kUsualGiven[] = {{"智子", "ともこ"}, {"友美", "ともみ"}, {"亮", "りょう"}};

std::string usualGivenReading(const std::string& given)
{
    for (const auto& [name, reading] : kUsualGiven)
        if (given == name) return reading;
    return {};
}

bool knownName(const std::string& part, const char* kind);

std::string nameReading(const std::string& dbPath, const std::string& name)
{
    if (std::string r = userReading(dbPath, name); !r.empty()) return r;
    auto [family, given] = splitName(name);
    // (a name read without its blank that the analyser takes whole, "山田亮": a family name
    // the analyser knows before a given name of the list above)
    if (given.empty())
        for (const auto& usual : kUsualGiven) {
            const std::string u = usual.first;
            if (family.size() > u.size() && family.ends_with(u) && knownName(family.substr(0, family.size() - u.size()), "姓")) {
                given = u;
                family.resize(family.size() - u.size());
                break;
            }
        }
    std::string r = mecabReading(family);
    if (!given.empty()) {
        const std::string usual = usualGivenReading(given);
        r += " " + (usual.empty() ? mecabReading(given) : usual);
    }
    return r;
}

bool allKana(const std::string& s)
{
    for (std::size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b == ' ') { ++i; continue; }
        if (b != 0xE3 || i + 2 >= s.size()) return false; // hiragana/katakana live in E3 8x..
        i += 3;
    }
    return !s.empty();
}

// Whether MeCab knows part whole as a person's family (kind "姓") or given (kind "名") name in
// one of its best analyses.
bool knownName(const std::string& part, const char* kind)
{
    MeCab::Tagger* t = tagger();
    if (!t || part.empty() || !t->parseNBestInit(part.c_str())) return false;
    const std::string want = std::string("人名,") + kind;
    for (int k = 0; k < 4; ++k) {
        const MeCab::Node* n = t->nextNode();
        if (!n) break;
        int words = 0;
        bool name = false;
        for (; n; n = n->next) {
            if (n->stat == MECAB_BOS_NODE || n->stat == MECAB_EOS_NODE) continue;
            ++words;
            name = std::string(n->surface, n->length) == part && std::string(n->feature).find(want) != std::string::npos;
        }
        if (words == 1 && name) return true;
    }
    return false;
}

// A kanji of the name read twice in a row (dropKanjiReadTwice): the name is a family and a
// given name MeCab knows. A name the user's dictionary knows stays as read.
void dropNameKanjiReadTwice(Instance& in, Items& items)
{
    std::vector<Glyph>& g = items[kName - 1].glyphs;
    if (g.empty() || !userReading(in.userDb, textOf(g)).empty()) return;
    dropKanjiReadTwice(g, [](const std::string& n) {
        const auto [family, given] = splitName(n);
        return !given.empty() && knownName(family, "姓") && knownName(given, "名");
    });
}

// Characters the reader takes for others of like shape in names, where what it reads makes no
// name (浩 read as 洗 on clean cards, 隆 as 降, 誠 as 試 or 識 in columns, 也 as 世, 亮 standing
// alone as 売 or 完): a part of the name MeCab does not know as one, but does with such a
// character put right, is put right. A name the user's dictionary knows stays as read.
void mendName(Instance& in, Items& items)
{
    static const std::pair<const char*, const char*> kLookAlikes[] = {
        {"洗", "浩"}, {"降", "隆"}, {"詳", "誠"}, {"試", "誠"}, {"識", "誠"}, {"訴", "誠"}, {"譜", "誠"},
        {"世", "也"}, {"過", "也"}, {"大", "太"}, {"逮", "遠"}, {"速", "遠"}, {"槍", "橋"}, {"売", "亮"},
        {"完", "亮"}};
    std::vector<Glyph>& g = items[kName - 1].glyphs;
    const std::string name = textOf(g);
    if (name.empty() || !userReading(in.userDb, name).empty()) return;
    // the parts' glyph ranges: at the blank, else where MeCab parts them
    std::vector<std::pair<std::size_t, std::size_t>> parts;
    std::size_t blank = g.size();
    for (std::size_t i = 0; i < g.size(); ++i)
        if (g[i].ch == " " || g[i].ch == "　") blank = std::min(blank, i);
    if (blank < g.size()) {
        std::size_t given = blank;
        while (given < g.size() && (g[given].ch == " " || g[given].ch == "　")) ++given;
        parts = {{0, blank}, {given, g.size()}};
    } else {
        const auto [family, given] = splitName(name);
        const std::size_t n = utf8Chars(family).size();
        if (given.empty() || n >= g.size()) parts = {{0, g.size()}};
        else parts = {{0, n}, {n, g.size()}};
    }
    if (parts.size() < 2) return;
    for (std::size_t p = 0; p < parts.size(); ++p) {
        const char* kind = p == 0 ? "姓" : "名";
        const auto [from, to] = parts[p];
        std::string part;
        for (std::size_t i = from; i < to; ++i) part += g[i].ch;
        if (part.empty() || knownName(part, kind)) continue;
        bool mended = false;
        for (std::size_t i = from; i < to && !mended; ++i)
            for (const auto& [seen, meant] : kLookAlikes) {
                if (g[i].ch != seen) continue;
                std::string trial;
                for (std::size_t j = from; j < to; ++j) trial += j == i ? std::string(meant) : g[j].ch;
                if (!knownName(trial, kind)) continue;
                g[i].ch = meant;
                g[i].status = kCorrected;
                g[i].candidates.insert(g[i].candidates.begin(), meant);
                mended = true;
                break;
            }
        if (mended) continue;
        const std::size_t before = g.size();
        mendNamePart(g, from, to, [&](const std::string& trial) { return knownName(trial, kind); });
        for (std::size_t q = p + 1; q < parts.size(); ++q)
            parts[q] = {parts[q].first + g.size() - before, parts[q].second + g.size() - before};
    }
}

// The given name as the card's mail user spells it beside the family name ("kazuya" of
// "kazuya.maeda@…" on the card of 前田, "r" of "r-kondo@…"), else empty.
std::string givenFromMail(const Items& items, const std::string& family)
{
    std::vector<std::string> families;
    const std::string first = mecabReading(family, &families);
    if (families.empty()) families.push_back(first);
    std::vector<std::string> romanFamilies;
    for (const std::string& f : families)
        if (std::string r = romanised(f); r.size() >= 2) romanFamilies.push_back(std::move(r));
    for (int n : {kMail, kMail2})
        if (std::string given = givenFromMailUser(textOf(items[n - 1].glyphs), romanFamilies); !given.empty()) return given;
    return {};
}

// The readings a given name can have: the usual one first, then MeCab's as a person's name
// (none where MeCab reads it as no name).
std::vector<std::string> givenReadings(const std::string& given)
{
    std::vector<std::string> out;
    if (const std::string usual = usualGivenReading(given); !usual.empty()) out.push_back(usual);
    mecabReading(given, &out);
    return out;
}

// The given name put right where the card's mail user spells it (mendGivenFromMail). A name
// the user's dictionary knows stays as read.
void mendGivenFromMailUser(Instance& in, Items& items)
{
    std::vector<Glyph>& g = items[kName - 1].glyphs;
    const std::string name = textOf(g);
    if (name.empty() || !userReading(in.userDb, name).empty()) return;
    std::size_t from = g.size();
    std::string family;
    for (std::size_t i = 0; i < g.size(); ++i)
        if (g[i].ch == " " || g[i].ch == "　") {
            from = i;
            while (from < g.size() && (g[from].ch == " " || g[from].ch == "　")) ++from;
            break;
        } else {
            family += g[i].ch;
        }
    if (from == g.size()) {
        const auto parts = splitName(name);
        from = utf8Chars(parts.first).size();
        if (parts.second.empty() || from >= g.size()) return;
        family = parts.first;
    }
    if (family.empty()) return;
    const std::string spelt = givenFromMail(items, family);
    if (!spelt.empty()) mendGivenFromMail(g, from, g.size(), spelt, givenReadings, dictionaryWords);
}

// A name read without its blank (set close, or with a blank too narrow to tell from the spacing
// of its characters) parts where MeCab knows a family name before a given name: the one
// blank goes there. A name the user's dictionary knows stays as read.
void partNameByWords(Instance& in, Items& items)
{
    std::vector<Glyph>& g = items[kName - 1].glyphs;
    const std::string name = textOf(g);
    if (name.empty() || !userReading(in.userDb, name).empty()) return;
    if (std::any_of(g.begin(), g.end(), [](const Glyph& x) { return x.ch == " " || x.ch == "　"; })) return;
    const auto [family, given] = splitName(name);
    const std::size_t n = utf8Chars(family).size();
    if (given.empty() || n == 0 || n >= g.size() || utf8Chars(name).size() != g.size()) return;
    if (!knownName(family, "姓") || !knownName(given, "名")) return;
    const Glyph blank = blankGlyph();
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(n), blank);
}

// The name's reading with its given part as the card's mail user spells it, where MeCab reads
// the given name first another way it can be read (浩 as ひろし on the card of "kiyoshi.ito").
std::string readingAsMailSpells(const Items& items, const std::string& reading)
{
    const std::size_t blank = reading.find(' ');
    if (blank == std::string::npos) return reading;
    const std::string name = textOf(items[kName - 1].glyphs);
    auto [family, given] = splitName(name);
    if (given.empty()) return reading;
    const std::string mail = givenFromMail(items, family);
    if (mail.size() < 3 || romanised(reading.substr(blank + 1)) == mail) return reading;
    for (const std::string& r : givenReadings(given))
        if (romanised(r) == mail && allKana(r)) return reading.substr(0, blank + 1) + r;
    return reading;
}

// The characters of a reading without its blanks.
std::vector<std::string> readingChars(const std::string& r)
{
    std::vector<std::string> out;
    for (std::string& c : utf8Chars(r))
        if (c != " " && c != "　") out.push_back(std::move(c));
    return out;
}

// A printed reading read with a character or two wrong ("えんどう とるもこ", "よしが ゆみ",
// "あおき のさき"): where one reading the name can have comes that close to it, and no other as
// close unless it is MeCab's first, that reading is the one printed. A printed reading the name can have stays, and so
// does one far from all of them (a rare reading printed to tell it); one the name can have has
// its blank after the family's reading (the reader sets none in a column, and in a row may set
// one between every two kana: "もり みさ き").
void mendPrintedReading(Instance& in, Items& items)
{
    std::vector<Glyph>& reading = items[kReading - 1].glyphs;
    const std::string name = textOf(items[kName - 1].glyphs);
    if (reading.empty() || name.empty() || !userReading(in.userDb, name).empty()) return;
    bool fromCard = false;
    for (const Glyph& g : reading) fromCard = fromCard || g.placed;
    if (!fromCard) return;
    auto [family, given] = splitName(name);
    if (given.empty()) return;
    std::vector<std::string> families, givens;
    mecabReading(family, &families);
    if (const std::string usual = usualGivenReading(given); !usual.empty()) givens.push_back(usual);
    mecabReading(given, &givens);
    const std::vector<std::string> printed = readingChars(textOf(reading));
    std::string best;
    std::size_t bestDistance = printed.size(), ties = 0;
    for (const std::string& f : families)
        for (const std::string& g : givens) {
            const std::string whole = f + " " + g;
            const std::size_t d = editDistance(printed, readingChars(whole));
            if (d == 0) {
                // (read as printed: its one blank after the family's reading, wherever the
                // reader set blanks or none)
                std::vector<Glyph> kana;
                for (const Glyph& x : reading)
                    if (x.ch != " " && x.ch != "　") kana.push_back(x);
                const Glyph blank = blankGlyph();
                kana.insert(kana.begin() + static_cast<std::ptrdiff_t>(readingChars(f).size()), blank);
                reading = std::move(kana);
                return;
            }
            if (d < bestDistance) {
                best = whole;
                bestDistance = d;
                ties = 0;
            } else if (d == bestDistance) {
                ++ties;
            }
        }
    // (of readings as close, MeCab's first for both parts is the likelier: "びさき" beside "みさき")
    if (ties > 0 && best != families.front() + " " + givens.front()) return;
    if (best.empty() || bestDistance > 2 || 3 * bestDistance > printed.size() || !allKana(best)) return;
    reading = dictionaryGlyphs(best);
}

// A kana-only text's characters in hiragana, blanks and the dots readings part words with left
// out; empty where it holds anything else or fewer than three kana.
std::vector<std::string> kanaOfLine(const std::vector<Glyph>& g)
{
    std::vector<std::string> out;
    for (const Glyph& x : g) {
        if (x.ch == " " || x.ch == "　" || x.ch == "・" || x.ch == "･") continue;
        // (kana are three bytes in UTF-8: 0xE3, then 0x81 0x81 ぁ up to 0x83 0xBA ヺ)
        if (x.ch.size() != 3 || static_cast<unsigned char>(x.ch[0]) != 0xE3) return {};
        const unsigned u = 0x3000u + ((static_cast<unsigned char>(x.ch[1]) & 0x3Fu) << 6) +
                           (static_cast<unsigned char>(x.ch[2]) & 0x3Fu);
        if (!((u >= 0x3041 && u <= 0x3096) || (u >= 0x30A1 && u <= 0x30FA))) return {};
        out.push_back(kv::text::katakanaToHiragana(x.ch));
    }
    return out.size() >= 3 ? out : std::vector<std::string>{};
}

// A printed reading set apart from the name (at the card's top, over the company or the
// department) is no memo: a memo line of kana alone that reads as the name can be read (its
// family reading and one of its given readings), or as the reading already found, is the
// reading as printed. Where the reading was not read from the card, the line becomes it.
void takePrintedReading(Instance& in, Items& items)
{
    const std::string name = textOf(items[kName - 1].glyphs);
    if (name.empty()) return;
    std::vector<Glyph>& reading = items[kReading - 1].glyphs;
    bool fromCard = false;
    for (const Glyph& g : reading) fromCard = fromCard || g.placed;
    std::vector<std::vector<std::string>> readings;
    if (!reading.empty()) readings.push_back(kanaOfLine(reading));
    if (const std::string user = userReading(in.userDb, name); !user.empty()) {
        readings.push_back(readingChars(kv::text::katakanaToHiragana(user)));
    } else {
        auto [family, given] = splitName(name);
        std::vector<std::string> families, givens;
        families.push_back(mecabReading(family, &families));
        if (!given.empty()) {
            if (const std::string usual = usualGivenReading(given); !usual.empty()) givens.push_back(usual);
            givens.push_back(mecabReading(given, &givens));
        } else {
            givens.push_back({});
        }
        for (const std::string& f : families)
            for (const std::string& gv : givens) readings.push_back(readingChars(f + gv));
    }
    for (int n : {kMemo, kMemo2}) {
        std::vector<Glyph>& memo = items[n - 1].glyphs;
        const std::vector<std::string> kana = kanaOfLine(memo);
        if (kana.empty()) continue;
        const bool reads = std::any_of(readings.begin(), readings.end(), [&](const std::vector<std::string>& r) {
            return !r.empty() && (r == kana || (kana.size() >= 5 && editDistance(r, kana) <= 1));
        });
        if (!reads) continue;
        if (!fromCard && (reading.empty() || kanaOfLine(reading) != kana)) {
            reading = memo;
            fromCard = true;
        }
        memo.clear();
    }
    if (items[kMemo - 1].glyphs.empty()) std::swap(items[kMemo - 1], items[kMemo2 - 1]);
}

} // namespace

void applyDictionaries(Instance& in, Items& items, int language)
{
    mendPlaceByCandidates(items, 0);
    mendPlaceByCandidates(items, 1);
    checkPostal(items, 0);
    checkPostal(items, 1);
    repairAddress(items, 0);
    repairAddress(items, 1);
    if (language != 0) return;
    mendCompanyFromDomain(items, dictionaryWords, &in.lines);
    dropNameKanjiReadTwice(in, items);
    mendName(in, items);
    mendGivenFromMailUser(in, items);
    partNameByWords(in, items);
    takePrintedReading(in, items);
    mendPrintedReading(in, items);
    // The reading: a printed kana line stays as printed; else the name's reading in hiragana.
    const std::string name = textOf(items[kName - 1].glyphs);
    if (items[kReading - 1].glyphs.empty() && !name.empty()) {
        std::string r = nameReading(in.userDb, name);
        if (userReading(in.userDb, name).empty()) r = readingAsMailSpells(items, r);
        if (allKana(r)) items[kReading - 1].glyphs = dictionaryGlyphs(r);
    }
    mendRomanisedName(items);
}

int32_t postToAddress(Instance&, const std::string& code, std::string& address)
{
    const q7rmiacp::PostalIndex* index = postalIndex();
    if (!index) return kErrKnowledgeMissing;
    const std::string c = q7rmiacp::normalizeCode(code);
    if (c.size() != 7) return 0;
    const auto entries = index->findByCode(c);
    if (entries.empty()) return 0;
    address = entries.front().address;
    return 1;
}

int32_t addressToPost(Instance&, const std::string& company, const std::string& address, std::string& code)
{
    const q7rmiacp::PostalIndex* index = postalIndex();
    if (!index) return kErrKnowledgeMissing;
    if (company.empty()) return 0;
    const auto codes = index->codesForCompany(company, address);
    if (codes.empty()) return 0;
    code = codes.front();
    return 1;
}

} // namespace q7rmcrec::engine
