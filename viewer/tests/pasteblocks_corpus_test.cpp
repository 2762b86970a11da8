// The outline blocks of the clipboard and of drags: mutated blocks are refused or read within the
// limits, and whatever is read writes back to the same outlines.
#include "viewer/logic/pasteblocks.h"

#include <gtest/gtest.h>

#include <random>

namespace pasteblocks_corpus_test {

using namespace kvview;

TEST(PasteBlocksCorpus, MutatedBlocksReadWithinTheLimitsOrNotAtAll)
{
    // The fixed seed makes the generator yield the same number sequence each run, so a failing
    // round can be reproduced.
    std::mt19937 random(1931);
    const std::vector<Outline> seedOutlines[] = {
        {rectangleOutline(RECT{0, 0, 10, 5})},
        {rectangleOutline(RECT{3, 4, 40, 30}), Outline{{0, 0}, {9, 0}, {4, 8}}},
        {Outline(1024, POINT{7, -7})},
    };
    for (int round = 0; round < 600; ++round) {
        // Three seeds against two writers: 2 and 3 share no factor, so six consecutive rounds
        // cover each pairing once, and 600 rounds give each 100 times. Round 4, for example, takes
        // the second seed as a drag block.
        const auto& seed = seedOutlines[round % std::size(seedOutlines)];
        std::vector<uint8_t> block = round % 2 ? writeOutlineFormat(seed)
                                               : writeDragBlock(DragBlock{POINT{5, 6}, seed, 0x1234});
        // Zero to five edits; with zero the readers get the writer's output untouched.
        for (int e = 0, n = int(random() % 6); e < n; ++e) {
            const size_t at = random() % block.size();
            switch (random() % 3) {
            case 0: block[at] = uint8_t(random()); break;
            case 1: block.resize(at); break;
            default: block.insert(block.begin() + long(at), size_t(random() % 16), uint8_t(random()));
            }
            // A truncation at 0 empties the block, and the next edit would then compute a
            // remainder by zero.
            if (block.empty())
                break;
        }
        // Both readers get the block whichever writer made it, so each also meets the other's
        // format.
        if (auto o = readOutlineFormat(block)) {
            ASSERT_LE(o->size(), size_t(kMaxPasteOutlines));
            for (const Outline& one : *o)
                ASSERT_TRUE(!one.empty() && one.size() <= kMaxPastePoints);
            auto again = readOutlineFormat(writeOutlineFormat(*o));
            ASSERT_TRUE(again && sameOutlines(*again, *o));
        }
        if (auto d = readDragBlock(block)) {
            // Truncations and insertions can pass only if the length ends up exact again.
            ASSERT_EQ(block.size(), kDragBlockSize);
            ASSERT_LE(d->outlines.size(), size_t(kMaxPasteOutlines));
            auto again = readDragBlock(writeDragBlock(*d));
            ASSERT_TRUE(again && sameOutlines(again->outlines, d->outlines));
            ASSERT_EQ(again->sourceDocument, d->sourceDocument);
        }
    }
}

} // namespace pasteblocks_corpus_test
