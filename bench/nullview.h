/*
 * Lets the filing control run against a view with no window, so that its own work can be measured.
 * A CZuvDisp is made by CreateDispInfo, filled by the caller and handed back through AddItem or
 * DeleteDispInfo. Both delete it, so an object may go to just one of them and must not be used
 * afterwards.
 */
#pragma once
// A folder view that lists nothing, for the filing benchmarks: a refresh through it only makes the
// folder's rows. It counts the items the control adds.

#include "filing/control/zuvdisp.h"
#include "filing/folderview/kvessaview.h"

namespace kvbench {

class NullView final : public IKvessaView {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is fixed, so Release never frees the view: its creator owns it and must keep it
    // alive while the control uses it.
    ULONG STDMETHODCALLTYPE AddRef() override { return 1; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateViewWindow(void*, const char*, const char*, unsigned long) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE DestroyViewWindow() override { return S_OK; }
    HRESULT STDMETHODCALLTYPE Refresh() override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Command(unsigned int) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetFolder(char*, unsigned long) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReflectFiles(const char (*)[260], unsigned long) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetItems(char*, unsigned long, unsigned long*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateDispInfo(CZuvDisp** out) override
    {
        *out = new CZuvDisp();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteDispInfo(CZuvDisp* d) override
    {
        delete d;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddItem(const char*, const void*, CZuvDisp* d) override
    {
        delete d;
        ++added;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateItem(const char*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE RemoveItem(const char*) override { return S_OK; }
    // Runs on over all refreshes, as nothing here resets it.
    long added = 0;
};

} // namespace kvbench
