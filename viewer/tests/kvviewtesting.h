#pragma once
// What the viewer's test files share: the build's servers registered as the program registers them.

#include "platform/com/com.h"
#include "platform/com/module.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>

namespace kvview_testing {

// The build's program folder (KV_BINARY_DIR/bin); empty when the test runs outside CTest.
inline std::string buildBinFolder()
{
    const char* bin = std::getenv("KV_BINARY_DIR");
    return bin != nullptr ? std::string(bin) + "/bin" : std::string();
}

// Loads each module from the build's program folder and runs its DllRegisterServer.
inline void registerBuildServers(std::initializer_list<const char*> modules)
{
    const std::string folder = buildBinFolder();
    ASSERT_FALSE(folder.empty()) << "KV_BINARY_DIR";
    for (const char* module : modules) {
        HMODULE m = LoadLibraryA((folder + "/" + module).c_str());
        ASSERT_NE(m, HMODULE(0)) << module;
        auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(m, "DllRegisterServer"));
        ASSERT_TRUE(reg && reg() == S_OK) << module;
    }
}

} // namespace kvview_testing
