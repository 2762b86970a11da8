#pragma once
// What the component's objects share: the module's two counts, the reference-counting body every
// object kind uses, and the creators the class factory routes to.

#include "viewcomp/frame/ostcimgi.h"

#include <cstddef>
#include <ctime>
#include <filesystem>
#include <functional>
#include <string>

namespace ostcimgi {

// The live-object and lock counts of the module (DllCanUnloadNow).
kv::com::ModuleCounts& moduleCounts();

// Lowers the live-object count: every object kind's destructor ends here.
void ObjectCountDown();

// The IUnknown part of an object kind: it counts itself from construction to destruction, answers
// IUnknown and its identifiers with itself, and deletes itself at its last Release.
template <class Interface>
class ComObject : public Interface {
public:
    // iids: a static table of the identifiers the object answers besides IUnknown.
    template <size_t N>
    explicit ComObject(const IID (&iids)[N]) : m_iids(iids), m_iidCount(N)
    {
        moduleCounts().objectCreated();
    }
    virtual ~ComObject() { ObjectCountDown(); }
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (ppv == nullptr)
            return E_POINTER;
        bool known = riid == IID_IUnknown;
        for (size_t i = 0; i < m_iidCount; ++i)
            known = known || riid == m_iids[i];
        if (!known) {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        *ppv = static_cast<Interface*>(this);
        this->AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(++m_refs); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const int32_t left = --m_refs;
        if (left == 0)
            delete this;
        return ULONG(left);
    }

protected:
    // The last slot of the kinds that have one: the object's destructor, freeing it with bit 0.
    void destroy(UINT flags)
    {
        if (flags & 1u)
            delete this;
        else
            this->~ComObject();
    }

private:
    const IID* m_iids;
    size_t m_iidCount;
    int32_t m_refs = 0;
};

// The creators of the factory's table: (riid, ppv) -> E_NOINTERFACE for any identifier but the
// kind's creatable one, E_OUTOFMEMORY when the object cannot be made, else QueryInterface's result.
HRESULT CreateImageFrame(REFIID riid, void** ppv);
HRESULT CreateImageView(REFIID riid, void** ppv);
HRESULT CreateThumbView(REFIID riid, void** ppv);
HRESULT CreateImageDoc(REFIID riid, void** ppv);
HRESULT CreateImageFileIo(REFIID riid, void** ppv);
HRESULT CreateOutputPlugin(REFIID riid, void** ppv);
HRESULT CreateScanLauncher(REFIID riid, void** ppv);

// Tests point the output plug-in object at a folder of their own instead of the component's.
void setOutputManagerFolder(const std::string& folder);

// The scanner program the launcher runs (tests: a script of their own), the folder of the exchange
// files, and what the launcher does while it waits (the frame: dispatch its window's events).
void setScannerProgram(const std::string& program);
std::filesystem::path scanExchangeFolder();
void setScanPump(std::function<void()> pump);

// The folder the component's companions lie in (its own folder; tests may name another).
std::filesystem::path componentFolder();
void setComponentFolder(const std::string& folder);

// The local time the file I/O object stamps launch pages with (tests fix it).
void setClockForTests(std::function<std::tm()> clock);

// The shared creator body: makes the object with `make` (which may throw), hands out riid.
template <class Make>
HRESULT createObject(REFIID riid, const IID& creatable, void** ppv, Make make)
{
    if (ppv == nullptr)
        return E_POINTER;
    *ppv = nullptr;
    if (!(riid == creatable))
        return E_NOINTERFACE;
    IUnknown* object = nullptr;
    try {
        object = make();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (object == nullptr)
        return E_OUTOFMEMORY;
    object->AddRef();
    const HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
}

} // namespace ostcimgi
