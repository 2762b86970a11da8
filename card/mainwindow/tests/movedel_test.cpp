/*
 * Checks the rules for dragging folders and cards onto the folder tree: which pressed folder may
 * start a drag, and which folder is highlighted as the drop target. Both are decided from tags,
 * levels and indexes alone, so no tree control is needed.
 */
#include "card/mainwindow/movedel.h"

#include <gtest/gtest.h>

namespace {

TEST(NinMoveDel, PressesThatArmATreeDrag)
{
    // The text column is not passed to the function and only shows up in a failure message, so the
    // result rests on the tag and the read-only flag. The tag begins with the folder's level;
    // level 0 and an empty tag never arm.
    struct Case {
        const char* tag;
        const char* text;
        bool readOnly;
        bool arms;
    } cases[] = {
        {"0/0/0/0/0/0", "名刺ﾌｫﾙﾀﾞ", false, false},
        {"1/1/0/0/0/0", "ﾃﾞｽｸﾄｯﾌﾟ", false, false},
        {"1/2/0/0/0/0", "取引先", false, true},
        {"1/2/0/0/0/0", "取引先", true, false},
        // Only the level-1 desktop folder is fixed; a deeper folder of that name may be dragged.
        {"2/2/1/0/0/0", "ﾃﾞｽｸﾄｯﾌﾟ", false, true},
        // The desktop folder is known by its key: renamed it stays, a level-1 folder that only
        // carries its name (as in a restored database) moves.
        {"1/1/0/0/0/0", "机上", false, false},
        {"1/3/0/0/0/0", "ﾃﾞｽｸﾄｯﾌﾟ", false, true},
        {"3/2/1/1/0/0", "深い", false, true},
        {"", "", false, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(NinTreeDragArms(c.tag, c.readOnly), c.arms) << c.tag << " " << c.text;
}

TEST(NinMoveDel, DropHighlight)
{
    NinTreeDrag level1Leaf{true, "1/2/0/0/0/0", 3, 1};       // spans one level
    NinTreeDrag level1ThreeDeep{true, "1/2/0/0/0/0", 3, 3};  // spans three levels
    NinTreeDrag unarmed{false, "", 0, 0};
    // A result of -1 leaves the highlight as it is, 0 means no folder is highlighted, and another
    // value is the folder to highlight. For a tree drag the target's level plus the levels spanned
    // may not exceed 3: level 2 with a single folder gives 3 and passes, while 3 + 1 and 1 + 3 are
    // refused. The folder itself and its present parent are refused as well.
    struct Case {
        const char* name;
        const char* source;
        int32_t target, targetLevel, open, selFolders;
        NinTreeDrag drag;
        int32_t parent;
        int32_t want;
    } cases[] = {
        {"foreign source leaves it", "txtNin_Khn_Text", 5, 1, 2, 0, {}, 0, -1},
        {"nothing under the pointer", "lvListView", 0, 0, 2, 0, {}, 0, 0},
        {"cards over the root", "lvListView", 1, 0, 2, 0, {}, 0, 0},
        {"folders over the root", "lvListView", 1, 0, 2, 1, {}, 0, 1},
        {"cards from thumbnails over the root", "kpkvSamn", 1, 0, 2, 0, {}, 0, 0},
        {"list items over the open folder", "lvListView", 2, 1, 2, 1, {}, 0, 0},
        {"list items over another folder", "lvListView", 4, 1, 2, 0, {}, 0, 4},
        {"tree folder over a sibling", "tvTreeView", 4, 1, 2, 0, level1Leaf, 1, 4},
        {"tree folder over itself", "tvTreeView", 3, 1, 2, 0, level1Leaf, 1, 0},
        {"tree folder over its parent", "tvTreeView", 1, 0, 2, 0, level1Leaf, 1, 0},
        {"tree folder reaching level 3", "tvTreeView", 6, 2, 2, 0, level1Leaf, 1, 6},
        {"tree folder reaching level 4", "tvTreeView", 7, 3, 2, 0, level1Leaf, 1, 0},
        {"three-level folder over a level-1 folder", "tvTreeView", 4, 1, 2, 0, level1ThreeDeep, 1, 0},
        {"unarmed tree drag", "tvTreeView", 4, 1, 2, 0, unarmed, 1, 0},
    };
    for (const Case& c : cases) {
        // A fresh context for each row keeps values of the row before from leaking in.
        NinDropContext ctx;
        ctx.source = c.source;
        ctx.target = c.target;
        ctx.targetLevel = c.targetLevel;
        ctx.openFolder = c.open;
        ctx.selectedFolders = c.selFolders;
        ctx.tree = c.drag;
        ctx.draggedParent = c.parent;
        EXPECT_EQ(NinDropHighlight(ctx), c.want) << c.name;
    }
    // The levels a subtree spans.
    EXPECT_EQ(NinRankWide(1, 1), 1);
    EXPECT_EQ(NinRankWide(1, 3), 3);
    // The span counts both ends, so levels 2 to 3 make 3 - 2 + 1 = 2.
    EXPECT_EQ(NinRankWide(2, 3), 2);
}

} // namespace
