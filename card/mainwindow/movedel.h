#pragma once
// The rules of moving folders and cards by dragging them onto the folder tree, without the
// window: which press arms a folder drag, how many levels a folder's subtree spans, and which
// node a drag may be dropped on (the drop highlight).

#include <cstdint>
#include <string>

// Drag state of the folder tree (a press arms, the first move with the left button starts).
struct NinTreeDrag {
    bool armed = false;
    std::string tag;     // FoldStr of the pressed node
    int32_t index = 0;   // its node index
    int32_t depth = 0;   // levels its subtree spans, set when the drag starts
};

// Whether a press on the node with this tag arms a drag: not the root, not the desktop folder
// (known by its key, whatever its name), not while the database is open read-only.
bool NinTreeDragArms(const std::string& tag, bool readOnly);

// The levels the subtree of a folder on level `level` spans when its deepest folder is on
// `deepest` (a folder without sub-folders spans 1).
int32_t NinRankWide(int32_t level, int32_t deepest);

// What DragOver knows of a drag over node `target` (0: no node under the pointer).
struct NinDropContext {
    std::string source;          // "tvTreeView", "lvListView", "kpkvSamn" or another control
    int32_t target = 0;          // node index under the pointer
    int32_t targetLevel = 0;
    int32_t openFolder = 0;      // the open folder's node index
    int32_t selectedFolders = 0; // folder items selected in the list
    NinTreeDrag tree;            // the folder dragged within the tree
    int32_t draggedParent = 0;   // node index of its parent
};

// -1: leave the highlight as it is (an unknown source); 0: no node highlighted; otherwise the
// node index to highlight.
int32_t NinDropHighlight(const NinDropContext& c);
