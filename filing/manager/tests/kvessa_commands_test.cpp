// The folder view's commands in Kvessa as built, on a folder of real files made here (a G4
// multi-page TIFF, JPEG, PNG, a PDF from img2pdf): each command taken from the keyboard or the
// context menu, its effect checked on disk and in the folder's catalog (sqlite3), the undo
// putting files and rows back, files written by another process picked up by the watcher, and
// the list's Japanese headers read back from a picture of the view.

#include "filing/manager/tests/kvessafixture.h"

#include "filing/folderview/kvessaview.h"
#include "platform/base/testing/files.h"
#include "platform/base/testing/process.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

namespace {

namespace fs = std::filesystem;

class KvessaCommands : public kvessatest::KvessaFixture {
protected:
    void SetUp() override
    {
        KvessaFixture::SetUp();
        // The documents are made once for all cases (img2pdf alone costs more CPU than most
        // cases' own work) and copied into each case's fresh folder; the cases compare against
        // them and leave them as they are.
        if (s_pristine.empty()) {
            std::string tmpl = fs::temp_directory_path().string() + "/kvessa-documents-XXXXXX";
            ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
            const std::string dir = tmpl;
            run({"convert", "-size", "200x300", "xc:white", "-fill", "black", "-draw", "rectangle 20,20 120,80", "-alpha",
                 "off", "-colorspace", "gray", "-threshold", "50%", "-depth", "1", "-compress", "none", dir + "/p1.tif"});
            run({"convert", "-size", "200x300", "xc:white", "-fill", "black", "-draw", "circle 100,150 140,150", "-alpha",
                 "off", "-colorspace", "gray", "-threshold", "50%", "-depth", "1", "-compress", "none", dir + "/p2.tif"});
            run({"tiffcp", "-c", "g4", dir + "/p1.tif", dir + "/p2.tif", dir + "/scan.tif"});
            run({"convert", "-size", "120x90", "gradient:red-blue", dir + "/photo.jpg"});
            run({"convert", "-size", "90x120", "xc:green", dir + "/chart.png"});
            run({"img2pdf", "-o", dir + "/doc.pdf", dir + "/photo.jpg", dir + "/chart.png"});
            s_pristine = dir;
        }
        m_pristine = s_pristine;
        for (const char* f : {"scan.tif", "photo.jpg", "chart.png", "doc.pdf"})
            fs::copy_file(m_pristine + "/" + f, m_sample + "/" + f);
    }
    static void TearDownTestSuite()
    {
        std::error_code ec;
        if (!s_pristine.empty())
            fs::remove_all(s_pristine, ec);
        s_pristine.clear();
    }
    void run(const std::vector<std::string>& argv)
    {
        std::string out;
        ASSERT_EQ(kv::testing::runProgram(argv, &out, true), 0) << argv[0] << ": " << out;
    }
    std::string sql(const std::string& folder, const std::string& query)
    {
        std::string out;
        // The program writes the catalog while it refreshes: wait for its lock as any other
        // writer of the file would, instead of failing at once with "database is locked".
        kv::testing::runProgram({"sqlite3", "-cmd", ".timeout 20000", folder + "/~IMCatDB.cdb", query}, &out, true);
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    std::string rows(const std::string& folder, const std::string& file)
    {
        return sql(folder, "SELECT count(*) FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '" + file + "'");
    }
    std::string keywordsOf(const std::string& folder, const std::string& file)
    {
        return sql(folder, "SELECT group_concat(k.ｷｰﾜｰﾄﾞ) FROM ｷｰﾜｰﾄﾞ k JOIN 画像V30L10 i ON i.画像ID = k.画像ID "
                           "WHERE i.ﾌｧｲﾙ名 = '" + file + "'");
    }
    void addKeyword(const std::string& folder, const std::string& file, const std::string& word)
    {
        // The file's row is there once the view's first refresh has reached it.
        ASSERT_TRUE(eventually([&] { return rows(folder, file) != "0" && !rows(folder, file).empty(); })) << file;
        ASSERT_EQ(sql(folder, "INSERT INTO ｷｰﾜｰﾄﾞ (画像ID, 分類, ｷｰﾜｰﾄﾞ) SELECT 画像ID, '分類', '" + word +
                                  "' FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '" + file + "' AND 頁 = 1"),
                  "");
    }
    LRESULT send(UINT msg, int pane, LPARAM l, const std::string& data = {})
    {
        auto r = kv::ipc::sendMessage(managerWindow(), msg, WPARAM(pane), l,
                                      {reinterpret_cast<const uint8_t*>(data.data()), data.size()});
        return r ? *r : -99;
    }
    void select(int pane, const std::vector<std::string>& paths)
    {
        std::string all;
        for (const std::string& p : paths) all += p + '\0';
        ASSERT_EQ(send(kvessa::kMsgPaneSelect, pane, 0, all), 1);
    }
    LRESULT keys(int pane, const std::string& k) { return send(kvessa::kMsgPaneKeys, pane, 0, k); }
    LRESULT type(int pane, const std::string& t) { return send(kvessa::kMsgPaneKeys, pane, 1, t); }
    LRESULT menu(int pane, unsigned int id) { return send(kvessa::kMsgPaneMenu, pane, LPARAM(id)); }
    LRESULT state(int pane, unsigned int id) { return send(kvessa::kMsgPaneState, pane, LPARAM(id)); }
    // Polls until the condition holds (the watcher works on its own timers); false after 20 s.
    bool eventually(const std::function<bool()>& condition)
    {
        for (int i = 0; i < 200; ++i) {
            if (condition()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return condition();
    }
    bool same(const std::string& a, const std::string& b)
    {
        return kv::testing::sameBytes(a, b);
    }
    static inline std::string s_pristine;
    std::string m_pristine;
};

TEST_F(KvessaCommands, CommandsAreGreyedWhereTheyDoNotApply)
{
    const char* samples = std::getenv("KV_SAMPLES_DIR");
    ASSERT_NE(samples, nullptr);
    // The suite's own two-page report of two-colour pages, which the image-file service reads.
    const std::string report = m_sample + "/sample-report.pdf";
    fs::copy_file(fs::path(samples) / "sample-report.pdf", report);
    start();
    const std::string jpg = m_sample + "/photo.jpg";
    const std::string tif = m_sample + "/scan.tif";
    ASSERT_EQ(lists(0, jpg), 1);
    ASSERT_TRUE(eventually([&] { return lists(0, report) == 1; }));
    select(0, {});
    struct Case {
        const char* name;
        std::vector<std::string> selection;
        unsigned int id;
        LRESULT applies;
    } const cases[] = {
        {"delete without a selection", {}, kKvessaCmdTrash, 0},
        {"copy without a selection", {}, kKvessaCmdCopy, 0},
        {"select all with files listed", {}, kKvessaCmdSelectAll, 1},
        {"restore outside the trash", {jpg}, kKvessaCmdRestore, 0},
        {"delete for good outside the trash", {jpg}, kKvessaCmdDeleteForGood, 0},
        {"delete a file", {jpg}, kKvessaCmdTrash, 1},
        {"group one file", {jpg}, kKvessaCmdGroup, 0},
        {"group two files", {jpg, tif}, kKvessaCmdGroup, 1},
        {"rename two files", {jpg, tif}, kKvessaCmdRename, 0},
        {"ungroup a single page", {jpg}, kKvessaCmdUngroup, 0},
        {"ungroup a multi-page file", {tif}, kKvessaCmdUngroup, 1},
        {"rotate an image", {tif}, kKvessaCmdRotateRight, 1},
        // Halftone leaves two-colour pages as they are: on them alone it does nothing.
        {"halftone of a picture", {jpg}, kKvessaCmdHalftone, 1},
        {"halftone of two-colour pages", {tif}, kKvessaCmdHalftone, 0},
        {"halftone of a two-colour PDF", {report}, kKvessaCmdHalftone, 0},
        {"halftone of a two-colour PDF and a picture", {report, jpg}, kKvessaCmdHalftone, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        select(0, c.selection);
        EXPECT_EQ(state(0, c.id), c.applies);
        // The context menu greys the same entries (restore and delete for good are not in it here).
        const LRESULT chosen = c.id == kKvessaCmdRestore || c.id == kKvessaCmdDeleteForGood ? -1 : c.applies;
        if (!c.applies) {
            EXPECT_EQ(menu(0, c.id), chosen);
        }
    }
    // Greyed commands leave everything as it was.
    for (const char* f : {"scan.tif", "photo.jpg", "chart.png", "doc.pdf"})
        EXPECT_TRUE(same(m_sample + "/" + f, m_pristine + "/" + f)) << f;
}

TEST_F(KvessaCommands, DeleteAndUndoBringFileRowsAndKeywordsBack)
{
    start();
    addKeyword(m_sample, "photo.jpg", "見積");
    ASSERT_EQ(keywordsOf(m_sample, "photo.jpg"), "見積");
    const std::string jpg = m_sample + "/photo.jpg";
    select(0, {jpg});
    ASSERT_EQ(keys(0, "Delete"), 1);
    EXPECT_FALSE(fs::exists(jpg));
    EXPECT_EQ(lists(0, jpg), 0);
    EXPECT_EQ(rows(m_sample, "photo.jpg"), "0");
    EXPECT_EQ(send(kvessa::kMsgCanUndo, 0, 0), 1);
    // Undo from the context menu.
    ASSERT_EQ(menu(0, kKvessaCmdUndo), 1);
    EXPECT_TRUE(same(jpg, m_pristine + "/photo.jpg"));
    EXPECT_TRUE(eventually([&] { return lists(0, jpg) == 1; }));
    EXPECT_EQ(rows(m_sample, "photo.jpg"), "1");
    EXPECT_EQ(keywordsOf(m_sample, "photo.jpg"), "見積") << "the keyword came back with the file";
    EXPECT_EQ(send(kvessa::kMsgCanUndo, 0, 0), 0);
}

TEST_F(KvessaCommands, CopyCutPasteBetweenPanesAndUndo)
{
    start();
    addKeyword(m_sample, "scan.tif", "図面");
    const std::string tif = m_sample + "/scan.tif";
    const std::string png = m_sample + "/chart.png";
    // Copy with the keys: the copy carries its rows and keywords to the work pane's folder.
    select(0, {tif});
    ASSERT_EQ(state(0, kKvessaCmdCopy), 1);
    ASSERT_EQ(keys(0, "Ctrl+C"), 1);
    ASSERT_EQ(state(1, kKvessaCmdPaste), 1);
    ASSERT_EQ(keys(1, "Ctrl+V"), 1);
    EXPECT_TRUE(same(m_work + "/scan.tif", m_pristine + "/scan.tif"));
    EXPECT_TRUE(same(tif, m_pristine + "/scan.tif")) << "the source stays";
    EXPECT_TRUE(eventually([&] { return lists(1, m_work + "/scan.tif") == 1; }));
    EXPECT_EQ(rows(m_work, "scan.tif"), "2");
    EXPECT_EQ(keywordsOf(m_work, "scan.tif"), "図面");
    // Undo from the keys: the copy goes, the source stays.
    ASSERT_EQ(keys(1, "Ctrl+Z"), 1);
    EXPECT_FALSE(fs::exists(m_work + "/scan.tif"));
    EXPECT_TRUE(eventually([&] { return lists(1, m_work + "/scan.tif") == 0; }));
    EXPECT_EQ(rows(m_work, "scan.tif"), "0");
    EXPECT_TRUE(same(tif, m_pristine + "/scan.tif"));

    // Cut and paste through the context menu: a move.
    select(0, {png});
    ASSERT_EQ(menu(0, kKvessaCmdCut), 1);
    ASSERT_EQ(menu(1, kKvessaCmdPaste), 1);
    EXPECT_FALSE(fs::exists(png));
    EXPECT_TRUE(same(m_work + "/chart.png", m_pristine + "/chart.png"));
    EXPECT_TRUE(eventually([&] { return lists(0, png) == 0 && lists(1, m_work + "/chart.png") == 1; }));
    EXPECT_EQ(rows(m_sample, "chart.png"), "0");
    EXPECT_EQ(rows(m_work, "chart.png"), "1");
    ASSERT_EQ(menu(1, kKvessaCmdUndo), 1);
    EXPECT_TRUE(same(png, m_pristine + "/chart.png"));
    EXPECT_FALSE(fs::exists(m_work + "/chart.png"));
    EXPECT_TRUE(eventually([&] { return lists(0, png) == 1; }));
    EXPECT_EQ(rows(m_sample, "chart.png"), "1");
}

TEST_F(KvessaCommands, RenameInPlaceKeepsKeywordsAndUndoes)
{
    start();
    addKeyword(m_sample, "photo.jpg", "写真");
    const std::string jpg = m_sample + "/photo.jpg";
    const std::string renamed = m_sample + "/見積書.jpg";
    select(0, {jpg});
    ASSERT_EQ(keys(0, "F2"), 1);
    ASSERT_EQ(keys(0, "Ctrl+A"), 1);
    ASSERT_EQ(type(0, "見積書.jpg"), 1);
    ASSERT_EQ(keys(0, "Return"), 1);
    EXPECT_TRUE(eventually([&] { return fs::exists(renamed); }));
    EXPECT_FALSE(fs::exists(jpg));
    EXPECT_TRUE(eventually([&] { return lists(0, renamed) == 1; }));
    EXPECT_EQ(keywordsOf(m_sample, "見積書.jpg"), "写真");
    EXPECT_EQ(rows(m_sample, "photo.jpg"), "0");
    ASSERT_EQ(keys(0, "Ctrl+Z"), 1);
    EXPECT_TRUE(same(jpg, m_pristine + "/photo.jpg"));
    EXPECT_FALSE(fs::exists(renamed));
    EXPECT_TRUE(eventually([&] { return lists(0, jpg) == 1; }));
    EXPECT_EQ(keywordsOf(m_sample, "photo.jpg"), "写真");
}

TEST_F(KvessaCommands, PathsOfAnyLengthAreListed)
{
    start();
    // A Japanese name of 80 characters makes a path over 260 bytes.
    std::string longName;
    for (int i = 0; i < 80; ++i) longName += "書";
    longName += ".jpg";
    const std::string path = m_sample + "/" + longName;
    ASSERT_GT(path.size(), 260u);
    fs::copy_file(m_pristine + "/photo.jpg", path);
    EXPECT_TRUE(eventually([&] { return lists(0, path) == 1; }));
    ASSERT_EQ(keys(0, "F5"), 1);
    EXPECT_EQ(lists(0, path), 1) << "kept by a refresh";
}

TEST_F(KvessaCommands, PageOperationsAndTheirUndo)
{
    start();
    const std::string tif = m_sample + "/scan.tif";
    const std::string jpg = m_sample + "/photo.jpg";
    const std::string png = m_sample + "/chart.png";
    // Rotate right from the keys; the undo gives the bytes back.
    select(0, {tif});
    ASSERT_EQ(keys(0, "Ctrl+R"), 1);
    EXPECT_FALSE(same(tif, m_pristine + "/scan.tif"));
    ASSERT_EQ(keys(0, "Ctrl+Z"), 1);
    EXPECT_TRUE(same(tif, m_pristine + "/scan.tif"));

    // Ungroup from the context menu: one file per page; undo puts the source back.
    select(0, {tif});
    ASSERT_EQ(menu(0, kKvessaCmdUngroup), 1);
    EXPECT_FALSE(fs::exists(tif));
    EXPECT_TRUE(eventually([&] { return lists(0, m_sample + "/scan_1.tif") == 1 && lists(0, m_sample + "/scan_2.tif") == 1; }));
    ASSERT_EQ(menu(0, kKvessaCmdUndo), 1);
    EXPECT_TRUE(same(tif, m_pristine + "/scan.tif"));
    EXPECT_FALSE(fs::exists(m_sample + "/scan_1.tif"));
    EXPECT_TRUE(eventually([&] { return lists(0, tif) == 1 && lists(0, m_sample + "/scan_1.tif") == 0; }));

    // Take the shown page out of the multi-page file; undo puts it back.
    select(0, {tif});
    ASSERT_EQ(menu(0, kKvessaCmdTakeOut), 1);
    EXPECT_FALSE(same(tif, m_pristine + "/scan.tif"));
    EXPECT_TRUE(eventually([&] { return rows(m_sample, "scan.tif") == "1"; })) << "one page left";
    ASSERT_EQ(keys(0, "Ctrl+Z"), 1);
    EXPECT_TRUE(same(tif, m_pristine + "/scan.tif"));
    EXPECT_TRUE(eventually([&] { return rows(m_sample, "scan.tif") == "2"; }));

    // Halftone of a colour JPEG makes it a two-colour TIFF; undo gives the JPEG back.
    select(0, {jpg});
    ASSERT_EQ(menu(0, kKvessaCmdHalftone), 1);
    EXPECT_FALSE(same(jpg, m_pristine + "/photo.jpg"));
    ASSERT_EQ(menu(0, kKvessaCmdUndo), 1);
    EXPECT_TRUE(same(jpg, m_pristine + "/photo.jpg"));
    EXPECT_TRUE(eventually([&] { return lists(0, jpg) == 1; }));

    // Group two files with the keys into one multi-page TIFF; undo gives both back.
    select(0, {png, jpg});
    ASSERT_EQ(keys(0, "Ctrl+G"), 1);
    EXPECT_FALSE(fs::exists(png));
    EXPECT_FALSE(fs::exists(jpg));
    EXPECT_TRUE(eventually([&] { return lists(0, m_sample + "/chart.tif") == 1; }));
    EXPECT_EQ(rows(m_sample, "chart.tif"), "2");
    ASSERT_EQ(keys(0, "Ctrl+Z"), 1);
    EXPECT_TRUE(same(png, m_pristine + "/chart.png"));
    EXPECT_TRUE(same(jpg, m_pristine + "/photo.jpg"));
    EXPECT_FALSE(fs::exists(m_sample + "/chart.tif"));
    EXPECT_TRUE(eventually([&] { return lists(0, png) == 1 && lists(0, jpg) == 1; }));
}

TEST_F(KvessaCommands, FilesWrittenByAnotherProgramAppearWithTheirRows)
{
    start();
    const std::string added = m_sample + "/arrived.jpg";
    run({"convert", "-size", "64x64", "xc:orange", added});
    EXPECT_TRUE(eventually([&] { return lists(0, added) == 1; }));
    EXPECT_TRUE(eventually([&] { return rows(m_sample, "arrived.jpg") == "1"; }));
    // Removed by another program: it leaves the view.
    fs::remove(m_sample + "/chart.png");
    EXPECT_TRUE(eventually([&] { return lists(0, m_sample + "/chart.png") == 0; }));
    EXPECT_TRUE(eventually([&] { return rows(m_sample, "chart.png") == "0"; }));
}

TEST_F(KvessaCommands, ListShowsJapaneseHeadersAndColourTexts)
{
    start();
    const std::string png = m_home + "/view.png";
    ASSERT_EQ(send(kvessa::kMsgPaneGrab, 0, 0, png), 1);
    // The list's top (headers and the first rows) read at twice the size: the reader wants larger
    // glyphs than a list's.
    const std::string large = m_home + "/large.png";
    run({"convert", png, "-crop", "x160+0+0", "+repage", "-resize", "200%", large});
    std::string out;
    ASSERT_EQ(kv::testing::runProgram({"tesseract", large, "-", "-l", "jpn"}, &out, true), 0) << out;
    if (std::getenv("KV_KEEP_GRABS")) fs::copy_file(large, "/tmp/kvessa-view.png", fs::copy_options::overwrite_existing);
    // Spaces between characters are the reader's habit with Japanese.
    std::string text;
    for (char c : out)
        if (c != ' ') text += c;
    EXPECT_NE(text.find("名前"), std::string::npos) << out;
    EXPECT_NE(text.find("ページ数"), std::string::npos) << out;
    EXPECT_NE(text.find("色数"), std::string::npos) << out;
    EXPECT_NE(text.find("フル"), std::string::npos) << "the colour text of a full-colour file: " << out;
}

// A KVP container and PDFs (one from img2pdf, the suite's own sample report) list their pages in
// the view and the catalog, and the thumbnails show the pages' pictures; the status line counts
// the files of the main view, whatever the work pane lists.
TEST_F(KvessaCommands, KvpAndPdfFilesListTheirPagesAndPictures)
{
    const char* samples = std::getenv("KV_SAMPLES_DIR");
    ASSERT_NE(samples, nullptr);
    // A PDF whose first page is a picture of one colour, to be told from any icon.
    run({"convert", "-size", "90x120", "xc:#ff00ff", m_pristine + "/magenta.png"});
    run({"img2pdf", "-o", m_pristine + "/magenta.pdf", m_pristine + "/magenta.png", m_pristine + "/chart.png"});
    // A folder that happens to end in ".files", beside no document: the tree lists it.
    fs::create_directories(m_sample + "/plain.files");
    start();
    // The suite's samples and the picture PDF arrive while the folder is shown, as from another
    // program (the img2pdf document was there from the start).
    for (const char* f : {"sample-form.kvp", "sample-report.pdf"})
        fs::copy_file(fs::path(samples) / f, m_sample + "/" + f);
    fs::copy_file(m_pristine + "/magenta.pdf", m_sample + "/magenta.pdf");
    struct Case {
        const char* file;
        LRESULT pages;
    } const cases[] = {
        {"doc.pdf", 2}, {"magenta.pdf", 2}, {"sample-report.pdf", 2}, {"sample-form.kvp", 2}, {"scan.tif", 2},
        {"photo.jpg", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = m_sample + "/" + c.file;
        ASSERT_TRUE(eventually([&] { return lists(0, path) == 1; }));
        EXPECT_EQ(send(kvessa::kMsgPanePages, 0, 0, path), c.pages) << "the list's page count";
        EXPECT_EQ(rows(m_sample, c.file), std::to_string(c.pages)) << "a row per page";
        EXPECT_EQ(sql(m_sample, std::string("SELECT DISTINCT 総頁数 FROM 画像V30L10 WHERE ﾌｧｲﾙ名 = '") + c.file + "'"),
                  std::to_string(c.pages));
    }
    // first.jpg, the four files made for every test and the three above; the work pane lists one.
    EXPECT_TRUE(eventually([&] { return send(kvessa::kMsgStatusFiles, 0, 0) == 8; }))
        << send(kvessa::kMsgStatusFiles, 0, 0);

    // The thumbnails alone: the page pictures of the red JPEG and of the PDF's first page are there
    // (not the sheet of paper drawn for a file without a picture).
    ASSERT_EQ(send(kvessa::kMsgViewMode, 0, kKvessaModeThumbnails), 1);
    const std::string png = m_home + "/thumbs.png";
    ASSERT_EQ(send(kvessa::kMsgPaneGrab, 0, 0, png), 1);
    if (std::getenv("KV_KEEP_GRABS")) fs::copy_file(png, "/tmp/kvessa-thumbs.png", fs::copy_options::overwrite_existing);
    auto share = [&](const char* colour) {
        std::string out;
        kv::testing::runProgram({"convert", png, "-alpha", "off", "-fuzz", "12%", "-fill", "black", "+opaque", colour,
                                 "-fill", "white", "-opaque", colour, "-format", "%[fx:mean]", "info:"},
                                &out, true);
        return std::atof(out.c_str());
    };
    EXPECT_GT(share("#ff0000"), 0.002) << "the JPEG's picture";
    EXPECT_GT(share("#ff00ff"), 0.002) << "the PDF's first page";

    // The container turned to the right (Ctrl+R): its pages' thumbnails, made anew, lie across.
    const std::string form = m_sample + "/sample-form.kvp";
    auto thumbSize = [&](int page) {
        // Width and height of the row's thumbnail, from its bitmap header (little-endian 32 bits).
        const std::string hex = sql(m_sample, "SELECT hex(substr(ｻﾑﾈｲﾙのBITMAOPINFO構造体, 5, 8)) FROM 画像V30L10 "
                                              "WHERE ﾌｧｲﾙ名 = 'sample-form.kvp' AND 頁 = " + std::to_string(page));
        if (hex.size() != 16) return std::pair<long, long>(0, 0);
        auto number = [&](size_t at) {
            long n = 0;
            for (int b = 3; b >= 0; --b) n = n * 256 + std::stol(hex.substr(at + size_t(b) * 2, 2), nullptr, 16);
            return n;
        };
        return std::pair<long, long>(number(0), number(8));
    };
    const auto upright = thumbSize(1);
    ASSERT_GT(upright.second, upright.first) << "a portrait form";
    select(0, {form});
    ASSERT_EQ(keys(0, "Ctrl+R"), 1);
    EXPECT_TRUE(eventually([&] { return thumbSize(1).first > thumbSize(1).second; }))
        << thumbSize(1).first << "x" << thumbSize(1).second;

    // The form and the report made into an HTML document (HTML文書の作成): one picture per page.
    select(0, {form, m_sample + "/sample-report.pdf"});
    ASSERT_EQ(menu(0, kKvessaCmdMakeHtml), 1);
    const std::string pictures = m_sample + "/sample-form.files";
    auto jpegs = [&] {
        int n = 0;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(pictures, ec)) n += e.path().extension() == ".jpg";
        return n;
    };
    EXPECT_TRUE(eventually([&] { return fs::exists(m_sample + "/sample-form.htm") && jpegs() == 4; })) << jpegs();
    EXPECT_TRUE(eventually([&] { return rows(m_sample, "sample-form.htm") == "4"; }));
    // The document's folder of pictures goes with it: the tree lists it no more than the list does.
    EXPECT_EQ(send(kvessa::kMsgTreeOpen, 0, 0, pictures), 0);
    EXPECT_EQ(send(kvessa::kMsgTreeOpen, 0, 0, m_sample + "/plain.files"), 1) << "a folder of no document";
}

// Enter opens the selected file with the program the settings name ("DOUBLECLICK" 2); the
// context menu's Open the same.
TEST_F(KvessaCommands, EnterOpensTheFileWithTheProgramTheSettingsName)
{
    const std::string script = m_home + "/opener.sh";
    const std::string log = m_home + "/opened.txt";
    {
        std::ofstream out(script);
        out << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << log << "'\n";
    }
    fs::permissions(script, fs::perms::owner_all);
    char key[260] = {};
    ASSERT_EQ(ZuvCom_GetRegKey(kZuvDesk, HKEY_CURRENT_USER, key), 0);
    ASSERT_TRUE(kv::registry::writeDword(kv::registry::Hive::CurrentUser, key, "DOUBLECLICK", 2));
    ASSERT_TRUE(kv::registry::writeString(kv::registry::Hive::CurrentUser, key, "DoubleUserApp", script));
    start();
    const std::string pdf = m_sample + "/doc.pdf";
    select(0, {pdf});
    ASSERT_EQ(keys(0, "Return"), 1);
    EXPECT_TRUE(eventually([&] {
        std::ifstream in(log);
        std::string line;
        return std::getline(in, line) && line == pdf;
    }));
    select(0, {m_sample + "/photo.jpg", pdf});
    EXPECT_EQ(menu(0, kKvessaCmdOpen), 0) << "one file at a time";
}

} // namespace

namespace {

// A new folder made in the view shows in the tree at once, though its folder was never opened
// in the tree; files dropped on a tree folder are moved with their rows and the move is the
// operation to undo.
TEST_F(KvessaCommands, TreeFollowsNewFoldersAndTreeDropsAreUndone)
{
    start();
    const std::string made = m_sample + "/新しいフォルダ";
    ASSERT_EQ(send(kvessa::kMsgTreeShows, 0, 0, m_sample), 1);
    ASSERT_EQ(send(kvessa::kMsgTreeShows, 0, 0, made), 0);
    ASSERT_EQ(menu(0, kKvessaCmdNewFolder), 1);
    ASSERT_TRUE(fs::is_directory(made));
    EXPECT_EQ(send(kvessa::kMsgTreeShows, 0, 0, made), 1) << "the tree shows the new folder";

    addKeyword(m_sample, "photo.jpg", "見積");
    const std::string jpg = m_sample + "/photo.jpg";
    ASSERT_EQ(send(kvessa::kMsgTreeDrop, 0, 0, m_work + '\0' + jpg), 1);
    EXPECT_TRUE(same(m_work + "/photo.jpg", m_pristine + "/photo.jpg"));
    EXPECT_FALSE(fs::exists(jpg));
    EXPECT_EQ(keywordsOf(m_work, "photo.jpg"), "見積");
    EXPECT_EQ(send(kvessa::kMsgCanUndo, 0, 0), 1) << "the drop is the operation to undo";
    ASSERT_EQ(keys(0, "Ctrl+Z"), 1);
    EXPECT_TRUE(same(jpg, m_pristine + "/photo.jpg"));
    EXPECT_FALSE(fs::exists(m_work + "/photo.jpg"));
    EXPECT_TRUE(eventually([&] { return lists(0, jpg) == 1; }));
    EXPECT_EQ(keywordsOf(m_sample, "photo.jpg"), "見積");
}

// Backups that no undo can reach any more (a grouping's, whose program has ended; one that no
// record names) are gone once the manager has started; the record's own and other files stay.
TEST_F(KvessaCommands, StartEmptiesTheUndoFolderOfUnreachableBackups)
{
    const fs::path undo = kv::paths::stateDir() / "undo";
    fs::create_directories(undo);
    fs::create_directories(kv::paths::tempDir());
    const fs::path grouped = undo / "~grAbc123.bak", stray = undo / "~haXyz789.bak", other = undo / "notes.txt";
    for (const fs::path& f : {grouped, stray, other}) std::ofstream(f) << "x";
    std::ofstream(kv::paths::tempDir() / "GROUPINFO.INI")
        << "[Undo]\nKind=8\nCount=1\nSession=1-ended\n[File1]\nSource=" << m_sample << "/a.jpg\nDestination="
        << m_sample << "/a.tif\nBackup=" << grouped.string() << "\n";
    start();
    EXPECT_TRUE(eventually([&] { return !fs::exists(grouped) && !fs::exists(stray); }));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_FALSE(fs::exists(kv::paths::tempDir() / "GROUPINFO.INI")) << "the record no session can undo";
    EXPECT_EQ(send(kvessa::kMsgCanUndo, 0, 0), 0);
}

} // namespace
