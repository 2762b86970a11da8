/*
 * Brings clipboard pictures and dragged page areas onto a page as floating pieces, lets them be
 * hit, moved, resized and restacked, and finally burns them into the page's buffer.
 * PasteFromClipboard and FinishDrop both end in placeIncoming, which places each outline, gets its
 * pixels through a callback and has FitPastedPiece convert them to the page's depth and write them
 * to a work file. After that a piece is an outline in page pixels plus a record naming that file;
 * moving and resizing touch only the outline, and RenderPiece scales the stored pixels. A drag
 * runs from registerDragSource and RenderSelectionBlock through BeginDrop and MoveDropOutlines to
 * FinishDrop, and the source document is found again by id in one shared map. The order of
 * doc.Pieces is the stacking order, with the last piece on top.
 */
#include "viewer/docs/paste.h"

#include "imaging/family/Q7RMTMLB/q7rmtmlb.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/dib.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>

namespace kvview {

namespace {

// Frees what the image library made for a record, on every exit.
struct TmlbRecord {
    // Starts zeroed, so an early return before the library filled the record finds info null and
    // frees nothing.
    TMLB_IMAGE image{};
    ~TmlbRecord()
    {
        DWORD error = 0;
        if (image.info)
            TmlbFreeImage(&image, &error);
    }
};

// Shows the message and passes the result through, so that an error exit fits in one return
// statement.
int failed(DocHost& host, int number, int result)
{
    host.message(number, 0, {});
    return result;
}

// ReadPieceHeader and ReadPiecePixels: the whole piece file as a packed DIB.
int readPieceDib(const std::string& path, std::vector<uint8_t>& dib, DocHost& host)
{
    std::vector<uint8_t> info;
    uint32_t palette = 0;
    if (const int r = ReadPieceHeader(path, info, &palette, host))
        return r;
    const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(info.data());
    const uint64_t bytes = pieceImageBytes(*header);
    // The 64-bit size is checked before it is narrowed and allocated, so a header with huge
    // dimensions ends here.
    if (bytes > kv::imagekit::kMaxImageBytes)
        return failed(host, 4353, -4);
    try {
        dib.assign(info.size() + size_t(bytes), 0);
    } catch (const std::bad_alloc&) {
        return failed(host, 4353, -4);
    }
    std::memcpy(dib.data(), info.data(), info.size());
    std::ifstream in(path, std::ios::binary);
    // Pixels follow the 14-byte file header, the 40-byte info header and 4 bytes per palette
    // entry: with 2 entries they start at 54 + 8 = 62.
    in.seekg(std::streamoff(54 + 4 * uint64_t(palette)));
    const bool read = in && in.read(reinterpret_cast<char*>(dib.data() + info.size()), std::streamsize(bytes));
    in.close();
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(dib.data());
    h->biSize = 40;
    h->biClrUsed = palette;
    // A short read or a DIB that does not parse deletes the piece file itself; the caller gets -1
    // and no message is shown from here.
    if (!read || !kv::dib::view(std::span<const uint8_t>(dib))) {
        std::error_code ec;
        std::filesystem::remove(path, ec);
        dib.clear();
        return -1;
    }
    return 0;
}

// Needs at least one point. Right and bottom are the outermost points themselves, not one past
// them: points (2,3), (10,3), (10,8) give {2,3,10,8}, and callers take 10 - 2 = 8 as the width.
RECT outlineBox(const Outline& o)
{
    RECT box{o[0].x, o[0].y, o[0].x, o[0].y};
    for (const POINT& p : o)
        box = {std::min(box.left, p.x), std::min(box.top, p.y), std::max(box.right, p.x), std::max(box.bottom, p.y)};
    return box;
}

int pageBits(CKvViewDoc& doc)
{
    DWORD bits = 0;
    doc.Page->GetBitCount(&bits);
    return int(bits);
}

// The piece as a new 1-bit DIB at a density (Q7RMTMLB ordinals 2 and 15).
int thresholdPiece(const kv::dib::ConstView& v, std::span<const uint8_t> piece, int density, std::vector<uint8_t>& out,
                   DocHost& host)
{
    // The library works on a writable copy, so the caller's piece stays as it was.
    std::vector<uint8_t> copy(piece.begin(), piece.end());
    auto w = kv::dib::view(std::span<uint8_t>(copy));
    if (!w)
        return failed(host, 259, -1);
    TmlbRecord src, mono;
    DWORD error = 0;
    if (!TmlbCreateImage(w->bitCount, w->bits, 2, &src.image, w->width, w->height, w->palette, w->paletteCount, 0,
                         w->header->biXPelsPerMeter, w->header->biYPelsPerMeter, 3, &error))
        return failed(host, (error >> 16) == kTmlbErrNoMemory ? 4353 : 259, -1);
    const TMLB_DEPTH_PARAM params{kTmlbMethodDensity, WORD(density), 0};
    if (!TmlbChangeDepth(&src.image, &mono.image, 1, &params, &error))
        return failed(host, 4353, -1);
    // A 1-bit row is padded to whole 4-byte words: a width of 33 gives (33 + 31) / 32 * 4 = 8
    // bytes.
    const size_t stride = (size_t(v.width) + 31) / 32 * 4;
    out.assign(40 + 8 + stride * size_t(v.height), 0);
    // Header and both palette entries come from the library's record; the fields that depend on
    // this buffer's layout are then set again.
    std::memcpy(out.data(), mono.image.info, 40 + 8);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(out.data());
    h->biSize = 40;
    h->biHeight = v.height;
    h->biClrUsed = 2;
    h->biSizeImage = DWORD(stride * size_t(v.height));
    // Rows are copied one by one because the library's row length may differ from the DIB's. The
    // shorter length is taken, and any rest of the row keeps its zeros.
    for (int32_t y = 0; y < v.height; ++y)
        std::memcpy(out.data() + 48 + size_t(y) * stride, mono.image.bits + size_t(y) * mono.image.rowBytes,
                    std::min<size_t>(stride, mono.image.rowBytes));
    return 0;
}

// The common end of a paste or drop: each outline (last first) placed on the page, its pixels cut by
// `cut`, fitted and added.
int placeIncoming(CKvViewDocs& docs, CKvViewDoc& doc, CKvViewEdit& edit, DocHost& host,
                  const std::vector<Outline>& outlines, double ratio,
                  const std::function<bool(std::size_t, std::vector<uint8_t>&)>& cut, int nothingPlaced)
{
    (void)docs;
    // Counts the pieces already floating as well, and refuses before the first new piece or file
    // is made.
    if (!pasteFits(int(outlines.size()), int(doc.Pieces.size())))
        return failed(host, 5648, 0);
    SIZE shown{};
    doc.Page->GetSize(&shown, TRUE);
    // Pieces from this index on belong to this call. A failure below removes just those and leaves
    // earlier pieces floating.
    const std::size_t first = doc.Pieces.size();
    // Going backwards puts the first outline on top: outlines A, B, C are stored as C, B, A, and
    // HitPiece searches from the end.
    for (std::size_t i = outlines.size(); i-- > 0;) {
        // An outline that cannot be placed is skipped; the others still go on.
        std::optional<Outline> placed = placeOutline(outlines[i], ratio, shown.cx, shown.cy);
        if (!placed)
            continue;
        std::vector<uint8_t> pixels;
        if (!cut(i, pixels)) {
            RemovePieces(doc, first);
            return 0;
        }
        // The target size comes from the placed outline, not from the cut pixels, so a piece from
        // another resolution is scaled when it is rendered.
        const RECT box = outlineBox(*placed);
        PastedPiece piece{std::move(*placed), {}};
        // 1 adds the piece, -1 gives up the whole paste, and -2, a declined density question,
        // leaves out only this outline.
        const int fit = FitPastedPiece(doc, pixels, box.right - box.left, box.bottom - box.top, piece.record, host);
        if (fit == -1) {
            RemovePieces(doc, first);
            return 0;
        }
        if (fit == -2)
            continue;
        doc.Pieces.push_back(std::move(piece));
    }
    if (doc.Pieces.size() == first)
        return failed(host, nothingPlaced, 0);
    // Set only once at least one piece was added. The undo record is told the index at which the
    // new pieces begin.
    doc.PendingPaste = true;
    edit.SetPasteUndo(first);
    return 1;
}

// Holds a plain pointer without owning the document, so an id must be unregistered before its
// document goes; otherwise findDragSource returns a dangling pointer.
struct DragSourceEntry {
    CKvViewDoc* doc;
    POINT origin;
};

// One map for the process, made on first use; an id has a meaning only in the process that
// registered it.
std::map<uint32_t, DragSourceEntry>& dragSources()
{
    static std::map<uint32_t, DragSourceEntry> sources;
    return sources;
}

} // namespace

// Fills `out` with the scaled rows alone, without header or palette; RenderPiece puts those in
// front. With `messages` false the same result codes come back silently.
int ScaleMonoPiece(SIZE intermediate, const BITMAPINFO* source, const uint8_t* pixels, std::vector<uint8_t>& out,
                   int colourClass, bool messages, DocHost& host)
{
    auto fail = [&](int number, int result) { return messages ? failed(host, number, result) : result; };
    if ((colourClass != 0 && colourClass != 1) || !source || !pixels)
        return fail(259, -1);
    const RGBQUAD black{0, 0, 0, 0}, white{255, 255, 255, 0};
    // The palette is built from the class, not read from the source: class 0 makes index 0 black,
    // class 1 makes it white.
    const RGBQUAD palette[2] = {colourClass == 0 ? black : white, colourClass == 0 ? white : black};
    const BITMAPINFOHEADER& h = source->bmiHeader;
    const size_t stride = (size_t(std::max<LONG>(intermediate.cx, 1)) + 31) / 32 * 4;
    try {
        out.assign(stride * size_t(std::max<LONG>(intermediate.cy, 1)), 0);
    } catch (const std::bad_alloc&) {
        return fail(4353, -4);
    }
    TmlbRecord src, scaled;
    DWORD error = 0;
    if (!TmlbCreateImage(1, const_cast<uint8_t*>(pixels), 2, &src.image, h.biWidth, std::abs(h.biHeight), palette, 2,
                         UINT(colourClass + 1), h.biXPelsPerMeter, h.biXPelsPerMeter, 3, &error))
        return fail((error >> 16) == kTmlbErrNoMemory ? 4353 : 259, (error >> 16) == kTmlbErrNoMemory ? -4 : -1);
    // The caller's vector is the scaling destination, so the rows land in it directly and need no
    // copy afterwards.
    scaled.image.bits = out.data();
    if (!TmlbScaleImage(&src.image, &scaled.image, 0, 0, h.biWidth, std::abs(h.biHeight), 0, 0, intermediate.cx,
                        intermediate.cy, &error))
        return fail((error >> 16) == kTmlbErrNoMemory ? 4353 : 259, (error >> 16) == kTmlbErrNoMemory ? -4 : -1);
    return 0;
}

// Reads the work file again on each call and scales from those stored pixels, so repeated resizing
// does not add up losses. How it scales depends on the depth: 1-bit in up to two steps, 4-bit by
// nearest pixel, 8 and 24-bit through the image library.
int RenderPiece(PieceRecord& piece, std::vector<uint8_t>& dib, bool display, DocHost& host)
{
    // The adjusted width is stored in the record, not just used here, so a later caller that needs
    // the exact size must set targetWidth again, as PlacePastedPieces does.
    if (display)
        piece.targetWidth = pieceRenderWidth(piece.targetWidth);
    // An outline with no width or height still renders as one pixel.
    const int32_t w = std::max(piece.targetWidth, 1), h = std::max(piece.targetHeight, 1);
    std::vector<uint8_t> info;
    if (const int r = ReadPieceHeader(piece.path, info, nullptr, host))
        return r;
    const int bits = reinterpret_cast<const BITMAPINFOHEADER*>(info.data())->biBitCount;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
        return failed(host, 259, -1);
    std::vector<uint8_t> source;
    if (const int r = readPieceDib(piece.path, source, host))
        return r;
    // Dereferenced without a test because readPieceDib succeeds only when the same bytes give a
    // valid view.
    const auto v = *kv::dib::view(std::span<const uint8_t>(source));
    // Offset of the pixels in the packed DIB: 40 + 4 * 2 = 48 with two palette entries, 40 + 4 *
    // 256 = 1064 with a full 8-bit palette.
    const size_t head = 40 + 4 * size_t(v.paletteCount);
    std::vector<uint8_t> result;
    if (bits == 1) {
        SIZE inter{};
        int step = 0;
        // Chooses an in-between size; the piece is first scaled to that and then, if it still
        // differs from the wanted size, reduced to it.
        if (ChooseReductionStep(v.width, v.height, w, h, inter, step) != 0)
            return failed(host, 259, -1);
        // Any non-zero channel in entry 0 gives class 1: a palette starting with white is class 1,
        // one starting with black, or no palette at all, is class 0.
        const int colourClass =
            v.paletteCount && (v.palette[0].rgbBlue | v.palette[0].rgbGreen | v.palette[0].rgbRed) ? 1 : 0;
        std::vector<uint8_t> rows;
        if (const int r = ScaleMonoPiece(inter, reinterpret_cast<const BITMAPINFO*>(source.data()),
                                         source.data() + head, rows, colourClass, true, host))
            return r;
        // Header and palette are taken over from the source, and only the size fields are changed
        // to the scaled rows.
        result.assign(head + rows.size(), 0);
        std::memcpy(result.data(), source.data(), head);
        auto* rh = reinterpret_cast<BITMAPINFOHEADER*>(result.data());
        rh->biWidth = inter.cx;
        rh->biHeight = inter.cy;
        rh->biSizeImage = DWORD(rows.size());
        std::memcpy(result.data() + head, rows.data(), rows.size());
        if (inter.cx != w || inter.cy != h) {
            // The reduction by the step's factor keeps thin dark strokes.
            auto reduced = kv::imagekit::resize(result, w, h, kv::imagekit::ResizeMode::Area);
            if (!reduced)
                return failed(host, 4353, -4);
            result = std::move(*reduced);
        }
    } else if (bits == 4) {
        // Nearest picks existing pixels, so each result is a valid palette index; averaging index
        // numbers would give unrelated colours.
        auto resized = kv::imagekit::resize(source, w, h, kv::imagekit::ResizeMode::Nearest);
        if (!resized)
            return failed(host, 4355, -4);
        result = std::move(*resized);
    } else {
        // Row length for 8 or 24 bits: a 24-bit width of 10 needs 30 bytes and gets (240 + 31) /
        // 32 * 4 = 32.
        const size_t stride = (size_t(bits) * size_t(w) + 31) / 32 * 4;
        try {
            result.assign(head + stride * size_t(h), 0);
        } catch (const std::bad_alloc&) {
            return -4;
        }
        TmlbRecord src, scaled;
        DWORD error = 0;
        scaled.image.bits = result.data() + head;
        // Scaling runs only when the source record was made, so one error test serves both calls.
        if (!TmlbCreateImage(UINT(bits), const_cast<uint8_t*>(v.bits), 2, &src.image, v.width, v.height, v.palette,
                             v.paletteCount, 0, 0, 0, 0, &error) ||
            !TmlbScaleImage(&src.image, &scaled.image, 0, 0, v.width, v.height, 0, 0, w, h, &error))
            return failed(host, (error >> 16) == kTmlbErrNoMemory ? 4353 : 259,
                          (error >> 16) == kTmlbErrNoMemory ? -4 : -1);
        std::memcpy(result.data(), source.data(), head);
        auto* rh = reinterpret_cast<BITMAPINFOHEADER*>(result.data());
        rh->biWidth = w;
        rh->biHeight = h;
        rh->biSizeImage = DWORD(stride * size_t(h));
    }
    // The image and the rendered size change only on success; after a failure the caller still
    // holds its former image.
    dib = std::move(result);
    piece.renderedWidth = w;
    piece.renderedHeight = h;
    return 0;
}

// Returns 1 when the piece was written, -1 on failure and -2 when the density question was
// declined. Depths other than 1, 4, 8 and 24, such as a 16-bit piece, end in -1.
int FitPastedPiece(CKvViewDoc& doc, std::span<const uint8_t> piece, int32_t width, int32_t height, PieceRecord& record,
                   DocHost& host)
{
    const auto v = kv::dib::view(piece);
    if (!v)
        return -1;
    const int t = pageBits(doc), m = int(v->bitCount);
    auto colour = [](int bits) { return bits == 1 || bits == 4 || bits == 8 || bits == 24; };
    std::vector<uint8_t> fitted;
    if (t == 1 && m != 1 && colour(m)) {
        const std::vector<uint8_t> shown(piece.begin(), piece.end());
        // Starts from 128. A negative answer means declined, and higher ones are capped at 255.
        const int density = host.askDensity(shown, 128);
        if (density < 0)
            return -2;
        if (const int r = thresholdPiece(*v, piece, std::min(density, 255), fitted, host))
            return r;
    } else if ((t == 1 && m == 1) || (t != 1 && colour(t) && colour(m))) {
        // The page's own colours: every pixel takes its nearest palette entry, without dithering.
        std::vector<RGBQUAD> palette;
        // Only pages of up to 8 bits need their palette for the conversion; for a 24-bit page it
        // stays empty.
        if (t <= 8) {
            DWORD count = 0;
            RGBQUAD* table = nullptr;
            doc.Page->GetColorCount(&count);
            doc.Page->GetPalette(&table);
            // A count of 0 stands for the full table, and a larger count is cut to it: a 4-bit
            // page with count 0 takes 16 entries, an 8-bit page never more than 256.
            if (table)
                palette.assign(table, table + std::min<DWORD>(count ? count : (1u << t), 1u << t));
            if (palette.empty())
                return failed(host, 4353, -1);
        }
        auto converted = kv::imagekit::colorResolution(piece, unsigned(t), palette);
        if (!converted)
            return failed(host, 4353, -1);
        fitted = std::move(*converted);
    } else {
        return -1;
    }
    // Nothing is scaled here: the pixels are handed over at their own size, and RenderPiece brings
    // them to this target.
    record.targetWidth = width;
    record.targetHeight = height;
    return WritePieceBitmapFile(record, reinterpret_cast<const BITMAPINFO*>(fitted.data()), nullptr, host) == 0 ? 1
                                                                                                                : -1;
}

int PasteFromClipboard(CKvViewDocs& docs, CKvViewDoc& doc, CKvViewEdit& edit, DocHost& host,
                       std::span<const uint8_t> dib, const std::optional<std::vector<uint8_t>>& outlineBlock)
{
    if (!doc.Page)
        return 0;
    // Runs before the clipboard data is checked, so even a paste that then fails with 5650 has
    // committed the edits and cleared the selection.
    edit.Commit(true, true, false);
    edit.Selection.clear();
    edit.Areas.clear();
    edit.SelectedPiece = -1;
    const auto picture = kv::dib::view(dib);
    std::optional<std::vector<Outline>> outlines;
    // A supplied outline block decides alone: if it yields no outlines the paste fails, without
    // falling back to the picture's full rectangle.
    if (outlineBlock)
        outlines = readOutlineFormat(*outlineBlock);
    else if (picture)
        outlines = std::vector<Outline>{rectangleOutline(RECT{0, 0, picture->width, picture->height})};
    if (!picture || !outlines)
        return failed(host, 5650, 0);
    DWORD pageDpi = 0, y = 0;
    doc.Page->GetResolution(&pageDpi, &y, TRUE);
    const int clipDpi = clipboardDpi(picture->header->biXPelsPerMeter);
    // A 200 dpi picture on a 400 dpi page gives 0.5. When either resolution is unknown (0), the
    // ratio is 1.
    const double ratio = clipDpi && pageDpi ? double(clipDpi) / double(pageDpi) : 1.0;
    return placeIncoming(
        docs, doc, edit, host, *outlines, ratio,
        [&](std::size_t i, std::vector<uint8_t>& pixels) {
            // CutPieceBox: the outline's box of the picture (outlines are relative to its
            // top-left).
            const RECT box = outlineBox((*outlines)[i]);
            // Cuts by the outline in picture pixels, not the placed one. The whole box is taken,
            // including what lies outside the shape; PastedPieceMask leaves that out when the
            // piece is burnt in.
            auto cut = kv::imagekit::trim(dib, box.left, box.top, box.right - box.left, box.bottom - box.top);
            if (!cut) {
                host.message(4353, 0, {});
                return false;
            }
            pixels = std::move(*cut);
            return true;
        },
        5649);
}

uint32_t registerDragSource(CKvViewDoc& doc, POINT origin)
{
    static uint32_t next = 0;
    // Runs from 1 to 0x7FFFFFFF and then starts again at 1, so 0 is never given out.
    next = next % 0x7FFFFFFF + 1;
    dragSources()[next] = {&doc, origin};
    return next;
}

void unregisterDragSource(uint32_t id) { dragSources().erase(id); }

// `origin` may be null, and it is written only when the id is found.
CKvViewDoc* findDragSource(uint32_t id, POINT* origin)
{
    const auto it = dragSources().find(id);
    if (it == dragSources().end())
        return nullptr;
    if (origin)
        *origin = it->second.origin;
    return it->second.doc;
}

// Describes the selection by outlines only; the pixels are fetched from the source document at the
// drop. An empty result means nothing is selected.
std::vector<uint8_t> RenderSelectionBlock(const CKvViewEdit& edit, uint32_t sourceId, POINT start)
{
    if (edit.Areas.shapes() == 0)
        return {};
    const RECT box = edit.Areas.bounds();
    DragBlock block;
    // All points are stored relative to the top-left of the selection's bounds: with bounds
    // starting at (100,50), a grab at (130,70) becomes (30,20).
    block.start = POINT{start.x - box.left, start.y - box.top};
    block.sourceDocument = sourceId;
    for (const RECT& r0 : edit.Areas.rects()) {
        const RECT r = normalized(r0);
        block.outlines.push_back(
            rectangleOutline(RECT{r.left - box.left, r.top - box.top, r.right - box.left, r.bottom - box.top}));
    }
    for (const auto& poly : edit.Areas.polygons()) {
        Outline o;
        for (const POINT& p : poly)
            o.push_back(POINT{p.x - box.left, p.y - box.top});
        block.outlines.push_back(std::move(o));
    }
    return writeDragBlock(block);
}

// Gives nothing when the block cannot be read, has no outlines, or names a source that is no
// longer registered or has no page.
std::optional<DropOutlines> BeginDrop(CKvViewDoc& target, std::span<const uint8_t> block, POINT at)
{
    const auto read = readDragBlock(block);
    if (!read || read->outlines.empty() || !target.Page)
        return std::nullopt;
    DropOutlines drop;
    drop.source = findDragSource(read->sourceDocument, &drop.origin);
    if (!drop.source || !drop.source->Page)
        return std::nullopt;
    DWORD from = 0, to = 0, y = 0;
    drop.source->Page->GetResolution(&from, &y, TRUE);
    target.Page->GetResolution(&to, &y, TRUE);
    // Dividing by this turns source pixels into target pixels: from 200 to 400 dpi it is 0.5, and
    // 100 source pixels become 200.
    const double ratio = from && to ? double(from) / double(to) : 1.0;
    // Keeps the grabbed point under the pointer. With start (30,20) and ratio 0.5 the grab is
    // (60,40); dropped at (500,500), the selection's corner shows at (440,460).
    const POINT grab{LONG(std::lround(read->start.x / ratio)), LONG(std::lround(read->start.y / ratio))};
    for (const Outline& o : read->outlines) {
        // The unscaled outline is kept for cutting from the source. It must keep the same index as
        // its `shown` twin, because FinishDrop pairs them by position.
        drop.relative.push_back(o);
        Outline shown;
        for (const POINT& p : o)
            shown.push_back(
                POINT{LONG(std::lround(p.x / ratio)) + at.x - grab.x, LONG(std::lround(p.y / ratio)) + at.y - grab.y});
        drop.shown.push_back(std::move(shown));
    }
    return drop;
}

// Only the shown outlines move; the relative ones still point at the source pixels. The page edges
// are not considered here.
void MoveDropOutlines(DropOutlines& drop, POINT delta)
{
    for (Outline& o : drop.shown)
        for (POINT& p : o) {
            p.x += delta.x;
            p.y += delta.y;
        }
}

int FinishDrop(CKvViewDocs& docs, CKvViewDoc& target, CKvViewEdit& edit, DocHost& host, const DropOutlines& drop,
               bool move)
{
    if (!drop.source || !target.Page)
        return 0;
    // With pieces already floating the commit is left out, and the dropped ones join them.
    if (target.Pieces.empty())
        edit.Commit(true, true, false);
    // Only a move within one document erases the old place; between documents the source stays
    // unchanged even with `move` set. The selection is still set during the erase and is cleared
    // just after it.
    if (drop.source == &target && move)
        edit.EraseMovedArea();
    edit.Areas.clear();
    edit.Selection.clear();
    // The ratio is 1 because BeginDrop already put the shown outlines into target pixels; scaling
    // again would change their size twice.
    return placeIncoming(
        docs, target, edit, host, drop.shown, 1.0,
        [&](std::size_t i, std::vector<uint8_t>& pixels) {
            return docs.GetSelectionImage(*drop.source, drop.relative[i], drop.origin, pixels);
        },
        5647);
}

RECT PieceBounds(const PastedPiece& piece) { return piece.outline.empty() ? RECT{} : outlineBox(piece.outline); }

int HitPiece(const CKvViewDoc& doc, POINT p)
{
    // Searches from the end, so that where pieces overlap the topmost one is hit.
    for (std::size_t i = doc.Pieces.size(); i-- > 0;)
        if (PtInOutline(doc.Pieces[i].outline, p))
            return int(i);
    return -1;
}

int BringPieceToTop(CKvViewDoc& doc, int index)
{
    if (index < 0 || std::size_t(index) >= doc.Pieces.size())
        return -1;
    // Shifts the pieces above down by one and keeps their order: index 1 of A, B, C, D gives A, C,
    // D, B and returns 3. Indices held from before may now name another piece.
    std::rotate(doc.Pieces.begin() + index, doc.Pieces.begin() + index + 1, doc.Pieces.end());
    return int(doc.Pieces.size()) - 1;
}

// Returns the distance really moved, which can be shorter than asked, or not zero for a zero delta
// when the piece lay outside the limits.
POINT MovePiece(CKvViewDoc& doc, int index, POINT delta)
{
    if (index < 0 || std::size_t(index) >= doc.Pieces.size() || !doc.Page)
        return {};
    SIZE shown{};
    doc.Page->GetSize(&shown, TRUE);
    PastedPiece& piece = doc.Pieces[std::size_t(index)];
    const RECT b = PieceBounds(piece);
    // The bounds stay at least 3 pixels inside: left and top at least 3, right and bottom at most
    // width - 4 and height - 4.
    auto limit = [](LONG d, LONG low, LONG high, LONG minEdge, LONG maxEdge) {
        // With the left edge at 10 and a delta of -20, the piece would end at -10, so the delta
        // becomes 3 - 10 = -7.
        if (low + d < minEdge)
            d = minEdge - low;
        // For a piece wider than the limits the left or top edge wins: on a 100-pixel page a piece
        // from 0 to 150 gets max(96 - 150, 3 - 0) = 3 and reaches past the far edge.
        if (high + d > maxEdge)
            d = std::max<LONG>(maxEdge - high, minEdge - low);
        return d;
    };
    const POINT d{limit(delta.x, b.left, b.right, 3, shown.cx - 4), limit(delta.y, b.top, b.bottom, 3, shown.cy - 4)};
    for (POINT& p : piece.outline) {
        p.x += d.x;
        p.y += d.y;
    }
    return d;
}

int HitPieceCorner(const CKvViewDoc& doc, int index, POINT p, int handleHalfSize)
{
    if (index < 0 || std::size_t(index) >= doc.Pieces.size())
        return -1;
    const RECT b = PieceBounds(doc.Pieces[std::size_t(index)]);
    // Corners count clockwise from the top left: 0 top left, 1 top right, 2 bottom right, 3 bottom
    // left. On a small piece whose handles overlap, the top left is tried first and the bottom
    // right second.
    for (int corner : {0, 2, 1, 3}) {
        const POINT c{corner == 0 || corner == 3 ? b.left : b.right, corner == 0 || corner == 1 ? b.top : b.bottom};
        if (std::abs(p.x - c.x) <= handleHalfSize && std::abs(p.y - c.y) <= handleHalfSize)
            return corner;
    }
    return -1;
}

bool ResizePiece(CKvViewDoc& doc, int index, const RECT& box, int corner)
{
    // A box without width or height is refused, since the outline would collapse and could not be
    // scaled back. A box with swapped edges passes.
    if (index < 0 || std::size_t(index) >= doc.Pieces.size() || box.left == box.right || box.top == box.bottom)
        return false;
    PastedPiece& piece = doc.Pieces[std::size_t(index)];
    // Taken before the loop, because the bounds change as soon as the first point is scaled.
    const RECT old = PieceBounds(piece);
    for (POINT& p : piece.outline)
        p = scaledPoint(p, old, box, corner);
    return true;
}

void DeletePiece(CKvViewDoc& doc, int index)
{
    if (index < 0 || std::size_t(index) >= doc.Pieces.size())
        return;
    std::error_code ec;
    // The work file goes with its piece; a failed removal is ignored and the piece is dropped all
    // the same.
    if (!doc.Pieces[std::size_t(index)].record.path.empty())
        std::filesystem::remove(doc.Pieces[std::size_t(index)].record.path, ec);
    doc.Pieces.erase(doc.Pieces.begin() + index);
    // Deleting the last piece ends the pending state; the flag is never switched on here.
    doc.PendingPaste = doc.PendingPaste && !doc.Pieces.empty();
}

// Drops the pieces from `first` to the top with their files: 0 clears them all, and an index at or
// past the end removes none.
void RemovePieces(CKvViewDoc& doc, std::size_t first)
{
    std::error_code ec;
    for (std::size_t i = first; i < doc.Pieces.size(); ++i)
        if (!doc.Pieces[i].record.path.empty())
            std::filesystem::remove(doc.Pieces[i].record.path, ec);
    if (first < doc.Pieces.size())
        doc.Pieces.erase(doc.Pieces.begin() + std::ptrdiff_t(first), doc.Pieces.end());
    doc.PendingPaste = doc.PendingPaste && !doc.Pieces.empty();
}

// Builds a 1-bit DIB as large as the page, in which set bits (white) mark the points inside the
// piece's outline. An empty outline gives a mask with no bit set.
std::vector<uint8_t> PastedPieceMask(CKvViewDoc& doc, const PastedPiece& piece)
{
    SIZE shown{};
    doc.Page->GetSize(&shown, TRUE);
    const int32_t w = std::max<LONG>(shown.cx, 0), h = std::max<LONG>(shown.cy, 0);
    const size_t stride = (size_t(w) + 31) / 32 * 4;
    std::vector<uint8_t> mask(48 + stride * size_t(h), 0);
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = w;
    header.biHeight = h;
    header.biPlanes = 1;
    header.biBitCount = 1;
    header.biSizeImage = DWORD(stride * size_t(h));
    std::memcpy(mask.data(), &header, sizeof header);
    const RGBQUAD palette[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    std::memcpy(mask.data() + 40, palette, sizeof palette);
    if (piece.outline.empty())
        return mask;
    const RECT b = PieceBounds(piece);
    // Both ends are included because the bounds are points of the outline; they are cut to the
    // page so that no write leaves the mask.
    for (int32_t y = std::max<LONG>(b.top, 0); y <= std::min<LONG>(b.bottom, h - 1); ++y) {
        // Rows are stored bottom-up: with a height of 100, page row 0 is stored as row 99.
        uint8_t* row = mask.data() + 48 + size_t(h - 1 - y) * stride;
        // The leftmost pixel is the highest bit: x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
        for (int32_t x = std::max<LONG>(b.left, 0); x <= std::min<LONG>(b.right, w - 1); ++x)
            if (PtInOutline(piece.outline, POINT{x, y}))
                row[x >> 3] = uint8_t(row[x >> 3] | (0x80 >> (x & 7)));
    }
    return mask;
}

// Burns the pieces in from the bottom up, so that upper ones cover lower ones. Each leaves the
// list once it is in the buffer; after a failure the failed piece and those above it remain with
// their files, while the earlier ones are already in the buffer.
bool PlacePastedPieces(CKvViewDoc& doc, BYTE* buffer, DocHost& host)
{
    while (!doc.Pieces.empty()) {
        PastedPiece& piece = doc.Pieces.front();
        RECT box = PieceBounds(piece);
        // Set again from the outline because moves and resizes do not update the record, and
        // rendering for display may have changed the width.
        piece.record.targetWidth = box.right - box.left;
        piece.record.targetHeight = box.bottom - box.top;
        std::vector<uint8_t> pixels;
        if (RenderPiece(piece.record, pixels, false, host) != 0)
            return false;
        const std::vector<uint8_t> mask = PastedPieceMask(doc, piece);
        DWORD detail = 0;
        if (doc.Page->PasteImage(&box, buffer, reinterpret_cast<const BITMAPINFO*>(pixels.data()),
                                 reinterpret_cast<const BITMAPINFO*>(mask.data()), &detail) != S_OK) {
            doc.LastDetail = detail;
            return failed(host, 4353, false);
        }
        std::error_code ec;
        // The file is deleted only after the page took the pixels, so a piece that failed can
        // still be rendered again.
        std::filesystem::remove(piece.record.path, ec);
        doc.Pieces.erase(doc.Pieces.begin());
    }
    return true;
}

} // namespace kvview
