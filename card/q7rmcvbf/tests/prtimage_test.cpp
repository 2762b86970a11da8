// vbfCreatePrtImage: the card image as a PNG picture in the private temporary folder, turned for
// standing boxes; failures by their codes, leaving no picture behind.
#include "card/q7rmcvbf/q7rmcvbf.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "platform/imagekit/imagekit.h"
#include "platform/memory/dib.h"
#include "platform/paths/paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <span>

namespace {

namespace fs = std::filesystem;

// Grey level of a pixel (0 black, 255 white) of a 1, 8, 24 or 32-bit DIB view.
int greyAt(const kv::dib::ConstView& v, int x, int y)
{
    const uint8_t* r = v.row(y);
    auto fromPalette = [&](unsigned i) {
        if (!v.palette || i >= v.paletteCount)
            return v.bitCount == 1 ? (i ? 255 : 0) : int(i);
        return (v.palette[i].rgbRed + v.palette[i].rgbGreen + v.palette[i].rgbBlue) / 3;
    };
    switch (v.bitCount) {
    case 1:
        return fromPalette((r[x / 8] >> (7 - x % 8)) & 1);
    case 8:
        return fromPalette(r[x]);
    case 24:
        return (r[3 * x] + r[3 * x + 1] + r[3 * x + 2]) / 3;
    default:
        return (r[4 * x] + r[4 * x + 1] + r[4 * x + 2]) / 3;
    }
}

class PrtImage : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("prtimage-" + std::to_string(::getpid()));
        fs::create_directories(m_dir);
        ::setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
    }
    void TearDown() override { fs::remove_all(m_dir); }
    // Pictures of ours in the shared temporary folder.
    static int ourPictures()
    {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(kv::paths::tempDir(), ec))
            n += e.path().filename().string().rfind("~kvprt", 0) == 0;
        return n;
    }
    fs::path m_dir;
};

TEST_F(PrtImage, LyingAndStandingPictures)
{
    // A 1-bit card with a black mark in its top-left corner.
    vbftest::Picture card(240, 150, 1, 300);
    card.fill(0, 0, 20, 10, 1);
    vbftest::save(card, m_dir / "card.tif", 3);
    struct Case {
        uint8_t direct;
        int width, height;
        int markX, markY;   // a pixel of the mark in the picture
    } cases[] = {{0, 240, 150, 5, 5}, {1, 150, 240, 150 - 1 - 5, 5}};
    for (const Case& c : cases) {
        char out[260];
        int32_t w = 0, h = 0, dx = 0, dy = 0;
        ASSERT_EQ(vbfCreatePrtImage((m_dir / "card.tif").c_str(), 1, 0, c.direct, out, sizeof out, &w, &h, &dx, &dy), 0);
        const fs::path picture = out;
        EXPECT_EQ(picture.parent_path(), kv::paths::tempDir());
        EXPECT_EQ(picture.extension(), ".png");
        EXPECT_EQ(std::vector<int>({w, h}), std::vector<int>({c.width, c.height})) << int(c.direct);
        auto info = kv::imagekit::fileInfo(picture);
        ASSERT_TRUE(info) << picture;
        EXPECT_EQ(info->format, kv::imagekit::kFormatPng);
        auto dib = kv::imagekit::loadPage(picture, 1);
        ASSERT_TRUE(dib);
        auto v = kv::dib::view(std::span<const uint8_t>(*dib));
        ASSERT_TRUE(v);
        ASSERT_EQ(std::vector<int>({v->width, v->height}), std::vector<int>({c.width, c.height}));
        // Black at the mark, white at the opposite corner.
        EXPECT_EQ(greyAt(*v, c.markX, c.markY), 0) << int(c.direct);
        EXPECT_EQ(greyAt(*v, c.width - 1 - c.markX, c.height - 1 - c.markY), 255) << int(c.direct);
        fs::remove(picture);
    }
}

TEST_F(PrtImage, FailuresLeaveNoPicture)
{
    std::ofstream(m_dir / "junk.tif") << "not an image";
    vbftest::save(vbftest::Picture(64, 40, 1, 300), m_dir / "small.tif", 3);
    const int before = ourPictures();
    struct Case {
        fs::path path;
        int32_t size;
        int16_t code;
    } cases[] = {
        {m_dir / "missing.tif", 260, -7},
        {"", 260, -7},
        {m_dir, 260, -7},
        {m_dir / "junk.tif", 260, -2},
        {m_dir / "small.tif", 8, -13},   // the path does not fit the caller's buffer
    };
    for (const Case& c : cases) {
        char out[260] = {};
        EXPECT_EQ(vbfCreatePrtImage(c.path.c_str(), 1, 0, 0, out, c.size, nullptr, nullptr, nullptr, nullptr), c.code)
            << c.path;
        EXPECT_EQ(ourPictures(), before) << c.path;
    }
}

} // namespace
