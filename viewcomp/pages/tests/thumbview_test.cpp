// The page list object over the real document, file I/O object and image-file service: identity,
// adding pages from TIFF files made by ImageMagick, rotation codes, the grid it lays out and the
// thumbnails it caches.
#include "viewcomp/pages/thumbview.h"

#include "viewcomp/frame/objects_p.h"
#include "viewcomp/pages/tests/recordingframe.h"

#include "platform/paths/paths.h"
#include "platform/profile/profile.h"

#include "platform/base/testing/process.h"
#include "platform/memory/memory.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

BITMAPINFOHEADER headerOf(HGLOBAL g)
{
    BITMAPINFOHEADER h{};
    std::memcpy(&h, GlobalLock(g), sizeof h);
    GlobalUnlock(g);
    return h;
}

// The colour of the top-left pixel of a 24-bit packed DIB.
uint32_t topLeftOf(HGLOBAL g)
{
    const auto* bytes = static_cast<const uint8_t*>(GlobalLock(g));
    BITMAPINFOHEADER h{};
    std::memcpy(&h, bytes, sizeof h);
    const size_t stride = (size_t(h.biWidth) * 3 + 3) & ~size_t(3);
    const uint8_t* top = bytes + sizeof h + stride * size_t(h.biHeight - 1);
    const uint32_t rgb = uint32_t(top[2]) << 16 | uint32_t(top[1]) << 8 | top[0];
    GlobalUnlock(g);
    return rgb;
}

class ThumbViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "ostcimgi-pages-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        const fs::path bin = fs::path(std::getenv("KV_BINARY_DIR")) / "bin";
        ostcimgi::setComponentFolder(bin.string());
        fs::create_directories(m_dir / "nomanager");
        ostcimgi::setOutputManagerFolder((m_dir / "nomanager").string());
        ASSERT_EQ(ostcimgi::CreateThumbView(IID_IThumbView, reinterpret_cast<void**>(&m_view)), S_OK);
        m_view->SetHostMode(HOST_IMAGE_PROGRAM);
        // Without the output plug-in manager the page list works on: the missing module's result.
        ASSERT_EQ(m_view->CreateCWnd("", 0, 0, 0, 235, 400, nullptr, 1, nullptr), HRESULT(0x8007007E));
        ASSERT_EQ(m_view->SetTempFolder(m_dir.c_str()), 1);
    }
    void TearDown() override
    {
        if (m_view)
            m_view->Release();
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A TIFF of `pages` white pages of w x h pixels at the given resolution, the first page with a
    // black top-left corner block.
    std::string tiff(const std::string& name, int pages, int w, int h, const char* density)
    {
        const std::string path = (m_dir / name).string();
        std::vector<std::string> argv = {"convert"};
        for (int i = 0; i < pages; ++i) {
            argv.insert(argv.end(), {"(", "-size", std::to_string(w) + "x" + std::to_string(h), "xc:white"});
            if (i == 0)
                argv.insert(argv.end(), {"-fill", "black", "-draw", "rectangle 0,0 " + std::to_string(w / 4) + "," +
                                                                     std::to_string(h / 4)});
            argv.push_back(")");
        }
        argv.insert(argv.end(), {"-units", "PixelsPerInch", "-density", density, "-type", "TrueColor",
                                 "-compress", "none", path});
        EXPECT_EQ(kv::testing::runProgram(argv), 0);
        return path;
    }

    fs::path m_dir;
    IThumbView* m_view = nullptr;
};

TEST(ThumbViewIdentity, FactoryAndQueryInterface)
{
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(ostcimgi::CreateThumbView(IID_IThumbView2, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    IThumbView* view = nullptr;
    ASSERT_EQ(ostcimgi::CreateThumbView(IID_IThumbView, reinterpret_cast<void**>(&view)), S_OK);
    for (const IID* iid : {&IID_IThumbView, &IID_IThumbView2, &IID_IThumbView3, &IID_IThumbView4, &IID_IThumbView5,
                           &IID_IImageWindow, &IID_IUnknown}) {
        void* other = nullptr;
        ASSERT_EQ(view->QueryInterface(*iid, &other), S_OK);
        EXPECT_EQ(other, static_cast<void*>(view));
        view->Release();
    }
    void* none = nullptr;
    EXPECT_EQ(view->QueryInterface(IID_IImageDoc, &none), E_NOINTERFACE);
    // Without its companions the page slots refuse, and the window slots leave their out values.
    EXPECT_EQ(view->AddPage("/nowhere.tif", 1), E_FAIL);
    RECT r{1, 2, 3, 4};
    EXPECT_EQ(view->GetWindowRect(&r), S_OK);
    EXPECT_EQ(r.left, 1);
    EXPECT_EQ(view->AttachHWND(0), S_OK) << "detaching an unattached view changes nothing";
    EXPECT_EQ(view->Release(), 0u);
}

TEST_F(ThumbViewTest, AddPageAddFileExAndAFailure)
{
    const std::string three = tiff("three.tif", 3, 60, 40, "200");
    ASSERT_EQ(m_view->AddPage(three.c_str(), 1), S_OK);
    EXPECT_EQ(m_view->GetPageCount(), 3);
    EXPECT_EQ(m_view->GetCurrentPage(), 1);
    EXPECT_EQ(m_view->GetFilePage(3), 3);
    ASSERT_EQ(m_view->AddFileEx(three.c_str(), 1), S_OK);
    EXPECT_EQ(m_view->GetPageCount(), 6);
    EXPECT_EQ(m_view->GetCurrentPage(), 1) << "AddFileEx keeps the current page";
    ASSERT_EQ(m_view->AddPage(three.c_str(), 1), S_OK);
    EXPECT_EQ(m_view->GetCurrentPage(), 7) << "AddPage makes the first new page current";

    const HRESULT missing = m_view->AddPage((m_dir / "missing.tif").c_str(), 1);
    EXPECT_TRUE(FAILED(missing));
    EXPECT_EQ(uint32_t(missing) & 0xFFFF0000u, 0x80070000u);
    EXPECT_EQ(m_view->GetPageCount(), 9) << "a failed add adds nothing";
}

TEST_F(ThumbViewTest, RotatePagesOverTheDocument)
{
    const std::string three = tiff("three.tif", 3, 60, 40, "200");
    ASSERT_EQ(m_view->AddPage(three.c_str(), 1), S_OK);
    struct Step {
        int32_t code;
        int32_t rotations[3]; // after the step; page 1 is the selected (current) page
    } steps[] = {
        {9000, {90, 270, 90}},
        {45, {90, 270, 90}},
        {90, {180, 270, 90}},
        {180000, {180, 90, 90}},
        {2700, {90, 0, 0}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.code);
        EXPECT_EQ(m_view->RotatePages(s.code), S_OK);
        for (int32_t page = 1; page <= 3; ++page) {
            IMG_PAGEIO info{};
            m_view->GetPageInfo(page, &info);
            EXPECT_EQ(info.reserved1[1], s.rotations[page - 1]) << "page " << page;
        }
    }
}

TEST_F(ThumbViewTest, GridFollowsTheWindowAndTheSelectedPage)
{
    const std::string five = tiff("five.tif", 5, 20, 20, "100");
    ASSERT_EQ(m_view->AddPage(five.c_str(), 1), S_OK);
    ASSERT_EQ(m_view->AddFileEx(five.c_str(), 1), S_OK);
    m_view->RecalcLayout();
    auto g = ostcimgi::pages::gridOf(m_view);
    EXPECT_EQ(g.columns, 2); // a client of 235 pixels
    EXPECT_EQ(g.rows, 5);
    EXPECT_EQ(g.total.cx, 320);
    EXPECT_EQ(g.total.cy, 770);

    // Narrow and low: selecting page 10 alone scrolls it into sight on the next resize.
    m_view->SetPage(10);
    m_view->SetWindowPos(0, 0, 0, 385, 200, 0);
    g = ostcimgi::pages::gridOf(m_view);
    EXPECT_EQ(g.columns, 3);
    EXPECT_EQ(g.scroll.y, 450 - (200 - 170) / 2);
    // With two pages selected nothing scrolls.
    m_view->SetPage(1);
    m_view->SelectPage(2);
    m_view->SetWindowPos(0, 0, 0, 385, 200, 0);
    EXPECT_EQ(ostcimgi::pages::gridOf(m_view).scroll.y, g.scroll.y);
}

TEST_F(ThumbViewTest, DroppingPagesReordersTheDocument)
{
    const std::string six = tiff("six.tif", 6, 20, 20, "100");
    struct Case {
        const char* name;
        std::vector<int32_t> select; // besides none
        int32_t source, target;
        std::vector<int32_t> order; // file pages in display order after the drop
    } cases[] = {
        {"2 on 5", {}, 2, 5, {1, 3, 4, 5, 2, 6}},
        {"5 on 2", {}, 5, 2, {1, 5, 2, 3, 4, 6}},
        {"selected 2 and 3 on 5", {2, 3}, 2, 5, {1, 4, 5, 2, 3, 6}},
        {"selected 2 and 4 back on 1", {2, 4}, 4, 1, {2, 4, 1, 3, 5, 6}},
        {"a drop the view did not start", {}, 0, 5, {1, 2, 3, 4, 5, 6}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        m_view->ClearDocument(0);
        ASSERT_EQ(m_view->AddPage(six.c_str(), 1), S_OK);
        m_view->DeselectAll();
        for (int32_t p : c.select)
            m_view->SelectPage(p);
        ostcimgi::pages::dropPage(m_view, c.source, c.target);
        std::vector<int32_t> order;
        for (int32_t p = 1; p <= m_view->GetPageCount(); ++p)
            order.push_back(m_view->GetFilePage(p));
        EXPECT_EQ(order, c.order);
        EXPECT_EQ(m_view->CanUndo(0), c.source == 0 ? E_FAIL : S_OK) << "a move can be undone";
    }
}

TEST_F(ThumbViewTest, UploadListOneTiffForBlackAndWhiteElseAJpegPerPage)
{
    const std::string mono = (m_dir / "mono.tif").string();
    ASSERT_EQ(kv::testing::runProgram({"convert", "-size", "40x30", "xc:white", "xc:black", "-depth", "1",
                                       "-compress", "none", mono}),
              0);
    const std::string colour = tiff("colour.tif", 1, 40, 30, "100");
    struct Case {
        const char* name;
        std::vector<std::string> added; // the first with mode 0, the others as added pages
        int32_t result;
        std::vector<std::string> files;
    } cases[] = {
        {"two black and white files", {mono, mono}, 1, {"ScanImage.tif"}},
        {"a colour page among them", {mono, colour}, 3, {"~ScanImage000.jpg", "~ScanImage001.jpg", "~ScanImage002.jpg"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IThumbView* view = nullptr;
        ASSERT_EQ(ostcimgi::CreateThumbView(IID_IThumbView, reinterpret_cast<void**>(&view)), S_OK);
        view->SetHostMode(HOST_IMAGE_PROGRAM);
        view->CreateCWnd("", 0, 0, 0, 235, 400, nullptr, 1, nullptr);
        ASSERT_EQ(view->SetTempFolder(m_dir.c_str()), 1);
        for (size_t i = 0; i < c.added.size(); ++i)
            ASSERT_EQ(view->AddFile(i == 0 ? 0 : 0x10000000, c.added[i].c_str(), 0), S_OK);
        char folder[260] = {};
        EXPECT_EQ(view->MakeUploadList(folder, sizeof folder, 0), c.result);
        std::vector<std::string> files;
        for (const auto& e : fs::directory_iterator(folder))
            files.push_back(e.path().filename().string());
        std::sort(files.begin(), files.end());
        EXPECT_EQ(files, c.files);
        fs::remove_all(folder);
        view->Release();
    }
}

// The folder of an output's files that a killed program left is removed by the next output; the
// folder of a page list that is still open stays.
TEST_F(ThumbViewTest, OutputFoldersOfAKilledProgramAreSwept)
{
    const fs::path temp = kv::paths::tempDir();
    const std::string page = tiff("page.tif", 1, 40, 30, "100");
    auto outputFolders = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(temp))
            if (e.path().filename().string().rfind("~SF", 0) == 0)
                names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    };
    ASSERT_EQ(m_view->AddFile(0, page.c_str(), 0), S_OK);
    ASSERT_EQ(m_view->MakeOutputFiles(), 0);
    const std::vector<std::string> open = outputFolders();
    ASSERT_EQ(open.size(), 1u);
    // What a program killed after its output left.
    const fs::path left = temp / "~SFkilled";
    fs::create_directories(left);
    std::ofstream(left / "~temp0001.tif") << "page";

    IThumbView* other = nullptr;
    ASSERT_EQ(ostcimgi::CreateThumbView(IID_IThumbView, reinterpret_cast<void**>(&other)), S_OK);
    other->SetHostMode(HOST_IMAGE_PROGRAM);
    other->CreateCWnd("", 0, 0, 0, 235, 400, nullptr, 1, nullptr);
    ASSERT_EQ(other->SetTempFolder(m_dir.c_str()), 1);
    ASSERT_EQ(other->AddFile(0, page.c_str(), 0), S_OK);
    ASSERT_EQ(other->MakeOutputFiles(), 0);
    const std::vector<std::string> after = outputFolders();
    other->Release();
    EXPECT_FALSE(fs::exists(left)) << "the killed program's output folder stays";
    EXPECT_EQ(after.size(), 2u) << "the open page list's folder and the new one";
    EXPECT_TRUE(std::find(after.begin(), after.end(), open.front()) != after.end()) << "the open list's was taken";
}

TEST_F(ThumbViewTest, ThumbnailsAreCached24BitBitmapsWithinTheBox)
{
    // Page 1: 400 x 100 pixels at 200 x 100 dpi (its pixels are twice as tall as wide).
    const std::string page = tiff("wide.tif", 1, 400, 100, "200x100");
    ASSERT_EQ(m_view->AddPage(page.c_str(), 1), S_OK);
    ASSERT_EQ(m_view->AddFileEx(page.c_str(), 1), S_OK);

    HGLOBAL first = ostcimgi::pages::thumbnailOfPage(m_view, 1);
    ASSERT_NE(first, 0u);
    BITMAPINFOHEADER h = headerOf(first);
    EXPECT_EQ(h.biBitCount, 24);
    // The service reduces in thousandths (325 of 1000 here), so the box may be missed by a pixel.
    EXPECT_LE(h.biWidth, 130);
    EXPECT_GE(h.biWidth, 128);
    EXPECT_NEAR(h.biHeight, h.biWidth / 2, 1) << "the reduced rows squared to twice their height";
    const std::string size = std::to_string(h.biWidth) + " " + std::to_string(h.biHeight) + " 8";
    EXPECT_EQ(topLeftOf(first), 0x000000u);
    GlobalFree(first);

    // The cache file: a 24-bit BMP that identify reads at the same size.
    char temp[260] = {};
    m_view->GetTempFolder(temp);
    std::string out;
    bool found = false;
    for (const auto& e : fs::directory_iterator(temp))
        if (e.path().filename().string().rfind("~thum", 0) == 0 && e.path().extension() == ".bmp") {
            found = true;
            ASSERT_EQ(kv::testing::runProgram({"identify", "-format", "%w %h %z", e.path().string()}, &out), 0);
        }
    ASSERT_TRUE(found);
    EXPECT_EQ(out, size) << "the cache file holds the bitmap as made (8 bits per channel)";

    // Page 2 reversed and turned by 90: the thumbnail is black where the page is white, turned.
    m_view->ToggleReverse(2);
    m_view->SetPage(2);
    m_view->RotatePages(90);
    HGLOBAL second = ostcimgi::pages::thumbnailOfPage(m_view, 2);
    ASSERT_NE(second, 0u);
    h = headerOf(second);
    const LONG turnedWidth = h.biWidth;
    EXPECT_LT(h.biWidth, h.biHeight) << "turned upright";
    EXPECT_LE(h.biHeight, 130);
    // Turned clockwise, the black corner block (white once reversed) is at the top right; the top
    // left is a white page pixel reversed.
    EXPECT_EQ(topLeftOf(second), 0x000000u);
    GlobalFree(second);

    // Loaded again from the cache: the same turned size, and the doc knows the drawn size.
    HGLOBAL again = ostcimgi::pages::thumbnailOfPage(m_view, 2);
    ASSERT_NE(again, 0u);
    EXPECT_EQ(headerOf(again).biWidth, turnedWidth);
    GlobalFree(again);
    EXPECT_EQ(ostcimgi::pages::thumbnailOfPage(m_view, 3), 0u) << "no such page";
}

TEST_F(ThumbViewTest, ClicksKeysAndScanResultsOfTheWindow)
{
    using namespace ostcimgi::pages;
    ostcimgi::testframe::RecordingFrame frame;
    m_view->SetFrame(&frame);
    ASSERT_EQ(m_view->AddPage(tiff("six.tif", 6, 20, 20, "100").c_str(), 1), S_OK);
    m_view->RecalcLayout(); // 235 pixels: 2 columns, 3 rows, 320 x 470 against a 235 x 400 client

    struct Click {
        const char* name;
        POINT down, up;
        bool ctrl;
        bool pressed;
        std::vector<std::string> calls;
        std::vector<int32_t> selected;
    };
    const Click clicks[] = {
        {"page 1", {50, 50}, {52, 51}, false, true, {"SetPage 1"}, {}},
        {"page 2", {200, 50}, {200, 50}, false, true, {"SetPage 2"}, {}},
        {"left of the first column", {5, 50}, {5, 50}, false, false, {}, {}},
        {"released on another page", {50, 50}, {200, 50}, false, true, {}, {}},
        {"Ctrl on page 3 selects it", {50, 200}, {50, 200}, true, true, {}, {3}},
    };
    for (const Click& c : clicks) {
        SCOPED_TRACE(c.name);
        m_view->DeselectAll();
        frame.calls.clear();
        EXPECT_EQ(pageListButtonDown(m_view, c.down), c.pressed);
        pageListButtonUp(m_view, c.up, c.ctrl);
        EXPECT_EQ(frame.calls, c.calls);
        std::vector<int32_t> selected;
        for (int32_t p = 1; p <= 6; ++p)
            if (m_view->IsSelected(p))
                selected.push_back(p);
        EXPECT_EQ(selected, c.selected);
    }
    // A second Ctrl-click keeps the page selected; focus lost ends a press without a click.
    pageListButtonDown(m_view, {50, 200});
    pageListButtonUp(m_view, {50, 200}, true);
    EXPECT_EQ(m_view->IsSelected(3), 1);
    frame.calls.clear();
    pageListButtonDown(m_view, {50, 50});
    pageListKillFocus(m_view);
    pageListButtonUp(m_view, {50, 50}, false);
    EXPECT_TRUE(frame.calls.empty());

    struct Key {
        UINT key;
        bool ctrl;
        POINT from, to;
        bool scrolled;
    };
    const Key keys[] = {
        {0x22, false, {0, 0}, {0, 70}, true},   // Page Down stops at the far end
        {0x21, false, {0, 0}, {0, 0}, true},    // Page Up at the top stays
        {0x27, false, {0, 10}, {15, 10}, true}, // Right
        {0x25, false, {10, 10}, {0, 10}, true}, // Left, never below 0
        {0x28, true, {0, 0}, {0, 0}, false},    // with Ctrl: the frame's
        {0x41, false, {0, 0}, {0, 0}, false},   // any other key: the frame's
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.key);
        setPageListScroll(m_view, k.from);
        frame.calls.clear();
        EXPECT_EQ(pageListKey(m_view, k.key, 1, 0, k.ctrl), k.scrolled);
        EXPECT_EQ(gridOf(m_view).scroll.x, k.to.x);
        EXPECT_EQ(gridOf(m_view).scroll.y, k.to.y);
        EXPECT_EQ(frame.calls.size(), k.scrolled ? 0u : 1u);
    }
    setPageListScroll(m_view, {0, 0});
    EXPECT_EQ(pageListTip(m_view, {200, 200}), "4ページ");
    EXPECT_EQ(pageListTip(m_view, {5, 200}), "");

    // A scan's result opens its file only when the scan was to fill the page list.
    ASSERT_TRUE(kv::profile::writeString(kv::paths::runtimeDir() / "qvdg_scan.ini", "infomation", "filename",
                                         "/scans/OlImage001.tif"));
    for (int32_t target : {0, 1}) {
        int32_t options[10] = {0, 0, target};
        m_view->PrepareScan(0, options);
        frame.calls.clear();
        EXPECT_EQ(pageListScanResult(m_view), 1);
        EXPECT_EQ(frame.calls, target == 1 ? std::vector<std::string>{"OpenFile /scans/OlImage001.tif"}
                                           : std::vector<std::string>{});
    }
    m_view->SetFrame(nullptr);
}

TEST_F(ThumbViewTest, PaintDrawsTheThumbnailsAndFramesTheSelection)
{
    QImage empty(235, 400, QImage::Format_RGB32);
    {
        QPainter p(&empty);
        ostcimgi::pages::paintPageList(m_view, p, RECT{0, 0, 235, 400});
    }
    EXPECT_EQ(empty.pixel(100, 100), qRgb(255, 255, 255)) << "no pages: the window colour";

    // Three pages of 100 x 100 pixels, black at the top-left quarter; page 2 selected.
    ASSERT_EQ(m_view->AddPage(tiff("three.tif", 3, 100, 100, "100").c_str(), 1), S_OK);
    m_view->RecalcLayout();
    m_view->DeselectAll();
    m_view->SelectPage(2);
    QImage shown(235, 400, QImage::Format_RGB32);
    {
        QPainter p(&shown);
        ostcimgi::pages::paintPageList(m_view, p, RECT{0, 0, 235, 400});
    }
    // Cell 1 at (0, 0), cell 2 at (150, 0), cell 3 at (0, 150); a 100-pixel thumbnail sits 15
    // pixels into the 130-pixel box 20 pixels from the cell's corner.
    const QRgb face = qRgb(240, 240, 240), shadow = qRgb(160, 160, 160);
    EXPECT_EQ(shown.pixel(36, 36), qRgb(0, 0, 0)) << "page 1's black corner";
    EXPECT_EQ(shown.pixel(120, 120), qRgb(255, 255, 255)) << "page 1's white";
    EXPECT_EQ(shown.pixel(30, 60), face) << "no frame round page 1";
    EXPECT_EQ(shown.pixel(180, 60), shadow) << "the frame round page 2";
    EXPECT_EQ(shown.pixel(190, 120), qRgb(255, 255, 255)) << "page 2";
    EXPECT_EQ(shown.pixel(36, 186), qRgb(255, 255, 255)) << "page 3";
    EXPECT_EQ(shown.pixel(5, 5), face);
}

TEST_F(ThumbViewTest, DragTimerMarksWhereThePressedPageWouldGo)
{
    ASSERT_EQ(m_view->AddPage(tiff("four.tif", 4, 20, 20, "100").c_str(), 1), S_OK);
    m_view->RecalcLayout(); // 2 columns, 2 rows
    const QRgb face = qRgb(240, 240, 240), shadow = qRgb(160, 160, 160);
    struct Case {
        const char* name;
        POINT press, cursor;
        std::vector<QPoint> marked, erased;
    };
    const Case cases[] = {
        // Page 1 pressed, over page 4: the bar right of cell 4 (its pages follow the pressed one).
        {"forwards", {50, 50}, {200, 200}, {{308, 200}}, {{158, 50}, {158, 200}, {308, 50}}},
        // Page 4 pressed, over page 1: the bar left of cell 1.
        {"backwards", {200, 200}, {50, 50}, {{8, 50}}, {{8, 200}, {158, 50}}},
        {"over the pressed page itself", {50, 50}, {50, 50}, {}, {{158, 50}, {158, 200}}},
        {"past the last column", {50, 50}, {330, 50}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QImage out(400, 400, QImage::Format_RGB32);
        out.fill(Qt::white);
        ASSERT_TRUE(ostcimgi::pages::pageListButtonDown(m_view, c.press));
        {
            QPainter p(&out);
            ostcimgi::pages::pageListDragTimer(m_view, p, c.cursor);
        }
        ostcimgi::pages::pageListKillFocus(m_view);
        for (const QPoint& at : c.marked)
            EXPECT_EQ(out.pixel(at), shadow) << at.x() << "," << at.y();
        for (const QPoint& at : c.erased)
            EXPECT_EQ(out.pixel(at), face) << at.x() << "," << at.y();
        if (c.marked.empty() && c.erased.empty()) {
            EXPECT_EQ(out.pixel(158, 50), qRgb(255, 255, 255)) << "nothing painted";
        }
    }
    QImage idle(400, 400, QImage::Format_RGB32);
    idle.fill(Qt::white);
    {
        QPainter p(&idle);
        ostcimgi::pages::pageListDragTimer(m_view, p, {200, 200});
    }
    EXPECT_EQ(idle.pixel(308, 200), qRgb(255, 255, 255)) << "no press, no marker";
}

} // namespace
