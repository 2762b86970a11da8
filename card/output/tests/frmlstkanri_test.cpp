// The output list window under the offscreen driver: the grid over the list model, the write-back
// of an edited cell into the card, marks by key and mouse, row removal and the command states.
#include "card/output/frmlstkanri.h"

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_query.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/errmsg.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/mainwindow/entries.h"
#include "card/output/cardexport.h"
#include "card/output/frmoutput2.h"
#include "card/output/lstmodel.h"
#include "card/output/mdlapp.h"
#include "card/output/outlistmodel.h"
#include "card/frame/kankyou.h"
#include "card/search/condform.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/services.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace frmlstkanri_test {

using kv::ui::testing::Driver;
using namespace kv::ui::forms;

namespace {

const char* const kListCards =
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 確認, 更新日) VALUES"
    " (11, 1, 'a', -1, '2001.01.01'), (12, 1, 'b', 0, '2001.01.01'), (13, 1, 'c', 0, '2001.01.01'),"
    " (14, 1, 'd', 0, '2001.01.01');";

constexpr int kNameField = 0, kConfField = 21;

class ListWindow : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith(kListCards);
        m_savedList = KpcardIni.LstList;
        KpcardIni.LstList = KoumokuList{};
        KpcardIni.LstList.Count = 2;
        KpcardIni.LstList.Item[0] = kNameField;
        KpcardIni.LstList.Item[1] = kConfField;
        CardKoumokuTable().ListLines = 1;
        LstCondWork = KpSearchCond{};
        LstResultFlags = 0;
        DbReadOnly = 0;
        std::string sql;
        KpDbMakeSql(sql, LstCondWork, "名刺ID", -1, "", -1);
        ASSERT_EQ(KpDbQuery(MainDb, OutputQuerySlot, sql), 0);
        m_form = std::make_unique<FrmLstkanri_Main>();
        m_form->load();
        m_form->show();
    }
    void TearDown() override
    {
        if (m_form)
            m_form->unload();
        m_form.reset();
        OutputListModel() = {};
        ListDeletedIds().clear();
        KpcardIni.LstList = m_savedList;
        OpenDbTest::TearDown();
    }
    Grid& grid() { return m_form->grid(); }
    // The current cell moved as a click moves it (the grid's SelChange runs).
    void select(int r, int c)
    {
        grid().setCurrent(r, c);
        m_form->selChange();
    }
    // Column 0 to the last, "|" between cells, " " between rows.
    std::string shown()
    {
        std::string out;
        for (int r = 1; r < grid().rows(); ++r) {
            out += r > 1 ? " " : "";
            for (int c = 0; c < grid().cols(); ++c)
                out += (c ? "|" : "") + grid().textMatrix(r, c);
        }
        return out;
    }
    bool enabled(const char* item) { return m_form->get<Menu>(item).enabled(); }
    Driver m_driver;
    std::unique_ptr<FrmLstkanri_Main> m_form;
    KoumokuList m_savedList;
};

TEST_F(ListWindow, FillsMarksAndRemovesRows)
{
    EXPECT_EQ(m_form->caption(), LstFolderName + " - 名刺出力");
    EXPECT_EQ(grid().textMatrix(0, 0), "削");
    EXPECT_EQ(grid().textMatrix(0, 1), "番号");
    EXPECT_EQ(shown(), "|1|a|○ |2|b|－ |3|c|－ |4|d|－");
    // Enter and Space toggle the current row's mark and leave the current cell where it was.
    grid().setCurrent(2, 2);
    m_driver.key(grid(), Qt::Key_Return);
    grid().setCurrent(3, 3);
    m_driver.key(grid(), Qt::Key_Space);
    m_driver.key(grid(), Qt::Key_Space);
    grid().setCurrent(4, 2);
    m_driver.key(grid(), Qt::Key_Space);
    EXPECT_EQ(grid().row(), 4);
    EXPECT_EQ(shown(), "|1|a|○ ＊|2|b|－ |3|c|－ ＊|4|d|－");
    m_form->editMenuOpen();
    EXPECT_TRUE(enabled("mnuLst_E_ColDel"));

    // The current row removed: the nearest row above it becomes current; numbers keep gaps.
    m_form->colDelClick();
    EXPECT_EQ(shown(), "|1|a|○ |3|c|－");
    EXPECT_EQ(grid().row(), 2);
    EXPECT_EQ(ListDeletedIds(), (std::vector<std::string>{"12", "14"}));
    m_form->numSetClick();
    EXPECT_EQ(shown(), "|1|a|○ |2|c|－");
    m_form->editMenuOpen();
    EXPECT_FALSE(enabled("mnuLst_E_ColDel"));

    // Every row removed: the placeholder row, the card commands off, the marks inert.
    for (int r : {1, 2}) {
        grid().setCurrent(r, 2);
        m_driver.key(grid(), Qt::Key_Space);
    }
    m_form->colDelClick();
    EXPECT_EQ(shown(), "|||");
    EXPECT_EQ(m_form->ListDataCount(), 0);
    for (const char* item : {"mnuLst_F_Save", "mnuLst_F_Print", "mnuLst_F_AppExec", "mnuLst_T_ExportDataBase"})
        EXPECT_FALSE(enabled(item)) << item;
    m_driver.key(grid(), Qt::Key_Space);
    EXPECT_EQ(shown(), "|||");
    EXPECT_FALSE(m_form->lineBox().enabled());
    m_form->editMenuOpen();
    EXPECT_FALSE(enabled("mnuLst_E_NumSet"));
}

TEST_F(ListWindow, OpeningFollowsTheMainWindowAndTools)
{
    Form main("frmNinshiki_Main");
    Menu& bar = main.addMenu("mnuNin_View", "表示");
    main.addMenu("mnuNin_V_Toolbar", "ﾂｰﾙﾊﾞｰ", &bar).setChecked(false);
    main.addMenu("mnuNin_T_AutoConnect", "自動接続", &bar).setChecked(true);
    Ken_SetMainWindow(&main, nullptr);
    const int16_t savedTavrin = KpcardTavrin;
    // TAVRIN -> the visible Tools items: host, connect, auto connect, export; the whole menu.
    struct Case {
        int16_t tavrin;
        const char* visible;
        bool menu;
    };
    const Case cases[] = {{0, "---E", true}, {1, "HCAE", false}, {2, "HCA-", true}};
    for (const Case& c : cases) {
        KpcardTavrin = c.tavrin;
        FrmLstkanri_Main list;
        list.load();
        std::string visible;
        const char* items[] = {"mnuLst_T_Host", "mnuLst_T_Connect", "mnuLst_T_AutoConnect", "mnuLst_T_ExportDataBase"};
        for (int i = 0; i < 4; ++i)
            visible += list.get<Menu>(items[i]).visible() ? "HCAE"[i] : '-';
        EXPECT_EQ(visible, c.visible) << c.tavrin;
        EXPECT_EQ(list.get<Menu>("mnuLst_Tool").visible(), c.menu) << c.tavrin;
        EXPECT_FALSE(list.get<Menu>("mnuLst_V_Toolbar").checked());
        EXPECT_EQ(list.get<Menu>("mnuLst_T_AutoConnect").checked(), c.tavrin == 2);
    }
    KpcardTavrin = savedTavrin;
    Ken_SetMainWindow(nullptr, nullptr);
}

TEST_F(ListWindow, LinkRunWithoutProgramOpensItsSettings)
{
    const CardAppSettings saved = CardApp;
    CardApp.APPNAME.clear();
    int opened = 0;
    m_driver.onModal("frmApp_Main", [&](Form& f) {
        ++opened;
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    // A locked window's toolbar takes no click.
    m_form->ListLock(-1);
    m_driver.pressButton(*m_form, "tlbLst_ToolBar", "AppExec");
    EXPECT_EQ(opened, 0);
    m_form->ListLock(0);
    m_driver.pressButton(*m_form, "tlbLst_ToolBar", "AppExec");
    EXPECT_EQ(opened, 1);
    EXPECT_FALSE(m_form->locked());
    CardApp = saved;
}

TEST_F(ListWindow, SortNeedsOneWholeColumn)
{
    struct Case {
        int row, col, rowSel, colSel;
        bool sortable;
    };
    const Case cases[] = {
        {1, 2, 4, 2, true},    // the whole 名前 column
        {4, 3, 1, 3, true},    // selected upwards
        {1, 2, 3, 2, false},   // not every row
        {1, 2, 4, 3, false},   // two columns
        {2, 2, 2, 2, false},   // one cell
    };
    for (const Case& c : cases) {
        grid().setCurrent(c.row, c.col);
        grid().setSelection(c.rowSel, c.colSel);
        m_form->ListCmdState();
        EXPECT_EQ(enabled("mnuLst_V_SortAZ"), c.sortable) << c.row << "," << c.col << "-" << c.rowSel << "," << c.colSel;
        EXPECT_EQ(enabled("mnuLst_V_SortZA"), c.sortable);
    }
    // A removed card stays out of the re-sorted list.
    grid().setCurrent(2, 2);
    m_driver.key(grid(), Qt::Key_Space);
    m_form->colDelClick();
    grid().setCurrent(1, 2);
    grid().setSelection(3, 2);
    m_form->ListCmdState();
    m_form->get<Menu>("mnuLst_V_SortZA").fireClick();
    EXPECT_EQ(shown(), "|1|d|－ |2|c|－ |3|a|○");
    EXPECT_EQ(grid().row(), 1);
}

TEST_F(ListWindow, EditedCellIsStoredInTheCard)
{
    select(2, 2);
    TextBox& box = m_form->lineBox();
    ASSERT_TRUE(box.enabled());
    EXPECT_EQ(box.text(), "b");
    box.setFocus();
    box.setText("bb");
    select(3, 2);   // a click elsewhere: the change goes to the first cell's card
    m_driver.key(grid(), Qt::Key_Right);
    EXPECT_EQ(query("SELECT 名前 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 12"), "bb");
    EXPECT_EQ(grid().textMatrix(2, 2), "bb");
    EXPECT_EQ(LstResultFlags & 2, 2);

    // Esc: the old text returns and nothing is written.
    select(3, 2);
    box.setFocus();
    box.setText("zz");
    m_driver.key(box, Qt::Key_Escape);
    EXPECT_EQ(box.text(), "c");
    EXPECT_EQ(query("SELECT 名前 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 13"), "c");

    // A check cell: locked, Space toggles, leaving stores False.
    select(1, 3);
    EXPECT_TRUE(m_form->boxLocked(0));
    box.setFocus();
    m_driver.key(box, Qt::Key_Space);
    EXPECT_EQ(box.text(), "－");
    m_driver.key(box, Qt::Key_Return);
    EXPECT_EQ(query("SELECT 確認 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 11"), "0");

    // Closing with a change in the box writes it first.
    select(4, 2);
    box.setFocus();
    box.setText("dd");
    EXPECT_TRUE(m_form->unload());
    m_form.reset();
    EXPECT_EQ(query("SELECT 名前 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 14"), "dd");
}

TEST_F(ListWindow, ColumnsChangedKeepRowsAndBoxesFollowTheField)
{
    int memo = -1;   // the first field of several panel lines
    for (int k = 0; k < CardKoumokuTable().Count && memo < 0; ++k)
        if (CardKoumokuTable().item(k).Lines > 1)
            memo = k;
    ASSERT_GE(memo, 0);
    const int upd = CardKoumokuTable().UpdDateIndex;
    select(1, 2);
    m_driver.key(grid(), Qt::Key_Space);
    KpcardIni.LstList.Count = 3;
    KpcardIni.LstList.Item[1] = int16_t(memo);
    KpcardIni.LstList.Item[2] = int16_t(upd);
    m_form->ListFill(0);
    EXPECT_EQ(shown(), "＊|1|a||2001.01.01 |2|b||2001.01.01 |3|c||2001.01.01 |4|d||2001.01.01");

    // The memo cell edits in the box of several lines: Enter starts a line and stores nothing.
    select(1, 3);
    MultiLineTextBox& lines = m_form->linesBox();
    ASSERT_TRUE(lines.enabled());
    EXPECT_FALSE(m_form->lineBox().enabled());
    lines.setFocus();
    lines.setText("p");
    lines.setSelStart(1);
    m_driver.key(lines, Qt::Key_Return);
    EXPECT_EQ(lines.text(), "p\r\n");
    const std::string column = CardKoumokuTable().item(memo).DbName;
    EXPECT_EQ(query("SELECT ifnull(" + column + ", '-') FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 11"), "-");
    lines.setText("p\r\nq");
    select(1, 2);
    EXPECT_EQ(query("SELECT hex(" + column + ") FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 11"), "700D0A71");
    // The card's update date was stamped; the list keeps showing the old one.
    EXPECT_NE(query("SELECT 更新日 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 11"), "2001.01.01");
    EXPECT_EQ(grid().textMatrix(1, 4), "2001.01.01");

    // The update date: shown, not editable, a double-click on it goes nowhere.
    select(2, 4);
    EXPECT_EQ(m_form->lineBox().text(), "2001.01.01");
    EXPECT_FALSE(m_form->lineBox().enabled());
    grid().setFocus();
    const int x = grid().colPos(4) + 2, y = grid().rowPos(2) + 2;
    m_driver.mouse(grid(), Driver::Mouse::Press, x, y);
    m_driver.mouse(grid(), Driver::Mouse::Release, x, y);
    grid().fireDblClick();
    EXPECT_EQ(m_form->activeControl(), &grid());
}

TEST_F(ListWindow, SeveralLineBoxKeepsTheByteLimitAndItsLineBreaks)
{
    int memo = -1;
    for (int k = 0; k < CardKoumokuTable().Count && memo < 0; ++k)
        if (CardKoumokuTable().item(k).Lines > 1)
            memo = k;
    ASSERT_GE(memo, 0);
    KoumokuItem& item = CardKoumokuTable().item(memo);
    struct KeepLimit {
        KoumokuItem& item;
        decltype(KoumokuItem::MaxLen) limit;
        ~KeepLimit() { item.MaxLen = limit; }
    } keep{item, item.MaxLen};
    item.MaxLen = 6;
    KpcardIni.LstList.Item[1] = int16_t(memo);
    m_form->ListFill(0);
    const std::string column = "hex(" + item.DbName + ")";

    // Typed: a line break takes two of the six bytes, what does not fit is refused.
    select(1, 3);
    MultiLineTextBox& lines = m_form->linesBox();
    ASSERT_TRUE(lines.enabled());
    m_driver.type(lines, "ab");
    m_driver.key(lines, Qt::Key_Return);
    m_driver.type(lines, "cdef");
    EXPECT_EQ(lines.text(), "ab\r\ncd");
    select(2, 3);
    EXPECT_EQ(query("SELECT " + column + " FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 11"), "61620D0A6364");
    EXPECT_EQ(grid().textMatrix(1, 3), "ab\r\ncd");

    // 貼り付け keeps the line break in this box; 切り取り takes a selection across it.
    lines.setFocus();
    kv::ui::setClipboardText("x\r\nyz");
    m_form->get<Menu>("mnuLst_E_Paste").fireClick();
    EXPECT_EQ(lines.text(), "x\r\nyz");
    lines.setSelStart(0);
    lines.setSelLength(4);
    m_form->editMenuOpen();
    EXPECT_TRUE(enabled("mnuLst_E_Cut"));
    m_form->get<Menu>("mnuLst_E_Cut").fireClick();
    EXPECT_EQ(kv::ui::clipboardText(), "x\r\ny");
    EXPECT_EQ(lines.text(), "z");
    // Esc brings back the text from before the edit and stores nothing.
    m_driver.key(lines, Qt::Key_Escape);
    EXPECT_EQ(lines.text(), "");
    EXPECT_EQ(m_form->activeControl(), &grid());
    EXPECT_EQ(query("SELECT ifnull(" + item.DbName + ", '-') FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 12"), "-");
}

TEST_F(ListWindow, RefusedStoreKeepsTheOldText)
{
    // The card left the database under the list: the store fails.
    query("DELETE FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 12");
    m_host.shown.clear();
    select(2, 2);
    TextBox& box = m_form->lineBox();
    box.setFocus();
    box.setText("new");
    m_driver.key(box, Qt::Key_Return);
    EXPECT_EQ(grid().textMatrix(2, 2), "b");
    EXPECT_EQ(box.text(), "b");
    EXPECT_EQ(LstResultFlags & 2, 0);

    // Read-only database: 2911, nothing written.
    DbReadOnly = -1;
    select(1, 2);
    box.setFocus();
    box.setText("x");
    m_driver.key(box, Qt::Key_Return);
    EXPECT_EQ(query("SELECT 名前 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 11"), "a");
    DbReadOnly = 0;
}

// 名前を付けて保存 with the dialog the program installs (the same registration the program's start
// runs): the platform's save dialog is asked with the format's title and filter, and the chosen
// file holds the listed cards; Cancel writes nothing.
TEST_F(ListWindow, SaveAsThroughTheProgramsDialog)
{
    NinEntries_Reset();
    CardOutput_RegisterEntries();
    const int16_t model = CardApp.MODEL, title = CardApp.TITLE;
    CardApp.MODEL = kModelCsv;
    CardApp.TITLE = 1;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kp-saveas-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string target = (dir / "list.csv").string();

    m_driver.dialogs().cancelFile();
    ASSERT_TRUE(m_driver.clickMenu(*m_form, "mnuLst_F_Save"));
    ASSERT_EQ(m_driver.dialogs().fileRequests.size(), 1u);
    const kv::ui::FileDialogRequest& asked = m_driver.dialogs().fileRequests[0];
    EXPECT_EQ(asked.mode, kv::ui::FileDialogRequest::Mode::Save);
    EXPECT_EQ(asked.title, "名前を付けて保存");
    EXPECT_EQ(asked.filter, "CSV (ｶﾝﾏ区切り) (*.csv)|*.csv");
    EXPECT_TRUE(asked.overwritePrompt);
    EXPECT_FALSE(std::filesystem::exists(target));

    m_driver.dialogs().answerFile({target});
    ASSERT_TRUE(m_driver.clickMenu(*m_form, "mnuLst_F_Save"));
    std::ifstream in(target, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "\"a\",\"\x81\x9B\"\r\n\"b\",\"\x81\x7C\"\r\n\"c\",\"\x81\x7C\"\r\n\"d\",\"\x81\x7C\"\r\n");
    EXPECT_EQ(CardCommon.SAVEPATH, dir.string());
    EXPECT_TRUE(m_driver.messages().shown.empty());

    std::filesystem::remove_all(dir);
    CardApp.MODEL = model;
    CardApp.TITLE = title;
    NinEntries_Reset();
    MdlApp_SetSaveAsDialog({});
}

// 名刺ﾃﾞｰﾀﾍﾞｰｽへのｴｸｽﾎﾟｰﾄ asks for an existing card database file with its own title and
// filter, in the folder of the last export, and remembers the folder chosen.
TEST_F(ListWindow, DatabaseExportDialogOpensInTheExportFolder)
{
    const std::string saved = CardCommon.EXPORTPATH;
    const std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                      ("kp-export-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "to");
    CardCommon.EXPORTPATH = dir.string();
    m_driver.dialogs().cancelFile();
    ASSERT_TRUE(m_driver.clickMenu(*m_form, "mnuLst_T_ExportDataBase"));
    ASSERT_EQ(m_driver.dialogs().fileRequests.size(), 1u);
    const kv::ui::FileDialogRequest asked = m_driver.dialogs().fileRequests[0];
    EXPECT_EQ(asked.mode, kv::ui::FileDialogRequest::Mode::Open);
    EXPECT_EQ(asked.title, "名刺ﾃﾞｰﾀﾍﾞｰｽﾌｧｲﾙへのｴｸｽﾎﾟｰﾄ");
    EXPECT_EQ(kv::ui::parseFilter(asked.filter).at(0).description, "KVCARD.MDB(名刺ﾃﾞｰﾀﾍﾞｰｽﾌｧｲﾙ)");
    EXPECT_EQ(asked.initDir, dir.string());
    EXPECT_TRUE(asked.fileMustExist);
    EXPECT_EQ(CardCommon.EXPORTPATH, dir.string());

    // A chosen file: its folder is remembered.
    std::ofstream((dir / "to" / "KVCARD.MDB").string()) << "not a database";
    m_driver.dialogs().answerFile({(dir / "to" / "KVCARD.MDB").string()});
    ASSERT_TRUE(m_driver.clickMenu(*m_form, "mnuLst_T_ExportDataBase"));
    EXPECT_EQ(CardCommon.EXPORTPATH, (dir / "to").string());
    std::filesystem::remove_all(dir);
    CardCommon.EXPORTPATH = saved;
}

TEST_F(ListWindow, DelRemovesRowsOnlyFromTheGrid)
{
    grid().setCurrent(1, 2);
    m_driver.key(grid(), Qt::Key_Space);
    m_form->editMenuOpen();
    TextBox& box = m_form->lineBox();
    box.setFocus();
    m_driver.key(box, Qt::Key_Delete);
    EXPECT_EQ(m_form->ListDataCount(), 4);
    m_driver.key(grid(), Qt::Key_Delete);
    EXPECT_EQ(m_form->ListDataCount(), 3);
}

TEST_F(ListWindow, DoubleClickOnTheMarkColumn)
{
    const int markX = 2, rowY = grid().rowPos(2) + 2;
    // One row selected across every data column: its mark toggles.
    grid().setCurrent(2, 2);
    grid().setSelection(2, 3);
    m_driver.mouse(grid(), Driver::Mouse::Press, markX, rowY);
    m_driver.mouse(grid(), Driver::Mouse::Release, markX, rowY);
    grid().fireDblClick();
    EXPECT_TRUE(OutputListModel().rows[1].marked);
    EXPECT_EQ(grid().textMatrix(2, 0), "＊");
    // Only some of the columns selected: nothing.
    grid().setCurrent(2, 2);
    grid().fireDblClick();
    EXPECT_TRUE(OutputListModel().rows[1].marked);
    // On a data cell: the focus goes to the edit box.
    const int dataX = grid().colPos(2) + 2;
    m_driver.mouse(grid(), Driver::Mouse::Press, dataX, rowY);
    m_driver.mouse(grid(), Driver::Mouse::Release, dataX, rowY);
    grid().fireDblClick();
    EXPECT_EQ(m_form->activeControl(), &m_form->lineBox());
}

TEST_F(ListWindow, EditBoxClipboardAndLock)
{
    select(2, 2);
    TextBox& box = m_form->lineBox();
    box.setFocus();
    // ｺﾋﾟｰ with nothing selected leaves the clipboard alone; 貼り付け into the single-line box
    // drops the line break.
    kv::ui::setClipboardText("x\r\ny");
    box.setSelStart(0);
    box.setSelLength(0);
    m_form->get<Menu>("mnuLst_E_Copy").fireClick();
    EXPECT_EQ(kv::ui::clipboardText(), "x\r\ny");
    box.setSelLength(1);
    m_form->get<Menu>("mnuLst_E_Paste").fireClick();
    EXPECT_EQ(box.text(), "xy");

    // Locked: the window refuses to close and its menus and bands are off until unlocked.
    m_form->ListLock(-1);
    EXPECT_FALSE(enabled("mnuLst_File"));
    EXPECT_TRUE(enabled("mnuLst_Tool"));
    EXPECT_FALSE(m_form->unload());
    m_form->ListLock(0);
    EXPECT_TRUE(enabled("mnuLst_File"));
    EXPECT_TRUE(m_form->unload());
    m_form.reset();
}

} // namespace

} // namespace frmlstkanri_test
