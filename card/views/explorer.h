#pragma once
// The explorer controls of the card main window: the folder tree, the card list with its cover
// and container, and the thumbnail view (base, canvas, tile template, scroll bars and the rubber
// band). The builder makes them on a form and wires the tiles' and the canvas's mouse and key
// events, and the scroll bars, to the thumbnail routines; the main window places them.

#include "card/views/mdlsamn.h"

#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"

struct ExplorerControls {
    kv::ui::forms::TreeView* tvTreeView = nullptr;
    kv::ui::forms::ListView* lvListView = nullptr;
    kv::ui::forms::PictureBox* picListViewDummy = nullptr;
    kv::ui::forms::PictureBox* picListViewContainer = nullptr;
    kv::ui::forms::PictureBox* picSamnBase = nullptr;
    kv::ui::forms::PictureBox* picSamnView = nullptr;
    kv5card::KvSamn* kpkvSamn0 = nullptr;
    kv::ui::forms::ScrollBar* hsbSamn = nullptr;
    kv::ui::forms::ScrollBar* vsbSamn = nullptr;
    kv::ui::forms::Shape* shpSamnContRect = nullptr;
};

// Makes the controls on form (the thumbnail view laid out for a base of baseWidth x baseHeight
// pixels, the bars along its right and bottom edges) and wires their events.
ExplorerControls BuildExplorerControls(kv::ui::forms::Form& form, int baseWidth = 660, int baseHeight = 513);
// Lays the thumbnail view out again for a new base size (canvas and bars; no refill).
void ExplorerSamnLayout(ExplorerControls& c, int baseWidth, int baseHeight);
