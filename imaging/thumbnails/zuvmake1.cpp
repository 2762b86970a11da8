// The exported maker with its own scaling core: pages come through the image-file object, then
// resolutions are corrected and fax pages squared before the core scales them.

#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvthumb.h"
#include "imaging/thumbnails/zuvthumb_p.h"
#include "imaging/thumbnails/zuvutil.h"

#include "companions/Q7RMTMLB/q7rmtmlb.h"
#include "platform/memory/memory.h"

#include <cstring>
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

extern "C" short zuv_THM_MkThumbData(char* path, short page, int boxWidth, int boxHeight, CZuvImage* out,
                                     CWnd* owner, ZUV_FILEINF* info, void* lead, int)
{
    if (!path || !out)
        return -1;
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
    if (object->FileInfo(path, 1) != 0)
        return -5;
    const int totalPages = object->TotalPages();
    if (object->FileInfo(path, page) != 0)
        return -4;
    const long width = object->Width(), height = object->Height();
    if (object->LoadPage(path, page) != 0)
        return -5;
    const HGLOBAL dib = object->CopyPage();
    object->ReleasePage();
    if (!dib)
        return -4;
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
