#include "card/database/kpdb_names.h"

#include "platform/text/text.h"

#include <string_view>

namespace {

bool endsWithNoCase(const std::string& s, std::string_view tail)
{
    return s.size() >= tail.size() && kv::text::equalsNoCase(std::string_view(s).substr(s.size() - tail.size()), tail);
}

} // namespace

std::string GetImageFileName(int32_t cardId)
{
    static const char kHex[] = "0123456789ABCDEF";
    uint32_t v = static_cast<uint32_t>(cardId);
    std::string hex;
    do {
        hex.insert(hex.begin(), kHex[v & 0xF]);
        v >>= 4;
    } while (v != 0);
    return hex + ".tif";
}

std::string GetBackFileName(const std::string& faceName)
{
    if (!endsWithNoCase(faceName, ".tif")) return {};
    return faceName.substr(0, faceName.size() - 4) + "_B.tif";
}

std::string GetRifFileName(const std::string& name)
{
    if (endsWithNoCase(name, "_B.tif")) return name.substr(0, name.size() - 6) + ".rif";
    if (endsWithNoCase(name, ".tif")) return name.substr(0, name.size() - 4) + ".rif";
    return {};
}

