// Z7ezuror bound by ordinal as the image-file server binds it: annotations of TIFF pages written
// and read back, the other pages' stored data untouched (libtiff, tiffdump and tiffinfo as
// oracles), and the page calls over the TIFF plug-in with their compression codes.
#include "imaging/family/Z7ezuror/z7ezuror.h"
#include "imaging/family/Z7ezuror/stamplist.h"

#include "platform/com/module.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace z7ezuror_test {

namespace fs = std::filesystem;

namespace {

// libtiff's notes on the private annotation tag the files carry (32932) are expected here;
// tiffinfo is the oracle for the file's soundness.
const bool quietLibtiff = (TIFFSetWarningHandler(nullptr), true);

struct Library {
    HMODULE module = LoadLibraryA(KV_Z7EZUROR_MODULE);
    ~Library() { FreeLibrary(module); }
    template <typename P>
    P bind(int ordinal) const
    {
        return reinterpret_cast<P>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
    }
};

class Folder {
public:
    Folder()
    {
        char t[] = "/tmp/z7ezurorXXXXXX";
        m_path = ::mkdtemp(t);
    }
    ~Folder() { fs::remove_all(m_path); }
    fs::path operator/(const std::string& n) const { return m_path / n; }

private:
    fs::path m_path;
};

// A 3-page file: 1-bit G4, 8-bit grey uncompressed, 1-bit G4, one strip each.
void makeThreePages(const fs::path& path)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(t, nullptr);
    for (int page = 0; page < 3; ++page) {
        const bool grey = page == 1;
        const uint32_t w = 64 + 8 * page, h = 40;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, grey ? 8 : 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, grey ? COMPRESSION_NONE : COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, h);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, page, 3);
        std::vector<uint8_t> row(grey ? w : w / 8);
        for (uint32_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < row.size(); ++x)
                row[x] = uint8_t(grey ? (x * 3 + y * 5 + page) : ((x + y + page) % 3 ? 0x00 : 0x5A));
            TIFFWriteScanline(t, row.data(), y, 0);
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// Every page's stored strips.
std::vector<std::vector<uint8_t>> strips(const fs::path& path)
{
    std::vector<std::vector<uint8_t>> out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return out;
    do {
        std::vector<uint8_t> page;
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
            std::vector<uint8_t> b(TIFFRawStripSize(t, s));
            TIFFReadRawStrip(t, s, b.data(), tmsize_t(b.size()));
            page.insert(page.end(), b.begin(), b.end());
        }
        out.push_back(page);
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return out;
}

std::string run(const std::string& command)
{
    std::string out;
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (!p)
        return "popen failed";
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}

// How many pages of the file carry an annotation block, by tiffdump.
int blocksIn(const fs::path& path)
{
    const std::string dump = run("tiffdump '" + path.string() + "'");
    int n = 0;
    for (std::size_t at = dump.find("32932"); at != std::string::npos; at = dump.find("32932", at + 1))
        ++n;
    return n;
}

// tiffinfo's warnings and errors, less its notes on the private annotation tag.
std::string tiffinfoFaults(const fs::path& file)
{
    std::string info;
    std::istringstream lines(run("tiffinfo '" + file.string() + "'"));
    for (std::string line; std::getline(lines, line);)
        if (line.find("tag 32932 (0x80a4)") == std::string::npos &&
            (line.find("Warning") != std::string::npos || line.find("rror") != std::string::npos))
            info += line + "\n";
    return info;
}

// Objects made as the server makes them: one malloc block each.
template <typename T>
T* make(BYTE type, std::size_t tail = 0)
{
    auto* o = static_cast<T*>(std::calloc(1, sizeof(T) + tail));
    o->common.type = type;
    o->common.flagC = 1;
    o->common.rect = RECT{10, 12, 50, 30};
    return o;
}

struct Objects {
    std::vector<ANNOTOBJ*> list = std::vector<ANNOTOBJ*>(kAnnotObjMax, nullptr);
    int count = 0;
    ~Objects()
    {
        for (int i = 0; i < count; ++i)
            std::free(list[std::size_t(i)]);
    }
};

// A note, a rectangle, a line and a 1-bit image upright-coded 3.
void makeObjects(Objects& o)
{
    const std::string text = "注記 note";
    auto* t = make<ANNOTOBJ_TEXT>(1, text.size());
    t->backColor = 0x00FFFFFF;
    t->angle = 900;
    t->scale = 360;
    t->textColor = RGB(200, 10, 20);
    t->textLength = WORD(text.size());
    t->font.lfHeight = -16;
    std::strcpy(t->font.lfFaceName, "Mincho");
    std::memcpy(t->text, text.c_str(), text.size() + 1);
    o.list[0] = &t->common;

    auto* a = make<ANNOTOBJ_AREA>(18);
    a->lineWidth = 3;
    a->color = RGB(1, 2, 3);
    o.list[1] = &a->common;

    auto* l = make<ANNOTOBJ_LINE>(8, 2 * sizeof(POINT));
    l->color = RGB(0, 0, 255);
    l->lineWidth = 2;
    l->arrow = 2;
    l->pointCount = 3;
    l->points[0] = POINT{1, 2};
    l->points[1] = POINT{30, 4};
    l->points[2] = POINT{40, 35};
    o.list[2] = &l->common;

    // An 8 x 4 1-bit image: header, two palette entries, four 4-byte rows (room for 4 x 8 too).
    auto* im = make<ANNOTOBJ_IMAGE>(21, 8 + 8 * 4);
    im->values[0] = 1;
    std::strcpy(im->imageText, "stamp.bmp");
    im->bitmap.biSize = sizeof(BITMAPINFOHEADER);
    im->bitmap.biWidth = 8;
    im->bitmap.biHeight = 4;
    im->bitmap.biPlanes = 1;
    im->bitmap.biBitCount = 1;
    im->bitmap.biClrUsed = 2;
    auto* bits = reinterpret_cast<BYTE*>(&im->bitmap + 1);
    const RGBQUAD pal[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    std::memcpy(bits, pal, sizeof pal);
    for (int y = 0; y < 4; ++y)
        bits[8 + 4 * y] = BYTE(0x81 << (y % 2));
    o.list[3] = &im->common;
    o.count = 4;
}

void expectObjects(const Objects& o)
{
    ASSERT_EQ(o.count, 4);
    ASSERT_EQ(o.list[0]->type, 1);
    const auto& t = reinterpret_cast<const ANNOTOBJ_TEXT&>(*o.list[0]);
    EXPECT_STREQ(t.text, "注記 note");
    EXPECT_EQ(t.textColor, RGB(200, 10, 20));
    EXPECT_EQ(t.angle, 900);
    EXPECT_STREQ(t.font.lfFaceName, "Mincho");
    EXPECT_EQ(t.common.rect.right, 50);

    ASSERT_EQ(o.list[1]->type, 18);
    const auto& a = reinterpret_cast<const ANNOTOBJ_AREA&>(*o.list[1]);
    EXPECT_EQ(a.color, RGB(1, 2, 3));
    EXPECT_EQ(a.lineWidth, 3);

    ASSERT_EQ(o.list[2]->type, 8);
    const auto& l = reinterpret_cast<const ANNOTOBJ_LINE&>(*o.list[2]);
    ASSERT_EQ(l.pointCount, 3);
    EXPECT_EQ(l.points[2].x, 40);
    EXPECT_EQ(l.points[2].y, 35);
    EXPECT_EQ(l.arrow, 2);
    EXPECT_EQ(l.color, RGB(0, 0, 255));

    ASSERT_EQ(o.list[3]->type, 21);
    const auto& im = reinterpret_cast<const ANNOTOBJ_IMAGE&>(*o.list[3]);
    EXPECT_EQ(im.values[0], 1);
    EXPECT_STREQ(im.imageText, "stamp.bmp");
    EXPECT_EQ(im.bitmap.biWidth, 8);
    EXPECT_EQ(im.bitmap.biHeight, 4);
    const auto* bits = reinterpret_cast<const BYTE*>(&im.bitmap + 1) + 8;
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(bits[4 * y], BYTE(0x81 << (y % 2))) << y;
}

TEST(Z7ezuror, OrdinalsResolveByNumber)
{
    Library lib;
    ASSERT_NE(lib.module, 0u);
    for (int n : {3, 4, 5, 6, 7, 8, 9})
        EXPECT_NE(lib.bind<FARPROC>(n), nullptr) << n;
    for (int n : {1, 2, 10})
        EXPECT_EQ(lib.bind<FARPROC>(n), nullptr) << n;
}

TEST(Z7ezuror, StampListKeepsWhatWasWritten)
{
    Library lib;
    auto read = lib.bind<EzrReadStampsProc>(5);
    auto write = lib.bind<EzrWriteStampsProc>(6);
    ASSERT_TRUE(read && write);
    std::vector<IMSSTAMP> stamps(kStampMax);
    LONG count = -1, choice = -1;
    ASSERT_EQ(read(stamps.data(), &count, &choice), 0);
    ASSERT_GT(count, 0);
    std::strcpy(stamps[1].text, "検印 %x");
    ASSERT_EQ(write(stamps.data(), 2, 1), 0);
    std::vector<IMSSTAMP> again(kStampMax);
    ASSERT_EQ(read(again.data(), &count, &choice), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(choice, 1);
    EXPECT_STREQ(again[1].text, "検印 %x");
    EXPECT_EQ(write(stamps.data(), kStampMax + 1, 0), -1);
}

TEST(Z7ezuror, AnnotationsOfTheLastAndAMiddlePageReadBack)
{
    Library lib;
    auto read = lib.bind<EzrReadAnnotationsProc>(3);
    auto write = lib.bind<EzrWriteAnnotationsProc>(4);
    ASSERT_TRUE(read && write);
    Folder dir;

    for (int page : {3, 2}) {
        SCOPED_TRACE(page);
        const fs::path file = dir / ("p" + std::to_string(page) + ".tif");
        makeThreePages(file);
        const auto before = strips(file);
        ASSERT_EQ(before.size(), 3u);

        Objects none;
        ASSERT_EQ(read(file.c_str(), page, none.list.data(), &none.count, 0), 0);
        EXPECT_EQ(none.count, 0);

        Objects in;
        makeObjects(in);
        ASSERT_EQ(write(file.c_str(), page, in.list.data(), in.count, 0), 0);
        EXPECT_EQ(strips(file), before); // every page's stored data as it was
        EXPECT_EQ(blocksIn(file), 1);
        // libtiff reports the annotation tag (32932, a private tag) as an unknown field;
        // anything else is a fault.
        EXPECT_EQ(tiffinfoFaults(file), "");

        Objects out;
        ASSERT_EQ(read(file.c_str(), page, out.list.data(), &out.count, 0), 0);
        expectObjects(out);
        Objects other;
        ASSERT_EQ(read(file.c_str(), 1, other.list.data(), &other.count, 0), 0);
        EXPECT_EQ(other.count, 0);

        // Written back unchanged, then removed: the file keeps its pages.
        ASSERT_EQ(write(file.c_str(), page, out.list.data(), out.count, 0), 0);
        Objects again;
        ASSERT_EQ(read(file.c_str(), page, again.list.data(), &again.count, 0), 0);
        expectObjects(again);
        ASSERT_EQ(write(file.c_str(), page, nullptr, 0, 0), 0);
        EXPECT_EQ(blocksIn(file), 0);
        EXPECT_EQ(strips(file), before);
    }
}

TEST(Z7ezuror, AnnotationFailuresLeaveTheFile)
{
    Library lib;
    auto read = lib.bind<EzrReadAnnotationsProc>(3);
    auto write = lib.bind<EzrWriteAnnotationsProc>(4);
    Folder dir;
    const fs::path file = dir / "f.tif";
    makeThreePages(file);
    const auto before = strips(file);
    Objects in;
    makeObjects(in);
    Objects out;
    EXPECT_LT(read((dir / "missing.tif").c_str(), 1, out.list.data(), &out.count, 0), 0);
    EXPECT_LT(read(file.c_str(), 4, out.list.data(), &out.count, 0), 0);
    EXPECT_LT(write(file.c_str(), 4, in.list.data(), in.count, 0), 0);
    EXPECT_LT(write(file.c_str(), 0, in.list.data(), in.count, 0), 0);
    // More objects than a block holds (128) are refused rather than cut.
    {
        std::vector<ANNOTOBJ*> many(129, in.list[1]);
        EXPECT_LT(write(file.c_str(), 3, many.data(), 129, 0), 0);
    }
    // A kept object of unknown origin cannot be stored: nothing is written.
    auto* kept = static_cast<ANNOTOBJ*>(std::calloc(1, sizeof(ANNOTOBJ)));
    kept->type = 99;
    in.list[std::size_t(in.count++)] = kept;
    EXPECT_LT(write(file.c_str(), 2, in.list.data(), in.count, 0), 0);
    EXPECT_EQ(strips(file), before);
    EXPECT_EQ(blocksIn(file), 0);
    // No temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path()))
        ++files;
    EXPECT_EQ(files, 1);
}

// A packed DIB of the given depth: grey or black-and-white palette, a diagonal pattern.
HGLOBAL makeDib(int bits, int w, int h)
{
    const int colours = bits <= 8 ? 1 << bits : 0;
    const std::size_t stride = std::size_t(((w * bits + 31) / 32) * 4);
    const std::size_t size = sizeof(BITMAPINFOHEADER) + 4 * std::size_t(colours) + stride * std::size_t(h);
    HGLOBAL g = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto* p = static_cast<BYTE*>(GlobalLock(g));
    auto* hd = reinterpret_cast<BITMAPINFOHEADER*>(p);
    hd->biSize = sizeof(BITMAPINFOHEADER);
    hd->biWidth = w;
    hd->biHeight = h;
    hd->biPlanes = 1;
    hd->biBitCount = WORD(bits);
    hd->biXPelsPerMeter = hd->biYPelsPerMeter = 7874;
    auto* pal = reinterpret_cast<RGBQUAD*>(p + sizeof(BITMAPINFOHEADER));
    for (int i = 0; i < colours; ++i) {
        const BYTE v = BYTE(colours == 2 ? (i ? 255 : 0) : i * 255 / (colours - 1));
        pal[i] = RGBQUAD{v, v, v, 0};
    }
    BYTE* rows = reinterpret_cast<BYTE*>(pal + colours);
    for (int y = 0; y < h; ++y)
        for (std::size_t x = 0; x < stride; ++x)
            rows[std::size_t(y) * stride + x] = BYTE((x + std::size_t(y)) % 5 ? 0xFF : 0x18);
    GlobalUnlock(g);
    return g;
}

TEST(Z7ezuror, PagesPassThroughWithTheServerCodes)
{
    Library lib;
    auto info = lib.bind<EzrGetPageInfoProc>(7);
    auto readPage = lib.bind<EzrReadPageProc>(8);
    auto writePage = lib.bind<EzrWritePageProc>(9);
    ASSERT_TRUE(info && readPage && writePage);
    Folder dir;
    struct Case {
        const char* name;
        int bits;
        int code;     // given to ordinal 9
        int expected; // read back by ordinal 7 at byte 360; 0: refused by ordinal 9
        int tiffCompression;
    };
    const Case cases[] = {
        {"1-bit none", 1, 10, 10, COMPRESSION_NONE},
        {"1-bit G3", 1, 20, 20, COMPRESSION_CCITTFAX3},
        {"1-bit G3 2-D", 1, 30, 30, COMPRESSION_CCITTFAX3},
        {"1-bit G4", 1, 40, 40, COMPRESSION_CCITTFAX4},
        {"1-bit asked for JPEG takes G4", 1, 60, 40, COMPRESSION_CCITTFAX4},
        {"24-bit JPEG", 24, 60, 60, COMPRESSION_JPEG}, // the plug-in's JPEG pages, new-style
        {"24-bit none", 24, 10, 10, COMPRESSION_NONE},
        {"8-bit PackBits reads as uncompressed", 8, 40, 10, COMPRESSION_PACKBITS},
        {"70 refused", 1, 70, 0, 0},
        {"unknown code refused", 1, 50, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "page.tif";
        fs::remove(file);
        HGLOBAL dib = makeDib(c.bits, 96, 33);
        const int rc = writePage(file.c_str(), dib, 1, c.code, 0);
        GlobalFree(dib);
        if (c.expected == 0) {
            EXPECT_LT(rc, 0);
            EXPECT_FALSE(fs::exists(file));
            continue;
        }
        ASSERT_EQ(rc, 0);
        TIFF* t = TIFFOpen(file.c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint16_t compression = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
        TIFFClose(t);
        EXPECT_EQ(compression, c.tiffCompression);

        auto rec = std::make_unique<IMG_PAGEIO>();
        std::memset(rec.get(), 0, sizeof *rec);
        ASSERT_EQ(info(file.c_str(), 1, rec.get(), 0), 0);
        const auto* raw = reinterpret_cast<const BYTE*>(rec.get());
        int32_t pages, code;
        std::memcpy(&pages, raw + 316, 4);
        std::memcpy(&code, raw + 360, 4);
        EXPECT_EQ(pages, 1);
        EXPECT_EQ(code, c.expected);

        std::memset(rec.get(), 0, sizeof *rec);
        ASSERT_EQ(readPage(file.c_str(), 1, rec.get(), 0), 0);
        HGLOBAL page;
        std::memcpy(&page, raw + 272, 4);
        ASSERT_NE(page, 0u);
        const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(page));
        ASSERT_NE(h, nullptr);
        EXPECT_EQ(h->biWidth, 96);
        EXPECT_EQ(h->biHeight < 0 ? -h->biHeight : h->biHeight, 33);
        GlobalUnlock(page);
        GlobalFree(page);
    }

    // Pages appended after the first; a foreign compression reads as refused (70).
    const fs::path multi = dir / "multi.tif";
    makeThreePages(multi);
    auto rec = std::make_unique<IMG_PAGEIO>();
    std::memset(rec.get(), 0, sizeof *rec);
    ASSERT_EQ(info(multi.c_str(), 2, rec.get(), 0), 0);
    EXPECT_EQ(rec->totalPages, 3);
    EXPECT_EQ(rec->compression[0], 10);
    HGLOBAL dib = makeDib(1, 64, 20);
    ASSERT_EQ(writePage(multi.c_str(), dib, 4, 40, 0), 0);
    GlobalFree(dib);
    ASSERT_EQ(info(multi.c_str(), 4, rec.get(), 0), 0);
    EXPECT_EQ(rec->totalPages, 4);
    EXPECT_EQ(rec->compression[0], 40);
    EXPECT_LT(info((dir / "none.tif").c_str(), 1, rec.get(), 0), 0);
    EXPECT_LT(info(multi.c_str(), 5, rec.get(), 0), 0);

    const fs::path lzw = dir / "lzw.tif";
    {
        TIFF* t = TIFFOpen(lzw.c_str(), "w");
        ASSERT_NE(t, nullptr);
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 16);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
        std::vector<uint8_t> row(16, 0x40);
        for (uint32_t y = 0; y < 4; ++y)
            TIFFWriteScanline(t, row.data(), y, 0);
        TIFFClose(t);
    }
    ASSERT_EQ(info(lzw.c_str(), 1, rec.get(), 0), 0);
    EXPECT_EQ(rec->compression[0], 70);
}

// ---- A big-endian file whose first page is stored in several strips ----

// The annotation block of the published layout, built byte by byte: the header, the default
// group and index, a rectangle, and a mark of type 11 that no reader of the suite knows.
struct RawBlock {
    std::vector<uint8_t> v;
    std::vector<uint8_t> opaque; // the unknown mark's bytes up to its OiIndex data
    RawBlock()
    {
        u(0).u(1);
        named(2, "OiGroup", std::string("[\x96\xb3\x91\xe8]\0", 7)).named(2, "OiIndex", index(2));
        attr(5).named(6, "OiGroup", std::string("g\0", 2)).named(6, "OiIndex", index(0));
        const std::size_t start = v.size();
        attr(11).named(6, "Custom", "opaque data").named(6, "OiGroup", std::string("g\0", 2));
        u(6).u(12);
        v.insert(v.end(), {'O', 'i', 'I', 'n', 'd', 'e', 'x', 0});
        u(10);
        opaque.assign(v.begin() + std::ptrdiff_t(start), v.end());
        const std::string i = index(1);
        v.insert(v.end(), i.begin(), i.end());
    }
    RawBlock& u(uint32_t x)
    {
        for (int i = 0; i < 4; ++i)
            v.push_back(uint8_t(x >> (8 * i)));
        return *this;
    }
    RawBlock& named(uint32_t type, const char* name, const std::string& data)
    {
        u(type).u(12);
        char n[8]{};
        std::memcpy(n, name, std::min<std::size_t>(8, std::strlen(name)));
        v.insert(v.end(), n, n + 8);
        u(uint32_t(data.size()));
        v.insert(v.end(), data.begin(), data.end());
        return *this;
    }
    // A 164-byte attribute record: type, bounds, colours, a time stamp and the permissions.
    RawBlock& attr(uint32_t type)
    {
        u(5).u(164);
        const std::size_t at = v.size();
        v.resize(at + 164);
        const uint32_t fields[][2] = {{0, type}, {4, 10}, {8, 20}, {12, 110}, {16, 220}, {20, 0x0000FF},
                                      {36, 2}, {112, 1700000000u}, {116, 1}, {120, 0x000FF83F}};
        for (const auto& f : fields)
            for (int i = 0; i < 4; ++i)
                v[at + f[0] + std::size_t(i)] = uint8_t(f[1] >> (8 * i));
        return *this;
    }
    static std::string index(int n)
    {
        std::string s = std::to_string(n);
        s.resize(10, '\0');
        return s;
    }
};

constexpr ttag_t kAnnotationTag = 32932;
const TIFFFieldInfo kAnnotationField[] = {
    {kAnnotationTag, TIFF_VARIABLE2, TIFF_VARIABLE2, TIFF_BYTE, FIELD_CUSTOM, 1, 1, const_cast<char*>("Annotation")}};

// libtiff forgets merged fields with each new directory; its tag extender adds them every time.
TIFFExtendProc g_parentExtender = nullptr;
void extendTags(TIFF* t)
{
    TIFFMergeFieldInfo(t, kAnnotationField, 1);
    if (g_parentExtender)
        g_parentExtender(t);
}
struct AnnotationTagKnown {
    AnnotationTagKnown() { g_parentExtender = TIFFSetTagExtender(extendTags); }
    ~AnnotationTagKnown() { TIFFSetTagExtender(g_parentExtender); }
};

// Page 1: 1-bit G4 in three strips of 16 rows; page 2: 8-bit grey with the block above;
// page 3: 1-bit G4 in one strip. Written big-endian ("MM").
void makeBigEndianPages(const fs::path& path, const std::vector<uint8_t>& block)
{
    TIFF* t = TIFFOpen(path.c_str(), "wb");
    ASSERT_NE(t, nullptr);
    for (int page = 0; page < 3; ++page) {
        const bool grey = page == 1;
        const uint32_t w = 80, h = 40;
        TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
        TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
        TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, grey ? 8 : 1);
        TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_MINISWHITE);
        TIFFSetField(t, TIFFTAG_COMPRESSION, grey ? COMPRESSION_NONE : COMPRESSION_CCITTFAX4);
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, page == 0 ? 16u : h);
        TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, 200.0);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0);
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        TIFFSetField(t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
        TIFFSetField(t, TIFFTAG_PAGENUMBER, page, 3);
        if (grey)
            TIFFSetField(t, kAnnotationTag, uint32_t(block.size()), block.data());
        std::vector<uint8_t> row(grey ? w : w / 8);
        for (uint32_t y = 0; y < h; ++y) {
            for (std::size_t x = 0; x < row.size(); ++x)
                row[x] = uint8_t(grey ? (x * 3 + y * 5) : ((x * 7 + y * 3 + page) % 5 ? 0x00 : 0xC3));
            TIFFWriteScanline(t, row.data(), y, 0);
        }
        TIFFWriteDirectory(t);
    }
    TIFFClose(t);
}

// Each page's pixels as libtiff decodes them, 1-bit pages as "black" bits whatever the
// photometric interpretation, with the page's compression.
struct PagePixels {
    uint16_t compression = 0;
    std::vector<uint8_t> pixels;
    bool operator==(const PagePixels&) const = default;
};
std::vector<PagePixels> decodedPages(const fs::path& path)
{
    std::vector<PagePixels> out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return out;
    do {
        PagePixels p;
        uint16_t bits = 0, photometric = 0;
        uint32_t h = 0;
        TIFFGetField(t, TIFFTAG_COMPRESSION, &p.compression);
        TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &bits);
        TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
        std::vector<uint8_t> row(std::size_t(TIFFScanlineSize(t)));
        for (uint32_t y = 0; y < h; ++y) {
            TIFFReadScanline(t, row.data(), y, 0);
            for (uint8_t b : row)
                p.pixels.push_back(bits == 1 && photometric == PHOTOMETRIC_MINISBLACK ? uint8_t(~b) : b);
        }
        out.push_back(std::move(p));
    } while (TIFFReadDirectory(t));
    TIFFClose(t);
    return out;
}

std::vector<uint8_t> blockOf(const fs::path& path, int page)
{
    std::vector<uint8_t> out;
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t)
        return out;
    if (TIFFSetDirectory(t, tdir_t(page - 1))) {
        uint32_t n = 0;
        void* data = nullptr;
        if (TIFFGetField(t, kAnnotationTag, &n, &data) && data)
            out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + n);
    }
    TIFFClose(t);
    return out;
}


// The objects of a big-endian page with a mark of an unknown type go back into the file, on the
// last page and on the middle one: the unknown mark's bytes come back as they were stored, and
// the first page, whose strips the plug-in does not hand over, is decoded and coded again to the
// same pixels and compression.
TEST(Z7ezuror, BigEndianFileWithUnknownMarkAndStripedPage)
{
    Library lib;
    auto read = lib.bind<EzrReadAnnotationsProc>(3);
    auto write = lib.bind<EzrWriteAnnotationsProc>(4);
    ASSERT_TRUE(read && write);
    Folder dir;
    const RawBlock block;
    const AnnotationTagKnown known;
    for (int target : {3, 2}) {
        SCOPED_TRACE(target);
        const fs::path file = dir / ("be" + std::to_string(target) + ".tif");
        makeBigEndianPages(file, block.v);
        ASSERT_EQ(blockOf(file, 2), block.v);
        const auto pixels = decodedPages(file);
        const auto stored = strips(file);
        ASSERT_EQ(pixels.size(), 3u);

        Objects in;
        ASSERT_EQ(read(file.c_str(), 2, in.list.data(), &in.count, 0), 0);
        ASSERT_EQ(in.count, 2);
        EXPECT_EQ(in.list[1]->type, 11 + 47); // unknown stored types 11 to 80 are kept as type + 47
        ASSERT_EQ(write(file.c_str(), target, in.list.data(), in.count, 0), 0);

        EXPECT_EQ(decodedPages(file), pixels);
        const auto now = strips(file);
        ASSERT_EQ(now.size(), 3u);
        // A file of the other byte order is rebuilt for the last page too: the raw pages are
        // copied as stored, the striped one decoded and coded again.
        EXPECT_EQ(now[1], stored[1]);
        EXPECT_EQ(now[2], stored[2]);
        EXPECT_EQ(tiffinfoFaults(file), "");
        const std::vector<uint8_t> written = blockOf(file, target);
        ASSERT_FALSE(written.empty());
        EXPECT_NE(std::search(written.begin(), written.end(), block.opaque.begin(), block.opaque.end()), written.end())
            << "the unknown mark's stored bytes are written back unchanged";

        Objects out;
        ASSERT_EQ(read(file.c_str(), target, out.list.data(), &out.count, 0), 0);
        ASSERT_EQ(out.count, 2);
        EXPECT_EQ(out.list[1]->type, 11 + 47);
        EXPECT_EQ(out.list[0]->type, in.list[0]->type);
        EXPECT_EQ(out.list[0]->rect.right, 110);
    }
}

} // namespace

} // namespace z7ezuror_test
