/*
 * Builds the folder tree of the card database and answers questions about its nodes. TreeCreate
 * adds the root, and TreeAddFoldNodes then reads one level of folders at a time and calls itself
 * for each folder found. The folder key in a node's tag carries the data along: its level and id
 * choose the next database view, and the rank functions and TreeFoldMove work from the same keys.
 * Searches, name checks and TreeCopy use only the nodes, and copies are tagged with source indexes
 * instead of keys. TreeFoldMove changes only the database, so the caller must bring the tree into
 * line afterwards.
 */
#include "card/views/mdltreeview.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_foldfld.h"
#include "card/database/kpdb_foldmove.h"
#include "card/database/kpdb_status.h"
#include "card/frame/viewstate.h"
#include "card/q7rmcvbf/q7rmcvbf.h"

#include <QPainter>
#include <QPolygonF>

#include <exception>
#include <vector>

using kv::ui::forms::kTvwChild;
using kv::ui::forms::Node;
using kv::ui::forms::TreeView;

namespace {

constexpr const char* kFieldFoldId = "ｷｬﾋﾞﾈｯﾄID";
constexpr const char* kFieldFoldName = "ｷｬﾋﾞﾈｯﾄ名";

// The first field of a folder key is its level, so "2/1/5/0/0/0" gives 2 and the root gives 0.
// Nodes made by TreeCopy have a plain index as tag, so their ranks are not folder levels.
int32_t tagRank(const std::string& tag) { return KpDB_SlashVal(tag, 1); }

Node* firstSibling(const Node& n)
{
    if (n.parent())
        return n.parent()->child();
    // Top nodes: the first top node of the tree.
    const Node* p = &n;
    while (p->previous())
        p = p->previous();
    return const_cast<Node*>(p);
}

// Depth first from the root, each node before its children, siblings in order.
template <class Pred>
Node* findDepthFirst(Node* n, const Pred& pred)
{
    if (!n)
        return nullptr;
    if (pred(*n))
        return n;
    for (Node* c = n->child(); c; c = c->next())
        if (Node* hit = findDepthFirst(c, pred))
            return hit;
    return nullptr;
}

// Searches node 1 and its descendants only; further top nodes are not visited. index keeps its old
// value unless the result is 1.
int16_t searchTree(const TreeView& tree, int32_t& index, const std::function<bool(const Node&)>& pred)
{
    if (tree.count() == 0)
        return -1;
    Node* hit = findDepthFirst(tree.node(1), pred);
    if (!hit)
        return 0;
    index = hit->index();
    return 1;
}

// A folder of the suite's pictures, 16 x 16: the tab, the back and, for an open folder, the
// front flap tilted open.
QImage folderPicture(bool open)
{
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size has uninitialised pixels, so it must be filled before painting.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor ink(110, 80, 10), back(230, 180, 40), front(250, 215, 90);
    p.setPen(QPen(ink, 1));
    p.setBrush(back);
    // Corners at half pixels put the one-pixel outline on pixel centres; whole coordinates would
    // smear it over two pixels when antialiased. The back is drawn first because the flap has to
    // cover it.
    p.drawPolygon(QPolygonF({QPointF(1.5, 3.5), QPointF(6.5, 3.5), QPointF(7.5, 5), QPointF(14.5, 5),
                             QPointF(14.5, 13.5), QPointF(1.5, 13.5)}));
    p.setBrush(front);
    if (open)
        p.drawPolygon(QPolygonF({QPointF(3.5, 7.5), QPointF(15.5, 7.5), QPointF(13.5, 13.5), QPointF(1.5, 13.5)}));
    else
        p.drawRect(QRectF(1.5, 6.5, 13, 7));
    return img;
}

// The card box at the top of the tree: a drawer with cards standing in it.
QImage rootPicture()
{
    QImage img(16, 16, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setPen(QPen(QColor(32, 32, 32), 1));
    p.setBrush(QColor(250, 245, 225));
    p.drawRect(QRectF(3.5, 1.5, 9, 7));
    p.drawRect(QRectF(2.5, 3.5, 11, 6));
    p.setBrush(QColor(30, 80, 200));
    p.drawRect(QRectF(1.5, 8.5, 13, 6));
    p.setBrush(QColor(250, 245, 225));
    p.drawRect(QRectF(6.5, 10.5, 3, 2));
    return img;
}

// The folder pictures by their numbers (kPicClosed, kPicOpen, kPicRoot), given to a tree before
// its first node.
void ensurePictures(TreeView& tree)
{
    // A tree that already has pictures keeps them, so this can run before every added node.
    if (!tree.imageList().empty())
        return;
    // Picture numbers are 1-based and the root's is 4, so the list has four slots and number 3
    // stays a null image.
    std::vector<QImage> images(static_cast<std::size_t>(kPicRoot));
    images[std::size_t(kPicClosed - 1)] = folderPicture(false);
    images[std::size_t(kPicOpen - 1)] = folderPicture(true);
    images[std::size_t(kPicRoot - 1)] = rootPicture();
    tree.setImageList(std::move(images));
}

// Adds each copy before descending, since its children need it as their parent. Expects to be
// started with a source node and the copy already made of it. A failed add ends the whole
// recursion with -1 and leaves the nodes copied so far.
int16_t copyChildren(TreeView& target, const Node& source, Node& copy, const Node* wanted, int32_t& outIndex)
{
    for (Node* c = source.child(); c; c = c->next()) {
        Node* n = target.add(&copy, kTvwChild, {}, c->text, kPicClosed);
        if (!n)
            return -1;
        n->tag = std::to_string(c->index());
        if (c == wanted)
            outIndex = n->index();
        if (copyChildren(target, *c, *n, wanted, outIndex))
            return -1;
    }
    return 0;
}

} // namespace

QImage TreeFolderPicture(bool open) { return folderPicture(open); }

void TreeClear(TreeView& tree)
{
    tree.setTag("");
    tree.clear();
}

// For a top node both picture and relative are ignored. A child whose relative does not exist
// gives 0, which cannot be mistaken for an index because those start at 1.
int32_t TreeAddNode(TreeView& tree, int16_t relationship, const std::string& text, const std::string& tag,
                    int16_t picture, int32_t relative)
{
    Node* n = nullptr;
    ensurePictures(tree);
    if (relationship == kTvwChild) {
        Node* rel = tree.node(relative);
        if (!rel)
            return 0;
        n = tree.add(rel, kTvwChild, {}, text, picture);
    } else {
        n = tree.add(nullptr, kv::ui::forms::kTvwLast, {}, text, kPicRoot);
    }
    if (!n)
        return 0;
    n->tag = tag;
    return n->index();
}

// The tree is cleared first, so a failure leaves it only as far as it was built. NowFoldIndex,
// NowFoldStr and the selection are set last, after every folder has loaded.
int16_t TreeCreate(KpDbBase& db, TreeView& tree)
{
    try {
        TreeClear(tree);
        const int32_t root = TreeAddNode(tree, 0, kTreeRootText, kTreeRootTag, kPicRoot, 0);
        if (root < 1)
            return -1;
        {
            // Opened only to see whether level 1 has a folder, and closed before TreeAddFoldNodes
            // opens the same level. None at all counts as failure, as every database holds the
            // desktop folder.
            KpDbFoldFld view;
            if (int16_t st = KpDB_FoldFldOpen(view, db, 1, 0, 0))
                return st;
            const bool empty = view.RecCount == 0;
            KpDB_FoldFldClose(view);
            if (empty)
                return -1;
        }
        int16_t counter = 0;
        int32_t unused = 0;
        if (int16_t st = TreeAddFoldNodes(tree, db, root, counter, 0, 0, unused))
            return st;
        Node* r = tree.node(root);
        r->setExpanded(true);
        NowFoldIndex = root;
        NowFoldStr = r->tag;
        tree.setSelectedItem(r);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// In mode 1 the folder must be a direct child of parent; if it is not found the result is still 0
// and outIndex is untouched. counter is added to, never reset, so the caller sets its start value.
// Nodes added before an error stay in the tree.
int16_t TreeAddFoldNodes(TreeView& tree, KpDbBase& db, int32_t parent, int16_t& counter, int16_t mode,
                         int32_t foldId, int32_t& outIndex)
{
    Node* p = tree.node(parent);
    if (!p)
        return -1;
    const std::string parentTag = p->tag;
    const int32_t level = tagRank(parentTag);
    if (level >= kTreeMaxLevel)
        return 0;
    // The id of a folder stands one field after its level number: "2/1/5/0/0/0" has level 2, so
    // field 3 gives 5. For the root this reads field 1, which is 0, the parent id TreeCreate also
    // uses for level 1.
    const int32_t parentId = KpDB_SlashVal(parentTag, level + 1);

    KpDbFoldFld view;
    if (int16_t st = KpDB_FoldFldOpen(view, db, level + 1, parentId, 0))
        return st;
    // The folder records first: the recursion opens views of its own.
    struct Folder {
        int32_t id;
        std::string name;
    };
    std::vector<Folder> folders;
    kv::dao::Recordset& rs = *view.Rs;
    // With no records MoveFirst is skipped and the loop does not run, so a folder without
    // sub-folders is a success.
    int err = view.RecCount > 0 ? rs.MoveFirst() : 0;
    while (!err && view.RecCount > 0 && !rs.IsEOF()) {
        kv::dao::Value id, name;
        if ((err = rs.GetFieldValue(kFieldFoldId, id)) || (err = rs.GetFieldValue(kFieldFoldName, name)))
            break;
        folders.push_back({int32_t(id.toLong()), name.toText()});
        err = rs.MoveNext();
    }
    KpDB_FoldFldClose(view);
    if (err) {
        DbLastError = int16_t(err);
        return kKpEngineError;
    }

    for (const Folder& f : folders) {
        if (mode == 1 && f.id != foldId)
            continue;
        // The child's key must hold the next level, because the recursion reads its depth from the
        // tag and stops at level 3.
        const int32_t index = TreeAddNode(tree, kTvwChild, f.name, MakeChildFoldStr(parentTag, f.id), kPicClosed, parent);
        if (index < 1)
            return -1;
        ++counter;
        int32_t unused = 0;
        // Mode 0 here even when called with mode 1: the filter picks only the top folder, and
        // everything below it is added.
        if (int16_t st = TreeAddFoldNodes(tree, db, index, counter, 0, 0, unused))
            return st;
        if (mode == 1) {
            outIndex = index;
            return 0;
        }
    }
    return 0;
}

int32_t GetNodeLastRank(const Node& node)
{
    int32_t rank = tagRank(node.tag);
    if (node.child())
        for (Node* c = firstSibling(*node.child()); c; c = c->next())
            rank = std::max(rank, GetNodeLastRank(*c));
    return rank;
}

// An unknown key, a null node or a missing parent leaves the number at -1. "ParentBrothNum" also
// needs a grandparent, so it is -1 for the folders directly under the root.
NodeInfo GetNodeInfo(const Node* node, const std::string& key)
{
    NodeInfo r;
    if (!node)
        return r;
    const Node* parent = node->parent();
    if (key == "SrcIndex") {
        r.number = node->index();
    } else if (key == "SrcTag") {
        r.number = 0;
        r.text = node->tag;
    } else if (key == "SrcRank") {
        r.number = tagRank(node->tag);
    } else if (key == "ChildNum") {
        r.number = node->children();
    } else if (key == "ParentBrothNum") {
        if (parent && parent->parent())
            r.number = parent->parent()->children();
    } else if (key == "ParentIndex") {
        if (parent)
            r.number = parent->index();
    } else if (key == "ParentRank") {
        if (parent)
            r.number = tagRank(parent->tag);
    } else if (key == "BrothNum") {
        if (parent)
            r.number = parent->children();
    } else if (key == "LastRank") {
        r.number = GetNodeLastRank(*node);
    } else if (key == "RankWide") {
        // The number of levels the subtree spans: a level 1 folder whose deepest descendant is at
        // level 3 gives 3 - 1 + 1 = 3, and a folder without children gives 1.
        r.number = GetNodeLastRank(*node) - tagRank(node->tag) + 1;
    }
    if (r.number == -1)
        r.text.clear();
    return r;
}

int16_t TreeFoldMove(TreeView& tree, const std::string& targetFoldStr, int32_t movedIndex,
                     const std::string& movedFoldStr, int32_t& newId, KpDbBase& db, const std::string& name)
{
    const int32_t wide = GetNodeInfo(tree.node(movedIndex), "RankWide").number;
    const int32_t parentRank = tagRank(targetFoldStr);
    // A folder with one level of sub-folders has width 2: under a level 1 folder it reaches 2 + 1
    // = 3 and may move, under level 2 it would reach 4 and is refused. A null node gives width -1
    // and is refused too.
    if (wide < 1 || wide + parentRank > kTreeMaxLevel)
        return -1;
    // Stands outside the try block, since there is nothing to roll back when the transaction did
    // not start.
    if (int16_t st = KpDB_BeginTrans(db))
        return st;
    try {
        // A folder already one level below the target's level keeps its own level, as when
        // "2/1/5/0/0/0" goes under another level 1 folder. Any other move shifts the level of the
        // subtree and takes the second call.
        const int16_t st = tagRank(movedFoldStr) == parentRank + 1
                               ? KpDB_FoldMoveLevel(db, targetFoldStr, movedFoldStr, newId, name)
                               : KpDB_FoldMoveTree(db, targetFoldStr, movedFoldStr, newId, name);
        if (st) {
            KpDB_Rollback(db);
            return st;
        }
        if (int16_t c = KpDB_CommitTrans(db)) {
            KpDB_Rollback(db);
            return c;
        }
        return 0;
    } catch (const std::exception&) {
        KpDB_Rollback(db);
        return -1;
    }
}

// target must be a different tree from source, because it is emptied before source is read.
// Pictures are assigned afresh, root for top nodes and closed for the rest, and outIndex is
// unchanged when the wanted node is not met.
int16_t TreeCopy(TreeView& target, const TreeView& source, int32_t wanted, int32_t& outIndex)
{
    try {
        TreeClear(target);
        if (source.count() == 0)
            return -1;
        const Node* want = wanted ? source.node(wanted) : source.selectedItem();
        ensurePictures(target);
        for (Node* top : source.roots()) {
            Node* n = target.add(nullptr, kv::ui::forms::kTvwLast, {}, top->text, kPicRoot);
            if (!n)
                return -1;
            n->tag = std::to_string(top->index());
            if (top == want)
                outIndex = n->index();
            if (copyChildren(target, *top, *n, want, outIndex))
                return -1;
        }
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

int16_t SearchNodeTag(const TreeView& tree, const std::string& foldStr, int32_t& index)
{
    return searchTree(tree, index, [&](const Node& n) { return n.tag == foldStr; });
}

// Only siblings are checked for equal names, so the same name can occur in several folders; the
// first in depth-first order is returned.
int16_t SearchNodeText(const TreeView& tree, const std::string& name, int32_t& index)
{
    return searchTree(tree, index, [&](const Node& n) { return n.text == name; });
}

// own lets a node keep its name without clashing with itself. At most count siblings are compared,
// starting from the first, so a smaller count leaves the later ones unchecked. A null node means
// no siblings, and the name is free.
int16_t CheckNodeName(int32_t count, const Node* node, int32_t own, const std::string& name)
{
    if (!node)
        return 0;
    Node* s = firstSibling(*node);
    for (int32_t i = 0; i < count && s; ++i, s = s->next())
        if (s->index() != own && s->text == name)
            return -1;
    return 0;
}

std::string MakeNodeName(int32_t count, const Node* node, int32_t own, const std::string& name)
{
    if (CheckNodeName(count, node, own, name) == 0)
        return name;
    // 25 bytes of the name leave room for "(" + three digits + ")" within the 30 of a folder name.
    constexpr int32_t kBaseBytes = 25;
    // A half-width katakana is one byte in code page 932 but three in UTF-8, so 25 bytes can grow
    // to 75, plus the terminator.
    std::vector<char> buffer(3 * kBaseBytes + 1, '\0');
    if (StrCopyLen(buffer.data(), name.c_str(), kBaseBytes) != 0)
        return name;
    const std::string base(buffer.data());
    // This tries count + 2 different names against at most count siblings, so one of them is free.
    // With count 1 they end in "(2)", "(3)" and "(4)", and a single sibling can block only one.
    for (int32_t k = 2; k <= count + 3; ++k) {
        std::string candidate = base + "(" + std::to_string(k) + ")";
        if (CheckNodeName(count, node, own, candidate) == 0)
            return candidate;
    }
    return name;
}
