/*
 * Mends doubtfully read characters of a card's company name and personal names, weighing them
 * against how the card's domain names or mail user sound. MeCab's noun lists become a dictionary
 * keyed by romanised reading, and lookups and comparisons both shorten long vowels first, so
 * spellings meet in one form. Company mending takes its domains from the mail and memo items, so
 * those must be filled before it runs. The tagger and the dictionary are built at first use and
 * shared afterwards, and callers hand the dictionary in as a function so that it is fetched late.
 * The mending functions change glyphs in place and return true when they did.
 */
#include "card/cardengine/engine/namewords.h"

#include "platform/text/text.h"

#include <mecab.h>

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string_view>

namespace q7rmcrec::engine {

namespace {

// The code point of one UTF-8 character of three bytes, else 0.
char32_t codePoint(const std::string& c)
{
    // Kanji beyond the basic plane take four bytes and ASCII takes one, so both give 0, which
    // kanji() and kana() refuse.
    if (c.size() != 3) return 0;
    return ((static_cast<unsigned char>(c[0]) & 0x0F) << 12) | ((static_cast<unsigned char>(c[1]) & 0x3F) << 6) |
           (static_cast<unsigned char>(c[2]) & 0x3F);
}

// 0x3005 is the repeat mark 々, counted as a kanji because names are spelt with it, as in 佐々木.
bool kanji(char32_t u) { return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3400 && u <= 0x4DBF) || u == 0x3005; }
// 0x30FC is the long vowel mark ー. The katakana range ends just before the middle dot 0x30FB, so a
// word holding one is not kana here.
bool kana(char32_t u) { return (u >= 0x3041 && u <= 0x3096) || (u >= 0x30A1 && u <= 0x30FA) || u == 0x30FC; }

// A word worth keeping: one kanji, or two to four characters of kanji and kana with a kanji.
bool nameWord(const std::string& word)
{
    // The size limit counts characters, not bytes. One character outside kanji and kana refuses
    // the whole word, and kana alone is refused at the end.
    const std::vector<std::string> chars = utf8Chars(word);
    if (chars.empty() || chars.size() > 4) return false;
    bool hasKanji = false;
    for (const std::string& c : chars) {
        const char32_t u = codePoint(c);
        if (!kanji(u) && !kana(u)) return false;
        hasKanji = hasKanji || kanji(u);
    }
    return hasKanji;
}

// A file's text as UTF-8: ipadic's lists come in EUC-JP (a byte the conversion cannot take is
// left out); a list already in UTF-8 stays.
std::string asUtf8(std::string bytes)
{
    // Each lead byte gives the length of its character, and the bytes after it must start with the
    // bits 10. The EUC-JP pair 0xB0 0xA1 fails at once: 0xB0 fits none of the lead patterns, so n
    // is 0 and the loop ends.
    bool ascii = true, utf8 = true;
    for (std::size_t i = 0; i < bytes.size() && utf8;) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        const std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
        ascii = ascii && n == 1;
        utf8 = n > 0 && i + n <= bytes.size();
        for (std::size_t k = 1; utf8 && k < n; ++k) utf8 = (static_cast<unsigned char>(bytes[i + k]) >> 6) == 2;
        i += std::max<std::size_t>(n, 1);
    }
    if (ascii || utf8) return bytes;
    iconv_t cd = iconv_open("UTF-8", "EUC-JP");
    if (cd == reinterpret_cast<iconv_t>(-1)) return {};
    // Twice the input is room enough: a kanji of two EUC-JP bytes becomes three in UTF-8, a growth
    // of one half.
    std::string out(bytes.size() * 2 + 16, '\0');
    char* in = bytes.data();
    std::size_t inLeft = bytes.size();
    char* o = out.data();
    std::size_t outLeft = out.size();
    while (inLeft > 0) {
        // On a byte it cannot take, iconv stops with in and inLeft standing at that byte and keeps
        // what it wrote before. Stepping one byte on and calling again resumes from there; without
        // the step the loop would not end.
        if (iconv(cd, &in, &inLeft, &o, &outLeft) != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) break;
        ++in; // (EILSEQ, EINVAL)
        --inLeft;
    }
    iconv_close(cd);
    // outLeft is what iconv left unused, so this cuts the zero padding off the end.
    out.resize(out.size() - outLeft);
    return out;
}

void loadList(WordsByReading& words, const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    // A list that cannot be opened adds nothing and is no error, so an installation may lack some
    // of them.
    if (!f) return;
    std::stringstream ss;
    ss << f.rdbuf();
    const std::string text = asUtf8(ss.str());
    std::vector<std::string_view> fields;
    for (std::size_t from = 0; from < text.size();) {
        std::size_t end = text.find('\n', from);
        if (end == std::string::npos) end = text.size();
        // surface,left,right,cost,名詞,kind,...,base,reading,pronunciation
        const std::string_view line(text.data() + from, end - from);
        from = end + 1;
        const std::size_t first = line.find(',');
        // Counted in bytes, at up to four bytes a character. This turns long entries away before
        // the costly splitting; nameWord() makes the exact check later.
        if (first == std::string_view::npos || first > 4 * 4) continue; // four characters at most
        fields.clear();
        std::size_t at = 0;
        // Splitting stops at twelve fields because the reading, at index 11, is the last one used.
        // If the line runs out of commas first, its tail becomes the last field, so a line of
        // exactly twelve fields still counts.
        for (std::size_t comma; fields.size() < 12 && (comma = line.find(',', at)) != std::string_view::npos; at = comma + 1)
            fields.push_back(line.substr(at, comma - at));
        if (fields.size() < 12) fields.push_back(line.substr(at));
        if (fields.size() < 12 || fields[4] != "名詞") continue;
        const std::string word(fields[0]);
        if (!nameWord(word)) continue;
        words.add(word, std::string(fields[11]), std::atoi(std::string(fields[3]).c_str()));
    }
}

MeCab::Tagger* tagger()
{
    // createTagger gives null when MeCab cannot start, for instance without a dictionary.
    // plainReading() then returns an empty text, and soundAlike() takes an empty first reading for
    // no match.
    static std::unique_ptr<MeCab::Tagger> t(MeCab::createTagger(""));
    return t.get();
}

// A romanisation with its long vowels written once: domains spell 中央 "chuo" where the
// reading's romanisation keeps "chuuo" (a vowel before another of its own).
std::string shortVowels(const std::string& r)
{
    std::string out;
    for (char c : r) {
        const bool vowel = c == 'a' || c == 'i' || c == 'u' || c == 'e' || c == 'o';
        // Besides a doubled vowel, a u after an o is dropped, so "toukyou" becomes "tokyo". The
        // result is a key for comparing and not a spelling to show: both sides of a comparison
        // must pass through here.
        if (vowel && !out.empty() && (out.back() == c || (out.back() == 'o' && c == 'u'))) continue;
        out += c;
    }
    return out;
}

// An empty first reading never matches, so a name that MeCab cannot read is not taken to sound
// like an empty text.
bool soundAlike(const std::string& a, const std::string& b) { return !a.empty() && shortVowels(a) == shortVowels(b); }

// A character whose status is no longer kSure counts as unsure whatever its confidence, so one
// that was already corrected may be changed again by the company's mending.
bool unsure(const Glyph& g) { return g.confidence < 97.0f || g.status != kSure; }

// A glyph without a place is passed over like a space, so it neither enters a name's text nor
// serves as the anchor for finding the company's line.
bool blank(const Glyph& g) { return g.ch == " " || g.ch == "　" || !g.placed; }

const char* const kForms[] = {"株式会社", "有限会社", "合同会社", "合資会社", "合名会社", "(株)", "（株）", "㈱",
                              "(有)", "（有）", "㈲"};

} // namespace

void WordsByReading::add(const std::string& word, const std::string& kanaReading, int cost)
{
    // Many words share a reading, so its romanisation is worked out once and kept by its kana. An
    // empty result is kept too, and its words are left out of both words_ and cost_.
    auto seen = romanisedOf_.find(kanaReading);
    if (seen == romanisedOf_.end())
        seen = romanisedOf_.emplace(kanaReading, shortVowels(romanised(kv::text::katakanaToHiragana(kanaReading)))).first;
    const std::string& r = seen->second;
    if (r.empty()) return;
    std::vector<std::string>& v = words_[r];
    if (std::find(v.begin(), v.end(), word) == v.end()) v.push_back(word);
    // A word listed several times, under other readings or in other lists, keeps its lowest cost,
    // which is its commonest use as MeCab weighs words.
    auto [c, fresh] = cost_.emplace(word, cost);
    if (!fresh) c->second = std::min(c->second, cost);
}

int WordsByReading::cost(const std::string& word) const
{
    const auto it = cost_.find(word);
    // A word never added costs 1048576, so it sorts behind listed words of lower cost.
    return it == cost_.end() ? 1 << 20 : it->second;
}

const std::vector<std::string>& WordsByReading::find(const std::string& romanisedReading) const
{
    // The shared empty list lets a miss return a reference that stays valid. A hit refers into
    // words_, so it holds as long as this object does.
    static const std::vector<std::string> none;
    const auto it = words_.find(shortVowels(romanisedReading));
    return it == words_.end() ? none : it->second;
}

const WordsByReading& dictionaryWords()
{
    // The lists are read once, at the first call. The first directory that yields a word is used
    // and the second is then not read, so two installations are not mixed.
    static const WordsByReading words = [] {
        WordsByReading w;
        for (const char* dir : {"/usr/share/mecab/dic/ipadic", "/usr/local/share/mecab/dic/ipadic"}) {
            for (const char* list : {"Noun.csv", "Noun.proper.csv", "Noun.place.csv", "Noun.org.csv", "Noun.name.csv"})
                loadList(w, std::string(dir) + "/" + list);
            if (!w.empty()) break;
        }
        return w;
    }();
    return words;
}

std::string plainReading(const std::string& text)
{
    // The reading is all or nothing: one word that MeCab gives no reading for empties the whole
    // result, since a partial reading could match a wrong domain.
    MeCab::Tagger* t = tagger();
    if (!t || text.empty()) return {};
    std::string out;
    for (const MeCab::Node* n = t->parseToNode(text.c_str()); n; n = n->next) {
        if (n->stat == MECAB_BOS_NODE || n->stat == MECAB_EOS_NODE) continue;
        // the reading is the eighth feature
        const std::string feature = n->feature;
        std::size_t from = 0;
        // Seven commas are stepped over to reach the eighth feature. A word unknown to the
        // dictionary can have fewer features; from is then npos and the text counts as unreadable.
        for (int k = 0; k < 7 && from != std::string::npos; ++k) {
            from = feature.find(',', from);
            if (from != std::string::npos) ++from;
        }
        if (from == std::string::npos) return {};
        const std::string reading = feature.substr(from, feature.find(',', from) - from);
        if (reading.empty() || reading == "*") return {};
        out += reading;
    }
    return kv::text::katakanaToHiragana(out);
}

std::vector<std::string> domainNames(const Items& items)
{
    static const std::set<std::string> kSuffixes = {"jp", "co", "ne", "or", "ac", "go", "ed", "lg", "gr", "ad",
                                                    "com", "net", "org", "biz", "info"};
    std::vector<std::string> out;
    auto take = [&](std::string host) {
        std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
        std::vector<std::string> labels;
        std::size_t from = 0;
        for (std::size_t dot; (dot = host.find('.', from)) != std::string::npos; from = dot + 1)
            labels.push_back(host.substr(from, dot - from));
        labels.push_back(host.substr(from));
        if (labels.size() < 2) return; // a host names its domain after a dot
        while (!labels.empty() && kSuffixes.count(labels.back())) labels.pop_back();
        if (labels.empty()) return;
        const std::string& name = labels.back();
        if (name == "www" || name.size() < 3) return;
        int letters = 0;
        for (unsigned char c : name) {
            if (!std::islower(c) && c != '-' && !std::isdigit(c)) return;
            letters += std::islower(c) != 0;
        }
        if (letters < 3 || std::find(out.begin(), out.end(), name) != out.end()) return;
        out.push_back(name);
    };
    // The host ends at the first byte that is no ASCII letter, digit, dot or dash, such as the
    // slash before a path or the first byte of a Japanese character.
    auto hostAt = [](const std::string& t, std::size_t from) {
        std::size_t to = from;
        while (to < t.size() && (std::isalnum(static_cast<unsigned char>(t[to])) || t[to] == '.' || t[to] == '-')) ++to;
        return t.substr(from, to - from);
    };
    for (int n : {kMail, kMail2}) {
        // Item numbers start at one, so the item's place in the list is one less.
        const std::string t = items[n - 1].text();
        if (const std::size_t at = t.find('@'); at != std::string::npos) take(hostAt(t, at + 1));
    }
    for (int n : {kMemo, kMemo2}) {
        const std::string t = items[n - 1].text();
        std::size_t from = t.find("://");
        from = from == std::string::npos ? t.find("www.") : from + 3;
        if (from != std::string::npos) take(hostAt(t, from));
    }
    return out;
}

namespace {

// The glyphs before the company's first character on its line: one word of kanji or kana
// standing alone before it (a blank between), else none.
std::vector<Glyph> wordLeftOff(const std::vector<Glyph>& company, const std::vector<Line>& lines)
{
    const Glyph* first = nullptr;
    for (const Glyph& g : company)
        if (!blank(g)) {
            first = &g;
            break;
        }
    if (!first || first->box.width <= 0) return {};
    for (const Line& l : lines) {
        std::size_t at = l.glyphs.size();
        for (std::size_t i = 0; i < l.glyphs.size(); ++i) {
            const Box& b = l.glyphs[i].box;
            // The company's glyphs are matched to the line's by equal boxes and not by their
            // characters, so a character changed since the line was read still finds its place.
            if (!blank(l.glyphs[i]) && b.left == first->box.left && b.top == first->box.top &&
                b.width == first->box.width && b.height == first->box.height) {
                at = i;
                break;
            }
        }
        if (at == l.glyphs.size()) continue;
        std::vector<Glyph> word;
        bool gap = false;
        for (std::size_t i = 0; i < at; ++i) {
            if (blank(l.glyphs[i])) {
                gap = gap || !word.empty();
                continue;
            }
            if (gap) return {}; // more than one word before the company
            const char32_t u = codePoint(l.glyphs[i].ch);
            if (!kanji(u) && !kana(u)) return {};
            word.push_back(l.glyphs[i]);
        }
        // Without a blank the characters run straight into the company's and are no separate word.
        // This also covers a company that starts its line, where no word was gathered.
        if (!gap || word.size() > 4) return {};
        return word;
    }
    return {};
}

bool mendFromDomain(Items& items, const std::function<const WordsByReading&()>& lexicon)
{
    std::vector<Glyph>& g = items[kCompany - 1].glyphs;
    std::vector<std::size_t> at; // the characters, blanks left out
    std::string read;
    // at holds the places in g of the characters that are not blank, and name below holds a run of
    // those, so a correction lands on the right glyph even with blanks between.
    for (std::size_t i = 0; i < g.size(); ++i)
        if (!blank(g[i])) {
            at.push_back(i);
            read += g[i].ch;
        }
    // the name: the characters before or after the company's form
    std::vector<std::size_t> name;
    for (const char* form : kForms) {
        // The form's characters are counted off as glyphs, which relies on one character to a
        // glyph. A text no longer than the form holds no name and is passed over.
        const std::size_t n = utf8Chars(form).size();
        if (n >= at.size()) continue;
        const std::string f = form;
        if (read.compare(0, f.size(), f) == 0) name.assign(at.begin() + static_cast<long>(n), at.end());
        else if (read.size() > f.size() && read.compare(read.size() - f.size(), f.size(), f) == 0)
            name.assign(at.begin(), at.end() - static_cast<long>(n));
        if (!name.empty()) break;
    }
    if (name.empty() || name.size() > 8) return false;
    std::string nameText;
    for (std::size_t i : name) {
        const char32_t u = codePoint(g[i].ch);
        if (!kanji(u) && !kana(u)) return false;
        nameText += g[i].ch;
    }
    const std::vector<std::string> domains = domainNames(items);
    if (domains.empty()) return false;
    const std::string sounds = romanised(plainReading(nameText));
    std::vector<std::string> flats;
    for (const std::string& d : domains) {
        std::string flat;
        for (char c : d)
            if (c != '-') flat += c;
        if (soundAlike(sounds, flat)) return false; // the name as read sounds like its domain
        flats.push_back(flat);
    }
    // The dictionary is asked for once a name, a domain and a mismatch between them are
    // established, as fetching it may mean reading all the lists.
    const WordsByReading& words = lexicon();
    if (std::getenv("KV_CARDENGINE_TRACE")) {
        std::fprintf(stderr, "company %s sounds %s:", nameText.c_str(), sounds.c_str());
        for (std::size_t i : name) std::fprintf(stderr, " %s %.0f/%d", g[i].ch.c_str(), g[i].confidence, g[i].status);
        for (const std::string& d : domains) std::fprintf(stderr, " [%s]", d.c_str());
        std::fprintf(stderr, "\n");
    }
    // (first characters, word) pairs that fit
    std::vector<std::pair<std::size_t, std::string>> fits;
    for (std::size_t d = 0; d < domains.size(); ++d) {
        const std::string& flat = flats[d];
        // The first j characters are taken as the misread word and the rest as read rightly. For
        // 中失歯科 with the domain "chuo-shika" and j = 2, a rest that sounds "shika" leaves "chuo" of
        // "chuoshika", under which the dictionary can offer 中央. Splits with no unsure character in
        // the word are skipped.
        for (std::size_t j = 1; j <= std::min<std::size_t>(4, name.size()); ++j) {
            std::string word, rest;
            bool anyUnsure = false;
            for (std::size_t k = 0; k < name.size(); ++k) {
                (k < j ? word : rest) += g[name[k]].ch;
                anyUnsure = anyUnsure || (k < j && unsure(g[name[k]]));
            }
            if (!anyUnsure) continue;
            std::vector<std::string> starts;
            if (rest.empty()) {
                starts.push_back(flat);
            } else {
                const std::string r = romanised(plainReading(rest));
                // The rest must match the end of the domain letter for letter and leave at least
                // one letter for the word.
                if (!r.empty() && flat.size() > r.size() && flat.compare(flat.size() - r.size(), r.size(), r) == 0)
                    starts.push_back(flat.substr(0, flat.size() - r.size()));
                // the domain parted at a dash: its first part names the word
                std::size_t letters = 0;
                for (char c : domains[d]) {
                    // letters counts without the dashes, so it is a length in flat: at the dash of
                    // "chuo-shika" it is 4, giving "chuo". This start serves when the rest cannot
                    // be read. The same start found twice does no harm, as fits takes no repeats.
                    if (c == '-' && letters > 0) starts.push_back(flat.substr(0, letters));
                    letters += c != '-';
                }
            }
            const std::string wordSounds = romanised(plainReading(word));
            const bool noWord = j > 1 && !words.knows(word);
            for (const std::string& s : starts) {
                if (soundAlike(wordSounds, s)) continue; // the word as read sounds right
                for (const std::string& w : words.find(s)) {
                    const std::vector<std::string> wc = utf8Chars(w);
                    if (wc.size() != j) continue;
                    int differs = 0, surely = 0;
                    for (std::size_t k = 0; k < j; ++k)
                        if (wc[k] != g[name[k]].ch) {
                            ++differs;
                            surely += !unsure(g[name[k]]);
                        }
                    // As a rule just unsure characters may change. One sure character may change
                    // too if the word as read is not in the dictionary and at least one character
                    // stays: of three characters two may differ, one of them sure, but not all
                    // three.
                    if (differs > 0 && (surely == 0 || (surely == 1 && noWord && differs < static_cast<int>(j))) &&
                        std::find(fits.begin(), fits.end(), std::make_pair(j, w)) == fits.end())
                        fits.emplace_back(j, w);
                }
            }
        }
    }
    if (fits.empty()) return false;
    if (fits.size() > 1) {
        // of several, the one whose changed characters the reader offered, else the one
        // keeping most of the characters read
        std::vector<std::pair<std::size_t, std::string>> offered, keeping;
        std::size_t most = 0;
        for (const auto& [j, w] : fits) {
            const std::vector<std::string> wc = utf8Chars(w);
            bool all = true;
            std::size_t kept = 0;
            for (std::size_t k = 0; k < j; ++k) {
                const Glyph& c = g[name[k]];
                kept += wc[k] == c.ch;
                all = all && (wc[k] == c.ch || std::find(c.candidates.begin(), c.candidates.end(), wc[k]) != c.candidates.end());
            }
            if (all) offered.emplace_back(j, w);
            // keeping holds the fits that share the highest count of kept characters, so a better
            // one empties it first. A longer word can keep more, which favours it over a shorter
            // one.
            if (kept > most) keeping.clear();
            if (kept >= most) {
                most = kept;
                keeping.emplace_back(j, w);
            }
        }
        // (and of those, the commonest as the dictionary weighs its words; a word spelt with a
        // makeshift form of a character, as the dictionary also lists it, gives way to the
        // word in its printed form: 鶯谷 before 鴬谷)
        auto makeshift = [](const std::string& w) {
            for (const std::string& c : utf8Chars(w))
                for (const char* m : {"鴬", "篭", "蝋", "涜", "醗", "屡", "繋", "蝉", "鴎", "賎", "侠"})
                    if (c == m) return true;
            return false;
        };
        for (auto* v : {&offered, &keeping})
            if (std::any_of(v->begin(), v->end(), [&](const auto& f) { return !makeshift(f.second); }))
                v->erase(std::remove_if(v->begin(), v->end(), [&](const auto& f) { return makeshift(f.second); }), v->end());
        auto commonest = [&](std::vector<std::pair<std::size_t, std::string>>& v) {
            std::stable_sort(v.begin(), v.end(), [&](const auto& a, const auto& b) { return words.cost(a.second) < words.cost(b.second); });
            // The cheapest must be strictly cheaper than the second. On a tie nothing is chosen,
            // and the name stays as read.
            return v.size() == 1 || words.cost(v[0].second) < words.cost(v[1].second);
        };
        // Fits the reader offered come first, and a tie among them ends the search without trying
        // keeping. Without an offered one, the choice must keep at least one character as read.
        if (!offered.empty() && commonest(offered)) fits = {offered.front()};
        else if (offered.empty() && most > 0 && commonest(keeping)) fits = {keeping.front()};
        else return false;
    }
    const auto& [j, w] = fits.front();
    const std::vector<std::string> wc = utf8Chars(w);
    for (std::size_t k = 0; k < j; ++k) {
        Glyph& c = g[name[k]];
        if (c.ch == wc[k]) continue;
        // The chosen character goes to the front of the candidates, so that the first candidate
        // agrees with ch.
        c.candidates.insert(c.candidates.begin(), wc[k]);
        c.ch = wc[k];
        c.status = kCorrected;
    }
    return true;
}

// Whether the company's name sounds like one of the card's domain names.
bool soundsLikeDomain(const Items& items)
{
    std::string name;
    for (const Glyph& g : items[kCompany - 1].glyphs)
        if (!blank(g)) name += g.ch;
    for (const char* form : kForms) {
        const std::string f = form;
        // One form is taken off, at the front or the end, and a name that is nothing but the form
        // stays whole.
        if (name.size() > f.size() && name.compare(0, f.size(), f) == 0) name.erase(0, f.size());
        else if (name.size() > f.size() && name.compare(name.size() - f.size(), f.size(), f) == 0)
            name.erase(name.size() - f.size());
        else continue;
        break;
    }
    const std::string sounds = romanised(plainReading(name));
    if (sounds.empty()) return false;
    for (const std::string& d : domainNames(items)) {
        std::string flat;
        for (char c : d)
            if (c != '-') flat += c;
        if (soundAlike(sounds, flat)) return true;
    }
    return false;
}

} // namespace

bool mendCompanyFromDomain(Items& items, const std::function<const WordsByReading&()>& lexicon,
                           const std::vector<Line>* lines)
{
    // The word to the left is looked for when there is a domain and the company does not sound
    // like it yet, so a name that already fits gains no stray word.
    if (lines && !items[kCompany - 1].glyphs.empty() && !domainNames(items).empty() && !soundsLikeDomain(items)) {
        const std::vector<Glyph> word = wordLeftOff(items[kCompany - 1].glyphs, *lines);
        if (!word.empty()) {
            // The longer name is tried on a copy. It must sound like the domain, at once or after
            // mending; otherwise the copy is dropped and the original is mended without the word.
            // Just the company item is taken over.
            Items trial = items;
            std::vector<Glyph>& g = trial[kCompany - 1].glyphs;
            g.insert(g.begin(), word.begin(), word.end());
            if (soundsLikeDomain(trial) || (mendFromDomain(trial, lexicon) && soundsLikeDomain(trial))) {
                items[kCompany - 1] = std::move(trial[kCompany - 1]);
                return true;
            }
        }
    }
    return mendFromDomain(items, lexicon);
}

// Works on the half-open range from..to, trying one change at a time until isName accepts the
// text. A part that is already a name is left alone, as is one without an unsure character.
bool mendNamePart(std::vector<Glyph>& g, std::size_t from, std::size_t to,
                  const std::function<bool(const std::string&)>& isName)
{
    // (below this confidence a character that makes the name no name may be another)
    constexpr float kUnsure = 90.0f;
    // Asking for kSure as well keeps characters corrected earlier from being changed again.
    auto unsureAt = [&](std::size_t i) { return g[i].confidence < kUnsure && g[i].status == kSure; };
    auto trialWith = [&](std::size_t at, const std::string& ch) {
        std::string trial;
        for (std::size_t j = from; j < to; ++j) trial += j == at ? ch : g[j].ch;
        return trial;
    };
    std::vector<std::size_t> unsure;
    for (std::size_t i = from; i < to; ++i)
        if (unsureAt(i)) unsure.push_back(i);
    // No place in the range equals to, so trialWith(to, "") gives the text as read.
    if (unsure.empty() || isName(trialWith(to, ""))) return false;
    std::stable_sort(unsure.begin(), unsure.end(), [&](std::size_t a, std::size_t b) { return g[a].confidence < g[b].confidence; });
    for (std::size_t i : unsure)
        for (const std::string& c : g[i].candidates) {
            const char32_t u = codePoint(c);
            if (c == g[i].ch || !(kanji(u) || kana(u)) || !isName(trialWith(i, c))) continue;
            g[i].ch = c;
            g[i].status = kCorrected;
            g[i].candidates.insert(g[i].candidates.begin(), c);
            // Returning at once matters: the insert shifts the candidates, so the loop could not
            // go on with them.
            return true;
        }
    // With nothing to swap, an unsure first or last character may be a stray mark and is dropped
    // if the others make a name. Three characters are needed so that two remain. The glyphs are
    // then one fewer, and the caller's end of the range must move with them.
    if (to - from < 3) return false;
    for (std::size_t i : {from, to - 1})
        if (unsureAt(i) && isName(trialWith(i, ""))) {
            g.erase(g.begin() + static_cast<std::ptrdiff_t>(i));
            return true;
        }
    return false;
}

bool dropKanjiReadTwice(std::vector<Glyph>& g, const std::function<bool(const std::string&)>& isName)
{
    std::string name;
    for (const Glyph& x : g) name += x.ch;
    for (std::size_t i = 0; i + 1 < g.size(); ++i) {
        const char32_t u = codePoint(g[i].ch);
        // Just neighbours with the same kanji count as read twice, and the repeat mark is left
        // out.
        if (g[i].ch != g[i + 1].ch || !kanji(u) || u == 0x3005) continue;
        std::string without;
        for (std::size_t k = 0; k < g.size(); ++k)
            if (k != i + 1) without += g[k].ch;
        // A doubled kanji that belongs to the name stays: 山山田 becomes 山田 if isName accepts 山田 and
        // refuses 山山田.
        if (!isName(without) || isName(name)) continue;
        // Of the two, the one with the lower confidence goes; on equal confidence it is the
        // second.
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(g[i + 1].confidence > g[i].confidence ? i : i + 1));
        return true;
    }
    return false;
}

// The part before the @ must be two runs of letters parted by a dot, dash or underscore, one of
// them a known family name: with "sato" known, "ken.sato" gives "ken" and "sato_k" gives "k". A
// digit gives nothing, nor does an other part of two letters. Parts are lowercased, so the family
// names must come in lower case.
std::string givenFromMailUser(const std::string& mail, const std::vector<std::string>& romanisedFamilies)
{
    const std::size_t at = mail.find('@');
    if (at == std::string::npos) return {};
    std::vector<std::string> parts(1);
    for (std::size_t i = 0; i < at; ++i) {
        const auto c = static_cast<unsigned char>(mail[i]);
        if (c == '.' || c == '-' || c == '_') parts.emplace_back();
        else if (std::isalpha(c)) parts.back() += static_cast<char>(std::tolower(c));
        else return {};
    }
    if (parts.size() != 2) return {};
    for (std::size_t k = 0; k < 2; ++k) {
        const std::string& other = parts[1 - k];
        if (std::find(romanisedFamilies.begin(), romanisedFamilies.end(), parts[k]) != romanisedFamilies.end() &&
            (other.size() == 1 || other.size() >= 3))
            return other;
    }
    return {};
}

bool mendGivenFromMail(std::vector<Glyph>& g, std::size_t from, std::size_t to, const std::string& spelt,
                       const std::function<std::vector<std::string>(const std::string&)>& readings,
                       const std::function<const WordsByReading&()>& lexicon)
{
    if (spelt.empty() || from >= to || to > g.size()) return false;
    const bool initial = spelt.size() == 1;
    auto given = [&](std::size_t at, const std::string& ch) {
        std::string out;
        for (std::size_t j = from; j < to; ++j) out += j == at ? ch : g[j].ch;
        return out;
    };
    auto reads = [&](const std::string& name) {
        for (const std::string& r : readings(name)) {
            const std::string roman = romanised(r);
            // One letter from the mail is compared with the first letter of a reading alone; a
            // longer spelling must match the whole reading, long vowels aside.
            if (!roman.empty() && (initial ? roman[0] == spelt[0] : shortVowels(roman) == shortVowels(spelt))) return true;
        }
        return false;
    };
    if (reads(given(to, ""))) return false;
    std::vector<std::size_t> doubt;
    for (std::size_t i = from; i < to; ++i)
        if (unsure(g[i]) && g[i].status != kCorrected) doubt.push_back(i);
    if (doubt.empty()) return false;
    auto put = [&](std::size_t i, const std::string& ch) {
        g[i].ch = ch;
        g[i].status = kCorrected;
        g[i].candidates.insert(g[i].candidates.begin(), ch);
    };
    std::stable_sort(doubt.begin(), doubt.end(), [&](std::size_t a, std::size_t b) { return g[a].confidence < g[b].confidence; });
    // The least confident character is tried first, one at a time, against the candidates the
    // reader offered. The first that makes the name read as spelt is taken.
    for (std::size_t i : doubt)
        for (const std::string& c : g[i].candidates) {
            const char32_t u = codePoint(c);
            if (c == g[i].ch || !(kanji(u) || kana(u)) || !reads(given(i, c))) continue;
            put(i, c);
            return true;
        }
    // One letter would fit too many words, so the dictionary is used for a full spelling alone.
    if (initial) return false;
    const WordsByReading& words = lexicon();
    std::vector<std::string> fits;
    std::size_t most = 0;
    for (const std::string& w : words.find(spelt)) {
        const std::vector<std::string> wc = utf8Chars(w);
        if (wc.size() != to - from) continue;
        std::size_t kept = 0;
        bool ok = true;
        for (std::size_t k = 0; k < wc.size() && ok; ++k) {
            // A word may differ from the name in doubtful places only; one difference at a sure
            // character rules it out.
            if (wc[k] == g[from + k].ch) ++kept;
            else ok = std::find(doubt.begin(), doubt.end(), from + k) != doubt.end();
        }
        // The dictionary's reading is not enough: readings() must also give the spelt sound for
        // the word, as it does for the swaps above.
        if (!ok || kept == wc.size() || !reads(w)) continue;
        if (kept > most) fits.clear();
        if (kept >= most) {
            most = kept;
            fits.push_back(w);
        }
    }
    if (fits.empty()) return false;
    std::stable_sort(fits.begin(), fits.end(), [&](const std::string& a, const std::string& b) { return words.cost(a) < words.cost(b); });
    // As with the company, two words of equal cost leave the name as it was read.
    if (fits.size() > 1 && words.cost(fits[0]) >= words.cost(fits[1])) return false;
    const std::vector<std::string> wc = utf8Chars(fits.front());
    for (std::size_t k = 0; k < wc.size(); ++k)
        if (wc[k] != g[from + k].ch) put(from + k, wc[k]);
    return true;
}

} // namespace q7rmcrec::engine
