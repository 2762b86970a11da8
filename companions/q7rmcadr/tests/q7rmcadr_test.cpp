// Postal codes between seven and five digits over a small postal index made by the test.
#include "companions/q7rmcadr/q7rmcadr.h"
#include "companions/q7rmiacp/postalindex.h"
#include "companions/q7rmiacp/q7rmiacp.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets its own index file of four entries, three under 100 and one under 102, and points
// the library at it.
class AddrYubin : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // directory.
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
        // The path setting outlives the fixture, so it is reset before the file it names is
        // deleted.
        q7rmiacp::setPostalIndexPath({});
        fs::remove_all(m_dir);
    }
    // Runs the call as the card program does: a 128-byte blank-padded buffer; the code after it.
    static int32_t run(const std::string& codeUtf8, const std::string& addressUtf8, int16_t mode, std::string& out)
    {
        // The blanks after the code stay in the buffer, so the library has to ignore them when it
        // reads the digits; the last byte becomes the NUL that ends the text.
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
    // "100-00" leaves three candidates, 1000001, 1000004 and 1000005, and the address picks one.
    // Wide digits and the postal mark must read like the plain form. Mode 1 refuses five digits
    // and mode 0 refuses seven, since those are already in the wanted form.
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
        // Cases with result 0 give no text, so only the return value is checked for them.
        if (c.after) {
            EXPECT_EQ(out, c.after) << c.code;
        }
    }
}

TEST_F(AddrYubin, FailsWithoutADictionaryOrOnBadArguments)
{
    std::string out;
    // Mode 2 is neither direction and is rejected before the code or the dictionary is looked at.
    EXPECT_EQ(run("100-00", "東京都千代田区千代田", 2, out), -1);
    char address[] = "";
    EXPECT_EQ(Addr_Yubin(nullptr, address, 0), -1);
    q7rmiacp::setPostalIndexPath(m_dir / "missing.kvpi");
    // Code and mode are valid here, so the call gets as far as opening the dictionary, and that is
    // what fails.
    EXPECT_EQ(run("100-00", "東京都千代田区千代田", 0, out), -1);
    // Cutting to five needs no dictionary.
    EXPECT_EQ(run("100-0001", "", 1, out), 1);
}

} // namespace
