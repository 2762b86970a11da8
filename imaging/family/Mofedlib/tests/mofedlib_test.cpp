// Mofedlib loaded by name as the virtual printer back end loads it: a document made in one folder
// and moved under another name into another folder still lists its pages; refusals move nothing.
#include "imaging/family/Mofedlib/mofedlib.h"
#include "imaging/family/Mofmklib/mofdoc.h"
#include "imaging/family/Mofmklib/mofmklib.h"

#include "platform/com/module.h"
#include "platform/imagekit/imagekit.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace mofedlib_test {

namespace fs = std::filesystem;

namespace {

// Drives the library through procedures looked up by name, against real files in a fresh temporary
// folder for each test. A test opens the library, makes a document from small page files, runs the
// edits and then checks what is on disk, mostly by parsing the page or by comparing bytes read
// with slurp. The page files often hold plain text such as "page 1", so their contents show which
// page ended up where. slurp gives an empty string for a file it can't open, which makes a
// comparison with expected text fail instead of throwing.
std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

TEST(MofedlibTest, MakeAndMove)
{
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
    char dir[] = "/tmp/mofedXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path root(dir);
    // The library's path comes from the environment; without KV_MOFEDLIB the test stops here.
    const char* path = std::getenv("KV_MOFEDLIB");
    ASSERT_NE(path, nullptr);
    HMODULE m = LoadLibraryA(path);
    ASSERT_NE(m, 0u);
    auto open = reinterpret_cast<OpenMofedlibProc>(GetProcAddress(m, "OpenMofedlib"));
    auto create = reinterpret_cast<MofCreateMofProc>(GetProcAddress(m, "Mof_CreateMof"));
    auto rename = reinterpret_cast<MofRenameMofProc>(GetProcAddress(m, "Mof_RenameMof"));
    auto close = reinterpret_cast<CloseMofedlibProc>(GetProcAddress(m, "CloseMofedlib"));
    ASSERT_TRUE(open && create && rename && close);

    fs::create_directories(root / "tmp");
    fs::create_directories(root / "out");
    // One 520-byte entry per page. The full path goes in at the start of each entry, and the zero
    // fill both ends it and leaves the name field empty.
    std::vector<char> list(3 * 520, '\0');
    for (int i = 0; i < 3; ++i) {
        const fs::path page = root / "tmp" / ("doc_00" + std::to_string(i + 1) + ".tif");
        std::ofstream(page) << "page " << i;
        std::strcpy(list.data() + i * 520, page.c_str());
    }
    const std::string made = (root / "tmp" / "doc.htm").string();
    // This call has to come before open(): it checks that making a document is refused until the
    // library is opened. The same arguments succeed two lines further on, so the refusal can't
    // come from the list.
    EXPECT_EQ(create(made.c_str(), list.data(), 3, 1), MOFED_ERR_NOTOPEN) << "used before the open";
    ASSERT_GE(open(), 0);
    ASSERT_GE(create(made.c_str(), list.data(), 3, 1), 0);

    const std::string target = (root / "out" / "report.htm").string();
    std::ofstream(root / "out" / "busy.htm") << "someone else's";
    struct Case {
        const char* name;
        std::string to;
        bool ok;
    };
    // The refused move comes first because the successful one takes the source away. It also shows
    // that a refusal leaves the source usable, since the next case moves the same document.
    const Case cases[] = {
        {"existing target", (root / "out" / "busy.htm").string(), false},
        {"other folder and name", target, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rename(made.c_str(), c.to.c_str()) >= 0, c.ok) << c.name;
    EXPECT_EQ(slurp(root / "out" / "busy.htm"), "someone else's");
    // A move must leave nothing behind: both the page and its companion folder are gone from the
    // old place.
    EXPECT_FALSE(fs::exists(made));
    EXPECT_FALSE(fs::exists(root / "tmp" / "doc.files"));

    kv::mof::Document d;
    ASSERT_EQ(kv::mof::parseDocument(slurp(target), d), kv::mof::ParseError::None);
    ASSERT_EQ(d.members.size(), 3u);
    // Members are looked up by the names the moved document records, in the new companion folder,
    // so this checks the order of the pages as well as their contents.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(slurp(root / "out" / "report.files" / d.members[size_t(i)].file), "page " + std::to_string(i));
    EXPECT_NE(slurp(target).find("report.files/"), std::string::npos) << "the page points at the moved folder";
    EXPECT_EQ(close(), 0);
    FreeLibrary(m);
    fs::remove_all(root);
}

} // namespace

namespace {

// Splitting a three-page document leaves its first page in place and makes one document per
// further page; joining them back gives the three pages in their order again.
TEST(MofedlibTest, UnGroupAndGroupBack)
{
    char dir[] = "/tmp/mofedXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path root(dir);
    HMODULE m = LoadLibraryA(std::getenv("KV_MOFEDLIB"));
    auto open = reinterpret_cast<OpenMofedlibProc>(GetProcAddress(m, "OpenMofedlib"));
    auto create = reinterpret_cast<MofCreateMofProc>(GetProcAddress(m, "Mof_CreateMof"));
    auto ungroup = reinterpret_cast<MofEditUnGroupProc>(GetProcAddress(m, "Mof_EditUnGroup"));
    auto group = reinterpret_cast<MofEditGroupProc>(GetProcAddress(m, "Mof_EditGroup"));
    auto close = reinterpret_cast<CloseMofedlibProc>(GetProcAddress(m, "CloseMofedlib"));
    ASSERT_TRUE(open && create && ungroup && group && close);
    ASSERT_GE(open(), 0);

    std::vector<char> list(3 * 520, '\0');
    for (int i = 0; i < 3; ++i) {
        const fs::path page = root / ("p" + std::to_string(i + 1) + ".tif");
        std::ofstream(page) << "page " << i + 1;
        std::strcpy(list.data() + i * 520, page.c_str());
    }
    const fs::path doc = root / "doc.htm";
    ASSERT_GE(create(doc.c_str(), list.data(), 3, 1), 0);
    // Occupies the name the second piece would get, so the split has to find another one without
    // overwriting this file.
    std::ofstream(root / "doc_2.htm") << "someone else's"; // the second piece takes another name

    int n = 0;
    char* pieces = nullptr;
    // The library allocates the list of pieces and the caller frees it. Its entries are 260 bytes
    // apart, not 520 as in the list given to create.
    ASSERT_EQ(ungroup(doc.c_str(), &n, &pieces), 0);
    ASSERT_EQ(n, 3);
    std::vector<std::string> paths;
    for (int i = 0; i < n; ++i)
        paths.emplace_back(pieces + i * 260);
    std::free(pieces);
    // The original document is the first piece and keeps its name. Page 2 finds doc_2.htm taken
    // and becomes doc_2_2.htm, while page 3 gets doc_3.htm.
    EXPECT_EQ(paths, (std::vector<std::string>{doc.string(), (root / "doc_2_2.htm").string(), (root / "doc_3.htm").string()}));
    EXPECT_EQ(slurp(root / "doc_2.htm"), "someone else's");
    // Gives the contents of a document's pages in member order. A document that doesn't parse
    // gives an empty list, which no expectation below accepts.
    auto pagesOf = [](const fs::path& d) {
        kv::mof::Document parsed;
        std::vector<std::string> out;
        if (kv::mof::parseDocument(slurp(d), parsed) == kv::mof::ParseError::None)
            for (const auto& member : parsed.members)
                out.push_back(slurp(d.parent_path() / (d.stem().string() + ".files") / member.file));
        return out;
    };
    EXPECT_EQ(pagesOf(doc), (std::vector<std::string>{"page 1"}));
    EXPECT_EQ(pagesOf(paths[2]), (std::vector<std::string>{"page 3"}));

    // Only the documents to be added are listed, again in 260-byte entries; the first argument of
    // group names the one that receives them.
    std::vector<char> others(2 * 260, '\0');
    std::strcpy(others.data(), paths[1].c_str());
    std::strcpy(others.data() + 260, paths[2].c_str());
    ASSERT_EQ(group(doc.c_str(), 2, others.data()), 0);
    // The joined order follows the list: the receiver's own page first, then the pages of each
    // added document. This also proves that the second piece held page 2.
    EXPECT_EQ(pagesOf(doc), (std::vector<std::string>{"page 1", "page 2", "page 3"}));

    // A missing member takes back what was added: the document is as before.
    std::strcpy(others.data() + 260, (root / "none.tif").c_str());
    EXPECT_LT(group(doc.c_str(), 2, others.data()), 0);
    EXPECT_EQ(pagesOf(doc), (std::vector<std::string>{"page 1", "page 2", "page 3"}));
    EXPECT_EQ(close(), 0);
    fs::remove_all(root);
}

} // namespace

namespace {

// A 3 x 2 page, white but for one red pixel at the top left: each turn moves that pixel to its
// own corner and exchanges the sides for the quarter turns; the thumbnail follows the page. A
// code out of range or a page beyond the last changes nothing.
TEST(MofedlibTest, RotatesOnePageInItsOwnFormat)
{
    char dir[] = "/tmp/mofedXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path root(dir);
    HMODULE m = LoadLibraryA(std::getenv("KV_MOFEDLIB"));
    auto open = reinterpret_cast<OpenMofedlibProc>(GetProcAddress(m, "OpenMofedlib"));
    auto create = reinterpret_cast<MofCreateMofProc>(GetProcAddress(m, "Mof_CreateMof"));
    auto rotate = reinterpret_cast<MofEditRotateProc>(GetProcAddress(m, "Mof_EditRotate"));
    auto pageInf = reinterpret_cast<MofGetPageInfProc>(GetProcAddress(m, "Mof_GetPageInf"));
    auto close = reinterpret_cast<CloseMofedlibProc>(GetProcAddress(m, "CloseMofedlib"));
    ASSERT_TRUE(open && create && rotate && pageInf && close);
    ASSERT_GE(open(), 0);

    // Bottom-up 24-bit rows of 3 pixels (9 bytes, padded to 12): the top row comes last.
    std::vector<uint8_t> dib(40 + 2 * 12, 0xFF);
    BITMAPINFOHEADER header{};
    header.biSize = 40, header.biWidth = 3, header.biHeight = 2, header.biPlanes = 1, header.biBitCount = 24;
    std::memcpy(dib.data(), &header, sizeof header);
    // A positive height means the rows are stored from the bottom up, so the top row is the second
    // one and starts at byte 40 + 12.
    dib[40 + 12 + 0] = 0x00, dib[40 + 12 + 1] = 0x00, dib[40 + 12 + 2] = 0xFF; // BGR red at (0, 0)
    kv::imagekit::SaveOptions bmp;
    bmp.format = kv::imagekit::kFormatBmp;
    ASSERT_TRUE(kv::imagekit::savePage(root / "page.bmp", dib, bmp));
    std::vector<char> list(520, '\0');
    std::strcpy(list.data(), (root / "page.bmp").c_str());
    const fs::path doc = root / "doc.htm";
    ASSERT_GE(create(doc.c_str(), list.data(), 1, 1), 0);
    char file[260] = {};
    // The page's file name inside the document is asked for, not assumed. The null page count also
    // checks that this argument is optional.
    ASSERT_EQ(pageInf(doc.c_str(), 1, file, nullptr), 0);
    const fs::path pageFile = root / "doc.files" / file;
    const fs::path thumb = root / "doc.files" / kMofThumbFolder / (std::string(file) + ".bmp");

    // Width, height and where the red pixel is (top-down coordinates) of a loaded page.
    struct Shape {
        // The comparison lets the checks below test size and pixel position as one value.
        int width, height, redX, redY;
        bool operator==(const Shape&) const = default;
    };
    auto shapeOf = [](const fs::path& p) {
        // Stays all -1 when the page can't be loaded. The red position alone stays -1 when the
        // depth isn't 24 bits or no red pixel is found, so no failure can look like a valid shape.
        Shape out{-1, -1, -1, -1};
        auto loaded = kv::imagekit::loadPage(p, 1);
        if (!loaded || loaded->size() < 40) return out;
        BITMAPINFOHEADER h{};
        std::memcpy(&h, loaded->data(), sizeof h);
        out.width = h.biWidth, out.height = std::abs(h.biHeight);
        if (h.biBitCount != 24) return out;
        // Rows are padded to a multiple of 4 bytes: a width of 3 gives 9 bytes and a stride of 12,
        // a width of 2 gives 6 bytes and a stride of 8. Both occur here as the page turns.
        const std::size_t stride = (std::size_t(out.width) * 3 + 3) & ~std::size_t(3);
        for (int y = 0; y < out.height; ++y)
            for (int x = 0; x < out.width; ++x) {
                // Turns a top-down y into the stored row. In a bottom-up picture of height 2, y =
                // 0 is row 1; a negative height means the rows already run from the top.
                const int row = h.biHeight > 0 ? out.height - 1 - y : y;
                const uint8_t* px = loaded->data() + h.biSize + std::size_t(row) * stride + std::size_t(x) * 3;
                // Testing red alone would match white too, so green must also be low. Thresholds
                // are used so that the exact colour values don't matter.
                if (px[2] > 0x80 && px[1] < 0x80) out.redX = x, out.redY = y;
            }
        return out;
    };
    ASSERT_EQ(shapeOf(pageFile), (Shape{3, 2, 0, 0}));

    // The turns add up, so the order of the cases matters. From (0, 0) in 3 x 2, the right turn
    // leads to (1, 0) in 2 x 3, the half turn to (0, 2), and the left turn to (2, 1) in 3 x 2. The
    // refused cases repeat that last shape because they must change nothing.
    struct Case {
        const char* name;
        int page, rotation, result;
        Shape after; // the page after this and every turn before it
    } cases[] = {
        {"right", 1, 2, 0, {2, 3, 1, 0}},
        {"half", 1, 1, 0, {2, 3, 0, 2}},
        {"left", 1, 0, 0, {3, 2, 2, 1}},
        {"unknown code", 1, 3, MOF_ERR_PARAM, {3, 2, 2, 1}},
        {"page beyond the last", 2, 2, MOF_ERR_PARAM, {3, 2, 2, 1}},
        {"page 0", 0, 2, MOF_ERR_PARAM, {3, 2, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Taken before the call, so that a refusal can be held against the exact bytes and not
        // just the shape.
        const std::string before = slurp(pageFile);
        EXPECT_EQ(rotate(doc.c_str(), c.page, c.rotation), c.result);
        EXPECT_EQ(shapeOf(pageFile), c.after);
        if (c.result != 0) {
            EXPECT_EQ(slurp(pageFile), before) << "a refusal leaves the page byte for byte";
        }
        // The page is small enough to keep its size as a thumbnail, so both must have the same
        // sides. The first turn creates the thumbnail; after a refusal the one from the last
        // successful turn is still there and still fits.
        const Shape t = shapeOf(thumb);
        EXPECT_EQ(std::make_pair(t.width, t.height), std::make_pair(c.after.width, c.after.height));
    }
    // The iterator doesn't go into subfolders, so the thumbnails aren't counted, but a temporary
    // file whose name begins with a dot would be. Only the page itself may remain.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(root / "doc.files"))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u) << "no staging file is left beside the page";
    EXPECT_EQ(close(), 0);
    fs::remove_all(root);
}


// A page's link to the file it was made from: set, read, kept with its page through a rename and
// a pick-out of another page, removed by Mof_DelObjInf; the other pages have none.
TEST(MofedlibTest, PageLinksFollowTheirPage)
{
    char dir[] = "/tmp/mofedlinkXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path root(dir);
    HMODULE m = LoadLibraryA(std::getenv("KV_MOFEDLIB"));
    ASSERT_NE(m, 0u);
    auto open = reinterpret_cast<OpenMofedlibProc>(GetProcAddress(m, "OpenMofedlib"));
    auto create = reinterpret_cast<MofCreateMofProc>(GetProcAddress(m, "Mof_CreateMof"));
    auto rename = reinterpret_cast<MofRenameMofProc>(GetProcAddress(m, "Mof_RenameMof"));
    auto getLink = reinterpret_cast<MofGetPageLinkProc>(GetProcAddress(m, "Mof_GetPageLink"));
    auto setLink = reinterpret_cast<MofSetPageLinkProc>(GetProcAddress(m, "Mof_SetPageLink"));
    auto delLink = reinterpret_cast<MofDelObjInfProc>(GetProcAddress(m, "Mof_DelObjInf"));
    auto close = reinterpret_cast<CloseMofedlibProc>(GetProcAddress(m, "CloseMofedlib"));
    ASSERT_TRUE(open && create && rename && getLink && setLink && delLink && close);
    ASSERT_GE(open(), 0);
    std::vector<char> list(2 * 520, '\0');
    for (int i = 0; i < 2; ++i) {
        const fs::path page = root / ("p" + std::to_string(i) + ".tif");
        std::ofstream(page) << "page " << i;
        std::strcpy(list.data() + i * 520, page.c_str());
    }
    const std::string doc = (root / "doc.htm").string();
    ASSERT_GE(create(doc.c_str(), list.data(), 2, 1), 0);

    // Both start with values that aren't empty, so the checks show that the call clears them when
    // a page has no link.
    char linked[260] = "x";
    uint32_t time = 7;
    EXPECT_EQ(getLink(doc.c_str(), 2, linked, &time), 0);
    EXPECT_STREQ(linked, "") << "no link yet";
    EXPECT_EQ(time, 0u);
    // The separator in the path is deliberate. Reading a link splits at the first two bars only,
    // so everything after the time, further bars included, comes back as the path.
    const std::string source = "/home/user/報告 | draft.odt"; // blanks, a separator and CP932-free UTF-8
    ASSERT_EQ(setLink(doc.c_str(), 2, source.c_str(), 1700000000u), 0);
    // The document has two pages, and a path must be shorter than 260 bytes. Both calls are
    // refused before anything is written, so the link just set on page 2 survives them.
    EXPECT_EQ(setLink(doc.c_str(), 3, source.c_str(), 1u), MOF_ERR_PARAM) << "a page beyond the last";
    EXPECT_EQ(setLink(doc.c_str(), 1, std::string(300, 'a').c_str(), 1u), MOF_ERR_PARAM) << "a path too long";

    // The link is tied to the page's file name and not to the document's path, so it has to be
    // found under the new name as well.
    const std::string renamed = (root / "renamed.htm").string();
    ASSERT_EQ(rename(doc.c_str(), renamed.c_str()), 0);
    // The linked page is read first into the buffers both cases share. If a call left them alone
    // when there is no link, the second case would still see the first one's path and time.
    struct Case {
        const char* name;
        int page;
        const char* path;
        uint32_t time;
    } cases[] = {{"the linked page", 2, source.c_str(), 1700000000u}, {"the other page", 1, "", 0u}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(getLink(renamed.c_str(), c.page, linked, &time), 0);
        EXPECT_EQ(std::string(linked), c.path);
        EXPECT_EQ(time, c.time);
    }
    // Having nothing to remove counts as success, and page 2 must keep its link, which the next
    // call removes.
    EXPECT_EQ(delLink(renamed.c_str(), 1), 0) << "a page without a link";
    EXPECT_EQ(delLink(renamed.c_str(), 2), 0);
    // A page without a link is a success with an empty path; only a document that can't be read
    // gives an error. A caller therefore has to look at the path as well as the result.
    EXPECT_EQ(getLink(renamed.c_str(), 2, linked, &time), 0);
    EXPECT_STREQ(linked, "");
    EXPECT_EQ(getLink((root / "none.htm").c_str(), 1, linked, &time), MOF_ERR_IO);
    EXPECT_EQ(close(), 0);
    fs::remove_all(root);
}

} // namespace

} // namespace mofedlib_test
