// Listing lines as servers send them: UNIX `ls -l` in English and Japanese (UTF-8, EUC-JP and
// CP932 date words), DOS lines, links, devices, big and unknown sizes, and name encodings.
#include "platform/ftp/listing.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <random>

namespace kv::ftp {
namespace {

// Lines with a clock time carry no year, so the expected years follow from this fixed date and not
// from the machine's clock. Against 10 June 2024, "Dec 31 23:59" resolves to 2023 while "Jun 11
// 08:00", one day ahead, stays in 2024. Moving this date means working out those rows again.
constexpr CivilDate kToday{2024, 6, 10};
// Stands in for a missing size on both sides of the comparison, so a row can't tell "unknown" from
// a real size of this very value.
constexpr std::uint64_t kNoSize = UINT64_MAX;

// Rows are filled by position, so the order of the members is part of the table. The link target
// comes last with a default so that only link rows have to give one.
struct LineCase {
    const char* label;
    std::string line;
    EntryKind kind;
    // The bytes exactly as they stand in the line, while `name` is their UTF-8 form. The two
    // differ only in rows with names in another encoding, such as \x95\x5C.txt against
    // \xE8\xA1\xA8.txt.
    std::string rawName;
    std::string name;
    std::uint64_t size; // kNoSize = unknown
    ListedTime time;
    std::string linkTarget = {};
};

// Shared by the exact test and the mutation test, so a new row is also mutated there, and it
// shifts the random draws of the rows after it.
const std::vector<LineCase>& lineCases()
{
    // A \x escape swallows every hex digit that follows it, so a byte written this way must be
    // followed by another escape or a character outside 0-9, a-f and A-F. In the DOS rows, 03:04PM
    // becomes 15:04 and 12:00AM becomes hour 0.
    static const std::vector<LineCase> cases = {
        {"english time form", "-rw-r--r--    1 1000     1000         1234 Mar 05 12:34 report.txt",
         EntryKind::File, "report.txt", "report.txt", 1234, {2024, 3, 5, 12, 34}},
        {"time form ahead of today is last year", "-rw-r--r-- 1 u g 1 Dec 31 23:59 old",
         EntryKind::File, "old", "old", 1, {2023, 12, 31, 23, 59}},
        {"time form one day ahead stays this year", "-rw-r--r-- 1 u g 1 Jun 11 08:00 skew",
         EntryKind::File, "skew", "skew", 1, {2024, 6, 11, 8, 0}},
        {"year form", "-rw-r--r--   1 u  g   7 Jan  1  2020 y", EntryKind::File, "y", "y", 7,
         {2020, 1, 1, 0, 0}},
        {"folder", "drwxr-xr-x    2 1000     1000         4096 Jan 01  2024 pages", EntryKind::Folder,
         "pages", "pages", 4096, {2024, 1, 1, 0, 0}},
        {"link keeps its target apart", "lrwxrwxrwx 1 u g 7 Jan 01  2024 latest -> target dir",
         EntryKind::Link, "latest", "latest", 7, {2024, 1, 1, 0, 0}, "target dir"},
        {"device has no size", "crw-rw-rw- 1 root root 1, 3 Jan 01  2024 null", EntryKind::Device,
         "null", "null", kNoSize, {2024, 1, 1, 0, 0}},
        {"size over 4 GB", "-rw-r--r-- 1 u g 5000000000 Feb 29  2024 big.iso", EntryKind::File,
         "big.iso", "big.iso", 5000000000ull, {2024, 2, 29, 0, 0}},
        {"size not numeric is unknown", "-rw-r--r-- 1 u g 12K Feb 01  2024 k", EntryKind::File, "k", "k",
         kNoSize, {2024, 2, 1, 0, 0}},
        {"size past 64 bits is unknown", "-rw-r--r-- 1 u g 99999999999999999999 Feb 01  2024 k",
         EntryKind::File, "k", "k", kNoSize, {2024, 2, 1, 0, 0}},
        {"no group column", "-rw-r--r-- 1 ftp 42 Jan 01  2024 a.txt", EntryKind::File, "a.txt",
         "a.txt", 42, {2024, 1, 1, 0, 0}},
        {"blanks inside a name", "-rw-r--r-- 1 u g 3 Jan 01  2024 my  file .txt", EntryKind::File,
         "my  file .txt", "my  file .txt", 3, {2024, 1, 1, 0, 0}},
        {"japanese utf-8 date words", "-rw-r--r-- 1 u g 10 12\xE6\x9C\x88 31\xE6\x97\xA5 12:00 a",
         EntryKind::File, "a", "a", 10, {2023, 12, 31, 12, 0}},
        {"japanese euc-jp date words", "-rw-r--r-- 1 u g 10  1\xB7\xEE  5\xC6\xFC  2020 b",
         EntryKind::File, "b", "b", 10, {2020, 1, 5, 0, 0}},
        {"japanese cp932 month word, bare day", "-rw-r--r-- 1 u g 10 3\x8C\x8E 9 09:05 c",
         EntryKind::File, "c", "c", 10, {2024, 3, 9, 9, 5}},
        {"utf-8 name", "-rw-r--r-- 1 u g 1 Jan 01  2024 \xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
         EntryKind::File, "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt",
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E.txt", 1, {2024, 1, 1, 0, 0}},
        {"euc-jp name on a unix server", "-rw-r--r-- 1 u g 1 Jan 01  2024 \xC6\xFC\xCB\xDC\xB8\xEC",
         EntryKind::File, "\xC6\xFC\xCB\xDC\xB8\xEC", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 1,
         {2024, 1, 1, 0, 0}},
        {"cp932 name on a unix server", "-rw-r--r-- 1 u g 1 Jan 01  2024 \x93\xFA\x96\x7B\x8C\xEA",
         EntryKind::File, "\x93\xFA\x96\x7B\x8C\xEA", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 1,
         {2024, 1, 1, 0, 0}},
        {"iso-2022-jp name", "-rw-r--r-- 1 u g 1 Jan 01  2024 \x1B$BF|K\\8l\x1B(B",
         EntryKind::File, "\x1B$BF|K\\8l\x1B(B", "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E", 1,
         {2024, 1, 1, 0, 0}},
        {"cp932 name with a 0x5C second byte is no separator",
         "-rw-r--r-- 1 u g 1 Jan 01  2024 \x95\x5C.txt", EntryKind::File, "\x95\x5C.txt",
         "\xE8\xA1\xA8.txt", 1, {2024, 1, 1, 0, 0}},
        {"dos folder, pm clock", "01-02-20  03:04PM       <DIR>          Folder One", EntryKind::Folder,
         "Folder One", "Folder One", kNoSize, {2020, 1, 2, 15, 4}},
        {"dos file, four-digit year, big", "12-31-1999  11:59AM           5000000000 big.bin",
         EntryKind::File, "big.bin", "big.bin", 5000000000ull, {1999, 12, 31, 11, 59}},
        {"dos midnight", "06-15-24  12:00AM                   10 a", EntryKind::File, "a", "a", 10,
         {2024, 6, 15, 0, 0}},
        {"dos 24-hour clock, cp932 name", "06-15-24  17:30  10 \x93\xFA\x96\x7B", EntryKind::File,
         "\x93\xFA\x96\x7B", "\xE6\x97\xA5\xE6\x9C\xAC", 10, {2024, 6, 15, 17, 30}},
    };
    return cases;
}

TEST(ListingTest, ParsesLines)
{
    for (const auto& c : lineCases()) {
        SCOPED_TRACE(c.label);
        // The name or link target ends the line, so a carriage return left over from a CRLF reply
        // would stick to it. Both forms must give the same entry.
        for (std::string line : {c.line, c.line + "\r"}) {
            auto e = parseListLine(line, kToday);
            // The checks below dereference the result, so a line that doesn't parse ends the whole
            // test here and later rows go unchecked.
            ASSERT_TRUE(e.has_value());
            EXPECT_EQ(e->kind, c.kind);
            EXPECT_EQ(e->rawName, c.rawName);
            EXPECT_EQ(e->name, c.name);
            EXPECT_EQ(e->size.value_or(kNoSize), c.size);
            EXPECT_EQ(e->time, c.time);
            EXPECT_EQ(e->linkTarget, c.linkTarget);
            // This also covers the row whose raw name holds byte 0x5C as the second half of a
            // character: judging the raw bytes would take it for a backslash.
            EXPECT_FALSE(e->unsafe);
        }
    }
}

TEST(ListingTest, LinesThatAreNoEntry)
{
    // Most of these are one field away from a valid line: day 32, hour 25, month 13, or 13:04 with
    // PM. A DOS line with "huge" in the size column is no entry at all, whereas the UNIX row with
    // "12K" is kept with an unknown size.
    const char* lines[] = {
        "", "total 12", "\xE5\x90\x88\xE8\xA8\x88 12", "\xB9\xE7\xB7\xD7 12", "drwxr-xr-x",
        "-rw-r--r-- 1 u g 1 Jan 01  2024", // no name
        "-rw-r--r-- 1 u g 1 Foo 01  2024 x", "-rw-r--r-- 1 u g 1 Jan 32  2024 x",
        "-rw-r--r-- 1 u g 1 Jan 01 25:00 x", "-rw-r--r-- 1 u g 1 13\xE6\x9C\x88 01 12:00 x",
        "13-01-20  03:04PM  <DIR>  x", "01-02-20  13:04PM  <DIR>  x", "01-02-20  03:04PM  huge  x",
        "ftp> ls", "226 Transfer complete",
    };
    for (const char* l : lines)
        EXPECT_FALSE(parseListLine(l, kToday).has_value()) << l;
}

TEST(ListingTest, FlagsNamesThatCannotBePathParts)
{
    // The name with a NUL needs its length spelled out, since a string built from the bare literal
    // would stop at "a".
    struct Case {
        std::string name;
        bool unsafe;
    } cases[] = {
        {"a/b", true}, {"a\\b", true}, {".", true}, {"..", true}, {std::string("a\0b", 3), true},
        {"a\rb", true}, {"...", false}, {".hidden", false}, {"a..b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isUnsafeName(c.name), c.unsafe) << c.name;
        // An unsafe name still yields an entry with its bytes intact. It is flagged and not
        // dropped, so callers have to look at the flag.
        auto e = parseListLine("-rw-r--r-- 1 u g 1 Jan 01  2024 " + c.name, kToday);
        ASSERT_TRUE(e.has_value()) << c.name;
        EXPECT_EQ(e->rawName, c.name);
        EXPECT_EQ(e->unsafe, c.unsafe) << c.name;
    }
}

TEST(ListingTest, WholeReplyWithMixedLineEnds)
{
    // Five lines, ended by CRLF, by a bare LF and, for the last, by nothing. The "total" line
    // gives no entry and the two dot folders stay in, flagged, which leaves four.
    std::string body = "total 8\r\n"
                       "drwxr-xr-x 2 u g 4096 Jan 01  2024 .\r\n"
                       "drwxr-xr-x 2 u g 4096 Jan 01  2024 ..\n"
                       "-rw-r--r-- 1 u g 5 Jan 01  2024 a.txt\r\n"
                       "-rw-r--r-- 1 u g 6 Jan 01  2024 b.txt";
    auto entries = parseListing(body, kToday);
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_TRUE(entries[0].unsafe);
    EXPECT_TRUE(entries[1].unsafe);
    EXPECT_EQ(entries[2].rawName, "a.txt");
    EXPECT_EQ(entries[3].rawName, "b.txt");
    EXPECT_EQ(entries[3].size.value_or(0), 6u);
}

// Mutations of every line of the table (truncations, byte flips, inserted bytes): whatever
// parses must still be a sound entry: a valid date, a display name in UTF-8, the raw name a
// part of the line, and the unsafe flag exactly as the name's bytes say.
TEST(ListingTest, MutatedLinesGiveSoundEntriesOrNone)
{
    // The fixed seed makes a failing line come back on each run. Plain remainders are used because
    // the standard fixes this generator's output but not that of its distributions.
    std::mt19937 rng(52);
    std::size_t parsed = 0;
    // A failed ASSERT inside the lambda leaves only the lambda, so the test goes on with the next
    // line.
    auto check = [&](const std::string& line) {
        auto e = parseListLine(line, kToday);
        if (!e)
            return;
        ++parsed;
        ASSERT_TRUE(kv::text::isValidUtf8(e->name)) << line;
        ASSERT_NE(line.find(e->rawName), std::string::npos) << line;
        // Separators are judged on the decoded name, but NUL, CR and LF on the raw bytes too. The
        // length 3 keeps the leading NUL from making the search set empty.
        ASSERT_EQ(e->unsafe, isUnsafeName(e->name) ||
                                 e->rawName.find_first_of(std::string("\0\r\n", 3)) != std::string::npos)
            << line;
        ASSERT_GE(e->time.month, 1);
        ASSERT_LE(e->time.month, 12);
        ASSERT_GE(e->time.day, 1);
        // Only the range is checked, not the length of the month.
        ASSERT_LE(e->time.day, 31);
        ASSERT_LT(e->time.hour, 24);
        ASSERT_LT(e->time.minute, 60);
    };
    for (const auto& c : lineCases()) {
        // The bound is inclusive: the cuts run from the empty line to the whole, unchanged one.
        for (std::size_t cut = 0; cut <= c.line.size(); ++cut)
            check(c.line.substr(0, cut));
        for (int round = 0; round < 300; ++round) {
            std::string line = c.line;
            int edits = 1 + static_cast<int>(rng() % 4);
            // Deletions can use up a short line, and the remainder by its size below needs at
            // least one byte.
            for (int k = 0; k < edits && !line.empty(); ++k) {
                std::size_t at = rng() % line.size();
                switch (rng() % 3) {
                case 0: line[at] = static_cast<char>(rng() & 0xFF); break;
                case 1: line.insert(at, 1, static_cast<char>(rng() & 0xFF)); break;
                default: line.erase(at, 1); break;
                }
            }
            check(line);
        }
    }
    // The uncut lines alone account for one parse per row, so the count must exceed the number of
    // rows to show that altered lines got through as well.
    EXPECT_GT(parsed, lineCases().size()); // the mutations did not all stop at the first check
}

} // namespace
} // namespace kv::ftp
