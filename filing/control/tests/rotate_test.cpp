// Turning pages of filed files: pixels compared with ImageMagick's own rotation (compare -metric
// AE), PDF files checked with qpdf and pdfinfo, KVP containers byte by byte, rows with sqlite3;
// injected faults leave the file either as it was or wholly turned.

#include "filing/control/tests/pagetest.h"

#include "filing/control/zuvrotate.h"
#include "imaging/container/tests/kvtestutil.h"
#include "filing/kvpcom/kvpcom.h"
#include "platform/com/com.h"
#include "platform/com/module.h"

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

} // namespace
