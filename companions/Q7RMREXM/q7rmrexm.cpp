// The OCR engine library over Tesseract.
#include "companions/Q7RMREXM/q7rmrexm.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

struct PixDeleter {
    void operator()(Pix* p) const { pixDestroy(&p); }
};

bool isTiff(const char* file)
{
    l_int32 format = IFF_UNKNOWN;
    return findFileFormat(file, &format) == 0 &&
           (format == IFF_TIFF || format == IFF_TIFF_G3 || format == IFF_TIFF_G4 || format == IFF_TIFF_PACKBITS ||
            format == IFF_TIFF_RLE || format == IFF_TIFF_LZW || format == IFF_TIFF_ZIP || format == IFF_TIFF_JPEG);
}

} // namespace

extern "C" int Rexm_PageCount(const char* file)
{
    if (!file || !*file)
        return REXM_ERR_FILE;
    if (!isTiff(file)) {
        std::unique_ptr<Pix, PixDeleter> pix(pixRead(file));
        return pix ? 1 : REXM_ERR_FILE;
    }
    FILE* f = std::fopen(file, "rb");
    if (!f)
        return REXM_ERR_FILE;
    l_int32 pages = 0;
    const bool ok = tiffGetCount(f, &pages) == 0;
    std::fclose(f);
    return ok && pages > 0 ? pages : REXM_ERR_FILE;
}

extern "C" int Rexm_ReadPage(const char* file, int page, int vertical, char** text)
{
    if (!text)
        return REXM_ERR_FILE;
    *text = nullptr;
    if (!file || page < 1)
        return REXM_ERR_FILE;
    std::unique_ptr<Pix, PixDeleter> pix(isTiff(file) ? pixReadTiff(file, page - 1)
                                                      : (page == 1 ? pixRead(file) : nullptr));
    if (!pix)
        return REXM_ERR_FILE;
    tesseract::TessBaseAPI api;
    if (api.Init(nullptr, vertical ? "jpn_vert" : "jpn") != 0)
        return REXM_ERR_ENGINE;
    api.SetImage(pix.get());
    // Pages without a resolution (bitmaps) are read as 300 dpi scans.
    if (pixGetXRes(pix.get()) <= 0)
        api.SetSourceResolution(300);
    std::unique_ptr<char[]> recognised(api.GetUTF8Text());
    if (!recognised)
        return REXM_ERR_ENGINE;
    const std::size_t n = std::strlen(recognised.get());
    *text = static_cast<char*>(std::malloc(n + 1));
    if (!*text)
        return REXM_ERR_ENGINE;
    std::memcpy(*text, recognised.get(), n + 1);
    return REXM_OK;
}

extern "C" void Rexm_FreeText(char* text)
{
    std::free(text);
}
