// TIFF pages as qvimgtif reads them: directories, tags, every decoder, reduced loads, raw data
// and the annotation block, over an input held in memory.
#include "imaging/plugins/qvimgtif/tiffcore.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kv::tif::MemorySource src({data, size});
    int total = 0;
    if (kv::tif::countPages(src, total))
        return 0;
    static const int jbigTags[] = {34661};
    for (int page = 1; page <= std::min(total, 3); ++page) {
        kv::tif::PageInfo info;
        if (kv::tif::readPageInfo(src, page, info))
            continue;
        std::vector<uint8_t> out;
        (void)kv::tif::loadPage(src, info, page, 0, 0, jbigTags, out);
        (void)kv::tif::loadPage(src, info, page, 2, -2, {}, out);
        std::array<RGBQUAD, 256> palette{};
        (void)kv::tif::loadRawData(src, info, out, palette);
        (void)kv::tif::readAnnotation(src, info, out);
    }
    return 0;
}
