// The filer-site rules as the shell folder and the client see them through the records.
#include "ftp/CFilerSpecial/filerspecial.h"

#include <gtest/gtest.h>

#include <cstring>

namespace filerspecial_test {

namespace {

TEST(FilerSpecialTest, FolderDisplay)
{
    const struct {
        const char* name;
        const char* shown;
    } cases[] = {{"docs", "docs"}, {"$Filer.files", ""}, {"_work", ""}, {"!board", "board"}, {"!", "!"}};
    CFilerSpecial check(0);
    for (const auto& c : cases) {
        // out starts as "x" so that an empty result shows the method wrote it.
        char name[260], out[260] = "x";
        std::strcpy(name, c.name);
        EXPECT_EQ(check.CheckDspFolder(1, name, out), 0);
        EXPECT_STREQ(out, c.shown) << c.name;
    }
}

TEST(FilerSpecialTest, ListingHidesBookkeepingAndCompanions)
{
    // "a.files" goes because "a.htm" is in the same listing, while "b.files" has no page and
    // stays. "_note.txt" stays because the underscore rule covers folders only.
    const struct {
        int folder;
        const char* name;
        bool shown;
    } cases[] = {{0, "a.htm", true}, {1, "a.files", false}, {1, "b.files", true}, {0, "$IndexAdd.txt", false},
                 {1, "_private", false}, {0, "_note.txt", true}, {0, "IndexInfo.txt", true}};
    KvFTPDATA records[std::size(cases)]{};
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        records[i].isFolder = cases[i].folder;
        std::strcpy(records[i].name, cases[i].name);
    }
    CFilerSpecial check(1);
    ASSERT_EQ(check.CheckDspAll(0, records, std::size(records)), 0);
    // A hidden entry keeps its place in the array with an empty name, so results still line up
    // with cases by index.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(records[i].name[0] != 0, cases[i].shown) << cases[i].name;
}

TEST(FilerSpecialTest, UploadAndDownloadRecords)
{
    // The page and its companion folder are separate records, and each gets its own request line.
    KvFTPDATA_NAME up[2]{};
    std::strcpy(up[0].serverPath, "/www/rep.htm");
    up[1].kind = 1;
    std::strcpy(up[1].serverPath, "/www/rep.files");
    CFilerSpecial check(0);
    ASSERT_EQ(check.CheckUploadData(up, 2), 0);
    EXPECT_STREQ(up[0].registeredName, "$IndexAdd.txt");
    EXPECT_STREQ(up[0].registeredName2, "/www/rep.htm");
    EXPECT_STREQ(up[1].registeredName2, "/www/rep.files");
    // One path for each ground of refusal: "$!" inside the path, a last component beginning with
    // "$", and an empty path.
    const char* refused[] = {"/www/a$!b.txt", "/www/$IndexAdd.txt", ""};
    for (const char* path : refused) {
        KvFTPDATA_NAME r{};
        std::strcpy(r.serverPath, path);
        EXPECT_LT(check.CheckUploadData(&r, 1), 0) << path;
        // The refusal comes before either registered name is written, so the zeroed field stays
        // empty.
        EXPECT_STREQ(r.registeredName, "");
    }
    KvFTPDATA_NAME2 down[3]{};
    // The upper-case extension checks that the match ignores case while the stem is copied as it
    // stands.
    std::strcpy(down[0].name, "page.HTM");
    std::strcpy(down[1].name, "$IndexDel.txt");
    std::strcpy(down[2].name, "a.txt");
    ASSERT_EQ(check.CheckDownloadData(down, 3), 0);
    EXPECT_STREQ(down[0].extraFolder, "page.files");
    EXPECT_EQ(down[1].skip, 1);
    EXPECT_EQ(down[2].skip, 0);
    EXPECT_STREQ(down[2].extraFolder, "");
}

} // namespace

} // namespace filerspecial_test
