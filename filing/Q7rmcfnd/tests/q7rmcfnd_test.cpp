// The search engine over a folder tree of catalogued files: hits by name, date and keyword equal
// a reference computed from the fixture; subfolders only where they can be searched; similar
// pages ranked by the feature library.
#include "filing/Q7rmcfnd/q7rmcfnd.h"

#include "filing/catalog/zuvcatalog.h"
#include "imaging/thumbnails/zuvimage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

namespace q7rmcfnd_test {

namespace {

namespace fs = std::filesystem;

// Local time like the engine's day limits, so fixtures and search agree in any time zone. The
// default of noon keeps a date well away from midnight; tests of the limits pass the hour.
int64_t localTime(int y, int m, int d, int h = 12)
{
    struct tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_isdst = -1;
    return int64_t(mktime(&t));
}

// A 24-bit bottom-up picture drawn by f over relative coordinates, as the thumbnail blocks hold it.
struct Picture {
    int w, h, stride;
    std::vector<uint8_t> bits;
};
// Samples f at pixel centres in coordinates from 0 to 1, so one function drawn at two sizes gives
// the same picture rescaled.
Picture draw(int w, int h, const std::function<void(double, double, uint8_t*)>& f)
{
    // Rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and gets 16, a width
    // of 240 needs exactly 720.
    Picture p{w, h, (w * 24 + 31) / 32 * 4, {}};
    p.bits.assign(size_t(p.stride) * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            f((x + 0.5) / w, (y + 0.5) / h, p.bits.data() + size_t(h - 1 - y) * size_t(p.stride) + size_t(x) * 3);
    return p;
}
// Blue grows from left to right, green from top to bottom, and red splits the picture into a
// strong left half and a weak right half.
void sampleColours(double x, double y, uint8_t* bgr)
{
    bgr[0] = uint8_t(255 * x);
    bgr[1] = uint8_t(255 * y);
    bgr[2] = x < 0.5 ? 230 : 20;
}
// Swaps and mirrors the axes, then inverts blue and red, so both layout and colours differ from
// the sample: red is now 235 in the upper half and 25 in the lower.
void otherColours(double x, double y, uint8_t* bgr)
{
    sampleColours(1 - y, 1 - x, bgr);
    bgr[0] = uint8_t(255 - bgr[0]);
    bgr[2] = uint8_t(255 - bgr[2]);
}

struct Fixture {
    std::string rel;   // below the root
    // Stored as both the created and the modified time of the row.
    int64_t modified;
    std::vector<std::string> keywords;
};

class FindEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char home[] = "/tmp/findengXXXXXX";
        // mkdtemp writes the unique name into the array itself, so it must be a writable array and
        // not a string literal.
        ASSERT_NE(mkdtemp(home), nullptr);
        m_home = home;
        // Set before a catalog or an engine is made, so that what they look up through this
        // variable lies in the test's own folder.
        setenv("KELVARA_HOME", home, 1);
        m_root = m_home + "/root";
    }
    void TearDown() override
    {
        // The clock is shared by the whole process; left in place, a fixed date would reach the
        // tests that follow.
        CZuvFind::setClock({});
        fs::remove_all(m_home);
    }

    // Writes the files and their catalog rows (with keywords and, when given, features).
    void catalogue(const std::vector<Fixture>& files, const std::function<const Picture*(const Fixture&)>& picture = {})
    {
        // Catalogs are per folder, so the files are grouped by parent first and each catalog is
        // opened once for all its files. A folder that holds no fixture directly gets no catalog.
        std::map<std::string, std::vector<const Fixture*>> byFolder;
        for (const Fixture& f : files)
            byFolder[fs::path(m_root + "/" + f.rel).parent_path().string()].push_back(&f);
        for (const auto& [folder, list] : byFolder) {
            fs::create_directories(folder);
            CZuvCatalog cat;
            int mode = 0;
            ASSERT_EQ(cat.GetMode(folder.c_str(), 0, &mode, 0, 1, 0), 2) << folder;
            ASSERT_EQ(cat.OpenDatabase(folder.c_str(), 0, 0, 1), 0);
            ASSERT_EQ(cat.GetMode(nullptr, 1, nullptr, 0, 0, 0), 0);
            ASSERT_EQ(cat.OpenDatabase(nullptr, 1, 0, 1), 0);
            for (const Fixture* f : list) {
                const std::string path = m_root + "/" + f->rel;
                // One byte is enough: names, dates, keywords and features are all given to the
                // catalog row directly, not read from the file.
                std::ofstream(path) << "x";
                ZUV_DATAINF r{};
                // The record is zeroed and one byte is held back, so the path stays terminated
                // even when it is cut.
                std::strncpy(r.path, path.c_str(), sizeof r.path - 1);
                r.page = 1;
                r.totalPages = 1;
                r.created = f->modified;
                r.modified = f->modified;
                r.colourBits = 24;
                ISFTR features{};
                ISTOPIC topic{};
                const Picture* pic = picture ? picture(*f) : nullptr;
                // Without a picture the features stay all zero, which is how a page that was never
                // analysed is set up for the similarity test.
                if (pic) {
                    ASSERT_EQ(gazou_tokutyou_tyuusyutu(pic->bits.data(), pic->w, pic->h, pic->stride, 24, nullptr, 0,
                                                       &features, &topic), 0);
                }
                CZuvImage thumb;
                IMVESSA_ERR err{};
                thumb.GetMemory(1, 40, err);
                thumb.GetMemory(2, 12, err);
                ASSERT_EQ(cat.WriteCatalog(&r, &topic, &features, &thumb, nullptr), 0);
                ASSERT_EQ(cat.WriteCatalogEnd(&r), 0);
                if (!f->keywords.empty()) {
                    CZuvKeyword kw;
                    kw.Init();
                    for (const auto& k : f->keywords)
                        kw.SetKeyword("分類", k.c_str());
                    // Keywords are attached to the row just written, which is found again by path
                    // and page.
                    ZUV_GDATA g{};
                    std::strncpy(g.path, path.c_str(), sizeof g.path - 1);
                    g.page = 1;
                    ASSERT_EQ(cat.SetKeyCatalog(&g, &kw, uint32_t(f->keywords.size()), 0), 0);
                }
            }
            // Closed here so that the engines under test, which get no catalog object, open the
            // folder's catalog themselves.
            cat.CloseDatabase(1);
            cat.CloseDatabase(0);
        }
    }

    std::set<std::string> relHits(const CZuvFind& find)
    {
        // Drops the root and its slash, leaving the form of Fixture::rel. As a set it loses order
        // and repeated pages, so the ranking test reads hits() directly.
        std::set<std::string> out;
        for (const ZuvFindHit& h : find.hits())
            out.insert(h.path.substr(m_root.size() + 1));
        return out;
    }

    std::string m_home, m_root;
};

ZUV_FILEATTR names(const char* patterns)
{
    // The rest stays zero, so date kind 0 puts no limit on the dates.
    ZUV_FILEATTR a{};
    a.useName = 1;
    std::strncpy(a.patterns, patterns, sizeof a.patterns - 1);
    return a;
}

TEST_F(FindEngineTest, HitsEqualTheReference)
{
    // The dates sit on the edges of March: c.tif at 23:00 on the 31st is still inside, E.TIF at
    // 00:00 on 1 April is just outside. E.TIF also has its extension in capitals, and the files
    // lie at three depths.
    const std::vector<Fixture> files = {
        {"a.tif", localTime(2001, 3, 10), {"見積"}},
        {"b.jpg", localTime(2001, 4, 2), {"請求"}},
        {"sub/c.tif", localTime(2001, 3, 31, 23), {"見積", "資料"}},
        {"sub/deep/d.png", localTime(2024, 5, 30), {}},
        {"sub/deep/E.TIF", localTime(2001, 4, 1, 0), {"資料"}},
    };
    catalogue(files);
    // Fixes today at 1 June 2024, which the case for the past ten days depends on.
    CZuvFind::setClock([] { return localTime(2024, 6, 1); });
    auto has = [](const Fixture& f, const char* k) {
        return std::find(f.keywords.begin(), f.keywords.end(), k) != f.keywords.end();
    };
    // Lowers the extension, because the engine is expected to match names in any case.
    auto ext = [](const Fixture& f, const char* e) {
        std::string x = fs::path(f.rel).extension().string();
        for (char& c : x)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        return x == e;
    };
    auto inRoot = [](const Fixture& f) { return f.rel.find('/') == std::string::npos; };
    ZUV_FILEATTR march{};
    march.dateKind = 1;
    march.start = {2001, 3, 1, {}};
    march.end = {2001, 3, 31, {}};
    // Ten days before 1 June is 22 May 2024, 00:00, so only d.png of 30 May is found.
    ZUV_FILEATTR pastDays{};
    pastDays.dateKind = 4;
    pastDays.count = 10;
    ZUV_FILEATTR none{};
    // Each case pairs the arguments with a predicate over the fixtures, so the expected set comes
    // from the test's own data and not from the catalog. A null keyword turns the keyword
    // condition off.
    struct Case {
        const char* name;
        int subfolders;
        int useFile;
        ZUV_FILEATTR attr;
        const char* keyword;
        std::function<bool(const Fixture&)> expected;
    } cases[] = {
        {"tif in the folder", 0, 1, names("*.tif"), nullptr, [&](const Fixture& f) { return inRoot(f) && ext(f, ".tif"); }},
        {"tif in the tree, any case", 1, 1, names("*.tif"), nullptr, [&](const Fixture& f) { return ext(f, ".tif"); }},
        {"two patterns", 1, 1, names("a.tif d*"), nullptr,
         [&](const Fixture& f) { return f.rel == "a.tif" || f.rel == "sub/deep/d.png"; }},
        {"March, last day included", 1, 1, march, nullptr,
         [&](const Fixture& f) { return f.modified >= localTime(2001, 3, 1, 0) && f.modified < localTime(2001, 4, 1, 0); }},
        {"past ten days", 1, 1, pastDays, nullptr,
         [&](const Fixture& f) { return f.modified >= localTime(2024, 5, 22, 0); }},
        {"keyword", 1, 0, none, "見積", [&](const Fixture& f) { return has(f, "見積"); }},
        {"keywords joined by and", 1, 0, none, "見積&資料", [&](const Fixture& f) { return has(f, "見積") && has(f, "資料"); }},
        {"keywords or, with names", 1, 1, names("*.tif"), "請求|資料",
         [&](const Fixture& f) { return ext(f, ".tif") && (has(f, "請求") || has(f, "資料")); }},
        {"file information off ignores the record", 0, 0, names("zzz"), nullptr, [&](const Fixture& f) { return inRoot(f); }},
    };
    for (Case& c : cases) {
        // Without a control and a view the hits are only kept, and without a catalog object the
        // engine opens its own for each folder.
        CZuvFind find(nullptr, nullptr, nullptr, m_root.c_str(), 0, nullptr, 0, "", 0, nullptr, 1, 1);
        // Execute takes a char pointer that is not const, so the literal is copied into a string
        // that outlives the call.
        std::string keyword = c.keyword ? c.keyword : "";
        EXPECT_EQ(find.Execute(c.subfolders, c.useFile, &c.attr, c.keyword ? 1 : 0, keyword.data()), 0) << c.name;
        std::set<std::string> expected;
        for (const Fixture& f : files)
            if (c.expected(f))
                expected.insert(f.rel);
        EXPECT_EQ(relHits(find), expected) << c.name;
    }

    // Execute3 is the file search dialog's: the same search without keywords.
    CZuvFind three(nullptr, nullptr, nullptr, m_root.c_str(), 0, nullptr, 0, "", 0, nullptr, 1, 0);
    ZUV_FILEATTR tif = names("*.tif");
    EXPECT_EQ(three.Execute3(1, &tif), 0);
    // Written out rather than computed: all three depths and both spellings of the extension must
    // be there.
    EXPECT_EQ(relHits(three), (std::set<std::string>{"a.tif", "sub/c.tif", "sub/deep/E.TIF"}));
}

TEST_F(FindEngineTest, SubfoldersOnlyWhereTheyCanBeSearched)
{
    // One matching file in the root and one below it, so the number of hits tells whether the
    // subfolder was searched: 2 if it was, 1 if not.
    catalogue({{"a.tif", localTime(2001, 3, 10), {}}, {"sub/c.tif", localTime(2001, 3, 10), {}}});
    struct Case {
        const char* name;
        int trash, openMode;
        size_t hits;
    } cases[] = {{"writable", 0, 0, 2}, {"trash shown", 1, 0, 1}, {"read-only", 0, 1, 1}, {"temporary", 0, 2, 1}};
    for (const Case& c : cases) {
        CZuvFind find(nullptr, nullptr, nullptr, m_root.c_str(), c.trash, nullptr, c.openMode, "", 0, nullptr, 1, 1);
        ZUV_FILEATTR a = names("*.tif");
        // Subfolders are asked for in every case; what differs is only the trash flag and the open
        // mode given to the constructor.
        find.Execute(1, 1, &a, 0, nullptr);
        // The trash catalog has its own name; a plain catalog in the folder is not the trash's.
        if (c.trash) {
            EXPECT_TRUE(find.hits().empty()) << c.name;
        } else {
            EXPECT_EQ(find.hits().size(), c.hits) << c.name;
        }
    }
}

TEST_F(FindEngineTest, SimilarPagesRankTheRescaledCopyFirst)
{
    const Picture sample = draw(240, 180, sampleColours);
    // Same drawing and same 4:3 shape at two thirds of the size, so its features should come out
    // close to the sample's.
    const Picture copy = draw(160, 120, sampleColours);
    const Picture other = draw(240, 180, otherColours);
    // The sample lies in its own subfolder: Execute2 scores only the rows of the engine's folder,
    // so the sample cannot turn up as its own best match.
    catalogue({{"samples/sample.tif", 0, {}}, {"copy.tif", 0, {}}, {"other.tif", 0, {}}, {"plain.tif", 0, {}}},
              [&](const Fixture& f) -> const Picture* {
                  if (f.rel == "samples/sample.tif")
                      return &sample;
                  if (f.rel == "copy.tif")
                      return &copy;
                  if (f.rel == "other.tif")
                      return &other;
                  return nullptr;   // never analysed
              });
    // Flag 1 with count 10 leaves room for more pages than the root holds, so only the threshold
    // decides here.
    ISENV env{1, {}, 10, 0};
    CZuvFind find(nullptr, nullptr, nullptr, m_root.c_str(), 0, nullptr, 0, "", 0, nullptr, 1, 1);
    const std::string samplePath = m_root + "/samples/sample.tif";
    ISCOND loose{};
    loose.version = kIscondMagic;
    // Equal weights and the low threshold of 1 let the unrelated picture through as well, which
    // makes the order of the two visible.
    loose.colourWeight = loose.layoutWeight = loose.brightnessWeight = 50;
    loose.threshold = 1;
    ASSERT_EQ(find.Execute2(samplePath.c_str(), 1, 1, &loose, &env), 0);
    ASSERT_GE(find.hits().size(), 2u);
    EXPECT_EQ(find.hits()[0].path, m_root + "/copy.tif");
    EXPECT_EQ(find.hits()[1].path, m_root + "/other.tif");

    ISCOND strict = loose;
    strict.threshold = 90;
    // The same engine is used again; each Execute2 clears the hits first, so the counts do not add
    // up over the calls.
    ASSERT_EQ(find.Execute2(samplePath.c_str(), 1, 1, &strict, &env), 0);
    ASSERT_EQ(find.hits().size(), 1u) << "the unrelated picture is below 90 %";
    EXPECT_EQ(find.hits()[0].path, m_root + "/copy.tif");

    ISENV one{1, {}, 1, 0};
    ASSERT_EQ(find.Execute2(samplePath.c_str(), 1, 1, &loose, &one), 0);
    EXPECT_EQ(find.hits().size(), 1u) << "at most the count";
    // Flag 0 makes the candidate count the limit. The root has three rows, and plain.tif gets no
    // score, which leaves two.
    ISENV unlimited{0, {}, 0, 0};
    ASSERT_EQ(find.Execute2(samplePath.c_str(), 1, 1, &loose, &unlimited), 0);
    EXPECT_EQ(find.hits().size(), 2u) << "no limit without the flag; the page without features is left out";

    // The folder has a catalog but no row for this file, so there are no sample features and the
    // call fails.
    EXPECT_EQ(find.Execute2((m_root + "/nowhere.tif").c_str(), 1, 1, &loose, &env), -1);
}

} // namespace

} // namespace q7rmcfnd_test
