#include "card/cardengine/engine/classify.h"

#include "platform/text/text.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <regex>
#include <string_view>

namespace q7rmcrec::engine {

Box unite(const Box& a, const Box& b)
{
    if (a.width <= 0 || a.height <= 0) return b;
    if (b.width <= 0 || b.height <= 0) return a;
    const int l = std::min(a.left, b.left), t = std::min(a.top, b.top);
    return {l, t, std::max(a.right(), b.right()) - l, std::max(a.bottom(), b.bottom()) - t};
}

std::string Line::text() const
{
    std::string s;
    for (const auto& g : glyphs) s += g.ch;
    return s;
}

std::string Item::text() const
{
    std::string s;
    for (const auto& g : glyphs) s += g.ch;
    return s;
}

namespace {

using Glyphs = std::vector<Glyph>;

bool contains(std::string_view s, std::string_view w) { return s.find(w) != std::string_view::npos; }

// The comparison form of one character: half-width, dashes unified.
std::string keyOf(const std::string& ch)
{
    static const char* const kDashes[] = {"ー", "－", "−", "‐", "–", "—", "―", "ｰ", "一"};
    for (const char* d : kDashes)
        if (ch == d) return "-";
    if (ch == "：") return ":";
    if (ch == "＠") return "@";
    if (ch == "（") return "(";
    if (ch == "）") return ")";
    return kv::text::toHalfWidth(ch);
}

bool isBlank(const Glyph& g) { return g.ch == " " || g.ch == "　"; }

// Joined comparison text of glyphs [from, to) with the byte offset of each glyph.
struct Keyed {
    std::string text;
    std::vector<std::size_t> offset; // per glyph, plus the end
    std::size_t glyphAt(std::size_t byte) const
    {
        auto it = std::upper_bound(offset.begin(), offset.end(), byte);
        return static_cast<std::size_t>(it - offset.begin()) - 1;
    }
};

Keyed keyed(const Glyphs& g)
{
    Keyed k;
    for (const auto& x : g) {
        k.offset.push_back(k.text.size());
        k.text += keyOf(x.ch);
    }
    k.offset.push_back(k.text.size());
    return k;
}

Glyphs trimmed(Glyphs g, bool keepSlash = false)
{
    auto junk = [](const Glyph& x) {
        const std::string k = keyOf(x.ch);
        return isBlank(x) || k == ":" || k == "." || k == "," || k == "/" || k == "|";
    };
    while (!g.empty() && junk(g.front())) g.erase(g.begin());
    while (!g.empty() && junk(g.back()) && keyOf(g.back().ch) != "." && !(keepSlash && keyOf(g.back().ch) == "/"))
        g.pop_back();
    while (!g.empty() && (isBlank(g.back()) || keyOf(g.back().ch) == ":")) g.pop_back();
    return g;
}

bool isDigit(const std::string& k) { return k.size() == 1 && k[0] >= '0' && k[0] <= '9'; }

char32_t codeOf(const std::string& s);
bool isLatinLetter(char32_t c);

// A number read as text: dashes between digits become "-", marked as corrected when the reader
// gave another character.
void fixNumber(Glyphs& g)
{
    for (auto& x : g) {
        const std::string k = keyOf(x.ch);
        if (k == "-" && x.ch != "-" && x.ch != "－") {
            x.ch = "-";
            x.status = kCorrected;
        } else if ((x.ch == "O" || x.ch == "o") ) {
            x.ch = "0";
            x.status = kCorrected;
        }
    }
    // A blank beside a dash is the reader's, not the number's ("011-249- 7331").
    for (std::size_t i = 0; i < g.size();) {
        const bool besideDash = (i > 0 && keyOf(g[i - 1].ch) == "-") || (i + 1 < g.size() && keyOf(g[i + 1].ch) == "-");
        if (isBlank(g[i]) && besideDash) g.erase(g.begin() + static_cast<std::ptrdiff_t>(i));
        else ++i;
    }
    // A full-width dash read as two ("075-754—-3582"): a number holds no two dashes in a row.
    for (std::size_t i = 1; i < g.size();) {
        if (keyOf(g[i].ch) == "-" && keyOf(g[i - 1].ch) == "-") g.erase(g.begin() + static_cast<std::ptrdiff_t>(i));
        else ++i;
    }
}

// Shapes the reader takes for a zero (a slashed or dotted zero reads as "@", "Q" or "Ø").
bool zeroLike(const std::string& k)
{
    static const char* const kZero[] = {"Q", "@", "O", "o", "D", "Ø", "ø", "θ", "〇", "○", "◯", "Θ"};
    for (const char* z : kZero)
        if (k == z) return true;
    return false;
}

bool digitCandidate(const Glyph& g, std::string& digit)
{
    for (const auto& c : g.candidates)
        if (c.size() == 1 && c[0] >= '0' && c[0] <= '9') {
            digit = c;
            return true;
        }
    return false;
}

// Inside a run of numbers (at least five digits, with dashes, brackets and blanks), a character
// that is no digit but looks like one, or has a digit among its candidates, is that digit.
void fixDigitsInRuns(Glyphs& g)
{
    // A dash set upright in a column reads as a stroke or a quote: between digits it is a dash.
    for (std::size_t i = 1; i + 1 < g.size(); ++i) {
        static const char* const kStrokes[] = {"I", "l", "|", "'", "’", "‘", "`", ",", "丨", "｜", "!", "，", "、", ".", "・"};
        if (!isDigit(keyOf(g[i - 1].ch)) || !isDigit(keyOf(g[i + 1].ch))) continue;
        for (const char* st : kStrokes)
            if (g[i].ch == st) {
                g[i].ch = "-";
                g[i].status = kCorrected;
                g[i].candidates.insert(g[i].candidates.begin(), "-");
                break;
            }
    }
    auto numericish = [&](std::size_t i, std::string* digit) {
        const std::string k = keyOf(g[i].ch);
        if (isDigit(k)) return true;
        std::string d;
        if (zeroLike(k)) d = "0";
        else if (!digitCandidate(g[i], d)) return false;
        if (digit) *digit = d;
        return true;
    };
    for (std::size_t i = 0; i < g.size();) {
        if (!numericish(i, nullptr)) {
            ++i;
            continue;
        }
        std::size_t j = i, digits = 0;
        for (; j < g.size(); ++j) {
            const std::string k = keyOf(g[j].ch);
            if (isDigit(k)) ++digits;
            else if (!(k == "-" || k == "(" || k == ")" || numericish(j, nullptr))) break;
        }
        if (digits >= 5) {
            for (std::size_t x = i; x < j; ++x) {
                std::string d;
                const std::string k = keyOf(g[x].ch);
                if (isDigit(k) || k == "-" || k == "(" || k == ")") continue;
                if (numericish(x, &d) && !d.empty()) {
                    // only between or beside digits and dashes, never a letter of a word
                    const bool letterBefore = x > 0 && isLatinLetter(codeOf(keyOf(g[x - 1].ch)));
                    const bool letterAfter = x + 1 < g.size() && isLatinLetter(codeOf(keyOf(g[x + 1].ch)));
                    if (letterBefore && letterAfter) continue;
                    g[x].candidates.insert(g[x].candidates.begin(), d);
                    g[x].ch = d;
                    g[x].status = kCorrected;
                }
            }
        }
        i = std::max(j, i + 1);
    }
}

// A Japanese telephone number without a country code starts with 0: a first digit the reader
// mistook is put right from its candidates, or by the rule.
void fixTrunkPrefix(Glyphs& g)
{
    if (g.empty() || keyOf(g[0].ch) == "+" || keyOf(g[0].ch) == "(") return;
    // (no number dialled at home starts 00 and a digit: a label or a speck read as a zero)
    if (g.size() > 10 && keyOf(g[0].ch) == "0" && keyOf(g[1].ch) == "0" && isDigit(keyOf(g[2].ch)) && keyOf(g[2].ch) != "0")
        g.erase(g.begin());
    int digits = 0;
    for (const auto& x : g) digits += isDigit(keyOf(x.ch));
    if (digits < 10 || digits > 11 || !isDigit(keyOf(g[0].ch)) || keyOf(g[0].ch) == "0") return;
    g[0].candidates.insert(g[0].candidates.begin(), "0");
    g[0].ch = "0";
    g[0].status = kCorrected;
}

// A worn dash the reader saw as a gap ("025 699-3579"): where the blanks between the digit
// groups, taken for dashes, give a number of ten or eleven digits shaped 0X-XXXX-XXXX, they
// are its dashes.
void dashesForBlanks(Glyphs& g)
{
    std::string shape;
    std::vector<std::size_t> blanks;
    for (std::size_t i = 0; i < g.size(); ++i) {
        const std::string k = keyOf(g[i].ch);
        if (isDigit(k)) shape += 'd';
        else if (k == "-") shape += '-';
        else if (isBlank(g[i]) && i > 0 && i + 1 < g.size() && isDigit(keyOf(g[i - 1].ch)) && isDigit(keyOf(g[i + 1].ch))) {
            shape += '-';
            blanks.push_back(i);
        } else return;
    }
    static const std::regex number(R"(^d{2,5}-d{1,4}-dddd$)");
    const auto digits = std::count(shape.begin(), shape.end(), 'd');
    if (blanks.empty() || digits < 10 || digits > 11 || keyOf(g[0].ch) != "0" || !std::regex_search(shape, number))
        return;
    for (std::size_t i : blanks) {
        g[i].ch = "-";
        g[i].placed = true;
        g[i].status = kCorrected;
        g[i].candidates.insert(g[i].candidates.begin(), "-");
    }
}

// A dash set upright in a column reads as "1" ("0481-569-5473", "075196313686"). A number
// with more digits than a fixed line's ten (the eleven-digit ones start 050, 070, 080, 090 or
// 0800) whose ones, taken for dashes, give exactly one number shaped 0XX-XXX-XXXX is that
// number: a one beside a dash goes, another becomes the dash.
void fixDashReadAsOne(Glyphs& g)
{
    std::vector<std::size_t> at;
    std::string k;
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (isBlank(g[i])) continue;
        const std::string c = keyOf(g[i].ch);
        if (c.size() != 1) return;
        at.push_back(i);
        k += c;
    }
    std::string digitsOnly;
    for (char c : k)
        if (c >= '0' && c <= '9') digitsOnly += c;
    if (k.empty() || k[0] != '0' || digitsOnly.size() <= 10 || digitsOnly.size() > 12) return;
    if (digitsOnly.size() == 11)
        for (const char* p : {"050", "070", "080", "090", "0800"})
            if (digitsOnly.rfind(p, 0) == 0) return;
    std::vector<std::size_t> ones;
    for (std::size_t j = 0; j < k.size(); ++j)
        if (k[j] == '1') ones.push_back(j);
    const std::size_t over = digitsOnly.size() - 10;
    if (ones.size() < over || ones.size() > 10) return;
    static const std::regex shape("0[0-9]{1,4}-[0-9]{1,4}-[0-9]{4}");
    auto besideDash = [&](std::size_t j) { return (j > 0 && k[j - 1] == '-') || (j + 1 < k.size() && k[j + 1] == '-'); };
    std::string found;
    unsigned foundMask = 0;
    for (unsigned mask = 0; mask < (1u << ones.size()); ++mask) {
        if (static_cast<std::size_t>(__builtin_popcount(mask)) != over) continue;
        std::string out;
        for (std::size_t j = 0, o = 0; j < k.size(); ++j) {
            const bool taken = o < ones.size() && ones[o] == j && (mask >> o & 1u);
            if (o < ones.size() && ones[o] == j) ++o;
            if (!taken) out += k[j];
            else if (!besideDash(j)) out += '-';
        }
        if (!std::regex_match(out, shape)) continue;
        if (!found.empty() && out != found) return; // two readings fit: leave it as read
        found = out;
        foundMask = mask;
    }
    if (found.empty()) return;
    for (std::size_t o = ones.size(); o-- > 0;) {
        if (!(foundMask >> o & 1u)) continue;
        const std::size_t i = at[ones[o]];
        if (besideDash(ones[o])) {
            g.erase(g.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
            g[i].ch = "-";
            g[i].status = kCorrected;
            g[i].candidates.insert(g[i].candidates.begin(), "-");
        }
    }
}

// In a column a dash set flat between upright digits is a cell of a few rows, which the reader
// takes for a "1": a one between digits in a box under a third as high as the number's other
// digits is that dash ("031254013848" for 03-2540-3848).
void flatOnesAreDashes(Glyphs& g)
{
    std::vector<int> heights;
    for (const auto& x : g)
        if (x.placed && isDigit(keyOf(x.ch)) && keyOf(x.ch) != "1" && x.box.height > 0) heights.push_back(x.box.height);
    if (heights.size() < 4) return;
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
    const int typical = heights[heights.size() / 2];
    for (std::size_t i = 1; i + 1 < g.size(); ++i) {
        if (keyOf(g[i].ch) != "1" || !g[i].placed || 3 * g[i].box.height >= typical) continue;
        if (!isDigit(keyOf(g[i - 1].ch)) || !isDigit(keyOf(g[i + 1].ch))) continue;
        g[i].ch = "-";
        g[i].status = kCorrected;
        g[i].candidates.insert(g[i].candidates.begin(), "-");
    }
}

struct Label {
    const char* text;
    enum Kind { Tel, Fax, Mail, Zip, Url, Mobile } kind;
};

// Longer labels first, so "E-mail" is not taken as "mail".
const Label kLabels[] = {
    {"E-mail", Label::Mail}, {"E-Mail", Label::Mail}, {"E-MAIL", Label::Mail}, {"Email", Label::Mail},
    {"EMAIL", Label::Mail}, {"EMail", Label::Mail}, {"email", Label::Mail}, {"e-mail", Label::Mail},
    {"Mail", Label::Mail}, {"mail", Label::Mail},
    {"メール", Label::Mail}, {"TEL", Label::Tel}, {"Tel", Label::Tel}, {"tel", Label::Tel},
    {"Phone", Label::Tel}, {"PHONE", Label::Tel}, {"電話", Label::Tel}, {"携帯", Label::Mobile},
    {"Mobile", Label::Mobile}, {"FAX", Label::Fax}, {"Fax", Label::Fax}, {"fax", Label::Fax},
    {"〒", Label::Zip}, {"URL", Label::Url}, {"Web", Label::Url}, {"http", Label::Url}, {"www.", Label::Url}, {"www", Label::Url},
    // (in a column the F's strokes are read twice, or as F and ド, or as a corner bracket)
    {"FF", Label::Fax}, {"Fﾄﾞ", Label::Fax}, {"『", Label::Fax},
    // One letter stands for its word only right before a number ("T 03-1234-5678", "F.", "M:").
    {"T", Label::Tel}, {"F", Label::Fax}, {"M", Label::Mobile},
    // (an F worn thin, read as the kana it then looks like: ド, in its comparison form; FAX
    // worn into "FAN", "PAN" or "TAX"; "F." with its dot read as an L)
    {"ﾄﾞ", Label::Fax}, {"FAN", Label::Fax}, {"PAN", Label::Fax}, {"TAX", Label::Fax}, {"FL", Label::Fax},
};

// Labels taken only right before a number: single letters and worn shapes that are words too.
bool numberOnlyLabel(std::string_view t)
{
    return t.size() == 1 || t == "ﾄﾞ" || t == "FAN" || t == "PAN" || t == "TAX" || t == "FL" || t == "FF" ||
           t == "Fﾄﾞ" || t == "『";
}

// The text of a URL label itself (dropped), as against "http" and "www." that begin the address.
bool urlWordLabel(std::string_view t) { return t == "URL" || t == "Web"; }

const std::regex& mailRe()
{
    static const std::regex re(R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9\-]+(\.[A-Za-z0-9\-]+)*\.[A-Za-z]{2,})");
    return re;
}

const std::regex& zipRe()
{
    static const std::regex re(R"((^|[^0-9])([0-9]{3}-?[0-9]{4})($|[^0-9\-]))");
    return re;
}

// A dash worn to a dot, a colon, a stroke or an "r" between the digit groups of a number
// ("043:390.3101", "981r3221"): the mark at i and the one or two like it after stand between
// digits.
bool dashLike(const std::string& k)
{
    return k == ":" || k == "." || k == "!" || k == "r" || k == "'" || k == "," || k == ";" || k == "`";
}

bool wornDash(const Glyphs& g, std::size_t i)
{
    if (i == 0 || i >= g.size() || !dashLike(keyOf(g[i].ch))) return false;
    std::size_t j = i;
    while (j < g.size() && j < i + 3 && dashLike(keyOf(g[j].ch))) ++j;
    return j < g.size() && isDigit(keyOf(g[j].ch));
}

// The worn dashes of a number shaped 0X-XXXX-XXXX (ten or eleven digits) become dashes, a run
// of marks one dash.
void mendWornDashes(Glyphs& g)
{
    std::string shape;
    for (std::size_t i = 0; i < g.size(); ++i) {
        const std::string k = keyOf(g[i].ch);
        if (isDigit(k)) shape += 'd';
        else if (k == "-" || (dashLike(k) && !shape.empty() && (isDigit(keyOf(g[i - 1].ch)) || shape.back() == '-'))) {
            if (shape.back() != '-') shape += '-';
        } else if (!isBlank(g[i])) return;
    }
    static const std::regex number(R"(^d{2,5}-d{1,4}-dddd$)");
    const auto digits = std::count(shape.begin(), shape.end(), 'd');
    if (digits < 10 || digits > 11 || keyOf(g[0].ch) != "0" || !std::regex_search(shape, number)) return;
    Glyphs out;
    for (auto& x : g) {
        const std::string k = keyOf(x.ch);
        if (!dashLike(k)) {
            if (!isBlank(x) || out.empty() || keyOf(out.back().ch) != "-") out.push_back(std::move(x));
            continue;
        }
        if (!out.empty() && keyOf(out.back().ch) == "-") continue;
        x.ch = "-";
        x.status = kCorrected;
        x.candidates.insert(x.candidates.begin(), "-");
        out.push_back(std::move(x));
    }
    g = std::move(out);
}

// A telephone-like run: digits, blanks, dashes, brackets and a leading "+", at least 9 digits.
bool findPhone(const Glyphs& g, std::size_t& from, std::size_t& to)
{
    for (std::size_t i = 0; i < g.size(); ++i) {
        const std::string k = keyOf(g[i].ch);
        // (the trunk zero read as the letter: "Tel O96-906-6732")
        const bool letterZero = (k == "O" || k == "o") && i + 1 < g.size() && isDigit(keyOf(g[i + 1].ch)) &&
                                (i == 0 || !isLatinLetter(codeOf(keyOf(g[i - 1].ch))));
        if (!(isDigit(k) || k == "(" || k == "+" || letterZero)) continue;
        std::size_t j = i, digits = 0, lastDigit = i;
        for (; j < g.size(); ++j) {
            const std::string kj = keyOf(g[j].ch);
            if (isDigit(kj) || (j == i && letterZero)) {
                ++digits;
                lastDigit = j;
            } else if (wornDash(g, j) && isDigit(keyOf(g[j - 1].ch))) {
                // (a dash worn to two or three marks, "711','9141" in a column, is one)
                while (j + 1 < g.size() && dashLike(keyOf(g[j + 1].ch))) ++j;
            } else if (!(kj == "-" || kj == "(" || kj == ")" || kj == "+" || kj == "." || kj == " ")) {
                break;
            }
        }
        if (digits >= 9) {
            from = i;
            to = lastDigit + 1;
            return true;
        }
        i = j;
    }
    return false;
}

// A Japanese number inside a run that caught more digits (a label read as "0", "1" or "7"):
// the part shaped like a number, when there is one.
void narrowPhone(const Glyphs& g, std::size_t& from, std::size_t& to)
{
    std::string k;
    std::vector<std::size_t> at;
    for (std::size_t i = from; i < to; ++i) {
        std::string c = keyOf(g[i].ch);
        if (c == " ") continue;
        // (a worn dash is a dash here, a run of them one)
        if (dashLike(c) && i > from && wornDash(g, i)) {
            if (!k.empty() && k.back() == '-') continue;
            c = "-";
        }
        for (std::size_t n = 0; n < c.size(); ++n) at.push_back(i);
        k += c;
    }
    static const std::regex shaped(R"((\(0[0-9]{1,4}\)|0[0-9]{1,4}-)[0-9]{1,4}-[0-9]{4})");
    std::smatch m;
    int digits = 0;
    for (char c : k) digits += c >= '0' && c <= '9';
    if (digits <= 11 && k[0] == '0') return;
    std::string best;
    std::size_t pos = 0;
    for (auto it = std::sregex_iterator(k.begin(), k.end(), shaped); it != std::sregex_iterator(); ++it) {
        int d = 0;
        for (char c : it->str()) d += c >= '0' && c <= '9';
        if ((d == 10 || d == 11) && it->str().size() > best.size()) {
            best = it->str();
            pos = static_cast<std::size_t>(it->position());
        }
    }
    if (best.empty()) return;
    from = at[pos];
    to = at[pos + best.size() - 1] + 1;
}

const char* const kPrefectures[] = {
    "北海道", "青森県", "岩手県", "宮城県", "秋田県", "山形県", "福島県", "茨城県", "栃木県", "群馬県",
    "埼玉県", "千葉県", "東京都", "神奈川県", "新潟県", "富山県", "石川県", "福井県", "山梨県", "長野県",
    "岐阜県", "静岡県", "愛知県", "三重県", "滋賀県", "京都府", "大阪府", "兵庫県", "奈良県", "和歌山県",
    "鳥取県", "島根県", "岡山県", "広島県", "山口県", "徳島県", "香川県", "愛媛県", "高知県", "福岡県",
    "佐賀県", "長崎県", "熊本県", "大分県", "宮崎県", "鹿児島県", "沖縄県"};

// t without the blanks that stand beside a character of Japanese script (those between Latin
// words stay).
std::string withoutCjkBlanks(const std::string& t)
{
    std::string bare;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const bool latinBlank = t[i] == ' ' && i > 0 && i + 1 < t.size() && static_cast<unsigned char>(t[i - 1]) < 0x80 &&
                                static_cast<unsigned char>(t[i + 1]) < 0x80;
        if (t[i] != ' ' || latinBlank) bare += t[i];
    }
    return bare;
}

bool looksLikeAddress(const std::string& t, int language)
{
    // The place names are found whatever blanks the reader saw between their characters.
    const std::string bare = withoutCjkBlanks(t);
    for (const char* p : kPrefectures)
        if (contains(bare, p)) return true;
    // (full-width digits spelt out: in a bracket their bytes would make a range that takes in
    // nearly every kanji, and "市部長" or "市場開発部" would be addresses)
    static const std::regex jp("(市|区|郡)[^ ]*(町|村|丁目|[0-9]|０|１|２|３|４|５|６|７|８|９)");
    if (std::regex_search(bare, jp)) return true;
    if (language == 1 || true) {
        static const char* const kEn[] = {"-ku", "-shi", "-cho", "-machi", "Japan", "Tokyo", "Osaka",
                                          "Street", "Avenue", "Suite", "Bldg", "Building", "Road"};
        int digits = 0;
        for (char c : t) digits += c >= '0' && c <= '9';
        for (const char* w : kEn)
            if (contains(t, w) && digits > 0) return true;
    }
    return false;
}

bool looksLikeBuilding(const std::string& t)
{
    // (whatever blanks the reader saw between the characters of the word)
    const std::string bare = withoutCjkBlanks(t);
    for (const char* w : {"ビル", "ピル", "階", "号館", "会館", "タワー", "Bldg", "Building", "Floor", "Tower"})
        if (contains(t, w) || contains(bare, w)) return true;
    // A name in katakana worn past knowing ("朝日タウー3F") still ends with its floor.
    std::vector<std::string> c;
    for (std::string& x : utf8Chars(bare))
        if (x != " ") c.push_back(std::move(x));
    std::size_t n = c.size();
    if (n < 3 || c[n - 1] != "F") return false;
    std::size_t d = n - 1;
    while (d > 0 && n - 1 - d < 2 && isDigit(keyOf(c[d - 1]))) --d;
    if (d == n - 1 || d == 0) return false;
    const char32_t k = codeOf(c[d - 1]);
    return k >= 0x30A1 && k <= 0x30FC;
}

const char* const kCompanyWords[] = {"株式会社", "有限会社", "合同会社", "合資会社", "(株)", "（株）", "㈱",
                                     "(有)", "㈲", "Co.", "Ltd", "Inc", "Corporation", "Corp.", "Company",
                                     "K.K.", "LLC", "GmbH", "法人", "協会", "組合", "大学", "事務所", "銀行"};
const char* const kTitleWords[] = {"代表取締役", "取締役", "副社長", "社長", "会長", "専務", "常務", "執行役員", "副部長",
                                   "本部長", "部長代理", "課長補佐", "課長代理", "部長代行", "課長代行", "研究員", "部長",
                                   "次長", "課長", "係長", "主任", "主査", "室長", "所長", "支店長", "店長",
                                   "理事", "顧問", "マネージャー", "マネジャー", "リーダー", "チーフ",
                                   "エンジニア", "President", "Director", "Manager", "Engineer", "CEO",
                                   "CTO", "CFO", "Officer", "Chief", "Leader", "Consultant", "Designer",
                                   "Representative", "Vice", "Head"};
const char* const kDeptWords[] = {"部", "課", "室", "グループ", "センター", "本部", "事業部", "支店", "営業所",
                                  "研究所", "チーム", "Department", "Division", "Dept", "Section", "Group",
                                  "Team", "Office", "Center", "Centre"};

// Keywords are found whatever blanks the reader saw between the characters of a Japanese word.
bool hasWord(const std::string& t, const char* const* words, std::size_t n)
{
    const std::string bare = withoutCjkBlanks(t);
    for (std::size_t i = 0; i < n; ++i)
        if (contains(t, words[i]) || contains(bare, words[i])) return true;
    return false;
}

template <std::size_t N>
bool hasWord(const std::string& t, const char* const (&words)[N])
{
    return hasWord(t, words, N);
}

// A department's unit word at the very end of t (研究所 inside a company's name is none).
bool endsWithUnitWord(const std::string& t)
{
    for (const char* w : kDeptWords) {
        const std::string_view s(w);
        if (t.size() >= s.size() && std::string_view(t).substr(t.size() - s.size()) == s) return true;
    }
    return false;
}

bool endsWithDeptWord(const std::string& t)
{
    for (const char* w : kDeptWords) {
        const std::string_view s(w);
        if (t.size() >= s.size() && std::string_view(t).substr(t.size() - s.size()) == s) return true;
        // Latin words anywhere, Japanese ones too where worn print lost the line's end, but not
        // in a building's name ("駅前センタービル 8F")
        if (s.size() > 3 && contains(t, s) && (static_cast<unsigned char>(s[0]) < 0x80 || !looksLikeBuilding(t))) return true;
    }
    return false;
}

// Code point of a one-character UTF-8 string.
char32_t codeOf(const std::string& s)
{
    if (s.empty()) return 0;
    const auto b = static_cast<unsigned char>(s[0]);
    if (b < 0x80) return b;
    if (b >= 0xE0 && s.size() >= 3)
        return ((b & 0x0F) << 12) | ((static_cast<unsigned char>(s[1]) & 0x3F) << 6) |
               (static_cast<unsigned char>(s[2]) & 0x3F);
    if (b >= 0xC0 && s.size() >= 2) return ((b & 0x1F) << 6) | (static_cast<unsigned char>(s[1]) & 0x3F);
    return 0xFFFF;
}

bool isKana(char32_t c) { return (c >= 0x3041 && c <= 0x30FF) || (c >= 0xFF66 && c <= 0xFF9F); }
bool isKanji(char32_t c) { return (c >= 0x4E00 && c <= 0x9FFF) || c == 0x3005; }
bool isLatinLetter(char32_t c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Words of a line: runs of glyphs between blanks.
std::vector<Glyphs> words(const Glyphs& g)
{
    std::vector<Glyphs> out(1);
    for (const auto& x : g) {
        if (isBlank(x)) {
            if (!out.back().empty()) out.emplace_back();
        } else {
            out.back().push_back(x);
        }
    }
    if (out.back().empty()) out.pop_back();
    return out;
}

std::string textOf(const Glyphs& g)
{
    std::string s;
    for (const auto& x : g) s += x.ch;
    return s;
}

// Latin characters the card lost and the engine puts back: not placed, marked as corrected.
Glyphs putBack(const std::string& text)
{
    Glyphs out;
    for (char c : text) {
        Glyph x;
        x.ch = std::string(1, c);
        x.placed = false;
        x.status = kCorrected;
        x.candidates = {x.ch};
        out.push_back(x);
    }
    return out;
}

Glyphs joinWords(const std::vector<Glyphs>& ws)
{
    Glyphs out;
    for (const auto& w : ws) {
        if (!out.empty()) out.push_back(blankGlyph());
        out.insert(out.end(), w.begin(), w.end());
    }
    return out;
}

// The end of a Japanese domain as the reader mistakes it: ".Jp", ".lp", ".|p", ".yp", ".jo", or
// "jp" with its dot lost ("aozora-pubjp").
void repairDomain(Glyphs& g)
{
    std::size_t end = g.size();
    while (end > 0 && keyOf(g[end - 1].ch) == "/") --end;
    if (end < 3) return;
    auto set = [](Glyph& x, const char* c) {
        if (x.ch == c) return;
        x.ch = c;
        x.status = kCorrected;
        x.candidates.insert(x.candidates.begin(), c);
    };
    Glyph& a = g[end - 2];
    Glyph& b = g[end - 1];
    const std::string ka = keyOf(a.ch), kb = keyOf(b.ch);
    const bool j = ka == "j" || ka == "J" || ka == "l" || ka == "|" || ka == "I" || ka == "i" || ka == "y";
    const bool p = kb == "p" || kb == "P" || kb == "o";
    if (!j || !p || !(ka == "j" || kb == "p")) return;
    set(a, "j");
    set(b, "p");
    if (keyOf(g[end - 3].ch) != ".") {
        Glyph dot;
        dot.ch = ".";
        dot.placed = false;
        dot.status = kCorrected;
        dot.candidates = {"."};
        g.insert(g.begin() + static_cast<std::ptrdiff_t>(end - 2), dot);
    }
}

// The domain of a mail address on a Japanese card: a dot or dash the reader saw right after the
// "@" is a speck, and a domain ending in one of Japan's second-level names (co, ne, or, ac, go)
// lost its ".jp" to the wear of the card's edge ("sato@nds.co").
void mendMailDomain(Glyphs& g)
{
    const std::size_t at = static_cast<std::size_t>(
        std::find_if(g.begin(), g.end(), [](const Glyph& x) { return keyOf(x.ch) == "@"; }) - g.begin());
    if (at == g.size()) return;
    // (or a dash: no host name starts with one)
    while (at + 1 < g.size() && (keyOf(g[at + 1].ch) == "." || keyOf(g[at + 1].ch) == "-"))
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(at + 1));
    std::string domain;
    for (std::size_t i = at + 1; i < g.size(); ++i) domain += keyOf(g[i].ch);
    if (domain.size() < 5) return;
    for (const char* sld : {".co", ".ne", ".or", ".ac", ".go"}) {
        if (!domain.ends_with(sld)) continue;
        const Glyphs jp = putBack(".jp");
        g.insert(g.end(), jp.begin(), jp.end());
        return;
    }
}

// Web and mail addresses as cards print them: in small letters ("Sys", "Jp" are misreads),
// "www" followed by its dot.
void lowerLatin(Glyphs& g)
{
    for (auto& x : g)
        if (x.ch.size() == 1 && x.ch[0] >= 'A' && x.ch[0] <= 'Z') {
            x.ch[0] = static_cast<char>(x.ch[0] - 'A' + 'a');
            x.status = kCorrected;
            x.candidates.insert(x.candidates.begin(), x.ch);
        }
    std::string t;
    for (const auto& x : g) t += x.ch;
    for (const std::string www : {"www", "://www"}) {
        const std::size_t at = t.rfind(www, 0) == 0 ? 0 : t.find(www);
        if (at == std::string::npos || (www == "www" && at != 0)) continue;
        // glyph index of the character after "www" (addresses are one byte a character here)
        std::size_t bytes = 0, i = 0;
        while (i < g.size() && bytes < at + www.size()) bytes += g[i++].ch.size();
        if (i < g.size() && i > 0 && g[i].ch != "." && isLatinLetter(codeOf(g[i].ch))) {
            Glyph dot;
            dot.ch = ".";
            dot.placed = false;
            dot.status = kCorrected;
            dot.candidates = {"."};
            g.insert(g.begin() + static_cast<std::ptrdiff_t>(i), dot);
        }
        break;
    }
}

void setChar(Glyph& x, const char* c)
{
    if (x.ch == c) return;
    x.ch = c;
    x.status = kCorrected;
    x.candidates.insert(x.candidates.begin(), c);
}

// The long vowel set upright in a column is a thin upright stroke the reader takes for a bar
// ("センタ|ビル"), with a bracket beside it at times ("タワ[|6F"): a bar after katakana is ー,
// and the bracket beside it goes (no Japanese column holds either).
void mendUprightLongVowel(Glyphs& g)
{
    auto katakana = [](const Glyph& x) {
        const char32_t c = codeOf(x.ch);
        return c >= 0x30A1 && c <= 0x30FA;
    };
    auto bracket = [](const Glyph& x) { return x.ch == "[" || x.ch == "]"; };
    for (std::size_t i = 1; i < g.size(); ++i) {
        if (g[i].ch != "|" && g[i].ch != "｜") continue;
        std::size_t before = i - 1;
        if (bracket(g[before]) && before > 0) --before;
        if (!katakana(g[before])) continue;
        setChar(g[i], "ー");
        if (i + 1 < g.size() && bracket(g[i + 1])) g.erase(g.begin() + static_cast<std::ptrdiff_t>(i + 1));
        if (before + 1 < i) {
            g.erase(g.begin() + static_cast<std::ptrdiff_t>(before + 1));
            --i;
        }
    }
}

// "https‘//www…" or "http www…": the scheme's "://" as the reader lost it; "hup:/" or
// "bttp://": the scheme itself misread, where a colon or slash after it tells it is one.
void repairScheme(Glyphs& g)
{
    std::string head;
    for (std::size_t i = 0; i < g.size() && i < 5; ++i) head += keyOf(g[i].ch);
    std::size_t n = head.rfind("https", 0) == 0 ? 5 : head.rfind("http", 0) == 0 ? 4 : 0;
    if (!n) {
        std::size_t letters = 0;
        while (letters < g.size() && letters < 6 && isLatinLetter(codeOf(keyOf(g[letters].ch)))) ++letters;
        const std::string first = letters ? keyOf(g[0].ch) : std::string();
        const bool slash = letters + 1 < g.size() && keyOf(g[letters].ch) == ":" && keyOf(g[letters + 1].ch) == "/";
        if (letters < 3 || letters > 5 || !slash || !(first == "h" || first == "b" || first == "n")) return;
        const bool secure = letters == 5 && keyOf(g[4].ch) == "s";
        const std::string scheme = secure ? "https" : "http";
        g.erase(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(letters));
        const Glyphs sch = putBack(scheme);
        g.insert(g.begin(), sch.begin(), sch.end());
        n = scheme.size();
    }
    std::size_t e = n;
    std::string sep;
    while (e < g.size() && !isLatinLetter(codeOf(keyOf(g[e].ch))) && !isDigit(keyOf(g[e].ch))) sep += keyOf(g[e++].ch);
    if (sep == "://") return;
    g.erase(g.begin() + n, g.begin() + e);
    const Glyphs mark = putBack("://");
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(n), mark.begin(), mark.end());
}

// The dots of a mail or web address as the reader takes them: a comma or semicolon (no address
// holds one; beside a dot, it is that dot seen twice), a colon in the host name, the dash after
// "www", and a dash no wider than it is thick that sits on the baseline (a hyphen stands at half
// the height of the small letters and is at least twice as wide as it is thick).
void mendAddressDots(Glyphs& g)
{
    std::vector<int> bottoms, heights;
    for (const Glyph& x : g) {
        const std::string k = keyOf(x.ch);
        if (x.placed && x.box.height > 0 && k.size() == 1 && std::strchr("acemnorsuvwxz", k[0])) {
            bottoms.push_back(x.box.bottom());
            heights.push_back(x.box.height);
        }
    }
    auto median = [](std::vector<int> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    const bool measured = bottoms.size() >= 3;
    const int baseline = measured ? median(bottoms) : 0, xHeight = measured ? median(heights) : 0;
    {
        const Keyed k = keyed(g);
        const std::size_t at = k.text.find('@'), scheme = k.text.find("://");
        std::size_t hostFrom = at != std::string::npos       ? k.glyphAt(at) + 1
                               : scheme != std::string::npos ? k.glyphAt(scheme) + 3
                                                             : 0;
        for (std::size_t i = 0; i < g.size(); ++i) {
            const std::string c = keyOf(g[i].ch);
            const bool nextIsDigit = i + 1 < g.size() && isDigit(keyOf(g[i + 1].ch));
            if (!(c == "," || c == ";" || (c == ":" && i >= hostFrom && !nextIsDigit))) continue;
            const bool besideDot =
                (i > 0 && keyOf(g[i - 1].ch) == ".") || (i + 1 < g.size() && keyOf(g[i + 1].ch) == ".");
            if (!besideDot) {
                setChar(g[i], ".");
                continue;
            }
            g.erase(g.begin() + static_cast<std::ptrdiff_t>(i));
            if (i < hostFrom) --hostFrom;
            --i;
        }
    }
    const Keyed k = keyed(g);
    const std::size_t www = k.text.find("www"), at = k.text.find('@');
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (keyOf(g[i].ch) != "-") continue;
        const Glyph& d = g[i];
        const bool afterWww = www != std::string::npos && k.offset[i] == www + 3;
        // (the boxes the reader gives are rough: only the user's part of a mail address, where
        // a dot between initial and name is common and a hyphen rare, is judged by them)
        const bool low = measured && at != std::string::npos && k.offset[i] < at && d.placed && d.box.height > 0 &&
                         d.box.width * 10 < 18 * d.box.height && d.box.bottom() >= baseline - xHeight / 4 &&
                         d.box.height * 2 < xHeight;
        if (afterWww || low) setChar(g[i], ".");
    }
}

bool isCjk(const Glyph& x)
{
    const char32_t c = codeOf(x.ch);
    return isKanji(c) || isKana(c) || (c >= 0x3000 && c <= 0x303F) || (c >= 0xFF01 && c <= 0xFF5E);
}

// The size of a glyph as printed: CJK characters are as high as they are wide, Latin letters
// and digits stand about a fifth higher than their x-height measures.
int glyphSize(const Glyph& x) { return std::max(x.box.width, x.box.height); }

// Blanks the reader put between CJK characters that stand close together ("株 式 会社") go;
// blanks in Latin text, and wide gaps (between a family and a given name), stay. all: every
// blank between CJK characters goes.
// 丁目 after a block number in an address: its 丁 is a thin shape the reader often takes for a
// bracket or a letter, and its 目 for 日. Both are put right where they follow a digit.
void mendChome(Glyphs& g)
{
    static const char* const kCho[] = {"丁", "」", "「", "』", "J", "j", "亅", "]", "了", "T", "｣", "｢", "本"};
    static const char* const kMe[] = {"目", "日", "自", "月", "H", "卓"};
    auto oneOf = [](const std::string& ch, const auto& set) {
        return std::any_of(std::begin(set), std::end(set), [&](const char* c) { return ch == c; });
    };
    // 目 fallen apart into its top stroke and the rest on 1-bit cards, read as 上 and 日 ("9丁上日8番",
    // "2]上日14番"): after a block number, 丁 or a shape of it, 上 and a shape of 目 before a
    // number going on with 番 or a dash are 丁目.
    for (std::size_t i = 1; i + 3 < g.size(); ++i) {
        if (!isDigit(keyOf(g[i - 1].ch)) || !oneOf(g[i].ch, kCho) || g[i + 1].ch != "上" || !oneOf(g[i + 2].ch, kMe) ||
            !isDigit(keyOf(g[i + 3].ch)))
            continue;
        std::size_t j = i + 3;
        while (j < g.size() && isDigit(keyOf(g[j].ch))) ++j;
        if (j >= g.size() || !(g[j].ch == "番" || keyOf(g[j].ch) == "-")) continue;
        setChar(g[i], "丁");
        g[i + 1].box = unite(g[i + 1].box, g[i + 2].box);
        setChar(g[i + 1], "目");
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(i + 2));
    }
    for (std::size_t i = 1; i + 1 < g.size(); ++i) {
        std::size_t before = i - 1;
        while (before > 0 && isBlank(g[before])) --before;
        if (!isDigit(keyOf(g[before].ch)) || !oneOf(g[i].ch, kCho) || !oneOf(g[i + 1].ch, kMe)) continue;
        if (g[i].ch == "丁" && g[i + 1].ch == "目") continue;
        for (auto [k, right] : {std::pair{i, "丁"}, std::pair{i + 1, "目"}}) {
            if (g[k].ch == right) continue;
            g[k].ch = right;
            g[k].status = kCorrected;
            g[k].candidates.insert(g[k].candidates.begin(), right);
        }
    }
    // 丁目 worn to two upright strokes between blanks ("高砂4 11 18-22"): in an address without
    // 丁目, a number after the place, a pair of ones standing alone and a number going on with a
    // dash or 番 hold 丁目 between them (block numbers are never written with blanks).
    auto oneLike = [](const Glyph& x) {
        const std::string k = keyOf(x.ch);
        return k == "1" || k == "l" || k == "I" || k == "|";
    };
    if (!contains(textOf(g), "丁目"))
        for (std::size_t i = 1; i + 4 < g.size(); ++i) {
            if (!isBlank(g[i]) || !isDigit(keyOf(g[i - 1].ch)) || !oneLike(g[i + 1]) || !oneLike(g[i + 2]) ||
                !isBlank(g[i + 3]) || !isDigit(keyOf(g[i + 4].ch)))
                continue;
            std::size_t s = i - 1;
            while (s > 0 && isDigit(keyOf(g[s - 1].ch))) --s;
            if (s == 0 || !(isKanji(codeOf(g[s - 1].ch)) || isKana(codeOf(g[s - 1].ch)))) continue;
            std::size_t j = i + 4;
            while (j < g.size() && isDigit(keyOf(g[j].ch))) ++j;
            if (j >= g.size() || !(g[j].ch == "番" || keyOf(g[j].ch) == "-")) continue;
            setChar(g[i + 1], "丁");
            setChar(g[i + 2], "目");
            g.erase(g.begin() + static_cast<std::ptrdiff_t>(i + 3));
            g.erase(g.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    // Worn further, one of the two is still recognisable ("5耳目16-8", "4本伸5番", "5」上9-7"),
    // or 丁 is gone altogether ("1日20番"): between the block number and the next number that
    // goes on with 番 or a dash, the one or two characters are 丁目. Place names between
    // numbers ("3条西4丁目") hold neither shape and stay.
    for (std::size_t i = 1; i + 1 < g.size(); ++i) {
        if (!isDigit(keyOf(g[i - 1].ch)) || isDigit(keyOf(g[i].ch))) continue;
        const bool pair = i + 2 < g.size() && !isDigit(keyOf(g[i + 1].ch)) && isDigit(keyOf(g[i + 2].ch));
        const bool single = isDigit(keyOf(g[i + 1].ch));
        if (!pair && !single) continue;
        if (pair && !(oneOf(g[i].ch, kCho) || oneOf(g[i + 1].ch, kMe))) continue;
        if (single && (!oneOf(g[i].ch, kMe) || g[i].ch == "H") && g[i].ch != "上") continue;
        // (目 worn away to a gap after the bracket 丁 reads as: "5」 9-7")
        static const char* const kBracket[] = {"」", "]", "｣", "亅", "J"};
        const bool lostMe = pair && isBlank(g[i + 1]) && oneOf(g[i].ch, kBracket);
        if (pair && ((g[i].ch == "丁" && g[i + 1].ch == "目") || isBlank(g[i]) || (isBlank(g[i + 1]) && !lostMe))) continue;
        // the number after goes on with 番 or a dash
        std::size_t j = i + (pair ? 2 : 1);
        while (j < g.size() && isDigit(keyOf(g[j].ch))) ++j;
        if (j >= g.size() || !(g[j].ch == "番" || keyOf(g[j].ch) == "-")) continue;
        if (single) {
            g.insert(g.begin() + i, g[i]);
            g[i].placed = false;
        }
        if (lostMe) {
            g[i + 1] = g[i];
            g[i + 1].placed = false;
        }
        for (auto [k, right] : {std::pair{i, "丁"}, std::pair{i + 1, "目"}}) {
            if (g[k].ch == right) continue;
            g[k].ch = right;
            g[k].status = kCorrected;
            g[k].candidates.insert(g[k].candidates.begin(), right);
        }
    }
    // 目 worn to its upright stroke reads as a one (or I) after a bracket or T for 丁
    // ("4」118番5号", "2 TI16-24"): the pair before a number going on with 番 or a dash is 丁目.
    for (std::size_t i = 1; i + 2 < g.size(); ++i) {
        std::size_t before = i - 1;
        while (before > 0 && isBlank(g[before])) --before;
        if (!isDigit(keyOf(g[before].ch)) || g[i].ch == "丁" || !oneOf(g[i].ch, kCho) || !oneLike(g[i + 1]) ||
            !isDigit(keyOf(g[i + 2].ch)))
            continue;
        std::size_t j = i + 2;
        while (j < g.size() && isDigit(keyOf(g[j].ch))) ++j;
        if (j >= g.size() || !(g[j].ch == "番" || keyOf(g[j].ch) == "-")) continue;
        setChar(g[i], "丁");
        setChar(g[i + 1], "目");
    }
    // Worn in a column, 目 reads as "=" and 丁 as a bracket, a letter or a 7 ("5】=15番",
    // "2jJ=8-1", "47=13-1"): an address holds no "=" between numbers, so one to three such
    // shapes there are 丁目 (a 7 only after another digit of the block number).
    for (std::size_t i = 1; i < g.size(); ++i) {
        if (g[i].ch != "=" && g[i].ch != "＝") continue;
        std::size_t a = i;
        while (a > 0 && i - a < 2 && (oneOf(g[a - 1].ch, kCho) || g[a - 1].ch == "】" || g[a - 1].ch == "〕")) --a;
        if (a == i && a >= 2 && g[a - 1].ch == "7" && isDigit(keyOf(g[a - 2].ch))) --a;
        if (a == 0 || !isDigit(keyOf(g[a - 1].ch)) || i + 1 >= g.size() || !isDigit(keyOf(g[i + 1].ch))) continue;
        Glyph cho = g[a], me = g[i];
        cho.ch = "丁";
        me.ch = "目";
        for (Glyph* x : {&cho, &me}) {
            x->status = kCorrected;
            x->candidates.insert(x->candidates.begin(), x->ch);
        }
        if (a == i) cho.placed = false;
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(a), g.begin() + static_cast<std::ptrdiff_t>(i + 1));
        g.insert(g.begin() + static_cast<std::ptrdiff_t>(a), {cho, me});
        i = a + 1;
    }
}

// Blanks the reader set inside an address's block numbers: beside 丁目, 番 and 号 (and their
// worn shapes) they go; between the number after 丁目 and the next, a blank is the dash worn
// away ("3丁目4 13"); a number, a blank and a number going on with 番 lost the 丁目 between
// them ("中央2 16番13号", "基町1 7-1").
void mendBlockBlanks(Glyphs& g)
{
    std::size_t first = 0;
    while (first < g.size() && !isDigit(keyOf(g[first].ch))) ++first;
    auto marker = [](const std::string& ch) { return ch == "丁" || ch == "目" || ch == "日" || ch == "番" || ch == "号"; };
    for (std::size_t i = first + 1; i + 1 < g.size();) {
        if (!isBlank(g[i])) {
            ++i;
            continue;
        }
        const std::string& a = g[i - 1].ch;
        const std::string& b = g[i + 1].ch;
        const bool da = isDigit(keyOf(a)), db = isDigit(keyOf(b));
        if ((da && marker(b)) || (marker(a) && db)) {
            g.erase(g.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        if (da && db) {
            std::size_t s = i;
            while (s > 0 && isDigit(keyOf(g[s - 1].ch))) --s;
            std::size_t e = i + 1;
            while (e < g.size() && isDigit(keyOf(g[e].ch))) ++e;
            const bool afterChome = s >= 2 && g[s - 2].ch == "丁" && g[s - 1].ch == "目";
            const bool beforeBan = e < g.size() && g[e].ch == "番" && (s == 0 || !isDigit(keyOf(g[s - 1].ch))) &&
                                   (s == 0 || keyOf(g[s - 1].ch) != "-") && !contains(textOf(g), "丁目");
            // ("みなとみらい5 14-4": the place, a number, a blank and a number going on with a dash)
            const bool beforeDash = e + 1 < g.size() && keyOf(g[e].ch) == "-" && isDigit(keyOf(g[e + 1].ch)) && s > 0 &&
                                    (isKanji(codeOf(g[s - 1].ch)) || isKana(codeOf(g[s - 1].ch))) &&
                                    !contains(textOf(g), "丁目");
            if (afterChome) {
                g[i].ch = "-";
                g[i].placed = false;
                g[i].status = kCorrected;
                g[i].candidates = {"-"};
            } else if (beforeBan || beforeDash) {
                Glyph cho = g[i], me = g[i];
                cho.ch = "丁";
                me.ch = "目";
                for (Glyph* x : {&cho, &me}) {
                    x->placed = false;
                    x->status = kCorrected;
                    x->candidates = {x->ch};
                }
                g[i] = cho;
                g.insert(g.begin() + static_cast<std::ptrdiff_t>(i + 1), me);
            }
        }
        ++i;
    }
}

// 号 after the number that follows 番, where the reader took it for kana or a bracket
// ("5番3お", "9番2けミナトタワー"); a second such shape ending the address goes with it.
void mendGo(Glyphs& g)
{
    auto goLike = [](const Glyph& x) {
        const char32_t c = codeOf(x.ch);
        return (c >= 0x3041 && c <= 0x3096) || x.ch == "サ" || x.ch == ")" || x.ch == "）" || x.ch == "弓" ||
               x.ch == "全" || x.ch == "呈" || x.ch == "好";
    };
    // 番 itself misread between the number after 丁目 and a number going on with 号 or its
    // look-alike ("2丁目7和6好", "4丁目18昌8呈")
    for (std::size_t i = 2; i + 2 < g.size(); ++i) {
        if (g[i - 2].ch != "丁" || g[i - 1].ch != "目") continue;
        std::size_t j = i;
        while (j < g.size() && isDigit(keyOf(g[j].ch))) ++j;
        if (j == i || j + 2 >= g.size() || isDigit(keyOf(g[j].ch)) || isBlank(g[j]) || keyOf(g[j].ch) == "-" ||
            g[j].ch == "番" || !isKanji(codeOf(g[j].ch)))
            continue;
        std::size_t k = j + 1;
        while (k < g.size() && isDigit(keyOf(g[k].ch))) ++k;
        if (k == j + 1 || k >= g.size() || !(g[k].ch == "号" || goLike(g[k]))) continue;
        g[j].ch = "番";
        g[j].status = kCorrected;
        g[j].candidates.insert(g[j].candidates.begin(), "番");
    }
    for (std::size_t i = 0; i + 2 < g.size(); ++i) {
        if (g[i].ch != "番" || !isDigit(keyOf(g[i + 1].ch))) continue;
        std::size_t j = i + 1;
        while (j < g.size() && isDigit(keyOf(g[j].ch))) ++j;
        // (a kanji ending the address there is 号 too, however it was read: "9番9分"; so is one
        // read unsure before the building's name: "9番2 人駅前センタービル")
        std::size_t k = j;
        while (k < g.size() && isBlank(g[k])) ++k;
        std::size_t end = k + 1;
        while (end < g.size() && isBlank(g[end])) ++end;
        const bool beforeBuilding = end < g.size() && g[k].confidence < 95 &&
                                    looksLikeBuilding(textOf(Glyphs(g.begin() + static_cast<std::ptrdiff_t>(end), g.end())));
        const bool lastKanji =
            k < g.size() && (end == g.size() || beforeBuilding) && isKanji(codeOf(g[k].ch)) && g[k].ch != "地";
        if (lastKanji && k != j) {
            g.erase(g.begin() + static_cast<std::ptrdiff_t>(j), g.begin() + static_cast<std::ptrdiff_t>(k));
        }
        if (j >= g.size() || !(goLike(g[j]) || lastKanji)) continue;
        g[j].ch = "号";
        g[j].status = kCorrected;
        g[j].candidates.insert(g[j].candidates.begin(), "号");
        if (j + 2 == g.size() && goLike(g[j + 1])) g.pop_back();
    }
}

// The upright strokes of a worn 目 read as ones before the number after it ("3丁目119番",
// "2丁目1116番"): a number of three digits or more between 丁目 and 番 whose first digits are
// ones keeps its last two.
void mendOnesAfterChome(Glyphs& g)
{
    for (std::size_t i = 2; i < g.size(); ++i) {
        if (g[i - 2].ch != "丁" || g[i - 1].ch != "目") continue;
        std::size_t j = i;
        while (j < g.size() && isDigit(keyOf(g[j].ch))) ++j;
        if (j - i < 3 || j >= g.size() || g[j].ch != "番") continue;
        bool ones = true;
        for (std::size_t k = i; k + 2 < j; ++k) ones = ones && keyOf(g[k].ch) == "1";
        if (ones) g.erase(g.begin() + static_cast<std::ptrdiff_t>(i), g.begin() + static_cast<std::ptrdiff_t>(j - 2));
    }
}

// In an address of 丁目, 番 and 号, the number after 番 has one or two digits: a third digit
// ending it, with no 号 after, is the 号 the reader took for a digit ("2丁目16番135").
void mendGoReadAsDigit(Glyphs& g)
{
    if (!contains(textOf(g), "丁目") || contains(textOf(g), "号")) return;
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (g[i].ch != "番") continue;
        std::size_t j = i + 1;
        while (j < g.size() && isDigit(keyOf(g[j].ch))) ++j;
        if (j - i - 1 != 3) return;
        if (j < g.size() && !isBlank(g[j]) && isDigit(keyOf(g[j].ch))) return;
        if (j < g.size() && !isBlank(g[j]) && (isLatinLetter(codeOf(keyOf(g[j].ch))) || keyOf(g[j].ch) == "-")) return;
        setChar(g[j - 1], "号");
        return;
    }
}

// The floor after a building's name ("ビル 3隙", "ビル2落"): a kanji after the floor's number
// that ends the address is 階 (号, 棟, 館 and 室 are read as they stand).
void mendFloor(Glyphs& g)
{
    // A floor's first one read as a capital I or l after the building's name ("タワーI2F").
    for (std::size_t i = 1; i + 1 < g.size(); ++i) {
        const std::string k = keyOf(g[i].ch);
        if (!(k == "I" || k == "l" || k == "|") || !isKana(codeOf(g[i - 1].ch)) || !isDigit(keyOf(g[i + 1].ch))) continue;
        std::size_t j = i + 1;
        while (j < g.size() && isDigit(keyOf(g[j].ch))) ++j;
        if (j < g.size() && (keyOf(g[j].ch) == "F" || g[j].ch == "階")) setChar(g[i], "1");
    }
    std::size_t e = g.size();
    while (e > 0 && isBlank(g[e - 1])) --e;
    if (e < 4) return;
    // The floor's F worn to a small letter, a z or the kana ド, or with a speck read after it
    // ("タワー12ド", "ビル12Ff").
    const bool wornF = g[e - 1].ch == "ド" || g[e - 1].ch == "z" || g[e - 1].ch == "f";
    if (wornF && keyOf(g[e - 2].ch) == "F") {
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(e - 1));
        --e;
    }
    Glyph& last = g[e - 1];
    if (!isKanji(codeOf(last.ch)) && !wornF) return;
    for (const char* ok : {"階", "号", "棟", "館", "室", "番", "目", "地", "F"})
        if (keyOf(last.ch) == ok) return;
    std::size_t d = e - 1;
    while (d > 0 && isDigit(keyOf(g[d - 1].ch))) --d;
    if (d == e - 1 || e - 1 - d > 2) return;
    std::size_t b = d;
    while (b > 0 && isBlank(g[b - 1])) --b;
    std::string before;
    for (std::size_t k = b >= 3 ? b - 3 : 0; k < b; ++k) before += g[k].ch;
    if (!looksLikeBuilding(before) && !contains(before, "ル")) return;
    setChar(last, wornF ? "F" : "階");
}

// A dash standing alone between a word of the address and a blank or a building ("9番6号 -
// グランドビル", "ビル -3階") is a speck or an edge read as one: block numbers hold dashes
// between digits only.
void dropStrayDashes(Glyphs& g)
{
    for (std::size_t i = 1; i + 1 < g.size(); ++i) {
        if (keyOf(g[i].ch) != "-" || !isBlank(g[i - 1])) continue;
        std::size_t b = i - 1;
        while (b > 0 && isBlank(g[b])) --b;
        if (isDigit(keyOf(g[b].ch))) continue;
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(i), g.begin() + static_cast<std::ptrdiff_t>(isBlank(g[i + 1]) ? i + 2 : i + 1));
        --i;
    }
}

// The dashes of block numbers in an address as the reader takes them: commas, quotes or dots
// between digits ("4,'ll'19", "2'.18-26"); within such a number, "l" and "I" are ones. A
// full-width dash reads as the kanji 一 with blanks beside it ("5-17 一 20", "5-5 一6"): a
// dash between two digits with only blanks around it is one, and the blanks go.
void mendBlockDashes(Glyphs& g)
{
    auto mark = [](const std::string& k) { return k == "," || k == "'" || k == "." || k == "`" || k == "-"; };
    auto oneLike = [](const std::string& k) { return k == "l" || k == "I" || k == "|"; };
    for (std::size_t x = 1; x + 1 < g.size(); ++x) {
        if (isBlank(g[x]) || keyOf(g[x].ch) != "-") continue;
        std::size_t a = x, b = x + 1;
        while (a > 0 && isBlank(g[a - 1])) --a;
        while (b < g.size() && isBlank(g[b])) ++b;
        if ((a == x && b == x + 1) || a == 0 || b == g.size() || !isDigit(keyOf(g[a - 1].ch)) ||
            !isDigit(keyOf(g[b].ch)))
            continue;
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(x + 1), g.begin() + static_cast<std::ptrdiff_t>(b));
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(a), g.begin() + static_cast<std::ptrdiff_t>(x));
        x = a;
    }
    // (a one ending the number after a dash reads as a bracket too: "5-15-]")
    for (std::size_t x = 2; x < g.size(); ++x)
        if (g[x].ch == "]" && keyOf(g[x - 1].ch) == "-" && isDigit(keyOf(g[x - 2].ch)) &&
            (x + 1 == g.size() || !isDigit(keyOf(g[x + 1].ch))))
            setChar(g[x], "1");
    std::size_t i = 0;
    while (i < g.size()) {
        std::size_t e = i;
        int digits = 0;
        while (e < g.size()) {
            const std::string k = keyOf(g[e].ch);
            if (!(isDigit(k) || oneLike(k) || mark(k) || g[e].ch == "’" || g[e].ch == "‘")) break;
            digits += isDigit(k);
            ++e;
        }
        auto numeric = [&](std::size_t x) { return isDigit(keyOf(g[x].ch)) || oneLike(keyOf(g[x].ch)); };
        if (e - i < 3 || digits < 2 || !numeric(i) || !numeric(e - 1)) {
            i = std::max(e, i + 1);
            continue;
        }
        Glyphs run;
        for (std::size_t x = i; x < e; ++x) {
            Glyph c = g[x];
            const std::string k = keyOf(c.ch);
            const char* want = oneLike(k) ? "1" : isDigit(k) ? nullptr : "-";
            if (want && !run.empty() && std::string(want) == "-" && keyOf(run.back().ch) == "-") continue;
            if (want && c.ch != want) {
                c.ch = want;
                c.status = kCorrected;
                c.candidates.insert(c.candidates.begin(), want);
            }
            run.push_back(c);
        }
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(i), g.begin() + static_cast<std::ptrdiff_t>(e));
        g.insert(g.begin() + static_cast<std::ptrdiff_t>(i), run.begin(), run.end());
        i += run.size();
    }
}

// A company's form with a character misread ("有限会福", "株工会社", "株式会侍"): 株式会社,
// 有限会社 and 合同会社 are put right where three of their four characters stand in place.
void mendCompanyForm(Glyphs& g)
{
    static const char* const kForms[][4] = {{"株", "式", "会", "社"}, {"有", "限", "会", "社"}, {"合", "同", "会", "社"}};
    for (std::size_t i = 0; i + 4 <= g.size(); ++i)
        for (const auto& form : kForms) {
            int same = 0, wrong = -1;
            for (int k = 0; k < 4; ++k) {
                if (g[i + k].ch == form[k]) ++same;
                else wrong = k;
            }
            // the odd one a kanji in the middle of the form, not its first character
            if (same != 3 || wrong < 1 || !isKanji(codeOf(g[i + wrong].ch))) continue;
            Glyph& x = g[i + wrong];
            x.ch = form[wrong];
            x.status = kCorrected;
            x.candidates.insert(x.candidates.begin(), x.ch);
        }
}

// A title read with one character wrong ("紅部長", "課長補任", "忠長" for 課長): the line is the
// title word of as many characters that differs from it in one place only, where the reader
// offered the title's character there among its alternatives and no other title word fits the
// same way (副部長 and 本部長 both fit "紅部長": only the alternatives tell which). A title of
// four characters or more that alone differs from the line in one place fits without them
// ("窟行役員"). Lines that already are a title, or hold anything but kanji and kana, stay.
bool mendTitle(Glyphs& g, float unsureBelow = 90)
{
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (isBlank(g[i])) continue;
        const char32_t c = codeOf(g[i].ch);
        if (!isKanji(c) && !isKana(c)) return false;
        at.push_back(i);
    }
    if (at.size() < 2) return false;
    std::string bare;
    for (std::size_t i : at) bare += g[i].ch;
    const char* found = nullptr;
    std::size_t place = 0;
    int offered = 0, fits = 0;
    const char* onlyFit = nullptr;
    std::size_t onlyPlace = 0;
    for (const char* w : kTitleWords) {
        if (bare == w) return false;
        const std::vector<std::string> wc = utf8Chars(w);
        if (wc.size() != at.size() || (!isKanji(codeOf(wc[0])) && !isKana(codeOf(wc[0])))) continue;
        std::size_t diff = 0, where = 0;
        for (std::size_t k = 0; k < wc.size() && diff < 2; ++k)
            if (g[at[k]].ch != wc[k]) {
                ++diff;
                where = k;
            }
        if (diff != 1) continue;
        ++fits;
        onlyFit = w;
        onlyPlace = where;
        const auto& cands = g[at[where]].candidates;
        if (std::find(cands.begin(), cands.end(), wc[where]) == cands.end()) continue;
        ++offered;
        found = w;
        place = where;
    }
    if (offered > 1) return false; // two titles fit: the reading does not tell which
    // A short title (課長, 主任) whose odd character the reader was unsure of, where no other
    // title word lies as close: worn strokes read as another kanji ("課民", "下任", "係太").
    const bool unsureOdd = fits == 1 && onlyFit && g[at[onlyPlace]].confidence < unsureBelow;
    if (!offered && fits == 1 && (at.size() >= 4 || unsureOdd)) {
        found = onlyFit;
        place = onlyPlace;
    }
    if (!found) return false;
    const std::string c = utf8Chars(found)[place];
    setChar(g[at[place]], c.c_str());
    return true;
}

// A dot or speck the reader set between two words of one line.
bool isSeparatorMark(const Glyph& x)
{
    return x.ch == "." || x.ch == "・" || x.ch == "･" || x.ch == "," || x.ch == "、" || x.ch == "，" || x.ch == "．";
}

// A department whose last unit word (課, 部, 室, 係) the reader took for a kanji of like shape
// ("総務部人事謀"): where the department's words hold a unit word before it, and the reader
// offered a one-character unit word among its alternatives for the last, that is what was
// printed.
void mendDeptUnit(Glyphs& g)
{
    static const char* const kUnits[] = {"課", "部", "室", "係"};
    std::vector<std::size_t> at;
    for (std::size_t i = 0; i < g.size(); ++i) {
        if (isBlank(g[i])) continue;
        if (!isKanji(codeOf(g[i].ch)) && !isKana(codeOf(g[i].ch))) return;
        at.push_back(i);
    }
    if (at.size() < 4) return;
    Glyph& last = g[at.back()];
    if (last.confidence >= 95 || endsWithDeptWord(last.ch)) return;
    bool unitBefore = false;
    for (std::size_t k = 1; k + 2 < at.size(); ++k) unitBefore = unitBefore || endsWithDeptWord(g[at[k]].ch);
    if (!unitBefore) return;
    for (const std::string& c : last.candidates)
        for (const char* u : kUnits)
            if (c == u) {
                setChar(last, u);
                return;
            }
}

// Small and full-size kana differ only in size, which a worn print loses ("マネージヤー",
// "チーフェンジニア"): a run of kana that is a title word but for the size of its kana is that
// word.
void mendTitleKana(Glyphs& g)
{
    auto full = [](const std::string& ch) -> std::string {
        static const char* const kPairs[][2] = {{"ァ", "ア"}, {"ィ", "イ"}, {"ゥ", "ウ"}, {"ェ", "エ"}, {"ォ", "オ"},
                                                {"ャ", "ヤ"}, {"ュ", "ユ"}, {"ョ", "ヨ"}, {"ッ", "ツ"}};
        for (const auto& p : kPairs)
            if (ch == p[0]) return p[1];
        return ch;
    };
    for (const char* w : kTitleWords) {
        const std::vector<std::string> wc = utf8Chars(w);
        if (wc.size() < 3 || !isKana(codeOf(wc[0]))) continue;
        for (std::size_t i = 0; i + wc.size() <= g.size(); ++i) {
            bool same = true, exact = true;
            for (std::size_t k = 0; k < wc.size() && same; ++k) {
                same = full(g[i + k].ch) == full(wc[k]);
                exact = exact && g[i + k].ch == wc[k];
            }
            // (a long vowel ending the word read twice, its stroke fallen in two: "マネージャーー")
            const std::size_t after = i + wc.size();
            if (same && wc.back() == "ー" && after < g.size() && g[after].ch == "ー" &&
                (after + 1 == g.size() || !isKana(codeOf(g[after + 1].ch))))
                g.erase(g.begin() + static_cast<std::ptrdiff_t>(after));
            if (!same || exact) continue;
            for (std::size_t k = 0; k < wc.size(); ++k) setChar(g[i + k], wc[k].c_str());
        }
    }
    // Set upright in a column, a long vowel reads twice, or with a comma or the kana before it
    // again beside it ("マネーーネージャー", "マネー、ネージャー", "マネネージャー"): a run that is a
    // title word in kana but for up to three such characters at its long vowels is that word.
    auto stutter = [](const std::string& ch, const std::string& kanaBefore) {
        return ch == "ー" || ch == "-" || ch == "－" || ch == "、" || ch == "・" || ch == "|" || ch == "｜" ||
               ch == kanaBefore;
    };
    for (const char* w : kTitleWords) {
        const std::vector<std::string> wc = utf8Chars(w);
        if (wc.size() < 3 || !isKana(codeOf(wc[0])) || std::find(wc.begin(), wc.end(), "ー") == wc.end()) continue;
        for (std::size_t i = 0; i < g.size(); ++i) {
            if (g[i].ch != wc[0]) continue;
            std::size_t j = i, k = 0;
            std::vector<std::size_t> extra;
            while (k < wc.size() && j < g.size() && g[j].ch == wc[k]) {
                ++j;
                ++k;
                if (k == wc.size() || (wc[k - 1] != "ー" && wc[k] != "ー")) continue;
                const std::string& kanaBefore = wc[k - 1] == "ー" ? wc[k - 2] : wc[k - 1];
                while (j < g.size() && g[j].ch != wc[k] && extra.size() < 3 && stutter(g[j].ch, kanaBefore))
                    extra.push_back(j++);
            }
            if (k < wc.size() || extra.empty()) continue;
            for (std::size_t x = extra.size(); x-- > 0;) g.erase(g.begin() + static_cast<std::ptrdiff_t>(extra[x]));
        }
    }
}

// Quotes at the ends of a field in Latin letters are specks and edges the reader saw beside it.
bool trimLatinQuotes(Glyphs& g)
{
    for (const Glyph& x : g)
        if (isCjk(x)) return false;
    auto quote = [](const Glyph& x) {
        return x.ch == "‘" || x.ch == "’" || x.ch == "“" || x.ch == "”" || x.ch == "'" || x.ch == "\"" || x.ch == "`";
    };
    while (!g.empty() && (quote(g.front()) || isBlank(g.front()))) g.erase(g.begin());
    while (!g.empty() && (quote(g.back()) || isBlank(g.back()))) g.pop_back();
    return true;
}

// A dot after a word of small letters (not an abbreviation such as "St." or "Sr.") before a
// capital: a comma or a blank between two words worn to a speck.
bool dotBetweenWords(const Glyphs& g, std::size_t i)
{
    auto small = [&](std::size_t k) { return codeOf(g[k].ch) >= 'a' && codeOf(g[k].ch) <= 'z'; };
    const char32_t next = i + 1 < g.size() ? codeOf(g[i + 1].ch) : 0;
    return i >= 2 && g[i].ch == "." && small(i - 1) && small(i - 2) && next >= 'A' && next <= 'Z';
}

// An address in Latin letters holds no upright bar ("Nenoshiroishi,|Izumi-ku": an edge), and the
// comma between its parts may wear to a dot ("Chuo-ku.Sapporo"). (In a Japanese address a bar is
// a worn one and is read as such elsewhere.)
void mendLatinAddressMarks(Glyphs& g)
{
    if (!trimLatinQuotes(g)) return;
    std::erase_if(g, [](const Glyph& x) { return x.ch == "|" || x.ch == "｜"; });
    for (std::size_t i = 0; i < g.size(); ++i)
        if (dotBetweenWords(g, i)) setChar(g[i], ",");
}

// A department or title in Latin letters whose blank between two words wore to a speck
// ("Sales.Manager").
void mendLatinTitleMarks(Glyphs& g)
{
    if (!trimLatinQuotes(g)) return;
    for (std::size_t i = 0; i < g.size(); ++i)
        if (dotBetweenWords(g, i)) g[i] = blankGlyph();
}

// Marks the reader made of specks and edges at the ends of a field: quotes at either end of
// any text field, and a dot or comma after the end of a Japanese company name, department,
// title or address (no such field ends with one; an English name ends "Co., Ltd." and keeps it).
template <class Items>
void trimStrayMarks(Items& items)
{
    auto quote = [](const Glyph& x) {
        return x.ch == "‘" || x.ch == "’" || x.ch == "“" || x.ch == "”" || x.ch == "'" || x.ch == "\"" ||
               x.ch == "`" || x.ch == "´";
    };
    for (int n : {kName, kCompany, kDepartment, kTitle, kAddress, kAddress2, kMemo, kMemo2}) {
        Glyphs& g = items[n - 1].glyphs;
        while (!g.empty() && (quote(g.front()) || isBlank(g.front()))) g.erase(g.begin());
        while (!g.empty() && (quote(g.back()) || isBlank(g.back()))) g.pop_back();
        if (n == kName || n == kMemo || n == kMemo2 || g.size() < 2) continue;
        bool cjk = false;
        for (const auto& x : g) {
            const char32_t c = codeOf(x.ch);
            cjk = cjk || isKanji(c) || isKana(c);
        }
        const std::string last = keyOf(g.back().ch);
        if (cjk && (last == "." || last == ",") && !contains(textOf(g), "Co.")) g.pop_back();
    }
}

// What worn print or specks come out as on a Japanese card rather than a line of text: Latin
// letters and Japanese script taking turns within the line ("ZYO機帯:0N0GR734515",
// "SOMAL AR) tite 中に んりト"), marks no card line holds (brackets closed without opening,
// braces, curly quotes), or a rule read as a row of dashes.
bool readAsNoise(const Glyphs& g)
{
    int switches = 0, odd = 0, dashes = 0, shown = 0;
    char last = 0; // 'L' Latin, 'J' Japanese
    int open = 0;
    for (const auto& x : g) {
        if (isBlank(x)) continue;
        ++shown;
        const char32_t c = codeOf(x.ch);
        const std::string k = keyOf(x.ch);
        char kind = 0;
        if (isLatinLetter(c)) kind = 'L';
        else if (isKanji(c) || (isKana(c) && c != 0x30FC)) kind = 'J';
        if (kind) {
            switches += last && kind != last;
            last = kind;
        }
        if (k == "-" || c == 0x4E00) ++dashes; // (一 is what the start of a rule reads as)
        if (k == "(") ++open;
        else if (k == ")") open > 0 ? --open : ++odd;
        else if (k == "]" || k == "[" || k == "{" || k == "}" || k == "*" || k == "=" || k == "^" || k == "~" ||
                 k == "<" || k == ">" || c == 0x201C || c == 0x201D || k == ";" || k == "|" || k == "\\")
            ++odd;
    }
    // (a band or a scratch read as a row of one or two letters, "eee ee ee")
    std::string distinct;
    bool letters = true;
    for (const auto& x : g) {
        if (isBlank(x)) continue;
        letters = letters && isLatinLetter(codeOf(x.ch));
        if (distinct.find(x.ch) == std::string::npos) distinct += x.ch;
    }
    const bool row = letters && shown >= 5 && distinct.size() <= 2;
    // (a big character fallen apart beside a rule: "ニ---", "*生一ソロ--")
    const bool marks = shown >= 4 && (4 * dashes >= 3 * shown || (odd >= 1 && 2 * (dashes + odd) >= shown));
    return row || switches >= 2 || odd >= 2 || (odd >= 1 && switches >= 1) || marks;
}

// The reader was unsure of a line throughout: its characters' mean confidence is what worn
// print, specks and a logo's strokes read as. Lines the reader read surely (a web address, an
// English company line, a romanised name) are well above it even on a worn scan.
bool readUnsure(const Glyphs& g)
{
    double sum = 0;
    int n = 0;
    for (const auto& x : g) {
        if (isBlank(x)) continue;
        sum += x.confidence;
        ++n;
    }
    return n > 0 && sum < 96.0 * n;
}

// A label left alone on its line, its number read into another line or lost ("TE12", "Vel.",
// "ORL", "FAN O", "E-mai|"): the letters are a card label's but for one character, and
// digits, if any, are too few to be a number.
bool loneLabel(const Glyphs& g)
{
    std::string letters;
    int digits = 0;
    for (const auto& w : utf8Chars(textOf(g))) {
        const std::string k = keyOf(w);
        if (isDigit(k)) ++digits;
        else if (k.size() == 1 && std::isalpha(static_cast<unsigned char>(k[0])))
            letters += static_cast<char>(std::toupper(static_cast<unsigned char>(k[0])));
        else if (isKanji(codeOf(w)) || isKana(codeOf(w)))
            return false;
    }
    // (a zero read as "O" after the label is a digit, not a letter of it)
    while (letters.size() > 3 && letters.back() == 'O') {
        letters.pop_back();
        ++digits;
    }
    if (letters.size() < 2 || digits > 4) return false;
    static const char* const kLabels[] = {"TEL", "FAX", "URL", "MAIL", "EMAIL", "WEB", "MOBILE"};
    for (const char* l : kLabels) {
        const std::string_view lv(l);
        // edit distance of at most one
        const std::size_t a = letters.size(), b = lv.size();
        if (a + 1 < b || b + 1 < a) continue;
        std::size_t i = 0;
        while (i < a && i < b && letters[i] == lv[i]) ++i;
        std::size_t j = 0;
        while (j < a - i && j < b - i && letters[a - 1 - j] == lv[b - 1 - j]) ++j;
        if (i + j + 1 >= std::max(a, b)) return true;
    }
    return false;
}

// A postal code read on a line of its own after its mark or address went elsewhere: seven
// digits with nothing but separators and a mark or letter before them ("950) 0087",
// "F 460-0008", "390-081 1"). Returns the code as NNN-NNNN, or nothing.
std::string strayPostalCode(const Glyphs& g)
{
    std::string digits;
    int other = 0;
    bool started = false;
    for (const auto& x : g) {
        if (isBlank(x)) continue;
        const std::string k = keyOf(x.ch);
        if (isDigit(k)) {
            digits += k;
            started = true;
        } else if (started ? !(k == "-" || k == ")" || k == "." || k == "," || k == "(") : ++other > 1) {
            return {};
        }
    }
    if (digits.size() != 7) return {};
    return digits.substr(0, 3) + "-" + digits.substr(3);
}

// A number's glyphs rewritten as the number it was taken for: its digits keep their boxes and
// confidences, a dash put in between is marked as corrected.
Glyphs readAs(const Glyphs& g, const std::string& number)
{
    Glyphs digits;
    for (const auto& x : g)
        if (isDigit(keyOf(x.ch))) digits.push_back(x);
    Glyphs out;
    std::size_t d = 0;
    for (char c : number) {
        Glyph x;
        if (c >= '0' && c <= '9' && d < digits.size()) {
            x = digits[d++];
            if (x.ch != std::string(1, c)) x.status = kCorrected;
        } else {
            x.box = d < digits.size() ? digits[d].box : Box{};
            x.confidence = 0;
            x.status = kCorrected;
        }
        x.ch = std::string(1, c);
        if (x.candidates.empty() || x.candidates.front() != x.ch) x.candidates.insert(x.candidates.begin(), x.ch);
        out.push_back(std::move(x));
    }
    return out;
}

// An English line's company form as printed ("Co., Ltd.", "Inc."), its worn marks and letters
// put right at the line's end: "Co. Lid", "Co.. Ltd.", "Co., Ltd" (the last dot lost), "Ine".
// Romanised words with a lower-case first letter among capitalised ones ("ichiro Sakamoto",
// "Yoko ito") take the capital the reader read as its small form.
void mendEnglishLine(Glyphs& g)
{
    std::string t = textOf(g);
    for (const auto& x : g)
        if (!(x.ch.size() == 1 || isBlank(x) || x.ch == "、")) return; // Latin lines only
    static const std::regex coLtd(R"(\bCo[.,:;、]{0,5} ?L[it1l]d\.?$)"); // (、 is three bytes)
    static const std::regex inc(R"(\bIn[ce]\.?$)");
    std::smatch m;
    std::string fixed;
    if (std::regex_search(t, m, coLtd)) fixed = "Co., Ltd.";
    else if (std::regex_search(t, m, inc) && m.position(0) > 0) fixed = "Inc.";
    if (!fixed.empty() && m.str(0) != fixed) {
        std::size_t from = 0;
        for (std::size_t byte = 0; from < g.size() && byte < static_cast<std::size_t>(m.position(0)); ++from)
            byte += g[from].ch.size();
        const Glyph proto = g[from];
        g.resize(from);
        for (char c : fixed) {
            Glyph x = proto;
            x.ch = std::string(1, c);
            x.placed = c != ' ';
            x.status = kCorrected;
            x.candidates = {x.ch};
            g.push_back(std::move(x));
        }
    }
    // the capital of a romanised word
    std::vector<std::size_t> starts;
    int capital = 0;
    for (std::size_t i = 0; i < g.size(); ++i)
        if ((i == 0 || isBlank(g[i - 1])) && !isBlank(g[i]) && g[i].ch.size() == 1 && std::isalpha(static_cast<unsigned char>(g[i].ch[0]))) {
            starts.push_back(i);
            capital += std::isupper(static_cast<unsigned char>(g[i].ch[0])) != 0;
        }
    if (starts.size() < 2 || capital + 1 != static_cast<int>(starts.size())) return;
    for (std::size_t i : starts) {
        if (g[i].ch != "i" || i + 2 >= g.size() || isBlank(g[i + 1]) || isBlank(g[i + 2])) continue;
        g[i].ch = "I";
        g[i].status = kCorrected;
        g[i].candidates.insert(g[i].candidates.begin(), "I");
    }
}

// A card prints its domain twice, in the mail address and in the web address: where the two
// readings differ by a character or two, each character is taken from the reading that was
// surer of it (a character one reading lost stays where the other read it surely, a mark the
// other lost as well). Domains further apart are the company's two domains and stay as read.
void agreeDomains(Glyphs& mail, Glyphs& web)
{
    auto range = [](const Glyphs& g, bool isMail, std::size_t& a, std::size_t& b) {
        std::string t;
        std::vector<std::size_t> at;
        for (std::size_t i = 0; i < g.size(); ++i) {
            at.push_back(t.size());
            t += g[i].ch;
        }
        at.push_back(t.size());
        auto glyphOf = [&](std::size_t byte) {
            return static_cast<std::size_t>(std::upper_bound(at.begin(), at.end(), byte) - at.begin()) - 1;
        };
        std::size_t from = 0, to = t.size();
        if (isMail) {
            const std::size_t x = t.find('@');
            if (x == std::string::npos) return false;
            from = x + 1;
        } else {
            const std::size_t blank = t.find(' ');
            if (blank != std::string::npos) to = blank;
            const std::size_t scheme = t.find("://");
            if (scheme != std::string::npos && scheme < to) from = scheme + 3;
            else if (t.compare(0, 4, "http") == 0) return false;
            if (t.compare(from, 4, "www.") == 0) from += 4;
            else if (scheme == std::string::npos) return false; // no web address
            const std::size_t slash = t.find('/', from);
            if (slash != std::string::npos && slash < to) to = slash;
        }
        if (to <= from + 4) return false;
        a = glyphOf(from);
        b = glyphOf(to - 1) + 1;
        return true;
    };
    std::size_t ma = 0, mb = 0, wa = 0, wb = 0;
    if (!range(mail, true, ma, mb) || !range(web, false, wa, wb)) return;
    const std::size_t n = mb - ma, m = wb - wa;
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j)
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                d[i - 1][j - 1] + (mail[ma + i - 1].ch == web[wa + j - 1].ch ? 0 : 1)});
    if (d[n][m] == 0 || d[n][m] > 2) return;
    // (a character read in one only stays if it was read surely, or is a mark worn print loses;
    // a letter read in one only beside the same letter may be doubled by the reader or lost by
    // the other: that is left as read)
    auto keepsAlone = [](const Glyph& x) { return x.confidence >= 90 || x.ch == "." || x.ch == "-"; };
    auto doubled = [](const Glyphs& g, std::size_t k, std::size_t a, std::size_t b) {
        return g[k].ch != "." && g[k].ch != "-" &&
               ((k > a && g[k - 1].ch == g[k].ch) || (k + 1 < b && g[k + 1].ch == g[k].ch));
    };
    Glyphs merged;
    std::size_t i = n, j = m;
    while (i > 0 || j > 0) {
        const Glyph* x = i > 0 ? &mail[ma + i - 1] : nullptr;
        const Glyph* y = j > 0 ? &web[wa + j - 1] : nullptr;
        const bool sub = x && y && d[i][j] == d[i - 1][j - 1] + (x->ch == y->ch ? 0 : 1);
        if (!sub && x && d[i][j] == d[i - 1][j] + 1 && doubled(mail, ma + i - 1, ma, mb)) return;
        if (!sub && !(x && d[i][j] == d[i - 1][j] + 1) && doubled(web, wa + j - 1, wa, wb)) return;
        if (sub) {
            merged.push_back(x->ch == y->ch || x->confidence >= y->confidence ? *x : *y);
            if (x->ch != y->ch) merged.back().status = kCorrected;
            --i;
            --j;
        } else if (x && d[i][j] == d[i - 1][j] + 1) {
            if (keepsAlone(*x)) {
                merged.push_back(*x);
                merged.back().status = kCorrected;
            }
            --i;
        } else {
            if (keepsAlone(*y)) {
                merged.push_back(*y);
                merged.back().status = kCorrected;
            }
            --j;
        }
    }
    std::reverse(merged.begin(), merged.end());
    auto replace = [&](Glyphs& g, std::size_t a, std::size_t b) {
        Glyphs out(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(a));
        out.insert(out.end(), merged.begin(), merged.end());
        out.insert(out.end(), g.begin() + static_cast<std::ptrdiff_t>(b), g.end());
        g = std::move(out);
    };
    replace(web, wa, wb);
    replace(mail, ma, mb);
}

// A card's telephone and fax numbers share their area code and exchange on most cards: where
// the two readings of that part (all but the last group, the groups alike in length) differ
// in a digit or two, a digit read unsure in one comes from the other where that one read it
// surer. The last groups are the lines' own and stay.
void agreeNumbers(Glyphs& tel, Glyphs& fax)
{
    auto groups = [](const Glyphs& g, std::vector<std::size_t>& digits, std::vector<std::size_t>& sizes) {
        std::size_t run = 0;
        for (std::size_t i = 0; i < g.size(); ++i) {
            const std::string k = keyOf(g[i].ch);
            if (isDigit(k)) {
                digits.push_back(i);
                ++run;
            } else if (k == "-" && run > 0) {
                sizes.push_back(run);
                run = 0;
            } else {
                return false; // a bracket, a blank or a letter: left as read
            }
        }
        if (run == 0) return false;
        sizes.push_back(run);
        return sizes.size() == 3;
    };
    std::vector<std::size_t> td, fd, ts, fs;
    if (!groups(tel, td, ts) || !groups(fax, fd, fs) || ts != fs) return;
    const std::size_t prefix = ts[0] + ts[1];
    int differ = 0;
    for (std::size_t i = 0; i < prefix; ++i) differ += tel[td[i]].ch != fax[fd[i]].ch;
    if (differ == 0 || differ > 2) return;
    for (std::size_t i = 0; i < prefix; ++i) {
        Glyph& a = tel[td[i]];
        Glyph& b = fax[fd[i]];
        if (a.ch == b.ch) continue;
        Glyph& worse = a.confidence < b.confidence ? a : b;
        const Glyph& better = a.confidence < b.confidence ? b : a;
        // (numbers that differ there, read surely in both, are the card's own)
        if (worse.confidence >= 99 || better.confidence < worse.confidence + 3) continue;
        worse.ch = better.ch;
        worse.status = kCorrected;
        worse.candidates.insert(worse.candidates.begin(), better.ch);
    }
}

// A number read without its dashes ("0459361341", the dashes set flat in a column and lost)
// beside another of the card's numbers with as many digits that shares all but its last group
// ("045-936-1552"): its dashes stand where the other's do.
void dashesFromSiblings(Items& items)
{
    auto digitsOf = [](const Glyphs& g, bool& plain) {
        std::string d;
        plain = true;
        for (const auto& x : g) {
            const std::string k = keyOf(x.ch);
            if (isDigit(k)) d += k;
            else plain = false;
        }
        return d;
    };
    const int numbers[] = {kTel, kTel2, kTel3, kFax, kFax2, kFax3};
    for (int n : numbers) {
        Glyphs& g = items[n - 1].glyphs;
        bool plain = false;
        const std::string d = digitsOf(g, plain);
        if (!plain || d.size() < 10 || d.size() > 11 || d[0] != '0') continue;
        for (int m : numbers) {
            const Glyphs& o = items[m - 1].glyphs;
            if (m == n || o.empty()) continue;
            bool otherPlain = false;
            const std::string od = digitsOf(o, otherPlain);
            const std::string shape = keyed(o).text;
            static const std::regex dashed("^0[0-9]{1,4}-[0-9]{1,4}-[0-9]{4}$");
            if (otherPlain || od.size() != d.size() || !std::regex_match(shape, dashed)) continue;
            const std::size_t last = shape.rfind('-');
            const std::size_t head = od.size() - (shape.size() - last - 1);
            if (od.compare(0, head, d, 0, head) != 0) continue;
            Glyphs out;
            std::size_t digit = 0;
            for (char c : shape) {
                if (c == '-') {
                    Glyph dash;
                    dash.ch = "-";
                    dash.candidates = {"-"};
                    dash.status = kCorrected;
                    dash.placed = false;
                    out.push_back(dash);
                } else {
                    out.push_back(g[digit++]);
                }
            }
            g = std::move(out);
            break;
        }
    }
}

// A telephone number read with its last dash lost ("054-5934600", an upright dash in a column
// gone): a number of ten digits (eleven for a mobile's 070, 080 and 090, and 050) ends in a
// subscriber number of four, and its last dash stands before them. Free-dial and shared-cost
// numbers (0120, 0800, 0570, 0990) part otherwise and stay as read.
void subscriberDash(Items& items)
{
    for (int n : {kTel, kTel2, kTel3, kFax, kFax2, kFax3}) {
        Glyphs& g = items[n - 1].glyphs;
        std::string digits;
        int dashes = 0;
        std::size_t dashAt = 0, afterDash = 0;
        bool plain = true;
        for (std::size_t i = 0; i < g.size(); ++i) {
            const std::string k = keyOf(g[i].ch);
            if (isDigit(k)) {
                digits += k;
                afterDash += dashes > 0;
            } else if (k == "-") {
                ++dashes;
                dashAt = i;
            } else {
                plain = false;
            }
        }
        if (!plain || dashes != 1 || digits.size() < 10 || digits[0] != '0' || afterDash < 6 || dashAt == 0) continue;
        const bool mobile = digits.size() == 11 && (digits.compare(0, 3, "070") == 0 || digits.compare(0, 3, "080") == 0 ||
                                                    digits.compare(0, 3, "090") == 0 || digits.compare(0, 3, "050") == 0);
        const bool landline = digits.size() == 10 && digits[1] != '0' && digits.compare(0, 4, "0120") != 0 &&
                              digits.compare(0, 4, "0800") != 0 && digits.compare(0, 4, "0570") != 0 &&
                              digits.compare(0, 4, "0990") != 0;
        if (!mobile && !landline) continue;
        // before the fourth digit from the end
        std::size_t at = g.size(), seen = 0;
        for (std::size_t i = g.size(); i-- > 0;)
            if (isDigit(keyOf(g[i].ch)) && ++seen == 4) {
                at = i;
                break;
            }
        if (at == g.size() || at <= dashAt + 1) continue;
        Glyph dash;
        dash.ch = "-";
        dash.candidates = {"-"};
        dash.status = kCorrected;
        dash.placed = false;
        g.insert(g.begin() + static_cast<std::ptrdiff_t>(at), dash);
    }
}

// A number of eleven digits set 3-4-4 is a mobile's or an IP telephone's (070, 080, 090, 050):
// its third digit is 0, and a digit there that the reader offered 0 for is the 0 misread
// ("079-3723-9321", the 0 offered beside the 9).
void mobileTrunkZero(Items& items)
{
    for (int n : {kTel, kTel2, kTel3, kFax, kFax2, kFax3}) {
        Glyphs& g = items[n - 1].glyphs;
        std::vector<std::size_t> digitAt;
        std::vector<std::size_t> groups(1, 0);
        bool plain = true;
        for (std::size_t i = 0; i < g.size(); ++i) {
            const std::string k = keyOf(g[i].ch);
            if (isDigit(k)) {
                digitAt.push_back(i);
                ++groups.back();
            } else if (k == "-") {
                groups.push_back(0);
            } else {
                plain = false;
            }
        }
        if (!plain || groups != std::vector<std::size_t>{3, 4, 4}) continue;
        auto digit = [&](std::size_t d) { return keyOf(g[digitAt[d]].ch); };
        const std::string second = digit(1), third = digit(2);
        if (digit(0) != "0" || (second != "5" && second != "7" && second != "8" && second != "9") || third == "0") continue;
        Glyph& x = g[digitAt[2]];
        const bool offered = std::any_of(x.candidates.begin(), x.candidates.end(), [](const std::string& c) { return keyOf(c) == "0"; });
        if (offered) setChar(x, "0");
    }
}

// ビル read with its voiced mark taken for the round one; in a column, ビ read twice ("ビビル",
// "ピビル", "ビピル") and タワー's long mark read with an ア before it ("タワアー").
void mendBuildingWord(Glyphs& g)
{
    for (std::size_t i = 0; i + 2 < g.size(); ++i)
        if ((g[i].ch == "ビ" || g[i].ch == "ピ") && (g[i + 1].ch == "ビ" || g[i + 1].ch == "ピ") && g[i + 2].ch == "ル")
            g.erase(g.begin() + static_cast<std::ptrdiff_t>(i));
    for (std::size_t i = 0; i + 3 < g.size(); ++i)
        if (g[i].ch == "タ" && g[i + 1].ch == "ワ" && g[i + 2].ch == "ア" && keyOf(g[i + 3].ch) == "-")
            g.erase(g.begin() + static_cast<std::ptrdiff_t>(i + 2));
    for (std::size_t i = 0; i + 1 < g.size(); ++i)
        if (g[i].ch == "ピ" && g[i + 1].ch == "ル") {
            g[i].ch = "ビ";
            g[i].status = kCorrected;
            g[i].candidates.insert(g[i].candidates.begin(), "ビ");
        }
}

// On a card of columns the dash between the two numbers after 丁目 stands upright and reads
// as a one ("8丁目513", "7丁目20127"): a run of three digits or more after 丁目 that ends the
// block number holds it, where exactly one of its inner ones parts it into two numbers of one
// or two digits.
void mendUprightDashAfterChome(Glyphs& g)
{
    for (std::size_t i = 2; i < g.size(); ++i) {
        if (g[i - 2].ch != "丁" || g[i - 1].ch != "目") continue;
        std::size_t j = i;
        while (j < g.size() && isDigit(keyOf(g[j].ch))) ++j;
        if (j - i < 3) continue;
        if (j < g.size() && (keyOf(g[j].ch) == "-" || g[j].ch == "番" || g[j].ch == "号")) continue;
        std::size_t at = 0, fits = 0;
        for (std::size_t p = i + 1; p + 1 < j; ++p)
            if (keyOf(g[p].ch) == "1" && p - i <= 2 && j - p - 1 <= 2) {
                at = p;
                ++fits;
            }
        if (fits != 1) continue;
        g[at].ch = "-";
        g[at].status = kCorrected;
        g[at].candidates.insert(g[at].candidates.begin(), "-");
    }
}

// An office's name ending in one of these words: a label before its postal code and address
// on a card of several offices, or a line of its own.
bool officeWord(const std::vector<std::string>& chars)
{
    static const char* const kOffices[] = {"本社", "本店", "支社", "支店", "営業所", "工場", "研究所", "事業所", "出張所", "本部"};
    std::string t;
    for (const auto& c : chars) t += c;
    if (chars.empty() || chars.size() > 8) return false;
    for (const auto& c : chars)
        if (!isKanji(codeOf(c)) && !isKana(codeOf(c))) return false;
    return std::any_of(std::begin(kOffices), std::end(kOffices), [&](const char* w) { return t.ends_with(w); });
}

// A label of a telephone number set apart from it: フリーダイヤル, 直通, DIRECT... (the
// number went to its field; the label is no memo).
bool numberLabel(const Glyphs& g)
{
    std::string t;
    for (const auto& x : g)
        if (!isBlank(x) && keyOf(x.ch) != ":" && keyOf(x.ch) != ".") {
            const std::string h = kv::text::toHalfWidth(x.ch);
            t += h.size() == 1 ? h : x.ch;
        }
    for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    static const char* const kLabels[] = {"フリーダイヤル", "フリーダイアル", "フリーコール", "ナビダイヤル", "直通", "直通電話",
                                          "携帯", "携帯電話", "代表", "代表電話", "DIRECT", "DIRECTLINE", "FREEDIAL", "MOBILE"};
    // (a label of five characters or more read with one added, lost or misread: "フリーゲダイヤル")
    const std::vector<std::string> read = utf8Chars(t);
    return std::any_of(std::begin(kLabels), std::end(kLabels), [&](const char* l) {
        const std::vector<std::string> want = utf8Chars(l);
        return t == l || (want.size() >= 5 && editDistance(read, want) <= 1);
    });
}

// A line starting with an office's name before its postal code ("本社　〒150-8073 …",
// "大阪支店 530-0001 …"): the name is a label, and the code starts the line.
// (The reader may set blanks inside the name: "川崎 研究所 〒…", "中央 支店103-0023…".)
// Before a whole code ("123-4567") the label may have a character misread ("本祉 812-8295")
// and the postal mark may read as another character ("静岡支店吉420-8992 …", "本社二892-…").
void dropOfficeLabel(Glyphs& g)
{
    std::size_t i = 0;
    while (i < g.size() && isBlank(g[i])) ++i;
    auto wholeCode = [&](std::size_t k) {
        for (int n = 0; n < 8; ++n, ++k) {
            if (k >= g.size()) return false;
            const std::string key = keyOf(g[k].ch);
            if (n == 3 ? key != "-" : !isDigit(key)) return false;
        }
        return k >= g.size() || !isDigit(keyOf(g[k].ch));
    };
    auto nearOfficeWord = [](const std::vector<std::string>& chars) {
        static const char* const kOffices[] = {"本社", "本店", "支社", "支店", "営業所", "工場", "研究所", "事業所"};
        return chars.size() >= 2 && chars.size() <= 8 && std::any_of(std::begin(kOffices), std::end(kOffices), [&](const char* w) {
                   const std::vector<std::string> want = utf8Chars(w);
                   if (want.size() > chars.size()) return false;
                   const std::vector<std::string> tail(chars.end() - static_cast<std::ptrdiff_t>(want.size()), chars.end());
                   return editDistance(tail, want) <= 1;
               });
    };
    std::vector<std::string> word;
    for (std::size_t j = i; j < g.size(); ++j) {
        if (isBlank(g[j])) continue;
        if (!isKanji(codeOf(g[j].ch)) && !isKana(codeOf(g[j].ch))) return;
        word.push_back(g[j].ch);
        const bool office = officeWord(word);
        if (!office && !nearOfficeWord(word)) continue;
        std::size_t k = j + 1;
        while (k < g.size() && (isBlank(g[k]) || keyOf(g[k].ch) == ":")) ++k;
        if (k >= g.size()) continue;
        if (g[k].ch == "〒" || isDigit(keyOf(g[k].ch))) {
            if (!office && !wholeCode(g[k].ch == "〒" ? k + 1 : k)) continue;
        } else {
            // a mark misread: one character, then the whole code
            std::size_t c = k + 1;
            while (c < g.size() && isBlank(g[c])) ++c;
            if (!wholeCode(c)) continue;
            k = c;
        }
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(i), g.begin() + static_cast<std::ptrdiff_t>(k));
        return;
    }
}

// A postal code starting a line whose dash the reader took for commas, dots or quotes
// ("980,'0021宮城県…"): the marks between its two parts are its dash.
void mendZipDash(Glyphs& g)
{
    std::size_t i = 0;
    while (i < g.size() && (isBlank(g[i]) || g[i].ch == "〒")) ++i;
    auto digits = [&](std::size_t from, std::size_t n) {
        for (std::size_t k = from; k < from + n; ++k)
            if (k >= g.size() || !isDigit(keyOf(g[k].ch))) return false;
        return true;
    };
    if (!digits(i, 3)) return;
    std::size_t j = i + 3;
    bool marked = false, dashed = false;
    while (j < g.size() && j < i + 6) {
        const std::string k = keyOf(g[j].ch);
        const bool mark = k == "," || k == "." || k == "'" || k == "`" || g[j].ch == "’" || g[j].ch == "‘" ||
                          g[j].ch == "、" || g[j].ch == "。" || k == "r" || k == ":" || k == "!" || k == ";";
        // (a full-width dash read as 一 or a long vowel, with blanks beside it: "１２３ 一 ４５６７")
        const bool dash = k == "-";
        if (!mark && !dash && !isBlank(g[j])) break;
        marked = marked || mark;
        dashed = dashed || dash;
        ++j;
    }
    if (j == i + 3 || !(marked || dashed) || !digits(j, 4) || (j + 4 < g.size() && isDigit(keyOf(g[j + 4].ch))))
        return;
    if (!marked && j == i + 4 && g[i + 3].ch == "-") return; // already a plain code
    g[i + 3].ch = "-";
    g[i + 3].status = kCorrected;
    g[i + 3].candidates.insert(g[i + 3].candidates.begin(), "-");
    g.erase(g.begin() + static_cast<std::ptrdiff_t>(i + 4), g.begin() + static_cast<std::ptrdiff_t>(j));
}

void closeCjkBlanks(Glyphs& g, bool all)
{
    for (std::size_t i = 1; i + 1 < g.size();) {
        if (!isBlank(g[i]) || !isCjk(g[i - 1])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < g.size() && isBlank(g[j])) ++j;
        if (j >= g.size() || !isCjk(g[j])) {
            i = j;
            continue;
        }
        const Glyph& a = g[i - 1];
        const Glyph& b = g[j];
        // the blank that joins two lines of an item stays (a worn character's box may be a
        // speck of it, above or below its neighbour's: "ネ" read from a dot, then a long vowel;
        // centres closer than half a character still stand in one row)
        const int size = std::max(glyphSize(a), glyphSize(b));
        auto near = [size](int a0, int a1, int b0, int b1) {
            return std::min(a1, b1) > std::max(a0, b0) || std::abs((a0 + a1) - (b0 + b1)) < size;
        };
        const bool sameRow = near(a.box.top, a.box.bottom(), b.box.top, b.box.bottom());
        const bool sameColumn = near(a.box.left, a.box.right(), b.box.left, b.box.right());
        if (!sameRow && !sameColumn) {
            i = j;
            continue;
        }
        const bool horizontal = sameRow;
        const int gap = horizontal ? b.box.left - a.box.right() : b.box.top - a.box.bottom();
        const bool placed = a.placed && b.placed && a.box.width > 0 && b.box.width > 0;
        if (all || !placed || gap < size * 0.45) g.erase(g.begin() + i, g.begin() + j);
        else i = j;
    }
}

struct Placer {
    Items items;
    int language = 0;

    bool free(int n) const { return items[n - 1].glyphs.empty(); }
    void put(int n, Glyphs g, bool append = false, bool keepSlash = false)
    {
        g = trimmed(std::move(g), keepSlash);
        if (g.empty()) return;
        auto& dst = items[n - 1].glyphs;
        if (!dst.empty()) {
            if (!append) return;
            dst.push_back(blankGlyph());
        }
        dst.insert(dst.end(), g.begin(), g.end());
    }
    // The first free slot of first..last, or the last one (appended).
    void slot(int first, int last, Glyphs g)
    {
        for (int n = first; n <= last; ++n)
            if (free(n)) return put(n, std::move(g));
    }
};

// A mail label the reader glued to the address ("E-mailyamada@…"): the address starts after it.
std::size_t afterMailLabel(const Glyphs& g, const Keyed& k, std::size_t a)
{
    static const char* const kGlued[] = {"E-mail", "E-Mail", "E-MAIL", "e-mail", "Email", "EMAIL", "EMail", "email", "Mail", "mail"};
    const std::size_t at = k.offset[a];
    for (const char* l : kGlued) {
        const std::string_view lt(l);
        if (k.text.compare(at, lt.size(), lt) != 0) continue;
        const std::size_t b = k.glyphAt(at + lt.size() - 1) + 1;
        // the rest must still hold a user name before the "@"
        if (b < g.size() && keyOf(g[b].ch) != "@") return b;
    }
    // its last letter misread as well ("e-maitkimura@…"): a hyphened label is no user name
    for (const char* l : {"E-mai", "e-mai", "E-Mai", "E-MAI"}) {
        const std::string_view lt(l);
        if (k.text.compare(at, lt.size(), lt) != 0) continue;
        const std::size_t last = k.glyphAt(at + lt.size() - 1) + 1;
        if (last + 1 < g.size() && std::string_view("lLI1|!it").find(keyOf(g[last].ch)) != std::string_view::npos &&
            keyOf(g[last].ch).size() == 1 && keyOf(g[last + 1].ch) != "@")
            return last + 1;
    }
    // or its "i" ("e-marlkimura@…")
    for (const char* l : {"E-ma", "e-ma", "E-Ma", "E-MA"}) {
        const std::string_view lt(l);
        if (k.text.compare(at, lt.size(), lt) != 0) continue;
        const std::size_t i = k.glyphAt(at + lt.size() - 1) + 1;
        if (i + 2 < g.size() && isLatinLetter(codeOf(keyOf(g[i].ch))) && keyOf(g[i + 1].ch) == "l" &&
            keyOf(g[i + 2].ch) != "@")
            return i + 2;
    }
    return a;
}

bool webLike(std::string t)
{
    for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return contains(t, "www") || contains(t, "http");
}

// A mail address whose "@" the reader took for a letter ("y.sakamotoGkoyo-denki.co.jp",
// "i.aokiechuo-sekkei.jp"): where one character alone has "@" among the reader's alternatives
// and the whole of g is an address with it, that character is the "@".
// A glyph the reader offered "@" or a look-alike of a worn one for ("«", "¢", "©").
bool atLike(const Glyph& x)
{
    return std::any_of(x.candidates.begin(), x.candidates.end(), [](const std::string& c) {
        return keyOf(c) == "@" || c == "«" || c == "¢" || c == "©";
    });
}

void mendMissingAt(Glyphs& g)
{
    const Keyed k = keyed(g);
    if (k.text.find('@') != std::string::npos) return;
    std::size_t at = g.size();
    for (std::size_t i = 1; i + 1 < g.size(); ++i) {
        if (!atLike(g[i])) continue;
        const std::string t = k.text.substr(0, k.offset[i]) + "@" + k.text.substr(k.offset[i + 1]);
        if (!std::regex_match(t, mailRe())) continue;
        if (at != g.size()) return; // two places it could stand
        at = i;
    }
    if (at == g.size()) return;
    g[at].ch = "@";
    g[at].status = kCorrected;
    std::erase(g[at].candidates, "@");
    g[at].candidates.insert(g[at].candidates.begin(), "@");
}

// After the postal mark, a code worn into letters and marks of like shape ("SIO)-00O1",
// "950 00S7") or with a speck read before it ("行860'0806"): three digits or their look-alikes,
// a dash, quote, dot or blank, and four more, brackets the reader saw in between left out. At
// least three must have been read as digits. Empty where the text holds no such code; end is
// where the code stops.
Glyphs wornPostalCode(const Glyphs& g, std::size_t& end)
{
    auto digitOf = [](const std::string& k) -> const char* {
        static const char* const kLike[][2] = {{"O", "0"}, {"o", "0"}, {"D", "0"}, {"Q", "0"}, {"I", "1"}, {"l", "1"},
                                               {"|", "1"}, {"i", "1"}, {"Z", "2"}, {"z", "2"}, {"S", "5"}, {"s", "5"},
                                               {"B", "8"}, {"G", "6"}};
        for (const auto& l : kLike)
            if (k == l[0]) return l[1];
        return nullptr;
    };
    std::size_t i = 0;
    // (one speck read as a character before the code)
    if (g.size() > 1 && !isDigit(keyOf(g[0].ch)) && !digitOf(keyOf(g[0].ch)) && isDigit(keyOf(g[1].ch))) i = 1;
    Glyphs code;
    int read = 0, sure = 0;
    bool dash = false;
    for (; i < g.size() && read < 7; ++i) {
        const std::string k = keyOf(g[i].ch);
        if (k == "(" || k == ")" || k == "[" || k == "]") continue;
        if (read == 3 && !dash && (k == "-" || k == "'" || k == "." || k == "," || isBlank(g[i]))) {
            dash = true;
            Glyph d = g[i];
            d.ch = "-";
            if (k != "-") {
                d.status = kCorrected;
                d.candidates.insert(d.candidates.begin(), "-");
            }
            code.push_back(d);
            continue;
        }
        const char* like = digitOf(k);
        if (!isDigit(k) && !like) break;
        Glyph x = g[i];
        if (isDigit(k)) {
            ++sure;
            x.ch = k;
        } else {
            setChar(x, like);
        }
        code.push_back(x);
        ++read;
    }
    // (an eighth digit read goes with the code: which digit is too many the index tells; more
    // digits, and the reading is too far gone to part the code from what follows)
    if (read == 7 && i < g.size() && isDigit(keyOf(g[i].ch))) {
        if (i + 1 < g.size() && isDigit(keyOf(g[i + 1].ch))) return {};
        code.push_back(g[i]);
        code.back().ch = keyOf(g[i].ch);
        ++i;
    }
    if (read != 7 || !dash || sure < 3) return {};
    end = i;
    return code;
}

// The glyphs the reader set a blank before (known again by their whole boxes: the reader's rough
// boxes overlap): where a mark of an address wore away, the gap it left is read as a blank. Only
// a gap as wide as three fifths of a small letter is one: the reader also sets blanks where
// letters stand a little apart (Latin set sideways in a column comes back a letter a word).
using Gaps = std::vector<std::array<int, 4>>;

std::array<int, 4> boxKey(const Glyph& x) { return {x.box.left, x.box.top, x.box.width, x.box.height}; }

Gaps gapsBefore(const Glyphs& g)
{
    std::vector<int> heights;
    for (const Glyph& x : g) {
        const std::string k = keyOf(x.ch);
        if (x.placed && x.box.height > 0 && k.size() == 1 && std::strchr("acemnorsuvwxz", k[0]))
            heights.push_back(x.box.height);
    }
    if (heights.size() < 3) return {};
    std::nth_element(heights.begin(), heights.begin() + static_cast<std::ptrdiff_t>(heights.size() / 2), heights.end());
    const int xHeight = heights[heights.size() / 2];
    Gaps out;
    for (std::size_t i = 2; i < g.size(); ++i) {
        if (isBlank(g[i]) || !g[i].placed || !isBlank(g[i - 1]) || isBlank(g[i - 2]) || !g[i - 2].placed) continue;
        if ((g[i].box.left - g[i - 2].box.right()) * 5 >= xHeight * 3) out.push_back(boxKey(g[i]));
    }
    return out;
}

bool hostChar(const Glyph& x)
{
    const std::string k = keyOf(x.ch);
    return isDigit(k) || (k.size() == 1 && isLatinLetter(codeOf(k)));
}

// The mark a gap inside a host name stands for: before the domain's last label ("jp", "com") or
// a second-level name with it ("co.jp") a dot, elsewhere a dash ("aozora pub.jp").
// A gap splitting such a second-level name ("c o.jp") stands for no mark.
const char* gapMark(std::string piece, std::string rest)
{
    for (char& c : rest) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (char& c : piece) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    static const std::regex second(R"((co|ne|or|ac|go|ed|lg|gr)\.[a-z]{2,3})");
    if (std::regex_match(piece + rest, second)) return "";
    if (rest.find('.') == std::string::npos) return rest.size() <= 3 ? "." : "-";
    return std::regex_match(rest, second) ? "." : "-";
}

// The marks worn away inside the host name g[from, to) of an address, where the reader saw a
// gap (gapsBefore) between two of its letters. Returns the host's new end.
std::size_t marksAtGaps(Glyphs& g, const Gaps& gaps, std::size_t from, std::size_t to)
{
    for (std::size_t i = to; i-- > from + 1;) {
        if (!g[i].placed || std::find(gaps.begin(), gaps.end(), boxKey(g[i])) == gaps.end()) continue;
        if (!hostChar(g[i - 1]) || !hostChar(g[i])) continue;
        std::string rest, piece;
        for (std::size_t x = i; x < to; ++x) rest += keyOf(g[x].ch);
        for (std::size_t x = i; x > from && hostChar(g[x - 1]); --x) piece.insert(0, keyOf(g[x - 1].ch));
        const Glyphs mark = putBack(gapMark(piece, rest));
        if (mark.empty()) continue;
        g.insert(g.begin() + static_cast<std::ptrdiff_t>(i), mark.begin(), mark.end());
        ++to;
    }
    return to;
}

// A mail address (g, blanks as read) whose "@" wore away or into a letter ("tanaka maruyama
// k.co.jp", "endow aozora pub.jp"). The card prints its domain again in its web address (host):
// where the rest after a gap reads as that host, give or take a character, the gap is the "@",
// or the letter before it where the reader offered a look-alike of "@" for that letter. Without
// a web address only such a letter before a gap is taken, and only where the rest is a domain.
void placeWornAt(Glyphs& g, const std::string& host)
{
    if (keyed(g).text.find('@') != std::string::npos) return;
    static const std::regex domainShape(R"([a-z0-9]+([.\-][a-z0-9]+)+)");
    int bestScore = 1 << 20;
    std::size_t best = g.size();
    bool tie = false;
    for (std::size_t i = 1; i + 1 < g.size(); ++i) {
        const bool gap = isBlank(g[i]) && !isBlank(g[i - 1]) && !isBlank(g[i + 1]);
        const bool letter = hostChar(g[i]) && isBlank(g[i + 1]) && !isBlank(g[i - 1]) && i + 2 < g.size();
        if (!gap && !letter) continue;
        const bool like = letter && atLike(g[i]);
        std::string user;
        bool blankInUser = false;
        for (std::size_t x = 0; x < i; ++x) {
            if (isBlank(g[x])) blankInUser = true;
            else user += keyOf(g[x].ch);
        }
        if (user.empty() || !hostChar(g[i - 1])) continue;
        Glyphs d(g.begin() + static_cast<std::ptrdiff_t>(i + 1), g.end());
        while (!d.empty() && isBlank(d.front())) d.erase(d.begin());
        const Gaps gaps = gapsBefore(d);
        std::erase_if(d, isBlank);
        marksAtGaps(d, gaps, 0, d.size());
        std::string dom;
        for (const auto& x : d) dom += keyOf(x.ch);
        for (char& c : dom) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        int score = 0;
        if (!host.empty()) {
            const int dist = static_cast<int>(editDistance(dom, host));
            if (dist > 1 + static_cast<int>(host.size()) / 10) continue;
            score = dist * 4 + (like ? 0 : gap ? 1 : 2);
        } else {
            if (!like || blankInUser || dom.size() < 6 || !std::regex_match(dom, domainShape)) continue;
        }
        if (score < bestScore) {
            bestScore = score;
            best = i;
            tie = false;
        } else if (score == bestScore) {
            tie = true;
        }
    }
    if (best == g.size() || tie) return;
    if (isBlank(g[best])) {
        g[best] = putBack("@").front();
    } else {
        setChar(g[best], "@");
    }
}

struct Segment {
    enum Kind { None, Tel, Fax, Mail, Zip, Url, Mobile } kind = None;
    Glyphs glyphs;
};

std::vector<Segment> splitAtLabels(const Glyphs& g)
{
    const Keyed k = keyed(g);
    struct Hit { std::size_t from, to; Segment::Kind kind; };
    std::vector<Hit> hits;
    for (std::size_t pos = 0; pos < k.text.size();) {
        bool found = false;
        for (const auto& l : kLabels) {
            const std::string_view lt(l.text);
            if (k.text.compare(pos, lt.size(), lt) != 0) continue;
            const std::size_t a = k.glyphAt(pos);
            std::size_t b = k.glyphAt(pos + lt.size() - 1) + 1;
            // (a label set upright in a column whose last letter was read twice, "FaxX", "TELL")
            auto upper = [](char c) { return std::toupper(static_cast<unsigned char>(c)); };
            if (lt.size() > 1 && b + 1 < g.size() && (l.kind == Label::Tel || l.kind == Label::Fax) &&
                keyOf(g[b].ch).size() == 1 && upper(keyOf(g[b].ch)[0]) == upper(lt.back()) &&
                !isLatinLetter(codeOf(keyOf(g[b + 1].ch))))
                ++b;
            // a label is not inside a Latin word ("Telecom", "hotmail")
            // (a mail label the reader glued to its address still is one)
            const bool glued = l.kind != Label::Zip && l.kind != Label::Url && l.kind != Label::Mail && b < g.size() &&
                               isLatinLetter(codeOf(keyOf(g[b].ch))) && lt.size() > 1;
            const bool inside = a > 0 && isLatinLetter(codeOf(keyOf(g[a - 1].ch))) && l.kind != Label::Zip;
            if (glued || inside) continue;
            if (numberOnlyLabel(lt)) {
                // a letter label: at the start of a word, then perhaps "." or ":", then the number
                if (a > 0 && !isBlank(g[a - 1])) continue;
                std::size_t n = b;
                while (n < g.size() && (isBlank(g[n]) || keyOf(g[n].ch) == "." || keyOf(g[n].ch) == ":" ||
                                        g[n].ch == "・" || g[n].ch == "･"))
                    ++n;
                if (n >= g.size() || !(isDigit(keyOf(g[n].ch)) || keyOf(g[n].ch) == "(" || keyOf(g[n].ch) == "+")) continue;
                // "T 100-0001" is the postal mark read as a T: seven digits make a code, a
                // number needs nine
                // (a blank the reader put inside the number, "F.011-249- 7331", is part of it)
                int digits = 0;
                for (std::size_t x = n; x < g.size(); ++x) {
                    const std::string kx = keyOf(g[x].ch);
                    if (isDigit(kx)) ++digits;
                    else if (isBlank(g[x]) && x + 1 < g.size() && isDigit(keyOf(g[x + 1].ch)) && x > n &&
                             (isDigit(keyOf(g[x - 1].ch)) || keyOf(g[x - 1].ch) == "-"))
                        continue;
                    else if (!(kx == "-" || kx == "(" || kx == ")" || kx == "+")) break;
                }
                if (digits == 7 && lt == "T") {
                    hits.push_back({a, b, Segment::Zip});
                    pos = k.offset[b];
                    found = true;
                    break;
                }
                if (digits < 9) continue;
            }
            Segment::Kind kind = static_cast<Segment::Kind>(static_cast<int>(l.kind) + 1);
            // "http" and "www." begin the address and stay; "URL" and "Web" go
            hits.push_back({a, l.kind == Label::Url && !urlWordLabel(lt) ? a : b, kind});
            pos = k.offset[b];
            if (l.kind == Label::Url && !urlWordLabel(lt)) {
                // The address runs over the blanks the reader put in it, up to a word that
                // begins another label or holds a mail address.
                std::size_t e = b;
                while (e < g.size()) {
                    if (isBlank(g[e])) {
                        std::size_t w = e;
                        while (w < g.size() && isBlank(g[w])) ++w;
                        std::string next;
                        for (std::size_t x = w; x < g.size() && !isBlank(g[x]); ++x) next += keyOf(g[x].ch);
                        bool other = next.find('@') != std::string::npos;
                        for (const auto& o : kLabels)
                            if (o.kind != Label::Url && std::string_view(o.text).size() > 1 && next.rfind(o.text, 0) == 0) other = true;
                        if (other) break;
                    }
                    ++e;
                }
                pos = k.offset[e];
            }
            found = true;
            break;
        }
        if (!found) ++pos;
    }
    std::vector<Segment> out;
    std::size_t start = 0;
    Segment::Kind kind = Segment::None;
    for (const auto& h : hits) {
        if (h.from > start || kind != Segment::None)
            out.push_back({kind, Glyphs(g.begin() + start, g.begin() + std::max(start, h.from))});
        kind = h.kind;
        start = h.to;
    }
    out.push_back({kind, Glyphs(g.begin() + start, g.end())});
    for (auto& s : out) s.glyphs = trimmed(std::move(s.glyphs), s.kind == Segment::Url);
    std::erase_if(out, [](const Segment& s) { return s.glyphs.empty(); });
    return out;
}

// A web address on the mail address's line whose blank or label the reader glued to the mail
// address ("…cojpwww.…", "…pubipWeb ww…"): the mail address ends where the web one begins.
std::vector<Segment> splitGluedWeb(std::vector<Segment> segs)
{
    std::vector<Segment> out;
    for (auto& s : segs) {
        const Keyed k = keyed(s.glyphs);
        const std::size_t at = k.text.find('@');
        std::size_t cut = std::string::npos, labelLength = 0;
        if ((s.kind == Segment::Mail || s.kind == Segment::None) && at != std::string::npos)
            for (const char* w : {"www", "Www", "WWW", "http", "Web", "URL"}) {
                // (after the host's first letters: no host is all "www")
                const std::size_t f = k.text.find(w, at + 4);
                if (f >= cut) continue;
                cut = f;
                labelLength = urlWordLabel(w) ? std::strlen(w) : 0;
            }
        if (cut == std::string::npos) {
            out.push_back(std::move(s));
            continue;
        }
        const std::size_t a = k.glyphAt(cut);
        const std::size_t webFrom = labelLength ? k.glyphAt(cut + labelLength - 1) + 1 : a;
        Segment web{Segment::Url, trimmed(Glyphs(s.glyphs.begin() + static_cast<std::ptrdiff_t>(webFrom), s.glyphs.end()), true)};
        s.glyphs = trimmed(Glyphs(s.glyphs.begin(), s.glyphs.begin() + static_cast<std::ptrdiff_t>(a)));
        if (!s.glyphs.empty()) out.push_back(std::move(s));
        if (!web.glyphs.empty()) out.push_back(std::move(web));
    }
    return out;
}

} // namespace

namespace {

// The company line without what a logo beside it was read as: marks before the text, a short
// word before the company's form.
Glyphs withoutLogo(Glyphs g)
{
    auto mark = [](const Glyph& x) {
        const char32_t c = codeOf(keyOf(x.ch));
        return !(isKanji(c) || isKana(c) || isLatinLetter(c) || (c >= '0' && c <= '9') || c == '(' || c == 0xFF08);
    };
    while (!g.empty() && (mark(g.front()) || isBlank(g.front()))) g.erase(g.begin());
    // A speck or a logo's edge read as one or two Latin marks glued before the company's form
    // ("(O株式会社…"): no Japanese company name starts with them.
    for (std::size_t n = 1; n <= 2 && n < g.size(); ++n) {
        bool latin = true;
        for (std::size_t k = 0; k < n; ++k) latin = latin && codeOf(keyOf(g[k].ch)) < 0x80 && !isBlank(g[k]);
        if (!latin) break;
        std::string after;
        for (std::size_t k = n; k < g.size() && k < n + 4; ++k) after += g[k].ch;
        if (after == "株式会社" || after == "有限会社" || after == "合同会社" || after == "合資会社") {
            g.erase(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(n));
            break;
        }
    }
    std::vector<Glyphs> ws = words(g);
    // A logo reads as marks, letters or unsure characters, or stands off from the text; a
    // surely read word of kanji or kana set close before the company's form is its name
    // ("丸山 建設株式会社").
    auto logoLike = [&] {
        if (ws.size() < 2) return false;
        for (const Glyph& x : ws[0]) {
            const char32_t c = codeOf(keyOf(x.ch));
            if (!(isKanji(c) || isKana(c)) || x.confidence < 90 || !x.placed) return true;
        }
        const Glyph &last = ws[0].back(), &next = ws[1].front();
        if (!next.placed || next.box.height <= 0) return true;
        return next.box.left - last.box.right() > next.box.height * 6 / 10;
    };
    if (ws.size() >= 2 && ws[0].size() <= 2 && !hasWord(textOf(ws[0]), kCompanyWords) && logoLike()) {
        std::vector<Glyphs> rest(ws.begin() + 1, ws.end());
        if (hasWord(textOf(joinWords(rest)), kCompanyWords)) return joinWords(rest);
    }
    return g;
}

// The host name of a web address: after its scheme and "www.", up to its path.
void hostRange(const Glyphs& g, std::size_t& from, std::size_t& to)
{
    const Keyed k = keyed(g);
    std::size_t a = 0;
    const std::size_t scheme = k.text.find("://");
    if (scheme != std::string::npos) a = scheme + 3;
    if (k.text.compare(a, 4, "www.") == 0) a += 4;
    const std::size_t slash = k.text.find('/', a);
    from = a < k.text.size() ? k.glyphAt(a) : g.size();
    to = slash == std::string::npos ? g.size() : k.glyphAt(slash);
}

// "www" as worn print reads it after the scheme ("ww.", "avww.", "wavw.", "www“"): a first label
// of w's and the strokes they fall into, two w's among them, is "www", and a quote after it its dot.
void mendWww(Glyphs& g)
{
    const Keyed k = keyed(g);
    const std::size_t scheme = k.text.find("://");
    if (scheme == std::string::npos) return;
    const std::size_t from = k.glyphAt(scheme + 2) + 1;
    std::size_t end = from;
    int ws = 0;
    while (end < g.size() && end - from < 6) {
        const std::string c = keyOf(g[end].ch);
        if (c != "w" && c != "v" && c != "a" && c != "n") break;
        ws += c == "w";
        ++end;
    }
    if (end - from < 2 || end - from > 5 || ws < 2 || end + 4 >= g.size()) return;
    const std::string mark = g[end].ch;
    const bool quote = mark == "“" || mark == "”" || mark == "\"" || mark == "'" || mark == "‘" || mark == "’" || mark == "`";
    if (mark != "." && !quote) return;
    if (quote) setChar(g[end], ".");
    if (end - from == 3 && ws == 3) return;
    g.erase(g.begin() + static_cast<std::ptrdiff_t>(from), g.begin() + static_cast<std::ptrdiff_t>(end));
    const Glyphs www = putBack("www");
    g.insert(g.begin() + static_cast<std::ptrdiff_t>(from), www.begin(), www.end());
}

// A web address as the memo keeps it: no blanks, its scheme, dots, domain and marks put right.
Glyphs webAddress(Glyphs g)
{
    const Gaps gaps = gapsBefore(g);
    std::erase_if(g, isBlank);
    for (auto& x : g)
        if (x.ch == "|" && x.status != kCorrected) {
            x.ch = "l";
            x.status = kCorrected;
            x.candidates.insert(x.candidates.begin(), "l");
        }
    repairScheme(g);
    mendAddressDots(g);
    repairDomain(g);
    lowerLatin(g);
    mendWww(g);
    // (a dot seen twice: no name holds two together)
    for (std::size_t i = 1; i < g.size(); ++i)
        if (keyOf(g[i].ch) == "." && keyOf(g[i - 1].ch) == ".") g.erase(g.begin() + static_cast<std::ptrdiff_t>(i--));
    std::size_t from = 0, to = 0;
    hostRange(g, from, to);
    if (from < to) marksAtGaps(g, gaps, from, to);
    return g;
}

// The host of the card's first web address, in small letters ("" where it has none).
std::string cardWebHost(const std::vector<Line>& lines)
{
    for (const Line& l : lines)
        for (const auto& s : splitGluedWeb(splitAtLabels(l.glyphs))) {
            if (s.kind != Segment::Url) continue;
            const Glyphs g = webAddress(s.glyphs);
            std::size_t from = 0, to = 0;
            hostRange(g, from, to);
            std::string host;
            for (std::size_t i = from; i < to; ++i) host += keyOf(g[i].ch);
            for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (host.size() >= 5 && host.find('.') != std::string::npos) return host;
        }
    return std::string();
}

// The company's name in Latin letters (an English company line, a memo) and its domain
// ("Chuo Sekkei Co., Ltd.", "chuo-sekkei.jp") spell it again: where a word or two of the line
// read with a letter worn ("Chao Sekkei", "Mira:Giken") match the domain's first label but for
// it, letter for letter, the domain's letter is put in.
void agreeCompanyWithDomain(Items& items)
{
    std::string domain;
    for (int n : {kMemo, kMemo2, kMail, kMail2}) {
        const Glyphs& g = items[n - 1].glyphs;
        std::string t = textOf(g);
        std::size_t a = 0;
        if (n == kMail || n == kMail2) {
            a = t.find('@');
            if (a == std::string::npos) continue;
            ++a;
        } else {
            if (t.compare(0, 4, "http") != 0 && t.compare(0, 4, "www.") != 0) continue;
            std::size_t from = 0, to = 0;
            hostRange(g, from, to);
            t = textOf(Glyphs(g.begin() + static_cast<std::ptrdiff_t>(from), g.begin() + static_cast<std::ptrdiff_t>(to)));
        }
        const std::size_t dot = t.find('.', a);
        if (dot == std::string::npos) continue;
        domain = t.substr(a, dot - a);
        break;
    }
    std::string target; // the label's letters without its dashes
    for (char c : domain) {
        if (c == '-') continue;
        if (c < 'a' || c > 'z') return;
        target += c;
    }
    if (target.size() < 6) return;
    for (int n : {kMemo, kMemo2}) {
        Glyphs& g = items[n - 1].glyphs;
        const std::string t = textOf(g);
        if (t.compare(0, 4, "http") == 0 || t.compare(0, 4, "www.") == 0) continue;
        // one or two words from each word's start, their blanks left out
        for (std::size_t i = 0; i < g.size(); ++i) {
            if (isBlank(g[i]) || (i > 0 && !isBlank(g[i - 1]))) continue;
            std::vector<std::size_t> at;
            for (std::size_t x = i; x < g.size() && at.size() < target.size(); ++x) {
                if (isBlank(g[x])) {
                    if (x + 1 < g.size() && isBlank(g[x + 1])) break;
                    continue;
                }
                if (g[x].ch.size() != 1) break;
                at.push_back(x);
            }
            if (at.size() != target.size()) continue;
            const std::size_t after = at.back() + 1;
            if (after < g.size() && !isBlank(g[after]) && isLatinLetter(codeOf(g[after].ch))) continue;
            std::vector<std::size_t> wrong;
            for (std::size_t x = 0; x < at.size(); ++x)
                if (std::tolower(static_cast<unsigned char>(g[at[x]].ch[0])) != target[x]) wrong.push_back(x);
            if (wrong.empty()) return;
            if (wrong.size() > 1) continue;
            Glyph& w = g[at[wrong[0]]];
            const bool capital = at[wrong[0]] == 0 || isBlank(g[at[wrong[0]] - 1]) ||
                                 std::isupper(static_cast<unsigned char>(w.ch[0]));
            const char c = capital ? static_cast<char>(std::toupper(static_cast<unsigned char>(target[wrong[0]])))
                                   : target[wrong[0]];
            const std::string ch(1, c);
            setChar(w, ch.c_str());
            return;
        }
    }
}

} // namespace

Items classify(const std::vector<Line>& lines, int language)
{
    Placer p;
    p.language = language;
    std::vector<bool> used(lines.size(), false);
    std::vector<Glyphs> leftovers(lines.size());
    int zipCount = 0;
    int lastAddressItem = 0;   // the address item the previous line filled, for continuations
    // The last line that filled an address and its item: a building line set right under it
    // continues it though another block's line (a big name beside it) comes between them in
    // reading order.
    std::size_t addressLine = lines.size();
    int addressLineItem = 0;
    auto underAddress = [&](std::size_t i) {
        if (addressLine >= lines.size() || !addressLineItem) return false;
        const Box &a = lines[addressLine].box, &b = lines[i].box;
        const int gap = b.top - a.bottom();
        const int overlap = std::min(a.right(), b.right()) - std::max(a.left, b.left);
        return !lines[i].vertical && !lines[addressLine].vertical && gap >= 0 &&
               gap < 2 * std::max(lines[addressLine].charSize, lines[i].charSize) && overlap > 0;
    };
    int pendingAddressItem = 0; // the address item a postal code line announced
    int biggest = 0;
    for (const Line& l : lines) biggest = std::max(biggest, l.charSize);
    const std::string webHost = cardWebHost(lines);
    const bool columns = std::any_of(lines.begin(), lines.end(), [](const Line& l) { return l.vertical; });

    for (std::size_t i = 0; i < lines.size(); ++i) {
        Glyphs lineGlyphs = lines[i].glyphs;
        fixDigitsInRuns(lineGlyphs);
        if (language == 0 && lines[i].vertical) mendUprightLongVowel(lineGlyphs);
        if (language == 0) {
            const std::size_t labelled = lineGlyphs.size();
            dropOfficeLabel(lineGlyphs);
            // An office's code after the first address was read without one (its code lost, or
            // glued to it): the code and the address after it are the next office's.
            if (lineGlyphs.size() < labelled && zipCount == 0 && !p.free(kAddress)) zipCount = 1;
            mendZipDash(lineGlyphs);
            mendCompanyForm(lineGlyphs);
        }
        // the name's line (the card's biggest) keeps the blank between family and given name
        if (lines[i].charSize < biggest * 0.8) closeCjkBlanks(lineGlyphs, false);
        const std::vector<Segment> segs = splitGluedWeb(splitAtLabels(lineGlyphs));
        bool consumed = false;
        int addressThisLine = 0;
        std::vector<Glyphs> rest;
        // A postal code read at the start of a line: the address after it (if any) is the code's own.
        auto putCode = [&](const Glyphs& code, Glyphs after) {
            p.put(kZip + zipCount, code);
            pendingAddressItem = kAddress + zipCount;
            ++zipCount;
            after = trimmed(std::move(after));
            if (after.empty()) return;
            p.put(pendingAddressItem, after, true);
            addressThisLine = pendingAddressItem;
            pendingAddressItem = 0;
        };
        for (const Segment& s : segs) {
            Glyphs g = s.glyphs;
            // A mail address has no blanks: what the reader took for one (after a dot) goes.
            Gaps gaps;
            if (s.kind == Segment::Mail) placeWornAt(g, webHost);
            if (textOf(g).find('@') != std::string::npos || s.kind == Segment::Mail) {
                gaps = gapsBefore(g);
                std::erase_if(g, [](const Glyph& x) { return isBlank(x) && !x.placed; });
                // the dot after an initial ("h:sato@", "a,.watanabe@"): a colon after a lone first
                // letter is that dot, a comma beside it the dot seen twice
                for (std::size_t x = 1; x + 1 < g.size(); ++x) {
                    const bool atAfter = textOf(Glyphs(g.begin() + x, g.end())).find('@') != std::string::npos;
                    if (!atAfter) break;
                    const std::string kx = keyOf(g[x].ch);
                    if ((kx == "," || kx == ";") && (keyOf(g[x - 1].ch) == "." || keyOf(g[x + 1].ch) == ".")) {
                        g.erase(g.begin() + static_cast<std::ptrdiff_t>(x));
                        --x;
                    } else if ((kx == ":" || kx == ";") && x == 1 && isLatinLetter(codeOf(keyOf(g[0].ch))) &&
                               isLatinLetter(codeOf(keyOf(g[2].ch)))) {
                        setChar(g[x], ".");
                    }
                }
                // a comma between letters of a mail address is its dot
                for (std::size_t x = 1; x + 1 < g.size(); ++x)
                    if ((g[x].ch == "," || g[x].ch == "，") && isLatinLetter(codeOf(keyOf(g[x - 1].ch))) &&
                        isLatinLetter(codeOf(keyOf(g[x + 1].ch)))) {
                        g[x].ch = ".";
                        g[x].status = kCorrected;
                        g[x].candidates.insert(g[x].candidates.begin(), ".");
                    }
            }
            // (a web address, whose label the reader lost, has no "@" to find)
            if (s.kind == Segment::Mail || (s.kind == Segment::None && std::none_of(g.begin(), g.end(), isBlank) &&
                                            !webLike(textOf(g))))
                mendMissingAt(g);
            if (!gaps.empty()) {
                // (only where the host runs to the end: more after it is another field glued on)
                const std::size_t at = keyed(g).text.find('@');
                std::size_t end = at == std::string::npos ? g.size() : keyed(g).glyphAt(at) + 1;
                while (end < g.size() && (hostChar(g[end]) || keyOf(g[end].ch) == "." || keyOf(g[end].ch) == "-")) ++end;
                if (at != std::string::npos && end == g.size()) marksAtGaps(g, gaps, keyed(g).glyphAt(at), g.size());
            }
            // An address without its label whose domain lost the dot before "jp" ("m.aoki@mirai-gikenyp")
            // or took a colon for a dot ("maiI:fujita@koyo-denki:co.jp") is still one.
            if (s.kind == Segment::None && keyed(g).text.find('@') != std::string::npos &&
                !std::regex_search(keyed(g).text, mailRe())) {
                Glyphs t = g;
                mendAddressDots(t);
                repairDomain(t);
                if (std::regex_search(keyed(t).text, mailRe())) g = std::move(t);
            }
            const Keyed k = keyed(g);
            std::smatch m;
            switch (s.kind) {
            case Segment::Mail:
                if (std::regex_search(k.text, m, mailRe())) {
                    std::size_t a = k.glyphAt(m.position(0));
                    const std::size_t b = k.glyphAt(m.position(0) + m.length(0) - 1) + 1;
                    a = afterMailLabel(g, k, a);
                    p.slot(kMail, kMail2, Glyphs(g.begin() + a, g.begin() + b));
                } else {
                    p.slot(kMail, kMail2, g);
                }
                consumed = true;
                continue;
            case Segment::Tel:
            case Segment::Mobile:
            case Segment::Fax: {
                std::size_t a = 0, b = g.size();
                if (findPhone(g, a, b)) {
                    if (language == 0) narrowPhone(g, a, b);
                    Glyphs num(g.begin() + a, g.begin() + b);
                    fixNumber(num);
                    if (language == 0) mendWornDashes(num);
                    if (language == 0 && lines[i].vertical) flatOnesAreDashes(num);
                    if (language == 0) fixDashReadAsOne(num);
                    if (language == 0) fixTrunkPrefix(num);
                    if (language == 0) dashesForBlanks(num);
                    if (s.kind == Segment::Fax) p.slot(kFax, kFax3, num);
                    else p.slot(kTel, kTel3, num);
                    if (b < g.size()) rest.push_back(Glyphs(g.begin() + b, g.end()));
                } else {
                    rest.push_back(g);
                }
                consumed = true;
                continue;
            }
            case Segment::Zip:
            case Segment::None: {
                if (std::regex_search(k.text, m, mailRe())) {
                    const std::size_t from = k.glyphAt(m.position(0));
                    const std::size_t b = k.glyphAt(m.position(0) + m.length(0) - 1) + 1;
                    const std::size_t a = afterMailLabel(g, k, from);
                    p.slot(kMail, kMail2, Glyphs(g.begin() + a, g.begin() + b));
                    consumed = true;
                    if (from > 0) rest.push_back(Glyphs(g.begin(), g.begin() + from));
                    if (b < g.size()) rest.push_back(Glyphs(g.begin() + b, g.end()));
                    continue;
                }
                // The postal mark read as a look-alike ("T", "丁", "干") still starts a code.
                const std::string firstKey = g.empty() ? std::string() : keyOf(g[0].ch);
                bool markLike = firstKey == "T" || firstKey == "丁" || firstKey == "干" || firstKey == "〒";
                // Worn further, it reads as "TF", "F" or "+": one or two such shapes, then the code.
                std::size_t markEnd = 0;
                while (markEnd < g.size() && markEnd < 2 &&
                       (g[markEnd].ch == "T" || g[markEnd].ch == "F" || g[markEnd].ch == "+" || g[markEnd].ch == "〒"))
                    ++markEnd;
                const bool wornMark = markEnd > 0 && markEnd < g.size() && !(markEnd == 1 && g[0].ch == "T") &&
                                      (isBlank(g[markEnd]) || isDigit(keyOf(g[markEnd].ch)));
                markLike = markLike || wornMark;
                // "〒980-0021" read sideways as "7980-0021": the mark taken for a digit.
                static const std::regex markDigit(R"(^[7T]([0-9]{3}-[0-9]{4})$)");
                std::smatch md;
                if (std::regex_search(k.text, md, markDigit) && zipCount < 2) {
                    Glyphs code(g.begin() + 1, g.end());
                    fixNumber(code);
                    p.put(kZip + zipCount, code);
                    pendingAddressItem = kAddress + zipCount;
                    ++zipCount;
                    consumed = true;
                    continue;
                }
                // A code set upright in a column whose dash read as "1" ("22010012神奈川県…"):
                // three digits, one, four digits, then the address.
                static const std::regex strokeDash(R"(^([0-9]{3})[1l]([0-9]{4})(?![0-9\-]))");
                std::smatch sd;
                if (zipCount < 2 && std::regex_search(k.text, sd, strokeDash) && k.glyphAt(0) == 0 &&
                    looksLikeAddress(k.text.substr(sd.length(0)), language)) {
                    Glyphs code(g.begin(), g.begin() + 8);
                    code[3].ch = "-";
                    code[3].status = kCorrected;
                    code[3].candidates.insert(code[3].candidates.begin(), "-");
                    putCode(code, Glyphs(g.begin() + 8, g.end()));
                    consumed = true;
                    continue;
                }
                // The same code alone in its column ("10310023"): eight digits, the fourth a one.
                static const std::regex strokeDashAlone(R"(^[0-9]{3}[1l][0-9]{4}$)");
                if (zipCount < 2 && lines[i].vertical && k.glyphAt(0) == 0 && g.size() == 8 &&
                    std::regex_match(k.text, strokeDashAlone)) {
                    Glyphs code = g;
                    code[3].ch = "-";
                    code[3].status = kCorrected;
                    code[3].candidates.insert(code[3].candidates.begin(), "-");
                    putCode(code, {});
                    consumed = true;
                    continue;
                }
                bool zipAtStart = std::regex_search(k.text, m, zipRe()) &&
                                  (s.kind == Segment::Zip || k.glyphAt(m.position(2)) <= 1 ||
                                   (markLike && k.glyphAt(m.position(2)) <= 2) ||
                                   (wornMark && k.glyphAt(m.position(2)) <= markEnd + 1));
                std::size_t wornEnd = 0;
                if (!zipAtStart && s.kind == Segment::Zip && zipCount < 2) {
                    Glyphs code = wornPostalCode(g, wornEnd);
                    if (!code.empty()) {
                        putCode(code, Glyphs(g.begin() + static_cast<std::ptrdiff_t>(wornEnd), g.end()));
                        consumed = true;
                        continue;
                    }
                }
                if (!zipAtStart && s.kind == Segment::Zip) {
                    // After the postal mark a misread code still is the code: its digits up
                    // to the first blank (the dictionary puts it right by the address).
                    static const std::regex loose(R"(^([0-9][0-9\-]{4,9}[0-9]))");
                    zipAtStart = std::regex_search(k.text, m, loose);
                    if (zipAtStart) {
                        const std::size_t b = k.glyphAt(m.position(1) + m.length(1) - 1) + 1;
                        Glyphs code(g.begin(), g.begin() + b);
                        fixNumber(code);
                        const int slot = zipCount < 2 ? kZip + zipCount : 0;
                        if (slot) p.put(slot, code);
                        ++zipCount;
                        pendingAddressItem = slot ? kAddress + (slot - kZip) : 0;
                        Glyphs after = trimmed(Glyphs(g.begin() + b, g.end()));
                        if (!after.empty() && pendingAddressItem) {
                            p.put(pendingAddressItem, after, true);
                            addressThisLine = pendingAddressItem;
                            pendingAddressItem = 0;
                        }
                        consumed = true;
                        continue;
                    }
                }
                if (zipAtStart) {
                    const std::size_t a = k.glyphAt(m.position(2)), b = k.glyphAt(m.position(2) + m.length(2) - 1) + 1;
                    Glyphs code(g.begin() + a, g.begin() + b);
                    fixNumber(code);
                    const int slot = zipCount < 2 ? kZip + zipCount : 0;
                    if (slot) p.put(slot, code);
                    ++zipCount;
                    pendingAddressItem = slot ? kAddress + (slot - kZip) : 0;
                    Glyphs after = trimmed(Glyphs(g.begin() + b, g.end()));
                    if (!after.empty() && pendingAddressItem) {
                        p.put(pendingAddressItem, after, true);
                        addressThisLine = pendingAddressItem;
                        pendingAddressItem = 0;
                    }
                    consumed = true;
                    continue;
                }
                std::size_t a = 0, b = 0;
                if (findPhone(g, a, b) && !looksLikeAddress(textOf(g), language)) {
                    if (language == 0) narrowPhone(g, a, b);
                    Glyphs num(g.begin() + a, g.begin() + b);
                    fixNumber(num);
                    if (language == 0) mendWornDashes(num);
                    if (language == 0 && lines[i].vertical) flatOnesAreDashes(num);
                    if (language == 0) fixDashReadAsOne(num);
                    if (language == 0) fixTrunkPrefix(num);
                    if (language == 0) dashesForBlanks(num);
                    p.slot(kTel, kTel3, num);
                    consumed = true;
                    if (a > 0) rest.push_back(Glyphs(g.begin(), g.begin() + a));
                    if (b < g.size()) rest.push_back(Glyphs(g.begin() + b, g.end()));
                    continue;
                }
                rest.push_back(g);
                continue;
            }
            case Segment::Url: {
                // A web address has no blanks; the memo keeps it, before the lines left over.
                g = webAddress(std::move(g));
                if (!g.empty()) {
                    if (p.free(kMemo)) p.put(kMemo, g, false, true);
                    else p.put(kMemo2, g, true, true);
                }
                consumed = true;
                continue;
            }
            }
        }
        // What is left of the line: an address, a continuation of one, or a line for the
        // keyword and size rules below.
        Glyphs left;
        for (auto& r : rest) {
            r = trimmed(std::move(r));
            if (r.empty()) continue;
            if (!left.empty()) left.push_back(blankGlyph());
            left.insert(left.end(), r.begin(), r.end());
        }
        std::string t = textOf(left);
        if (!left.empty() && looksLikeAddress(t, language) && !hasWord(t, kCompanyWords)) {
            // A postal code at the end of the address, as Latin addresses put it.
            const Keyed lk = keyed(left);
            std::smatch zm;
            if (std::regex_search(lk.text, zm, zipRe()) && zipCount < 2) {
                const std::size_t a = lk.glyphAt(zm.position(2)), b = lk.glyphAt(zm.position(2) + zm.length(2) - 1) + 1;
                if (b == left.size()) {
                    Glyphs code(left.begin() + a, left.end());
                    fixNumber(code);
                    p.put(kZip + zipCount, code);
                    pendingAddressItem = kAddress + zipCount;
                    ++zipCount;
                    left.erase(left.begin() + a, left.end());
                    left = trimmed(std::move(left));
                }
            }
            int target = pendingAddressItem;
            if (!target) target = p.free(kAddress) ? kAddress : p.free(kAddress2) ? kAddress2 : kAddress2;
            p.put(target, left, true);
            pendingAddressItem = 0;
            addressThisLine = target;
            left.clear();
        } else if (!left.empty() && (lastAddressItem || underAddress(i)) && !consumed && looksLikeBuilding(t)) {
            const int item = lastAddressItem ? lastAddressItem : addressLineItem;
            p.put(item, left, true);
            addressThisLine = item;
            left.clear();
        }
        lastAddressItem = addressThisLine;
        if (addressThisLine) {
            addressLine = i;
            addressLineItem = addressThisLine;
        }
        if (left.empty()) {
            used[i] = true;
            continue;
        }
        // A title or department and the name's reading in hiragana read as one column
        // ("取締役よしだおさむ", "総務部えんどうみさき"): the reading goes on to the name rules (no
        // title or department is written in hiragana).
        Glyphs readingAfterTitle;
        if (language == 0 && !hasWord(t, kCompanyWords)) {
            std::size_t from = left.size();
            int hiragana = 0;
            while (from > 0 && (isBlank(left[from - 1]) ||
                                (codeOf(left[from - 1].ch) >= 0x3041 && codeOf(left[from - 1].ch) <= 0x309F))) {
                hiragana += !isBlank(left[from - 1]);
                --from;
            }
            std::string head;
            for (std::size_t x = 0; x < from; ++x)
                if (!isBlank(left[x])) head += left[x].ch;
            const bool titleEnds = std::any_of(std::begin(kTitleWords), std::end(kTitleWords),
                                               [&](const char* w) { return head.ends_with(w); });
            if (hiragana >= 3 && (titleEnds || endsWithUnitWord(head))) {
                readingAfterTitle = trimmed(Glyphs(left.begin() + static_cast<std::ptrdiff_t>(from), left.end()));
                left = trimmed(Glyphs(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(from)));
                t = textOf(left);
            }
        }
        // Keyword rules, word by word: company, then title words, then department words. The
        // words of a title or department line are whole again first ("執行 役員").
        // (not on the name's line: a name of two kanji may lie one character from a title)
        if (language == 0 && !hasWord(t, kCompanyWords)) {
            mendTitleKana(left);
            if (lines[i].charSize < biggest * 0.8) mendTitle(left);
            t = textOf(left);
        }
        // A blank before a title word in kana ("企画層 マネージャー") parts a department
        // worn past its unit word from the title: it stays when the other blanks go.
        std::size_t partAt = 0;
        if (language == 0) {
            const std::vector<Glyphs> ws0 = words(left);
            const std::string lastWord = ws0.empty() ? std::string() : textOf(ws0.back());
            // (before a title in kanji only where the words still hold a unit word: "営業 部長"
            // may be one title the reader set a blank in)
            const bool kanaTitle = !ws0.empty() && isKana(codeOf(ws0.back().front().ch));
            bool parts = ws0.size() >= 2 && std::any_of(std::begin(kTitleWords), std::end(kTitleWords),
                                                        [&](const char* w) { return lastWord == w; });
            for (std::size_t k = 0; parts && k + 1 < ws0.size(); ++k) {
                const std::string wk = textOf(ws0[k]);
                parts = ws0[k].size() >= 2 && !hasWord(wk, kTitleWords) &&
                        (kanaTitle || contains(wk, "部") || contains(wk, "課") || contains(wk, "室"));
                for (const auto& x : ws0[k]) parts = parts && (isKanji(codeOf(x.ch)) || isKana(codeOf(x.ch)));
                partAt += ws0[k].size();
            }
            if (!parts) partAt = 0;
        }
        if (hasWord(t, kTitleWords) || endsWithDeptWord(t)) closeCjkBlanks(left, true);
        if (partAt) {
            std::size_t seen = 0, at = 0;
            while (at < left.size() && seen < partAt) seen += !isBlank(left[at++]);
            if (at < left.size() && !isBlank(left[at])) left.insert(left.begin() + static_cast<std::ptrdiff_t>(at), blankGlyph());
        }
        const std::vector<Glyphs> ws = words(left);
        std::vector<Glyphs> titles, depts, others;
        bool company = hasWord(t, kCompanyWords);
        std::vector<Glyphs> split;
        for (const auto& w : ws) {
            // "営業部課長": a department and a title without a blank between them
            const std::string wt = textOf(w);
            bool done = false;
            // ("第一営業部代表取締役社長": the title may run on after its first title word; it
            // starts at the first title word that a department ends before: "研究開発センター
            // 専務取締役" is the centre and 専務取締役)
            std::size_t splitAt = 0;
            bool splitMark = false;
            for (const char* kw : kTitleWords) {
                const std::string_view k(kw);
                const std::size_t at = wt.find(k);
                if (at == std::string::npos || at == 0 || wt.size() <= k.size()) continue;
                std::string prefix = wt.substr(0, at);
                std::size_t n = 0;
                for (std::size_t b = 0; b < prefix.size(); ++b) n += (static_cast<unsigned char>(prefix[b]) & 0xC0) != 0x80;
                // ("企画課.係長": a speck or a dot between them goes)
                const bool mark = n >= 2 && n <= w.size() && isSeparatorMark(w[n - 1]);
                if (mark) prefix.resize(prefix.size() - w[n - 1].ch.size());
                if (!endsWithDeptWord(prefix)) continue;
                if (n == 0 || n >= w.size()) continue;
                if (splitAt && n >= splitAt) continue;
                splitAt = n;
                splitMark = mark;
            }
            if (splitAt) {
                split.emplace_back(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(splitMark ? splitAt - 1 : splitAt));
                split.emplace_back(w.begin() + static_cast<std::ptrdiff_t>(splitAt), w.end());
                done = true;
            }
            // "技術本部係太": a department and a worn title, the title put right
            if (!done && language == 0) {
                for (std::size_t n = w.size() >= 3 ? w.size() - 2 : 0; n >= 2 && n + 4 >= w.size(); --n) {
                    if (!endsWithUnitWord(textOf(Glyphs(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n))))) continue;
                    Glyphs tail(w.begin() + static_cast<std::ptrdiff_t>(n), w.end());
                    if (!mendTitle(tail, 95)) continue;
                    split.emplace_back(w.begin(), w.begin() + static_cast<std::ptrdiff_t>(n));
                    split.push_back(std::move(tail));
                    done = true;
                    break;
                }
            }
            // "総務部 人事課 下任": a worn title word after the department's words
            if (!done && language == 0 && !split.empty() && endsWithUnitWord(textOf(split.back())) &&
                !hasWord(wt, kTitleWords)) {
                // (after a department a title is what is expected: a character read less
                // than surely is reason enough)
                Glyphs mended = w;
                if (mendTitle(mended, 95)) {
                    split.push_back(std::move(mended));
                    done = true;
                }
            }
            if (!done) split.push_back(w);
        }
        if (language == 0)
            for (auto& w : split) mendDeptUnit(w);
        for (const auto& w : split) {
            const std::string wt = textOf(w);
            if (!company && hasWord(wt, kTitleWords)) titles.push_back(w);
            else if (!company && endsWithDeptWord(wt) && !hasWord(wt, kTitleWords)) depts.push_back(w);
            else others.push_back(w);
        }
        if (company && p.free(kCompany)) {
            // The first company line is the company; another (its English name) is a memo.
            p.put(kCompany, withoutLogo(left));
            used[i] = true;
            continue;
        }
        if (company) {
            leftovers[i] = std::move(left);
            continue;
        }
        if (!titles.empty() || !depts.empty()) {
            // Latin titles run over several words ("Sales Manager"): the words before a title
            // word that are not departments belong to it.
            // Words of kanji and kana before a Japanese title are a department worn past its
            // unit word ("総務部人事麻 部長代理", "企画層 マネージャー"); the title is the title words.
            auto japaneseWord = [](const Glyphs& w) {
                int n = 0;
                for (const auto& x : w) {
                    const char32_t c = codeOf(x.ch);
                    if (!isKanji(c) && !isKana(c)) return false;
                    ++n;
                }
                return n >= 2;
            };
            if (language == 0 && !titles.empty() && depts.empty() && !others.empty() &&
                std::all_of(others.begin(), others.end(), japaneseWord) && japaneseWord(titles.front()) &&
                textOf(split.front()) == textOf(others.front())) {
                std::size_t firstTitle = 0;
                while (firstTitle < split.size() && textOf(split[firstTitle]) != textOf(titles.front())) ++firstTitle;
                if (firstTitle == others.size()) {
                    depts = others;
                    others.clear();
                }
            }
            if (!titles.empty()) {
                std::vector<Glyphs> t2 = others;
                t2.insert(t2.end(), titles.begin(), titles.end());
                if (depts.empty()) {
                    p.put(kTitle, joinWords(split), true);
                } else {
                    p.put(kTitle, joinWords(titles), true);
                    p.put(kDepartment, joinWords(depts), true);
                }
            } else {
                p.put(kDepartment, joinWords(split), true);
            }
            if (!readingAfterTitle.empty()) leftovers[i] = std::move(readingAfterTitle);
            else used[i] = true;
            continue;
        }
        // the line stays for the name, reading and memo rules
        leftovers[i] = std::move(left);
    }

    struct Rest {
        std::size_t index;
        Glyphs g;
        int size;
    };
    std::vector<Rest> rests;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (!used[i] && !leftovers[i].empty()) {
            // a line of nothing but marks and dashes is no text
            bool text = false;
            for (const auto& x : leftovers[i]) {
                const char32_t c = codeOf(x.ch);
                text = text || isKanji(c) || (isKana(c) && c != 0x30FC) || isLatinLetter(c) || (c >= '0' && c <= '9');
            }
            if (text) rests.push_back({i, leftovers[i], lines[i].charSize});
        }

    auto nameLike = [&](const Glyphs& g) {
        int letters = 0, kanji = 0, kana = 0, other = 0;
        for (const auto& x : g) {
            if (isBlank(x)) continue;
            const char32_t c = codeOf(x.ch);
            if (isKanji(c)) ++kanji;
            else if (isKana(c)) ++kana;
            else if (isLatinLetter(c) || c == '.' || c == '-') ++letters;
            else ++other;
        }
        const int n = letters + kanji + kana;
        if (other > 0 || n < 2) return false;
        // (a band or scratch read as a row of one letter, "eee ee ee", is no name)
        if (letters == n) {
            std::string distinct;
            for (const auto& x : g)
                if (!isBlank(x) && distinct.find(x.ch) == std::string::npos) distinct += x.ch;
            if (distinct.size() < 3) return false;
        }
        // (two Latin letters on a Japanese card are a logo's mark or a fragment, no name)
        return language == 1 ? letters == n && n <= 30 : (kanji + kana == n || (letters == n && n > 2)) && n <= 12;
    };
    // (a dot between the family and the given name's kana is the blank read as a speck)
    auto readingDot = [](const Glyphs& g, std::size_t i) {
        const std::string k = keyOf(g[i].ch);
        return (k == "." || g[i].ch == "・" || g[i].ch == "･") && i > 0 && i + 1 < g.size() &&
               isKana(codeOf(g[i - 1].ch)) && isKana(codeOf(g[i + 1].ch));
    };
    auto kanaOnly = [&](const Glyphs& g) {
        int kana = 0;
        for (std::size_t i = 0; i < g.size(); ++i) {
            const Glyph& x = g[i];
            if (isBlank(x) || readingDot(g, i)) continue;
            const char32_t c = codeOf(x.ch);
            if (c == 0x30FC || c == 0xFF70) continue; // the long-vowel mark alone makes no reading
            if (isKana(c)) ++kana;
            else return false;
        }
        return kana >= 2;
    };

    // A Japanese name line without the stray marks and Latin bits the reader added around it
    // (a word of kanji and kana is what a Japanese name is made of).
    auto nameCore = [&](const Glyphs& g) {
        if (language != 0) return g;
        std::vector<Glyphs> kept;
        for (Glyphs w : words(g)) {
            std::erase_if(w, [](const Glyph& x) {
                const char32_t c = codeOf(x.ch);
                return !(isKanji(c) || isKana(c));
            });
            if (!w.empty()) kept.push_back(std::move(w));
        }
        int n = 0;
        for (const auto& w : kept) n += static_cast<int>(w.size());
        return n >= 2 ? joinWords(kept) : g;
    };
    std::vector<Glyphs> cores;
    for (const auto& r : rests) cores.push_back(nameCore(r.g));
    // A name set with letter-spacing: its parts (the family and the given name, or single
    // characters) stand apart on the name's row or column, as lines of their own. Parts of
    // kanji or kana in the card's biggest characters, a few characters each, no farther apart
    // than five characters, are one line, in reading order.
    if (language == 0) {
        auto kanjiKana = [](const Glyphs& g) {
            int n = 0;
            for (const auto& x : g) {
                if (isBlank(x)) continue;
                const char32_t c = codeOf(x.ch);
                if (!isKanji(c) && !isKana(c)) return 0;
                ++n;
            }
            return n;
        };
        int biggestPart = 0;
        for (std::size_t r = 0; r < rests.size(); ++r)
            if (kanjiKana(cores[r]) > 0) biggestPart = std::max(biggestPart, rests[r].size);
        auto near = [&](std::size_t x, std::size_t y) {
            const Line &a = lines[rests[x].index], &b = lines[rests[y].index];
            if (a.vertical != b.vertical) return false;
            if (5 * a.charSize < 4 * b.charSize || 4 * a.charSize > 5 * b.charSize) return false;
            const bool v = a.vertical;
            const int across = std::min(v ? a.box.width : a.box.height, v ? b.box.width : b.box.height);
            const int overlap = v ? std::min(a.box.right(), b.box.right()) - std::max(a.box.left, b.box.left)
                                  : std::min(a.box.bottom(), b.box.bottom()) - std::max(a.box.top, b.box.top);
            const int gap = v ? std::max(b.box.top - a.box.bottom(), a.box.top - b.box.bottom())
                              : std::max(b.box.left - a.box.right(), a.box.left - b.box.right());
            return 2 * overlap >= across && gap <= 5 * std::max(a.charSize, b.charSize);
        };
        std::vector<bool> taken(rests.size(), false);
        for (std::size_t r = 0; r < rests.size(); ++r) {
            if (taken[r] || 5 * rests[r].size < 4 * biggestPart || kanjiKana(cores[r]) == 0) continue;
            std::vector<std::size_t> parts{r};
            int total = kanjiKana(cores[r]);
            for (bool grew = true; grew;) {
                grew = false;
                for (std::size_t q = 0; q < rests.size(); ++q) {
                    if (taken[q] || std::find(parts.begin(), parts.end(), q) != parts.end()) continue;
                    const int n = kanjiKana(cores[q]);
                    if (n == 0 || total + n > 8 || 5 * rests[q].size < 4 * biggestPart) continue;
                    if (std::none_of(parts.begin(), parts.end(), [&](std::size_t x) { return near(x, q); })) continue;
                    parts.push_back(q);
                    total += n;
                    grew = true;
                }
            }
            if (parts.size() < 2) continue;
            const bool v = lines[rests[r].index].vertical;
            std::sort(parts.begin(), parts.end(), [&](std::size_t a, std::size_t b) {
                const Box &x = lines[rests[a].index].box, &y = lines[rests[b].index].box;
                return v ? x.top < y.top : x.left < y.left;
            });
            Glyphs joined;
            for (std::size_t q : parts) {
                if (!joined.empty()) joined.push_back(blankGlyph());
                joined.insert(joined.end(), cores[q].begin(), cores[q].end());
                taken[q] = true;
            }
            const std::size_t first = parts.front();
            for (std::size_t q : parts)
                if (q != first) {
                    rests[q].g.clear();
                    cores[q].clear();
                }
            cores[first] = joined;
            rests[first].g = std::move(joined);
        }
    }
    // The name: the biggest characters of the card among the lines that can be a name.
    int nameRest = -1;
    for (std::size_t r = 0; r < rests.size(); ++r) {
        if (!nameLike(cores[r])) continue;
        if (language == 0 && numberLabel(rests[r].g)) continue; // (フリーダイヤル is no name)
        if (language == 0 && kanaOnly(cores[r]) && nameRest >= 0) continue;
        if (nameRest < 0 || rests[r].size > rests[nameRest].size) nameRest = static_cast<int>(r);
    }
    if (nameRest >= 0 && language == 0) {
        const Line& nl = lines[rests[nameRest].index];
        // One blank between the family and the given name, at the widest gap (half as wide
        // again as any other, or a full-width blank wider); the spacing between the characters
        // of either is no blank. Where the gap stands out clearly it
        // is the blank whatever blanks the reader set (a column's reader sets none, and a row's
        // may set one inside the family name: "山 田亮"); else blanks the reader set in several
        // places go, and one it set alone stays.
        Glyphs& g = cores[nameRest];
        int runs = 0;
        for (std::size_t i = 0; i < g.size(); ++i) runs += isBlank(g[i]) && (i == 0 || !isBlank(g[i - 1]));
        Glyphs shown = g;
        std::erase_if(shown, isBlank);
        // (the cells the line's ink makes, where there is one to each character, each nearly
        // as long as a character: the reader's boxes of a name's characters may stand off by a
        // character or more; a character cut in two makes cells of its own)
        const bool byCells = nl.cells.size() == shown.size() &&
                             std::all_of(nl.cells.begin(), nl.cells.end(), [&](const Box& c) {
                                 return 5 * (nl.vertical ? c.height : c.width) >= 3 * nl.charSize;
                             });
        std::size_t at = 0;
        int widest = 0, second = 0;
        // (boxes that overlap or are thin as a line stand off: where the reader set no blanks
        // in several places, they move none)
        bool orderly = true;
        for (std::size_t i = 1; i < shown.size(); ++i) {
            if (!byCells && (!shown[i - 1].placed || !shown[i].placed)) continue;
            const Box &a = byCells ? nl.cells[i - 1] : shown[i - 1].box, &b = byCells ? nl.cells[i] : shown[i].box;
            const int gap = nl.vertical ? b.top - a.bottom() : b.left - a.right();
            const int thinnest = std::min(nl.vertical ? a.width : a.height, nl.vertical ? b.width : b.height);
            if (!byCells && runs < 2 && (4 * gap < -nl.charSize || 3 * thinnest < nl.charSize)) orderly = false;
            if (gap > widest) {
                second = widest;
                widest = gap;
                at = i;
            } else {
                second = std::max(second, gap);
            }
        }
        if (orderly && at > 0 && 2 * widest >= nl.charSize &&
            (2 * widest >= 3 * std::max(second, 1) || 10 * (widest - second) >= 7 * nl.charSize)) {
            shown.insert(shown.begin() + static_cast<std::ptrdiff_t>(at), blankGlyph());
            g = std::move(shown);
        } else if (runs >= 2) {
            g = std::move(shown);
        }
        // 一 set alone in a name (a letter-spaced 一郎, a given name 一) is a flat stroke that the
        // reader takes for the long vowel or a dash; beside kanji alone no such mark is a name's.
        auto kanjiAt = [&](std::size_t i, int step) {
            for (auto j = static_cast<std::ptrdiff_t>(i) + step; j >= 0 && j < static_cast<std::ptrdiff_t>(g.size()); j += step) {
                if (isBlank(g[static_cast<std::size_t>(j)])) continue;
                return isKanji(codeOf(g[static_cast<std::size_t>(j)].ch)) ? 1 : -1;
            }
            return 0; // the name's end
        };
        for (std::size_t i = 0; i < g.size(); ++i) {
            const char32_t c = codeOf(g[i].ch);
            if (c != 0x30FC && c != 0xFF70 && c != 0x2015 && c != 0x2014 && c != 0x2500 && c != 0xFF0D) continue;
            const int before = kanjiAt(i, -1), after = kanjiAt(i, 1);
            if (before < 0 || after < 0 || before + after == 0) continue;
            g[i].candidates.insert(g[i].candidates.begin(), "一");
            g[i].ch = "一";
            g[i].status = kCorrected;
        }
    }
    if (nameRest >= 0) {
        p.put(kName, cores[nameRest]);
        // The reading: a kana line nearest to the name. It is printed over or under the name
        // (beside it in a column; perhaps over a title set before it), no farther off than half
        // as much again as the name is big, in kana at least a quarter of the name's size and as
        // long as its characters make: kana found elsewhere, tiny or squeezed together is what
        // specks or a worn line came out as, and the dictionary reads the name.
        if (language == 0) {
            int best = -1;
            long bestDist = 0;
            const Line& nameLine = lines[rests[nameRest].index];
            const Box nb = nameLine.box;
            auto nextToName = [&](const Box& b) {
                const bool v = nameLine.vertical;
                const int across = v ? nb.width : nb.height;
                const int aLo = v ? nb.left : nb.top, aHi = v ? nb.right() : nb.bottom();
                const int bLo = v ? b.left : b.top, bHi = v ? b.right() : b.bottom();
                const int gap = std::max({0, bLo - aHi, aLo - bHi});
                const int oLo = std::max(v ? nb.top : nb.left, v ? b.top : b.left);
                const int oHi = std::min(v ? nb.bottom() : nb.right(), v ? b.bottom() : b.right());
                return 2 * gap <= 3 * across && oHi - oLo > -2 * across;
            };
            auto readingShaped = [&](const Rest& r) {
                const Line& l = lines[r.index];
                std::size_t kana = 0;
                for (const auto& x : r.g) kana += !isBlank(x);
                const int along = l.vertical ? l.box.height : l.box.width;
                return 4 * l.charSize >= nameLine.charSize && 2 * along >= static_cast<int>(kana) * l.charSize;
            };
            for (std::size_t r = 0; r < rests.size(); ++r) {
                if (static_cast<int>(r) == nameRest || !kanaOnly(rests[r].g) || numberLabel(rests[r].g)) continue;
                const Box b = lines[rests[r].index].box;
                if (!nextToName(b) || !readingShaped(rests[r])) continue;
                const long d = std::labs((b.top + b.height / 2) - (nb.top + nb.height / 2)) +
                               std::labs((b.left + b.width / 2) - (nb.left + nb.width / 2));
                if (best < 0 || d < bestDist) {
                    best = static_cast<int>(r);
                    bestDist = d;
                }
            }
            if (best >= 0) {
                Glyphs& rg = rests[best].g;
                for (std::size_t i = 0; i < rg.size(); ++i)
                    if (readingDot(rg, i)) rg[i] = blankGlyph();
                p.put(kReading, rg);
                rests[best].g.clear();
            }
        }
        rests[nameRest].g.clear();
    }
    // What is left goes to the memo items, in reading order; a lone character or two is
    // what a logo or a speck was read as, no memo, and a mail label set apart from its address
    // ("Email", "E-mai!") is no memo either.
    for (auto& r : rests) {
        if (r.g.empty()) continue;
        std::size_t shown = 0;
        for (const auto& x : r.g) shown += !isBlank(x);
        if (shown <= 2 || lines[r.index].unsure) continue;
        if (language == 0 && (readAsNoise(r.g) || readUnsure(r.g) || loneLabel(r.g) || numberLabel(r.g))) continue;
        if (language == 0) {
            std::vector<std::string> chars;
            for (const auto& x : r.g)
                if (!isBlank(x)) chars.push_back(x.ch);
            if (officeWord(chars)) continue; // an office's name set over its address
        }
        if (language == 0) {
            const std::string code = strayPostalCode(r.g);
            if (!code.empty()) {
                // the card's code when none was found beside its address; else a second reading of it
                if (p.free(kZip)) p.items[kZip - 1].glyphs = readAs(r.g, code);
                continue;
            }
        }
        if (language == 0) {
            static const std::regex lone(R"(^\s*E?[-.]?[Mm]ai[l1I|!)t]?[.:)!]?\s*$)");
            static const std::regex glued(R"(\.E-?[Mm]ai[l1I|!)t]?[.:)!]?$)");
            const std::string rt = textOf(r.g);
            if (std::regex_search(rt, lone)) continue;
            std::smatch gm;
            if (std::regex_search(rt, gm, glued) && r.g.size() > 6) {
                // (the label's characters are one byte and one glyph each; the dot stays)
                r.g.resize(r.g.size() - static_cast<std::size_t>(gm.length(0) - 1));
            }
        }
        if (language == 0) {
            // the name or its reading again (a reading with a dot for its blank)
            auto bare = [](const Glyphs& g) {
                std::string b;
                for (const auto& x : g) {
                    const char32_t c = codeOf(x.ch);
                    if (isKanji(c) || isKana(c)) b += x.ch;
                }
                return b;
            };
            const std::string b = bare(r.g);
            if (!b.empty() && 2 * b.size() >= textOf(r.g).size() &&
                (b == bare(p.items[kName - 1].glyphs) || b == bare(p.items[kReading - 1].glyphs)))
                continue;
            r.g = trimmed(std::move(r.g));
            mendEnglishLine(r.g);
        }
        // A building's line in the address's block but set apart from it (a telephone line
        // between them) still belongs to the address, not the memo; one elsewhere on the card
        // (beside the name) may be anything.
        auto inAddressBlock = [&](const Line& l) {
            if (addressLine >= lines.size()) return false;
            const Line& a = lines[addressLine];
            const Box &x = a.box, &y = l.box;
            return l.vertical == a.vertical &&
                   (l.vertical ? std::min(x.bottom(), y.bottom()) > std::max(x.top, y.top)
                               : std::min(x.right(), y.right()) > std::max(x.left, y.left));
        };
        if (language == 0 && !p.free(kAddress) && inAddressBlock(lines[r.index]) && looksLikeBuilding(textOf(r.g)) &&
            std::any_of(r.g.begin(), r.g.end(), [](const Glyph& x) { return isKana(codeOf(x.ch)) || isKanji(codeOf(x.ch)); })) {
            p.put(kAddress, r.g, true);
            continue;
        }
        if (p.free(kMemo)) p.put(kMemo, r.g);
        else p.put(kMemo2, r.g, true);
    }
    for (int n : {kCompany, kAddress, kAddress2, kDepartment, kTitle}) closeCjkBlanks(p.items[n - 1].glyphs, true);
    if (language == 0) trimStrayMarks(p.items);
    for (int n : {kAddress, kAddress2}) mendLatinAddressMarks(p.items[n - 1].glyphs);
    // 工 read as the kana エ in a company's name or a department ("中央精エ", "光エ業"): an エ
    // after a kanji, with a kanji or the end of the field after it, is 工 (no katakana word
    // stands alone in one character between kanji).
    if (language == 0)
        for (int n : {kCompany, kDepartment}) {
            Glyphs& g = p.items[n - 1].glyphs;
            for (std::size_t i = 1; i < g.size(); ++i) {
                if (g[i].ch != "エ" || !isKanji(codeOf(g[i - 1].ch))) continue;
                if (i + 1 < g.size() && !isKanji(codeOf(g[i + 1].ch))) continue;
                setChar(g[i], "工");
            }
        }
    // A building's ordinal: 二 after 第 read as the kana ニ (once or twice) is 二. 第 always
    // takes a number: where the character after it is none, read unsure with a numeral among
    // its alternatives ("第ビル", ビ offering ニ), the reader lost the numeral into it.
    for (int n : {kAddress, kAddress2}) {
        Glyphs& g = p.items[n - 1].glyphs;
        static const char* const kNumerals[] = {"一", "二", "ニ", "三", "四", "五", "六", "七", "八", "九", "十"};
        auto numeral = [](const std::string& c) {
            return isDigit(keyOf(c)) || std::any_of(std::begin(kNumerals), std::end(kNumerals), [&](const char* k) { return c == k; });
        };
        for (std::size_t i = 1; i < g.size(); ++i) {
            if (g[i - 1].ch != "第" || numeral(g[i].ch) || g[i].confidence >= 90 || !g[i].placed) continue;
            const auto offered = std::find_if(g[i].candidates.begin(), g[i].candidates.end(),
                                              [&](const std::string& c) { return c != "十" && numeral(c) && !isDigit(keyOf(c)); });
            if (offered == g[i].candidates.end()) continue;
            Glyph lost = g[i];
            lost.ch = *offered == "ニ" ? "二" : *offered;
            lost.candidates = {lost.ch};
            lost.status = kCorrected;
            lost.placed = false;
            g.insert(g.begin() + static_cast<std::ptrdiff_t>(i), lost);
        }
        for (std::size_t i = 1; i < g.size(); ++i) {
            if (g[i - 1].ch != "第" || g[i].ch != "ニ") continue;
            g[i].ch = "二";
            g[i].status = kCorrected;
            g[i].candidates.insert(g[i].candidates.begin(), "二");
            if (i + 1 < g.size() && g[i + 1].ch == "ニ") g.erase(g.begin() + static_cast<std::ptrdiff_t>(i + 1));
        }
    }
    for (int n : {kDepartment, kTitle}) mendLatinTitleMarks(p.items[n - 1].glyphs);
    // (after the blanks went: the reader sets one between 丁 and 日 as well)
    for (int n : {kAddress, kAddress2}) {
        if (language == 0) mendBlockBlanks(p.items[n - 1].glyphs);
        mendChome(p.items[n - 1].glyphs);
        if (language == 0) mendBlockBlanks(p.items[n - 1].glyphs);
        mendGo(p.items[n - 1].glyphs);
        mendBuildingWord(p.items[n - 1].glyphs);
        if (language == 0) mendBlockDashes(p.items[n - 1].glyphs);
        if (language == 0) {
            mendOnesAfterChome(p.items[n - 1].glyphs);
            if (columns) mendUprightDashAfterChome(p.items[n - 1].glyphs);
            mendGoReadAsDigit(p.items[n - 1].glyphs);
            mendFloor(p.items[n - 1].glyphs);
            dropStrayDashes(p.items[n - 1].glyphs);
        }
    }
    if (language == 0) {
        // A postal code the reader glued to the start of its address, its dash read as 一 or
        // its digits parted by a blank ("500一8772岐阜市…"), is the code: it goes to the code's
        // item where that is empty, and off the address where the item holds it already.
        for (int k = 0; k < 2; ++k) {
            Glyphs& g = p.items[kAddress - 1 + k].glyphs;
            std::size_t i = 0;
            while (i < g.size() && (isBlank(g[i]) || g[i].ch == "〒")) ++i;
            std::string digits;
            Glyphs code;
            std::size_t e = i;
            for (; e < g.size() && digits.size() < 7; ++e) {
                if (isBlank(g[e])) continue;
                const std::string key = keyOf(g[e].ch);
                if (isDigit(key)) digits += key;
                else if (!(key == "-" && digits.size() == 3)) break;
                code.push_back(g[e]);
            }
            Glyphs& zip = p.items[kZip - 1 + k].glyphs;
            std::string zipDigits;
            for (const Glyph& x : zip)
                if (isDigit(keyOf(x.ch))) zipDigits += keyOf(x.ch);
            // (the code's last digit parted from it by a blank: "〒500-877 2 岐阜市…")
            if (digits.size() == 1 && zipDigits.size() == 6 && e < g.size() &&
                (isKanji(codeOf(g[e].ch)) || isKana(codeOf(g[e].ch)))) {
                zip = readAs(zip, zipDigits.substr(0, 3) + "-" + zipDigits.substr(3) + digits);
                zip.back() = code.front();
                g.erase(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(e));
                continue;
            }
            if (digits.size() != 7 || keyOf(code[3].ch) != "-") continue;
            std::size_t next = e;
            while (next < g.size() && isBlank(g[next])) ++next;
            if (next == g.size() || !(isKanji(codeOf(g[next].ch)) || isKana(codeOf(g[next].ch)))) continue;
            const std::string wanted = digits.substr(0, 3) + "-" + digits.substr(3);
            if (zip.empty()) zip = readAs(code, wanted);
            else if (zipDigits != digits) continue;
            g.erase(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(next));
        }
        // What stands before the prefecture an address starts with is none of it: a code worn
        // past taking, a label, or a mark read as letters ("T60+ 8005 京都府…", "本社 東京都…").
        // (A part holding a word of an address, 市, 区, 町, 番…, is another address or a town
        // before it, and stays.)
        for (int n : {kAddress, kAddress2}) {
            Glyphs& g = p.items[n - 1].glyphs;
            std::vector<std::size_t> at;
            std::string t;
            for (std::size_t i = 0; i < g.size(); ++i)
                if (!isBlank(g[i])) {
                    at.push_back(i);
                    t += g[i].ch;
                }
            std::size_t start = std::string::npos;
            for (const char* pref : kPrefectures) start = std::min(start, t.find(pref));
            if (start == std::string::npos || start == 0) continue;
            const std::vector<std::string> before = utf8Chars(t.substr(0, start));
            static const char* const kAddressWords[] = {"市", "区", "町", "村", "郡", "丁", "番", "号", "県", "都", "府", "道"};
            const bool addressWord = std::any_of(before.begin(), before.end(), [](const std::string& c) {
                return std::any_of(std::begin(kAddressWords), std::end(kAddressWords), [&](const char* w) { return c == w; });
            });
            if (addressWord || before.size() > 12) continue;
            g.erase(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(at[before.size()]));
        }
        // A mark or a letter or two left after a postal code ("〒600-8216 -") is no address;
        // where it took the first address item, the address read after it is the first.
        for (int n : {kAddress, kAddress2}) {
            Glyphs& g = p.items[n - 1].glyphs;
            std::size_t shown = 0;
            bool japanese = false;
            for (const auto& x : g) {
                shown += !isBlank(x);
                japanese = japanese || isKanji(codeOf(x.ch)) || isKana(codeOf(x.ch));
            }
            if (shown <= 2 && !japanese) g.clear();
        }
        if (p.free(kAddress) && !p.free(kAddress2)) {
            std::swap(p.items[kAddress - 1], p.items[kAddress2 - 1]);
            if (p.free(kZip)) std::swap(p.items[kZip - 1], p.items[kZip2 - 1]);
        }
    }
    for (int n : {kMemo, kMemo2}) closeCjkBlanks(p.items[n - 1].glyphs, false);
    for (int n : {kMail, kMail2}) {
        std::erase_if(p.items[n - 1].glyphs, isBlank);
        mendAddressDots(p.items[n - 1].glyphs);
        repairDomain(p.items[n - 1].glyphs);
        lowerLatin(p.items[n - 1].glyphs);
        if (language == 0) mendMailDomain(p.items[n - 1].glyphs);
    }
    if (language == 0 && !p.free(kTel) && !p.free(kFax)) agreeNumbers(p.items[kTel - 1].glyphs, p.items[kFax - 1].glyphs);
    if (language == 0) dashesFromSiblings(p.items);
    subscriberDash(p.items);
    if (language == 0) mobileTrunkZero(p.items);
    // A postal code in a column whose dash, set flat, was lost: seven digits are NNN-NNNN.
    if (language == 0 && columns)
        for (int n : {kZip, kZip2}) {
            Glyphs& g = p.items[n - 1].glyphs;
            if (g.size() != 7 || !std::all_of(g.begin(), g.end(), [](const Glyph& x) { return isDigit(keyOf(x.ch)); }))
                continue;
            Glyph dash;
            dash.ch = "-";
            dash.candidates = {"-"};
            dash.status = kCorrected;
            dash.placed = false;
            g.insert(g.begin() + 3, dash);
        }
    for (int w : {kMemo, kMemo2}) {
        const std::string t = textOf(p.items[w - 1].glyphs);
        if (t.compare(0, 4, "http") != 0 && t.compare(0, 4, "www.") != 0) continue;
        for (int n : {kMail, kMail2})
            if (!p.free(n)) agreeDomains(p.items[n - 1].glyphs, p.items[w - 1].glyphs);
        break;
    }
    agreeCompanyWithDomain(p.items);
    p.items[kUnused18 - 1].glyphs.clear();
    return p.items;
}

// A kana reading in the romanisation cards print names in: Hepburn without long marks (おう,
// おお and うう written with one vowel, as passports write them). Empty where a character is
// no kana.
std::string romanised(const std::string& kana)
{
    // Mora by hiragana code (U+3041..U+3096); a base that takes a small ゃ ゅ ょ has its three
    // there too. Where a code has none, the reading is no kana.
    struct Mora {
        const char* single = nullptr;
        const char* small[3] = {nullptr, nullptr, nullptr};
    };
    static const auto kMora = [] {
        std::array<Mora, 0x56> t {};
        const auto at = [&](char32_t c) -> Mora& { return t[c - 0x3041]; };
        const std::pair<char32_t, const char*> singles[] = {
            {U'あ', "a"}, {U'い', "i"}, {U'う', "u"}, {U'え', "e"}, {U'お', "o"}, {U'か', "ka"}, {U'き', "ki"},
            {U'く', "ku"}, {U'け', "ke"}, {U'こ', "ko"}, {U'が', "ga"}, {U'ぎ', "gi"}, {U'ぐ', "gu"}, {U'げ', "ge"},
            {U'ご', "go"}, {U'さ', "sa"}, {U'し', "shi"}, {U'す', "su"}, {U'せ', "se"}, {U'そ', "so"}, {U'ざ', "za"},
            {U'じ', "ji"}, {U'ず', "zu"}, {U'ぜ', "ze"}, {U'ぞ', "zo"}, {U'た', "ta"}, {U'ち', "chi"}, {U'つ', "tsu"},
            {U'て', "te"}, {U'と', "to"}, {U'だ', "da"}, {U'ぢ', "ji"}, {U'づ', "zu"}, {U'で', "de"}, {U'ど', "do"},
            {U'な', "na"}, {U'に', "ni"}, {U'ぬ', "nu"}, {U'ね', "ne"}, {U'の', "no"}, {U'は', "ha"}, {U'ひ', "hi"},
            {U'ふ', "fu"}, {U'へ', "he"}, {U'ほ', "ho"}, {U'ば', "ba"}, {U'び', "bi"}, {U'ぶ', "bu"}, {U'べ', "be"},
            {U'ぼ', "bo"}, {U'ぱ', "pa"}, {U'ぴ', "pi"}, {U'ぷ', "pu"}, {U'ぺ', "pe"}, {U'ぽ', "po"}, {U'ま', "ma"},
            {U'み', "mi"}, {U'む', "mu"}, {U'め', "me"}, {U'も', "mo"}, {U'や', "ya"}, {U'ゆ', "yu"}, {U'よ', "yo"},
            {U'ら', "ra"}, {U'り', "ri"}, {U'る', "ru"}, {U'れ', "re"}, {U'ろ', "ro"}, {U'わ', "wa"}, {U'を', "o"},
            {U'ん', "n"}};
        for (const auto& [c, r] : singles) at(c).single = r;
        const std::pair<char32_t, std::array<const char*, 3>> smalls[] = {
            {U'き', {"kya", "kyu", "kyo"}}, {U'し', {"sha", "shu", "sho"}}, {U'ち', {"cha", "chu", "cho"}},
            {U'に', {"nya", "nyu", "nyo"}}, {U'ひ', {"hya", "hyu", "hyo"}}, {U'み', {"mya", "myu", "myo"}},
            {U'り', {"rya", "ryu", "ryo"}}, {U'ぎ', {"gya", "gyu", "gyo"}}, {U'じ', {"ja", "ju", "jo"}},
            {U'び', {"bya", "byu", "byo"}}, {U'ぴ', {"pya", "pyu", "pyo"}}};
        for (const auto& [c, r] : smalls)
            for (int k = 0; k < 3; ++k) at(c).small[k] = r[k];
        return t;
    }();
    // katakana as hiragana, the long mark dropped; anything but a three-byte character is no kana
    std::vector<char32_t> h;
    h.reserve(kana.size() / 3);
    for (std::size_t i = 0; i < kana.size();) {
        const auto b = static_cast<unsigned char>(kana[i]);
        const std::size_t n = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
        if (n != 3 || i + 3 > kana.size()) return {};
        char32_t u = ((b & 0x0F) << 12) | ((static_cast<unsigned char>(kana[i + 1]) & 0x3F) << 6) |
                     (static_cast<unsigned char>(kana[i + 2]) & 0x3F);
        i += 3;
        if (u == U'ー') continue;
        if (u >= 0x30A1 && u <= 0x30F6) u -= 0x60;
        h.push_back(u);
    }
    const auto mora = [&](char32_t u) -> const Mora* { return u >= 0x3041 && u <= 0x3096 ? &kMora[u - 0x3041] : nullptr; };
    const auto vowel = [](char32_t u) { return u == U'あ' || u == U'い' || u == U'う' || u == U'え' || u == U'お'; };
    std::string out;
    bool sokuon = false;
    for (std::size_t i = 0; i < h.size();) {
        if (h[i] == U'っ') {
            sokuon = true;
            ++i;
            continue;
        }
        const Mora* m = mora(h[i]);
        const char* r = nullptr;
        std::size_t n = 1;
        if (m && i + 1 < h.size()) {
            const int k = h[i + 1] == U'ゃ' ? 0 : h[i + 1] == U'ゅ' ? 1 : h[i + 1] == U'ょ' ? 2 : -1;
            if (k >= 0 && m->small[k]) {
                r = m->small[k];
                n = 2;
            }
        }
        if (!r && m) r = m->single;
        if (!r) return {};
        std::string s = r;
        if (sokuon) s = (s[0] == 'c' ? std::string("t") : std::string(1, s[0])) + s;
        sokuon = false;
        // (long vowels written once: おう, おお, うう; not before a vowel of its own, いのうえ)
        const bool vowelNext = i + n < h.size() && vowel(h[i + n]);
        if (!out.empty() && !vowelNext && ((out.back() == 'o' && (s == "u" || s == "o")) || (out.back() == 'u' && s == "u")))
            s.clear();
        out += s;
        i += n;
    }
    return out;
}

namespace {

// Whether read becomes want by edits a worn print makes (letters misread, lost, or added),
// and not by the ways one name is romanised differently (m for n, h for f, j for z, a long
// vowel or an h written out: "Homma", "Hujita", "Itoh", "Yuuko", "Sinji" stay as printed). At
// most one edit in a word of four letters or fewer, two in longer ones.
bool wornRomanisation(const std::string& read, const std::string& want)
{
    const std::size_t n = read.size(), m = want.size();
    if (n == 0 || m < 2) return false;
    std::vector<std::vector<int>> d(n + 1, std::vector<int>(m + 1));
    for (std::size_t i = 0; i <= n; ++i) d[i][0] = static_cast<int>(i);
    for (std::size_t j = 0; j <= m; ++j) d[0][j] = static_cast<int>(j);
    for (std::size_t i = 1; i <= n; ++i)
        for (std::size_t j = 1; j <= m; ++j)
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (read[i - 1] == want[j - 1] ? 0 : 1)});
    const int edits = d[n][m];
    if (edits == 0 || edits > (m <= 4 ? 1 : 2)) return false;
    auto pair = [](char a, char b, char x, char y) { return (a == x && b == y) || (a == y && b == x); };
    for (std::size_t i = n, j = m; i > 0 || j > 0;) {
        if (i > 0 && j > 0 && d[i][j] == d[i - 1][j - 1] + (read[i - 1] == want[j - 1] ? 0 : 1)) {
            const char a = read[i - 1], b = want[j - 1];
            if (a != b && (pair(a, b, 'm', 'n') || pair(a, b, 'f', 'h') || pair(a, b, 'z', 'j') || pair(a, b, 't', 'c') ||
                           pair(a, b, 't', 'd') || pair(a, b, 'k', 'g') || pair(a, b, 's', 'z') || pair(a, b, 'h', 'b') ||
                           pair(a, b, 'h', 'p')))
                return false; // (nor a sound voiced in one reading of the name and not in another)
            --i;
            --j;
        } else if (i > 0 && d[i][j] == d[i - 1][j] + 1) {
            const char a = read[i - 1];
            if (a == 'h' || a == 'u' || a == 'o' || (i > 1 && read[i - 2] == a) || (i < n && read[i] == a)) return false;
            --i;
        } else {
            if (want[j - 1] == 'h') return false;
            --j;
        }
    }
    return true;
}

// Glyphs for a romanised word in place of the word read: the first glyph's box, marked as
// corrected.
std::vector<Glyph> romanGlyphs(const std::vector<Glyph>& read, const std::string& word, bool capital)
{
    std::vector<Glyph> out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        Glyph g = read.front();
        g.ch = std::string(1, capital && i == 0 ? static_cast<char>(word[i] - 'a' + 'A') : word[i]);
        g.status = kCorrected;
        g.placed = i < read.size() && read[i].placed;
        g.candidates = {g.ch};
        out.push_back(std::move(g));
    }
    return out;
}

// The romanised name a card prints (a memo line) and the mail user (often the family name)
// spell the name again: read with a letter or two worn, they are put right from the reading.
void mendRomanisedMemo(Items& items, bool printed)
{
    const std::string reading = textOf(items[kReading - 1].glyphs);
    std::vector<std::string> parts;
    for (const std::string& c : utf8Chars(reading)) {
        if (c == " " || c == "\u3000") {
            if (!parts.empty() && !parts.back().empty()) parts.emplace_back();
            continue;
        }
        if (parts.empty()) parts.emplace_back();
        parts.back() += c;
    }
    if (parts.size() != 2 || parts[1].empty()) return;
    const std::string family = romanised(parts[0]), given = romanised(parts[1]);
    if (family.size() < 2 || given.size() < 2) return;
    auto lower = [](const std::vector<Glyph>& w, std::string& out) {
        out.clear();
        for (const auto& g : w) {
            if (g.ch.size() != 1 || !std::isalpha(static_cast<unsigned char>(g.ch[0]))) return false;
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(g.ch[0])));
        }
        return !out.empty();
    };
    // memo lines: two words, given and family name in either order
    for (int n : {kMemo, kMemo2}) {
        std::vector<Glyph>& g = items[n - 1].glyphs;
        std::vector<std::pair<std::size_t, std::size_t>> words;
        for (std::size_t i = 0; i < g.size();) {
            if (g[i].ch == " ") {
                ++i;
                continue;
            }
            std::size_t j = i;
            while (j < g.size() && g[j].ch != " ") ++j;
            words.emplace_back(i, j);
            i = j;
        }
        for (std::size_t w = 0; w + 1 < words.size(); ++w) {
            std::vector<Glyph> a(g.begin() + static_cast<std::ptrdiff_t>(words[w].first), g.begin() + static_cast<std::ptrdiff_t>(words[w].second));
            std::vector<Glyph> b(g.begin() + static_cast<std::ptrdiff_t>(words[w + 1].first), g.begin() + static_cast<std::ptrdiff_t>(words[w + 1].second));
            std::string ta, tb;
            if (!lower(a, ta) || !lower(b, tb)) continue;
            // (a name read right in either order stays as it is)
            if ((ta == given && tb == family) || (ta == family && tb == given)) return;
            for (bool familyFirst : {false, true}) {
                const std::string& first = familyFirst ? family : given;
                const std::string& second = familyFirst ? given : family;
                // (a given name from the dictionary's reading is a guess; only the family name's
                // reading is sure enough to mend what was printed)
                const bool mayA = printed || familyFirst, mayB = printed || !familyFirst;
                const bool fa = mayA && ta != first && wornRomanisation(ta, first);
                const bool fb = mayB && tb != second && wornRomanisation(tb, second);
                // (a given name the dictionary may have read otherwise is no evidence either way)
                if (!((ta == first || fa || !mayA) && (tb == second || fb || !mayB)) || (!fa && !fb)) continue;
                std::vector<Glyph> out(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(words[w].first));
                const std::vector<Glyph> na = fa ? romanGlyphs(a, first, true) : a;
                const std::vector<Glyph> nb = fb ? romanGlyphs(b, second, true) : b;
                out.insert(out.end(), na.begin(), na.end());
                out.insert(out.end(), g.begin() + static_cast<std::ptrdiff_t>(words[w].second),
                           g.begin() + static_cast<std::ptrdiff_t>(words[w + 1].first));
                out.insert(out.end(), nb.begin(), nb.end());
                out.insert(out.end(), g.begin() + static_cast<std::ptrdiff_t>(words[w + 1].second), g.end());
                g = std::move(out);
                return; // (one romanised name a card)
            }
        }
    }
}

// The mail user's last part is the family name on most cards ("k.nakamura", "suzuki").
void mendMailUser(Items& items)
{
    const std::string reading = textOf(items[kReading - 1].glyphs);
    const std::size_t blank = reading.find(' ');
    if (blank == std::string::npos) return;
    const std::string family = romanised(reading.substr(0, blank));
    if (family.size() < 4) return;
    for (int n : {kMail, kMail2}) {
        std::vector<Glyph>& g = items[n - 1].glyphs;
        std::size_t at = 0;
        while (at < g.size() && g[at].ch != "@") ++at;
        if (at == g.size()) continue;
        std::size_t from = at;
        while (from > 0 && g[from - 1].ch != "." && g[from - 1].ch != "-" && g[from - 1].ch != "_") --from;
        std::string user;
        bool letters = true;
        for (std::size_t i = from; i < at; ++i) {
            letters = letters && g[i].ch.size() == 1 && std::isalpha(static_cast<unsigned char>(g[i].ch[0]));
            if (letters) user += static_cast<char>(std::tolower(static_cast<unsigned char>(g[i].ch[0])));
        }
        // (an initial glued to the family name, its dot lost, is the user's own: "iyamada")
        const bool initialGlued = user.size() > family.size() && user.compare(user.size() - family.size(), family.size(), family) == 0;
        if (!letters || user.size() < 3 || user == family || initialGlued || !wornRomanisation(user, family)) continue;
        const std::vector<Glyph> part(g.begin() + static_cast<std::ptrdiff_t>(from), g.begin() + static_cast<std::ptrdiff_t>(at));
        std::vector<Glyph> out(g.begin(), g.begin() + static_cast<std::ptrdiff_t>(from));
        const std::vector<Glyph> fixed = romanGlyphs(part, family, false);
        out.insert(out.end(), fixed.begin(), fixed.end());
        out.insert(out.end(), g.begin() + static_cast<std::ptrdiff_t>(at), g.end());
        g = std::move(out);
    }
}

} // namespace

void mendRomanisedName(Items& items)
{
    // The dictionary's reading of a given name is a guess (浩 is Hiroshi or Kiyoshi): where the
    // reading is not printed, only the family name is mended.
    const auto& reading = items[kReading - 1].glyphs;
    const bool printed =
        std::none_of(reading.begin(), reading.end(), [](const Glyph& g) { return !g.placed && g.ch != " "; });
    mendRomanisedMemo(items, printed);
    mendMailUser(items);
}

namespace {

// The column reader reads a katakana twice now and then ("第ニニビル", "マネネージャー"; its
// boxes in a column tell nothing of where a character stands): words of katakana hold no such
// pair, so of two in a row down a column the surer stays. Kanji (a department's last before a
// title: "営業課課長"), hiragana ("ささき"), digits and marks stay as read.
void dropCharactersReadTwice(Line& line)
{
    if (!line.vertical) return;
    Glyphs& g = line.glyphs;
    for (std::size_t i = 0; i + 1 < g.size();) {
        const Glyph &a = g[i], &b = g[i + 1];
        const char32_t c = codeOf(a.ch);
        if (!a.placed || !b.placed || a.ch != b.ch || c < 0x30A1 || c > 0x30FA) {
            ++i;
            continue;
        }
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(b.confidence > a.confidence ? i : i + 1));
    }
}

} // namespace

void mendColumnDashes(Line& line)
{
    dropCharactersReadTwice(line);
    if (!line.vertical) return;
    static const char* const kStrokes[] = {",", "'", "’", "‘", "`", "\"", "“", "”", ".", "・", "|", "｜", "丨", "!",
                                           "_", "，", "、", "．", "･"};
    auto stroke = [](const Glyph& x) {
        return std::any_of(std::begin(kStrokes), std::end(kStrokes), [&](const char* s) { return x.ch == s; });
    };
    Glyphs& g = line.glyphs;
    for (std::size_t i = 1; i + 1 < g.size(); ++i) {
        if (!isDigit(keyOf(g[i - 1].ch)) || !stroke(g[i])) continue;
        std::size_t e = i;
        while (e < g.size() && e < i + 3 && stroke(g[e])) ++e;
        if (e == g.size() || !isDigit(keyOf(g[e].ch))) continue;
        Glyph dash = g[i];
        for (std::size_t x = i + 1; x < e; ++x) dash.box = unite(dash.box, g[x].box);
        const bool wide = g[i - 1].ch != keyOf(g[i - 1].ch);
        dash.ch = wide ? "－" : "-";
        dash.candidates.insert(dash.candidates.begin(), dash.ch);
        dash.status = kCorrected;
        g.erase(g.begin() + static_cast<std::ptrdiff_t>(i), g.begin() + static_cast<std::ptrdiff_t>(e));
        g.insert(g.begin() + static_cast<std::ptrdiff_t>(i), dash);
    }
}

void mendColumnTicks(Line& line, const std::vector<Box>& runs)
{
    if (!line.vertical || runs.empty()) return;
    const double W = std::max(line.box.width, 1);
    std::vector<std::size_t> at; // the glyphs set on the column
    for (std::size_t i = 0; i < line.glyphs.size(); ++i)
        if (line.glyphs[i].placed && !isBlank(line.glyphs[i])) at.push_back(i);
    const std::size_t n = at.size(), m = runs.size();
    if (n < 3) return;
    auto median = [](std::vector<int> v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return static_cast<double>(v[v.size() / 2]);
    };
    // the height of the column's upright digits: first that of its runs of about a character
    // (digits in a column of numbers), then that of the runs its digits align with
    std::vector<int> heights;
    for (const Box& r : runs)
        if (r.height >= 0.3 * W && r.height <= 2 * W) heights.push_back(r.height);
    if (heights.size() < 3) return;
    double dh = median(heights);
    // a dash set upright: a short thin stroke, or a long one far thinner than a one's stem
    // and flag (a full-width dash)
    auto tick = [&](const Box& r) {
        return r.width <= 0.25 * W && ((r.height <= 0.7 * dh && r.height >= 2 * r.width) || r.height >= 8 * r.width);
    };
    auto mark = [&](std::size_t i) {
        static const char* const kMarks[] = {".", ",", ":", ";", "'", "`", "\"", "!", "_", "･", "・", "、", "。", "’", "‘"};
        const std::string k = keyOf(line.glyphs[at[i]].ch);
        return std::any_of(std::begin(kMarks), std::end(kMarks), [&](const char* x) { return k == x; });
    };
    auto narrow = [&](std::size_t i) {
        const std::string k = keyOf(line.glyphs[at[i]].ch);
        return mark(i) || (k.size() == 1 && static_cast<unsigned char>(k[0]) < 0x80);
    };
    auto digit = [&](std::size_t i) { return isDigit(keyOf(line.glyphs[at[i]].ch)); };
    // cost of glyph i standing in runs [j, j + k)
    auto cost = [&](std::size_t i, std::size_t j, std::size_t k) -> double {
        Box u = runs[j];
        for (std::size_t x = j + 1; x < j + k; ++x) u = unite(u, runs[x]);
        // (digits set upright are narrower than the kanji and kana about them)
        if (!narrow(i)) {
            if (u.height > 1.25 * W) return 9;
            if (k == 1 && tick(u)) return 0.8;
            return u.height < 0.25 * W ? 0.5 : u.width < 0.55 * W ? 0.2 : 0;
        }
        // (a mark is a speck of ink or two, a colon's, or a short stroke)
        if (mark(i)) {
            if (k > 2) return 9;
            if (k == 2) return runs[j].height < 0.5 * dh && runs[j + 1].height < 0.5 * dh && u.height < dh ? 0.1 : 9;
            return tick(u) ? 0.3 : u.height < 0.5 * dh ? 0 : 1;
        }
        if (k > 1) return 9;
        const std::string key = keyOf(line.glyphs[at[i]].ch);
        if (key == "-") return tick(u) ? 0 : 0.5;
        if (key == "1") return tick(u) ? 0.3 : u.height >= 0.75 * dh && u.width <= 0.6 * u.height ? 0 : 0.5;
        if (isDigit(key))
            return tick(u) || u.height < 0.5 * dh ? 1
                 : u.height >= 0.6 * dh && u.height <= 1.3 * dh && (u.width <= 0.75 * W || u.width <= 0.9 * u.height) ? 0
                                                                                                                   : 0.5;
        return u.width > 1.1 * W ? 1 : 0.3;
    };
    auto skipRun = [&](std::size_t j) {
        return tick(runs[j]) ? 0.6 : runs[j].height < 0.2 * W && runs[j].width < 0.2 * W ? 0.5 : 1.0;
    };
    std::vector<int> first(n, -1), taken(n, 0); // each glyph's first run and how many it took
    std::vector<int> glyphBefore(m, -1);         // for a run left out, the glyph before it
    auto align = [&]() {
        const double kInf = 1e9;
        std::vector<std::vector<double>> d(n + 1, std::vector<double>(m + 1, kInf));
        std::vector<std::vector<int>> how(n + 1, std::vector<int>(m + 1, 0)); // -1 glyph left out, 0 run left out, k runs
        d[0][0] = 0;
        for (std::size_t i = 0; i <= n; ++i)
            for (std::size_t j = 0; j <= m; ++j) {
                const double v = d[i][j];
                if (v >= kInf) continue;
                if (i < n && v + 1 < d[i + 1][j]) d[i + 1][j] = v + 1, how[i + 1][j] = -1;
                if (j < m && v + skipRun(j) < d[i][j + 1]) d[i][j + 1] = v + skipRun(j), how[i][j + 1] = 0;
                if (i < n)
                    for (std::size_t k = 1; k <= 3 && j + k <= m; ++k) {
                        const double c = v + cost(i, j, k);
                        if (c < d[i + 1][j + k]) d[i + 1][j + k] = c, how[i + 1][j + k] = static_cast<int>(k);
                    }
            }
        std::fill(first.begin(), first.end(), -1);
        std::fill(taken.begin(), taken.end(), 0);
        std::fill(glyphBefore.begin(), glyphBefore.end(), -1);
        for (std::size_t i = n, j = m; i > 0 || j > 0;) {
            const int h = how[i][j];
            if (h < 0) --i;
            else if (h == 0) {
                --j;
                glyphBefore[j] = static_cast<int>(i) - 1;
            } else {
                --i;
                j -= static_cast<std::size_t>(h);
                first[i] = static_cast<int>(j);
                taken[i] = h;
            }
        }
        return d[n][m];
    };
    align();
    heights.clear();
    for (std::size_t i = 0; i < n; ++i)
        if (digit(i) && keyOf(line.glyphs[at[i]].ch) != "1" && taken[i] == 1) heights.push_back(runs[static_cast<std::size_t>(first[i])].height);
    if (heights.size() >= 2) dh = median(heights);
    // Worn or noisy columns align badly: their glyphs stay as read.
    if (align() > 0.2 * static_cast<double>(n) + 1) return;
    auto sureDigit = [&](std::size_t i) {
        return digit(i) && taken[i] == 1 && cost(i, static_cast<std::size_t>(first[i]), 1) == 0;
    };
    // a one standing in a tick between digits is the dash (the reader may have read the tick
    // as two, a one or mark beside it standing in no ink of its own: that goes)
    auto spare = [&](std::size_t x) { return taken[x] == 0 && (keyOf(line.glyphs[at[x]].ch) == "1" || mark(x)); };
    bool dropped = false;
    for (std::size_t i = 1; i + 1 < n; ++i) {
        Glyph& g = line.glyphs[at[i]];
        if (keyOf(g.ch) != "1" || taken[i] != 1 || !tick(runs[static_cast<std::size_t>(first[i])])) continue;
        std::size_t before = i - 1, after = i + 1;
        const bool spareBefore = before > 0 && spare(before), spareAfter = after + 1 < n && spare(after);
        if (spareBefore) --before;
        if (spareAfter) ++after;
        if (!sureDigit(before) || !sureDigit(after)) continue;
        g.ch = g.ch == "1" ? "-" : "－";
        g.candidates.insert(g.candidates.begin(), g.ch);
        g.status = kCorrected;
        if (spareBefore) line.glyphs[at[i - 1]].ch.clear();
        if (spareAfter) line.glyphs[at[i + 1]].ch.clear();
        dropped = dropped || spareBefore || spareAfter;
    }
    // a tick the reader left out between digits is a dash it lost
    for (std::size_t j = m; j-- > 0;) {
        const int b = glyphBefore[j];
        if (b < 0 || static_cast<std::size_t>(b) + 1 >= n || !tick(runs[j])) continue;
        const std::size_t i = static_cast<std::size_t>(b);
        if (!sureDigit(i) || !sureDigit(i + 1)) continue;
        if (first[i] + 1 != static_cast<int>(j) || first[i + 1] != static_cast<int>(j) + 1) continue;
        Glyph dash;
        const bool wide = line.glyphs[at[i]].ch != keyOf(line.glyphs[at[i]].ch);
        dash.ch = wide ? "－" : "-";
        dash.candidates = {dash.ch};
        dash.box = runs[j];
        dash.confidence = std::min(line.glyphs[at[i]].confidence, line.glyphs[at[i + 1]].confidence);
        dash.status = kCorrected;
        line.glyphs.insert(line.glyphs.begin() + static_cast<std::ptrdiff_t>(at[i]) + 1, dash);
    }
    if (dropped) std::erase_if(line.glyphs, [](const Glyph& x) { return x.ch.empty(); });
}

std::vector<std::string> utf8Chars(const std::string& utf8)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
        out.push_back(utf8.substr(i, len));
        i += len;
    }
    return out;
}

} // namespace q7rmcrec::engine
