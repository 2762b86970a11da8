// A small in-process server for the component layer's tests: one class, one object kind with a
// calculator interface, the four exports, an ordinal table and a version.

#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/com/version.h"
#include "platform/com/tests/testcomp.h"

#include <new>

// The module tests compare this text character by character, so a change here needs the same
// change there.
KV_MODULE_VERSION("5, 5, 34, 1");
KV_EXPORT_ORDINALS({7, "TestOrdinalSeven"}, {9, "TestOrdinalNine"});

namespace {

// Shared by every Calc and Factory and by LockServer; DllCanUnloadNow answers from it alone.
kv::com::ModuleCounts g_counts;

class Calc final : public kv::com::SingleInterfaceObject<ITestCalc, IID_ITestCalc> {
public:
    Calc() : SingleInterfaceObject(g_counts) {}

    int32_t Add(int32_t a, int32_t b) override { return a + b; }
};

// Each factory is a heap object that counts as live, so a caller that holds only a factory still
// keeps the module from being unloaded.
class Factory final : public kv::com::SingleInterfaceObject<IClassFactory, IID_IClassFactory> {
public:
    Factory() : SingleInterfaceObject(g_counts) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        *ppv = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // Checked before the allocation, so a request for another interface creates no object.
        if (!(riid == IID_ITestCalc))
            return E_NOINTERFACE;
        auto* calc = new (std::nothrow) Calc;
        if (calc == nullptr)
            return E_OUTOFMEMORY;
        // A new object starts with zero references. AddRef makes it 1, a successful QueryInterface
        // 2, and Release leaves the caller's 1. If QueryInterface fails, Release goes from 1 to 0
        // and deletes the object.
        calc->AddRef();
        HRESULT hr = calc->QueryInterface(riid, ppv);
        calc->Release();
        return hr;
    }
    HRESULT LockServer(BOOL lock) override
    {
        // Any non-zero BOOL adds one lock and FALSE takes one away, so calls must come in pairs.
        g_counts.lock(lock != FALSE);
        return S_OK;
    }
};

} // namespace

KV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    *ppv = nullptr;
    if (!(clsid == CLSID_TestCalc))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) Factory;
    if (factory == nullptr)
        return E_OUTOFMEMORY;
    // The same temporary reference as in CreateInstance: an unsupported riid makes the Release
    // below delete the factory.
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

KV_EXPORT HRESULT DllCanUnloadNow()
{
    return g_counts.canUnloadNow();
}

KV_EXPORT HRESULT DllRegisterServer()
{
    // The address of a function inside this module identifies the module's own file, not the
    // program that loaded it.
    std::string path = kv::com::modulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)).string();
    if (path.empty())
        return E_UNEXPECTED;
    return kv::com::registerInprocServer(kTestCalcClsidText, "Test Calculator", path);
}

KV_EXPORT HRESULT DllUnregisterServer()
{
    return kv::com::unregisterInprocServer(kTestCalcClsidText);
}

KV_EXPORT int TestOrdinalSeven()
{
    return 7;
}

KV_EXPORT int TestOrdinalNine()
{
    return 9;
}

// Counts factories as well as calculators.
KV_EXPORT int TestLiveObjects()
{
    return g_counts.objects();
}
