// The viewer's rules without a display: the DDE hand-over text, scales and zoom commands, path
// comparison and the small utilities, the file dialog's types, names and checks, and page
// navigation.

#include "viewer/logic/pasteblocks.h"
#include "viewer/logic/ddeopen.h"
#include "viewer/logic/imagetypes.h"
#include "viewer/logic/pagenav.h"
#include "viewer/logic/viewutil.h"
#include "viewer/logic/zoom.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace kvview;

namespace {

// A folder of the test's own in the system's temporary folder.
struct Folder {
    fs::path path;
    Folder()
    {
        // The process id in the name keeps two test programs running at once out of each other's
        // files. Tests of one process use the same path, which works because create_directories
        // accepts an existing folder and each test that uses a Folder holds just one at a time.
        path = fs::temp_directory_path() / ("kvview_logic_" + std::to_string(::getpid()));
        fs::create_directories(path);
    }
    ~Folder()
    {
        // The error_code form of remove_all reports failure without throwing, which matters in a
        // destructor: an exception leaving it would end the whole test program.
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    std::string touch(const std::string& name) const
    {
        // The stream is a temporary, so it is closed and the byte is on disk at the end of this
        // statement, before the caller gets the path.
        std::ofstream(path / name) << "x";
        return (path / name).string();
    }
};

// A page whose view size is its pixel size at the scale, truncated as the engine does.
ViewSideAt largerSideOf(int w, int h)
{
    // The sides are captured by value because the returned function outlives the call. Scale codes
    // below 100 are divisors and codes from 100 up are hundredfold factors: with a larger side of
    // 3100, code 8 gives 3100 / 8 = 387 and code 900 gives 3100 * 9 = 27900. A code of 0 would
    // divide by zero.
    return [w, h](int s) {
        const int v = std::max(w, h);
        return s < 100 ? v / s : v * (s / 100);
    };
}

} // namespace

TEST(DdeOpenTest, ParsesTheExecuteText)
{
    // handled tells whether the text starts as an open command, complete whether its closing text
    // was found. A path counts once a separator or the closing text ends it, so a cut-off last
    // path is dropped while the ones before it are kept. The empty argument gives an empty list,
    // not a list with one empty path.
    struct Case {
        const char* name;
        std::string text;
        bool handled, complete;
        std::vector<std::string> paths;
    } cases[] = {
        {"no arguments", "[open(\"\")]", true, true, {}},
        {"two paths in order", "[open(\"/a/one.tif\",\"/b/two.bmp\")]", true, true, {"/a/one.tif", "/b/two.bmp"}},
        {"no closing text after an opened path", "[open(\"/a/one.tif\",\"/b/two", true, false, {"/a/one.tif"}},
        {"one path without closing text", "[open(\"/a/one.tif", true, false, {}},
        {"capitals are not the command", "[OPEN(\"/a/one.tif\")]", false, false, {}},
        {"other commands are not handled", "[close()]", false, false, {}},
        {"a separator inside a path splits it", "[open(\"/a/x\",\"y.tif\")]", true, true, {"/a/x", "y.tif"}},
        {"text after the closing is ignored", "[open(\"/a\")]junk", true, true, {"/a"}},
    };
    for (const Case& c : cases) {
        const DdeOpen got = parseDdeOpen(c.text);
        EXPECT_EQ(got.handled, c.handled) << c.name;
        EXPECT_EQ(got.complete, c.complete) << c.name;
        EXPECT_EQ(got.paths, c.paths) << c.name;
    }
    // An empty list is written as one empty argument, the same text that the first case above
    // parses back to no paths.
    EXPECT_EQ(makeDdeOpenCommand({}), "[open(\"\")]");
    EXPECT_EQ(makeDdeOpenCommand({"/a b/c.tif", "/d.bmp"}), "[open(\"/a b/c.tif\",\"/d.bmp\")]");
}

TEST(ZoomTest, FixedCommandsEnableByMinimumScaleAndSizeLimit)
{
    // Minimum scale 8: 1/2 to 1/8 enabled, 1/9 and beyond greyed; 1/1 always.
    const auto page = largerSideOf(3100, 2000);
    // Only the reductions and 1/1 are compared with the minimum scale here. Codes above 100 are
    // enlargements, which depend on the size limit and are checked after the loop.
    for (const ZoomCommand& c : kZoomCommands) {
        if (c.scale > 100)
            continue;
        EXPECT_EQ(zoomCommandEnabled(c.scale, 8, page), c.scale <= 8) << c.caption;
        EXPECT_TRUE(zoomCommandEnabled(1, 1, page));
    }
    // The minimum itself is still allowed: 1/32 with minimum 32 is enabled, and the next larger
    // divisor, 48, is not.
    EXPECT_TRUE(zoomCommandEnabled(32, 32, page));
    EXPECT_FALSE(zoomCommandEnabled(48, 32, page));
    // A page of 3100 pixels: 9x (27900) fits, 10x (31000) does not.
    EXPECT_TRUE(zoomCommandEnabled(900, 8, page));
    EXPECT_FALSE(zoomCommandEnabled(1000, 8, page));
    // Check marks: the current scale, never on 1/1.
    EXPECT_TRUE(zoomCommandChecked(3, 3));
    EXPECT_FALSE(zoomCommandChecked(1, 1));
    // Codes are compared as they stand, so 300 (3:1) and 3 (1/3) are different scales although
    // both are made with a 3.
    EXPECT_FALSE(zoomCommandChecked(300, 3));
    // Commands and captions as the menu shows them.
    EXPECT_EQ(kZoomCommands[2].id, 32882u);
    EXPECT_STREQ(kZoomCommands[2].caption, "1/&3");
    EXPECT_EQ(kZoomCommands[22].id, 32896u);
    EXPECT_EQ(kZoomCommands[22].scale, 1000);
}

TEST(ZoomTest, StepCommandsWalkTheStepList)
{
    // At 10:1 this page is 500 * 10 = 5000 long, far below the size limit, so in the table zoom-in
    // is greyed only where the list of steps ends.
    const auto small = largerSideOf(500, 400);
    struct Case {
        int current, minimum;
        // A target of 0 means there is no further step. The list runs from the reductions through
        // 1/1 into the enlargements: zooming in from 1 gives 200, which is 2:1, and zooming out
        // from 10 gives 16, because no step lies between them.
        int in, out;
        bool inEnabled, outEnabled;
    } cases[] = {
        {200, 8, 300, 1, true, true},
        {1, 8, 200, 2, true, true},
        {1000, 8, 0, 900, false, true},
        {10, 16, 9, 16, true, true},
        {8, 8, 7, 0, true, false}, // at the minimum: zoom-out does nothing
        {48, 48, 32, 0, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoomInTarget(c.current), c.in) << c.current;
        EXPECT_EQ(zoomOutTarget(c.current, c.minimum), c.out) << c.current;
        // The minimum does not enter into zoom-in: it depends on the next step and the page's size
        // at that step, while zoom-out depends on the current scale and the minimum.
        EXPECT_EQ(zoomInEnabled(c.current, small), c.inEnabled) << c.current;
        EXPECT_EQ(zoomOutEnabled(c.current, c.minimum), c.outEnabled) << c.current;
    }
    // Zoom-in is greyed when the next step would reach the size limit.
    EXPECT_FALSE(zoomInEnabled(900, largerSideOf(3100, 10)));
    // The pair becomes one scale code: a larger first number gives a divisor, so 3 and 1 make 3,
    // and a larger second number gives a hundredfold factor, so 1 and 4 make 400. An equal pair of
    // ones is 1, not 100.
    EXPECT_EQ(zoomFromPairs(3, 1), 3);
    EXPECT_EQ(zoomFromPairs(1, 4), 400);
    EXPECT_EQ(zoomFromPairs(1, 1), 1);
}

TEST(ZoomTest, FirstScaleViewLengthsAndRepairAfterResize)
{
    // Gives both sides through reference parameters. It only divides, so it suits the search for a
    // first scale, which stays among the reductions, and not codes of 100 and above.
    const auto sizeOf = [](int w, int h) {
        return [w, h](int s, int& vw, int& vh) {
            vw = w / s;
            vh = h / s;
        };
    };
    // The first scale is the largest view that fits the free area on both sides. For 2400 x 1700
    // in 800 x 600, 1/2 gives 1200 x 850, too large, and 1/3 gives 800 x 566, where an equal width
    // still fits. For 2480 x 3000 in 200 x 200, 1/10 leaves 248 x 300 and the next step, 1/16,
    // gives 155 x 187. If nothing fits, the minimum is taken.
    struct Case {
        const char* name;
        int minimum, freeW, freeH, w, h, first;
    } cases[] = {
        {"fits at 1:1", 8, 800, 600, 640, 480, 1},
        {"fits only at 1/3", 8, 800, 600, 2400, 1700, 3},
        {"fits nowhere: the minimum", 8, 100, 100, 2480, 3508, 8},
        {"minimum 1: always 1", 1, 10, 10, 2480, 3508, 1},
        {"a negative free area counts 0", 2, -5, -5, 64, 64, 2},
        {"between 10 and 16", 16, 200, 200, 2480, 3000, 16},
    };
    for (const Case& c : cases)
        EXPECT_EQ(chooseFirstScale(c.minimum, c.freeW, c.freeH, sizeOf(c.w, c.h)), c.first) << c.name;

    // Reductions truncate: 250 / 3 is 83.33 and becomes 83.
    EXPECT_EQ(toViewLength(250, 3, 1), 83);
    EXPECT_EQ(toViewLength(250, 300, 1), 750);
    // With scale -1 the third argument is the divisor instead: 250 / 5 = 50.
    EXPECT_EQ(toViewLength(250, -1, 5), 50);

    // A page shrunk at 1/16 to a minimum of 4 goes to 1/4; a page grown at 10x beyond the limit
    // takes the first step that fits; a fitting scale stays.
    EXPECT_EQ(reapplyZoomAfterResize(16, 4, largerSideOf(200, 200)), 4);
    // At 10:1 the side is 31000, past the limit; one step down, 9:1, gives 27900 and is taken.
    EXPECT_EQ(reapplyZoomAfterResize(1000, 48, largerSideOf(3100, 100)), 900);
    EXPECT_EQ(reapplyZoomAfterResize(300, 48, largerSideOf(3100, 100)), 300);
    EXPECT_EQ(reapplyZoomAfterResize(200, 48, largerSideOf(40000, 100)), 2); // the walk goes on into the reductions
    // 1/2 lies within the minimum of 8, so the scale stays. The repair changes a scale only when
    // it has become impossible.
    EXPECT_EQ(reapplyZoomAfterResize(2, 8, largerSideOf(4000, 100)), 2);

    // Reductions put the number behind the colon and enlargements before it. The second argument
    // adds the page number and page count, so the caller must pass two more numbers to the format
    // in that case.
    EXPECT_EQ(scaleTitleFormat(3, false), "%s[1:%d]");
    EXPECT_EQ(scaleTitleFormat(300, true), "%s(%d/%dページ)[%d:1]");
}

TEST(ViewUtilTest, SamePathComparesCanonicalPaths)
{
    Folder f;
    const std::string file = f.touch("Page.tif");
    fs::create_directories(f.path / "sub");
    // The link leads back to the folder that holds it. Cleaning up is still finite, since
    // remove_all deletes a symbolic link itself and does not follow it.
    fs::create_symlink(f.path, f.path / "link");
    // Paths are compared after dot-dot parts and links are resolved, and letter case counts. A
    // file that does not exist yet can still be compared through its folder; when the folder is
    // missing too, the two texts are compared as given.
    struct Case {
        const char* name;
        std::string a, b;
        bool same;
    } cases[] = {
        {"identical", file, file, true},
        {"through a dot-dot", file, (f.path / "sub" / ".." / "Page.tif").string(), true},
        {"through a linked folder", file, (f.path / "link" / "Page.tif").string(), true},
        {"letter case differs", file, (f.path / "page.tif").string(), false},
        {"a file not yet made", (f.path / "new.tif").string(), (f.path / "sub/../new.tif").string(), true},
        {"missing folders compare as given", "/no/such/a.tif", "/no/such/a.tif", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SamePath(c.a, c.b), c.same) << c.name;
    // The folder is resolved and the name of the missing file is put behind it. The expected value
    // goes through fs::canonical because the temporary folder may itself be reached through a
    // link.
    EXPECT_EQ(CanonicalPath((f.path / "link" / "x.bmp").string()), (fs::canonical(f.path) / "x.bmp").string());
    // With no folder to resolve the result is empty, so a caller must not take two empty results
    // as proof of one file.
    EXPECT_EQ(CanonicalPath("/no/such/a.tif"), "");
}

TEST(ViewUtilTest, NumberedNamesFreeSpaceAndReplacement)
{
    Folder f;
    const std::string folder = f.path.string();
    EXPECT_EQ(MakeNumberedFileName(folder, "Untitled", "bmp"), folder + "/Untitled1.bmp");
    // Takes the numbers 1 to 9, so that the next free name needs a second digit.
    for (int n = 1; n <= 9; ++n)
        f.touch("Untitled" + std::to_string(n) + ".bmp");
    // The extension is cut to three letters before the search: bmpx becomes bmp, the nine existing
    // files count as taken, and 10 is the first free number. Uncut, number 1 would have been free.
    EXPECT_EQ(MakeNumberedFileName(folder, "Untitled", "bmpx"), folder + "/Untitled10.bmp");
    // A slash at the folder's end is not doubled, and a null extension stands for kim.
    EXPECT_EQ(MakeNumberedFileName(folder + "/", "~KP", nullptr), folder + "/~KP1.kim");

    const FreeSpace here = GetDriveFreeSpace(folder + "/not-yet.tif");
    // Which of these results comes back depends on the disk the test runs on, so three are
    // accepted. The file itself need not exist; its folder is enough to find the drive.
    EXPECT_TRUE(here.result == 0 || here.result == 7 || here.result == 8) << here.result;
    EXPECT_GT(here.free, 0u);
    EXPECT_GE(here.total, here.free);
    // A relative path names no drive to measure: the result is negative and a message number comes
    // with it.
    const FreeSpace relative = GetDriveFreeSpace("relative/x.tif");
    EXPECT_EQ(relative.result, -2);
    EXPECT_EQ(relative.message, 259);

    int count = 0;
    EXPECT_EQ(ReplaceText("%x %X %x", "%x", "2026/12/15", &count), "2026/12/15 %X 2026/12/15");
    EXPECT_EQ(count, 2);
    // The search goes on behind the replaced text, so the three letters hold one match and the
    // last is left over. The count is set anew on each call: it was 2 and is now 1, not 3.
    EXPECT_EQ(ReplaceText("aaa", "aa", "b", &count), "ba");
    EXPECT_EQ(count, 1);
}

TEST(ViewUtilTest, RectTouchesRectTreatsThinRectanglesAsLines)
{
    // Rectangles are given as left, top, right, bottom. Proper rectangles leave out their right
    // and bottom edges, so a shared edge is no contact. A rectangle without width or height is a
    // line that includes both its ends: one ending at x 20 touches a rectangle that starts at 20,
    // but a point at x 10 lies outside a rectangle that ends there.
    struct Case {
        const char* name;
        RECT a, b;
        bool touch;
    } cases[] = {
        {"segment end on the left edge", {10, 5, 20, 5}, {20, 0, 30, 10}, true},
        {"segment one short of the edge", {10, 5, 20, 5}, {21, 0, 30, 10}, false},
        {"horizontal across vertical", {10, 5, 20, 5}, {15, 0, 15, 9}, true},
        {"vertical across horizontal, either order", {15, 0, 15, 9}, {10, 5, 20, 5}, true},
        {"horizontal past a vertical", {10, 5, 14, 5}, {15, 0, 15, 9}, false},
        {"proper rectangles overlapping", {0, 0, 10, 10}, {5, 5, 15, 15}, true},
        {"proper rectangles only sharing an edge", {0, 0, 10, 10}, {10, 0, 20, 10}, false},
        {"point on the right edge is outside", {10, 5, 10, 5}, {0, 0, 10, 10}, false},
        {"point inside", {9, 9, 9, 9}, {0, 0, 10, 10}, true},
        {"reversed corners are normalised", {20, 5, 10, 5}, {30, 10, 20, 0}, true},
        {"collinear horizontals overlap", {0, 3, 5, 3}, {5, 3, 9, 3}, true},
        {"parallel horizontals", {0, 3, 5, 3}, {0, 4, 5, 4}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RectTouchesRect(c.a, c.b), c.touch) << c.name;
}

TEST(ViewUtilTest, DisplayedAreasMapToStoredRows)
{
    // The stored rows count from the bottom, so upright only the vertical values turn over: 800 -
    // 70 = 730 and 800 - 20 = 780. At 90 degrees the axes also change places: left and right
    // become 730 and 780, top and bottom 1000 - 110 = 890 and 1000 - 10 = 990.
    struct Case {
        int rotation;
        RECT shown, stored;
    } cases[] = {
        // A page of 1000 x 800 shown upright: rows 730 to 780 from the bottom.
        {0, {10, 20, 110, 70}, {10, 730, 110, 780}},
        {0, {110, 70, 10, 20}, {10, 730, 110, 780}}, // normalised first
        {90, {10, 20, 110, 70}, {730, 890, 780, 990}},
        {180, {10, 20, 110, 70}, {890, 20, 990, 70}},
        {270, {10, 20, 110, 70}, {20, 10, 70, 110}},
    };
    for (const Case& c : cases) {
        // 1000 and 800 are the page's width and height as shown. At 90 and 270 degrees the stored
        // page is therefore 800 wide and 1000 high.
        const RECT r = storedRect(c.shown, c.rotation, 1000, 800);
        EXPECT_TRUE(r.left == c.stored.left && r.top == c.stored.top && r.right == c.stored.right &&
                    r.bottom == c.stored.bottom)
            << c.rotation << ": " << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    }
}

TEST(ImageTypesTest, ExtensionFixingAndDefaultNames)
{
    // An extension that belongs to a save format is replaced, whatever its letter case; another
    // one is taken as part of the name and the format's own extension is added behind it.
    struct Fix {
        const char* typed;
        int format;
        const char* fixed;
    } fixes[] = {
        {"scan", 4, "scan.jpg"},
        {"scan.", 4, "scan.jpg"},
        {"scan.TIF", 4, "scan.jpg"},
        {"scan.jpeg", 4, "scan.jpeg.jpg"}, // .jpeg is no save format's extension
        {"/a.b/scan", 6, "/a.b/scan.tif"}, // a dot in a folder name is not an extension
        {"写真.bmp", 14, "写真.png"},
        {"notes.txt", 1, "notes.txt.bmp"},
    };
    const PageOfFile none{};
    for (const Fix& f : fixes)
        EXPECT_EQ(checkSaveName(f.typed, f.format, none, {}).name, f.fixed) << f.typed;
    // Changing the type swaps an existing extension but never adds one. A name ending in .jpeg is
    // already right for format 4 and stays, unlike in the save check above.
    EXPECT_EQ(ExtensionForNewType("scan.tif", 4), "scan.jpg");
    EXPECT_EQ(ExtensionForNewType("scan.jpeg", 4), "scan.jpeg");
    EXPECT_EQ(ExtensionForNewType("scan", 4), "scan");

    // The numbers of a page are its format, page number, page count, split-off number and bits per
    // pixel. The page number goes into the name only when the file has several pages, and a
    // split-off number other than 0 follows in brackets.
    struct Name {
        const char* name;
        PageOfFile page;
        const char* saveName;
        int format;
    } names[] = {
        {"page 3 of five", {"/d/a.tif", 8, 3, 5, 0, 1}, "/d/a_3.tif", 8},
        {"after a split-off copy", {"/d/a.tif", 8, 3, 5, 1, 1}, "/d/a_3(1).tif", 8},
        {"a KVP page saves as bitmap", {"/d/k.kvp", 18, 1, 1, 0, 24}, "/d/k.kvp", 18},
        {"a PCD page becomes a bitmap", {"/d/p.pcd", 16, 1, 1, 0, 24}, "/d/p.bmp", 1},
        {"an unknown kind keeps name and code", {"/d/x", 30, 2, 3, 0, 24}, "/d/x_2", 30},
    };
    for (const Name& n : names) {
        const SaveName s = MakeSaveName(n.page);
        EXPECT_EQ(s.name, n.saveName) << n.name;
        EXPECT_EQ(s.format, n.format) << n.name;
    }
    // The KVP page's dialog opens on the bitmap format.
    EXPECT_EQ(filterIndexOfFormat(18), 1);
    EXPECT_EQ(filterIndexOfFormat(22), 7);
    // A format without an entry in the save dialog gives -1, while an index past the twelve
    // entries gives format 0 below.
    EXPECT_EQ(filterIndexOfFormat(11), -1);
    EXPECT_EQ(formatAtFilterIndex(3), 4);
    EXPECT_EQ(formatAtFilterIndex(13), 0);
    EXPECT_STREQ(TypeName(8), "ZUV_FILE_TIF_G4");
    EXPECT_STREQ(TypeName(20), "ZUV_FILE_MUKOU");

    // The vectors count from 0 and the dialog's filter indexes from 1, so save[5] is the entry at
    // dialog index 6. The open list has one entry more, the one for all image files at its head.
    const std::vector<Filter> save = saveFilters();
    ASSERT_EQ(save.size(), 12u);
    EXPECT_EQ(save[5].caption, "シングルTIF-G4圧縮(*.tif)");
    const std::vector<Filter> open = openFilters();
    ASSERT_EQ(open.size(), 13u);
    EXPECT_EQ(open[0].caption, "すべてのイメージファイル");
    EXPECT_EQ(open[0].pattern,
              "*.bmp;*.pcx;*.dcx;*.jpg;*.jpeg;*.tif;*.tiff;*.wmf;*.psd;*.png;*.tga;*.pcd;*.fpx;*.kvp;");
    EXPECT_EQ(open[4].caption, "JPEG(*.jpg;*.jpeg)");
}

TEST(ImageTypesTest, SaveChecksKeepTheDialogOpen)
{
    Folder f;
    const std::string existing = f.touch("old.tif");
    const std::string locked = f.touch("locked.tif");
    // Taking away the write bits does not hinder the clean-up, because deleting a file needs write
    // permission on its folder, not on the file.
    fs::permissions(locked, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    std::vector<int> asked;
    int answer = 1;
    // The read-only test looks at the permission bits and does not try to open the file, since a
    // test run as root could write to it anyway. The third function records each question and
    // returns the answer of the current case.
    const SaveCheckHost host{
        [](const std::string& p) { return fs::exists(p); },
        [](const std::string& p) { return (fs::status(p).permissions() & fs::perms::owner_write) == fs::perms::none; },
        [&](int m, const std::string&) {
            asked.push_back(m);
            return answer;
        },
        [&](const std::string& p) { return SamePath(p, existing); }, // old.tif is open in a window
    };
    // Message 0 lets the save go on. The order shows in the asked lists: a read-only file ends the
    // check before any question, the overwrite question comes next, and only after a yes does the
    // check for other windows run. The typed name "old" finds old.tif, so the extension is fixed
    // before the file is looked for.
    struct Case {
        const char* name;
        std::string typed;
        int format;
        PageOfFile page;
        int answer;
        int message;
        std::vector<int> asked;
    } cases[] = {
        {"read-only file", locked, 6, {"/d/a.tif", 6, 1, 1, 0, 1}, 1, 4618, {}},
        {"overwrite refused", (f.path / "old").string(), 6, {"/d/a.tif", 6, 1, 1, 0, 1}, 2, 4620, {4620}},
        {"8-bit JPEG page as JPEG", (f.path / "n").string(), 4, {"/d/a.jpg", 4, 1, 1, 0, 8}, 1, 4616, {}},
        {"8-bit JPEG page as PNG", (f.path / "n").string(), 14, {"/d/a.jpg", 4, 1, 1, 0, 8}, 1, 0, {}},
        {"open in another window", existing, 6, {"/d/a.tif", 6, 1, 1, 0, 1}, 1, 4617, {4620}},
        {"own one-page file: only the overwrite question", existing, 6, {existing, 6, 1, 1, 0, 1}, 1, 0, {4620}},
        {"own file of two pages is open elsewhere", existing, 6, {existing, 6, 1, 2, 0, 1}, 1, 4617, {4620}},
    };
    for (const Case& c : cases) {
        // The list and the answer are shared with the host by reference, so both must be set
        // before each check or a case would see the questions of the one before.
        asked.clear();
        answer = c.answer;
        const SaveCheck r = checkSaveName(c.typed, c.format, c.page, host);
        EXPECT_EQ(r.message, c.message) << c.name;
        EXPECT_EQ(asked, c.asked) << c.name;
    }
}

TEST(PageNavTest, TargetsTextsAndStates)
{
    // Targets stay between 1 and the page count: previous on page 1 and next on page 5 of 5 do not
    // move, and a given 999 of 12 becomes 12. A command code outside the known ones goes to page 1
    // and ignores the given number.
    struct Case {
        int how, given, number, count, target;
    } cases[] = {
        {kFirstPage, 0, 3, 5, 1},    {kPreviousPage, 0, 1, 5, 1}, {kPreviousPage, 0, 3, 5, 2},
        {kNextPage, 0, 5, 5, 5},     {kNextPage, 0, 2, 5, 3},     {kLastPage, 0, 2, 5, 5},
        {kGivenPage, 0, 2, 12, 1},   {kGivenPage, 999, 2, 12, 12}, {9, 4, 2, 12, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pageTarget(c.how, c.given, c.number, c.count), c.target) << c.how << " " << c.given;

    const PageCommandStates last = pageCommandStates(true, 5, 5);
    EXPECT_FALSE(last.next);
    EXPECT_FALSE(last.last);
    EXPECT_TRUE(last.first);
    EXPECT_TRUE(last.previous);
    // Page 2 of 5 would allow all four commands; the false first argument alone switches them off.
    const PageCommandStates none = pageCommandStates(false, 2, 5);
    EXPECT_FALSE(none.first || none.previous || none.next || none.last);

    EXPECT_EQ(pageNumberText(12), "12");
    // Numbers outside 1 to 999 do not fit the three-digit field and show as a blank. The count
    // keeps its slash in that case.
    EXPECT_EQ(pageNumberText(1000), " ");
    EXPECT_EQ(pageNumberText(0), " ");
    EXPECT_EQ(pageCountText(12), " / 12");
    EXPECT_EQ(pageCountText(1000), " /");
    EXPECT_EQ(clampTypedPage(0, 12), 1);
    EXPECT_EQ(clampTypedPage(999, 12), 12);
    EXPECT_EQ(filterPageDigits("1a2b"), "12");
    EXPECT_EQ(filterPageDigits("abc"), "");
    // Letters are dropped first and the rest is cut to three digits, the same limit as the number
    // text.
    EXPECT_EQ(filterPageDigits("12345"), "123");
}

TEST(PasteBlocksTest, OutlineBlocksRoundTripAndRefuseWhatBreaksTheirCounts)
{
    using namespace kvview;
    // A rectangle of four points and a triangle with a negative coordinate, so that outlines of
    // different length and the sign are both carried through the block.
    const std::vector<Outline> two{rectangleOutline(RECT{0, 0, 100, 40}), Outline{{5, 5}, {30, -2}, {12, 33}}};
    const std::vector<uint8_t> clip = writeOutlineFormat(two);
    // Each outline takes a 4-byte head and 8 bytes for each point: 4 + 4 * 8 = 36 for the
    // rectangle and 4 + 3 * 8 = 28 for the triangle. With the 2-byte outline count in front that
    // makes 66.
    EXPECT_EQ(clip.size(), 2u + 4 * (1 + 9 * 1 + 2 * 3)) << "the size the copy gives the clipboard";
    const auto back = readOutlineFormat(clip);
    ASSERT_TRUE(back && sameOutlines(*back, two));

    // Changes only the outline count, stored low byte first, and leaves the outlines behind it as
    // they were. The count then promises more than the block holds.
    auto withCount = [&](uint16_t count) {
        std::vector<uint8_t> b = clip;
        b[0] = uint8_t(count);
        b[1] = uint8_t(count >> 8);
        return b;
    };
    std::vector<uint8_t> badMarker = clip;
    badMarker[2] = 0;
    // 1024 points are the most that one outline may have. The count lies low byte first at bytes 4
    // and 5, so 01 04 reads as 0x0401.
    std::vector<uint8_t> tooManyPoints = writeOutlineFormat({Outline(1024, POINT{1, 1})});
    tooManyPoints[4] = 0x01; // 1025 points
    tooManyPoints[5] = 0x04;
    struct Case {
        const char* what;
        std::vector<uint8_t> block;
        bool read;
    } cases[] = {
        {"empty", {}, false},
        {"no outline", {0, 0}, true},
        {"six outlines", withCount(6), false},
        {"one more outline than there is", withCount(3), false},
        {"cut short", std::vector<uint8_t>(clip.begin(), clip.end() - 1), false},
        {"another marker", badMarker, false},
        {"1025 points", tooManyPoints, false},
        {"1024 points", writeOutlineFormat({Outline(1024, POINT{1, 1})}), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readOutlineFormat(c.block).has_value(), c.read) << c.what;

    // The drag block: its fixed size, the start point, the document id at its end.
    const DragBlock drag{POINT{-3, 70}, two, 0xCAFE0001};
    std::vector<uint8_t> block = writeDragBlock(drag);
    // The size does not depend on how many outlines or points are carried, so a reader can refuse
    // a block by its length before it looks inside.
    ASSERT_EQ(block.size(), kDragBlockSize);
    const auto d = readDragBlock(block);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->start.x, -3);
    EXPECT_EQ(d->start.y, 70);
    EXPECT_EQ(d->sourceDocument, 0xCAFE0001u);
    EXPECT_TRUE(sameOutlines(d->outlines, two));
    EXPECT_FALSE(readDragBlock(std::span(block).first(kDragBlockSize - 1)).has_value());
    block[8] = 6;
    EXPECT_FALSE(readDragBlock(block).has_value()) << "six outlines";
    // The outline count is put back first, so that the next refusal comes from the point count of
    // the first outline and not from the count of six.
    block[8] = 2;
    block[12] = 0;
    block[13] = 0;
    EXPECT_FALSE(readDragBlock(block).has_value()) << "an outline without points";
}

TEST(PasteBlocksTest, PastedOutlinesScaleByResolutionAndMoveIntoThePage)
{
    using namespace kvview;
    // Pixels per metre times 0.0254, rounded to the nearest whole number: 11811 gives 299.9994 and
    // so 300. Zero stays 0 and means that no resolution is known.
    EXPECT_EQ(clipboardDpi(11811), 300);
    EXPECT_EQ(clipboardDpi(7874), 200);
    EXPECT_EQ(clipboardDpi(5905), 150) << "149.98 rounds up";
    EXPECT_EQ(clipboardDpi(0), 0);
    // The ratio is the resolution of the copied picture over that of the page, and the outline is
    // divided by it. The right edge may reach at most the page width less one: 150 to 250 on a
    // page 200 wide moves left by 51 to 99 to 199. That is also why a piece exactly as wide as the
    // page has no place.
    struct Case {
        const char* what;
        RECT box;
        double ratio;
        std::optional<RECT> placed;
    } cases[] = {
        {"same resolution", {0, 0, 100, 40}, 1.0, RECT{0, 0, 100, 40}},
        {"300 into 150 dpi: half", {0, 0, 100, 40}, 2.0, RECT{0, 0, 50, 20}},
        {"past the right edge moves left", {150, 10, 250, 30}, 1.0, RECT{99, 10, 199, 30}},
        {"above the page moves down", {10, -15, 30, 5}, 1.0, RECT{10, 0, 30, 20}},
        {"as wide as the page does not fit", {0, 0, 200, 10}, 1.0, std::nullopt},
        {"no height", {0, 5, 30, 5}, 1.0, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto placed = placeOutline(rectangleOutline(c.box), c.ratio, 200, 100);
        ASSERT_EQ(placed.has_value(), c.placed.has_value()) << c.what;
        if (placed) {
            EXPECT_TRUE(sameOutlines({*placed}, {rectangleOutline(*c.placed)})) << c.what;
        }
    }
    // The first number is the new outlines, the second the pieces already floating: 5 + 25 = 30
    // just fits.
    EXPECT_TRUE(pasteFits(5, 25));
    EXPECT_FALSE(pasteFits(1, 30)) << "the 31st piece";
    // More than five outlines in one paste are refused even when no piece is floating yet.
    EXPECT_FALSE(pasteFits(6, 0));
}
