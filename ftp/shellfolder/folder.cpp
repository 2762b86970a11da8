// CFtpShellFolder and its enumerator: the namespace of hosts, server folders and files.
#include "ftp/CFilerSpecial/filerspecial.h"
#include "ftp/shellfolder/ftpcore.h"
#include "ftp/shellfolder/hostlist.h"
#include "ftp/shellfolder/objects.h"
#include "ftp/shellfolder/pidl.h"
#include "ftp/shellfolder/requests.h"
#include "ftp/shellfolder/uiobjects.h"
#include "ftp/shellfolder/view.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"

#include <cstring>
#include <new>
#include <strings.h>
#include <vector>

namespace kvraftp {

namespace {

// Presents the hosts, server folders and files as a shell namespace. A folder object splits its ID
// list into a host and a path, and EnumObjects builds the complete listing in a new enumerator
// before handing it out, from the host list when there is no host and otherwise from the host's
// entry or the server. ItemList owns the listed items, so Next gives out copies. A listing also
// tells whether the host is a filer site; the folder remembers this, and its attributes then omit
// rename and delete. Child folders keep a reference to their parent.
class ItemList {
public:
    ~ItemList()
    {
        for (auto* p : m_items)
            CoTaskMemFree(p);
    }
    // Takes ownership of the item. Null is refused, so callers can pass a maker's result straight
    // in and treat false as a failed allocation.
    bool add(LPITEMIDLIST item)
    {
        if (!item)
            return false;
        m_items.push_back(item);
        return true;
    }
    const std::vector<LPITEMIDLIST>& items() const { return m_items; }

private:
    std::vector<LPITEMIDLIST> m_items;
};

class CFtpEnumIDList final : public kv::com::SingleInterfaceObject<IEnumIDList, IID_IEnumIDList> {
public:
    CFtpEnumIDList() : SingleInterfaceObject(kvraftp::moduleCounts()) {}

    // The whole listing, made once. False when it fails.
    bool list(const std::string& host, const std::string& path, DWORD flags, bool& filer);

    HRESULT Next(ULONG celt, LPITEMIDLIST* out, ULONG* fetched) override
    {
        // Without a count, a caller asking for several items could not tell how many of them were
        // filled in.
        if (celt > 1 && !fetched)
            return E_INVALIDARG;
        ULONG n = 0;
        // The caller frees the copies; the originals stay for a later Reset.
        while (n < celt && m_pos < m_items.items().size())
            out[n++] = copyList(m_items.items()[m_pos++]);
        if (fetched)
            *fetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG celt) override
    {
        m_pos += celt;
        // Moving exactly to the end still succeeds. With five items and m_pos 3, skipping two
        // gives S_OK, while skipping four stops at 5 and gives S_FALSE.
        if (m_pos > m_items.items().size()) {
            m_pos = m_items.items().size();
            return S_FALSE;
        }
        return S_OK;
    }
    HRESULT Reset() override
    {
        m_pos = 0;
        return S_OK;
    }
    HRESULT Clone(IEnumIDList**) override { return E_NOTIMPL; }

private:
    ItemList m_items;
    std::size_t m_pos = 0;
};

bool CFtpEnumIDList::list(const std::string& host, const std::string& path, DWORD flags, bool& filer)
{
    // The path has no leading slash. "" and "pub" count as top, "pub/docs" does not. The filer
    // checks below receive this as their level.
    const int top = path.find('/', 1) == std::string::npos ? 1 : 0;
    // With no host registered the listing fails instead of coming out empty.
    if (CountHosts() == 0)
        return false;
    // Without a host the kind is -1, which makes the namespace root an ordinary, non-filer place.
    short kind = host.empty() ? -1 : GetSiteKind(host.c_str());
    filer = kind >= 0;
    CFilerSpecial check(kind == 1 ? 1 : 0);
    if (flags & SHCONTF_FOLDERS) {
        if (host.empty()) {
            int count = CountHosts();
            for (int i = 0; i < count; ++i) {
                char name[260] = {};
                GetHostNameAt(static_cast<uint16_t>(i), name);
                if (!m_items.add(makeHostItem(name)))
                    return false;
            }
        } else {
            FtpHostEntry entry{};
            ReadHostEntry(host.c_str(), &entry);
            std::string initial = entry.initialFolder;
            // A host that starts in a folder shows just the first step towards it, without
            // connecting: "/pub/docs" gives the single folder "pub". Opening that one then lists
            // the real contents of "/pub".
            if (path.empty() && !initial.empty() && initial != "/") {
                std::string first = initial.substr(initial[0] == '/' ? 1 : 0);
                first = first.substr(0, first.find('/'));
                // The item carries two names: the decoded one to show, and the undecoded one by
                // which the server knows the folder.
                if (!m_items.add(makeFolderItem(kv::ftp::decodeName(first, kv::ftp::ListingStyle::Unix), first)))
                    return false;
            } else {
                FtpConnection c;
                if (c.open(host.c_str()) != 0)
                    return false;
                // The entry is taken by value because RepairListingName changes it in place.
                for (auto e : listAll(c.connect(), "/" + path)) {
                    RepairListingName(&e);
                    if (!(e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                        continue;
                    std::string shown = kv::ftp::decodeName(e.cFileName, kv::ftp::ListingStyle::Unix);
                    std::string server = e.cFileName;
                    if (filer) {
                        char out[260] = {};
                        // A result of zero or more with an empty name hides the folder; with
                        // another name, that name is shown while the item keeps the server's own.
                        // A negative result leaves the folder under its listed name.
                        if (check.CheckDspFolder(top, e.cFileName, out) >= 0) {
                            if (!out[0])
                                continue;
                            if (strcasecmp(out, e.cFileName) != 0)
                                shown = kv::ftp::decodeName(out, kv::ftp::ListingStyle::Unix);
                        }
                    }
                    if (!m_items.add(makeFolderItem(shown, server)))
                        return false;
                }
            }
        }
    }
    // Files at the host's top too when the host starts at the server's root ("/" or none): the
    // top is then the root folder itself, not a way down to the initial folder.
    bool rootTop = false;
    if (path.empty() && !host.empty()) {
        FtpHostEntry entry{};
        ReadHostEntry(host.c_str(), &entry);
        const std::string initial = entry.initialFolder;
        rootTop = initial.empty() || initial == "/";
    }
    // Files need a host, and either a path or a top that is the server's root. Folders and files
    // are gathered separately, so a call asking for both may connect twice.
    if ((flags & SHCONTF_NONFOLDERS) && (!path.empty() || rootTop) && !host.empty()) {
        FtpConnection c;
        if (c.open(host.c_str()) != 0)
            return false;
        auto entries = listAll(c.connect(), "/" + path);
        // An empty listing gives no item (no phantom "(Kelvara Pro FTP)" file).
        if (!filer) {
            for (auto e : entries) {
                RepairListingName(&e);
                if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    continue;
                if (!m_items.add(makeFileItem(kv::ftp::decodeName(e.cFileName, kv::ftp::ListingStyle::Unix),
                                              e.cFileName, e.nFileSizeLow, e.ftLastWriteTime)))
                    return false;
            }
        } else {
            // The check gets the whole listing in one array, folders included, and edits the
            // records in place. The loop after it drops the folders, which the branch above has
            // already supplied.
            std::vector<KvFTPDATA> recs(entries.size());
            for (std::size_t i = 0; i < entries.size(); ++i) {
                auto e = entries[i];
                RepairListingName(&e);
                recs[i].isFolder = (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
                // Copies the full fixed-size buffer, so the record's name field must be at least
                // as large as cFileName.
                std::memcpy(recs[i].name, e.cFileName, sizeof e.cFileName);
                std::memcpy(recs[i].lastWrite, &e.ftLastWriteTime, 8);
                recs[i].sizeHigh = e.nFileSizeHigh;
                recs[i].sizeLow = e.nFileSizeLow;
            }
            if (check.CheckDspAll(top, recs.data(), recs.size()) != 0)
                return false;
            for (auto& r : recs) {
                // An emptied name marks a record that is not to be shown.
                if (!r.name[0] || r.isFolder)
                    continue;
                FILETIME t;
                std::memcpy(&t, r.lastWrite, 8);
                if (!m_items.add(makeFileItem(kv::ftp::decodeName(r.name, kv::ftp::ListingStyle::Unix), r.name,
                                              r.sizeLow, t)))
                    return false;
            }
        }
    }
    return true;
}

class CFtpShellFolder final : public IShellFolder, public IPersistFolder {
public:
    CFtpShellFolder(LPCITEMIDLIST list, IShellFolder* parent) : m_parent(parent)
    {
        moduleCounts().objectCreated();
        // The reference keeps the parent alive as long as this child; the destructor gives it
        // back.
        if (m_parent)
            m_parent->AddRef();
        // An ID list of 2 bytes is just its terminator. Such a list, like a null one, stands for
        // the namespace root: m_list stays null and host and path stay empty.
        if (list && ILGetSize(list) > 2) {
            m_list = copyList(list);
            m_host = hostNameOf(list);
            m_path = pathOf(list);
        }
    }
    virtual ~CFtpShellFolder()
    {
        CoTaskMemFree(m_list);
        if (m_parent)
            m_parent->Release();
        moduleCounts().objectDestroyed();
    }

    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // The two interfaces sit at different addresses in the object, so the casts matter.
        // IUnknown must give the same pointer whenever it is asked for, because COM compares it to
        // identify an object.
        if (riid == IID_IUnknown || riid == IID_IShellFolder)
            *ppv = static_cast<IShellFolder*>(this);
        else if (riid == IID_IPersistFolder || riid == IID_IPersist)
            *ppv = static_cast<IPersistFolder*>(this);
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
        // The count is kept in a local because the members are gone after the delete.
        ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }

    // Turns the whole text into one folder item without asking the server, so success does not
    // mean that the folder exists.
    HRESULT ParseDisplayName(HWND, IBindCtx*, const WCHAR* name, ULONG*, LPITEMIDLIST* pidl, ULONG*) override
    {
        if (!pidl || !name)
            return E_FAIL;
        *pidl = makeFolderItem(utf16ToUtf8(name));
        return *pidl ? S_OK : E_FAIL;
    }

    HRESULT EnumObjects(HWND, DWORD flags, IEnumIDList** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        auto* e = new (std::nothrow) CFtpEnumIDList;
        if (!e)
            return E_OUTOFMEMORY;
        e->AddRef();
        bool filer = false;
        // The listing is complete before the enumerator is handed out, so Next never touches the
        // network. A failed listing, a failed connection included, ends with this same error code.
        if (!e->list(m_host, m_path, flags, filer)) {
            e->Release();
            return E_OUTOFMEMORY;
        }
        m_filer = filer;
        *out = e;
        return S_OK;
    }

    HRESULT BindToObject(LPCITEMIDLIST pidl, IBindCtx*, REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        IShellFolder* f = newShellFolder(pidl, this);
        if (!f)
            return E_OUTOFMEMORY;
        // QueryInterface adds the caller's reference and the Release drops the local one, so an
        // unsupported interface also destroys the new folder.
        HRESULT hr = f->QueryInterface(riid, out);
        f->Release();
        return hr;
    }

    HRESULT BindToStorage(LPCITEMIDLIST, IBindCtx*, REFIID, void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

    HRESULT CompareIDs(LPARAM, LPCITEMIDLIST a, LPCITEMIDLIST b) override
    {
        // Folders come before files; after that host, path and file text decide in turn, without
        // regard to case.
        bool fa = isFile(lastItem(a)), fb = isFile(lastItem(b));
        short r = 0;
        if (fa != fb)
            r = fa ? 1 : -1;
        else if (int c = strcasecmp(hostNameOf(a).c_str(), hostNameOf(b).c_str()))
            r = c < 0 ? -1 : 1;
        else if (int c = strcasecmp(pathOf(a).c_str(), pathOf(b).c_str()))
            r = c < 0 ? -1 : 1;
        else if (int c = strcasecmp(fileTextOf(a).c_str(), fileTextOf(b).c_str()))
            r = c < 0 ? -1 : 1;
        // The order travels in the low 16 bits: -1 becomes 0xFFFF, which the caller reads back as
        // a negative short, while the HRESULT as a whole still counts as success.
        return static_cast<HRESULT>(static_cast<uint16_t>(r));
    }

    HRESULT CreateViewObject(HWND, REFIID riid, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // The namespace root has no list and opens without a check. Any other folder is checked on
        // its server before a view is made.
        if (m_list) {
            IFtpTransfer* t = newTransfer();
            short status = 0;
            // If no transfer object can be made, status stays 0 and the message carries no further
            // reason.
            HRESULT checked = t ? t->CheckFolder(m_list, nullptr, &status, 1) : E_FAIL;
            if (t)
                t->Release();
            if (FAILED(checked)) {
                // The reason goes with the refusal: a host out of reach, or a folder gone from it.
                std::string text = "このフォルダにはアクセスできません。";
                if (status == -9 && !lastConnectFailure().empty())
                    text += "\n" + lastConnectFailure();
                else if (status == -20)
                    text += "\nサーバにこのフォルダがありません。";
                kv::ui::messageBox(text, kFtpCaption, MB_OK | MB_ICONERROR);
                // The notification needs the list, so it goes out before the list is freed.
                // Clearing the pointer then keeps the destructor from freeing it again.
                SHChangeNotify(SHCNE_RMDIR, SHCNF_IDLIST, m_list, nullptr);
                CoTaskMemFree(m_list);
                m_list = nullptr;
                SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_FLUSH, nullptr, nullptr);
                return E_FAIL;
            }
        }
        IShellView* v = newShellView(this, m_list);
        if (!v)
            return E_OUTOFMEMORY;
        HRESULT hr = v->QueryInterface(riid, out);
        v->Release();
        return hr;
    }

    HRESULT GetAttributesOf(UINT count, LPCITEMIDLIST* pidls, ULONG* inOut) override
    {
        if (!inOut)
            return E_POINTER;
        // Starts with all bits set and narrows by AND, so the result holds what the items have in
        // common. A file next to a folder removes the folder bits.
        ULONG result = 0xFFFFFFFFu;
        for (UINT i = 0; i < count; ++i) {
            LPCITEMIDLIST last = lastItem(pidls[i]);
            ULONG a = isFile(last) ? 0 : (SFGAO_FOLDER | SFGAO_HASSUBFOLDER);
            a |= SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_DROPTARGET | SFGAO_HASPROPSHEET;
            if (!m_filer)
                a |= SFGAO_CANRENAME | SFGAO_CANDELETE;
            result &= a;
        }
        *inOut = result;
        return S_OK;
    }

    HRESULT GetUIObjectOf(HWND owner, UINT count, LPCITEMIDLIST* pidls, REFIID riid, UINT*, void** out) override
    {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (count != 1 || !pidls)
            return E_FAIL;
        // The item is relative to this folder, so it is joined to the folder's own list to give
        // the made object its host and full path.
        LPITEMIDLIST full = joinLists(m_list, pidls[0]);
        if (!full)
            return E_OUTOFMEMORY;
        IUnknown* made = nullptr;
        HRESULT hr = S_OK;
        if (riid == IID_IContextMenu || riid == IID_IContextMenu2) {
            made = newContextMenu(full, kMenuFolder);
        } else if (riid == IID_IDropTarget) {
            IDropTarget* t = newDropTarget(full);
            made = t;
            // Only an invalid window counts as failure; with any other result the target is still
            // handed out. The Release then drops the reference from newDropTarget, and made must
            // be cleared with it.
            if (t && RegisterDragDrop(owner, t) == DRAGDROP_E_INVALIDHWND) {
                t->Release();
                made = nullptr;
                hr = E_NOINTERFACE;
            }
        } else if (riid == IID_IExtractIconA) {
            made = newExtractIcon(full);
        } else if (riid == IID_IQueryInfo) {
            made = newQueryInfo(full);
        } else {
            hr = E_NOINTERFACE;
        }
        // The list goes away here, so the objects made above must not point into it; the drop
        // target, for one, keeps a copy.
        CoTaskMemFree(full);
        if (hr != S_OK)
            return hr;
        // With hr still S_OK, a null object means that its maker failed.
        if (!made)
            return E_OUTOFMEMORY;
        *out = made;
        return S_OK;
    }

    HRESULT GetDisplayNameOf(LPCITEMIDLIST pidl, DWORD flags, STRRET* name) override
    {
        if (!name)
            return E_POINTER;
        // The low byte chooses between the full name (0) and the name within the folder (1). Above
        // it, the address bar or the parsing flag may be set, but not both together.
        DWORD low = flags & 0xFF, high = flags & ~0xFFu;
        if (low > 1 || (high != 0 && high != SHGDN_FORADDRESSBAR && high != SHGDN_FORPARSING))
            return E_INVALIDARG;
        std::string text;
        LPCITEMIDLIST last = lastItem(pidl);
        if (low == SHGDN_INFOLDER) {
            if (!last)
                return E_INVALIDARG;
            text = itemText(last);
        } else {
            text = fullTextOf(pidl);
        }
        if (text.empty() && isFile(last))
            text = "(Kelvara Pro FTP)";
        name->uType = STRRET_WSTR;
        // The text is allocated for the caller, who frees it.
        name->pOleStr = allocWide(text);
        return name->pOleStr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT SetNameOf(HWND, LPCITEMIDLIST pidl, const WCHAR* newName, DWORD, LPITEMIDLIST* out) override
    {
        // Asked afresh because no enumeration may have run on this object yet. The namespace root
        // and filer sites refuse the rename.
        m_filer = !m_host.empty() && GetSiteKind(m_host.c_str()) >= 0;
        if (m_host.empty() || m_filer) {
            kv::ui::messageBox("このフォルダでは使用できない操作です。", kFtpCaption, MB_OK | MB_ICONERROR);
            return E_FAIL;
        }
        std::string name = utf16ToUtf8(newName ? newName : u"");
        std::string itemPath = pathOf(pidl);
        if (strcasecmp(name.c_str(), itemPath.c_str()) == 0)
            return S_OK;
        // The separator is added only below a path: m_path "a" and item "b" give "/a/b", while an
        // empty m_path gives "/b".
        std::string old = "/" + m_path + (m_path.empty() ? "" : "/") + itemPath;
        short status = 0;
        if (RenameServerFolder(m_host.c_str(), old.c_str(), name.c_str(), &status) != 0)
            return E_FAIL;
        LPITEMIDLIST item = makeFolderItem(name);
        // Sent after the server has accepted the new name, and before the new item passes to the
        // caller or is freed.
        SHChangeNotify(SHCNE_RENAMEFOLDER, SHCNF_IDLIST, pidl, item);
        SHChangeNotify(SHCNE_UPDATEDIR, SHCNF_FLUSH, nullptr, nullptr);
        if (out)
            *out = item;
        else
            CoTaskMemFree(item);
        return S_OK;
    }

    HRESULT GetClassID(CLSID* clsid) override
    {
        if (!clsid)
            return E_POINTER;
        *clsid = CLSID_FtpShellFolder;
        return S_OK;
    }
    // The constructor has already fixed the folder's place, so there is nothing to take over here.
    HRESULT Initialize(LPCITEMIDLIST) override { return S_OK; }

private:
    // Starts at zero; newShellFolder adds the first reference.
    std::atomic<ULONG> m_refs{0};
    LPITEMIDLIST m_list = nullptr;
    std::string m_host;
    std::string m_path;
    IShellFolder* m_parent = nullptr;
    // Known only after a successful EnumObjects or a call to SetNameOf; until then GetAttributesOf
    // treats the host as an ordinary one.
    bool m_filer = false;
};

} // namespace

// Returns the folder with one reference for the caller, or null when memory runs out. A null list
// makes the namespace root.
IShellFolder* newShellFolder(LPCITEMIDLIST list, IShellFolder* parent)
{
    auto* f = new (std::nothrow) CFtpShellFolder(list, parent);
    if (f)
        f->AddRef();
    return static_cast<IShellFolder*>(f);
}

} // namespace kvraftp
