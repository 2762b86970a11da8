/*
 * Finds drawings by name in folders beside the library, turns them into icons and dresses tool
 * buttons with them. An application-wide event filter passes buttons to dressToolButton, which
 * keeps a drawable icon, else looks up a picture, else falls back to text. Both lookups go through
 * cachedPicture, and each keeps its own cache for the life of the process. Two dynamic properties
 * carry state between passes: the picture's name, and a mark that the text face was put on here.
 */
#include "platform/ui/toolpictures.h"

#include "platform/paths/paths.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QRegularExpression>
#include <QSvgRenderer>
#include <QPointer>
#include <QToolBar>
#include <QToolButton>

#include <initializer_list>

namespace kv::ui {

namespace {

constexpr const char* kPictureProperty = "kvPicture";
constexpr const char* kTextFaceProperty = "kvTextFace";

QString pictureName(const QObject* o)
{
    // A property that is set wins even when its value is empty; the object name serves only while
    // the property was never set.
    if (!o)
        return {};
    const QVariant named = o->property(kPictureProperty);
    return named.isValid() ? named.toString() : o->objectName();
}

// A mnemonic's "&" is no part of a text shown on a button.
QString plainText(QString text)
{
    // Removes a mnemonic appended in brackets, so "Print(&P)" becomes "Print". This has to run
    // before the ampersands go, or "(P)" would stay behind.
    text.remove(QRegularExpression(QStringLiteral("\\(&.\\)$")));
    // A doubled ampersand stands for a real one and is parked as \x01 while the single ones are
    // removed: "Cut && &Paste" ends as "Cut & Paste".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(QLatin1Char('&'));
    text.replace(QLatin1Char('\x01'), QLatin1Char('&'));
    // A tip's long form follows a line break; the button shows the short one.
    return text.section(QLatin1Char('\n'), 0, 0).trimmed();
}

class ToolButtonGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // Setting an icon on the action inside dressToolButton sends ActionChanged again and comes
        // back here; the nested pass finds the icon drawable and stops. Returning false lets the
        // button handle the event itself.
        const QEvent::Type t = e->type();
        if (t == QEvent::Show || t == QEvent::ActionChanged || t == QEvent::ActionAdded)
            if (auto* b = qobject_cast<QToolButton*>(watched))
                dressToolButton(b);
        return false;
    }
};

// An SVG drawing rendered at the sizes bars use, so no image plug-in is needed to read it.
QIcon renderSvg(const std::filesystem::path& file, std::initializer_list<int> sizes = {16, 24, 32, 48})
{
    QSvgRenderer renderer(QString::fromStdString(file.string()));
    if (!renderer.isValid())
        return {};
    QIcon icon;
    for (int size : sizes) {
        // A new pixmap has undefined content, so it is cleared before drawing. The renderer
        // stretches the drawing over the whole square, so a drawing that is not square is
        // distorted.
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        renderer.render(&p);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace

std::filesystem::path toolPictureDir()
{
    // The function's own address tells which module this code was loaded from. A module folder
    // "/opt/k/lib" gives "/opt/k/share/kelvara/toolbar".
    std::filesystem::path dir = kv::paths::moduleDir(reinterpret_cast<const void*>(&toolPictureDir));
    if (dir.empty())
        dir = kv::paths::programDir();
    return dir.parent_path() / "share" / "kelvara" / "toolbar";
}

std::filesystem::path programIconDir()
{
    std::filesystem::path dir = kv::paths::moduleDir(reinterpret_cast<const void*>(&programIconDir));
    if (dir.empty())
        dir = kv::paths::programDir();
    return dir.parent_path() / "share" / "icons" / "hicolor" / "scalable" / "apps";
}

namespace {

// A picture by its name, made once by `make` and then taken from `cache`; a name with a folder in it
// is refused.
template <class Make>
QIcon cachedPicture(QHash<QString, QIcon>& cache, std::string_view name, Make make)
{
    const QString key = QString::fromUtf8(name.data(), qsizetype(name.size()));
    if (key.isEmpty() || key.contains(QLatin1Char('/')))
        return {};
    if (auto it = cache.constFind(key); it != cache.constEnd())
        return *it;
    // Null results are stored as well, so a missing picture costs one look at the disk, and a file
    // added later is not seen until the process restarts.
    const QIcon icon = make(std::string(name));
    cache.insert(key, icon);
    return icon;
}

} // namespace

QIcon programIcon(std::string_view name)
{
    static QHash<QString, QIcon> cache;
    return cachedPicture(cache, name, [](const std::string& base) {
        const std::filesystem::path file = programIconDir() / (base + ".svg");
        QIcon icon;
        if (std::filesystem::is_regular_file(file))
            icon = renderSvg(file, {16, 32, 48, 64});
        return iconDrawable(icon) ? icon : QIcon();
    });
}

QIcon toolPicture(std::string_view name)
{
    static QHash<QString, QIcon> cache;
    return cachedPicture(cache, name, [](const std::string& base) {
        // The SVG comes first; the PNG is tried when the SVG is missing or cannot be drawn.
        for (const char* ext : {".svg", ".png"}) {
            const std::filesystem::path file = toolPictureDir() / (base + ext);
            if (!std::filesystem::is_regular_file(file))
                continue;
            const QIcon icon = std::string_view(ext) == ".svg" ? renderSvg(file)
                                                               : QIcon(QString::fromStdString(file.string()));
            if (iconDrawable(icon))
                return icon;
        }
        return QIcon();
    });
}

bool iconDrawable(const QIcon& icon)
{
    // An icon can be non-null and still yield no pixmap, as with a theme icon the desktop lacks,
    // so both tests are needed.
    return !icon.isNull() && !icon.pixmap(16, 16).isNull();
}

void setToolPicture(QAction* action, std::string_view name)
{
    if (!action)
        return;
    // The name is recorded even when no picture is found, and the action then keeps the icon it
    // had.
    action->setProperty(kPictureProperty, QString::fromUtf8(name.data(), qsizetype(name.size())));
    if (QIcon icon = toolPicture(name); !icon.isNull())
        action->setIcon(icon);
}

bool dressToolButton(QToolButton* b)
{
    if (!b)
        return false;
    QAction* a = b->defaultAction();
    // A button given a picture after the guard made it a text face shows its picture again.
    const auto pictureFace = [b] {
        if (b->property(kTextFaceProperty).toBool()) {
            b->setProperty(kTextFaceProperty, false);
            if (b->toolButtonStyle() == Qt::ToolButtonTextOnly)
                b->setToolButtonStyle(Qt::ToolButtonIconOnly);
        }
        return true;
    };
    // With an action, its icon is asked rather than the button's: the event filter runs before the
    // button has taken over the action's change, so the button's own icon may be out of date.
    if (iconDrawable(a ? a->icon() : b->icon()))
        return pictureFace();
    QString name = pictureName(a);
    if (name.isEmpty())
        name = pictureName(b);
    if (const QIcon picture = toolPicture(name.toStdString()); !picture.isNull()) {
        if (a)
            a->setIcon(picture);
        else
            b->setIcon(picture);
        return pictureFace();
    }
    // No picture: the button reads as its text.
    if (plainText(b->text()).isEmpty()) {
        QString text = a ? plainText(a->iconText()) : QString();
        if (text.isEmpty())
            text = plainText(a ? a->toolTip() : b->toolTip());
        if (!text.isEmpty()) {
            if (a)
                a->setIconText(text);
            else
                b->setText(text);
        }
    }
    // The mark is set only when the style is changed here. A button its bar made text-only stays
    // unmarked, so pictureFace leaves its style alone.
    if (b->toolButtonStyle() != Qt::ToolButtonTextOnly) {
        b->setProperty(kTextFaceProperty, true);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    }
    return false;
}

void installToolButtonGuard()
{
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app)
        return;
    static QPointer<QObject> guard;
    // The application owns the guard, so the pointer clears itself when the application is
    // destroyed, and a later application gets a guard of its own.
    if (guard && guard->parent() == app)
        return;
    guard = new ToolButtonGuard(app);
    app->installEventFilter(guard);
}

QList<QAction*> overflowedToolActions(const QToolBar* bar)
{
    QList<QAction*> behind;
    if (bar == nullptr || !bar->isVisible())
        return behind;
    // The bar's layout hides the widgets of the items that do not fit and lists them in the menu
    // of its extension button.
    for (QAction* a : bar->actions()) {
        if (a->isSeparator() || !a->isVisible())
            continue;
        // isHidden() is true only for a widget that was itself hidden, not for one that is
        // invisible because of a parent.
        if (QWidget* w = bar->widgetForAction(a); w != nullptr && w->isHidden())
            behind << a;
    }
    return behind;
}

} // namespace kv::ui
