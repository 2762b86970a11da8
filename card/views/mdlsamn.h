#pragma once
// The thumbnail view: a grid of KvSamn tiles (the control array kpkvSamn on the canvas
// picSamnView) that shows a page of the card list's items. The card list stays the model: each
// tile shows one list item, and every change of a tile's selection or focus is written into the
// list (its items' Selected and its current item). Cells are 220 x 220 pixels; a tile is 210 x 210,
// 5 pixels in from its cell's corner. Results: 0 success, -1 failure, unless said otherwise.

#include "card/KV5CARD/kvsamn.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"

#include <cstdint>
#include <string>

inline constexpr int kSamnCell = 220;
inline constexpr int kSamnTile = 210;
inline constexpr int kSamnTileInset = 5;
// One step of the horizontal bar moves the canvas half a cell.
inline constexpr int kSamnHStep = 110;
inline constexpr const char* kSamnArrayName = "kpkvSamn";

// The thumbnail view's state, shared with the main window.
extern int16_t SamnCols, SamnRows, SamnLoaded, SamnShown, SamnCanvasWidth;
extern int16_t SamnFocus, SamnFocusCol, SamnFocusRow, SamnFullRows, SamnPageSize;

// The tile control array of a form: element 0 is the template, 1.. are loaded at run time.
class SamnTiles {
public:
    explicit SamnTiles(kv::ui::forms::Form& form, std::string name = kSamnArrayName)
        : m_form(form), m_name(std::move(name)) {}
    // Throws std::out_of_range when element i does not exist (the caller's run-time error).
    kv5card::KvSamn& at(int i) const;
    kv5card::KvSamn* find(int i) const { return m_form.findAs<kv5card::KvSamn>(m_name, i); }
    bool load(int i) const { return m_form.loadElement(m_name, i) != nullptr; }
    bool unload(int i) const { return m_form.unloadElement(m_name, i); }
private:
    kv::ui::forms::Form& m_form;
    std::string m_name;
};

// ---- Grid, tiles, pages ----------------------------------------------------------------------------
// columns x rows of an area, a last row counted when more than 73 pixels of it show.
int16_t SamnGetGrid(int16_t width, int16_t height, int16_t& cols, int16_t& rows);
// Whole cells only.
int16_t SamnGetGridFull(int16_t width, int16_t height, int16_t& cols, int16_t& rows);
int16_t SamnLoad(const SamnTiles& tiles, int16_t count);
void SamnArrange(const SamnTiles& tiles, int16_t count, int16_t cols, int16_t rows, int16_t first);
int16_t SamnVisibleSet(const SamnTiles& tiles, int16_t count, int16_t shown);
int16_t SamnClear(const SamnTiles& tiles);
// Mode 0 fills from tile 1 with the items after firstMinus1; mode 1 appends after tile `start`.
int16_t SamnImageSet(const SamnTiles& tiles, int16_t loaded, kv::ui::forms::ListView& list, int16_t mode, int16_t start,
                     int16_t firstMinus1, int16_t& focus, int16_t& focusCol, int16_t& focusRow);
void SamnPageCount(int16_t items, int16_t pageSize, int16_t cols, int16_t fullRows, int16_t& pages, int16_t& rows);
// The first item of the page that shows `current`; topRow gets that page's top row.
int16_t SamnTopRow(int16_t items, int16_t cols, int16_t fullRows, int16_t current, int16_t& topRow);
// Rebuilds the view for the list and the canvas's size and shows the page of the current item.
int16_t SamnViewSet(const SamnTiles& tiles, kv::ui::forms::ListView& list, kv::ui::forms::PictureBox& canvas,
                    kv::ui::forms::ScrollBar& hsb, kv::ui::forms::ScrollBar& vsb);
int16_t SamnFindByIndex(const SamnTiles& tiles, int16_t count, int16_t listIndex);
int16_t SamnTitleSet(const SamnTiles& tiles, int16_t count, int16_t listIndex, const std::string& title);
int16_t SamnPictPathSet(const SamnTiles& tiles, int16_t count, kv::ui::forms::ListView& list);

// ---- Selection and keys ----------------------------------------------------------------------------
inline constexpr int16_t kSamnClear = -1;
inline constexpr int16_t kSamnAll = 0;
inline constexpr int16_t kSamnPress = 1;
inline constexpr int16_t kSamnRelease = 2;
inline constexpr int16_t kSamnKey = 3;

int16_t SamnSelect(const SamnTiles& tiles, kv::ui::forms::ListView& list, int16_t index, int16_t shift, int16_t count,
                   int16_t kind);
// mode 1 adds the tiles the rectangle takes; mode 0 makes the selection those tiles.
int16_t SamnRectSelect(const SamnTiles& tiles, int16_t left, int16_t top, int16_t width, int16_t height, int16_t count,
                       int16_t mode, kv::ui::forms::ListView& list);
int16_t SamnKeyDown(int16_t keyCode, int16_t shift, const SamnTiles& tiles, kv::ui::forms::ListView& list,
                    kv::ui::forms::PictureBox& canvas, kv::ui::forms::ScrollBar& hsb, kv::ui::forms::ScrollBar& vsb);
// Direction 0 exact, 1/3 else the last filled tile of the row, 2/4 of the column; 1 when none.
int16_t SamnFindCell(const SamnTiles& tiles, int16_t col, int16_t row, int16_t count, int16_t direction);
