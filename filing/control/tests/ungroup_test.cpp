// Ungrouping multi-page files and HTML documents into one file per page, and the undo: pieces
// checked with tiffdump, pdfinfo and qpdf, the sources with cmp, rows and keywords with sqlite3.

#include "filing/control/tests/grouptest.h"
#include "companions/DvqpTiff/testing/annotation.h"
#include "filing/control/tests/kvpannotated.h"
#include "filing/control/tests/pagetest.h"
#include "filing/control/zuvmkhtml.h"

#include "imaging/thumbnails/zuvlead.h"
#include "imaging/container/tests/kvtestutil.h"
#include "imaging/thumbnails/zuvmof.h"
#include "platform/com/com.h"
#include "platform/com/module.h"
#include "platform/ui/progressdlg.h"
#include "platform/base/testing/files.h"

namespace {

using namespace ctltest;

class UngroupTest : public PageTest {
protected:
    void make(const std::vector<std::string>& args)
    {
        std::string out;
        ASSERT_EQ(kv::testing::runProgram(args, &out, true), 0) << out;
    }
    std::string keywords()
    {
        return sql(catalogOf(m_folder), "SELECT i.ﾌｧｲﾙ名, i.頁, k.ｷｰﾜｰﾄﾞ FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i "
                                        "ON i.画像ID = k.画像ID ORDER BY i.ﾌｧｲﾙ名");
    }
    void setting(const char* name, uint32_t value)
    {
        char key[260] = {};
        ASSERT_GE(kv::zuvreg::getRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
        ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, key, name, value));
    }
    ZUV_UNGROUP2 record(const std::string& file, int pages)
    {
        m_pieces.assign(size_t(pages), nullptr);
        m_storage = std::make_unique<ZUV_UNGROUP_PIECE[]>(size_t(pages));
        ZUV_UNGROUP2 r {};
        std::snprintf(r.source, sizeof r.source, "%s/%s", m_folder.c_str(), file.c_str());
        r.pageCount = pages;
        r.displayPage = 1;
        r.pieces = m_storage.get();
        return r;
    }
    bool same(const std::string& a, const std::string& b)
    {
        return kv::testing::sameBytes(a, b);
    }
    std::string compression(const std::string& file)
    {
        std::string out;
        kv::testing::runProgram({"tiffinfo", file}, &out, true);
        const auto at = out.find("Compression Scheme: ");
        return at == std::string::npos ? "" : out.substr(at + 20, out.find('\n', at) - at - 20);
    }

    // A two-page PDF file of the pages of a two-page TIFF file, written by the service.
    void pdf(const std::string& tiff, const std::string& out)
    {
        void* lead = zuv_NewLead(nullptr);
        ASSERT_NE(lead, nullptr);
        IMG_PAGEIO pages[2] = {};
        for (int k = 0; k < 2; ++k) {
            std::snprintf(pages[k].path, sizeof pages[k].path, "%s", tiff.c_str());
            pages[k].page = k + 1;
            pages[k].annotation = HGLOBAL(0xFFFFFFFFu);
        }
        IMG_SAVEFILE save {};
        save.saveMode = 2;
        std::snprintf(save.path, sizeof save.path, "%s", out.c_str());
        save.pageCount = 2;
        save.pages = pages;
        save.desc.formatId = 50;
        save.desc.compressionCount = 3;
        save.desc.compression[0] = 40;
        save.desc.compression[1] = 63;
        save.desc.compression[2] = 63;
        save.overwrite = 1;
        EXPECT_EQ(static_cast<CKvessaImageFile*>(lead)->Call(QVGD_CMD_SAVEFILE, &save), 1);
        zuv_DeleteLead(lead);
    }

    std::vector<void*> m_pieces;
    std::unique_ptr<ZUV_UNGROUP_PIECE[]> m_storage;
};

TEST_F(UngroupTest, TiffPiecesTakeFreeNamesAndTheUndoGivesTheFileBack)
{
    make({"convert", "-size", "64x48", "xc:white", "xc:black", "pattern:checkerboard", "-monochrome", "-compress",
          "Group4", m_folder + "/p.tif"});
    // The second page carries marks (its annotation block), which its piece keeps byte for byte.
    using tiffannotation::Bytes, tiffannotation::describe, tiffannotation::describeFile;
    const Bytes marks = tiffannotation::sample(500, 5), none;
    tiffannotation::annotate(m_folder + "/p.tif", 1, marks);
    fs::copy_file(m_folder + "/p.tif", m_dir + "/p.pristine");
    std::ofstream(m_folder + "/p_3.tif") << "taken";
    std::ofstream(m_folder + "/p_3_01.tif") << "taken too";
    catalogue();
    keyword("p.tif", 2, 3, "二頁");
    ZUV_UNGROUP2 rec = record("p.tif", 3);
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.UnGroup(&rec, 1), 0);
    EXPECT_STREQ(rec.pieces[0].path, (m_folder + "/p_1.tif").c_str());
    EXPECT_STREQ(rec.pieces[2].path, (m_folder + "/p_3_02.tif").c_str()) << "the first free counter";
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(compression(rec.pieces[k].path), "CCITT Group 4") << k;
        EXPECT_EQ(describeFile(rec.pieces[k].path), describe({k == 1 ? marks : none})) << k;
    }
    EXPECT_FALSE(fs::exists(m_folder + "/p.tif"));
    EXPECT_EQ(keywords(), "p_2.tif|1|二頁");
    EXPECT_EQ(sql(catalogOf(m_folder), "SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'p.tif'"), "0");

    // A read-only piece blocks the undo before anything changes.
    ASSERT_TRUE(fo::setReadOnly(rec.pieces[1].path, true));
    CZuvGroup blocked(nullptr, 0);
    EXPECT_EQ(blocked.UndoUnGroup(&rec, 1), -1);
    EXPECT_FALSE(fs::exists(m_folder + "/p.tif"));
    EXPECT_TRUE(fs::exists(rec.pieces[0].path));
    ASSERT_TRUE(fo::setReadOnly(rec.pieces[1].path, false));

    CZuvGroup undo(nullptr, 0);
    ASSERT_EQ(undo.UndoUnGroup(&rec, 1), 0);
    EXPECT_TRUE(same(m_folder + "/p.tif", m_dir + "/p.pristine"));
    for (int k = 0; k < 3; ++k) EXPECT_FALSE(fs::exists(rec.pieces[k].path)) << k;
    EXPECT_EQ(sql(catalogOf(m_folder), "SELECT 頁 || '/' || 総頁数 FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = 'p.tif' ORDER BY 頁"),
              "1/3\n2/3\n3/3");
    EXPECT_EQ(keywords(), "p.tif|2|二頁");
    std::ifstream in(m_folder + "/p_3.tif");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "taken");
}

// Mode 1 chooses each piece's format by its page's depth (BWIMG 2: a TIFF piece with MMR;
// TRUECOLOR 3: a JPEG piece), for TIFF and PDF files and KVP containers alike (a container's page by the
// colour count its page object reports, saved through the service from the class's BMP); the
// undo gives the source back.
TEST_F(UngroupTest, ModeOneChoosesTheFormatByColourDepth)
{
    registerKvpClass();
    make({"convert", "-size", "64x48", "pattern:checkerboard", "-monochrome", "-depth", "1", "-compress", "none",
          m_dir + "/bw.tif"});
    make({"convert", "-size", "64x48", "gradient:red-blue", "-alpha", "off", "-type", "TrueColor", "-depth", "8",
          "-compress", "none", m_dir + "/rgb.tif"});
    make({"tiffcp", m_dir + "/bw.tif", m_dir + "/rgb.tif", m_folder + "/m.tif"});
    pdf(m_folder + "/m.tif", m_folder + "/m.pdf");
    kvtest::Bytes container = kvtest::header(1, 2, 1);
    kvtest::append(container, twoColourPage(1));
    kvtest::append(container, kvtest::fullColourBlock(2, kvtest::makePicture(16, 8)));
    kvtest::writeFile(m_folder + "/k.kvp", container);
    setting("UNGROUPFILETYPE", 1);
    setting("BWIMG", 2);
    setting("TRUECOLOR", 3);
    catalogue();
    const struct {
        const char* file;
        const char* sizes[2];  // of the pieces, as identify gives them
    } cases[] = {{"m.tif", {"64x48", "64x48"}}, {"m.pdf", {"64x48", "64x48"}}, {"k.kvp", {"64x48", "16x8"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string source = m_folder + "/" + c.file, stem = fs::path(c.file).stem().string();
        fs::copy_file(source, m_dir + "/source.pristine", fs::copy_options::overwrite_existing);
        ZUV_UNGROUP2 rec = record(c.file, 2);
        CZuvGroup group(nullptr, 0);
        EXPECT_EQ(group.UngroupMode(), 1);
        const short split = group.UnGroup(&rec, 1);
        for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
        ASSERT_EQ(split, 0);
        EXPECT_STREQ(rec.pieces[0].path, (m_folder + "/" + stem + "_1.TIF").c_str());
        EXPECT_EQ(compression(rec.pieces[0].path), "CCITT Group 4");
        EXPECT_STREQ(rec.pieces[1].path, (m_folder + "/" + stem + "_2.JPG").c_str());
        for (int k = 0; k < 2; ++k) {
            std::string out;
            EXPECT_EQ(kv::testing::runProgram({"identify", "-format", "%m %wx%h", rec.pieces[k].path}, &out, true), 0);
            EXPECT_EQ(out, std::string(k == 0 ? "TIFF " : "JPEG ") + c.sizes[k]) << k;
        }
        CZuvGroup undo(nullptr, 0);
        ASSERT_EQ(undo.UndoUnGroup(&rec, 1), 0) << lastMessage();
        EXPECT_TRUE(same(source, m_dir + "/source.pristine"));
        for (int k = 0; k < 2; ++k) EXPECT_FALSE(fs::exists(rec.pieces[k].path)) << k;
    }
}

TEST_F(UngroupTest, PdfPiecesAreValidPdfFiles)
{
    // The PDF plug-in reads the PDF files it writes: the two pages are saved through the service.
    make({"convert", "-size", "64x48", "xc:white", "xc:gray", "-depth", "8", "-compress", "none", m_dir + "/two.tif"});
    pdf(m_dir + "/two.tif", m_folder + "/d.pdf");
    catalogue();
    ZUV_UNGROUP2 rec = record("d.pdf", 2);
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.UnGroup(&rec, 1), 0);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        EXPECT_STREQ(rec.pieces[k].path, (m_folder + "/d_" + std::to_string(k + 1) + ".pdf").c_str());
        std::string out;
        EXPECT_EQ(kv::testing::runProgram({"qpdf", "--check", rec.pieces[k].path}, &out, true), 0) << out;
        EXPECT_EQ(kv::testing::runProgram({"pdfinfo", rec.pieces[k].path}, &out, true), 0) << out;
        EXPECT_NE(out.find("Pages:           1"), std::string::npos) << out;
    }
}

TEST_F(UngroupTest, ImageDocumentIsSplitIntoDocumentsAndJoinedBack)
{
    for (const char* n : {"a.jpg", "b.jpg", "c.jpg"})
        make({"convert", "-size", "40x30", std::string("xc:") + (n[0] == 'a' ? "red" : n[0] == 'b' ? "green" : "blue"),
              m_dir + "/" + n});
    MOF_FilePathW items[3] = {};
    for (int i = 0; i < 3; ++i) std::snprintf(items[i].path, 260, "%s/%c.jpg", m_dir.c_str(), 'a' + i);
    ASSERT_EQ(Create_MOFW((m_folder + "/doc.htm").c_str(), items, 3, 0, nullptr, nullptr), 0);
    catalogue();
    ZUV_UNGROUP2 rec = record("doc.htm", 3);
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.UnGroup(&rec, 1), 0);
    EXPECT_EQ(rec.imageDocument, 1);
    EXPECT_STREQ(rec.pieces[0].path, (m_folder + "/doc.htm").c_str());
    EXPECT_STREQ(rec.pieces[2].path, (m_folder + "/doc_3.htm").c_str());
    EXPECT_EQ(GetFiles_MOFW((m_folder + "/doc.htm").c_str()), 1);
    EXPECT_EQ(GetFiles_MOFW((m_folder + "/doc_2.htm").c_str()), 1);

    CZuvGroup undo(nullptr, 0);
    ASSERT_EQ(undo.UndoUnGroup(&rec, 1), 0);
    EXPECT_EQ(GetFiles_MOFW((m_folder + "/doc.htm").c_str()), 3);
    EXPECT_FALSE(fs::exists(m_folder + "/doc_2.htm"));
    EXPECT_FALSE(fs::exists(m_folder + "/doc_3.files"));
}

// A document holding a file that is no image is split back into its page files (not into
// documents): a page file of one page takes the document page's rows and keywords, one of several
// pages none; the undo gives the document back, with its rows and keywords, and the page files'
// rows go.
TEST_F(UngroupTest, HtmlDocumentIsSplitIntoItsPageFilesAndMadeAgain)
{
    image("a.tif", {"-size", "40x30", "xc:white", "xc:black", "xc:gray"});
    image("b.jpg", {"-size", "40x30", "gradient:red-blue"});
    text("c.txt");
    catalogue();
    keyword("b.jpg", 1, 1, "請求書");
    {
        const struct {
            const char* file;
            int pages, page;
        } order[] = {{"a.tif", 3, 1}, {"a.tif", 3, 2}, {"a.tif", 3, 3}, {"b.jpg", 1, 1}, {"c.txt", 0, 0}};
        ZUV_HTML_ENTRY entries[5] {};
        for (int i = 0; i < 5; ++i) {
            std::snprintf(entries[i].source, 260, "%s/%s", m_folder.c_str(), order[i].file);
            entries[i].pageCount = order[i].pages;
            entries[i].page = order[i].page;
        }
        ZUV_HTML req {};
        std::snprintf(req.document, sizeof req.document, "%s/doc", m_folder.c_str());
        req.fileCount = 3;
        req.entryCount = 5;
        req.entries = entries;
        CZuvMkHtml maker(nullptr, 0, 0);
        ASSERT_EQ(maker.ZuvMkHtml(&req), 0) << lastMessage();
        ASSERT_STREQ(req.document, (m_folder + "/doc.htm").c_str());
    }
    const std::string document = m_folder + "/doc.htm";
    catalogue();  // the view's refresh after the change: the rows of the files moved in go
    ASSERT_EQ(pagesOf("doc.htm"), "1/3,2/3,3/3");
    ASSERT_EQ(keywords(), "doc.htm|2|請求書");
    fs::copy_file(document, m_dir + "/doc.pristine");

    ZUV_UNGROUP2 rec = record("doc.htm", 3);
    CZuvGroup group(nullptr, 0);
    ASSERT_EQ(group.UnGroup(&rec, 1), 0) << lastMessage();
    EXPECT_EQ(rec.imageDocument, 0);
    const char* names[] = {"a.tif", "b.jpg", "c.txt"};
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(fs::path(rec.pieces[k].path).filename(), names[k]) << k;
        EXPECT_TRUE(fs::exists(rec.pieces[k].path)) << k;
    }
    EXPECT_EQ(rec.pieces[0].pages, 3) << "the page file's own page count";
    EXPECT_EQ(rec.pieces[1].pages, 1);
    EXPECT_FALSE(fs::exists(document));
    EXPECT_EQ(countRows(m_folder, "doc.htm"), 0);
    EXPECT_EQ(keywords(), "b.jpg|1|請求書") << "the one-page file takes its page's keyword";
    EXPECT_EQ(countRows(m_folder, "a.tif"), 0) << "a file of several pages gets no rows from the split";

    CZuvGroup undo(nullptr, 0);
    ASSERT_EQ(undo.UndoUnGroup(&rec, 1), 0) << lastMessage();
    EXPECT_TRUE(same(document, m_dir + "/doc.pristine"));
    EXPECT_EQ(GetFiles_MOFW(document.c_str()), 3);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(fs::exists(rec.pieces[k].path)) << "a page of the document again: " << k;
    EXPECT_EQ(pagesOf("doc.htm"), "1/3,2/3,3/3");
    EXPECT_EQ(keywords(), "doc.htm|2|請求書");
    EXPECT_EQ(rowsOf(m_folder), "doc.htm|1|3\ndoc.htm|2|3\ndoc.htm|3|3") << "the page files' rows go";
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

// Cancel while the pieces are made: the pieces made go again, the source and its rows stay.
TEST_F(UngroupTest, CancelWhilePiecesAreMadeLeavesTheSource)
{
    multi("p.tif", 3);
    fs::copy_file(m_folder + "/p.tif", m_dir + "/p.pristine");
    catalogue();
    const std::string rowsBefore = rowsOf(m_folder);
    std::vector<int> positions;
    auto previous = kv::ui::setProgressHook([&](kv::ui::CProgressDlg& dlg) {
        positions.push_back(dlg.pos());
        if (dlg.pos() == 2) dlg.Cancel();
    });
    ZUV_UNGROUP2 rec = record("p.tif", 3);
    CZuvGroup group(nullptr, 0);
    const short split = group.UnGroup(&rec, 1);
    kv::ui::setProgressHook(previous);
    EXPECT_EQ(split, -1);
    EXPECT_TRUE(same(m_folder + "/p.tif", m_dir + "/p.pristine"));
    for (const char* n : {"p_1.tif", "p_2.tif", "p_3.tif"}) EXPECT_FALSE(fs::exists(m_folder + "/" + n)) << n;
    EXPECT_EQ(rowsOf(m_folder), rowsBefore);
    EXPECT_TRUE(m_messages.shown.empty()) << "a cancel shows no message";
    EXPECT_NE(std::find(positions.begin(), positions.end(), 2), positions.end()) << "the bar counts the pieces";
}

// KVP containers: split page by page through the KVP class into one-page containers (in mode 1
// the pages whose depth asks for a container: TRUECOLOR index 4), and a TIFF page whose depth asks
// for a container becomes one. The undo gives the source back byte for byte.
TEST_F(UngroupTest, KvpContainersAreSplitIntoContainers)
{
    registerKvpClass();
    kvtest::Bytes file = kvtest::header(1, 2, 1);
    kvtest::append(file, kvtest::paletteBlock(1, 16, 8));
    kvtest::append(file, kvtest::fullColourBlock(2, kvtest::makePicture(16, 8)));
    kvtest::writeFile(m_folder + "/k.kvp", file);
    fs::copy_file(m_folder + "/k.kvp", m_dir + "/k.pristine");
    // A two-colour and a full-colour page, written as PBM and PPM here and made TIFF by libtiff's
    // tools (ImageMagick costs a good part of a second per call).
    pbm(m_dir + "/bw.pbm", 64, 48, [](int x, int y) { return (x / 8 + y / 8) % 2 == 0; });
    {
        std::string ppm = "P6\n64 48\n255\n";
        for (int y = 0; y < 48; ++y)
            for (int x = 0; x < 64; ++x) ppm += {char(x * 4), char(y * 5), char(128)};
        std::ofstream(m_dir + "/rgb.ppm", std::ios::binary) << ppm;
    }
    make({"ppm2tiff", m_dir + "/bw.pbm", m_dir + "/bw.tif"});
    make({"ppm2tiff", m_dir + "/rgb.ppm", m_dir + "/rgb.tif"});
    make({"tiffcp", m_dir + "/bw.tif", m_dir + "/rgb.tif", m_folder + "/m.tif"});
    void* lead = zuv_NewLead(nullptr);
    ASSERT_NE(lead, nullptr);
    // (pages, bits of page 1) of a container.
    auto container = [&](const std::string& path) {
        int pages = 0;
        short bits = 0;
        zuv_GetPageAndColorFromPath(path.c_str(), 1, lead, &pages, &bits);
        return std::to_string(zuv_GetTotalPageFromPath(path.c_str(), lead)) + "/" + std::to_string(bits);
    };
    struct Case {
        const char* name;
        const char* file;
        uint32_t mode;
        std::vector<std::string> pieces;  // name and "pages/bits" of each KVP piece, "" for others
        std::vector<std::string> kinds;
    } const cases[] = {
        {"container, mode 0", "k.kvp", 0, {"k_1.kvp", "k_2.kvp"}, {"1/8", "1/24"}},
        {"container, mode 1", "k.kvp", 1, {"k_1.TIF", "k_2.KVP"}, {"", "1/24"}},
        {"full-colour TIFF page to a container", "m.tif", 1, {"m_1.TIF", "m_2.KVP"}, {"", "1/24"}},
    };
    setting("TRUECOLOR", 4);
    catalogue();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setting("UNGROUPFILETYPE", c.mode);
        const std::string source = m_folder + "/" + c.file;
        fs::copy_file(source, m_dir + "/source.pristine", fs::copy_options::overwrite_existing);
        ZUV_UNGROUP2 rec = record(c.file, 2);
        CZuvGroup group(nullptr, 0);
        ASSERT_EQ(group.UnGroup(&rec, 1), 0) << lastMessage();
        EXPECT_FALSE(fs::exists(source));
        for (size_t k = 0; k < 2; ++k) {
            EXPECT_STREQ(rec.pieces[k].path, (m_folder + "/" + c.pieces[k]).c_str());
            if (!c.kinds[k].empty()) {
                EXPECT_EQ(container(rec.pieces[k].path), c.kinds[k]) << c.pieces[k];
            }
        }
        CZuvGroup undo(nullptr, 0);
        ASSERT_EQ(undo.UndoUnGroup(&rec, 1), 0) << lastMessage();
        EXPECT_TRUE(same(source, m_dir + "/source.pristine"));
        for (size_t k = 0; k < 2; ++k) EXPECT_FALSE(fs::exists(rec.pieces[k].path)) << k;
        for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
        m_messages.shown.clear();
    }
    zuv_DeleteLead(lead);
}

// The annotations of a split container: a page that stays a container keeps its annotation block;
// a page that becomes a TIFF picture in the per-colour mode (BWIMG 0) shows them burned in with
// HjSave 1 and leaves them out with 0.
TEST_F(UngroupTest, KvpPiecesKeepOrBurnTheirAnnotations)
{
    registerKvpClass();
    const AnnotatedKvp kvp;
    struct Case {
        const char* name;
        uint32_t mode, hjSave;
        const char* pieces[2];
    } const cases[] = {
        {"mode 0", 0, 1, {"k_1.kvp", "k_2.kvp"}},
        {"mode 1, burned in", 1, 1, {"k_1.TIF", "k_2.TIF"}},
        {"mode 1, left out", 1, 0, {"k_1.TIF", "k_2.TIF"}},
    };
    setting("BWIMG", 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setting("UNGROUPFILETYPE", c.mode);
        setting("HjSave", c.hjSave);
        kvtest::writeFile(m_folder + "/k.kvp", kvp.file);
        ZUV_UNGROUP2 rec = record("k.kvp", 2);
        CZuvGroup group(nullptr, 1);
        ASSERT_EQ(group.UnGroup(&rec, 1), 0) << lastMessage();
        for (int k = 0; k < 2; ++k) EXPECT_STREQ(rec.pieces[k].path, (m_folder + "/" + c.pieces[k]).c_str());
        if (c.mode == 0) {
            for (int k = 0; k < 2; ++k) EXPECT_TRUE(blockKinds(rec.pieces[k].path) == kvp.alone(k + 1)) << k;
        } else {
            EXPECT_TRUE(AnnotatedKvp::secondPageShown(pagePixels(rec.pieces[1].path, 1), c.hjSave == 1));
        }
        CZuvGroup undo(nullptr, 1);
        ASSERT_EQ(undo.UndoUnGroup(&rec, 1), 0) << lastMessage();
        EXPECT_TRUE(kvtest::readFile(m_folder + "/k.kvp") == kvp.file);
    }
    for (const auto& m : m_messages.shown) ADD_FAILURE() << m.number << " " << m.context;
}

// A full-colour page wider than a KVP container can describe (its size record keeps row bytes in
// 16 bits: 21,845 pixels at most) is not split into a container: the user is told the page
// cannot be saved in that format, not that a step failed, and the file stays whole.
TEST_F(UngroupTest, APageTooWideForAContainerSaysWhy)
{
    registerKvpClass();
    pbm(m_dir + "/bw.pbm", 64, 48, [](int x, int y) { return (x / 8 + y / 8) % 2 == 0; });
    {
        std::string ppm = "P6\n21846 2\n255\n";
        ppm.append(size_t(21846) * 2 * 3, char(200));
        std::ofstream(m_dir + "/wide.ppm", std::ios::binary) << ppm;
    }
    make({"ppm2tiff", m_dir + "/bw.pbm", m_dir + "/bw.tif"});
    make({"ppm2tiff", m_dir + "/wide.ppm", m_dir + "/wide.tif"});
    make({"tiffcp", m_dir + "/bw.tif", m_dir + "/wide.tif", m_folder + "/w.tif"});
    fs::copy_file(m_folder + "/w.tif", m_dir + "/w.pristine");
    setting("TRUECOLOR", 4);
    setting("UNGROUPFILETYPE", 1);
    catalogue();
    ZUV_UNGROUP2 rec = record("w.tif", 2);
    CZuvGroup group(nullptr, 0);
    EXPECT_EQ(group.UnGroup(&rec, 1), -1);
    ASSERT_EQ(m_messages.shown.size(), 1u) << lastMessage();
    EXPECT_EQ(m_messages.shown[0].number, 4616) << m_messages.shown[0].context;
    EXPECT_TRUE(same(m_folder + "/w.tif", m_dir + "/w.pristine"));
    for (const auto& e : fs::directory_iterator(m_folder))
        EXPECT_EQ(e.path().filename().string().rfind("w_", 0), std::string::npos) << e.path() << " left behind";
    m_messages.shown.clear();
}

} // namespace
