// The card image container reader and the card database conversion.

#include "card/maintenance/ccmd/cardimage.h"
#include "card/maintenance/ccmd/q7rmccmd.h"
#include "card/maintenance/tests/maintfixture.h"
#include "imaging/container/kvformat.h"
#include "platform/base/wintypes.h"
#include "platform/dao/dao.h"

#include <gtest/gtest.h>
#include <tiffio.h>

namespace q7rmccmd_test {

using namespace mainttest;
using kv::ccmd::CardImageFile;

namespace {

// Pixel (x, y) of a DIB (top-down coordinates) as 0/1 for black/white-ness of bilevel pages
// (1 = black) or the blue byte otherwise.
int dibPixel(const std::vector<uint8_t>& header, const std::vector<uint8_t>& pixels, int x, int y)
{
    const auto& h = *reinterpret_cast<const BITMAPINFOHEADER*>(header.data());
    // DIB rows are padded to four bytes: 50 pixels at 1 bit take (50+31)/32*4 = 8 bytes, and 30
    // pixels at 24 bits take 92.
    const std::size_t stride = (std::size_t(h.biWidth) * h.biBitCount + 31) / 32 * 4;
    // Rows are stored bottom-up, so y = 0 is the last row in memory. This relies on a positive
    // biHeight.
    const uint8_t* row = pixels.data() + stride * std::size_t(h.biHeight - 1 - y);
    if (h.biBitCount == 1) {
        const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
        // The palette follows the 40-byte header. Going through it makes the answer independent of
        // which bit value the reader uses for black.
        const auto* pal = reinterpret_cast<const RGBQUAD*>(header.data() + 40);
        return pal[bit].rgbRed == 0 ? 1 : 0;
    }
    return h.biBitCount == 8 ? row[x] : row[3 * x];
}

// The status is copied before closing, and the close also follows a failed open.
int16_t openStatus(const fs::path& path)
{
    CardImageFile f;
    kv::ccmd::OpenCardImageFile(f, path.string());
    const int16_t s = f.status;
    kv::ccmd::CloseCardImageFile(f);
    return s;
}

} // namespace

// Each case changes one thing in an otherwise readable container and expects a particular status.
// Name and header faults give -4, block faults -5, an empty file -1, a truncated header -2 and a
// missing file -6.
TEST(CardImageReader, RefusesWhatItDoesNotRead)
{
    Scratch s;
    using namespace kv::kvp;
    const Bytes page = imageBlock(1, Page{});
    // The header is taken by value, so appending blocks to it touches no other case.
    auto with = [&](Bytes header, std::vector<Bytes> blocks) {
        for (auto& b : blocks)
            header.insert(header.end(), b.begin(), b.end());
        return header;
    };
    // Used with a total of 2 and current page 2: the page number is in range, but its one block is
    // deleted, so opening must fail.
    Bytes deletedOnly = imageBlock(2, Page{});
    deletedOnly[kBlkStatus] = kStatusDeleted;
    Bytes deletedPage0 = imageBlock(1, Page{});
    deletedPage0[kBlkStatus] = kStatusDeleted;
    putWord(deletedPage0.data() + kBlkPage, 0);
    // Page 7 lies far above the total of 1, yet a deleted block with that number must not stop the
    // file from opening. It is placed before the live page, so the reader has to step over it.
    Bytes deletedHighPage = imageBlock(7, Page{});
    deletedHighPage[kBlkStatus] = kStatusDeleted;
    // The last case cuts 5 bytes off the block while its size field still gives the full length,
    // so the block claims more than the file holds.
    struct Case {
        const char* name;
        const char* file;
        Bytes bytes;
        int16_t status;
    } cases[] = {
        {"upper-case extension", "A.KIM", with(containerHeader(1, 1, 1), {page}), 0},
        {"tif extension", "a.tif", with(containerHeader(1, 1, 1), {page}), -4},
        {"converted level 2", "a.kim", with(containerHeader(2, 1, 1), {page}), -4},
        {"no pages", "a.kim", with(containerHeader(1, 0, 1), {page}), -4},
        {"1000 pages", "a.kim", with(containerHeader(1, 1000, 1), {page}), -4},
        {"current page 0", "a.kim", with(containerHeader(1, 1, 0), {page}), -4},
        {"current page above total", "a.kim", with(containerHeader(1, 1, 2), {page}), -4},
        {"current page only deleted", "a.kim", with(containerHeader(1, 2, 2), {page, deletedOnly}), -5},
        {"deleted block of page 0", "a.kim", with(containerHeader(1, 1, 1), {page, deletedPage0}), -5},
        {"deleted block above total passes", "a.kim", with(containerHeader(1, 1, 1), {deletedHighPage, page}), 0},
        {"empty file", "a.kim", {}, -1},
        {"short header", "a.kim", Bytes(60, 1), -2},
        {"block past the end", "a.kim", with(containerHeader(1, 1, 1), {Bytes(page.begin(), page.end() - 5)}), -5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path p = s.file(c.file);
        writeBytes(p, c.bytes);
        EXPECT_EQ(openStatus(p), c.status);
        fs::remove(p);
    }
    EXPECT_EQ(openStatus(s.file("missing.kim")), -6);
}

TEST(CardImageReader, StopsTheWalkAfterTwiceTheTotalLiveBlocks)
{
    Scratch s;
    // 3 pages and 7 live blocks: the seventh (a broken one) is never looked at.
    Bytes file = containerHeader(1, 3, 1);
    // The page numbers run 1, 2, 3, 1, 2, 3, which gives exactly 2 * 3 = 6 live blocks. It also
    // shows that repeated page numbers don't prevent opening.
    for (int i = 0; i < 6; ++i) {
        const Bytes b = imageBlock(uint16_t(i % 3 + 1), Page{});
        file.insert(file.end(), b.begin(), b.end());
    }
    // These 16 bytes don't form a proper block, so a walk that went on to them would be expected
    // to end in an error rather than status 0.
    Bytes broken(16, 0x77);
    file.insert(file.end(), broken.begin(), broken.end());
    writeBytes(s.file("seven.kim"), file);
    EXPECT_EQ(openStatus(s.file("seven.kim")), 0);
}

TEST(CardImageReader, ReadsPagesUpright)
{
    Scratch s;
    // The page size is that of the stored picture. The quarter-turn cases store 40x64 and must
    // come out as 64x40; their last value is 3 because 64 rows at 200 dpi are 0.32 inch, or about
    // 3 tenths. The 50x33 page covers a width that doesn't fill its last byte.
    struct Case {
        const char* name;
        Page page;
    } cases[] = {
        {"bilevel, white 0", Page{64, 40, 1, 0}},
        {"bilevel, black 0", Page{50, 33, 0, 0}},
        {"256 grey", Page{30, 20, 3, 0}},
        {"full colour", Page{30, 20, 4, 0}},
        {"half turn", Page{64, 40, 1, 2}},
        {"quarter turn clockwise", Page{40, 64, 1, 3, 200, 3}},
        {"quarter turn counter-clockwise", Page{40, 64, 1, 1, 200, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeKim(s.file("p.kim"), {c.page});
        CardImageFile f;
        // The open call returns 1 for success, whereas the status field uses 0 for it.
        ASSERT_EQ(kv::ccmd::OpenCardImageFile(f, s.file("p.kim").string()), 1);
        std::vector<uint8_t> header, pixels;
        ASSERT_EQ(kv::ccmd::ReadCardImagePage(f, 1, header, pixels), 1);
        const auto& h = *reinterpret_cast<const BITMAPINFOHEADER*>(header.data());
        const Page& p = c.page;
        const auto stored = pagePicture(p);
        const bool quarter = p.rotation == 1 || p.rotation == 3;
        ASSERT_EQ(uint32_t(h.biWidth), quarter ? p.height : p.width);
        ASSERT_EQ(uint32_t(h.biHeight), quarter ? p.width : p.height);
        // The stored horizontal axis is checked, which is the vertical one after a quarter turn.
        // The DIB holds pixels per metre, so 200 dpi is about 7874 there and has to convert back
        // to 200.
        EXPECT_EQ(kv::ccmd::dpiOfPpm(quarter ? h.biYPelsPerMeter : h.biXPelsPerMeter), 200);
        // Where stored pixel (sx, sy) must appear in the upright page.
        for (uint32_t sy = 0; sy < p.height; ++sy)
            for (uint32_t sx = 0; sx < p.width; ++sx) {
                int x = int(sx), y = int(sy);
                if (p.rotation == 2) {
                    // For a 64x40 page, stored (0,0) lands at (63,39).
                    x = int(p.width - 1 - sx);
                    y = int(p.height - 1 - sy);
                } else if (p.rotation == 3) {   // stored turned clockwise: turn back
                    // For a 40x64 page, stored (0,0) lands at (0,39) and stored (39,0) at (0,0).
                    x = int(sy);
                    y = int(p.width - 1 - sx);
                } else if (p.rotation == 1) {
                    // The opposite turn sends stored (0,0) of a 40x64 page to (63,0) and stored
                    // (39,0) to (63,39).
                    x = int(p.height - 1 - sy);
                    y = int(sx);
                }
                const uint8_t want = stored[std::size_t(sy) * p.width + sx];
                // ASSERT ends the test at the first wrong pixel instead of reporting thousands,
                // and the message gives its stored position.
                ASSERT_EQ(dibPixel(header, pixels, x, y), int(want)) << sx << "," << sy;
            }
        kv::ccmd::CloseCardImageFile(f);
    }
}

TEST(CardImageReader, RefusesAColourPageOfTheWrongSize)
{
    Scratch s;
    Bytes file = containerHeader(1, 1, 1);
    Bytes b = imageBlock(1, Page{30, 20, 3, 0});
    // Only the stated image size shrinks, by 32 bytes, the length of one 30-pixel row in an 8-bit
    // DIB. The block size still matches the file, so opening succeeds and the mismatch comes out
    // when the page is read.
    kv::kvp::putDword(b.data() + kv::kvp::kImgSize2, kv::kvp::getDword(b.data() + kv::kvp::kImgSize2) - 32);
    file.insert(file.end(), b.begin(), b.end());
    writeBytes(s.file("c.kim"), file);
    CardImageFile f;
    ASSERT_EQ(kv::ccmd::OpenCardImageFile(f, s.file("c.kim").string()), 1);
    std::vector<uint8_t> header, pixels;
    EXPECT_EQ(kv::ccmd::ReadCardImagePage(f, 1, header, pixels), 0);
    EXPECT_EQ(f.status, -5);
    // A refused page must leave both buffers empty, so a caller never sees a half-filled picture.
    EXPECT_TRUE(header.empty() && pixels.empty());
}

// ---- The conversion ----

namespace {

// Everything except the page count describes the first page. A count of 0 means the file couldn't
// be opened, and an empty topRow that the first line couldn't be read.
struct TiffFacts {
    int pages = 0;
    uint16_t compression = 0;
    float xres = 0, yres = 0;
    uint32_t width = 0, height = 0;
    std::vector<int> topRow;   // 1 = black
};

TiffFacts readTiff(const fs::path& path)
{
    TiffFacts f;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return f;
    // An opened TIFF already stands on its first directory, so that one is counted before the next
    // is asked for.
    do {
        ++f.pages;
    } while (TIFFReadDirectory(t));
    // Counting has moved past the first page, so the reader is set back before any tag is read.
    TIFFSetDirectory(t, 0);
    uint16_t photometric = 0;
    TIFFGetField(t, TIFFTAG_COMPRESSION, &f.compression);
    TIFFGetField(t, TIFFTAG_XRESOLUTION, &f.xres);
    TIFFGetField(t, TIFFTAG_YRESOLUTION, &f.yres);
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &f.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &f.height);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    std::vector<uint8_t> row(TIFFScanlineSize(t));
    if (TIFFReadScanline(t, row.data(), 0) == 1)
        for (uint32_t x = 0; x < f.width; ++x) {
            const int bit = (row[x >> 3] >> (7 - (x & 7))) & 1;
            // With MINISWHITE a set bit is black; otherwise the bit is inverted, so 1 means black
            // either way.
            f.topRow.push_back(photometric == PHOTOMETRIC_MINISWHITE ? bit : 1 - bit);
        }
    TIFFClose(t);
    return f;
}

} // namespace

TEST(KpcDbConvCtrl, ConvertsContainersToSinglePageG4Tiffs)
{
    Scratch s;
    const fs::path db = s.file("kvcard.mdb");
    // Each card stands for one outcome. An entry in another letter case finds its file and takes
    // the stem as it is on disk, abc.kim becoming ABC.tif. A missing container turns the field to
    // Null. A TIFF name, a Null, a name with a folder part and an unreadable container stay as
    // they were.
    makeCardDb(db, {{1, "abc.kim"}, {2, "gone.kim"}, {3, "3.tif"}, {4, std::nullopt}, {5, "../out.kim"},
                    {6, "three.kim"}, {7, "broken.kim"}});
    Page p{64, 40, 1, 0, 200, 2};
    writeKim(s.file("ABC.KIM"), {p});
    // The first page differs from the other two in size and resolution, so the 32 pixels and 300
    // dpi checked below prove which page was kept.
    writeKim(s.file("THREE.KIM"), {Page{32, 16, 1, 0, 300, 1}, p, p});
    writeBytes(s.file("3.tif"), Bytes{1, 2, 3});
    writeBytes(s.file("BROKEN.KIM"), containerHeader(1, 1, 1));   // a header and no page
    fs::create_directories(s.path / "sub");
    writeKim(s.path / "out.kim", {p});

    // The answer is 0 although one container is broken and another missing: single cards don't
    // fail the whole run.
    ASSERT_EQ(KpcDbConvCtrl(db.c_str()), 0);

    const auto fields = imageFields(db);
    const std::vector<std::optional<std::string>> want = {"ABC.tif",   std::nullopt, "3.tif",     std::nullopt,
                                                          "../out.kim", "THREE.tif", "broken.kim"};
    EXPECT_EQ(fields, want);
    // The containers that became TIFFs are gone; the others stay.
    EXPECT_FALSE(fs::exists(s.file("ABC.KIM")));
    EXPECT_FALSE(fs::exists(s.file("THREE.KIM")));
    EXPECT_TRUE(fs::exists(s.file("BROKEN.KIM")));
    EXPECT_TRUE(fs::exists(s.path / "out.kim"));
    EXPECT_FALSE(fs::exists(s.file("GONE.tif")));

    const TiffFacts abc = readTiff(s.file("ABC.tif"));
    EXPECT_EQ(abc.pages, 1);
    EXPECT_EQ(abc.compression, COMPRESSION_CCITTFAX4);
    EXPECT_EQ(abc.width, 64u);
    EXPECT_EQ(abc.height, 40u);
    EXPECT_FLOAT_EQ(abc.xres, 200);
    EXPECT_FLOAT_EQ(abc.yres, 200);
    EXPECT_EQ(abc.topRow, std::vector<int>(64, 1));   // the stripe along the top edge, upright

    const TiffFacts three = readTiff(s.file("THREE.tif"));
    EXPECT_EQ(three.pages, 1);
    EXPECT_EQ(three.width, 32u);
    EXPECT_FLOAT_EQ(three.xres, 300);

    // tiffinfo agrees on the coding and the resolution.
    const std::string info = run({"tiffinfo", s.file("ABC.tif").string()});
    EXPECT_NE(info.find("CCITT Group 4"), std::string::npos) << info;
    EXPECT_NE(info.find("Resolution: 200, 200"), std::string::npos) << info;
    // And sqlite3 reads the fields as the layer does.
    const std::string dump = run({"sqlite3", db.string(), "SELECT quote(\"ｲﾒｰｼﾞ\") FROM \"名刺ﾃﾞｰﾀ\" ORDER BY \"名刺ID\";"});
    // quote() puts text in quotes and prints a Null as bare NULL, so the two can't be confused. If
    // the tool can't be started, run returns an empty string and the comparison fails.
    EXPECT_EQ(dump, "'ABC.tif'\nNULL\n'3.tif'\nNULL\n'../out.kim'\n'THREE.tif'\n'broken.kim'\n");

    // A second call changes nothing.
    const auto before = run({"sqlite3", db.string(), ".dump"});
    // broken.kim is still in the table, so this call meets an unconverted container again and must
    // leave it alone. The full dumps are compared, which covers all rows and not just the image
    // field.
    ASSERT_EQ(KpcDbConvCtrl(db.c_str()), 0);
    EXPECT_EQ(run({"sqlite3", db.string(), ".dump"}), before);
}

TEST(KpcDbConvCtrl, AnswersForBadCallsAndBusyDatabases)
{
    Scratch s;
    EXPECT_EQ(KpcDbConvCtrl(nullptr), -1);
    EXPECT_EQ(KpcDbConvCtrl(""), -1);
    EXPECT_GT(KpcDbConvCtrl(s.file("none.mdb").c_str()), 0);

    const fs::path db = s.file("kvcard.mdb");
    makeCardDb(db, {{1, "a.kim"}});
    // The container is a good one, so the open database is the one thing that can hold the
    // conversion back.
    writeKim(s.file("A.KIM"), {Page{}});
    {
        // The card program has the database open: nothing may change.
        kv::dao::Workspace ws;
        auto* open = ws.OpenDatabase(db.string());
        ASSERT_NE(open, nullptr);
        EXPECT_GT(KpcDbConvCtrl(db.c_str()), 0);
        // The handle has to stay open across the call above; closing it sooner would let the
        // conversion go through.
        open->Close();
    }
    EXPECT_TRUE(fs::exists(s.file("A.KIM")));
    EXPECT_FALSE(fs::exists(s.file("A.tif")));
    // Container, TIFF and field are checked together, because a change to one alone would leave
    // the card pointing at the wrong file.
    EXPECT_EQ(imageFields(db), (std::vector<std::optional<std::string>>{"a.kim"}));

    // An empty card table: 0, nothing written.
    const fs::path empty = s.file("empty.mdb");
    makeCardDb(empty, {});
    EXPECT_EQ(KpcDbConvCtrl(empty.c_str()), 0);
}

// The container is convertible but its target name is taken. The call still answers 0, and the
// card keeps both its old entry and its container.
TEST(KpcDbConvCtrl, NeverOverwritesAFileThatIsNotItsOwn)
{
    Scratch s;
    const fs::path db = s.file("kvcard.mdb");
    makeCardDb(db, {{1, "x.kim"}});
    writeKim(s.file("X.KIM"), {Page{}});
    writeBytes(s.file("X.tif"), Bytes{9, 9, 9});
    ASSERT_EQ(KpcDbConvCtrl(db.c_str()), 0);
    EXPECT_EQ(imageFields(db), (std::vector<std::optional<std::string>>{"x.kim"}));
    EXPECT_TRUE(fs::exists(s.file("X.KIM")));
    // Three bytes are fewer than the 8-byte header of any TIFF, so an unchanged size shows that
    // nothing was written over the file.
    EXPECT_EQ(fs::file_size(s.file("X.tif")), 3u);
}

}  // namespace q7rmccmd_test
