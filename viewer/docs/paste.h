#pragma once
// Paste and drop of image areas. An incoming area does not change the page at once: it becomes a
// floating piece of the document (CKvViewDoc::Pieces) whose pixels, already at the page's depth,
// wait in a piece file; the user may still move it, and the next commit of the page's edits places
// every piece into the page. The window feeds these functions with the clipboard's picture and
// outlines, or with the drag block of a drag out of a page window of this process.

#include "viewer/docs/kvviewedit.h"
#include "viewer/docs/piecefiles.h"
#include "viewer/logic/pasteblocks.h"

#include <optional>
#include <span>
#include <vector>

namespace kvview {

// RenderPiece: the piece's file as a packed DIB at the record's target size (each side at least 1).
// For the display the target width is first rounded up to a multiple of 8 and stored back; placing
// into the page renders the exact size. 1-bit pieces are scaled to the intermediate size of
// ChooseReductionStep by ScaleMonoPiece and reduced from there; 4-bit pieces (the pieces of 4-bit
// pages) through the imaging kit; 8 and 24-bit pieces directly. 0 (rendered size set), or -1 / -3 /
// -4 after the message (259, 263, 4353); a piece file whose pixels cannot be read is deleted.
int RenderPiece(PieceRecord& piece, std::vector<uint8_t>& dib, bool display, DocHost& host);

// ScaleMonoPiece: the 1-bit source (header with palette, pixels) scaled to `intermediate` into
// `out` (1-bit rows, bottom-up, padded to 4 bytes). Colour class 0 (black first) or 1 (white
// first); anything else -1. -4 when memory runs out, -1 on any other failure; the messages (4353,
// 259) only when `messages` is set.
int ScaleMonoPiece(SIZE intermediate, const BITMAPINFO* source, const uint8_t* pixels, std::vector<uint8_t>& out,
                   int colourClass, bool messages, DocHost& host);

// FitPastedPiece: the piece's pixels (a packed DIB) brought to the page's depth and written to a
// piece file; the record's target size is width x height. A colour piece for a 1-bit page asks the
// density dialog at 128 first. 1 fitted, -2 refused in the dialog, -1 failure (depths that do not
// go together, a failed conversion after message 4353, a failed write after its message).
int FitPastedPiece(CKvViewDoc& doc, std::span<const uint8_t> piece, int32_t width, int32_t height, PieceRecord& record,
                   DocHost& host);

// CKvViewView::PasteFromClipboard after the clipboard was opened: `dib` the picture (empty when the
// clipboard held none: message 5650), `outlineBlock` the "Morvelpad" bytes when the clipboard
// offers them (a block that breaks its rules is refused whole with 5650). Without outlines the
// whole picture is one rectangle. The outlines are scaled by the picture's dpi over the page's and
// placed from the page's origin; 5648 for more than 5 outlines or more than 30 pieces, 5649 when
// nothing fits. 1 pasted (undo kind 11), 0 nothing.
int PasteFromClipboard(CKvViewDocs& docs, CKvViewDoc& doc, CKvViewEdit& edit, DocHost& host,
                       std::span<const uint8_t> dib, const std::optional<std::vector<uint8_t>>& outlineBlock);

// The drag side. A drag out of a page window with a selection offers the drag block; its source is
// named by an id that only this process's running drag knows, never by an address.
uint32_t registerDragSource(CKvViewDoc& doc, POINT origin);
void unregisterDragSource(uint32_t id);
// The document of a running drag of this process, and the page point the block's outlines are
// relative to; null for an id no drag of this process registered.
CKvViewDoc* findDragSource(uint32_t id, POINT* origin);

// CKvViewDoc::RenderSelectionBlock with BuildOutlines: the area shapes (rectangles first) relative
// to the top-left corner of their box, `start` the point where the drag began (page coordinates).
// Empty without a selection.
std::vector<uint8_t> RenderSelectionBlock(const CKvViewEdit& edit, uint32_t sourceId, POINT start);

// The outlines a drag shows over the target view.
struct DropOutlines {
    CKvViewDoc* source = nullptr;
    POINT origin{};                // page point of the source the outlines are relative to
    std::vector<Outline> relative; // as the block holds them (normalised)
    std::vector<Outline> shown;    // in the target page's coordinates
};

// OnDragEnter's reading of the block: nothing for a block that breaks its rules or whose source is
// no drag of this process. The outlines are divided by the source page's dpi over the target's and
// placed so that the point where the drag began lies under `at`.
std::optional<DropOutlines> BeginDrop(CKvViewDoc& target, std::span<const uint8_t> block, POINT at);
// MoveDragOutlines.
void MoveDropOutlines(DropOutlines& drop, POINT delta);

// OnDrop's placing: a move inside one document erases the area it came from at the next commit;
// every outline takes its pixels from the source page. 5648 for too many pieces, 5647 when nothing
// fits. 1 placed (undo kind 11), 0 nothing.
int FinishDrop(CKvViewDocs& docs, CKvViewDoc& target, CKvViewEdit& edit, DocHost& host, const DropOutlines& drop,
               bool move);

// The floating pieces of a page.
RECT PieceBounds(const PastedPiece& piece);
// HitPiece: the topmost piece whose outline holds the page point, or -1.
int HitPiece(const CKvViewDoc& doc, POINT p);
// A clicked piece comes to the top (the last slot); its new index.
int BringPieceToTop(CKvViewDoc& doc, int index);
// The move of a piece by `delta` kept at least 3 pixels inside the page; the delta applied.
POINT MovePiece(CKvViewDoc& doc, int index, POINT delta);
// HitPieceCorner: the handle of piece `index`'s box under p, tested 0 top-left, 2 bottom-right, 1
// top-right, 3 bottom-left; -1 for none.
int HitPieceCorner(const CKvViewDoc& doc, int index, POINT p, int handleHalfSize);
// The end of a handle drag: the piece's outline scaled from its bounds to `box` (as resizedBox
// gives it) about the corner opposite `corner`. False when the box has no width or height.
bool ResizePiece(CKvViewDoc& doc, int index, const RECT& box, int corner);
// The piece goes with its file; the paste flag stays only while pieces remain.
void DeletePiece(CKvViewDoc& doc, int index);
// The pieces from `first` on go, with their files; the paste flag stays only while pieces remain.
void RemovePieces(CKvViewDoc& doc, std::size_t first);
// CKvViewView::PastedPieceMask: a 1-bit mask of the page as shown with the piece's outline set.
std::vector<uint8_t> PastedPieceMask(CKvViewDoc& doc, const PastedPiece& piece);
// The commit's placing of every piece into the page rows `buffer` (stored order), in order; each
// placed piece's file is deleted. False when a piece cannot be placed (the rest stay floating).
bool PlacePastedPieces(CKvViewDoc& doc, BYTE* buffer, DocHost& host);

} // namespace kvview
