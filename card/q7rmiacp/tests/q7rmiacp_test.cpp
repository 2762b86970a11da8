// The postal dictionary's calls as the postal-code dialog makes them: code page 932 texts, the
// caller's 1024-byte buffers, repeated prpn_kj calls for the next address.

#include "card/q7rmiacp/postalindex.h"
#include "card/q7rmiacp/q7rmiacp.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace q7rmiacp_test {

namespace fs = std::filesystem;

namespace {

// For literals that have a code page 932 form; the result is taken without a check.
std::string sjis(const std::string& utf8)
{
    return kv::text::toCp932(utf8).value();
}

std::string utf8(const char* cp932)
{
    return kv::text::fromCp932(cp932).value();
}

// Every address prpn_kj gives for code, in order, until it answers 0.
std::vector<std::string> addresses(int32_t h, const std::string& codeUtf8)
{
    std::string code = sjis(codeUtf8);
    // A writable copy with its own NUL, because prpn_kj rewrites the code in place. From the
    // second round on it is passed as plain digits, which continue the same list.
    std::vector<char> codeBuf(code.begin(), code.end());
    codeBuf.push_back('\0');
    std::vector<std::string> out;
    // The limit ends the loop even if the call never answers 0.
    for (int round = 0; round < 100; ++round) {
        std::vector<char> buffer(kPrBufferSize, ' ');
        int32_t r = prpn_kj(h, codeBuf.data(), buffer.data());
        // Also stops on -1, so a bad handle gives an empty list just like an unknown code.
        if (r < 1)
            break;
        out.push_back(utf8(buffer.data()));
    }
    return out;
}

// Writes a small index into a temporary folder and points the dictionary's process-wide path at it
// for the length of one test.
class PostalDictionary : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = fs::temp_directory_path() / ("q7rmiacp-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        std::vector<q7rmiacp::PostalEntry> entries;
        ASSERT_TRUE(q7rmiacp::parsePostalSource("1000000 /東京都千代田区/\n"
                                                "1000001 /東京都千代田区千代田/\n"
                                                "1000004 /東京都千代田区大手町/\n"
                                                "1020072 /東京都千代田区飯田橋/\n"
                                                "0030022 /北海道札幌市白石区南郷通/北海道札幌市白石区南郷通南/\n",
                                                entries));
        std::string bytes = q7rmiacp::serializePostalIndex(entries);
        std::FILE* f = std::fopen((dir / "postal.kvpi").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
        // The path is the same for each test within one process, so propen may answer from the
        // index loaded by an earlier test. That works because the entries are the same each time;
        // a test with other entries needs another file name.
        q7rmiacp::setPostalIndexPath(dir / "postal.kvpi");
    }
    void TearDown() override
    {
        // The empty path brings back the default, so later tests do not look in the removed
        // folder.
        q7rmiacp::setPostalIndexPath({});
        fs::remove_all(dir);
    }
    fs::path dir;
};

} // namespace

TEST_F(PostalDictionary, CodeToAddresses)
{
    int32_t h = propen();
    ASSERT_GT(h, 0);
    struct Case {
        const char* code;
        std::vector<std::string> expected;
    } cases[] = {
        {"1000001", {"東京都千代田区千代田"}},
        {"100-0001", {"東京都千代田区千代田"}},
        {"１００－０００１", {"東京都千代田区千代田"}},
        {"003-0022", {"北海道札幌市白石区南郷通", "北海道札幌市白石区南郷通南"}},
        {"100-00", {"東京都千代田区", "東京都千代田区千代田", "東京都千代田区大手町"}},
        {"100", {"東京都千代田区", "東京都千代田区千代田", "東京都千代田区大手町"}},
        {"102", {"東京都千代田区飯田橋"}},
        {"9999999", {}},
        {"10", {}},
    };
    for (const auto& c : cases) {
        // Each call passes a fresh copy of the code as written, so the loop covers the
        // unnormalized forms as well.
        EXPECT_EQ(addresses(h, c.code), c.expected) << c.code;
        // Asked again after the end, the list starts over.
        EXPECT_EQ(addresses(h, c.code), c.expected) << c.code << " again";
    }
    EXPECT_EQ(prclose(h), 0);
    // The handle is gone after the first close, so a second close and a lookup both give -1.
    EXPECT_EQ(prclose(h), -1);
    char code[] = "1000001";
    char buffer[kPrBufferSize];
    EXPECT_EQ(prpn_kj(h, code, buffer), -1); // closed handle
}

TEST_F(PostalDictionary, RewritesTheCodeToItsDigits)
{
    int32_t h = propen();
    ASSERT_GT(h, 0);
    // Nine double-byte characters, 18 bytes, which shrink to seven digits and a NUL at the front
    // of the buffer.
    std::string code = sjis("〒１００－０００１");
    std::vector<char> buf(code.begin(), code.end());
    buf.push_back('\0');
    std::vector<char> out(kPrBufferSize, ' ');
    ASSERT_EQ(prpn_kj(h, buf.data(), out.data()), 1);
    EXPECT_STREQ(buf.data(), "1000001");
    // The rewritten digits count as the same code, so the call continues the one-address list and
    // finds its end instead of starting over.
    EXPECT_EQ(prpn_kj(h, buf.data(), out.data()), 0);
    prclose(h);
}

TEST_F(PostalDictionary, AddressToCodes)
{
    int32_t h = propen();
    ASSERT_GT(h, 0);
    char buffer[kPrBufferSize];
    // With blanks in the buffer, the string comparison below succeeds only if the call wrote the
    // NUL itself.
    std::memset(buffer, ' ', sizeof buffer);
    ASSERT_EQ(prkj_pn(h, sjis("東京都千代田区千代田１－１").c_str(), buffer), 1);
    EXPECT_STREQ(buffer, "1000001");
    EXPECT_EQ(prkj_pn(h, sjis("大阪府").c_str(), buffer), 0);
    // Handles are numbered upwards one by one, so this number has not been given out.
    EXPECT_EQ(prkj_pn(h + 1000, sjis("東京都").c_str(), buffer), -1);
    prclose(h);
}

TEST_F(PostalDictionary, MissingOrDamagedIndexFailsToOpen)
{
    // A path other than the loaded one makes propen go to the disk instead of using the index in
    // memory.
    q7rmiacp::setPostalIndexPath(dir / "missing.kvpi");
    EXPECT_EQ(propen(), -1);
    std::FILE* f = std::fopen((dir / "bad.kvpi").c_str(), "wb");
    std::fputs("KVPOSTIX garbage", f);
    std::fclose(f);
    // A separate file name matters here too: damage written over an already loaded path would not
    // be read again.
    q7rmiacp::setPostalIndexPath(dir / "bad.kvpi");
    EXPECT_EQ(propen(), -1);
}

TEST(PostalDictionaryBuilt, TheBuiltIndexKnowsTheCountry)
{
    const char* built = std::getenv("KV_POSTAL_INDEX");
    // Without the variable the test fails; it is not skipped.
    ASSERT_NE(built, nullptr);
    q7rmiacp::setPostalIndexPath(built);
    int32_t h = propen();
    ASSERT_GT(h, 0) << built;
    EXPECT_EQ(addresses(h, "1000001"), std::vector<std::string>{"東京都千代田区千代田"});
    EXPECT_EQ(addresses(h, "060-0000"), std::vector<std::string>{"北海道札幌市中央区"});
    char buffer[kPrBufferSize];
    // At least one, since offices may add codes to the area's. They are sorted and each ends with
    // NUL, so the comparison sees just the first.
    ASSERT_GE(prkj_pn(h, sjis("東京都千代田区千代田1-1").c_str(), buffer), 1);
    EXPECT_STREQ(buffer, "1000001");
    prclose(h);
    q7rmiacp::setPostalIndexPath({});
}

TEST(PostalDictionaryBuilt, FoundInTheDataFolderBesideTheProgram)
{
    // Test programs sit one folder below the build tree like the card program does (bin/), so the
    // default path finds the index the build wrote into the data folder.
    q7rmiacp::setPostalIndexPath({});
    // Compares normalized path text, so the default path must come with its ".." already resolved.
    EXPECT_EQ(q7rmiacp::defaultPostalIndexPath(), fs::path(std::getenv("KV_POSTAL_INDEX")).lexically_normal());
    int32_t h = propen();
    EXPECT_GT(h, 0);
    prclose(h);
}

} // namespace q7rmiacp_test
