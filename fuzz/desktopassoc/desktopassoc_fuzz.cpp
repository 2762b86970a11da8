// The readers of MIME globs, mimeapps.list and .desktop entries on any bytes: the first byte picks
// the reader. A glob rule always names a type with '/' and a pattern; an Exec line that splits
// names a program.
#include "platform/ui/desktopassoc_parse.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20))
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    using namespace kv::desktop;
    switch (data[0] % 4) {
    case 0:
        for (const auto& r : parseGlobs2(text)) {
            if (r.mimeType.find('/') == std::string::npos || r.pattern.empty())
                std::abort();
            (void)matchGlobs({r}, "Name.TIF");
        }
        break;
    case 1:
        (void)parseGlobs(text);
        break;
    case 2:
        (void)parseMimeApps(text);
        break;
    default:
        if (const auto e = parseDesktopEntry(text)) {
            if (const auto args = splitExec(e->exec)) {
                if (args->empty() || args->front().empty())
                    std::abort();
                (void)expandExec(*args, {"/a b"}, e->icon, e->name, "/e.desktop");
            }
        }
    }
    return 0;
}
