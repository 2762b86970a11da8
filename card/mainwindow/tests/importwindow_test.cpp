// The card main window's imports on the offscreen platform over a fixture card database: CSV
// files through the import dialog and image files through 開く and the hand-over; the results read
// back with the sqlite3 tool and tiffinfo.
#include "cmdwin_fixture.h"

#include "platform/paths/paths.h"
#include "platform/scan/scandialog.h"
#include "card/cardengine/testing/cardrender.h"
#include "card/cardengine/q7rmcrec.h"
#include "card/recognition/cardimport.h"
#include "card/frame/errmsg.h"
#include "card/recognition/imageview.h"

#include <tiffio.h>
#include <QMainWindow>
#include <QApplication>

namespace {

using cmdwin_test::Commands;
using cmdwin_test::ImmutableFolder;
using cmdwin_test::readPictures;
namespace fs = std::filesystem;
using namespace kv::ui::forms;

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
    // The next import's dialog starts in the folder of the file last imported.
    m_driver.dialogs().fileRequests.clear();
    run("mnuNin_T_Import", -1, "");
    ASSERT_EQ(m_driver.dialogs().fileRequests.size(), 1u);
    EXPECT_EQ(m_driver.dialogs().fileRequests.back().initDir, m_dir.string());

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

// The same records in code page 932 (written by iconv, the outside reference for the encoding) and
// in UTF-8 with and without its BOM land alike as the column order says: quoting with the
// separator, doubled quotes and a line break, CR LF and LF endings, trailing empty lines, and the
// characters where code page 932 and Shift_JIS part ways (～ and － as Windows maps them, ① and ㈱
// of the NEC row, 髙 of the IBM extension).
TEST_F(Commands, CsvFilesOfEitherEncodingLandAlike)
{
    kv::testing::sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = NULL;");
    const KoumokuTable& table = CardKoumokuTable();
    int memo = -1;
    for (int i = 0; i < table.Count; ++i)
        if (table.item(i).Label == "メモ")
            memo = i;
    ASSERT_GE(memo, 0);
    const std::string text = "名前,会社,メモ\r\n"
                             "\"山田, 太郎\",\"ＡＢＣ～商事\"\"本社\"\"\",\"①行目\r\n②行目\"\n"
                             "髙橋,㈱－テック,\n\r\n\n";
    const fs::path utf8 = m_dir / "utf8.csv", bom = m_dir / "bom.csv", cp932 = m_dir / "cp932.csv";
    std::ofstream(utf8, std::ios::binary) << text;
    std::ofstream(bom, std::ios::binary) << "\xEF\xBB\xBF" << text;
    ASSERT_EQ(kv::testing::runProgram({"iconv", "-f", "UTF-8", "-t", "CP932", "-o", cp932.string(), utf8.string()}), 0);
    const std::string imported = "SELECT " + table.item(0).DbName + ", " + table.item(2).DbName + ", REPLACE(" +
                                 table.item(memo).DbName + ", char(13), '<CR>') FROM 名刺ﾃﾞｰﾀ"
                                 " WHERE 名刺ID NOT IN (26, 27, 33) ORDER BY 名刺ID;";
    for (const fs::path& file : {cp932, bom, utf8}) {
        SCOPED_TRACE(file.filename().string());
        m_driver.onModal("frmKvImport", [memo](Form& f) {
            EXPECT_FALSE(f.get<ListBox>("lstBad").visible());
            assign(f, 0, 0);
            assign(f, 1, 2);
            assign(f, 2, memo);
            f.get<CheckBox>("chkFirstLine").setValue(0);
            f.get<CommandButton>("cmdOK").fireClick();
        });
        run("mnuNin_T_Import", -1, file.string());
        EXPECT_TRUE(texts().empty()) << texts().front();
        EXPECT_EQ(kv::testing::sqlite3Tool(m_db, imported), "山田, 太郎|ＡＢＣ～商事\"本社\"|①行目<CR>\n②行目\n髙橋|㈱－テック|");
        kv::testing::sqlite3Tool(m_db, "DELETE FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID NOT IN (26, 27, 33);");
    }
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

    // Files that are no usable picture: the check's own message, and no card.
    const std::string cut = (m_dir / "cut.tif").string();
    std::ofstream(cut, std::ios::binary) << std::string("II*\0\x08\0\0\0\x20\0", 10);
    struct Unusable {
        const std::string& path;
        int16_t message;
    } unusable[] = {{bad, 1207}, {cut, 1207}};
    for (const Unusable& u : unusable) {
        SCOPED_TRACE(u.path);
        m_driver.messages().shown.clear();
        run("mnuNin_F_File", -1, u.path);
        ASSERT_EQ(texts().size(), 1u);
        EXPECT_EQ(texts()[0], ErrMsg_Lookup(u.message).text);
        EXPECT_EQ(count(), "3");
    }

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

// A card folder that cannot be written (made immutable, which holds for root too): 開く says so,
// not that the program failed, and adds no card.
TEST_F(Commands, AnUnwritableCardFolderIsToldAsSuch)
{
    surface().setChecked("mnuNin_O_AutoOCR", false);
    kv::testing::sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = NULL;");
    const std::string bmp = (m_dir / "card.bmp").string();
    vbftest::save(vbftest::cardPicture(1000, 600, 300), bmp);
    const fs::path folder = m_dir / "db";
    const std::string before = kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ;");
    const ImmutableFolder locked(folder);
    if (!locked.made())
        GTEST_SKIP() << "no immutable folders here";
    run("mnuNin_F_File", -1, bmp);
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_EQ(texts()[0].find("プログラムが誤動作しました"), std::string::npos) << texts()[0];
    EXPECT_NE(texts()[0].find(folder.string()), std::string::npos) << texts()[0];
    EXPECT_NE(texts()[0].find("書き込"), std::string::npos) << texts()[0];
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ;"), before);
}

// A scan into a card folder that cannot be written: the pages go where the person opens images
// from, and the message says where; nothing stays behind in the private temporary folder.
TEST_F(Commands, AScanIntoAnUnwritableCardFolderIsKeptWhereThePersonLooks)
{
    surface().setChecked("mnuNin_O_AutoOCR", false);
    const fs::path folder = m_dir / "db";
    const fs::path pictures = m_dir / "pictures";
    fs::create_directories(pictures);
    CardCommon.IOPENPATH = pictures.string();
    // The fixture's image files are no pictures: the recognition view shows the card without one.
    kv::testing::sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = NULL;");
    const std::string before = kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ;");
    const ImmutableFolder locked(folder);
    if (!locked.made())
        GTEST_SKIP() << "no immutable folders here";
    m_driver.onModal(kv::scan::kScanOptionsFormName, [](Form& f) {
        f.get<TextBox>("txtWidth").setText("91");
        f.get<TextBox>("txtHeight").setText("55");
        f.get<CommandButton>("cmdOK").fireClick();
    });
    ASSERT_TRUE(kv::profile::writeString(m_ini, "SCANNER", "DSP", "1").has_value());
    (void)kv::profile::flush();
    m_driver.messages().shown.clear();
    m_window->runCommand("mnuNin_F_Scan");
    EXPECT_EQ(kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ;"), before);
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(pictures))
        if (e.path().filename().string().rfind("ｽｷｬﾝ未格納", 0) == 0)
            kept.push_back(e.path().string());
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_FALSE(texts().empty());
    EXPECT_NE(texts().front().find("書き込"), std::string::npos) << texts().front();
    EXPECT_NE(texts().back().find(kept[0]), std::string::npos) << texts().back();
}

TEST_F(Commands, ScanningAddsACardAndCancelAddsNothing)
{
    // SANE's test backend through the project's dll.conf; the scanner's own screen shown (DSP 1)
    // so that the scan can be cancelled there.
    surface().setChecked("mnuNin_O_AutoOCR", false);
    kv::testing::sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = NULL;");
    auto count = [this] { return kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ WHERE ｷｬﾋﾞﾈｯﾄID = 1;"); };
    ASSERT_TRUE(kv::profile::writeString(m_ini, "SCANNER", "DSP", "1").has_value());
    (void)kv::profile::flush();
    // The pages not stored, kept beside the database in a file named for the day.
    auto keptBeside = [this] {
        std::vector<std::string> kept;
        for (const auto& e : fs::directory_iterator(m_dir / "db"))
            if (e.path().filename().string().rfind("ｽｷｬﾝ未格納", 0) == 0)
                kept.push_back(e.path().string());
        return kept;
    };
    // The scanned pages left in the program's temporary folder, which the system clears.
    auto keptScans = [] {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(kv::paths::tempDir(), ec))
            n += e.path().filename().string().rfind("~KVSCAN", 0) == 0 && e.path().extension() == ".TIF";
        return n;
    };
    struct Case {
        const char* name;
        bool ok;
        const char* cards;
        bool refused;   // the database refuses the new card: the pages stay for another try
    } cases[] = {{"cancelled in the scanner's screen", false, "2", false},
                 {"scanned", true, "3", false},
                 {"refused by the database", true, "3", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.refused)
            kv::testing::sqlite3Tool(m_db, "CREATE TRIGGER noadd BEFORE INSERT ON 名刺ﾃﾞｰﾀ BEGIN SELECT RAISE(ABORT, 'no'); END;");
        // A card-sized area (91 x 55 mm) of the test backend's page.
        m_driver.onModal(kv::scan::kScanOptionsFormName, [&c](Form& f) {
            if (c.ok) {
                f.get<TextBox>("txtWidth").setText("91");
                f.get<TextBox>("txtHeight").setText("55");
            }
            f.get<CommandButton>(c.ok ? "cmdOK" : "cmdCancel").fireClick();
        });
        m_driver.messages().shown.clear();
        m_window->runCommand("mnuNin_F_Scan");
        EXPECT_EQ(texts().empty(), !c.refused) << (texts().empty() ? "" : texts()[0]);
        EXPECT_EQ(count(), c.cards);
        EXPECT_EQ(keptScans(), 0);
        ASSERT_EQ(keptBeside().size(), c.refused ? 1u : 0u);
        if (c.refused) {
            // The message says where the pages are.
            ASSERT_FALSE(texts().empty());
            EXPECT_NE(texts().back().find(keptBeside()[0]), std::string::npos) << texts().size() << ": " << texts()[0];
            EXPECT_NE(keptBeside()[0].find(kv::testing::sqlite3Tool(m_db, "SELECT strftime('%Y%m%d', 'now', 'localtime');")),
                      std::string::npos);
        }
        EXPECT_TRUE(NinBusyProc.empty());
    }
    kv::testing::sqlite3Tool(m_db, "DROP TRIGGER noadd;");
    EXPECT_EQ(ViewMode, 2);
    const std::string image = kv::testing::sqlite3Tool(m_db, "SELECT ｲﾒｰｼﾞ FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID NOT IN (26, 27, 33);");
    ASSERT_FALSE(image.empty());
    EXPECT_TRUE(fs::exists(m_dir / "db" / image));

    // 両面取込み on a scanner without a duplex source (the test backend has a flatbed and a
    // feeder): refused with a message before the scanner's screen, nothing added.
    surface().setChecked("mnuNin_F_ScanBoth", true);
    int screens = 0;
    m_driver.onModal(kv::scan::kScanOptionsFormName, [&screens](Form& f) {
        ++screens;
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    m_driver.messages().shown.clear();
    m_window->runCommand("mnuNin_F_Scan");
    ASSERT_EQ(texts().size(), 1u);
    EXPECT_NE(texts()[0].find("両面取込みができません"), std::string::npos) << texts()[0];
    EXPECT_EQ(screens, 0);
    EXPECT_EQ(count(), "3");
    EXPECT_EQ(keptScans(), 0);
    EXPECT_EQ(keptBeside().size(), 1u); // only the refused card's pages of before
    EXPECT_TRUE(NinBusyProc.empty());
    surface().setChecked("mnuNin_F_ScanBoth", false);

    // ｽｷｬﾅ選択 offers the test backend's devices; the choice is kept in the program INI.
    m_driver.onModal("frmScanSelect", [](Form& f) {
        auto& list = f.get<ListBox>("lstScanner");
        list.setListIndex(0);
        f.get<CommandButton>("cmdOK").fireClick();
    });
    m_driver.messages().shown.clear();
    m_window->runCommand("mnuNin_F_ScanSel");
    EXPECT_TRUE(texts().empty());
    (void)kv::profile::flush();
    EXPECT_EQ(kv::profile::readString(m_ini, "SCANNER", "DEVICE"), "test:0");
}

// A feeder scan whose cards the database takes only in part: the pages not stored are kept
// beside the database, and only those, so that opening that file imports none twice.
TEST_F(Commands, ScanPagesNotStoredAreKeptBesideTheDatabaseAndOnlyThose)
{
    surface().setChecked("mnuNin_O_AutoOCR", false);
    ASSERT_TRUE(kv::profile::writeString(m_ini, "SCANNER", "DSP", "1").has_value());
    (void)kv::profile::flush();
    auto count = [this] { return std::stoi(kv::testing::sqlite3Tool(m_db, "SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ;")); };
    const int before = count();
    // Two cards are taken, then every further one is refused.
    kv::testing::sqlite3Tool(m_db, "CREATE TRIGGER two BEFORE INSERT ON 名刺ﾃﾞｰﾀ WHEN (SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ) >= " +
                                       std::to_string(before + 2) + " BEGIN SELECT RAISE(ABORT, 'no'); END;");
    // The test backend's feeder, a card-sized area of each page.
    m_driver.onModal(kv::scan::kScanOptionsFormName, [](Form& f) {
        auto& source = f.get<ComboBox>("cmbSource");
        for (int i = 0; i < source.listCount(); ++i)
            if (source.list(i).find("Feeder") != std::string::npos)
                source.setListIndex(i);
        f.get<TextBox>("txtWidth").setText("91");
        f.get<TextBox>("txtHeight").setText("55");
        f.get<CommandButton>("cmdOK").fireClick();
    });
    m_driver.messages().shown.clear();
    m_window->runCommand("mnuNin_F_Scan");
    kv::testing::sqlite3Tool(m_db, "DROP TRIGGER two;");
    EXPECT_EQ(count(), before + 2);
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(m_dir / "db"))
        if (e.path().filename().string().rfind("ｽｷｬﾝ未格納", 0) == 0)
            kept.push_back(e.path().string());
    ASSERT_EQ(kept.size(), 1u);
    ASSERT_FALSE(LoadPagesNotStored.empty());
    EXPECT_EQ(LoadPagesNotStored.front(), 3);
    std::string info;
    kv::testing::runProgram({"tiffinfo", kept[0]}, &info);
    std::size_t pages = 0;
    for (std::size_t at = 0; (at = info.find("TIFF Directory", at)) != std::string::npos; ++at)
        ++pages;
    EXPECT_EQ(pages, LoadPagesNotStored.size()) << info;
    ASSERT_FALSE(texts().empty());
    EXPECT_NE(texts().back().find(kept[0]), std::string::npos) << texts().back();
}

// The grey picture as a 1-bit G4 TIFF at its resolution, written with libtiff (black below 128).
void writeG4(const QImage& grey, const std::string& path, int dpi)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(grey.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(grey.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, float(dpi));
    TIFFSetField(t, TIFFTAG_YRESOLUTION, float(dpi));
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(grey.height()));
    std::vector<uint8_t> row(std::size_t((grey.width() + 7) / 8));
    for (int y = 0; y < grey.height(); ++y) {
        std::fill(row.begin(), row.end(), 0);
        const uchar* line = grey.constScanLine(y);
        for (int x = 0; x < grey.width(); ++x)
            if (line[x] < 128)
                row[std::size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
        ASSERT_EQ(TIFFWriteScanline(t, row.data(), uint32_t(y), 0), 1);
    }
    TIFFClose(t);
}

TEST_F(Commands, RenderedCardIsReadCorrectedStoredAndPaged)
{
    // A card drawn with the IPA fonts, opened with recognition after the import: the real engine
    // reads it, also one field in a drawn rectangle; the character rectangles lie on the ink at
    // every zoom step; the user corrects 役職 by typing and pages away, which stores the card.
    kv::testing::sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = NULL;");
    cardrender::ensureGui();
    const cardrender::Card card = cardrender::sampleCards()[0];
    const std::string tif = (m_dir / "card.tif").string();
    writeG4(cardrender::render(card, cardrender::Look{}), tif, 300);
    KpcardIni.RecogSv = 4;
    // The engine module as built (the program finds it beside itself).
    q7rmcrec::setModuleName(KV_ENGINE_MODULE);
    struct ModuleBack {
        ~ModuleBack() { q7rmcrec::setModuleName("q7rmcrec.so"); }
    } moduleBack;
    if (!surface().checked("mnuNin_O_AutoOCR")) {
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_O_AutoOCR"));
    }

    run("mnuNin_F_File", -1, tif);
    EXPECT_TRUE(texts().empty()) << texts().front();
    ASSERT_EQ(ViewMode, 2);
    const int32_t id = ShownCardId;
    const KoumokuTable& table = CardKoumokuTable();
    auto field = [&table](const std::string& label) {
        for (int i = 0; i < table.Count; ++i)
            if (table.item(i).Label == label)
                return i;
        ADD_FAILURE() << "no field " << label;
        return 0;
    };
    auto box = [this](int i) -> kv5card::KvEdit& { return form().get<kv5card::KvEdit>("txtNin_Khn_Text", i); };
    const int name = 0, tel = field("TEL"), title = field("役職");
    EXPECT_EQ(box(name).text(), card.fields.at("名前"));
    EXPECT_EQ(box(tel).text(), card.fields.at("TEL"));
    EXPECT_GT(box(tel).charCount(), 0);
    EXPECT_EQ(box(tel).areaCount(), 1);

    // The view starts at the zoom step that fits the card; from the largest step on, a rectangle
    // drawn round TEL (in screen pixels), its label clicked: the engine reads that area alone.
    while (m_driver.clickMenu(form(), "mnuNin_V_Zoom", 0)) {
    }
    ASSERT_EQ(NinZoomMode, 0);
    auto& rect = form().get<Shape>("shpNin_RecogRect");
    const int pad = 6;
    rect.move(box(tel).areaLeft(0) - pad, box(tel).areaTop(0) - pad, box(tel).areaWidth(0) + 2 * pad,
              box(tel).areaHeight(0) + 2 * pad);
    rect.setVisible(true);
    box(tel).setText("x");
    box(tel).setSelStart(0);
    form().get<CommandButton>("sspnlNin_Khn_Panel", tel).fireClick();
    EXPECT_TRUE(texts().empty()) << texts().front();
    EXPECT_EQ(box(tel).text(), card.fields.at("TEL"));

    // The caret on TEL's first character: its rectangle and TEL's item rectangle lie on the ink of
    // the shown (deskewed) card at every zoom step.
    auto& meishi = form().get<PictureBox>("picNin_Meishi");
    auto& charRect = form().get<Shape>("shpNin_CharRect");
    auto& itemRect = form().get<Shape>("shpNin_ItemRect");
    auto ink = [&meishi](const Shape& r) {
        const QImage& shown = meishi.picture();
        int black = 0;
        for (int y = std::max(0, r.top()); y < std::min(shown.height(), r.top() + r.height()); ++y)
            for (int x = std::max(0, r.left()); x < std::min(shown.width(), r.left() + r.width()); ++x)
                black += qGray(shown.pixel(x, y)) < 128;
        return black;
    };
    m_driver.mouse(box(tel), kv::ui::testing::Driver::Mouse::Press, 5, 5);
    m_driver.mouse(box(tel), kv::ui::testing::Driver::Mouse::Release, 5, 5);
    m_driver.key(box(tel), Qt::Key_Home);
    for (int step = 0;; ++step) {
        SCOPED_TRACE("zoom step " + std::to_string(NinZoomMode));
        const int d = 1 << NinZoomMode;
        ASSERT_TRUE(charRect.visible());
        ASSERT_TRUE(itemRect.visible());
        // The rectangle frames the character the engine placed, and there is ink inside.
        const int l = box(tel).charLeft(0) / d, t = box(tel).charTop(0) / d;
        const int r = (box(tel).charLeft(0) + box(tel).charWidth(0)) / d;
        const int b = (box(tel).charTop(0) + box(tel).charHeight(0)) / d;
        EXPECT_LE(charRect.left(), l);
        EXPECT_LE(charRect.top(), t);
        EXPECT_GE(charRect.left() + charRect.width(), r);
        EXPECT_GE(charRect.top() + charRect.height(), b);
        EXPECT_LE(charRect.width(), r - l + 8);
        EXPECT_GT(ink(charRect), 0);
        EXPECT_LE(itemRect.left(), charRect.left() + 1);
        EXPECT_LE(itemRect.top(), charRect.top() + 1);
        EXPECT_GE(itemRect.left() + itemRect.width(), charRect.left() + charRect.width() - 1);
        EXPECT_GE(itemRect.top() + itemRect.height(), charRect.top() + charRect.height() - 1);
        if (!m_driver.clickMenu(form(), "mnuNin_V_Zoom", 1))
            break;
        ASSERT_LT(step, 5);
    }
    EXPECT_EQ(NinZoomMode, 4);

    m_driver.mouse(box(title), kv::ui::testing::Driver::Mouse::Press, 5, 5);
    m_driver.mouse(box(title), kv::ui::testing::Driver::Mouse::Release, 5, 5);
    box(title).setSelStart(0);
    box(title).setSelLength(int(QString::fromStdString(box(title).text()).size()));
    m_driver.type(box(title), "部長");
    // The new card comes last in the list (ﾔﾏﾀﾞ after ｱｵｷ and ﾊﾞﾊﾞ): page back.
    ASSERT_EQ(ShownCardPos, ShownCardCount);
    ASSERT_TRUE(m_driver.pressButton(form(), "tlbNin_ToolBar2", "BeforPage"));
    EXPECT_NE(ShownCardId, id);
    EXPECT_TRUE(texts().empty());
    EXPECT_TRUE(NinBusyProc.empty());

    const std::string stored = kv::testing::sqlite3Tool(
        m_db, "SELECT " + table.item(name).DbName + ", " + table.item(tel).DbName + ", " + table.item(title).DbName +
                  ", ｲﾒｰｼﾞ FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = " + std::to_string(id) + ";");
    const std::string image = stored.substr(stored.rfind('|') + 1);
    EXPECT_EQ(stored, card.fields.at("名前") + "|" + card.fields.at("TEL") + "|部長|" + image);
    std::string info;
    kv::testing::runProgram({"tiffinfo", (m_dir / "db" / image).string()}, &info);
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
    // The recognition file keeps the characters' places beside the image.
    const fs::path rif = (m_dir / "db" / image).replace_extension(".rif");
    EXPECT_TRUE(fs::exists(rif)) << rif;
}

} // namespace

// The whole road of a user's cards, by menus, toolbar, keys and mouse: a new database; a card file
// and a two-page file made with ImageMagick (1 bit, 300 dpi) opened, the first recognised with
// Ctrl+R, the others by 連続認識; a field corrected by typing; the CSV import and field-layout
// dialogs drawn legibly; a card moved into a new folder and another deleted with Ctrl+D; the
// program closed and the database reopened from the recent list. sqlite3 and tiffinfo read the
// result.
TEST_F(Commands, CardsGoFromPaperToTheirFoldersAndBack)
{
    using Mouse = kv::ui::testing::Driver::Mouse;
    cardrender::ensureGui();
    const std::vector<cardrender::Card> samples = cardrender::sampleCards();
    ASSERT_GE(samples.size(), 3u);
    auto png = [this, &samples](std::size_t i) {
        const std::string path = (m_dir / ("card" + std::to_string(i) + ".png")).string();
        EXPECT_TRUE(cardrender::render(samples[i], cardrender::Look{}).save(QString::fromStdString(path)));
        return path;
    };
    const std::string p0 = png(0), p1 = png(1), p2 = png(2);
    // One run of ImageMagick writes both files (its start costs more than the conversion).
    const std::string single = (m_dir / "one.tif").string(), pair = (m_dir / "two.tif").string();
    ASSERT_EQ(kv::testing::runProgram({"convert", "-units", "PixelsPerInch", "-density", "300", p0, "-threshold", "50%",
                                       "-compress", "Group4", "-write", single, "+delete", p1, p2, "-threshold", "50%", pair}),
              0);
    KpcardIni.RecogSv = 4;
    q7rmcrec::setModuleName(KV_ENGINE_MODULE);
    struct ModuleBack {
        ~ModuleBack() { q7rmcrec::setModuleName("q7rmcrec.so"); }
    } moduleBack;
    if (surface().checked("mnuNin_O_AutoOCR")) {
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_O_AutoOCR"));
    }

    // 名刺ﾃﾞｰﾀﾍﾞｰｽの新規作成.
    fs::create_directories(m_dir / "mine");
    const std::string mine = (m_dir / "mine" / "KVCARD.MDB").string();
    run("mnuNin_T_OpenDataBase", 0, mine);
    ASSERT_EQ(CardDbPath, mine);
    auto sql = [&mine](const std::string& q) { return kv::testing::sqlite3Tool(mine, q); };
    ASSERT_EQ(sql("SELECT COUNT(*) FROM 名刺ﾃﾞｰﾀ;"), "0");

    // One card opened, read with Ctrl+R; 役職 corrected by typing.
    const KoumokuTable& table = CardKoumokuTable();
    auto field = [&table](const std::string& label) {
        for (int i = 0; i < table.Count; ++i)
            if (table.item(i).Label == label)
                return i;
        ADD_FAILURE() << "no field " << label;
        return 0;
    };
    auto box = [this](int i) -> kv5card::KvEdit& { return form().get<kv5card::KvEdit>("txtNin_Khn_Text", i); };
    const int name = 0, title = field("役職");
    m_driver.messages().shown.clear();
    m_driver.dialogs().answerFile({single});
    ASSERT_TRUE(m_driver.pressButton(form(), "tlbNin_ToolBar", "FileRead"));
    EXPECT_TRUE(texts().empty()) << texts().front();
    ASSERT_EQ(ViewMode, 2);
    const int32_t first = ShownCardId;
    EXPECT_EQ(box(name).text(), "");
    // Keys reach the menu's shortcuts in the active window only (a modal window takes it away).
    auto activate = [this] {
        form().window()->activateWindow();
        return m_driver.waitFor([this] { return QApplication::activeWindow() == form().window(); });
    };
    ASSERT_TRUE(activate());
    m_driver.key(box(name), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(box(name).text(), samples[0].fields.at("名前"));
    m_driver.mouse(box(title), Mouse::Press, 5, 5);
    m_driver.mouse(box(title), Mouse::Release, 5, 5);
    box(title).setSelStart(0);
    box(title).setSelLength(int(QString::fromStdString(box(title).text()).size()));
    m_driver.type(box(title), "部長");

    // The two-page file: 開く stores the corrected card first; 連続認識 reads both new cards.
    run("mnuNin_F_File", -1, pair);
    EXPECT_TRUE(texts().empty()) << texts().front();
    ASSERT_TRUE(m_driver.pressButton(form(), "tlbNin_ToolBar2", "OCRAuto"));
    EXPECT_TRUE(texts().empty()) << texts().front();
    EXPECT_TRUE(NinBusyProc.empty());

    // The loop ends on the last card, which is stored when the view changes.
    ASSERT_TRUE(m_driver.pressButton(form(), "tlbNin_ToolBar", "DetailsView"));
    // The engine may drop the blank between family and given name.
    auto idOf = [&sql](const cardrender::Card& c) {
        return sql("SELECT 名刺ID FROM 名刺ﾃﾞｰﾀ WHERE REPLACE(名前, ' ', '') = REPLACE('" + c.fields.at("名前") + "', ' ', '');");
    };
    ASSERT_EQ(idOf(samples[0]), std::to_string(first));
    ASSERT_NE(idOf(samples[1]), "") << sql("SELECT 名前 FROM 名刺ﾃﾞｰﾀ;");
    ASSERT_NE(idOf(samples[2]), "") << sql("SELECT 名前 FROM 名刺ﾃﾞｰﾀ;");

    // The two dialogs as the user sees them, read back by OCR.
    fs::create_directories(KV_TEST_ARTIFACTS);
    const std::string layoutPng = std::string(KV_TEST_ARTIFACTS) + "/kpcard_formdesign.png";
    const std::string importPng = std::string(KV_TEST_ARTIFACTS) + "/kpcard_import.png";
    m_driver.onModal("frmDesign_Main", [&](Form& f) {
        EXPECT_TRUE(m_driver.grab(f, layoutPng));
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    ASSERT_TRUE(m_driver.pressButton(form(), "tlbNin_ToolBar", "FormSet"));
    const fs::path csv = m_dir / "cards.csv";
    std::ofstream(csv, std::ios::binary) << "姓,会社\n山田,東京商事\n";
    m_driver.onModal("frmKvImport", [&](Form& f) {
        EXPECT_TRUE(m_driver.grab(f, importPng));
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    run("mnuNin_T_Import", -1, csv.string());
    const std::vector<std::string> read = readPictures({layoutPng, importPng}, m_dir / "grabs.txt");
    ASSERT_GE(read.size(), 2u) << "tesseract read nothing";
    const std::vector<const char*> words[] = {
        {"項目一覧", "選択項目順一覧", "出力項目に反映する", "会社"},
        {"山田", "東京商事", "データとして取り込む"},
    };
    for (std::size_t i = 0; i < 2; ++i)
        for (const char* w : words[i])
            EXPECT_NE(read[i].find(w), std::string::npos) << w << " in: " << read[i] << " (" << (i ? importPng : layoutPng) << ")";

    // A new folder under the root; the second card dragged into it from the list; the third
    // deleted with Ctrl+D after the question.
    TreeView& t = tree();
    auto nodeNamed = [&t](const std::string& text) -> Node* {
        for (int i = 1; i <= t.count(); ++i)
            if (t.node(i)->text == text)
                return t.node(i);
        return nullptr;
    };
    auto& list = form().get<ListView>("lvListView");
    t.clickNode(nodeNamed("名刺ﾌｫﾙﾀﾞ"));
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_F_NewFold"));
    list.finishLabelEdit(std::nullopt);
    ASSERT_NE(nodeNamed("新しいﾌｫﾙﾀﾞ"), nullptr);
    t.clickNode(nodeNamed("ﾃﾞｽｸﾄｯﾌﾟ"));
    ASSERT_EQ(list.count(), 3);
    auto itemAt = [&list](const std::string& text) {
        auto* w = static_cast<QTreeWidget*>(list.widget());
        for (QTreeWidgetItemIterator it(w); *it; ++it)
            if ((*it)->text(0).toStdString() == text)
                return w->viewport()->mapTo(w, w->visualItemRect(*it).center());
        ADD_FAILURE() << "no item " << text;
        return QPoint();
    };
    // The card alone selected, as a click on it leaves it.
    auto selectOnly = [&list](const std::string& text) {
        for (int i = 1; i <= list.count(); ++i)
            list.setSelected(*list.item(i), list.item(i)->text == text);
    };
    selectOnly(samples[1].fields.at("名前"));
    const QPoint a = itemAt(samples[1].fields.at("名前"));
    m_driver.messages().shown.clear();
    m_driver.messages().answer(6);
    m_driver.mouse(list, Mouse::Press, a.x(), a.y());
    m_driver.mouse(list, Mouse::Move, a.x() + 1, a.y());
    const cmdwin_test::NodePoint b = cmdwin_test::nodePoint(form(), t, "新しいﾌｫﾙﾀﾞ");
    m_driver.mouse(t, Mouse::Move, b.x, b.y);
    m_driver.mouse(t, Mouse::Release, b.x, b.y);
    EXPECT_EQ(texts(), std::vector<std::string>{"選択された名刺データを移動してもよろしいですか？"});
    ASSERT_EQ(list.count(), 2);
    const std::string gone = sql("SELECT ｲﾒｰｼﾞ FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = " + idOf(samples[2]) + ";");
    ASSERT_FALSE(gone.empty());
    ASSERT_TRUE(fs::exists(m_dir / "mine" / gone));
    selectOnly(sql("SELECT 名前 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = " + idOf(samples[2]) + ";"));
    list.setFocus();
    m_driver.messages().shown.clear();
    m_driver.messages().answer(6);
    ASSERT_TRUE(activate());
    m_driver.key(list, Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(texts(), std::vector<std::string>{"選択された名刺データを削除してもよろしいですか？"});
    EXPECT_EQ(idOf(samples[2]), "");
    EXPECT_FALSE(fs::exists(m_dir / "mine" / gone));
    EXPECT_TRUE(NinBusyProc.empty());

    // Back to the fixture's database from the recent list, the program closed and started again,
    // then the new database reopened from the recent list.
    run("mnuNin_T_OpenDataBaseFile", 1, "");
    ASSERT_EQ(CardDbPath, m_db);
    bool wasOpen = false, wasReadOnly = false;
    m_window->close();
    m_window->closeDatabase(wasOpen, wasReadOnly);
    NinMain_FormUnload(*m_window);
    m_window = std::make_unique<FrmNinshiki_Main>();
    ASSERT_TRUE(NinMain_FormLoad(*m_window, ""));
    m_window->startFinished();
    ASSERT_EQ(CardDbPath, m_db);
    ASSERT_EQ(recent(1), mine);
    run("mnuNin_T_OpenDataBaseFile", 1, "");
    ASSERT_EQ(CardDbPath, mine);
    EXPECT_EQ(form().get<ListView>("lvListView").count(), 1);

    // Two cards left: the corrected one on the desktop, the moved one in the new folder; each with
    // its G4 image beside the database.
    auto unspaced = [](std::string text) {
        text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
        return text;
    };
    EXPECT_EQ(sql("SELECT f.ｷｬﾋﾞﾈｯﾄ名, REPLACE(d." + table.item(name).DbName + ", ' ', '') FROM 名刺ﾃﾞｰﾀ d"
                  " JOIN 名刺ﾌｫﾙﾀﾞ f ON f.ｷｬﾋﾞﾈｯﾄID = d.ｷｬﾋﾞﾈｯﾄID ORDER BY d.名刺ID;"),
              "ﾃﾞｽｸﾄｯﾌﾟ|" + unspaced(samples[0].fields.at("名前")) + "\n新しいﾌｫﾙﾀﾞ|" +
                  unspaced(samples[1].fields.at("名前")));
    EXPECT_EQ(sql("SELECT " + table.item(title).DbName + " FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = " + std::to_string(first) + ";"),
              "部長");
    for (const std::string& image : {sql("SELECT ｲﾒｰｼﾞ FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = " + idOf(samples[0]) + ";"),
                                     sql("SELECT ｲﾒｰｼﾞ FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = " + idOf(samples[1]) + ";")}) {
        SCOPED_TRACE(image);
        ASSERT_FALSE(image.empty());
        std::string info;
        kv::testing::runProgram({"tiffinfo", (m_dir / "mine" / image).string()}, &info);
        EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
        EXPECT_NE(info.find("Resolution: 300, 300"), std::string::npos) << info;
    }
}
