// KvraMan, the document desk: a folder tree of the desk folder beside a paper view with one tile
// per document of the shown folder, and a status line (selection count, folder). One desk runs
// at a time: a second start raises the first (and asks it to scan) and ends. Starting closes the
// filing manager; closing writes the desk's state to the registry and removes the desk's
// temporary folders.

#include "companions/Q7RMMCOM/zuvwindows.h"
#include "companions/Z7ADERUR/zuvregistry.h"
#include "desk/program/deskfolder.h"
#include "desk/program/deskwatch.h"
#include "desk/program/kvracmdline.h"
#include "desk/program/kvrashellutil.h"
#include "companions/Mofedlib/mofedlib.h"
#include "desk/docfile/imfile.h"
#include "platform/ipc/ipc.h"
#include "platform/paths/paths.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFileSystemModel>
#include <QImage>
#include <QLabel>
#include <QMainWindow>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QThread>
#include <QSocketNotifier>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <filesystem>

namespace {

namespace fs = std::filesystem;
using namespace kvraman;

constexpr UINT kMsgScan = 1536;
constexpr UINT kMsgRaise = 1538;

// Registry values of the desk under its user key (component 3), one at a time.
std::string userKey()
{
    char key[260] = {};
    return kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key) >= 0 ? key : "";
}

bool readDword(const char* name, int32_t& value)
{
    ZUV_REGINF r{name, 4, &value, sizeof value};
    return kv::zuvreg::getRegData(&r, userKey().c_str(), HKEY_CURRENT_USER) >= 0;
}

void writeDword(const char* name, int32_t value)
{
    ZUV_REGINF r{name, 4, &value, sizeof value};
    kv::zuvreg::setRegData(&r, userKey().c_str(), HKEY_CURRENT_USER);
}

void writeString(const char* name, const std::string& text)
{
    std::string copy = text;
    ZUV_REGINF r{name, 1, copy.data(), int32_t(copy.size() + 1)};
    kv::zuvreg::setRegData(&r, userKey().c_str(), HKEY_CURRENT_USER);
}

std::string readString(const char* name)
{
    char text[260] = {};
    ZUV_REGINF r{name, 1, text, sizeof text};
    return kv::zuvreg::getRegData(&r, userKey().c_str(), HKEY_CURRENT_USER) >= 0 ? text : "";
}

// The desk folder: "UF0" when it names a fixed local folder, else KvraDesk in the per-user data
// folder (the program folder is read-only).
std::string deskFolder()
{
    const std::string uf0 = readString("UF0");
    std::error_code ec;
    if (!uf0.empty() && fs::is_directory(uf0, ec)) {
        std::string best;
        kv::fileops::VolumeKind kind = kv::fileops::VolumeKind::Fixed;
        for (const auto& v : kv::fileops::volumes())
            if (uf0.rfind(v.mountPoint, 0) == 0 && v.mountPoint.size() >= best.size()) best = v.mountPoint, kind = v.kind;
        if (kind == kv::fileops::VolumeKind::Fixed) return uf0;
    }
    const fs::path folder = kv::paths::dataDir() / "KvraDesk";
    fs::create_directories(folder, ec);
    return folder.string();
}

// "Desk View Folder" inside the desk folder, walked up to its nearest existing ancestor there.
std::string viewFolder(const std::string& desk)
{
    fs::path stored = readString("Desk View Folder");
    const std::string root = desk + "/";
    std::error_code ec;
    while (!stored.empty() && stored.string() != desk) {
        if ((stored.string() + "/").rfind(root, 0) != 0) return desk;
        if (fs::is_directory(stored, ec)) return stored.string();
        stored = stored.parent_path();
    }
    return desk;
}

class TileWidget : public QWidget {
public:
    TileWidget(QWidget* parent, DeskPaper& paper, DeskTile& tile, const TileMetrics& metrics)
        : QWidget(parent), m_paper(paper), m_tile(tile), m_metrics(metrics)
    {
        char page[260] = {};
        const std::string doc = paper.documentPath(tile);
        if (Mof_GetPageInf(doc.c_str(), tile.currentPage, page, nullptr) == 0)
            m_thumb.load(QString::fromStdString(CKvraShellUtil::CompanionFolder(doc) + "/" + kMofThumbFolder + "/" +
                                                page + ".bmp"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        if (m_tile.inert() || m_tile.inError()) return;
        QPainter p(this);
        const int band = m_metrics.charHeight + 2 * m_metrics.externalLeading;
        p.drawText(QRect(0, m_metrics.externalLeading, width(), band), Qt::AlignCenter,
                   QString::fromStdString(m_tile.displayName));
        const POINT at = thumbnailOrigin(m_tile.pageCount, width(), m_tile.thumbWidth, m_metrics);
        if (!m_thumb.isNull()) p.drawImage(at.x, at.y, m_thumb);
        p.setPen(Qt::black);
        p.drawRect(at.x - 1, at.y - 1, m_tile.thumbWidth, m_tile.thumbHeight - 1);
        // Sheet edges behind the thumbnail, one per further page, at most two.
        for (int i = 0; i < std::min(m_tile.pageCount - 1, 2); ++i) {
            const int s = 3 * i, x = at.x + m_tile.thumbWidth, y = at.y, h = m_tile.thumbHeight;
            p.drawLine(x + 4 * i + 4, y + s + 2, x + 4 * i + 4, y + h + 4 * i + 4);
            p.drawLine(x + 4 * i + 4, y + h + 4 * i + 4, at.x + s + 2, y + h + 4 * i + 4);
        }
        if (m_tile.pageCount > 1)
            p.drawText(QRect(0, height() - 22, width(), 20), Qt::AlignCenter,
                       QStringLiteral("%1/%2").arg(m_tile.currentPage).arg(m_tile.pageCount));
        const bool selected = m_paper.list().IsSelected(&m_tile);
        p.setPen(QPen(selected ? QColor(255, 0, 0) : palette().button().color(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRect(1, 1, width() - 2, height() - 2));
    }
    void mousePressEvent(QMouseEvent*) override
    {
        auto& list = m_paper.list();
        for (std::size_t i = 0; i < list.size(); ++i) list.SetSelected(&list.tile(i), false);
        list.SetSelected(&m_tile, true);
        parentWidget()->update();
        for (QObject* c : parentWidget()->children())
            if (auto* w = qobject_cast<QWidget*>(c)) w->update();
        if (auto* win = window()) emit win->windowIconTextChanged(QString());
    }

private:
    DeskPaper& m_paper;
    DeskTile& m_tile;
    TileMetrics m_metrics;
    QImage m_thumb;
};

class PaperWidget : public QWidget {
public:
    using QWidget::QWidget;
    PaperLayout* layout = nullptr;
    QSize sizeHint() const override { return layout ? QSize(layout->extent.cx, layout->extent.cy) : QSize(); }
};

class DeskHost : public DeskPaperHost {
public:
    DeskHost(QScrollArea* area, PaperWidget* paperWidget) : m_area(area), m_widget(paperWidget)
    {
        const QFontMetrics fm(paperWidget->font());
        m_metrics = TileMetrics{fm.height(), fm.leading(), fm.horizontalAdvance(QStringLiteral("999/999"))};
    }
    DeskPaper* paper = nullptr;
    void message(int number, const std::string& text) override
    {
        std::fprintf(stderr, "KvraMan: message %d %s\n", number, text.c_str());
    }
    void box(const std::string& text) override { std::fprintf(stderr, "KvraMan: %s\n", text.c_str()); }
    int32_t nameWidth(const std::string& name) override
    {
        return QFontMetrics(m_widget->font()).horizontalAdvance(QString::fromStdString(name));
    }
    TileMetrics metrics() override { return m_metrics; }
    ViewArea view() override
    {
        return ViewArea{m_area->viewport()->width(), m_area->viewport()->height(),
                        m_area->horizontalScrollBar()->value(), m_area->verticalScrollBar()->value()};
    }
    bool createWindow(DeskTile& tile) override
    {
        auto* w = new TileWidget(m_widget, *paper, tile, m_metrics);
        tile.window = w;
        return true;
    }
    void destroyWindow(DeskTile& tile) override
    {
        delete static_cast<TileWidget*>(tile.window);
        tile.window = nullptr;
    }
    void placeWindow(DeskTile& tile) override
    {
        auto* w = static_cast<TileWidget*>(tile.window);
        if (!w) return;
        w->setGeometry(tile.rect.left, tile.rect.top, tile.width(), tile.height());
        w->show();
        repaint();
    }
    void repaint() override
    {
        m_widget->resize(std::max<int>(m_widget->sizeHint().width(), 1), std::max<int>(m_widget->sizeHint().height(), 1));
        m_widget->update();
    }
    void suspendWatches(bool) override {}
    void pause(int ms) override { QThread::msleep(ulong(ms)); }

private:
    QScrollArea* m_area;
    PaperWidget* m_widget;
    TileMetrics m_metrics;
};

// The tree shows directories only, never companion folders (".files") or hidden ones.
class FolderFilter : public QSortFilterProxyModel {
protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override
    {
        const QString name = sourceModel()->index(row, 0, parent).data().toString();
        return !name.startsWith(QLatin1Char('.')) && !name.endsWith(QLatin1String(".files"), Qt::CaseInsensitive);
    }
};

} // namespace

int main(int argc, char** argv)
{
    // ExeType: a negative value ends the start silently; a missing one is written as 1.
    int32_t exeType = 1;
    if (!readDword("ExeType", exeType)) exeType = 1;
    if (exeType < 0) return 0;
    writeDword("ExeType", exeType);

    int32_t deskRunning = 0;
    readDword("Desk Exec", deskRunning);

    // The filing manager closes when the desk starts.
    for (HWND manager : kv::ipc::windows(kZuvManagerWindow.className, kZuvManagerWindow.title))
        (void)kv::ipc::postMessage(manager, WM_CLOSE, 0, 0);

    const CKvraCommandLineInfo commandLine = parseKvraCommandLine(argc, argv);
    if (HWND running = kv::ipc::findWindow(kZuvDeskWindow.className, kZuvDeskWindow.title);
        running && deskRunning == 1) {
        (void)kv::ipc::sendMessage(running, kMsgRaise, 0, 0, {}, 5000);
        if (commandLine.scanRequest) (void)kv::ipc::postMessage(running, kMsgScan, 0, 0);
        return 0;
    }
    writeDword("Desk Exec", 1);
    if (OpenMofedlib() < 0) return 1;

    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QString::fromUtf8(kZuvDeskWindow.title));
    QFont font(QStringLiteral("IPAGothic"));
    font.setPixelSize(12);
    window.setFont(font);

    auto* split = new QSplitter(Qt::Horizontal, &window);
    auto* tree = new QTreeView(split);
    auto* area = new QScrollArea(split);
    auto* paperWidget = new PaperWidget;
    area->setWidget(paperWidget);
    area->setWidgetResizable(false);
    window.setCentralWidget(split);
    int32_t listShown = 1, listWidth = 200;
    readDword("Desk ExplorerBar", listShown);
    readDword("Desk ExplorerBar Width", listWidth);
    split->setSizes({listShown ? int(listWidth) : 0, 800});
    // The folder list's width as the user leaves it (the splitter reports 0 once the window is hidden).
    int treeWidth = listShown ? int(listWidth) : 0;
    QObject::connect(split, &QSplitter::splitterMoved, [&]() { treeWidth = split->sizes().value(0); });
    auto* selectionPane = new QLabel;
    auto* folderPane = new QLabel;
    window.statusBar()->addWidget(selectionPane, 1);
    window.statusBar()->addWidget(folderPane, 2);

    DeskHost host(area, paperWidget);
    DeskPaper paper(host);
    host.paper = &paper;
    paperWidget->layout = nullptr;

    QTimer writeTimer;
    writeTimer.setSingleShot(true);
    DeskWatch* watchPtr = nullptr;
    DeskWatch watch(
        paper, [&app](std::function<void()> f) { QMetaObject::invokeMethod(&app, std::move(f), Qt::QueuedConnection); },
        DeskWatch::Timer{[&](int ms) { writeTimer.start(ms); }, [&]() { writeTimer.stop(); }});
    watchPtr = &watch;
    QObject::connect(&writeTimer, &QTimer::timeout, [&]() { watchPtr->timerExpired(); });

    const std::string desk = deskFolder();
    QFileSystemModel model;
    model.setFilter(QDir::Dirs | QDir::NoDotAndDotDot);
    model.setRootPath(QString::fromStdString(desk));
    FolderFilter filter;
    filter.setSourceModel(&model);
    filter.setRecursiveFilteringEnabled(false);
    tree->setModel(&filter);
    for (int c = 1; c < model.columnCount(); ++c) tree->hideColumn(c);
    tree->setHeaderHidden(true);
    tree->setRootIndex(filter.mapFromSource(model.index(QString::fromStdString(desk)).parent()));

    std::string shown;
    auto showFolder = [&](const std::string& folder) {
        watch.stop();
        paper.LoadFolder(folder);
        shown = folder;
        PaperLayout layoutCopy = paper.layout();
        (void)layoutCopy;
        for (std::size_t i = 0; i < paper.list().size(); ++i) host.placeWindow(paper.list().tile(i));
        paperWidget->resize(std::max(1, int(paper.layout().extent.cx)), std::max(1, int(paper.layout().extent.cy)));
        watch.start(folder);
        selectionPane->setText(QString::fromStdString(selectionText(paper.list().SelectedShownCount())));
        folderPane->setText(QString::fromStdString(folder));
    };
    QObject::connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, [&](const QModelIndex& index) {
        showFolder(model.filePath(filter.mapToSource(index)).toStdString());
    });
    QObject::connect(&window, &QWidget::windowIconTextChanged, [&]() {
        selectionPane->setText(QString::fromStdString(selectionText(paper.list().SelectedShownCount())));
    });

    auto endpoint = kv::ipc::Window::create(kZuvDeskWindow.className, kZuvDeskWindow.title,
                                            [&](const kv::ipc::Message& m) -> LRESULT {
                                                if (m.msg == kMsgRaise) {
                                                    if (window.isMinimized()) window.showNormal();
                                                    window.raise();
                                                    window.activateWindow();
                                                    return 1;
                                                }
                                                if (m.msg == kMsgScan) return 1; // scanning comes with the scanner command
                                                if (m.msg == WM_CLOSE) {
                                                    QTimer::singleShot(0, &window, &QWidget::close);
                                                    return 0;
                                                }
                                                return 0;
                                            });
    if (!endpoint) {
        std::fprintf(stderr, "KvraMan: the main window cannot be registered\n");
        return 1;
    }
    QSocketNotifier notifier((*endpoint)->fd(), QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&]() { (*endpoint)->dispatch(0); });

    window.resize(1000, 700);
    window.show();
    const std::string start = commandLine.pathComplete ? commandLine.path : viewFolder(desk);
    const QModelIndex startIndex = filter.mapFromSource(model.index(QString::fromStdString(start)));
    if (startIndex.isValid()) tree->setCurrentIndex(startIndex);
    showFolder(start);

    const int result = app.exec();

    // Close: the watches stop, the state is written, the temporary folders go.
    watch.stop();
    writeDword("Desk Regular ToolBar", 1);
    writeDword("Desk AppCnt ToolBar", 1);
    writeDword("Desk StatusBar", window.statusBar()->isHidden() ? 0 : 1);
    writeDword("Desk ExplorerBar", treeWidth > 0 ? 1 : 0);
    writeDword("Desk ExplorerBar Width", treeWidth > 0 ? treeWidth : listWidth);
    bool removable = false;
    for (const auto& v : kv::fileops::volumes())
        if (shown.rfind(v.mountPoint, 0) == 0 && v.mountPoint != "/")
            removable = v.kind == kv::fileops::VolumeKind::Removable;
    writeString("Desk View Folder", removable ? "" : shown);
    writeDword("EndWindow", 1);
    writeDword("Desk Exec", 0);
    CKvraShellUtil::CleanTempFolders(kv::paths::tempDir().string());
    if (!shown.empty()) {
        CKvraShellUtil::PruneFixedObjects(shown);
        CImMif mif(shown.c_str());
        mif.RefreshMIF(nullptr);
    }
    paper.list().RemoveAll();
    CloseMofedlib();
    return result;
}
