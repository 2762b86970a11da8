/*
 * Runs OverWriteMofTop on real files in a temporary folder and compares return codes and page
 * bytes. The fixture creates the folder before each test and removes it afterwards, so the tests
 * share no files.
 */
#include "ftp/Sitetopw/sitetopw.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace sitetopw_test {

namespace fs = std::filesystem;

namespace {

struct PageFixture : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("sitetopw_" + std::to_string(::getpid()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string read(const fs::path& p)
    {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Both lengths are byte counts, as the function takes them, so a Japanese name counts more
    // than its characters.
    int rewrite(const fs::path& page, const std::string& name)
    {
        const std::string f = page.string();
        return OverWriteMofTop(f.c_str(), name.c_str(), int(f.size()), int(name.size()));
    }
};

TEST_F(PageFixture, ReferencesFollowTheUploadName)
{
    // In the first case the link text "my page.files" stays as it is, because only references
    // followed by a slash are replaced.
    struct Case {
        const char* what;
        std::string page, name, before, after;
    } const cases[] = {
        {"plain and encoded", "my page.htm", "my　page.htm",
         "<img src=\"my page.files/a.jpg\"><a href=\"my%20page.files/b.htm\">my page.files</a>",
         "<img src=\"my　page.files/a.jpg\"><a href=\"my　page.files/b.htm\">my page.files</a>"},
        {"same name", "doc.htm", "doc.htm", "<img src=\"doc.files/a.jpg\">", "<img src=\"doc.files/a.jpg\">"},
        {"other folders untouched", "doc.htm", "new.htm", "<img src=\"mydoc.files/a.jpg\"><img src=\"doc.files/b\">",
         "<img src=\"mynew.files/a.jpg\"><img src=\"new.files/b\">"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path p = dir / c.page;
        std::ofstream(p, std::ios::binary) << c.before;
        EXPECT_EQ(rewrite(p, c.name), 0);
        EXPECT_EQ(read(p), c.after);
    }
}

TEST_F(PageFixture, ShiftJisPagesKeepTheirEncoding)
{
    // These CP932 bytes are not valid UTF-8, which is what sends the function down its CP932
    // branch.
    const std::string sjisPage = *kv::text::toCp932("<img src=\"写真.files/a.jpg\">");
    const fs::path p = dir / "写真.htm";
    std::ofstream(p, std::ios::binary) << sjisPage;
    EXPECT_EQ(rewrite(p, "写真　1.htm"), 0);
    EXPECT_EQ(read(p), *kv::text::toCp932("<img src=\"写真　1.files/a.jpg\">"));
}

TEST_F(PageFixture, FailuresLeaveThePage)
{
    EXPECT_EQ(rewrite(dir / "missing.htm", "x.htm"), -1);
    EXPECT_EQ(OverWriteMofTop(nullptr, "x", 0, 1), -1);
    // A name with no form in the page's encoding.
    const fs::path p = dir / "a.htm";
    // The lone 0x82 at the end makes the page invalid as UTF-8. The names must then be converted
    // to CP932, which has no form for the emoji, so the call fails before anything is written.
    const std::string body = "<img src=\"a.files/x\">\x82";
    std::ofstream(p, std::ios::binary) << body;
    EXPECT_EQ(rewrite(p, "\xF0\x9F\x98\x80.htm"), -1);
    EXPECT_EQ(read(p), body);
}

} // namespace

} // namespace sitetopw_test
