/*
 * Creates COM objects by looking up a class in the registry, loading the shared object named there
 * and asking it for a class factory. CoCreateInstance goes through CoGetClassObject, which takes
 * the path from inprocServerPath and the entry points from serverFor. Loaded servers stay in one
 * mutex-guarded map keyed by path until CoFreeUnusedLibraries drops them. That map is separate
 * from the HMODULE table behind LoadLibraryA, which registerServerIfMissing uses to run a module's
 * own registration.
 */
#include "platform/com/com.h"
#include "platform/com/module.h"

#include "platform/base/log.h"
#include "platform/registry/registry.h"

#include <dlfcn.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

namespace reg = kv::registry;

namespace {

struct Server {
    void* dl = nullptr;
    PFN_DllGetClassObject getClassObject = nullptr;
    PFN_DllCanUnloadNow canUnloadNow = nullptr;
};

struct Servers {
    std::mutex mutex;
    std::map<std::string, Server> byPath;
};

Servers& servers()
{
    static Servers s;
    return s;
}

std::string classKey(std::string_view clsidText)
{
    return "CLSID\\" + std::string(clsidText);
}

// The loaded server of the path, loading it on first use.
HRESULT serverFor(const std::string& path, Server& out)
{
    Servers& s = servers();
    // Held across dlopen and the insert, so two threads asking for the same path cannot both load
    // it.
    std::lock_guard lock(s.mutex);
    auto it = s.byPath.find(path);
    if (it == s.byPath.end()) {
        void* dl = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (dl == nullptr) {
            const char* why = dlerror();
            kv::log::warning("com", "cannot load server " + path + ": " + (why ? why : "?"));
            return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
        }
        Server server;
        server.dl = dl;
        server.getClassObject = reinterpret_cast<PFN_DllGetClassObject>(dlsym(dl, "DllGetClassObject"));
        server.canUnloadNow = reinterpret_cast<PFN_DllCanUnloadNow>(dlsym(dl, "DllCanUnloadNow"));
        // Checked before the insert, so each map entry has a non-null getClassObject and
        // CoGetClassObject can call it without a test.
        if (server.getClassObject == nullptr) {
            dlclose(dl);
            return CO_E_ERRORINDLL;
        }
        it = s.byPath.emplace(path, server).first;
    }
    out = it->second;
    return S_OK;
}

} // namespace

HRESULT CoInitialize(void*)
{
    return S_OK;
}

HRESULT CoInitializeEx(void*, DWORD)
{
    return S_OK;
}

void CoUninitialize() {}

HRESULT OleInitialize(void*)
{
    return S_OK;
}

void OleUninitialize() {}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsContext, void*, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    // CLSCTX_ALL (0x17) contains bit 0x1 and passes; CLSCTX_LOCAL_SERVER (0x4) alone does not, and
    // the class counts as not registered.
    if ((clsContext & CLSCTX_INPROC_SERVER) == 0)
        return REGDB_E_CLASSNOTREG;
    std::string path = kv::com::inprocServerPath(clsid);
    if (path.empty())
        return REGDB_E_CLASSNOTREG;
    Server server;
    if (HRESULT hr = serverFor(path, server); FAILED(hr))
        return hr;
    return server.getClassObject(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD clsContext, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr = CoGetClassObject(clsid, clsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    if (factory == nullptr)
        return E_UNEXPECTED;
    hr = factory->CreateInstance(outer, riid, ppv);
    factory->Release();
    // A factory may have written to ppv before failing, so it is cleared to keep the rule that
    // failure yields null.
    if (FAILED(hr))
        *ppv = nullptr;
    return hr;
}

void CoFreeUnusedLibraries()
{
    Servers& s = servers();
    // Handles are collected under the lock and closed after it, because dlclose can run a module's
    // destructors, and one that called back into this map would block on the non-recursive mutex.
    std::vector<void*> unload;
    {
        std::lock_guard lock(s.mutex);
        for (auto it = s.byPath.begin(); it != s.byPath.end();) {
            // A server without DllCanUnloadNow cannot say it is idle; it stays loaded.
            if (it->second.canUnloadNow != nullptr && it->second.canUnloadNow() == S_OK) {
                unload.push_back(it->second.dl);
                it = s.byPath.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (void* dl : unload)
        dlclose(dl);
}

namespace kv::com {

HRESULT registerInprocServer(std::string_view clsidText, std::string_view className, std::string_view modulePath,
                             std::string_view threadingModel)
{
    const std::string key = classKey(clsidText);
    if (!reg::createKey(reg::Hive::ClassesRoot, key))
        return E_UNEXPECTED;
    if (!reg::writeString(reg::Hive::ClassesRoot, key, "", className))
        kv::log::warning("com", "cannot write the class name of " + std::string(clsidText));
    const std::string server = key + "\\InProcServer32";
    if (!reg::createKey(reg::Hive::ClassesRoot, server))
        return E_UNEXPECTED;
    if (!reg::writeString(reg::Hive::ClassesRoot, server, "", modulePath))
        return E_UNEXPECTED;
    if (!reg::writeString(reg::Hive::ClassesRoot, server, "ThreadingModel", threadingModel))
        return E_UNEXPECTED;
    return S_OK;
}

HRESULT unregisterInprocServer(std::string_view clsidText)
{
    const std::string key = classKey(clsidText);
    // The subkey goes before its parent; a failure here returns with the class key not yet
    // touched.
    if (!reg::deleteKey(reg::Hive::ClassesRoot, key + "\\InProcServer32"))
        return E_UNEXPECTED;
    if (!reg::deleteKey(reg::Hive::ClassesRoot, key))
        return E_UNEXPECTED;
    return S_OK;
}

std::string inprocServerPath(REFCLSID clsid)
{
    auto path = reg::readString(reg::Hive::ClassesRoot, classKey(formatGuid(clsid)) + "\\InProcServer32", "");
    return path ? *path : std::string();
}

bool registerServerIfMissing(REFCLSID clsid, const char* moduleName)
{
    // A registered path is not enough, the file must exist too. With the error_code overload a
    // failed check counts as missing instead of throwing.
    const auto registered = [&] {
        const std::string path = inprocServerPath(clsid);
        std::error_code ec;
        return !path.empty() && std::filesystem::exists(path, ec);
    };
    if (registered())
        return true;
    HMODULE module = LoadLibraryA(moduleName);
    if (!module)
        return false;
    // Here reg is the function pointer and hides the namespace alias. Its result is ignored,
    // because the second registered() call checks what is really in the registry and on disk.
    if (auto reg = reinterpret_cast<HRESULT (*)()>(GetProcAddress(module, "DllRegisterServer")))
        reg();
    return registered();
}

int loadedServerCount()
{
    // Counts map entries, hence path strings: one file registered under two spellings counts
    // twice.
    Servers& s = servers();
    std::lock_guard lock(s.mutex);
    return int(s.byPath.size());
}

} // namespace kv::com
