// The folder tree on fixture card databases: building, node questions, moves (checked with the
// sqlite3 tool), copies, searches and free names.
#include "card/views/mdltreeview.h"
#include "card/views/mdlexpro.h"
#include "card/q7rmiacp/postalindex.h"
#include "card/q7rmiacp/q7rmiacp.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/viewstate.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <QTreeWidget>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace kv::ui::forms;

namespace {

// Level 1: 1 desktop, 2 A, 4 B. Level 2: A1 (1), A2 (2) under A; B1 (3) under B. Level 3: A1x (1)
// under A1. Level 4: one folder under A1x, which the tree never shows.
const char* const kFolders =
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (2, 'A', 1, 0), (4, 'B', 2, 0);"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ2 (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (1, 'A1', 0, 2), (2, 'A2', 1, 2), (3, 'B1', 0, 4);"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ3 (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (1, 'A1x', 0, 1);"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ4 (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (1, 'deep', 0, 1);";

// index:text:tag of every node, in index order, with the parent's index.
std::string dump(const TreeView& tree)
{
    std::string out;
    for (int i = 1; i <= tree.count(); ++i) {
        const Node* n = tree.node(i);
        out += std::to_string(i) + ":" + n->text + ":" + n->tag + "<" +
               std::to_string(n->parent() ? n->parent()->index() : 0) + (i < tree.count() ? " " : "");
    }
    return out;
}

class Tree : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        m_form = std::make_unique<Form>("frmTreeTest");
        m_tree = &m_form->add<TreeView>("tvTreeView");
        m_copy = &m_form->add<TreeView>("tvSelectTreeView");
    }
    void TearDown() override
    {
        m_form.reset();
        OpenDbTest::TearDown();
    }
    std::string folders(int level)
    {
        const std::string table = level == 1 ? "名刺ﾌｫﾙﾀﾞ" : "名刺ﾌｫﾙﾀﾞ" + std::to_string(level);
        return query("SELECT group_concat(x, ' ') FROM (SELECT ｷｬﾋﾞﾈｯﾄID || ':' || ifnull(ｷｬﾋﾞﾈｯﾄ名, '-') || ':' || "
                     "ifnull(親ｷｬﾋﾞﾈｯﾄID, '-') AS x FROM " + table + " ORDER BY ｷｬﾋﾞﾈｯﾄID)");
    }
    std::unique_ptr<Form> m_form;
    TreeView* m_tree = nullptr;
    TreeView* m_copy = nullptr;
};

const char* const kBuilt =
    "1:名刺ﾌｫﾙﾀﾞ:0/0/0/0/0/0<0 2:ﾃﾞｽｸﾄｯﾌﾟ:1/1/0/0/0/0<1 3:A:1/2/0/0/0/0<1 4:A1:2/2/1/0/0/0<3 "
    "5:A1x:3/2/1/1/0/0<4 6:A2:2/2/2/0/0/0<3 7:B:1/4/0/0/0/0<1 8:B1:2/4/3/0/0/0<7";

TEST_F(Tree, CreateLoadsThreeLevelsAndOpensTheRoot)
{
    openWith(kFolders);
    NowFoldIndex = 5;
    NowFoldStr = "x";
    ASSERT_EQ(TreeCreate(MainDb, *m_tree), 0);
    // The level-3 folder gets no children though a level-4 record exists below it.
    EXPECT_EQ(dump(*m_tree), kBuilt);
    EXPECT_EQ(NowFoldIndex, 1);
    EXPECT_EQ(NowFoldStr, kTreeRootTag);
    EXPECT_EQ(m_tree->selectedItem(), m_tree->node(1));
    EXPECT_TRUE(m_tree->node(1)->expanded());
    EXPECT_EQ(m_tree->node(1)->image, kPicRoot);
    EXPECT_EQ(m_tree->node(5)->image, kPicClosed);
    // A second build starts afresh.
    ASSERT_EQ(TreeCreate(MainDb, *m_tree), 0);
    EXPECT_EQ(dump(*m_tree), kBuilt);
}

// What the tree control draws before each node's text: the card box at the root, a closed folder
// for every folder, an open one for the folder a click opened; a copy draws them alike.
TEST_F(Tree, NodesShowTheirFolderPictures)
{
    openWith(kFolders);
    ASSERT_EQ(TreeCreate(MainDb, *m_tree), 0);
    // The picture beside the root (child -1) or one of its children.
    auto drawn = [](const TreeView& tree, int child) {
        QTreeWidgetItem* root = static_cast<QTreeWidget*>(tree.widget())->topLevelItem(0);
        QTreeWidgetItem* item = child < 0 ? root : root ? root->child(child) : nullptr;
        return item ? item->icon(0).pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32) : QImage();
    };
    auto picture = [](const TreeView& tree, int number) {
        return tree.imageList().at(std::size_t(number - 1)).convertToFormat(QImage::Format_ARGB32);
    };
    ASSERT_GE(m_tree->imageList().size(), std::size_t(kPicRoot));
    EXPECT_NE(picture(*m_tree, kPicClosed), picture(*m_tree, kPicOpen));
    EXPECT_NE(picture(*m_tree, kPicClosed), picture(*m_tree, kPicRoot));
    EXPECT_EQ(drawn(*m_tree, -1), picture(*m_tree, kPicRoot));
    EXPECT_EQ(drawn(*m_tree, 0), picture(*m_tree, kPicClosed));
    m_tree->node(2)->setImage(kPicOpen);
    EXPECT_EQ(drawn(*m_tree, 0), picture(*m_tree, kPicOpen));
    m_tree->node(2)->setImage(kPicClosed);
    EXPECT_EQ(drawn(*m_tree, 0), picture(*m_tree, kPicClosed));
    int32_t out = 0;
    ASSERT_EQ(TreeCopy(*m_copy, *m_tree, 0, out), 0);
    EXPECT_EQ(drawn(*m_copy, -1), picture(*m_copy, kPicRoot));
    EXPECT_EQ(drawn(*m_copy, 0), picture(*m_copy, kPicClosed));
}

TEST_F(Tree, CreateOnAnEmptyFolderTableLeavesTheRootAlone)
{
    // Opening needs a top folder; the table is emptied behind the open database's back.
    openWith(kFolders);
    ASSERT_EQ(query("DELETE FROM 名刺ﾌｫﾙﾀﾞ;"), "");
    EXPECT_EQ(TreeCreate(MainDb, *m_tree), -1);
    EXPECT_EQ(dump(*m_tree), "1:名刺ﾌｫﾙﾀﾞ:0/0/0/0/0/0<0");
}

TEST_F(Tree, NodeInfoAnswersEachKeyWord)
{
    openWith(kFolders);
    ASSERT_EQ(TreeCreate(MainDb, *m_tree), 0);
    struct Case {
        int node;
        const char* key;
        int32_t number;
    };
    const Case cases[] = {
        {1, "BrothNum", -1}, {1, "ParentIndex", -1}, {1, "ParentRank", -1}, {1, "ChildNum", 3},
        {1, "SrcRank", 0}, {1, "LastRank", 3}, {3, "ParentBrothNum", -1}, {3, "BrothNum", 3},
        {3, "ParentIndex", 1}, {3, "ParentRank", 0}, {3, "RankWide", 3}, {3, "LastRank", 3},
        {4, "ParentBrothNum", 3}, {4, "RankWide", 2}, {6, "RankWide", 1}, {7, "RankWide", 2},
        {8, "SrcIndex", 8}, {8, "SrcRank", 2}, {8, "ChildNum", 0}, {5, "BrothNum", 1},
        {3, "rankwide", -1}, {3, "", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetNodeInfo(m_tree->node(c.node), c.key).number, c.number) << c.node << " " << c.key;
    EXPECT_EQ(GetNodeInfo(m_tree->node(4), "SrcTag").text, "2/2/1/0/0/0");
    EXPECT_EQ(GetNodeInfo(nullptr, "SrcIndex").number, -1);
}

TEST_F(Tree, MoveIsRefusedWhenTheSubtreeWouldGoTooDeep)
{
    openWith(kFolders);
    ASSERT_EQ(TreeCreate(MainDb, *m_tree), 0);
    const std::string before2 = folders(2), before3 = folders(3);
    int32_t id = -5;
    // B with B1 (two levels) under the level-2 folder A1: B1 would reach level 4.
    EXPECT_EQ(TreeFoldMove(*m_tree, "2/2/1/0/0/0", 7, "1/4/0/0/0/0", id, MainDb, "B"), -1);
    EXPECT_EQ(id, -5);
    EXPECT_EQ(folders(2), before2);
    EXPECT_EQ(folders(3), before3);
    // No transaction was left open: a commit of our own has nothing to end.
    EXPECT_NE(KpDB_CommitTrans(MainDb), 0);
}

TEST_F(Tree, MoveUnderALevelOneFolderCarriesTheSubtree)
{
    openWith(kFolders);
    ASSERT_EQ(TreeCreate(MainDb, *m_tree), 0);
    int32_t id = 0;
    ASSERT_EQ(TreeFoldMove(*m_tree, "1/2/0/0/0/0", 7, "1/4/0/0/0/0", id, MainDb, "B"), 0);
    EXPECT_EQ(folders(1), "1:ﾃﾞｽｸﾄｯﾌﾟ:- 2:A:0");
    EXPECT_EQ(folders(2), "1:A1:2 2:A2:2 " + std::to_string(id) + ":B:2");
    EXPECT_EQ(folders(3), "1:A1x:1 2:B1:" + std::to_string(id));

    // The caller's part: remove the old node and hang the moved folder under its new parent.
    m_tree->remove(m_tree->node(7));
    int16_t counter = 0;
    int32_t out = 0;
    ASSERT_EQ(TreeAddFoldNodes(*m_tree, MainDb, 3, counter, 1, id, out), 0);
    EXPECT_EQ(counter, 2);
    EXPECT_EQ(out, 7);
    EXPECT_EQ(m_tree->node(7)->tag, "2/2/" + std::to_string(id) + "/0/0/0");
    EXPECT_EQ(m_tree->node(8)->text, "B1");
    EXPECT_EQ(m_tree->node(8)->tag, "3/2/" + std::to_string(id) + "/2/0/0");
}

TEST_F(Tree, SearchesGoDepthFirstFromTheRoot)
{
    openWith(kFolders);
    int32_t index = -7;
    EXPECT_EQ(SearchNodeTag(*m_tree, kTreeRootTag, index), -1);
    EXPECT_EQ(SearchNodeText(*m_tree, "A", index), -1);
    ASSERT_EQ(TreeCreate(MainDb, *m_tree), 0);
    const std::tuple<const char*, int16_t, int32_t> tags[] = {
        {"0/0/0/0/0/0", 1, 1}, {"3/2/1/1/0/0", 1, 5}, {"2/4/3/0/0/0", 1, 8}, {"2/9/9/0/0/0", 0, -7}};
    for (auto [tag, result, expected] : tags) {
        index = -7;
        EXPECT_EQ(SearchNodeTag(*m_tree, tag, index), result) << tag;
        EXPECT_EQ(index, expected) << tag;
    }
    // A second folder of the desktop's name below A: the search by name finds the first in tree
    // order, so the desktop is known by its key.
    m_tree->node(6)->setText(kDesktopFoldName);
    index = 0;
    EXPECT_EQ(SearchNodeText(*m_tree, kDesktopFoldName, index), 1);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(SearchNodeText(*m_tree, "名刺ﾌｫﾙﾀﾞ", index), 1);
    EXPECT_EQ(index, 1);
}

TEST_F(Tree, CopyTagsNodesWithTheirSourceIndex)
{
    openWith(kFolders);
    int32_t out = 99;
    EXPECT_EQ(TreeCopy(*m_copy, *m_tree, 0, out), -1);
    ASSERT_EQ(TreeCreate(MainDb, *m_tree), 0);
    m_tree->remove(m_tree->node(4));   // indexes renumber: B is 5 now
    m_tree->setSelectedItem(m_tree->node(5));
    ASSERT_EQ(TreeCopy(*m_copy, *m_tree, 0, out), 0);
    EXPECT_EQ(dump(*m_copy), "1:名刺ﾌｫﾙﾀﾞ:1<0 2:ﾃﾞｽｸﾄｯﾌﾟ:2<1 3:A:3<1 4:A2:4<3 5:B:5<1 6:B1:6<5");
    EXPECT_EQ(out, 5);
    EXPECT_EQ(m_copy->node(1)->image, kPicRoot);
    EXPECT_EQ(m_copy->node(6)->image, kPicClosed);
    ASSERT_EQ(TreeCopy(*m_copy, *m_tree, 4, out), 0);
    EXPECT_EQ(out, 4);
    out = 77;
    ASSERT_EQ(TreeCopy(*m_copy, *m_tree, 40, out), 0);
    EXPECT_EQ(out, 77);
}

TEST_F(Tree, NewNamesAreFreeAmongTheSiblings)
{
    openWith(kFolders);
    ASSERT_EQ(TreeCreate(MainDb, *m_tree), 0);
    Node* a = m_tree->node(3);
    const std::string long40(40, 'x');
    a->setText(long40);
    const std::string kanji15 = "漢字漢字漢字漢字漢字漢字漢字漢字";   // 16 characters, 32 bytes
    m_tree->node(7)->setText(kanji15);
    m_tree->node(2)->setText("新しいﾌｫﾙﾀﾞ");
    const int32_t count = 3;
    Node* first = m_tree->node(1)->child();
    struct Case {
        std::string name;
        int32_t own;
        std::string expected;
    };
    const Case cases[] = {
        {"C", 0, "C"},
        // A unique name is never cut.
        {std::string(40, 'y'), 0, std::string(40, 'y')},
        {long40, 0, std::string(25, 'x') + "(2)"},
        // Double-byte characters: 12 of them (24 bytes), never half of one.
        {kanji15, 0, "漢字漢字漢字漢字漢字漢字(2)"},
        {"新しいﾌｫﾙﾀﾞ", 0, "新しいﾌｫﾙﾀﾞ(2)"},
        // Renaming a folder to its own name is no clash.
        {kanji15, 7, kanji15},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeNodeName(count, first, c.own, c.name), c.expected) << c.name;
    // Taken suffixes are skipped.
    m_tree->node(7)->setText("新しいﾌｫﾙﾀﾞ(2)");
    EXPECT_EQ(MakeNodeName(count, first, 0, "新しいﾌｫﾙﾀﾞ"), "新しいﾌｫﾙﾀﾞ(3)");
    EXPECT_EQ(CheckNodeName(count, m_tree->node(7), 0, "新しいﾌｫﾙﾀﾞ"), -1);
    EXPECT_EQ(CheckNodeName(count, m_tree->node(7), 2, "新しいﾌｫﾙﾀﾞ"), 0);
}

} // namespace

namespace {

// A new folder's record, and a failed add that changes nothing and is reported.
TEST_F(Tree, NewFolderRecordsGoLastUnderTheirParent)
{
    openWith(kFolders);
    int32_t id = 0;
    ASSERT_EQ(Expro_NewFoldCreate(MainDb, "新しいﾌｫﾙﾀﾞ", 2, 2, id), 0);
    EXPECT_EQ(id, 4);
    EXPECT_EQ(query("SELECT group_concat(ｷｬﾋﾞﾈｯﾄ名 || ':' || ﾌﾗｸﾞ1, ' ') FROM (SELECT * FROM 名刺ﾌｫﾙﾀﾞ2 "
                    "WHERE 親ｷｬﾋﾞﾈｯﾄID = 2 ORDER BY ﾌﾗｸﾞ1)"),
              "A1:0 A2:1 新しいﾌｫﾙﾀﾞ:2");
    ASSERT_EQ(Expro_NewFoldCreate(MainDb, "C", 1, 0, id), 0);
    EXPECT_EQ(id, 3);
    EXPECT_TRUE(m_host.shown.empty());

    // Every id of level 3 taken: the add fails, is reported and leaves the table as it was.
    ASSERT_EQ(query("WITH RECURSIVE n(i) AS (SELECT 2 UNION ALL SELECT i + 1 FROM n WHERE i < 301) "
                    "INSERT INTO 名刺ﾌｫﾙﾀﾞ3 (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) SELECT i, 'f' || i, i, 1 FROM n;"),
              "");
    const std::string before = query("SELECT count(*), max(ｷｬﾋﾞﾈｯﾄID) FROM 名刺ﾌｫﾙﾀﾞ3");
    id = -2;
    EXPECT_EQ(Expro_NewFoldCreate(MainDb, "X", 3, 1, id), -1);
    EXPECT_EQ(id, -2);
    EXPECT_EQ(query("SELECT count(*), max(ｷｬﾋﾞﾈｯﾄID) FROM 名刺ﾌｫﾙﾀﾞ3"), before);
    // Reported as step 3 of the procedure (the database layer chooses the messages).
    ASSERT_FALSE(m_host.shown.empty());
    for (const ShownMessage& m : m_host.shown) {
        EXPECT_EQ(m.proc, "Expro_NewFoldCreate");
        EXPECT_EQ(m.errorNumber, 3);
    }
}

} // namespace

namespace {

const char* const kCards =
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, 名前, ｲﾒｰｼﾞ, ﾌﾗｸﾞ2) VALUES"
    " (21, 2, NULL, NULL, 'あ', '15.tif', 0), (22, 2, NULL, NULL, 'い', '16.tif', 0),"
    " (23, 2, NULL, NULL, 'う', 'sub/inner.tif', 0);";

// The card's record goes in its transaction, its files after the commit; a failed delete keeps
// both; a stored name that leaves the database folder is never followed.
TEST_F(Tree, DeletingTheCurrentCardTakesItsFilesAfterTheCommit)
{
    openWith(std::string(kFolders) + kCards);
    for (const char* f : {"15.tif", "15_B.tif", "15.rif", "16.tif", "16_B.tif"})
        writeImage(f);
    std::filesystem::create_directories(path("sub"));
    writeImage("sub/inner.tif");
    KpDbDataFld list;
    ASSERT_EQ(KpDB_DataFldOpen(list, "1/2/0/0/0/0", MainDb, 0), 0);
    const int32_t count = list.RecCount;
    ASSERT_EQ(KpDB_DataFldFindCardId(list, 21), 0);

    // Another card than the current one: refused, reported, nothing gone.
    EXPECT_EQ(Expro_CurrentDataDelete(MainDb, list, 22), -1);
    EXPECT_FALSE(m_host.shown.empty());
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 22"), "1");
    EXPECT_TRUE(exists("16.tif"));
    m_host.shown.clear();

    ASSERT_EQ(KpDB_DataFldFindCardId(list, 21), 0);
    ASSERT_EQ(Expro_CurrentDataDelete(MainDb, list, 21), 0);
    EXPECT_TRUE(m_host.shown.empty());
    EXPECT_EQ(query("SELECT group_concat(名刺ID, ' ') FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID IN (21, 22, 23)"), "22 23");
    EXPECT_EQ(list.RecCount, count - 1);
    for (const char* f : {"15.tif", "15_B.tif", "15.rif"})
        EXPECT_FALSE(exists(f)) << f;
    EXPECT_TRUE(exists("16.tif"));
    EXPECT_TRUE(exists("16_B.tif"));

    ASSERT_EQ(KpDB_DataFldFindCardId(list, 23), 0);
    ASSERT_EQ(Expro_CurrentDataDelete(MainDb, list, 23), 0);
    EXPECT_TRUE(exists("sub/inner.tif"));
    KpDB_DataFldClose(list);
}

} // namespace

namespace {

class Zip : public Tree {
protected:
    void SetUp() override
    {
        Tree::SetUp();
        std::vector<q7rmiacp::PostalEntry> entries;
        ASSERT_TRUE(q7rmiacp::parsePostalSource("1000001 /東京都千代田区千代田/\n"
                                                "1000005 /東京都千代田区丸の内/\n",
                                                entries));
        std::ofstream(path("postal.kvpi"), std::ios::binary) << q7rmiacp::serializePostalIndex(entries);
        q7rmiacp::setPostalIndexPath(path("postal.kvpi"));
    }
    void TearDown() override
    {
        q7rmiacp::setPostalIndexPath({});
        Tree::TearDown();
    }
    std::string codes()
    {
        return query("SELECT group_concat(x, ' ') FROM (SELECT 名刺ID || '=' || ifnull(〒, '-') || ',' || ifnull(〒2, '-') "
                     "AS x FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID)");
    }
    std::vector<int> m_progress;
    std::function<void(int)> recorder() { return [this](int v) { m_progress.push_back(v); }; }
};

// 31 and 32 in A, 33 in A1 (under A), 34 in B.
const char* const kZipCards =
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, 名前, 〒, 住所, 〒2, 住所2) VALUES"
    " (31, 2, NULL, 'あ', '100-00', '東京都千代田区丸の内1-1', '〒100-0001', '東京都千代田区千代田'),"
    " (32, 2, NULL, 'い', '', '', NULL, NULL),"
    " (33, 2, 1, 'う', '100', '東京都千代田区千代田1', '１００−００', '東京都千代田区丸の内'),"
    " (34, 4, NULL, 'え', '100-00', '東京都千代田区丸の内', '', '');";

TEST_F(Zip, ConvertsTheFolderAndItsSubFolders)
{
    openWith(std::string(kFolders) + kZipCards);
    ASSERT_EQ(KpDB_DataRsZipChenge(MainDb, "1/2/0/0/0/0", 0, recorder()), 0);
    EXPECT_EQ(codes(), "31=100-0005,〒100-0001 32=,- 33=100-0001,100-0005 34=100-00,");
    EXPECT_EQ(m_progress, (std::vector<int>{30, 60, 90, 100}));
    EXPECT_TRUE(m_host.shown.empty());

    // To five digits over the whole database.
    ASSERT_EQ(KpDB_DataRsZipChenge(MainDb, kTreeRootTag, 1, nullptr), 0);
    EXPECT_EQ(codes(), "31=100-00,100-00 32=,- 33=100-00,100-00 34=100-00,");

    // A folder without cards.
    m_progress.clear();
    ASSERT_EQ(KpDB_DataRsZipChenge(MainDb, "2/2/2/0/0/0", 0, recorder()), 0);
    EXPECT_EQ(m_progress, std::vector<int>{100});
}

TEST_F(Zip, AFailureOnTheFiftiethCardChangesNone)
{
    std::string sql = kFolders;
    sql += "WITH RECURSIVE n(i) AS (SELECT 100 UNION ALL SELECT i + 1 FROM n WHERE i < 159) "
           "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 〒, 住所) "
           "SELECT i, 2, 'n' || i, '100-00', '東京都千代田区丸の内' FROM n;";
    openWith(sql);
    kv::ui::testing::Driver driver;   // answers the frame's message box
    // The dictionary goes away after the 49th card.
    auto progress = [this, n = 0](int) mutable {
        if (++n == 49)
            q7rmiacp::setPostalIndexPath(path("missing.kvpi"));
    };
    EXPECT_EQ(KpDB_DataRsZipChenge(MainDb, "1/2/0/0/0/0", 0, progress), -1);
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE 〒 = '100-00'"), "60");
    ASSERT_EQ(driver.messages().shown.size(), 1u);
    EXPECT_NE(driver.messages().shown[0].text.find("プログラムが誤動作しました。"), std::string::npos);
}

} // namespace
