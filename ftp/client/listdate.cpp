/*
 * Turns the date texts of UNIX and DOS listings into the client's display forms, moving them by
 * the host's hour shift, and turns displayed dates into sortable ones. A line is cut into month,
 * day and rest, then the year is read or inferred, the hour shifted, and the date moved when the
 * hour crosses midnight. The day steppers take and return text, so their fixed character positions
 * tie them to the callers here. The functions keep no state; the current day comes in through the
 * context.
 */
#include "ftp/client/listdate.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace qvftp {
namespace {

std::string_view ldTrim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// A number of the text, or the fallback when it holds anything else.
int ldNumber(std::string_view s, int fallback)
{
    // The whole trimmed field has to be a number: "1a", a negative value and an empty field all
    // give the fallback.
    s = ldTrim(s);
    int v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || p != s.data() + s.size() || v < 0)
        return fallback;
    return v;
}

int ldPivot(int twoDigits) { return twoDigits > 84 ? 1900 + twoDigits : 2000 + twoDigits; }

bool ldLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int ldMonthDays(int y, int m)
{
    switch (m) {
    case 1: case 3: case 5: case 7: case 8: case 10: case 12:
        return 31;
    case 2:
        return ldLeap(y) ? 29 : 28;
    default:
        return 30; // 4, 6, 9, 11 and anything outside 1-12
    }
}

std::string ld2(int v)
{
    char b[16];
    // Also cuts a full year to its last two digits, 2024 to "24"; a negative remainder prints as
    // "00".
    std::snprintf(b, sizeof b, "%02d", v % 100 < 0 ? 0 : v % 100);
    return b;
}

std::string ld4(int v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%04d", v);
    return b;
}

std::string ldFormat(int y, int m, int d, char sep)
{
    // Both forms end in a blank so that callers can append the time directly.
    if (sep == '/')
        return ld4(y) + "/" + ld2(m) + "/" + ld2(d) + " ";
    return ld2(m) + "-" + ld2(d) + "-" + ld2(y) + " ";
}

std::string ldPad(std::string_view field)
{
    field = ldTrim(field);
    // Only a single character is padded; longer or empty fields pass unchanged, and unixListDate
    // later refuses a month or day that is not two characters long.
    if (field.size() == 1)
        return "0" + std::string(field);
    return std::string(field);
}

long ldOrdinal(int y, int m, int d)
{
    // Days from civil (proleptic Gregorian), enough to compare two dates.
    y -= m <= 2;
    // The year is counted from March, so a leap day falls at its end and the month lengths fit one
    // formula: March starts at day 0, April at (153 + 2) / 5 = 31. An era is 400 years, or 146097
    // days.
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153L * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe;
}

const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Month and day texts (two digits each) and the rest after them, or false.
struct LdParts {
    std::string month, day;
    std::string_view rest;
};

bool ldJapanese(std::string_view t, LdParts& out)
{
    const auto mon = t.find("月");
    if (mon == std::string_view::npos)
        return false;
    // The month and day signs take three bytes each in UTF-8, hence the steps of 3. "12月  3日
    // 10:20" gives "12", "03" and "10:20".
    const auto dayEnd = t.find("日", mon + 3);
    if (dayEnd == std::string_view::npos)
        return false;
    out.month = ldPad(t.substr(0, mon));
    out.day = ldPad(t.substr(mon + 3, dayEnd - mon - 3));
    out.rest = ldTrim(t.substr(dayEnd + 3));
    return !out.month.empty() && !out.day.empty();
}

bool ldEnglish(std::string_view t, LdParts& out)
{
    auto blank = t.find(' ');
    if (blank == std::string_view::npos)
        return false;
    std::string_view month = t.substr(0, blank);
    out.month = ldPad(month);
    // The match is case-sensitive. An unknown three-letter name stays as it is and fails the
    // caller's two-character check. "Jan  5 12:00" gives "01", "05" and "12:00".
    if (month.size() == 3)
        for (int i = 0; i < 12; ++i)
            if (month == kMonths[i])
                out.month = ld2(i + 1);
    t = ldTrim(t.substr(blank + 1));
    blank = t.find(' ');
    if (blank == std::string_view::npos)
        return false;
    out.day = ldPad(t.substr(0, blank));
    out.rest = ldTrim(t.substr(blank + 1));
    return !out.rest.empty();
}

} // namespace

Today utcToday()
{
    const auto now = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
    const std::chrono::year_month_day ymd{now};
    return {int(ymd.year()), int(unsigned(ymd.month())), int(unsigned(ymd.day()))};
}

std::string nextDay(std::string_view text, char separator)
{
    if (text.size() < 8)
        return {};
    // An unreadable year falls back to 99, thus 1999, and an unreadable month or day to 1.
    int y = ldPivot(ldNumber(text.substr(6, 2), 99));
    int m = ldNumber(text.substr(0, 2), 1);
    int d = ldNumber(text.substr(3, 2), 1) + 1;
    // "12/31/23" reaches day 32, then month 13, and ends as January 1, 2024.
    if (d > ldMonthDays(y, m)) {
        d = 1;
        if (++m > 12) {
            m = 1;
            ++y;
        }
    }
    return ldFormat(y, m, d, separator);
}

std::string previousDay(std::string_view text, char separator)
{
    if (text.size() < 8)
        return {};
    int y = ldPivot(ldNumber(text.substr(6, 2), 99));
    int m = ldNumber(text.substr(0, 2), 1);
    int d = ldNumber(text.substr(3, 2), 1) - 1;
    if (d < 1) {
        // The month goes back before its length is looked up, as the day wanted is the last of the
        // earlier month: "03/01/24" gives February 29, 2024.
        if (--m < 1) {
            m = 12;
            --y;
        }
        d = ldMonthDays(y, m);
    }
    return ldFormat(y, m, d, separator);
}

std::string unixListDate(std::string_view text, const DateContext& context)
{
    const std::string_view t = ldTrim(text);
    LdParts p;
    const bool japanese = t.find("月") != std::string_view::npos && t.find("日") != std::string_view::npos;
    if (japanese ? !ldJapanese(t, p) : !ldEnglish(t, p))
        return {};
    if (p.month.size() != 2 || p.day.size() != 2)
        return {};

    // A Japanese line shows a year by its year sign, an English one by having no colon. These
    // dates carry no time, so they return early, unshifted and without a trailing blank.
    const bool yearForm = japanese ? p.rest.find("年") != std::string_view::npos
                                   : p.rest.find(':') == std::string_view::npos;
    if (yearForm) {
        if (japanese) {
            if (p.rest.size() < 4)
                return {};
            if (context.tavrin)
                return std::string(p.rest.substr(0, 4)) + "/" + p.month + "/" + p.day;
            return p.month + "-" + p.day + "-" + std::string(p.rest.substr(2, 2));
        }
        if (p.rest.size() != 4 || p.rest.find_first_not_of("0123456789") != std::string_view::npos)
            return {};
        if (context.tavrin)
            return std::string(p.rest) + "/" + p.month + "/" + p.day;
        return p.month + "-" + p.day + "-" + std::string(p.rest.substr(p.rest.size() - 2));
    }

    std::string time(p.rest);
    // "9:05" becomes "09:05", so the hour, colon and minute sit at fixed positions below.
    if (time.size() == 4)
        time = "0" + time;
    if (time.size() < 5 || time[2] != ':')
        return {};
    int hour = ldNumber(std::string_view(time).substr(0, 2), 1);
    const std::string minute = time.substr(3, 2);
    const int month = ldNumber(p.month, 1);
    const int day = ldNumber(p.day, 1);

    // No year in the line: the last twelve months, so a day more than one ahead of today is
    // last year's.
    int year = context.today.year;
    // With today January 1, 2024, "Dec 31" is taken as 2023, while "Jan 2" is just one day ahead
    // and stays in 2024. Day numbers make the comparison hold across month and year ends.
    if (ldOrdinal(year, month, day) > ldOrdinal(context.today.year, context.today.month, context.today.day) + 1)
        --year;

    int moved = 0;
    if (context.timeIndex != 23) {
        // Index 20 means three hours back: 01:00 becomes -2, then 22:00 of the day before. A
        // single day is carried, so the shift must stay within 24 hours either way.
        hour += context.timeIndex - 23;
        if (hour < 0) {
            hour += 24;
            moved = -1;
        } else if (hour >= 24) {
            hour -= 24;
            moved = 1;
        }
    }

    std::string datePart;
    const char sep = context.tavrin ? '/' : '-';
    if (moved != 0) {
        // The steppers read month, day and a two-digit year at fixed positions, so the date is put
        // in that form first whatever the output form.
        const std::string mdy = p.month + "/" + p.day + "/" + ld2(year) + " ";
        datePart = moved > 0 ? nextDay(mdy, sep) : previousDay(mdy, sep);
    } else if (context.tavrin) {
        datePart = ld4(year) + "/" + p.month + "/" + p.day + " ";
    } else {
        datePart = p.month + "-" + p.day + "-" + ld2(year) + " ";
    }
    if (context.tavrin)
        return datePart + ld2(hour) + ":" + minute;
    const bool pm = hour > 11;
    // Hour 0 shows as 12AM, 12 as 12PM and 13 as 01PM.
    int h12 = pm ? hour - 12 : hour;
    if (h12 == 0)
        h12 = 12;
    return datePart + ld2(h12) + ":" + minute + (pm ? "PM" : "AM");
}

std::string dosListDate(std::string_view text, int timeIndex)
{
    std::string t(ldTrim(text));
    const auto blank = t.find(' ');
    if (blank == std::string::npos)
        return {};
    // Of the two blanks between date and time one is dropped. With index 23 that is the whole
    // conversion, and the time is not checked.
    t.erase(blank, 1);
    if (timeIndex == 23)
        return t;
    const auto sp = t.find(' ');
    if (sp == std::string::npos)
        return {};
    const std::string date = t.substr(0, sp + 1);
    std::string_view time = ldTrim(std::string_view(t).substr(sp + 1));
    if (time.size() < 7 || time[2] != ':')
        return {};
    int hour = ldNumber(time.substr(0, 2), 1);
    const std::string minute(time.substr(3, 2));
    // Clearing bit 0x20 turns an ASCII letter into upper case, so "pm" is accepted too.
    const char a = char(time[5] & ~0x20);
    const char m = char(time[6] & ~0x20);
    if ((a != 'A' && a != 'P') || m != 'M')
        return {};
    // 12AM becomes 0 and 12PM becomes 12 before the shift. With index 33, "01-02-20  03:04PM" goes
    // from 15 to 25, then to 1, and gives "01-03-20 01:04AM".
    hour %= 12;
    if (a == 'P')
        hour += 12;
    hour += timeIndex - 23;
    std::string datePart = date;
    if (hour < 0) {
        hour += 24;
        datePart = previousDay(date, '-');
    } else if (hour >= 24) {
        hour -= 24;
        datePart = nextDay(date, '-');
    }
    // A stepper returns empty for a date shorter than eight characters; no time is then shown
    // alone.
    if (datePart.empty())
        return {};
    const bool pm = hour >= 12;
    int h12 = hour % 12;
    if (h12 == 0)
        h12 = 12;
    return datePart + ld2(h12) + ":" + minute + (pm ? "PM" : "AM");
}

std::string sortableDate(std::string_view text)
{
    const auto blank = text.find(' ');
    if (blank == std::string_view::npos) {
        if (text.size() < 8)
            return {};
        return ld4(ldPivot(ldNumber(text.substr(6, 2), 99))) + "/" + std::string(text.substr(0, 2)) + "/" +
               std::string(text.substr(3, 2));
    }
    if (blank < 5 || text.size() < blank + 3)
        return {};
    // Year and day are found by counting back from the blank, the hour and minute by going
    // forward: "01-02-20 03:04PM" gives "2020/01/02 15:04".
    const int year = ldPivot(ldNumber(text.substr(blank - 2, 2), 99));
    int hour = ldNumber(text.substr(blank + 1, 2), 1);
    if (hour == 12)
        hour = 0;
    bool am = false;
    for (std::size_t i = 0; i + 1 < text.size(); ++i)
        if ((text[i] | 0x20) == 'a' && (text[i + 1] | 0x20) == 'm')
            am = true;
    // A text without "am" in either case counts as afternoon; 12 was set to 0 above, so noon comes
    // out as 12 and midnight as 00.
    if (!am)
        hour += 12;
    const auto colon = text.find(':', blank);
    if (colon == std::string_view::npos || text.size() < colon + 3)
        return {};
    return ld4(year) + "/" + std::string(text.substr(0, 2)) + "/" + std::string(text.substr(blank - 5, 2)) + " " +
           ld2(hour) + ":" + std::string(text.substr(colon + 1, 2));
}

} // namespace qvftp
