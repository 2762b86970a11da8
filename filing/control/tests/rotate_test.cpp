// Turning pages of filed files: pixels compared with ImageMagick's own rotation (compare -metric
// AE), PDF files checked with qpdf and pdfinfo, KVP containers byte by byte, rows with sqlite3;
// injected faults leave the file either as it was or wholly turned.

#include "filing/control/tests/kvpannotated.h"
#include "filing/control/tests/pagetest.h"

#include "filing/control/zuvrotate.h"
#include "imaging/container/tests/kvtestutil.h"
#include "filing/kvpcom/kvpcom.h"
#include "imaging/container/ifio/ifio.h"
#include "platform/com/com.h"
#include "platform/com/module.h"

#include <algorithm>
#include <cstring>
#include <regex>

namespace {

using namespace ctltest;

class RotateTest : public PageTest {
protected:
    std::string turned(int k, int degrees)
    {
        const std::string name = "r" + std::to_string(k) + "_" + std::to_string(degrees) + ".pbm";
        page(name, k, degrees);
        return m_dir + "/" + name;
    }
    ZUV_ROTATE_INFO entry(const std::string& name, int pages, int page = 1)
    {
        ZUV_ROTATE_INFO e {};
        std::snprintf(e.path, sizeof e.path, "%s/%s", m_folder.c_str(), name.c_str());
        e.pageCount = pages;
        e.page = page;
        return e;
    }
};

TEST_F(RotateTest, OnePageOfAMultiPageFileIsReplacedInPlace)
{
    struct Case {
        const char* file;
        int angle, degrees;
    } const cases[] = {
        {"five.tif", 9000, 90},
        {"five.pdf", 27000, 270},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        if (std::string(c.file).ends_with(".pdf")) {
            multi("src.tif", 5);
            pdfOf(m_folder + "/src.tif", 5, m_folder + "/" + c.file);
            fs::remove(m_folder + "/src.tif");
        } else {
            multi(c.file, 5);
        }
        catalogue();
        ZUV_ROTATE_INFO e = entry(c.file, 5, 2);
        CZuvRotate rotate(nullptr, 0);
        ASSERT_EQ(rotate.Rotate(&e, 1, short(c.angle), 1), 0) << lastMessage();
        EXPECT_EQ(e.done, 1);
        if (std::string(c.file).ends_with(".tif")) {
            EXPECT_EQ(run({"identify", "-format", "%p ", m_folder + "/" + c.file}), "0 1 2 3 4 ");
            EXPECT_EQ(differing(m_folder + "/" + c.file, 1, turned(2, c.degrees)), "0");
            for (int k : {1, 3, 4, 5}) EXPECT_EQ(differing(m_folder + "/" + c.file, k - 1, m_dir + "/p" + std::to_string(k) + ".pbm"), "0") << k;
        } else {
            run({"qpdf", "--check", m_folder + "/" + c.file});
            // Upright pages are wider than high; the turned one is higher than wide.
            const std::string info = run({"pdfinfo", "-f", "1", "-l", "5", m_folder + "/" + c.file});
            const std::regex size(R"(Page\s+\d+ size:\s+([\d.]+) x ([\d.]+))");
            std::string shapes;
            for (auto it = std::sregex_iterator(info.begin(), info.end(), size); it != std::sregex_iterator(); ++it)
                shapes += std::stod((*it)[1]) > std::stod((*it)[2]) ? "-" : "|";
            EXPECT_EQ(shapes, "-|---") << info;
        }
        EXPECT_EQ(pagesOf(c.file), "1/5,2/5,3/5,4/5,5/5");
        EXPECT_EQ(thumbRows(c.file), 5);
        for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
    }
    for (const auto& f : fs::directory_iterator(m_folder))
        EXPECT_FALSE(f.path().filename().string().starts_with(".")) << "work file left: " << f.path();
}

TEST_F(RotateTest, EveryPageOrASinglePageFileIsTurned)
{
    multi("three.tif", 3);
    page("p4.pbm", 4);
    run({"convert", m_dir + "/p4.pbm", m_folder + "/one.tif"});
    ::chmod((m_folder + "/one.tif").c_str(), 0640);
    ZUV_ROTATE_INFO e[2] = {entry("three.tif", 3), entry("one.tif", 1)};
    CZuvRotate rotate(nullptr, 1);
    ASSERT_EQ(rotate.Rotate(e, 2, 18000, 0), 0) << lastMessage();
    for (int k = 1; k <= 3; ++k) EXPECT_EQ(differing(m_folder + "/three.tif", k - 1, turned(k, 180)), "0") << k;
    EXPECT_EQ(differing(m_folder + "/one.tif", 0, turned(4, 180)), "0");
    EXPECT_EQ(fs::status(m_folder + "/one.tif").permissions() & fs::perms::all, fs::perms(0640)) << "mode kept";
    EXPECT_FALSE(fs::exists(catalogOf(m_folder))) << "without catalog nothing is opened";
}

// Turned TIFF pages keep their coding: JPEG pages stay JPEG, those stored as one stream turned as
// coded data (turned back, the very pixels come back), those in strips coded again at their own
// quality, none of them grown; two-colour pages stay Group 4; LZW and Deflate pages, colour, grey
// and two-colour, stay LZW and Deflate, with the horizontal differencing of those that had it, the
// file no larger, every pixel the page's turned. Each page shows its picture turned as ImageMagick
// turns it, and gets its row again.
TEST_F(RotateTest, TiffPagesKeepTheirCoding)
{
    const std::string colour = m_dir + "/colour.tif";
    run({"convert", "-size", "64x48", "plasma:fractal", "-seed", "3", "(", "-size", "64x48", "gradient:navy-orange",
         "-swirl", "120", ")", "-depth", "8", "-compress", "none", colour});
    // One stream a page, 4:2:0 in whole coding units; and the same pages in strips of 16 rows.
    run({"tiffcp", "-c", "jpeg:80", "-r", "48", colour, m_folder + "/whole.tif"});
    run({"tiffcp", "-c", "jpeg:60", "-r", "16", colour, m_folder + "/strips.tif"});
    multi("fax.tif", 2);
    // One file of pages coded without loss as other programs code them, each page its own way.
    run({"convert", colour + "[0]", "-colorspace", "gray", "-depth", "8", m_dir + "/grey.tif"});
    run({"tiffcp", "-c", "lzw:2", colour + ",0", m_dir + "/lzw2.tif"});
    run({"tiffcp", "-c", "zip:2", m_dir + "/grey.tif", m_dir + "/zip2.tif"});
    run({"convert", m_dir + "/p1.pbm", "-compress", "none", m_dir + "/bilevel.tif"});
    run({"tiffcp", "-c", "lzw", m_dir + "/bilevel.tif", m_dir + "/lzw.tif"});
    run({"tiffcp", "-c", "zip", colour + ",1", m_dir + "/zip.tif"});
    run({"tiffcp", m_dir + "/lzw2.tif", m_dir + "/zip2.tif", m_dir + "/lzw.tif", m_dir + "/zip.tif",
         m_folder + "/lossless.tif"});
    const std::string lossless = "LZW/2 AdobeDeflate/2 LZW AdobeDeflate ";
    ASSERT_EQ(codings(m_folder + "/lossless.tif"), lossless);
    for (const char* f : {"whole.tif", "strips.tif", "lossless.tif"}) fs::copy_file(m_folder + "/" + f, m_dir + "/" + f);
    catalogue();
    auto compressions = [&](const std::string& name) {
        return run({"identify", "-format", "%C ", m_folder + "/" + name});
    };
    auto psnr = [&](const std::string& file, int index, const std::string& reference) {
        std::string out;
        kv::testing::runProgram({"compare", "-metric", "PSNR", file + "[" + std::to_string(index) + "]", reference,
                                 "null:"}, &out, true);
        return out == "inf" ? 1000.0 : std::atof(out.c_str());
    };
    ZUV_ROTATE_INFO e[4] = {entry("whole.tif", 2), entry("strips.tif", 2), entry("fax.tif", 2), entry("lossless.tif", 4)};
    CZuvRotate rotate(nullptr, 0);
    ASSERT_EQ(rotate.Rotate(e, 4, 9000, 0), 0) << lastMessage();
    EXPECT_EQ(e[0].done + e[1].done + e[2].done + e[3].done, 4);
    EXPECT_EQ(compressions("whole.tif"), "JPEG JPEG ");
    EXPECT_EQ(compressions("strips.tif"), "JPEG JPEG ");
    EXPECT_EQ(compressions("fax.tif"), "Group4 Group4 ");
    EXPECT_EQ(codings(m_folder + "/lossless.tif"), lossless);
    EXPECT_LE(fs::file_size(m_folder + "/lossless.tif"), fs::file_size(m_dir + "/lossless.tif") * 5 / 4) << "not grown";
    for (int k = 0; k < 4; ++k) {
        const std::string expected = m_dir + "/lossless" + std::to_string(k) + ".png";
        run({"convert", m_dir + "/lossless.tif[" + std::to_string(k) + "]", "-rotate", "90", expected});
        EXPECT_EQ(differing(m_folder + "/lossless.tif", k, expected), "0") << k;
    }
    EXPECT_EQ(pagesOf("lossless.tif"), "0/0") << "a file with LZW pages keeps the one plain row the refresh makes it";
    for (const char* f : {"whole.tif", "strips.tif"}) {
        SCOPED_TRACE(f);
        EXPECT_LE(fs::file_size(m_folder + "/" + f), fs::file_size(m_dir + "/" + f) * 5 / 4) << "not grown";
        EXPECT_EQ(run({"identify", "-format", "%wx%h ", m_folder + "/" + f}), "48x64 48x64 ");
        for (int k = 0; k < 2; ++k) {
            const std::string expected = m_dir + "/" + f + std::to_string(k) + ".ppm";
            run({"convert", m_dir + "/" + f + "[" + std::to_string(k) + "]", "-rotate", "90", expected});
            EXPECT_GE(psnr(m_folder + "/" + f, k, expected), std::string(f) == "whole.tif" ? 45.0 : 30.0) << k;
        }
        EXPECT_EQ(pagesOf(f), "1/2,2/2");
        EXPECT_EQ(thumbRows(f), 2);
    }
    for (int k = 1; k <= 2; ++k) EXPECT_EQ(differing(m_folder + "/fax.tif", k - 1, turned(k, 90)), "0") << k;
    // Turned back, a page turned as coded data is the page it was.
    ZUV_ROTATE_INFO back = entry("whole.tif", 2);
    ASSERT_EQ(rotate.Rotate(&back, 1, 27000, 0), 0) << lastMessage();
    for (int k = 0; k < 2; ++k)
        EXPECT_EQ(differing(m_folder + "/whole.tif", k, m_dir + "/whole.tif[" + std::to_string(k) + "]"), "0") << k;
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

TEST_F(RotateTest, HalftoneMakesTwoColourPagesAndKeepsABackup)
{
    image("photo.jpg", {"-size", "40x30", "gradient:red-blue"});
    image("gray.tif", {"-size", "40x30", "gradient:white-black", "gradient:black-white"});
    std::ofstream(m_folder + "/photo.TIF") << "someone else's";
    for (const char* f : {"photo.jpg", "gray.tif"}) fs::copy_file(m_folder + "/" + f, m_dir + "/" + f);
    catalogue();
    ZUV_ROTATE_INFO e[2] = {entry("photo.jpg", 1), entry("gray.tif", 2)};
    CZuvRotate rotate(nullptr, 0);
    ASSERT_EQ(rotate.Halftone(e, 2, 0), 0) << lastMessage();
    EXPECT_EQ(e[0].converted, 1);
    EXPECT_STREQ(e[0].newPath, (m_folder + "/photo_01.TIF").c_str()) << "photo.TIF is taken";
    EXPECT_FALSE(fs::exists(m_folder + "/photo.jpg"));
    std::ifstream foreign(m_folder + "/photo.TIF");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(foreign), {}), "someone else's");
    EXPECT_EQ(e[1].converted, 0);
    EXPECT_EQ(run({"identify", "-format", "%z ", e[0].newPath}), "1 ");
    EXPECT_EQ(run({"identify", "-format", "%z ", m_folder + "/gray.tif"}), "1 1 ");
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(e[i].done, 1);
        EXPECT_TRUE(same(e[i].backup, m_dir + "/" + (i ? "gray.tif" : "photo.jpg"))) << "backup " << i;
    }
    EXPECT_EQ(thumbRows("gray.tif"), 2);
}

TEST_F(RotateTest, KvpPagesTurnByTheirOrientationCode)
{
    HMODULE kvp = LoadLibraryA(std::getenv("KVPCOM_MODULE"));
    ASSERT_NE(kvp, 0);
    ASSERT_EQ(reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(kvp, "DllRegisterServer"))(), S_OK);
    kvtest::Bytes file = kvtest::header(1, 3, 1);
    std::vector<size_t> codeAt;
    for (uint16_t p = 1; p <= 3; ++p) {
        codeAt.push_back(file.size() + 82);
        kvtest::append(file, kvtest::paletteBlock(p, 16, 8));
    }
    file[codeAt[2]] = 7;  // not a quarter-turn code: never changed
    const std::string path = m_folder + "/three.kvp";
    kvtest::writeFile(path, file);
    const kvtest::Bytes original = file;
    auto codes = [&] {
        const kvtest::Bytes now = kvtest::readFile(path);
        return std::to_string(now[codeAt[0]]) + std::to_string(now[codeAt[1]]) + std::to_string(now[codeAt[2]]);
    };
    const std::string start = codes();
    CZuvRotate rotate(nullptr, 1);
    ZUV_ROTATE_INFO e = entry("three.kvp", 3, 2);
    ASSERT_EQ(rotate.Rotate(&e, 1, 9000, 1), 0);
    EXPECT_EQ(codes(), std::string(1, start[0]) + char('0' + (start[1] - '0' + 1) % 4) + "7") << "only page 2";
    ASSERT_EQ(rotate.Rotate(&e, 1, 27000, 1), 0);
    EXPECT_EQ(kvtest::readFile(path), original);
    for (int turn = 0; turn < 4; ++turn) ASSERT_EQ(rotate.Rotate(&e, 1, 9000, 0), 0);
    EXPECT_EQ(kvtest::readFile(path), original) << "four quarter turns of every page";

    // A damaged chain is refused with the file as it was.
    kvtest::Bytes bad = original;
    bad[128 + 1] = 3;  // first block shorter than its head
    kvtest::writeFile(path, bad);
    EXPECT_EQ(rotate.Rotate(&e, 1, 9000, 0), -1);
    EXPECT_EQ(kvtest::readFile(path), bad);
}

TEST_F(RotateTest, InjectedFaultsLeaveTheFileWholeOrWhollyTurned)
{
    using fo::testing::FaultInjector;
    using fo::testing::FaultPoint;
    multi("five.tif", 5);
    catalogue();
    const std::string pristine = m_dir + "/five.pristine";
    fs::copy_file(m_folder + "/five.tif", pristine);
    const std::string want = turned(3, 90);
    // A write failing inside a copy takes the road of the copy failing at its start (both tested
    // for the file operations of the platform layer): the copies and renames are the points here.
    for (FaultPoint point : {FaultPoint::Rename, FaultPoint::Copy}) {
        for (int nth = 1; nth < 40; ++nth) {
            SCOPED_TRACE(testing::Message() << "point " << int(point) << " nth " << nth);
            fs::copy_file(pristine, m_folder + "/five.tif", fs::copy_options::overwrite_existing);
            ZUV_ROTATE_INFO e = entry("five.tif", 5, 3);
            short r;
            bool fired;
            {
                FaultInjector inject(point, nth, ENOSPC);
                CZuvRotate rotate(nullptr, 1);
                r = rotate.Rotate(&e, 1, 9000, 1);
                fired = inject.fired();
            }
            if (r != 0) {
                EXPECT_TRUE(same(m_folder + "/five.tif", pristine));
            } else {
                EXPECT_EQ(differing(m_folder + "/five.tif", 2, want), "0");
                EXPECT_EQ(run({"identify", "-format", "%p ", m_folder + "/five.tif"}), "0 1 2 3 4 ");
            }
            m_messages.shown.clear();
            if (!fired) break;
        }
    }
}

// A catalogued container turned: its pages' rows are made again, the pages drawn as the folder's
// refresh draws a container (the image-file service does not read one), and the turn is no failure.
TEST_F(RotateTest, CataloguedKvpGetsItsRowsMadeAgain)
{
    HMODULE kvp = LoadLibraryA(std::getenv("KVPCOM_MODULE"));
    ASSERT_NE(kvp, 0);
    ASSERT_EQ(reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(kvp, "DllRegisterServer"))(), S_OK);
    kvtest::Bytes file = kvtest::header(1, 2, 1);
    for (uint16_t p = 1; p <= 2; ++p) kvtest::append(file, kvtest::paletteBlock(p, 32, 8));
    kvtest::writeFile(m_folder + "/form.kvp", file);
    catalogue();
    ASSERT_EQ(thumbRows("form.kvp"), 2);
    ZUV_ROTATE_INFO e = entry("form.kvp", 2);
    CZuvRotate rotate(nullptr, 0);
    EXPECT_EQ(rotate.Rotate(&e, 1, short(9000), 0), 0) << lastMessage();
    EXPECT_EQ(e.done, 1);
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
    EXPECT_EQ(pagesOf("form.kvp"), "1/2,2/2");
    EXPECT_EQ(thumbRows("form.kvp"), 2);
}

// A container's page is turned by its code alone, its rows left as scanned: the remade thumbnail
// shows the page as it is now, turned the way the command turned it, and so does the next refresh.
TEST_F(RotateTest, TurnedKvpPageThumbnailShowsThePageTurned)
{
    markedKvp("form.kvp", {{0, 0}, {0, 0}});
    catalogue();
    ASSERT_EQ(thumbShape("form.kvp", 2), "64x16 TL");
    struct Case {
        int angle;
        const char* page2;
    } const cases[] = {
        {9000, "16x64 TR"},   // a quarter turn to the right: the top-left quarter goes to the top right
        {9000, "64x16 BR"},   // and another: half a turn from upright
        {27000, "16x64 TR"},  // back a quarter to the left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        ZUV_ROTATE_INFO e = entry("form.kvp", 2, 2);
        CZuvRotate rotate(nullptr, 0);
        ASSERT_EQ(rotate.Rotate(&e, 1, short(c.angle), 1), 0) << lastMessage();
        EXPECT_EQ(thumbShape("form.kvp", 2), c.page2);
        EXPECT_EQ(thumbShape("form.kvp", 1), "64x16 TL") << "the page not selected stays";
    }
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
    // A refresh that makes the rows anew draws the page the same way.
    fs::remove(catalogOf(m_folder));
    catalogue();
    EXPECT_EQ(thumbShape("form.kvp", 2), "16x64 TR");
}

// A page of a file as the image viewer reads it through the image-file server, its annotation
// objects burned in by the page object: 1 for each black pixel of its stored rows (bottom-up).
struct StoredPixels {
    int width = 0, height = 0, objects = 0;
    std::vector<uint8_t> black;
    bool at(int x, int row) const
    {
        return x >= 0 && row >= 0 && x < width && row < height && black[size_t(row) * size_t(width) + size_t(x)];
    }
    int count() const { return int(std::count(black.begin(), black.end(), 1)); }
    // Black pixels of this picture with no black pixel of the other two steps or less away.
    int apartFrom(const StoredPixels& other) const
    {
        int apart = 0;
        for (int row = 0; row < height; ++row)
            for (int x = 0; x < width; ++x) {
                bool near = false;
                for (int dy = -2; dy <= 2 && !near; ++dy)
                    for (int dx = -2; dx <= 2 && !near; ++dx) near = other.at(x + dx, row + dy);
                apart += at(x, row) && !near;
            }
        return apart;
    }
};
StoredPixels burnedByThePageObject(const std::string& path, UINT pageNo)
{
    StoredPixels out;
    void* made = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ImageFile, nullptr, CLSCTX_INPROC_SERVER, IID_IImageFileIO, &made), S_OK);
    auto* io = static_cast<IImageFileIO*>(made);
    if (!io) return out;
    DWORD err = 0;
    IImagePage* page = nullptr;
    int kind = 0;
    if (io->OpenFile(path.c_str(), TRUE, &err) == S_OK && io->ReadPage(pageNo, &page, &kind, &err) == S_OK && page) {
        DWORD objects = 0, detail = 0, bits = 0;
        page->GetObjectCount(&objects);
        out.objects = int(objects);
        EXPECT_EQ(page->BurnIn(nullptr, 0, FALSE, &detail), S_OK) << detail;
        SIZE size {};
        page->GetSize(&size, FALSE);
        page->GetBitCount(&bits);
        BITMAPINFO* info = nullptr;
        page->GetBitmapInfo(&info);
        EXPECT_EQ(bits, 1u);
        if (info && bits == 1) {
            const size_t stride = (size_t(size.cx) + 31) / 32 * 4;
            std::vector<BYTE> rows(stride * size_t(size.cy) * 2);
            RECT whole {0, 0, size.cx, size.cy};
            EXPECT_EQ(page->ReadImage(&whole, rows.data(), 0, &detail), S_OK) << detail;
            out.width = size.cx;
            out.height = size.cy;
            out.black.assign(size_t(size.cx) * size_t(size.cy), 0);
            for (int row = 0; row < size.cy; ++row)
                for (int x = 0; x < size.cx; ++x) {
                    const RGBQUAD& c = info->bmiColors[(rows[size_t(row) * stride + size_t(x / 8)] >> (7 - x % 8)) & 1];
                    out.black[size_t(row) * size_t(size.cx) + size_t(x)] = c.rgbRed + c.rgbGreen + c.rgbBlue == 0;
                }
        }
        page->DeleteFiles();
        page->Release();
    } else {
        ADD_FAILURE() << path << " page " << pageNo << " not read: " << err;
    }
    io->CloseFile();
    io->Release();
    return out;
}

void registerServer(const char* variable)
{
    HMODULE module = LoadLibraryA(std::getenv(variable));
    ASSERT_NE(module, 0) << variable;
    ASSERT_EQ(reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(module, "DllRegisterServer"))(), S_OK);
}

// A text object (type 4, no paper) in the rectangle.
ANNOTOBJ* textNote(RECT rect, const std::string& text)
{
    const size_t size = offsetof(ANNOTOBJ_TEXT, text) + text.size() + 1;
    auto* t = static_cast<ANNOTOBJ_TEXT*>(std::calloc(1, (size + 7) & ~size_t(7)));
    t->common.type = 4;
    t->common.rect = rect;
    t->common.flagC = 1;
    t->textColor = RGB(0, 0, 0);
    t->textLength = WORD(text.size());
    t->font.lfHeight = -12;
    std::memcpy(t->text, text.c_str(), text.size() + 1);
    return &t->common;
}

// A black marker rectangle (type 2).
ANNOTOBJ* marker(RECT rect)
{
    auto* a = static_cast<ANNOTOBJ_AREA*>(std::calloc(1, (sizeof(ANNOTOBJ_AREA) + 7) & ~size_t(7)));
    a->common.type = 2;
    a->common.rect = rect;
    a->common.flagC = 1;
    a->color = RGB(0, 0, 0);
    return &a->common;
}

// The rectangle of the first record of a page's annotation block.
RECT firstRecordRect(const kvtest::Bytes& block)
{
    const uint8_t* r = &block[kv::ifio::kKvpAnnotHeadSize + 3];
    return RECT {LONG(kv::kvp::getDword(r)), LONG(kv::kvp::getDword(r + 4)), LONG(kv::kvp::getDword(r + 8)),
                 LONG(kv::kvp::getDword(r + 12))};
}

// A container page turned through the filing rotation: the annotation objects on it turn with it
// and stay on the page's content. The page keeps its stored rows and takes a new turn code, so
// the image viewer's page object burns the turned objects into the stored rows where it burned
// them before the turn. A line's end may lie two pixels aside: the page object turns points by the
// page's edges (one pixel), and the drawing ends a line on a pixel's edge (one more).
// A text keeps its letters and font, its rectangle turned with the page. Turned back, the file is
// as it was, byte for byte; a page turned alone leaves the other page's objects alone.
TEST_F(RotateTest, KvpAnnotationsTurnWithTheirPage)
{
    ASSERT_NO_FATAL_FAILURE(registerServer("KVPCOM_MODULE"));
    ASSERT_NO_FATAL_FAILURE(registerServer("IFIO_MODULE"));
    // Page 1 (64 x 32): a freehand line along row 6 from x 4 to 22 and a marker over (40, 10) to
    // (50, 26); page 2 (64 x 48): a text in (8, 4) to (40, 20).
    std::vector<POINT> line;
    for (LONG x = 4; x <= 22; x += 2) line.push_back(POINT {x, 6});
    kvtest::Bytes file = kvtest::header(1, 2, 1);
    kvtest::append(file, annotationsOf(1, {freehandLine(line, 3), marker(RECT {40, 10, 50, 26})}));
    kvtest::append(file, whitePage(1, 64, 32));
    const kvtest::Bytes note = annotationsOf(2, {textNote(RECT {8, 4, 40, 20}, "Checked")});
    kvtest::append(file, note);
    kvtest::append(file, whitePage(2, 64, 48));
    const std::string path = m_folder + "/noted.kvp";
    kvtest::writeFile(path, file);
    const StoredPixels before = burnedByThePageObject(path, 1);
    ASSERT_EQ(before.objects, 2);
    ASSERT_GT(before.count(), 3 * 15 + 10 * 16 - 10);

    struct Case {
        int angle;
        RECT text;  // the text's rectangle on page 2 as shown after the turn
    } const cases[] = {
        {9000, {28, 8, 44, 40}},    // to the right: the top left comes to the top right
        {18000, {24, 28, 56, 44}},  // half a turn: to the bottom right
        {27000, {4, 24, 20, 56}},   // to the left: to the bottom left
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.angle);
        kvtest::writeFile(path, file);
        CZuvRotate rotate(nullptr, 1);
        ZUV_ROTATE_INFO e = entry("noted.kvp", 2);
        ASSERT_EQ(rotate.Rotate(&e, 1, short(c.angle), 0), 0) << lastMessage();
        const StoredPixels after = burnedByThePageObject(path, 1);
        ASSERT_EQ(after.objects, 2);
        EXPECT_EQ(after.apartFrom(before), 0) << "burned where the page's content was not under them";
        EXPECT_EQ(before.apartFrom(after), 0) << "burned where the page's content was not under them";

        std::vector<StoredBlock> blocks = storedBlocks(path);
        ASSERT_EQ(blocks.size(), 4u);
        const kvtest::Bytes& turnedNote = blocks[2].bytes;
        ASSERT_EQ(turnedNote.size(), note.size());
        const RECT r = firstRecordRect(turnedNote);
        EXPECT_EQ(std::vector<LONG>({r.left, r.top, r.right, r.bottom}),
                  std::vector<LONG>({c.text.left, c.text.top, c.text.right, c.text.bottom}));
        const size_t rectEnd = kv::ifio::kKvpAnnotHeadSize + 19;
        EXPECT_TRUE(std::equal(note.begin() + long(rectEnd), note.end(), turnedNote.begin() + long(rectEnd)))
            << "colour, font and letters as they were";

        ASSERT_EQ(rotate.Rotate(&e, 1, short(36000 - c.angle), 0), 0) << lastMessage();
        EXPECT_EQ(kvtest::readFile(path), file);
    }
    // The selected page alone: the other page's objects stay as they were.
    kvtest::writeFile(path, file);
    const std::vector<StoredBlock> stored = storedBlocks(path);
    CZuvRotate rotate(nullptr, 1);
    ZUV_ROTATE_INFO second = entry("noted.kvp", 2, 2);
    ASSERT_EQ(rotate.Rotate(&second, 1, 9000, 1), 0) << lastMessage();
    const std::vector<StoredBlock> turned = storedBlocks(path);
    ASSERT_EQ(turned.size(), 4u);
    EXPECT_EQ(turned[0].bytes, stored[0].bytes);
    EXPECT_EQ(turned[1].bytes, stored[1].bytes);
    EXPECT_EQ(firstRecordRect(turned[2].bytes).left, cases[0].text.left);
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

} // namespace
