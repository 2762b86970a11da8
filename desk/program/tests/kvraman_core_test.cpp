// The desk's logic without a display: file utilities, the paper's arithmetic, the document list,
// the command line, and a folder of real documents loaded and followed through its changes.
#include "desk/program/deskfolder.h"
#include "desk/program/deskwatch.h"
#include "desk/program/kvracmdline.h"
#include "desk/program/kvracommands.h"
#include "desk/program/desktree.h"
#include "desk/program/deskedit.h"
#include "desk/program/deskdrag.h"
#include "desk/program/deskexport.h"
#include "desk/program/deskmagnifier.h"
#include "desk/program/deskoutput.h"
#include "platform/fileops/faultinject.h"
#include "desk/program/kvrashellutil.h"

#include "imaging/family/Mofedlib/mofedlib.h"
#include "desk/docfile/imfile.h"
#include "imaging/thumbnails/tests/zuvservice.h"
#include "platform/imagekit/imagekit.h"
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

namespace {

namespace fs = std::filesystem;
using namespace kvraman;

// Owns one fresh directory for as long as the object lives and removes the whole tree with it. It
// stays a plain local in the tests: a copy would hold the same path, and the first destructor to
// run would delete the directory under the other.
struct Scratch {
    fs::path dir;
    Scratch()
    {
        // mkdtemp overwrites the six X characters in place, so the template has to be a writable
        // array and not a pointer to a literal. The pointer it returns is this array; assigning it
        // to the path copies the text before the array goes out of scope.
        char t[] = "/tmp/kvraman_coreXXXXXX";
        dir = ::mkdtemp(t);
    }
    ~Scratch()
    {
        // The error_code overload reports failure through ec instead of throwing, and ec is then
        // ignored. An exception leaving a destructor would end the whole test program, while a
        // leftover directory harms no later case, since mkdtemp picks a new name.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// Creates the file or cuts an existing one to the given text. The stream is a temporary that
// closes at the end of the statement, so the content can be read by other code as soon as the call
// returns. The parent folder has to exist already.
void touch(const fs::path& p, const std::string& text = "x")
{
    std::ofstream(p) << text;
}

TEST(ShellUtil, EstimatePathLength)
{
    // With L = 200 the two formulas meet here: seven characters give 7 + 200 + 25 = 232, eight
    // give 2 * 8 + 200 + 18 = 234. The length n leaves out the last extension, so "a.b.tif" counts
    // as 3 characters and yields 3 + 2 + 25 = 30.
    const std::string folder200(200, 'f');
    struct Case {
        const char* name;
        std::string folder;
        const char* file;
        int expected;
    } cases[] = {
        {"seven characters: n + L + 25", folder200, "abcdefg.htm", 232},
        {"eight characters: 2n + L + 18", folder200, "abcdefgh.htm", 234},
        {"no extension counts the whole name", "/d", "abcdefghij", 2 * 10 + 2 + 18},
        {"only the last extension is cut", "/d", "a.b.tif", 3 + 2 + 25},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CKvraShellUtil::EstimatePathLength(c.folder, c.file), c.expected) << c.name;
}

TEST(ShellUtil, TempFolderNamesCountInBase36)
{
    struct Case {
        const char* name;
        std::vector<std::string> existing;
        const char* expected;
    } cases[] = {
        {"none yet", {}, "~kvtmp"},
        {"base taken", {"~kvtmp"}, "~kvtmp01"},
        {"after 09 comes 0A", {"~kvtmp", "~kvtmp01", "~kvtmp02", "~kvtmp03", "~kvtmp04", "~kvtmp05", "~kvtmp06",
                               "~kvtmp07", "~kvtmp08", "~kvtmp09"}, "~kvtmp0A"},
        {"a gap is used", {"~kvtmp", "~kvtmp02"}, "~kvtmp01"},
    };
    for (const Case& c : cases) {
        // A new directory for each row, because the result depends on which names already exist;
        // folders left by the row before would shift the answer.
        Scratch s;
        for (const std::string& e : c.existing) fs::create_directory(s.dir / e);
        // The buffer is input and output at once: it goes in holding the folder with a closing
        // slash and comes back with the chosen name appended. It therefore needs room for both
        // parts and the terminator.
        char buffer[260];
        std::snprintf(buffer, sizeof buffer, "%s/", s.dir.c_str());
        ASSERT_EQ(CKvraShellUtil::MakeTempFolderName(buffer), 0) << c.name;
        EXPECT_EQ(std::string(buffer), s.dir.string() + "/" + c.expected) << c.name;
    }
    // After 0Z comes 10.
    Scratch s;
    const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    // The bare name stands for number zero, so the loop below starts at 1 and makes 01 to 0Z. That
    // is 36 names in use, and 36 written in base 36 is 10, which the last check expects.
    fs::create_directory(s.dir / "~kvtmp");
    for (int i = 1; i < 36; ++i) fs::create_directory(s.dir / (std::string("~kvtmp0") + digits[i]));
    char buffer[260];
    std::snprintf(buffer, sizeof buffer, "%s/", s.dir.c_str());
    ASSERT_EQ(CKvraShellUtil::MakeTempFolderName(buffer), 0);
    EXPECT_EQ(fs::path(buffer).filename(), "~kvtmp10");
}

TEST(ShellUtil, PathsAndFolders)
{
    // Both outputs start with a recognisable word, so a call that finds no folder part can be seen
    // to leave them alone. Empty strings would not tell "untouched" from "cleared".
    std::string folder = "kept", name = "kept";
    EXPECT_EQ(CKvraShellUtil::SplitPath("bare.htm", folder, name), 0);
    EXPECT_EQ(folder + name, "keptkept") << "outputs untouched";
    EXPECT_EQ(CKvraShellUtil::SplitPath("/a/b/doc.htm", folder, name), 1);
    EXPECT_EQ(folder, "/a/b");
    EXPECT_EQ(name, "doc.htm");
    // Eight bytes hold "/abc" with its terminator (5 bytes) but not "/a-long-folder" (15 bytes),
    // so one buffer serves for the fitting case and the refused one.
    char parent[8];
    EXPECT_EQ(CKvraShellUtil::GetParentPath("/abc/def", parent, sizeof parent), 0);
    EXPECT_STREQ(parent, "/abc");
    EXPECT_EQ(CKvraShellUtil::GetParentPath("/a-long-folder/def", parent, sizeof parent), -1) << "does not fit";
    // The result is 0 for the same folder, with letter case and a closing slash ignored. The
    // "sub2" pair guards against comparing by prefix, which would take it for "sub".
    EXPECT_EQ(CKvraShellUtil::IsOtherFolder("/Desk/Sub/", "/desk/sub"), 0);
    EXPECT_EQ(CKvraShellUtil::IsOtherFolder("/desk/sub2", "/desk/sub"), 1);

    // Copy keeps the tree and refuses nothing already there; delete takes read-only entries too;
    // the clean-up takes only the desk's temporary folders.
    Scratch s;
    fs::create_directories(s.dir / "src/inner");
    touch(s.dir / "src/a.htm", "A");
    touch(s.dir / "src/inner/p.tif", "P");
    EXPECT_EQ(CKvraShellUtil::CopyFolder((s.dir / "src").string(), (s.dir / "dst").string()), 1);
    std::ifstream in(s.dir / "dst/inner/p.tif");
    std::string copied;
    in >> copied;
    EXPECT_EQ(copied, "P");
    ::chmod((s.dir / "dst/inner/p.tif").c_str(), 0444);
    ::chmod((s.dir / "dst/inner").c_str(), 0555);
    // The two mode changes above matter here: removing p.tif needs write permission on "inner",
    // which 0555 takes away, so the deletion has to give the permission back before it can empty
    // the folder.
    EXPECT_EQ(CKvraShellUtil::DeleteFolder((s.dir / "dst").string()), 1);
    EXPECT_FALSE(fs::exists(s.dir / "dst"));

    // The nested "~gr" makes the clean-up remove a folder that is not empty; a plain single-level
    // removal would fail on it.
    fs::create_directories(s.dir / "tmp/~kvtmp/~gr");
    fs::create_directories(s.dir / "tmp/~kvtmp0A");
    fs::create_directories(s.dir / "tmp/other");
    touch(s.dir / "tmp/~kvtmpfile");
    CKvraShellUtil::CleanTempFolders((s.dir / "tmp").string());
    EXPECT_FALSE(fs::exists(s.dir / "tmp/~kvtmp"));
    EXPECT_FALSE(fs::exists(s.dir / "tmp/~kvtmp0A"));
    EXPECT_TRUE(fs::exists(s.dir / "tmp/other"));
    EXPECT_TRUE(fs::exists(s.dir / "tmp/~kvtmpfile")) << "a file of that name is not a desk folder";
}

TEST(CommandLine, ScanRequestAndFolderWords)
{
    Scratch s;
    fs::create_directories(s.dir / "My Documents");
    // The folder's path cut at its space, as a shell passes an unquoted path in two arguments.
    // Joining "<dir>/My" and "Documents" with one space gives back the existing folder "My
    // Documents".
    const std::string first = (s.dir / "My").string();
    // Path and completeness are separate results: words that name no folder are still joined and
    // returned in the path, with the complete flag false, so a caller has to look at the flag
    // before treating the path as a folder.
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool scan;
        std::string path;
        bool complete;
    } cases[] = {
        {"STI prefix asks for a scan", {"-StiDevice:{x}"}, true, "", false},
        {"Ls2 asks for a scan", {"/Ls2"}, true, "", false},
        {"Ls, desktop, trash, c change nothing", {"/Ls", "-desktop", "-trash", "-c"}, false, "", false},
        {"a folder as two words", {first, "Documents"}, false, (s.dir / "My Documents").string(), true},
        {"a folder as one word", {(s.dir / "My Documents").string()}, false, (s.dir / "My Documents").string(), true},
        {"words that name no folder", {first, "Nothing"}, false, first + " Nothing", false},
        {"an unknown flag stops collecting", {"-x", (s.dir / "My Documents").string()}, false, "", false},
    };
    for (const Case& c : cases) {
        // The first slot is the program's name, which the parser is expected to skip. The other
        // pointers refer into the strings of c.args; they stay valid because those strings are not
        // changed while argv is in use.
        std::vector<const char*> argv{"KvraMan"};
        for (const std::string& a : c.args) argv.push_back(a.c_str());
        const CKvraCommandLineInfo info = parseKvraCommandLine(int(argv.size()), argv.data());
        EXPECT_EQ(info.scanRequest, c.scan) << c.name;
        EXPECT_EQ(info.path, c.path) << c.name;
        EXPECT_EQ(info.pathComplete, c.complete) << c.name;
    }
}

// Builds a tile as a loaded document would have it, with ".htm" on the file name and the bare name
// for display. The caller gets the ownership and normally passes it on to AddTile. Tests give
// other state bits to make tiles that are absent or inert.
std::unique_ptr<DeskTile> tileOf(const char* name, RECT r, uint32_t state = kTilePresent)
{
    auto t = std::make_unique<DeskTile>();
    t->fileName = std::string(name) + ".htm";
    t->displayName = name;
    t->rect = r;
    t->state = state;
    return t;
}

TEST(Paper, PlacingTilesAndTheExtent)
{
    // A row fills from (20, 20) in steps of the tile width + 20; a tile that would pass the
    // visible right edge starts a row 20 pixels below the lowest tile.
    PaperLayout paper;
    CKvraDeskNameList list;
    // Visible size 500 x 400, not scrolled. The first two tiles end at x = 220 and 440. A third of
    // width 200 would start at 460 and end at 660, past 500, so it opens a row at 170 + 20 = 190,
    // below the taller second tile.
    const ViewArea view{500, 400, 0, 0};
    struct Step {
        int32_t w, h;
        POINT expected;
    } steps[] = {{200, 100, {20, 20}}, {200, 150, {240, 20}}, {200, 100, {20, 190}}, {100, 50, {240, 190}}};
    for (const Step& st : steps) {
        auto t = tileOf("t", RECT{0, 0, st.w, st.h});
        // The tile is placed before it joins the list, and the emptiness of the list tells whether
        // it is the first one. The rectangle has to be checked before the move into AddTile, after
        // which t holds nothing.
        placeNewTile(paper, *t, list.empty(), view);
        EXPECT_EQ(t->rect.left, st.expected.x);
        EXPECT_EQ(t->rect.top, st.expected.y);
        list.AddTile(std::move(t));
    }
    // The extent keeps 20 pixels beyond the outermost edges: right edge 440 + 20 = 460, and the
    // third tile's bottom 290 + 20 = 310.
    EXPECT_EQ(paper.extent.cx, 460);
    EXPECT_EQ(paper.extent.cy, 310);

    // The same two edges give different widths depending on list order. An edge inside the current
    // width changes nothing, one beyond it sets the width to edge + 20. So 100 gives 120 and 115
    // then fits; 115 first gives 135 and 100 fits. Sorting the list before the calculation would
    // change the result.
    struct Case {
        const char* name;
        std::vector<RECT> rects;
        int32_t width;
    } cases[] = {
        {"right edges 100 then 115", {{20, 20, 100, 50}, {20, 60, 115, 90}}, 120},
        {"right edges 115 then 100", {{20, 60, 115, 90}, {20, 20, 100, 50}}, 135},
    };
    for (const Case& c : cases) {
        CKvraDeskNameList l;
        for (const RECT& r : c.rects) l.AddTile(tileOf("x", r));
        // A large inert tile that has to be passed over; if it counted, the width would be 920 in
        // both rows.
        l.AddTile(tileOf("inert", RECT{0, 0, 900, 900}, kTileInert));
        PaperLayout p;
        recalcExtent(p, l);
        EXPECT_EQ(p.extent.cx, c.width) << c.name;
    }
}

TEST(Paper, ScrollIntoView)
{
    // The visible area: 400 x 300 at scroll position (100, 50), i.e. paper (100..500, 50..350).
    const ViewArea view{400, 300, 100, 50};
    // The move is the shift of the tile on the screen: positive brings in what lies left or above.
    // A tile ending at 560 needs 500 - 560 = -60. When the tile is larger than the view, the shift
    // stops where its left or top edge meets the view's: 300..700 would need -350 but stops at 50
    // - 300 = -250.
    struct Case {
        const char* name;
        RECT tile;
        POINT move;
    } cases[] = {
        {"wholly inside", {120, 60, 300, 200}, {0, 0}},
        {"left of it", {40, 60, 200, 200}, {60, 0}},
        {"right of it", {420, 100, 560, 200}, {-60, 0}},
        {"wider than it, reaching right", {200, 100, 700, 200}, {-100, 0}},
        {"wider than it, its left brought in", {150, 100, 600, 200}, {-50, 0}},
        {"wider than both edges", {20, 100, 900, 200}, {80, 0}},
        {"above and below", {120, 10, 300, 400}, {0, 40}},
        {"below", {120, 300, 300, 420}, {0, -70}},
        {"taller, below", {120, 300, 300, 700}, {0, -250}},
    };
    for (const Case& c : cases) {
        const POINT d = scrollIntoView(c.tile, view);
        EXPECT_EQ(d.x, c.move.x) << c.name;
        EXPECT_EQ(d.y, c.move.y) << c.name;
    }
}

TEST(Paper, NextPositionAndArrange)
{
    CKvraDeskNameList list;
    PaperLayout paper;
    // An empty list sets the next position back to the starting corner, whatever the paper held
    // before.
    recalcNextPosition(paper, list);
    EXPECT_EQ(paper.next.x, 20);
    EXPECT_EQ(paper.next.y, 20);
    list.AddTile(tileOf("a", RECT{20, 20, 220, 120}));
    list.AddTile(tileOf("b", RECT{240, 30, 300, 90}));
    list.AddTile(tileOf("c", RECT{20, 140, 120, 200}));
    list.AddTile(tileOf("d", RECT{140, 150, 180, 190}));
    recalcNextPosition(paper, list);
    // The position follows the last tile, d: 20 to the right of its right edge 180, and on its own
    // top 150. The row's first tile c starts at 140, so the top is not taken from the start of the
    // row.
    EXPECT_EQ(paper.next.x, 200);
    EXPECT_EQ(paper.next.y, 150);

    // Arranged in a client width of 500, tiles 200 wide stand two to a row at 20 and 240; the
    // next row starts 20 below the lowest tile of the rows so far.
    CKvraDeskNameList grid;
    const int32_t heights[] = {100, 150, 80, 60, 90};
    for (int32_t h : heights) grid.AddTile(tileOf("g", RECT{0, 0, 200, h}));
    std::vector<RECT> moved;
    // The callback runs once per tile after its rectangle is set, in list order, so the vector
    // records the final places. Row two starts at 170 + 20 = 190 under the 150 high tile, row
    // three at 270 + 20 = 290 under the 80 high one.
    arrangeTiles(paper, grid, 500, [&](DeskTile& t) { moved.push_back(t.rect); });
    const POINT expected[] = {{20, 20}, {240, 20}, {20, 190}, {240, 190}, {20, 290}};
    ASSERT_EQ(moved.size(), 5u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(moved[size_t(i)].left, expected[i].x) << i;
        EXPECT_EQ(moved[size_t(i)].top, expected[i].y) << i;
    }
    // The fifth tile ends at 220, so the following one would go 20 further right on the same row.
    // Arranging leaves the paper ready for the next new tile.
    EXPECT_EQ(paper.next.x, 240);
    EXPECT_EQ(paper.next.y, 290);
}

TEST(Paper, TileSizes)
{
    const TileMetrics m{16, 2, 50};
    // For one page the wider of thumbnail and name counts, plus 6: 90 gives 96 and a name of 140
    // gives 146. With several pages the 90 wide thumbnail gets the 112 that the page controls
    // need, while the 120 wide one goes beyond that to 135.
    struct Case {
        const char* name;
        int32_t pages, w, h, nameWidth;
        SIZE expected;
    } cases[] = {
        {"one page: thumbnail + 6", 1, 90, 128, 40, {96, 128 + 16 + 4 + 4}},
        {"one page: a long name widens it", 1, 90, 128, 140, {146, 152}},
        {"several pages: 29 pixels lower", 3, 90, 128, 40, {112, 128 + 16 + 4 + 33}},
        {"several pages: thumbnail + 9 when wider", 2, 120, 128, 40, {135, 181}},
    };
    for (const Case& c : cases) {
        const SIZE s = tileSize(c.pages, c.w, c.h, c.nameWidth, m);
        EXPECT_EQ(s.cx, c.expected.cx) << c.name;
        EXPECT_EQ(s.cy, c.expected.cy) << c.name;
    }
    // The controls fill the width of 112 between margins of 3: the first starts at 3, the middle
    // field covers 31 to 81, which is the 50 of the metrics, and the last ends at 112 - 3 = 109.
    // Their top lies 22 above the tile's bottom.
    const std::vector<RECT> controls = pageControls(SIZE{112, 181}, m);
    ASSERT_EQ(controls.size(), 5u);
    EXPECT_EQ(controls[0].left, 3);
    EXPECT_EQ(controls[0].top, 159);
    EXPECT_EQ(controls[2].left, 31);
    EXPECT_EQ(controls[2].right, 81);
    EXPECT_EQ(controls[4].right, 109);
}

TEST(Paper, PageButtons)
{
    // Pages count from 1, which leaves 0 free to mean "stay where you are". The four rows at
    // either end expect that 0 and not the current page number, so a caller can skip the redraw
    // and the write.
    struct Case {
        const char* name;
        int button;
        int32_t current, count, expected;
    } cases[] = {
        {"previous on page 1 changes nothing", 149, 1, 3, 0},
        {"next on the last page changes nothing", 150, 3, 3, 0},
        {"first on page 1 changes nothing", 148, 1, 3, 0},
        {"last on the last page changes nothing", 151, 3, 3, 0},
        {"next", 150, 1, 3, 2},
        {"previous", 149, 3, 3, 2},
        {"first", 148, 3, 3, 1},
        {"last", 151, 1, 3, 3},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pageAfter(pageKindOfButton(c.button), c.current, c.count), c.expected) << c.name;
}

TEST(Paper, RubberBand)
{
    // A click needs both a short time and a band under 2 pixels in each direction; 1 pixel of
    // jitter is tolerated. Shift is looked at once the release counts as a band, which is why
    // quick and still with Shift remains a click.
    struct Case {
        const char* name;
        int elapsed;
        RECT band;
        bool shift;
        BandResult expected;
    } cases[] = {
        {"quick and still: a click", 100, {50, 50, 51, 51}, false, BandResult::Click},
        {"quick and still with Shift: still a click", 100, {50, 50, 50, 50}, true, BandResult::Click},
        {"slow: a band", 900, {50, 50, 51, 51}, false, BandResult::Select},
        {"2 pixels wide: a band", 100, {50, 50, 52, 51}, false, BandResult::Select},
        {"a band with Shift keeps the selection", 100, {10, 10, 90, 90}, true, BandResult::Keep},
    };
    for (const Case& c : cases) EXPECT_EQ(bandReleased(c.elapsed, 500, c.band, c.shift), c.expected) << c.name;

    // The cursor is dragged up and left past the corner from an anchor outside the area as well.
    // The result has its edges in order and is held inside the 380 x 250 area: 3 from the left, 1
    // from the top, and 380 - 3 = 377 and 250 - 3 = 247 at the far sides.
    const RECT clamped = bandRect(POINT{400, 300}, POINT{-20, -5}, 380, 250);
    EXPECT_EQ(clamped.left, 3);
    EXPECT_EQ(clamped.top, 1);
    EXPECT_EQ(clamped.right, 377);
    EXPECT_EQ(clamped.bottom, 247);

    CKvraDeskNameList list;
    list.AddTile(tileOf("inside", RECT{20, 20, 60, 60}));
    list.AddTile(tileOf("touching", RECT{100, 20, 140, 60}));
    // Same rectangle as the first tile, but inert: it lies in the band and must still not be
    // selected, since a hidden tile that is selected would be taken along by the next command.
    list.AddTile(tileOf("inert", RECT{20, 20, 60, 60}, kTilePresent | kTileInert));
    selectInRect(list, RECT{30, 30, 100, 40});
    EXPECT_TRUE(list.IsSelected(&list.tile(0)));
    EXPECT_FALSE(list.IsSelected(&list.tile(1))) << "a band ending at the left edge does not meet it";
    EXPECT_FALSE(list.IsSelected(&list.tile(2)));
}

TEST(NameList, SelectionSortAndRemoval)
{
    CKvraDeskNameList list;
    std::vector<std::string> destroyed;
    // The hook receives the tile while it can still be read. The name is copied out because the
    // tile does not outlive its removal.
    list.onRemove = [&](DeskTile& t) { destroyed.push_back(t.displayName); };
    list.AddTile(tileOf("Report", RECT{300, 20, 400, 100}));
    list.AddTile(tileOf("report", RECT{20, 200, 100, 300}));
    // State 0 means the present bit is not set. Selecting this tile by name is allowed but has no
    // effect on the counts or on the name query.
    list.AddTile(tileOf("Gone", RECT{20, 20, 100, 100}, 0));
    list.AddTile(tileOf("Memo", RECT{20, 20, 100, 100}));

    list.SelectByName("REPORT", true);
    EXPECT_EQ(list.SelectedShownCount(), 2) << "names differing in case are one name";
    list.SelectByName("gone", true);
    EXPECT_EQ(list.IsSelectedName("Gone"), 0) << "a tile of no present document never counts";
    EXPECT_EQ(list.SelectedShownCount(), 2);
    EXPECT_EQ(selectionText(2), "2個のファイルが選択されています。");

    // Order is by top, then by left: both tiles at (20, 20) come first, then (300, 20), then (20,
    // 200). Gone and Memo share a position and keep the order in which they were added.
    list.SortByPosition();
    const char* order[] = {"Gone", "Memo", "Report", "report"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(list.tile(i).displayName, order[i]) << i;

    // The path is matched without regard to case, and the result says whether a tile went. The
    // miss on the next line must not fire the removal hook, so the list of destroyed names holds
    // Memo alone.
    EXPECT_EQ(list.RemoveByPath("/d", "/d/MEMO.htm"), 1);
    EXPECT_EQ(list.RemoveByPath("/d", "/d/none.htm"), 0);
    EXPECT_EQ(destroyed, std::vector<std::string>{"Memo"});
}

TEST(Commands, EnablingRules)
{
    // Starts from a state in which the ordinary commands are enabled, one of three documents
    // selected, and applies one alteration. Each row then shows the effect of just the fields it
    // sets.
    auto with = [](auto change) {
        DeskCommandState s;
        s.selected = 1;
        s.documents = 3;
        change(s);
        return s;
    };
    struct Case {
        const char* name;
        uint16_t id;
        DeskCommandState state;
        bool enabled;
    } cases[] = {
        {"print with one selected", 40007, with([](auto&) {}), true},
        {"print greyed while busy", 40007, with([](auto& s) { s.busy = true; }), false},
        {"mail greyed with nothing selected", 40008, with([](auto& s) { s.selected = 0; }), false},
        {"server registration needs FTP", 40010, with([](auto&) {}), false},
        {"server registration with FTP", 40010, with([](auto& s) { s.ftp = true; }), true},
        {"group needs two", 40029, with([](auto&) {}), false},
        {"group with two", 40029, with([](auto& s) { s.selected = 2; }), true},
        {"rename needs exactly one", 40022, with([](auto& s) { s.selected = 2; }), false},
        {"page information needs exactly one", 40018, with([](auto& s) { s.selected = 2; }), false},
        {"ungroup needs a document of several pages", 40030, with([](auto&) {}), false},
        {"ungroup with several pages", 40030, with([](auto& s) { s.anySelectedMultiPage = true; }), true},
        {"undo without a pending operation", 40019, with([](auto&) {}), false},
        {"undo with one", 40019, with([](auto& s) { s.pendingUndo = true; }), true},
        {"hand-over refused while a dialog is open", 40000, with([](auto& s) { s.modal = true; }), false},
        {"settings refused during a name edit", 40001, with([](auto& s) { s.nameEdit = true; }), false},
        {"folder delete: not the desk folder", 40036, with([](auto&) {}), false},
        {"folder delete: a sub-folder", 40036, with([](auto& s) { s.rootSelected = false; }), true},
        {"folder create: list hidden", 40034, with([](auto& s) { s.folderListShown = false; }), false},
        {"folder create: list dragged to width 0", 40034, with([](auto& s) { s.folderListWidth = 0; }), false},
        {"link target only on the desk folder", 40035, with([](auto& s) { s.rootSelected = false; }), false},
        {"arrange needs a document", 40040, with([](auto& s) { s.documents = 0; }), false},
        {"image conversion when installed", 32869, with([](auto& s) { s.imageConversionInstalled = true; }), true},
        {"refresh always", 32867, with([](auto& s) { s.busy = true; }), true},
        {"tree context: delete refused on a drive root", 32865,
         with([](auto& s) { s.treeContextItem = true, s.contextIsDriveRoot = true; }), false},
    };
    for (const Case& c : cases) {
        // An id that is not in the command table gives a null pointer. The check has to be an
        // ASSERT because the following line dereferences it.
        const DeskCommand* command = findDeskCommand(c.id);
        ASSERT_NE(command, nullptr) << c.name;
        EXPECT_EQ(deskCommandEnabled(*command, c.state), c.enabled) << c.name;
    }
    DeskCommandState s;
    s.magnifier = true;
    s.folderListShown = false;
    EXPECT_TRUE(deskCommandChecked(*findDeskCommand(40041), s));
    EXPECT_FALSE(deskCommandChecked(*findDeskCommand(40039), s));

    // F2 and Delete follow the focus; nothing while a name is being edited.
    s = DeskCommandState{};
    // Two selected documents do not matter to the folder command 40037 but rule out 40022, which
    // needs exactly one. A result of 0 means the key does nothing.
    s.selected = 2;
    EXPECT_EQ(resolveRenameKey(s, true, false), 40037);
    EXPECT_EQ(resolveRenameKey(s, false, false), 0) << "two selected documents";
    s.selected = 1;
    EXPECT_EQ(resolveRenameKey(s, false, false), 40022);
    EXPECT_EQ(resolveRenameKey(s, true, true), 0);
    EXPECT_EQ(resolveDeleteKey(s, false), 40021);
    s.nameEdit = true;
    EXPECT_EQ(resolveDeleteKey(s, true), 0);
}

TEST(FolderTree, FoldersShownAndDeskFolders)
{
    // The ".files" ending marks the companion folder of a document and is matched in any letter
    // case. It has to be the whole ending: "a.filesx" is an ordinary folder and stays in the tree.
    struct Shown {
        const char* name;
        bool shown;
    } names[] = {{"Sub", true}, {"doc.files", false}, {"DOC.FILES", false}, {".hidden", false}, {"a.filesx", true}};
    for (const Shown& n : names) EXPECT_EQ(treeShowsFolder(n.name), n.shown) << n.name;

    Scratch s;
    fs::create_directories(s.dir / "desk/a/b");
    fs::create_directories(s.dir / "media/stick/work");
    fs::create_directories(s.dir / "desk2");
    const std::string desk = (s.dir / "desk").string();
    using kv::fileops::Volume;
    using kv::fileops::VolumeKind;
    // The removable volume is mounted below the fixed root, so its folders lie under both entries.
    // The one with the longer mount path has to win; stopping at "/" would take the stick for a
    // fixed disk.
    const std::vector<Volume> volumes{{"/", VolumeKind::Fixed},
                                      {(s.dir / "media/stick").string(), VolumeKind::Removable}};
    struct DeskCase {
        const char* name;
        std::string uf0;
        std::string expected;
    } deskCases[] = {
        {"a fixed folder is kept", desk, desk},
        {"a folder on removable media falls back", (s.dir / "media/stick/work").string(), "fallback"},
        {"the removable mount point itself falls back", (s.dir / "media/stick").string(), "fallback"},
        {"a missing folder falls back", (s.dir / "none").string(), "fallback"},
        {"empty falls back", "", "fallback"},
    };
    for (const DeskCase& c : deskCases) EXPECT_EQ(resolveDeskFolder(c.uf0, volumes, "fallback"), c.expected) << c.name;

    // The stored folder must lie within the desk folder, otherwise the desk folder itself is
    // shown. Inside it, missing levels are dropped one by one: a/gone/deeper, then a/gone, then a,
    // which exists. "desk2" guards against comparing text without the separator.
    struct ViewCase {
        const char* name;
        std::string stored;
        std::string expected;
    } viewCases[] = {
        {"inside and existing", desk + "/a/b", desk + "/a/b"},
        {"a missing folder walks up", desk + "/a/gone/deeper", desk + "/a"},
        {"the parent of the desk folder", s.dir.string(), desk},
        {"a sibling starting with the desk folder's name", (s.dir / "desk2").string(), desk},
        {"empty", "", desk},
    };
    for (const ViewCase& c : viewCases) EXPECT_EQ(resolveViewFolder(c.stored, desk), c.expected) << c.name;
}

TEST(FolderTree, CreateRenameSelect)
{
    Scratch s;
    const std::string desk = (s.dir / "desk").string();
    fs::create_directories(desk);
    std::vector<std::string> made;
    // Three calls on the same parent: the first gets the plain name, the following ones the number
    // 2 and 3 in brackets, since each finds the names made before it.
    for (int i = 0; i < 3; ++i) {
        const TreeResult r = createFolder(desk);
        ASSERT_EQ(r.message, 0);
        made.push_back(fs::path(r.path).filename().string());
    }
    EXPECT_EQ(made, (std::vector<std::string>{"新しいフォルダ", "新しいフォルダ(2)", "新しいフォルダ(3)"}));
    EXPECT_EQ(createFolder(desk + "/" + std::string(220, 'x')).message, kMsgFolderPathTooLong);

    EXPECT_NE(renameFolder(desk, "Other", desk).message, 0) << "the desk folder keeps its name";
    // A closing slash must not let the desk folder slip past the comparison with its own path.
    EXPECT_NE(renameFolder(desk + "/", "Other", desk).message, 0) << "also written with a slash";
    const TreeResult renamed = renameFolder(desk + "/新しいフォルダ", "Invoices", desk);
    EXPECT_EQ(renamed.message, 0);
    EXPECT_TRUE(fs::is_directory(desk + "/Invoices"));
    // Folder (2) was made by the loop above and still exists, so this rename would collide with
    // it. A nonzero message means that nothing was renamed.
    EXPECT_NE(renameFolder(desk + "/Invoices", "新しいフォルダ(2)", desk).message, 0) << "a name already taken";
    // An empty path counts as the desk folder too, so callers need not replace it before asking.
    EXPECT_TRUE(isRootFolder("", desk));
    EXPECT_FALSE(isRootFolder(desk + "/Invoices", desk));

    // The length is judged before the folder is looked for: 221 characters give the length message
    // although that folder does not exist either, while 220 pass on to the existence check and
    // fail there.
    struct SelectCase {
        const char* name;
        std::string folder;
        int message;
    } selects[] = {
        {"an existing folder", desk + "/Invoices", 0},
        {"a vanished folder", desk + "/Gone", kMsgFolderVanished},
        {"a path of 221 characters", "/" + std::string(220, 'p'), kMsgPathTooLongToShow},
        {"a path of 220 characters that is missing", "/" + std::string(219, 'p'), kMsgFolderVanished},
    };
    for (const SelectCase& c : selects) EXPECT_EQ(checkSelectFolder(c.folder), c.message) << c.name;
}

// A drag resting on one folder opens it once a second has passed (ticks every 200 ms); moving to
// another folder, or leaving, starts the second over. Each row: events in order, the folders opened.
TEST(FolderTree, HoverDuringADragOpensTheFolder)
{
    // One step of the pointer or the timer. The times are passed in, so the test needs no waiting
    // and can place a tick exactly one millisecond before the limit.
    struct Event {
        char what; // h: hover over folder at ms, t: tick at ms, l: leave
        const char* folder;
        uint32_t ms;
    };
    // In "opens once" the second hover over A comes after the opening and does not start a new
    // second, so the tick at 2400 stays silent. In "clock wrap" the time runs from 0xFFFFFF00 to
    // 0x2F0; the unsigned difference is 0x3F0 = 1008 ms, enough to open, where a signed or plain
    // comparison would fail.
    struct Case {
        const char* name;
        std::vector<Event> events;
        std::vector<std::string> opened;
    } cases[] = {
        {"rests a second", {{'h', "A", 0}, {'t', "", 200}, {'t', "", 999}, {'t', "", 1000}}, {"A"}},
        {"opens once", {{'h', "A", 0}, {'t', "", 1000}, {'h', "A", 1100}, {'t', "", 1200}, {'t', "", 2400}}, {"A"}},
        {"moving on starts over", {{'h', "A", 0}, {'h', "B", 800}, {'t', "", 1000}, {'t', "", 1799}, {'t', "", 1800}}, {"B"}},
        {"moving within the folder keeps the start", {{'h', "A", 0}, {'h', "A", 900}, {'t', "", 1000}}, {"A"}},
        {"leaving stops", {{'h', "A", 0}, {'l', "", 500}, {'t', "", 1200}}, {}},
        {"over no folder is leaving", {{'h', "A", 0}, {'h', "", 500}, {'t', "", 1200}}, {}},
        {"back after leaving starts over", {{'h', "A", 0}, {'l', "", 500}, {'h', "A", 600}, {'t', "", 1200}, {'t', "", 1600}}, {"A"}},
        {"clock wrap", {{'h', "A", 0xFFFFFF00u}, {'t', "", 0x2F0u}}, {"A"}},
    };
    for (const Case& c : cases) {
        TreeHoverExpand hover;
        std::vector<std::string> opened;
        for (const Event& e : c.events) {
            if (e.what == 'h') hover.hover(e.folder, e.ms);
            else if (e.what == 'l') hover.leave();
            else if (std::string f = hover.tick(e.ms); !f.empty()) opened.push_back(f);
        }
        EXPECT_EQ(opened, c.opened) << c.name;
    }
    TreeHoverExpand scaled;
    // Hovering over a new folder returns true, and the timer then runs. The opening at the tick
    // ends it, so a caller can stop its own timer once running() is false.
    EXPECT_TRUE(scaled.hover("A", 5));
    EXPECT_EQ(scaled.tick(5, 0), "A") << "a delay of 0 opens at the first tick";
    EXPECT_FALSE(scaled.running());
}

// ---- A folder of real documents ----------------------------------------------------------------

class FakeHost : public DeskPaperHost {
public:
    // Numbered messages and plain boxes are kept apart because callers use them for different
    // failures. Nothing is shown; the tests compare the contents and take two empty vectors as
    // proof of a quiet success.
    std::vector<std::pair<int, std::string>> messages;
    std::vector<std::string> boxes;
    // Net count: creation adds one and destruction takes one away, so after a load it equals the
    // number of tiles that have a window.
    int windows = 0;
    int suspended = 0;
    void message(int number, const std::string& text) override { messages.emplace_back(number, text); }
    void box(const std::string& text) override { boxes.push_back(text); }
    // Eight pixels for each byte of the name, so tile sizes do not depend on the fonts installed.
    // Names outside ASCII come out wider, since the length counts bytes and not characters.
    int32_t nameWidth(const std::string& name) override { return int32_t(name.size()) * 8; }
    TileMetrics metrics() override { return TileMetrics{16, 2, 50}; }
    ViewArea view() override { return area; }
    // Read anew on each call of view(), so a test can scroll or resize the window by assigning to
    // it between two steps.
    ViewArea area{800, 600, 0, 0};
    bool createWindow(DeskTile&) override
    {
        ++windows;
        return true;
    }
    void destroyWindow(DeskTile&) override { --windows; }
    void placeWindow(DeskTile&) override {}
    void repaint() override {}
    // Counts the requests to suspend; the matching resume adds nothing.
    void suspendWatches(bool s) override { suspended += s ? 1 : 0; }
    void pause(int) override {}
};

class DeskFolderTest : public zuvtest::ServiceFixture {
protected:
    std::string prefix() const override { return "kvraman_folder_"; }
    void SetUp() override
    {
        // The base fixture runs first because the folder built on here, dir, belongs to it. The
        // document library has to be open before a test makes its first document.
        zuvtest::ServiceFixture::SetUp();
        ASSERT_GE(OpenMofedlib(), 0);
        desk = dir / "desk";
        fs::create_directories(desk);
    }
    void TearDown() override
    {
        // Undone in the reverse order of SetUp: the library is closed while the folder it worked
        // in still exists.
        CloseMofedlib();
        zuvtest::ServiceFixture::TearDown();
    }
    // A document of `pages` TIFF pages made with the document library.
    void makeDocument(const std::string& name, int pages)
    {
        // The page images are made beside the desk folder and not in it. A loose image lying in
        // the desk would be turned into a document of its own at the next load.
        const fs::path work = dir / ("pages_" + name);
        fs::create_directories(work);
        // The library takes the page files as one block of fixed records of 520 bytes; page 3
        // starts at byte 1040. Zero filling leaves each path terminated, and a path has to be
        // shorter than 520 bytes to stay in its record.
        std::vector<char> list(size_t(pages) * 520, '\0');
        for (int p = 0; p < pages; ++p) {
            const fs::path page = work / (name + "_" + std::to_string(p + 1) + ".tif");
            makeTiff(page, 1);
            std::strcpy(list.data() + p * 520, page.c_str());
        }
        // Zero or more is success. A failed ASSERT leaves this helper and not the test that called
        // it, so the caller goes on without the document and fails at its own checks.
        ASSERT_GE(Mof_CreateMof((desk / (name + ".htm")).c_str(), list.data(), pages, 1), 0) << name;
    }
    // Reads the layout file through a new object on each call, so the result shows what is stored
    // on disk and not what the paper remembers. Sections are keyed by document name, so two of the
    // same name would count as one.
    std::map<std::string, RECT> layoutEntries()
    {
        CImMif mif(desk.c_str());
        MIF_INFO* entries = nullptr;
        const int n = mif.GetAllFileInfo(&entries);
        std::map<std::string, RECT> out;
        for (int i = 0; i < n; ++i)
            out[entries[i].name] = RECT{entries[i].left, entries[i].top, entries[i].right, entries[i].bottom};
        // The array was allocated by GetAllFileInfo and is the caller's to free. If nothing was
        // allocated the pointer is still null, which delete[] accepts.
        delete[] entries;
        return out;
    }
    fs::path desk;
};

TEST_F(DeskFolderTest, LoadsLayoutAndFolderAndFollowsChanges)
{
    makeDocument("placed", 1);
    makeDocument("unplaced", 3);
    makeDocument("unlisted", 2);
    makeTiff(desk / "scan.tif", 1);
    touch(desk / "~work.htm", "a work file of another program");
    {
        // The three sections cover the three cases of the load: one with a stored place, one whose
        // document does not exist, and one with left = -1. "unlisted" is left without a section.
        // The block ends this object before the paper opens the same layout file.
        CImMif mif(desk.c_str());
        MIF_INFO placed{};
        std::strcpy(placed.name, "placed.htm");
        placed.left = 300, placed.top = 200, placed.right = 400, placed.bottom = 350;
        mif.SetFileInfo(&placed);
        MIF_INFO stale{};
        std::strcpy(stale.name, "vanished.htm");
        stale.left = 20, stale.top = 20, stale.right = 80, stale.bottom = 80;
        mif.SetFileInfo(&stale);
        MIF_INFO unplaced{};
        std::strcpy(unplaced.name, "unplaced.htm");
        unplaced.left = -1;
        mif.SetFileInfo(&unplaced);
    }
    FakeHost host;
    DeskPaper paper(host);
    paper.LoadFolder(desk.string());
    EXPECT_EQ(paper.folderState(), kFolderWritable);
    EXPECT_TRUE(host.messages.empty()) << host.messages.front().first;

    // Pointers into the paper's list, good until a tile is removed; they are last used before the
    // first removal below. Indexing with an unknown name would add a null entry, which is why the
    // size and the names are checked first.
    std::map<std::string, const DeskTile*> tiles;
    for (std::size_t i = 0; i < paper.list().size(); ++i) tiles[paper.list().tile(i).fileName] = &paper.list().tile(i);
    ASSERT_EQ(tiles.size(), 4u) << "placed, unplaced, unlisted and the converted image";
    EXPECT_TRUE(tiles.count("scan.htm")) << "the image file became a document";
    EXPECT_EQ(tiles["placed.htm"]->rect.left, 300);
    EXPECT_EQ(tiles["placed.htm"]->rect.top, 200);
    // A left of -1 is placed anew: at the next position, beside the tile placed before it.
    EXPECT_EQ(tiles["unplaced.htm"]->rect.left, tiles["placed.htm"]->rect.right + 20);
    EXPECT_EQ(tiles["unplaced.htm"]->rect.top, 200);
    EXPECT_EQ(tiles["unplaced.htm"]->pageCount, 3);
    EXPECT_EQ(host.windows, 4);

    // The layout file as an outside INI reader sees it ("[ section ] key = value" lines).
    std::map<std::pair<std::string, std::string>, std::string> ini;
    {
        // A separate program reads the file, so a mistake that the library makes both in writing
        // and in reading cannot hide. The test needs crudini to be installed.
        auto out = kv::process::capture({"crudini", "--format=lines", "--get", (desk / kLayoutFileName).string()});
        ASSERT_TRUE(out && out->exitCode == 0);
        std::istringstream lines(out->text);
        for (std::string line; std::getline(lines, line);) {
            const auto close = line.find(" ] "), equals = line.find(" = ");
            // Lines of another form, such as a section header without a key, are passed over. For
            // "[ MIF ] FILENUM = 4" the bracket is found at 5 and the equals sign at 15: the
            // section is 3 characters from 2, the key 15 - 5 - 3 = 7 characters from 8, the value
            // starts at 18.
            if (line.rfind("[ ", 0) != 0 || close == std::string::npos || equals == std::string::npos) continue;
            ini[{line.substr(2, close - 2), line.substr(close + 3, equals - close - 3)}] = line.substr(equals + 3);
        }
    }
    ASSERT_EQ((ini[{"MIF", "FILENUM"}]), "4");
    // Maps name to left edge by walking FILE1 to FILE4. That finds all four documents only if the
    // sections are numbered without a gap, so dropping the stale section must not leave a hole in
    // the numbers.
    std::map<std::string, std::string> lefts;
    for (int i = 1; i <= 4; ++i)
        lefts[ini[{"FILE" + std::to_string(i), "NAME"}]] = ini[{"FILE" + std::to_string(i), "LEFT"}];
    EXPECT_EQ(lefts.count("vanished.htm"), 0u) << "the stale section is removed";
    EXPECT_EQ(lefts["placed.htm"], "300");
    EXPECT_EQ(lefts["unlisted.htm"], std::to_string(tiles["unlisted.htm"]->rect.left)) << "the unlisted document is listed";
    EXPECT_EQ(lefts["scan.htm"], std::to_string(tiles["scan.htm"]->rect.left));

    auto entries = layoutEntries();
    EXPECT_FALSE(entries.count("vanished.htm")) << "the stale section is removed";
    EXPECT_TRUE(entries.count("unlisted.htm")) << "the unlisted document gets its section";
    EXPECT_EQ(entries["unlisted.htm"].left, tiles["unlisted.htm"]->rect.left);
    EXPECT_TRUE(entries.count("scan.htm"));

    // Changes reported by the watch's handlers: a removed document loses its tile and section,
    // a work file never gets one, a rename keeps the tile with an unplaced section.
    fs::remove(desk / "unlisted.htm");
    fs::remove_all(desk / "unlisted.files");
    // The handler is called directly, without a running watch. It is told after the fact: the file
    // is already gone from disk when it runs.
    paper.OnFileRemoved((desk / "unlisted.htm").string());
    EXPECT_EQ(paper.list().FindByFileName("unlisted.htm"), nullptr);
    EXPECT_FALSE(layoutEntries().count("unlisted.htm"));
    paper.OnFileAdded((desk / "~work.htm").string());
    EXPECT_EQ(paper.list().FindByFileName("~work.htm"), nullptr);

    // The document is renamed on disk first and then reported. This handler takes bare file names,
    // unlike the added and removed ones above, which take full paths.
    ASSERT_EQ(Mof_RenameMof((desk / "placed.htm").c_str(), (desk / "moved.htm").c_str()), 0);
    paper.OnFileRenamed("placed.htm", "moved.htm");
    const DeskTile* moved = paper.list().FindByFileName("moved.htm");
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(moved->rect.left, 300) << "the tile stays where it was";
    entries = layoutEntries();
    EXPECT_FALSE(entries.count("placed.htm"));
    ASSERT_TRUE(entries.count("moved.htm"));
    EXPECT_EQ(entries["moved.htm"].left, 0) << "the new name's section has no position";
    // Four tiles after the load, less the removed one. The rename neither added nor dropped a
    // tile.
    EXPECT_EQ(paper.list().size(), 3u);
}

TEST_F(DeskFolderTest, LongPathsAreRefusedOnceAndTheScanGoesOn)
{
    // A name of n characters makes the estimate 2n + L + 18: pick n so that it reaches 256.
    const int n = (256 - int(desk.string().size()) - 18 + 1) / 2;
    // Names of seven characters or fewer are estimated by the other formula, n + L + 25, so the
    // calculation above would not hold for them.
    ASSERT_GT(n, 7);
    makeTiff(desk / (std::string(size_t(n), 'l') + ".tif"), 1);
    makeTiff(desk / "short.tif", 1);
    FakeHost host;
    DeskPaper paper(host);
    paper.LoadFolder(desk.string());
    // One message for the one long name. The scan does not stop there, and the short image still
    // becomes a document.
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, kMsgPathTooLong);
    EXPECT_NE(paper.list().FindByFileName("short.htm"), nullptr);
}

TEST_F(DeskFolderTest, ReadOnlyFolderHasStateOne)
{
    // Permission bits do not bind the superuser, so the folder would count as writable and the
    // expected state could not arise.
    if (::geteuid() == 0) GTEST_SKIP() << "the superuser may write anywhere";
    makeDocument("doc", 1);
    ::chmod(desk.c_str(), 0555);
    FakeHost host;
    DeskPaper paper(host);
    paper.LoadFolder(desk.string());
    // These checks are EXPECTs, so a failure still reaches the mode change at the end. Without it
    // the folder would stay read-only and the clean-up could not remove the document in it.
    EXPECT_EQ(paper.folderState(), kFolderReadOnly);
    EXPECT_EQ(paper.list().size(), 1u);
    ::chmod(desk.c_str(), 0755);
}

// The user-interface thread of the test: posted work waits here until the test runs it.
class PostQueue {
public:
    DeskWatch::Post post()
    {
        // The returned function keeps a pointer to this queue and may be called from another
        // thread, hence the lock. The queue has to outlive whatever holds the function; in the
        // tests it is declared before the watch and so destroyed after it.
        return [this](std::function<void()> f) {
            std::lock_guard lock(m_mutex);
            m_queue.push_back(std::move(f));
            m_cv.notify_all();
        };
    }
    // Runs posted work until `done` holds or the time is up.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(5))
    {
        // One deadline for the whole call, however many pieces of work arrive. With a condition
        // that never holds, the call simply runs what comes in for the given time, which the tests
        // use to drain late events.
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            std::unique_lock lock(m_mutex);
            // False means that the time is up and the queue still empty; the condition gets one
            // last look. It is evaluated with the lock held here, so it must not post work itself.
            if (!m_cv.wait_until(lock, end, [&] { return !m_queue.empty(); })) return done();
            auto f = std::move(m_queue.front());
            m_queue.pop_front();
            // The lock is released before the work runs. The work may post again, and taking this
            // mutex a second time on one thread is not allowed; the other thread would also be
            // held up meanwhile.
            lock.unlock();
            f();
        }
        return true;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<std::function<void()>> m_queue;
};

TEST_F(DeskFolderTest, WatchFollowsOtherProgramsAndDebouncesWrites)
{
    makeDocument("first", 1);
    FakeHost host;
    DeskPaper paper(host);
    paper.LoadFolder(desk.string());
    ASSERT_EQ(paper.list().size(), 1u);

    PostQueue ui;
    // The timers running now, the most that ever ran at once, and the number of starts. The peak
    // is what shows whether a burst of writes is gathered on a single timer.
    int armed = 0, maxArmed = 0, arms = 0;
    // A pair of callbacks that start and cancel a timer; no real timer exists. Cancelling is
    // allowed when none runs, so the count is held at 0 and a spare cancel cannot hide a later
    // second start.
    DeskWatch watch(paper, ui.post(),
                    DeskWatch::Timer{[&](int) { ++arms, ++armed, maxArmed = std::max(maxArmed, armed); },
                                     [&]() { armed = std::max(0, armed - 1); }});
    ASSERT_TRUE(watch.start(desk.string()));

    // A document pair copied in by another program gets its tile; a work file never does.
    const fs::path other = dir / "elsewhere";
    fs::create_directories(other);
    {
        // makeDocument writes to whatever folder desk names, so it is pointed elsewhere for one
        // call and then set back. The document comes into being outside the watched folder and
        // enters it through the copy below.
        const fs::path keep = desk;
        desk = other;
        makeDocument("copied", 2);
        desk = keep;
    }
    touch(desk / "~work", "temporary");
    // cp works through its arguments in order, so the companion folder with the pages is in place
    // before the document file appears and is reported.
    auto copied = kv::process::run({"cp", "-r", (other / "copied.files").string(), (other / "copied.htm").string(),
                                    desk.string()});
    ASSERT_TRUE(copied && *copied == 0) << "copied by another process";
    EXPECT_TRUE(ui.runUntil([&] { return paper.list().FindByFileName("copied.htm") != nullptr; }));
    EXPECT_EQ(paper.list().FindByFileName("~work"), nullptr);

    // Deleted by another program: the tile goes.
    fs::remove(desk / "first.htm");
    EXPECT_TRUE(ui.runUntil([&] { return paper.list().FindByFileName("first.htm") == nullptr; }));

    // Ten writes in half a second leave one timer armed.
    ui.runUntil([] { return false; }, std::chrono::milliseconds(100));
    arms = 0;
    for (int i = 0; i < 10; ++i) {
        std::ofstream(desk / "copied.htm", std::ios::app) << "\n";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Waits for the first start, then goes on for another 200 ms so that further starts, if there
    // are any, can raise the peak before it is checked.
    ui.runUntil([&] { return arms >= 1; });
    ui.runUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_GE(arms, 1);
    EXPECT_EQ(maxArmed, 1);
    EXPECT_TRUE(watch.updatePending());
    // The test plays the expiry by hand. Afterwards the running count is 0, which it can reach
    // solely through the cancel callback, so the expiry also has to release its timer.
    watch.timerExpired();
    EXPECT_FALSE(watch.updatePending());
    EXPECT_EQ(armed, 0);

    // Stopped (the desk's own commands run so): nothing is followed.
    watch.stop();
    // Made in the watched folder while the watch is stopped. The 300 ms of running posted work
    // give an event the chance to arrive before its absence is checked.
    makeDocument("own", 1);
    ui.runUntil([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(paper.list().FindByFileName("own.htm"), nullptr);
}

// ---- Edits and their one-level undo ------------------------------------------------------------

class DeskEditTest : public DeskFolderTest {
public:
    // The members are public because the tables of edits in the tests call them through a
    // reference to this class, which C++ does not permit for protected members from a derived
    // test.
    void SetUp() override
    {
        DeskFolderTest::SetUp();
        // The backups lie beside the desk folder, so neither a load nor the comparison of the
        // folder with its snapshot sees them.
        backups = dir / "private";
        fs::create_directories(backups);
    }
    void load() { paper.LoadFolder(desk.string()); }
    // The name has to be in the list, as the result is dereferenced. Two tiles can carry the same
    // file name while an edit is pending, one of them hidden, so tests that need the shown one
    // search the list themselves.
    DeskTile& tile(const std::string& name)
    {
        DeskTile* t = paper.list().FindByFileName(name);
        EXPECT_NE(t, nullptr) << name;
        return *t;
    }
    void select(std::initializer_list<const char*> names)
    {
        // The old selection is cleared first, so the result is exactly the names given. An empty
        // list leaves nothing selected.
        for (std::size_t i = 0; i < paper.list().size(); ++i) paper.list().SetSelected(&paper.list().tile(i), false);
        for (const char* n : names) paper.list().SetSelected(&tile(n), true);
    }
    // The documents and companion folders as they stand, to compare with `diff -r` later.
    void snapshot()
    {
        // The earlier snapshot has to go first; files that no longer exist on the desk would
        // otherwise stay in it and show up as differences.
        fs::remove_all(dir / "snapshot");
        fs::copy(desk, dir / "snapshot", fs::copy_options::recursive);
    }
    // diff -r of the folder against the snapshot, the layout file aside: "" when identical.
    std::string differences()
    {
        // diff exits with 0 when the trees agree and with another number when they differ or it
        // cannot read them; in that case its text is returned, so the failure message names the
        // files. The layout file is left out, since an undo need not restore it byte for byte.
        auto out = kv::process::capture({"diff", "-r", "--exclude=" + std::string(kLayoutFileName),
                                         (dir / "snapshot").string(), desk.string()});
        EXPECT_TRUE(out.has_value());
        return out && out->exitCode == 0 ? std::string() : (out ? out->text : "diff failed");
    }
    // Shown (not hidden) tiles, by file name.
    std::set<std::string> shown()
    {
        std::set<std::string> out;
        for (std::size_t i = 0; i < paper.list().size(); ++i)
            if (!paper.list().tile(i).inert()) out.insert(paper.list().tile(i).fileName);
        return out;
    }
    std::set<std::string> selected()
    {
        std::set<std::string> out;
        for (std::size_t i = 0; i < paper.list().size(); ++i)
            if (paper.list().at(i).selected) out.insert(paper.list().tile(i).fileName);
        return out;
    }
    int pages(const std::string& name)
    {
        MOF_INF info{};
        return Mof_GetMofInf((desk / name).c_str(), &info) == 0 ? int(info.pageCount) : -1;
    }
    // Deskew and despeckle through a stand-in correction: a page of kind 1 gets its page file
    // changed, every other page is left alone. Page 2 of every document is of kind 2.
    static DeskEditLibrary withCorrection(std::vector<int>* corrected)
    {
        // The standard library with two functions replaced. The vector is filled through the
        // pointer, so it has to outlive the copy that the edits hold.
        DeskEditLibrary lib = DeskEditLibrary::standard();
        lib.pageKind = [](const char*, int page) { return page == 2 ? 2 : 1; };
        lib.correct = [corrected](const char* document, int page, int) {
            // Appending text to the page file makes its bytes differ, so an undo that failed to
            // restore the page would be seen by diff. The page number is recorded after the write;
            // a page that cannot be found gives -1.
            char file[260] = {};
            if (Mof_GetPageInf(document, page, file, nullptr) != 0) return -1;
            std::ofstream(CKvraShellUtil::CompanionFolder(document) + "/" + file, std::ios::app) << "corrected";
            corrected->push_back(page);
            return 0;
        };
        return lib;
    }

    FakeHost host;
    // Built with the host, so the host has to be declared above it: members are constructed in the
    // order of declaration and destroyed in reverse.
    DeskPaper paper{host};
    fs::path backups;
};

TEST_F(DeskEditTest, UndoPutsEveryDocumentBackByteForByte)
{
    std::vector<int> corrected;
    using Edit = std::function<void(DeskEdits&, DeskEditTest&)>;
    // The count follows the kind: a group records one more than its members (3 give 4), an ungroup
    // one more than the pages (3 give 4), a pick-out three per document, whether it has two pages
    // (b) or three (c).
    struct Case {
        const char* name;
        std::initializer_list<const char*> select;
        Edit edit;
        uint32_t kind;
        int count;
        std::set<std::string> selectedAfter; // the selection the undo leaves
    } cases[] = {
        {"copy", {"a.htm"}, [](DeskEdits& e, DeskEditTest&) { e.DuplicateSelected(); }, kUndoCopy, 1, {}},
        {"copy by dragging", {"a.htm", "b.htm"},
         [](DeskEdits& e, DeskEditTest&) { EXPECT_EQ(e.CopySelectedTo({40, 0}), 1); }, kUndoCopy, 2, {}},
        {"delete", {"a.htm", "c.htm"}, [](DeskEdits& e, DeskEditTest&) { e.DeleteSelected(); }, kUndoDelete, 2,
         {"a.htm", "c.htm"}},
        {"group", {"a.htm", "b.htm", "c.htm"}, [](DeskEdits& e, DeskEditTest&) { e.GroupSelected(); }, kUndoGroup, 4, {}},
        {"group onto a tile", {"b.htm", "c.htm"}, [](DeskEdits& e, DeskEditTest& t) { e.GroupOnto(t.tile("a.htm")); },
         kUndoGroup, 4, {}},
        {"ungroup", {"c.htm"}, [](DeskEdits& e, DeskEditTest&) { e.UngroupSelected(); }, kUndoUngroup, 4, {}},
        {"pick out", {"b.htm"}, [](DeskEdits& e, DeskEditTest&) { e.PickOutSelected(); }, kUndoPickOut, 3, {}},
        {"pick out by dragging", {"c.htm"}, [](DeskEdits& e, DeskEditTest&) { e.PickOutTo({60, 10}); }, kUndoPickOut,
         3, {}},
        {"deskew", {"b.htm"}, [](DeskEdits& e, DeskEditTest&) { e.DeskewSelected(); }, kUndoDeskew, 1, {"b.htm"}},
        {"despeckle", {"a.htm", "c.htm"}, [](DeskEdits& e, DeskEditTest&) { e.DespeckleSelected(); }, kUndoDespeckle,
         2, {"a.htm", "c.htm"}},
        {"document rename", {"a.htm"},
         [](DeskEdits& e, DeskEditTest& t) { EXPECT_EQ(e.RenameDocument(t.tile("a.htm"), "renamed"), 0); },
         kUndoDocumentRename, 1, {"a.htm"}},
    };
    // The documents are made once and serve all rows. Each row loads what the undo of the row
    // before left behind, so an incomplete restore also shows in the rows after it.
    makeDocument("a", 1);
    makeDocument("b", 2);
    makeDocument("c", 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        load();
        const std::set<std::string> before = shown();
        ASSERT_EQ(before.size(), 3u);
        snapshot();
        DeskEdits edits(paper, host, backups.string(), withCorrection(&corrected));
        select(c.select);
        c.edit(edits, *this);
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty vector.
        ASSERT_TRUE(host.messages.empty()) << host.messages.front().first << " " << host.messages.front().second;
        EXPECT_EQ(edits.pending().kind, c.kind);
        EXPECT_EQ(edits.pending().count, c.count);
        // A correction changes page content and no file name, so the set of shown tiles stays as
        // it was. For these two kinds the backups are checked instead.
        if (c.kind == kUndoDeskew || c.kind == kUndoDespeckle)
            EXPECT_EQ(int(edits.backups().size()), c.count) << "every document corrected is backed up";
        else
            EXPECT_NE(shown(), before) << "the edit shows";
        edits.Undo();
        EXPECT_EQ(edits.pending().kind, kUndoNone);
        EXPECT_EQ(differences(), "");
        EXPECT_EQ(shown(), before);
        EXPECT_TRUE(host.boxes.empty()) << host.boxes.front();
        EXPECT_EQ(selected(), c.selectedAfter);
        EXPECT_TRUE(fs::is_empty(backups)) << "the backup folder goes once restored";
    }
}

TEST_F(DeskEditTest, TheNextCommandCommits)
{
    makeDocument("a", 1);
    makeDocument("b", 2);
    makeDocument("c", 1);
    load();
    DeskEdits edits(paper, host, backups.string());

    select({"a.htm"});
    edits.DeleteSelected();
    // The delete has hidden the tile and noted it for the undo; the files go when the next command
    // commits it.
    EXPECT_TRUE(fs::exists(desk / "a.htm")) << "nothing is deleted before the commit";
    select({"b.htm"});
    edits.DuplicateSelected(); // commits the delete first
    EXPECT_FALSE(fs::exists(desk / "a.htm"));
    EXPECT_FALSE(fs::exists(desk / "a.files"));
    EXPECT_FALSE(layoutEntries().count("a.htm"));
    EXPECT_EQ(edits.pending().kind, kUndoCopy);
    // There is one level of undo. The deletion became final when the copy began, so this takes
    // back the copy and cannot bring a.htm back.
    edits.Undo();
    EXPECT_FALSE(fs::exists(desk / "b_1.htm")) << "the undo now takes only the copy";
    EXPECT_FALSE(fs::exists(desk / "a.htm"));

    // A copy deselected before the undo stays.
    select({"b.htm", "c.htm"});
    edits.DuplicateSelected();
    // Copies are selected when they are made, and the undo takes the copies that are selected at
    // that moment. Deselecting c_1 therefore saves it, while b_1 goes.
    paper.list().SetSelected(&tile("c_1.htm"), false);
    edits.Undo();
    EXPECT_FALSE(fs::exists(desk / "b_1.htm"));
    EXPECT_TRUE(fs::exists(desk / "c_1.htm"));
    EXPECT_EQ(shown(), (std::set<std::string>{"b.htm", "c.htm", "c_1.htm"}));

    // Group, then closing commits: the members go, the base holds every page.
    select({"b.htm", "c.htm", "c_1.htm"});
    edits.GroupSelected();
    edits.Close();
    // Two pages of its own and one each from c and c_1. Closing commits just as a following
    // command would, so the members' files go and one layout section is left.
    EXPECT_EQ(pages("b.htm"), 4);
    EXPECT_FALSE(fs::exists(desk / "c.htm"));
    EXPECT_FALSE(fs::exists(desk / "c_1.files"));
    EXPECT_EQ(shown(), (std::set<std::string>{"b.htm"}));
    EXPECT_EQ(layoutEntries().size(), 1u);
    EXPECT_TRUE(fs::is_empty(backups));

    // A copy committed is listed in the layout file where its tile stands.
    select({"b.htm"});
    edits.DuplicateSelected();
    edits.CommitPending();
    const auto entries = layoutEntries();
    ASSERT_TRUE(entries.count("b_1.htm"));
    EXPECT_EQ(entries.at("b_1.htm").left, tile("b_1.htm").rect.left);
    // The commit also takes the copy mark off the tile, which turns it into an ordinary document.
    EXPECT_EQ(tile("b_1.htm").state & kMarkCopy, 0u);
}

TEST_F(DeskEditTest, PositionsCountsAndSkippedPages)
{
    makeDocument("a", 1);
    makeDocument("a_1", 1);
    makeDocument("three", 3);
    makeDocument("two", 2);
    load();
    std::vector<int> corrected;
    DeskEdits edits(paper, host, backups.string(), withCorrection(&corrected));

    select({"a.htm"});
    const RECT a = tile("a.htm").rect;
    edits.DuplicateSelected();
    // The number after the name is the first one free: a_1 belongs to another document, so the
    // copy becomes a_2, 5 pixels right of and below the original.
    ASSERT_TRUE(fs::exists(desk / "a_2.htm")) << "a_1 is taken";
    EXPECT_EQ(tile("a_2.htm").rect.left, a.left + 5);
    EXPECT_EQ(tile("a_2.htm").rect.top, a.top + 5);
    EXPECT_EQ(selected(), (std::set<std::string>{"a_2.htm"}));

    select({"three.htm"});
    const RECT three = tile("three.htm").rect;
    edits.UngroupSelected();
    // The hidden original and one document for each of its three pages.
    EXPECT_EQ(edits.pending().count, 4);
    std::vector<std::string> made;
    for (std::size_t i = 0; i < paper.list().size(); ++i) {
        const DeskTile& t = paper.list().tile(i);
        // Both bits of 0x1002 have to be set. A plain nonzero test would also accept tiles that
        // carry just one of them.
        if ((t.state & 0x1002) == 0x1002) made.push_back(t.fileName);
    }
    ASSERT_EQ(made.size(), 3u);
    for (int k = 1; k <= 3; ++k) {
        const std::string name = k == 1 ? "three.htm" : "three_" + std::to_string(k) + ".htm";
        const DeskTile* t = nullptr;
        // A lookup by name would not do here: the hidden original is called three.htm, and so is
        // the document of the first page. The loop takes the one that is not inert.
        for (std::size_t i = 0; i < paper.list().size(); ++i)
            if (paper.list().tile(i).fileName == name && !paper.list().tile(i).inert()) t = &paper.list().tile(i);
        ASSERT_NE(t, nullptr) << name;
        // The new tiles fan out from the original in steps of 5 pixels, so page 1 stands at +5,
        // page 2 at +10 and page 3 at +15 in both directions.
        EXPECT_EQ(t->rect.left, three.left + 5 * k) << name;
        EXPECT_EQ(t->rect.top, three.top + 5 * k) << name;
    }
    EXPECT_EQ(selected(), (std::set<std::string>{"three.htm"})) << "the first page's tile";
    edits.Undo();

    select({"three.htm", "two.htm", "a.htm"});
    edits.PickOutSelected();
    EXPECT_EQ(edits.pending().count, 6) << "two documents of several pages; the one-page one is left";
    edits.Undo();
    select({"a.htm"});
    edits.PickOutSelected();
    // The undo just above left nothing pending, so a record found here could have come only from
    // this pick-out.
    EXPECT_EQ(edits.pending().kind, kUndoNone) << "a one-page document has nothing to pick out";

    select({"two.htm"});
    // The document has two pages. Page 1 is of kind 1 and is corrected, page 2 is skipped, and one
    // backup covers the document as a whole.
    edits.DeskewSelected();
    EXPECT_EQ(corrected, std::vector<int>{1}) << "page 2 is of another kind";
    EXPECT_EQ(edits.backups().size(), 1u) << "backed up all the same";
    EXPECT_EQ(tile("two.htm").state & kMarkDeskewed, kMarkDeskewed);
    EXPECT_TRUE(host.messages.empty());
}

TEST_F(DeskEditTest, FailuresLeaveTheDocumentsAsTheyWere)
{
    makeDocument("a", 1);
    makeDocument("b", 2);
    load();
    snapshot();
    // The library writes half of the group into the base and then fails.
    DeskEditLibrary failing = DeskEditLibrary::standard();
    // Carries out the real grouping and then reports failure, so the base document is already
    // changed on disk. The edit has to restore it from the backup; merely not recording an undo
    // would leave the pages in.
    failing.group = [](const char* document, int count, const char* list) {
        Mof_EditGroup(document, count, list);
        return -2;
    };
    {
        DeskEdits edits(paper, host, backups.string(), failing);
        select({"a.htm", "b.htm"});
        edits.GroupSelected();
        // Exactly one message, with the name of the library call as its text, and no undo offered.
        // Files, tiles and backup folder are all as before the command.
        ASSERT_EQ(host.messages.size(), 1u);
        EXPECT_EQ(host.messages[0], std::make_pair(kMsgGroupFailed, std::string("Mof_EditGroup()")));
        EXPECT_EQ(edits.pending().kind, kUndoNone);
        EXPECT_EQ(differences(), "");
        EXPECT_EQ(shown(), (std::set<std::string>{"a.htm", "b.htm"}));
        EXPECT_TRUE(fs::is_empty(backups));
    }
    // A restore whose copy fails keeps the backup folder and says so; the documents stay usable.
    host.messages.clear();
    DeskEdits edits(paper, host, backups.string());
    select({"a.htm", "b.htm"});
    edits.GroupSelected();
    ASSERT_EQ(edits.pending().kind, kUndoGroup);
    // Fetched while the edit is pending, as the failed undo clears the record and the message has
    // to be compared with this path afterwards.
    const std::string folder = edits.backupFolder();
    {
        // While this object lives a file copy fails as if the disk were full. The block limits it
        // to the undo, and fired() proves that the failure took place and the checks below mean
        // something.
        kv::fileops::testing::FaultInjector fault(kv::fileops::testing::FaultPoint::Copy, 1, ENOSPC);
        edits.Undo();
        EXPECT_TRUE(fault.fired());
    }
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_NE(host.boxes[0].find(folder), std::string::npos);
    ASSERT_TRUE(fs::is_directory(folder));
    int kept = 0;
    // The comparison yields 0 or 1, so the sum counts the backup files. Two are expected: the
    // backups of both documents stay, although just one could not be put back.
    for (const auto& e : fs::directory_iterator(folder)) kept += e.path().extension() == ".tmp";
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(pages("a.htm"), 3) << "the document that could not be put back is left as the edit made it";
    EXPECT_EQ(pages("b.htm"), 2);
    for (const auto& e : fs::directory_iterator(desk))
        EXPECT_NE(e.path().filename().string().rfind("~rs", 0), 0u) << "no staged copy is left: " << e.path();
}

// Commands 40023-40028 through the document library, tiffinfo reading each page file's sides:
// the shown page or every page of each selected document turns, and the tile follows its pages.
TEST_F(DeskEditTest, RotationTurnsTheShownPageOrEveryPage)
{
    makeDocument("a", 2);
    makeDocument("b", 3);
    makeDocument("c", 1);
    // Set in the document before the load, because the tile takes its shown page from there. It
    // makes b's second page the one that turns, where a and c turn their first.
    ASSERT_EQ(Mof_SetCurrentPage((desk / "b.htm").c_str(), 2), 0);
    load();
    ASSERT_EQ(tile("b.htm").currentPage, 2);
    auto sides = [this](const std::string& name) {
        std::vector<std::string> out;
        // Counts up until the library has no such page, so the number of entries also shows the
        // number of pages. A page that tiffinfo cannot describe stays in the list as "unreadable"
        // and does not shift the ones after it.
        for (int page = 1;; ++page) {
            char file[260] = {};
            if (Mof_GetPageInf((desk / name).c_str(), page, file, nullptr) != 0) break;
            auto info = kv::process::capture({"tiffinfo", CKvraShellUtil::CompanionFolder((desk / name).string()) + "/" + file});
            const std::string text = info ? info->text : std::string();
            const std::size_t at = text.find("Image Width:");
            int w = 0, h = 0;
            out.push_back(at != std::string::npos &&
                                  std::sscanf(text.c_str() + at, "Image Width: %d Image Length: %d", &w, &h) == 2
                              ? std::to_string(w) + "x" + std::to_string(h)
                              : "unreadable");
        }
        return out;
    };
    using Sides = std::vector<std::string>;
    // The pages start as 40x30 and the rows build on one another. In row one b's page 2 becomes
    // 30x40; turning all of b in row two swaps each page, giving 30x40, 40x30, 30x40. A half turn
    // in row three leaves the sides as they are.
    struct Case {
        const char* name;
        std::initializer_list<const char*> select;
        bool allPages;
        int rotation;
        Sides a, b, c; // every page after this case and those before it
    } cases[] = {
        {"shown page right", {"a.htm", "b.htm", "c.htm"}, false, kRotateRight, {"30x40", "40x30"},
         {"40x30", "30x40", "40x30"}, {"30x40"}},
        {"all pages left", {"b.htm"}, true, kRotateLeft, {"30x40", "40x30"}, {"30x40", "40x30", "30x40"}, {"30x40"}},
        {"all pages half", {"a.htm"}, true, kRotateHalf, {"30x40", "40x30"}, {"30x40", "40x30", "30x40"}, {"30x40"}},
    };
    DeskEdits edits(paper, host, backups.string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(c.select);
        EXPECT_TRUE(c.allPages ? edits.RotateAllPages(c.rotation) : edits.RotateCurrentPage(c.rotation));
        EXPECT_TRUE(host.messages.empty() && host.boxes.empty());
        EXPECT_EQ(edits.pending().kind, kUndoNone) << "a rotation leaves no undo record";
        EXPECT_EQ(sides("a.htm"), c.a);
        EXPECT_EQ(sides("b.htm"), c.b);
        EXPECT_EQ(sides("c.htm"), c.c);
    }
    // The one-page tile's thumbnail box is the turned page's: 30 wide, 40 high (plus one).
    EXPECT_EQ(std::make_pair(tile("c.htm").thumbWidth, tile("c.htm").thumbHeight), std::make_pair(30, 41));
    EXPECT_EQ(tile("a.htm").pageCount, 2);
}

// The layout file keeps each tile's rectangle as the paper shows it: a tile whose page turns on
// the desk or in another program changes its size, and so does its section; a section of an
// older size is brought in line when the folder is shown.
TEST_F(DeskEditTest, LayoutSectionsFollowTheTilesShape)
{
    makeDocument("turned", 1);
    makeDocument("other", 1);
    makeDocument("stale", 1);
    {
        CImMif mif(desk.c_str());
        // A section with a valid place but a size of 1 x 1, as no tile has. The load is expected
        // to keep the place and write the tile's real size into it.
        MIF_INFO stale{};
        std::strcpy(stale.name, "stale.htm");
        stale.left = 400, stale.top = 300, stale.right = 401, stale.bottom = 301;
        mif.SetFileInfo(&stale);
    }
    load();
    // Compares all four edges of the tile with its section on disk and names both rectangles on a
    // mismatch. A missing section is reported as such and not as a wrong position.
    auto same = [this](const char* name) {
        const RECT shown = tile(name).rect;
        const auto entries = layoutEntries();
        const auto it = entries.find(name);
        if (it == entries.end()) return ::testing::AssertionFailure() << name << " has no section";
        const RECT kept = it->second;
        if (kept.left == shown.left && kept.top == shown.top && kept.right == shown.right && kept.bottom == shown.bottom)
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << name << " shows " << shown.left << "," << shown.top << "," << shown.right
                                             << "," << shown.bottom << " but keeps " << kept.left << "," << kept.top
                                             << "," << kept.right << "," << kept.bottom;
    };
    EXPECT_EQ(tile("stale.htm").rect.left, 400) << "the section's place holds";
    EXPECT_TRUE(same("stale.htm"));
    // A copy and not a reference, as the rotation changes the rectangle of the tile itself.
    const RECT upright = tile("turned.htm").rect;

    // Turned on the desk.
    DeskEdits edits(paper, host, backups.string());
    select({"turned.htm"});
    ASSERT_TRUE(edits.RotateCurrentPage(kRotateRight));
    auto shape = [this](const char* name) {
        return std::make_pair(tile(name).rect.right - tile(name).rect.left, tile(name).rect.bottom - tile(name).rect.top);
    };
    // The page is 40 x 30 and not square, so a quarter turn has to change the tile's outline. That
    // makes the following check meaningful: the section must have been written after the turn.
    EXPECT_NE(shape("turned.htm"), std::make_pair(upright.right - upright.left, upright.bottom - upright.top));
    EXPECT_TRUE(same("turned.htm"));

    // Turned by another program: the page file written anew, the tile read again.
    char page[260] = {};
    ASSERT_EQ(Mof_GetPageInf((desk / "other.htm").c_str(), 1, page, nullptr), 0);
    const std::string file = CKvraShellUtil::CompanionFolder((desk / "other.htm").string()) + "/" + page;
    // Overwrites the page file with its turned picture, as another program would. If convert
    // cannot be started there is no exit code, and value_or(1) makes that count as failure.
    ASSERT_TRUE(kv::process::run({"convert", file, "-rotate", "90", file}).value_or(1) == 0);
    // Refreshes the document after its page file was replaced. No watch runs in this test, so the
    // paper has to be told of the change by the direct call further down.
    ASSERT_EQ(Mof_UpdateFile((desk / "other.htm").c_str(), 1), 0);
    const auto before = shape("other.htm");
    ASSERT_TRUE(paper.OnPagesChanged(tile("other.htm")));
    EXPECT_NE(shape("other.htm"), before);
    EXPECT_TRUE(same("other.htm"));
}

// A failing page ends the command at its document: the later pages and documents are not asked
// for, and the result is reported as the library's other edits report theirs.
TEST_F(DeskEditTest, RotationFailuresEndTheCommand)
{
    makeDocument("a", 2);
    makeDocument("b", 1);
    load();
    // The failure -2 gets a box with its own sentence, while the others go out as numbered
    // messages: -1 and -3 name the document, and any other number names the library call.
    struct Case {
        const char* name;
        int rc;
        std::vector<std::pair<int, std::string>> messages;
        std::vector<std::string> boxes;
    } cases[] = {
        {"own failure", -2, {}, {"ファイルの回転に失敗しました。"}},
        {"document unreadable", -1, {{kMsgDocumentFailed, "a.htm"}}, {}},
        {"document broken", -3, {{kMsgDocumentBroken, "a.htm"}}, {}},
        {"other", -7, {{kMsgLibraryFailed, "Mof_EditRotate()"}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.messages.clear();
        host.boxes.clear();
        std::vector<std::string> calls;
        DeskEditLibrary lib = DeskEditLibrary::standard();
        // Notes document and page of each request and lets page 2 fail. The result code is copied
        // into the function; the log is held by reference and is declared before the edits so that
        // it outlives them.
        lib.rotate = [&calls, rc = c.rc](const char* document, int page, int) {
            calls.push_back(fs::path(document).filename().string() + ":" + std::to_string(page));
            return page == 2 ? rc : 0;
        };
        DeskEdits edits(paper, host, backups.string(), lib);
        select({"a.htm", "b.htm"});
        EXPECT_FALSE(edits.RotateAllPages(kRotateRight));
        // Page 1 of a succeeds and page 2 fails, and there the command stops. Document b is
        // selected as well but must not appear in the log.
        EXPECT_EQ(calls, (std::vector<std::string>{"a.htm:1", "a.htm:2"}));
        EXPECT_EQ(host.messages, c.messages);
        EXPECT_EQ(host.boxes, c.boxes);
    }
}

// ---- Drag and drop on the paper ----------------------------------------------------------------

TEST(DeskDragRules, EnterClampAndDropTables)
{
    // The keys held on entering choose the mode, and Shift alone is the same as no key. Row four
    // carries documents and files together, and the documents win. For files the keys do not
    // matter: no mode is set, just the copy effect.
    struct Enter {
        const char* name;
        bool documents, files;
        uint32_t keys;
        DragEnterResult expect;
        uint32_t state;
    } enters[] = {
        {"documents, no keys", true, false, 0, {kDragModeMove, kDragKindMove, kDragEffectMove}, 0x10001},
        {"documents, Shift", true, false, kDragKeyShift, {kDragModeMove, kDragKindMove, kDragEffectMove}, 0x10001},
        {"documents, Ctrl", true, false, kDragKeyControl, {kDragModeCopy, kDragKindCopy, kDragEffectCopy}, 0x10001},
        {"documents, Shift and Ctrl", true, true, kDragKeyShift | kDragKeyControl,
         {kDragModePickOut, kDragKindPickOut, kDragEffectMove}, 0x10001},
        {"files", false, true, kDragKeyControl, {0, 0, kDragEffectCopy}, 0x20001},
        {"neither", false, false, 0, {0, 0, kDragEffectNone}, 0},
    };
    for (const Enter& e : enters) {
        uint32_t state = 0;
        const DragEnterResult r = dragEnterFor(e.documents, e.files, e.keys, state);
        EXPECT_EQ(std::make_tuple(r.mode, r.kind, r.effect, state),
                  std::make_tuple(e.expect.mode, e.expect.kind, e.expect.effect, e.state))
            << e.name;
    }

    // The feedback (10, 10)-(60, 60) on a paper of 200 x 100.
    struct Clamp {
        POINT in, out;
    } clamps[] = {
        {{-30, 0}, {-7, 0}},  // left stops at 3
        {{-7, 0}, {-7, 0}},   // left 3 is allowed
        {{-8, 0}, {-7, 0}},   // left 2 is not
        {{0, -30}, {0, -9}},  // top stops at 1
        {{0, -10}, {0, -9}},  // top 0 is not allowed
        {{200, 0}, {137, 0}}, // right stops at W - 3
        {{0, 60}, {0, 37}},   // bottom stops at H - 3
        {{20, 20}, {20, 20}},
    };
    for (const Clamp& c : clamps) {
        const POINT got = clampDragOffset(RECT{10, 10, 60, 60}, c.in, 200, 100);
        EXPECT_EQ(std::make_pair(got.x, got.y), std::make_pair(c.out.x, c.out.y)) << c.in.x << "," << c.in.y;
    }

    // A click is decided first, whatever the mode. After that a tile under the drop matters in
    // move mode alone, and only if it is not selected: dropping on a selected tile, as happens
    // when tiles move by less than their size, is still a move.
    struct Drop {
        int mode;
        bool click, onTile, selected;
        DropAction action;
    } drops[] = {
        {kDragModeMove, true, true, false, DropAction::ClickTile},
        {kDragModeCopy, true, false, false, DropAction::DeselectAll},
        {kDragModeMove, false, true, false, DropAction::GroupOnto},
        {kDragModeMove, false, true, true, DropAction::MoveSelected},
        {kDragModeMove, false, false, false, DropAction::MoveSelected},
        {kDragModeCopy, false, true, false, DropAction::CopySelectedTo},
        {kDragModePickOut, false, true, true, DropAction::PickOutTo},
        {0, false, false, false, DropAction::None},
    };
    for (const Drop& d : drops)
        EXPECT_EQ(dropActionFor(d.mode, d.click, d.onTile, d.selected), d.action)
            << d.mode << d.click << d.onTile << d.selected;
    // The time limit itself still counts as a click, one millisecond more does not. The distance
    // has to stay under 2 pixels in both directions, the same tolerance as for the rubber band.
    EXPECT_TRUE(dragIsClick(500, 500, {1, -1}));
    EXPECT_FALSE(dragIsClick(501, 500, {0, 0}));
    EXPECT_FALSE(dragIsClick(10, 500, {2, 0}));
}

// Automatic scrolling: the move drag scrolls from 20 pixels inside the edges, the others only once
// the cursor is outside; one line per step, never past either end of the paper.
TEST(DeskDragRules, AutoScrollDirectionAndStep)
{
    // In a client area of 400 x 300 with margin 20, x = 19 scrolls left and 20 does not, 379 does
    // not and 380 scrolls right. With margin 0 the last pixel inside, 399, is quiet and 400
    // scrolls. The axes are independent, so a corner scrolls both.
    struct Dir {
        POINT at;
        int32_t margin;
        POINT dir;
    } dirs[] = {
        {{100, 279}, 20, {0, 0}},  {{19, 100}, 20, {-1, 0}}, {{20, 100}, 20, {0, 0}},
        {{379, 100}, 20, {0, 0}},  {{380, 100}, 20, {1, 0}}, {{100, 280}, 20, {0, 1}},
        {{100, 19}, 20, {0, -1}},  {{0, 0}, 0, {0, 0}},      {{-1, 300}, 0, {-1, 1}},
        {{399, 299}, 0, {0, 0}},   {{400, -1}, 0, {1, -1}},  {{19, 280}, 20, {-1, 1}},
    };
    for (const Dir& d : dirs) {
        const POINT got = autoScrollDirection(d.at, 400, 300, d.margin);
        EXPECT_EQ(std::make_pair(got.x, got.y), std::make_pair(d.dir.x, d.dir.y)) << d.at.x << "," << d.at.y << " m" << d.margin;
    }

    // Client 400 x 300 on a paper of 1000 x 700 (last positions 599 and 399); a line is 7 x 18.
    struct Step {
        const char* what;
        POINT dir, scroll;
        SIZE total;
        POINT step;
    } steps[] = {
        {"one line each way", {1, 1}, {100, 100}, {1000, 700}, {7, 18}},
        {"back one line", {-1, -1}, {100, 100}, {1000, 700}, {-7, -18}},
        {"stops at the start", {-1, -1}, {3, 10}, {1000, 700}, {-3, -10}},
        {"at the start", {-1, -1}, {0, 0}, {1000, 700}, {0, 0}},
        {"stops one short of the end", {1, 1}, {595, 390}, {1000, 700}, {4, 9}},
        {"at the end", {1, 1}, {599, 399}, {1000, 700}, {0, 0}},
        {"paper no larger than the client", {1, 1}, {0, 0}, {300, 200}, {0, 0}},
        {"past the end is not pulled back", {1, 1}, {700, 500}, {1000, 700}, {0, 0}},
        {"no direction", {0, 0}, {100, 100}, {1000, 700}, {0, 0}},
    };
    for (const Step& s : steps) {
        const POINT got = autoScrollStep(s.dir, ViewArea{400, 300, s.scroll.x, s.scroll.y}, s.total, SIZE{7, 18});
        EXPECT_EQ(std::make_pair(got.x, got.y), std::make_pair(s.step.x, s.step.y)) << s.what;
    }
}

// Drags of tiles played through DeskDrag on real documents: the key state of the press decides,
// the drop point decides between moving and grouping, and a move is written to the layout file.
TEST_F(DeskEditTest, DragsMoveCopyGroupAndClick)
{
    makeDocument("a", 1);
    makeDocument("b", 2);
    makeDocument("c", 1);
    load();
    DeskEdits edits(paper, host, backups.string());
    DeskDrag drag(paper, edits, host);
    std::vector<std::string> clicked;
    drag.clickTile = [&clicked](DeskTile& t, POINT) { clicked.push_back(t.fileName); };
    // Large enough that the limits at the right and bottom edge do not shorten the moves played
    // below.
    drag.paperSize = [] { return SIZE{2000, 2000}; };
    // Press on the tile's top-left corner, move by (dx, dy), drop on `onto` after `elapsed` ms.
    auto play = [&](const char* from, uint32_t keys, POINT by, DeskTile* onto, uint32_t elapsed) {
        // Copied before the drag, since a move changes the tile's own rectangle while the drop
        // point is still computed from where it stood.
        const RECT r = tile(from).rect;
        drag.SetAnchor(POINT{r.left, r.top});
        drag.setDragState(kDragStarted);
        drag.OnDragEnter(true, false, keys, 1000);
        drag.OnDragOver(POINT{r.left + by.x, r.top + by.y});
        return drag.OnDrop(POINT{r.left + by.x, r.top + by.y}, onto, 1000 + elapsed, 500);
    };

    // Ctrl held at the press copies, whatever is held at the drop.
    select({"a.htm"});
    const RECT a = tile("a.htm").rect;
    EXPECT_TRUE(play("a.htm", kDragKeyControl, {30, 40}, nullptr, 900));
    ASSERT_TRUE(fs::exists(desk / "a_1.htm"));
    EXPECT_EQ(std::make_pair(tile("a_1.htm").rect.left, tile("a_1.htm").rect.top), std::make_pair(a.left + 30, a.top + 40));
    EXPECT_EQ(edits.pending().kind, kUndoCopy);
    EXPECT_EQ(drag.mode(), 0) << "the feedback ends with the drop";

    // A move onto a selected tile (here the dragged one) moves; the layout file follows.
    select({"c.htm"});
    const RECT c = tile("c.htm").rect;
    EXPECT_TRUE(play("c.htm", 0, {15, 25}, &tile("c.htm"), 900));
    EXPECT_EQ(std::make_pair(tile("c.htm").rect.left, tile("c.htm").rect.top), std::make_pair(c.left + 15, c.top + 25));
    EXPECT_EQ(layoutEntries()["c.htm"].left, c.left + 15);
    EXPECT_EQ(pages("c.htm"), 1);

    // Pressed and released in place within the double-click time: a click on the tile.
    EXPECT_TRUE(play("c.htm", 0, {1, 0}, &tile("b.htm"), 100));
    EXPECT_EQ(clicked, std::vector<std::string>{"b.htm"});

    // Against the top-left corner the tiles stop at x = 3, y = 1.
    select({"c.htm"});
    EXPECT_TRUE(play("c.htm", 0, {-5000, -5000}, nullptr, 900));
    EXPECT_EQ(std::make_pair(tile("c.htm").rect.left, tile("c.htm").rect.top), std::make_pair(3, 1));

    // A move onto a tile that is not selected groups into it.
    select({"c.htm"});
    EXPECT_TRUE(play("c.htm", 0, {200, 0}, &tile("b.htm"), 900));
    EXPECT_EQ(edits.pending().kind, kUndoGroup);
    // The two pages of b and the one of c, which has not been moved to the drop point but taken
    // into the document.
    EXPECT_EQ(pages("b.htm"), 3);
    EXPECT_TRUE(host.messages.empty() && host.boxes.empty());

    // Resting near the bottom edge scrolls the paper a line per drag over; the drop lands where
    // the cursor stands on the scrolled paper.
    host.area = ViewArea{400, 300, 0, 0};
    drag.scrollLine = SIZE{7, 18};
    // Writes the step back to the area that the host reports as its view, so the next drag over
    // starts from the new scroll position.
    drag.scrollPaper = [this](POINT s) { host.area.scrollX += s.x, host.area.scrollY += s.y; };
    select({"a.htm"});
    const RECT a2 = tile("a.htm").rect;
    drag.SetAnchor(POINT{a2.left, a2.top});
    drag.setDragState(kDragStarted);
    drag.OnDragEnter(true, false, 0, 1000);
    const POINT rest{a2.left, 290};
    for (int i = 0; i < 3; ++i) drag.OnDragOver(rest);
    EXPECT_TRUE(drag.autoScrolling());
    // Three drag overs of one 18 pixel line each. The tile was anchored at its top-left corner, so
    // the drop puts its top at the cursor's 290 plus the 54 scrolled.
    EXPECT_EQ(std::make_pair(host.area.scrollX, host.area.scrollY), std::make_pair(0, 54));
    EXPECT_TRUE(drag.OnDrop(rest, nullptr, 1900, 500));
    EXPECT_FALSE(drag.autoScrolling()) << "the drop ends the scrolling";
    EXPECT_EQ(tile("a.htm").rect.top, 290 + 54);
    // The callback and the original window size are set back, so the file drop below runs without
    // scrolling.
    drag.scrollPaper = nullptr;
    host.area = ViewArea{800, 600, 0, 0};

    // A drop of files is left to the main frame's import: failure here, state cleared. (After a
    // drop of documents the tile clears the word.)
    drag.setDragState(0);
    drag.OnDragEnter(false, true, 0, 0);
    EXPECT_EQ(drag.OnDragOver(POINT{5, 5}), kDragEffectCopy);
    EXPECT_FALSE(drag.OnDrop(POINT{5, 5}, nullptr, 10, 500));
    EXPECT_EQ(drag.dragState() & 0x30001u, 0u);
}

// Files dropped from other programs: an unsupported file in the middle is reported once and the
// others become documents; files of the shown folder and the layout file are left alone.
TEST_F(DeskEditTest, DroppedFilesBecomeDocuments)
{
    load();
    DeskEdits edits(paper, host, backups.string());
    DeskDrag drag(paper, edits, host);
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    makeTiff(outside / "first.tif", 1);
    touch(outside / "middle.xyz", "not a picture");
    makeTiff(outside / "third.tif", 2);
    makeTiff(desk / "already.tif", 1);
    // Six entries, two of which become documents. The unsupported one produces the single message;
    // the file of the shown folder, the missing one and the directory are passed over without a
    // word.
    const std::vector<std::string> dropped = {(outside / "first.tif").string(), (outside / "middle.xyz").string(),
                                              (outside / "third.tif").string(), (desk / "already.tif").string(),
                                              (outside / "missing.tif").string(), outside.string()};
    // The result is the number of documents made, and those are the ones selected afterwards.
    EXPECT_EQ(drag.ImportDroppedFiles(dropped), 2);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, kMsgUnsupported);
    EXPECT_EQ(selected(), (std::set<std::string>{"first.htm", "third.htm"}));
    EXPECT_EQ(pages("third.htm"), 2);
    EXPECT_TRUE(fs::exists(desk / "already.tif")) << "a file of the shown folder is not converted";
    const auto entries = layoutEntries();
    EXPECT_TRUE(entries.count("first.htm") && entries.count("third.htm"));
}

// Documents dragged out of the desk: each becomes one multi-page TIFF (tiffinfo counts the
// pages) named after its display name without the characters a dropped name never carries; a
// second document of the same cleaned name gets "_1".
TEST_F(DeskEditTest, DraggedDocumentsExportAsMultiPageTiffs)
{
    // Slashes, colons, spaces and dots vanish from the name, and so does the ideographic space
    // written here as three bytes. A name with nothing left falls back to one that starts with
    // "IMG".
    struct Name {
        const char* display;
        const char* base; // nullptr: a temporary "IMG" name
    } names[] = {
        {"report", "report"},
        {"a/b:c d.e", "abcde"},
        {"q?\"x\"*<y>|;,z", "qxyz"},
        {"日本\xE3\x80\x80語", "日本語"},
        {" \xE3\x80\x80 ", nullptr},
    };
    for (const Name& n : names) {
        const std::string got = exportBaseName(n.display, dir.string());
        if (n.base) EXPECT_EQ(got, n.base) << n.display;
        else EXPECT_EQ(got.rfind("IMG", 0), 0u) << got;
    }

    // Chosen so that two different display names clean to the same "xy", which forces the numbered
    // second file. The third document is not selected and must not be exported.
    makeDocument("x:y", 3);
    makeDocument("xy", 1);
    makeDocument("other", 2);
    load();
    select({"x:y.htm", "xy.htm"});
    const fs::path temp = dir / "temp";
    fs::create_directories(temp);
    const ExportResult r = exportSelected(paper, temp.string());
    ASSERT_EQ(r.error, 0);
    ASSERT_EQ(r.files.size(), 2u);
    EXPECT_EQ(r.files[0], (temp / "~kvtmp" / "xy.TIF").string());
    EXPECT_EQ(r.files[1], (temp / "~kvtmp" / "xy_1.TIF").string());
    auto pagesOf = [](const std::string& file) {
        auto out = kv::process::capture({"tiffinfo", file});
        int n = 0;
        // tiffinfo prints one "TIFF Directory" heading per page. Moving on by one character after
        // a hit keeps the search from finding the same heading again. If the program fails, the
        // count stays 0.
        for (std::size_t at = 0; out && (at = out->text.find("TIFF Directory", at)) != std::string::npos; ++at) ++n;
        return n;
    };
    EXPECT_EQ(pagesOf(r.files[0]), 3);
    EXPECT_EQ(pagesOf(r.files[1]), 1);
    // A second drag takes the next temporary folder.
    EXPECT_EQ(fs::path(exportSelected(paper, temp.string()).files.at(0)).parent_path().filename(), "~kvtmp01");
    EXPECT_EQ(selectedDocumentPaths(paper),
              (std::vector<std::string>{(desk / "x:y.htm").string(), (desk / "xy.htm").string()}));
}

// Drops on the tree's folders: copy, move (an item already in the folder stays), the trash entry
// with its undo, trashed items restored onto a folder, and a target path that is too long.
TEST_F(DeskEditTest, DropsOnTreeFolders)
{
    makeDocument("a", 1);
    makeDocument("b", 2);
    const fs::path folder = desk / "F";
    fs::create_directories(folder);
    load();
    DeskEdits edits(paper, host, backups.string());
    auto doc = [&](const char* name) { return (desk / name).string(); };

    // Copy: both documents with their companion folders; the paper keeps its tiles.
    EXPECT_EQ(edits.DropOntoFolder({doc("a.htm"), doc("b.htm")}, folder.string(), false, false, true), 0);
    EXPECT_TRUE(fs::exists(folder / "a.htm") && fs::exists(folder / "a.files") && fs::exists(folder / "b.files"));
    EXPECT_EQ(edits.pending().kind, kUndoDropCopy);
    EXPECT_EQ(edits.pending().count, 2);
    EXPECT_EQ(shown(), (std::set<std::string>{"a.htm", "b.htm"}));

    // Move of three items onto F, one of them already in F: it stays, the other two move.
    for (const char* name : {"a.htm", "a.files", "b.htm", "b.files"}) fs::remove_all(folder / name);
    touch(folder / "inside.txt", "already here");
    touch(desk / "note.txt", "a plain file");
    EXPECT_EQ(edits.DropOntoFolder({(folder / "inside.txt").string(), doc("b.htm"), doc("note.txt")}, folder.string(),
                                   true, false, true),
              0);
    EXPECT_TRUE(fs::exists(folder / "inside.txt"));
    EXPECT_FALSE(fs::exists(folder / "inside (2).txt")) << "the item already there is not moved onto itself";
    EXPECT_TRUE(fs::exists(folder / "b.htm") && fs::exists(folder / "b.files") && fs::exists(folder / "note.txt"));
    EXPECT_FALSE(fs::exists(desk / "b.htm"));
    EXPECT_EQ(paper.list().FindByFileName("b.htm"), nullptr) << "the paper forgets the moved document";
    EXPECT_EQ(edits.pending().kind, kUndoDropMove);
    // The record lists the items that really moved, by their new paths. The one that was already
    // in the folder is left out, so an undo would not carry it off.
    EXPECT_EQ(edits.pending().files,
              (std::vector<std::string>{(folder / "b.htm").string(), (folder / "note.txt").string()}));

    // A target of 221 characters is refused with 772, nothing moves.
    const std::string longTarget = "/" + std::string(220, 'x');
    EXPECT_EQ(edits.DropOntoFolder({doc("a.htm")}, longTarget, true, false, true), -1);
    ASSERT_EQ(host.messages.size(), 1u);
    EXPECT_EQ(host.messages[0].first, kMsgPathTooLongDrop);
    EXPECT_TRUE(fs::exists(desk / "a.htm"));
    host.messages.clear();

    // To the trash entry: recorded, and undone from the trash's own records.
    snapshot();
    // An empty target stands for the trash entry. The document and its companion folder become two
    // entries in the trash, and both are needed to bring it back.
    EXPECT_EQ(edits.DropOntoFolder({doc("a.htm")}, "", true, false, true), 0);
    EXPECT_FALSE(fs::exists(desk / "a.htm"));
    EXPECT_EQ(edits.pending().kind, kUndoDrawerDelete);
    std::set<std::string> origins;
    auto listed = kv::fileops::listTrash();
    ASSERT_TRUE(listed.has_value());
    for (const auto& t : *listed) origins.insert(t.originalPath.string());
    EXPECT_TRUE(origins.count(doc("a.htm")) && origins.count((desk / "a.files").string())) << "the trashinfo files";
    edits.Undo();
    EXPECT_EQ(differences(), "");

    // Trashed items dropped on a folder come back there under their names; dropped on the trash
    // entry again they stay where they are.
    EXPECT_EQ(edits.DropOntoFolder({doc("a.htm")}, "", true, false, false), 0);
    std::vector<std::string> trashed;
    auto relisted = kv::fileops::listTrash();
    ASSERT_TRUE(relisted.has_value());
    for (const auto& t : *relisted)
        if (t.originalPath == fs::path(doc("a.htm"))) trashed.push_back(t.trashedPath.string());
    // Exactly one entry for this document: the one trashed earlier in the test was taken out of
    // the trash again by its undo.
    ASSERT_EQ(trashed.size(), 1u);
    // Both source and target are the trash. This must neither delete the item for good nor give it
    // a second entry.
    EXPECT_EQ(edits.DropOntoFolder(trashed, "", true, false, true), 0);
    EXPECT_TRUE(fs::exists(trashed[0]));
    const fs::path other = desk / "G";
    fs::create_directories(other);
    EXPECT_EQ(edits.DropOntoFolder(trashed, other.string(), true, false, true), 0);
    EXPECT_TRUE(fs::exists(other / "a.htm"));
    EXPECT_FALSE(fs::exists(trashed[0]));
    EXPECT_TRUE(host.messages.empty() && host.boxes.empty());
}

// Page information of the first selected document's shown page, read from its page file.
TEST_F(DeskEditTest, PageInformationOfTheShownPage)
{
    makeDocument("two", 2);
    makeDocument("one", 1);
    load();
    DeskEdits edits(paper, host, backups.string());
    KVRA_PAGEINFO info{};
    select({});
    EXPECT_EQ(edits.PageInformation(info), 1) << "nothing selected";
    select({"two.htm"});
    // Set on the tile and not in the document, so the check shows that the page asked about is the
    // tile's shown page.
    tile("two.htm").currentPage = 2;
    ASSERT_EQ(edits.PageInformation(info), 0);
    EXPECT_EQ(std::make_tuple(info.width, info.height, int(info.kind), info.currentPage, info.pageCount),
              std::make_tuple(40, 30, 1, 2, 2));
    EXPECT_EQ(info.linkedFile[0], '\0');
    // The tile stays in the list and selected, since no watch reports the deletion. The query has
    // to notice the missing file itself and answers 1 without a message.
    fs::remove(desk / "two.htm");
    EXPECT_EQ(edits.PageInformation(info), 1) << "a document gone shows nothing";
    EXPECT_TRUE(host.messages.empty() && host.boxes.empty());
}

TEST_F(DeskEditTest, RenamesAndFolderDelete)
{
    // Zero accepts the name; otherwise the result is the longest length to report, the one whose
    // path estimate stays below 256. For a folder of 100 that is 68: 2 * 68 + 118 = 254, while 69
    // gives 256. The current name's length is the least ever reported.
    struct Case {
        int folder, name, current, refusal;
    } lengths[] = {
        {220, 7, 3, 0},
        {220, 8, 3, 0},
        {220, 9, 3, 8},
        {220, 9, 12, 12}, // raised to the current name's length
        {230, 1, 1, 1},   // 230 - F = 0, raised to the current name
        {100, 70, 5, 68},
    };
    for (const Case& c : lengths)
        EXPECT_EQ(renameRefusal(c.folder, c.name, c.current), c.refusal) << c.folder << "+" << c.name;

    makeDocument("a", 1);
    makeDocument("b", 1);
    load();
    DeskEdits edits(paper, host, backups.string());
    // Kept to show that renaming the document leaves its modification time as it was, so lists
    // sorted by date do not change.
    const auto timeBefore = fs::last_write_time(desk / "a.htm");
    // A taken name is refused with a box and a nonzero result, and the document keeps its name.
    // The next call gives 0 without a box because nothing has to be renamed.
    EXPECT_NE(edits.RenameDocument(tile("a.htm"), "b"), 0) << "the name is taken";
    EXPECT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(edits.RenameDocument(tile("a.htm"), "A"), 0) << "the same name in other case changes nothing";
    EXPECT_EQ(edits.pending().kind, kUndoNone);
    ASSERT_EQ(edits.RenameDocument(tile("a.htm"), "new"), 0);
    EXPECT_EQ(fs::last_write_time(desk / "new.htm"), timeBefore);
    EXPECT_TRUE(layoutEntries().count("new.htm"));
    EXPECT_FALSE(layoutEntries().count("a.htm"));
    // The old name taken again: the undo fails with its message and changes nothing.
    fs::copy(desk / "b.htm", desk / "a.htm");
    // The earlier refusal left a box; clearing it lets the check below count the one from the undo
    // alone.
    host.boxes.clear();
    edits.Undo();
    ASSERT_EQ(host.boxes.size(), 1u);
    EXPECT_EQ(host.boxes[0], "ファイルの変名を元に戻す処理に失敗しました。");
    EXPECT_TRUE(fs::exists(desk / "new.htm"));
    // A failed undo is dropped and not offered again, although the document keeps its new name.
    EXPECT_EQ(edits.pending().kind, kUndoNone);

    // Folder rename: the tree renames it back.
    std::vector<std::string> calls;
    // Stands in for the folder tree, which does the renaming back. Returning false plays a
    // failure, so the edits have to show their own box; the log shows that the paths are passed in
    // the order from new to old.
    edits.renameFolderBack = [&](const void*, const std::string& from, const std::string& to) {
        calls.push_back(from + ">" + to);
        return false;
    };
    edits.RecordRename(kUndoFolderRename, "/d/new", "/d/old", this);
    edits.Undo();
    EXPECT_EQ(calls, std::vector<std::string>{"/d/new>/d/old"});
    EXPECT_EQ(host.boxes.back(), "フォルダの変名を元に戻す処理に失敗しました。");

    // A folder deleted to the trash and restored by undo.
    fs::create_directories(desk / "drawer" / "inner");
    touch(desk / "drawer" / "inner" / "note.txt", "kept");
    ASSERT_TRUE(edits.DeleteFolderToTrash((desk / "drawer").string()));
    EXPECT_FALSE(fs::exists(desk / "drawer"));
    ASSERT_EQ(edits.pending().trashed.size(), 1u);
    // Taken as a copy before the undo, which clears the pending record and is expected to remove
    // this very file.
    const fs::path info = edits.pending().trashed[0].infoPath;
    std::ifstream in(info);
    // Reads the whole file in one step. The extra parentheses around the first argument keep the
    // line from being parsed as the declaration of a function.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Path=" + (desk / "drawer").string()), std::string::npos) << text;
    edits.Undo();
    EXPECT_TRUE(fs::exists(desk / "drawer" / "inner" / "note.txt"));
    EXPECT_FALSE(fs::exists(info));
}

// The receivers as a log of calls: "kind:path@page/pages,..." per call.
class RecordingTarget : public DeskOutputTarget {
public:
    std::vector<std::string> calls;
    // Renders the documents in the order received, as "name@shown page/pages" with commas between,
    // so one string comparison checks the selection, the order and the page numbers together.
    static std::string list(const std::vector<OutputDocument>& documents)
    {
        std::string out;
        for (const OutputDocument& d : documents)
            out += (out.empty() ? "" : ",") + fs::path(d.path).filename().string() + "@" + std::to_string(d.currentPage) +
                   "/" + std::to_string(d.pageCount);
        return out;
    }
    int print(const std::vector<OutputDocument>& d, int mode) override
    {
        calls.push_back("print" + std::to_string(mode) + ":" + list(d));
        return 0;
    }
    int mail(const std::vector<OutputDocument>& d, int format, int flag) override
    {
        calls.push_back("mail" + std::to_string(format) + "/" + std::to_string(flag) + ":" + list(d));
        return 0;
    }
    int recognize(int kind, const OutputDocument* d) override
    {
        // Recognition may be started without a document, in which case the pointer is null and the
        // log says "none". Otherwise the single document goes through the same rendering as a list
        // of one.
        calls.push_back("rec" + std::to_string(kind) + ":" + (d ? list({*d}) : std::string("none")));
        return 0;
    }
    int server(const std::vector<OutputDocument>& d) override
    {
        calls.push_back("server:" + list(d));
        return 0;
    }
    int app(const std::string& program, const std::vector<OutputDocument>& d, int format, int reflect, int convert) override
    {
        // The three numbers are written side by side without a separator, so 7, 8 and 9 appear as
        // "789" and a swapped pair would change the text.
        calls.push_back("app " + program + " " + std::to_string(format) + std::to_string(reflect) +
                        std::to_string(convert) + ":" + list(d));
        return 0;
    }
};

TEST_F(DeskEditTest, OutputsCheckTheSelectionAndHandOverInListOrder)
{
    makeDocument("a", 1);
    makeDocument("b", 3);
    load();
    DeskEdits edits(paper, host, backups.string());
    struct Case {
        const char* name;
        std::initializer_list<const char*> select;
        int kind;
        int message;          // 0: none
        const char* call;     // "" : nothing handed over
    } cases[] = {
        {"print without selection", {}, kOutputPrint, kMsgNoSelection, ""},
        {"print", {"a.htm", "b.htm"}, kOutputPrint, 0, "print0:a.htm@1/1,b.htm@1/3"},
        {"FAX: the same records, mode 1", {"a.htm", "b.htm"}, kOutputFax, 0, "print1:a.htm@1/1,b.htm@1/3"},
        {"mail without selection", {}, kOutputMail, kMsgNoSelection, ""},
        {"mail: format and flag", {"b.htm"}, kOutputMail, 0, "mail7/9:b.htm@1/3"},
        {"recognition of two documents", {"a.htm", "b.htm"}, kOutputOcr, kMsgOneDocumentOnly, ""},
        {"recognition without a document starts the program", {}, kOutputOcr, 0, "rec512:none"},
        {"card filing of one document", {"b.htm"}, kOutputCard, 0, "rec32768:b.htm@1/3"},
        {"server without selection", {}, kOutputServer, kMsgNoSelection, ""},
        {"server takes paths only", {"a.htm", "b.htm"}, kOutputServer, 0, "server:a.htm@0/0,b.htm@0/0"},
        {"an outside program also without selection", {}, kOutputApp, 0, "app /bin/prog 789:"},
        {"an unknown kind does nothing", {"a.htm"}, 3, 0, ""},
    };
    for (const Case& c : cases) {
        RecordingTarget target;
        host.messages.clear();
        select(c.select);
        // The three numbers differ so that the log shows which receiver gets which: mail gets the
        // first and the third, an outside program all three. The result is 1 in each row, also for
        // a refused selection and an unknown kind, so it does not tell whether anything was handed
        // over.
        EXPECT_EQ(doOutput(paper, edits, host, target, c.kind, "/bin/prog", 7, 8, 9), 1) << c.name;
        EXPECT_EQ(host.messages.empty() ? 0 : host.messages[0].first, c.message) << c.name;
        EXPECT_EQ(target.calls.empty() ? std::string() : target.calls[0], c.call) << c.name;
        // Only the first call is compared above, so this makes sure that no second one went
        // unnoticed.
        EXPECT_LE(target.calls.size(), 1u) << c.name;
    }
    // A document deleted meanwhile is left out of the server registration; the pending copy is
    // committed before anything is handed over.
    select({"a.htm"});
    edits.DuplicateSelected();
    select({"a.htm", "b.htm"});
    // The tile of b is still listed and selected, as no watch runs; the output has to check the
    // file itself.
    fs::remove(desk / "b.htm");
    RecordingTarget target;
    doOutput(paper, edits, host, target, kOutputServer);
    EXPECT_EQ(target.calls, std::vector<std::string>{"server:a.htm@0/0"});
    EXPECT_EQ(edits.pending().kind, kUndoNone);
    // The copy has its layout section, which is written when a pending copy is committed. This
    // tells the commit apart from a record merely thrown away.
    EXPECT_TRUE(layoutEntries().count("a_1.htm"));
}

// The output buttons' pop-up menu: which items each kind greys, and which call each choice makes
// and whether the bar reloads.
TEST(Magnifier, ZoomPlaceAndRow)
{
    // A zoom of 25600 is full size, and the steps tried are 3/4 and then halves. The result has to
    // be smaller than the usable width, not equal to it: 1024 at full size is refused. 1365 at 3/4
    // gives 1023 and fits, 1366 gives 1024 and drops to one half, 683.
    struct Zoom {
        int32_t page, usable;
        int zoom;
        int32_t shown;
    } zooms[] = {
        {3000, 1024, 6400, 750},  // 2250 and 1500 are too wide, 750 fits
        {1000, 1024, 25600, 1000}, {1024, 1024, 19200, 768}, {1365, 1024, 19200, 1023},
        {1366, 1024, 12800, 683}, {8200, 1024, 1600, 512}, {8000, 1024, 3200, 1000},
    };
    for (const Zoom& z : zooms) {
        EXPECT_EQ(magnifierZoom(z.page, z.usable), z.zoom) << z.page;
        EXPECT_EQ(scaleToZoom(z.page, z.zoom), z.shown) << z.page;
    }
    // Below the tile, half the usable height less 10; moved left to end at the usable width.
    const RECT first = magnifierFirstRect(RECT{900, 100, 1000, 250}, 3000, 6400, 1024, 768);
    EXPECT_EQ(std::make_tuple(first.left, first.top, first.right, first.bottom), std::make_tuple(274, 250, 1024, 624));
    // The last argument of the call, 450, is the line above which the window goes when it would
    // leave the bottom: 974 is past 768, so it ends at 450 and starts at 450 - 374 = 76. Sideways
    // the size is kept and the window is pushed back inside.
    struct Place {
        const char* name;
        RECT in;
        int32_t w, h;
        RECT out;
    } places[] = {
        {"shrunk to the picture", {100, 250, 850, 624}, 600, 300, {100, 250, 700, 550}},
        {"past the bottom: above the tile", {100, 600, 500, 974}, 400, 374, {100, 76, 500, 450}},
        {"past the right edge", {900, 100, 1300, 300}, 400, 200, {624, 100, 1024, 300}},
        {"before the left edge", {-50, 100, 350, 300}, 400, 200, {0, 100, 400, 300}},
    };
    for (const Place& p : places) {
        const RECT r = magnifierPlace(p.in, p.w, p.h, RECT{0, 0, 1024, 768}, 450);
        EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom),
                  std::make_tuple(p.out.left, p.out.top, p.out.right, p.out.bottom))
            << p.name;
    }
    // The offset is a place on a height of 100 that stands for 3000 rows, so 50 is row 1500 at
    // full size, and the zoom scales it: 6400 / 25600 * 1500 = 375. An unknown zoom gives -1,
    // except at offset 0, which is row 0 at any zoom.
    struct Row {
        int32_t offset;
        int zoom;
        int32_t row;
    } rows[] = {{0, 6400, 0}, {0, 12345, 0}, {50, 25600, 1500}, {50, 6400, 375}, {50, 19200, 1125},
                {50, 51200, 3000}, {50, 12345, -1}};
    for (const Row& r : rows) EXPECT_EQ(magnifierRow(3000, 100, r.offset, r.zoom), r.row) << r.offset << "@" << r.zoom;
}

TEST(OutputBar, PopMenuMasksAndChoices)
{
    // The masks are compared as whole numbers for a hit on an existing button. Without a button,
    // as the check after the loop shows, the mask is 6 even for a kind whose own mask differs.
    const std::pair<int, int> masks[] = {{kOutputApp, 0},   {kOutputMail, 2},  {kOutputPrint, 6}, {kOutputOcr, 6},
                                         {kOutputFax, 6},   {kOutputServer, 6}, {kOutputCard, 6}, {kOutputScrap, -1},
                                         {kOutputPostcard, -1}};
    for (const auto& [kind, mask] : masks) EXPECT_EQ(popMenuDisabledMask(kind, true), mask) << kind;
    EXPECT_EQ(popMenuDisabledMask(0, false), 6) << "the list's empty area";

    // Logs each call and answers with the value the row sets, which plays the user accepting or
    // cancelling. remove() has no result to give, so the answer of the log is dropped there.
    struct Recorder : PopMenuTarget {
        std::vector<std::string> calls;
        int answer = 0;
        int add(int k, short p) override { return log("add", k, p); }
        void remove(int k, short p) override { log("remove", k, p); }
        int change(int k, short p) override { return log("change", k, p); }
        int settings(int k, short p) override { return log("settings", k, p); }
        int log(const char* what, int k, short p)
        {
            calls.push_back(std::string(what) + " " + std::to_string(k) + " " + std::to_string(p));
            return answer;
        }
    };
    // Reloading follows the answer for add, change and settings. Removing reloads without one,
    // since the call returns nothing. A choice past the last item makes no call and no reload,
    // even though the answer is 1.
    struct Case {
        int choice, answer;
        const char* call; // nullptr: no call
        bool reload;
    } cases[] = {
        {0, 1, "add 4096 2", true},      {0, 0, "add 4096 2", false},     {1, 0, "remove 4096 2", true},
        {2, 1, "change 4096 2", true},   {3, 0, "settings 4096 2", false}, {3, 1, "settings 4096 2", true},
        {4, 1, nullptr, false},
    };
    for (const Case& c : cases) {
        Recorder r;
        r.answer = c.answer;
        EXPECT_EQ(popMenuCommand(c.choice, kOutputApp, 2, r), c.reload) << c.choice << "/" << c.answer;
        EXPECT_EQ(r.calls, c.call ? std::vector<std::string>{c.call} : std::vector<std::string>{}) << c.choice;
    }
}

TEST(OutputBar, ButtonsFollowTheEntriesAndWhatIsInstalled)
{
    // A made-up set of program paths, passed in through the function below, so the result does not
    // depend on what is installed on the machine running the test.
    const std::set<std::string> files{"/opt/k/KvImage", "/opt/k/kvview.EXE", "/opt/tool", "/opt/mailer"};
    auto exists = [&](const std::string& p) { return files.count(p) != 0; };
    auto entry = [](int kind, std::string program = {}, bool ownIcon = false) {
        OutputEntry e;
        e.kind = kind;
        e.program = std::move(program);
        e.ownIcon = ownIcon;
        return e;
    };
    // The value -2 is this table's own mark for "no button" and is not returned by the code under
    // test; -1 is a real result and stands for a button with the program's own icon. The found
    // flags are given by position: recognition first, mail third, cards last.
    struct Case {
        const char* name;
        OutputEntry entry;
        OutputAvailability found;
        int icon; // -2: no button
    } cases[] = {
        {"print always", entry(kOutputPrint), {}, 132},
        {"FAX always", entry(kOutputFax), {}, 131},
        {"recognition found", entry(kOutputOcr), {true, false, false, false}, 134},
        {"recognition missing", entry(kOutputOcr), {}, -2},
        {"server missing", entry(kOutputServer), {}, -2},
        {"card found", entry(kOutputCard), {false, false, false, true}, 133},
        {"mail without program", entry(kOutputMail), {false, false, true, false}, 135},
        {"mail program with its icon", entry(kOutputMail, "/opt/mailer", true), {false, false, true, false}, -1},
        {"mail program gone", entry(kOutputMail, "/opt/gone", true), {false, false, true, false}, -2},
        {"scrap never", entry(kOutputScrap), {true, true, true, true}, -2},
        {"postcard: a blank button", entry(kOutputPostcard), {}, 0},
        {"image program", entry(kOutputApp, "/opt/k/KvImage"), {}, 164},
        {"image viewer, any case", entry(kOutputApp, "/opt/k/kvview.EXE"), {}, 165},
        {"other program without icon", entry(kOutputApp, "/opt/tool"), {}, 128},
        {"other program with its icon", entry(kOutputApp, "/opt/tool", true), {}, -1},
        {"program gone", entry(kOutputApp, "/opt/gone"), {}, -2},
    };
    for (const Case& c : cases) {
        const auto buttons = outputButtons({c.entry}, c.found, 100, exists);
        if (c.icon == -2) {
            EXPECT_TRUE(buttons.empty()) << c.name;
        } else {
            // An ASSERT, because the next line reads the first element, which must exist.
            ASSERT_EQ(buttons.size(), 1u) << c.name;
            EXPECT_EQ(buttons[0].icon, c.icon) << c.name;
        }
    }
    // Buttons left out leave no gap: 40 x 40, centred, 44 apart.
    const auto bar = outputButtons({entry(kOutputPrint), entry(kOutputScrap), entry(kOutputApp, "/opt/gone"),
                                    entry(kOutputFax)},
                                   {}, 70, exists);
    ASSERT_EQ(bar.size(), 2u);
    // The fax entry is fourth in the input and second in the bar. In a width of 70 a 40 wide
    // button is centred at (70 - 40) / 2 = 15, and the second stands at 4 + 44 = 48.
    EXPECT_EQ(bar[1].entry.kind, kOutputFax);
    EXPECT_EQ(bar[0].rect.left, 15);
    EXPECT_EQ(bar[0].rect.top, 4);
    EXPECT_EQ(bar[1].rect.top, 48);
    EXPECT_EQ(bar[1].rect.bottom - bar[1].rect.top, 40);
}

TEST_F(DeskEditTest, DespeckleClearsSpecksOfBlackAndWhitePagesAndUndoPutsThemBack)
{
    // A 1-bit page: one lone black pixel (a speck) and a 10 x 10 block (kept).
    const fs::path work = dir / "speckpages";
    fs::create_directories(work);
    const fs::path page = work / "speck.tif";
    {
        TIFF* tif = TIFFOpen(page.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 40);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 30);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        // Zero bits are white under this setting, so the zeroed rows below are blank paper and the
        // bits set in them are black.
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 30);
        for (uint32_t y = 0; y < 30; ++y) {
            // Forty pixels at one bit each make five bytes per row, the leftmost pixel in the
            // highest bit. Byte 1 covers x = 8 to 15, so 0x20 is x = 10; 0x0F in byte 2 gives 20
            // to 23 and 0xFC in byte 3 gives 24 to 29.
            unsigned char row[5] = {};
            if (y == 10) row[1] |= 0x20; // x = 10
            if (y >= 5 && y < 15) row[2] |= 0x0F, row[3] |= 0xFC; // x = 20 .. 29
            TIFFWriteScanline(tif, row, y, 0);
        }
        TIFFClose(tif);
    }
    // One page, so a single zero-filled record of 520 bytes, in the same form as makeDocument
    // builds for several pages.
    std::vector<char> list(520, '\0');
    std::strcpy(list.data(), page.c_str());
    ASSERT_GE(Mof_CreateMof((desk / "speck.htm").c_str(), list.data(), 1, 1), 0);
    load();
    snapshot();
    char file[260] = {};
    ASSERT_EQ(Mof_GetPageInf((desk / "speck.htm").c_str(), 1, file, nullptr), 0);
    const fs::path pageFile = desk / "speck.files" / file;
    // Black pixels of the page as it now is, counted in the DIB the kit loads.
    auto black = [&]() {
        auto dib = kv::imagekit::loadPage(pageFile, 1);
        EXPECT_TRUE(dib.has_value());
        if (!dib) return -1;
        BITMAPINFOHEADER h{};
        // The header is copied out because the loaded page is plain bytes; reading it through a
        // cast pointer could break the alignment and aliasing rules.
        std::memcpy(&h, dib->data(), sizeof h);
        // The pixels follow the header and a palette of four bytes per colour. A biClrUsed of 0
        // means the full palette, which is 2 colours for one bit per pixel.
        const std::size_t at = h.biSize + (h.biClrUsed ? h.biClrUsed : 2) * 4;
        // Looks at the first byte of palette entry 0: if it is not zero, index 0 is light and a
        // set bit means black. Without this the count would be of the white pixels whenever the
        // palette is the other way round.
        const bool setIsBlack = (*dib)[h.biSize] != 0;
        // DIB rows are padded to whole groups of 4 bytes: 40 pixels give (71 / 32) * 4 = 8, not 5.
        // The height is negative for images stored from the top down, and the order of the rows
        // does not matter for a count.
        const int stride = ((h.biWidth + 31) / 32) * 4, rows = std::abs(h.biHeight);
        int n = 0;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < h.biWidth; ++x)
                n += (((*dib)[at + std::size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1) == (setIsBlack ? 1 : 0);
        return n;
    };
    // The block of 10 x 10 and the single speck, checked before the edit so that the 100
    // afterwards is known to be a real change.
    ASSERT_EQ(black(), 101);
    // No substitute for the correction here, so the standard library functions work on the real
    // page file and the undo has to put their result back.
    DeskEdits edits(paper, host, backups.string());
    select({"speck.htm"});
    edits.DespeckleSelected();
    EXPECT_TRUE(host.messages.empty()) << host.messages.front().first << " " << host.messages.front().second;
    EXPECT_EQ(edits.pending().kind, kUndoDespeckle);
    EXPECT_EQ(black(), 100) << "the speck is gone, the block stays";
    edits.Undo();
    EXPECT_EQ(differences(), "");
}

} // namespace
