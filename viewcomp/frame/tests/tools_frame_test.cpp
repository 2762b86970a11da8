// The annotation tool commands and the stamp dialogs on a frame window, offscreen: against a page view
// that keeps its property table, and through the registered component for the stamps a new frame
// gets again.
#include "viewcomp/frame/tests/fakeview.h"
#include "viewcomp/frame/tools.h"

#include "platform/com/com.h"
#include "platform/registry/registry.h"
#include "platform/ui/mfc/dialog.h"
#include "platform/ui/mfc/frame.h"
#include "platform/ui/mfc/testing/mfc_driver.h"
#include "platform/ui/testing/driver.h"
#include "platform/text/text.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace tools_test {
namespace {

namespace fs = std::filesystem;
using namespace ostcimgi;
using kv::ui::mfc::Dialog;
using kv::ui::mfc::FrameWnd;
using kv::ui::mfc::testing::MfcDriver;

// The tools run against m_view, a page view whose properties a test sets, refuses or reads back,
// and m_driver answers the dialogs they open. A test queues its answers first and then runs the
// command, because the dialog is handled inside run().
class ToolFrameTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the chosen name over the X characters, so it needs a writable buffer, and
        // templ holds the real path afterwards.
        std::string templ = (fs::temp_directory_path() / "ostcimgi-tools-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        // Set before the window and the tools are made, so that what they read of it already
        // points into this test's own directory, which TearDown removes.
        setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        ASSERT_TRUE(m_wnd.Create("tools"));
        install(HOST_SCAN_VIEWER);
    }
    void TearDown() override
    {
        // The overload with an error code does not throw, so a directory that cannot be removed
        // does not fail the test.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }
    // SetUp installs the scan viewer mode. A test that needs another mode calls this again on the
    // same window, and the new host then takes over.
    void install(int32_t mode)
    {
        ToolHost host;
        host.pageView = [this] { return &m_view; };
        // There is no page list in these tests, which is why printPluginPresent() is expected to
        // be false.
        host.thumbView = [] { return nullptr; };
        // mode is captured by value because the parameter is gone by the time a command asks for
        // it. The other lambdas reach the fixture through this.
        host.hostMode = [mode] { return mode; };
        host.refreshBars = [this] { ++m_refreshed; };
        host.helpFile = [] { return std::string("/help/kv_image.hlp"); };
        // Commands are registered on the window itself, so run() takes the same way as a menu
        // choice would.
        host.command = [this](UINT id, std::function<void()> fn) { m_wnd.onCommand(id, std::move(fn)); };
        m_tools.install(m_wnd, std::move(host));
    }
    bool run(UINT id) { return m_driver.runCommand(m_wnd, id); }

    // Members are destroyed from the bottom up, so m_tools goes before the window and the page
    // view that its host refers to.
    MfcDriver m_driver;
    FakeView m_view;
    FrameWnd m_wnd;
    FrameTools m_tools;
    int m_refreshed = 0;
    fs::path m_dir;
};

TEST_F(ToolFrameTest, ToolsAreWrittenOnlyWhenTheyChange)
{
    install(HOST_IMAGE_PROGRAM);
    // A property in refused cannot be read, which lets a test check the value the tools fall back
    // to.
    m_view.refused.insert(PROP_TOOL);
    EXPECT_EQ(m_tools.currentTool(), 1000) << "an unreadable tool counts as select";
    m_view.refused.clear();
    ASSERT_TRUE(run(32993));
    ASSERT_TRUE(run(32993));
    EXPECT_EQ(m_view.get<int32_t>(PROP_TOOL), MARK_LINE);
    EXPECT_EQ(m_view.writes[PROP_TOOL], 1) << "choosing the straight line twice writes it once";
    EXPECT_EQ(m_refreshed, 2) << "the image program's bars follow every choice";
    // 32990 leads back to 1000, the value that also stands in for an unreadable tool.
    ASSERT_TRUE(run(32990));
    EXPECT_EQ(m_tools.currentTool(), 1000);
    ASSERT_TRUE(run(32906));
    EXPECT_EQ(m_tools.currentTool(), 19);

    // Arrows go to the selection when there is one, else to new lines; stacking moves the mark.
    ASSERT_TRUE(run(32836));
    // Without a selection the arrow is stored for lines still to be drawn, and nothing is applied
    // to existing marks.
    EXPECT_EQ(m_view.get<int32_t>(PROP_ARROW), 3);
    EXPECT_TRUE(m_view.applied.empty());
    std::vector<std::unique_ptr<ANNOT_MARK>> pool;
    // select() takes the marks of the page and then the indexes of the selected ones. pool owns
    // the marks, so it has to outlive their use by the view.
    m_view.select({mark(pool, MARK_LINE)}, {0});
    ASSERT_TRUE(run(32834));
    EXPECT_EQ(m_view.get<int32_t>(PROP_SEL_ARROW), 1);
    EXPECT_EQ(m_view.applied, std::vector<int32_t>{APPLY_ARROW});
    // The command numbers do not run in step with the stacking values: 32914 gives 0 and 32913
    // gives 1, followed by 2 and 3.
    for (UINT id : {32914u, 32913u, 32915u, 32916u})
        ASSERT_TRUE(run(id));
    EXPECT_EQ(m_view.zOrders, (std::vector<int32_t>{0, 1, 2, 3}));

    // Showing the marks flips property 1 (read as shown when it cannot be read) and redraws a page
    // that has marks.
    m_view.refused.insert(PROP_SHOW_MARKS);
    EXPECT_TRUE(m_tools.marksShown());
    m_view.refused.clear();
    m_view.set(PROP_SHOW_MARKS, int32_t(1));
    ASSERT_TRUE(run(32980));
    EXPECT_EQ(m_view.get<int32_t>(PROP_SHOW_MARKS), 0);
    EXPECT_EQ(m_view.invalidated, 1);
    // With a count of 0 the flip is still written, but the redraw is skipped, so invalidated stays
    // at 1.
    m_view.set(PROP_MARK_COUNT, int32_t(0));
    ASSERT_TRUE(run(32980));
    EXPECT_EQ(m_view.get<int32_t>(PROP_SHOW_MARKS), 1);
    EXPECT_EQ(m_view.invalidated, 1) << "no marks: nothing to redraw";
    EXPECT_FALSE(m_tools.printPluginPresent()) << "no page list";
}

TEST_F(ToolFrameTest, DefaultColoursAndFonts)
{
    COLORREF custom[16]{};
    custom[2] = 0x112233;
    m_view.set(PROP_CUSTOM_COLORS, custom);
    m_view.set(PROP_MARKER_COLOR, COLORREF(0x00FFFF));
    // An empty answer stands for cancelling. Answers are queued and used up in order, one for each
    // dialog opened.
    m_driver.dialogs().answerColor(std::nullopt);
    ASSERT_TRUE(run(32829));
    // writes counts what the tools write. The values the test puts in with set() do not appear
    // there, or the map could not be empty here.
    EXPECT_TRUE(m_view.writes.empty()) << "cancel leaves every property";
    m_driver.dialogs().changeCustomColor(5, 0x445566);
    m_driver.dialogs().answerColor(COLORREF(0x0000FF));
    ASSERT_TRUE(run(32829));
    // The cancelled dialog was recorded too, so the second request is the one to look at.
    ASSERT_EQ(m_driver.dialogs().colorRequests.size(), 2u);
    const kv::ui::ColorRequest& asked = m_driver.dialogs().colorRequests[1];
    EXPECT_EQ(asked.title, "色の設定［マーカ］");
    EXPECT_EQ(asked.initial, 0x00FFFFu);
    ASSERT_EQ(asked.customColors.size(), 16u);
    EXPECT_EQ(asked.customColors[2], 0x112233u);
    EXPECT_EQ(m_view.get<COLORREF>(PROP_MARKER_COLOR), 0x0000FFu);
    // The custom colours are written back as a whole table: entry 5 as changed in the dialog, and
    // entry 2 as it was handed in.
    const auto kept = m_view.get<std::array<COLORREF, 16>>(PROP_CUSTOM_COLORS);
    EXPECT_EQ(kept[5], 0x445566u);
    EXPECT_EQ(kept[2], 0x112233u);

    // A font with an empty face and no size is stored as the system font at height -19.
    LOGFONTA start{};
    // At 96 dots per inch a height of -16 is 16 * 72 / 96 = 12 points, the size the dialog is
    // expected to open with.
    start.lfHeight = -16;
    start.lfCharSet = 128;
    std::strcpy(start.lfFaceName, "Serif");
    m_view.set(PROP_TEXT_FONT, start);
    // Both fields are left without a usable value, so the face and the height each need their
    // fallback. The colour is still taken over.
    kv::ui::FontChoice empty;
    empty.faceName = "";
    empty.pointSize = 0;
    empty.color = 0x00FF00;
    m_driver.dialogs().answerFont(empty);
    ASSERT_TRUE(run(32945));
    ASSERT_EQ(m_driver.dialogs().fontRequests.size(), 1u);
    EXPECT_EQ(m_driver.dialogs().fontRequests[0].title, "フォント");
    EXPECT_EQ(m_driver.dialogs().fontRequests[0].initial.faceName, "Serif");
    EXPECT_DOUBLE_EQ(m_driver.dialogs().fontRequests[0].initial.pointSize, 12.0);
    EXPECT_TRUE(m_driver.dialogs().fontRequests[0].scalableOnly);
    const auto font = m_view.get<LOGFONTA>(PROP_TEXT_FONT);
    EXPECT_STREQ(font.lfFaceName, "System");
    EXPECT_EQ(font.lfHeight, -19);
    EXPECT_EQ(font.lfCharSet, 128) << "what the dialog does not choose stays";
    EXPECT_EQ(m_view.get<COLORREF>(PROP_TEXT_COLOR), 0x00FF00u);
}

// The default fonts of the note, the typed text and the text from a file in the layer's own font
// dialog: it opens on the stored face (the suite's name, shown as the face standing in for it)
// and size (a size of its list, the pixels in whole points), offers the Japanese faces and the
// text's colour, and the colour chosen there is stored; the size kept keeps the font's height.
TEST_F(ToolFrameTest, DefaultFontDialogsOfferAndHandBackTheColour)
{
    // Heights are shown in whole points: -16 gives 12, -19 gives 14.25 and so 14, -13 gives 9.75
    // and so 10. The heights -19 and -13 would not survive a plain reading of these sizes without
    // rounding.
    struct Case {
        UINT command;
        int32_t font, colour;
        int32_t height;
        const char* size;
    } cases[] = {{32986, PROP_NOTE_FONT, PROP_NOTE_TEXT_COLOR, -16, "12"},
                 {32945, PROP_TEXT_FONT, PROP_TEXT_COLOR, -19, "14"},
                 {32987, PROP_FILE_TEXT_FONT, PROP_FILE_TEXT_COLOR, -13, "10"}};
    // LOGFONTA holds bytes of the Japanese code page, while this source text is UTF-8, so the name
    // is converted once for storing and comparing.
    const std::string gothic = *kv::text::toCp932("ＭＳ ゴシック");
    for (const Case& k : cases) {
        LOGFONTA start{};
        start.lfHeight = k.height;
        start.lfCharSet = 128;
        // The copy brings no terminator of its own. The zeroed structure supplies it, as the name
        // is shorter than the field.
        std::memcpy(start.lfFaceName, gothic.data(), gothic.size());
        m_view.set(k.font, start);
        // A COLORREF keeps red in its lowest byte and blue in its third, so red is 0x0000FF here
        // and the blue chosen below comes back as 0xFF0000.
        m_view.set(k.colour, COLORREF(0x0000FF)); // red
        // Made anew for each case, so what was seen in one dialog cannot pass for the result of
        // the next.
        kv::ui::testing::RealFontDialog dialog;
        dialog.answer(3); // three down from 赤: 青
        ASSERT_TRUE(run(k.command));
        ASSERT_TRUE(dialog.opened()) << k.command;
        EXPECT_EQ(dialog.seen->family, "IPAGothic") << k.command;
        EXPECT_TRUE(std::any_of(dialog.seen->families.begin(), dialog.seen->families.end(),
                                kv::ui::testing::isJapaneseFace)) << k.command;
        EXPECT_TRUE(dialog.seen->colourOffered) << k.command;
        EXPECT_EQ(dialog.seen->colour, "青") << k.command;
        EXPECT_EQ(dialog.seen->size, k.size) << k.command;
        EXPECT_NE(std::find(dialog.seen->sizes.begin(), dialog.seen->sizes.end(), dialog.seen->size),
                  dialog.seen->sizes.end()) << k.command << ": a size of the list";
        EXPECT_EQ(m_view.get<COLORREF>(k.colour), 0xFF0000u) << k.command << ": the colour chosen is stored";
        const auto font = m_view.get<LOGFONTA>(k.font);
        // The dialog showed a substitute face. Storing that name would change the font although
        // the user kept it.
        EXPECT_EQ(std::string(font.lfFaceName), gothic) << k.command << ": the face kept keeps its name";
        EXPECT_EQ(font.lfHeight, k.height) << k.command;
    }
}

TEST_F(ToolFrameTest, SelectionDialogsStartFromTheSelectedMarks)
{
    std::vector<std::unique_ptr<ANNOT_MARK>> pool;
    ANNOT_MARK* note = mark(pool, MARK_NOTE, 0x80FFFF);
    ANNOT_MARK* line = mark(pool, MARK_LINE, 0x0000FF, 5);
    note->font.lfHeight = -13;

    // Run before select(), so the command has to end without asking for a colour.
    ASSERT_TRUE(run(33000));
    EXPECT_TRUE(m_driver.dialogs().colorRequests.empty()) << "no selection: no dialog";

    m_view.select({line, note}, {1, 0});
    m_driver.dialogs().answerColor(COLORREF(0x123456));
    ASSERT_TRUE(run(33000));
    ASSERT_EQ(m_driver.dialogs().colorRequests.size(), 1u);
    EXPECT_EQ(m_driver.dialogs().colorRequests[0].title, "色の設定");
    EXPECT_EQ(m_driver.dialogs().colorRequests[0].initial, 0x80FFFFu) << "the note comes first";
    EXPECT_EQ(m_view.get<COLORREF>(PROP_SELECTION_COLOR), 0x123456u);
    // Choosing a colour for the selection also writes the custom colours back, in the same way as
    // for the default colours.
    EXPECT_EQ(m_view.writes[PROP_CUSTOM_COLORS], 1);
    EXPECT_EQ(m_view.applied, std::vector<int32_t>{APPLY_COLOR});

    // While a text is edited the font dialog starts from the edited text, not from the note.
    LOGFONTA edited{};
    edited.lfHeight = -40;
    std::strcpy(edited.lfFaceName, "Edited");
    m_view.set(PROP_EDIT_FONT, edited);
    m_view.set(PROP_EDIT_OPEN, int32_t(1));
    m_view.set(PROP_SELECTION_COLOR, COLORREF(0x0000AA));
    m_driver.dialogs().answerFont(std::nullopt);
    ASSERT_TRUE(run(61210));
    ASSERT_EQ(m_driver.dialogs().fontRequests.size(), 1u);
    EXPECT_EQ(m_driver.dialogs().fontRequests[0].initial.faceName, "Edited");
    EXPECT_EQ(m_driver.dialogs().fontRequests[0].initial.color, 0x0000AAu);
    // The one entry is the colour applied earlier in this test.
    EXPECT_EQ(m_view.applied.size(), 1u) << "cancelled: nothing applied";
    // With the editing closed the same command falls back to the note, whose height of -13 is 9.75
    // points and is shown as 10.
    m_view.set(PROP_EDIT_OPEN, int32_t(0));
    kv::ui::FontChoice big;
    big.faceName = "Big";
    big.pointSize = 30;
    m_driver.dialogs().answerFont(big);
    ASSERT_TRUE(run(61210));
    EXPECT_DOUBLE_EQ(m_driver.dialogs().fontRequests[1].initial.pointSize, 10) << "the note's font, in whole points";
    // The edited text's font keeps its old height, so the 30 points went to the selected marks and
    // not to a text that is no longer being edited.
    EXPECT_EQ(m_view.get<LOGFONTA>(PROP_EDIT_FONT).lfHeight, -40);
    EXPECT_EQ(m_view.applied.back(), APPLY_FONT);
}

TEST_F(ToolFrameTest, LineWidthDialogAndTheSelectionsWidths)
{
    struct Case {
        int32_t stored;
        const char* shown;
    } cases[] = {{0, "1"}, {1200, "999"}, {7, "7"}};
    // 0 and 1200 lie outside the range and are shown as 1 and 999, but that adjustment may not
    // reach the stored value unless OK is pressed.
    for (const Case& c : cases) {
        m_view.set(PROP_RECT_WIDTH, c.stored);
        std::string shown;
        // The handler presses no button, and the dialog then counts as cancelled.
        m_driver.onDialog(181, [&](Dialog& d) { shown = d.GetDlgItemText(780); });
        ASSERT_TRUE(run(32999));
        EXPECT_EQ(shown, c.shown) << c.stored;
        EXPECT_EQ(m_view.get<int32_t>(PROP_RECT_WIDTH), c.stored) << "cancelled";
    }

    // OK checks the range; the spin stays within it; the preview is a red line of at most 14 pixels.
    bool refused = false;
    QImage preview;
    m_driver.onDialog(181, [&](Dialog& d) {
        m_driver.type(d, 780, "0");
        m_driver.press(d, IDOK);
        // Has to be read before the later OK closes the dialog. If 0 were accepted, the dialog
        // would have ended here.
        refused = d.isRunning();
        m_driver.type(d, 780, "998");
        // Three steps up from 998 would give 1001, so the spin has to stop at the upper limit.
        m_driver.spin(d, 1092, 3);
        EXPECT_EQ(d.GetDlgItemText(780), "999");
        auto* label = qobject_cast<QLabel*>(d.GetDlgItem(1093));
        // Copied out while the dialog is open, because the label belongs to it.
        if (label != nullptr)
            preview = label->pixmap().toImage();
        m_driver.press(d, IDOK);
    });
    ASSERT_TRUE(run(32929));
    EXPECT_TRUE(refused) << "0 is outside 1 to 999";
    EXPECT_EQ(m_view.get<int32_t>(PROP_LINE_WIDTH), 999);
    ASSERT_FALSE(preview.isNull());
    // The line runs through the middle. A pen of 14 pixels reaches about 7 to each side, so 8
    // above is already background, and x = 4 lies inside the margin of 9.
    const int mid = preview.height() / 2;
    EXPECT_EQ(preview.pixelColor(preview.width() / 2, mid), QColor(255, 0, 0));
    EXPECT_NE(preview.pixelColor(preview.width() / 2, mid - 8), QColor(255, 0, 0)) << "the pen stops at 14";
    EXPECT_NE(preview.pixelColor(4, mid), QColor(255, 0, 0)) << "9 pixels from the edge";

    // The selection: lines and hollow rectangles get the width through their kind's property.
    std::vector<std::unique_ptr<ANNOT_MARK>> pool;
    ANNOT_MARK* filled = mark(pool, MARK_FILLED_RECT);
    ANNOT_MARK* rect = mark(pool, MARK_RECT, 0, 6);
    ANNOT_MARK* line = mark(pool, MARK_LINE, 0, 3);
    // The filled rectangle is selected first but gives no width to start from. The dialog has to
    // show the line's 3, not the hollow rectangle's 6.
    m_view.select({filled, rect, line}, {0, 2, 1});
    std::string shown;
    m_driver.onDialog(181, [&](Dialog& d) {
        shown = d.GetDlgItemText(780);
        m_driver.type(d, 780, "12");
        m_driver.press(d, IDOK);
    });
    ASSERT_TRUE(run(33001));
    EXPECT_EQ(shown, "3") << "the first selected line";
    EXPECT_EQ(m_view.get<int32_t>(PROP_SEL_LINE_WIDTH), 12);
    EXPECT_EQ(m_view.get<int32_t>(PROP_SEL_RECT_WIDTH), 12);
    // Asked with count(), because the index operator would add an entry. No freehand mark is
    // selected, so that property has to stay unwritten.
    EXPECT_EQ(m_view.writes.count(PROP_SEL_FREEHAND_WIDTH), 0u);
    // Two properties were written, but the view is told to apply them once.
    EXPECT_EQ(m_view.applied, std::vector<int32_t>{APPLY_WIDTH});

    // A missing mark ends the command before anything is applied.
    m_view.select({line, nullptr}, {0, 1});
    m_driver.onDialog(181, [&](Dialog& d) { m_driver.press(d, IDOK); });
    ASSERT_TRUE(run(33001));
    EXPECT_EQ(m_view.applied.size(), 1u);
}

TEST_F(ToolFrameTest, PropertySubmenuSwapsBetweenPopupsAndCommands)
{
    EXPECT_EQ(m_tools.SwapPropertyMenu(true), 0) << "no annotation menu";
    using kv::ui::mfc::MenuItem;
    // Only as much of the menu as the swap needs. An entry without text and command is a
    // separator, and "x" and "y" hold the places of the other two popups.
    std::vector<MenuItem> annotation = {
        {"表示", ID_SHOW_MARKS},
        {"", 0},
        {"ツール", 0, {{"編集", 32990}}},
        {"", 0},
        {"プロパティ",
         0,
         {{"色の設定(&C)", 0, {{"線色(&L)", 32985}}}, {"x", 1}, {"y", 2}, {"", 0}, {"最前面", 32914}}}};
    m_wnd.SetMenu({{"ファイル", 0, {{"閉じる", 57665}}}, {"注釈", 0, annotation}});
    EXPECT_FALSE(m_tools.propertyMenuDirect());
    ASSERT_EQ(m_tools.SwapPropertyMenu(true), 1);
    EXPECT_TRUE(m_tools.propertyMenuDirect());
    const std::string direct = m_driver.dumpMenus(m_wnd);
    // The three popups ahead of the separator give way to three commands, while the stacking entry
    // behind it has to survive the swap.
    for (const char* item : {"色(&C)... #33000", "フォント(&F)... #61210", "線幅(&W)... #33001", "最前面 #32914"})
        EXPECT_NE(direct.find(item), std::string::npos) << item << "\n" << direct;
    EXPECT_EQ(direct.find("線色"), std::string::npos);
    ASSERT_EQ(m_tools.SwapPropertyMenu(false), 1);
    const std::string popups = m_driver.dumpMenus(m_wnd);
    // 32986 and 32999 did not occur in the menu set above, so going back builds the popups afresh
    // and does not restore the earlier entries.
    for (const char* item : {"線色(&L) #32985", "付箋紙(&F) #32986", "四角形(&H) #32999", "最前面 #32914"})
        EXPECT_NE(popups.find(item), std::string::npos) << item << "\n" << popups;
    EXPECT_EQ(popups.find("#33000"), std::string::npos);
    // Asking for the form already shown counts as success, so 0 is left to mean that there is no
    // menu to change.
    EXPECT_EQ(m_tools.SwapPropertyMenu(false), 1) << "already in place";
}

// ---- stamps ---------------------------------------------------------------------------------------

STAMP_INFO textStamp(const char* name, const char* text = "%x")
{
    // Starts from the defaults of a new text stamp, so that the fields not set here hold valid
    // values too.
    STAMP_INFO s = newTextStamp();
    setStampName(s, name);
    setStampContent(s, text);
    return s;
}

class StampDialogTest : public ToolFrameTest {
protected:
    void give(const std::vector<STAMP_INFO>& stamps, int32_t index)
    {
        // The table has 32 slots however many stamps are given, and the unused ones stay zeroed.
        // Its 11008 bytes are 32 records of 344 each. More than 32 stamps would be copied past the
        // end.
        std::vector<STAMP_INFO> table(32);
        std::copy(stamps.begin(), stamps.end(), table.begin());
        m_view.values[PROP_STAMPS].assign(reinterpret_cast<const uint8_t*>(table.data()),
                                          reinterpret_cast<const uint8_t*>(table.data()) + 11008);
        m_view.set(PROP_STAMP_COUNT, int32_t(stamps.size()));
        m_view.set(PROP_STAMP_INDEX, index);
    }
    std::vector<std::string> viewNames()
    {
        std::vector<std::string> out;
        // Points into the view's own buffer and is read through at once, since a later write of
        // the property may replace those bytes. The count property, not the table size, says how
        // many slots are in use.
        const auto* table = reinterpret_cast<const STAMP_INFO*>(m_view.values[PROP_STAMPS].data());
        for (int32_t i = 0; i < m_view.get<int32_t>(PROP_STAMP_COUNT); ++i)
            out.push_back(stampName(table[i]));
        return out;
    }
    static std::vector<std::string> listNames(Dialog& d)
    {
        std::vector<std::string> out;
        for (int i = 0; i < d.listCtrl(748)->GetItemCount(); ++i)
            out.push_back(d.listCtrl(748)->GetItemText(i, 0));
        return out;
    }
    // Searching from -1 starts ahead of row 0. The result is -1 when no row is selected.
    static int selectedRow(Dialog& d) { return d.listCtrl(748)->GetNextItem(-1, kv::ui::mfc::LVNI_SELECTED); }
    // The text stamp dialog's answer: a name and a text, then OK.
    void answerText(const char* name, const char* text)
    {
        // Registered before the command runs, and used when the stamp list opens the text dialog.
        // Handlers for one dialog number are used in the order they were added.
        m_driver.onDialog(164, [this, name, text](Dialog& t) {
            m_driver.type(t, 701, name);
            m_driver.type(t, 702, text);
            m_driver.press(t, IDOK);
        });
    }
};

TEST_F(StampDialogTest, CreatingUpToTheLimitAndDeleting)
{
    std::vector<STAMP_INFO> stamps;
    // 31 stamps, one below the limit, so a single creation fills the table.
    for (int i = 0; i < 31; ++i)
        stamps.push_back(textStamp(("s" + std::to_string(i)).c_str()));
    give(stamps, 30);
    bool limited = false, freed = false;
    answerText("s31", "last");
    m_driver.onDialog(163, [&](Dialog& d) {
        EXPECT_EQ(selectedRow(d), 30) << "the stamp in use is selected";
        EXPECT_TRUE(d.IsItemEnabled(749));
        // Returns after the text dialog has been answered and closed, so the list already shows 32
        // stamps on the next line.
        m_driver.press(d, 749);
        // The limit covers text stamps and image stamps together, so both buttons have to go off.
        limited = !d.IsItemEnabled(749) && !d.IsItemEnabled(735);
        EXPECT_EQ(selectedRow(d), 31);
        EXPECT_EQ(d.GetDlgItemText(750), "last");
        m_driver.press(d, 736);
        freed = d.IsItemEnabled(749) && d.IsItemEnabled(735);
        EXPECT_EQ(selectedRow(d), 30) << "deleting the last selects the one before";
        m_driver.press(d, IDOK);
    });
    ASSERT_TRUE(run(ID_STAMPS));
    EXPECT_TRUE(limited) << "32 stamps: no more can be made";
    EXPECT_TRUE(freed);
    EXPECT_EQ(m_view.get<int32_t>(PROP_STAMP_COUNT), 31);
    EXPECT_EQ(m_view.get<int32_t>(PROP_STAMP_INDEX), 30);

    // Creating while the first of three is selected puts the stamp second; cancelling a creation keeps
    // the selection; deleting every stamp disables delete, edit and the content.
    give({textStamp("a"), textStamp("b"), textStamp("c")}, 0);
    answerText("new", "text");
    // Serves the second creation: doing nothing in the handler cancels the dialog.
    m_driver.onDialog(164, [](Dialog&) {}); // cancelled
    std::vector<std::string> shown;
    bool emptied = false;
    m_driver.onDialog(163, [&](Dialog& d) {
        m_driver.press(d, 749);
        shown = listNames(d);
        d.listCtrl(748)->SetItemState(3, kv::ui::mfc::LVIS_SELECTED, kv::ui::mfc::LVIS_SELECTED);
        m_driver.press(d, 749);
        EXPECT_EQ(selectedRow(d), 3) << "the previous selection again";
        EXPECT_EQ(d.GetDlgItemText(750), "%x");
        // Deletes from the selected row until the button goes off, which needs each deletion to
        // leave another row selected while there is one.
        while (d.IsItemEnabled(736))
            m_driver.press(d, 736);
        emptied = d.listCtrl(748)->GetItemCount() == 0 && !d.IsItemEnabled(737) && !d.IsItemEnabled(710) &&
            d.GetDlgItemText(750).empty();
        m_driver.press(d, IDCANCEL);
    });
    ASSERT_TRUE(run(ID_STAMPS));
    EXPECT_EQ(shown, (std::vector<std::string>{"a", "new", "b", "c"}));
    EXPECT_TRUE(emptied);
    EXPECT_EQ(viewNames(), (std::vector<std::string>{"a", "b", "c"})) << "cancel leaves the page view's table";
    // Entry 30 can come only from the first OK, which stored 31 stamps. The cancelled dialog
    // worked on a list of three.
    EXPECT_TRUE(bool(kv::registry::readValue(kv::registry::Hive::CurrentUser, stampKey(), "Stamp30")))
        << "the stored table is the one of the last OK";

    // A page view that cannot give its table: the dialog opens on the stored one.
    m_view.refused.insert(PROP_STAMPS);
    int rows = 0;
    m_driver.onDialog(163, [&](Dialog& d) { rows = d.listCtrl(748)->GetItemCount(); });
    ASSERT_TRUE(run(ID_STAMPS));
    // 31 rows show that the stored table was used, as the view's own table still has three.
    EXPECT_EQ(rows, 31);
}

TEST_F(StampDialogTest, NamesAreCheckedAndTokensTyped)
{
    give({textStamp("承認"), textStamp("Paid", "PAID %X")}, 1);
    std::vector<int> focus;
    bool stillOpen = false;
    std::string typed;
    // A new text stamp named like an existing one is refused: the focus goes back to the name.
    m_driver.onDialog(164, [&](Dialog& t) {
        // Three refusals in turn: no name sends the focus to 701, a name without text to 702, and
        // a name already taken back to 701.
        m_driver.press(t, IDOK);
        focus.push_back(t.GetFocusId());
        m_driver.type(t, 701, "承認");
        m_driver.press(t, IDOK);
        focus.push_back(t.GetFocusId());
        m_driver.type(t, 702, "済 ");
        m_driver.press(t, IDOK);
        focus.push_back(t.GetFocusId());
        // Positions count characters, so the two-character name ends at 2 although it takes more
        // bytes.
        EXPECT_EQ(t.GetSel(701), std::make_pair(0, 2)) << "the name is selected";
        stillOpen = t.isRunning();
        // The focus is moved from the selected name to the text, and the events are worked off
        // before the token buttons are pressed. Their tokens then follow the typed text one after
        // the other.
        t.GotoDlgCtrl(702);
        QCoreApplication::processEvents();
        m_driver.press(t, 703);
        m_driver.press(t, 704);
        typed = t.GetDlgItemText(702);
        m_driver.press(t, IDCANCEL);
    });
    // Editing a stamp without renaming it is accepted.
    m_driver.onDialog(164, [&](Dialog& t) {
        // The stamp's own name is in the list as well, so the check for duplicates has to leave
        // out the stamp being edited.
        EXPECT_EQ(t.GetDlgItemText(701), "Paid");
        EXPECT_EQ(t.GetDlgItemText(702), "PAID %X");
        m_driver.type(t, 702, "PAID");
        m_driver.press(t, IDOK);
    });
    m_driver.onDialog(163, [&](Dialog& d) {
        m_driver.press(d, 749);
        m_driver.press(d, 737);
        EXPECT_EQ(d.GetDlgItemText(750), "PAID");
        m_driver.press(d, 713);
        m_driver.press(d, IDOK);
    });
    ASSERT_TRUE(run(ID_STAMPS));
    EXPECT_EQ(focus, (std::vector<int>{701, 702, 701}));
    EXPECT_TRUE(stillOpen);
    EXPECT_EQ(typed, "済 %x%X");
    const auto* table = reinterpret_cast<const STAMP_INFO*>(m_view.values[PROP_STAMPS].data());
    // The edited stamp is still at index 1, so the cancelled creation has put nothing in front of
    // it.
    EXPECT_EQ(stampContent(table[1]), "PAID");
    ASSERT_EQ(m_driver.help().shown.size(), 1u);
    EXPECT_EQ(m_driver.help().shown[0].context, 1170u);
}

TEST_F(StampDialogTest, ImageStampsNeedAnExistingFileAndShowItShortened)
{
    // Nested deeply enough that the full path is longer than the 40 characters the list dialog
    // shows.
    const fs::path folder = m_dir / "stamps" / "company" / "seals" / "round";
    fs::create_directories(folder);
    const fs::path bitmap = folder / "seal.bmp";
    // Two bytes are enough, because accepting the stamp depends on the file being there and not on
    // a readable picture.
    std::ofstream(bitmap) << "BM";
    m_driver.dialogs().answerFile({bitmap.string()});
    std::vector<int> focus;
    std::string shown;
    m_driver.onDialog(165, [&](Dialog& t) {
        m_driver.type(t, 705, "Seal");
        // A name without a file and then a file that does not exist are both refused with the
        // focus on the path. The file dialog opened by 708 supplies the valid one.
        m_driver.press(t, IDOK);
        focus.push_back(t.GetFocusId());
        m_driver.type(t, 707, (m_dir / "missing.bmp").string());
        m_driver.press(t, IDOK);
        focus.push_back(t.GetFocusId());
        m_driver.press(t, 708);
        m_driver.press(t, IDOK);
    });
    m_driver.onDialog(163, [&](Dialog& d) {
        m_driver.press(d, 735);
        shown = d.GetDlgItemText(750);
        m_driver.press(d, IDOK);
    });
    ASSERT_TRUE(run(ID_STAMPS));
    EXPECT_EQ(focus, (std::vector<int>{707, 707}));
    ASSERT_EQ(m_driver.dialogs().fileRequests.size(), 1u);
    EXPECT_EQ(m_driver.dialogs().fileRequests[0].defaultExt, "bmp");
    EXPECT_TRUE(m_driver.dialogs().fileRequests[0].fileMustExist);
    std::string compact;
    CompactPath(bitmap.string(), &compact, 40);
    EXPECT_EQ(shown, compact);
    EXPECT_LE(shown.size(), 40u);
    EXPECT_NE(shown.find(".../"), std::string::npos);
    // Shortening is for display. The stored stamp has to keep the full path, or the picture could
    // not be found again.
    const auto* table = reinterpret_cast<const STAMP_INFO*>(m_view.values[PROP_STAMPS].data());
    EXPECT_EQ(table[0].kind, kStampImage);
    EXPECT_EQ(stampContent(table[0]), bitmap.string());
}

// Through the registered component: the stamps made in one frame are there in the next.
TEST_F(StampDialogTest, StampsArePresentAgainInANewFrame)
{
    // The path is made canonical, so the registration does not depend on the directory the test
    // was started from.
    ASSERT_EQ(kv::com::registerInprocServer(kOstcImageClsidText, kOstcImageClassName,
                                            fs::canonical(KV_OSTCIMGI_MODULE).string(), "Apartment"),
              S_OK);
    // Gives back null if the object cannot be made or the handle is no frame window. On success
    // the caller holds the reference in out and has to release it.
    auto openFrame = [](IImageFrame** out) -> FrameWnd* {
        IImageFrame* frame = nullptr;
        if (CoCreateInstance(CLSID_OstcImage, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFrame,
                             reinterpret_cast<void**>(&frame)) != S_OK)
            return nullptr;
        *out = frame;
        HWND hwnd = 0;
        frame->SetHostMode(HOST_SCAN_VIEWER);
        frame->CreateHWND("stamps", 0, 0, 0, 640, 480, 0, 0, &hwnd);
        frame->CreateClient();
        return dynamic_cast<FrameWnd*>(kv::ui::mfc::Wnd::FromHandle(hwnd));
    };
    IImageFrame* first = nullptr;
    FrameWnd* w = openFrame(&first);
    ASSERT_NE(w, nullptr);
    answerText("Done", "%x %X");
    m_driver.onDialog(163, [&](Dialog& d) {
        m_driver.press(d, 749);
        m_driver.press(d, IDOK);
    });
    // Runs on the component's own window, so the component's tools answer and not the fixture's
    // m_tools.
    ASSERT_TRUE(m_driver.runCommand(*w, ID_STAMPS));
    // The first frame is let go and its pending events are worked off before the second opens, so
    // the stamps have to come from the store.
    first->Release();
    QCoreApplication::processEvents();
    auto stored = kv::registry::readValue(kv::registry::Hive::CurrentUser, stampKey(), "Stamp0");
    ASSERT_TRUE(stored);
    // One record of 344 bytes, the size of a single slot in the 32-slot table.
    ASSERT_EQ(stored->data.size(), 344u);

    IImageFrame* second = nullptr;
    w = openFrame(&second);
    ASSERT_NE(w, nullptr);
    std::vector<std::string> names;
    m_driver.onDialog(163, [&](Dialog& d) {
        names = listNames(d);
        // Cancelled, so the second frame reads the stamps without storing them again.
        m_driver.press(d, IDCANCEL);
    });
    ASSERT_TRUE(m_driver.runCommand(*w, ID_STAMPS));
    EXPECT_EQ(names, std::vector<std::string>{"Done"});
    second->Release();
    QCoreApplication::processEvents();
}

} // namespace
} // namespace tools_test
