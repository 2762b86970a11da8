// The page editing exports of qvimgpdf, run through the plug-in's own entry as the suite runs
// them: page order checked with pdfinfo, structure with qpdf, stored data byte for byte.
#include "imaging/plugins/imgentry.h"
#include "imaging/plugins/qvimgpdf/pdfedit.h"
#include "imaging/plugins/tests/tiffixtures.h"
#include "imaging/service/common/errorlog.h"

#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace pdfedit_test {

extern "C" int Dvqp_pdf_DeletePage(const char* pdfPath, int firstPage, int lastPage);
extern "C" int Dvqp_pdf_InsertPage(const char* dstPdf, const char* srcPdf, int atPage, int firstPage, int lastPage);

namespace {

using namespace kvtest;


const bool g_home = [] {
    static TempDir home;
    setenv("KELVARA_HOME", home.path().c_str(), 1);
    return true;
}();

// One session of the plug-in for the whole run: the exports report into the current handle.
int session()
{
    static const int handle = [] {
        IMG_OPENPARAM p{};
        std::strcpy(p.caption, "test");
        return OstrelImageEntry(IMG_CMD_OPEN, 0, &p) == 1 ? p.handle : 0;
    }();
    return handle;
}

int lastError()
{
    int32_t code = -1;
    OstrelImageEntry(IMG_CMD_GETLASTERROR, session(), &code);
    return code;
}

// The exports' last refusal as the plug-in stored and logged it: "code function point".
std::string refusal()
{
    std::ifstream in(kv::imgcommon::logPath("qvimgpdf"), std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.empty() || line.back() != '\r' ? line : line.substr(0, line.size() - 1));
    if (lines.size() < 3)
        return {};
    return std::to_string(lastError()) + " " + lines[1] + " " + lines[2];
}

void clearRefusal()
{
    std::error_code ec;
    std::filesystem::remove(kv::imgcommon::logPath("qvimgpdf"), ec);
}

HGLOBAL toGlobal(std::span<const uint8_t> bytes)
{
    HGLOBAL h = GlobalAlloc(GHND, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

std::string squeeze(std::string s)
{
    s.erase(std::unique(s.begin(), s.end(), [](char a, char b) { return a == ' ' && b == ' '; }), s.end());
    return s;
}

// Page widths in points (72 dpi pages: one point a pixel), in page order.
std::vector<int> pageWidths(const fs::path& file)
{
    std::string info;
    if (run({"pdfinfo", "-f", "1", "-l", "99", file.string()}, &info) != 0)
        return {};
    std::vector<int> widths;
    info = squeeze(info);
    for (std::size_t at = info.find("\nPage "); at != std::string::npos; at = info.find("\nPage ", at + 1)) {
        const std::size_t size = info.find(" size: ", at);
        if (size < info.find('\n', at + 1))
            widths.push_back(std::atoi(info.c_str() + size + 7));
    }
    return widths;
}

// A page whose width identifies it: 1-bit MMR, 8-bit grey uncompressed or 24-bit JPEG by kind.
void savePage(const fs::path& file, int page, int width, int kind)
{
    const int bits = kind == 0 ? 1 : kind == 1 ? 8 : 24;
    std::vector<uint32_t> pal;
    if (bits == 1)
        pal = {0xFFFFFF, 0};
    if (bits == 8)
        for (uint32_t i = 0; i < 256; ++i)
            pal.push_back(i * 0x010101u);
    IMG_PAGEIO io{};
    std::strcpy(io.path, file.c_str());
    io.page = page;
    io.totalPages = page;
    io.dib = toGlobal(makeDib(uint32_t(width), 24, bits, samplePicture(uint32_t(width), 24, bits), pal, 2835));
    io.compressionCount = 3;
    io.compression[0] = 40;
    io.compression[1] = 10;
    io.compression[2] = 62;
    ASSERT_EQ(OstrelImageEntry(IMG_CMD_SAVEFILE, session(), &io), 1) << lastError();
    GlobalFree(io.dib);
}

// widths[i] pages, kinds cycling MMR, grey, JPEG.
fs::path makeFile(const TempDir& dir, const std::string& name, const std::vector<int>& widths)
{
    const fs::path file = dir / name;
    for (std::size_t i = 0; i < widths.size(); ++i)
        savePage(file, int(i) + 1, widths[i], int(i % 3));
    return file;
}

std::string text(const fs::path& p)
{
    const auto b = readBytes(p);
    return std::string(b.begin(), b.end());
}

std::string firstStream(const std::string& pdf)
{
    const auto a = pdf.find("stream\r\n"), b = pdf.find("\r\nendstream");
    return pdf.substr(a, b - a);
}

void expectClean(const fs::path& file, std::size_t pages)
{
    std::string out;
    EXPECT_EQ(run({"qpdf", "--check", file.string()}, &out, true), 0) << out;
    EXPECT_NE(text(file).find("/Size " + std::to_string(3 * pages + 4) + "\r\n"), std::string::npos);
    // Only the edited files remain: no temporary file is left beside them.
    for (const auto& e : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(e.path().extension(), ".pdf") << e.path();
}

TEST(PdfEdit, DeletePageTwoOfThree)
{
    ASSERT_NE(session(), 0);
    TempDir dir;
    const fs::path file = makeFile(dir, "d.pdf", {40, 48, 56});
    const std::string mmr = firstStream(text(file));
    ASSERT_EQ(Dvqp_pdf_DeletePage(file.c_str(), 2, 2), 1) << lastError();
    EXPECT_EQ(pageWidths(file), (std::vector<int>{40, 56}));
    expectClean(file, 2);
    EXPECT_EQ(firstStream(text(file)), mmr) << "stored MMR data changed";
}

TEST(PdfEdit, RangesOutsideTheFileAreRefused)
{
    ASSERT_NE(session(), 0);
    TempDir dir;
    const fs::path file = makeFile(dir, "r.pdf", {40, 48, 56});
    const auto before = readBytes(file);
    struct Case {
        int first, last;
        const char* point;
    } cases[] = {{3, 2, "Point3"}, {1, 4, "Point2"}, {4, 4, "Point1"}, {1, 3, "Point4"}};
    for (const auto& c : cases) {
        clearRefusal();
        EXPECT_EQ(Dvqp_pdf_DeletePage(file.c_str(), c.first, c.last), 0) << c.first << ".." << c.last;
        EXPECT_EQ(refusal(), std::string("1590 Dvqp_pdf_DeletePage ") + c.point) << c.first << ".." << c.last;
        EXPECT_EQ(readBytes(file), before) << c.first << ".." << c.last;
    }
    const fs::path src = makeFile(dir, "s.pdf", {64});
    EXPECT_EQ(Dvqp_pdf_InsertPage(file.c_str(), src.c_str(), 4, 1, 1), 0);
    EXPECT_EQ(refusal(), "1590 Dvqp_pdf_InsertPage Point1");
    EXPECT_EQ(readBytes(file), before);
    // A source range outside the one-page source, or reversed, inserts nothing: refused before
    // anything is rebuilt, so a replace by insert-then-delete stops there.
    const struct {
        int first, last;
    } sources[] = {{2, 2}, {1, 2}, {2, 1}, {-1, 1}};
    for (const auto& c : sources) {
        clearRefusal();
        EXPECT_EQ(Dvqp_pdf_InsertPage(file.c_str(), src.c_str(), 1, c.first, c.last), 0) << c.first << ".." << c.last;
        EXPECT_EQ(refusal(), "1590 Dvqp_pdf_InsertPage Point4") << c.first << ".." << c.last;
        EXPECT_EQ(readBytes(file), before) << c.first << ".." << c.last;
    }
    // A file that cannot be read is no edit either.
    EXPECT_EQ(Dvqp_pdf_DeletePage((dir / "missing.pdf").c_str(), 1, 1), 0);
    EXPECT_EQ(readBytes(file), before);
}

TEST(PdfEdit, InsertPages)
{
    ASSERT_NE(session(), 0);
    struct Case {
        const char* name;
        int atPage, firstPage, lastPage;
        std::vector<int> expected;
    } cases[] = {
        {"at 2", 2, 1, 1, {40, 64, 48, 56}},
        {"at 1", 1, 2, 2, {72, 40, 48, 56}},
        {"at 0 appends", 0, 1, 1, {40, 48, 56, 64}},
        {"first 0 takes all", 2, 0, 1, {40, 64, 72, 48, 56}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const fs::path dst = makeFile(dir, "dst.pdf", {40, 48, 56});
        const fs::path src = makeFile(dir, "src.pdf", {64, 72});
        const std::string mmr = firstStream(text(dst));
        ASSERT_EQ(Dvqp_pdf_InsertPage(dst.c_str(), src.c_str(), c.atPage, c.firstPage, c.lastPage), 1)
            << c.name << " " << lastError();
        EXPECT_EQ(pageWidths(dst), c.expected) << c.name;
        expectClean(dst, c.expected.size());
        const std::string rebuilt = text(dst);
        if (c.atPage != 1) {
            EXPECT_EQ(firstStream(rebuilt), mmr) << c.name;
        }
        // The source's first page is MMR data without /BlackIs1; no page takes another's marking.
        EXPECT_EQ(rebuilt.find("/BlackIs1"), std::string::npos) << c.name;
    }
}

// The rebuild's choices seen through recording commands: a page whose stored data command 12
// cannot write goes through a bitmap, and each page carries only its own /BlackIs1 palette.
TEST(PdfEdit, RebuildChoosesPerPage)
{
    TempDir dir;
    const fs::path dst = dir / "dst.pdf", src = dir / "src.pdf";
    writeBytes(dst, std::vector<uint8_t>{1});
    writeBytes(src, std::vector<uint8_t>{2});
    struct Page {
        WORD kind;
        bool whiteFirst;
    };
    // dst: MMR with white-first palette, MH with EOLs (kind 2), plain MMR; src: MMR, no palette.
    const std::vector<Page> dstPages{{IMG_KIND_MMR, true}, {IMG_KIND_CCITT_RLE, false}, {IMG_KIND_MMR, false}};
    const std::vector<Page> srcPages{{IMG_KIND_MMR, false}};
    std::vector<std::string> saved;
    kv::pdf::PageCommands cmd;
    auto pagesOf = [&](const IMG_PAGEIO2& r) -> const std::vector<Page>& {
        return std::string(r.loadPath) == dst.string() ? dstPages : srcPages;
    };
    cmd.getFileInfo2 = [&](IMG_PAGEIO2& r) {
        const auto& pages = pagesOf(r);
        r.loadTotalPages = WORD(pages.size());
        r.kind = pages[r.loadPage - 1].kind;
        r.header = BITMAPINFOHEADER{40, 16, 16, 1, 1, 0, 0, 2835, 2835, 0, 0};
        return 1;
    };
    cmd.openFile2 = [&](IMG_PAGEIO2& r) {
        const Page& p = pagesOf(r)[r.loadPage - 1];
        if (r.flags == IMG_LOAD_RAW) {
            r.raw = GlobalAlloc(GHND, 8);
            r.rawSize = 8;
            if (p.whiteFirst) {
                r.palette[0] = RGBQUAD{255, 255, 255, 0};
                r.palette[1] = RGBQUAD{0, 0, 0, 0};
            }
        } else {
            r.dib = GlobalAlloc(GHND, 40 + 8 + 64);
        }
        return 1;
    };
    cmd.saveFile2 = [&](IMG_PAGEIO2& r) {
        saved.push_back(std::string(r.flags == IMG_SAVE_RAW ? "raw" : "dib") + (r.palette[0].rgbRed ? "+white" : "") +
                        " n" + std::to_string(r.savePage));
        writeBytes(r.savePath, std::vector<uint8_t>{uint8_t(r.savePage)});
        return 1;
    };
    cmd.report = [](int, const char*, const char*, int) {};

    ASSERT_EQ(kv::pdf::insertPages(cmd, dst.c_str(), src.c_str(), 2, 1, 1), 1);
    EXPECT_EQ(saved, (std::vector<std::string>{"raw+white n1", "raw n2", "dib n3", "raw n4"}));
    EXPECT_EQ(readBytes(dst), std::vector<uint8_t>{4});

    // A failing page leaves the edited file and no temporary file.
    saved.clear();
    cmd.saveFile2 = [&](IMG_PAGEIO2& r) { return r.savePage < 2 ? (writeBytes(r.savePath, std::vector<uint8_t>{9}), 1) : 0; };
    EXPECT_EQ(kv::pdf::deletePages(cmd, dst.c_str(), 1, 1), 0);
    EXPECT_EQ(readBytes(dst), std::vector<uint8_t>{4});
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

} // namespace

} // namespace pdfedit_test
