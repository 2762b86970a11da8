// Addresses reach the division from card fields and contacts as any bytes: it must answer one of
// its codes and, on a division, leave three NUL-terminated parts within their buffers.
#include "card/q7rmcadr/addrsplit.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const q7rmcadr::MunicipalityNames names({"千葉県夷隅郡御宿町", "神奈川県横浜市中区"});
    const std::string input(reinterpret_cast<const char*>(data), size);
    char parts[3][q7rmcadr::kAddrPartBufferSize];
    std::memset(parts, 0x55, sizeof parts);
    const int r = q7rmcadr::cardAddrBytes(input.c_str(), input.size() + 1, parts[0], parts[1], parts[2], names);
    if (r < 0 || r > 3)
        std::abort();
    if (r == 0)
        for (auto& p : parts)
            if (!std::memchr(p, '\0', sizeof p))
                std::abort();
    return 0;
}
