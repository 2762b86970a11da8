// The search dialog's field rules (see findlogic.h).
#include "filing/dialogs/findlogic.h"

#include "platform/text/text.h"

#include <algorithm>
#include <cstring>

namespace kv::finddlg {

namespace {

// One character of an edit's text: its UTF-8 bytes and its CP932 width.
struct Ch {
    std::string utf8;
    char32_t cp = 0;
    int width = 1;
    // Width 2 is also given to a character whose cp932Width is anything other than 1, so code here
    // only has to tell two widths apart.
    bool dbcs() const { return width == 2; }
    // The single byte it is, or 0 for a double-byte character.
    char byte() const { return width == 1 && cp < 0x80 ? char(cp) : (width == 1 ? '\x01' : 0); }
};

// Cuts UTF-8 text into characters, so that the functions below can count in characters for the
// edit's selection and in CP932 bytes for positions. The lead byte gives the length, clipped at
// the end of the text; a stray continuation byte becomes a character of its own.
std::vector<Ch> split(const std::string& text)
{
    std::vector<Ch> out;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        n = std::min(n, text.size() - i);
        Ch ch;
        ch.utf8 = text.substr(i, n);
        // The shift leaves the payload bits of the lead byte. For E3 81 82, n is 3 and the mask
        // 0x0F, giving 3, then 3<<6|1, then 0x3042.
        char32_t cp = n == 1 ? c : c & (0xFF >> (n + 1));
        for (size_t k = 1; k < n; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        ch.cp = cp;
        const int w = cp < 0x80 ? 1 : kv::text::cp932Width(cp);
        ch.width = w == 1 ? 1 : 2;
        out.push_back(std::move(ch));
        i += n;
    }
    return out;
}

// Joins the half-open character range from..to; the defaults take everything.
std::string join(const std::vector<Ch>& chars, size_t from = 0, size_t to = std::string::npos)
{
    std::string s;
    for (size_t i = from; i < chars.size() && i < to; ++i)
        s += chars[i].utf8;
    return s;
}

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

bool isSpace(const Ch& c) { return c.byte() == ' '; }
bool isOp(const Ch& c) { return c.byte() == '&' || c.byte() == '|'; }
// A single-byte character outside ASCII, such as half-width katakana, has byte() 1 and so counts
// as part of a keyword, as double-byte characters do.
bool isKeywordChar(const Ch& c)
{
    if (c.dbcs())
        return true;
    const char b = c.byte();
    return b != ' ' && b != '&' && b != '|' && b != '(' && b != ')';
}

// Byte offset (0-based) of character index i.
int byteOffset(const std::vector<Ch>& chars, size_t i)
{
    int off = 0;
    for (size_t k = 0; k < i && k < chars.size(); ++k)
        off += chars[k].width;
    return off;
}

} // namespace

// Returns 0 for a month outside 1 to 12, so no day can pass a check against it. 2000 is a leap
// year, 2100 is not.
int daysInMonth(int year, int month)
{
    static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
        return 0;
    if (month == 2) {
        const bool leap = year % 400 == 0 || (year % 100 != 0 && year % 4 == 0);
        return leap ? 29 : 28;
    }
    return kDays[month - 1];
}

// Strict check of typed year/month/day text: exactly two slashes, one to four digits for the year
// and one or two for the others. "2024/2/29" passes, "2023/2/29" fails. out may be null and is
// written only on success.
bool parseFindDate(const std::string& text, ZUV_FINDDATE* out)
{
    int parts[3] = {0, 0, 0};
    int digits[3] = {0, 0, 0};
    int part = 0;
    for (const char c : text) {
        if (c == '/') {
            if (++part > 2)
                return false;
            continue;
        }
        if (!isDigit(static_cast<unsigned char>(c)))
            return false;
        // The digit limit also keeps parts from overflowing.
        if (++digits[part] > (part == 0 ? 4 : 2))
            return false;
        parts[part] = parts[part] * 10 + (c - '0');
    }
    if (part != 2 || !digits[0] || !digits[1] || !digits[2])
        return false;
    const int y = parts[0], m = parts[1], d = parts[2];
    if (y < 1971 || y > 2037 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m))
        return false;
    if (out) {
        *out = {};
        out->year = int16_t(y);
        out->month = uint8_t(m);
        out->day = uint8_t(d);
    }
    return true;
}

// Empty text or any non-digit gives 0, so 0 cannot be told from a bad entry. The value wraps to a
// signed 16-bit number: "40000" gives -25536 and "65536" gives 0.
int parseFindNumber(const std::string& text)
{
    if (text.empty())
        return 0;
    int v = 0;
    for (const char c : text) {
        if (!isDigit(static_cast<unsigned char>(c)))
            return 0;
        v = (v * 10 + (c - '0')) & 0xFFFF;
    }
    const auto value = int16_t(uint16_t(v));
    return value == 0 ? 0 : value;
}

// True when a is not later than b; equal dates count as ordered.
bool compareFindDates(const ZUV_FINDDATE& a, const ZUV_FINDDATE& b)
{
    if (a.year != b.year)
        return a.year < b.year;
    if (a.month != b.month)
        return a.month < b.month;
    return a.day <= b.day;
}

// Lenient counterpart of parseFindDate: each part keeps its leading digits and ignores the rest up
// to the next slash, so "2024/5/7 12:30" gives 2024, 5, 7. Missing parts are 0 and no range is
// checked, which leaves that to the caller.
ZUV_FINDDATE splitStoredDate(const std::string& text)
{
    int parts[3] = {0, 0, 0};
    bool ended[3] = {false, false, false};
    int part = 0;
    for (const char c : text) {
        if (c == '/' && part < 2) {
            ++part;
            continue;
        }
        if (ended[part])
            continue;
        if (!isDigit(static_cast<unsigned char>(c))) {
            ended[part] = true;
            continue;
        }
        parts[part] = parts[part] * 10 + (c - '0');
    }
    ZUV_FINDDATE d{};
    d.year = int16_t(parts[0]);
    d.month = uint8_t(parts[1]);
    d.day = uint8_t(parts[2]);
    return d;
}

// Returns the date three months back and the given date, without leading zeros. January to March
// borrow a year: month 1 becomes 13, then 10 of the year before. The day is cut to the shorter
// month, so 2024/5/31 starts at 2024/2/29.
std::pair<std::string, std::string> defaultFindDates(int year, int month, int day)
{
    int y = year, m = month;
    if (m >= 1 && m <= 3) {
        m += 12;
        --y;
    }
    m -= 3;
    const int d = std::min(day, daysInMonth(y, m));
    auto fmt = [](int a, int b, int c) {
        return std::to_string(a) + "/" + std::to_string(b) + "/" + std::to_string(c);
    };
    return {fmt(y, m, d), fmt(year, month, day)};
}

// Drops the characters a field does not accept and moves the selection, counted in characters,
// along with the text. Removing ':' from "a:b" with the caret at 2 gives "ab" with the caret at 1.
Filtered filterField(FieldFilter kind, const std::string& text, int selStart, int selEnd)
{
    const std::vector<Ch> chars = split(text);
    Filtered out;
    out.selStart = selStart;
    out.selEnd = selEnd;
    for (size_t i = 0; i < chars.size(); ++i) {
        const Ch& c = chars[i];
        bool remove = false;
        const char b = c.byte();
        switch (kind) {
        case FieldFilter::Date:
            // Full-width digits have byte() 0 and are removed here, as in the Number case.
            remove = !(b == '/' || (b >= '0' && b <= '9'));
            break;
        case FieldFilter::Number:
            remove = !(b >= '0' && b <= '9');
            break;
        case FieldFilter::FileName:
            // strchr also finds the terminating 0, so without the test of b every double-byte
            // character would be removed.
            remove = b && std::strchr("\\/:,;?\"<>|[]", b) != nullptr;
            break;
        case FieldFilter::Condition:
            remove = b && std::strchr("!?\\#\"[]", b) != nullptr;
            break;
        }
        if (!remove) {
            out.text += c.utf8;
            continue;
        }
        out.removed = true;
        if (int(i) < selStart)
            --out.selStart;
        if (int(i) < selEnd)
            --out.selEnd;
    }
    out.selStart = std::max(0, out.selStart);
    out.selEnd = std::max(0, out.selEnd);
    return out;
}

// Keeps the newest entry first. A match that differs only in case is replaced by the new spelling:
// "B" on a, b, c gives B, a, c. Otherwise the list is cut to nine before the insert, so it ends
// with at most ten.
void updateHistory(std::vector<std::string>& entries, const std::string& text)
{
    if (text.empty())
        return;
    // The box hands over at most 259 characters.
    std::vector<Ch> chars = split(text);
    const std::string t = chars.size() > 259 ? join(chars, 0, 259) : text;
    auto same = std::find_if(entries.begin(), entries.end(),
                             [&](const std::string& e) { return kv::text::equalsNoCase(e, t); });
    if (same != entries.end())
        entries.erase(same);
    else
        while (entries.size() > 9)
            entries.pop_back();
    entries.insert(entries.begin(), t);
}

// npos is no real index; byteOffset stops at the last character and so returns the full width.
int cp932Bytes(const std::string& text) { return byteOffset(split(text), std::string::npos); }

// Turns a 0-based, half-open CP932 byte range into a character range for the selection. A
// character touched by half is taken whole: with a double-byte character first, bytes 1 to 2 give
// characters 0 to 1. A range past the end gives an empty one at the end.
std::pair<int, int> charRangeOfBytes(const std::string& text, int from, int to)
{
    const std::vector<Ch> chars = split(text);
    int a = -1, b = 0, off = 0;
    for (size_t i = 0; i < chars.size(); ++i) {
        const int next = off + chars[i].width;
        if (a < 0 && next > from)
            a = int(i);
        if (off < to)
            b = int(i) + 1;
        off = next;
    }
    if (a < 0)
        a = int(chars.size());
    return {a, std::max(a, b)};
}

// Returns 0 for a valid condition, else the 1-based CP932 byte position of the fault: "a b" gives
// 3. Text that is empty or blank also gives 0. Parentheses cannot nest and must hold an operator,
// so "(a)" is refused.
int checkKeyCondition(const std::string& text, int limit)
{
    enum class Last { None, Keyword, Op, Open, Close };
    const std::vector<Ch> chars = split(text);
    Last last = Last::None;
    bool inKeyword = false, inParen = false, parenHasOp = false;
    int closed = 0;
    int pos = 0;   // byte position of the current character (0-based)
    for (const Ch& c : chars) {
        const int at = pos + 1;
        pos += c.width;
        if (isSpace(c)) {
            // A space ends the keyword but leaves last unchanged, which is how a second keyword
            // right after it is noticed.
            inKeyword = false;
            continue;
        }
        if (isKeywordChar(c)) {
            if (inKeyword)
                continue;
            if (last == Last::Keyword)
                return at;   // two keywords without an operator
            // closed counts the keywords finished by an operator or ')'. With limit 9, the tenth
            // keyword is refused at its first character.
            if (closed >= limit)
                return at;
            inKeyword = true;
            last = Last::Keyword;
            continue;
        }
        const char b = c.byte();
        const bool closesKeyword = last == Last::Keyword;
        inKeyword = false;
        if (b == '&' || b == '|') {
            if (last == Last::None || last == Last::Op || last == Last::Open)
                return at;
            if (closesKeyword)
                ++closed;
            if (inParen)
                parenHasOp = true;
            last = Last::Op;
        } else if (b == '(') {
            if (inParen || (last != Last::None && last != Last::Op))
                return at;
            inParen = true;
            parenHasOp = false;
            last = Last::Open;
        } else if (b == ')') {
            if (last == Last::None || !inParen || last == Last::Op || last == Last::Open || !parenHasOp)
                return at;
            if (closesKeyword)
                ++closed;
            inParen = false;
            last = Last::Close;
        }
    }
    // An open parenthesis or a trailing operator has no single faulty character, so the end of the
    // text is reported: "a &" gives 3.
    if (inParen || last == Last::Op)
        return pos;
    return 0;
}

// Decides from the text and the selection, both in characters, how insertKeyword has to place a
// keyword. The order of the tests matters: replacing everything is allowed even for a faulty
// condition, while other insertions into longer text need a valid one first.
InsertDecision getInsertMode(const std::string& text, int selStart, int selEnd)
{
    const std::vector<Ch> chars = split(text);
    const int n = int(chars.size());
    const int bytes = byteOffset(chars, chars.size());
    InsertDecision r;
    r.selStart = selStart;
    r.selEnd = selEnd;
    auto refuseSelect = [&](int from, int to) {
        r.mode = InsertMode::Refused;
        r.selStart = from;
        r.selEnd = to;
        return r;
    };
    auto mode = [&](InsertMode m) {
        r.mode = m;
        return r;
    };
    if (n == 0)
        return mode(InsertMode::Alone);
    if (selStart == 0 && selEnd == n)
        return mode(InsertMode::Replace);
    if (bytes == 1 && selStart == 1 && selEnd == 1)
        return mode(InsertMode::After);
    // The byte position becomes a selection that shows the fault: for "a b", p is 3 and character
    // 2 is selected.
    if (const int p = checkKeyCondition(text, 9)) {
        auto [a, b] = charRangeOfBytes(text, p - 1, p);
        return refuseSelect(a, b);
    }
    // Part of the text is selected, which is neither a caret nor a full replacement; the selection
    // is left as it was.
    if (selStart != selEnd)
        return mode(InsertMode::Refused);
    const int c = selStart;
    if (c == 0)
        return mode(InsertMode::Before);
    auto prevNonSpace = [&](int from) {
        for (int i = from - 1; i >= 0; --i)
            if (!isSpace(chars[i]))
                return i;
        return -1;
    };
    if (c >= n) {
        // Trailing spaces are skipped, so "a  " still gives After, while text of spaces alone
        // gives Alone.
        const int i = prevNonSpace(n);
        if (i < 0 || isOp(chars[i]))
            return mode(InsertMode::Alone);
        if (chars[i].byte() == '(')
            return refuseSelect(i, i);
        return mode(InsertMode::After);
    }
    // Here c lies between 1 and n - 1, so both neighbours of the caret exist.
    const Ch& at = chars[c];
    const Ch& before = chars[c - 1];
    if (at.dbcs()) {
        // The caret stands inside a keyword, which must not be split; the character before it is
        // selected.
        if (before.dbcs())
            return refuseSelect(c - 1, c);
        const char b = before.byte();
        if (b == ' ' || b == '&' || b == '(' || b == ')' || b == '|')
            return mode(InsertMode::Before);
        return refuseSelect(c - 1, c);
    }
    const char a = at.byte();
    if (a == '&' || a == ')' || a == '|')
        return mode(InsertMode::After);
    if (a == '(')
        return mode(InsertMode::Before);
    if (a == ' ') {
        // In a gap, the last character before the spaces decides. In "a & b" with the caret at 3
        // that is '&', so the keyword goes Before b; at 1 it is 'a', so it goes After.
        const int i = prevNonSpace(c);
        if (i >= 0) {
            const char b = chars[i].byte();
            if (b == '&' || b == '(' || b == '|')
                return mode(InsertMode::Before);
            return mode(InsertMode::After);
        }
        for (int k = c; k < n; ++k) {
            if (isSpace(chars[k]))
                continue;
            const char b = chars[k].byte();
            if (b == '&' || b == ')' || b == '|')
                return refuseSelect(k, k);
            return mode(InsertMode::Before);
        }
        return mode(InsertMode::Alone);
    }
    if (before.dbcs())
        return refuseSelect(c, c);
    const char b = before.byte();
    if (b == ' ' || b == '&' || b == '(' || b == '|')
        return mode(InsertMode::Before);
    return refuseSelect(c - 1, c);
}

// Inserts the keyword with op on the side that mode names, and returns the new text and caret in
// characters. Into "a" with the caret at 1, After with "b" and '&' gives "a & b" and caret 5;
// Before at 0 gives "b & a" and caret 3.
Inserted insertKeyword(const std::string& text, int caret, const std::string& keyword, InsertMode mode, char op)
{
    const std::vector<Ch> chars = split(text);
    const int n = int(chars.size());
    // Replace ignores the caret, and with c at 0 nothing of the old text is kept in front.
    const int c = mode == InsertMode::Replace ? 0 : std::clamp(caret, 0, n);
    const int kLen = int(split(keyword).size());
    const std::string p = (c > 0 && !isSpace(chars[c - 1])) ? " " : "";
    const int pLen = int(p.size());
    std::string s;
    int newCaret = c;
    switch (mode) {
    case InsertMode::After:
        s = p + op + " " + keyword;
        newCaret = c + pLen + 2 + kLen;
        break;
    case InsertMode::Before:
        s = p + keyword + " " + op;
        newCaret = c + pLen + kLen + 2;
        break;
    case InsertMode::Alone:
        s = keyword;
        newCaret = c + kLen;
        break;
    case InsertMode::Replace:
        s = keyword;
        newCaret = kLen;
        break;
    case InsertMode::Refused:
        return {text, caret};
    }
    if (mode != InsertMode::Replace) {
        // A space is added only where the old text does not already continue with one, so gaps do
        // not grow.
        if (c < n && !isSpace(chars[c]))
            s += ' ';
        s += join(chars, size_t(c));
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.pop_back();
    Inserted r;
    r.text = join(chars, 0, size_t(c)) + s;
    // Trimming may have left the text shorter than the computed caret, so the caret is capped at
    // its end.
    r.caret = std::min(newCaret, int(split(r.text).size()));
    return r;
}

} // namespace kv::finddlg
