// The recognition view's field panel, candidate bar, rectangles and command states on a test
// form built as the main window builds its own: the edge cases of each routine as tables.

#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/frame/viewstate.h"
#include "card/recognition/fieldpanel.h"
#include "card/recognition/imageview.h"
#include "card/recognition/recogdisplay.h"
#include "card/recognition/viewcommands.h"
#include "card/KV5CARD/kvedit.h"
#include "card/KV5CARD/kvkouho.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/testing/qtenv.h"
#include "card/recognition/tests/postal_fixture.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

using namespace kv::ui::forms;
using kv5card::KvEdit;
using kv5card::KvKouho;
namespace fs = std::filesystem;

namespace {

const char* const kTopMenus[] = {"mnuNin_File", "mnuNin_Edit", "mnuNin_Visual", "mnuNin_Record", "mnuNin_Recog",
                                 "mnuNin_Option"};
const char* const kItems[] = {
    "mnuNin_F_NewData", "mnuNin_F_File", "mnuNin_F_UpFile", "mnuNin_F_Scan", "mnuNin_F_UpScan", "mnuNin_F_Save",
    "mnuNin_F_AppExec", "mnuNin_E_Undo", "mnuNin_E_Cut", "mnuNin_E_Copy", "mnuNin_E_Paste", "mnuNin_V_Kouho",
    "mnuNin_D_FoldDataDelete", "mnuNin_D_DeleteImage", "mnuNin_D_JumpTop", "mnuNin_D_JumpPrevious",
    "mnuNin_D_JumpNext", "mnuNin_D_JumpLast", "mnuNin_R_Ninshiki", "mnuNin_R_NinLoop", "mnuNin_R_Table",
    "mnuNin_R_YTbl", "mnuNin_R_Zip", "mnuNin_T_ExportDataBase", "mnuNin_T_OpenDataCopy", "mnuNin_T_Import",
    "mnuNin_O_Dial"};
const char* const kTool1[] = {"NewData", "FileRead", "ImageScan", "SaveAs", "AppExec", "L90", "R180", "R90", "MHORZ", "MVERT"};
const char* const kTool2[] = {"TopPage", "BeforPage", "NextPage", "LastPage", "OCRExec", "OCRAuto", "SizeUp", "SizeDown", "Face", "Back"};

// A form with the control names that the view code looks up, and the globals it reads put into a
// known state. The tests act on three shared things: the form's controls, NinImageRec with the
// zoom and side globals, and the settings in KpcardIni. No image is loaded, so rectangles and bars
// are tested on geometry set by hand.
class RecogView : public ::testing::Test {
protected:
    void SetUp() override
    {
        KoumokuTableInit(CardKoumokuTable());
        NinshikiParseIdList(kDefaultNinList, CardKoumokuTable(), KpcardIni.NinList);
        // With RecogSv 0 the candidate bar stays empty unless a deskewed image is shown; 4 lets it
        // fill without one.
        KpcardIni.RecogSv = 4;
        NinImageRec = NinImageInf{};
        NinZoomMode = 0;
        BackShown = 0;
        EngAutoRec = 0;
        BusyProcName.clear();
        // StatusImageSet changes the image panel in this mode; with ViewMode 0 StatusBarAndFocus
        // expects it to leave the earlier path standing.
        ViewMode = 2;

        m_form = std::make_unique<Form>("frmNinshiki_Main");
        m_form->setClientSize(900, 700);
        for (const char* m : kTopMenus)
            m_form->addMenu(m, m);
        Menu& all = m_form->addMenu("mnuNin_Test", "test");
        for (const char* m : kItems)
            m_form->addMenu(m, m, &all);
        for (int i = 0; i < 2; ++i) {
            m_form->addMenu("mnuNin_V_Face", i == 0 ? "表面(&O)" : "裏面(&E)", &all, i);
            m_form->addMenu("mnuNin_V_Zoom", "zoom", &all, i);
            m_form->addMenu("mnuNin_E_M_Type", "mirror", &all, i);
            m_form->addMenu("mnuNin_O_UsrDic", "dic", &all, i);
            m_form->addMenu("mnuNin_R_Language", i == 0 ? "和文(&J)" : "英文(&E)", &all, i);
        }
        for (int i = 0; i < 3; ++i)
            m_form->addMenu("mnuNin_E_T_Rate", "turn", &all, i);
        auto& t1 = m_form->add<Toolbar>("tlbNin_ToolBar");
        for (const char* k : kTool1)
            t1.addButton(k);
        auto& t2 = m_form->add<Toolbar>("tlbNin_ToolBar2");
        for (const char* k : kTool2)
            t2.addButton(k, std::string(k) == "Face" || std::string(k) == "Back" ? 2 : 0);
        m_form->add<ListBox>("lvListView");

        NinFieldPanelBuild(*m_form, CardKoumokuTable());
        m_area = &NinImageAreaBuild(*m_form);
        m_area->picNin_Base->move(400, 0, 480, 600);
        // The canvas is ten times the visible area in both directions, so the rectangle tests have
        // room to scroll.
        m_area->picNin_Image->move(0, 0, 200, 100);
        m_area->picNin_Meishi->move(0, 0, 2000, 1000);
        m_area->picNin_Meishi->setVisible(true);
        menu("mnuNin_V_Kouho").setChecked(true);
        menu("mnuNin_R_Language", 0).setChecked(true);
        char tmpl[] = "/tmp/kv_recogview_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        m_dir = tmpl;
    }
    void TearDown() override
    {
        // The view code drops its form pointer before the form is destroyed. The image area is
        // emptied afterwards, since its pointers refer to controls that went with the form.
        NinViewSetForm(nullptr);
        m_form->unload();
        m_form.reset();
        NinImageAreaOf() = NinImageArea{};
        fs::remove_all(m_dir);
    }
    Menu& menu(const char* name, int index = -1) { return m_form->get<Menu>(name, index); }
    Toolbar& toolbar(const char* name) { return m_form->get<Toolbar>(name); }
    bool buttonEnabled(const char* bar, const char* key) { return toolbar(bar).button(key)->enabled; }
    KvEdit& box(int i) { return m_form->get<KvEdit>("txtNin_Khn_Text", i); }
    KvKouho& bar() { return m_form->get<KvKouho>("KouhoBar"); }
    Shape& charRect() { return *m_area->shpNin_CharRect; }
    Shape& itemRect() { return *m_area->shpNin_ItemRect; }
    // Field 0 as a recognition run leaves it: "山田" with two entries and the item area.
    void recognised(const std::string& candidates0 = "\x8e\x52\x8a\x43" "A")
    {
        KvEdit& b = box(0);
        b.setText("山田");
        // Cleared first because charInsert with -1 and areaAdd append: a second call would
        // otherwise leave four entries and two areas.
        b.charClear();
        b.areaClear();
        b.charInsert(-1, 100, 40, 20, 30, 0, 1, candidates0);
        b.charInsert(-1, 124, 40, 20, 30, 0, 255, "\x93\x63");
        b.areaAdd(96, 36, 52, 40);
    }
    std::vector<std::string> shownCandidates()
    {
        std::vector<std::string> v;
        // Panels count from 1. A hidden one is written as "-", which keeps it apart from a visible
        // panel with an empty caption.
        for (int i = 1; i <= KvKouho::kPanels; ++i)
            v.push_back(bar().panelsVisible(i) ? bar().panelsCaption(i) : "-");
        return v;
    }

    std::unique_ptr<Form> m_form;
    NinImageArea* m_area = nullptr;
    fs::path m_dir;
};

TEST_F(RecogView, PageIndicatorAndCommandStates)
{
    struct Case {
        const char* name;
        int32_t pos, count;
        std::string text, caption;
        bool boxEnabled, back, forward, loop, newCards;
    };
    // Going back needs a position above 1, going forward one below the count, and the loop more
    // than one card. New cards stop at 9999: with 9998 there is room for one more, so the scan and
    // import commands are still on.
    const Case cases[] = {
        {"empty folder", 0, 0, " No", " Data", false, false, false, false, true},
        {"one card", 1, 1, "1", " / 1", true, false, false, false, true},
        {"first of five", 1, 5, "1", " / 5", true, false, true, true, true},
        {"last of five", 5, 5, "5", " / 5", true, true, false, true, true},
        {"9998 cards", 3, 9998, "3", " / 9998", true, true, true, true, true},
        {"9999 cards", 3, 9999, "3", " / 9999", true, true, true, true, false},
    };
    for (const Case& c : cases) {
        int32_t p = c.pos, n = c.count;
        PageButtonSet(p, n);
        auto& box = m_form->get<TextBox>("txtNin_CNumSet");
        EXPECT_EQ(box.text(), c.text) << c.name;
        EXPECT_EQ(box.enabled(), c.boxEnabled) << c.name;
        EXPECT_EQ(m_form->get<Label>("sspnlNin_CNum").caption(), c.caption) << c.name;
        EXPECT_EQ(buttonEnabled("tlbNin_ToolBar2", "TopPage"), c.back) << c.name;
        EXPECT_EQ(menu("mnuNin_D_JumpPrevious").enabled(), c.back) << c.name;
        EXPECT_EQ(buttonEnabled("tlbNin_ToolBar2", "LastPage"), c.forward) << c.name;
        EXPECT_EQ(menu("mnuNin_D_JumpNext").enabled(), c.forward) << c.name;
        EXPECT_EQ(buttonEnabled("tlbNin_ToolBar2", "OCRAuto"), c.loop) << c.name;
        EXPECT_EQ(menu("mnuNin_R_NinLoop").enabled(), c.loop) << c.name;
        EXPECT_EQ(buttonEnabled("tlbNin_ToolBar", "ImageScan"), c.newCards) << c.name;
        EXPECT_EQ(menu("mnuNin_T_Import").enabled(), c.newCards) << c.name;
    }
    // An empty folder leaves the box's Tag as the last position shown.
    EXPECT_EQ(m_form->get<TextBox>("txtNin_CNumSet").tag(), "3");
}

TEST_F(RecogView, RecognitionIsOfferedByLanguageSettingAndSide)
{
    struct Case {
        const char* name;
        bool japanese;
        uint8_t engAutoRec;
        int16_t side;
        bool recog, userDic;
    };
    // Recognition needs Japanese or ENGAUTOREC and, besides that, the front side: the last row has
    // both and is still refused. The user dictionary follows the language alone.
    const Case cases[] = {
        {"Japanese", true, 0, 0, true, true},
        {"English without ENGAUTOREC", false, 0, 0, false, false},
        {"English with ENGAUTOREC", false, 1, 0, true, false},
        {"back side shown", true, 1, 1, false, true},
    };
    for (const Case& c : cases) {
        menu("mnuNin_R_Language", 0).setChecked(c.japanese);
        EngAutoRec = c.engAutoRec;
        // The side is set first because ImgCmdEnable and PageButtonSet decide with it whether
        // recognition is offered.
        FaceBackSet(c.side);
        int16_t on = -1, group = 0;
        ImgCmdEnable(on, group);
        // Card 1 of 5, so that the loop button is not switched off for lack of cards.
        int32_t p = 1, n = 5;
        PageButtonSet(p, n);
        EXPECT_EQ(buttonEnabled("tlbNin_ToolBar2", "OCRExec"), c.recog) << c.name;
        EXPECT_EQ(menu("mnuNin_R_Ninshiki").enabled(), c.recog) << c.name;
        EXPECT_EQ(buttonEnabled("tlbNin_ToolBar2", "OCRAuto"), c.recog) << c.name;
        EXPECT_EQ(menu("mnuNin_O_UsrDic", 1).enabled(), c.userDic) << c.name;
        EXPECT_EQ(menu("mnuNin_V_Face", 1).checked(), c.side == 1) << c.name;
    }
    // No back side: its commands off, the face checked and pressed.
    FaceBackSet(-1);
    EXPECT_FALSE(menu("mnuNin_V_Face", 1).enabled());
    EXPECT_FALSE(buttonEnabled("tlbNin_ToolBar2", "Back"));
    EXPECT_TRUE(menu("mnuNin_V_Face", 0).checked());
    EXPECT_EQ(toolbar("tlbNin_ToolBar2").button("Face")->value, 1);
    EXPECT_EQ(BackShown, 0);
    // Disabling the image commands leaves the back side's commands as they are.
    FaceBackSet(0);
    // Flags use -1 for true and 0 for false. With 1 as the second argument the size commands go
    // off while Save stays on.
    int16_t off = 0, images = 1;
    ImgCmdEnable(off, images);
    EXPECT_TRUE(buttonEnabled("tlbNin_ToolBar2", "Back"));
    EXPECT_FALSE(buttonEnabled("tlbNin_ToolBar2", "SizeUp"));
    EXPECT_TRUE(menu("mnuNin_F_Save").enabled());

    MenuAllDisable();
    EXPECT_FALSE(menu("mnuNin_File").enabled());
    EXPECT_FALSE(menu("mnuNin_T_Import").enabled());
    EXPECT_FALSE(toolbar("tlbNin_ToolBar").enabled());
    EXPECT_TRUE(menu("mnuNin_T_OpenDataCopy").enabled() == false && menu("mnuNin_Test").enabled());
    MenuAllEnable();
    EXPECT_TRUE(menu("mnuNin_File").enabled() && toolbar("tlbNin_ToolBar").enabled());
}

TEST_F(RecogView, BusyMarkKeepsTheFirstHolder)
{
    EXPECT_TRUE(BusyProcSet("mnuNin_R_Zip_Click"));
    EXPECT_FALSE(BusyProcSet("KoumokuAllClear"));
    EXPECT_EQ(BusyProcName, "mnuNin_R_Zip_Click");
    // The flag tells BusyProcClear whether its caller owns the mark: 0 leaves the name in place,
    // -1 empties it. A routine called inside another thus cannot release the outer routine's mark.
    int16_t notMine = 0;
    BusyProcClear(notMine);
    EXPECT_EQ(BusyProcName, "mnuNin_R_Zip_Click");
    // The clear of all fields works under someone else's mark and leaves it.
    box(0).setText("x");
    KoumokuAllClear(CardKoumokuTable());
    EXPECT_EQ(box(0).text(), "");
    EXPECT_EQ(BusyProcName, "mnuNin_R_Zip_Click");
    int16_t mine = -1;
    BusyProcClear(mine);
    EXPECT_TRUE(BusyProcName.empty());
}

TEST_F(RecogView, PanelLayoutAndItemMenu)
{
    KoumokuLayoutSet();
    ItemMenuSet(CardKoumokuTable());
    std::vector<std::string> items;
    // Collects the visible slots with their Tag, the index of the field that a slot stands for. An
    // index missing from the expected list, such as 6, belongs to a field that is not offered.
    for (int i = 0; i < kNinItemMenuItems; ++i) {
        Menu& m = menu("mnuNin_I_Item", i);
        if (m.visible())
            items.push_back(m.caption() + "=" + m.tag());
    }
    EXPECT_EQ(items, (std::vector<std::string>{"名前=0", "読み=1", "会社=2", "部署=3", "役職=4", "〒=5", "住所=7",
                                               "TEL=9", "FAX=12", "電子ﾒｰﾙ=15", "メモ=17"}));
    // Rows follow the NIN list: 5 pixels apart, each as high as its box.
    EXPECT_EQ(box(0).top(), 5);
    EXPECT_EQ(box(1).top(), 5 + box(0).height() + 5);
    EXPECT_TRUE(m_form->get<CommandButton>("cmdZipChg", 0).visible());
    EXPECT_FALSE(m_form->get<CommandButton>("cmdZipChg", 1).visible());
    EXPECT_FALSE(box(6).visible()); // 〒2 is not in the list
    EXPECT_TRUE(m_form->get<CheckBox>("chkConf", 21).visible());

    struct Case {
        const char* name;
        const char* nin;
        bool zip1;
    };
    // The conversion button needs the code and the address together, so a list with field 5 but
    // without field 7 hides it. Neither list names field 1, which makes box 1 disappear as well.
    const Case cases[] = {
        {"〒 without 住所: no conversion button", "0/5/", false},
        {"〒 and 住所", "7/0/5/", true},
    };
    for (const Case& c : cases) {
        // KoumokuLayoutSet places the rows from KpcardIni.NinList, so the list has to be parsed
        // first.
        NinshikiParseIdList(c.nin, CardKoumokuTable(), KpcardIni.NinList);
        KoumokuLayoutSet();
        EXPECT_EQ(m_form->get<CommandButton>("cmdZipChg", 0).visible(), c.zip1) << c.name;
        EXPECT_FALSE(box(1).visible()) << c.name;
    }
    // The last list has three fields: a gap of 5 on top, three rows with a gap after each, and two
    // further row heights, together 20 pixels and five row heights.
    EXPECT_EQ(m_form->get<PictureBox>("picNin_Kihon").height(), 5 + 3 * (kNinRowHeight * 1 + 5) + kNinRowHeight * 2);
}

TEST_F(RecogView, CollectingAndClearingTheFields)
{
    KoumokuTable& t = CardKoumokuTable();
    box(0).setText("山田 太郎   ");
    // 143 characters with the line break: the first 132 are taken, so the break and what follows
    // it fall away too.
    box(17).setText(std::string(140, 'm') + "\r\nx");
    m_form->get<CheckBox>("chkConf", 24).setValue(1);
    KoumokuTextGet(t);
    EXPECT_EQ(t.item(0).Text, "山田 太郎");
    EXPECT_EQ(t.item(17).Text, std::string(132, 'm'));
    EXPECT_EQ(t.item(24).Text, "1");
    EXPECT_EQ(t.item(25).Text, "0");

    // A red selection and typed text give the box a colour and an undo step; KoumokuAllClear has
    // to remove both, not just the text.
    box(0).setSelStart(0);
    box(0).setSelLength(2);
    box(0).setSelColor(0x0000FF);
    box(0).typeText("x");
    KoumokuAllClear(t);
    EXPECT_EQ(t.item(0).Text, "");
    EXPECT_EQ(box(0).text(), "");
    EXPECT_FALSE(box(0).canUndo());
    EXPECT_EQ(box(0).selColor(), 0u);
    EXPECT_EQ(m_form->get<CheckBox>("chkConf", 24).value(), 0);

    // The card database layer's view of the panel.
    NinFieldPanel panel;
    // The colour is given to the empty box and must hold for the text set afterwards. Red comes as
    // 255 in the first colour argument and is kept in the low byte, hence 0x0000FF.
    panel.SetText(2, "");
    panel.SetTextColor(2, 255, 0, 0);
    panel.SetText(2, "会社");
    box(2).setSelStart(0);
    box(2).setSelLength(1);
    EXPECT_EQ(box(2).selColor(), 0x0000FFu);
    panel.SetChecked(21, true);
    EXPECT_TRUE(panel.Checked(21));
    recognised();
    EXPECT_EQ(panel.CharCount(0), 2);
    EXPECT_EQ(panel.ItemArea(0), 1);
    EXPECT_EQ(panel.Text(0), "山田");
}

TEST_F(RecogView, CharacterRectangleAtEachZoomStep)
{
    struct Case {
        int16_t zoom;
        int left, top, width, height, border;
    };
    // The entry is at 100, 40 with size 20 by 30. Its values are shifted right by the zoom step
    // and then widened: at step 0 by 5 to the left and top and 8 in size, at the other steps by 3
    // and 4. Step 2 gives 25 - 3 = 22, 10 - 3 = 7, 5 + 4 = 9 and 7 + 4 = 11. At step 4 the top
    // becomes 2 - 3 = -1, so a negative position is allowed.
    const Case cases[] = {{0, 95, 35, 28, 38, 2}, {1, 47, 17, 14, 19, 1}, {2, 22, 7, 9, 11, 1}, {4, 3, -1, 5, 5, 1}};
    recognised();
    for (const Case& c : cases) {
        NinZoomMode = c.zoom;
        EXPECT_EQ(CharRectSet(1, 0, 0), 0) << c.zoom;
        EXPECT_EQ(charRect().left(), c.left) << c.zoom;
        EXPECT_EQ(charRect().top(), c.top) << c.zoom;
        EXPECT_EQ(charRect().width(), c.width) << c.zoom;
        EXPECT_EQ(charRect().height(), c.height) << c.zoom;
        EXPECT_EQ(charRect().borderWidth(), c.border) << c.zoom;
        EXPECT_TRUE(charRect().visible()) << c.zoom;
    }
    // show 0 keeps the earlier visibility; a placeholder entry leaves the rectangle hidden.
    charRect().setVisible(false);
    CharRectSet(0, 1, 0);
    EXPECT_FALSE(charRect().visible());
    // Inserted at 0, the placeholder pushes the real entries up by one, so position 0 now has no
    // geometry to frame.
    box(0).charInsertText(0, "-1/-1/-1/-1/0/0/");
    CharRectSet(1, 0, 0);
    EXPECT_FALSE(charRect().visible());
}

TEST_F(RecogView, CandidateBarFollowsCaretSideAndOrientation)
{
    // The literal is split because a hex escape would take the A as another digit. The length 5 is
    // needed for the NUL between A and B, at which the string would otherwise end.
    recognised(std::string("\x8e\x52" "A\0" "B", 5));
    struct Case {
        const char* name;
        int16_t turn, side;
        bool deskewed;
        int32_t caret;
        int16_t result;
        std::vector<std::string> panels;
        bool itemShown, charShown;
    };
    const std::vector<std::string> none(10, "-");
    // The rows run in order on one form, so a row also shows that it undoes the one before:
    // turning back refills the bar that the quarter turn had emptied. In the first row the NUL is
    // the third candidate; it hides panel 3, and B keeps its place in panel 4.
    const std::vector<Case> cases = {
        {"candidates of the first character; a NUL hides its panel", 0, 0, false, 0, -1,
         {"山", "A", "-", "B", "-", "-", "-", "-", "-", "-"}, true, true},
        {"second character", 0, 0, false, 1, -1, {"田", "-", "-", "-", "-", "-", "-", "-", "-", "-"}, true, true},
        {"caret at the end clears the bar", 0, 0, false, 2, 0, none, true, false},
        {"turned a quarter after recognition", 1, 0, false, 0, 0, none, false, false},
        {"turned back", 0, 0, false, 0, -1, {"山", "A", "-", "B", "-", "-", "-", "-", "-", "-"}, true, true},
        {"deskewed image shown in its own orientation", 1, 0, true, 0, -1,
         {"山", "A", "-", "B", "-", "-", "-", "-", "-", "-"}, true, true},
        {"back side shown", 0, 1, false, 0, 0, none, false, false},
    };
    for (const Case& c : cases) {
        NinImageRec.Turn = c.turn;
        // The deskewed slot gets the row's turn whether it is valid or not. Valid is thus what
        // separates the quarter turn that shows nothing from the one that shows candidates.
        NinImageRec.Slot[kDeskewedSlot].Valid = c.deskewed ? 1 : 0;
        NinImageRec.Slot[kDeskewedSlot].Turn = c.turn;
        BackShown = c.side;
        // -1 means that candidates were put on the bar, 0 that it was left empty.
        EXPECT_EQ(KouhoBarSet(c.caret, 0), c.result) << c.name;
        EXPECT_EQ(shownCandidates(), c.panels) << c.name;
        EXPECT_EQ(itemRect().visible(), c.itemShown) << c.name;
        EXPECT_EQ(charRect().visible(), c.charShown) << c.name;
    }
    // The bar switched off: no candidates.
    BackShown = 0;
    NinImageRec = NinImageInf{};
    menu("mnuNin_V_Kouho").setChecked(false);
    EXPECT_EQ(KouhoBarSet(0, 0), 0);
    EXPECT_EQ(shownCandidates(), none);
    // RECOGSV 0: only with a deskewed image shown.
    menu("mnuNin_V_Kouho").setChecked(true);
    KpcardIni.RecogSv = 0;
    EXPECT_EQ(KouhoBarSet(0, 0), 0);
    NinImageRec.Slot[kDeskewedSlot].Valid = 1;
    EXPECT_EQ(KouhoBarSet(0, 0), -1);
    EXPECT_EQ(KouhoBarSet(0, 19), 0); // no recognition field
}

TEST_F(RecogView, ItemRectangleScrollsOnlyWhenItMoves)
{
    recognised();
    box(0).areaClear();
    box(0).areaAdd(1000, 800, 200, 60);
    ScrollBar& v = *m_area->vsbNin_ImgHScrol;
    // No image was drawn, so the range is set by hand: a canvas of 1000 in a view of 100 leaves
    // 900 to scroll.
    v.setRange(0, 900);
    v.setVisible(true);
    v.setValue(0);
    EXPECT_EQ(ItemRectSet(1, 0), 0);
    EXPECT_TRUE(itemRect().visible());
    EXPECT_EQ(itemRect().top(), 795);
    EXPECT_GT(v.value(), 0);
    // The user scrolls back; the same geometry again does not scroll.
    v.setValue(0);
    // The rectangle has not moved since the last call. Scrolling here as well would take the user
    // away from the place they had just scrolled to.
    EXPECT_EQ(ItemRectSet(1, 0), 0);
    EXPECT_EQ(v.value(), 0);
    EXPECT_TRUE(itemRect().visible());
    // No area: hidden.
    box(0).areaClear();
    ItemRectSet(1, 0);
    EXPECT_FALSE(itemRect().visible());
    EXPECT_EQ(ItemRectSet(1, -1), 0);
}

TEST_F(RecogView, RifFilesOfThePanelPerRecogSv)
{
    KoumokuTable& t = CardKoumokuTable();
    const std::string rif = (m_dir / "0000000A.rif").string();
    struct Case {
        int recogSv;
        int16_t mode;
    };
    // The mode is a different number from the setting: 1 and 2 share mode 1, 4 gives 7, and 5
    // gives 0, as setting 0 does.
    const Case cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 7}, {5, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(RifModeOf(c.recogSv), c.mode) << c.recogSv;

    recognised();
    // Field 16 gets an area but no characters, which shows that the file also keeps what a field
    // has besides its entries.
    box(16).areaAdd(1, 2, 3, 4);
    ASSERT_TRUE(RifSave(7, t, rif));
    ASSERT_TRUE(fs::exists(rif));
    ASSERT_TRUE(RifClear());
    EXPECT_EQ(box(0).charCount(), 0);
    EXPECT_EQ(box(0).recogFile(), "");
    ASSERT_TRUE(RifLoad(7, t, rif));
    EXPECT_EQ(box(0).charCount(), 2);
    EXPECT_EQ(box(0).charLeft(1), 124);
    EXPECT_EQ(box(16).areaCount(), 1);
    EXPECT_EQ(box(3).charCount(), 0);
    EXPECT_EQ(box(3).recogFile(), rif);
}

TEST_F(RecogView, StatusBarAndFocus)
{
    KoumokuTable& t = CardKoumokuTable();
    auto& status = m_form->get<StatusBar>("stbNin_Status");
    box(7).setText("東京都\r\n千代田区");
    StatusItemSet(*m_form, 7, t);
    EXPECT_EQ(status.panelText(1), "住所");
    EXPECT_EQ(status.panelText(2), "東京都千代田区");
    m_form->get<CheckBox>("chkConf", 21).setValue(1);
    StatusItemSet(*m_form, 21, t);
    EXPECT_EQ(status.panelText(1), "確認");
    EXPECT_EQ(status.panelText(2), "○");
    StatusImageSet(*m_form, "/cards/0000000A.tif");
    EXPECT_EQ(status.panelText(3), "/cards/0000000A.tif");
    ViewMode = 0;
    StatusImageSet(*m_form, "");
    EXPECT_EQ(status.panelText(3), "/cards/0000000A.tif");

    // A widget can take the keyboard focus once it is on screen, so the form is laid out and shown
    // and its events run before KoumokuSetFocus.
    KoumokuLayoutSet();
    m_form->show();
    QApplication::processEvents();
    KoumokuSetFocus(*m_form, -1, t);
    QApplication::processEvents();
    EXPECT_TRUE(box(1).editor()->hasFocus());
}

} // namespace

#include "card/recognition/candtables.h"
#include "card/frame/errmsg.h"
#include "platform/ui/testing/driver.h"

namespace {

// One row of the candidate dialog's test. The flag picks the direction: true offers readings for
// box 1 from the name in box 0, false offers names for box 0 from the reading in box 1. A null
// button says that the dialog must not open.
struct TableCase {
    const char* name;
    bool reading;
    const char* source;   // the other field's text
    const char* target;   // the target field's text before
    // Character positions counted from 1, both ends included; 0 and 0 mean the place in front of
    // the text. The selection in shownStart counts from 0, so 3 to 4 becomes start 2 and length 2.
    uint8_t from, to;
    std::vector<std::string> candidates;
    const char* button;   // pressed in the dialog; nullptr: no dialog expected
    const char* after;
    int shownStart, shownLength;   // the target's selection while the dialog is up
};

TEST_F(RecogView, CandidateListsReplaceTheReportedRange)
{
    // Row one replaces characters 3 and 4 of 山田太朗 and gives 山田太郎. In row two the range starts at 4
    // but 山田 has two characters, so the caret goes to the end, position 2, and the choice follows
    // after a blank.
    const TableCase cases[] = {
        {"name range 3..4 of four characters", false, "ﾔﾏﾀﾞﾀﾛｳ", "山田太朗", 3, 4, {"太郎", "太朗"}, "cmdOK", "山田太郎", 2, 2},
        {"name shorter than the range: appended after a blank", false, "ﾔﾏﾀﾞ ﾀﾛｳ", "山田", 4, 4, {"太郎"}, "cmdOK",
         "山田 太郎", 2, 0},
        {"reading range 0: inserted in front", true, "山田", "ﾀﾞ", 0, 0, {"ﾔﾏ"}, "cmdOK", "ﾔﾏﾀﾞ", 0, 0},
        {"name range 0: caret at the start, inserted in front", false, "ﾔﾏﾀﾞ", "田", 0, 0, {"山"}, "cmdOK", "山田", 0, 0},
        {"cancel leaves the field", false, "ﾔﾏﾀﾞﾀﾛｳ", "山田太朗", 3, 4, {"太郎"}, "cmdCancel", "山田太朗", 2, 2},
        {"nothing to offer: message 4501", false, "ﾔﾏﾀﾞﾀﾛｳ", "山田太朗", 3, 4, {}, nullptr, "山田太朗", 0, 0},
    };
    kv::ui::testing::Driver driver;
    KoumokuLayoutSet();
    for (const TableCase& c : cases) {
        driver.messages().shown.clear();
        box(c.reading ? 0 : 1).setText(c.source);
        box(c.reading ? 1 : 0).setText(c.target);
        NinTableCalls calls;
        // One script serves both calls, since a row uses one of them. The name call answers with
        // the number of candidates, so an empty list answers 0 and leads to message 4501; the
        // reading call answers 0 although the record has candidates.
        auto script = [&c](TblKouhoRec* rec) {
            q7rmidnm::setCandidates(*rec, c.candidates, c.reading ? q7rmidnm::kReadingPieceChars : q7rmidnm::kNamePieceChars);
            rec->SelFrom = c.from;
            rec->SelTo = c.to;
            return c.reading ? 0 : int32_t(c.candidates.size());
        };
        calls.dispname = script;
        calls.yomilist = script;
        NinSetTableCalls(calls);
        int dialogs = 0;
        std::string position;
        int shownStart = -1, shownLength = -1;
        // Runs while the dialog is open, the moment at which the target's selection can be seen:
        // afterwards its length is 0 again. It refers to locals of this pass and is therefore
        // removed before the pass ends.
        setModalHook([&](Form& f) {
            ++dialogs;
            shownStart = box(c.reading ? 1 : 0).selStart();
            shownLength = box(c.reading ? 1 : 0).selLength();
            auto& list = f.get<ListBox>("lstTbl_Name");
            // The last entry is chosen and a key-up sent so that the dialog updates its position
            // label, 2/2 in the first row. The first entry is then chosen again, since OK takes
            // the current one.
            list.setListIndex(int(c.candidates.size()) - 1);
            f.dispatchKeyUp(&list, 40, 0);
            position = f.get<Label>("lblTbl_Num").caption();
            list.setListIndex(0);
            f.get<CommandButton>(c.button).fireClick();
        });
        NinCandidateTableCommand(c.reading);
        setModalHook(nullptr);
        EXPECT_EQ(box(c.reading ? 1 : 0).text(), c.after) << c.name;
        EXPECT_EQ(dialogs, c.button ? 1 : 0) << c.name;
        EXPECT_EQ(box(c.reading ? 1 : 0).selLength(), 0) << c.name;
        if (c.button) {
            EXPECT_EQ(shownStart, c.shownStart) << c.name;
            EXPECT_EQ(shownLength, c.shownLength) << c.name;
            EXPECT_EQ(position, std::to_string(c.candidates.size()) + "/" + std::to_string(c.candidates.size()))
                << c.name;
            EXPECT_TRUE(driver.messages().shown.empty()) << c.name;
        } else {
            ASSERT_EQ(driver.messages().shown.size(), 1u) << c.name;
            EXPECT_EQ(driver.messages().shown[0].text, ErrMsg_Lookup(4501).text) << c.name;
        }
    }
    // The scripts refer to the rows of this test, so they are taken out before the rows go away.
    NinSetTableCalls({});
}

// Both lists as a person uses them with the keys: ↓ moves to the next entry and Enter takes the
// entry chosen, not the first; the list's caption stands above the list, readable.
TEST_F(RecogView, CandidateListsFollowTheKeys)
{
    kv::ui::testing::Driver driver;
    KoumokuLayoutSet();
    for (bool reading : {false, true}) {
        SCOPED_TRACE(reading ? "読み一覧" : "氏名一覧");
        box(reading ? 0 : 1).setText(reading ? "山田太郎" : "ﾔﾏﾀﾞﾀﾛｳ");
        box(reading ? 1 : 0).setText("");
        const std::vector<std::string> candidates = reading ? std::vector<std::string>{"ﾔﾏﾀﾞ", "ﾔﾏﾃﾞﾝ", "ｻﾝﾀﾞ"}
                                                            : std::vector<std::string>{"山田", "山多", "山陀"};
        NinTableCalls calls;
        auto script = [&](TblKouhoRec* rec) {
            q7rmidnm::setCandidates(*rec, candidates, reading ? q7rmidnm::kReadingPieceChars : q7rmidnm::kNamePieceChars);
            return reading ? 0 : int32_t(candidates.size());
        };
        calls.dispname = script;
        calls.yomilist = script;
        NinSetTableCalls(calls);
        std::string position;
        QRect caption, listRect;
        bool captionShown = false;
        // The label's geometry and visibility are read before the keys are sent, because Enter
        // takes the choice and ends the dialog.
        setModalHook([&](Form& f) {
            auto& list = f.get<ListBox>("lstTbl_Name");
            auto& label = f.get<Label>("lblName");
            caption = label.widget()->geometry();
            listRect = list.widget()->geometry();
            captionShown = label.widget()->isVisible();
            // The list opens on its first entry, so one step down is entry 2 of 3, and Enter must
            // take candidates[1].
            driver.key(list, Qt::Key_Down);
            position = f.get<Label>("lblTbl_Num").caption();
            driver.key(list, Qt::Key_Return);
        });
        NinCandidateTableCommand(reading);
        setModalHook(nullptr);
        EXPECT_EQ(box(reading ? 1 : 0).text(), candidates[1]);
        EXPECT_EQ(position, "2/3");
        EXPECT_TRUE(captionShown);
        EXPECT_GE(caption.width(), 80);
        EXPECT_GE(caption.height(), 12);
        EXPECT_LE(caption.bottom(), listRect.top());
    }
    NinSetTableCalls({});
}

} // namespace

#include "card/recognition/mdlzip.h"

namespace {

// The recognition engine's postal answers, scripted and counted; the dictionary is the index file.
NinZipCalls scriptedEngine(int& engineCalls, bool engineOpen = true)
{
    // The lambdas count into the caller's variable, so it has to outlive them: the tests install a
    // new set in each pass and an empty one at the end.
    NinZipCalls z;
    z.engineOpen = [engineOpen] { return int16_t(engineOpen ? 0 : -1); };
    z.engineCode = [&engineCalls](const std::string&, const std::string&, std::string& code) {
        ++engineCalls;
        // This code is not in the index file, and the address below begins with "engine:", so a
        // result shows where it came from.
        code = "100-0009";
        return 1;
    };
    z.engineAddress = [&engineCalls](const std::string& digits, std::string& address) {
        ++engineCalls;
        address = "engine:" + digits;
        return 1;
    };
    return z;
}

TEST(PostalLookups, DictionaryCompletedByTheEngine)
{
    const recog_test::PostalIndexFile index;
    struct Case {
        const char* name;
        const char* code;
        std::vector<std::string> addresses;
        int engineCalls;
    };
    // The file has three codes that begin with 100 but two different addresses, and two come back.
    // The engine is asked about a full seven-digit code that the dictionary lacks; five digits are
    // too few to ask.
    const Case byCode[] = {
        {"three digits: the area addresses in code order", "100", {"東京都千代田区千代田", "東京都千代田区丸の内"}, 0},
        {"seven digits, full width with the postal mark", "〒１００－０００５", {"東京都千代田区丸の内"}, 0},
        {"unknown seven digits: the engine answers", "999-9999", {"engine:9999999"}, 1},
        {"unknown five digits: not asked", "999-99", {}, 0},
    };
    for (const Case& c : byCode) {
        int engine = 0;
        NinSetZipCalls(scriptedEngine(engine));
        std::vector<std::string> found;
        // The result is the number of addresses, so nothing found is 0; -1 stands for having no
        // dictionary, as the damaged index shows.
        EXPECT_EQ(GetAddrFromZip(c.code, found), int16_t(c.addresses.size())) << c.name;
        EXPECT_EQ(found, c.addresses) << c.name;
        EXPECT_EQ(engine, c.engineCalls) << c.name;
    }

    struct AddrCase {
        const char* name;
        const char* address;
        const char* company;
        int16_t count;
        std::string list;
        int engineCalls;
    };
    // The codes form a list of eight bytes each, seven digits and a NUL, so three take 24. The
    // length is given because the first NUL would end the string, and the literals are split
    // because \0 followed by digits would be read as a longer octal escape.
    const AddrCase byAddress[] = {
        {"area and office codes, then the engine's code for the company", "東京都\r\n千代田区丸の内1-1", " 株式会社\r\n ",
         3, std::string("1000005\0" "1008111\0" "1000009\0", 24), 1},
        {"no company: the dictionary alone", "東京都千代田区千代田", "", 1, std::string("1000001\0", 8), 0},
        {"an address the index does not list", "大阪府", "株式会社", 0, "", 0},
    };
    for (const AddrCase& c : byAddress) {
        int engine = 0;
        NinSetZipCalls(scriptedEngine(engine));
        std::string list;
        EXPECT_EQ(GetZipFromAddr(c.address, list, c.company), c.count) << c.name;
        EXPECT_EQ(list.substr(0, c.list.size()), c.list) << c.name;
        // A company alone does not bring in the engine: for 大阪府 the dictionary finds nothing, and
        // the engine is not asked although a company is given.
        EXPECT_EQ(engine, c.engineCalls) << c.name;
    }
    NinSetZipCalls({});
}

TEST(PostalLookups, DamagedIndexIsNoDictionary)
{
    const recog_test::PostalIndexFile index(true);
    int engine = 0;
    NinSetZipCalls(scriptedEngine(engine));
    std::vector<std::string> none;
    std::string list;
    // The engine could answer here, yet its count stays 0: without a dictionary both lookups
    // return -1 and do not turn to it.
    EXPECT_EQ(GetAddrFromZip("100", none), -1);
    EXPECT_EQ(GetZipFromAddr("東京都千代田区千代田", list, ""), -1);
    EXPECT_EQ(engine, 0);
    NinSetZipCalls({});
}

} // namespace

#include "card/recognition/zipdialog.h"

namespace {

TEST_F(RecogView, PostalDialogWritesTheChoice)
{
    struct Case {
        const char* name;
        int16_t mode;
        bool damagedIndex;
        const char* zip;
        const char* addr;
        bool pressOk;
        const char* zipAfter;
        const char* addrAfter;
        int message;  // 0 none
        bool closedByItself;
    };
    // Mode 0 works on tab 0, which finds an address for a code, and mode 2 on tab 1, which finds a
    // code for an address. Tab 0 writes the code back as 100-0001 without the 〒, while tab 1
    // leaves the address as typed, blanks included.
    const Case cases[] = {
        {"tab 0: the address goes before the old text", 0, false, "〒100-0001", "ビル5F", true, "100-0001",
         "東京都千代田区千代田ビル5F", 0, false},
        {"tab 1: only the code is written", 2, false, "", " 東京都千代田区千代田 ", true, "100-0001",
         " 東京都千代田区千代田 ", 0, false},
        {"two digits: 7001, stays open", 0, false, "12", "x", false, "12", "x", 7001, false},
        {"no code for the address: 7002, closes", 2, false, "", "どこか", false, "", "どこか", 7002, true},
        {"damaged index, no dictionary: 7003, closes", 0, true, "100-0001", "x", false, "100-0001", "x", 7003, true},
    };
    kv::ui::testing::Driver driver;
    for (const Case& c : cases) {
        driver.messages().shown.clear();
        // Made anew in each pass, as one row needs the damaged file; its destructor clears the
        // path before the next pass sets it.
        const recog_test::PostalIndexFile index(c.damagedIndex);
        int engineCalls = 0;
        // The engine is reported as not available, so the dialog has the dictionary alone to
        // answer from.
        NinSetZipCalls(scriptedEngine(engineCalls, false));
        box(5).setText(c.zip);
        box(7).setText(c.addr);
        ZipConvMode = c.mode;
        ZipAddrWritten = 0;
        // Stays true unless the hook finds the dialog still open. The hook first handles events
        // several times, which gives a dialog that closes on its own the chance to do so before it
        // looks.
        bool closedByItself = true;
        setModalHook([&](Form& f) {
            for (int i = 0; i < 5; ++i)
                QApplication::processEvents();
            if (!f.isVisible())
                return;
            closedByItself = false;
            if (c.pressOk) {
                auto& list = f.get<ListBox>(c.mode & 2 ? "lstAddZip" : "lstZipAdd");
                // Tab 0 picks the one address of the code; tab 1 keeps the seven-digit code.
                if (!(c.mode & 2))
                    list.setListIndex(0);
                f.get<CommandButton>("cmdOK").fireClick();
            } else {
                f.get<CommandButton>("cmdCancel").fireClick();
            }
        });
        FrmZip_ShowModal();
        setModalHook(nullptr);
        EXPECT_EQ(box(5).text(), c.zipAfter) << c.name;
        EXPECT_EQ(box(7).text(), c.addrAfter) << c.name;
        EXPECT_EQ(closedByItself, c.closedByItself) << c.name;
        if (c.message) {
            ASSERT_EQ(driver.messages().shown.size(), 1u) << c.name;
            EXPECT_EQ(driver.messages().shown[0].text, ErrMsg_Lookup(int16_t(c.message)).text) << c.name;
        } else {
            EXPECT_TRUE(driver.messages().shown.empty()) << c.name;
        }
        // Tab 0 writes an address and tab 1 does not. 東京都千代田区千代田 has 3 + 4 + 3 = 10 characters, so
        // the caret stands behind the written address and in front of ビル5F.
        if (c.mode == 0 && c.pressOk) {
            EXPECT_EQ(ZipAddrWritten, 1) << c.name;
            EXPECT_EQ(ZipAddrField, 7) << c.name;
            EXPECT_EQ(ZipAddrCaret, 10) << c.name;
        }
    }
    NinSetZipCalls({});
}

} // namespace
