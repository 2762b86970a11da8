// The parsers of the name sources (SKK name dictionaries, the built name list) and of the
// candidate record's text fields: outside bytes, read without running past their ends.

#include "card/q7rmidnm/kouhorec.h"
#include "card/q7rmidnm/namedict.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cstring>

namespace namesource_test {

using namespace q7rmidnm;

TEST(NameSource, ParsesSkkNameLines)
{
    std::vector<NameEntry> out;
    auto n = parseNameSource(";; comment\n"
                             "やまだ /山田;人名&地名 姓/\n"
                             "たろう /太郎;人名 力士人名, 息子じゃ/太朗;名/\n"
                             "あいうちりな /愛内里菜;フルネーム,ミュージシャン/\n"
                             "ふじ /富士;地名/\n"
                             "sophie /ソフィー;名/\n"
                             "あk /有;okuri/\n"
                             "なにか /(concat \"a\\057b\")/\n"
                             "こわれ /壊\n"
                             "\n/\n /\n",
                             out);
    ASSERT_TRUE(n);
    ASSERT_EQ(*n, 4u);
    EXPECT_EQ(out[0].written, "山田");
    EXPECT_EQ(out[0].kind, NameKind::Family);
    EXPECT_EQ(out[1].kind, NameKind::Unknown);
    EXPECT_EQ(out[2].written, "太朗");
    EXPECT_EQ(out[2].kind, NameKind::Given);
    EXPECT_EQ(out[3].kind, NameKind::Whole);
    EXPECT_FALSE(parseNameSource("やまだ /\xff/\n", out));
}

TEST(NameSource, ListRoundTripsAndSkipsBadLines)
{
    std::vector<NameEntry> in = {{"やまだ", "山田", NameKind::Family}, {"たろう", "太郎", NameKind::Given},
                                 {"やまだ", "山田", NameKind::Family}};
    std::string text = serializeNameList(in);
    auto back = parseNameList(text + "bad\nx\ty\nx\ty\tz\n\t\t\n\n" + std::string("a\tb\ts"));
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[0].reading, "やまだ");
    EXPECT_EQ(back[1].kind, NameKind::Given);
    EXPECT_EQ(back[2].written, "b");
}

TEST(NameSource, UserEntriesFromCards)
{
    auto e = userEntriesFromCards({{"東海林 太郎", "ｼｮｳｼﾞ ﾀﾛｳ"}, {"鈴木一郎", "すずき いちろう"}, {"", "x"}});
    ASSERT_EQ(e.size(), 4u);
    EXPECT_EQ(e[0].reading, "しょうじたろう");
    EXPECT_EQ(e[0].written, "東海林太郎");
    EXPECT_EQ(e[1].reading, "しょうじ");
    EXPECT_EQ(e[1].written, "東海林");
    EXPECT_EQ(e[2].kind, NameKind::Given);
    EXPECT_EQ(e[3].written, "鈴木一郎"); // parts differ in number: whole name only
}

TEST(KouhoRecord, TextFieldsAndPieces)
{
    TblKouhoRec rec{};
    ASSERT_TRUE(setFieldText(rec.SrcText, sizeof rec.SrcText, "ﾔﾏﾀﾞ ﾀﾛｳ"));
    EXPECT_EQ(rec.SrcText[63], ' ');
    EXPECT_EQ(fieldText(rec.SrcText, sizeof rec.SrcText), "ﾔﾏﾀﾞ ﾀﾛｳ");
    // 33 kanji: cut at 64 bytes, never inside a character.
    std::string longName;
    for (int i = 0; i < 33; ++i)
        longName += "山";
    ASSERT_TRUE(setFieldText(rec.DstText, sizeof rec.DstText, longName));
    EXPECT_EQ(charLength(fieldText(rec.DstText, sizeof rec.DstText)), 32u);
    // A field ending in half a character, or holding bytes no code page 932 text has.
    std::memset(rec.DstText, 0, sizeof rec.DstText);
    std::memcpy(rec.DstText, "ab\x82", 3);
    EXPECT_EQ(fieldText(rec.DstText, sizeof rec.DstText), "ab");
    std::memset(rec.DstText, '\x85', sizeof rec.DstText);
    (void)fieldText(rec.DstText, sizeof rec.DstText);

    // Seven-character pieces, blank-padded, while they fit 3570 bytes and 255 pieces.
    std::vector<std::string> list = {"山田", "ﾔﾏﾀﾞ", "長すぎる名前です", "", "東海林"};
    EXPECT_EQ(setCandidates(rec, list, kNamePieceChars), 3);
    EXPECT_EQ(candidates(rec, kNamePieceChars), (std::vector<std::string>{"山田", "ﾔﾏﾀﾞ", "東海林"}));
    EXPECT_EQ(std::string(rec.KouhoText, 9), kv::text::toCp932("山田     ").value());

    std::vector<std::string> many(300, "七文字の名前だ"); // 7 double-byte characters: 14 bytes
    EXPECT_EQ(setCandidates(rec, many, kNamePieceChars), 255);
    std::vector<std::string> wide(300, "一二三四五六七八九十"); // 10 characters in a 14-character piece
    EXPECT_EQ(setCandidates(rec, wide, kReadingPieceChars), 3570 / 24);
    EXPECT_EQ(candidates(rec, kReadingPieceChars).back(), "一二三四五六七八九十");
    rec.KouhoCount = 255; // more pieces claimed than the text holds
    EXPECT_EQ(candidates(rec, kReadingPieceChars).size(), 150u); // 148 pieces and the blank rest
}

TEST(KouhoRecord, WordsAndCaret)
{
    auto w = splitWords("ﾔﾏﾀﾞ　ﾀﾛｳ ");
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].from, 1u);
    EXPECT_EQ(w[0].to, 4u);
    EXPECT_EQ(w[1].from, 6u);
    EXPECT_EQ(w[1].to, 8u);
    struct Case {
        int caret, word;
    } cases[] = {{0, 0}, {1, 0}, {4, 0}, {5, 0}, {6, 1}, {8, 1}, {9, 1}, {40, 1}};
    for (auto c : cases)
        EXPECT_EQ(wordAtCaret(w, c.caret), c.word) << c.caret;
    EXPECT_EQ(wordAtCaret({}, 1), -1);
}

}  // namespace namesource_test
