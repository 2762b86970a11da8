// The server's entries: class object, unload question and self-registration, and the factory that
// routes an interface identifier to the object kind that answers it.
#include "viewcomp/frame/objects_p.h"

#include "platform/com/com.h"
#include "platform/com/module.h"

#include <new>

namespace ostcimgi {
namespace {

// One routing row. The identifier is held by address, so a row refers to the interface's IID
// object instead of carrying a copy of it.
struct Route {
    const IID* iid;
    HRESULT (*creator)(REFIID, void**);
};

// In table order: the first match wins, and the creator refuses every identifier of its group but
// the first (the page view's first identifier stands twice, as it always has).
constexpr Route kRoutes[] = {
    {&IID_IImageFrame, CreateImageFrame},   {&IID_IImageFrame2, CreateImageFrame},
    {&IID_IImageFrame3, CreateImageFrame},  {&IID_IImageFrame4, CreateImageFrame},
    {&IID_IImageView, CreateImageView},     {&IID_IImageView, CreateImageView},
    {&IID_IImageView2, CreateImageView},    {&IID_IImageView3, CreateImageView},
    {&IID_IThumbView, CreateThumbView},     {&IID_IThumbView2, CreateThumbView},
    {&IID_IThumbView3, CreateThumbView},    {&IID_IThumbView4, CreateThumbView},
    {&IID_IThumbView5, CreateThumbView},    {&IID_IImageDoc, CreateImageDoc},
    {&IID_IImageDoc2, CreateImageDoc},      {&IID_IImageDoc3, CreateImageDoc},
    {&IID_IImageDoc4, CreateImageDoc},      {&IID_IImageDoc5, CreateImageDoc},
    {&IID_IImageFileIo, CreateImageFileIo}, {&IID_IImageFileIo2, CreateImageFileIo},
    {&IID_IImageFileIo3, CreateImageFileIo}, {&IID_IImageFileIo4, CreateImageFileIo},
    {&IID_IImageFileIo5, CreateImageFileIo}, {&IID_IOutputPlugin, CreateOutputPlugin},
    {&IID_IScanLauncher, CreateScanLauncher},
};
// The 25 rows include the repeated page view row. Adding or removing a route breaks the build
// until this number is changed with it.
static_assert(std::size(kRoutes) == 25);

constexpr IID kFactoryIids[] = {IID_IClassFactory};

class CImageClassFactory final : public ComObject<IClassFactory> {
public:
    CImageClassFactory() : ComObject(kFactoryIids) {}

    // Clears the result first, so a refused call leaves null in ppv. An identifier with no row in
    // kRoutes ends in E_NOINTERFACE without any object being created.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        // The objects cannot be part of an outer object, so any outer pointer is refused before
        // the table is searched.
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        for (const Route& route : kRoutes)
            if (riid == *route.iid)
                return route.creator(riid, ppv);
        return E_NOINTERFACE;
    }

    // Feeds the same module counts that DllCanUnloadNow asks. Any nonzero value of lock counts as
    // a lock, since BOOL is an integer.
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        moduleCounts().lock(lock != FALSE);
        return S_OK;
    }
};

} // namespace

} // namespace ostcimgi

using namespace ostcimgi;

KV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!(clsid == CLSID_OstcImage))
        return CLASS_E_CLASSNOTAVAILABLE;
    CImageClassFactory* factory = new (std::nothrow) CImageClassFactory;
    if (factory == nullptr)
        return E_OUTOFMEMORY;
    // This reference keeps the factory alive during QueryInterface. The Release below gives it
    // back, so after a success only the caller's reference is left, and after a refused riid none
    // is.
    factory->AddRef();
    const HRESULT hr = factory->QueryInterface(riid, ppv);
    factory->Release();
    return hr;
}

KV_EXPORT HRESULT DllCanUnloadNow()
{
    return moduleCounts().canUnloadNow();
}

KV_EXPORT HRESULT DllRegisterServer()
{
    // The address of a static object lies inside this module, which lets modulePathOf find the
    // module's own file rather than that of the host program.
    static const int anchor = 0;
    const std::string path = kv::com::modulePathOf(&anchor).string();
    if (path.empty())
        return E_UNEXPECTED;
    // "Apartment" is the COM threading model stored with the class.
    return kv::com::registerInprocServer(kOstcImageClsidText, kOstcImageClassName, path, "Apartment");
}

KV_EXPORT HRESULT DllUnregisterServer()
{
    return kv::com::unregisterInprocServer(kOstcImageClsidText);
}
