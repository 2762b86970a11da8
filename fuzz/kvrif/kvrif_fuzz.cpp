// The field boxes' recognition-result file (.rif): whatever parses is within bounds and writes
// back to a file that parses to the same content.
#include "card/KV5CARD/recogdata.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    auto r = kv5card::parseRif(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!r)
        return 0;
    std::erase_if(*r, [](const auto& kv) { return kv.second.empty(); });
    auto again = kv5card::parseRif(kv5card::formatRif(*r));
    if (!again || *again != *r)
        std::abort();
    return 0;
}
