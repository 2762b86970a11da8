// A folder name typed into the tree or the list: trimmed, reserved names and wildcard characters
// refused, cut to 30 code-page-932 bytes, and the ways out that keep the old name.
#include "card/mainwindow/foldname.h"

#include <gtest/gtest.h>

namespace {

TEST(FoldName, TypedNamesAreTrimmedCutOrRefused)
{
    const std::string kanji15 = "一二三四五六七八九十百千万億兆";   // 30 bytes
    struct Case {
        const char* name;
        std::optional<std::string> typed;
        bool keepOld;
        int16_t message, errorNumber;
        std::string stored;
    } cases[] = {
        {"Esc", std::nullopt, true, 0, 0, ""},
        {"nothing typed", std::string(""), true, 0, 0, ""},
        {"spaces only", std::string("   "), true, 0, 0, ""},
        {"trimmed", std::string("  営業部 "), false, 0, 0, "営業部"},
        {"full-width space kept", std::string("　営業　"), false, 0, 0, "　営業　"},
        {"desktop", std::string(" ﾃﾞｽｸﾄｯﾌﾟ "), false, 1402, 1, ""},
        {"root", std::string("名刺ﾌｫﾙﾀﾞ"), false, 1402, 1, ""},
        {"desktop with more", std::string("ﾃﾞｽｸﾄｯﾌﾟ2"), false, 0, 0, "ﾃﾞｽｸﾄｯﾌﾟ2"},
        {"star", std::string("a*b"), false, 1402, 2, ""},
        {"question mark", std::string("?"), false, 1402, 2, ""},
        {"bar at the end", std::string("営業|"), false, 1402, 2, ""},
        {"31 bytes", std::string(31, 'x'), false, 0, 0, std::string(30, 'x')},
        {"exactly 30 bytes of kanji", kanji15, false, 0, 0, kanji15},
        // A double-byte character across the limit is dropped whole.
        {"kanji across the limit", "a" + kanji15, false, 0, 0, "a" + kanji15.substr(0, 14 * 3)},
        // Half-width katakana take one byte each.
        {"half-width katakana", "ｱ" + std::string(29, 'a'), false, 0, 0, "ｱ" + std::string(29, 'a')},
        // The wildcard past the 30 bytes is cut off before the check.
        {"star beyond the limit", std::string(30, 'y') + "*", false, 0, 0, std::string(30, 'y')},
        // Trimmed again after the cut.
        {"space at the cut", std::string(29, 'z') + "  tail", false, 0, 0, std::string(29, 'z')},
        {"text after a NUL", std::string("ab\0cd", 5), false, 0, 0, "ab"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const NinFoldName r = NinFoldName_Check(c.typed);
        EXPECT_EQ(r.keepOld, c.keepOld);
        EXPECT_EQ(r.message, c.message);
        EXPECT_EQ(r.errorNumber, c.errorNumber);
        EXPECT_EQ(r.name, c.stored);
    }
}

} // namespace
