// A stored value of the output-function list: any text gives an entry or -1, and an entry
// written back reads the same.
#include "desk/applink/zoventry.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 12))
        return 0;
    FNCINF e;
    if (kv::applink::parseEntry({reinterpret_cast<const char*>(data), size}, e) != 0)
        return 0;
    if (std::strlen(e.name) >= sizeof e.name || std::strlen(e.path) > ZOV_PATH_MAX)
        std::abort();
    const auto written = kv::applink::formatEntry(e);
    if (!written)
        std::abort();
    FNCINF again;
    if (kv::applink::parseEntry(*written, again) != 0 || again.kind != e.kind || again.format != e.format ||
        std::strcmp(again.name, e.name) != 0 || std::strcmp(again.path, e.path) != 0)
        std::abort();
    return 0;
}
