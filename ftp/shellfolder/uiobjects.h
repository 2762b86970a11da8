#pragma once
// The folder's user-interface objects: context menus, the drag data object and its format
// enumerator, the drop source and target, the icon and info-tip objects.

#include "ftp/shellfolder/kvraftp.h"
#include "platform/ui/dragdrop.h"

#include <string>
#include <vector>

inline constexpr UINT GCS_VERBA = 0;
inline constexpr UINT GCS_VERBW = 4;
inline constexpr UINT kWmFtpUploaded = 0x0400 + 300;   // WM_USER + 300: the drop target uploaded

inline constexpr IID IID_IShellExtInit = kv::com::guid("{000214E8-0000-0000-C000-000000000046}");

struct HKEY__;
struct IShellExtInit : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Initialize(LPCITEMIDLIST folder, IDataObject* data, HKEY__* key) = 0;

protected:
    ~IShellExtInit() = default;
};

struct CMINVOKECOMMANDINFO {
    DWORD cbSize;
    DWORD fMask;
    HWND hwnd;
    const char* lpVerb;   // a verb text, or a command offset in the low word with the high bits 0
    const char* lpParameters;
    const char* lpDirectory;
    int nShow;
    DWORD dwHotKey;
    HANDLE hIcon;
};

// What the context menu's caller gets: the menu's entries in order (an empty text is a separator).
struct FtpMenuEntry {
    std::string text;
    UINT id = 0;
    bool grayed = false;
};

struct IContextMenu2 : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryContextMenu(std::vector<FtpMenuEntry>* menu, UINT position, UINT first,
                                                       UINT last, UINT flags) = 0;
    virtual HRESULT STDMETHODCALLTYPE InvokeCommand(CMINVOKECOMMANDINFO* info) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetCommandString(uintptr_t offset, UINT type, UINT* reserved, char* buffer,
                                                       UINT size) = 0;
    virtual HRESULT STDMETHODCALLTYPE HandleMenuMsg(UINT msg, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~IContextMenu2() = default;
};

struct IExtractIconA : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetIconLocation(UINT flags, char* file, UINT size, int* index, UINT* outFlags) = 0;
    virtual HRESULT STDMETHODCALLTYPE Extract(const char* file, UINT index, HANDLE* large, HANDLE* small,
                                              UINT sizes) = 0;

protected:
    ~IExtractIconA() = default;
};

struct IQueryInfo : IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetInfoTip(DWORD flags, WCHAR** tip) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetInfoFlags(DWORD* flags) = 0;

protected:
    ~IQueryInfo() = default;
};

namespace kvraftp {

// What the shell view does for its objects: the drop source asks it to fetch the dragged items at
// the drop; the item menu asks it to refresh and to start editing its first selected row.
class FtpViewLink {
public:
    virtual void fetchDragged() = 0;
    virtual void refreshView() = 0;
    virtual void editFirstSelected() = 0;
    // The toolbar band took (true) or lost the keyboard focus.
    virtual void bandFocus(bool) {}

protected:
    ~FtpViewLink() = default;
};

enum : unsigned short { kMenuFolder = 0, kMenuItems = 10 };

// Each returns a new object with the caller's single reference, or null.
IContextMenu2* newContextMenu(LPCITEMIDLIST list, unsigned short kind);
// The item menu's selection: the selected files' names as the server spells them.
void setMenuItems(IContextMenu2* menu, const std::vector<std::string>& names, FtpViewLink* view);
IDataObject* newDataObject(unsigned short count);
IDropSource* newDropSource(FtpViewLink* view);
IDropTarget* newDropTarget(LPCITEMIDLIST list);
void setDropNotifyWindow(IDropTarget* target, HWND window);
IExtractIconA* newExtractIcon(LPCITEMIDLIST list);
// The toolbar band of a view: its commands go to commandWindow.
IDockingWindow* newToolbar(IUnknown* view, HWND commandWindow, FtpViewLink* link);
IQueryInfo* newQueryInfo(LPCITEMIDLIST list);

// The type name the desktop shows for a file of this name (no file is made: it is answered by
// name). True when the desktop knows an icon for it.
bool GetFileTypeInfo(const char* name, std::string& typeName);

// The drag formats as the shell view builds them.
UINT shellIdListFormat();
UINT preferredDropEffectFormat();

// A name the listing rules let become a local path part: no "/", "\", NUL, CR, LF, "." or "..".
bool safeLocalName(std::string_view name);

// The folder of the FTP component's programs ("KvraNewF", "KvraEnv"), without a closing "/".
std::string ftpProgramFolder();
// Starts the program with no arguments and waits for it while the caller's messages are handled.
// False when it cannot be started.
bool runFtpProgram(const std::string& name);

} // namespace kvraftp
