// TIFF pages written again in the coding their file stored them in.

#include "filing/control/zuvpagecoding_p.h"

#include "imaging/plugins/imgentry.h"
#include "imaging/thumbnails/zuvlead.h"
#include "platform/memory/memory.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace zuvctl {

namespace {

// The page held by the image-file object (a JPEG page as the service decoded it, then changed)
// coded as a JPEG stream at the coding the page had, its sampling turned with it: the header of
// the page to store. False when the page is not of 8 or 24 bits or cannot be coded.
bool codeJpeg(HGLOBAL dib, const kv::imagekit::tiff::JpegCoding& coding, int quarters, IMG_PAGEIO2& page,
              HeldBlock& data)
{
    // The block stays locked until the guard below goes out of scope, so each later return, early
    // or not, unlocks it.
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(dib));
    if (!bytes) return false;
    struct Unlock {
        HGLOBAL h;
        ~Unlock() { GlobalUnlock(h); }
    } unlock {dib};
    BITMAPINFOHEADER h;
    std::memcpy(&h, bytes, sizeof h);
    // A negative biHeight marks a DIB stored top-down. It is widened to 64 bits before the sign
    // change, because the lowest 32-bit value has no positive counterpart.
    const int64_t width = h.biWidth, height = h.biHeight < 0 ? -int64_t(h.biHeight) : h.biHeight;
    if ((h.biBitCount != 24 && h.biBitCount != 8) || width < 1 || height < 1) return false;
    // In an 8-bit DIB a biClrUsed of 0 stands for the full palette of 256 entries. A 24-bit page
    // counts no palette.
    const size_t colours = h.biBitCount == 8 ? (h.biClrUsed ? h.biClrUsed : 256) : 0;
    // DIB rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which gives 4 words or 16
    // bytes for 15 bytes of colour.
    const size_t stride = ((size_t(width) * h.biBitCount + 31) / 32) * 4;
    const size_t rowsAt = h.biSize + 4 * colours;
    // Header, palette and rows must all lie inside the block, since the loops below read it
    // without further checks.
    if (colours > 256 || rowsAt + stride * size_t(height) > GlobalSize(dib)) return false;
    // Rows top-down in blue-green-red, an 8-bit page through its palette.
    std::vector<uint8_t> rows(size_t(width) * 3 * size_t(height));
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* from = bytes + rowsAt + stride * size_t(h.biHeight < 0 ? y : height - 1 - y);
        uint8_t* to = &rows[size_t(y) * size_t(width) * 3];
        if (h.biBitCount == 24) {
            std::memcpy(to, from, size_t(width) * 3);
            continue;
        }
        const uint8_t* palette = bytes + h.biSize;
        // A palette entry is 4 bytes, of which the first three are blue, green and red. An index
        // beyond a short palette takes its last entry.
        for (int64_t x = 0; x < width; ++x)
            std::memcpy(to + 3 * x, palette + 4 * std::min<size_t>(from[x], colours - 1), 3);
    }
    kv::imagekit::jpeg::EncodeOptions o;
    o.quality = coding.quality > 0 ? coding.quality : 75;
    o.jfif = false;
    o.fullChroma = coding.hSampling == 1 && coding.vSampling == 1;
    // An odd number of quarter turns exchanges the page's axes, so 2 x 1 sampling becomes 1 x 2. A
    // half turn keeps it.
    o.hSampling = quarters % 2 ? coding.vSampling : coding.hSampling;
    o.vSampling = quarters % 2 ? coding.hSampling : coding.vSampling;
    std::vector<uint8_t> out;
    if (!kv::imagekit::jpeg::encode(rows.data(), size_t(width) * 3, uint32_t(width), uint32_t(height), o, out) ||
        !(data.h = BlockOf(out)))
        return false;
    page = IMG_PAGEIO2 {};
    page.kind = IMG_KIND_JPEG;
    // The page only refers to the block. The caller's holder owns it and must outlive the save.
    page.raw = data.h;
    page.rawSize = uint32_t(out.size());
    page.orientation = 1;
    page.header = h;
    page.header.biHeight = int32_t(height);
    page.header.biBitCount = 24;
    page.header.biClrUsed = 0;
    return true;
}

} // namespace

HeldBlock::~HeldBlock()
{
    if (h) GlobalFree(h);
}

HGLOBAL BlockOf(const std::vector<uint8_t>& bytes)
{
    const HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    void* p = h ? GlobalLock(h) : nullptr;
    if (!p) {
        if (h) GlobalFree(h);
        return 0;
    }
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

TiffPageCodings::TiffPageCodings(const char* path) : m_path(path)
{
    kv::imagekit::tiff::FileSource source;
    if (source.open(m_path) == 0) m_codings = kv::imagekit::tiff::codings(source);
}

int TiffPageCodings::Save(CKvessaImageFile& lead, int page, int quarters, const std::string& work, int into,
                          bool workFile) const
{
    // Pages count from 1, so page 3 uses m_codings[2]. A page outside the list, as when the file
    // could not be read, gets a default coding.
    const kv::imagekit::tiff::StripCoding coding =
        page >= 1 && size_t(page) <= m_codings.size() ? m_codings[size_t(page - 1)] : kv::imagekit::tiff::StripCoding {};
    switch (coding.compression) {
    case 6:
    case 7: {
        kv::imagekit::tiff::JpegCoding jpeg;
        kv::imagekit::tiff::FileSource source;
        // The file is opened again here, so it must still hold the original page. If its JPEG
        // parameters cannot be read, the page goes to the general save below instead of failing.
        if (source.open(m_path) != 0 || !kv::imagekit::tiff::jpegCoding(source, page, jpeg)) break;
        // Both blocks are freed on return, after SaveStoredPage has used the coded one.
        HeldBlock data, dib {lead.CopyPage()};
        IMG_PAGEIO2 coded {};
        return dib.h && codeJpeg(dib.h, jpeg, quarters, coded, data) ? lead.SaveStoredPage(work.c_str(), coded, into, workFile)
                                                                    : CKvessaImageFile::kFailed;
    }
    case 5:
    case 8:
    case 32946:
        return lead.SaveLosslessPage(work.c_str(), coding.compression, coding.predictor, into > 1, into, workFile);
    default:
        break;
    }
    return lead.SavePage(work.c_str(), lead.SameFormatCode(), into > 1, into, workFile);
}

} // namespace zuvctl
