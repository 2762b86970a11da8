// Deskew and dust removal of filed files and their undo: straightness measured with ImageMagick's
// deskew, specks counted by its pixel mean, files compared with cmp, rows with sqlite3; injected
// faults leave every file as it was or wholly processed.

#include "filing/control/tests/pagetest.h"
#include "filing/control/tests/kvppage.h"
#include "filing/control/tests/kvpannotated.h"

#include "filing/control/zuvfileope.h"

#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "filing/kvpcom/kvpcom.h"
#include "imaging/container/kvformat.h"
#include "imaging/container/tests/kvtestutil.h"
#include "platform/com/com.h"
#include "platform/com/module.h"

#include <cmath>

namespace {

using namespace ctltest;

class FileOpeTest : public PageTest {
protected:
    // Three bars turned by 3 degrees, as a two-colour G4 TIFF file.
    void skewed(const std::string& path)
    {
        const double a = 3.0 * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
        pbm(path + ".pbm", 240, 160, [&](int x, int y) {
            // The point turned back about the centre must fall on a bar.
            const double dx = x - 120, dy = y - 80;
            const double u = c * dx + s * dy + 120, v = -s * dx + c * dy + 80;
            return u >= 20 && u <= 220 && ((v >= 20 && v <= 30) || (v >= 60 && v <= 70) || (v >= 100 && v <= 110));
        });
        g4({path + ".pbm"}, path);
        fs::remove(path + ".pbm");
    }
    double skewOf(const std::string& file)
    {
        return std::abs(std::stod(run({"convert", file, "-deskew", "40%", "-format", "%[deskew:angle]", "info:"})));
    }
    std::string thumbOf(const std::string& file, int page)
    {
        return sql(catalogOf(m_folder), "SELECT hex(ｻﾑﾈｲﾙのﾋﾞｯﾄﾏｯﾌﾟﾃﾞｰﾀ) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '" + file +
                                            "' AND 頁 = " + std::to_string(page));
    }
    void fill(std::vector<ZUV_FILEOPE_ENTRY>& entries, const std::vector<std::pair<std::string, int>>& files)
    {
        entries.assign(files.size(), ZUV_FILEOPE_ENTRY {});
        m_flags.assign(files.size(), std::vector<int32_t>());
        for (size_t i = 0; i < files.size(); ++i) {
            std::snprintf(entries[i].path, 260, "%s/%s", m_folder.c_str(), files[i].first.c_str());
            entries[i].pageCount = files[i].second;
            m_flags[i].assign(size_t(files[i].second), 0);
            entries[i].pageFlags = m_flags[i].data();
        }
    }
    void keepPristine(const std::vector<std::string>& files)
    {
        for (const auto& f : files) fs::copy_file(m_folder + "/" + f, m_dir + "/" + f + ".pristine", fs::copy_options::overwrite_existing);
    }
    bool pristine(const std::string& f) { return same(m_folder + "/" + f, m_dir + "/" + f + ".pristine"); }

    std::vector<std::vector<int32_t>> m_flags;
};

TEST_F(FileOpeTest, DeskewTouchesOnlyTwoColourPagesAndUndoGivesTheFilesBack)
{
    skewed(m_folder + "/skew.tif");
    // A 200 dpi Group 4 page, as a scanner makes it.
    for (const char* tag : {"282", "283"}) run({"tiffset", "-s", tag, "200", m_folder + "/skew.tif"});
    run({"tiffset", "-s", "296", "2", m_folder + "/skew.tif"});
    image("colour.jpg", {"-size", "60x40", "gradient:red-blue"});
    skewed(m_dir + "/bw.tif");
    run({"convert", "-size", "240x160", "gradient:white-gray", "-depth", "8", m_dir + "/g1.tif"});
    run({"convert", "-size", "240x160", "gradient:gray-black", "-depth", "8", m_dir + "/g3.tif"});
    run({"tiffcp", m_dir + "/g1.tif", m_dir + "/bw.tif", m_dir + "/g3.tif", m_folder + "/mixed.tif"});
    // Pages coded as other programs code them: colour JPEG as one stream and in strips, Deflate and
    // LZW with horizontal differencing, and two-colour pages in Group 4 and LZW.
    run({"convert", "-size", "240x160", "plasma:fractal", "-seed", "4", "-depth", "8", m_dir + "/colour.tif"});
    run({"tiffcp", "-c", "jpeg:80", "-r", "160", m_dir + "/colour.tif", m_dir + "/whole.tif"});
    run({"tiffcp", "-c", "zip:2", m_dir + "/g1.tif", m_dir + "/zip2.tif"});
    run({"tiffcp", "-c", "lzw", m_dir + "/bw.tif", m_dir + "/lzw.tif"});
    run({"tiffcp", "-c", "jpeg:60", "-r", "16", m_dir + "/colour.tif", m_dir + "/strips.tif"});
    run({"tiffcp", "-c", "lzw:2", m_dir + "/colour.tif", m_dir + "/lzw2.tif"});
    run({"tiffcp", m_dir + "/whole.tif", m_dir + "/bw.tif", m_dir + "/zip2.tif", m_dir + "/lzw.tif", m_dir + "/strips.tif",
         m_dir + "/lzw2.tif", m_folder + "/coded.tif"});
    const std::string coded = "JPEG CCITT Group 4 AdobeDeflate/2 LZW JPEG LZW/2 ";
    ASSERT_EQ(codings(m_folder + "/coded.tif"), coded);
    std::ofstream(m_folder + "/fax.dcx") << "not read";
    catalogue();
    keepPristine({"skew.tif", "colour.jpg", "mixed.tif", "fax.dcx", "coded.tif"});
    ASSERT_GT(skewOf(m_folder + "/skew.tif"), 2.0);
    const std::string thumbs[3] = {thumbOf("mixed.tif", 1), thumbOf("mixed.tif", 2), thumbOf("mixed.tif", 3)};

    std::vector<ZUV_FILEOPE_ENTRY> entries;
    fill(entries, {{"skew.tif", 1}, {"colour.jpg", 1}, {"mixed.tif", 3}, {"fax.dcx", 1}, {"coded.tif", 6}});
    ZUV_FILEOPE_INFO info {5, entries.data(), 0};
    CZuvFileOperate op(nullptr, 0);
    ASSERT_EQ(op.FileOperate(1, &info), 0) << lastMessage();
    EXPECT_EQ(info.count, 3);
    EXPECT_LT(skewOf(m_folder + "/skew.tif"), 0.5);
    EXPECT_EQ(run({"identify", "-format", "%C %x %y", m_folder + "/skew.tif"}), "Group4 200 200")
        << "the page keeps its coding and resolution";
    EXPECT_LT(skewOf(m_folder + "/mixed.tif[1]"), 0.5);
    EXPECT_EQ(run({"identify", "-format", "%C ", m_folder + "/mixed.tif[1]"}), "Group4 ");
    EXPECT_EQ(run({"identify", "-format", "%p ", m_folder + "/mixed.tif"}), "0 1 2 ");
    EXPECT_EQ(m_flags[2], (std::vector<int32_t> {0, 1, 0}));
    const std::string processed = thumbOf("mixed.tif", 2);
    EXPECT_TRUE(thumbOf("mixed.tif", 1) == thumbs[0]);
    EXPECT_TRUE(processed != thumbs[1]) << "the processed page's row is rebuilt";
    EXPECT_TRUE(thumbOf("mixed.tif", 3) == thumbs[2]);
    for (const char* f : {"colour.jpg", "fax.dcx"}) EXPECT_TRUE(pristine(f)) << f;
    EXPECT_EQ(entries[1].temporary[0], 0) << "no copy kept of a file left alone";
    EXPECT_EQ(entries[3].temporary[0], 0);
    // Every page keeps its coding: the pages not processed come back as they were (the JPEG page
    // in strips coded again at its own quality), the two-colour ones straightened.
    const std::string file = m_folder + "/coded.tif", before = m_dir + "/coded.tif.pristine";
    EXPECT_EQ(codings(file), coded);
    EXPECT_LE(fs::file_size(file), fs::file_size(before) * 5 / 4) << "not grown";
    EXPECT_EQ(m_flags[4], (std::vector<int32_t> {0, 1, 0, 1, 0, 0}));
    for (int k : {0, 2, 5}) EXPECT_EQ(differing(file, k, before + "[" + std::to_string(k) + "]"), "0") << k;
    std::string psnr;
    kv::testing::runProgram({"compare", "-metric", "PSNR", file + "[4]", before + "[4]", "null:"}, &psnr, true);
    EXPECT_GE(std::atof(psnr.c_str()), 30.0) << psnr;
    for (int k : {1, 3}) EXPECT_LT(skewOf(file + "[" + std::to_string(k) + "]"), 0.5) << k;

    ZUV_FILEOPE_INFO undo {5, entries.data(), 0};
    CZuvFileOperate back(nullptr, 0);
    ASSERT_EQ(back.UndoFileOperate(1, &undo), 0) << lastMessage();
    for (const char* f : {"skew.tif", "colour.jpg", "mixed.tif", "fax.dcx", "coded.tif"}) EXPECT_TRUE(pristine(f)) << f;
    EXPECT_TRUE(thumbOf("mixed.tif", 2) != processed) << "the row is rebuilt from the file given back";
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

TEST_F(FileOpeTest, DustRemovalWithoutCatalogAndUndoChecks)
{
    // Isolated specks on a page with a bar: the specks go, the bar stays.
    pbm(m_dir + "/dust.pbm", 120, 80, [](int x, int y) {
        return (y >= 10 && y <= 20 && x >= 10 && x <= 110) || (x == 30 && y == 50) || (x == 60 && y == 60) ||
               (x >= 90 && x <= 91 && y >= 50 && y <= 51);
    });
    g4({m_dir + "/dust.pbm"}, m_folder + "/dust.tif");
    std::ofstream(m_folder + "/extra.txt") << "made earlier";
    keepPristine({"dust.tif"});
    const auto meanOf = [&] { return std::stod(run({"convert", m_folder + "/dust.tif", "-format", "%[fx:mean]", "info:"})); };
    const double before = meanOf();
    std::vector<ZUV_FILEOPE_ENTRY> entries;
    fill(entries, {{"dust.tif", 1}});
    ZUV_FILEOPE_INFO info {1, entries.data(), 0};
    CZuvFileOperate op(nullptr, 1);
    ASSERT_EQ(op.FileOperate(2, &info), 0) << lastMessage();
    const double after = meanOf();
    EXPECT_GT(after, before) << "fewer black pixels";
    EXPECT_NEAR((after - before) * 120 * 80, 6.0, 0.5) << "exactly the six speck pixels";
    EXPECT_FALSE(fs::exists(catalogOf(m_folder)));

    // A copy that is gone refuses the undo with the file as the operation left it.
    const std::string copy = entries[0].temporary;
    fs::rename(copy, m_dir + "/moved");
    ZUV_FILEOPE_INFO undo {1, entries.data(), 0};
    EXPECT_EQ(op.UndoFileOperate(2, &undo), -1);
    EXPECT_FALSE(pristine("dust.tif"));
    fs::rename(m_dir + "/moved", copy);
    std::snprintf(entries[0].extra, 260, "%s/extra.txt", m_folder.c_str());
    entries[0].removeExtra = 1;
    EXPECT_EQ(op.UndoFileOperate(2, &undo), 0);
    EXPECT_TRUE(pristine("dust.tif"));
    EXPECT_FALSE(fs::exists(m_folder + "/extra.txt")) << "the extra file goes with the undo";
}

// A two-colour KVP page of 320 x 200 pixels (colour kind 1: a set bit is black), rows stored
// bottom-up and T.6-coded as the container holds them: four thin lines of 260 pixels rising by
// `degrees`.
kvtest::Bytes kvpLinesPage(uint16_t page, double degrees)
{
    constexpr int w = 320, h = 200, stride = 40;
    std::vector<uint8_t> rows(size_t(stride) * h, 0);
    const double slope = std::tan(degrees * 3.14159265358979 / 180);
    for (int line = 0; line < 4; ++line)
        for (int x = 30; x < 290; ++x)
            for (int t = 0; t < 3; ++t) {
                const int y = 40 + line * 40 + t + int(std::lround((x - 160) * slope));
                rows[size_t(h - 1 - y) * stride + size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
            }
    return codedTwoColourPage(page, rows, w, h, stride);
}

// The most black pixels in one row of page `page` of a KVP file, read through the KVP COM class:
// a level line of 260 pixels fills a row, the same line at 3 degrees about 60.
int kvpFullestRow(const std::string& path, long page)
{
    void* v = nullptr;
    if (CoCreateInstance(CLSID_KvpFile, nullptr, CLSCTX_INPROC_SERVER, IID_IKvpFile, &v) < 0) return -1;
    auto* f = static_cast<IKvpFile*>(v);
    long status = 0, w = 0, h = 0;
    IKvpPage* p = nullptr;
    int best = -1;
    if (f->OpenFile(path.c_str(), 1, &status) >= 0 && f->GetImageIF(page, &p, nullptr, &status) >= 0) {
        p->GetSize(&w, &h, 0);
        const size_t stride = size_t((w + 31) / 32) * 4;
        std::vector<uint8_t> rows(stride * size_t(h));
        if (p->ReadImage(nullptr, rows.data(), 0, &status) >= 0)
            for (long y = 0; y < h; ++y) {
                int n = 0;
                for (long x = 0; x < w; ++x) n += (rows[size_t(y) * stride + size_t(x / 8)] >> (7 - x % 8)) & 1;
                best = std::max(best, n);
            }
        p->Release();
    }
    f->Release();
    return best;
}

// KVP files go through the KVP COM class: only the two-colour page is straightened, the colour
// page is carried over byte for byte, a file without a two-colour page is left alone, and the
// undo gives the file back byte for byte.
TEST_F(FileOpeTest, KvpPagesThroughTheKvpClass)
{
    HMODULE module = LoadLibraryA(std::getenv("KVPCOM_MODULE"));
    ASSERT_NE(module, 0);
    ASSERT_EQ(reinterpret_cast<PFN_DllRegisterServer>(GetProcAddress(module, "DllRegisterServer"))(), S_OK);
    const kvtest::Bytes colour = kvtest::paletteBlock(1, 16, 8);
    // Each page of the mixed file carries annotations, which its rebuild keeps with their pages.
    const kvtest::Bytes notes[2] = {kvtest::annotationBlock(1, 2), kvtest::annotationBlock(2, 1)};
    kvtest::Bytes mixed = kvtest::header(1, 2, 1);
    kvtest::append(mixed, colour);
    kvtest::append(mixed, notes[0]);
    kvtest::append(mixed, kvpLinesPage(2, 3.0));
    kvtest::append(mixed, notes[1]);
    kvtest::writeFile(m_folder + "/mixed.kvp", mixed);
    kvtest::Bytes plain = kvtest::header(1, 1, 1);
    kvtest::append(plain, colour);
    kvtest::writeFile(m_folder + "/colour.kvp", plain);
    keepPristine({"mixed.kvp", "colour.kvp"});
    ASSERT_LT(kvpFullestRow(m_folder + "/mixed.kvp", 2), 70);

    std::vector<ZUV_FILEOPE_ENTRY> entries;
    fill(entries, {{"mixed.kvp", 2}, {"colour.kvp", 1}});
    ZUV_FILEOPE_INFO info {2, entries.data(), 0};
    CZuvFileOperate op(nullptr, 1);
    ASSERT_EQ(op.FileOperate(1, &info), 0) << lastMessage();
    EXPECT_EQ(info.count, 1);
    EXPECT_EQ(m_flags[0], (std::vector<int32_t> {0, 1}));
    EXPECT_GT(kvpFullestRow(m_folder + "/mixed.kvp", 2), 240) << "the lines come back level";
    const kvtest::Bytes after = kvtest::readFile(m_folder + "/mixed.kvp");
    ASSERT_GT(after.size(), 128 + colour.size());
    EXPECT_TRUE(std::equal(colour.begin(), colour.end(), after.begin() + 128)) << "page 1 as it was";
    std::vector<std::pair<int, kvtest::Bytes>> kept;
    for (const auto& [kind, bytes] : blockKinds(m_folder + "/mixed.kvp"))
        if (kind == 2) kept.emplace_back(kv::kvp::getWord(&bytes[5]), bytes);
    EXPECT_TRUE(kept == (std::vector<std::pair<int, kvtest::Bytes>> {{1, notes[0]}, {2, notes[1]}}))
        << "each page's annotations kept";
    EXPECT_TRUE(pristine("colour.kvp"));
    EXPECT_EQ(entries[1].temporary[0], 0);

    ZUV_FILEOPE_INFO undo {2, entries.data(), 0};
    ASSERT_EQ(op.UndoFileOperate(1, &undo), 0) << lastMessage();
    EXPECT_TRUE(pristine("mixed.kvp"));
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

TEST_F(FileOpeTest, InjectedFaultsLeaveTheFileWholeOrWhollyProcessed)
{
    using fo::testing::FaultInjector;
    using fo::testing::FaultPoint;
    skewed(m_folder + "/skew.tif");
    keepPristine({"skew.tif"});
    // A write failing inside a copy takes the road of the copy failing at its start (both tested
    // for the file operations of the platform layer): the copies and renames are the points here.
    for (FaultPoint point : {FaultPoint::Rename, FaultPoint::Copy}) {
        for (int nth = 1; nth < 40; ++nth) {
            SCOPED_TRACE(testing::Message() << "point " << int(point) << " nth " << nth);
            fs::copy_file(m_dir + "/skew.tif.pristine", m_folder + "/skew.tif", fs::copy_options::overwrite_existing);
            std::vector<ZUV_FILEOPE_ENTRY> entries;
            fill(entries, {{"skew.tif", 1}});
            ZUV_FILEOPE_INFO info {1, entries.data(), 0};
            bool fired;
            short done, undone = -1;
            {
                FaultInjector inject(point, nth, ENOSPC);
                CZuvFileOperate op(nullptr, 1);
                done = op.FileOperate(1, &info);
                if (done == 0) {
                    ZUV_FILEOPE_INFO undo {1, entries.data(), 0};
                    undone = op.UndoFileOperate(1, &undo);
                }
                fired = inject.fired();
            }
            if (done != 0 || undone == 0) EXPECT_TRUE(pristine("skew.tif"));
            else EXPECT_LT(skewOf(m_folder + "/skew.tif"), 0.5) << "a failed undo leaves the processed file";
            if (entries[0].temporary[0]) ::unlink(entries[0].temporary);
            m_messages.shown.clear();
            if (!fired) break;
        }
    }
}

} // namespace
