// The search dialog, the search result window and the easy search window on a fixture card
// database under the offscreen driver. The sqlite3 tool is the oracle of the found cards.
#include "card/search/frmeken.h"
#include "card/search/frmkensaku.h"
#include "card/search/frmresult.h"
#include "card/search/entries.h"
#include "card/mainwindow/entries.h"

#include "card/database/kpdb_base.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/errmsg.h"
#include "card/views/frmfoldsel.h"
#include "card/views/mdltreeview.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <QTabBar>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

using kv::ui::testing::Driver;
using namespace kv::ui::forms;

namespace {

// Desktop (cabinet 1) cards, one card in folder F (cabinet 3), folder E (cabinet 4) empty.
const char* const kCards =
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1) VALUES (3, 'F', 1), (4, 'E', 1);"
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, ﾌﾗｸﾞ1, 会社, 登録日, 更新日, FAX2) VALUES"
    " (101, 1, '山田太郎', 'ﾔﾏﾀﾞﾀﾛｳ', 8, 'A社', '2001.01.01', '2001.01.02', NULL),"
    " (102, 1, '田中', 'ﾀﾅｶ', 4, 'B社', '2002.02.02', NULL, NULL),"
    " (103, 1, '山田田中', 'ﾔﾏﾀﾞﾀﾅｶ', 8, 'A社', '2003.03.03', NULL, '045'),"
    " (104, 3, '山田', 'ﾔﾏﾀﾞ', 8, 'A社', '2001.01.01', NULL, NULL),"
    " (105, 1, '加藤', 'ｶﾄｳ', 2, 'A社', '2001.05.05', NULL, NULL),"
    " (106, 1, '[a-c]', 'ｱｲ', 1, 'C社', '2004.04.04', NULL, NULL),"
    " (107, 1, 'b', 'ｱﾊﾞ', 1, 'C社', '2004.04.04', NULL, NULL),"
    " (108, 1, '川口', 'ｶﾜｸﾞﾁ', 2, 'B社', '2001.06.06', NULL, NULL);";

// A recorded message carries its text but no number, so the number is found by comparing with the
// texts of the listed messages. 0 means none of them matched.
int messageNumber(const kv::ui::MessageRequest& r)
{
    for (int n : {1001, 1002, 2001, 3001, 3002, 3003, 3004, 9999})
        if (ErrMsg_Lookup(int16_t(n)).text == r.text) return n;
    return 0;
}

// Opens the fixture database and gives the search windows a main window with a folder tree of four
// nodes. The windows take their starting folder from the node selected there, so a test selects
// before it loads one.
class SearchWin : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith(kCards);
        m_main = std::make_unique<Form>("frmNinshiki_Main");
        m_tree = &m_main->add<TreeView>("tvTreeView");
        // Nodes are addressed by the order in which they are added; the numbers at the line ends
        // are the ones select takes, so inserting a node shifts the later ones.
        TreeAddNode(*m_tree, 0, kTreeRootText, kTreeRootTag, kPicRoot, 0);   // 1
        TreeAddNode(*m_tree, 4, kDesktopFoldName, kDesktopFoldStr, kPicClosed, 1);   // 2
        TreeAddNode(*m_tree, 4, "F", "1/3/0/0/0/0", kPicClosed, 1);   // 3
        TreeAddNode(*m_tree, 4, "E", "1/4/0/0/0/0", kPicClosed, 1);   // 4
        select(2);
        Ken_SetMainWindow(m_main.get(), m_tree);
        FoldSel_SetMainTree(m_tree);
        KenHandOverReset();
    }
    void TearDown() override
    {
        // The search and folder modules hold plain pointers to the form and its tree. They are
        // taken back here, because m_main is destroyed only after TearDown.
        Ken_SetMainWindow(nullptr, nullptr);
        FoldSel_SetMainTree(nullptr);
        OpenDbTest::TearDown();
    }
    void select(int node) { m_tree->setSelectedItem(m_tree->node(node)); }
    // Empties the record as it reads, so a call reports the messages shown since the previous
    // call.
    std::vector<int> shownNumbers()
    {
        std::vector<int> out;
        for (const auto& r : m_driver.messages().shown) out.push_back(messageNumber(r));
        m_driver.messages().shown.clear();
        return out;
    }
    // Reads the hidden id grid in display order. Row 0 is the header, and the empty id of the
    // blank row in an empty list is skipped.
    static std::vector<int> listedIds(ResultList& l)
    {
        std::vector<int> out;
        for (int r = 1; r < l.grid.rows(); ++r)
            if (!l.cid.textMatrix(r, 0).empty()) out.push_back(std::stoi(l.cid.textMatrix(r, 0)));
        return out;
    }
    // The ids the sqlite3 tool finds for a hand-written condition, ascending.
    std::vector<int> oracle(const std::string& where)
    {
        std::vector<int> out;
        // The query prints one id per line, and the condition is written by hand in the case, so
        // the expected cards do not come from the code under test.
        std::istringstream in(query("SELECT 名刺ID FROM 名刺ﾃﾞｰﾀ WHERE " + where + " ORDER BY 名刺ID;"));
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) out.push_back(std::stoi(line));
        return out;
    }
    // Presses search on the dialog; the result window's ids (in its order) when it opened, and
    // the result window then closed with OK or Cancel.
    std::vector<int> search(FrmKensaku& f, bool ok = false, std::function<void(FrmResult&)> more = {})
    {
        std::vector<int> ids;
        // The handler has to be registered before the click, because the click returns only after
        // the modal window has closed. The locals it captures by reference are therefore still
        // alive when it runs.
        m_driver.onModal("frmResult_Main", [&](Form& w) {
            auto& r = dynamic_cast<FrmResult&>(w);
            // The ids are taken before the extra steps run, so re-sorting in those steps does not
            // change what search returns.
            ids = listedIds(r.list());
            if (more) more(r);
            (ok ? r.list().ok : r.list().cancel).fireClick();
        });
        f.get<CommandButton>("sscmdKen_Ok").fireClick();
        return ids;
    }
    static TextBox& box(Form& f, const std::string& n) { return f.get<TextBox>(n); }
    // Where a control shows on its form's client area.
    static QRect onClient(const Form& f, const Control& c)
    {
        // Controls sit in different panels, so their own positions cannot be compared; mapping to
        // the client area gives them one origin.
        return QRect(c.widget()->mapTo(f.client(), QPoint(0, 0)), c.widget()->size());
    }
    // At the opening size every text of the result list is whole: the dates, the counter and
    // their labels clear of the OK/Cancel row, and the list, preview and buttons inside the window.
    static void expectNothingCovered(const Form& f, ResultList& l)
    {
        const QRect client = f.client()->rect();
        const QRect buttons = onClient(f, l.buttonPanel);
        std::vector<const Control*> texts{&l.entry, &l.update, &l.recNum};
        for (int i = 1; i <= 3; ++i) texts.push_back(&f.get<Label>("lblDsp", i));
        for (const Control* c : texts) {
            EXPECT_FALSE(onClient(f, *c).intersects(buttons)) << f.name() << " " << c->name() << " under the button row";
            EXPECT_TRUE(client.contains(onClient(f, *c))) << f.name() << " " << c->name();
        }
        for (const Control* c : std::initializer_list<const Control*>{&l.listBox, &l.previewBase, &l.buttonPanel, &l.titlePanel})
            EXPECT_TRUE(client.contains(onClient(f, *c))) << f.name() << " " << c->name() << " cut off";
        // Each title button whole inside its panel, clear of the preview beside it.
        for (CommandButton* b : l.title) {
            // The first check catches a button pushed past the panel's edge, the second one that
            // reaches into the preview.
            EXPECT_TRUE(onClient(f, l.titlePanel).contains(onClient(f, *b))) << f.name() << " " << b->caption() << " cut off";
            EXPECT_FALSE(onClient(f, *b).intersects(onClient(f, l.previewBase))) << f.name() << " " << b->caption();
        }
    }
    static CheckBox& check(Form& f, const std::string& n) { return f.get<CheckBox>(n); }

    // Declared before m_main, so the form is destroyed while the driver still exists.
    Driver m_driver;
    std::unique_ptr<Form> m_main;
    TreeView* m_tree = nullptr;
};

// Each case fills the dialog, runs the search and compares the ids with those of a plain SQL
// condition. The result window is closed with Cancel, hence KenCancel 1 at the end.
TEST_F(SearchWin, SearchDialogConditionsFindTheOraclesCards)
{
    struct Case {
        const char* name;
        int folder;
        std::function<void(FrmKensaku&)> set;
        const char* where;
    };
    // Some cases need particular cards. Under OR the terms of one box still belong together: 103
    // has both names, while 102 and 108 come in through B社. For the text [a-c], card 107 named b
    // would turn up if the brackets worked as a pattern. The date case ticks Prev last and expects
    // 101 and 105 but not 108 of 2001.06.06.
    const Case cases[] = {
        {"all boxes empty on the desktop", 2, [](FrmKensaku&) {}, "ｷｬﾋﾞﾈｯﾄID = 1"},
        {"the root searches every folder", 1, [](FrmKensaku&) {}, "1"},
        {"two name terms under AND", 2,
         [](FrmKensaku& f) { box(f, "txtKen_Name").setText("山田&田中"); box(f, "txtKen_Comp").setText("A社"); },
         "ｷｬﾋﾞﾈｯﾄID = 1 AND 名前 LIKE '%山田%' AND 名前 LIKE '%田中%' AND 会社 LIKE '%A社%'"},
        {"two name terms under OR", 2,
         [](FrmKensaku& f) {
             box(f, "txtKen_Name").setText("山田&田中");
             box(f, "txtKen_Comp").setText("B社");
             check(f, "ssoptKen_One").setValue(1);
         },
         "ｷｬﾋﾞﾈｯﾄID = 1 AND ((名前 LIKE '%山田%' AND 名前 LIKE '%田中%') OR 会社 LIKE '%B社%')"},
        {"the kana row ｶ", 2, [](FrmKensaku& f) { f.get<ComboBox>("cmbKen_Yomi").setListIndex(2); },
         "ｷｬﾋﾞﾈｯﾄID = 1 AND ﾌﾗｸﾞ1 = 2"},
        {"a typed initial is a prefix", 2, [](FrmKensaku& f) { box(f, "txtKen_OneY").setText("ｱ"); },
         "ｷｬﾋﾞﾈｯﾄID = 1 AND 名前ﾖﾐ LIKE 'ｱ%'"},
        {"pattern characters match only themselves", 2, [](FrmKensaku& f) { box(f, "txtKen_Name").setText("[a-c]"); },
         "名刺ID = 106"},
        {"registered on or before", 2,
         [](FrmKensaku& f) {
             box(f, "txtKen_Entry").setText("2001.05.05");
             check(f, "chkKen_Ent_Next").setValue(1);
             check(f, "chkKen_Ent_Prev").setValue(1);   // clears "after"
         },
         "ｷｬﾋﾞﾈｯﾄID = 1 AND 登録日 <= '2001.05.05'"},
        {"an extended fax in extended mode", 2,
         [](FrmKensaku& f) {
             f.get<CommandButton>("cmdExtra").fireClick();
             box(f, "txtFAX2").setText("45");
         },
         "FAX2 LIKE '%45%'"},
        {"an extended box is ignored in normal mode", 2, [](FrmKensaku& f) { box(f, "txtFAX2").setText("zzz"); },
         "ｷｬﾋﾞﾈｯﾄID = 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The node is selected before the dialog is built, since loading takes the folder from the
        // main tree.
        select(c.folder);
        FrmKensaku f;
        f.load();
        c.set(f);
        std::vector<int> ids = search(f);
        EXPECT_EQ(shownNumbers(), std::vector<int>{});
        // The window lists by reading and the oracle by id, so the order is evened out before
        // comparing.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, oracle(c.where));
        EXPECT_EQ(KenCancel, 1);
    }
}

// Each case gives the dialog one faulty box. The search must stop with message 3001, put the focus
// in that box and select the faulty characters.
TEST_F(SearchWin, SearchDialogRefusalsSelectTheFault)
{
    struct Case {
        const char* name;
        std::function<void(FrmKensaku&)> set;
        const char* focus;
        int selStart, selLength, tab;
    };
    // Selections start at 0 while error positions start at 1: in 山田& the operator is the third
    // character, so selStart is 2. Tab -1 means the page is not checked; the second fax must bring
    // up page 1 of the extended tabs.
    const Case cases[] = {
        {"an operator last", [](FrmKensaku& f) { box(f, "txtKen_Name").setText("山田&"); }, "txtKen_Name", 2, 1, -1},
        {"a day past the month", [](FrmKensaku& f) { box(f, "txtKen_Entry").setText("2001.02.30"); }, "txtKen_Entry", 8, 2, -1},
        {"a short date", [](FrmKensaku& f) { box(f, "txtKen_Update").setText("2001.2.3"); }, "txtKen_Update", 0, 8, -1},
        {"a quote as the typed initial", [](FrmKensaku& f) { box(f, "txtKen_OneY").setText("\""); }, "txtKen_OneY", 0, 1, -1},
        {"a bad second fax in extended mode",
         [](FrmKensaku& f) {
             f.get<CommandButton>("cmdExtra").fireClick();
             box(f, "txtFAX2").setText("03*");
         },
         "txtFAX2", 2, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrmKensaku f;
        f.load();
        c.set(f);
        SearchQuerySlot.Sql = "untouched";   // no query runs (a result window would stop the test)
        f.get<CommandButton>("sscmdKen_Ok").fireClick();
        EXPECT_EQ(SearchQuerySlot.Sql, "untouched");
        EXPECT_EQ(shownNumbers(), std::vector<int>{3001});
        TextBox& b = box(f, c.focus);
        EXPECT_EQ(f.activeControl(), &b);
        EXPECT_EQ(b.selStart(), c.selStart);
        EXPECT_EQ(b.selLength(), c.selLength);
        if (c.tab >= 0) {
            EXPECT_EQ(f.get<TabStrip>("sstabExtra").selectedTab(), c.tab);
        }
    }
}

// Follows the dialog through its life: the sub-folder rule, a search without cards, Cancel and OK
// in the result window, the folder picker and the help button.
TEST_F(SearchWin, SearchDialogFolderRulesNoMatchAndTheHandOver)
{
    select(1);
    {
        FrmKensaku f;
        f.load();
        EXPECT_EQ(f.get<ComboBox>("cmbKen_Cabinet").text(), "名刺ﾌｫﾙﾀﾞ");
        CheckBox& child = check(f, "chkFoldChild");
        EXPECT_EQ(child.value(), 1);
        // On the root the sub-folder box cannot be cleared; it springs back to 1. On the desktop
        // node below it starts clear.
        child.setValue(0);
        EXPECT_EQ(child.value(), 1);
    }
    select(2);
    FrmKensaku f;
    f.load();
    EXPECT_EQ(check(f, "chkFoldChild").value(), 0);

    box(f, "txtKen_Name").setText("該当なし");
    // No modal handler is registered, as a search without a match shows message 3002 and leaves
    // the dialog open.
    f.get<CommandButton>("sscmdKen_Ok").fireClick();   // no result window
    EXPECT_TRUE(f.loaded());
    EXPECT_EQ(shownNumbers(), std::vector<int>{3002});

    // Cancel in the result window keeps the dialog and its conditions; OK hands the card over.
    box(f, "txtKen_Name").setText("山田");
    // ﾔﾏﾀﾞﾀﾅｶ sorts before ﾔﾏﾀﾞﾀﾛｳ, so 103 comes first. Card 104 is also a 山田 but lies in folder F
    // and stays out.
    EXPECT_EQ(search(f), (std::vector<int>{103, 101}));   // by reading
    EXPECT_TRUE(f.loaded());
    EXPECT_EQ(box(f, "txtKen_Name").text(), "山田");
    // One step forward marks the second row, so OK must hand over 101 and not the first card.
    EXPECT_EQ(search(f, true, [](FrmResult& r) { r.list().move[2]->fireClick(); }), (std::vector<int>{103, 101}));
    EXPECT_EQ(KenCancel, 0);
    EXPECT_EQ(KenCardId, 101);
    EXPECT_EQ(KenFoldStr, kDesktopFoldStr);
    EXPECT_FALSE(f.loaded());
    // Choosing a card closes the dialog and also the query slots behind both windows; none may
    // stay open for the next search.
    EXPECT_EQ(SearchQuerySlot.Open, 0);
    for (const KpDbQuerySlot& s : ResultQuerySlots) EXPECT_EQ(s.Open, 0);

    // The picker opens inside the screen however far off the dialog stands; a chosen folder
    // other than the root leaves the sub-folder box as it was.
    FrmKensaku p;
    p.load();
    p.moveTwips(200000, 200000);
    m_driver.onModal("frmFoldSel", [](Form& w) {
        auto& picker = dynamic_cast<FrmFoldSel&>(w);
        // 32768 is the first value beyond a signed 16-bit number, so the picker's place must stay
        // below it even with the dialog moved to 200000 twips.
        EXPECT_LT(FoldSelLeft, 32768);
        EXPECT_LT(FoldSelTop, 32768);
        EXPECT_GE(FoldSelLeft, 0);
        picker.get<TreeView>("tvSelectTreeView").clickNode(picker.get<TreeView>("tvSelectTreeView").node(3));
        picker.get<CommandButton>("cmdOK").fireClick();
    });
    p.get<CommandButton>("cmdFoldSelect").fireClick();
    EXPECT_EQ(p.get<ComboBox>("cmbKen_Cabinet").text(), "F");
    // The box shows the folder's name, while its tag carries the key that identifies the folder.
    EXPECT_EQ(p.get<ComboBox>("cmbKen_Cabinet").tag(), "1/3/0/0/0/0");
    EXPECT_EQ(check(p, "chkFoldChild").value(), 0);

    FrmKensaku h;
    h.load();
    h.get<CommandButton>("sscmdKen_Help").fireClick();
    ASSERT_EQ(m_driver.help().shown.size(), 1u);
    EXPECT_EQ(m_driver.help().shown[0].context, 48010u);
}

// Drives one result window through its moves, orders and widths, then a second one that lists a
// single card.
TEST_F(SearchWin, ResultWindowOrdersCounterAndKeptSlots)
{
    FrmKensaku f;
    f.load();
    // The seven desktop cards share 社 in their company, so the whole folder is listed and the
    // counter ends in 7.
    box(f, "txtKen_Comp").setText("社");
    search(f, false, [&](FrmResult& r) {
        ResultList& l = r.list();
        expectNothingCovered(r, l);
        EXPECT_EQ(l.recNum.caption(), " 1/ 7");
        EXPECT_FALSE(l.move[0]->enabled());
        EXPECT_TRUE(l.move[3]->enabled());
        l.move[2]->fireClick();
        l.move[2]->fireClick();
        EXPECT_EQ(l.recNum.caption(), " 3/ 7");
        l.move[3]->fireClick();
        EXPECT_EQ(l.recNum.caption(), " 7/ 7");
        EXPECT_FALSE(l.move[2]->enabled());
        EXPECT_EQ(l.grid.textMatrix(7, 0), "*");
        // Company order: ties by reading, then by card id.
        l.title[2]->fireClick();
        // A社 comes first with 105, 103, 101, then B社 with 108, 102, then C社 with 106, 107. Inside
        // a company the reading decides, so 105 ｶﾄｳ precedes the two 山田.
        EXPECT_EQ(listedIds(l), (std::vector<int>{105, 103, 101, 108, 102, 106, 107}));
        // The recordset's address is noted to show that coming back to an order uses the slot
        // already filled and does not run the query again.
        kv::dao::Recordset* kept = ResultQuerySlots[2].Recordset.get();
        l.title[1]->fireClick();
        l.title[2]->fireClick();
        EXPECT_EQ(ResultQuerySlots[2].Recordset.get(), kept);
        EXPECT_EQ(listedIds(l), (std::vector<int>{105, 103, 101, 108, 102, 106, 107}));
        EXPECT_TRUE(l.title[0]->enabled());

        // Two rows of title buttons at opening, one from 7 pitches on, 5 + 2 at 5 pitches.
        EXPECT_EQ(l.title[4]->top(), l.title[0]->top() + kResButtonTop + kResButtonHeight);
        // The panel grows with the window, so the missing width is added to the window and the
        // panel then measures exactly 504 pixels, the smallest width for one row.
        const int extra = 7 * kResButtonPitch - l.titlePanel.width();
        r.setClientSize(r.scaleWidth() + extra, r.scaleHeight());
        EXPECT_EQ(l.titlePanel.width(), 7 * kResButtonPitch);
        EXPECT_EQ(l.title[6]->top(), l.title[0]->top());
        EXPECT_EQ(l.title[6]->left(), 6 * kResButtonPitch);
        // Two pitches less leaves 360 pixels and five buttons in the upper row; buttons 5 and 6
        // wrap under the first two.
        r.setClientSize(r.scaleWidth() - 2 * kResButtonPitch, r.scaleHeight());
        EXPECT_EQ(l.title[4]->top(), l.title[0]->top());
        EXPECT_EQ(l.title[5]->left(), l.title[0]->left());
        EXPECT_EQ(l.title[6]->left(), l.title[1]->left());
        EXPECT_GT(l.title[5]->top(), l.title[0]->top());
        r.setClientSize(10, 10);   // never below the opening size
        EXPECT_GT(r.scaleWidth(), 10);

        // Help is pressed inside the handler, because the window is closed as soon as these steps
        // return.
        r.list().help.fireClick();
    });
    ASSERT_EQ(m_driver.help().shown.size(), 1u);
    EXPECT_EQ(m_driver.help().shown[0].context, 48020u);

    // One card: titles and moves disabled, OK returns it.
    box(f, "txtKen_Name").setText("加藤");
    search(f, true, [](FrmResult& r) {
        for (CommandButton* b : r.list().title) EXPECT_FALSE(b->enabled());
        for (CommandButton* b : r.list().move) EXPECT_FALSE(b->enabled());
    });
    EXPECT_EQ(KenCardId, 105);
}

// Takes the easy search window through its tabs, orders and folder changes, then opens a second
// one on a folder without cards.
TEST_F(SearchWin, EasySearchTabsOrdersAndEmptyFolder)
{
    FrmEken w;
    w.load();
    ResultList& l = w.list();
    TabStrip& tabs = w.tabs();
    expectNothingCovered(w, l);
    // Every tab whole inside the bar at the opening size.
    auto* bar = static_cast<QTabBar*>(tabs.widget());
    // The bounds of the tab bar are compared with those of its tabs, so a tab scrolled or cut off
    // at the opening size would show.
    for (int t = 0; t < tabs.tabCount(); ++t)
        EXPECT_TRUE(bar->rect().contains(bar->tabRect(t))) << "tab " << t << " cut off";
    std::vector<bool> enabled;
    for (int t = 0; t < 13; ++t) enabled.push_back(tabs.tabEnabled(t));
    // Desktop rows: ｱ (1) two cards, ｶ (2) two, ﾀ (4) one, ﾔ (8) two.
    EXPECT_EQ(enabled, (std::vector<bool>{true, true, true, false, true, false, false, false, true, false, false, false, false}));
    EXPECT_EQ(listedIds(l), (std::vector<int>{106, 107, 105, 108, 102, 103, 101}));
    EXPECT_EQ(l.recNum.caption(), " 1/ 7");
    // A tab without cards is disabled and refuses to be selected, also when the call comes from
    // code.
    EXPECT_FALSE(tabs.setSelectedTab(3));
    // Registration order kept across tabs; ties by reading, then id.
    l.title[5]->fireClick();
    // Cards 106 and 107 share the date 2004.04.04, so their readings ｱｲ and ｱﾊﾞ decide.
    EXPECT_EQ(listedIds(l), (std::vector<int>{101, 105, 108, 102, 103, 106, 107}));
    ASSERT_TRUE(tabs.setSelectedTab(1));
    EXPECT_EQ(listedIds(l), (std::vector<int>{106, 107}));
    // The folder button is off while a kana tab is shown, so the test goes back to tab 0 before it
    // changes the folder.
    EXPECT_FALSE(w.get<CommandButton>("cmdFoldSelect").enabled());
    ASSERT_TRUE(tabs.setSelectedTab(4));   // one card: no orders
    EXPECT_FALSE(l.title[0]->enabled());
    ASSERT_TRUE(tabs.setSelectedTab(0));

    // Another folder: back to the reading order; a folder without cards is refused.
    EXPECT_EQ(w.Fold_Chenge("1/4/0/0/0/0"), 1);
    EXPECT_EQ(shownNumbers(), std::vector<int>{3002});
    EXPECT_EQ(listedIds(l).size(), 7u);
    EXPECT_EQ(w.Fold_Chenge("1/3/0/0/0/0"), 0);
    EXPECT_EQ(listedIds(l), std::vector<int>{104});
    // The one card of folder F has the flag 8, so the tab of the row ｱ has nothing to show there.
    EXPECT_FALSE(tabs.tabEnabled(1));
    l.ok.fireClick();
    EXPECT_EQ(KenCancel, 0);
    EXPECT_EQ(KenCardId, 104);
    EXPECT_EQ(KenFoldStr, "1/3/0/0/0/0");
    EXPECT_EQ(EkenQuerySet.Slot[0].Open, 0);

    // Opening on an empty folder.
    KenHandOverReset();
    select(4);
    FrmEken e;
    e.load();
    EXPECT_EQ(e.list().recNum.caption(), "No Data");
    EXPECT_EQ(e.list().entry.caption(), "----.--.--");
    // Two rows are the header and the blank data row, which is kept but has no height.
    EXPECT_EQ(e.list().grid.rows(), 2);
    EXPECT_EQ(e.list().grid.rowHeight(1), 0);
    for (int t = 1; t < 13; ++t) EXPECT_FALSE(e.tabs().tabEnabled(t));
    for (CommandButton* b : e.list().move) EXPECT_FALSE(b->enabled());
    e.list().help.fireClick();
    ASSERT_EQ(m_driver.help().shown.size(), 1u);
    EXPECT_EQ(m_driver.help().shown[0].context, 48030u);
    // OK with no card marked must hand over 0 as the card id.
    e.list().ok.fireClick();
    EXPECT_EQ(KenCardId, 0);
}

TEST_F(SearchWin, TenThousandCardsListNineThousandNineHundredNinetyNine)
{
    // Adds 10000 cards with ids 1001 to 11000 and the same reading, so their order rests on the id
    // alone. An empty answer means the statements ran without output.
    ASSERT_EQ(query("INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1) VALUES (5, 'Big', 1);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 10000)"
                    " INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, ﾌﾗｸﾞ1) SELECT 1000 + i, 5, 'n' || i, 'ﾖﾐ', 8 FROM n;"),
              "");
    TreeAddNode(*m_tree, 4, "Big", "1/5/0/0/0/0", kPicClosed, 1);   // 5
    select(5);
    FrmEken w;
    w.load();
    EXPECT_EQ(shownNumbers(), std::vector<int>{3003});
    // The grid stops at the header and 9999 cards, yet the counter below gives the full 10000. The
    // last row holds 1000 + 9999 = 10999, so card 11000 is the one left out, and message 3003 is
    // shown.
    EXPECT_EQ(w.list().grid.rows(), 10000);
    EXPECT_EQ(w.list().recNum.caption(), " 1/ 10000");
    EXPECT_EQ(w.list().cid.textMatrix(9999, 0), "10999");
}

TEST(ResultPreview, ReductionAndCounter)
{
    // The pairs around the limit matter most: 390 / 2 = 195 does not fit strictly and goes on to
    // 1/4, while 389 / 2 = 194 fits at 1/2. 3200 / 8 = 400 is still too wide and falls through to
    // index 4.
    struct Case {
        int w, h, zoom;
    } cases[] = {{1200, 700, 3}, {150, 100, 0}, {3200, 2000, 4}, {195, 10, 1}, {390, 100, 2}, {389, 100, 1}};
    for (const Case& c : cases) EXPECT_EQ(ResZoomFor(c.w, c.h, 195, 195), c.zoom) << c.w << "x" << c.h;
    EXPECT_EQ(ResCounterText(3, 12), " 3/ 12");
}

} // namespace

namespace {

TEST(SearchEntries, FillTheMainWindowsTableAndShareItsResult)
{
    // The entry table is shared by the whole program, so it is emptied before and after; entries
    // left by another test could otherwise satisfy these checks.
    NinEntries_Reset();
    CardSearch_RegisterEntries();
    const NinEntries& t = NinEntries_Table();
    EXPECT_TRUE(t.frmKensaku_Main);
    EXPECT_TRUE(t.frmEken_Main);
    EXPECT_FALSE(t.frmOutPut2_Main);   // the output module's own
    KpSearchCond c;
    c.YomiRow = -1;
    c.NameText = "x";
    // Called through the table, so the test shows that the registered entry does the clearing and
    // not merely that a pointer is set.
    t.SearchCondClear(c);
    EXPECT_EQ(c.YomiRow, 0);
    EXPECT_EQ(c.NameText, "");
    // The hand-over is the main window's search result itself.
    SearchResult = 1;
    // The names are references to the main window's variables: writing 0 here must replace the 1
    // just stored in SearchResult, and the reset must bring that 1 back.
    KenCancel = 0;
    KenCardId = 77;
    EXPECT_EQ(SearchResult, 0);
    EXPECT_EQ(SearchCardId, 77);
    KenHandOverReset();
    EXPECT_EQ(SearchResult, 1);
    NinEntries_Reset();
}

} // namespace
