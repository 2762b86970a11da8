/*
 * Runs one folder or card operation behind a modal progress window: a move, a delete, or a delete
 * of images, on a selection or on the whole database. Loading the form picks the texts for
 * MvDelMode and starts a timer; its tick runs the operation and then unloads the form. What to act
 * on comes from shared view state such as ActiveView, ViewMode, NowFoldIndex and the drag values,
 * which must be set beforehand. The operations change the database first and then bring the tree
 * and list in line. Removing nodes can shift the indexes of others, so stored indexes are renewed
 * from node pointers.
 */
#include "card/views/frmmovedel.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_foldfld.h"
#include "card/database/kpdb_foldmove.h"
#include "card/database/kpdb_record.h"
#include "card/database/kpdb_status.h"
#include "card/frame/errmsg.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/imagefiles.h"
#include "card/views/mdlexpro.h"
#include "card/views/mdllistview.h"
#include "card/views/mdltreeview.h"

#include <exception>
#include <iterator>

using namespace kv::ui::forms;

namespace {

// Sizes are kept in twips and divided for the client area: 4290 / 15 = 286 pixels wide, 1425 / 15
// = 95 high, and 1350 / 15 = 90 for the short form.
constexpr int kMvDelTwipsPerPixel = 15;
constexpr int kMvDelWidth = 4290, kMvDelHeight = 1425, kMvDelShortHeight = 1350;
constexpr int kMvDelTimer = 500;
constexpr int kMvDelKeyF1 = 112;

constexpr const char* kProcDrag = "tvTreeView_DragDrop";
constexpr const char* kProcDelete = "mnuNin_D_FoldDataDelete_Click";
constexpr const char* kProcAllDelete = "mnuNin_D_DeleteDataAll_Click";
constexpr const char* kProcImage = "mnuNin_D_DeleteImage_Click";
constexpr const char* kProcAllImage = "mnuNin_D_DeleteImageAll_Click";
constexpr const char* kProcSamn = "SamnViewSet";

constexpr int16_t kMsgFoldDelete = 8052;
constexpr int16_t kMsgCardDelete = 8053;
constexpr int16_t kMsgFoldMove = 8054;
constexpr int16_t kMsgCardMove = 8055;
constexpr int16_t kMsgImageDelete = 8056;
constexpr int16_t kMsgProgram = 9999;
constexpr int16_t kMvDelRead = 0, kMvDelWrite = 1;

struct MvDelModeText {
    const char* caption;
    const char* comment;
    bool shortForm;
};
// Indexed by MvDelMode, so the order must match the cases in timer(). The short form hides the
// progress bar, as the two whole-database operations report no progress.
const MvDelModeText kMvDelModes[] = {
    {"移動処理中", "移動処理を行っています。", false},
    {"削除処理中", "削除処理を行っています。", false},
    {"削除処理中", "全削除処理を行っています。", true},
    {"ｲﾒｰｼﾞ削除処理中", "ｲﾒｰｼﾞの削除処理を行っています。", false},
    {"ｲﾒｰｼﾞ削除処理中", "ｲﾒｰｼﾞの全削除処理を行っています。", true},
};

// A failing database call: the layer's message (place dbPlace), then the operation's own.
void mvdReport(int16_t status, int16_t dbPlace, int16_t message, int16_t place, const char* proc,
            int16_t mode = kMvDelRead)
{
    // A dbPlace of 0 leaves out the database layer's message and a message of 0 leaves out the
    // operation's, so a caller can show either one, or both in this order.
    if (dbPlace > 0)
        KpDB_ErrMsg(mode, status, DbLastError, proc, dbPlace);
    if (message > 0)
        ErrMsg_Show(message, place, proc);
}

// The desktop folder is known by its key: another folder may carry its name.
bool mvdIsDesktop(const Node* n) { return n && n->tag == kDesktopFoldStr; }
// An item's tag is a slash-separated list: part 1 is the kind and, for a folder, part 2 is the
// index of its node in the tree.
bool mvdIsFolderItem(const ListItem& it) { return KpDB_SlashVal(it.tag, 1) == kLvwKindFolder; }

// The first selected leading folder item other than the desktop folder, whose selection is
// cleared on the way; 0 when none.
int firstSelectedFolder(ListView& list, TreeView& tree)
{
    // Relies on folder items standing ahead of the cards: the scan ends at the first item that is
    // not a folder.
    for (int i = 1; i <= list.count() && mvdIsFolderItem(*list.item(i)); ++i) {
        ListItem& it = *list.item(i);
        if (!it.selected())
            continue;
        if (mvdIsDesktop(tree.node(KpDB_SlashVal(it.tag, 2)))) {
            list.setSelected(it, false);
            continue;
        }
        return i;
    }
    return 0;
}

void deleteShownFiles(const std::string& image)
{
    if (!image.empty())
        KpDB_ImgFilesDelete(MainDb, GetDbFolder(), image);
}

} // namespace

// Keeps references to the tree, list and cover, which must therefore outlive the form. The timer
// stays off until formLoad has set the position and texts.
FrmMoveDel_Main::FrmMoveDel_Main(TreeView& tree, ListView& list, PictureBox& cover)
    : Form("frmMoveDel_Main"),
      m_tree(tree),
      m_list(list),
      m_cover(cover),
      m_image(add<PictureBox>("Image1")),
      m_comment(add<Panel3D>("sspnlComment")),
      m_bar(add<ProgressBar>("pgrMvDelbar")),
      m_timer(add<Timer>("timMvDel"))
{
    setFixedDialog(true);
    setKeyPreview(true);
    setClientSize(kMvDelWidth / kMvDelTwipsPerPixel, kMvDelHeight / kMvDelTwipsPerPixel);
    m_image.move(8, 10, 32, 32);
    m_comment.move(48, 10, 226, 32);
    m_comment.setCaption(kMvDelModes[0].comment);
    m_bar.move(8, 54, 266, 16);
    m_bar.setRange(0, 100);
    m_timer.setInterval(kMvDelTimer);
    m_timer.setEnabled(false);
    m_timer.on.timer = [this](Control&) { timer(); };
    on.load = [this](Form&) { formLoad(); };
    // F1 without shift keys opens no help while the operation runs.
    on.keyDown = [](Form&, int& keyCode, int shift) {
        if (keyCode == kMvDelKeyF1 && shift == 0)
            keyCode = 0;
    };
}

void FrmMoveDel_Main::formLoad()
{
    try {
        const int w = kMvDelWidth, h = kMvDelHeight;
        // Centres the window on the main window: the middle of NinMainRect less half of this
        // form's own size, in twips.
        moveTwips(NinMainRect.left + NinMainRect.width / 2 - w / 2, NinMainRect.top + NinMainRect.height / 2 - h / 2);
        if (MvDelMode >= 0 && MvDelMode < int16_t(std::size(kMvDelModes))) {
            const MvDelModeText& m = kMvDelModes[MvDelMode];
            setCaption(m.caption);
            m_comment.setCaption(m.comment);
            if (m.shortForm) {
                setClientSize(kMvDelWidth / kMvDelTwipsPerPixel, kMvDelShortHeight / kMvDelTwipsPerPixel);
                m_bar.setVisible(false);
            }
        }
    } catch (const std::exception&) {
        // With mode -1 the tick matches no case, so the form just closes without running an
        // operation.
        MvDelMode = -1;
    }
    // Started even after a failure above, because the tick is what unloads the form.
    m_timer.setEnabled(true);
}

void FrmMoveDel_Main::timer()
{
    // Stopped first: the operations call doEvents, and another tick arriving there would start the
    // same operation again inside the running one.
    m_timer.setEnabled(false);
    try {
        switch (MvDelMode) {
        case 0: FoldDataMove(m_tree, m_list); break;
        case 1: FoldDataDelete(m_tree, m_list); break;
        case 2: FoldDataAllDelete(m_tree, m_list); break;
        case 3: FoldDataImageDelete(m_tree, m_list); break;
        case 4: FoldDataAllImageDelete(m_tree, m_list); break;
        default: break;
        }
    } catch (const std::exception&) {
        // Every failure was reported inside the operation.
    }
    unload();
}

// Moves one folder in the database and adds its nodes below target. The old nodes stay in the
// tree, and the caller removes them. False means that the source node is missing or the database
// move failed. A failure to add the nodes is reported but still gives true, because the folder has
// already moved in the database.
bool FrmMoveDel_Main::moveFolder(TreeView& tree, Node& target, int32_t source, const std::string& sourceKey,
                                 int32_t& newIndex, int16_t& added)
{
    Node* src = tree.node(int(source));
    if (!src)
        return false;
    const std::string name = MakeNodeName(target.children(), target.child(), 0, src->text);
    int32_t newId = 0;
    if (int16_t st = TreeFoldMove(tree, target.tag, source, sourceKey, newId, MainDb, name)) {
        mvdReport(st, 7, kMsgFoldMove, 8, kProcDrag);
        return false;
    }
    setProgress(80);
    added = 0;
    newIndex = 0;
    if (int16_t st = TreeAddFoldNodes(tree, MainDb, target.index(), added, 1, newId, newIndex))
        mvdReport(st, 9, kMsgFoldMove, 10, kProcDrag);
    return true;
}

// Moves either the one folder dragged in the tree or the items selected in the list to DropNode.
// In the list case folders go first, one at a time, and the cards follow in a single call. Returns
// 0 when done and -1 on a failure; folders moved before the failure stay moved.
int16_t FrmMoveDel_Main::FoldDataMove(TreeView& tree, ListView& list)
{
    try {
        Node* target = tree.node(int(DropNode));
        if (!target)
            return -1;
        if (ActiveView == "tvTreeView") {
            setProgress(20);
            int32_t newIndex = 0;
            int16_t added = 0;
            if (!moveFolder(tree, *target, DragFoldIndex, DragFoldStr, newIndex, added))
                return -1;
            if (NowFoldIndex != 1)
                if (Node* cur = tree.node(int(NowFoldIndex)))
                    cur->setImage(kPicClosed);
            // The pointer is taken before the old nodes are removed, because the removal can shift
            // the index. If the new node is number 20 and three nodes ahead of it go,
            // moved->index() gives 17.
            Node* moved = newIndex > 0 ? tree.node(int(newIndex)) : nullptr;
            tree.remove(tree.node(int(DragFoldIndex)));
            MovedFoldIndex = moved ? moved->index() : newIndex - added;
            setProgress(100);
            return 0;
        }
        Node* cur = tree.node(int(NowFoldIndex));
        if (!cur)
            return -1;
        int16_t folders = 0, cards = 0;
        const int16_t total = LvwGetSelCount(list, folders, cards);
        int32_t done = 0;
        bool movedFolder = false;
        // The count in folders does not change here; the loop ends when no selected folder is
        // found. Each pass searches from the top again, since removing an item shifts the
        // positions after it.
        while (folders > 0) {
            if (total > 0)
                setProgress(int(done * 100 / total));
            const int i = firstSelectedFolder(list, tree);
            if (i == 0)
                break;
            const int32_t source = KpDB_SlashVal(list.item(i)->tag, 2);
            Node* src = tree.node(int(source));
            if (!src)
                return -1;
            int32_t newIndex = 0;
            int16_t added = 0;
            if (!moveFolder(tree, *target, source, src->tag, newIndex, added))
                return -1;
            list.remove(i);
            tree.remove(tree.node(int(source)));
            // The remaining folder items name their nodes by index, and the removal may have
            // shifted those, so the tags are renewed before the next pass reads one.
            LvwFoldTagRefresh(list, cur);
            ++done;
            movedFolder = true;
            doEvents();
        }
        // The current folder is still the same node, but nodes added or removed ahead of it may
        // have changed its index.
        if (movedFolder) {
            NowFoldIndex = cur->index();
            NowFoldStr = cur->tag;
        }
        if (cards > 0) {
            // The bar, total and done go along so that progress carries on from the folders: with
            // 2 folders and 6 cards, the cards start at 2 of 8, or 25 percent.
            const int16_t st = LvwCardMove(list, int16_t(cur->children()), CurDataFld, target->tag, -1, MainDb,
                                           target->text, CardCommon.NAMECHECK == 1 ? -1 : 0, &m_bar, total, done);
            if (st) {
                // A failed card move is a failed move, not a failed delete.
                mvdReport(st, 8, kMsgCardMove, 9, kProcDelete);
                return -1;
            }
            LvwFill(list, cur, CurDataFld, 0, m_cover);
        }
        setProgress(100);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Deletes the card on display, the folder selected in the tree, or the items selected in the list,
// depending on ViewMode and then ActiveView. A refused or failed delete in the tree case still
// returns 0; the failure has been reported by then.
int16_t FrmMoveDel_Main::FoldDataDelete(TreeView& tree, ListView& list)
{
    try {
        if (ViewMode == 2) {
            setProgress(20);
            if (Expro_CurrentDataDelete(MainDb, CurDataFld, ShownCardId) != 0)
                mvdReport(0, 0, kMsgCardDelete, 1, kProcDelete);
            setProgress(80);
            // After the delete CurDataFld describes the card to show next, so the display values
            // are taken from it.
            ShownCardId = CurDataFld.CardId;
            ShownCardPos = CurDataFld.RecPos;
            ShownCardCount = CurDataFld.RecCount;
            setProgress(100);
            return 0;
        }
        if (ActiveView == "tvTreeView") {
            Node* n = tree.selectedItem();
            // The root, node 1, and the desktop folder are not deleted; asking for it is no error.
            if (!n || n->index() == 1 || mvdIsDesktop(n))
                return 0;
            setProgress(20);
            const int16_t st = KpDB_FoldFldDeleteExpro(MainDb, n->tag);
            setProgress(80);
            if (st) {
                mvdReport(0, 0, kMsgFoldDelete, 3, kProcDelete);
                return 0;
            }
            // The node of the folder that was deleted.
            tree.remove(n);
            // The selected folder is gone, so no folder is current until another one is chosen.
            NowFoldIndex = 0;
            NowFoldStr.clear();
            setProgress(100);
            return 0;
        }
        // The thumbnail views share the selection of the card list, so all three names lead to the
        // same code.
        if (ActiveView != "lvListView" && ActiveView != "picSamnView" && ActiveView != "kpkvSamn")
            return 0;
        Node* cur = tree.node(int(NowFoldIndex));
        if (!cur)
            return -1;
        int16_t folders = 0, cards = 0;
        const int16_t total = LvwGetSelCount(list, folders, cards);
        // Leaving here on an empty selection also keeps the percentage below from dividing by
        // zero.
        if (total == 0)
            return -1;
        int32_t done = 0;
        bool deletedFolder = false;
        while (folders > 0) {
            setProgress(int(done * 100 / total));
            const int i = firstSelectedFolder(list, tree);
            if (i == 0)
                break;
            Node* n = tree.node(KpDB_SlashVal(list.item(i)->tag, 2));
            if (!n)
                return -1;
            // The database goes first: on a failure the item and its node stay visible. Folders
            // deleted in earlier passes are not restored.
            if (KpDB_FoldFldDeleteExpro(MainDb, n->tag) != 0) {
                mvdReport(0, 0, kMsgFoldDelete, 9, kProcDelete);
                return -1;
            }
            list.remove(i);
            tree.remove(n);
            LvwFoldTagRefresh(list, tree.selectedItem());
            ++done;
            deletedFolder = true;
            doEvents();
        }
        if (deletedFolder) {
            NowFoldIndex = cur->index();
            NowFoldStr = cur->tag;
            // The card step below takes its child count from the selected node, so that node is
            // expected to be the current folder.
            if (tree.selectedItem() != cur)
                mvdReport(0, 0, kMsgProgram, 10, kProcSamn);
        }
        if (cards > 0) {
            Node* sel = tree.selectedItem();
            const int16_t st = LvwCardDelete(list, int16_t(sel ? sel->children() : 0), CurDataFld, MainDb, -1, &m_bar,
                                             total, done);
            if (st) {
                mvdReport(st, 12, kMsgCardDelete, 13, kProcDelete);
                return -1;
            }
            LvwFill(list, cur, CurDataFld, 0, m_cover);
        }
        setProgress(100);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Deletes all cards and then all folders in one transaction, so a failure in either step, or in
// the commit, rolls both back. The list parameter is unused; only the tree is rebuilt.
int16_t FrmMoveDel_Main::FoldDataAllDelete(TreeView& tree, ListView&)
{
    try {
        if (int16_t st = KpDB_BeginTrans(MainDb)) {
            mvdReport(st, 2, 0, 0, kProcAllDelete, kMvDelWrite);
            return -1;
        }
        const std::string folder = GetDbFolder();
        if (int16_t st = KpDB_AllDataDelete(MainDb, folder)) {
            mvdReport(st, 3, kMsgFoldDelete, 4, kProcAllDelete);
            KpDB_Rollback(MainDb);
            return -1;
        }
        if (int16_t st = KpDB_AllFoldDelete(MainDb)) {
            mvdReport(st, 5, kMsgCardDelete, 6, kProcAllDelete);
            KpDB_Rollback(MainDb);
            return -1;
        }
        if (int16_t st = KpDB_CommitTrans(MainDb)) {
            mvdReport(st, 7, 0, 0, kProcAllDelete);
            KpDB_Rollback(MainDb);
            return -1;
        }
        // From here on the deletion is committed. A failure to rebuild the tree is reported, but
        // the result stays 0.
        KpDB_FoldCount(MainDb, 0);
        if (TreeCreate(MainDb, tree) != 0)
            mvdReport(0, 0, kMsgProgram, 8, kProcAllDelete);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Deletes images but keeps cards and folders. The scope is chosen as for a delete: the card on
// display, the selected tree folder, or the selection in the list.
int16_t FrmMoveDel_Main::FoldDataImageDelete(TreeView& tree, ListView& list)
{
    try {
        if (ViewMode == 2) {
            setProgress(20);
            std::string old;
            // A transaction that could not be started is turned into -1, so it takes the same
            // failure path as a failed image step.
            const int16_t st = KpDB_BeginTrans(MainDb) ? int16_t(-1) : KpDB_DataFldGetImageChk(CurDataFld, "", old);
            setProgress(80);
            // The commit is tried only when st is 0, because the || stops at a failed step.
            if (st || KpDB_CommitTrans(MainDb)) {
                KpDB_Rollback(MainDb);
                mvdReport(st, 1, kMsgImageDelete, 2, kProcImage);
                return -1;
            }
            // The files go only after the commit; had they gone earlier, a rollback would leave a
            // record naming an image that no longer exists.
            deleteShownFiles(old);
            setProgress(100);
            return 0;
        }
        Node* cur = tree.node(int(NowFoldIndex));
        if (ActiveView == "tvTreeView") {
            Node* n = tree.selectedItem();
            if (!n)
                return 0;
            setProgress(20);
            const int16_t st = KpDB_FoldImgDeleteExpro(MainDb, n->tag);
            setProgress(80);
            if (st)
                mvdReport(0, 0, kMsgImageDelete, 3, kProcDelete);
            else
                setProgress(100);
            if (cur)
                if (int16_t r = LvwImageAllDelete(list, int16_t(cur->children()), CurDataFld, MainDb))
                    mvdReport(r, 1, kMsgImageDelete, 7, kProcAllImage);
            return 0;
        }
        if (ActiveView != "lvListView" && ActiveView != "picSamnView" && ActiveView != "kpkvSamn")
            return 0;
        int16_t folders = 0, cards = 0;
        const int16_t total = LvwGetSelCount(list, folders, cards);
        if (total == 0)
            return -1;
        int32_t done = 0;
        // One forward pass is enough, as no item or node is removed and the positions and tags
        // stay valid. The desktop folder is not skipped here, since the folder itself remains.
        for (int i = 1; i <= list.count() && mvdIsFolderItem(*list.item(i)); ++i) {
            if (!list.item(i)->selected())
                continue;
            Node* n = tree.node(KpDB_SlashVal(list.item(i)->tag, 2));
            if (!n || KpDB_FoldImgDeleteExpro(MainDb, n->tag) != 0) {
                mvdReport(0, 0, kMsgImageDelete, 9, kProcDelete);
                return -1;
            }
            ++done;
            setProgress(int(done * 100 / total));
            doEvents();
        }
        if (cards > 0 && cur)
            if (int16_t st = LvwCardImageDelete(list, int16_t(cur->children()), CurDataFld, MainDb, -1, &m_bar, total,
                                                done))
                mvdReport(st, 1, kMsgImageDelete, 7, kProcImage);
        setProgress(100);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// Clears all images in one transaction, rolled back if a step fails. Tree and list go unused
// because no folder or card disappears.
int16_t FrmMoveDel_Main::FoldDataAllImageDelete(TreeView&, ListView&)
{
    try {
        if (int16_t st = KpDB_BeginTrans(MainDb)) {
            mvdReport(st, 1, 0, 0, kProcAllImage);
            KpDB_Rollback(MainDb);
            return -1;
        }
        if (int16_t st = KpDB_AllImgDelete(MainDb, GetDbFolder())) {
            mvdReport(st, 2, kMsgImageDelete, 3, kProcAllImage);
            KpDB_Rollback(MainDb);
            return -1;
        }
        if (int16_t st = KpDB_CommitTrans(MainDb)) {
            mvdReport(st, 4, kMsgImageDelete, 5, kProcAllImage);
            KpDB_Rollback(MainDb);
            return -1;
        }
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// The form can live on the stack because showModal returns only once the form has closed.
// MvDelMode and the view state have to be set before this call.
void MoveDelForm_ShowModal(TreeView& tree, ListView& list, PictureBox& cover)
{
    FrmMoveDel_Main form(tree, list, cover);
    form.showModal();
}
