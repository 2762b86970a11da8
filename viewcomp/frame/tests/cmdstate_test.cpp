// The frame's command rules as a table: documents empty and full, a running
// slide show, the zoom at both ends of its ladder, the page-list-only layout,
// selections and the plug-ins present.
#include "viewcomp/frame/cmdstate.h"
#include "viewcomp/frame/tools.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace {

using ostcimgi::commandUi;
using ostcimgi::FrameState;

// A three-page document in the image program on page 2 at 100 %, every plug-in
// and program there.
FrameState threePages()
{
    // Pages, plug-ins, programs, scanning and undo are all switched on, so a row of a table has to
    // take away just the one thing it is about.
    FrameState s;
    s.imageProgramHost = true;
    s.pages = 3;
    // Pages count from 1, and the middle page of three has a neighbour on both sides; the rows for
    // the first and the last page set 1 and 3.
    s.current = 2;
    s.selected = 1;
    s.plugins = ostcimgi::kPluginFtp | ostcimgi::kPluginPrint | ostcimgi::kPluginMail | ostcimgi::kPluginFax;
    s.scanning = true;
    s.canUndo = true;
    s.imagingProgram = s.ocrProgram = s.cardProgram = s.deskProgram = true;
    // Zooms are percent times 256: 100 % is 25600, 25 % is 6400, 6.25 % is 1600 and 400 % is
    // 102400. The page view's zoom and the stored zoom start equal, so a row that changes one of
    // them shows which of the two a command follows.
    s.effectiveScale = s.zoomScale = 25600;
    return s;
}

// Used directly as a row's change and also called inside longer ones. Plug-ins, programs, scanning
// and both zooms stay as they were, which is why the 100 % command is expected to be disabled and
// yet keep its check.
void emptyDocument(FrameState& s)
{
    s.pages = s.current = s.selected = 0;
    s.box = false;
}

TEST(CommandStateTest, RulesFollowTheDocumentTheViewsAndTheZoom)
{
    struct Case {
        const char* what;
        void (*change)(FrameState&);
        uint32_t id;
        bool enabled;
        // Compared apart from enabled, as the two vary independently. The 6 % command is checked
        // at 1600 and at 1536 (6 x 256), but with autoZoom set it stays enabled and loses the
        // check; the 12 % command is checked from a stored 3072 (12 x 256) while the effective
        // zoom is still 25600.
        int check;
    } cases[] = {
        {"a document", [](FrameState&) {}, 32792, true, 0},
        {"an empty document: print", emptyDocument, 32792, false, 0},
        {"an empty document: mail", emptyDocument, 32818, false, 0},
        {"an empty document: rotation", emptyDocument, 32802, false, 0},
        {"an empty document: next page", emptyDocument, 32795, false, 0},
        {"an empty document: previous page", emptyDocument, 32796, false, 0},
        {"an empty document: 25 %", emptyDocument, 32778, false, 0},
        {"an empty document: 100 %", emptyDocument, 32781, false, 1},
        {"an empty document: 6 %", emptyDocument, 32804, false, 0},
        {"an empty document: open", emptyDocument, 32798, true, 0},
        {"an empty document: settings", emptyDocument, 32822, true, 0},
        {"an empty document: choose the scanner", emptyDocument, 32776, true, 0},
        {"an empty document: new scan", emptyDocument, 32777, true, 0},
        {"no page view module: new scan",
         [](FrameState& s) {
             // Emptied first, so that this row differs from the new scan row above it just in
             // scanning: an empty document alone leaves the command enabled.
             emptyDocument(s);
             s.scanning = false;
         },
         32777, false, 0},
        {"another host, empty: alternate rotation", [](FrameState& s) { emptyDocument(s), s.imageProgramHost = false; },
         32941, true, 0},
        {"another host, empty: slide show", [](FrameState& s) { emptyDocument(s), s.imageProgramHost = false; }, 32970,
         true, 0},
        {"another host, page box 0: 6 %", [](FrameState& s) { s.box = false, s.imageProgramHost = false; }, 32804, true,
         0},
        {"another host, page box 0: 25 %", [](FrameState& s) { s.box = false, s.imageProgramHost = false; }, 32778,
         false, 0},
        {"another host, empty: split all pages", [](FrameState& s) { emptyDocument(s), s.imageProgramHost = false; },
         32978, false, 0},
        {"one page: slide show", [](FrameState& s) { s.pages = s.current = 1; }, 32970, false, 0},
        {"two pages: sorting", [](FrameState& s) { s.pages = 2; }, 32950, false, 0},
        {"on the last page: next", [](FrameState& s) { s.current = 3; }, 32795, false, 0},
        {"on the last page: last", [](FrameState& s) { s.current = 3; }, 32828, false, 0},
        {"on the first page: first", [](FrameState& s) { s.current = 1; }, 32797, false, 0},
        {"on the first page: next", [](FrameState& s) { s.current = 1; }, 32795, true, 0},
        // The bottom of the ladder.
        {"6.25 %: 6 %", [](FrameState& s) { s.zoomScale = s.effectiveScale = 1600; }, 32804, true, 1},
        {"6 %: 6 %", [](FrameState& s) { s.zoomScale = s.effectiveScale = 1536; }, 32804, true, 1},
        {"6.25 %: zoom out", [](FrameState& s) { s.zoomScale = s.effectiveScale = 1600; }, 32794, false, 0},
        {"6.25 %: zoom in", [](FrameState& s) { s.zoomScale = s.effectiveScale = 1600; }, 32793, true, 0},
        {"6.25 % automatic: 6 %", [](FrameState& s) { s.zoomScale = 1600, s.autoZoom = true; }, 32804, true, 0},
        {"12.5 %: 12 %", [](FrameState& s) { s.zoomScale = 3072; }, 32805, true, 1},
        // The top of the ladder.
        {"400 %: zoom in", [](FrameState& s) { s.zoomScale = s.effectiveScale = 102400; }, 32793, false, 0},
        {"400 %: 400 %", [](FrameState& s) { s.zoomScale = s.effectiveScale = 102400; }, 32785, true, 1},
        {"just under 400 %: zoom in", [](FrameState& s) { s.effectiveScale = 102399; }, 32793, true, 0},
        {"400 % fitted: 400 %", [](FrameState& s) { s.zoomScale = 102400, s.zoomMode = 1; }, 32785, true, 0},
        // The fixed zooms under 100 % follow the page view; the others the stored
        // zoom.
        {"view at 25 %: 25 %", [](FrameState& s) { s.effectiveScale = 6400; }, 32778, true, 1},
        {"view at 25 % fitting: 25 %", [](FrameState& s) { s.effectiveScale = 6400, s.fitMode = 2; }, 32778, true, 0},
        {"stored 25 %: 25 %", [](FrameState& s) { s.zoomScale = 6400; }, 32778, true, 0},
        {"view at 100 %, stored 200 %: 100 %", [](FrameState& s) { s.zoomScale = 51200; }, 32781, true, 0},
        {"fit width", [](FrameState& s) { s.zoomMode = 1; }, 32790, true, 1},
        {"fit width: fit height", [](FrameState& s) { s.zoomMode = 1; }, 32791, true, 0},
        {"automatic zoom", [](FrameState& s) { s.autoZoom = true; }, 32965, true, 1},
        {"automatic zoom fitting", [](FrameState& s) { s.autoZoom = true, s.zoomMode = 2; }, 32965, true, 0},
        // Layouts: the page list alone has no zoom.
        {"layout 2: list only", [](FrameState& s) { s.layout = 2; }, 32787, true, 1},
        {"layout 2: both", [](FrameState& s) { s.layout = 2; }, 32789, true, 0},
        {"layout 3: both", [](FrameState&) {}, 32789, true, 1},
        {"layout 1: page only", [](FrameState& s) { s.layout = 1; }, 32788, true, 1},
        // Selections.
        {"one page selected: join selected", [](FrameState&) {}, 32964, false, 0},
        {"two pages selected: join selected", [](FrameState& s) { s.selected = 2; }, 32964, true, 0},
        {"one page: join all", [](FrameState& s) { s.pages = s.current = 1; }, 32977, false, 0},
        // Plug-ins, programs, undo.
        {"no FTP plug-in: server", [](FrameState& s) { s.plugins &= ~ostcimgi::kPluginFtp; }, 32808, false, 0},
        {"no FAX plug-in: FAX", [](FrameState& s) { s.plugins = ostcimgi::kPluginPrint; }, 32926, false, 0},
        {"no desk: save to the desk", [](FrameState& s) { s.deskProgram = false; }, 32962, false, 0},
        {"no OCR program: OCR", [](FrameState& s) { s.ocrProgram = false; }, 32923, false, 0},
        {"nothing to undo", [](FrameState& s) { s.canUndo = false; }, 57643, false, 0},
        // Annotation tools draw what a print plug-in prints.
        {"line tool chosen", [](FrameState& s) { s.tool = 8; }, 32993, true, 1},
        {"select tool", [](FrameState&) {}, 32990, true, 1},
        {"no print plug-in: line tool", [](FrameState& s) { s.plugins = ostcimgi::kPluginFtp; }, 32993, false, 0},
        {"marks hidden", [](FrameState& s) { s.marksShown = false; }, 32980, true, 0},
        {"no mark selected: to the front", [](FrameState&) {}, 32914, false, 0},
        {"one mark selected: to the front", [](FrameState& s) { s.selectedMarks = 1; }, 32914, true, 0},
        {"two marks selected: to the back", [](FrameState& s) { s.selectedMarks = 2; }, 32913, false, 0},
        // The slide show.
        {"no show: cancel", [](FrameState&) {}, 32969, false, 0},
        {"a show: cancel", [](FrameState& s) { s.showRunning = true; }, 32969, true, 0},
        {"a show: layout", [](FrameState& s) { s.showRunning = true; }, 32788, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameState s = threePages();
        c.change(s);
        const auto ui = commandUi(c.id, s);
        // An assertion that ends the test, because the two lines below reach through the optional
        // and it must hold a value.
        ASSERT_TRUE(ui.has_value());
        EXPECT_EQ(ui->enabled, c.enabled);
        EXPECT_EQ(ui->check, c.check);
    }
    EXPECT_FALSE(commandUi(32774, threePages()).has_value()) << "the version box has no rule";
}

// A running show leaves only the layouts and its own cancel; the page-list-only
// layout leaves no zoom; every command has one rule.
TEST(CommandStateTest, ShowAndLayoutDisableTheirGroups)
{
    const std::set<uint32_t> layouts = {32787, 32788, 32789};
    // The fifteen commands that must be off when the page list stands alone: two steps, two fits,
    // ten fixed zooms and the automatic zoom.
    const std::set<uint32_t> zooms = {32793, 32794, 32790, 32791, 32778, 32779, 32780, 32804,
                                      32805, 32781, 32782, 32783, 32784, 32785, 32965};
    FrameState show = threePages();
    show.showRunning = true;
    // Two selected pages and one selected mark satisfy the join and ordering commands. Without
    // them those commands would be disabled in the list state for reasons of their own, and the
    // comparison below would fail.
    show.selected = 2;
    show.selectedMarks = 1;
    FrameState list = show;
    list.showRunning = false;
    list.layout = 2;
    // The selection's colour, font, width and arrow commands follow the selected marks only.
    const std::set<uint32_t> bySelection = {33000, 61210, 33001, 32833, 32834, 32835, 32836};
    // Serves twice: a failed insert exposes a duplicate in the loop, and the loops at the end use
    // the set to prove that the ids named above were visited at all.
    std::set<uint32_t> seen;
    for (uint32_t id : ostcimgi::ruledCommands()) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(seen.insert(id).second) << "one rule per command";
        // Skipped after the insert, so these ids still count as seen. Their rules look at the
        // kinds and arrows of the selected marks, which neither state fills in; the tests below
        // cover them.
        if (bySelection.count(id) != 0)
            continue;
        // An equality tests both directions: 32788 must be enabled during the show, and 32793 must
        // be disabled although the document would allow it.
        EXPECT_EQ(commandUi(id, show)->enabled, layouts.count(id) != 0 || id == 32969);
        EXPECT_EQ(commandUi(id, list)->enabled, zooms.count(id) == 0 && id != 32969);
    }
    // An id that dropped out of ruledCommands would skip the comparisons unnoticed; this catches
    // it.
    for (uint32_t id : zooms)
        EXPECT_TRUE(seen.count(id)) << id;
    for (uint32_t id : bySelection)
        EXPECT_TRUE(seen.count(id)) << id;
}

// The selection's own colour (33000), font (61210) and width (33001) by the kinds of the selected
// marks (the page view's flags 32 to 40) and the open text edit.
TEST(CommandStateTest, SelectionCommandsFollowTheSelectedKinds)
{
    enum : uint32_t {
        // One bit for each kind, so a mixed selection is the OR of its kinds: kText | kMarker is
        // 64 + 4 = 68.
        kFreehand = 1u << 0,
        kLine = 1u << 1,
        kMarker = 1u << 2,
        kFilled = 1u << 3,
        kNote = 1u << 4,
        kRect = 1u << 5,
        kText = 1u << 6,
        kStamp = 1u << 7,
        kFileText = 1u << 8
    };
    struct Case {
        const char* what;
        uint32_t kinds;
        bool editOpen;
        // The answers for 33000, 61210 and 33001, in that order. In a mixed selection one fitting
        // kind is enough: the marker brings the colour, the text brings the font, and neither of
        // them brings a width.
        bool color, font, width;
    } cases[] = {
        {"nothing", 0, false, false, false, false},
        {"a freehand line", kFreehand, false, true, false, true},
        {"a straight line", kLine, false, true, false, true},
        {"a marker", kMarker, false, true, false, false},
        {"a filled rectangle", kFilled, false, true, false, false},
        {"a note", kNote, false, true, true, false},
        {"a hollow rectangle", kRect, false, true, false, true},
        {"a typed text", kText, false, false, true, false},
        {"a text stamp", kStamp, false, false, true, false},
        {"a text from a file", kFileText, false, false, true, false},
        {"a typed text and a marker", kText | kMarker, false, true, true, false},
        {"the text edit open", 0, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameState s = threePages();
        s.selectedKinds = c.kinds;
        s.editOpen = c.editOpen;
        EXPECT_EQ(commandUi(33000, s)->enabled, c.color);
        EXPECT_EQ(commandUi(61210, s)->enabled, c.font);
        EXPECT_EQ(commandUi(33001, s)->enabled, c.width);
        EXPECT_EQ(commandUi(33001, s)->check, 0);
    }
}

// The arrow commands (32833 none, 32834 start, 32835 end, 32836 both) over the selected marks, and
// over the arrow of new lines with none selected; the property submenu holds the selection's
// commands while a mark is selected or a text mark is edited in place.
TEST(CommandStateTest, ArrowCommandsAndThePropertySubmenuFollowTheSelection)
{
    using ostcimgi::MarkSelection;
    // Kind and arrow of four marks that the rows pick by position. Positions 0 and 1 share arrow
    // 2, position 3 has another style, and the note at 2 is of a kind that takes no arrow.
    const std::pair<uint8_t, uint8_t> kinds[] = {{MARK_LINE, 2}, {MARK_FREEHAND, 2}, {MARK_NOTE, 0}, {MARK_LINE, 3}};
    // The selections hold pointers into this array, so it is declared outside the loop and
    // outlives them.
    ANNOT_MARK marks[std::size(kinds)];
    for (size_t i = 0; i < std::size(kinds); ++i)
        std::tie(marks[i].kind, marks[i].arrow) = kinds[i];
    // The selection of the marks at the positions, in that order.
    auto selecting = [&](std::vector<int> at) {
        auto s = std::make_shared<MarkSelection>();
        s->count = int32_t(at.size());
        for (size_t i = 0; i < at.size(); ++i) {
            // The index is the place within the selection and not within the array above: picking
            // {2, 0, 1} gives indexes 0, 1, 2 with the note first.
            s->indexes[i] = int32_t(i);
            s->marks[i] = &marks[at[i]];
        }
        return s;
    };
    struct Case {
        const char* what;
        std::vector<int> selected;
        // Counts only while no mark is selected. Some rows with a selection give it a misleading
        // value: with 3 here and a line of arrow 2 selected, 32836 must stay unchecked.
        int32_t newLineArrow;
        uint32_t id;
        bool enabled;
        int check;
    } cases[] = {
        {"none selected, new lines end: end", {}, 2, 32835, true, 1},
        {"none selected, new lines end: none", {}, 2, 32833, true, 0},
        {"a line ending in an arrow: end", {0}, 0, 32835, true, 1},
        {"a line ending in an arrow: both", {0}, 3, 32836, true, 0},
        {"a note: end", {2}, 2, 32835, false, 0},
        {"a note and two lines ending in arrows: end", {2, 0, 1}, 0, 32835, true, 1},
        {"lines of two styles: end", {0, 3}, 0, 32835, true, 0},
        {"lines of two styles: both", {3, 0}, 0, 32836, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FrameState s = threePages();
        s.newLineArrow = c.newLineArrow;
        // The count is kept in the state as well as in the MarkSelection, and the two have to
        // agree.
        s.selectedMarks = int32_t(c.selected.size());
        if (!c.selected.empty())
            s.marks = selecting(c.selected);
        const auto ui = commandUi(c.id, s);
        ASSERT_TRUE(ui.has_value());
        EXPECT_EQ(ui->enabled, c.enabled);
        EXPECT_EQ(ui->check, c.check);
    }

    // The submenu needs more than an open edit: the flag is set first by itself, then together
    // with an editIndex that names a mark.
    FrameState s = threePages();
    EXPECT_FALSE(ostcimgi::propertyCommandsWanted(s));
    s.editOpen = true;
    EXPECT_FALSE(ostcimgi::propertyCommandsWanted(s)) << "a new text being typed";
    s.editIndex = 2;
    EXPECT_TRUE(ostcimgi::propertyCommandsWanted(s)) << "a text mark edited in place";
    // Starting afresh clears the edit, so the last check rests on the selected mark alone.
    s = threePages();
    s.selectedMarks = 1;
    EXPECT_TRUE(ostcimgi::propertyCommandsWanted(s));
}

} // namespace
