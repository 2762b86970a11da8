/*
 * Builds a CP932 HTML page from a UTF-8 title and body and writes it to a file. The body goes
 * through a fixed chain: HTML escaping, conversion to CP932 with numeric references for what has
 * no form there, then separate scans that put links around http, ftp and mail addresses. Escaping
 * has to come first, or it would also escape the link tags. The scans move by whole characters,
 * because the second byte of a double-byte character can equal an ASCII one.
 */
#include "ftp/client/articlepage.h"

#include "platform/fileops/fileops.h"
#include "platform/text/text.h"

#include <array>
#include <cstdint>
#include <utility>
#include <vector>

namespace qvftp {

namespace sjis {

// A lead byte that is last in the text or stands before a NUL counts as a single-byte character.
// The length test comes first, so `i` may also be at or past the end.
bool isDoubleByte(std::string_view s, std::size_t i)
{
    return i + 1 < s.size() && kv::text::isLeadByte(static_cast<unsigned char>(s[i])) && s[i + 1] != '\0';
}

std::size_t nextChar(std::string_view s, std::size_t& i)
{
    // A NUL ends the text just as its real end does. `i` then stays where it is, so a caller has
    // to stop on 0 or it would loop forever.
    if (i >= s.size() || s[i] == '\0')
        return 0;
    const std::size_t n = isDoubleByte(s, i) ? 2 : 1;
    i += n;
    return n;
}

namespace {

unsigned char asciiLower(unsigned char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c;
}

// Full-width Latin capitals are 0x8260-0x8279 and small letters 0x8281-0x829A in CP932.
unsigned fullWidthLower(unsigned code)
{
    // The distance is the same for all 26 letters: 0x8260 + 0x21 = 0x8281 for the first, 0x8279 +
    // 0x21 = 0x829A for the last.
    return code >= 0x8260 && code <= 0x8279 ? code + 0x21 : code;
}

} // namespace

bool compareChar(std::string_view a, std::size_t& ia, std::string_view b, std::size_t& ib, bool ignoreCase,
                 bool doubleByteIgnoreCase)
{
    const bool da = isDoubleByte(a, ia), db = isDoubleByte(b, ib);
    // A full-width letter never equals its ASCII counterpart, whatever the case flags say.
    if (da != db)
        return false;
    if (da) {
        unsigned ca = static_cast<unsigned char>(a[ia]) << 8 | static_cast<unsigned char>(a[ia + 1]);
        unsigned cb = static_cast<unsigned char>(b[ib]) << 8 | static_cast<unsigned char>(b[ib + 1]);
        if (ignoreCase && doubleByteIgnoreCase) {
            ca = fullWidthLower(ca);
            cb = fullWidthLower(cb);
        }
        if (ca != cb)
            return false;
        ia += 2;
        ib += 2;
        return true;
    }
    // isDoubleByte is false at the end of a text, so ends are handled here. Two ended texts
    // compare equal without moving the indexes; a loop that runs on a true result needs its own
    // end test, as startsWith has.
    const bool ea = ia >= a.size() || a[ia] == '\0', eb = ib >= b.size() || b[ib] == '\0';
    if (ea || eb)
        return ea && eb;
    unsigned char ca = static_cast<unsigned char>(a[ia]), cb = static_cast<unsigned char>(b[ib]);
    if (ignoreCase) {
        ca = asciiLower(ca);
        cb = asciiLower(cb);
    }
    if (ca != cb)
        return false;
    ++ia;
    ++ib;
    return true;
}

bool startsWith(std::string_view s, std::string_view prefix)
{
    std::size_t i = 0, j = 0;
    while (j < prefix.size() && prefix[j] != '\0') {
        // When `s` is the shorter one, compareChar meets its end against a character of the prefix
        // and returns false.
        if (!compareChar(s, i, prefix, j, false, false))
            return false;
    }
    return true;
}

std::size_t position(std::string_view s, std::string_view what)
{
    if (what.empty())
        return 0;
    // Only character starts are tried. In the CP932 bytes 0x83 0x5C the second byte looks like a
    // backslash, but a search for a backslash does not stop there.
    for (std::size_t i = 0; i < s.size();) {
        if (s.substr(i).starts_with(what))
            return i + 1;
        if (nextChar(s, i) == 0)
            break;
    }
    return 0;
}

} // namespace sjis

namespace {

// One character of the scanned text: its bytes and the single-byte character it stands for, or
// -1 for a double-byte character (a numeric character reference counts as one).
struct Unit {
    std::size_t len;
    int ch;
};

// `i` must be inside the text. The length returned is at least 1, so a scan that adds it always
// moves on.
Unit unitAt(std::string_view s, std::size_t i)
{
    static constexpr std::array<std::pair<std::string_view, char>, 4> kEntities{{
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}}};
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '&') {
        // These are the four entities escapeHtml writes. A literal "&lt;" in the source text
        // arrives as "&amp;lt;" and is read as "&" followed by the letters "lt;", so it does not
        // end an address.
        for (const auto& [text, ch] : kEntities)
            if (s.substr(i).starts_with(text))
                return {text.size(), ch};
        if (i + 2 < s.size() && s[i + 1] == '#') {
            std::size_t j = i + 2;
            // The limit allows eight digits. For "&#128512;" j stops at i + 8 on the semicolon and
            // the unit is 9 bytes long; without a digit or the semicolon the "&" stands for
            // itself.
            while (j < s.size() && j - i < 10 && s[j] >= '0' && s[j] <= '9')
                ++j;
            if (j > i + 2 && j < s.size() && s[j] == ';')
                return {j + 1 - i, -1};
        }
    }
    // The link scan's own double-byte rule: a lead byte followed by a trail byte 0x40-0xFC.
    if (kv::text::isLeadByte(c) && i + 1 < s.size()) {
        const auto t = static_cast<unsigned char>(s[i + 1]);
        // With any other second byte the lead byte stands alone. A line feed after a stray lead
        // byte is therefore still seen and can end an address.
        if (t >= 0x40 && t <= 0xFC)
            return {2, -1};
    }
    return {1, c};
}

bool endsAddress(int ch)
{
    // "&" is not among the ending characters, so an address with a query such as "?a=1&amp;b=2"
    // stays in one piece.
    switch (ch) {
    case '\r': case '\n': case ' ': case '"': case ',': case '<': case '>': case '\\':
        return true;
    default:
        return false;
    }
}

std::string linkAddresses(std::string_view text, std::string_view scheme)
{
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const std::size_t at = sjis::position(text, scheme);
        if (at == 0)
            break;
        out.append(text.substr(0, at - 1));
        text.remove_prefix(at - 1);
        std::size_t end = 0;
        // The scheme has none of the ending characters, so `end` is at least the scheme's length
        // and each round of the outer loop uses up some text.
        while (end < text.size()) {
            const Unit u = unitAt(text, end);
            if (u.ch >= 0 && endsAddress(u.ch))
                break;
            end += u.len;
        }
        const std::string_view address = text.substr(0, end);
        out += "<A HREF=\"";
        // The address is copied with its entities, which are valid both in the attribute and as
        // the link's text.
        out += address;
        out += "\">";
        out += address;
        out += "</A>";
        text.remove_prefix(end);
    }
    out.append(text);
    return out;
}

bool inMailRun(int ch)
{
    // This also turns away the -1 of double-byte characters and the single-byte katakana above
    // 0x7F, so a mail address ends where Japanese text begins.
    if (ch < 0x21 || ch > 0x7F)
        return false;
    switch (ch) {
    case '"': case '(': case ')': case ',': case ':': case ';': case '<': case '>': case '@': case '[':
    case '\\': case ']': case 0x7F:
        return false;
    default:
        return true;
    }
}

std::string linkMailAddresses(std::string_view text)
{
    // Character starts of the whole text, so that the run before "@" is walked backwards on
    // character boundaries (a trail byte may look like an ASCII character).
    std::vector<Unit> units;
    // Runs parallel to `units`: units[n] begins at byte starts[n].
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < text.size();) {
        const Unit u = unitAt(text, i);
        units.push_back(u);
        starts.push_back(i);
        i += u.len;
    }
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0; // bytes of text already in out
    std::size_t k = 0;      // unit index where the search goes on
    while (k < units.size()) {
        std::size_t at = k;
        // Units are compared, not bytes, because 0x40 can also be the second byte of a double-byte
        // character.
        while (at < units.size() && !(units[at].ch == '@'))
            ++at;
        if (at == units.size())
            break;
        std::size_t first = at;
        while (first > k && inMailRun(units[first - 1].ch))
            --first;
        std::size_t last = at + 1;
        while (last < units.size() && inMailRun(units[last].ch))
            ++last;
        std::size_t from = starts[first];
        std::size_t to = last < units.size() ? starts[last] : text.size();
        if (from < starts[at] && text[from] == '.')
            ++from;
        if (to > starts[at] + 1 && text[to - 1] == '.' && units[last - 1].ch == '.')
            --to;
        const std::string_view candidate = text.substr(from, to - from);
        // A candidate needs something before the "@" and a dot somewhere, so "user@localhost" is
        // left as plain text.
        if (candidate.find('.') != std::string_view::npos && candidate.front() != '@') {
            out.append(text.substr(copied, from - copied));
            out += "<A HREF=\"mailto:";
            out += candidate;
            out += "\">";
            out += candidate;
            out += "</A>";
            copied = to;
            // A removed trailing "." is the next character to copy and to scan.
            k = to < (last < units.size() ? starts[last] : text.size()) ? last - 1 : last;
        } else {
            const std::size_t past = starts[at] + 1;
            out.append(text.substr(copied, past - copied));
            copied = past;
            k = at + 1;
        }
    }
    out.append(text.substr(copied));
    return out;
}

// Going byte by byte is enough, since no byte of a multi-byte UTF-8 character equals one of these
// four. The single pass keeps the "&" of an inserted entity from being escaped again.
std::string escapeHtml(std::string_view utf8)
{
    std::string out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// One UTF-8 code point at `i` (advanced past it); a malformed byte gives U+FFFD and one byte.
char32_t decodeUtf8(std::string_view s, std::size_t& i)
{
    const auto b = static_cast<unsigned char>(s[i]);
    // The high bits of the first byte give the length; a continuation byte or an impossible first
    // byte gives 0.
    int n = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (n == 0 || i + n > s.size()) {
        ++i;
        return 0xFFFD;
    }
    // The mask keeps the payload bits of the first byte: 0x1F, 0x0F and 0x07 for two, three and
    // four bytes. E3 81 82 starts as 3, becomes 0xC1 and ends as 0x3042.
    char32_t cp = n == 1 ? b : b & (0x7F >> n);
    for (int k = 1; k < n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        // Only the first byte is given up, so a valid character right after a broken sequence is
        // still decoded.
        if ((c & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = cp << 6 | (c & 0x3F);
    }
    i += n;
    return cp;
}

// UTF-8 to CP932, each character without a CP932 form as "&#N;".
std::string toCp932WithReferences(std::string_view utf8)
{
    // Text that converts as a whole skips the character-by-character work.
    if (auto whole = kv::text::toCp932(utf8))
        return std::move(*whole);
    std::string out, run;
    auto flush = [&] {
        if (!run.empty())
            out += kv::text::toCp932(run).value_or(std::string());
        run.clear();
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t start = i;
        const char32_t cp = decodeUtf8(utf8, i);
        // decodeUtf8 returns U+FFFD for a malformed byte and also for a real U+FFFD in the text;
        // the bytes passed tell the two apart.
        const bool valid = cp != 0xFFFD || utf8.substr(start, i - start) == "\xEF\xBF\xBD";
        if (valid && kv::text::cp932Width(cp) > 0 && kv::text::toCp932(utf8.substr(start, i - start))) {
            run.append(utf8.substr(start, i - start));
        } else {
            // The collected run goes out before the reference, which keeps the text in order: "a",
            // U+1F600, "b" becomes "a&#128512;b".
            flush();
            out += "&#" + std::to_string(static_cast<std::uint32_t>(cp)) + ";";
        }
    }
    flush();
    return out;
}

} // namespace

std::string makeLinks(std::string_view cp932, bool withMail)
{
    // Each scan reads the output of the one before, tags included. The quotes and angle brackets
    // of those tags end a mail run, so the mail scan does not take tag text into an address.
    std::string text = linkAddresses(cp932, "http://");
    text = linkAddresses(text, "ftp://");
    if (withMail)
        text = linkMailAddresses(text);
    return text;
}

std::string joinLinesCrLf(std::string_view text)
{
    std::string out;
    std::size_t from = 0;
    while (from < text.size()) {
        auto nl = text.find('\n', from);
        // A last line without a line feed also gets its CR LF, while a final line feed adds no
        // empty line: "a\n\nb" gives three lines, "a\n" gives one. Empty text stays empty.
        if (nl == std::string_view::npos)
            nl = text.size();
        std::string_view line = text.substr(from, nl - from);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        out.append(line).append("\r\n");
        from = nl + 1;
    }
    return out;
}

std::string relativePrefix(std::string_view folder)
{
    // The trailing slash would count as one more level. "/a/b/c" and "/a/b/c/" both give "../../",
    // while "/a" and "/" give nothing.
    if (folder.ends_with('/'))
        folder.remove_suffix(1);
    const std::size_t slash = folder.find('/');
    if (slash == std::string_view::npos)
        return {};
    folder.remove_prefix(slash + 1);
    std::string prefix;
    for (const char c : folder)
        if (c == '/')
            prefix += "../";
    return prefix;
}

std::string articlePage(std::string_view title, std::string_view body, bool parentTitle, const ArticleSite& site)
{
    // Converted before anything is built, because an empty result is how the caller learns that
    // the title has no CP932 form. The body cannot fail this way, since it falls back on
    // references.
    const auto escapedTitle = kv::text::toCp932(escapeHtml(title));
    if (!escapedTitle)
        return {};
    std::string page;
    auto line = [&page](std::string_view text) {
        page += text;
        page += "\r\n";
    };
    // The page's fixed texts are written in UTF-8 here and converted once.
    std::string head;
    auto headLine = [&head](std::string_view text) {
        head += text;
        head += "\r\n";
    };
    headLine("<HTML>");
    headLine("<HEAD>");
    headLine("<TITLE>&nbsp;</TITLE>");
    headLine("</HEAD>");
    // In this form the page shows parent.title through its script when it is opened. The title
    // argument is not written then, but it must still convert.
    const bool formA = site.tavrin && parentTitle;
    if (formA) {
        headLine("<BODY BACKGROUND=\"$IndexBack.gif\">");
        headLine("<FONT SIZE=4 COLOR=#008000><B>題名:</B></FONT>");
        headLine("<SCRIPT LANGUAGE=\"JavaScript\">");
        headLine("document.writeln(\"<FONT SIZE=4 COLOR=#000080><B>\" + parent.title + \"</B></FONT>\");");
        headLine("</SCRIPT>");
        page += *kv::text::toCp932(head);
    } else {
        if (site.tavrin) {
            headLine("<!--Relative Path Expression of Background Image-->");
            // For the folder "/a/b/c" on a V3.0 site the image is
            // "../../$Filer.files/$IndexBack.gif".
            headLine("<BODY BACKGROUND=\"" + relativePrefix(site.currentFolder) +
                     (site.version == "V3.0" ? "$Filer.files/$IndexBack.gif" : "$IndexBack.gif") + "\">");
        }
        headLine("<FONT SIZE=4 COLOR=#008000><B>題名:</B></FONT>");
        page += kv::text::toCp932(head).value_or(std::string());
        line("<FONT SIZE=4 COLOR=#000080><B>" + *escapedTitle + "</B></FONT>");
    }
    line("<HR>");
    line("<PRE>");
    line(makeLinks(toCp932WithReferences(escapeHtml(body)), true));
    line("</PRE>");
    line("<HR>");
    line("</BODY>");
    line("</HTML>");
    return page;
}

bool writeArticlePage(const std::filesystem::path& path, std::string_view title, std::string_view body,
                      bool parentTitle, const ArticleSite& site)
{
    const std::string page = articlePage(title, body, parentTitle, site);
    // A built page always holds its fixed lines, so an empty one can only mean a refused title.
    if (page.empty())
        return false;
    return static_cast<bool>(kv::fileops::writeFileAtomic(path, page));
}

} // namespace qvftp
