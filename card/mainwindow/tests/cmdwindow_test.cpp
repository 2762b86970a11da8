// The card main window's database commands and CSV import on the offscreen platform, driven by
// the Tool menu over a fixture card database; the results read back with the sqlite3 tool.
#include "cmdwin_fixture.h"

namespace {

using cmdwin_test::Commands;
using cmdwin_test::kBadName;
namespace fs = std::filesystem;
using namespace kv::ui::forms;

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

TEST_F(Commands, ImageFilesBecomeCards)
{
    // 開く with a 1-bit 300 dpi card picture: one new card with its G4 image, shown in the
    // recognition view; an unreadable file adds nothing; 新規作成 adds a card without an image.
    surface().setChecked("mnuNin_O_AutoOCR", false);
    kv::testing::sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = NULL;");
    const std::string bmp = (m_dir / "card.bmp").string();
    vbftest::save(vbftest::cardPicture(1000, 600, 300), bmp);
    const std::string bad = (m_dir / "bad.bmp").string();
    std::ofstream(bad) << "no picture";
    auto count = [this] { return kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ WHERE ｷｬﾋﾞﾈｯﾄID = 1;"); };

    run("mnuNin_F_File", -1, bmp);
    EXPECT_TRUE(texts().empty());
    EXPECT_EQ(count(), "3");
    EXPECT_EQ(ViewMode, 2);
    const std::string image = kv::testing::sqlite3Tool(m_db, "SELECT ｲﾒｰｼﾞ FROM 名刺ﾃﾞｰﾀ WHERE ｲﾒｰｼﾞ IS NOT NULL;");
    ASSERT_FALSE(image.empty());
    EXPECT_EQ(ShownCardId, std::stoi(image.substr(0, image.find('.')), nullptr, 16));
    std::string info;
    kv::testing::runProgram({"tiffinfo", (m_dir / "db" / image).string()}, &info);
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
    EXPECT_EQ(CardCommon.IOPENTYPE, 1);
    EXPECT_EQ(CardCommon.IOPENPATH, m_dir.string());

    run("mnuNin_F_File", -1, bad);
    EXPECT_EQ(texts().size(), 1u);
    EXPECT_EQ(count(), "3");

    // A handed-over file marked for deletion goes only once it became a card.
    const std::string handed = (m_dir / "handed.bmp").string();
    fs::copy_file(bmp, handed);
    EXPECT_EQ(m_window->Image_Click(0, 0, bad, true), 0);
    EXPECT_TRUE(fs::exists(bad));
    EXPECT_EQ(m_window->Image_Click(0, 0, handed, true), 1);
    EXPECT_FALSE(fs::exists(handed));
    EXPECT_EQ(count(), "4");

    run("mnuNin_F_NewData", -1, "");
    EXPECT_EQ(count(), "5");
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ WHERE ｲﾒｰｼﾞ IS NULL;"), "4");
    EXPECT_TRUE(NinBusyProc.empty());
}

} // namespace
