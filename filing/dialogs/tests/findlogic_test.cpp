// The search dialog's field rules: dates, numbers, default dates, filters, history, and the
// keyword condition's syntax and insertion.
#include "filing/dialogs/findlogic.h"

#include <gtest/gtest.h>

namespace {

using namespace kv::finddlg;

// Accepted dates run from 1971/1/1 to 2037/12/31. Month and day may have one leading zero but not
// three digits, the year has exactly four, and full-width digits are refused. 2000/2/29 shows the
// 400-year rule; 1900/2/29 would also fail on the lower bound.
TEST(FindDates, ValidAndInvalidTexts)
{
    struct Case {
        const char* text;
        bool valid;
    } cases[] = {
        {"2037/12/31", true},  {"2038/1/1", false},   {"1970/12/31", false}, {"1971/1/1", true},
        {"2000/2/29", true},   {"1900/2/29", false},  {"2001/2/29", false},  {"2004/2/29", true},
        {"2001/04/09", true},  {"02001/4/9", false},  {"2001/4/9/", false},  {"2001-4-9", false},
        {"", false},           {"2001/4", false},     {"2001//9", false},    {"2001/13/1", false},
        {"2001/4/31", false},  {"2001/004/9", false}, {"２００１/4/9", false}, {"2001/4/0", false},
    };
    for (const Case& c : cases) {
        ZUV_FINDDATE d{};
        EXPECT_EQ(parseFindDate(c.text, &d), c.valid) << c.text;
    }
    ZUV_FINDDATE d{};
    ASSERT_TRUE(parseFindDate("2001/04/09", &d));
    EXPECT_EQ(d.year, 2001);
    EXPECT_EQ(d.month, 4);
    EXPECT_EQ(d.day, 9);
}

// compareFindDates is true when the first date is not after the second, so a range of a single day
// is in order. The 9th and the 10th show that numbers are compared: as text, "10" would sort
// before "9".
TEST(FindDates, OrderAndStoredTexts)
{
    ZUV_FINDDATE a{}, b{};
    parseFindDate("2001/4/9", &a);
    parseFindDate("2001/4/10", &b);
    EXPECT_TRUE(compareFindDates(a, b));
    EXPECT_TRUE(compareFindDates(a, a));
    EXPECT_FALSE(compareFindDates(b, a));
    // Unlike parseFindDate, this splits without judging: 2038 comes through although it is past
    // the last accepted year, so a stored date still needs checking before a search.
    const ZUV_FINDDATE s = splitStoredDate("2038/1x/2/7");
    EXPECT_EQ(s.year, 2038);
    EXPECT_EQ(s.month, 1) << "a non-digit ends the number";
    EXPECT_EQ(s.day, 2) << "the day's text runs on past a third slash; its number ends there";
}

// Three is taken from the month, borrowing from the year when needed, and a day the target month
// lacks becomes its last day. So 2024/3/31 goes to 2023/12/31 unchanged in its day, 2024/12/31
// goes to 2024/9/30, and 2100, not a leap year, gives 28 February.
TEST(FindDates, DefaultStartIsThreeMonthsBack)
{
    struct Case {
        int y, m, d;
        const char* start;
        const char* end;
    } cases[] = {
        {2024, 5, 31, "2024/2/29", "2024/5/31"}, {2023, 5, 31, "2023/2/28", "2023/5/31"},
        {2100, 5, 31, "2100/2/28", "2100/5/31"}, {2000, 5, 31, "2000/2/29", "2000/5/31"},
        {2024, 1, 15, "2023/10/15", "2024/1/15"}, {2024, 3, 31, "2023/12/31", "2024/3/31"},
        {2024, 12, 31, "2024/9/30", "2024/12/31"},
    };
    for (const Case& c : cases) {
        const auto [start, end] = defaultFindDates(c.y, c.m, c.d);
        EXPECT_EQ(start, c.start) << c.y << "/" << c.m << "/" << c.d;
        EXPECT_EQ(end, c.end);
    }
}

// The text must consist of digits throughout: "1a" gives 0 rather than 1, and a leading space is
// not skipped. A real zero also gives 0, so a result of 0 means there is no usable count.
TEST(FindNumbers, Values)
{
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"1", 1}, {"999", 999}, {"0", 0}, {"000", 0}, {"", 0}, {"1a", 0}, {" 5", 0}, {"-1", 0}, {"65536", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(parseFindNumber(c.text), c.value) << c.text;
}

// Each removed character before an end of the selection moves that end back by one; removals after
// it leave it alone. With "[x]*.tif" selected from 0 to 8, both brackets lie before the end, which
// becomes 6. Positions count characters, so a double-byte one counts as one.
TEST(FindFilters, RemovedCharactersMoveTheSelection)
{
    struct Case {
        const char* name;
        FieldFilter kind;
        const char* text;
        int s, e;
        const char* out;
        int os, oe;
        bool removed;
    } cases[] = {
        {"colon in a name", FieldFilter::FileName, "ab:c", 3, 3, "abc", 2, 2, true},
        {"brackets in a name", FieldFilter::FileName, "[x]*.tif", 0, 8, "x*.tif", 0, 6, true},
        {"star, parentheses, space stay", FieldFilter::FileName, "a (1) *.tif", 4, 4, "a (1) *.tif", 4, 4, false},
        {"double-byte stays in a name", FieldFilter::FileName, "見積?", 3, 3, "見積", 2, 2, true},
        {"date keeps digits and slash", FieldFilter::Date, "2001/4a/9", 7, 7, "2001/4/9", 6, 6, true},
        {"double-byte leaves a date", FieldFilter::Date, "２001/4/9", 1, 1, "001/4/9", 0, 0, true},
        {"number keeps digits", FieldFilter::Number, "1/2", 3, 3, "12", 2, 2, true},
        {"removal after the selection", FieldFilter::Number, "12x", 0, 1, "12", 0, 1, true},
        {"condition removes seven", FieldFilter::Condition, "a!b?c\\d#e\"f[g]", 14, 14, "abcdefg", 7, 7, true},
        {"condition keeps operators", FieldFilter::Condition, "(a & b) | c", 2, 2, "(a & b) | c", 2, 2, false},
    };
    for (const Case& c : cases) {
        const Filtered f = filterField(c.kind, c.text, c.s, c.e);
        EXPECT_EQ(f.text, c.out) << c.name;
        EXPECT_EQ(f.selStart, c.os) << c.name;
        EXPECT_EQ(f.selEnd, c.oe) << c.name;
        EXPECT_EQ(f.removed, c.removed) << c.name;
    }
}

TEST(FindHistory, ElevenNamesAndCaseChanges)
{
    std::vector<std::string> h;
    // After n1 to n11 the list reads n11 down to n2, newest first.
    for (int i = 1; i <= 11; ++i)
        updateHistory(h, "n" + std::to_string(i));
    ASSERT_EQ(h.size(), 10u);
    EXPECT_EQ(h.front(), "n11");
    EXPECT_EQ(h.back(), "n2") << "the oldest is pushed out";
    updateHistory(h, "N5");
    ASSERT_EQ(h.size(), 10u);
    EXPECT_EQ(h.front(), "N5") << "moved to the top with the new spelling";
    // std::count compares exactly, so this shows that the old spelling was removed and not just
    // covered by the new one.
    EXPECT_EQ(std::count(h.begin(), h.end(), "n5"), 0);
    EXPECT_EQ(h.back(), "n2") << "a moved entry pushes nothing out";
    // An empty name is ignored and leaves the list as it was.
    updateHistory(h, "");
    EXPECT_EQ(h.front(), "N5");
}

// The result is the place of the first error, counted from 1 in code page 932 bytes: in "見積 請求"
// the second word starts at 6, after four bytes and a space. Parentheses must enclose an operator
// and do not nest. A keyword may follow a closing parenthesis directly, but an opening one needs
// an operator before it. An unclosed one is reported at the end of the text.
TEST(KeyCondition, SyntaxAcceptedAndRefusedWithPositions)
{
    struct Case {
        const char* text;
        int position;   // 0: accepted
    } cases[] = {
        {"(a & b) | c", 0}, {"a|b&c", 0},     {"a b", 3},         {"(a)", 3},     {"a & (b", 6},
        {"a &", 3},         {"& a", 1},       {"a & & b", 5},     {"((a & b))", 2}, {"a (b & c)", 3},
        {"()", 2},          {"(a|b)c", 0},    {"   ", 0},         {"", 0},        {") a", 1},
        {"見積&(請求|資料)", 0}, {"見積 請求", 6}, {"(a|b)(c|d)", 6}, {"a & )", 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(checkKeyCondition(c.text, 10), c.position) << c.text;

    // The ten keywords make 30 characters. The eleventh adds & at 31 and its k at 32, which is
    // size + 2. With a limit of 9 the error is at the k of k10, position 28, which is size - 2; a
    // caller can ask with 9 to see if one more would fit.
    std::string ten = "k1";
    for (int i = 2; i <= 10; ++i)
        ten += "&k" + std::to_string(i);
    EXPECT_EQ(checkKeyCondition(ten, 10), 0);
    EXPECT_EQ(checkKeyCondition(ten + "&k11", 10), int(ten.size()) + 2) << "at the first character of the eleventh";
    EXPECT_EQ(checkKeyCondition(ten, 9), int(ten.size()) - 2) << "ten keywords leave no room for an insertion";
}

// The decision looks at what surrounds the caret. Next to a keyword's end or before an operator
// the new one goes after; following an operator or in front of a keyword or parenthesis it goes
// before. Blank text gives Alone and a full selection Replace. A refusal returns what to select:
// the operator or letter just before the caret, or the partial selection itself.
TEST(KeyCondition, InsertModesAndResults)
{
    struct Case {
        const char* name;
        const char* text;
        int s, e;
        InsertMode mode;
        int rs, re;   // selection when refused
    } cases[] = {
        {"empty", "", 0, 0, InsertMode::Alone, 0, 0},
        {"all selected", "a & b", 0, 5, InsertMode::Replace, 0, 0},
        {"after one character", "a", 1, 1, InsertMode::After, 0, 0},
        {"caret at start", "b", 0, 0, InsertMode::Before, 0, 0},
        {"at end after keyword", "a & b", 5, 5, InsertMode::After, 0, 0},
        {"at end after operator", "a &", 3, 3, InsertMode::Refused, 2, 3},
        {"inside a keyword", "ab", 1, 1, InsertMode::Refused, 0, 1},
        {"before an operator", "a & b", 2, 2, InsertMode::After, 0, 0},
        {"space after operator", "a & b", 3, 3, InsertMode::Before, 0, 0},
        {"space after keyword", "a & b", 1, 1, InsertMode::After, 0, 0},
        {"partial selection", "a & b", 1, 3, InsertMode::Refused, 1, 3},
        {"inside a double-byte word", "見積", 1, 1, InsertMode::Refused, 0, 1},
        {"before a double-byte word", "a & 見積", 4, 4, InsertMode::Before, 0, 0},
        {"before an opening parenthesis", "a & (b | c)", 4, 4, InsertMode::Before, 0, 0},
        {"leading spaces before operator", "  ", 1, 1, InsertMode::Alone, 0, 0},
    };
    for (const Case& c : cases) {
        const InsertDecision d = getInsertMode(c.text, c.s, c.e);
        EXPECT_EQ(int(d.mode), int(c.mode)) << c.name;
        // The selection is compared only for refusals, so the zeros in the other rows say nothing
        // about what is returned there.
        if (c.mode == InsertMode::Refused) {
            EXPECT_EQ(d.selStart, c.rs) << c.name;
            EXPECT_EQ(d.selEnd, c.re) << c.name;
        }
    }

    // After, Alone and Replace leave the caret behind the new keyword; Before leaves it behind the
    // new operator, so "k | b" gives 3. getInsertMode reads that place as Before again, which lets
    // repeated insertions follow one another in order. The caret counts characters: "a & 見積" gives
    // 6.
    struct Insert {
        const char* name;
        const char* text;
        int caret;
        InsertMode mode;
        char op;
        const char* out;
        int outCaret;
    } inserts[] = {
        {"alone", "", 0, InsertMode::Alone, '&', "k", 1},
        {"after a", "a", 1, InsertMode::After, '&', "a & k", 5},
        {"before b", "b", 0, InsertMode::Before, '|', "k | b", 3},
        {"replace", "a & b", 0, InsertMode::Replace, '&', "k", 1},
        {"after a, before the rest", "a & b", 1, InsertMode::After, '|', "a | k & b", 5},
        {"before b in the middle", "a & b", 4, InsertMode::Before, '&', "a & k & b", 7},
        {"double-byte keyword", "a", 1, InsertMode::After, '&', "a & 見積", 6},
    };
    for (const Insert& c : inserts) {
        // The row is picked out by the content of its name; making one side a std::string avoids
        // comparing two pointers.
        const Inserted r = insertKeyword(c.text, c.caret, c.name == std::string("double-byte keyword") ? "見積" : "k",
                                         c.mode, c.op);
        EXPECT_EQ(r.text, c.out) << c.name;
        EXPECT_EQ(r.caret, c.outCaret) << c.name;
    }
}

} // namespace
