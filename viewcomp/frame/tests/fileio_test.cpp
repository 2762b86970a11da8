// The file I/O object through the real image-file service: the names of scan and output files
// (checked with tiffinfo and identify) and the page operations of GetPageDib against ImageMagick.
#include "viewcomp/frame/objects_p.h"

#include "platform/base/testing/process.h"
#include "platform/memory/dib.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// An 8-bit grey page, width x height, a gradient left to right with a dark top-left block, so that
// turns and flips show.
HGLOBAL greyPage(int32_t width, int32_t height)
{
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = 8;
    h.biClrUsed = 256;
    h.biXPelsPerMeter = h.biYPelsPerMeter = kv::dib::dpiToPelsPerMeter(200);
    const size_t stride = kv::dib::rowStride(width, 8);
    // A packed DIB: header, 256 palette entries of four bytes, then the padded rows. For 40 x 20
    // that is 40 + 1024 + 800 = 1864 bytes.
    std::vector<uint8_t> bytes(sizeof h + 256 * 4 + stride * size_t(height));
    std::memcpy(bytes.data(), &h, sizeof h);
    // Entry i is the grey (i, i, i), so a pixel's index is also its brightness.
    for (int i = 0; i < 256; ++i)
        for (int c = 0; c < 3; ++c)
            bytes[sizeof h + size_t(i) * 4 + size_t(c)] = uint8_t(i);
    uint8_t* bits = bytes.data() + sizeof h + 256 * 4;
    for (int32_t y = 0; y < height; ++y) // y = 0 is the bottom row
        for (int32_t x = 0; x < width; ++x) {
            // A positive height stores the rows bottom-up, so the high y values are the top of the
            // picture: at 40 x 20 the block is x below 10 and y from 15 to 19.
            const bool block = x < width / 4 && y >= height * 3 / 4;
            // The gradient runs from 64 at x = 0 to 255 at x = 39, so it does not reach the
            // block's 0. The max keeps a page one pixel wide from dividing by zero.
            bits[size_t(y) * stride + size_t(x)] = block ? 0 : uint8_t(64 + x * 191 / std::max(1, width - 1));
        }
    // The caller owns the handle and frees it with GlobalFree. Movable memory has to be locked to
    // get at its address.
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(g), bytes.data(), bytes.size());
    GlobalUnlock(g);
    return g;
}

BITMAPINFOHEADER headerOf(HGLOBAL g)
{
    BITMAPINFOHEADER h{};
    std::memcpy(&h, GlobalLock(g), sizeof h);
    GlobalUnlock(g);
    return h;
}

std::string tool(const std::vector<std::string>& argv)
{
    // The exit status is dropped; the tests judge the printed text.
    std::string out;
    kv::testing::runProgram(argv, &out, true);
    return out;
}

// Gives a test its own folder, an open session and three equal 40 x 20 pages. The fixture owns the
// pages' DIBs, so a test must not free them.
class FileIoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp writes the final name over the X characters, so it needs this writable string.
        std::string templ = (fs::temp_directory_path() / "ostcimgi-io-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        m_dir = templ;
        setenv("KELVARA_HOME", (m_dir / "home").c_str(), 1);
        ostcimgi::setComponentFolder((fs::path(std::getenv("KV_BINARY_DIR")) / "bin").string());
        ASSERT_EQ(ostcimgi::CreateImageFileIo(IID_IImageFileIo, reinterpret_cast<void**>(&m_io)), S_OK);
        ASSERT_EQ(m_io->GetLastError(), 1001) << "not open yet";
        ASSERT_EQ(m_io->Open(0, "Kelvara Pro Image", 0), 1);
        ASSERT_EQ(m_io->Open(0, "Kelvara Pro Image", 0), 1) << "a second Open keeps the session";
        for (auto& p : m_pages) {
            p = IMG_PAGEIO{};
            p.dib = greyPage(40, 20);
            p.header = headerOf(p.dib);
        }
    }
    void TearDown() override
    {
        for (auto& p : m_pages)
            GlobalFree(p.dib);
        // Closed before the last reference goes. The component folder and the clock are set
        // outside the object, so they are reset here, where it also happens after a failed
        // assertion in a test.
        m_io->Close();
        m_io->Release();
        ostcimgi::setComponentFolder("");
        ostcimgi::setClockForTests(nullptr);
        fs::remove_all(m_dir);
    }
    const IMG_FORMATDESC& format(int32_t id)
    {
        IMG_FORMATDESC* d = nullptr;
        // A fatal assertion needs a function returning void, so this one can only record the
        // failure.
        EXPECT_EQ(m_io->FindFormatById(id, &d), 1) << id;
        return *d;
    }

    fs::path m_dir;
    IImageFileIo* m_io = nullptr;
    IMG_PAGEIO m_pages[3];
};

TEST_F(FileIoTest, NamesOfScanAndOutputFiles)
{
    const std::string folder = m_dir.string();
    char out[260] = {};
    struct Case {
        const char* name;
        // A std::function, because the calls capture the folder, the shared out buffer and the
        // fixture.
        std::function<int32_t()> save;
        // Numbers are padded to three digits and longer ones kept whole: 7 gives 007, 1234 stays.
        // In a single-page format a name ending in a serial counts on from it, Scan_001 to
        // Scan_003, and a name without one gets _001 and up. SaveNumbered adds its number, 5 as
        // 005, for the serial label and leaves it out for the other.
        std::vector<std::string> files; // made in the folder
        const char* out;                // the out name, "" for none
    } cases[] = {
        {"SaveScanImage 7", [&] { return m_io->SaveScanImage(folder.c_str(), 7, m_pages, out, 0); },
         {"~ScanImage007.jpg"}, "~ScanImage007.jpg"},
        {"SaveScanImage 1234", [&] { return m_io->SaveScanImage(folder.c_str(), 1234, m_pages, out, 0); },
         {"~ScanImage1234.jpg"}, "~ScanImage1234.jpg"},
        {"SaveScanImage 3 pages into one TIFF", [&] { return m_io->SaveScanImage(folder.c_str(), 3, m_pages, out, 1); },
         {"ScanImage.tif"}, "ScanImage.tif"},
        {"SaveTempTiff 12", [&] { return m_io->SaveTempTiff(12, m_pages, folder.c_str(), out); }, {"~temp012.tif"},
         "~temp012.tif"},
        {"SaveNumbered with a serial label",
         [&] { return m_io->SaveNumbered(5, m_pages, folder.c_str(), out, "doc", "TIFファイル連番", ".tif", 2); },
         {"doc005.tif"}, "doc005.tif"},
        {"SaveNumbered without one",
         [&] { return m_io->SaveNumbered(5, m_pages, folder.c_str(), out, "doc", "TIFファイル", ".tif", 2); },
         {"doc.tif"}, "doc.tif"},
        {"SaveDocument Scan_001 in a single-page format",
         [&] { return m_io->SaveDocument((folder + "/Scan_001").c_str(), &format(30), 3, m_pages); },
         {"Scan_001.jpg", "Scan_002.jpg", "Scan_003.jpg"}, ""},
        {"SaveDocument in a folder with a \"_\"",
         [&] {
             // The folder has to exist before the save. Its "_" lies outside the file name, so the
             // serial is added to "page".
             fs::create_directory(m_dir / "my_docs");
             return m_io->SaveDocument((folder + "/my_docs/page").c_str(), &format(30), 3, m_pages);
         },
         {"my_docs/page_001.jpg", "my_docs/page_002.jpg", "my_docs/page_003.jpg"}, ""},
        {"SaveDocument multi-page: one file, name kept",
         [&] { return m_io->SaveDocument((folder + "/Scan_001").c_str(), &format(20), 3, m_pages); },
         {"Scan_001.tif"}, ""},
    };
    for (const Case& c : cases) {
        // Cleared so that a name left by an earlier row cannot satisfy this one.
        out[0] = '\0';
        ASSERT_EQ(c.save(), 1) << c.name << ": error " << m_io->GetLastError();
        for (const std::string& f : c.files)
            EXPECT_TRUE(fs::exists(m_dir / f)) << c.name << ": " << f;
        if (*c.out) {
            EXPECT_EQ(fs::path(out), m_dir / c.out) << c.name;
        }
    }
    // Depends on the last row being the multi-page save: three pages went into one file, so a list
    // that kept earlier saves would count more than 1.
    int32_t count = 0;
    m_io->GetSavedFiles(&count);
    EXPECT_EQ(count, 1) << "the last save's list";
    EXPECT_NE(tool({"tiffinfo", (m_dir / "~temp012.tif").string()}).find("Image Width: 40 Image Length: 20"),
              std::string::npos);
    EXPECT_EQ(tool({"identify", "-format", "%m %wx%h\n", (m_dir / "~ScanImage007.jpg").string()}), "JPEG 40x20\n");
    // The format is printed once for each image in the file and %n is their number, so three pages
    // in one TIFF give three lines ending in 3.
    EXPECT_EQ(tool({"identify", "-format", "%m %wx%h %n\n", (m_dir / "ScanImage.tif").string()}),
              "TIFF 40x20 3\nTIFF 40x20 3\nTIFF 40x20 3\n");
    EXPECT_FALSE(fs::exists(m_dir / "my.tif")) << "the folder's \"_\" is no serial";
}

TEST_F(FileIoTest, LaunchPageNamedByTheReadingTime)
{
    // A fixed clock makes the name predictable. tm_year counts from 1900 and tm_mon from 0, so 101
    // and 4 stand for May 2001.
    ostcimgi::setClockForTests([] {
        std::tm t{};
        t.tm_year = 101;
        t.tm_mon = 4;
        t.tm_mday = 10;
        t.tm_hour = 13;
        t.tm_min = 45;
        t.tm_sec = 20;
        return t;
    });
    LAUNCH_SETTING launch{};
    launch.StopPoint = 3;
    launch.L_UseTime = 1;
    std::strcpy(launch.L_Folder, m_dir.c_str());
    OUTPUT_FORMAT jpeg{};
    jpeg.desc = format(30);
    // The number in the name is this start plus the page index passed to SaveLaunchPage: 1 + 0
    // gives 001 in the first call, 1 + 2 gives 003 in the second.
    jpeg.options.startNumber = 1;
    char out[260] = {};
    ASSERT_EQ(m_io->SaveLaunchPage("/unused", 0, m_pages, out, 0, &launch, &jpeg), 1) << m_io->GetLastError();
    EXPECT_EQ(fs::path(out), m_dir / "2001年05月10日13時45分20秒_001.jpg");
    EXPECT_TRUE(fs::exists(out));

    // The L_ fields keep their values, so the second name shows that stop point 4 goes by the F_
    // fields and the folder passed in, where stop point 3 used L_Folder and ignored that argument.
    launch.StopPoint = 4;
    launch.F_UseTime = 0;
    std::strcpy(launch.F_FileName, "upload");
    const std::string temp = (m_dir / "ftp").string();
    fs::create_directory(temp);
    ASSERT_EQ(m_io->SaveLaunchPage(temp.c_str(), 2, m_pages, out, 0, &launch, &jpeg), 1);
    EXPECT_EQ(fs::path(out), fs::path(temp) / "upload003.jpg");
}

TEST_F(FileIoTest, PageOperationsAgainstImageMagick)
{
    char fixture[260] = {};
    // Both the service and ImageMagick start from this one file, so a difference can come only
    // from the operation.
    ASSERT_EQ(m_io->SaveTempTiff(1, m_pages, m_dir.c_str(), fixture), 1);
    struct Case {
        const char* name;
        int32_t rotation, reduceKind, reduceValue, conversion;
        // Expected after all steps: turned and reduced, 40 x 20 becomes 20 x 40 and then 10 x 20.
        int32_t width, height, bits;
        const char* magick; // the same operation for ImageMagick, or null
    } cases[] = {
        {"as stored", 0, 0, 0, 0, 40, 20, 8, nullptr},
        {"turned by 90", 90, 0, 0, 0, 20, 40, 8, "-rotate 90"},
        {"turned by 270", 270, 0, 0, 0, 20, 40, 8, "-rotate 270"},
        {"reduced to half (the service scales into 24 bits)", 0, 1, 500, 0, 20, 10, 24, nullptr},
        {"halftone", 0, 0, 0, 5, 40, 20, 1, nullptr},
        // Converted first, then reduced: the halftone page is scaled into grey.
        {"halftone and reduced", 0, 1, 500, 5, 20, 10, 8, nullptr},
        {"turned and reduced", 90, 1, 500, 0, 10, 20, 24, nullptr},
    };
    for (const Case& c : cases) {
        IMG_PAGEIO page{};
        std::strcpy(page.path, fixture);
        page.page = 1;
        page.reserved1[1] = c.rotation;
        page.reductionMode = c.reduceKind;
        page.reductionStep = c.reduceValue;
        page.reserved2[0] = c.conversion;
        HGLOBAL dib = 0;
        ASSERT_EQ(m_io->GetPageDib(&page, &dib), 1) << c.name << ": error " << m_io->GetLastError();
        // The DIB comes back through the second argument alone and belongs to the caller, who
        // frees it at the end of the row.
        EXPECT_EQ(page.dib, 0u) << c.name << ": the record keeps no DIB";
        EXPECT_EQ(page.reductionMode, c.reduceKind) << c.name;
        const BITMAPINFOHEADER h = headerOf(dib);
        EXPECT_EQ(h.biWidth, c.width) << c.name;
        // A DIB with its rows stored top-down has a negative height, hence the absolute value.
        EXPECT_EQ(std::abs(h.biHeight), c.height) << c.name;
        EXPECT_EQ(h.biBitCount, c.bits) << c.name;
        // Just the plain turns are compared pixel by pixel, as they move pixels without computing
        // new ones.
        if (c.magick != nullptr) {
            IMG_PAGEIO turned{};
            turned.dib = dib;
            char path[260] = {};
            ASSERT_EQ(m_io->SaveTempTiff(99, &turned, m_dir.c_str(), path), 1);
            const std::string expected = (m_dir / "expected.tif").string();
            std::vector<std::string> convert = {"convert", fixture};
            // The program gets its arguments as a list, so "-rotate 90" is split into "-rotate",
            // its first seven characters, and "90" from position 8.
            convert.push_back(std::string(c.magick).substr(0, 7));
            convert.push_back(std::string(c.magick).substr(8));
            convert.push_back(expected);
            ASSERT_EQ(kv::testing::runProgram(convert), 0);
            // The AE metric counts differing pixels, so "0" means the pictures are identical.
            EXPECT_EQ(tool({"compare", "-metric", "AE", path, expected, "null:"}), "0") << c.name;
        }
        GlobalFree(dib);
    }

    // A record that brings its own DIB and asks for nothing gets nothing.
    IMG_PAGEIO own{};
    own.dib = m_pages[0].dib;
    HGLOBAL dib = 0;
    EXPECT_EQ(m_io->GetPageDib(&own, &dib), 0);
    EXPECT_EQ(dib, 0u);
    // A turn by 180 is real work, so a new DIB is made. Only that one is freed below; own.dib is
    // still the fixture's and TearDown frees it.
    own.reserved1[1] = 180;
    ASSERT_EQ(m_io->GetPageDib(&own, &dib), 1);
    EXPECT_EQ(own.dib, m_pages[0].dib) << "the caller's DIB stays the caller's";
    GlobalFree(dib);
}

} // namespace
