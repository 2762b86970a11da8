// The output conditions dialog on a fixture card database under the offscreen driver.
#include "card/output/frmoutput2.h"
#include "card/output/frmlstkanri.h"
#include "card/output/lstmodel.h"
#include "card/output/outlistmodel.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_query.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/errmsg.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/mainwindow/entries.h"
#include "card/views/frmfoldsel.h"
#include "card/views/mdltreeview.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>
#include <QWidget>

#include <memory>

namespace frmoutput2_test {

using kv::ui::testing::Driver;
using namespace kv::ui::forms;

namespace {

// Runs the output conditions dialog on four cards and a main window made of one tree, then
// compares what it leaves in the globals. Opening takes the folder from the tree or from LstCond,
// and the columns from KpcardIni.LstList and the field table. OK checks the input, asks when
// nothing has changed, runs the query into OutputQuerySlot and stores condition, columns and
// widths; a refusal keeps the dialog open. Tree, database and globals must be in place before
// load, and SetUp resets them because they outlive each test.
const char* const kCards =
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, ﾌﾗｸﾞ1, 会社, 登録日) VALUES"
    " (201, 1, '山田', 'ﾔﾏﾀﾞ', 8, 'C社', '2001.01.01'),"
    " (202, 1, '田中', 'ﾀﾅｶ', 4, 'A社', '2002.02.02'),"
    " (203, 1, '加藤', 'ｶﾄｳ', 2, 'B社', '2003.03.03'),"
    " (204, 1, '佐藤', 'ｻﾄｳ', 3, 'A社', '2004.04.04');";

// Field ids as the column lists carry them in itemData, and at the same time places in the field
// table.
constexpr int kName = 0, kYomi = 1, kComp = 2, kPost = 3, kTitle = 4;

// Finds the number of a shown message by its text. Only the listed numbers are tried, so a message
// outside the list gives 0 and a newly tested one has to be added here.
int messageNumber(const kv::ui::MessageRequest& r)
{
    for (int n : {2001, 3001, 3002, 3003, 3004, 9999})
        if (ErrMsg_Lookup(int16_t(n)).text == r.text) return n;
    return 0;
}

class OutCond : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith(kCards);
        // Stands in for the main window: the dialog needs a tree to read the current folder from,
        // nothing more.
        m_main = std::make_unique<Form>("frmNinshiki_Main");
        m_tree = &m_main->add<TreeView>("tvTreeView");
        TreeAddNode(*m_tree, 0, kTreeRootText, kTreeRootTag, kPicRoot, 0);
        TreeAddNode(*m_tree, 4, kDesktopFoldName, kDesktopFoldStr, kPicClosed, 1);
        // Node 1 is the root, added first, so a dialog without a stored condition opens on the
        // root folder.
        m_tree->setSelectedItem(m_tree->node(1));
        Ken_SetMainWindow(m_main.get(), m_tree);
        FoldSel_SetMainTree(m_tree);
        // The width 0 for the name is deliberate: it is the stored value that the dialog has to
        // show as 10.
        setColumns({kName, kComp}, {0, 20});
        CardKoumokuTable().ListLines = 1;
        KpcardIni.LinkFlag = 0;
        KpcardIni.NinList = KoumokuList {};
        OutCondCaller = 0;
        OutDlgResult = 0;
        NinListMenuTag.clear();
        LstResultFlags = 0;
        // Clearing both conditions makes the next dialog open without prefilled fields and without
        // the question about unchanged conditions.
        SearchCondClear(LstCond);
        SearchCondClear(LstCondWork);
    }
    void TearDown() override
    {
        // The tree belongs to m_main, which is destroyed with the fixture after TearDown, so the
        // globals must drop their pointers first.
        Ken_SetMainWindow(nullptr, nullptr);
        FoldSel_SetMainTree(nullptr);
        OpenDbTest::TearDown();
    }
    // Sets the list columns. The order goes into LstList but a width belongs to the field, not to
    // its place, and is stored in the field table. Both vectors are read by the same index and
    // must be equally long.
    static void setColumns(std::vector<int> ids, std::vector<int> widths)
    {
        KoumokuList& l = KpcardIni.LstList;
        l = KoumokuList {};
        l.Count = int16_t(ids.size());
        for (size_t i = 0; i < ids.size(); ++i) {
            l.Item[i] = int16_t(ids[i]);
            CardKoumokuTable().item(ids[i]).ListWidth = int16_t(widths[i]);
        }
    }
    // Gives the numbers of the messages since the last call and empties the record, so each check
    // sees only its own step.
    std::vector<int> shownNumbers()
    {
        std::vector<int> out;
        for (const auto& r : m_driver.messages().shown) out.push_back(messageNumber(r));
        m_driver.messages().shown.clear();
        return out;
    }
    static std::vector<long> data(const ListBox& l)
    {
        std::vector<long> out;
        for (int i = 0; i < l.listCount(); ++i) out.push_back(l.itemData(i));
        return out;
    }
    // Reads the card ids of a query result in its own order and leaves the recordset at its end. A
    // slot that is not open gives an empty list.
    static std::vector<int> ids(KpDbQuerySlot& s)
    {
        std::vector<int> out;
        if (s.Open != 1) return out;
        s.Recordset->MoveFirst();
        for (; !s.Recordset->IsEOF(); s.Recordset->MoveNext()) out.push_back(int(s.Recordset->Fields("名刺ID").toLong()));
        return out;
    }
    Driver m_driver;
    std::unique_ptr<Form> m_main;
    // Points into m_main and is valid only as long as that form.
    TreeView* m_tree = nullptr;
};

// The normal view, the one that opens by default (also on the root): every page's controls lie
// inside the dialog, their captions whole, with the labels of the lists, the order buttons and
// the two frames.
TEST_F(OutCond, NormalViewHoldsEveryPageWhole)
{
    FrmOutPut2 f;
    f.load();
    ASSERT_EQ(f.cond().extraButton.caption(), "拡張(&X)");   // the normal view is shown
    QWidget* client = f.client();
    ASSERT_NE(client, nullptr);
    // Visibility and geometry mean something only once the window is shown and Qt has handled the
    // pending layout events.
    client->window()->show();
    QApplication::processEvents();
    struct Item {
        int page;
        const char* name;
        // -1 stands for a control that is not part of an indexed group.
        int index;
        const char* caption;   // nullptr: not checked
    };
    const Item items[] = {
        {0, "cmbLst_Cabinet", -1, nullptr}, {0, "cmdFoldSelect", -1, "参照(&B)..."},
        {0, "chkFoldChild", -1, nullptr}, {0, "txtLst_Name", -1, nullptr}, {0, "txtLst_Yomi", -1, nullptr},
        {0, "txtLst_Comp", -1, nullptr}, {0, "txtLst_Memo", -1, nullptr}, {0, "chkLst_Ent_Next", -1, nullptr},
        {0, "chkLst_Upd_Next", -1, nullptr},
        {1, "lstDsn_LCan", -1, nullptr}, {1, "lstDsn_LDsp", -1, nullptr}, {1, "cmdAdd", -1, nullptr},
        {1, "cmdDel", -1, nullptr}, {1, "cmdUp", -1, "↑"}, {1, "cmdDown", -1, "↓"}, {1, "chkLink", -1, nullptr},
        {1, "lblDsn", 0, "項目一覧(&V)　"}, {1, "lblDsn", 1, "選択項目順一覧(&S)　"}, {1, "lblDsn", 2, "移動　"},
        {2, "lstDsn_LKou", -1, nullptr}, {2, "txtDsn_Wid", -1, nullptr}, {2, "spnWid", 0, nullptr},
        {2, "ssoptDsn_Gyou", 0, "1行"}, {2, "ssoptDsn_Gyou", 4, "5行"}, {2, "fraDsn", 0, nullptr},
        {2, "fraDsn", 1, nullptr}, {2, "lblDsn", 5, "列幅指定"}, {2, "lblDsn", 6, "行幅指定"},
        {2, "lblDsn", 3, "選択項目(&S)　"}, {2, "lblDsn", 4, "表示幅(&W)　"},
    };
    for (int page = 0; page < 3; ++page) {
        f.pages().setSelectedTab(page);
        // The click is fired as well as the tab set, so that the page's click handler runs as it
        // does for a user.
        f.pages().fireClick();
        QApplication::processEvents();
        for (const Item& it : items) {
            if (it.page != page)
                continue;
            SCOPED_TRACE(std::string(it.name) + "(" + std::to_string(it.index) + ")");
            Control* c = f.find(it.name, it.index);
            ASSERT_NE(c, nullptr);
            QWidget* w = c->widget();
            ASSERT_NE(w, nullptr);
            EXPECT_TRUE(w->isVisibleTo(client->window()));
            // The lower right corner in client coordinates. Only its x is used: it may pass
            // neither the right edge of the tab control nor that of the dialog.
            const QPoint right = w->mapTo(client, QPoint(w->width(), w->height()));
            EXPECT_LE(right.x(), f.pages().widget()->mapTo(client, QPoint(f.pages().widget()->width(), 0)).x());
            EXPECT_LE(right.x(), client->width());
            std::string caption;
            // A control of none of these four kinds leaves the caption empty, which matters only
            // for items that name one.
            if (auto* b = dynamic_cast<CommandButton*>(c)) caption = b->caption();
            if (auto* b = dynamic_cast<CheckBox*>(c)) caption = b->caption();
            if (auto* b = dynamic_cast<Label*>(c)) caption = b->caption();
            if (auto* b = dynamic_cast<Panel3D*>(c)) caption = b->caption();
            if (it.caption) {
                EXPECT_EQ(caption, it.caption);
            }
            // A caption is shown whole: the control is as wide as its text needs.
            if (it.caption && dynamic_cast<CommandButton*>(c)) {
                // A button needs the advance of its text plus 6 pixels. Labels and options are
                // held to their size hint instead, and frames only have their caption compared.
                EXPECT_GE(w->width(), QFontMetrics(w->font()).horizontalAdvance(QString::fromStdString(caption)) + 6);
            } else if (it.caption && !dynamic_cast<Panel3D*>(c)) {
                EXPECT_GE(w->width(), w->sizeHint().width());
            }
        }
    }
}

// Follows one dialog through adding, removing, moving and resizing columns. Each block starts from
// the lists the block before left, so the order of the blocks cannot be changed.
TEST_F(OutCond, OpeningOnTheRootAndTheColumnLists)
{
    FrmOutPut2 f;
    f.load();
    EXPECT_EQ(f.cond().cabinet.text(), "名刺ﾌｫﾙﾀﾞ");
    EXPECT_EQ(f.cond().foldChild.value(), 1);
    // On the root the subfolder box cannot be cleared: set to 0 it reads 1 again.
    f.cond().foldChild.setValue(0);
    EXPECT_EQ(f.cond().foldChild.value(), 1);
    // Every field but the listed columns, in id order; a stored width 0 shows as 10.
    EXPECT_EQ(f.candidates().listCount(), CardKoumokuTable().Count - 2);
    EXPECT_EQ(f.candidates().itemData(0), kYomi);
    EXPECT_EQ(f.candidates().itemData(1), kPost);
    EXPECT_EQ(data(f.chosen()), (std::vector<long>{kName, kComp}));
    EXPECT_EQ(data(f.widths()), (std::vector<long>{10, 20}));

    // Three candidates added while the second chosen item is selected go before it, in
    // candidate order; removing puts them back at their id places.
    f.pages().setSelectedTab(1);
    f.chosen().setSelected(1, true);
    for (int i : {0, 1, 2}) f.candidates().setSelected(i, true);   // 読み, 部署, 役職
    // The company is selected at place 1, so the ids 1, 3 and 4 go in there and push it to the
    // end: 0, 1, 3, 4, 2.
    f.addClick();
    EXPECT_EQ(data(f.chosen()), (std::vector<long>{kName, kYomi, kPost, kTitle, kComp}));
    EXPECT_EQ(f.widths().itemData(1), CardKoumokuTable().item(kYomi).ListWidth);
    // Selects places 1 and 3, the ids 1 and 4. Id 3 stays chosen, so the two returned ids become
    // neighbours at the head of the candidates.
    for (int i = 0; i < f.chosen().listCount(); ++i) f.chosen().setSelected(i, i == 1 || i == 3);
    f.delClick();
    EXPECT_EQ(data(f.chosen()), (std::vector<long>{kName, kPost, kComp}));
    EXPECT_EQ(f.candidates().itemData(0), kYomi);
    EXPECT_EQ(f.candidates().itemData(1), kTitle);

    // Up and down move a selection with its width; the ends disable them.
    for (int i = 0; i < 3; ++i) f.chosen().setSelected(i, i == 2);
    // Called by hand to bring the move buttons in line with the selection just set by code.
    f.SetCmdEnabled();
    EXPECT_TRUE(f.get<CommandButton>("cmdUp").enabled());
    EXPECT_FALSE(f.get<CommandButton>("cmdDown").enabled());
    // The company moves from place 2 to place 1 and takes its width 20 along in the width list.
    f.upClick();
    EXPECT_EQ(data(f.chosen()), (std::vector<long>{kName, kComp, kPost}));
    EXPECT_EQ(f.widths().itemData(1), 20);
    f.upClick();
    EXPECT_FALSE(f.get<CommandButton>("cmdUp").enabled());
    // Undoes the second move: the company returns from place 0 to place 1.
    f.downClick();
    EXPECT_EQ(data(f.chosen()), (std::vector<long>{kName, kComp, kPost}));

    // Widths: digits only, kept in 1..60.
    f.pages().setSelectedTab(2);
    EXPECT_EQ(f.widthBox().text(), "10");
    // Each row starts from the width the row before left. "2a5" loses its letter and stores 25.
    // "00" is below the range, so 25 stays stored until leaving the box makes it 1. "75" keeps
    // that 1 until leaving makes it 60, and an empty box keeps 60 until it becomes 1.
    struct Case {
        const char* typed;
        const char* box;
        long stored;   // width stored while the text stands
        const char* left;   // the box after leaving it
    } cases[] = {{"2a5", "25", 25, "25"}, {"00", "00", 25, "1"}, {"75", "75", 1, "60"}, {"", "", 60, "1"}};
    for (const Case& c : cases) {
        f.widthBox().setText(c.typed);
        EXPECT_EQ(f.widthBox().text(), c.box) << c.typed;
        EXPECT_EQ(f.widths().itemData(0), c.stored) << c.typed;
        // The check made on leaving the box; until it runs, a text out of range may stand there
        // without being stored.
        f.ChkDspWid();
        EXPECT_EQ(f.widthBox().text(), c.left) << c.typed;
    }
    // The spin buttons keep to the same range: down from 1 stays 1 and, below, up from 60 stays
    // 60.
    f.spin(-1);
    EXPECT_EQ(f.widthBox().text(), "1");
    f.widthBox().setText("60");
    f.spin(1);
    EXPECT_EQ(f.widthBox().text(), "60");

    f.get<CommandButton>("cmdHelp").fireClick();
    ASSERT_EQ(m_driver.help().shown.size(), 1u);
    EXPECT_EQ(m_driver.help().shown[0].context, 48120u);
}

TEST_F(OutCond, OkWritesColumnsRunsTheQueryAndHandsOver)
{
    // The company comes first this time, because the first column decides the order of the cards.
    setColumns({kComp, kName}, {0, 16});
    KpcardIni.LinkFlag = 0;
    FrmOutPut2 f;
    f.load();
    f.get<CheckBox>("chkLink").setValue(1);
    // The options count from 0, so index 2 is three lines.
    f.get<CheckBox>("ssoptDsn_Gyou", 2).setValue(1);
    f.pages().setSelectedTab(2);
    f.widthBox().setText("99");   // OK on page 2 stores 60
    f.okClick();
    EXPECT_EQ(shownNumbers(), std::vector<int>{});
    EXPECT_FALSE(f.loaded());
    EXPECT_EQ(CardKoumokuTable().item(kComp).ListWidth, 60);
    EXPECT_EQ(CardKoumokuTable().ListLines, 3);
    EXPECT_EQ(KpcardIni.LinkFlag, 1);
    EXPECT_EQ(KpcardIni.NinList.Count, 2);
    // NinList was emptied in SetUp; with the link box on, OK copies the chosen columns into it.
    EXPECT_EQ(KpcardIni.NinList.Item[0], kComp);
    EXPECT_EQ(LstResultFlags & 1, 1);
    EXPECT_EQ(NinListMenuTag, "1");
    EXPECT_EQ(LstCond.Stored, 1);
    EXPECT_EQ(LstFolderName, "名刺ﾌｫﾙﾀﾞ");
    // The first column orders the cards: company, then card id.
    EXPECT_EQ(ids(OutputQuerySlot), (std::vector<int>{202, 204, 203, 201}));

    // Reopened from the list unchanged: 3004; No keeps the old result (2), Yes queries (1).
    OutCondCaller = 1;
    // 7 is IDNO and 6 is IDYES. No comes first, while the result of the first OK is still the one
    // in the slot.
    for (int answer : {7, 6}) {
        OutDlgResult = 0;
        // Taken only to compare addresses. After Yes the recordset may be gone, so it must not be
        // used through this pointer.
        kv::dao::Recordset* before = OutputQuerySlot.Recordset.get();
        FrmOutPut2 again;
        again.load();
        EXPECT_EQ(again.cond().cabinet.text(), "名刺ﾌｫﾙﾀﾞ");
        m_driver.messages().answer(answer);
        again.okClick();
        EXPECT_EQ(shownNumbers(), std::vector<int>{3004});
        EXPECT_EQ(OutDlgResult, answer == 7 ? 2 : 1);
        EXPECT_EQ(OutputQuerySlot.Open, 1);
        if (answer == 7) {
            EXPECT_EQ(OutputQuerySlot.Recordset.get(), before);
        }
    }
    // A No while the last result is closed runs the query as Yes does.
    FrmOutPut2 closed;
    closed.load();
    // Cancel closes the kept result but leaves the stored condition, so the next OK still finds
    // nothing changed and asks.
    closed.get<CommandButton>("cmdCancel").fireClick();
    EXPECT_EQ(OutputQuerySlot.Open, 0);
    FrmOutPut2 third;
    third.load();
    m_driver.messages().answer(7);
    OutDlgResult = 0;
    third.okClick();
    EXPECT_EQ(shownNumbers(), std::vector<int>{3004});
    EXPECT_EQ(OutDlgResult, 1);
    EXPECT_EQ(OutputQuerySlot.Open, 1);
}

TEST_F(OutCond, RefusalsNoMatchAndNoColumns)
{
    {
        FrmOutPut2 f;
        f.load();
        f.cond().name.setText("山田&");
        // OK is pressed from another page, so the refusal has to bring back the page of the wrong
        // field.
        f.pages().setSelectedTab(1);
        f.okClick();
        EXPECT_EQ(shownNumbers(), std::vector<int>{3001});
        EXPECT_EQ(f.pages().selectedTab(), 0);
        EXPECT_EQ(f.activeControl(), &f.cond().name);
        // Positions count characters, not bytes: 山田 takes 0 and 1, the refused & is at 2.
        EXPECT_EQ(f.cond().name.selStart(), 2);
        EXPECT_EQ(f.cond().name.selLength(), 1);
        f.cond().name.setText("");
        f.cond().entry.setText("2001.13.01");
        f.okClick();
        EXPECT_EQ(shownNumbers(), std::vector<int>{3001});
        // Month 13 does not exist. The five characters of "2001." come before it, and its two
        // digits are selected.
        EXPECT_EQ(f.cond().entry.selStart(), 5);
        EXPECT_EQ(f.cond().entry.selLength(), 2);
        f.cond().entry.setText("");
        f.cond().oneY.setText("\"");   // the typed initial is checked too
        f.okClick();
        EXPECT_EQ(shownNumbers(), std::vector<int>{3001});
        EXPECT_EQ(f.activeControl(), &f.cond().oneY);

        f.cond().oneY.setText("全");
        f.cond().name.setText("該当なし");
        f.okClick();
        EXPECT_EQ(shownNumbers(), std::vector<int>{3002});
        // Finding no card is treated like a refusal: the dialog stays open and the condition is
        // not stored.
        EXPECT_TRUE(f.loaded());
        EXPECT_EQ(LstCond.Stored, 0);
        EXPECT_EQ(NinListMenuTag, "");
    }
    FrmOutPut2 f;
    f.load();
    f.pages().setSelectedTab(1);
    for (int i = 0; i < f.chosen().listCount(); ++i) f.chosen().setSelected(i, true);
    // With every column taken out there is nothing to list, and OK must say so and stay on the
    // column page.
    f.delClick();
    f.okClick();
    EXPECT_EQ(shownNumbers(), std::vector<int>{2001});
    EXPECT_EQ(f.pages().selectedTab(), 1);
    EXPECT_EQ(KpcardIni.LstList.Count, 2);   // nothing written
}

TEST_F(OutCond, PrefillFromTheLastConditionAndTheEntry)
{
    SearchCondClear(LstCond);
    LstCond.Stored = 1;
    // A stored folder wins over the tree, where the root is still selected.
    LstCond.FoldStr = kDesktopFoldStr;
    LstCond.AnyMatch = 1;
    LstCond.NameText = "山田";
    // Entry 2 is one of the fixed choices, so the box for a typed initial must be hidden.
    LstCond.YomiIndex = 2;
    LstCond.EntryOp = 2;
    LstCond.EntryText = "2001.01.01";
    // Opens the extended view at once; otherwise the telephone and check fields set below would be
    // out of sight.
    LstCond.ExtraOn = 1;
    LstCond.Tel2 = "03";
    LstCond.Check4 = 1;
    FrmOutPut2 f;
    f.load();
    EXPECT_EQ(f.cond().cabinet.text(), kDesktopFoldName);
    EXPECT_EQ(f.cond().optOne.value(), 1);
    EXPECT_EQ(f.cond().name.text(), "山田");
    EXPECT_EQ(f.cond().yomiList.listIndex(), 2);
    EXPECT_FALSE(f.cond().oneY.visible());
    EXPECT_EQ(f.cond().entNext.value(), 1);
    EXPECT_TRUE(f.cond().extended());
    EXPECT_EQ(f.get<TextBox>("txtTEL2").text(), "03");
    EXPECT_EQ(f.get<CheckBox>("chkCHECK4").value(), 1);

    NinEntries_Reset();
    CardOutput_RegisterEntries();
    EXPECT_TRUE(NinEntries_Table().frmOutPut2_Main);
    // The table is global, so it is emptied again for the tests that follow.
    NinEntries_Reset();
}

// 出力条件 from the output list: the dialog's new conditions refill the list (removed rows
// forgotten); unchanged conditions answered No keep the list's result and its removed rows;
// Cancel changes nothing.
TEST_F(OutCond, RoundTripFromTheOutputList)
{
    std::string sql;
    KpSearchCond all;
    // An empty condition selects all cards, here in id order. The result must be in the slot
    // before the list loads, since the list is filled from it.
    KpDbMakeSql(sql, all, "名刺ID", -1, "", -1);
    ASSERT_EQ(KpDbQuery(MainDb, OutputQuerySlot, sql), 0);
    FrmLstkanri_Main list;
    list.load();
    list.show();
    auto listed = [] {
        std::string out;
        for (const OutListRow& r : OutputListModel().rows)
            out += (out.empty() ? "" : " ") + r.idText;
        return out;
    };
    ASSERT_EQ(listed(), "201 202 203 204");

    // The handler is set before the menu click because the dialog runs inside that click. The cast
    // relies on the name belonging to FrmOutPut2.
    m_driver.onModal("frmOutPut2_Main", [](Form& f) {
        auto& d = static_cast<FrmOutPut2&>(f);
        d.cond().comp.setText("A社");
        d.okClick();
    });
    ASSERT_TRUE(m_driver.clickMenu(list, "mnuLst_F_OutPut"));
    EXPECT_EQ(OutDlgResult, 1);
    EXPECT_EQ(listed(), "204 202");   // ordered by the first column, 名前
    EXPECT_EQ(list.grid().textMatrix(1, 2), "佐藤");
    EXPECT_EQ(LstCond.CompText, "A社");

    // Row 1 is 佐藤 (204), as checked above, so row 2 is card 202; Space marks it for the removal.
    list.grid().setCurrent(2, 2);
    m_driver.key(list.grid(), Qt::Key_Space);
    list.colDelClick();
    ASSERT_EQ(listed(), "204");
    m_driver.messages().answer(7);
    m_driver.onModal("frmOutPut2_Main", [](Form& f) { static_cast<FrmOutPut2&>(f).okClick(); });
    ASSERT_TRUE(m_driver.clickMenu(list, "mnuLst_F_OutPut"));
    EXPECT_EQ(shownNumbers(), std::vector<int>{3004});
    EXPECT_EQ(OutDlgResult, 2);
    EXPECT_EQ(listed(), "204");
    // The removed id is still remembered, so the kept result does not bring card 202 back into the
    // list.
    EXPECT_EQ(ListDeletedIds(), std::vector<std::string>{"202"});

    m_driver.onModal("frmOutPut2_Main", [](Form& f) {
        auto& d = static_cast<FrmOutPut2&>(f);
        d.cond().comp.setText("B社");
        // The company was changed before Cancel, so the A社 found in LstCond below shows that typed
        // text is not stored by itself.
        d.get<CommandButton>("cmdCancel").fireClick();
    });
    ASSERT_TRUE(m_driver.clickMenu(list, "mnuLst_F_OutPut"));
    EXPECT_EQ(OutDlgResult, 0);
    EXPECT_EQ(listed(), "204");
    EXPECT_EQ(LstCond.CompText, "A社");
    EXPECT_TRUE(list.get<Menu>("mnuLst_F_OutPut").enabled());
    list.unload();
    // The list model and the removed ids are globals that TearDown does not touch, so the test
    // empties them itself.
    OutputListModel() = {};
    ListDeletedIds().clear();
}

} // namespace

} // namespace frmoutput2_test
