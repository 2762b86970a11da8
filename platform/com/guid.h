#pragma once
// Class and interface identifiers. The registry form is "{8-4-4-4-12}" hex digits; reading it
// ignores case, so "{...-4a9b-...}" and "{...-4A9B-...}" name the same class.

#include "platform/base/expected.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

struct GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};
static_assert(sizeof(GUID) == 16);

using CLSID = GUID;
using IID = GUID;
using REFGUID = const GUID&;
using REFCLSID = const GUID&;
using REFIID = const GUID&;

inline bool IsEqualGUID(REFGUID a, REFGUID b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }
inline bool operator==(REFGUID a, REFGUID b) { return IsEqualGUID(a, b); }

namespace kv::com {

// Parses exactly "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (braces required, no blanks).
// Error code: EINVAL.
Expected<GUID> parseGuid(std::string_view text);

// Upper-case registry form with braces.
std::string formatGuid(const GUID& guid);

// Compile-time GUID literal from its registry text, for the identifier tables of components.
consteval GUID guid(const char (&t)[39])
{
    auto hex = [](char c) -> uint32_t {
        if (c >= '0' && c <= '9')
            return uint32_t(c - '0');
        if (c >= 'a' && c <= 'f')
            return uint32_t(c - 'a' + 10);
        if (c >= 'A' && c <= 'F')
            return uint32_t(c - 'A' + 10);
        throw "not a hex digit";
    };
    auto num = [&](int from, int digits) {
        uint32_t v = 0;
        for (int i = 0; i < digits; ++i)
            v = v * 16 + hex(t[from + i]);
        return v;
    };
    if (t[0] != '{' || t[9] != '-' || t[14] != '-' || t[19] != '-' || t[24] != '-' || t[37] != '}')
        throw "not a registry GUID";
    GUID g{};
    g.Data1 = num(1, 8);
    g.Data2 = uint16_t(num(10, 4));
    g.Data3 = uint16_t(num(15, 4));
    g.Data4[0] = uint8_t(num(20, 2));
    g.Data4[1] = uint8_t(num(22, 2));
    for (int i = 0; i < 6; ++i)
        g.Data4[2 + i] = uint8_t(num(25 + 2 * i, 2));
    return g;
}

} // namespace kv::com
