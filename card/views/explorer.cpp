/*
 * Builds the explorer's tree, list and tile canvas on a form and turns the canvas's mouse,
 * keyboard and scroll events into selection calls. A press, the moves after it and the release run
 * in separate handlers, which pass what they know through one shared PressState. From there a
 * gesture becomes a click, a tile drag or a rubber band, and the Samn functions receive both the
 * tiles and the list view. Scroll changes refill the tiles or shift the canvas, and the counters
 * SamnShown and SamnFocus are globals used across these paths.
 */
#include "card/views/explorer.h"
#include "card/views/mdllistview.h"

#include "card/database/kpdb_base.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

using namespace kv::ui::forms;

namespace {

constexpr int kBarThickness = 16;
// The pointer must travel more than this before a press becomes a drag or a rubber band.
constexpr int kDragSlop = 5;

// What a press on a tile or on the canvas started, between its events.
struct PressState {
    bool tilePending = false;
    bool dragging = false;
    int tileX = 0, tileY = 0;
    bool bandArmed = false;
    // Once set, the slop test is skipped, so the band can shrink back to nothing, and the release
    // no longer counts as a click.
    bool bandRan = false;
    bool bandCleared = false;
    // Taken at the press: a click that merely brings the focus to the canvas must not clear the
    // selection.
    bool hadFocus = false;
    int bandX = 0, bandY = 0;
};

// True for Alt in any combination and for Shift with Ctrl; Shift alone or Ctrl alone passes.
bool ignoredShift(int shift) { return (shift & kAltMask) || ((shift & kShiftMask) && (shift & kCtrlMask)); }

} // namespace

void ExplorerSamnLayout(ExplorerControls& c, int baseWidth, int baseHeight)
{
    // A 400 x 300 base leaves 384 x 284 beside the bars; the lower bound of 1 keeps sizes positive
    // when the base is smaller than a bar.
    const int w = std::max(1, baseWidth - kBarThickness), h = std::max(1, baseHeight - kBarThickness);
    c.picSamnBase->move(c.picSamnBase->left(), c.picSamnBase->top(), baseWidth, baseHeight);
    c.hsbSamn->move(0, h, w, kBarThickness);
    c.vsbSamn->move(w, 0, kBarThickness, h);
    // Keeps the current left, so a horizontal scroll position survives a new layout.
    c.picSamnView->move(c.picSamnView->left(), 0, std::max(w, int(SamnCanvasWidth)), h);
}

ExplorerControls BuildExplorerControls(Form& form, int baseWidth, int baseHeight)
{
    ExplorerControls c;
    c.tvTreeView = &form.add<TreeView>("tvTreeView");
    c.picListViewContainer = &form.add<PictureBox>("picListViewContainer");
    c.lvListView = &form.add<ListView>("lvListView", -1, c.picListViewContainer);
    c.lvListView->setMultiSelect(true);
    LvwSetPictures(*c.lvListView);
    c.picListViewDummy = &form.add<PictureBox>("picListViewDummy", -1, c.picListViewContainer);
    c.picListViewDummy->setVisible(false);
    c.picSamnBase = &form.add<PictureBox>("picSamnBase");
    c.picSamnView = &form.add<PictureBox>("picSamnView", -1, c.picSamnBase);
    c.picSamnView->setBackColor(QColor(0xFF, 0xFF, 0xFF));
    c.hsbSamn = &form.add<ScrollBar>("hsbSamn", -1, c.picSamnBase, false);
    c.vsbSamn = &form.add<ScrollBar>("vsbSamn", -1, c.picSamnBase, true);
    c.hsbSamn->setEnabled(false);
    c.vsbSamn->setEnabled(false);
    c.kpkvSamn0 = &form.add<kv5card::KvSamn>(kSamnArrayName, 0, c.picSamnView);
    c.kpkvSamn0->setVisible(false);
    c.shpSamnContRect = &form.add<Shape>("shpSamnContRect", -1, c.picSamnView);
    c.shpSamnContRect->setBorder(QColor(0, 0, 0), 1, 3);
    c.shpSamnContRect->setVisible(false);
    ExplorerSamnLayout(c, baseWidth, baseHeight);

    // Held by shared pointer because the handlers outlive this function and must all see the same
    // state.
    auto state = std::make_shared<PressState>();
    ExplorerControls k = c;
    SamnTiles tiles(form);

    // Tiles: loaded elements copy these handlers from the template.
    k.kpkvSamn0->on.mouseDown = [=](Control& t, int button, int shift, int x, int y) {
        if (ignoredShift(shift) || DbReadOnly != 0)
            return;
        SamnSelect(tiles, *k.lvListView, int16_t(t.index()), int16_t(shift), SamnShown, kSamnPress);
        state->tilePending = button == kLeftButton;
        state->tileX = x;
        state->tileY = y;
    };
    k.kpkvSamn0->on.mouseMove = [=](Control& t, int button, int shift, int x, int y) {
        if (!state->tilePending || !(button & kLeftButton))
            return;
        // A move of (5, 5) is still a click; (6, 0) starts the drag.
        if (std::abs(x - state->tileX) <= kDragSlop && std::abs(y - state->tileY) <= kDragSlop)
            return;
        // Cleared first, so later moves of the same press cannot begin a second drag.
        state->tilePending = false;
        // A tile still unselected after the press gets its release step now, before the drag
        // starts.
        if (!static_cast<kv5card::KvSamn&>(t).select())
            SamnSelect(tiles, *k.lvListView, int16_t(t.index()), int16_t(shift), SamnShown, kSamnRelease);
        state->dragging = true;
        t.drag(kDragBegin);
    };
    k.kpkvSamn0->on.mouseUp = [=](Control& t, int, int shift, int, int) {
        state->tilePending = false;
        if (ignoredShift(shift))
            return;
        if (state->dragging) {
            state->dragging = false;
            if (t.form().dragSource() == &t)
                t.drag(kDragCancel);
        }
        SamnSelect(tiles, *k.lvListView, int16_t(t.index()), int16_t(shift), SamnShown, kSamnRelease);
        k.picSamnView->setFocus();
    };
    auto keys = [=](Control&, int& keyCode, int shift) {
        SamnKeyDown(int16_t(keyCode), int16_t(shift), tiles, *k.lvListView, *k.picSamnView, *k.hsbSamn, *k.vsbSamn);
    };
    k.kpkvSamn0->on.keyDown = keys;
    k.picSamnView->on.keyDown = keys;

    // The canvas: a press arms a rubber band; a click on the empty canvas clears the selection.
    k.picSamnView->on.mouseDown = [=](Control& v, int, int shift, int x, int y) {
        if (ignoredShift(shift))
            return;
        *state = PressState{};
        state->bandArmed = true;
        state->hadFocus = v.form().activeControl() == &v;
        state->bandX = x;
        state->bandY = y;
    };
    k.picSamnView->on.mouseMove = [=](Control& v, int button, int shift, int x, int y) {
        if (!state->bandArmed || !(button & kLeftButton) || SamnShown < 1)
            return;
        // Either axis beyond the slop is enough to start the band.
        if (!state->bandRan && std::abs(x - state->bandX) <= kDragSlop && std::abs(y - state->bandY) <= kDragSlop)
            return;
        state->bandRan = true;
        int16_t mode = 1;
        if (!(shift & kShiftMask)) {
            mode = 0;
            // Without Shift the old selection goes once per band, not on each move; with Shift it
            // stays and mode is 1.
            if (!state->bandCleared)
                SamnSelect(tiles, *k.lvListView, 0, 0, SamnShown, kSamnClear);
            state->bandCleared = true;
        }
        // The inner max keeps the upper bound from falling below 1, which std::clamp does not
        // allow.
        const int cx = std::clamp(x, 1, std::max(1, v.width() - 1)), cy = std::clamp(y, 1, std::max(1, v.height() - 1));
        // The band may be pulled in any direction: from (200, 150) to (120, 180) gives left 120,
        // top 150, width 80, height 30.
        const int l = std::min(state->bandX, cx), t = std::min(state->bandY, cy);
        const int w = std::abs(cx - state->bandX), h = std::abs(cy - state->bandY);
        k.shpSamnContRect->move(l, t, w, h);
        k.shpSamnContRect->setVisible(true);
        SamnRectSelect(tiles, int16_t(l), int16_t(t), int16_t(w), int16_t(h), SamnShown, mode, *k.lvListView);
    };
    k.picSamnView->on.mouseUp = [=](Control&, int, int shift, int, int) {
        // Must be worked out before the state is reset below.
        const bool clear = state->bandArmed && !state->bandRan && state->hadFocus && shift == 0;
        k.shpSamnContRect->setVisible(false);
        *state = PressState{};
        if (clear)
            SamnSelect(tiles, *k.lvListView, 0, 0, SamnShown, kSamnClear);
    };

    // Scrolling refills the same tiles from the new top row; the horizontal bar moves the canvas.
    k.vsbSamn->on.change = [=](Control& bar) {
        if (!bar.enabled())
            return;
        // Zeroed before the refill, so focus and shown count do not carry over from the previous
        // rows.
        SamnFocus = SamnFocusCol = SamnFocusRow = SamnShown = 0;
        auto& v = static_cast<ScrollBar&>(bar);
        // The bar counts rows, so the start is value times columns: row 3 with 4 columns starts at
        // 12.
        SamnImageSet(tiles, SamnLoaded, *k.lvListView, 0, 0, int16_t(v.value() * SamnCols), SamnFocus, SamnFocusCol,
                     SamnFocusRow);
        SamnVisibleSet(tiles, SamnLoaded, SamnShown);
    };
    k.hsbSamn->on.change = [=](Control& bar) {
        if (!bar.enabled())
            return;
        k.picSamnView->setLeft(-static_cast<ScrollBar&>(bar).value() * kSamnHStep);
    };
    return c;
}
