// A mutated corpus over containers and ZAVE01 streams: every mutant must be refused with an
// error code or read, never crash (the sanitizer build runs this).
#include "imaging/container/tests/kvfuzzharness.h"
#include "imaging/container/tests/kvtestutil.h"
#include "imaging/container/zave01.h"

#include "imaging/container/kvformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>

using namespace kvtest;

namespace {

std::vector<Bytes> containerSeeds()
{
    std::vector<Bytes> seeds;
    Bytes plain = header(1, 3, 1, "seed");
    append(plain, annotationBlock(1, 2));
    append(plain, fullColourBlock(1, makePicture(70, 66, 1)));
    append(plain, rawBlock(kv::kvp::kStatusDeleted, 40, 2, 1));
    append(plain, paletteBlock(2, 40, 20));
    append(plain, bilevelBlock(3));
    seeds.push_back(plain);
    // A converted container: page 1 with its full image replaced by a ZAVE01 stream.
    const Picture pic = makePicture(70, 66, 2);
    Bytes stream;
    EXPECT_EQ(kv::zave::encodeImage(pic.bgr.data(), pic.width, pic.height, kv::zave::rowBytes24(pic.width), stream), 0);
    Bytes block = fullColourBlock(1, pic);
    const uint32_t size1 = kv::kvp::getDword(&block[kv::kvp::kImgSize1]);
    block.resize(kv::kvp::kImageHeadSize + size1 + kv::kvp::kSizeRecordSize);
    append(block, stream);
    std::memcpy(&block[kv::kvp::kImgCodecTag], kv::kvp::kCodecTag, 6);
    kv::kvp::putDword(&block[kv::kvp::kImgDecodedFullSize], uint32_t(pic.bgr.size()));
    kv::kvp::putDword(&block[kv::kvp::kImgSize2], uint32_t(stream.size()));
    kv::kvp::putDword(&block[kv::kvp::kBlkSize], uint32_t(block.size()));
    Bytes coded = header(2, 1, 1);
    append(coded, block);
    seeds.push_back(coded);
    return seeds;
}

Bytes mutate(const Bytes& seed, std::mt19937& rng, size_t protectFrom)
{
    Bytes b = seed;
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits && !b.empty(); ++e) {
        // Mostly the header area, where sizes, counts and offsets live.
        const size_t limit = (rng() % 4 == 0) ? b.size() : std::min(b.size(), protectFrom);
        const size_t at = rng() % limit;
        switch (rng() % 6) {
        case 0:
            b[at] ^= uint8_t(1u << (rng() % 8));
            break;
        case 1:
            b[at] = 0xFF;
            break;
        case 2:
            b[at] = 0;
            break;
        case 3:
            b[at] = uint8_t(rng());
            break;
        case 4:
            b.resize(at);
            break;
        default:
            b.insert(b.begin() + long(at), uint8_t(rng()));
            break;
        }
    }
    return b;
}

TEST(KvCorpus, MutatedContainers)
{
    std::mt19937 rng(20011);
    for (const Bytes& seed : containerSeeds()) {
        kvfuzz::runContainer(seed.data(), seed.size());
        for (int i = 0; i < 2000; ++i) {
            const Bytes m = mutate(seed, rng, 400);
            kvfuzz::runContainer(m.data(), m.size());
        }
    }
}

TEST(KvCorpus, MutatedStreams)
{
    std::mt19937 rng(4711);
    for (uint32_t w : {1u, 65u, 130u}) {
        const Picture pic = makePicture(w, 70, w);
        Bytes stream;
        ASSERT_EQ(kv::zave::encodeImage(pic.bgr.data(), pic.width, pic.height, kv::zave::rowBytes24(w), stream), 0);
        kvfuzz::runStream(stream.data(), stream.size());
        for (int i = 0; i < 2000; ++i) {
            const Bytes m = mutate(stream, rng, 900);
            kvfuzz::runStream(m.data(), m.size());
        }
    }
}

} // namespace
