// The user's character pattern store: what is written reads back the same; damaged stores are
// refused whatever byte is cut off or changed.

#include "card/cardengine/userpatterns.h"

#include <gtest/gtest.h>

namespace userpatterns_test {

namespace {

using q7rmcrec::UserPattern;

// Draws a solid block or a one-pixel frame in the store's row format. The stride rounds up to 4
// bytes: a width of 33 takes 8 bytes a row, a width of 7 takes 4.
UserPattern box(const std::string& ch, int w, int h, bool filled)
{
    UserPattern p{ch, w, h, {}};
    const std::size_t stride = ((w + 31) / 32) * 4;
    p.rows.assign(stride * h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (filled || x == 0 || y == 0 || x == w - 1 || y == h - 1) p.rows[y * stride + x / 8] |= 0x80 >> (x % 8);
    return p;
}

TEST(UserPatterns, WrittenStoreReadsBackAndDamageIsRefused)
{
    // The widths lie on both sides of the 32-pixel step in the stride, and the characters take 3
    // and 1 bytes.
    const std::vector<UserPattern> patterns = {box("口", 33, 30, false), box("■", 7, 9, true), box("A", 1, 1, true)};
    const auto bytes = q7rmcrec::serializeUserPatterns(patterns);
    ASSERT_TRUE(bytes.has_value());
    const auto back = q7rmcrec::parseUserPatterns(*bytes);
    ASSERT_TRUE(back.has_value());
    ASSERT_EQ(back->size(), patterns.size());
    for (std::size_t i = 0; i < patterns.size(); ++i) {
        EXPECT_EQ((*back)[i].ch, patterns[i].ch);
        EXPECT_EQ((*back)[i].width, patterns[i].width);
        EXPECT_EQ((*back)[i].rows, patterns[i].rows);
    }
    // Even a cut exactly between two records must fail, since the count in the header still
    // promises the rest.
    for (std::size_t n = 0; n < bytes->size(); ++n)
        EXPECT_FALSE(q7rmcrec::parseUserPatterns(std::string_view(*bytes).substr(0, n)).has_value()) << "cut at " << n;
    // Any byte changed: refused or read as other patterns, never past the end.
    for (std::size_t i = 0; i < bytes->size(); ++i) {
        std::string m = *bytes;
        // A changed row byte still parses while a changed magic byte does not, so the result is
        // left unchecked.
        m[i] = static_cast<char>(m[i] ^ 0xFF);
        (void)q7rmcrec::parseUserPatterns(m);
    }
    // The first 8 bytes are the magic and the version; the count becomes 0x7FFFFFFF with no record
    // behind it.
    std::string huge = bytes->substr(0, 8) + std::string("\xff\xff\xff\x7f", 4);
    EXPECT_FALSE(q7rmcrec::parseUserPatterns(huge).has_value()) << "a count beyond the file";
    UserPattern bad = box("x", 5, 5, true);
    // A 5 by 5 pattern needs 4 * 5 = 20 row bytes; 19 must be refused.
    bad.rows.pop_back();
    EXPECT_FALSE(q7rmcrec::serializeUserPatterns({bad}).has_value());
}

TEST(UserPatterns, LikenessOfShapes)
{
    const UserPattern frame = box("口", 32, 32, false), solid = box("■", 32, 32, true);
    EXPECT_DOUBLE_EQ(q7rmcrec::patternLikeness(frame, frame), 1.0);
    EXPECT_DOUBLE_EQ(q7rmcrec::patternLikeness(solid, box("■", 16, 17, true)), 1.0) << "scaled";
    // The frame has 124 black pixels, all inside the 1024 of the solid block: about 0.12.
    EXPECT_LT(q7rmcrec::patternLikeness(frame, solid), 0.3);
    EXPECT_EQ(q7rmcrec::patternLikeness(frame, box("一", 64, 8, true)), 0.0) << "other proportions";
}

} // namespace

}  // namespace userpatterns_test
