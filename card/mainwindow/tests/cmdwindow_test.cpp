// The card main window's database commands and CSV import on the offscreen platform, driven by
// the Tool menu over a fixture card database; the results read back with the sqlite3 tool.
#include "card/database/kpdb_apphost.h"
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_layout.h"
#include "card/frame/kankyou.h"
#include "card/frame/settings.h"
#include "card/frame/startup.h"
#include "card/frame/viewstate.h"
#include "card/mainwindow/entries.h"
#include "card/mainwindow/ninmain.h"
#include "card/mainwindow/state.h"
#include "card/views/mdllistview.h"
#include "companions/KV5CARD/kvedit.h"
#include "companions/q7rmcom/q7rmcom.h"
#include "companions/q7rmcvbf/q7rmcvbf.h"
#include "companions/q7rmcvbf/tests/vbffixtures.h"
#include "platform/base/testing/process.h"
#include "platform/fileops/faultinject.h"
#include "platform/profile/profile.h"
#include "platform/text/text.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/views.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>

using namespace kv::ui::forms;

namespace {

namespace fs = std::filesystem;

// ﾃﾞｽｸﾄｯﾌﾟ with two cards (the first with its image files), 取引先 with one card.
const char* const kCards =
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (2, '取引先', 0, 0);"
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID, ｷｬﾋﾞﾈｯﾄ3ID, ｷｬﾋﾞﾈｯﾄ4ID, ｷｬﾋﾞﾈｯﾄ5ID, 名前, 名前ﾖﾐ, 会社, 確認, ｲﾒｰｼﾞ)"
    " VALUES (26, 1, 0, 0, 0, 0, '青木', 'ｱｵｷ', 'A社', 0, '1A.tif'), (27, 1, 0, 0, 0, 0, '馬場', 'ﾊﾞﾊﾞ', 'B社', 0, NULL),"
    " (33, 2, 0, 0, 0, 0, '佐藤', 'ｻﾄｳ', 'D社', 0, NULL);"
    // 営業 (level 1) with its child 東京 (level 2), for the moves.
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (3, '営業', 1, 0);"
    "INSERT INTO 名刺ﾌｫﾙﾀﾞ2 (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID) VALUES (1, '東京', 0, 3);";

class Commands : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/kpmainwin-cmd-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
        ::setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        (void)kv::profile::flush();
        q7rmcom::setManifestPath(KV_TEST_MANIFEST);
        fs::create_directories(m_dir / "db");
        m_db = (m_dir / "db" / "KVCARD.MDB").string();
        ASSERT_EQ(KpDB_Create(m_db, 0, ""), 0);
        kv::testing::sqlite3Tool(m_db, kCards);
        for (const char* f : {"1A.tif", "1A_B.tif", "1A.rif"})
            std::ofstream(m_dir / "db" / f) << "image " << f;
        m_ini = q7rmcom::settingsFolder() / "KVPROCD.INI";
        fs::create_directories(m_ini.parent_path());
        ASSERT_TRUE(kv::profile::writeString(m_ini, "KPCARD", "MDB", m_db).has_value());
        ASSERT_TRUE(kv::profile::writeString(m_ini, "CARDCOMMON", "LASTVIEWMODE", "0").has_value());
        // The import command is offered.
        ASSERT_TRUE(kv::profile::writeString(m_ini, "KPCARD", "IMPORT", "1").has_value());
        (void)kv::profile::flush();
        KpDB_InstallProgramHost();
        NinEntries_Reset();
        m_window = std::make_unique<FrmNinshiki_Main>();
        ASSERT_TRUE(NinMain_FormLoad(*m_window, ""));
        m_window->startFinished();
    }
    void TearDown() override
    {
        if (m_window) {
            bool wasOpen = false, wasReadOnly = false;
            m_window->close();
            m_window->closeDatabase(wasOpen, wasReadOnly);
            NinMain_FormUnload(*m_window);
            m_window.reset();
        }
        NinEntries_Reset();
        q7rmcom::setManifestPath({});
        (void)kv::profile::flush();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    Form& form() { return m_window->form(); }
    NinSurface& surface() { return m_window->surface(); }
    TreeView& tree() { return form().get<TreeView>("tvTreeView"); }
    std::vector<std::string> texts()
    {
        std::vector<std::string> out;
        for (const auto& m : m_driver.messages().shown)
            out.push_back(m.text);
        return out;
    }
    std::string recent(int i) { return surface().tag("mnuNin_T_OpenDataBaseFile(" + std::to_string(i) + ")"); }
    // Runs a menu command (the Tool menu's rule first) with the file dialog answered by path.
    void run(const std::string& menu, int index, const std::string& path)
    {
        m_driver.messages().shown.clear();
        if (path.empty())
            m_driver.dialogs().cancelFile();
        else
            m_driver.dialogs().answerFile({path});
        ASSERT_TRUE(m_driver.clickMenu(form(), menu, index)) << menu;
        EXPECT_TRUE(NinBusyProc.empty());
    }
    std::string cards(const std::string& db)
    {
        return kv::testing::sqlite3Tool(db, "SELECT 名前, ｷｬﾋﾞﾈｯﾄID FROM 名刺ﾃﾞｰﾀ ORDER BY 名前ﾖﾐ;");
    }

    kv::ui::testing::Driver m_driver;
    fs::path m_dir;
    fs::path m_ini;
    std::string m_db;
    std::unique_ptr<FrmNinshiki_Main> m_window;
};

const char* const kBadName = "名刺ﾃﾞｰﾀﾍﾞｰｽのﾌｧｲﾙ名が適切ではありません。\"KVCARD.MDB\"を指定してください。";

TEST_F(Commands, NewOpenAndRecentSwitchTheDatabase)
{
    const std::string other = (m_dir / "other" / "KVCARD.MDB").string();
    fs::create_directories(m_dir / "other");
    fs::create_directories(m_dir / "new");
    std::ofstream(m_dir / "other" / "cards.mdb") << "x";
    ASSERT_EQ(KpDB_Create(other, 0, ""), 0);
    kv::testing::sqlite3Tool(other, "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ) VALUES (5, 1, '千葉', 'ﾁﾊﾞ');");
    EXPECT_EQ(recent(0), m_db);

    struct Case {
        const char* name;
        const char* menu;
        int index;
        std::string path;
        int answer;                      // to a question; 0 none asked
        std::vector<std::string> shown;  // messages
        std::string dbAfter;             // CardDbPath afterwards
        std::string listAfter;           // the cards of the open list as "name,name"
    } cases[] = {
        {"not a card database", "mnuNin_T_OpenDataBase", 1, (m_dir / "other" / "cards.mdb").string(), 0, {kBadName}, m_db, "青木,馬場"},
        {"cancelled", "mnuNin_T_OpenDataBase", 1, "", 0, {}, m_db, "青木,馬場"},
        {"open", "mnuNin_T_OpenDataBase", 1, other, 0, {}, other, "千葉"},
        {"new over an existing file, No", "mnuNin_T_OpenDataBase", 0, m_db, 7,
         {"既存の名刺データベースが存在します。既存の名刺データベースを開きますか？"}, other, "千葉"},
        {"new over an existing file, Yes opens it", "mnuNin_T_OpenDataBase", 0, m_db, 6,
         {"既存の名刺データベースが存在します。既存の名刺データベースを開きますか？"}, m_db, "青木,馬場"},
        {"new", "mnuNin_T_OpenDataBase", 0, (m_dir / "new" / "kvcard.mdb").string(), 0, {}, (m_dir / "new" / "kvcard.mdb").string(), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.answer)
            m_driver.messages().answer(c.answer);
        run(c.menu, c.index, c.path);
        EXPECT_EQ(texts(), c.shown);
        EXPECT_EQ(CardDbPath, c.dbAfter);
        EXPECT_EQ(DbOpened, -1);
        // The desktop folder is open in the list, the tree has the focus.
        EXPECT_EQ(NowFoldStr, "1/1/0/0/0/0");
        EXPECT_EQ(ViewMode, 0);
        auto& list = form().get<ListView>("lvListView");
        std::string names;
        for (int i = 1; i <= list.count(); ++i)
            names += (names.empty() ? "" : ",") + list.item(i)->text;
        EXPECT_EQ(names, c.listAfter);
        EXPECT_TRUE(surface().enabled("mnuNin_T_OpenDataCopy"));
    }
    // The new file is a card database; the other one kept its card.
    EXPECT_EQ(kv::testing::sqlite3Tool((m_dir / "new" / "kvcard.mdb").string(), "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ;"), "0");
    EXPECT_EQ(cards(other), "千葉|1");
    EXPECT_EQ(CardCommon.EXPORTPATH, (m_dir / "new").string());
    // Most recent first, each file once.
    EXPECT_EQ(recent(0), (m_dir / "new" / "kvcard.mdb").string());
    EXPECT_EQ(recent(1), m_db);
    EXPECT_EQ(recent(2), other);
    EXPECT_EQ(surface().caption("mnuNin_T_OpenDataBaseFile(2)"), "3. " + other);

    // The third entry moves to the head; a deleted file is refused and stays listed.
    run("mnuNin_T_OpenDataBaseFile", 2, "");
    EXPECT_EQ(CardDbPath, other);
    EXPECT_EQ(recent(0), other);
    EXPECT_EQ(recent(1), (m_dir / "new" / "kvcard.mdb").string());
    EXPECT_EQ(recent(2), m_db);
    fs::remove(m_dir / "new" / "kvcard.mdb");
    run("mnuNin_T_OpenDataBaseFile", 1, "");
    EXPECT_EQ(texts(), std::vector<std::string>{"指定された名刺データベースが存在しません。"});
    EXPECT_EQ(CardDbPath, other);
    EXPECT_EQ(DbOpened, -1);
    EXPECT_EQ(recent(1), (m_dir / "new" / "kvcard.mdb").string());
}

TEST_F(Commands, CopyTakesTheImagesAndNeverLeavesAPartialCopy)
{
    fs::create_directories(m_dir / "copy");
    const std::string target = (m_dir / "copy" / "KVCARD.MDB").string();
    // A failing image copy: 2916, and nothing of the copy stays.
    {
        kv::fileops::testing::FaultInjector fault(kv::fileops::testing::FaultPoint::Copy, 2, ENOSPC);
        run("mnuNin_T_OpenDataCopy", -1, target);
        EXPECT_TRUE(fault.fired());
    }
    EXPECT_EQ(texts(), std::vector<std::string>{"名刺データベースの複写に失敗しました。"});
    EXPECT_TRUE(fs::is_empty(m_dir / "copy"));

    run("mnuNin_T_OpenDataCopy", -1, target);
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(cards(target), cards(m_db));
    for (const char* f : {"1A.tif", "1A_B.tif", "1A.rif"})
        EXPECT_TRUE(fs::exists(m_dir / "copy" / f)) << f;
    // The copy is neither opened nor listed.
    EXPECT_EQ(CardDbPath, m_db);
    EXPECT_NE(recent(0), target);
    EXPECT_NE(recent(1), target);

    struct Refusal {
        const char* name;
        std::string path;
        std::string message;
    } refusals[] = {
        {"existing database", target,
         "既存の名刺データベースが存在します。名刺データベースの存在しないフォルダを指定してください。"},
        {"other name", (m_dir / "copy" / "backup.mdb").string(), kBadName},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        run("mnuNin_T_OpenDataCopy", -1, r.path);
        EXPECT_EQ(texts(), std::vector<std::string>{r.message});
    }
    EXPECT_FALSE(fs::exists(m_dir / "copy" / "backup.mdb"));
}

TEST_F(Commands, ExportAddsTheShownCardToTheOtherDesktop)
{
    const std::string other = (m_dir / "other" / "KVCARD.MDB").string();
    fs::create_directories(m_dir / "other");
    ASSERT_EQ(KpDB_Create(other, 0, ""), 0);
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    ASSERT_EQ(ShownCardId, 26);

    run("mnuNin_T_ExportDataBase", -1, m_db);
    EXPECT_EQ(texts(), std::vector<std::string>{"現在オープン中の名刺データベースは指定できません。"});

    run("mnuNin_T_ExportDataBase", -1, other);
    EXPECT_EQ(texts(), std::vector<std::string>{"1データ登録しました。"});
    EXPECT_EQ(cards(other), "青木|1");
    const std::string image = kv::testing::sqlite3Tool(other, "SELECT ｲﾒｰｼﾞ FROM 名刺ﾃﾞｰﾀ;");
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(fs::exists(m_dir / "other" / image)) << image;

    // Not a card database: 2516.
    const std::string plain = (m_dir / "plain" / "KVCARD.MDB").string();
    fs::create_directories(m_dir / "plain");
    kv::testing::sqlite3Tool(plain, "CREATE TABLE t (a);");
    run("mnuNin_T_ExportDataBase", -1, plain);
    EXPECT_EQ(texts(), std::vector<std::string>{"名刺データベースが壊れているため、オープンすることができません。"});
    EXPECT_EQ(cards(other), "青木|1");

    // With no card shown nothing is exported and nothing reported.
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
    m_driver.messages().shown.clear();
    m_driver.dialogs().answerFile({other});
    m_window->runCommand("mnuNin_T_ExportDataBase");
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(cards(other), "青木|1");
}

// Assigns the column of the import dialog to the item with this id (-1: none).
void assign(Form& f, int column, long id)
{
    auto& combo = f.get<ComboBox>("cmbColumn", column);
    for (int i = 0; i < combo.listCount(); ++i)
        if (combo.itemData(i) == id)
            combo.setListIndex(i);
}

TEST_F(Commands, CsvImportAddsEveryRecordOrNone)
{
    const fs::path csv = m_dir / "cards.csv";
    // Code page 932 with a title line, quoting, a given-name column and a check column.
    const auto bytes = kv::text::toCp932(
        "姓,名,読み,会社,確認\r\n"
        "山田,太郎,ﾔﾏﾀﾞ,\"A社, 本社\",○\r\n"
        "\"鈴木\nほか\",花子,ｽｽﾞｷ,\"B\"\"社\"\"\",No\r\n\r\n");
    ASSERT_TRUE(bytes.has_value());
    std::ofstream(csv, std::ios::binary) << *bytes;
    // The fixture's image files are no pictures: the recognition view shows the card without one.
    kv::testing::sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = NULL;");
    ASSERT_EQ(NowFoldStr, "1/1/0/0/0/0");

    // Cancel keeps the order and adds nothing.
    m_driver.onModal("frmKvImport", [](Form& f) { f.get<CommandButton>("cmdCancel").fireClick(); });
    run("mnuNin_T_Import", -1, csv.string());
    EXPECT_EQ(kv::profile::readString(m_ini, "CARDCOMMON", "IMPORTORDER", "<none>"), "<none>");
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ;"), "3");

    m_driver.onModal("frmKvImport", [](Form& f) {
        EXPECT_FALSE(f.get<ListBox>("lstBad").visible());
        assign(f, 0, 0);
        assign(f, 1, 100);
        assign(f, 2, 1);
        assign(f, 3, 2);
        assign(f, 4, 21);
        f.get<CommandButton>("cmdOK").fireClick();
    });
    run("mnuNin_T_Import", -1, csv.string());
    EXPECT_TRUE(texts().empty()) << texts()[0] << " " << kv::profile::readString(m_ini, "CARDSERVER", "ERRFUNC") << kv::profile::readString(m_ini, "CARDSERVER", "ERRID");
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT 名前, 名前ﾖﾐ, 会社, 確認, ｷｬﾋﾞﾈｯﾄID, ﾌﾗｸﾞ1 FROM 名刺ﾃﾞｰﾀ"
                                             " WHERE 名刺ID NOT IN (26, 27, 33) ORDER BY 名刺ID;"),
              "山田 太郎|ﾔﾏﾀﾞ|A社, 本社|-1|1|8\n鈴木 花子|ｽｽﾞｷ|B\"社\"|0|1|3");
    const std::string order = kv::profile::readString(m_ini, "CARDCOMMON", "IMPORTORDER");
    EXPECT_EQ(order.substr(0, 12), "0/100/1/2/21");
    // The recognition view shows the last new card.
    EXPECT_EQ(ViewMode, 2);
    EXPECT_EQ(form().get<kv5card::KvEdit>("txtNin_Khn_Text", 0).text(), "鈴木 花子");
    EXPECT_EQ(CardCommon.IMPORTPATH, csv.string());

    // A record the reader cannot read blocks the dialog: nothing is added.
    const fs::path broken = m_dir / "broken.csv";
    std::ofstream(broken, std::ios::binary) << "a,b\nc,\"d\ne\n";
    m_driver.onModal("frmKvImport", [](Form& f) {
        auto& bad = f.get<ListBox>("lstBad");
        EXPECT_TRUE(bad.visible());
        ASSERT_EQ(bad.listCount(), 1);
        EXPECT_EQ(bad.list(0).substr(0, 7), "2行目");
        EXPECT_FALSE(f.get<CommandButton>("cmdOK").enabled());
        f.get<CommandButton>("cmdOK").fireClick();
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    run("mnuNin_T_Import", -1, broken.string());
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ;"), "5");

    // A failure half-way (the database refuses the third add) leaves no card of the import.
    kv::testing::sqlite3Tool(m_db, "CREATE TRIGGER full BEFORE INSERT ON 名刺ﾃﾞｰﾀ"
                                   " WHEN (SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ) >= 7 BEGIN SELECT RAISE(ABORT, 'full'); END;");
    const fs::path four = m_dir / "four.csv";
    std::ofstream(four, std::ios::binary) << "一\n二\n三\n四\n";
    m_driver.onModal("frmKvImport", [](Form& f) {
        f.get<CheckBox>("chkFirstLine").setValue(1);
        f.get<CommandButton>("cmdOK").fireClick();
    });
    run("mnuNin_T_Import", -1, four.string());
    EXPECT_FALSE(texts().empty());
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ;"), "5");
    kv::testing::sqlite3Tool(m_db, "DROP TRIGGER full;");

    // More than 9999 cards in the folder (four now) are refused before any card is added.
    const fs::path many = m_dir / "many.csv";
    {
        std::ofstream out(many, std::ios::binary);
        out << "title\n";
        for (int i = 0; i < 9996; ++i)
            out << "x\n";
    }
    m_driver.onModal("frmKvImport", [](Form& f) { f.get<CommandButton>("cmdOK").fireClick(); });
    run("mnuNin_T_Import", -1, many.string());
    EXPECT_EQ(texts(), std::vector<std::string>{
        "フォルダ内の総名刺データ数が９９９９を超えるため、名刺データを登録することが出来ません。"});
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ;"), "5");

    // A read-only database refuses the import.
    DbReadOnly = -1;
    run("mnuNin_T_Import", -1, csv.string());
    EXPECT_EQ(texts(), std::vector<std::string>{
        "名刺データベースが読取り専用でオープン中であるため、処理を行うことができません。"});
    DbReadOnly = 0;
}

// The point of a node in the tree (tree: in the tree's own units; client: in the form's client).
struct NodePoint {
    int x = 0, y = 0, clientX = 0, clientY = 0;
};
NodePoint nodePoint(Form& f, TreeView& tree, const std::string& text)
{
    auto* t = static_cast<QTreeWidget*>(tree.widget());
    t->expandAll();
    for (QTreeWidgetItemIterator it(t); *it; ++it) {
        if ((*it)->text(0).toStdString() != text)
            continue;
        const QPoint c = t->visualItemRect(*it).center();
        const QPoint inTree = t->viewport()->mapTo(t, c);
        const QPoint inClient = t->viewport()->mapTo(f.client(), c);
        return {inTree.x(), inTree.y(), inClient.x(), inClient.y()};
    }
    ADD_FAILURE() << "no node " << text;
    return {};
}

TEST_F(Commands, MovesByDropOnTheTreeAndDeletesWithCtrlD)
{
    using Mouse = kv::ui::testing::Driver::Mouse;
    TreeView& t = tree();
    auto nodeNamed = [&t](const std::string& text) -> Node* {
        for (int i = 1; i <= t.count(); ++i)
            if (t.node(i)->text == text)
                return t.node(i);
        return nullptr;
    };
    auto drag = [&](const std::string& from, const std::string& over) {
        const NodePoint a = nodePoint(form(), t, from);
        m_driver.mouse(t, Mouse::Press, a.x, a.y);
        m_driver.mouse(t, Mouse::Move, a.x + 8, a.y + 8);
        const NodePoint b = nodePoint(form(), t, over);
        form().dragMoveTo(b.clientX, b.clientY);
        return b;
    };

    // Presses that never arm a drag: the root, the desktop folder, any with a read-only database.
    struct NoDrag {
        const char* node;
        bool readOnly;
    } noDrags[] = {{"名刺ﾌｫﾙﾀﾞ", false}, {"ﾃﾞｽｸﾄｯﾌﾟ", false}, {"取引先", true}};
    for (const NoDrag& d : noDrags) {
        SCOPED_TRACE(d.node);
        DbReadOnly = d.readOnly ? -1 : 0;
        drag(d.node, "営業");
        EXPECT_EQ(form().dragSource(), nullptr);
        m_driver.mouse(t, Mouse::Release, 0, 0);
    }
    DbReadOnly = 0;

    // Over its own parent or itself nothing is highlighted and a drop does nothing; over 営業 the
    // folder moves with its card, after the question, and becomes the open folder.
    struct Over {
        const char* node;
        bool highlighted;
    } overs[] = {{"名刺ﾌｫﾙﾀﾞ", false}, {"取引先", false}, {"営業", true}};
    for (const Over& o : overs) {
        SCOPED_TRACE(o.node);
        m_driver.messages().shown.clear();
        const NodePoint b = drag("取引先", o.node);
        ASSERT_NE(form().dragSource(), nullptr);
        EXPECT_EQ(t.dropHighlight() != nullptr, o.highlighted);
        if (o.highlighted)
            m_driver.messages().answer(6);
        form().dropAt(b.clientX, b.clientY);
        m_driver.mouse(t, Mouse::Release, b.x, b.y);
        EXPECT_EQ(t.dropHighlight(), nullptr);
        EXPECT_EQ(texts().size(), o.highlighted ? 1u : 0u);
        EXPECT_TRUE(NinBusyProc.empty());
    }
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT ｷｬﾋﾞﾈｯﾄ名, 親ｷｬﾋﾞﾈｯﾄID FROM 名刺ﾌｫﾙﾀﾞ2 ORDER BY ｷｬﾋﾞﾈｯﾄID;"),
              "東京|3\n取引先|3");
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT 名刺ID, ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ2ID FROM 名刺ﾃﾞｰﾀ WHERE 名前 = '佐藤';"), "33|3|2");
    EXPECT_EQ(nodeNamed("取引先")->parent(), nodeNamed("営業"));
    EXPECT_EQ(NowFoldStr, nodeNamed("取引先")->tag);
    EXPECT_EQ(nodeNamed("取引先")->tag, "2/3/2/0/0/0");

    // 営業 (now spanning two levels) cannot go below 東京 (level 2): no highlight.
    drag("営業", "東京");
    EXPECT_EQ(t.dropHighlight(), nullptr);
    form().cancelDrag();
    m_driver.mouse(t, Mouse::Release, 0, 0);

    // Ctrl+D on the desktop's list: the card and its image files go after the question; on the
    // root's list with the desktop folder selected the delete is refused after the question.
    t.clickNode(nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"));
    auto& list = form().get<ListView>("lvListView");
    auto select = [&list](const std::string& text) {
        for (int i = 1; i <= list.count(); ++i)
            if (list.item(i)->text == text)
                LvwSelectItem(list, i);
        list.setFocus();
    };
    struct Delete {
        const char* folder;
        const char* item;
        int answer;
        std::vector<std::string> shown;
        const char* cardsLeft;
    } deletes[] = {
        {"ﾃﾞｽｸﾄｯﾌﾟ", "青木", 7, {"選択された名刺データを削除してもよろしいですか？"}, "26\n27\n33"},
        {"ﾃﾞｽｸﾄｯﾌﾟ", "青木", 6, {"選択された名刺データを削除してもよろしいですか？"}, "27\n33"},
        {"名刺ﾌｫﾙﾀﾞ", "ﾃﾞｽｸﾄｯﾌﾟ", 6,
         {"選択されたフォルダを削除してもよろしいですか？", "\"ﾃﾞｽｸﾄｯﾌﾟ(デフォルト)\"フォルダを削除することはできません。\r削除処理を中止します。"},
         "27\n33"},
    };
    for (const Delete& d : deletes) {
        SCOPED_TRACE(std::string(d.item) + " " + std::to_string(d.answer));
        t.clickNode(nodeNamed(d.folder));
        select(d.item);
        m_driver.messages().shown.clear();
        m_driver.messages().answer(d.answer);
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_D_FoldDataDelete"));
        EXPECT_EQ(texts(), d.shown);
        EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT 名刺ID FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID;"), d.cardsLeft);
        EXPECT_TRUE(NinBusyProc.empty());
    }
    for (const char* f : {"1A.tif", "1A_B.tif", "1A.rif"})
        EXPECT_FALSE(fs::exists(m_dir / "db" / f)) << f;

    // Read-only: refused.
    DbReadOnly = -1;
    m_driver.messages().shown.clear();
    m_window->runCommand("mnuNin_D_FoldDataDelete");
    EXPECT_EQ(texts(), std::vector<std::string>{"名刺データベースが読取り専用でオープン中であるため、処理を行うことができません。"});
    DbReadOnly = 0;
}

TEST_F(Commands, TurnsAndMirrorsReachTheStoredImage)
{
    // Card 26's face image: a 1-bit 300 dpi card picture as G4 TIFF; ImageMagick's rotate, flop
    // and flip of it are what the stored image must equal.
    const std::string bmp = (m_dir / "card.bmp").string();
    const std::string orig = (m_dir / "orig.tif").string();
    const std::string image = (m_dir / "db" / "1A.tif").string();
    vbftest::save(vbftest::cardPicture(420, 260, 300), bmp);
    ASSERT_EQ(CreateG4TIFFfromPath(orig.c_str(), bmp.c_str()), 0);
    fs::remove(m_dir / "db" / "1A_B.tif");
    fs::remove(m_dir / "db" / "1A.rif");
    struct Case {
        const char* name;
        const char* menu;
        int index;
        std::vector<std::string> magick;
    } cases[] = {
        {"mirror left-right", "mnuNin_E_M_Type", 0, {"-flop"}},
        {"mirror top-bottom", "mnuNin_E_M_Type", 1, {"-flip"}},
        {"turn right", "mnuNin_E_T_Rate", 2, {"-rotate", "90"}},
        {"turn left", "mnuNin_E_T_Rate", 0, {"-rotate", "270"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::copy_file(orig, image, fs::copy_options::overwrite_existing);
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
        ASSERT_EQ(ShownCardId, 26);
        m_driver.messages().shown.clear();
        ASSERT_TRUE(m_driver.clickMenu(form(), c.menu, c.index));
        EXPECT_TRUE(texts().empty());
        EXPECT_TRUE(NinBusyProc.empty());
        // Leaving the card stores the changed image.
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
        const std::string want = (m_dir / "want.tif").string();
        std::vector<std::string> argv = {"convert", orig};
        argv.insert(argv.end(), c.magick.begin(), c.magick.end());
        argv.push_back(want);
        ASSERT_EQ(kv::testing::runProgram(argv), 0);
        EXPECT_EQ(vbftest::differingPixels(image, want), 0);
    }

    // Read-only: refused, the file stays as it is.
    fs::copy_file(orig, image, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    DbReadOnly = -1;
    for (const char* menu : {"mnuNin_E_T_Rate", "mnuNin_E_M_Type"}) {
        m_driver.messages().shown.clear();
        m_window->runCommand(std::string(menu) + "(0)");
        EXPECT_EQ(texts(), std::vector<std::string>{"名刺データベースが読取り専用でオープン中であるため、処理を行うことができません。"})
            << menu;
    }
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
    DbReadOnly = 0;
    EXPECT_EQ(vbftest::differingPixels(image, orig), 0);
}

} // namespace
