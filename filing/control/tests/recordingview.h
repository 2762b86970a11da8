/*
 * Stands in for the folder view so a test can see which calls the listing code makes.
 * CreateDispInfo allocates a record and hands it out. The caller then either gives it back through
 * DeleteDispInfo or passes it to AddItem, which files it under its path. Adds, updates and
 * removals also go into one log in call order.
 */
#pragma once
// A recording folder view for tests: hands out display records and remembers what was listed.

#include "filing/control/zuvdisp.h"
#include "filing/folderview/kvessaview.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class RecordingView final : public IKvessaView {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    // The count is fixed and Release frees nothing, so whoever creates the view, often on the
    // stack, decides its lifetime.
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
        ++created;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DeleteDispInfo(CZuvDisp* d) override
    {
        delete d;
        ++deleted;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddItem(const char* path, const void*, CZuvDisp* d) override
    {
        // The map owns the record from here; a second add under the same path frees the earlier
        // one.
        items[path].reset(d);
        log.push_back(std::string("add ") + path);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateItem(const char* path) override
    {
        // Logged before the lookup, so an update of an unlisted path shows in the log although it
        // returns E_FAIL.
        log.push_back(std::string("update ") + path);
        return items.count(path) ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE RemoveItem(const char* path) override
    {
        log.push_back(std::string("remove ") + path);
        return items.erase(path) ? S_OK : E_FAIL;
    }

    // The pointer stays owned by the map and dangles once the path is removed or replaced.
    CZuvDisp* item(const std::string& path) const
    {
        auto it = items.find(path);
        return it == items.end() ? nullptr : it->second.get();
    }

    std::map<std::string, std::unique_ptr<CZuvDisp>> items;
    std::vector<std::string> log;
    // Records freed by the map are not counted in deleted.
    int created = 0, deleted = 0;
};
