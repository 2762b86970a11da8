// The printing library on the PDF device: files read through the image-file server and page
// objects of the server, page ranges and copies of the print dialog (a scripted presenter), the
// fax queue. The pages of the PDF are rendered by pdftoppm and told apart by where they are black.

#include "imaging/family/D7IDODAZ/zovprt.h"

#include "imaging/container/annotobj.h"
#include "imaging/container/ifio/ifio.h"
#include "platform/base/testing/process.h"
#include "platform/com/com.h"
#include "platform/imagekit/imagekit.h"
#include "platform/memory/dib.h"
#include "platform/print/print.h"
#include "platform/registry/registry.h"
#include "platform/ui/testing/qtenv.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kv::registry::Hive;

// A 200 x 300 page at 100 dpi (2 x 3 inches), black in one quarter: the top left one (page 'A')
// or the bottom right one (page 'B'). Page A is line art, page B colour.
std::vector<uint8_t> pageDib(char which)
{
    const int w = 200, h = 300, bits = which == 'A' ? 1 : 24;
    // Rows are padded to 4 bytes: page A needs (200 + 31) / 32 * 4 = 28 bytes for its 200 one-bit
    // pixels, page B (4800 + 31) / 32 * 4 = 600 bytes.
    const int stride = (w * bits + 31) / 32 * 4;
    const int colours = bits == 1 ? 2 : 0;
    // The zero fill matters for page A: each pixel starts as palette index 0, white, so the loop
    // below sets only the black ones. Page B has no palette and gets every pixel written.
    std::vector<uint8_t> dib(sizeof(BITMAPINFOHEADER) + 4 * colours + std::size_t(stride) * h, 0);
    BITMAPINFOHEADER hd{};
    hd.biSize = sizeof hd;
    hd.biWidth = w;
    // With the negative height the first row in memory is the top one, so y < h / 2 in the loop
    // means the upper half of the page.
    hd.biHeight = -h; // top-down
    hd.biPlanes = 1;
    hd.biBitCount = WORD(bits);
    hd.biXPelsPerMeter = hd.biYPelsPerMeter = kv::dib::dpiToPelsPerMeter(100);
    hd.biClrUsed = DWORD(colours);
    std::memcpy(dib.data(), &hd, sizeof hd);
    uint8_t* palette = dib.data() + sizeof hd;
    if (colours) {
        // Three bytes make entry 0 white and leave its reserved byte 0. Entry 1 is already black
        // from the zero fill.
        std::memset(palette, 255, 3); // 0 white, 1 black
    }
    uint8_t* rows = palette + 4 * colours;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool black = which == 'A' ? (x < w / 2 && y < h / 2) : (x >= w / 2 && y >= h / 2);
            uint8_t* row = rows + std::size_t(y) * stride;
            if (bits == 1) {
                // The leftmost pixel is the highest bit of its byte: x = 10 sets 0x80 >> 2 = 0x20
                // in byte 1.
                if (black)
                    row[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else {
                // The three channels are equal, so their order does not matter here.
                std::memset(row + 3 * x, black ? 0 : 255, 3);
            }
        }
    return dib;
}

// The pages of a PDF by where they are black: "AB" for page A then page B; '?' for anything else.
std::string pagesOf(const fs::path& pdf)
{
    const fs::path out = pdf.parent_path() / "render";
    // Pictures of an earlier rendering must go first, because every file found in the directory
    // counts as a page: four left from "ABAB" would spoil a following "AB".
    fs::remove_all(out);
    fs::create_directories(out);
    // Asks for one grey picture per page, one byte per pixel. If the program fails, the returned
    // text equals no expected page string, so the comparison in the test fails and shows it.
    if (kv::testing::runProgram({"pdftoppm", "-r", "20", "-gray", pdf.string(), (out / "p").string()}) != 0)
        return "(no pdf)";
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(out))
        files.push_back(e.path());
    // Directory iteration has no defined order. The renderer pads page numbers to equal width, so
    // sorting by name gives page order.
    std::sort(files.begin(), files.end());
    std::string pages;
    for (const fs::path& f : files) {
        std::ifstream in(f, std::ios::binary);
        std::string magic;
        int w = 0, h = 0, max = 0;
        in >> magic >> w >> h >> max;
        // Exactly one whitespace byte separates the header from the pixels; leaving it in would
        // shift the picture by one pixel.
        in.get();
        std::vector<unsigned char> px(std::size_t(w) * h);
        in.read(reinterpret_cast<char*>(px.data()), std::streamsize(px.size()));
        // The picture covers 40 x 60 pixels from the corner at 20 dpi; sample each quarter's middle.
        auto dark = [&](int x, int y) { return px[std::size_t(y) * w + x] < 100; };
        // A page of 40 x 60 has quarters of 20 x 30, with middles at (10, 15) and (30, 45). The
        // second sample needs a picture of at least 31 x 46 pixels.
        const bool topLeft = dark(10, 15), bottomRight = dark(30, 45);
        // 'C': both quarters dark (page A with an object over its other quarter).
        pages += topLeft && !bottomRight ? 'A' : !topLeft && bottomRight ? 'B' : topLeft && bottomRight ? 'C' : '?';
    }
    return pages;
}

// Takes the place of the user: it returns a prepared answer at once and keeps the requests, so a
// test can check both how often the dialog was asked for and what it was offered.
class ScriptedPrintDialog : public kv::print::PrintDialogPresenter {
public:
    kv::print::PrintDialogResult present(const kv::print::PrintDialogRequest& request) override
    {
        asked.push_back(request);
        kv::print::PrintDialogResult r = answer;
        // An empty printer in the answer stands for a user who leaves the offered one selected.
        if (r.printer.empty())
            r.printer = request.printer;
        return r;
    }
    // Stays in force until a test changes it, so a loop over cases has to set each field that
    // varies.
    kv::print::PrintDialogResult answer;
    std::vector<kv::print::PrintDialogRequest> asked;
};

// The directory and the two-page file are made once and shared by the tests. The PDF, the settings
// and the dialog presenter are set up anew for each test, so no test depends on what an earlier
// one left.
class ZovPrintTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/d7idodaz_test.XXXXXX";
        // mkdtemp writes the final name into its argument, which is why the pattern is a local
        // array and not a string literal.
        s_dir = ::mkdtemp(pattern);
        ::setenv("KELVARA_HOME", (s_dir / "home").c_str(), 1);
        ::unsetenv("KELVARA_MACHINE_REGISTRY");
        const char* bin = std::getenv("KV_BINARY_DIR");
        // Runs after the environment is set, because the child process inherits it and must work
        // on the same home directory as the tests.
        ASSERT_EQ(kv::testing::runProgram({(fs::path(bin ? bin : ".") / "bin" / "kvregsvr").string(), KV_IFIO_MODULE}), 0);
        s_file = s_dir / "two.tif";
        kv::imagekit::SaveOptions o;
        o.format = kv::imagekit::kFormatTiff;
        ASSERT_TRUE(kv::imagekit::savePage(s_file, pageDib('A'), o));
        // The second save goes to the same path and has to add page B behind page A; the tests
        // count on the file reading as "AB".
        o.multiPage = true;
        ASSERT_TRUE(kv::imagekit::savePage(s_file, pageDib('B'), o));
    }
    static void TearDownTestSuite()
    {
        // Gives COM the chance to unload servers no longer in use before the directory is deleted.
        CoFreeUnusedLibraries();
        fs::remove_all(s_dir);
    }
    void SetUp() override
    {
        m_pdf = s_dir / "out.pdf";
        fs::remove(m_pdf);
        // Directs the device's output to the file the tests look at. The key deleted next may hold
        // a FaxPrinter value from an earlier test, which would change the fax results.
        ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kv::print::kSettingsKey, "PdfFile", m_pdf.string()));
        (void)kv::registry::deleteKey(Hive::CurrentUser, kZovPrtKey);
        m_dialog = std::make_shared<ScriptedPrintDialog>();
        m_dialog->answer.accepted = true;
        m_dialog->answer.printer = kv::print::kPdfDevice;
        // The presenter is shared by the process, so the previous one is kept for TearDown to put
        // back.
        m_previous = kv::print::setPrintDialogPresenter(m_dialog);
    }
    void TearDown() override { kv::print::setPrintDialogPresenter(m_previous); }

    // The page pointer is stored without adding a reference, so the caller must keep the page
    // alive while the entry is in use. The structure is zeroed and the copy stops one byte short,
    // which leaves the path terminated.
    static IMAGE_PRT_INFO entry(const fs::path& path, IImagePage* page = nullptr)
    {
        IMAGE_PRT_INFO e{};
        e.pageCount = 2;
        e.currentPage = 1;
        std::strncpy(e.path, path.c_str(), sizeof e.path - 1);
        e.page = page;
        return e;
    }

    static inline fs::path s_dir, s_file;
    fs::path m_pdf;
    std::shared_ptr<ScriptedPrintDialog> m_dialog;
    std::shared_ptr<kv::print::PrintDialogPresenter> m_previous;
};

TEST_F(ZovPrintTest, FilesAndPageObjectsPrintTheirPagesAsTheDialogSays)
{
    // The viewer's page objects: both pages of the file, read through the server.
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ImageFile, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFileIO, &object), S_OK);
    auto* io = static_cast<IImageFileIO*>(object);
    DWORD err = 0;
    ASSERT_EQ(io->OpenFile(s_file.c_str(), TRUE, &err), S_OK);
    IImagePage* pages[2] = {};
    int kind = 0;
    // Page numbers start at 1, so pages[0] is page A and pages[1] is page B. Both are used after
    // the file is closed and the server object released.
    ASSERT_EQ(io->ReadPage(1, &pages[0], &kind, &err), S_OK);
    ASSERT_EQ(io->ReadPage(2, &pages[1], &kind, &err), S_OK);
    io->CloseFile();
    io->Release();

    struct Case {
        const char* what;
        std::vector<IMAGE_PRT_INFO> entries;
        unsigned long flags;
        bool allPages;
        int from, to, copies;
        bool collate;
        long result;
        int dialogs;
        // Entries with a page object also carry the file's path, yet print just that page. In the
        // "no dialog" case the plain file gives "AB" and the page object adds "A", hence "ABA".
        const char* printed; // null: no file
    } const cases[] = {
        {"a file of two pages", {entry(s_file)}, 1, true, 1, 1, 1, false, 0, 1, "AB"},
        {"page objects in entry order", {entry(s_file, pages[1]), entry(s_file, pages[0])}, 1, true, 1, 1, 1, false,
         0, 1, "BA"},
        {"the dialog's range", {entry(s_file)}, 0, false, 2, 2, 1, false, 0, 1, "B"},
        {"copies the device does not make, collated", {entry(s_file)}, 1, true, 1, 1, 2, true, 0, 1, "ABAB"},
        {"copies not collated", {entry(s_file)}, 1, true, 1, 1, 2, false, 0, 1, "AABB"},
        {"no dialog", {entry(s_file), entry(s_file, pages[0])}, kZovPrtNoDialog, true, 1, 1, 1, false, 0, 0, "ABA"},
        {"a missing file prints nothing", {entry(s_file), entry(s_dir / "missing.tif")}, 1, true, 1, 1, 1, false,
         kZovPrtReadFailed, 0, nullptr},
        {"an entry with neither page nor path", {entry("")}, 1, true, 1, 1, 1, false, kZovPrtBadArgument, 0, nullptr},
        {"no entries", {}, 1, true, 1, 1, 1, false, kZovPrtBadArgument, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(m_pdf);
        m_dialog->asked.clear();
        m_dialog->answer.allPages = c.allPages;
        m_dialog->answer.fromPage = c.from;
        m_dialog->answer.toPage = c.to;
        m_dialog->answer.copies = c.copies;
        m_dialog->answer.collate = c.collate;
        // The cases are const while ZovPrint takes a modifiable array, so each run gets its own
        // copy.
        std::vector<IMAGE_PRT_INFO> entries = c.entries;
        const std::string caller = "Kelvara Pro DarezIrovad";
        CZovPrt prt;
        EXPECT_EQ(prt.ZovPrint(nullptr, c.flags, entries.empty() ? nullptr : entries.data(),
                               (unsigned long)entries.size(), 0, &caller),
                  c.result);
        // Has to stop the test on a mismatch, since asked[0] is read next.
        ASSERT_EQ(int(m_dialog->asked.size()), c.dialogs);
        if (c.dialogs) {
            // Two pages come either from one file of two pages or from two page objects; the case
            // with three pages shows no dialog.
            EXPECT_EQ(m_dialog->asked[0].maxPage, 2) << "the range runs over the pages of all entries";
        }
        if (c.printed) {
            EXPECT_EQ(pagesOf(m_pdf), c.printed);
        } else {
            EXPECT_FALSE(fs::exists(m_pdf));
        }
    }
    // The page objects stay the caller's, with their work files.
    for (IImagePage* p : pages) {
        DWORD bits = 0;
        p->GetBitCount(&bits);
        // An answer from GetBitCount after all the print runs shows that printing did not use up
        // the page.
        EXPECT_NE(bits, 0u);
        p->Release();
    }

    // A refused dialog prints nothing and is no failure.
    m_dialog->answer.accepted = false;
    IMAGE_PRT_INFO one = entry(s_file);
    fs::remove(m_pdf);
    EXPECT_EQ(CZovPrt().ZovPrint(nullptr, 1, &one, 1, 0, nullptr), 0);
    EXPECT_FALSE(fs::exists(m_pdf));
}

TEST_F(ZovPrintTest, FaxGoesToTheFaxQueueOnlyWhenThereIsOne)
{
    IMAGE_PRT_INFO one = entry(s_file);
    CZovPrt prt;
    EXPECT_EQ(prt.zov_CheckFaxState(1), 0);
    // The fifth argument is 1 here and 0 in the ordinary print calls; it sends the job to the fax
    // queue. Without a queue the call ends before the dialog is asked.
    EXPECT_EQ(prt.ZovPrint(nullptr, 1, &one, 1, 1, nullptr), kZovPrtNoPrinter);
    EXPECT_TRUE(m_dialog->asked.empty());
    EXPECT_FALSE(fs::exists(m_pdf));

    // A named fax queue that the system does not have is none.
    ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kZovPrtKey, "FaxPrinter", "No Such Fax"));
    EXPECT_EQ(prt.zov_CheckFaxState(1), 0);

    // This name resolves to the PDF device, as the printer in the request below shows, so the fax
    // job can be checked by its pages.
    ASSERT_TRUE(kv::registry::writeString(Hive::CurrentUser, kZovPrtKey, "FaxPrinter", "kelvara pdf"));
    EXPECT_EQ(prt.zov_CheckFaxState(1), 1);
    m_dialog->answer.printer.clear(); // the dialog keeps the printer it was offered
    EXPECT_EQ(prt.ZovPrint(nullptr, 1, &one, 1, 1, nullptr), 0);
    // The list is not cleared in this test, so a count of one also confirms that the refused call
    // above asked nothing.
    ASSERT_EQ(m_dialog->asked.size(), 1u);
    EXPECT_EQ(m_dialog->asked[0].printer, kv::print::kPdfDevice);
    EXPECT_EQ(pagesOf(m_pdf), "AB");
}

} // namespace

// A page object prints as the viewer shows it: turned as it is turned, with its annotation objects.
TEST_F(ZovPrintTest, PageObjectsPrintTurnedAndWithTheirObjects)
{
    void* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_ImageFile, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFileIO, &object), S_OK);
    auto* io = static_cast<IImageFileIO*>(object);
    DWORD err = 0;
    ASSERT_EQ(io->OpenFile(s_file.c_str(), TRUE, &err), S_OK);
    IImagePage* turned = nullptr;
    IImagePage* marked = nullptr;
    int kind = 0;
    // Page 1 is read twice to get two independent objects: turning one must not turn the other,
    // and the rectangle must appear on one only.
    ASSERT_EQ(io->ReadPage(1, &turned, &kind, &err), S_OK);
    ASSERT_EQ(io->ReadPage(1, &marked, &kind, &err), S_OK);
    io->CloseFile();
    io->Release();
    // Half a turn moves the black quarter from top left to bottom right, which pagesOf reads as
    // "B".
    ASSERT_EQ(turned->Rotate(180, &err), S_OK);
    // A black filled rectangle over the bottom-right quarter of page A.
    SIZE size{};
    marked->GetSize(&size, TRUE);
    // Zeroed memory gives every field not set below the value 0.
    auto* area = static_cast<ANNOTOBJ_AREA*>(std::calloc(1, sizeof(ANNOTOBJ_AREA)));
    ASSERT_NE(area, nullptr);
    area->common.type = 24;
    area->common.index = 1;
    // Starts at the middle of the page and ends at its far corner: a size of 200 x 300 gives 100,
    // 150, 200, 300. That leaves page A's own black quarter untouched, so both samples are dark
    // and the page reads as "C".
    area->common.rect = {size.cx / 2, size.cy / 2, size.cx, size.cy};
    area->common.flagC = 1;
    area->color = 0;
    ANNOTOBJ* record = &area->common;
    DWORD index = 0;
    ASSERT_EQ(marked->AddObject(&record, &index, &err), S_OK);

    struct Case {
        const char* what;
        IImagePage* page;
        const char* printed;
    } const cases[] = {
        {"turned half round", turned, "B"},
        {"with a filled rectangle", marked, "C"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(m_pdf);
        m_dialog->answer.allPages = true;
        m_dialog->answer.copies = 1;
        // The path names the two-page file, so a single letter in the result also proves that the
        // page object was printed and not the file.
        std::vector<IMAGE_PRT_INFO> entries{entry(s_file, c.page)};
        CZovPrt prt;
        EXPECT_EQ(prt.ZovPrint(nullptr, kZovPrtNoDialog, entries.data(), 1, 0, nullptr), 0);
        EXPECT_EQ(pagesOf(m_pdf), c.printed);
    }
    // Released only after the loop, because the entries hold plain pointers to these pages.
    turned->Release();
    marked->Release();
}
