// Picture files as the imaging kit reads them: identification, page information and pages of
// every format, JPEG also reduced, over an input held in memory. Metafiles that are not a single
// bitmap are left out: libwmf draws those and is fuzzed by its own project.
#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/kit_p.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    namespace kit = kv::imagekit;
    const std::span<const uint8_t> f(data, size);
    const int format = kit::identify(f);
    if (format == kit::kUnknownFormat)
        return 0;
    if (format == kit::kFormatWmf && !kit::detail::wmfHoldsOnlyDib(f))
        return 0;
    auto info = kit::fileInfo(f);
    const int pages = info ? std::min(info->pages, 3) : 1;
    for (int page = 1; page <= pages; ++page)
        (void)kit::loadPage(f, page);
    if (format == kit::kFormatJfif || format == kit::kFormatExif)
        (void)kit::loadPage(f, 1, {4});
    return 0;
}
