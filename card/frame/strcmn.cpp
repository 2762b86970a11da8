/*
 * Gives the card program its text tools: trimming, replacing, picking items from "/" lists,
 * shortening paths for display and converting text to numbers. The functions share no state and
 * report bad arguments or numbers by throwing kpcard::RuntimeError; the StrCmn_SlashVal pair turns
 * that into a missing value instead. Texts are UTF-8, and where whole characters matter the work
 * goes through the local splitter characters(). StrCmn_InStrRev is the exception to watch, as its
 * positions are bytes.
 */
#include "card/frame/strcmn.h"

#include "card/frame/rterror.h"
#include "platform/text/text.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace kpcard {

// Several system errors share one run-time error number, so the result cannot be turned back into
// an errno. Anything not listed, 0 included, becomes kErrIo.
int runtimeErrorFromErrno(int err)
{
    switch (err) {
    case ENOENT: return kErrFileNotFound;
    case EEXIST: return kErrFileExists;
    case ENOSPC:
    case EDQUOT: return kErrDiskFull;
    case EACCES:
    case EPERM:
    case EROFS: return kErrPathAccess;
    case EBUSY:
    case ETXTBSY: return kErrPermission;
    case ENOTDIR: return kErrPathNotFound;
    case ENAMETOOLONG:
    case EINVAL: return kErrBadFileName;
    case ENOMEM: return kErrOutOfMemory;
    default: return kErrIo;
    }
}

} // namespace kpcard

namespace {

// Code points of a UTF-8 text, each as its byte sequence.
std::vector<std::string_view> characters(std::string_view s)
{
    // The pieces are views into s, so s must outlive them.
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < s.size()) {
        unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xE3 >> 4 is 14, so three bytes. A stray continuation
        // byte counts as one character, and so does a lead byte whose sequence runs past the end.
        // Each step moves on by at least one byte, so the loop ends on malformed text too.
        std::size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 1;
        if (i + n > s.size())
            n = 1;
        out.push_back(s.substr(i, n));
        i += n;
    }
    return out;
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::string StrCmn_TrimNulTab(std::string_view text)
{
    std::string_view s = kv::text::trim(text);
    // Trimming again after each removed NUL or tab is needed because blanks may stand between
    // them: "a", NUL, blank, NUL comes down to "a". NULs inside the text stay.
    while (!s.empty() && (s.back() == '\0' || s.back() == '\t'))
        s = kv::text::trim(s.substr(0, s.size() - 1));
    return std::string(s);
}

std::string StrCmn_CutNul(std::string_view text)
{
    return std::string(kv::text::untilNul(text));
}

std::string StrCmn_CutNulTrim(std::string_view text)
{
    // The cut comes first, so blanks that stood before the first NUL become trailing ones and are
    // trimmed.
    return StrCmn_TrimNulTab(StrCmn_CutNul(text));
}

std::string StrCmn_Replace(std::string_view text, std::string_view search, std::string_view replacement)
{
    // An empty search text would match at the same place forever, as from would not advance.
    if (search.empty())
        throw kpcard::RuntimeError(kpcard::kErrInvalidCall, "StrCmn_Replace: empty search text");
    std::string out;
    std::size_t from = 0;
    for (;;) {
        std::size_t hit = text.find(search, from);
        if (hit == std::string_view::npos)
            break;
        out.append(text.substr(from, hit - from));
        out.append(replacement);
        // The search goes on behind the hit in the original text, so a replacement is not searched
        // again: "aaa" with "aa" replaced by "a" gives "aa".
        from = hit + search.size();
    }
    out.append(text.substr(from));
    return out;
}

// A CR goes together with an LF right after it, while an LF on its own stays: "a\r\nb\nc" becomes
// "ab\nc".
std::string StrCmn_DelCr(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

// The count covers the text with its line breaks, the result leaves them out. For "ab\r\ncd" and
// count 5 the head is "ab\r\nc", which gives 3. A count past the end takes the whole text.
int StrCmn_LenNoCr(std::string_view text, int count)
{
    if (count < 0)
        throw kpcard::RuntimeError(kpcard::kErrInvalidCall, "StrCmn_LenNoCr: negative count");
    auto chars = characters(text);
    std::string head;
    for (std::size_t i = 0; i < chars.size() && i < std::size_t(count); ++i)
        head.append(chars[i]);
    return int(characters(StrCmn_DelCr(head)).size());
}

// Finds the last occurrence and returns its 1-based byte position, or 0. start is the lowest
// position accepted: in "a/b/c" the last "/" is at 4, so start 1 gives 4 and start 5 gives 0.
int StrCmn_InStrRev(int start, std::string_view text, std::string_view search)
{
    if (search.empty() || start < 1)
        throw kpcard::RuntimeError(kpcard::kErrInvalidCall, "StrCmn_InStrRev: bad argument");
    std::size_t hit = text.rfind(search);
    if (hit == std::string_view::npos || hit + 1 < std::size_t(start))
        return 0;
    return int(hit + 1);
}

// Items count from 1, and the last needs no closing slash: item 3 of "80/60/100" is "100" and item
// 4 is empty. Empty items keep their place, so item 2 of "a//b" is empty.
std::string StrCmn_SlashItem(std::string_view text, int n)
{
    if (text.empty() || n < 1)
        return {};
    std::size_t from = 0;
    for (int i = 1;; ++i) {
        std::size_t slash = text.find('/', from);
        if (slash == std::string_view::npos)
            return i == n ? std::string(text.substr(from)) : std::string();
        if (i == n)
            return std::string(text.substr(from, slash - from));
        from = slash + 1;
    }
}

std::optional<int32_t> StrCmn_SlashVal(std::string_view text, int n)
{
    std::string item = StrCmn_SlashItem(text, n);
    // Tested here because Kankyou_Val turns a blank text into 0, which would hide that the item is
    // missing.
    if (kv::text::trim(item).empty())
        return std::nullopt;
    try {
        return Kankyou_Val(item);
    } catch (const kpcard::RuntimeError&) {
        return std::nullopt;
    }
}

int32_t StrCmn_SlashValOrMinus(std::string_view text, int n)
{
    // A stored -1 and a missing or unreadable item look the same to the caller; use
    // StrCmn_SlashVal where that matters.
    return StrCmn_SlashVal(text, n).value_or(-1);
}

std::string StrCmn_NullToStr(const std::optional<std::string>& value)
{
    return value ? *value : std::string();
}

bool StrCmn_HasAnyChar(std::string_view text, std::string_view set)
{
    if (text.empty() || set.empty())
        return false;
    // Compares whole characters; a byte-wise search could match a byte shared by two different
    // multi-byte characters.
    for (std::string_view c : characters(set))
        if (text.find(c) != std::string_view::npos)
            return true;
    return false;
}

int StrCmn_CountDigits(std::string_view text)
{
    int n = 0;
    for (char c : text)
        n += isAsciiDigit(c) ? 1 : 0;
    return n;
}

std::string StrCmn_DigitsOnly(std::string_view text)
{
    std::string out;
    for (char c : text)
        if (isAsciiDigit(c))
            out.push_back(c);
    return out;
}

// Shortens in two stages: leading folders first, then the end of the name. If measure counts
// characters, "/home/u/docs/a.txt" with limit 12 becomes ".../a.txt" (9). With limit 8 the name is
// cut too, giving ".../a...".
std::string StrCmn_PathEllipsis(std::string_view path, int limit,
                                const std::function<int(const std::string&)>& measure)
{
    std::string display(path);
    auto tooWide = [&](const std::string& s) { return measure(s) > limit; };
    if (!tooWide(display))
        return display;

    // A POSIX path has no drive to keep in front: the head is empty and the root "/" is the
    // first separator, which is never dropped on its own.
    const std::string head;
    std::size_t searchFrom = path.empty() || path[0] != '/' ? 0 : 1;
    while (tooWide(display)) {
        std::size_t slash = path.find('/', searchFrom);
        if (slash == std::string_view::npos)
            break;
        display = head + "..." + std::string(path.substr(slash));
        searchFrom = slash + 1;
    }

    std::size_t b = display.rfind('/');
    if (b == std::string::npos)
        return display;
    std::string name = display.substr(b + 1);
    auto chars = characters(name);
    std::size_t keep = chars.size();
    // Tries one character less each time, and a prefix ending in "." gets two dots so that three
    // show. If even ".../..." is too wide it is returned anyway, so the result can exceed the
    // limit.
    while (tooWide(display) && keep > 0) {
        --keep;
        std::string prefix;
        for (std::size_t i = 0; i < keep; ++i)
            prefix.append(chars[i]);
        display = head + ".../" + prefix + (!prefix.empty() && prefix.back() == '.' ? ".." : "...");
    }
    return display;
}

// Takes an optional sign, digits and at most one point, with blanks around them; an empty text is
// 0. Exponents and inner blanks are refused with a type mismatch.
int32_t Kankyou_Val(std::string_view text)
{
    std::string_view s = kv::text::trim(text);
    if (s.empty())
        return 0;
    std::size_t i = 0;
    if (s[i] == '+' || s[i] == '-')
        ++i;
    std::size_t digitsStart = i;
    while (i < s.size() && isAsciiDigit(s[i]))
        ++i;
    std::size_t intDigits = i - digitsStart;
    std::size_t fracDigits = 0;
    if (i < s.size() && s[i] == '.') {
        ++i;
        std::size_t f = i;
        while (i < s.size() && isAsciiDigit(s[i]))
            ++i;
        fracDigits = i - f;
    }
    // Demands that the whole text was used and held a digit: "5." and ".5" pass, while "+", "."
    // and "12a" throw.
    if (i != s.size() || intDigits + fracDigits == 0)
        throw kpcard::RuntimeError(kpcard::kErrTypeMismatch, "not a number: " + std::string(text));
    std::string number(s.substr(0, i));
    // strtod sets errno only on failure, so an older ERANGE must be cleared first.
    errno = 0;
    double v = std::strtod(number.c_str(), nullptr);
    // Halves go to the even neighbour: "2.5" gives 2 and "3.5" gives 4. The range is tested on the
    // rounded value before the cast, which is undefined for a double outside int32_t.
    double r = std::nearbyint(v); // the default rounding mode: half to even
    if (errno == ERANGE || r < -2147483648.0 || r > 2147483647.0)
        throw kpcard::RuntimeError(kpcard::kErrOverflow, "out of range: " + std::string(text));
    return int32_t(r);
}

int16_t Kankyou_IntVal(std::string_view text)
{
    int32_t v = Kankyou_Val(text);
    // Kankyou_Val has already rounded, so "32767.4" passes as 32767 and "32767.5" becomes 32768
    // and throws.
    if (v < -32768 || v > 32767)
        throw kpcard::RuntimeError(kpcard::kErrOverflow, "out of range: " + std::string(text));
    return int16_t(v);
}
