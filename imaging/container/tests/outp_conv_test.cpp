// The KVP writers' pages through the container's conversion to the coded level and back.

#include "imaging/container/outp/q7rmoutp.h"
#include "imaging/container/tests/outp_testutil.h"

#include "imaging/container/kvfile.h"
#include "imaging/container/kvformat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;
using namespace kv::kvp;
using namespace outptest;

namespace {

class KvpWriter : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir_ = fs::temp_directory_path() / ("outp_conv_test_" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string file(const std::string& name) const { return (dir_ / name).string(); }
    fs::path dir_;
};

// Peak signal-to-noise ratio of two 24-bit pictures' pixels, padding bytes left out.
double psnr24(const Bytes& a, const Bytes& b, uint32_t width, uint32_t height, size_t stride)
{
    double sum = 0;
    for (uint32_t y = 0; y < height; ++y)
        for (size_t i = 0; i < size_t(width) * 3; ++i) {
            const double d = double(a[y * stride + i]) - double(b[y * stride + i]);
            sum += d * d;
        }
    const double mse = sum / (double(width) * height * 3);
    return mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Written pages survive the container's conversion to the coded level and back: bilevel pages
// bit for bit, colour pages (now full colour, the palette expanded) close to the input.
TEST_F(KvpWriter, ConversionToCodedLevelAndBack)
{
    setenv("KELVARA_HOME", file("home").c_str(), 1);
    const std::string kvp = file("conv.kvp");
    const BmpSpec specs[] = {{203, 101, 1},
                             {150, 100, 24},
                             {90, 70, 8, 20, 7874, true, 0, 2},
                             {120, 64, 1, 0, 7874, false},
                             {90, 70, 8, 20}};
    // The last page's colours jump between far palette entries every 5 pixels and 3 rows, the
    // coded level's worst case at its fixed quality; the other colour pages are like scans.
    const double minimumPsnr[] = {0, 35.0, 35.0, 0, 33.0};
    std::vector<Bytes> dibs;
    for (size_t i = 0; i < std::size(specs); ++i) {
        dibs.push_back(makeDib(specs[i]));
        ASSERT_EQ(zuv_kvpmk2(nullptr, reinterpret_cast<BITMAPINFOHEADER*>(dibs[i].data()), kvp.c_str(), i ? 2 : 1,
                             WORD(i + 1)),
                  0);
    }
    const auto before = readContainer(kvp);
    ASSERT_EQ(before.size(), std::size(specs));
    ASSERT_EQ(KvFileConvChenge(kvp.c_str(), 2, 0, 0), 0);
    EXPECT_EQ(GetKvFileVL(kvp.c_str()), 2);
    ASSERT_EQ(KvFileConvChenge(kvp.c_str(), 1, 0, 0), 0);
    EXPECT_EQ(GetKvFileVL(kvp.c_str()), 1);
    const auto after = readContainer(kvp);
    ASSERT_EQ(after.size(), std::size(specs));
    for (size_t i = 0; i < std::size(specs); ++i) {
        const BmpSpec& s = specs[i];
        SCOPED_TRACE(::testing::Message() << "page " << i + 1 << ", " << s.bits << " bits");
        EXPECT_EQ(after[i].page, i + 1);
        if (s.bits == 1) {
            EXPECT_TRUE(after[i].full == before[i].full);
            EXPECT_TRUE(after[i].fixed == before[i].fixed);
            uint32_t W = 0, H = 0;
            EXPECT_TRUE(storedRows(after[i], true) == expectedRows(s, dibs[i], &W, &H));
            continue;
        }
        ASSERT_EQ(after[i].colourKind, kColourFull);
        ASSERT_EQ(after[i].W, uint32_t(s.width));
        ASSERT_EQ(after[i].H, uint32_t(s.height));
        const size_t stride = size_t(rowBytesFor(uint64_t(s.width), 24));
        ASSERT_EQ(after[i].full.size(), stride * size_t(s.height));
        Bytes want(stride * size_t(s.height), 0);
        const uint8_t* rows = dibs[i].data() + 40 + coloursOf(s) * 4;
        const uint8_t* palette = dibs[i].data() + 40;
        for (LONG y = 0; y < s.height; ++y)
            for (LONG x = 0; x < s.width; ++x)
                for (int c = 0; c < 3; ++c)
                    want[size_t(y) * stride + size_t(x) * 3 + size_t(c)] =
                        s.bits == 24 ? rows[size_t(y) * strideOf(s) + size_t(x) * 3 + size_t(c)]
                                     : palette[rows[size_t(y) * strideOf(s) + size_t(x)] * 4 + size_t(c)];
        EXPECT_GE(psnr24(want, after[i].full, uint32_t(s.width), uint32_t(s.height), stride), minimumPsnr[i]);
    }
}

} // namespace
