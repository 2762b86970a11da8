// The hand-over file comes from another process: any bytes give a hand-over whose item names are
// safe local path parts, or none.
#include "ftp/client/handover.h"
#include "ftp/client/listitem.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto h = qvftp::parseHandOver(text)) {
        for (const auto& item : h->items)
            if (qvftp::isUnsafeLocalName(item.name()))
                std::abort();
        if (!qvftp::parseHandOver(qvftp::handOverText(*h)))
            std::abort();
    }
    return 0;
}
