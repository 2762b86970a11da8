/*
 * Stores and fetches single named values of the desk for the current user. Each call packs name,
 * type number, buffer and size into a ZUV_REGINF and asks userKey for the key path again, so no
 * path is cached here. A negative result from a read becomes false or an empty string.
 */
#include "desk/program/deskregistry.h"

#include "companions/Z7ADERUR/zuvregistry.h"

#include <vector>

namespace kvraman {

namespace {

std::string userKey()
{
    char key[260] = {};
    return kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) >= 0 ? key : "";
}

} // namespace

bool readDeskDword(const char* name, int32_t& value)
{
    // A local takes the data, so value changes only after the read has succeeded.
    int32_t v = 0;
    ZUV_REGINF r{name, 4, &v, sizeof v};
    if (kv::zuvreg::getRegData(&r, userKey().c_str(), HKEY_CURRENT_USER) < 0) return false;
    value = v;
    return true;
}

void writeDeskDword(const char* name, int32_t value)
{
    ZUV_REGINF r{name, 4, &value, sizeof value};
    kv::zuvreg::setRegData(&r, userKey().c_str(), HKEY_CURRENT_USER);
}

std::string readDeskString(const char* name)
{
    char text[260] = {};
    ZUV_REGINF r{name, 1, text, sizeof text};
    return kv::zuvreg::getRegData(&r, userKey().c_str(), HKEY_CURRENT_USER) >= 0 ? text : "";
}

void writeDeskString(const char* name, const std::string& text)
{
    std::string copy = text;
    // The size counts the closing zero: "abc" goes out as 4 bytes.
    ZUV_REGINF r{name, 1, copy.data(), int32_t(copy.size() + 1)};
    kv::zuvreg::setRegData(&r, userKey().c_str(), HKEY_CURRENT_USER);
}

void writeDeskBinary(const char* name, const void* data, int32_t size)
{
    std::vector<char> copy(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    ZUV_REGINF r{name, 3, copy.data(), size};
    kv::zuvreg::setRegData(&r, userKey().c_str(), HKEY_CURRENT_USER);
}

} // namespace kvraman

namespace kvraman {

bool readDeskBinary(const char* name, void* data, int32_t size)
{
    // The caller's buffer is filled directly, so data must have room for size bytes.
    ZUV_REGINF r{name, 3, data, size};
    return kv::zuvreg::getRegData(&r, userKey().c_str(), HKEY_CURRENT_USER) >= 0;
}

} // namespace kvraman
