#pragma once
// The image view's editing state apart from its window: the area and object selections, the
// list of hidden objects, the one level of undo, and the commands that change a page as a whole
// (quarter and free rotation, erase inside and outside the area, delete and duplicate objects,
// burn-in, trim). The window (CKvViewView) keeps one per page view, forwards its commands here
// and repaints afterwards; a test drives it without a display.
//
// Undo kinds: 0 nothing; 1 erase; 2 cut; 4 despeckle; 5 deskew; 7 delete of objects; 8 trim;
// 10 duplicate; 11 paste and drop; 12 rotation and colour depth; 13 resize; 14 negative;
// 15 burn-in. Starting the next operation first releases what the previous one kept (a delete or
// burn-in becomes final, backups are removed).

#include "viewer/docs/kvviewdoc.h"
#include "viewer/logic/selection.h"

#include <functional>
#include <vector>

namespace kvview {

class CKvViewEdit {
public:
    CKvViewEdit(CKvViewDocs& docs, CKvViewDoc& doc, DocHost& host) : m_docs(docs), m_doc(doc), m_host(host) {}
    ~CKvViewEdit();
    CKvViewEdit(const CKvViewEdit&) = delete;
    CKvViewEdit& operator=(const CKvViewEdit&) = delete;

    ObjectSelection Selection;
    AreaSelection Areas;
    std::vector<int> Hidden; // m_aHidden: numbers not drawn, hit or selected

    int undoKind() const { return m_undo; }
    // OnUpdateDelete without an editor: objects, or a floating piece, selected.
    bool canDelete() const { return !Selection.selected().empty() || (m_doc.PendingPaste && SelectedPiece >= 0); }
    // OnUpdateEditUndo without an editor.
    bool canUndo() const { return m_undo != 0; }
    // CKvViewView::SetUndoKind: releases what the current kind keeps, then makes `kind` current.
    // 0, or -2 when a listed object cannot be deleted (the kind then stays).
    int SetUndoKind(int kind);
    // CKvViewView::UndoLast.
    void UndoLast();
    // Undo kind 11 for the pieces a paste or drop added from `firstPiece` on.
    void SetPasteUndo(std::size_t firstPiece);
    // A move drop inside the page: the area of the selection is erased at the next commit.
    void EraseMovedArea();
    // The selected floating piece (its handles show), -1 for none.
    int SelectedPiece = -1;
    // CKvViewDoc::CommitEdits as the view runs it: the undo record is released first.
    void Commit(bool applyTransforms, bool finishAlways, bool placePieces);

    // The record of object `number` (1 up), or null.
    const ANNOTOBJ* objectRecord(int number) const { return m_docs.GetObject(m_doc, number); }
    // The page's objects with the hidden ones marked.
    std::vector<ObjectInfo> objects() const;
    // Mirror and free rotation need every object hidden (none visible).
    bool noVisibleObjects() const;

    // OnRotate90 (90 left, 180, 270 right): undo kind 12. 1 or 0.
    int Rotate90(int code);
    // OnImageRotateAngle after the dialog: undo kind 12 whatever the rotation gave.
    int RotateByAngle(int32_t hundredths, const std::function<void(int)>& progress = {});
    // OnImageResize after the dialog's OK: undo kind 13 when the page changed.
    int Resize(int width, int height, const std::function<void(int)>& progress = {});
    // OnEraseInside / OnEraseOutside: the erase waits in the document until the next commit. Undo 1.
    bool Erase(bool inside);
    // OnDelete with objects selected: message 5898 (OK/Cancel); the objects are hidden. Undo 7.
    // Without objects, the selected floating piece after message 5897 (undo kind 0).
    bool DeleteSelected();
    // OnDuplicate: copies of the selected objects, 10 pixels right and down, or left and up at the
    // page's edges; they become the selection. Undo 10. False when nothing was made.
    bool Duplicate();
    // RemoveSelectedObjects (the undo of a duplicate).
    void RemoveSelectedObjects();
    // Burn-in of the selection, or of every object with none selected. Undo 15.
    bool BurnIn();
    // OnTrim: the page is cut to the one area shape's box (a polygon whitens what lies outside it
    // first); objects touching the box stay and move with it, the others go after message 5644.
    // Undo 8. False when nothing changed.
    bool Trim();
    // OnUpdateKeywordRegister: a text object selected, the file's folder holds a catalog and the
    // keyword library takes the page.
    bool KeywordCommandEnabled();
    // OnKeywordRegister: the keyword library's answer (0 done), -1 when it cannot be loaded.
    int RegisterKeywords();
    // ApplyProperty 7 at the end of an in-place edit of object `number`: the text rewritten with the
    // font and colour, or the object deleted when the text was emptied. No commit.
    bool ApplyText(int number, const std::string& text, const LOGFONTA& font, COLORREF colour);
    // Transparency (32918) on the first selected object: a marker becomes a filled rectangle and
    // back; any other kind flips its flag.
    bool ToggleTransparency();
    // Drawing order (32913-32916) of the first selected object: 0 to the front, 1 to the back, 2 one
    // step forward, 3 one step back; the selection follows the object. Message 259 on a refusal.
    bool Reorder(int code);
    // ApplyProperty 1 at the end of a drag of the selected objects: their boxes, and the points of
    // lines, move by `delta` (not limited by the page). False when nothing moved.
    bool MoveSelected(POINT delta);
    // ApplyProperty 2 at the end of a handle drag: the one selected object takes `box` (as
    // resizedBox gives it) normalized; the points of lines are scaled about the fixed corner.
    bool ResizeSelected(const RECT& box, int corner);
    // ApplyProperty 3: the background of sticky notes, the colour of markers, lines, rectangles and
    // filled rectangles among the selected objects.
    bool SetColour(COLORREF colour);
    // ApplyProperty 4: the widths of the selected straight lines, freehand lines and rectangles.
    bool SetLineWidths(int straight, int freehand, int rectangle);
    // ApplyProperty 5: the arrow kind (0 to 3) of the selected straight and freehand lines.
    bool SetArrow(int arrow);
    // ApplyProperty 6: font and text colour of the selected notes, strings, text stamps and texts
    // from files; their boxes stay.
    bool SetFont(const LOGFONTA& font, COLORREF colour);
    // The colour the object colour dialog starts at: the first selected object that has one
    // (black when none).
    COLORREF FirstSelectedColour() const;
    // The width the object line-width dialog starts at: the first selected line or rectangle's; 0
    // when the selection holds none.
    int FirstSelectedLineWidth() const;
    // The arrow kind of the first selected object when it is a line, else -1.
    int FirstSelectedArrow() const;

    // OnSelectAllObjects.
    void SelectAll();
    // OnDeskew / OnDespeckle: the page's own operation, carried out by the commit. Undo 5 / 4.
    bool Deskew();
    bool Despeckle();

    // CKvViewView::SelectionMask: a 1-bit mask of the page as shown with the area shapes set.
    std::vector<uint8_t> SelectionMask() const;

private:
    bool pageOperation(bool deskew);
    // Calls `change` on each selected record; commits (1, 1, 0) when any changed.
    bool changeSelected(const std::function<bool(ANNOTOBJ&)>& change);

    CKvViewDocs& m_docs;
    CKvViewDoc& m_doc;
    DocHost& m_host;
    int m_undo = 0;
    std::size_t m_firstPiece = 0;
    std::vector<uint8_t> m_eraseMask;
};

} // namespace kvview
