// Mirror on loaded images (1-bit and grey) and CopyFiles' results.
#include "card/q7rmcvbf/q7rmcvbf.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

namespace {

using vbftest::Picture;

// The pixel at (x, y) of a loaded block: 1 black for 1 bit, the grey level for 8 bits.
int pixelOf(const VbfImageInfo& info, int x, int y)
{
    // The address field holds a memory handle, not a pointer, so the pixels are reachable only
    // between this lock and the unlock below.
    const auto* base = static_cast<const uint8_t*>(GlobalLock(HGLOBAL(uint32_t(info.address))));
    // Dividing the block size by the rows keeps the row padding in the stride: 13 x 5 at 1 bit
    // takes 20 bytes, so 4 a row.
    const size_t stride = size_t(info.size / info.height);
    const uint8_t* row = base + size_t(y) * stride;
    // Bits run from the high end of a byte: x = 10 is in byte 1, shifted right by 5.
    const int v = info.bitsPerPixel == 1 ? (row[x >> 3] >> (7 - (x & 7))) & 1 : row[x];
    GlobalUnlock(HGLOBAL(uint32_t(info.address)));
    return v;
}

TEST(VbfMirror, EveryPixelLandsMirrored)
{
    vbftest::Scratch scratch;
    for (int bits : {1, 8}) {
        // An asymmetric picture: each pixel's value from its place.
        Picture p(13, 5, bits, 300);
        // In 8 bits all 65 values differ, the largest being 12 * 16 + 4 = 196. In 1 bit, row 1 is
        // black at 1, 5 and 9, but at 3, 7 and 11 once mirrored.
        for (int y = 0; y < p.height; ++y)
            for (int x = 0; x < p.width; ++x)
                p.at(x, y) = bits == 1 ? uint8_t((x * 3 + y) % 4 == 0) : uint8_t(x * 16 + y);
        const std::string file = scratch.file("m" + std::to_string(bits) + ".bmp");
        vbftest::save(p, file);
        VbfMemory mem{}, second{};
        VbfImageInfo info{};
        ASSERT_EQ(ImageLoadPath(file.c_str(), &mem, &info, &second), 0);
        for (int direction : {0, 1}) {
            SCOPED_TRACE(std::to_string(bits) + " bits, direction " + std::to_string(direction));
            VbfMemory out{};
            VbfImageInfo outInfo{};
            ASSERT_EQ(Mirror(&mem, &info, &out, &outInfo, direction), 0);
            // The result has a block of its own, so the source stays as loaded and serves both
            // directions.
            EXPECT_NE(outInfo.address, info.address);
            EXPECT_EQ(outInfo.width, info.width);
            EXPECT_EQ(outInfo.height, info.height);
            EXPECT_EQ(outInfo.bitsPerPixel, info.bitsPerPixel);
            EXPECT_EQ(outInfo.resolution, info.resolution);
            for (int y = 0; y < p.height; ++y)
                for (int x = 0; x < p.width; ++x) {
                    // Direction 0 swaps columns and 1 swaps rows: x = 0 takes source column 12, or
                    // y = 0 takes source row 4.
                    const int sx = direction == 0 ? p.width - 1 - x : x;
                    const int sy = direction == 1 ? p.height - 1 - y : y;
                    ASSERT_EQ(pixelOf(outInfo, x, y), pixelOf(info, sx, sy)) << x << "," << y;
                }
            FreeMemory(&out);
        }
        VbfMemory out{};
        VbfImageInfo outInfo{};
        // A direction other than 0 or 1 and a missing source description give the same code.
        EXPECT_EQ(Mirror(&mem, &info, &out, &outInfo, 2), -2);
        EXPECT_EQ(Mirror(&mem, nullptr, &out, &outInfo, 0), -2);
        FreeMemory(&mem);
        FreeMemory(&second);
    }
}

TEST(VbfCopyFiles, CopiesMatchingFilesOrReportsWhy)
{
    vbftest::Scratch scratch;
    const auto src = scratch.path / "src";
    const auto dst = scratch.path / "dst";
    std::filesystem::create_directories(src);
    std::filesystem::create_directories(dst);
    // The upper-case name shows that the pattern ignores case; the last two files must stay
    // behind.
    for (const char* f : {"a.tif", "B.TIF", "c.rif", "d.txt"})
        std::ofstream(src / f) << f;
    // The target folder comes before the source folder in the arguments.
    EXPECT_EQ(CopyFiles(dst.c_str(), src.c_str(), "*.tif"), 0);
    std::set<std::string> names;
    // Directory order is unspecified, so the names go into a set; comparing whole sets also
    // catches a file too many.
    for (const auto& e : std::filesystem::directory_iterator(dst))
        names.insert(e.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"a.tif", "B.TIF"}));
    struct Case {
        const char* name;
        std::string dst, src;
        const char* pattern;
        int16_t want;
    } cases[] = {
        {"no source folder", dst.string(), (scratch.path / "none").string(), "*.tif", -7},
        {"no target folder", (scratch.path / "none").string(), src.string(), "*.tif", -13},
        {"nothing matches", dst.string(), src.string(), "*.jpg", 0},
    };
    // A missing folder is an error with a code for each side, while a pattern that matches nothing
    // still counts as success.
    for (const Case& c : cases)
        EXPECT_EQ(CopyFiles(c.dst.c_str(), c.src.c_str(), c.pattern), c.want) << c.name;
}

} // namespace
