/*
 * Pins down the string helpers with fixed inputs and expected results: cutting and replacing text,
 * items of slash-separated lists, number conversion, and shortening a path to a given width. The
 * first two tests mostly compare one call with one value, several of them through tables whose
 * results are computed while the table is built. The last one passes its own measuring function,
 * so its widths are plain byte counts. No state is shared between the tests.
 */
#include "card/frame/rterror.h"
#include "card/frame/strcmn.h"

#include <gtest/gtest.h>

namespace {

TEST(StrCmn, Texts)
{
    // Texts with a NUL inside are built with an explicit length; from the literal alone the string
    // would end at the NUL and the case would test nothing.
    struct Case {
        const char* name;
        std::string got;
        std::string want;
    } cases[] = {
        {"DelCr keeps what follows a lone CR", StrCmn_DelCr("a\r\nb\rc"), "abc"},
        {"DelCr at the end", StrCmn_DelCr("ab\r"), "ab"},
        {"DelCr keeps a lone LF", StrCmn_DelCr("a\nb"), "a\nb"},
        {"Replace does not search the replacement", StrCmn_Replace("a,,b", ",", ", "), "a, , b"},
        {"Replace without a hit", StrCmn_Replace("abc", "x", "y"), "abc"},
        {"TrimNulTab", StrCmn_TrimNulTab(std::string("abc\t\0", 5)), "abc"},
        {"CutNul", StrCmn_CutNul(std::string("ab\0cd", 5)), "ab"},
        {"CutNulTrim", StrCmn_CutNulTrim(std::string(" ab \0cd", 7)), "ab"},
        {"SlashItem first", StrCmn_SlashItem("3/1/5/0/0/0", 1), "3"},
        {"SlashItem second", StrCmn_SlashItem("3/1/5/0/0/0", 2), "1"},
        {"SlashItem last", StrCmn_SlashItem("3/1/5/0/0/0", 6), "0"},
        {"SlashItem beyond", StrCmn_SlashItem("3/1/5/0/0/0", 7), ""},
        {"SlashItem after trailing slash", StrCmn_SlashItem("a/b/", 3), ""},
        {"SlashItem of empty", StrCmn_SlashItem("", 1), ""},
        {"SlashItem zero", StrCmn_SlashItem("a/b", 0), ""},
        {"DigitsOnly postal code", StrCmn_DigitsOnly("〒123-4567"), "1234567"},
        {"DigitsOnly ignores full-width digits", StrCmn_DigitsOnly("１2３"), "2"},
        {"NullToStr", StrCmn_NullToStr(std::nullopt), ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(StrCmn, Numbers)
{
    EXPECT_EQ(StrCmn_SlashVal("3/1/x/0", 3), std::nullopt);
    EXPECT_EQ(StrCmn_SlashVal("3/1/12/0", 3), 12);
    EXPECT_EQ(StrCmn_SlashValOrMinus("3//5", 2), -1);
    // Positions count from 1, and 0 means not found. The first argument is the leftmost position
    // that counts: from 4 on there is no slash left in the text.
    EXPECT_EQ(StrCmn_InStrRev(1, "/a/b.txt", "/"), 3);
    EXPECT_EQ(StrCmn_InStrRev(4, "/a/b.txt", "/"), 0);
    EXPECT_EQ(StrCmn_CountDigits("〒123-4567"), 7);
    EXPECT_EQ(StrCmn_LenNoCr("ab\r\ncd", 4), 2);
    // The result counts characters, not bytes: two Japanese ones and the x make 3, with the line
    // break left out. The given length may exceed the text.
    EXPECT_EQ(StrCmn_LenNoCr("名前\r\nx", 10), 3);
    EXPECT_TRUE(StrCmn_HasAnyChar("a?b", "*?|"));
    EXPECT_FALSE(StrCmn_HasAnyChar("abc", "*?|"));
    EXPECT_FALSE(StrCmn_HasAnyChar("abc", ""));

    struct Val {
        const char* text;
        // Halves go to the even neighbour, so 2.5 gives 2 but 3.5 gives 4.
        int32_t want;
    } vals[] = {{"", 0}, {" 42 ", 42}, {"-7", -7}, {"2.5", 2}, {"3.5", 4}, {"-2.5", -2}, {"2147483647", 2147483647}};
    for (const Val& v : vals)
        EXPECT_EQ(Kankyou_Val(v.text), v.want) << v.text;
    EXPECT_THROW(Kankyou_Val("12x"), kpcard::RuntimeError);
    // One more than the largest 32-bit value; Kankyou_IntVal below has the narrower 16-bit range.
    EXPECT_THROW(Kankyou_Val("2147483648"), kpcard::RuntimeError);
    EXPECT_THROW(Kankyou_IntVal("40000"), kpcard::RuntimeError);
    EXPECT_EQ(Kankyou_IntVal("-32768"), -32768);
}

TEST(StrCmn, PathEllipsisShortensFoldersThenName)
{
    // One unit per byte: the limit is a byte width.
    auto measure = [](const std::string& s) { return int(s.size()); };
    const std::string path = "/aaa/bbb/ccc/file.txt";
    EXPECT_EQ(StrCmn_PathEllipsis(path, 100, measure), path);
    // Each limit down to 12 is exactly the length of the expected text, such as 3 + 4 + 4 + 9 = 20
    // here. The shortening must therefore stop as soon as the text fits, not one step later.
    EXPECT_EQ(StrCmn_PathEllipsis(path, 20, measure), ".../bbb/ccc/file.txt");
    EXPECT_EQ(StrCmn_PathEllipsis(path, 16, measure), ".../ccc/file.txt");
    EXPECT_EQ(StrCmn_PathEllipsis(path, 12, measure), ".../file.txt");
    // With all folders gone, the file name itself is cut and gets its own dots: 4 + 4 + 3 = 11.
    EXPECT_EQ(StrCmn_PathEllipsis(path, 11, measure), ".../file...");
    EXPECT_EQ(StrCmn_PathEllipsis(path, 8, measure), ".../f...");
}

} // namespace
