// DvqpTiff loaded by name as the virtual printer back end loads it: pages inserted at positions,
// checked with libtiff's and ImageMagick's own tools (page count, order, pixels, compression).
#include "companions/DvqpTiff/dvqptiff.h"
#include "companions/DvqpTiff/testing/annotation.h"
#include "companions/DvqpTiff/testing/oldjpeg.h"

#include "platform/com/module.h"
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace dvqptiff_test {

namespace fs = std::filesystem;

namespace {

std::string run(const std::vector<std::string>& argv)
{
    kv::process::StartOptions quiet;
    quiet.stderrPath = "/dev/null";
    auto out = kv::process::capture(argv, quiet);
    return out ? out->text : std::string("<failed>");
}

class DvqpTiffTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char dir[] = "/tmp/dvqpXXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        m_dir = dir;
        const char* path = std::getenv("KV_DVQPTIFF");
        ASSERT_NE(path, nullptr);
        m_module = LoadLibraryA(path);
        ASSERT_NE(m_module, 0u);
        start = reinterpret_cast<DvqpStartImageProc>(GetProcAddress(m_module, MAKEINTRESOURCEA(1)));
        end = reinterpret_cast<DvqpEndImageProc>(GetProcAddress(m_module, MAKEINTRESOURCEA(2)));
        insert = reinterpret_cast<DvqpInsertPageProc>(GetProcAddress(m_module, MAKEINTRESOURCEA(9)));
        ASSERT_TRUE(start && end && insert);
        EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(m_module, "Dvqp_tif_InsertPage")),
                  reinterpret_cast<void*>(insert));
    }
    void TearDown() override
    {
        FreeLibrary(m_module);
        fs::remove_all(m_dir);
    }
    // A page with a mark that tells it apart: label drawn on a 120x80 canvas.
    std::string page(const std::string& name, const std::string& label, const std::vector<std::string>& options)
    {
        const std::string path = (m_dir / name).string();
        std::vector<std::string> argv = {"convert", "-size", "120x80", "xc:white", "-fill", "black",
                                         "-draw", "rectangle 5,5 " + label + ",40"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.push_back(path);
        EXPECT_EQ(kv::process::run(argv).value_or(-1), 0) << name;
        return path;
    }

    fs::path m_dir;
    HMODULE m_module = 0;
    DvqpStartImageProc start = nullptr;
    DvqpEndImageProc end = nullptr;
    DvqpInsertPageProc insert = nullptr;
};

// Removing pages: the pages that stay keep their bytes (pixel signatures) and order; a range that
// is out of the file, all of it, or a page count that is not the file's leaves the file as it is.
TEST_F(DvqpTiffTest, PagesDeletedLeaveTheOthersInOrder)
{
    auto del = reinterpret_cast<DvqpDeletePageProc>(GetProcAddress(m_module, MAKEINTRESOURCEA(7)));
    ASSERT_NE(del, nullptr);
    // Uncompressed grey pages: the strips are copied as they are whatever their coding, and
    // ImageMagick's one-bit conversion would cost seconds here.
    const std::vector<std::string> plain = {"-colorspace", "gray", "-compress", "none"};
    std::vector<std::string> pages, signatures;
    for (int i = 1; i <= 5; ++i) {
        pages.push_back(page("p" + std::to_string(i) + ".tif", std::to_string(10 + 20 * i), plain));
        signatures.push_back(run({"identify", "-format", "%#", pages.back()}));
    }
    const std::string five = (m_dir / "five.tif").string();
    std::vector<std::string> join = {"tiffcp"};
    join.insert(join.end(), pages.begin(), pages.end());
    join.push_back(five);
    ASSERT_EQ(kv::process::run(join).value_or(-1), 0);
    struct Case {
        const char* name;
        int count, first, last;
        int result;
        std::vector<int> left;  // 1-based source pages that stay
    };
    const Case cases[] = {
        {"middle page", 5, 3, 3, 0, {1, 2, 4, 5}},
        {"first two", 5, 1, 2, 0, {3, 4, 5}},
        {"last page", 5, 5, 5, 0, {1, 2, 3, 4}},
        {"every page", 5, 1, 5, DVQP_ERR_PARAM, {1, 2, 3, 4, 5}},
        {"past the end", 5, 5, 6, DVQP_ERR_PARAM, {1, 2, 3, 4, 5}},
        {"reversed range", 5, 3, 2, DVQP_ERR_PARAM, {1, 2, 3, 4, 5}},
        {"count not the file's", 4, 2, 2, DVQP_ERR_PARAM, {1, 2, 3, 4, 5}},
    };
    for (const Case& c : cases) {
        const std::string target = (m_dir / "t.tif").string();
        fs::copy_file(five, target, fs::copy_options::overwrite_existing);
        char state[kDvqpStateSize];
        ASSERT_EQ(start(state), 0);
        EXPECT_EQ(del(state, target.c_str(), c.count, c.first, c.last), c.result) << c.name;
        EXPECT_EQ(end(state), 0);
        std::string want;
        for (int p : c.left) want += signatures[size_t(p - 1)] + "\n";
        EXPECT_EQ(run({"identify", "-format", "%#\n", target}), want) << c.name;
    }
    size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(m_dir))
        leftovers += e.path().filename().string().starts_with(".");
    EXPECT_EQ(leftovers, 0u);
}

TEST_F(DvqpTiffTest, PagesInsertedAtTheirPositions)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        const char* compression; // as identify names it
    };
    const Case cases[] = {
        {"fax pages", {"-colorspace", "gray", "-depth", "1", "-compress", "Group4"}, "Group4"},
        {"photo pages", {"-type", "TrueColor", "-compress", "JPEG"}, "JPEG"},
    };
    for (const Case& c : cases) {
        const std::string target = page("t.tif", "20", c.options);
        const std::string p1 = page("p1.tif", "50", c.options);
        const std::string p2 = page("p2.tif", "90", c.options);
        const std::string p3 = page("p3.tif", "110", c.options);
        const std::string first = (m_dir / "t0.tif").string();
        fs::copy_file(target, first);
        char state[kDvqpStateSize];
        ASSERT_EQ(start(state), 0) << c.name;
        // Appended in order, as the back end does, then one put in front.
        EXPECT_EQ(insert(state, target.c_str(), p1.c_str(), 1, 0, 0, 1), 0) << c.name;
        EXPECT_EQ(insert(state, target.c_str(), p2.c_str(), 2, 0, 0, 1), 0) << c.name;
        EXPECT_EQ(insert(state, target.c_str(), p3.c_str(), 0, 0, 0, 1), 0) << c.name;
        EXPECT_EQ(end(state), 0) << c.name;

        // Compression and pixel signature of every page of the result, then of the sources in the
        // order the pages must have.
        const std::string got = run({"identify", "-format", "%C %#\n", target, p3, first, p1, p2});
        std::vector<std::string> lines;
        for (size_t at = 0, nl; (nl = got.find('\n', at)) != std::string::npos; at = nl + 1)
            lines.push_back(got.substr(at, nl - at));
        ASSERT_EQ(lines.size(), 8u) << c.name << ": " << got;
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(lines[i], lines[i + 4]) << c.name << " page " << i;
            EXPECT_TRUE(lines[i].starts_with(c.compression)) << c.name << " page " << i << ": " << lines[i];
        }
        EXPECT_NE(run({"tiffinfo", target}).find("Page Number: 3-4"), std::string::npos) << c.name;
        for (const auto& e : fs::directory_iterator(m_dir))
            fs::remove(e.path());
    }
}

TEST_F(DvqpTiffTest, RefusalsLeaveTheTargetAlone)
{
    const std::string target = page("t.tif", "20", {"-colorspace", "gray", "-depth", "1", "-compress", "Group4"});
    const std::string junk = (m_dir / "junk.tif").string();
    std::FILE* f = std::fopen(junk.c_str(), "wb");
    std::fputs("II*\0garbage", f);
    std::fclose(f);
    const auto before = fs::file_size(target);
    char state[kDvqpStateSize] = {};
    struct Case {
        const char* name;
        bool started;
        std::string page;
        int result;
    };
    const Case cases[] = {
        {"no session", false, target, DVQP_ERR_PARAM},
        {"missing page file", true, (m_dir / "none.tif").string(), DVQP_ERR_READ},
        {"damaged page file", true, junk, DVQP_ERR_READ},
    };
    for (const Case& c : cases) {
        if (c.started) {
            ASSERT_EQ(start(state), 0);
        }
        EXPECT_EQ(insert(state, target.c_str(), c.page.c_str(), 1, 0, 0, 1), c.result) << c.name;
        EXPECT_EQ(fs::file_size(target), before) << c.name;
    }
    size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(m_dir))
        leftovers += e.path().filename().string().starts_with(".");
    EXPECT_EQ(leftovers, 0u);
}

} // namespace

namespace {

// A page copied out of a multi-page file keeps its compressed data (pixels and compression equal
// to that page); an existing page file is replaced whole, or kept when the copy fails.
TEST_F(DvqpTiffTest, PageCopiedOutByNumber)
{
    const auto copy = reinterpret_cast<DvqpCopyPageAutoProc>(GetProcAddress(m_module, "Dvqp_tif_CopyPageAuto"));
    ASSERT_NE(copy, nullptr);
    const std::vector<std::string> g4 = {"-colorspace", "gray", "-depth", "1", "-compress", "Group4"};
    const std::string p1 = page("p1.tif", "30", g4), p2 = page("p2.tif", "60", g4), p3 = page("p3.tif", "90", g4);
    const std::string multi = (m_dir / "multi.tif").string();
    ASSERT_EQ(kv::process::run({"tiffcp", p1, p2, p3, multi}).value_or(-1), 0);
    const std::string out = (m_dir / "out_2.tif").string();
    page("out_2.tif", "10", g4); // an older page file in the way
    char state[kDvqpStateSize];
    ASSERT_EQ(start(state), 0);
    EXPECT_EQ(copy(state, multi.c_str(), out.c_str(), 3, 2, 1, 1), 0);
    EXPECT_EQ(run({"identify", "-format", "%C %#\n", out}), run({"identify", "-format", "%C %#\n", p2}));
    const std::string before = run({"identify", "-format", "%#", out});
    struct Case {
        const char* name;
        int pageCount, page, result;
    } cases[] = {{"page 0", 3, 0, DVQP_ERR_PARAM}, {"past the count", 3, 4, DVQP_ERR_PARAM},
                 {"past the file", 0, 7, DVQP_ERR_READ}};
    for (const auto& c : cases)
        EXPECT_EQ(copy(state, multi.c_str(), out.c_str(), c.pageCount, c.page, 1, 1), c.result) << c.name;
    EXPECT_EQ(run({"identify", "-format", "%#", out}), before);
    EXPECT_EQ(end(state), 0);
    EXPECT_EQ(copy(state, multi.c_str(), out.c_str(), 3, 1, 1, 1), DVQP_ERR_PARAM) << "no session";
    for (const auto& e : fs::directory_iterator(m_dir))
        EXPECT_EQ(e.path().filename().string().find(".out_2.tif."), std::string::npos) << "temporary file left";
}


std::vector<uint8_t> bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The compression of each page and its size, as libtiff's own tool names them.
std::string schemes(const fs::path& path)
{
    std::string out;
    std::istringstream info(run({"tiffinfo", path.string()}));
    for (std::string line; std::getline(info, line);) {
        if (line.find("Image Width:") != std::string::npos) out += line.substr(line.find("Image Width:")) + " ";
        if (line.find("Compression Scheme:") != std::string::npos) out += line.substr(line.find(':') + 2) + "\n";
    }
    return out;
}
const std::string kOldPage = "Image Width: 120 Image Length: 80 Old-style JPEG\n";
const std::string kNewPage = "Image Width: 120 Image Length: 80 JPEG\n";

// What a page shows: its pixels against those of the JPEG file it was made of (the pixels that
// differ: a stream copied as it stands decodes to the very same), and how close they are (PSNR in
// dB).
std::string shows(const std::string& tiff, int page, const std::string& jpeg)
{
    return run({"convert", tiff + "[" + std::to_string(page) + "]", jpeg, "-metric", "AE", "-compare", "-format",
                "%[distortion]", "info:"});
}
double closeness(const std::string& tiff, int page, const std::string& jpeg)
{
    const std::string psnr = run({"convert", tiff + "[" + std::to_string(page) + "]", jpeg, "-metric", "PSNR",
                                  "-compare", "-format", "%[distortion]", "info:"});
    return psnr == "inf" ? 1e9 : std::atof(psnr.c_str());
}

// Old-style JPEG pages, which no writer makes any more, are written new-style: compression 7,
// the page's whole stream unchanged in its one strip (its pixels those of the JPEG file), when a
// page is copied out and when the pages around a removed one are written again.
TEST_F(DvqpTiffTest, OldStyleJpegPagesWrittenNewStyle)
{
    const auto copy = reinterpret_cast<DvqpCopyPageAutoProc>(GetProcAddress(m_module, "Dvqp_tif_CopyPageAuto"));
    const auto del = reinterpret_cast<DvqpDeletePageProc>(GetProcAddress(m_module, MAKEINTRESOURCEA(7)));
    ASSERT_TRUE(copy && del);
    struct Picture {
        const char* sampling;
        const char* content;
    } pictures[] = {{"2x2", "gradient:red-blue"}, {"1x1", "plasma:fractal"}, {"2x1", "gradient:yellow-navy"}};
    std::vector<std::vector<uint8_t>> streams;
    std::vector<std::string> jpegs;
    for (const Picture& p : pictures) {
        jpegs.push_back((m_dir / ("p" + std::to_string(jpegs.size() + 1) + ".jpg")).string());
        ASSERT_EQ(kv::process::run({"convert", "-seed", "7", "-size", "120x80", p.content, "-sampling-factor", p.sampling,
                                    "-quality", "85", jpegs.back()}).value_or(-1), 0);
        streams.push_back(bytesOf(jpegs.back()));
    }
    const fs::path old = m_dir / "old.tif";
    std::vector<oldjpeg::Page> pages;
    for (const auto& stream : streams) pages.push_back({stream, 120, 80, 80, oldjpeg::Layout::OneStrip});
    ASSERT_TRUE(oldjpeg::writeFile(old, pages));
    ASSERT_EQ(schemes(old), kOldPage + kOldPage + kOldPage) << "the fixture reads";
    char state[kDvqpStateSize];
    ASSERT_EQ(start(state), 0);
    for (int page : {1, 2, 3}) {
        SCOPED_TRACE("copied out: page " + std::to_string(page));
        const fs::path out = m_dir / ("out_" + std::to_string(page) + ".tif");
        ASSERT_EQ(copy(state, old.c_str(), out.c_str(), 3, page, 1, 1), 0);
        EXPECT_EQ(schemes(out), kNewPage);
        EXPECT_EQ(shows(out.string(), 0, jpegs[size_t(page - 1)]), "0");
        // The stream is the page's, byte for byte: found whole in the new file.
        const auto bytes = bytesOf(out);
        const auto& want = streams[size_t(page - 1)];
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), want.begin(), want.end()), bytes.end());
    }
    const fs::path target = m_dir / "target.tif";
    fs::copy_file(old, target);
    ASSERT_EQ(del(state, target.c_str(), 3, 2, 2), 0);
    EXPECT_EQ(schemes(target), kNewPage + kNewPage);
    EXPECT_EQ(shows(target.string(), 0, jpegs[0]), "0");
    EXPECT_EQ(shows(target.string(), 1, jpegs[2]), "0");
    EXPECT_EQ(end(state), 0);
}

// Old-style pages of several strips, one restart interval each: strips that end at their restart
// markers and strips without markers (read as libtiff reads them) are copied as one stream, their
// pixels those of the JPEG file; strips coded with tables of their own (no stream block) are
// coded again from libtiff's pixels, close to the JPEG file. Every page can be copied out, and
// the pages around a removed one are written again.
TEST_F(DvqpTiffTest, OldStyleJpegPagesOfSeveralStrips)
{
    const auto copy = reinterpret_cast<DvqpCopyPageAutoProc>(GetProcAddress(m_module, "Dvqp_tif_CopyPageAuto"));
    const auto del = reinterpret_cast<DvqpDeletePageProc>(GetProcAddress(m_module, MAKEINTRESOURCEA(7)));
    ASSERT_TRUE(copy && del);
    struct Case {
        const char* content;
        oldjpeg::Layout layout;
        bool copied;  // the stream as stored (else coded again)
    } cases[] = {{"gradient:red-blue", oldjpeg::Layout::RestartStrips, true},
                 {"plasma:fractal", oldjpeg::Layout::BareStrips, true},
                 {"gradient:yellow-navy", oldjpeg::Layout::TableStrips, false}};
    std::vector<oldjpeg::Page> pages;
    std::vector<std::string> jpegs;
    for (const Case& c : cases) {
        const std::string plain = (m_dir / "plain.jpg").string();
        jpegs.push_back((m_dir / ("s" + std::to_string(jpegs.size() + 1) + ".jpg")).string());
        ASSERT_EQ(kv::process::run({"convert", "-seed", "7", "-size", "120x80", c.content, "-sampling-factor", "2x2",
                                    "-quality", "85", plain}).value_or(-1), 0);
        // A restart marker after each row of 16 x 16 blocks: five strips of 16 rows.
        kv::process::StartOptions into;
        into.stdoutPath = jpegs.back();
        ASSERT_EQ(kv::process::run({"jpegtran", "-restart", "1", plain}, into).value_or(-1), 0);
        pages.push_back({bytesOf(jpegs.back()), 120, 80, 16, c.layout});
    }
    const fs::path old = m_dir / "strips.tif";
    ASSERT_TRUE(oldjpeg::writeFile(old, pages));
    ASSERT_EQ(schemes(old), kOldPage + kOldPage + kOldPage) << "the fixture reads";
    char state[kDvqpStateSize];
    ASSERT_EQ(start(state), 0);
    for (int page : {1, 2, 3}) {
        SCOPED_TRACE("copied out: page " + std::to_string(page));
        const Case& c = cases[page - 1];
        const fs::path out = m_dir / ("strips_" + std::to_string(page) + ".tif");
        ASSERT_EQ(copy(state, old.c_str(), out.c_str(), 3, page, 1, 1), 0);
        EXPECT_EQ(schemes(out), kNewPage);
        if (c.copied) EXPECT_EQ(shows(out.string(), 0, jpegs[size_t(page - 1)]), "0");
        else EXPECT_GT(closeness(out.string(), 0, jpegs[size_t(page - 1)]), 35.0);
    }
    // The strips ending at their markers are the JPEG file as it stands.
    const auto bytes = bytesOf(m_dir / "strips_1.tif");
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), pages[0].jpeg.begin(), pages[0].jpeg.end()), bytes.end());

    const fs::path target = m_dir / "target.tif";
    fs::copy_file(old, target);
    ASSERT_EQ(del(state, target.c_str(), 3, 1, 1), 0);
    EXPECT_EQ(schemes(target), kNewPage + kNewPage);
    EXPECT_EQ(shows(target.string(), 0, jpegs[1]), "0");
    EXPECT_GT(closeness(target.string(), 1, jpegs[2]), 35.0);
    EXPECT_EQ(end(state), 0);
}

// A page's annotation block (tag 32932, its marks) goes with the page byte for byte, whichever way
// the page goes over: fax pages with their strips as stored, old-style JPEG pages written
// new-style with their stream, and those coded again. A page copied out keeps it, the pages around
// a removed one keep theirs, and an inserted page brings its own; a page without one gets none.
TEST_F(DvqpTiffTest, AnnotationBlocksStayWithTheirPages)
{
    const auto copy = reinterpret_cast<DvqpCopyPageAutoProc>(GetProcAddress(m_module, "Dvqp_tif_CopyPageAuto"));
    const auto del = reinterpret_cast<DvqpDeletePageProc>(GetProcAddress(m_module, MAKEINTRESOURCEA(7)));
    ASSERT_TRUE(copy && del);
    using tiffannotation::Bytes, tiffannotation::describe, tiffannotation::describeFile;
    const Bytes marks = tiffannotation::sample(700, 3), small = tiffannotation::sample(3, 200), none;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // a three-page file
    };
    const std::vector<std::string> g4 = {"-colorspace", "gray", "-depth", "1", "-compress", "Group4"};
    auto oldStyle = [&](oldjpeg::Layout layout, uint32_t rowsPerStrip) {
        return [&, layout, rowsPerStrip](const fs::path& to) {
            const std::string plain = (m_dir / "plain.jpg").string(), marked = (m_dir / "marked.jpg").string();
            ASSERT_EQ(kv::process::run({"convert", "-size", "120x80", "gradient:red-blue", "-sampling-factor", "2x2",
                                        "-quality", "85", plain}).value_or(-1), 0);
            kv::process::StartOptions into;
            into.stdoutPath = marked;
            ASSERT_EQ(kv::process::run({"jpegtran", "-restart", "1", plain}, into).value_or(-1), 0);
            const oldjpeg::Page page {bytesOf(marked), 120, 80, rowsPerStrip, layout};
            ASSERT_TRUE(oldjpeg::writeFile(to, {page, page, page}));
        };
    };
    const Case cases[] = {
        {"fax pages copied as stored",
         [&](const fs::path& to) {
             const std::string p1 = page("p1.tif", "30", g4), p2 = page("p2.tif", "60", g4);
             const std::string p3 = page("p3.tif", "90", g4);
             ASSERT_EQ(kv::process::run({"tiffcp", p1, p2, p3, to.string()}).value_or(-1), 0);
         }},
        {"old-style pages of one stream", oldStyle(oldjpeg::Layout::OneStrip, 80)},
        {"old-style pages coded again", oldStyle(oldjpeg::Layout::TableStrips, 16)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = m_dir / "source.tif";
        c.make(source);
        tiffannotation::annotate(source.string(), 1, marks);
        tiffannotation::annotate(source.string(), 2, small);
        ASSERT_EQ(describeFile(source.string()), describe({none, marks, small})) << "the fixture";
        char state[kDvqpStateSize];
        ASSERT_EQ(start(state), 0);

        const fs::path out2 = m_dir / "out_2.tif", out1 = m_dir / "out_1.tif";
        ASSERT_EQ(copy(state, source.c_str(), out2.c_str(), 3, 2, 1, 1), 0);
        ASSERT_EQ(copy(state, source.c_str(), out1.c_str(), 3, 1, 1, 1), 0);
        EXPECT_EQ(describeFile(out2.string()), describe({marks})) << "page 2 copied out";
        EXPECT_EQ(describeFile(out1.string()), describe({none})) << "page 1 copied out";

        const fs::path removed = m_dir / "removed.tif";
        fs::copy_file(source, removed);
        ASSERT_EQ(del(state, removed.c_str(), 3, 1, 1), 0);
        EXPECT_EQ(describeFile(removed.string()), describe({marks, small})) << "page 1 removed";

        const fs::path inserted = m_dir / "inserted.tif";
        fs::copy_file(source, inserted);
        ASSERT_EQ(insert(state, inserted.c_str(), out2.c_str(), 0, 0, 0, 1), 0);
        ASSERT_EQ(insert(state, inserted.c_str(), out1.c_str(), 4, 0, 0, 1), 0);
        EXPECT_EQ(describeFile(inserted.string()), describe({marks, none, marks, small, none}))
            << "pages inserted in front and at the end";
        EXPECT_EQ(end(state), 0);
        for (const auto& e : fs::directory_iterator(m_dir))
            fs::remove(e.path());
    }
}

} // namespace

} // namespace dvqptiff_test
