// How the controls of a window sit as a person sees them (see layoutcheck_p.h).

#include "platform/ui/layoutcheck_p.h"
#include "platform/ui/qtstring_p.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QShortcut>
#include <QStyle>
#include <QTabBar>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>

#include <algorithm>
#include <functional>
#include <map>
#include <set>

namespace kv::ui {
namespace {

// Qt's own dialogs lay themselves out; the suite answers for its own.
bool qtDialog(const QWidget* w)
{
    // The print dialogs are matched by class name through the meta-object, so this code needs none
    // of their headers.
    return qobject_cast<const QFileDialog*>(w) || qobject_cast<const QColorDialog*>(w) ||
        qobject_cast<const QFontDialog*>(w) || w->inherits("QAbstractPrintDialog") || w->inherits("QPageSetupDialog") ||
        w->inherits("QPrintPreviewDialog");
}

// Parts of a composite control, or a scrolled area's contents: not placed by the window.
bool insideComposite(const QWidget* w, const QWidget* window, bool scrolled)
{
    // The climb starts at the parent and stops short of the window, so neither w nor the window
    // itself is tested. The test for a Qt dialog on the way up matters because a dialog opened as
    // a child of the window brings its own controls into the window's descendants.
    for (const QWidget* p = w->parentWidget(); p && p != window; p = p->parentWidget()) {
        if (qobject_cast<const QAbstractSpinBox*>(p) || qobject_cast<const QComboBox*>(p) ||
            qobject_cast<const QTabBar*>(p) || qobject_cast<const QToolBar*>(p) || qobject_cast<const QMenuBar*>(p) ||
            qtDialog(p))
            return true;
        // Callers choose whether a scroll area counts: the text checks pass false, so a label on a
        // scrolled page is still measured, while the search for containers passes true, because
        // scrolled contents may rightly reach past the visible area.
        if (scrolled && qobject_cast<const QAbstractScrollArea*>(p))
            return true;
    }
    return false;
}

bool isControl(const QWidget* w)
{
    // A scroll bar is a QAbstractSlider and would pass the test below, so it has to be turned away
    // first.
    if (qobject_cast<const QScrollBar*>(w))
        return false;
    // Base classes stand for their families: QAbstractScrollArea also takes in tree views and text
    // editors. What fails here, such as a plain QWidget or QFrame, is treated by checkLayout as a
    // possible container instead.
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
        qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
        qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QAbstractScrollArea*>(w) ||
        qobject_cast<const QGroupBox*>(w) || qobject_cast<const QAbstractSlider*>(w) ||
        qobject_cast<const QProgressBar*>(w) || qobject_cast<const QTabBar*>(w);
}

// isVisible is true only when every ancestor is visible too, so pages behind the current tab drop
// out, and a window not yet shown yields no layout findings.
bool shown(const QWidget* w) { return w->isVisible() && w->width() > 0 && w->height() > 0; }

// Class name and shortened text, so that a finding can be traced to a control that has no other
// label. A control of another kind gets empty quotes.
QString nameOf(const QWidget* w)
{
    QString text;
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        text = b->text();
    else if (auto* l = qobject_cast<const QLabel*>(w))
        text = l->text();
    else if (auto* g = qobject_cast<const QGroupBox*>(w))
        text = g->title();
    else if (auto* e = qobject_cast<const QLineEdit*>(w))
        text = e->text();
    // simplified turns line breaks and runs of spaces into single spaces, which keeps a finding on
    // one line.
    text = withoutMnemonics(text).simplified();
    if (text.size() > 30)
        text = text.left(30) + QChar(0x2026);
    // Both values go in through one arg call: with two chained calls, a "%2" inside the control's
    // own text could be taken for a placeholder.
    return QString("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), text);
}

// The room a label's text needs beside the room it has, or nothing when it fits.
QString labelClipped(const QLabel* l)
{
    // A label carrying this property is exempt, since its full text is not expected to fit.
    if (l->property(kElidesTextProperty).toBool())
        return {};
    // Font metrics would measure the markup as if it were drawn, so rich text is left unjudged.
    if (l->text().isEmpty() || l->textFormat() == Qt::RichText || l->textFormat() == Qt::MarkdownText ||
        (l->textFormat() == Qt::AutoText && Qt::mightBeRichText(l->text())))
        return {};
    // Only a label with a buddy treats "&" as a mnemonic mark; in others it is drawn and takes up
    // width.
    const QString text = l->buddy() ? withoutMnemonics(l->text()) : l->text();
    const QFontMetrics fm(l->font());
    QRect room = l->contentsRect().adjusted(l->margin(), l->margin(), -l->margin(), -l->margin());
    // This follows QLabel's own rule: a negative indent means half the width of an "x" when the
    // label has a frame, and none otherwise. Leaving it out would make framed labels seem roomier
    // than they are.
    int indent = l->indent();
    if (indent < 0 && l->frameWidth() > 0)
        indent = fm.horizontalAdvance(QLatin1Char('x')) / 2;
    if (indent > 0)
        room.setWidth(room.width() - indent);
    // For wrapped text the width stays 0, so only the height can fail; the 100000 merely leaves
    // the wrapping unlimited downwards. The height test is in whole pixels: text 15 high needs 15
    // * 2 / 3 = 10, so a box of 10 passes and one of 9 is reported. The width has one pixel of
    // slack.
    QSize need;
    if (l->wordWrap())
        need = QSize(0, fm.boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap | Qt::TextExpandTabs, text).height());
    else
        need = fm.size(Qt::TextExpandTabs, text);
    // A line a little higher than its box loses no more than its leading; a third cut off shows.
    if (need.width() > room.width() + 1 || room.height() < need.height() * 2 / 3)
        return QString("needs %1x%2, has %3x%4").arg(need.width()).arg(need.height()).arg(room.width()).arg(room.height());
    return {};
}

QString buttonClipped(const QAbstractButton* b)
{
    // Tool buttons are left out here; checkLayout looks at their arrows instead.
    if (b->text().isEmpty() || qobject_cast<const QToolButton*>(b))
        return {};
    const QFontMetrics fm(b->font());
    // TextShowMnemonic keeps the "&" of a mnemonic from counting as a drawn character.
    const QSize textSize = fm.size(Qt::TextShowMnemonic, b->text());
    const QStyle* style = b->style();
    // The width is built up from the text, then the icon with a gap of 4, then what the kind of
    // button draws beside it. A push button with text 60 wide and a style frame of 2 needs 60 + 2
    // * 2 + 4 = 68; with one pixel of slack, 67 passes and 66 is reported. A flat push button adds
    // no frame.
    int need = textSize.width();
    if (!b->icon().isNull())
        need += b->iconSize().width() + 4;
    if (qobject_cast<const QCheckBox*>(b))
        need += style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, b) +
            style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, b);
    else if (qobject_cast<const QRadioButton*>(b))
        need += style->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, b) +
            style->pixelMetric(QStyle::PM_RadioButtonLabelSpacing, nullptr, b);
    else if (auto* p = qobject_cast<const QPushButton*>(b); p && !p->isFlat())
        need += 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b) + 4;
    if (need > b->width() + 1 || b->height() < textSize.height() * 2 / 3)
        return QString("needs %1x%2, has %3x%4").arg(need).arg(textSize.height()).arg(b->width()).arg(b->height());
    return {};
}

QString groupClipped(const QGroupBox* g)
{
    if (g->title().isEmpty())
        return {};
    // Only the width is judged, without slack: a title 100 wide needs a box of at least 112, and
    // more when a check mark stands before it.
    int need = QFontMetrics(g->font()).horizontalAdvance(withoutMnemonics(g->title())) + 12;
    if (g->isCheckable())
        need += g->style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, g) + 4;
    if (need > g->width())
        return QString("needs %1, has %2").arg(need).arg(g->width());
    return {};
}

// An arrow button shows its arrow in dark ink on its face; too small a button shows none.
bool blankArrow(QToolButton* b)
{
    // Only a button that has nothing but its arrow to show is examined; an icon or a text already
    // tells its purpose.
    if (b->arrowType() == Qt::NoArrow || !b->icon().isNull() || !b->text().isEmpty())
        return false;
    // The button is painted into an image, so the verdict rests on what the style really draws.
    // The image may have more pixels than the widget on a scaled screen, which is why the measures
    // below come from the image.
    const QImage face = b->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int ink = qGray(b->palette().color(QPalette::ButtonText).rgb());
    const int back = qGray(b->palette().color(QPalette::Button).rgb());
    // The halfway grey separates arrow from face: with ink 0 and face 240, a pixel below 120
    // counts as arrow. When the ink is lighter than the face, as in a dark theme, the comparison
    // below turns round.
    const int mid = (ink + back) / 2;
    // A rim is skipped so that the button's frame is not mistaken for an arrow: 4 pixels for a
    // face 20 wide, and never less than 3. A face 6 pixels wide has no interior left, so it counts
    // as blank.
    const int border = qMax(3, int(face.width() / 5));
    for (int y = border; y < face.height() - border; ++y)
        for (int x = border; x < face.width() - border; ++x)
            if (ink < back ? qGray(face.pixel(x, y)) < mid : qGray(face.pixel(x, y)) > mid)
                return false;
    return true;
}

} // namespace

// Works in two passes over the descendants: the first judges each control by itself (cut text,
// untitled headers, missing arrows), the second takes each container and compares its direct
// children with its edges and with one another. An empty result also comes back for a null window
// or one of Qt's own dialogs.
std::vector<LayoutFinding> checkLayout(QWidget* window)
{
    std::vector<LayoutFinding> out;
    if (!window || qtDialog(window))
        return out;
    const QList<QWidget*> all = window->findChildren<QWidget*>();
    for (QWidget* w : all) {
        if (!shown(w) || !isControl(w) || insideComposite(w, window, false))
            continue;
        QString clipped;
        if (auto* l = qobject_cast<QLabel*>(w))
            clipped = labelClipped(l);
        else if (auto* b = qobject_cast<QAbstractButton*>(w))
            clipped = buttonClipped(b);
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            clipped = groupClipped(g);
        else if (auto* e = qobject_cast<QLineEdit*>(w); e && (e->isReadOnly() || !e->isEnabled()) && !e->text().isEmpty()) {
            // A field a person cannot scroll through by typing shows its text whole.
            const int need = QFontMetrics(e->font()).horizontalAdvance(e->displayText()) + 8;
            // The displayed text is what was measured, so a password field is judged by its mask
            // characters. Editable fields do not get here.
            if (need > e->width())
                clipped = QString("needs %1, has %2").arg(need).arg(e->width());
        }
        if (!clipped.isEmpty())
            out.push_back({"clipped-text", nameOf(w) + ": " + clipped});
        if (auto* v = qobject_cast<QTreeView*>(w); v && !v->isHeaderHidden() && v->model() && v->model()->columnCount() > 0) {
            bool titled = false;
            // One titled column is enough: the loop stops at the first title, and the finding is
            // made only when every column is blank.
            for (int c = 0; c < v->model()->columnCount() && !titled; ++c)
                titled = !v->model()->headerData(c, Qt::Horizontal).toString().isEmpty();
            if (!titled)
                out.push_back({"blank-header", nameOf(w) + ": a column header without a title"});
        }
        if (auto* t = qobject_cast<QToolButton*>(w); t && blankArrow(t))
            out.push_back({"blank-button", nameOf(w) + QString(" arrow button %1x%2 shows no arrow").arg(w->width()).arg(w->height())});
    }
    // Where controls sit: inside what holds them, and not over one another.
    std::vector<QWidget*> parents{window};
    // Containers are the window, shown widgets that are not controls, and group boxes, which are
    // both. Other controls, such as scroll areas, manage their own children and are not entered.
    for (QWidget* w : all)
        if (shown(w) && !insideComposite(w, window, true) && (!isControl(w) || qobject_cast<QGroupBox*>(w)))
            parents.push_back(w);
    for (QWidget* p : parents) {
        if (!shown(p) || qtDialog(p))
            continue;
        std::vector<QWidget*> controls;
        // Only direct children are taken, so all geometries share the container's coordinates and
        // can be compared without mapping.
        for (QObject* o : p->children()) {
            auto* c = qobject_cast<QWidget*>(o);
            // A child that is a window of its own has its position in screen coordinates and would
            // give false findings.
            if (!c || c->isWindow() || !shown(c) || !isControl(c))
                continue;
            controls.push_back(c);
            // For children of the group box itself: with a font 16 high, a control whose top is
            // below 12 sits on the caption.
            if (auto* g = qobject_cast<QGroupBox*>(p); g && !g->title().isEmpty() &&
                c->geometry().top() < QFontMetrics(g->font()).height() - 4)
                out.push_back({"overlap", nameOf(c) + " over the caption of " + nameOf(g)});
            // One pixel over each edge is tolerated. In a container 200 wide, a control may cover
            // -1 to 200.
            const QRect inside = p->rect().adjusted(-1, -1, 1, 1);
            if (!inside.contains(c->geometry()))
                out.push_back({"control-outside",
                               nameOf(c) + QString(" at %1,%2 %3x%4 in %5 of %6x%7")
                                   .arg(c->x()).arg(c->y()).arg(c->width()).arg(c->height())
                                   .arg(p == window ? QString("the window") : QString::fromLatin1(p->metaObject()->className()))
                                   .arg(p->width()).arg(p->height())});
        }
        for (size_t i = 0; i < controls.size(); ++i)
            for (size_t j = i + 1; j < controls.size(); ++j) {
                QWidget* a = controls[i];
                QWidget* b = controls[j];
                // A frame drawn round other controls, and a picture under them, are meant to hold them.
                auto holds = [](const QWidget* c) {
                    auto* l = qobject_cast<const QLabel*>(c);
                    // An untitled label, such as a picture or a drawn line, counts as a holder
                    // just as a group box does. Here the box is a sibling of the controls it
                    // surrounds, not their parent.
                    return qobject_cast<const QGroupBox*>(c) || (l && l->text().isEmpty());
                };
                if (holds(a) || holds(b)) {
                    // ... below their captions.
                    auto* g = qobject_cast<QGroupBox*>(holds(a) && qobject_cast<QGroupBox*>(a) ? a : b);
                    // When both are group boxes, a is taken as g and b as other; the holds(other)
                    // test then drops the pair, so nested frames are not reported.
                    QWidget* other = g == a ? b : a;
                    if (g && !holds(other) && !g->title().isEmpty()) {
                        // The caption's place is estimated from the font: a box at 10,20 with a
                        // title 60 wide and a font 16 high gives 68x14 at 14,20. A control
                        // starting at y 34 is clear of it, one at 33 is not.
                        const QRect caption(g->x() + 4, g->y(), QFontMetrics(g->font()).horizontalAdvance(withoutMnemonics(g->title())) + 8,
                                            QFontMetrics(g->font()).height() - 2);
                        if (caption.intersects(other->geometry()))
                            out.push_back({"overlap", nameOf(other) + " over the caption of " + nameOf(g)});
                    }
                    // A pair with a holder must not reach the general test below, which would
                    // report every control inside a frame.
                    continue;
                }
                // A field laid over a combo box's own field is that box's text (its list stays beside).
                auto fieldOfCombo = [](const QWidget* x, const QWidget* y) {
                    return qobject_cast<const QLineEdit*>(x) && qobject_cast<const QComboBox*>(y) &&
                        y->geometry().adjusted(-1, -1, 1, 1).contains(x->geometry());
                };
                // Tried both ways round, because the pair comes in child order and either one may
                // be the field.
                if (fieldOfCombo(a, b) || fieldOfCombo(b, a))
                    continue;
                // An overlap of up to 2 pixels in either direction is let through: 2x20 passes,
                // 3x3 is reported.
                const QRect both = a->geometry().intersected(b->geometry());
                if (both.width() > 2 && both.height() > 2)
                    out.push_back({"overlap", nameOf(a) + " and " + nameOf(b) +
                                                  QString(" cover %1x%2 at %3,%4").arg(both.width()).arg(both.height())
                                                      .arg(both.x()).arg(both.y())});
            }
    }
    return out;
}

// One key, two live commands whose reach overlaps: Qt runs neither ("Ambiguous shortcut").
std::vector<LayoutFinding> checkShortcuts(QWidget* window)
{
    // First gathers every live key with its owner and reach into byKey, then compares the owners
    // of each key in pairs. The window must not be null.
    std::vector<LayoutFinding> out;
    // One command under one key. The owner's address tells whether two entries are the same
    // command; the name serves only the finding.
    struct Bound {
        QObject* owner;
        Qt::ShortcutContext context;
        std::vector<QWidget*> widgets;   // where it is live when not window-wide
        QString name;
    };
    // The portable text is the same on every platform, so equal sequences from actions and from
    // QShortcut objects meet under one entry.
    std::map<QString, std::vector<Bound>> byKey;
    // The same action can turn up on a tool bar, in a menu and on a widget; without this set it
    // would be entered once for each.
    std::set<QAction*> seen;
    // Reduces a menu text to its caption: "&Save\tCtrl+S" becomes "Save".
    auto plain = [](const QString& text) {
        const QString t = withoutMnemonics(text);
        const qsizetype tab = t.indexOf(u'\t');
        return (tab >= 0 ? t.left(tab) : t).trimmed();
    };
    auto addAction = [&](QAction* a) {
        if (!seen.insert(a).second || a->shortcut().isEmpty() || !a->isVisible())
            return;
        Bound b{a, a->shortcutContext(), {}, plain(a->text())};
        // Menus and menu bars are not counted as places of focus. An action found only there keeps
        // an empty widget list, which wide() below takes as reaching the whole window.
        for (QObject* o : a->associatedObjects())
            if (auto* w = qobject_cast<QWidget*>(o); w && !qobject_cast<QMenu*>(w) && !qobject_cast<QMenuBar*>(w))
                b.widgets.push_back(w);
        // An action with several key sequences is entered under each of them.
        for (const QKeySequence& k : a->shortcuts())
            byKey[k.toString(QKeySequence::PortableText)].push_back(b);
    };
    // A std::function rather than auto, because the lambda calls itself for submenus.
    std::function<void(QMenu*)> walk = [&](QMenu* m) {
        for (QAction* a : m->actions()) {
            addAction(a);
            if (a->menu())
                walk(a->menu());
        }
    };
    for (QWidget* c : window->findChildren<QWidget*>())
        for (QAction* a : c->actions()) {
            addAction(a);
            if (a->menu())
                walk(a->menu());
        }
    // findChildren does not return the window itself, so its own actions are added apart.
    for (QAction* a : window->actions())
        addAction(a);
    QMenuBar* bar = nullptr;
    // menuWidget only looks, whereas QMainWindow::menuBar would create a bar in a window that has
    // none.
    if (auto* mw = qobject_cast<QMainWindow*>(window))
        bar = qobject_cast<QMenuBar*>(mw->menuWidget());
    else
        bar = window->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
    if (bar)
        for (QAction* a : bar->actions())
            if (a->menu())
                walk(a->menu());
    for (QShortcut* s : window->findChildren<QShortcut*>()) {
        // A shortcut of a hidden widget (one of a file dialog's two views) is not live.
        auto* parent = qobject_cast<QWidget*>(s->parent());
        if (!s->isEnabled() || s->key().isEmpty() || (parent && !parent->isVisible()))
            continue;
        Bound b{s, s->context(), {}, "shortcut " + s->key().toString()};
        // A shortcut's reach is counted from its parent widget; with a parent that is no widget,
        // the list stays empty and the key is taken as window-wide.
        if (parent)
            b.widgets.push_back(parent);
        byKey[s->key().toString(QKeySequence::PortableText)].push_back(b);
    }
    auto wide = [](const Bound& b) {
        return b.context == Qt::WindowShortcut || b.context == Qt::ApplicationShortcut || b.widgets.empty();
    };
    // A window-wide key of a document window of a workspace (its close, say) is live only while
    // that document window has the focus: the same key of two document windows is no clash.
    auto documentWindows = [](const Bound& b, std::set<QWidget*>& in) {
        // True only when every widget of the binding lies in some document window; those windows
        // are collected in the set. One widget outside means the key also works elsewhere, and the
        // usual rules apply.
        if (b.context != Qt::WindowShortcut || b.widgets.empty())
            return false;
        for (QWidget* w : b.widgets) {
            // Climbs to the nearest subwindow, or stops at a top-level window or at the end of the
            // parents, which both mean there is none.
            QWidget* sub = w;
            while (sub && sub->windowType() != Qt::SubWindow && !sub->isWindow())
                sub = sub->parentWidget();
            if (!sub || sub->windowType() != Qt::SubWindow)
                return false;
            in.insert(sub);
        }
        return true;
    };
    auto overlap = [&](const Bound& x, const Bound& y) {
        if (x.context == Qt::WidgetShortcut || y.context == Qt::WidgetShortcut)
            return false;   // live only while that very widget has the focus
        // This has to come before the wide() test: these keys have window context, so wide() would
        // report a clash between any two document windows. They clash only when they share one.
        std::set<QWidget*> inX, inY;
        if (documentWindows(x, inX) && documentWindows(y, inY))
            return std::any_of(inX.begin(), inX.end(), [&](QWidget* w) { return inY.count(w) > 0; });
        if (wide(x) || wide(y))
            return true;
        // What remains is live in a widget and its children, so two reaches meet when the widgets
        // are the same or one contains the other: a panel and a field in it clash, two panels side
        // by side do not.
        for (QWidget* a : x.widgets)
            for (QWidget* b : y.widgets)
                if (a == b || a->isAncestorOf(b) || b->isAncestorOf(a))
                    return true;
        return false;
    };
    for (const auto& [key, list] : byKey)
        for (size_t i = 0; i < list.size(); ++i)
            for (size_t j = i + 1; j < list.size(); ++j)
                if (list[i].owner != list[j].owner && overlap(list[i], list[j])) {
                    out.push_back({"shortcut-twice", key + ": " + list[i].name + " / " + list[j].name});
                    // Ends the outer loop as well, so a key is reported once, with the first
                    // clashing pair, however many commands share it.
                    i = list.size();
                    break;
                }
    return out;
}

} // namespace kv::ui
