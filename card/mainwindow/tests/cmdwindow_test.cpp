// The card main window's database commands, language switch and bulk postal-code conversion on
// the offscreen platform over a fixture card database; the results read back with the sqlite3 tool.
#include "cmdwin_fixture.h"

#include "card/recognition/recogrun.h"
#include "card/recognition/viewcommands.h"
#include "platform/ui/forms/optionbutton.h"
#include "card/recognition/candtables.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/mdlzip.h"
#include "card/recognition/tests/postal_fixture.h"
#include "card/frame/errmsg.h"
#include "card/q7rmidnm/kouhorec.h"
#include "card/views/mdltreeview.h"

#include <QTest>

namespace {

using cmdwin_test::Commands;
using cmdwin_test::ImmutableFolder;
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

// A new database that cannot be made (its folder cannot be written: immutable, which holds for
// root too) leaves none open and every menu disabled, but ﾌｧｲﾙ still opens on 終了; opening a
// database brings the File items back.
TEST_F(Commands, AFailedNewDatabaseStillLetsThePersonQuit)
{
    const fs::path folder = m_dir / "locked";
    fs::create_directories(folder);
    const ImmutableFolder locked(folder);
    if (!locked.made())
        GTEST_SKIP() << "no immutable folders here";
    const bool openBefore = surface().enabled("mnuNin_F_File");
    run("mnuNin_T_OpenDataBase", 0, (folder / "KVCARD.MDB").string());
    EXPECT_FALSE(texts().empty());
    EXPECT_NE(DbOpened, -1);
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_File"));
    EXPECT_TRUE(surface().enabled("mnuNin_File"));
    EXPECT_TRUE(surface().enabled("mnuNin_F_Exit"));
    for (const char* id : {"mnuNin_F_File", "mnuNin_F_NewData", "mnuNin_F_Scan", "mnuNin_F_Save", "mnuNin_F_List"})
        EXPECT_FALSE(surface().enabled(id)) << id;
    EXPECT_FALSE(surface().enabled("mnuNin_Edit"));
    // Nothing names a folder of the database that is gone.
    EXPECT_EQ(form().get<Label>("lblTitle", 1).caption(), " 開いているﾌｫﾙﾀﾞ");
    EXPECT_EQ(form().get<StatusBar>("stbNin_Status").panelText(1), "");
    EXPECT_EQ(form().get<ComboBox>("cmbNin_Group").listCount(), 0);
    run("mnuNin_T_OpenDataBase", 1, m_db);
    EXPECT_EQ(CardDbPath, m_db);
    EXPECT_EQ(surface().enabled("mnuNin_F_File"), openBefore);
}

// The commands that ask for a file to read show an open dialog and the copy a save dialog (the
// dialog request's mode 1 is the save dialog).
TEST_F(Commands, FileDialogsOpenOrSaveAsTheCommandNeeds)
{
    using Mode = kv::ui::FileDialogRequest::Mode;
    struct Case {
        const char* menu;
        int index;
        const char* title;
        Mode mode;
    } cases[] = {
        {"mnuNin_F_File", -1, "ﾌｧｲﾙを開く", Mode::Open},
        {"mnuNin_T_Import", -1, "ｲﾝﾎﾟｰﾄﾌｧｲﾙを開く", Mode::Open},
        {"mnuNin_T_OpenDataBase", 1, "名刺ﾃﾞｰﾀﾍﾞｰｽを開く", Mode::Open},
        {"mnuNin_T_OpenDataCopy", -1, "名刺ﾃﾞｰﾀﾍﾞｰｽの複写", Mode::Save},
    };
    for (const Case& c : cases) {
        m_driver.dialogs().fileRequests.clear();
        run(c.menu, c.index, "");
        ASSERT_EQ(m_driver.dialogs().fileRequests.size(), 1u) << c.menu;
        EXPECT_EQ(m_driver.dialogs().fileRequests.back().title, c.title) << c.menu;
        EXPECT_EQ(m_driver.dialogs().fileRequests.back().mode, c.mode) << c.menu;
    }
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



TEST_F(Commands, LanguageSwitchAndBulkPostalCodes)
{
    kv::testing::sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = NULL;");
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    ASSERT_EQ(ShownCardCount, 2);
    struct Row {
        const char* name;
        int index;
        int16_t language;
        bool loop, usrDicMaintain;
        const char* pressed;
    } rows[] = {
        {"to English", 1, -1, false, false, "OCREnglish"},
        {"English again changes nothing", 1, -1, false, false, "OCREnglish"},
        // Back to Japanese: continuous recognition again (two cards, face shown).
        {"to Japanese", 0, 0, true, true, "OCRJapanese"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        m_window->runCommand("mnuNin_R_Language(" + std::to_string(r.index) + ")");
        EXPECT_EQ(RecogLanguage, r.language);
        EXPECT_EQ(surface().enabled("mnuNin_R_NinLoop"), r.loop);
        EXPECT_EQ(surface().enabled("tlbNin_ToolBar2/OCRAuto"), r.loop);
        EXPECT_EQ(surface().enabled("mnuNin_O_UsrDic(1)"), r.usrDicMaintain);
        EXPECT_TRUE(surface().checked(std::string("tlbNin_ToolBar2/") + r.pressed));
        EXPECT_TRUE(surface().checked("mnuNin_R_Language(" + std::to_string(r.index) + ")"));
    }

    // No user pattern registered: the maintenance says so.
    m_driver.messages().shown.clear();
    m_window->runCommand("mnuNin_O_UsrDic(1)");
    EXPECT_EQ(texts(), std::vector<std::string>{"登録されている文字ﾊﾟﾀｰﾝはありません。"});

    // Bulk postal codes over the open folder: the question by direction; No converts nothing; Yes
    // converts 青木's code through the postal index; a conversion the database refuses changes
    // nothing and ends in 4006.
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 0));
    kv::testing::sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET 〒 = '100-00', 住所 = '東京都千代田区千代田' WHERE 名刺ID = 26;");
    const std::string to7 = "選択されているフォルダ配下の名刺データの郵便番号を７桁に変換してもよろしいですか？";
    const std::string to5 = "選択されているフォルダ配下の名刺データの郵便番号を５桁に変換してもよろしいですか？";
    const std::string failed = "知識処理中に異常が発生しました。";
    struct Zip {
        int index;
        int answer;
        bool refused;          // the database refuses the update
        const std::string& question;
        const char* codeAfter;
        const std::string* lastShown;   // nullptr: the question alone
    } zips[] = {
        {0, 7, false, to7, "100-00", nullptr},
        {1, 7, false, to5, "100-00", nullptr},
        {0, 6, false, to7, "100-0001", nullptr},
        {1, 6, false, to5, "100-00", nullptr},
        {0, 6, true, to7, "100-00", &failed},
    };
    for (const Zip& z : zips) {
        SCOPED_TRACE(std::to_string(z.index) + " " + std::to_string(z.answer) + (z.refused ? " refused" : ""));
        if (z.refused)
            kv::testing::sqlite3Tool(m_db, "CREATE TRIGGER nozip BEFORE UPDATE ON 名刺ﾃﾞｰﾀ BEGIN SELECT RAISE(ABORT, 'no'); END;");
        m_driver.messages().shown.clear();
        m_driver.messages().answer(z.answer);
        m_window->runCommand("mnuNin_O_ChengZip(" + std::to_string(z.index) + ")");
        ASSERT_FALSE(texts().empty());
        EXPECT_EQ(texts()[0], z.question);
        if (z.lastShown) {
            EXPECT_EQ(texts().back(), *z.lastShown);
        } else {
            EXPECT_EQ(texts().size(), 1u) << texts().back();
        }
        EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT 〒 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 26;"), z.codeAfter);
        EXPECT_TRUE(NinBusyProc.empty());
        EXPECT_TRUE(BusyProcName.empty());
    }
    kv::testing::sqlite3Tool(m_db, "DROP TRIGGER nozip;");
    DbReadOnly = -1;
    m_driver.messages().shown.clear();
    m_window->runCommand("mnuNin_O_ChengZip(0)");
    EXPECT_EQ(texts(), std::vector<std::string>{"名刺データベースが読取り専用でオープン中であるため、処理を行うことができません。"});
    DbReadOnly = 0;
}

TEST_F(Commands, DetailSettingsLastForLaterRuns)
{
    auto option = [](Form& f, int i) -> OptionButton& { return f.get<OptionButton>("Option1", i); };
    auto press = [](Form& f, int i) { f.get<CommandButton>("Command1", i).fireClick(); };
    struct Row {
        const char* name;
        uint8_t direction, kind, usrDic;
        const char* shown;   // Option1(0..4) selected, then the box: "00101 0"
        std::function<void(Form&)> act;
        uint8_t wantDirection, wantKind, wantUsrDic;
        int helps;
    } rows[] = {
        {"vertical postcard shown; OK takes horizontal and the patterns", 2, 1, 0, "00101 0",
         [&](Form& f) {
             option(f, 1).setValue(true);
             f.get<CheckBox>("chkUseDic").setValue(1);
             press(f, 0);
         },
         1, 1, 1, 0},
        {"an unknown direction shows automatic; cancel writes nothing", 7, 0, 1, "10010 1",
         [&](Form& f) {
             option(f, 2).setValue(true);
             f.get<CheckBox>("chkUseDic").setValue(0);
             press(f, 1);
         },
         7, 0, 1, 0},
        {"Esc is the cancel button", 1, 0, 1, "01010 1",
         [&](Form& f) {
             option(f, 0).setValue(true);
             m_driver.key(f.get<CommandButton>("Command1", 0), Qt::Key_Escape);
         },
         1, 0, 1, 0},
        {"help and F1 leave the window open", 0, 0, 1, "10010 1",
         [&](Form& f) {
             press(f, 2);
             m_driver.key(option(f, 0), Qt::Key_F1);
             EXPECT_TRUE(f.isVisible());
             option(f, 2).setValue(true);
             press(f, 0);
         },
         2, 0, 1, 2},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CardRecogEngine& e = NinRecogEngine();
        e.direction = r.direction;
        e.area = r.kind;
        KpcardIni.UsrDic = r.usrDic;
        m_driver.help().shown.clear();
        bool ran = false;
        m_driver.onModal("frmSyou_Main", [&](Form& f) {
            ran = true;
            std::string shown;
            for (int i = 0; i < 5; ++i)
                shown += option(f, i).value() ? '1' : '0';
            shown += " " + std::to_string(f.get<CheckBox>("chkUseDic").value());
            EXPECT_EQ(shown, r.shown);
            EXPECT_FALSE(f.get<Control>("Frame1", 1).visible());
            r.act(f);
        });
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_R_Syou"));
        EXPECT_TRUE(ran);
        EXPECT_TRUE(NinBusyProc.empty());
        EXPECT_EQ(int(e.direction), int(r.wantDirection));
        EXPECT_EQ(int(e.area), int(r.wantKind));
        EXPECT_EQ(int(e.userPatterns), int(r.wantUsrDic));
        EXPECT_EQ(int(KpcardIni.UsrDic), int(r.wantUsrDic));
        ASSERT_EQ(m_driver.help().shown.size(), size_t(r.helps));
        for (const auto& h : m_driver.help().shown)
            EXPECT_EQ(h.context, 48050u);
    }
}

TEST_F(Commands, NameReadingAndPostalListsFromTheFieldPanel)
{
    kv::testing::sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = NULL;");
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_V_Mode", 2));
    ASSERT_EQ(ShownCardId, 26);
    auto box = [this](int i) -> kv5card::KvEdit& { return form().get<kv5card::KvEdit>("txtNin_Khn_Text", i); };

    // Enter in the reading box opens the name list, in the name box the reading list.
    struct Row {
        const char* name;
        int enterIn;
        std::vector<std::string> candidates;
        uint8_t from, to;
        const char* nameAfter;
        const char* readingAfter;
        int shownStart;   // the target's caret while the list is up; -1: no list
    } rows[] = {
        {"name list without a range: caret at the start, the choice in front", 1, {"蒼"}, 0, 0, "蒼青木", "ｱｵｷ", 0},
        {"reading list replaces the reported range", 0, {"ｱｵｷﾞ"}, 1, 3, "青木", "ｱｵｷﾞ", 0},
        {"no candidates: 4501, nothing written", 0, {}, 1, 3, "青木", "ｱｵｷ", -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        m_driver.messages().shown.clear();
        box(0).setText("青木");
        box(1).setText("ｱｵｷ");
        auto script = [&r](TblKouhoRec* rec) {
            q7rmidnm::setCandidates(*rec, r.candidates, r.enterIn == 0 ? q7rmidnm::kReadingPieceChars
                                                                        : q7rmidnm::kNamePieceChars);
            rec->SelFrom = r.from;
            rec->SelTo = r.to;
            return int32_t(r.candidates.size());
        };
        NinSetTableCalls({script, script});
        const char* list = r.enterIn == 0 ? "frmYTbl_Main" : "frmTable_Main";
        int shownStart = -1;
        std::string guards;
        m_driver.onModal(list, [&](Form& f) {
            shownStart = box(r.enterIn == 0 ? 1 : 0).selStart();
            guards = NinBusyProc + " " + BusyProcName;
            f.get<CommandButton>("cmdOK").fireClick();
        });
        box(r.enterIn).setFocus();
        form().dispatchKeyDown(&box(r.enterIn), 13, 0, 0);
        EXPECT_EQ(shownStart, r.shownStart);
        if (r.shownStart >= 0) {
            const std::string proc = std::string(r.enterIn == 0 ? "mnuNin_R_YTbl" : "mnuNin_R_Table") + "_Click";
            EXPECT_EQ(guards, proc + " " + proc);
            EXPECT_TRUE(texts().empty());
        } else {
            EXPECT_EQ(texts(), std::vector<std::string>{ErrMsg_Lookup(4501).text});
        }
        EXPECT_EQ(box(0).text(), r.nameAfter);
        EXPECT_EQ(box(1).text(), r.readingAfter);
        EXPECT_TRUE(NinBusyProc.empty());
        EXPECT_TRUE(BusyProcName.empty());
    }
    NinSetTableCalls({});

    // 郵便番号変換 over a postal index file; the engine is not asked.
    const recog_test::PostalIndexFile index;
    NinZipCalls engineClosed;
    engineClosed.engineOpen = [] { return int16_t(-1); };
    NinSetZipCalls(engineClosed);
    int dialogs = 0;
    auto answerFirst = [&](Form& f) {
        ++dialogs;
        // The dialog looks the code up once it is up.
        for (int i = 0; i < 5; ++i)
            doEvents();
        f.get<ListBox>("lstZipAdd").setListIndex(0);
        f.get<CommandButton>("cmdOK").fireClick();
    };
    // Outside the postal fields nothing opens.
    CurFieldIndex = 3;
    m_driver.onModal("frmZip_Main", answerFirst);
    m_window->runCommand("mnuNin_R_Zip");
    EXPECT_EQ(dialogs, 0);
    EXPECT_TRUE(NinBusyProc.empty());
    EXPECT_TRUE(BusyProcName.empty());
    // Enter in 〒: the address goes in front of 住所, which takes the focus with the caret after it.
    box(5).setText("〒100-0001");
    box(7).setText("ビル5F");
    box(5).setFocus();
    form().dispatchKeyDown(&box(5), 13, 0, 0);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(box(5).text(), "100-0001");
    EXPECT_EQ(box(7).text(), "東京都千代田区千代田ビル5F");
    EXPECT_EQ(form().activeControl(), &box(7));
    EXPECT_EQ(box(7).selStart(), 10);
    EXPECT_TRUE(NinBusyProc.empty());
    EXPECT_TRUE(BusyProcName.empty());
    NinSetZipCalls({});
}

// A restored database whose desktop folder was renamed and which holds an ordinary folder named
// ﾃﾞｽｸﾄｯﾌﾟ: the desktop is known by its key, so it stays fixed under its new name while the other
// folder is renamed, dragged and deleted like any folder.
TEST_F(Commands, TheDesktopFolderIsKnownByItsKeyNotItsName)
{
    fs::create_directories(m_dir / "restored");
    const std::string restored = (m_dir / "restored" / "KVCARD.MDB").string();
    fs::copy_file(m_db, restored);
    kv::testing::sqlite3Tool(restored, "UPDATE 名刺ﾌｫﾙﾀﾞ SET ｷｬﾋﾞﾈｯﾄ名 = '机上' WHERE ｷｬﾋﾞﾈｯﾄID = 1;"
                                       "INSERT INTO 名刺ﾌｫﾙﾀﾞ (ｷｬﾋﾞﾈｯﾄID, ｷｬﾋﾞﾈｯﾄ名, ﾌﾗｸﾞ1, 親ｷｬﾋﾞﾈｯﾄID)"
                                       " VALUES (4, 'ﾃﾞｽｸﾄｯﾌﾟ', 2, 0);");
    run("mnuNin_T_OpenDataBase", 1, restored);
    ASSERT_EQ(CardDbPath, restored);
    auto node = [this](const std::string& text) -> Node* {
        int32_t index = 0;
        return SearchNodeText(tree(), text, index) == 1 ? tree().node(index) : nullptr;
    };
    Node* desktop = node("机上");
    Node* named = node("ﾃﾞｽｸﾄｯﾌﾟ");
    ASSERT_NE(desktop, nullptr);
    ASSERT_NE(named, nullptr);
    ASSERT_EQ(desktop->tag, "1/1/0/0/0/0");

    tree().setSelectedItem(desktop);
    EXPECT_FALSE(tree().startLabelEdit());
    tree().setSelectedItem(named);
    ASSERT_TRUE(tree().startLabelEdit());
    tree().finishLabelEdit(std::string("旧机上"));
    doEvents();
    EXPECT_EQ(kv::testing::sqlite3Tool(restored, "SELECT ｷｬﾋﾞﾈｯﾄ名 FROM 名刺ﾌｫﾙﾀﾞ WHERE ｷｬﾋﾞﾈｯﾄID = 4;"), "旧机上");

    // The delete command asks for the folder (8011) and takes it; over the desktop it asks nothing.
    tree().setFocus();
    tree().setSelectedItem(desktop);
    m_driver.messages().shown.clear();
    (void)m_driver.clickMenu(form(), "mnuNin_D_FoldDataDelete"); // offered or not, it does nothing
    EXPECT_TRUE(texts().empty());
    tree().setSelectedItem(node("旧机上"));
    m_driver.messages().answer(IDYES);
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_D_FoldDataDelete"));
    EXPECT_EQ(texts().size(), 1u);
    EXPECT_EQ(kv::testing::sqlite3Tool(restored, "SELECT group_concat(ｷｬﾋﾞﾈｯﾄ名) FROM 名刺ﾌｫﾙﾀﾞ ORDER BY ｷｬﾋﾞﾈｯﾄID;"),
              "机上,取引先,営業");
    EXPECT_TRUE(NinBusyProc.empty());
}

} // namespace
