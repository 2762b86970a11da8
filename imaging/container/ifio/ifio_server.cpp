// The server's exports: the class object, the unload question and the registration of the class
// under HKEY_CLASSES_ROOT\CLSID.

#include "imaging/container/ifio/ifio_p.h"
#include "platform/com/com.h"
#include "platform/com/module.h"

#include <new>
#include <string>

namespace {

class CImageFileClassFactory final : public kv::com::SingleInterfaceObject<IClassFactory, IID_IClassFactory> {
public:
    CImageFileClassFactory() : SingleInterfaceObject(kv::ifio::moduleCounts()) {}

    HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // The interface asked for selects the object; IUnknown selects none.
        if (riid == IID_IImageFileOwner)
            return CreateImageFileOwner(riid, ppv);
        if (riid == IID_IImageFileIO)
            return CreateImageFileIO(riid, ppv);
        if (riid == IID_IImagePage)
            return CreateImagePage(riid, ppv);
        if (riid == IID_IImagePath)
            return CreateImagePath(riid, ppv);
        return E_NOINTERFACE;
    }

    HRESULT LockServer(BOOL lock) override
    {
        kv::ifio::moduleCounts().lock(lock != FALSE);
        return S_OK;
    }
};

} // namespace

KV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!(clsid == CLSID_ImageFile))
        return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new (std::nothrow) CImageFileClassFactory;
    if (factory == nullptr)
        return E_OUTOFMEMORY;
    factory->AddRef();
    HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

KV_EXPORT HRESULT DllCanUnloadNow()
{
    return kv::ifio::moduleCounts().canUnloadNow();
}

// HKCR\CLSID\{987F1120-8F10-11d4-81B2-00104B0829F2} = the class name, and its InProcServer32 =
// this module's path with ThreadingModel "Apartment". Registering again rewrites the same values.
KV_EXPORT HRESULT DllRegisterServer()
{
    const std::string path = kv::com::modulePathOf(reinterpret_cast<const void*>(&DllRegisterServer)).string();
    if (path.empty())
        return E_UNEXPECTED;
    return kv::com::registerInprocServer(kImageFileClassKey, kImageFileClassName, path, "Apartment");
}

KV_EXPORT HRESULT DllUnregisterServer()
{
    return kv::com::unregisterInprocServer(kImageFileClassKey);
}
