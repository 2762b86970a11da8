#pragma once
// The FTP shell folder's public face: its class and interface ids, the private objects
// IFtpTransfer and IFtpHostSetup (slot order as declared), and the plain exports the FTP
// client links against.

#include "platform/com/unknown.h"
#include "platform/shell/shell.h"

inline constexpr CLSID CLSID_FtpShellFolder = kv::com::guid("{529C1DE1-897C-11D4-8B36-00000EBB84D2}");
inline constexpr IID IID_IFtpHostSetup = kv::com::guid("{529C1DE2-897C-11D4-8B36-00000EBB84D2}");
inline constexpr IID IID_IFtpTransfer = kv::com::guid("{529C1DE3-897C-11D4-8B36-00000EBB84D2}");

// Item lists are counted from the namespace root: host, then folders. Name arrays are fixed
// 260-byte zero-terminated CP932 strings.
struct IFtpTransfer : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE UploadFile(const char (*paths)[260], int count, LPCITEMIDLIST target) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemInfo(LPCITEMIDLIST folder, LPCITEMIDLIST item, char* out540) = 0;
    virtual HRESULT STDMETHODCALLTYPE DownloadFile(LPCITEMIDLIST folder, const char (*names)[260], int count,
                                                   const char* localFolder) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateFolder(LPCITEMIDLIST parent, const char* name, LPITEMIDLIST* newItem,
                                                   short* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenameFolder(LPCITEMIDLIST folder, const char* name, LPITEMIDLIST* newItem,
                                                   short* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteFolder(LPCITEMIDLIST folder) = 0;
    virtual HRESULT STDMETHODCALLTYPE RenameFile(LPCITEMIDLIST folder, const char* oldName, LPCITEMIDLIST ignored,
                                                 const char* newName, LPITEMIDLIST* newItem, short* status) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteItem(LPCITEMIDLIST folder, const char* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE CheckFolder(LPCITEMIDLIST folder, const char* name, short* status, short kind) = 0;
    virtual HRESULT STDMETHODCALLTYPE IsHost(void* ignored, LPCITEMIDLIST list) = 0;

protected:
    ~IFtpTransfer() = default;
};

struct IFtpHostSetup : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE WriteHost(const char* name, const char* address, const char* folder,
                                                const char* user, const char* password) = 0;
    virtual HRESULT STDMETHODCALLTYPE DeleteHost(const char* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE ExecuteDlg(HWND owner) = 0;

protected:
    ~IFtpHostSetup() = default;
};

extern "C" {
int imsf_CheckFullMode();
int imsf_CheckUploadData(int isFolder, const char* serverPath, char* name1, char* name2, short mode);
int imsf_IsWin95();
}
