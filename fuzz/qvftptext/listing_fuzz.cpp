// The client's listing handler takes raw LIST lines from any server, UNIX lines through the
// EUC/JIS conversion: every input must parse without a fault, and a name holding a path
// separator must come out flagged.
#include "ftp/client/listitem.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view body(reinterpret_cast<const char*>(data), size);
    qvftp::SiteState site;
    qvftp::ListHandler handler(site, qvftp::DateContext{size % 47 == 0 ? 23 : int(size % 47), size % 2 == 0, {2024, 2, 29}});
    handler.begin(size % 3 == 0 ? qvftp::kMarkersThenTree : qvftp::kShow);
    handler.setServerIsUnix(size % 5 != 0);
    (void)qvftp::convertToShiftJis(body);
    std::size_t from = 0;
    while (from <= body.size()) {
        auto nl = body.find('\n', from);
        if (nl == std::string_view::npos)
            nl = body.size();
        handler.line(body.substr(from, nl - from));
        from = nl + 1;
    }
    handler.pairDocumentFolders();
    for (const auto& item : handler.items())
        if (item.rawName.find('/') != std::string::npos && !item.unsafe)
            std::abort();
    return 0;
}
