/*
 * Converts a GUID between its struct and the braced registry text, reading the digits into sixteen
 * bytes in text order before filling the fields.
 */
#include "platform/com/guid.h"
#include "platform/text/text.h"

#include <cerrno>
#include <cstdio>

namespace kv::com {

Expected<GUID> parseGuid(std::string_view t)
{
    if (t.size() != 38 || t[0] != '{' || t[37] != '}' || t[9] != '-' || t[14] != '-' || t[19] != '-'
        || t[24] != '-')
        return fail(EINVAL, "not a class identifier: " + std::string(t.substr(0, 64)));
    uint8_t bytes[16];
    int n = 0;
    for (std::size_t i = 1; i < 37;) {
        if (t[i] == '-') {
            ++i;
            continue;
        }
        int hi = text::hexDigitValue(t[i]);
        int lo = text::hexDigitValue(t[i + 1]);
        if (hi < 0 || lo < 0 || t[i + 1] == '-')
            return fail(EINVAL, "not a class identifier: " + std::string(t));
        bytes[n++] = uint8_t(hi * 16 + lo);
        i += 2;
    }
    // Catches extra hyphens that slip past the digit check: two at positions 1 and 2 leave only 15
    // bytes.
    if (n != 16)
        return fail(EINVAL, "not a class identifier: " + std::string(t));
    GUID g{};
    // Built by shifts, most significant byte first, so the text 0000002A gives Data1 = 42 whatever
    // the machine's byte order.
    g.Data1 = uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | bytes[3];
    g.Data2 = uint16_t(bytes[4] << 8 | bytes[5]);
    g.Data3 = uint16_t(bytes[6] << 8 | bytes[7]);
    for (int i = 0; i < 8; ++i)
        g.Data4[i] = bytes[8 + i];
    return g;
}

std::string formatGuid(const GUID& g)
{
    // Room for the 38 characters of the registry form and the terminating null.
    char buf[39];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                  unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

} // namespace kv::com
