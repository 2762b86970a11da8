// PDF files as qvimgpdf reads them: identification, page information, every loader at full and
// reduced size, and stored data, over an input held in memory.
#include "imaging/plugins/qvimgpdf/pdfload.h"
#include "imaging/plugins/qvimgpdf/pdfread.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace rd = kv::pdf::reader;
    rd::MemorySource src({data, size});
    (void)rd::GetProducer(src);
    const rd::FaxDecoder fax{&DecodeZoom, &EndDecode};
    for (int page = 1; page <= 3; ++page) {
        rd::PageInfo info;
        if (rd::readPageInfo(src, page, "ImgGetFileInfo", info))
            continue;
        // Pages whose bitmap would be huge are skipped: the reader allows any page up to
        // 65535 x 65535, which is slow to fill without finding anything new.
        if (uint64_t(info.image.width) * uint64_t(info.image.height) * uint64_t(info.image.bitsPerPixel) > (uint64_t(1) << 27))
            continue;
        std::vector<uint8_t> out;
        BITMAPINFOHEADER header{};
        for (int factor : {1, 4})
            (void)rd::loadPage(src, info, factor, fax, out, header);
        bool refused = false;
        (void)rd::loadRaw(src, info, out, refused);
    }
    return 0;
}
