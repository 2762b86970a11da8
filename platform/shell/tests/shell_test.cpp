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
        EXPECT_EQ(s.pOleStr, nullptr);
    }
    STRRET c{};
    c.uType = STRRET_CSTR;
    std::strcpy(c.cStr, "\x93\xFA\x96\x7B"); // CP932
    EXPECT_EQ(strretToUtf8(&c, nullptr), "\xE6\x97\xA5\xE6\x9C\xAC");
    EXPECT_EQ(utf8ToUtf16("\xF0\x9F\x98\x80").size(), 2u);
}

TEST(ShellTest, ChangeNoticesReachSubscribers)
{
    std::vector<LONG> seen;
    int cookie = kv::shell::subscribeChanges([&](LONG e, UINT, const void*, const void*) { seen.push_back(e); });
    SHChangeNotify(SHCNE_RENAMEFOLDER, SHCNF_IDLIST, nullptr, nullptr);
    kv::shell::unsubscribeChanges(cookie);
    SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_FLUSH, nullptr, nullptr);
    EXPECT_EQ(seen, std::vector<LONG>{SHCNE_RENAMEFOLDER});
}

} // namespace
