// Q7RMVIEW: the folder view component. A class factory (DllGetClassObject) makes folder view
// objects; each answers IKvessaView (and IKvessaViewHost towards its host) and, once its window is
// created, shows one folder in a list pane (name, pages, colours, paper, size) and a thumbnail
// pane, every item carrying its display record. Browsing runs the folder's refresh cycle through
// the filing control (browse.h); the commands on the selection run the filing control's
// operations (copy, move, trash, rename, rotation, grouping...) and keep one operation to undo in
// the undo files (undofile.h). Changes other programs make to the folder are picked up by the
// folder watcher, settled by the file check and applied through the control's reflection.

#include "filing/folderview/browse.h"
#include "filing/folderview/kvessaview.h"
#include "filing/folderview/undofile.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Q7RMMCOM/zuvwindows.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "filing/control/zuvchangename.h"
#include "filing/control/zuvcopy.h"
#include "filing/control/zuvdisp.h"
#include "filing/control/zuvfileope.h"
#include "filing/control/zuvgroup.h"
#include "filing/control/zuvmanage.h"
#include "filing/control/zuvmkhtml.h"
#include "filing/control/zuvpath.h"
#include "filing/control/zuvproperty.h"
#include "filing/control/zuvrotate.h"
#include "filing/control/zuvthumbimage.h"
#include "imaging/service/qvgdfile.h"
#include "imaging/thumbnails/zuvcache.h"
#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvmof.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/fileops/undo.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDrag>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileSystemWatcher>
#include <QFormLayout>
#include <QFutureWatcher>
#include <QGuiApplication>
#include <QWindow>
#include <QHeaderView>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QElapsedTimer>
#include <QListWidget>
#include <QStyledItemDelegate>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QProcess>
#include <QProgressDialog>
#include <QPromise>
#include <QSplitter>
#include <QTableWidget>
#include <QThreadPool>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <QWidget>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

namespace fs = std::filesystem;

kv::com::ModuleCounts g_counts;

constexpr int kPathRole = Qt::UserRole + 1;
constexpr const char* kItemsMime = kKvessaItemsMime;
constexpr const char* kCutMime = "application/x-kvessa-cut";
constexpr const char* kGnomeCopied = "x-special/gnome-copied-files";
// The box of the thumbnails kept in the catalog's rows.
constexpr unsigned long kCatalogThumbBox = 160;
// The keywords a file holds at most.
constexpr unsigned long kMaxKeywords = 30;
// A refresh of this many files or more shows its progress and can be broken off.
constexpr size_t kProgressFrom = 100;
// ... and so does the reading of a file of this many pages or more, however few the files.
constexpr unsigned long kProgressFromPages = 20;
// Steps of the refresh's bar per file: a long file's pages move it within the file's share.
constexpr size_t kProgressShare = 100;

// ---- Settings of the filing programs (the settings sheet writes them) ----

int32_t settingInt(const char* name, int32_t def)
{
    char key[260] = {};
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) < 0) return def;
    int32_t v = 0;
    ZUV_REGINF req {name, 4, &v, sizeof v};
    return kv::zuvreg::getRegData(&req, key, HKEY_CURRENT_USER) == 0 ? v : def;
}

std::string settingText(const char* name)
{
    char key[260] = {};
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) < 0) return {};
    char buffer[260] = {};
    ZUV_REGINF req {name, 1, buffer, sizeof buffer};
    return kv::zuvreg::getRegData(&req, key, HKEY_CURRENT_USER) == 0 ? std::string(buffer) : std::string();
}

// The first word of "Pane View Mode" (0 thumbnails, 4 details list).
int32_t paneViewMode()
{
    char key[260] = {};
    if (kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) < 0) return 0;
    int32_t words[2] = {};
    ZUV_REGINF req {"Pane View Mode", 3, words, sizeof words};
    return kv::zuvreg::getRegData(&req, key, HKEY_CURRENT_USER) == 0 ? words[0] : 0;
}

int thumbBoxSize()
{
    switch (settingInt("THUMBSIZE", 0)) {
    case 1: return settingInt("ThumbSize1", 160);
    case 2: return settingInt("ThumbSize2", 50);
    default: return settingInt("ThumbSize0", 100);
    }
}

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

// The record's colour and paper texts are code page 932 bytes (at most 8).
QString textOf(const char* bytes8)
{
    const std::string_view raw(bytes8, strnlen(bytes8, 8));
    auto utf8 = kv::text::fromCp932(raw);
    if (!utf8) return QString::fromLatin1(raw.data(), qsizetype(raw.size()));
    return QString::fromStdString(*utf8);
}

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

std::string parentOf(const std::string& path) { return fs::path(path).parent_path().string(); }

bool isImageFile(const std::string& path) { return zuv_CheckExtension(path.c_str()) != 0; }

int message(const std::string& text, UINT flags = MB_OK | MB_ICONEXCLAMATION)
{
    kv::ui::MessageRequest r;
    r.text = text;
    r.caption = "Kelvara";
    r.flags = flags;
    return kv::ui::messageBox(r);
}

class FolderView;
std::set<FolderView*>& liveViews()
{
    static std::set<FolderView*> views;
    return views;
}

// The page-level operations' records for their undo: the control's undo members take the very
// records the operation filled (thumbnails and keyword rows included). GROUPINFO.INI names the
// files; these hold the rest while the component is loaded.
struct GroupUndo {
    std::function<short()> undo;
};
// This program session's name in the undo files: its records of page-level operations can be
// undone by it alone (another session, or this one started again, refuses them).
const std::string& sessionName()
{
    static const std::string name = std::to_string(::getpid()) + "-" +
                                    std::to_string(QDateTime::currentMSecsSinceEpoch());
    return name;
}
std::unique_ptr<GroupUndo>& groupUndo()
{
    static std::unique_ptr<GroupUndo> pending;
    return pending;
}

void announceUndo();
void followChanges(const std::vector<std::string>& paths);

// ---- The panes: drag sources and drop targets over text/uri-list ----

QMimeData* mimeForPaths(const std::vector<std::string>& paths)
{
    auto* mime = new QMimeData;
    QList<QUrl> urls;
    for (const std::string& p : paths) urls << QUrl::fromLocalFile(q(p));
    mime->setUrls(urls);
    mime->setData(kItemsMime, QByteArray::number(QCoreApplication::applicationPid()));
    return mime;
}

struct PaneHooks {
    std::function<std::vector<std::string>()> selected;
    std::function<void(const QMimeData*, Qt::DropAction)> drop;
};

Qt::DropAction chooseDrop(const QMimeData* mime, Qt::KeyboardModifiers mods)
{
    if (mods & Qt::ControlModifier) return Qt::CopyAction;
    if (mods & Qt::ShiftModifier) return Qt::MoveAction;
    // Another program's files are copied; ours move between the panes.
    const bool ours = mime->data(kItemsMime) == QByteArray::number(QCoreApplication::applicationPid());
    return ours ? Qt::MoveAction : Qt::CopyAction;
}

template <class Base>
class Pane : public Base {
public:
    Pane(QWidget* parent, PaneHooks* hooks) : Base(parent), m_hooks(hooks)
    {
        this->setAcceptDrops(true);
        // Drops arrive on the viewport, the widget under the pointer; the view itself passes them by.
        this->viewport()->setAcceptDrops(true);
        this->setDragEnabled(true);
        this->setDragDropMode(QAbstractItemView::DragDrop);
        this->setDefaultDropAction(Qt::MoveAction);
        this->setSelectionMode(QAbstractItemView::ExtendedSelection);
        this->setContextMenuPolicy(Qt::CustomContextMenu);
    }

    // The size the pane gives an item as it stands now (its delegate asked with the pane's options).
    QSize itemSizeOf(const QModelIndex& index) const
    {
        QStyleOptionViewItem option;
        this->initViewItemOption(&option);
        return this->itemDelegate()->sizeHint(option, index);
    }

protected:
    void startDrag(Qt::DropActions) override
    {
        const std::vector<std::string> paths = m_hooks->selected();
        if (paths.empty()) return;
        auto* drag = new QDrag(this);
        drag->setMimeData(mimeForPaths(paths));
        drag->exec(Qt::CopyAction | Qt::MoveAction, Qt::MoveAction);
    }
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        if (!e->mimeData()->hasUrls() || e->source() == this) return e->ignore();
        e->setDropAction(chooseDrop(e->mimeData(), e->modifiers()));
        e->accept();
    }
    void dragMoveEvent(QDragMoveEvent* e) override
    {
        if (!e->mimeData()->hasUrls() || e->source() == this) return e->ignore();
        e->setDropAction(chooseDrop(e->mimeData(), e->modifiers()));
        e->accept();
    }
    void dropEvent(QDropEvent* e) override
    {
        if (!e->mimeData()->hasUrls() || e->source() == this) return e->ignore();
        const Qt::DropAction action = chooseDrop(e->mimeData(), e->modifiers());
        e->setDropAction(action);
        e->accept();
        m_hooks->drop(e->mimeData(), action);
    }

private:
    PaneHooks* m_hooks;
};

using ListPane = Pane<QTreeWidget>;
using ThumbPane = Pane<QListWidget>;

// Runs work on the thread pool and hands its result to done on owner's thread; nothing is handed
// over once owner is gone (the work itself holds no pointer into the view).
template <class T>
void offThread(QObject* owner, std::function<T()> work, std::function<void(const T&)> done)
{
    auto* watcher = new QFutureWatcher<T>(owner);
    QObject::connect(watcher, &QFutureWatcher<T>::finished, owner, [watcher, done] {
        const T result = watcher->future().resultCount() ? watcher->result() : T();
        watcher->deleteLater();
        done(result);
    });
    auto promise = std::make_shared<QPromise<T>>();
    watcher->setFuture(promise->future());
    promise->start();
    QThreadPool::globalInstance()->start([promise, work = std::move(work)] {
        promise->addResult(work());
        promise->finish();
    });
}

// ---- The order of the panes ----

// The sort key of the pages, size and date columns (the others order by their texts).
constexpr int kSortKeyRole = Qt::UserRole + 2;

// Names as a person reads them, whatever the locale: runs of digits by their value ("page2"
// before "page10"), the rest without regard to case; names equal so far by their characters.
int compareNames(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit()) ++ei;
            while (ej < b.size() && b[ej].isDigit()) ++ej;
            // The values: leading zeros aside, the longer run is the larger, else the first digit that differs.
            qsizetype si = i, sj = j;
            while (si + 1 < ei && a[si].digitValue() == 0) ++si;
            while (sj + 1 < ej && b[sj].digitValue() == 0) ++sj;
            if (ei - si != ej - sj) return ei - si < ej - sj ? -1 : 1;
            for (; si < ei; ++si, ++sj)
                if (a[si].digitValue() != b[sj].digitValue()) return a[si].digitValue() < b[sj].digitValue() ? -1 : 1;
            i = ei;
            j = ej;
            continue;
        }
        const char16_t x = a[i].toCaseFolded().unicode(), y = b[j].toCaseFolded().unicode();
        if (x != y) return x < y ? -1 : 1;
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size()) return i < a.size() ? 1 : -1;
    return a.compare(b);
}

// A row of the list, ordered by the list's sort column, equal keys by name.
class Row final : public QTreeWidgetItem {
public:
    explicit Row(QTreeWidget* list) : QTreeWidgetItem(list) {}
    bool operator<(const QTreeWidgetItem& other) const override
    {
        const int column = treeWidget() ? treeWidget()->sortColumn() : 0;
        if (column > 0) {
            const QVariant a = data(column, kSortKeyRole), b = other.data(column, kSortKeyRole);
            if (a.isValid() && b.isValid()) {
                if (a.toLongLong() != b.toLongLong()) return a.toLongLong() < b.toLongLong();
            } else if (const int r = compareNames(text(column), other.text(column)); r != 0) {
                return r < 0;
            }
        }
        return compareNames(text(0), other.text(0)) < 0;
    }
};

// A thumbnail takes the place of its row.
// Paints the thumbnail pane's items, each after a step of its own (the item's picture drawn when
// it is due): only the items in sight are painted.
class ThumbDelegate final : public QStyledItemDelegate {
public:
    ThumbDelegate(QObject* parent, std::function<void(const QModelIndex&)> before)
        : QStyledItemDelegate(parent), m_before(std::move(before))
    {
    }
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        m_before(index);
        QStyledItemDelegate::paint(painter, option, index);
    }

private:
    std::function<void(const QModelIndex&)> m_before;
};

class Thumb final : public QListWidgetItem {
public:
    Thumb(QListWidget* pane, const Row* row) : QListWidgetItem(pane), m_row(row) {}
    bool operator<(const QListWidgetItem& other) const override
    {
        const auto* o = dynamic_cast<const Thumb*>(&other);
        return o ? *m_row < *o->m_row : QListWidgetItem::operator<(other);
    }

private:
    const Row* m_row;
};

// Drops the person's clicks and keys (a key that would fire a shortcut included) while it is
// installed as the application's event filter, except those for a modal window (a question or a
// progress the command itself shows).
class InputDropper final : public QObject {
public:
    bool eventFilter(QObject* receiver, QEvent* e) override
    {
        switch (e->type()) {
        case QEvent::ShortcutOverride:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::ContextMenu:
            break;
        default:
            return false;
        }
        if (toModalWindow(receiver)) return false;
        // A shortcut's key is taken here, so that no shortcut fires; its key press is dropped next.
        if (e->type() == QEvent::ShortcutOverride) e->accept();
        return true;
    }

private:
    static bool toModalWindow(QObject* receiver)
    {
        if (auto* w = qobject_cast<QWidget*>(receiver)) return w->window()->windowModality() != Qt::NonModal;
        if (auto* window = qobject_cast<QWindow*>(receiver)) return window->modality() != Qt::NonModal;
        return false;
    }
};

// A command that may run long (a page operation on a large file runs on the window's thread):
// the wait cursor shows while it runs, and the clicks and keys made meanwhile, meant for a
// window that did not answer, are dropped (those for a question or progress it shows go
// through), also when they are read only after it ended, instead of running unseen after it.
class LongCommand {
public:
    explicit LongCommand(bool& busy) : m_busy(busy)
    {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
        QCoreApplication::instance()->installEventFilter(&m_dropper);
        // The cursor reaches the display before the work starts.
        QGuiApplication::sync();
    }
    ~LongCommand()
    {
        if (!qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
        // Every input the display took meanwhile is in the queue once the window system is in
        // step; it is read and dropped, the view held busy so that nothing of its own runs.
        QGuiApplication::sync();
        const bool was = m_busy;
        m_busy = true;
        QCoreApplication::processEvents();
        m_busy = was;
        QCoreApplication::instance()->removeEventFilter(&m_dropper);
    }
    LongCommand(const LongCommand&) = delete;
    LongCommand& operator=(const LongCommand&) = delete;

private:
    kv::ui::BusyCursor m_cursor;
    InputDropper m_dropper;
    bool& m_busy;
};

// The commands that work on files' pages and contents: they can run long on large files.
bool longCommand(unsigned int id)
{
    switch (id) {
    case kKvessaCmdGroup:
    case kKvessaCmdUngroup:
    case kKvessaCmdTakeOut:
    case kKvessaCmdRotateLeft:
    case kKvessaCmdRotateRight:
    case kKvessaCmdRotateHalf:
    case kKvessaCmdHalftone:
    case kKvessaCmdDeskew:
    case kKvessaCmdDust:
    case kKvessaCmdMakeHtml:
    case kKvessaCmdAddHtml:
    case kKvessaCmdMakeThumb:
    case kKvessaCmdUndo:
        return true;
    default:
        return false;
    }
}

struct CommandDef {
    unsigned int id;
    const char* text;
    const char* keys;
};

constexpr CommandDef kCommands[] = {
    {kKvessaCmdOpen, "開く(&O)", "Return"},
    {kKvessaCmdCut, "切り取り(&T)", "Ctrl+X"},
    {kKvessaCmdCopy, "コピー(&C)", "Ctrl+C"},
    {kKvessaCmdPaste, "貼り付け(&P)", "Ctrl+V"},
    {kKvessaCmdTrash, "削除(&D)", "Delete"},
    {kKvessaCmdRestore, "元の場所に戻す(&E)", ""},
    {kKvessaCmdDeleteForGood, "完全に削除(&K)", "Shift+Delete"},
    {kKvessaCmdRename, "名前の変更(&M)", "F2"},
    {kKvessaCmdSelectAll, "すべて選択(&A)", "Ctrl+A"},
    {kKvessaCmdSearch, "検索(&F)...", "Ctrl+F"},
    {kKvessaCmdFindSimilar, "類似イメージの検索(&Z)...", "Ctrl+Shift+F"},
    {kKvessaCmdGroup, "グループ化(&G)", "Ctrl+G"},
    {kKvessaCmdUngroup, "グループ解除(&N)", "Ctrl+Shift+G"},
    {kKvessaCmdTakeOut, "ページの取り出し(&X)", ""},
    {kKvessaCmdRotateLeft, "左へ90度回転(&L)", "Ctrl+L"},
    {kKvessaCmdRotateRight, "右へ90度回転(&R)", "Ctrl+R"},
    {kKvessaCmdRotateHalf, "180度回転(&H)", ""},
    {kKvessaCmdHalftone, "中間調変換(&J)", ""},
    {kKvessaCmdDeskew, "傾き補正(&S)", ""},
    {kKvessaCmdDust, "ゴミ取り(&Q)", ""},
    {kKvessaCmdMakeHtml, "HTML文書の作成(&E)", ""},
    {kKvessaCmdAddHtml, "HTML文書への追加(&Y)", ""},
    {kKvessaCmdMakeThumb, "サムネイルの作成(&B)", ""},
    {kKvessaCmdNextPage, "次のページ(&N)", "Ctrl+PgDown"},
    {kKvessaCmdPreviousPage, "前のページ(&B)", "Ctrl+PgUp"},
    {kKvessaCmdNewFolder, "新規フォルダ(&W)", "Ctrl+Shift+N"},
    {kKvessaCmdRefresh, "最新の情報に更新(&V)", "F5"},
    {kKvessaCmdUndo, "元に戻す(&U)", "Ctrl+Z"},
    {kKvessaCmdProperties, "プロパティ(&I)...", "Alt+Return"},
};

// Where a separator goes in the context menu: before these.
bool separatorBefore(unsigned int id)
{
    return id == kKvessaCmdCut || id == kKvessaCmdTrash || id == kKvessaCmdSelectAll || id == kKvessaCmdGroup ||
           id == kKvessaCmdRotateLeft || id == kKvessaCmdNewFolder || id == kKvessaCmdProperties;
}

class FolderView final : public IKvessaView, public IKvessaViewHost {
public:
    FolderView()
    {
        g_counts.objectCreated();
        liveViews().insert(this);
    }
    ~FolderView()
    {
        liveViews().erase(this);
        DestroyViewWindow();
        g_counts.objectDestroyed();
    }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override
    {
        if (!ppv) return E_POINTER;
        *ppv = nullptr;
        if (riid == IID_IUnknown || riid == IID_IKvessaView) {
            *ppv = static_cast<IKvessaView*>(this);
        } else if (riid == IID_IKvessaViewHost) {
            *ppv = static_cast<IKvessaViewHost*>(this);
        } else {
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override
    {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    // ---- IKvessaView ----

    HRESULT STDMETHODCALLTYPE CreateViewWindow(void* parent, const char* folder, const char* settingsValue,
                                               unsigned long displayKind) override
    {
        if (!folder) return E_INVALIDARG;
        if (m_widget && DestroyViewWindow() == E_PENDING) return E_PENDING;
        // The first view of this program session: backups no undo can reach any more go.
        static const bool swept = (kvessa::sweepUndoFolder(sessionName()), true);
        (void)swept;
        m_folder = folder;
        m_settingsValue = settingsValue ? settingsValue : "";
        m_kind = displayKind;
        m_workPane = m_settingsValue == "Pane View Folder";
        // The work pane draws from the thumbnail cache: each folder it shows first brings the
        // cache within the settings' limit (entries of folders gone, then the oldest).
        if (m_workPane) {
            const std::string cache = settingText("ThumbFolder");
            std::error_code ec;
            if (!cache.empty() && fs::is_directory(cache, ec)) (void)ZuvRefreshThumbFolder(cache.c_str());
        }
        m_thumbBox = thumbBoxSize();
        m_nameOnly = settingInt(m_workPane ? "PanePageInf" : "PageInf", 0) == 1;
        m_manage = std::make_unique<CZuvManage>(nullptr);
        m_ctrl = std::make_unique<CZuvCtrl>(m_folder.c_str(), m_manage.get());
        m_widget = new QWidget(static_cast<QWidget*>(parent));
        m_widget->setObjectName(q(m_settingsValue));
        auto* layout = new QVBoxLayout(m_widget);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* split = new QSplitter(Qt::Vertical, m_widget);
        m_hooks.selected = [this] { return selectedPaths(); };
        m_hooks.drop = [this](const QMimeData* mime, Qt::DropAction action) { dropped(mime, action); };
        m_list = new ListPane(split, &m_hooks);
        m_list->setObjectName("list");
        m_list->setHeaderLabels({QStringLiteral("名前"), QStringLiteral("ページ数"), QStringLiteral("色数"),
                                 QStringLiteral("用紙サイズ"), QStringLiteral("サイズ"), QStringLiteral("更新日時")});
        m_list->setRootIsDecorated(false);
        // Every row is one line of the same font: the list measures one, not each row it lays
        // out or paints (a long refresh lays the list out again and again).
        m_list->setUniformRowHeights(true);
        m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
        m_list->header()->setSectionResizeMode(0, QHeaderView::Interactive);
        m_list->setColumnWidth(0, 220);
        // A click on a header orders both panes by that column, a second click the other way.
        m_list->header()->setSectionsClickable(true);
        m_list->header()->setSortIndicatorShown(true);
        m_list->header()->setSortIndicator(m_sortColumn, m_sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder);
        QObject::connect(m_list->header(), &QHeaderView::sectionClicked, m_widget, [this] {
            SetSortOrder(m_list->header()->sortIndicatorSection(),
                         m_list->header()->sortIndicatorOrder() == Qt::DescendingOrder ? 1 : 0);
        });
        m_thumbs = new ThumbPane(split, &m_hooks);
        m_thumbs->setObjectName("thumbnails");
        m_thumbs->setViewMode(QListView::IconMode);
        m_thumbs->setIconSize(QSize(m_thumbBox, m_thumbBox));
        m_thumbs->setResizeMode(QListView::Adjust);
        m_thumbs->setMovement(QListView::Static);
        // A static icon view stops dragging its items and taking drops on its viewport: a press on
        // a picture and a move would draw a rubber band. Its files are dragged and dropped as the
        // list's are.
        m_thumbs->setDragEnabled(true);
        m_thumbs->viewport()->setAcceptDrops(true);
        m_thumbs->setWordWrap(true);
        // An item's picture is drawn when the item is first painted.
        m_thumbs->setItemDelegate(new ThumbDelegate(m_thumbs, [this](const QModelIndex& index) {
            if (m_thumbsDue == 0) return;
            auto it = m_items.find(s(index.data(kPathRole).toString()));
            if (it != m_items.end()) drawThumbIfDue(it->second, it->first);
        }));
        layout->addWidget(split);
        // The work pane shows the one pane its view mode names; the main view both.
        if (m_workPane) {
            if (paneViewMode() == 4) m_thumbs->hide();
            else m_list->hide();
        }
        makeActions();
        // Paste follows what the clipboard holds, whoever put it there.
        QObject::connect(QApplication::clipboard(), &QClipboard::dataChanged, m_widget, [this] { updateActions(); });
        QObject::connect(m_list, &QTreeWidget::itemSelectionChanged, m_widget, [this] { syncSelection(true); });
        QObject::connect(m_thumbs, &QListWidget::itemSelectionChanged, m_widget, [this] { syncSelection(false); });
        QObject::connect(m_list, &QTreeWidget::itemActivated, m_widget, [this] { Command(kKvessaCmdOpen); });
        QObject::connect(m_thumbs, &QListWidget::itemActivated, m_widget, [this] { Command(kKvessaCmdOpen); });
        QObject::connect(m_list->itemDelegate(), &QAbstractItemDelegate::closeEditor, m_widget,
                         [this] { m_editing = false; });
        QObject::connect(m_list, &QTreeWidget::itemChanged, m_widget,
                         [this](QTreeWidgetItem* item, int column) { renamed(item, column); });
        for (QAbstractItemView* pane : {static_cast<QAbstractItemView*>(m_list), static_cast<QAbstractItemView*>(m_thumbs)})
            QObject::connect(pane, &QWidget::customContextMenuRequested, m_widget, [this, pane](const QPoint& at) {
                std::unique_ptr<QMenu> menu(buildMenu());
                menu->exec(pane->viewport()->mapToGlobal(at));
            });
        if (auto* p = static_cast<QWidget*>(parent); p && p->layout()) p->layout()->addWidget(m_widget);
        startWatching();
        Refresh();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE DestroyViewWindow() override
    {
        // Work on the window is still on the stack below the handler that called (a refresh or a
        // command pumps events): it would go on with a window and a control that are gone.
        if (m_busy) {
            m_stopReading = true;
            return E_PENDING;
        }
        m_items.clear();
        delete m_watcher;
        m_watcher = nullptr;
        delete m_widget;
        m_widget = nullptr;
        m_list = nullptr;
        m_thumbs = nullptr;
        m_actions.clear();
        m_ctrl.reset();
        m_manage.reset();
        m_known.clear();
        m_settling.clear();
        // Work still running on the pool hands nothing to a window that is gone.
        m_scanning = false;
        m_checking = false;
        m_resultView = false;
        m_pendingRename = {};
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Refresh() override
    {
        if (!m_ctrl) return E_FAIL;
        if (m_busy) return E_FAIL;
        const std::vector<std::string> keep = selectedPaths();
        m_busy = true;
        m_stopReading = false;
        m_resultView = false;
        clearItems();
        m_addedSincePaint = 0;
        m_lastPaint.invalidate();
        // The folder shown is named at once, before its files are read: the status line does not
        // go on telling of the folder left behind. It paints with the first screen of a long
        // listing or the first page of a long file; a short read stays one step, so that nothing
        // sees (or paints) the list emptied in between.
        if (m_browser) m_browser->SetStatusText("読み込み中...");
        // A long refresh shows how far it is and can be broken off; the window stays usable
        // behind its progress (the first screen paints while the rest is read). A long listing
        // is counted in files, a file of many pages in its pages, each file having its share.
        std::unique_ptr<QProgressDialog> progress;
        auto showProgress = [this, &progress](size_t total) {
            if (progress) return;
            progress = std::make_unique<QProgressDialog>(QStringLiteral("フォルダを読み込んでいます..."),
                                                         QStringLiteral("キャンセル"), 0, int(total * kProgressShare),
                                                         m_widget);
            progress->setObjectName("refreshProgress");
            progress->setWindowTitle(QStringLiteral("最新の情報に更新"));
            progress->setWindowModality(Qt::WindowModal);
            progress->setAutoClose(false);
            progress->setAutoReset(false);
            progress->setMinimumDuration(0);
            progress->show();
        };
        const kvessa::BrowseResult result = kvessa::browse(
            *m_ctrl, *this, m_kind,
            [this, &progress, &showProgress](size_t done, size_t total) {
                if (m_stopReading) return false;
                if (total >= kProgressFrom) showProgress(total);
                if (!progress) return true;
                // The dialog is modal: setting its value lets the window's events through, the
                // paint included (a second round of events after it painted the panes again).
                if (done % 16 == 0 && timeToPaint(done)) progress->setValue(int(done * kProgressShare));
                return !progress->wasCanceled();
            },
            [this, &progress, &showProgress](size_t file, size_t total, unsigned long page, unsigned long pages) {
                if (pages >= kProgressFromPages) showProgress(total);
                if (!progress || !paintDue()) return;
                progress->setValue(int(file * kProgressShare + (page - 1) * kProgressShare / pages));
                // The dialog lets events through only once it counts itself shown, which may be
                // well into a long file: the window paints and answers from the first page on.
                QCoreApplication::processEvents();
            });
        progress.reset();
        m_busy = false;
        // A folder whose catalog could not be opened (its conversion declined, a damaged file)
        // stays empty: the watchers leave it alone until the person asks for it again, or each
        // file they find would say the catalog cannot be read, one message after another.
        m_unlisted = result.start < 0;
        rememberListing();
        // A cycle ended by a catalog failure (a full disk) has said so once: the files it did
        // not reach wait for a change of their own or for F5, or the watchers would try each
        // again every second, one message after another.
        if (std::find(result.steps.begin(), result.steps.end(), -3L) != result.steps.end()) rememberUnlisted();
        applySort();
        selectPaths(keep);
        status();
        if (result.cancelled && m_browser) {
            const std::string text = std::to_string(m_items.size()) + " 個のファイル (読み込みを中止しました)";
            m_browser->SetStatusText(text.c_str());
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Command(unsigned int id) override
    {
        if (id == kKvessaCmdWriteBegin) return S_OK;
        if (!m_widget) return E_FAIL;
        if (id == kKvessaCmdRefresh) return Refresh();
        if (id < kKvessaCmdFirst || id > kKvessaCmdLast) return E_NOTIMPL;
        if (!applies(id)) return S_FALSE;
        run(id);
        return S_OK;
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
        if (!m_ctrl || m_busy || m_unlisted) return E_FAIL;
        std::vector<std::string> list;
        for (unsigned long i = 0; i < count; ++i) list.emplace_back(paths[i], strnlen(paths[i], 260));
        return reflectPaths(list) ? S_OK : S_FALSE;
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
        // Only the folder shown: an operation may name files it put elsewhere. A search shows
        // its hits instead of the folder's files, those of subfolders too.
        if (!m_trashView && !m_searching && parentOf(path) != m_folder) return E_FAIL;
        if (m_searching && !m_resultView) {
            clearItems();
            m_resultView = true;
        }
        removeRow(path);
        Item item;
        item.display.reset(display);
        const QString name = q(fs::path(path).filename().string());
        const QString qpath = q(path);
        m_filling = true;
        auto* row = new Row(m_list);
        item.row = row;
        item.row->setData(0, kPathRole, qpath);
        item.row->setFlags(item.row->flags() | Qt::ItemIsEditable);
        item.thumb = new Thumb(m_thumbs, row);
        item.thumb->setData(kPathRole, qpath);
        fillRow(item, path);
        m_filling = false;
        m_items[path] = std::move(item);
        // The first screen shows while a long refresh goes on.
        if (m_busy && (++m_addedSincePaint % 64) == 0 && timeToPaint(m_addedSincePaint)) {
            if (m_browser)
                m_browser->SetStatusText(("読み込み中... " + std::to_string(m_items.size()) + " 個のファイル").c_str());
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE UpdateItem(const char* path) override
    {
        if (m_busy || !path) return E_FAIL;
        auto it = m_items.find(path);
        if (it == m_items.end()) return E_FAIL;
        it->second.display->Update(nullptr, m_ctrl.get(), path);
        m_filling = true;
        fillRow(it->second, path);
        m_filling = false;
        applySort();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE RemoveItem(const char* path) override
    {
        if (!path) return E_FAIL;
        m_known.erase(path);
        return removeRow(path) ? S_OK : E_FAIL;
    }

    // ---- IKvessaViewHost ----

    HRESULT STDMETHODCALLTYPE SetBrowser(IKvessaBrowser* browser) override
    {
        m_browser = browser;
        announceUndo();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE CommandState(unsigned int id) override
    {
        if (id == kKvessaCmdRefresh) return m_widget && !m_busy ? S_OK : S_FALSE;
        if (id < kKvessaCmdFirst || id > kKvessaCmdLast) return E_INVALIDARG;
        return m_widget && applies(id) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetUndoCaption(char* out, unsigned long size) override
    {
        if (!out || size == 0) return E_POINTER;
        const std::string caption = kvessa::undoCaption(kvessa::readUndoRecord());
        if (caption.size() >= size) return E_FAIL;
        std::memcpy(out, caption.c_str(), caption.size() + 1);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SelectPaths(const char* paths) override
    {
        if (!paths || !m_widget) return E_POINTER;
        std::vector<std::string> list;
        for (const char* p = paths; *p; p += std::strlen(p) + 1) list.emplace_back(p);
        selectPaths(list);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE TypeKeys(const char* keys, int text) override
    {
        if (!keys || !m_widget) return E_POINTER;
        QWidget* target = typingTarget();
        if (text) {
            for (const QChar c : QString::fromUtf8(keys)) {
                QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
                QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
                QCoreApplication::sendEvent(target, &press);
                QCoreApplication::sendEvent(target, &release);
            }
            return S_OK;
        }
        const QKeySequence seq = QKeySequence::fromString(QString::fromUtf8(keys), QKeySequence::PortableText);
        if (seq.isEmpty()) return E_INVALIDARG;
        updateActions();
        for (int i = 0; i < seq.count(); ++i) {
            const QKeyCombination combo = seq[i];
            // The view's shortcuts first, as the shortcut map takes keys before the widget.
            if (!editing()) {
                bool taken = false;
                for (QAction* a : m_actions)
                    if (!a->shortcut().isEmpty() && a->shortcut()[0] == combo) {
                        if (a->isEnabled()) a->trigger();
                        taken = true;
                        break;
                    }
                if (taken) continue;
            }
            target = typingTarget();
            QKeyEvent press(QEvent::KeyPress, combo.key(), combo.keyboardModifiers());
            QKeyEvent release(QEvent::KeyRelease, combo.key(), combo.keyboardModifiers());
            QCoreApplication::sendEvent(target, &press);
            QCoreApplication::sendEvent(target, &release);
            // A key that ends the rename editor has its whole effect before the next key, as
            // when a person types: the editor's queued commit, then the rename (or its refusal).
            if (m_editing || !m_pendingRename.first.empty()) {
                QCoreApplication::sendPostedEvents();
                runPendingRename();
            }
        }
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ChooseMenu(unsigned int id) override
    {
        if (!m_widget) return E_FAIL;
        std::unique_ptr<QMenu> menu(buildMenu());
        for (QAction* a : menu->actions()) {
            if (a->data().toUInt() != id || a->isSeparator()) continue;
            if (!a->isEnabled()) return S_FALSE;
            a->trigger();
            return S_OK;
        }
        return E_INVALIDARG;
    }
    HRESULT STDMETHODCALLTYPE GrabView(const char* pngPath) override
    {
        if (!pngPath || !m_widget) return E_POINTER;
        return m_widget->grab().save(QString::fromUtf8(pngPath), "PNG") ? S_OK : E_FAIL;
    }
    HRESULT STDMETHODCALLTYPE GetSelection(char* out, unsigned long size, unsigned long* count) override
    {
        const std::vector<std::string> sel = selectedPaths();
        std::string all;
        for (const std::string& p : sel) all += p + '\0';
        all += '\0';
        if (count) *count = static_cast<unsigned long>(sel.size());
        if (!out) return S_OK;
        if (all.size() > size) return E_FAIL;
        std::memcpy(out, all.data(), all.size());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetViewMode(int mode) override
    {
        if (!m_widget) return E_FAIL;
        if (mode != kKvessaModeThumbnails && mode != kKvessaModeList && mode != kKvessaModeBoth) return E_INVALIDARG;
        m_list->setVisible(mode != kKvessaModeThumbnails);
        m_thumbs->setVisible(mode != kKvessaModeList);
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE SetSortOrder(int column, int descending) override
    {
        if (column < 0 || column > kKvessaSortDate) return E_INVALIDARG;
        m_sortColumn = column;
        m_sortDescending = descending == 1;
        applySort();
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetSortOrder(int* column, int* descending) override
    {
        if (!column || !descending) return E_POINTER;
        *column = m_sortColumn;
        *descending = m_sortDescending ? 1 : 0;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE TransferFiles(const char* paths, const char* destination, int kind) override
    {
        if (!paths || (kind != 2 && (!destination || !*destination))) return E_POINTER;
        if (kind < 0 || kind > 2 || !m_widget) return E_INVALIDARG;
        std::vector<std::string> list;
        for (const char* p = paths; *p; p += std::strlen(p) + 1) list.emplace_back(p);
        if (list.empty()) return S_FALSE;
        std::set<std::string> folders;
        for (const std::string& p : list) {
            std::error_code ec;
            if (fs::is_directory(p, ec)) folders.insert(parentOf(p));
        }
        const bool done = copyOperation(kind, kind == 2 ? std::string() : std::string(destination), 0, list);
        if (!folders.empty() && kind != 2) folders.insert(destination);
        if (m_browser)
            for (const std::string& f : folders) m_browser->FoldersChanged(f.c_str());
        updateActions();
        return done ? S_OK : S_FALSE;
    }

    HRESULT STDMETHODCALLTYPE GetItemPages(const char* path, unsigned long* pages) override
    {
        if (!path || !pages) return E_POINTER;
        auto it = m_items.find(path);
        if (it == m_items.end()) return S_FALSE;
        *pages = it->second.display->GetTotalPage();
        return S_OK;
    }

    void setUndoCaption(const std::string& caption)
    {
        updateActions();
        if (m_browser) m_browser->UndoChanged(caption.c_str());
        for (QAction* a : m_actions)
            if (a->data().toUInt() == kKvessaCmdUndo)
                a->setText(caption.empty() ? QStringLiteral("元に戻す(&U)") : q(caption));
    }
    // Files of this folder changed by an operation of any view: shown anew.
    void follow(const std::vector<std::string>& paths)
    {
        if (!m_ctrl || m_busy) return;
        std::vector<std::string> mine;
        for (const std::string& p : paths)
            if (parentOf(p) == m_folder || m_items.count(p)) mine.push_back(p);
        if (mine.empty()) return;
        // The operation wrote the files' rows itself: the refresh cycle shows them as they are
        // (rows of unchanged files reused, those of vanished files gone, renamed files' kept).
        Refresh();
    }

private:
    struct Item {
        std::unique_ptr<CZuvDisp> display;
        QTreeWidgetItem* row = nullptr;
        QListWidgetItem* thumb = nullptr;
        bool thumbDue = false;  // the picture is drawn when the item comes in sight
        mutable int readable = -1;  // whether the image-file service reads its pages (-1 not asked yet)
        mutable int inColour = -1;  // whether a page has more than two colours (-1 not asked yet)
    };
    struct Seen {
        int64_t mtime = 0;
        int64_t size = -1;
        int stable = 0;
    };

    // ---- Items ----

    void fillRow(Item& item, const std::string& path)
    {
        item.readable = -1;
        item.inColour = -1;
        CZuvDisp* d = item.display.get();
        const QString name = q(fs::path(path).filename().string());
        const QString colours = textOf(d->GetColorNumStr());
        const QString paper = textOf(d->GetPaperSizeStr());
        item.row->setText(0, name);
        item.row->setText(1, QString::number(d->GetTotalPage()));
        item.row->setText(2, colours);
        item.row->setText(3, paper);
        item.row->setText(4, QString::number(d->m_size));
        item.row->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
        item.row->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
        item.row->setData(kKvessaSortPages, kSortKeyRole, qlonglong(d->GetTotalPage()));
        item.row->setData(kKvessaSortSize, kSortKeyRole, qlonglong(d->m_size));
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) {
            item.row->setText(5, QDateTime::fromSecsSinceEpoch(st.st_mtime).toString("yyyy/MM/dd HH:mm"));
            item.row->setData(kKvessaSortDate, kSortKeyRole, qlonglong(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
        }
        QString caption = name;
        // A multi-page file names the page its picture shows.
        if (!m_nameOnly)
            caption += "\n" + colours + "  " +
                       (d->GetTotalPage() > 1 ? QString::number(std::max<unsigned long>(1, d->GetPageNum())) + "/" : QString()) +
                       QString::number(d->GetTotalPage()) + "P";
        item.thumb->setText(caption);
        // The main view's pictures come from the catalog when they come in sight: a large folder
        // is listed without reading and scaling thousands of thumbnails nobody sees. The work
        // pane's cache also gives the file's figures, so its pictures are taken at once.
        if (!m_workPane) {
            if (!item.thumbDue) {
                item.thumbDue = true;
                ++m_thumbsDue;
            }
            item.thumb->setIcon(blankIcon());
            keepThumbSize(item);
            return;
        }
        drawThumb(item, path);
    }
    // An icon pane lays all its items out anew whenever one comes in, asking each its size: a
    // long refresh spent most of its time measuring the captions of thousands of thumbnails
    // over and over. Each item carries its size, measured once its caption and picture are set.
    void keepThumbSize(Item& item)
    {
        if (item.thumb->data(Qt::SizeHintRole).isValid()) item.thumb->setData(Qt::SizeHintRole, QVariant());
        item.thumb->setData(Qt::SizeHintRole, m_thumbs->itemSizeOf(m_thumbs->indexFromItem(item.thumb)));
    }
    // Whether a long refresh lets the window paint and take events now: at every step of its
    // first files (the first screen, and a progress that answers at once), then as often as the
    // eye follows. Each paint draws the whole window again; painting after every few files cost
    // more than the listing itself.
    bool timeToPaint(size_t done) { return done <= 64 ? (m_lastPaint.start(), true) : paintDue(); }
    // As often as the eye follows.
    bool paintDue()
    {
        if (!m_lastPaint.isValid() || m_lastPaint.elapsed() >= 40) {
            m_lastPaint.start();
            return true;
        }
        return false;
    }
    QPixmap boxed(const QPixmap& picture) const
    {
        if (picture.width() == m_thumbBox && picture.height() == m_thumbBox) return picture;
        const QPixmap fitted = picture.width() > m_thumbBox || picture.height() > m_thumbBox
                                   ? picture.scaled(m_thumbBox, m_thumbBox, Qt::KeepAspectRatio, Qt::SmoothTransformation)
                                   : picture;
        QPixmap box(m_thumbBox, m_thumbBox);
        box.fill(Qt::transparent);
        QPainter painter(&box);
        painter.drawPixmap((m_thumbBox - fitted.width()) / 2, (m_thumbBox - fitted.height()) / 2, fitted);
        return box;
    }
    // A blank of the box's size while the picture is due: the items keep their places.
    const QIcon& blankIcon()
    {
        if (m_blankBox != m_thumbBox) {
            QPixmap blank(m_thumbBox, m_thumbBox);
            blank.fill(Qt::transparent);
            m_blank = QIcon(blank);
            m_blankBox = m_thumbBox;
        }
        return m_blank;
    }
    void drawThumbIfDue(Item& item, const std::string& path)
    {
        if (!item.thumbDue) return;
        item.thumbDue = false;
        --m_thumbsDue;
        drawThumb(item, path);
    }
    void drawThumb(Item& item, const std::string& path)
    {
        CZuvDisp* d = item.display.get();
        CBitmap* bitmap = nullptr;
        // The work pane draws from the thumbnail cache, the main view from the folder's catalog.
        if (m_workPane) {
            // The thumbnail cache's folder is made on its first use (a new user has none yet).
            const std::string cache = settingText("ThumbFolder");
            std::error_code ec;
            // A file without pictures of its own is listed without pages; its picture is the first
            // page printed of it (サムネイルの作成), which the cache holds when it was made: asked
            // for as that page, from the cache only (nothing else can draw it).
            const bool printed = d->GetTotalPage() == 0 && d->GetPageNum() == 0 && !isImageFile(path) &&
                                 !zuv_IsExtensionHtml(path.c_str());
            if (!cache.empty() && (fs::is_directory(cache, ec) || fs::create_directories(cache, ec))) {
                if (printed) d->m_page = d->m_totalPages = 1;
                bitmap = d->GetBitmapEx(nullptr, m_ctrl.get(), cache.c_str(), path.c_str(), 0, m_thumbBox,
                                        m_manage->GetLeadTools(), printed ? 1 : 0, nullptr);
                if (printed) d->m_page = d->m_totalPages = 0;
            }
            // What the cache cannot draw (a KVP container, a PDF of another writer) the catalog's
            // thumbnail shows.
            if (bitmap && zuv_IsDefaultBitmap(bitmap)) bitmap = nullptr;
            // The printed page the cache holds is the file's one page: the item says so, with its
            // colours, as the cache does.
            if (printed && bitmap) {
                const QString colours = textOf(d->GetColorNumStr());
                item.row->setText(1, QStringLiteral("1"));
                item.row->setText(2, colours);
                if (!m_nameOnly) item.thumb->setText(q(fs::path(path).filename().string()) + "\n" + colours + "  1P");
            }
        }
        // A file without a picture of its own shows the thumbnail printed of it, when its row has one.
        if (!bitmap && !isImageFile(path))
            bitmap = d->GetBitmap(nullptr, m_ctrl.get(), path.c_str(), 0, 0, m_thumbBox, m_manage->GetLeadTools());
        if (!bitmap) bitmap = d->GetBitmap(nullptr, m_ctrl.get(), path.c_str(), 1, 0, m_thumbBox, m_manage->GetLeadTools());
        QPixmap picture = pixmapOf(bitmap);
        // The main view's item was laid out with a blank of the box's size: the picture stands
        // centred in such a box, so the item keeps its size and its neighbours their places.
        if (!m_workPane) picture = boxed(picture);
        item.thumb->setIcon(QIcon(picture));
        // The work pane's pictures keep their own sizes, and the item its picture's.
        if (m_workPane) keepThumbSize(item);
    }
    // Both panes in the order chosen; the selection stays with its files.
    void applySort()
    {
        if (!m_list || m_busy) return;
        const Qt::SortOrder order = m_sortDescending ? Qt::DescendingOrder : Qt::AscendingOrder;
        m_list->sortItems(m_sortColumn, order);
        m_thumbs->sortItems(order);
    }
    bool removeRow(const std::string& path)
    {
        auto it = m_items.find(path);
        if (it == m_items.end()) return false;
        if (it->second.thumbDue) --m_thumbsDue;
        delete it->second.row;
        delete it->second.thumb;
        m_items.erase(it);
        return true;
    }
    void clearItems()
    {
        m_list->clear();
        m_thumbs->clear();
        for (auto& [path, item] : m_items) {
            item.row = nullptr;
            item.thumb = nullptr;
        }
        m_items.clear();
        m_thumbsDue = 0;
    }
    bool reflectPaths(const std::vector<std::string>& paths)
    {
        if (!m_ctrl || m_busy) return false;
        const std::vector<std::string> keep = selectedPaths();
        m_busy = true;
        const int took = kvessa::reflect(*m_ctrl, *this, paths, m_kind);
        m_busy = false;
        // A file the control could not take (its rows not written, its pages not read) is tried
        // again when it changes, not at every look of the watchers.
        for (const std::string& p : paths) {
            const Seen now = seen(p);
            if (now.size >= 0) m_known[p] = now;
            else m_known.erase(p);
        }
        applySort();
        selectPaths(keep);
        status();
        return took != 0;
    }

    // ---- Selection ----

    std::vector<std::string> selectedPaths() const
    {
        std::vector<std::string> out;
        if (!m_list) return out;
        // The list's order (the one chosen, by name at first).
        for (int i = 0; i < m_list->topLevelItemCount(); ++i) {
            QTreeWidgetItem* row = m_list->topLevelItem(i);
            if (row->isSelected()) out.push_back(s(row->data(0, kPathRole).toString()));
        }
        return out;
    }
    void selectPaths(const std::vector<std::string>& paths)
    {
        if (!m_list) return;
        m_list->clearSelection();
        QTreeWidgetItem* first = nullptr;
        for (const std::string& p : paths) {
            auto it = m_items.find(p);
            if (it == m_items.end()) continue;
            it->second.row->setSelected(true);
            if (!first) first = it->second.row;
        }
        if (first) m_list->setCurrentItem(first, 0, QItemSelectionModel::NoUpdate);
        syncSelection(true);
    }
    void syncSelection(bool fromList)
    {
        if (m_syncing || !m_list) return;
        m_syncing = true;
        for (auto& [path, item] : m_items) {
            if (fromList) item.thumb->setSelected(item.row->isSelected());
            else item.row->setSelected(item.thumb->isSelected());
        }
        m_syncing = false;
        updateActions();
    }
    QWidget* typingTarget() const
    {
        if (m_editing)
            if (QWidget* editor = m_list->indexWidget(m_list->currentIndex())) return editor;
        if (QWidget* modal = QApplication::activeModalWidget()) return modal;
        if (m_thumbs->isVisible() && m_thumbs->hasFocus()) return m_thumbs;
        return m_list->isVisible() ? static_cast<QWidget*>(m_list) : static_cast<QWidget*>(m_thumbs);
    }
    bool editing() const { return m_editing; }

    // ---- Commands ----

    void makeActions()
    {
        for (const CommandDef& c : kCommands) {
            auto* a = new QAction(QString::fromUtf8(c.text), m_widget);
            a->setData(c.id);
            // Enter reaches the panes, which open the item (itemActivated), so the menu only names it.
            if (c.keys[0] && c.id != kKvessaCmdOpen) {
                a->setShortcut(QKeySequence(QString::fromUtf8(c.keys)));
                // F5 belongs to the frame's 最新の情報に更新, which refreshes both panes: bound here
                // too it would be one key with two owners, and Qt runs neither. The view keeps it
                // for its menu text and for keys typed through the host.
                a->setShortcutContext(c.id == kKvessaCmdRefresh ? Qt::WidgetShortcut : Qt::WidgetWithChildrenShortcut);
            }
            const unsigned int id = c.id;
            QObject::connect(a, &QAction::triggered, m_widget, [this, id] { Command(id); });
            m_widget->addAction(a);
            m_actions.push_back(a);
        }
        updateActions();
        setUndoCaption(kvessa::undoCaption(kvessa::readUndoRecord()));
    }
    QMenu* buildMenu()
    {
        updateActions();
        auto* menu = new QMenu(m_widget);
        QMenu* pages = nullptr;
        for (QAction* a : m_actions) {
            const unsigned int id = a->data().toUInt();
            if (m_trashView && id != kKvessaCmdRestore && id != kKvessaCmdDeleteForGood && id != kKvessaCmdSelectAll &&
                id != kKvessaCmdRefresh && id != kKvessaCmdUndo && id != kKvessaCmdProperties && id != kKvessaCmdOpen)
                continue;
            if (!m_trashView && (id == kKvessaCmdRestore || id == kKvessaCmdDeleteForGood)) continue;
            // The page a multi-page file shows is chosen in a menu of its own: the menu's own
            // access keys are all taken.
            if (id == kKvessaCmdNextPage || id == kKvessaCmdPreviousPage) {
                if (!pages) pages = new QMenu(QStringLiteral("ページ(&K)"), menu);
                pages->addAction(a);
                continue;
            }
            if (separatorBefore(id) && !menu->actions().isEmpty()) menu->addSeparator();
            menu->addAction(a);
        }
        if (pages) {
            QAction* before = nullptr;
            for (QAction* a : menu->actions())
                if (a->data().toUInt() == kKvessaCmdRotateLeft) before = a;
            // Beside the other commands on the pages, enabled while one of its entries is.
            const QList<QAction*> entries = pages->actions();
            pages->menuAction()->setEnabled(
                std::any_of(entries.begin(), entries.end(), [](QAction* a) { return a->isEnabled(); }));
            menu->insertMenu(before, pages);
        }
        return menu;
    }
    void updateActions()
    {
        for (QAction* a : m_actions) a->setEnabled(applies(a->data().toUInt()));
    }
    bool applies(unsigned int id) const
    {
        if (!m_ctrl || m_busy) return false;
        const std::vector<std::string> sel = selectedPaths();
        const bool any = !sel.empty();
        const bool images = any && std::all_of(sel.begin(), sel.end(), [](const std::string& p) { return isImageFile(p); });
        auto pages = [this](const std::string& p) -> unsigned long {
            auto it = m_items.find(p);
            return it == m_items.end() ? 0 : it->second.display->GetTotalPage();
        };
        const bool allMultiPage = any && std::all_of(sel.begin(), sel.end(), [&](const std::string& p) {
            return pages(p) > 1 || zuv_IsExtensionHtml(p.c_str());
        });
        switch (id) {
        case kKvessaCmdOpen: return sel.size() == 1;
        case kKvessaCmdCopy: return any && !m_trashView;
        case kKvessaCmdCut: return any && !m_trashView;
        case kKvessaCmdPaste: return !m_trashView && !clipboardPaths().empty();
        case kKvessaCmdTrash: return any && !m_trashView;
        case kKvessaCmdRestore: return any && m_trashView;
        case kKvessaCmdDeleteForGood: return any && m_trashView;
        case kKvessaCmdRename: return sel.size() == 1 && !m_trashView;
        case kKvessaCmdProperties: return sel.size() == 1 || (sel.size() > 1 && !m_trashView);
        case kKvessaCmdSelectAll: return !m_items.empty();
        case kKvessaCmdSearch: return !m_trashView;
        case kKvessaCmdFindSimilar: return sel.size() == 1 && images && !m_trashView && !zuv_IsExtensionHtml(sel.front().c_str());
        case kKvessaCmdGroup: return sel.size() >= 2 && images && !m_trashView && pagesReadable(sel);
        case kKvessaCmdUngroup: return allMultiPage && !m_trashView && pagesReadable(sel);
        case kKvessaCmdTakeOut: return allMultiPage && !m_trashView && pagesReadable(sel);
        case kKvessaCmdNextPage:
        case kKvessaCmdPreviousPage: {
            if (sel.size() != 1 || m_trashView) return false;
            auto it = m_items.find(sel.front());
            if (it == m_items.end()) return false;
            const unsigned long total = it->second.display->GetTotalPage();
            const unsigned long page = std::max<unsigned long>(1, it->second.display->GetPageNum());
            return total > 1 && (id == kKvessaCmdNextPage ? page < total : page > 1);
        }
        case kKvessaCmdRotateLeft:
        case kKvessaCmdRotateRight:
        case kKvessaCmdRotateHalf: return images && !m_trashView && pagesReadable(sel);
        case kKvessaCmdHalftone: return images && !m_trashView && pagesReadable(sel) && anyPageInColour(sel);
        case kKvessaCmdDeskew:
        case kKvessaCmdDust: return images && !m_trashView && anyTwoColour(sel);
        case kKvessaCmdMakeHtml: return images && !m_trashView;
        case kKvessaCmdAddHtml: {
            // One HTML document and the pictures to add to it.
            if (m_trashView || sel.size() < 2) return false;
            const auto documents = std::count_if(sel.begin(), sel.end(), [](const std::string& p) {
                return zuv_IsExtensionHtml(p.c_str()) != 0;
            });
            return documents == 1 && std::all_of(sel.begin(), sel.end(), [](const std::string& p) {
                       return zuv_IsExtensionHtml(p.c_str()) || isImageFile(p);
                   });
        }
        case kKvessaCmdMakeThumb:
            return any && !m_trashView && std::all_of(sel.begin(), sel.end(), [this](const std::string& p) {
                       return !isImageFile(p) && !zuv_IsExtensionHtml(p.c_str()) && m_items.count(p);
                   });
        case kKvessaCmdNewFolder: return !m_trashView;
        case kKvessaCmdUndo: return kvessa::readUndoRecord().kind != kvessa::UndoKind::None;
        case kKvessaCmdRefresh: return true;
        default: return false;
        }
    }
    // Whether the image-file service reads the pages of every file (the page commands work on
    // them): a KVP container and an HTML document go through classes of their own; a PDF of
    // another writer shows a thumbnail the folder drew, but no page command can read it. Asked
    // once per listed file.
    bool pagesReadable(const std::vector<std::string>& paths) const
    {
        return std::all_of(paths.begin(), paths.end(), [this](const std::string& p) {
            auto it = m_items.find(p);
            if (it == m_items.end()) return false;
            int& known = it->second.readable;
            if (known < 0) known = serviceReads(p) ? 1 : 0;
            return known == 1;
        });
    }
    static bool serviceReads(const std::string& path)
    {
        const std::string extension = fs::path(path).extension().string();
        if (zuv_IsExtensionHtml(path.c_str()) || kv::paths::equalsIgnoringCase(extension, ".kvp")) return true;
        std::unique_ptr<void, void* (*)(void*)> lead(zuv_NewLead(nullptr), zuv_DeleteLead);
        auto* file = static_cast<CKvessaImageFile*>(lead.get());
        return file && file->FileInfo(path.c_str(), 1) == 0;
    }
    void run(unsigned int id)
    {
        std::optional<LongCommand> waiting;
        if (longCommand(id)) waiting.emplace(m_busy);
        const std::vector<std::string> sel = selectedPaths();
        switch (id) {
        case kKvessaCmdOpen: open(sel.front()); break;
        case kKvessaCmdCopy: toClipboard(sel, false); break;
        case kKvessaCmdCut: toClipboard(sel, true); break;
        case kKvessaCmdPaste: paste(); break;
        case kKvessaCmdTrash: trash(sel); break;
        case kKvessaCmdRestore: restore(sel); break;
        case kKvessaCmdDeleteForGood: copyOperation(3, {}, 0, sel); break;
        case kKvessaCmdRename: startRename(sel.front()); break;
        case kKvessaCmdProperties:
            if (sel.size() == 1) properties(sel.front());
            else sharedKeywords(sel);
            break;
        case kKvessaCmdSelectAll:
            m_list->selectAll();
            syncSelection(true);
            break;
        case kKvessaCmdSearch: search(); break;
        case kKvessaCmdFindSimilar: searchSimilar(sel.front()); break;
        case kKvessaCmdGroup: group(sel); break;
        case kKvessaCmdUngroup: ungroup(sel); break;
        case kKvessaCmdTakeOut: takeOut(sel); break;
        case kKvessaCmdNextPage: showPage(sel.front(), 1); break;
        case kKvessaCmdPreviousPage: showPage(sel.front(), -1); break;
        case kKvessaCmdRotateLeft: rotate(sel, 27000); break;
        case kKvessaCmdRotateRight: rotate(sel, 9000); break;
        case kKvessaCmdRotateHalf: rotate(sel, 18000); break;
        case kKvessaCmdHalftone: halftone(sel); break;
        case kKvessaCmdDeskew: fileOperate(sel, 1); break;
        case kKvessaCmdDust: fileOperate(sel, 2); break;
        case kKvessaCmdMakeHtml: makeHtml(sel); break;
        case kKvessaCmdMakeThumb: printThumbnails(sel); break;
        case kKvessaCmdAddHtml: addToHtml(sel); break;
        case kKvessaCmdNewFolder: newFolder(); break;
        case kKvessaCmdUndo: undo(); break;
        default: break;
        }
        updateActions();
    }

    void status()
    {
        if (!m_browser) return;
        const std::string text = std::to_string(m_items.size()) + " 個のファイル";
        m_browser->SetStatusText(text.c_str());
    }

    void record(kvessa::UndoRecord r)
    {
        groupUndo().reset();
        if (r.kind == kvessa::UndoKind::Group || r.kind == kvessa::UndoKind::Ungroup || r.kind == kvessa::UndoKind::TakeOut)
            r.session = sessionName();
        if (!kvessa::writeUndoRecord(r)) message("元に戻すための情報を保存できませんでした。");
        announceUndo();
    }

    // Open: the viewer, the program associated with the file, or the program the settings name.
    void open(const std::string& path)
    {
        const int action = settingInt("DOUBLECLICK", 0);
        if (action == 2) {
            const std::string program = settingText("DoubleUserApp");
            if (program.empty() || !QProcess::startDetached(q(program), {q(path)}))
                message("ダブルクリック時に起動するプログラムを起動できません。\n" + program);
            return;
        }
        // An HTML document of pages is opened as the desk opens one: by the image program, which
        // shows its pages, else its page files in the viewer. The viewer reads no document.
        if (action == 0 && zuv_IsExtensionHtml(path.c_str()) && Check_MOFW(path.c_str()) == 1) {
            openDocument(path);
            return;
        }
        if (action == 0 && isImageFile(path)) {
            const QString viewer = QCoreApplication::applicationDirPath() + "/KvView";
            if (QProcess::startDetached(viewer, {q(path)})) return;
        }
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(q(path))))
            message("ファイルを開くプログラムが見つかりません。\n" + path);
    }

    void openDocument(const std::string& path)
    {
        char program[260] = {};
        std::error_code ec;
        if (ZuvCom_GetAppPath(kZuvAppImage, program) == 0 && fs::is_regular_file(program, ec) &&
            QProcess::startDetached(QString::fromUtf8(program), {q(path)}))
            return;
        const int count = GetFiles_MOFW(path.c_str());
        std::vector<MOF_FilePathW> pages(size_t(std::max(count, 1)));
        QStringList files;
        if (count > 0 && GetFilesName_MOFW(path.c_str(), pages.data(), count) == 0)
            for (const MOF_FilePathW& page : pages) files << QString::fromUtf8(page.path);
        const QString viewer = QCoreApplication::applicationDirPath() + "/KvView";
        if (files.isEmpty() || !QProcess::startDetached(viewer, files))
            message("ファイルを開くプログラムが見つかりません。\n" + path);
    }

    // ---- Clipboard ----

    void toClipboard(const std::vector<std::string>& paths, bool cut)
    {
        QMimeData* mime = mimeForPaths(paths);
        mime->setData(kCutMime, cut ? "1" : "0");
        QByteArray gnome = cut ? "cut" : "copy";
        for (const std::string& p : paths) gnome += "\n" + QUrl::fromLocalFile(q(p)).toEncoded();
        mime->setData(kGnomeCopied, gnome);
        QApplication::clipboard()->setMimeData(mime);
        updateActions();
    }
    static std::vector<std::string> urlsToPaths(const QMimeData* mime)
    {
        std::vector<std::string> out;
        if (!mime) return out;
        for (const QUrl& u : mime->urls())
            if (u.isLocalFile()) out.push_back(s(u.toLocalFile()));
        return out;
    }
    static std::vector<std::string> clipboardPaths()
    {
        if (!QApplication::instance()) return {};
        return urlsToPaths(QApplication::clipboard()->mimeData());
    }
    void paste()
    {
        const QMimeData* mime = QApplication::clipboard()->mimeData();
        const std::vector<std::string> paths = urlsToPaths(mime);
        if (paths.empty()) return;
        bool cut = mime->data(kCutMime) == "1";
        if (mime->hasFormat(kGnomeCopied) && !mime->hasFormat(kCutMime)) cut = mime->data(kGnomeCopied).startsWith("cut");
        copyOperation(cut ? 1 : 0, m_folder, 0, paths);
        if (cut) QApplication::clipboard()->clear();
    }
    void dropped(const QMimeData* mime, Qt::DropAction action)
    {
        const std::vector<std::string> paths = urlsToPaths(mime);
        if (paths.empty() || m_trashView) return;
        std::vector<std::string> outside;
        for (const std::string& p : paths)
            if (parentOf(p) != m_folder) outside.push_back(p);
        if (outside.empty()) return;
        copyOperation(action == Qt::MoveAction ? 1 : 0, m_folder, 0, outside);
    }

    // ---- Copy, move, trash, delete, restore ----

    // One operation of the filing control on items; the undo record follows what was done.
    bool copyOperation(long kind, const std::string& destination, int fromTrash, const std::vector<std::string>& items,
                       bool keepUndo = true)
    {
        if (items.empty()) return false;
        std::vector<const char*> list;
        for (const std::string& s : items) list.push_back(s.c_str());
        std::vector<ZUV_COPYINF> info;
        {
            CZuvCopy op(kind, destination.empty() ? nullptr : destination.c_str(), fromTrash,
                        static_cast<unsigned long>(list.size()), list.data(), m_manage.get(), this, 0, 0);
            m_busy = true;
            op.Execute();
            m_busy = false;
            if (op.GetFileInfAdr()) info.assign(op.GetFileInfAdr(), op.GetFileInfAdr() + op.GetDataNum());
        }
        std::vector<std::string> touched;
        kvessa::UndoRecord r;
        r.kind = fromTrash ? kvessa::UndoKind::None
                           : kind == 0 ? kvessa::UndoKind::Copy
                           : kind == 1 ? kvessa::UndoKind::Move
                           : kind == 2 ? kvessa::UndoKind::Trash
                                       : kvessa::UndoKind::None;
        int done = 0;
        std::string kept;
        for (const ZUV_COPYINF& e : info) {
            touched.push_back(e.source);
            if (e.destination[0]) touched.push_back(e.destination);
            if (!e.done) {
                std::error_code ec;
                if (kind == 2 && fs::exists(fs::symlink_status(e.source, ec))) kept += "\n" + fs::path(e.source).filename().string();
                continue;
            }
            ++done;
            r.items.push_back({e.source, e.destination, {}});
        }
        if (keepUndo && done > 0) record(r);
        followChanges(touched);
        // A file its folder will not give up (a read-only folder or disk) is said, not passed over.
        if (!kept.empty()) message("ファイルを削除できません。" + kept);
        return done > 0;
    }
    // The Delete key: files go to the trash; pages of an HTML document (its companion folder
    // shown) leave the document through the document wrappers, which delete them, so the
    // document never names a page that is gone. That cannot be undone, so it is asked first.
    void trash(const std::vector<std::string>& sel)
    {
        std::map<std::string, std::vector<std::string>> pagesOf;
        std::vector<std::string> files;
        for (const std::string& p : sel) {
            const std::string document = documentOfPage(p);
            if (document.empty()) files.push_back(p);
            else pagesOf[document].push_back(p);
        }
        if (!files.empty()) copyOperation(2, {}, 0, files);
        for (const auto& [document, pages] : pagesOf) {
            if (message("選択されたページを文書 " + fs::path(document).filename().string() +
                            " から削除します。\nこの操作は元に戻せません。よろしいですか？",
                        MB_YESNO | MB_ICONQUESTION) != IDYES)
                continue;
            std::vector<MOF_FilePathW> list(pages.size());
            for (size_t i = 0; i < pages.size(); ++i) std::snprintf(list[i].path, sizeof list[i].path, "%s", pages[i].c_str());
            if (FilesDelete_MOFW(document.c_str(), list.data(), int(list.size())) != 0)
                message("ページを削除できませんでした。\n" + fs::path(document).filename().string());
            record({});
            followChanges(pages);
        }
    }
    void restore(const std::vector<std::string>& trashed)
    {
        // Each item goes back to the folder it came from.
        std::map<std::string, std::vector<std::string>> byFolder;
        auto listed = kv::fileops::listTrash();
        for (const std::string& t : trashed) {
            std::string origin;
            if (listed)
                for (const auto& item : *listed)
                    if (item.trashedPath == fs::path(t)) origin = item.originalPath.string();
            if (origin.empty()) {
                message("元の場所が分かりません。\n" + t);
                continue;
            }
            byFolder[parentOf(origin)].push_back(t);
        }
        for (const auto& [folder, items] : byFolder) {
            std::error_code ec;
            fs::create_directories(folder, ec);
            copyOperation(0, folder, 1, items, false);
        }
        record({});
    }

    // ---- Rename in place ----

    void startRename(const std::string& path)
    {
        auto it = m_items.find(path);
        if (it == m_items.end()) return;
        if (m_list->isHidden()) {
            // The thumbnail-only work pane renames through a line of its own.
            renameTo(path, "");
            return;
        }
        m_renaming = path;
        m_list->setCurrentItem(it->second.row, 0);
        m_list->editItem(it->second.row, 0);
        m_editing = m_list->indexWidget(m_list->currentIndex()) != nullptr;
    }
    void renamed(QTreeWidgetItem* row, int column)
    {
        if (m_filling || column != 0 || m_renaming.empty()) return;
        const std::string old = s(row->data(0, kPathRole).toString());
        if (old != m_renaming) return;
        m_renaming.clear();
        const std::string name = s(row->text(0));
        m_filling = true;
        row->setText(0, q(fs::path(old).filename().string()));
        m_filling = false;
        // Renamed once the editor has closed (the refresh that follows replaces the rows).
        m_pendingRename = {old, name};
        QTimer::singleShot(0, m_widget, [this] { runPendingRename(); });
    }
    void runPendingRename()
    {
        if (m_pendingRename.first.empty()) return;
        const auto [old, name] = std::exchange(m_pendingRename, {});
        renameTo(old, name);
    }
    void renameTo(const std::string& old, std::string name)
    {
        if (name.empty()) return;
        if (name == fs::path(old).filename().string()) return;
        if (name == "." || name == ".." || name.find('/') != std::string::npos || name.find('\0') != std::string::npos) {
            message("ファイル名に次の文字は使えません。\n/");
            return;
        }
        const std::string target = (fs::path(old).parent_path() / name).string();
        if (!renameFile(old, target)) return;
        kvessa::UndoRecord r;
        r.kind = kvessa::UndoKind::Rename;
        r.items.push_back({old, target, {}});
        record(r);
        followChanges({old, target});
        selectPaths({target});
    }
    // The HTML document whose companion folder ("<name>.files") holds path; empty for any other file.
    static std::string documentOfPage(const std::string& path)
    {
        const fs::path folder = fs::path(path).parent_path();
        const std::string name = folder.filename().string();
        if (name.size() <= 6 || !kv::paths::equalsIgnoringCase(name.substr(name.size() - 6), ".files")) return {};
        for (const char* extension : {".htm", ".html"}) {
            const std::string document = (folder.parent_path() / (name.substr(0, name.size() - 6) + extension)).string();
            if (Check_MOFW(document.c_str()) == 1) return document;
        }
        return {};
    }
    // The catalog rows of a file now under another name (the file itself is not touched).
    void moveRows(const std::string& from, const std::string& to)
    {
        CZuvChangeName keeper(0, from.c_str(), m_manage.get(), 0);
        keeper.Start();
        keeper.ChangeName(to.c_str());
        keeper.End();
    }
    bool renameFile(const std::string& from, const std::string& to)
    {
        std::error_code ec;
        if (fs::exists(to, ec) || fs::is_symlink(to, ec)) {
            message("同じ名前のファイルが既にあります。\n" + fs::path(to).filename().string());
            return false;
        }
        CZuvChangeName keeper(0, from.c_str(), m_manage.get(), 0);
        keeper.Start();
        const std::string name = fs::path(to).filename().string();
        if (const std::string document = documentOfPage(from); !document.empty()) {
            // A page of an HTML document, shown in its companion folder: the document names its
            // pages, so the document renames it.
            if (FileReName_MOFW(document.c_str(), from.c_str(), name.c_str()) != 0) {
                message("名前を変更できませんでした。\n" + fs::path(from).filename().string());
                return false;
            }
        } else if (zuv_IsExtensionHtml(from.c_str()) && Check_MOFW(from.c_str()) == 1) {
            // An HTML document takes its companion folder along and names it anew inside.
            if (ReName_MOFW(from.c_str(), name.c_str()) != 0) {
                message("名前を変更できませんでした。\n" + fs::path(from).filename().string());
                return false;
            }
        } else if (auto moved = kv::fileops::moveFile(from, to, kv::fileops::Overwrite::Fail); !moved) {
            message("名前を変更できませんでした。\n" + moved.error().message);
            return false;
        }
        keeper.ChangeName(to.c_str());
        keeper.End();
        return true;
    }

    // ---- Properties and keywords ----

    // The page's own size in pixels, read from the file (the display record holds the
    // thumbnail's); empty for a file that is no picture or cannot be read.
    static QString pictureSize(const std::string& path, unsigned long page)
    {
        if (!isImageFile(path) || zuv_IsExtensionHtml(path.c_str())) return {};
        std::unique_ptr<void, void* (*)(void*)> lead(zuv_NewLead(nullptr), zuv_DeleteLead);
        auto* file = static_cast<CKvessaImageFile*>(lead.get());
        if (!file || file->FileInfo(path.c_str(), int(page)) != 0 || file->Width() <= 0) return {};
        return QString::number(file->Width()) + " x " + QString::number(file->Height());
    }

    void properties(const std::string& path)
    {
        auto it = m_items.find(path);
        if (it == m_items.end()) return;
        drawThumbIfDue(it->second, path);  // the picture's size is shown
        CZuvDisp* d = it->second.display.get();
        const unsigned long page = std::max<unsigned long>(1, d->GetPageNum());
        CZuvProperty prop(m_manage.get(), path.c_str());
        CZuvKeyword now;
        now.Init();
        unsigned long count = 0;
        const bool keywords = !m_trashView && prop.GetKeyword(page, &count, &now) == 0;
        QDialog dlg(m_widget);
        dlg.setObjectName("properties");
        dlg.setWindowTitle(q(fs::path(path).filename().string()) + QStringLiteral(" のプロパティ"));
        auto* form = new QFormLayout;
        form->addRow(QStringLiteral("名前:"), new QLabel(q(fs::path(path).filename().string())));
        form->addRow(QStringLiteral("場所:"), new QLabel(q(parentOf(path))));
        form->addRow(QStringLiteral("サイズ:"), new QLabel(QString::number(d->m_size) + QStringLiteral(" バイト")));
        form->addRow(QStringLiteral("ページ数:"), new QLabel(QString::number(d->GetTotalPage())));
        form->addRow(QStringLiteral("色数:"), new QLabel(textOf(d->GetColorNumStr())));
        form->addRow(QStringLiteral("用紙サイズ:"), new QLabel(textOf(d->GetPaperSizeStr())));
        form->addRow(QStringLiteral("画像サイズ:"), new QLabel(pictureSize(path, page)));
        auto* table = new QTableWidget(30, 2, &dlg);
        table->setObjectName("keywords");
        table->setHorizontalHeaderLabels({QStringLiteral("分類"), QStringLiteral("キーワード")});
        for (unsigned long i = 0; i < count && i < 30; ++i) {
            char category[kZuvCategoryBytes + 1] = {};
            char keyword[kZuvKeywordBytes + 1] = {};
            now.GetKeyword(i, category, keyword);
            table->setItem(int(i), 0, new QTableWidgetItem(QString::fromUtf8(category)));
            table->setItem(int(i), 1, new QTableWidgetItem(QString::fromUtf8(keyword)));
        }
        table->setEnabled(keywords);
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
        auto* layout = new QVBoxLayout(&dlg);
        layout->addLayout(form);
        layout->addWidget(new QLabel(QStringLiteral("キーワード:")));
        layout->addWidget(table);
        layout->addWidget(buttons);
        if (dlg.exec() != QDialog::Accepted || !keywords) return;
        CZuvKeyword list;
        list.Init();
        unsigned long n = 0;
        for (int i = 0; i < 30; ++i) {
            const QString c = table->item(i, 0) ? table->item(i, 0)->text().trimmed() : QString();
            const QString k = table->item(i, 1) ? table->item(i, 1)->text().trimmed() : QString();
            if (k.isEmpty()) continue;
            if (!list.SetKeyword(c.toUtf8().constData(), k.toUtf8().constData())) {
                message("キーワードが長すぎるか、使えない文字を含んでいます。\n" + s(k));
                return;
            }
            ++n;
        }
        if (prop.SetKeyword(page, n, &list) != 0) message("キーワードを保存できませんでした。");
    }

    // Keywords given to several files at once: the pairs entered are added to those each file
    // has (its first 30 kept), the files of one folder or of several (a search's result).
    void sharedKeywords(const std::vector<std::string>& files)
    {
        std::vector<ZUV_GDATA> refs(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            std::snprintf(refs[i].path, sizeof refs[i].path, "%s", files[i].c_str());
            refs[i].page = uint32_t(shownPage(files[i]));
            refs[i].count = uint32_t(pagesOf(files[i]));
        }
        CZuvProperty prop(m_manage.get(), files.front().c_str());
        unsigned long most = 0;
        if (prop.GetMaxKeyNum2(refs.data(), refs.size(), &most, nullptr) != 0) return;
        QDialog dlg(m_widget);
        dlg.setObjectName("properties");
        dlg.setWindowTitle(QString::number(files.size()) + QStringLiteral(" 個のファイルのプロパティ"));
        auto* table = new QTableWidget(int(kMaxKeywords), 2, &dlg);
        table->setObjectName("keywords");
        table->setHorizontalHeaderLabels({QStringLiteral("分類"), QStringLiteral("キーワード")});
        auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dlg);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
        auto* layout = new QVBoxLayout(&dlg);
        layout->addWidget(new QLabel(QStringLiteral("選択した %1 個のファイルに追加するキーワード:").arg(files.size())));
        layout->addWidget(table);
        layout->addWidget(buttons);
        if (dlg.exec() != QDialog::Accepted) return;
        CZuvKeyword list;
        list.Init();
        unsigned long n = 0;
        for (int i = 0; i < table->rowCount(); ++i) {
            const QString c = table->item(i, 0) ? table->item(i, 0)->text().trimmed() : QString();
            const QString k = table->item(i, 1) ? table->item(i, 1)->text().trimmed() : QString();
            if (k.isEmpty()) continue;
            if (!list.SetKeyword(c.toUtf8().constData(), k.toUtf8().constData())) {
                message("キーワードが長すぎるか、使えない文字を含んでいます。\n" + s(k));
                return;
            }
            ++n;
        }
        if (n == 0) return;
        if (most + n > kMaxKeywords) {
            message("キーワードは1つのファイルに" + std::to_string(kMaxKeywords) + "個までです。\n"
                    "既に " + std::to_string(most) + " 個のキーワードがあるファイルがあります。");
            return;
        }
        if (prop.SetKeywordToMultiFiles2(refs.data(), unsigned(refs.size()), n, &list) != 0)
            message("キーワードを保存できませんでした。");
    }

    void search(const std::string& sample = {})
    {
        m_busy = true;
        m_searching = true;
        m_resultView = false;
        if (!sample.empty()) {
            // Pictures like the sample: the feature library's condition dialog, then the search.
            auto it = m_items.find(sample);
            std::string path = sample;
            m_ctrl->Find2(nullptr, nullptr, this, 0, nullptr, path.data(), shownPage(sample),
                          it == m_items.end() ? nullptr : it->second.display.get());
        } else {
            // The extended operating mode searches through the combined dialog, the normal one
            // through the file search dialog.
            m_ctrl->Find(nullptr, nullptr, this, 0, nullptr, settingInt("DousaMode", 0) == 1 ? 1 : 0);
        }
        m_busy = false;
        m_searching = false;
        rememberListing();
        status();
        // The hits stay until the folder is shown again (F5); the folder watcher waits till then.
        if (m_resultView && m_browser) {
            const std::string text = std::to_string(m_items.size()) + " 個のファイルが見つかりました";
            m_browser->SetStatusText(text.c_str());
        }
    }

    void searchSimilar(const std::string& sample) { search(sample); }

    // ---- Page operations ----

    // The pages of a listed file. A file whose row counts none (a TIFF with LZW pages has a plain
    // row) is counted from the file itself: a command that writes the file anew (a turn, a deskew)
    // must write back every page it has.
    unsigned long pagesOf(const std::string& path) const
    {
        auto it = m_items.find(path);
        if (it == m_items.end()) return 1;
        const unsigned long listed = it->second.display->GetTotalPage();
        if (listed == 0) return std::max<short>(1, zuv_GetTotalPageFromPath(path.c_str(), m_manage->GetLeadTools()));
        return listed;
    }
    unsigned long shownPage(const std::string& path) const
    {
        auto it = m_items.find(path);
        return it == m_items.end() ? 1 : std::max<unsigned long>(1, it->second.display->GetPageNum());
    }

    void group(const std::vector<std::string>& members)
    {
        // DDFileFormat 0: the pictures are bound into an HTML document instead of a multi-page
        // TIFF, in binder mode (HtmlCnvMode 0, the only one): each file keeps its format and
        // moves into the document.
        if (settingInt("DDFileFormat", 1) == 0) {
            bindIntoHtml(members);
            return;
        }
        struct Held {
            ZUV_GROUP2 record {};
            std::unique_ptr<ZUV_GROUP_PAGE[]> pages;
            std::unique_ptr<ZUV_GROUP_MEMBER[]> members;
            size_t memberCount = 0;
        };
        auto held = std::make_shared<Held>();
        unsigned long total = 0;
        for (const std::string& m : members) total += pagesOf(m);
        held->pages = std::make_unique<ZUV_GROUP_PAGE[]>(total);
        held->members = std::make_unique<ZUV_GROUP_MEMBER[]>(members.size());
        held->memberCount = members.size();
        size_t k = 0;
        for (size_t i = 0; i < members.size(); ++i) {
            const unsigned long n = pagesOf(members[i]);
            std::snprintf(held->members[i].path, 260, "%s", members[i].c_str());
            held->members[i].pageCount = int32_t(n);
            held->members[i].displayPage = int32_t(shownPage(members[i]));
            for (unsigned long p = 1; p <= n; ++p, ++k) {
                std::snprintf(held->pages[k].source, 260, "%s", members[i].c_str());
                held->pages[k].sourceTotal = int32_t(n);
                held->pages[k].page = int32_t(p);
                held->pages[k].displayPage = held->members[i].displayPage;
            }
        }
        const std::string target = (fs::path(members.front()).parent_path() / fs::path(members.front()).stem()).string() + ".tif";
        std::snprintf(held->record.target, 260, "%s", target.c_str());
        held->record.memberCount = int32_t(members.size());
        held->record.pageCount = int32_t(total);
        held->record.pages = held->pages.get();
        held->record.members = held->members.get();
        short r = 0;
        {
            CZuvGroup op(nullptr, 0);
            m_busy = true;
            r = op.Group(&held->record, 1);
            m_busy = false;
        }
        std::vector<std::string> touched = members;
        touched.push_back(held->record.target);
        if (r == 0) {
            kvessa::UndoRecord u;
            u.kind = kvessa::UndoKind::Group;
            for (size_t i = 0; i < held->memberCount; ++i)
                u.items.push_back({held->members[i].path, held->record.target, held->members[i].backup});
            record(u);
            groupUndo() = std::make_unique<GroupUndo>(GroupUndo {[held] {
                CZuvGroup op(nullptr, 0);
                return op.UndoGroup(&held->record);
            }});
        }
        followChanges(touched);
        if (r == 0) selectPaths({held->record.target});
    }
    void ungroup(const std::vector<std::string>& sources)
    {
        struct Held {
            std::vector<ZUV_UNGROUP2> records;
            std::vector<std::unique_ptr<ZUV_UNGROUP_PIECE[]>> pieces;
        };
        auto held = std::make_shared<Held>();
        for (const std::string& src : sources) {
            const unsigned long n = pagesOf(src);
            ZUV_UNGROUP2 r {};
            std::snprintf(r.source, 260, "%s", src.c_str());
            r.pageCount = int32_t(n);
            r.displayPage = int32_t(shownPage(src));
            held->pieces.push_back(std::make_unique<ZUV_UNGROUP_PIECE[]>(n));
            r.pieces = held->pieces.back().get();
            held->records.push_back(r);
        }
        short r = 0;
        {
            CZuvGroup op(nullptr, 0);
            m_busy = true;
            r = op.UnGroup(held->records.data(), int(held->records.size()));
            m_busy = false;
        }
        std::vector<std::string> touched = sources;
        kvessa::UndoRecord u;
        u.kind = kvessa::UndoKind::Ungroup;
        for (const auto& rec : held->records)
            for (int p = 0; p < rec.pageCount; ++p)
                if (rec.pieces[p].path[0]) {
                    touched.push_back(rec.pieces[p].path);
                    u.items.push_back({rec.source, rec.pieces[p].path, rec.backup});
                }
        if (r == 0) {
            record(u);
            groupUndo() = std::make_unique<GroupUndo>(GroupUndo {[held] {
                CZuvGroup op(nullptr, 0);
                return op.UndoUnGroup(held->records.data(), int(held->records.size()));
            }});
        }
        followChanges(touched);
    }
    // Another page of a multi-page file shown in its item: the catalog keeps it as the file's
    // shown page (a refresh shows it again, the page commands take it); the work pane's picture
    // comes from the thumbnail cache, which records the page too.
    void showPage(const std::string& path, int step)
    {
        auto it = m_items.find(path);
        if (it == m_items.end()) return;
        CZuvDisp* d = it->second.display.get();
        const long page = long(std::max<unsigned long>(1, d->GetPageNum())) + step;
        if (page < 1 || page > long(d->GetTotalPage())) return;
        m_busy = true;
        long r = m_ctrl->ChangePage(path.c_str(), d, unsigned(page));
        if (r == 0 && m_workPane) {
            const std::string cache = settingText("ThumbFolder");
            r = m_ctrl->ChangePageEx(path.c_str(), d, unsigned(page), cache.c_str(), m_thumbBox, m_manage->GetLeadTools());
        }
        m_busy = false;
        if (r != 0) return;
        if (it->second.thumbDue) {
            it->second.thumbDue = false;
            --m_thumbsDue;
        }
        fillRow(it->second, path);
        drawThumbIfDue(it->second, path);
    }
    void takeOut(const std::vector<std::string>& sources)
    {
        struct Held {
            std::vector<ZUV_TAKEOUT2> records;
            ~Held()
            {
                for (auto& r : records) delete[] r.pages;
            }
        };
        auto held = std::make_shared<Held>();
        for (const std::string& src : sources) {
            ZUV_TAKEOUT2 r {};
            std::snprintf(r.source, 260, "%s", src.c_str());
            r.pageCount = int32_t(pagesOf(src));
            r.page = int32_t(std::min(shownPage(src), pagesOf(src)));
            held->records.push_back(r);
        }
        short r = 0;
        {
            CZuvGroup op(nullptr, 0);
            m_busy = true;
            r = op.TakeOut(held->records.data(), int(held->records.size()));
            m_busy = false;
        }
        std::vector<std::string> touched = sources;
        kvessa::UndoRecord u;
        u.kind = kvessa::UndoKind::TakeOut;
        for (const auto& rec : held->records)
            if (rec.target[0]) {
                touched.push_back(rec.target);
                u.items.push_back({rec.source, rec.target, rec.backup});
            }
        if (r == 0) {
            record(u);
            groupUndo() = std::make_unique<GroupUndo>(GroupUndo {[held] {
                CZuvGroup op(nullptr, 0);
                return op.UndoTakeOut(held->records.data(), int(held->records.size()));
            }});
        } else {
            // A failed TakeOut released the page arrays itself.
            for (auto& rec : held->records) rec.pages = nullptr;
        }
        followChanges(touched);
    }

    void rotate(const std::vector<std::string>& files, short angle)
    {
        // The files' content before the turn, for the undo.
        kvessa::UndoRecord u;
        u.kind = kvessa::UndoKind::Rotate;
        std::vector<ZUV_ROTATE_INFO> entries(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            auto backup = kv::fileops::makeVerifiedBackup(files[i], "rotate", false);
            if (!backup) {
                message("元に戻すためのコピーを作れないため、回転しません。\n" + backup.error().message);
                for (const auto& item : u.items) (void)kv::fileops::removeFile(item.backup);
                return;
            }
            u.items.push_back({files[i], files[i], backup->string()});
            std::snprintf(entries[i].path, 260, "%s", files[i].c_str());
            entries[i].pageCount = int32_t(pagesOf(files[i]));
            entries[i].page = int32_t(shownPage(files[i]));
        }
        (void)kv::fileops::flushBackups();
        short r = 0;
        {
            CZuvRotate op(nullptr, 0);
            op.SetFrame(&m_frame);
            m_busy = true;
            r = op.Rotate(entries.data(), int(entries.size()), angle, 0);
            m_busy = false;
        }
        m_frame.RemakeFlag() = 0;
        bool any = false;
        for (const auto& e : entries) any = any || e.done;
        if (any) record(u);
        else
            for (const auto& item : u.items) (void)kv::fileops::removeFile(item.backup);
        (void)r;
        followChanges(files);
    }
    void halftone(const std::vector<std::string>& files)
    {
        std::vector<ZUV_ROTATE_INFO> entries(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            std::snprintf(entries[i].path, 260, "%s", files[i].c_str());
            entries[i].pageCount = int32_t(pagesOf(files[i]));
            entries[i].page = int32_t(shownPage(files[i]));
        }
        {
            CZuvRotate op(nullptr, 0);
            op.SetFrame(&m_frame);
            m_busy = true;
            op.Halftone(entries.data(), int(entries.size()), 0);
            m_busy = false;
        }
        m_frame.RemakeFlag() = 0;
        kvessa::UndoRecord u;
        u.kind = kvessa::UndoKind::Halftone;
        std::vector<std::string> touched = files;
        for (const auto& e : entries) {
            if (!e.done) continue;
            const std::string now = e.converted ? e.newPath : e.path;
            // A JPEG file became a TIFF file: its rows (keywords, search keys, properties) go with
            // it, before a refresh finds the JPEG file gone and drops them.
            if (e.converted) moveRows(e.path, now);
            touched.push_back(now);
            u.items.push_back({e.path, now, e.backup});
        }
        if (!u.items.empty()) record(u);
        followChanges(touched);
    }
    // Whether a selected file may have two-colour pages: its shown page has two colours, or it
    // has more pages than the one shown.
    // Whether a page of the files has more than two colours: halftone leaves two-colour pages as
    // they are, so on those alone it would do nothing. A single page is known by its figures; the
    // pages of a longer file are asked of the image-file service until one is in colour, once
    // per listed file.
    bool anyPageInColour(const std::vector<std::string>& sel) const
    {
        return std::any_of(sel.begin(), sel.end(), [this](const std::string& p) {
            auto it = m_items.find(p);
            if (it == m_items.end()) return false;
            int& known = it->second.inColour;
            if (known >= 0) return known == 1;
            const CZuvDisp* d = it->second.display.get();
            const unsigned long total = d->GetTotalPage();
            if (total <= 1) {
                known = std::strncmp(d->GetColorNumStr(), "\x82\x51", 2) == 0 ? 0 : 1;
                return known == 1;
            }
            auto* file = static_cast<CKvessaImageFile*>(m_manage->GetLeadTools());
            known = 0;
            for (unsigned long page = 1; page <= total && known == 0; ++page)
                if (!file || file->FileInfo(p.c_str(), int(page)) != 0 || file->BitsPerPixel() != 1) known = 1;
            return known == 1;
        });
    }
    bool anyTwoColour(const std::vector<std::string>& sel) const
    {
        return std::any_of(sel.begin(), sel.end(), [this](const std::string& p) {
            auto it = m_items.find(p);
            if (it == m_items.end()) return false;
            const CZuvDisp* d = it->second.display.get();
            return d->GetTotalPage() > 1 || std::strncmp(d->GetColorNumStr(), "\x82\x51", 2) == 0;
        });
    }
    // Deskew (kind 1) or dust removal (kind 2) of the two-colour pages of the files; the files
    // changed are the operation to undo, each with the copy the operation kept of it.
    void fileOperate(const std::vector<std::string>& files, int kind)
    {
        std::vector<ZUV_FILEOPE_ENTRY> entries(files.size());
        std::vector<std::vector<int32_t>> flags(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            std::snprintf(entries[i].path, 260, "%s", files[i].c_str());
            entries[i].pageCount = int32_t(pagesOf(files[i]));
            flags[i].assign(size_t(entries[i].pageCount), 0);
            entries[i].pageFlags = flags[i].data();
        }
        ZUV_FILEOPE_INFO info {int32_t(entries.size()), entries.data(), 0};
        {
            CZuvFileOperate op(nullptr, 0);
            m_busy = true;
            op.FileOperate(kind, &info);
            m_busy = false;
        }
        kvessa::UndoRecord u;
        u.kind = kind == 1 ? kvessa::UndoKind::Deskew : kvessa::UndoKind::Dust;
        for (const auto& e : entries)
            if (e.done && e.temporary[0]) u.items.push_back({e.path, e.path, e.temporary});
        if (!u.items.empty()) record(u);
        m_frame.RemakeFlag() = 1;
        followChanges(files);
        m_frame.RemakeFlag() = 0;
        if (u.items.empty() && m_browser) m_browser->SetStatusText("処理する2色のページがありません");
    }
    // Files without a picture of their own (text, office documents, PDF files no plug-in reads)
    // printed on the virtual printer: the first page becomes the thumbnail, in the file's
    // catalog row, or, in the work pane that draws from the thumbnail cache, in the cache.
    void printThumbnails(const std::vector<std::string>& files)
    {
        const std::string cache = m_workPane ? settingText("ThumbFolder") : std::string();
        const bool cacheOnly = !cache.empty();
        std::vector<std::string> made;
        m_busy = true;
        for (const std::string& f : files) {
            CZuvThumbImage op(nullptr, cacheOnly ? 1 : 0, cacheOnly ? cache.c_str() : nullptr,
                              cacheOnly ? unsigned(m_thumbBox) : kCatalogThumbBox);
            ZUV_FILEINF info {};
            if (op.MakeThumb(f.c_str(), &info, m_manage->GetLeadTools()) == 1) made.push_back(f);
        }
        m_busy = false;
        for (const std::string& f : made) {
            auto it = m_items.find(f);
            if (it == m_items.end()) continue;
            it->second.display->FreeBitmap();
            drawThumb(it->second, f);
        }
        if (made.size() < files.size() && m_browser)
            m_browser->SetStatusText("仮想プリンタで印刷できないファイルがありました");
    }
    // The selected pictures go into the selected HTML document, after its last page; like the
    // making of one, nothing simple is left to undo.
    // One entry per page of the files, in order: the pages an HTML document is made of or gains.
    std::unique_ptr<ZUV_HTML_ENTRY[]> htmlEntries(const std::vector<std::string>& files, size_t& count)
    {
        count = 0;
        for (const std::string& f : files) count += pagesOf(f);
        auto entries = std::make_unique<ZUV_HTML_ENTRY[]>(count);
        size_t k = 0;
        for (const std::string& f : files) {
            const unsigned long n = pagesOf(f);
            for (unsigned long p = 1; p <= n; ++p, ++k) {
                std::snprintf(entries[k].source, 260, "%s", f.c_str());
                entries[k].pageCount = int32_t(n);
                entries[k].page = int32_t(p);
            }
        }
        return entries;
    }
    void addToHtml(const std::vector<std::string>& sel)
    {
        std::string document;
        std::vector<std::string> files;
        for (const std::string& p : sel) {
            if (zuv_IsExtensionHtml(p.c_str())) document = p;
            else files.push_back(p);
        }
        if (document.empty() || files.empty()) return;
        size_t count = 0;
        auto entries = htmlEntries(files, count);
        ZUV_HTML request {};
        request.fileCount = int32_t(files.size());
        request.entryCount = uint32_t(count);
        request.lastPage = int32_t(pagesOf(document));
        request.insertPage = request.lastPage + 1;
        request.entries = entries.get();
        int r = 0;
        {
            CZuvMkHtml op(nullptr, 1, 0);
            m_busy = true;
            r = op.ZuvAddHtml(document.c_str(), &request, 0);
            m_busy = false;
        }
        std::vector<std::string> touched = files;
        touched.push_back(document);
        if (r == 0) record({});
        followChanges(touched);
        if (r == 0) selectPaths({document});
    }
    // HTML文書の作成 converts each page into a picture of the new document (mode 1); grouping with
    // the binding page set to HTML binds the files as they are (mode 0). The sources stay where they
    // are either way, and a made document is not taken back by undo.
    void makeHtml(const std::vector<std::string>& files, int mode = 1)
    {
        size_t count = 0;
        auto entries = htmlEntries(files, count);
        ZUV_HTML request {};
        const std::string base = (fs::path(files.front()).parent_path() / fs::path(files.front()).stem()).string();
        std::snprintf(request.document, 260, "%s", base.c_str());
        request.fileCount = int32_t(files.size());
        request.entryCount = uint32_t(count);
        request.entries = entries.get();
        int r = 0;
        {
            CZuvMkHtml op(nullptr, mode, 0);
            m_busy = true;
            r = op.ZuvMkHtml(&request);
            m_busy = false;
        }
        std::vector<std::string> touched = files;
        if (r == 0 && request.document[0]) touched.push_back(request.document);
        if (r == 0) record({});
        followChanges(touched);
        if (r == 0) selectPaths({request.document});
    }
    void bindIntoHtml(const std::vector<std::string>& files) { makeHtml(files, 0); }
    void newFolder()
    {
        std::string path;
        for (int n = 1; n < 1000; ++n) {
            const std::string name = n == 1 ? "新しいフォルダ" : "新しいフォルダ (" + std::to_string(n) + ")";
            path = (fs::path(m_folder) / name).string();
            std::error_code ec;
            if (!fs::exists(path, ec) && fs::create_directory(path, ec)) break;
            path.clear();
        }
        if (path.empty()) {
            message("フォルダを作成できませんでした。");
            return;
        }
        kvessa::UndoRecord u;
        u.kind = kvessa::UndoKind::NewFolder;
        u.items.push_back({{}, path, {}});
        record(u);
        if (m_browser) {
            m_browser->FoldersChanged(m_folder.c_str());
            m_browser->SetStatusText(("フォルダ " + fs::path(path).filename().string() + " を作成しました").c_str());
        }
    }

    // ---- Undo ----

    void undo()
    {
        const kvessa::UndoRecord r = kvessa::readUndoRecord();
        std::vector<std::string> touched;
        bool ok = true;
        switch (r.kind) {
        case kvessa::UndoKind::None: return;
        case kvessa::UndoKind::Copy: {
            // The copies go to the trash: nothing is lost by an undo either.
            std::vector<std::string> copies;
            for (const auto& i : r.items) copies.push_back(i.destination);
            ok = copyOperation(2, {}, 0, copies, false);
            break;
        }
        case kvessa::UndoKind::Move:
        case kvessa::UndoKind::Trash: {
            std::map<std::string, std::vector<std::string>> byFolder;
            for (const auto& i : r.items) byFolder[parentOf(i.source)].push_back(i.destination);
            for (const auto& [folder, items] : byFolder)
                ok = copyOperation(r.kind == kvessa::UndoKind::Move ? 1 : 0, folder, r.kind == kvessa::UndoKind::Trash,
                                   items, false) && ok;
            break;
        }
        case kvessa::UndoKind::Rename:
            for (const auto& i : r.items) {
                ok = renameFile(i.destination, i.source) && ok;
                touched.push_back(i.source);
                touched.push_back(i.destination);
            }
            break;
        case kvessa::UndoKind::Rotate:
        case kvessa::UndoKind::Halftone:
            for (const auto& i : r.items) {
                auto put = kv::fileops::restoreBackup(i.backup, i.source);
                if (!put) {
                    message("元に戻せませんでした。\n" + put.error().message);
                    ok = false;
                    continue;
                }
                if (i.destination != i.source) {
                    // The rows went with the new file: they come back with the old one.
                    moveRows(i.destination, i.source);
                    (void)kv::fileops::removeFile(i.destination);
                }
                (void)kv::fileops::removeFile(i.backup);
                touched.push_back(i.source);
                touched.push_back(i.destination);
            }
            break;
        case kvessa::UndoKind::Deskew:
        case kvessa::UndoKind::Dust: {
            std::vector<ZUV_FILEOPE_ENTRY> entries(r.items.size());
            for (size_t k = 0; k < r.items.size(); ++k) {
                std::snprintf(entries[k].path, 260, "%s", r.items[k].source.c_str());
                std::snprintf(entries[k].temporary, 260, "%s", r.items[k].backup.c_str());
                entries[k].pageCount = int32_t(pagesOf(r.items[k].source));
                touched.push_back(r.items[k].source);
            }
            ZUV_FILEOPE_INFO info {int32_t(entries.size()), entries.data(), 0};
            CZuvFileOperate op(nullptr, 0);
            m_busy = true;
            ok = op.UndoFileOperate(r.kind == kvessa::UndoKind::Deskew ? 1 : 2, &info) == 0;
            m_busy = false;
            break;
        }
        case kvessa::UndoKind::NewFolder:
            for (const auto& i : r.items) {
                std::error_code ec;
                if (!fs::remove(i.destination, ec)) {
                    message("フォルダが空でないため、元に戻せません。\n" + i.destination);
                    ok = false;
                } else if (m_browser) {
                    m_browser->FoldersChanged(parentOf(i.destination).c_str());
                }
            }
            break;
        case kvessa::UndoKind::Group:
        case kvessa::UndoKind::Ungroup:
        case kvessa::UndoKind::TakeOut: {
            // The pages' thumbnails and keyword rows the undo needs live in the session that did
            // the operation: another one refuses, and every file and row stays as it is now.
            if (!groupUndo() || r.session != sessionName()) {
                message("この操作は、操作したときのプログラムが終了しているため元に戻せません。\n"
                        "ファイルとキーワードはそのまま残っています。");
                ok = true;
                break;
            }
            m_busy = true;
            ok = groupUndo()->undo() == 0;
            m_busy = false;
            for (const auto& i : r.items) {
                touched.push_back(i.source);
                touched.push_back(i.destination);
            }
            break;
        }
        }
        if (ok) {
            groupUndo().reset();
            (void)kvessa::writeUndoRecord({});
            announceUndo();
        }
        if (!touched.empty()) followChanges(touched);
    }

    // ---- Watching the folder ----

    static Seen seen(const std::string& path)
    {
        struct stat st {};
        Seen out;
        if (::stat(path.c_str(), &st) != 0) return out;
        out.mtime = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        out.size = st.st_size;
        return out;
    }
    void rememberListing()
    {
        m_known.clear();
        for (const auto& [path, item] : m_items) m_known[path] = seen(path);
        m_settling.clear();
    }
    void rememberUnlisted()
    {
        if (!m_ctrl) return;
        for (const std::string& p : kvessa::listFolder(m_ctrl->GetFolder(), m_kind))
            if (!m_items.count(p)) m_known[p] = seen(p);
    }
    void startWatching()
    {
        m_trashView = m_folder.empty();
        m_watcher = new QFileSystemWatcher(m_widget);
        const std::string watched = m_trashView ? (kv::fileops::homeTrashDir() / "files").string() : m_folder;
        m_watcher->addPath(q(watched));
        // The folder watcher: another program added, removed or renamed a file.
        QObject::connect(m_watcher, &QFileSystemWatcher::directoryChanged, m_widget, [this] {
            if (!m_scanSoon->isActive()) m_scanSoon->start();
        });
        m_scanSoon = new QTimer(m_widget);
        m_scanSoon->setSingleShot(true);
        m_scanSoon->setInterval(150);
        QObject::connect(m_scanSoon, &QTimer::timeout, m_widget, [this] { scan(); });
        // The list watcher: listed files rewritten in place.
        m_listWatch = new QTimer(m_widget);
        m_listWatch->setInterval(1000);
        QObject::connect(m_listWatch, &QTimer::timeout, m_widget, [this] { scan(); });
        m_listWatch->start();
        // The file check: new or changed files wait until they stop changing (a scanner writing).
        m_fileCheck = new QTimer(m_widget);
        m_fileCheck->setInterval(100);
        QObject::connect(m_fileCheck, &QTimer::timeout, m_widget, [this] { settle(); });
    }
    // The list watcher: the folder's listing and each file's status are read on the thread
    // pool; the window's thread compares them with what it shows.
    void scan()
    {
        if (m_busy || !m_ctrl || m_unlisted || m_scanning || m_resultView || editing() || QApplication::activeModalWidget())
            return;
        m_scanning = true;
        const std::string folder = m_ctrl->GetFolder();
        const unsigned long kind = m_kind;
        offThread<std::vector<std::pair<std::string, Seen>>>(
            m_widget,
            [folder, kind] {
                std::vector<std::pair<std::string, Seen>> now;
                for (std::string& p : kvessa::listFolder(folder, kind)) {
                    const Seen st = seen(p);
                    now.emplace_back(std::move(p), st);
                }
                return now;
            },
            [this](const std::vector<std::pair<std::string, Seen>>& now) {
                m_scanning = false;
                scanned(now);
            });
    }
    void scanned(const std::vector<std::pair<std::string, Seen>>& now)
    {
        if (m_busy || !m_ctrl || m_resultView || editing() || QApplication::activeModalWidget()) return;
        std::set<std::string> present;
        for (const auto& [path, st] : now) present.insert(path);
        bool gone = false;
        for (const auto& [path, item] : m_items)
            if (!present.count(path)) gone = true;
        if (gone) {
            // Removed or renamed by another program: the refresh cycle keeps renamed files' rows.
            Refresh();
            return;
        }
        for (const auto& [p, st] : now) {
            auto known = m_known.find(p);
            if (known != m_known.end() && known->second.mtime == st.mtime && known->second.size == st.size) continue;
            auto& waiting = m_settling[p];
            if (waiting.mtime != st.mtime || waiting.size != st.size) {
                waiting = st;
                waiting.stable = 0;
            }
        }
        if (!m_settling.empty() && !m_fileCheck->isActive()) m_fileCheck->start();
    }
    // The file check: new or changed files wait until they stop changing (a scanner still
    // writing) and can be opened; their status is read on the thread pool.
    struct Check {
        std::string path;
        Seen st;
        bool readable = false;
    };
    void settle()
    {
        if (m_busy || m_checking || editing() || QApplication::activeModalWidget()) return;
        if (m_settling.empty()) {
            m_fileCheck->stop();
            return;
        }
        std::vector<std::string> paths;
        for (const auto& [path, st] : m_settling) paths.push_back(path);
        m_checking = true;
        offThread<std::vector<Check>>(
            m_widget,
            [paths] {
                std::vector<Check> out;
                for (const std::string& p : paths) out.push_back({p, seen(p), readable(p)});
                return out;
            },
            [this](const std::vector<Check>& checks) {
                m_checking = false;
                settled(checks);
            });
    }
    void settled(const std::vector<Check>& checks)
    {
        if (m_busy || !m_ctrl || editing() || QApplication::activeModalWidget()) return;
        std::vector<std::string> ready;
        for (const Check& c : checks) {
            auto it = m_settling.find(c.path);
            if (it == m_settling.end()) continue;
            if (c.st.size < 0) {
                m_settling.erase(it);
                continue;
            }
            if (c.st.mtime == it->second.mtime && c.st.size == it->second.size) {
                if (++it->second.stable >= 2 && c.readable) {
                    ready.push_back(c.path);
                    m_settling.erase(it);
                }
            } else {
                it->second = c.st;
                it->second.stable = 0;
            }
        }
        if (m_settling.empty()) m_fileCheck->stop();
        if (!ready.empty()) reflectPaths(ready);
    }
    static bool readable(const std::string& path)
    {
        FILE* f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        std::fclose(f);
        return true;
    }

    std::atomic<ULONG> m_refs {0};
    std::string m_folder;
    std::string m_settingsValue;
    unsigned long m_kind = 1;
    bool m_busy = false;
    bool m_filling = false;
    bool m_editing = false;
    bool m_syncing = false;
    bool m_scanning = false;
    bool m_searching = false;   // a search is adding its hits
    bool m_resultView = false;  // the view shows a search's hits, not the folder
    bool m_checking = false;
    bool m_workPane = false;
    bool m_trashView = false;
    bool m_nameOnly = false;
    int m_thumbBox = 100;
    size_t m_thumbsDue = 0;  // items whose picture is drawn when they come in sight
    QIcon m_blank;
    int m_blankBox = 0;
    // The panes' order, kept while the object shows other folders.
    int m_sortColumn = kKvessaSortName;
    bool m_sortDescending = false;
    unsigned m_addedSincePaint = 0;
    QElapsedTimer m_lastPaint;
    std::string m_renaming;
    std::pair<std::string, std::string> m_pendingRename;  // old path, new name
    ViewFrame m_frame;
    std::unique_ptr<CZuvManage> m_manage;
    std::unique_ptr<CZuvCtrl> m_ctrl;
    IKvessaBrowser* m_browser = nullptr;
    PaneHooks m_hooks;
    QWidget* m_widget = nullptr;
    ListPane* m_list = nullptr;
    ThumbPane* m_thumbs = nullptr;
    std::vector<QAction*> m_actions;
    QFileSystemWatcher* m_watcher = nullptr;
    // The host wants the window back while a refresh reads: the refresh stops at its next file.
    bool m_stopReading = false;
    // The last refresh could not open the folder's catalog: nothing is listed or reflected.
    bool m_unlisted = false;
    QTimer* m_scanSoon = nullptr;
    QTimer* m_listWatch = nullptr;
    QTimer* m_fileCheck = nullptr;
    std::map<std::string, Item> m_items;
    std::map<std::string, Seen> m_known;
    std::map<std::string, Seen> m_settling;
};

void announceUndo()
{
    const std::string caption = kvessa::undoCaption(kvessa::readUndoRecord());
    for (FolderView* v : liveViews()) v->setUndoCaption(caption);
}

void followChanges(const std::vector<std::string>& paths)
{
    const std::set<FolderView*> views = liveViews();
    for (FolderView* v : views)
        if (liveViews().count(v)) v->follow(paths);
}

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
