// The KVP orientation walk over a corpus of mutated containers: a refusal changes no byte, a walk
// changes only orientation bytes of live page blocks that lie wholly inside the data, and every
// turn is undone by the opposite turn.
#include "filing/control/zuvkvporient.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kvporient_corpus_test {

namespace {

// A container of `blocks` page blocks (8-byte head, 120-byte image head, some rows); block n
// carries page n and the orientation code n % 4.
std::string orientContainer(int blocks)
{
    std::string data(128, '\0');
    data[0] = 1;
    for (int n = 1; n <= blocks; ++n) {
        const uint32_t length = 8 + 120 + 3u * uint32_t(n);
        std::string block(length, char('a' + n));
        block[0] = 0;
        for (int i = 0; i < 4; ++i)
            block[1 + size_t(i)] = char(length >> (8 * i));
        block[5] = char(n);
        block[6] = 0;
        block[7] = 1;  // an image block
        block[82] = char(n % 4);
        data += block;
    }
    return data;
}

TEST(KvpOrientationWalk, MutatedContainers)
{
    std::mt19937 random(1618);
    const std::string seed = orientContainer(4);
    int walked = 0, refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string data = seed;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits && !data.empty(); ++e) {
            switch (random() % 4) {
            case 0: data[random() % data.size()] = char(random()); break;
            case 1:
                // Near a block head: status, length and page bytes.
                if (data.size() > 140) data[128 + random() % 12] = char(random() % 256);
                break;
            case 2: data.resize(random() % (data.size() + 1)); break;
            default: data.append(size_t(random() % 200), char(random()));
            }
        }
        const std::string before = data;
        const int angle = (random() % 2) ? 9000 : 27000;
        const int page = int(random() % 6);
        const int changed = zuvctl::zuv_TurnKvpOrientation(data, angle, page);
        const int codeBefore = page >= 1 ? zuvctl::zuv_KvpPageOrientation(before, page) : -1;
        if (changed < 0) {
            ++refused;
            ASSERT_EQ(data, before) << "round " << round;
            ASSERT_EQ(codeBefore, -1) << "the reader refuses what the walk refuses; round " << round;
            continue;
        }
        if (page >= 1 && changed == 1) {
            ASSERT_EQ(zuvctl::zuv_KvpPageOrientation(data, page), (codeBefore + angle / 9000) % 4) << "round " << round;
        }
        ++walked;
        ASSERT_EQ(data.size(), before.size());
        int differing = 0;
        for (size_t i = 0; i < data.size(); ++i) differing += data[i] != before[i];
        ASSERT_EQ(differing, changed) << "round " << round;
        ASSERT_EQ(zuvctl::zuv_TurnKvpOrientation(data, 36000 - angle, page), changed) << "round " << round;
        ASSERT_EQ(data, before) << "round " << round;
    }
    EXPECT_GT(walked, 100);
    EXPECT_GT(refused, 100);
}

TEST(KvpOrientationWalk, CodesTurnedByAngle)
{
    struct Case {
        int angle, page;
        const char* codes;  // of pages 1..4 after the walk (they start 1230)
    } const cases[] = {
        {9000, 0, "2301"}, {18000, 0, "3012"}, {27000, 0, "0123"}, {4500, 0, "1230"}, {9000, 3, "1200"}, {9000, 9, "1230"},
    };
    for (const Case& c : cases) {
        std::string data = orientContainer(4);
        zuvctl::zuv_TurnKvpOrientation(data, c.angle, c.page);
        std::string codes;
        for (size_t at = 128, n = 1; n <= 4; ++n) {
            codes += char('0' + data[at + 82]);
            at += 8 + 120 + 3 * n;
        }
        EXPECT_EQ(codes, c.codes) << c.angle << " page " << c.page;
    }
    // The reader: each page's own code; no page 0, none past the last, none of a deleted block.
    const std::string four = orientContainer(4);
    const int read[] = {zuvctl::zuv_KvpPageOrientation(four, 0), zuvctl::zuv_KvpPageOrientation(four, 1),
                        zuvctl::zuv_KvpPageOrientation(four, 2), zuvctl::zuv_KvpPageOrientation(four, 4),
                        zuvctl::zuv_KvpPageOrientation(four, 5)};
    EXPECT_EQ(std::vector<int>(std::begin(read), std::end(read)), (std::vector<int> {-1, 1, 2, 0, -1}));
    std::string deleted = orientContainer(2);
    deleted[128] = char(0xF0);  // page 1's block is deleted: its code stays
    EXPECT_EQ(zuvctl::zuv_TurnKvpOrientation(deleted, 9000, 1), 0);
    EXPECT_EQ(zuvctl::zuv_KvpPageOrientation(deleted, 1), -1);
    std::string high = orientContainer(1);
    high[128 + 82] = 9;
    EXPECT_EQ(zuvctl::zuv_TurnKvpOrientation(high, 9000, 0), 0);

    // An annotation block of page 1 as long as an image block, in front of page 1's image block
    // (where the image-file server writes it): the page's code is its image block's, the turn
    // leaves the annotation block's bytes alone, and the block is found among the page's.
    std::string noted = orientContainer(1);
    std::string note(200, char(3));
    note[0] = 0;
    note[1] = char(200);
    note[2] = note[3] = note[4] = 0;
    note[5] = 1;
    note[6] = 0;
    note[7] = 2;
    noted.insert(128, note);
    EXPECT_EQ(zuvctl::zuv_KvpPageOrientation(noted, 1), 1);
    EXPECT_EQ(zuvctl::zuv_TurnKvpOrientation(noted, 9000, 0), 1);
    EXPECT_EQ(noted.substr(128, 200), note);
    EXPECT_EQ(zuvctl::zuv_KvpPageOrientation(noted, 1), 2);
    EXPECT_EQ(zuvctl::zuv_TurnKvpOrientation(noted, 9000, 1), 1);
    EXPECT_EQ(noted.substr(128, 200), note);
    EXPECT_EQ(zuvctl::zuv_KvpPageAnnotationBlocks(noted, 1), std::vector<std::string> {note});
    EXPECT_TRUE(zuvctl::zuv_KvpPageAnnotationBlocks(noted, 2).empty());
}

} // namespace

}  // namespace kvporient_corpus_test
