// The engine records across the call: sizes pinned in the header; here the conversion between
// the program's forms and the byte layouts, with iconv's CP932 as the oracle for texts.

#include "card/cardengine/cardrecog.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace records_test {

namespace {

// The bytes sent out are converted back and compared with ==, so a field dropped in either
// direction is noticed only if it holds something other than its default here. A field added to a
// record needs a line of its own in this test.
TEST(CardRecogRecords, ConvertedAndBackKeepsEveryField)
{
    CardRecogParamW p;
    p.image = 7;
    p.imageHandle = 8;
    p.bitsPerPixel = 1;
    p.orientation = 3;
    p.reserved11 = 0xAB;
    p.width = 1075;
    p.height = -2;
    p.resolution = 400;
    // The third byte is NUL: a copy that stopped there, as for a string, would lose the z, q and
    // 0x01 behind it.
    std::memcpy(p.reserved18.data(), "\x81\xff\x00zq\x01", 6); // not text: any bytes stay
    p.deskewed = 99;
    p.reserved28 = -5;
    // 0x9F is a lead byte in CP932. Alone it is no character, so it comes back only if the field
    // is copied as raw bytes.
    p.reserved32[31] = '\x9f';
    EXPECT_EQ(cardrecog::fromBytes(cardrecog::toBytes(p)), p);

    CardRecogEngineW e;
    e.own = {1, 2, 3, 0, 255};
    e.direction = 2;
    e.area = 2;
    e.areaItem = 10;
    e.rectLeft = -1;
    e.rectTop = 32767;
    e.rectWidthM1 = 16;
    e.rectHeightM1 = 17;
    e.language = 1;
    e.userPatterns = 1;
    e.reserved42[0] = '\x82';
    EXPECT_EQ(cardrecog::fromBytes(cardrecog::toBytes(e)), e);

    CardRecogResultW r;
    r.item[0].count = 4;
    r.item[0].text = "山田 太郎";
    r.item[0].reserved124[9] = -7;
    r.item[0].status = {0, 255, 2, 0};
    r.item[0].reserved206 = {1, 2, 3};
    // Values far from item 0 show that the conversion goes through the later items too.
    r.item[19].areaValid = 1;
    r.item[19].areaLeft = 12;
    r.item[19].areaHeight = 300;
    r.item[19].reserved2 = 42;
    r.item[19].text = "ｱｲｳ abc";
    EXPECT_EQ(cardrecog::fromBytes(cardrecog::toBytes(r)), r);

    CardRecogQuestW q;
    q.position = 59;
    q.itemNo = 20;
    q.reserved4[7] = 'x';
    q.charLeft = 1;
    q.charTop = 2;
    q.charWidth = 3;
    q.charHeight = 4;
    q.candidates = "田由甲申";
    q.reserved42[17] = '\xfc';
    EXPECT_EQ(cardrecog::fromBytes(cardrecog::toBytes(q)), q);
}

// A round trip cannot see a mistake made the same way in both directions, so this test reads the
// raw bytes at fixed offsets.
TEST(CardRecogRecords, ByteLayoutAsTheEngineSeesIt)
{
    CardRecogResultW r;
    r.item[1].count = 2;
    r.item[1].text = "abc";
    r.item[1].areaTop = 0x1234;
    const CardRecogResult b = cardrecog::toBytes(r);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&b);
    // Item 0 takes up bytes 0 to 219, so item 1 starts at 220.
    EXPECT_EQ(bytes[220 + 0], 2);                       // count, little-endian
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 220 + 4), 4), std::string("abc\0", 4));
    // The two bytes of 0x1234 stand low byte first.
    EXPECT_EQ(bytes[220 + 214], 0x34);
    EXPECT_EQ(bytes[220 + 215], 0x12);
    // "田" in CP932 is 0x93 0x63
    CardRecogQuestW q;
    q.candidates = "田";
    const CardRecogQuest qb = cardrecog::toBytes(q);
    EXPECT_EQ(static_cast<unsigned char>(qb.candidates[0]), 0x93);
    EXPECT_EQ(static_cast<unsigned char>(qb.candidates[1]), 0x63);
    EXPECT_EQ(qb.candidates[2], 0);
}

TEST(CardRecogRecords, TextsAreCutAtACharacterBoundaryAndPadded)
{
    // Here `field` is the size in CP932 bytes, while the texts are UTF-8. For "ab山田" in 5 bytes,
    // a, b and 山 take 4; 田 would need bytes 5 and 6, so the fifth stays NUL. The emoji literal is
    // split because a b straight after \x80 would be read as another hex digit.
    struct Case {
        const char* row;
        std::string text;
        std::size_t field;
        std::string expect;
    } cases[] = {
        {"fits", "abc", 6, "abc"},
        {"exactly full", "abcdef", 6, "abcdef"},
        {"cut between characters", "abcdefgh", 6, "abcdef"},
        {"a double-byte character is not split", "ab山田", 5, "ab山"},
        {"double-byte exactly full", "山田太", 6, "山田太"},
        {"half-width katakana takes one byte", "ｱｲｳｴｵｶ", 5, "ｱｲｳｴｵ"},
        {"a character without a CP932 form is left out", "a\xF0\x9F\x98\x80" "b", 6, "ab"},
        {"empty", "", 4, ""},
    };
    for (const Case& c : cases) {
        char field[32];
        // The X filling tells bytes putText wrote as NUL from bytes it never touched.
        std::memset(field, 'X', sizeof field);
        cardrecog::putText(field, c.field, c.text);
        EXPECT_EQ(cardrecog::getText(field, c.field), c.expect) << c.row;
        // the rest of the field is NUL, nothing beyond it is touched
        const std::size_t used = strnlen(field, c.field);
        // A text that fills the field leaves no NUL at all; `used` then equals the size and
        // nothing is left to check.
        for (std::size_t i = used; i < c.field; ++i) EXPECT_EQ(field[i], 0) << c.row << " byte " << i;
        EXPECT_EQ(field[c.field], 'X') << c.row;
    }
    // A long item text: 120 bytes, 60 double-byte characters, never half of one.
    CardRecogItemW item;
    for (int i = 0; i < 70; ++i) item.text += "漢";
    // The single-byte "a" shifts the kanji to odd offsets: 1 + 59 * 2 = 119 bytes, with one byte
    // left over.
    item.text = "a" + item.text;
    const CardRecogItem b = cardrecog::toBytes(item);
    const std::string back = cardrecog::fromBytes(b).text;
    // The size counted here is in UTF-8, where each 漢 takes 3 bytes: 178 in all.
    EXPECT_EQ(back.size(), 1 + 59 * 3u) << "a + 59 characters fit 119 bytes; the 60th would split";
    EXPECT_EQ(b.text[119], 0);
}

TEST(CardRecogRecords, BytesCP932DoesNotDefineReadAsQuestionMarks)
{
    // 0x81 opens a double-byte character that 0x7F cannot complete, and 0x85 has only the NUL
    // after it. The checks ask that a and b survive and that a question mark appears, not how
    // many.
    char field[6] = {'a', '\x81', '\x7f', 'b', '\x85', 0}; // 0x817F is no character; a lone lead byte
    const std::string s = cardrecog::getText(field, sizeof field);
    EXPECT_EQ(s.front(), 'a');
    EXPECT_NE(s.find('b'), std::string::npos);
    EXPECT_NE(s.find('?'), std::string::npos);
}

} // namespace

}  // namespace records_test
