/*
 * Checks paper-size recognition, the page order and page count of KVP containers, and the
 * library's exports by ordinal. The container tests share one fixture that writes a small
 * three-block file into its own temporary folder, lets the library change or refuse it, and reads
 * the bytes back. A refused call must leave each byte as it was, so whole contents are compared
 * and not just the page numbers.
 */
#include "imaging/thumbnails/zuvutil.h"
#include "imaging/thumbnails/zuvlead.h"

#include "platform/com/module.h"
#include "platform/fileops/fileops.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

TEST(zuv_FLGetPapersz, PaperWindowsUprightAndTurned)
{
    // Sizes are pixels and resolutions are pixels per metre: 1700 / 7874 x 1000 = 215.9, rounded
    // to 216 mm. Turned pages get the code of the upright ones, and a resolution of 0 on either
    // axis gives 0.
    struct Case {
        const char* name;
        int width, height, xRes, yRes;
        int code;
    } const cases[] = {
        {"A4 300 dpi (210 x 297 mm)", 2480, 3508, 11811, 11811, 2},
        {"A4 turned: second table", 3508, 2480, 11811, 11811, 2},
        {"letter 200 dpi (216 x 279 mm)", 1700, 2200, 7874, 7874, 96},
        {"letter turned (279 x 216 mm)", 2200, 1700, 7874, 7874, 96},
        {"business card lying (91 x 55 mm)", 1075, 650, 11811, 11811, 97},
        {"business card standing", 650, 1075, 11811, 11811, 97},
        {"no horizontal resolution", 2480, 3508, 0, 11811, 0},
        {"no vertical resolution", 2480, 3508, 11811, 0, 0},
        // W 193 H 287: letter in the upright table, A4 only from 288.
        {"letter / A4 border at 287 mm", 2280, 3390, 11811, 11811, 96},
        {"A4 / letter border at 288 mm", 2280, 3402, 11811, 11811, 2},
        {"137.58 mm rounds up to 138: A5", 1625, 2480, 11811, 11811, 3},
        {"137.49 mm stays 137: nothing", 1624, 2480, 11811, 11811, 0},
        {"a square nothing matches", 1000, 1000, 11811, 11811, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(zuv_FLGetPapersz(c.width, c.height, c.xRes, c.yRes), c.code) << c.name;
}

// A level-1 KVP container of three blocks with distinct payloads; block n carries page n.
std::string makeContainer(int blocks)
{
    // The header takes 128 bytes and its first byte is the level; the rest stays zero.
    std::string data(128, '\0');
    data[0] = 1;
    for (int n = 1; n <= blocks; ++n) {
        // The length counts the 8-byte block head as well as the payload, so the blocks take 18,
        // 28 and 38 bytes and a container of three ends at 212. Different lengths make a wrong
        // step from block to block visible.
        const uint32_t length = 8 + 10u * static_cast<uint32_t>(n);
        std::string block(length, static_cast<char>('a' + n));
        block[0] = 0;
        // The length is stored in bytes 1 to 4, lowest byte first. Byte 5 then receives the page
        // number.
        for (int i = 0; i < 4; ++i)
            block[1 + static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
        block[5] = static_cast<char>(n);
        block[6] = 0;
        block[7] = 1;
        data += block;
    }
    return data;
}

class SortKVP : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process number keeps test runs that go on at the same time out of each other's
        // folder.
        dir = fs::temp_directory_path() / ("zuvutil_test_" + std::to_string(::getpid()));
        fs::create_directories(dir);
        file = dir / "scan.KVP";
        ASSERT_TRUE(kv::fileops::writeFileAtomic(file, makeContainer(3)));
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string content() { return kv::fileops::readFile(file).value(); }
    fs::path dir, file;
};

TEST_F(SortKVP, RenumbersBlocksInPlace)
{
    std::string before = content();
    // The order lists old page numbers by new position: page 3 comes first, then 1, then 2. Old
    // page 1 thus becomes page 2, page 2 becomes 3 and page 3 becomes 1.
    int order[] = {3, 1, 2};
    // The function takes a writable char pointer, so the path is held in a string of its own.
    std::string path = file.string();
    ASSERT_EQ(zuv_SortKVPFile(path.data(), 3, order), 0);
    const std::string after = content();
    ASSERT_EQ(after.size(), before.size());
    // Blocks stay where they are: block 1 at 128 (18 bytes), block 2 at 146 (28), block 3 at 174.
    EXPECT_EQ(after[128 + 5], 2);
    EXPECT_EQ(after[146 + 5], 3);
    EXPECT_EQ(after[174 + 5], 1);
    // The three expected bytes are patched into the old content, so one comparison covers lengths,
    // payloads and header too.
    before[128 + 5] = 2, before[146 + 5] = 3, before[174 + 5] = 1;
    EXPECT_EQ(after, before) << "nothing but the page numbers changes";
}

TEST_F(SortKVP, RefusedOrdersLeaveTheFileUnchanged)
{
    struct Case {
        const char* name;
        int count;
        std::vector<int> order;
    } const cases[] = {
        {"a page twice", 3, {1, 1, 2}},
        {"page 0", 3, {0, 1, 2}},
        {"page beyond the count", 3, {4, 1, 2}},
        {"more pages than blocks", 4, {4, 3, 2, 1}},
        {"no pages", 0, {1}},
    };
    const std::string before = content();
    // Each case is copied because the order is passed as a writable pointer, which the const table
    // cannot give.
    for (Case c : cases) {
        std::string path = file.string();
        EXPECT_EQ(zuv_SortKVPFile(path.data(), c.count, c.order.data()), -1) << c.name;
        EXPECT_EQ(content(), before) << c.name;
    }
}

TEST_F(SortKVP, RefusedContainers)
{
    struct Case {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"level 2", makeContainer(3)},
        {"block running past the end", makeContainer(3)},
        {"page number beyond the count", makeContainer(3)},
        {"header only", std::string(128, '\0')},
    };
    cases[0].bytes[0] = 2;
    // Block 3 starts at 174 and now claims 100 bytes, which would end at 274 in a file of 212.
    cases[1].bytes[174 + 1] = 100;
    // Block 2 carries page 9 in a container of three, so the order has no place for it.
    cases[2].bytes[146 + 5] = 9;
    // The level is made valid here, so the refusal must come from the absence of blocks.
    cases[3].bytes[0] = 1;
    for (const Case& c : cases) {
        ASSERT_TRUE(kv::fileops::writeFileAtomic(file, c.bytes));
        int order[] = {3, 1, 2};
        std::string path = file.string();
        EXPECT_EQ(zuv_SortKVPFile(path.data(), 3, order), -1) << c.name;
        EXPECT_EQ(content(), c.bytes) << c.name;
    }
    std::string missing = (dir / "missing.kvp").string();
    int order[] = {1};
    EXPECT_EQ(zuv_SortKVPFile(missing.data(), 1, order), -1);
}

TEST(Q7RMTHUM, ExportsAreBoundByOrdinal)
{
    // The library is already loaded by this test: look it up and bind by number.
    const HMODULE module = GetModuleHandleA("libQ7RMTHUM.so");
    ASSERT_NE(module, HMODULE(0));
    // Callers that bind by number depend on these values; moving an export to another ordinal
    // breaks them even though the code still links.
    struct Case {
        int ordinal;
        const void* function;
    } const cases[] = {
        {8, reinterpret_cast<const void*>(&zuv_FLGetPapersz)},
        {14, reinterpret_cast<const void*>(&zuv_SortKVPFile)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(reinterpret_cast<const void*>(GetProcAddress(module, MAKEINTRESOURCEA(c.ordinal))), c.function)
            << c.ordinal;
}

}  // namespace

namespace {

// Containers are counted by the KVP reader, chosen by the last three letters of the name alone.
TEST_F(SortKVP, PageCountsOfContainers)
{
    // makeContainer leaves the total at 0, and the count is read from the header, so it is filled
    // in here.
    std::string three = makeContainer(3);
    three[2] = 3;  // total pages
    three[4] = 1;  // current page
    std::string header2 = three;
    header2[0] = 7;  // a level this reader does not know
    struct Case {
        const char* name;
        std::string bytes;
        short result, pages;
    } const cases[] = {
        {"a.kvp", three, 0, 3},
        {"b.KVP", three, 0, 3},
        {"c.akvp", three, 0, 3},
        {"d.kvp", header2, -5, -7},
        {"e.kvp", "too short", -5, -7},
    };
    for (const Case& c : cases) {
        const fs::path f = dir / c.name;
        ASSERT_TRUE(kv::fileops::writeFileAtomic(f, c.bytes));
        // The start value -7 shows whether the call wrote a count: on a refusal with -5 it must
        // still be there.
        short pages = -7;
        EXPECT_EQ(zuv_GetFileInf(f.c_str(), 0, &pages, nullptr, nullptr), c.result) << c.name;
        EXPECT_EQ(pages, c.pages) << c.name;
    }
    short pages = -7;
    EXPECT_EQ(zuv_GetFileInf((dir / "missing.kvp").c_str(), 0, &pages, nullptr, nullptr), -1);
}

}  // namespace
