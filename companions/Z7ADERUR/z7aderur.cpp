// Z7ADERUR: the settings library's entries over the suite's settings store.
#include "companions/Z7ADERUR/z7aderur.h"

#include "platform/com/module.h"

// Callers may bind by number alone, so an ordinal must stay with its entry: 3 and "zuv_GetRegData"
// have to reach the same function. Shifting the numbers would make such callers call an entry with
// another signature.
KV_EXPORT_ORDINALS({2, "zuv_GetRegKey"}, {3, "zuv_GetRegData"}, {4, "zuv_SetRegData"}, {5, "zuv_GetExePath"},
                   {6, "zuv_GetDirPath"});

extern "C" short zuv_GetRegKey(int component, HKEY hive, char* key) { return kv::zuvreg::getRegKey(component, hive, key); }

extern "C" short zuv_GetRegData(ZUV_REGINF* value, const char* key, HKEY hive)
{
    return kv::zuvreg::getRegData(value, key, hive);
}

extern "C" short zuv_SetRegData(ZUV_REGINF* value, const char* key, HKEY hive)
{
    return kv::zuvreg::setRegData(value, key, hive);
}

extern "C" short zuv_GetExePath(int component, char* path) { return kv::zuvreg::getExePath(component, path); }

extern "C" short zuv_GetDirPath(int component, char* folder) { return kv::zuvreg::getDirPath(component, folder); }
