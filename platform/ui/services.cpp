#include "platform/ui/services.h"

#include "platform/base/log.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>
#include <QScreen>
#include <QUrl>

#include <filesystem>
#include <mutex>

namespace kv::ui {

bool hasGui() { return qobject_cast<QApplication*>(QCoreApplication::instance()) != nullptr; }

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

std::string helpPageFor(const std::string& helpFile, UINT command, DWORD context)
{
    if (helpFile.empty())
        return {};
    namespace fs = std::filesystem;
    fs::path file(helpFile);
    fs::path dir = file.parent_path() / file.stem();
    fs::path page = command == HELP_CONTEXT ? dir / (std::to_string(context) + ".html") : dir / "index.html";
    std::error_code ec;
    if (fs::is_regular_file(page, ec))
        return page.string();
    return {};
}

namespace {

class DefaultHelp : public HelpPresenter {
public:
    void show(const HelpRequest& r) override
    {
        if (!r.page.empty() && qobject_cast<QGuiApplication*>(QCoreApplication::instance())
            && QGuiApplication::platformName() != QLatin1String("offscreen")
            && QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(r.page))))
            return;
        kv::log::info("ui", "help " + r.helpFile + " command " + std::to_string(r.command) + " context "
                                + std::to_string(r.context) + (r.page.empty() ? " (no local page)" : " -> " + r.page));
    }
};

std::mutex g_helpMutex;
std::shared_ptr<HelpPresenter> g_help;

} // namespace

std::shared_ptr<HelpPresenter> setHelpPresenter(std::shared_ptr<HelpPresenter> presenter)
{
    std::lock_guard lock(g_helpMutex);
    std::swap(g_help, presenter);
    return presenter;
}

void showHelp(const std::string& helpFile, UINT command, DWORD context)
{
    HelpRequest r{helpFile, command, context, helpPageFor(helpFile, command, context)};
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
    QFont font(QString::fromStdString(mapFontFamily(face)));
    if (pointSize > 0)
        font.setPointSizeF(pointSize);
    font.setBold(bold);
    font.setItalic(italic);
    return font;
}

} // namespace kv::ui
