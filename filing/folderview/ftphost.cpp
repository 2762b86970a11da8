// The folder view as the browser of the FTP folder's view window.
#include "filing/folderview/ftphost.h"

#include "ftp/shellfolder/hostlist.h"
#include "ftp/shellfolder/kvraftp.h"
#include "platform/com/com.h"
#include "platform/ui/mfc/docview.h"

#include <QWidget>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace {

// The message a menu bar sends a window before it shows one of its pop-ups (WM_INITMENUPOPUP).
constexpr UINT kInitMenuPopup = 0x0117;

class FtpPaneBrowser;
// Maps the view now showing in each pane to that pane, which is how the exports get from the
// IShellView* they are given to the browser. The key is the bare pointer, with no reference taken.
// An unknown view is only compared, not called, and gives E_INVALIDARG. When a pane moves to
// another folder, show() puts the new view in place of the old one, so the old pointer finds
// nothing after that.
std::map<IShellView*, FtpPaneBrowser*>& panes()
{
    static std::map<IShellView*, FtpPaneBrowser*> p;
    return p;
}

// One pane: a window, the current view in it, and the docking frame for its band.
class FtpPaneBrowser final : public IShellBrowser, public IServiceProvider, public IDockingWindowFrame,
                             public IDockingWindowSite {
public:
    // The window takes the parent's size as it is at this moment; without a parent no size is set
    // here.
    explicit FtpPaneBrowser(QWidget* parent)
    {
        m_window.Create(parent);
        if (parent)
            m_window.MoveWindow(0, 0, parent->width(), parent->height());
        m_window.ShowWindow(SW_SHOW);
    }
    ~FtpPaneBrowser()
    {
        if (m_folder)
            m_folder->Release();
        CoTaskMemFree(m_list);
    }

    // Shows the folder in a new view; the old one goes.
    HRESULT show(IShellFolder* folder, LPCITEMIDLIST list)
    {
        void* out = nullptr;
        HRESULT hr = folder->CreateViewObject(m_window.GetSafeHwnd(), IID_IShellView, &out);
        if (FAILED(hr) || !out)
            return FAILED(hr) ? hr : E_FAIL;
        auto* next = static_cast<IShellView*>(out);
        FOLDERSETTINGS fs{4, 0};
        RECT r = m_window.GetClientRect();
        HWND made = 0;
        // The new window is made while the old view is still whole, because the old view is handed
        // over as the previous one. A failure here therefore leaves the pane showing what it
        // showed before, with m_view, m_folder and m_list unchanged.
        if (FAILED(next->CreateViewWindow(m_view, &fs, this, &r, &made))) {
            next->Release();
            return E_FAIL;
        }
        if (m_view) {
            // The entry goes while m_view is still a live key; after the Release below the pointer
            // may be stale.
            panes().erase(m_view);
            m_view->DestroyViewWindow();
            m_view->Release();
        }
        if (m_folder)
            m_folder->Release();
        folder->AddRef();
        m_folder = folder;
        CoTaskMemFree(m_list);
        // Combining with null gives a copy, so the pane owns its list and the caller stays free to
        // release the one it passed.
        m_list = ILCombine(list, nullptr);
        m_view = next;
        panes()[m_view] = this;
        // Activation comes last, so that anything the old view removes from the browser while
        // being destroyed, such as its menu, cannot wipe out what the new view sets up.
        m_view->UIActivate(SVUIA_ACTIVATE_NOFOCUS);
        return S_OK;
    }
    IShellView* view() const { return m_view; }
    const std::string& status() const { return m_status; }

    // IUnknown is reached by way of IShellBrowser because several bases carry one. It has to be
    // the same pointer for each such query, as COM tells objects apart by it.
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IOleWindow || riid == IID_IShellBrowser)
            *ppv = static_cast<IShellBrowser*>(this);
        else if (riid == IID_IServiceProvider)
            *ppv = static_cast<IServiceProvider*>(this);
        else if (riid == IID_IDockingWindowFrame)
            *ppv = static_cast<IDockingWindowFrame*>(this);
        else if (riid == IID_IDockingWindowSite)
            *ppv = static_cast<IDockingWindowSite*>(this);
        else {
            *ppv = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ++m_refs; }
    // The count starts at 1 for whoever made the pane, and the Release that brings it to 0 deletes
    // the object, so no member may be touched after that call.
    ULONG Release() override
    {
        ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }
    HRESULT GetWindow(HWND* w) override
    {
        if (!w)
            return E_POINTER;
        *w = m_window.GetSafeHwnd();
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT InsertMenusSB(HMENU shared, OLEMENUGROUPWIDTHS*) override
    {
        // Replaces whatever the shared menu held with the pane's single ヘルプ entry, which menus()
        // later recognises by its text and leaves out.
        if (shared)
            shared->items = {ShellMenuItem{"ヘルプ", 0, false, false, {}}};
        return S_OK;
    }
    HRESULT SetMenuSB(HMENU shared, void*, HWND active) override
    {
        // The menu is kept as a pointer, not copied, so it has to stay alive until RemoveMenusSB
        // or the next SetMenuSB. The window beside it is the one that menus() and command() send
        // their messages to.
        m_menu = shared;
        m_menuWindow = active;
        return S_OK;
    }
    HRESULT RemoveMenusSB(HMENU) override
    {
        m_menu = nullptr;
        m_menuWindow = 0;
        return S_OK;
    }
    // The view's own pop-ups in the shared menu (the pane's ヘルプ left out), each brought up to
    // date by the view (WM_INITMENUPOPUP) as a menu bar does before it shows one.
    std::vector<ShellMenuItem> menus()
    {
        std::vector<ShellMenuItem> out;
        kv::ui::mfc::Wnd* window = kv::ui::mfc::Wnd::FromHandle(m_menuWindow);
        if (!m_menu || !window)
            return out;
        // Taken by reference because the message carries the address of the pop-up: the view
        // changes the entry in the shared menu itself, and the copy for the caller is made only
        // afterwards, with the fresh greyed and checked states.
        for (ShellMenuItem& popup : m_menu->items) {
            if (popup.items.empty() || popup.text.find("ヘルプ") != std::string::npos)
                continue;
            window->SendMessage(kInitMenuPopup, reinterpret_cast<WPARAM>(&popup), 0);
            out.push_back(popup);
        }
        return out;
    }
    // A command of those pop-ups, to the view's window as the menu bar sends it.
    bool command(UINT id)
    {
        // The result says only that the message was sent, not that the view knew the id. The id
        // fills the whole WPARAM, so one up to 0xFFFF leaves the high word 0, which is how a menu
        // choice looks in WM_COMMAND.
        kv::ui::mfc::Wnd* window = kv::ui::mfc::Wnd::FromHandle(m_menuWindow);
        if (!window || id == 0)
            return false;
        window->SendMessage(WM_COMMAND, id, 0);
        return true;
    }
    HRESULT SetStatusTextSB(const WCHAR* text) override
    {
        m_status = text ? utf16ToUtf8(text) : std::string();
        return S_OK;
    }
    HRESULT EnableModelessSB(BOOL) override { return S_OK; }
    // S_FALSE tells the view that the browser did not use the key, so the view goes on handling
    // it.
    HRESULT TranslateAcceleratorSB(MSG*, WORD) override { return S_FALSE; }
    HRESULT BrowseObject(LPCITEMIDLIST pidl, UINT flags) override
    {
        // Only moves relative to the folder shown are taken; absolute lists and moves to the
        // parent are refused.
        if (!m_folder || !(flags & SBSP_RELATIVE))
            return E_INVALIDARG;
        void* out = nullptr;
        // The pane's list runs from the namespace root, so with m_list at host/a and pidl naming
        // b, the combined list is host/a/b. That whole list is what gets bound, even though the
        // call goes to the current folder.
        LPITEMIDLIST full = ILCombine(m_list, pidl);
        if (!full || FAILED(m_folder->BindToObject(full, nullptr, IID_IShellFolder, &out)) || !out) {
            CoTaskMemFree(full);
            return E_FAIL;
        }
        auto* sub = static_cast<IShellFolder*>(out);
        HRESULT hr = show(sub, full);
        // show() has taken its own reference and its own copy of the list, so both are given up
        // here whether it succeeded or not.
        sub->Release();
        CoTaskMemFree(full);
        return hr;
    }
    HRESULT GetViewStateStream(DWORD, IStream**) override { return E_NOTIMPL; }
    HRESULT GetControlWindow(UINT, HWND*) override { return E_NOTIMPL; }
    HRESULT SendControlMsg(UINT, UINT, WPARAM, LPARAM, LRESULT*) override { return E_NOTIMPL; }
    HRESULT QueryActiveShellView(IShellView** v) override
    {
        if (!v)
            return E_POINTER;
        *v = m_view;
        // The caller receives a reference of its own and must release it. Before the first
        // successful show() the answer is E_FAIL with a null view.
        if (m_view)
            m_view->AddRef();
        return m_view ? S_OK : E_FAIL;
    }
    HRESULT OnViewWindowActive(IShellView*) override { return S_OK; }
    HRESULT SetToolbarItems(void*, UINT, UINT) override { return S_OK; }

    HRESULT QueryService(REFGUID service, REFIID riid, void** out) override
    {
        // The pane answers as its own top-level browser, so a view that asks this service for
        // IDockingWindowFrame gets the object whose AddToolbar takes its band.
        if (!(service == SID_STopLevelBrowser))
            return E_NOINTERFACE;
        return QueryInterface(riid, out);
    }
    // The band sits above the view in the pane's window.
    HRESULT AddToolbar(IUnknown* toolbar, const WCHAR*, DWORD) override
    {
        IObjectWithSite* withSite = nullptr;
        IDockingWindow* dock = nullptr;
        if (FAILED(toolbar->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&withSite))) ||
            FAILED(toolbar->QueryInterface(IID_IDockingWindow, reinterpret_cast<void**>(&dock)))) {
            // The second query runs only if the first succeeded, so on this path withSite is the
            // one reference that can be held.
            if (withSite)
                withSite->Release();
            return E_FAIL;
        }
        // The site is set before the band is shown, so that the band can already ask it for the
        // window and the border while it lays itself out.
        withSite->SetSite(static_cast<IDockingWindowSite*>(this));
        withSite->Release();
        dock->ShowDW(TRUE);
        // The reference from QueryInterface is kept in m_bands and given back in RemoveToolbar.
        m_bands.push_back(dock);
        return S_OK;
    }
    HRESULT RemoveToolbar(IUnknown* toolbar, DWORD) override
    {
        for (auto it = m_bands.begin(); it != m_bands.end(); ++it) {
            // The caller may hold a different interface of the same band, so both sides are
            // brought to IUnknown, the one pointer COM guarantees to be equal for one object. They
            // are compared before either reference is released.
            IUnknown* u = nullptr;
            (*it)->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&u));
            IUnknown* other = nullptr;
            toolbar->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&other));
            bool same = u == other;
            if (u)
                u->Release();
            if (other)
                other->Release();
            if (same) {
                (*it)->CloseDW(0);
                (*it)->Release();
                // Erasing invalidates the iterator, so the loop has to be left at once.
                m_bands.erase(it);
                return S_OK;
            }
        }
        return E_INVALIDARG;
    }
    HRESULT FindToolbar(const WCHAR*, REFIID, void**) override { return E_NOTIMPL; }
    HRESULT GetBorderDW(IUnknown*, RECT* border) override
    {
        if (!border)
            return E_POINTER;
        *border = m_window.GetClientRect();
        return S_OK;
    }
    HRESULT RequestBorderSpaceDW(IUnknown*, const RECT*) override { return S_OK; }
    HRESULT SetBorderSpaceDW(IUnknown*, const RECT* widths) override
    {
        if (widths)
            m_border = *widths;
        return S_OK;
    }

private:
    std::atomic<ULONG> m_refs{1};
    kv::ui::mfc::View m_window;
    // A counted reference on the folder shown, replaced together with m_list so that BrowseObject
    // can combine and bind from the pair.
    IShellFolder* m_folder = nullptr;
    LPITEMIDLIST m_list = nullptr;
    IShellView* m_view = nullptr;
    HMENU m_menu = nullptr;
    HWND m_menuWindow = 0;
    std::string m_status;
    std::vector<IDockingWindow*> m_bands;
    RECT m_border{0, 0, 0, 0};
};

// Walks from the namespace root down to the host and then each folder of the path.
IShellFolder* bindPath(IShellFolder* root, const std::string& host, const std::string& path, LPITEMIDLIST& fullList)
{
    // The host is simply the first step of the walk. With host "srv" and path "a//b/" the steps
    // are srv, a and b, as empty pieces between or after slashes are dropped.
    std::vector<std::string> parts{host};
    for (std::size_t pos = 0; pos < path.size();) {
        std::size_t slash = path.find('/', pos);
        std::string part = path.substr(pos, slash == std::string::npos ? std::string::npos : slash - pos);
        if (!part.empty())
            parts.push_back(part);
        if (slash == std::string::npos)
            break;
        pos = slash + 1;
    }
    IShellFolder* current = root;
    // This extra reference lets the loop release current at each step in the same way, while the
    // caller's reference on root stays untouched.
    current->AddRef();
    // Items are bound by their list from the namespace root.
    LPITEMIDLIST full = nullptr;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        IEnumIDList* e = nullptr;
        LPITEMIDLIST found = nullptr;
        if (SUCCEEDED(current->EnumObjects(0, SHCONTF_FOLDERS, &e)) && e) {
            LPITEMIDLIST item = nullptr;
            ULONG got = 0;
            // Testing found first stops the loop before Next can overwrite the matching item, so
            // the first of several equal names wins. Items that do not match are freed at once.
            while (!found && e->Next(1, &item, &got) == S_OK && got == 1) {
                STRRET name{};
                std::string text;
                if (SUCCEEDED(current->GetDisplayNameOf(item, SHGDN_INFOLDER, &name)))
                    text = strretToUtf8(&name, item);
                // An exact comparison of the UTF-8 text, so upper and lower case differ.
                if (text == parts[i])
                    found = item;
                else
                    CoTaskMemFree(item);
            }
            e->Release();
        }
        void* next = nullptr;
        HRESULT hr = E_FAIL;
        if (found) {
            // On the first pass full is null and the result is a copy of found. After that the
            // list grows by one item a step: srv, then srv/a, then srv/a/b.
            LPITEMIDLIST joined = ILCombine(full, found);
            CoTaskMemFree(full);
            full = joined;
            hr = current->BindToObject(full, nullptr, IID_IShellFolder, &next);
        }
        CoTaskMemFree(found);
        current->Release();
        // The folder of the last step is already released here, so only the list is left to free;
        // fullList is not written on failure.
        if (FAILED(hr) || !next) {
            CoTaskMemFree(full);
            return nullptr;
        }
        current = static_cast<IShellFolder*>(next);
    }
    fullList = full;
    return current;
}

// The FTP folder's namespace root (host null) or the folder folderPath ("" for the host's top) of
// the host, as the exports show or list it; the item list from the root goes to *list when asked
// (the caller's to free). Null with the reason in hr: REGDB_E_CLASSNOTREG when the FTP folder is not
// registered, E_FAIL when the host or folder cannot be reached.
IShellFolder* bindFtpFolder(const char* host, const char* folderPath, LPITEMIDLIST* list, HRESULT& hr)
{
    if (list)
        *list = nullptr;
    void* made = nullptr;
    hr = CoCreateInstance(CLSID_FtpShellFolder, nullptr, CLSCTX_INPROC_SERVER, IID_IShellFolder, &made);
    if (FAILED(hr) || !made) {
        hr = FAILED(hr) ? hr : E_FAIL;
        return nullptr;
    }
    auto* root = static_cast<IShellFolder*>(made);
    // The root has no item list, so *list stays null in this case, and the reference from
    // CoCreateInstance passes to the caller.
    if (!host)
        return root;
    LPITEMIDLIST full = nullptr;
    IShellFolder* folder = bindPath(root, host, folderPath ? folderPath : "", full);
    root->Release();
    if (!folder) {
        hr = E_FAIL;
        return nullptr;
    }
    if (list)
        *list = full;
    else
        CoTaskMemFree(full);
    return folder;
}

} // namespace

extern "C" HRESULT KvessaOpenFtpFolder(void* parent, const char* host, const char* folderPath, IShellView** view)
{
    if (!view || !host)
        return E_POINTER;
    *view = nullptr;
    HRESULT hr = S_OK;
    LPITEMIDLIST list = nullptr;
    IShellFolder* folder = bindFtpFolder(host, folderPath, &list, hr);
    if (!folder)
        return hr;
    // The browser starts with one reference, held by this function. No pointer adjustment happens
    // on the way back from void*, so the caller must have had a QWidget* in hand when it converted
    // parent.
    auto* browser = new FtpPaneBrowser(static_cast<QWidget*>(parent));
    hr = browser->show(folder, list);
    CoTaskMemFree(list);
    folder->Release();
    // The view pointer is fetched and given the caller's reference before the browser is released
    // below, since that Release may delete the browser.
    if (SUCCEEDED(hr)) {
        *view = browser->view();
        (*view)->AddRef();
    }
    // The view holds the browser while its window lives.
    browser->Release();
    return hr;
}

extern "C" HRESULT KvessaFtpStatusText(IShellView* view, char* out, unsigned long size)
{
    if (!out || size == 0)
        return E_POINTER;
    out[0] = 0;
    auto it = panes().find(view);
    if (it == panes().end())
        return E_INVALIDARG;
    // A text that is too long is cut to size - 1 bytes and still ended by a NUL; the cut counts
    // bytes, so it can fall inside a multi-byte character.
    std::snprintf(out, size, "%s", it->second->status().c_str());
    return S_OK;
}

extern "C" HRESULT KvessaFtpMenus(IShellView* view, std::vector<ShellMenuItem>* out)
{
    if (!out)
        return E_POINTER;
    out->clear();
    auto it = panes().find(view);
    if (it == panes().end())
        return E_INVALIDARG;
    *out = it->second->menus();
    // S_FALSE covers both a view that has set no menu and one whose pop-ups are all empty or left
    // out.
    return out->empty() ? S_FALSE : S_OK;
}

extern "C" HRESULT KvessaFtpMenuCommand(IShellView* view, unsigned int id)
{
    auto it = panes().find(view);
    if (it == panes().end())
        return E_INVALIDARG;
    return it->second->command(id) ? S_OK : E_FAIL;
}

namespace {

// The names of a list, each ended by a NUL and the list by one more, into out.
HRESULT putNames(const std::string& all, char* out, unsigned long size, unsigned long* needed)
{
    *needed = static_cast<unsigned long>(all.size());
    if (!out || size < all.size())
        return S_FALSE;
    std::memcpy(out, all.data(), all.size());
    return S_OK;
}

// The display names of a folder's sub-folders, each ended by a NUL, appended to all; the result is
// the enumeration's.
HRESULT appendFolderNames(IShellFolder* folder, std::string& all)
{
    IEnumIDList* e = nullptr;
    const HRESULT hr = folder->EnumObjects(0, SHCONTF_FOLDERS, &e);
    // An enumeration may succeed without giving an enumerator when there is nothing to list; that
    // adds no names and still counts as success.
    if (SUCCEEDED(hr) && e) {
        LPITEMIDLIST item = nullptr;
        ULONG got = 0;
        while (e->Next(1, &item, &got) == S_OK && got == 1) {
            STRRET name{};
            if (SUCCEEDED(folder->GetDisplayNameOf(item, SHGDN_INFOLDER, &name))) {
                // The item must outlive this conversion, because a STRRET can refer to text inside
                // the item itself; it is freed only afterwards.
                std::string text = strretToUtf8(&name, item);
                // An empty name would look like the end of the list to a reader, so it is left
                // out.
                if (!text.empty())
                    all.append(text).push_back('\0');
            }
            CoTaskMemFree(item);
        }
        e->Release();
    }
    return hr;
}

} // namespace

extern "C" HRESULT KvessaFtpHostNames(char* out, unsigned long size, unsigned long* needed)
{
    if (!needed)
        return E_POINTER;
    *needed = 0;
    HRESULT hr = S_OK;
    IShellFolder* root = bindFtpFolder(nullptr, nullptr, nullptr, hr);
    if (!root)
        return hr;
    std::string all;
    // The result is not looked at: a root that cannot be enumerated gives an empty list, a single
    // NUL with *needed 1, whereas KvessaFtpFolderNames answers E_FAIL.
    appendFolderNames(root, all);
    root->Release();
    all.push_back('\0');
    return putNames(all, out, size, needed);
}

extern "C" HRESULT KvessaFtpFolderNames(const char* host, const char* folderPath, char* out, unsigned long size,
                                        unsigned long* needed)
{
    if (!needed || !host)
        return E_POINTER;
    *needed = 0;
    HRESULT hr = S_OK;
    IShellFolder* folder = bindFtpFolder(host, folderPath, nullptr, hr);
    if (!folder)
        return hr;
    std::string all;
    hr = appendFolderNames(folder, all);
    folder->Release();
    if (FAILED(hr))
        return E_FAIL;
    all.push_back('\0');
    return putNames(all, out, size, needed);
}

extern "C" HRESULT KvessaFtpStartFolder(const char* host, char* out, unsigned long size)
{
    if (!host || !out || size == 0)
        return E_POINTER;
    out[0] = 0;
    FtpHostEntry entry{};
    if (ReadHostEntry(host, &entry) != 1)
        return E_FAIL;
    std::string start = entry.initialFolder;
    // Slashes are taken off both ends, so "/a/b/" becomes "a/b" and "/" becomes "", the form
    // KvessaOpenFtpFolder takes as folderPath.
    while (!start.empty() && start.front() == '/')
        start.erase(0, 1);
    while (!start.empty() && start.back() == '/')
        start.pop_back();
    // The closing NUL needs a byte too: "a/b" fits from size 4 on. A path is not cut short, as
    // that would name another folder; out stays "".
    if (start.size() >= size)
        return E_FAIL;
    std::memcpy(out, start.c_str(), start.size() + 1);
    return S_OK;
}

extern "C" HRESULT KvessaFtpHostListFile(char* out, unsigned long size)
{
    if (!out || size == 0)
        return E_POINTER;
    char path[260] = {};
    GetHostListPath(path);
    const std::size_t length = std::strlen(path);
    // Equal length is refused as well, because the copy takes length + 1 bytes; out is left as it
    // was.
    if (length >= size)
        return S_FALSE;
    std::memcpy(out, path, length + 1);
    return S_OK;
}
