// Listing lines, listing dates and command lines of the FTP client: tables of cases, then every
// file of the corpus folder and a deterministic stream of mutated lines through each parser.
#include "ftp/client/articlepage.h"
#include "ftp/client/cmdfile.h"
#include "ftp/client/handover.h"
#include "ftp/client/listdate.h"
#include "ftp/client/listitem.h"

#include "platform/process/process.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

namespace qvftp_text_test {

namespace fs = std::filesystem;
using namespace qvftp;

namespace {

// ---- dates ----

struct DayCase {
    // Read as month, day and two-digit year whichever separator the row asks for, so the separator
    // shapes the result and not the input.
    const char* in;
    // Chooses the layout as well as the sign: '-' gives month-day-year with two digits, '/' gives
    // a four-digit year first. From 03-01-04 the next day with '/' is "2004/03/02 ".
    char sep;
    // The blank at the end is part of the result and the comparison is exact, so dropping it in
    // the parser fails every row here.
    const char* next;
    const char* previous;
};

// Each row steps the same date forward and backward. Starting on the first or last day of a month
// makes one of the two steps cross a boundary: 03-01-04 goes back to 02-29, while 03-01-99 goes
// back to 02-28.
TEST(ListDates, DayArithmeticRollsMonthsYearsAndLeapDays)
{
    const DayCase cases[] = {
        {"02-28-04", '-', "02-29-04 ", "02-27-04 "},
        {"02-28-03", '-', "03-01-03 ", "02-27-03 "},
        {"03-01-04", '/', "2004/03/02 ", "2004/02/29 "},
        {"03-01-00", '/', "2000/03/02 ", "2000/02/29 "}, // 2000 is a leap year
        {"03-01-99", '-', "03-02-99 ", "02-28-99 "},
        {"12-31-99", '/', "2000/01/01 ", "1999/12/30 "},
        {"01-01-85", '/', "1985/01/02 ", "1984/12/31 "}, // 85 pivots to 1985
        {"01-01-84", '/', "2084/01/02 ", "2083/12/31 "}, // 84 pivots to 2084
        {"04-30-10", '-', "05-01-10 ", "04-29-10 "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(nextDay(c.in, c.sep), c.next);
        EXPECT_EQ(previousDay(c.in, c.sep), c.previous);
    }
    // A date with a part missing gives an empty string, which is how the date functions in these
    // tests report text they can't read.
    EXPECT_EQ(nextDay("1-2", '-'), "");
}

struct DosCase {
    const char* in;
    // An hour shift stored around 23, which means no shift. 22 is one hour earlier and 25 two
    // hours later, so "10:15am" with 25 becomes 12:15PM.
    int index;
    const char* out;
};

// The shift has to carry through noon, midnight, month and year: 12-31-99 11:30PM plus one hour is
// 01-01-00 12:30AM. The output has one blank between date and time and capital AM or PM. A line
// with no time, or with a time cut short, gives an empty string.
TEST(ListDates, DosTimesShiftAcrossMidnightAndNoon)
{
    const DosCase cases[] = {
        {"01-02-20  03:04PM", 23, "01-02-20 03:04PM"},
        {"01-02-20  12:30AM", 22, "01-01-20 11:30PM"},
        {"01-02-20  12:30PM", 22, "01-02-20 11:30AM"},
        {"01-02-20  11:30PM", 24, "01-03-20 12:30AM"},
        {"12-31-99  11:30PM", 24, "01-01-00 12:30AM"},
        {"03-01-04  01:00AM", 21, "02-29-04 11:00PM"},
        {"01-02-20  10:15am", 25, "01-02-20 12:15PM"},
        {"01-02-20", 24, ""},
        {"01-02-20  1x", 24, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(dosListDate(c.in, c.index), c.out);
    }
}

// Turns the month-first form into text whose string order is time order. The hour 12 is the
// special case: 12:04AM becomes 00:04 and 12:04PM stays 12:04. Unlike dosListDate, a date without
// a time is accepted here and gives just the day.
TEST(ListDates, SortableFormUsesTwentyFourHoursAndThePivot)
{
    EXPECT_EQ(sortableDate("01-02-20 03:04PM"), "2020/01/02 15:04");
    EXPECT_EQ(sortableDate("01-02-20 12:04AM"), "2020/01/02 00:04");
    EXPECT_EQ(sortableDate("01-02-20 12:04PM"), "2020/01/02 12:04");
    EXPECT_EQ(sortableDate("11-30-97 09:00am"), "1997/11/30 09:00");
    EXPECT_EQ(sortableDate("11-30-97"), "1997/11/30");
    EXPECT_EQ(sortableDate("1-2"), "");
}

struct UnixCase {
    const char* in;
    // Hour shift as in DosCase, with 23 as no shift. It reaches only entries that carry a time of
    // day; the rows that show a year instead come back as a plain date.
    int index;
    // Selects the output form: true gives year/month/day with a 24-hour clock, false gives
    // month-day-year with AM and PM, or the bare date when the entry has no time.
    bool tavrin;
    const char* out;
};

// A listing entry with a time has no year, so the year is worked out from today's date before the
// hour shift is applied. "Mar  1 0:30" with 22 first becomes 2024 and then moves back over the
// leap day to 02-29-24 11:30PM. "Jan  5 9" lacks minutes and is refused with an empty string.
TEST(ListDates, UnixFormsWithShiftAndYearRollOver)
{
    // A fixed today keeps the year rule independent of the clock of the machine. Seen from June
    // 15, June 16 is still 2024 but June 17 is more than a day ahead and falls to 2023.
    const Today mid{2024, 6, 15};
    const UnixCase cases[] = {
        {"Jan  5 12:00", 23, false, "01-05-24 12:00PM"},
        {"Jan  5 00:07", 23, false, "01-05-24 12:07AM"},
        {"Jan  5 13:07", 23, true, "2024/01/05 13:07"},
        {"Jan  5  2001", 23, false, "01-05-01"},
        {"Jan  5  2001", 23, true, "2001/01/05"},
        {"Feb 28 23:30", 24, true, "2024/02/29 00:30"},
        {"Mar  1 0:30", 22, false, "02-29-24 11:30PM"},
        {"12月  3日 10:20", 23, true, "2023/12/03 10:20"}, // more than a day ahead: last year
        {"3月 15日 2001年", 23, true, "2001/03/15"},
        {"3月 15日 2001年", 23, false, "03-15-01"},
        {"Jun 16 08:00", 23, true, "2024/06/16 08:00"}, // one day ahead is still this year
        {"Jun 17 08:00", 23, true, "2023/06/17 08:00"},
        {"Jan", 23, true, ""},
        {"Jan  5 9", 23, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(unixListDate(c.in, DateContext{c.index, c.tavrin, mid}), c.out);
    }
    // December 31 at 23:30, an hour ahead: January 1 of the next year.
    EXPECT_EQ(unixListDate("Dec 31 23:30", DateContext{24, true, {2024, 12, 31}}), "2025/01/01 00:30");
    // Seen on January 2: last December's files stay in last year.
    EXPECT_EQ(unixListDate("Dec 31 23:30", DateContext{23, false, {2025, 1, 2}}), "12-31-24 11:30PM");
}

// ---- listing lines ----

std::string euc(const char* utf8)
{
    // The test's EUC-JP bytes, by the standard table of the characters used here.
    struct M {
        const char* u;
        const char* e;
    };
    const M map[] = {{"写真", "\xBC\xCC\xBF\xBF"}, {"日", "\xC6\xFC"}, {"月", "\xB7\xEE"}, {"合計", "\xB9\xE7\xB7\xD7"}};
    std::string s = utf8;
    // Replaces every occurrence of each key. The search restarts from the beginning after each
    // replacement, which ends because the keys contain bytes below 0xA0 and the EUC bytes put in
    // their place don't.
    for (const auto& m : map)
        for (std::size_t p; (p = s.find(m.u)) != std::string::npos;)
            s.replace(p, std::string(m.u).size(), m.e);
    return s;
}

TEST(ListLines, ConvertToShiftJisFromEucAndJis)
{
    // 写真 in Shift-JIS is 8E CA 90 5E.
    EXPECT_EQ(convertToShiftJis("\xBC\xCC\xBF\xBF.jpg"), "\x8E\xCA\x90\x5E.jpg");
    // The escape sequences switch the two-byte set on and off and must vanish from the result,
    // while the plain bytes around them stay. This row and the next use different pairs of
    // sequences for the same text.
    EXPECT_EQ(convertToShiftJis("a\x1b$B<L??\x1b(B.jpg"), "a\x8E\xCA\x90\x5E.jpg");
    EXPECT_EQ(convertToShiftJis("a\x1b$@<L??\x1b(J.jpg"), "a\x8E\xCA\x90\x5E.jpg");
    EXPECT_EQ(convertToShiftJis("\x8E\xB1 x"), "\x8E\xB1 x"); // half-width kana prefix passes
    EXPECT_EQ(convertToShiftJis("ab\xBC"), "ab\xBC");          // a lone first byte at the end
    // Row 0x5F and above take the second range of lead bytes.
    EXPECT_EQ(convertToShiftJis("\xE0\xA1"), "\xE0\x9F");
}

struct LineCase {
    const char* what;
    std::string line;
    // Tells the parser which of the two listing formats the line is in, since parseListLine is
    // given the format as an argument.
    bool unix;
    ListKind kind;
    const char* name;
    // Empty when the listing gives no usable number, as with "12x" or a DOS <DIR> entry; that
    // differs from a size of 0. For device lines the second of the two numbers lands here, so "8,
    // 16" gives 16.
    std::optional<std::uint64_t> size;
    // The date as listed, not yet passed through the date functions. Unix dates come out with
    // single blanks, "Jan  5" as "Jan 5", while DOS dates keep the double blank before the time.
    const char* date;
};

// Names may contain blanks, so the name is what remains after the date and not the last word. For
// a link the name stops before " -> ". EUC, JIS, UTF-8 and CP932 bytes must all lead to the same
// UTF-8 name.
TEST(ListLines, UnixDosDevicesLinksAndEncodings)
{
    const LineCase cases[] = {
        {"file", "-rw-r--r--   1 alice  staff   1234 Jan  5 12:00 a b.txt", true, ListKind::File, "a b.txt", 1234, "Jan 5 12:00"},
        {"folder", "drwxr-xr-x 2 alice staff 4096 Dec 31  2001 docs", true, ListKind::Folder, "docs", 4096, "Dec 31 2001"},
        {"char device", "crw-rw-rw- 1 root tty 5, 0 Mar  3 10:00 tty", true, ListKind::Char, "tty", 0, "Mar 3 10:00"},
        {"block device", "brw-rw---- 1 root disk 8, 16 Mar  3 10:00 sdb", true, ListKind::Block, "sdb", 16, "Mar 3 10:00"},
        {"link", "lrwxrwxrwx 1 a b 7 Jan  1 00:00 cur -> v1/site", true, ListKind::Link, "cur", 7, "Jan 1 00:00"},
        {"pipe", "prw-r--r-- 1 a b 0 Jan  1 00:00 fifo", true, ListKind::Pipe, "fifo", 0, "Jan 1 00:00"},
        {"over 2 GB", "-rw-r--r-- 1 a b 5368709120 Jan  1 00:00 big.iso", true, ListKind::File, "big.iso", 5368709120ull, "Jan 1 00:00"},
        {"size not a number", "-rw-r--r-- 1 a b 12x Jan  1 00:00 odd", true, ListKind::File, "odd", std::nullopt, "Jan 1 00:00"},
        {"japanese date", "-rw-r--r-- 1 a b 10 12月  3日 10:20 x.htm", true, ListKind::File, "x.htm", 10, "12月 3日 10:20"},
        {"euc name and date", euc("-rw-r--r-- 1 a b 10 12月  3日 10:20 写真.jpg"), true, ListKind::File, "写真.jpg", 10, "12月 3日 10:20"},
        {"jis name", "-rw-r--r-- 1 a b 10 Jan  1 00:00 \x1b$B<L??\x1b(B.jpg", true, ListKind::File, "写真.jpg", 10, "Jan 1 00:00"},
        {"utf-8 name", "-rw-r--r-- 1 a b 10 Jan  1 00:00 写真.jpg", true, ListKind::File, "写真.jpg", 10, "Jan 1 00:00"},
        {"dos folder", "01-02-20  03:04PM       <DIR>          My Docs", false, ListKind::Folder, "My Docs", std::nullopt, "01-02-20  03:04PM"},
        {"dos file", "12-31-99  11:30AM            99999 report 1.txt", false, ListKind::File, "report 1.txt", 99999, "12-31-99  11:30AM"},
        {"cp932 dos name", "01-02-20  03:04PM 5 \x8E\xCA\x90\x5E.jpg", false, ListKind::File, "写真.jpg", 5, "01-02-20  03:04PM"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto e = parseListLine(c.line, c.unix);
        // Stops the test at a refused line, because the checks below read through the result.
        ASSERT_TRUE(e);
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->name, c.name);
        EXPECT_EQ(e->size, c.size);
        EXPECT_EQ(e->dateText, c.date);
    }
    // Lines that are no entry give an empty result: the totals line in English and Japanese, an
    // empty line, and a line that ends before its date.
    for (const char* none : {"total 12", "合計 12", "", "-rw-r--r-- 1 a"})
        EXPECT_FALSE(parseListLine(none, true)) << none;
    // The totals word must be recognised in EUC bytes as well, so the check can't rely on the
    // UTF-8 spelling alone.
    EXPECT_FALSE(parseListLine(euc("合計 12"), true));
}

// The name shown to the user is converted to UTF-8, but a command has to name the file in the
// bytes the server sent. rawName therefore keeps them unchanged, JIS escape sequences included.
TEST(ListLines, RawServerBytesAreKeptForCommands)
{
    const auto e = parseListLine(euc("-rw-r--r-- 1 a b 10 Jan  1 00:00 写真.jpg"), true);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->rawName, "\xBC\xCC\xBF\xBF.jpg");
    const auto l = parseListLine("lrwxrwxrwx 1 a b 7 Jan  1 00:00 \x1b$B<L\x1b(B -> .", true);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->rawName, "\x1b$B<L\x1b(B");
    EXPECT_EQ(l->target, l->name); // a target "." names the link itself
}

// ---- the handler ----

struct HandlerFixture : ::testing::Test {
    // Declared before the handler because the handler is built from it. It outlives a single
    // listing: what one feed finds out about the site is still set during the next feed of the
    // same test.
    SiteState site;
    // No hour shift and a fixed today. The false given here for the date form is only the starting
    // value; once markers turn the mode on, items carry the year-first form.
    ListHandler handler{site, DateContext{23, false, {2024, 6, 15}}};
    void feed(int purpose, std::initializer_list<const char*> lines)
    {
        // Starts a new listing for the given purpose and drops what the previous one collected, so
        // a second feed shows only its own folders and names. It must come before the first line.
        handler.begin(purpose);
        for (const char* l : lines)
            handler.line(l);
    }
    std::vector<std::string> captions() const
    {
        // Copies only the captions, in item order, so a test can compare the visible list in one
        // step.
        std::vector<std::string> out;
        for (const auto& i : handler.items())
            out.push_back(i.caption);
        return out;
    }
};

// One listing feeds several lists with different rules. "." and ".." appear in none of them; the
// link goes to the link list alone; "bad:name" stays in the name list but gets neither an item nor
// a tree node.
TEST_F(HandlerFixture, PlainSiteShowsFilesFoldersAndRecordsLinks)
{
    feed(kShow, {"total 3", "drwxr-xr-x 2 a b 4096 Jan  5 12:00 .", "drwxr-xr-x 2 a b 4096 Jan  5 12:00 ..",
                 "-rw-r--r-- 1 a b 1023 Jan  5 12:00 small.txt", "-rw-r--r-- 1 a b 2048 Jan  5 12:00 pic.JPG",
                 "-rw-r--r-- 1 a b 0 Jan  5 12:00 empty", "drwxr-xr-x 2 a b 0 Jan  5 12:00 sub",
                 "drwxr-xr-x 2 a b 0 Jan  5 12:00 bad:name", "lrwxrwxrwx 1 a b 9 Jan  5 12:00 www -> /srv/www"});
    EXPECT_EQ(handler.nameList(), (std::vector<std::string>{"F,small.txt", "F,pic.JPG", "F,empty", "D,sub", "D,bad:name"}));
    EXPECT_EQ(captions(), (std::vector<std::string>{"small.txt", "pic.JPG", "empty", "sub"}));
    const auto& it = handler.items();
    // 1023 bytes are shown as a plain number, 2048 as "2KB" and an empty file as "0". A folder
    // shows a single blank, even though the server listed a size for it.
    EXPECT_EQ(it[0].sizeText, "1023");
    EXPECT_EQ(it[1].sizeText, "2KB");
    EXPECT_EQ(it[1].typeText, "JPG File");
    EXPECT_EQ(it[2].sizeText, "0");
    EXPECT_EQ(it[2].typeText, "File");
    EXPECT_EQ(it[3].sizeText, " ");
    EXPECT_EQ(it[3].typeText, "ﾌｧｲﾙ ﾌｫﾙﾀﾞ");
    EXPECT_EQ(it[0].date, "01-05-24 12:00PM");
    EXPECT_EQ(handler.treeFolders(), std::vector<std::string>{"sub"});
    // Target, size and date text follow the link name, separated by commas, with the date in the
    // single-blank form from the parser.
    EXPECT_EQ(handler.linkList(), std::vector<std::string>{"www,/srv/www,9,Jan 5 12:00"});
    // No marker name was in the listing, so the mode must still be off. The month-first date above
    // depends on that.
    EXPECT_FALSE(site.tavrin);
}

// The three feeds build on each other: the first two find marker names and set mode and version in
// the shared site, and the third relies on that mode for its filters. Run alone, the third listing
// would not start from the same state.
TEST_F(HandlerFixture, MarkersTurnOnTavrinModeAndItsFilters)
{
    feed(kMarkersOnly, {"-rw-r--r-- 1 a b 1 Jan  5 12:00 $IndexInfo.txt"});
    EXPECT_TRUE(site.tavrin);
    EXPECT_EQ(site.version, "V2.0");
    EXPECT_TRUE(handler.nameList().empty()); // purpose 9 collects nothing
    // A second marker raises the version from V2.0 to V3.0. This purpose also collects tree
    // folders, but the marker folder itself gets no node and no items are made.
    feed(kMarkersThenTree, {"drwxr-xr-x 2 a b 0 Jan  5 12:00 $Filer.files", "drwxr-xr-x 2 a b 0 Jan  5 12:00 news"});
    EXPECT_EQ(site.version, "V3.0");
    EXPECT_EQ(handler.treeFolders(), std::vector<std::string>{"news"});
    EXPECT_TRUE(handler.items().empty());

    feed(kShow, {"-rw-r--r-- 1 a b 10 Jan  5 12:00 $IndexAdd.txt", "drwxr-xr-x 2 a b 0 Jan  5 12:00 !$x",
                 "drwxr-xr-x 2 a b 0 Jan  5 12:00 _ledger", "drwxr-xr-x 2 a b 0 Jan  5 12:00 !Report$!R0012",
                 "-rw-r--r-- 1 a b 10 Jan  5 12:00 Photo$!R0003.jpg", "-rw-r--r-- 1 a b 3000 Jan  5 12:00 page.htm",
                 "drwxr-xr-x 2 a b 0 Jan  5 12:00 page.files", "drwxr-xr-x 2 a b 0 Jan  5 12:00 plain"});
    // "$IndexAdd.txt", "!$x" and "_ledger" are hidden in this mode. Board and article names lose
    // their mark and number: "!Report$!R0012" shows as "Report.mof" and "Photo$!R0003.jpg" as
    // "Photo.jpg".
    EXPECT_EQ(captions(), (std::vector<std::string>{"Report.mof", "Photo.jpg", "page.htm", "page.files", "plain"}));
    EXPECT_EQ(handler.items()[0].sizeText, "-");
    EXPECT_EQ(handler.items()[0].typeText, "mof File");
    // The year-first date shows that the handler follows the mode of the site and not the false
    // its date context was built with.
    EXPECT_EQ(handler.items()[0].date, "2024/01/05 12:00");
    EXPECT_EQ(handler.companions(), std::vector<std::string>{"page.files"});
    EXPECT_EQ(handler.treeFolders(), std::vector<std::string>{"plain"}); // boards and companions get no node
    // Works on the finished list, because a page and its companion folder can arrive in either
    // order. "page.htm" and "page.files" are both taken out and one "page.mof" is added at the
    // end.
    handler.pairDocumentFolders();
    EXPECT_EQ(captions(), (std::vector<std::string>{"Report.mof", "Photo.jpg", "plain", "page.mof"}));
    EXPECT_EQ(handler.items().back().typeText, "mof File");
    // The caption is made up for display, so the real name on the server is kept beside it for
    // commands.
    EXPECT_EQ(handler.items().back().serverName, "page.htm");
}

// A purpose decides what a listing leaves behind. The go marker only sets its flag in the site and
// collects no names; the names-only purpose fills the name list but makes no items or tree nodes.
TEST_F(HandlerFixture, GoMarkerAndNamesOnlyPurposes)
{
    feed(kGoMarker, {"-rw-r--r-- 1 a b 1 Jan  5 12:00 $indexGO.txt", "drwxr-xr-x 2 a b 0 Jan  5 12:00 sub"});
    EXPECT_TRUE(site.goFound);
    EXPECT_TRUE(handler.nameList().empty());
    feed(kNamesOnly, {"-rw-r--r-- 1 a b 1 Jan  5 12:00 f", "drwxr-xr-x 2 a b 0 Jan  5 12:00 d"});
    EXPECT_EQ(handler.nameList(), (std::vector<std::string>{"F,f", "D,d"}));
    EXPECT_TRUE(handler.items().empty());
    EXPECT_TRUE(handler.treeFolders().empty());
}

// A name that could leave the target folder is kept in the list and flagged, not dropped, so the
// code that uses an item has to look at the flag. The two lines also show that one listing may mix
// Unix and DOS formats.
TEST_F(HandlerFixture, HostileNamesAreFlagged)
{
    feed(kShow, {"-rw-r--r-- 1 a b 1 Jan  5 12:00 ..\\..\\evil", "01-02-20  03:04PM 5 a/b"});
    ASSERT_EQ(handler.items().size(), 2u);
    EXPECT_TRUE(handler.items()[0].unsafe);
    EXPECT_TRUE(handler.items()[1].unsafe);
}

// ---- start arguments and command-file lines ----

struct TempHome : ::testing::Test {
    fs::path home;
    void SetUp() override
    {
        // The process id in the name keeps test processes that run at the same time from deleting
        // each other's files. Each test builds the folder anew and TearDown removes it.
        home = fs::temp_directory_path() / ("qvftp_text_" + std::to_string(::getpid()));
        fs::create_directories(home / "reg");
        std::ofstream(home / "cmd.txt") << "#\n";
        std::ofstream(home / "up.bin") << "x";
        std::ofstream(home / "note.txt") << "x";
    }
    void TearDown() override { fs::remove_all(home); }
};

struct ArgCase {
    std::vector<std::string> args;
    // The state and the code are separate results. "/d /q up.bin" keeps its register state and
    // still carries 201, so a code alone doesn't mean the arguments were rejected.
    int state;
    const char* code;
    const char* folder; // relative to home; "-" = none
};

// Relative names such as "cmd.txt" are looked up in the home folder handed in. The third argument
// of "/d+" is a position counted from 1 in the list before it: with "JPEG,MOF" the values 1 and 2
// pass, and 0 and 3 give 241. A missing folder rejects the start, while a bad position keeps the
// state.
TEST_F(TempHome, StartArgumentsGiveStateCodeAndResultFolder)
{
    const std::string reg = (home / "reg").string();
    const std::string file = (home / "up.bin").string();
    const ArgCase cases[] = {
        {{}, kInteractive, "", "-"},
        {{"/c", "cmd.txt"}, kCommandFile, "", "."},
        {{"/c+", "cmd.txt"}, kCommandFileIndex, "", "."},
        {{"/c", "missing.txt"}, kRejected, "401", ""},
        {{"/x", "cmd.txt"}, kRejected, "101", ""},
        {{"/c", "a", "b"}, kRejected, "101", ""},
        {{"/d", "/r", "up.bin"}, kRegisterFile, "", ""},
        {{"/d", "/q", "up.bin"}, kRegisterFile, "201", ""},
        {{"/d", "/q", "gone.bin"}, kRejected, "231", ""},
        {{"/d", "/a", reg}, kRegisterFile, "", ""},
        {{"/d+", "JPEG,MOF", "2", reg, "t"}, kRegisterTypes, "", "reg"},
        {{"/d+", "JPEG,MOF", "0", reg, "t"}, kRegisterTypes, "241", "reg"},
        {{"/d+", "JPEG,MOF", "3", reg, "t"}, kRegisterTypes, "241", "reg"},
        {{"/d+", "JPEG,MOF", "1", reg + "/none", "t"}, kRejected, "243", ""},
        {{"/d+", "JPEG,MOF", "1", reg, "t", "1", "5"}, kRegisterTypesCodes, "242", "reg"},
        {{"/d+", "JPEG,MOF", "1", reg, "t", "1,2", "998"}, kRegisterTypesCodes, "244", "reg"},
        {{"/d+", "JPEG,MOF", "1", reg, "t", "1,2", "997"}, kRegisterTypesCodes, "", "reg"},
        {{"/d+", "a", "1", reg, "t", "1", "2", "x"}, kRejected, "102", ""},
        {{"/dm", "a", "1", reg, "t"}, kRejected, "102", ""},
        {{"/dm", "-", "-", reg, "t", "-", "note.txt"}, kRegisterMail, "", "reg"},
        {{"/dm", "-", "-", reg + "/none", "t", "-", "note.txt"}, kRejected, "251", ""},
        {{"/dm", "-", "-", reg, "t", "-", "none.txt", "a,b"}, kRejected, "252", ""},
        {{"/d", "/a", "x", "y"}, kRejected, "102", ""},
        {{"word"}, kRejected, "102", ""},
        {{file}, kLocalPaths, "", "-"},
        {{file, "more", "and more"}, kLocalPaths, "", "-"},
    };
    for (const auto& c : cases) {
        // The rows have no name of their own, so the joined arguments identify a failing one.
        std::string label;
        for (const auto& a : c.args)
            label += a + " ";
        SCOPED_TRACE(label);
        const auto a = parseStartArguments(c.args, home);
        EXPECT_EQ(a.state, c.state);
        EXPECT_EQ(a.code, c.code);
        // Taken from the parsed arguments even for a rejected start, since a rejection must also
        // have a folder to write its result to. In the table those rows expect the home folder.
        const fs::path folder = resultFolder(a, home, home / "up.bin");
        if (std::string(c.folder) == "-")
            EXPECT_TRUE(folder.empty());
        else if (std::string(c.folder) == "reg")
            EXPECT_EQ(fs::path(folder).lexically_normal(), (home / "reg/").lexically_normal());
        else
            EXPECT_EQ(fs::path(folder).lexically_normal(), home.lexically_normal());
    }
    // "/d" with a folder named without its trailing slash: the result goes to its parent.
    EXPECT_EQ(resultFolder(parseStartArguments({"/d", "/a", reg}, home), home, {}), home);
    // The argument names a folder and not a file. The caller learns that from this flag, as the
    // state is the same for both.
    EXPECT_TRUE(parseStartArguments({"/d", "/a", reg}, home).folderGiven);
}

struct CmdCase {
    const char* line;
    // In plus mode the meaning of "/i" is reversed: the "/r" line with "/i" expects no index
    // update and the one without it expects an update.
    bool plus;
    int code;
    // Set in the "/m" rows whose remote name is refused. The "/p" rows with the same kind of error
    // report a code but leave it false.
    bool stop;
    bool index;
};

// The fields are checked from left to right and the first bad one decides the code: too few or
// empty fields 410, then mode 412, kind 413, local file 414 and port 415. Rules for the remote
// name and the trail follow. Some depend on "/i": a new folder inside "doc.files" gives 454 with
// it and 0 without it.
TEST_F(TempHome, CommandFileLinesAreCheckedInOrder)
{
    // Field values are taken as written; a missing separator, a bad value or a bad trail each
    // abandon the line with its code.
    const CmdCase cases[] = {
        {"/a,/p,up.bin,host,u,pw,21,/site/a.txt", false, 0, false, false},
        {"+/r,/p,up.bin,host,u,pw,21,/site/a.txt,/i", false, 0, false, true},
        {"/r,/p,up.bin,host,u,pw,21,/site/a.txt,/i", true, 0, false, false},
        {"/r,/p,up.bin,host,u,pw,21,/site/a.txt", true, 0, false, true},
        {"/a", false, 410, false, false},
        {"/a,/p,up.bin,,u,pw,21,/site/a.txt", false, 410, false, false},
        {"/a,/p,up.bin,host,u,pw", false, 410, false, false},
        {"/x,/p,up.bin,host,u,pw,21,/s/a", false, 412, false, false},
        {"/a,/q,up.bin,host,u,pw,21,/s/a", false, 413, false, false},
        {"/a,/p,missing.bin,host,u,pw,21,/s/a", false, 414, false, false},
        {"/a,/p,up.bin,host,u,pw,0,/s/a", false, 415, false, false},
        {"/a,/p,up.bin,host,u,pw,x21,/s/a", false, 415, false, false},
        {"/a,/p,up.bin,host,u,pw,21,x/a", false, 0, false, false},
        {"/a,/p,up.bin,host,u,pw,21,/s/a,x", false, 416, false, false},
        {"/a,/p,up.bin,host,u,pw,21,/s/a,/j", false, 418, false, false},
        {"/a,/p,up.bin,host,u,pw,21,/s/a,\"t\"", false, 419, false, false},
        {"/a,/p,up.bin,host,u,pw,21,/s/a,/i,\"t", false, 419, false, false},
        {"/a,/p,up.bin,host,u,pw,21,/s/a,/i,\"t\" ignored", false, 0, false, true},
        {"/a,/p,up.bin,host,u,pw,21,/", false, 417, false, false},
        {"/a,/p,up.bin,host,u,pw,21,", false, 417, false, false},
        {"/a,/p,up.bin,host,u,pw,21,/s/a*b", false, 417, false, false},
        {"/a,/m,x/y.log,host,u,pw,21,/s/.hidden", false, 417, true, false},
        {"/a,/p,up.bin,host,u,pw,21,/s/_一般台帳.HTM,/i", false, 417, false, true},
        {"/a,/p,up.bin,host,u,pw,21,/s/a$!R1.jpg,/i", false, 419, false, true},
        {"/a,/p,up.bin,host,u,pw,21,/a.txt,/i", false, 420, false, true},
        {"/a,/m,x/y.log,host,u,pw,21,/new,/i", false, 420, true, true},
        {"/a,/m,x/y.log,host,u,pw,21,//new", false, 452, true, false},
        {"/a,/m,x/y.log,host,u,pw,21,/s/!board/new,/i", false, 454, true, true},
        {"/a,/m,x/y.log,host,u,pw,21,/s/doc.files/new,/i", false, 454, true, true},
        {"/a,/m,x/y.log,host,u,pw,21,/s/doc.files/new", false, 0, false, false},
    };
    LineContext ctx;
    // Relative local names in the lines are resolved against this folder, which is why "up.bin" is
    // found.
    ctx.home = home;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The context is reused and changed from row to row. The last row leaves plus mode off,
        // and the single lines parsed after the loop depend on that, because "/i" would otherwise
        // mean the opposite.
        ctx.plusMode = c.plus;
        const auto l = parseCommandLine(c.line, ctx);
        EXPECT_EQ(l.code, c.code);
        EXPECT_EQ(l.stop, c.stop);
        // Codes 410 to 416 abandon the line before the index setting has a meaning, so the table
        // doesn't specify it for them and the value isn't compared.
        if (l.code == 0 || l.code >= 417) {
            EXPECT_EQ(l.indexUpdate, c.index);
        }
    }
    // One line with every field filled, to see how the remote path is split: the first part is the
    // site root and everything before the last slash is the folder.
    const auto l = parseCommandLine("-/d,/p,up.bin,ftp.example,bob,p@s,2121,/site/sub/my file#1.htm,/i,\"T 1\"", ctx);
    EXPECT_EQ(l.code, 0);
    EXPECT_EQ(l.prefix, '-');
    EXPECT_EQ(l.mode, 2);
    EXPECT_EQ(l.local, home / "up.bin");
    EXPECT_EQ(l.port, 2121);
    EXPECT_EQ(l.siteRoot, "/site");
    EXPECT_EQ(l.folderPart, "/site/sub");
    // A blank and '#' in the file name are replaced by their full-width forms, so the path sent is
    // not the path written in the line.
    EXPECT_EQ(l.remotePath, "/site/sub/my　file＃1.htm");
    EXPECT_EQ(l.title, "T 1");
    EXPECT_TRUE(l.needsMofCopy);
    // Start state 9 turns index update off for the lines that remain.
    ctx.rejected = true;
    // A title is accepted only together with an index update. With updates switched off, "/i" has
    // no effect and the same line that would pass now fails on its title with 419.
    EXPECT_EQ(parseCommandLine("/a,/p,up.bin,h,u,p,21,/s/a,/i,\"t\"", ctx).code, 419);
    // "/m" with a local path whose folder does not exist reports into aaaa.log at home.
    EXPECT_EQ(parseCommandLine("/a,/m,/nonexistent/x.log,h,u,p,21,/s/n", ctx).local, home / "aaaa.log");
    // A missing local file not only gives the line a code but also raises the flag that rejects
    // the start.
    EXPECT_TRUE(parseCommandLine("/a,/p,gone,h,u,p,21,/s/a", ctx).reject);
}

// No prefix and '+' fit one kind of connection, '*' and '-' the other, and no prefix fits both.
// Calling with the wrong flag therefore turns every answer around.
TEST(CommandLines, PrefixesFitTheConnection)
{
    EXPECT_TRUE(prefixFits(0, false));
    EXPECT_TRUE(prefixFits('+', false));
    EXPECT_FALSE(prefixFits('*', false));
    EXPECT_FALSE(prefixFits('-', false));
    EXPECT_FALSE(prefixFits(0, true));
    EXPECT_FALSE(prefixFits('+', true));
    EXPECT_TRUE(prefixFits('*', true));
    EXPECT_TRUE(prefixFits('-', true));
    EXPECT_TRUE(skipLine("# note"));
    EXPECT_TRUE(skipLine("\r\n"));
    // The '#' must be the first character. A line holding only its line end is skipped like a
    // comment.
    EXPECT_FALSE(skipLine(" #"));
}

// ---- article pages ----

std::string sj(std::string_view utf8)
{
    // The value is taken without a check, so the text of a case must have a CP932 form.
    return kv::text::toCp932(utf8).value();
}

std::string fromSj(std::string_view cp932)
{
    return kv::text::fromCp932(cp932).value();
}

struct LinkCase {
    const char* name;
    const char* in;  // UTF-8; converted to CP932 for the scan
    // Switches on the pass for mail addresses; web and ftp links are made in both settings.
    bool mail;
    const char* out; // UTF-8
};

// The input is text already escaped for HTML, so "&lt;" and "&gt;" end a link while "&amp;"
// belongs to it. The scan must step over whole characters: ソ is 83 5C in CP932 and its second byte
// equals a backslash, ァ is 83 40 and its second byte equals '@'.
TEST(ArticlePage, LinksEndWhereThePlainTextEnds)
{
    const LinkCase cases[] = {
        {"comma ends a web link", "see http://a.example/x, then", false,
         "see <A HREF=\"http://a.example/x\">http://a.example/x</A>, then"},
        {"line break ends an ftp link", "ftp://f.example/pub\r\nnext", false,
         "<A HREF=\"ftp://f.example/pub\">ftp://f.example/pub</A>\r\nnext"},
        {"two links", "http://a.example http://b.example", false,
         "<A HREF=\"http://a.example\">http://a.example</A> <A HREF=\"http://b.example\">http://b.example</A>"},
        {"double-byte character taken whole, backslash ends", "http://x/ソ\\y", false,
         "<A HREF=\"http://x/ソ\">http://x/ソ</A>\\y"},
        {"escaped brackets end the link", "&lt;http://a.example/&gt;", false,
         "&lt;<A HREF=\"http://a.example/\">http://a.example/</A>&gt;"},
        {"escaped ampersand stays in the link", "http://a.example/?a=1&amp;b=2 x", false,
         "<A HREF=\"http://a.example/?a=1&amp;b=2\">http://a.example/?a=1&amp;b=2</A> x"},
        {"mail link ends before the full stop", "mail taro@example.co.jp.", true,
         "mail <A HREF=\"mailto:taro@example.co.jp\">taro@example.co.jp</A>."},
        {"leading dot left out", ".taro@example.com", true,
         ".<A HREF=\"mailto:taro@example.com\">taro@example.com</A>"},
        {"no dot stays plain", "a@b and c@d", true, "a@b and c@d"},
        {"nothing before @ stays plain", "@example.com", true, "@example.com"},
        {"japanese word ends the local part", "連絡taro@example.com", true,
         "連絡<A HREF=\"mailto:taro@example.com\">taro@example.com</A>"},
        {"trail byte 0x40 is no @", "xァ.example.com", true, "xァ.example.com"},
        {"escaped angle brackets around a mail", "&lt;taro@example.com&gt;", true,
         "&lt;<A HREF=\"mailto:taro@example.com\">taro@example.com</A>&gt;"},
        {"mail pass off", "taro@example.com", false, "taro@example.com"},
        {"two mails", "a@x.jp b@y.jp", true,
         "<A HREF=\"mailto:a@x.jp\">a@x.jp</A> <A HREF=\"mailto:b@y.jp\">b@y.jp</A>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fromSj(makeLinks(sj(c.in), c.mail)), c.out);
    }
}

// Positions are counted in bytes from 1, and 0 means not found. In "ァ@" the result is 3, since the
// first two bytes form one character; the byte 0x40 inside "ァ" alone must not match.
TEST(ArticlePage, StringFunctionsStayOnCharacterBoundaries)
{
    struct PosCase {
        const char* s;
        const char* what;
        std::size_t pos;
    };
    const PosCase positions[] = {
        {"abc", "c", 3}, {"abc", "x", 0}, {"ァ@", "@", 3}, {"ァ", "@", 0}, {"ソ\\", "\\", 3}, {"", "a", 0},
    };
    for (const auto& c : positions) {
        SCOPED_TRACE(c.s);
        EXPECT_EQ(sjis::position(sj(c.s), c.what), c.pos);
    }
    EXPECT_TRUE(sjis::startsWith(sj("ソフト"), sj("ソフ")));
    EXPECT_FALSE(sjis::startsWith(sj("ソフト"), sj("ソト")));
    // The comparison of the start is case-sensitive.
    EXPECT_FALSE(sjis::startsWith("Http://", "http://"));

    const std::string big = sj("Ａ"), small = sj("ａ");
    std::size_t i = 0, j = 0;
    EXPECT_FALSE(sjis::compareChar(big, i, small, j, true, false));
    // With the last argument true, the full-width capital and small letter count as equal. The
    // offset then stands at 2, past both bytes of the character.
    EXPECT_TRUE(sjis::compareChar(big, i, small, j, true, true));
    EXPECT_EQ(i, 2u);
    // "ア" (0x83 0x41) and "ャ" (0x83 0x61) differ only in an ASCII-letter trail byte: never equal.
    const std::string a = sj("ア"), ya = sj("ャ");
    // The offsets are passed by reference and were moved by the comparison above, so they start
    // again at 0 for the new pair.
    i = j = 0;
    EXPECT_FALSE(sjis::compareChar(a, i, ya, j, true, true));
    std::size_t k = 0;
    // Returns the byte length of the character and moves the offset past it. At the end of the
    // text it returns 0, which a loop can use to stop.
    EXPECT_EQ(sjis::nextChar(a, k), 2u);
    EXPECT_EQ(sjis::nextChar(a, k), 0u);
}

// One "../" for each level below the first: "/top/a/b/" has two such levels and gives "../../". A
// slash at the end adds no level, and a path without a leading slash gives an empty prefix.
TEST(ArticlePage, RelativePrefixCountsLevelsBelowTheFirst)
{
    const std::pair<const char*, const char*> cases[] = {
        {"/top", ""}, {"/top/", ""}, {"/top/a", "../"}, {"/top/a/b/", "../../"}, {"top", ""}, {"/", ""}};
    for (const auto& [folder, prefix] : cases)
        EXPECT_EQ(relativePrefix(folder), prefix) << folder;
}

// A last line without an end gets one, and one that has its end gets no second. Empty text gives
// no line at all, and a lone carriage return is kept as an ordinary character.
TEST(ArticlePage, BodyLinesEndInCrLfWhateverTheirEnds)
{
    const std::pair<const char*, const char*> cases[] = {{"", ""},           {"a", "a\r\n"},
                                                         {"a\nb", "a\r\nb\r\n"}, {"a\r\nb\r\n", "a\r\nb\r\n"},
                                                         {"\n\n", "\r\n\r\n"},   {"a\rb", "a\rb\r\n"}};
    for (const auto& [text, body] : cases)
        EXPECT_EQ(joinLinesCrLf(text), body) << text;
}

struct PageCase {
    const char* name;
    ArticleSite site;
    bool parentTitle;
    const char* title;
    const char* body;
    // May be null, in which case only a few fragments of the page are checked instead of the whole
    // text.
    const char* page; // UTF-8, as iconv reads the written file back
};

// The script form needs both the parent title and the mode switched on; the row with the mode off
// asks for a parent title and still gets the title written out. Text is escaped before links are
// made, so the script in the body is shown as text. A character outside CP932 becomes a number, 😀
// being &#128512;.
TEST(ArticlePage, GoldenPagesReadBackWithIconv)
{
    const std::string iconv = kv::process::findProgram("iconv");
    // Without the tool the page can't be read back, so the test is skipped and not failed.
    if (iconv.empty())
        GTEST_SKIP() << "iconv not installed";
    const fs::path dir = fs::temp_directory_path() / ("qvftp_page_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const PageCase cases[] = {
        {"form A", {true, "/top/a", "V2.0"}, true, "お知らせ", "本文です",
         "<HTML>\r\n<HEAD>\r\n<TITLE>&nbsp;</TITLE>\r\n</HEAD>\r\n"
         "<BODY BACKGROUND=\"$IndexBack.gif\">\r\n<FONT SIZE=4 COLOR=#008000><B>題名:</B></FONT>\r\n"
         "<SCRIPT LANGUAGE=\"JavaScript\">\r\n"
         "document.writeln(\"<FONT SIZE=4 COLOR=#000080><B>\" + parent.title + \"</B></FONT>\");\r\n"
         "</SCRIPT>\r\n<HR>\r\n<PRE>\r\n本文です\r\n</PRE>\r\n<HR>\r\n</BODY>\r\n</HTML>\r\n"},
        {"form B two levels down", {true, "/top/a/b", "V2.0"}, false, "題", "a\r\nb",
         "<HTML>\r\n<HEAD>\r\n<TITLE>&nbsp;</TITLE>\r\n</HEAD>\r\n"
         "<!--Relative Path Expression of Background Image-->\r\n<BODY BACKGROUND=\"../../$IndexBack.gif\">\r\n"
         "<FONT SIZE=4 COLOR=#008000><B>題名:</B></FONT>\r\n<FONT SIZE=4 COLOR=#000080><B>題</B></FONT>\r\n"
         "<HR>\r\n<PRE>\r\na\r\nb\r\n</PRE>\r\n<HR>\r\n</BODY>\r\n</HTML>\r\n"},
        {"form B V3.0", {true, "/top", "V3.0"}, false, "t",
         "x", nullptr},
        {"tavrin off: no body start tag, escaped script and mail link", {false, "/top/a", "V2.0"}, true,
         "<b>&", "<script>alert(\"x\")</script> taro@example.com 😀",
         "<HTML>\r\n<HEAD>\r\n<TITLE>&nbsp;</TITLE>\r\n</HEAD>\r\n"
         "<FONT SIZE=4 COLOR=#008000><B>題名:</B></FONT>\r\n<FONT SIZE=4 COLOR=#000080><B>&lt;b&gt;&amp;</B></FONT>\r\n"
         "<HR>\r\n<PRE>\r\n&lt;script&gt;alert(&quot;x&quot;)&lt;/script&gt; "
         "<A HREF=\"mailto:taro@example.com\">taro@example.com</A> &#128512;\r\n</PRE>\r\n<HR>\r\n</BODY>\r\n</HTML>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same file is written for every case, so each page must fully replace the one before
        // it.
        const fs::path file = dir / "page.htm";
        ASSERT_TRUE(writeArticlePage(file, c.title, c.body, c.parentTitle, c.site));
        kv::process::StartOptions quiet;
        quiet.stderrPath = "/dev/null";
        // Reading back with a separate program catches an error that the project's own converter
        // would make in both directions and so hide.
        const auto out = kv::process::capture({iconv, "-f", "CP932", "-t", "UTF-8", file.string()}, quiet);
        ASSERT_TRUE(out);
        // iconv ends with a failure when it meets bytes that are not valid in the source encoding.
        ASSERT_EQ(out->exitCode, 0) << "not CP932";
        if (c.page) {
            EXPECT_EQ(out->text, c.page);
        } else {
            // For V3.0 the background image lies in a subfolder, and without the parent title the
            // page must hold no script.
            EXPECT_NE(out->text.find("<BODY BACKGROUND=\"$Filer.files/$IndexBack.gif\">\r\n"), std::string::npos);
            EXPECT_EQ(out->text.find("<SCRIPT"), std::string::npos);
        }
    }
    // A title without a CP932 form is no page; the old file stays as it was.
    std::ofstream(dir / "old.htm") << "old";
    EXPECT_FALSE(writeArticlePage(dir / "old.htm", "😀", "x", false, {}));
    std::ifstream in(dir / "old.htm");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    // A folder that doesn't exist makes the write fail; the function doesn't create it.
    EXPECT_FALSE(writeArticlePage(dir / "missing" / "p.htm", "t", "x", false, {}));
    fs::remove_all(dir);
}

// ---- the hand-over file of drags between windows ----

TEST(HandOver, RoundTripAndRefusals)
{
    HandOver h;
    h.address = "ftp.example";
    h.user = "u";
    // The comma checks that header values are kept apart by lines. Items do use commas between
    // their fields.
    h.hostName = "サイト,1";
    h.port = "21";
    h.initialFolder = "/www";
    h.currentFolder = "/www/sub";
    h.tavrin = 1;
    h.items = {{"/www/sub/a.txt", 'F', "2KB"}, {"/www/sub/doc.files", 'D', "0"}, {"/www/sub/doc.htm", 'M', "0"}};
    const auto back = parseHandOver(handOverText(h));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->hostName, "サイト,1");
    EXPECT_EQ(back->tavrin, 1);
    ASSERT_EQ(back->items.size(), 3u);
    EXPECT_EQ(back->items[1].kind, 'D');
    EXPECT_EQ(back->items[0].size, "2KB");
    // The name is the part of the remote path after the last slash.
    EXPECT_EQ(back->items[2].name(), "doc.htm");

    // A complete header of seven lines, so that in the rows built on it the added item is the only
    // reason for a refusal.
    const std::string head = "h\r\nu\r\np\r\n21\r\n/w\r\n/w\r\n0\r\n";
    // One bad item refuses the whole text, not just that item. The row with the NUL gives its
    // length explicitly, because a string built from the bare literal would end at that byte.
    const std::pair<const char*, std::string> bad[] = {
        {"six lines", "h\r\nu\r\np\r\n21\r\n/w\r\n/w\r\n"},
        {"mode not a number", "h\r\nu\r\np\r\n21\r\n/w\r\n/w\r\nx\r\n"},
        {"item without kind", head + "/w/a.txt\r\n"},
        {"unknown kind", head + "/w/a.txt,Q,1\r\n"},
        {"dot-dot name", head + "/w/..,D,0\r\n"},
        {"backslash name", head + "/w/x\\..\\y,F,1\r\n"},
        {"empty name", head + "/w/,F,1\r\n"},
        {"NUL", head + std::string("/w/a\0b,F,1\r\n", 13)},
    };
    for (const auto& [name, text] : bad)
        EXPECT_FALSE(parseHandOver(text)) << name;
}

// The file lies in a folder other users may be able to reach, so the reader accepts it only as a
// regular file with private permissions. The steps change one condition at a time.
TEST(HandOver, FileIsPrivateAndReadOnlyFromAPrivateFile)
{
    const fs::path dir = fs::temp_directory_path() / ("qvftp_ho_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    HandOver h;
    h.address = "a";
    h.items = {{"/x/y.txt", 'F', "1"}};
    // A stale file of an ended drag is replaced.
    std::ofstream(dir / kHandOverName) << "stale";
    ASSERT_TRUE(writeHandOver(dir, h));
    struct stat st {};
    ASSERT_EQ(::stat((dir / kHandOverName).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(readHandOver(dir));
    // Reading again succeeds, so a read leaves the file in place and removing it is a separate
    // call.
    EXPECT_EQ(readHandOver(dir)->items.front().remotePath, "/x/y.txt");

    // Readable by others, or a link planted in its place: refused.
    ::chmod((dir / kHandOverName).c_str(), 0644);
    EXPECT_FALSE(readHandOver(dir));
    // The name has to be free before the link is created below, since creating a link over an
    // existing entry fails.
    removeHandOver(dir);
    EXPECT_FALSE(handOverExists(dir));
    // The target has valid content and private permissions, so the link itself is the only thing
    // left to refuse.
    std::ofstream(dir / "elsewhere") << handOverText(h);
    ::chmod((dir / "elsewhere").c_str(), 0600);
    fs::create_symlink(dir / "elsewhere", dir / kHandOverName);
    EXPECT_FALSE(readHandOver(dir));
    fs::remove_all(dir);
}

// ---- corpus and mutations: every input parses without a fault ----

void exercise(std::string_view bytes)
{
    // Site and handler live across both passes, so what the first pass sets in the site is still
    // there in the second.
    SiteState site;
    ListHandler h(site, DateContext{7, true, {2024, 2, 29}});
    for (int purpose : {kShow, kMarkersThenTree}) {
        h.begin(purpose);
        h.setServerIsUnix(purpose == kShow);
        std::size_t from = 0;
        // With "<=" an empty input still gives one empty line, and so does a line end at the close
        // of the input. After the last line the offset is one past the size and the loop ends.
        while (from <= bytes.size()) {
            auto nl = bytes.find('\n', from);
            if (nl == std::string_view::npos)
                nl = bytes.size();
            const auto line = bytes.substr(from, nl - from);
            h.line(line);
            (void)unixListDate(line, DateContext{46, false, {2024, 1, 1}});
            (void)dosListDate(line, 0);
            (void)sortableDate(line);
            (void)nextDay(line, '/');
            (void)previousDay(line, '-');
            LineContext ctx;
            // Answering yes to both questions keeps the disk out of the test and lets lines get
            // past the local-file check to the later fields.
            ctx.fileExists = [](const fs::path&) { return true; };
            ctx.folderExists = [](const fs::path&) { return true; };
            (void)parseCommandLine(line, ctx);
            from = nl + 1;
        }
        h.pairDocumentFolders();
        // The link converter never loses or invents text outside the markup it adds.
        const std::string linked = makeLinks(bytes, true);
        // An accepted hand-over text must hold no item whose name fails the local-name check, as
        // the names come from outside and are used for local files.
        if (const auto h = parseHandOver(bytes))
            for (const auto& item : h->items)
                if (isUnsafeLocalName(item.name()))
                    std::abort();
        // Links only add markup around the text, so a result shorter than the input means text was
        // lost.
        if (linked.size() < bytes.size())
            std::abort();
        // A slash in the name sent by the server must always show up as a flagged item, also after
        // documents and folders have been paired.
        for (const auto& i : h.items())
            if (i.rawName.find('/') != std::string::npos && !i.unsafe)
                std::abort();
    }
}

TEST(Corpus, EveryFileAndMutationParses)
{
    // The corpus is found through this variable. If it is unset or the folder can't be opened, no
    // seeds are read and the assertion below fails, so the test can't pass without testing
    // anything.
    const char* src = std::getenv("KV_SOURCE_DIR");
    std::vector<std::string> seeds;
    if (src) {
        const fs::path dir = fs::path(src) / "fuzz/qvftptext/corpus";
        // With an error code a missing folder gives an empty loop instead of an exception.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec)) {
            std::ifstream in(e.path(), std::ios::binary);
            seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    ASSERT_FALSE(seeds.empty()) << "no corpus";
    // A fixed seed gives the same number sequence in each run, so a failure can be repeated. The
    // generator is shared by all corpus files, so adding one shifts the edits that later files
    // get.
    std::mt19937 rng(54);
    for (const auto& s : seeds) {
        exercise(s);
        for (int round = 0; round < 300; ++round) {
            // Each round starts from the untouched file, so edits don't pile up beyond the one to
            // four of this round.
            std::string m = s;
            const int edits = 1 + int(rng() % 4);
            // An erase can empty the text, and the next position would then be a remainder by
            // zero; the check ends the round first.
            for (int k = 0; k < edits && !m.empty(); ++k) {
                const std::size_t at = rng() % m.size();
                switch (rng() % 3) {
                case 0: m[at] = char(rng()); break;
                // A count that reaches past the end is cut off by erase, so only the position has
                // to be in range.
                case 1: m.erase(at, 1 + rng() % 8); break;
                // Inserts bytes that mean something to the parsers: escape sequence parts,
                // double-byte values, separators and quotes. The literal has 13 written bytes, and
                // index 13 is its closing NUL, so a NUL is inserted at times as well.
                default: m.insert(at, 1, "\x1b$B\xA1\xFE ,/\"!>-:"[rng() % 14]); break;
                }
            }
            exercise(m);
        }
    }
}

} // namespace

}  // namespace qvftp_text_test
