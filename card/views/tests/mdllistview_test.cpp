// The card list on fixture card databases: filling, tags and columns, selection, drop checks, and
// the record-changing walks (checked with the sqlite3 tool; image files with cmp).
#include "card/views/mdllistview.h"
#include "card/views/frmsame.h"
#include "card/views/mdltreeview.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_images.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/koumoku.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <QTreeWidget>
#include <gtest/gtest.h>

#include <memory>

using namespace kv::ui::forms;

namespace {

// Level 1: 2 A, 4 B, 5 a second folder named like the desktop, then the desktop 1 (ordered last).
// A holds A1 (with A1x) and A2; B holds B1 and a folder "A1". Cards 101..103 in A, 201 in B.
const char* const kFixture =
    "UPDATE 名刺ﾌｫﾙﾀﾞ SET ﾌﾗｸﾞ1 = 9 WHERE ｷｬﾋﾞﾈｯﾄID = 1;"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (2, 'A', 1, 0), (4, 'B', 2, 0), (5, 'ﾃﾞｽｸﾄｯﾌﾟ', 3, 0);"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ2 (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (1, 'A1', 0, 2), (2, 'A2', 1, 2), (3, 'B1', 0, 4), (4, 'A1', 1, 4);"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ3 (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (1, 'A1x', 0, 1);"
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, ｷｬﾋﾞﾈｯﾄ4ID, ｷｬﾋﾞﾈｯﾄ5ID, 名前, 会社, ｲﾒｰｼﾞ, ﾁｪｯｸ1, 〒, 登録日) VALUES"
    " (101, 2, 0, 0, 0, 0, 'Aoki', 'K1', '65.tif', -1, '1000001', '2020/01/01'),"
    " (102, 2, 0, 0, 0, 0, 'Baba', NULL, NULL, 0, NULL, '2020/01/02'),"
    " (103, 2, 0, 0, 0, 0, 'Chiba', 'K3', '67.tif', 0, '3000003', '2020/01/03'),"
    " (201, 4, 0, 0, 0, 0, 'Aoki', 'K9', 'C9.tif', 0, NULL, '1999/09/09');";

// Tree nodes after TreeCreate.
enum : int { kRoot = 1, kA = 2, kA1 = 3, kA1x = 4, kA2 = 5, kB = 6, kB1 = 7, kBA1 = 8, kFakeDesk = 9, kDesk = 10 };

int fieldIndex(const char* dbName)
{
    const KoumokuTable& t = CardKoumokuTable();
    for (int i = 0; i < t.Count; ++i)
        if (t.item(i).DbName == dbName)
            return i;
    return -1;
}

class List : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith(kFixture);
        for (const char* f : {"65.tif", "67.tif", "C9.tif", "65_B.tif", "65.rif", "C9_B.tif", "C9.rif"})
            writeImage(f);
        m_form = std::make_unique<Form>("frmListTest");
        m_tree = &m_form->add<TreeView>("tvTreeView");
        m_list = &m_form->add<ListView>("lvListView");
        m_list->setMultiSelect(true);
        m_list->move(0, 0, 400, 300);
        m_cover = &m_form->add<PictureBox>("picListViewDummy");
        m_cover->setVisible(false);
        // Name, check, postal code, and a column past the fields in use.
        m_list->addColumn("名前", 80, "0");
        m_list->addColumn("ﾁｪｯｸ1", 40, std::to_string(fieldIndex("ﾁｪｯｸ1")));
        m_list->addColumn("〒", 60, std::to_string(fieldIndex("〒")));
        m_list->addColumn("x", 20, std::to_string(CardKoumokuTable().Count));
        ASSERT_EQ(TreeCreate(MainDb, *m_tree), 0);
        ASSERT_EQ(m_tree->node(kFakeDesk)->text, "ﾃﾞｽｸﾄｯﾌﾟ");
    }
    void TearDown() override
    {
        if (m_cards.isOpen())
            KpDB_DataFldClose(m_cards);
        m_form.reset();
        OpenDbTest::TearDown();
    }
    // Fills the list with folder node's children and cards.
    int16_t fill(int node, const std::string& key)
    {
        if (m_cards.isOpen())
            KpDB_DataFldClose(m_cards);
        EXPECT_EQ(KpDB_DataFldOpen(m_cards, key, MainDb, 1), 0);
        return LvwFill(*m_list, m_tree->node(node), m_cards, 0, *m_cover);
    }
    std::string rows()
    {
        std::string out;
        for (int i = 1; i <= m_list->count(); ++i) {
            const ListItem& it = *m_list->item(i);
            out += it.tag + "|" + it.text;
            for (int k = 1; k <= 3; ++k)
                out += "|" + it.subItem(k);
            out += i < m_list->count() ? " " : "";
        }
        return out;
    }
    // The widget's rows as the view reads them, in the form of rows() without the tags.
    std::string shown()
    {
        auto* t = static_cast<QTreeWidget*>(m_list->widget());
        std::string out;
        for (int r = 0; r < t->topLevelItemCount(); ++r) {
            for (int c = 0; c < 4; ++c)
                out += (c ? "|" : "") + t->model()->index(r, c).data().toString().toStdString();
            out += r + 1 < t->topLevelItemCount() ? " " : "";
        }
        return out;
    }
    std::string items()
    {
        std::string out;
        for (int i = 1; i <= m_list->count(); ++i) {
            const ListItem& it = *m_list->item(i);
            out += it.text;
            for (int k = 1; k <= 3; ++k)
                out += "|" + it.subItem(k);
            out += i < m_list->count() ? " " : "";
        }
        return out;
    }
    std::string selected()
    {
        std::string out;
        for (int i = 1; i <= m_list->count(); ++i)
            out += m_list->item(i)->selected() ? '1' : '0';
        return out;
    }
    void select(const std::string& pattern)
    {
        for (int i = 1; i <= m_list->count(); ++i)
            m_list->setSelected(*m_list->item(i), pattern[size_t(i - 1)] == '1');
    }
    std::string cards() { return query("SELECT group_concat(x, ' ') FROM (SELECT 名刺ID || ':' || ｷｬﾋﾞﾈｯﾄID || '/' || ｷｬﾋﾞﾈｯﾄ2ID || ':' || ifnull(ｲﾒｰｼﾞ, '-') || ':' || ifnull(登録日, '-') AS x FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID)"); }
    std::string files()
    {
        std::string out;
        for (const char* f : {"65.tif", "65_B.tif", "65.rif", "67.tif", "C9.tif", "C9_B.tif", "C9.rif"})
            out += exists(f) ? std::string(f) + " " : "";
        return out;
    }
public:
    std::unique_ptr<Form> m_form;
    TreeView* m_tree = nullptr;
    ListView* m_list = nullptr;
    PictureBox* m_cover = nullptr;
    KpDbDataFld m_cards;
    kv::ui::testing::Driver m_driver;
};

TEST_F(List, FillListsFoldersThenCardsWithTagsAndColumnValues)
{
    struct Case {
        int node;
        const char* key;
        int16_t foldersOnly;
        int16_t result;
        const char* rows;
    };
    const Case cases[] = {
        // Empty folder without children.
        {kA2, "2/2/2/0/0/0", 0, 0, ""},
        // Folders only: the cards of A are not listed.
        {kA, "1/2/0/0/0/0", -1, 0, "2/3/|A1||| 2/5/|A2|||"},
        // Check field: ○ for true, － for false (the column admits no Null); a Null image leaves the tag's end empty;
        // the column past the fields in use stays empty.
        {kA, "1/2/0/0/0/0", 0, 0,
         "2/3/|A1||| 2/5/|A2||| 1/101/65.tif|Aoki|○|1000001| 1/102/|Baba|－|| 1/103/67.tif|Chiba|－|3000003|"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(KpDB_DataFldOpen(m_cards, c.key, MainDb, 1), 0);
        m_cover->setVisible(false);
        EXPECT_EQ(LvwFill(*m_list, m_tree->node(c.node), m_cards, c.foldersOnly, *m_cover), c.result) << c.node;
        EXPECT_EQ(rows(), c.rows) << c.node;
        EXPECT_EQ(shown(), items()) << c.node;
        auto* view = static_cast<QTreeWidget*>(m_list->widget());
        EXPECT_EQ(view->selectedItems().size(), m_list->count() ? 1 : 0) << c.node;
        if (m_list->count()) {
            EXPECT_TRUE(view->topLevelItem(0)->isSelected()) << c.node;
        }
        EXPECT_EQ(selected(), m_list->count() ? "1" + std::string(size_t(m_list->count() - 1), '0') : "") << c.node;
        EXPECT_FALSE(m_cover->visible());
        KpDB_DataFldClose(m_cards);
    }
    // A card list that is not open lists the folders and answers -1.
    EXPECT_EQ(LvwFill(*m_list, m_tree->node(kA), m_cards, 0, *m_cover), -1);
    EXPECT_EQ(m_list->count(), 2);
}

TEST_F(List, FindCardCountsAndSelection)
{
    ASSERT_EQ(fill(kA, "1/2/0/0/0/0"), 0);
    // Folder item 2 links node 5; card 102 is item 4.
    EXPECT_EQ(LvwFindCard(*m_list, 5), 0);
    EXPECT_EQ(LvwFindCard(*m_list, 3), 0);
    EXPECT_EQ(LvwFindCard(*m_list, 102), 4);
    EXPECT_EQ(LvwFoldCount(*m_list), 2);
    EXPECT_EQ(LvwCardCount(*m_list), 3);

    int16_t folders = 9, cardsSel = 9;
    LvwSelectAll(*m_list, 0);
    EXPECT_EQ(LvwGetSelCount(*m_list, folders, cardsSel), 0);
    EXPECT_EQ(folders, 0);
    EXPECT_EQ(cardsSel, 0);
    // The current item moves without selecting, and select-all keeps it.
    LvwSetCurrentItem(*m_list, 4);
    EXPECT_EQ(LvwGetSelIndex(*m_list), 4);
    EXPECT_EQ(selected(), "00000");
    LvwSelectAll(*m_list, 1);
    EXPECT_EQ(selected(), "11111");
    EXPECT_EQ(LvwGetSelIndex(*m_list), 4);
    select("01101");
    int16_t first = 0, current = 0;
    std::string tag;
    EXPECT_EQ(LvwGetSelInfo(*m_list, first, tag, current, folders, cardsSel), 3);
    EXPECT_EQ(first, 2);
    EXPECT_EQ(tag, "2/5/");
    EXPECT_EQ(current, 4);
    EXPECT_EQ(folders, 1);
    EXPECT_EQ(cardsSel, 2);
    EXPECT_EQ(LvwSelFoldCount(*m_list), 1);
    LvwSelectItem(*m_list, 5);
    EXPECT_EQ(selected(), "00001");
    LvwSelectItem(*m_list, 9);
    EXPECT_EQ(selected(), "00001");

    LvwFullRowSelect(*m_list, false);
    EXPECT_FALSE(m_list->fullRowSelect());
    LvwFullRowSelect(*m_list, true);
    EXPECT_TRUE(m_list->fullRowSelect());

    std::string widths = "keep";
    GetColWidthStr(*m_list, widths);
    EXPECT_EQ(widths, "80/40/60/20");
}

TEST_F(List, DropCheckAnswersInTheOrderOfItsRules)
{
    // The root's children: A, B, the folder named like the desktop, the desktop.
    KpDbDataFld none;
    ASSERT_EQ(LvwFill(*m_list, m_tree->node(kRoot), none, -1, *m_cover), 0);
    ASSERT_EQ(m_list->count(), 4);
    ASSERT_EQ(m_tree->node(kDesk)->tag, "1/1/0/0/0/0");
    struct Case {
        const char* selection;   // of A, B, the look-alike, the desktop
        int target;
        int16_t drop, desktop;
    };
    const Case cases[] = {
        // A is a child of the root already: a same-named folder there; a desktop later wins.
        {"1000", kRoot, -4, 0},
        {"1001", kRoot, -3, -1},
        // A spans three levels: below a level-1 folder it would reach level 4.
        {"1000", kB, -2, 0},
        {"1000", kA1x, -2, 0},
        {"0100", kA1, -2, 0},
        {"0100", kB, -1, 0},
        // Onto its own child: the depth rule refuses it.
        {"0100", kB1, -2, 0},
        // The folder that is only named like the desktop moves like any other.
        {"0010", kA2, 0, 0},
        {"0000", kA, 0, 0},
    };
    for (const Case& c : cases) {
        select(c.selection);
        EXPECT_EQ(LvwDropCheck(*m_list, *m_tree, c.target), c.drop) << c.selection << " " << c.target;
        EXPECT_EQ(LvwDesktopSelCheck(*m_list, *m_tree), c.desktop) << c.selection;
    }
}

TEST_F(List, ImageAllDeleteClearsEveryImageAfterTheCommitOrNothing)
{
    ASSERT_EQ(fill(kA, "1/2/0/0/0/0"), 0);
    const std::string before = cards(), beforeFiles = files();
    // Re-sorted since the fill: the first card item no longer matches the first record.
    KpDbDataFld resorted;
    ASSERT_EQ(KpDB_DataFldOpen(resorted, "1/2/0/0/0/0", MainDb, -1), 0);
    EXPECT_EQ(LvwImageAllDelete(*m_list, 2, resorted, MainDb), -1);
    KpDB_DataFldClose(resorted);
    EXPECT_EQ(cards(), before);
    EXPECT_EQ(files(), beforeFiles);
    // A wrong folder count is refused before anything starts.
    EXPECT_EQ(LvwImageAllDelete(*m_list, 1, m_cards, MainDb), -1);

    EXPECT_EQ(LvwImageAllDelete(*m_list, 2, m_cards, MainDb), 0);
    EXPECT_EQ(cards(), "101:2/0:-:2020/01/01 102:2/0:-:2020/01/02 103:2/0:-:2020/01/03 201:4/0:C9.tif:1999/09/09");
    EXPECT_EQ(files(), "C9.tif C9_B.tif C9.rif ");
    EXPECT_EQ(m_list->item(3)->tag, "1/101/");
    EXPECT_EQ(m_list->item(5)->tag, "1/103/");
    EXPECT_EQ(KpDB_ImgFilesPending(), 0u);
}

TEST_F(List, ZipRefreshRewritesThePostalColumn)
{
    ASSERT_EQ(fill(kA, "1/2/0/0/0/0"), 0);
    ASSERT_EQ(query("UPDATE 名刺ﾃﾞｰﾀ SET 〒 = '10000' WHERE 名刺ID = 101;"), "");
    ASSERT_EQ(KpDB_DataFldOpenOrder(m_cards, MainDb), 0);
    EXPECT_EQ(LvwZipRefresh(*m_list, 2, m_cards, 2), 0);
    EXPECT_EQ(m_list->item(3)->subItem(2), "10000");
    EXPECT_EQ(m_list->item(5)->subItem(2), "3000003");
    EXPECT_EQ(LvwZipRefresh(*m_list, 3, m_cards, 2), -1);
}

TEST_F(List, CardStepsChangeTheSelectedCardsOrNothing)
{
    struct Case {
        const char* name;
        const char* selection;   // of A1, A2, 101, 102, 103
        std::function<int16_t(List&)> step;
        const char* cards;
        const char* files;
    };
    auto move = [](List& t) {
        return LvwCardMove(*t.m_list, 2, t.m_cards, "2/2/1/0/0/0", -1, MainDb, "A1", 0, nullptr, 2, 0);
    };
    auto del = [](List& t) { return LvwCardDelete(*t.m_list, 2, t.m_cards, MainDb, -1, nullptr, 2, 0); };
    auto img = [](List& t) { return LvwCardImageDelete(*t.m_list, 2, t.m_cards, MainDb, -1, nullptr, 2, 0); };
    const std::string all = "65.tif 65_B.tif 65.rif 67.tif C9.tif C9_B.tif C9.rif ";
    const Case cases[] = {
        {"move", "00101", move,
         "101:2/1:65.tif:2020/01/01 102:2/0:-:2020/01/02 103:2/1:67.tif:2020/01/03 201:4/0:C9.tif:1999/09/09",
         "65.tif 65_B.tif 65.rif 67.tif C9.tif C9_B.tif C9.rif "},
        {"delete", "00101", del, "102:2/0:-:2020/01/02 201:4/0:C9.tif:1999/09/09", "C9.tif C9_B.tif C9.rif "},
        {"image", "00110", img,
         "101:2/0:-:2020/01/01 102:2/0:-:2020/01/02 103:2/0:67.tif:2020/01/03 201:4/0:C9.tif:1999/09/09",
         "67.tif C9.tif C9_B.tif C9.rif "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A failure part-way (the last selected card's tag no longer matches its record) leaves
        // every row and file as before.
        ASSERT_EQ(fill(kA, "1/2/0/0/0/0"), 0);
        const std::string before = cards();
        select(c.selection);
        const int last = int(std::string(c.selection).rfind('1')) + 1;
        m_list->item(last)->tag = "1/999/x.tif";
        EXPECT_EQ(c.step(*this), -1);
        EXPECT_EQ(cards(), before);
        EXPECT_EQ(files(), all);
        EXPECT_EQ(KpDB_ImgFilesPending(), 0u);

        ASSERT_EQ(fill(kA, "1/2/0/0/0/0"), 0);
        select(c.selection);
        EXPECT_EQ(c.step(*this), 0);
        EXPECT_EQ(cards(), c.cards);
        EXPECT_EQ(files(), c.files);
        // The card list was re-opened on what is left in the folder, in step with the records.
        EXPECT_EQ(m_cards.RecCount, int32_t(std::string(c.name) == "image" ? 3 : 1));
        // Put the fixture back for the next case.
        TearDown();
        SetUp();
    }
}

} // namespace
