// The print dialog, the printer, paper and font choice, the preview window and the printer
// settings dialog under the offscreen driver, on PDF devices that each test sets up; and the
// output list's 印刷 from a card database to the printed labels.
#include "card/printing/prtforms.h"
#include "card/printing/tests/prtfixture.h"

#include "platform/print/printctl.h"
#include "platform/print/print.h"
#include "platform/profile/profile.h"
#include "platform/ui/forms/optionbutton.h"
#include "platform/ui/testing/driver.h"
#include "card/recognition/tests/postal_fixture.h"
#include "card/recognition/zipdialog.h"

#include <QTest>

#include <algorithm>
#include <functional>
#include <string_view>

namespace {

using namespace kv::ui::forms;
using kv::ui::testing::Driver;

// Drives the print windows the way a user does and checks the outcome in the shared PrintSettings
// record, the messages, the INI file and the PDFs written. A script for a window is registered
// with the driver before the call that opens it, because that call returns only once the window
// has closed. The Dialogs fixture starts from grids built in memory; FromOutputList starts from a
// card database and goes through the list window's menu. Settings, devices and the last messages
// outlive a single dialog, so tests reset them between cases where a leftover would count.
constexpr const char* kTestDevice = "Card Test PDF";

// The message number a shown text belongs to (5017 and 5018 begin with a text of their own).
int numberOf(const std::string& text)
{
    // Matching the end of the text lets a message with a text of its own in front still be
    // recognised. The first number that fits wins, and -1 stands for a text that belongs to none
    // of them, so an unexpected message makes the comparison fail.
    for (int n : {5001, 5002, 5003, 5010, 5011, 5012, 5014, 5016, 5017, 5019, 5110, 5111, 5112, 5120, 5121, 7001, 7002,
                  7003, 9999})
        if (std::string_view(text).ends_with(ErrMsg_Lookup(int16_t(n)).text))
            return n;
    return -1;
}

// Titles other than the three known ones get cells made of the title and the card number, so 会社 on
// the second card reads 会社2. Names repeat after three cards: the fourth is 青木一郎 again. The ids are
// the card numbers, and larger row counts serve the tests that need several pages.
PrintGrid cardGrid(std::vector<std::string> items, int rows = 3)
{
    PrintGrid g;
    g.titles = {"削", "番号"};
    for (auto& t : items)
        g.titles.push_back(t);
    const char* names[] = {"青木一郎", "井上二郎", "上田三郎"};
    for (int r = 0; r < rows; ++r) {
        std::vector<std::string> cells = {"", std::to_string(r + 1)};
        for (std::size_t k = 2; k < g.titles.size(); ++k) {
            const std::string& t = g.titles[k];
            cells.push_back(t == "名前"   ? std::string(names[r % 3])
                            : t == "〒"   ? "100-0001"
                            : t == "住所" ? "東京都千代田区千代田1-1"
                                          : t + std::to_string(r + 1));
        }
        g.cards.push_back(cells);
        g.ids.push_back(std::to_string(r + 1));
    }
    return g;
}

// Each test gets a fresh choice of printer and cleared results of the sub-dialogs. The devices a
// test adds are remembered by name and removed at its end, because the device list belongs to the
// process and would otherwise reach the next test.
class Dialogs : public PrintingTest {
protected:
    void SetUp() override
    {
        PrintingTest::SetUp();
        // Exactly the devices the test sets up: no CUPS queue of the machine, no built-in device.
        kv::print::setSystemDevicesListed(false);
        PrintSettings().PrtDevice = kTestDevice;
        PrtSetOk = 0;
        PrtHagakiPaper = 0;
    }
    void TearDown() override
    {
        for (const std::string& n : m_devices)
            kv::print::removeDevice(n);
        kv::print::setSystemDevicesListed(true);
        PrintingTest::TearDown();
    }
    // Takes a copy, since it fills in what the test left open: a PDF port and a file named after
    // the device in the test's home. A job on the device "Other" therefore ends in Other.pdf,
    // which tells the tests which printer was used.
    void device(kv::print::PrinterDevice d)
    {
        d.port = d.port.empty() ? "PDF:" : d.port;
        if (d.outputFile.empty())
            d.outputFile = m_home / (d.name + ".pdf");
        m_devices.push_back(d.name);
        kv::print::addDevice(d);
    }
    // Opens the print dialog over grid and runs script on it once it is up; false when the dialog
    // was never shown.
    bool withDialog(const PrintGrid& grid, std::function<void(Form&)> script)
    {
        bool shown = false;
        // The script runs inside FrmPrint_ShowModal. Afterwards the dialog is closed by its cancel
        // button so that the modal call can return, unless the script has already unloaded the
        // form. If the dialog closes before it is up, the script does not run and the result stays
        // false.
        m_driver.onModal("frmPrint_Main", [&](Form& f) {
            shown = true;
            script(f);
            if (f.loaded())
                f.get<CommandButton>("cmdPrt_Cansel").fireClick();
        });
        FrmPrint_ShowModal(grid, 0, 0);
        return shown;
    }
    static void choose(Form& f, int kind) { f.get<OptionButton>("Type1", kind).setValue(true); }
    static std::string text(Form& f, const char* name) { return f.get<TextBox>(name).text(); }
    // Gives the messages as numbers in the order shown, so one comparison checks count, order and
    // identity.
    std::vector<int> shown() const
    {
        std::vector<int> out;
        for (const std::string& t : m_messages->texts)
            out.push_back(numberOf(t));
        return out;
    }

    Driver m_driver;
    std::vector<std::string> m_devices;
};

// Sizes are compared in twips at 56.7 a millimetre, so 148 mm is 8391.6 and 147 mm is 8334.9: the
// match must be fine enough to tell postcards one millimetre apart. Orientation 1 expects width
// and height swapped, and a sheet whose shape contradicts its orientation has no postcard name.
TEST(PaperChoice, PostcardSheetsAndPaperNames)
{
    // Sheets in twips as the printer control reports them (width, height) for an orientation.
    const double p100 = 100 * 56.7, p148 = 148 * 56.7, p147 = 147 * 56.7;
    struct Case {
        double w, h;
        int orientation;
        const char* name;
    } sheets[] = {
        {p100, p148, 0, "はがき (100 x 148 mm)"}, {p148, p100, 1, "はがき (100 x 148 mm)"},
        {p100, p147, 0, "はがき (100 x 147 mm)"}, {p147, p100, 1, "はがき (100 x 147 mm)"},
        {p148, p100, 0, ""},                      // landscape sheet reported as portrait
        {p100, 150 * 56.7, 0, ""},                {210 * 56.7, 297 * 56.7, 0, ""},
    };
    for (const Case& c : sheets)
        EXPECT_EQ(PrtPostcardName(c.w, c.h, c.orientation), c.name) << c.w << "x" << c.h << " o" << c.orientation;
    // Codes without a name of their own, such as 42 and 70, give その他のサイズ, while 256 is named
    // although it lies far above the others.
    const std::pair<int, const char*> names[] = {{9, "A4 (210 x 297 mm)"},       {13, "B5 (182 x 257 mm)"},
                                                 {41, "ドイツ法務用ファンフォールド型封筒 - 8 1/2 x 13 in"},
                                                 {42, "その他のサイズ"},         {43, "はがき (100 x 148 mm)"},
                                                 {256, "ユーザー - ユーザー定義"}, {70, "その他のサイズ"}};
    for (const auto& [code, name] : names)
        EXPECT_EQ(PrtPaperSizeName(code), name) << code;
}

// Code 256 by itself only says user-defined, so the postcard name shown at load proves that the
// sheet's measurements were looked at. PrtHagakiPaper must agree with the message: 1 where the
// paper was recognised, 0 where choosing postcards brought up 5121.
TEST_F(Dialogs, PostcardPaperIsFoundByItsSheet)
{
    struct Case {
        const char* name;
        std::vector<int> papers;
        kv::print::PaperMm user;
        const char* size;            // shown at load
        std::vector<int> onPostcards; // messages when the postcard kind is chosen
    } cases[] = {
        {"user size 100 x 148", {256}, {100, 148}, "はがき (100 x 148 mm)", {}},
        {"user size 100 x 147", {256}, {100, 147}, "はがき (100 x 147 mm)", {}},
        {"A4 only", {9}, {210, 297}, "A4 (210 x 297 mm)", {5121}},
    };
    for (const Case& c : cases) {
        // The message list keeps growing over the cases, so each one starts with an empty list.
        m_messages->texts.clear();
        kv::print::PrinterDevice d;
        d.name = "Sheet";
        d.papers = c.papers;
        d.defaultPaper = c.papers.front();
        d.userPaper = c.user;
        device(d);
        PrintSettings().PrtDevice = "Sheet";
        withDialog(cardGrid({"名前", "〒", "住所"}), [&](Form& f) {
            EXPECT_EQ(text(f, "prt_size"), c.size) << c.name;
            choose(f, 2);
            EXPECT_EQ(shown(), c.onPostcards) << c.name;
            EXPECT_EQ(text(f, "prt_size"), c.size) << c.name;
            EXPECT_EQ(PrtHagakiPaper, c.onPostcards.empty() ? 1 : 0) << c.name;
        });
    }
}

TEST_F(Dialogs, LabelSheetFollowsTheOrientationsOfTheDevice)
{
    kv::print::PrinterDevice portraitOnly;
    portraitOnly.name = "Portrait";
    // A device without landscape cannot take GB863, which is printed on a turned sheet. This
    // drives both fallbacks below: at the choice of the label kind, and at a change of printer
    // while labels are chosen.
    portraitOnly.landscape = false;
    device(portraitOnly);

    // GB863 remembered on a portrait-only printer: the label kind falls back to GB861.
    PrintSettings().PrtDevice = "Portrait";
    PrintSettings().RabelType = 1;
    withDialog(cardGrid({"名前", "〒", "住所"}), [&](Form& f) {
        choose(f, 1);
        EXPECT_FALSE(f.get<OptionButton>("Rabel_Type", 1).enabled());
        EXPECT_TRUE(f.get<OptionButton>("Rabel_Type", 0).value());
        EXPECT_EQ(text(f, "prt_direct"), "縦");
        EXPECT_EQ(PrintSettings().PrtOrient, 0);
    });
    // The fallback is also stored in the record, not just shown, so the test has to ask for GB863
    // again before the next dialog.
    EXPECT_EQ(PrintSettings().RabelType, 0);

    // GB863 on a printer that takes landscape turns the sheet; the list kind gets its paper back.
    PrintSettings().PrtDevice = kTestDevice;
    PrintSettings().RabelType = 1;
    withDialog(cardGrid({"名前", "〒", "住所"}), [&](Form& f) {
        choose(f, 1);
        EXPECT_TRUE(f.get<OptionButton>("Rabel_Type", 1).value());
        EXPECT_EQ(text(f, "prt_direct"), "横");
        EXPECT_EQ(PrintSettings().PrtOrient, 1);
        f.get<OptionButton>("Rabel_Type", 0).setValue(true);
        EXPECT_EQ(text(f, "prt_direct"), "縦");
        // GB863 is chosen last, so the sheet is turned when the kind changes. The list kind must
        // then come back to portrait and A4, code 9, instead of inheriting the label's
        // orientation.
        f.get<OptionButton>("Rabel_Type", 1).setValue(true);
        choose(f, 0);
        EXPECT_EQ(text(f, "prt_direct"), "縦");
        EXPECT_EQ(PrintSettings().PrtOrient, 0);
        EXPECT_EQ(PrintSettings().PrtPaperSize, 9);
        // Labels, then a portrait-only printer chosen in the printer settings: GB861 only.
        choose(f, 1);
        // The printer is picked by its name, so the test does not depend on the order of the
        // device list. The script must be in place before cmdPrt_Set is clicked, because the
        // settings dialog runs inside that click.
        m_driver.onModal("frmPrtSet", [&](Form& d) {
            ComboBox& devices = d.get<ComboBox>("cboDevices");
            for (int i = 0; i < devices.listCount(); ++i)
                if (devices.list(i) == "Portrait")
                    devices.setListIndex(i);
            d.get<CommandButton>("btn_ok").fireClick();
        });
        f.get<CommandButton>("cmdPrt_Set").fireClick();
        EXPECT_EQ(text(f, "prt_name"), "Portrait");
        EXPECT_FALSE(f.get<OptionButton>("Rabel_Type", 1).enabled());
        EXPECT_TRUE(f.get<OptionButton>("Rabel_Type", 0).value());
        EXPECT_EQ(text(f, "prt_direct"), "縦");
    });
}

TEST_F(Dialogs, CopiesBoxTakesDigitsFrom1To999)
{
    kv::print::PrinterDevice single;
    single.name = "Single";
    // A device that makes one copy switches off the box and its spin button and brings the record
    // to 1.
    single.maxCopies = 1;
    device(single);
    PrintSettings().PrtDevice = "Single";
    withDialog(cardGrid({"名前"}), [&](Form& f) {
        EXPECT_EQ(text(f, "prt_Copies"), "1");
        EXPECT_FALSE(f.get<TextBox>("prt_Copies").enabled());
        EXPECT_FALSE(f.get<CommandButton>("SpinCopies", 0).enabled());
        EXPECT_EQ(PrintSettings().PrtCopies, 1);
    });

    PrintSettings().PrtDevice = kTestDevice;
    withDialog(cardGrid({"名前"}), [&](Form& f) {
        TextBox& box = f.get<TextBox>("prt_Copies");
        EXPECT_TRUE(box.enabled());
        // Leading digits count and the rest is dropped, so 12a becomes 12. Anything without a
        // usable number, including empty text, 0, a negative number and the full-width ７, becomes
        // 1. The correction happens as the text is set, and the record follows at once.
        const std::pair<const char*, const char*> typed[] = {
            {"", "1"}, {"0", "1"}, {"-5", "1"}, {"12a", "12"}, {"x", "1"}, {"７", "1"}, {"999", "999"}};
        for (const auto& [in, out] : typed) {
            box.setText(in);
            EXPECT_EQ(box.text(), out) << in;
            EXPECT_EQ(PrintSettings().PrtCopies, std::stoi(out)) << in;
        }
        // Button 0 counts up and button 1 down. At 999 and at 1 they leave the value where it is
        // instead of wrapping round.
        f.get<CommandButton>("SpinCopies", 0).fireClick();
        EXPECT_EQ(box.text(), "999");
        f.get<CommandButton>("SpinCopies", 1).fireClick();
        EXPECT_EQ(box.text(), "998");
        box.setText("1");
        f.get<CommandButton>("SpinCopies", 1).fireClick();
        EXPECT_EQ(box.text(), "1");
        EXPECT_EQ(PrintSettings().PrtCopies, 1);
    });
}

TEST_F(Dialogs, ChecksBeforeAJobRefuseWithTheirMessages)
{
    const std::vector<std::string> full = {"名前", "〒", "住所", "会社"}, noAddr = {"名前", "〒"}, none = {"会社"};
    struct Case {
        const char* name;
        std::vector<std::string> items;
        int kind;
        std::function<void(Form&)> setup;   // after the kind was chosen
        // One answer is given for each box, in the order shown. In the company case 5014 gets Yes,
        // 5111 gets OK and 5012 gets No, and it is this last No that stops the job.
        std::deque<int> answers;            // of the boxes Print shows
        std::vector<int> messages;          // shown by Print
        bool printed;
    };
    // Wraps a change of the record as a form script. The function is captured by copy, because the
    // wrapper is called long after this call has returned.
    auto set = [](auto fn) { return std::function<void(Form&)>([fn](Form&) { fn(PrintSettings()); }); };
    // The position 15 lies inside the -20 to 20 that PrtIniGet accepts but outside GB861's
    // horizontal -18 to 14, so the check before printing must know the label sheet. Where a case
    // gives Yes to each question, the job goes on in spite of the warnings.
    const Case cases[] = {
        {"list kind", full, 0, nullptr, {}, {}, true},
        {"no paper", full, 0, set([](PrintSettingsRecord& s) { s.PrtPaperSize = 0; }), {}, {5016}, false},
        {"position outside GB861", full, 1, set([](PrintSettingsRecord& s) { s.PrtPosH = 15; }), {}, {5017}, false},
        {"labels on postcard paper", full, 1, set([](PrintSettingsRecord& s) { s.PrtPaperSize = 43; }), {}, {5120}, false},
        {"labels without items", none, 1, nullptr, {}, {5011}, false},
        {"card images without items", none, 3, nullptr, {}, {5011}, false},
        {"sender 2 not defined", full, 2, nullptr, {}, {5010}, false},
        {"no address column, No", noAddr, 2, nullptr, {IDNO}, {5014}, false},
        {"no address column, Yes; A4, Yes", noAddr, 2, nullptr, {IDYES, IDYES}, {5014, 5012}, true},
        {"company option without its column", noAddr, 2, [](Form& f) { f.get<CheckBox>("Hgk_Comp").setValue(1); },
         {IDYES, IDOK, IDNO}, {5014, 5111, 5012}, false},
        {"A4 for postcards, No", full, 2, nullptr, {IDNO}, {5012}, false},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // An earlier case may have printed to the same file; it is removed so that its existence
        // speaks for this case alone.
        fs::remove(pdfFile(), ec);
        PrintSettings().PrtPosH = 0;
        // The position case leaves 15 in the record, and closing the dialog saves it. Resetting
        // the record alone would not help, as the load would bring 15 back from the INI file.
        PrtIniSave();   // the dialog reads the position back at load
        // A sender chosen at the last opening stands selected without its dialog.
        PrintSettings().HagakiUser = c.name == std::string("sender 2 not defined") ? 2 : 0;
        withDialog(cardGrid(c.items), [&](Form& f) {
            choose(f, c.kind);
            if (c.setup)
                c.setup(f);
            // Choosing postcards on A4 paper can already show 5121, so the list is emptied after
            // the kind and setup steps; what remains comes from Print.
            m_messages->texts.clear();
            m_messages->answers = c.answers;
            f.get<CommandButton>("cmdPrt_Print").fireClick();
            EXPECT_EQ(shown(), c.messages) << c.name;
            if (c.messages == std::vector<int>{5017}) {
                EXPECT_EQ(m_messages->texts[0],
                          "ラベルGB861は水平方向（-18～14）、垂直方向（-18～20）の範囲で印字位置を調整してください。");
            }
            EXPECT_EQ(PrintSettings().PreviewHidden, 0) << c.name;
            // Answers left over must not reach a box that closing the dialog might show.
            m_messages->answers.clear();
        });
        EXPECT_EQ(fs::exists(pdfFile()), c.printed) << c.name;
    }
}

// Walks the kinds in an order that begins away from the list kind, whose panel is already up at
// load, and returns to it last. Each step checks all four panels, so a panel left visible from the
// kind before is noticed. The sender button stays off on postcards as long as no sender is chosen.
TEST_F(Dialogs, KindPanelsAndTheirButtons)
{
    struct Case {
        int kind;
        const char* panel;
        bool font, item, pos, user;
    } cases[] = {
        {3, "prt_type4", false, false, false, false},
        {1, "prt_type2", true, true, true, false},
        {2, "prt_type3", true, false, true, false},
        {0, "prt_type1", true, false, false, false},
    };
    withDialog(cardGrid({"名前", "〒", "住所", "部署"}), [&](Form& f) {
        EXPECT_TRUE(f.get<PictureBox>("prt_type1").visible());
        EXPECT_EQ(text(f, "prt_Copies"), "1");
        EXPECT_EQ(f.get<ComboBox>("Rabel_List").listCount(), 6);
        // Both boxes are checked before the postcard kind is first chosen, so the later checks can
        // tell a box cleared for want of its column from one that was unchecked all along.
        f.get<CheckBox>("Hgk_Comp").setValue(1);
        f.get<CheckBox>("Hgk_Post").setValue(1);
        for (const Case& c : cases) {
            choose(f, c.kind);
            for (const char* panel : {"prt_type1", "prt_type2", "prt_type3", "prt_type4"})
                EXPECT_EQ(f.get<PictureBox>(panel).visible(), panel == std::string(c.panel)) << c.kind << panel;
            EXPECT_EQ(f.get<CommandButton>("cmdPrt_Font").enabled(), c.font) << c.kind;
            EXPECT_EQ(f.get<CommandButton>("cmdPrt_Item").enabled(), c.item) << c.kind;
            EXPECT_EQ(f.get<CommandButton>("cmdPrt_Pos").enabled(), c.pos) << c.kind;
            EXPECT_EQ(f.get<CommandButton>("cmdPrt_User").enabled(), c.user) << c.kind;
        }
        // Postcards without a 会社 column: its box is unchecked and off; 部署 keeps its check.
        choose(f, 2);
        EXPECT_FALSE(f.get<CheckBox>("Hgk_Comp").enabled());
        EXPECT_EQ(f.get<CheckBox>("Hgk_Comp").value(), 0);
        EXPECT_TRUE(f.get<CheckBox>("Hgk_Post").enabled());
        EXPECT_EQ(f.get<CheckBox>("Hgk_Post").value(), 1);
        // Picking a sender that is not defined opens the sender settings at once.
        bool senders = false;
        m_driver.onModal("frmPrtUser", [&](Form& u) {
            senders = true;
            // The sender list of the print dialog begins with なし, so its entry 2 is the second
            // sender, which is index 1 in the sender dialog.
            EXPECT_EQ(u.get<ComboBox>("Combo_user").listIndex(), 1);
            u.get<TextBox>("ctxt_name").setText("鈴木");
            u.get<CommandButton>("btn_ok").fireClick();
        });
        f.get<ComboBox>("Hagaki_User").setListIndex(2);
        EXPECT_TRUE(senders);
        // The new name replaces the placeholder in the open dialog as soon as the sender dialog
        // closes with OK.
        EXPECT_EQ(f.get<ComboBox>("Hagaki_User").text(), "鈴木");
        EXPECT_TRUE(f.get<CommandButton>("cmdPrt_User").enabled());
    });
    EXPECT_EQ(PrintSettings().HgkComp, 0);
    EXPECT_EQ(PrintSettings().HgkPost, 1);
    EXPECT_EQ(PrintSettings().HagakiUser, 2);
}

TEST_F(Dialogs, HelpOfEveryPrintWindow)
{
    // Each window's help: its button, or F1 without Shift (consumed).
    struct Case {
        const char* form;
        const char* opener;   // the print dialog's button that opens it
        const char* help;
        DWORD context;
    } cases[] = {
        {"frmPrint_Main", nullptr, "cmdPrt_Help", 48080},
        {"frmPrtSet", "cmdPrt_Set", "btn_help", 48130},
        {"frmPrtItem", "cmdPrt_Item", "cmdHelp", 48230},
        {"frmPrtPos", "cmdPrt_Pos", "btn_help", 48240},
        {"frmPrtUser", "cmdPrt_User", "btn_help", 48250},
    };
    // A sender stands chosen from the start, because the sender button is off without one and its
    // window could not be opened.
    PrintSettings().HagakiUser = 1;
    for (const Case& c : cases) {
        m_driver.help().shown.clear();
        withDialog(cardGrid({"名前", "〒", "住所"}), [&](Form& f) {
            auto check = [&](Form& w) {
                w.get<CommandButton>(c.help).fireClick();
                // Three actions follow each other, but two help requests are expected: the button
                // and plain F1. Shift+F1 in the middle must add none.
                m_driver.key(w.get<CommandButton>(c.help), Qt::Key_F1, Qt::ShiftModifier);
                m_driver.key(w.get<CommandButton>(c.help), Qt::Key_F1);
                // A sub-window has to be unloaded here so that its modal call returns. The print
                // dialog itself is left to withDialog, which closes it after the script.
                if (w.loaded() && &w != &f)
                    w.unload();
            };
            if (!c.opener)
                return check(f);
            // The sender button needs the postcard kind; the item and position buttons need the
            // label kind.
            choose(f, std::string(c.opener) == "cmdPrt_User" ? 2 : 1);
            m_driver.onModal(c.form, check);
            f.get<CommandButton>(c.opener).fireClick();
        });
        ASSERT_EQ(m_driver.help().shown.size(), 2u) << c.form;
        EXPECT_EQ(m_driver.help().shown[0].context, c.context) << c.form;
        EXPECT_EQ(m_driver.help().shown[1].context, c.context) << c.form;
    }
    // The postal-code conversion: one topic per tab.
    const recog_test::PostalIndexFile index;
    m_driver.help().shown.clear();
    // These globals are what the postal-code window starts from: an address and no code. Going to
    // the second tab must list exactly one match for it, and the help topic must change with the
    // tab.
    ZipConvMode = 0;
    PZipYubin = "";
    PZipAddr = "東京都千代田区千代田";
    m_driver.onModal("frmPZip_Main", [&](Form& z) {
        z.get<CommandButton>("cmdHelp").fireClick();
        z.get<TabStrip>("tabZip").setSelectedTab(1);
        EXPECT_EQ(z.get<ListBox>("lstAddZip").listCount(), 1);
        z.get<CommandButton>("cmdHelp").fireClick();
        z.unload();
    });
    FrmPZip_ShowModal();
    ASSERT_EQ(m_driver.help().shown.size(), 2u);
    EXPECT_EQ(m_driver.help().shown[0].context, 48160u);
    EXPECT_EQ(m_driver.help().shown[1].context, 48170u);
}

TEST_F(Dialogs, TitlesSendersAndTheIniAtClose)
{
    PrintSettingsRecord& s = PrintSettings();
    s.UserFlag = {1, 0, 1};
    s.UserName[0] = "佐藤";
    // A name without its flag is saved as empty text, so the dialog shows the placeholder ユーザ２ for
    // it. The third sender is defined but nameless and gets a placeholder as well.
    s.UserName[1] = "鈴木";   // not defined
    s.UserName[2] = "";       // defined without a name
    s.PrtPosH = 3;
    PrtIniSave();   // what the dialog reads at load
    // The record is changed after the save, so finding 3 in the INI file at the end proves that
    // the dialog loaded the stored value and wrote it back, not the 0 set here.
    s.PrtPosH = 0;
    std::string title;
    for (int i = 0; i < 64; ++i)
        title += "漢";
    withDialog(cardGrid({"名前"}), [&](Form& f) {
        ComboBox& users = f.get<ComboBox>("Hagaki_User");
        std::vector<std::string> entries;
        for (int i = 0; i < users.listCount(); ++i)
            entries.push_back(users.list(i));
        EXPECT_EQ(entries, (std::vector<std::string>{"なし", "佐藤", "ユーザ２", "ユーザ３"}));
        f.get<TextBox>("List_Title").setText(title);
        f.get<TextBox>("Image_Title").setText("");
        choose(f, 1);   // a kind change saves the controls
        // The title is cut to 32 characters, and 漢 takes 3 bytes in UTF-8, so 96 of its 192 bytes
        // remain. The recorded length of the first save is still that of the typed text, 64.
        EXPECT_EQ(text(f, "List_Title"), title.substr(0, 32 * 3));
        EXPECT_EQ(PrintSettings().ListTitleLen, 64);
        choose(f, 0);
        EXPECT_EQ(text(f, "List_Title"), title.substr(0, 32 * 3));
    });
    // The reference s is the live record, so it shows what the dialog stored without being fetched
    // again.
    EXPECT_EQ(s.ListTitle, title.substr(0, 32 * 3));
    EXPECT_EQ(s.ListTitleLen, 32);   // the box held the cut title at the last save
    EXPECT_EQ(s.ImageTitle, "");
    EXPECT_EQ(s.ImageTitleLen, 0);
    (void)kv::profile::flush();
    // The flush just before makes sure that the values are looked up in the file and not missed
    // because a write was still pending.
    EXPECT_EQ(kv::profile::find(iniFile(), "PRINTPOS", "HORIZON"), "3");
    EXPECT_EQ(kv::profile::find(iniFile(), "USERINF", "U1FLAG"), "1");

    // Reopened in the same run: the list kind again, the title as it was left.
    withDialog(cardGrid({"名前"}), [&](Form& f) {
        EXPECT_TRUE(f.get<OptionButton>("Type1", 0).value());
        EXPECT_EQ(text(f, "List_Title"), title.substr(0, 32 * 3));
    });
}

TEST_F(Dialogs, NoPrinterClosesUnseenAndStillSaves)
{
    // With the system's devices hidden and the test device gone, no printer is left to open the
    // dialog on.
    kv::print::removeDevice(kTestDevice);
    PrintSettings().PrtDevice.clear();
    // Without a file at the start, the values found at the end must come from this one closing.
    ASSERT_FALSE(fs::exists(iniFile()));
    EXPECT_FALSE(withDialog(cardGrid({"名前"}), [](Form&) {}));
    EXPECT_EQ(shown(), std::vector<int>{5003});
    (void)kv::profile::flush();
    // The values are the defaults PrtIniGet makes of missing keys: a position of 0, but a font
    // size of 8, because 0 lies outside 8 to 24. A load that stopped before reading the settings
    // would risk saving something else.
    EXPECT_EQ(kv::profile::find(iniFile(), "PRINTPOS", "VIRTICAL"), "0");
    EXPECT_EQ(kv::profile::find(iniFile(), "PRINTINF", "FONTSIZE"), "8");
}

TEST_F(Dialogs, PrintIsUnseenAndPreviewShowsTheDocument)
{
    // Forty cards are enough to fill more than one page, which the last check confirms; with a
    // single page the indicator could be right by chance.
    const PrintGrid grid = cardGrid({"名前", "住所"}, 40);
    int previews = 0;
    std::string indicator;
    withDialog(grid, [&](Form& f) {
        f.get<CommandButton>("cmdPrt_Print").fireClick();
        EXPECT_EQ(PrintSettings().PreviewHidden, 0);
        // The script is registered after Print has run, so the one preview counted belongs to the
        // Preview button.
        m_driver.onModal("frmPreview", [&](Form& p) {
            ++previews;
            indicator = p.get<TextBox>("Text2").text();
            p.get<CommandButton>("btnClose").fireClick();
        });
        f.get<CommandButton>("cmdPrt_Preview").fireClick();
    });
    EXPECT_EQ(previews, 1);
    ASSERT_TRUE(fs::exists(pdfFile()));
    // The window's page count must match the PDF that Print wrote before it, so preview and print
    // have to lay out the same document.
    EXPECT_EQ(indicator, "1/" + std::to_string(pdfPages(pdfFile())));
    EXPECT_GT(pdfPages(pdfFile()), 1);
}

TEST_F(Dialogs, FontDialogTakesSizesBetween8And24)
{
    withDialog(cardGrid({"名前"}), [&](Form& f) {
        kv::ui::FontChoice big;
        big.faceName = "ＭＳ ゴシック";
        // Lies above the offered maximum on purpose: the dialog must bring an answer of 30 down to
        // 24 itself and not rely on the font dialog to keep to its range.
        big.pointSize = 30;
        big.bold = true;
        m_driver.dialogs().answerFont(big);
        f.get<CommandButton>("cmdPrt_Font").fireClick();
        EXPECT_EQ(text(f, "prt_FontType"), "ＭＳ ゴシック");
        EXPECT_EQ(text(f, "prt_FontSize"), "24");
        // No answer stands for a cancelled dialog, which must leave the font alone. The second
        // request still opens on 24, the size taken over and not the 30 that was answered.
        m_driver.dialogs().answerFont(std::nullopt);
        f.get<CommandButton>("cmdPrt_Font").fireClick();
        EXPECT_EQ(text(f, "prt_FontSize"), "24");
    });
    const auto& requests = m_driver.dialogs().fontRequests;
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].minSize, 8);
    EXPECT_EQ(requests[0].maxSize, 24);
    EXPECT_TRUE(requests[0].fixedPitchOnly && requests[0].scalableOnly);
    EXPECT_EQ(requests[1].initial.pointSize, 24);
    EXPECT_EQ(PrintSettings().PrtFontSize, 24);
    EXPECT_NE(PrintSettings().PrtFontBold, 0);
    EXPECT_TRUE(m_messages->texts.empty());
}

// ﾌｫﾝﾄ設定 in the layer's own font dialog: it opens on the stored print font (shown as the face
// standing in for it), offers the Japanese faces although only fixed-pitch faces are asked for,
// lists only the sizes 8 to 24, and OK without a change keeps the stored name and size.
TEST_F(Dialogs, FontButtonOpensTheFontDialogOnTheStoredFont)
{
    // The print font as a first start stores it: ＭＳ 明朝, 8 points.
    kv::ui::testing::RealFontDialog dialog;
    withDialog(cardGrid({"名前"}), [&](Form& f) {
        // The answer is prepared before the click, because the font dialog runs inside the mouse
        // event and nothing after the click would be reached in time.
        dialog.answer();
        QTest::mouseClick(f.get<CommandButton>("cmdPrt_Font").widget(), Qt::LeftButton);
        EXPECT_EQ(text(f, "prt_FontType"), "ＭＳ 明朝");
        EXPECT_EQ(text(f, "prt_FontSize"), "8");
    });
    ASSERT_TRUE(dialog.opened());
    // The dialog shows the installed face, but OK must not write that name back: the setting keeps
    // ＭＳ 明朝, as the checks at the end confirm.
    EXPECT_EQ(dialog.seen->family, "IPAMincho");
    EXPECT_TRUE(std::any_of(dialog.seen->families.begin(), dialog.seen->families.end(), kv::ui::testing::isJapaneseFace));
    EXPECT_EQ(dialog.seen->sizes, (std::vector<std::string>{"8", "9", "10", "11", "12", "14", "16", "18", "20", "22", "24"}));
    EXPECT_EQ(dialog.seen->size, "8");
    EXPECT_FALSE(dialog.seen->colourOffered);
    EXPECT_EQ(PrintSettings().PrtFontName, "ＭＳ 明朝");
    EXPECT_EQ(PrintSettings().PrtFontSize, 8);
}

// ---- the preview window ------------------------------------------------------------------------

TEST_F(Dialogs, PreviewPagesZoomsAndKeepsItsSize)
{
    // The preview is opened directly here, without the print dialog before it, so the test sets
    // the column roles itself.
    TitleNum(cardGrid({"名前"}));
    PrintSettings().PrtPaperSize = 9;
    struct Step {
        const char* button;
        int page;   // 0: the last page, -1: the one before it
        bool first, previous, next, last;
    };
    // The steps go from the first page to the second, the last, the one before it and back to the
    // first. At both ends two buttons go off: first and previous on page 1, next and last on the
    // final page.
    const Step steps[] = {
        {nullptr, 1, false, false, true, true}, {"btnPage2", 2, true, true, true, true},
        {"btnPage4", 0, true, true, false, false}, {"btnPage1", -1, true, true, true, true},
        {"btnPage3", 1, false, false, true, true},
    };
    const PrintGrid grid = cardGrid({"名前"}, 40);
    int pages = 0;
    bool ran = false;
    m_driver.onModal("frmPreview", [&](Form& p) {
        ran = true;
        auto enabled = [&](const char* b) { return p.get<CommandButton>(b).enabled(); };
        const std::string atLoad = p.get<TextBox>("Text2").text();
        // Takes the number after the slash, so 1/5 gives 5.
        pages = std::stoi(atLoad.substr(atLoad.find('/') + 1));
        // With two pages, page 2 would already be the last and the page before the last would be
        // the first, so the expected button states need at least three.
        ASSERT_GE(pages, 3);
        for (const Step& s : steps) {
            if (s.button)
                p.get<CommandButton>(s.button).fireClick();
            // Steps 0 and -1 count from the end: with 5 pages they mean pages 5 and 4.
            const int page = s.page > 0 ? s.page : pages + s.page;
            const std::string indicator = std::to_string(page) + "/" + std::to_string(pages);
            EXPECT_EQ(p.get<TextBox>("Text2").text(), indicator) << (s.button ? s.button : "load");
            EXPECT_EQ(enabled("btnPage3"), s.first) << indicator;
            EXPECT_EQ(enabled("btnPage1"), s.previous) << indicator;
            EXPECT_EQ(enabled("btnPage2"), s.next) << indicator;
            EXPECT_EQ(enabled("btnPage4"), s.last) << indicator;
        }
        // Zoom 50 to 25 in one step; 25 to 200 in seven.
        p.get<CommandButton>("btnSmall").fireClick();
        EXPECT_FALSE(enabled("btnSmall"));
        // Each of the seven steps needs the larger button on beforehand, and after the seventh it
        // must be off, so the number of zoom levels is fixed from both sides.
        for (int i = 0; i < 7; ++i) {
            EXPECT_TRUE(enabled("btnLarge")) << i;
            p.get<CommandButton>("btnLarge").fireClick();
            EXPECT_TRUE(enabled("btnSmall")) << i;
        }
        EXPECT_FALSE(enabled("btnLarge"));
        // Smaller than at load snaps back; larger grows the document's place alike.
        const int w = p.scaleWidth(), h = p.scaleHeight();
        Control& pane = p.get<Control>("vsPrinter1");
        // The pane is measured before the window grows, as it must gain the same 40 and 30 as the
        // window rather than reach a particular size.
        const int pw = pane.width(), ph = pane.height();
        p.setClientSize(w - 100, h - 50);
        EXPECT_EQ(p.scaleWidth(), w);
        EXPECT_EQ(p.scaleHeight(), h);
        p.setClientSize(w + 40, h + 30);
        EXPECT_EQ(pane.width(), pw + 40);
        EXPECT_EQ(pane.height(), ph + 30);
        // Shift+F1 is no help; F1 is; Enter prints; Esc closes.
        m_driver.key(p.get<CommandButton>("btnClose"), Qt::Key_F1, Qt::ShiftModifier);
        EXPECT_TRUE(m_driver.help().shown.empty());
        m_driver.key(p.get<CommandButton>("btnClose"), Qt::Key_F1);
        ASSERT_EQ(m_driver.help().shown.size(), 1u);
        EXPECT_EQ(m_driver.help().shown[0].context, 48220u);
        // Neither paging, zooming nor help may have printed anything; the file appears with Enter.
        // The window stays open after that, and it takes Esc to unload it.
        EXPECT_FALSE(fs::exists(pdfFile()));
        m_driver.key(p.get<CommandButton>("btnClose"), Qt::Key_Return);
        EXPECT_TRUE(fs::exists(pdfFile()));
        m_driver.key(p.get<CommandButton>("btnClose"), Qt::Key_Escape);
        EXPECT_FALSE(p.loaded());
    });
    PrintSettings().PrtDevice = kTestDevice;
    FrmPreview_ShowModal(grid, 0, 0);
    EXPECT_TRUE(ran);
    // The printed file has as many pages as the indicator showed at load, although the job was
    // started from the window at another zoom.
    EXPECT_EQ(pdfPages(pdfFile()), pages);
}

TEST_F(Dialogs, PreviewPaperCodesPrintModeAndMissingImages)
{
    kv::print::PrinterDevice user;
    user.name = "User";
    user.papers = {9, 256};
    // In points, 100 x 148 mm is about 283.5 x 419.5, clearly apart from A4, so the page size in
    // the file shows whether the user size reached the job.
    user.userPaper = {100, 148};
    device(user);
    const PrintGrid grid = cardGrid({"名前"});
    TitleNum(grid);
    struct Case {
        const char* name;
        int kind, paper;
        std::vector<int> messages;
        const char* pageSize;   // pdfinfo's, nullptr: no file
    } cases[] = {
        {"user size applied", 0, 256, {}, "284 x 419 pts"},
        {"257 refused, the job goes on", 0, 257, {5001}, "595 x 842 pts"},
        {"card images without image files", 3, 9, {5112}, nullptr},
    };
    for (const Case& c : cases) {
        m_messages->texts.clear();
        const fs::path out = m_home / "User.pdf";
        std::error_code ec;
        fs::remove(out, ec);
        PrintSettingsRecord& s = PrintSettings();
        s.PrtDevice = "User";
        s.PrtKind = int16_t(c.kind);
        s.PrtPaperSize = int16_t(c.paper);
        s.PrtItemIds = {1};
        s.PrtItemCount = 1;
        // The two list cases run in print mode. The image case asks for a visible preview, yet it
        // must close unseen as well, because there is nothing to show.
        s.PreviewHidden = c.kind == 3 ? 0 : 1;
        int seen = 0;
        m_driver.onModal("frmPreview", [&](Form& p) {
            ++seen;
            p.unload();
        });
        FrmPreview_ShowModal(grid, 0, 0);
        EXPECT_EQ(seen, 0) << c.name;   // print mode, and nothing to show, close unseen
        // In the image case the flag started at 0, so the window itself has to set it when it
        // gives up without showing anything.
        EXPECT_EQ(s.PreviewHidden, 1) << c.name;
        EXPECT_EQ(shown(), c.messages) << c.name;
        if (c.pageSize) {
            std::string info;
            kv::testing::runProgram({"pdfinfo", out.string()}, &info);
            EXPECT_NE(info.find(c.pageSize), std::string::npos) << c.name << "\n" << info;
        } else {
            EXPECT_FALSE(fs::exists(out)) << c.name;
        }
    }
}

// ---- the printer settings dialog ---------------------------------------------------------------

TEST_F(Dialogs, PrinterSettingsOffersWhatTheDeviceSupports)
{
    kv::print::PrinterDevice hagaki;
    hagaki.name = "Hagaki";
    hagaki.papers = {9, 43};
    device(hagaki);
    kv::print::PrinterDevice b5;
    b5.name = "B5";
    // Code 5 is listed second here and 13 is the default, yet the dialog starts on Legal, the
    // lower code. The combo box therefore follows an order of its own and not that of the device.
    b5.papers = {13, 5};
    b5.defaultPaper = 13;
    b5.landscape = false;
    device(b5);

    std::vector<std::string> papers, devices;
    bool stayed = false;
    withDialog(cardGrid({"名前", "〒", "住所"}), [&](Form& f) {
        // The label kind is chosen first because the refusal of B5 depends on it: OK with that
        // paper shows 5120.
        choose(f, 1);
        m_driver.onModal("frmPrtSet", [&](Form& d) {
            ComboBox& dev = d.get<ComboBox>("cboDevices");
            for (int i = 0; i < dev.listCount(); ++i)
                devices.push_back(dev.list(i));
            EXPECT_EQ(dev.text(), kTestDevice);
            EXPECT_TRUE(dev.enabled());
            // Devices are listed in the order they were added after the test device, so 1 is
            // Hagaki and 2 is B5; the device list is compared in full at the end.
            dev.setListIndex(1);   // Hagaki
            ComboBox& sizes = d.get<ComboBox>("cboPaperSizes");
            for (int i = 0; i < sizes.listCount(); ++i)
                papers.push_back(sizes.list(i));
            // A printer without the current size starts on the first size it offers.
            dev.setListIndex(2);
            EXPECT_EQ(sizes.text(), "Legal (8.5 x 14 ｲﾝﾁ)");
            for (int i = 0; i < sizes.listCount(); ++i)
                if (sizes.list(i) == "B5 (182 x 257 mm)")
                    sizes.setListIndex(i);
            m_messages->texts.clear();
            d.get<CommandButton>("btn_ok").fireClick();
            EXPECT_EQ(shown(), std::vector<int>{5120});
            // Noted after the refusal and before the cancel button, since a refused OK must leave
            // the dialog open for another choice.
            stayed = d.loaded();
            d.get<CommandButton>("btn_can").fireClick();
        });
        f.get<CommandButton>("cmdPrt_Set").fireClick();
        // Cancelling after the device was switched twice must leave no trace: the flag stays 0,
        // and the dialog and the record keep the first printer.
        EXPECT_EQ(PrtSetOk, 0);
        EXPECT_EQ(text(f, "prt_name"), kTestDevice);
    });
    EXPECT_EQ(devices, (std::vector<std::string>{kTestDevice, "Hagaki", "B5"}));
    EXPECT_EQ(papers, (std::vector<std::string>{"A4 (210 x 297 mm)", "はがき (100 x 148 mm)"}));
    EXPECT_TRUE(stayed);
    EXPECT_EQ(PrintSettings().PrtDevice, kTestDevice);
}

TEST_F(Dialogs, ChosenPrinterPrintsTheJobsOfTheRun)
{
    const PrintGrid grid = cardGrid({"名前"});
    // The one printer of the machine stands chosen and cannot be changed.
    withDialog(grid, [&](Form& f) {
        m_driver.onModal("frmPrtSet", [&](Form& d) {
            EXPECT_EQ(d.get<ComboBox>("cboDevices").text(), kTestDevice);
            EXPECT_FALSE(d.get<ComboBox>("cboDevices").enabled());
            d.get<CommandButton>("btn_can").fireClick();
        });
        f.get<CommandButton>("cmdPrt_Set").fireClick();
    });
    kv::print::PrinterDevice other;
    other.name = "Other";
    other.papers = {9};
    device(other);
    withDialog(grid, [&](Form& f) {
        m_driver.onModal("frmPrtSet", [&](Form& d) {
            d.get<ComboBox>("cboDevices").setListIndex(1);
            // Index 1 is landscape, as the print dialog's 横 confirms after OK.
            d.get<ComboBox>("cboOrientation").setListIndex(1);
            d.get<CommandButton>("btn_ok").fireClick();
        });
        f.get<CommandButton>("cmdPrt_Set").fireClick();
        EXPECT_EQ(PrtSetOk, 1);
        EXPECT_EQ(text(f, "prt_name"), "Other");
        EXPECT_EQ(text(f, "prt_direct"), "横");
    });
    // The next opening keeps the printer, and its Print comes from it.
    withDialog(grid, [&](Form& f) {
        EXPECT_EQ(text(f, "prt_name"), "Other");
        f.get<CommandButton>("cmdPrt_Print").fireClick();
    });
    // Both files are checked, so a job that went to the former printer as well would also be
    // found.
    EXPECT_TRUE(fs::exists(m_home / "Other.pdf"));
    EXPECT_FALSE(fs::exists(pdfFile()));

    // A printer that is gone gives way to the default printer the control starts on.
    kv::print::removeDevice("Other");
    kv::print::setSystemDevicesListed(true);
    // Which printer takes over depends on the machine, so the test only requires that the removed
    // one is no longer shown.
    withDialog(grid, [&](Form& f) { EXPECT_NE(text(f, "prt_name"), "Other"); });
}

} // namespace

// ---- from the output list ----------------------------------------------------------------------

#include "card/database/kpdb_base.h"
#include "card/database/kpdb_query.h"
#include "card/database/tests/kpdb_fixture.h"
#include "card/frame/koumoku.h"
#include "card/frame/settings.h"
#include "card/mainwindow/entries.h"
#include "card/output/frmlstkanri.h"
#include "card/output/lstmodel.h"
#include "card/output/outlistmodel.h"

namespace {

// Sets up the whole way from a card database to a printed page: three cards, a list of three
// columns, a finished query, a PDF device and the print command joined to the list window. Global
// settings that the tests change are saved first and restored at the end, because other tests in
// the process share them.
class FromOutputList : public OpenDbTest {
protected:
    void SetUp() override
    {
        OpenDbTest::SetUp();
        openWith("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 〒, 住所, 更新日) VALUES"
                 " (11, 1, '青木一郎', '100-0001', '東京都千代田区千代田1-1', '2001.01.01'),"
                 " (12, 1, '井上二郎', '100-0005', '東京都千代田区丸の内2-2', '2001.01.01'),"
                 " (13, 1, '上田三郎', '100-0001', '東京都千代田区千代田3-3', '2001.01.01');");
        m_savedList = KpcardIni.LstList;
        KpcardIni.LstList = KoumokuList{};
        KpcardIni.LstList.Count = 3;
        KpcardIni.LstList.Item[0] = 0;   // 名前
        KpcardIni.LstList.Item[1] = 5;   // 〒
        KpcardIni.LstList.Item[2] = 7;   // 住所
        LstCondWork = KpSearchCond{};
        std::string sql;
        KpDbMakeSql(sql, LstCondWork, "名刺ID", -1, "", -1);
        // The list window takes its cards from this query slot, so the query has to have run
        // before the window is loaded. A test that adds a card afterwards must run it again.
        ASSERT_EQ(KpDbQuery(MainDb, OutputQuerySlot, sql), 0);
        m_savedIni = IniFilePath;
        // Closing the print dialog writes the INI file, so the path is turned to the test's own
        // directory before any dialog opens.
        IniFilePath = path("KVPROCD.INI");
        PrintSettings() = PrintSettingsRecord{};
        ResetListLayout();
        kv::print::setSystemDevicesListed(false);
        kv::print::PrinterDevice d;
        d.name = "Labels PDF";
        d.port = "PDF:";
        d.papers = {9};
        d.outputFile = path("labels.pdf");
        kv::print::addDevice(d);
        PrintSettings().PrtDevice = d.name;
        // Joins the print dialog to the list window's print command; TearDown takes the link away
        // again by setting it to null.
        PrintInstallOutputList();
    }
    void TearDown() override
    {
        FrmLstkanri_SetPrint(nullptr);
        kv::print::removeDevice("Labels PDF");
        kv::print::setSystemDevicesListed(true);
        OutputListModel() = {};
        KpcardIni.LstList = m_savedList;
        IniFilePath = m_savedIni;
        OpenDbTest::TearDown();
    }
    Driver m_driver;
    KoumokuList m_savedList;
    std::string m_savedIni;
};

TEST_F(FromOutputList, PrintCommandPrintsLabelsOfTheCards)
{
    FrmLstkanri_Main list;
    list.load();
    list.show();
    bool dialog = false;
    m_driver.onModal("frmPrint_Main", [&](Form& f) {
        dialog = true;
        f.get<OptionButton>("Type1", 1).setValue(true);
        f.get<CommandButton>("cmdPrt_Print").fireClick();
        f.get<CommandButton>("cmdPrt_Cansel").fireClick();
    });
    // The click returns after the print dialog has closed, so everything the script did is
    // complete here. The menu entry must be usable again afterwards.
    ASSERT_TRUE(m_driver.clickMenu(list, "mnuLst_F_Print"));
    EXPECT_TRUE(dialog);
    EXPECT_TRUE(list.get<Menu>("mnuLst_F_Print").enabled());
    list.unload();
    // The one message is the print's end, naming the file the pages went to.
    ASSERT_EQ(m_driver.messages().shown.size(), 1u);
    EXPECT_EQ(m_driver.messages().shown[0].caption, "印刷");
    EXPECT_NE(m_driver.messages().shown[0].text.find(path("labels.pdf")), std::string::npos)
        << m_driver.messages().shown[0].text;

    const auto ws = pdfWords(path("labels.pdf"));
    const char* names[] = {"青木一郎", "井上二郎", "上田三郎"};
    // Word positions in a PDF are points, 72 to the inch. The layout counts 56.7 twips to a
    // millimetre, while the exact figure is 1440 / 25.4 = 56.69, so the nominal label measures are
    // scaled by that small difference.
    const double toMm = 25.4 / 72, scale = 56.7 / (1440.0 / 25.4);
    for (int r = 0; r < 3; ++r) {
        // GB861: two labels a row, 83.8 x 42.3 mm at a pitch of 87.6 x 42.3 from (20.3, 20.3).
        const double left = (20.3 + (r % 2) * 87.6) * scale, top = (20.3 + (r / 2) * 42.3) * scale;
        bool found = false;
        // Stops one word early, because the honorific is read from the word after the name;
        // written as i + 1 it also holds for an empty list.
        for (std::size_t i = 0; i + 1 < ws.size(); ++i) {
            if (ws[i].text != names[r])
                continue;
            found = true;
            EXPECT_EQ(ws[i + 1].text, "様") << names[r];
            EXPECT_NEAR(ws[i + 1].yMin, ws[i].yMin, 1.0) << names[r];
            // Between them one full-width space: a gap as wide as 様 itself.
            const double em = ws[i + 1].xMax - ws[i + 1].xMin;
            // The gap is measured against the width of 様 with a quarter of tolerance. A half-width
            // space or a missing one would fall outside it.
            EXPECT_NEAR(ws[i + 1].xMin - ws[i].xMax, em, em * 0.25) << names[r];
            EXPECT_GT(ws[i].xMin * toMm, left) << names[r];
            EXPECT_LT(ws[i + 1].xMax * toMm, left + 83.8 * scale) << names[r];
            EXPECT_GT(ws[i].yMin * toMm, top) << names[r];
            EXPECT_LT(ws[i].yMax * toMm, top + 42.3 * scale) << names[r];
        }
        EXPECT_TRUE(found) << names[r];
    }
}


// The built-in PDF printer asks where the file goes and says where it went; a card with a
// character the label data cannot hold is named and left out, the others print.
TEST_F(FromOutputList, PdfPrinterAsksForTheFileAndCardsItCannotPrintAreNamed)
{
    ASSERT_EQ(query("INSERT INTO 名刺ﾃﾞｰﾀ (名刺ID, ｷｬﾋﾞﾈｯﾄID, 名前, 〒, 住所, 更新日) VALUES"
                    " (14, 1, 'Müller', '100-0001', '東京都千代田区千代田4-4', '2001.01.01');"),
              "");
    std::string sql;
    // The result in the slot dates from SetUp and does not contain card 14, so the query is run
    // once more before the list loads.
    KpDbMakeSql(sql, LstCondWork, "名刺ID", -1, "", -1);
    ASSERT_EQ(KpDbQuery(MainDb, OutputQuerySlot, sql), 0);
    // The built-in PDF printer counts among the system's devices, which SetUp has hidden.
    kv::print::setSystemDevicesListed(true);
    PrintSettings().PrtDevice = kv::print::kPdfDevice;
    FrmLstkanri_Main list;
    list.load();
    list.show();
    const std::string chosen = path("chosen labels.pdf");
    // The answer has to wait ready before the menu click, since the file question comes up in the
    // middle of the print.
    m_driver.dialogs().answerFile({chosen});
    m_driver.onModal("frmPrint_Main", [&](Form& f) {
        f.get<OptionButton>("Type1", 1).setValue(true);
        f.get<CommandButton>("cmdPrt_Print").fireClick();
        f.get<CommandButton>("cmdPrt_Cansel").fireClick();
    });
    ASSERT_TRUE(m_driver.clickMenu(list, "mnuLst_F_Print"));
    list.unload();
    ASSERT_EQ(m_driver.dialogs().fileRequests.size(), 1u);
    EXPECT_EQ(m_driver.dialogs().fileRequests[0].mode, kv::ui::FileDialogRequest::Mode::Save);
    EXPECT_EQ(m_driver.dialogs().fileRequests[0].fileName.substr(m_driver.dialogs().fileRequests[0].fileName.size() - 4), ".pdf");
    ASSERT_TRUE(fs::exists(chosen));
    std::string info;
    ASSERT_EQ(kv::testing::runProgram({"pdfinfo", chosen}, &info), 0);
    std::string words;
    for (const auto& w : pdfWords(chosen))
        words += w.text + " ";
    EXPECT_NE(words.find("青木一郎"), std::string::npos) << words;
    EXPECT_NE(words.find("上田三郎"), std::string::npos) << words;
    // The search leaves out the ü, so a label printed with that letter lost or replaced would be
    // found as well.
    EXPECT_EQ(words.find("ller"), std::string::npos) << words;
    ASSERT_EQ(m_driver.messages().shown.size(), 2u);
    // The order is part of the check: first the message naming the card left out, then the end of
    // the print with its file.
    EXPECT_NE(m_driver.messages().shown[0].text.find("Müller (名刺ID 14): 名前"), std::string::npos)
        << m_driver.messages().shown[0].text;
    EXPECT_NE(m_driver.messages().shown[1].text.find(chosen), std::string::npos) << m_driver.messages().shown[1].text;
}

// The print's file not chosen on the built-in PDF printer: nothing is written, and the print ends
// with the message every program gives, saying that no pages were printed.
TEST_F(FromOutputList, CancelledPdfFileSaysNoPagesWerePrinted)
{
    std::string sql;
    KpDbMakeSql(sql, LstCondWork, "名刺ID", -1, "", -1);
    ASSERT_EQ(KpDbQuery(MainDb, OutputQuerySlot, sql), 0);
    kv::print::setSystemDevicesListed(true);
    PrintSettings().PrtDevice = kv::print::kPdfDevice;
    FrmLstkanri_Main list;
    list.load();
    list.show();
    // Cancelling at this point means that the print has begun but has no file to go to.
    m_driver.dialogs().cancelFile();
    m_driver.onModal("frmPrint_Main", [&](Form& f) {
        f.get<OptionButton>("Type1", 0).setValue(true);
        f.get<CommandButton>("cmdPrt_Print").fireClick();
        f.get<CommandButton>("cmdPrt_Cansel").fireClick();
    });
    ASSERT_TRUE(m_driver.clickMenu(list, "mnuLst_F_Print"));
    list.unload();
    ASSERT_EQ(m_driver.dialogs().fileRequests.size(), 1u);
    ASSERT_EQ(m_driver.messages().shown.size(), 1u);
    EXPECT_EQ(m_driver.messages().shown[0].caption, "印刷");
    EXPECT_NE(m_driver.messages().shown[0].text.find("ページは印刷されていません"), std::string::npos)
        << m_driver.messages().shown[0].text;
    const fs::path offered = m_driver.dialogs().fileRequests[0].initDir;
    // A cancelled print must not fall back to the suggested name either. Taking just the file name
    // matters if the suggestion carries a full path, because joining an absolute path would
    // discard the directory in front.
    EXPECT_FALSE(fs::exists(offered / fs::path(m_driver.dialogs().fileRequests[0].fileName).filename()));
}

// A queue that refuses the job: the user is told, with the printing system's reason.
TEST_F(FromOutputList, RefusedJobIsReported)
{
    const fs::path bin = fs::path(path("bin"));
    fs::create_directories(bin);
    // Stands in for the system's print command: it gives a reason on its error output and exits
    // with 1, so the refusal can be tested without a real queue. It must be executable, or the
    // search through PATH would pass it over.
    std::ofstream(bin / "lp") << "#!/bin/sh\necho 'lp: Destination \"Stopped\" is not accepting jobs.' >&2\nexit 1\n";
    fs::permissions(bin / "lp", fs::perms::owner_all);
    // Kept as a copy, because the pointer from getenv may no longer be valid once the variable is
    // changed. A missing PATH is treated as empty text.
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (bin.string() + ":" + oldPath).c_str(), 1);
    kv::print::PrinterDevice queue;
    queue.name = "Stopped";
    queue.cups = true;
    queue.papers = {9};
    kv::print::addDevice(queue);
    PrintSettings().PrtDevice = queue.name;
    FrmLstkanri_Main list;
    list.load();
    list.show();
    m_driver.onModal("frmPrint_Main", [&](Form& f) {
        f.get<OptionButton>("Type1", 1).setValue(true);
        f.get<CommandButton>("cmdPrt_Print").fireClick();
        f.get<CommandButton>("cmdPrt_Cansel").fireClick();
    });
    ASSERT_TRUE(m_driver.clickMenu(list, "mnuLst_F_Print"));
    list.unload();
    ::setenv("PATH", oldPath.c_str(), 1);
    kv::print::removeDevice(queue.name);
    ASSERT_EQ(m_driver.messages().shown.size(), 1u);
    EXPECT_NE(m_driver.messages().shown[0].text.find("is not accepting jobs"), std::string::npos)
        << m_driver.messages().shown[0].text;
    // A queue takes the job directly, so no file may be asked for, unlike with the built-in PDF
    // printer.
    EXPECT_TRUE(m_driver.dialogs().fileRequests.empty());
}

} // namespace
