#pragma once
// The main window's values that the folder tree, the card list, the thumbnails and the dialogs
// beside them share. One set for the program; the main window writes them as the user works.

#include <cstdint>
#include <string>

// View mode of the main window: 0 詳細, 1 縮小ｲﾒｰｼﾞ, 2 認識画面, 3 詳細/認識.
extern int16_t ViewMode;
// The card on the recognition view: its 名刺ID (0 or -1 when none), the key of the folder whose
// list is paged, its 1-based position and the count of that list.
extern int32_t ShownCardId;
extern std::string ShownCardFoldStr;
extern int32_t ShownCardPos;
extern int32_t ShownCardCount;
// The folder open in the tree and shown in the card list: its node index and key.
extern int32_t NowFoldIndex;
extern std::string NowFoldStr;
// The view a move or delete applies to: "tvTreeView", "lvListView", "picSamnView" or "kpkvSamn".
extern std::string ActiveView;
// The node a drop landed on; the folder dragged inside the tree; where a moved folder ended.
extern int32_t DropNode;
extern std::string DragFoldStr;
extern int32_t DragFoldIndex;
extern int32_t MovedFoldIndex;
// What the move/delete form does: 0 move, 1 folder's cards, 2 all cards, 3 image, 4 all images.
extern int16_t MvDelMode;

// The main window's place and size in twips, for the dialogs that centre on it. The main window
// keeps it current; before it exists the dialogs centre on this default.
struct NinWindowRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 12000;
    int32_t height = 9000;
};
extern NinWindowRect NinMainRect;
