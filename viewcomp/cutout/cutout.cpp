/*
 * Cuts a page image into the rectangles of a grid and hands them out in global memory, either as
 * bare coordinates or as one BMP file per piece. A session first loads its image from a memory
 * block or a file; both ways end in loadDib, which builds a new grid for the image's size. setUp
 * must follow the load, since it places that grid from the profile and keeps the resolutions that
 * ok needs to write the grid back. ok and cancel both deliver through store.
 */
#include "viewcomp/cutout/cutout.h"

#include "platform/base/log.h"
#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"
#include "platform/profile/profile.h"

#include <cstring>
#include <span>

namespace kv::cutout {

// A colour count given in the header wins over the one derived from the depth. Without it, 1 plane
// of 4 bits gives 16, and a depth such as 24 gives 0, meaning no colour table.
int colourCount(const BITMAPINFOHEADER& h)
{
    if (h.biClrUsed != 0)
        return h.biClrUsed > 0x7FFFFFFF ? 0 : int(h.biClrUsed);
    switch (unsigned(h.biPlanes) * unsigned(h.biBitCount)) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

// Builds a whole BMP file in a new global block, which the caller owns. Bottom-up two-colour
// bitmaps alone are taken: a zero or negative height is refused.
HGLOBAL makeBmpBlock(const BITMAPINFO& info, const void* bits, std::size_t bitsAvailable, int& result)
{
    // Set first so that each early return reports the failure.
    result = kResultFail;
    const BITMAPINFOHEADER& h = info.bmiHeader;
    const int colours = colourCount(h);
    if (colours != 2 || h.biWidth <= 0 || h.biHeight <= 0 || !bits)
        return 0;
    // Rows are padded to 32 bits: a width of 33 gives (33 + 31) / 32 * 4 = 8 bytes. The 64-bit
    // arithmetic keeps the products below from overflowing.
    const uint64_t stride = (uint64_t(h.biWidth) + 31) / 32 * 4;
    const uint64_t pixels = stride * uint64_t(h.biHeight);
    // The copy at the end reads this many bytes from the caller's buffer, so a header claiming
    // more than is there must stop here.
    if (uint64_t(h.biWidth) * uint64_t(h.biHeight) > imagekit::kMaxPixels || pixels > bitsAvailable) {
        log::warning("cutout", "the bitmap's header does not match its pixel block");
        return 0;
    }
    // 14 bytes of file header and 40 of info header make 54; two colours of 4 bytes each put the
    // pixels at 62.
    const uint32_t offset = 54 + 4 * uint32_t(colours);
    const uint64_t total = offset + pixels;
    const HGLOBAL block = GlobalAlloc(GHND, total);
    if (!block)
        return 0;
    auto* p = static_cast<uint8_t*>(GlobalLock(block));
    if (!p) {
        GlobalFree(block);
        return 0;
    }
    BITMAPFILEHEADER file{};
    file.bfType = 0x4D42;
    file.bfSize = DWORD(total);
    file.bfOffBits = offset;
    std::memcpy(p, &file, sizeof file);
    std::memcpy(p + 14, &h, 40);
    std::memcpy(p + 54, info.bmiColors, 4 * size_t(colours));
    std::memcpy(p + offset, bits, pixels);
    GlobalUnlock(block);
    result = 0;
    return block;
}

// The one-by-one grid only holds the place until loadDib knows the image's size.
CutoutSession::CutoutSession(CutoutArgs args) : m_args(std::move(args)), m_grid(1, 1, m_args.limits) {}

// A refused image leaves the previous grid and image in place, as both are replaced only after the
// checks.
int CutoutSession::loadDib(std::vector<uint8_t> dib)
{
    auto v = kv::dib::view(std::span<const uint8_t>(dib));
    if (!v)
        return kResultImage;
    // The minimum cell must fit the image: the grid keeps at least one cell in each direction.
    if (m_args.limits.minimum <= 0 || m_args.limits.minimum > v->width || m_args.limits.minimum > v->height)
        return kResultFail;
    m_grid = DivGrid(v->width, v->height, m_args.limits);
    m_dib = std::move(dib);
    return 0;
}

// Takes over the block: it is freed on every path, so the caller must not use it afterwards.
int CutoutSession::loadBlock(HGLOBAL block)
{
    const std::size_t size = GlobalSize(block);
    auto* p = static_cast<const uint8_t*>(GlobalLock(block));
    if (!p) {
        GlobalFree(block);
        return kResultImage;
    }
    auto page = imagekit::loadPage(std::span<const uint8_t>(p, size), 1);
    GlobalUnlock(block);
    GlobalFree(block);
    if (!page) {
        log::warning("cutout", "the bitmap cannot be loaded: " + page.error().message);
        return kResultImage;
    }
    return loadDib(std::move(*page));
}

int CutoutSession::loadFile(const std::string& path)
{
    auto page = imagekit::loadPage(path, 1);
    if (!page) {
        log::warning("cutout", "the image file cannot be loaded: " + page.error().message);
        return kResultImage;
    }
    // The header is copied out below, so the page must be at least that long.
    if (page->size() < sizeof(BITMAPINFOHEADER))
        return kResultImage;
    BITMAPINFOHEADER h;
    std::memcpy(&h, page->data(), sizeof h);
    if (colourCount(h) != 2) {
        log::warning("cutout", "the image file is not a two-colour image");
        return kResultImage;
    }
    return loadDib(std::move(*page));
}

// The keys and the section must stay the same as those ok writes, or the grid is not found at the
// next start.
ProfileGrid CutoutSession::profileGrid() const
{
    const std::string& f = m_args.profilePath;
    const char* s = section();
    ProfileGrid p;
    p.dimHorz = profile::readInt(f, s, "DimHorz", 1560);
    p.dimVert = profile::readInt(f, s, "DimVert", 936);
    p.rectLeft = profile::readInt(f, s, "RectLeft", 0);
    p.rectTop = profile::readInt(f, s, "RectTop", 0);
    p.rectRight = profile::readInt(f, s, "RectRight", 0);
    p.rectBottom = profile::readInt(f, s, "RectBottom", 0);
    p.xRes = profile::readInt(f, s, "XRes", 0);
    p.yRes = profile::readInt(f, s, "YRes", 0);
    return p;
}

ProfileWindow CutoutSession::profileWindow() const
{
    const std::string& f = m_args.profilePath;
    const char* s = section();
    ProfileWindow w;
    w.left = profile::readInt(f, s, "WndLeft", 0);
    w.top = profile::readInt(f, s, "WndTop", 0);
    w.width = profile::readInt(f, s, "WndWidth", 0);
    w.height = profile::readInt(f, s, "WndHeight", 0);
    w.zoomed = profile::readInt(f, s, "Zoomed", 0);
    return w;
}

void CutoutSession::setUp(int zoom)
{
    m_dpiX = dpiOfPelsPerMeter(m_args.xPelsPerMeter);
    m_dpiY = dpiOfPelsPerMeter(m_args.yPelsPerMeter);
    m_grid.setUp(profileGrid(), m_dpiX, m_dpiY, zoom);
}

// Returns the piece as a BMP file in its own global block, owned by the receiver, or 0 if any step
// fails.
HGLOBAL CutoutSession::savePiece(const GridRect& r) const
{
    auto piece = imagekit::trim(m_dib, r.left, r.top, r.width(), r.height());
    if (!piece)
        return 0;
    imagekit::SaveOptions options;
    options.format = imagekit::kFormatBmp;
    auto file = imagekit::encodePage(*piece, options);
    if (!file)
        return 0;
    const HGLOBAL h = GlobalAlloc(GHND, file->size());
    void* p = h ? GlobalLock(h) : nullptr;
    if (!p) {
        if (h)
            GlobalFree(h);
        return 0;
    }
    std::memcpy(p, file->data(), file->size());
    GlobalUnlock(h);
    return h;
}

// Fills one block with an entry per piece: 16 bytes for four coordinates, 4 for a handle. Any
// other output kind leaves the entry size 0 and ends in kResultFail with no block and a count of
// 0.
int CutoutSession::store(const std::vector<GridRect>& pieces, int32_t& count, HGLOBAL& result)
{
    count = int32_t(pieces.size());
    std::size_t entry = 0;
    if (m_args.outputKind == kOutputRects)
        entry = 16;
    else if (m_args.outputKind == kOutputBitmaps)
        entry = 4;
    const HGLOBAL block = entry ? GlobalAlloc(GHND, entry * pieces.size()) : 0;
    result = block;
    auto* p = block ? static_cast<uint8_t*>(GlobalLock(block)) : nullptr;
    if (!p) {
        if (block)
            GlobalFree(block);
        result = 0;
        count = 0;
        return kResultFail;
    }
    if (m_args.outputKind == kOutputRects) {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const int32_t v[4] = {pieces[i].left, pieces[i].top, pieces[i].right, pieces[i].bottom};
            std::memcpy(p + 16 * i, v, 16);
        }
    } else {
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            const HGLOBAL piece = savePiece(pieces[i]);
            if (!piece) {
                GlobalUnlock(block);
                // The block stays in result with the handles made so far. If the third piece
                // fails, i is 2, so count is 2 and the log names piece 3.
                count = int32_t(i);
                log::warning("cutout", "piece " + std::to_string(i + 1) + " cannot be trimmed or saved");
                return kResultImage;
            }
            std::memcpy(p + 4 * i, &piece, 4);
        }
    }
    GlobalUnlock(block);
    return kResultOk;
}

int CutoutSession::ok(int32_t& count, HGLOBAL& result, const ProfileWindow& window)
{
    // The profile is written only once the pieces are delivered, so a failed store leaves the
    // remembered grid as it was.
    const int rc = store(m_grid.pieces(), count, result);
    if (rc != kResultOk)
        return rc;
    const ProfileGrid g = m_grid.profileValues(m_dpiX, m_dpiY);
    const std::string& f = m_args.profilePath;
    const char* s = section();
    profile::WriteScope scope(f);
    auto put = [&](const char* key, int32_t v) { (void)profile::writeString(f, s, key, std::to_string(v)); };
    put("DimHorz", g.dimHorz);
    put("DimVert", g.dimVert);
    put("RectLeft", g.rectLeft);
    put("RectTop", g.rectTop);
    put("RectRight", g.rectRight);
    put("RectBottom", g.rectBottom);
    put("XRes", g.xRes);
    put("YRes", g.yRes);
    put("WndLeft", window.left);
    put("WndTop", window.top);
    put("WndWidth", window.width);
    put("WndHeight", window.height);
    put("Zoomed", window.zoomed);
    // Failing to remember the grid is only logged, because the caller already has its pieces.
    if (auto st = scope.close(); !st)
        log::warning("cutout", "the grid cannot be remembered in " + f + ": " + st.error().message);
    return kResultOk;
}

// Cancelling still hands back the whole image as a single piece when it came from memory and
// takeBits is 1. The code is then kResultCancel with a count of 1, unless the store itself fails
// and its own code is returned. Otherwise result is left untouched.
int CutoutSession::cancel(int32_t& count, HGLOBAL& result)
{
    if (!m_args.fromMemory || m_args.takeBits != 1) {
        count = 0;
        return kResultCancel;
    }
    const int rc = store({GridRect{0, 0, width(), height()}}, count, result);
    return rc == kResultOk ? kResultCancel : rc;
}

} // namespace kv::cutout
