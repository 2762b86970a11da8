#pragma once
// The Explorer contracts that the FTP shell folder and the suite's folder view speak: item-id
// lists, the task allocator, STRRET, the COM-style interfaces with their IIDs and slot orders,
// and change notices. There is no Explorer: the suite's own windows host the folders, and
// SHChangeNotify reaches the hosts that subscribed in this process.
//
// Item-id lists are byte runs of SHITEMIDs (a 16-bit little-endian size that counts itself,
// then the item's bytes) ended by a 16-bit zero. Lists handed between modules are allocated with
// the task allocator (SHGetMalloc / CoTaskMemAlloc) and freed by their receiver with it.
// Wide texts are UTF-16 (WCHAR = char16_t), as STRRET_WSTR carries them.

#include "platform/base/wintypes.h"
#include "platform/com/unknown.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

using WCHAR = char16_t;

#pragma pack(push, 1)
struct SHITEMID {
    USHORT cb;
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
#pragma pack(pop)
static_assert(sizeof(SHITEMID) == 3);

using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

// ---- Task allocator ----
struct IMalloc : IUnknown {
    virtual void* STDMETHODCALLTYPE Alloc(size_t cb) = 0;
    virtual void* STDMETHODCALLTYPE Realloc(void* pv, size_t cb) = 0;
    virtual void STDMETHODCALLTYPE Free(void* pv) = 0;
    virtual size_t STDMETHODCALLTYPE GetSize(void* pv) = 0;
    virtual int STDMETHODCALLTYPE DidAlloc(void* pv) = 0;
    virtual void STDMETHODCALLTYPE HeapMinimize() = 0;

protected:
    ~IMalloc() = default;
};

void* CoTaskMemAlloc(size_t cb);
void CoTaskMemFree(void* pv);
// The process's task allocator, with a reference for the caller. Never fails.
HRESULT SHGetMalloc(IMalloc** out);

// ---- Item-id list helpers ----
// Size of the list including its 2-byte terminator; 0 for null.
UINT ILGetSize(LPCITEMIDLIST pidl);
// The next item, or null at the terminator.
LPCITEMIDLIST ILNext(LPCITEMIDLIST pidl);
// A task-allocated copy.
LPITEMIDLIST ILClone(LPCITEMIDLIST pidl);
void ILFree(LPITEMIDLIST pidl);

// ---- Local files ----
// There are no file-system item ids here: a local file or folder is one item holding the tag
// "KVFS" and its absolute UTF-8 path, so the path of any such item, alone or as the parent of a
// drop, comes back whole.
LPITEMIDLIST ILCreateFromPath(const char* path);
// The path of a file item (FALSE and an empty text for anything else). path holds 4096 bytes.
BOOL SHGetPathFromIDList(LPCITEMIDLIST pidl, char* path);
std::string pathFromIDList(LPCITEMIDLIST pidl);
// The user's desktop folder (CSIDL_DESKTOP): $XDG_DESKTOP_DIR's default, $HOME/Desktop.
std::string desktopFolder();

// ---- CIDA ("Shell IDList Array") ----
// A count n, n + 1 byte offsets from the block's start, then the parent list and n item lists.
// Offset 0 is the parent's, offset i item i's; the first offset is 4 + 4 (n + 1).
std::string makeCida(LPCITEMIDLIST parent, const std::vector<LPCITEMIDLIST>& items);
// Checks every offset and list against the block's size; false for a malformed block.
bool readCida(std::string_view block, std::string& parent, std::vector<std::string>& items);

// ---- STRRET ----
inline constexpr UINT STRRET_WSTR = 0;
inline constexpr UINT STRRET_OFFSET = 1;
inline constexpr UINT STRRET_CSTR = 2;
struct STRRET {
    UINT uType;
    union {
        WCHAR* pOleStr;
        UINT uOffset;
        char cStr[260];
    };
};
// The text of a STRRET as UTF-8 (a CP932 cStr is decoded); frees a pOleStr.
std::string strretToUtf8(STRRET* s, LPCITEMIDLIST pidl);

std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);
// A task-allocated, zero-terminated UTF-16 copy; null when the allocation fails.
WCHAR* allocWide(std::string_view utf8);

// ---- Flags ----
inline constexpr DWORD SHCONTF_FOLDERS = 0x20;
inline constexpr DWORD SHCONTF_NONFOLDERS = 0x40;
inline constexpr DWORD SHCONTF_INCLUDEHIDDEN = 0x80;
inline constexpr DWORD SHGDN_NORMAL = 0;
inline constexpr DWORD SHGDN_INFOLDER = 1;
inline constexpr DWORD SHGDN_FOREDITING = 0x1000;
inline constexpr DWORD SHGDN_FORADDRESSBAR = 0x4000;
inline constexpr DWORD SHGDN_FORPARSING = 0x8000;
inline constexpr ULONG SFGAO_CANCOPY = 0x1;
inline constexpr ULONG SFGAO_CANMOVE = 0x2;
inline constexpr ULONG SFGAO_CANRENAME = 0x10;
inline constexpr ULONG SFGAO_CANDELETE = 0x20;
inline constexpr ULONG SFGAO_HASPROPSHEET = 0x40;
inline constexpr ULONG SFGAO_DROPTARGET = 0x100;
inline constexpr ULONG SFGAO_FOLDER = 0x20000000;
inline constexpr ULONG SFGAO_HASSUBFOLDER = 0x80000000;
inline constexpr UINT GIL_OPENICON = 0x1;
inline constexpr UINT GIL_NOTFILENAME = 0x8;

// ---- Interfaces (slot order as declared) ----
inline constexpr IID IID_IMalloc = kv::com::guid("{00000002-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersist = kv::com::guid("{0000010C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IShellBrowser = kv::com::guid("{000214E2-0000-0000-C000-000000000046}");
inline constexpr IID IID_IShellView = kv::com::guid("{000214E3-0000-0000-C000-000000000046}");
inline constexpr IID IID_IContextMenu = kv::com::guid("{000214E4-0000-0000-C000-000000000046}");
inline constexpr IID IID_IShellFolder = kv::com::guid("{000214E6-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistFolder = kv::com::guid("{000214EA-0000-0000-C000-000000000046}");
inline constexpr IID IID_IExtractIconA = kv::com::guid("{000214EB-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumIDList = kv::com::guid("{000214F2-0000-0000-C000-000000000046}");
inline constexpr IID IID_IContextMenu2 = kv::com::guid("{000214F4-0000-0000-C000-000000000046}");
inline constexpr IID IID_IQueryInfo = kv::com::guid("{00021500-0000-0000-C000-000000000046}");

struct IBindCtx;
struct IDataObject;

struct IEnumIDList : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, LPITEMIDLIST* rgelt, ULONG* fetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumIDList** out) = 0;

protected:
    ~IEnumIDList() = default;
};

struct IShellFolder : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ParseDisplayName(HWND owner, IBindCtx* bc, const WCHAR* name, ULONG* eaten,
                                                       LPITEMIDLIST* pidl, ULONG* attributes) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnumObjects(HWND owner, DWORD flags, IEnumIDList** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE BindToObject(LPCITEMIDLIST pidl, IBindCtx* bc, REFIID riid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE BindToStorage(LPCITEMIDLIST pidl, IBindCtx* bc, REFIID riid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE CompareIDs(LPARAM column, LPCITEMIDLIST a, LPCITEMIDLIST b) = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateViewObject(HWND owner, REFIID riid, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetAttributesOf(UINT count, LPCITEMIDLIST* pidls, ULONG* inOut) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetUIObjectOf(HWND owner, UINT count, LPCITEMIDLIST* pidls, REFIID riid,
                                                    UINT* reserved, void** out) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetDisplayNameOf(LPCITEMIDLIST pidl, DWORD flags, STRRET* name) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetNameOf(HWND owner, LPCITEMIDLIST pidl, const WCHAR* name, DWORD flags,
                                                LPITEMIDLIST* out) = 0;

protected:
    ~IShellFolder() = default;
};

struct IPersist : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetClassID(CLSID* clsid) = 0;

protected:
    ~IPersist() = default;
};

struct IPersistFolder : IPersist {
    virtual HRESULT STDMETHODCALLTYPE Initialize(LPCITEMIDLIST pidl) = 0;

protected:
    ~IPersistFolder() = default;
};

// ---- Change notices ----
inline constexpr LONG SHCNE_RENAMEITEM = 0x1;
inline constexpr LONG SHCNE_CREATE = 0x2;
inline constexpr LONG SHCNE_DELETE = 0x4;
inline constexpr LONG SHCNE_MKDIR = 0x8;
inline constexpr LONG SHCNE_RMDIR = 0x10;
inline constexpr LONG SHCNE_UPDATEDIR = 0x1000;
inline constexpr LONG SHCNE_RENAMEFOLDER = 0x20000;
inline constexpr UINT SHCNF_IDLIST = 0x0;
inline constexpr UINT SHCNF_FLUSH = 0x1000;

// Tells every subscriber of this process, on the calling thread. The item lists are only valid
// during the call.
void SHChangeNotify(LONG event, UINT flags, const void* item1, const void* item2);

namespace kv::shell {

using ChangeListener = std::function<void(LONG event, UINT flags, const void* item1, const void* item2)>;
// Returns a cookie for unsubscribe.
int subscribeChanges(ChangeListener listener);
void unsubscribeChanges(int cookie);

} // namespace kv::shell
