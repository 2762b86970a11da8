// DvqpTiff loaded by name as the virtual printer back end loads it: pages inserted at positions,
// checked with libtiff's and ImageMagick's own tools (page count, order, pixels, compression).
#include "companions/DvqpTiff/dvqptiff.h"

#include "platform/com/module.h"
#include "platform/process/process.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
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


// Old-style JPEG pages (compression 6), as other programs write them: the stream up to its scan
// behind JPEGInterchangeFormat, the scan in the page's one strip. One page per JPEG file given.
std::vector<uint8_t> oldStyleJpegFile(const std::vector<std::vector<uint8_t>>& streams, uint32_t width, uint32_t height)
{
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put32 = [](std::vector<uint8_t>& v, size_t at, uint32_t x) {
        for (int i = 0; i < 4; ++i) v[at + size_t(i)] = uint8_t(x >> (8 * i));
    };
    for (size_t k = 0; k < streams.size(); ++k) {
        const std::vector<uint8_t>& stream = streams[k];
        size_t sos = 2;
        while (sos + 4 <= stream.size() && !(stream[sos] == 0xFF && stream[sos + 1] == 0xDA))
            sos += 2 + (size_t(stream[sos + 2]) << 8 | stream[sos + 3]);
        EXPECT_LT(sos + 4, stream.size()) << "the stream has a scan";
        struct Field {
            uint16_t tag, type;
            uint32_t count, value;
        };
        const uint32_t ifd = uint32_t(b.size());
        std::vector<Field> fields = {{254, 4, 1, 2}, {256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 3, 0},
                                     {259, 3, 1, 6}, {262, 3, 1, 6}, {273, 4, 1, 0}, {277, 3, 1, 3},
                                     {278, 4, 1, height}, {279, 4, 1, uint32_t(stream.size() - sos)}, {284, 3, 1, 1},
                                     {297, 3, 2, uint32_t(k) | uint32_t(streams.size()) << 16}, {512, 3, 1, 1},
                                     {513, 4, 1, 0}, {514, 4, 1, uint32_t(sos)}};
        const uint32_t bitsAt = ifd + uint32_t(2 + 12 * fields.size() + 4);
        const uint32_t blockAt = bitsAt + 6, scanAt = blockAt + uint32_t(sos);
        b.push_back(uint8_t(fields.size()));
        b.push_back(0);
        for (Field f : fields) {
            f.value = f.tag == 258 ? bitsAt : f.tag == 273 ? scanAt : f.tag == 513 ? blockAt : f.value;
            const uint8_t e[12] = {uint8_t(f.tag), uint8_t(f.tag >> 8), uint8_t(f.type), 0, uint8_t(f.count), 0, 0, 0,
                                   uint8_t(f.value), uint8_t(f.value >> 8), uint8_t(f.value >> 16), uint8_t(f.value >> 24)};
            b.insert(b.end(), e, e + 12);
        }
        const size_t next = b.size();
        b.insert(b.end(), {0, 0, 0, 0, 8, 0, 8, 0, 8, 0});
        b.insert(b.end(), stream.begin(), stream.end());
        if (b.size() % 2) b.push_back(0);
        if (k + 1 < streams.size()) put32(b, next, uint32_t(b.size()));
    }
    return b;
}

std::vector<uint8_t> bytesOf(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
    {
        const auto file = oldStyleJpegFile(streams, 120, 80);
        std::ofstream(old, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    }
    // The compression of each page and its size, as libtiff's own tool names them.
    auto schemes = [&](const fs::path& path) {
        std::string out;
        std::istringstream info(run({"tiffinfo", path.string()}));
        for (std::string line; std::getline(info, line);) {
            if (line.find("Image Width:") != std::string::npos) out += line.substr(line.find("Image Width:")) + " ";
            if (line.find("Compression Scheme:") != std::string::npos) out += line.substr(line.find(':') + 2) + "\n";
        }
        return out;
    };
    const std::string oldPage = "Image Width: 120 Image Length: 80 Old-style JPEG\n";
    const std::string newPage = "Image Width: 120 Image Length: 80 JPEG\n";
    ASSERT_EQ(schemes(old), oldPage + oldPage + oldPage) << "the fixture reads";
    // What a page shows: its pixels against those of the JPEG file it was made of.
    auto shows = [&](const std::string& tiff, int page, const std::string& jpeg) {
        return run({"convert", tiff + "[" + std::to_string(page) + "]", jpeg, "-fuzz", "2%", "-metric", "AE", "-compare",
                    "-format", "%[distortion]", "info:"});
    };
    char state[kDvqpStateSize];
    ASSERT_EQ(start(state), 0);
    for (int page : {1, 2, 3}) {
        SCOPED_TRACE("copied out: page " + std::to_string(page));
        const fs::path out = m_dir / ("out_" + std::to_string(page) + ".tif");
        ASSERT_EQ(copy(state, old.c_str(), out.c_str(), 3, page, 1, 1), 0);
        EXPECT_EQ(schemes(out), newPage);
        EXPECT_EQ(shows(out.string(), 0, jpegs[size_t(page - 1)]), "0");
        // The stream is the page's, byte for byte: found whole in the new file.
        const auto bytes = bytesOf(out);
        const auto& want = streams[size_t(page - 1)];
        EXPECT_NE(std::search(bytes.begin(), bytes.end(), want.begin(), want.end()), bytes.end());
    }
    const fs::path target = m_dir / "target.tif";
    fs::copy_file(old, target);
    ASSERT_EQ(del(state, target.c_str(), 3, 2, 2), 0);
    EXPECT_EQ(schemes(target), newPage + newPage);
    EXPECT_EQ(shows(target.string(), 0, jpegs[0]), "0");
    EXPECT_EQ(shows(target.string(), 1, jpegs[2]), "0");
    EXPECT_EQ(end(state), 0);
}

} // namespace

} // namespace dvqptiff_test
