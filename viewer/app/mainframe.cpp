/*
 * Runs the viewer's main window: it builds the menus and bars, hosts the page windows and answers
 * the questions the document layer puts to the user. Commands go from an action to m_docs, which
 * works on the documents and comes back through calls such as createWindow, destroyWindow,
 * pagesChanged and askSaveName. m_windows ties each document to its page window and is the one
 * place these calls look a window up. While m_docs->SwitchingPages is set, one window replaces
 * another, and activation and placing behave differently. Construction order matters: the bars
 * reuse the menus' actions, and the bar toggles need every bar to exist.
 */
#include "viewer/app/mainframe.h"
#include "viewer/app/dialoghelp.h"
#include "viewer/app/editmenus.h"

#include "viewer/app/kvviewview.h"
#include "viewer/app/clipcmds.h"
#include "viewer/app/colourcmds.h"
#include "viewer/app/linkbar.h"
#include "viewer/app/outputcmds.h"
#include "viewer/app/pastecmds.h"
#include "viewer/app/pagelist.h"
#include "viewer/app/scancmds.h"
#include "viewer/app/smalldlgs.h"
#include "viewer/app/stitchdlg.h"
#include "viewer/app/stampdlg.h"
#include "viewer/docs/settings.h"
#include "viewer/logic/imagetypes.h"
#include "viewer/logic/pagenav.h"
#include "viewer/logic/viewutil.h"
#include "viewer/logic/zoom.h"

#include "companions/V7idized/V7idized.h"
#include "companions/Z7ADERUR/zuvcommon.h"
#include "imaging/family/Z7ezuror/z7ezuror.h"
#include "platform/com/module.h"
#include "filing/dialogs/q7rmsenv.h"
#include "platform/paths/paths.h"
#include "platform/ui/msgbox.h"
#include "platform/ui/services.h"
#include "platform/ui/toolpictures.h"
#include "desk/applink/q7rmmcon.h"

#include <QActionGroup>
#include <QApplication>
#include <QSessionManager>
#include <QCloseEvent>
#include <QShowEvent>
#include <QComboBox>
#include <QDir>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QPointer>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QProgressBar>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QStatusBar>
#include <QStyle>
#include <QTimer>
#include <QToolBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

QString qs(const std::string& s)
{
    return QString::fromStdString(s);
}

// A page window: closing it closes every page of its file, after the close event has returned.
class CChildFrame : public QMdiSubWindow {
public:
    CChildFrame(std::function<void()> onClose) : m_onClose(std::move(onClose)) {}

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // Ignoring the event keeps the window open for now. The callback may delete this very
        // window, which must not happen while its own event handler is running; the timer's
        // context object also cancels the call if the window goes first.
        event->ignore();
        QTimer::singleShot(0, this, m_onClose);
    }

private:
    std::function<void()> m_onClose;
};

// Qt's filter text for one of the viewer's filters: the patterns separated by spaces.
QString qtFilter(const kvview::Filter& f, bool withPatternInCaption)
{
    // A pattern such as "*.a;*.b" becomes "*.a *.b". With withPatternInCaption the caption already
    // ends in a bracketed pattern, so only the text before its first bracket is kept and the
    // patterns are not shown twice.
    QString patterns = qs(f.pattern).split(';', Qt::SkipEmptyParts).join(' ');
    return withPatternInCaption ? qs(f.caption).section('(', 0, 0) + " (" + patterns + ")"
                                : qs(f.caption) + " (" + patterns + ")";
}

} // namespace

CMainFrame::CMainFrame() : m_docs(std::make_unique<kvview::CKvViewDocs>(*this))
{
    setWindowTitle(QStringLiteral("Kelvara Pro DarezIrovad"));
    setWindowIcon(kv::ui::programIcon("kelvara-viewer"));
    // Log-off or shutdown: the settings are kept and the documents closed without asking.
    connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager&) {
        endSession();
        QCoreApplication::quit();
    });
    m_mdi = new QMdiArea(this);
    // Page windows partly outside the area are reached by its scroll bars.
    m_mdi->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_mdi->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setCentralWidget(m_mdi);

    // Window place: used only when all four are set.
    m_settings = kvview::loadFrameSettings();
    // A reference to m_settings, not a copy. saveSettings later overwrites the fields it knows in
    // the same structure, so the others are written back as they were loaded.
    const kvview::FrameSettings& set = m_settings;
    CKvViewView::s_showAnnotations = set.showAnnotations;
    if (set.x != -1 && set.y != -1 && set.cx != -1 && set.cy != -1) {
        setGeometry(set.x, set.y, set.cx, set.cy);
    } else {
        // The first start: a size that shows a page with the bars, within a small screen, centred.
        const QScreen* screen = QGuiApplication::primaryScreen();
        const QRect area = screen != nullptr ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
        // On a 1024 x 768 area this gives 921 x 691 (nine tenths, rounded down), placed 51 and 38
        // pixels in. On 1920 x 1080 the limits win and the window is 1000 x 750.
        const int width = std::min(1000, area.width() * 9 / 10), height = std::min(750, area.height() * 9 / 10);
        setGeometry(area.x() + (area.width() - width) / 2, area.y() + (area.height() - height) / 2, width, height);
    }
    // Set after the geometry, so that the stored place remains the one the window returns to when
    // it is no longer maximised.
    if (set.maximized)
        setWindowState(windowState() | Qt::WindowMaximized);

    // buildPageBar puts the actions made here on the bars and finds others by their menu captions,
    // so the menus have to come first.
    buildMenus();
    buildPageBar();
    m_docs->Recent.load();
    // Needs the file menu and its separator from buildMenus; without a file menu the call returns
    // at once.
    recentFilesChanged();

    // Status bar: messages, then resolution, size and colours.
    for (auto*& pane : m_panes) {
        pane = new QLabel(statusBar());
        statusBar()->addPermanentWidget(pane);
    }
    ShowImageInfo(0, 0, 0, 0, 0);
    statusBar()->showMessage(QStringLiteral("レディ"));
    // Bar_State: status, standard, image, annotation and page bar.
    QWidget* const bars[5] = {statusBar(), m_standardBar, m_imageBar, m_annotationBar, m_pageBar};
    // The position in the array is the position in the stored settings. saveSettings uses the same
    // order, and changing one without the other would swap the bars' states at the next start.
    for (int i = 0; i < 5; ++i)
        bars[i]->setVisible(set.bars[i]);
    m_docs->SinglePageMode = set.singlePageMode;
    m_docs->PageLimit = set.pageLimit;
    // The linked-application bar: hidden, at the right edge; its buttons come with the first
    // activation and after every change of the list.
    m_connectBar = new CKvessaAppCntWin(*this);
    addDockWidget(Qt::RightDockWidgetArea, m_connectBar);
    m_connectBar->hide();
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            m_connectBar->Refresh();
    });
    // The toggles take the bars' pointers by value, so this waits until m_connectBar has been
    // created.
    addBarToggles();
    // The main window takes dropped files; the page windows take only areas of pages.
    new DropRegistration(this, makeFileDropTarget(*this));
    // The stamp list of the annotation library (ordinal 5).
    if (HMODULE lib = LoadLibraryA("Z7ezuror.so"))
        if (auto read = reinterpret_cast<EzrReadStampsProc>(GetProcAddress(lib, MAKEINTRESOURCEA(5)))) {
            // The library fills m_stamps directly, but the count and choice go through locals and
            // are adopted only when it returns 0. After a failed read the two members keep the
            // values they had.
            LONG count = 0, choice = 0;
            if (read(m_stamps, &count, &choice) == 0) {
                m_stampCount = count;
                m_stampChoice = choice;
            }
        }

    connect(m_mdi, &QMdiArea::subWindowActivated, this, [this](QMdiSubWindow* sub) {
        // Qt also sends this signal with null when no page window is active any more. During a
        // page switch the windows coming and going are steps of one operation, so they are not
        // reported as the user activating a page.
        if (!sub || m_docs->SwitchingPages)
            return;
        auto* view = static_cast<CKvViewView*>(sub->widget());
        m_docs->pageActivated(view->document());
        // The hook is optional. It picks the key set by whether the activated view has a text
        // editor open, so typing in one page window does not leave its keys in force in another.
        if (CKvViewView::s_reloadAccelerators)
            CKvViewView::s_reloadAccelerators(view->textEditor() ? CKvViewView::kAcceleratorsTextEdit
                                                                 : CKvViewView::kAcceleratorsView);
    });
    updateCommandStates();
}

CMainFrame::~CMainFrame()
{
    // The views' hooks into this frame's menus and settings end with it.
    CKvViewView::s_trackPopup = {};
    CKvViewView::s_annotationDefaults = {};
    CKvViewView::s_currentStamp = {};
    CKvViewView::s_textFont = {};
    CKvViewView::s_reloadAccelerators = {};
}

CKvViewView* CMainFrame::activeView() const
{
    // Qt may report no active page window although some are open, for instance while another
    // window has the focus. The last one created then stands in, so commands still have a target;
    // null is returned only when no page window is open.
    QMdiSubWindow* sub = m_mdi->activeSubWindow();
    if (!sub && !m_mdi->subWindowList().isEmpty())
        sub = m_mdi->subWindowList().last();
    return sub ? static_cast<CKvViewView*>(sub->widget()) : nullptr;
}

void CMainFrame::buildMenus()
{
    QMenu* file = menuBar()->addMenu(QStringLiteral("ファイル(&F)"));
    file->addAction(QStringLiteral("新規作成(&N)"), this, [this] {
        setCursor(Qt::WaitCursor);
        m_docs->OnFileNew();
        unsetCursor();
    })->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    m_open = file->addAction(QStringLiteral("開く(&O)..."), this, [this] { onFileOpen(); });
    m_open->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    m_save = file->addAction(QStringLiteral("上書き保存(&S)"), this, [this] {
        if (kvview::CKvViewDoc* d = activeDocument())
            m_docs->DoFileSave(*d);
    });
    m_save->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    m_saveAs = file->addAction(QStringLiteral("名前を付けて保存(&A)..."), this, [this] {
        if (kvview::CKvViewDoc* d = activeDocument())
            m_docs->OnFileSaveAs(*d);
    });
    m_close = file->addAction(QStringLiteral("閉じる(&C)"), this, [this] {
        // This only asks the page window to close. Its closeEvent puts the work off, and the
        // callback given in createWindow then asks about saving and closes the file's pages.
        if (QMdiSubWindow* sub = m_mdi->activeSubWindow())
            sub->close();
    });
    file->addSeparator();
    addOutputCommands(*this, file);
    m_scan = addScannerCommands(*this, file);
    m_fileMenu = file;
    // Recent files are inserted before this separator by recentFilesChanged, which also hides it
    // when there are none.
    m_recentEnd = file->addSeparator();
    file->addAction(QStringLiteral("アプリケーションの終了(&X)"), this, [this] { close(); });

    QMenu* view = menuBar()->addMenu(QStringLiteral("表示(&V)"));
    QMenu* larger = view->addMenu(QStringLiteral("拡大表示倍率(&L)"));
    QMenu* smaller = view->addMenu(QStringLiteral("縮小表示倍率(&R)"));
    for (const kvview::ZoomCommand& c : kvview::kZoomCommands) {
        // The command with scale 1 stays in the view menu itself, is not checkable and takes
        // Ctrl+F. The rest split at 100: 200 goes to the enlarging submenu, while 100 and 50 go to
        // the reducing one.
        QMenu* where = c.scale == 1 ? view : c.scale > 100 ? larger : smaller;
        QAction* a = where->addAction(qs(c.caption));
        a->setData(int(c.id));
        a->setCheckable(c.scale != 1);
        if (c.scale == 1)
            a->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
        const int scale = c.scale;
        connect(a, &QAction::triggered, this, [this, scale] { zoomTo(scale); });
        // Kept by scale, so updateCommandStates can enable and check each command from the scale
        // alone.
        m_zoomActions[c.scale] = a;
    }
    m_zoomIn = view->addAction(QStringLiteral("拡大(&M)"), this, [this] {
        if (CKvViewView* v = activeView())
            if (const int t = kvview::zoomInTarget(v->scale()))
                zoomTo(t);
    });
    m_zoomIn->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Plus));
    m_zoomOut = view->addAction(QStringLiteral("縮小(&N)"), this, [this] {
        if (CKvViewView* v = activeView())
            if (const int t = kvview::zoomOutTarget(v->scale(), v->minimumScale()))
                zoomTo(t);
    });
    m_zoomOut->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    view->addSeparator();
    // Show or hide the annotation objects in every view (POS HJ).
    QAction* annotations = view->addAction(QStringLiteral("編集情報表示(&V)"));
    annotations->setCheckable(true);
    // The flag is shared by all views and can be set elsewhere, as the constructor does from the
    // settings, so the check mark is read afresh at each opening.
    connect(view, &QMenu::aboutToShow, annotations, [annotations] { annotations->setChecked(CKvViewView::s_showAnnotations); });
    connect(annotations, &QAction::triggered, this, [this](bool on) {
        CKvViewView::s_showAnnotations = on;
        // One static flag governs every view, so each open page window is repainted, not only the
        // active one.
        for (auto& [doc, sub] : m_windows)
            static_cast<CKvViewView*>(sub->widget())->viewport()->update();
    });
    view->addSeparator();
    // The group makes the two modes exclusive: checking one in updateCommandStates unchecks the
    // other.
    auto* modes = new QActionGroup(this);
    m_single = view->addAction(QStringLiteral("シングルページ表示(&G)"), this, [this] {
        m_docs->SetPageMode(true);
        updateCommandStates();
    });
    m_multi = view->addAction(QStringLiteral("マルチページ表示(&U)"), this, [this] {
        m_docs->SetPageMode(false);
        updateCommandStates();
    });
    for (QAction* a : {m_single, m_multi}) {
        a->setCheckable(true);
        modes->addAction(a);
    }
    connect(view, &QMenu::aboutToShow, this, [this] { updateCommandStates(); });
    view->addSeparator();
    // The page moves of the page bar, with keys: Page Up and Page Down scroll inside the page, the
    // Ctrl keys go from page to page.
    m_first = view->addAction(QStringLiteral("最初のページ(&F)"), this, [this] { m_docs->GoToPage(kvview::kFirstPage, 0); });
    m_first->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Home));
    m_previous = view->addAction(QStringLiteral("前のページ(&P)"), this, [this] { m_docs->GoToPage(kvview::kPreviousPage, 0); });
    m_previous->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageUp));
    m_next = view->addAction(QStringLiteral("次のページ(&X)"), this, [this] { m_docs->GoToPage(kvview::kNextPage, 0); });
    m_next->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_PageDown));
    m_last = view->addAction(QStringLiteral("最後のページ(&E)"), this, [this] { m_docs->GoToPage(kvview::kLastPage, 0); });
    m_last->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_End));
    view->addSeparator();
    // Always enabled: without a page it says so (5889).
    view->addAction(QStringLiteral("イメージ情報(&I)"), this, [this] {
        if (CKvViewView* v = activeView())
            v->OnImageInfo();
        else
            message(5889, 0, {});
    });
    view->addSeparator();
    // Bar toggles, checked while the bar shows (filled in once the bars exist).
    m_barMenu = view;

    // These calls add further menus and commands. They run before the search for the image menu
    // below and before buildPageBar, because both find menus by caption and pass over one that is
    // not there yet.
    addViewerEditMenus(*this);
    addClipboardCommands(*this);
    addPasteCommands(*this);
    addColourMenu(*this);
    // Stitching makes a new image of two pages: a command of the image menu.
    for (QAction* top : menuBar()->actions())
        if (top->menu() && top->text() == QStringLiteral("イメージ(&I)")) {
            top->menu()->addSeparator();
            addStitchCommand(*this, top->menu());
        }

    QMenu* tools = menuBar()->addMenu(QStringLiteral("ツール(&T)"));
    tools->addAction(QStringLiteral("環境設定(&E)..."), this, [] { (void)DoEnvSet(nullptr); });
    // The application link's settings of the output functions; the bar shows the new list.
    tools->addAction(QStringLiteral("連携機能の設定(&L)..."), this, [this] {
        // The menu is built before m_connectBar exists, hence the null checks. The link is told
        // how many entries the bar holds, and the bar is rebuilt only when the settings call
        // returns 1.
        IMFNCICON icons{};
        const short shown = short(m_connectBar ? m_connectBar->entries().size() : 0);
        if (CZovFnc().SetFnc(nullptr, 1, &icons, shown) == 1 && m_connectBar)
            m_connectBar->Refresh();
    });

    tools->addAction(QStringLiteral("スタンプ(&S)..."), this, [this] {
        // The dialog works on the frame's own stamp list and gets pointers to its count and
        // choice. saveSettings writes whatever these members hold when the program ends.
        CStampDlg dialog(this, m_stamps, &m_stampCount, &m_stampChoice);
        dialog.exec();
    });

    QMenu* window = menuBar()->addMenu(QStringLiteral("ウィンドウ(&W)"));
    QMenu* help = menuBar()->addMenu(QStringLiteral("ヘルプ(&H)"));
    // The manual's contents; its help file lies in the program's folder. The standard bar's Help
    // button is the same command.
    m_help = help->addAction(QStringLiteral("目次(&C)"), this, [] {
        kv::ui::showHelp((kv::paths::programDir() / "KvView.hlp").string(), HELP_FINDER, 0);
    });
    m_help->setShortcut(QKeySequence(Qt::Key_F1));
    m_help->setIconText(QStringLiteral("ヘルプ"));   // as the standard bar's button reads
    help->addSeparator();
    help->addAction(QStringLiteral("バージョン情報(&A)..."), this, [this] {
        ZUV_VLINF info{};
        CZuvCommon().GetVLinf(&info, 10);
        QMessageBox::about(this, windowTitle(),
                           windowTitle() + QStringLiteral("\n") + QString::fromUtf8(info.version) +
                               QStringLiteral("\n") + QString::fromUtf8(info.rights));
    });
    window->addAction(QStringLiteral("重ねて表示(&C)"), m_mdi, &QMdiArea::cascadeSubWindows);
    window->addAction(QStringLiteral("並べて表示(&T)"), m_mdi, &QMdiArea::tileSubWindows);
    window->addAction(QStringLiteral("画像サイズに合わせる(&F)"), this, [this] {
        // Besides setting the title, retitle fits the page window to its image, which is what this
        // command is for.
        if (CKvViewView* v = activeView())
            retitle(v);
    });
    // The open page windows, numbered, the active one checked; choosing one brings it up.
    QAction* windowsStart = window->addSeparator();
    connect(window, &QMenu::aboutToShow, this, [this, window, windowsStart] {
        // The list is a copy, so deleting an action, which also takes it out of the menu, does not
        // disturb the loop.
        const QList<QAction*> all = window->actions();
        for (qsizetype i = all.indexOf(windowsStart) + 1; i < all.size(); ++i)
            delete all[i];
        const QList<QMdiSubWindow*> subs = m_mdi->subWindowList(QMdiArea::CreationOrder);
        windowsStart->setVisible(!subs.isEmpty());
        int number = 0;
        for (QMdiSubWindow* sub : subs) {
            ++number;
            // Windows 1 to 9 get their digit as the access key, such as "&3 "; from the tenth on
            // the number is plain text, because an access key is a single character.
            const QString key = number < 10 ? QStringLiteral("&%1 ").arg(number) : QStringLiteral("%1 ").arg(number);
            QAction* item = window->addAction(key + sub->windowTitle());
            item->setCheckable(true);
            item->setChecked(sub == m_mdi->activeSubWindow());
            // The item can outlive its window until the menu is opened again. The QPointer turns
            // null when the window is deleted, and the item then does nothing.
            connect(item, &QAction::triggered, this, [this, sub = QPointer<QMdiSubWindow>(sub)] {
                if (!sub)
                    return;
                if (sub->isMinimized())
                    sub->showNormal();
                m_mdi->setActiveSubWindow(sub);
            });
        }
    });
}

void CMainFrame::buildPageBar()
{
    // The four bars in creation order; of their buttons those whose commands exist.
    m_standardBar = addToolBar(QStringLiteral("標準"));
    m_standardBar->setObjectName(QStringLiteral("StandardBar"));
    m_standardBar->addAction(m_open);
    m_standardBar->addAction(m_save);
    m_standardBar->addAction(m_saveAs);
    m_standardBar->addAction(m_scan);
    m_standardBar->addSeparator();
    m_standardBar->addAction(m_close);
    m_standardBar->addSeparator();
    m_standardBar->addAction(m_help);
    // The image and annotation bars carry the commands of their menus; an empty caption is a
    // separator.
    // The pictures of the bars' menu commands, by caption.
    static const std::pair<const char*, const char*> kPictures[] = {
        {"四角形指定(&S)", "select-rect"},
        {"多角形指定(&P)", "select-polygon"},
        {"選択範囲の内側消去(&I)", "erase-inside"},
        {"選択範囲の外側消去(&O)", "erase-outside"},
        {"切り抜き（トリミング）(&T)", "trim"},
        {"水平方向(&F)", "flip-horizontal"},
        {"垂直方向(&V)", "flip-vertical"},
        {"左90度回転(&L)", "rotate-left"},
        {"180度回転(&H)", "rotate-180"},
        {"右90度回転(&R)", "rotate-right"},
        {"傾き補正(&Y)", "deskew"},
        {"ゴミ取り(&N)", "despeckle"},
        {"編集情報選択(&E)", "annotation-select"},
        {"付箋紙(&A)", "sticky-note"},
        {"マーカ(&L)", "marker"},
        {"文字列設定(&Y)", "text"},
        {"直線(&S)", "line"},
        {"自由線(&F)", "freehand"},
        {"四角形(&R)", "rectangle"},
        {"塗りつぶし四角形(&G)", "filled-rectangle"},
        {"ファイルからテキストコピー(&X)", "text-from-file"},
        {"スタンプ(&U)", "stamp"},
        {"編集情報表示(&V)", "annotation-show"},
    };
    // Finds each command by the exact text of its menu and its caption, access key included, and
    // puts the same action on the bar, so state and effect are shared with the menu. Only direct
    // items of the menu are searched, not submenus. A caption that matches nothing is skipped
    // without notice, so a renamed menu item has to be renamed here and in kPictures too.
    auto fill = [this](QToolBar* bar, const QString& menuCaption, std::initializer_list<const char*> captions) {
        for (const char* caption : captions) {
            if (!*caption) {
                bar->addSeparator();
                continue;
            }
            for (QAction* top : menuBar()->actions())
                if (QMenu* m = top->menu(); m && top->text() == menuCaption)
                    for (QAction* a : m->actions())
                        if (a->text() == QString::fromUtf8(caption)) {
                            for (const auto& [pictured, picture] : kPictures)
                                if (std::string_view(pictured) == caption)
                                    kv::ui::setToolPicture(a, picture);
                            bar->addAction(a);
                            break;
                        }
        }
    };
    m_imageBar = addToolBar(QStringLiteral("イメージ"));
    m_imageBar->setObjectName(QStringLiteral("ImageBar"));
    fill(m_imageBar, QStringLiteral("編集情報(&A)"), {"四角形指定(&S)", "多角形指定(&P)"});
    fill(m_imageBar, QStringLiteral("イメージ(&I)"),
         {"", "選択範囲の内側消去(&I)", "", "選択範囲の外側消去(&O)", "切り抜き（トリミング）(&T)", "", "水平方向(&F)",
          "垂直方向(&V)", "", "左90度回転(&L)", "180度回転(&H)", "右90度回転(&R)", "", "傾き補正(&Y)", "ゴミ取り(&N)"});
    m_annotationBar = addToolBar(QStringLiteral("編集情報"));
    m_annotationBar->setObjectName(QStringLiteral("AnnotationBar"));
    fill(m_annotationBar, QStringLiteral("編集情報(&A)"),
         {"編集情報選択(&E)", "付箋紙(&A)", "マーカ(&L)", "文字列設定(&Y)", "直線(&S)", "自由線(&F)", "四角形(&R)",
          "塗りつぶし四角形(&G)", "ファイルからテキストコピー(&X)", "スタンプ(&U)", ""});
    fill(m_annotationBar, QStringLiteral("表示(&V)"), {"編集情報表示(&V)"});
    // The bars' buttons take the states the menus compute when they open, as the toolkit updates
    // its bars while the program is idle.
    m_barStates = new QTimer(this);
    m_barStates->setInterval(300);
    // Announcing a menu as about to open runs the handlers that set its actions' states, and the
    // bars show those same actions. The handlers of these two menus therefore run about three
    // times a second and have to stay cheap and free of side effects. A menu that is open is left
    // alone.
    connect(m_barStates, &QTimer::timeout, this, [this] {
        static const QString barMenus[] = {QStringLiteral("イメージ(&I)"), QStringLiteral("編集情報(&A)")};
        for (QAction* top : menuBar()->actions())
            if (QMenu* m = top->menu(); m && !m->isVisible() && std::find(std::begin(barMenus), std::end(barMenus), top->text()) != std::end(barMenus))
                emit m->aboutToShow();
    });
    m_barStates->start();
    m_pageBar = addToolBar(QStringLiteral("表示"));
    m_pageBar->setObjectName(QStringLiteral("PageBar"));
    m_pageBar->addAction(m_zoomIn);
    m_pageBar->addAction(m_zoomOut);
    m_pageBar->addSeparator();
    m_pageList = new QComboBox(m_pageBar);
    m_pageList->setMinimumContentsLength(24);
    m_pageBar->addWidget(m_pageList);
    // Shared by the list box and its key handler. The index refers to openFiles, in the order in
    // which pagesChanged fills the list. It brings up the window of the file's current page, and
    // does nothing when that page has no document or window.
    const auto choosePage = [this](int index) {
        const auto& files = m_docs->openFiles();
        if (index < 0 || index >= int(files.size()))
            return;
        kvview::CKvViewDoc* shown = m_docs->FindPageDocument(files[size_t(index)]->PathName, files[size_t(index)]->CurrentPage);
        if (shown && shown->HasWindow)
            activateWindow(*shown);
    };
    connect(m_pageList, &QComboBox::activated, this, choosePage);
    new CPageListKeys(m_pageList, choosePage, [this] {
        // Puts the list back on the file of the active document, matched by path. Without an
        // active document the loop does not run and the selection stays.
        const kvview::CKvViewDoc* doc = activeDocument();
        const auto& files = m_docs->openFiles();
        for (std::size_t i = 0; doc && i < files.size(); ++i)
            if (files[i]->PathName == doc->PathName)
                m_pageList->setCurrentIndex(int(i));
    });
    m_pageBar->addAction(m_first);
    m_pageBar->addAction(m_previous);
    m_pageEdit = new QLineEdit(m_pageBar);
    // With the validator below this limits the field to three digits, so goToTypedPage gets at
    // most 999 and its conversion to int cannot overflow.
    m_pageEdit->setMaxLength(3);
    m_pageEdit->setAlignment(Qt::AlignRight);
    m_pageEdit->setFixedWidth(fontMetrics().averageCharWidth() * 6);
    m_pageEdit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,3}")), m_pageEdit));
    m_pageEdit->setToolTip(QStringLiteral("現在のページ"));
    // Disabled until pagesChanged finds an active document.
    m_pageEdit->setEnabled(false);
    m_pageBar->addWidget(m_pageEdit);
    connect(m_pageEdit, &QLineEdit::returnPressed, this, [this] { goToTypedPage(); });
    m_pageTotal = new QLabel(QStringLiteral(" /"), m_pageBar);
    m_pageTotal->setToolTip(QStringLiteral("総ページ"));
    m_pageBar->addWidget(m_pageTotal);
    m_pageBar->addAction(m_next);
    m_pageBar->addAction(m_last);
    // Two rows as the bars dock: the page bar right of the standard bar, the annotation bar right
    // of the image bar, so each stands whole in the first window.
    insertToolBar(m_imageBar, m_pageBar);
    // The page bar was created last and has just been moved in front of the image bar. The break
    // then starts the second row at the image bar.
    insertToolBarBreak(m_imageBar);
    // The suite's picture of every button.
    const std::pair<QAction*, const char*> pictures[] = {
        {m_open, "open"},       {m_save, "save"},           {m_saveAs, "save-as"}, {m_scan, "scan"},
        {m_close, "close"},     {m_help, "help"},           {m_zoomIn, "zoom-in"}, {m_zoomOut, "zoom-out"},
        {m_first, "page-first"}, {m_previous, "page-prev"}, {m_next, "page-next"}, {m_last, "page-last"},
    };
    for (const auto& [action, picture] : pictures)
        kv::ui::setToolPicture(action, picture);
}

void CMainFrame::showEvent(QShowEvent* event)
{
    // A window too narrow for the image and annotation bars side by side gives the annotation bar
    // a row of its own, so no button hides behind the extension arrow.
    const int side = m_imageBar->sizeHint().width() + m_annotationBar->sizeHint().width();
    // With width hints of 500 and 400 a window narrower than 916 gets the extra row. The flag
    // keeps a later show event from inserting a second break, and the row is not taken back when
    // the window grows.
    if (!m_annotationBarRow && width() < side + 16) {
        insertToolBarBreak(m_annotationBar);
        m_annotationBarRow = true;
    }
    QMainWindow::showEvent(event);
}

void CMainFrame::addBarToggles()
{
    const std::pair<const char*, QWidget*> toggles[] = {
        {"標準ツールバー(&T)", m_standardBar},
        {"イメージツールバー(&I)", m_imageBar},
        {"編集情報ツールバー(&A)", m_annotationBar},
        {"表示ツールバー(&V)", m_pageBar},
        {"ステータス バー(&S)", statusBar()},
        {"連携バー(&B)", m_connectBar},
    };
    for (const auto& [caption, bar] : toggles) {
        QAction* a = m_barMenu->addAction(QString::fromUtf8(caption));
        a->setCheckable(true);
        // A plain copy for the lambdas, since a structured binding cannot be captured before
        // C++20.
        QWidget* w = bar;
        connect(a, &QAction::triggered, this, [w](bool on) { w->setVisible(on); });
        // A bar can also be shown or hidden by other means than its toggle, so the mark is read
        // from the bar each time the menu opens.
        connect(m_barMenu, &QMenu::aboutToShow, a, [a, w] { a->setChecked(w->isVisible()); });
    }
}

void CMainFrame::goToTypedPage()
{
    kvview::CKvViewDoc* doc = activeDocument();
    const std::string typed = kvview::filterPageDigits(m_pageEdit->text().toStdString());
    if (!doc || m_pageList->currentIndex() < 0)
        return;
    // An emptied field goes back to the current page number. This check has to come before
    // std::stoi, which throws on an empty string.
    if (typed.empty()) {
        m_pageEdit->setText(qs(kvview::pageNumberText(doc->PageNumber)));
        return;
    }
    // The adjusted number is written back to the field before the move, so what the user reads is
    // the page that is asked for.
    const int n = kvview::clampTypedPage(std::stoi(typed), doc->PageCount);
    m_pageEdit->setText(qs(kvview::pageNumberText(n)));
    m_docs->GoToPage(kvview::kGivenPage, n);
}

void CMainFrame::updateCommandStates()
{
    // All states are worked out anew from the active view, so callers need not know what changed.
    // Without a view the zoom, page and save commands end up disabled.
    CKvViewView* v = activeView();
    const int minimum = v ? v->minimumScale() : 0;
    for (auto& [scale, action] : m_zoomActions) {
        // The test of v comes first and stops the expression, so the lambda that uses v is not
        // called without a view. The same holds for the zoom-in line below.
        action->setEnabled(v && kvview::zoomCommandEnabled(scale, minimum, [v](int s) { return v->largerSideAt(s); }));
        action->setChecked(v && kvview::zoomCommandChecked(scale, v->scale()));
    }
    m_zoomIn->setEnabled(v && kvview::zoomInEnabled(v->scale(), [v](int s) { return v->largerSideAt(s); }));
    m_zoomOut->setEnabled(v && kvview::zoomOutEnabled(v->scale(), minimum));
    kvview::CKvViewDoc* doc = v ? &v->document() : nullptr;
    const kvview::PageCommandStates s = kvview::pageCommandStates(doc != nullptr, doc ? doc->PageNumber : 0,
                                                                  doc ? doc->PageCount : 0);
    m_first->setEnabled(s.first);
    m_previous->setEnabled(s.previous);
    m_next->setEnabled(s.next);
    m_last->setEnabled(s.last);
    // Save is disabled for the kinds that cannot be overwritten in place.
    m_save->setEnabled(doc && doc->FileKind != 3 && doc->FileKind != 16 && doc->FileKind != 18 && doc->FileKind != 19);
    m_single->setChecked(m_docs->SinglePageMode);
    m_multi->setChecked(!m_docs->SinglePageMode);
}

void CMainFrame::zoomTo(int scale)
{
    CKvViewView* v = activeView();
    if (!v)
        return;
    // The zoom is set first, because retitle reads the view's new scale for the title and the
    // window size, and the command states depend on it as well.
    v->SetZoom(scale);
    retitle(v);
    updateCommandStates();
}

void CMainFrame::retitle(CKvViewView* view)
{
    // The map is keyed by document, so the view is found by walking it. A view without an entry
    // changes nothing.
    for (auto& [doc, sub] : m_windows)
        if (sub->widget() == view) {
            sub->setWindowTitle(qs(doc->titleFor(view->scale())));
            fitFrameToImage(sub, view);
        }
}

QSize CMainFrame::freeFrom(QMdiSubWindow* sub) const
{
    // The room to the right of and below the window's corner. In an area of 800 x 600 a window at
    // (100, -20) has 700 x 600, since a negative coordinate counts as 0. A minimised window is
    // measured from the area's corner.
    const QSize area = m_mdi->viewport()->size();
    const QPoint corner = sub->isMinimized() ? QPoint(0, 0) : sub->pos();
    return QSize(std::max(area.width() - std::max(corner.x(), 0), 0),
                 std::max(area.height() - std::max(corner.y(), 0), 0));
}

QPoint CMainFrame::nextWindowPlace(QMdiSubWindow* sub) const
{
    // At least 8, whatever the style reports, so the division below cannot be by zero.
    const int step = std::max(sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub), 8);
    const QSize area = m_mdi->viewport()->size();
    // The steps cover half of the area's shorter side. With a step of 24 in 800 x 600 there are
    // 300 / 24 = 12 places, and the thirteenth window starts at the corner again. The minimum of 1
    // keeps the remainder valid in a tiny area.
    const int places = std::max(1, std::min(area.width(), area.height()) / 2 / step);
    // The windows before this one (it is in the list already).
    const int before = std::max(int(m_mdi->subWindowList().size()) - 1, 0);
    const int k = before % places;
    return QPoint(k * step, k * step);
}

void CMainFrame::fitFrameToImage(QMdiSubWindow* sub, CKvViewView* view)
{
    // A minimised window is restored before it is measured, while a maximised one keeps its size.
    if (sub->isMinimized())
        sub->showNormal();
    if (sub->isMaximized())
        return;
    // The frame around a view client area without scroll bars, and the client area it may have
    // from where it stands.
    const QSize chrome = sub->size() - view->maximumViewportSize();
    // What is left for the client area once the frame is taken off. The sizes below are client
    // sizes, and the frame is added back in the resize.
    const QSize free = freeFrom(sub) - chrome;
    const QSize page = view->viewSizeAt(view->scale());
    const int bar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    int w = page.width(), h = page.height();
    // Take 600 x 400 free and a 16 pixel scroll bar. A page of 500 x 300 keeps its size, 500 x 900
    // becomes 516 x 400 and 900 x 900 becomes 600 x 400. A page of 900 x 300 becomes 600 x 316.
    // For 900 x 390 the horizontal bar would make 406, so the height is cut to 400 and the
    // vertical bar this brings is added to the width, giving 616.
    if (w <= free.width() && h > free.height()) {
        // Too tall only: a vertical scroll bar beside the whole width.
        h = free.height();
        w += bar;
    } else if (w > free.width()) {
        w = free.width();
        if (h > free.height()) {
            h = free.height();
        } else {
            // A horizontal scroll bar under the whole height, unless that no longer fits.
            h += bar;
            if (h > free.height()) {
                h = free.height();
                w += bar;
            }
        }
    }
    sub->resize(QSize(w, h) + chrome);
    // A frame left wholly outside the area on its left comes back to the corner.
    if (sub->geometry().right() < 0)
        sub->move(0, 0);
}

int CMainFrame::message(int number, int style, const std::string& text)
{
    // An empty text is passed as null, meaning the message has no argument to insert.
    return zuvDspMessage(number, style, text.empty() ? nullptr : text.c_str(), 0);
}

void CMainFrame::information(int stringId, const std::string& argument)
{
    std::string text;
    switch (stringId) {
    case 1027: text = "このページにはこれ以上編集情報を追加できません。編集情報は1ページに10000個までです。"; break;
    case 1032: text = argument + "のフォントが小さすぎます。もっと大きなフォントを指定してください。"; break;
    case 1033: text = "ファイルに保存できない文字が含まれているため、テキストを取り込めません。\n" + argument; break;
    // An unknown number shows nothing.
    default: return;
    }
    kv::ui::MessageRequest request;
    request.text = text;
    request.caption = "KvView";
    request.flags = MB_ICONINFORMATION;
    kv::ui::messageBox(request);
}

void CMainFrame::fatalExit(const std::string&)
{
    // The first call arranges the end of the program and later ones are ignored, so the documents
    // are offered for saving only once.
    if (m_ending)
        return;
    m_ending = true;
    // Not inside the failing operation: it returns first and leaves its documents as they were.
    QTimer::singleShot(0, this, [this] {
        m_docs->OfferAllModified();
        m_docs->CloseAllDocuments();
        // A hook, when set, ends the program in place of the exit below; it receives the same code
        // 1.
        if (m_programEnd) {
            m_programEnd(1);
            return;
        }
        // _Exit runs no destructors or exit handlers and does not flush streams, so pending output
        // is flushed by hand first.
        std::fflush(nullptr);
        std::_Exit(1);
    });
}

void CMainFrame::internalError(kvview::CKvViewDoc&, const char* context)
{
    // Tested before the message too, so that further failures while the program is ending do not
    // pile up boxes.
    if (m_ending)
        return;
    message(4355, 0, context ? context : "");
    fatalExit(context ? context : "");
}

void CMainFrame::finishEditing(kvview::CKvViewDoc& doc)
{
    const auto it = m_windows.find(&doc);
    if (it == m_windows.end())
        return;
    auto* view = static_cast<CKvViewView*>(it->second->widget());
    // An open text edit is ended first, ahead of the undo step being dropped below.
    view->EndTextEdit();
    if (kvview::CKvViewEdit* edit = view->editing()) {
        // Read before SetUndoKind(0), because that call removes the hidden objects. The selection
        // refers to objects by number, and it is dropped only when such a removal has shifted the
        // numbers.
        const bool hidden = !edit->Hidden.empty();
        edit->SetUndoKind(0);
        // Deleting the hidden objects renumbered those above them.
        if (hidden)
            edit->Selection.clear();
    }
    view->viewport()->update();
}

bool CMainFrame::createWindow(kvview::CKvViewDoc& doc)
{
    // Closing a page window asks about saving, then closes every page of its file.
    auto* sub = new CChildFrame([this, d = &doc] {
        // When SaveModified returns false, nothing is closed. The path is copied because closing
        // destroys the document that owns it while the call is still using it.
        if (m_docs->SaveModified(*d))
            m_docs->CloseDocumentsOfFile(std::string(d->PathName));
    });
    // A page window's title bar shows the icon set on the page window itself (the toolkit's own
    // picture when it has none), not the one it would inherit from the frame.
    sub->setWindowIcon(windowIcon());
    auto* view = new CKvViewView(doc, [this, d = &doc](const char* context) { internalError(*d, context); });
    view->attachEditing(*m_docs, *this);
    sub->setWidget(view);
    m_mdi->addSubWindow(sub);
    // Entered before the window is shown and updated, since retitle and the document layer's
    // callbacks find the window through this map.
    m_windows[&doc] = sub;
    // A provisional size. Unless the window is maximised, retitle fits it to the page once the
    // view knows its scale.
    sub->resize(m_mdi->viewport()->size() * 3 / 4);
    // A page window that replaces another while pages are switched takes its place and, when it
    // was maximised, that state.
    const bool replacing = m_docs->SwitchingPages;
    // The place and the maximised state were noted by destroyWindow for the window being replaced,
    // so during a page switch the old window has to be destroyed before the new one is made.
    const QPoint place = replacing ? m_nextChild : nextWindowPlace(sub);
    sub->move(place);
    if (replacing && m_keepMaximised)
        sub->showMaximized();
    else
        sub->show();
    // The area places a window it is shown at as it likes: it stands where it was put.
    if (!sub->isMaximized())
        sub->move(place);
    // Used up here, so that the next window opened does not come up maximised as well.
    m_keepMaximised = false;
    // The room for the page itself: the free area less the frame and whatever else surrounds the
    // viewport. On false the window stays open and listed in m_windows; destroyWindow is what
    // removes it.
    const QSize free = freeFrom(sub) - (sub->size() - view->viewport()->size());
    if (!view->initialUpdate(free))
        return false;
    retitle(view);
    // Activating comes last, when the view is complete, because outside a page switch it makes the
    // frame report the page to m_docs.
    m_mdi->setActiveSubWindow(sub);
    return true;
}

void CMainFrame::destroyWindow(kvview::CKvViewDoc& doc)
{
    const auto it = m_windows.find(&doc);
    if (it == m_windows.end())
        return;
    QMdiSubWindow* sub = it->second;
    // Noted only for a page switch, for the createWindow that follows. A minimised window passes
    // on the corner of the area, not the place of its icon.
    if (m_docs->SwitchingPages) {
        m_keepMaximised = sub->isMaximized();
        m_nextChild = sub->isMinimized() ? QPoint(0, 0) : sub->geometry().topLeft();
    }
    // Taken out of the map first. Removing a page window can activate another, and what that sets
    // off must not find the window that is about to go.
    m_windows.erase(it);
    m_mdi->removeSubWindow(sub);
    // removeSubWindow only releases the window from the area, so it is deleted here, and its view
    // goes with it.
    delete sub;
}

void CMainFrame::activateWindow(kvview::CKvViewDoc& doc)
{
    const auto it = m_windows.find(&doc);
    if (it == m_windows.end())
        return;
    if (it->second->isMinimized())
        it->second->showNormal();
    m_mdi->setActiveSubWindow(it->second);
}

kvview::CKvViewDoc* CMainFrame::activeDocument()
{
    CKvViewView* v = activeView();
    return v ? &v->document() : nullptr;
}

void CMainFrame::pagesChanged()
{
    // Filling the list anew would otherwise send its change signals for every intermediate state.
    const QSignalBlocker block(m_pageList);
    m_pageList->clear();
    for (kvview::CKvViewDoc* d : m_docs->openFiles())
        m_pageList->addItem(qs(d->BaseTitle));
    // Entry i of the list is openFiles()[i]. choosePage relies on that, and goToTypedPage does
    // nothing while no entry is selected.
    m_pageList->setCurrentIndex(m_docs->selectedFile());
    kvview::CKvViewDoc* doc = activeDocument();
    m_pageEdit->setEnabled(doc != nullptr);
    m_pageEdit->setText(doc ? qs(kvview::pageNumberText(doc->PageNumber)) : QString());
    m_pageTotal->setText(doc ? qs(kvview::pageCountText(doc->PageCount)) : QStringLiteral(" /"));
    // A document whose page image is not there shows zeros in the panes, the same as no document.
    if (doc && doc->Page) {
        SIZE size{};
        DWORD bits = 0, xdpi = 0, ydpi = 0;
        doc->Page->GetSize(&size, TRUE);
        doc->Page->GetBitCount(&bits);
        doc->Page->GetResolution(&xdpi, &ydpi, TRUE);
        ShowImageInfo(int(xdpi), int(ydpi), int(size.cx), int(size.cy), int(bits));
    } else {
        ShowImageInfo(0, 0, 0, 0, 0);
    }
    updateCommandStates();
}

void CMainFrame::ShowImageInfo(int xdpi, int ydpi, int width, int height, int bits)
{
    m_panes[0]->setText(QStringLiteral("水平 %1dpi").arg(xdpi));
    m_panes[1]->setText(QStringLiteral("垂直 %1dpi").arg(ydpi));
    m_panes[2]->setText(QStringLiteral("%1 x %2 ピクセル").arg(width).arg(height));
    // The bare label stays for a depth not listed below, among them the 0 passed when there is no
    // page. Depths 24 and 32 read the same.
    QString colours = QStringLiteral("色数");
    switch (bits) {
    case 1: colours = QStringLiteral("2 色"); break;
    case 4: colours = QStringLiteral("16 色カラー"); break;
    case 8: colours = QStringLiteral("256 色カラー"); break;
    case 24:
    case 32: colours = QStringLiteral("24ビットフルカラー"); break;
    default: break;
    }
    m_panes[3]->setText(colours);
}

void CMainFrame::onFileOpen()
{
    QStringList filters;
    const std::vector<kvview::Filter> rows = kvview::openFilters();
    // The first filter keeps its whole caption in front of the patterns; for the others the
    // bracketed part of the caption is replaced by them.
    for (size_t i = 0; i < rows.size(); ++i)
        filters << qtFilter(rows[i], i > 0);
    QFileDialog dialog(this, QStringLiteral("ファイルを開く"), qs(m_lastOpenFolder));
    // The help button below is attached to a child found by its object name, which exists only in
    // Qt's own dialog, not in the desktop's.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setNameFilters(filters);
    // The remembered filter counts from 1, and 0 stands for none, which leaves the dialog on its
    // first filter.
    if (m_openFilterIndex >= 1 && m_openFilterIndex <= filters.size())
        dialog.selectNameFilter(filters[m_openFilterIndex - 1]);
    if (auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
        kvview::addDialogHelp(dialog, *buttons, [] { kvview::showViewerHelp(1010); });
    if (dialog.exec() != QDialog::Accepted)
        return;
    for (const QString& path : dialog.selectedFiles())
        m_docs->OpenDocumentFile(path.toStdString());
    m_lastOpenFolder = dialog.directory().absolutePath().toStdString();
    // indexOf gives -1 for a filter it cannot find, so the sum is 0 and no filter is preselected
    // next time.
    m_openFilterIndex = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
}

void CMainFrame::saveSettings()
{
    kvview::FrameSettings& set = m_settings;
    // The normal geometry, not the current one: a maximised window would otherwise store the size
    // of the screen and have nothing smaller to return to at the next start.
    const QRect normal = normalGeometry();
    set.x = normal.x();
    set.y = normal.y();
    set.cx = normal.width();
    set.cy = normal.height();
    set.maximized = isMaximized();
    set.showAnnotations = CKvViewView::s_showAnnotations;
    QWidget* const bars[5] = {statusBar(), m_standardBar, m_imageBar, m_annotationBar, m_pageBar};
    // isHidden tells whether the bar itself was hidden. isVisible would also be false for every
    // bar while the main window is not on screen, and all of them would be stored as off.
    for (int i = 0; i < 5; ++i)
        set.bars[i] = !bars[i]->isHidden();
    set.singlePageMode = m_docs->SinglePageMode;
    set.pageLimit = m_docs->PageLimit;
    set.operationBar = m_connectBar && !m_connectBar->isHidden();
    kvview::saveFrameSettings(set);
    // The stamp list (ordinal 6).
    if (HMODULE lib = LoadLibraryA("Z7ezuror.so"))
        if (auto write = reinterpret_cast<EzrWriteStampsProc>(GetProcAddress(lib, MAKEINTRESOURCEA(6))))
            write(m_stamps, m_stampCount, m_stampChoice);
}

void CMainFrame::ShowProgress(bool on)
{
    // Made at first use and then kept, only shown and hidden. Each call starts again from 0.
    if (!m_progress) {
        m_progress = new QProgressBar(statusBar());
        m_progress->setRange(0, 100);
        m_progress->setMaximumWidth(200);
        // Among the permanent panes: a normal one is hidden by the bar's own message, which
        // "処理中..." is, and would never show.
        statusBar()->insertPermanentWidget(0, m_progress);
    }
    m_progress->setValue(0);
    m_progress->setVisible(on);
    statusBar()->showMessage(on ? QStringLiteral("処理中...") : QStringLiteral("レディ"));
}

void CMainFrame::SetProgress(int percent)
{
    // Reports outside ShowProgress(true) and ShowProgress(false) are dropped. Values beyond the
    // range are cut, so 130 shows as 100.
    if (m_progress && m_progress->isVisible())
        m_progress->setValue(std::clamp(percent, 0, 100));
}

void CMainFrame::closeEvent(QCloseEvent* event)
{
    // m_busy is set by EnableUi(false) while an operation runs. Closing now would take the
    // documents away from under it.
    if (m_busy) {
        event->ignore();
        return;
    }
    // The settings are written before anything is asked.
    saveSettings();
    // A refusal keeps the program running; the settings are written already.
    if (!m_docs->SaveAllModified()) {
        event->ignore();
        return;
    }
    m_docs->CloseAllDocuments();
    event->accept();
}

void CMainFrame::pagePixelsChanged(kvview::CKvViewDoc& doc)
{
    const auto it = m_windows.find(&doc);
    if (it != m_windows.end())
        static_cast<CKvViewView*>(it->second->widget())->pixelsChanged();
}

void CMainFrame::pageImageChanged(kvview::CKvViewDoc& doc)
{
    // Unlike pagePixelsChanged, which only reports new pixels to the view, this tells the view
    // that the page itself changed, and it also refreshes the panes, where size, depth and
    // resolution may differ.
    const auto it = m_windows.find(&doc);
    if (it != m_windows.end())
        static_cast<CKvViewView*>(it->second->widget())->pageChanged();
    // The status panes show the active page's resolution, size and depth as they now are.
    if (&doc == activeDocument() && doc.Page) {
        SIZE size{};
        DWORD bits = 0, xdpi = 0, ydpi = 0;
        doc.Page->GetSize(&size, TRUE);
        doc.Page->GetBitCount(&bits);
        doc.Page->GetResolution(&xdpi, &ydpi, TRUE);
        ShowImageInfo(int(xdpi), int(ydpi), int(size.cx), int(size.cy), int(bits));
    }
}

void CMainFrame::titleChanged(kvview::CKvViewDoc& doc)
{
    const auto it = m_windows.find(&doc);
    // Through retitle this also fits the page window to its image again, not just the title.
    if (it != m_windows.end())
        retitle(static_cast<CKvViewView*>(it->second->widget()));
}

int CMainFrame::askSaveName(kvview::CKvViewDoc& doc, std::string& path, int& kind)
{
    kvview::PageOfFile page{doc.PathName, doc.FileKind, doc.PageNumber, doc.PageCount, doc.SplitCount, 24};
    // 24 bits are assumed when the document has no page image. The depth is part of what the name
    // proposal and the later name check are given.
    DWORD bits = 24;
    if (doc.Page)
        doc.Page->GetBitCount(&bits);
    page.bitCount = int(bits);
    const kvview::SaveName proposal = kvview::MakeSaveName(page);
    // The dialog opens on the proposed name without its extension, on the proposed format.
    QString name = qs(proposal.name);
    const int dot = name.lastIndexOf('.');
    // Only a dot after the last slash begins an extension: "/a/scan.tif" becomes "/a/scan", while
    // "/a.b/scan" keeps its name.
    if (dot > name.lastIndexOf('/'))
        name.truncate(dot);
    QStringList filters;
    for (const kvview::Filter& f : kvview::saveFilters())
        filters << qtFilter(f, true);
    // Counts from 1 like the other filter numbers here; below 1 the dialog is left on its first
    // filter.
    int index = kvview::filterIndexOfFormat(proposal.format);
    // The checks checkSaveName calls back for, in this order: whether a file exists, whether its
    // owner lacks the right to write it, a question put to the user, and whether the name belongs
    // to an open document.
    const kvview::SaveCheckHost checks{
        [](const std::string& p) { return std::filesystem::exists(p); },
        [](const std::string& p) {
            return (std::filesystem::status(p).permissions() & std::filesystem::perms::owner_write) ==
                   std::filesystem::perms::none;
        },
        [this](int number, const std::string& p) { return message(number, 1, p); },
        [this](const std::string& p) {
            for (const auto& d : m_docs->documents())
                if (kvview::SamePath(d->PathName, p))
                    return true;
            return false;
        },
    };
    // The dialog comes back until a name passes or the user cancels. Each round starts from the
    // name and type of the one before, so nothing has to be typed again.
    for (;;) {
        QFileDialog dialog(this, QStringLiteral("名前を付けて保存"), name);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setOption(QFileDialog::DontConfirmOverwrite); // the viewer asks itself (4620)
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setNameFilters(filters);
        if (index >= 1)
            dialog.selectNameFilter(filters[index - 1]);
        if (auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox")))
            kvview::addDialogHelp(dialog, *buttons, [] { kvview::showViewerHelp(1020); });
        // A change of the type puts the new format's extension on a name that has a save format's.
        if (auto* field = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
            connect(&dialog, &QFileDialog::filterSelected, field, [field, &filters](const QString& filter) {
                // The field is rewritten as soon as another type is picked. The 1 added turns the
                // list position into the filter number formatAtFilterIndex expects.
                const int format = kvview::formatAtFilterIndex(int(filters.indexOf(filter)) + 1);
                field->setText(qs(kvview::ExtensionForNewType(field->text().toStdString(), format)));
            });
        // Returns 2 on cancel and leaves path and kind untouched; they are set only together with
        // the return value 1.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return 2;
        index = int(filters.indexOf(dialog.selectedNameFilter())) + 1;
        const int format = kvview::formatAtFilterIndex(index);
        const kvview::SaveCheck r = kvview::checkSaveName(dialog.selectedFiles().first().toStdString(), format, page,
                                                          checks);
        name = qs(r.name);
        if (r.message == 0) {
            path = r.name;
            kind = format;
            return 1;
        }
        // The overwrite question 4620 has already been put through the callback, so a refusal just
        // reopens the dialog. Of the other messages only 4617 names the file.
        if (r.message != 4620)
            message(r.message, 0, r.message == 4617 ? r.name : std::string());
    }
}

int CMainFrame::question(const std::string& text)
{
    kv::ui::MessageRequest request;
    request.text = text;
    request.caption = windowTitle().toStdString();
    request.flags = MB_YESNOCANCEL | MB_ICONQUESTION;
    return kv::ui::messageBox(request);
}

int CMainFrame::askDensity(const std::vector<uint8_t>& piece, int density)
{
    CDensityDlg dialog(this, piece, density);
    const int answer = dialog.exec();
    // Cancelling gives -1, which the caller has to tell apart from a density.
    return answer == QDialog::Accepted ? dialog.density() : -1;
}

void CMainFrame::recentFilesChanged()
{
    // Does nothing before buildMenus has made the file menu.
    if (!m_fileMenu)
        return;
    for (QAction* a : m_recent)
        delete a;
    m_recent.clear();
    const std::vector<std::string>& paths = m_docs->Recent.entries();
    for (size_t i = 0; i < paths.size(); ++i) {
        // Entries read "&1 path", "&2 path" and so on, the number serving as the access key.
        auto* a = new QAction(QStringLiteral("&%1 %2").arg(i + 1).arg(QString::fromStdString(paths[i])), m_fileMenu);
        // A file that no longer opens leaves the list.
        connect(a, &QAction::triggered, this, [this, path = paths[i]] {
            if (!m_docs->OpenDocumentFile(path)) {
                m_docs->Recent.remove(path);
                recentFilesChanged();
            }
        });
        // Inserting each one before the same separator keeps the order of the list.
        m_fileMenu->insertAction(m_recentEnd, a);
        m_recent.push_back(a);
    }
    m_recentEnd->setVisible(!m_recent.empty());
}

int CMainFrame::askLinkedPages()
{
    CLinkedPageDlg dialog(this);
    // As in askDensity, -1 stands for a cancelled dialog.
    return dialog.exec() == QDialog::Accepted ? dialog.pages() : -1;
}

void CMainFrame::EnableUi(bool enable)
{
    // Each call with false needs a later one with true: until then the bars, page windows and
    // menus stay disabled and closeEvent refuses to close the program.
    m_busy = !enable;
    statusBar()->setEnabled(enable);
    for (QToolBar* bar : findChildren<QToolBar*>())
        bar->setEnabled(enable);
    // The page windows follow their area.
    m_mdi->setEnabled(enable);
    for (QAction* top : menuBar()->actions())
        top->setEnabled(enable);
    if (enable)
        unsetCursor();
    else
        setCursor(Qt::WaitCursor);
    update();
}

void CMainFrame::endSession()
{
    // Unlike closeEvent, this neither looks at m_busy nor offers unsaved pages for saving. The
    // settings go first, while the bars and documents they are read from are still as the user
    // left them.
    saveSettings();
    m_docs->CloseAllDocuments();
}
