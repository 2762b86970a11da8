// FTP listing replies come from any server: every body must parse without a fault, and no entry
// whose name could leave a local folder may come out unflagged.
#include "platform/ftp/listing.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view body(reinterpret_cast<const char*>(data), size);
    for (const auto& e : kv::ftp::parseListing(body, kv::ftp::CivilDate{2024, 1, 1})) {
        if (kv::ftp::isUnsafeName(e.name) && !e.unsafe)
            std::abort();
        if (e.time.month < 1 || e.time.month > 12 || e.time.day < 1 || e.time.day > 31)
            std::abort();
    }
    return 0;
}
