// The print dialog's sub-dialogs under the offscreen driver: print position, label items, senders
// and the senders' postal-code conversion over a small postal index.
#include "card/printing/prtforms.h"
#include "card/printing/tests/prtfixture.h"

#include "card/recognition/mdlzip.h"
#include "card/recognition/tests/postal_fixture.h"
#include "card/recognition/zipdialog.h"
#include "platform/ui/testing/driver.h"

#include <QApplication>

#include <cstring>
#include <functional>

namespace {

using namespace kv::ui::forms;
using kv::ui::testing::Driver;

class SubDialogs : public PrintingTest {
protected:
    // Runs script on the named dialog once it is up (and its first events ran), after show().
    bool run(const char* form, const std::function<void()>& show, const std::function<void(Form&)>& script)
    {
        bool ran = false;
        // The handler is registered before show(), because a modal show() returns only after the
        // dialog has closed. If the dialog has already closed itself while its first events ran,
        // the script is skipped and run returns false. A dialog the script leaves open is
        // unloaded, also after a failed ASSERT, which leaves just the script; otherwise show()
        // would not come back.
        m_driver.onModal(form, [&](Form& f) {
            for (int i = 0; i < 5; ++i)
                QApplication::processEvents();
            if (!f.loaded())
                return;
            ran = true;
            script(f);
            if (f.loaded())
                f.unload();
        });
        show();
        return ran;
    }
    static TextBox& box(Form& f, const char* name) { return f.get<TextBox>(name); }
    // Calls the box's handler directly, so a commit can be tested without moving the real focus.
    static void leave(TextBox& b) { b.on.lostFocus(b); }
    Driver m_driver;
};

// ---- print position ---------------------------------------------------------------------------

TEST(PrintPosition, RangeOfEachKind)
{
    // The result is 0 when both values fit, 1 when the horizontal one is out and 2 when the
    // vertical one is. Horizontal is tested first: 15,-19 breaks both limits of label type 0 and
    // gives 1, while -18,-19 breaks just the vertical one and gives 2. The limits depend on the
    // type within a kind: vertical 2 is refused for HagakiType 1, whose top is 1, and accepted for
    // type 0, whose top is 12. Kinds 0 and 3 accept even 20 and -20.
    struct Case {
        int16_t kind, rabel, hagaki, h, v;
        int16_t result;
        const char* insert;   // nullptr: left alone
    } cases[] = {
        {1, 0, 0, 15, -19, 1, "ラベルGB861は水平方向（-18～14）、垂直方向（-18～20）"},
        {1, 0, 0, -18, -19, 2, "ラベルGB861は水平方向（-18～14）、垂直方向（-18～20）"},
        {1, 0, 0, 14, 20, 0, nullptr},
        {1, 1, 0, 2, 0, 1, "ラベルGB863は水平方向（-1～1）、垂直方向（-1～1）"},
        {1, 1, 0, -1, 1, 0, nullptr},
        {2, 0, 1, 0, 2, 2, "官製はがきは水平方向（-1～3）、垂直方向（-6～1）"},
        {2, 0, 0, 0, 2, 0, nullptr},
        {2, 0, 0, -2, 13, 1, "年賀はがきは水平方向（-1～3）、垂直方向（-6～12）"},
        {0, 0, 0, 20, -20, 0, nullptr},
        {3, 1, 1, -20, 20, 0, nullptr},
    };
    for (const Case& c : cases) {
        PrintSettingsRecord& s = PrintSettings();
        s.PrtKind = c.kind;
        s.RabelType = c.rabel;
        s.HagakiType = c.hagaki;
        // A known text is put in first, so that a row expecting no insert fails if PrtPosCheck
        // writes one, even an empty one.
        ErrMsgInsert = "before";
        EXPECT_EQ(PrtPosCheck(c.h, c.v), c.result) << c.kind << " " << c.h << "," << c.v;
        EXPECT_EQ(ErrMsgInsert, c.insert ? c.insert : "before") << c.kind << " " << c.h << "," << c.v;
    }
    ErrMsgInsert.clear();
}

TEST_F(SubDialogs, PositionBoxesCommitIntoTheirBars)
{
    PrintSettingsRecord& s = PrintSettings();
    s.PrtKind = 1;
    s.RabelType = 0;
    s.PrtPosH = 2;
    s.PrtPosV = -3;
    run("frmPrtPos", FrmPrtPos_ShowModal, [&](Form& f) {
        TextBox &h = box(f, "horizon"), &v = box(f, "virtical");
        ScrollBar &hb = f.get<ScrollBar>("HScroll"), &vb = f.get<ScrollBar>("VScroll");
        EXPECT_EQ(h.text(), "2");
        EXPECT_EQ(v.text(), "-3");
        EXPECT_EQ(f.get<Label>("Label_hor").caption(), "mm (-18～ 14)");
        EXPECT_EQ(f.get<Label>("Label_vir").caption(), "mm (-18～ 20)");
        // Leaving a box limits its value to the bar's -20 to 20, not to the range in the caption:
        // -25 becomes -20 although this label starts at -18. The narrower range is applied by OK.
        // An empty box counts as 0, and the box is rewritten with the number taken, so -0 becomes
        // 0.
        const std::pair<const char*, int> typed[] = {{"", 0}, {"-25", -20}, {"25", 20}, {"-0", 0}, {"7", 7}};
        for (const auto& [in, out] : typed) {
            h.setText(in);
            leave(h);
            EXPECT_EQ(h.text(), std::to_string(out)) << in;
            EXPECT_EQ(hb.value(), out) << in;
        }
        // Moving one bar commits the other box's pending edit first.
        h.setText("-9");
        vb.setValue(5);
        EXPECT_EQ(hb.value(), -9);
        EXPECT_EQ(v.text(), "5");
        // Out of the kind's range: 5017 and the dialog stays; nothing is stored.
        h.setText("15");
        f.get<CommandButton>("btn_ok").fireClick();
        ASSERT_EQ(m_messages->texts.size(), 1u);
        EXPECT_EQ(m_messages->texts[0],
                  "ラベルGB861は水平方向（-18～14）、垂直方向（-18～20）の範囲で印字位置を調整してください。");
        EXPECT_TRUE(f.loaded());
        EXPECT_EQ(s.PrtPosH, 2);
        // Enter with the caret still in a box commits what it holds before the check.
        h.setText("-18");
        // The key goes to the vertical box while the new text sits in the horizontal one, so both
        // have to be committed. -18 is the lowest value allowed, and it is stored together with
        // the vertical 5 set through the bar.
        m_driver.key(v, Qt::Key_Return);
        EXPECT_FALSE(f.loaded());
    });
    EXPECT_EQ(s.PrtPosH, -18);
    EXPECT_EQ(s.PrtPosV, 5);

    // Cancel after moving the bars stores nothing; list printing takes every value.
    s.PrtKind = 0;
    run("frmPrtPos", FrmPrtPos_ShowModal, [&](Form& f) {
        EXPECT_EQ(f.get<Label>("Label_hor").caption(), "mm");
        f.get<ScrollBar>("HScroll").setValue(20);
        f.get<ScrollBar>("VScroll").setValue(-20);
        f.get<CommandButton>("btn_can").fireClick();
    });
    EXPECT_EQ(s.PrtPosH, -18);
    EXPECT_EQ(s.PrtPosV, 5);
    // With kind 0 OK takes 20, which the label kind above would refuse, as its horizontal limit is
    // 14.
    run("frmPrtPos", FrmPrtPos_ShowModal, [&](Form& f) {
        f.get<ScrollBar>("HScroll").setValue(20);
        f.get<CommandButton>("btn_ok").fireClick();
    });
    EXPECT_EQ(s.PrtPosH, 20);
}

// ---- label items ------------------------------------------------------------------------------

PrintGrid itemGrid()
{
    PrintGrid g;
    // The tests' item ids are the title's index less one: 1 is 名前, 2 会社, 3 〒, 4 住所 and 5 電話. The
    // first two columns are not offered as items.
    g.titles = {"削", "番号", "名前", "会社", "〒", "住所", "電話"};   // N = 7: five items
    return g;
}

// The star puts order and selection into one list, so a single comparison checks both.
std::vector<std::string> entries(const ListBox& l)
{
    std::vector<std::string> out;
    for (int i = 0; i < l.listCount(); ++i)
        out.push_back(l.list(i) + (l.selected(i) ? "*" : ""));
    return out;
}

TEST_F(SubDialogs, ItemsFitTheLinesOfALabel)
{
    PrintSettingsRecord& s = PrintSettings();
    // The unknown 99 is dropped and takes no line, so two of the four lines are in use and two are
    // free. The stored order is kept: 会社 before 名前.
    s.PrtItemIds = {2, 99, 1};   // 99: an item the list no longer has
    s.PrtItemCount = 3;
    s.PrtItemMax = 4;
    const PrintGrid g = itemGrid();
    using V = std::vector<std::string>;
    run("frmPrtItem", [&] { FrmPrtItem_ShowModal(g); }, [&](Form& f) {
        ListBox &can = f.get<ListBox>("lstDsn_KCan"), &dsp = f.get<ListBox>("lstDsn_KDsp");
        EXPECT_EQ(entries(can), (V{"〒", "住所", "電話", "空白", "空白", "空白", "空白", "空白"}));
        EXPECT_EQ(entries(dsp), (V{"会社", "名前"}));
        // Lines are free, but nothing is selected yet, so there is nothing to add.
        EXPECT_FALSE(f.get<CommandButton>("cmdAdd").enabled());
        // Five selected with two places free: the two topmost go, the rest stay selected.
        for (int i : {0, 1, 2, 3, 4})
            can.setSelected(i, true);
        dsp.setSelected(1, true);   // the added entries go before the first selected one
        // The selection was changed from code, so the click is fired to run the list's handler
        // before the button is used.
        can.fireClick();
        f.get<CommandButton>("cmdAdd").fireClick();
        // Four lines less the two in use leave room for 〒 and 住所, which go in before the selected
        // 名前. 電話 and two blanks stay behind, still selected, yet Add is off because the label is
        // full.
        EXPECT_EQ(entries(dsp), (V{"会社", "〒", "住所", "名前*"}));
        EXPECT_EQ(entries(can), (V{"電話*", "空白*", "空白*", "空白", "空白", "空白"}));
        EXPECT_FALSE(f.get<CommandButton>("cmdAdd").enabled());
        // A selected block moves as a whole and stays selected; Down stops at the end.
        dsp.setSelected(1, true);
        dsp.setSelected(3, false);
        dsp.setSelected(2, true);
        dsp.fireClick();
        f.get<CommandButton>("cmdDown").fireClick();
        // The block at places 1 and 2 changes places with 名前 below it and now touches the end,
        // which turns Down off. Two steps up then bring it to the top, where Up goes off in the
        // same way.
        EXPECT_EQ(entries(dsp), (V{"会社", "名前", "〒*", "住所*"}));
        EXPECT_FALSE(f.get<CommandButton>("cmdDown").enabled());
        EXPECT_TRUE(f.get<CommandButton>("cmdUp").enabled());
        f.get<CommandButton>("cmdUp").fireClick();
        f.get<CommandButton>("cmdUp").fireClick();
        EXPECT_EQ(entries(dsp), (V{"〒*", "住所*", "会社", "名前"}));
        EXPECT_FALSE(f.get<CommandButton>("cmdUp").enabled());
        f.get<CommandButton>("cmdOK").fireClick();
    });
    EXPECT_EQ(s.PrtItemCount, 4);
    // The ids are written in display order, 〒, 住所, 会社, 名前, and the slot after the four holds 0.
    EXPECT_EQ((std::vector<int32_t>(s.PrtItemIds.begin(), s.PrtItemIds.begin() + 5)), (std::vector<int32_t>{3, 4, 2, 1, 0}));

    // A deleted blank returns among the blanks, after every output item; Cancel keeps the set.
    s.PrtItemIds = {107, 5};
    s.PrtItemCount = 2;
    run("frmPrtItem", [&] { FrmPrtItem_ShowModal(g); }, [&](Form& f) {
        ListBox &can = f.get<ListBox>("lstDsn_KCan"), &dsp = f.get<ListBox>("lstDsn_KDsp");
        dsp.setSelected(0, true);
        f.get<CommandButton>("cmdDel").fireClick();
        EXPECT_EQ(entries(can), (V{"名前", "会社", "〒", "住所", "空白", "空白", "空白", "空白", "空白"}));
        // 107 is the id of a blank. It comes back as the second of the five blanks, at index 5
        // behind the four unused items, and not at the end of the list.
        EXPECT_EQ(can.itemData(5), 107);
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    EXPECT_EQ(s.PrtItemCount, 2);
    EXPECT_EQ(s.PrtItemIds[0], 107);
}

// OK counts the chosen items against the lines that fit now, not those that fitted when the set
// was stored: three items with room for two give 5019, as does one item with room for none. An
// empty set gives 5011. The last row closes, yet slot 20 must still hold 77, so an unchanged set
// is not written again.
TEST_F(SubDialogs, ItemOkRefusesEmptyOrTooLongSets)
{
    PrintSettingsRecord& s = PrintSettings();
    const PrintGrid g = itemGrid();
    struct Case {
        const char* name;
        std::vector<int32_t> stored;
        int16_t max;
        int message;   // 0: OK closes
    } cases[] = {
        {"nothing chosen", {}, 3, 5011},
        {"a larger font since", {1, 2, 3}, 2, 5019},
        {"no line fits", {1}, 0, 5019},
        {"unchanged", {4, 1}, 3, 0},
    };
    for (const Case& c : cases) {
        m_messages->texts.clear();
        s.PrtItemIds.fill(0);
        std::copy(c.stored.begin(), c.stored.end(), s.PrtItemIds.begin());
        s.PrtItemIds[20] = 77;   // untouched unless the set is written
        s.PrtItemCount = int32_t(c.stored.size());
        s.PrtItemMax = c.max;
        bool closed = false;
        run("frmPrtItem", [&] { FrmPrtItem_ShowModal(g); }, [&](Form& f) {
            // With no line to fill, selecting an entry must not turn Add on.
            if (c.max == 0) {
                f.get<ListBox>("lstDsn_KCan").setSelected(0, true);
                f.get<ListBox>("lstDsn_KCan").fireClick();
                EXPECT_FALSE(f.get<CommandButton>("cmdAdd").enabled()) << c.name;
            }
            f.get<CommandButton>("cmdOK").fireClick();
            // Taken inside the script, because run unloads a dialog that is still open and
            // afterwards both outcomes would look the same.
            closed = !f.loaded();
        });
        EXPECT_EQ(closed, c.message == 0) << c.name;
        if (c.message) {
            ASSERT_EQ(m_messages->texts.size(), 1u) << c.name;
            EXPECT_EQ(m_messages->texts[0], ErrMsg_Lookup(int16_t(c.message)).text) << c.name;
        }
        EXPECT_EQ(s.PrtItemIds[20], 77) << c.name;
    }
}

// ---- senders ----------------------------------------------------------------------------------

TEST_F(SubDialogs, SenderRecordsAreCutAndKeptPerUser)
{
    PrintSettingsRecord& s = PrintSettings();
    s.UserFlag = {0, 1, 1};
    s.UserName[1] = "";          // defined without a name
    s.UserName[2] = "三番";
    s.UserTel[2] = "03-0000-0000";
    // HagakiUser counts from 1 while the arrays count from 0, so 1 means the user at index 0. That
    // user's flag is 0, and the dialog opens on empty boxes.
    s.HagakiUser = 1;
    run("frmPrtUser", FrmPrtUser_ShowModal, [&](Form& f) {
        ComboBox& users = f.get<ComboBox>("Combo_user");
        // A user without a name is listed as ユーザ and its number, whether it is undefined, like the
        // first, or defined without a name, like the second.
        EXPECT_EQ(users.list(0), "ユーザ１");
        EXPECT_EQ(users.list(1), "ユーザ２");
        EXPECT_EQ(users.list(2), "三番");
        f.get<CommandButton>("btn_ok").fireClick();   // all seven boxes empty
        EXPECT_TRUE(f.loaded());
        ASSERT_EQ(m_messages->texts.size(), 1u);
        EXPECT_EQ(m_messages->texts[0], ErrMsg_Lookup(5010).text);
        // Each text is cut to its field by the time it is stored: 30 letters of name become 20 and
        // 70 of address become 60. The line break inside the company is dropped, which joins its
        // two parts.
        box(f, "ctxt_name").setText(std::string(30, 'n'));
        box(f, "ctxt_address").setText(std::string(70, 'a'));
        box(f, "ctxt_company").setText("会社\r\n名");
        // Switching keeps the edits of the user left, without a question.
        users.setListIndex(2);
        EXPECT_EQ(box(f, "ctxt_tel").text(), "03-0000-0000");
        box(f, "ctxt_tel").setText("");
        box(f, "ctxt_name").setText("");
        // Switching away from a user whose boxes are all empty clears its flag.
        users.setListIndex(0);
        EXPECT_EQ(users.list(2), "ユーザ３");
        EXPECT_EQ(box(f, "ctxt_name").text(), std::string(20, 'n'));
        // Cancel does not take back what switching has already stored: the first user's texts and
        // flag stay, and the third user's flag stays cleared.
        f.get<CommandButton>("btn_cancel").fireClick();
    });
    EXPECT_EQ(s.UserFlag[0], 1);
    EXPECT_EQ(s.UserName[0], std::string(20, 'n'));
    EXPECT_EQ(s.UserAddr[0], std::string(60, 'a'));
    EXPECT_EQ(s.UserComp[0], "会社名");
    EXPECT_EQ(s.UserFlag[2], 0);
    EXPECT_EQ(s.HagakiUser, 1);

    // Only a telephone number: accepted, and the user becomes the sender.
    s.HagakiUser = 2;
    run("frmPrtUser", FrmPrtUser_ShowModal, [&](Form& f) {
        // The telephone number alone is enough for OK, since the refusal above needs all seven
        // boxes empty. It lands at index 1 because sender 2 is selected.
        box(f, "ctxt_tel").setText("0120");
        f.get<CommandButton>("btn_ok").fireClick();
    });
    EXPECT_EQ(s.UserFlag[1], 1);
    EXPECT_EQ(s.UserTel[1], "0120");
    EXPECT_EQ(s.HagakiUser, 2);
}

TEST_F(SubDialogs, SenderConversionStartsFromTheFocusedBox)
{
    PrintSettingsRecord& s = PrintSettings();
    s.HagakiUser = 1;
    // No conversion mode expected here is -1, so the check for 2 below fails if the postal dialog
    // does not come up.
    int16_t mode = -1;
    std::string zipIn, addrIn;
    run("frmPrtUser", FrmPrtUser_ShowModal, [&](Form& f) {
        CommandButton& convert = f.get<CommandButton>("btn_convet");
        box(f, "ctxt_yubin").setText("100-0001");
        box(f, "ctxt_address").setText("東京都千代田区千代田");
        // The focus handler is called directly. The box that last had the focus sets the
        // direction: from the address box the conversion runs from address to code, mode 2. The
        // name box further down has nothing to convert and turns the button off.
        box(f, "ctxt_address").on.gotFocus(box(f, "ctxt_address"));
        EXPECT_TRUE(convert.enabled());
        // Registered before the click, because the click opens the postal dialog modally and
        // returns after it has closed. The globals are copied while it is up, and Cancel must then
        // leave both boxes as they were.
        m_driver.onModal("frmPZip_Main", [&](Form& z) {
            mode = ZipConvMode;
            zipIn = PZipYubin;
            addrIn = PZipAddr;
            z.get<CommandButton>("cmdCancel").fireClick();
        });
        const recog_test::PostalIndexFile index;
        convert.fireClick();
        EXPECT_EQ(box(f, "ctxt_address").text(), "東京都千代田区千代田");
        EXPECT_EQ(box(f, "ctxt_yubin").text(), "100-0001");
        f.get<TextBox>("ctxt_name").on.gotFocus(f.get<TextBox>("ctxt_name"));
        EXPECT_FALSE(convert.enabled());
    });
    EXPECT_EQ(mode, 2);
    EXPECT_EQ(zipIn, "100-0001");
    EXPECT_EQ(addrIn, "東京都千代田区千代田");
    EXPECT_EQ(PZipActive, 0);
}

// ---- postal-code conversion -------------------------------------------------------------------

TEST_F(SubDialogs, PostalLookupsBothWays)
{
    // Mode 0 looks up addresses for a code, mode 2 codes for an address. Three digits are enough
    // to list the addresses that start with them, with the first selected; two digits bring 7001,
    // and the dialog stays so that they can be corrected. A damaged index or an unknown address
    // gives a message and the dialog does not stay open. Full-width digits are not taken as
    // digits, so that row has no candidates and no message either.
    struct Case {
        const char* name;
        int16_t mode;
        const char* zip;
        const char* addr;
        const char* company;
        bool damaged;
        std::vector<std::string> list;   // the tab's candidate list, "*" the selected entry
        std::vector<int> messages;
        bool open;                       // still open after the first lookup
    } cases[] = {
        {"seven digits", 0, "100-0001", "x", "", false, {"東京都千代田区千代田*"}, {}, true},
        {"three digits", 0, "〒100", "x", "", false, {"東京都千代田区丸の内*", "東京都千代田区千代田"}, {}, true},
        {"two digits", 0, "12", "x", "", false, {}, {7001}, true},
        {"digits written full-width", 0, "１００", "x", "", false, {}, {}, true},
        {"damaged index", 0, "100", "x", "", true, {}, {7003}, false},
        {"address", 2, "", "東京都千代田区千代田", "", false, {"100-0001*"}, {}, true},
        {"company code on top", 2, "1", "東京都千代田区丸の内", "テスト商事", false,
         {"100-0009*", "100-8111", "100-0005"}, {}, true},
        {"unknown address", 2, "1", "大阪府", "", false, {}, {7002}, false},
    };
    for (const Case& c : cases) {
        m_messages->texts.clear();
        const recog_test::PostalIndexFile index(c.damaged);
        NinZipCalls calls;
        calls.engineOpen = [] { return int16_t(0); };
        // The engine would give 100-0009 in every row, but the plain address row must list just
        // 100-0001: its code counts only when a company is given, and then it goes on top of the
        // index's own candidates.
        calls.engineCode = [](const std::string&, const std::string&, std::string& code) {
            code = "100-0009";
            return 1;
        };
        NinSetZipCalls(calls);
        ZipConvMode = c.mode;
        PZipYubin = c.zip;
        PZipAddr = c.addr;
        PZipComp = c.company;
        std::vector<std::string> list;
        bool ok = false;
        const bool open = run("frmPZip_Main", FrmPZip_ShowModal, [&](Form& f) {
            const ListBox& l = f.get<ListBox>(c.mode & 2 ? "lstAddZip" : "lstZipAdd");
            list = entries(l);
            // The stars set from the selection are removed and one is put at listIndex instead, so
            // the comparison checks the list's current entry.
            for (std::string& e : list)
                if (e.back() == '*')
                    e.pop_back();
            if (l.listIndex() >= 0)
                list[std::size_t(l.listIndex())] += "*";
            // OK must be enabled exactly when there is a candidate to hand back. Where the script
            // does not run, ok stays false and the list empty, which agree as well.
            ok = f.get<CommandButton>("cmdOK").enabled();
        });
        EXPECT_EQ(open, c.open) << c.name;
        EXPECT_EQ(list, c.list) << c.name;
        EXPECT_EQ(ok, !c.list.empty()) << c.name;
        std::vector<int> shown;
        // The recorder keeps texts, so each is turned back into its number by comparing it with
        // the message table; a text that matches none of the three is not counted.
        for (const std::string& t : m_messages->texts)
            for (int n : {7001, 7002, 7003})
                if (t == ErrMsg_Lookup(int16_t(n)).text)
                    shown.push_back(n);
        EXPECT_EQ(shown, c.messages) << c.name;
        EXPECT_EQ(PZipYubin, c.zip) << c.name;   // only OK hands a pair back
    }
    // The calls stay set beyond the test, so they are cleared for the tests that follow.
    NinSetZipCalls({});
}

TEST_F(SubDialogs, PostalCandidatesInTheirOrderAndTheChosenPair)
{
    const recog_test::PostalIndexFile index;
    NinZipCalls calls;
    calls.engineOpen = [] { return int16_t(-1); };
    calls.codesForAddress = [](int32_t, const char*, char* out) {
        // Three codes packed one after another, each ended by a zero byte, with the count as the
        // return value. sizeof also copies the literal's own closing zero, which leaves an empty
        // string after the last code.
        static const char codes[] = "1000001\0" "100\0" "10000\0";
        std::memcpy(out, codes, sizeof codes);
        return 3;
    };
    NinSetZipCalls(calls);
    ZipConvMode = 2;
    PZipYubin = "";
    PZipAddr = "どこか";
    PZipComp = "";
    run("frmPZip_Main", FrmPZip_ShowModal, [&](Form& f) {
        EXPECT_FALSE(f.get<TabStrip>("tabZip").tabEnabled(0));
        // The list runs in the reverse of the order returned, and the code returned first is the
        // one selected, here at the bottom. Hyphens are added after three digits: 10000 becomes
        // 100-00, while 100 stays as it is.
        EXPECT_EQ(entries(f.get<ListBox>("lstAddZip")), (std::vector<std::string>{"100-00", "100", "100-0001*"}));
        EXPECT_EQ(f.get<ListBox>("lstAddZip").listIndex(), 2);
        f.get<CommandButton>("cmdOK").fireClick();
    });
    EXPECT_EQ(PZipYubin, "100-0001");
    EXPECT_EQ(PZipAddr, "どこか");
    NinSetZipCalls({});

    // Digits changed after a lookup go back with the address of that lookup, as 変換 was not
    // pressed again.
    ZipConvMode = 0;
    PZipYubin = "100-0005";
    PZipAddr = "";
    run("frmPZip_Main", FrmPZip_ShowModal, [&](Form& f) {
        // Just the tab for the requested direction can be used: mode 0 turns off the address tab,
        // as mode 2 turned off the code tab above.
        EXPECT_FALSE(f.get<TabStrip>("tabZip").tabEnabled(1));
        TextBox& second = f.get<TextBox>("txtZip", 1);
        // The text is filtered as soon as it is set: the full-width ９ and the x go, and 001 stays.
        // OK joins the two boxes to 100-001 although the second is one digit short, and the
        // address is still the one found for 100-0005.
        second.setText("９0x01");
        EXPECT_EQ(second.text(), "001");
        f.get<CommandButton>("cmdOK").fireClick();
    });
    EXPECT_EQ(PZipYubin, "100-001");
    EXPECT_EQ(PZipAddr, "東京都千代田区丸の内");
}

} // namespace
