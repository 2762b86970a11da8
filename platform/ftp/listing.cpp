/*
 * Turns the text of an FTP LIST reply into entries and drops each line that does not parse. A line
 * is cut into blank-separated tokens, and the look of the first token picks the `ls -l` or the DOS
 * parser. Both read date, time and size from tokens but cut the name out of the line itself, then
 * hand it to one routine that decodes it for display and marks names unfit for a local path.
 * Nothing is remembered between lines; today's date is passed in for listings that leave out the
 * year.
 */
#include "platform/ftp/listing.h"

#include "platform/ftp/iconv_p.h"
#include "platform/text/text.h"

#include <ctime>

namespace kv::ftp {

namespace {

// Offsets into the line, end exclusive, rather than text: a name may hold runs of blanks, which
// survive only when the line is cut at an offset.
struct Token {
    std::size_t begin;
    std::size_t end;
};

std::vector<Token> tokenize(std::string_view line)
{
    std::vector<Token> tokens;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size())
            break;
        std::size_t b = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            ++i;
        tokens.push_back({b, i});
    }
    return tokens;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Leading decimal digits of s: their value and how many there were (at most 9, so no overflow).
int leadingNumber(std::string_view s, std::size_t& digits)
{
    digits = 0;
    int v = 0;
    while (digits < s.size() && digits < 9 && isDigit(s[digits]))
        v = v * 10 + (s[digits++] - '0');
    return v;
}

bool allDigits(std::string_view s, std::size_t maxLen)
{
    if (s.empty() || s.size() > maxLen)
        return false;
    for (char c : s)
        if (!isDigit(c))
            return false;
    return true;
}

// "月" and "日" as UTF-8, EUC-JP and CP932 bytes: Japanese `ls` writes them in its locale's code.
constexpr std::string_view kMonthWords[] = {"\xE6\x9C\x88", "\xB7\xEE", "\x8C\x8E"};
constexpr std::string_view kDayWords[] = {"\xE6\x97\xA5", "\xC6\xFC", "\x93\xFA"};
constexpr std::string_view kYearWords[] = {"\xE5\xB9\xB4", "\xC7\xAF", "\x94\x4E"};

bool isOneOf(std::string_view s, const std::string_view (&words)[3])
{
    for (auto w : words)
        if (s == w)
            return true;
    return false;
}

// A number followed by nothing or by one of the words; 0 when the token is not of that form.
int numberWithWord(std::string_view tok, const std::string_view (&words)[3], bool wordRequired)
{
    std::size_t digits = 0;
    // At most four digits count, and whatever follows must be exactly one word: "12月" gives 12,
    // "12x" and "12345" give 0.
    int v = leadingNumber(tok, digits);
    if (digits == 0 || digits > 4)
        return 0;
    std::string_view rest = tok.substr(digits);
    if (rest.empty())
        return wordRequired ? 0 : v;
    return isOneOf(rest, words) ? v : 0;
}

// A bare number is refused as a month, so a link count or a size cannot start a date: "5" gives 0,
// "5月" gives 5.
int monthOf(std::string_view tok)
{
    static constexpr std::string_view kNames[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                                  "jul", "aug", "sep", "oct", "nov", "dec"};
    if (tok.size() == 3) {
        char low[3];
        for (int i = 0; i < 3; ++i) {
            char c = tok[static_cast<std::size_t>(i)];
            low[i] = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        for (int m = 0; m < 12; ++m)
            if (std::string_view(low, 3) == kNames[m])
                return m + 1;
    }
    // In EUC-JP and CP932 "5月" is three bytes long too, so a three-byte token that matches no
    // English name must still get here.
    int m = numberWithWord(tok, kMonthWords, true);
    return (m >= 1 && m <= 12) ? m : 0;
}

int dayOf(std::string_view tok)
{
    int d = numberWithWord(tok, kDayWords, false);
    return (d >= 1 && d <= 31) ? d : 0;
}

// "12:34" -> hour and minute.
bool clockOf(std::string_view tok, int& hour, int& minute)
{
    auto colon = tok.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon > 2 || tok.size() != colon + 3)
        return false;
    if (!allDigits(tok.substr(0, colon), 2) || !allDigits(tok.substr(colon + 1), 2))
        return false;
    std::size_t n = 0;
    // Both outputs are written before the range check, so they mean something only when the result
    // is true.
    hour = leadingNumber(tok.substr(0, colon), n);
    minute = leadingNumber(tok.substr(colon + 1), n);
    return hour < 24 && minute < 60;
}

// Exactly four digits are wanted, so a short number after the day is not read as a year; 0 means
// "no year".
int yearOf(std::string_view tok)
{
    int y = numberWithWord(tok, kYearWords, false);
    std::size_t n = 0;
    leadingNumber(tok, n);
    return (n == 4 && y >= 1900) ? y : 0;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long daysFromCivil(int y, int m, int d)
{
    // The year is counted from March, which puts the leap day at its end and lets one formula give
    // the day of the year.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the shifted year is 1969: era 4, yoe 369, doy 306, doe 135080. 4 * 146097 +
    // 135080 is 719468, so the result is 0.
    return era * 146097 + doe - 719468;
}

std::optional<std::uint64_t> sizeOf(std::string_view tok)
{
    if (!allDigits(tok, 20))
        return std::nullopt;
    std::uint64_t v = 0;
    for (char c : tok) {
        std::uint64_t d = static_cast<std::uint64_t>(c - '0');
        // Tested before multiplying, since the sum would wrap unnoticed. 18446744073709551615
        // still passes; with a last digit of 6 the limit is one below v and the size is unknown.
        if (v > (UINT64_MAX - d) / 10)
            return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// Only the first ten characters are judged, so a mark that `ls` puts after the permissions, such
// as "+", does no harm.
bool isModeText(std::string_view tok)
{
    if (tok.size() < 10)
        return false;
    if (std::string_view("-dlcbpsD").find(tok[0]) == std::string_view::npos)
        return false;
    for (std::size_t i = 1; i < 10; ++i)
        if (std::string_view("-rwxsStTlL").find(tok[i]) == std::string_view::npos)
            return false;
    return true;
}

void setName(ListEntry& e, std::string_view raw, ListingStyle style)
{
    e.rawName.assign(raw);
    e.name = decodeName(raw, style);
    // Judged on the decoded name: in CP932 and ISO-2022-JP a 0x5C byte is often half of a
    // character (表 is 0x95 0x5C) and no "\" at all. Control bytes are judged on the raw bytes.
    e.unsafe = isUnsafeName(e.name) ||
               raw.find_first_of(std::string_view("\0\r\n", 3)) != std::string_view::npos;
}

std::optional<ListEntry> parseUnix(std::string_view line, const std::vector<Token>& t,
                                   const CivilDate& today)
{
    auto tok = [&](std::size_t i) { return line.substr(t[i].begin, t[i].end - t[i].begin); };
    // The date is the first month-day-(time or year) triple after the mode and the link count;
    // the owner and group columns are not always both there.
    for (std::size_t i = 3; i + 3 < t.size(); ++i) {
        // An owner or group called "may" matches here as well; the scan moves on unless a day and
        // then a time or year follow.
        int month = monthOf(tok(i));
        if (!month)
            continue;
        int day = dayOf(tok(i + 1));
        if (!day)
            continue;
        ListEntry e;
        int hour = 0, minute = 0, year = 0;
        if (clockOf(tok(i + 2), hour, minute)) {
            year = today.year;
            // With today 2024-01-10, "Dec 31 12:00" would fall in the future and becomes 2023,
            // while "Jan 11" stays in 2024. The spare day allows for a server whose clock or zone
            // is ahead.
            if (daysFromCivil(year, month, day) > daysFromCivil(today.year, today.month, today.day) + 1)
                --year;
        } else if (!(year = yearOf(tok(i + 2)))) {
            continue;
        }
        // Just one separator is skipped, so a name that begins with blanks keeps them.
        std::size_t nameStart = t[i + 2].end + 1;
        if (nameStart >= line.size())
            return std::nullopt;
        e.time = {year, month, day, hour, minute};
        std::string_view mode = tok(0);
        // The size is found from the date, not by a fixed column: with owner and group the month
        // is token 5 and the size token 4; with one of them missing, 4 and 3.
        std::string_view sizeTok = tok(i - 1);
        switch (mode[0]) {
        case 'd': e.kind = EntryKind::Folder; break;
        case 'l': e.kind = EntryKind::Link; break;
        case 'c': case 'b': e.kind = EntryKind::Device; break;
        case '-': e.kind = EntryKind::File; break;
        default: e.kind = EntryKind::Other; break;
        }
        // A device lists "major, minor" where the size stands.
        if (!(i >= 5 && tok(i - 2).ends_with(',')) && e.kind != EntryKind::Device)
            e.size = sizeOf(sizeTok);
        std::string_view name = line.substr(nameStart);
        // Only a link is split, at the first arrow; a plain file named "a -> b" keeps its whole
        // name.
        if (e.kind == EntryKind::Link) {
            auto arrow = name.find(" -> ");
            if (arrow != std::string_view::npos) {
                e.linkTarget.assign(name.substr(arrow + 4));
                name = name.substr(0, arrow);
            }
        }
        setName(e, name, ListingStyle::Unix);
        return e;
    }
    return std::nullopt;
}

// "01-02-20" or "01-02-2020" (month-day-year), "03:04PM" or "15:04".
std::optional<ListEntry> parseDos(std::string_view line, const std::vector<Token>& t)
{
    auto tok = [&](std::size_t i) { return line.substr(t[i].begin, t[i].end - t[i].begin); };
    std::string_view date = tok(0);
    // The length is tested first, so that positions 2 and 5 exist.
    if (!(date.size() == 8 || date.size() == 10) || date[2] != '-' || date[5] != '-')
        return std::nullopt;
    if (!allDigits(date.substr(0, 2), 2) || !allDigits(date.substr(3, 2), 2) ||
        !allDigits(date.substr(6), 4))
        return std::nullopt;
    std::size_t n = 0;
    int month = leadingNumber(date.substr(0, 2), n);
    int day = leadingNumber(date.substr(3, 2), n);
    int year = leadingNumber(date.substr(6), n);
    // Two-digit years run from 1970 to 2069: "69" gives 2069, "70" gives 1970.
    if (date.size() == 8)
        year += year < 70 ? 2000 : 1900;
    if (month < 1 || month > 12 || day < 1 || day > 31)
        return std::nullopt;
    std::string_view clock = tok(1);
    bool pm = false, am = false;
    if (clock.size() > 2) {
        std::string_view suffix = clock.substr(clock.size() - 2);
        pm = suffix == "PM" || suffix == "pm";
        am = suffix == "AM" || suffix == "am";
        if (pm || am)
            clock = clock.substr(0, clock.size() - 2);
    }
    int hour = 0, minute = 0;
    if (!clockOf(clock, hour, minute))
        return std::nullopt;
    if (am || pm) {
        if (hour < 1 || hour > 12)
            return std::nullopt;
        // 12 counts as 0 before the afternoon is added: 12:30AM is 0:30, 12:30PM is 12:30, 03:04PM
        // is 15:04.
        hour = hour % 12 + (pm ? 12 : 0);
    }
    ListEntry e;
    e.time = {year, month, day, hour, minute};
    std::string_view what = tok(2);
    if (what == "<DIR>") {
        e.kind = EntryKind::Folder;
    } else {
        e.kind = EntryKind::File;
        // A third column that is neither "<DIR>" nor a number rejects the line here, whereas
        // parseUnix keeps the entry with its size unknown.
        e.size = sizeOf(what);
        if (!e.size)
            return std::nullopt;
    }
    // The fourth token exists because parseListLine wants at least four. Starting there drops the
    // padding before the name but keeps blanks inside it.
    std::size_t nameStart = t[3].begin;
    setName(e, line.substr(nameStart), ListingStyle::Dos);
    return e;
}

} // namespace

bool isUnsafeName(std::string_view raw)
{
    // The dots are compared as whole names, so "..a" and ".htaccess" pass.
    if (raw.empty() || raw == "." || raw == "..")
        return true;
    for (char c : raw)
        if (c == '/' || c == '\\' || c == '\0' || c == '\r' || c == '\n')
            return true;
    return false;
}

namespace {

// glibc's EUC-JP takes lone bytes 0x80-0x9F for C1 controls; no file name holds those, and CP932
// names (whose lead bytes lie there) would pass for EUC-JP.
std::optional<std::string> fromEucJp(std::string_view raw)
{
    auto s = convertToUtf8(raw, "EUC-JP");
    if (!s)
        return s;
    // C2 80 to C2 9F is how UTF-8 writes those controls. C2 is a lead byte only, so the pair
    // cannot straddle two characters.
    for (std::size_t i = 0; i + 1 < s->size(); ++i)
        if (static_cast<unsigned char>((*s)[i]) == 0xC2 && static_cast<unsigned char>((*s)[i + 1]) < 0xA0)
            return std::nullopt;
    return s;
}

} // namespace

std::string decodeName(std::string_view raw, ListingStyle style)
{
    // ISO-2022-JP is 7-bit and would pass for UTF-8: its escapes decide first.
    if (raw.find("\x1B$") != std::string_view::npos) {
        // A failed conversion is not final; the bytes go on through the tests below.
        if (auto s = convertToUtf8(raw, "ISO-2022-JP"))
            return *s;
    }
    // Plain ASCII names end here too, whatever the server's encoding.
    if (kv::text::isValidUtf8(raw))
        return std::string(raw);
    // The same bytes can be valid in both EUC-JP and CP932, so the order decides: UNIX listings
    // try EUC-JP first, DOS listings only after CP932 has failed.
    if (style == ListingStyle::Unix) {
        if (auto s = fromEucJp(raw))
            return *s;
    }
    if (auto s = kv::text::fromCp932(raw))
        return *s;
    if (style == ListingStyle::Dos) {
        if (auto s = fromEucJp(raw))
            return *s;
    }
    std::string shown;
    // ASCII bytes stay as they are, so a "/" in an undecodable name is still seen by isUnsafeName.
    // The server's own bytes remain in rawName for later commands.
    for (char c : raw) {
        if (static_cast<unsigned char>(c) < 0x80)
            shown += c;
        else
            shown += "\xEF\xBF\xBD";
    }
    return shown;
}

std::optional<ListEntry> parseListLine(std::string_view line, const CivilDate& today)
{
    // Left in place, the CR would become part of the name, and setName would mark every entry of a
    // CR LF listing unsafe.
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    auto t = tokenize(line);
    // parseDos reads tokens 0 to 3 without checking, so this test must come before it.
    if (t.size() < 4)
        return std::nullopt;
    std::string_view first = line.substr(t[0].begin, t[0].end - t[0].begin);
    // A mode must stand at the very start of the line; a DOS date may be indented.
    if (t[0].begin == 0 && isModeText(first))
        return parseUnix(line, t, today);
    if (isDigit(first[0]))
        return parseDos(line, t);
    return std::nullopt;
}

std::vector<ListEntry> parseListing(std::string_view body, const CivilDate& today)
{
    std::vector<ListEntry> entries;
    std::size_t pos = 0;
    while (pos < body.size()) {
        std::size_t end = body.find('\n', pos);
        // A last line without LF is still parsed; pos then passes the end and the loop stops.
        if (end == std::string_view::npos)
            end = body.size();
        if (auto e = parseListLine(body.substr(pos, end - pos), today))
            entries.push_back(std::move(*e));
        pos = end + 1;
    }
    return entries;
}

CivilDate localToday()
{
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    // struct tm counts years from 1900 and months from 0, while CivilDate holds the full year and
    // months 1 to 12.
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday};
}

} // namespace kv::ftp
