#pragma once
// The paper view's side of drag and drop, display-free: what a drag of desk documents means by
// the keys held at its press (move, copy, page pick-out), the outline's offset kept on the paper,
// what the drop does on a tile or on the bare paper, moving tiles, and turning files dropped from
// other programs into documents. The program's windows hand the OLE-style calls of the
// drag-and-drop layer to DeskDrag; the tests drive it directly.

#include "desk/program/deskedit.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvraman {

// The drag state word the tiles, the paper view and the drop source share.
inline constexpr uint32_t kDragOverDesk = 0x1;
inline constexpr uint32_t kDragDocuments = 0x10000;
inline constexpr uint32_t kDragFiles = 0x20000;
inline constexpr uint32_t kDragStarted = 0x80000000;

// Interaction modes of the paper view and the drag kinds they record.
inline constexpr int kDragModeMove = 2, kDragModeCopy = 4, kDragModePickOut = 8;
inline constexpr int kDragKindMove = 1, kDragKindCopy = 2, kDragKindPickOut = 3;

// The private data format of desk documents, and the main frame's message for dropped files.
inline constexpr const char* kDeskDataFormat = "Kelvara";
inline constexpr unsigned kMsgImportDropped = 1547;

inline constexpr uint32_t kDragEffectNone = 0, kDragEffectCopy = 1, kDragEffectMove = 2;
inline constexpr uint32_t kDragKeyShift = 0x4, kDragKeyControl = 0x8;

struct DragEnterResult {
    int mode = 0;         // kDragMode*, 0 for files or nothing
    int kind = 0;         // kDragKind*
    uint32_t effect = 0;  // kDragEffect*
};
// Drag enter: desk documents by the keys of the press (not those held now), files as a copy,
// anything else refused. Sets bits 0 and 16 or 0 and 17 of the drag state.
DragEnterResult dragEnterFor(bool documents, bool files, uint32_t pressKeys, uint32_t& dragState);
// The drag offset clamped so that the feedback rectangle moved by it keeps left >= 3, top >= 1,
// right <= W - 3 and bottom <= H - 3.
POINT clampDragOffset(const RECT& feedback, POINT offset, int32_t width, int32_t height);
// Automatic scrolling while outlines are dragged (and the rubber band drawn): per axis -1 when the
// cursor is left of (above) the client area less `margin`, +1 when right of (below) it, else 0.
// The move drag scrolls from 20 pixels inside the edges; copy and pick-out from the edges themselves.
inline constexpr int32_t kMoveScrollMargin = 20;
POINT autoScrollDirection(POINT client, int32_t clientWidth, int32_t clientHeight, int32_t margin);
// The step of one automatic scroll: direction x one line (`line.cx` the average character width,
// `line.cy` the character height plus external leading), clamped so that the new scroll position
// stays within 0 and (larger of total and client size) - client size - 1.
POINT autoScrollStep(POINT direction, const ViewArea& view, SIZE total, SIZE line);
// While the cursor rests in the scroll zone the window repeats the drag over at this interval, as
// the system's drag loop keeps calling its target even when the mouse does not move.
inline constexpr int kAutoScrollRepeatMs = 50;
// A drag is a click when it ends within the double-click time and moved at most one pixel.
bool dragIsClick(uint32_t elapsedMs, uint32_t doubleClickMs, POINT offset);

enum class DropAction { None, ClickTile, DeselectAll, MoveSelected, GroupOnto, CopySelectedTo, PickOutTo };
// What a drop of desk documents does, by mode, click, and the tile under the cursor.
DropAction dropActionFor(int mode, bool click, bool onTile, bool tileSelected);

class DeskDrag {
public:
    DeskDrag(DeskPaper& paper, DeskEdits& edits, DeskPaperHost& host);

    // The tile's left press, in paper coordinates (tile point + tile origin + scroll).
    void SetAnchor(POINT paperPoint) { m_anchor = paperPoint; }
    // 1 when at least one selected tile of several pages can give a page; the outlines are the
    // one-page tile size at each such tile's top-left corner.
    int PreparePageOutlines();

    uint32_t OnDragEnter(bool documents, bool files, uint32_t pressKeys, uint32_t nowMs);
    // `client`: the cursor in the paper view's client coordinates. `autoScroll` false: the offset
    // only, as the drop takes it (a drop never scrolls).
    uint32_t OnDragOver(POINT client, bool autoScroll = true);
    void OnDragLeave();
    // A drop of desk documents (true: success). A drop of files returns false: the caller hands
    // the list to ImportDroppedFiles afterwards (message 1547 of the main frame).
    bool OnDrop(POINT client, DeskTile* target, uint32_t nowMs, uint32_t doubleClickMs);

    void MoveSelected(POINT offset);
    // ImportLinkedFile: a new document in the shown folder made from a linked file that changed
    // (its tile placed, its layout entry written); then every other document's pages linked to that
    // file, or to a file that is gone, lose their link. The new tile, or null (reported).
    DeskTile* ImportLinkedFile(const std::string& path);
    // UnlinkPageObjects: the links to `path` (any case) or to missing files removed from the pages
    // of every document but `skip`'s; the tiles whose shown page changed are repainted.
    void UnlinkPageObjects(const std::string& path, const DeskTile* skip);
    // Each dropped file made into a document of the shown folder; the imported tiles end
    // selected. Returns the number imported.
    int ImportDroppedFiles(const std::vector<std::string>& files);

    // A plain click at the drop point on the tile (the tile's own click handling).
    std::function<void(DeskTile&, POINT)> clickTile;
    // The paper's total size for the clamp (the larger of the scroll size and the client size).
    std::function<SIZE()> paperSize;
    // Scrolls the paper view by the step (pixels); without it the drag never scrolls. `scrollLine`
    // is one line of the paper's font (average character width, height plus external leading).
    std::function<void(POINT)> scrollPaper;
    SIZE scrollLine{8, 16};
    // The last drag over scrolled: the cursor rests in the scroll zone.
    bool autoScrolling() const { return m_scrolling; }

    uint32_t dragState() const { return m_state; }
    void setDragState(uint32_t state) { m_state = state; }
    uint32_t pressKeys() const { return m_pressKeys; }
    void setPressKeys(uint32_t keys) { m_pressKeys = keys; }
    int mode() const { return m_mode; }
    int kind() const { return m_kind; }
    POINT offset() const { return m_offset; }
    RECT feedback() const { return m_feedback; }
    const std::vector<RECT>& pageOutlines() const { return m_outlines; }

private:
    POINT endFeedback();

    DeskPaper& m_paper;
    DeskEdits& m_edits;
    DeskPaperHost& m_host;
    uint32_t m_state = 0;
    uint32_t m_pressKeys = 0;
    int m_mode = 0;
    int m_kind = 0;
    POINT m_anchor{0, 0};
    POINT m_offset{0, 0};
    RECT m_feedback{0, 0, 0, 0};
    uint32_t m_start = 0;
    bool m_scrolling = false;
    std::vector<RECT> m_outlines;
};

} // namespace kvraman
