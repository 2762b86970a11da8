// The recognition run with a scripted engine: the items spread over the field boxes (replace,
// insert at the caret, the coupled reading, single-field runs), the engine's codes as messages,
// the rectangle threshold and the image checks.

#include "card/frame/errmsg.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/carddisplay.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/imageview.h"
#include "card/recognition/recogrun.h"
#include "card/recognition/viewcommands.h"
#include "card/KV5CARD/kvedit.h"
#include "card/cardengine/q7rmcrec.h"
#include "card/q7rmcvbf/q7rmcvbf_ui.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "platform/ui/testing/driver.h"
#include "platform/ui/testing/qtenv.h"

#include <cstring>

using namespace kv::ui::forms;

namespace {

// One item per recognition number n: text, a status byte per character, an area.
struct ScriptItem {
    // Counts from 1, as the engine numbers its items: script() stores item 3 in m_result.item[2],
    // and the tests find its text in box 2.
    int16_t itemNo;
    std::string text;
    int chars;
};

// SetUp builds the panel and the image area on a new form, records messages instead of showing
// them and installs an engine made of lambdas. A test changes m_result or the two codes, calls
// EXE_Recog and reads the boxes. Much of the state is global, so SetUp and TearDown reset it by
// hand.
class RecogRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        KoumokuTableInit(CardKoumokuTable());
        NinshikiParseIdList(kDefaultNinList, CardKoumokuTable(), KpcardIni.NinList);
        KpcardIni.RecogSv = 4;
        // Both are globals, and InsertAtTheCaretOrOverASelection leaves its own field and caret in
        // them. Without this reset a later whole-card run would start with that target.
        RecogTargetField = -1;
        RecogTargetCaret = -1;
        NinZoomMode = 0;
        BackShown = 0;
        m_boxes = std::make_shared<kv::ui::testing::ScriptedMessages>();
        m_oldBoxes = kv::ui::setMessagePresenter(m_boxes);
        m_form = std::make_unique<Form>("frmNinshiki_Main");
        NinFieldPanelBuild(*m_form, CardKoumokuTable());
        m_area = &NinImageAreaBuild(*m_form);
        m_area->picNin_Base->move(0, 0, 800, 600);
        m_area->cmdSizeBar->move(300, 0, 6, 400);
        // The rectangle is created on the canvas, so NinImageAreaBuild has to come first. Hidden
        // and empty, it leaves EXE_Recog to read the whole card.
        m_rect = &m_form->add<Shape>("shpNin_RecogRect", -1, m_area->picNin_Meishi);
        m_rect->setVisible(false);
        m_rect->move(0, 0, 0, 0);
        NinImageResize();
        script({{1, "山田太郎", 4}, {2, "ﾔﾏﾀﾞ", 4}, {3, "ABC", 3}, {16, "memo", 4}});
        install();
    }
    void TearDown() override
    {
        NinSetEngineCalls({});
        ImgInfFree(NinImageRec);
        // The view code lets go of the form before the form is destroyed, and the image area's
        // control pointers are cleared once it is gone; otherwise both would point at dead
        // controls.
        NinViewSetForm(nullptr);
        m_form->unload();
        m_form.reset();
        NinImageAreaOf() = NinImageArea{};
        kv::ui::setMessagePresenter(m_oldBoxes);
    }
    void script(const std::vector<ScriptItem>& items)
    {
        m_result = CardRecogResultW{};
        for (const ScriptItem& s : items) {
            CardRecogItemW& it = m_result.item[std::size_t(s.itemNo - 1)];
            it.text = s.text;
            it.count = int16_t(s.chars);
            // Fills 60 status bytes whatever the length of the text. The second gets 255, which
            // the boxes show as a red character.
            for (int k = 0; k < 60; ++k)
                it.status[std::size_t(k)] = k == 1 ? 255 : 0;
            it.areaValid = 1;
            it.areaLeft = 100;
            it.areaTop = 50;
            it.areaWidth = 300;
            it.areaHeight = 40;
        }
    }
    // The scripted engine: deskews to a copy of the image, reads m_result, answers queries with
    // a character at 100 + 20t; charCode is what Card_Char answers.
    void install()
    {
        NinEngineCalls calls;
        calls.open = [](CardRecogEngine&, const std::string&) { return 0; };
        calls.image = [this](CardRecogParam& p, CardRecogEngine& e) {
            m_seenEngine = cardrecog::fromBytes(e);
            if (m_imageCode)
                return m_imageCode;
            CardRecogParamW w = cardrecog::fromBytes(p);
            w.deskewed = w.image;
            w.orientation = 0;
            p = cardrecog::toBytes(w);
            return 0;
        };
        calls.readChars = [this](CardRecogParam&, CardRecogEngine&, CardRecogResult& r) {
            // The result is filled in even when m_charCode reports an error, so a box that keeps
            // its old text shows that the run did not use it.
            r = cardrecog::toBytes(m_result);
            return m_charCode;
        };
        calls.dic = [](CardRecogParam&, CardRecogEngine&, CardRecogResult&) { return 0; };
        calls.quest = [](CardRecogQuest& q, CardRecogEngine&, CardRecogResult&) {
            CardRecogQuestW w = cardrecog::fromBytes(q);
            // The position counts from 0: position 2 gives 100 + 40 = 140, the value the
            // whole-card test expects from charLeft(2).
            w.charLeft = int16_t(100 + 20 * w.position);
            w.charTop = 50;
            w.charWidth = 18;
            w.charHeight = 30;
            w.candidates = "AB";
            q = cardrecog::toBytes(w);
            return 0;
        };
        NinSetEngineCalls(calls);
    }
    // Saves a picture, loads it and makes slot 0 its unturned copy. With 8 bits the picture has a
    // depth that recognition refuses. A failed ASSERT leaves this helper but not the calling test.
    void loadImage(int bits = 1)
    {
        vbftest::Picture p = bits == 1 ? vbftest::cardPicture(728, 440, 400) : vbftest::Picture(64, 40, 8, 400, 128);
        vbftest::save(p, m_scratch.path / "card.bmp");
        NinImageInf& r = NinImageRec;
        ASSERT_EQ(ImageLoadPath(m_scratch.file("card.bmp").c_str(), &r.Mem, &r.Info, &r.Mem2), 0);
        if (r.Info.resolution == 0)
            r.Info.resolution = 400;
        r.Loaded = 1;
        ASSERT_NE(CreateTurnBitmap(0, 0, 0, &r.Slot[0].Mem, &r.Slot[0].Info, &r.Mem, &r.Info), 0);
        r.Slot[0].Valid = 1;
        NowImageInfo = r.Slot[0].Info;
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

    vbftest::Scratch m_scratch;
    std::unique_ptr<Form> m_form;
    NinImageArea* m_area = nullptr;
    Shape* m_rect = nullptr;
    std::shared_ptr<kv::ui::testing::ScriptedMessages> m_boxes;
    std::shared_ptr<kv::ui::MessagePresenter> m_oldBoxes;
    CardRecogResultW m_result;
    CardRecogEngineW m_seenEngine;
    int32_t m_imageCode = 0, m_charCode = 0;
};

TEST_F(RecogRun, WholeCardFillsFieldsWithEntriesColoursAndAreas)
{
    loadImage();
    // The box gets a text and an entry of its own: the run must keep the first and drop the
    // second.
    box(17).setText("keep me");
    box(17).charInsert(-1, 1, 1, 1, 1, 0, 0, "");
    ASSERT_EQ(EXE_Recog(0, 0), 0);
    EXPECT_TRUE(messages().empty());
    EXPECT_EQ(box(0).text(), "山田太郎");
    EXPECT_EQ(box(1).text(), "ﾔﾏﾀﾞ");
    EXPECT_EQ(box(2).text(), "ABC");
    EXPECT_EQ(box(0).charCount(), 4);
    EXPECT_EQ(box(0).charLeft(2), 140);
    EXPECT_EQ(box(0).charCandidates(0).substr(0, 2), "AB");
    EXPECT_EQ(box(0).areaCount(), 1);
    EXPECT_FALSE(box(0).canUndo());
    // Status 255 red, 0 black.
    box(0).setSelStart(1);
    box(0).setSelLength(1);
    // Colours keep red in the low byte, so 0x0000FF is red.
    EXPECT_EQ(box(0).selColor(), 0x0000FFu);
    box(0).setSelStart(0);
    box(0).setSelLength(1);
    EXPECT_EQ(box(0).selColor(), 0u);
    // The memo fields are no part of a whole-card run: text kept, entries gone.
    EXPECT_EQ(box(17).text(), "keep me");
    EXPECT_EQ(box(17).charCount(), 0);
    // The deskewed image is held and the view shows it.
    EXPECT_EQ(NinImageRec.Slot[kDeskewedSlot].Valid, 1);
    EXPECT_EQ(CurFieldIndex, 0);
}

TEST_F(RecogRun, InsertAtTheCaretOrOverASelection)
{
    struct Case {
        const char* name;
        int caret, selLength;
        const char* after;
    };
    // Second row: in abcdef a start of 2 and a length of 2 select cd, so ABC takes its place
    // between ab and ef.
    const Case cases[] = {
        {"caret after the third letter", 3, 0, "abcABC"},
        {"third and fourth selected", 2, 2, "abABCef"},
    };
    loadImage();
    for (const Case& c : cases) {
        box(2).setText("abcdef");
        box(2).charClear();
        box(2).setSelStart(c.caret);
        box(2).setSelLength(c.selLength);
        RecogTargetField = 2;
        RecogTargetCaret = int16_t(c.caret);
        CardRecogResult r = cardrecog::toBytes(m_result);
        ASSERT_EQ(RecogResultSet(r, CardKoumokuTable(), 2), 0) << c.name;
        EXPECT_EQ(box(2).text(), c.after) << c.name;
        // Placeholders before the insertion point, then the read characters.
        ASSERT_GE(box(2).charCount(), c.caret + 3) << c.name;
        EXPECT_EQ(box(2).charLeft(0), -1) << c.name;
        EXPECT_EQ(box(2).charLeft(c.caret), 100) << c.name;
    }
}

TEST_F(RecogRun, EngineCodesBecomeMessages)
{
    struct Case {
        int32_t imageCode, charCode;
        int16_t result;
        int message;
    };
    // In these rows an engine code of -n ends the run with -2 and message 4000 + n, whether the
    // image step or the reading step returned it: -8 gives 4008 and -3 gives 4003.
    const Case cases[] = {
        {-1, 0, -2, 4001}, {0, -3, -2, 4003}, {0, -7, -2, 4007}, {0, -9, -2, 4009}, {-8, 0, -2, 4008},
    };
    loadImage();
    for (const Case& c : cases) {
        m_boxes->shown.clear();
        m_imageCode = c.imageCode;
        m_charCode = c.charCode;
        box(0).setText("before");
        EXPECT_EQ(EXE_Recog(0, 0), c.result) << c.message;
        EXPECT_EQ(messages(), std::vector<std::string>{msg(c.message)}) << c.message;
        EXPECT_EQ(box(0).text(), "before") << c.message;
    }
}

TEST_F(RecogRun, ImageChecksAndMissingEngine)
{
    EXPECT_EQ(EXE_Recog(0, 0), 0); // no image
    EXPECT_TRUE(messages().empty());
    loadImage(8);
    // An image of the wrong depth is reported with message 1004 but returns 0, unlike an engine
    // failure, which returns -2.
    EXPECT_EQ(EXE_Recog(0, 0), 0);
    EXPECT_EQ(messages(), std::vector<std::string>{msg(1004)});
    ImgInfFree(NinImageRec);

    loadImage();
    m_boxes->shown.clear();
    // With the scripted calls gone the run loads the engine module by name, and a path that does
    // not exist gives message 1010. The name is global, so it is set back at the end.
    NinSetEngineCalls({});
    q7rmcrec::setModuleName("/nonexistent/q7rmcrec.so");
    EXPECT_EQ(EXE_Recog(0, 0), -2);
    EXPECT_EQ(messages(), std::vector<std::string>{msg(1010)});
    q7rmcrec::setModuleName("q7rmcrec.so");
}

TEST_F(RecogRun, UserRectangleOfSixteenPixelsIsIgnored)
{
    loadImage();
    struct Case {
        int16_t zoom;
        int height;
        int area;
    };
    // The limit applies to image pixels, the shape's height shifted left by the zoom step: at step
    // 2 a height of 4 is 16 and ignored, while 5 is 20 and used.
    const Case cases[] = {{0, 16, 0}, {0, 17, 2}, {2, 4, 0}, {2, 5, 2}};
    for (const Case& c : cases) {
        NinZoomMode = c.zoom;
        m_rect->move(10, 10, 40, c.height);
        m_rect->setVisible(true);
        // The Tag holds the field index, counted from 0, and the engine gets item number 3 for it.
        // With an empty Tag, as further down, the run uses area 1 instead of 2.
        m_rect->setTag("2");
        ASSERT_EQ(EXE_Recog(0, 0), 0) << c.height;
        EXPECT_EQ(m_seenEngine.area, c.area) << c.zoom << "/" << c.height;
        if (c.area == 2) {
            EXPECT_EQ(m_seenEngine.areaItem, 3);
        }
    }
    // Past the right edge: cut to the image.
    NinZoomMode = 0;
    // 700 + 100 passes the image width of 728, so 28 pixels remain. The engine receives the width
    // less one, 27, and the shape itself is narrowed to 28.
    m_rect->move(700, 10, 100, 40);
    m_rect->setVisible(true);
    m_rect->setTag("");
    ASSERT_EQ(EXE_Recog(0, 0), 0);
    EXPECT_EQ(m_seenEngine.area, 1);
    EXPECT_EQ(m_seenEngine.rectWidthM1, 728 - 700 - 1);
    EXPECT_EQ(m_rect->width(), 28);
}

TEST_F(RecogRun, LongItemKeepsItsAreaAndEntriesPastSixty)
{
    loadImage();
    script({{3, std::string(70, 'x'), 70}});
    CardRecogResult r = cardrecog::toBytes(m_result);
    ASSERT_EQ(RecogItemSet(RecogItemGet(r, 3), CardKoumokuTable(), 2), 0);
    EXPECT_EQ(box(2).charCount(), 70);
    // The last of the 60 queried positions gives 100 + 20 * 59 = 1280. Index 60 is already a
    // placeholder with left -1, so the entry count still matches the 70 characters.
    EXPECT_EQ(box(2).charLeft(59), 100 + 20 * 59);
    EXPECT_EQ(box(2).charLeft(60), -1);
    EXPECT_EQ(box(2).areaCount(), 1);
    // Item 18 is never used.
    CardRecogItem none = RecogItemGet(r, 18);
    EXPECT_EQ(cardrecog::fromBytes(none).count, 0);
}

} // namespace
