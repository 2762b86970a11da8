/*
 * Checks that device bitmaps keep the colours of the DIBs they are made from. Small DIBs from
 * makeDib go through zuv_MkCBitmap and come back through zuv_CBitmapToDIB as a CZuvImage, whose
 * two blocks packed joins into one buffer. Source and result then have the same layout, so
 * colourAt reads both and they are compared pixel by pixel. A second test covers arguments that
 * are refused. Each bitmap made is given back with zuv_DelCBitmap.
 */
#include "imaging/thumbnails/zuvutil.h"

#include "platform/ui/bitmap.h"

#include <d7ovazav.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>
#include <vector>

namespace {

// A DIB (header, colour table, rows) of 7 x 4 pixels whose pixel (x, y) has colour index
// (x + 3y) % colours, or for 24 bits the colour (x * 30, y * 60, 90) as blue, green, red.
std::vector<uint8_t> makeDib(int bits, const std::vector<RGBQUAD>& palette)
{
    const int w = 7, h = 4;
    // Rows are padded to whole 4-byte units: 7 pixels take 4 bytes at 1 or 4 bits, 8 bytes at 8
    // bits and 24 bytes at 24 bits.
    const size_t stride = (size_t(w) * size_t(bits) + 31) / 32 * 4;
    // The zero fill matters: the 1-bit and 4-bit cases below OR pixels into their bytes, and
    // biClrUsed stays 0, which colourAt reads as a full table. Palettes must therefore have
    // exactly 2, 16 or 256 entries, or none for 24 bits.
    std::vector<uint8_t> dib(40 + 4 * palette.size() + stride * h, 0);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    header->biSize = 40;
    header->biWidth = w;
    header->biHeight = h;
    header->biPlanes = 1;
    header->biBitCount = WORD(bits);
    std::memcpy(dib.data() + 40, palette.data(), 4 * palette.size());
    uint8_t* rows = dib.data() + 40 + 4 * palette.size();
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* row = rows + size_t(y) * stride;
            // With 16 colours, pixel (6, 3) gets index 15; with 2 colours it gets 15 % 2 = 1. An
            // empty palette is handled apart to avoid a division by zero.
            const int v = palette.empty() ? 0 : (x + 3 * y) % int(palette.size());
            switch (bits) {
            case 1: row[x / 8] |= uint8_t(v << (7 - x % 8)); break;
            case 4: row[x / 2] |= uint8_t(x % 2 ? v : v << 4); break;
            case 8: row[x] = uint8_t(v); break;
            default: row[3 * x] = uint8_t(x * 30), row[3 * x + 1] = uint8_t(y * 60), row[3 * x + 2] = 90;
            }
        }
    return dib;
}

// The colour of pixel (x, y) of a DIB as blue, green, red.
std::array<uint8_t, 3> colourAt(const uint8_t* dib, int x, int y)
{
    const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(dib);
    // A count of 0 stands for the full table of the depth, such as 256 entries at 8 bits, and for
    // no table above 8 bits. The rows begin after it, so a wrong count would shift every pixel.
    unsigned colours = h->biClrUsed ? h->biClrUsed : h->biBitCount <= 8 ? 1u << h->biBitCount : 0;
    const auto* palette = reinterpret_cast<const RGBQUAD*>(dib + 40);
    const size_t stride = (size_t(h->biWidth) * h->biBitCount + 31) / 32 * 4;
    // Rows are counted in stored order, and with a positive height the first stored row is the
    // bottom one. Source and result are counted alike, so a result stored upside down would fail
    // the comparison.
    const uint8_t* row = dib + 40 + 4 * colours + size_t(y) * stride;
    int index = 0;
    switch (h->biBitCount) {
    case 1: index = (row[x / 8] >> (7 - x % 8)) & 1; break;
    case 4: index = (row[x / 2] >> (x % 2 ? 0 : 4)) & 15; break;
    case 8: index = row[x]; break;
    default: return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
    }
    return {palette[index].rgbBlue, palette[index].rgbGreen, palette[index].rgbRed};
}

// The pixels are appended straight after the header block, so colourAt finds them only if that
// block ends with the colour table.
std::vector<uint8_t> packed(CZuvImage& image)
{
    IMVESSA_ERR e{};
    unsigned long hs = 0, ps = 0;
    const auto* h = static_cast<const uint8_t*>(image.GetAddress(CZuvImage::kHeaderBlock, hs, e));
    const auto* p = static_cast<const uint8_t*>(image.GetAddress(CZuvImage::kPixelBlock, ps, e));
    std::vector<uint8_t> out(h, h + hs);
    out.insert(out.end(), p, p + ps);
    return out;
}

TEST(DeviceBitmaps, MadeFromEveryDepthAndReadBack)
{
    std::vector<RGBQUAD> suite(256);
    ASSERT_EQ(D7PalSuiteColours(1, suite.data()), 256);
    // RGBQUAD has no ordering, so each colour is packed into one number for the set. With 256
    // different colours, no two palette entries share a colour.
    std::set<uint32_t> distinct;
    for (const RGBQUAD& q : suite)
        distinct.insert(uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue);
    EXPECT_EQ(distinct.size(), 256u);

    // The same two colours in both orders: pixel (1, 0) has index 1 and is white with the first
    // table, black with the second. A conversion that ignored the table would fail one of the
    // cases.
    const std::vector<RGBQUAD> blackFirst = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    const std::vector<RGBQUAD> whiteFirst = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    std::vector<RGBQUAD> sixteen;
    for (int i = 0; i < 16; ++i)
        sixteen.push_back(suite[size_t(i * 13)]);
    struct Case {
        const char* name;
        int bits;
        std::vector<RGBQUAD> palette;
        bool rowsApart;  // the rows handed separately rather than after the table
    } const cases[] = {
        {"1 bit, black first", 1, blackFirst, false},
        {"1 bit, white first", 1, whiteFirst, true},
        {"4 bits", 4, sixteen, false},
        {"8 bits, suite colours", 8, suite, true},
        {"24 bits", 24, {}, false},
    };
    int window = 0;
    // No window is created; the owner is merely a non-null pointer made from the address of a
    // local variable.
    auto* owner = reinterpret_cast<CWnd*>(&window);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> dib = makeDib(c.bits, c.palette);
        auto* info = reinterpret_cast<BITMAPINFO*>(dib.data());
        CBitmap* bitmap = nullptr;
        // These checks are ASSERTs because the steps after them use the bitmap. A null last
        // argument means that the rows follow the colour table in info.
        ASSERT_EQ(zuv_MkCBitmap(owner, &bitmap, info, c.rowsApart ? dib.data() + 40 + 4 * c.palette.size() : nullptr), 0);
        ASSERT_NE(bitmap, nullptr);
        // Both depths are read from the same bitmap, so the first reading must leave it usable for
        // the second. The 8-bit comparison is skipped for the 24-bit source, whose colours need
        // not be in the suite palette.
        for (const int trueColour : {1, 0}) {
            CZuvImage image;
            ASSERT_EQ(zuv_CBitmapToDIB(owner, bitmap, &image, trueColour), 0);
            const std::vector<uint8_t> back = packed(image);
            EXPECT_EQ(reinterpret_cast<const BITMAPINFOHEADER*>(back.data())->biBitCount, trueColour ? 24 : 8);
            // Every colour is kept exactly in 24 bits, and in 8 bits when it is a suite colour.
            if (!trueColour && c.bits == 24)
                continue;
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 7; ++x) {
                    // Colours are compared rather than indexes, since the result may use another
                    // table or none.
                    EXPECT_EQ(colourAt(back.data(), x, y), colourAt(dib.data(), x, y)) << x << "," << y;
                }
        }
        EXPECT_EQ(zuv_DelCBitmap(bitmap), 0);
    }
}

TEST(DeviceBitmaps, Refusals)
{
    std::vector<uint8_t> dib = makeDib(24, {});
    auto* info = reinterpret_cast<BITMAPINFO*>(dib.data());
    int window = 0;
    auto* owner = reinterpret_cast<CWnd*>(&window);
    CBitmap* bitmap = nullptr;
    EXPECT_EQ(zuv_MkCBitmap(nullptr, &bitmap, info, nullptr), -1);
    EXPECT_EQ(zuv_MkCBitmap(owner, &bitmap, nullptr, nullptr), -1);
    // One field is spoilt at a time. The depth is put back before the width is set to 0, so the -4
    // below comes from the width alone.
    info->bmiHeader.biBitCount = 16;
    EXPECT_EQ(zuv_MkCBitmap(owner, &bitmap, info, nullptr), -1);
    info->bmiHeader.biBitCount = 24;
    info->bmiHeader.biWidth = 0;
    EXPECT_EQ(zuv_MkCBitmap(owner, &bitmap, info, nullptr), -4);
    // The pointer is still null after all four refusals, so there is nothing to delete.
    EXPECT_EQ(bitmap, nullptr);
    CBitmap empty;
    CZuvImage image;
    // A CBitmap that was never given a bitmap is refused, and the image must be left without a
    // header block.
    EXPECT_EQ(zuv_CBitmapToDIB(owner, &empty, &image, 1), -1);
    unsigned long size = 0;
    IMVESSA_ERR e{};
    EXPECT_EQ(image.GetAddress(CZuvImage::kHeaderBlock, size, e), nullptr);
    // Deleting null counts as success, so a caller may clean up without checking first.
    EXPECT_EQ(zuv_DelCBitmap(nullptr), 0);
}

}  // namespace
