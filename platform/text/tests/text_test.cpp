/*
 * Checks the CP932 conversions, the byte counts and cuts that go with that code page, and the
 * width, kana, case and trimming helpers. Most tests run a table of cases and name the row in a
 * trace, so a failure shows which input broke. Two sweeps over the BMP hold the helpers to what
 * toCp932 and fromCp932 give, and another holds fromCp932 to iconv's decoder. Texts go in and out
 * as UTF-8, and encoded bytes are compared through hex to keep messages readable. The tests share
 * no state.
 */
#include "platform/text/text.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <string>
#include <string_view>

namespace text_test {

namespace {

using namespace kv::text;

std::string hex(std::string_view bytes)
{
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    // unsigned char keeps bytes from 0x80 up positive, so the shift gives an index of 0 to 15:
    // 0x81 becomes "81 ".
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
        out += ' ';
    }
    return out;
}

// Rows pin the Windows code page: the first three differ in plain Shift_JIS.
TEST(Cp932, RoundTrips)
{
    struct Case {
        const char* name;
        std::string_view utf8;
        std::string_view cp932;
    } cases[] = {
        {"wave dash 0x8160 is U+FF5E", "～", "\x81\x60"},
        {"minus 0x817C is U+FF0D", "－", "\x81\x7C"},
        {"dash 0x815C is U+2015", "―", "\x81\x5C"},
        {"ascii, backslash stays 0x5C", "C:\\Scan~1", "C:\\Scan~1"},
        {"half-width katakana is one byte", "ﾒｲｼ", "\xD2\xB2\xBC"},
        {"kanji", "名刺", "\x96\xBC\x8E\x68"},
        {"circled digit (NEC row 13)", "①", "\x87\x40"},
        {"full-width quote (IBM extension)", "＂", "\xFA\x57"},
        {"check mark used by check fields", "○", "\x81\x9B"},
        {"mixed", "aｱ漢", "a\xB1\x8A\xBF"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto enc = toCp932(c.utf8);
        ASSERT_TRUE(enc) << enc.error().message;
        EXPECT_EQ(hex(*enc), hex(c.cp932));
        const auto dec = fromCp932(c.cp932);
        ASSERT_TRUE(dec) << dec.error().message;
        EXPECT_EQ(*dec, c.utf8);
        // The length is taken from the UTF-8 text but counts encoded bytes: 1 + 1 + 2 = 4 for the
        // mixed row.
        const auto len = cp932Length(c.utf8);
        ASSERT_TRUE(len);
        EXPECT_EQ(*len, c.cp932.size());
    }
}

// Characters that Linux input methods and other encoders produce for the same marks are stored
// as the Windows code, and read back in the Windows form.
TEST(Cp932, LookAlikesEncodeToTheWindowsCode)
{
    struct Case {
        const char* name;
        std::string_view utf8;
        std::string_view cp932;
        std::string_view readBack;
    } cases[] = {
        {"U+301C wave dash", "〜", "\x81\x60", "～"},
        {"U+2212 minus sign", "−", "\x81\x7C", "－"},
        {"U+2014 em dash", "—", "\x81\x5C", "―"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto enc = toCp932(c.utf8);
        ASSERT_TRUE(enc);
        EXPECT_EQ(hex(*enc), hex(c.cp932));
        // Two characters share one code here, so decoding can't give the input back: U+301C goes
        // in, 0x8160 is stored and U+FF5E comes out.
        EXPECT_EQ(fromCp932(*enc).value_or(""), c.readBack);
    }
}

// Two kinds of failure are kept apart: kErrUnmappable for well-formed UTF-8 with no CP932 code,
// kErrInvalidInput for broken UTF-8. The message gives the offset in UTF-8 bytes, so the emoji
// after the three bytes of 名 is at byte 3.
TEST(Cp932, UnmappableAndMalformedInputIsAnError)
{
    struct Case {
        const char* name;
        std::string_view utf8;
        int code;
        std::string_view messagePart;
    } cases[] = {
        {"euro sign", "abc€", kErrUnmappable, "U+20AC at byte 3"},
        {"emoji outside the BMP", "名\xF0\x9F\x98\x80", kErrUnmappable, "U+1F600 at byte 3"},
        {"hangul", "한", kErrUnmappable, "U+D55C"},
        {"lone continuation byte", "a\x80", kErrInvalidInput, "byte 1"},
        {"overlong slash", "\xC0\xAF", kErrInvalidInput, "byte 0"},
        {"surrogate", "\xED\xA0\x80", kErrInvalidInput, "byte 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto enc = toCp932(c.utf8);
        ASSERT_FALSE(enc);
        EXPECT_EQ(enc.error().code, c.code);
        EXPECT_NE(enc.error().message.find(c.messagePart), std::string::npos) << enc.error().message;
        const auto len = cp932Length(c.utf8);
        ASSERT_FALSE(len);
        EXPECT_EQ(len.error().code, c.code);
        // A cut never hides the bad character, even when it lies past the limit.
        const auto cut = cutToCp932Bytes(c.utf8, 1);
        ASSERT_FALSE(cut);
        EXPECT_EQ(cut.error().code, c.code);
    }

    // In order: a lead byte at the end of the text, a pair with no character assigned, and a byte
    // that can't start a character.
    const std::string_view badCp932[] = {"ab\x81", "\x85\x40", "\xFD"};
    for (std::string_view bytes : badCp932) {
        SCOPED_TRACE(hex(bytes));
        const auto dec = fromCp932(bytes);
        ASSERT_FALSE(dec);
        EXPECT_EQ(dec.error().code, kErrInvalidInput);
    }
}

// A BMP character in UTF-8.
std::string utf8Of(char32_t cp)
{
    // One, two or three bytes by the size of cp: U+FF5E gives EF BD 9E. Surrogates aren't checked
    // for, so the sweeps skip them; U+0000 gives a one-byte string, not an empty one.
    std::string s;
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
    return s;
}

// The byte counts and cuts must agree with what the converter writes, for every character.
TEST(Cp932, WidthsAgreeWithTheConverter)
{
    int mapped = 0;
    for (char32_t cp = 1; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        const std::string utf8 = utf8Of(cp);
        const int w = cp932Width(cp);
        const auto enc = toCp932(utf8);
        // Width 0 stands for a character CP932 lacks and must coincide with toCp932 failing.
        // ASSERT ends the sweep at the first mismatch instead of reporting thousands.
        ASSERT_EQ(enc.has_value(), w != 0) << std::hex << unsigned(cp);
        if (enc) {
            ASSERT_EQ(enc->size(), std::size_t(w)) << std::hex << unsigned(cp);
            ++mapped;
        }
    }
    EXPECT_GT(mapped, 7000); // JIS X 0208 plus the NEC and IBM rows
    EXPECT_EQ(cp932Width(0x1F600), 0);
}

// The trip without the converter where it can be left out: for every character, alone and between
// other text, what the two conversions give; and a second trip changes nothing.
TEST(Cp932, RoundTripAgreesWithTheConversions)
{
    int changed = 0;
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF)
            continue;
        for (const std::string& text : {utf8Of(cp), "東京" + utf8Of(cp) + "1-2"}) {
            const auto want = toCp932(text);
            const auto got = cp932RoundTrip(text);
            ASSERT_EQ(got.has_value(), want.has_value()) << std::hex << unsigned(cp);
            if (!got) {
                ASSERT_EQ(got.error().code, want.error().code);
                continue;
            }
            // want holds a value here, because both results had to agree above. A look-alike is
            // replaced on the first trip, U+301C by U+FF5E, and the second trip must leave that
            // alone.
            ASSERT_EQ(*got, fromCp932(*want).value()) << std::hex << unsigned(cp);
            ASSERT_EQ(cp932RoundTrip(*got).value(), *got) << std::hex << unsigned(cp);
            changed += *got != text;
        }
    }
    EXPECT_GT(changed, 0); // the one-way look-alikes (U+301C, U+2212, ...)
    EXPECT_EQ(cp932RoundTrip("〜−—").value(), "～－―");
    // The last text has its length given, 3 + 1 + 3 = 7 bytes, because a view built from the
    // literal alone would end at the zero byte and lose the euro sign that makes it fail.
    for (std::string_view bad : {std::string_view("a\x80"), std::string_view("名\xF0\x9F\x98\x80"),
                                 std::string_view("abc\0€", 7)})
        EXPECT_FALSE(cp932RoundTrip(bad)) << hex(bad);
}

// Every byte and byte pair, alone and between other text, decodes as iconv's CP932 decoder
// decodes it, and a bad sequence is reported at the offset iconv stops at.
TEST(Cp932, DecodingAgreesWithTheConverter)
{
    // iconv_open takes the target encoding first, so this decodes. It reports failure as -1 cast
    // to iconv_t, not as null.
    iconv_t cd = iconv_open("UTF-8", "CP932");
    ASSERT_NE(cd, reinterpret_cast<iconv_t>(-1));
    struct Reference {
        bool ok;
        std::string out;
        std::size_t badOffset;
    };
    auto reference = [cd](std::string_view in) {
        // Null buffers put the descriptor back to its initial state, since one descriptor serves
        // all the inputs and the one before may have ended in an error.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // One byte grows to three at most, as half-width katakana do, so the buffer can't fill up.
        // A full buffer would also return -1 and pass for a bad sequence.
        std::string out(in.size() * 3 + 16, '\0');
        char* inPtr = const_cast<char*>(in.data());
        std::size_t inLeft = in.size();
        char* outPtr = out.data();
        std::size_t outLeft = out.size();
        const bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != std::size_t(-1);
        out.resize(out.size() - outLeft);
        // On an error iconv leaves the input pointer at the start of the bad sequence, so the
        // bytes consumed are its offset: "ab\x81" stops with one byte left, at 3 - 1 = 2.
        return Reference{ok, out, in.size() - inLeft};
    };
    // ASSERT inside a lambda returns from the lambda only, so one bad input doesn't end the sweep.
    auto check = [&](const std::string& in) {
        const Reference want = reference(in);
        const auto got = fromCp932(in);
        ASSERT_EQ(got.has_value(), want.ok) << hex(in.substr(0, 40));
        if (got) {
            ASSERT_EQ(*got, want.out) << hex(in.substr(0, 40));
        } else {
            ASSERT_EQ(got.error().code, kErrInvalidInput);
            // The space after the number keeps offset 1 from matching offset 12.
            ASSERT_NE(got.error().message.find("offset " + std::to_string(want.badOffset) + " "), std::string::npos)
                << hex(in.substr(0, 40)) << got.error().message;
        }
    };
    for (int b = 0; b < 0x100; ++b) {
        check(std::string(1, char(b)));
        // 0xB1 is a katakana by itself and also a possible trail byte, so a lead byte before it
        // takes it as its second half.
        check("ab" + std::string(1, char(b)) + "\xB1");
        // The text after the pair shows whether decoding goes on at the right byte: with 'a' and
        // 0x81, the 0x81 takes the following 0x96 and leaves 0xBC as a katakana.
        for (int t = 0; t < 0x100; ++t)
            check("x" + std::string{char(b), char(t)} + "\x96\xBC yz");
    }

    // Long texts: runs of ASCII, and half-width katakana that grow to three bytes each.
    std::string mixed;
    for (int i = 0; i < 300; ++i)
        mixed += "名刺 meishi ﾒｲｼ ";
    for (const std::string& text : {mixed, std::string(5000, 'a'), [] {
                                        std::string s;
                                        for (int i = 0; i < 3000; ++i)
                                            s += "ｱ";
                                        return s;
                                    }()}) {
        const auto bytes = toCp932(text);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(fromCp932(*bytes).value_or("?"), text);
        // With a bad byte after a long valid text, the reported offset has to count everything
        // before it, 5000 for the ASCII text.
        check(*bytes + "\xFD");
    }
    iconv_close(cd);
}

// The rows sit on both sides of the two lead-byte ranges, 0x81 to 0x9F and 0xE0 to 0xFC. Between
// them lie single bytes such as 0xB1, the katakana ｱ.
TEST(Cp932, LeadBytes)
{
    const struct {
        unsigned char b;
        bool lead;
    } cases[] = {{0x40, false}, {0x80, false}, {0x81, true}, {0x9F, true}, {0xA0, false},
                 {0xB1, false}, {0xDF, false}, {0xE0, true}, {0xFC, true}, {0xFD, false}};
    for (const auto& c : cases)
        EXPECT_EQ(isLeadByte(c.b), c.lead) << std::hex << int(c.b);
}

// The limit counts CP932 bytes although the text is UTF-8. For "ab漢字" and a limit of 3, a and b
// take 2 and 漢 would make 4, so it is dropped whole. A limit too small for the first character
// gives an empty text, not an error.
TEST(Cp932, ByteCutsNeverSplitADoubleByteCharacter)
{
    struct Case {
        const char* name;
        std::string_view utf8;
        std::size_t maxBytes;
        std::string_view expected;
    } cases[] = {
        {"limit inside a kanji drops it", "ab漢字", 3, "ab"},
        {"limit after a kanji keeps it", "ab漢字", 4, "ab漢"},
        {"half-width katakana counts one", "ｱｲｳ漢", 4, "ｱｲｳ"},
        {"whole text fits", "ｱｲｳ漢", 5, "ｱｲｳ漢"},
        {"limit larger than the text", "abc", 100, "abc"},
        {"zero", "abc", 0, ""},
        {"first character too wide", "漢a", 1, ""},
        {"limit inside a run of ascii", "漢abcdef", 4, "漢ab"},
        {"limit at the end of a run of ascii", "abcd漢", 4, "abcd"},
        {"run of ascii past the limit", "abc漢defgh", 5, "abc漢"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto cut = cutToCp932Bytes(c.utf8, c.maxBytes);
        ASSERT_TRUE(cut);
        EXPECT_EQ(*cut, c.expected);

        // The same cut on the stored bytes.
        const auto bytes = toCp932(c.utf8);
        ASSERT_TRUE(bytes);
        // Cutting the stored bytes at this count must give the same text as cutting the UTF-8. A
        // split pair would fail to decode and show up as "?".
        const std::size_t n = cp932PrefixLength(*bytes, c.maxBytes);
        EXPECT_EQ(fromCp932(bytes->substr(0, n)).value_or("?"), c.expected);
    }
    // A lead byte whose trail byte is missing is not counted as a character.
    EXPECT_EQ(cp932PrefixLength("a\x96", 10), 1u);
    EXPECT_EQ(untilNul(std::string_view("abc\0def", 7)), "abc");
}

TEST(Width, HalfAndFullWidth)
{
    // A voiced mark is a character of its own in half-width text, so ｶﾞ is two characters and ガ
    // one. Widening joins them only where a joined form exists: ｱﾞ becomes ア and a separate ゛.
    struct Case {
        const char* name;
        std::string_view half;
        std::string_view full;
        bool roundTrips; // full -> half gives half back
    } cases[] = {
        {"ascii letters, digits, space", "Ab 9", "Ａｂ　９", true},
        {"ascii punctuation", "!\"#\\~", "！＂＃＼～", true},
        {"katakana letters", "ｱｲｳｴｵﾝｦ", "アイウエオンヲ", true},
        {"small kana and long vowel", "ｧｯｬｰ", "ァッャー", true},
        {"kana punctuation", "｡｢｣､･", "。「」、・", true},
        {"voiced marks join", "ｶﾞｷﾞﾄﾞﾊﾞ", "ガギドバ", true},
        {"semi-voiced marks join", "ﾊﾟﾋﾟﾎﾟ", "パピポ", true},
        {"vu", "ｳﾞ", "ヴ", true},
        {"a mark after a letter without a voiced form stays a mark", "ｱﾞﾅﾟ", "ア゛ナ゜", true},
        {"a lone mark", "ﾞ", "゛", true},
        {"semi-voiced mark on a ka-row letter stays a mark", "ｶﾟ", "カ゜", true},
        {"kanji and hiragana untouched", "名刺ひら", "名刺ひら", true},
        {"name in a card", "ﾔﾏﾀﾞ ﾀﾛｳ", "ヤマダ　タロウ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toFullWidth(c.half), c.full);
        if (c.roundTrips) {
            EXPECT_EQ(toHalfWidth(c.full), c.half);
        }
    }

    // Full-width characters without a half-width form are kept.
    EXPECT_EQ(toHalfWidth("ヮヵヶ漢"), "ヮヵヶ漢");
    // Invalid bytes pass through both ways.
    EXPECT_EQ(toFullWidth("a\xFF"), "ａ\xFF");
    // The literal is split because \xFFA would be read as a single hex escape.
    EXPECT_EQ(toHalfWidth("\xFFＡ"), "\xFF" "A");
}

TEST(Width, HiraganaAndKatakana)
{
    struct Case {
        const char* name;
        std::string_view hiragana;
        std::string_view katakana;
    } cases[] = {
        {"plain", "めいし", "メイシ"},
        {"voiced, small and vu", "がぱぁっゔ", "ガパァッヴ"},
        {"small ka and ke", "ゕゖ", "ヵヶ"},
        {"iteration marks", "ゝゞ", "ヽヾ"},
        {"long vowel and others untouched", "ーabc漢", "ーabc漢"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same rows serve both directions, so these pairs have to map one to one.
        EXPECT_EQ(hiraganaToKatakana(c.hiragana), c.katakana);
        EXPECT_EQ(katakanaToHiragana(c.katakana), c.hiragana);
    }
    // Katakana with no hiragana form, and half-width katakana, are kept.
    EXPECT_EQ(katakanaToHiragana("ヷヺｱ"), "ヷヺｱ");
}

TEST(CaseInsensitive, Compare)
{
    // The order is that of the folded characters. Unfolded, "a" (0x61) would sort after "B" (0x42)
    // and Ｚ (U+FF3A) before ｙ (U+FF59); both rows expect the opposite.
    struct Case {
        std::string_view a;
        std::string_view b;
        int sign;
    } cases[] = {
        {"CARDCOMMON", "CardCommon", 0},
        {"ＫＰＣＡＲＤ", "ｋｐｃａｒｄ", 0},
        {"Ａb", "ａB", 0},
        {"ABC", "ＡＢＣ", -1}, // the widths stay different characters
        {"a", "B", -1},
        {"Ｚ", "ｙ", 1},
        {"abc", "ABCD", -1},
        {"", "", 0},
        {"ｶﾅ", "カナ", 1}, // no width or kana folding here
        {"Ä", "ä", -1},  // only ASCII and full-width Latin fold
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
        const int r = compareNoCase(c.a, c.b);
        // Only the sign of the result counts, so it is reduced to -1, 0 or 1, and equalsNoCase
        // must agree with the zero.
        EXPECT_EQ((r > 0) - (r < 0), c.sign);
        EXPECT_EQ(equalsNoCase(c.a, c.b), c.sign == 0);
    }
}

TEST(CaseInsensitive, Find)
{
    constexpr auto npos = std::string_view::npos;
    // Positions are UTF-8 byte offsets from the start of the haystack, even when the search starts
    // later: in "書類ＡＢＣ" two kanji and Ａ take 9 bytes before Ｂ. An empty needle is found at from
    // itself, and a from beyond the end gives npos.
    struct Case {
        std::string_view haystack;
        std::string_view needle;
        std::size_t from;
        std::size_t expected;
    } cases[] = {
        {"Scan.TIF", ".tif", 0, 4},
        {"書類ＡＢＣ", "ｂｃ", 0, 9},
        {"aXbxc", "X", 2, 3},
        {"abc", "", 1, 1},
        {"abc", "d", 0, npos},
        {"abc", "a", 4, npos},
        {"ＡＢＣ", "abc", 0, npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.haystack) + " / " + std::string(c.needle));
        EXPECT_EQ(findNoCase(c.haystack, c.needle, c.from), c.expected);
    }
}

TEST(Trim, AsciiSpacesOnly)
{
    // Only U+0020 is trimmed. Tabs, line ends and the full-width space stay and also stop the
    // trimming: "a\r\n " loses its last space but keeps the line end. A text of nothing but spaces
    // becomes empty.
    struct Case {
        std::string_view in;
        std::string_view l;
        std::string_view r;
        std::string_view both;
    } cases[] = {
        {"  a b  ", "a b  ", "  a b", "a b"},
        {"\ta\t", "\ta\t", "\ta\t", "\ta\t"},
        {"　a　", "　a　", "　a　", "　a　"},
        {"a\r\n ", "a\r\n ", "a\r\n", "a\r\n"},
        {"    ", "", "", ""},
        {"", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.in));
        EXPECT_EQ(ltrim(c.in), c.l);
        EXPECT_EQ(rtrim(c.in), c.r);
        EXPECT_EQ(trim(c.in), c.both);
    }
}

} // namespace

}  // namespace text_test
