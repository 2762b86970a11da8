/*
 * Turns the application link's list of functions into a column of icon buttons and sends clicks,
 * drops and menu choices back to the link. Refresh reads the list through the callbacks of
 * applicationList, lets buildBarEntries filter it, and makes one button per entry, so m_entries
 * and m_buttons run in parallel by index. A click or a dropped page passes a copy of its entry to
 * the active view's outputs. A right click goes from popUp to menuCommand, which calls the link
 * and runs Refresh again when the list may have changed.
 */
#include "viewer/app/linkbar.h"

#include "viewer/app/mainframe.h"
#include "viewer/app/outputcmds.h"
#include "viewer/app/pastecmds.h"
#include "viewer/docs/outputs.h"

#include "desk/applink/q7rmmcon.h"
#include "platform/ui/toolpictures.h"

#include <QContextMenuEvent>
#include <QIcon>
#include <QMenu>
#include <QLabel>
#include <QScrollArea>
#include <QToolButton>

#include <filesystem>

namespace {

// The linked program's own icon when this desktop can draw it, else the suite's picture of the
// entry's kind.
QIcon kindIcon(const kvview::BarEntry& e)
{
    // An icon name starting with a slash is loaded as a picture file, any other is looked up in
    // the desktop's icon theme. A name that yields nothing drawable falls through to the picture
    // of the kind.
    if (e.icon)
        if (const char* name = zovIconName(e.icon); name && *name) {
            const QIcon own = name[0] == '/' ? QIcon(QString::fromUtf8(name)) : QIcon::fromTheme(QString::fromUtf8(name));
            if (kv::ui::iconDrawable(own))
                return own;
        }
    switch (e.kind) {
    case kvview::kBarPrint: return kv::ui::toolPicture("print");
    case kvview::kBarFax: return kv::ui::toolPicture("fax");
    case kvview::kBarMail: return kv::ui::toolPicture("mail");
    case kvview::kBarOcr: return kv::ui::toolPicture("ocr");
    case kvview::kBarCard: return kv::ui::toolPicture("card");
    case kvview::kBarProgram: return kv::ui::toolPicture("program");
    default: return {};
    }
}

kvview::BarSource applicationList()
{
    kvview::BarSource s;
    s.count = [] { return CZovFnc().GetFncNum(); };
    s.restoreDefaults = [] { CZovFnc().RestoreDefaultRegValue(); };
    s.read = [](short i, kvview::BarEntry& e) {
        char path[ZOV_PATH_SIZE] = {}, name[ZOV_NAME_SIZE] = {};
        HICON icon = 0;
        // GetInf reports success with 0. On anything else the entry's path, name and icon stay
        // unset and the caller is told by false.
        if (CZovFnc().GetInf(i, &e.kind, path, &e.format, name, &icon, &e.reflect, &e.convert) != 0)
            return false;
        e.path = path;
        e.name = name;
        e.icon = icon;
        return true;
    };
    s.fileExists = [](const std::string& p) {
        // The error_code overload makes a path that cannot be examined count as absent instead of
        // throwing.
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    };
    s.programIcon = [](const std::string&) { return 0u; };
    return s;
}

} // namespace

namespace {
// CalcFixedLayout's width of the vertical bar.
constexpr int kBarWidth = 70;
} // namespace

CKvessaAppCntWin::CKvessaAppCntWin(CMainFrame& frame) : QDockWidget(QStringLiteral("Connect Bar"), &frame), m_frame(frame)
{
    setObjectName(QStringLiteral("ConnectBar"));
    setFeatures(QDockWidget::DockWidgetMovable);
    // The bar is as narrow as its buttons: its title breaks between the words rather than being
    // cut short.
    auto* title = new QLabel(windowTitle(), this);
    title->setObjectName(QStringLiteral("ConnectBarTitle"));
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignCenter);
    title->setMargin(2);
    title->setMinimumHeight(title->heightForWidth(kBarWidth));
    setTitleBarWidget(title);
    auto* scroll = new QScrollArea(this);
    m_child = new QWidget(scroll);
    m_child->setObjectName(QStringLiteral("KvessaAppChild"));
    scroll->setWidget(m_child);
    // The child keeps the size Refresh gives it, so a list taller than the bar scrolls vertically
    // instead of being squeezed.
    scroll->setWidgetResizable(false);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFixedWidth(kBarWidth);
    setWidget(scroll);
    // The background's menu: add and settings only.
    m_child->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_child, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { popUp(-1, m_child->mapToGlobal(p)); });
}

QToolButton* CKvessaAppCntWin::button(int index) const
{
    return index >= 0 && index < int(m_buttons.size()) ? m_buttons[size_t(index)] : nullptr;
}

int CKvessaAppCntWin::Refresh()
{
    // The buttons' handlers hold an index into m_entries, so both lists are emptied and filled
    // together. Clearing only one would leave handlers pointing at the wrong entry.
    for (QToolButton* b : m_buttons)
        delete b;
    m_buttons.clear();
    m_entries.clear();
    const auto built = kvview::buildBarEntries(applicationList(), outputFlags());
    if (!built)
        return 0;
    m_entries = *built;
    // Sized before the loop, because barButtonRect places each button by the child's width.
    m_child->resize(60, kvview::barScrollHeight(int(m_entries.size())));
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const kvview::BarEntry& e = m_entries[i];
        auto* b = new QToolButton(m_child);
        const RECT r = kvview::barButtonRect(int(i), m_child->width(), 0);
        b->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        b->setIconSize(QSize(32, 32));
        b->setIcon(kindIcon(e));
        b->setToolTip(QString::fromStdString(kvview::barToolTip(e)));
        b->setContextMenuPolicy(Qt::CustomContextMenu);
        // QToolButton clicks only when released over the button: leaving before the release hands
        // nothing over.
        connect(b, &QToolButton::clicked, this, [this, i] {
            // A copy, so the hand-over keeps its entry even if a Refresh rebuilds m_entries while
            // it runs.
            const kvview::BarEntry entry = m_entries[i];
            onActiveView(m_frame, [&](kvview::CKvViewOutputs& o) { o.BarHandOver(entry); });
        });
        // A page dragged out of a page window and dropped here is handed over as a click would.
        new DropRegistration(b, makeBarDropTarget(m_frame, [this, i] {
                                 const kvview::BarEntry entry = m_entries[i];
                                 onActiveView(m_frame, [&](kvview::CKvViewOutputs& o) { o.BarHandOver(entry); });
                             }));
        connect(b, &QWidget::customContextMenuRequested, this,
                [this, b, i](const QPoint& p) { popUp(int(i), b->mapToGlobal(p)); });
        // A child added to a parent that is already on screen stays hidden until it is shown.
        b->show();
        m_buttons.push_back(b);
    }
    return 1;
}

void CKvessaAppCntWin::popUp(int index, const QPoint& at)
{
    // Each bit of the mask greys the item carrying it. The background's 6 is 2 + 4, which greys
    // remove and change. A negative mask means no menu at all.
    const int grey = index < 0 ? 6 : kvview::barGreyMask(m_entries[size_t(index)].kind);
    if (grey < 0)
        return;
    QMenu menu(this);
    const std::pair<const char*, int> items[] = {{"追加...", 1}, {"解除", 2}, {"変更...", 4}, {"設定...", 8}};
    for (int request = 0; request < 4; ++request) {
        QAction* a = menu.addAction(QString::fromUtf8(items[request].first));
        a->setEnabled(!(grey & items[request].second));
        connect(a, &QAction::triggered, this, [this, request, index] { menuCommand(request, index); });
    }
    menu.exec(at);
}

void CKvessaAppCntWin::menuCommand(int request, int index)
{
    // The frame's handling of the bar's requests (message 2457) through the application link.
    const int32_t kind = index < 0 ? -1 : m_entries[size_t(index)].kind;
    // For the background both kind and position are -1, so the link gets no entry to work from.
    const short position = short(index < 0 ? -1 : kvview::barProgramIndex(m_entries, index));
    CZovFnc f;
    int result = 0;
    switch (request) {
    case 0: result = f.AppAddDirect(nullptr, 1, kind, position); break;
    // The result of the removal is not looked at: the list is read again in either case, while
    // add, change and settings refresh the bar only when they return 1.
    case 1: f.AppDelDirect(nullptr, 1, kind, position); result = 1; break;
    case 2: result = f.AppChgDirect(nullptr, 1, kind, position); break;
    case 3: {
        IMFNCICON icons{};
        result = f.AppDlgDirect(nullptr, 1, kind, position, &icons, short(m_entries.size()));
        break;
    }
    default: break;
    }
    if (result == 1)
        Refresh();
}
