#pragma once
// Copy of the area selection apart from the clipboard: the selection box's pixels as a packed DIB
// (the page's header and palette, the box's size) and the outlines relative to the box in the
// private "Morvelpad" block. The window puts both on the clipboard.

#include "viewer/docs/kvviewedit.h"
#include "viewer/logic/pasteblocks.h"

#include <optional>
#include <vector>

namespace kvview {

// The private clipboard format's MIME type.
inline constexpr const char* kOutlineMimeType = "application/x-kelvara-morvelpad";

struct CopiedArea {
    std::vector<uint8_t> dib;      // packed DIB of the box
    std::vector<uint8_t> outlines; // writeOutlineFormat of the shapes, rectangles first
};

// CKvViewView::CopySelection without the clipboard: the page's edits committed (the pasted pieces
// stay floating), then the box of every shape. Nothing after message 4353 (the pixels cannot be
// read) or without a selection.
std::optional<CopiedArea> CopySelection(CKvViewDocs& docs, CKvViewDoc& doc, CKvViewEdit& edit, DocHost& host);

// CKvViewView::OnEditCut without the clipboard: the copy, then the inside of the selection is
// erased at the next commit (undo kind 2 gives it back) and the selection goes.
std::optional<CopiedArea> CutSelection(CKvViewDocs& docs, CKvViewDoc& doc, CKvViewEdit& edit, DocHost& host);

} // namespace kvview
