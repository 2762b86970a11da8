// Showing cards of a fixture database on the recognition view: fields, recognition files by
// RECOGSV, face and back images, the zoom fit and states, and the empty view.

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_datafld.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/errmsg.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/imageview.h"
#include "card/recognition/viewcommands.h"
#include "card/KV5CARD/kvedit.h"
#include "card/KV5CARD/recogdata.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <QPlainTextEdit>

#include <filesystem>
#include <functional>
#include <optional>

using namespace kv::ui::forms;
namespace fs = std::filesystem;

namespace {

// Card 11 has a face and a back; 12 none; 13 names a missing file; 14 a face name not derived
// from its id, with a back beside it.
const char* const kCards =
    "INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 名前ﾖﾐ, 会社, 確認, ｲﾒｰｼﾞ) VALUES"
    " (11, 1, '山田', 'ﾔﾏﾀﾞ', 'Abc', 1, '0000000B.tif'),"
    " (12, 1, '佐藤', 'ｻﾄｳ', NULL, 0, NULL),"
    " (13, 1, '鈴木', 'ｽｽﾞｷ', NULL, 0, '0000000D.tif'),"
    " (14, 1, '田中', 'ﾀﾅｶ', NULL, 0, 'ABC.tif');";

class CardDisplay : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith(kCards);
        KpDB_SetFieldPanel(&m_nin);
        NinshikiParseIdList(kDefaultNinList, CardKoumokuTable(), KpcardIni.NinList);
        KpcardIni.RecogSv = 4;
        ViewMode = 2;
        ZoomFitted = 0;
        NinZoomMode = 0;
        ShownImageName.clear();
        m_boxes = std::make_shared<kv::ui::testing::ScriptedMessages>();
        m_oldBoxes = kv::ui::setMessagePresenter(m_boxes);

        m_form = std::make_unique<Form>("frmNinshiki_Main");
        Menu& top = m_form->addMenu("mnuNin_Visual", "view");
        for (int i = 0; i < 2; ++i) {
            m_form->addMenu("mnuNin_V_Face", "side", &top, i);
            m_form->addMenu("mnuNin_V_Zoom", "zoom", &top, i);
        }
        auto& t2 = m_form->add<Toolbar>("tlbNin_ToolBar2");
        for (const char* k : {"SizeUp", "SizeDown", "Face", "Back", "OCRExec"})
            t2.addButton(k, std::string(k) == "Face" || std::string(k) == "Back" ? 2 : 0);
        NinFieldPanelBuild(*m_form, CardKoumokuTable());
        KoumokuLayoutSet();
        m_area = &NinImageAreaBuild(*m_form);
        m_area->picNin_Base->move(0, 0, 800, 600);
        m_area->cmdSizeBar->move(300, 0, 6, 400);
        NinImageResize();

        vbftest::save(vbftest::cardPicture(728, 440, 400), path("0000000B.tif"), 3);
        vbftest::save(vbftest::cardPicture(440, 728, 400), path("0000000B_B.tif"), 3);
        vbftest::save(vbftest::cardPicture(728, 440, 400), path("ABC.tif"), 3);
        vbftest::save(vbftest::cardPicture(600, 400, 400), path("ABC_B.tif"), 3);
        ASSERT_EQ(KpDB_DataFldOpen(CurDataFld, "1/1/0/0/0/0", MainDb, 2), 0);
    }
    void TearDown() override
    {
        ImgInfFree(NinImageRec);
        KpDB_DataFldClose(CurDataFld);
        NinViewSetForm(nullptr);
        m_form->unload();
        m_form.reset();
        NinImageAreaOf() = NinImageArea{};
        kv::ui::setMessagePresenter(m_oldBoxes);
        OpenDbTest::TearDown();
    }
    // Stands the card list on the card, as the paging does, and shows it.
    int16_t show(int32_t id)
    {
        EXPECT_EQ(KpDB_DataFldFindCardId(CurDataFld, id), 0);
        ShownCardId = id;
        ShownCardCount = CurDataFld.RecCount;
        ShownCardPos = CurDataFld.RecPos;
        return EXE_DataDisp(id, "1/1/0/0/0/0");
    }
    kv5card::KvEdit& box(int i) { return m_form->get<kv5card::KvEdit>("txtNin_Khn_Text", i); }
    bool startPicture() { return m_form->get<Panel3D>("ImgStartImage").visible(); }
    bool backOffered() { return m_form->get<Menu>("mnuNin_V_Face", 1).enabled(); }
    std::vector<std::string> messages()
    {
        std::vector<std::string> v;
        for (const auto& r : m_boxes->shown)
            v.push_back(r.text);
        return v;
    }

    NinFieldPanel m_nin;
    std::unique_ptr<Form> m_form;
    NinImageArea* m_area = nullptr;
    std::shared_ptr<kv::ui::testing::ScriptedMessages> m_boxes;
    std::shared_ptr<kv::ui::MessagePresenter> m_oldBoxes;
};

TEST_F(CardDisplay, CardsWithAndWithoutImages)
{
    struct Case {
        const char* name;
        int32_t id;
        int16_t result;
        const char* field0;
        bool image, startPicture, backOffered, loadFailed;
        std::string imagePath;
    };
    const Case cases[] = {
        {"face image", 11, 0, "山田", true, false, true, false, "0000000B.tif"},
        {"no image", 12, 0, "佐藤", false, true, false, false, ""},
        {"missing image file", 13, -1, "鈴木", false, true, false, true, "0000000D.tif"},
    };
    for (const Case& c : cases) {
        m_boxes->shown.clear();
        EXPECT_EQ(show(c.id), c.result) << c.name;
        EXPECT_EQ(box(0).text(), c.field0) << c.name;
        EXPECT_EQ(NinImageRec.Slot[0].Valid != 0, c.image) << c.name;
        EXPECT_EQ(startPicture(), c.startPicture) << c.name;
        EXPECT_EQ(backOffered(), c.backOffered) << c.name;
        EXPECT_EQ(NinImageRec.Error != 0, c.loadFailed) << c.name;
        EXPECT_EQ(messages().size(), c.loadFailed ? 1u : 0u) << c.name;
        EXPECT_EQ(m_form->get<StatusBar>("stbNin_Status").panelText(3),
                  c.imagePath.empty() ? "" : path(c.imagePath)) << c.name;
    }
    EXPECT_EQ(m_form->get<CheckBox>("chkConf", 21).value(), 0);
}

TEST_F(CardDisplay, FirstImageFitsTheZoomLaterOnesKeepIt)
{
    m_area->picNin_Image->move(309, 0, 400, 300);
    ASSERT_EQ(show(11), 0);
    EXPECT_EQ(NinZoomMode, ImgZoomFit(400, 300, 728, 440));
    EXPECT_EQ(ZoomFitted, -1);
    struct Case {
        int16_t zoom;
        bool up, down;
    };
    const Case cases[] = {{0, false, true}, {2, true, true}, {4, true, false}};
    for (const Case& c : cases) {
        NinZoomMode = c.zoom;
        ASSERT_EQ(show(14), 0);
        EXPECT_EQ(NinZoomMode, c.zoom);
        EXPECT_EQ(m_form->get<Menu>("mnuNin_V_Zoom", 0).enabled(), c.up) << c.zoom;
        EXPECT_EQ(m_form->get<Toolbar>("tlbNin_ToolBar2").button("SizeDown")->enabled, c.down) << c.zoom;
    }
}

TEST_F(CardDisplay, RecognitionFileByRecogSv)
{
    // The face's .rif file with an entry for field 0.
    kv5card::RifSection s;
    s.chars.push_back({100, 40, 20, 30, 0, 1, "AB"});
    s.areas.push_back({96, 36, 52, 40});
    struct Case {
        int recogSv;
        bool present, loaded, kept;
    };
    // Without a file the boxes name none (nothing is read, nothing written back later).
    const Case cases[] = {
        {4, true, true, true}, {1, true, true, true}, {0, true, false, false}, {4, false, false, false}};
    for (const Case& c : cases) {
        if (c.present) {
            ASSERT_TRUE(kv5card::saveRifSection(path("0000000B.rif"), 0, s, 7).has_value());
        }
        KpcardIni.RecogSv = uint8_t(c.recogSv);
        ASSERT_EQ(show(11), 0);
        EXPECT_EQ(box(0).charCount(), c.loaded ? 1 : 0) << c.recogSv;
        EXPECT_EQ(box(0).charCandidates(0), c.recogSv == 4 && c.present ? "AB" : "") << c.recogSv;
        EXPECT_EQ(box(0).recogFile(), c.loaded ? path("0000000B.rif") : "") << c.recogSv;
        EXPECT_EQ(exists("0000000B.rif"), c.kept) << c.recogSv;
    }
}

TEST_F(CardDisplay, BackAndFaceFollowTheStoredFaceName)
{
    ASSERT_EQ(show(14), 0);
    struct Case {
        int16_t side;
        int width;
        std::string shown;
    };
    const Case cases[] = {{1, 600, "ABC_B.tif"}, {0, 728, "ABC.tif"}};
    for (const Case& c : cases) {
        int16_t side = c.side;
        EXPECT_EQ(EXE_ImageDisp(14, "", side), 0) << c.side;
        EXPECT_EQ(NinImageRec.Info.width, c.width) << c.side;
        EXPECT_EQ(ShownImagePath, path(c.shown)) << c.side;
    }
    // A side without a file: the start picture, and the face still offered.
    fs::remove(path("ABC_B.tif"));
    int16_t back = 1;
    EXPECT_EQ(EXE_ImageDisp(14, "", back), 0);
    EXPECT_TRUE(startPicture());
    EXPECT_TRUE(m_form->get<Menu>("mnuNin_V_Face", 0).enabled());
    EXPECT_EQ(ShownImagePath, "");
}

TEST_F(CardDisplay, EmptyViewAndImageRemoval)
{
    ASSERT_EQ(show(11), 0);
    box(0).charInsert(-1, 1, 2, 3, 4, 0, 0, "");
    EXE_ImageClear();
    EXPECT_EQ(NinImageRec.Slot[0].Valid, 0);
    EXPECT_TRUE(startPicture());
    EXPECT_EQ(box(0).text(), "山田");
    EXPECT_EQ(box(0).charCount(), 1);
    EXPECT_EQ(ShownImagePath, "");

    ASSERT_EQ(show(11), 0);
    CurFieldIndex = 4;
    EXE_NoDataDisp(1);
    EXPECT_EQ(box(0).text(), "");
    EXPECT_EQ(box(0).charCount(), 0);
    EXPECT_TRUE(startPicture());
    EXPECT_FALSE(m_form->get<PictureBox>("picNin_Kihon").enabled());
    EXPECT_EQ(CurFieldIndex, 4);
    EXE_NoDataDisp(0);
    EXPECT_FALSE(startPicture());
}

// What the user and the stored data can see of a field box.
struct BoxState {
    std::string text;
    int selStart = 0, selLength = 0;
    uint32_t nextColour = 0;
    bool canUndo = false;
    std::vector<std::string> entries; // "left top width height status candidates" per character
    int areas = 0;
    std::vector<uint32_t> colours;    // per character
    std::string afterUndo;

    bool operator==(const BoxState&) const = default;
};

BoxState stateOf(kv5card::KvEdit& b)
{
    BoxState st;
    st.text = b.text();
    st.selStart = b.selStart();
    st.selLength = b.selLength();
    st.nextColour = b.selColor();
    st.canUndo = b.canUndo();
    for (int i = 0; i < b.charCount(); ++i)
        st.entries.push_back(std::to_string(b.charLeft(i)) + " " + std::to_string(b.charTop(i)) + " " +
                             std::to_string(b.charWidth(i)) + " " + std::to_string(b.charHeight(i)) + " " +
                             std::to_string(b.charStatus(i)) + " " + b.charCandidates(i));
    st.areas = b.areaCount();
    const int length = int(b.editor()->toPlainText().size());
    for (int i = 0; i < length; ++i) {
        b.setSelStart(i);
        b.setSelLength(1);
        st.colours.push_back(b.selColor());
    }
    b.undo();
    st.afterUndo = b.text();
    return st;
}

// A card's value goes into a box in one step; the box ends as it does when it is emptied, set
// black for the text put in next and then given the value: text, colours, entries, areas, caret
// and what undo brings back. Boxes holding coloured recognised text, a user's edit, nothing (with
// another colour for the next text), or two lines; values of one and two lines, and none.
TEST_F(CardDisplay, FieldValueInOneStepEndsAsEmptiedThenSet)
{
    const uint32_t red = 0x0000FF, blue = 0xFF0000;
    const struct Start {
        const char* name;
        std::function<void(kv5card::KvEdit&)> make;
    } starts[] = {
        {"recognised, coloured, with entries",
         [&](kv5card::KvEdit& b) {
             b.setText("山田太郎");
             for (int i = 0; i < 4; ++i)
                 b.charInsert(-1, 10 * i, 5, 9, 20, 0, i, "AB");
             b.areaAdd(1, 2, 3, 4);
             b.setSelStart(1);
             b.setSelLength(2);
             b.setSelColor(red);
             b.setSelStart(3);
         }},
        {"edited by the user",
         [&](kv5card::KvEdit& b) {
             b.setText("abc");
             b.setSelStart(3);
             b.typeText("de");
             b.setSelStart(1);
         }},
        {"empty, blue next", [&](kv5card::KvEdit& b) { b.setSelColor(blue); }},
        {"two lines", [&](kv5card::KvEdit& b) { b.setText("x\r\ny"); }},
    };
    const char* const values[] = {"佐藤", "", "1-2\r\n3"};
    for (const Start& start : starts)
        for (const char* value : values) {
            SCOPED_TRACE(std::string(start.name) + " / " + value);
            BoxState seen[2];
            for (int way = 0; way < 2; ++way) {
                kv5card::KvEdit& b = box(2);
                b.setText("");
                b.charClear();
                b.areaClear();
                b.setSelColor(0);
                b.emptyUndo();
                start.make(b);
                if (way == 0)
                    m_nin.KpFieldPanel::ShowText(2, value);
                else
                    m_nin.ShowText(2, value);
                seen[way] = stateOf(b);
            }
            EXPECT_EQ(seen[1].text, value);
            EXPECT_TRUE(seen[1] == seen[0]);
            EXPECT_EQ(seen[1].colours, seen[0].colours);
            EXPECT_EQ(seen[1].entries, seen[0].entries);
            EXPECT_EQ(seen[1].afterUndo, seen[0].afterUndo);
        }
}

// A card shown takes each box's value in place of the shown card's text in one step: the box
// ends as the fields emptied and the value then put in leave it (text, colours, entries, caret,
// what undo brings back), a box no value comes for is emptied, and Change fires for the values
// put in, as it reaches the window outside the emptying.
TEST_F(CardDisplay, CardValuesInPlaceEndAsFieldsEmptiedThenShown)
{
    const uint32_t red = 0x0000FF, blue = 0xFF0000;
    const struct Start {
        const char* name;
        std::function<void(kv5card::KvEdit&)> make;
    } starts[] = {
        {"recognised, coloured, with entries",
         [&](kv5card::KvEdit& b) {
             b.setText("山田太郎");
             for (int i = 0; i < 4; ++i)
                 b.charInsert(-1, 10 * i, 5, 9, 20, 0, i, "AB");
             b.areaAdd(1, 2, 3, 4);
             b.setSelStart(1);
             b.setSelLength(2);
             b.setSelColor(red);
             b.setSelStart(3);
         }},
        {"edited by the user",
         [&](kv5card::KvEdit& b) {
             b.setText("abc");
             b.setSelStart(3);
             b.typeText("de");
             b.setSelStart(1);
         }},
        {"the same value", [&](kv5card::KvEdit& b) { b.setText("佐藤"); }},
        {"empty, blue next", [&](kv5card::KvEdit& b) { b.setSelColor(blue); }},
        {"two lines", [&](kv5card::KvEdit& b) { b.setText("x\r\ny"); }},
    };
    const char* const values[] = {"佐藤", "", "1-2\r\n3", nullptr /* no value comes */};
    KoumokuTable& table = CardKoumokuTable();
    for (const Start& start : starts)
        for (const char* value : values) {
            SCOPED_TRACE(std::string(start.name) + " / " + (value ? value : "(none)"));
            BoxState seen[2];
            int changes[2] = {0, 0};
            for (int way = 0; way < 2; ++way) {
                kv5card::KvEdit& b = box(2);
                b.on.change = nullptr;
                b.setText("");
                b.charClear();
                b.areaClear();
                b.setSelColor(0);
                b.emptyUndo();
                start.make(b);
                b.on.change = [&, way](Control&) {
                    if (BusyProcName.empty())
                        ++changes[way];
                };
                if (way == 0)
                    KoumokuAllClear(table);
                else
                    KoumokuAllClearForCard(table);
                if (value)
                    m_nin.ShowText(2, value);
                KoumokuClearPending();
                b.on.change = nullptr;
                seen[way] = stateOf(b);
            }
            EXPECT_EQ(seen[1].text, value ? value : "");
            EXPECT_TRUE(seen[1] == seen[0]);
            EXPECT_EQ(seen[1].colours, seen[0].colours);
            EXPECT_EQ(seen[1].entries, seen[0].entries);
            EXPECT_EQ(seen[1].afterUndo, seen[0].afterUndo);
            EXPECT_EQ(seen[1].canUndo, seen[0].canUndo);
            EXPECT_EQ(changes[1], changes[0]);
        }
}

// The field boxes are those of the view form set last: a panel built on another form, the first
// form set again, or a new form in the place of an unloaded one never answers with boxes of
// another form.
TEST(FieldPanel, BoxesFollowTheViewForm)
{
    KoumokuTableInit(CardKoumokuTable());
    std::optional<Form> first;
    first.emplace("frmNinshiki_Main");
    Form second("frmNinshiki_Main");
    NinFieldPanelBuild(*first, CardKoumokuTable());
    kv5card::KvEdit* firstBox = &first->get<kv5card::KvEdit>("txtNin_Khn_Text", 0);
    EXPECT_EQ(NinFieldBox(0), firstBox);
    NinFieldPanelBuild(second, CardKoumokuTable());
    EXPECT_EQ(NinFieldBox(0), &second.get<kv5card::KvEdit>("txtNin_Khn_Text", 0));
    NinViewSetForm(&*first);
    EXPECT_EQ(NinFieldBox(0), firstBox);
    NinFieldPanelBuild(*first, CardKoumokuTable());
    NinViewSetForm(nullptr);
    EXPECT_EQ(NinFieldBox(0), nullptr);
    first.reset();
    first.emplace("frmNinshiki_Main");
    kv5card::KvEdit& own = first->add<kv5card::KvEdit>("txtNin_Khn_Text", 0);
    NinViewSetForm(&*first);
    EXPECT_EQ(NinFieldBox(0), &own);
    NinViewSetForm(nullptr);
}

TEST(GetStrCopyLen, CutsAtCp932BytesWithoutSplitting)
{
    struct Case {
        const char* text;
        int16_t bytes;
        const char* cut;
    };
    const Case cases[] = {
        {"山田", 3, "山"}, {"山田", 4, "山田"}, {"ｱｲｳ", 2, "ｱｲ"}, {"abc", 0, ""}, {"a山", 2, "a"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetStrCopyLen(c.text, c.bytes), c.cut) << c.text << " " << c.bytes;
}

} // namespace
