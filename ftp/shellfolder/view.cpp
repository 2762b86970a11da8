// CFtpShellView: the folder view window, its list, menu, status text, band, keys and drags.
#include "ftp/shellfolder/view.h"

#include "ftp/shellfolder/ftpcore.h"
#include "ftp/shellfolder/hostlist.h"
#include "ftp/shellfolder/objects.h"
#include "ftp/shellfolder/pidl.h"
#include "ftp/shellfolder/requests.h"
#include "ftp/shellfolder/uiobjects.h"
#include "platform/ftp/wininet.h"
#include "platform/memory/memory.h"
#include "platform/registry/registry.h"
#include "platform/ui/mfc/controls.h"
#include "platform/ui/mfc/docview.h"
#include "platform/ui/mfc/frame.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/progressdlg.h"
#include "platform/ui/services.h"

#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <strings.h>

using kv::ui::mfc::LVIS_SELECTED;
using kv::ui::mfc::LVNI_SELECTED;

namespace kvraftp {

namespace {

constexpr const char* kSettingsKey = "Software\\Ostrel\\Kelvara Pro\\V5.5L10";
constexpr const char* kSettingsValue = "Display Settings";
// These ids reach onCommand either in the low word of WM_COMMAND or through Exec. Both refresh ids
// do the same.
constexpr UINT kCmdEnv = 1280, kCmdRefresh1 = 1281, kCmdBeep = 1282, kCmdRefresh2 = 1283;
// Broadcast to top-level windows when a system setting changed (the click setting among them).
constexpr UINT kWmSettingChange = 0x001A;
constexpr UINT VK_F2 = 0x71;

// The list window of the newest view: F2 on any view window edits there.
HWND g_listWindow = 0;

bool hasExtNoCase(std::string_view name, const char* ext)
{
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && strcasecmp(std::string(name.substr(dot + 1)).c_str(), ext) == 0;
}

// Only the last extension goes: "report.v2.htm" gives "report.v2". A name without a dot comes back
// whole.
std::string stemOf(const std::string& name) { return name.substr(0, name.rfind('.')); }

} // namespace

// One set for the whole process, shared by all views: a width changed in one view is what the next
// new view starts with.
DisplaySettings& displaySettings()
{
    static DisplaySettings s;
    return s;
}

// The value is six 32-bit integers in native byte order: four column widths, then kept, then the
// toolbar flag. Everything is reset to defaults first, so a failed read never leaves a mix of old
// and new. Bytes after the 24th are ignored.
void ReadDisplaySettings()
{
    displaySettings() = DisplaySettings{};
    auto v = kv::registry::readValue(kv::registry::Hive::CurrentUser, kSettingsKey, kSettingsValue);
    // A missing or short value leaves the defaults.
    if (!v || v->data.size() < 24)
        return;
    int32_t n[6];
    std::memcpy(n, v->data.data(), 24);
    auto& s = displaySettings();
    std::copy(n, n + 4, s.widths.begin());
    s.kept = n[4];
    s.toolbar = n[5];
}

void WriteDisplaySettings()
{
    const auto& s = displaySettings();
    // The order must mirror ReadDisplaySettings. The kept number is only carried along, so that
    // saving a width does not lose it.
    int32_t n[6] = {s.widths[0], s.widths[1], s.widths[2], s.widths[3], s.kept, s.toolbar};
    uint8_t bytes[24];
    std::memcpy(bytes, n, 24);
    // A failed write keeps the widths for this process; the next change tries again.
    (void)kv::registry::writeValue(kv::registry::Hive::CurrentUser, kSettingsKey, kSettingsValue,
                                   kv::registry::Type::Binary, bytes);
}

// Rounds down to whole KB but never below 1, so 0 and 1023 bytes both show "1KB" and 5000 bytes
// "4KB". A "mof" name shows a dash instead of a size.
std::string sizeCellText(const std::string& name, uint64_t size)
{
    if (hasExtNoCase(name, "mof"))
        return "-";
    return std::to_string(std::max<uint64_t>(1, size / 1024)) + "KB";
}

namespace view {

class CFtpShellView;

// The view's window: the list fills it.
class ViewWindow final : public kv::ui::mfc::View {
public:
    // The owner pointer is not counted. It stays good because the view owns this window through
    // m_window and so outlives it.
    explicit ViewWindow(CFtpShellView* owner) : m_owner(owner) {}
    bool build(QWidget* parent)
    {
        if (!Create(parent))
            return false;
        // The list is created inside this window's widget, which exists only once Create has
        // succeeded.
        m_list.reset(new kv::ui::mfc::ListCtrl(widget()));
        return true;
    }
    kv::ui::mfc::ListCtrl* list() const { return m_list.get(); }
    void OnSize(int cx, int cy) override
    {
        // A size message can arrive before build has made the list, hence both checks.
        if (m_list && m_list->widget())
            m_list->widget()->setGeometry(0, 0, cx, cy);
    }
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) override;

private:
    CFtpShellView* m_owner;
    std::unique_ptr<kv::ui::mfc::ListCtrl> m_list;
};

// One line of the list. The item pointer belongs to the row, but Row has no destructor: clearRows
// frees it, so dropping a Row any other way leaks the id list.
struct Row {
    LPITEMIDLIST item = nullptr;
    std::string text, type;
    uint64_t size = 0;
    FILETIME written{};
    bool file = true;
};

// The view lists one server folder. CreateViewWindow builds the window and createList fills it;
// after that, messages and list notifications arrive in onMessage and onNotify, and
// DestroyViewWindow takes it all down. m_rows and the list control are kept in the same order, so
// a row number from the control indexes m_rows directly. Code that reorders or reloads one must
// redo the other, as showRows does.
class CFtpShellView final : public IShellView, public IOleCommandTarget, public FtpViewLink {
public:
    // The object starts with one reference, the creator's. It takes its own reference on the
    // folder and its own copy of the id list, and host and path are worked out once from that
    // copy. Failures here are not reported but show up in valid().
    CFtpShellView(IShellFolder* folder, LPCITEMIDLIST list) : m_folder(folder), m_list(copyList(list))
    {
        // The namespace root has the empty list.
        if (!list && !m_list)
            if ((m_list = static_cast<LPITEMIDLIST>(CoTaskMemAlloc(3))))
                std::memset(m_list, 0, 3);
        moduleCounts().objectCreated();
        m_folder->AddRef();
        m_host = hostNameOf(m_list);
        m_path = pathOf(m_list);
        m_menu = newContextMenu(m_list, kMenuItems);
    }
    virtual ~CFtpShellView()
    {
        clearRows();
        if (m_menu)
            m_menu->Release();
        m_folder->Release();
        CoTaskMemFree(m_list);
        moduleCounts().objectDestroyed();
    }
    // Must be asked before the view is used: the list copy or the menu may be missing, and the
    // other methods do not test for a missing list.
    bool valid() const { return m_list && m_menu; }

    // ---- IUnknown ----
    HRESULT QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv)
            return E_POINTER;
        // IUnknown is reachable through both COM bases, so it is always answered through
        // IShellView. COM compares IUnknown pointers to tell whether two interfaces belong to one
        // object.
        if (riid == IID_IUnknown || riid == IID_IOleWindow || riid == IID_IShellView)
            *ppv = static_cast<IShellView*>(this);
        else if (riid == IID_IOleCommandTarget)
            *ppv = static_cast<IOleCommandTarget*>(this);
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
        // The count is copied first because m_refs is gone once the object has deleted itself.
        ULONG left = --m_refs;
        if (!left)
            delete this;
        return left;
    }

    // ---- IShellView ----
    HRESULT GetWindow(HWND* window) override
    {
        if (!window)
            return E_POINTER;
        *window = m_window ? m_window->GetSafeHwnd() : 0;
        return S_OK;
    }
    HRESULT ContextSensitiveHelp(BOOL) override { return E_NOTIMPL; }
    HRESULT TranslateAccelerator(MSG* msg) override
    {
        if (!msg || msg->message != WM_KEYDOWN)
            return E_NOTIMPL;
        // Backspace typed into the label editor goes to it as a character.
        if (msg->wParam == VK_BACK && m_editing)
            return S_OK;
        // Delete and F2 are left to the browser, which delivers them to the list.
        return E_NOTIMPL;
    }
    HRESULT EnableModeless(BOOL) override { return E_NOTIMPL; }
    // Any change of state takes the menus and the band down and, unless the view is being
    // deactivated, puts them up again. setMenus records the new state, and the early return above
    // it stops repeated focus messages from rebuilding everything.
    HRESULT UIActivate(UINT state) override
    {
        if (state == m_state)
            return S_OK;
        setMenus(state);
        if (displaySettings().toolbar)
            removeBand();
        if (state == SVUIA_DEACTIVATE)
            return S_OK;
        if (m_browser) {
            std::string text = std::string("Kelvara Pro FTP ") + pathText();
            std::u16string wide = utf8ToUtf16(text);
            m_browser->SetStatusTextSB(wide.c_str());
        }
        if (displaySettings().toolbar)
            addBand();
        return S_OK;
    }
    HRESULT Refresh() override
    {
        fill();
        return S_OK;
    }
    // The order matters: the browser is stored first, so messages during the build can find it,
    // and the list is made last because list() goes through m_window. The out handle is zeroed at
    // once, so a caller sees 0 after any failure.
    HRESULT CreateViewWindow(IShellView*, const FOLDERSETTINGS* settings, IShellBrowser* browser, RECT* rect,
                             HWND* out) override
    {
        if (out)
            *out = 0;
        g_listWindow = 0;
        if (!browser)
            return E_FAIL;
        m_browser = browser;
        if (settings)
            m_settings = *settings;
        HWND parent = 0;
        browser->GetWindow(&parent);
        auto* p = kv::ui::mfc::Wnd::FromHandle(parent);
        auto w = std::make_unique<ViewWindow>(this);
        if (!w->build(p ? p->widget() : nullptr)) {
            // The browser's reference has not been taken yet, so the pointer is just dropped; a
            // Release here would be one too many.
            m_browser = nullptr;
            return E_FAIL;
        }
        m_window = std::move(w);
        // The rectangle holds edges, while MoveWindow wants a size: left 10 and right 110 make a
        // width of 100.
        if (rect)
            m_window->MoveWindow(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top);
        m_window->ShowWindow(SW_SHOW);
        m_browser->AddRef();
        createList();
        if (out)
            *out = m_window->GetSafeHwnd();
        return S_OK;
    }
    // Takes things down in the reverse direction: menus while the browser is still held, the drop
    // registration while the window handle still exists, the rows while the list is there, then
    // the window, and the browser's reference last.
    HRESULT DestroyViewWindow() override
    {
        UIActivate(SVUIA_DEACTIVATE);
        setMenus(SVUIA_DEACTIVATE);
        if (m_drop) {
            if (m_window)
                RevokeDragDrop(m_window->GetSafeHwnd());
            m_drop->Release();
            m_drop = nullptr;
        }
        clearRows();
        m_window.reset();
        if (m_browser) {
            m_browser->Release();
            m_browser = nullptr;
        }
        g_listWindow = 0;
        return S_OK;
    }
    HRESULT GetCurrentInfo(FOLDERSETTINGS* settings) override
    {
        if (!settings)
            return E_POINTER;
        *settings = m_settings;
        return S_OK;
    }
    HRESULT AddPropertySheetPages(DWORD, void*, LPARAM) override { return E_NOTIMPL; }
    HRESULT SaveViewState() override { return S_OK; }
    HRESULT SelectItem(LPCITEMIDLIST, UINT) override { return E_NOTIMPL; }
    HRESULT GetItemObject(UINT, REFIID, void** out) override
    {
        if (out)
            *out = nullptr;
        return E_NOTIMPL;
    }

    // ---- IOleCommandTarget ----
    HRESULT QueryStatus(const GUID* group, ULONG count, OLECMD* commands, OLECMDTEXT*) override
    {
        // Only commands in this folder's own group are answered. A null group, which stands for
        // the standard commands, is refused as unknown.
        if (!group || !(*group == CLSID_FtpShellFolder))
            return OLECMDERR_E_UNKNOWNGROUP;
        if (!commands)
            return E_POINTER;
        // Entries with other ids keep the flags the caller put in them.
        for (ULONG i = 0; i < count; ++i)
            if (commands[i].cmdID == kCmdEnv)
                commands[i].cmdf = OLECMDF_SUPPORTED | OLECMDF_ENABLED;
        return S_OK;
    }
    HRESULT Exec(const GUID* group, DWORD command, DWORD, VARIANT*, VARIANT*) override
    {
        if (!group || !(*group == CLSID_FtpShellFolder))
            return OLECMDERR_E_UNKNOWNGROUP;
        // Runs the same handler as the menu. An id that onCommand does not know does nothing and
        // still returns S_OK.
        onCommand(command);
        return S_OK;
    }

    // ---- FtpViewLink ----
    void fetchDragged() override;
    void refreshView() override { fill(); }
    void editFirstSelected() override
    {
        if (!list())
            return;
        // The editor's opening reaches onNotify as LVN_BEGINLABELEDIT, which notes the old name.
        int row = list()->GetNextItem(-1, LVNI_SELECTED);
        if (row >= 0)
            list()->EditLabel(row);
    }
    void bandFocus(bool focus) override
    {
        if (focus)
            UIActivate(SVUIA_ACTIVATE_FOCUS);
        else
            UIActivate(SVUIA_ACTIVATE_NOFOCUS);
    }

    // ---- The window's messages ----
    LRESULT onMessage(UINT msg, WPARAM wParam, LPARAM lParam, bool& handled)
    {
        // Messages are taken as handled unless the default case says otherwise; only then does
        // WindowProc pass them to the base class.
        handled = true;
        switch (msg) {
        case WM_COMMAND: onCommand(LOWORD(wParam)); return 0;
        case kWmFtpUploaded: fill(); return 0;
        case WM_MOUSEMOVE:
        case WM_PARENTNOTIFY: return 0;
        case WM_SETFOCUS:
            if (m_browser)
                m_browser->OnViewWindowActive(this);
            UIActivate(SVUIA_ACTIVATE_FOCUS);
            return 0;
        case WM_KILLFOCUS: UIActivate(SVUIA_ACTIVATE_NOFOCUS); return 0;
        case WM_INITMENUPOPUP: initMenuPopup(reinterpret_cast<ShellMenuItem*>(wParam)); return 0;
        case kWmSettingChange: applyClickSetting(); return 0;
        case WM_NOTIFY:
            // lParam points at a structure owned by the sender, so this notification has to be
            // sent and not posted: the pointer is good only during the call.
            if (wParam == kFtpListId && lParam)
                return onNotify(*reinterpret_cast<const FtpListNotify*>(lParam));
            return 0;
        default: handled = false; return 0;
        }
    }

    kv::ui::mfc::ListCtrl* list() const { return m_window ? m_window->list() : nullptr; }
    // One line per row, with the four cells parted by tabs. Without a window the text is empty.
    std::string rowsText() const
    {
        std::string out;
        if (!list())
            return out;
        for (int r = 0; r < list()->GetItemCount(); ++r) {
            for (int c = 0; c < 4; ++c)
                out += list()->GetItemText(r, c) + (c < 3 ? "\t" : "\n");
        }
        return out;
    }

private:
    // The slash is added only when there is a path, so the top of a host shows the host text
    // alone.
    std::string pathText() const { return hostListText(m_host) + (m_path.empty() ? "" : "/" + m_path); }

    void createList()
    {
        auto* l = list();
        g_listWindow = m_window->GetSafeHwnd();
        m_drop = newDropTarget(m_list);
        if (m_drop) {
            if (RegisterDragDrop(m_window->GetSafeHwnd(), m_drop) == DRAGDROP_E_INVALIDHWND) {
                m_drop->Release();
                m_drop = nullptr;
                return;
            }
            // With this handle the drop target can report a finished upload as kWmFtpUploaded,
            // which makes onMessage reload the list.
            setDropNotifyWindow(m_drop, m_window->GetSafeHwnd());
        }
        const auto& s = displaySettings();
        l->InsertColumn(0, "名前", s.widths[0]);
        l->InsertColumn(1, "サイズ", s.widths[1]);
        l->InsertColumn(2, "ファイルの種類", s.widths[2]);
        l->InsertColumn(3, "更新日時", s.widths[3]);
        applyClickSetting();
        // A double click and a one-click activation are turned into the same LVN_ITEMACTIVATE, so
        // that onNotify has a single place for opening a row.
        l->notify = [this](UINT code, int item) {
            if (code == NM_DBLCLK || code == LVN_ONECLICK)
                onNotify(FtpListNotify{LVN_ITEMACTIVATE, item});
        };
        // The list's own mouse and keyboard input reaches the window as WM_NOTIFY, as a host's does.
        l->onNotify = [this](const kv::ui::mfc::ListNotify& n) -> LRESULT {
            using N = kv::ui::mfc::ListNotify;
            // The table is indexed by the list's own notification code, so its order must follow
            // that enumeration. The assertion below catches only a changed count, not a changed
            // order.
            static constexpr int codes[] = {LVN_COLUMNCLICK, NM_RCLICK, LVN_BEGINLABELEDIT,
                                            LVN_ENDLABELEDIT, LVN_BEGINDRAG, LVN_KEYDOWN};
            static_assert(std::size(codes) == N::KeyDown + 1);
            // The structure lives on this stack frame, which is enough because SendMessage returns
            // only after onNotify has finished with it.
            FtpListNotify out{codes[n.code], n.item, n.column, n.key, n.text};
            return m_window->SendMessage(WM_NOTIFY, kFtpListId, reinterpret_cast<LPARAM>(&out));
        };
        fill();
    }

    // The shell's click setting: one-click activation with hot tracking when the desktop
    // activates items by a single click, the double click otherwise.
    void applyClickSetting()
    {
        if (auto* l = list())
            l->SetOneClickActivate(kv::ui::mfc::ListCtrl::DesktopOneClick());
    }

    // Frees the id lists before the rows go, since nothing else does, and empties the control too,
    // so that no visible row is left without its entry in m_rows. It also works when there is no
    // window.
    void clearRows()
    {
        for (auto& r : m_rows)
            CoTaskMemFree(r.item);
        m_rows.clear();
        if (list())
            list()->DeleteAllItems();
    }

    // The folder's files, sorted by the folder's comparison.
    void fill()
    {
        // Row numbers and item pointers taken before this call are invalid after it, and the
        // selection is lost. Callers that still need a name or a row must save it first.
        clearRows();
        if (!list())
            return;
        IEnumIDList* e = nullptr;
        if (SUCCEEDED(m_folder->EnumObjects(0, SHCONTF_NONFOLDERS, &e)) && e) {
            LPITEMIDLIST item = nullptr;
            ULONG got = 0;
            while (e->Next(1, &item, &got) == S_OK && got == 1) {
                Row r;
                // The enumerator hands over ownership of each item, and the row keeps it until
                // clearRows.
                r.item = item;
                r.file = isFile(item);
                STRRET name{};
                // If the name cannot be had, the row stays with an empty text instead of being
                // dropped.
                if (SUCCEEDED(m_folder->GetDisplayNameOf(item, SHGDN_INFOLDER, &name)))
                    r.text = strretToUtf8(&name, item);
                r.size = itemSize(item);
                r.written = itemWritten(item);
                GetFileTypeInfo(r.text.c_str(), r.type);
                m_rows.push_back(std::move(r));
            }
            e->Release();
        }
        std::stable_sort(m_rows.begin(), m_rows.end(), [this](const Row& a, const Row& b) {
            // CompareIDs returns its order in the low 16 bits of the result as a signed number.
            // HRESULT_CODE yields 65535 for "before", and only the cast to int16_t makes that -1;
            // without it no item would ever sort before another.
            return static_cast<int16_t>(HRESULT_CODE(m_folder->CompareIDs(0, a.item, b.item))) < 0;
        });
        showRows();
    }

    static int HRESULT_CODE(HRESULT hr) { return hr & 0xFFFF; }

    // Rebuilds the control from m_rows in their present order without asking the server again,
    // which is why sorting can use it.
    void showRows()
    {
        auto* l = list();
        l->DeleteAllItems();
        // Looked up once for the whole list, since all rows come from the same host.
        const int hours = GetHostTimeDifference(m_host.c_str());
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            const Row& r = m_rows[i];
            int index = l->InsertItem(static_cast<int>(i), r.text, r.file ? 5 : 1);
            if (!r.file) {
                for (int c = 1; c < 4; ++c)
                    l->SetItemText(index, c, "(key)");
                continue;
            }
            l->SetItemText(index, 1, sizeCellText(r.text, r.size));
            l->SetItemText(index, 2, r.type.empty() ? "(なし)" : r.type);
            l->SetItemText(index, 3, listedDateText(r.written, hours));
        }
    }

    // The direction turns with each click, whichever column is clicked. m_sortForward starts as
    // false, so the first click sorts forward: names and sizes ascending, dates with the newest
    // first.
    void sortBy(int column)
    {
        m_sortForward = !m_sortForward;
        const bool forward = m_sortForward;
        auto high = [](const FILETIME& t) { return t.dwHighDateTime; };
        std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Row& a, const Row& b) {
            // Reversing by swapping the two rows keeps equal rows equal in both directions, which
            // the sort requires; negating the result would not.
            const Row& x = forward ? a : b;
            const Row& y = forward ? b : a;
            switch (column) {
            case 0: return static_cast<int16_t>(HRESULT_CODE(m_folder->CompareIDs(0, x.item, y.item))) < 0;
            case 1: return x.size < y.size;
            case 2: return strcasecmp(x.type.c_str(), y.type.c_str()) < 0;
            // Only the high half of the time is compared. It advances about every seven minutes
            // (2^32 times 100 ns), and rows within one such step keep their earlier order because
            // the sort is stable.
            default: return high(x.written) > high(y.written);
            }
        });
        showRows();
    }

    // The widths go to the shared settings and to the registry at once, so the next view opened
    // already uses them.
    void columnsChanged()
    {
        auto& s = displaySettings();
        for (int c = 0; c < 4; ++c)
            s.widths[c] = list()->GetColumnWidth(c);
        WriteDisplaySettings();
    }

    // Starts at -1, before the first row, and follows the control from one selected row to the
    // next, so the numbers come out ascending. It needs an existing list.
    std::vector<int> selectedRows() const
    {
        std::vector<int> out;
        for (int r = list()->GetNextItem(-1, LVNI_SELECTED); r >= 0; r = list()->GetNextItem(r, LVNI_SELECTED))
            out.push_back(r);
        return out;
    }

    LRESULT onNotify(const FtpListNotify& n)
    {
        switch (n.code) {
        case NM_SETFOCUS:
            if (m_browser)
                m_browser->OnViewWindowActive(this);
            UIActivate(SVUIA_ACTIVATE_FOCUS);
            return 0;
        // Takes only the menus down. Unlike UIActivate, it does not touch the toolbar band.
        case NM_KILLFOCUS: setMenus(SVUIA_DEACTIVATE); return 0;
        case LVN_COLUMNCLICK: sortBy(n.column); return 0;
        case HDN_ITEMCHANGED: columnsChanged(); return 0;
        case LVN_KEYDOWN: onKey(n.key); return 0;
        case LVN_ITEMACTIVATE:
            // Only rows that are not files are opened here, and the id list is relative to this
            // folder, as SBSP_RELATIVE tells the browser. Activating a file row does nothing.
            if (n.item >= 0 && n.item < static_cast<int>(m_rows.size()) && !m_rows[n.item].file && m_browser)
                m_browser->BrowseObject(m_rows[n.item].item, SBSP_RELATIVE);
            return 0;
        case LVN_BEGINLABELEDIT:
            // While this is set, TranslateAccelerator claims Backspace for the editor.
            // endLabelEdit clears it, also when the edit is cancelled.
            m_editing = true;
            m_editText = n.item >= 0 ? list()->GetItemText(n.item, 0) : std::string();
            return 0;
        case LVN_ENDLABELEDIT: endLabelEdit(n); return 0;
        case LVN_BEGINDRAG: beginDrag(); return 0;
        case NM_RCLICK: contextMenu(); return 0;
        default: return 0;
        }
    }

    void onKey(UINT vk)
    {
        if (vk == VK_F2) {
            editFirstSelected();
            return;
        }
        if (vk != VK_DELETE)
            return;
        std::vector<int> rows = selectedRows();
        if (rows.empty())
            return;
        // One selected row is asked about by name, several by their number.
        std::string question = rows.size() == 1 ? "'" + m_rows[rows[0]].text + "'" + "を削除しますか？"
                                                : "これら" + std::to_string(rows.size()) + "個のファイル" + "を削除しますか？";
        // A single row that is not a file ends here without a question. In a larger selection such
        // rows are skipped in the loop below.
        if (rows.size() == 1 && !m_rows[rows[0]].file)
            return;
        if (kv::ui::messageBox(question, kFtpCaption, MB_YESNO | MB_ICONINFORMATION) != IDYES)
            return;
        kv::ui::BusyCursor busy;
        for (int r : rows) {
            if (!m_rows[r].file)
                continue;
            // The first failure stops the deletion and leaves the list as it is.
            if (DeleteServerItemAt(m_host.c_str(), ("/" + m_path).c_str(), serverName(m_rows[r].item).c_str()) != 0)
                return;
        }
        fill();
    }

    // A null text means that the edit was cancelled. A new name that differs only in case counts
    // as unchanged, so nothing is sent to the server.
    void endLabelEdit(const FtpListNotify& n)
    {
        m_editing = false;
        const std::string old = m_editText;
        if (!n.text || n.item < 0 || n.item >= static_cast<int>(m_rows.size()) ||
            strcasecmp(n.text, old.c_str()) == 0)
            return;
        // Goes through the transfer object so that the name checks, the handling of "mof" pairs
        // and the rename request are the same as for other callers.
        IFtpTransfer* t = newTransfer();
        LPITEMIDLIST made = nullptr;
        short status = 0;
        HRESULT hr = t ? t->RenameFile(m_list, serverName(m_rows[n.item].item).c_str(), m_rows[n.item].item, n.text,
                                       &made, &status)
                       : E_FAIL;
        if (t)
            t->Release();
        // The returned item is not used, because the reload below brings the file with its real
        // size and time.
        CoTaskMemFree(made);
        const int oldRow = n.item;
        fill();
        // After a failure the old row is selected again. After a success the file may have moved
        // in the sort order, so it is looked up by its new name; if it is not found, -1 leaves
        // nothing selected.
        int select = SUCCEEDED(hr) ? -1 : oldRow;
        if (SUCCEEDED(hr))
            for (int r = 0; r < static_cast<int>(m_rows.size()); ++r)
                if (strcasecmp(m_rows[r].text.c_str(), n.text) == 0)
                    select = r;
        if (select >= 0 && select < list()->GetItemCount())
            list()->SetItemState(select, LVIS_SELECTED, LVIS_SELECTED);
    }

    void contextMenu()
    {
        std::vector<int> rows = selectedRows();
        if (rows.empty() || !m_menu)
            return;
        std::vector<FtpMenuEntry> entries;
        // Ids start at 1, so that 0 can mean that nothing was chosen.
        m_menu->QueryContextMenu(&entries, 0, 1, 100, 0);
        std::vector<std::string> names;
        for (int r : rows)
            names.push_back(serverName(m_rows[r].item));
        std::vector<kv::ui::mfc::MenuItem> items;
        // A grayed entry gets id 0, so picking it counts as no choice.
        for (const auto& e : entries)
            items.emplace_back(e.text, e.grayed ? 0 : e.id);
        UINT chosen = 0;
        // An installed hook replaces the popup and supplies the chosen id itself.
        if (const auto& hook = kv::ui::mfc::popupMenuHook())
            chosen = hook(items);
        else
            // At the pointer, under whichever window holds the view (an MFC frame, or the pane of
            // a program that hosts the folder, Kvessa's).
            chosen = kv::ui::mfc::TrackPopupMenuAtPointer(m_window.get(), items);
        // The menu object was made once with the view and knows nothing of the selection, so it is
        // given the current names just before the command runs.
        setMenuItems(m_menu, names, this);
        CMINVOKECOMMANDINFO info{};
        info.hwnd = m_window->GetSafeHwnd();
        // InvokeCommand expects an offset from the first id, carried in the pointer's low word: id
        // 3 becomes offset 2. With no choice it gets 0xFFFF, which is outside the ids 1 to 100
        // offered above.
        info.lpVerb = reinterpret_cast<const char*>(uintptr_t(chosen ? chosen - 1 : 0xFFFF));
        m_menu->InvokeCommand(&info);
    }

    void onCommand(UINT id)
    {
        switch (id) {
        case kCmdEnv:
            // The call returns once the program has ended, so the reload comes after any settings
            // were changed in it.
            runFtpProgram("KvraEnv");
            fill();
            break;
        case kCmdRefresh1:
        case kCmdRefresh2: fill(); break;
        case kCmdBeep: kv::ui::messageBeep(0); break;
        default: break;
        }
    }

    // The old menu is always removed first, and the browser must let go of it before it is
    // deleted. The state is set to inactive in between and takes the wanted value only when a new
    // menu is really in place, so without a browser it stays inactive.
    void setMenus(UINT state)
    {
        if (m_shared) {
            if (m_browser) {
                m_browser->SetMenuSB(nullptr, nullptr, 0);
                m_browser->RemoveMenusSB(m_shared);
            }
            delete m_shared;
            m_shared = nullptr;
        }
        m_state = SVUIA_DEACTIVATE;
        if (state == SVUIA_DEACTIVATE || !m_browser)
            return;
        m_shared = new ShellMenu;
        OLEMENUGROUPWIDTHS widths{};
        m_browser->InsertMenusSB(m_shared, &widths);
        ShellMenuItem options{"FTPオプション", 0, false, false, {ShellMenuItem{"接続環境設定", kCmdEnv, false, false, {}}}};
        // The folder's own menu goes in front of the help menu. If the browser's menu has none,
        // find_if returns the end and the entry is appended.
        auto help = std::find_if(m_shared->items.begin(), m_shared->items.end(),
                                 [](const ShellMenuItem& m) { return m.text.find("ヘルプ") != std::string::npos; });
        m_shared->items.insert(help, options);
        m_browser->SetMenuSB(m_shared, nullptr, m_window ? m_window->GetSafeHwnd() : 0);
        m_state = state;
    }

    void initMenuPopup(ShellMenuItem* menu)
    {
        if (!menu)
            return;
        for (auto& item : menu->items) {
            if (item.id == kCmdEnv || item.id == kCmdRefresh1)
                item.checked = false;
            // Without a host, at the root of the namespace, there is no server to list, so the
            // refresh commands are grayed.
            if (item.id == kCmdRefresh1 || item.id == kCmdRefresh2)
                item.grayed = m_host.empty();
        }
    }

    // The docking frame is reached in two steps: the browser's service provider, then the
    // top-level browser's service. If either is missing, there is simply no band. Both interfaces
    // are released here; only m_band is kept.
    void addBand()
    {
        IServiceProvider* sp = nullptr;
        if (!m_browser || FAILED(m_browser->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&sp))) || !sp)
            return;
        IDockingWindowFrame* frame = nullptr;
        sp->QueryService(SID_STopLevelBrowser, IID_IDockingWindowFrame, reinterpret_cast<void**>(&frame));
        sp->Release();
        if (!frame)
            return;
        if (!m_band)
            m_band = newToolbar(static_cast<IShellView*>(this), m_window->GetSafeHwnd(), this);
        if (m_band)
            frame->AddToolbar(m_band, u"KelvaraFTP", 0);
        frame->Release();
    }

    void removeBand()
    {
        if (!m_band || !m_browser)
            return;
        IServiceProvider* sp = nullptr;
        if (SUCCEEDED(m_browser->QueryInterface(IID_IServiceProvider, reinterpret_cast<void**>(&sp))) && sp) {
            IDockingWindowFrame* frame = nullptr;
            sp->QueryService(SID_STopLevelBrowser, IID_IDockingWindowFrame, reinterpret_cast<void**>(&frame));
            sp->Release();
            if (frame) {
                frame->RemoveToolbar(m_band, 0);
                frame->Release();
            }
        }
        // The view's reference is given up even when no frame was found to remove the band from,
        // and the next addBand makes a new one.
        m_band->Release();
        m_band = nullptr;
    }

    void beginDrag();

    std::atomic<ULONG> m_refs{1};
    IShellFolder* m_folder;
    LPITEMIDLIST m_list;
    std::string m_host, m_path;
    IContextMenu2* m_menu = nullptr;
    // A counted reference, held from CreateViewWindow to DestroyViewWindow. Null outside that
    // span, so users of it test it first.
    IShellBrowser* m_browser = nullptr;
    FOLDERSETTINGS m_settings{};
    std::unique_ptr<ViewWindow> m_window;
    IDropTarget* m_drop = nullptr;
    IDockingWindow* m_band = nullptr;
    ShellMenu* m_shared = nullptr;
    UINT m_state = SVUIA_DEACTIVATE;
    bool m_sortForward = false;
    bool m_editing = false;
    std::string m_editText;
    std::vector<Row> m_rows;
    // Parallel lists, where index i is the same dragged entry in all of them and in m_dragSizes.
    // beginDrag fills them for the length of one drag, and fetchDragged reads them at the drop.
    std::vector<std::string> m_dragNames, m_dragLocal, m_dragServer;
    std::vector<uint64_t> m_dragSizes; // as listed; 0 for a folder or an unknown size
};

LRESULT ViewWindow::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam)
{
    bool handled = false;
    LRESULT r = m_owner->onMessage(msg, wParam, lParam, handled);
    return handled ? r : View::WindowProc(msg, wParam, lParam);
}

// Works out which server files the selection stands for and offers them under the local paths they
// will have later. It downloads nothing itself: the drop source calls fetchDragged when the drop
// happens.
void CFtpShellView::beginDrag()
{
    std::vector<int> rows = selectedRows();
    if (rows.empty())
        return;
    FtpConnection c;
    std::vector<std::string> names;
    const std::string folder = "/" + m_path;
    bool listed = false;
    std::vector<WIN32_FIND_DATAA> entries;
    for (int r : rows) {
        std::string name = serverName(m_rows[r].item);
        if (hasExtNoCase(name, "mof")) {
            // One "mof" row stands for a page and its folder, so "a.mof" drags "a.htm" and
            // "a.files".
            names.push_back(stemOf(name) + ".htm");
            names.push_back(stemOf(name) + ".files");
        } else if (hasExtNoCase(name, "htm") || hasExtNoCase(name, "html")) {
            names.push_back(name);
            // The server is asked only when a page is in the selection, and only once; further
            // pages use the same listing to find their folder.
            if (!listed) {
                if (c.open(m_host.c_str()) != 0)
                    return;   // a failed connection abandons the drag
                entries = listAll(c.connect(), folder);
                listed = true;
            }
            const std::string companion = stemOf(name) + ".files";
            for (const auto& e : entries)
                if ((e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && strcasecmp(e.cFileName, companion.c_str()) == 0)
                    names.push_back(e.cFileName);
        } else {
            names.push_back(name);
        }
    }
    // A name the listing rules refuse never becomes a local path.
    names.erase(std::remove_if(names.begin(), names.end(), [](const std::string& n) { return !safeLocalName(n); }),
                names.end());
    std::string work = GetWorkFolder();
    if (work.empty() || names.empty())
        return;
    m_dragNames = names;
    m_dragLocal.clear();
    m_dragServer.clear();
    m_dragSizes.clear();
    for (const auto& n : names) {
        // The work folder's path ends with a separator: names are appended to it directly, and its
        // last character is cut off below to get the folder itself.
        m_dragLocal.push_back(work + n);
        m_dragServer.push_back(joinPath(folder, n));
        // Names that have no file row of their own, such as a page's folder or the parts of a
        // "mof" entry, keep size 0, and the progress display then shows no total for them.
        uint64_t size = 0;
        for (const Row& row : m_rows)
            if (row.file && serverName(row.item) == n)
                size = row.size;
        m_dragSizes.push_back(size);
    }
    // The id list names the files that will be there after the drop; nothing is made for them
    // now (the receiver copies them only after the fetch).
    std::string workFolder = work.substr(0, work.size() - 1);
    LPITEMIDLIST parent = ILCreateFromPath(workFolder.c_str());
    std::vector<LPITEMIDLIST> items;
    for (const auto& l : m_dragLocal)
        items.push_back(ILCreateFromPath(l.c_str()));
    // The id lists are packed into one block of bytes, so the separate lists can be freed right
    // after.
    std::string cida = makeCida(parent, std::vector<LPCITEMIDLIST>(items.begin(), items.end()));
    ILFree(parent);
    for (auto* i : items)
        ILFree(i);

    IDataObject* data = newDataObject(3);
    IDropSource* source = newDropSource(this);
    if (data && source) {
        // Passing TRUE hands the memory to the data object, which frees it, so the handles are not
        // freed here. A failed allocation only leaves its format out.
        auto store = [&](UINT cf, HGLOBAL h) {
            FORMATETC f{static_cast<CLIPFORMAT>(cf), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
            STGMEDIUM m{TYMED_HGLOBAL, h, nullptr};
            if (h)
                data->SetData(&f, &m, TRUE);
        };
        HGLOBAL ids = GlobalAlloc(GHND, cida.size());
        if (ids) {
            std::memcpy(GlobalLock(ids), cida.data(), cida.size());
            GlobalUnlock(ids);
        }
        store(shellIdListFormat(), ids);
        store(CF_HDROP, kv::ui::dragdrop::makeDropFiles(m_dragLocal));
        HGLOBAL effect = GlobalAlloc(GHND, 4);
        if (effect) {
            // The two flags are 1 and 4, which makes the stored value 5.
            DWORD five = DROPEFFECT_COPY | DROPEFFECT_LINK;
            std::memcpy(GlobalLock(effect), &five, 4);
            GlobalUnlock(effect);
        }
        store(preferredDropEffectFormat(), effect);
        // Done before the drag starts, because the files fetched during DoDragDrop land in this
        // same folder and must still be there for the receiver.
        ClearLocalFolder(workFolder.c_str(), FALSE);
        DWORD done = DROPEFFECT_NONE;
        // Does not return until the drag has ended, and fetchDragged runs inside it. The drag
        // lists must therefore stay filled until here and are cleared only afterwards.
        DoDragDrop(data, source, DROPEFFECT_COPY, &done);
    }
    if (source)
        source->Release();
    if (data)
        data->Release();
    m_dragNames.clear();
    m_dragLocal.clear();
    m_dragServer.clear();
    m_dragSizes.clear();
}

namespace {

// The fetch at a drop may take minutes on a slow line: once it has run half a second it shows the
// file, the bytes so far and a Cancel, and the window keeps being served.
class DragProgress {
public:
    // The clock starts here, and fetchDragged makes this object before connecting, so a slow
    // connection counts towards the half second.
    explicit DragProgress(std::size_t count) : m_count(int(count)), m_start(std::chrono::steady_clock::now()) {}
    ~DragProgress()
    {
        if (m_shown)
            m_dialog.DestroyWindow();
    }
    // Reports zero bytes at once, so a visible dialog switches to the new name before any data
    // arrives.
    void startFile(int index, const std::string& name, uint64_t size)
    {
        m_index = index;
        m_name = name;
        m_size = size;
        update(0);
    }
    void update(uint64_t done)
    {
        using namespace std::chrono_literals;
        if (!m_shown) {
            if (std::chrono::steady_clock::now() - m_start < 500ms)
                return;
            m_shown = true;
            m_dialog.Create(0, 1);
            m_dialog.SetWindowText("ダウンロードしています");
        }
        // The bar in thousandths: of the file's bytes when its size is known, else of the items.
        const int per = 1000 / std::max(m_count, 1);
        // Each item gets an equal share of the bar. With 4 items a share is 250, so the second
        // one, half done, stands at 250 + 125 = 375 of 1000.
        int pos = m_index * per;
        // The byte count is capped at the listed size, so a file that has grown since the listing
        // cannot run into the next item's share.
        if (m_size > 0)
            pos += int(std::min<uint64_t>(done, m_size) * uint64_t(per) / m_size);
        m_dialog.SetRange(0, per * std::max(m_count, 1));
        m_dialog.SetPos(pos);
        std::string status = m_name + "  " + std::to_string(done / 1024);
        if (m_size > 0)
            status += "／" + std::to_string(m_size / 1024);
        status += "KB";
        if (m_count > 1)
            status += "  (" + std::to_string(m_index + 1) + "／" + std::to_string(m_count) + ")";
        m_dialog.SetStatus(status);
    }
    // Until the dialog is shown there is no button to ask, so the answer is no.
    bool cancelled() { return m_shown && m_dialog.CheckCancelButton(); }

private:
    kv::ui::CProgressDlg m_dialog;
    int m_count;
    int m_index = 0;
    std::string m_name;
    uint64_t m_size = 0;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_start;
};

} // namespace

void CFtpShellView::fetchDragged()
{
    kv::ui::BusyCursor busy;
    DragProgress progress(m_dragNames.size());
    kv::ftp::SessionOptions hooks;
    hooks.pump = [] { kv::ui::pumpEvents(); };
    // The hooks refer to the local progress object. The connection is declared after it and so is
    // destroyed first, which keeps the hooks from being called on a dead object.
    hooks.progress = [&progress](uint64_t done) { progress.update(done); };
    hooks.cancelled = [&progress] { return progress.cancelled(); };
    // The hooks go with the connection opened now, and no other.
    const kv::ftp::SessionOptions previous = kv::ftp::setSessionHooks(hooks);
    FtpConnection c;
    const int opened = c.open(m_host.c_str());
    // Put back before the result is looked at, so that a failed connection restores the earlier
    // hooks too.
    kv::ftp::setSessionHooks(previous);
    if (opened != 0)
        return;
    for (std::size_t i = 0; i < m_dragNames.size(); ++i) {
        progress.startFile(int(i), m_dragNames[i], m_dragSizes.size() > i ? m_dragSizes[i] : 0);
        // Entries ending in ".files" are folders and are fetched as a whole; all others are single
        // files. The first failure ends the run, and the remaining entries are not tried.
        bool ok = hasExtNoCase(m_dragNames[i], "files")
                      ? DownloadServerFolder(c.connect(), m_dragServer[i].c_str(), m_dragLocal[i].c_str()) != 0
                      : DownloadServerFile(c.connect(), m_dragServer[i].c_str(), m_dragLocal[i].c_str(), FALSE) != FALSE;
        if (progress.cancelled())
            break; // the person's own choice: nothing to tell
        if (!ok) {
            errorBox("ダウンロード処理は失敗しました。処理を中止します。");
            break;
        }
    }
}

} // namespace view

// The caller gets the single reference the constructor starts with, or null for a missing folder,
// lack of memory or a view that could not be set up. In that last case Release deletes the
// half-built object.
IShellView* newShellView(IShellFolder* folder, LPCITEMIDLIST list)
{
    if (!folder)
        return nullptr;
    // The display settings are read once per process, when the first view is made.
    static const bool loaded = (ReadDisplaySettings(), true);
    (void)loaded;
    auto* v = new (std::nothrow) view::CFtpShellView(folder, list);
    if (v && !v->valid()) {
        v->Release();
        return nullptr;
    }
    return v;
}

// The pointer must come from newShellView: the cast is unchecked, and any other IShellView would
// be read as the wrong type. The same holds for selectViewRows.
std::string viewRowsText(IShellView* v)
{
    return v ? static_cast<view::CFtpShellView*>(v)->rowsText() : std::string();
}

void selectViewRows(IShellView* v, const std::vector<int>& rows)
{
    auto* l = v ? static_cast<view::CFtpShellView*>(v)->list() : nullptr;
    if (!l)
        return;
    // Makes the selection exactly the given rows: the others are deselected, and numbers beyond
    // the list have no effect.
    for (int r = 0; r < l->GetItemCount(); ++r)
        l->SetItemState(r, std::find(rows.begin(), rows.end(), r) != rows.end() ? LVIS_SELECTED : 0, LVIS_SELECTED);
}

} // namespace kvraftp
