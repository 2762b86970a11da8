#include "platform/ui/services.h"

#include "platform/base/log.h"
#include "platform/paths/paths.h"
#include "platform/ui/desktopassoc.h"
#include "platform/ui/filelist_p.h"
#include "platform/ui/owner.h"
#include "platform/ui/toolpictures.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QDesktopServices>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QKeySequence>
#include <QMimeData>
#include <QPointer>
#include <QScreen>
#include <QTextBrowser>
#include <QThread>
#include <QToolBar>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>
#include <mutex>

namespace kv::ui {

bool hasGui() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

// ---- Application start-up ------------------------------------------------------------------

namespace {

std::string& loadedCatalogue()
{
    static std::string name;
    return name;
}

void installQtTranslation()
{
    auto* app = QCoreApplication::instance();
    if (!app || !loadedCatalogue().empty())
        return;
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(app);
    // The suite speaks Japanese whatever the locale it runs in, and so do Qt's own windows in it:
    // an English catalogue under an English locale would put "Name" and "Cancel" beside the
    // suite's Japanese.
    if (!translator->load(QLocale(QLocale::Japanese, QLocale::Japan), QStringLiteral("qtbase"), QStringLiteral("_"), dir)) {
        kv::log::warning("ui", "Qt's translations were not found in " + dir.toStdString());
        delete translator;
        return;
    }
    loadedCatalogue() = QFileInfo(translator->filePath()).completeBaseName().toStdString();
    QCoreApplication::installTranslator(translator);
}

} // namespace

std::string qtTranslationLoaded() { return loadedCatalogue(); }

} // namespace kv::ui

// Every program of the suite makes its QApplication itself; this runs as it is made.
static void kvApplicationStart()
{
    if (!kv::ui::hasGui())
        return;
    kv::ui::installToolButtonGuard();
    kv::ui::installQtTranslation();
    kv::ui::installFileListLook();
}
Q_COREAPP_STARTUP_FUNCTION(kvApplicationStart)

namespace kv::ui {

// ---- Beep ----------------------------------------------------------------------------------

namespace {
std::function<void(UINT)>& beepHook()
{
    static std::function<void(UINT)> hook;
    return hook;
}
} // namespace

void messageBeep(UINT type)
{
    if (beepHook()) {
        beepHook()(type);
        return;
    }
    if (hasGui())
        QApplication::beep();
}

std::function<void(UINT)> setBeepHook(std::function<void(UINT)> hook)
{
    auto old = std::move(beepHook());
    beepHook() = std::move(hook);
    return old;
}

// ---- Help ----------------------------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

std::string lowerAscii(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
    return s;
}

bool isDir(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool isFile(const fs::path& p)
{
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

// The page name a request asks for: the context's own page, or the contents page.
std::string pageName(UINT command, DWORD context)
{
    return command == HELP_CONTEXT && context != 0 ? std::to_string(context) + ".html" : "index.html";
}

} // namespace

namespace {
// The installed manual: a folder per help file and the list of them all.
fs::path installedManual() { return kv::paths::programDir().parent_path() / "share" / "kelvara" / "help"; }
fs::path suiteManualList() { return installedManual() / "index.html"; }
} // namespace

std::string helpFolderFor(const std::string& helpFile)
{
    if (helpFile.empty())
        return {};
    // The help file may come with a Windows-style folder ("C:\\x\\kpcard.hlp") from stored settings:
    // only its name part names the manual then.
    std::string name = helpFile;
    fs::path file(name);
    const std::string::size_type slash = name.find_last_of('\\');
    if (slash != std::string::npos && name.find('/') == std::string::npos)
        file = fs::path(name.substr(slash + 1));
    const std::string stem = file.stem().string();
    if (stem.empty())
        return {};
    const std::string lower = lowerAscii(stem);
    std::vector<fs::path> candidates;
    if (file.has_parent_path()) {
        candidates.push_back(file.parent_path() / stem);
        candidates.push_back(file.parent_path() / lower);
    }
    candidates.push_back(installedManual() / lower);
    for (const fs::path& c : candidates)
        if (isDir(c) && isFile(c / "index.html"))
            return c.string();
    return {};
}

std::string helpPageFor(const std::string& helpFile, UINT command, DWORD context)
{
    const std::string folder = helpFolderFor(helpFile);
    if (folder.empty())
        return {};
    const fs::path page = fs::path(folder) / pageName(command, context);
    return isFile(page) ? page.string() : std::string();
}

namespace {

// The suite's own help window: the page in a text browser with back, forward and the contents
// page of the help file it belongs to. One per process; it follows the modal dialog that asked
// for it, so its buttons work while that dialog runs.
class HelpWindow : public QWidget {
public:
    HelpWindow()
    {
        setObjectName(QStringLiteral("kvHelpWindow"));
        setAttribute(Qt::WA_DeleteOnClose);
        setAttribute(Qt::WA_QuitOnClose, false);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* bar = new QToolBar(this);
        bar->setToolButtonStyle(Qt::ToolButtonTextOnly);
        m_back = bar->addAction(QStringLiteral("戻る"));
        m_forward = bar->addAction(QStringLiteral("進む"));
        m_index = bar->addAction(QStringLiteral("目次"));
        QAction* close = bar->addAction(QStringLiteral("閉じる"));
        m_back->setShortcut(QKeySequence::Back);
        m_forward->setShortcut(QKeySequence::Forward);
        close->setShortcut(QKeySequence(Qt::Key_Escape));
        layout->addWidget(bar);
        m_browser = new QTextBrowser(this);
        m_browser->setObjectName(QStringLiteral("kvHelpBrowser"));
        m_browser->setOpenExternalLinks(true);
        layout->addWidget(m_browser, 1);
        m_back->setEnabled(false);
        m_forward->setEnabled(false);
        QObject::connect(m_back, &QAction::triggered, m_browser, &QTextBrowser::backward);
        QObject::connect(m_forward, &QAction::triggered, m_browser, &QTextBrowser::forward);
        QObject::connect(m_index, &QAction::triggered, m_browser, [this] {
            if (!m_contents.isEmpty())
                m_browser->setSource(QUrl::fromLocalFile(m_contents));
        });
        QObject::connect(close, &QAction::triggered, this, &QWidget::close);
        QObject::connect(m_browser, &QTextBrowser::backwardAvailable, m_back, &QAction::setEnabled);
        QObject::connect(m_browser, &QTextBrowser::forwardAvailable, m_forward, &QAction::setEnabled);
        QObject::connect(m_browser, &QTextBrowser::sourceChanged, this, [this] { retitle(); });
        resize(640, 560);
    }

    void open(const QString& page, const QString& contents)
    {
        m_contents = contents;
        m_index->setEnabled(!contents.isEmpty());
        m_browser->setSource(QUrl::fromLocalFile(page));
        retitle();
    }

private:
    void retitle()
    {
        const QString title = m_browser->documentTitle();
        setWindowTitle(title.isEmpty() ? QStringLiteral("ヘルプ") : QStringLiteral("ヘルプ - ") + title);
    }

    QTextBrowser* m_browser = nullptr;
    QAction* m_back = nullptr;
    QAction* m_forward = nullptr;
    QAction* m_index = nullptr;
    QString m_contents;
};

QPointer<HelpWindow>& helpWindow()
{
    static QPointer<HelpWindow> window;
    return window;
}

void closeHelpWindow()
{
    if (HelpWindow* w = helpWindow().data())
        w->close();
}

void showInHelpWindow(const std::string& page, const std::string& contents)
{
    QWidget* modal = QApplication::activeModalWidget();
    HelpWindow* w = helpWindow().data();
    if (w && w->parentWidget() != modal) {
        // Re-parented to the dialog now running (or back to the top level), keeping its history.
        const QRect geometry = w->geometry();
        w->setParent(modal, Qt::Window);
        w->setGeometry(geometry);
    }
    if (!w) {
        w = new HelpWindow;
        if (modal)
            w->setParent(modal, Qt::Window);
        helpWindow() = w;
        // A help window left open when the program ends goes with it.
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, w, [] { delete helpWindow().data(); });
        // Its first showing stands over the window that asked for help (the dialog running, else
        // the active window), not at the screen's top left.
        placeUnplaced(w, modal);
    }
    w->open(QString::fromStdString(page), QString::fromStdString(contents));
    w->show();
    w->raise();
    w->activateWindow();
}

// A browser the desktop has registered for HTML pages, as the file manager would open a page with.
bool desktopHasBrowser()
{
    return QGuiApplication::platformName() != QLatin1String("offscreen")
        && kv::desktop::defaultApplication("text/html").has_value();
}

class DefaultHelp : public HelpPresenter {
public:
    void show(const HelpRequest& r) override
    {
        if (r.command == HELP_QUIT) {
            if (hasGui())
                closeHelpWindow();
            return;
        }
        if (r.page.empty() || !hasGui()) {
            kv::log::info("ui", "help " + r.helpFile + " command " + std::to_string(r.command) + " context "
                                    + std::to_string(r.context) + (r.page.empty() ? " (no local page)" : " -> " + r.page));
            if (r.page.empty() && hasGui())
                QApplication::beep();
            return;
        }
        if (desktopHasBrowser() && QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(r.page))))
            return;
        const std::string folder = helpFolderFor(r.helpFile);
        const std::string contents = folder.empty() ? suiteManualList().string() : (fs::path(folder) / "index.html").string();
        showInHelpWindow(r.page, isFile(contents) ? contents : std::string());
    }
};

std::mutex g_helpMutex;
std::shared_ptr<HelpPresenter> g_help;

void present(const HelpRequest& r)
{
    std::shared_ptr<HelpPresenter> p;
    {
        std::lock_guard lock(g_helpMutex);
        p = g_help;
    }
    if (p)
        p->show(r);
    else
        DefaultHelp().show(r);
}

} // namespace

std::shared_ptr<HelpPresenter> setHelpPresenter(std::shared_ptr<HelpPresenter> presenter)
{
    std::lock_guard lock(g_helpMutex);
    std::swap(g_help, presenter);
    return presenter;
}

void showHelp(const std::string& helpFile, UINT command, DWORD context)
{
    HelpRequest r{helpFile, command, context, {}, false};
    if (command != HELP_QUIT) {
        r.page = helpPageFor(helpFile, command, context);
        if (r.page.empty()) {
            // A Help command never does nothing: the contents page of the help file stands in.
            std::string contents = helpPageFor(helpFile, HELP_INDEX, 0);
            // A help file without a manual of its own: the list of the suite's manuals.
            if (contents.empty() && isFile(suiteManualList()))
                contents = suiteManualList().string();
            if (!contents.empty()) {
                r.missing = true;
                r.page = contents;
                kv::log::warning("ui", "help " + helpFile + " has no page for context " + std::to_string(context)
                                        + ": showing " + contents);
            }
        }
    }
    // Windows are made on the thread of the application's event loop.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && hasGui() && QThread::currentThread() != app->thread()) {
        QMetaObject::invokeMethod(app, [r] { present(r); }, Qt::QueuedConnection);
        return;
    }
    present(r);
}

// ---- Clipboard -----------------------------------------------------------------------------

namespace {
std::mutex g_clipMutex;
std::string g_clipText;
QImage* g_clipImage = nullptr;

bool guiClipboard() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr; }
} // namespace

void setClipboardText(const std::string& text)
{
    if (guiClipboard()) {
        QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        return;
    }
    std::lock_guard lock(g_clipMutex);
    g_clipText = text;
    delete g_clipImage;
    g_clipImage = nullptr;
}

std::string clipboardText()
{
    if (guiClipboard())
        return QGuiApplication::clipboard()->text().toStdString();
    std::lock_guard lock(g_clipMutex);
    return g_clipText;
}

void setClipboardImage(const QImage& image)
{
    if (guiClipboard()) {
        QGuiApplication::clipboard()->setImage(image);
        return;
    }
    std::lock_guard lock(g_clipMutex);
    g_clipText.clear();
    delete g_clipImage;
    g_clipImage = new QImage(image);
}

QImage clipboardImage()
{
    if (guiClipboard())
        return QGuiApplication::clipboard()->image();
    std::lock_guard lock(g_clipMutex);
    return g_clipImage ? *g_clipImage : QImage();
}

void clearClipboard()
{
    if (guiClipboard()) {
        QGuiApplication::clipboard()->clear();
        return;
    }
    std::lock_guard lock(g_clipMutex);
    g_clipText.clear();
    delete g_clipImage;
    g_clipImage = nullptr;
}

// ---- Busy cursor ---------------------------------------------------------------------------

namespace {
int g_busy = 0;
}

BusyCursor::BusyCursor()
{
    if (g_busy++ == 0 && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor()
{
    if (--g_busy == 0 && qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QGuiApplication::restoreOverrideCursor();
}

int busyDepth() { return g_busy; }

void pumpEvents()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

// ---- Units ---------------------------------------------------------------------------------

namespace {
int dpiX()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* s = QGuiApplication::primaryScreen())
            return std::max(1, qRound(s->logicalDotsPerInchX()));
    return 96;
}
int dpiY()
{
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()))
        if (QScreen* s = QGuiApplication::primaryScreen())
            return std::max(1, qRound(s->logicalDotsPerInchY()));
    return 96;
}
int roundDiv(long long a, long long b) { return int(a >= 0 ? (a + b / 2) / b : -((-a + b / 2) / b)); }
} // namespace

int twipsPerPixelX() { return 1440 / dpiX(); }
int twipsPerPixelY() { return 1440 / dpiY(); }
int twipsToPixelsX(int twips) { return roundDiv(twips, twipsPerPixelX()); }
int twipsToPixelsY(int twips) { return roundDiv(twips, twipsPerPixelY()); }
int pixelsToTwipsX(int pixels) { return pixels * twipsPerPixelX(); }
int pixelsToTwipsY(int pixels) { return pixels * twipsPerPixelY(); }

// ---- Fonts ---------------------------------------------------------------------------------

namespace {
struct FaceMap {
    const char* names[3];
    const char* family;
};
// The proportional IPA faces are drawn to the same widths as the proportional faces they stand
// in for, so labels measured in the original keep their size.
constexpr FaceMap kFaces[] = {
    {{"ＭＳ ゴシック", "MS Gothic", "ＭＳゴシック"}, "IPAGothic"},
    {{"ＭＳ Ｐゴシック", "MS PGothic", "ＭＳＰゴシック"}, "IPAPGothic"},
    {{"ＭＳ 明朝", "MS Mincho", "ＭＳ明朝"}, "IPAMincho"},
    {{"ＭＳ Ｐ明朝", "MS PMincho", "ＭＳＰ明朝"}, "IPAPMincho"},
    {{"ＭＳ ＵＩ Gothic", "MS UI Gothic", nullptr}, "IPAPGothic"},
};

std::string squeeze(const std::string& s)
{
    // Names are compared without blanks (ASCII or ideographic) and without ASCII case.
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == ' ')
            continue;
        if (s.compare(i, 3, "\xE3\x80\x80") == 0) {
            i += 2;
            continue;
        }
        char c = s[i];
        out += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    }
    return out;
}
} // namespace

std::string mapFontFamily(const std::string& face)
{
    std::string key = squeeze(face);
    for (const auto& f : kFaces)
        for (const char* n : f.names)
            if (n && squeeze(n) == key)
                return f.family;
    return face;
}

void installFontSubstitutions()
{
    for (const auto& f : kFaces)
        for (const char* n : f.names)
            if (n)
                QFont::insertSubstitution(QString::fromUtf8(n), QString::fromLatin1(f.family));
}

QFont makeFont(const std::string& face, double pointSize, bool bold, bool italic)
{
    // No face named: the face every window shows, in the size and weight asked (an empty family
    // would leave the choice to the font system, which picks a serif face).
    QFont font = face.empty() ? QGuiApplication::font() : QFont(QString::fromStdString(mapFontFamily(face)));
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

} // namespace kv::ui
