// The filing layer's thumbnail maker and the service-side reducer.

#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvthumb.h"
#include "imaging/thumbnails/zuvthumb_p.h"
#include "imaging/thumbnails/zuvutil.h"

#include "platform/memory/memory.h"

#include <libexif/exif-data.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

namespace {

// The jpeg_error_mgr must stay the first member: libjpeg hands back only a pointer to it, and
// exifJpegFail casts that pointer to this struct to reach `jump`.
struct ExifJpegError {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

// libjpeg requires that error_exit does not return. The jump lands at the setjmp in
// zuv_ExifThumbnail, whose frame is still active during every decoder call.
void exifJpegFail(j_common_ptr info) { longjmp(reinterpret_cast<ExifJpegError*>(info->err)->jump, 1); }

// Entries in the colour table. An explicit biClrUsed wins over the depth; without it 1, 4 and 8
// bits give 2, 16 and 256, and deeper pages give 0, so their rows follow the header directly.
unsigned dibColours(const BITMAPINFOHEADER& h)
{
    if (h.biClrUsed)
        return h.biClrUsed;
    return h.biBitCount == 1 ? 2 : h.biBitCount == 4 ? 16 : h.biBitCount == 8 ? 256 : 0;
}

// Copies a packed DIB into the image's two blocks; -4 when a block is refused.
int takeDib(HGLOBAL dib, CZuvImage* out)
{
    const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
    if (!h)
        return -4;
    const unsigned long headerBytes = 40 + 4 * dibColours(*h);
    // Rows are padded to four bytes: a 1-bit row of 100 pixels takes (100 + 31) / 32 * 4 = 16
    // bytes. A negative height marks a top-down DIB and counts by its magnitude.
    const unsigned long pixelBytes = (unsigned long)((uint64_t(h->biWidth) * h->biBitCount + 31) / 32 * 4) *
                                     (unsigned long)(h->biHeight < 0 ? -h->biHeight : h->biHeight);
    IMVESSA_ERR e{};
    out->FreeMemory(3);
    // The block must cover its header as stored, the colour table and all rows before anything is
    // copied. GlobalSize may exceed the size asked for, so this is a lower bound, not an equality.
    if (GlobalSize(dib) < h->biSize + 4 * dibColours(*h) + pixelBytes ||
        out->GetMemory(CZuvImage::kPixelBlock, pixelBytes, e) != 1 ||
        out->GetMemory(CZuvImage::kHeaderBlock, headerBytes, e) != 1) {
        out->FreeMemory(3);
        GlobalUnlock(dib);
        return -4;
    }
    unsigned long size = 0;
    auto* header = static_cast<uint8_t*>(out->GetAddress(CZuvImage::kHeaderBlock, size, e));
    std::memcpy(header, h, 40);
    // The table is read after the source header's own length but written at offset 40. With a
    // 124-byte header the extra 84 bytes are dropped, which is why biSize is then set to 40.
    std::memcpy(header + 40, reinterpret_cast<const uint8_t*>(h) + h->biSize, headerBytes - 40);
    reinterpret_cast<BITMAPINFOHEADER*>(header)->biSize = 40;
    std::memcpy(out->GetAddress(CZuvImage::kPixelBlock, size, e),
                reinterpret_cast<const uint8_t*>(h) + h->biSize + 4 * dibColours(*h), pixelBytes);
    GlobalUnlock(dib);
    return 0;
}

// Service command 11: the DIB reduced until its longer side is at most `side`.
HGLOBAL reduceThroughService(CKvessaImageFile& lead, HGLOBAL dib, int side)
{
    // The source block stays the caller's to free, whether or not this works, and the result is a
    // second block to free. Call reports success as 1, unlike the object's other members, where 0
    // is success.
    IMG_MAKEDIB make{};
    make.ops.dib = dib;
    make.ops.scaleMode = 3;
    make.ops.scaleValue = side;
    return lead.Call(QVGD_CMD_MAKEDIB, &make) == 1 ? make.result : 0;
}

// A bi-level page whose two colours are not black and white, made into the thumbnail by the
// core (which keeps the colours); 1 when the page is black and white and left to the caller.
short colouredBilevel(HGLOBAL dib, int side, CZuvImage* out)
{
    const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(dib));
    if (!h)
        return -4;
    short r = 1;
    // Exactly two table entries are required, because the test of the colours is given a
    // two-colour table. Any other page keeps r at 1.
    if (h->biBitCount == 1 && dibColours(*h) == 2 &&
        !zuv::isPlainTwoColour(reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(h) + h->biSize))) {
        r = zuv_thumb_core(h, side, side, out, nullptr, nullptr, nullptr);
        // Folding other core errors into -5 also keeps a core result of 1 from being read as "left
        // to the caller".
        if (r != 0 && r != -4)
            r = -5;
    }
    GlobalUnlock(dib);
    return r;
}

// Lends the caller's object or makes one for the length of a call. Only an object made here is
// deleted, on whichever return path is taken.
struct TemporaryLead {
    CKvessaImageFile* object = nullptr;
    bool owned = false;
    ~TemporaryLead()
    {
        if (owned)
            zuv_DeleteLead(object);
    }
    bool get(void* lead, CWnd* owner)
    {
        object = static_cast<CKvessaImageFile*>(lead);
        if (!object) {
            object = static_cast<CKvessaImageFile*>(zuv_NewLead(owner));
            owned = object != nullptr;
        }
        return object != nullptr;
    }
};

}  // namespace

// Decodes the JPEG thumbnail kept in an Exif block into a packed 24-bit DIB. 0 and `noMemory`
// false when there is none or it cannot be read; the main image is never touched.
HGLOBAL zuv::zuv_ExifThumbnail(const char* path, bool& noMemory)
{
    noMemory = false;
    ExifData* exif = exif_data_new_from_file(path);
    if (!exif)
        return 0;
    volatile HGLOBAL dib = 0;  // read again after a decoding error jumps back
    if (exif->data && exif->size) {
        jpeg_decompress_struct cinfo{};
        ExifJpegError err{};
        cinfo.err = jpeg_std_error(&err.mgr);
        err.mgr.error_exit = exifJpegFail;
        // Set before the decompressor is created, since creation can already fail. An error in any
        // later decoder call arrives here, and the result is 0 with `noMemory` still false, so a
        // damaged thumbnail counts as a missing one.
        if (setjmp(err.jump)) {
            jpeg_destroy_decompress(&cinfo);
            if (dib) {
                GlobalFree(dib);
                dib = 0;
            }
        } else {
            jpeg_create_decompress(&cinfo);
            jpeg_mem_src(&cinfo, exif->data, exif->size);
            jpeg_read_header(&cinfo, TRUE);
            // DIB pixels are stored blue, green, red. This must come after jpeg_read_header, which
            // sets the default colour space, and before decompression starts.
            cinfo.out_color_space = JCS_EXT_BGR;
            jpeg_start_decompress(&cinfo);
            const uint32_t w = cinfo.output_width, h = cinfo.output_height;
            const size_t stride = (size_t(w) * 24 + 31) / 32 * 4;
            // GHND clears the block, so the header fields not set below, such as compression and
            // resolution, are zero.
            if (w && h)
                dib = GlobalAlloc(GHND, 40 + stride * h);
            auto* header = dib ? static_cast<BITMAPINFOHEADER*>(GlobalLock(dib)) : nullptr;
            if (!header) {
                noMemory = w && h;
                if (dib)
                    GlobalFree(dib);
                dib = 0;
                jpeg_destroy_decompress(&cinfo);
            } else {
                header->biSize = 40;
                header->biWidth = LONG(w);
                header->biHeight = LONG(h);
                header->biPlanes = 1;
                header->biBitCount = 24;
                uint8_t* bits = reinterpret_cast<uint8_t*>(header) + 40;
                while (cinfo.output_scanline < h) {
                    // A positive biHeight means bottom-up rows: with h = 120 the first scanline
                    // goes to row 119 and the last to row 0. jpeg_read_scanlines advances
                    // output_scanline, which ends the loop.
                    JSAMPROW row = bits + size_t(h - 1 - cinfo.output_scanline) * stride;
                    jpeg_read_scanlines(&cinfo, &row, 1);
                }
                jpeg_finish_decompress(&cinfo);
                jpeg_destroy_decompress(&cinfo);
                GlobalUnlock(dib);
            }
        }
    }
    // Released only now because jpeg_mem_src reads the thumbnail in place from exif->data.
    exif_data_unref(exif);
    return dib;
}

// Tries the Exif thumbnail first, then the page through the service, and finally brings the longer
// side to exactly `side`. Returns 0, -1 for bad arguments, -4 for no object or memory, and -5 when
// reading or scaling fails.
extern "C" int zuv_THM_MkThumbData2(const char* path, short page, int side, int, CZuvImage* out, CWnd* owner,
                                    ZUV_FILEINF* info, void* lead, int)
{
    if (!path || !out || side < 1)
        return -1;
    TemporaryLead object;
    if (!object.get(lead, owner))
        return -4;
    CKvessaImageFile& file = *object.object;
    file.ReleasePage();
    if (file.FileInfo(path, page) != 0)
        return -5;
    // These values describe the page in the file, not the thumbnail, and are filled in before any
    // picture is made, so they can be set even when the call then fails.
    if (info) {
        info->totalPages = static_cast<uint16_t>(file.TotalPages());
        info->colourBits = static_cast<int16_t>(file.BitsPerPixel());
        info->paperCode = static_cast<uint8_t>(
            zuv_FLGetPapersz(file.Width(), file.Height(), file.XResolution(), file.YResolution()));
        info->width = static_cast<uint32_t>(file.Width());
        info->height = static_cast<uint32_t>(file.Height());
    }
    bool noMemory = false;
    HGLOBAL dib = zuv::zuv_ExifThumbnail(path, noMemory);
    if (noMemory)
        return -4;
    // If the service cannot reduce the Exif thumbnail, dib becomes 0 and the page itself is read
    // below.
    if (dib) {
        const HGLOBAL reduced = reduceThroughService(file, dib, side);
        GlobalFree(dib);
        dib = reduced;
    }
    if (!dib) {
        // The service reduces a bi-level page to grey levels of black and white whatever its two
        // colours are: such a page is read whole, and only a black-and-white one goes on to the
        // service's reduction; other pairs of colours take the thumbnail core's colour road.
        const bool bilevel = file.BitsPerPixel() == 1;
        IMG_PAGEIO io{};
        if (std::strlen(path) >= sizeof io.path)
            return -5;
        std::strcpy(io.path, path);
        io.page = page;
        io.reductionMode = bilevel ? 0 : 3;
        io.reductionStep = bilevel ? 0 : side;
        if (file.Call(QVGD_CMD_GETDIB, &io) != 1 || !io.dib)
            return -5;
        // An annotation block that comes with the page is freed here, as only the picture is used;
        // the value 0xFFFFFFFF is not passed to GlobalFree.
        if (io.annotation && io.annotation != HGLOBAL(0xFFFFFFFF))
            GlobalFree(io.annotation);
        dib = io.dib;
        if (bilevel) {
            const short coloured = colouredBilevel(dib, side, out);
            // Anything but 1 is final: either the core has already filled `out` at the wanted
            // size, or it failed. Both skip the copy and the fitting below.
            if (coloured != 1) {
                GlobalFree(dib);
                return coloured;
            }
            const HGLOBAL reduced = reduceThroughService(file, dib, side);
            GlobalFree(dib);
            dib = reduced;
            if (!dib)
                return -5;
        }
    }
    const int taken = takeDib(dib, out);
    GlobalFree(dib);
    if (taken != 0)
        return taken;
    IMVESSA_ERR e{};
    unsigned long size = 0;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(out->GetAddress(CZuvImage::kHeaderBlock, size, e));
    const long w = h->biWidth, ht = h->biHeight;
    // The service only brings the longer side down to at most `side`, so a smaller picture still
    // has to be enlarged.
    if ((w >= ht ? w : ht) == side)
        return 0;
    // With side 200 a 100 x 50 picture gets fh = 200 * 50 / 100 = 100, so 200 x 100. A very narrow
    // one can round to 0, as 1000 x 5 at side 100 does, and is then given 1 pixel.
    long fw = side, fh = side;
    if (w < ht)
        fw = long(int64_t(side) * w / ht);
    else
        fh = long(int64_t(side) * ht / w);
    CZuvImage fitted;
    if (zuv_THM_ResizeData(out, int(fw ? fw : 1), int(fh ? fh : 1), &fitted) != 0)
        return -5;
    *out = fitted;  // takes the blocks over
    return 0;
}

// Reduces the image in place. Apart from -4 for no object or no memory to pack it, failures give
// -1, including a -4 from takeDib.
extern "C" int zuv_THM_ResizeDataUseQvgd(CZuvImage* image, int side, int, void* lead, CWnd* owner)
{
    if (!image || side < 1)
        return -1;
    TemporaryLead object;
    if (!object.get(lead, owner))
        return -4;
    IMVESSA_ERR e{};
    unsigned long headerSize = 0, pixelSize = 0;
    const void* header = image->GetAddress(CZuvImage::kHeaderBlock, headerSize, e);
    const void* bits = image->GetAddress(CZuvImage::kPixelBlock, pixelSize, e);
    if (!header || !bits)
        return -1;
    // The header block ends with the colour table, so putting the pixel block straight after it
    // gives the packed DIB that the service takes.
    const HGLOBAL packed = GlobalAlloc(GMEM_MOVEABLE, headerSize + pixelSize);
    auto* p = packed ? static_cast<uint8_t*>(GlobalLock(packed)) : nullptr;
    if (!p) {
        if (packed)
            GlobalFree(packed);
        return -4;
    }
    std::memcpy(p, header, headerSize);
    std::memcpy(p + headerSize, bits, pixelSize);
    GlobalUnlock(packed);
    const HGLOBAL reduced = reduceThroughService(*object.object, packed, side);
    GlobalFree(packed);
    // Up to here the image has only been read, so a failed reduction leaves it as it was; takeDib
    // is what replaces its blocks.
    if (!reduced)
        return -1;
    const int taken = takeDib(reduced, image);
    GlobalFree(reduced);
    return taken == 0 ? 0 : -1;
}
