// The rules of the folder, recent-file, drop and hand-over commands: file signatures, the folder's
// pages and their order, the drive check of the folder choice, where added pages go, the recent
// files, the free name of a save to the desk and the hand-over's argument vectors.
#include "viewcomp/frame/folderrules.h"
#include "viewcomp/frame/reporter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace folders_test {

namespace fs = std::filesystem;
using namespace ostcimgi;

// Checks the free functions behind the folder and file commands against tables of input and
// expected result, without opening a frame or a real dialog. The tests that touch the disk use
// this fixture: it makes a fresh temporary folder, points KELVARA_HOME into it and replaces the
// message display with a recorder, so that a test can compare the messages shown with the
// component's own strings. Where a function would ask the user, the test hands in a callback with
// prepared answers. The rules that need no files are plain tests without the fixture.
class FolderRulesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp overwrites the six X characters in place, so the pattern has to sit in a
        // writable string that is read back afterwards.
        std::string templ = (fs::temp_directory_path() / "ostcimgi-folders-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        setMessageDisplay([this](const std::string& text, const std::string&, UINT) {
            shown.push_back(text);
            return 1;
        });
    }
    void TearDown() override
    {
        // The recorder captures this fixture, so it must be taken out before the fixture is
        // destroyed; a later message would otherwise be written into a dead vector.
        setMessageDisplay(nullptr);
        // With an error code the removal reports failure without throwing, so leftover files do
        // not fail a test.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // Creates the parent folders too, so a name may contain subfolders. The stream is a temporary
    // that closes at the end of its statement, which puts the bytes in the file before the path is
    // returned.
    fs::path write(const std::string& name, const std::string& bytes)
    {
        const fs::path p = m_dir / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p;
    }
    static std::string text(int id) { return LoadComponentString(id).value_or("?"); }

    fs::path m_dir;
    std::vector<std::string> shown;
};

TEST_F(FolderRulesTest, SignaturesGiveTheFileType)
{
    struct Case {
        const char* name;
        uint8_t first, second;
        int32_t code;
    };
    // Both bytes and their order count: 00 00, 00 01 and 01 00 are three different types, and FF
    // D8 is a JPEG while D8 FF is nothing known (0).
    const Case cases[] = {
        {"BMP", 'B', 'M', 1},
        {"TIFF little-endian", 'I', 'I', 2},
        {"TIFF big-endian", 'M', 'M', 2},
        {"JPEG", 0xFF, 0xD8, 3},
        {"JBIG", 0, 0, 4},
        {"PCX", 0x0A, 0x05, 5},
        {"WMF", 0xD7, 0xCD, 6},
        {"PSD", '8', 'B', 7},
        {"PNG", 0x89, 'P', 8},
        {"TGA", 0x00, 0x01, 9},
        {"PCD", 0xFF, 0xFF, 10},
        {"FPX", 0xCF, 0xD0, 11},
        {"KVP", 0x01, 0x00, 12},
        {"PDF", '%', 'P', 14},
        {"text", 'h', 'i', 0},
        {"JPEG bytes swapped", 0xD8, 0xFF, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fileTypeOfSignature(c.first, c.second), c.code) << c.name;

    // Read from files: a missing file is silent, a file too short to tell is reported.
    EXPECT_EQ(CheckSupportFile(write("big.tif", std::string("MM\0*", 4)).c_str()), 2);
    EXPECT_EQ(CheckSupportFile((m_dir / "missing.tif").c_str()), 0);
    EXPECT_TRUE(shown.empty());
    // One byte cannot fill the two-byte signature. The result is 0 as for a missing file, so the
    // message is what tells the two apart.
    EXPECT_EQ(CheckSupportFile(write("short.tif", "I").c_str()), 0);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], text(1034));
}

TEST_F(FolderRulesTest, FolderPagesByTypeInPathOrderWithoutCase)
{
    // The length is passed because the signature contains a zero byte, at which a plain literal
    // would end.
    const std::string tiff("II*\0", 4);
    write("scans/b.tif", tiff);
    write("scans/A.tif", tiff);
    write("scans/c.TIF", std::string("MM\0*", 4));
    // The name fits the TIFF pattern but the content does not, so this file is expected in none of
    // the lists.
    write("scans/notes.tif", "plain text");
    write("scans/x.bmp", tiff); // a TIFF under another extension
    fs::create_directories(m_dir / "scans/folder.tif");
    write("scans/album.htm", "<html>");
    // This companion file is what separates album.htm, which counts as a page, from plain.htm,
    // which has none and is left out.
    write("scans/album.files/$TavrinFiles.txt", "[Style]\nStyle=Image\n");
    write("scans/plain.htm", "<html>");
    const std::string folder = (m_dir / "scans").string();

    struct Case {
        const char* name;
        int position;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {"TIFF", 1, {"A.tif", "b.tif", "c.TIF"}},
        {"all files", 14, {"A.tif", "album.htm", "b.tif", "c.TIF", "x.bmp"}},
        {"HTML: album pages only", 13, {"album.htm"}},
    };
    for (const Case& c : cases) {
        // The pattern goes by name and the signature by content: x.bmp holds TIFF bytes, so it is
        // missing under TIFF yet listed under all files.
        std::vector<std::string> files = folderPageFiles(folder, kFolderTypes[size_t(c.position)].pattern);
        sortFolderFiles(files);
        std::vector<std::string> names;
        for (const std::string& f : files)
            names.push_back(fs::path(f).filename().string());
        EXPECT_EQ(names, c.files) << c.name;
    }
}

TEST_F(FolderRulesTest, FolderChoiceRefusesVolumesThatAreNotFixed)
{
    const std::vector<kv::fileops::Volume> volumes = {
        {"/", kv::fileops::VolumeKind::Fixed},
        {"/media/usb", kv::fileops::VolumeKind::Removable},
        {"/net", kv::fileops::VolumeKind::Remote},
        {"/cdrom", kv::fileops::VolumeKind::Optical},
    };
    struct Drive {
        const char* folder;
        bool fixed;
    };
    // A volume matches by whole path components: /media/usb2/scans begins with the text /media/usb
    // but lies on the fixed root volume.
    const Drive drives[] = {{"/media/usb", false}, {"/media/usb/scans", false}, {"/media/usb2/scans", true},
        {"/net/share", false}, {"/cdrom/images", false}, {"/home/user", true}};
    for (const Drive& d : drives)
        EXPECT_EQ(isFixedFolder(d.folder, volumes), d.fixed) << d.folder;

    write("scans/page.tif", std::string("II*\0", 4));
    const std::string fixed = (m_dir / "scans").string();
    std::deque<FolderAnswer> answers = {{1, "/media/usb/scans", 1}, {1, fixed, 1}};
    std::vector<std::pair<std::string, int>> asked;
    // Stands in for the folder browser and notes what it was opened with. Each call uses up one
    // answer, so the two queued answers allow for one refusal and one acceptance.
    const FolderAsk ask = [&](const std::string& folder, int position) {
        asked.emplace_back(folder, position);
        FolderAnswer a = answers.front();
        answers.pop_front();
        return a;
    };
    SCAN_OPTIONS options{};
    std::strcpy(options.FolderPath, "/start");
    options.FolderExt = 77; // not a code of the list: starts at all files
    std::vector<std::string> files;
    EXPECT_EQ(selectFolderFiles(ask, volumes, options, files), 1);
    const std::vector<std::pair<std::string, int>> expected = {{"/start", 14}, {"/media/usb/scans", 1}};
    EXPECT_EQ(asked, expected) << "the browser opens again at the refused folder";
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0], text(10002));
    EXPECT_STREQ(options.FolderPath, fixed.c_str());
    // The options keep a type's code, not its place in the list: TIFF is at position 1 and is
    // stored as 2.
    EXPECT_EQ(options.FolderExt, 2);
    EXPECT_EQ(files, std::vector<std::string>{(m_dir / "scans/page.tif").string()});
}

TEST_F(FolderRulesTest, FolderChoiceEndsAfterCancelFailureOrEmptyFolder)
{
    fs::create_directories(m_dir / "empty");
    struct Case {
        const char* name;
        FolderAnswer answer;
        int message; // 0: none
    };
    const Case cases[] = {
        {"cancelled", {1, "", 0}, 0},
        {"dialog failed", {0, "", 0}, 1055},
        {"no page in the folder", {1, (m_dir / "empty").string(), 1}, 10006},
    };
    for (const Case& c : cases) {
        shown.clear();
        SCAN_OPTIONS options{};
        // Filled beforehand to show that the list is emptied even when no folder is taken.
        std::vector<std::string> files{"left over"};
        // Gives the same answer at any call, so a choice that asked again after one of these
        // outcomes would never end.
        const FolderAsk ask = [&](const std::string&, int) { return c.answer; };
        EXPECT_EQ(selectFolderFiles(ask, {{"/", kv::fileops::VolumeKind::Fixed}}, options, files), 0) << c.name;
        EXPECT_TRUE(files.empty()) << c.name;
        EXPECT_EQ(shown, c.message ? std::vector<std::string>{text(c.message)} : std::vector<std::string>{}) << c.name;
    }
}

TEST(ArrangeAddedPages, AddedPagesGoToTheirPlace)
{
    // Page numbers start at 1. `saved` is the page count before the adding and `count` the count
    // after it, so the added pages are saved + 1 to count; with 5 and 8 these are pages 6, 7 and
    // 8.
    struct Case {
        const char* name;
        int32_t mode, saved, current, count;
        std::vector<int> order; // the pages' old numbers after the moves
        int32_t selected;
    };
    const Case cases[] = {
        {"append three to five", kAddAppend, 5, 2, 8, {1, 2, 3, 4, 5, 6, 7, 8}, 6},
        {"new document", 0, 0, 0, 4, {1, 2, 3, 4}, 1},
        {"insert three before page 2", kAddInsert, 5, 2, 8, {1, 6, 7, 8, 2, 3, 4, 5}, 2},
        {"insert before page 1", kAddInsert, 2, 1, 3, {3, 1, 2}, 1},
        {"insert into an empty document", kAddInsert, 0, 0, 2, {1, 2}, 1},
        {"nothing added", kAddInsert, 4, 3, 4, {1, 2, 3, 4}, 0},
    };
    for (const Case& c : cases) {
        const Arrangement a = arrangeAddedPages(c.mode, c.saved, c.current, c.count);
        std::vector<int> pages;
        for (int i = 1; i <= c.count; ++i)
            pages.push_back(i);
        // The moves run in turn, each numbered by the order the previous one left. For the insert
        // before page 2, the moves 6 to 2, 7 to 3 and 8 to 4 would give 1, 6, 7, 8, 2, 3, 4, 5.
        for (auto [from, to] : a.moves) { // a page taken out and put in again at `to`
            ASSERT_TRUE(from >= 1 && from <= c.count && to >= 1 && to <= c.count) << c.name;
            const int page = pages[size_t(from - 1)];
            // The page is taken out first, so `to` counts places in the shortened list, and `to`
            // equal to count puts it at the end.
            pages.erase(pages.begin() + (from - 1));
            pages.insert(pages.begin() + (to - 1), page);
        }
        EXPECT_EQ(pages, c.order) << c.name;
        EXPECT_EQ(a.current, c.selected) << c.name;
    }
}

TEST(RecentFiles, OpenedFileMovesToTheTop)
{
    struct Case {
        const char* name;
        const char* opened;
        std::vector<std::string> after;
    };
    // Entries above the opened file's old place slide down by one and those below it stay: opening
    // /c.tif moves /a.tif and /b.tif down and leaves /d.tif fourth.
    const Case cases[] = {
        {"entry 3", "/c.tif", {"/c.tif", "/a.tif", "/b.tif", "/d.tif"}},
        {"entry 1 stays", "/a.tif", {"/a.tif", "/b.tif", "/c.tif", "/d.tif"}},
        {"entry 4", "/d.tif", {"/d.tif", "/a.tif", "/b.tif", "/c.tif"}},
        {"a new file drops entry 4", "/e.tif", {"/e.tif", "/a.tif", "/b.tif", "/c.tif"}},
    };
    for (const Case& c : cases) {
        // The list is changed in place, so each case starts from a new copy.
        char recent[4][260] = {"/a.tif", "/b.tif", "/c.tif", "/d.tif"};
        moveRecentToTop(recent, c.opened);
        EXPECT_EQ(std::vector<std::string>(std::begin(recent), std::end(recent)), c.after) << c.name;
    }
}

TEST_F(FolderRulesTest, DeskSaveTakesAFreeName)
{
    const fs::path desk = m_dir / "desk";
    fs::create_directories(desk);
    EXPECT_EQ(freeDeskName(desk.string(), "/scans.v2/Report.TIF"), (desk / "Report").string());
    write("desk/Report.tif", "x");
    write("desk/Report_1.tif", "x");
    // Report and Report_1 are taken, which leaves Report_2. The slash at the end of the folder
    // must not be doubled in the result.
    EXPECT_EQ(freeDeskName(desk.string() + "/", "/scans.v2/Report.TIF"), (desk / "Report_2").string());
    EXPECT_EQ(freeDeskName(desk.string(), "/scans.v2/page"), (desk / "page").string())
        << "a period in a folder name is no extension";
}

TEST(HtmlDocuments, ExtensionInAnyCase)
{
    for (const char* path : {"/d/Report.HTML", "/d/a.htm", "/d/b.Html"})
        EXPECT_TRUE(isHtmlDocument(path)) << path;
    // Near misses: another extension, .htm in a folder name, a longer extension, and a name
    // without a period.
    for (const char* path : {"/d/a.tif", "/d.htm/page", "/d/a.htmx", "/d/htm"})
        EXPECT_FALSE(isHtmlDocument(path)) << path;
}

TEST(HandOver, EveryFileIsOneArgument)
{
    // A space and quotation marks must arrive unchanged, since the arguments form a vector and
    // need no quoting.
    const std::vector<std::string> files = {"/tmp/a b.tif", "/tmp/say \"hi\".tif"};
    EXPECT_EQ(handOverArguments(1, "/opt/edit", files),
        (std::vector<std::string>{"/opt/edit", "/tmp/a b.tif", "/tmp/say \"hi\".tif"}));
    // Programs 2 and 3 take -d before the file, while program 1 gets the bare file names.
    for (int32_t program : {2, 3})
        EXPECT_EQ(handOverArguments(program, "/opt/ocr", {files[0]}),
            (std::vector<std::string>{"/opt/ocr", "-d", "/tmp/a b.tif"}))
            << program;
}

} // namespace folders_test
