// The page object's pixel slots: reading and writing rows of the pixel storage, erasing under a
// mask, pasting under a mask, and cropping.
#include "imaging/container/ifio/page/imagepage_p.h"

#include "imaging/family/V7azovur/v7azovur.h"
#include "imaging/container/ifio/page/pagebitmap.h"
#include "imaging/container/outp/q7rmoutp.h"
#include "platform/fileops/fileops.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace kv::ifio {

namespace {

// Rounds a row up to whole 4-byte units: 10 pixels of 24 bits are 240 bits, (240 + 31) / 32 gives
// 8 units, so 32 bytes. The 64-bit width keeps the product from overflowing for wide pages.
size_t strideOf(int64_t width, int bits) { return size_t(((width * bits + 31) / 32) * 4); }

// A packed 1-bit bitmap's rows, when its header says 1 bit and the given size.
const BYTE* maskRows(const BITMAPINFO* mask, int32_t w, int32_t h)
{
    const BITMAPINFOHEADER& m = mask->bmiHeader;
    if (m.biBitCount != 1 || m.biWidth != w || (m.biHeight != h && m.biHeight != -h) || m.biCompression != BI_RGB)
        return nullptr;
    // A colour count of 0 means the full palette, which is two entries at 1 bit. The rows follow
    // the palette, so a 40-byte header with two entries puts them at byte 48.
    const DWORD colours = m.biClrUsed ? m.biClrUsed : 2;
    if (colours > 2)
        return nullptr;
    return reinterpret_cast<const BYTE*>(mask) + m.biSize + 4 * colours;
}

// Turns rows (stored orientation) by the page's rotation, the way the display shows them
// (toDisplay) or back. Quarter turns as CPageBitmap makes them: displayed 90 is Rotate90 of the
// stored rows, and Rotate270 brings it back.
int turn(CPageBitmap& out, const CPageBitmap& in, DWORD rotation, bool toDisplay)
{
    // A quarter turn is undone by the opposite quarter turn, while 180 is its own inverse and
    // needs no direction.
    switch (rotation) {
    case 90:
        return toDisplay ? out.Rotate90(in) : out.Rotate270(in);
    case 180:
        return out.Rotate180(in);
    case 270:
        return toDisplay ? out.Rotate270(in) : out.Rotate90(in);
    // Rotation 0 ends here too, so callers test for it first and use their rows as they are.
    default:
        return -1;
    }
}

// Copies pixel (sx, sy) of one row set to (dx, dy) of another of the same depth.
void copyPixel(const BYTE* src, size_t srcStride, int32_t sx, int32_t sy, BYTE* dst, size_t dstStride, int32_t dx,
               int32_t dy, int bits)
{
    // The coordinates are not checked here; the caller has to clip them to both row sets first.
    const BYTE* s = src + size_t(sy) * srcStride;
    BYTE* d = dst + size_t(dy) * dstStride;
    switch (bits) {
    case 1: {
        // The leftmost pixel is the top bit of its byte: sx = 10 reads byte 1 with mask 0x80 >> 2,
        // which is 0x20. Only the one target bit is changed, so the neighbouring pixels in the
        // byte survive.
        const bool set = s[sx >> 3] & (0x80 >> (sx & 7));
        const BYTE bit = BYTE(0x80 >> (dx & 7));
        d[dx >> 3] = set ? BYTE(d[dx >> 3] | bit) : BYTE(d[dx >> 3] & ~bit);
        break;
    }
    case 4: {
        // The even pixel sits in the high half of the byte: sx = 5 reads the low half of byte 2.
        // The other half of the target byte is kept.
        const BYTE v = (sx & 1) ? (s[sx >> 1] & 0x0F) : (s[sx >> 1] >> 4);
        BYTE& t = d[dx >> 1];
        t = (dx & 1) ? BYTE((t & 0xF0) | v) : BYTE((t & 0x0F) | (v << 4));
        break;
    }
    default: {
        // From 8 bits up a pixel is whole bytes: at 24 bits n is 3 and pixel 5 starts at byte 15.
        const size_t n = size_t(bits / 8);
        std::memcpy(d + size_t(dx) * n, s + size_t(sx) * n, n);
        break;
    }
    }
}

bool maskBit(const BYTE* rows, size_t stride, int32_t x, int32_t y)
{
    // EraseMask passes stride 0 and y 0 because its pointer already stands at the row;
    // pasteDisplayed passes the real stride and row.
    return rows[size_t(y) * stride + size_t(x >> 3)] & (0x80 >> (x & 7));
}

} // namespace

DWORD CImagePage::storeWholePage(const BYTE* buffer, size_t stride, int32_t rows)
{
    // "r+b" updates an existing file without emptying it, so the bytes in front of rowsOffset(),
    // the headers of a bitmap page, stay as they are. It fails when the file is missing.
    File f(std::fopen(storageFile().c_str(), "r+b"));
    if (!f)
        return kDetailWritePixels;
    if (std::fseek(f.get(), long(rowsOffset()), SEEK_SET) != 0)
        return kDetailWritePixels;
    const size_t bytes = stride * size_t(rows);
    if (bytes && std::fwrite(buffer, 1, bytes, f.get()) != bytes)
        return kDetailWritePixels;
    // fwrite may only have filled the stream's buffer, so a full disk can show up first at the
    // flush. The closer drops fclose's result, which makes this the last place to notice it.
    if (std::fflush(f.get()) != 0)
        return kDetailWritePixels;
    return 0;
}

// Hands out the area in stored orientation: m_rotation is not applied, and rect->top counts from
// the first row in the file. The buffer needs one row of the area's width, padded to 4 bytes, for
// each row of the rectangle.
HRESULT CImagePage::ReadImage(RECT* rect, BYTE* buffer, DWORD, DWORD* detail)
{
    if (!storageExists()) {
        setDetail(detail, kDetailNoWorkFile);
        return E_FAIL;
    }
    // The area must lie on the page: the rows are counted from the rectangle alone.
    if (!rect || !buffer || !m_info || rect->left < 0 || rect->top < 0 || rect->right <= rect->left ||
        rect->bottom <= rect->top || rect->right > width() || rect->bottom > height()) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    const int bpp = bitCount();
    const int32_t rows = rect->bottom - rect->top;
    const uint64_t areaBits = uint64_t(rect->right - rect->left) * unsigned(bpp);
    const size_t outStride = size_t((areaBits + 31) / 32 * 4);
    const size_t fileStride = this->fileStride();
    // Pixels need not start on a byte. At 1 bit, left 13 and right 29 start in byte 1 of the row
    // with a shift of 5; the 16 pixels fill 2 data bytes but touch 3 in the file, so rowBytes is 3
    // and outStride 4.
    const uint64_t start = uint64_t(rect->top) * fileStride + uint64_t(rect->left) * unsigned(bpp) / 8 + rowsOffset();
    const unsigned shift = unsigned((uint64_t(rect->left) * unsigned(bpp)) % 8);
    const size_t dataBytes = size_t((areaBits + 7) / 8);
    const size_t rowBytes = dataBytes + (shift ? 1 : 0);
    std::vector<BYTE> work;
    try {
        // Either size can be the larger: 32 shifted 1-bit pixels read 5 bytes but give 4, while 8
        // unshifted ones read 1 and give 4. Bytes past rowBytes are not written again and stay
        // zero as padding.
        work.assign(std::max(rowBytes, outStride), 0);
    } catch (const std::bad_alloc&) {
        setDetail(detail, kDetailNoMemory);
        return E_FAIL;
    }
    // Rows are read a batch at a time (a read and a seek per row are thousands of system calls
    // for a colour page) into a buffer small enough to stay in the cache.
    const int fd = ::open(storageFile().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        setDetail(detail, kDetailReadPixels);
        return E_FAIL;
    }
    // Closes the descriptor on each of the returns below, the failing ones included.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // A batch is about 256 KiB: a stride of 1000 bytes gives 262 rows. The lower bound of 1 keeps
    // the loop moving when a single row is larger than that.
    const int32_t batchRows = int32_t(std::clamp<uint64_t>((uint64_t(256) << 10) / fileStride, 1, uint64_t(rows)));
    std::vector<BYTE> batch;
    for (int32_t y0 = 0; y0 < rows; y0 += batchRows) {
        const int32_t n = std::min(batchRows, rows - y0);
        // The last row of a batch counts only the bytes it needs, not its full stride, so the read
        // does not ask for data beyond the area.
        const size_t want = size_t(n - 1) * fileStride + rowBytes;
        size_t have = 0;
        try {
            batch.resize(want);
        } catch (const std::bad_alloc&) {
            setDetail(detail, kDetailNoMemory);
            return E_FAIL;
        }
        const off_t at = off_t(start + uint64_t(y0) * fileStride);
        // pread may deliver less than asked or be interrupted by a signal, so it is repeated from
        // where it stopped.
        while (have < want) {
            const ssize_t got = ::pread(fd, batch.data() + have, want - have, at + off_t(have));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                setDetail(detail, kDetailReadPixels);
                return E_FAIL;
            }
            // The end of the file is not an error yet; the check of each row below decides whether
            // the missing bytes mattered.
            if (got == 0)
                break;
            have += size_t(got);
        }
        for (int32_t k = 0; k < n; ++k) {
            const size_t from = size_t(k) * fileStride;
            const size_t got = have > from ? std::min(rowBytes, have - from) : 0;
            // The extra byte of a shifted row may lie past the last row of the file.
            if (got < dataBytes) {
                setDetail(detail, kDetailReadPixels);
                return E_FAIL;
            }
            std::memcpy(work.data(), batch.data() + from, got);
            // work still holds the previous row, so an extra byte that the file did not supply has
            // to be cleared before it is shifted in.
            std::fill(work.begin() + ptrdiff_t(got), work.begin() + ptrdiff_t(rowBytes), BYTE(0));
            // Moves the first wanted pixel to the top bit. With a shift of 5, each byte takes its
            // own low 3 bits and the top 5 bits of the next one. Depths of 8 bits and more have
            // shift 0 and skip this.
            if (shift)
                for (size_t i = 0; i + 1 < rowBytes; ++i)
                    work[i] = BYTE((work[i] << shift) | (work[i + 1] >> (8 - shift)));
            std::memcpy(buffer + size_t(y0 + k) * outStride, work.data(), outStride);
        }
    }
    return S_OK;
}

// The pending mirror, deskew and despeckle work in the caller's buffer, in that order, and the
// result is then stored. They treat the buffer as the whole page in stored orientation, whatever
// the rectangle says. The storage and the rectangle are tested only afterwards, so a failed call
// can leave the buffer changed.
HRESULT CImagePage::WriteImage(RECT* rect, RECT*, BYTE* buffer, DWORD, DWORD* detail)
{
    if (!rect || !buffer || !m_info) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    const int32_t w = width(), h = height();
    const int bpp = bitCount();
    const size_t stride = fileStride();
    // 1. The pending mirror. Its axis is one of the displayed picture: on a page shown turned by
    // a quarter, the stored picture's axes are the other way round.
    if (m_mirror == 0 || m_mirror == 1) {
        const bool quarter = m_rotation == 90 || m_rotation == 270;
        // On an upright page mirror 0 gives the vertical axis and 1 the horizontal one. At 90 or
        // 270 the comparison flips both: mirror 0 then calls kyouzou_x_jiku and mirror 1
        // kyouzou_y_jiku.
        const bool aboutVertical = (m_mirror == 0) != quarter;
        if (aboutVertical)
            kyouzou_y_jiku(buffer, w, h, INT(stride), bpp);
        else
            kyouzou_x_jiku(buffer, w, h, INT(stride), bpp);
    }
    // 2. Deskew: the straightened page is larger; its middle, the page's own size, is kept.
    if (m_deskew) {
        // The buffer is both source and target of DeSkew, so it needs room for the enlarged
        // result, not only for the page.
        INT ow = 0, oh = 0, os = 0;
        double angle = 0;
        if (DeSkew(buffer, w, h, INT(stride), buffer, &ow, &oh, &os, &angle, m_polarity) < 0)
            return E_FAIL;
        const size_t newStride = size_t(os);
        // Half of the surplus is cut on each side, with the column rounded down to a multiple of 4
        // bytes: strides of 120 and 100 give 10, hence 8. Heights of 140 and 100 start at row 20.
        // Both subtractions rely on the result being no smaller than the page.
        const size_t column = ((newStride - stride) / 2) & ~size_t(3);
        const size_t firstRow = size_t(oh - h) / 2;
        // Source and target overlap in the one buffer, hence memmove. Going upwards is needed:
        // each target row ends before the source of the next row begins, so no row is overwritten
        // before it has been moved.
        for (int32_t y = 0; y < h; ++y)
            std::memmove(buffer + size_t(y) * stride, buffer + (firstRow + size_t(y)) * newStride + column, stride);
    }
    // 3. Despeckle; what it finds to clean does not decide the call.
    if (m_despeckle)
        DeSpeck(buffer, w, h, INT(stride), m_polarity);
    // 4. Store the area's rows (callers pass the whole page).
    if (!storageExists()) {
        setDetail(detail, kDetailNoWorkFile);
        return E_FAIL;
    }
    if (rect->left < 0 || rect->top < 0 || rect->right <= rect->left || rect->bottom <= rect->top ||
        rect->right > w || rect->bottom > h) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    const size_t areaStride = strideOf(rect->right - rect->left, bpp);
    const uint64_t start = uint64_t(rect->top) * stride + uint64_t(rect->left) * unsigned(bpp) / 8 + rowsOffset();
    File f(std::fopen(storageFile().c_str(), "r+b"));
    if (!f || fseeko(f.get(), off_t(start), SEEK_SET) != 0) {
        setDetail(detail, kDetailWritePixels);
        return E_FAIL;
    }
    // The rows go out in one piece with no seek between them, which fits rows as wide as the page.
    const size_t bytes = areaStride * size_t(rect->bottom - rect->top);
    if (std::fwrite(buffer, 1, bytes, f.get()) != bytes || std::fflush(f.get()) != 0) {
        setDetail(detail, kDetailWritePixels);
        return E_FAIL;
    }
    return S_OK;
}

// The rectangle is not used; the mask alone picks the pixels, and it must cover the whole page as
// displayed. The buffer holds the whole page in stored orientation, is changed in place and then
// replaces all rows of the storage.
HRESULT CImagePage::EraseMask(RECT*, BYTE* buffer, const BITMAPINFO* mask, DWORD* detail)
{
    if (!storageExists()) {
        setDetail(detail, kDetailNoWorkFile);
        return E_FAIL;
    }
    if (!buffer || !mask || !m_info) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    const int32_t w = width(), h = height();
    const bool quarter = m_rotation == 90 || m_rotation == 270;
    // A page stored as 200 by 100 and shown at 90 or 270 needs a mask of 100 by 200.
    const int32_t dw = quarter ? h : w, dh = quarter ? w : h;
    const BYTE* rows = maskRows(mask, dw, dh);
    if (!rows) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    // The mask, in stored orientation.
    CPageBitmap shown, stored;
    const size_t maskStride = strideOf(dw, 1);
    if (m_rotation != 0) {
        // The cast only satisfies Attach: turn takes this bitmap as a const source and writes to
        // the other one.
        shown.Attach(dw, dh, 1, INT(maskStride), const_cast<BYTE*>(rows));
        if (turn(stored, shown, m_rotation, false) != 0) {
            setDetail(detail, kDetailNoMemory);
            return E_FAIL;
        }
        // From here rows points into stored, which is why that bitmap is declared outside this
        // block and lives until the erasing is done.
        rows = stored.pixels();
    }
    const size_t mStride = strideOf(w, 1);
    const size_t stride = fileStride();
    const int bpp = bitCount();
    BYTE white = 0;
    if (bpp == 4 || bpp == 8) {
        // White is the palette entry with the largest sum of red, green and blue: (192, 192, 192)
        // with 576 beats (255, 255, 0) with 510. On a tie the first entry wins, and with no
        // entries index 0 is used.
        int best = -1;
        for (DWORD i = 0; i < m_colours; ++i) {
            const RGBQUAD& q = m_info->bmiColors[i];
            const int sum = q.rgbRed + q.rgbGreen + q.rgbBlue;
            if (sum > best) {
                best = sum;
                white = BYTE(i);
            }
        }
    }
    // The first byte of an RGBQUAD is blue; 0xFF there is taken to mean that a 0 bit is white.
    // Erasing then clears the masked bits, otherwise it sets them: row 0xF0 under mask 0x3C
    // becomes 0xC0 or 0xFC.
    const bool entry0White = reinterpret_cast<const BYTE*>(m_info->bmiColors)[0] == 0xFF;
    for (int32_t y = 0; y < h; ++y) {
        BYTE* row = buffer + size_t(y) * stride;
        const BYTE* m = rows + size_t(y) * mStride;
        switch (bpp) {
        case 1:
            for (size_t i = 0; i < size_t(w + 7) / 8; ++i)
                row[i] = entry0White ? BYTE(row[i] & ~m[i]) : BYTE(row[i] | m[i]);
            break;
        // Multiplying by 17 repeats the index in both halves of the byte: 7 becomes 0x77. The last
        // pixel of an odd width has no partner and keeps its value.
        case 4:
            // A byte holds two pixels and is whitened only when both are under the mask.
            for (int32_t x = 0; x < w; x += 2)
                if (maskBit(m, 0, x, 0) && x + 1 < w && maskBit(m, 0, x + 1, 0))
                    row[x >> 1] = BYTE(white * 17);
            break;
        case 8:
            for (int32_t x = 0; x < w; ++x)
                if (maskBit(m, 0, x, 0))
                    row[x] = white;
            break;
        // These depths have no palette index to look up; white is every colour byte at 0xFF.
        default: {
            const size_t n = size_t(bpp / 8);
            for (int32_t x = 0; x < w; ++x)
                if (maskBit(m, 0, x, 0))
                    std::memset(row + size_t(x) * n, 0xFF, n);
            break;
        }
        }
    }
    if (const DWORD d = storeWholePage(buffer, stride, h)) {
        setDetail(detail, d);
        return E_FAIL;
    }
    return S_OK;
}

// Works without scaling: pixel (c, k) of the image lands at the same place inside the rectangle.
// The mask spans the whole displayed page, not just the rectangle, and rows must already be in
// displayed orientation. All checks come before the first pixel is changed, so false means the
// rows are untouched.
bool CImagePage::pasteDisplayed(RECT* rect, BYTE* rows, const BITMAPINFO* image, const BITMAPINFO* mask,
                                DWORD* detail)
{
    const int32_t w = width(), h = height();
    const int bpp = bitCount();
    const bool quarter = m_rotation == 90 || m_rotation == 270;
    const int32_t dw = quarter ? h : w, dh = quarter ? w : h;
    const BYTE* maskBits = maskRows(mask, dw, dh);
    const BITMAPINFOHEADER& ih = image->bmiHeader;
    const int32_t iw = rect->right - rect->left, ihgt = rect->bottom - rect->top;
    // The image may be larger than the rectangle but not smaller, as nothing is stretched. Since
    // ihgt must be positive, the height test also turns away top-down images, whose height is
    // negative.
    if (!maskBits || ih.biBitCount != bpp || ih.biCompression != BI_RGB || ih.biWidth < iw || ih.biHeight < ihgt ||
        iw <= 0 || ihgt <= 0) {
        setDetail(detail, kDetailArgument);
        return false;
    }
    // A count of 0 means a full palette up to 8 bits, such as 16 entries at 4 bits, and none
    // above. The limit of 256 bounds the offset at which the rows are looked for.
    const DWORD imageColours = ih.biClrUsed ? ih.biClrUsed : (bpp <= 8 ? (1u << bpp) : 0);
    if (imageColours > 256) {
        setDetail(detail, kDetailArgument);
        return false;
    }
    const BYTE* imageRows = reinterpret_cast<const BYTE*>(image) + ih.biSize + 4 * imageColours;
    const size_t imageStride = strideOf(ih.biWidth, bpp);
    // 1-bit pictures of the other polarity are inverted into the page's.
    std::vector<BYTE> inverted;
    // Differing first palette bytes mean that a 0 bit stands for different colours in the two
    // pictures. The image is const, so a copy is inverted.
    if (bpp == 1 && imageColours >= 1 &&
        reinterpret_cast<const BYTE*>(image->bmiColors)[0] != reinterpret_cast<const BYTE*>(m_info->bmiColors)[0]) {
        try {
            inverted.assign(imageRows, imageRows + imageStride * size_t(ih.biHeight));
        } catch (const std::bad_alloc&) {
            setDetail(detail, kDetailNoMemory);
            return false;
        }
        for (BYTE& b : inverted)
            b = BYTE(~b);
        imageRows = inverted.data();
    }
    const size_t rowsStride = strideOf(dw, bpp);
    const size_t maskStride = strideOf(dw, 1);
    // The rectangle is top-down; rows, mask and image are bottom-up.
    for (int32_t k = 0; k < ihgt; ++k) {
        // With a page height of 100, top 10 and bottom 30, k runs from 0 to 19 and y from 70 to
        // 89. The image's first row, its lowest, thus lands on top-down row 29, the last one
        // inside the rectangle.
        const int32_t y = dh - rect->bottom + k;
        // Parts of the rectangle that lie off the page are skipped, not refused, so an object
        // hanging over the edge can still be pasted.
        if (y < 0 || y >= dh)
            continue;
        for (int32_t c = 0; c < iw; ++c) {
            const int32_t x = rect->left + c;
            if (x < 0 || x >= dw || !maskBit(maskBits, maskStride, x, y))
                continue;
            copyPixel(imageRows, imageStride, c, k, rows, rowsStride, x, y, bpp);
        }
    }
    return true;
}

// The rectangle, image and mask are in displayed orientation, the buffer in stored orientation. A
// turned page is therefore turned to the display, painted and turned back before the whole page is
// stored; an upright one is painted directly in the buffer. If the paste is refused, neither
// buffer nor file has changed.
HRESULT CImagePage::PasteImage(RECT* rect, BYTE* buffer, const BITMAPINFO* image, const BITMAPINFO* mask,
                               DWORD* detail)
{
    if (!storageExists()) {
        setDetail(detail, kDetailNoWorkFile);
        return E_FAIL;
    }
    if (!rect || !buffer || !image || !mask || !m_info) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    const int32_t w = width(), h = height();
    const int bpp = bitCount();
    const size_t stride = fileStride();
    CPageBitmap page, shown, back;
    BYTE* rows = buffer;
    if (m_rotation != 0) {
        page.Attach(w, h, bpp, INT(stride), buffer);
        if (turn(shown, page, m_rotation, true) != 0) {
            setDetail(detail, kDetailNoMemory);
            return E_FAIL;
        }
        rows = shown.pixels();
    }
    if (!pasteDisplayed(rect, rows, image, mask, detail))
        return E_FAIL;
    if (m_rotation != 0) {
        if (turn(back, shown, m_rotation, false) != 0) {
            setDetail(detail, kDetailNoMemory);
            return E_FAIL;
        }
        // Copied row by row because the bitmap has its own row size, while the buffer keeps the
        // file's stride.
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(buffer + size_t(y) * stride, back.pixels() + size_t(y) * size_t(back.rowBytes()), stride);
    }
    if (const DWORD d = storeWholePage(buffer, stride, h)) {
        setDetail(detail, d);
        return E_FAIL;
    }
    return S_OK;
}

namespace {

// Moves an object by (-dx, -dy): its rectangle, and the points of a line object.
void moveObject(ANNOTOBJ* o, LONG dx, LONG dy)
{
    // Both edges move by the same amount, so the size stays: with dx = 50, left 120 and right 180
    // become 70 and 130.
    o->rect.left -= dx;
    o->rect.right -= dx;
    o->rect.top -= dy;
    o->rect.bottom -= dy;
    // Line points move by the same distance as the rectangle, so the line keeps its place within
    // it.
    if (isLineType(o->type)) {
        auto* l = reinterpret_cast<ANNOTOBJ_LINE*>(o);
        for (WORD i = 0; i < l->pointCount; ++i) {
            l->points[i].x -= dx;
            l->points[i].y -= dy;
        }
    }
}

} // namespace

// The pixels are the finished cut-out, in rows padded to 4 bytes; the rectangle supplies only its
// size, and the objects move by the offset. The files are written before the members change, so a
// failed call leaves the header, the bitmap info and the objects as they were.
HRESULT CImagePage::Crop(RECT* rect, const POINT* offset, const BYTE* pixels, DWORD, DWORD keepCount,
                         const DWORD* keepList, DWORD* detail)
{
    if (!storageExists()) {
        setDetail(detail, kDetailNoWorkFile);
        return E_FAIL;
    }
    if (!rect || !pixels || !m_info || rect->right <= rect->left || rect->bottom <= rect->top ||
        (keepCount && !keepList)) {
        setDetail(detail, kDetailArgument);
        return E_FAIL;
    }
    const int32_t nw = rect->right - rect->left, nh = rect->bottom - rect->top;
    const int bpp = bitCount();
    const size_t stride = strideOf(nw, bpp);
    const size_t rowsBytes = stride * size_t(nh);

    // The new header and bitmap info.
    BITMAPINFO* info = static_cast<BITMAPINFO*>(std::malloc(kBitmapInfoBlock));
    if (!info) {
        setDetail(detail, kDetailNoMemory);
        return E_FAIL;
    }
    // Copying the whole block brings the palette along; only the size fields differ afterwards.
    std::memcpy(info, m_info, kBitmapInfoBlock);
    info->bmiHeader.biWidth = nw;
    info->bmiHeader.biHeight = nh;
    info->bmiHeader.biSizeImage = DWORD(rowsBytes);
    BITMAPFILEHEADER fh = m_fileHeader;
    // All three fields are set afresh, as the bitmap is built from this header for KVP pages too.
    // The bytes on disk read "BM". With a 14-byte file header and 48 bytes of info, the rows start
    // at 62.
    fh.bfType = 0x4D42;
    fh.bfOffBits = DWORD(sizeof(BITMAPFILEHEADER) + m_infoSize);
    fh.bfSize = DWORD(fh.bfOffBits + rowsBytes);
    std::string bmp;
    try {
        bmp.reserve(fh.bfOffBits + rowsBytes);
        bmp.append(reinterpret_cast<const char*>(&fh), sizeof fh);
        bmp.append(reinterpret_cast<const char*>(info), m_infoSize);
        bmp.append(reinterpret_cast<const char*>(pixels), rowsBytes);
    } catch (const std::bad_alloc&) {
        std::free(info);
        setDetail(detail, kDetailNoMemory);
        return E_FAIL;
    }

    if (!isKvp()) {
        // The bitmap page's image file is replaced whole.
        if (!kv::fileops::writeFileAtomic(m_imageFile, bmp)) {
            std::free(info);
            setDetail(detail, kDetailWritePixels);
            return E_FAIL;
        }
    } else {
        // The one-page KVP file is written anew from a bitmap of the cut-out. The writer puts the
        // new container in place only once it is complete, so on any failure the old page stays
        // as it was: the pixel file is replaced only after the container.
        const std::filesystem::path bmpFile = newWorkFile();
        // An empty name means there is no work file, and the steps after it are then skipped
        // through ok.
        bool ok = !bmpFile.empty() && kv::fileops::writeFileAtomic(bmpFile, bmp).has_value();
        if (ok) {
            OwnerWindow* owner = ownerWindowObject();
            ok = zuv_kvpmk(owner, bmpFile.c_str(), m_imageFile.c_str(), 1, 1) == 0;
        }
        if (!bmpFile.empty())
            (void)kv::fileops::removeFile(bmpFile);
        if (ok)
            ok = kv::fileops::writeFileAtomic(m_pixelFile, std::string_view(reinterpret_cast<const char*>(pixels),
                                                                            rowsBytes))
                     .has_value();
        if (!ok) {
            std::free(info);
            setDetail(detail, kDetailWritePixels);
            return E_FAIL;
        }
    }
    std::free(m_info);
    m_info = info;
    // For a bitmap page rowsOffset() takes bfOffBits from this header, so it has to match the file
    // just written.
    m_fileHeader = fh;

    // Objects: those in the keep list move with the cut; every other one is deleted.
    const LONG dx = offset ? offset->x : 0, dy = offset ? offset->y : 0;
    // Runs from the end because erasing shifts only the later entries, which are already done; i
    // thus remains the object's original 1-based index, the one the keep list uses. An empty list
    // deletes every object.
    for (size_t i = m_objects.size(); i >= 1; --i) {
        bool keep = false;
        for (DWORD k = 0; k < keepCount && !keep; ++k)
            keep = keepList[k] == i;
        if (keep) {
            moveObject(m_objects[i - 1], dx, dy);
        } else {
            std::free(m_objects[i - 1]);
            m_objects.erase(m_objects.begin() + ptrdiff_t(i - 1));
        }
    }
    return S_OK;
}

} // namespace kv::ifio
