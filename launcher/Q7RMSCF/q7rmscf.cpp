/*
 * Copies the default scanner's vendor and model into the caller's identity record, cutting each
 * text to its fixed field. An exception on the way becomes -1, so none leaves the C entry.
 */
#include "launcher/Q7RMSCF/q7rmscf.h"

#include "platform/scan/defaultscanner.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

void put(char (&field)[34], const std::string& text)
{
    std::memset(field, 0, sizeof field);
    // A 34-byte text ending in a three-byte character starts at 33 and backs off to 31, dropping
    // that character whole.
    std::size_t n = std::min(text.size(), sizeof field - 1);
    // Never half a character: back off over UTF-8 continuation bytes.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(field, text.data(), n);
}

} // namespace

int32_t CF_ScannerSelect(HWND, int32_t, const char*, TW_IDENTITY* identity)
{
    if (!identity)
        return -1;
    try {
        std::memset(identity, 0, sizeof *identity);
        const kv::scan::Device d = kv::scan::defaultScanner();
        if (d.name.empty())
            return -1;
        put(identity->Manufacturer, d.vendor);
        put(identity->ProductFamily, d.vendor + " " + d.model);
        put(identity->ProductName, d.model);
        return 0;
    } catch (...) {
        return -1;
    }
}
