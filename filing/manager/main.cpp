// Kvessa, the filing manager: a main view of the filed folder ("View Folder") beside the work pane
// ("Pane View Folder"), both made by the folder view component Q7RMVIEW, which is loaded by file
// name from the program's folder. Its main window answers the viewer's notices. The folder tree
// at its left holds the filed folder and the FTP hosts; a host opens the FTP folder's own view in
// place of the main view.

#include "filing/manager/kvessa.h"

#include "companions/Q7RMMCOM/q7rmmcom.h"
#include "companions/Q7RMMCOM/zuvwindows.h"
#include "filing/dialogs/q7rmsenv.h"
#include "filing/folderview/ftphost.h"
#include "ftp/shellfolder/kvraftp.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"
#include "platform/ui/services.h"
#include "platform/paths/samples.h"

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QStatusBar>
#include <QScreen>
#include <QSocketNotifier>
#include <QSplitter>
#include <QStackedWidget>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include <cstdio>
#include <cstring>
#include <vector>
#include <filesystem>

namespace {

const CLSID kKvpClass = kv::com::guid("{202C7872-8030-4692-99CC-A7BDD4040F1E}");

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

// What a view tells its host: the undo item's caption, the status line.
class Browser final : public IKvessaBrowser {
public:
    explicit Browser(QMainWindow* window) : m_window(window) {}
    void UndoChanged(const char* caption) override { m_undo = caption ? caption : ""; }
    void SetStatusText(const char* text) override
    {
        m_window->statusBar()->showMessage(QString::fromUtf8(text ? text : ""));
    }
    const std::string& undoCaption() const { return m_undo; }

private:
    QMainWindow* m_window;
    std::string m_undo;
};

IKvessaViewHost* hostOf(IKvessaView* view)
{
    IKvessaViewHost* host = nullptr;
    if (!view || view->QueryInterface(IID_IKvessaViewHost, reinterpret_cast<void**>(&host)) != S_OK) return nullptr;
    return host;
}

QWidget* paneBox(QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    return box;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);

    // A desk that started the manager closes now.
    for (HWND desk : kv::ipc::windows(kZuvDeskWindow.className, kZuvDeskWindow.title))
        (void)kv::ipc::postMessage(desk, WM_CLOSE, 0, 0);

    registerCompanions();
    HMODULE component = LoadLibraryA("Q7RMVIEW.so");
    auto getClass = component ? reinterpret_cast<PFN_DllGetClassObject>(GetProcAddress(component, "DllGetClassObject"))
                              : nullptr;
    if (!getClass) {
        std::fprintf(stderr, "Kvessa: the folder view component Q7RMVIEW cannot be loaded\n");
        return 1;
    }

    CZuvCommon common;
    QMainWindow window;
    window.setWindowTitle(QString::fromUtf8(common.GetWindowTitle(0)));
    auto* split = new QSplitter(Qt::Horizontal, &window);
    // The folder tree: the filed folder, and "FTP" with the hosts of the FTP folder.
    auto* tree = new QTreeWidget(split);
    tree->setHeaderHidden(true);
    auto* filedItem = new QTreeWidgetItem(tree);
    auto* trashItem = new QTreeWidgetItem(tree, QStringList{QString::fromUtf8("ごみ箱")});
    auto* ftpItem = new QTreeWidgetItem(tree, QStringList{QStringLiteral("FTP")});
    auto* mainStack = new QStackedWidget(split);
    QWidget* mainBox = paneBox(mainStack);
    QWidget* ftpBox = paneBox(mainStack);
    mainStack->addWidget(mainBox);
    mainStack->addWidget(ftpBox);
    QWidget* workBox = paneBox(split);
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setStretchFactor(2, 1);
    window.setCentralWidget(split);
    // A first size that shows the tree and both panes, within a small screen, centred.
    const QRect screenArea = window.screen()->availableGeometry();
    window.resize(QSize(1000, 700).boundedTo(QSize(screenArea.width() * 9 / 10, screenArea.height() * 9 / 10)));
    window.move(screenArea.center() - QPoint(window.width() / 2, window.height() / 2));
    // Every filing setting the panes and the filing layer read exists from here on.
    CheckAllRegKeysExist();

    kvessa::ManagerPanes panes;
    panes.main = makeView(getClass);
    panes.work = makeView(getClass);
    if (!panes.main || !panes.work) {
        std::fprintf(stderr, "Kvessa: the folder view component makes no view\n");
        return 1;
    }
    const std::string mainFolder = kvessa::paneFolder("View Folder", "Sample");
    // A new user's filed folder starts with the sample documents.
    if (kv::paths::samePath(mainFolder, kv::paths::dataDir() / "Sample"))
        kv::paths::seedSamples(mainFolder, "filing");
    filedItem->setText(0, QString::fromStdString(std::filesystem::path(mainFolder).filename().string()));
    auto fillHosts = [&]() {
        qDeleteAll(ftpItem->takeChildren());
        for (const QString& host : ftpHostNames(component))
            new QTreeWidgetItem(ftpItem, QStringList{host});
        ftpItem->setExpanded(true);
    };
    fillHosts();
    // A host shows its top folder in the FTP folder's view; the filed folder brings the main view back.
    IShellView* ftpView = nullptr;
    auto closeFtpView = [&]() {
        if (!ftpView) return;
        ftpView->DestroyViewWindow();
        ftpView->Release();
        ftpView = nullptr;
    };
    auto openFtpHost = reinterpret_cast<decltype(&KvessaOpenFtpFolder)>(GetProcAddress(component, "KvessaOpenFtpFolder"));
    // The trash shows in the main view (a view made without a folder); the filed folder comes back.
    bool showingTrash = false;
    auto showMain = [&](bool trash) {
        if (trash == showingTrash) return;
        showingTrash = trash;
        panes.main->DestroyViewWindow();
        const std::string folder = trash ? std::string() : kvessa::paneFolder("View Folder", "Sample");
        panes.main->CreateViewWindow(mainBox, folder.c_str(), "View Folder",
                                     static_cast<unsigned long>(kvessa::settingInt("DSPFILEKIND", 1)));
    };
    QObject::connect(tree, &QTreeWidget::itemActivated, &window, [&](QTreeWidgetItem* item) {
        if (item == filedItem || item == trashItem) {
            closeFtpView();
            mainStack->setCurrentWidget(mainBox);
            showMain(item == trashItem);
        } else if (item->parent() == ftpItem && openFtpHost) {
            closeFtpView();
            const QByteArray host = item->text(0).toUtf8();
            // Shown first: the view takes the size of the window it is made in.
            mainStack->setCurrentWidget(ftpBox);
            if (openFtpHost(ftpBox, host.constData(), "", &ftpView) != S_OK) {
                ftpView = nullptr;
                mainStack->setCurrentWidget(mainBox);
            }
        }
    });
    const std::string workFolder = kvessa::paneFolder("Pane View Folder", "work");
    panes.main->CreateViewWindow(mainBox, mainFolder.c_str(), "View Folder",
                                 static_cast<unsigned long>(kvessa::settingInt("DSPFILEKIND", 1)));
    panes.work->CreateViewWindow(workBox, workFolder.c_str(), "Pane View Folder",
                                 static_cast<unsigned long>(kvessa::settingInt("WorkFileMode", 1)));

    // The settings command: the views the dialog's result names are made again on their folders.
    auto rebuild = [&](IKvessaView* view, QWidget* box, const char* value, const char* defaultName,
                       const char* kindValue) {
        view->DestroyViewWindow();
        if (view == panes.main) showingTrash = false;
        const std::string folder = kvessa::paneFolder(value, defaultName);
        view->CreateViewWindow(box, folder.c_str(), value, static_cast<unsigned long>(kvessa::settingInt(kindValue, 1)));
    };
    auto settings = [&]() {
        const int32_t result = DoEnvSet(&window);
        if (result == 1 || result == 3) rebuild(panes.main, mainBox, "View Folder", "Sample", "DSPFILEKIND");
        if (result == 2 || result == 3) rebuild(panes.work, workBox, "Pane View Folder", "work", "WorkFileMode");
    };
    // The views' commands from the manager's menus, on the pane that has the focus.
    Browser mainBrowser(&window), workBrowser(&window);
    auto attach = [](IKvessaView* view, IKvessaBrowser* browser) {
        if (IKvessaViewHost* host = hostOf(view)) {
            host->SetBrowser(browser);
            host->Release();
        }
    };
    attach(panes.main, &mainBrowser);
    attach(panes.work, &workBrowser);
    auto activeView = [&]() -> IKvessaView* {
        QWidget* focus = QApplication::focusWidget();
        return focus && workBox->isAncestorOf(focus) ? panes.work : panes.main;
    };
    struct MenuCommand {
        unsigned int id;
        const char* text;
    };
    auto addCommands = [&](QMenu* menu, std::initializer_list<MenuCommand> commands) {
        std::vector<std::pair<QAction*, unsigned int>> made;
        for (const MenuCommand& c : commands) {
            if (c.id == 0) {
                menu->addSeparator();
                continue;
            }
            QAction* a = menu->addAction(QString::fromUtf8(c.text));
            const unsigned int id = c.id;
            QObject::connect(a, &QAction::triggered, &window, [&, id]() { activeView()->Command(id); });
            made.emplace_back(a, id);
        }
        QObject::connect(menu, &QMenu::aboutToShow, &window, [&, made]() {
            IKvessaViewHost* host = hostOf(activeView());
            for (const auto& [a, id] : made) {
                a->setEnabled(host && host->CommandState(id) == S_OK);
                if (id == kKvessaCmdUndo) {
                    char caption[260] = {};
                    if (host) host->GetUndoCaption(caption, sizeof caption);
                    a->setText(QString::fromUtf8(caption[0] ? caption : "元に戻す(&U)"));
                }
            }
            if (host) host->Release();
        });
    };
    QMenu* file = window.menuBar()->addMenu(QString::fromUtf8("ファイル(&F)"));
    addCommands(file, {{kKvessaCmdOpen, "開く(&O)"}, {kKvessaCmdNewFolder, "新規フォルダ(&W)"}, {0, nullptr},
                       {kKvessaCmdTrash, "削除(&D)"}, {kKvessaCmdRestore, "元の場所に戻す(&E)"},
                       {kKvessaCmdDeleteForGood, "完全に削除(&K)"}, {kKvessaCmdRename, "名前の変更(&M)"},
                       {kKvessaCmdProperties, "プロパティ(&I)..."}});
    QMenu* edit = window.menuBar()->addMenu(QString::fromUtf8("編集(&E)"));
    addCommands(edit, {{kKvessaCmdUndo, "元に戻す(&U)"}, {0, nullptr}, {kKvessaCmdCut, "切り取り(&T)"},
                       {kKvessaCmdCopy, "コピー(&C)"}, {kKvessaCmdPaste, "貼り付け(&P)"}, {0, nullptr},
                       {kKvessaCmdSelectAll, "すべて選択(&A)"}, {kKvessaCmdSearch, "検索(&F)..."}});
    QMenu* image = window.menuBar()->addMenu(QString::fromUtf8("イメージ(&I)"));
    addCommands(image, {{kKvessaCmdGroup, "グループ化(&G)"}, {kKvessaCmdUngroup, "グループ解除(&N)"},
                        {kKvessaCmdTakeOut, "ページの取り出し(&X)"}, {0, nullptr},
                        {kKvessaCmdRotateLeft, "左へ90度回転(&L)"}, {kKvessaCmdRotateRight, "右へ90度回転(&R)"},
                        {kKvessaCmdRotateHalf, "180度回転(&H)"}, {kKvessaCmdHalftone, "中間調変換(&J)"}, {0, nullptr},
                        {kKvessaCmdMakeHtml, "HTML文書の作成(&W)"}});
    QMenu* viewMenu = window.menuBar()->addMenu(QString::fromUtf8("表示(&V)"));
    addCommands(viewMenu, {{kKvessaCmdRefresh, "最新の情報に更新(&R)"}});
    QMenu* tools = window.menuBar()->addMenu(QString::fromUtf8("ツール(&T)"));
    QObject::connect(tools->addAction(QString::fromUtf8("動作環境の設定(&O)...")), &QAction::triggered, settings);
    // The FTP folder's connection settings, through its host-setup object; the tree follows.
    QObject::connect(tools->addAction(QString::fromUtf8("FTP接続環境の設定(&F)...")), &QAction::triggered, &window, [&]() {
        void* setup = nullptr;
        if (CoCreateInstance(CLSID_FtpShellFolder, nullptr, CLSCTX_INPROC_SERVER, IID_IFtpHostSetup, &setup) != S_OK || !setup)
            return;
        static_cast<IFtpHostSetup*>(setup)->ExecuteDlg(0);
        static_cast<IFtpHostSetup*>(setup)->Release();
        fillHosts();
    });

    // The manual's contents (F1 too); its help file lies in the program's folder.
    QMenu* help = window.menuBar()->addMenu(QString::fromUtf8("ヘルプ(&H)"));
    QAction* contents = help->addAction(QString::fromUtf8("目次(&C)"));
    contents->setShortcut(QKeySequence(Qt::Key_F1));
    QObject::connect(contents, &QAction::triggered, &window, [] {
        kv::ui::showHelp((kv::paths::programDir() / "kvessa.hlp").string(), HELP_FINDER, 0);
    });

    auto endpoint = kv::ipc::Window::create(kZuvManagerWindow.className, common.GetWindowTitle(0),
                                            [&](const kv::ipc::Message& m) -> LRESULT {
                                                if (m.msg == WM_COMMAND && (m.wParam & 0xFFFF) == kvessa::kKvessaCmdSettings) {
                                                    // The dialog runs after the sender has its answer.
                                                    QTimer::singleShot(0, &window, settings);
                                                    return 1;
                                                }
                                                if (m.msg == kvessa::kMsgTreeListsFtpHost ||
                                                    m.msg == kvessa::kMsgTreeOpenFtpHost) {
                                                    const QString name = QString::fromUtf8(
                                                        reinterpret_cast<const char*>(m.data.data()), qsizetype(m.data.size()));
                                                    for (int i = 0; i < ftpItem->childCount(); ++i) {
                                                        QTreeWidgetItem* host = ftpItem->child(i);
                                                        if (host->text(0) != name) continue;
                                                        if (m.msg == kvessa::kMsgTreeListsFtpHost) return 1;
                                                        emit tree->itemActivated(host, 0);
                                                        return ftpView && mainStack->currentWidget() == ftpBox ? 1 : 0;
                                                    }
                                                    return 0;
                                                }
                                                if (m.msg == WM_CLOSE) {
                                                    QTimer::singleShot(0, &window, &QWidget::close);
                                                    return 0;
                                                }
                                                return kvessa::answerMessage(panes, m.msg, m.wParam, m.lParam, m.data);
                                            });
    if (!endpoint) {
        std::fprintf(stderr, "Kvessa: the main window cannot be registered\n");
        return 1;
    }
    QSocketNotifier notifier((*endpoint)->fd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&]() { (*endpoint)->dispatch(0); });
    window.show();
    const int result = app.exec();
    closeFtpView();
    panes.main->DestroyViewWindow();
    panes.work->DestroyViewWindow();
    panes.main->Release();
    panes.work->Release();
    return result;
}
