// Device bitmaps for display made from DIBs, and read back into image memory blocks.

#include "imaging/thumbnails/zuvutil.h"

#include "platform/ui/bitmap.h"

#include <d7ovazav.h>
#include <r7azazod.h>

#include <cstring>
#include <new>
#include <vector>

namespace {

// The suite palette's bracket: opened for the call, closed on every return.
struct PaletteSession {
    PaletteSession() { D7PalBegin(); }
    ~PaletteSession() { D7PalEnd(); }
};

}  // namespace

// Makes a display bitmap from a DIB, choosing the way by its depth. It returns -1 for missing
// arguments or another depth and -4 when no bitmap could be made; *out is set only on success. The
// caller then owns the bitmap and gives it back through zuv_DelCBitmap.
extern "C" short zuv_MkCBitmap(CWnd* window, CBitmap** out, BITMAPINFO* header, const void* bits)
{
    PaletteSession session;
    if (!window || !header || !out)
        return -1;
    const BITMAPINFOHEADER& h = header->bmiHeader;
    // A count of 0 stands for the full table of the depth. At 24 bits it means no table, so the
    // rows follow the header directly.
    unsigned colours = h.biClrUsed;
    if (!colours)
        colours = h.biBitCount == 1 ? 2 : h.biBitCount == 4 ? 16 : h.biBitCount == 8 ? 256 : 0;
    // The table is found through biSize, not a fixed 40, so longer headers work too.
    const auto* table = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(header) + h.biSize);
    // Without a rows pointer the rows follow the colour table in the same block.
    const auto* rows = static_cast<const BYTE*>(bits ? bits : static_cast<const void*>(table + colours));
    CBitmap* made = nullptr;
    switch (h.biBitCount) {
    case 1:
        made = R7MakeBilevelBitmap(window, rows, h.biWidth, h.biHeight, table[0].rgbBlue != 0 ? 1 : 0);
        break;
    case 4: {
        made = new (std::nothrow) CBitmap;
        // A negative height marks rows stored from the top; bitmap size and line count need its
        // absolute value.
        if (made && made->CreateCompatibleBitmap(h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight)) {
            D7PalRealise(2);
            const UINT lines = UINT(h.biHeight < 0 ? -h.biHeight : h.biHeight);
            // SetDIBits returns the number of lines it set, and a partly filled bitmap counts as a
            // failure.
            if (SetDIBits(*made, 0, lines, rows, header, DIB_RGB_COLORS) != int(lines)) {
                delete made;
                made = nullptr;
            }
        } else {
            delete made;
            made = nullptr;
        }
        break;
    }
    case 8:
    case 24:
        made = R7MakeBitmap(window, rows, h.biWidth, h.biHeight, h.biBitCount == 8 ? 3 : 4, LONG(colours), table,
                            D7PalReset() != 1);
        break;
    default:
        return -1;
    }
    if (!made)
        return -4;
    *out = made;
    return 0;
}

extern "C" short zuv_DelCBitmap(CGdiObject* bitmap)
{
    // A null pointer is accepted and also gives 0.
    if (bitmap) {
        bitmap->DeleteObject();
        delete bitmap;
    }
    return 0;
}

extern "C" short zuv_CBitmapToDIB(CWnd*, CBitmap* bitmap, CZuvImage* out, int trueColour)
{
    BITMAP size{};
    if (!bitmap || !out || bitmap->GetBitmap(&size) == 0)
        return -1;
    PaletteSession session;
    const WORD bits = trueColour ? 24 : 8;
    const unsigned long headerBytes = trueColour ? 40 : 40 + 256 * 4;
    // Rows are padded to 4 bytes: 10 pixels at 24 bits are 240 bits, which take 32 bytes.
    const unsigned long pixelBytes = (unsigned long)((size_t(bits) * size_t(size.bmWidth) + 31) / 32 * 4) *
                                     (unsigned long)size.bmHeight;
    IMVESSA_ERR e{};
    // What the image held before is given up first, so a later failure leaves it empty, not with
    // its old picture.
    out->FreeMemory(3);
    if (out->GetMemory(CZuvImage::kHeaderBlock, headerBytes, e) != 1 ||
        out->GetMemory(CZuvImage::kPixelBlock, pixelBytes, e) != 1) {
        out->FreeMemory(3);
        return -1;
    }
    unsigned long got = 0;
    auto* info = static_cast<BITMAPINFO*>(out->GetAddress(CZuvImage::kHeaderBlock, got, e));
    void* rows = out->GetAddress(CZuvImage::kPixelBlock, got, e);
    BITMAPINFOHEADER& h = info->bmiHeader;
    h.biSize = 40;
    h.biWidth = size.bmWidth;
    h.biHeight = size.bmHeight;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = 0;
    h.biClrUsed = 0;
    D7PalRealise(2);
    // Without a rows pointer this call copies no pixels and only completes the header information.
    GetDIBits(*bitmap, 0, UINT(size.bmHeight), nullptr, info, DIB_RGB_COLORS);
    // Only the 8-bit header block has room for a table behind its 40 bytes; at 24 bits this write
    // would run past its end.
    if (!trueColour)
        D7PalSuiteColours(1, reinterpret_cast<RGBQUAD*>(reinterpret_cast<uint8_t*>(info) + 40));
    if (GetDIBits(*bitmap, 0, UINT(size.bmHeight), rows, info, DIB_RGB_COLORS) != size.bmHeight) {
        out->FreeMemory(3);
        return -1;
    }
    return 0;
}
