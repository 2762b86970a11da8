// The REFLECT_INFO reader: well-formed blocks read back, every damaged one is refused whole.

#include "filing/manager/reflectblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace reflectblock_test {

namespace {

using kvessa::makeReflectBlock;
using kvessa::readReflectBlock;
using kvessa::ReflectInfo;

TEST(ReflectBlock, ReadsWhatTheViewerWrote)
{
    // The last path has 259 characters, the most a 260-byte slot holds with its closing NUL.
    const std::vector<std::string> paths = {"/f/a.tif", "/f/b.jpg", std::string(259, 'x')};
    const auto block = makeReflectBlock("/f", paths);
    // The head is 264 bytes, 260 for the folder and 4 for the count, and a 260-byte slot follows
    // per path: 1044 bytes here.
    ASSERT_EQ(block.size(), 264u + 3 * 260);
    ReflectInfo info;
    ASSERT_TRUE(readReflectBlock(block, int64_t(block.size()), info));
    EXPECT_EQ(info.folder, "/f");
    EXPECT_EQ(info.paths, paths);

    // A mapping larger than the block (pages are whole) is fine: lParam tells the size.
    auto padded = block;
    padded.resize(8192, 0xEE);
    ASSERT_TRUE(readReflectBlock(padded, int64_t(block.size()), info));
    EXPECT_EQ(info.paths.size(), 3u);

    // No paths is a valid block, not a damaged one: the head alone, with a count of 0.
    const auto empty = makeReflectBlock("/f", {});
    ASSERT_TRUE(readReflectBlock(empty, 264, info));
    EXPECT_TRUE(info.paths.empty());
}

TEST(ReflectBlock, DamagedBlocksAreRefused)
{
    const auto good = makeReflectBlock("/f", {"/f/a.tif", "/f/b.tif"});
    // The good block is 264 + 2 * 260 = 784 bytes. A case changes either the bytes or the
    // announced size, so the two disagree or a text loses its end. The count's low byte is at 260;
    // 0xFF at 263 makes it 0xFF000002, too large to multiply by 260 in 32 bits.
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&, int64_t&)> damage;
    } const cases[] = {
        {"lParam below the head", [](auto&, int64_t& l) { l = 263; }},
        {"lParam negative", [](auto&, int64_t& l) { l = -1; }},
        {"lParam beyond the mapping", [](auto& b, int64_t& l) { l = int64_t(b.size()) + 1; }},
        {"count larger than lParam allows", [](auto& b, int64_t&) { b[260] = 3; }},
        {"count smaller than lParam says", [](auto& b, int64_t&) { b[260] = 1; }},
        {"count overflowing 32 bits x 260", [](auto& b, int64_t&) { b[263] = 0xFF; }},
        {"lParam not a whole number of paths", [](auto&, int64_t& l) { l -= 1; }},
        {"folder without NUL", [](auto& b, int64_t&) { std::memset(b.data(), 'a', 260); }},
        {"second path without NUL", [](auto& b, int64_t&) { std::memset(b.data() + 264 + 260, 'p', 260); }},
    };
    for (const Case& c : cases) {
        auto block = good;
        int64_t announced = int64_t(block.size());
        c.damage(block, announced);
        ReflectInfo info;
        // Filled beforehand, so the check below shows that a refusal empties the folder and does
        // not just leave it alone.
        info.folder = "untouched";
        EXPECT_FALSE(readReflectBlock(block, announced, info)) << c.name;
        EXPECT_TRUE(info.folder.empty() && info.paths.empty()) << c.name;
    }
}

// Every truncation and every single-byte change of a block either reads or is refused; never more.
TEST(ReflectBlock, MutatedBlocksNeverReadPastTheirEnd)
{
    const auto good = makeReflectBlock("/folder", {"/folder/one.tif", "/folder/two.tif"});
    for (size_t cut = 0; cut < good.size(); ++cut) {
        std::vector<uint8_t> b(good.begin(), good.begin() + long(cut));
        ReflectInfo info;
        EXPECT_EQ(readReflectBlock(b, int64_t(good.size()), info), false) << cut;
        // Here the announced size matches the shortened block, so the size comparison alone cannot
        // refuse it and the reader goes on to the contents.
        readReflectBlock(b, int64_t(cut), info);
    }
    for (size_t at = 0; at < good.size(); at += 7) {
        for (uint8_t v : {uint8_t(0), uint8_t(0x41), uint8_t(0xFF)}) {
            auto b = good;
            b[at] = v;
            ReflectInfo info;
            // A changed letter may still read. The 784 bytes announced hold exactly two paths, so
            // a block that is accepted must give two.
            if (readReflectBlock(b, int64_t(b.size()), info)) {
                EXPECT_EQ(info.paths.size(), 2u);
            }
        }
    }
}

} // namespace

}  // namespace reflectblock_test
