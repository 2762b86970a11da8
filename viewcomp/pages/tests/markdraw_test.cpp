// Painting marks into offscreen pictures, checked pixel by pixel: what shows through a marker,
// pen widths by zoom, arrowheads, the note's shadow side, text heights and lines, and image marks.
#include "viewcomp/pages/markdraw.h"

#include "imaging/plugins/annotblock/annotblock.h"
#include "platform/memory/memory.h"
#include "platform/ui/testing/qtenv.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

using namespace ostcimgi::pages;

namespace {

// Larger than all the canvases and marks below, so a test that passes it sees no effect of the
// limit.
constexpr RECT kWholePage{0, 0, 100000, 100000};
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);

QImage canvas(int w = 120, int h = 100)
{
    // QImage leaves new pixels uninitialised, so the fill is needed before ink can be counted.
    // RGB32 reads back with full alpha, which makes pixel() comparable with qRgb values.
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(kWhite);
    return img;
}

std::unique_ptr<ANNOT_MARK> mark(uint8_t kind, RECT bounds)
{
    // Value-initialised, so a test sets just the fields that matter to it on top of the kind and
    // the bounds.
    auto m = std::make_unique<ANNOT_MARK>();
    m->kind = kind;
    m->bounds = bounds;
    return m;
}

// RGBQUAD stores blue first; taking red, green and blue here keeps the tests in the same order as
// qRgb.
RGBQUAD quad(uint8_t r, uint8_t g, uint8_t b) { return RGBQUAD{b, g, r, 0}; }

// The painter ends when this returns, so the caller may read the pixels at once or open another
// painter on the image. The result is that of DrawMark: 0 when the mark was handled, -5 in the
// image cases that cannot be painted.
int paint(QImage& img, const ANNOT_MARK& m, int32_t zoom, int32_t dpi = 96, RECT limit = kWholePage)
{
    QPainter p(&img);
    return DrawMark(p, m, zoom, dpi, dpi, limit);
}

// Pixels of column x (or row y) that are not white.
int inkInColumn(const QImage& img, int x)
{
    int n = 0;
    for (int y = 0; y < img.height(); ++y)
        n += img.pixel(x, y) != kWhite;
    return n;
}
int inkIn(const QImage& img, QRect r)
{
    // QRect's bottom() and right() are the last row and column inside it, hence <= in both loops.
    // The rectangle must lie within the image.
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            n += img.pixel(x, y) != kWhite;
    return n;
}

// Over the black bar the marker leaves black and on white it shows yellow, so its colour is
// combined with what is there. The filled rectangle gives yellow in both places.
TEST(MarkDrawTest, MarkerShowsThePageThroughAFilledRectangleCoversIt)
{
    struct Case {
        uint8_t kind;
        QRgb onBlack;
        QRgb onWhite;
    };
    const Case cases[] = {
        {MARK_MARKER, kBlack, qRgb(255, 255, 0)},
        {MARK_FILLED_RECT, qRgb(255, 255, 0), qRgb(255, 255, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.kind));
        QImage img = canvas();
        // The temporary painter is gone at the end of this statement, before paint() opens its own
        // on the same image. The bar covers x 30 to 69 and y 45 to 49, so (50, 47) lies on it and
        // (25, 55) beside it.
        QPainter(&img).fillRect(QRect(30, 45, 40, 5), Qt::black); // a "text" bar
        auto m = mark(c.kind, {20, 40, 80, 60});
        m->color = quad(255, 255, 0);
        m->highlight = c.kind == MARK_MARKER;
        EXPECT_EQ(paint(img, *m, kZoom100), 0);
        EXPECT_EQ(img.pixel(50, 47), c.onBlack);
        EXPECT_EQ(img.pixel(25, 55), c.onWhite);
        EXPECT_EQ(img.pixel(80, 60), c.onWhite) << "right and bottom bounds are painted";
        EXPECT_EQ(img.pixel(81, 61), kWhite);
    }
}

// The width is scaled by the zoom but stays at least 1: 2 at 25 % would be half a pixel and is
// drawn as 1, while 3 at 200 % becomes 6.
TEST(MarkDrawTest, PenWidthsFollowTheZoomAndNeverVanish)
{
    struct Case {
        uint8_t kind;
        int32_t width;
        int32_t zoom;
        int ink; // pixels of the stroke across a vertical cut
    };
    const Case cases[] = {
        {MARK_LINE, 2, 6400, 1}, {MARK_LINE, 1, 1600, 1}, {MARK_LINE, 4, kZoom100, 4},
        {MARK_LINE, 3, 51200, 6}, {MARK_RECT, 4, 6400, 1}, {MARK_RECT, 4, kZoom100, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.kind) << " width " << c.width << " zoom " << c.zoom);
        EXPECT_EQ(deviceLineWidth(c.width, c.zoom), c.ink);
        QImage img = canvas(200, 200);
        // Page coordinates chosen so that the stroke lands on device row 40 at every zoom.
        const int32_t y = 40 * kZoom100 / c.zoom, x0 = 10 * kZoom100 / c.zoom, x1 = 150 * kZoom100 / c.zoom;
        // For a rectangle the lower edge falls on device row 120, so the cut at column 80 meets
        // two strokes; that is why its ink is counted twice below. The points matter for the line.
        auto m = mark(c.kind, {x0, y, x1, 120 * kZoom100 / c.zoom});
        m->lineWidth = c.width;
        m->color = quad(0, 0, 200);
        m->points = {{x0, y}, {x1, y}};
        paint(img, *m, c.zoom);
        EXPECT_EQ(inkInColumn(img, 80), c.kind == MARK_RECT ? 2 * c.ink : c.ink);
    }
}

// The head is 4 times the line width long but at least 8, and its wings span 1.5 times that: width
// 5 gives 20 and 30. It needs a line at least as long as itself, so length 8 still gets one with
// width 1 and 19 does not with width 5. Length and wing are filled in either way; without a head
// the base stays at the tip.
TEST(MarkDrawTest, ArrowHeadsBySizeAndNoneOnAShortLine)
{
    struct Case {
        int32_t w;
        double lineLength;
        bool drawn;
        double length, wing;
    };
    const Case cases[] = {
        {1, 100, true, 8, 12}, {2, 100, true, 8, 12}, {5, 100, true, 20, 30},
        {1, 6, false, 8, 12},  {5, 19, false, 20, 30}, {1, 8, true, 8, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "w " << c.w << " length " << c.lineLength);
        ArrowHead h;
        const QPointF tip(10, 50), from(10 + c.lineLength, 50);
        ASSERT_EQ(arrowHead(tip, from, c.w, &h), c.drawn);
        EXPECT_DOUBLE_EQ(h.length, c.length);
        EXPECT_DOUBLE_EQ(h.wing, c.wing);
        if (c.drawn) {
            // The line runs from the tip towards larger x, so the base lies at 10 plus the length
            // of the head.
            EXPECT_NEAR(h.base.x(), 10 + c.length, 1e-9);
            EXPECT_NEAR(std::abs(h.poly[1].y() - 50), c.wing / 2, 1e-9); // the wings at 30 degrees
        } else {
            EXPECT_EQ(h.base, tip);
        }
    }
    // Painted: the head of a 1-pixel line spreads its wings beside the last point; a 6-pixel line
    // has none, and a freehand line whose points all stay near its first point has none there.
    QImage img = canvas();
    // Arrow 2 puts the head at the last point, (90, 30). Five pixels back from the tip the head
    // reaches 5 * 6 / 8 = 3.75 pixels to each side, so two pixels above and below the line are
    // inside it.
    auto line = mark(MARK_LINE, {10, 30, 90, 30});
    line->points = {{10, 30}, {90, 30}};
    line->arrow = 2;
    line->lineWidth = 1;
    paint(img, *line, kZoom100);
    EXPECT_NE(img.pixel(85, 28), kWhite);
    EXPECT_NE(img.pixel(85, 32), kWhite);
    auto shortLine = mark(MARK_LINE, {10, 60, 16, 60});
    shortLine->points = {{10, 60}, {16, 60}};
    shortLine->arrow = 3;
    paint(img, *shortLine, kZoom100);
    // Rows 55 to 58 lie above the stroke on row 60, so the stroke itself does not count as ink
    // here.
    EXPECT_EQ(inkIn(img, QRect(8, 55, 12, 4)), 0);
    // The points reach 6 pixels from the first one, less than the 8 a head needs, although the
    // bounds are wide. The check on (44, 80) below shows that the stroke was still painted.
    auto hand = mark(MARK_FREEHAND, {40, 80, 100, 80});
    hand->points = {{40, 80}, {43, 80}, {46, 80}};
    hand->arrow = 1;
    paint(img, *hand, kZoom100);
    EXPECT_EQ(inkIn(img, QRect(38, 75, 12, 4)), 0);
    EXPECT_NE(img.pixel(44, 80), kWhite);
}

TEST(MarkDrawTest, NoteShadowLiesOnTheSidesOfItsOrientation)
{
    // Page bounds (4, 4, 16, 12) at 500 %: the device sheet spans 20..80 by 20..60 and the
    // shadow is 10 pixels wide, so each side's strip shows either the shadow or the paper.
    const QRgb ink = qRgb(0, 0, 255), paper = qRgb(255, 255, 128);
    // Points in the middle of each side: a corner would belong to two strips and could not tell
    // which of them is the shadow.
    const QPoint right(76, 40), left(24, 40), top(50, 24), bottom(50, 56);
    struct Case {
        int32_t orientation;
        QPoint shadow[2];
        QPoint sheet[2];
    };
    const Case cases[] = {
        {0, {right, bottom}, {left, top}},
        {900, {right, top}, {left, bottom}},
        {1800, {left, top}, {right, bottom}},
        {2700, {left, bottom}, {right, top}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        QImage img = canvas();
        auto m = mark(MARK_NOTE, {4, 4, 16, 12});
        m->orientation = c.orientation;
        // The shadow is painted in the text colour and the sheet in the back colour, which is
        // where ink and paper come from.
        m->textColor = quad(0, 0, 255);
        m->backColor = quad(255, 255, 128);
        EXPECT_EQ(paint(img, *m, 5 * kZoom100), 0);
        for (const QPoint& pt : c.shadow)
            EXPECT_EQ(img.pixel(pt), ink) << pt.x() << "," << pt.y();
        for (const QPoint& pt : c.sheet)
            EXPECT_EQ(img.pixel(pt), paper) << pt.x() << "," << pt.y();
    }
}

// The results fit a whole factor of dpi / 100 rounded up, at least 1, times the zoom: 101 dpi
// doubles -16 to -32, 300 dpi gives -48, and an unknown 0 leaves it. The sign is kept, and the
// size does not fall below 3: -16 at 200 dpi and 1600 would be -2 and becomes -3.
TEST(MarkDrawTest, TextHeightsByZoomAndResolution)
{
    struct Case {
        int32_t lfHeight, zoom, dpi, height;
    };
    const Case cases[] = {
        {-16, 12800, 200, -16}, {-16, 1600, 200, -3}, {-16, kZoom100, 96, -16}, {-16, kZoom100, 300, -48},
        {-16, kZoom100, 0, -16}, {-16, kZoom100, 101, -32}, {0, kZoom100, 96, 3}, {20, 6400, 96, 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(markTextHeight(c.lfHeight, c.zoom, c.dpi), c.height)
            << c.lfHeight << " at " << c.zoom << ", " << c.dpi << " dpi";
}

TEST(MarkDrawTest, TextIsPaintedInsideItsBoxOrNotAtAll)
{
    struct Case {
        const char* text;
        RECT bounds;
        int32_t orientation;
        bool painted;
    };
    const Case cases[] = {
        {"日本語テキスト", {10, 10, 110, 60}, 0, true},
        {"日本語テキスト", {10, 10, 110, 60}, 900, true},
        {"日本語テキスト", {10, 10, 110, 60}, 1800, true},
        {"日本", {10, 10, 28, 60}, 0, false},   // the box less its margin is narrower than one character
        {"日本", {10, 10, 110, 60}, 450, false}, // no such orientation
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        QImage img = canvas();
        auto m = mark(MARK_TEXT, c.bounds);
        m->text = c.text;
        m->orientation = c.orientation;
        m->font.lfHeight = -16;
        std::strcpy(m->font.lfFaceName, "\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e"); // MS Gothic in CP932
        // The result is 0 also when no text is painted, so only the ink tells the cases apart.
        EXPECT_EQ(paint(img, *m, kZoom100), 0);
        // The bounds include their right and bottom edges, hence the + 1 in both sizes.
        const QRect box(c.bounds.left, c.bounds.top, c.bounds.right - c.bounds.left + 1, c.bounds.bottom - c.bounds.top + 1);
        EXPECT_EQ(inkIn(img, box) > 0, c.painted);
        EXPECT_EQ(inkIn(img, img.rect()), inkIn(img, box)) << "ink outside the box";
    }
}

TEST(MarkDrawTest, LinesBreakWhereAnEditBoxBreaksThem)
{
    // The widths below are built from this font's own metrics, so the cases do not depend on fixed
    // pixel counts.
    QFont font(QStringLiteral("IPAGothic"));
    font.setPixelSize(16);
    const QFontMetrics fm(font);
    const int ch = fm.horizontalAdvance(QStringLiteral("あ")); // a full-width character
    const int latin = fm.horizontalAdvance(QLatin1Char('a'));
    struct Case {
        const char* text;
        int width;
        QStringList lines;
    };
    // The 6 is the margin that the function takes off the width, so 6 + 2 * ch holds exactly two
    // characters. A break at a space leaves the space on the upper line, a word too long for the
    // line is split, and an empty text still has one line.
    const Case cases[] = {
        {"あいうえ", 6 + 2 * ch, {"あい", "うえ"}},
        {"ab\r\ncd", 200, {"ab", "cd"}},
        {"aa bb", 6 + 4 * latin, {"aa ", "bb"}},
        {"aaaaaa", 6 + 4 * latin, {"aaaa", "aa"}},
        {"", 100, {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(breakMarkLines(fm, QString::fromUtf8(c.text), c.width), c.lines) << c.text;
}

// A moveable 24-bit packed DIB of w x h pixels in one colour.
HGLOBAL solidDib(int w, int h, QRgb colour)
{
    // DIB rows are padded to multiples of 4 bytes: 30 pixels take 90 bytes and are stored in 92.
    const int stride = (w * 3 + 3) & ~3;
    // The zeroed memory also supplies the header fields not set below, among them biCompression,
    // where 0 means uncompressed.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(BITMAPINFOHEADER) + size_t(stride) * h);
    auto* bytes = static_cast<uint8_t*>(GlobalLock(block));
    auto* hdr = reinterpret_cast<BITMAPINFOHEADER*>(bytes);
    hdr->biSize = sizeof(BITMAPINFOHEADER);
    hdr->biWidth = w;
    hdr->biHeight = h;
    hdr->biPlanes = 1;
    hdr->biBitCount = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* px = bytes + sizeof(BITMAPINFOHEADER) + size_t(y) * stride + size_t(x) * 3;
            // 24-bit DIB pixels are stored blue, green, red. The rows run bottom-up, which makes
            // no difference with a single colour.
            px[0] = uint8_t(qBlue(colour));
            px[1] = uint8_t(qGreen(colour));
            px[2] = uint8_t(qRed(colour));
        }
    GlobalUnlock(block);
    return block;
}

// The right bound of an image is not painted: 120 at full size ends at column 119. At 75 %, 300
// covers 225 columns and ends at 224, while 301 gives 225.75, cut to 225 plus the extra column,
// and so ends at 225.
TEST(MarkDrawTest, ImageMarksPaintTheirLimitAndGrowAPixelBelowFullSize)
{
    const QRgb red = qRgb(255, 0, 0);
    struct Case {
        int32_t right, zoom;
        RECT limit;
        QPoint inked, clean;
    };
    const Case cases[] = {
        {301, 19200, kWholePage, {225, 10}, {227, 10}}, // 301 is no multiple of 3: one more column
        {300, 19200, kWholePage, {224, 10}, {225, 10}},
        {120, kZoom100, kWholePage, {119, 10}, {120, 10}},
        {120, kZoom100, {0, 0, 60, 200}, {59, 10}, {61, 10}}, // only the part inside the limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.right << " at " << c.zoom);
        QImage img = canvas(320, 100);
        auto m = mark(MARK_IMAGE, {0, 0, c.right, 40});
        m->image = solidDib(30, 10, red);
        EXPECT_EQ(paint(img, *m, c.zoom, 96, c.limit), 0);
        EXPECT_EQ(img.pixel(c.inked), red);
        EXPECT_EQ(img.pixel(c.clean), kWhite);
    }
    // A mark without an image and one whose bounds have no height are both refused with -5, and
    // the canvas stays white.
    auto empty = mark(MARK_IMAGE, {0, 0, 50, 50});
    QImage img = canvas();
    EXPECT_EQ(paint(img, *empty, kZoom100), -5);
    auto flat = mark(MARK_IMAGE, {0, 10, 50, 10});
    flat->image = solidDib(4, 4, red);
    EXPECT_EQ(paint(img, *flat, kZoom100), -5);
    EXPECT_EQ(inkIn(img, img.rect()), 0);
}

} // namespace
