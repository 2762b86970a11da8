// The move/delete window on fixture card databases: card moves with the same-name dialog
// answered through the test driver, folder moves and deletes from the list and the tree, and the
// whole-database delete (rows checked with the sqlite3 tool, image files on disk).
#include "card/views/frmmovedel.h"
#include "card/views/explorerhost.h"
#include "card/views/exprolist.h"
#include "card/views/frmsame.h"
#include "card/views/mdllistview.h"
#include "card/views/mdltreeview.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <memory>

namespace frmmovedel_test {

using namespace kv::ui::forms;

namespace {

// Level 1: A (2), B (4), a look-alike "ﾃﾞｽｸﾄｯﾌﾟ" (5), then the desktop (1). A holds A1 and A2;
// B holds B1 and a folder "A1". Cards 101..103 in A, 201 in B, 301 in A's A1.
const char* const kMoveFixture =
    "UPDATE 名刺ﾌｫﾙﾀﾞ SET ﾌﾗｸﾞ1 = 9 WHERE ｷｬﾋﾞﾈｯﾄID = 1;"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (2, 'A', 1, 0), (4, 'B', 2, 0), (5, 'ﾃﾞｽｸﾄｯﾌﾟ', 3, 0);"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ2 (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (1, 'A1', 0, 2), (2, 'A2', 1, 2), (3, 'B1', 0, 4), (4, 'A1', 1, 4);"
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, ｷｬﾋﾞﾈｯﾄ4ID, ｷｬﾋﾞﾈｯﾄ5ID, 名前, 会社, ｲﾒｰｼﾞ, ﾁｪｯｸ1, 登録日) VALUES"
    " (101, 2, 0, 0, 0, 0, 'Aoki', 'K1', '65.tif', 0, '2020/01/01'),"
    " (102, 2, 0, 0, 0, 0, 'Baba', NULL, NULL, 0, '2020/01/02'),"
    " (103, 2, 0, 0, 0, 0, 'Chiba', 'K3', '67.tif', 0, '2020/01/03'),"
    " (201, 4, 0, 0, 0, 0, 'Aoki', 'K9', 'C9.tif', 0, '1999/09/09'),"
    " (301, 2, 1, 0, 0, 0, 'Deki', NULL, '12D.tif', 0, '2021/01/01');";

enum : int { kRoot = 1, kA = 2, kA1 = 3, kA2 = 4, kB = 5, kB1 = 6, kBA1 = 7, kFakeDesk = 8, kDesk = 9 };

class MoveDel : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith(kMoveFixture);
        for (const char* f : {"65.tif", "67.tif", "C9.tif", "C9_B.tif", "C9.rif", "12D.tif"})
            writeImage(f);
        m_form = std::make_unique<Form>("frmMainTest");
        m_tree = &m_form->add<TreeView>("tvTreeView");
        m_list = &m_form->add<ListView>("lvListView");
        m_list->setMultiSelect(true);
        m_list->addColumn("名前", 80, "0");
        m_cover = &m_form->add<PictureBox>("picListViewDummy");
        ASSERT_EQ(TreeCreate(MainDb, *m_tree), 0);
        ASSERT_EQ(m_tree->node(kDesk)->tag, "1/1/0/0/0/0");
        ViewMode = 0;
        CardCommon.NAMECHECK = 0;
    }
    void TearDown() override
    {
        if (CurDataFld.isOpen())
            KpDB_DataFldClose(CurDataFld);
        m_form.reset();
        OpenDbTest::TearDown();
    }
    // Opens folder node `node` in the list as the main window does, and selects items by pattern.
    void open(int node, const std::string& selection)
    {
        if (CurDataFld.isOpen())
            KpDB_DataFldClose(CurDataFld);
        Node* n = m_tree->node(node);
        ASSERT_EQ(KpDB_DataFldOpen(CurDataFld, n->tag, MainDb, 1), 0);
        ASSERT_EQ(LvwFill(*m_list, n, CurDataFld, 0, *m_cover), 0);
        NowFoldIndex = node;
        NowFoldStr = n->tag;
        m_tree->setSelectedItem(n);
        for (int i = 1; i <= m_list->count(); ++i)
            m_list->setSelected(*m_list->item(i), i <= int(selection.size()) && selection[size_t(i - 1)] == '1');
    }
    void run(int16_t mode, const std::string& view)
    {
        MvDelMode = mode;
        ActiveView = view;
        MoveDelForm_ShowModal(*m_tree, *m_list, *m_cover);
    }
    std::string cards() { return query("SELECT group_concat(x, ' ') FROM (SELECT 名刺ID || ':' || ｷｬﾋﾞﾈｯﾄID || '/' || ｷｬﾋﾞﾈｯﾄ2ID || ':' || 登録日 AS x FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID)"); }
    std::string folders(const char* table) { return query(std::string("SELECT group_concat(ｷｬﾋﾞﾈｯﾄ名, ',') FROM (SELECT ｷｬﾋﾞﾈｯﾄ名 FROM ") + table + " ORDER BY ｷｬﾋﾞﾈｯﾄID)"); }
    std::string nodes()
    {
        std::string out;
        for (int i = 1; i <= m_tree->count(); ++i)
            out += m_tree->node(i)->text + (i < m_tree->count() ? "," : "");
        return out;
    }
    kv::ui::testing::Driver m_driver;
    std::unique_ptr<Form> m_form;
    TreeView* m_tree = nullptr;
    ListView* m_list = nullptr;
    PictureBox* m_cover = nullptr;
};

TEST_F(MoveDel, CardMoveAsksAboutTheSameNameAndEndsAsAnswered)
{
    struct Case {
        const char* button;
        const char* cards;
        bool foundFiles;
    };
    const Case cases[] = {
        // 置換え: the card in B goes with its three files; the moved card takes its dates.
        {"cmdOK", "101:4/0:1999/09/09 102:2/0:2020/01/02 103:2/0:2020/01/03 301:2/1:2021/01/01", false},
        // 追加: both stay in B.
        {"cmdCancel", "101:4/0:2020/01/01 102:2/0:2020/01/02 103:2/0:2020/01/03 201:4/0:1999/09/09 301:2/1:2021/01/01",
         true},
        // ｷｬﾝｾﾙ: the card stays where it was.
        {"cmdCancel2", "101:2/0:2020/01/01 102:2/0:2020/01/02 103:2/0:2020/01/03 201:4/0:1999/09/09 301:2/1:2021/01/01",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        CardCommon.NAMECHECK = 1;
        // The list's first column shows 会社 here: the name is still taken from the record.
        m_list->setColumnText(1, "会社");
        m_list->column(1)->tag = "2";
        open(kA, "00100");
        ASSERT_EQ(m_list->item(3)->text, "K1");
        DropNode = kB;
        int shown = 0;
        const std::string button = c.button;
        m_driver.onModal("frmSame_Main", [&](Form& f) {
            ++shown;
            EXPECT_EQ(SameMode, kSameMoveOne);
            EXPECT_EQ(SameCardId, 201);
            EXPECT_EQ(SameFoldName, "B");
            EXPECT_EQ(SamePlaceWord, "移動先");
            f.get<CommandButton>(button).fireClick();
        });
        run(0, "lvListView");
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(cards(), c.cards);
        EXPECT_EQ(exists("C9.tif") && exists("C9_B.tif") && exists("C9.rif"), c.foundFiles);
        EXPECT_TRUE(exists("65.tif"));
        EXPECT_TRUE(m_driver.messages().shown.empty());
        TearDown();
        SetUp();
    }
}

TEST_F(MoveDel, SeveralSameNamedCardsOfferAddingOrCancelling)
{
    ASSERT_EQ(query("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, ｷｬﾋﾞﾈｯﾄ4ID, ｷｬﾋﾞﾈｯﾄ5ID, 名前, ﾁｪｯｸ1, 登録日) "
                    "VALUES (202, 4, 0, 0, 0, 0, 'Aoki', 0, '1998/08/08');"), "");
    CardCommon.NAMECHECK = 1;
    open(kA, "00111");
    DropNode = kB;
    int shown = 0;
    m_driver.onModal("frmSame_Main", [&](Form& f) {
        ++shown;
        EXPECT_EQ(SameMode, kSameMoveMany);
        f.get<CommandButton>("cmdCancel2").fireClick();
    });
    run(0, "lvListView");
    // Only Aoki asks; the cancelled card stays, the others move.
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(query("SELECT group_concat(x, ' ') FROM (SELECT 名刺ID || ':' || ｷｬﾋﾞﾈｯﾄID AS x FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID)"),
              "101:2 102:4 103:4 201:4 202:4 301:2");
    // The list was refilled with what is left in A.
    EXPECT_EQ(m_list->count(), 3);
    EXPECT_EQ(m_list->item(3)->tag, "1/101/65.tif");
}

TEST_F(MoveDel, WindowFollowsItsModeAndSwallowsF1)
{
    struct Case {
        int16_t mode;
        const char* caption;
        const char* comment;
        bool bar;
    };
    const Case cases[] = {
        {0, "移動処理中", "移動処理を行っています。", true},
        {1, "削除処理中", "削除処理を行っています。", true},
        {2, "削除処理中", "全削除処理を行っています。", false},
        {3, "ｲﾒｰｼﾞ削除処理中", "ｲﾒｰｼﾞの削除処理を行っています。", true},
        {4, "ｲﾒｰｼﾞ削除処理中", "ｲﾒｰｼﾞの全削除処理を行っています。", false},
    };
    for (const Case& c : cases) {
        MvDelMode = c.mode;
        FrmMoveDel_Main form(*m_tree, *m_list, *m_cover);
        form.load();
        EXPECT_EQ(form.caption(), c.caption);
        EXPECT_EQ(form.comment().caption(), c.comment);
        EXPECT_EQ(form.progress().visible(), c.bar) << c.mode;
        EXPECT_EQ(form.scaleHeight(), c.bar ? 95 : 90);
        EXPECT_EQ(form.dispatchKeyDown(&form.progress(), 112, 0, 0).keyCode, 0);
        EXPECT_EQ(form.dispatchKeyDown(&form.progress(), 112, 1, 0).keyCode, 112);
    }
}

TEST_F(MoveDel, FolderMovesAndDeletesFromTheList)
{
    // A1 onto B, which holds an "A1" already: it arrives as "A1(2)" with its card.
    open(kA, "10");
    DropNode = kB;
    run(0, "lvListView");
    // It takes the smallest free id of its level; its node comes last in the tree's order.
    EXPECT_EQ(folders("名刺ﾌｫﾙﾀﾞ2"), "A1(2),A2,B1,A1");
    EXPECT_EQ(nodes(), "名刺ﾌｫﾙﾀﾞ,A,A2,B,B1,A1,ﾃﾞｽｸﾄｯﾌﾟ,ﾃﾞｽｸﾄｯﾌﾟ,A1(2)");
    EXPECT_EQ(m_tree->node(9)->parent(), m_tree->node(4));
    EXPECT_EQ(query("SELECT ｷｬﾋﾞﾈｯﾄID || '/' || ｷｬﾋﾞﾈｯﾄ2ID FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 301"), "4/1");
    EXPECT_TRUE(exists("12D.tif"));
    EXPECT_EQ(m_list->count(), 4);
    EXPECT_EQ(m_list->item(1)->tag, "2/3/");

    // At the root, B, the look-alike and the desktop are selected: B and the look-alike go,
    // the desktop stays, deselected.
    open(kRoot, "0111");
    run(1, "lvListView");
    EXPECT_EQ(folders("名刺ﾌｫﾙﾀﾞ"), "ﾃﾞｽｸﾄｯﾌﾟ,A");
    EXPECT_EQ(nodes(), "名刺ﾌｫﾙﾀﾞ,A,A2,ﾃﾞｽｸﾄｯﾌﾟ");
    ASSERT_EQ(m_list->count(), 2);
    EXPECT_EQ(m_list->item(2)->tag, "2/4/");
    EXPECT_FALSE(m_list->item(2)->selected());
    EXPECT_EQ(cards(), "101:2/0:2020/01/01 102:2/0:2020/01/02 103:2/0:2020/01/03");
    EXPECT_FALSE(exists("C9.tif"));
    EXPECT_FALSE(exists("12D.tif"));
}

TEST_F(MoveDel, TreeDeleteRemovesTheFolderItDeleted)
{
    // The list shows A while B1 is selected in the tree.
    open(kA, "");
    m_tree->setSelectedItem(m_tree->node(kB1));
    run(1, "tvTreeView");
    EXPECT_EQ(nodes(), "名刺ﾌｫﾙﾀﾞ,A,A1,A2,B,A1,ﾃﾞｽｸﾄｯﾌﾟ,ﾃﾞｽｸﾄｯﾌﾟ");
    EXPECT_EQ(NowFoldIndex, 0);
    // The root and the desktop are never deleted.
    const int kept[] = {int(kRoot), int(kDesk) - 1};
    for (int node : kept) {
        m_tree->setSelectedItem(m_tree->node(node));
        const std::string before = nodes();
        run(1, "tvTreeView");
        EXPECT_EQ(nodes(), before);
    }
    EXPECT_EQ(folders("名刺ﾌｫﾙﾀﾞ"), "ﾃﾞｽｸﾄｯﾌﾟ,A,B,ﾃﾞｽｸﾄｯﾌﾟ");
}

TEST_F(MoveDel, DeleteAllKeepsTheDesktopAndImageDeletesClearTags)
{
    open(kA, "00110");
    run(3, "lvListView");
    EXPECT_EQ(query("SELECT group_concat(名刺ID || ':' || ifnull(ｲﾒｰｼﾞ, '-'), ' ') FROM 名刺ﾃﾞｰﾀ WHERE ｷｬﾋﾞﾈｯﾄID = 2 AND ｷｬﾋﾞﾈｯﾄ2ID = 0"),
              "101:- 102:- 103:67.tif");
    EXPECT_FALSE(exists("65.tif"));
    EXPECT_TRUE(exists("67.tif"));
    EXPECT_EQ(m_list->item(4)->tag, "1/102/");

    run(2, "lvListView");
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "0");
    EXPECT_EQ(folders("名刺ﾌｫﾙﾀﾞ"), "ﾃﾞｽｸﾄｯﾌﾟ");
    EXPECT_EQ(nodes(), "名刺ﾌｫﾙﾀﾞ,ﾃﾞｽｸﾄｯﾌﾟ");
    EXPECT_FALSE(exists("C9.tif"));
    EXPECT_FALSE(exists("12D.tif"));
}

TEST_F(MoveDel, TreeDragMovesTheFolderOrNothing)
{
    open(kA, "");
    const std::string cardsBefore = cards(), foldersBefore = folders("名刺ﾌｫﾙﾀﾞ2");
    // A move the database refuses (the dragged key names no folder) is reported; nothing moves.
    DropNode = kB;
    DragFoldIndex = kA1;
    DragFoldStr = "2/2/9/0/0/0";
    run(0, "tvTreeView");
    ASSERT_FALSE(m_driver.messages().shown.empty());
    EXPECT_EQ(m_driver.messages().shown.back().text, "フォルダの移動に失敗しました。");
    EXPECT_EQ(cards(), cardsBefore);
    EXPECT_EQ(folders("名刺ﾌｫﾙﾀﾞ2"), foldersBefore);
    EXPECT_EQ(m_tree->count(), 9);

    // A2 onto B: its node comes last, below B, and MovedFoldIndex names it after the removal.
    DragFoldIndex = kA2;
    DragFoldStr = "2/2/2/0/0/0";
    MovedFoldIndex = 1;
    run(0, "tvTreeView");
    EXPECT_EQ(nodes(), "名刺ﾌｫﾙﾀﾞ,A,A1,B,B1,A1,ﾃﾞｽｸﾄｯﾌﾟ,ﾃﾞｽｸﾄｯﾌﾟ,A2");
    EXPECT_EQ(MovedFoldIndex, 9);
    EXPECT_EQ(m_tree->node(9)->parent(), m_tree->node(4));
    EXPECT_EQ(m_tree->node(9)->tag.substr(0, 4), "2/4/");
}

TEST_F(MoveDel, ExplorerHostRunsTheLoadFormsLastSteps)
{
    Form main("frmExplorerHost");
    ExplorerControls controls = BuildExplorerControls(main);
    controls.lvListView->move(0, 0, 400, 300);
    KpcardIni.ExlList = {};
    KpcardIni.ExlList.Item[0] = 0;
    KpcardIni.ExlList.Item[1] = 2;
    KpcardIni.ExlList.Count = 2;
    LvwColumnsBuilt = false;
    ExplorerDbHost host(controls);
    host.LvwInit();
    host.TreeCreate();
    EXPECT_EQ(controls.lvListView->columnCount(), 2);
    EXPECT_EQ(controls.tvTreeView->count(), m_tree->count());
    EXPECT_EQ(controls.tvTreeView->selectedItem(), controls.tvTreeView->node(1));
}

} // namespace

} // namespace frmmovedel_test
