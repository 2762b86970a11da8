/*
 * Decides from its arguments alone whether a tree drag may start and which node may take a drop,
 * so the caller must set the drag's depth first.
 */
#include "card/mainwindow/movedel.h"

#include "card/frame/strcmn.h"

namespace {

constexpr int32_t kDeepestLevel = 3;
constexpr const char* kDesktopFoldKey = "1/1/0/0/0/0";

} // namespace

bool NinTreeDragArms(const std::string& tag, bool readOnly)
{
    if (readOnly || tag.empty())
        return false;
    const int32_t level = StrCmn_SlashValOrMinus(tag, 1);
    if (level <= 0)
        return false;
    return tag != kDesktopFoldKey;
}

int32_t NinRankWide(int32_t level, int32_t deepest)
{
    // Both ends count: level 2 with deepest 3 gives 2.
    return deepest >= level ? deepest - level + 1 : 1;
}

int32_t NinDropHighlight(const NinDropContext& c)
{
    if (c.source != "tvTreeView" && c.source != "lvListView" && c.source != "kpkvSamn")
        return -1;
    if (c.target <= 0)
        return 0;
    if (c.source == "tvTreeView") {
        // A two-level subtree fits under level 1 (1 + 2 = 3), not under level 2.
        const bool ok = c.tree.armed && c.target != c.tree.index && c.target != c.draggedParent &&
                        c.targetLevel + c.tree.depth <= kDeepestLevel;
        return ok ? c.target : 0;
    }
    // Node 1 accepts list drags only with a folder selected.
    if ((c.selectedFolders < 1 && c.target == 1) || c.target == c.openFolder)
        return 0;
    return c.target;
}
