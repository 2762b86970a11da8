// Pictures no card program should send, and calls out of order: the engine answers each with
// its code and never reads or writes outside what it was given.

#include "card/cardengine/tests/enginerun.h"

#include <gtest/gtest.h>

#include <random>

namespace {

std::vector<uint8_t> rowsOf(int w, int h, int bpp, int fill)
{
    const std::size_t stride = ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4;
    return std::vector<uint8_t>(stride * h, static_cast<uint8_t>(fill));
}

TEST(EngineInput, MutatedPicturesGiveCodesNotCrashes)
{
    std::mt19937 rng(7);
    struct Case {
        const char* row;
        int w, h, bpp;
        int fill; // -1: noise
        bool ok;  // Card_Image succeeds
    } cases[] = {
        {"one pixel", 1, 1, 1, 0, true},
        {"odd size, all white", 33, 7, 1, 0, true},
        {"odd size, all black", 201, 123, 1, 0xFF, true},
        {"thin and long", 3001, 5, 1, 0x55, true},
        {"grey noise", 301, 199, 8, -1, true},
        {"bit noise", 257, 131, 1, -1, true},
        {"grey all black", 64, 40, 8, 0, true},
        {"24 bits per pixel", 10, 10, 24, 0, false},
        {"no width", 0, 10, 1, 0, false},
        {"negative height", 10, -3, 1, 0, false},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> rows = c.w > 0 && c.h > 0 ? rowsOf(c.w, c.h, c.bpp, c.fill) : std::vector<uint8_t>(16);
        if (c.fill < 0)
            for (auto& b : rows) b = static_cast<uint8_t>(rng());
        const enginerun::Run r = enginerun::run(rows, c.w, c.h, c.bpp);
        if (!c.ok) {
            EXPECT_EQ(r.imageRc, -8) << c.row;
            continue;
        }
        ASSERT_EQ(r.imageRc, 0) << c.row;
        EXPECT_LE(r.charRc, 0) << c.row;
        for (const auto& item : r.result.item) {
            EXPECT_GE(item.count, 0) << c.row;
            EXPECT_LE(item.count, 60) << c.row;
        }
    }
}

TEST(EngineInput, ABlockSmallerThanItsPictureIsRefused)
{
    CardRecogEngine& e = enginerun::engine();
    const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, 100); // a 200 x 100 1-bit picture needs 2800
    CardRecogParam p{};
    p.image = p.imageHandle = static_cast<int32_t>(block);
    p.bitsPerPixel = 1;
    p.width = 200;
    p.height = 100;
    EXPECT_EQ(q7rmcrec::Card_Image(p, e), -8);
    p.image = p.imageHandle = 0x7777; // no such block
    EXPECT_EQ(q7rmcrec::Card_Image(p, e), -8);
    GlobalFree(block);
}

TEST(EngineInput, CallsOutOfOrder)
{
    // An engine record that was never opened: the card error.
    CardRecogEngine closed{};
    CardRecogParam p{};
    CardRecogResult r{};
    CardRecogQuest q{};
    enginerun::engine();
    EXPECT_EQ(q7rmcrec::Card_Image(p, closed), -9);
    EXPECT_EQ(q7rmcrec::Card_Char(p, closed, r), -9);

    // After a failed Card_Image there is nothing to read; Card_Dic changes nothing.
    CardRecogEngine& e = enginerun::engine();
    p.bitsPerPixel = 3;
    EXPECT_EQ(q7rmcrec::Card_Image(p, e), -8);
    std::memset(&r, 0x5A, sizeof r);
    EXPECT_EQ(q7rmcrec::Card_Char(p, e, r), -9);
    EXPECT_EQ(q7rmcrec::Card_Dic(p, e, r), 0);
    EXPECT_EQ(reinterpret_cast<const unsigned char*>(&r)[100], 0x5A);
    q.itemNo = 1;
    EXPECT_NE(q7rmcrec::Card_Quest(q, e, r), 0);
    // Query positions outside any item.
    for (int16_t item : {0, 21, -1}) {
        q.itemNo = item;
        EXPECT_NE(q7rmcrec::Card_Quest(q, e, r), 0) << item;
    }
}

} // namespace
