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
// first's items followed by second's, task-allocated (with one spare zero byte after the
// terminator); either may be null.
LPITEMIDLIST ILCombine(LPCITEMIDLIST first, LPCITEMIDLIST second);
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

// ---- View hosting ----
// Menus cross between a view and its browser as plain menu trees: HMENU is a pointer to one. An
// entry with items is a pop-up, one with neither text nor id a separator.
struct ShellMenuItem {
    std::string text;
    UINT id = 0;
    bool grayed = false;
    bool checked = false;
    std::vector<ShellMenuItem> items;
};
struct ShellMenu {
    std::vector<ShellMenuItem> items;
};
using HMENU = ShellMenu*;
struct OLEMENUGROUPWIDTHS {
    LONG width[6];
};
struct FOLDERSETTINGS {
    UINT ViewMode;
    UINT fFlags;
};
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
struct OLECMD {
    ULONG cmdID;
    DWORD cmdf;
};
struct OLECMDTEXT;
struct VARIANT;
struct IStream;
struct IShellView;

inline constexpr UINT SVUIA_DEACTIVATE = 0;
inline constexpr UINT SVUIA_ACTIVATE_NOFOCUS = 1;
inline constexpr UINT SVUIA_ACTIVATE_FOCUS = 2;
inline constexpr UINT SBSP_RELATIVE = 0x1000;
inline constexpr DWORD OLECMDF_SUPPORTED = 1;
inline constexpr DWORD OLECMDF_ENABLED = 2;
inline constexpr HRESULT OLECMDERR_E_UNKNOWNGROUP = static_cast<HRESULT>(0x80040104u);
inline constexpr UINT FCW_STATUS = 1;
inline constexpr UINT WM_KEYDOWN = 0x0100;
inline constexpr UINT WM_CHAR = 0x0102;
inline constexpr UINT WM_SETFOCUS = 0x0007;
inline constexpr UINT WM_KILLFOCUS = 0x0008;

inline constexpr IID IID_IOleWindow = kv::com::guid("{00000114-0000-0000-C000-000000000046}");
inline constexpr IID IID_IOleCommandTarget = kv::com::guid("{B722BCCB-4E68-101B-A2BC-00AA00404770}");
inline constexpr IID IID_IServiceProvider = kv::com::guid("{6D5140C1-7436-11CE-8034-00AA006009FA}");
inline constexpr IID IID_IDockingWindow = kv::com::guid("{012DD920-7B26-11D0-8CA9-00A0C92DBFE8}");
inline constexpr IID IID_IDockingWindowSite = kv::com::guid("{2A342FC2-7B26-11D0-8CA9-00A0C92DBFE8}");
inline constexpr IID IID_IDockingWindowFrame = kv::com::guid("{47D2657A-7B27-11D0-8CA9-00A0C92DBFE8}");
inline constexpr IID IID_IInputObject = kv::com::guid("{68284FAA-6A48-11D0-8C78-00C04FD918B4}");
inline constexpr IID IID_IInputObjectSite = kv::com::guid("{F1DB8392-7331-11D0-8C99-00A0C92DBFE8}");
inline constexpr IID IID_IObjectWithSite = kv::com::guid("{FC4801A3-2BA9-11CF-A229-00AA003D7352}");
inline constexpr IID SID_STopLevelBrowser = kv::com::guid("{4C96BE40-915C-11CF-99D3-00AA004AE837}");

struct IOleWindow : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetWindow(HWND* window) = 0;
    virtual HRESULT STDMETHODCALLTYPE ContextSensitiveHelp(BOOL enter) = 0;

protected:
    ~IOleWindow() = default;
};

struct IShellBrowser : IOleWindow {
    virtual HRESULT STDMETHODCALLTYPE InsertMenusSB(HMENU shared, OLEMENUGROUPWIDTHS* widths) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetMenuSB(HMENU shared, void* oleMenu, HWND activeObject) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveMenusSB(HMENU shared) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetStatusTextSB(const WCHAR* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableModelessSB(BOOL enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE TranslateAcceleratorSB(MSG* msg, WORD id) = 0;
    virtual HRESULT STDMETHODCALLTYPE BrowseObject(LPCITEMIDLIST pidl, UINT flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetViewStateStream(DWORD mode, IStream** stream) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetControlWindow(UINT id, HWND* window) = 0;
    virtual HRESULT STDMETHODCALLTYPE SendControlMsg(UINT id, UINT msg, WPARAM wParam, LPARAM lParam,
                                                     LRESULT* result) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryActiveShellView(IShellView** view) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnViewWindowActive(IShellView* view) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetToolbarItems(void* buttons, UINT count, UINT flags) = 0;

protected:
    ~IShellBrowser() = default;
};

struct IShellView : IOleWindow {
    virtual HRESULT STDMETHODCALLTYPE TranslateAccelerator(MSG* msg) = 0;
    virtual HRESULT STDMETHODCALLTYPE EnableModeless(BOOL enable) = 0;
    virtual HRESULT STDMETHODCALLTYPE UIActivate(UINT state) = 0;
    virtual HRESULT STDMETHODCALLTYPE Refresh() = 0;
    virtual HRESULT STDMETHODCALLTYPE CreateViewWindow(IShellView* previous, const FOLDERSETTINGS* settings,
                                                       IShellBrowser* browser, RECT* rect, HWND* window) = 0;
    virtual HRESULT STDMETHODCALLTYPE DestroyViewWindow() = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCurrentInfo(FOLDERSETTINGS* settings) = 0;
    virtual HRESULT STDMETHODCALLTYPE AddPropertySheetPages(DWORD reserved, void* add, LPARAM lParam) = 0;
    virtual HRESULT STDMETHODCALLTYPE SaveViewState() = 0;
    virtual HRESULT STDMETHODCALLTYPE SelectItem(LPCITEMIDLIST pidl, UINT flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemObject(UINT item, REFIID riid, void** out) = 0;

protected:
    ~IShellView() = default;
};

struct IOleCommandTarget : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryStatus(const GUID* group, ULONG count, OLECMD* commands,
                                                  OLECMDTEXT* text) = 0;
    virtual HRESULT STDMETHODCALLTYPE Exec(const GUID* group, DWORD command, DWORD options, VARIANT* in,
                                           VARIANT* out) = 0;

protected:
    ~IOleCommandTarget() = default;
};

struct IServiceProvider : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryService(REFGUID service, REFIID riid, void** out) = 0;

protected:
    ~IServiceProvider() = default;
};

struct IDockingWindow : IOleWindow {
    virtual HRESULT STDMETHODCALLTYPE ShowDW(BOOL show) = 0;
    virtual HRESULT STDMETHODCALLTYPE CloseDW(DWORD reserved) = 0;
    virtual HRESULT STDMETHODCALLTYPE ResizeBorderDW(const RECT* border, IUnknown* site, BOOL reserved) = 0;

protected:
    ~IDockingWindow() = default;
};

struct IDockingWindowSite : IOleWindow {
    virtual HRESULT STDMETHODCALLTYPE GetBorderDW(IUnknown* object, RECT* border) = 0;
    virtual HRESULT STDMETHODCALLTYPE RequestBorderSpaceDW(IUnknown* object, const RECT* widths) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetBorderSpaceDW(IUnknown* object, const RECT* widths) = 0;

protected:
    ~IDockingWindowSite() = default;
};

struct IDockingWindowFrame : IOleWindow {
    virtual HRESULT STDMETHODCALLTYPE AddToolbar(IUnknown* toolbar, const WCHAR* name, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveToolbar(IUnknown* toolbar, DWORD flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE FindToolbar(const WCHAR* name, REFIID riid, void** out) = 0;

protected:
    ~IDockingWindowFrame() = default;
};

struct IInputObject : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE UIActivateIO(BOOL activate, MSG* msg) = 0;
    virtual HRESULT STDMETHODCALLTYPE HasFocusIO() = 0;
    virtual HRESULT STDMETHODCALLTYPE TranslateAcceleratorIO(MSG* msg) = 0;

protected:
    ~IInputObject() = default;
};

struct IInputObjectSite : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnFocusChangeIS(IUnknown* object, BOOL focus) = 0;

protected:
    ~IInputObjectSite() = default;
};

struct IObjectWithSite : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetSite(IUnknown* site) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetSite(REFIID riid, void** out) = 0;

protected:
    ~IObjectWithSite() = default;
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
