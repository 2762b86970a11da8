// The registry helper: component numbers to key paths.
#include "companions/Z7ADERUR/z7aderur.h"

#include "platform/com/module.h"

#include <cstring>

KV_EXPORT_ORDINALS({2, "zuv_GetRegKey"});

namespace {

struct ComponentKey {
    int component;
    const char* path;
};

// Each component of the suite that keeps settings, with its key below the hive.
constexpr ComponentKey kComponents[] = {
    {9, kZuvSuiteKey},
};

} // namespace

extern "C" short zuv_GetRegKey(int component, HKEY hive, char* key)
{
    if (!key)
        return -1;
    key[0] = '\0';
    kv::registry::Hive h;
    if (hive == HKEY_CURRENT_USER)
        h = kv::registry::Hive::CurrentUser;
    else if (hive == HKEY_LOCAL_MACHINE)
        h = kv::registry::Hive::LocalMachine;
    else
        return -2;
    for (const ComponentKey& c : kComponents) {
        if (c.component != component)
            continue;
        if (!kv::registry::createKey(h, c.path))
            return -3;
        std::strcpy(key, c.path);
        return 0;
    }
    return -1;
}
