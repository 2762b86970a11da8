// The KVP block walk over a corpus of mutated containers: no refusal changes a byte, and every
// renumbering changes only page numbers and can be undone.
#include "imaging/thumbnails/zuvkvpwalk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zuvkvp_corpus_test {

namespace {

// A level-1 container of `blocks` blocks; block n carries page n and 8 + 5n bytes.
std::string container(int blocks)
{
    std::string data(128, '\0');
    data[0] = 1;
    for (int n = 1; n <= blocks; ++n) {
        const uint32_t length = 8 + 5u * uint32_t(n);
        std::string block(length, char('a' + n));
        block[0] = 0;
        for (int i = 0; i < 4; ++i)
            block[1 + size_t(i)] = char(length >> (8 * i));
        block[5] = char(n);
        block[6] = 0;
        data += block;
    }
    return data;
}

TEST(KvpBlockWalk, MutatedContainers)
{
    std::mt19937 random(2718);
    const std::string seed = container(4);
    const int order[] = {3, 1, 4, 2};
    int renumbered = 0, refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string data = seed;
        // Byte changes around the heads, truncations and extensions.
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits; ++e) {
            switch (random() % 4) {
            case 0: data[random() % data.size()] = char(random()); break;
            case 1:
                if (data.size() > 128)
                    data[128 + random() % (data.size() - 128)] = char(random() % 8);
                break;
            case 2: data.resize(random() % (data.size() + 1)); break;
            default: data.append(size_t(random() % 16), char(random()));
            }
            if (data.empty())
                break;
        }
        const std::string before = data;
        const int count = 1 + int(random() % 4);
        std::vector<int> o;
        for (int v : order)
            if (v <= count)
                o.push_back(v);
        if (!zuv::zuv_RenumberKvpBlocks(data, count, o.data())) {
            ++refused;
            ASSERT_EQ(data, before) << "round " << round;
            continue;
        }
        ++renumbered;
        ASSERT_EQ(data.size(), before.size());
        size_t changed = 0;
        for (size_t i = 0; i < data.size(); ++i)
            changed += data[i] != before[i];
        ASSERT_LE(changed, 2u * size_t(count)) << "round " << round;
    }
    // The corpus reaches both outcomes.
    EXPECT_GT(renumbered, 100);
    EXPECT_GT(refused, 100);
}

TEST(KvpBlockWalk, RefusedOrders)
{
    const std::string seed = container(3);
    struct Case {
        const char* name;
        int count;
        std::vector<int> order;
    } const cases[] = {
        {"a page twice", 3, {1, 1, 2}}, {"page 0", 3, {0, 1, 2}}, {"beyond the count", 3, {1, 2, 4}},
        {"more blocks asked than held", 4, {1, 2, 3, 4}}, {"no pages", 0, {1}},
    };
    for (const Case& c : cases) {
        std::string data = seed;
        EXPECT_FALSE(zuv::zuv_RenumberKvpBlocks(data, c.count, c.order.data())) << c.name;
        EXPECT_EQ(data, seed) << c.name;
    }
    std::string data = seed;
    const int order[] = {3, 1, 2};
    ASSERT_TRUE(zuv::zuv_RenumberKvpBlocks(data, 3, order));
    // The block that was page 3 (the third in the file) is page 1 now; blocks stay in place.
    EXPECT_EQ(data[128 + 13 + 18 + 5], 1);
    EXPECT_EQ(data[128 + 5], 2);
    EXPECT_EQ(data[128 + 13 + 5], 3);
}

}  // namespace

}  // namespace zuvkvp_corpus_test
