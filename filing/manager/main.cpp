// Kvessa, the filing manager: a folder tree beside the main view and the work pane, both made by
// the folder view component Q7RMVIEW (loaded by file name from the program's folder), an
// application bar of the output functions, menus, a tool bar and a status line. One manager runs
// at a time: a second start hands its command line to the first, raises it and ends. The window
// shows before the views read their folders; the place, the pane sizes, the panes' folders and
// modes are kept for the next start.

#include "filing/manager/kvessa.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Q7RMMCOM/zuvwindows.h"
#include "companions/Q7RMTTWN/q7rmttwn.h"
#include "companions/Q7RMVSCN/q7rmvscn.h"
#include "companions/Q7RMVSCN/vessascanenv.h"
#include "desk/applink/q7rmmcon.h"
#include "filing/control/zuvcopy.h"
#include "filing/control/zuvmanage.h"
#include "filing/dialogs/q7rmsenv.h"
#include "filing/folderview/ftphost.h"
#include "ftp/shellfolder/kvraftp.h"
#include "imaging/family/D7IDODAZ/zovprt.h"
#include "imaging/thumbnails/zuvlead.h"
#include "imaging/thumbnails/zuvmof.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/fileops/fileops.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/paths/samples.h"
#include "platform/registry/registry.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"
#include "platform/ui/toolpictures.h"

#include <QAbstractItemView>
#include <QActionGroup>
#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QDir>
#include <QDragEnterEvent>
#include <QFileInfo>
#include <QFileDialog>
#include <QFileSystemWatcher>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QMimeData>
#include <QProcess>
#include <QProgressDialog>
#include <QScreen>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStatusBar>
#include <QRegularExpression>
#include <QDialog>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>
#include <QUrl>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

namespace fs = std::filesystem;

const CLSID kKvpClass = kv::com::guid("{202C7872-8030-4692-99CC-A7BDD4040F1E}");
const char* const kTitle = "Kelvara Pro Veduriz";
// How soon a hand-over to a pane still at work tries again.
constexpr int kBusyRetryMs = 50;

// The classes the filing layer creates by class id (the KVP class, the FTP folder): registered
// from the program's folder when the registration is missing or names a module that is gone.
void registerCompanions()
{
    kv::com::registerServerIfMissing(kKvpClass, "kvpcom.so");
    kv::com::registerServerIfMissing(CLSID_FtpShellFolder, "KvraFTP.so");
}

// The FTP hosts as the FTP folder lists them (none when it is not there).
QStringList ftpHostNames(HMODULE component)
{
    auto names = component ? reinterpret_cast<decltype(&KvessaFtpHostNames)>(GetProcAddress(component, "KvessaFtpHostNames"))
                           : nullptr;
    QStringList out;
    unsigned long needed = 0;
    if (!names || names(nullptr, 0, &needed) == REGDB_E_CLASSNOTREG || needed == 0) return out;
    std::vector<char> all(needed);
    if (names(all.data(), static_cast<unsigned long>(all.size()), &needed) != S_OK) return out;
    for (const char* p = all.data(); *p; p += std::strlen(p) + 1)
        out << QString::fromUtf8(p);
    return out;
}

IKvessaView* makeView(PFN_DllGetClassObject getClass)
{
    IClassFactory* factory = nullptr;
    if (getClass(CLSID_KvessaFolderView, IID_IClassFactory, reinterpret_cast<void**>(&factory)) != S_OK || !factory)
        return nullptr;
    IKvessaView* view = nullptr;
    factory->CreateInstance(nullptr, IID_IKvessaView, reinterpret_cast<void**>(&view));
    factory->Release();
    return view;
}

IKvessaViewHost* hostOf(IKvessaView* view)
{
    IKvessaViewHost* host = nullptr;
    if (!view || view->QueryInterface(IID_IKvessaViewHost, reinterpret_cast<void**>(&host)) != S_OK) return nullptr;
    return host;
}

std::string folderOf(IKvessaView* view)
{
    char folder[4096] = {};
    if (!view || view->GetFolder(folder, sizeof folder) != S_OK) return {};
    return folder;
}

std::vector<std::string> selectionOf(IKvessaView* view)
{
    std::vector<std::string> out;
    IKvessaViewHost* host = hostOf(view);
    if (!host) return out;
    unsigned long count = 0;
    host->GetSelection(nullptr, 0, &count);
    std::vector<char> all(count * 4097 + 2);
    if (host->GetSelection(all.data(), static_cast<unsigned long>(all.size()), &count) == S_OK)
        for (const char* p = all.data(); *p; p += std::strlen(p) + 1)
            out.emplace_back(p);
    host->Release();
    return out;
}

QString q(const std::string& s) { return QString::fromStdString(s); }
std::string s(const QString& q) { return q.toStdString(); }

// Starts the document desk (the paper view) beside this program; says so when it cannot.
bool startDesk()
{
    const QString desk = QCoreApplication::applicationDirPath() + "/KvraMan";
    if (!QFileInfo::exists(desk) || !QProcess::startDetached(desk, {})) {
        kv::ui::messageBox("ペーパービューを表示できません。", kTitle, MB_OK | MB_ICONEXCLAMATION);
        return false;
    }
    return true;
}

// The manager's own values under the filing settings key.
std::string settingsKey()
{
    char key[260] = {};
    return ZuvCom_GetRegKey(kZuvDesk, HKEY_CURRENT_USER, key) == 0 ? std::string(key) : std::string();
}
std::string readText(const char* name)
{
    auto v = kv::registry::readString(kv::registry::Hive::CurrentUser, settingsKey(), name);
    return v ? *v : std::string();
}
int readNumber(const char* name, int def)
{
    auto v = kv::registry::readDword(kv::registry::Hive::CurrentUser, settingsKey(), name);
    return v ? static_cast<int>(*v) : def;
}
void writeText(const char* name, const std::string& value)
{
    (void)kv::registry::writeString(kv::registry::Hive::CurrentUser, settingsKey(), name, value);
}
void writeNumber(const char* name, int value)
{
    (void)kv::registry::writeDword(kv::registry::Hive::CurrentUser, settingsKey(), name, static_cast<uint32_t>(value));
}

// What a view tells its host: the undo item's caption, the status line. Both panes report to
// one status line: it shows what the pane the person works in said last, so the empty work pane
// does not overwrite the main view's file count.
class Browser final : public IKvessaBrowser {
public:
    explicit Browser(QMainWindow* window) : m_window(window) {}
    // Whether the status line follows this browser's view now.
    std::function<bool()> followed;
    // The window's answer to folders made or removed through the view.
    std::function<void(const std::string&)> foldersChanged;
    void UndoChanged(const char* caption) override { m_undo = caption ? caption : ""; }
    void FoldersChanged(const char* folder) override
    {
        if (foldersChanged && folder) foldersChanged(folder);
    }
    void SetStatusText(const char* text) override
    {
        m_status = QString::fromUtf8(text ? text : "");
        if (!followed || followed()) showStatus();
    }
    void showStatus() { m_window->statusBar()->showMessage(m_status); }

private:
    QMainWindow* m_window;
    std::string m_undo;
    QString m_status;
};

QWidget* paneBox(QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    return box;
}

// Tree entries: the folder in PathRole, what the entry stands for in KindRole.
constexpr int kPathRole = Qt::UserRole;
constexpr int kKindRole = Qt::UserRole + 1;
enum EntryKind { kFolder = 0, kTopFolder, kTrash, kFtpRoot, kFtpHost, kPlaceholder, kFtpFolder };
// Whether a folder entry has been opened (its children listed from the folder).
constexpr int kOpenedRole = Qt::UserRole + 2;
// An FTP entry's host (its folder below the host's top is in PathRole).
constexpr int kHostRole = Qt::UserRole + 3;

// Files and folders dropped on a tree folder: moved, or copied with Ctrl, with their catalog rows.
// A drag that rests on a folder for a moment opens it, so that a drop can go into one of its
// sub-folders: the entry unfolds and becomes the tree's current one, and a drag from another
// program shows the folder in the view too. A drag from one of this window's panes leaves the
// panes as they are: the pane it started from would be emptied under it, which ends the drag.
class FolderTree : public QTreeWidget {
public:
    static constexpr int kRestMs = 1000;
    std::function<void(const std::vector<std::string>&, const std::string&, bool)> dropped;
    std::function<void(QTreeWidgetItem*)> rested;
    explicit FolderTree(QWidget* parent) : QTreeWidget(parent)
    {
        setAcceptDrops(true);
        setDragEnabled(true);
        setDropIndicatorShown(true);
        setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
        m_rest.setSingleShot(true);
        m_rest.setInterval(kRestMs);
        QObject::connect(&m_rest, &QTimer::timeout, this, [this] { restOn(); });
    }
    // The resting time of the drag now over an entry ends at once (it may have run out already);
    // false when no drag rests on an entry.
    bool endRest()
    {
        if (!m_restingOn.isValid()) return false;
        if (m_rest.isActive()) {
            m_rest.stop();
            restOn();
        }
        return true;
    }

protected:
    QMimeData* mimeData(const QList<QTreeWidgetItem*>& items) const override
    {
        auto* mime = new QMimeData;
        QList<QUrl> urls;
        for (QTreeWidgetItem* item : items)
            if (item->data(0, kKindRole).toInt() == kFolder) urls << QUrl::fromLocalFile(item->data(0, kPathRole).toString());
        mime->setUrls(urls);
        return mime;
    }
    QStringList mimeTypes() const override { return {QStringLiteral("text/uri-list")}; }
    Qt::DropActions supportedDropActions() const override { return Qt::MoveAction | Qt::CopyAction; }
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
        else e->ignore();
    }
    void dragMoveEvent(QDragMoveEvent* e) override
    {
        QTreeWidgetItem* item = itemAt(e->position().toPoint());
        const int kind = item ? item->data(0, kKindRole).toInt() : -1;
        const bool folder = kind == kFolder || kind == kTopFolder;
        // The resting time starts again whenever the drag moves onto another entry.
        const QPersistentModelIndex at = folder ? QPersistentModelIndex(indexFromItem(item)) : QPersistentModelIndex();
        if (at != m_restingOn || !folder) {
            m_restingOn = at;
            m_restFromHere = e->source() != nullptr;
            if (folder && e->mimeData()->hasUrls()) m_rest.start();
            else m_rest.stop();
        }
        if (!e->mimeData()->hasUrls() || !folder) {
            e->ignore();
            return;
        }
        e->setDropAction(e->modifiers() & Qt::ControlModifier ? Qt::CopyAction : Qt::MoveAction);
        e->accept();
    }
    void dragLeaveEvent(QDragLeaveEvent* e) override
    {
        stopResting();
        QTreeWidget::dragLeaveEvent(e);
    }
    void dropEvent(QDropEvent* e) override
    {
        stopResting();
        QTreeWidgetItem* item = itemAt(e->position().toPoint());
        if (!item || !e->mimeData()->hasUrls() || !dropped) return;
        std::vector<std::string> paths;
        for (const QUrl& u : e->mimeData()->urls())
            if (u.isLocalFile()) paths.push_back(s(u.toLocalFile()));
        const bool copy = e->modifiers() & Qt::ControlModifier;
        e->setDropAction(copy ? Qt::CopyAction : Qt::MoveAction);
        e->accept();
        dropped(paths, s(item->data(0, kPathRole).toString()), copy);
    }

private:
    void stopResting()
    {
        m_rest.stop();
        m_restingOn = QPersistentModelIndex();
    }
    // The entry may have gone meanwhile (a folder removed outside): then nothing opens.
    void restOn()
    {
        QTreeWidgetItem* item = m_restingOn.isValid() ? itemFromIndex(m_restingOn) : nullptr;
        if (!item) return;
        item->setExpanded(true);
        setCurrentItem(item);
        if (rested && !m_restFromHere) rested(item);
    }

    QTimer m_rest;
    QPersistentModelIndex m_restingOn;
    bool m_restFromHere = false;
};

// A button of the application bar: a click hands over the selected files, a drop the dropped.
class OutputButton : public QToolButton {
public:
    std::function<void(const std::vector<std::string>&)> droppedFiles;
    explicit OutputButton(QWidget* parent) : QToolButton(parent) { setAcceptDrops(true); }

protected:
    void dragEnterEvent(QDragEnterEvent* e) override
    {
        if (e->mimeData()->hasUrls()) e->acceptProposedAction();
    }
    void dropEvent(QDropEvent* e) override
    {
        std::vector<std::string> paths;
        for (const QUrl& u : e->mimeData()->urls())
            if (u.isLocalFile()) paths.push_back(s(u.toLocalFile()));
        e->acceptProposedAction();
        if (droppedFiles && !paths.empty()) droppedFiles(paths);
    }
};

struct OutputFunction {
    int32_t kind = 0, format = 0;
    int reflect = 0, convert = 0;
    std::string program, name;
};

// The name of a fixed output function whose entry names none.
std::string kindName(int32_t kind)
{
    switch (kind) {
    case 256: return "印刷";
    case 1024: return "FAX";
    case 2048: return "メール";
    case 512: return "OCR";
    case 0x8000: return "名刺認識";
    case 1280: return "サーバ登録";
    default: return "出力";
    }
}

// The pages of a file as the image-file service reads them; 1 for a file it cannot read (a
// program's own document, handed over as it is).
int pagesOf(const std::string& path)
{
    short pages = 0;
    return zuv_GetFileInf(path.c_str(), 0, &pages, nullptr, nullptr) == 0 && pages > 0 ? pages : 1;
}

// Hands files to an output function of the application link: 0 when it took them. Each file goes
// with its own page count. Mail, recognition and programs take image files one at a time in the
// link's image-file form (its document form reads desk documents only).
int sendToOutput(const OutputFunction& f, const std::vector<std::string>& files)
{
    if (files.empty()) return -1;
    std::vector<int> pages;
    for (const std::string& file : files) pages.push_back(pagesOf(file));
    switch (f.kind) {
    case 256:   // print
    case 1024: { // FAX
        std::vector<IMAGE_PRT_INFO> entries(files.size());
        for (size_t i = 0; i < files.size(); ++i) {
            entries[i] = IMAGE_PRT_INFO{};
            std::snprintf(entries[i].path, sizeof entries[i].path, "%s", files[i].c_str());
            entries[i].pageCount = pages[i];
            entries[i].currentPage = 1;
        }
        const std::string caller = kTitle;
        CZovPrt printer;
        return int(printer.ZovPrint(nullptr, 0, entries.data(), entries.size(), f.kind == 1024 ? 1 : 0, &caller));
    }
    case 2048: {
        CZovMail mail;
        for (size_t i = 0; i < files.size(); ++i)
            if (const int r = mail.zov_SendDoc(nullptr, files[i].c_str(), 1, pages[i], 1, f.format, f.convert); r < 0) return r;
        return 0;
    }
    case 512:
    case 0x8000: {
        CZovOCR ocr;
        return ocr.DoRec(nullptr, f.kind, files.front().c_str(), pages.front(), 1, 1);
    }
    case 1280: {
        std::vector<CON_FILE> records(files.size());
        std::memset(records.data(), 0, records.size() * sizeof(CON_FILE));
        for (size_t i = 0; i < files.size(); ++i) {
            std::snprintf(records[i].path, sizeof records[i].path, "%s", files[i].c_str());
            records[i].currentPage = 1;
            records[i].pageCount = pages[i];
        }
        CZovFTP ftp;
        return ftp.ZovDoFTP(nullptr, records.data(), uint32_t(records.size()));
    }
    case 4096: {
        for (size_t i = 0; i < files.size(); ++i)
            if (ZovDoApp(nullptr, f.program.c_str(), files[i].c_str(), 1, pages[i], f.format, 1, f.reflect, f.convert) < 0)
                return -1;
        return 0;
    }
    default:
        return -1;
    }
}

class ManagerWindow : public QMainWindow {
public:
    ManagerWindow(HMODULE component, PFN_DllGetClassObject getClass)
        : m_component(component), m_getClass(getClass), m_mainBrowser(this), m_workBrowser(this)
    {
        CZuvCommon common;
        setWindowTitle(QString::fromUtf8(common.GetWindowTitle(0)));
        m_split = new QSplitter(Qt::Horizontal, this);
        m_tree = new FolderTree(m_split);
        m_tree->setHeaderHidden(true);
        m_tree->setObjectName("folderTree");
        m_mainStack = new QStackedWidget(m_split);
        m_mainBox = paneBox(m_mainStack);
        m_ftpBox = paneBox(m_mainStack);
        m_mainStack->addWidget(m_mainBox);
        m_mainStack->addWidget(m_ftpBox);
        m_workBox = paneBox(m_split);
        m_split->setStretchFactor(0, 0);
        m_split->setStretchFactor(1, 1);
        m_split->setStretchFactor(2, 1);
        setCentralWidget(m_split);
        // A first size that shows the tree and both panes, centred; a saved place replaces it.
        // Never smaller than that: the list's columns need the width.
        resize(1000, 700);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            const QPoint centred = area.center() - QPoint(width() / 2, height() / 2);
            move(std::max(centred.x(), area.left()), std::max(centred.y(), area.top()));
        }
        m_folderLabel = new QLabel(this);
        m_countLabel = new QLabel(this);
        statusBar()->addPermanentWidget(m_countLabel);
        statusBar()->addPermanentWidget(m_folderLabel);
        m_watcher = new QFileSystemWatcher(this);
        QObject::connect(m_watcher, &QFileSystemWatcher::directoryChanged, this, [this](const QString& dir) {
            followFolder(s(dir));
        });
        QObject::connect(m_tree, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) { fillChildren(item); });
        QObject::connect(m_tree, &QTreeWidget::itemActivated, this, [this](QTreeWidgetItem* item) { openEntry(item); });
        QObject::connect(m_tree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) { openEntry(item); });
        m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
        QObject::connect(m_tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
            QTreeWidgetItem* item = m_tree->itemAt(at);
            if (item) ftpFolderMenu(item, m_tree->viewport()->mapToGlobal(at));
        });
        QObject::connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) { renamed(item); });
        m_tree->dropped = [this](const std::vector<std::string>& paths, const std::string& folder, bool copy) {
            fileOperation(copy ? 0 : 1, paths, folder);
        };
        m_tree->rested = [this](QTreeWidgetItem* item) { openEntry(item); };
        QObject::connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
            if (!now) return;
            IKvessaView* before = active();
            if (m_workBox->isAncestorOf(now)) m_workFocused = true;
            else if (m_mainStack->isAncestorOf(now)) m_workFocused = false;
            if (active() != before) (active() == m_work ? m_workBrowser : m_mainBrowser).showStatus();
            updateStatus();
        });
        // The FTP pane shown in the main view's place speaks for it meanwhile.
        m_mainBrowser.followed = [this] { return active() == m_main && !ftpShown(); };
        m_workBrowser.followed = [this] { return active() == m_work; };
        m_mainBrowser.foldersChanged = m_workBrowser.foldersChanged = [this](const std::string& f) { foldersMade(f); };
        auto* statusTimer = new QTimer(this);
        QObject::connect(statusTimer, &QTimer::timeout, this, [this] { updateStatus(); });
        statusTimer->start(500);
        buildMenus();
        buildAppBar();
        restorePlace();
    }

    bool makeViews()
    {
        m_main = makeView(m_getClass);
        m_work = makeView(m_getClass);
        if (!m_main || !m_work) return false;
        auto attach = [](IKvessaView* view, IKvessaBrowser* browser) {
            if (IKvessaViewHost* host = hostOf(view)) {
                host->SetBrowser(browser);
                host->Release();
            }
        };
        attach(m_main, &m_mainBrowser);
        attach(m_work, &m_workBrowser);
        // Each pane in the order it had at the last close, before it lists its first folder.
        for (bool work : {false, true})
            if (IKvessaViewHost* host = hostOf(work ? m_work : m_main)) {
                host->SetSortOrder(readNumber(work ? "Kvessa Work Sort" : "Kvessa Main Sort", kKvessaSortName),
                                   readNumber(work ? "Kvessa Work Sort Descending" : "Kvessa Main Sort Descending", 0));
                host->Release();
            }
        // Every filing setting the panes and the filing layer read exists from here on.
        CheckAllRegKeysExist();
        buildTree();
        std::string mainFolder = readText("Kvessa Main Folder");
        const bool mainTrash = readNumber("Kvessa Main Trash", 0) == 1;
        std::error_code ec;
        if (!mainTrash && !fs::is_directory(mainFolder, ec)) mainFolder = kvessa::paneFolder("View Folder", "Sample");
        // A new user's filed folder starts with the sample documents.
        {
            const std::string filed = kvessa::paneFolder("View Folder", "Sample");
            if (kv::paths::samePath(filed, kv::paths::dataDir() / "Sample"))
                kv::paths::seedSamples(filed, "filing");
        }
        std::string workFolder = readText("Kvessa Work Folder");
        if (!fs::is_directory(workFolder, ec)) workFolder = kvessa::paneFolder("Pane View Folder", "work");
        showIn(false, mainTrash ? std::string() : mainFolder, mainTrash);
        showIn(true, workFolder, false);
        return true;
    }

    void shutdown()
    {
        m_hostsWatch.reset();
        savePlace();
        // The file view was the screen shown last (the desk writes 1 at its own close).
        writeNumber("EndWindow", 0);
        closeFtpView();
        for (IKvessaView* v : {m_main, m_work}) {
            if (!v) continue;
            v->DestroyViewWindow();
            v->Release();
        }
        m_main = m_work = nullptr;
    }

    kvessa::ManagerPanes panes() { return {m_main, m_work}; }

    // The command line of this start or of a second one.
    void apply(const kvessa::CommandLine& line)
    {
        // A second start can hand its folder over while the main view still reads the last one
        // (the refresh pumps events, this handler among them): the view stops reading, and the
        // hand-over waits for it to unwind.
        const bool shows = line.trash || line.desktop || !line.folder.empty() || !line.file.empty();
        if (shows && m_main && atWork(m_main)) {
            (void)m_main->DestroyViewWindow();  // asks the refresh to stop; the window stays
            QTimer::singleShot(kBusyRetryMs, this, [this, line] { apply(line); });
            return;
        }
        if (!line.displayName.empty()) setWindowTitle(QString::fromUtf8(kTitle) + " - " + q(line.displayName));
        if (line.trash) showIn(false, {}, true);
        else if (line.desktop) showIn(false, desktopFolder(), false);
        else if (!line.folder.empty()) {
            if (!showIn(false, line.folder, false)) missingFolder(line.folder);
        } else if (!line.missingFolder.empty()) {
            missingFolder(line.missingFolder);
        } else if (!line.file.empty()) {
            showIn(false, fs::path(line.file).parent_path().string(), false);
            if (IKvessaViewHost* host = hostOf(m_main)) {
                std::string one = line.file + '\0' + '\0';
                host->SelectPaths(one.c_str());
                host->Release();
            }
        }
        if (line.scan) QTimer::singleShot(0, this, [this] { scan(); });
    }

    // Said once a hand-over has been answered: a second start does not wait on the box.
    void missingFolder(const std::string& folder)
    {
        QTimer::singleShot(0, this, [folder] {
            kv::ui::messageBox("フォルダが見つかりません。\n" + folder, kTitle, MB_OK | MB_ICONEXCLAMATION);
        });
    }

    LRESULT answer(const kv::ipc::Message& m)
    {
        const std::string text(reinterpret_cast<const char*>(m.data.data()), m.data.size());
        switch (m.msg) {
        case WM_CLOSE:
            QTimer::singleShot(0, this, &QWidget::close);
            return 0;
        case kvessa::kMsgRaise:
            if (isMinimized()) showNormal();
            raise();
            activateWindow();
            // A progress or a question the window shows stays in front of it.
            for (QDialog* dialog : findChildren<QDialog*>())
                if (dialog->isVisible()) dialog->raise();
            m_raised++;
            return m_raised;
        case kvessa::kMsgCommandLine: {
            std::vector<std::string> args;
            for (size_t at = 0; at < text.size();) {
                const size_t end = text.find('\0', at);
                args.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
                if (end == std::string::npos) break;
                at = end + 1;
            }
            // The start that handed its command line over has its answer at once: the folder it
            // names is read afterwards, not while that start waits (and gives up) on a long read.
            QTimer::singleShot(0, this, [this, line = kvessa::parseCommandLine(args)] { apply(line); });
            return 1;
        }
        case kvessa::kMsgScanRequest:
            QTimer::singleShot(0, this, [this] { scan(); });
            return 1;
        case kvessa::kMsgPaperView:
            QTimer::singleShot(0, this, [this] { paperView(); });
            return 1;
        case kvessa::kMsgTreeChanged:
            followFolder({});
            return 1;
        case kvessa::kMsgShowFolder:
            return showIn(false, text, false) ? 1 : 0;
        case kvessa::kMsgOutputsChanged:
            buildAppBar();
            return 1;
        case kvessa::kMsgTreeOpen:
            return treeOpen(m.wParam == 1, text) ? 1 : 0;
        case kvessa::kMsgPaneFolder: {
            IKvessaView* v = m.wParam == 1 ? m_work : m_main;
            if (text.empty()) return (m.wParam == 1 ? m_workTrash : m_mainTrash) ? 1 : 0;
            const std::string shown = folderOf(v);
            std::error_code ec;
            return !shown.empty() && fs::equivalent(shown, text, ec) ? 1 : 0;
        }
        case kvessa::kMsgAppBarClick:
            for (auto& [button, f] : m_outputs)
                if (f.kind == m.lParam) {
                    button->click();
                    return 1;
                }
            return 0;
        case kvessa::kMsgStatusFiles: {
            static const QRegularExpression count(QStringLiteral("^(\\d+) 個のファイル"));
            const QRegularExpressionMatch found = count.match(statusBar()->currentMessage());
            return found.hasMatch() ? found.captured(1).toLongLong() : -1;
        }
        case kvessa::kMsgStatusSelected: {
            static const QRegularExpression count(QStringLiteral("^(\\d+) 個選択$"));
            const QRegularExpressionMatch found = count.match(m_countLabel->text());
            return m_countLabel->isVisible() && found.hasMatch() ? found.captured(1).toLongLong() : -1;
        }
        case kvessa::kMsgStatusShows: {
            const QString shown = q(text);
            const bool folderPart = m_folderLabel->isVisible() && m_folderLabel->text() == shown;
            return statusBar()->currentMessage() == shown || folderPart ? 1 : 0;
        }
        case kvessa::kMsgWindowGrab:
            return grab().save(QString::fromUtf8(text.c_str()), "PNG") ? 1 : 0;
        case kvessa::kMsgViewMode: {
            QAction* a = modeAction(m.wParam == 1, int(m.lParam));
            if (!a) return 0;
            a->trigger();
            return 1;
        }
        case kvessa::kMsgTreeRename: {
            const size_t nul = text.find('\0');
            if (nul == std::string::npos) return 0;
            QTreeWidgetItem* item = revealFolder(text.substr(0, nul));
            if (!item || item->data(0, kKindRole).toInt() != kFolder) return 0;
            item->setText(0, q(text.substr(nul + 1)));
            return 1;
        }
        case kvessa::kMsgTreeNewFolder: {
            QTreeWidgetItem* item = revealFolder(text);
            if (!item) return 0;
            m_tree->setCurrentItem(item);
            m_tree->setFocus();
            return newFolder(false) ? 1 : 0;
        }
        case kvessa::kMsgTreeDrop: {
            const std::vector<std::string> parts = nulSeparated(text);
            if (parts.size() < 2) return 0;
            QTreeWidgetItem* item = revealFolder(parts.front());
            if (!item || !m_tree->dropped) return 0;
            m_tree->dropped({parts.begin() + 1, parts.end()}, s(item->data(0, kPathRole).toString()), m.wParam == 1);
            return 1;
        }
        case kvessa::kMsgTreeDragOver: {
            const std::vector<std::string> parts = nulSeparated(text);
            QTreeWidgetItem* item = parts.size() < 2 ? nullptr : entryInSight(parts.front());
            if (!item) return 0;
            m_tree->scrollToItem(item);
            const QPoint at = m_tree->visualItemRect(item).center();
            const Qt::KeyboardModifiers keys = m.wParam == 1 ? Qt::ControlModifier : Qt::NoModifier;
            const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
            QWidget* onto = m_tree->viewport();
            if (!m_heldDrag) {
                // What another program's drag carries: the files.
                auto mime = std::make_unique<QMimeData>();
                QList<QUrl> urls;
                for (auto p = parts.begin() + 1; p != parts.end(); ++p) urls << QUrl::fromLocalFile(q(*p));
                mime->setUrls(urls);
                QDragEnterEvent enter(at, actions, mime.get(), Qt::LeftButton, keys);
                QCoreApplication::sendEvent(onto, &enter);
                if (!enter.isAccepted()) return 0;
                m_heldDrag = std::move(mime);
            }
            m_heldAt = at;
            m_heldKeys = keys;
            QDragMoveEvent move(at, actions, m_heldDrag.get(), Qt::LeftButton, keys);
            move.accept();
            QCoreApplication::sendEvent(onto, &move);
            return move.isAccepted() ? 1 : 0;
        }
        case kvessa::kMsgTreeShows: {
            const QTreeWidgetItem* entry = text.empty() ? m_trashItem : entryOf(text);
            // wParam 1: only when the entry is the tree's current one.
            if (m.wParam == 1) return entry && m_tree->currentItem() == entry ? 1 : 0;
            return entry ? 1 : 0;
        }
        case kvessa::kMsgFtpTreeShows: {
            const size_t nul = text.find('\0');
            const std::string host = text.substr(0, nul), path = nul == std::string::npos ? std::string() : text.substr(nul + 1);
            const QTreeWidgetItem* entry = ftpEntryOf(host, path);
            // wParam 1: only when the entry is the tree's current one.
            if (m.wParam == 1) return entry && m_tree->currentItem() == entry ? 1 : 0;
            return entry ? 1 : 0;
        }
        case kvessa::kMsgScreenPlace:
            return screenPlace(int(m.wParam), text);
        case kvessa::kMsgFtpPaneLists: {
            const std::string rows = "\n" + ftpRows();
            return rows.find("\n" + text + "\t") != std::string::npos ? 1 : 0;
        }
        case kvessa::kMsgTreeDragRest:
            return m_tree->endRest() ? 1 : 0;
        case kvessa::kMsgTreeDragEnd: {
            if (!m_heldDrag) return 0;
            const std::unique_ptr<QMimeData> mime = std::move(m_heldDrag);
            if (m.wParam != 1) {
                QDragLeaveEvent leave;
                QCoreApplication::sendEvent(m_tree->viewport(), &leave);
                return 1;
            }
            QDropEvent drop(QPointF(m_heldAt), Qt::CopyAction | Qt::MoveAction, mime.get(), Qt::LeftButton, m_heldKeys);
            QCoreApplication::sendEvent(m_tree->viewport(), &drop);
            return drop.isAccepted() ? 1 : 0;
        }
        case kvessa::kMsgSort: {
            const bool work = m.wParam == 1;
            (work ? m_workBox : m_mainBox)->setFocus();
            m_workFocused = work;
            QAction* column = nullptr;
            for (QAction* a : m_sortColumns->actions())
                if (a->data().toInt() == int(m.lParam & 0xFF)) column = a;
            if (!column) return 0;
            column->trigger();
            m_sortOrders->actions().at((m.lParam & 0x100) ? 1 : 0)->trigger();
            return 1;
        }
        case kvessa::kMsgPaneOrder: {
            const std::vector<std::string> order = listOrder(m.wParam == 1 ? m_work : m_main);
            const auto at = std::find(order.begin(), order.end(), text);
            return at == order.end() ? 0 : LRESULT(at - order.begin() + 1);
        }
        case kvessa::kMsgPaneDrag:
            return dragSelection(m.wParam == 1, m.lParam) ? 1 : 0;
        case kvessa::kMsgTreeListsFtpHost: {
            const QString name = q(text);
            for (int i = 0; i < m_ftpItem->childCount(); ++i)
                if (m_ftpItem->child(i)->text(0) == name) return 1;
            return 0;
        }
        case WM_COMMAND: {
            const unsigned id = unsigned(m.wParam & 0xFFFF);
            if (id == kvessa::kKvessaCmdSettings) {
                // The dialog runs after the sender has its answer.
                QTimer::singleShot(0, this, [this] { settings(); });
                return 1;
            }
            if (auto it = m_commands.find(id); it != m_commands.end()) {
                QAction* a = it->second;
                QTimer::singleShot(0, this, [a] { a->trigger(); });
                return 1;
            }
            kvessa::ManagerPanes p = panes();
            return kvessa::answerMessage(p, m.msg, m.wParam, m.lParam, m.data);
        }
        default: {
            kvessa::ManagerPanes p = panes();
            return kvessa::answerMessage(p, m.msg, m.wParam, m.lParam, m.data);
        }
        }
    }

protected:
    void closeEvent(QCloseEvent* e) override
    {
        savePlace();
        QMainWindow::closeEvent(e);
    }

private:
    IKvessaView* active() { return m_workFocused && m_workBox->isVisible() ? m_work : m_main; }

    static std::string desktopFolder()
    {
        return s(QStandardPaths::writableLocation(QStandardPaths::DesktopLocation));
    }

    // ---- Panes ----

    // Shows the folder (or the trash) in a pane; false when it is not a folder.
    bool showIn(bool work, const std::string& folder, bool trash)
    {
        std::error_code ec;
        if (!trash && !fs::is_directory(folder, ec)) return false;
        IKvessaView* view = work ? m_work : m_main;
        if (!view) return false;
        if (!work) {
            closeFtpView();
            m_mainStack->setCurrentWidget(m_mainBox);
        }
        // A pane still at work on its window shows the folder once that work has unwound.
        if (view->DestroyViewWindow() == E_PENDING) {
            QTimer::singleShot(kBusyRetryMs, this, [this, work, folder, trash] { showIn(work, folder, trash); });
            return true;
        }
        const char* value = work ? "Pane View Folder" : "View Folder";
        const int kind = kvessa::settingInt(work ? "WorkFileMode" : "DSPFILEKIND", 1);
        const std::string shown = trash ? std::string() : fs::absolute(folder, ec).lexically_normal().string();
        // The folder to be read is named while it is read, not the one left behind.
        if (view == active() && !ftpShown())
            m_folderLabel->setText(trash ? QString::fromUtf8("ごみ箱") : q(shown));
        view->CreateViewWindow(work ? m_workBox : m_mainBox, shown.c_str(), value, static_cast<unsigned long>(kind));
        (work ? m_workTrash : m_mainTrash) = trash;
        // The tree's highlight is on what the pane the person works in shows, whatever showed it
        // (the tree, a start with a folder, a hand-over): none where no entry leads there.
        if (view == active()) pointTreeAt(trash ? m_trashItem : revealFolder(shown));
        const int mode = readNumber(work ? "Kvessa Work Mode" : "Kvessa Main Mode", -1);
        if (mode >= 0) applyMode(work, mode);
        updateStatus();
        return true;
    }

    // Whether a pane is still at work on its window: a refresh or a command of its own runs
    // below this handler (the view greys F5 meanwhile).
    static bool atWork(IKvessaView* view)
    {
        IKvessaViewHost* host = hostOf(view);
        if (!host) return false;
        const bool busy = host->CommandState(kKvessaCmdRefresh) == S_FALSE;
        host->Release();
        return busy;
    }

    // A pane's order: the list column and 1 for descending.
    static std::pair<int, int> sortOf(IKvessaView* view)
    {
        int column = kKvessaSortName, descending = 0;
        if (IKvessaViewHost* host = hostOf(view)) {
            host->GetSortOrder(&column, &descending);
            host->Release();
        }
        return {column, descending};
    }
    void setSort(IKvessaView* view, int column, int descending)
    {
        if (IKvessaViewHost* host = hostOf(view)) {
            host->SetSortOrder(column, descending);
            host->Release();
        }
        saveSort();
    }
    // Kept at once: a header click, which the view handles alone, is kept when the window closes.
    void saveSort()
    {
        for (bool work : {false, true}) {
            IKvessaView* v = work ? m_work : m_main;
            if (!v) continue;
            const auto [column, descending] = sortOf(v);
            writeNumber(work ? "Kvessa Work Sort" : "Kvessa Main Sort", column);
            writeNumber(work ? "Kvessa Work Sort Descending" : "Kvessa Main Sort Descending", descending);
        }
    }

    void applyMode(bool work, int mode)
    {
        if (IKvessaViewHost* host = hostOf(work ? m_work : m_main)) {
            host->SetViewMode(mode);
            host->Release();
        }
        if (QAction* a = modeAction(work, mode)) a->setChecked(true);
    }

    QAction* modeAction(bool work, int mode)
    {
        for (QAction* a : (work ? m_workModes : m_mainModes)->actions())
            if (a->data().toInt() == mode) return a;
        return nullptr;
    }

    // The FTP pane's own menus ("FTPオプション") in the menu bar before ヘルプ while it shows:
    // each is brought up to date by the view as it opens, and its commands go to the view.
    void addFtpMenus()
    {
        removeFtpMenus();
        auto menus = m_component ? reinterpret_cast<decltype(&KvessaFtpMenus)>(GetProcAddress(m_component, "KvessaFtpMenus"))
                                 : nullptr;
        std::vector<ShellMenuItem> popups;
        if (!menus || !m_ftpView || menus(m_ftpView, &popups) != S_OK) return;
        for (const ShellMenuItem& popup : popups) {
            auto* menu = new QMenu(q(popup.text), this);
            const QString title = q(popup.text);
            QObject::connect(menu, &QMenu::aboutToShow, this, [this, menu, title] { fillFtpMenu(menu, title); });
            fillFtpMenu(menu, title);
            m_ftpMenus.push_back(menuBar()->insertMenu(m_helpMenu->menuAction(), menu));
        }
    }
    void fillFtpMenu(QMenu* menu, const QString& title)
    {
        auto menus = reinterpret_cast<decltype(&KvessaFtpMenus)>(GetProcAddress(m_component, "KvessaFtpMenus"));
        std::vector<ShellMenuItem> popups;
        if (!menus || !m_ftpView || menus(m_ftpView, &popups) != S_OK) return;
        menu->clear();
        for (const ShellMenuItem& popup : popups) {
            if (q(popup.text) != title) continue;
            for (const ShellMenuItem& item : popup.items) {
                if (item.text.empty()) {
                    menu->addSeparator();
                    continue;
                }
                QAction* a = menu->addAction(q(item.text));
                a->setEnabled(!item.grayed);
                a->setCheckable(item.checked);
                a->setChecked(item.checked);
                const unsigned id = item.id;
                QObject::connect(a, &QAction::triggered, this, [this, id] {
                    auto command = reinterpret_cast<decltype(&KvessaFtpMenuCommand)>(
                        GetProcAddress(m_component, "KvessaFtpMenuCommand"));
                    if (command && m_ftpView) command(m_ftpView, id);
                });
            }
        }
    }
    void removeFtpMenus()
    {
        for (QAction* a : m_ftpMenus) {
            menuBar()->removeAction(a);
            a->menu()->deleteLater();
        }
        m_ftpMenus.clear();
    }

    void closeFtpView()
    {
        removeFtpMenus();
        if (!m_ftpView) return;
        m_ftpView->DestroyViewWindow();
        m_ftpView->Release();
        m_ftpView = nullptr;
    }

    // Whether the FTP pane shows in the main view's place.
    bool ftpShown() const { return m_ftpView && m_mainStack->currentWidget() == m_ftpBox; }

    // The status line follows the pane the person works in. The FTP pane in the main view's place
    // reports for it: the text its view gives (the folder's place on the host, so the folder part
    // has nothing to add) and the rows selected in it.
    void updateStatus()
    {
        IKvessaView* v = active();
        const bool ftp = v == m_main && ftpShown();
        if (ftp) {
            const QString text = ftpStatusText();
            if (statusBar()->currentMessage() != text) statusBar()->showMessage(text);
            QTreeWidget* list = ftpList();
            m_countLabel->setText(QString::fromUtf8("%1 個選択").arg(list ? list->selectedItems().size() : 0));
        } else {
            // Back from the FTP pane: the local view's own text again.
            if (m_statusFtp) (v == m_work ? m_workBrowser : m_mainBrowser).showStatus();
            const bool trash = v == m_work ? m_workTrash : m_mainTrash;
            m_folderLabel->setText(trash ? QString::fromUtf8("ごみ箱") : q(folderOf(v)));
            m_countLabel->setText(QString::fromUtf8("%1 個選択").arg(selectionOf(v).size()));
        }
        m_folderLabel->setVisible(!ftp);
        m_statusFtp = ftp;
    }
    // The status text the FTP pane's view gave its browser.
    QString ftpStatusText() const
    {
        auto text = m_component ? reinterpret_cast<decltype(&KvessaFtpStatusText)>(
                                      GetProcAddress(m_component, "KvessaFtpStatusText"))
                                : nullptr;
        char out[1024] = {};
        if (!text || !m_ftpView || text(m_ftpView, out, sizeof out) != S_OK) return {};
        return QString::fromUtf8(out);
    }

    // The files a pane lists, in its list's order: every file selected for the reading, then the
    // selection given back.
    static std::vector<std::string> listOrder(IKvessaView* view)
    {
        IKvessaViewHost* host = hostOf(view);
        if (!host) return {};
        const std::vector<std::string> kept = selectionOf(view);
        unsigned long count = 0;
        view->GetItems(nullptr, 0, &count);
        std::vector<char> all(count * 4097 + 2);
        std::vector<std::string> order;
        if (view->GetItems(all.data(), static_cast<unsigned long>(all.size()), &count) == S_OK) {
            host->SelectPaths(all.data());
            order = selectionOf(view);
        }
        std::string back;
        for (const std::string& p : kept) back += p + '\0';
        back += '\0';
        host->SelectPaths(back.c_str());
        host->Release();
        return order;
    }

    // The selection of a pane dragged onto the other pane or onto the application bar.
    bool dragSelection(bool fromWork, LPARAM target)
    {
        IKvessaView* source = fromWork ? m_work : m_main;
        const std::vector<std::string> paths = selectionOf(source);
        if (paths.empty()) return false;
        QWidget* onto = nullptr;
        if (target == 0 || target == 1) {
            QWidget* box = fromWork ? m_mainBox : m_workBox;
            for (QAbstractItemView* pane : box->findChildren<QAbstractItemView*>())
                if (pane->isVisible() && pane->acceptDrops()) {
                    onto = pane->viewport();
                    break;
                }
        } else if (target == 3) {
            // The FTP pane shown in the main view's place: the drop uploads.
            if (m_ftpView && m_mainStack->currentWidget() == m_ftpBox)
                for (QWidget* w : m_ftpBox->findChildren<QWidget*>())
                    if (w->isVisible() && w->acceptDrops()) {
                        onto = w;
                        break;
                    }
        } else {
            for (auto& [button, f] : m_outputs)
                if (f.kind == target) {
                    onto = button;
                    break;
                }
        }
        if (!onto) return false;
        // What the view's own drag carries: the files and the mark of this program.
        QMimeData mime;
        QList<QUrl> urls;
        for (const std::string& p : paths) urls << QUrl::fromLocalFile(q(p));
        mime.setUrls(urls);
        mime.setData(kKvessaItemsMime, QByteArray::number(QCoreApplication::applicationPid()));
        const Qt::KeyboardModifiers keys = target == 1 ? Qt::ControlModifier : Qt::NoModifier;
        const QPoint at = onto->rect().center();
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, actions, &mime, Qt::LeftButton, keys);
        QCoreApplication::sendEvent(onto, &enter);
        if (!enter.isAccepted()) return false;
        // A move over a target that took the enter comes accepted, as the window system sends it.
        QDragMoveEvent move(at, actions, &mime, Qt::LeftButton, keys);
        move.accept();
        QCoreApplication::sendEvent(onto, &move);
        if (!move.isAccepted()) return false;
        QDropEvent drop(QPointF(at), actions, &mime, Qt::LeftButton, keys);
        QCoreApplication::sendEvent(onto, &drop);
        return drop.isAccepted();
    }

    // ---- Folder tree ----

    static std::vector<std::string> nulSeparated(const std::string& text)
    {
        std::vector<std::string> parts;
        for (size_t at = 0; at < text.size();) {
            const size_t end = text.find('\0', at);
            parts.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        return parts;
    }

    // The folder's tree entry when the user can see it (every entry above it unfolded), as a drag
    // can reach it; nothing is unfolded here.
    QTreeWidgetItem* entryInSight(const std::string& folder)
    {
        const QString path = q(folder);
        for (QTreeWidgetItemIterator it(m_tree); *it; ++it) {
            QTreeWidgetItem* item = *it;
            const int kind = item->data(0, kKindRole).toInt();
            if ((kind != kFolder && kind != kTopFolder) || item->data(0, kPathRole).toString() != path) continue;
            bool shown = true;
            for (QTreeWidgetItem* up = item->parent(); up && shown; up = up->parent()) shown = up->isExpanded();
            if (shown) return item;
        }
        return nullptr;
    }

    QTreeWidgetItem* addFolderEntry(QTreeWidgetItem* parent, const std::string& path, const QString& name, int kind)
    {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, name);
        item->setData(0, kPathRole, q(path));
        item->setData(0, kKindRole, kind);
        item->setToolTip(0, q(path));
        if (kind == kFolder) item->setFlags(item->flags() | Qt::ItemIsEditable | Qt::ItemIsDragEnabled);
        if (kind == kFolder || kind == kTopFolder) item->setFlags(item->flags() | Qt::ItemIsDropEnabled);
        if (hasSubfolders(path)) {
            auto* placeholder = new QTreeWidgetItem(item);
            placeholder->setData(0, kKindRole, kPlaceholder);
        }
        // Watched from the time it is listed: a folder made inside it gives the entry its expander
        // even before it was ever opened.
        watchFolder(path);
        return item;
    }

    void watchFolder(const std::string& path)
    {
        if (!m_watcher->directories().contains(q(path))) m_watcher->addPath(q(path));
    }

    // The folders the tree lists: not hidden ones, not the program's own (a name that starts with
    // "~"), and not an HTML document's page folder ("<name>.files" beside "<name>.htm"), which
    // goes with its document as the list shows it.
    static bool treeListed(const fs::directory_entry& e)
    {
        std::error_code ec;
        const std::string name = e.path().filename().string();
        if (name.empty() || name[0] == '.' || name[0] == '~' || !e.is_directory(ec)) return false;
        if (name.size() > 6 && kv::paths::equalsIgnoringCase(name.substr(name.size() - 6), ".files"))
            for (const char* extension : {".htm", ".html"})
                if (Check_MOFW(kv::paths::changeExtension(e.path().string(), extension).c_str()) == 1) return false;
        return true;
    }

    static bool hasSubfolders(const std::string& path)
    {
        std::error_code ec;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            if (treeListed(*it)) return true;
        return false;
    }

    static std::vector<std::string> subfolders(const std::string& path)
    {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
            if (treeListed(*it)) out.push_back(it->path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    // The children of a folder entry listed from the folder: when it is opened (expanded, or on the
    // way to a folder below it), whether or not it had an expander then, and again when the folder
    // changes (entries of folders that stay keep their own children and state).
    void fillChildren(QTreeWidgetItem* item)
    {
        const int kind = item->data(0, kKindRole).toInt();
        if (kind == kFtpHost || kind == kFtpFolder) return fillFtpChildren(item);
        if (kind != kFolder && kind != kTopFolder) return;
        const std::string path = s(item->data(0, kPathRole).toString());
        item->setData(0, kOpenedRole, true);
        const std::vector<std::string> names = subfolders(path);
        const QSignalBlocker block(m_tree);
        for (int i = item->childCount() - 1; i >= 0; --i) {
            const QTreeWidgetItem* child = item->child(i);
            const std::string name = s(child->text(0));
            if (child->data(0, kKindRole).toInt() == kPlaceholder ||
                !std::binary_search(names.begin(), names.end(), name))
                delete item->takeChild(i);
        }
        for (const std::string& name : names) {
            bool known = false;
            for (int i = 0; i < item->childCount() && !known; ++i) known = s(item->child(i)->text(0)) == name;
            if (!known) addFolderEntry(item, (fs::path(path) / name).string(), q(name), kFolder);
        }
        item->sortChildren(0, Qt::AscendingOrder);
        watchFolder(path);
    }

    // An FTP entry's folders, listed from the server when it is first expanded.
    void fillFtpChildren(QTreeWidgetItem* item)
    {
        const bool first = item->childCount() == 1 && item->child(0)->data(0, kKindRole).toInt() == kPlaceholder;
        if (!first) return;
        const QSignalBlocker block(m_tree);
        delete item->takeChild(0);
        auto names = m_component ? reinterpret_cast<decltype(&KvessaFtpFolderNames)>(
                                       GetProcAddress(m_component, "KvessaFtpFolderNames"))
                                 : nullptr;
        if (!names) return;
        const QByteArray host = item->data(0, kHostRole).toString().toUtf8();
        const std::string path = s(item->data(0, kPathRole).toString());
        QApplication::setOverrideCursor(Qt::WaitCursor);
        unsigned long needed = 0;
        std::vector<char> all;
        HRESULT hr = names(host.constData(), path.c_str(), nullptr, 0, &needed);
        if (hr == S_FALSE && needed > 0) {
            all.resize(needed);
            hr = names(host.constData(), path.c_str(), all.data(), needed, &needed);
        }
        QApplication::restoreOverrideCursor();
        if (hr != S_OK) return;
        for (const char* n = all.data(); *n; n += std::strlen(n) + 1) addFtpEntry(item, host, path.empty() ? n : path + "/" + n);
    }
    // A host's entry stands for its initial folder (where it opens); the entries below it for the
    // folders inside.
    QTreeWidgetItem* addFtpHost(const QByteArray& host)
    {
        std::string start;
        if (auto folder = m_component ? reinterpret_cast<decltype(&KvessaFtpStartFolder)>(
                                            GetProcAddress(m_component, "KvessaFtpStartFolder"))
                                      : nullptr) {
            char path[260] = {};
            if (folder(host.constData(), path, sizeof path) == S_OK) start = path;
        }
        return addFtpEntry(m_ftpItem, host, start, true);
    }
    QTreeWidgetItem* addFtpEntry(QTreeWidgetItem* parent, const QByteArray& host, const std::string& path, bool top = false)
    {
        const std::string name = top ? std::string(host.constData()) : fs::path(path).filename().string();
        auto* entry = new QTreeWidgetItem(parent, QStringList{q(name)});
        entry->setData(0, kKindRole, top ? kFtpHost : kFtpFolder);
        entry->setData(0, kHostRole, QString::fromUtf8(host));
        entry->setData(0, kPathRole, q(path));
        // Whether it has folders is known once it is listed.
        auto* placeholder = new QTreeWidgetItem(entry);
        placeholder->setData(0, kKindRole, kPlaceholder);
        return entry;
    }

    // The FTP entry of host's folder path as the tree stands; null when none.
    QTreeWidgetItem* ftpEntryOf(const std::string& host, const std::string& path) const
    {
        std::function<QTreeWidgetItem*(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
            const int kind = item->data(0, kKindRole).toInt();
            if ((kind == kFtpHost || kind == kFtpFolder) && s(item->data(0, kHostRole).toString()) == host &&
                s(item->data(0, kPathRole).toString()) == path)
                return item;
            for (int i = 0; i < item->childCount(); ++i)
                if (QTreeWidgetItem* found = walk(item->child(i))) return found;
            return nullptr;
        };
        return m_ftpItem ? walk(m_ftpItem) : nullptr;
    }
    // The FTP folder's own commands on a folder of the tree (new folder, delete), greyed where its
    // menu greys them.
    using FtpFolderCommand = HRESULT (*)(const char*, const char*, int, int);
    FtpFolderCommand ftpFolderCommand() const
    {
        HMODULE folder = GetModuleHandleA("KvraFTP.so");
        return folder ? reinterpret_cast<FtpFolderCommand>(GetProcAddress(folder, "KvraFtpFolderCommand")) : nullptr;
    }
    // The folder an entry's commands act on: a host's entry stands for the host itself (its top,
    // where every command is greyed), not for the initial folder it opens at.
    static std::string ftpCommandPath(const QTreeWidgetItem* item)
    {
        return item->data(0, kKindRole).toInt() == kFtpHost ? std::string() : s(item->data(0, kPathRole).toString());
    }
    void ftpFolderMenu(QTreeWidgetItem* item, const QPoint& at)
    {
        const int kind = item->data(0, kKindRole).toInt();
        FtpFolderCommand command = ftpFolderCommand();
        if ((kind != kFtpHost && kind != kFtpFolder) || !command) return;
        const QByteArray host = item->data(0, kHostRole).toString().toUtf8();
        const std::string path = ftpCommandPath(item);
        QMenu menu(this);
        const char* texts[] = {"フォルダの新規作成(&W)", "削除(&D)"};
        for (int verb = 0; verb < 2; ++verb) {
            QAction* a = menu.addAction(QString::fromUtf8(texts[verb]));
            a->setEnabled(command(host.constData(), path.c_str(), verb, 0) == S_OK);
            a->setData(verb);
        }
        QAction* chosen = menu.exec(at);
        if (chosen) runFtpFolderCommand(item, chosen->data().toInt());
    }
    // Runs a folder command on the tree's FTP entry; the tree and the pane follow.
    bool runFtpFolderCommand(QTreeWidgetItem* item, int verb)
    {
        FtpFolderCommand command = ftpFolderCommand();
        if (!command) return false;
        const QByteArray host = item->data(0, kHostRole).toString().toUtf8();
        const std::string path = ftpCommandPath(item);
        if (command(host.constData(), path.c_str(), verb, 0) != S_OK) return false;
        // The folder asks before it deletes anything.
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const HRESULT hr = command(host.constData(), path.c_str(), verb, 1);
        QApplication::restoreOverrideCursor();
        if (hr != S_OK) return false;
        // The entry (new folder) or its parent (delete) lists its folders again from the server,
        // which says what became of them (a delete the user declined leaves the folder).
        QTreeWidgetItem* relist = verb == 1 ? item->parent() : item;
        const int relistKind = relist ? relist->data(0, kKindRole).toInt() : -1;
        if (relistKind != kFtpHost && relistKind != kFtpFolder) return true;
        {
            const QSignalBlocker block(m_tree);
            while (relist->childCount()) delete relist->takeChild(0);
            auto* placeholder = new QTreeWidgetItem(relist);
            placeholder->setData(0, kKindRole, kPlaceholder);
            relist->setExpanded(true);
        }
        fillChildren(relist);
        const std::string gone = std::string(host.constData()) + "/" + path;
        if (verb == 1 && m_ftpShown == gone && !ftpEntryOf(host.constData(), path)) openEntry(relist);
        return true;
    }
    // The FTP pane's list of files, when the pane is shown.
    QTreeWidget* ftpList() const
    {
        if (!m_ftpView || m_mainStack->currentWidget() != m_ftpBox) return nullptr;
        for (QTreeWidget* w : m_ftpBox->findChildren<QTreeWidget*>())
            if (w->isVisible()) return w;
        return nullptr;
    }
    // Where a row or a list stands on the screen (kMsgScreenPlace).
    LRESULT screenPlace(int what, const std::string& name)
    {
        if (what == 5) {
            // A menu of the menu bar by its title.
            for (QAction* a : menuBar()->actions())
                if (a->isVisible() && s(a->text()) == name) {
                    const QRect at = menuBar()->actionGeometry(a);
                    if (at.isEmpty()) return 0;
                    const QPoint p = menuBar()->mapToGlobal(at.center());
                    return p.x() < 0 || p.y() < 0 ? 0 : LRESULT(p.x()) | LRESULT(p.y()) << 16;
                }
            return 0;
        }
        if (what == 4) {
            // A tree entry in sight (every entry above it unfolded, scrolled into the tree's view):
            // an FTP folder as "host\0path", else a folder.
            const size_t nul = name.find('\0');
            QTreeWidgetItem* item = nul == std::string::npos ? entryInSight(name) : nul == 0 ? m_ftpItem : nullptr;
            if (nul != std::string::npos && nul > 0) {
                const std::string host = name.substr(0, nul), path = name.substr(nul + 1);
                // A host's own entry by its name (it stands for its initial folder).
                for (int i = 0; path.empty() && m_ftpItem && i < m_ftpItem->childCount() && !item; ++i)
                    if (s(m_ftpItem->child(i)->text(0)) == host) item = m_ftpItem->child(i);
                if (!path.empty()) item = ftpEntryOf(host, path);
            }
            for (QTreeWidgetItem* up = item ? item->parent() : nullptr; up && item; up = up->parent())
                if (!up->isExpanded()) item = nullptr;
            if (!item) return 0;
            m_tree->scrollToItem(item);
            QRect at = m_tree->visualItemRect(item) & m_tree->viewport()->rect();
            if (at.isEmpty()) return 0;
            // The entry's text, not the space the row leaves to its right.
            at.setWidth(std::min(at.width(), m_tree->fontMetrics().horizontalAdvance(item->text(0)) + 8));
            const QPoint p = m_tree->viewport()->mapToGlobal(at.center());
            return p.x() < 0 || p.y() < 0 ? 0 : LRESULT(p.x()) | LRESULT(p.y()) << 16;
        }
        QAbstractItemView* list = nullptr;
        if (what == 0 || what == 1) {
            list = ftpList();
        } else {
            for (QAbstractItemView* pane : m_workBox->findChildren<QAbstractItemView*>())
                if (pane->isVisible() && pane->acceptDrops()) {
                    list = pane;
                    break;
                }
        }
        if (!list || !list->isVisible()) return 0;
        QRect at = list->viewport()->rect();
        if (what == 0) {
            auto* tree = static_cast<QTreeWidget*>(list);
            at = {};
            for (int i = 0; i < tree->topLevelItemCount() && at.isEmpty(); ++i)
                if (s(tree->topLevelItem(i)->text(0)) == name) at = tree->visualItemRect(tree->topLevelItem(i));
        } else if (what == 2) {
            const QModelIndexList chosen = list->selectionModel() ? list->selectionModel()->selectedIndexes() : QModelIndexList();
            at = chosen.isEmpty() ? QRect() : list->visualRect(chosen.front());
        }
        at &= list->viewport()->rect();
        if (at.isEmpty()) return 0;
        const QPoint p = list->viewport()->mapToGlobal(at.center());
        return p.x() < 0 || p.y() < 0 ? 0 : LRESULT(p.x()) | LRESULT(p.y()) << 16;
    }
    // The rows the FTP pane shows (tab-separated columns, one line each).
    std::string ftpRows() const
    {
        if (!m_ftpView) return {};
        HMODULE folder = GetModuleHandleA("KvraFTP.so");
        auto rows = folder ? reinterpret_cast<HRESULT (*)(IShellView*, char*, unsigned long, unsigned long*)>(
                                 GetProcAddress(folder, "KvraFtpViewRows"))
                           : nullptr;
        unsigned long needed = 0;
        if (!rows || rows(m_ftpView, nullptr, 0, &needed) != S_FALSE || needed == 0) return {};
        std::string out(needed, '\0');
        if (rows(m_ftpView, out.data(), needed, &needed) != S_OK) return {};
        out.resize(needed - 1);
        return out;
    }

    // A watched folder changed outside (or everything, for an empty path): its entries follow. An
    // opened entry lists its children again; one never opened gets its expander when the folder
    // now holds folders, and loses it when it holds none.
    void followFolder(const std::string& path)
    {
        // An entry follows before the walk goes below it: the entries it drops are never visited.
        std::function<void(QTreeWidgetItem*)> follow = [&](QTreeWidgetItem* item) {
            const int kind = item->data(0, kKindRole).toInt();
            const std::string folder = s(item->data(0, kPathRole).toString());
            if ((kind == kFolder || kind == kTopFolder) && (path.empty() || folder == path)) {
                if (item->data(0, kOpenedRole).toBool() || item->isExpanded()) {
                    fillChildren(item);
                } else {
                    const bool folders = hasSubfolders(folder);
                    const bool placeholder =
                        item->childCount() == 1 && item->child(0)->data(0, kKindRole).toInt() == kPlaceholder;
                    const QSignalBlocker block(m_tree);
                    if (folders && item->childCount() == 0) {
                        (new QTreeWidgetItem(item))->setData(0, kKindRole, kPlaceholder);
                    } else if (!folders && placeholder) {
                        delete item->takeChild(0);
                    }
                }
            }
            for (int i = 0; i < item->childCount(); ++i) follow(item->child(i));
        };
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i) follow(m_tree->topLevelItem(i));
    }

    // A view made or removed folders inside folder: the tree's entry of it (when it has one)
    // lists its children again at once, whether or not it was ever opened.
    void foldersMade(const std::string& folder)
    {
        QTreeWidgetItem* entry = entryOf(folder);
        if (!entry) return;
        fillChildren(entry);
    }
    // The tree's entry of a folder as the tree stands (no folder is read to find it); null when none.
    QTreeWidgetItem* entryOf(const std::string& folder) const
    {
        std::error_code ec;
        const fs::path wanted = fs::weakly_canonical(folder, ec);
        std::function<QTreeWidgetItem*(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) -> QTreeWidgetItem* {
            const int kind = item->data(0, kKindRole).toInt();
            if (kind == kFolder || kind == kTopFolder) {
                std::error_code e;
                if (fs::weakly_canonical(s(item->data(0, kPathRole).toString()), e) == wanted) return item;
            }
            for (int i = 0; i < item->childCount(); ++i)
                if (QTreeWidgetItem* found = walk(item->child(i))) return found;
            return nullptr;
        };
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
            if (QTreeWidgetItem* found = walk(m_tree->topLevelItem(i))) return found;
        return nullptr;
    }

    std::vector<std::string> userFolders()
    {
        std::vector<std::string> out;
        const int n = readNumber("Kvessa Folders", 0);
        for (int i = 1; i <= n; ++i) {
            const std::string name = "Kvessa Folder" + std::to_string(i);
            const std::string f = readText(name.c_str());
            if (!f.empty()) out.push_back(f);
        }
        return out;
    }
    void writeUserFolders(const std::vector<std::string>& folders)
    {
        for (size_t i = 0; i < folders.size(); ++i)
            writeText(("Kvessa Folder" + std::to_string(i + 1)).c_str(), folders[i]);
        writeNumber("Kvessa Folders", int(folders.size()));
    }

    void buildTree()
    {
        const QSignalBlocker block(m_tree);
        m_tree->clear();
        for (const QString& w : m_watcher->directories()) m_watcher->removePath(w);
        std::error_code ec;
        const std::string desktop = desktopFolder();
        if (fs::is_directory(desktop, ec)) addFolderEntry(nullptr, desktop, QString::fromUtf8("デスクトップ"), kTopFolder);
        const std::string home = s(QDir::homePath());
        if (fs::is_directory(home, ec)) addFolderEntry(nullptr, home, q(fs::path(home).filename().string()), kTopFolder);
        std::vector<std::string> filed = {kvessa::paneFolder("View Folder", "Sample"),
                                          kvessa::paneFolder("Pane View Folder", "work")};
        for (const std::string& f : userFolders()) filed.push_back(f);
        std::vector<std::string> shown;
        for (const std::string& f : filed) {
            if (!fs::is_directory(f, ec)) continue;
            bool dup = false;
            for (const std::string& o : shown) dup = dup || fs::equivalent(o, f, ec);
            if (dup) continue;
            shown.push_back(f);
            addFolderEntry(nullptr, f, q(fs::path(f).filename().string()), kTopFolder);
        }
        m_trashItem = new QTreeWidgetItem(m_tree, QStringList{QString::fromUtf8("ごみ箱")});
        m_trashItem->setData(0, kKindRole, kTrash);
        m_ftpItem = new QTreeWidgetItem(m_tree, QStringList{QStringLiteral("FTP")});
        m_ftpItem->setData(0, kKindRole, kFtpRoot);
        for (const QString& host : ftpHostNames(m_component)) addFtpHost(host.toUtf8());
        m_ftpItem->setExpanded(true);
        if (!m_hostsWatch) watchFtpHosts();
    }

    // The FTP entries follow the host list: the entries of hosts that stay keep what they show
    // (their folders unfolded), a new host takes its place in the list's order and the entry of
    // a host gone goes, the highlight on it moving to "FTP".
    void refreshFtpHosts()
    {
        if (!m_ftpItem) return;
        const QStringList hosts = ftpHostNames(m_component);
        const QSignalBlocker block(m_tree);
        QTreeWidgetItem* current = m_tree->currentItem();
        const auto holds = [](QTreeWidgetItem* entry, QTreeWidgetItem* item) {
            for (; item; item = item->parent())
                if (item == entry) return true;
            return false;
        };
        for (int i = m_ftpItem->childCount(); i-- > 0;) {
            QTreeWidgetItem* entry = m_ftpItem->child(i);
            if (hosts.contains(entry->text(0))) continue;
            if (holds(entry, current)) current = m_ftpItem;
            delete m_ftpItem->takeChild(i);
        }
        for (int i = 0; i < int(hosts.size()); ++i) {
            int at = -1;
            for (int j = i; j < m_ftpItem->childCount() && at < 0; ++j)
                if (m_ftpItem->child(j)->text(0) == hosts[i]) at = j;
            if (at == i) continue;
            // Moved in the list: taken out and put back, unfolded as it was.
            std::vector<QTreeWidgetItem*> unfolded;
            QTreeWidgetItem* entry = at > i ? m_ftpItem->child(at) : addFtpHost(hosts[i].toUtf8());
            for (QTreeWidgetItemIterator it(entry); *it && holds(entry, *it); ++it)
                if ((*it)->isExpanded()) unfolded.push_back(*it);
            m_ftpItem->takeChild(m_ftpItem->indexOfChild(entry));
            m_ftpItem->insertChild(i, entry);
            for (QTreeWidgetItem* u : unfolded) u->setExpanded(true);
        }
        if (current && m_tree->currentItem() != current) m_tree->setCurrentItem(current);
    }

    // Programs that change the hosts (the connection settings, the FTP client) replace the host
    // list by renaming a finished copy over it: its name appearing in its folder is the notice.
    void watchFtpHosts()
    {
        auto file = m_component ? reinterpret_cast<decltype(&KvessaFtpHostListFile)>(
                                      GetProcAddress(m_component, "KvessaFtpHostListFile"))
                                : nullptr;
        char path[4096] = {};
        if (!file || file(path, sizeof path) != S_OK) return;
        const fs::path list(path);
        using kv::fileops::Change;
        auto started = kv::fileops::FolderWatcher::start(
            list.parent_path(), Change::Created | Change::Deleted,
            [this, name = list.filename().string()](const std::vector<kv::fileops::WatchEvent>& events) {
                for (const auto& e : events)
                    if (e.name == name || e.kind == Change::Overflow) {
                        // The watch's own thread: the tree is the window's.
                        QMetaObject::invokeMethod(this, [this] { refreshFtpHosts(); }, Qt::QueuedConnection);
                        return;
                    }
            });
        if (started) m_hostsWatch = std::move(*started);
    }

    // The tree's entry of a folder, expanding the entries above it; null when no entry leads there.
    QTreeWidgetItem* revealFolder(const std::string& folder)
    {
        std::error_code ec;
        const fs::path wanted = fs::weakly_canonical(folder, ec);
        QTreeWidgetItem* best = nullptr;
        size_t bestLength = 0;
        for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
            QTreeWidgetItem* top = m_tree->topLevelItem(i);
            if (top->data(0, kKindRole).toInt() != kTopFolder) continue;
            const std::string root = fs::weakly_canonical(s(top->data(0, kPathRole).toString()), ec).string();
            const std::string w = wanted.string();
            if ((w == root || w.rfind(root + "/", 0) == 0) && root.size() >= bestLength) {
                best = top;
                bestLength = root.size();
            }
        }
        QTreeWidgetItem* item = best;
        while (item) {
            const std::string here = fs::weakly_canonical(s(item->data(0, kPathRole).toString()), ec).string();
            if (here == wanted.string()) return item;
            item->setExpanded(true);
            fillChildren(item);
            QTreeWidgetItem* next = nullptr;
            for (int i = 0; i < item->childCount() && !next; ++i) {
                const std::string child = fs::weakly_canonical(s(item->child(i)->data(0, kPathRole).toString()), ec).string();
                if (wanted.string() == child || wanted.string().rfind(child + "/", 0) == 0) next = item->child(i);
            }
            item = next;
        }
        return nullptr;
    }

    bool treeOpen(bool work, const std::string& folder)
    {
        (work ? m_workBox : m_mainBox)->setFocus();
        m_workFocused = work;
        QTreeWidgetItem* item = folder.empty() ? m_trashItem : revealFolder(folder);
        if (!item) return false;
        m_tree->setCurrentItem(item);
        m_workFocused = work;
        openEntry(item);
        if (folder.empty()) return work ? m_workTrash : m_mainTrash;
        std::error_code ec;
        return fs::equivalent(folderOf(work ? m_work : m_main), folder, ec);
    }

    void pointTreeAt(QTreeWidgetItem* item)
    {
        if (m_tree->currentItem() == item) return;
        const QSignalBlocker block(m_tree);
        if (item) {
            m_tree->setCurrentItem(item);
            m_tree->scrollToItem(item);
        } else {
            m_tree->setCurrentItem(nullptr);
            m_tree->clearSelection();
        }
    }

    // A tree entry chosen: its folder shows in the pane that had the focus last.
    void openEntry(QTreeWidgetItem* item)
    {
        const int kind = item->data(0, kKindRole).toInt();
        const bool work = m_workFocused && m_workBox->isVisible();
        if (kind == kTrash) {
            showIn(work, {}, true);
        } else if (kind == kFolder || kind == kTopFolder) {
            const std::string path = s(item->data(0, kPathRole).toString());
            if (folderOf(work ? m_work : m_main) != path || (work ? m_workTrash : m_mainTrash) || (!work && ftpShown()))
                showIn(work, path, false);
        } else if (kind == kFtpHost || kind == kFtpFolder) {
            auto open = reinterpret_cast<decltype(&KvessaOpenFtpFolder)>(GetProcAddress(m_component, "KvessaOpenFtpFolder"));
            if (!open) return;
            closeFtpView();
            const QByteArray host = item->data(0, kHostRole).toString().toUtf8();
            const std::string path = s(item->data(0, kPathRole).toString());
            // Shown first: the view takes the size of the window it is made in.
            m_mainStack->setCurrentWidget(m_ftpBox);
            if (open(m_ftpBox, host.constData(), path.c_str(), &m_ftpView) != S_OK) {
                m_ftpView = nullptr;
                m_mainStack->setCurrentWidget(m_mainBox);
                // The pane shows the main view's folder again: the tree points at it too, not at
                // the host that could not be shown.
                if (QTreeWidgetItem* back = m_mainTrash ? m_trashItem : revealFolder(folderOf(m_main))) {
                    const QSignalBlocker block(m_tree);
                    m_tree->setCurrentItem(back);
                }
            }
            m_ftpShown = m_ftpView ? std::string(host.constData()) + "/" + path : std::string();
            addFtpMenus();
            updateStatus();
        }
    }

    // A folder entry renamed in place: the folder follows, or the entry takes its name back.
    void renamed(QTreeWidgetItem* item)
    {
        if (item->data(0, kKindRole).toInt() != kFolder) return;
        const std::string from = s(item->data(0, kPathRole).toString());
        const std::string name = s(item->text(0));
        if (name == fs::path(from).filename().string()) return;
        const QSignalBlocker block(m_tree);
        const fs::path to = fs::path(from).parent_path() / name;
        std::error_code ec;
        if (name.empty() || name.find('/') != std::string::npos || name == "." || name == ".." || fs::exists(to, ec)) {
            kv::ui::messageBox(name.empty() || name.find('/') != std::string::npos
                                   ? "フォルダ名に使えない文字が含まれています。"
                                   : "同じ名前のフォルダまたはファイルがあります。",
                               kTitle, MB_OK | MB_ICONEXCLAMATION);
            item->setText(0, q(fs::path(from).filename().string()));
            return;
        }
        fs::rename(from, to, ec);
        if (ec) {
            kv::ui::messageBox("フォルダの名前を変更できません。\n" + ec.message(), kTitle, MB_OK | MB_ICONEXCLAMATION);
            item->setText(0, q(fs::path(from).filename().string()));
            return;
        }
        const std::function<void(QTreeWidgetItem*, const std::string&)> rebase = [&](QTreeWidgetItem* it, const std::string& p) {
            it->setData(0, kPathRole, q(p));
            for (int i = 0; i < it->childCount(); ++i)
                if (it->child(i)->data(0, kKindRole).toInt() == kFolder)
                    rebase(it->child(i), (fs::path(p) / s(it->child(i)->text(0))).string());
        };
        rebase(item, to.string());
        for (bool work : {false, true})
            if (folderOf(work ? m_work : m_main) == from) showIn(work, to.string(), false);
    }

    // A new folder below the tree's current folder, its name then edited in place.
    bool newFolder(bool edit = true)
    {
        QTreeWidgetItem* parent = m_tree->currentItem();
        if (!parent) return false;
        const int kind = parent->data(0, kKindRole).toInt();
        if (kind != kFolder && kind != kTopFolder) return false;
        const std::string base = s(parent->data(0, kPathRole).toString());
        std::error_code ec;
        std::string name = "新しいフォルダ";
        for (int n = 2; fs::exists(fs::path(base) / name, ec); ++n) name = "新しいフォルダ (" + std::to_string(n) + ")";
        if (!fs::create_directory(fs::path(base) / name, ec) || ec) {
            kv::ui::messageBox("フォルダを作成できません。\n" + ec.message(), kTitle, MB_OK | MB_ICONEXCLAMATION);
            return false;
        }
        parent->setExpanded(true);
        fillChildren(parent);
        for (int i = 0; i < parent->childCount(); ++i)
            if (s(parent->child(i)->text(0)) == name) {
                m_tree->setCurrentItem(parent->child(i));
                if (edit) m_tree->editItem(parent->child(i), 0);
            }
        return true;
    }

    // The tree's current folder to the trash (with the rows of its files).
    void trashFolder()
    {
        QTreeWidgetItem* item = m_tree->currentItem();
        if (!item || item->data(0, kKindRole).toInt() != kFolder) return;
        const std::string path = s(item->data(0, kPathRole).toString());
        if (kv::ui::messageBox("フォルダ \"" + fs::path(path).filename().string() + "\" をごみ箱に移動しますか?", kTitle,
                               MB_YESNO | MB_ICONQUESTION) != IDYES)
            return;
        fileOperation(2, {path}, {});
    }

    // Copy (0), move (1) or trash (2) with the catalogs kept in step; the tree and the panes follow.
    void fileOperation(long kind, const std::vector<std::string>& paths, const std::string& destination)
    {
        if (paths.empty()) return;
        // Through the main view, which keeps the operation to undo as its own commands do.
        if (IKvessaViewHost* host = hostOf(m_main)) {
            std::string list;
            for (const std::string& p : paths) list += p + '\0';
            list += '\0';
            QApplication::setOverrideCursor(Qt::WaitCursor);
            const HRESULT done = host->TransferFiles(list.data(), destination.c_str(), int(kind));
            QApplication::restoreOverrideCursor();
            host->Release();
            if (done != E_INVALIDARG) {
                if (FAILED(done)) kv::ui::messageBox("ファイルの操作に失敗しました。", kTitle, MB_OK | MB_ICONEXCLAMATION);
                followFolder({});
                return;
            }
        }
        std::vector<const char*> items;
        for (const std::string& p : paths) items.push_back(p.c_str());
        QApplication::setOverrideCursor(Qt::WaitCursor);
        long r = -1;
        {
            CZuvManage manage(nullptr);
            CZuvCopy op(kind, destination.empty() ? nullptr : destination.c_str(), 0, static_cast<unsigned long>(items.size()),
                        items.data(), &manage, nullptr, 0, 0);
            r = op.Execute();
        }
        QApplication::restoreOverrideCursor();
        if (r != 0) kv::ui::messageBox("ファイルの操作に失敗しました。", kTitle, MB_OK | MB_ICONEXCLAMATION);
        followFolder({});
        for (IKvessaView* v : {m_main, m_work})
            if (v) v->Refresh();
    }

    // ---- Menus ----

    QAction* command(QMenu* menu, unsigned id, const char* text, std::function<void()> run, const QKeySequence& key = {})
    {
        QAction* a = menu->addAction(QString::fromUtf8(text));
        if (!key.isEmpty()) a->setShortcut(key);
        QObject::connect(a, &QAction::triggered, this, std::move(run));
        if (id) m_commands[id] = a;
        return a;
    }

    void viewCommands(QMenu* menu, std::initializer_list<std::pair<unsigned, const char*>> list)
    {
        std::vector<std::pair<QAction*, unsigned>> made;
        for (const auto& [id, text] : list) {
            if (id == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* a = menu->addAction(QString::fromUtf8(text));
            QObject::connect(a, &QAction::triggered, this, [this, id = id] {
                // The tree's own folder commands when it has the focus.
                if (m_tree->hasFocus() && id == kKvessaCmdNewFolder) newFolder();
                else if (m_tree->hasFocus() && id == kKvessaCmdTrash) trashFolder();
                else if (m_tree->hasFocus() && id == kKvessaCmdRename && m_tree->currentItem()) m_tree->editItem(m_tree->currentItem(), 0);
                else active()->Command(id);
            });
            made.emplace_back(a, id);
        }
        QObject::connect(menu, &QMenu::aboutToShow, this, [this, made] {
            IKvessaViewHost* host = hostOf(active());
            for (const auto& [a, id] : made) {
                const bool tree = m_tree->hasFocus() && (id == kKvessaCmdNewFolder || id == kKvessaCmdTrash || id == kKvessaCmdRename);
                a->setEnabled(tree || (host && host->CommandState(id) == S_OK));
                if (id == kKvessaCmdUndo) {
                    char caption[260] = {};
                    if (host) host->GetUndoCaption(caption, sizeof caption);
                    a->setText(QString::fromUtf8(caption[0] ? caption : "元に戻す(&U)"));
                }
            }
            if (host) host->Release();
        });
    }

    void buildMenus()
    {
        QMenu* file = menuBar()->addMenu(QString::fromUtf8("ファイル(&F)"));
        viewCommands(file, {{kKvessaCmdNewFolder, "新規フォルダ(&W)"}, {kKvessaCmdOpen, "開く(&O)"}});
        command(file, kvessa::kKvessaCmdPrint, "印刷(&P)...", [this] { outputKind(256); }, QKeySequence::Print);
        command(file, kvessa::kKvessaCmdSend, "送信(&N)...", [this] { outputKind(2048); });
        viewCommands(file, {{0, nullptr}, {kKvessaCmdTrash, "削除(&D)"}, {kKvessaCmdRestore, "元の場所に戻す(&E)"},
                            {kKvessaCmdDeleteForGood, "完全に削除(&K)"}, {kKvessaCmdProperties, "プロパティ(&R)..."}});
        file->addSeparator();
        command(file, kvessa::kKvessaCmdScan, "スキャン(&S)", [this] { scan(); });
        command(file, kvessa::kKvessaCmdPaperView, "ペーパービュー(&V)", [this] { paperView(); });
        file->addSeparator();
        command(file, kvessa::kKvessaCmdExit, "終了(&X)", [this] { close(); });

        QMenu* edit = menuBar()->addMenu(QString::fromUtf8("編集(&E)"));
        viewCommands(edit, {{kKvessaCmdUndo, "元に戻す(&U)"}, {0, nullptr}, {kKvessaCmdCut, "切り取り(&T)"},
                            {kKvessaCmdCopy, "コピー(&C)"}, {kKvessaCmdPaste, "貼り付け(&P)"}, {kKvessaCmdTrash, "削除(&D)"},
                            {0, nullptr}, {kKvessaCmdSelectAll, "すべて選択(&A)"}, {kKvessaCmdRename, "名前の変更(&M)"}});

        QMenu* image = menuBar()->addMenu(QString::fromUtf8("イメージ(&I)"));
        viewCommands(image, {{kKvessaCmdGroup, "グループ化(&G)"}, {kKvessaCmdUngroup, "グループ解除(&N)"},
                             {kKvessaCmdTakeOut, "ページの取り出し(&X)"}, {0, nullptr},
                             {kKvessaCmdRotateLeft, "左へ90度回転(&L)"}, {kKvessaCmdRotateRight, "右へ90度回転(&R)"},
                             {kKvessaCmdRotateHalf, "180度回転(&H)"}, {kKvessaCmdHalftone, "中間調変換(&J)"}, {0, nullptr},
                             {kKvessaCmdDeskew, "傾き補正(&S)"}, {kKvessaCmdDust, "ゴミ取り(&Q)"}, {0, nullptr},
                             {kKvessaCmdMakeHtml, "HTML文書の作成(&W)"}, {kKvessaCmdAddHtml, "HTML文書への追加(&Y)"},
                             {0, nullptr}, {kKvessaCmdMakeThumb, "サムネイルの作成(&B)"}});

        QMenu* view = menuBar()->addMenu(QString::fromUtf8("表示(&V)"));
        auto modes = [&](const char* title, bool work) {
            QMenu* sub = view->addMenu(QString::fromUtf8(title));
            auto* group = new QActionGroup(this);
            const std::pair<int, const char*> choices[] = {
                {kKvessaModeList, "一覧(&L)"}, {kKvessaModeThumbnails, "サムネイル(&T)"}, {kKvessaModeBoth, "一覧とサムネイル(&B)"}};
            for (const auto& [mode, text] : choices) {
                QAction* a = sub->addAction(QString::fromUtf8(text));
                a->setCheckable(true);
                a->setData(mode);
                group->addAction(a);
                QObject::connect(a, &QAction::triggered, this, [this, work, mode = mode] {
                    writeNumber(work ? "Kvessa Work Mode" : "Kvessa Main Mode", mode);
                    applyMode(work, mode);
                });
            }
            (work ? m_workModes : m_mainModes) = group;
        };
        modes("メインビュー(&M)", false);
        modes("ワークペイン(&P)", true);
        // The order of the pane that has the focus; each pane keeps its own.
        QMenu* sort = view->addMenu(QString::fromUtf8("並べ替え(&S)"));
        m_sortColumns = new QActionGroup(this);
        m_sortOrders = new QActionGroup(this);
        const std::pair<int, const char*> columns[] = {{kKvessaSortName, "名前(&N)"}, {kKvessaSortDate, "更新日時(&D)"},
                                                      {kKvessaSortSize, "サイズ(&S)"}, {kKvessaSortPages, "ページ数(&P)"}};
        for (const auto& [column, text] : columns) {
            QAction* a = sort->addAction(QString::fromUtf8(text));
            a->setCheckable(true);
            a->setData(column);
            m_sortColumns->addAction(a);
            QObject::connect(a, &QAction::triggered, this,
                             [this, column = column] { setSort(active(), column, sortOf(active()).second); });
        }
        sort->addSeparator();
        const std::pair<int, const char*> orders[] = {{0, "昇順(&A)"}, {1, "降順(&E)"}};
        for (const auto& [descending, text] : orders) {
            QAction* a = sort->addAction(QString::fromUtf8(text));
            a->setCheckable(true);
            a->setData(descending);
            m_sortOrders->addAction(a);
            QObject::connect(a, &QAction::triggered, this, [this, descending = descending] {
                setSort(active(), sortOf(active()).first, descending);
            });
        }
        QObject::connect(sort, &QMenu::aboutToShow, this, [this] {
            const auto [column, descending] = sortOf(active());
            for (QAction* a : m_sortColumns->actions()) a->setChecked(a->data().toInt() == column);
            for (QAction* a : m_sortOrders->actions()) a->setChecked(a->data().toInt() == descending);
        });
        // The page the selected multi-page file shows (its picture, and the page take-out takes).
        viewCommands(view, {{0, nullptr}, {kKvessaCmdNextPage, "次のページ(&N)"},
                            {kKvessaCmdPreviousPage, "前のページ(&B)"}, {0, nullptr}});
        QAction* workPane = command(view, kvessa::kKvessaCmdWorkPane, "ワークペイン表示(&W)", [] {});
        workPane->setCheckable(true);
        workPane->setChecked(true);
        QObject::connect(workPane, &QAction::toggled, this, [this](bool on) { m_workBox->setVisible(on); });
        m_workPaneAction = workPane;
        view->addSeparator();
        command(view, 0, "最新の情報に更新(&R)", [this] {
            followFolder({});
            // Hosts another program changed in a way no notice announces (a list written in place).
            refreshFtpHosts();
            for (IKvessaView* v : {m_main, m_work}) v->Command(kvessa_refresh());
        }, QKeySequence::Refresh);

        QMenu* tools = menuBar()->addMenu(QString::fromUtf8("ツール(&T)"));
        viewCommands(tools, {{kKvessaCmdSearch, "検索(&F)..."}, {kKvessaCmdFindSimilar, "類似イメージの検索(&Z)..."}});
        tools->addSeparator();
        command(tools, kvessa::kKvessaCmdSettings, "動作環境の設定(&O)...", [this] { settings(); });
        command(tools, 0, "FTP接続環境の設定(&C)...", [this] {
            void* setup = nullptr;
            if (CoCreateInstance(CLSID_FtpShellFolder, nullptr, CLSCTX_INPROC_SERVER, IID_IFtpHostSetup, &setup) != S_OK || !setup)
                return;
            static_cast<IFtpHostSetup*>(setup)->ExecuteDlg(0);
            static_cast<IFtpHostSetup*>(setup)->Release();
            buildTree();
        });
        command(tools, kvessa::kKvessaCmdScanSelect, "スキャナの選択(&E)...", [] {
            // The chooser of the suite's default scanner (the one mode the library has).
            const int r = TwSelect(0, kTwSelectChooseDefault, kTitle, 0);
            if (r == kTwSelectFailed)
                kv::ui::messageBox("スキャナを選択できません。\nスキャナが接続されているか確認してください。", kTitle,
                                   MB_OK | MB_ICONEXCLAMATION);
            else if (r == kTwSelectNoMemory)
                kv::ui::messageBox("メモリが不足しています。\n他のアプリケーションを終了してから、もう一度実行してください。",
                                   kTitle, MB_OK | MB_ICONSTOP);
        });
        command(tools, kvessa::kKvessaCmdScanSettings, "スキャナの設定(&N)...", [] {
            CVessaScanEnv dialog;
            dialog.DoModal();
        });
        command(tools, kvessa::kKvessaCmdOutputSettings, "出力機能の設定(&U)...", [this] {
            CZovFnc functions;
            if (functions.SetFnc(nullptr, 0, nullptr, 0) == 1) buildAppBar();
        });
        tools->addSeparator();
        command(tools, kvessa::kKvessaCmdAddFolder, "フォルダの追加(&A)...", [this] {
            const QString dir = QFileDialog::getExistingDirectory(this, QString::fromUtf8("ツリーに追加するフォルダ"));
            if (dir.isEmpty()) return;
            std::vector<std::string> folders = userFolders();
            folders.push_back(s(dir));
            writeUserFolders(folders);
            buildTree();
        });
        command(tools, kvessa::kKvessaCmdRemoveFolder, "フォルダの登録解除(&R)", [this] {
            QTreeWidgetItem* item = m_tree->currentItem();
            if (!item || item->data(0, kKindRole).toInt() != kTopFolder) return;
            std::vector<std::string> folders = userFolders();
            std::erase(folders, s(item->data(0, kPathRole).toString()));
            writeUserFolders(folders);
            buildTree();
        });

        // The help menu's item calls the suite's help service.
        QMenu* help = menuBar()->addMenu(QString::fromUtf8("ヘルプ(&H)"));
        m_helpMenu = help;
        // The manual's contents (F1 too); its help file lies in the program's folder.
        QAction* contents = help->addAction(QString::fromUtf8("目次(&C)"));
        contents->setShortcut(QKeySequence(Qt::Key_F1));
        QObject::connect(contents, &QAction::triggered, this, [] {
            kv::ui::showHelp((kv::paths::programDir() / "kvessa.hlp").string(), HELP_FINDER, 0);
        });
        help->addSeparator();
        command(help, 0, "バージョン情報(&A)...", [this] {
            CZuvCommon common;
            kv::ui::messageBox(std::string(common.GetWindowTitle(0)), kTitle, MB_OK | MB_ICONINFORMATION);
        });

        QToolBar* bar = addToolBar(QString::fromUtf8("ツールバー"));
        bar->setObjectName("toolBar");
        struct Button {
            unsigned id;
            const char* text;
            const char* picture;
        };
        const Button buttons[] = {
            {kKvessaCmdNewFolder, "新規フォルダ", "folder-new"}, {kKvessaCmdCut, "切り取り", "cut"},
            {kKvessaCmdCopy, "コピー", "copy"},                 {kKvessaCmdPaste, "貼り付け", "paste"},
            {kKvessaCmdTrash, "削除", "delete"},                {kKvessaCmdUndo, "元に戻す", "undo"}};
        for (const Button& b : buttons) {
            QAction* a = bar->addAction(QString::fromUtf8(b.text));
            kv::ui::setToolPicture(a, b.picture);
            QObject::connect(a, &QAction::triggered, this, [this, id = b.id] { active()->Command(id); });
        }
        bar->addSeparator();
        QAction* scanButton = bar->addAction(QString::fromUtf8("スキャン"));
        kv::ui::setToolPicture(scanButton, "scan");
        QObject::connect(scanButton, &QAction::triggered, this, [this] { scan(); });
        QAction* paperButton = bar->addAction(QString::fromUtf8("ペーパービュー"));
        kv::ui::setToolPicture(paperButton, "paper-view");
        QObject::connect(paperButton, &QAction::triggered, this, [this] { paperView(); });
    }
    static unsigned kvessa_refresh() { return kKvessaCmdRefresh; }

    // ---- Application bar ----

    void buildAppBar()
    {
        if (!m_appBar) {
            m_appBar = new QToolBar(QString::fromUtf8("アプリケーションバー"), this);
            m_appBar->setObjectName("applicationBar");
            addToolBar(Qt::RightToolBarArea, m_appBar);
        }
        m_appBar->clear();
        m_outputs.clear();
        CZovFnc functions;
        short count = functions.GetFncNum();
        if (count < 0) {
            functions.RestoreDefaultRegValue();
            count = functions.GetFncNum();
        }
        for (short i = 0; i < count; ++i) {
            OutputFunction f;
            char path[262] = {}, name[ZOV_NAME_SIZE] = {};
            if (functions.GetInf(i, &f.kind, path, &f.format, name, nullptr, &f.reflect, &f.convert) != 0) continue;
            f.program = path;
            f.name = name[0] ? name : kindName(f.kind);
            auto* button = new OutputButton(m_appBar);
            button->setText(QString::fromUtf8(name));
            button->setToolTip(QString::fromUtf8(name));
            button->setObjectName(QString("output%1").arg(i));
            QObject::connect(button, &QToolButton::clicked, this, [this, f] { send(f, selectionOf(active())); });
            button->droppedFiles = [this, f](const std::vector<std::string>& files) { send(f, files); };
            m_appBar->addWidget(button);
            m_outputs.emplace_back(button, f);
        }
    }

    void send(const OutputFunction& f, const std::vector<std::string>& files)
    {
        if (files.empty()) {
            kv::ui::messageBox("ファイルを選択してください。", kTitle, MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        QApplication::setOverrideCursor(Qt::WaitCursor);
        const int r = sendToOutput(f, files);
        QApplication::restoreOverrideCursor();
        if (r < 0) kv::ui::messageBox(f.name + " に渡せませんでした。", kTitle, MB_OK | MB_ICONEXCLAMATION);
    }

    void outputKind(int kind)
    {
        for (auto& [button, f] : m_outputs)
            if (f.kind == kind) {
                send(f, selectionOf(active()));
                return;
            }
        OutputFunction f;
        f.kind = kind;
        f.name = kind == 256 ? "印刷" : "送信";
        send(f, selectionOf(active()));
    }

    // ---- Scanner, settings, the desk ----

    // What a failed scan says, by the scanning library's code: what went wrong and what to do.
    static std::string scanFailure(int code)
    {
        switch (code) {
        case -31: return "メモリが不足しているため、スキャンできませんでした。\n他のプログラムを終了してから、もう一度スキャンしてください。";
        case -32: return "スキャナが他のプログラムで使用中か、使用を拒否されました。\nそのプログラムを終了してから、もう一度スキャンしてください。";
        case -33: return "スキャナが読み取り範囲または設定を受け付けませんでした。\nツール→スキャナの設定で、読み取りの設定を確認してください。";
        case -34: return "スキャナで紙づまりが起きました。\n原稿を取り除いてから、もう一度スキャンしてください。";
        case -35: return "スキャナに原稿がありません。\n原稿をセットしてから、もう一度スキャンしてください。";
        case -36: return "スキャナが見つかりません。\nスキャナの接続と電源、カバーを確認してください。\n"
                         "スキャナはツール→スキャナの選択で選べます。";
        case -15: return "読み取った画像を保存できませんでした。\nディスクの空き容量を確認してください。";
        default: return "スキャンできませんでした。\nスキャナとの通信に失敗しました。スキャナの接続を確認してください。";
        }
    }

    // Scans every page the scanner gives into the folder the settings name (ScanFolderMode: 0 the
    // folder open in the main view, 1 the work pane's), then shows them there.
    void scan()
    {
        if (m_scanning) return;
        const bool intoWork = kvessa::settingInt("ScanFolderMode", 0) == 1;
        IKvessaView* const target = intoWork ? m_work : m_main;
        const bool away = intoWork ? m_workTrash : m_mainTrash || ftpShown();
        const std::string folder = away ? std::string() : folderOf(target);
        if (folder.empty()) {
            kv::ui::messageBox(intoWork ? "ワークペインにフォルダを表示してからスキャンしてください。"
                                        : "フォルダを表示してからスキャンしてください。",
                               kTitle, MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        m_scanning = true;
        QProgressDialog progress(QString::fromUtf8("スキャンしています..."), QString(), 0, 0, this);
        progress.setWindowModality(Qt::WindowModal);
        progress.setMinimumDuration(0);
        progress.show();
        QApplication::processEvents();
        std::vector<char> buffer(size_t(kVsMaxFiles) * kVsPathSize, 0);
        const int made = VsScanPages(0, buffer.data());
        progress.close();
        std::vector<std::string> moved;
        char stamp[32] = {};
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &tm);
        for (int i = 0; i < made; ++i) {
            const std::string from(buffer.data() + size_t(i) * kVsPathSize);
            if (from.empty()) continue;
            std::string ext = fs::path(from).extension().string();
            for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
            std::error_code ec;
            fs::path to;
            for (int n = i + 1;; ++n) {
                char name[64];
                std::snprintf(name, sizeof name, "SCAN%s_%03d%s", stamp, n, ext.c_str());
                to = fs::path(folder) / name;
                if (!fs::exists(to, ec)) break;
            }
            fs::rename(from, to, ec);
            if (ec) {
                fs::copy_file(from, to, ec);
                if (!ec) fs::remove(from, ec);
            }
            if (!ec) moved.push_back(to.string());
        }
        m_scanning = false;
        if (made < 0) {
            kv::ui::messageBox(scanFailure(made), kTitle, MB_OK | MB_ICONEXCLAMATION);
            return;
        }
        if (!moved.empty()) {
            target->Refresh();
            if (IKvessaViewHost* host = hostOf(target)) {
                std::string all;
                for (const std::string& p : moved) all += p + '\0';
                all += '\0';
                host->SelectPaths(all.c_str());
                host->Release();
            }
        }
    }

    void settings()
    {
        const int32_t result = DoEnvSet(this);
        // The main view is made again on what it shows (its folder, or the trash), the work pane
        // on its linked folder, which the dialog sets; the tree reads its filed folders again.
        if (result == 1 || result == 3) {
            const std::string shown = folderOf(m_main);
            if (m_mainTrash) showIn(false, {}, true);
            else showIn(false, shown.empty() ? kvessa::paneFolder("View Folder", "Sample") : shown, false);
        }
        if (result == 2 || result == 3) showIn(true, kvessa::paneFolder("Pane View Folder", "work"), false);
        if (result != 0) buildTree();
    }

    // The paper view: the document desk starts and this window closes (the desk closes the
    // manager when it starts; the close here covers a desk that is still starting).
    void paperView()
    {
        if (!startDesk()) return;
        close();
    }

    // ---- Place ----

    void restorePlace()
    {
        const std::string place = readText("Kvessa Window");
        int x = 0, y = 0, w = 0, h = 0, maximized = 0;
        if (std::sscanf(place.c_str(), "%d,%d,%d,%d,%d", &x, &y, &w, &h, &maximized) == 5 && w > 100 && h > 100) {
            setGeometry(x, y, w, h);
            if (maximized) setWindowState(Qt::WindowMaximized);
        }
        const QByteArray panes = QByteArray::fromHex(QByteArray::fromStdString(readText("Kvessa Panes")));
        // First start: the main view takes the most room, so its list shows its columns.
        if (panes.isEmpty() || !m_split->restoreState(panes)) m_split->setSizes({170, 560, 270});
        const bool workOn = readNumber("Kvessa Work Pane", 1) != 0;
        m_workPaneAction->setChecked(workOn);
        m_workBox->setVisible(workOn);
    }

    void savePlace()
    {
        if (!m_main) return;
        const QRect g = normalGeometry();
        char place[96];
        std::snprintf(place, sizeof place, "%d,%d,%d,%d,%d", g.x(), g.y(), g.width(), g.height(), isMaximized() ? 1 : 0);
        writeText("Kvessa Window", place);
        writeText("Kvessa Panes", m_split->saveState().toHex().toStdString());
        writeNumber("Kvessa Work Pane", m_workPaneAction->isChecked() ? 1 : 0);
        writeText("Kvessa Main Folder", m_mainTrash ? std::string() : folderOf(m_main));
        writeNumber("Kvessa Main Trash", m_mainTrash ? 1 : 0);
        saveSort();
        if (!m_workTrash) writeText("Kvessa Work Folder", folderOf(m_work));
    }

    HMODULE m_component;
    PFN_DllGetClassObject m_getClass;
    Browser m_mainBrowser, m_workBrowser;
    IKvessaView* m_main = nullptr;
    IKvessaView* m_work = nullptr;
    IShellView* m_ftpView = nullptr;
    std::string m_ftpShown;  // "host/path" of the FTP folder shown
    bool m_mainTrash = false, m_workTrash = false, m_workFocused = false, m_scanning = false;
    bool m_statusFtp = false;  // the status line reports the FTP pane
    LRESULT m_raised = 0;
    QSplitter* m_split = nullptr;
    FolderTree* m_tree = nullptr;
    // The drag held over the tree by the test messages, where it rests and with which keys.
    std::unique_ptr<QMimeData> m_heldDrag;
    QPoint m_heldAt;
    Qt::KeyboardModifiers m_heldKeys;
    QStackedWidget* m_mainStack = nullptr;
    QWidget* m_mainBox = nullptr;
    QWidget* m_ftpBox = nullptr;
    QWidget* m_workBox = nullptr;
    QTreeWidgetItem* m_trashItem = nullptr;
    QTreeWidgetItem* m_ftpItem = nullptr;
    QFileSystemWatcher* m_watcher = nullptr;
    std::unique_ptr<kv::fileops::FolderWatcher> m_hostsWatch;  // the host list's folder
    QLabel* m_folderLabel = nullptr;
    QLabel* m_countLabel = nullptr;
    QToolBar* m_appBar = nullptr;
    QAction* m_workPaneAction = nullptr;
    QActionGroup* m_mainModes = nullptr;
    QActionGroup* m_workModes = nullptr;
    QActionGroup* m_sortColumns = nullptr;
    QActionGroup* m_sortOrders = nullptr;
    std::map<unsigned, QAction*> m_commands;
    QMenu* m_helpMenu = nullptr;
    std::vector<QAction*> m_ftpMenus;  // the FTP pane's own menus in the menu bar
    std::vector<std::pair<QToolButton*, OutputFunction>> m_outputs;
};

} // namespace

int main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    // One manager at a time: a second start hands over its command line and raises the first.
    if (HWND running = kv::ipc::findWindow(kZuvManagerWindow.className, kZuvManagerWindow.title)) {
        std::string all;
        for (const std::string& a : args) all += a + '\0';
        if (!args.empty())
            (void)kv::ipc::sendMessage(running, kvessa::kMsgCommandLine, 0, 0,
                                       {reinterpret_cast<const uint8_t*>(all.data()), all.size()}, 5000);
        (void)kv::ipc::sendMessage(running, kvessa::kMsgRaise, 0, 0, {}, 5000);
        return 0;
    }

    QApplication app(argc, argv);

    // A start that asks for nothing shows the screen the settings name; the paper view is the
    // desk's, and this program ends once the desk is started.
    const std::vector<HWND> desks = kv::ipc::windows(kZuvDeskWindow.className, kZuvDeskWindow.title);
    CheckAllRegKeysExist();
    if (kvessa::startsOnPaperView(kvessa::parseCommandLine(args), !desks.empty(), readNumber("ExecWindow", 0),
                                  readNumber("EndWindow", 0))
        && startDesk())
        return 0;

    // A desk that started the manager closes now.
    for (HWND desk : desks)
        (void)kv::ipc::postMessage(desk, WM_CLOSE, 0, 0);

    registerCompanions();
    HMODULE component = LoadLibraryA("Q7RMVIEW.so");
    auto getClass = component ? reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(component, "DllGetClassObject"))
                              : nullptr;
    if (!getClass) {
        std::fprintf(stderr, "Kvessa: the folder view component Q7RMVIEW cannot be loaded\n");
        return 1;
    }

    ManagerWindow window(component, getClass);
    // The window shows at once; the views read their folders once it is up.
    window.show();
    std::unique_ptr<kv::ipc::Window> endpoint;
    std::unique_ptr<QSocketNotifier> notifier;
    int failed = 0;
    QTimer::singleShot(0, &window, [&]() {
        if (!window.makeViews()) {
            std::fprintf(stderr, "Kvessa: the folder view component makes no view\n");
            failed = 1;
            QCoreApplication::exit(1);
            return;
        }
        CZuvCommon common;
        auto made = kv::ipc::Window::create(kZuvManagerWindow.className, common.GetWindowTitle(0),
                                            [&](const kv::ipc::Message& m) -> LRESULT { return window.answer(m); });
        if (!made) {
            std::fprintf(stderr, "Kvessa: the main window cannot be registered\n");
            failed = 1;
            QCoreApplication::exit(1);
            return;
        }
        endpoint = std::move(*made);
        notifier = std::make_unique<QSocketNotifier>(endpoint->fd(), QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&]() { endpoint->dispatch(0); });
        window.apply(kvessa::parseCommandLine(args));
    });
    const int result = app.exec();
    notifier.reset();
    window.shutdown();
    return failed ? failed : result;
}
