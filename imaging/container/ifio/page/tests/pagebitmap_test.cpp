// CPageBitmap: quarter turns at every depth, the bilevel byte paths against the pixel rule,
// trimming and memory ownership.
#include "imaging/container/ifio/page/pagebitmap.h"

#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

void fillNoise(CPageBitmap& b, unsigned seed)
{
    // The seed fixes the byte sequence, so a failing case comes back with the same picture. The
    // noise goes in as raw bytes up to size() rather than pixel by pixel, so padding inside that
    // range gets noise as well and a path that reads padding as picture shows up in the
    // comparison.
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < b.size(); ++i)
        b.pixels()[i] = BYTE(rng());
}

// The turn of one pixel as the rotation table gives it, through GetPixel/SetPixel only.
enum class Turn { R90, R180, R270 };
// Builds the expected picture in out. It takes r by value because TrimRect changes it. It returns
// nothing because ASSERT_EQ can only leave a void function, so a failure here does not stop the
// caller, which goes on to compare.
void referenceTurn(const CPageBitmap& src, RECT r, Turn turn, CPageBitmap& out)
{
    src.TrimRect(r);
    // The right and bottom edges belong to the rectangle, hence the + 1: {8, 8, 15, 15} is 8 by 8
    // pixels.
    const int32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
    // A quarter turn swaps width and height, a half turn keeps them.
    ASSERT_EQ(0, turn == Turn::R180 ? out.Create(w, h, src.bits()) : out.Create(h, w, src.bits()));
    DWORD v = 0;
    for (int32_t y = r.top; y <= r.bottom; ++y)
        for (int32_t x = r.left; x <= r.right; ++x) {
            ASSERT_EQ(0, src.GetPixel(x, y, v));
            switch (turn) {
            case Turn::R90:
                // With r = {0, 0, 2, 1}, pixel (0, 0) goes to (1, 0) and pixel (2, 1) to (0, 2).
                out.SetPixel(r.bottom - y, x - r.left, v);
                break;
            case Turn::R180:
                out.SetPixel(r.right - x, r.bottom - y, v);
                break;
            case Turn::R270:
                // With the same rectangle, (0, 0) goes to (0, 2) and (2, 1) to (1, 0), the reverse
                // direction of R90.
                out.SetPixel(y - r.top, r.right - x, v);
                break;
            }
        }
}

// Pixels equal (not the padding bits, which no path promises).
void expectSamePixels(const CPageBitmap& a, const CPageBitmap& b, const std::string& what)
{
    ASSERT_EQ(a.width(), b.width()) << what;
    ASSERT_EQ(a.height(), b.height()) << what;
    DWORD va = 0, vb = 0;
    for (int32_t y = 0; y < a.height(); ++y)
        for (int32_t x = 0; x < a.width(); ++x) {
            a.GetPixel(x, y, va);
            b.GetPixel(x, y, vb);
            // At 1 bit only zero against nonzero counts, so two different nonzero values both pass
            // for a set pixel. At the other depths the values must be equal.
            if ((va != 0) != (vb != 0) || (a.bits() != 1 && va != vb)) {
                ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") " << va << " != " << vb;
                // One report per picture is enough; a wrong turn would otherwise report nearly
                // every pixel.
                return;
            }
        }
}

TEST(PageBitmap, QuarterTurnThenThreeQuartersIsIdentityAtEveryDepth)
{
    for (int bits : {1, 4, 8, 16, 24}) {
        // At 1 bit a row of 37 pixels ends five bits into its fifth byte, a row of 64 fills
        // exactly eight bytes, and 1x1 is the smallest picture there is.
        for (auto [w, h] : {std::pair{37, 23}, std::pair{64, 9}, std::pair{1, 1}}) {
            const std::string row = std::to_string(bits) + " bits " + std::to_string(w) + "x" + std::to_string(h);
            CPageBitmap src, turned, back;
            ASSERT_EQ(0, src.Create(w, h, bits));
            fillNoise(src, unsigned(bits * 1000 + w));
            ASSERT_EQ(0, turned.Rotate90(src)) << row;
            EXPECT_EQ(h, turned.width());
            EXPECT_EQ(w, turned.height());
            ASSERT_EQ(0, back.Rotate270(turned)) << row;
            expectSamePixels(src, back, row);
            // A half turn is its own inverse, so applying it twice has to give the source back.
            CPageBitmap half, whole;
            ASSERT_EQ(0, half.Rotate180(src));
            ASSERT_EQ(0, whole.Rotate180(half));
            expectSamePixels(src, whole, row + " 180+180");
        }
    }
}

TEST(PageBitmap, BilevelBytePathsEqualThePixelRuleOnNoise)
{
    CPageBitmap src;
    // Neither side is a multiple of 8 (203 = 25 * 8 + 3, 77 = 9 * 8 + 5), so rows end inside a
    // byte both before and after a quarter turn.
    ASSERT_EQ(0, src.Create(203, 77, 1));
    fillNoise(src, 7);
    // Whole picture, rectangles off byte boundaries, a one-column and a one-row rectangle, and
    // rectangles reaching outside the picture.
    const RECT rects[] = {{0, 0, 202, 76}, {3, 5, 100, 60}, {9, 0, 9, 76},   {0, 4, 202, 4},
                          {-5, -3, 17, 30}, {190, 70, 400, 400}, {8, 8, 15, 15}};
    for (const RECT& r : rects) {
        for (Turn t : {Turn::R90, Turn::R180, Turn::R270}) {
            const std::string row = "rect " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
                                    std::to_string(r.right) + "," + std::to_string(r.bottom) + " turn " +
                                    std::to_string(int(t));
            CPageBitmap fast, slow;
            // The rectangle goes in untrimmed, so the rotation has to clip it itself, as
            // referenceTurn does through TrimRect: {190, 70, 400, 400} becomes {190, 70, 202, 76},
            // which is 13 by 7 pixels.
            const int rc = t == Turn::R90 ? fast.Rotate90(src, r) : t == Turn::R180 ? fast.Rotate180(src, r)
                                                                                    : fast.Rotate270(src, r);
            ASSERT_EQ(0, rc) << row;
            referenceTurn(src, r, t, slow);
            expectSamePixels(slow, fast, row);
        }
    }
}

TEST(PageBitmap, HalfTurnOfATenPixelRow)
{
    CPageBitmap src, out;
    ASSERT_EQ(0, src.Create(10, 1, 1));
    for (int x : {0, 1, 9})
        src.SetPixel(x, 0, 1);
    ASSERT_EQ(0, out.Rotate180(src));
    std::vector<int> set;
    DWORD v = 0;
    for (int x = 0; x < 10; ++x)
        if (out.GetPixel(x, 0, v) == 0 && v)
            set.push_back(x);
    // Column x lands at 9 - x, so the set columns 0, 1 and 9 become 9, 8 and 0, collected here in
    // rising order.
    EXPECT_EQ((std::vector<int>{0, 8, 9}), set);
    // The bits after the last pixel stay clear.
    EXPECT_EQ(0, out.pixels()[1] & 0x3F);
}

TEST(PageBitmap, QuarterTurnDirectionOfEightBitRows)
{
    // Stored rows (y 0 first): [1 2 3] / [4 5 6]. Rotate90 puts (x, y) at (bottom - y, x - left).
    CPageBitmap src, out;
    ASSERT_EQ(0, src.Create(3, 2, 8));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            src.SetPixel(x, y, DWORD(1 + x + 3 * y));
    ASSERT_EQ(0, out.Rotate90(src));
    // The stored 4 at (0, 1) lands at (0, 0) and the 1 at (0, 0) lands at (1, 0), which makes the
    // first row {4, 1}.
    const DWORD expected[3][2] = {{4, 1}, {5, 2}, {6, 3}}; // [y][x]
    DWORD v = 0;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 2; ++x) {
            out.GetPixel(x, y, v);
            EXPECT_EQ(expected[y][x], v) << x << "," << y;
        }
}

TEST(PageBitmap, Trimming)
{
    CPageBitmap b;
    // Edges are inclusive, so the last valid column is 19 and the last valid row 9; these are the
    // values an end too far out is lowered to.
    ASSERT_EQ(0, b.Create(20, 10, 8));
    struct Case {
        const char* name;
        RECT in;
        RECT out;
    } cases[] = {
        {"inside", {2, 3, 5, 6}, {2, 3, 5, 6}},
        {"negative start raised", {-4, -1, 5, 6}, {0, 0, 5, 6}},
        {"end lowered", {2, 3, 50, 60}, {2, 3, 19, 9}},
        {"left at width", {20, 0, 25, 5}, {0, 0, 0, 0}},
        {"top beyond height", {0, 11, 5, 12}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        RECT r = c.in;
        b.TrimRect(r);
        EXPECT_EQ(c.out.left, r.left) << c.name;
        EXPECT_EQ(c.out.top, r.top) << c.name;
        EXPECT_EQ(c.out.right, r.right) << c.name;
        EXPECT_EQ(c.out.bottom, r.bottom) << c.name;
    }
    // A rectangle trimmed to (0, 0, 0, 0) turns into one pixel.
    CPageBitmap out;
    ASSERT_EQ(0, out.Rotate90(b, RECT{30, 30, 40, 40}));
    EXPECT_EQ(1, out.width());
    EXPECT_EQ(1, out.height());
}

TEST(PageBitmap, CreateRefusesOtherDepthsAndAttachNeverFrees)
{
    CPageBitmap b;
    EXPECT_EQ(-1, b.Create(10, 10, 32));
    // A refused Create leaves the bitmap empty, with no pixels and no width.
    EXPECT_EQ(nullptr, b.pixels());
    EXPECT_EQ(0, b.width());

    // The count is taken as a baseline, so blocks that were already live before this point do not
    // matter.
    const size_t live = kv::memory::liveBlocks();
    std::vector<BYTE> mine(8 * 4, 0x5A);
    {
        CPageBitmap a;
        ASSERT_EQ(0, a.Create(4, 4, 8));
        EXPECT_EQ(live + 1, kv::memory::liveBlocks());
        a.Attach(8, 4, 8, 8, mine.data()); // frees its own block first
        EXPECT_EQ(live, kv::memory::liveBlocks());
        EXPECT_FALSE(a.owned());
    }
    // The bitmap has been destroyed by now. The unchanged byte and the count still at its baseline
    // show that its destructor left the attached memory to the vector.
    EXPECT_EQ(0x5A, mine[0]);
    EXPECT_EQ(live, kv::memory::liveBlocks());

    // 4 bits: column 1 is the low half of the first byte.
    CPageBitmap n;
    ASSERT_EQ(0, n.Create(4, 1, 4));
    n.pixels()[0] = 0xA7;
    DWORD v = 0;
    ASSERT_EQ(0, n.GetPixel(1, 0, v));
    EXPECT_EQ(7u, v);
    // Column 4 is the first one past a width of 4, so the read is refused.
    EXPECT_EQ(-1, n.GetPixel(4, 0, v));
}

} // namespace
