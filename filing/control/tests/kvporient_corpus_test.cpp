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

// A container of two pages, each with its annotation block in front of it: page 1 stored 64 x 32,
// page 2 a 256-colour page (a palette of 2 entries) stored 40 x 24 and turned a quarter (shown
// 24 x 40); each block holds a marker, a line of three points and a text.
std::string notedContainer()
{
    auto put = [](std::string& s, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) s += char(v >> (8 * i));
    };
    auto block = [&](uint16_t page, uint8_t kind, const std::string& body) {
        std::string b(1, '\0');
        put(b, uint32_t(8 + body.size()), 4);
        put(b, page, 2);
        b += char(kind);
        return b + body;
    };
    auto notes = [&](int seed) {
        std::string body;
        put(body, 3, 2);
        body += std::string(24, '\0');
        body += char(2);
        put(body, 1, 2);
        for (int v : {seed, seed + 2, seed + 9, seed + 7}) put(body, uint32_t(v), 4);
        put(body, 0, 4);
        body += char(16);
        put(body, 2, 2);
        for (int v : {seed + 1, seed + 3, seed + 5, seed + 4}) put(body, uint32_t(v), 4);
        put(body, 0, 4);
        body += "\x03\x00\x00";
        put(body, 3, 2);
        for (int v : {seed + 1, seed + 3, seed + 2, seed + 5, seed + 5, seed + 4}) put(body, uint32_t(v), 4);
        body += char(1);
        put(body, 3, 2);
        for (int v : {seed, seed + 1, seed + 11, seed + 6}) put(body, uint32_t(v), 4);
        put(body, 0, 4);
        put(body, 4, 2);
        body += std::string(60, 'f');
        body += "note";
        return body;
    };
    auto image = [&](int colourKind, int code, uint32_t w, uint32_t h, int paletteEntries) {
        std::string head(120 - 8, '\0');
        head[82 - 8] = char(code);
        head[83 - 8] = char(colourKind);
        head[84 - 8] = 5;  // a fixed-resolution image of 5 bytes
        head[118 - 8] = char(paletteEntries);
        std::string body = head + std::string(size_t(6 * paletteEntries) + 5, 'p');
        put(body, w, 4);
        put(body, h, 4);
        put(body, 8, 2);
        return body + std::string(16, 'r');
    };
    std::string data(128, '\0');
    data[0] = 1;
    data += block(1, 2, notes(3));
    data += block(1, 1, image(1, 0, 64, 32, 0));
    data += block(2, 2, notes(5));
    data += block(2, 1, image(3, 1, 40, 24, 2));
    return data;
}

// The walk that turns pages with their annotation objects: over mutated containers a refusal
// changes no byte, the size stays, and the opposite turn gives every byte back; a container
// without annotation blocks turns as the plain walk turns it.
TEST(KvpOrientationWalk, AnnotatedPagesTurnWithTheirObjects)
{
    std::mt19937 random(2718);
    const std::string seed = notedContainer();
    int walked = 0, refused = 0;
    for (int round = 0; round < 4000; ++round) {
        std::string data = seed;
        const int edits = 1 + int(random() % 4);
        for (int e = 0; e < edits && !data.empty(); ++e) {
            switch (random() % 4) {
            case 0: data[random() % data.size()] = char(random()); break;
            case 1: data[random() % data.size()] = char(random() % 4); break;
            case 2: data.resize(random() % (data.size() + 1)); break;
            default: data.append(size_t(random() % 200), char(random()));
            }
        }
        const std::string before = data;
        const int angle = 9000 * int(1 + random() % 3);
        const int page = int(random() % 3);
        const int changed = zuvctl::zuv_TurnKvpPages(data, angle, page);
        if (changed < 0) {
            ++refused;
            ASSERT_EQ(data, before) << "round " << round;
            continue;
        }
        ++walked;
        ASSERT_EQ(data.size(), before.size());
        ASSERT_EQ(zuvctl::zuv_TurnKvpPages(data, 36000 - angle, page), changed) << "round " << round;
        ASSERT_EQ(data, before) << "round " << round;
    }
    EXPECT_GT(walked, 1000);
    EXPECT_GT(refused, 50);

    // The seed itself: every turn moves objects of both pages; a page whose size record lies past
    // its block is refused with its annotations, while the other page asked for alone turns.
    for (int angle : {9000, 18000, 27000}) {
        std::string data = seed;
        ASSERT_EQ(zuvctl::zuv_TurnKvpPages(data, angle, 0), 2);
        EXPECT_NE(zuvctl::zuv_KvpPageAnnotationBlocks(data, 1), zuvctl::zuv_KvpPageAnnotationBlocks(seed, 1));
        EXPECT_NE(zuvctl::zuv_KvpPageAnnotationBlocks(data, 2), zuvctl::zuv_KvpPageAnnotationBlocks(seed, 2));
    }
    std::string unsized = seed;
    size_t image2 = 128;
    for (int k = 0; k < 3; ++k)
        image2 += uint8_t(unsized[image2 + 1]) | uint8_t(unsized[image2 + 2]) << 8;
    unsized[image2 + 84] = char(0x7F);  // the fixed-resolution image runs past the block
    const std::string unsizedBefore = unsized;
    EXPECT_EQ(zuvctl::zuv_TurnKvpPages(unsized, 9000, 2), -1);
    EXPECT_EQ(zuvctl::zuv_TurnKvpPages(unsized, 9000, 0), -1);
    EXPECT_EQ(unsized, unsizedBefore);
    EXPECT_EQ(zuvctl::zuv_TurnKvpPages(unsized, 9000, 1), 1);
    std::string plain = orientContainer(4), turned = plain;
    for (int page : {0, 2}) {
        ASSERT_EQ(zuvctl::zuv_TurnKvpPages(turned, 9000, page), zuvctl::zuv_TurnKvpOrientation(plain, 9000, page));
        EXPECT_EQ(turned, plain);
    }
}

} // namespace

}  // namespace kvporient_corpus_test
