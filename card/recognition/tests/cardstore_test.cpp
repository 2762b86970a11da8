// Storing the shown card of a fixture database: nothing to store, an image-only store after a
// rotation, refusals that keep the rotation, the same-name answers, a failing image writer, the
// recognition file rules and the output list's one-field store. sqlite3, tiffinfo and cmp are
// the oracles.

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/kpdb_load.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/errmsg.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/cardstore.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/imageview.h"
#include "card/recognition/paging.h"
#include "card/recognition/viewcommands.h"
#include "card/views/frmsame.h"
#include "card/KV5CARD/kvedit.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kv::ui::forms;
namespace fs = std::filesystem;

namespace {

// Card 0x21 has a face image; 0x22 shares no name; 0x23 and 0x24 are both 鈴木.
const char* const kStoreCards =
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, 確認, ｲﾒｰｼﾞ, 登録日, 登録日2) VALUES"
    " (33, 1, '山田', 'ﾔﾏﾀﾞ', 0, '00000021.tif', '2001.01.01', '2001.01.01 09:00:00'),"
    " (34, 1, '佐藤', 'ｻﾄｳ', 0, '00000022.tif', '1999.09.09', '1999.09.09 09:09:09'),"
    " (35, 1, '鈴木', 'ｽｽﾞｷ', 0, NULL, NULL, NULL),"
    " (36, 1, '鈴木', 'ｽｽﾞｷ', 0, NULL, NULL, NULL);";

class StoreTest : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith(kStoreCards);
        KpDB_SetFieldPanel(&m_nin);
        NinshikiParseIdList(kDefaultNinList, CardKoumokuTable(), KpcardIni.NinList);
        KpcardIni.RecogSv = 4;
        CardCommon.NAMECHECK = 1;
        DbReadOnly = 0;
        ViewMode = 2;
        ZoomFitted = -1;
        NinZoomMode = 2;
        m_boxes = std::make_shared<kv::ui::testing::ScriptedMessages>();
        m_oldBoxes = kv::ui::setMessagePresenter(m_boxes);

        m_form = std::make_unique<Form>("frmNinshiki_Main");
        Menu& top = m_form->addMenu("mnuNin_Visual", "view");
        for (int i = 0; i < 2; ++i)
            m_form->addMenu("mnuNin_V_Face", "side", &top, i);
        auto& t2 = m_form->add<Toolbar>("tlbNin_ToolBar2");
        for (const char* k : {"Face", "Back"})
            t2.addButton(k, 2);
        NinFieldPanelBuild(*m_form, CardKoumokuTable());
        m_area = &NinImageAreaBuild(*m_form);
        m_area->picNin_Base->move(0, 0, 800, 600);
        m_area->cmdSizeBar->move(300, 0, 6, 400);
        NinImageResize();

        vbftest::save(vbftest::cardPicture(364, 220, 400), path("00000021.tif"), 3);
        vbftest::save(vbftest::cardPicture(364, 220, 400), path("00000022.tif"), 3);
        fs::copy_file(path("00000021.tif"), path("before.tif"));
        ASSERT_EQ(KpDB_DataFldOpen(CurDataFld, "1/1/0/0/0/0", MainDb, 2), 0);
        ShownCardFoldStr = "1/1/0/0/0/0";
        ASSERT_EQ(show(33), 0);
    }
    void TearDown() override
    {
        setModalHook(nullptr);
        ImgInfFree(NinImageRec);
        KpDB_DataFldClose(CurDataFld);
        NinViewSetForm(nullptr);
        m_form->unload();
        m_form.reset();
        NinImageAreaOf() = NinImageArea{};
        kv::ui::setMessagePresenter(m_oldBoxes);
        DbReadOnly = 0;
        OpenDbTest::TearDown();
    }
    int16_t show(int32_t id)
    {
        EXPECT_EQ(KpDB_DataFldFindCardId(CurDataFld, id), 0);
        ShownCardId = id;
        ShownCardCount = CurDataFld.RecCount;
        ShownCardPos = CurDataFld.RecPos;
        return EXE_DataDisp(id, ShownCardFoldStr);
    }
    int16_t store()
    {
        int16_t mode = 0, field = 0;
        int32_t id = ShownCardId;
        std::string text;
        return EXE_DBEntryCommit(mode, id, field, text);
    }
    kv5card::KvEdit& box(int i) { return m_form->get<kv5card::KvEdit>("txtNin_Khn_Text", i); }
    std::vector<std::string> messages()
    {
        std::vector<std::string> v;
        for (const auto& r : m_boxes->shown)
            v.push_back(r.text);
        return v;
    }
    static std::string msg(int n) { return ErrMsg_Lookup(int16_t(n)).text; }

    NinFieldPanel m_nin;
    std::unique_ptr<Form> m_form;
    NinImageArea* m_area = nullptr;
    std::shared_ptr<kv::ui::testing::ScriptedMessages> m_boxes;
    std::shared_ptr<kv::ui::MessagePresenter> m_oldBoxes;
};

TEST_F(StoreTest, UnchangedCardStoresNothingEvenReadOnly)
{
    for (int16_t readOnly : {0, -1}) {
        DbReadOnly = readOnly;
        EXPECT_EQ(store(), 0) << readOnly;
        EXPECT_TRUE(messages().empty()) << readOnly;
        EXPECT_EQ(query("SELECT quote(更新日2) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 33"), "NULL") << readOnly;
        EXPECT_TRUE(sameBytes(path("00000021.tif"), path("before.tif"))) << readOnly;
    }
}

// A card whose fields are left as they showed it is not compared with the database again: the
// store writes nothing, even where another program has changed the card since it was shown. A
// field typed into or a check ticked is stored; a field set back to the card's value is not; a
// value the fields give back otherwise than the card holds it (a line feed alone, a no-break
// space) is compared and stored as the fields give it, as every field was before.
TEST_F(StoreTest, FieldsLeftAsShownStoreNothingAndEveryChangeIsStored)
{
    struct Case {
        const char* name;
        const char* before;                       // SQL on card 33 before it is shown
        std::function<void()> edit;               // after it is shown
        const char* holds;                        // true of card 33 after the store
        bool stamped;                             // the store wrote the card
    };
    const Case cases[] = {
        {"left as shown", "", [] {}, "名前 = '山田' AND 会社 IS NULL", false},
        {"typed into", "",
         [this] {
             box(0).setSelStart(2);
             box(0).typeText("X");
         },
         "名前 = '山田X'", true},
        {"set back to the card's value", "",
         [this] {
             box(0).setText("山田Z");
             box(0).setText("山田");
         },
         "名前 = '山田'", false},
        {"check ticked", "", [this] { m_form->get<CheckBox>("chkConf", 21).setValue(1); }, "確認 <> 0", true},
        {"changed by another program since shown", "",
         [this] { query("UPDATE 名刺ﾃﾞｰﾀ SET 会社 = 'Other' WHERE 名刺ID = 33"); }, "会社 = 'Other'", false},
        {"a line feed alone", "UPDATE 名刺ﾃﾞｰﾀ SET 会社 = 'A' || char(10) || 'B' WHERE 名刺ID = 33", [] {},
         "会社 = 'A' || char(13, 10) || 'B'", true},
        {"a no-break space", "UPDATE 名刺ﾃﾞｰﾀ SET 会社 = 'A' || char(160) || 'B' WHERE 名刺ID = 33", [] {},
         "会社 = 'A B'", true},
    };
    for (const Case& c : cases) {
        query("UPDATE 名刺ﾃﾞｰﾀ SET 名前 = '山田', 会社 = NULL, 確認 = 0, 更新日 = NULL, 更新日2 = NULL WHERE 名刺ID = 33;");
        if (*c.before)
            query(c.before);
        ASSERT_EQ(show(33), 0) << c.name;
        c.edit();
        EXPECT_EQ(store(), 0) << c.name;
        EXPECT_TRUE(messages().empty()) << c.name;
        EXPECT_EQ(query(std::string("SELECT ") + c.holds + " FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 33"), "1") << c.name;
        EXPECT_EQ(query("SELECT 更新日2 IS NOT NULL FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 33"), c.stamped ? "1" : "0") << c.name;
    }
}

TEST_F(StoreTest, RotationIsStoredAsImageOnlyAndKeptThroughARefusal)
{
    ASSERT_EQ(CreateNinImage(1, NinZoomMode), 0);
    // Refused on a read-only database: the rotation still counts as a change afterwards.
    DbReadOnly = -1;
    EXPECT_EQ(store(), -1);
    EXPECT_EQ(messages(), std::vector<std::string>{msg(2911)});
    EXPECT_EQ(LastImageTurn, 0);
    EXPECT_TRUE(sameBytes(path("00000021.tif"), path("before.tif")));

    DbReadOnly = 0;
    EXPECT_EQ(store(), 0);
    EXPECT_EQ(LastImageTurn, 1);
    const std::string info = vbftest::tiffinfo(path("00000021.tif"));
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
    EXPECT_NE(info.find("Image Width: 220 Image Length: 364"), std::string::npos) << info;
    EXPECT_FALSE(exists("00000021.kbk"));
    EXPECT_NE(query("SELECT quote(更新日2) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 33"), "NULL");
    EXPECT_EQ(query("SELECT 名前 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 33"), "山田");
    // Stored once: the same orientation is no change any more.
    EXPECT_EQ(EXE_ImageChangeCheck(), 0);
}

// A store in a child process killed (-9) after it moved the face image aside as its ".kbk" and
// before the new image was in place: the next open of the database (the program's load) puts
// the card's face back.
TEST_F(StoreTest, KilledBetweenTheBackupAndTheNewImageGetsTheFaceBackAtTheNextOpen)
{
    struct NoView : LoadFormView {
        void SetCaption(const std::string&) override {}
        void SetComment(const std::string&) override {}
        void SetProgress(int) override {}
    };
    bool caught = false;
    for (int attempt = 0; attempt < 50 && !caught; ++attempt) {
        fs::remove(path("00000021.kbk"));
        fs::copy_file(path("before.tif"), path("00000021.tif"), fs::copy_options::overwrite_existing);
        query("UPDATE 名刺ﾃﾞｰﾀ SET 更新日2 = NULL WHERE 名刺ID = 33;");   // a store that ran to its end
        ASSERT_EQ(CreateNinImage(1, NinZoomMode), 0);
        const pid_t pid = ::fork();
        if (pid == 0)
            ::_exit(store() == 0 ? 0 : 1);
        int status = 0;
        while (::waitpid(pid, &status, WNOHANG) == 0) {
            if (exists("00000021.kbk") && !exists("00000021.tif")) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                caught = true;
                break;
            }
        }
    }
    ASSERT_TRUE(caught) << "no store was caught between its two steps";
    ASSERT_FALSE(exists("00000021.tif"));
    KpDB_DataFldClose(CurDataFld);
    ASSERT_EQ(KpDB_Close(MainDb), 0);
    NoView view;
    std::string db = CardDbPath;
    ASSERT_EQ(Load_DB(view, db), 0);
    EXPECT_TRUE(sameBytes(path("00000021.tif"), path("before.tif")));
    EXPECT_FALSE(exists("00000021.kbk"));
    EXPECT_EQ(query("SELECT 更新日2 IS NULL FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 33"), "1") << "the store was not committed";
}

TEST_F(StoreTest, FailingImageWriterLeavesThePreviousFile)
{
    ASSERT_EQ(CreateNinImage(1, NinZoomMode), 0);
    NowImageInfo.address = 0; // nothing to write from
    EXPECT_EQ(store(), -1);
    EXPECT_TRUE(sameBytes(path("00000021.tif"), path("before.tif")));
    EXPECT_FALSE(exists("00000021.kbk"));
    EXPECT_EQ(LastImageTurn, 0);
    ASSERT_FALSE(messages().empty());
    EXPECT_EQ(messages().back(), msg(2506));
    EXPECT_EQ(query("SELECT quote(更新日2) FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 33"), "NULL");
}

TEST_F(StoreTest, RecognitionFileFollowsRecogSvAndSide)
{
    struct Case {
        const char* name;
        int recogSv;
        int16_t side;
        bool rifAfter;
        const char* rewritten;
    };
    const Case cases[] = {
        {"RECOGSV 4 saves the recognition data", 4, 0, true, "00000021.tif"},
        {"RECOGSV 0 deletes the file and clears the panel", 0, 0, false, "00000021.tif"},
        {"back side: the file is left alone", 0, 1, true, "00000021_B.tif"},
    };
    for (const Case& c : cases) {
        KpcardIni.RecogSv = 4;
        ASSERT_EQ(show(33), 0);
        box(0).charInsert(-1, 100, 40, 20, 30, 0, 1, "AB");
        box(0).areaAdd(96, 36, 52, 40);
        NinImageRec.Changed = 1;
        KpcardIni.RecogSv = uint8_t(c.recogSv);
        if (c.side == 1) {
            std::ofstream(path("00000021.rif")) << "KVRIF 1\n";
            FaceBackSet(1);
        }
        EXPECT_EQ(store(), 0) << c.name;
        EXPECT_EQ(exists("00000021.rif"), c.rifAfter) << c.name;
        EXPECT_TRUE(exists(c.rewritten)) << c.name;
        if (c.recogSv == 0 && c.side == 0) {
            EXPECT_EQ(box(0).charCount(), 0) << c.name;
        }
        fs::remove(path("00000021.rif"));
        FaceBackSet(0);
    }
}

// A store that fails after the recognition rule replaced or deleted the card's recognition file
// rolls back to the file the card had (or to none), leaving nothing set aside.
TEST_F(StoreTest, RolledBackStoreGivesTheRecognitionFileBack)
{
    const struct {
        const char* name;
        int recogSv;
        const char* before; // the file's content before the store; null: no file
    } cases[] = {
        {"RECOGSV 4 had rewritten it", 4, "KVRIF old\n"},
        {"RECOGSV 0 had deleted it", 0, "KVRIF old\n"},
        {"RECOGSV 4 had written a new one", 4, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KpcardIni.RecogSv = 4;
        if (c.before)
            std::ofstream(path("00000021.rif")) << c.before;
        ASSERT_EQ(show(33), 0);
        box(0).charInsert(-1, 100, 40, 20, 30, 0, 1, "AB");
        box(0).areaAdd(96, 36, 52, 40);
        NinImageRec.Changed = 1;
        KpcardIni.RecogSv = uint8_t(c.recogSv);
        NowImageInfo.address = 0; // the image writer fails after the recognition rule ran
        EXPECT_EQ(store(), -1);
        ASSERT_EQ(exists("00000021.rif"), c.before != nullptr);
        if (c.before) {
            std::ifstream in(path("00000021.rif"));
            EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), c.before);
        }
        EXPECT_FALSE(exists("00000021.rbk"));
        EXPECT_TRUE(sameBytes(path("00000021.tif"), path("before.tif")));
        fs::remove(path("00000021.rif"));
        m_boxes->shown.clear();
    }
}

struct SameCase {
    const char* name;
    int16_t answer;
    int16_t result;
    const char* remaining;   // 名刺ID list of the folder after the store
    bool otherFile;          // 00000022.tif still there
    const char* regDate33;   // 登録日 of card 33 (if it remains)
};

class SameNameStore : public StoreTest, public ::testing::WithParamInterface<SameCase> {};

TEST_P(SameNameStore, AnswersEndAsTheUserChose)
{
    const SameCase& c = GetParam();
    setModalHook([&](Form& f) {
        const char* button = c.answer == 0 ? "cmdOK" : c.answer == 1 ? "cmdCancel" : "cmdCancel2";
        f.get<CommandButton>(button).fireClick();
    });
    box(0).setText("佐藤");
    EXPECT_EQ(store(), c.result);
    EXPECT_EQ(SameCardId, 34);
    EXPECT_EQ(query("SELECT group_concat(名刺ID) FROM (SELECT 名刺ID FROM 名刺ﾃﾞｰﾀ ORDER BY 名刺ID)"), c.remaining);
    EXPECT_EQ(exists("00000022.tif"), c.otherFile);
    if (std::string(c.remaining).find("33") != std::string::npos) {
        EXPECT_EQ(query("SELECT 登録日 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 33"), c.regDate33);
        EXPECT_EQ(query("SELECT 名前 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 33"), "佐藤");
    } else {
        EXPECT_FALSE(exists("00000021.tif"));
        EXPECT_NE(ShownCardId, 33);
    }
}

INSTANTIATE_TEST_SUITE_P(Answers, SameNameStore,
                         ::testing::Values(SameCase{"replace", 0, 0, "33,35,36", false, "1999.09.09"},
                                           SameCase{"add", 1, 0, "33,34,35,36", true, "2001.01.01"},
                                           SameCase{"discard", 2, 1, "34,35,36", true, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreTest, TwoMatchesOfferAddAndDiscardAndAnEmptyNameNoDialog)
{
    int dialogs = 0;
    setModalHook([&](Form& f) {
        ++dialogs;
        f.unload(); // closed without a button: add
    });
    box(0).setText("鈴木");
    EXPECT_EQ(store(), 0);
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(SameMode, 1);
    EXPECT_EQ(query("SELECT count(*) FROM 名刺ﾃﾞｰﾀ WHERE 名前 = '鈴木'"), "3");
    box(0).setText("");
    EXPECT_EQ(store(), 0);
    EXPECT_EQ(dialogs, 1);
}

TEST_F(StoreTest, OneFieldFromTheOutputList)
{
    struct Case {
        const char* name;
        int16_t readOnly;
        int16_t field;
        const char* text;
        int16_t result;
        const char* stored;
    };
    const Case cases[] = {
        {"reading converted to half-width kana", 0, 1, "さとう", 0, "ｻﾄｳ"},
        {"read-only database refuses", -1, 1, "すずき", -1, "ｻﾄｳ"},
    };
    for (const Case& c : cases) {
        DbReadOnly = c.readOnly;
        m_boxes->shown.clear();
        int16_t mode = 1, field = c.field;
        int32_t id = 34;
        std::string text = c.text;
        EXPECT_EQ(EXE_DBEntryCommit(mode, id, field, text), c.result) << c.name;
        EXPECT_EQ(query("SELECT 名前ﾖﾐ FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 34"), c.stored) << c.name;
        EXPECT_EQ(messages().empty(), c.readOnly == 0) << c.name;
    }
}

} // namespace

namespace {

TEST_F(StoreTest, PagingStoresThenMoves)
{
    struct Case {
        const char* name;
        const char* command;
        int32_t position;
        int16_t readOnly;
        bool edit;          // the name of the shown card is changed before the move
        int32_t shownAfter;
        const char* name33; // 名前 of card 33 afterwards
    };
    // Reading order of the folder: 佐藤 (34), 鈴木 (35), 鈴木 (36), 山田 (33).
    const Case cases[] = {
        {"unknown command: nothing stored or moved", "NoPage", 0, 0, true, 33, "山田"},
        {"previous after an edit: stored, then moved", "BeforPage", 0, 0, true, 36, "山田X"},
        {"next from the last card stays", "NextPage", 0, 0, false, 33, "山田X"},
        {"read-only: the refused store does not block the move", "TopPage", 0, -1, true, 34, "山田X"},
        {"set page to the shown position: not redrawn", "SetPage", 4, 0, false, 33, "山田X"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(KpDB_DataFldFindCardId(CurDataFld, 33), 0);
        ASSERT_EQ(show(33), 0);
        DbReadOnly = c.readOnly;
        if (c.edit)
            box(0).setText(c.readOnly ? "山田Y" : "山田X");
        box(3).setText("marker");
        int32_t pos = c.position;
        PageMove(c.command, pos);
        EXPECT_EQ(ShownCardId, c.shownAfter) << c.name;
        EXPECT_EQ(query("SELECT 名前 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 33"), c.name33) << c.name;
        // Only a redraw empties the marker typed into the panel.
        EXPECT_EQ(box(3).text() == "marker", c.shownAfter == 33) << c.name;
        DbReadOnly = 0;
        box(0).setText(query("SELECT 名前 FROM 名刺ﾃﾞｰﾀ WHERE 名刺ID = 33"));
    }
}

} // namespace
