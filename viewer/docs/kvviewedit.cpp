/*
 * Carries out editing commands on one page and keeps a single undo step for them. A typical
 * command first releases the previous undo record and commits pending edits, then does its work
 * through the document layer or the page, and last records a new undo kind. That kind decides both
 * what UndoLast has to reverse and what SetUndoKind has to free or make final. Deletes and erases
 * are deferred: deleted objects are only listed as hidden until the next release, and an erase
 * waits in the document as a flag and a mask until the next commit. The document holds only a
 * pointer to that mask, whose bytes live in this object. Changes to selected objects share one
 * helper, which commits once after all of them.
 */
#include "viewer/docs/kvviewedit.h"
#include "viewer/docs/colourcmds.h"
#include "viewer/docs/paste.h"

#include "viewer/logic/viewutil.h"

#include "platform/com/module.h"
#include "platform/paths/paths.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kvview {

namespace {

bool editPageIsKvp(IImagePage* page)
{
    DWORD kind = 0;
    page->GetKind(&kind);
    return kind == ZUV_FILE_KVP_10 || kind == ZUV_FILE_KVP_20;
}

void editRemove(std::string& name)
{
    // With the error code overload a file that is missing or cannot be removed raises no
    // exception; the name is forgotten either way.
    std::error_code ec;
    if (!name.empty())
        fs::remove(name, ec);
    name.clear();
}

// A "~KP" name in the private temporary folder (made exclusively, then removed for the copy).
std::string editBackupName()
{
    const std::string folder = kv::paths::tempDir().string();
    if (folder.empty())
        return {};
    std::string name = folder + "/~KPXXXXXX";
    // mkstemp writes the final name over the six X characters in the string's own buffer and
    // creates the file.
    const int fd = ::mkstemp(name.data());
    if (fd < 0)
        return {};
    ::close(fd);
    // The empty file stays on disk to hold the name, which is why BurnIn copies over it with
    // overwrite_existing.
    return name;
}

void moveObject(ANNOTOBJ& o, LONG dx, LONG dy)
{
    o.rect.left += dx;
    o.rect.right += dx;
    o.rect.top += dy;
    o.rect.bottom += dy;
    // Line points are stored in page coordinates and not relative to the box, so they have to move
    // by the same amount or the line would leave its rectangle.
    if (o.type == kKindLine || o.type == kKindFreehand) {
        auto& l = reinterpret_cast<ANNOTOBJ_LINE&>(o);
        for (WORD i = 0; i < l.pointCount; ++i) {
            l.points[i].x += dx;
            l.points[i].y += dy;
        }
    }
}

} // namespace

CKvViewEdit::~CKvViewEdit()
{
    // The document only borrows the mask bytes, so the pointer must not outlive this object. A
    // mask set by someone else has another address and is left alone.
    if (m_doc.EraseMask == reinterpret_cast<const BITMAPINFO*>(m_eraseMask.data()))
        m_doc.EraseMask = nullptr;
}

int CKvViewEdit::SetUndoKind(int kind)
{
    // For a delete and a burn-in the listed objects are still in the page, merely hidden. This is
    // where they really go, after which undo can no longer bring them back.
    if (m_undo == 7 || m_undo == 15) {
        // Deleting renumbers the objects above: the highest number goes first.
        std::vector<int> numbers = Hidden;
        std::sort(numbers.begin(), numbers.end(), std::greater<int>());
        // A number listed twice would delete a second, unrelated object. Hidden numbers 2, 5, 5
        // become 5, 2: removing 5 first leaves object 2 under its own number.
        numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        for (int n : numbers)
            if (m_docs.DeleteObject(m_doc, n) != 0)
                return -2;
        Hidden.clear();
        m_doc.Modified = true;
    }
    // Frees what the outgoing kind kept: backup files and object copies, the page backup, or the
    // one burn-in file. Calling this after a new backup is made, while an old kind of the same
    // group is still current, would remove the new backup.
    switch (m_undo) {
    case 4:
    case 5:
    case 8:
        editRemove(m_doc.BackupFile1);
        editRemove(m_doc.BackupFile2);
        m_doc.UndoObjects.clear();
        break;
    case 12:
    case 13: m_docs.ReleaseBackupPage(m_doc); break;
    case 15: editRemove(m_doc.BackupFile1); break;
    default: break;
    }
    m_undo = kind;
    return 0;
}

void CKvViewEdit::SetPasteUndo(std::size_t firstPiece)
{
    // The release comes before the index is stored; on undo the pieces from this index on are
    // removed and earlier ones stay.
    SetUndoKind(11);
    m_firstPiece = firstPiece;
}

void CKvViewEdit::EraseMovedArea()
{
    // Assigning the vector may move its bytes, so the document's pointer has to be set again after
    // each new mask.
    m_eraseMask = SelectionMask();
    m_doc.PendingErase = 1;
    m_doc.EraseMask = reinterpret_cast<const BITMAPINFO*>(m_eraseMask.data());
}

void CKvViewEdit::Commit(bool applyTransforms, bool finishAlways, bool placePieces)
{
    // Leaves kind 0 behind once the release succeeds, so a command that can be undone sets its own
    // kind after calling this. The release also deletes hidden objects before the edits are
    // committed.
    SetUndoKind(0);
    m_docs.CommitEdits(m_doc, applyTransforms, finishAlways, placePieces);
    if (m_doc.Pieces.empty())
        SelectedPiece = -1;
}

void CKvViewEdit::UndoLast()
{
    switch (m_undo) {
    case 0: return;
    case 1:
    case 2:
        // The erase has not reached the pixels yet, so withdrawing the flag and the mask is the
        // whole undo.
        m_doc.PendingErase = 0;
        m_doc.EraseMask = nullptr;
        m_doc.Modified = true;
        break;
    case 4:
    case 5:
        // The commit carried the operation out on the pixels: the backup brings them back.
        m_docs.RestoreBackupWithHeader(m_doc);
        m_doc.Modified = true;
        break;
    // The objects were never removed from the page; emptying the list makes them visible again.
    case 7: Hidden.clear(); break;
    case 11:
        // The pieces of the last paste or drop go; a moving drop gives back the area it erased.
        RemovePieces(m_doc, m_firstPiece);
        m_doc.PendingErase = 0;
        m_doc.EraseMask = nullptr;
        // The selected piece may have been among those removed, which leaves its index past the
        // end.
        if (SelectedPiece >= int(m_doc.Pieces.size()))
            SelectedPiece = -1;
        break;
    case 10: RemoveSelectedObjects(); break;
    case 8: m_docs.RestoreOriginal(m_doc); break; // the whole page and every object as before the trim
    case 12:
    case 13: m_docs.RestoreBackupPage(m_doc); break;
    case 14: InvertPage(m_docs, m_doc); break; // a second negative, without progress
    case 15:
        Hidden.clear();
        // Burn-in replaces pixels, and the page header saved before it is put back with them. The
        // copy is empty when the page gave no header.
        if (m_docs.RestoreBackup1(m_doc, true) && !m_doc.HeaderCopy.empty())
            m_doc.Page->SetBitmapInfo(reinterpret_cast<const BITMAPINFO*>(m_doc.HeaderCopy.data()));
        m_doc.BackupFile1.clear();
        m_doc.Modified = true;
        break;
    default: break;
    }
    // Set directly, so that the release step of SetUndoKind does not run after the restore.
    m_undo = 0;
    // Object numbers and shapes chosen on the changed page need not fit the restored one, for
    // example after a rotation is taken back.
    Selection.clear();
    Areas.clear();
}

std::vector<ObjectInfo> CKvViewEdit::objects() const { return m_docs.ObjectInfos(m_doc, Hidden); }

bool CKvViewEdit::noVisibleObjects() const
{
    const auto all = objects();
    // True for a page without objects as well, since all_of holds for an empty list.
    return std::all_of(all.begin(), all.end(), [](const ObjectInfo& o) { return o.hidden; });
}

int CKvViewEdit::Rotate90(int code)
{
    Areas.clear();
    // Must come before the rotation. With kind 12 or 13 still current, the SetUndoKind(12) below
    // would call ReleaseBackupPage afterwards and take away the backup that undo needs.
    SetUndoKind(0);
    const int done = m_docs.RotatePage90(m_doc, code);
    SetUndoKind(12);
    m_doc.Modified = true;
    return done;
}

int CKvViewEdit::RotateByAngle(int32_t hundredths, const std::function<void(int)>& progress)
{
    // Pending edits and floating pieces go into the page first, so that they turn with it.
    Commit(true, true, true);
    const int done = m_docs.RotateByAngle(m_doc, hundredths, progress);
    SetUndoKind(12);
    m_doc.Modified = true;
    return done;
}

int CKvViewEdit::Resize(int width, int height, const std::function<void(int)>& progress)
{
    Commit(true, true, true);
    Areas.clear();
    Selection.clear();
    SIZE shown{};
    m_doc.Page->GetSize(&shown, TRUE);
    // Compared before the resize, because afterwards the page would report its new size. Asking
    // for the present size returns the result of ResizePage but records no undo and no change.
    const bool same = shown.cx == width && shown.cy == height;
    const int done = m_docs.ResizePage(m_doc, width, height, progress);
    if (done && !same) {
        SetUndoKind(13);
        m_doc.Modified = true;
    }
    return done;
}

// Builds a complete 1-bit bitmap in one block: a 40-byte header, a palette of two 4-byte entries,
// then the rows from byte 48. Erase and Trim rely on this layout when they invert it.
std::vector<uint8_t> CKvViewEdit::SelectionMask() const
{
    SIZE shown{};
    m_doc.Page->GetSize(&shown, TRUE);
    const int32_t w = shown.cx, h = shown.cy;
    // Rows are padded to a multiple of 4 bytes: a width of 100 gives 131 / 32 = 4 words, or 16
    // bytes. Negative sizes count as zero.
    const std::size_t stride = (std::size_t(std::max(w, 0)) + 31) / 32 * 4;
    std::vector<uint8_t> mask(40 + 8 + stride * std::size_t(std::max(h, 0)), 0);
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = w;
    header.biHeight = h;
    header.biPlanes = 1;
    header.biBitCount = 1;
    header.biSizeImage = DWORD(stride * std::size_t(std::max(h, 0)));
    std::memcpy(mask.data(), &header, sizeof header);
    const RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    std::memcpy(mask.data() + 40, palette, sizeof palette);
    uint8_t* rows = mask.data() + 48;
    auto set = [&](int32_t x, int32_t y) {
        uint8_t* row = rows + std::size_t(h - 1 - y) * stride; // rows bottom-up
        // The leftmost pixel is the highest bit of a byte: x = 10 falls in byte 1 with bit 0x80 >>
        // 2 = 0x20. Setting with OR keeps overlapping shapes set.
        row[x >> 3] = uint8_t(row[x >> 3] | (0x80 >> (x & 7)));
    };
    for (const RECT& r0 : Areas.rects()) {
        const RECT r = normalized(r0);
        // Right and bottom are inclusive here, so a rectangle from 5 to 7 sets three columns. The
        // limits keep shapes that reach over the page edge from writing outside the mask.
        for (int32_t y = std::max<LONG>(r.top, 0); y <= std::min<LONG>(r.bottom, h - 1); ++y)
            for (int32_t x = std::max<LONG>(r.left, 0); x <= std::min<LONG>(r.right, w - 1); ++x)
                set(x, y);
    }
    for (const auto& poly : Areas.polygons()) {
        // The box starts from the first point, so each polygon must have at least one. It limits
        // the costly outline test to the pixels that could lie inside.
        RECT b{poly[0].x, poly[0].y, poly[0].x, poly[0].y};
        for (POINT p : poly)
            b = {std::min(b.left, p.x), std::min(b.top, p.y), std::max(b.right, p.x), std::max(b.bottom, p.y)};
        for (int32_t y = std::max<LONG>(b.top, 0); y <= std::min<LONG>(b.bottom, h - 1); ++y)
            for (int32_t x = std::max<LONG>(b.left, 0); x <= std::min<LONG>(b.right, w - 1); ++x)
                if (PtInOutline(poly, {x, y}))
                    set(x, y);
    }
    return mask;
}

bool CKvViewEdit::Erase(bool inside)
{
    if (!Areas.shapes())
        return false;
    // An earlier erase may still be waiting and pointing at m_eraseMask, so it has to be carried
    // out before the buffer is filled anew.
    Commit(true, true, true);
    m_eraseMask = SelectionMask();
    if (!inside) {
        // Outside: every pixel of the page that no shape covers.
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(m_eraseMask.data());
        const int32_t w = h->biWidth, height = h->biHeight;
        const std::size_t stride = (std::size_t(w) + 31) / 32 * 4;
        for (int32_t y = 0; y < height; ++y) {
            uint8_t* row = m_eraseMask.data() + 48 + std::size_t(y) * stride;
            // XOR flips one pixel at a time and stops at the page width, so the padding bits at
            // the end of a row stay 0.
            for (int32_t x = 0; x < w; ++x)
                row[x >> 3] = uint8_t(row[x >> 3] ^ (0x80 >> (x & 7)));
        }
    }
    // With 2 the mask has already been inverted; Trim uses the same pairing for a polygon.
    m_doc.PendingErase = inside ? 1 : 2;
    m_doc.EraseMask = reinterpret_cast<const BITMAPINFO*>(m_eraseMask.data());
    // A change not yet in the pixels is still a change: closing asks, saving commits it.
    m_doc.Modified = true;
    SetUndoKind(1);
    return true;
}

bool CKvViewEdit::DeleteSelected()
{
    if (Selection.selected().empty()) {
        // Without objects the selected floating piece goes, after message 5897.
        if (!m_doc.PendingPaste || SelectedPiece < 0 || std::size_t(SelectedPiece) >= m_doc.Pieces.size())
            return false;
        // The answer 2 is Cancel, and nothing has been changed at that point.
        if (m_host.message(5897, 33, {}) == 2)
            return false;
        DeletePiece(m_doc, SelectedPiece);
        SelectedPiece = -1;
        // Removing a piece shifts the ones after it, so the index kept for undoing a paste could
        // name the wrong pieces. The record is dropped.
        SetUndoKind(0);
        return true;
    }
    if (m_host.message(5898, 33, {}) == 2)
        return false;
    Commit(false, true, false);
    Hidden = Selection.selected();
    Selection.clear();
    // Commit has left kind 0, so this only records the new kind. Were 7 still current, the call
    // would delete the objects just hidden and nothing would be left to undo.
    SetUndoKind(7);
    return true;
}

bool CKvViewEdit::Duplicate()
{
    std::vector<int> selected = Selection.selected();
    if (selected.empty())
        return false;
    const uint32_t count = m_docs.GetObjectCount(m_doc);
    // Hidden objects are subtracted because the release below deletes them before copies are
    // added. The 64-bit sum keeps the subtraction from wrapping below zero.
    if (int64_t(count) + int64_t(selected.size()) - int64_t(Hidden.size()) > kAnnotObjMax) {
        m_host.information(1027, {});
        return false;
    }
    SetUndoKind(0);
    SIZE shown{};
    m_doc.Page->GetSize(&shown, TRUE);
    std::vector<ANNOTOBJ*> records;
    for (int n : selected)
        records.push_back(m_docs.GetObject(m_doc, n));
    const SelectionKinds kinds = Selection.kinds();
    LONG dx = 10, dy = 10;
    bool made = false;
    for (std::size_t i = records.size(); i-- > 0;) {
        ANNOTOBJ* copy = nullptr;
        DWORD detail = 0;
        if (!records[i] || m_doc.Page->CopyObject(records[i], &copy, &detail) != S_OK || !copy)
            break;
        AnnotPtr owned(copy);
        // On a page 1000 wide the limit is 989: a left edge of 985 would land on 995, so the copy
        // goes to 975 instead. The turned direction stays for the remaining copies. The smaller
        // side is taken because a box may be stored with its sides swapped.
        if (std::min(copy->rect.left, copy->rect.right) + dx > shown.cx - 11)
            dx = -10;
        if (std::min(copy->rect.top, copy->rect.bottom) + dy > shown.cy - 11)
            dy = -10;
        moveObject(*copy, dx, dy);
        int number = 0;
        if (m_docs.AddObject(m_doc, owned, &number) != 0)
            break;
        // The copy's number takes the original's place, so the list can be assigned as the new
        // selection with the same kinds.
        selected[i] = number;
        made = true;
    }
    Selection.assign(selected, kinds);
    if (!made)
        return false;
    Commit(true, true, false);
    SetUndoKind(10);
    return true;
}

void CKvViewEdit::RemoveSelectedObjects()
{
    if (Selection.selected().empty())
        return;
    // Calls the document directly and not through Commit, so the undo record is not released in
    // the middle of an undo.
    m_docs.CommitEdits(m_doc, true, true, false);
    std::vector<int> numbers = Selection.selected();
    // Highest number first, for the same renumbering reason as in SetUndoKind.
    std::sort(numbers.begin(), numbers.end(), std::greater<int>());
    for (int n : numbers)
        if (m_docs.DeleteObject(m_doc, n) != 0)
            break;
    Selection.clear();
    m_undo = 0;
}

bool CKvViewEdit::BurnIn()
{
    if (!m_doc.Page) {
        m_host.message(5889, 0, {});
        return false;
    }
    // Committing first gets pending edits into the file that is backed up below. The count is read
    // afterwards, since the release may delete hidden objects.
    Commit(true, true, false);
    const uint32_t count = m_docs.GetObjectCount(m_doc);
    if (!count)
        return false;
    const bool kvp = editPageIsKvp(m_doc.Page);
    char work[kPathChars] = {};
    if (kvp)
        m_doc.Page->GetPixelFile(work);
    else
        m_doc.Page->GetImageFile(work);
    std::string backup = editBackupName();
    std::error_code ec;
    // The comma operator discards the result of copy_file and lets the error code alone decide.
    if (backup.empty() || (fs::copy_file(work, backup, fs::copy_options::overwrite_existing, ec), ec)) {
        editRemove(backup);
        m_host.message(263, 0, {});
        return false;
    }
    DWORD size = 0;
    BITMAPINFO* info = nullptr;
    m_doc.Page->GetBitmapInfoSize(&size);
    m_doc.Page->GetBitmapInfo(&info);
    if (info && size)
        m_doc.HeaderCopy.assign(reinterpret_cast<const uint8_t*>(info), reinterpret_cast<const uint8_t*>(info) + size);
    // The files of an older backup are removed before the name is overwritten; otherwise nothing
    // would refer to them any more.
    editRemove(m_doc.BackupFile1);
    editRemove(m_doc.BackupFile2);
    m_doc.BackupFile1 = backup;

    const std::vector<int>& selected = Selection.selected();
    const std::vector<DWORD> indices(selected.begin(), selected.end());
    DWORD detail = 0;
    // With nothing selected the page gets a count of 0 and FALSE, which stands for all objects.
    if (m_doc.Page->BurnIn(indices.data(), DWORD(indices.size()), indices.empty() ? FALSE : TRUE, &detail) != S_OK) {
        m_doc.LastDetail = detail;
        return false;
    }
    if (indices.empty()) {
        Hidden.clear();
        // The objects are now part of the pixels, so their records are hidden to avoid drawing
        // them twice. Three objects give 3, 2, 1. They are deleted when kind 15 is released and
        // shown again when it is undone.
        for (int n = int(count); n >= 1; --n)
            Hidden.push_back(n);
    } else {
        Hidden = selected;
    }
    Selection.clear();
    m_doc.Modified = true;
    SetUndoKind(15);
    m_host.pagePixelsChanged(m_doc);
    return true;
}

bool CKvViewEdit::Trim()
{
    if (Areas.shapes() > 1) {
        m_host.message(5645, 0, {});
        return false;
    }
    if (Areas.shapes() == 0)
        return false;
    m_docs.CommitEdits(m_doc, true, true, false);
    // Exactly one shape exists here, so no rectangle means it is a polygon.
    const bool polygon = Areas.rects().empty();
    RECT box = polygon ? Areas.bounds() : normalized(Areas.rects()[0]);
    SIZE shown{};
    m_doc.Page->GetSize(&shown, TRUE);
    // From here on right and bottom are exclusive edges, limited to the page size: a box from 10
    // to 110 is 100 pixels wide. A box wholly off the page becomes empty and ends the command.
    box = {std::max<LONG>(box.left, 0), std::max<LONG>(box.top, 0), std::min<LONG>(box.right, shown.cx),
           std::min<LONG>(box.bottom, shown.cy)};
    if (box.right <= box.left || box.bottom <= box.top)
        return false;
    const bool wasModified = m_doc.Modified;

    std::vector<DWORD> keep;
    bool outside = false;
    for (uint32_t n = 1, count = m_docs.GetObjectCount(m_doc); n <= count; ++n) {
        const ANNOTOBJ* o = m_docs.GetObject(m_doc, int(n));
        if (!o)
            return false;
        if (RectTouchesRect(o->rect, box))
            keep.push_back(n);
        else
            outside = true;
    }
    // The question is asked only when at least one object would be lost.
    if (outside && m_host.message(5644, 1, {}) == 2)
        return false;
    if (polygon) {
        m_eraseMask = SelectionMask();
        // The mask is inverted as in Erase, so that it marks what lies outside the polygon but may
        // still lie inside its box.
        const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(m_eraseMask.data());
        const std::size_t stride = (std::size_t(h->biWidth) + 31) / 32 * 4;
        for (int32_t y = 0; y < h->biHeight; ++y) {
            uint8_t* row = m_eraseMask.data() + 48 + std::size_t(y) * stride;
            for (int32_t x = 0; x < h->biWidth; ++x)
                row[x >> 3] = uint8_t(row[x >> 3] ^ (0x80 >> (x & 7)));
        }
        m_doc.PendingErase = 2;
        m_doc.EraseMask = reinterpret_cast<const BITMAPINFO*>(m_eraseMask.data());
    }

    // Has to precede MakeBackup: releasing a despeckle, deskew or trim later would remove the
    // files just made.
    SetUndoKind(0);
    editRemove(m_doc.BackupFile1);
    editRemove(m_doc.BackupFile2);
    if (!m_docs.MakeBackup(m_doc, true)) {
        editRemove(m_doc.BackupFile1);
        editRemove(m_doc.BackupFile2);
        m_host.message(263, 0, {});
        return false;
    }
    m_doc.UndoObjects.clear();
    // Objects that the crop will drop are copied too, since undo has to bring back the whole page.
    for (uint32_t n = 1, count = m_docs.GetObjectCount(m_doc); n <= count; ++n) {
        ANNOTOBJ* copy = nullptr;
        DWORD detail = 0;
        if (ANNOTOBJ* o = m_docs.GetObject(m_doc, int(n)); o && m_doc.Page->CopyObject(o, &copy, &detail) == S_OK)
            m_doc.UndoObjects.emplace_back(copy);
    }
    // The backup holds the page before the polygon's erase; the erase goes into the page now.
    m_docs.CommitEdits(m_doc, true, true, false);
    m_doc.Modified = wasModified;

    DWORD rotation = 0, bits = 0;
    m_doc.Page->GetRotation(&rotation);
    m_doc.Page->GetBitCount(&bits);
    // The box is in the orientation shown, while the page reads and crops in its stored
    // orientation. On a page turned by a quarter, width and height change places, so the buffer is
    // sized from the stored box.
    RECT stored = storedRect(box, int(rotation), shown.cx, shown.cy);
    // Row length padded to 4 bytes: 100 pixels at 24 bits give 2431 / 32 = 75 words, or 300 bytes.
    const std::size_t stride = (std::size_t(stored.right - stored.left) * bits + 31) / 32 * 4;
    std::vector<BYTE> pixels;
    try {
        pixels.assign(stride * std::size_t(stored.bottom - stored.top), 0);
    } catch (const std::bad_alloc&) {
        m_host.message(4353, 0, {});
        return false;
    }
    DWORD detail = 0;
    if (m_doc.Page->ReadImage(&stored, pixels.data(), 0, &detail) != S_OK) {
        m_host.message(5643, 0, {});
        // Kind 8 is set just so that the release in the next call removes both backup files.
        m_undo = 8;
        SetUndoKind(0);
        m_doc.UndoObjects.clear();
        return false;
    }
    Areas.clear();
    Selection.clear();
    const POINT offset{box.left, box.top}; // the page moves the kept objects back by the origin
    if (m_doc.Page->Crop(&stored, &offset, pixels.data(), 0, DWORD(keep.size()), keep.data(), &detail) != S_OK) {
        m_doc.LastDetail = detail;
        m_host.message(259, 0, {});
        m_undo = 8;
        SetUndoKind(0);
        m_doc.UndoObjects.clear();
        return false;
    }
    m_doc.Modified = true;
    SetUndoKind(8);
    return true;
}

namespace {

// Looks an entry up by its ordinal, not by name. Without a folder the loader's own search finds
// the library. The result is null when the library or the entry is missing, and the module is not
// released here because the pointer leads into it.
template <class Proc>
Proc keywordEntry(const std::string& folder, int ordinal)
{
    const std::string library = folder.empty() ? std::string("Q7RMTKEY.so") : folder + "/Q7RMTKEY.so";
    HMODULE module = LoadLibraryA(library.c_str());
    return module ? reinterpret_cast<Proc>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal))) : nullptr;
}

using KeywordProc = int (*)(HWND, const char*, short, short, ANNOTOBJ* const*, int);

} // namespace

bool CKvViewEdit::KeywordCommandEnabled()
{
    const SelectionKinds& k = Selection.kinds();
    if (Selection.selected().empty() || !(k.sticky || k.string || k.textStamp || k.fileText))
        return false;
    std::error_code ec;
    // The selection and the catalog file are checked before the library, so it is not loaded when
    // either already rules the command out.
    if (!fs::is_regular_file(fs::path(m_doc.PathName).parent_path() / "~IMCatDB.cdb", ec))
        return false;
    auto check = keywordEntry<KeywordProc>(m_docs.LibraryFolder, 2);
    // The check passes no records; an answer of 0 enables the command.
    return check && check(0, m_doc.PathName.c_str(), short(m_doc.PageCount), short(m_doc.PageNumber), nullptr, 0) == 0;
}

int CKvViewEdit::RegisterKeywords()
{
    auto registerWords = keywordEntry<KeywordProc>(m_docs.LibraryFolder, 1);
    if (!registerWords)
        return -1;
    std::vector<ANNOTOBJ*> records;
    // keywordOrder decides the order in which the library receives the records, not the order of
    // selection. Numbers without a record are skipped.
    for (int n : keywordOrder(objects(), Selection.selected()))
        if (ANNOTOBJ* o = m_docs.GetObject(m_doc, n))
            records.push_back(o);
    return registerWords(0, m_doc.PathName.c_str(), short(m_doc.PageCount), short(m_doc.PageNumber), records.data(),
                         int(records.size()));
}

bool CKvViewEdit::ApplyText(int number, const std::string& text, const LOGFONTA& font, COLORREF colour)
{
    // An empty text removes the object, and the numbers above it then move down by one.
    if (text.empty())
        return m_docs.DeleteObject(m_doc, number) == 0;
    DWORD detail = 0;
    if (m_doc.Page->SetObjectText(DWORD(number), text.c_str(), &font, &colour, &detail) != S_OK) {
        m_doc.LastDetail = detail;
        return false;
    }
    m_doc.Modified = true;
    return true;
}

bool CKvViewEdit::ToggleTransparency()
{
    if (Selection.selected().empty())
        return false;
    ANNOTOBJ* o = m_docs.GetObject(m_doc, Selection.selected().front());
    if (!o)
        return false;
    // Marker and filled rectangle differ in both type and flag, so the two are changed together: a
    // marker has 1, a filled rectangle 0.
    if (o->type == kKindMarker) {
        o->type = kKindFilledRectangle;
        o->flagA = 0;
    } else if (o->type == kKindFilledRectangle) {
        o->type = kKindMarker;
        o->flagA = 1;
    } else {
        o->flagA = o->flagA ? 0 : 1;
    }
    Commit(true, true, false);
    return true;
}

bool CKvViewEdit::Reorder(int code)
{
    if (Selection.selected().empty())
        return false;
    std::vector<int> selected = Selection.selected();
    // The index goes both ways: the page reads the object's present number from it and writes back
    // the number after the move.
    DWORD index = DWORD(selected.front()), detail = 0;
    if (m_doc.Page->ReorderObject(&index, DWORD(code), &detail) != S_OK) {
        // A refusal without a detail code returns false with no message.
        if (detail)
            m_host.message(259, 0, {});
        return false;
    }
    selected.front() = int(index);
    Selection.assign(selected, Selection.kinds());
    m_doc.Modified = true;
    return true;
}

void CKvViewEdit::SelectAll()
{
    Commit(false, false, false);
    SIZE shown{};
    m_doc.Page->GetSize(&shown, TRUE);
    Selection.selectAt(objects(), RECT{0, 0, shown.cx, shown.cy});
}

bool CKvViewEdit::pageOperation(bool deskew)
{
    SetUndoKind(0);
    // The backup is made before the page is asked for the operation, so it holds the untouched
    // pixels. The earlier undo is already released, which keeps its cleanup away from these files.
    if (!m_docs.MakeBackup(m_doc, true))
        return false;
    DWORD detail = 0;
    const HRESULT hr = deskew ? m_doc.Page->SetDeskew(1, &detail) : m_doc.Page->SetDespeckle(1, &detail);
    if (hr != S_OK) {
        editRemove(m_doc.BackupFile1);
        editRemove(m_doc.BackupFile2);
        return false;
    }
    Areas.clear();
    // The request made above is carried out on the pixels here, together with other pending edits.
    m_docs.CommitEdits(m_doc, true, true, true);
    SetUndoKind(deskew ? 5 : 4);
    return true;
}

bool CKvViewEdit::changeSelected(const std::function<bool(ANNOTOBJ&)>& change)
{
    bool changed = false;
    for (int n : Selection.selected())
        if (ANNOTOBJ* o = m_docs.GetObject(m_doc, n))
            changed = change(*o) || changed;
    if (changed) {
        m_doc.Modified = true;
        // One commit serves the whole selection. When nothing changed there is none, and the
        // previous undo record survives.
        Commit(true, true, false);
    }
    return changed;
}

bool CKvViewEdit::MoveSelected(POINT delta)
{
    if (delta.x == 0 && delta.y == 0)
        return false;
    return changeSelected([delta](ANNOTOBJ& o) {
        moveObject(o, delta.x, delta.y);
        return true;
    });
}

bool CKvViewEdit::ResizeSelected(const RECT& box, int corner)
{
    if (!Selection.single())
        return false;
    return changeSelected([&box, corner](ANNOTOBJ& o) {
        // The old box is read before it is replaced, because the line points are scaled from the
        // old box to the new one.
        const RECT old = normalized(o.rect);
        if (o.type == kKindLine || o.type == kKindFreehand) {
            auto& l = reinterpret_cast<ANNOTOBJ_LINE&>(o);
            for (WORD i = 0; i < l.pointCount; ++i)
                l.points[i] = scaledPoint(l.points[i], old, box, corner);
        }
        o.rect = normalized(box);
        return true;
    });
}

bool CKvViewEdit::SetColour(COLORREF colour)
{
    return changeSelected([colour](ANNOTOBJ& o) {
        switch (o.type) {
        case kKindSticky: reinterpret_cast<ANNOTOBJ_TEXT&>(o).backColor = colour; return true;
        case kKindMarker:
        case kKindRectangle:
        case kKindFilledRectangle: reinterpret_cast<ANNOTOBJ_AREA&>(o).color = colour; return true;
        case kKindLine:
        case kKindFreehand: reinterpret_cast<ANNOTOBJ_LINE&>(o).color = colour; return true;
        // Kinds without such a colour report no change, so a selection made up only of them causes
        // no commit.
        default: return false;
        }
    });
}

bool CKvViewEdit::SetLineWidths(int straight, int freehand, int rectangle)
{
    return changeSelected([=](ANNOTOBJ& o) {
        switch (o.type) {
        // Line widths are stored in one byte: 0 becomes 1 and 300 becomes 255, where a plain cast
        // would give 44. The rectangle width has only the lower limit.
        case kKindLine: reinterpret_cast<ANNOTOBJ_LINE&>(o).lineWidth = BYTE(std::clamp(straight, 1, 255)); return true;
        case kKindFreehand: reinterpret_cast<ANNOTOBJ_LINE&>(o).lineWidth = BYTE(std::clamp(freehand, 1, 255)); return true;
        case kKindRectangle: reinterpret_cast<ANNOTOBJ_AREA&>(o).lineWidth = std::max(1, rectangle); return true;
        default: return false;
        }
    });
}

bool CKvViewEdit::SetArrow(int arrow)
{
    return changeSelected([arrow](ANNOTOBJ& o) {
        if (o.type != kKindLine && o.type != kKindFreehand)
            return false;
        // Only the two lowest bits are kept, so a value of 5 is stored as 1.
        reinterpret_cast<ANNOTOBJ_LINE&>(o).arrow = BYTE(arrow & 3);
        return true;
    });
}

bool CKvViewEdit::SetFont(const LOGFONTA& font, COLORREF colour)
{
    return changeSelected([&font, colour](ANNOTOBJ& o) {
        if (o.type != kKindSticky && o.type != kKindString && o.type != kKindTextStamp && o.type != kKindFileText)
            return false;
        auto& t = reinterpret_cast<ANNOTOBJ_TEXT&>(o);
        t.font = font;
        t.textColor = colour;
        return true;
    });
}

COLORREF CKvViewEdit::FirstSelectedColour() const
{
    for (int n : Selection.selected()) {
        const ANNOTOBJ* o = m_docs.GetObject(m_doc, n);
        if (!o)
            continue;
        // Reads the same fields that SetColour writes; objects without one are passed over and the
        // search goes on.
        switch (o->type) {
        case kKindSticky: return reinterpret_cast<const ANNOTOBJ_TEXT*>(o)->backColor;
        case kKindMarker:
        case kKindRectangle:
        case kKindFilledRectangle: return reinterpret_cast<const ANNOTOBJ_AREA*>(o)->color;
        case kKindLine:
        case kKindFreehand: return reinterpret_cast<const ANNOTOBJ_LINE*>(o)->color;
        default: break;
        }
    }
    return 0;
}

int CKvViewEdit::FirstSelectedLineWidth() const
{
    for (int n : Selection.selected()) {
        const ANNOTOBJ* o = m_docs.GetObject(m_doc, n);
        if (o && (o->type == kKindLine || o->type == kKindFreehand))
            return reinterpret_cast<const ANNOTOBJ_LINE*>(o)->lineWidth;
        if (o && o->type == kKindRectangle)
            return reinterpret_cast<const ANNOTOBJ_AREA*>(o)->lineWidth;
    }
    return 0;
}

int CKvViewEdit::FirstSelectedArrow() const
{
    if (Selection.selected().empty())
        return -1;
    // Looks at the first object alone: a line further down the selection does not count, unlike in
    // the colour and width queries.
    const ANNOTOBJ* o = m_docs.GetObject(m_doc, Selection.selected().front());
    if (!o || (o->type != kKindLine && o->type != kKindFreehand))
        return -1;
    return reinterpret_cast<const ANNOTOBJ_LINE*>(o)->arrow;
}

bool CKvViewEdit::Deskew() { return pageOperation(true); }
bool CKvViewEdit::Despeckle() { return pageOperation(false); }

} // namespace kvview
