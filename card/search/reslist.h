#pragma once
// What the easy search window and the search result window share: the seven-column table, the
// card grid with its hidden id grid and row marker, the selection that shows the marked card's
// dates, counter and preview, the move buttons, the title buttons and their arrangement in one
// or two rows, the OK/Cancel/Help row, and the preview's reduction.

#include "card/database/kpdb_query.h"
#include "platform/ui/forms/controls.h"

#include <cstdint>
#include <functional>
#include <string>

struct ResColumn {
    std::string field;    // column of the card table
    int16_t width = 0;    // units of 10 pixels
    std::string header;
};
extern int16_t ResColumnCount;
extern ResColumn ResColumnTable[19];
void ResColumnTableFill();

// Enables or disables a whole window (its frame and every control).
void ResFormEnable(kv::ui::forms::Form& form, bool on);

// The preview's zoom index 0..4 (1/1 .. 1/16): the first divisor of 1, 2, 4, 8 for which the
// image fits strictly inside the area, else 16.
int16_t ResZoomFor(int imageWidth, int imageHeight, int areaWidth, int areaHeight);

// The cards of `from` again in the order of a column, ties by reading, then by card id, into
// `into` (its count that of `from`). The engine's snapshots cannot be re-sorted in place, so the
// slot's own query runs again with that order. 0 done; else KpDbQuery's result.
int16_t ResSortedQuery(const KpDbQuerySlot& from, const std::string& field, KpDbQuerySlot& into);

// " 3/ 12": both numbers with the blank a number's sign takes.
std::string ResCounterText(int32_t row, int32_t count);

inline constexpr int kResButtonPitch = 72;   // pixels (1080 twips)
inline constexpr int kResButtonTop = 4;      // 60 twips
inline constexpr int kResButtonHeight = 21;  // 312 twips
inline constexpr int kResRowsShown = 9999;
// The move buttons over the dates and the counter: the panel ends below the counter, so the
// OK/Cancel row placed under it covers none of them.
inline constexpr int kResMovePanelHeight = 94;
inline constexpr int kResButtonPanelHeight = 30;

class ResultList {
public:
    // Builds the controls on the form, inside `in` (nullptr: the form itself).
    ResultList(kv::ui::forms::Form& form, kv::ui::forms::Control* in);

    kv::ui::forms::Form& form;
    kv::ui::forms::PictureBox& titlePanel;   // picCtrlBase(1)
    kv::ui::forms::CommandButton* title[7] = {};
    kv::ui::forms::PictureBox& listBox;      // picRes_List
    kv::ui::forms::Grid& grid;               // grdRes_List
    kv::ui::forms::Grid& cid;                // grdRes_CID, hidden
    kv::ui::forms::PictureBox& previewBase;  // picRes_Base
    kv::ui::forms::PictureBox& preview;      // picRes_Meishi
    kv::ui::forms::PictureBox& movePanel;    // picCtrlBase(0)
    kv::ui::forms::CommandButton* move[4] = {};
    kv::ui::forms::Label& entry;             // sspnlRes_Entry
    kv::ui::forms::Label& update;            // sspnlRes_Update
    kv::ui::forms::Label& recNum;            // sspnlRes_RecNum
    kv::ui::forms::PictureBox& buttonPanel;  // picCtrlBase(2)
    kv::ui::forms::CommandButton& ok;
    kv::ui::forms::CommandButton& cancel;
    kv::ui::forms::CommandButton& help;

    // The slot whose recordset the selection reads (the shown tab's or order's).
    std::function<KpDbQuerySlot*()> selectionSlot;
    // Called with a run-time failure's number and the procedure's name.
    std::function<void(int, const std::string&)> failed;

    int32_t markedRow = 1;
    bool selectionOn = true;
    int32_t markedId = 0;
    std::string markedFold;

    // Lays the rows of `source` (nullptr or empty: the "No Data" state) into the grid, steps the
    // source back to its first record and runs the selection on the first data row.
    void fill(KpDbQuerySlot* source);
    void selectionChanged();
    void moveClick(int index);
    int16_t imageLoad(int32_t cardId);
    // Buttons per row from the title panel's width: all seven in one row from 7 pitches on.
    void arrangeTitles();
    // The height of the title panel for its width: one or two rows.
    int titlePanelHeight(int width) const;
    void setTitlesEnabled(bool on);
};
