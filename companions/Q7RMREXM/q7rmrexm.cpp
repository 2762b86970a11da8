// The OCR engine library over Tesseract.
#include "companions/Q7RMREXM/q7rmrexm.h"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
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

// The page directories of a classic TIFF file followed through their next-directory offsets:
// how many lie whole in the file, and whether the chain names one more that does not (a file cut
// short, or a damaged offset). libtiff stops quietly at such a directory, so a cut file of three
// pages counts as one.
struct DirectoryChain {
    int whole = 0;
    bool broken = false;
};

DirectoryChain directoryChain(std::FILE* f)
{
    DirectoryChain chain;
    if (std::fseek(f, 0, SEEK_END) != 0)
        return chain;
    const long size = std::ftell(f);
    uint8_t head[8];
    if (size < 8 || std::fseek(f, 0, SEEK_SET) != 0 || std::fread(head, 1, 8, f) != 8)
        return chain;
    const bool little = head[0] == 'I' && head[1] == 'I';
    if (!little && !(head[0] == 'M' && head[1] == 'M'))
        return chain;
    auto u16 = [little](const uint8_t* b) { return little ? uint32_t(b[0] | b[1] << 8) : uint32_t(b[0] << 8 | b[1]); };
    auto u32 = [little](const uint8_t* b) {
        return little ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24
                      : uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
    };
    if (u16(head + 2) != 42)
        return chain; // (BigTIFF and others: left to libtiff)
    std::set<uint32_t> seen;
    for (uint32_t at = u32(head + 4); at != 0; ) {
        uint8_t b[4];
        if (!seen.insert(at).second)
            break; // a loop: every directory of it was counted
        if (long(at) > size - 2 || std::fseek(f, long(at), SEEK_SET) != 0 || std::fread(b, 1, 2, f) != 2) {
            chain.broken = true;
            break;
        }
        const long next = long(at) + 2 + long(u16(b)) * 12;
        if (next > size - 4 || std::fseek(f, next, SEEK_SET) != 0 || std::fread(b, 1, 4, f) != 4) {
            chain.broken = true;
            break;
        }
        ++chain.whole;
        at = u32(b);
    }
    return chain;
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
    const DirectoryChain chain = directoryChain(f);
    std::fclose(f);
    if (!ok || pages < 1)
        return REXM_ERR_FILE;
    // A page the file names but does not hold counts, so that reading it fails and is told.
    if (chain.broken && chain.whole >= pages)
        return chain.whole + 1;
    return pages;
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
