// The folder and item context menus, the icon and info-tip objects, and the folder's programs.
#include "companions/Z7ADERUR/z7aderur.h"
#include "ftp/shellfolder/ftpcore.h"
#include "ftp/shellfolder/objects.h"
#include "ftp/shellfolder/pidl.h"
#include "ftp/shellfolder/requests.h"
#include "ftp/shellfolder/uiobjects.h"
#include "platform/process/process.h"
#include "platform/ui/desktopassoc.h"
#include "platform/text/text.h"
#include "platform/ui/mfc/wnd.h"

#include <QWidget>
#include "platform/ui/msgbox.h"

#include <cstring>
#include <filesystem>
#include <strings.h>

namespace kvraftp {

// Returns the folder without a trailing slash: first cut from the executable's path, then from the
// directory query if that fails or holds no slash. An empty result means that neither gave a
// folder, and runFtpProgram() then fails.
std::string ftpProgramFolder()
{
    char exe[260] = {};
    if (zuv_GetExePath(11, exe) == 0) {
        std::string s = exe;
        auto slash = s.rfind('/');
        if (slash != std::string::npos)
            return s.substr(0, slash);
    }
    char dir[260] = {};
    if (zuv_GetDirPath(11, dir) == 0)
        return dir;
    return {};
}

// Blocks until the program has ended. True means only that it was started: the exit status is not
// passed on, so a result has to come back another way, as newFolder() does through the settings.
bool runFtpProgram(const std::string& name)
{
    std::string folder = ftpProgramFolder();
    if (folder.empty())
        return false;
    auto p = kv::process::start({folder + "/" + name});
    if (!p)
        return false;
    // Waits in 100 ms slices, handling what waits for this thread's windows in between.
    p->wait(-1, [] { kv::ui::mfc::PumpWaitingMessages(); }, 100);
    return true;
}

// The text and the return value answer different questions: typeName is filled in every case,
// while the result tells whether a MIME type was found. A name such as "data.xyz" without a
// display name gives "XYZ ファイル"; one with no dot, or ending in a dot, gives the plain "ファイル".
bool GetFileTypeInfo(const char* name, std::string& typeName)
{
    // Answered by name through the desktop's MIME database: no file is made for the question.
    typeName.clear();
    std::string n = name ? name : "";
    std::string mime = kv::desktop::mimeTypeForFile(n);
    if (!mime.empty())
        typeName = kv::desktop::typeDisplayName(mime);
    if (!typeName.empty())
        return true;
    auto dot = n.rfind('.');
    if (dot == std::string::npos || dot + 1 == n.size()) {
        typeName = "ファイル";
        return !mime.empty();
    }
    std::string ext = n.substr(dot + 1);
    // The cast to unsigned char is needed because toupper() is undefined for the negative values
    // that bytes of UTF-8 text can have as char.
    for (auto& c : ext)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    typeName = ext + " ファイル";
    return !mime.empty();
}

namespace ctxmenu {

constexpr const char* kRefusal = "このフォルダでは使用できない操作です。";

void refuse() { kv::ui::messageBox(kRefusal, kFtpCaption, MB_OK | MB_ICONERROR); }

// One class serves both menus, told apart by m_kind: the folder menu acts on the folder in m_list,
// the item menu on the names given through setItems(). The commands are numbered by offset, and
// QueryContextMenu(), InvokeCommand() and GetCommandString() must agree on those numbers.
class CFtpContextMenu final : public IContextMenu2, public IShellExtInit {
public:
    // Host and path are taken from the list once, so later calls need no parsing. copyList() may
    // yield null, which valid() reports to made(). The object count raised here is lowered in the
    // destructor.
    CFtpContextMenu(LPCITEMIDLIST list, unsigned short kind) : m_list(copyList(list)), m_kind(kind)
    {
        moduleCounts().objectCreated();
        m_host = hostNameOf(list);
        m_path = pathOf(list);
        m_filer = !m_host.empty() && GetSiteKind(m_host.c_str()) >= 0;
    }
    virtual ~CFtpContextMenu()
    {
        // m_list may already be null after deleteFolder(); CoTaskMemFree ignores null.
        CoTaskMemFree(m_list);
        moduleCounts().objectDestroyed();
    }
    bool valid() const { return m_list != nullptr; }
    // The names are copied, but the view is kept as a bare pointer without a reference, so it must
    // outlive the menu or be null.
    void setItems(const std::vector<std::string>& names, FtpViewLink* view)
    {
        m_names = names;
        m_view = view;
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IContextMenu2)
            *ppv = static_cast<IContextMenu2*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override
    {
        // The count is held in a local because m_refs is gone once the object deletes itself.
        ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }

    // Inserts the entries with ids counted from first, and returns how many ids were used; the
    // separator takes none. With first = 100 the folder's delete entry gets id 101 and comes back
    // to InvokeCommand() as offset 1.
    HRESULT QueryContextMenu(std::vector<FtpMenuEntry>* menu, UINT position, UINT first, UINT, UINT) override
    {
        if (!menu)
            return E_INVALIDARG;
        std::vector<FtpMenuEntry> add;
        if (m_kind == kMenuFolder) {
            bool top = m_path.empty();
            // For delete and rename the third value is true in the same case in which
            // deleteFolder() refuses, so the two conditions should change together.
            add = {{"フォルダの新規作成", first, top},
                   {"", 0, false},
                   {"削除", first + 1, m_filer || top},
                   {"名前の変更", first + 2, m_filer || top}};
        } else if (m_kind == kMenuItems) {
            add = {{"削除", first, false}, {"名前の変更", first + 1, false}};
        } else {
            return E_INVALIDARG;
        }
        // A position past the end appends: 9 in a menu of four entries becomes 4. Without the
        // clamp the insert iterator would be out of range.
        position = std::min<UINT>(position, static_cast<UINT>(menu->size()));
        menu->insert(menu->begin() + position, add.begin(), add.end());
        return m_kind == kMenuFolder ? 3 : 2;
    }

    HRESULT InvokeCommand(CMINVOKECOMMANDINFO* info) override
    {
        if (!info)
            return E_INVALIDARG;
        // lpVerb holds either a pointer to a verb's name or a small command offset. Values up to
        // 0xFFFF are offsets and must not be read as text.
        auto verbBits = reinterpret_cast<uintptr_t>(info->lpVerb);
        if (verbBits > 0xFFFF) {
            if (strcasecmp(info->lpVerb, "delete") == 0)
                return deleteFolder(true);
            if (strcasecmp(info->lpVerb, "properties") == 0) {
                kv::ui::messageBox(std::string("このフォルダは、") + kFtpCaption + "のFTPフォルダです。", kFtpCaption,
                                   MB_OK | MB_ICONINFORMATION);
                return S_OK;
            }
            return E_FAIL;
        }
        const UINT offset = static_cast<UINT>(verbBits);
        if (m_kind == kMenuFolder) {
            switch (offset) {
            case 0: return newFolder();
            // A menu choice reports success even when the deletion was refused, since
            // deleteFolder() has already told the user.
            case 1: deleteFolder(false); return S_OK;
            case 2: return S_OK;
            default: return E_INVALIDARG;
            }
        }
        switch (offset) {
        case 0: deleteItems(); return S_OK;
        case 1:
            // Renaming is left to the view, which edits the name in place; without a view the
            // command does nothing.
            if (m_view)
                m_view->editFirstSelected();
            return S_OK;
        default: return E_INVALIDARG;
        }
    }

    // The index into each table is the command offset from QueryContextMenu(). The offset is
    // checked before the buffer, so a call with a null buffer or size 0 still tells whether the
    // command exists.
    HRESULT GetCommandString(uintptr_t offset, UINT type, UINT*, char* buffer, UINT size) override
    {
        static const char* const folderVerbs[] = {"new", "delete", "rename"};
        static const char* const itemVerbs[] = {"delete", "rename"};
        const char* verb = nullptr;
        if (m_kind == kMenuFolder && offset < 3)
            verb = folderVerbs[offset];
        else if (m_kind == kMenuItems && offset < 2)
            verb = itemVerbs[offset];
        if (!verb)
            return E_INVALIDARG;
        if (!buffer || size == 0)
            return S_OK;
        // size counts characters of the requested width, with one kept for the terminator: size 4
        // turns "delete" into "del". Types other than GCS_VERBW get the verb as narrow text.
        if (type == GCS_VERBW) {
            auto* w = reinterpret_cast<WCHAR*>(buffer);
            std::u16string wide = utf8ToUtf16(verb);
            std::size_t n = std::min<std::size_t>(wide.size(), size - 1);
            std::memcpy(w, wide.data(), n * sizeof(WCHAR));
            w[n] = 0;
        } else {
            std::size_t n = std::min<std::size_t>(std::strlen(verb), size - 1);
            std::memcpy(buffer, verb, n);
            buffer[n] = 0;
        }
        return S_OK;
    }

    HRESULT HandleMenuMsg(UINT, WPARAM, LPARAM) override { return S_OK; }

    HRESULT Initialize(LPCITEMIDLIST, IDataObject* data, HKEY__*) override { return data ? S_OK : E_FAIL; }

private:
    // askedByVerb only decides how a failed server call is reported: as E_FAIL to a caller using
    // the verb, as S_OK to the menu. A refusal gives E_FAIL either way.
    HRESULT deleteFolder(bool askedByVerb)
    {
        if (m_filer || m_path.empty()) {
            refuse();
            return E_FAIL;
        }
        if (!m_list)
            return E_FAIL;
        if (DeleteServerFolderAt(m_host.c_str(), ("/" + m_path).c_str()) != 0)
            return askedByVerb ? E_FAIL : S_OK;
        // The notification names the removed folder by m_list, so it has to go out before the list
        // is freed.
        SHChangeNotify(SHCNE_RMDIR, SHCNF_IDLIST, m_list, nullptr);
        CoTaskMemFree(m_list);
        // With the pointer cleared, a second delete stops at the check above and the destructor
        // does not free the list twice.
        m_list = nullptr;
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_FLUSH, nullptr, nullptr);
        return S_OK;
    }

    // The name is asked for by a separate program and comes back through the settings. FILERMODE
    // is written before the start because CNewFDLG reads it to choose its rules for names;
    // NewDirName is read once the program has ended.
    HRESULT newFolder()
    {
        char key[260] = {};
        zuv_GetRegKey(11, HKEY_CURRENT_USER, key);
        DWORD mode = m_filer ? 1 : 0;
        ZUV_REGINF modeInf{"FILERMODE", 4, &mode, sizeof mode};
        zuv_SetRegData(&modeInf, key, HKEY_CURRENT_USER);
        // The name is cleared first: a name left from an earlier run must not make a folder when
        // the user cancels this one.
        char name[260] = {};
        ZUV_REGINF clearInf{"NewDirName", 1, name, 1};
        zuv_SetRegData(&clearInf, key, HKEY_CURRENT_USER);
        if (!runFtpProgram("KvraNewF"))
            return E_FAIL;
        ZUV_REGINF nameInf{"NewDirName", 1, name, sizeof name};
        if (zuv_GetRegData(&nameInf, key, HKEY_CURRENT_USER) < 0)
            name[0] = 0;
        // Ends the text even if the stored value filled the whole buffer.
        name[259] = 0;
        // An empty name means the user cancelled, which is no error: nothing is sent to the
        // server.
        if (!name[0])
            return S_OK;
        short status = 0;
        if (CreateServerFolderAt(m_host.c_str(), ("/" + m_path).c_str(), name, &status, FALSE) != 0)
            return E_FAIL;
        // The views are told of the new folder by its full list, the parent's plus the new item.
        // The joined list is separate from the item, so both are freed below.
        LPITEMIDLIST item = makeFolderItem(name);
        LPITEMIDLIST full = item ? joinLists(m_list, item) : nullptr;
        SHChangeNotify(SHCNE_MKDIR, SHCNF_IDLIST, full, nullptr);
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_FLUSH, nullptr, nullptr);
        CoTaskMemFree(full);
        CoTaskMemFree(item);
        return S_OK;
    }

    void deleteItems()
    {
        if (m_names.empty())
            return;
        // A single item is asked about by name, several by their number. The decoded name is for
        // display only; the deletion below sends the names as they were given.
        std::string q = m_names.size() == 1 ? "'" + kv::ftp::decodeName(m_names[0], kv::ftp::ListingStyle::Unix) +
                                                  "'" + "を削除しますか？"
                                            : std::to_string(m_names.size()) + "個のファイル" + "を削除しますか？";
        if (kv::ui::messageBox(q, kFtpCaption, MB_YESNO | MB_ICONINFORMATION) != IDYES)
            return;
        for (const auto& n : m_names)
            DeleteServerItemAt(m_host.c_str(), ("/" + m_path).c_str(), n.c_str());
        if (m_view)
            m_view->refreshView();
    }

    // Starts at zero: made() takes the first reference.
    std::atomic<ULONG> m_refs{0};
    LPITEMIDLIST m_list;
    unsigned short m_kind;
    // m_path has no leading slash and is empty at the top of the host; the server calls put the
    // "/" in front.
    std::string m_host, m_path;
    bool m_filer = false;
    std::vector<std::string> m_names;
    FtpViewLink* m_view = nullptr;
};

class CFtpExtractIcon final : public kv::com::SingleInterfaceObject<IExtractIconA, IID_IExtractIconA> {
public:
    explicit CFtpExtractIcon(LPCITEMIDLIST list) : SingleInterfaceObject(kvraftp::moduleCounts()), m_list(copyList(list)) {}
    ~CFtpExtractIcon() override { CoTaskMemFree(m_list); }
    bool valid() const { return m_list != nullptr; }
    // Chooses by the last item of the list: 5 for a file, 4 for a host, otherwise a folder with 3
    // when open and 2 when closed. GIL_NOTFILENAME sends the caller to Extract() with that index,
    // and no location text is written.
    HRESULT GetIconLocation(UINT flags, char*, UINT, int* index, UINT* outFlags) override
    {
        if (outFlags)
            *outFlags = GIL_NOTFILENAME;
        if (index) {
            LPCITEMIDLIST last = lastItem(m_list);
            if (isFile(last))
                *index = 5;
            else if (isHost(last))
                *index = 4;
            else
                *index = (flags & GIL_OPENICON) ? 3 : 2;
        }
        return S_OK;
    }
    // Icons are the library's image-list entries by index (2, 3, 4), or the file-type icon (5),
    // which the view draws from the item's shown name.
    HRESULT Extract(const char*, UINT index, HANDLE* large, HANDLE* small, UINT) override
    {
        // The handle is the index itself, not a system icon. An index outside 2 to 4, say 9,
        // becomes 5, and both sizes get the same value.
        HANDLE icon = index >= 2 && index <= 4 ? index : 5;
        if (large)
            *large = icon;
        if (small)
            *small = icon;
        return S_OK;
    }

private:
    LPITEMIDLIST m_list;
};

class CFtpQueryInfo final : public kv::com::SingleInterfaceObject<IQueryInfo, IID_IQueryInfo> {
public:
    explicit CFtpQueryInfo(LPCITEMIDLIST list) : SingleInterfaceObject(kvraftp::moduleCounts()), m_list(copyList(list)) {}
    ~CFtpQueryInfo() override { CoTaskMemFree(m_list); }
    bool valid() const { return m_list != nullptr; }
    // The tip is newly allocated for the caller, who has to free it.
    HRESULT GetInfoTip(DWORD, WCHAR** tip) override
    {
        if (!tip)
            return E_POINTER;
        *tip = allocWide(fullTextOf(m_list));
        return *tip ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT GetInfoFlags(DWORD*) override { return E_NOTIMPL; }

private:
    LPITEMIDLIST m_list;
};

// Finishes creation for the factory functions below. It passes on a null from the nothrow new,
// takes the first reference, and drops it again when the list could not be copied, which destroys
// the object. The pointer returned carries one reference that the caller must release.
template <class T>
T* made(T* o)
{
    if (!o)
        return nullptr;
    o->AddRef();
    if (!o->valid()) {
        o->Release();
        return nullptr;
    }
    return o;
}

} // namespace ctxmenu

IContextMenu2* newContextMenu(LPCITEMIDLIST list, unsigned short kind)
{
    auto* m = ctxmenu::made(new (std::nothrow) ctxmenu::CFtpContextMenu(list, kind));
    return m ? static_cast<IContextMenu2*>(m) : nullptr;
}

void setMenuItems(IContextMenu2* menu, const std::vector<std::string>& names, FtpViewLink* view)
{
    // The cast is not checked at run time, so the menu must come from newContextMenu().
    if (menu)
        static_cast<ctxmenu::CFtpContextMenu*>(menu)->setItems(names, view);
}

IExtractIconA* newExtractIcon(LPCITEMIDLIST list) { return ctxmenu::made(new (std::nothrow) ctxmenu::CFtpExtractIcon(list)); }
IQueryInfo* newQueryInfo(LPCITEMIDLIST list) { return ctxmenu::made(new (std::nothrow) ctxmenu::CFtpQueryInfo(list)); }

} // namespace kvraftp
