// kvregsvr: registers or unregisters in-process servers, for installs and test set-up.
//   kvregsvr [-u] <module> ...
// Loads each module and calls its DllRegisterServer (or, with -u, DllUnregisterServer). The exit
// status is 0 when every module succeeded, 1 when one failed, 2 for a usage error.

#include "platform/com/unknown.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

int usage()
{
    std::fprintf(stderr, "usage: kvregsvr [-u] <module> ...\n");
    return 2;
}

bool run(const std::string& module, bool unregister)
{
    std::error_code ec;
    // The server registers the path it was loaded from, so load it by its full path.
    std::filesystem::path path = std::filesystem::canonical(module, ec);
    if (ec) {
        std::fprintf(stderr, "kvregsvr: %s: %s\n", module.c_str(), ec.message().c_str());
        return false;
    }
    void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (dl == nullptr) {
        const char* why = dlerror();
        std::fprintf(stderr, "kvregsvr: %s: %s\n", path.c_str(), why ? why : "cannot load");
        return false;
    }
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    auto fn = reinterpret_cast<PFN_DllRegisterServer>(dlsym(dl, entry));
    bool ok = false;
    if (fn == nullptr) {
        std::fprintf(stderr, "kvregsvr: %s has no %s\n", path.c_str(), entry);
    } else {
        HRESULT hr = fn();
        ok = SUCCEEDED(hr);
        std::fprintf(ok ? stdout : stderr, "kvregsvr: %s %s: 0x%08X\n", entry, path.c_str(), unsigned(hr));
    }
    dlclose(dl);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    bool unregister = false;
    int first = 1;
    for (; first < argc && argv[first][0] == '-'; ++first) {
        if (std::strcmp(argv[first], "-u") == 0)
            unregister = true;
        else if (std::strcmp(argv[first], "--") == 0) {
            ++first;
            break;
        } else
            return usage();
    }
    if (first >= argc)
        return usage();
    bool all = true;
    for (int i = first; i < argc; ++i)
        all = run(argv[i], unregister) && all;
    return all ? 0 : 1;
}
