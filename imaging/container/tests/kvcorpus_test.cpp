// A mutated corpus over containers and ZAVE01 streams: every mutant must be read or refused with
// one of the documented error codes, never crash (the sanitizer build runs this too).
#include "imaging/container/tests/kvfuzzharness.h"
#include "imaging/container/tests/kvtestutil.h"
#include "imaging/container/zave01.h"

#include "imaging/container/kvformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>

namespace kvcorpus_test {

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

using kvfuzz::Call;

// What each call may answer to a damaged input (kvfile.h): the structure errors of the container
// (-11 page counts or a file shorter than its header, -12 level, -13 block chain), a short read or
// missing block (-1), memory (-3), a bad ZAVE01 stream (-14), file failures (-21..-27), and for a
// conversion "nothing to convert" (1).
const std::map<Call, std::set<short>>& documented()
{
    static const std::map<Call, std::set<short>> codes = [] {
        const std::set<short> open = {0, -1, -3, -11, -12, -13, -21, -22, -23, -24, -25, -26};
        const std::set<short> index = {0, -1, -2, -3, -11, -12, -13};
        std::set<short> conv = {0, 1, -1, -2, -3, -11, -12, -13, -14, -31};
        for (short c = -27; c <= -21; ++c)
            conv.insert(c);
        const std::set<short> decode = {0, -1, -3, -14, -21, -22, -23, -24, -25, -26, -27};
        return std::map<Call, std::set<short>>{{Call::Open, open},        {Call::SetBlockInfo, index},
                                               {Call::Conv, conv},        {Call::OpenOnePage, open},
                                               {Call::SetBlockInfoOnePage, index}, {Call::Decode, decode}};
    }();
    return codes;
}

const char* nameOf(Call c)
{
    switch (c) {
    case Call::Open: return "KvOpen";
    case Call::SetBlockInfo: return "KvSetBlockInfo(1)";
    case Call::Conv: return "KvConv";
    case Call::OpenOnePage: return "KvOpen (one page)";
    case Call::SetBlockInfoOnePage: return "KvSetBlockInfo(2)";
    case Call::Decode: return "KPegDecodeFF";
    }
    return "?";
}

// Tallies the answers of every call; any answer outside the documented codes fails the test.
struct Tally {
    std::map<Call, std::map<short, int>> seen;
    void add(const kvfuzz::Results& results, int mutant)
    {
        for (const auto& r : results) {
            ++seen[r.call][r.status];
            EXPECT_TRUE(documented().at(r.call).count(r.status))
                << nameOf(r.call) << " answered " << r.status << " to mutant " << mutant;
        }
    }
    int count(Call c, bool ok) const
    {
        int n = 0;
        if (auto it = seen.find(c); it != seen.end())
            for (const auto& [status, times] : it->second)
                n += (status == 0) == ok ? times : 0;
        return n;
    }
};

void expectAllSucceeded(const kvfuzz::Results& results)
{
    ASSERT_FALSE(results.empty());
    for (const auto& r : results)
        EXPECT_EQ(r.status, 0) << nameOf(r.call);
}

TEST(KvCorpus, MutatedContainers)
{
    std::mt19937 rng(20011);
    Tally tally;
    for (const Bytes& seed : containerSeeds()) {
        expectAllSucceeded(kvfuzz::runContainer(seed.data(), seed.size()));
        for (int i = 0; i < 2000; ++i) {
            const Bytes m = mutate(seed, rng, 400);
            tally.add(kvfuzz::runContainer(m.data(), m.size()), i);
        }
    }
    // The corpus reaches both sides of the index and the conversion: damage refused and damage
    // read past. (Opening checks no structure: every mutant opens.)
    EXPECT_EQ(tally.count(Call::Open, false), 0);
    for (Call c : {Call::SetBlockInfo, Call::Conv, Call::SetBlockInfoOnePage}) {
        EXPECT_GT(tally.count(c, true), 0) << nameOf(c);
        EXPECT_GT(tally.count(c, false), 0) << nameOf(c);
    }
}

TEST(KvCorpus, MutatedStreams)
{
    std::mt19937 rng(4711);
    Tally tally;
    for (uint32_t w : {1u, 65u, 130u}) {
        const Picture pic = makePicture(w, 70, w);
        Bytes stream;
        ASSERT_EQ(kv::zave::encodeImage(pic.bgr.data(), pic.width, pic.height, kv::zave::rowBytes24(w), stream), 0);
        expectAllSucceeded(kvfuzz::runStream(stream.data(), stream.size()));
        for (int i = 0; i < 2000; ++i) {
            const Bytes m = mutate(stream, rng, 900);
            tally.add(kvfuzz::runStream(m.data(), m.size()), i);
        }
    }
    EXPECT_GT(tally.count(Call::Decode, true), 0);
    EXPECT_GT(tally.count(Call::Decode, false), 0);
    // A stream damaged in its header is refused as a stream, not as a file failure.
    EXPECT_GT(tally.seen[Call::Decode][-14], 0);
}

} // namespace

}  // namespace kvcorpus_test
