// The plain exports the FTP client links against, and the system probes of the folder.
#include "ftp/shellfolder/kvraftp.h"
#include "ftp/shellfolder/pidl.h"
#include "ftp/shellfolder/uiobjects.h"
#include "ftp/shellfolder/view.h"

#include "ftp/CFilerSpecial/filerspecial.h"
#include "companions/Z7ADERUR/z7aderur.h"
#include "platform/com/module.h"

#include <cstring>
#include <string>
#include <vector>
#include <strings.h>

KV_EXPORT int imsf_CheckFullMode()
{
    char key[260] = {};
    if (zuv_GetRegKey(11, HKEY_CURRENT_USER, key) < 0)
        return 0;
    DWORD value = 0;
    ZUV_REGINF inf{"ENV_MODECHECK", 4, &value, sizeof value};
    if (zuv_GetRegData(&inf, key, HKEY_CURRENT_USER) < 0)
        return 0;
    return value == 1 ? 1 : 0;
}

KV_EXPORT int imsf_CheckUploadData(int isFolder, const char* serverPath, char* name1, char* name2, short mode)
{
    CFilerSpecial check(mode);
    KvFTPDATA_NAME records[2]{};
    std::string path(serverPath ? serverPath : "");
    auto dot = path.rfind('.');
    bool companion = isFolder && dot != std::string::npos && path.find('/', dot) == std::string::npos &&
                     strcasecmp(path.c_str() + dot + 1, "files") == 0;
    auto copy = [](char* out, const char* text, std::size_t size) {
        std::strncpy(out, text, size - 1);
        out[size - 1] = 0;
    };
    if (companion) {
        records[0].kind = 0;
        copy(records[0].serverPath, (path.substr(0, dot + 1) + "htm").c_str(), 260);
        records[1].kind = 1;
        copy(records[1].serverPath, path.c_str(), 260);
        check.CheckUploadData(records, 2);
        for (auto& r : records)
            if (r.registeredName[0]) {
                copy(name1, r.registeredName, 260);
                copy(name2, r.registeredName2, 260);
            }
    } else {
        records[0].kind = isFolder;
        copy(records[0].serverPath, path.c_str(), 260);
        check.CheckUploadData(records, 1);
        copy(name1, records[0].registeredName, 260);
        copy(name2, records[0].registeredName2, 260);
    }
    return 0;
}

// There is no Windows 95 here, nor NT 4: the library registration they needed never runs.
KV_EXPORT int imsf_IsWin95() { return 0; }
int IsWindowsNT4() { return 0; }

// The rows a view of the folder shows, one text per column separated by tabs and each row ended
// by a line feed, for hosts that report what their FTP pane shows. *needed receives the bytes
// with the ending NUL; S_FALSE when out (size bytes) is too small (nothing written then).
extern "C" KV_EXPORT HRESULT KvraFtpViewRows(IShellView* view, char* out, unsigned long size, unsigned long* needed)
{
    if (!view || !needed)
        return E_POINTER;
    const std::string rows = kvraftp::viewRowsText(view);
    *needed = static_cast<unsigned long>(rows.size() + 1);
    if (!out || size < rows.size() + 1)
        return S_FALSE;
    std::memcpy(out, rows.c_str(), rows.size() + 1);
    return S_OK;
}

// A command of the folder's own menu for the folder folderPath of the host ("a/b"), for hosts that
// show the folders in a tree of their own: verb 0 makes a new folder inside it (the new-folder
// program asks the name), 1 deletes it with everything in it. With run 0 only the state is asked:
// S_OK when the command applies there, S_FALSE when the menu greys it (a host's top, a filer
// site). E_FAIL when the command failed.
extern "C" KV_EXPORT HRESULT KvraFtpFolderCommand(const char* host, const char* folderPath, int verb, int run)
{
    if (!host || !*host || !folderPath)
        return E_POINTER;
    if (verb != 0 && verb != 1)
        return E_INVALIDARG;
    using namespace kvraftp;
    LPITEMIDLIST list = makeHostItem(host);
    const std::string path = folderPath;
    for (std::size_t pos = 0; list && pos < path.size();) {
        const std::size_t slash = path.find('/', pos);
        const std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        pos = slash == std::string::npos ? path.size() : slash + 1;
        if (part.empty())
            continue;
        LPITEMIDLIST item = makeFolderItem(part);
        LPITEMIDLIST joined = item ? joinLists(list, item) : nullptr;
        CoTaskMemFree(item);
        CoTaskMemFree(list);
        list = joined;
    }
    IContextMenu2* menu = list ? newContextMenu(list, kMenuFolder) : nullptr;
    CoTaskMemFree(list);
    if (!menu)
        return E_FAIL;
    std::vector<FtpMenuEntry> entries;
    HRESULT hr = menu->QueryContextMenu(&entries, 0, 1, 100, 0);
    // The folder's entries: new folder, a separator, delete, rename.
    bool found = false, grayed = false;
    for (const FtpMenuEntry& m : entries)
        if (m.id == UINT(1 + verb)) {
            found = true;
            grayed = m.grayed;
        }
    if (FAILED(hr) || !found || grayed || !run) {
        menu->Release();
        return FAILED(hr) || !found ? E_FAIL : grayed ? S_FALSE : S_OK;
    }
    CMINVOKECOMMANDINFO info{};
    info.lpVerb = reinterpret_cast<const char*>(uintptr_t(verb));
    hr = menu->InvokeCommand(&info);
    menu->Release();
    return SUCCEEDED(hr) ? S_OK : E_FAIL;
}
