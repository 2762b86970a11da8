// The exported maker with its own scaling core: pages come through the image-file object, then
// resolutions are corrected and fax pages squared before the core scales them.

#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvthumb.h"
#include "imaging/thumbnails/zuvthumb_p.h"
#include "imaging/thumbnails/zuvutil.h"

#include "imaging/family/Q7RMTMLB/q7rmtmlb.h"
#include "platform/fileops/fileops.h"
#include "platform/imagekit/imagekit.h"
#include "platform/memory/memory.h"

#include <libexif/exif-data.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <strings.h>
#include <vector>

namespace zuv {

// A fax page in normal mode (about 204 x 98 dpi) is stretched to twice its height so that its
// pixels are square; the vertical resolution becomes the horizontal one. The stretched rows and
// their header are returned in `rows` and `header` (colour table included).
bool zuv_SquareFaxPixels(const BITMAPINFOHEADER& h, const void* bits, std::vector<uint8_t>& header,
                         std::vector<uint8_t>& rows)
{
    TMLB_IMAGE src{}, dst{};
    DWORD err = 0;
    const auto* palette = reinterpret_cast<const RGBQUAD*>(reinterpret_cast<const uint8_t*>(&h) + h.biSize);
    if (!TmlbCreateImage(1, const_cast<void*>(bits), 2, &src, h.biWidth, h.biHeight, palette, 2, 0,
                         h.biXPelsPerMeter, h.biYPelsPerMeter, 3, &err))
        return false;
    const bool ok = TmlbScaleImage(&src, &dst, 0, 0, 0, 0, 0, 0, h.biWidth, h.biHeight * 2, &err) != FALSE;
    if (ok) {
        const auto* info = static_cast<const BITMAPINFOHEADER*>(dst.info);
        header.assign(reinterpret_cast<const uint8_t*>(info), reinterpret_cast<const uint8_t*>(info) + 40 + 8);
        auto* out = reinterpret_cast<BITMAPINFOHEADER*>(header.data());
        out->biYPelsPerMeter = out->biXPelsPerMeter = h.biXPelsPerMeter;
        out->biClrUsed = 0;
        std::memcpy(header.data() + 40, palette, 8);
        rows.assign(dst.bits, dst.bits + size_t(dst.rowBytes) * size_t(h.biHeight) * 2);
    }
    TmlbFreeImage(&dst, &err);
    TmlbFreeImage(&src, &err);
    return ok;
}

}  // namespace zuv

namespace {

// A packed DIB in a new fixed global block; 0 when none can be had.
HGLOBAL globalCopy(const std::vector<uint8_t>& dib)
{
    const HGLOBAL block = GlobalAlloc(GMEM_FIXED, dib.size());
    void* p = block ? GlobalLock(block) : nullptr;
    if (!p) {
        if (block)
            GlobalFree(block);
        return 0;
    }
    std::memcpy(p, dib.data(), dib.size());
    GlobalUnlock(block);
    return block;
}

}  // namespace

HGLOBAL zuv::zuv_DecodeJpeg(const char* path, int boxWidth, int boxHeight)
{
    auto file = kv::fileops::readFile(path);
    if (!file)
        return 0;
    const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(file->data()), file->size());
    kv::imagekit::jpeg::StreamInfo info;
    if (!kv::imagekit::jpeg::readInfo(data, info) || info.components == 4)
        return 0;
    // The codec reduces while decoding: the largest factor that still leaves the box filled.
    int scale = 1;
    for (int d : {8, 4, 2})
        if ((info.width + uint32_t(d) - 1) / uint32_t(d) >= uint32_t(std::max(boxWidth, 1)) &&
            (info.height + uint32_t(d) - 1) / uint32_t(d) >= uint32_t(std::max(boxHeight, 1))) {
            scale = d;
            break;
        }
    const uint32_t w = (info.width + uint32_t(scale) - 1) / uint32_t(scale);
    const uint32_t h = (info.height + uint32_t(scale) - 1) / uint32_t(scale);
    const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    const HGLOBAL block = GlobalAlloc(GHND, 40 + stride * h);
    auto* header = block ? static_cast<BITMAPINFOHEADER*>(GlobalLock(block)) : nullptr;
    if (!header) {
        if (block)
            GlobalFree(block);
        return 0;
    }
    header->biSize = 40;
    header->biWidth = LONG(w);
    header->biHeight = LONG(h);
    header->biPlanes = 1;
    header->biBitCount = 24;
    // Densities in dots per inch become pixels per metre (the reduction keeps the page's size).
    header->biXPelsPerMeter = info.xDensity ? LONG(zuv_RoundHalfUp(info.xDensity * 39.370079 / scale)) : 0;
    header->biYPelsPerMeter = info.yDensity ? LONG(zuv_RoundHalfUp(info.yDensity * 39.370079 / scale)) : 0;
    const bool ok = kv::imagekit::jpeg::decodeBgr(data, scale, w, h, reinterpret_cast<uint8_t*>(header) + 40, stride,
                                                  false);
    GlobalUnlock(block);
    if (!ok) {
        GlobalFree(block);
        return 0;
    }
    return block;
}

extern "C" short zuv_THM_MkThumbData(char* path, short page, int boxWidth, int boxHeight, CZuvImage* out,
                                     CWnd* owner, ZUV_FILEINF* info, void* lead, int)
{
    if (!path || !out)
        return -1;
    const char* dot = std::strrchr(path, '.');
    const bool tiff = dot && (strcasecmp(dot + 1, "tif") == 0 || strcasecmp(dot + 1, "tiff") == 0);
    // The folder is probed for a full disk only; the file's attributes are never changed.
    if (const short probe = zuv::zuv_ProbeFolder(path); probe != 0)
        return probe;
    auto* object = static_cast<CKvessaImageFile*>(lead);
    CKvessaImageFile* temporary = nullptr;
    if (!object) {
        object = temporary = static_cast<CKvessaImageFile*>(zuv_NewLead(owner));
        if (!object)
            return -4;
    }
    struct Release {
        CKvessaImageFile* t;
        ~Release() { zuv_DeleteLead(t); }
    } release{temporary};
    object->ReleasePage();
    HGLOBAL dib = 0;
    int totalPages = 0;
    long width = 0, height = 0;
    if (object->FileInfo(path, 1) != 0) {
        // A TIFF file the service cannot read is read by the imaging kit itself.
        if (!tiff)
            return -5;
        auto whole = kv::imagekit::fileInfo(path);
        if (!whole)
            return -5;
        auto one = kv::imagekit::fileInfo(path, page);
        if (!one)
            return -1;
        auto loaded = kv::imagekit::loadPage(path, page);
        if (!loaded)
            return loaded.error().code == kv::imagekit::kErrNoMemory ? -4 : -1;
        dib = globalCopy(*loaded);
        if (!dib)
            return -4;
        totalPages = whole->pages;
        width = one->width;
        height = one->height;
    } else {
        totalPages = object->TotalPages();
        if (object->FileInfo(path, page) != 0)
            return -4;
        width = object->Width();
        height = object->Height();
        if (object->FormatCode() == 10) {
            // JPEG: the thumbnail kept in the Exif block as it is; without Exif the codec decodes
            // the page itself, reduced while decoding.
            if (ExifData* exif = exif_data_new_from_file(path)) {
                exif_data_unref(exif);
                bool noMemory = false;
                dib = zuv::zuv_ExifThumbnail(path, noMemory);
                if (noMemory)
                    return -4;
            } else if (!tiff) {
                dib = zuv::zuv_DecodeJpeg(path, boxWidth, boxHeight);
            }
        }
        if (!dib) {
            if (object->LoadPage(path, page) != 0)
                return -5;
            dib = object->CopyPage();
            object->ReleasePage();
            if (!dib)
                return -4;
        }
    }
    auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    if (!h) {
        GlobalFree(dib);
        return -4;
    }
    // Resolutions outside 1 .. 10000 dpi are taken as 150 dpi.
    const int limit = zuv::zuv_RoundHalfUp(393700.78), standard = zuv::zuv_RoundHalfUp(5905.5117);
    if (h->biXPelsPerMeter < 1 || h->biXPelsPerMeter >= limit)
        h->biXPelsPerMeter = standard;
    if (h->biYPelsPerMeter < 1 || h->biYPelsPerMeter >= limit)
        h->biYPelsPerMeter = standard;
    unsigned colours = h->biClrUsed ? h->biClrUsed : h->biBitCount <= 8 ? 1u << h->biBitCount : 0;
    const void* rows = reinterpret_cast<const uint8_t*>(h) + h->biSize + 4 * size_t(colours);
    const int aspect = int(int64_t(h->biXPelsPerMeter) * 100 / h->biYPelsPerMeter);
    short result = 0;
    if (h->biBitCount == 1 && aspect >= 190 && aspect <= 210) {
        std::vector<uint8_t> header, stretched;
        if (!zuv::zuv_SquareFaxPixels(*h, rows, header, stretched))
            result = -4;
        else
            result = zuv_thumb_core(stretched.data(), boxWidth, boxHeight, out, owner, info,
                                    reinterpret_cast<const BITMAPINFOHEADER*>(header.data()));
    } else {
        result = zuv_thumb_core(h, boxWidth, boxHeight, out, owner, info, nullptr);
    }
    if (result == 0 && info) {
        info->totalPages = static_cast<uint16_t>(totalPages);
        info->colourBits = static_cast<int16_t>(h->biBitCount);
        info->paperCode = static_cast<uint8_t>(
            zuv_FLGetPapersz(h->biWidth, h->biHeight, h->biXPelsPerMeter, h->biYPelsPerMeter));
        info->width = static_cast<uint32_t>(width);
        info->height = static_cast<uint32_t>(height);
    }
    GlobalUnlock(dib);
    GlobalFree(dib);
    return result;
}
