// Z7ADERUR loaded by name as its callers load it: the key it names exists in the store.
#include "companions/Z7ADERUR/z7aderur.h"

#include "platform/com/module.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

struct Case {
    const char* name;
    int component;
    HKEY hive;
    short result;
    const char* key;
};

TEST(Z7aderurTest, KeyOfComponent)
{
    char home[] = "/tmp/z7homeXXXXXX";
    ASSERT_NE(mkdtemp(home), nullptr);
    setenv("KELVARA_HOME", home, 1);
    const char* path = std::getenv("KV_Z7ADERUR");
    ASSERT_NE(path, nullptr);
    HMODULE m = LoadLibraryA(path);
    ASSERT_NE(m, 0u);
    auto get = reinterpret_cast<ZuvGetRegKeyProc>(GetProcAddress(m, "zuv_GetRegKey"));
    ASSERT_NE(get, nullptr);
    EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m, MAKEINTRESOURCEA(2))), reinterpret_cast<void*>(get));

    const Case cases[] = {
        {"image-file service, user", 9, HKEY_CURRENT_USER, 0, "Software\\Ostrel\\Kelvara Pro\\V5.5L10"},
        {"image-file service, machine", 9, HKEY_LOCAL_MACHINE, 0, "Software\\Ostrel\\Kelvara Pro\\V5.5L10"},
        {"unknown component", 4711, HKEY_CURRENT_USER, -1, ""},
        {"unknown hive", 9, HKEY_CLASSES_ROOT, -2, ""},
    };
    for (const Case& c : cases) {
        char key[260] = "garbage";
        EXPECT_EQ(get(c.component, c.hive, key), c.result) << c.name;
        EXPECT_STREQ(key, c.key) << c.name;
        if (c.result == 0) {
            const auto hive = c.hive == HKEY_CURRENT_USER ? kv::registry::Hive::CurrentUser
                                                          : kv::registry::Hive::LocalMachine;
            EXPECT_TRUE(kv::registry::keyExists(hive, key)) << c.name;
        }
    }
    EXPECT_LT(get(9, HKEY_CURRENT_USER, nullptr), 0);
    FreeLibrary(m);
    std::filesystem::remove_all(home);
}

} // namespace
