// The frame's join and split commands with their direction dialogs, and the settings sheet with its
// pages as a user fills them, against the values the frame stores; the FTP password the sheet
// stores, scrambled, logs in through the FTP plug-in.
#include "viewcomp/frame/ostcimgi.h"
#include "viewcomp/frame/settings.h"
#include "viewcomp/frame/sheetdialogs_p.h"
#include "viewcomp/frame/tests/frame_testing.h"

#include "companions/kvmanout/outplugin.h"
#include "output/qvoutftp/ftpscramble.h"
#include "output/qvoutftp/qvoutftp.h"
#include "platform/base/testing/process.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/ftp/testing/vsftpd_fixture.h"
#include "platform/profile/profile.h"
#include "platform/registry/registry.h"
#include "platform/ui/forms/controls.h"
#include "platform/ui/forms/forms.h"
#include "platform/ui/mfc/frame.h"
#include "platform/ui/mfc/testing/mfc_driver.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPixmap>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace sheet_frame_test {

namespace fs = std::filesystem;
using kv::ui::mfc::Dialog;
using kv::ui::mfc::FrameWnd;
using kv::ui::mfc::testing::MfcDriver;

// The number under which the driver meets the settings sheet, whichever command opened it.
constexpr int kSheetDialog = 30400;
// The property sheet messages of the Windows API, written as numbers: WM_USER is 0x0400, and
// 0x0465 is WM_USER + 101.
constexpr UINT kPsmSetCurSel = 0x0465;
constexpr UINT kPsmGetCurrentPageHwnd = 0x0476;

// An uncompressed bilevel TIFF of `count` blank pages of width x height.
void writeTiff(const fs::path& path, int count, uint16_t width, uint16_t height)
{
    // The eight header bytes: "II" for little-endian, the number 42, and four bytes for the offset
    // of the first directory, which is filled in once the first page is placed.
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    // Stores the low bytes of v, lowest first, to match the "II" header. It does not grow the
    // buffer, so the room must have been made by a resize before the call.
    auto put = [&](size_t at, uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            out[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    // The place where the offset of the next directory belongs: first in the header, then at the
    // end of the directory written last. After the last page it is left at zero, which ends the
    // chain.
    size_t link = 4;
    for (int p = 0; p < count; ++p) {
        // Rows are padded to whole bytes: a page of 16 x 8 takes (16 + 7) / 8 = 2 bytes a row, 16
        // bytes in all.
        const uint32_t bytes = uint32_t((width + 7) / 8) * height;
        const size_t data = out.size();
        // An odd amount of data gets one more byte, because a TIFF directory must begin at an even
        // offset.
        out.resize(out.size() + bytes + (bytes & 1), 0);
        const size_t ifd = out.size();
        put(link, uint32_t(ifd), 4);
        // The tags have to stay in ascending order, as TIFF demands. Tag 262 is 0, meaning that
        // zero bits are white, so the zero-filled page data is a blank page; tag 259 is 1 for no
        // compression.
        const uint32_t tags[][2] = {{256, width},          {257, height}, {258, 1},      {259, 1},    {262, 0},
                                    {273, uint32_t(data)}, {277, 1},      {278, height}, {279, bytes}};
        // A directory is a 2-byte count, 12 bytes for each tag and a 4-byte link: 2 + 9 * 12 + 4 =
        // 114 bytes here.
        out.resize(out.size() + 2 + std::size(tags) * 12 + 4, 0);
        put(ifd, uint16_t(std::size(tags)), 2);
        for (size_t i = 0; i < std::size(tags); ++i) {
            const size_t e = ifd + 2 + i * 12;
            // The data offset and the byte count are written as 4-byte values, the rest as 2-byte
            // ones. A short value takes the first two bytes of its field and the other two stay
            // zero.
            const bool isLong = tags[i][0] == 273 || tags[i][0] == 279;
            put(e, tags[i][0], 2);
            put(e + 2, isLong ? 4 : 3, 2);
            put(e + 4, 1, 4);
            put(e + 8, tags[i][1], isLong ? 4 : 2);
        }
        link = ifd + 2 + std::size(tags) * 12;
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()), std::streamsize(out.size()));
}

// Reads the bytes unchanged. A file that cannot be opened gives an empty string and no failure.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The page the sheet shows now, as the property sheet's message names it.
Dialog* currentPage(Dialog& sheet)
{
    // The pointer belongs to the page shown at this moment, so it has to be fetched again after
    // the sheet changes pages. The result is null when the window is not a Dialog, which callers
    // check.
    const auto hwnd = HWND(sheet.SendMessage(kPsmGetCurrentPageHwnd));
    return dynamic_cast<Dialog*>(kv::ui::mfc::Wnd::FromHandle(hwnd));
}

class SheetFrameTest : public frame_test::ComponentTest {
protected:
    // The optional is used unchecked because the image program is a mode that settingsKeys knows.
    ostcimgi::SettingsKeys keys() const { return *ostcimgi::settingsKeys(HOST_IMAGE_PROGRAM, ostcimgi::viewerKey()); }
    uint32_t stored(const char* name) const
    {
        // A read that fails is reported here and the test goes on. ASSERT cannot be used, as it
        // needs a function that returns nothing.
        uint32_t v = 0;
        EXPECT_EQ(ostcimgi::settingsLibraryStore().readDword(keys().env, name, v), ostcimgi::SettingsStore::Read::Ok)
            << name;
        return v;
    }
    // Joins the messages the driver holds, one to a line. They add up over a test, so a text found
    // here may come from an earlier step; it also serves as the failure text when no message was
    // expected.
    std::string shownMessages(MfcDriver& driver) const
    {
        std::string all;
        for (const auto& m : driver.messages().shown)
            all += m.text + "\n";
        return all;
    }

};

// The steps build on each other: five pages become 3, then 6, 3 and 6 again, and the undo returns
// to 3. Changing one step changes the numbers expected after it.
TEST_F(SheetFrameTest, JoinAndSplitThroughTheirDialogs)
{
    MfcDriver driver;
    FrameWnd* w = openFrame();
    ASSERT_NE(w, nullptr);
    const fs::path path = m_dir / "five.tif";
    writeTiff(path, 5, 16, 8);
    ASSERT_EQ(m_frame->OpenFile(path.c_str()), S_OK);
    // Pane 1 shows the width, pane 2 the height and pane 3 the current page with the page count.
    auto status = [w](int pane) { return w->GetStatusBar()->GetPaneText(pane); };

    // Cancel changes nothing.
    driver.onDialog(774, [&](Dialog& d) { EXPECT_TRUE(driver.press(d, IDCANCEL)); });
    ASSERT_TRUE(driver.runCommand(*w, 32977));
    // The count is still 5, so the cancelled dialog joined nothing.
    EXPECT_EQ(status(3), "1 / 5 ページ");

    struct Step {
        const char* what;
        UINT command;
        int dialog;
        int choice; // 0: OK on the choice ticked at opening
        const char* pages;
        const char* width;
        const char* height;
    };
    // Joining to the right pairs five 16 x 8 pages into 3, the first 32 wide. Splitting cuts the
    // unpaired page as well, so 6 pages come out and not 5. Joining those below gives 3 pages 16
    // high, and the last split gives 6 again.
    const Step steps[] = {
        {"join all to the right: (1, 2), (3, 4), 5", 32977, 774, 0, "1 / 3 ページ", "幅 32", "長 8"},
        {"split all left and right", 32978, 1084, 678, "1 / 6 ページ", "幅 16", "長 8"},
        {"join all below", 32977, 774, 674, "1 / 3 ページ", "幅 16", "長 16"},
        {"split all top and bottom", 32978, 1084, 0, "1 / 6 ページ", "幅 16", "長 8"},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        // The handler has to be in place before the command that opens the dialog. It may hold the
        // step by reference because the command runs within the same turn of the loop.
        driver.onDialog(s.dialog, [&driver, &s](Dialog& d) {
            if (s.choice != 0) {
                EXPECT_TRUE(driver.press(d, s.choice));
            }
            EXPECT_TRUE(driver.press(d, IDOK));
        });
        ASSERT_TRUE(driver.runCommand(*w, s.command));
        EXPECT_EQ(status(3), s.pages);
        EXPECT_EQ(status(1), s.width);
        EXPECT_EQ(status(2), s.height);
    }
    EXPECT_TRUE(driver.cancelledDialogs.empty());

    // Undo takes the last split back.
    ASSERT_TRUE(driver.runCommand(*w, 57643));
    EXPECT_EQ(status(3), "1 / 3 ページ");
}

// A page joined below another and split again top and bottom gives the two pages back in their
// order: a black page "1" joined above a white page "2" (下側に付ける) splits into black, then white.
TEST_F(SheetFrameTest, SplitTopAndBottomGivesTheUpperHalfFirst)
{
    MfcDriver driver;
    FrameWnd* w = openFrame();
    ASSERT_NE(w, nullptr);
    const fs::path path = m_dir / "two.tif";
    // This is the shared helper and not the writeTiff above: its third number makes black pixels,
    // and 16 * 8 covers the whole first page. The local helper can write blank pages only.
    frame_test::writeTiff(path, {{16, 8, 16 * 8}, {16, 8}});
    ASSERT_EQ(m_frame->OpenFile(path.c_str()), S_OK);
    driver.onDialog(774, [&driver](Dialog& d) {
        EXPECT_TRUE(driver.press(d, 674));
        EXPECT_TRUE(driver.press(d, IDOK));
    });
    ASSERT_TRUE(driver.runCommand(*w, 32977));
    // The height grew from 8 to 16, so the pages were joined one below the other before the split
    // is tried.
    EXPECT_EQ(w->GetStatusBar()->GetPaneText(2), "長 16");
    driver.onDialog(1084, [&driver](Dialog& d) { EXPECT_TRUE(driver.press(d, IDOK)); }); // 上下に分ける
    ASSERT_TRUE(driver.runCommand(*w, 32978));
    EXPECT_EQ(w->GetStatusBar()->GetPaneText(3), "1 / 2 ページ");
    const std::string saved = (m_dir / "split.tif").string();
    // The answer for the file dialog is prepared before the save command asks for it.
    driver.dialogs().answerFile({saved});
    ASSERT_TRUE(driver.runCommand(*w, 32807));
    std::string means;
    // ImageMagick picks one page of a file by the index in brackets. The mean brightness times 255
    // is 0 for a black page and 255 for a white one, and the blank in the format separates the two
    // results.
    for (const char* page : {"[0]", "[1]"}) {
        std::string mean;
        ASSERT_EQ(kv::testing::runProgram({"convert", saved + page, "-format", "%[fx:int(mean*255)] ", "info:"}, &mean),
                  0);
        means += mean;
    }
    EXPECT_EQ(means, "0 255 ") << "page 1 black (the upper half), page 2 white";
    EXPECT_TRUE(driver.messages().shown.empty()) << shownMessages(driver);
}

// Where the pixels of one colour of an image lie: their mean position, and how far they spread
// across and down.
struct Spot {
    double x = 0, y = 0;
    int width = 0, height = 0, count = 0;
};
// Adds up the positions of the matching pixels and keeps their bounds, then divides once at the
// end. Four pixels in one row at x = 2 to 5 give x = 14 / 4 = 3.5, width 4 and height 1. The
// colour must match exactly, alpha included.
Spot spotOf(const QImage& image, QRgb colour)
{
    Spot s;
    // The bounds start inverted, so the first matching pixel sets all four of them.
    int left = image.width(), right = -1, top = image.height(), bottom = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour) {
                s.x += x, s.y += y, ++s.count;
                left = std::min(left, x), right = std::max(right, x), top = std::min(top, y), bottom = std::max(bottom, y);
            }
    // Without a match the fields stay zero and nothing is divided by zero. Callers look at count
    // first, since a zero position alone could be a real one.
    if (s.count > 0)
        s.x /= s.count, s.y /= s.count, s.width = right - left + 1, s.height = bottom - top + 1;
    return s;
}

// The direction dialogs show what a choice does: the join, page 2 on the chosen side of page 1;
// the split, the cut across or down the page. Each choice repaints the one preview shown.
TEST_F(SheetFrameTest, DirectionDialogsPreviewTheChoice)
{
    MfcDriver driver;
    FrameWnd* w = openFrame();
    ASSERT_NE(w, nullptr);
    const fs::path path = m_dir / "two.tif";
    writeTiff(path, 2, 16, 8);
    ASSERT_EQ(m_frame->OpenFile(path.c_str()), S_OK);
    // A missing or hidden label gives a null image. In spotOf that has no pixels and ends as count
    // 0, so a preview that does not show cannot pass. The conversion makes the pixels comparable
    // with qRgb colours.
    auto preview = [](Dialog& d, int id) {
        const auto* label = qobject_cast<const QLabel*>(d.GetDlgItem(id));
        return label != nullptr && d.IsItemVisible(id) ? label->pixmap().toImage().convertToFormat(QImage::Format_ARGB32)
                                                       : QImage();
    };
    driver.onDialog(774, [&](Dialog& d) {
        // The signs follow screen coordinates, where y grows downwards: dy -1 puts page 2 above
        // page 1.
        struct Side {
            int button;
            int dx, dy; // where page 2 lies from page 1
        } sides[] = {{673, 1, 0}, {671, -1, 0}, {672, 0, -1}, {674, 0, 1}};
        for (const Side& side : sides) {
            SCOPED_TRACE(side.button);
            if (side.button != 673) { // ticked at opening
                EXPECT_TRUE(driver.press(d, side.button));
            }
            const QImage shown = preview(d, 662);
            // ASSERT leaves this handler only, not the test around it.
            ASSERT_FALSE(shown.isNull()) << "no preview shows";
            const Spot first = spotOf(shown, qRgb(255, 255, 255)), second = spotOf(shown, ostcimgi::kJoinedPageRgb);
            ASSERT_GT(first.count, 0);
            ASSERT_GT(second.count, 0);
            // A distance of up to 5 pixels counts as level, so rounding in the drawing does not
            // matter. With the first page at x = 40, a second at 60 gives 1 and one at 43 gives 0.
            EXPECT_EQ(second.x > first.x + 5 ? 1 : second.x < first.x - 5 ? -1 : 0, side.dx);
            EXPECT_EQ(second.y > first.y + 5 ? 1 : second.y < first.y - 5 ? -1 : 0, side.dy);
            // All four join choices are drawn in label 662; the labels numbered after it must stay
            // hidden, or several previews would show together.
            for (int other = 663; other <= 670; ++other)
                EXPECT_FALSE(d.IsItemVisible(other)) << other;
        }
        EXPECT_TRUE(driver.press(d, IDCANCEL));
    });
    ASSERT_TRUE(driver.runCommand(*w, 32977));
    driver.onDialog(1084, [&](Dialog& d) {
        // Button 677 is ticked when the dialog opens and is not pressed, so the first round checks
        // the preview drawn at the start.
        for (const auto& [button, across] : {std::pair{677, true}, std::pair{678, false}}) {
            SCOPED_TRACE(button);
            if (button != 677) {
                EXPECT_TRUE(driver.press(d, button));
            }
            const Spot cut = spotOf(preview(d, 663), ostcimgi::kCutRgb);
            ASSERT_GT(cut.count, 0) << "no cut shows";
            // A cut across the page is a mark wider than it is high; a cut down the page is the
            // reverse.
            EXPECT_EQ(cut.width > cut.height, across);
        }
        EXPECT_TRUE(driver.press(d, IDCANCEL));
    });
    ASSERT_TRUE(driver.runCommand(*w, 32978));
    EXPECT_TRUE(driver.cancelledDialogs.empty());
}

TEST_F(SheetFrameTest, SheetPagesCheckTheirValuesAndOkStoresThem)
{
    MfcDriver driver;
    FrameWnd* w = openFrame();
    ASSERT_NE(w, nullptr);

    // Cancel keeps what was there, whatever the pages showed.
    driver.onDialog(kSheetDialog, [&](Dialog& d) {
        Dialog* page = currentPage(d);
        ASSERT_NE(page, nullptr);
        // The ratio is held in tenths of a percent, so the default White of 997 shows as 99.7%.
        EXPECT_EQ(page->GetDlgItemText(639), "99.7%");
        EXPECT_TRUE(driver.type(*page, 639, "92"));
        EXPECT_TRUE(driver.press(d, IDCANCEL));
    });
    ASSERT_TRUE(driver.runCommand(*w, 32822));

    // The white ratio: 89 keeps the user on the page with 10005; 95.5% is taken. The slide
    // interval: "05" is refused with 1075 and the edit shows 1; 5 is taken as 500 ms.
    driver.onDialog(kSheetDialog, [&](Dialog& d) {
        Dialog* page = currentPage(d);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(driver.type(*page, 639, "89"));
        EXPECT_EQ(page->GetDlgItemText(639), "89");
        // 89% would be 890, below the lowest White of 900. The sheet stays open with its message,
        // and the same handler goes on to correct the value.
        EXPECT_TRUE(driver.press(d, IDOK));
        EXPECT_TRUE(d.isRunning());
        EXPECT_NE(shownMessages(driver).find("白紙削除時の白割合の値が正しくありません。"), std::string::npos);
        EXPECT_TRUE(driver.type(*page, 639, "95.5%"));
        // The edit accepts the percent sign, and the position of control 640 follows it in tenths:
        // 95.5% gives 955.
        EXPECT_EQ(page->GetPos(640), 955);

        // Pages are counted from 0, so this is the fifth. The old page pointer no longer names the
        // page shown and is fetched again.
        ASSERT_TRUE(d.SendMessage(kPsmSetCurSel, 4));
        page = currentPage(d);
        ASSERT_NE(page, nullptr);
        // The edit counts in tenths of a second: the default of 2000 ms shows as 20, and the 5
        // typed below is stored as 500.
        EXPECT_EQ(page->GetDlgItemText(693), "20");
        EXPECT_TRUE(driver.type(*page, 693, "05"));
        EXPECT_TRUE(driver.press(d, IDOK));
        EXPECT_TRUE(d.isRunning());
        EXPECT_NE(shownMessages(driver).find("スライドショーの間隔に正しい値が設定されていません。"),
                  std::string::npos);
        EXPECT_EQ(page->GetDlgItemText(693), "1");
        EXPECT_TRUE(driver.type(*page, 693, "5"));
        EXPECT_TRUE(driver.press(d, IDOK));
    });
    ASSERT_TRUE(driver.runCommand(*w, 32822));
    EXPECT_TRUE(driver.cancelledDialogs.empty());
    // The frame is closed before the store is read, so the checks see what remains after its end.
    closeFrame();
    EXPECT_EQ(stored("White"), 955u);
    EXPECT_EQ(stored("SlideTime"), 500u);
}

TEST_F(SheetFrameTest, TemporaryFolderMustBeOnAFixedDisk)
{
    // The blanks around the two words make them match whole fields of the mount list, and not a
    // longer path that merely begins the same way.
    if (slurp("/proc/self/mounts").find(" /dev/shm tmpfs ") == std::string::npos)
        GTEST_SKIP() << "no memory file system at /dev/shm";
    std::string shm = "/dev/shm/ostcimgi-sheet-XXXXXX";
    ASSERT_NE(mkdtemp(shm.data()), nullptr);
    MfcDriver driver;
    FrameWnd* w = openFrame();
    ASSERT_NE(w, nullptr);
    // The browser answers the memory folder first: refused with 10002 and asked again; then the
    // root of the system disk, which is taken.
    driver.dialogs().answerFolder(shm);
    // Answers are used in the order given. One press of the button takes both of them, because the
    // refused folder makes the page ask again; hence the two requests counted below.
    driver.dialogs().answerFolder("/");
    driver.onDialog(kSheetDialog, [&](Dialog& d) {
        Dialog* page = currentPage(d);
        ASSERT_NE(page, nullptr);
        const std::string before = page->GetDlgItemText(659);
        EXPECT_TRUE(driver.press(*page, 641));
        EXPECT_EQ(driver.dialogs().folderRequests.size(), 2u);
        EXPECT_NE(shownMessages(driver).find("指定されたフォルダはハードディスクではありません。"), std::string::npos);
        EXPECT_EQ(page->GetDlgItemText(659), "/");
        // A typed path that does not exist keeps the user on the page.
        EXPECT_TRUE(driver.type(*page, 659, (m_dir / "missing").string()));
        EXPECT_TRUE(driver.press(d, IDOK));
        EXPECT_TRUE(d.isRunning());
        EXPECT_NE(shownMessages(driver).find("指定されたフォルダが存在しません。"), std::string::npos);
        // The field gets back the text it had at opening before the sheet is cancelled.
        EXPECT_TRUE(driver.type(*page, 659, before));
        EXPECT_TRUE(driver.press(d, IDCANCEL));
    });
    ASSERT_TRUE(driver.runCommand(*w, 32824));
    // This directory lies outside m_dir, so the test removes it itself.
    fs::remove_all(shm);
}

// The temporary-file page's 圧縮形式設定 opens the TIFF plug-in's compression dialog on the codes the
// scanner writes its temporary pages with; the choice made there goes to the scanner's environment
// and the dialog shows it when opened again, where a cancel keeps it.
TEST_F(SheetFrameTest, CompressionButtonChoosesTheScannersCompression)
{
    // The TIFF plug-in's dialog, by its form's name.
    constexpr const char* kCompressionDialog = "qvimgtif_dialog101";
    MfcDriver driver;
    FrameWnd* w = openFrame();
    ASSERT_NE(w, nullptr);
    // Runs one pass through both dialogs: the command opens the sheet, the sheet's handler presses
    // the button, that opens the compression dialog where inDialog acts, and then the sheet is
    // closed with OK. Both handlers must be set before the command runs.
    auto throughTheSheet = [&](std::function<void(kv::ui::forms::Form&)> inDialog) {
        // Checks inside inDialog would be skipped without a word if the dialog never opened; this
        // flag turns that into a failure.
        bool shown = false;
        driver.onModal(kCompressionDialog, [&](kv::ui::forms::Form& f) {
            shown = true;
            inDialog(f);
        });
        driver.onDialog(kSheetDialog, [&](Dialog& d) {
            Dialog* page = currentPage(d);
            ASSERT_NE(page, nullptr);
            EXPECT_EQ(page->GetDlgItemText(695), "圧縮形式設定(&C)...");
            EXPECT_TRUE(driver.press(*page, 695));
            EXPECT_TRUE(driver.press(d, IDOK));
        });
        EXPECT_TRUE(driver.runCommand(*w, 32824));
        EXPECT_TRUE(shown) << "the compression dialog did not open";
    };
    // MR for black-and-white pages (the list's third entry).
    throughTheSheet([](kv::ui::forms::Form& f) {
        f.get<kv::ui::forms::ComboBox>("cmb1000").setListIndex(2);
        f.get<kv::ui::forms::CommandButton>("btn1").fireClick();
    });
    // The file is looked for by name below the test's home, so the test does not depend on the
    // directory it is kept in.
    fs::path env;
    for (const auto& e : fs::recursive_directory_iterator(m_dir / "home"))
        if (e.path().filename() == "imgscanenv.ini")
            env = e.path();
    ASSERT_FALSE(env.empty()) << "no scanner environment";
    EXPECT_EQ(kv::profile::readString(env, "env", "id", "", 32), "20") << "TIFF";
    EXPECT_EQ(kv::profile::readString(env, "env", "00", "", 32), "30") << "MR";
    // Opened again it shows MR; a cancel keeps it, an OK takes the new choice.
    for (const char* button : {"btn2", "btn1"}) {
        SCOPED_TRACE(button);
        // Starts at a value no list entry has, so a handler that does not run fails the comparison
        // as well.
        int index = -1;
        throughTheSheet([&](kv::ui::forms::Form& f) {
            index = f.get<kv::ui::forms::ComboBox>("cmb1000").listIndex();
            f.get<kv::ui::forms::ComboBox>("cmb1000").setListIndex(0);
            f.get<kv::ui::forms::CommandButton>(button).fireClick();
        });
        // Both rounds must see index 2. The first selects entry 0 but cancels, so the second still
        // finds 2; its OK then stores entry 0, which the check after the loop looks for.
        EXPECT_EQ(index, 2) << "the dialog shows the kept choice (the cancel before kept it)";
    }
    EXPECT_NE(kv::profile::readString(env, "env", "00", "", 32), "30") << "the last OK took the first entry";
    EXPECT_TRUE(driver.messages().shown.empty());
}

// The Compression value of a TIFF's first page (0 when the file is none).
int tiffCompression(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Less than the eight header bytes, or a start other than the two byte order marks, is not
    // taken for a TIFF.
    if (b.size() < 8 || (b.compare(0, 2, "II") != 0 && b.compare(0, 2, "MM") != 0))
        return 0;
    const bool little = b[0] == 'I';
    // Builds a number in the file's byte order. The bytes 00 01 of an "MM" file are read from the
    // back and give 1, as 01 00 does in an "II" file. Bytes past the end count as zero, so a
    // cut-off file cannot cause a read outside the string.
    auto number = [&](size_t at, int bytes) {
        uint32_t v = 0;
        for (int i = 0; i < bytes && at + size_t(i) < b.size(); ++i)
            v |= uint32_t(uint8_t(b[at + size_t(little ? i : bytes - 1 - i)])) << (8 * i);
        return v;
    };
    const size_t ifd = number(4, 4);
    const uint32_t entries = number(ifd, 2);
    // Each entry has 12 bytes after the 2-byte count, with its value at offset 8. The compression
    // is a 2-byte value stored at the front of that field in both byte orders, so two bytes are
    // read.
    for (uint32_t i = 0; i < entries; ++i)
        if (number(ifd + 2 + 12 * i, 2) == 259)
            return int(number(ifd + 2 + 12 * i + 8, 2));
    // A TIFF without tag 259 also ends here, so 0 does not always mean that the file was no TIFF.
    return 0;
}

// Joining and splitting write their new pages in the compression chosen with 圧縮形式設定 for the
// temporary files: 非圧縮 for black-and-white pages gives uncompressed files.
TEST_F(SheetFrameTest, JoinAndSplitWriteTheChosenCompression)
{
    MfcDriver driver;
    FrameWnd* w = openFrame();
    ASSERT_NE(w, nullptr);
    driver.onModal("qvimgtif_dialog101", [](kv::ui::forms::Form& f) {
        f.get<kv::ui::forms::ComboBox>("cmb1000").setListIndex(0); // 非圧縮
        f.get<kv::ui::forms::CommandButton>("btn1").fireClick();
    });
    driver.onDialog(kSheetDialog, [&](Dialog& d) {
        Dialog* page = currentPage(d);
        ASSERT_NE(page, nullptr);
        EXPECT_TRUE(driver.press(*page, 695));
        EXPECT_TRUE(driver.press(d, IDOK));
    });
    // The compression is chosen before the file is opened and joined, so the new pages are written
    // after the choice is in force.
    ASSERT_TRUE(driver.runCommand(*w, 32824));
    const fs::path path = m_dir / "four.tif";
    writeTiff(path, 4, 16, 8);
    ASSERT_EQ(m_frame->OpenFile(path.c_str()), S_OK);
    // Collects the files below the test's home whose names begin with the prefix; rfind with
    // position 0 can match at the start only.
    auto made = [&](const char* prefix) {
        std::vector<fs::path> files;
        for (const auto& e : fs::recursive_directory_iterator(m_dir / "home"))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                files.push_back(e.path());
        return files;
    };
    // The split works on the result of the join, and each command is known by the prefix of the
    // files it writes. Both dialogs are accepted with the choice ticked at opening.
    for (const auto& [command, dialog, prefix] :
         {std::tuple{32977u, 774, "CompFile_"}, std::tuple{32978u, 1084, "PartFile_"}}) {
        SCOPED_TRACE(prefix);
        driver.onDialog(dialog, [&driver](Dialog& d) { EXPECT_TRUE(driver.press(d, IDOK)); });
        ASSERT_TRUE(driver.runCommand(*w, command));
        const std::vector<fs::path> files = made(prefix);
        // With an empty list the loop below would check nothing and the test would pass.
        ASSERT_FALSE(files.empty()) << "no new page files";
        for (const fs::path& f : files)
            EXPECT_EQ(tiffCompression(f), 1) << f << ": not uncompressed";
    }
    EXPECT_TRUE(driver.messages().shown.empty());
}

// Follows one password along its whole way: typed in the login dialog, held scrambled in the
// launch record, written to its own file, read by a new frame, and passed through the output
// manager to the FTP plug-in, which must log in to a real server with it.
TEST_F(SheetFrameTest, FtpPasswordIsStoredScrambledAndLogsInThroughThePlugin)
{
    if (kv::ftp::testing::VsftpdServer::program().empty())
        GTEST_SKIP() << "vsftpd is not installed";
    // The server has to run until the plug-in has sent its file at the end, so it lives as long as
    // the test.
    kv::ftp::testing::VsftpdServer server;
    std::string why;
    ASSERT_EQ(server.start(&why), kv::ftp::testing::VsftpdServer::StartResult::Started) << why;

    // A launch action the page has no button for shows the first button.
    ASSERT_TRUE(ostcimgi::settingsLibraryStore().writeDword(keys().env, "StopPoint", 7));
    MfcDriver driver;
    FrameWnd* w = openFrame();
    ASSERT_NE(w, nullptr);
    // Dialog 406 opens from inside the sheet, when its button 651 is pressed. Both handlers are
    // therefore set before the one command that starts everything.
    driver.onDialog(406, [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(602), "anonymous");
        EXPECT_TRUE(driver.type(d, 605, "ftp://" + server.host()));
        EXPECT_TRUE(driver.type(d, 601, ""));
        EXPECT_TRUE(driver.type(d, 602, server.user()));
        EXPECT_TRUE(driver.type(d, 603, server.password()));
        EXPECT_TRUE(driver.type(d, 604, std::to_string(server.port())));
        EXPECT_TRUE(driver.press(d, IDOK));
    });
    driver.onDialog(kSheetDialog, [&](Dialog& d) {
        Dialog* page = currentPage(d);
        ASSERT_NE(page, nullptr);
        // The stored 7 fits none of the four buttons 647 to 650, so the first is ticked. Pressing
        // 650, the fourth, is what later reads back as StopPoint 4.
        EXPECT_EQ(page->GetCheckedRadioButton(647, 650), 647);
        EXPECT_TRUE(driver.press(*page, 650));
        EXPECT_TRUE(driver.press(*page, 651));
        EXPECT_TRUE(driver.press(d, IDOK));
    });
    ASSERT_TRUE(driver.runCommand(*w, 32925));
    EXPECT_TRUE(driver.cancelledDialogs.empty());
    LAUNCH_SETTING entry{};
    ASSERT_EQ(m_frame->GetLaunchEntry(1, &entry), 1);
    // The record handed out holds the scrambled form; the plain password appears only in the
    // dialog's edit.
    EXPECT_EQ(std::string(entry.FtpPasswrd), kv::ftpscramble::Scrambled(server.password()));
    // Opened again, the dialog shows the password itself in its edit.
    driver.onDialog(406, [&](Dialog& d) {
        EXPECT_EQ(d.GetDlgItemText(603), server.password());
        EXPECT_EQ(d.GetDlgItemText(604), std::to_string(server.port()));
        EXPECT_TRUE(driver.press(d, IDCANCEL));
    });
    driver.onDialog(kSheetDialog, [&](Dialog& d) {
        Dialog* page = currentPage(d);
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->GetCheckedRadioButton(647, 650), 650);
        EXPECT_TRUE(driver.press(*page, 651));
        EXPECT_TRUE(driver.press(d, IDCANCEL));
    });
    ASSERT_TRUE(driver.runCommand(*w, 32925));
    closeFrame();

    // Stored in the record's scrambled form, in the 0600 file and nowhere among the settings.
    EXPECT_EQ(stored("StopPoint"), 4u);
    // Launch entry 1 is entries[0], and the password file is found from that key together with the
    // value's name.
    const std::string launch1 = keys().entries[0];
    const fs::path secret = ostcimgi::secretFilePath(launch1, "FtpPasswrd");
    EXPECT_EQ(slurp(secret), kv::ftpscramble::Scrambled(server.password()));
    EXPECT_EQ(fs::status(secret).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The registry file is searched as raw text, so the password would be noticed under any key or
    // value name, in its plain or its scrambled form.
    const std::string hive = slurp(kv::registry::hiveFile(kv::registry::Hive::CurrentUser));
    EXPECT_EQ(hive.find(server.password()), std::string::npos);
    EXPECT_EQ(hive.find(kv::ftpscramble::Scrambled(server.password())), std::string::npos);

    // A new frame hands the stored record, as it holds it, to the FTP plug-in, which logs in.
    ASSERT_NE(openFrame(), nullptr);
    // The record is fetched again from the new frame, so what follows uses the stored password and
    // not the copy left from the first frame.
    ASSERT_EQ(m_frame->GetLaunchEntry(1, &entry), 1);
    // The test needs KV_BINARY_DIR in its environment, with kvmanout.so in the bin directory below
    // it.
    const fs::path bin = fs::path(std::getenv("KV_BINARY_DIR")) / "bin";
    HMODULE manager = LoadLibraryA((bin / "kvmanout.so").c_str());
    ASSERT_NE(manager, 0u);
    auto entryPoint = reinterpret_cast<ManOutputPluginProc>(GetProcAddress(manager, "ManOutputPlugin"));
    KVMAN_OPEN open{};
    std::strcpy(open.caller, "Kelvara Pro Image");
    ASSERT_EQ(entryPoint(KVMAN_CMD_OPEN, 0, &open), 1);
    // Plug-ins are numbered from 1, so 0 can stand for "none found" until the FTP kind turns up.
    int number = 0;
    for (int n = 1; n <= open.pluginCount; ++n) {
        KVMAN_INFO info{};
        info.number = n;
        ASSERT_EQ(entryPoint(KVMAN_CMD_INFO, open.handle, &info), 1);
        if (info.plugin.info.kind == OUT_KIND_FTP)
            number = n;
    }
    ASSERT_GT(number, 0);
    // The plug-in is not called directly: its command, handle and data are wrapped in a record
    // with its number and sent through the manager. Two handles are in play, open.handle for the
    // manager and session.handle for the plug-in.
    auto relay = [&](int command, int handle, void* param) {
        OUT_RELAY r{number, command, handle, param};
        return entryPoint(KVMAN_CMD_RELAY, open.handle, &r);
    };
    OUT_OPENPARAM session{};
    std::strcpy(session.caller, "Kelvara Pro Image");
    ASSERT_EQ(relay(OUT_CMD_OPEN, 0, &session), 1);
    const fs::path page = m_dir / "page.tif";
    writeTiff(page, 1, 16, 8);
    ASSERT_EQ(relay(OUT_CMD_ADDFILE, session.handle, const_cast<char*>(page.c_str())), 1);
    FTP_SETTING setting{};
    std::snprintf(setting.server, sizeof setting.server, "%s", entry.FtpAddress);
    std::snprintf(setting.user, sizeof setting.user, "%s", entry.FtpLogin);
    // The password is copied as the bytes of the whole field, because it must arrive in the
    // scrambled form exactly as the record holds it.
    std::memcpy(setting.password, entry.FtpPasswrd, sizeof entry.FtpPasswrd);
    // The record keeps the port as text, while the plug-in's setting takes a number.
    setting.port = std::atoi(entry.FtpPort);
    setting.direct = 1;
    ASSERT_EQ(relay(FTP_CMD_SETSETTING, session.handle, &setting), 1);
    // EXPECT and not ASSERT, so that the session and the manager are still closed and the library
    // is unloaded after a failed transfer.
    EXPECT_EQ(relay(OUT_CMD_EXECUTE, session.handle, nullptr), 1) << server.log();
    relay(OUT_CMD_CLOSE, session.handle, nullptr);
    entryPoint(KVMAN_CMD_CLOSE, open.handle, nullptr);
    // Unloading comes after both close calls; entryPoint and relay point into the library and must
    // not be used any more.
    FreeLibrary(manager);
    // The login is proved by its result: a file of the same name and the same bytes lies in the
    // server's root.
    EXPECT_EQ(slurp(server.root() / "page.tif"), slurp(page));
    server.stop();
}

} // namespace sheet_frame_test
