// Making HTML image documents from filed files and adding files to them: members checked through
// the document wrappers, rows and keywords with the sqlite3 tool, untouched files with cmp.

#include "filing/control/tests/pagetest.h"

#include "filing/control/zuvmkhtml.h"

namespace {

using namespace ctltest;

// Each test describes its input with request(), then hands &m_req to a CZuvMkHtml. The call writes
// its results back into that same record: the document and companion paths, and each entry's
// member path. Anything needed after the next request() therefore has to be copied out first.
class HtmlTest : public PageTest {
protected:
    // Entries for the files, one per page of each (pages from identify).
    void request(const std::vector<std::pair<std::string, int>>& files, const std::string& base)
    {
        // Entries are counted per page, and a file given with 0 pages still takes one entry.
        // {a.tif, 3} and {b.jpg, 1} give 3 + 1 = 4. The loop below uses the same max(), so it
        // fills exactly the n entries allocated here.
        size_t n = 0;
        for (const auto& f : files) n += size_t(std::max(f.second, 1));
        m_array = std::make_unique<ZUV_HTML_ENTRY[]>(n);
        size_t i = 0;
        for (const auto& [file, pages] : files)
            for (int p = 1; p <= std::max(pages, 1); ++p, ++i) {
                ZUV_HTML_ENTRY& e = m_array[i];
                std::snprintf(e.source, sizeof e.source, "%s/%s", m_folder.c_str(), file.c_str());
                e.pageCount = pages;
                // Pages count from 1; a file given with no pages gets page 0 in its single entry.
                e.page = pages ? p : 0;
            }
        // Clears what an earlier call or test step left behind, such as insertPage, lastPage and
        // the document path written back. Tests that add pages must set insertPage and lastPage
        // after request(), not before.
        m_req = ZUV_HTML {};
        // The base goes in without an extension. The maker replaces this field with the full path
        // it settled on, so "doc" can come back as doc01.htm.
        std::snprintf(m_req.document, sizeof m_req.document, "%s/%s", m_folder.c_str(), base.c_str());
        m_req.fileCount = int(files.size());
        m_req.entryCount = uint32_t(n);
        m_req.entries = m_array.get();
    }
    // The member file names without their folder, in the order the document holds them. The first
    // call gives the count that sizes the buffer, and the second fills it; a negative count is
    // raised to 0 so that it cannot turn into a huge vector size.
    std::vector<std::string> members(const std::string& document)
    {
        const int n = GetFiles_MOFW(document.c_str());
        std::vector<MOF_FilePathW> out(size_t(std::max(n, 0)));
        EXPECT_EQ(GetFilesName_MOFW(document.c_str(), out.data(), n), 0);
        std::vector<std::string> names;
        for (const auto& m : out) names.push_back(fs::path(m.path).filename().string());
        return names;
    }

    // Owns the entries that m_req.entries points to. The next request() frees them, so the array
    // has to outlive every call that is given m_req.
    std::unique_ptr<ZUV_HTML_ENTRY[]> m_array;
    ZUV_HTML m_req {};
};

TEST_F(HtmlTest, MakingCarriesRowsAndKeywordsAndTakesTheNextFreeName)
{
    image("a.tif", {"-size", "40x30", "xc:white", "xc:black", "xc:gray"});
    image("b.jpg", {"-size", "40x30", "gradient:red-blue"});
    // A document of that name is there already, with its companion folder.
    std::ofstream(m_folder + "/doc.htm") << "someone else's";
    // Cataloguing comes before the keyword because a keyword is tied to the picture's row, which
    // has to exist first.
    catalogue();
    keyword("b.jpg", 1, 1, "請求書");

    // Four entries but only two files: without converting, a.tif goes in whole as one member
    // despite its three pages. The document then has pages 1/2 and 2/2, and the keyword of b.jpg
    // is found on page 2.
    request({{"a.tif", 3}, {"b.jpg", 1}}, "doc");
    CZuvMkHtml maker(nullptr, 0, 0);
    ASSERT_EQ(maker.ZuvMkHtml(&m_req), 0);
    EXPECT_STREQ(m_req.document, (m_folder + "/doc01.htm").c_str());
    EXPECT_STREQ(m_req.companion, (m_folder + "/doc01.files").c_str());
    EXPECT_EQ(members(m_req.document), (std::vector<std::string> {"a.tif", "b.jpg"})) << "one member per file";
    EXPECT_EQ(pagesOf("doc01.htm"), "1/2,2/2");
    EXPECT_NE(keywords().find("doc01.htm|2|請求書"), std::string::npos) << keywords();
    EXPECT_EQ(thumbRows("doc01.htm"), 2) << "the rows carry the thumbnails read";
    EXPECT_FALSE(fs::exists(m_folder + "/a.tif")) << "the sources are moved into the document";

    image("c.jpg", {"-size", "40x30", "xc:blue"});
    // The same base again, with doc.htm and doc01.htm both taken by now, so the next number is 02.
    request({{"c.jpg", 1}}, "doc");
    CZuvMkHtml second(nullptr, 0, 1);
    ASSERT_EQ(second.ZuvMkHtml(&m_req), 0);
    EXPECT_STREQ(m_req.document, (m_folder + "/doc02.htm").c_str());
    std::ifstream in(m_folder + "/doc.htm");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's");
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

TEST_F(HtmlTest, ConvertingNamesEveryPageAsJpegAndKeepsFilesBesideTheSources)
{
    // The three TIFF pages and the bitmap all share the stem "a", so their four JPEG members
    // compete for one name, and a.jpg beside them already holds it.
    image("a.tif", {"-size", "40x30", "xc:white", "xc:black", "xc:gray"});
    image("a.bmp", {"-size", "40x30", "xc:green"});
    // A user's file under the name the first page's JPEG work file would take.
    image("a.jpg", {"-size", "20x20", "xc:yellow"});
    fs::copy_file(m_folder + "/a.jpg", m_dir + "/a.jpg.pristine");
    catalogue();

    request({{"a.tif", 3}, {"a.bmp", 1}}, "conv");
    // With 1 as the second argument each page becomes a JPEG member of its own, 3 + 1 = 4 here;
    // with 0 the files themselves become the members.
    CZuvMkHtml maker(nullptr, 1, 0);
    ASSERT_EQ(maker.ZuvMkHtml(&m_req), 0);
    EXPECT_STREQ(m_req.document, (m_folder + "/conv.htm").c_str());
    const auto names = members(m_req.document);
    ASSERT_EQ(names.size(), 4u) << "one member per page";
    for (const auto& n : names) EXPECT_TRUE(n.ends_with(".jpg")) << n;
    EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), 4u) << "names are unique";
    EXPECT_EQ(fs::path(m_req.entries[0].member).filename(), "a01.jpg") << "a.jpg beside the sources is taken";
    EXPECT_TRUE(same(m_folder + "/a.jpg", m_dir + "/a.jpg.pristine")) << "the user's a.jpg is untouched";
    EXPECT_EQ(countRows(m_folder, "conv.htm"), 4);
}

// Two pictures added to a document of five: before page 2 (the rows after it renumbered) and after
// the last page (as the view adds them). They keep the order chosen, and so do their rows.
TEST_F(HtmlTest, AddedPagesKeepTheirOrderAndTheirRows)
{
    // insertPage is the page the new ones go in front of, so 6 on a five-page document appends. In
    // the first case n2 lands on page 3 and p5 moves from 5 to 5 + 2 = 7, hence "3新,7五". In the
    // second p5 stays on 5 and n2 becomes page 7.
    struct Case {
        const char* name;
        int insertPage;
        std::vector<std::string> members;  // "p": the document's own pages, "n": the added ones
        const char* keywordPages;
    } const cases[] = {
        {"before page two", 2, {"p1", "n1", "n2", "p2", "p3", "p4", "p5"}, "3新,7五"},
        {"after the last page", 6, {"p1", "p2", "p3", "p4", "p5", "n1", "n2"}, "5五,7新"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases run in one folder without a reset, so the tag keeps their pictures and
        // documents apart, as in p1_2.jpg and p1_6.jpg.
        const std::string tag = std::to_string(c.insertPage);
        std::vector<std::pair<std::string, int>> five;
        for (int i = 1; i <= 5; ++i) {
            const std::string n = "p" + std::to_string(i) + "_" + tag + ".jpg";
            image(n, {"-size", "30x20", "xc:gray" + std::to_string(i * 10)});
            five.emplace_back(n, 1);
        }
        catalogue();
        keyword("p5_" + tag + ".jpg", 1, 1, "五");
        request(five, "five" + tag);
        CZuvMkHtml maker(nullptr, 0, 0);
        ASSERT_EQ(maker.ZuvMkHtml(&m_req), 0);
        // Copied because the next request() clears m_req, and the path is still needed for adding
        // and for the checks.
        const std::string document = m_req.document;

        image("n1_" + tag + ".jpg", {"-size", "30x20", "xc:red"});
        image("n2_" + tag + ".jpg", {"-size", "30x20", "xc:blue"});
        // Catalogued a second time so that the new pictures have rows before n2 gets its keyword.
        catalogue();
        keyword("n2_" + tag + ".jpg", 1, 1, "新");
        // The base name has no effect when adding: the target is the path passed to ZuvAddHtml.
        request({{"n1_" + tag + ".jpg", 1}, {"n2_" + tag + ".jpg", 1}}, "ignored");
        m_req.insertPage = c.insertPage;
        // The page count of the document before the addition.
        m_req.lastPage = 5;
        CZuvMkHtml adder(nullptr, 0, 0);
        ASSERT_EQ(adder.ZuvAddHtml(document.c_str(), &m_req, 0), 0);
        std::vector<std::string> expected;
        for (const std::string& m : c.members) expected.push_back(m + "_" + tag + ".jpg");
        EXPECT_EQ(members(document), expected);
        const std::string name = fs::path(document).filename().string();
        EXPECT_EQ(pagesOf(name), "1/7,2/7,3/7,4/7,5/7,6/7,7/7");
        EXPECT_EQ(sql(catalogOf(m_folder), "SELECT group_concat(i.頁 || k.ｷｰﾜｰﾄﾞ) FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i ON "
                                          "i.画像ID = k.画像ID WHERE i.ﾌｧｲﾙ名 = '" + name + "' ORDER BY i.頁"),
                  c.keywordPages);
    }
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

TEST_F(HtmlTest, WithoutCatalogNoCatalogIsMade)
{
    // catalogue() is deliberately not called, so a catalog found at the end could only come from
    // the making.
    image("a.jpg", {"-size", "30x20", "xc:red"});
    request({{"a.jpg", 1}}, "plain");
    CZuvMkHtml maker(nullptr, 0, 1);
    ASSERT_EQ(maker.ZuvMkHtml(&m_req), 0);
    EXPECT_EQ(members(m_req.document), (std::vector<std::string> {"a.jpg"}));
    EXPECT_FALSE(fs::exists(catalogOf(m_folder)));
}

TEST_F(HtmlTest, FailedMakeKeepsEverySource)
{
    image("a.jpg", {"-size", "30x20", "xc:red"});
    catalogue();
    const std::string rows = rowsOf(m_folder);
    // gone.jpg is never created. It stands second, so the call fails although the first source is
    // good, and a.jpg must still be in its place afterwards.
    request({{"a.jpg", 1}, {"gone.jpg", 1}}, "broken");
    CZuvMkHtml maker(nullptr, 0, 0);
    EXPECT_LT(maker.ZuvMkHtml(&m_req), 0);
    EXPECT_TRUE(fs::exists(m_folder + "/a.jpg"));
    EXPECT_FALSE(fs::exists(m_folder + "/broken.htm"));
    EXPECT_FALSE(fs::exists(m_folder + "/broken.files"));
    EXPECT_EQ(rowsOf(m_folder), rows);
    // Stops the test here if nothing was shown, since back() on an empty list is undefined.
    ASSERT_FALSE(m_messages.shown.empty());
    EXPECT_EQ(m_messages.shown.back().number, 4882);
}

// Converting pages the image-file service does not read: a KVP form's pages and those of a PDF
// another program wrote (ImageMagick here) are drawn as the folder draws them (a container's page
// as it was turned, its two colours in the sense of its colour kind), each into a JPEG member with
// its row.
TEST_F(HtmlTest, ConvertingDrawsContainerPagesAndPdfPagesOfOtherWriters)
{
    markedKvp("form.kvp", {{0, 1}, {1, 0}});
    // 1240 x 1754 pixels at 150 per inch is about 8.27 x 11.69 inches, which is A4. The bar sits
    // 100 pixels lower on page 2 than on page 1.
    for (int p : {1, 2})
        run({"convert", "-size", "1240x1754", "xc:white", "-fill", "black", "-draw",
             "rectangle 120," + std::to_string(100 * p) + " 800," + std::to_string(100 * p + 60), "-units",
             "PixelsPerInch", "-density", "150", m_dir + "/p" + std::to_string(p) + ".png"});
    run({"img2pdf", "-o", m_folder + "/report.pdf", m_dir + "/p1.png", m_dir + "/p2.png"});
    for (const char* n : {"form.kvp", "report.pdf"}) fs::copy_file(m_folder + "/" + n, m_dir + "/" + n);
    catalogue();

    request({{"form.kvp", 2}, {"report.pdf", 2}}, "form");
    CZuvMkHtml maker(nullptr, 1, 0);
    ASSERT_EQ(maker.ZuvMkHtml(&m_req), 0) << lastMessage();
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
    EXPECT_STREQ(m_req.document, (m_folder + "/form.htm").c_str());
    EXPECT_EQ(members(m_req.document),
              (std::vector<std::string> {"form.jpg", "form01.jpg", "report.jpg", "report01.jpg"}));
    // The mark shows the turn as well as the size: a quarter turn to the right swaps 64x16 into
    // 16x64 and carries the top left corner to the top right.
    EXPECT_EQ(fileShape(m_req.entries[0].member), "64x16 TL");
    EXPECT_EQ(fileShape(m_req.entries[1].member), "16x64 TR") << "the page turned a quarter to the right";
    for (int k : {2, 3}) {
        const std::string size = run({"identify", "-format", "%w %h %[fx:mean]", m_req.entries[k].member});
        EXPECT_TRUE(size.starts_with("1240 1754 ")) << "an A4 page: " << size;
        // "1240 1754 " is ten characters, so the mean brightness starts at offset 10. A blank
        // white page would give 1; the bar covers about 2% of the page and brings it to roughly
        // 0.98.
        EXPECT_LT(std::stod(size.substr(10)), 0.999) << "the page's text is drawn";
    }
    EXPECT_EQ(pagesOf("form.htm"), "1/4,2/4,3/4,4/4");
    EXPECT_EQ(thumbRows("form.htm"), 4);
    // Converting leaves the sources where they are, unlike the plain making, which moves them into
    // the document.
    for (const char* n : {"form.kvp", "report.pdf"}) EXPECT_TRUE(same(m_folder + "/" + n, m_dir + "/" + n)) << n;
    // No source here is a JPEG and the iterator does not enter the companion folder, so a .jpg
    // found at this level can only be a leftover.
    for (const auto& f : fs::directory_iterator(m_folder))
        EXPECT_NE(f.path().extension(), ".jpg") << "work file left: " << f.path();
}

// A page that nothing here can draw (a container whose pages cannot be read) refuses the document
// naming that file: nothing is made or added, every source stays, and no work file is left.
TEST_F(HtmlTest, PageThatCannotBeDrawnRefusesNamingTheFile)
{
    image("a.jpg", {"-size", "30x20", "xc:red"});
    image("b.jpg", {"-size", "30x20", "xc:blue"});
    // The header announces a page, but the filler after it makes no valid block: a size read from
    // it is 0x5A5A5A5A, far beyond the 300 bytes there are.
    kvtest::Bytes broken = kvtest::header(1, 1, 1);
    broken.resize(broken.size() + 300, 0x5A);
    kvtest::writeFile(m_folder + "/broken.kvp", broken);
    catalogue();
    const std::string bad = m_folder + "/broken.kvp";
    for (bool adding : {false, true}) {
        SCOPED_TRACE(adding ? "adding" : "making");
        std::string document;
        if (adding) {
            request({{"b.jpg", 1}}, "doc");
            CZuvMkHtml maker(nullptr, 1, 0);
            ASSERT_EQ(maker.ZuvMkHtml(&m_req), 0);
            document = m_req.document;
        }
        for (const char* n : {"a.jpg", "broken.kvp"})
            fs::copy_file(m_folder + "/" + n, m_dir + "/" + n, fs::copy_options::overwrite_existing);
        const std::string rows = rowsOf(m_folder);
        // Drops the messages of the round before and of the preparation, so that the count of one
        // below covers the refused call alone.
        m_messages.shown.clear();
        request({{"a.jpg", 1}, {"broken.kvp", 1}}, "made");
        CZuvMkHtml maker(nullptr, 1, 0);
        if (adding) {
            m_req.insertPage = 2;
            m_req.lastPage = 1;
            EXPECT_NE(maker.ZuvAddHtml(document.c_str(), &m_req, 0), 0);
            EXPECT_EQ(members(document), (std::vector<std::string> {"b.jpg"}));
        } else {
            EXPECT_LT(maker.ZuvMkHtml(&m_req), 0);
            EXPECT_FALSE(fs::exists(m_folder + "/made.htm"));
            EXPECT_FALSE(fs::exists(m_folder + "/made.files"));
        }
        ASSERT_EQ(m_messages.shown.size(), 1u);
        // A failed making is reported under 4882 and a failed adding under 4883, both with the
        // file at fault as context.
        EXPECT_EQ(m_messages.shown[0].number, adding ? 4883 : 4882);
        EXPECT_EQ(m_messages.shown[0].context, bad);
        EXPECT_EQ(rowsOf(m_folder), rows);
        for (const char* n : {"a.jpg", "broken.kvp"}) EXPECT_TRUE(same(m_folder + "/" + n, m_dir + "/" + n)) << n;
        std::vector<std::string> pictures;
        for (const auto& f : fs::directory_iterator(m_folder))
            if (f.path().extension() == ".jpg") pictures.push_back(f.path().filename().string());
        // Directory iteration has no fixed order, so the names are sorted before they are
        // compared.
        std::sort(pictures.begin(), pictures.end());
        EXPECT_EQ(pictures, (std::vector<std::string> {"a.jpg", "b.jpg"})) << "no work file is left";
    }
}

// Making a document and adding to it under injected write, rename and copy failures: a failed
// call leaves every source and the document as they were, with their rows.
TEST_F(HtmlTest, InjectedFaultsLeaveSourcesAndDocumentIntact)
{
    using fo::testing::FaultInjector;
    using fo::testing::FaultPoint;
    image("a.jpg", {"-size", "30x20", "xc:red"});
    image("b.jpg", {"-size", "30x20", "xc:blue"});
    catalogue();
    keyword("b.jpg", 1, 1, "請求書");
    for (const char* n : {"a.jpg", "b.jpg"}) fs::copy_file(m_folder + "/" + n, m_dir + "/" + n);
    run({"cp", "-a", m_folder, m_dir + "/F.pristine"});
    const std::string rowsBefore = rowsOf(m_folder);
    // Every round needs a fresh folder because a making that succeeds moves the sources away. cp
    // -a keeps the file times the catalog rows were made with.
    auto reset = [&] {
        fs::remove_all(m_folder);
        run({"cp", "-a", m_dir + "/F.pristine", m_folder});
    };
    int failed = 0;
    for (FaultPoint point : {FaultPoint::Write, FaultPoint::Rename, FaultPoint::Copy}) {
        // Fails the first operation of the kind, then the second, and so on, until a call finishes
        // without reaching the nth. With three renames, rounds 1 to 3 fire and round 4 ends the
        // loop.
        for (int nth = 1; nth < 30; ++nth) {
            SCOPED_TRACE(testing::Message() << "making, point " << int(point) << " nth " << nth);
            reset();
            request({{"a.jpg", 1}, {"b.jpg", 1}}, "doc");
            long made;
            bool fired;
            {
                // The injector lives only around the call, so the reset before it and the checks
                // after it run without faults. fired() has to be read before the scope closes.
                FaultInjector inject(point, nth, ENOSPC);
                CZuvMkHtml maker(nullptr, 0, 0);
                made = maker.ZuvMkHtml(&m_req);
                fired = inject.fired();
            }
            // A fault may fire without failing the call. The result decides which state is
            // expected: everything as before, or a complete document with its keyword.
            if (made < 0) {
                ++failed;
                EXPECT_TRUE(same(m_folder + "/a.jpg", m_dir + "/a.jpg"));
                EXPECT_TRUE(same(m_folder + "/b.jpg", m_dir + "/b.jpg"));
                EXPECT_FALSE(fs::exists(m_folder + "/doc.htm"));
                EXPECT_FALSE(fs::exists(m_folder + "/doc.files"));
                EXPECT_EQ(rowsOf(m_folder), rowsBefore);
            } else {
                EXPECT_EQ(members(m_folder + "/doc.htm"), (std::vector<std::string> {"a.jpg", "b.jpg"}));
                EXPECT_NE(keywords().find("doc.htm|2|請求書"), std::string::npos) << keywords();
            }
            m_messages.shown.clear();
            if (!fired) break;
        }
    }
    // Without this the test would pass even if no fault ever made a call fail.
    EXPECT_GT(failed, 0) << "the faults reach the making";

    // Adding b.jpg to a document of a.jpg.
    failed = 0;
    for (FaultPoint point : {FaultPoint::Write, FaultPoint::Rename, FaultPoint::Copy}) {
        for (int nth = 1; nth < 30; ++nth) {
            SCOPED_TRACE(testing::Message() << "adding, point " << int(point) << " nth " << nth);
            reset();
            request({{"a.jpg", 1}}, "doc");
            {
                // The starting document is made before the injector exists, so only the adding
                // meets the fault.
                CZuvMkHtml maker(nullptr, 0, 0);
                ASSERT_EQ(maker.ZuvMkHtml(&m_req), 0);
            }
            const std::string document = m_req.document;
            // Taken after the making, since a failed adding must return to the rows with doc.htm
            // in them, not to those of the pristine folder.
            const std::string docRows = rowsOf(m_folder);
            run({"cp", "-a", m_folder + "/doc.htm", m_dir + "/doc.htm.pristine"});
            request({{"b.jpg", 1}}, "ignored");
            m_req.insertPage = 2;
            m_req.lastPage = 1;
            long added;
            bool fired;
            {
                FaultInjector inject(point, nth, ENOSPC);
                CZuvMkHtml adder(nullptr, 0, 0);
                added = adder.ZuvAddHtml(document.c_str(), &m_req, 0);
                fired = inject.fired();
            }
            // The document is compared byte for byte and its member list read as well, so a
            // half-done insertion shows in either.
            if (added < 0) {
                ++failed;
                EXPECT_TRUE(same(m_folder + "/b.jpg", m_dir + "/b.jpg"));
                EXPECT_TRUE(same(document, m_dir + "/doc.htm.pristine"));
                EXPECT_EQ(members(document), (std::vector<std::string> {"a.jpg"}));
                EXPECT_EQ(rowsOf(m_folder), docRows);
            } else {
                EXPECT_EQ(members(document), (std::vector<std::string> {"a.jpg", "b.jpg"}));
            }
            m_messages.shown.clear();
            if (!fired) break;
        }
    }
    EXPECT_GT(failed, 0) << "the faults reach the adding";
}

} // namespace
