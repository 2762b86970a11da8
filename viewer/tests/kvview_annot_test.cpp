// The image view's selections, hit tests and annotation records, without a window.
#include "viewer/logic/annotations.h"
#include "viewer/logic/selection.h"

#include "platform/imagekit/tests/kitfixtures.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace kvview;

// Rectangles are compared as text, so that a failed expectation prints all four coordinates.
std::string show(const RECT& r)
{
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

// Covers the differing edge rules of the hit tests: PtInRectInclusive counts all edges, handle
// squares leave out their right and bottom ones, and the selected box is widened before its edges
// count.
TEST(ViewHitTests, PointsAgainstBoxesOutlinesAndHandles)
{
    // PtInRectInclusive: edges count, either corner order.
    struct RectCase {
        const char* name;
        RECT r;
        POINT p;
        bool in;
    } const rects[] = {
        {"inside", {10, 10, 20, 20}, {15, 15}, true},
        {"left edge", {10, 10, 20, 20}, {10, 15}, true},
        {"right edge", {10, 10, 20, 20}, {20, 15}, true},
        {"bottom-right corner", {10, 10, 20, 20}, {20, 20}, true},
        {"past right", {10, 10, 20, 20}, {21, 15}, false},
        {"above", {10, 10, 20, 20}, {15, 9}, false},
        {"corners swapped", {20, 20, 10, 10}, {10, 20}, true},
        {"line drawn right to left", {40, 5, 10, 5}, {25, 5}, true},
        {"beside a line", {40, 5, 10, 5}, {25, 6}, false},
    };
    for (const RectCase& c : rects)
        EXPECT_EQ(PtInRectInclusive(c.r, c.p), c.in) << c.name;

    // Outlines: pixels whose centres the polygon covers, winding rule (a star's middle is inside).
    const std::vector<POINT> triangle{{0, 0}, {20, 0}, {0, 20}};
    // The edges cross, so the outline runs around the middle twice; an even-odd rule would leave
    // the middle out.
    const std::vector<POINT> star{{10, 0}, {16, 20}, {0, 7}, {20, 7}, {4, 20}};
    struct OutlineCase {
        const char* name;
        const std::vector<POINT>* outline;
        POINT p;
        bool in;
    } const outlines[] = {
        {"triangle inside", &triangle, {3, 3}, true},     {"triangle beyond diagonal", &triangle, {12, 12}, false},
        {"triangle right edge", &triangle, {20, 0}, false}, {"star point", &star, {10, 3}, true},
        {"star middle (winding 2)", &star, {10, 10}, true}, {"outside star", &star, {1, 18}, false},
    };
    // The pixel centre decides: (12, 12) is tested at 12.5 + 12.5 = 25, beyond the diagonal where
    // x + y = 20, while (3, 3) gives 7.
    for (const OutlineCase& c : outlines)
        EXPECT_EQ(PtInOutline(*c.outline, c.p), c.in) << c.name;
    EXPECT_FALSE(PtInOutline(std::vector<POINT>{{0, 0}, {10, 10}}, {5, 5})) << "two points make no region";

    // Handles of the one selected object: squares of the half-size around the normalized corners,
    // right and bottom square edges out, tested top-left, bottom-right, top-right, bottom-left.
    const std::vector<ObjectInfo> objects{{18, {30, 30, 10, 10}, 1, false}, {18, {100, 100, 102, 102}, 1, false}};
    ObjectSelection one;
    one.click(objects, {20, 20}, false);
    // Objects are numbered from 1 in list order. The first box is given with its corners swapped
    // and is still hit in its middle.
    ASSERT_EQ(one.selected(), std::vector<int>{1});
    // Corners count clockwise from the top left: 0, 1, 2, 3. With half-size 2 the square around
    // (10, 10) covers 8 to 11, so x = 8 hits and x = 12 misses. With half-size 8 it covers 2 to
    // 17, which takes in (17, 17).
    struct CornerCase {
        const char* name;
        POINT p;
        int h, corner;
    } const corners[] = {
        {"top-left", {9, 9}, 2, 0},          {"top-left square's left edge", {8, 11}, 2, 0},
        {"top-left square's right edge", {12, 10}, 2, -1}, {"bottom-right", {31, 31}, 2, 2},
        {"top-right", {30, 10}, 2, 1},       {"bottom-left", {10, 30}, 2, 3},
        {"middle", {20, 20}, 2, -1},         {"at 1/4 the squares grow", {17, 17}, 8, 0},
    };
    for (const CornerCase& c : corners)
        EXPECT_EQ(one.hitCorner(objects, c.p, c.h), c.corner) << c.name;
    // A box smaller than the squares: top-left is tested first, then bottom-right before top-right.
    ObjectSelection tiny;
    tiny.click(objects, {101, 101}, false);
    ASSERT_EQ(tiny.selected(), std::vector<int>{2});
    EXPECT_EQ(tiny.hitCorner(objects, {101, 101}, 2), 0);
    // x = 102 is just past the top-left square. Both right-hand squares contain the point, and the
    // bottom-right one wins because it is tested earlier.
    EXPECT_EQ(tiny.hitCorner(objects, {102, 100}, 2), 2);
    // y = 98 lies above the bottom-right square, which starts at 100, so the top-right one is
    // reached.
    EXPECT_EQ(tiny.hitCorner(objects, {103, 98}, 2), 1);
    // Not exactly one selected: no handles.
    ObjectSelection two = one;
    // The shift click adds the small box, so (9, 9), a handle of the first object while it was
    // alone, finds nothing.
    two.click(objects, {101, 101}, true);
    EXPECT_EQ(two.hitCorner(objects, {9, 9}, 2), -1);
    // The half-size is in page pixels: 8 of them at 1/4 appear as 2 in the view. At 200 it is 2
    // page pixels.
    EXPECT_EQ(handleHalfSize(4), 8);
    EXPECT_EQ(handleHalfSize(200), 2);

    // The selected box widened by 1, edges included.
    EXPECT_TRUE(one.hitSelected(objects, {9, 31}));
    // The box 10..30 becomes 9..31 when widened, so x = 8 is the first column outside.
    EXPECT_FALSE(one.hitSelected(objects, {8, 20}));
}

// The result is the object's number, counted from 1, or 0. Only the topmost visible object under
// the point is considered, so a rectangle above a note blocks it instead of being passed over.
TEST(ViewHitTests, DoubleClickOpensOnlyATopmostNoteOrString)
{
    // 1 sticky note, 2 rectangle over part of it, 3 string elsewhere, 4 a hidden marker over the string.
    std::vector<ObjectInfo> objects{{1, {0, 0, 100, 100}, 0, false},
                                    {18, {50, 50, 150, 150}, 2, false},
                                    {4, {200, 0, 300, 40}, 0, false},
                                    {2, {190, 0, 310, 50}, 0, true}};
    struct Case {
        const char* name;
        POINT p;
        int object;
    } const cases[] = {
        {"note alone", {10, 10}, 1},
        {"rectangle above the note", {60, 60}, 0},
        {"string under a hidden marker", {250, 20}, 3},
        {"note's right edge is outside", {100, 10}, 0},
        {"nothing", {500, 500}, 0},
    };
    // Hidden objects are skipped, so the marker does not block the string. The right edge is
    // outside here, unlike in PtInRectInclusive: x = 100 misses the note 0..100.
    for (const Case& c : cases)
        EXPECT_EQ(hitTextObject(objects, c.p), c.object) << c.name;
}

// Follows one selection through plain and shift clicks, then starts a fresh selection for each
// band. Object numbers come from the position in the list, and later objects lie on top.
TEST(ViewSelection, ClicksShiftClicksAndBands)
{
    const std::vector<ObjectInfo> objects{{1, {0, 0, 50, 50}, 0, false},       // 1 sticky note
                                          {8, {40, 40, 10, 10}, 3, false},     // 2 line drawn up-left
                                          {24, {100, 0, 140, 30}, 0, false},   // 3 filled rectangle
                                          {20, {400, 400, 450, 420}, 0, true}}; // 4 hidden text stamp
    ObjectSelection s;
    // A click takes the topmost object only: the line lies over the note.
    EXPECT_EQ(s.click(objects, {20, 20}, false), 1);
    EXPECT_EQ(s.selected(), std::vector<int>{2});
    SelectionKinds line;
    line.line = true;
    // The whole set of kinds is compared, so a flag set by mistake beside the line's would fail
    // too.
    EXPECT_EQ(s.kinds(), line);
    // A click elsewhere replaces it.
    EXPECT_EQ(s.click(objects, {110, 10}, false), 1);
    EXPECT_EQ(s.selected(), std::vector<int>{3});
    // Shift adds, keeping the list in descending order; the note is found under the line only when
    // the line is already selected.
    s.click(objects, {20, 20}, true);
    s.click(objects, {20, 20}, true);
    EXPECT_EQ(s.selected(), (std::vector<int>{3, 2, 1}));
    // The kinds add up over the selection: the note accounts for sticky and stickyOrImage, object
    // 3 for filled and object 2 for line.
    EXPECT_TRUE(s.kinds().sticky && s.kinds().stickyOrImage && s.kinds().filled && s.kinds().line);
    // Bounds: boxes normalized, the line widened by its width.
    EXPECT_EQ(show(s.bounds(objects)), show(RECT{0, 0, 140, 50}));
    s.clear();
    // With nothing selected the bounds are inside out, left greater than right, so they cannot be
    // mistaken for a real box. Code that uses the bounds has to expect this.
    EXPECT_EQ(show(s.bounds(objects)), show(RECT{32767, 32767, -32767, -32767}));

    // A band selects every visible object whose box widened by 1 meets it; a band dragged up-left too.
    struct Case {
        const char* name;
        RECT band;
        std::vector<int> selected;
    } const cases[] = {
        {"everything", {0, 0, 1000, 1000}, {3, 2, 1}},
        {"touching the widened edge", {141, 0, 160, 10}, {}},
        {"inside the widening", {140, 0, 160, 10}, {3}},
        {"dragged up-left", {60, 60, 30, 30}, {2, 1}},
        {"only the hidden stamp", {400, 400, 460, 460}, {}},
    };
    // Object 3 ends at 140 and its widened box at 141, with that edge left out: a band from 140
    // meets it, one from 141 does not. The band {60,60,30,30} is read as 30..60 and meets the note
    // and the line.
    for (const Case& c : cases) {
        ObjectSelection band;
        band.selectAt(objects, c.band);
        EXPECT_EQ(band.selected(), c.selected) << c.name;
        // Holds for exactly one object; an empty selection is not single.
        EXPECT_EQ(band.single(), c.selected.size() == 1) << c.name;
    }
}

// A handle drag is done in two steps: resizedBox gives the new box, then scaledPoint carries each
// point of the line from the old box to the new one. The corner number must be the same in both
// calls.
TEST(ViewDrags, HandleDragsKeepTheOppositeCornerAndMirrorLinePoints)
{
    // A line from (10, 40) to (30, 20) in the box (10, 20, 30, 40); each handle dragged somewhere.
    const RECT box{10, 20, 30, 40};
    // In the first case the box grows from 20 x 20 to 40 x 40 around its top left (10, 20). The
    // start point (10, 40) keeps its x, and its distance of 20 below that corner doubles, giving
    // (10, 60).
    struct Case {
        const char* name;
        int corner;
        POINT to;
        RECT resized; // as resizedBox gives it: fixed corner first
        POINT start, end;
    } const cases[] = {
        {"bottom-right doubled", 2, {50, 60}, {10, 20, 50, 60}, {10, 60}, {50, 20}},
        {"top-left halved", 0, {20, 30}, {30, 40, 20, 30}, {20, 40}, {30, 30}},
        {"top-right past the left edge mirrors", 1, {-10, 20}, {10, 40, -10, 20}, {10, 40}, {-10, 20}},
        {"bottom-left flattened", 3, {10, 20}, {30, 20, 10, 20}, {10, 20}, {30, 20}},
    };
    for (const Case& c : cases) {
        // The box is passed on without being normalised, because its corner order carries the
        // mirroring. With (10, 40) fixed and the drag ending at x = -10, the width is -20 and the
        // point at x = 30 lands on -10.
        const RECT r = resizedBox(box, c.corner, c.to);
        EXPECT_EQ(show(r), show(c.resized)) << c.name;
        const POINT a = scaledPoint({10, 40}, box, r, c.corner), b = scaledPoint({30, 20}, box, r, c.corner);
        // The two points are packed into one rectangle only to reuse show; here the four numbers
        // are not edges.
        EXPECT_EQ(show({a.x, a.y, b.x, b.y}), show({c.start.x, c.start.y, c.end.x, c.end.y})) << c.name;
    }
    // A vertical line's box has no width: its x stays whatever the drag.
    const RECT flat{15, 0, 15, 100};
    // The width of 0 gives no ratio to scale x by. The height goes from 100 to 200, so y = 50
    // becomes 100.
    const POINT p = scaledPoint({15, 50}, flat, resizedBox(flat, 2, {40, 200}), 2);
    EXPECT_EQ(p.x, 15);
    EXPECT_EQ(p.y, 100);
}

// Checks the single steps taken near the border of the client area and the limits that hold the
// pointer during a drag.
TEST(ViewDrags, AutoScrollBandsAndTheConfinement)
{
    struct Case {
        POINT at;
        POINT step;
    } const cases[] = {
        {{3, 50}, {-1, 0}},   {{4, 50}, {0, 0}},    {{96, 50}, {0, 0}}, {{97, 50}, {1, 0}},
        {{50, 3}, {0, -1}},   {{50, 77}, {0, 1}}, {{50, 76}, {0, 0}}, {{-20, 500}, {-1, 1}},
    };
    // In a client area of 100 x 80, scrolling starts below 4 and above 96 across, or above 76
    // down. Positions outside the area count as well, and both axes can step at once: (-20, 500)
    // gives (-1, 1).
    for (const Case& c : cases) {
        const POINT s = autoScrollStep(c.at, {100, 80});
        EXPECT_TRUE(s.x == c.step.x && s.y == c.step.y) << c.at.x << "," << c.at.y << " -> " << s.x << "," << s.y;
    }
    // The confining rectangle's right and bottom are outside it, as the cursor's are.
    const RECT limit{2, 2, 98, 78};
    // The last allowed position is one less than the limit's right and bottom: 200 is brought back
    // to 77, and 98 to 97.
    for (auto [in, out] : {std::pair{POINT{-5, 200}, POINT{2, 77}}, {POINT{98, 2}, POINT{97, 2}},
                           {POINT{50, 40}, POINT{50, 40}}}) {
        const POINT c = clampToRect(in, limit);
        EXPECT_TRUE(c.x == out.x && c.y == out.y) << in.x << "," << in.y << " -> " << c.x << "," << c.y;
    }
}

// Rectangles and polygons share one limit of five shapes. A polygon goes through startPolygon, any
// number of releasePolygon calls and closePolygon, and an open polygon must have enough vertices
// at the end to become a shape.
TEST(ViewSelection, AreaShapesStopAtFiveAndDropDegeneratePolygons)
{
    AreaSelection a;
    EXPECT_FALSE(a.addRectangle({10, 10, 10, 50})) << "no width";
    EXPECT_FALSE(a.addRectangle({10, 10, 50, 10})) << "no height";
    EXPECT_EQ(a.shapes(), 0);

    // A polygon of two vertices closed by a double-click leaves nothing.
    ASSERT_TRUE(a.startPolygon({0, 0}));
    // The button's first release comes at the starting point. It returns true, as the polygon
    // stays open, but adds no vertex.
    EXPECT_TRUE(a.releasePolygon({0, 0})) << "the same point is not a new vertex";
    // The closing point counts as a vertex, which makes two here, and two enclose nothing.
    EXPECT_FALSE(a.closePolygon({30, 0}));
    EXPECT_EQ(a.shapes(), 0);
    EXPECT_FALSE(a.polygonOpen());

    // A polygon: vertices on releases, closed by a double-click.
    ASSERT_TRUE(a.startPolygon({100, 100}));
    a.releasePolygon({100, 100});
    a.releasePolygon({200, 100});
    ASSERT_TRUE(a.closePolygon({150, 200}));
    // The start, the release at (200, 100) and the closing point make three; the release at the
    // starting point was not counted.
    EXPECT_EQ(a.polygons().at(0).size(), 3u);
    EXPECT_TRUE(a.hit({150, 120}));
    EXPECT_FALSE(a.hit({110, 190}));

    // Together with the polygon these four make five shapes, the most the selection takes.
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(a.addRectangle({i * 10, 300, i * 10 + 5, 305})) << "rectangle " << i;
    EXPECT_EQ(a.shapes(), 5);
    EXPECT_TRUE(a.full());
    EXPECT_FALSE(a.addRectangle({0, 0, 5, 5})) << "a sixth shape";
    EXPECT_FALSE(a.startPolygon({0, 0})) << "a sixth shape";
    // The left, at 0, and the bottom, at 305, come from the rectangles; the top, at 100, and the
    // right, at 200, from the polygon.
    EXPECT_EQ(show(a.bounds()), show(RECT{0, 100, 200, 305}));
    // (35, 305) is the bottom-right corner of the last rectangle, 30..35 by 300..305.
    EXPECT_TRUE(a.hit({35, 305})) << "rectangles include their edges";
    a.clear();
    EXPECT_FALSE(a.full());

    // A polygon of more than 1023 points is discarded as it grows.
    ASSERT_TRUE(a.startPolygon({0, 0}));
    bool kept = true;
    int vertices = 1;
    // The start is point 1, so the call made with vertices at k brings point k + 1. The call at
    // 1023 brings the 1024th and returns false, and the loop's increment then leaves 1024. The
    // bound of 1100 ends the loop if nothing is ever refused.
    for (; kept && vertices < 1100; ++vertices)
        kept = a.releasePolygon({vertices, vertices % 2});
    EXPECT_FALSE(kept);
    EXPECT_EQ(vertices, 1024) << "discarded when the 1024th point came";
    EXPECT_FALSE(a.polygonOpen());
    EXPECT_EQ(a.shapes(), 0);
}

// Each maker gets the drag, the defaults and the stamp and returns a record, or null when the drag
// gives nothing to draw. The defaults differ from each other, so a colour or width taken from the
// wrong field shows up.
TEST(AnnotationRecords, EachToolsDragGivesItsRecord)
{
    AnnotationDefaults d;
    d.markColor = 0x0000FFFF;
    d.hollowColor = 0x00FF0000;
    d.fillColor = 0x0000FF00;
    d.lineColor = 0x000000FF;
    d.hollowWidth = 5;
    d.straightLineWidth = 3;
    d.freeLineWidth = 7;
    d.lineArrow = 2;
    const RecordStamp stamp{993600303u, 4};

    struct AreaCase {
        int kind;
        RECT band;
        bool made;
        COLORREF colour;
        int width;
        int transparent;
    } const areas[] = {
        {kKindMarker, {50, 60, 10, 20}, true, 0x0000FFFF, 0, 1},
        {kKindRectangle, {10, 20, 50, 60}, true, 0x00FF0000, 5, 0},
        {kKindFilledRectangle, {10, 60, 50, 20}, true, 0x0000FF00, 0, 0},
        {kKindMarker, {10, 20, 10, 60}, false, 0, 0, 0},
        {kKindRectangle, {10, 20, 50, 20}, false, 0, 0, 0},
        {kKindFilledRectangle, {10, 20, 10, 20}, false, 0, 0, 0},
    };
    for (const AreaCase& c : areas) {
        // The first three bands hold the same box with different corner orders, so their records
        // must have equal rectangles. In the last three at least one side is 0, and a single zero
        // side is enough to get no record.
        AnnotPtr r = makeAreaRecord(c.kind, c.band, d, stamp);
        ASSERT_EQ(r != nullptr, c.made) << c.kind << " " << show(c.band);
        if (!r)
            continue;
        // The pointer is to the part common to all records; the kind decides which structure may
        // be read through the cast.
        const auto& a = reinterpret_cast<const ANNOTOBJ_AREA&>(*r);
        EXPECT_EQ(r->type, c.kind);
        EXPECT_EQ(show(r->rect), show(RECT{10, 20, 50, 60})) << c.kind;
        EXPECT_EQ(a.color, c.colour) << c.kind;
        EXPECT_EQ(a.lineWidth, c.width) << c.kind;
        // Only the marker is transparent. It also stores width 0, as the filled rectangle does,
        // since neither has an outline.
        EXPECT_EQ(r->flagA, c.transparent) << c.kind;
        EXPECT_EQ(r->flagC, 1);
        EXPECT_EQ(r->time, stamp.time);
        EXPECT_EQ(r->index, 4);
        EXPECT_STREQ(r->name, "[無題]");
    }

    // A straight line drawn right to left keeps its start point first; its box is normalized. A
    // horizontal line is made; a click without movement is not.
    AnnotPtr line = makeLineRecord({90, 40}, {10, 40}, d, stamp);
    ASSERT_TRUE(line);
    const auto& l = reinterpret_cast<const ANNOTOBJ_LINE&>(*line);
    EXPECT_EQ(line->type, kKindLine);
    // Must stop the test on failure, because the points read next exist only if the count is
    // right.
    ASSERT_EQ(l.pointCount, 2);
    EXPECT_EQ(l.points[0].x, 90);
    EXPECT_EQ(l.points[1].x, 10);
    // The height of 0 is kept: a line needs two different points, not a box with area.
    EXPECT_EQ(show(line->rect), show(RECT{10, 40, 90, 40}));
    EXPECT_EQ(l.lineWidth, 3);
    EXPECT_EQ(l.arrow, 2);
    EXPECT_EQ(l.color, 0x000000FFu);
    EXPECT_FALSE(makeLineRecord({5, 5}, {5, 5}, d, stamp));

    const std::vector<POINT> stroke{{30, 30}, {10, 50}, {60, 5}};
    AnnotPtr free = makeFreehandRecord(stroke, d, stamp);
    ASSERT_TRUE(free);
    const auto& f = reinterpret_cast<const ANNOTOBJ_LINE&>(*free);
    EXPECT_EQ(free->type, kKindFreehand);
    EXPECT_EQ(f.pointCount, 3);
    EXPECT_EQ(f.points[2].y, 5);
    // The box spans all the points, not just the first and last: x runs from 10 to 60 and y from
    // 5, the last point, to 50, the middle one.
    EXPECT_EQ(show(free->rect), show(RECT{10, 5, 60, 50}));
    EXPECT_EQ(f.lineWidth, 7);
    // A single point is no stroke.
    EXPECT_FALSE(makeFreehandRecord(std::vector<POINT>{{1, 1}}, d, stamp));

    // Texts: fields, the scale of the page's resolution, the text behind the font.
    LOGFONTA font{};
    font.lfHeight = -12;
    std::strcpy(font.lfFaceName, "IPAGothic");
    // The scale falls as the resolution rises and equals 72000 / dpi: 360 at 200, 240 at 300, 180
    // at 400. An unknown resolution, 0, gives 480, the value for 150.
    struct TextCase {
        int kind, dpi;
        COLORREF back;
        int32_t scale;
    } const texts[] = {{kKindSticky, 200, 0x0080FFFF, 360}, {kKindString, 0, 0x00FFFFFF, 480},
                       {kKindTextStamp, 300, 0, 240},        {kKindFileText, 400, 0, 180}};
    for (const TextCase& c : texts) {
        AnnotPtr t = makeTextRecord(c.kind, {5, 6, 70, 30}, "付箋 note", font, 0x00112233, 0x0080FFFF, c.dpi, stamp);
        ASSERT_TRUE(t) << c.kind;
        const auto& tx = reinterpret_cast<const ANNOTOBJ_TEXT&>(*t);
        EXPECT_EQ(t->type, c.kind);
        // Sticky notes and strings keep the background passed in, 0x0080FFFF; the text stamp and
        // the text from a file store 0 instead.
        EXPECT_EQ(tx.backColor, c.kind == kKindString ? 0x0080FFFFu : c.back) << c.kind;
        EXPECT_EQ(tx.scale, c.scale) << c.kind;
        EXPECT_EQ(tx.angle, 0);
        EXPECT_EQ(tx.textColor, 0x00112233u);
        // The length counts UTF-8 bytes without the terminator: 11 for these seven characters.
        EXPECT_EQ(tx.textLength, std::strlen("付箋 note"));
        EXPECT_STREQ(tx.text, "付箋 note");
        EXPECT_STREQ(tx.font.lfFaceName, "IPAGothic");
    }
    // The text is kept as UTF-8, yet a character that CP932 lacks is refused.
    EXPECT_FALSE(makeTextRecord(kKindSticky, {}, "\xF0\x9F\x98\x80", font, 0, 0, 200, stamp)) << "no CP932 form";
    const std::string longest(kMaxObjectText, 'a');
    EXPECT_TRUE(makeTextRecord(kKindString, {}, longest, font, 0, 0, 200, stamp));
    // One byte past kMaxObjectText is refused, not cut; shortening is left to readObjectText.
    EXPECT_FALSE(makeTextRecord(kKindString, {}, longest + "a", font, 0, 0, 200, stamp));
}

// Covers the stamp's date and time marks, the boxes for pictures and texts near the page's edges,
// and the picture data inside an image stamp's record.
TEST(AnnotationRecords, StampsAndTextsFromFilesFindTheirPlace)
{
    std::tm clock{};
    clock.tm_year = 2001 - 1900;
    // Months count from 0, so 5 is June and prints as 06.
    clock.tm_mon = 5;
    clock.tm_mday = 27;
    clock.tm_hour = 9;
    clock.tm_min = 5;
    clock.tm_sec = 3;
    EXPECT_EQ(expandStampText("%x %X", clock), "2001/06/27 09:05:03");
    // Each mark is replaced, also when the same one occurs twice, and the text around it stays.
    EXPECT_EQ(expandStampText("受付 %x/%x", clock), "受付 2001/06/27/2001/06/27");
    // Text that is too long is cut here and still used.
    EXPECT_EQ(expandStampText(std::string(300, 'z'), clock).size(), kMaxStampText);

    // An image stamp past the page's edges shrinks with its aspect kept.
    struct PlaceCase {
        const char* name;
        POINT at;
        SIZE image;
        RECT box;
    } const places[] = {
        {"fits", {10, 10}, {100, 50}, {10, 10, 110, 60}},
        {"past the right edge", {900, 10}, {200, 100}, {900, 10, 1000, 60}},
        {"past the bottom", {10, 950}, {200, 100}, {10, 950, 110, 1000}},
        {"past both", {900, 980}, {400, 200}, {900, 980, 940, 1000}},
    };
    // The smaller ratio wins. At (900, 980) there is room for 100 x 20, so a 400 x 200 picture
    // could take 1/4 by width but only 1/10 by height, and it becomes 40 x 20.
    for (const PlaceCase& c : places)
        EXPECT_EQ(show(placeImageStamp(c.at, c.image, {1000, 1000})), show(c.box)) << c.name;

    EXPECT_EQ(show(placeFileText({10, 10}, {100, 40}, {1000, 1000})), show(RECT{10, 10, 110, 50}));
    // Text is not shrunk as a picture is: with 50 of its 100 pixels of width left, the box narrows
    // to 50 and grows from 40 to 60 in height.
    EXPECT_EQ(show(placeFileText({950, 10}, {100, 40}, {1000, 1000})), show(RECT{950, 10, 1000, 70}));
    // The taller box would end at 970 + 60 = 1030 and is cut at the page's bottom.
    EXPECT_EQ(show(placeFileText({950, 970}, {100, 40}, {1000, 1000})), show(RECT{950, 970, 1000, 1000}));

    // The image stamp's record carries the picture behind the path.
    const auto dib = kittest::sampleDib(30, 20, 8);
    AnnotPtr im = makeImageStampRecord({1, 2, 31, 22}, "/stamps/ok.bmp", dib, {});
    ASSERT_TRUE(im);
    const auto& rec = reinterpret_cast<const ANNOTOBJ_IMAGE&>(*im);
    EXPECT_EQ(im->type, kKindImageStamp);
    EXPECT_EQ(rec.values[0], 1);
    EXPECT_EQ(rec.values[1], 1000);
    // These two values repeat the picture's width and height.
    EXPECT_EQ(rec.values[2], 30);
    EXPECT_EQ(rec.values[3], 20);
    EXPECT_STREQ(rec.imageText, "/stamps/ok.bmp");
    // The whole DIB, header included, lies in the record unchanged, starting at the bitmap field.
    EXPECT_EQ(std::memcmp(&rec.bitmap, dib.data(), dib.size()), 0);
    // The data is checked against the size its header calls for, so one byte less gives no record.
    EXPECT_FALSE(makeImageStampRecord({}, "x", std::vector<uint8_t>(dib.begin(), dib.end() - 1), {})) << "cut DIB";
}

// Text read from a file comes back as UTF-8 whatever its encoding was, cut to two limits: the
// bytes of its CP932 form and the bytes of its UTF-8 form.
TEST(AnnotationRecords, TextFilesAsUtf8OrCp932WithinTheLimit)
{
    kittest::TempDir dir;
    // The cases all use one file name, so each writes over the file of the case before.
    auto write = [&](const std::string& name, const std::string& bytes) {
        kittest::writeFile(dir / name, std::vector<uint8_t>(bytes.begin(), bytes.end()));
        return dir / name;
    };
    const std::string aCp932 = "\x82\xA0"; // あ
    std::string manyA;
    for (int i = 0; i < 29901; ++i)
        manyA += aCp932; // 59802 bytes
    // The record keeps the text's UTF-8 length in 16 bits: 21845 of these characters at most.
    std::string manyAUtf8;
    // 29900 characters would fit the CP932 limit at two bytes each, but in UTF-8 they take three.
    // 65535 / 3 = 21845, so the second limit cuts first.
    for (int i = 0; i < 21845; ++i)
        manyAUtf8 += "あ";

    struct Case {
        const char* name;
        std::string bytes;
        TextFileResult result;
        std::string text;
    } const cases[] = {
        {"UTF-8", "請求書\r\n2行目", TextFileResult::Ok, "請求書\r\n2行目"},
        {"CP932", "\x90\xBF\x8B\x81\x8F\x91", TextFileResult::Ok, "請求書"},
        {"CP932 cut before the character that would pass 59800", std::string(59799, 'k') + aCp932,
         TextFileResult::Ok, std::string(59799, 'k')},
        {"double-byte text cut by the record's length", manyA, TextFileResult::Ok, manyAUtf8},
        {"ASCII cut at 59800", std::string(60000, 'k'), TextFileResult::Ok, std::string(kMaxObjectText, 'k')},
        {"empty", "", TextFileResult::Empty, ""},
        {"no CP932 form", "smile \xF0\x9F\x98\x80", TextFileResult::Unmappable, ""},
    };
    for (const Case& c : cases) {
        // Filled beforehand to show that a failed read leaves the caller's text alone.
        std::string text = "unchanged";
        EXPECT_EQ(readObjectText(write("t.txt", c.bytes), text), c.result) << c.name;
        if (c.result == TextFileResult::Ok) {
            EXPECT_EQ(text.size(), c.text.size()) << c.name;
            // Compared as a truth value, so that a failure does not print some 60000 characters;
            // the size check above still reports a number.
            EXPECT_TRUE(text == c.text) << c.name;
        } else {
            EXPECT_EQ(text, "unchanged") << c.name;
        }
    }
    std::string text;
    // A missing file is told apart from an empty one.
    EXPECT_EQ(readObjectText(dir / "missing.txt", text), TextFileResult::FileError);
}

} // namespace

#include "viewer/logic/resizeunits.h"

namespace {

// Covers the size fields of the resize dialog: conversion between pixels and lengths, reading
// typed numbers, the partner value under a fixed ratio, and the text form of earlier sizes.
TEST(ResizeUnits, ConversionsLimitsAndTypedValues)
{
    using kvview::SizeUnit;
    // The inch limits at 200 dpi; centimetres likewise; none without a resolution.
    const auto inches = kvview::sizeLimits(SizeUnit::Inches, 200, 200);
    EXPECT_NEAR(inches.minimum, 0.02f, 1e-4f);
    // At 200 dpi this is 32766 pixels, and the minimum of 0.02 inches is 4.
    EXPECT_NEAR(inches.maximum, 163.83f, 1e-4f);
    const auto cm = kvview::sizeLimits(SizeUnit::Centimetres, 200, 200);
    EXPECT_NEAR(cm.minimum, 0.05f, 1e-4f);
    EXPECT_NEAR(cm.maximum, 416.16f, 1e-3f);
    // Without a resolution the conversions give 0 in both directions, with no division by 0.
    EXPECT_EQ(kvview::PixelsToInches(100, 0), 0.0f);
    EXPECT_EQ(kvview::CmToPixels(10, 0), 0);

    struct Case {
        const char* name;
        float pixels, dpi;
        int back;
    } const roundTrips[] = {{"A4 width at 200", 1654, 200, 1654}, {"one pixel at 72", 1, 72, 1},
                            {"odd at 300", 2481, 300, 2481},     {"half an inch at 96", 48, 96, 48}};
    // One pixel at 72 dpi is 0.0139 inches, shown as 0.01. That is 0.72 pixels when typed back, so
    // the conversion must not simply drop the fraction, or the size would become 0.
    for (const Case& c : roundTrips) {
        // Shown with two decimals and typed back, a size reads the same pixels.
        const float shown = std::round(kvview::PixelsToInches(c.pixels, c.dpi) * 100.0f) / 100.0f;
        EXPECT_EQ(kvview::InchesToPixels(shown, c.dpi), c.back) << c.name;
    }
    EXPECT_EQ(kvview::InchesToPixels(8.27f, 200), 1654);

    // Typed values and their partner under a fixed aspect ratio.
    EXPECT_EQ(kvview::readSizeField(".5"), 0.5f);
    // A number may lack the digits on one side of its point, and an empty field reads as 0, as
    // happens while the user is typing.
    EXPECT_EQ(kvview::readSizeField("5."), 5.0f);
    EXPECT_EQ(kvview::readSizeField(""), 0.0f);
    struct Aspect {
        const char* typed;
        float ratio;
        bool width;
        SizeUnit unit;
        const char* other;
    } const aspects[] = {
        {".5", 3.0f, true, SizeUnit::Inches, "0.18"},   {".5", 2.0f, true, SizeUnit::Inches, "0.25"},
        {"2", 1.5f, false, SizeUnit::Centimetres, "3.00"}, {"100", 1.5f, true, SizeUnit::Pixels, "67"},
        {"99", 2.0f, true, SizeUnit::Pixels, "50"},
    };
    // The ratio is width over height: a typed height of 2 at 1.5 gives the width 3.00, and a typed
    // width of 100 gives 66.67, shown as 67. Lengths have two decimals, pixels none.
    for (const Aspect& a : aspects)
        EXPECT_EQ(kvview::aspectPartner(kvview::readSizeField(a.typed), a.ratio, a.width, a.unit), a.other) << a.typed;

    // Former sizes as the registry keeps them.
    EXPECT_EQ(kvview::formatSizeText(1654, 2339), "横 1654 × 縦 2339");
    EXPECT_EQ(kvview::ParseSizeText("横 1654 × 縦 2339"), (std::optional<std::pair<int, int>>{{1654, 2339}}));
    // Other characters between the digits of the second number are passed over, so "h3x4" reads as
    // 34.
    EXPECT_EQ(kvview::ParseSizeText("w12 h3x4"), (std::optional<std::pair<int, int>>{{12, 34}}));
    // One number alone is no size, so there is no result instead of a height of 0.
    EXPECT_FALSE(kvview::ParseSizeText("横 1654"));
    EXPECT_FALSE(kvview::ParseSizeText("none"));
}

} // namespace

#include "viewer/logic/panframe.h"

namespace {

// The frame stands for the visible part of the page inside a small picture of it. A drag runs
// press, move, release, and move returns a scroll position only when the frame has moved.
TEST(PanWindow, FrameSizeAndDragsScrollTheView)
{
    // Page view three times the client's width: the frame is a third of the bitmap, rounded up.
    kvview::PanFrame pan(100, 50, 300, 150, 100, 80, 0, 0);
    // Across, 100 * 100 / 300 = 33.3 becomes 34; down, 50 * 80 / 150 = 26.7 becomes 27.
    EXPECT_EQ(show(pan.frame()), show(RECT{0, 0, 34, 27}));
    kvview::PanFrame scrolled(100, 50, 300, 150, 100, 80, 150, 30);
    // The scroll position is scaled the same way: 150 * 100 / 300 = 50 and 30 * 50 / 150 = 10.
    EXPECT_EQ(show(scrolled.frame()), show(RECT{50, 10, 84, 37}));

    // A press outside the frame starts nothing.
    pan.press({60, 40});
    EXPECT_FALSE(pan.move({70, 40}));
    pan.release();
    // Dragging to the right edge stops the frame there and scrolls the view to total - client.
    pan.press({10, 10});
    auto s = pan.move({50, 10});
    ASSERT_TRUE(s);
    // The pointer moved 40 to the right, which stands for 120 pixels of the page view.
    EXPECT_EQ(s->x, 300 * 40 / 100);
    EXPECT_EQ(s->y, 0);
    s = pan.move({500, 10});
    ASSERT_TRUE(s);
    EXPECT_EQ(pan.frame().right, 100);
    // The frame, 34 wide, stops at 66, which would scale to only 198. The edge is therefore mapped
    // straight to 200; otherwise the last two columns could not be reached.
    EXPECT_EQ(s->x, 300 - 100);
    EXPECT_FALSE(pan.move({600, 10})) << "no further move at the edge";
    // Back to the left edge: never below 0; down to the bottom: total height - client height.
    s = pan.move({-500, 500});
    ASSERT_TRUE(s);
    EXPECT_EQ(s->x, 0);
    EXPECT_EQ(pan.frame().left, 0);
    // The same holds downwards: the frame stops at 50 - 27 = 23, which scales to 69, but the view
    // must reach 70.
    EXPECT_EQ(s->y, 150 - 80);
}

// Each event turns the current position and the thumb into a new position within 0..255, and tells
// apart whether the value is taken over and whether the picture is redrawn.
TEST(DensityDialog, ScrollEvents)
{
    using kvview::DensityScroll;
    struct Case {
        const char* name;
        DensityScroll event;
        int current, thumb;
        bool changes;
        int position;
        bool redraw;
    } const cases[] = {
        {"line left", DensityScroll::LineLeft, 128, 0, true, 127, true},
        {"line right", DensityScroll::LineRight, 128, 0, true, 129, true},
        {"line left at 0", DensityScroll::LineLeft, 0, 0, true, 0, true},
        {"page left", DensityScroll::PageLeft, 128, 0, true, 98, true},
        {"page right near the end", DensityScroll::PageRight, 240, 0, true, 255, true},
        {"thumb released", DensityScroll::ThumbReleased, 128, 40, true, 40, true},
        {"thumb dragged", DensityScroll::ThumbDragged, 128, 40, true, 40, false},
        {"to the left end", DensityScroll::ToLeft, 128, 0, true, 0, false},
        {"to the right end", DensityScroll::ToRight, 128, 0, true, 255, false},
        {"end of scrolling", DensityScroll::End, 128, 7, false, 128, false},
    };
    // A line is 1 and a page is 30, held at the ends: 240 + 30 stops at 255. A step at the end
    // still counts as a change. Dragging the thumb moves the value without a redraw, which comes
    // when it is released. The end event ignores the thumb and keeps 128.
    for (const Case& c : cases) {
        const auto s = kvview::densityScroll(c.event, c.current, c.thumb);
        EXPECT_EQ(s.changes, c.changes) << c.name;
        EXPECT_EQ(s.position, c.position) << c.name;
        EXPECT_EQ(s.redraw, c.redraw) << c.name;
    }
}

} // namespace
