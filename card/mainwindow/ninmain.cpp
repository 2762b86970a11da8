#include "card/mainwindow/ninmain_p.h"
#include "card/mainwindow/toolpictures.h"

#include "card/cardengine/q7rmcrec.h"
#include "card/database/kpdb_apphost.h"
#include "card/recognition/recogrun.h"
#include "platform/ui/msgbox.h"

using ninmain::splitId;

namespace {

constexpr int kToolStripHeight = 30;
constexpr int kStatusHeight = 20;
constexpr int kKouhoHeight = 32;
constexpr int kTitleHeight = 18;
constexpr int kVGhostStartTwips = 1680;
constexpr int kHGhostStartTwips = 1800;
// The title of the card pane while no folder is open.
constexpr const char* kOpenFolderTitle = " 開いているﾌｫﾙﾀﾞ";

std::string idOf(const Control& c)
{
    return c.index() < 0 ? c.name() : c.name() + "(" + std::to_string(c.index()) + ")";
}

std::string fullWidthCount(int32_t n)
{
    return kv::text::toFullWidth(std::to_string(n));
}

} // namespace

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
bool FrmNinshiki_Main::Impl::storeShownCard(int16_t* result)
{
    if ((ViewMode != 2 && ViewMode != 3) || ShownCardId == 0 || ShownCardId == -1)
        return true;
    // The combined view's list can move off the shown card (a sort of the list): the store works
    // on the list's current card, so the list goes back to the card shown first.
    if (ViewMode == 3 && CurDataFld.isOpen() && CurDataFld.CardId != ShownCardId)
        (void)KpDB_DataFldFindCardId(CurDataFld, ShownCardId);
    int16_t mode = 0, field = 0;
    std::string text;
    int32_t id = ShownCardId;
    const int16_t st = EXE_DBEntryCommit(mode, id, field, text);
    if (result)
        *result = st;
    return st == 0 || DbReadOnly != 0;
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
            toolBar->setButtonIcon(b.key, NinToolPicture(b.key));
    }
    toolBar->buttonClick = [this](Toolbar& t, ToolbarButton& b) { toolbarClick(t, b); };

    picNinToolBar2 = &form.add<PictureBox>("picNin_ToolBar2", -1, picNinBase);
    toolBar2 = &form.add<Toolbar>("tlbNin_ToolBar2", -1, picNinToolBar2);
    for (const NinButtonDef& b : NinToolBar2Table()) {
        ToolbarButton& tb = toolBar2->addButton(b.key, b.style, b.toolTip, b.width);
        tb.image = b.image;
        tb.value = b.pressed ? 1 : 0;
        if (*b.key && b.style != 3 && b.style != 4)
            toolBar2->setButtonIcon(b.key, NinToolPicture(b.key));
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
    title[1]->setCaption(kOpenFolderTitle);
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
    for (PictureBox** ghost : {&picSplitter, &picSplitterHrz}) {
        *ghost = &form.add<PictureBox>(ghost == &picSplitter ? "picSplitter" : "picSplitterHrz");
        (*ghost)->setBackColor(QColor(128, 128, 128));
        (*ghost)->setVisible(false);
    }
    picSplitAria->on.mouseDown = [this](Control&, int, int, int, int) {
        picSplitter->move(picSplitAria->left(), picSplitAria->top(), picSplitAria->width() + 1, picSplitAria->height());
        picSplitter->setVisible(true);
        picSplitter->zOrder(0);
        splitDragging = true;
    };
    picSplitAria->on.mouseMove = [this](Control&, int, int, int x, int) {
        if (!splitDragging)
            return;
        vGhost = NinSplitterGhost(picSplitAria->left() - picExpro->left(), x * std::max(1, kv::ui::twipsPerPixelX()),
                                  picExpro->width(), std::max(1, kv::ui::twipsPerPixelX()));
        picSplitter->setLeft(picExpro->left() + vGhost);
    };
    picSplitAriaHrz->on.mouseDown = [this](Control&, int, int, int, int) {
        picSplitterHrz->move(picSplitAriaHrz->left(), picSplitAriaHrz->top(), picSplitAriaHrz->width(),
                             picSplitAriaHrz->height() + 1);
        picSplitterHrz->setVisible(true);
        picSplitterHrz->zOrder(0);
        splitDragging = true;
    };
    picSplitAriaHrz->on.mouseMove = [this](Control&, int, int, int, int y) {
        if (!splitDragging)
            return;
        hGhost = NinSplitterGhost(picSplitAriaHrz->top() - picExpro->top(), y * std::max(1, kv::ui::twipsPerPixelY()),
                                  picExpro->height(), std::max(1, kv::ui::twipsPerPixelY()));
        picSplitterHrz->setTop(picExpro->top() + hGhost);
    };
    for (Control* split : {static_cast<Control*>(picSplitAria), static_cast<Control*>(picSplitAriaHrz)})
        split->on.mouseUp = [this](Control&, int, int, int, int) {
            splitDragging = false;
            picSplitter->setVisible(false);
            picSplitterHrz->setVisible(false);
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
        const int32_t left = NinSizeBarDrop(cmdSizeBar->left(), cmdSizeBar->width(), picNinBase->width(), RecgViewLeft == 1,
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
    // The dialogs that stand over this window centre on where it is now.
    NinMainRect = {form.leftTwips(), form.topTwips(), form.widthTwips(), form.heightTwips()};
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

void FrmNinshiki_Main::Impl::fitTreeToNames()
{
    auto* view = qobject_cast<QTreeView*>(ex.tvTreeView->widget());
    if (!view)
        return;
    view->ensurePolished();
    const int need = static_cast<QAbstractItemView*>(view)->sizeHintForColumn(0) + 2 * view->frameWidth() + 4;
    const int room = int(ex.tvTreeView->width());
    const int most = std::max<int>(0, picExpro->width() / 2 - vGhost);
    if (need <= room || most <= 0)
        return;
    vGhost += std::min(need - room, most);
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
        k->move(ox + p.kouhoLeft, k->top(),
                std::max(1, std::min<int>(p.kouhoWidth, form.scaleWidth() - (ox + p.kouhoLeft))), kKouhoHeight);

    // The recognition area: second tool bar strip, size bar, field panel, card image.
    const bool strip = checked("mnuNin_V_Imgchg");
    picNinToolBar2->setVisible(strip);
    picNinToolBar2->move(0, 0, picNinBase->width(), kToolStripHeight);
    // The folder caption and box lie over the strip's first placeholder; the card number box and
    // the card count beside it fill the gap between the previous-card and next-card buttons, a
    // tenth of it left free before them.
    const bool boxes = strip && picNinBase->visible() && p.toolBar2Left == 0;
    const int stripLeft = picNinBase->left() + toolBar2->left();
    const int stripTop = picNinBase->top() + 4;
    constexpr int kBoxHeight = 22;
    auto over = [&](const char* name, int left, int width) {
        if (Control* c = form.find(name)) {
            c->setVisible(boxes);
            c->move(stripLeft + left, stripTop, std::max(1, width), kBoxHeight);
            c->zOrder(0);
        }
    };
    if (ToolbarButton* slot = toolBar2->button(1)) {
        const int x = slot->left + 3;
        over("sspnlNin_NowFolder", x, 45);
        over("cmbNin_Group", x + 45, std::min(145, slot->width - 48));
    }
    ToolbarButton* before = toolBar2->button("BeforPage");
    ToolbarButton* next = toolBar2->button("NextPage");
    if (before && next) {
        const int g = before->left + before->width;
        const int gap = std::max(10, next->left - g - 1);
        over("txtNin_CNumSet", g + gap / 10, 4 * gap / 10);
        over("sspnlNin_CNum", g + gap / 10 + 4 * gap / 10, 5 * gap / 10);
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
        t.imageOnLeft = RecgViewLeft == 1;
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
    fitShownCard();
}

// A card opens fitted to the image pane. The first fit may have been made before the window had
// its size (a card handed on the command line, a maximised start): while the user has not
// stepped the zoom, the card is fitted again to the pane it now has.
void FrmNinshiki_Main::Impl::fitShownCard()
{
    if (!picNinBase->visible() || NinImageRec.Loaded == 0 || NinImageRec.Error == 1 || ZoomFitted == 0)
        return;
    if (!fitRecorded) {
        fitRecorded = true;
        autoFitMode = NinZoomMode;
    }
    if (autoFitMode < 0 || NinZoomMode != autoFitMode) {
        autoFitMode = -1;
        return;
    }
    const NinImageArea& x = NinImageAreaOf();
    const int a = RecgViewLeft == 1 ? x.cmdSizeBar->left() - 6
                                    : x.picNin_Base->width() - 6 - (x.cmdSizeBar->left() + x.cmdSizeBar->width());
    const int b = x.cmdSizeBar->height();
    if (a < 32 || b < 32 || NowImageInfo.width <= 0 || NowImageInfo.height <= 0)
        return;
    const int16_t k = ImgZoomFit(int16_t(std::min(a, 32767)), int16_t(std::min(b, 32767)),
                                 int16_t(std::min<int32_t>(NowImageInfo.width, 32767)),
                                 int16_t(std::min<int32_t>(NowImageInfo.height, 32767)));
    if (k == NinZoomMode)
        return;
    NinZoomMode = k;
    autoFitMode = k;
    (void)CreateNinImage2(0, NinZoomMode);
    if (auto* m = form.findAs<Menu>("mnuNin_V_Zoom", 0))
        m->setEnabled(NinZoomMode > 0);
    if (auto* m = form.findAs<Menu>("mnuNin_V_Zoom", 1))
        m->setEnabled(NinZoomMode < 4);
    toolBar2->setButtonEnabled("SizeUp", NinZoomMode > 0);
    toolBar2->setButtonEnabled("SizeDown", NinZoomMode < 4);
}

// ---- Menus and commands ---------------------------------------------------------------------------

NinMenuContext FrmNinshiki_Main::Impl::menuContext()
{
    NinMenuContext c;
    c.viewMode = ViewMode;
    c.cardCount = CurDataFld.isOpen() ? CurDataFld.RecCount : 0;
    c.dbOpen = DbOpened == -1;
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
        if (StrCmn_SlashValOrMinus(it->tag, 1) == kLvwKindFolder)
            if (const Node* n = ex.tvTreeView->node(StrCmn_SlashValOrMinus(it->tag, 2)))
                c.listSelFolderTag = n->tag;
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
    if (m.name() == "mnuNin_File" && !fileItemsBeforeExitOnly.empty())
        menusAllDisabled();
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
    // F1 without shift keys: the help topics, as ﾍﾙﾌﾟ → ﾄﾋﾟｯｸの検索.
    if (keyCode == 112 && shift == 0) {
        keyCode = 0;
        dispatch("mnuNin_H_Topic");
        return;
    }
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
    // Windows runs a menu's open rule (WM_INITMENUPOPUP) before it hands an accelerator to the
    // item. The folder menu's Ctrl+D and F2 reach here only when their item was left disabled by
    // the last time the menu opened (another folder, nothing selected then): the rule runs for the
    // present focus and selection, and the command runs when it enables the item.
    const char* folderItem = shift == kCtrlMask && keyCode == 'D' ? "mnuNin_D_FoldDataDelete"
                           : shift == 0 && keyCode == 113        ? "mnuNin_D_RenameFolder"
                                                                 : nullptr;
    if (folderItem) {
        NinMenuOpen_Record(surface, menuContext());
        if (surface.enabled(folderItem)) {
            keyCode = 0;
            dispatch(folderItem);
            return;
        }
    }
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
        // No card to type into: the field boxes take no keys until one is shown.
        if (Control* k = form.find("picNin_Kihon"))
            k->setEnabled(false);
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
    // The recognition view alone empties the card list: it is filled again from the open folder
    // (the shown card selected) for a view that shows the list.
    auto refillList = [this]() {
        Node* n = ex.tvTreeView->node(NowFoldIndex);
        if (n && ex.tvTreeView->selectedItem() != n)
            ex.tvTreeView->setSelectedItem(n);
        if (n && LvwFill(*ex.lvListView, n, CurDataFld, 0, *ex.picListViewDummy) != 0) {
            ErrMsg_Show(kMsgUnexpected, 2, "SamnViewSet");
            return false;
        }
        if (int16_t found = LvwFindCard(*ex.lvListView, ShownCardId); found > 0)
            LvwSelectItem(*ex.lvListView, found);
        return true;
    };
    if (index == 2 || index == 3) {
        if (!storeShownCard())
            return;
        if (index == 3 && ViewMode == 2 && !refillList())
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
        // The recognition view's status bar tells the current field and the image at once, not
        // only when a field next takes the caret.
        if (index == 2) {
            if (ShownCardId != 0 && ShownCardId != -1) {
                // Before any field had the caret, the panel's first field is the one to type in.
                const KoumokuList& fields = KpcardIni.NinList;
                const int16_t field = CurFieldIndex >= 0 ? CurFieldIndex : fields.Count > 0 ? fields.Item[0] : 0;
                StatusItemSet(form, field, CardKoumokuTable());
                StatusImageSet(form, ShownImagePath);
            } else if (StatusBar* s = form.findAs<StatusBar>("stbNin_Status")) {
                for (int i = 1; i <= 3; ++i)
                    s->setPanelText(i, "");
            }
        }
    } else {
        if (index < 0)
            index = 0;
        RecViewClickMenu(surface, 0);
        if (!storeShownCard())
            return;
        if (ViewMode == 2 && !refillList())
            return;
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
    // The keys go on where the eyes are: the list or the thumbnails just shown.
    if (form.isVisible()) {
        if (ViewMode == 0)
            ex.lvListView->setFocus();
        else if (ViewMode == 1)
            ex.picSamnView->setFocus();
    }
    for (int i = 0; i <= 3; ++i)
        surface.setChecked("mnuNin_V_Mode(" + std::to_string(i) + ")", i == ViewMode);
    static const char* const kViewButtons[] = {"DetailsView", "SamenailView", "RecogView"};
    // The combined view has no button of its own: none stays pressed.
    for (int i = 0; i <= 2; ++i)
        toolBar->setValue(kViewButtons[i], i == ViewMode ? 1 : 0);
    formResize();
}

// ---- Shutdown -----------------------------------------------------------------------------------------

bool FrmNinshiki_Main::Impl::formUnload()
{
    if (UnloadAllowed == 0 || ModeChanging == -1)
        return false;
    // The exit holds the busy guard through its questions (the same-name question of the card's
    // store among them) and keeps it once the window is going: a file handed over by a second
    // start meanwhile is refused, never added to a database that is about to close.
    const int16_t busy = NinBusyProcSet("Form_Unload");
    if (FormShown == -1) {
        if ((ViewMode == 2 || ViewMode == 3) && ShownCardId != 0 && ShownCardId != -1) {
            Control* k = form.find("picNin_Kihon");
            if (k)
                k->setEnabled(false);
            // A card whose edits could not be stored (a full disk) is not left without a word:
            // the person chooses between ending without them and staying with the card. A card
            // discarded in the same-name dialog needs no store.
            int16_t st = 0;
            if (!storeShownCard(&st) && st != 1 &&
                kv::ui::messageBox("表示中の名刺データを格納できませんでした。\n"
                                   "格納せずに終了しますか？",
                                   AppTitle, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) {
                if (k)
                    k->setEnabled(true);
                NinBusyProcClear(busy);
                return false;
            }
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
    unloadBusy = busy;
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
    NinBusyProcClear(d->unloadBusy);
    // The database layer and the card view keep no pointer into a window that is gone.
    if (d->dbHost) {
        KpDB_SetHost(d->previousHost);
        KpDB_SetRecogEngine({});
    }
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
        // Only a minimised window comes back, as it was before (a maximised one stays so); an
        // open one is only brought to the front.
        if (w->isMinimized())
            w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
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
        // The image path panel takes the width the other panels leave: a path is never cut
        // while the window has room for it.
        if (auto* s = f.findAs<StatusBar>("stbNin_Status"); s && s->panelCount() >= 3)
            s->setPanelSpring(3, true);
        if (!f.find("sspnlNin_NowFolder"))
            f.add<Panel3D>("sspnlNin_NowFolder").setCaption("ﾌｫﾙﾀﾞ");
        NinFieldRecog_Install(*this);
        NinImageStartPanel_Install(*this);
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
        // The database opens and closes the recognition engine over its own user dictionary.
        // A missing engine module does not fail the database's engine open: the recognition run
        // that needs the engine tells it.
        KpDB_SetRecogEngine({[](const std::string& userDb) -> int32_t {
                                 try {
                                     return NinEngineOpen(userDb);
                                 } catch (const q7rmcrec::BindError&) {
                                     return 0;
                                 }
                             },
                             [] { NinEngineClose(); }});
    }
    const int tx = std::max(1, kv::ui::twipsPerPixelX());
    const int ty = std::max(1, kv::ui::twipsPerPixelY());
    // The card picture stands left of the field panel when the settings ask for it.
    RecgViewLeft = CardCommon.RECGVIEW == 1 ? 1 : 0;
    // The first start has no place of its own yet: a window that shows the field panel beside
    // the card, centred on the screen.
    const bool placeSaved = !kv::profile::readString(IniFilePath, "CARDCOMMON", "WDWIDTH").empty();
    if (!placeSaved) {
        const int32_t sw = std::max<int32_t>(ScreenWidth, 640), sh = std::max<int32_t>(ScreenHeight, 480);
        const int32_t w = std::min<int32_t>(1000, sw), h = std::min<int32_t>(700, sh);
        f.setWindowState(0);
        d->sizeBarPos = 0;
        f.moveTwips(tx * ((sw - w) / 2), ty * ((sh - h) / 2), tx * w, ty * h);
    } else if (CardCommon.WINDOW != 0) {
        f.setWindowState(2);
    } else {
        f.setWindowState(0);
        d->sizeBarPos = 0;
        f.moveTwips(tx * CardCommon.WDLEFT, ty * CardCommon.WDTOP, tx * CardCommon.WDWIDTH, ty * CardCommon.WDHEIGHT);
    }
    // The folder tree as wide as it was left: the vertical ghost, which every layout follows,
    // starts at the saved split area rather than at its first-start place.
    d->treeWidthSaved = !kv::profile::readString(IniFilePath, "CARDCOMMON", "TREEWIDTH").empty();
    if (d->treeWidthSaved)
        d->vGhost = CardCommon.TREEWIDTH + 1 - d->picExpro->left();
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

bool FrmNinshiki_Main::loadDatabase(int16_t commandKind)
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
        d->menusAllDisabled();
        for (const char* id : {"mnuNin_T_ExportDataBase", "mnuNin_T_OpenDataCopy", "mnuNin_T_Import", "mnuNin_T_OutlookSync"})
            d->surface.setEnabled(id, false);
        d->toolBar->setEnabled(false);
        d->ex.lvListView->setEnabled(false);
        return false;
    }
    if (KpcardTavrin == 0)
        DbHistSet(d->surface, CardDbPath);
    dbPathKeep();
    d->chooseFirstFolder(commandKind);
    if (!d->treeWidthSaved)
        d->fitTreeToNames();
    RecViewClickMenu(d->surface, 0);
    if (KpcardIni.SelCursor == 1)
        LvwFullRowSelect(*d->ex.lvListView, true);
    return true;
}

void FrmNinshiki_Main::koumokuLayoutRefresh()
{
    d->koumokuLayoutRefresh();
}

void FrmNinshiki_Main::dbPathKeep()
{
    if (KpcardTavrin == 0) {
        NinMenuSettings v;
        NinMenusGet(d->surface, v);
        std::string* hist[5] = {&CardCommon.DBHIST1, &CardCommon.DBHIST2, &CardCommon.DBHIST3, &CardCommon.DBHIST4,
                                &CardCommon.DBHIST5};
        for (int i = 0; i < 5; ++i)
            *hist[i] = v.dbHist[i];
    }
    CardDbPathSave();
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

void FrmNinshiki_Main::freeCardImage()
{
    ImgInfFree(NinImageRec);
}

void FrmNinshiki_Main::clearForClose()
{
    mnuNin_V_Mode_Click_Func(0);
    EXE_Clear();
    if (auto* group = d->form.findAs<ComboBox>("cmbNin_Group"))
        group->clear();
    LvwClear(*d->ex.lvListView);
    TreeClear(*d->ex.tvTreeView);
    SamnClear(SamnTiles(d->form));
    // No database, no open folder: the pane's title and the status bar name none.
    d->title[1]->setCaption(kOpenFolderTitle);
    if (StatusBar* s = d->status())
        for (int i = 1; i <= s->panelCount(); ++i)
            s->setPanelText(i, "");
    d->menusAllDisabled();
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
    // Disabled as on every road that leaves no database open: ﾌｧｲﾙ keeps 終了.
    if (on)
        d->menusAllEnabled();
    else
        d->menusAllDisabled();
}

void FrmNinshiki_Main::menusAllDisabled()
{
    d->menusAllDisabled();
}

void FrmNinshiki_Main::Impl::menusAllDisabled()
{
    MenuAllDisable();
    const bool first = fileItemsBeforeExitOnly.empty();
    for (const NinMenuDef& m : NinMenuTable()) {
        if (!m.parent || std::string(m.parent) != "mnuNin_File" || std::string(m.caption) == "-")
            continue;
        if (first)
            fileItemsBeforeExitOnly[m.id] = surface.enabled(m.id);
        surface.setEnabled(m.id, std::string(m.id) == "mnuNin_F_Exit");
    }
    surface.setEnabled("mnuNin_File", true);
}

void FrmNinshiki_Main::Impl::menusAllEnabled()
{
    for (const auto& [id, on] : fileItemsBeforeExitOnly)
        surface.setEnabled(id, on);
    fileItemsBeforeExitOnly.clear();
    MenuAllEnable();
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
