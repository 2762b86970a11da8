// Q7RMVIEW: the folder view component. A class factory (DllGetClassObject) makes folder view
// objects; each answers IKvessaView and, once its window is created, shows one folder in a list
// pane (name, pages, colours, paper, size) and a thumbnail pane, every item carrying its display
// record. Browsing runs the folder's refresh cycle through the filing control (browse.h).

#include "filing/folderview/browse.h"
#include "filing/folderview/kvessaview.h"

#include "filing/control/zuvdisp.h"
#include "filing/control/zuvmanage.h"
#include "filing/control/zuvpath.h"
#include "imaging/service/qvgdfile.h"
#include "imaging/thumbnails/zuvlead.h"
#include "platform/com/module.h"
#include "platform/paths/paths.h"

#include <QHeaderView>
#include <QImage>
#include <QListWidget>
#include <QPixmap>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace {

kv::com::ModuleCounts g_counts;

constexpr int kThumbBox = 100;

// The view's frame as the thumbnail library borrows it: a service session opened on first
// request (the service is the one the view's image-file object loaded), and the remake flag.
class ViewFrame final : public CKvessaFrame {
public:
    ~ViewFrame() override
    {
        if (m_entry && m_open.handle) m_entry(QVGD_CMD_CLOSE, m_open.handle, nullptr);
    }
    IMG_SVC_OPENPARAM* ServiceOpenRecord() override
    {
        ServiceEntry();
        return &m_open;
    }
    QvgdFileEntryProc ServiceEntry() override
    {
        if (!m_entry) {
            HMODULE service = GetModuleHandleA("qvgd_file.so");
            m_entry = service ? reinterpret_cast<QvgdFileEntryProc>(GetProcAddress(service, "QvgdFileEntry")) : nullptr;
            if (m_entry) {
                std::strcpy(m_open.caption, "Kelvara");
                if (m_entry(QVGD_CMD_OPEN, 0, &m_open) != 1) m_open.handle = 0;
            }
        }
        return m_entry;
    }
    int32_t& RemakeFlag() override { return m_remake; }

private:
    IMG_SVC_OPENPARAM m_open {};
    QvgdFileEntryProc m_entry = nullptr;
    int32_t m_remake = 0;
};

// The display record's device bitmap (32-bit pixels, top row first) as a pixmap.
QPixmap pixmapOf(const CBitmap* bitmap)
{
    if (!bitmap || bitmap->IsEmpty()) return {};
    QImage img(reinterpret_cast<const uchar*>(bitmap->Row(0)), bitmap->Width(), bitmap->Height(),
               qsizetype(bitmap->Width()) * 4, QImage::Format_RGB32);
    return QPixmap::fromImage(img.copy());
}

QString textOf(const char* bytes8)
{
    // Code page 932 texts of at most 8 bytes; the view shows the ASCII ones as they are and the
    // others through their UTF-8 form where the record holds one.
    return QString::fromLatin1(bytes8, int(strnlen(bytes8, 8)));
}

class FolderView final : public IKvessaView {
public:
    FolderView() { g_counts.objectCreated(); }
    ~FolderView()
    {
        DestroyViewWindow();
        g_counts.objectDestroyed();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IKvessaView) {
            *ppv = static_cast<IKvessaView*>(this);
            AddRef();
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE CreateViewWindow(void* parent, const char* folder, const char* settingsValue,
                                               unsigned long displayKind) override
    {
        if (!folder || std::strlen(folder) >= 260) return E_INVALIDARG;
        m_folder = folder;
        m_settingsValue = settingsValue ? settingsValue : "";
        m_kind = displayKind;
        m_manage = std::make_unique<CZuvManage>(nullptr);
        m_ctrl = std::make_unique<CZuvCtrl>(m_folder.c_str(), m_manage.get());
        m_widget = new QWidget(static_cast<QWidget*>(parent));
        m_widget->setObjectName(QString::fromUtf8(m_settingsValue.c_str()));
        auto* layout = new QVBoxLayout(m_widget);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* split = new QSplitter(Qt::Vertical, m_widget);
        m_list = new QTreeWidget(split);
        m_list->setHeaderLabels({"Name", "Pages", "Colours", "Paper", "Size"});
        m_list->setRootIsDecorated(false);
        m_thumbs = new QListWidget(split);
        m_thumbs->setViewMode(QListView::IconMode);
        m_thumbs->setIconSize(QSize(kThumbBox, kThumbBox));
        m_thumbs->setResizeMode(QListView::Adjust);
        layout->addWidget(split);
        if (auto* p = static_cast<QWidget*>(parent); p && p->layout()) p->layout()->addWidget(m_widget);
        Refresh();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DestroyViewWindow() override
    {
        m_items.clear();
        delete m_widget;
        m_widget = nullptr;
        m_list = nullptr;
        m_thumbs = nullptr;
        m_ctrl.reset();
        m_manage.reset();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Refresh() override
    {
        if (!m_ctrl) return E_FAIL;
        if (m_busy) return E_FAIL;
        m_busy = true;
        clearItems();
        kvessa::browse(*m_ctrl, *this, m_kind);
        m_busy = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Command(unsigned int id) override
    {
        if (id == kKvessaCmdRefresh) return Refresh();
        if (id == kKvessaCmdWriteBegin) return S_OK;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetFolder(char* out, unsigned long size) override
    {
        if (!out || size == 0) return E_POINTER;
        if (m_folder.size() >= size) return E_FAIL;
        std::memcpy(out, m_folder.c_str(), m_folder.size() + 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ReflectFiles(const char (*paths)[260], unsigned long count) override
    {
        if (!m_ctrl || m_busy) return E_FAIL;
        std::vector<std::string> list;
        for (unsigned long i = 0; i < count; ++i) list.emplace_back(paths[i], strnlen(paths[i], 260));
        m_busy = true;
        const int took = kvessa::reflect(*m_ctrl, *this, list, m_kind);
        m_busy = false;
        return took ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetItems(char* out, unsigned long size, unsigned long* count) override
    {
        std::string all;
        for (const auto& [path, item] : m_items) all += path + '\0';
        all += '\0';
        if (count) *count = static_cast<unsigned long>(m_items.size());
        if (!out) return S_OK;
        if (all.size() > size) return E_FAIL;
        std::memcpy(out, all.data(), all.size());
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE CreateDispInfo(CZuvDisp** out) override
    {
        if (!out) return E_POINTER;
        *out = new (std::nothrow) CZuvDisp();
        return *out ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE DeleteDispInfo(CZuvDisp* display) override
    {
        delete display;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE AddItem(const char* path, const void*, CZuvDisp* display) override
    {
        if (!path || !display || !m_list) return E_FAIL;
        removeRow(path);
        Item item;
        item.display.reset(display);
        const std::string name = kv::paths::fileName(path);
        item.row = new QTreeWidgetItem(m_list, {QString::fromUtf8(name.c_str()), QString::number(display->GetTotalPage()),
                                               textOf(display->GetColorNumStr()), textOf(display->GetPaperSizeStr()),
                                               QString::number(display->m_size)});
        CBitmap* bitmap = display->GetBitmap(nullptr, m_ctrl.get(), path, 1, 0, kThumbBox, m_manage->GetLeadTools());
        item.thumb = new QListWidgetItem(QIcon(pixmapOf(bitmap)), QString::fromUtf8(name.c_str()), m_thumbs);
        m_items[path] = std::move(item);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateItem(const char* path) override
    {
        if (m_busy || !path) return E_FAIL;
        auto it = m_items.find(path);
        if (it == m_items.end()) return E_FAIL;
        it->second.display->Update(nullptr, m_ctrl.get(), path);
        it->second.thumb->setIcon(QIcon(pixmapOf(it->second.display->m_bitmap)));
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveItem(const char* path) override
    {
        if (!path) return E_FAIL;
        return removeRow(path) ? S_OK : E_FAIL;
    }

private:
    struct Item {
        std::unique_ptr<CZuvDisp> display;
        QTreeWidgetItem* row = nullptr;
        QListWidgetItem* thumb = nullptr;
    };

    bool removeRow(const std::string& path)
    {
        auto it = m_items.find(path);
        if (it == m_items.end()) return false;
        delete it->second.row;
        delete it->second.thumb;
        m_items.erase(it);
        return true;
    }
    void clearItems()
    {
        while (!m_items.empty()) removeRow(m_items.begin()->first);
    }

    std::atomic<ULONG> m_refs {0};
    std::string m_folder;
    std::string m_settingsValue;
    unsigned long m_kind = 1;
    bool m_busy = false;
    ViewFrame m_frame;
    std::unique_ptr<CZuvManage> m_manage;
    std::unique_ptr<CZuvCtrl> m_ctrl;
    QWidget* m_widget = nullptr;
    QTreeWidget* m_list = nullptr;
    QListWidget* m_thumbs = nullptr;
    std::map<std::string, Item> m_items;
};

kv::com::StaticClassFactory<FolderView> g_factory(g_counts);

} // namespace

KV_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (clsid != CLSID_KvessaFolderView) return CLASS_E_CLASSNOTAVAILABLE;
    return g_factory.QueryInterface(riid, ppv);
}

KV_EXPORT HRESULT DllCanUnloadNow() { return g_counts.canUnloadNow(); }
