// The grid over arbitrary sizes, resolutions, limits, profile values and mouse scripts: the edge
// values callers and damaged profiles bring, then a fixed pseudo-random corpus.
#include "viewcomp/cutout/gridprobe.h"

#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

namespace kv::cutout {
namespace {

struct Input {
    uint16_t w, h;
    int32_t ppmX, ppmY, minA, minB, maxC, maxD;
    int32_t profile[8];
    uint8_t zoom;
    uint16_t viewW, viewH;
};

std::vector<uint8_t> bytesOf(const Input& in, std::vector<uint8_t> script = {})
{
    std::vector<uint8_t> b;
    auto put = [&](const auto& v) {
        const auto* p = reinterpret_cast<const uint8_t*>(&v);
        b.insert(b.end(), p, p + sizeof v);
    };
    put(in.w), put(in.h), put(in.ppmX), put(in.ppmY), put(in.minA), put(in.minB), put(in.maxC), put(in.maxD);
    for (int32_t v : in.profile)
        put(v);
    put(in.zoom), put(in.viewW), put(in.viewH);
    b.insert(b.end(), script.begin(), script.end());
    return b;
}

TEST(CutoutGridCorpus, EdgeValues)
{
    // Width and height are stored minus one.
    const Input cases[] = {
        {0, 0, 0, 0, 1, 1, 1, 1, {1560, 936, 0, 0, 0, 0, 0, 0}, 0, 100, 100},                   // 1 x 1
        {6, 6, 15748, 15748, 1, 1, 2, 2, {0, 0, 0, 0, 0, 0, 0, 0}, 4, 10, 10},                   // 7 x 7 at zoom 32
        {3999, 2999, 15748, 15748, 300, 300, 2000, 2000,
         {INT_MAX, INT_MIN, INT_MIN, INT_MAX, INT_MAX, INT_MIN, 1, -1}, 0, 1200, 900},            // saturated profile
        {3999, 2999, INT_MAX, INT_MIN, 300, 300, 2000, 2000, {1560, 936, 10, 10, 10, 10, 0, 400}, 1, 1200, 900},
        {3999, 2999, 15748, 15748, 300, 300, -5, INT_MIN, {1560, 936, -9999, -9999, -9999, -9999, 400, 400}, 0, 900, 700},
        {199, 3999, 7874, 7874, 200, 200, 200, 200, {1560, 936, 0, 0, 0, 0, 0, 0}, 2, 300, 300},  // minimum = width
        {3999, 2999, 15748, 15748, 300, 300, 2000, 2000, {1560, 936, 0, 0, 0, 0, -400, -400}, 0, 1200, 900},
    };
    // Presses on the corners and lines, drags out of the view, releases, deactivation.
    const std::vector<uint8_t> script = {
        0, 1, 0, 2, 0, 2, 0,   1, 1, 0, 0x10, 0x27, 0x10, 0x27,   2, 1, 0, 0x10, 0x27, 0x10, 0x27,
        0, 1, 1, 0xD6, 1, 0xD6, 1,   1, 1, 1, 0xFF, 0xFF, 0, 0,   3, 0, 0, 0, 0, 0, 0,
        0, 1, 3, 0xAB, 3, 0xAB, 3,   1, 3, 3, 0, 8, 0, 8,   2, 1, 3, 0, 8, 0, 8,
    };
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(probe::run(bytesOf(cases[i])), "") << "case " << i;
        EXPECT_EQ(probe::run(bytesOf(cases[i], script)), "") << "case " << i << " with the script";
    }
}

TEST(CutoutGridCorpus, PseudoRandomInputs)
{
    std::mt19937 rng(20261214);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int n = 0; n < 1500; ++n) {
        std::vector<uint8_t> data(50 + size_t(n % 300));
        for (auto& b : data)
            b = uint8_t(byte(rng));
        // Plausible limits and sizes in half of the inputs, so that most of them reach the dialog.
        if (n % 2) {
            const int32_t mn = 1 + n % 700, mx = mn + n % 3000;
            std::memcpy(&data[12], &mn, 4);
            std::memcpy(&data[16], &mn, 4);
            std::memcpy(&data[20], &mx, 4);
            std::memcpy(&data[24], &mx, 4);
        }
        const std::string why = probe::run(data);
        ASSERT_EQ(why, "") << "input " << n;
    }
}

} // namespace
} // namespace kv::cutout
