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
#include "card/recognition/candtables.h"
#include "card/recognition/cardstore.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/imageview.h"
#include "card/recognition/paging.h"
#include "card/recognition/recogdisplay.h"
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
#include "companions/q7rmiyom/q7rmiyom.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/services.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QRegion>
#include <QWidget>
#include <QMainWindow>
#include <QPainter>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>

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
    int16_t recViewInit(int32_t cardId);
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
    void listColumnClick(ColumnHeader& h);
    void listBeforeLabelEdit(int& cancel);
    void listAfterLabelEdit(int& cancel, std::optional<std::string>& newString);
    void listDblClick();
    void openFolderNode(int32_t nodeIndex);
    void samnTileDblClick();
    void samnFocusLook(bool focused);
    void samnBaseResize();
    void wireListAndThumbnails();
    void wireFields();
    bool recogView() const { return ViewMode == 2 || ViewMode == 3; }
    void koumokuCurrentSet(int16_t index);
    void kouhoRefresh(kv5card::KvEdit& box, int16_t index);
    void fieldChange(int16_t index);
    void fieldKeyDown(int16_t index, int& keyCode, int shift);
    void fieldKeyUp(int16_t index, int keyCode, int shift);
    void fieldLostFocus(int16_t index);
    void fieldLookup(int16_t index, bool byMouse);
    void fieldImeConvert(int mode, const std::string& typed, const std::string& converted);
    void kouhoPanelClick(int panel);
    void layoutMetrics(int16_t mode);
    void placeKihon();
    void koumokuScrollSet(int16_t index);
    void checkGotFocus(int16_t index);
    // The field panel's viewport (form pixels) and how far the panel is scrolled up in it.
    NinRect kihonViewport;
    int32_t kihonScroll = 0;
    int kihonScrolling = 0;
    void kihonResize();
    void koumokuLayoutRefresh();
    void fieldButtonsSet(int16_t index);
    void textSizeClick(int16_t index);
    void zoomClick(int16_t index);
    // The field panel's metrics at its text size (FieldLabelWidth ... FieldPanelMinWidth).
    NinFieldMetrics metrics = NinFieldMetricsFor(kNinLabelWidth, kNinRowHeight - 8, kNinBoxWidth);
    bool layoutMetricsDone = false;
    // picSamnView wears the focused look (SamnHasFocus).
    bool samnHasFocus = false;
    bool listDragArmed = false;   // LvwDragArmed
    // The rubber band's sideways scrolling (SamnBandArmed, SamnBandX/Y, SamnBandLastX,
    // SamnScrollTick).
    struct SamnBandScroll {
        bool armed = false, counting = false;
        int x = 0, y = 0, lastX = -1, tick = 0;
    } band;
    // A refused list name: the edit starts again once the control has ended the refused one.
    QTimer listEditAgain;
    Timer* timSamnDblClick = nullptr;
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
            // Every thumbnail selected, and with them every item of the list.
            SamnSelect(SamnTiles(form), *ex.lvListView, 0, 0, SamnShown, kSamnAll);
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
    wireListAndThumbnails();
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
                                            metrics.panelMinWidth, metrics.labelWidth);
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
    samnBaseResize();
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
                                         sizeBarPos, metrics.panelMinWidth, activated);
    cmdSizeBar->move(bar.left, bar.top, 5, bar.height);
    if (Control* kihon = form.find("picNin_Kihon")) {
        auto* vsb = form.findAs<ScrollBar>("vsbNin_TxtHScrol");
        NinTextInput t;
        t.barLeft = bar.left;
        t.barTop = bar.top;
        t.barWidth = 5;
        t.barHeight = bar.height;
        t.baseWidth = picNinBase->width();
        t.canvasHeight = kihon->height();
        t.canvasTop = -kihonScroll;
        t.scrollVisible = vsb && vsb->visible();
        const NinTextPlace tp = NinTextResize(t);
        if (vsb) {
            if (tp.scrollShown && picNinBase->visible()) {
                vsb->move(picNinBase->left() + tp.scroll.left, picNinBase->top() + tp.scroll.top, tp.scroll.width,
                          tp.scroll.height);
                kihonScroll = tp.scrollValue ? tp.scrollValue : std::min(kihonScroll, tp.scrollMax);
                ++kihonScrolling;
                vsb->setRange(0, tp.scrollMax);
                vsb->setLargeChange(std::max(1, tp.largeChange));
                vsb->setSmallChange(std::max(1, tp.smallChange));
                vsb->setValue(kihonScroll);
                --kihonScrolling;
                vsb->setVisible(true);
                vsb->zOrder(0);
            } else {
                kihonScroll = 0;
                vsb->setVisible(false);
            }
        }
        // The panel takes the viewport's width, never less than its least width (it is cut off
        // at the right then).
        const int32_t width = std::max(tp.viewport.width, metrics.panelMinWidth);
        const bool resized = width != kihon->width();
        kihonViewport = {picNinBase->left() + tp.viewport.left, picNinBase->top() + tp.viewport.top, width,
                         tp.viewport.height};
        placeKihon();
        if (resized)
            kihonResize();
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
        // The candidates come back for the caret when the bar is shown again.
        if (name == "mnuNin_V_Kouho" && recogView())
            if (kv5card::KvEdit* box = NinFieldBox(CurFieldIndex))
                KouhoBarSet(box->selStart(), CurFieldIndex);
    } else if (name == "mnuNin_V_Renew") {
        // 縮小ｲﾒｰｼﾞの整列: the thumbnails rebuilt for the pane as it now is.
        NinBusy busy(proc);
        if (FormShown == -1 && ViewMode == 1 &&
            SamnViewSet(SamnTiles(form), *ex.lvListView, *ex.picSamnView, *ex.hsbSamn, *ex.vsbSamn) != 0)
            ErrMsg_Show(kMsgUnexpected, 1, "SamnViewSet");
    } else if (name == "mnuNin_V_T_Size") {
        textSizeClick(int16_t(index));
    } else if (name == "mnuNin_V_Zoom") {
        zoomClick(int16_t(index));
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
        // Only the first of the four holds the busy guard around its move.
        std::optional<NinBusy> busy;
        if (name == "mnuNin_D_JumpTop")
            busy.emplace(proc);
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
    if (active == "lvListView") {
        // Esc and Enter go on to the list's label edit; the input method's processing key does not
        // reach the list outside an edit.
        if (LvwLabelEditing != 0 && (keyCode == 27 || keyCode == 13)) {
            LvwLabelEditing = 0;
            return;
        }
        if (LvwLabelEditing == 0 && keyCode == 229) {
            keyCode = 0;
            return;
        }
    }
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

int16_t FrmNinshiki_Main::Impl::recViewInit(int32_t cardId)
{
    // RecViewInit: the card (or the first of the list) on the recognition view; nothing is stored
    // first, as no card was shown. Without a card list (the root) the view is empty.
    try {
        FaceBackSet(0);
    } catch (const std::exception&) {
    }
    if (!CurDataFld.isOpen()) {
        ShownCardFoldStr = NowFoldStr;
        EXE_NoDataDisp(0);
        ShownCardId = 0;
        ShownCardPos = 0;
        ShownCardCount = 0;
        return 0;
    }
    const int16_t st = cardId >= 1 ? KpDB_DataFldFindCardId(CurDataFld, cardId) : KpDB_DataFldMove(CurDataFld, "MoveFirst", -1);
    if (st != 0) {
        KpDB_ErrMsg(0, st, int16_t(DbLastError), "KpDB_DataFldMove/KpDB_DataFldFindCardId", 1);
        // The search moved the list off the card still shown: put it back, so that the card's
        // store and the paging keep working on the card the user sees.
        if ((ViewMode == 2 || ViewMode == 3) && ShownCardId != 0 && ShownCardId != -1)
            (void)KpDB_DataFldFindCardId(CurDataFld, ShownCardId);
        return st;
    }
    try {
        FaceBackSet(0);
    } catch (const std::exception&) {
    }
    ShownCardFoldStr = NowFoldStr;
    ShownCardPos = CurDataFld.RecPos;
    ShownCardCount = CurDataFld.RecCount;
    PageButtonSet(ShownCardPos, ShownCardCount);
    ShownCardId = CurDataFld.CardId;
    if (ShownCardId != 0 && ShownCardId != -1) {
        EXE_DataDisp(ShownCardId, ShownCardFoldStr);
    } else {
        try {
            FaceBackSet(-1);
        } catch (const std::exception&) {
        }
        EXE_NoDataDisp(1);
    }
    return 0;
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
        if (recViewInit(cardId) != 0)
            return;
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
        } else if (ViewMode != 2) {
            // The list reads the folder's cards row by row: one read transaction for all of them,
            // ended before any message is shown.
            int16_t filled = 0;
            {
                const kv::dao::ReadScope reading(MainDb.Database);
                filled = LvwFill(*ex.lvListView, n, CurDataFld, 0, *ex.picListViewDummy);
            }
            if (filled != 0)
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

// ---- Card list and thumbnails --------------------------------------------------------------------

void FrmNinshiki_Main::Impl::wireListAndThumbnails()
{
    ListView& list = *ex.lvListView;
    list.columnClick = [this](ListView&, ColumnHeader& h) { listColumnClick(h); };
    list.beforeLabelEdit = [this](ListView&, int& cancel) { listBeforeLabelEdit(cancel); };
    list.afterLabelEdit = [this](ListView&, int& cancel, std::optional<std::string>& s) {
        listAfterLabelEdit(cancel, s);
    };
    listEditAgain.setSingleShot(true);
    QObject::connect(&listEditAgain, &QTimer::timeout, [this] { ex.lvListView->startLabelEdit(); });
    list.on.click = [](Control&) { LvwLabelEditing = 0; };
    list.on.gotFocus = [](Control&) { LvwLabelEditing = 0; };
    // Leaving the list ends the label state but starts no edit: an edit begun on a lost focus
    // would catch the next keys typed elsewhere.
    list.on.lostFocus = [](Control&) { LvwLabelEditing = 0; };
    list.on.keyUp = [](Control&, int& keyCode, int) {
        if (keyCode == 13 && LvwLabelEditing == -1)
            LvwLabelEditing = 0;
    };
    list.on.dblClick = [this](Control&) { listDblClick(); };
    // A left press arms a drag of the selected items to the tree; the first move with the button
    // down starts it.
    list.on.mouseDown = [this](Control&, int button, int, int, int) {
        if (button == kLeftButton && DbReadOnly != -1)
            listDragArmed = true;
    };
    list.on.mouseMove = [this](Control& c, int button, int, int, int) {
        if ((button & kLeftButton) && listDragArmed) {
            listDragArmed = false;
            c.drag(kDragBegin);
        }
    };
    list.on.mouseUp = [this](Control&, int, int, int, int) { listDragArmed = false; };

    // Thumbnails: the tiles loaded at run time copy the template's handlers.
    PictureBox& canvas = *ex.picSamnView;
    canvas.on.dblClick = [this](Control&) { listDblClick(); };
    canvas.on.gotFocus = [this](Control&) { samnFocusLook(true); };
    canvas.on.lostFocus = [this](Control&) {
        Control* a = form.activeControl();
        if (!a || a->name() != kSamnArrayName)
            samnFocusLook(false);
    };
    // A press on the canvas ends any armed list drag; a rubber band dragged past the visible
    // part of a sideways-scrolled pane scrolls it one step on every seventh move.
    auto pressed = canvas.on.mouseDown;
    canvas.on.mouseDown = [this, pressed](Control& c, int button, int shift, int x, int y) {
        listDragArmed = false;
        band = SamnBandScroll{};
        const bool ignored = (shift & kAltMask) || ((shift & kShiftMask) && (shift & kCtrlMask));
        band.armed = !ignored;
        band.x = x;
        band.y = y;
        if (pressed)
            pressed(c, button, shift, x, y);
    };
    auto moved = canvas.on.mouseMove;
    canvas.on.mouseMove = [this, moved](Control& c, int button, int shift, int x, int y) {
        if (moved)
            moved(c, button, shift, x, y);
        if (!band.armed || !(button & kLeftButton) || SamnShown < 1)
            return;
        if (!band.counting && std::abs(x - band.x) <= 5 && std::abs(y - band.y) <= 5)
            return;
        if (!band.counting) {
            band.counting = true;
            band.tick = 0;
        }
        ScrollBar& bar = *ex.hsbSamn;
        const int seen = std::abs(ex.picSamnView->left());
        const bool outside = x < seen || x > seen + bar.width();
        if (bar.enabled() && outside && x != band.lastX) {
            if (band.tick <= 5) {
                ++band.tick;
            } else {
                const int step = x < seen ? -bar.smallChange() : bar.smallChange();
                bar.setValue(std::clamp(bar.value() + step, bar.min(), bar.max()));
                band.tick = 0;
            }
        }
        band.lastX = x;
    };
    auto released = canvas.on.mouseUp;
    canvas.on.mouseUp = [this, released](Control& c, int button, int shift, int x, int y) {
        band = SamnBandScroll{};
        if (released)
            released(c, button, shift, x, y);
    };
    ex.kpkvSamn0->on.dblClick = [this](Control&) { samnTileDblClick(); };
    ex.kpkvSamn0->on.gotFocus = [this](Control&) { samnFocusLook(true); };
    ex.kpkvSamn0->on.lostFocus = [this](Control&) {
        Control* a = form.activeControl();
        if (!a || (a != ex.picSamnView && a->name() != kSamnArrayName))
            samnFocusLook(false);
    };
    // The last step of the horizontal bar aligns the grid's right edge with the bar.
    auto scrolled = ex.hsbSamn->on.change;
    ex.hsbSamn->on.change = [this, scrolled](Control& bar) {
        if (scrolled)
            scrolled(bar);
        if (!bar.enabled())
            return;
        auto& h = static_cast<ScrollBar&>(bar);
        ex.picSamnView->setLeft(NinSamnCanvasLeft(h.value(), h.max(), ex.picSamnView->width(), h.width()));
    };
    // Paging the thumbnails leaves the focus on the canvas.
    auto paged = ex.vsbSamn->on.change;
    ex.vsbSamn->on.change = [this, paged](Control& bar) {
        if (paged)
            paged(bar);
        if (bar.enabled() && ex.picSamnView->visible())
            ex.picSamnView->setFocus();
    };
    timSamnDblClick = &form.add<Timer>("timSamnDblClick");
    timSamnDblClick->setInterval(100);
    timSamnDblClick->setEnabled(false);
    timSamnDblClick->on.timer = [this](Control&) {
        timSamnDblClick->setEnabled(false);
        int16_t first = 0, current = 0, folders = 0, cards = 0;
        std::string tag;
        if (LvwGetSelInfo(*ex.lvListView, first, tag, current, folders, cards) > 0 &&
            StrCmn_SlashValOrMinus(tag, 1) == kLvwKindFolder)
            openFolderNode(StrCmn_SlashValOrMinus(tag, 2));
    };
}

void FrmNinshiki_Main::Impl::listColumnClick(ColumnHeader& h)
{
    NinBusy busy("lvListView_ColumnClick");
    ListView& list = *ex.lvListView;
    const KoumokuTable& table = CardKoumokuTable();
    auto label = [&table](const ColumnHeader& c) {
        const int f = std::atoi(c.tag.c_str());
        return f >= 0 && f < table.Count ? std::string(kv::text::trim(table.item(f).Label)) : c.text;
    };
    const int i = h.index;
    const int16_t old = CardCommon.COLSORT;
    const int16_t n = int16_t(i == std::abs(int(old)) ? (old <= 0 ? i : -i) : i);
    Node* open = ex.tvTreeView->node(NowFoldIndex);
    const bool root = open && StrCmn_SlashValOrMinus(open->tag, 1) == 0;
    if (!root) {
        int f = std::atoi(std::string(kv::text::trim(h.tag)).c_str());
        if (f < 0 || f >= table.Count)
            f = 0;
        KpDbDataFld sorted;
        const int16_t st = KpDB_DataFldOpenExproSort(sorted, MainDb, CurDataFld, int16_t(n < 0 ? -(f + 1) : f + 1));
        if (st != 0) {
            KpDB_ErrMsg(0, st, int16_t(DbLastError), "KpDB_DataFldOpenExproSort", 0);
            KpDB_DataFldClose(sorted);
            // The list keeps its order, so the header mark and the stored column keep theirs.
            return;
        }
        KpDB_DataFldClose(CurDataFld);
        CurDataFld = std::move(sorted);
    }
    if (i != std::abs(int(old)))
        if (ColumnHeader* was = list.column(std::abs(int(old))))
            list.setColumnText(was->index, label(*was));
    list.setColumnText(i, label(h) + " *");
    if (open)
        LvwFill(list, open, CurDataFld, root ? -1 : 0, *ex.picListViewDummy);
    CardCommon.COLSORT = n;
}

void FrmNinshiki_Main::Impl::listBeforeLabelEdit(int& cancel)
{
    const ListItem* it = ex.lvListView->selectedItem();
    const Node* n = it && StrCmn_SlashValOrMinus(it->tag, 1) == kLvwKindFolder
                        ? ex.tvTreeView->node(StrCmn_SlashValOrMinus(it->tag, 2))
                        : nullptr;
    cancel = (DbReadOnly == -1 || !n || n == ex.tvTreeView->node(1) || n->text == kDesktopFoldName) ? 1 : 0;
    LvwLabelEditing = cancel ? 0 : -1;
}

void FrmNinshiki_Main::Impl::listAfterLabelEdit(int& cancel, std::optional<std::string>& newString)
{
    static const char* const proc = "lvListView_AfterLabelEdit";
    cancel = 1;
    LvwLabelEditing = 0;
    NinBusy busy(proc);
    const ListItem* it = ex.lvListView->selectedItem();
    if (!it || StrCmn_SlashValOrMinus(it->tag, 1) != kLvwKindFolder)
        return;
    Node* n = ex.tvTreeView->node(StrCmn_SlashValOrMinus(it->tag, 2));
    const NinFoldName check = NinFoldName_Check(newString);
    if (check.keepOld || !n)
        return;
    if (check.message != 0) {
        ErrMsg_Show(check.message, check.errorNumber, proc);
        listEditAgain.start(0);
        return;
    }
    const Node* parent = n->parent();
    if (parent && CheckNodeName(parent->children(), parent->child(), n->index(), check.name) != 0) {
        ErrMsg_Show(kMsgFoldNameTaken, 3, proc);
        listEditAgain.start(0);
        return;
    }
    const int16_t level = int16_t(StrCmn_SlashValOrMinus(n->tag, 1));
    const int32_t parentId = level >= 2 ? StrCmn_SlashValOrMinus(n->tag, level) : 0;
    if (KpDB_NewFoldCreate(MainDb, check.name, level, parentId, StrCmn_SlashValOrMinus(n->tag, level + 1)) != 0) {
        ErrMsg_Show(kMsgFoldRenameFailed, 4, proc);
        listEditAgain.start(0);
        return;
    }
    n->setText(check.name);
    cancel = 0;
    newString = check.name;
}

// Opens the folder of a list item or thumbnail: its tree node scrolled into view and selected,
// then opened as a click on it opens it.
void FrmNinshiki_Main::Impl::openFolderNode(int32_t nodeIndex)
{
    Node* n = ex.tvTreeView->node(nodeIndex);
    if (!n)
        return;
    ErrMsg_EnsureVisible(n);
    ex.tvTreeView->setSelectedItem(n);
    nodeClick(n);
}

void FrmNinshiki_Main::Impl::listDblClick()
{
    try {
        int16_t first = 0, current = 0, folders = 0, cards = 0;
        std::string tag;
        if (LvwGetSelInfo(*ex.lvListView, first, tag, current, folders, cards) > 0) {
            if (StrCmn_SlashValOrMinus(tag, 1) == kLvwKindFolder)
                openFolderNode(StrCmn_SlashValOrMinus(tag, 2));
            else
                viewModeClick(2);
            return;
        }
        const Node* sel = ex.tvTreeView->selectedItem();
        if (sel && sel->index() != 1 && NowFoldIndex != 1)
            viewModeClick(2);
    } catch (const std::exception&) {
    }
}

void FrmNinshiki_Main::Impl::samnTileDblClick()
{
    int16_t first = 0, current = 0, folders = 0, cards = 0;
    std::string tag;
    if (LvwGetSelInfo(*ex.lvListView, first, tag, current, folders, cards) <= 0)
        return;
    // A folder is opened from the timer, once the tile's own event has returned: opening it
    // unloads the tiles.
    if (StrCmn_SlashValOrMinus(tag, 1) == kLvwKindFolder) {
        if (!timSamnDblClick->enabled())
            timSamnDblClick->setEnabled(true);
    } else {
        viewModeClick(2);
    }
}

void FrmNinshiki_Main::Impl::samnFocusLook(bool focused)
{
    if (focused) {
        // Thumbnails never keep the focus: it goes to their canvas.
        if (Control* a = form.activeControl(); a && a->name() == kSamnArrayName)
            ex.picSamnView->setFocus();
        if (samnHasFocus)
            return;
    }
    const SamnTiles tiles(form);
    for (int i = 1; i <= SamnShown; ++i)
        if (kv5card::KvSamn* t = tiles.find(i)) {
            t->setSelectStyle(focused && t->select() ? 1 : 0);
            t->setFocusStyle(focused && t->focus() ? 1 : 0);
        }
    samnHasFocus = focused;
}

// picSamnBase Resize after the canvas and bars are placed: the sideways bar, and the rows a
// taller pane shows loaded and filled (the grid never shrinks here).
void FrmNinshiki_Main::Impl::samnBaseResize()
{
    if (!ex.picSamnView->visible() || SamnCols < 1)
        return;
    const int avail = ex.hsbSamn->width();
    int16_t c2 = 0, r2 = 0, cf = 0, rf = 0;
    SamnGetGrid(int16_t(ex.picSamnView->width()), int16_t(ex.picSamnView->height()), c2, r2);
    SamnGetGridFull(int16_t(avail), int16_t(ex.picSamnView->height()), cf, rf);
    const NinSamnHBar bar = NinSamnHScroll(SamnCanvasWidth, avail, cf, SamnCols, ex.lvListView->count());
    if (bar.enabled) {
        ex.hsbSamn->setRange(0, bar.max);
        ex.hsbSamn->setSmallChange(1);
        ex.hsbSamn->setLargeChange(bar.largeChange);
        ex.hsbSamn->setEnabled(true);
    } else {
        if (ex.hsbSamn->value() != 0)
            ex.hsbSamn->setValue(0);
        ex.hsbSamn->setEnabled(false);
        ex.picSamnView->setLeft(0);
    }
    if (r2 > SamnRows) {
        const SamnTiles tiles(form);
        const int16_t before = SamnLoaded;
        SamnRows = r2;
        if (SamnLoad(tiles, int16_t(r2 * SamnCols)) != 0)
            return;
        SamnArrange(tiles, SamnLoaded, SamnCols, SamnRows, before);
        SamnFullRows = rf;
        SamnPageSize = int16_t(rf * SamnCols);
        if (SamnShown > 0 && SamnShown == before)
            SamnImageSet(tiles, SamnLoaded, *ex.lvListView, 1, SamnShown, 0, SamnFocus, SamnFocusCol, SamnFocusRow);
        SamnVisibleSet(tiles, SamnLoaded, SamnShown);
    }
}

// ---- Field editing and candidates ------------------------------------------------------------------
// The combined view (mode 3) edits the same field panel as the recognition view: both track the
// caret and the candidates alike.

namespace {

// A field box's text as its positions count it: a line break is one character.
QString boxChars(const kv5card::KvEdit& box)
{
    return QString::fromStdString(box.text()).remove(QChar('\r'));
}

bool isBlank(QChar c) { return c == QChar(' ') || c == QChar(0x3000); }

} // namespace

void FrmNinshiki_Main::Impl::wireFields()
{
    const KoumokuTable& table = CardKoumokuTable();
    for (int i = 0; i < table.Count; ++i) {
        kv5card::KvEdit* box = NinFieldBox(i);
        if (!box)
            continue;
        const auto index = int16_t(i);
        box->on.change = [this, index](Control&) { fieldChange(index); };
        box->on.click = [this, index](Control&) {
            if (recogView())
                koumokuCurrentSet(index);
        };
        box->on.gotFocus = [this, index](Control&) {
            if (recogView() && ModeChanging == 0)
                koumokuCurrentSet(index);
        };
        box->on.keyDown = [this, index](Control&, int& keyCode, int shift) { fieldKeyDown(index, keyCode, shift); };
        box->on.keyUp = [this, index](Control&, int& keyCode, int shift) { fieldKeyUp(index, keyCode, shift); };
        // Typed text is black, whatever colour recognition gave the text around it.
        box->on.keyPress = [](Control& c, int&) { static_cast<kv5card::KvEdit&>(c).setSelColor(0); };
        box->on.lostFocus = [this, index](Control&) { fieldLostFocus(index); };
        box->imeConvert = [this, index](kv5card::KvEdit&, int mode, const std::string& typed, const std::string& conv) {
            if (index == 0)
                fieldImeConvert(mode, typed, conv);
        };
        box->mouseAction = [this, index](kv5card::KvEdit& b, int button, int action, int) {
            if (button != kLeftButton || (action != 2 && action != 3))
                return;
            koumokuCurrentSet(index);
            if (action == 3 && index < CardKoumokuTable().RecogCount) {
                fieldLookup(index, true);
                CurFieldSelLength = b.selLength();
            }
        };
    }
    // The field panel's vertical scroll bar: the panel moves up by its value.
    auto& vsb = form.add<ScrollBar>("vsbNin_TxtHScrol", -1, nullptr, true);
    vsb.setVisible(false);
    vsb.on.change = [this](Control& bar) {
        if (kihonScrolling || !bar.visible())
            return;
        kihonScroll = static_cast<ScrollBar&>(bar).value();
        placeKihon();
    };
    for (int i = 0; i < table.Count; ++i) {
        Control* chk = table.item(i).isCheck() ? form.find("chkConf", i) : nullptr;
        if (!chk)
            continue;
        const auto index = int16_t(i);
        auto live = [this](Control& c) { return recogView() && ModeChanging != -1 && c.visible() && c.effectiveEnabled(); };
        chk->on.click = [this, index, live](Control& c) {
            if (!live(c))
                return;
            CurFieldIndex = index;
            StatusItemSet(form, index, CardKoumokuTable());
        };
        chk->on.gotFocus = [this, index, live](Control& c) {
            if (live(c))
                checkGotFocus(index);
        };
    }
    // The plain labels and the panel itself give the focus back to the current field.
    auto toField = [this](Control&) {
        if (form.isVisible())
            KoumokuSetFocus(form, CurFieldIndex, CardKoumokuTable());
    };
    for (int i = 0; i < table.Count; ++i)
        if (Control* label = form.find("sspnlNin_Khn_Panel2", i))
            label->on.click = toField;
    if (Control* kihon = form.find("picNin_Kihon"))
        kihon->on.gotFocus = toField;
    // Either 〒変換 button runs the postal-code conversion of the focused field.
    for (int g = 0; g < 2; ++g)
        if (Control* zip = form.find("cmdZipChg", g))
            zip->on.click = [this](Control&) { dispatch("mnuNin_R_Zip"); };
    if (auto* bar = form.findAs<kv5card::KvKouho>("KouhoBar")) {
        bar->panelClick = [this](kv5card::KvKouho&, int panel) { kouhoPanelClick(panel); };
        // The bar never keeps the focus: it goes back to the current field.
        bar->on.gotFocus = [this](Control&) { KoumokuSetFocus(form, CurFieldIndex, CardKoumokuTable()); };
    }
}

// Step 7 of the current-field update: the candidates of the character at the caret, none while
// more than one character is selected or the caret stands before a line break.
void FrmNinshiki_Main::Impl::kouhoRefresh(kv5card::KvEdit& box, int16_t index)
{
    const QString chars = boxChars(box);
    const int start = box.selStart();
    int32_t pos = -1;
    if (box.selLength() <= 1 && !(start < chars.size() && chars[start] == QChar('\n')))
        pos = start - int32_t(chars.left(start).count(QChar('\n')));
    KouhoBarSet(pos, index);
}

void FrmNinshiki_Main::Impl::koumokuCurrentSet(int16_t index)
{
    if (RecogRunning != 0 || ModeChanging != 0)
        return;
    try {
        kv5card::KvEdit* box = NinFieldBox(index);
        if (!box)
            return;
        koumokuScrollSet(index);
        fieldButtonsSet(index);
        if (index != CurFieldIndex)
            StatusItemSet(form, index, CardKoumokuTable());
        if (box->selStart() == CurFieldSelStart && box->selLength() == CurFieldSelLength && index == CurFieldIndex)
            return;
        CurFieldIndex = index;
        CurFieldSelStart = box->selStart();
        // No other box keeps a selection.
        const KoumokuTable& table = CardKoumokuTable();
        for (int i = 0; i < table.Count; ++i)
            if (kv5card::KvEdit* other = i != index ? NinFieldBox(i) : nullptr)
                other->setSelStart(0);
        kouhoRefresh(*box, index);
        CurFieldSelLength = box->selLength();
    } catch (const std::exception&) {
    }
}

void FrmNinshiki_Main::Impl::fieldChange(int16_t index)
{
    // Text the program writes (lists, dialogs, recognition, a card shown) moves no candidates.
    if (!recogView() || !BusyProcName.empty() || RecogRunning != 0)
        return;
    try {
        if (!form.isVisible() || !form.window() || !form.window()->isEnabled())
            return;
        fieldButtonsSet(index);
        CurFieldIndex = index;
        kv5card::KvEdit* box = NinFieldBox(index);
        if (!box || !box->visible() || index >= CardKoumokuTable().RecogCount)
            return;
        if (box->selStart() == CurFieldSelStart && box->selLength() == CurFieldSelLength)
            return;
        CurFieldSelStart = box->selStart();
        CurFieldSelLength = box->selLength();
        kouhoRefresh(*box, index);
    } catch (const std::exception&) {
    }
}

// Enter in a field, or a double click: the name's readings, the reading's names, the address
// of a postal code (when its conversion button is offered).
void FrmNinshiki_Main::Impl::fieldLookup(int16_t index, bool byMouse)
{
    kv::ui::forms::doEvents();
    if (index == 0) {
        dispatch("mnuNin_R_YTbl");
    } else if (index == 1) {
        dispatch("mnuNin_R_Table");
    } else {
        int group = -1;
        if (index == 5 || (byMouse && index == 7))
            group = 0;
        else if (index == 6 || (byMouse && index == 8))
            group = 1;
        if (group >= 0)
            if (Control* zip = form.find("cmdZipChg", group); zip && zip->effectiveEnabled())
                zip->fireClick();
    }
}

void FrmNinshiki_Main::Impl::fieldKeyDown(int16_t index, int& keyCode, int shift)
{
    try {
        kv5card::KvEdit* box = NinFieldBox(index);
        if (!box)
            return;
        if (keyCode == 13)
            fieldLookup(index, false);
        else if (keyCode == 229)
            box->setSelColor(0);
        if (shift != kCtrlMask)
            return;
        if (keyCode == 'V') {
            // The box does not paste by itself: Ctrl+V is the Edit menu's paste.
            keyCode = 0;
        } else if (keyCode == 'Z') {
            if (box->canUndo())
                editCommand("mnuNin_E_Undo");
        } else if (keyCode >= 37 && keyCode <= 40) {
            auto* bar = form.findAs<kv5card::KvKouho>("KouhoBar");
            const int key = keyCode;
            keyCode = 0;
            if (!bar || !bar->panelsVisible(1))
                return;
            int shown = 0, highlighted = 0;
            while (shown < kv5card::KvKouho::kPanels && bar->panelsVisible(shown + 1))
                ++shown;
            for (int i = 1; i <= shown && !highlighted; ++i)
                if (bar->panelsState(i) == 2)
                    highlighted = i;
            const NinKouhoKeyStep step = NinKouhoKey(key, shown, highlighted);
            if (step.highlight) {
                if (highlighted)
                    bar->setPanelsState(highlighted, 1);
                bar->setPanelsState(step.highlight, 2);
            }
            if (step.apply)
                kouhoPanelClick(step.apply);
        }
    } catch (const std::exception&) {
    }
}

void FrmNinshiki_Main::Impl::fieldKeyUp(int16_t index, int keyCode, int shift)
{
    try {
        kv5card::KvEdit* box = NinFieldBox(index);
        if (!box)
            return;
        // Deleting the whole name deletes its reading with it.
        if (index == 0 && (keyCode == 8 || keyCode == 46) && box->text().empty())
            if (kv5card::KvEdit* reading = NinFieldBox(1))
                reading->setText("");
        const bool nav = (keyCode >= 33 && keyCode <= 36) || keyCode == 46 || (keyCode >= 37 && keyCode <= 40 && shift != kCtrlMask);
        if (!nav)
            return;
        if (box->selStart() != CurFieldSelStart || box->selLength() != CurFieldSelLength || index != CurFieldIndex) {
            CurFieldIndex = index;
            CurFieldSelStart = box->selStart();
            kouhoRefresh(*box, index);
            CurFieldSelLength = box->selLength();
        }
    } catch (const std::exception&) {
    }
}

void FrmNinshiki_Main::Impl::fieldLostFocus(int16_t index)
{
    if (!recogView())
        return;
    try {
        kv5card::KvEdit* box = NinFieldBox(index);
        if (!box)
            return;
        const std::string cut = GetStrCopyLen(box->text(), int16_t(CardKoumokuTable().item(index).MaxLen));
        if (cut != box->text())
            box->setText(cut);
    } catch (const std::exception&) {
    }
}

// IMEConvert of the name box: the reading as typed goes into the reading box where the
// dictionary says the converted part's reading stands.
void FrmNinshiki_Main::Impl::fieldImeConvert(int mode, const std::string& typed, const std::string& converted)
{
    try {
        kv5card::KvEdit* name = NinFieldBox(0);
        kv5card::KvEdit* reading = NinFieldBox(1);
        if (!name || !reading)
            return;
        const QString nameChars = boxChars(*name);
        const QString readChars = boxChars(*reading);
        const QString conv = QString::fromStdString(converted);
        const int gap = name->selStart() - int(conv.size());
        auto caretTo = [reading](int start, int length) {
            reading->setSelStart(start);
            reading->setSelLength(length);
        };
        if (conv == " " || conv == QString(QChar(0x3000))) {
            // A blank adds one blank to the reading, at its end or start, unless one is there.
            if (gap > 0) {
                if (!readChars.isEmpty() && isBlank(readChars.back()))
                    return;
                caretTo(int(readChars.size()), 0);
            } else {
                if (!readChars.isEmpty() && isBlank(readChars.front()))
                    return;
                caretTo(0, 0);
            }
        } else if (mode != 0 && mode != 1) {
            caretTo(int(readChars.size()), 0);
        } else {
            std::memset(&TblKouho, 0, sizeof TblKouho);
            q7rmidnm::setFieldText(TblKouho.SrcText, sizeof TblKouho.SrcText, nameChars.left(40).toStdString());
            q7rmidnm::setFieldText(TblKouho.DstText, sizeof TblKouho.DstText, readChars.left(40).toStdString());
            q7rmidnm::setFieldText(TblKouho.KouhoText, sizeof TblKouho.KouhoText, "0");
            const int cursor = gap > 0 ? gap + 1 : 1;
            TblKouho.Caret = uint8_t(std::min(cursor, 255));
            (void)get_yomilistpos(&TblKouho);
            const int from = TblKouho.SelFrom, to = TblKouho.SelTo;
            if (from == 0 && to == 0) {
                caretTo(0, 0);
            } else if (!readChars.isEmpty() && readChars.size() < from - 1) {
                caretTo(int(readChars.size()), 0);
            } else {
                const QChar before = cursor < 2 ? QChar(0x3000) : (cursor - 2 < nameChars.size() ? nameChars.at(cursor - 2) : QChar(0x3000));
                if (!isBlank(before))
                    caretTo(to, 0);   // the new text continues a word: its reading follows the part found
                else
                    caretTo(from - 1, to - from + 1);   // it starts a word: its reading replaces the part
            }
        }
        reading->setSelColor(0);
        reading->setSelText(typed);
    } catch (const std::exception&) {
    }
}

void FrmNinshiki_Main::Impl::kouhoPanelClick(int panel)
{
    auto* bar = form.findAs<kv5card::KvKouho>("KouhoBar");
    if (!bar || bar->panelsCaption(panel).empty() || !bar->visible())
        return;
    NinBusy busy("KouhoBar_PanelClick");
    kv5card::KvEdit* box = NinFieldBox(CurFieldIndex);
    if (!box)
        return;
    const int s = box->selStart(), l = box->selLength();
    if (l == 0)
        box->setSelLength(1);
    box->setSelColor(0);
    box->setSelText(bar->panelsCaption(panel));
    // With a selection the user steps on to the next character; without one the caret moves
    // past the replaced character.
    box->setSelStart(s + 1);
    box->setSelLength(l != 0 ? 1 : 0);
    CurFieldSelStart = box->selStart();
    kouhoRefresh(*box, CurFieldIndex);
    CurFieldSelLength = box->selLength();
}

// ---- Field panel metrics, text size and zoom ------------------------------------------------------

void FrmNinshiki_Main::Impl::layoutMetrics(int16_t mode)
{
    if (mode == 0 && layoutMetricsDone)
        return;
    int checkedItem = -1;
    for (int i = 0; i <= 4 && checkedItem < 0; ++i)
        if (surface.checked("mnuNin_V_T_Size(" + std::to_string(i) + ")"))
            checkedItem = i;
    // The panel's face; the platform maps it to the installed Japanese proportional Gothic.
    const QFont font = kv::ui::makeFont("ＭＳ Ｐゴシック", NinTextSizePoints(checkedItem));
    const QFontMetrics fm(font);
    metrics = NinFieldMetricsFor(fm.horizontalAdvance(QString::fromUtf8("　電子ﾒｰﾙ2　")), fm.height(),
                                 fm.horizontalAdvance(QStringLiteral("  (999)999-9999  ")));
    auto fontTo = [&font](Control* c) {
        if (c && c->widget())
            c->widget()->setFont(font);
    };
    if (Control* kihon = form.find("picNin_Kihon"))
        fontTo(kihon);
    const KoumokuTable& table = CardKoumokuTable();
    for (int i = 0; i < table.Count; ++i) {
        const KoumokuItem& item = table.item(i);
        try {
            Control* label = form.find((item.Flags & 0x01) ? "sspnlNin_Khn_Panel2" : "sspnlNin_Khn_Panel", i);
            if (label) {
                label->move(3, label->top(), metrics.labelWidth, metrics.rowHeight);
                if (auto* b = dynamic_cast<CommandButton*>(label))
                    b->setCaption(std::string(kv::text::trim(item.Label)));
                else if (auto* p = dynamic_cast<Panel3D*>(label))
                    p->setCaption(std::string(kv::text::trim(item.Label)));
                fontTo(label);
            }
            if (item.isCheck()) {
                if (Control* chk = form.find("chkConf", i))
                    chk->setLeft(metrics.labelWidth + 6);
            } else if (kv5card::KvEdit* box = NinFieldBox(i)) {
                box->move(metrics.labelWidth + 6, box->top(), box->width(), metrics.rowHeight * std::max<int>(1, item.Lines));
                box->setMaxLength(item.MaxLen);
                fontTo(box);
            }
        } catch (const std::exception&) {
            // A control that cannot be set keeps its old size; the others go on.
        }
    }
    for (const char* name : {"cmdZipChg", "cmdDial"})
        for (int k = 0; k < 3; ++k)
            if (Control* b = form.find(name, k)) {
                b->move(b->left(), b->top(), metrics.labelWidth, metrics.rowHeight);
                fontTo(b);
            }
    if (mode == 0)
        layoutMetricsDone = true;
}

// picNin_Kihon Resize: names, addresses and notes fill the panel; postal codes, dates and the
// 〒変換 buttons keep their width.
void FrmNinshiki_Main::Impl::kihonResize()
{
    Control* kihon = form.find("picNin_Kihon");
    kv5card::KvEdit* box0 = NinFieldBox(0);
    if (!LayoutReady || !kihon || !box0)
        return;
    const int32_t room = kihon->width() - box0->left() - 3;
    const int32_t shortWidth = std::min(metrics.shortWidth, room);
    const KoumokuTable& table = CardKoumokuTable();
    for (int i = 0; i < table.Count; ++i) {
        const KoumokuItem& item = table.item(i);
        kv5card::KvEdit* box = item.isCheck() ? nullptr : NinFieldBox(i);
        if (!box)
            continue;
        box->setWidth(std::max(1, NinFieldBoxWidth(item.Flags, room, metrics.shortWidth)));
        if (item.Flags & 0x10) {
            const int group = (item.Flags & 0x04) ? 0 : (item.Flags & 0x08) ? 1 : -1;
            if (Control* zip = group >= 0 ? form.find("cmdZipChg", group) : nullptr)
                zip->setLeft(box->left() + shortWidth + 3);
        }
    }
}

void FrmNinshiki_Main::Impl::koumokuLayoutRefresh()
{
    RecogRunning = -1;
    int16_t focused = -1;
    if (Control* a = form.activeControl(); a && (a->name() == "txtNin_Khn_Text" || a->name() == "chkConf"))
        focused = int16_t(a->index());
    try {
        KoumokuLayoutSet();
        ItemMenuSet(CardKoumokuTable());
        layoutPanes();
        kihonResize();
        kv::ui::forms::doEvents();
    } catch (const std::exception&) {
    }
    RecogRunning = 0;
    if (focused < 0)
        return;
    const KoumokuTable& table = CardKoumokuTable();
    Control* c = form.find(table.item(focused).isCheck() ? "chkConf" : "txtNin_Khn_Text", focused);
    if (c && c->visible())
        KoumokuSetFocus(form, focused, CardKoumokuTable());
    else if (KpcardIni.NinList.Count > 0)
        KoumokuSetFocus(form, int16_t(KpcardIni.NinList.Item[0]), CardKoumokuTable());
}

void FrmNinshiki_Main::Impl::fieldButtonsSet(int16_t index)
{
    kv5card::KvEdit* box = NinFieldBox(index);
    const NinFieldButtons b = NinFieldButtonsFor(index, box ? box->text() : std::string());
    surface.setEnabled("mnuNin_R_Zip", b.zipMenu);
    for (int g = 0; g < 2; ++g)
        if (Control* zip = form.find("cmdZipChg", g))
            zip->setEnabled(b.zip[g]);
    surface.setEnabled("mnuNin_O_Dial", b.dialMenu);
    for (int d = 0; d < 3; ++d)
        if (Control* dial = form.find("cmdDial", d))
            dial->setEnabled(b.dial[d]);
}

// 文字ｻｲｽﾞ: the panel measured and laid out again at the chosen size, even when it was chosen
// already.
void FrmNinshiki_Main::Impl::textSizeClick(int16_t index)
{
    Control* kihon = form.find("picNin_Kihon");
    const bool shown = kihon && kihon->visible();
    if (kihon)
        kihon->setVisible(false);
    for (int i = 0; i <= 4; ++i)
        surface.setChecked("mnuNin_V_T_Size(" + std::to_string(i) + ")", i == index);
    layoutMetrics(1);
    koumokuLayoutRefresh();
    formResize();
    kihonResize();
    if (kihon)
        kihon->setVisible(shown);
    KoumokuSetFocus(form, CurFieldIndex, CardKoumokuTable());
}

void FrmNinshiki_Main::Impl::zoomClick(int16_t index)
{
    NinBusy busy("mnuNin_V_Zoom_Click");
    const int16_t old = NinZoomMode;
    const NinZoomStep step = NinZoomChange(old, index);
    // Beyond either end nothing changes: the step exists only between 1/1 and 1/16.
    if (!step.changed)
        return;
    NinZoomMode = step.mode;
    surface.setEnabled("mnuNin_V_Zoom(0)", step.enlargeEnabled);
    surface.setEnabled("tlbNin_ToolBar2/SizeUp", step.enlargeEnabled);
    surface.setEnabled("mnuNin_V_Zoom(1)", step.reduceEnabled);
    surface.setEnabled("tlbNin_ToolBar2/SizeDown", step.reduceEnabled);
    auto* rect = form.findAs<Shape>("shpNin_RecogRect");
    const bool shown = rect && rect->visible();
    if (shown)
        rect->setVisible(false);
    kv5card::KvEdit* box = NinFieldBox(CurFieldIndex);
    try {
        CreateNinImage(0, NinZoomMode);
        ItemRectSet(0, CurFieldIndex);
        CharRectSet(0, box ? box->selStart() : 0, CurFieldIndex);
    } catch (const std::exception&) {
    }
    // The hidden rectangle keeps its place on the card at the new scale.
    if (shown)
        rect->move(NinZoomScale(rect->left(), old, NinZoomMode), NinZoomScale(rect->top(), old, NinZoomMode),
                   NinZoomScale(rect->width(), old, NinZoomMode), NinZoomScale(rect->height(), old, NinZoomMode));
}

// The field panel in its viewport: moved up by the scroll value and cut to the viewport, so the
// rows scrolled out of it stay hidden.
void FrmNinshiki_Main::Impl::placeKihon()
{
    Control* kihon = form.find("picNin_Kihon");
    if (!kihon)
        return;
    const NinRect& v = kihonViewport;
    kihon->move(v.left, v.top - kihonScroll, v.width, kihon->height());
    if (QWidget* w = kihon->widget())
        w->setMask(QRegion(0, kihonScroll, std::max(1, v.width), std::max(1, v.height)));
}

void FrmNinshiki_Main::Impl::koumokuScrollSet(int16_t index)
{
    auto* vsb = form.findAs<ScrollBar>("vsbNin_TxtHScrol");
    if (!vsb || !vsb->visible())
        return;
    const KoumokuTable& table = CardKoumokuTable();
    Control* c = form.find(table.item(index).isCheck() ? "chkConf" : "txtNin_Khn_Text", index);
    if (!c || !c->visible())
        return;
    const std::optional<int32_t> v = NinFieldScrollValue(c->top(), c->height(), kihonViewport.height, kihonScroll);
    if (v)
        vsb->setValue(std::clamp(int(*v), vsb->min(), vsb->max()));
}

// A check field taking the focus becomes the current field, with no caret and no candidates.
void FrmNinshiki_Main::Impl::checkGotFocus(int16_t index)
{
    koumokuScrollSet(index);
    if (index == CurFieldIndex)
        return;
    CurFieldIndex = index;
    CurFieldSelStart = 0;
    CurFieldSelLength = 0;
    StatusItemSet(form, index, CardKoumokuTable());
    const KoumokuTable& table = CardKoumokuTable();
    for (int i = 0; i < table.Count; ++i)
        if (kv5card::KvEdit* box = NinFieldBox(i))
            box->setSelStart(0);
    KouhoBarSet(0, index);
    CurFieldSelLength = 0;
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
        NinFieldRecog_Install(*this);
        // The card-number box: Enter pages to the typed position within the list, anything
        // else puts the shown position back.
        if (auto* cnum = f.findAs<TextBox>("txtNin_CNumSet")) {
            // Leaving the box puts the shown position back.
            cnum->on.lostFocus = [](Control& c) {
                auto& box = static_cast<TextBox&>(c);
                box.setText(box.tag());
            };
            if (Control* count = f.find("sspnlNin_CNum"))
                count->on.click = [&f](Control&) {
                    if (f.isVisible())
                        KoumokuSetFocus(f, CurFieldIndex, CardKoumokuTable());
                };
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
        d->wireFields();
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
    d->layoutMetrics(0);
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
