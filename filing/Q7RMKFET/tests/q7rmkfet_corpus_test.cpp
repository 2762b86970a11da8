// Feature blobs come back from catalogs on disk: the similarity reads them as outside input.
#include "filing/Q7RMKFET/q7rmkfet.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace q7rmkfet_corpus_test {

namespace {

TEST(FeatureCorpus, MutatedBlobsAndOddBitmapsStayInBounds)
{
    std::mt19937 rng(28);
    // Odd bitmaps: every depth, widths that end mid-byte, palettes shorter than the depth.
    std::vector<ISFTR> blobs;
    for (int bpp : {1, 4, 8, 24}) {
        for (int w : {1, 3, 7, 9, 33}) {
            const int stride = (w * bpp + 31) / 32 * 4;
            std::vector<uint8_t> bits(static_cast<size_t>(stride) * 5);
            for (auto& b : bits) b = static_cast<uint8_t>(rng());
            std::vector<KV_RGBQUAD> pal(3, KV_RGBQUAD{1, 2, 3, 0});  // indexes above 2 read as black
            ISFTR f;
            ISTOPIC t;
            ASSERT_EQ(gazou_tokutyou_tyuusyutu(bits.data(), w, 5, stride, bpp, pal.data(), 3, &f, &t), 0);
            EXPECT_GE(t.brightness, 0.0);
            EXPECT_LE(t.brightness, 1.0);
            blobs.push_back(f);
        }
    }
    // Mutations of stored blobs: any result is -1 (not a blob of this version) or within [0, 1].
    for (int round = 0; round < 2000; ++round) {
        ISFTR a = blobs[rng() % blobs.size()];
        ISFTR b = blobs[rng() % blobs.size()];
        for (int k = rng() % 8; k >= 0; --k) a.bytes[rng() % kIsftrSize] = static_cast<uint8_t>(rng());
        const double s = gazou_ruijido(&a, sizeof a, &b, sizeof b);
        uint32_t magic = 0;
        std::memcpy(&magic, a.bytes, 4);
        if (magic != kIsftrMagic) {
            EXPECT_EQ(s, -1.0);
        } else {
            EXPECT_GE(s, 0.0);
            EXPECT_LE(s, 1.0);
        }
    }
}

} // namespace

}  // namespace q7rmkfet_corpus_test
