// The main window's folder tree handlers and its card list and thumbnail panes.

#include "card/mainwindow/ninmain_p.h"

// ---- Folders ----------------------------------------------------------------------------------------

void FrmNinshiki_Main::Impl::nodeClick(Node* n)
{
    // Clicking the open folder does nothing, so a caller that must reopen it first sets
    // NowFoldIndex to another value, as chooseFirstFolder does. treeClickBusy drops clicks that
    // arrive while events are pumped below; without it a second folder could start opening inside
    // this call.
    if (!n || treeClickBusy || n->index() == NowFoldIndex)
        return;
    // The click guard and the hourglass end on every way out, a thrown error included.
    struct ClickGuard {
        Impl& w;
        explicit ClickGuard(Impl& i) : w(i) { w.treeClickBusy = true; }
        ~ClickGuard()
        {
            w.treeClickBusy = false;
            w.form.setMousePointer(kPointerDefault);
        }
    } clickGuard(*this);
    NinBusy busy("tvTreeView_NodeClick");
    // The card is stored before NowFoldIndex, NowFoldStr and CurDataFld change. If that is
    // refused, the open folder is still intact and just the tree's selection has to go back to it.
    if (!storeShownCard()) {
        if (Node* open = ex.tvTreeView->node(NowFoldIndex))
            ex.tvTreeView->setSelectedItem(open);
        return;
    }
    kv::ui::forms::doEvents();
    // A folder tag carries its level at position 1 and then the ids along its path, its own id
    // last at position level + 1. A level 2 folder has its parent's id at position 2 and its own
    // at position 3. Level 0 is the root.
    const int16_t level = int16_t(StrCmn_SlashValOrMinus(n->tag, 1));
    // The open folder carries the open-folder image; the one left gets the closed image back.
    if (NowFoldIndex > 1)
        if (Node* old = ex.tvTreeView->node(NowFoldIndex))
            old->setImage(1);
    if (level != 0)
        n->setImage(2);
    NodeClickMenu(surface, level);
    NowFoldIndex = n->index();
    NowFoldStr = n->tag;
    if (ex.tvTreeView->selectedItem() != n)
        ex.tvTreeView->setSelectedItem(n);
    title[1]->setCaption(" 開いているﾌｫﾙﾀﾞ: " + n->text);
    form.setMousePointer(kPointerHourglass);
    if (level != 0) {
        int16_t sortMode = 0;
        // COLSORT is a list column with the sort direction in its sign, while sortMode is a field
        // number plus one with the same sign. The added one lets field 0 carry a sign too. With
        // COLSORT -3 and a column 3 whose tag is "4", sortMode becomes -5.
        const int col = std::abs(int(CardCommon.COLSORT));
        if (ColumnHeader* h = ex.lvListView->column(col)) {
            int f = std::atoi(h->tag.c_str());
            // A header tag that names no field of the table falls back to field 0, so the folder
            // still opens in some order.
            if (f < 0 || f >= CardKoumokuTable().Count)
                f = 0;
            sortMode = int16_t(CardCommon.COLSORT < 0 ? -(f + 1) : f + 1);
        }
        if (const int16_t st = KpDB_DataFldOpen(CurDataFld, NowFoldStr, MainDb, sortMode); st != 0) {
            KpDB_ErrMsg(0, st, int16_t(DbLastError), "tvTreeView_NodeClick", 2);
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
        // The root has no card data of its own: the data of the folder left is closed, and the
        // list is filled with -1 in place of the 0 used when a folder's cards are open.
        KpDB_DataFldClose(CurDataFld);
        if (ViewMode != 2)
            LvwFill(*ex.lvListView, n, CurDataFld, -1, *ex.picListViewDummy);
    }
    // The thumbnails are built from the list's items, so this has to follow the list fill above.
    if (ViewMode == 1) {
        const SamnTiles tiles(form);
        if (SamnViewSet(tiles, *ex.lvListView, *ex.picSamnView, *ex.hsbSamn, *ex.vsbSamn) != 0)
            ErrMsg_Show(kMsgUnexpected, 5, "tvTreeView_NodeClick");
    }
    // The combined view's card pane follows the list to the folder opened (its first card, or the
    // empty view): a card of the folder left, still shown beside another folder's list, could be
    // stored through no list at all.
    if (ViewMode == 3)
        (void)recViewInit(0);
    if (ViewMode != 2)
        folderStatus();
    groupBoxShow(*n, n->text);
}

// The box holds the open folder only, with its own id.
void FrmNinshiki_Main::Impl::groupBoxShow(const Node& open, const std::string& name)
{
    auto* group = form.findAs<ComboBox>("cmbNin_Group");
    if (!group)
        return;
    const int16_t level = int16_t(StrCmn_SlashValOrMinus(open.tag, 1));
    group->clear();
    group->addItem(name);
    // The id stands at position level + 1 of the tag. At the root that is position 1, the level
    // itself, so the value is 0; a tag without a level gives 0 as well.
    group->setItemData(0, long(level >= 0 ? StrCmn_SlashValOrMinus(open.tag, level + 1) : 0));
    group->setListIndex(0);
}

// The open folder's menus, pane title and status after a command changed it or its contents.
void FrmNinshiki_Main::Impl::folderRefresh()
{
    AddRecordMenuMask(surface, LvwCardCount(*ex.lvListView), int16_t(StrCmn_SlashValOrMinus(NowFoldStr, 1)));
    folderStatus();
}

// Creates a folder under the selected tree node in three steps: the database record, the tree
// node, then the refilled list, where the label edit starts. The checks run before anything is
// written, so a refused request leaves the database and the tree as they were.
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
    // The count includes the root node: at 300 nodes one more is accepted, which makes 301, the
    // root and 300 folders.
    if (tree.count() >= 301) {
        ErrMsg_Show(kMsgFoldTooMany, 1, proc);
        return;
    }
    if (parent->children() >= 100) {
        ErrMsg_Show(kMsgFoldTooManyChildren, 2, proc);
        return;
    }
    // The new folder goes one level below its parent, so a parent already at kTreeMaxLevel cannot
    // take one. A negative level means that the tag has no readable level.
    if (level >= kTreeMaxLevel || level < 0) {
        ErrMsg_Show(kMsgFoldTooDeep, 3, proc);
        return;
    }
    // The name is typed in the list's label editor, so the window has to be in mode 0. The mode is
    // read again because viewModeClick may leave it unchanged.
    if (ViewMode != 0) {
        viewModeClick(0);
        if (ViewMode != 0) {
            ErrMsg_Show(kMsgFoldCreateFailed, 4, proc);
            return;
        }
    }
    const std::string name = MakeNodeName(parent->children(), parent->child(), 0, "新しいﾌｫﾙﾀﾞ");
    // A folder directly under the root is stored with parent id 0. Otherwise the id is the
    // parent's own, at position level + 1: for a parent at level 2, position 3.
    const int32_t parentId = level == 0 ? 0 : StrCmn_SlashValOrMinus(parent->tag, level + 1);
    int32_t id = 0;
    // The database comes first, because the id it hands back goes into the new node's tag. On
    // failure no node exists that the database does not know.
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
    // The old selection is cleared first, so that the new folder is the one item selected when the
    // edit starts; listBeforeLabelEdit and listAfterLabelEdit both work on the selected item.
    LvwSelectAll(*ex.lvListView, 0);
    if (k > 0) {
        LvwSelectItem(*ex.lvListView, k);
        ex.lvListView->setFocus();
        // Waiting events are handled before the edit begins. A focus event arriving later would
        // set LvwLabelEditing back to 0 after listBeforeLabelEdit had set it to -1.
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
    // The focus decides which name is edited: the tree's selected folder, or the list's selected
    // item when the list, the thumbnail canvas or a tile has the focus. If that item is a card,
    // listBeforeLabelEdit cancels the edit.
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
    // A level of 0 or less covers the root and a tag without a level. These and the desktop folder
    // keep their names, as does every folder of a read-only database.
    cancel = (DbReadOnly == -1 || !n || StrCmn_SlashValOrMinus(n->tag, 1) <= 0 || n->tag == kDesktopFoldStr) ? 1 : 0;
}

// Checks the typed name, writes it to the database and only then lets the tree take it. cancel is
// set to 1 at the start, so each early return keeps the old label; a refused name also starts the
// edit again through treeEditAgain.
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
    // The name is checked against the children of the same parent, so folders under different
    // parents may share a name.
    if (parent && CheckNodeName(parent->children(), parent->child(), n->index(), check.name) != 0) {
        ErrMsg_Show(kMsgFoldNameTaken, 3, proc);
        treeEditAgain.start(0);
        return;
    }
    const int16_t level = int16_t(StrCmn_SlashValOrMinus(n->tag, 1));
    // Position level holds the parent's id: for a level 3 folder the parent is at position 3 and
    // the folder itself at position 4. At level 1 that position would be the level number, so the
    // parent id is given as 0.
    const int32_t parentId = level >= 2 ? StrCmn_SlashValOrMinus(n->tag, level) : 0;
    // Passing the folder's existing id makes this a rename of its record. The same call serves the
    // rename in the list.
    if (KpDB_NewFoldCreate(MainDb, check.name, level, parentId, StrCmn_SlashValOrMinus(n->tag, level + 1)) != 0) {
        ErrMsg_Show(kMsgFoldRenameFailed, 4, proc);
        treeEditAgain.start(0);
        return;
    }
    cancel = 0;
    // The label takes the checked name, not the text as typed, so that the tree shows what the
    // database stores.
    newString = check.name;
    if (n->index() == NowFoldIndex) {
        // The open folder's name everywhere it shows: the folder box of the recognition view
        // (which the same-name question names as the card's folder) and the pane and status.
        groupBoxShow(*n, check.name);
        if (ViewMode != 2) {
            title[1]->setCaption(" 開いているﾌｫﾙﾀﾞ: " + check.name);
            if (StatusBar* s = status())
                s->setPanelText(1, check.name);
        }
    }
}

// Collapsing a folder that contains the open one would hide the open folder, so the collapsed
// folder is opened in its place.
void FrmNinshiki_Main::Impl::treeCollapse(Node& n)
{
    // While the flag is set nodeClick returns at once, so a click event raised by the collapse
    // itself opens nothing.
    treeClickBusy = true;
    kv::ui::forms::doEvents();
    const int level = StrCmn_SlashValOrMinus(n.tag, 1);
    // Both tags hold the same id at the collapsed folder's level when the open folder is that
    // folder or lies below it. If the collapsed folder has level 1 and id 7, and the open path is
    // 7, 12, 15, position 2 is 7 in both. The root is left out, so collapsing it keeps the open
    // folder.
    if (level >= 1 && StrCmn_SlashValOrMinus(n.tag, level + 1) == StrCmn_SlashValOrMinus(NowFoldStr, level + 1)) {
        // The flag has to be lifted here, or nodeClick would ignore this call too.
        treeClickBusy = false;
        nodeClick(&n);
    }
    // The selection returns to whichever folder is open now. That is still the old one if
    // nodeClick could not store the shown card.
    if (Node* open = ex.tvTreeView->node(NowFoldIndex); open && ex.tvTreeView->selectedItem() != open)
        ex.tvTreeView->setSelectedItem(open);
    treeClickBusy = false;
}

// Lets the user pick another folder from the recognition view. The dialog takes its input from the
// FoldSel globals and leaves its answer there, so they are set before it is shown.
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
    // The result starts at -1, and a folder is opened only if the dialog leaves 0 here.
    FoldSelResult = -1;
    FoldSelIndex = NowFoldIndex;
    // Positions are in twips, 1440 to the inch: the dialog opens 300 twips, or 15 points, right of
    // and below the window's corner.
    FoldSelLeft = form.leftTwips() + 300;
    FoldSelTop = form.topTwips() + 300;
    const int32_t before = NowFoldIndex;
    FrmFoldSel_ShowModal();
    if (FoldSelResult == 0 && FoldSelIndex != before && FoldSelIndex > 0) {
        if (Node* n = ex.tvTreeView->node(FoldSelIndex)) {
            nodeClick(n);
            // nodeClick shows a card by itself only in mode 3, so in mode 2 the new folder's first
            // card has to be asked for here.
            recViewInit(0);
        }
    }
}

// Picks the folder shown at the start: the one open last time, unless kind is 1 to 3, then the
// desktop folder. If neither is in the tree, the list of the current node is filled and the menus
// are set as for the root.
void FrmNinshiki_Main::Impl::chooseFirstFolder(int16_t kind)
{
    int32_t index = 0;
    auto open = [this](int32_t i) {
        Node* n = ex.tvTreeView->node(i);
        // With 0 here nodeClick cannot take the folder for the open one and return early, and it
        // finds no earlier node whose image it should close.
        NowFoldIndex = 0;
        ErrMsg_EnsureVisible(n);
        ex.tvTreeView->setSelectedItem(n);
        nodeClick(n);
    };
    bool opened = false;
    if (kind < 1 || kind > 3) {
        // Trailing blanks are cut so that the stored value can match a node's tag. For an
        // all-blank value find_last_not_of gives npos, and adding 1 wraps to 0, which leaves an
        // empty string.
        const std::string last = CardCommon.LASTFOLDSTR.substr(0, CardCommon.LASTFOLDSTR.find_last_not_of(' ') + 1);
        if (SearchNodeTag(*ex.tvTreeView, last, index) == 1) {
            open(index);
            opened = true;
            // This just selects the last card in the list, if it is still there; the view mode
            // does not change here. The values 0 and -1 stand for no card.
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
    // The edit is restarted from a zero-delay timer, so it begins after the AfterLabelEdit event
    // that refused the name has returned.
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
            // The flag is cleared before the drag starts, so later moves of the same press do not
            // start another one.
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
        // When the focus passes from the canvas to a tile it is still within the thumbnails, so
        // the focused look stays.
        Control* a = form.activeControl();
        if (!a || a->name() != kSamnArrayName)
            samnFocusLook(false);
    };
    // A press on the canvas ends any armed list drag; a rubber band dragged past the visible
    // part of a sideways-scrolled pane scrolls it one step on every seventh move.
    auto pressed = canvas.on.mouseDown;
    // The handler already on the canvas is kept and called at the end, since the assignment would
    // otherwise lose it; the move and release handlers do likewise. A press with Alt, or with
    // Shift and Ctrl together, arms no band scrolling.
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
        // The band counts as begun once the pointer is more than 5 away from the press in x or y.
        // From a press at (100, 50), a move to (105, 55) is still ignored and one to (106, 50)
        // begins it.
        if (!band.counting && std::abs(x - band.x) <= 5 && std::abs(y - band.y) <= 5)
            return;
        if (!band.counting) {
            band.counting = true;
            band.tick = 0;
        }
        ScrollBar& bar = *ex.hsbSamn;
        // A scrolled canvas has a negative left, so its absolute value is the first visible x.
        // With left at -200 and a bar 600 wide, 200 to 800 is in view and x = 810 lies outside.
        const int seen = std::abs(ex.picSamnView->left());
        const bool outside = x < seen || x > seen + bar.width();
        // Moves that leave x unchanged are not counted. Six counted moves bring tick from 0 to 6;
        // the seventh scrolls one step and starts the count again.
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
        // This comes after the earlier handler, so the position set here is the one that stands.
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
        // The timer turns itself off first, so one double click opens one folder or card.
        timSamnDblClick->setEnabled(false);
        int16_t first = 0, current = 0, folders = 0, cards = 0;
        std::string tag;
        // The selection is read again at the tick, because it may have changed or gone since the
        // double click.
        if (LvwGetSelInfo(*ex.lvListView, first, tag, current, folders, cards) <= 0)
            return;
        if (StrCmn_SlashValOrMinus(tag, 1) == kLvwKindFolder)
            openFolderNode(StrCmn_SlashValOrMinus(tag, 2));
        else
            viewModeClick(2);
    };
}

// Sorts the open folder by the clicked column. The new order is opened beside the current data and
// takes its place only on success; then the header mark moves, the list is refilled and the column
// is stored in COLSORT, which nodeClick uses for the next folder.
void FrmNinshiki_Main::Impl::listColumnClick(ColumnHeader& h)
{
    NinBusy busy("lvListView_ColumnClick");
    ListView& list = *ex.lvListView;
    const KoumokuTable& table = CardKoumokuTable();
    // The caption is rebuilt from the field's label, which removes the " *" mark from the old
    // column and keeps a second click from adding another. A tag outside the table leaves the
    // header's text as it is.
    auto label = [&table](const ColumnHeader& c) {
        const int f = std::atoi(c.tag.c_str());
        return f >= 0 && f < table.Count ? std::string(kv::text::trim(table.item(f).Label)) : c.text;
    };
    const int i = h.index;
    const int16_t old = CardCommon.COLSORT;
    // A second click on the same column turns the direction, and another column starts positive:
    // from 3, a click on column 3 gives -3, the next one 3 again, and a click on column 5 gives 5.
    const int16_t n = int16_t(i == std::abs(int(old)) ? (old <= 0 ? i : -i) : i);
    Node* open = ex.tvTreeView->node(NowFoldIndex);
    // At the root there is no card data to reopen, but the chosen column is still marked and
    // stored.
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
        // The old data is closed before the assignment, while CurDataFld still refers to it.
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
    // An item's tag has its kind at position 1 and, for a folder, the index of its tree node at
    // position 2. That index is not the folder's database id, which has to be read from the node's
    // own tag. For a card n stays null, and the edit is cancelled.
    const Node* n = it && StrCmn_SlashValOrMinus(it->tag, 1) == kLvwKindFolder
                        ? ex.tvTreeView->node(StrCmn_SlashValOrMinus(it->tag, 2))
                        : nullptr;
    cancel = (DbReadOnly == -1 || !n || n == ex.tvTreeView->node(1) || n->tag == kDesktopFoldStr) ? 1 : 0;
    LvwLabelEditing = cancel ? 0 : -1;
}

// The same steps as treeAfterLabelEdit, for a folder renamed in the list. cancel stays 1 until the
// database has the new name, so every early return keeps the old label.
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
    // The edit changes the list's label alone, so the tree node needs the new name set here.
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
    // If nodeClick cannot store the shown card, it moves this selection back to the open folder.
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
        // With nothing selected, a double click goes to the recognition view, unless the root is
        // selected or open.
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
    // The folder or card is opened from the timer, once the tile's own event has returned: opening
    // a folder and leaving the thumbnails for the card both unload the tiles, this one among them.
    if (!timSamnDblClick->enabled())
        timSamnDblClick->setEnabled(true);
}

// Switches the selection and focus marks of the shown tiles on or off. samnHasFocus spares the
// repaint when the focus just moves between the tiles and the canvas.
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
    // Tiles count from 1; index 0 is the template and is not shown as a thumbnail.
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
    // The first grid decides how many rows of tiles are loaded, the second gives the full rows
    // that make up a page.
    SamnGetGrid(int16_t(ex.picSamnView->width()), int16_t(ex.picSamnView->height()), c2, r2);
    SamnGetGridFull(int16_t(avail), int16_t(ex.picSamnView->height()), cf, rf);
    const NinSamnHBar bar = NinSamnHScroll(SamnCanvasWidth, avail, cf, SamnCols, ex.lvListView->count());
    if (bar.enabled) {
        ex.hsbSamn->setRange(0, bar.max);
        ex.hsbSamn->setSmallChange(1);
        ex.hsbSamn->setLargeChange(bar.largeChange);
        ex.hsbSamn->setEnabled(true);
    } else {
        // The value goes back to 0 while the bar is still enabled, because its change handler does
        // not place the canvas for a disabled bar. The canvas is also set directly, for a bar that
        // already stood at 0.
        if (ex.hsbSamn->value() != 0)
            ex.hsbSamn->setValue(0);
        ex.hsbSamn->setEnabled(false);
        ex.picSamnView->setLeft(0);
    }
    if (r2 > SamnRows) {
        const SamnTiles tiles(form);
        // The old count is kept because SamnLoad raises SamnLoaded. With 4 columns, growing from 3
        // rows to 5 goes from 12 tiles to 20, and 4 full rows make a page of 16.
        const int16_t before = SamnLoaded;
        SamnRows = r2;
        if (SamnLoad(tiles, int16_t(r2 * SamnCols)) != 0)
            return;
        SamnArrange(tiles, SamnLoaded, SamnCols, SamnRows, before);
        SamnFullRows = rf;
        SamnPageSize = int16_t(rf * SamnCols);
        // Images are set again only if the old grid was full, as with 12 shown of 12 loaded, since
        // more items may then wait to be shown. With fewer shown, the list had already run out.
        if (SamnShown > 0 && SamnShown == before)
            SamnImageSet(tiles, SamnLoaded, *ex.lvListView, 1, SamnShown, 0, SamnFocus, SamnFocusCol, SamnFocusRow);
        SamnVisibleSet(tiles, SamnLoaded, SamnShown);
    }
}
