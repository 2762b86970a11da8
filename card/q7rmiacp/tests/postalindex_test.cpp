// The postal index: the source-list parser, the index reader's checks, and the lookups.

#include "card/q7rmiacp/postalindex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace postalindex_test {

using namespace q7rmiacp;

namespace {

// A few lines in the form of the post office lists as the SKK dictionaries carry them.
constexpr const char* kAreas =
    ";; okuri-nasi entries.\n"
    "1000000 /東京都千代田区/\n"
    "1000001 /東京都千代田区千代田/\n"
    "1000004 /東京都千代田区大手町/\n"
    "1000005 /東京都千代田区丸の内/\n"
    "1006090 /東京都千代田区大手町/\n"
    "1020072 /東京都千代田区飯田橋/\n"
    "1000013 /東京都千代田区霞が関/\n"
    "3060433 /茨城県猿島郡境町/\n"
    "0030022 /北海道札幌市白石区南郷通/北海道札幌市白石区南郷通南/\n"
    "bad line\n"
    "1234567 no slashes\n";

// The second line gives two offices one code and one address, which separates counting entries
// from counting distinct addresses.
constexpr const char* kOffices =
    "1008111 /丸の内商事　本社 @ 東京都千代田区丸の内１丁目１−１/\n"
    "1008112 /大手町電機 @ 東京都千代田区大手町２丁目３/大手町電機　別館 @ 東京都千代田区大手町２丁目３/\n";

// Runs the lists through parser, serializer and reader in memory, so the lookup tests need no
// file. The second parse adds to the same vector, giving one index with areas and offices.
PostalIndex fixtureIndex()
{
    std::vector<PostalEntry> entries;
    auto a = parsePostalSource(kAreas, entries);
    auto b = parsePostalSource(kOffices, entries);
    EXPECT_TRUE(a && b);
    auto idx = PostalIndex::fromBytes(serializePostalIndex(entries));
    EXPECT_TRUE(idx) << idx.error().message;
    return std::move(idx).value();
}

} // namespace

TEST(PostalIndex, ParsesSourceLinesAndSkipsBadOnes)
{
    std::vector<PostalEntry> entries;
    auto st = parsePostalSource(kAreas, entries);
    ASSERT_TRUE(st);
    // Nine well-formed lines, one of them with two candidates, make 10.
    EXPECT_EQ(st->entries, 10u); // 0030022 has two candidates
    // The two malformed lines at the end; the ";;" comment line is not counted as skipped.
    EXPECT_EQ(st->skippedLines, 2u);
    std::vector<PostalEntry> offices;
    ASSERT_TRUE(parsePostalSource(kOffices, offices));
    ASSERT_EQ(offices.size(), 3u);
    // The full-width blank inside the name stays, while the blanks around "@" belong to neither
    // part.
    EXPECT_EQ(offices[0].office, "丸の内商事　本社");
    EXPECT_EQ(offices[0].address, "東京都千代田区丸の内１丁目１−１");

    std::vector<PostalEntry> none;
    EXPECT_FALSE(parsePostalSource("1000001 /\xff\xfe/\n", none)); // not UTF-8
}

// A right number of digits is not enough: "10-00001" has seven and "100-" has three, yet both give
// "" because the hyphen must stand after the third digit with more digits behind it. The long
// vowel mark "ー" passes as a hyphen too.
TEST(PostalIndex, NormalizesCodes)
{
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"1000001", "1000001"}, {"100-0001", "1000001"}, {"〒100-0001", "1000001"},
        {"〒 100-0001 ", "1000001"}, {"１００−０００１", "1000001"}, {"１００ー０００１", "1000001"},
        {"100 0001", "1000001"}, {"100", "100"}, {"100-01", "10001"}, {"10001", "10001"},
        {"100-", ""}, {"10-00001", ""}, {"100-00-01", ""}, {"1000", ""}, {"100000001", ""},
        {"abc", ""}, {"", ""}, {"100-000a", ""}, {"〒", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(normalizeCode(c.in), c.out) << c.in;
}

TEST(PostalIndex, FindsAddressesByCode)
{
    PostalIndex idx = fixtureIndex();
    struct Case {
        const char* code;
        std::vector<std::string> addresses;
    } cases[] = {
        {"1000001", {"東京都千代田区千代田"}},
        {"100-0001", {"東京都千代田区千代田"}},
        {"１００−０００１", {"東京都千代田区千代田"}},
        {"0030022", {"北海道札幌市白石区南郷通", "北海道札幌市白石区南郷通南"}},
        // Five digits: the areas of 10000xx, each address once; offices left out.
        {"100-00", {"東京都千代田区", "東京都千代田区千代田", "東京都千代田区大手町", "東京都千代田区丸の内",
                    "東京都千代田区霞が関"}},
        {"10060", {"東京都千代田区大手町"}},
        // Three digits: every area of 100xxxx, each address once.
        {"100", {"東京都千代田区", "東京都千代田区千代田", "東京都千代田区大手町", "東京都千代田区丸の内",
                 "東京都千代田区霞が関"}},
        {"1008112", {"東京都千代田区大手町２丁目３"}},
        {"9999999", {}},
        {"12", {}},
    };
    // In the prefix cases 大手町 is listed under 1000004 and 1006090 but comes back once for "100".
    // 霞が関 (1000013) comes last by code, although its source line does not follow the others of
    // that prefix directly.
    for (const auto& c : cases)
        EXPECT_EQ(idx.addressesForCode(c.code), c.addresses) << c.code;

    // The same code gave one address above, but here both offices appear, since findByCode does
    // not merge entries by address.
    auto offices = idx.findByCode("1008112");
    ASSERT_EQ(offices.size(), 2u);
    EXPECT_EQ(offices[1].office, "大手町電機　別館");
}

TEST(PostalIndex, FindsCodesByAddress)
{
    PostalIndex idx = fixtureIndex();
    struct Case {
        const char* address;
        std::vector<std::string> codes;
    } cases[] = {
        {"東京都千代田区千代田1-1", {"1000001"}},
        {"東京都千代田区千代田１−１", {"1000001"}},
        {"東京都 千代田区\r\n千代田", {"1000001"}},
        {"東京都千代田区大手町1-1", {"1000004", "1006090"}},
        // The office's listed address: its code besides the area's.
        {"東京都千代田区丸の内1丁目1-1 丸の内ビル", {"1000005", "1008111"}},
        {"東京都千代田区永田町", {"1000000"}},
        {"大阪府大阪市", {}},
        {"", {}},
    };
    // 永田町 is not listed, so the longest listed start is 東京都千代田区 and the answer is 1000000. 大手町1-1
    // gives both area codes of 大手町 but not 1008112, whose address goes on with ２丁目３. The 丸の内 case
    // matches its office although the list has full-width digits and the query half-width ones.
    for (const auto& c : cases)
        EXPECT_EQ(idx.codesForAddress(c.address), c.codes) << c.address;

    // The half-width 2 and 3 match the full-width digits of the list.
    EXPECT_EQ(idx.codesForCompany("大手町電機", "東京都千代田区大手町2丁目3"), std::vector<std::string>{"1008112"});
    EXPECT_EQ(idx.codesForCompany("大手町電機", ""), std::vector<std::string>{"1008112"});
    // The name matches, but this text does not start with the office's address.
    EXPECT_TRUE(idx.codesForCompany("大手町電機", "東京都千代田区丸の内").empty());
    // An empty name matches no office, unlike an empty address, which matches every office of the
    // name.
    EXPECT_TRUE(idx.codesForCompany("", "東京都千代田区大手町").empty());
}

TEST(PostalIndex, RefusesDamagedIndexes)
{
    std::vector<PostalEntry> entries;
    ASSERT_TRUE(parsePostalSource(kAreas, entries));
    const std::string good = serializePostalIndex(entries);
    // Shows that the undamaged bytes load, so the refusals below come from the damage.
    ASSERT_TRUE(PostalIndex::fromBytes(good));

    // Wrong lengths: nothing at all, eight bytes, one byte short and one byte too many. Trailing
    // bytes are refused just like missing ones.
    EXPECT_FALSE(PostalIndex::fromBytes(""));
    EXPECT_FALSE(PostalIndex::fromBytes("KVPOSTIX"));
    EXPECT_FALSE(PostalIndex::fromBytes(good.substr(0, good.size() - 1)));
    EXPECT_FALSE(PostalIndex::fromBytes(good + "x"));

    // Every single-byte change of the header and the tables is either refused or read safely.
    for (std::size_t at = 0; at < good.size(); ++at) {
        // A value may equal the byte already there, and some changes may still leave a readable
        // index, so acceptance is allowed. A refusal must carry kErrBadIndex; an accepted index
        // must get through the lookups, whose results do not matter.
        for (unsigned char v : {0x00, 0x7f, 0xff}) {
            std::string bad = good;
            bad[at] = char(v);
            auto idx = PostalIndex::fromBytes(bad);
            if (!idx) {
                EXPECT_EQ(idx.error().code, kErrBadIndex);
                continue;
            }
            (void)idx->addressesForCode("100");
            (void)idx->codesForAddress("東京都千代田区千代田");
            (void)idx->codesForCompany("x", "");
        }
    }
}

TEST(PostalIndex, BuildsAndOpensAFile)
{
    namespace fs = std::filesystem;
    // The process id keeps test processes running at the same time out of each other's folder.
    fs::path dir = fs::temp_directory_path() / ("postalidx-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        std::FILE* f = std::fopen((dir / "areas.txt").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fputs(kAreas, f);
        // Closing flushes the text to disk before buildPostalIndex reads it.
        std::fclose(f);
    }
    ASSERT_TRUE(buildPostalIndex({dir / "areas.txt"}, dir / "postal.kvpi"));
    auto idx = PostalIndex::open(dir / "postal.kvpi");
    ASSERT_TRUE(idx) << idx.error().message;
    // The same 10 entries the parser counts for this list, now after a trip through the file.
    EXPECT_EQ(idx->size(), 10u);
    EXPECT_FALSE(PostalIndex::open(dir / "missing.kvpi"));
    // A source that cannot be read fails the build.
    EXPECT_FALSE(buildPostalIndex({dir / "missing.txt"}, dir / "x.kvpi"));
    fs::remove_all(dir);
}

}  // namespace postalindex_test
