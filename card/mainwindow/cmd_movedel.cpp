// Moving folders and cards by dragging them onto the folder tree, and deleting them with
// ﾌｫﾙﾀﾞ/ﾃﾞｰﾀの削除 (Ctrl+D). Every request is checked against the folder limits and confirmed
// here; the move/delete progress window does the database and file work.

#include "card/mainwindow/cmdhook.h"
#include "card/mainwindow/movedel.h"
#include "card/mainwindow/ninmain.h"
#include "card/mainwindow/state.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/frame/errmsg.h"
#include "card/frame/strcmn.h"
#include "card/frame/viewstate.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/recogdisplay.h"
#include "card/recognition/viewcommands.h"
#include "card/views/frmmovedel.h"
#include "card/views/mdllistview.h"
#include "card/views/mdlsamn.h"
#include "card/views/mdltreeview.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/forms/views.h"

#include <QMainWindow>
#include <QTimer>

using namespace kv::ui::forms;

namespace {

constexpr const char* kDropProc = "tvTreeView_DragDrop";
constexpr const char* kDeleteProc = "mnuNin_D_FoldDataDelete_Click";
// Questions are refused by this answer alone; whatever else ErrMsg_Show returns lets the command
// go on.
constexpr int16_t kAnswerNo = 7;

// One drag at a time, shared by the mouse handlers, the drag-over test, the drop and handOver. The
// press fills tag and index, the first move with the left button fills depth, and releasing the
// button clears armed and tag but leaves index and depth until the next press.
NinTreeDrag g_treeDrag;

int32_t levelOf(const Node& n)
{
    return StrCmn_SlashValOrMinus(n.tag, 1);
}

// Sources are told apart by control name. treeDragOver does not ask this, so a foreign control is
// turned away at the drop.
bool dragSourceKnown(const Control& source)
{
    const std::string& n = source.name();
    return n == "tvTreeView" || n == "lvListView" || n == "kpkvSamn";
}

// Fills the progress window's request and runs it modally.
void handOver(FrmNinshiki_Main& w, int16_t kind, const std::string& source, const Node* target)
{
    Form& f = w.form();
    // The request travels in globals, so all of them must be set before the modal call at the end.
    // Kind 0 moves, 1 deletes, 3 deletes the images of what is chosen and 4 deletes every image.
    MvDelMode = kind;
    // An empty source, as the card view passes, leaves ActiveView as it was.
    if (!source.empty())
        ActiveView = source;
    // 0 stands for no target; the delete kinds pass none.
    DropNode = target ? target->index() : 0;
    DragFoldStr = g_treeDrag.tag;
    DragFoldIndex = g_treeDrag.index;
    // Preset to the first node, so dropTreeFolder still has a node to open if the window sets no
    // other index.
    MovedFoldIndex = 1;
    MoveDelForm_ShowModal(f.get<TreeView>("tvTreeView"), f.get<ListView>("lvListView"),
                          f.get<PictureBox>("picListViewDummy"));
}

// The thumbnails rebuilt in the thumbnail view, then the open folder's menus and status.
void refreshViews(FrmNinshiki_Main& w, int16_t errorNumber, const char* proc)
{
    Form& f = w.form();
    // The mode is tested first, so other views never build thumbnails. A failed build is reported,
    // yet the folder refresh below still runs.
    if (ViewMode == 1 && SamnViewSet(SamnTiles(f), f.get<ListView>("lvListView"), f.get<PictureBox>("picSamnView"),
                                     f.get<ScrollBar>("hsbSamn"), f.get<ScrollBar>("vsbSamn")) != 0)
        ErrMsg_Show(kMsgUnexpected, errorNumber, proc);
    w.folderRefresh();
}

// Selects the node and then runs the click handler itself, which opens the folder. A null node is
// accepted because callers pass lookups by index that may find nothing.
void openNode(FrmNinshiki_Main& w, Node* n)
{
    if (!n)
        return;
    TreeView& tree = w.form().get<TreeView>("tvTreeView");
    tree.setSelectedItem(n);
    w.tvTreeView_NodeClick_Func(n);
}

// Collects what is dragged and what lies under the pointer, and lets NinDropHighlight decide. The
// highlight set here is more than decoration: treeDragDrop takes it as the drop target.
void treeDragOver(FrmNinshiki_Main& w, Control& source, int x, int y)
{
    TreeView& tree = w.form().get<TreeView>("tvTreeView");
    try {
        NinDropContext c;
        c.source = source.name();
        Node* t = tree.hitTest(x, y);
        c.target = t ? t->index() : 0;
        c.targetLevel = t ? levelOf(*t) : 0;
        c.openFolder = NowFoldIndex;
        // Selected folders are counted for drags from the list or thumbnails; a tree drag is
        // described by g_treeDrag instead.
        if (c.source != "tvTreeView")
            c.selectedFolders = LvwSelFoldCount(w.form().get<ListView>("lvListView"));
        c.tree = g_treeDrag;
        if (Node* dragged = tree.node(g_treeDrag.index); dragged && dragged->parent())
            c.draggedParent = dragged->parent()->index();
        // A positive result is the index of the node to highlight, 0 removes the highlight and a
        // negative one leaves it unchanged. So 5 marks node 5, while -1 keeps whatever was marked
        // before.
        const int32_t h = NinDropHighlight(c);
        if (h >= 0)
            tree.setDropHighlight(h > 0 ? tree.node(h) : nullptr);
    } catch (const std::exception&) {
        // With the highlight gone, a drop after a failure finds no target and does nothing.
        tree.setDropHighlight(nullptr);
    }
}

// A folder dragged within the tree, dropped on t.
void dropTreeFolder(FrmNinshiki_Main& w, TreeView& tree, Node& t)
{
    const int32_t children = t.children();
    if (ErrMsg_Show(8008, 1, kDropProc) == kAnswerNo)
        return;
    // A folder holds at most 100 subfolders: with 99 the moved one still fits as the hundredth,
    // with 100 it is refused.
    if (children >= 100) {
        ErrMsg_Show(8004, 2, kDropProc);
        return;
    }
    Node* dragged = tree.node(g_treeDrag.index);
    if (!dragged)
        return;
    if (dragged->tag == kDesktopFoldStr) {
        ErrMsg_Show(8017, 3, kDropProc);
        return;
    }
    // Equal tags mean the folder was dropped on itself.
    if (g_treeDrag.tag == t.tag) {
        ErrMsg_Show(8017, 4, kDropProc);
        return;
    }
    // The levels the dragged branch needs are added to the target's level, and the sum must stay
    // below 4. A depth of 1 onto level 2 gives 3 and passes; a depth of 2 gives 4 and is refused.
    if (levelOf(t) + g_treeDrag.depth >= 4) {
        ErrMsg_Show(8005, 5, kDropProc);
        return;
    }
    // A name clash among the target's children is not an error: the user may still go on.
    if (CheckNodeName(children, t.child(), dragged->index(), dragged->text) != 0 &&
        ErrMsg_Show(8007, 6, kDropProc) == kAnswerNo)
        return;
    handOver(w, 0, "tvTreeView", &t);
    // Reset after handOver, which copies the tag and index out of it.
    g_treeDrag = {};
    // The move may have changed the tree, so the former open folder is forgotten before openNode
    // runs the click handler.
    NowFoldStr.clear();
    NowFoldIndex = 0;
    // The drop target keeps its index: folders added by the move lie after it.
    t.setExpanded(true);
    openNode(w, tree.node(MovedFoldIndex));
}

// The selected items of the open folder's list (or thumbnails) dropped on t.
void dropListItems(FrmNinshiki_Main& w, TreeView& tree, Node& t, const std::string& source)
{
    ListView& list = w.form().get<ListView>("lvListView");
    int16_t folders = 0, cards = 0;
    (void)LvwGetSelCount(list, folders, cards);
    // The question follows the mix: 2 folders and 3 cards ask 8010, folders alone 8008, anything
    // else 8009.
    const int16_t question = folders > 0 && cards > 0 ? 8010 : folders > 0 ? 8008 : 8009;
    const int16_t questionError = folders > 0 && cards > 0 ? 8 : folders > 0 ? 9 : 10;
    if (ErrMsg_Show(question, questionError, kDropProc) == kAnswerNo)
        return;
    if (cards > 0) {
        // The first node of the tree takes folders but no cards.
        if (t.index() == 1) {
            ErrMsg_Show(8006, 7, kDropProc);
            return;
        }
        // The target's list is opened just to learn its card count, and closed again before the
        // progress window starts work.
        KpDbDataFld target;
        if (int16_t st = KpDB_DataFldOpen(target, t.tag, MainDb, 0); st != 0) {
            KpDB_ErrMsg(0, st, DbLastError, kDropProc, 2);
            ErrMsg_Show(8055, 7, kDropProc);
            return;
        }
        const int32_t held = target.RecCount;
        KpDB_DataFldClose(target);
        // 9990 cards held plus 9 dropped make 9999 and fit; 10 dropped are refused.
        if (held + cards > 9999) {
            ErrMsg_Show(8018, 7, kDropProc);
            return;
        }
    }
    if (folders > 0) {
        if (t.children() + folders > 100) {
            ErrMsg_Show(8004, 2, kDropProc);
            return;
        }
        // -1, -2 and -3 refuse the drop with their own messages, -4 asks whether to go on, and 0
        // passes. Any other value is reported as unexpected and stops the drop.
        const int16_t r = LvwDropCheck(list, tree, t.index());
        if (r == -1 || r == -2 || r == -3) {
            ErrMsg_Show(r == -1 ? 8017 : r == -2 ? 8005 : 8019, 4, kDropProc);
            return;
        }
        if (r == -4) {
            if (ErrMsg_Show(8007, 4, kDropProc) == kAnswerNo)
                return;
        } else if (r != 0) {
            ErrMsg_Show(kMsgUnexpected, 4, kDropProc);
            return;
        }
    }
    handOver(w, 0, source, &t);
    if (ViewMode == 2)
        return;
    // A thumbnail dragged here is still receiving its own mouse release: the thumbnails, that one
    // among them, are rebuilt once that event has returned.
    if (source == kSamnArrayName && w.form().window())
        QTimer::singleShot(0, w.form().window(), [&w] { refreshViews(w, 1, kDropProc); });
    else
        refreshViews(w, 1, kDropProc);
}

void treeDragDrop(FrmNinshiki_Main& w, Control& source)
{
    if (!dragSourceKnown(source))
        return;
    NinBusy busy(kDropProc);
    TreeView& tree = w.form().get<TreeView>("tvTreeView");
    // Declared after busy, so on every return the highlight goes first and the busy guard after
    // it.
    struct ClearHighlight {
        TreeView& t;
        ~ClearHighlight() { t.setDropHighlight(nullptr); }
    } clear{tree};
    try {
        // The target is the highlighted node, not the one at the drop position, so a place that
        // treeDragOver left unmarked cannot receive anything.
        Node* t = tree.dropHighlight();
        if (!t)
            return;
        if (source.name() == "tvTreeView")
            dropTreeFolder(w, tree, *t);
        else
            dropListItems(w, tree, *t, source.name());
    } catch (const std::exception&) {
        // Ends quietly; the highlight and the guard are given back on the way out.
    }
}

void deleteCommand(FrmNinshiki_Main& w)
{
    if (FormShown != -1)
        return;
    NinBusy busy(kDeleteProc);
    if (DbReadOnly == -1) {
        ErrMsg_Show(2910, 0, kDeleteProc);
        return;
    }
    // The field panel's guard too; both are freed on every way out, also after a failure.
    struct PanelGuard {
        // The result is kept as -1 or 0 and handed back to BusyProcClear, so the release knows
        // whether this call took the guard.
        int16_t flag = BusyProcSet(kDeleteProc) ? -1 : 0;
        ~PanelGuard() { BusyProcClear(flag); }
    } panelGuard;
    Form& f = w.form();
    // Ids 0 and -1 both mean that no card is shown. In that case, or when the answer is no,
    // control falls through to the refresh at the end.
    if (ViewMode == 2 && ShownCardId != 0 && ShownCardId != -1) {
        if (ErrMsg_Show(2522, 0, kDeleteProc) != kAnswerNo) {
            handOver(w, 1, "", nullptr);
            RifClear();
            FaceBackSet(0);
            PageButtonSet(ShownCardPos, ShownCardCount);
            // The id is read again because the window may have changed it: either a card remains
            // to be displayed or the view is emptied.
            if (ShownCardId != 0 && ShownCardId != -1) {
                EXE_DataDisp(ShownCardId, ShownCardFoldStr);
            } else {
                FaceBackSet(-1);
                EXE_NoDataDisp(1);
            }
            return;
        }
    } else if (ViewMode != 2) {
        // Outside the card view the focused control decides what is deleted. Focus elsewhere
        // deletes nothing.
        Control* active = f.activeControl();
        const std::string name = active ? active->name() : std::string();
        TreeView& tree = f.get<TreeView>("tvTreeView");
        if (name == "tvTreeView") {
            Node* n = tree.selectedItem();
            // The first node and the desktop folder are ruled out before the question is asked.
            if (n && n->index() != 1 && n->tag != kDesktopFoldStr && ErrMsg_Show(8011, 2, kDeleteProc) != kAnswerNo) {
                // The deleted folder's parent is opened after it (the tree selects nothing once
                // the selected node is gone): the views must not keep showing its cards.
                const Node* parent = n->parent();
                // Index and tag are copied now, since the node pointers may be dead once the
                // window has deleted the folder.
                const int32_t parentIndex = parent ? parent->index() : 1;
                const std::string parentTag = parent ? parent->tag : std::string(kDesktopFoldStr);
                handOver(w, 1, "tvTreeView", nullptr);
                NowFoldIndex = 0;
                NowFoldStr.clear();
                Node* next = tree.selectedItem();
                if (!next) {
                    next = tree.node(parentIndex);
                    // An index alone could name another node after the deletion, so the tag must
                    // match too. If node 5 was the parent but now bears a different tag, the first
                    // node is opened.
                    if (!next || next->tag != parentTag)
                        next = tree.node(1);
                }
                openNode(w, next);
            }
        } else if (name == "lvListView" || name == "picSamnView" || name == "kpkvSamn") {
            ListView& list = f.get<ListView>("lvListView");
            int16_t folders = 0, cards = 0;
            if (LvwGetSelCount(list, folders, cards) > 0) {
                const int16_t question = folders < 1 ? 8012 : cards >= 1 ? 8013 : 8011;
                const int16_t questionError = folders < 1 ? 6 : cards >= 1 ? 4 : 5;
                if (ErrMsg_Show(question, questionError, kDeleteProc) != kAnswerNo) {
                    // A selection that fails the desktop check is refused as a whole; its other
                    // items are not deleted either.
                    const int16_t desk = LvwDesktopSelCheck(list, tree);
                    if (desk == -1)
                        ErrMsg_Show(8020, 7, kDeleteProc);
                    else if (desk != 0)
                        ErrMsg_Show(kMsgUnexpected, 8, kDeleteProc);
                    else
                        handOver(w, 1, name, nullptr);
                }
            }
        }
    }
    // Also reached after a refusal or a no; a completed delete in the card view has returned
    // above.
    refreshViews(w, 14, kDeleteProc);
}

// Sets the picture paths of the existing thumbnails again, where refreshViews rebuilds them:
// deleting images removes no cards or folders.
void samnRefresh(FrmNinshiki_Main& w, const char* proc)
{
    if (ViewMode != 1)
        return;
    Form& f = w.form();
    ListView& list = f.get<ListView>("lvListView");
    if (SamnPictPathSet(SamnTiles(f), SamnShown, list) != 0)
        ErrMsg_Show(kMsgUnexpected, 9, proc);
}

// ｲﾒｰｼﾞの削除: the images of the shown card, or of the chosen folders and cards.
void deleteImages(FrmNinshiki_Main& w)
{
    static const char* const proc = "mnuNin_D_DeleteImage_Click";
    NinBusy busy(proc);
    if (DbReadOnly == -1) {
        ErrMsg_Show(2910, 0, proc);
        return;
    }
    Form& f = w.form();
    // The card view needs no selection: the shown card is meant, and its display is cleared here
    // afterwards.
    if (ViewMode == 2) {
        if (ErrMsg_Show(8016, 0, proc) == kAnswerNo)
            return;
        handOver(w, 3, "", nullptr);
        RifClear();
        EXE_ImageClear();
        FaceBackSet(-1);
        return;
    }
    Control* active = f.activeControl();
    const std::string name = active ? active->name() : std::string();
    if (name == "tvTreeView") {
        Node* n = f.get<TreeView>("tvTreeView").selectedItem();
        if (!n || n->index() == 1 || ErrMsg_Show(8022, 0, proc) == kAnswerNo)
            return;
        handOver(w, 3, "tvTreeView", nullptr);
    } else if (name == "lvListView" || name == "picSamnView" || name == "kpkvSamn") {
        int16_t folders = 0, cards = 0;
        if (LvwGetSelCount(f.get<ListView>("lvListView"), folders, cards) <= 0)
            return;
        const int16_t question = folders < 1 ? 8014 : cards > 0 ? 8023 : 8022;
        if (ErrMsg_Show(question, 0, proc) == kAnswerNo)
            return;
        handOver(w, 3, name, nullptr);
    } else {
        // Unlike deleteCommand, focus on any other control ends without a refresh.
        return;
    }
    samnRefresh(w, proc);
}

// ｲﾒｰｼﾞの全削除: every card image of the database.
void deleteAllImages(FrmNinshiki_Main& w)
{
    static const char* const proc = "mnuNin_D_DeleteImageAll_Click";
    NinBusy busy(proc);
    if (DbReadOnly == -1) {
        ErrMsg_Show(2910, 0, proc);
        return;
    }
    if (ErrMsg_Show(8015, 0, proc) == kAnswerNo)
        return;
    // Kind 4 covers the whole database, so neither source nor target is given.
    handOver(w, 4, "", nullptr);
    Form& f = w.form();
    if (ViewMode == 2) {
        EXE_ImageClear();
        FaceBackSet(-1);
        return;
    }
    TreeView& tree = f.get<TreeView>("tvTreeView");
    // With no open folder the lookup gives null and 0 children are passed on.
    Node* open = tree.node(NowFoldIndex);
    if (int16_t st = LvwImageAllDelete(f.get<ListView>("lvListView"), int16_t(open ? open->children() : 0), CurDataFld,
                                       MainDb);
        st != 0) {
        // A failure here is reported but does not stop the thumbnail refresh, as the images have
        // already been handed over for deletion.
        KpDB_ErrMsg(0, st, DbLastError, proc, 1);
        ErrMsg_Show(8056, 7, proc);
    }
    samnRefresh(w, proc);
}

} // namespace

// Wires the tree's drag: a press arms it, a move starts it, dragOver marks a target and dragDrop
// acts on it. The handlers keep references to w and its tree, so both must outlive them.
void NinMoveDel_Install(FrmNinshiki_Main& w)
{
    TreeView& tree = w.form().get<TreeView>("tvTreeView");
    tree.on.mouseDown = [&tree](Control&, int, int, int x, int y) {
        tree.setDropHighlight(nullptr);
        g_treeDrag = {};
        try {
            // A read-only database never arms a drag, so no move can begin from the tree.
            if (DbReadOnly == -1)
                return;
            if (Node* n = tree.hitTest(x, y); n && NinTreeDragArms(n->tag, false)) {
                g_treeDrag.armed = true;
                g_treeDrag.tag = n->tag;
                g_treeDrag.index = n->index();
            }
        } catch (const std::exception&) {
            g_treeDrag = {};
        }
    };
    tree.on.mouseMove = [&tree](Control&, int button, int, int, int) {
        // The last test keeps further mouse moves from starting a drag that is already running.
        if (button != kLeftButton || !g_treeDrag.armed || tree.form().dragSource())
            return;
        if (Node* n = tree.node(g_treeDrag.index)) {
            // Depth is worked out when the drag begins, not at the press, and must be set before
            // the drop checks the level limit.
            g_treeDrag.depth = NinRankWide(levelOf(*n), GetNodeLastRank(*n));
            tree.drag(kDragBegin);
        }
    };
    tree.on.mouseUp = [](Control&, int, int, int, int) {
        g_treeDrag.armed = false;
        g_treeDrag.tag.clear();
    };
    tree.on.dragOver = [&w](Control&, Control& source, int x, int y, int) { treeDragOver(w, source, x, y); };
    tree.on.dragDrop = [&w](Control&, Control& source, int, int) { treeDragDrop(w, source); };
    tree.on.gotFocus = [&tree](Control&) { tree.setDropHighlight(nullptr); };
    tree.on.lostFocus = [&tree](Control&) { tree.setDropHighlight(nullptr); };
    // Opening a folder disarms a tree drag.
    auto open = tree.nodeClick;
    // The handler found at installation is wrapped, not replaced, so it has to be set before this
    // function is called.
    tree.nodeClick = [open](TreeView& t, Node& n) {
        g_treeDrag.armed = false;
        g_treeDrag.tag.clear();
        if (open)
            open(t, n);
    };
}

bool NinMoveDelCommand_Run(FrmNinshiki_Main& w, const std::string& name, int)
{
    if (name == "mnuNin_D_FoldDataDelete")
        deleteCommand(w);
    else if (name == "mnuNin_D_DeleteImage")
        deleteImages(w);
    else if (name == "mnuNin_D_DeleteImageAll")
        deleteAllImages(w);
    else
        return false;
    // True means the name was one of these commands, even if it was refused or answered with no.
    return true;
}
