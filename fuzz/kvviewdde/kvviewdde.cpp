// The viewer's reading of an execute text: never reads outside the text, and what it finds can be
// sent again and read back the same.
#include "viewer/logic/ddeopen.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const kvview::DdeOpen got = kvview::parseDdeOpen(text);
    if (got.handled && got.complete && !got.paths.empty()) {
        // Paths without the separator survive the round trip (one empty path is the empty command).
        bool plain = !(got.paths.size() == 1 && got.paths[0].empty());
        for (const auto& p : got.paths)
            plain = plain && p.find("\",\"") == std::string::npos && p.find("\")]") == std::string::npos;
        if (plain) {
            const kvview::DdeOpen again = kvview::parseDdeOpen(kvview::makeDdeOpenCommand(got.paths));
            if (!again.complete || again.paths != got.paths)
                std::abort();
        }
    }
    return 0;
}
