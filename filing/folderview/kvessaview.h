#pragma once
// IKvessaView: the folder view component's view of a folder, shaped like a shell view (create
// its window on a folder, refresh, destroy) with the item calls the filing control makes while it
// keeps the folder's catalog in step with its files.
//
// Item calls: CreateDispInfo hands out a display record owned by the view; DeleteDispInfo takes
// back one the caller could not use; AddItem lists a file with its record (negative: the record
// stays with the caller); UpdateItem reads a listed file again (E_FAIL while busy); RemoveItem
// drops a listed file (E_FAIL while busy or when not listed). The filing control passes no item
// id list.
//
// The component (Q7RMVIEW.so) is loaded by file name; DllGetClassObject(CLSID_KvessaFolderView)
// gives its class factory, whose objects answer IID_IKvessaView.

#include "platform/com/unknown.h"

#include <cstdint>

class CZuvDisp;

inline constexpr CLSID CLSID_KvessaFolderView = kv::com::guid("{6A0E2C51-3B7D-4E2A-9C1F-5D8B0A47E213}");
inline constexpr IID IID_IKvessaView = kv::com::guid("{6A0E2C52-3B7D-4E2A-9C1F-5D8B0A47E213}");

// Commands the view takes from its host (WM_COMMAND ids): refresh the folder shown; the writer
// of the folder is about to start (accepted, nothing to do).
inline constexpr unsigned int kKvessaCmdRefresh = 7939;
inline constexpr unsigned int kKvessaCmdWriteBegin = 7938;

struct IKvessaView : IUnknown {
    // Creates the view window inside parent (a QWidget*, or null for a window of its own) showing
    // folder; settingsValue names the settings value the folder came from ("View Folder" or
    // "Pane View Folder") and displayKind is DSPFILEKIND (0 image files only, else all files).
    virtual HRESULT STDMETHODCALLTYPE CreateViewWindow(void* parent, const char* folder, const char* settingsValue,
                                                       unsigned long displayKind) = 0;
    virtual HRESULT STDMETHODCALLTYPE DestroyViewWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;
    // A WM_COMMAND of the host: S_OK when the view took it.
    virtual HRESULT STDMETHODCALLTYPE Command(unsigned int id) = 0;
    // The folder shown (260 bytes).
    virtual HRESULT STDMETHODCALLTYPE GetFolder(char* out, unsigned long size) = 0;
    // Files changed by another program in the folder shown: S_OK when the view took them.
    virtual HRESULT STDMETHODCALLTYPE ReflectFiles(const char (*paths)[260], unsigned long count) = 0;
    // The paths listed now, each NUL-terminated, the list ended by an empty one; the number
    // listed is returned in *count. For hosts that show a status line, and for tests.
    virtual HRESULT STDMETHODCALLTYPE GetItems(char* out, unsigned long size, unsigned long* count) = 0;

    virtual HRESULT STDMETHODCALLTYPE CreateDispInfo(CZuvDisp** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteDispInfo(CZuvDisp* display) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddItem(const char* path, const void* idList, CZuvDisp* display) = 0;
    virtual HRESULT STDMETHODCALLTYPE UpdateItem(const char* path) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveItem(const char* path) = 0;

protected:
    ~IKvessaView() = default;
};
