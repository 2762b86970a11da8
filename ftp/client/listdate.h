#pragma once
// Dates of a remote listing, rewritten into the client's two display forms and shifted by the
// host's time-difference index (shift = index - 23 hours; 23 = none).
//
//   Tavrin mode:  "YYYY/MM/DD HH:MM"   (a listed year alone: "YYYY/MM/DD")
//   otherwise:    "MM-DD-YY hh:mmAM"   (a listed year alone: "MM-DD-YY")
//
// Two-digit years read with the pivot 84: 85-99 are 19xx, 00-84 are 20xx. A text that does not
// hold its fields where expected gives an empty result (the list then shows no date).
//
// A UNIX line that shows a time of day has no year: the entry lies in the last twelve months,
// so it takes the current year unless that puts it more than a day after today, then the year
// before. "Today" is the caller's (the server's clock is in UTC; tests inject it).

#include <string>
#include <string_view>

namespace qvftp {

struct Today {
    int year = 2000, month = 1, day = 1;
};

struct DateContext {
    int timeIndex = 23;
    bool tavrin = false;
    Today today;
};

// Today by the system clock, in UTC.
Today utcToday();

// "Jan  5 12:00", "Jan  5  2001", "12月  3日 10:20", "3月 15日 2001年".
std::string unixListDate(std::string_view text, const DateContext& context);
// "01-02-20  03:04PM".
std::string dosListDate(std::string_view text, int timeIndex);
// "MM-DD-YY hh:mmAM" -> "YYYY/MM/DD HH:MM"; "MM-DD-YY" -> "YYYY/MM/DD".
std::string sortableDate(std::string_view text);
// Text whose characters 1-2, 4-5 and 7-8 hold month, day and two-digit year. With separator '/'
// the result is "YYYY/MM/DD ", with '-' "MM-DD-YY ".
std::string nextDay(std::string_view text, char separator);
std::string previousDay(std::string_view text, char separator);

} // namespace qvftp
