// Postal codes between seven and five digits over a small postal index made by the test.
#include "card/q7rmcadr/q7rmcadr.h"
#include "card/q7rmiacp/postalindex.h"
#include "card/q7rmiacp/q7rmiacp.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace q7rmcadr_test {

namespace fs = std::filesystem;

namespace {

class AddrYubin : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("q7rmcadr-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        std::vector<q7rmiacp::PostalEntry> entries;
        ASSERT_TRUE(q7rmiacp::parsePostalSource("1000001 /東京都千代田区千代田/\n"
                                                "1000004 /東京都千代田区大手町/\n"
                                                "1000005 /東京都千代田区丸の内/\n"
                                                "1020072 /東京都千代田区飯田橋/\n",
                                                entries));
        const std::string bytes = q7rmiacp::serializePostalIndex(entries);
        std::FILE* f = std::fopen((m_dir / "postal.kvpi").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        q7rmiacp::setPostalIndexPath(m_dir / "postal.kvpi");
    }
    void TearDown() override
    {
        q7rmiacp::setPostalIndexPath({});
        fs::remove_all(m_dir);
    }
    // Runs the call as the card program does: a 128-byte blank-padded buffer; the code after it.
    static int32_t run(const std::string& codeUtf8, const std::string& addressUtf8, int16_t mode, std::string& out)
    {
        std::vector<char> code(kAddrCodeBufferSize, ' ');
        const std::string c = kv::text::toCp932(codeUtf8).value();
        std::copy(c.begin(), c.end(), code.begin());
        code.back() = '\0';
        std::string a = kv::text::toCp932(addressUtf8).value();
        const int32_t r = Addr_Yubin(code.data(), a.data(), mode);
        out = kv::text::fromCp932(std::string(code.data())).value();
        return r;
    }
    fs::path m_dir;
};

TEST_F(AddrYubin, ConvertsBetweenSevenAndFiveDigits)
{
    struct Case {
        const char* code;
        const char* address;
        int16_t mode;
        int32_t result;
        const char* after;   // the buffer's text when the result is 1
    };
    const Case cases[] = {
        {"100-0005", "", 1, 1, "100-00"},
        {"〒１００−０００５", "", 1, 1, "100-00"},
        {"100-00", "", 1, 0, nullptr},
        {"", "", 1, 0, nullptr},
        {"100-00", "東京都千代田区丸の内1-1", 0, 1, "100-0005"},
        {"100", "東京都千代田区大手町2丁目", 0, 1, "100-0004"},
        {"１００−００", "東京都千代田区千代田", 0, 1, "100-0001"},
        // The address lies under another code: nothing to change.
        {"100-00", "東京都千代田区飯田橋", 0, 0, nullptr},
        {"100-00", "", 0, 0, nullptr},
        {"100-0001", "東京都千代田区千代田", 0, 0, nullptr},
        {"", "東京都千代田区千代田", 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(run(c.code, c.address, c.mode, out), c.result) << c.code << " " << c.mode;
        if (c.after) {
            EXPECT_EQ(out, c.after) << c.code;
        }
    }
}

TEST_F(AddrYubin, FailsWithoutADictionaryOrOnBadArguments)
{
    std::string out;
    EXPECT_EQ(run("100-00", "東京都千代田区千代田", 2, out), -1);
    char address[] = "";
    EXPECT_EQ(Addr_Yubin(nullptr, address, 0), -1);
    q7rmiacp::setPostalIndexPath(m_dir / "missing.kvpi");
    EXPECT_EQ(run("100-00", "東京都千代田区千代田", 0, out), -1);
    // Cutting to five needs no dictionary.
    EXPECT_EQ(run("100-0001", "", 1, out), 1);
}

// Card_Addr over an index that lists a few municipalities (codes ending in "00"), and over none.
class CardAddr : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("q7rmcadr-addr-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        std::vector<q7rmiacp::PostalEntry> entries;
        ASSERT_TRUE(q7rmiacp::parsePostalSource("2995100 /千葉県夷隅郡御宿町/\n"
                                                "2995102 /千葉県夷隅郡御宿町須賀/\n"
                                                "3980000 /長野県大町市/\n"
                                                "3980002 /長野県大町市大町/\n"
                                                "2310000 /神奈川県横浜市中区/\n"
                                                "1000001 /東京都千代田区千代田/\n",
                                                entries));
        const std::string bytes = q7rmiacp::serializePostalIndex(entries);
        std::FILE* f = std::fopen((m_dir / "postal.kvpi").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        q7rmiacp::setPostalIndexPath(m_dir / "postal.kvpi");
    }
    void TearDown() override
    {
        q7rmiacp::setPostalIndexPath({});
        fs::remove_all(m_dir);
    }
    // As the export calls it: three 122-byte buffers of NUL bytes; the parts in UTF-8.
    static int32_t run(const std::string& addressUtf8, std::string parts[3])
    {
        const std::string a = kv::text::toCp932(addressUtf8).value();
        std::vector<char> buf[3];
        for (auto& b : buf)
            b.assign(kCardAddrPartSize, '\0');
        const int32_t r = Card_Addr(a.c_str(), buf[0].data(), buf[1].data(), buf[2].data());
        for (int k = 0; k < 3; ++k)
            parts[k] = kv::text::fromCp932(std::string(buf[k].data())).value();
        return r;
    }
    fs::path m_dir;
};

TEST_F(CardAddr, DividesIntoPrefectureMunicipalityAndRest)
{
    struct Case {
        const char* address;
        bool listed;   // the index is read (else the rules alone)
        const char* prefecture;
        const char* municipality;
        const char* rest;
    };
    const Case cases[] = {
        {"千葉県夷隅郡御宿町須賀1-2", true, "千葉県", "夷隅郡御宿町", "須賀1-2"},
        {"千葉県夷隅郡御宿町須賀1-2", false, "千葉県", "夷隅郡御宿町", "須賀1-2"},
        {"神奈川県横浜市中区山下町1", true, "神奈川県", "横浜市中区", "山下町1"},
        {"神奈川県横浜市中区山下町1", false, "神奈川県", "横浜市中区", "山下町1"},
        {"大阪府大阪市天王寺区茶臼山町1-108", false, "大阪府", "大阪市天王寺区", "茶臼山町1-108"},
        {"東京都千代田区丸の内1-1", false, "東京都", "千代田区", "丸の内1-1"},
        {"東京都八王子市元本郷町3-24-1", false, "東京都", "八王子市", "元本郷町3-24-1"},
        // A name that begins with, or holds, a marker of its own.
        {"千葉県市川市八幡1-1-1", false, "千葉県", "市川市", "八幡1-1-1"},
        {"三重県四日市市諏訪町1-5", false, "三重県", "四日市市", "諏訪町1-5"},
        {"北海道札幌市中央区北1条西2丁目", false, "北海道", "札幌市中央区", "北1条西2丁目"},
        {"長野県大町市大町3887", true, "長野県", "大町市", "大町3887"},
        // Written without its prefecture; leading blanks are no part of any part.
        {"　横浜市中区山下町1", true, "", "横浜市中区", "山下町1"},
        {"京都府京都市", false, "京都府", "京都市", ""},
    };
    for (const Case& c : cases) {
        if (!c.listed)
            q7rmiacp::setPostalIndexPath(m_dir / "missing.kvpi");
        std::string parts[3];
        ASSERT_EQ(run(c.address, parts), 0) << c.address;
        EXPECT_EQ(parts[0], c.prefecture) << c.address;
        EXPECT_EQ(parts[1], c.municipality) << c.address;
        EXPECT_EQ(parts[2], c.rest) << c.address;
        q7rmiacp::setPostalIndexPath(m_dir / "postal.kvpi");
    }
}

TEST_F(CardAddr, LeavesTextItCannotDivideWhole)
{
    const char* cases[] = {"住所不明", "東京都", "1-2-3 Main Street", "", "  "};
    for (const char* c : cases) {
        std::string parts[3];
        EXPECT_NE(run(c, parts), 0) << c;
        EXPECT_EQ(parts[0] + parts[1] + parts[2], "") << c;   // buffers untouched
    }
    // Bytes that are not code page 932, a part that cannot fit its buffer, a missing buffer.
    char b[3][kCardAddrPartSize] = {};
    EXPECT_NE(Card_Addr("\x81", b[0], b[1], b[2]), 0);
    const std::string longRest = kv::text::toCp932("東京都千代田区" + std::string(130, '1')).value();
    EXPECT_NE(Card_Addr(longRest.c_str(), b[0], b[1], b[2]), 0);
    EXPECT_EQ(Card_Addr("x", b[0], nullptr, b[2]), -1);
}

// The division of a UTF-8 address gives what its code page 932 bytes through Card_Addr give, as
// the export and the contacts sync used to call it: the bytes of the whole text (none: not
// divided), the address up to its NUL, each part read back from its buffer.
TEST_F(CardAddr, TextDivisionGivesWhatTheBytesGive)
{
    auto byBytes = [](std::string_view utf8, std::string parts[3]) -> int32_t {
        auto bytes = kv::text::toCp932(utf8);
        if (!bytes)
            return 3;
        char buf[3][kCardAddrPartSize] = {};
        const int32_t r = Card_Addr(bytes->c_str(), buf[0], buf[1], buf[2]);
        for (int k = 0; r == 0 && k < 3; ++k)
            parts[k] = kv::text::fromCp932(buf[k]).value();
        return r;
    };
    const std::string_view cases[] = {
        "千葉県夷隅郡御宿町須賀1-2", "千葉県夷隅郡大多喜町猿稲14", "神奈川県横浜市中区山下町1 ○○ビル3F",
        "東京都千代田区丸の内1-1-1　パレスビル", "三重県四日市市諏訪町1-5", "長野県大町市大町3887",
        "北海道札幌市中央区北1条西2丁目", "沖縄県島尻郡座間味村字座間味", "東京都青ヶ島村無番地",
        "鹿児島県大島郡与論町茶花", "　横浜市中区山下町1", " 大町市大町3887", "京都府京都市",
        // One-way look-alikes, NEC and IBM rows, half-width kana, blanks and a TAB at the end.
        "東京都港区芝5〜7−1", "大阪府大阪市北区梅田①番地", "東京都港区髙輪＂1＂", "東京都新宿区ﾆｼｼﾝｼﾞｭｸ2-8-1\t",
        "愛知県名古屋市中村区名駅4—7—1", "東京都品川区大崎¥1", "東京都中央区銀座1-1\t\t",
        // Not divided: no municipality, characters the code page lacks (before and after a NUL),
        // malformed text, a rest too long for its buffer, and one that just fits.
        "住所不明", "東京都", "1-2-3 Main Street", "", "  ", "東京都渋谷区€1", "東京都渋谷区한1",
        std::string_view("東京都渋谷区1\0丸の内", 29), std::string_view("東京都渋谷区\0€", 22),
        "東京都渋谷区\x80", "\xC0\xAF東京都渋谷区1",
    };
    std::vector<std::string> addresses(std::begin(cases), std::end(cases));
    addresses.push_back("東京都千代田区" + std::string(121, '1'));
    addresses.push_back("東京都千代田区" + std::string(122, '1'));
    addresses.push_back("東京都千代田区" + std::string(58, 'x') + "丸の内");
    for (const bool listed : {true, false}) {
        q7rmiacp::setPostalIndexPath(m_dir / (listed ? "postal.kvpi" : "missing.kvpi"));
        int divided = 0;
        for (const std::string& a : addresses) {
            SCOPED_TRACE(a);
            std::string want[3], got[3];
            const int32_t r = byBytes(a, want);
            EXPECT_EQ(q7rmcadr::cardAddrText(a, got), r);
            for (int k = 0; k < 3; ++k)
                EXPECT_EQ(got[k], want[k]) << k;
            divided += r == 0;
        }
        EXPECT_GE(divided, 20);
    }
    // The NUL ends the address; the look-alikes come back in their code page form.
    std::string parts[3];
    ASSERT_EQ(q7rmcadr::cardAddrText(std::string_view("東京都渋谷区1\0丸の内", 29), parts), 0);
    EXPECT_EQ(parts[2], "1");
    ASSERT_EQ(q7rmcadr::cardAddrText("東京都港区芝5〜7−1", parts), 0);
    EXPECT_EQ(parts[2], "芝5～7－1");
    EXPECT_EQ(q7rmcadr::cardAddrText("東京都千代田区" + std::string(122, '1'), parts), 2);
}

// The print texts, as the print data file writers call them: 258-byte output buffers not cleared
// before Card_Conv, four zero-filled buffers for Card_Part.
TEST_F(CardAddr, ConvertsPrintTexts)
{
    struct Case {
        int32_t mode;
        const char* text;
        int32_t result;
        const char* out;   // with result 0
    };
    const Case cases[] = {
        {0, "営業部 第2課", 0, "営業部 第2課"},
        {2, "山田 太郎", 0, "山田 太郎"},
        // A vertical column: digits, letters and "-" stand upright as full-width forms.
        {1, "第2営業部-A", 0, "第２営業部－Ａ"},
        {1, "03-1234-5678", 0, "０３－１２３４－５６７８"},
        {1, "ｶﾅ", 0, "ｶﾅ"},
        // A postal code: one digit per box.
        {3, "〒123-4567", 0, "1234567"},
        {3, "１２３－４５", 0, "12345"},
        {3, "", 0, ""},
        {4, "x", 1, nullptr},
        {-1, "x", 1, nullptr},
    };
    for (const Case& c : cases) {
        char out[258];
        std::memset(out, 'Z', sizeof out);
        const std::string in = kv::text::toCp932(c.text).value();
        ASSERT_EQ(Card_Conv(c.mode, in.c_str(), out), c.result) << c.mode << " " << c.text;
        if (c.out)
            EXPECT_EQ(kv::text::fromCp932(out).value(), c.out) << c.mode << " " << c.text;
        else
            EXPECT_EQ(out[0], 'Z') << "the caller's buffer untouched";
    }
    char out[258];
    EXPECT_EQ(Card_Conv(0, "\x81", out), 3) << "not code page 932";
    const std::string full = std::string(300, 'a');
    EXPECT_EQ(Card_Conv(0, full.c_str(), out), 2) << "does not fit the buffer";
    EXPECT_EQ(Card_Conv(0, nullptr, out), -1);
}

TEST_F(CardAddr, BreaksAnAddressIntoLines)
{
    struct Case {
        const char* address;
        int32_t mode;
        int32_t result;
        const char* lines;   // out4, in UTF-8
    };
    const Case cases[] = {
        {"東京都千代田区丸の内1-1", 0, 0, "東京都千代田区　丸の内1-1　"},
        {"東京都千代田区丸の内1-1 山田ビル 3F", 0, 0, "東京都千代田区　丸の内1-1　山田ビル　3F　"},
        {"東京都千代田区丸の内1-1　山田ビル", 1, 0, "東京都千代田区　丸の内１－１　山田ビル　"},
        // No municipality: broken at the blanks alone.
        {"住所不明 その2", 0, 0, "住所不明　その2　"},
        {"住所不明", 0, 0, "住所不明　"},
        {"  　", 0, 1, ""},
        {"", 0, 1, ""},
    };
    for (const Case& c : cases) {
        std::vector<char> b1(122, 0), b2(122, 0), b3(122, 0), b4(258, 0);
        const std::string in = kv::text::toCp932(c.address).value();
        ASSERT_EQ(Card_Part(in.c_str(), b1.data(), b2.data(), b3.data(), b4.data(), c.mode), c.result) << c.address;
        EXPECT_EQ(kv::text::fromCp932(b4.data()).value(), c.lines) << c.address;
    }
    // Longer than 60 characters: refused, so the writer prints it as one line.
    std::vector<char> b(258, 0);
    const std::string longAddress = kv::text::toCp932("東京都千代田区" + std::string(54, '1')).value();
    EXPECT_NE(Card_Part(longAddress.c_str(), b.data(), b.data(), b.data(), b.data(), 0), 0);
}

TEST_F(CardAddr, CopiesWholeCharactersWithinTheByteCount)
{
    struct Case {
        const char* source;
        int32_t n;
        const char* copied;
    } cases[] = {
        {"山田太郎", 5, "山田"},    // the third character would straddle the limit
        {"山田太郎", 6, "山田太"},
        {"ab山田", 3, "ab"},
        {"abc", 10, "abc"},
        {"abc", 0, ""},
        {"山", 1, ""},
    };
    for (const Case& c : cases) {
        const std::string in = kv::text::toCp932(c.source).value();
        std::vector<char> dest(std::size_t(std::max(c.n, 0)) + 1, 'Z');
        Card_Ncopy(in.c_str(), dest.data(), c.n);
        EXPECT_EQ(kv::text::fromCp932(dest.data()).value(), c.copied) << c.source << " " << c.n;
    }
}

} // namespace

} // namespace q7rmcadr_test
