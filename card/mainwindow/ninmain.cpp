#include "card/mainwindow/ninmain.h"

#include "card/database/frmload_form.h"
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_foldfld.h"
#include "card/database/kpdb_host.h"
#include "card/database/kpdb_load.h"
#include "card/database/kpdb_panel.h"
#include "card/frame/errmsg.h"
#include "card/frame/errmsg_tree.h"
#include "card/frame/frmver.h"
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/frame/strcmn.h"
#include "card/frame/viewstate.h"
#include "card/mainwindow/cmdhook.h"
#include "card/mainwindow/entries.h"
#include "card/mainwindow/foldname.h"
#include "card/mainwindow/layout.h"
#include "card/mainwindow/state.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/cardstore.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/imageview.h"
#include "card/recognition/paging.h"
#include "card/recognition/viewcommands.h"
#include "card/views/explorer.h"
#include "card/views/explorerhost.h"
#include "card/views/frmfoldsel.h"
#include "card/views/mdlexpro.h"
#include "card/views/exprolist.h"
#include "card/views/mdllistview.h"
#include "card/views/mdlsamn.h"
#include "card/views/mdltreeview.h"
#include "card/search/condform.h"
#include "companions/KV5CARD/kvedit.h"
#include "companions/KV5CARD/kvkouho.h"
#include "companions/q7rmcudb/q7rmcudb.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/services.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <map>

using namespace kv::ui::forms;

namespace {

constexpr int kToolStripHeight = 30;
constexpr int kStatusHeight = 20;
constexpr int kKouhoHeight = 32;
constexpr int kTitleHeight = 18;
constexpr int kVGhostStartTwips = 1680;
constexpr int kHGhostStartTwips = 1800;

// "mnuNin_V_Mode(3)" -> ("mnuNin_V_Mode", 3); "mnuNin_File" -> ("mnuNin_File", -1).
std::pair<std::string, int> splitId(const std::string& id)
{
    const size_t open = id.find('(');
    if (open == std::string::npos)
        return {id, -1};
    return {id.substr(0, open), std::atoi(id.c_str() + open + 1)};
}

std::string idOf(const Control& c)
{
    return c.index() < 0 ? c.name() : c.name() + "(" + std::to_string(c.index()) + ")";
}

// The surface over the form's menu items and toolbar buttons.
class FormSurface : public NinSurface {
public:
    explicit FormSurface(Form& f) : m_form(f) {}
    void setEnabled(const std::string& id, bool v) override
    {
        if (ToolbarButton* b = button(id))
            toolbar(id)->setButtonEnabled(b->key, v);
        else if (Menu* m = menu(id))
            m->setEnabled(v);
    }
    bool enabled(const std::string& id) const override
    {
        if (ToolbarButton* b = button(id))
            return b->enabled;
        Menu* m = menu(id);
        return m && m->enabled();
    }
    void setVisible(const std::string& id, bool v) override
    {
        if (ToolbarButton* b = button(id))
            toolbar(id)->setButtonVisible(b->key, v);
        else if (Menu* m = menu(id))
            m->setVisible(v);
    }
    bool visible(const std::string& id) const override
    {
        if (ToolbarButton* b = button(id))
            return b->visible;
        Menu* m = menu(id);
        return m && m->visible();
    }
    void setChecked(const std::string& id, bool v) override
    {
        if (ToolbarButton* b = button(id))
            toolbar(id)->setValue(b->key, v ? 1 : 0);
        else if (Menu* m = menu(id))
            m->setChecked(v);
    }
    bool checked(const std::string& id) const override
    {
        if (ToolbarButton* b = button(id))
            return b->value != 0;
        Menu* m = menu(id);
        return m && m->checked();
    }
    void setCaption(const std::string& id, const std::string& c) override
    {
        if (Menu* m = menu(id))
            m->setCaption(c);
    }
    std::string caption(const std::string& id) const override
    {
        Menu* m = menu(id);
        return m ? m->caption() : std::string();
    }
    void setTag(const std::string& id, const std::string& t) override
    {
        if (Menu* m = menu(id))
            m->setTag(t);
    }
    std::string tag(const std::string& id) const override
    {
        Menu* m = menu(id);
        return m ? m->tag() : std::string();
    }

private:
    Toolbar* toolbar(const std::string& id) const
    {
        const size_t slash = id.find('/');
        return slash == std::string::npos ? nullptr : m_form.findAs<Toolbar>(id.substr(0, slash));
    }
    ToolbarButton* button(const std::string& id) const
    {
        Toolbar* t = toolbar(id);
        return t ? t->button(id.substr(id.find('/') + 1)) : nullptr;
    }
    Menu* menu(const std::string& id) const
    {
        auto [name, index] = splitId(id);
        return m_form.findAs<Menu>(name, index);
    }
    Form& m_form;
};

// A 16 x 16 picture for a toolbar button: the first character of its tooltip. The pictures of the
// toolbar image list are the implementer's choice; these keep every button recognisable.
QImage buttonPicture(const std::string& toolTip)
{
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    const QString text = QString::fromStdString(toolTip).left(1);
    if (text.isEmpty())
        return img;
    QPainter p(&img);
    QFont f = p.font();
    f.setPixelSize(13);
    p.setFont(f);
    p.setPen(QColor(0, 0, 128));
    p.drawText(img.rect(), Qt::AlignCenter, text);
    return img;
}

std::string fullWidthCount(int32_t n)
{
    return kv::text::toFullWidth(std::to_string(n));
}

} // namespace

struct FrmNinshiki_Main::Impl {
    FrmNinshiki_Main& self;
    Form form{"frmNinshiki_Main"};
    FormSurface surface{form};
    ExplorerControls ex;
    std::unique_ptr<ExplorerDbHost> dbHost;
    NinFieldPanel fieldPanel;
    KpDbHost* previousHost = nullptr;
    PictureBox* picNinToolBar = nullptr;
    Toolbar* toolBar = nullptr;
    PictureBox* picExpro = nullptr;
    PictureBox* picNinBase = nullptr;
    PictureBox* picNinToolBar2 = nullptr;
    Toolbar* toolBar2 = nullptr;
    PictureBox* picSplitAria = nullptr;
    Panel3D* picSplitAriaHrz = nullptr;
    CommandButton* cmdSizeBar = nullptr;
    Label* title[2] = {nullptr, nullptr};
    Timer* timNinLnch = nullptr;
    bool panelBuilt = false;
    bool closed = false;
    bool closePending = false;
    bool treeClickBusy = false;
    bool splitDragging = false;
    bool activated = false;
    int32_t vGhost = 0;   // picSplitter.Left
    int32_t hGhost = 0;   // picSplitterHrz.Top
    double sizeBarPos = 0;

    explicit Impl(FrmNinshiki_Main& s) : self(s) {}

    StatusBar* status() const { return form.findAs<StatusBar>("stbNin_Status"); }
    Control* kouho() const { return form.find("KouhoBar"); }
    bool checked(const char* id) { return surface.checked(id); }

    void build();
    void buildMenus();
    void buildToolbars();
    void formResize();
    void layoutPanes();
    void menuOpen(Menu& m);
    NinMenuContext menuContext();
    void dispatch(const std::string& id);
    void toolbarClick(Toolbar& tb, ToolbarButton& b);
    void viewModeClick(int16_t index);
    void viewPaneSet(int16_t mode);
    void nodeClick(Node* n);
    void recViewInit(int32_t cardId);
    void folderStatus();
    bool formUnload();
    void keyDown(int& keyCode, int shift);
    void chooseFirstFolder(int16_t kind);
    bool storeShownCard();
    void editCommand(const std::string& name);
    void folderRefresh();
    void newFold();
    void renameFolder();
    void treeBeforeLabelEdit(int& cancel);
    void treeAfterLabelEdit(int& cancel, std::optional<std::string>& newString);
    void treeCollapse(Node& n);
    void folderSelect();
    // A refused tree name: the edit starts again once the control has ended the refused one.
    QTimer treeEditAgain;
};

// The Edit menu's commands on the active field box (and 全て選択 on the lists).
void FrmNinshiki_Main::Impl::editCommand(const std::string& name)
{
    NinBusy busy(name + "_Click");
    Control* a = form.activeControl();
    auto* box = a && a->name() == "txtNin_Khn_Text" && a->index() <= CardKoumokuTable().Count - 1
                    ? form.findAs<kv5card::KvEdit>(a->name(), a->index())
                    : nullptr;
    if (name == "mnuNin_E_Undo") {
        if (box && box->canUndo())
            box->undo();
    } else if (name == "mnuNin_E_Copy" || name == "mnuNin_E_Cut") {
        if (!box || box->selLength() == 0)
            return;
        kv::ui::setClipboardText(box->selText());
        if (name == "mnuNin_E_Cut")
            box->setSelText("");
    } else if (name == "mnuNin_E_Paste") {
        if (!box)
            return;
        std::string text = kv::ui::clipboardText();
        // Field boxes hold one line unless the field has several.
        if (CardKoumokuTable().item(box->index()).Lines <= 1) {
            const size_t cr = text.find_first_of("\r\n");
            if (cr != std::string::npos)
                text.resize(cr);
        }
        // The pasted text is cut to the room the field has left in code-page-932 bytes, never
        // splitting a character.
        if (box->maxLength() > 0) {
            const auto whole = kv::text::cp932Length(box->text());
            const auto sel = kv::text::cp932Length(box->selText());
            const long room = long(box->maxLength()) - long(whole ? *whole : 0) + long(sel ? *sel : 0);
            auto cut = kv::text::cutToCp932Bytes(text, size_t(std::max(0L, room)));
            text = cut ? *cut : std::string();
        }
        box->setSelColor(0);
        box->setSelText(text);
    } else if (name == "mnuNin_E_SelectAll") {
        if (FormShown != -1)
            return;
        if (ViewMode == 0) {
            LvwSelectAll(*ex.lvListView, -1);
            ex.lvListView->setFocus();
        } else if (ViewMode == 1) {
            LvwSelectAll(*ex.lvListView, -1);
            ex.picSamnView->setFocus();
        }
    }
}

// Stores the edits of the card shown in the recognition view (view modes 2 and 3: the combined
// view edits the same field panel). False when the store failed on a writable database: the
// caller stops rather than replace the card whose edits were not kept.
bool FrmNinshiki_Main::Impl::storeShownCard()
{
    if ((ViewMode != 2 && ViewMode != 3) || ShownCardId == 0 || ShownCardId == -1)
        return true;
    int16_t mode = 0, field = 0;
    std::string text;
    int32_t id = ShownCardId;
    return EXE_DBEntryCommit(mode, id, field, text) == 0 || DbReadOnly != 0;
}

// ---- Building ------------------------------------------------------------------------------------------

void FrmNinshiki_Main::Impl::buildMenus()
{
    std::map<std::string, Menu*> made;
    for (const NinMenuDef& d : NinMenuTable()) {
        // The field pop-up menu comes with the field panel.
        if (std::string(d.id).rfind("mnuNin_I_Item", 0) == 0 || std::string(d.id) == "mnuNin_Item")
            continue;
        auto [name, index] = splitId(d.id);
        Menu* parent = d.parent ? made[d.parent] : nullptr;
        Menu& m = form.addMenu(name, d.caption, parent, index);
        made[d.id] = &m;
        if (*d.shortcut)
            m.setShortcut(d.shortcut);
        m.setChecked(d.flags & kNinChecked);
        if (d.flags & kNinHidden)
            m.setVisible(false);
        if (!d.parent)
            m.on.click = [this](Control& c) { menuOpen(static_cast<Menu&>(c)); };
        else
            m.on.click = [this](Control& c) {
                if (static_cast<Menu&>(c).items().empty())
                    dispatch(idOf(c));
            };
    }
}

void FrmNinshiki_Main::Impl::buildToolbars()
{
    picNinToolBar = &form.add<PictureBox>("picNin_ToolBar");
    toolBar = &form.add<Toolbar>("tlbNin_ToolBar", -1, picNinToolBar);
    for (const NinButtonDef& b : NinToolBarTable()) {
        ToolbarButton& tb = toolBar->addButton(b.key, b.style, b.toolTip, b.width);
        tb.image = b.image;
        tb.value = b.pressed ? 1 : 0;
        if (*b.key && b.style != 3)
            toolBar->setButtonIcon(b.key, buttonPicture(b.toolTip));
    }
    toolBar->buttonClick = [this](Toolbar& t, ToolbarButton& b) { toolbarClick(t, b); };

    picNinToolBar2 = &form.add<PictureBox>("picNin_ToolBar2", -1, picNinBase);
    toolBar2 = &form.add<Toolbar>("tlbNin_ToolBar2", -1, picNinToolBar2);
    for (const NinButtonDef& b : NinToolBar2Table()) {
        ToolbarButton& tb = toolBar2->addButton(b.key, b.style, b.toolTip, b.width);
        tb.image = b.image;
        tb.value = b.pressed ? 1 : 0;
        if (*b.key && b.style != 3 && b.style != 4)
            toolBar2->setButtonIcon(b.key, buttonPicture(b.toolTip));
    }
    toolBar2->buttonClick = [this](Toolbar& t, ToolbarButton& b) { toolbarClick(t, b); };
}

void FrmNinshiki_Main::Impl::build()
{
    form.setCaption("Kelvara");
    form.setKeyPreview(true);
    buildMenus();
    picExpro = &form.add<PictureBox>("picExpro");
    // The recognition area with its size bar and card image comes from the card view.
    NinImageArea& area = NinImageAreaBuild(form);
    picNinBase = area.picNin_Base;
    cmdSizeBar = area.cmdSizeBar;
    buildToolbars();
    ex = BuildExplorerControls(form);
    // A new card list has no columns yet: the load form's last step builds them.
    LvwColumnsBuilt = false;
    title[0] = &form.add<Label>("lblTitle", 0);
    title[0]->setCaption(" すべてのﾌｫﾙﾀﾞ");
    title[1] = &form.add<Label>("lblTitle", 1);
    title[1]->setCaption(" 開いているﾌｫﾙﾀﾞ");
    picSplitAria = &form.add<PictureBox>("picSplitAria");
    picSplitAriaHrz = &form.add<Panel3D>("picSplitAriaHrz");
    picSplitAriaHrz->setVisible(false);
    timNinLnch = &form.add<Timer>("timNin_Lnch");
    timNinLnch->setInterval(200);
    timNinLnch->setEnabled(false);
    timNinLnch->on.timer = [this](Control&) {
        timNinLnch->setEnabled(false);
        // Only while the scanner command is offered: a start from a scanner button must not
        // reach a scan the window has switched off.
        if (surface.enabled("mnuNin_F_Scan"))
            dispatch("mnuNin_F_Scan");
    };
    ex.tvTreeView->nodeClick = [this](TreeView&, Node& n) { nodeClick(&n); };
    ex.tvTreeView->collapse = [this](TreeView&, Node& n) { treeCollapse(n); };
    ex.tvTreeView->beforeLabelEdit = [this](TreeView&, int& cancel) { treeBeforeLabelEdit(cancel); };
    ex.tvTreeView->afterLabelEdit = [this](TreeView&, int& cancel, std::optional<std::string>& s) {
        treeAfterLabelEdit(cancel, s);
    };
    treeEditAgain.setSingleShot(true);
    QObject::connect(&treeEditAgain, &QTimer::timeout, [this] { ex.tvTreeView->startLabelEdit(); });
    FoldSel_SetMainTree(ex.tvTreeView);
    // The search and output windows read the current folder and their position from here.
    Ken_SetMainWindow(&form, ex.tvTreeView);
    // The splitters: a drag moves only the ghost position (kept 1500 twips from the pane area's
    // edges); the drop lays the panes out from it.
    picSplitAria->on.mouseDown = [this](Control&, int, int, int, int) { splitDragging = true; };
    picSplitAria->on.mouseMove = [this](Control&, int, int, int x, int) {
        if (splitDragging)
            vGhost = NinSplitterGhost(picSplitAria->left() - picExpro->left(), x * std::max(1, kv::ui::twipsPerPixelX()),
                                      picExpro->width(), std::max(1, kv::ui::twipsPerPixelX()));
    };
    picSplitAriaHrz->on.mouseDown = [this](Control&, int, int, int, int) { splitDragging = true; };
    picSplitAriaHrz->on.mouseMove = [this](Control&, int, int, int, int y) {
        if (splitDragging)
            hGhost = NinSplitterGhost(picSplitAriaHrz->top() - picExpro->top(), y * std::max(1, kv::ui::twipsPerPixelY()),
                                      picExpro->height(), std::max(1, kv::ui::twipsPerPixelY()));
    };
    for (Control* split : {static_cast<Control*>(picSplitAria), static_cast<Control*>(picSplitAriaHrz)})
        split->on.mouseUp = [this](Control&, int, int, int, int) {
            splitDragging = false;
            layoutPanes();
        };
    // The size bar follows a left-button drag and, dropped, keeps both sides their least width.
    cmdSizeBar->on.mouseMove = [this](Control&, int button, int shift, int x, int) {
        if (button == kLeftButton && shift == 0)
            cmdSizeBar->setLeft(cmdSizeBar->left() + x);
    };
    cmdSizeBar->on.mouseUp = [this](Control&, int button, int shift, int, int) {
        if (button != kLeftButton || shift != 0)
            return;
        const int32_t left = NinSizeBarDrop(cmdSizeBar->left(), cmdSizeBar->width(), picNinBase->width(), false,
                                            kNinLabelWidth + kNinBoxWidth + 19, kNinLabelWidth);
        cmdSizeBar->setLeft(left);
        if (left != int32_t(std::lround(sizeBarPos))) {
            sizeBarPos = left;
            activated = true;
            layoutPanes();
        }
    };
    form.on.resize = [this](Form&) { formResize(); };
    form.on.activate = [this](Form&) {
        if (!activated) {
            activated = true;
            sizeBarPos = cmdSizeBar->left();
        }
    };
    form.on.unload = [this](Form&, int& cancel) { cancel = formUnload() ? 0 : 1; };
    form.on.keyDown = [this](Form&, int& keyCode, int shift) { keyDown(keyCode, shift); };
    // The about box stands by this window.
    VerAnchor_Register(kVerCallerMain, [this](int32_t& left, int32_t& top) {
        left = form.leftTwips();
        top = form.topTwips();
    });
    const int tpx = std::max(1, kv::ui::twipsPerPixelX());
    const int tpy = std::max(1, kv::ui::twipsPerPixelY());
    vGhost = kVGhostStartTwips / tpx;
    hGhost = kHGhostStartTwips / tpy;
    form.load();
    ViewMode = 0;
    CurFieldIndex = -1;
    ModeChanging = 0;
    UnloadAllowed = -1;
    FormShown = 0;
    LayoutReady = 0;
}

// ---- Layout ---------------------------------------------------------------------------------------------

void FrmNinshiki_Main::Impl::formResize()
{
    if (!LayoutReady || form.windowState() == 1)
        return;
    const bool toolShown = checked("mnuNin_V_Toolbar");
    const bool statusShown = checked("mnuNin_V_Status");
    picNinToolBar->setVisible(toolShown);
    picNinToolBar->move(0, 0, form.scaleWidth(), kToolStripHeight);
    toolBar->move(0, 0, form.scaleWidth(), kToolStripHeight);
    if (StatusBar* s = status()) {
        s->setVisible(statusShown);
        s->move(0, form.scaleHeight() - kStatusHeight, form.scaleWidth(), kStatusHeight);
    }
    const NinRect pane = NinPaneArea(form.scaleWidth(), form.scaleHeight(), toolShown, kToolStripHeight, statusShown,
                                     kStatusHeight);
    picExpro->move(pane.left, pane.top, pane.width, pane.height);
    if (Control* k = kouho()) {
        k->setVisible((ViewMode == 2 || ViewMode == 3) && checked("mnuNin_V_Kouho"));
        if (checked("mnuNin_V_Kouho"))
            k->move(k->left(), form.scaleHeight() - kKouhoHeight - (statusShown ? kStatusHeight : 0), k->width(),
                    kKouhoHeight);
    }
    layoutPanes();
}

void FrmNinshiki_Main::Impl::layoutPanes()
{
    NinPaneInput in;
    in.x = vGhost;
    in.y = hGhost;
    in.viewMode = ViewMode;
    in.paneWidth = picExpro->width();
    in.paneHeight = picExpro->height();
    in.titleTop = 0;
    in.titleHeight = kTitleHeight;
    in.kouhoChecked = checked("mnuNin_V_Kouho");
    in.kouhoHeight = kKouhoHeight;
    if (ToolbarButton* b = toolBar2->button("ToolBar3"))
        in.toolBar3Left = b->left;
    const NinPanes p = NinSizeControls(in);
    // The panes lie on the form; the pane area's origin is added.
    const int ox = picExpro->left(), oy = picExpro->top();
    auto place = [ox, oy](Control* c, const NinRect& r) {
        if (c)
            c->move(ox + r.left, oy + r.top, std::max(0, r.width), std::max(0, r.height));
    };
    place(ex.tvTreeView, p.tree);
    place(title[0], p.title0);
    place(title[1], p.title1);
    place(picSplitAria, p.splitArea);
    place(picSplitAriaHrz, p.splitAreaHrz);
    place(ex.picListViewContainer, p.listContainer);
    ex.lvListView->move(0, 0, std::max(0, p.listContainer.width), std::max(0, p.listContainer.height));
    place(ex.picSamnBase, p.samnBase);
    ExplorerSamnLayout(ex, std::max(1, p.samnBase.width), std::max(1, p.samnBase.height));
    place(picNinBase, p.ninBase);
    toolBar2->move(p.toolBar2Left, 0, std::max(1, picNinBase->width() - p.toolBar2Left), kToolStripHeight);
    if (Control* k = kouho())
        k->move(ox + p.kouhoLeft, k->top(), std::max(1, p.kouhoWidth), kKouhoHeight);

    // The recognition area: second tool bar strip, size bar, field panel, card image.
    const bool strip = checked("mnuNin_V_Imgchg");
    picNinToolBar2->setVisible(strip);
    picNinToolBar2->move(0, 0, picNinBase->width(), kToolStripHeight);
    // The folder box and the card number box lie over the strip's placeholders 1 and 6; in the
    // combined view the strip is scrolled past them.
    const bool boxes = strip && picNinBase->visible() && p.toolBar2Left == 0;
    struct Over {
        const char* name;
        int placeholder;
    } overs[] = {{"cmbNin_Group", 1}, {"txtNin_CNumSet", 6}};
    for (const Over& o : overs) {
        Control* c = form.find(o.name);
        ToolbarButton* b = toolBar2->button(o.placeholder);
        if (!c || !b)
            continue;
        c->setVisible(boxes);
        c->move(picNinBase->left() + b->left + 2, picNinBase->top() + 4, std::max(1, b->width - 4), 22);
        c->zOrder(0);
    }
    const NinSizeBar bar = NinBaseResize(picNinBase->width(), picNinBase->height(), strip, kToolStripHeight,
                                         sizeBarPos, kNinLabelWidth + kNinBoxWidth + 19, activated);
    cmdSizeBar->move(bar.left, bar.top, 5, bar.height);
    if (Control* kihon = form.find("picNin_Kihon")) {
        NinTextInput t;
        t.barLeft = bar.left;
        t.barTop = bar.top;
        t.barWidth = 5;
        t.barHeight = bar.height;
        t.baseWidth = picNinBase->width();
        t.canvasHeight = kihon->height();
        t.canvasTop = kihon->top();
        const NinTextPlace tp = NinTextResize(t);
        kihon->move(picNinBase->left() + tp.viewport.left, picNinBase->top() + tp.viewport.top,
                    std::max(tp.viewport.width, kihon->width()), kihon->height());
    }
    NinImageResize();
}

// ---- Menus and commands ---------------------------------------------------------------------------

NinMenuContext FrmNinshiki_Main::Impl::menuContext()
{
    NinMenuContext c;
    c.viewMode = ViewMode;
    c.cardCount = CurDataFld.isOpen() ? CurDataFld.RecCount : 0;
    if (Control* a = form.activeControl()) {
        c.activeControl = a->name();
        c.activeIndex = int16_t(a->index());
        if (c.activeControl == "txtNin_Khn_Text") {
            if (auto* box = form.findAs<kv5card::KvEdit>(a->name(), a->index())) {
                c.selLength = box->selLength();
                c.fieldText = box->text();
                c.canUndo = box->canUndo();
            }
        }
    }
    c.clipboardHasText = !kv::ui::clipboardText().empty();
    c.field0Visible = form.find("txtNin_Khn_Text", 0) && form.find("txtNin_Khn_Text", 0)->visible();
    c.field1Visible = form.find("txtNin_Khn_Text", 1) && form.find("txtNin_Khn_Text", 1)->visible();
    c.scannerPanel = kv::profile::readInt(IniFilePath, "SCANNER", "DSP", 0) == 1;
    c.treeNodeCount = ex.tvTreeView->count();
    if (Node* n = ex.tvTreeView->selectedItem()) {
        c.treeSelIndex = n->index();
        c.treeSelTag = n->tag;
        c.treeSelText = n->text;
        c.treeSelChildren = n->children();
    }
    if (ListItem* it = ex.lvListView->selectedItem()) {
        c.listSelTag = it->tag;
        c.listSelText = it->text;
    }
    int16_t folders = 0, cards = 0;
    c.listSelCount = LvwGetSelCount(*ex.lvListView, folders, cards);
    return c;
}

void FrmNinshiki_Main::Impl::menuOpen(Menu& m)
{
    try {
        NinMenuOpen(surface, m.name(), menuContext());
    } catch (const std::exception&) {
        // The folder menu's rule ends silently on a failure, leaving the items as far as set.
    }
}

void FrmNinshiki_Main::Impl::dispatch(const std::string& id)
{
    auto [name, index] = splitId(id);
    const std::string proc = name + "_Click";
    if (NinCommand_Run(self, name, index))
        return;
    if (name == "mnuNin_V_Mode") {
        viewModeClick(int16_t(index));
    } else if (name == "mnuNin_F_Exit") {
        if (ModeChanging != -1)
            form.unload();
    } else if (name == "mnuNin_F_Syou" || name == "mnuNin_F_Easy") {
        NinBusy busy(proc);
        self.Ken_Click(name == "mnuNin_F_Syou" ? 0 : 1);
    } else if (name == "mnuNin_V_Toolbar" || name == "mnuNin_V_Status" || name == "mnuNin_V_Kouho") {
        NinBusy busy(proc);
        surface.setChecked(id, !surface.checked(id));
        formResize();
    } else if (name == "mnuNin_V_T_Size") {
        for (int i = 0; i <= 4; ++i)
            surface.setChecked("mnuNin_V_T_Size(" + std::to_string(i) + ")", i == index);
        formResize();
    } else if (name == "mnuNin_E_Undo" || name == "mnuNin_E_Cut" || name == "mnuNin_E_Copy" ||
               name == "mnuNin_E_Paste" || name == "mnuNin_E_SelectAll") {
        editCommand(name);
    } else if (name == "mnuNin_T_AutoConnect" || name == "mnuNin_F_ScanBoth" || name == "mnuNin_F_ImageCut") {
        surface.setChecked(id, !surface.checked(id));
    } else if (name == "mnuNin_D_JumpTop" || name == "mnuNin_D_JumpPrevious" || name == "mnuNin_D_JumpNext" ||
               name == "mnuNin_D_JumpLast") {
        static const std::map<std::string, std::string> keys = {{"mnuNin_D_JumpTop", "TopPage"},
                                                                {"mnuNin_D_JumpPrevious", "BeforPage"},
                                                                {"mnuNin_D_JumpNext", "NextPage"},
                                                                {"mnuNin_D_JumpLast", "LastPage"}};
        int32_t pos = -1;
        PageMove(keys.at(name), pos);
    } else if (name == "mnuNin_F_NewFold") {
        newFold();
    } else if (name == "mnuNin_D_RenameFolder") {
        renameFolder();
    } else if (name == "mnuNin_D_FolderSelect") {
        folderSelect();
    } else if (name == "mnuNin_ExtraMenu") {
        NinBusy busy(proc);
        NinEntry_ReportMissing(proc);
    } else {
        // The windows of the search and output modules come through the entry table; every other
        // command belongs to a part of the window not built yet: the general failure, nothing
        // changed.
        NinBusy busy(proc);
        const NinEntries& t = NinEntries_Table();
        if (name == "mnuNin_F_Ftype") {
            ModelCaller = 0;
            NinEntry_Run(t.frmModel_Main, proc);
        } else if (name == "mnuNin_F_Save") {
            NinEntry_Run(t.SaveAsFile, proc, int16_t(0));
        } else if (name == "mnuNin_T_OutlookSyncSet") {
            NinEntry_Run(t.frmSyncSet, proc);
        } else if (name == "mnuNin_H_Topic") {
            // The help topics finder (HelpCommand 11) of the program's help file.
            kv::ui::showHelp(HelpFilePath, 11, 0);
        } else if (name == "mnuNin_H_Version") {
            kv::ui::forms::doEvents();
            VerCaller = kVerCallerMain;
            FrmVer_Main version;
            version.showModal();
        } else {
            NinEntry_ReportMissing(proc);
        }
    }
}

void FrmNinshiki_Main::Impl::toolbarClick(Toolbar& tb, ToolbarButton& b)
{
    const bool first = &tb == toolBar;
    const std::string proc = first ? "tlbNin_ToolBar_ButtonClick" : "tlbNin_ToolBar2_ButtonClick";
    std::string command;
    for (const NinButtonDef& d : first ? NinToolBarTable() : NinToolBar2Table())
        if (b.key == d.key)
            command = d.command;
    if (first && FormShown != -1) {
        // Before the first show only the view buttons react, and they snap back to 詳細表示.
        if (b.key == "DetailsView" || b.key == "SamenailView" || b.key == "RecogView") {
            surface.setChecked("mnuNin_V_Mode(0)", true);
            toolBar->setValue("DetailsView", 1);
        }
        return;
    }
    NinBusy busy(proc);
    int16_t panelFlag = 0;
    if (!first)
        panelFlag = BusyProcSet(proc) ? -1 : 0;
    PictureBox* own = first ? picNinToolBar : picNinToolBar2;
    if (!own->enabled()) {
        BusyProcClear(panelFlag);
        return;
    }
    picNinToolBar->setEnabled(false);
    picNinToolBar2->setEnabled(false);
    try {
        if (command == "PageMove") {
            int32_t pos = -1;
            PageMove(b.key, pos);
        } else if (!command.empty()) {
            dispatch(command);
        }
    } catch (const std::exception&) {
        // A failing command still gives the toolbars back.
    }
    kv::ui::forms::doEvents();
    picNinToolBar->setEnabled(true);
    picNinToolBar2->setEnabled(true);
    BusyProcClear(panelFlag);
}

void FrmNinshiki_Main::Impl::keyDown(int& keyCode, int shift)
{
    Control* a = form.activeControl();
    const std::string active = a ? a->name() : std::string();
    if (active == "picSamnView" || active == "kpkvSamn")
        return;
    if (keyCode == 9 && (shift == 0 || shift == kCtrlMask) && active == "txtNin_Khn_Text") {
        keyCode = 0;
        return;
    }
    // The Edit menu's rule runs again before its shortcuts act, so a shortcut never reaches a
    // command the menu would show disabled.
    if ((shift & kCtrlMask) && (keyCode == 'X' || keyCode == 'C' || keyCode == 'V' || keyCode == 'Z'))
        NinMenuOpen_Edit(surface, menuContext());
    if (keyCode == 112 && shift == 0) {
        keyCode = 0;
        dispatch("mnuNin_H_Topic");
    }
}

// ---- View modes ------------------------------------------------------------------------------------

void FrmNinshiki_Main::Impl::viewPaneSet(int16_t mode)
{
    const bool list = mode == 0 || mode == 3;
    const bool tree = mode != 2;
    ex.tvTreeView->setVisible(tree);
    title[0]->setVisible(tree);
    title[1]->setVisible(tree);
    picSplitAria->setVisible(tree);
    ex.picListViewContainer->setVisible(list);
    ex.picSamnBase->setVisible(mode == 1);
    picNinBase->setVisible(mode == 2 || mode == 3);
    if (Control* k = form.find("picNin_Kihon"))
        k->setVisible(mode == 2 || mode == 3);
    picSplitAriaHrz->setVisible(mode == 3);
    const int16_t saved = ViewMode;
    ViewMode = mode;
    formResize();
    ViewMode = saved;
}

void FrmNinshiki_Main::Impl::recViewInit(int32_t cardId)
{
    // RecViewInit: the card (or the first of the list) on the recognition view; nothing is stored
    // first, as no card was shown.
    ShownCardFoldStr = NowFoldStr;
    if (!CurDataFld.isOpen() || CurDataFld.RecCount <= 0) {
        EXE_NoDataDisp(0);
        ShownCardId = 0;
        ShownCardPos = 0;
        ShownCardCount = 0;
        return;
    }
    int32_t pos = 1;
    if (cardId <= 0 || KpDB_DataFldFindCardId(CurDataFld, cardId) != 0)
        (void)KpDB_DataFldMove(CurDataFld, "MovePosition", pos);
    try {
        FaceBackSet(0);
    } catch (const std::exception&) {
    }
    ShownCardPos = CurDataFld.RecPos;
    ShownCardCount = CurDataFld.RecCount;
    PageButtonSet(ShownCardPos, ShownCardCount);
    ShownCardId = CurDataFld.CardId;
    EXE_DataDisp(ShownCardId, ShownCardFoldStr);
}

void FrmNinshiki_Main::Impl::folderStatus()
{
    Node* n = ex.tvTreeView->node(NowFoldIndex);
    const std::string text = n ? n->text : std::string();
    title[1]->setCaption(" 開いているﾌｫﾙﾀﾞ: " + text);
    if (StatusBar* s = status()) {
        const int32_t cards = LvwCardCount(*ex.lvListView);
        s->setPanelText(1, text);
        s->setPanelText(2, "     フォルダ数  " + fullWidthCount(LvwFoldCount(*ex.lvListView)) + "     名刺データ数  " +
                               fullWidthCount(cards));
        s->setPanelText(3, "");
    }
}

void FrmNinshiki_Main::Impl::viewModeClick(int16_t index)
{
    if (index >= 0 && index <= 3 && surface.checked("mnuNin_V_Mode(" + std::to_string(index) + ")"))
        return;
    struct ModeGuard {
        ModeGuard() { ModeChanging = -1; }
        ~ModeGuard() { ModeChanging = 0; }
    } modeGuard;
    NinBusy busy("mnuNin_V_Mode_Click");
    int16_t panelFlag = BusyProcSet("mnuNin_V_Mode_Click") ? -1 : 0;
    struct PanelGuard {
        int16_t& f;
        ~PanelGuard() { BusyProcClear(f); }
    } panelGuard{panelFlag};
    PrevViewMode = ViewMode;
    const SamnTiles tiles(form);
    if (index == 2 || index == 3) {
        if (!storeShownCard())
            return;
        std::string tag;
        if (ListItem* it = ex.lvListView->selectedItem())
            tag = it->tag;
        const int32_t cardId = StrCmn_SlashValOrMinus(tag, 1) == 1 ? StrCmn_SlashValOrMinus(tag, 2) : 0;
        recViewInit(cardId);
        RecViewClickMenu(surface, -1);
        viewPaneSet(index);
        if (index == 2) {
            LvwClear(*ex.lvListView);
            SamnClear(tiles);
        }
        ViewMode = index;
    } else {
        if (index < 0)
            index = 0;
        RecViewClickMenu(surface, 0);
        if (!storeShownCard())
            return;
        if (ViewMode == 2) {
            Node* n = ex.tvTreeView->node(NowFoldIndex);
            if (n && ex.tvTreeView->selectedItem() != n)
                ex.tvTreeView->setSelectedItem(n);
            if (n && LvwFill(*ex.lvListView, n, CurDataFld, 0, *ex.picListViewDummy) != 0) {
                ErrMsg_Show(kMsgUnexpected, 2, "SamnViewSet");
                return;
            }
            if (int16_t found = LvwFindCard(*ex.lvListView, ShownCardId); found > 0)
                LvwSelectItem(*ex.lvListView, found);
        }
        if (index == 1) {
            if (SamnViewSet(tiles, *ex.lvListView, *ex.picSamnView, *ex.hsbSamn, *ex.vsbSamn) != 0) {
                ErrMsg_Show(kMsgUnexpected, 2, "SamnViewSet");
                return;
            }
        } else {
            SamnClear(tiles);
        }
        viewPaneSet(index);
        if (ViewMode == 2)
            EXE_Clear();
        ViewMode = index;
    }
    if (ViewMode == 0 || ViewMode == 1) {
        AddRecordMenuMask(surface, LvwCardCount(*ex.lvListView), int16_t(StrCmn_SlashValOrMinus(NowFoldStr, 1)));
        folderStatus();
    }
    for (int i = 0; i <= 3; ++i)
        surface.setChecked("mnuNin_V_Mode(" + std::to_string(i) + ")", i == ViewMode);
    static const char* const kViewButtons[] = {"DetailsView", "SamenailView", "RecogView"};
    if (ViewMode <= 2)
        toolBar->setValue(kViewButtons[ViewMode], 1);
    formResize();
}

// ---- Folders ----------------------------------------------------------------------------------------

void FrmNinshiki_Main::Impl::nodeClick(Node* n)
{
    if (!n || treeClickBusy || n->index() == NowFoldIndex)
        return;
    treeClickBusy = true;
    NinBusy busy("tvTreeView_NodeClick");
    if (!storeShownCard()) {
        treeClickBusy = false;
        if (Node* open = ex.tvTreeView->node(NowFoldIndex))
            ex.tvTreeView->setSelectedItem(open);
        return;
    }
    kv::ui::forms::doEvents();
    const int16_t level = int16_t(StrCmn_SlashValOrMinus(n->tag, 1));
    NodeClickMenu(surface, level);
    NowFoldIndex = n->index();
    NowFoldStr = n->tag;
    if (ex.tvTreeView->selectedItem() != n)
        ex.tvTreeView->setSelectedItem(n);
    title[1]->setCaption(" 開いているﾌｫﾙﾀﾞ: " + n->text);
    form.setMousePointer(kPointerHourglass);
    if (level != 0) {
        int16_t sortMode = 0;
        const int col = std::abs(int(CardCommon.COLSORT));
        if (ColumnHeader* h = ex.lvListView->column(col)) {
            int f = std::atoi(h->tag.c_str());
            if (f < 0 || f >= CardKoumokuTable().Count)
                f = 0;
            sortMode = int16_t(CardCommon.COLSORT < 0 ? -(f + 1) : f + 1);
        }
        if (KpDB_DataFldOpen(CurDataFld, NowFoldStr, MainDb, sortMode) != 0) {
            ErrMsg_Show(kMsgUnexpected, 2, "tvTreeView_NodeClick");
        } else if (ViewMode != 2 && LvwFill(*ex.lvListView, n, CurDataFld, 0, *ex.picListViewDummy) != 0) {
            ErrMsg_Show(kMsgUnexpected, 3, "tvTreeView_NodeClick");
        }
        AddRecordMenuMask(surface, LvwCardCount(*ex.lvListView), level);
    } else {
        KpDB_DataFldClose(CurDataFld);
        if (ViewMode != 2)
            LvwFill(*ex.lvListView, n, CurDataFld, -1, *ex.picListViewDummy);
    }
    if (ViewMode == 1) {
        const SamnTiles tiles(form);
        if (SamnViewSet(tiles, *ex.lvListView, *ex.picSamnView, *ex.hsbSamn, *ex.vsbSamn) != 0)
            ErrMsg_Show(kMsgUnexpected, 5, "tvTreeView_NodeClick");
    }
    if (ViewMode != 2)
        folderStatus();
    // The recognition toolbar's folder box holds the open folder only, with its own id.
    if (auto* group = form.findAs<ComboBox>("cmbNin_Group")) {
        group->clear();
        group->addItem(n->text);
        group->setItemData(0, long(level >= 0 ? StrCmn_SlashValOrMinus(n->tag, level + 1) : 0));
        group->setListIndex(0);
    }
    form.setMousePointer(kPointerDefault);
    treeClickBusy = false;
}

// The open folder's menus, pane title and status after a command changed it or its contents.
void FrmNinshiki_Main::Impl::folderRefresh()
{
    AddRecordMenuMask(surface, LvwCardCount(*ex.lvListView), int16_t(StrCmn_SlashValOrMinus(NowFoldStr, 1)));
    folderStatus();
}

void FrmNinshiki_Main::Impl::newFold()
{
    static const char* const proc = "mnuNin_F_NewFold_Click";
    if (ViewMode == 2)
        return;
    NinBusy busy(proc);
    if (DbReadOnly == -1) {
        ErrMsg_Show(kMsgDbReadOnly, 0, proc);
        return;
    }
    TreeView& tree = *ex.tvTreeView;
    tree.setFocus();
    // Every way out below ends with the open folder's status shown again.
    struct Refresh {
        Impl& w;
        ~Refresh()
        {
            if (ViewMode != 2)
                w.folderRefresh();
        }
    } refresh{*this};
    Node* parent = tree.selectedItem();
    if (!parent)
        return;
    const int16_t level = int16_t(StrCmn_SlashValOrMinus(parent->tag, 1));
    if (tree.count() >= 301) {
        ErrMsg_Show(kMsgFoldTooMany, 1, proc);
        return;
    }
    if (parent->children() >= 100) {
        ErrMsg_Show(kMsgFoldTooManyChildren, 2, proc);
        return;
    }
    if (level >= kTreeMaxLevel || level < 0) {
        ErrMsg_Show(kMsgFoldTooDeep, 3, proc);
        return;
    }
    if (ViewMode != 0) {
        viewModeClick(0);
        if (ViewMode != 0) {
            ErrMsg_Show(kMsgFoldCreateFailed, 4, proc);
            return;
        }
    }
    const std::string name = MakeNodeName(parent->children(), parent->child(), 0, "新しいﾌｫﾙﾀﾞ");
    const int32_t parentId = level == 0 ? 0 : StrCmn_SlashValOrMinus(parent->tag, level + 1);
    int32_t id = 0;
    if (Expro_NewFoldCreate(MainDb, name, int16_t(level + 1), parentId, id) != 0) {
        ErrMsg_Show(kMsgFoldCreateFailed, 4, proc);
        return;
    }
    const std::string tag = MakeFoldStr(parent->tag, int16_t(level + 1), id, 5);
    TreeAddNode(tree, kTvwChild, name, tag, kPicClosed, parent->index());
    if (Node* open = tree.node(NowFoldIndex)) {
        if (LvwFill(*ex.lvListView, open, CurDataFld, level == 0 ? -1 : 0, *ex.picListViewDummy) != 0)
            ErrMsg_Show(kMsgUnexpected, 5, proc);
    }
    // The new folder is the last folder item: the user names it there.
    const int32_t k = LvwFoldCount(*ex.lvListView);
    LvwSelectAll(*ex.lvListView, 0);
    if (k > 0) {
        LvwSelectItem(*ex.lvListView, k);
        ex.lvListView->setFocus();
        kv::ui::forms::doEvents();
        ex.lvListView->startLabelEdit();
    }
}

void FrmNinshiki_Main::Impl::renameFolder()
{
    static const char* const proc = "mnuNin_D_RenameFolder_Click";
    NinBusy busy(proc);
    if (DbReadOnly == -1) {
        ErrMsg_Show(kMsgDbReadOnly, 0, proc);
        return;
    }
    Control* a = form.activeControl();
    const std::string active = a ? a->name() : std::string();
    if (active == "tvTreeView") {
        ex.tvTreeView->startLabelEdit();
    } else if (active == "lvListView" || active == "picSamnView" || active == "kpkvSamn") {
        if (ListItem* it = ex.lvListView->selectedItem()) {
            LvwSelectItem(*ex.lvListView, it->index());
            ex.lvListView->startLabelEdit();
        }
    }
}

void FrmNinshiki_Main::Impl::treeBeforeLabelEdit(int& cancel)
{
    const Node* n = ex.tvTreeView->selectedItem();
    cancel = (DbReadOnly == -1 || !n || StrCmn_SlashValOrMinus(n->tag, 1) <= 0 || n->text == kDesktopFoldName) ? 1 : 0;
}

void FrmNinshiki_Main::Impl::treeAfterLabelEdit(int& cancel, std::optional<std::string>& newString)
{
    static const char* const proc = "tvTreeView_AfterLabelEdit";
    cancel = 1;
    NinBusy busy(proc);
    Node* n = ex.tvTreeView->selectedItem();
    const NinFoldName check = NinFoldName_Check(newString);
    // Esc, or nothing left of the typed name: the edit ends with the old name.
    if (check.keepOld || !n)
        return;
    if (check.message != 0) {
        ErrMsg_Show(check.message, check.errorNumber, proc);
        treeEditAgain.start(0);
        return;
    }
    const Node* parent = n->parent();
    if (parent && CheckNodeName(parent->children(), parent->child(), n->index(), check.name) != 0) {
        ErrMsg_Show(kMsgFoldNameTaken, 3, proc);
        treeEditAgain.start(0);
        return;
    }
    const int16_t level = int16_t(StrCmn_SlashValOrMinus(n->tag, 1));
    const int32_t parentId = level >= 2 ? StrCmn_SlashValOrMinus(n->tag, level) : 0;
    if (KpDB_NewFoldCreate(MainDb, check.name, level, parentId, StrCmn_SlashValOrMinus(n->tag, level + 1)) != 0) {
        ErrMsg_Show(kMsgFoldRenameFailed, 4, proc);
        treeEditAgain.start(0);
        return;
    }
    cancel = 0;
    newString = check.name;
    if (ViewMode != 2 && n->index() == NowFoldIndex) {
        title[1]->setCaption(" 開いているﾌｫﾙﾀﾞ: " + check.name);
        if (StatusBar* s = status())
            s->setPanelText(1, check.name);
    }
}

void FrmNinshiki_Main::Impl::treeCollapse(Node& n)
{
    treeClickBusy = true;
    kv::ui::forms::doEvents();
    const int level = StrCmn_SlashValOrMinus(n.tag, 1);
    if (level >= 1 && StrCmn_SlashValOrMinus(n.tag, level + 1) == StrCmn_SlashValOrMinus(NowFoldStr, level + 1)) {
        treeClickBusy = false;
        nodeClick(&n);
    }
    if (Node* open = ex.tvTreeView->node(NowFoldIndex); open && ex.tvTreeView->selectedItem() != open)
        ex.tvTreeView->setSelectedItem(open);
    treeClickBusy = false;
}

void FrmNinshiki_Main::Impl::folderSelect()
{
    static const char* const proc = "mnuNin_D_FolderSelect_Click";
    if (ViewMode != 2)
        return;
    NinBusy busy(proc);
    if (!storeShownCard())
        return;
    kv::ui::forms::doEvents();
    FoldSelRootOk = 0;
    FoldSelResult = -1;
    FoldSelIndex = NowFoldIndex;
    FoldSelLeft = form.leftTwips() + 300;
    FoldSelTop = form.topTwips() + 300;
    const int32_t before = NowFoldIndex;
    FrmFoldSel_ShowModal();
    if (FoldSelResult == 0 && FoldSelIndex != before && FoldSelIndex > 0) {
        if (Node* n = ex.tvTreeView->node(FoldSelIndex)) {
            nodeClick(n);
            recViewInit(0);
        }
    }
}

void FrmNinshiki_Main::Impl::chooseFirstFolder(int16_t kind)
{
    int32_t index = 0;
    auto open = [this](int32_t i) {
        Node* n = ex.tvTreeView->node(i);
        NowFoldIndex = 0;
        ErrMsg_EnsureVisible(n);
        ex.tvTreeView->setSelectedItem(n);
        nodeClick(n);
    };
    bool opened = false;
    if (kind < 1 || kind > 3) {
        const std::string last = CardCommon.LASTFOLDSTR.substr(0, CardCommon.LASTFOLDSTR.find_last_not_of(' ') + 1);
        if (SearchNodeTag(*ex.tvTreeView, last, index) == 1) {
            open(index);
            opened = true;
            if (CardCommon.LASTVIEWMODE == 2 && CardCommon.LASTCARDID != 0 && CardCommon.LASTCARDID != -1) {
                if (int16_t at = LvwFindCard(*ex.lvListView, CardCommon.LASTCARDID); at > 0)
                    LvwSelectItem(*ex.lvListView, at);
            }
        }
    }
    if (!opened) {
        if (SearchNodeText(*ex.tvTreeView, kDesktopFoldName, index) == 1) {
            open(index);
        } else {
            if (Node* n = ex.tvTreeView->node(NowFoldIndex))
                LvwFill(*ex.lvListView, n, CurDataFld, 0, *ex.picListViewDummy);
            NodeClickMenu(surface, 0);
        }
    }
}

// ---- Shutdown -----------------------------------------------------------------------------------------

bool FrmNinshiki_Main::Impl::formUnload()
{
    if (UnloadAllowed == 0 || ModeChanging == -1)
        return false;
    if (FormShown == -1) {
        if ((ViewMode == 2 || ViewMode == 3) && ShownCardId != 0 && ShownCardId != -1) {
            if (Control* k = form.find("picNin_Kihon"))
                k->setEnabled(false);
            (void)storeShownCard();
        }
        self.MainWindowGet();
    }
    // MainWindowClear: hide, then empty the views.
    form.hide();
    try {
        EXE_Clear();
        LvwClear(*ex.lvListView);
        TreeClear(*ex.tvTreeView);
        SamnClear(SamnTiles(form));
    } catch (const std::exception&) {
    }
    (void)NinAutoOutput();
    closed = true;
    // The program lives in this window: its unload ends the event loop (nothing happens when the
    // loop is not running yet, as during a failed start).
    QCoreApplication::quit();
    return true;
}

// ---- FrmNinshiki_Main --------------------------------------------------------------------------------

FrmNinshiki_Main::FrmNinshiki_Main() : d(std::make_unique<Impl>(*this))
{
    d->build();
    NinMoveDel_Install(*this);
    NinImageView_Install(*this);
}

FrmNinshiki_Main::~FrmNinshiki_Main()
{
    // The database layer and the card view keep no pointer into a window that is gone.
    if (d->dbHost)
        KpDB_SetHost(d->previousHost);
    if (d->panelBuilt)
        KpDB_SetFieldPanel(nullptr);
    if (NinViewForm() == &d->form)
        NinViewSetForm(nullptr);
    VerAnchor_Register(kVerCallerMain, nullptr);
    if (Ken_MainForm() == &d->form)
        Ken_SetMainWindow(nullptr, nullptr);
}

Form& FrmNinshiki_Main::form()
{
    return d->form;
}

NinSurface& FrmNinshiki_Main::surface()
{
    return d->surface;
}

std::string FrmNinshiki_Main::busyProc() const
{
    return NinBusyProc;
}

bool FrmNinshiki_Main::fileMenuEnabled() const
{
    return d->surface.enabled("mnuNin_F_File");
}

bool FrmNinshiki_Main::scanMenuEnabled() const
{
    return d->surface.enabled("mnuNin_F_Scan");
}

int16_t FrmNinshiki_Main::viewMode() const
{
    return ViewMode;
}

bool FrmNinshiki_Main::autoOcrChecked() const
{
    return d->surface.checked("mnuNin_O_AutoOCR");
}

bool FrmNinshiki_Main::japaneseChecked() const
{
    return d->surface.checked("mnuNin_R_Language(0)");
}

int32_t FrmNinshiki_Main::currentListCount() const
{
    return CurDataFld.isOpen() ? CurDataFld.RecCount : 0;
}

bool FrmNinshiki_Main::imageCutChecked() const
{
    return d->surface.checked("mnuNin_F_ImageCut");
}

bool FrmNinshiki_Main::scanBothChecked() const
{
    return d->surface.checked("mnuNin_F_ScanBoth");
}

bool FrmNinshiki_Main::faceChecked() const
{
    return d->surface.checked("mnuNin_V_Face(0)");
}

void FrmNinshiki_Main::RunNinFunc(int32_t func, int32_t param)
{
    try {
        if (func == 0)
            runCommand("mnuNin_R_Ninshiki");
        else if (func == 1)
            runCommand("mnuNin_R_NinLoop");
        else if (func == 2)
            mnuNin_V_Mode_Click_Func(int16_t(param));
    } catch (const std::exception&) {
        // Ends without a message.
    }
}

void FrmNinshiki_Main::doEvents()
{
    kv::ui::forms::doEvents();
}

int16_t FrmNinshiki_Main::Image_Click(int16_t scanMode, int16_t mode, const std::string& path, bool deleteAfterLoad)
{
    return NinImage_Load2(*this, scanMode, mode, path, deleteAfterLoad ? -1 : 0);
}

void FrmNinshiki_Main::startLaunchTimer()
{
    d->timNinLnch->setEnabled(true);
}

void FrmNinshiki_Main::startScan()
{
    runCommand("mnuNin_F_Scan");
}

void FrmNinshiki_Main::restoreViewMode(int16_t mode)
{
    mnuNin_V_Mode_Click_Func(mode);
}

void FrmNinshiki_Main::restoreAndRaise()
{
    if (QMainWindow* w = d->form.window()) {
        w->showNormal();
        w->raise();
        w->activateWindow();
    }
}

void FrmNinshiki_Main::mainWindowSet()
{
    Form& f = d->form;
    LayoutReady = 0;
    f.setCaption(AppTitle);
    if (!d->panelBuilt) {
        d->panelBuilt = true;
        NinFieldPanelBuild(f, CardKoumokuTable());
        // The card-number box: Enter pages to the typed position within the list, anything
        // else puts the shown position back.
        if (auto* cnum = f.findAs<TextBox>("txtNin_CNumSet")) {
            cnum->on.keyDown = [](Control& c, int& keyCode, int) {
                if (keyCode != 13)
                    return;
                auto& box = static_cast<TextBox&>(c);
                if (box.text() == box.tag())
                    return;
                char* end = nullptr;
                const double typed = std::strtod(box.text().c_str(), &end);
                const double shown = std::strtod(box.tag().c_str(), nullptr);
                const bool number = end && end != box.text().c_str();
                if (number && typed != shown && typed >= 1 && typed <= ShownCardCount) {
                    int32_t pos = int32_t(std::nearbyint(typed));
                    PageMove("SetPage", pos);
                    box.setSelStart(0);
                    box.setSelLength(3);
                } else {
                    box.setText(box.tag());
                }
            };
        }
        KpDB_SetFieldPanel(&d->fieldPanel);
        d->dbHost = std::make_unique<ExplorerDbHost>(d->ex);
        d->previousHost = KpDB_SetHost(d->dbHost.get());
    }
    const int tx = std::max(1, kv::ui::twipsPerPixelX());
    const int ty = std::max(1, kv::ui::twipsPerPixelY());
    if (CardCommon.WINDOW != 0) {
        f.setWindowState(2);
    } else {
        f.setWindowState(0);
        d->sizeBarPos = 0;
        f.moveTwips(tx * CardCommon.WDLEFT, ty * CardCommon.WDTOP, tx * CardCommon.WDWIDTH, ty * CardCommon.WDHEIGHT);
    }
    NinMenuSettings v;
    v.imgDivMode = KpcardImgDivMode;
    v.w3Pain = KpcardIni.W3Pain;
    v.tavrin = KpcardTavrin;
    v.import = KpcardIni.Import;
    v.autoDiv = CardCommon.AUTODIV;
    v.scanBoth = CardCommon.SCANBOTH;
    v.toolBar = CardCommon.TOOLBAR;
    v.statsBar = CardCommon.STATSBAR;
    v.kohoBar = CardCommon.KOHOBAR;
    v.readRecog = CardCommon.READRECOG;
    v.nameCheck = CardCommon.NAMECHECK;
    v.textFontSize = CardCommon.TEXTFONTSIZE;
    v.useTwain = CardCommon.USETWAIN;
    v.autoConnect = CardCommon.AUTOCONNECT;
    const std::string* hist[5] = {&CardCommon.DBHIST1, &CardCommon.DBHIST2, &CardCommon.DBHIST3, &CardCommon.DBHIST4,
                                  &CardCommon.DBHIST5};
    for (int i = 0; i < 5; ++i)
        v.dbHist[i] = *hist[i];
    v.dbPath = CardDbPath;
    v.title = AppTitle;
    NinMenusSet(d->surface, v);
    if (Control* k = d->kouho())
        k->setVisible(false);
    KoumokuLayoutSet();
    ItemMenuSet(CardKoumokuTable());
    LayoutReady = -1;
}

void FrmNinshiki_Main::showWindow()
{
    Form& f = d->form;
    EXE_Clear();
    d->picExpro->setVisible(false);
    d->picNinBase->setVisible(false);
    UnloadAllowed = 0;
    f.show();
    FormShown = -1;
    d->picExpro->setVisible(true);
    d->viewPaneSet(0);
    d->formResize();
}

bool FrmNinshiki_Main::loadDatabase()
{
    LoadMode = 1;
    LoadResult = -1;
    LoadForm_ShowModal(&d->form);
    if (LoadResult != 0) {
        if (KpcardTavrin == 1) {
            UnloadAllowed = -1;
            FormShown = 0;
            close();
            return false;
        }
        MenuAllDisable();
        for (const char* id : {"mnuNin_T_ExportDataBase", "mnuNin_T_OpenDataCopy", "mnuNin_T_Import"})
            d->surface.setEnabled(id, false);
        d->toolBar->setEnabled(false);
        d->ex.lvListView->setEnabled(false);
        return false;
    }
    if (KpcardTavrin == 0)
        DbHistSet(d->surface, CardDbPath);
    d->chooseFirstFolder(0);
    RecViewClickMenu(d->surface, 0);
    if (KpcardIni.SelCursor == 1)
        LvwFullRowSelect(*d->ex.lvListView, true);
    return true;
}

void FrmNinshiki_Main::startFinished()
{
    UnloadAllowed = -1;
    if (d->closePending) {
        d->closePending = false;
        close();
    }
}

void FrmNinshiki_Main::close()
{
    // A close asked by another program (WM_CLOSE) while the start runs is kept for its end: the
    // card backup program closes the card program that way and relies on it. The user's close
    // box during the start is refused by the unload itself.
    if (UnloadAllowed == 0) {
        d->closePending = true;
        return;
    }
    if (d->form.unload())
        d->closed = true;
}

bool FrmNinshiki_Main::closed() const
{
    return d->closed;
}

void FrmNinshiki_Main::setExtraMenuCaption(const std::string& caption)
{
    d->surface.setCaption("mnuNin_Extra", caption);
}

void FrmNinshiki_Main::setExtraMenuVisible(bool v)
{
    d->surface.setVisible("mnuNin_Extra", v);
}

void FrmNinshiki_Main::setExtraSlot(int index, const std::string& caption, bool visible)
{
    const std::string id = "mnuNin_ExtraMenu(" + std::to_string(index) + ")";
    d->surface.setCaption(id, caption);
    d->surface.setVisible(id, visible);
}

void FrmNinshiki_Main::setEnabled(bool v)
{
    if (QMainWindow* w = d->form.window())
        w->setEnabled(v);
}

void FrmNinshiki_Main::setVisible(bool v)
{
    if (v)
        d->form.show();
    else
        d->form.hide();
}

int32_t FrmNinshiki_Main::currentCardId() const
{
    return ShownCardId;
}

std::string FrmNinshiki_Main::currentFolderKey() const
{
    return NowFoldStr;
}

void FrmNinshiki_Main::clearForClose()
{
    mnuNin_V_Mode_Click_Func(0);
    EXE_Clear();
    LvwClear(*d->ex.lvListView);
    TreeClear(*d->ex.tvTreeView);
    SamnClear(SamnTiles(d->form));
    MenuAllDisable();
}

void FrmNinshiki_Main::closeDatabase(bool& wasOpen, bool& wasReadOnly)
{
    wasOpen = DbOpened == -1;
    wasReadOnly = DbReadOnly != 0;
    if (RecogEngineState != 0) {
        KpDB_Host().CardClose();
        RecogEngineState = 0;
    }
    KpDB_DataFldClose(CurDataFld);
    (void)KpDB_Close(MainDb);
    if (wasOpen && !wasReadOnly) {
        const std::string db = StrCmn_TrimNulTab(CardDbPath);
        (void)CreateUserDb(KpDB_UserDbPath(db).c_str(), db.c_str());
    }
}

void FrmNinshiki_Main::menuAllEnable(bool on)
{
    if (on)
        MenuAllEnable();
    else
        MenuAllDisable();
}

bool FrmNinshiki_Main::selectFolder(const std::string& foldStr)
{
    int32_t index = 0;
    if (SearchNodeTag(*d->ex.tvTreeView, foldStr, index) != 1)
        return false;
    Node* n = d->ex.tvTreeView->node(index);
    d->ex.tvTreeView->setSelectedItem(n);
    tvTreeView_NodeClick_Func(n);
    return true;
}

void FrmNinshiki_Main::mnuNin_V_Mode_Click_Func(int16_t index)
{
    d->viewModeClick(index);
}

void FrmNinshiki_Main::tvTreeView_NodeClick_Func(Node* node)
{
    d->nodeClick(node);
}

int16_t FrmNinshiki_Main::Ken_Click(int16_t openMode)
{
    try {
        if (!d->storeShownCard())
            return 0;
        doEvents();
        SearchResult = 1;
        SearchCardId = 0;
        SearchFoldStr.clear();
        const NinEntries& t = NinEntries_Table();
        const std::string proc = openMode == 0 ? "mnuNin_F_Syou_Click" : "mnuNin_F_Easy_Click";
        if (!NinEntry_Run(openMode == 0 ? t.frmKensaku_Main : t.frmEken_Main, proc))
            return 0;
        if (SearchResult == 1 || SearchCardId == 0 || SearchCardId == -1)
            return 0;
        int32_t index = 0;
        if (SearchNodeTag(*d->ex.tvTreeView, SearchFoldStr, index) != 1)
            return -1;
        if (index == NowFoldIndex) {
            if (ViewMode == 2 && SearchCardId == ShownCardId)
                return 0;
        } else {
            Node* n = d->ex.tvTreeView->node(index);
            ErrMsg_EnsureVisible(n);
            d->ex.tvTreeView->setSelectedItem(n);
            d->nodeClick(n);
        }
        if (ViewMode == 2) {
            d->recViewInit(SearchCardId);
            return 0;
        }
        if (int16_t at = LvwFindCard(*d->ex.lvListView, SearchCardId); at > 0)
            LvwSelectItem(*d->ex.lvListView, at);
        if (ViewMode == 0) {
            d->ex.lvListView->setFocus();
        } else if (ViewMode == 1) {
            if (SamnViewSet(SamnTiles(d->form), *d->ex.lvListView, *d->ex.picSamnView, *d->ex.hsbSamn,
                            *d->ex.vsbSamn) != 0)
                ErrMsg_Show(kMsgUnexpected, 1, "SamnViewSet");
        }
        return 0;
    } catch (const std::exception&) {
        ErrMsg_VbError(5, "Ken_Click", 0);
        return -1;
    }
}

void FrmNinshiki_Main::MainWindowGet()
{
    Form& f = d->form;
    const int tx = std::max(1, kv::ui::twipsPerPixelX());
    const int ty = std::max(1, kv::ui::twipsPerPixelY());
    CardCommon.WINDOW = uint8_t(f.windowState());
    if (QMainWindow* w = f.window()) {
        const QRect g = w->frameGeometry();
        CardCommon.WDTOP = int32_t(std::lround(double(f.topTwips()) / ty));
        CardCommon.WDLEFT = int32_t(std::lround(double(f.leftTwips()) / tx));
        CardCommon.WDHEIGHT = g.height();
        CardCommon.WDWIDTH = g.width();
    }
    NinMenuSettings v;
    v.tavrin = KpcardTavrin;
    v.useTwain = CardCommon.USETWAIN;
    v.autoConnect = CardCommon.AUTOCONNECT;
    std::string* hist[5] = {&CardCommon.DBHIST1, &CardCommon.DBHIST2, &CardCommon.DBHIST3, &CardCommon.DBHIST4,
                            &CardCommon.DBHIST5};
    for (int i = 0; i < 5; ++i)
        v.dbHist[i] = *hist[i];
    NinMenusGet(d->surface, v);
    CardCommon.AUTODIV = uint8_t(v.autoDiv);
    CardCommon.SCANBOTH = uint8_t(v.scanBoth);
    CardCommon.TOOLBAR = uint8_t(v.toolBar);
    CardCommon.STATSBAR = uint8_t(v.statsBar);
    CardCommon.KOHOBAR = uint8_t(v.kohoBar);
    CardCommon.TEXTFONTSIZE = v.textFontSize;
    CardCommon.USETWAIN = uint8_t(v.useTwain);
    CardCommon.AUTOCONNECT = uint8_t(v.autoConnect);
    for (int i = 0; i < 5; ++i)
        *hist[i] = v.dbHist[i];
    std::string widths = CardCommon.COLWIDTH;
    GetColWidthStr(*d->ex.lvListView, widths);
    if (!widths.empty())
        CardCommon.COLWIDTH = widths;
    CardCommon.TREEWIDTH = d->picSplitAria->left();
    CardCommon.LASTVIEWMODE = uint8_t(ViewMode);
    CardCommon.LASTCARDID = ViewMode == 2 && ShownCardId != 0 && ShownCardId != -1 ? ShownCardId : 0;
    const size_t end = NowFoldStr.find_last_not_of(' ');
    CardCommon.LASTFOLDSTR = end == std::string::npos ? std::string() : NowFoldStr.substr(0, end + 1);
}

void FrmNinshiki_Main::folderRefresh()
{
    d->folderRefresh();
}

void FrmNinshiki_Main::recViewShow(int32_t cardId)
{
    d->recViewInit(cardId);
}

void FrmNinshiki_Main::runCommand(const std::string& id)
{
    d->dispatch(id);
}
