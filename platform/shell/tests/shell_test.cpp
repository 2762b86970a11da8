// Item-id lists, STRRET texts and change notices as folder hosts use them.
#include "platform/shell/shell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

TEST(ShellTest, ItemIdListsWalkAndCopy)
{
    // Two items (5 and 3 bytes) and the terminator.
    const BYTE bytes[] = {5, 0, 'a', 'b', 'c', 3, 0, 'x', 0, 0};
    auto pidl = reinterpret_cast<LPCITEMIDLIST>(bytes);
    EXPECT_EQ(ILGetSize(pidl), 10u);
    EXPECT_EQ(ILGetSize(nullptr), 0u);
    LPCITEMIDLIST second = ILNext(pidl);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(reinterpret_cast<const BYTE*>(second), bytes + 5);
    // ILNext on the last item gives the terminator itself, not null; null comes only from one step
    // more, so a walk has to stop on a zero size or on null.
    LPCITEMIDLIST end = ILNext(second);
    EXPECT_EQ(ILNext(end), nullptr);
    LPITEMIDLIST copy = ILClone(pidl);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, bytes, sizeof bytes), 0);
    ILFree(copy);
}

TEST(ShellTest, StrretTextsAndWideStrings)
{
    const char* texts[] = {"plain", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80 emoji", ""};
    for (const char* t : texts) {
        STRRET s{};
        s.uType = STRRET_WSTR;
        s.pOleStr = allocWide(t);
        EXPECT_EQ(strretToUtf8(&s, nullptr), t);
        // The call frees the wide text and clears the pointer, so the STRRET can't lead to a
        // second free of it.
        EXPECT_EQ(s.pOleStr, nullptr);
    }
    STRRET c{};
    c.uType = STRRET_CSTR;
    std::strcpy(c.cStr, "\x93\xFA\x96\x7B"); // CP932
    EXPECT_EQ(strretToUtf8(&c, nullptr), "\xE6\x97\xA5\xE6\x9C\xAC");
    // U+1F600 lies outside the BMP, so its four UTF-8 bytes become a surrogate pair.
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
}

TEST(ShellTest, ChangeNoticesReachSubscribers)
{
    std::vector<LONG> seen;
    // The listener holds seen by reference and runs inside SHChangeNotify, so no waiting is
    // needed, but it must be unsubscribed before seen goes out of scope.
    int cookie = kv::shell::subscribeChanges([&](LONG e, UINT, const void*, const void*) { seen.push_back(e); });
    SHChangeNotify(SHCNE_RENAMEFOLDER, SHCNF_IDLIST, nullptr, nullptr);
    kv::shell::unsubscribeChanges(cookie);
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_FLUSH, nullptr, nullptr);
    EXPECT_EQ(seen, std::vector<LONG>{SHCNE_RENAMEFOLDER});
}

TEST(ShellTest, FileItemsKeepTheirPaths)
{
    const char* paths[] = {"/tmp/a b.txt", "/home/u/\xE6\x97\xA5\xE6\x9C\xAC.htm", "/"};
    for (const char* p : paths) {
        SCOPED_TRACE(p);
        LPITEMIDLIST item = ILCreateFromPath(p);
        ASSERT_TRUE(item);
        char out[4096];
        EXPECT_TRUE(SHGetPathFromIDList(item, out));
        EXPECT_STREQ(out, p);
        // Size field 2, tag 4, the path, one byte after it and the 2-byte terminator: "/" gives 2
        // + 4 + 1 + 1 + 2 = 10.
        EXPECT_EQ(ILGetSize(item), 2u + 4u + std::strlen(p) + 1u + 2u);
        ILFree(item);
    }
    EXPECT_EQ(ILCreateFromPath(""), nullptr);
    // Any other item has no path.
    const unsigned char other[] = {6, 0, 'x', 'y', 'z', 'w', 0, 0};
    // Filled beforehand so that the empty text below proves the refusal clears the buffer.
    char out[4096] = "keep";
    EXPECT_FALSE(SHGetPathFromIDList(reinterpret_cast<LPCITEMIDLIST>(other), out));
    EXPECT_STREQ(out, "");
}

TEST(ShellTest, IdListArraysRoundTripAndRefuseBadBlocks)
{
    LPITEMIDLIST parent = ILCreateFromPath("/w");
    LPITEMIDLIST a = ILCreateFromPath("/w/a.htm");
    LPITEMIDLIST b = ILCreateFromPath("/w/a.files");
    const std::string block = makeCida(parent, {a, b});
    uint32_t n, first;
    std::memcpy(&n, block.data(), 4);
    std::memcpy(&first, block.data() + 4, 4);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(first, 4u + 4u * 3u);
    std::string p;
    std::vector<std::string> items;
    ASSERT_TRUE(readCida(block, p, items));
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(pathFromIDList(reinterpret_cast<LPCITEMIDLIST>(p.data())), "/w");
    EXPECT_EQ(pathFromIDList(reinterpret_cast<LPCITEMIDLIST>(items[1].data())), "/w/a.files");

    // Overwrites one 32-bit field in a copy of the block: byte 0 is the count, 4 the parent's
    // offset, 8 and 12 those of the two items.
    auto withOffset = [&](std::size_t at, uint32_t value) {
        std::string b2 = block;
        std::memcpy(b2.data() + at, &value, 4);
        return b2;
    };
    // A count of 1000 would need 4 + 4 * 1001 = 4008 bytes of header. The last row points the
    // second item four bytes before the end, where the final 's' of its path is read as the low
    // byte of an item size: at least 115, in a block of 63 bytes.
    const struct {
        const char* label;
        std::string bytes;
    } bad[] = {
        {"empty", ""},
        {"count beyond the block", withOffset(0, 1000)},
        {"offset past the end", withOffset(8, static_cast<uint32_t>(block.size()))},
        {"list without its terminator", block.substr(0, block.size() - 1)},
        {"item size running past the end", withOffset(12, static_cast<uint32_t>(block.size() - 4))},
    };
    for (const auto& k : bad) {
        SCOPED_TRACE(k.label);
        EXPECT_FALSE(readCida(k.bytes, p, items));
    }
    ILFree(parent);
    ILFree(a);
    ILFree(b);
}

} // namespace
