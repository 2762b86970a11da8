// The window part under the offscreen platform: the scan entry against SANE's test backend and
// scanimage, the cut-out confirmation, and bitmaps on a canvas.

#include "card/q7rmcvbf/q7rmcvbf_ui.h"
#include "card/q7rmcvbf/tests/vbffixtures.h"
#include "card/cardengine/userpatterns.h"
#include "platform/fileops/fileops.h"
#include "platform/base/testing/process.h"
#include "platform/scan/scandialog.h"
#include "platform/ui/testing/driver.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

using namespace vbftest;
using namespace kv::ui::forms;

namespace {

// Counts the places where part starts, overlaps included, since each search resumes one character
// after the last hit: "aa" in "aaa" gives 2.
int countOf(const std::string& text, const std::string& part)
{
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

// Chooses the source and a card area (91 x 55 mm) in the scanner options dialog, or cancels.
void answerOptions(kv::ui::testing::Driver& driver, int sourceIndex, bool ok = true)
{
    // The handler has to be in place before the scan call that opens the dialog. It captures by
    // value because it runs after this function has returned and its parameters are gone.
    driver.onModal(kv::scan::kScanOptionsFormName, [=](Form& f) {
        // Cancelling leaves the fields alone, so sourceIndex has no effect when ok is false.
        if (!ok) {
            f.get<CommandButton>("cmdCancel").fireClick();
            return;
        }
        f.get<ComboBox>("cmbSource").setListIndex(sourceIndex);
        f.get<TextBox>("txtWidth").setText("91");
        f.get<TextBox>("txtHeight").setText("55");
        f.get<CommandButton>("cmdOK").fireClick();
    });
}

class VbfWindowPart : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // QApplication keeps a reference to argc and uses argv for as long as it lives, so both
        // are static rather than locals of this function.
        static int argc = 1;
        static char name[] = "q7rmcvbf_ui_test";
        static char* argv[] = {name};
        app = new QApplication(argc, argv);
        vbf::installWindowPart();
    }
    static inline QApplication* app = nullptr;
    // Built anew for each test and declared before driver, so KELVARA_HOME points at a fresh
    // folder before the driver starts, and the folder is removed after the driver is gone.
    Scratch scratch;
    kv::ui::testing::Driver driver;
};

TEST_F(VbfWindowPart, FlatbedLineArtScanEqualsScanimage)
{
    answerOptions(driver, 0);
    char path[262] = "x";
    ASSERT_EQ(vbfScanKvp2(0, path, 1, "Kelvara", "", 1, "", 1, 2), 0);
    const std::string scanned = path;
    // The assertion on the return code comes first because substr would throw on a path shorter
    // than four characters.
    EXPECT_EQ(scanned.substr(scanned.size() - 4), ".TIF");
    const std::string info = tiffinfo(scanned);
    EXPECT_EQ(countOf(info, "TIFF Directory"), 1);
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: 400, 400 pixels/inch"), std::string::npos) << info;
    const std::string ref = scratch.file("ref.tif");
    // The reference uses the area typed into the dialog. At 400 dpi, 91 x 55 mm comes to about
    // 1433 x 866 pixels, and a different area or resolution would make the pixel comparison
    // meaningless.
    ASSERT_EQ(kv::testing::runProgram({"scanimage", "-d", "test:0", "--mode", "Gray", "--depth", "1", "--resolution",
                                       "400", "-l", "0", "-t", "0", "-x", "91", "-y", "55", "--format=tiff", "-o", ref}),
              0);
    // A failed comparison gives -1, so 0 also proves that the compare program ran and read both
    // files.
    EXPECT_EQ(differingPixels(ref, scanned), 0);
    std::filesystem::remove(scanned);
}

TEST_F(VbfWindowPart, FeederGivesTenPagesAndCancelWritesNothing)
{
    answerOptions(driver, 1);
    char path[262] = {};
    ASSERT_EQ(vbfScanKvp2(0, path, 1, "Kelvara", "", 1, "", 1, 2), 0);
    // A multi-page TIFF holds one directory per page, so ten directories mean that the feeder's
    // sheets all went into one file.
    EXPECT_EQ(countOf(tiffinfo(path), "TIFF Directory"), 10);
    std::filesystem::remove(path);

    answerOptions(driver, 0, false);
    // The buffer starts as "x" so that the empty string checked below shows that the cancelled
    // call cleared it.
    char none[262] = "x";
    EXPECT_EQ(vbfScanKvp2(0, none, 1, "Kelvara", "", 1, "", 1, 2), 1);
    EXPECT_STREQ(none, "");

    // A device named in the program's settings that is not there: the first one is taken.
    const std::string ini = scratch.file("kpcard.ini");
    // The stream is a temporary, closed at the end of this statement, so the settings are on disk
    // before the scan reads them.
    std::ofstream(ini) << "[SCANNER]\nDEVICE=nosuch:3\n";
    char first[262] = {};
    // The third argument is 0 here and no dialog handler is set, unlike the calls above that pass
    // 1 and answer the options dialog.
    EXPECT_EQ(vbfScanKvp2(0, first, 0, "Kelvara", ini.c_str(), 1, "", 1, 2), 0);
    std::filesystem::remove(first);

}

// Run a second time by CTest with SANE_CONFIG_DIR naming no backend (SANE reads its
// configuration folders once per process).
TEST_F(VbfWindowPart, NoScannerGivesItsCode)
{
    // An ordinary run skips this test; the variable is set for the pass without a backend, and the
    // tests that need a scanner or belong to the other pass check it the opposite way.
    if (!std::getenv("KV_EXPECT_NO_SCANNER"))
        GTEST_SKIP() << "runs in the no-scanner pass";
    char nothing[262] = "x";
    // The two entries report a missing scanner differently: scanning gives -36 and empties the
    // path, while choosing gives -7.
    EXPECT_EQ(vbfScanKvp2(0, nothing, 0, "Kelvara", "", 1, "", 1, 2), -36);
    EXPECT_STREQ(nothing, "");
    // No scanner to choose from.
    EXPECT_EQ(vbfScanSelect(0, "Kelvara"), -7);
}

TEST_F(VbfWindowPart, ScannerChoiceListsWhatScanimageListsAndIsKept)
{
    if (std::getenv("KV_EXPECT_NO_SCANNER"))
        GTEST_SKIP() << "runs with the test backend";
    std::string listed;
    ASSERT_EQ(kv::testing::runProgram({"scanimage", "-L"}, &listed), 0);
    std::vector<std::string> rows;
    const std::string ini = scratch.file("KVPROCD.INI");
    // The handler runs inside the scanSelect call below, while rows is still alive, so capturing
    // it by reference works.
    driver.onModal("frmScanSelect", [&rows](Form& f) {
        auto& list = f.get<ListBox>("lstScanner");
        for (int i = 0; i < list.listCount(); ++i)
            rows.push_back(list.list(i));
        // Taking the last row makes the stored name differ from the first device's whenever more
        // than one is listed.
        list.setListIndex(list.listCount() - 1);
        f.get<CommandButton>("cmdOK").fireClick();
    });
    EXPECT_EQ(vbf::scanSelect(0, "Kelvara", ini.c_str()), 0);
    // Stops here if the dialog never opened or was empty, because rows.back() below needs at least
    // one row.
    ASSERT_FALSE(rows.empty());
    // scanimage -L introduces each device with the word device and a backquote, so counting that
    // text counts the devices.
    EXPECT_EQ(int(rows.size()), countOf(listed, "device `"));
    for (const std::string& r : rows) {
        // The device name stands in the last pair of brackets, and searching from the right passes
        // over brackets in the description. For "Noname (test:0)", 15 characters with the bracket
        // at 7, this takes 6 characters from 8: "test:0".
        const std::string name = r.substr(r.rfind('(') + 1, r.size() - r.rfind('(') - 2);
        EXPECT_NE(listed.find("device `" + name + "'"), std::string::npos) << r;
    }
    const std::string last = rows.back().substr(rows.back().rfind('(') + 1, rows.back().size() - rows.back().rfind('(') - 2);
    std::ifstream in(ini);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("DEVICE=" + last), std::string::npos) << text;
    // Cancel keeps the choice.
    driver.onModal("frmScanSelect", [](Form& f) { f.get<CommandButton>("cmdCancel").fireClick(); });
    // Cancelling this dialog returns 0 just as OK does, unlike a cancelled scan, which returns 1.
    EXPECT_EQ(vbfScanSelect(0, "Kelvara"), 0);
}

// A two-sided scan takes the source that reads both faces of a sheet, whatever its place in the
// list, and none where there is no such source.
TEST(VbfScan, TwoSidesTakeTheDuplexSource)
{
    // The first row puts another ADF source ahead of the duplex one, so matching on the feeder
    // alone would fail; the second has the duplex source in first place.
    const struct {
        std::vector<std::string> sources;
        std::string chosen;
    } cases[] = {
        {{"Flatbed", "ADF Front", "ADF Duplex"}, "ADF Duplex"},
        {{"Duplex", "Flatbed"}, "Duplex"},
        {{"Flatbed", "Automatic Document Feeder"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(vbf::duplexSource(c.sources), c.chosen) << c.sources.size();
}

TEST_F(VbfWindowPart, UserPatternsAreRegisteredListedAndDeleted)
{
    if (std::getenv("KV_EXPECT_NO_SCANNER"))
        GTEST_SKIP() << "runs in the scanner pass";
    const std::string bmp = scratch.file("card.bmp");
    save(cardPicture(400, 240, 300), bmp);
    VbfMemory mem{}, second{};
    VbfImageInfo info{};
    // info describes the loaded image for the registrations below, so mem and second are freed at
    // the very end, after its last use.
    ASSERT_EQ(ImageLoadPath(bmp.c_str(), &mem, &info, &second), 0);
    // With no pattern registered yet the list call returns -100; no dialog handler is set for it.
    EXPECT_EQ(vbfUserDic(1, 0, nullptr, 0, 0, 0, 0, "", "Kelvara", ""), -100);
    struct Reg {
        const char* typed;
        bool ok;
        int32_t result;
    } regs[] = {{"亜", false, 1}, {"亜", true, 0}, {"A", true, 0}};
    // The cancelled first round returns 1 and must store nothing; the same character is then
    // accepted in the second round, and the count of three patterns further down confirms it.
    for (const Reg& r : regs) {
        driver.onModal("frmUserDic", [&r](Form& f) {
            f.get<TextBox>("txtChar").setText(r.typed);
            f.get<CommandButton>(r.ok ? "cmdOK" : "cmdCancel").fireClick();
        });
        // The rectangle lies between the 3-pixel frame and the first bar, which starts at 50,40,
        // so it is blank and keeps its full size. Right and bottom are exclusive: 40 - 10 = 30
        // pixels each way.
        EXPECT_EQ(vbfUserDic(0, 0, &info, 10, 10, 40, 40, "", "Kelvara", ""), r.result) << r.typed;
    }
    // A rectangle outside the image cannot be registered.
    driver.onModal("frmUserDic", [](Form& f) {
        EXPECT_FALSE(f.get<CommandButton>("cmdOK").enabled());
        f.get<CommandButton>("cmdCancel").fireClick();
    });
    // The image is 400 x 240, so a rectangle starting at 500,500 misses it altogether.
    EXPECT_EQ(vbfUserDic(0, 0, &info, 500, 500, 520, 520, "x", "Kelvara", ""), 1);
    // A rectangle drawn with a margin round ink keeps the ink alone (of the first bar, 50..249 x
    // 40..56, the part inside: 50..129), as the engine compares the ink of what it reads; a blank one keeps its rectangle.
    driver.onModal("frmUserDic", [](Form& f) {
        f.get<TextBox>("txtChar").setText("帯");
        f.get<CommandButton>("cmdOK").fireClick();
    });
    EXPECT_EQ(vbfUserDic(0, 0, &info, 40, 30, 130, 70, "", "Kelvara", ""), 0);
    // What was registered is what the recognition engine reads.
    const auto stored = q7rmcrec::readUserPatterns(q7rmcrec::userPatternPath());
    ASSERT_TRUE(stored.has_value());
    // Three are the two accepted in the loop and the bar; the cancelled dialogs added nothing.
    ASSERT_EQ(stored->size(), 3u);
    EXPECT_EQ((*stored)[0].ch, "亜");
    EXPECT_EQ((*stored)[0].width, 30);
    EXPECT_EQ((*stored)[0].height, 30);
    EXPECT_EQ((*stored)[2].ch, "帯");
    // The ink runs from the bar's left edge at 50 to the rectangle's right edge at 130, giving 80
    // columns. The height is the bar's own, 240 / 14 = 17 rows.
    EXPECT_EQ((*stored)[2].width, 80);
    EXPECT_EQ((*stored)[2].height, 17);
    // Rows are packed eight pixels to a byte, so 80 columns take 10 bytes and leave no padding
    // bits that could break the 0xFF count.
    EXPECT_EQ(std::count((*stored)[2].rows.begin(), (*stored)[2].rows.end(), uint8_t(0xFF)), 10 * 17)
        << "every pixel of the bar is black";
    std::vector<std::string> listed;
    driver.onModal("frmUserDic", [&listed](Form& f) {
        auto& box = f.get<ListBox>("lstPattern");
        for (int i = 0; i < box.listCount(); ++i)
            listed.push_back(box.list(i));
        // The rows are copied out before this loop empties the list. Deleting at index 0 works
        // because the remaining rows move up, and the loop ends only if each deletion shortens the
        // list.
        while (box.listCount() > 0) {
            box.setListIndex(0);
            f.get<CommandButton>("cmdDelete").fireClick();
        }
        f.get<CommandButton>("cmdClose").fireClick();
    });
    EXPECT_EQ(vbfUserDic(1, 0, nullptr, 0, 0, 0, 0, "", "Kelvara", ""), 0);
    EXPECT_EQ(listed, (std::vector<std::string>{"亜", "A", "帯"}));
    EXPECT_EQ(vbfUserDic(1, 0, nullptr, 0, 0, 0, 0, "", "Kelvara", ""), -100);

    // A damaged store is neither listed nor replaced by a new pattern.
    const std::string damaged("KVUP\x01\0\0\0\x05\0\0\0", 12); // five patterns promised, none there
    ASSERT_TRUE(kv::fileops::writeFileAtomic(q7rmcrec::userPatternPath(), damaged).has_value());
    driver.onModal("frmUserDic", [](Form& f) {
        f.get<TextBox>("txtChar").setText("亜");
        f.get<CommandButton>("cmdOK").fireClick();
    });
    // The refusal has its own code, -13, apart from the 1 of a cancel; the list call below answers
    // -1 rather than the -100 of an empty store.
    EXPECT_EQ(vbfUserDic(0, 0, &info, 40, 30, 130, 70, "", "Kelvara", ""), -13);
    EXPECT_EQ(vbfUserDic(1, 0, nullptr, 0, 0, 0, 0, "", "Kelvara", ""), -1);
    // Comparing the whole content shows that neither call rewrote the damaged file.
    EXPECT_EQ(kv::fileops::readFile(q7rmcrec::userPatternPath()).value_or(""), damaged);
    std::filesystem::remove(q7rmcrec::userPatternPath());
    FreeMemory(&mem);
    FreeMemory(&second);
}

TEST_F(VbfWindowPart, CutOutModeTwoAsksOkKeepsCancelGivesUp)
{
    // The cards span roughly 126 to 1574 and 1726 to 3174 across the page once turned by one
    // degree, so they stay apart and inside its 3307 pixels, and two cuts are expected.
    const std::vector<CardPlace> places = {{850, 800, 1433, 866, 1.0}, {2450, 830, 1433, 866, 1.0}};
    const std::string page = scratch.file("page.bmp");
    save(cardsPage(places, false), page);
    for (bool ok : {true, false}) {
        bool shown = false;
        // The help record grows with each request, so it is emptied per round for the count of one
        // below to hold.
        driver.help().shown.clear();
        driver.onModal(vbf::kCutFormName, [&](Form& f) {
            shown = true;
            EXPECT_GT(f.get<PictureBox>("picPage").picture().width(), 0);
            // Help opens the manual's page of this dialog and leaves the dialog up.
            f.get<CommandButton>("cmdHelp").fireClick();
            f.get<CommandButton>(ok ? "cmdOK" : "cmdCancel").fireClick();
        });
        VbfCutData cut{};
        EXPECT_EQ(vbfGetCutDatafromPath(page.c_str(), 0, &cut, 2, ""), ok ? 0 : 1);
        EXPECT_TRUE(shown);
        // Cancelling leaves no cuts behind, yet the structure goes through vbfFreeCutData in both
        // rounds.
        EXPECT_EQ(cut.count, ok ? 2 : 0);
        ASSERT_EQ(driver.help().shown.size(), 1u);
        EXPECT_EQ(driver.help().shown[0].helpFile, "kpcard.hlp");
        EXPECT_EQ(driver.help().shown[0].context, 48320u);
        vbfFreeCutData(&cut);
    }
}

TEST_F(VbfWindowPart, PutBitmapShowsTheBitmapOnTheCanvas)
{
    Picture p(64, 40, 1, 400);
    p.fill(0, 0, 8, 4, 1);
    save(p, scratch.path / "p.bmp");
    VbfMemory block{};
    VbfImageInfo info{};
    ASSERT_EQ(ImageLoadPath(scratch.file("p.bmp").c_str(), &block, &info, nullptr), 0);
    Form form("frmCanvas");
    auto& canvas = form.add<PictureBox>("picNin_Meishi");
    const int32_t id = vbf::registerCanvas(&canvas);
    // The 64 x 40 bitmap is drawn into 32 x 20, half its size, so the 8 x 4 black block covers 4 x
    // 2 canvas pixels.
    VbfDrawInfo draw{id, id, 0, 0, 32, 20, 1, CreateBitmapHdl(id, 1, &info), {0, 0}};
    ASSERT_NE(draw.bitmap, 0);
    ASSERT_NE(PutBitmap(&draw), 0);
    const QImage shown = canvas.picture();
    ASSERT_EQ(shown.width(), 32);
    // Canvas pixel 1,1 comes from around 2,2 of the source, inside the black block; 20,10 comes
    // from around 40,20, well outside it.
    EXPECT_EQ(shown.pixelColor(1, 1), QColor(0, 0, 0));
    EXPECT_EQ(shown.pixelColor(20, 10), QColor(255, 255, 255));
    // The picture shown outlives its bitmap handle.
    DeleteBitmapHdl(draw.bitmap);
    // Creating another bitmap gives the released one's storage a chance to be reused before the
    // canvas is read again.
    const int32_t other = CreateBitmapHdl(id, 0, &info);
    EXPECT_EQ(canvas.picture().pixelColor(1, 1), QColor(0, 0, 0));
    EXPECT_EQ(canvas.picture().pixelColor(20, 10), QColor(255, 255, 255));
    DeleteBitmapHdl(other);
    // The registration holds a pointer to a control that belongs to the form, so it is withdrawn
    // before the form is unloaded.
    vbf::unregisterCanvas(id);
    // By now both the canvas id and the bitmap handle in draw are gone, and the call reports this
    // with 0.
    EXPECT_EQ(PutBitmap(&draw), 0);
    FreeMemory(&block);
    form.unload();
}

} // namespace
