// The import control's CSV reader: any input is read within bounds; every readable record holds
// 1 to 64 values of valid UTF-8, and records come in the order of their lines.
#include "card/KV5CARD/csvread.h"
#include "platform/text/text.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto t = kv5card::readCsv(std::string_view(reinterpret_cast<const char*>(data), size));
    int last = 0;
    for (const auto& r : t.records) {
        if (r.values.empty() || r.values.size() > size_t(kv5card::kCsvColumnSlots) || r.line <= last)
            std::abort();
        last = r.line;
        for (const auto& v : r.values)
            if (!kv::text::isValidUtf8(v))
                std::abort();
    }
    return 0;
}
