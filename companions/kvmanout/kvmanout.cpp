// kvmanout, the output plug-in manager: finds the output plug-ins beside itself, numbers them in
// the order of their file names and relays the hosts' commands to them (outplugin.h).
#include "companions/kvmanout/outplugin.h"

#include "platform/com/module.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Plugin {
    HMODULE module = 0;
    OstrelOutputFunctionProc entry = nullptr;
};

struct Manager {
    bool used = false;
    KVMAN_OPEN open{};
    int32_t lastError = 0;
    std::vector<Plugin> plugins;
    // The sessions opened through this manager and not closed, as (plug-in number, handle): a
    // relay to any other handle fails as a bad handle without asking the plug-in again.
    std::set<std::pair<int, int>> sessions;
};

constexpr int kManagers = 64;
std::array<Manager, kManagers> g_managers; // slot 0 unused, as the plug-ins keep theirs

// "qvout*.so" in the manager's folder, sorted by file name.
std::vector<fs::path> pluginFiles()
{
    std::vector<fs::path> found;
    const fs::path folder = kv::com::modulePathOf(reinterpret_cast<const void*>(&pluginFiles)).parent_path();
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() > 8 && name.compare(0, 5, "qvout") == 0 && name.compare(name.size() - 3, 3, ".so") == 0 &&
            it->is_regular_file(ec))
            found.push_back(it->path());
    }
    std::sort(found.begin(), found.end(),
              [](const fs::path& a, const fs::path& b) { return a.filename().string() < b.filename().string(); });
    return found;
}

void release(Manager& m)
{
    for (Plugin& p : m.plugins)
        if (p.module)
            FreeLibrary(p.module);
    m = Manager{};
}

int open(KVMAN_OPEN* rec)
{
    if (!rec)
        return 0;
    int slot = 1;
    while (slot < kManagers && g_managers[slot].used)
        ++slot;
    if (slot == kManagers)
        return 0;
    Manager& m = g_managers[slot];
    m.used = true;
    m.open = *rec;
    for (const fs::path& file : pluginFiles()) {
        Plugin p;
        p.module = LoadLibraryA(file.c_str());
        if (p.module)
            p.entry = reinterpret_cast<OstrelOutputFunctionProc>(GetProcAddress(p.module, "OstrelOutputFunction"));
        if (!p.entry) {
            if (p.module)
                FreeLibrary(p.module);
            continue; // a module without the entry is no plug-in
        }
        m.plugins.push_back(p);
    }
    rec->handle = slot;
    rec->pluginCount = int32_t(m.plugins.size());
    return 1;
}

int fail(Manager& m, int32_t code)
{
    m.lastError = code;
    return 0;
}

int lastErrorOf(Manager& m, const Plugin& p, int handle)
{
    int32_t code = 0;
    p.entry(OUT_CMD_GETLASTERROR, handle, &code);
    return fail(m, code);
}

int info(Manager& m, KVMAN_INFO* rec)
{
    if (!rec || rec->number < 1 || rec->number > int32_t(m.plugins.size()))
        return fail(m, KVMAN_ERR_BADVALUE);
    const Plugin& p = m.plugins[std::size_t(rec->number - 1)];
    OUT_OPENPARAM open{};
    open.owner = m.open.owner;
    std::memcpy(open.caller, m.open.caller, sizeof open.caller);
    open.errorDisplay = m.open.errorDisplay;
    if (p.entry(OUT_CMD_OPEN, 0, &open) != 1)
        return fail(m, OUT_ERR_BADVALUE);
    rec->plugin = open;
    p.entry(OUT_CMD_CLOSE, open.handle, nullptr);
    return 1;
}

int relay(Manager& m, OUT_RELAY* rec)
{
    if (!rec || rec->number < 1 || rec->number > int32_t(m.plugins.size()))
        return fail(m, KVMAN_ERR_BADVALUE);
    const Plugin& p = m.plugins[std::size_t(rec->number - 1)];
    const int handle = rec->command == OUT_CMD_OPEN ? 0 : rec->handle;
    if (p.entry(rec->command, handle, rec->param) == 1) {
        if (rec->command == OUT_CMD_OPEN && rec->param)
            m.sessions.insert({rec->number, static_cast<OUT_OPENPARAM*>(rec->param)->handle});
        else if (rec->command == OUT_CMD_CLOSE)
            m.sessions.erase({rec->number, handle});
        return 1;
    }
    // A failed open leaves no session whose last error could be asked for (the plug-in has
    // logged and shown its code); any other failure is read back from the session.
    if (rec->command == OUT_CMD_OPEN)
        return fail(m, KVMAN_ERR_BADVALUE);
    if (!m.sessions.count({rec->number, handle}))
        return fail(m, KVMAN_ERR_BADHANDLE);
    return lastErrorOf(m, p, handle);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int ManOutputPlugin(int command, int handle, void* record)
{
    try {
        if (command == KVMAN_CMD_OPEN)
            return open(static_cast<KVMAN_OPEN*>(record));
        if (handle < 1 || handle >= kManagers || !g_managers[std::size_t(handle)].used)
            return 0;
        Manager& m = g_managers[std::size_t(handle)];
        switch (command) {
        case KVMAN_CMD_CLOSE:
            release(m);
            return 1;
        case KVMAN_CMD_LASTERROR:
            if (!record)
                return 0;
            *static_cast<int32_t*>(record) = m.lastError;
            return 1;
        case KVMAN_CMD_INFO:
            m.lastError = 0;
            return info(m, static_cast<KVMAN_INFO*>(record));
        case KVMAN_CMD_RELAY:
            m.lastError = 0;
            return relay(m, static_cast<OUT_RELAY*>(record));
        default:
            return fail(m, KVMAN_ERR_COMMAND);
        }
    } catch (...) {
        return 0;
    }
}
