#include "platform/dao/jpn.h"

#include <gtest/gtest.h>

namespace kv::dao {
namespace {

TEST(JpnOrder, FoldsCaseWidthAndKana)
{
    struct Case {
        const char* name;
        const char* a;
        const char* b;
        bool equal;
    } const cases[] = {
        {"ascii_case", "Tanaka", "TANAKA", true},
        {"fullwidth_latin", "ＡＢＣ１", "abc1", true},
        {"fullwidth_lower_vs_upper", "ａｂｃ", "ABC", true},
        {"hiragana_katakana", "たなか", "タナカ", true},
        {"halfwidth_katakana", "ﾀﾅｶ", "タナカ", true},
        {"halfwidth_voiced_joins", "ｶﾞｯｺｳ", "がっこう", true},
        {"halfwidth_semivoiced_joins", "ﾊﾟﾝ", "パン", true},
        {"ideographic_space", "山田　太郎", "山田 太郎", true},
        {"small_kana_distinct", "ァ", "ア", false},
        {"voiced_distinct", "カ", "ガ", false},
        {"different_kanji", "山田", "山口", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(jpnEqual(c.a, c.b), c.equal);
        if (c.equal) {
            // Equal folds still order deterministically by bytes, both ways round.
            EXPECT_EQ(jpnCompare(c.a, c.b), -jpnCompare(c.b, c.a));
            EXPECT_EQ(jpnCompare(c.a, c.a), 0);
        }
    }
}

TEST(JpnOrder, SortsByFoldThenBytes)
{
    // Folded: "a" < "b" ignoring case and width; kana in syllabary order whatever the script.
    EXPECT_LT(jpnCompare("a", "B"), 0);
    EXPECT_LT(jpnCompare("ｂ", "C"), 0);
    EXPECT_LT(jpnCompare("あ", "カ"), 0);
    EXPECT_LT(jpnCompare("ｱ", "か"), 0);
    EXPECT_LT(jpnCompare("カ", "ガ"), 0);
    EXPECT_LT(jpnCompare("ab", "abc"), 0);
    // Tie-break is on bytes: "A" (0x41) before "a" (0x61).
    EXPECT_LT(jpnCompare("A", "a"), 0);
    // Bytes that are not UTF-8 compare without crashing and consistently.
    EXPECT_EQ(jpnCompare("\xff\xfe", "\xff\xfe"), 0);
    EXPECT_LT(jpnCompare("\xe3\x81", "\xe3\x82"), 0);
}

// Texts that share leading bytes order exactly as their whole folds do, also where the first
// difference is a half-width sound mark that joins the shared letter before it.
TEST(JpnOrder, SharedPrefixesOrderAsTheWholeFold)
{
    auto reference = [](std::string_view a, std::string_view b) {
        const std::u32string fa = jpnFold(a), fb = jpnFold(b);
        if (fa != fb) return fa < fb ? -1 : 1;
        return a == b ? 0 : a < b ? -1 : 1;
    };
    const std::pair<const char*, const char*> pairs[] = {
        {"ｶﾞ", "ｶｱ"},       {"ｶﾞ", "ｶ"},          {"ﾊﾟﾝ", "ﾊﾞﾝ"},        {"ﾊﾟ", "ﾊｲ"},   {"ｳﾞｧ", "ｳｱ"},
        {"ｶﾞﾞ", "ｶﾞｱ"},     {"ﾃﾞﾝ", "デン"},      {"abcX", "abcx"},      {"山田A", "山田b"}, {"ｶ09999", "ｶ09998"},
        {"ｶ0001", "ｶ00010"}, {"\xe3\x81" "A", "\xe3\x81\x82"}, {"", "a"}, {"同じ", "同じ"},
        // The first difference an ASCII byte in both: after a kanji, a half-width kana, a broken
        // sequence, and beside a sound mark in the other text.
        {"名前12", "名前2"}, {"ｶA", "ｶa"}, {"ｶ1", "ｶﾞ"}, {"\xe3\x81" "A", "\xe3\x81" "B"}, {"\xe3" "1", "\xe3" "2"},
        {"ＡB", "ＡA"},
    };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    for (const auto& [a, b] : pairs) {
        SCOPED_TRACE(std::string(a) + " / " + b);
        EXPECT_EQ(sign(jpnCompare(a, b)), reference(a, b));
        EXPECT_EQ(sign(jpnCompare(b, a)), reference(b, a));
    }
}

// A sort compares keys made once per text: keys, then bytes where the keys are equal, must order
// every pair as jpnCompare does, whatever folds, joins, breaks or lies beyond the first eight bytes.
TEST(JpnOrder, SortKeysOrderAsTheComparison)
{
    const char* const texts[] = {
        "", "a", "A", "ａ", "ab", "abc", "ABD", "ｶ", "カ", "か", "ｶﾞ", "ガ", "が", "ｶｱ", "ｶﾞﾞ", "ﾊﾟﾝ", "ﾊﾞﾝ", "パン",
        "ｳﾞｧ", "ヴァ", "ｳｱ", "ﾞ", "山田", "山田太郎", "山口", "山田　", "山田 ", "\xff\xfe", "\xe3\x81", "\xe3\x82",
        "\xe3\x81" "A", "😀", "\xf0", "ｶ00010", "ｶ00001", "ｶ000010", "ｶﾀｶﾅｶﾀｶﾅｱ", "カタカナカタカナア", "ｶﾀｶﾅｶﾀｶﾅｲ",
        "abcdefghij", "ABCDEFGHIK", "abcdefgh", "abcdefgh\x01",
    };
    auto sign = [](int v) { return (v > 0) - (v < 0); };
    auto byKeys = [](std::string_view a, std::string_view b) {
        std::string ka, kb;
        jpnSortKey(a, ka);
        jpnSortKey(b, kb);
        if (ka != kb) return ka < kb ? -1 : 1;
        return a == b ? 0 : a < b ? -1 : 1;
    };
    for (const char* a : texts) {
        for (const char* b : texts) {
            SCOPED_TRACE(std::string(a) + " / " + b);
            EXPECT_EQ(byKeys(a, b), sign(jpnCompare(a, b)));
        }
    }
    std::string key = "kept";
    jpnSortKey("ｶﾞa", key);
    EXPECT_EQ(key, "kept" "ガa");  // appended
}

TEST(JetLike, Wildcards)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    } const cases[] = {
        {"*", "", true},
        {"ｱ*", "アイウ", true},
        {"ｱ*", "いあ", false},
        {"*山*", "大山田", true},
        {"a?c", "abc", true},
        {"a?c", "ac", false},
        {"#1", "51", true},
        {"#1", "x1", false},
        {"[a-c]x", "Bx", true},
        {"[a-c]x", "dx", false},
        {"[!a-c]x", "dx", true},
        {"[!a-c]x", "ax", false},
        {"[*]", "*", true},
        {"[*]", "a", false},
        {"[株]*", "株式会社", true},
        {"株*", "(株)", false},
        {"*a*b*", "xxaxxbxx", true},
        {"*a*b", "xxaxxbxxb", true},
        {"TANAKA", "tanaka", true},
        {"たなか", "ﾀﾅｶ", true},
        {"[ab", "[ab", true},  // unterminated list is a plain character
        {"名前", "名前", true},
        {"名前", "名前2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        EXPECT_EQ(jetLike(c.pattern, c.text), c.match);
    }
}

// "*山田*" is answered from the row's bytes, "*[山][田]*" by folding the row: both agree, also next to
// sound marks, broken UTF-8 and letters that fold.
TEST(JetLike, IdeographInfixMatchesAsTheFold)
{
    const char* const texts[] = {"山田", "大山田太郎", "山 田", "やまだ", "ｶﾞ山田ﾞ", "山ﾞ田", "\xE5山田",
                                 "山\xB1田", "\xE5\xB1", "山", "", "ＹＡＭＡ山田", "田山"};
    for (const char* t : texts) {
        SCOPED_TRACE(t);
        EXPECT_EQ(jetLike("*山田*", t), jetLike("*[山][田]*", t));
        EXPECT_EQ(jetLike("*田*", t), jetLike("*[田]*", t));
    }
    EXPECT_TRUE(jetLike("*山田*", "ｶﾞ山田ﾞ"));
    EXPECT_FALSE(jetLike("*山田*", "山\xB1田"));
    EXPECT_TRUE(jetLike("*a山*", "A山"));  // a letter that folds takes the folding path
    EXPECT_TRUE(jetLike("＊山田＊", "大山田小"));  // full-width stars are stars
}

TEST(JetLike, ManyStarsStayFast)
{
    const std::string text(5000, 'a');
    EXPECT_FALSE(jetLike("*a*a*a*a*a*a*a*a*b", text));
}

} // namespace
} // namespace kv::dao
