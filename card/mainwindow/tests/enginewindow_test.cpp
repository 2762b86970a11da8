// The recognition engine as the card main window uses it, with the real engine module: it follows
// the open card database (its user name dictionary gives the readings), it takes the character
// patterns the user teaches from the window, and the postal dialog reaches it for a code the
// postal dictionary does not know.
#include "cmdwin_fixture.h"

#include "card/cardengine/q7rmcrec.h"
#include "card/cardengine/testing/cardrender.h"
#include "card/q7rmidnm/namedict.h"
#include "card/recognition/mdlzip.h"
#include "card/recognition/tests/postal_fixture.h"

#include <QApplication>

namespace {

using cmdwin_test::Commands;
namespace fs = std::filesystem;
using namespace kv::ui::forms;
using Mouse = kv::ui::testing::Driver::Mouse;

class EngineWindow : public Commands {
protected:
    void SetUp() override
    {
        Commands::SetUp();
        if (HasFatalFailure())
            return;
        // The fixture's image files are stand-ins that no card view could show.
        kv::testing::sqlite3Tool(m_db, "UPDATE 名刺ﾃﾞｰﾀ SET ｲﾒｰｼﾞ = NULL;");
        KpcardIni.RecogSv = 4;
        // The engine module as built (the program finds it beside itself).
        q7rmcrec::setModuleName(KV_ENGINE_MODULE);
        // Cards are read when the user asks (認識実行), not as they are opened.
        if (surface().checked("mnuNin_O_AutoOCR")) {
            ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_O_AutoOCR"));
        }
    }
    void TearDown() override
    {
        Commands::TearDown();
        q7rmcrec::setModuleName("q7rmcrec.so");
    }
    int field(const std::string& label)
    {
        const KoumokuTable& table = CardKoumokuTable();
        for (int i = 0; i < table.Count; ++i)
            if (table.item(i).Label == label)
                return i;
        ADD_FAILURE() << "no field " << label;
        return 0;
    }
    kv5card::KvEdit& box(int i) { return form().get<kv5card::KvEdit>("txtNin_Khn_Text", i); }
    // The card drawn at 300 dpi as a 1-bit Group 4 TIFF, without a printed reading.
    std::string cardFile()
    {
        cardrender::ensureGui();
        m_card = cardrender::sampleCards()[0];
        m_card.printReading = false;
        const std::string png = (m_dir / "card.png").string(), tif = (m_dir / "card.tif").string();
        if (!cardrender::render(m_card, cardrender::Look{}).save(QString::fromStdString(png)))
            return {};
        if (kv::testing::runProgram({"convert", "-units", "PixelsPerInch", "-density", "300", png, "-threshold", "50%",
                                     "-compress", "Group4", tif}) != 0)
            return {};
        return tif;
    }
    // The card file opened and read with 認識実行.
    void openAndRead(const std::string& tif)
    {
        run("mnuNin_F_File", -1, tif);
        EXPECT_TRUE(texts().empty()) << texts().front();
        ASSERT_EQ(ViewMode, 2);
        EXPECT_EQ(box(0).text(), "");
        recognise();
    }
    void recognise()
    {
        m_driver.messages().shown.clear();
        ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_R_Ninshiki"));
        EXPECT_TRUE(texts().empty()) << texts().front();
        EXPECT_TRUE(NinBusyProc.empty());
    }

    cardrender::Card m_card;
};

// The user name dictionary beside a card database, giving 山田 太郎 a reading of its own.
void writeReading(const std::string& cardDb, const std::string& reading)
{
    ASSERT_TRUE(q7rmidnm::writeUserNameDb(KpDB_UserDbPath(cardDb), {{reading, "山田 太郎", q7rmidnm::NameKind::Whole}})
                    .has_value());
}

TEST_F(EngineWindow, ReadingsComeFromTheOpenDatabasesDictionary)
{
    const std::string tif = cardFile();
    ASSERT_FALSE(tif.empty());
    const int reading = field("読み");
    fs::create_directories(m_dir / "b");
    const std::string other = (m_dir / "b" / "KVCARD.MDB").string();
    ASSERT_EQ(KpDB_Create(other, 0, ""), 0);
    writeReading(m_db, "さんでん たろう");
    writeReading(other, "やまた たろう");

    openAndRead(tif);
    EXPECT_EQ(box(0).text(), m_card.fields.at("名前"));
    EXPECT_EQ(box(reading).text(), "さんでん　たろう");

    run("mnuNin_T_OpenDataBase", 1, other);
    ASSERT_EQ(CardDbPath, other);
    openAndRead(tif);
    EXPECT_EQ(box(0).text(), m_card.fields.at("名前"));
    EXPECT_EQ(box(reading).text(), "やまた　たろう");
}

TEST_F(EngineWindow, TaughtPatternIsReadByTheNextRecognitionAndListedForUpkeep)
{
    const std::string tif = cardFile();
    ASSERT_FALSE(tif.empty());
    openAndRead(tif);
    ASSERT_EQ(box(0).text(), "山田 太郎");

    // The caret on 山: its rectangle shows on the card, and the user teaches that shape as 出.
    m_driver.mouse(box(0), Mouse::Press, 5, 5);
    m_driver.mouse(box(0), Mouse::Release, 5, 5);
    m_driver.key(box(0), Qt::Key_Home);
    ASSERT_TRUE(form().get<Shape>("shpNin_CharRect").visible());
    std::string offered;
    m_driver.onModal("frmUserDic", [&offered](Form& f) {
        offered = f.get<TextBox>("txtChar").text();
        f.get<TextBox>("txtChar").setText("出");
        f.get<CommandButton>("cmdOK").fireClick();
    });
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_O_UsrDic", 0));
    EXPECT_EQ(offered, "山");

    recognise();
    EXPECT_EQ(box(0).text(), "出田 太郎");

    // 保守 lists the pattern the engine used; deleting it gives the printed character back.
    std::vector<std::string> listed;
    m_driver.onModal("frmUserDic", [&listed](Form& f) {
        auto& list = f.get<ListBox>("lstPattern");
        for (int i = 0; i < list.listCount(); ++i)
            listed.push_back(list.list(i));
        list.setListIndex(0);
        f.get<CommandButton>("cmdDelete").fireClick();
        f.get<CommandButton>("cmdClose").fireClick();
    });
    ASSERT_TRUE(m_driver.clickMenu(form(), "mnuNin_O_UsrDic", 1));
    EXPECT_EQ(listed, std::vector<std::string>{"出"});
    recognise();
    EXPECT_EQ(box(0).text(), "山田 太郎");
}

TEST_F(EngineWindow, PostalDialogResolvesACodeThePostalDictionaryLacks)
{
    // The postal dictionary knows three codes; the engine reads the full postal index.
    const recog_test::PostalIndexFile index;
    NinSetZipCalls({});
    const int zip = field("〒"), address = field("住所");
    const std::string tif = cardFile();
    ASSERT_FALSE(tif.empty());
    run("mnuNin_F_File", -1, tif);
    ASSERT_EQ(ViewMode, 2);

    std::vector<std::string> offered;
    m_driver.onModal("frmZip_Main", [&offered](Form& f) {
        // The dialog looks the code up once it is up.
        for (int i = 0; i < 5; ++i)
            doEvents();
        auto& list = f.get<ListBox>("lstZipAdd");
        for (int i = 0; i < list.listCount(); ++i)
            offered.push_back(list.list(i));
        list.setListIndex(0);
        f.get<CommandButton>("cmdOK").fireClick();
    });
    box(zip).setText("150-0002");
    box(address).setText("");
    box(zip).setFocus();
    form().dispatchKeyDown(&box(zip), 13, 0, 0);
    ASSERT_EQ(offered.size(), 1u);
    EXPECT_EQ(offered[0], "東京都渋谷区渋谷");
    EXPECT_EQ(box(address).text(), "東京都渋谷区渋谷");
    EXPECT_TRUE(texts().empty()) << texts().front();
}

} // namespace
