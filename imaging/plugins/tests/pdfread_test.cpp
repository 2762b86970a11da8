// qvimgpdf's read side through its entry, as hosts drive it: identification, page information,
// refusals of damaged files, loads at full and reduced size and of stored data; the module's
// sessions, compression choice and the fax codec's absence.
#include "imaging/plugins/imgentry.h"
#include "imaging/plugins/tests/pdffixtures.h"
#include "imaging/plugins/tests/tiffixtures.h"

#include "imaging/family/Q7RMTPRS/q7rmtprs.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <functional>

namespace pdfread_test {

namespace {

using namespace kvtest;
using namespace kvtest::pdf;

// Initialised before main() starts the tests, so the variable is set before a Session of this file
// is opened. The directory is static so that it outlives the lambda; logText() and clearLog()
// search below it.
const bool g_home = [] {
    static TempDir home;
    setenv("KELVARA_HOME", home.path().c_str(), 1);
    return true;
}();

// One open session of the plug-in. The constructor opens it and the destructor closes it through
// the same entry pointer, so a test can hold sessions of two loaded copies of the module at once.
// The public members keep what the open reported, for the tests to check.
class Session {
public:
    explicit Session(OstrelImageEntryProc entry = &OstrelImageEntry) : entry_(entry)
    {
        IMG_OPENPARAM p{};
        // The open is refused when the caption is empty, so some text has to be there.
        std::strcpy(p.caption, "test");
        ok = entry_(IMG_CMD_OPEN, 0, &p) == 1;
        handle = p.handle;
        available = p.available;
        desc = p.desc;
    }
    ~Session() { entry_(IMG_CMD_CLOSE, handle, nullptr); }
    int call(int command, void* param) { return entry_(command, handle, param); }
    int lastError()
    {
        // Starts at -1 so that a query which writes nothing can't be taken for error 0.
        int32_t code = -1;
        entry_(IMG_CMD_GETLASTERROR, handle, &code);
        return code;
    }
    OstrelImageEntryProc entry_;
    bool ok = false;
    int handle = 0;
    int available = -1;
    IMG_FORMATDESC desc{};
};

// Copies the memory block, frees it and sets the caller's handle to 0, so a second call on the
// same handle yields an empty vector instead of freeing twice. Whole-vector comparisons in the
// tests rely on GlobalSize() giving the exact byte count.
std::vector<uint8_t> takeGlobal(HGLOBAL& h)
{
    std::vector<uint8_t> out;
    if (!h)
        return out;
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    out.assign(p, p + GlobalSize(h));
    GlobalUnlock(h);
    GlobalFree(h);
    h = 0;
    return out;
}

// Text of the first qvimgpdf.log found below the home directory, or an empty string when there is
// none. The log is shared by the tests of a run, so a test that must see just its own entries
// calls clearLog() first.
std::string logText()
{
    for (const auto& e : fs::recursive_directory_iterator(std::getenv("KELVARA_HOME")))
        if (e.path().filename() == "qvimgpdf.log") {
            auto b = readBytes(e.path());
            return {b.begin(), b.end()};
        }
    return {};
}

void clearLog()
{
    for (const auto& e : fs::recursive_directory_iterator(std::getenv("KELVARA_HOME")))
        if (e.path().filename() == "qvimgpdf.log")
            fs::remove(e.path());
}

// The record starts zeroed and at most size - 1 characters are copied, so the path stays
// terminated; a longer one is cut. Fields left at 0 mean a full-size load when the record goes to
// IMG_CMD_OPENFILE.
IMG_PAGEIO pageRecord(const fs::path& path, int page)
{
    IMG_PAGEIO io{};
    std::strncpy(io.path, path.c_str(), sizeof io.path - 1);
    io.page = page;
    return io;
}

// Asks the plug-in whether it claims the file and returns its answer, 10 for its own files and 0
// for others in these tests. The answer is separate from the call's result, which has to be 1 even
// for a file that isn't claimed.
int identify(Session& s, const fs::path& path)
{
    IMG_IDENTIFY id{};
    std::strncpy(id.path, path.c_str(), sizeof id.path - 1);
    const auto bytes = readBytes(path);
    // The head is what the caller has already read of the file. A file shorter than the field
    // leaves the rest zero.
    std::memcpy(id.head, bytes.data(), std::min<std::size_t>(bytes.size(), sizeof id.head));
    // Neither of the expected answers, so a call that leaves the field alone fails the comparison.
    id.answer = -1;
    EXPECT_EQ(s.call(IMG_CMD_CHECKFILE, &id), 1) << "identification always succeeds";
    return id.answer;
}

// Refers into the vector's own storage, so the vector must outlive the reference and hold at least
// a header. A refused load gives an empty vector, which is why the tests assert the result before
// they call this.
const BITMAPINFOHEADER& headerOf(const std::vector<uint8_t>& dib)
{
    return *reinterpret_cast<const BITMAPINFOHEADER*>(dib.data());
}

// MMR data of top-down 1-bit rows (1 = black) from the fax codec.
std::vector<uint8_t> mmr(const std::vector<uint8_t>& rows, int width, int height)
{
    const std::size_t stride = (std::size_t(width) + 7) / 8;
    // The codec gets rows padded to 4 bytes while the caller's are packed to whole bytes: 300
    // pixels take 40 bytes here and 38 in rows. The height must not be 0, since the next line
    // divides by it.
    std::vector<uint8_t> padded(((std::size_t(width) + 31) / 32 * 4) * std::size_t(height));
    const std::size_t pstride = padded.size() / std::size_t(height);
    for (int y = 0; y < height; ++y)
        std::memcpy(&padded[std::size_t(y) * pstride], &rows[std::size_t(y) * stride], stride);
    // Fax coding can make a busy pattern larger than the bitmap, hence room for four times its
    // size and 1024 bytes more. The vector is cut to the length the codec reports.
    std::vector<uint8_t> out(padded.size() * 4 + 1024);
    INT length = 0;
    // Looks for the codec in the directory of the module that holds OstrelImageEntry, not on the
    // library search path. The lookup runs once; a null result is kept too, and then each call
    // adds a failure and returns no data.
    static const EncodeProc encode = [] {
        Dl_info info{};
        dladdr(reinterpret_cast<void*>(&OstrelImageEntry), &info);
        void* m = dlopen((fs::path(info.dli_fname).parent_path() / "Q7RMTPRS.so").c_str(), RTLD_NOW);
        return m ? reinterpret_cast<EncodeProc>(dlsym(m, "Encode")) : nullptr;
    }();
    if (!encode) {
        ADD_FAILURE() << "no fax codec beside the plug-in";
        return {};
    }
    EXPECT_EQ(encode(5, 0, padded.data(), WORD(width), WORD(height), LONG(pstride), out.data(), DWORD(out.size()), &length, nullptr), 0);
    out.resize(std::size_t(length));
    return out;
}

// Makes a gradient with ImageMagick and returns the file's bytes. Grey and colour have different
// names, so one test can keep both in the same directory.
std::vector<uint8_t> jpegFile(const fs::path& dir, int width, int height, bool grey)
{
    const fs::path out = dir / (grey ? "g.jpg" : "c.jpg");
    // Both variants pass the same number of arguments: grey uses the pair -colorspace Gray, and
    // colour fills the two places with -strip, which does no harm when repeated.
    EXPECT_EQ(run({"convert", "-size", std::to_string(width) + "x" + std::to_string(height), "gradient:red-blue",
                   grey ? "-colorspace" : "-strip", grey ? "Gray" : "-strip", out.string()}),
              0);
    return readBytes(out);
}

// ---- the fixture itself ---------------------------------------------------------------------

TEST(Fixture, OnePageFileHasTheWritersBytes)
{
    FixturePage p;
    p.data = {0x0F};
    const auto bytes = makePdf({p});
    // The sum for one page: the table starts at 645 and takes 11 + 7 x 20 = 151 bytes, the trailer
    // up to its closing brackets 128, and the startxref block 23, which makes 947.
    ASSERT_EQ(bytes.size(), 947u);
    const std::string s(bytes.begin(), bytes.end());
    // The catalog, object 2, is the last one before the table: it is 55 bytes long, and 645 - 55 =
    // 590.
    EXPECT_NE(s.find("0000000590 00000 n\r\n"), std::string::npos);
    EXPECT_EQ(s.substr(s.size() - 23), "startxref\r\n645\r\n%%EOF\r\n");
}

// ---- identification -------------------------------------------------------------------------

TEST(Identify, ClaimsOwnFilesOnly)
{
    TempDir dir;
    Session s;
    ASSERT_TRUE(s.ok);
    const auto own = makePdf({plainPage(16, 4, 1, 200)});
    writeBytes(dir / "own.dat", own);
    writeBytes(dir / "own.pdf", own);
    // Starts with the plug-in's own producer text, so it shows that a matching beginning isn't
    // enough.
    FixtureOptions longProducer;
    longProducer.producer = "KvPdfOut 5.5.33 with a long tail";
    writeBytes(dir / "long.pdf", makePdf({plainPage(16, 4, 1, 200)}, longProducer));
    FixtureOptions other;
    other.producer = "Other Writer 1.0";
    writeBytes(dir / "other.pdf", makePdf({plainPage(16, 4, 1, 200)}, other));
    FixtureOptions lf;
    lf.crlf = false;
    writeBytes(dir / "lf.pdf", makePdf({plainPage(16, 4, 1, 200)}, lf));
    std::string size8(own.begin(), own.end());
    // One page gives 6 objects and the free entry, so /Size is 7. The replacement has the same
    // length, which keeps the offsets valid and leaves the wrong count as the single difference.
    size8.replace(size8.find("/Size 7"), 7, "/Size 8");
    writeBytes(dir / "size8.pdf", std::vector<uint8_t>(size8.begin(), size8.end()));
    std::vector<uint8_t> ps(own);
    // Turns the leading %PDF into %!DF; the rest of the file stays as it was.
    ps[1] = '!';
    writeBytes(dir / "ps.pdf", ps);
    ASSERT_EQ(run({"qpdf", "--empty", (dir / "empty.pdf").string()}), 0);
    ASSERT_EQ(run({"pdftocairo", "-pdf", (dir / "own.pdf").string(), (dir / "cairo.pdf").string()}), 0);
    ASSERT_EQ(run({"qpdf", (dir / "own.pdf").string(), (dir / "rewritten.pdf").string()}), 0);

    const struct {
        const char* file;
        int answer;
    } cases[] = {
        {"own.dat", 10},   {"own.pdf", 10},    {"long.pdf", 0},  {"other.pdf", 0},     {"lf.pdf", 0},
        {"size8.pdf", 0},  {"ps.pdf", 0},      {"empty.pdf", 0}, {"cairo.pdf", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(identify(s, dir / c.file), c.answer) << c.file;

    // A file qpdf rewrote keeps our producer, so it may be claimed; reading it must then be
    // refused or give the pixels of the file it came from.
    IMG_PAGEIO io = pageRecord(dir / "rewritten.pdf", 1);
    // Both outcomes pass. An accepted file must report the same header as own.pdf, and a refused
    // one must leave the read error, which has to be fetched before another command on this
    // session.
    if (s.call(IMG_CMD_GETFILEINFO, &io)) {
        IMG_PAGEIO mine = pageRecord(dir / "own.pdf", 1);
        ASSERT_EQ(s.call(IMG_CMD_GETFILEINFO, &mine), 1);
        EXPECT_EQ(std::memcmp(&io.header, &mine.header, sizeof io.header), 0);
    } else {
        EXPECT_EQ(s.lastError(), IMG_ERR_READ);
    }
    // Takes the handle of a refused load, to check below that the refusal handed out no memory.
    // After an accepted load it stays 0.
    HGLOBAL dib = 0;
    {
        IMG_PAGEIO load = pageRecord(dir / "rewritten.pdf", 1);
        const int r = s.call(IMG_CMD_OPENFILE, &load);
        if (r) {
            IMG_PAGEIO mine = pageRecord(dir / "own.pdf", 1);
            ASSERT_EQ(s.call(IMG_CMD_OPENFILE, &mine), 1);
            EXPECT_EQ(takeGlobal(load.dib), takeGlobal(mine.dib));
        } else {
            EXPECT_EQ(s.lastError(), IMG_ERR_READ);
            dib = load.dib;
        }
    }
    EXPECT_EQ(dib, HGLOBAL(0));
}

// The 18-byte file has the right first line but no room for a trailer. Failing to find the
// producer is logged, yet the command itself succeeds with the answer 0.
TEST(Identify, ShortFileLogsPoint03AndSucceeds)
{
    TempDir dir;
    Session s;
    const std::string text = "%PDF-1.2 \r\nshort\r\n";
    writeBytes(dir / "short.pdf", std::vector<uint8_t>(text.begin(), text.end()));
    // An entry left by an earlier test could contain the same text, so the log has to be empty
    // before the call.
    clearLog();
    EXPECT_EQ(identify(s, dir / "short.pdf"), 0);
    const std::string log = logText();
    EXPECT_NE(log.find("GetProducer\r\nPoint03\r\nAppErr=1507\r\n"), std::string::npos) << log;
}

// ---- page information -----------------------------------------------------------------------

TEST(FileInfo, ReportsGeometryResolutionAndCompression)
{
    TempDir dir;
    Session s;
    // Sides in points truncate: 1701 x 72 / 200 = 612, and 1701 x 72 / 612 = 200 again.
    FixturePage wide = plainPage(1701, 200, 1, 200);
    FixturePage fax;
    fax.width = 300;
    fax.height = 300;
    fax.filter = "MMR";
    fax.dpi = 300;
    // 300 pixels need 38 bytes a row, (300 + 7) / 8, so this is 300 equal rows for mmr().
    fax.data = mmr(std::vector<uint8_t>(38 * 300, 0x5A), 300, 300);
    FixturePage jpeg;
    jpeg.width = 150;
    jpeg.height = 150;
    jpeg.bits = 24;
    jpeg.filter = "DCT";
    jpeg.dpi = 150;
    jpeg.data = jpegFile(dir.path(), 150, 150, false);
    writeBytes(dir / "f.pdf", makePdf({wide, fax, jpeg, plainPage(100, 100, 8, 100)}));

    // Pixels per metre are dpi / 0.0254, rounded: 200 gives 7874, 300 gives 11811, 100 gives 3937,
    // and 150 gives 5905.5 and so 5906. The tag comes from the first information command and the
    // kind from the second; for the JPEG page they differ, 6 and 30.
    const struct {
        int page, bits, tag, kind;
        LONG width, ppm;
    } cases[] = {
        {1, 1, 0, 0, 1701, 7874},
        {2, 1, 4, 4, 300, 11811},
        {3, 24, 6, 30, 150, 5906},
        {4, 8, 0, 0, 100, 3937},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page);
        IMG_PAGEIO io = pageRecord(dir / "f.pdf", c.page);
        ASSERT_EQ(s.call(IMG_CMD_GETFILEINFO, &io), 1) << s.lastError();
        EXPECT_EQ(io.totalPages, 4);
        EXPECT_EQ(io.header.biWidth, c.width);
        EXPECT_EQ(io.header.biBitCount, c.bits);
        EXPECT_EQ(io.header.biXPelsPerMeter, c.ppm);
        EXPECT_EQ(io.compressionTag, c.tag);
        // Rows are counted as a DIB has them, padded to 4 bytes, though the PDF stores them
        // packed. Page 1 has (1701 + 31) / 32 * 4 = 216 bytes a row and 43,200 for its 200 rows.
        EXPECT_EQ(io.header.biSizeImage, DWORD((c.bits * c.width + 31) / 32 * 4 * io.header.biHeight));

        IMG_PAGEIO2 p{};
        std::strncpy(p.loadPath, (dir / "f.pdf").c_str(), sizeof p.loadPath - 1);
        p.loadPage = WORD(c.page);
        ASSERT_EQ(s.call(IMG_CMD_GETFILEINFO2, &p), 1);
        EXPECT_EQ(p.loadTotalPages, 4);
        EXPECT_EQ(p.kind, c.kind);
        const int h = int(io.header.biHeight);
        EXPECT_EQ(p.header.biYPelsPerMeter, io.header.biYPelsPerMeter);
        EXPECT_EQ(io.header.biYPelsPerMeter, c.ppm) << h;
    }
}

// Each case damages one thing in a two-page file and names the page to ask for. Damage gives the
// read error, while a page number that is too high in a sound file gives the parameter error, so a
// host can tell the two apart.
TEST(FileInfo, RefusesDamagedFilesWith1507AndPagesBeyondTheCountWith1005)
{
    TempDir dir;
    Session s;
    const auto good = makePdf({plainPage(16, 4, 1, 200), plainPage(16, 4, 8, 200)});
    const std::string g(good.begin(), good.end());
    auto edit = [&](const std::string& from, const std::string& to) {
        std::string t = g;
        // Searches from the end, so where a text occurs more than once the last place is changed.
        // That is the second page's image for /Width, and the case has to ask for page 2.
        const auto at = t.rfind(from);
        EXPECT_NE(at, std::string::npos) << from;
        t.replace(at, from.size(), to);
        return t;
    };
    FixturePage zero = plainPage(16, 4, 1, 200);
    // Zero is taken as a real side and not as "work it out", since makePdf() computes a side just
    // for negative values. The resolution is pixels x 72 / side, which has no value for a side of
    // 0.
    zero.mediaW = 0;
    const auto zeroBox = makePdf({zero});
    const struct {
        const char* name;
        std::string bytes;
        int page;
        int code;
    } cases[] = {
        {"no tail", g.substr(0, g.size() - 30), 1, IMG_ERR_READ},
        {"no /Size in the trailer", edit("/Size 10", "/Sise 10"), 1, IMG_ERR_READ},
        {"xref beyond the file", edit("startxref\r\n", "startxref\r\n9"), 1, IMG_ERR_READ},
        {"no xref entries", edit("00000 n\r\n", "00000 f\r\n"), 1, IMG_ERR_READ},
        {"object beyond the file", edit("0000000011 00000 n", "0999999999 00000 n"), 1, IMG_ERR_READ},
        {"image without /Width", edit("/Width 16\r\n", "/Wxdth 16\r\n"), 2, IMG_ERR_READ},
        {"stream beyond the file", edit("/Length 64\r\n", "/Length 99999\r\n"), 2, IMG_ERR_READ},
        {"MediaBox side 0", std::string(zeroBox.begin(), zeroBox.end()), 1, IMG_ERR_READ},
        {"page beyond the count", g, 3, IMG_ERR_PARAM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(dir / "bad.pdf", std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
        IMG_PAGEIO io = pageRecord(dir / "bad.pdf", c.page);
        EXPECT_EQ(s.call(IMG_CMD_GETFILEINFO, &io), 0);
        EXPECT_EQ(s.lastError(), c.code);
        // The same record goes to the load command, which must refuse the file too and leave the
        // DIB handle at 0.
        io.reductionMode = 0;
        EXPECT_EQ(s.call(IMG_CMD_OPENFILE, &io), 0);
        EXPECT_EQ(io.dib, 0u);
    }
}

// ---- loading --------------------------------------------------------------------------------

struct Loaded {
    // Result of one load, with the DIB copied out of global memory so that nothing is left to
    // free. The vector is empty when the load was refused.
    int result = 0;
    int error = 0;
    std::vector<uint8_t> dib;
};

// Loads one page through IMG_CMD_OPENFILE. Mode 0 is full size; mode 2 applies the step, where -n
// divides each side by 2 to the power n and 0 keeps the size. The error is read straight after the
// load, before another command can replace it.
Loaded load(Session& s, const fs::path& path, int page, int mode, int step)
{
    Loaded l;
    IMG_PAGEIO io = pageRecord(path, page);
    io.reductionMode = mode;
    io.reductionStep = step;
    l.result = s.call(IMG_CMD_OPENFILE, &io);
    l.error = s.lastError();
    l.dib = takeGlobal(io.dib);
    return l;
}

TEST(Load, UncompressedPagesAtFullAndReducedSizes)
{
    TempDir dir;
    Session s;
    FixturePage one = plainPage(1701, 2200, 1, 200);
    // Three rows more than a multiple of 8, to show that the leftover rows are dropped: 2203 / 8 =
    // 275, the same as for page 1.
    FixturePage tall = plainPage(1701, 2203, 1, 200);
    FixturePage colour = plainPage(33, 17, 24, 100);
    writeBytes(dir / "u.pdf", makePdf({one, tall, colour, plainPage(7, 9, 8, 72)}));

    // Full size: the stored rows come back bottom-up, 24-bit as blue-green-red.
    const Loaded full = load(s, dir / "u.pdf", 1, 0, 0);
    ASSERT_EQ(full.result, 1) << full.error;
    const auto& h = headerOf(full.dib);
    EXPECT_EQ(h.biBitCount, 1);
    // The palette follows the 40-byte header. Two entries of 4 bytes put the pixels of a 1-bit DIB
    // at 48, and a 24-bit DIB without a palette has them at 40.
    const auto* pal = reinterpret_cast<const RGBQUAD*>(full.dib.data() + 40);
    EXPECT_EQ(pal[0].rgbRed, 0);
    EXPECT_EQ(pal[1].rgbRed, 255);
    const std::size_t stride = (1701 + 31) / 32 * 4;
    const uint8_t* bits = full.dib.data() + 48;
    // The stored row has 213 bytes and the DIB row 216, so the 3 padding bytes are left out of the
    // comparison. Row 0 of the page is row 2199 in the DIB.
    EXPECT_EQ(0, std::memcmp(bits + 2199 * stride, one.data.data(), 213)) << "top row last";
    const Loaded rgb = load(s, dir / "u.pdf", 3, 0, 0);
    ASSERT_EQ(rgb.result, 1);
    // 33 pixels are 99 bytes, padded to 100, and the top row of 17 is the last in the DIB, so it
    // starts 16 x 100 bytes after the header.
    const uint8_t* px = rgb.dib.data() + 40 + 16 * ((33 * 3 + 3) / 4 * 4);
    EXPECT_EQ(px[0], colour.data[2]);
    EXPECT_EQ(px[2], colour.data[0]);

    const struct {
        int page, step;
        LONG w, h;
        WORD bits;
    } cases[] = {
        {1, -1, 850, 1100, 8}, {1, -2, 425, 550, 8}, {1, -3, 212, 275, 8},
        {2, -3, 212, 275, 8},  {3, -1, 16, 8, 24},
    };
    for (const auto& c : cases) {
        // Label for a failure: page 1 at step -2 shows as 12.
        SCOPED_TRACE(c.page * 10 - c.step);
        const Loaded r = load(s, dir / "u.pdf", c.page, 2, c.step);
        ASSERT_EQ(r.result, 1) << r.error;
        EXPECT_EQ(headerOf(r.dib).biWidth, c.w);
        EXPECT_EQ(headerOf(r.dib).biHeight, c.h);
        EXPECT_EQ(headerOf(r.dib).biBitCount, c.bits);
    }
    EXPECT_EQ(load(s, dir / "u.pdf", 1, 2, -4).error, IMG_ERR_PARAM) << "the PDF plug-in's smallest step is -3";
    // Mode 1 is refused here; the tests load with 0 and 2.
    EXPECT_EQ(load(s, dir / "u.pdf", 1, 1, 0).error, IMG_ERR_PARAM);
    EXPECT_EQ(load(s, dir / "u.pdf", 4, 2, -3).error, IMG_ERR_REDUCTION) << "7 columns reduce to nothing at 1/8";
    // One step less still works: 7 / 4 leaves 1 column and 9 / 4 leaves 2 rows.
    EXPECT_EQ(load(s, dir / "u.pdf", 4, 2, -2).result, 1);
}

// Takes rows through the codec and back: mmr() codes them, the plug-in decodes them, and the bits
// must be those put in. The second page has the same stream with /BlackIs1 set, which shows in the
// palette.
TEST(Load, FaxPagesDecodeWithTheirPalette)
{
    TempDir dir;
    Session s;
    ASSERT_EQ(s.available, 1) << "the fax codec sits beside the plug-in";
    const int w = 100, hgt = 40;
    // 100 pixels take 13 bytes, and the last byte holds 4 pixels and 4 unused bits. The DIB rows
    // below are 16 bytes long.
    std::vector<uint8_t> rows((w + 7) / 8 * hgt);
    for (std::size_t i = 0; i < rows.size(); ++i)
        rows[i] = uint8_t(i * 37 % 251 > 120 ? 0xF0 : 0x0C);
    FixturePage fax;
    fax.width = w;
    fax.height = hgt;
    fax.filter = "MMR";
    fax.data = mmr(rows, w, hgt);
    // Copied after the data is set, so both pages carry the same coded stream.
    FixturePage inverted = fax;
    inverted.blackIs1 = true;
    writeBytes(dir / "m.pdf", makePdf({fax, inverted}));

    const Loaded full = load(s, dir / "m.pdf", 1, 0, 0);
    ASSERT_EQ(full.result, 1) << full.error;
    const auto* pal = reinterpret_cast<const RGBQUAD*>(full.dib.data() + 40);
    EXPECT_EQ(pal[0].rgbBlue, 0);
    EXPECT_EQ(pal[1].rgbBlue, 255);
    const std::size_t stride = (w + 31) / 32 * 4;
    for (int y = 0; y < hgt; ++y)
        ASSERT_EQ(0, std::memcmp(full.dib.data() + 48 + std::size_t(hgt - 1 - y) * stride, &rows[std::size_t(y) * 13], 12)) << y;
    const Loaded white = load(s, dir / "m.pdf", 2, 0, 0);
    ASSERT_EQ(white.result, 1);
    EXPECT_EQ(reinterpret_cast<const RGBQUAD*>(white.dib.data() + 40)[0].rgbBlue, 255);
    const Loaded quarter = load(s, dir / "m.pdf", 1, 2, -2);
    ASSERT_EQ(quarter.result, 1);
    EXPECT_EQ(headerOf(quarter.dib).biWidth, 25);
    EXPECT_EQ(headerOf(quarter.dib).biHeight, 10);
    EXPECT_EQ(headerOf(quarter.dib).biBitCount, 8);

    // Stored data: exactly the stream bytes, and the /BlackIs1 palette.
    IMG_PAGEIO2 p{};
    std::strncpy(p.loadPath, (dir / "m.pdf").c_str(), sizeof p.loadPath - 1);
    p.loadPage = 2;
    p.flags = IMG_LOAD_RAW;
    ASSERT_EQ(s.call(IMG_CMD_OPENFILE2, &p), 1) << s.lastError();
    EXPECT_EQ(p.kind, IMG_KIND_MMR);
    EXPECT_EQ(p.rawSize, fax.data.size());
    // takeGlobal() also frees the block, so this has to stay after the other uses of p.raw.
    EXPECT_EQ(takeGlobal(p.raw), fax.data);
    EXPECT_EQ(p.palette[0].rgbRed, 255);
    EXPECT_EQ(p.palette[1].rgbRed, 0);
}

// Here reduced sizes depend on the page's colours, unlike the plain division for uncompressed
// pages, so the expected sizes can't be carried over from one kind to the other.
TEST(Load, JpegPagesAtTheDecodersSizesAndStoredData)
{
    TempDir dir;
    Session s;
    FixturePage colour;
    colour.width = 101;
    colour.height = 77;
    colour.bits = 24;
    colour.filter = "DCT";
    colour.data = jpegFile(dir.path(), 101, 77, false);
    FixturePage grey = colour;
    grey.bits = 8;
    grey.data = jpegFile(dir.path(), 101, 77, true);
    writeBytes(dir / "j.pdf", makePdf({colour, grey, plainPage(16, 16, 8, 72)}));

    const struct {
        int page, step;
        LONG w, h;
        WORD bits;
    } cases[] = {
        {1, 0, 101, 77, 24}, {1, -1, 51, 39, 24}, {1, -2, 26, 20, 24}, {1, -3, 13, 10, 24},
        {2, 0, 101, 77, 8},  {2, -1, 50, 38, 24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.page * 10 - c.step);
        const Loaded r = load(s, dir / "j.pdf", c.page, 2, c.step);
        ASSERT_EQ(r.result, 1) << r.error;
        EXPECT_EQ(headerOf(r.dib).biWidth, c.w);
        EXPECT_EQ(headerOf(r.dib).biHeight, c.h);
        EXPECT_EQ(headerOf(r.dib).biBitCount, c.bits);
    }
    const Loaded full = load(s, dir / "j.pdf", 1, 0, 0);
    writeBytes(dir / "c2.jpg", colour.data);
    // The same JPEG bytes decoded by ImageMagick serve as the reference. Decoders may round
    // differently, so the test asks for at least 40 dB and not for equal pixels.
    EXPECT_GE(psnr(dibRgb(full.dib), magickRgb(dir / "c2.jpg")), 40.0);

    IMG_PAGEIO2 p{};
    std::strncpy(p.loadPath, (dir / "j.pdf").c_str(), sizeof p.loadPath - 1);
    p.loadPage = 1;
    p.flags = IMG_LOAD_RAW;
    ASSERT_EQ(s.call(IMG_CMD_OPENFILE2, &p), 1);
    EXPECT_EQ(p.kind, IMG_KIND_JPEG);
    EXPECT_EQ(takeGlobal(p.raw), colour.data);

    // Uncompressed pages have no stored data to hand out: 0 without a record.
    clearLog();
    // Reuses the record: takeGlobal() has set p.raw to 0, so a value found there afterwards would
    // come from this call.
    p.loadPage = 3;
    EXPECT_EQ(s.call(IMG_CMD_OPENFILE2, &p), 0);
    EXPECT_EQ(p.raw, 0u);
    EXPECT_EQ(logText(), "");
}

// ---- the module -----------------------------------------------------------------------------

TEST(Module, SessionsVersionKindsAndBadHandles)
{
    Session s;
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.desc.formatId, 50);
    EXPECT_EQ(s.desc.minReduction, -3);
    EXPECT_STREQ(s.desc.extensions[0], "pdf");
    EXPECT_EQ(s.desc.compression[0], 40);
    EXPECT_EQ(s.desc.compression[1], 63);

    int32_t v[4] = {};
    ASSERT_EQ(s.call(IMG_CMD_GETVERSION, v), 1);
    // The first three numbers are those in the producer text that makePdf() writes by default.
    EXPECT_EQ(std::vector<int32_t>(v, v + 4), (std::vector<int32_t>{5, 5, 33, 1}));

    IMG_SUPPORTKIND k{};
    ASSERT_EQ(s.call(IMG_CMD_GETSUPPORTKIND, &k), 1);
    EXPECT_EQ(k.loadCount, 5);
    EXPECT_EQ(std::vector<int32_t>(k.saveKinds, k.saveKinds + 5), (std::vector<int32_t>{0, 1, 3, 4, 30}));

    // A zeroed record has an empty caption, which is enough to refuse the open. With a caption
    // set, the value 2 for errorDisplay is the reason left.
    IMG_OPENPARAM bad{};
    EXPECT_EQ(OstrelImageEntry(IMG_CMD_OPEN, 0, &bad), 0) << "empty caption";
    std::strcpy(bad.caption, "x");
    bad.errorDisplay = 2;
    EXPECT_EQ(OstrelImageEntry(IMG_CMD_OPEN, 0, &bad), 0);

    // A bad handle leaves the previous call's session alone.
    IMG_PAGEIO io = pageRecord("/nonexistent/x.pdf", 1);
    // The file doesn't exist, so this leaves IMG_ERR_OPEN in the session. The call with handle 999
    // fails too but must not replace that error; its own code, 1001, shows up in the log.
    EXPECT_EQ(s.call(IMG_CMD_GETFILEINFO, &io), 0);
    EXPECT_EQ(OstrelImageEntry(IMG_CMD_GETFILEINFO, 999, &io), 0);
    EXPECT_EQ(s.lastError(), IMG_ERR_OPEN);
    EXPECT_NE(logText().find("OstrelImageEntry\r\nPoint01\r\nAppErr=1001"), std::string::npos);
    // A missing parameter and an unknown command are told apart: the first gives the parameter
    // error, the second the function error.
    EXPECT_EQ(s.call(IMG_CMD_GETVERSION, nullptr), 0);
    EXPECT_EQ(s.lastError(), IMG_ERR_PARAM);
    EXPECT_EQ(s.call(77, &io), 0);
    EXPECT_EQ(s.lastError(), IMG_ERR_FUNCTION);
}

// Checks the choice of three codes as it works with mode 1, where no window is opened. A refused
// choice leaves the parameter error and an accepted one resets the session's error to 0.
TEST(Module, CompressionChoiceWithoutDialog)
{
    Session s;
    const struct {
        int mode, count;
        std::array<int, 3> codes;
        int result, error;
    } cases[] = {
        {1, 0, {0, 0, 0}, 1, 0},
        {0, 0, {0, 0, 0}, 0, IMG_ERR_PARAM},
        {1, 2, {40, 63, 63}, 0, IMG_ERR_PARAM},
        {1, 3, {50, 63, 63}, 0, IMG_ERR_PARAM},
        {1, 3, {40, 10, 80}, 0, IMG_ERR_PARAM},
        {1, 3, {20, 61, 10}, 1, 0},
    };
    for (const auto& c : cases) {
        IMG_COMPPARAM p{};
        p.mode = c.mode;
        p.desc.compressionCount = c.count;
        for (int i = 0; i < 3; ++i)
            p.desc.compression[i] = c.codes[std::size_t(i)];
        EXPECT_EQ(s.call(IMG_CMD_GETPARAMETER, &p), c.result);
        EXPECT_EQ(s.lastError(), c.error);
        if (c.result) {
            EXPECT_EQ(p.desc.compressionCount, 3);
            const std::array<int, 3> want = c.count ? c.codes : std::array<int, 3>{40, 63, 63};
            for (int i = 0; i < 3; ++i)
                EXPECT_EQ(p.desc.compression[i], want[std::size_t(i)]);
        }
    }
}

// Copies just the plug-in into an empty directory, so the codec it looks for beside itself isn't
// there. The open must still work and report the lack through available.
TEST(Module, WithoutTheFaxCodecTheSessionIsNotAvailable)
{
    TempDir dir;
    Dl_info info{};
    ASSERT_NE(dladdr(reinterpret_cast<void*>(&OstrelImageEntry), &info), 0);
    fs::copy_file(info.dli_fname, dir / "qvimgpdf.so");
    // Another path and another file make the loader map a second instance with its own static
    // data, and RTLD_LOCAL keeps its symbols out of later lookups.
    void* copy = dlopen((dir / "qvimgpdf.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(copy, nullptr) << dlerror();
    // The entry has to come from the copy's handle; naming OstrelImageEntry directly would reach
    // the instance already loaded.
    auto entry = reinterpret_cast<OstrelImageEntryProc>(dlsym(copy, "OstrelImageEntry"));
    ASSERT_NE(entry, nullptr);
    {
        // The inner block closes this session before the next one opens.
        Session lonely(entry);
        EXPECT_TRUE(lonely.ok) << "the open still succeeds";
        EXPECT_EQ(lonely.available, 0);
    }
    // The first instance must still find its codec after the copy has failed to find one.
    Session beside;
    EXPECT_EQ(beside.available, 1);
}

} // namespace

// ---- round trips through the plug-in's own writer ---------------------------------------------

namespace roundtrip {

// Copies the bytes into a new global block, which the caller must free. The lock is released
// before the handle goes to the plug-in.
HGLOBAL toGlobal(const std::vector<uint8_t>& bytes)
{
    HGLOBAL h = GlobalAlloc(GHND, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// Writes one page with the plug-in and returns the command's result. The block still belongs to
// the caller after the call, so it is freed here on success and on failure; the error stays in the
// session for lastError().
int save(Session& s, const fs::path& path, int page, const std::vector<uint8_t>& dib, std::array<int, 3> codes)
{
    IMG_PAGEIO io = pageRecord(path, page);
    io.dib = toGlobal(dib);
    // The page number is also the new total: page 1 starts a file and a higher number appends to
    // it, so pages have to be saved in order.
    io.totalPages = page;
    io.compressionCount = 3;
    for (int i = 0; i < 3; ++i)
        io.compression[i] = codes[std::size_t(i)];
    const int r = s.call(IMG_CMD_SAVEFILE, &io);
    GlobalFree(io.dib);
    return r;
}

} // namespace roundtrip

TEST(RoundTrip, PagesWrittenByThePluginReadBackUnchanged)
{
    TempDir dir;
    Session s;
    ASSERT_EQ(s.available, 1);
    const fs::path file = dir / "rt.pdf";
    const auto mono = samplePicture(1701, 220, 1);
    const auto grey = samplePicture(300, 200, 8);
    std::vector<uint32_t> greyRamp(256);
    // Multiplying by 0x010101 copies the value into red, green and blue: 0x80 becomes 0x808080.
    for (uint32_t i = 0; i < 256; ++i)
        greyRamp[i] = i * 0x010101u;
    const struct {
        const char* name;
        std::vector<uint8_t> dib;
        std::array<int, 3> codes;
        int tag;
    } pages[] = {
        {"1701 pixels, 200 dpi, none", makeDib(1701, 220, 1, mono, {0x000000, 0xFFFFFF}, 7874), {10, 10, 10}, 0},
        {"MMR", makeDib(1701, 220, 1, mono, {0x000000, 0xFFFFFF}, 7874), {40, 10, 10}, 4},
        {"8-bit grey", makeDib(300, 200, 8, grey, greyRamp, 7874), {10, 10, 10}, 0},
    };
    int n = 0;
    for (const auto& p : pages) {
        SCOPED_TRACE(p.name);
        // The pages go into one file, each appended to the last, so from the second on this also
        // tests reading a file that has been extended.
        ASSERT_EQ(roundtrip::save(s, file, ++n, p.dib, p.codes), 1) << s.lastError();
        IMG_PAGEIO io = pageRecord(file, n);
        ASSERT_EQ(s.call(IMG_CMD_GETFILEINFO, &io), 1) << s.lastError();
        EXPECT_EQ(io.totalPages, n);
        EXPECT_EQ(io.compressionTag, p.tag);
        EXPECT_EQ(io.header.biXPelsPerMeter, 7874) << "200 dpi";
        const Loaded l = load(s, file, n, 0, 0);
        ASSERT_EQ(l.result, 1) << l.error;
        // The whole DIB is compared, so header, both resolutions, palette and row padding must
        // survive as well as the pixels.
        EXPECT_EQ(l.dib, p.dib);
    }
    std::string out;
    // qpdf returns 0 only when it has neither errors nor warnings, so the structure left by two
    // appends is checked by an independent reader.
    EXPECT_EQ(run({"qpdf", "--check", file.string()}, &out), 0) << out;
    EXPECT_EQ(identify(s, file), 10);
}

// The writer reports 1601 (with the sum as ApiErr) and the command 1508 after it, so the session
// and the log end with 1508; the writer's own tests read the 1601.
TEST(RoundTrip, AppendBeyondTheSizeLimitIsRefused)
{
    TempDir dir;
    Session s;
    const fs::path file = dir / "big.pdf";
    // 64 pixels are 8 bytes a row, and 200 rows make the 1,600 bytes that are added to the file's
    // size below.
    const auto mono = samplePicture(64, 200, 1);
    const auto dib = makeDib(64, 200, 1, mono, {0x000000, 0xFFFFFF}, 7874);
    ASSERT_EQ(roundtrip::save(s, file, 1, dib, {10, 10, 10}), 1);
    // A sparse file just under the limit: the page's 1,600-byte image would pass it.
    fs::resize_file(file, 999999000);
    clearLog();
    EXPECT_EQ(roundtrip::save(s, file, 2, dib, {10, 10, 10}), 0);
    EXPECT_EQ(fs::file_size(file), 999999000u) << "the file is untouched";
    EXPECT_EQ(s.lastError(), IMG_ERR_WRITE);
}

// The tests' files and the plug-in's writer agree byte for byte (apart from the creation date),
// so what the reader is tested on is what the plug-in writes.
TEST(Fixture, MatchesThePluginsWriter)
{
    TempDir dir;
    Session s;
    const std::vector<uint8_t> row = {0x0F};
    // One row of 8 pixels at 2835 pixels per metre, which is 72 dpi, matches the defaults of
    // FixturePage, so both sides describe the same page.
    ASSERT_EQ(roundtrip::save(s, dir / "w.pdf", 1, makeDib(8, 1, 1, row, {0x000000, 0xFFFFFF}, 2835), {10, 10, 10}), 1);
    auto written = readBytes(dir / "w.pdf");
    FixturePage p;
    p.data = {0x0F};
    const auto fixture = makePdf({p});
    ASSERT_EQ(written.size(), fixture.size());
    const std::string w(written.begin(), written.end());
    const std::size_t date = w.find("(D:");
    ASSERT_NE(date, std::string::npos);
    // The date is "(D:" and 14 digits, 17 characters, and sits at the same place in both files,
    // whose sizes were found equal above. Everything else must match, the /ID included.
    std::copy_n(fixture.begin() + std::ptrdiff_t(date), 17, written.begin() + std::ptrdiff_t(date));
    EXPECT_EQ(written, fixture);
}

} // namespace pdfread_test

namespace pdfread_test {

namespace {

// Flate data in stored blocks: valid for any reader of /FlateDecode, made without a library.
std::vector<uint8_t> storedFlate(const std::vector<uint8_t>& data)
{
    // The two-byte zlib header: deflate with a 32 KB window, and a value divisible by 31 as the
    // format demands.
    std::vector<uint8_t> out = {0x78, 0x01};
    std::size_t at = 0;
    // A stored block holds at most 65,535 bytes, so 70,000 would be split into 65,535 and 4,465.
    // The loop runs at least once, because even empty data needs a final block.
    do {
        const std::size_t n = std::min<std::size_t>(data.size() - at, 65535);
        // Block header: the byte is 1 on the last block, then come the length and its complement,
        // low byte first.
        out.push_back(at + n == data.size() ? 1 : 0);
        out.push_back(uint8_t(n));
        out.push_back(uint8_t(n >> 8));
        out.push_back(uint8_t(~n));
        out.push_back(uint8_t(~n >> 8));
        out.insert(out.end(), data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + n));
        at += n;
    } while (at < data.size());
    // Adler-32 of the unpacked data, written high byte first unlike the block lengths. The 128
    // bytes of the grey page thus become 2 + 5 + 128 + 4 = 139.
    uint32_t a = 1, b = 0;
    for (const uint8_t c : data) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    const uint32_t adler = b << 16 | a;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(uint8_t(adler >> shift));
    return out;
}

// Inserts a line after the image object's /Name line, or replaces one text with another.
std::function<void(std::string&)> addLine(std::string line)
{
    return [line](std::string& t) {
        const std::size_t name = t.find("/Name /im");
        // Inserts after the line end, so the new key gets a line of its own. makePdf() writes a
        // /Name line for each image, so the search finds one.
        t.insert(t.find("\r\n", name) + 2, line + "\r\n");
    };
}
std::function<void(std::string&)> replace(std::string from, std::string to)
{
    // Holds copies of both texts, because the function runs later, inside makePdf(). Only the
    // first match is replaced.
    return [from, to](std::string& t) {
        const std::size_t at = t.find(from);
        // Leaves just this lambda: makePdf() goes on with the unchanged text, and the test is
        // marked as failed.
        ASSERT_NE(at, std::string::npos) << from;
        t.replace(at, from.size(), to);
    };
}

// What one command gave, in a form that can be compared between two files.
struct Outcome {
    int result = 0;
    int error = 0;
    std::vector<uint8_t> bytes; // the DIB, or the stored data, or the header of an information call
};

// Commands 7, 8, 10 and 11 (a DIB, then stored data) on page 1.
std::vector<Outcome> everyCommand(Session& s, const fs::path& file)
{
    std::vector<Outcome> out;
    auto headerBytes = [](const BITMAPINFOHEADER& h) {
        const auto* p = reinterpret_cast<const uint8_t*>(&h);
        return std::vector<uint8_t>(p, p + sizeof h);
    };
    {
        IMG_PAGEIO io = pageRecord(file, 1);
        // The values in braces are evaluated from left to right, so the error is read after the
        // call it belongs to.
        Outcome o{s.call(IMG_CMD_GETFILEINFO, &io), s.lastError(), {}};
        if (o.result)
            o.bytes = headerBytes(io.header);
        out.push_back(o);
    }
    {
        const Loaded l = load(s, file, 1, 0, 0);
        out.push_back({l.result, l.result ? 0 : l.error, l.dib});
    }
    // Flags 0 stands for the information command, the others for a load. The outcomes are
    // therefore, in order: information, DIB, second information, second DIB, stored data.
    for (const WORD flags : {WORD(0), IMG_LOAD_DIB, IMG_LOAD_RAW}) {
        IMG_PAGEIO2 p{};
        std::strncpy(p.loadPath, file.c_str(), sizeof p.loadPath - 1);
        p.loadPage = 1;
        p.flags = flags;
        Outcome o;
        o.result = s.call(flags ? IMG_CMD_OPENFILE2 : IMG_CMD_GETFILEINFO2, &p);
        o.error = o.result ? 0 : s.lastError();
        if (o.result)
            o.bytes = flags == 0 ? headerBytes(p.header) : flags == IMG_LOAD_DIB ? takeGlobal(p.dib) : takeGlobal(p.raw);
        // Frees whatever the call handed out and wasn't taken above; a handle already taken is 0,
        // and nothing happens.
        takeGlobal(p.dib);
        takeGlobal(p.raw);
        out.push_back(o);
    }
    return out;
}

} // namespace

// Files other programs made, and files of ours whose image another program changed: every read
// command refuses them with 1507 or gives what the source file gives, and an append through the
// plug-in fails with 1508 and leaves the file byte for byte.
TEST(Foreign, EveryCommandRefusesOrReadsTheSourceAndAppendsLeaveTheFile)
{
    TempDir dir;
    Session s;
    ASSERT_EQ(s.available, 1);
    const FixturePage grey = plainPage(16, 8, 8, 72);
    FixturePage fax;
    fax.width = 64;
    fax.height = 16;
    fax.filter = "MMR";
    fax.data = mmr(samplePicture(64, 16, 1), 64, 16);
    writeBytes(dir / "grey.pdf", makePdf({grey}));
    writeBytes(dir / "fax.pdf", makePdf({fax}));
    writeBytes(dir / "mono.pdf", makePdf({plainPage(64, 16, 1, 72)}));

    struct Row {
        std::string file;
        std::string source; // the own file whose reading a claimed file must give
    };
    std::vector<Row> rows;

    // Other writers.
    std::string pgm = "P5\n16 8\n255\n";
    pgm.append(grey.data.begin(), grey.data.end());
    writeBytes(dir / "grey.pgm", std::span(reinterpret_cast<const uint8_t*>(pgm.data()), pgm.size()));
    ASSERT_EQ(run({"convert", (dir / "grey.pgm").string(), (dir / "grey.png").string()}), 0);
    ASSERT_EQ(run({"img2pdf", (dir / "grey.png").string(), "-o", (dir / "img2pdf.pdf").string()}), 0);
    rows.push_back({"img2pdf.pdf", "grey.pdf"});
    ASSERT_EQ(run({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                   "-sOutputFile=" + (dir / "gs.pdf").string(), (dir / "grey.pdf").string()}),
              0);
    rows.push_back({"gs.pdf", "grey.pdf"});
    for (const char* own : {"grey", "fax"}) {
        const std::string in = (dir / (std::string(own) + ".pdf")).string();
        ASSERT_EQ(run({"qpdf", in, (dir / (std::string(own) + "-qpdf.pdf")).string()}), 0);
        ASSERT_EQ(run({"qpdf", "--qdf", in, (dir / (std::string(own) + "-qdf.pdf")).string()}), 0);
        rows.push_back({std::string(own) + "-qpdf.pdf", std::string(own) + ".pdf"});
        rows.push_back({std::string(own) + "-qdf.pdf", std::string(own) + ".pdf"});
    }
    if (fs::exists("/usr/bin/soffice") || fs::exists("/usr/local/bin/soffice")) {
        // The word processor is what the installed office has; its export of a short text.
        const std::string text = "Kelvara\n";
        writeBytes(dir / "note.txt", std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        // A profile inside the test's directory keeps the run apart from the user's own office
        // settings.
        const std::string profile = "-env:UserInstallation=file://" + (dir / "lo").string();
        ASSERT_EQ(run({"soffice", profile, "--headless", "--convert-to", "pdf", "--outdir", (dir / "lo-out").string(),
                       (dir / "note.txt").string()}),
                  0);
        ASSERT_TRUE(fs::exists(dir / "lo-out" / "note.pdf"));
        fs::rename(dir / "lo-out" / "note.pdf", dir / "soffice.pdf");
        // The text has nothing in common with grey.pdf, so in effect this row demands a refusal.
        rows.push_back({"soffice.pdf", "grey.pdf"});
    } else {
        std::printf("LibreOffice is not installed: its row is left out\n");
    }

    // Our own files with the image changed by hand.
    struct Edit {
        const char* name;
        FixturePage page;
        const char* source;
    };
    std::vector<Edit> edits;
    auto edited = [&](const char* name, FixturePage p, std::function<void(std::string&)> edit, const char* source) {
        p.editDict = std::move(edit);
        edits.push_back({name, std::move(p), source});
    };
    FixturePage flate = grey;
    flate.data = storedFlate(grey.data);
    // /Length counts the packed data, as makePdf() takes it from p.data, so the file is consistent
    // and just the filter is foreign.
    edited("flate.pdf", flate, addLine("/Filter /FlateDecode"), "grey.pdf");
    FixturePage hex = grey;
    hex.data.clear();
    // Two digits a byte, high half first, then ">" as the end mark: 128 bytes become 257.
    for (const uint8_t c : grey.data)
        for (const char d : {"0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 15]})
            hex.data.push_back(uint8_t(d));
    hex.data.push_back('>');
    edited("asciihex.pdf", hex, addLine("/Filter /ASCIIHexDecode"), "grey.pdf");
    FixturePage cmyk = grey;
    cmyk.data.assign(grey.data.size() * 4, 0x40);
    edited("cmyk.pdf", cmyk, replace("/DeviceGray", "/DeviceCMYK"), "grey.pdf");
    // Samples are cut to 0 and 1, and the table maps them to FF and 00. A reader that ignored it
    // would return nearly black pixels that don't match the source.
    FixturePage indexed = grey;
    for (auto& c : indexed.data)
        c &= 1;
    edited("indexed.pdf", indexed, replace("/DeviceGray", "[ /Indexed /DeviceGray 1 <FF00> ]"), "grey.pdf");
    // Object 3 is the page tree, so the reference leads to an existing object that isn't a colour
    // profile.
    edited("icc.pdf", grey, replace("/ColorSpace /DeviceGray", "/ColorSpace [ /ICCBased 3 0 R ]"), "grey.pdf");
    FixturePage wide = grey;
    wide.data.clear();
    // Doubling each byte gives the 16-bit sample with the same brightness: 0x40 becomes 0x4040.
    for (const uint8_t c : grey.data)
        wide.data.insert(wide.data.end(), {c, c});
    edited("16bit.pdf", wide, replace("/BitsPerComponent 8", "/BitsPerComponent 16"), "grey.pdf");
    // For grey, [0 1] is the default and changes nothing, so reading this file as its source is as
    // right as refusing it. The [ 1 0 ] of the next row inverts the picture.
    edited("decode01.pdf", plainPage(64, 16, 1, 72), addLine("/Decode [0 1]"), "mono.pdf");
    edited("decode10.pdf", grey, addLine("/Decode [ 1 0 ]"), "grey.pdf");
    edited("faxdecode.pdf", fax, replace("/Decode [ 1 0 ]", "/Decode [0 1]"), "fax.pdf");
    edited("faxrgb.pdf", fax, replace("/DeviceGray", "/DeviceRGB"), "fax.pdf");
    // Puts two keys on one line and repeats /Height on the next, which tests a reader that expects
    // one key a line.
    edited("twokeys.pdf", grey, replace("/Width 16\r\n/Height 8", "/Width 16 /Height 8\r\n/Height 8"), "grey.pdf");
    edited("mask.pdf", grey, addLine("/SMask 3 0 R"), "grey.pdf");
    for (const auto& e : edits) {
        writeBytes(dir / e.name, makePdf({e.page}));
        rows.push_back({e.name, e.source});
    }

    for (const Row& r : rows) {
        SCOPED_TRACE(r.file);
        const fs::path file = dir / r.file;
        const auto before = readBytes(file);
        // Read again for each row from the own file, which must still have its single page at this
        // point.
        const auto reference = everyCommand(s, dir / r.source);
        const auto got = everyCommand(s, file);
        ASSERT_EQ(got.size(), reference.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            SCOPED_TRACE(i);
            if (got[i].result) {
                EXPECT_EQ(got[i].bytes, reference[i].bytes) << "a claimed file reads as its source";
            } else if (reference[i].result) {
                EXPECT_EQ(got[i].error, IMG_ERR_READ);
            }
        }
        const std::vector<uint8_t> page2 = makeDib(8, 1, 1, std::vector<uint8_t>{0x0F}, {0x000000, 0xFFFFFF}, 2835);
        // The append is tried even on files whose reading was accepted, and it must be refused for
        // them too.
        EXPECT_EQ(roundtrip::save(s, file, 2, page2, {10, 10, 10}), 0);
        EXPECT_EQ(s.lastError(), IMG_ERR_WRITE);
        EXPECT_EQ(readBytes(file), before) << "an append leaves another program's file as it was";
    }
    // The own files themselves read and take a second page.
    for (const char* own : {"grey.pdf", "fax.pdf"}) {
        const auto got = everyCommand(s, dir / own);
        // The first four outcomes only: the fifth is stored data, which the uncompressed grey page
        // doesn't have.
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(got[i].result, 1) << own << " " << i << " " << got[i].error;
        EXPECT_EQ(roundtrip::save(s, dir / own, 2, makeDib(8, 1, 1, std::vector<uint8_t>{0x0F}, {0x000000, 0xFFFFFF}, 2835),
                                  {10, 10, 10}),
                  1)
            << own << " " << s.lastError();
    }
}

} // namespace pdfread_test
