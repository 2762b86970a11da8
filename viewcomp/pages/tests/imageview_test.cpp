// The page view object over the real file I/O object and image-file service: scales, default
// scales, fitting, showing and turning a page, and reading marks, on TIFF pages made by ImageMagick.
#include "viewcomp/pages/thumbview.h"

#include "viewcomp/frame/objects_p.h"

#include "imaging/plugins/annotblock/annotblock.h"

#include "platform/base/testing/process.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include "viewcomp/pages/tests/recordingframe.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ostcimgi::pages::pageViewState;

namespace {

// How many directories of a TIFF carry the annotation tag, by tiffdump.
int32_t tagCount(const std::string& path)
{
    std::string dump;
    kv::testing::runProgram({"tiffdump", path}, &dump, true);
    int32_t tags = 0;
    // Each hit moves the search on by one character, so the loop counts every occurrence and ends
    // at the first failed find.
    for (size_t at = dump.find("32932 ("); at != std::string::npos; at = dump.find("32932 (", at + 1))
        ++tags;
    return tags;
}

// Gives each test its own temporary folder, a page view in a 500 x 400 window and an open file I/O
// object. The tests use the latter to make pages and to check files independently of the view.
class ImageViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string templ = (fs::temp_directory_path() / "ostcimgi-view-XXXXXX").string();
        // mkdtemp replaces the X characters in place, so `templ` holds the real folder name only
        // after this call.
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        // Set before the objects are created, so that whatever they look up through this variable
        // lies in the temporary folder.
        setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        // KV_BINARY_DIR must be set by the test run: its value goes into the path without a null
        // check.
        ostcimgi::setComponentFolder((fs::path(std::getenv("KV_BINARY_DIR")) / "bin").string());
        ASSERT_EQ(ostcimgi::CreateImageView(IID_IImageView, reinterpret_cast<void**>(&m_view)), S_OK);
        m_view->SetHostMode(HOST_IMAGE_PROGRAM);
        ASSERT_EQ(m_view->CreateCWnd("", 0, 0, 0, 500, 400, nullptr, 2, nullptr), S_OK);
        ASSERT_EQ(ostcimgi::CreateImageFileIo(IID_IImageFileIo, reinterpret_cast<void**>(&m_io)), S_OK);
        ASSERT_EQ(m_io->Open(0, "Kelvara Pro Image", 0), 1);
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion in SetUp has failed, so either pointer may still be
        // null.
        if (m_view)
            m_view->Release();
        if (m_io) {
            m_io->Close();
            m_io->Release();
        }
        // With an error code, remove_all reports a failure instead of throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(m_dir, ec);
    }

    // A one-page white TIFF of w x h pixels at the given density, and its page record as the
    // frame hands it over.
    IMG_PAGEIO page(const std::string& name, int w, int h, const char* density)
    {
        const std::string path = (m_dir / name).string();
        // The helpers that return a value use EXPECT, because ASSERT needs a function returning
        // void. A failure here is recorded and the test goes on.
        EXPECT_EQ(kv::testing::runProgram({"convert", "-size", std::to_string(w) + "x" + std::to_string(h), "xc:white",
                                           "-units", "PixelsPerInch", "-density", density, "-type", "Grayscale", "-depth", "8",
                                           "-compress", "none", path}),
                  0);
        IMG_PAGEIO r{};
        // The record starts zeroed and one byte less than the field is copied, so the path always
        // ends in a NUL.
        std::strncpy(r.path, path.c_str(), sizeof r.path - 1);
        r.page = 1;
        EXPECT_EQ(m_io->GetFileInfo(&r), 1);
        return r;
    }

    // A 3-page TIFF whose page 2 alone carries an annotation block with one rectangle.
    std::string markedTiff()
    {
        // Saves the same image three times and attaches the block to the second record only. The
        // rectangle's numbers, (10, 10) to (40, 30) on an 80 x 60 page, are what the later tests
        // calculate with.
        IMG_PAGEIO source = page("source.tif", 80, 60, "200");
        HGLOBAL dib = 0;
        EXPECT_EQ(m_io->GetPageDib(&source, &dib), 1);

        ANNOT_MARK rect;
        rect.kind = MARK_RECT;
        rect.bounds = {10, 10, 40, 30};
        rect.lineWidth = 2;
        rect.color = {0, 0, 255, 0};
        ANNOT_MARK* marks[] = {&rect};
        HGLOBAL block = 0;
        uint32_t length = 0;
        EXPECT_EQ(WriteAnnotationBlock(marks, 1, &block, &length), 0);

        IMG_PAGEIO pages[3]{};
        for (IMG_PAGEIO& p : pages) {
            p = source;
            p.dib = dib;
            // This value means that the page has no block; `LoadPageWithMarks` treats it the same
            // way.
            p.annotation = HGLOBAL(0xFFFFFFFFu);
            p.annotationSize = 0;
        }
        // Index 1 is page 2, as pages count from 1.
        pages[1].annotation = block;
        pages[1].annotationSize = int32_t(length);
        IMG_FORMATDESC* tiffFormat = nullptr;
        EXPECT_EQ(m_io->FindFormatById(20, &tiffFormat), 1);
        const std::string path = (m_dir / "marked.tif").string();
        EXPECT_EQ(m_io->SaveDocument(path.c_str(), tiffFormat, 3, pages), 1) << m_io->GetLastError();
        // All three records share this one image, so it is freed once, and only after the save has
        // used it.
        GlobalFree(dib);
        return path;
    }

    fs::path m_dir;
    IImageView* m_view = nullptr;
    IImageFileIo* m_io = nullptr;
};

// The expected scales are 25600 at 100 dpi, half of that at 200 and an eighth at 600. The last is
// not the sixth that plain division by the resolution would give.
TEST_F(ImageViewTest, DefaultScaleByResolution)
{
    struct Case {
        const char* density;
        int32_t scale;
        bool reduced;
    } cases[] = {
        {"100", 25600, false},
        {"200", 12800, true},
        {"600", 3200, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.density);
        IMG_PAGEIO r = page(std::string("p") + c.density + ".tif", 400, 200, c.density);
        ASSERT_EQ(m_view->SetFileInfo(&r), 0);
        int32_t scale = 0;
        // The call both returns the scale and applies it to the view; the effective scale is read
        // separately to prove the second part.
        ASSERT_EQ(m_view->SetDefaultScale(&scale, &r), 0);
        EXPECT_EQ(scale, c.scale);
        int32_t effective = 0;
        m_view->GetEffectiveScale(&effective);
        EXPECT_EQ(effective, c.scale);
        const auto state = pageViewState(m_view);
        EXPECT_EQ(state.reduced, c.reduced);
        // The width follows the scale: 400 * 3200 / 25600 = 50 at 600 dpi. One pixel of rounding
        // is allowed.
        EXPECT_NEAR(state.display.cx, int64_t(400) * c.scale / 25600, 1) << "the reduced image's size";
    }
}

// The steps run on one view, and each starts from the state the one before it left. Their order
// matters: a refused request must show the scale and width of the last accepted one.
TEST_F(ImageViewTest, ScaleRequestsInTurn)
{
    IMG_PAGEIO r = page("p.tif", 300, 200, "200x100");
    ASSERT_EQ(m_view->SetFileInfo(&r), 0);
    // Only the display is stretched to even out the two resolutions, 200 * 200 / 100 = 400. The
    // page size read below stays 300 x 200.
    EXPECT_EQ(pageViewState(m_view).display.cy, 400) << "200 x 100 dpi shows twice as tall";
    int32_t w = 0, h = 0;
    m_view->GetPageSize(&w, &h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 200);

    // For type 2 the expected scale is 25600 doubled `value` times: 3 gives 204800, and 300 *
    // 204800 / 25600 = 2400 pixels. With 17 it would be 3355443200, more than a signed 32-bit
    // number holds.
    struct Step {
        const char* name;
        int32_t type, value;
        HRESULT result;
        int32_t scale;
        int32_t displayWidth; // -1: not checked
    } steps[] = {
        {"half", 1, 12800, S_OK, 12800, 150},
        {"the same request again does nothing", 1, 12800, S_OK, 12800, 150},
        {"step 1 is 200 %", 2, 1, S_OK, 51200, 600},
        {"step 0 is 100 %", 2, 0, S_OK, 25600, 300},
        {"step 3 is 800 %", 2, 3, S_OK, 204800, 2400},
        {"a step past 32 bits is refused", 2, 17, E_INVALIDARG, 204800, 2400},
        {"type 0 is 100 %", 0, 0, S_OK, 25600, 300},
        {"an unknown type fails", 9, 0, E_FAIL, 25600, 300},
        {"type 4 drops the images", 4, 0, S_OK, 0, -1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(m_view->SetScale(s.type, s.value), s.result);
        // Starts at -1 because 0 is a real result in the last step; a getter that wrote nothing
        // would otherwise pass there.
        int32_t scale = -1;
        m_view->GetEffectiveScale(&scale);
        EXPECT_EQ(scale, s.scale);
        if (s.displayWidth >= 0) {
            EXPECT_EQ(pageViewState(m_view).display.cx, s.displayWidth);
        }
    }
}

// The 1000 x 500 page needs a half to fit the window's width and 0.8 to fit its height. The
// smaller factor gives 25600 / 2 = 12800.
TEST_F(ImageViewTest, FittingAndTurning)
{
    IMG_PAGEIO r = page("wide.tif", 1000, 500, "200");
    ASSERT_EQ(m_view->SetFileInfo(&r), 0);
    ASSERT_EQ(m_view->FitToWindowEx(1, &r), 0); // a window of 500 x 400
    int32_t scale = 0;
    m_view->GetEffectiveScale(&scale);
    EXPECT_EQ(scale, 12800);
    EXPECT_EQ(m_view->FitToWindow(0), 0);
    EXPECT_EQ(m_view->FitToWindow(3), E_FAIL);

    // Back to 100 % before the turn, so that the display size checked below equals the page size
    // in pixels.
    ASSERT_EQ(m_view->SetScaleEx(1, 25600, &r), 0);
    // TurnPage takes its angle from this field of the record.
    r.reserved1[1] = 90;
    ASSERT_EQ(m_view->TurnPage(&r), 0);
    int32_t w = 0, h = 0;
    m_view->GetPageSize(&w, &h);
    EXPECT_EQ(w, 500);
    EXPECT_EQ(h, 1000);
    EXPECT_EQ(pageViewState(m_view).display.cx, 500) << "the turned image is shown";
    EXPECT_EQ(pageViewState(m_view).display.cy, 1000);
}

TEST_F(ImageViewTest, LoadMarksOfPagesWithoutABlockAndBadRequests)
{
    IMG_PAGEIO r = page("plain.tif", 50, 50, "200");
    // Starts at a value the call should not give, so the 0 expected below proves that LoadMarks
    // wrote it.
    int32_t error = -5;
    EXPECT_EQ(m_view->LoadMarks(0, r.path, 1, &error), S_OK);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(pageViewState(m_view).marks, 0);
    struct Case {
        const char* name;
        std::string path;
        int32_t page;
    } bad[] = {
        {"missing file", (m_dir / "missing.tif").string(), 1},
        {"page 0", r.path, 0},
        {"a folder", m_dir.string(), 1},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.name);
        // Reset for each case; otherwise the 1065 of the case before would hide a call that
        // reports nothing.
        error = 0;
        EXPECT_EQ(m_view->LoadMarks(0, c.path.c_str(), c.page, &error), E_FAIL);
        EXPECT_EQ(error, 1065);
    }
}

// A 3-page TIFF whose page 2 alone carries an annotation block with one rectangle: the page list
// flags page 2 only, and the page view reads the rectangle from page 2 and nothing from page 1.
TEST_F(ImageViewTest, OnlyThePageWithABlockHasMarks)
{
    const std::string path = markedTiff();
    EXPECT_EQ(tagCount(path), 1);

    IThumbView* list = nullptr;
    ASSERT_EQ(ostcimgi::CreateThumbView(IID_IThumbView, reinterpret_cast<void**>(&list)), S_OK);
    // The output manager folder exists but is empty, so creating the window gives 0x8007007E, the
    // code for a module not found. The list takes pages and reads marks all the same.
    fs::create_directories(m_dir / "nomanager");
    ostcimgi::setOutputManagerFolder((m_dir / "nomanager").string());
    list->SetHostMode(HOST_IMAGE_PROGRAM);
    EXPECT_EQ(list->CreateCWnd("", 0, 0, 0, 200, 200, nullptr, 1, nullptr), HRESULT(0x8007007E));
    ASSERT_EQ(list->SetTempFolder(m_dir.c_str()), 1);
    ASSERT_EQ(list->AddPage(path.c_str(), 1), S_OK);
    EXPECT_EQ(list->GetPageValue(1), 0);
    EXPECT_EQ(list->GetPageValue(2), 1);
    EXPECT_EQ(list->GetPageValue(3), 0);

    // The page list reads the same marks, and hands their block back to be stored.
    int32_t error = -5, count = -1;
    ASSERT_EQ(list->LoadMarks(0, path.c_str(), 2, &error), S_OK);
    list->GetMarkCount(&count);
    EXPECT_EQ(count, 1);
    ANNOT_MARK* mark = nullptr;
    ASSERT_EQ(list->GetMark(1, &mark, &error), S_OK);
    EXPECT_EQ(mark->kind, MARK_RECT);
    EXPECT_EQ(mark->bounds.right, 40);
    // Mark indexes start at 1. With one mark loaded, 0 and -1 lie below the range and 2 is just
    // past it.
    for (int32_t index : {0, -1, 2}) {
        error = 0;
        EXPECT_EQ(list->GetMark(index, &mark, &error), E_FAIL) << index;
        EXPECT_EQ(error, -1);
    }
    HGLOBAL block = 0;
    int32_t size = 0;
    // Given places for a block and its size, SaveMarks hands the marks out as a block, which is
    // parsed again below to compare the rectangle.
    ASSERT_EQ(list->SaveMarks(0, path.c_str(), 2, &error, &block, &size), S_OK);
    ASSERT_NE(block, 0u);
    ANNOT_MARK* back[kMaxMarks] = {};
    int backCount = 0;
    ASSERT_EQ(ReadAnnotationBlock(block, uint32_t(size), back, &backCount, AnnotKitService()), 0);
    ASSERT_EQ(backCount, 1);
    EXPECT_EQ(back[0]->bounds.bottom, 30);
    // Marks read from a block belong to the caller, who deletes them.
    delete back[0];
    list->GetMarkCount(&count);
    EXPECT_EQ(count, 0) << "saving hands the marks over";
    EXPECT_EQ(list->LoadMarks(0, (m_dir / "missing.tif").c_str(), 1, &error), E_FAIL);
    EXPECT_EQ(error, 1065);
    list->Release();

    // One view reads the three pages in turn, so page 3 also proves that the mark of page 2 is
    // dropped by the next load.
    for (int32_t p = 1; p <= 3; ++p) {
        SCOPED_TRACE(p);
        int32_t error = -5;
        ASSERT_EQ(m_view->LoadMarks(0, path.c_str(), p, &error), S_OK);
        EXPECT_EQ(pageViewState(m_view).editableMarks, p == 2 ? 1 : 0);
    }
}

TEST_F(ImageViewTest, SaveMarksReplacesOnlyItsPagesBlock)
{
    const std::string path = markedTiff();
    // Returns a page's whole packed DIB, header included, as bytes. Comparing these before and
    // after a save shows whether rewriting the file touched the page.
    auto pixels = [&](int32_t p) {
        IMG_PAGEIO r{};
        std::strncpy(r.path, path.c_str(), sizeof r.path - 1);
        r.page = p;
        HGLOBAL dib = 0;
        EXPECT_EQ(m_io->GetPageDib(&r, &dib), 1);
        std::vector<uint8_t> bytes(GlobalSize(dib));
        std::memcpy(bytes.data(), GlobalLock(dib), bytes.size());
        GlobalUnlock(dib);
        GlobalFree(dib);
        return bytes;
    };
    // Taken before the first save, as the reference for the pages that must not change.
    const auto page1 = pixels(1), page3 = pixels(3);
    int32_t error = -5;

    // Written back unchanged: still one block, on page 2, and three pages.
    ASSERT_EQ(m_view->LoadMarks(0, path.c_str(), 2, &error), S_OK);
    // With null block pointers the marks are written into the file itself.
    ASSERT_EQ(m_view->SaveMarks(0, path.c_str(), 2, &error, nullptr, nullptr), S_OK) << error;
    EXPECT_EQ(error, 0);
    EXPECT_EQ(tagCount(path), 1);
    ASSERT_EQ(m_view->LoadMarks(0, path.c_str(), 2, &error), S_OK);
    EXPECT_EQ(pageViewState(m_view).editableMarks, 1);
    EXPECT_EQ(pixels(1), page1);
    EXPECT_EQ(pixels(3), page3);
    IMG_PAGEIO info{};
    std::strncpy(info.path, path.c_str(), sizeof info.path - 1);
    info.page = 1;
    ASSERT_EQ(m_io->GetFileInfo(&info), 1);
    EXPECT_EQ(info.totalPages, 3) << "never a one-page file";

    // No marks left for page 2: its block goes, nothing comes back on the next reading.
    ASSERT_EQ(m_view->LoadMarks(0, path.c_str(), 1, &error), S_OK);
    // Page 1 was loaded last and has no marks, so this saves an empty set for page 2. The page
    // passed here decides where the marks go, not the page they were loaded from.
    ASSERT_EQ(m_view->SaveMarks(0, path.c_str(), 2, &error, nullptr, nullptr), S_OK);
    EXPECT_EQ(tagCount(path), 0);
    ASSERT_EQ(m_view->LoadMarks(0, path.c_str(), 2, &error), S_OK);
    EXPECT_EQ(pageViewState(m_view).marks, 0);
    EXPECT_EQ(pixels(3), page3);

    struct Bad {
        const char* name;
        std::string path;
        int32_t page;
    } bad[] = {
        {"empty path", "", 1},
        {"page 0", path, 0},
        {"past the last page", path, 4},
        {"missing file", (m_dir / "missing.tif").string(), 1},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        error = 0;
        EXPECT_EQ(m_view->SaveMarks(0, b.path.c_str(), b.page, &error, nullptr, nullptr), E_FAIL);
        // A failed save reports -1 for each of these cases, while a failed load reports 1065.
        EXPECT_EQ(error, -1);
    }
    // rfind with position 0 matches only at the start of the name, so this looks for files with
    // that prefix in the folder of the saved document.
    for (const auto& e : fs::directory_iterator(m_dir))
        EXPECT_EQ(e.path().filename().string().rfind(".~kvmarks", 0), std::string::npos) << "a sibling left behind";
}

// Saving from the page list: a page turned by 90 with its marks, and the document saved under a
// new name from its temporary copies, with the format table's refusals.
TEST_F(ImageViewTest, PageListSavesTurnedPagesWithTheirMarks)
{
    const std::string path = markedTiff();
    fs::create_directories(m_dir / "nomanager");
    ostcimgi::setOutputManagerFolder((m_dir / "nomanager").string());
    IThumbView* list = nullptr;
    ASSERT_EQ(ostcimgi::CreateThumbView(IID_IThumbView, reinterpret_cast<void**>(&list)), S_OK);
    list->SetHostMode(HOST_IMAGE_PROGRAM);
    list->CreateCWnd("", 0, 0, 0, 200, 200, nullptr, 1, nullptr);
    ASSERT_EQ(list->SetTempFolder(m_dir.c_str()), 1);
    ASSERT_EQ(list->AddPage(path.c_str(), 1), S_OK);
    // The turn applies to page 2, the one with the rectangle, so that its mark has to turn along
    // with the image.
    list->SetPage(2);
    ASSERT_EQ(list->RotatePages(90), S_OK);

    const std::string turned = (m_dir / "turned.tif").string();
    // Leaves page 2 as the only selected page, so the new file holds just that one and its marks
    // are read back as page 1 below.
    list->DeselectAll();
    list->SelectPage(2);
    ASSERT_EQ(list->SaveFileName(turned.c_str(), 0, 3), 0);
    std::string size;
    kv::testing::runProgram({"identify", "-format", "%w %h", turned}, &size);
    // identify prints the sizes of every page in a row, so this exact text also proves that the
    // file has a single page.
    EXPECT_EQ(size, "60 80") << "the page turned, its sizes swapped";
    int32_t error = -5;
    ASSERT_EQ(m_view->LoadMarks(0, turned.c_str(), 1, &error), S_OK);
    ASSERT_EQ(pageViewState(m_view).editableMarks, 1);
    ASSERT_EQ(list->LoadMarks(0, turned.c_str(), 1, &error), S_OK);
    ANNOT_MARK* mark = nullptr;
    ASSERT_EQ(list->GetMark(1, &mark, &error), S_OK);
    // The 30 x 20 rectangle at (10, 10) of the 80 x 60 page, turned clockwise.
    EXPECT_EQ(mark->bounds.right - mark->bounds.left, 20);
    EXPECT_EQ(mark->bounds.bottom - mark->bounds.top, 30);
    // Turned clockwise on a page 60 high, (x, y) goes to (60 - y, x). The rectangle's y from 10 to
    // 30 becomes x from 30 to 50, and its x from 10 to 40 becomes y.
    EXPECT_EQ(mark->bounds.left, 30);
    EXPECT_EQ(mark->bounds.top, 10);

    // Makes the temporary copies SaveAs works from, three here, so it has to come first.
    ASSERT_EQ(list->MakeOutputFiles(), 0);
    struct Case {
        const char* name;
        int32_t count;
        int32_t result;
    } cases[] = {
        {"copy.xyz", 3, 1521},  // outside the table
        {"copy.tiff", 4, 1521}, // more pages than copies
        {"copy.TIFF", 3, 0},
    };
    // The extension is matched without regard to case, as copy.TIFF is accepted. A refused name or
    // count must leave no file behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string target = (m_dir / c.name).string();
        EXPECT_EQ(list->SaveAs(target.c_str(), 0, c.count, 0), c.result);
        EXPECT_EQ(fs::exists(target), c.result == 0);
    }
    IMG_PAGEIO info{};
    const std::string saved = (m_dir / "copy.TIFF").string();
    std::strncpy(info.path, saved.c_str(), sizeof info.path - 1);
    info.page = 1;
    ASSERT_EQ(m_io->GetFileInfo(&info), 1);
    EXPECT_EQ(info.totalPages, 3);
    EXPECT_EQ(tagCount(saved), 1) << "the marks of page 2 went with it";
    // A successful SaveAs leaves no changes pending, although page 2 was turned before.
    EXPECT_EQ(list->GetChangeCount(), 0);
    list->Release();
}

TEST_F(ImageViewTest, PaintShowsThePageWithItsMarksAndKeysScrollIt)
{
    const std::string path = markedTiff(); // page 2: 80 x 60 white, a red frame (10, 10)-(40, 30), width 2
    // Paints into a fresh image each time, so nothing from an earlier scale can pass for the
    // current one.
    auto paint = [&] {
        QImage out(500, 400, QImage::Format_RGB32);
        out.fill(Qt::green); // nothing painted shows green
        QPainter p(&out);
        ostcimgi::pages::paintPageView(m_view, p, RECT{0, 0, 500, 400});
        return out;
    };
    // Before a page is shown the whole window is white; once one is, the area beside it is (240,
    // 240, 240).
    EXPECT_EQ(paint().pixel(250, 200), qRgb(255, 255, 255)) << "no page shown: the window colour";

    IMG_PAGEIO r{};
    std::strncpy(r.path, path.c_str(), sizeof r.path - 1);
    r.page = 2;
    // GetFileInfo fills the record that SetFileInfo then hands to the view, so the calls have to
    // run in this order.
    ASSERT_EQ(m_io->GetFileInfo(&r), 1);
    ASSERT_EQ(m_view->SetFileInfo(&r), 0);
    m_view->SetPageShown("page 2", 1);
    struct Case {
        int32_t scale;
        QPoint frame, inside, beside;
    };
    // At 200 % the frame runs from (20, 20) to (80, 60), 4 pixels wide; the page ends at 160 x 120.
    const Case cases[] = {
        {51200, {50, 20}, {50, 40}, {300, 300}},
        {25600, {25, 10}, {25, 20}, {100, 100}},
    };
    // At 100 % the point (25, 10) lies on the frame's top edge, (25, 20) inside the frame and
    // (100, 100) outside the 80 x 60 page.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        ASSERT_EQ(m_view->SetScale(1, c.scale), S_OK);
        const QImage shown = paint();
        EXPECT_EQ(shown.pixel(c.frame), qRgb(255, 0, 0)) << "the mark";
        EXPECT_EQ(shown.pixel(c.inside), qRgb(255, 255, 255)) << "the page";
        EXPECT_EQ(shown.pixel(c.beside), qRgb(240, 240, 240)) << "beside the page";
    }

    // 800 %: 640 x 480 in a 500 x 400 window.
    ostcimgi::testframe::RecordingFrame frame;
    // The frame is a local object and the view outlives it until TearDown, so it is detached again
    // at the end of the test.
    m_view->SetFrame(&frame);
    ASSERT_EQ(m_view->SetScale(2, 3), S_OK);
    struct Key {
        UINT key;
        bool ctrl;
        POINT from, to;
    };
    // The page exceeds the window by 640 - 500 = 140 across and 480 - 400 = 80 down, which are the
    // furthest scroll positions. Page Down from 70 would reach 118 and stops at 80.
    const Key keys[] = {
        {0x22, false, {0, 0}, {0, 48}},    // Page Down: a tenth of the height
        {0x22, false, {0, 70}, {0, 80}},   // never past the end
        {0x27, false, {0, 0}, {16, 0}},    // Right: a fortieth of the width
        {0x26, false, {0, 5}, {0, 0}},     // Up: never below 0
        {0x22, true, {0, 0}, {0, 0}},      // with Ctrl: the frame's
    };
    for (const Key& k : keys) {
        SCOPED_TRACE(k.key);
        ostcimgi::pages::setPageViewScroll(m_view, k.from);
        // Cleared after the scroll position is set, so that only calls caused by the key are
        // counted.
        frame.calls.clear();
        // The result tells whether the view used the key itself. With Ctrl it returns false,
        // leaves the scroll alone and makes one call to the frame.
        EXPECT_EQ(ostcimgi::pages::pageViewKey(m_view, k.key, 1, 0, k.ctrl), !k.ctrl);
        EXPECT_EQ(ostcimgi::pages::pageViewScroll(m_view).x, k.to.x);
        EXPECT_EQ(ostcimgi::pages::pageViewScroll(m_view).y, k.to.y);
        EXPECT_EQ(frame.calls.size(), k.ctrl ? 1u : 0u);
    }
    m_view->SetFrame(nullptr);
}

// A text mark that runs past the page's right edge (typed near it) is painted on the page only:
// beside the page the window shows its face colour, as for every other mark.
TEST_F(ImageViewTest, TextMarkPastThePagesEdgeIsPaintedOnThePageOnly)
{
    IMG_PAGEIO source = page("narrow.tif", 80, 60, "96");
    HGLOBAL dib = 0;
    ASSERT_EQ(m_io->GetPageDib(&source, &dib), 1);
    ANNOT_MARK text;
    text.kind = MARK_TEXT;
    // The page is 80 pixels wide, so the mark's right edge at 200 lies 120 past it. The row of
    // wide letters gives the text enough length to cross that edge.
    text.bounds = {40, 10, 200, 50};
    text.text = "WWWWWWWWWWWW";
    text.font.lfHeight = -24;
    text.font.lfWeight = 700;
    std::strcpy(text.font.lfFaceName, "\x82\x6c\x82\x72 \x83\x53\x83\x56\x83\x62\x83\x4e"); // MS Gothic in CP932
    text.textColor = {0, 0, 0, 0};
    ANNOT_MARK* marks[] = {&text};
    HGLOBAL block = 0;
    uint32_t length = 0;
    ASSERT_EQ(WriteAnnotationBlock(marks, 1, &block, &length), 0);
    IMG_PAGEIO one = source;
    one.dib = dib;
    one.annotation = block;
    one.annotationSize = int32_t(length);
    IMG_FORMATDESC* tiffFormat = nullptr;
    ASSERT_EQ(m_io->FindFormatById(20, &tiffFormat), 1);
    const std::string path = (m_dir / "typed.tif").string();
    ASSERT_EQ(m_io->SaveDocument(path.c_str(), tiffFormat, 1, &one), 1) << m_io->GetLastError();
    GlobalFree(dib);

    IMG_PAGEIO r{};
    std::strncpy(r.path, path.c_str(), sizeof r.path - 1);
    r.page = 1;
    ASSERT_EQ(m_io->GetFileInfo(&r), 1);
    ASSERT_EQ(m_view->SetFileInfo(&r), 0);
    m_view->SetPageShown("page 1", 1);
    // At 100 % and scroll 0 a page pixel is a window pixel, so the mark's bounds can be scanned
    // directly in the image.
    ASSERT_EQ(m_view->SetScale(1, 25600), S_OK);
    QImage out(300, 200, QImage::Format_RGB32);
    out.fill(Qt::green);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&out);
        ostcimgi::pages::paintPageView(m_view, p, RECT{0, 0, 300, 200});
    }
    // Scans the mark's bounds, split at the page's edge at x = 80. Left of it any pixel that isn't
    // white counts as text; from there on any that isn't the window's face colour counts as spill,
    // green left unpainted included.
    int onPage = 0, beside = 0;
    for (int y = 10; y < 50; ++y)
        for (int x = 40; x < 200; ++x) {
            const QRgb c = out.pixel(x, y);
            if (x < 80 && c != qRgb(255, 255, 255))
                ++onPage;
            if (x >= 80 && c != qRgb(240, 240, 240))
                ++beside;
        }
    // Without this check a view that painted no text at all would pass the test below.
    EXPECT_GT(onPage, 0) << "the text shows on the page";
    EXPECT_EQ(beside, 0) << "the text is painted past the page";
}

} // namespace
