// The owner-window object and the path holder. The owner state is module-wide: the last
// SetOwnerWindow wins, and releasing the object that set it does not clear it.

#include "imaging/container/ifio/ifio_p.h"

#include <cstring>
#include <new>

namespace {

HWND g_ownerHandle = 0;
// The owner window object is there only while the handle names one of the client's own windows,
// as the client's permanent window map answers on Windows.
kv::ifio::OwnerWindow g_ownerObject;

// The server's plain objects count themselves in the module and answer IUnknown and their own
// interface.
template <class Interface, const IID& Iid>
class ServerObject : public kv::com::SingleInterfaceObject<Interface, Iid> {
public:
    ServerObject() : kv::com::SingleInterfaceObject<Interface, Iid>(kv::ifio::moduleCounts()) {}
};

class CImageFileOwner final : public ServerObject<IImageFileOwner, IID_IImageFileOwner> {
public:
    HRESULT SetOwnerWindow(HWND window) override
    {
        g_ownerHandle = window;
        if (window != 0 && kv::ifio::isClientWindow(window)) {
            g_ownerObject.window = window;
            kv::ifio::setOwnerWindowObject(&g_ownerObject);
        } else {
            kv::ifio::setOwnerWindowObject(nullptr);
        }
        return S_OK;
    }
};

class CImagePath final : public ServerObject<IImagePath, IID_IImagePath> {
public:
    HRESULT SetPath(const char* path, DWORD) override
    {
        std::memset(m_path, 0, sizeof m_path);
        if (path != nullptr)
            std::strncpy(m_path, path, sizeof m_path - 1);
        return S_OK;
    }
    HRESULT Reserved1(DWORD) override { return S_OK; }
    HRESULT Reserved2(DWORD) override { return S_OK; }
    HRESULT Reserved3(DWORD) override { return S_OK; }
    HRESULT Reserved4(DWORD) override { return S_OK; }
    HRESULT Reserved5(DWORD) override { return S_OK; }
    HRESULT Reserved6(DWORD) override { return S_OK; }

private:
    char m_path[260] = {};
};

template <class Object, const IID& Iid>
HRESULT createObject(REFIID riid, void** ppv)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!(riid == Iid))
        return E_NOINTERFACE;
    auto* object = new (std::nothrow) Object;
    if (object == nullptr)
        return E_OUTOFMEMORY;
    object->AddRef();
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

} // namespace

HRESULT CreateImageFileOwner(REFIID riid, void** ppv)
{
    return createObject<CImageFileOwner, IID_IImageFileOwner>(riid, ppv);
}

HRESULT CreateImagePath(REFIID riid, void** ppv)
{
    return createObject<CImagePath, IID_IImagePath>(riid, ppv);
}

HWND kv::ifio::ownerWindowHandle()
{
    return g_ownerHandle;
}
