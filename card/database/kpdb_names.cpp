#include "card/database/kpdb_names.h"

#include "platform/text/text.h"

#include <exception>
#include <string_view>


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

// Both searches look at the file-name part only: a folder whose name holds ".tif" must not
// send a back or result name into another folder (and the deletions after it). The first
// ".tif" of the name counts, so "3E8.tiff" is a face name too.
namespace {

std::size_t nameStart(const std::string& s)
{
    const std::size_t slash = s.rfind('/');
    return slash == std::string::npos ? 0 : slash + 1;
}

} // namespace

std::string GetBackFileName(const std::string& faceName)
{
    try {
        const std::size_t at = kv::text::findNoCase(faceName, ".tif", nameStart(faceName));
        if (at == std::string::npos) return {};
        return faceName.substr(0, at) + "_B.tif";
    } catch (const std::exception&) {
        return {};
    }
}

std::string GetRifFileName(const std::string& name)
{
    try {
        const std::size_t from = nameStart(name);
        std::size_t at = kv::text::findNoCase(name, "_B.tif", from);
        if (at == std::string::npos) at = kv::text::findNoCase(name, ".tif", from);
        if (at == std::string::npos) return {};
        return name.substr(0, at) + ".rif";
    } catch (const std::exception&) {
        return {};
    }
}

bool KpDB_IsPlainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}
