// Filing settings through the settings library's value records.
#include "filing/dialogs/settingsio.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

#include <cstring>

namespace kv::envreg {

namespace {

// Reads and writes single values below the current user's filing key by wrapping each in a
// ZUV_REGINF record for the settings library. Callers get the key from filingKey and pass it to
// the other functions. An empty key, which filingKey gives when its lookup fails, makes each read
// and write fail without calling the library.
constexpr HKEY kUser = HKEY_CURRENT_USER;

// The size includes the terminator, so 21 keeps up to 20 CP932 bytes. Size 0 is handled first
// because size - 1 would wrap around.
std::string cut(const std::string& text, size_t size)
{
    if (size == 0)
        return {};
    return text.substr(0, kv::text::fitCp932Bytes(text, size - 1));
}

} // namespace

std::string filingKey()
{
    char key[260] = {};
    if (ZuvCom_GetRegKey(kZuvDesk, kUser, key) != 0)
        return {};
    return key;
}

bool readDword(const std::string& key, const char* name, uint32_t* out)
{
    // Read into a local first, so out keeps its value when the read fails.
    uint32_t v = 0;
    ZUV_REGINF r{name, REG_DWORD, &v, 4};
    if (key.empty() || ZuvCom_GetRegData(&r, key.c_str(), kUser) != 0)
        return false;
    *out = v;
    return true;
}

std::optional<std::string> readText(const std::string& key, const char* name, size_t size)
{
    // The store keeps UTF-8, up to three bytes for each CP932 byte of the limit.
    std::vector<char> buffer(size * 3 + 4, '\0');
    ZUV_REGINF r{name, REG_SZ, buffer.data(), int32_t(buffer.size())};
    if (key.empty() || ZuvCom_GetRegData(&r, key.c_str(), kUser) != 0)
        return std::nullopt;
    // Cut again on reading, because the store may hold a longer text than this limit.
    return cut(std::string(buffer.data()), size);
}

std::optional<std::vector<uint8_t>> readBinary(const std::string& key, const char* name, size_t size)
{
    std::vector<uint8_t> buffer(size, 0);
    ZUV_REGINF r{name, REG_BINARY, buffer.data(), int32_t(size)};
    if (key.empty() || ZuvCom_GetRegData(&r, key.c_str(), kUser) != 0)
        return std::nullopt;
    return buffer;
}

bool writeDword(const std::string& key, const char* name, uint32_t value)
{
    ZUV_REGINF r{name, REG_DWORD, &value, 4};
    return !key.empty() && ZuvCom_SetRegData(&r, key.c_str(), kUser) == 0;
}

bool writeText(const std::string& key, const char* name, const std::string& text, size_t size)
{
    std::string t = cut(text, size);
    ZUV_REGINF r{name, REG_SZ, t.data(), int32_t(size)};
    return !key.empty() && ZuvCom_SetRegData(&r, key.c_str(), kUser) == 0;
}

bool writeBinary(const std::string& key, const char* name, const void* data, size_t size)
{
    ZUV_REGINF r{name, REG_BINARY, const_cast<void*>(data), int32_t(size)};
    return !key.empty() && ZuvCom_SetRegData(&r, key.c_str(), kUser) == 0;
}

std::string installFolder()
{
    char path[260] = {};
    std::string p;
    if (ZuvCom_GetExePath(kZuvDesk, path) == 0 || path[0])
        p = path;
    if (p.empty()) {
        static const int anchor = 0;
        // The address of anchor identifies the module this code is in. The added "x" takes the
        // place of a file name, so the cut below removes it and keeps the folder: "/opt/app/x"
        // gives "/opt/app/".
        p = (kv::paths::moduleDir(&anchor) / "x").string();
    }
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? std::string("/") : p.substr(0, slash + 1);
}

} // namespace kv::envreg
