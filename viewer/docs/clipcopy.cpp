/*
 * Builds the copy of an area selection in memory, as a packed DIB of the selection's bounding box
 * plus the shapes' outlines measured from the box's corner. Pending edits are committed first, so
 * the pixels read back include them. Cutting runs the same copy and erases only afterwards, so a
 * copy that fails leaves the selection and its pixels in place.
 */
#include "viewer/docs/clipcopy.h"

#include <algorithm>
#include <cstring>

namespace kvview {

std::optional<CopiedArea> CopySelection(CKvViewDocs& docs, CKvViewDoc& doc, CKvViewEdit& edit, DocHost& host)
{
    if (!doc.Page || edit.Areas.shapes() == 0)
        return std::nullopt;
    docs.CommitEdits(doc, true, true, false);
    SIZE shown{};
    doc.Page->GetSize(&shown, TRUE);
    RECT box = edit.Areas.bounds();
    // Shapes may reach past the page, so the box is clipped to the shown size: a selection from -5
    // to 20 across gives a box from 0 to 20. One wholly outside leaves an empty box and gives no
    // copy.
    box = {std::max<LONG>(box.left, 0), std::max<LONG>(box.top, 0), std::min<LONG>(box.right, shown.cx),
           std::min<LONG>(box.bottom, shown.cy)};
    if (box.right <= box.left || box.bottom <= box.top)
        return std::nullopt;
    DWORD bits = 0, colours = 0;
    BITMAPINFO* info = nullptr;
    doc.Page->GetBitCount(&bits);
    doc.Page->GetColorCount(&colours);
    doc.Page->GetBitmapInfo(&info);
    if (!info)
        return std::nullopt;
    const int32_t w = box.right - box.left, h = box.bottom - box.top;
    const size_t palette = bits <= 8 ? std::min<size_t>(colours ? colours : (1u << bits), 256) : 0;
    // Rows are padded to four bytes: 5 pixels at 24 bits are 120 bits, and (120 + 31) / 32 * 4 =
    // 16 bytes.
    const size_t stride = (size_t(w) * bits + 31) / 32 * 4;
    CopiedArea copied;
    try {
        copied.dib.assign(40 + 4 * palette + stride * size_t(h), 0);
    } catch (const std::bad_alloc&) {
        host.message(4355, 0, {});
        return std::nullopt;
    }
    std::memcpy(copied.dib.data(), info, 40);
    std::memcpy(copied.dib.data() + 40, info->bmiColors, 4 * palette);
    auto* header = reinterpret_cast<BITMAPINFOHEADER*>(copied.dib.data());
    header->biSize = 40;
    header->biWidth = w;
    header->biHeight = h;
    header->biCompression = BI_RGB;
    header->biSizeImage = DWORD(stride * size_t(h));
    header->biClrUsed = DWORD(palette);
    if (!docs.ReadArea(doc, box, copied.dib.data() + 40 + 4 * palette)) {
        host.message(4353, 0, {});
        return std::nullopt;
    }
    std::vector<Outline> outlines;
    for (const RECT& r0 : edit.Areas.rects()) {
        const RECT r = normalized(r0);
        outlines.push_back(rectangleOutline(RECT{r.left - box.left, r.top - box.top, r.right - box.left,
                                                 r.bottom - box.top}));
    }
    for (const auto& poly : edit.Areas.polygons()) {
        Outline o;
        for (const POINT& p : poly)
            o.push_back(POINT{p.x - box.left, p.y - box.top});
        outlines.push_back(std::move(o));
    }
    copied.outlines = writeOutlineFormat(outlines);
    return copied;
}

std::optional<CopiedArea> CutSelection(CKvViewDocs& docs, CKvViewDoc& doc, CKvViewEdit& edit, DocHost& host)
{
    std::optional<CopiedArea> copied = CopySelection(docs, doc, edit, host);
    // When the copy succeeds but Erase returns false, the copy is still handed back and the
    // selection stays.
    if (!copied || !edit.Erase(true))
        return copied;
    edit.SetUndoKind(2);
    edit.Areas.clear();
    return copied;
}

} // namespace kvview
