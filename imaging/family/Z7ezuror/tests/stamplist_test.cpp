// The stored stamp list as outside input: the reader's refusals as a table, the round trip, and a
// mutated corpus in which every accepted list is sound (texts end with a zero, count and choice in
// range) and nothing reads outside the bytes.

#include "imaging/family/Z7ezuror/stamplist.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace stamplist_test {

using namespace kv::stamps;

namespace {

// The buffer starts at the largest size a list can take, since the serialiser writes through a
// bare pointer, and is then trimmed to the length it reports, so tests can compare exact file
// sizes.
std::vector<uint8_t> stored(const StampList& list)
{
    std::vector<uint8_t> bytes(kStampFileMax);
    size_t size = 0;
    serialiseStampList(list, bytes.data(), size);
    bytes.resize(size);
    return bytes;
}

// Low byte first, as the file stores its numbers: 33 becomes 21 00 00 00 in hex. The four bytes
// must already exist in b. Offset 8 is the count, 12 the choice, and the records start at 16.
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

} // namespace

TEST(StampListTest, RoundTripAndRefusals)
{
    StampList list = builtInStamps();
    ASSERT_EQ(list.count, 5);
    // A choice other than 0 shows that the stored value came back and was not the fallback.
    list.choice = 3;
    const std::vector<uint8_t> good = stored(list);
    // Five records of 344 bytes after the 16-byte header make 1736 bytes.
    ASSERT_EQ(good.size(), 16 + 5 * sizeof(IMSSTAMP));
    StampList back;
    ASSERT_TRUE(parseStampList(good, back));
    EXPECT_EQ(back.count, 5);
    EXPECT_EQ(back.choice, 3);
    EXPECT_STREQ(back.stamps[3].text, "%x");
    // Whole records are compared, so the fonts, colours and the bytes after each text's zero must
    // survive too.
    EXPECT_EQ(std::memcmp(back.stamps, list.stamps, 5 * sizeof(IMSSTAMP)), 0);

    // Each case damages a valid file in one respect. A count of 6 would need 2080 bytes where 1736
    // are present, while the count of 33 comes with a matching size, so that only the limit of 32
    // can refuse it.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> change;
        bool accepted;
    } cases[] = {
        {"empty", [](std::vector<uint8_t>& b) { b.clear(); }, false},
        {"header only, count 0", [](std::vector<uint8_t>& b) { b.resize(16); put32(b, 8, 0); }, true},
        {"another kind of file", [](std::vector<uint8_t>& b) { b[0] = 'X'; }, false},
        {"one byte short", [](std::vector<uint8_t>& b) { b.pop_back(); }, false},
        {"one byte more", [](std::vector<uint8_t>& b) { b.push_back(0); }, false},
        {"count beyond the records", [](std::vector<uint8_t>& b) { put32(b, 8, 6); }, false},
        {"count beyond 32", [](std::vector<uint8_t>& b) { put32(b, 8, 33); b.resize(16 + 33 * sizeof(IMSSTAMP)); }, false},
        {"huge count", [](std::vector<uint8_t>& b) { put32(b, 8, 0xFFFFFFFFu); }, false},
        {"choice outside becomes 0", [](std::vector<uint8_t>& b) { put32(b, 12, 99); }, true},
        {"negative choice becomes 0", [](std::vector<uint8_t>& b) { put32(b, 12, 0xFFFFFFFFu); }, true},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> b = good;
        c.change(b);
        StampList out;
        // 77 is neither the default count nor one the reader may accept, so finding it afterwards
        // proves that a refusal wrote nothing to the count.
        out.count = 77;
        EXPECT_EQ(parseStampList(b, out), c.accepted) << c.name;
        if (c.accepted)
            EXPECT_TRUE(out.choice >= 0 && (out.choice < out.count || out.count == 0)) << c.name;
        else
            EXPECT_EQ(out.count, 77) << c.name << ": a refused file leaves the list alone";
    }

    // Texts without their zero are cut at the field's last byte.
    std::vector<uint8_t> unterminated = good;
    // Fills the whole first record, so neither text has a zero of its own; the lengths must then
    // be 15 and 259.
    std::memset(unterminated.data() + 16, 'A', sizeof(IMSSTAMP));
    ASSERT_TRUE(parseStampList(unterminated, back));
    EXPECT_EQ(std::strlen(back.stamps[0].name), sizeof back.stamps[0].name - 1);
    EXPECT_EQ(std::strlen(back.stamps[0].text), sizeof back.stamps[0].text - 1);
}

TEST(StampListTest, MutatedListsAreRefusedOrSound)
{
    StampList list = builtInStamps();
    const std::vector<uint8_t> good = stored(list);
    // The fixed seed gives the same sequence of mutations on each run, so a failure can be
    // repeated.
    std::mt19937 rng(32932);
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> b = good;
        const int edits = 1 + int(rng() % 8);
        for (int e = 0; e < edits; ++e) {
            // Four kinds of damage: flip one bit, cut to a random length, append up to 399 equal
            // bytes, or set the count or choice to 0 to 39, which falls on both sides of the limit
            // of 32.
            switch (rng() % 4) {
            case 0: b[rng() % b.size()] ^= uint8_t(1u << (rng() % 8)); break;
            case 1: b.resize(rng() % (b.size() + 1)); break;
            case 2: b.insert(b.end(), rng() % 400, uint8_t(rng())); break;
            default: if (b.size() >= 16) put32(b, 8 + 4 * (rng() % 2), uint32_t(rng() % 40)); break;
            }
            // A cut may leave nothing, and the next bit flip takes a remainder by the size, so one
            // byte is kept to avoid dividing by zero.
            if (b.empty())
                b.push_back(0);
        }
        StampList out;
        if (!parseStampList(std::span<const uint8_t>(b.data(), b.size()), out))
            continue;
        ++accepted;
        ASSERT_TRUE(out.count >= 0 && out.count <= kStampMax);
        // An accepted file has exactly the size its count calls for, with no bytes missing or left
        // over.
        ASSERT_EQ(b.size(), 16 + size_t(out.count) * sizeof(IMSSTAMP));
        ASSERT_TRUE(out.count == 0 ? out.choice == 0 : out.choice >= 0 && out.choice < out.count);
        for (int i = 0; i < out.count; ++i) {
            ASSERT_LT(std::strlen(out.stamps[i].name), sizeof out.stamps[i].name);
            ASSERT_LT(std::strlen(out.stamps[i].text), sizeof out.stamps[i].text);
            ASSERT_LT(std::strlen(out.stamps[i].font.lfFaceName), sizeof out.stamps[i].font.lfFaceName);
        }
    }
    // If the reader refused every input, the checks in the loop would never run and the test would
    // pass without proving anything.
    EXPECT_GT(accepted, 0) << "the corpus should keep some lists valid";
}

TEST(StampListTest, AListOfTheEarlierLayoutReadsAsTextStamps)
{
    // The earlier records: name[64], text[260], colour, height in points, frame, two reserved.
    struct Old {
        const char* name;
        const char* text;
        uint32_t colour;
        // Points become pixels at 96/72, and the negative sign marks a character height in
        // LOGFONT: 24 points give -32, 12 give -16 and 18 give -24.
        int32_t points;
        // In the Japanese name each character takes three UTF-8 bytes, so 15 bytes hold the first
        // five of its eight.
        const char* expectedName; // cut to the 15 bytes the record keeps, never inside a character
        int32_t expectedHeight;   // font height in pixels of a 96 dpi screen
    } olds[] = {
        {"Approved", "OK %x", 0x0000FF, 24, "Approved", -32},
        {"A rather long stamp name", "long", 0xFF0000, 12, "A rather long s", -16},
        {"受付日時スタンプ", "受付 %x %X", 0x00FF00, 18, "受付日時ス", -24},
    };
    // An earlier record is also 344 bytes (64 + 260 + 5 numbers of 4), so the present record size
    // serves as the stride. The zero fill ends the texts and clears the reserved fields.
    std::vector<uint8_t> b(16 + std::size(olds) * sizeof(IMSSTAMP), 0);
    std::memcpy(b.data(), "KVSTAMP1", 8);
    put32(b, 8, uint32_t(std::size(olds)));
    put32(b, 12, 2);
    for (size_t i = 0; i < std::size(olds); ++i) {
        uint8_t* r = b.data() + 16 + i * sizeof(IMSSTAMP);
        std::strcpy(reinterpret_cast<char*>(r), olds[i].name);
        std::strcpy(reinterpret_cast<char*>(r + 64), olds[i].text);
        // The numbers follow the two texts: 64 + 260 puts the colour at 324, then the points at
        // 328 and the frame at 332.
        put32(b, 16 + i * sizeof(IMSSTAMP) + 324, olds[i].colour);
        put32(b, 16 + i * sizeof(IMSSTAMP) + 328, uint32_t(olds[i].points));
        put32(b, 16 + i * sizeof(IMSSTAMP) + 332, 1);
    }
    StampList out;
    ASSERT_TRUE(parseStampList(b, out));
    ASSERT_EQ(out.count, 3);
    EXPECT_EQ(out.choice, 2);
    for (int i = 0; i < 3; ++i) {
        const IMSSTAMP& s = out.stamps[i];
        EXPECT_EQ(s.kind, kStampText) << i;
        EXPECT_STREQ(s.name, olds[i].expectedName) << i;
        EXPECT_STREQ(s.text, olds[i].text) << i;
        EXPECT_EQ(s.colour, olds[i].colour) << i;
        EXPECT_EQ(s.font.lfHeight, olds[i].expectedHeight) << i;
        EXPECT_STREQ(s.font.lfFaceName, "IPAGothic") << i;
    }
    // Written again, it is a list of the present layout that reads back the same.
    const std::vector<uint8_t> again = stored(out);
    EXPECT_EQ(std::memcmp(again.data(), "KVSTAMP2", 8), 0);
    StampList back;
    ASSERT_TRUE(parseStampList(again, back));
    // Equal records show that the converted list loses nothing when stored in the present layout,
    // so the conversion is needed only once.
    EXPECT_EQ(std::memcmp(back.stamps, out.stamps, 3 * sizeof(IMSSTAMP)), 0);
}

}  // namespace stamplist_test
