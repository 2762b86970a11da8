// Page assembly from printer-driver bands: the input is split into bands (a 2-byte length before
// each), each offered to one page with the page numbers the input chooses, then the page is
// turned over. Every band is read only within the bytes given.
#include "output/vprinter/pagebands.h"

#include <cstddef>
#include <cstdint>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    kv::vprinter::PageAssembly page;
    size_t at = 0;
    int pagesSaved = 0;
    while (at + 3 <= size) {
        const size_t length = size_t(data[at]) | size_t(data[at + 1]) << 8;
        const int pageNumber = data[at + 2] % 3;
        at += 3;
        const size_t take = length < size - at ? length : size - at;
        page.addBand(std::span<const uint8_t>(data + at, take), pageNumber, pagesSaved);
        at += take;
        if (!page.empty() && (data[at - 1] & 1)) {
            page.flip();
            page.clear();
            ++pagesSaved;
        }
    }
    page.flip();
    return 0;
}
