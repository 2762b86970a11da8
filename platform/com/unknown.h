#pragma once
// The two interfaces every component speaks. Host and component are separately built shared
// objects that call each other through the vtable, so the virtual functions are declared in the
// interface's slot order and the interfaces have no virtual destructor (it would take a slot):
// objects are destroyed by their own Release.

#include "platform/com/guid.h"
#include "platform/com/winerror.h"

#include <atomic>
#include <new>

inline constexpr IID IID_IUnknown = kv::com::guid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = kv::com::guid("{00000001-0000-0000-C000-000000000046}");

struct IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) = 0;
    virtual ULONG STDMETHODCALLTYPE AddRef() = 0;
    virtual ULONG STDMETHODCALLTYPE Release() = 0;

protected:
    ~IUnknown() = default;
};

struct IClassFactory : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) = 0;
    virtual HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

namespace kv::com {

// A module's live-object and lock counts: every object (class factories included) counts from
// construction to destruction, LockServer moves the lock count, and the module may be unloaded
// only when both are zero. One static instance per component module.
class ModuleCounts {
public:
    void objectCreated() { m_objects.fetch_add(1, std::memory_order_relaxed); }
    void objectDestroyed() { m_objects.fetch_sub(1, std::memory_order_relaxed); }
    void lock(bool on) { m_locks.fetch_add(on ? 1 : -1, std::memory_order_relaxed); }

    int32_t objects() const { return m_objects.load(std::memory_order_relaxed); }
    int32_t locks() const { return m_locks.load(std::memory_order_relaxed); }

    // DllCanUnloadNow's answer: S_OK when nothing is alive and nothing is locked, else S_FALSE.
    HRESULT canUnloadNow() const { return objects() == 0 && locks() == 0 ? S_OK : S_FALSE; }

private:
    std::atomic<int32_t> m_objects{0};
    std::atomic<int32_t> m_locks{0};
};

// The IUnknown part of an object that speaks one interface besides IUnknown: it counts itself in
// its module from construction to destruction, answers IID_IUnknown and its interface's IID, and
// deletes itself at its last Release. (The virtual destructor's slot comes after the interface's
// slots, which are all a caller ever reaches.)
template <class Interface, const IID& InterfaceIid>
class SingleInterfaceObject : public Interface {
public:
    explicit SingleInterfaceObject(ModuleCounts& counts) : m_counts(counts) { m_counts.objectCreated(); }
    virtual ~SingleInterfaceObject() { m_counts.objectDestroyed(); }
    SingleInterfaceObject(const SingleInterfaceObject&) = delete;
    SingleInterfaceObject& operator=(const SingleInterfaceObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == InterfaceIid) {
            *ppv = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

protected:
    ModuleCounts& moduleCounts() const { return m_counts; }

private:
    ModuleCounts& m_counts;
    std::atomic<ULONG> m_refs{0};
};

// A module's class factory for one class made with `new Object()`: one static instance per
// module that lives as long as the module (AddRef and Release answer fixed counts), refuses
// aggregation and moves the module's lock count on LockServer.
template <class Object>
class StaticClassFactory final : public IClassFactory {
public:
    explicit StaticClassFactory(ModuleCounts& counts) : m_counts(counts) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
        *ppv = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* object = new (std::nothrow) Object();
        if (!object) return E_OUTOFMEMORY;
        object->AddRef();
        const HRESULT r = object->QueryInterface(riid, ppv);
        object->Release();
        return r;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        m_counts.lock(lock != FALSE);
        return S_OK;
    }

private:
    ModuleCounts& m_counts;
};

} // namespace kv::com

// The exports of an in-process server, looked up by name.
extern "C" {
using PFN_DllGetClassObject = HRESULT (*)(REFCLSID clsid, REFIID riid, void** ppv);
using PFN_DllCanUnloadNow = HRESULT (*)();
using PFN_DllRegisterServer = HRESULT (*)();
using PFN_DllUnregisterServer = HRESULT (*)();
}

// Declares an export with default visibility from a module built with hidden visibility.
#define KV_EXPORT extern "C" __attribute__((visibility("default")))
