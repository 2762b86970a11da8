/*
 * Loads a format plug-in and drives it through its C entry. loadEntry finds the entry, Session
 * keeps one handle open for its lifetime, and the record builders prepare zeroed structures for
 * Session::call. Blocks travel through toGlobal and takeGlobal. Tests must check Session::ok
 * first, since call uses the entry unchecked.
 */
#pragma once
// A host of one kit format plug-in for the tests: the plug-in file is loaded by name from the
// build's module folder, as the image-file service loads it, and driven through its entry.

#include "imaging/plugins/imgentry.h"
#include "imaging/service/common/errorlog.h"
#include "platform/imagekit/tests/kitfixtures.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sstream>

namespace pluginhost {

inline OstrelImageEntryProc loadEntry(const char* module)
{
    const char* dir = std::getenv("KV_PLUGIN_DIR");
    const std::string path = std::string(dir ? dir : ".") + "/" + module + ".so";
    // The library is not closed again, so the returned entry stays valid. RTLD_LOCAL keeps the
    // equally named entries of several plug-ins apart.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h)
        return nullptr;
    return reinterpret_cast<OstrelImageEntryProc>(dlsym(h, "OstrelImageEntry"));
}

class Session {
public:
    explicit Session(OstrelImageEntryProc entry, int errorDisplay = 0) : m_entry(entry)
    {
        IMG_OPENPARAM p{};
        std::strcpy(p.caption, "test");
        p.errorDisplay = errorDisplay;
        ok = entry && entry(IMG_CMD_OPEN, 0, &p) == 1;
        handle = p.handle;
        desc = p.desc;
    }
    ~Session()
    {
        // A failed open has no handle to close, and the entry may then be null.
        if (ok)
            m_entry(IMG_CMD_CLOSE, handle, nullptr);
    }
    int call(int command, void* param) { return m_entry(command, handle, param); }
    int lastError()
    {
        // Stays -1 if the entry refuses the call and writes nothing.
        int32_t code = -1;
        m_entry(IMG_CMD_GETLASTERROR, handle, &code);
        return code;
    }
    bool ok = false;
    int handle = 0;
    IMG_FORMATDESC desc{};

private:
    OstrelImageEntryProc m_entry;
};

// Takes over the block: copies its bytes, frees it and zeroes the caller's handle, so a second
// call returns an empty vector.
inline std::vector<uint8_t> takeGlobal(HGLOBAL& h)
{
    std::vector<uint8_t> out;
    if (!h)
        return out;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    out.assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
    EXPECT_EQ(GlobalFree(h), 0u);
    h = 0;
    return out;
}

inline HGLOBAL toGlobal(std::span<const uint8_t> bytes)
{
    HGLOBAL h = GlobalAlloc(GHND, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

inline IMG_PAGEIO pageRecord(const std::filesystem::path& path, int page)
{
    IMG_PAGEIO io{};
    std::strncpy(io.path, path.c_str(), sizeof io.path - 1);
    io.page = page;
    return io;
}

inline IMG_IDENTIFY identifyRecord(const std::filesystem::path& path)
{
    IMG_IDENTIFY id{};
    std::strncpy(id.path, path.c_str(), sizeof id.path - 1);
    return id;
}

inline std::string logText(const char* module)
{
    std::ifstream in(kv::imgcommon::logPath(module), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace pluginhost
