// ﾎｽﾄ登録 of the output list against a vsftpd the test starts on 127.0.0.1: the cards marked
// confirmed only when the host registered them, the work file gone on every path.
#include "card/database/kpdb_base.h"
#include "card/database/kpdb_layout.h"
#include "card/database/kpdb_names.h"
#include "card/frame/errmsg.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/output/frmtwcftp.h"
#include "card/output/lsthost.h"
#include "card/output/outlistmodel.h"
#include "card/TwcFTP/twcftp.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"
#include "platform/ui/progressdlg.h"
#include "platform/ui/testing/driver.h"

#include <QLineEdit>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

// Tests what the output list does with its cards outside the list: uploading them to a local FTP
// server and copying them into another database. ListHostRegister takes the rows of
// OutputListModel, writes them to a work file, uploads it with the stored settings and marks the
// cards in database and list only after success. Settings must be saved before a registration can
// work, and without installed windows the connection dialog counts as cancelled. List model,
// columns, settings folder and windows are global and are put back after each test. The second
// fixture needs no server and exports twelve generated cards.
class ListHost : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        KV_START_VSFTPD_OR_SKIP(m_server);
        openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 確認) VALUES (1, 1, '山田', 0), (2, 1, '鈴木', 0), (3, 1, '外', 0);");
        m_savedList = KpcardIni.LstList;
        KpcardIni.LstList.Count = 2;
        KpcardIni.LstList.Item[0] = 0;    // 名前
        KpcardIni.LstList.Item[1] = 21;   // 確認
        OutputListModel().rows = {{{"山田", "－"}, "1", false, 1}, {{"鈴木", "－"}, "2", true, 2}};
        TwcFTP_SetSettingsFolder(path("twc"));
        TwcFTP_SetWindows({}, {}, {});   // no windows: the dialogs answer Cancel
        std::filesystem::create_directories(m_server.root() / "in");
    }
    void TearDown() override
    {
        TwcFTP_SetSettingsFolder({});
        OutputListModel() = {};
        KpcardIni.LstList = m_savedList;
        OpenDbTest::TearDown();
    }
    // Gives id:確認 pairs. A confirmed card has -1, so "1:-1 2:-1 3:0" means cards 1 and 2 are
    // marked; card 3 is in the database but not in the list and must stay 0.
    std::string confirmed() { return query("SELECT group_concat(名刺ID || ':' || 確認, ' ') FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID"); }
    // Looks in the temporary folder for names that begin with ~kp. Searching backwards from
    // position 0 can match only at the start of the name.
    bool workFilesLeft()
    {
        for (const auto& e : std::filesystem::directory_iterator(kv::paths::tempDir()))
            if (e.path().filename().string().rfind("~kp", 0) == 0)
                return true;
        return false;
    }
    kv::ftp::testing::VsftpdServer m_server;
    KoumokuList m_savedList;
};

TEST_F(ListHost, RegisteredCardsAreMarked)
{
    ASSERT_EQ(TwcFTP_SaveSettings({m_server.url(), m_server.user(), "in", m_server.password()}), 0);
    // 1 connects without asking; with 0 the dialog would be needed, and with no windows installed
    // it answers Cancel.
    ASSERT_EQ(ListHostRegister(1, ""), 0);
    EXPECT_TRUE(m_host.plain.empty());
    // The remote name is chosen during the upload, so it can be asked for only afterwards.
    const std::string remote = TwcFTP_LastRemoteName();
    std::ifstream in(m_server.root() / "in" / remote, std::ios::binary);
    std::stringstream uploaded;
    uploaded << in.rdbuf();
    // The file has the list's columns, followed by ｲﾒｰｼﾞ and 名刺ID. 確認 still reads － in it, because
    // the marks are set after the upload.
    EXPECT_EQ(uploaded.str(), kv::text::toCp932("名前,確認,ｲﾒｰｼﾞ,名刺ID\r\n山田,－,,1\r\n鈴木,－,,2\r\n").value());
    EXPECT_EQ(confirmed(), "1:-1 2:-1 3:0");
    EXPECT_EQ(OutputListModel().rows[0].cells[1], "○");
    EXPECT_EQ(OutputListModel().rows[1].cells[1], "○");
    EXPECT_FALSE(workFilesLeft());
}

TEST_F(ListHost, FailuresMarkNothing)
{
    // No settings, a refused password, a cancelled connection dialog.
    struct Case {
        const char* name;
        std::string password;
        int16_t autoConnect;
        int32_t result;
        const char* shown;
    };
    // The order matters: the case without settings must come first, since the later cases save
    // some and these stay for the rest of the test.
    const Case cases[] = {
        {"no settings", "", 1, -10, "環境ファイルが見つからない"},
        {"refused", "wrong", 1, -30, "ホストアクセスに失敗しました"},
        {"cancelled", m_server.password(), 0, 1, nullptr},
    };
    for (const Case& c : cases) {
        if (c.result != -10) {
            ASSERT_EQ(TwcFTP_SaveSettings({m_server.url(), m_server.user(), "in", c.password}), 0);
        }
        // Each case compares the complete list of messages, so those of the case before have to
        // go.
        m_host.plain.clear();
        EXPECT_EQ(ListHostRegister(c.autoConnect, ""), c.result) << c.name;
        EXPECT_EQ(m_host.plain, c.shown ? std::vector<std::string>{c.shown} : std::vector<std::string>{}) << c.name;
        EXPECT_EQ(confirmed(), "1:0 2:0 3:0") << c.name;
        EXPECT_EQ(OutputListModel().rows[0].cells[1], "－") << c.name;
        EXPECT_FALSE(workFilesLeft()) << c.name;
    }
    EXPECT_EQ(ListHostResultText(2, true), "プログラム誤動作");
    // The same -30 was reported above as a failed host access; with the second argument true it
    // reads as a program error.
    EXPECT_EQ(ListHostResultText(-30, true), "プログラム誤動作");
}

TEST_F(ListHost, WindowsEditTheSettingsConfirmAndShowProgress)
{
    using namespace kv::ui::forms;
    kv::ui::testing::Driver driver;
    FrmTwcFTP_Install();
    // Takes the windows out on every way out of the test, a failed ASSERT included. It is declared
    // after the driver and so destroyed before it.
    struct Uninstall {
        ~Uninstall() { TwcFTP_SetWindows({}, {}, {}); }
    } uninstall;

    // 接続情報設定: a server that is no FTP URL is refused and the window stays; OK keeps the rest.
    std::size_t refusals = 0;
    bool stayedOpen = false;
    driver.onModal("frmTwcFTP_Env", [&](Form& f) {
        auto* password = qobject_cast<QLineEdit*>(f.get<TextBox>("txtPassword").widget());
        EXPECT_TRUE(password && password->echoMode() == QLineEdit::Password);
        f.get<TextBox>("txtUrl").setText("http://127.0.0.1/");
        // Typed with a space on both sides; the stored name is compared without them below.
        f.get<TextBox>("txtUser").setText(" " + m_server.user() + " ");
        f.get<TextBox>("txtPassword").setText(m_server.password());
        f.get<TextBox>("txtFolder").setText("in");
        f.get<CommandButton>("cmdOK").fireClick();
        // Read inside the handler, while the dialog is still open after the refused OK. The second
        // OK then closes it with a valid server.
        refusals = driver.messages().shown.size();
        stayedOpen = f.loaded();
        f.get<TextBox>("txtUrl").setText(m_server.url());
        f.get<CommandButton>("cmdOK").fireClick();
    });
    EXPECT_EQ(ListHostConnect("/help/kpcard.hlp"), 0);
    EXPECT_EQ(refusals, 1u);
    EXPECT_TRUE(stayedOpen);
    TwcFtpSettings stored;
    ASSERT_EQ(TwcFTP_LoadSettings(stored), 0);
    EXPECT_EQ(stored.url, m_server.url());
    EXPECT_EQ(stored.user, m_server.user());
    EXPECT_EQ(stored.password, m_server.password());
    EXPECT_EQ(stored.folder, "in");

    // Opened again it shows what is stored; ﾍﾙﾌﾟ opens the host topic of the caller's help file;
    // ｷｬﾝｾﾙ keeps the settings as they were.
    driver.onModal("frmTwcFTP_Env", [&](Form& f) {
        EXPECT_EQ(f.get<TextBox>("txtUrl").text(), m_server.url());
        EXPECT_EQ(f.get<TextBox>("txtPassword").text(), m_server.password());
        f.get<TextBox>("txtUrl").setText("ftp://elsewhere.invalid");
        f.get<CommandButton>("cmdHelp").fireClick();
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    // The handler changed the server before cancelling; 1 reports the cancel, and the stored
    // address below is still the old one.
    EXPECT_EQ(ListHostConnect("/help/kpcard.hlp"), 1);
    ASSERT_EQ(driver.help().shown.size(), 1u);
    EXPECT_EQ(driver.help().shown[0].context, 46010u);
    EXPECT_EQ(driver.help().shown[0].helpFile, "/help/kpcard.hlp");
    ASSERT_EQ(TwcFTP_LoadSettings(stored), 0);
    EXPECT_EQ(stored.url, m_server.url());

    // ﾎｽﾄ登録 without auto-connect: the connection dialog names the server and the number of
    // cards; ｷｬﾝｾﾙ registers nothing.
    std::string server = m_server.url();
    // The folder is joined with a slash of its own, so one at the end of the server address is
    // dropped to avoid two.
    if (server.ends_with('/'))
        server.pop_back();
    driver.onModal("frmTwcFTP_Card", [&](Form& f) {
        EXPECT_EQ(f.get<Label>("lblServerValue").caption(), server + "/in");
        // Counts the rows of the list, not the three cards of the database.
        EXPECT_EQ(f.get<Label>("lblCountValue").caption(), "2 件");
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    EXPECT_EQ(ListHostRegister(0, ""), 1);
    EXPECT_EQ(confirmed(), "1:0 2:0 3:0");

    // ｷｬﾝｾﾙ in the progress window: nothing marked, the window gone, no work file left.
    auto connect = [](Form& f) { f.get<CommandButton>("cmdOK").fireClick(); };
    // This hook cancels as soon as the upload reports progress. The hook it replaces is kept to be
    // put back at the end.
    auto previousHook = kv::ui::setProgressHook([](kv::ui::CProgressDlg& d) { d.Cancel(); });
    driver.onModal("frmTwcFTP_Card", connect);
    EXPECT_EQ(ListHostRegister(0, ""), 1);
    EXPECT_FALSE(FrmTwcFTP_ProgressShown());
    EXPECT_EQ(confirmed(), "1:0 2:0 3:0");
    EXPECT_FALSE(workFilesLeft());

    // 接続: the upload runs under its progress window, which goes when it is done; the cards are
    // marked.
    bool shown = false;
    int lastPos = -1;
    kv::ui::setProgressHook([&](kv::ui::CProgressDlg& d) {
        // The hook may be called many times; once the window has been seen, the flag stays set.
        shown = shown || FrmTwcFTP_ProgressShown();
        lastPos = d.pos();
    });
    driver.onModal("frmTwcFTP_Card", connect);
    EXPECT_EQ(ListHostRegister(0, ""), 0);
    // The hook above refers to locals of this test, so the global must not keep it beyond the end.
    kv::ui::setProgressHook(previousHook);
    EXPECT_TRUE(shown);
    EXPECT_EQ(lastPos, 100);
    EXPECT_FALSE(FrmTwcFTP_ProgressShown());
    EXPECT_EQ(confirmed(), "1:-1 2:-1 3:0");
    EXPECT_FALSE(workFilesLeft());
}

// Twelve cards named card1 to card12 and a list row for each. Only card 3 has an image, which
// shows that images travel with their cards and that cards without one are accepted.
class ListExport : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 12)"
                 " INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前) SELECT i, 1, 'card' || i FROM n;"
                 " UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = 'face3.tif' WHERE 名刺ID = 3;");
        writeImage("face3.tif", "face of 3");
        for (int i = 1; i <= 12; ++i)
            OutputListModel().rows.push_back({{}, std::to_string(i), false, i});
    }
    void TearDown() override
    {
        OutputListModel() = {};
        OpenDbTest::TearDown();
    }
};

TEST_F(ListExport, CopiesTheListedCardsOnce)
{
    std::filesystem::create_directories(path("target"));
    const std::string target = path("target/KVCARD.MDB");
    // The export writes into an existing card database, so an empty one is created first.
    ASSERT_EQ(KpDB_Create(target, 0, ""), 0);
    EXPECT_EQ(ListExportDataBase(target), 12);
    EXPECT_EQ(m_host.numbers(), std::vector<int>{2913});
    EXPECT_EQ(ErrMsg_Lookup(2913).text, "12データ登録しました。");
    EXPECT_EQ(sqlite3Tool(target, "SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "12");
    // The copies keep their 名刺ID (and so their image names), which lets a second export of the
    // same list find them: it adds nothing and still reports the 12 rows processed.
    const std::string targetCards = "SELECT group_concat(名刺ID || ':' || 名前 || ':' || ifnull(ｲﾒｰｼﾞ, ''), ' ')"
                                    " FROM (SELECT * FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID)";
    const std::string first = sqlite3Tool(target, targetCards);
    std::string expected;
    for (int i = 1; i <= 12; ++i)
        expected += (i > 1 ? " " : "") + std::to_string(i) + ":card" + std::to_string(i) + ":" +
                    (i == 3 ? GetImageFileName(3) : "");
    EXPECT_EQ(first, expected);
    // The image is copied into the folder of the target database under the same name.
    EXPECT_EQ(content("target/" + GetImageFileName(3)), "face of 3");
    m_host.shown.clear();
    EXPECT_EQ(ListExportDataBase(target), 12);
    EXPECT_EQ(m_host.numbers(), std::vector<int>{2913});
    EXPECT_EQ(sqlite3Tool(target, targetCards), first);
    // The open card database under another spelling.
    std::filesystem::create_symlink(m_db, path("link.mdb"));
    m_host.shown.clear();
    EXPECT_EQ(ListExportDataBase(path("link.mdb")), -1);
    EXPECT_EQ(m_host.numbers(), std::vector<int>{2912});
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ"), "12");
}

} // namespace
