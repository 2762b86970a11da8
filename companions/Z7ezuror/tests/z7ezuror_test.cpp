// Z7ezuror bound by ordinal as the image-file server binds it: annotations of TIFF pages written
// and read back, the other pages' stored data untouched (libtiff, tiffdump and tiffinfo as
// oracles), and the page calls over the TIFF plug-in with their compression codes.
#include "companions/Z7ezuror/z7ezuror.h"

#include "platform/com/module.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Keeps the module loaded for one test. Pointers from bind() are valid only while this object
// lives, so each test declares it first and uses them inside its scope.
struct Library {
    HMODULE module = LoadLibraryA(KV_Z7EZUROR_MODULE);
    ~Library() { FreeLibrary(module); }
    template <typename P>
    P bind(int ordinal) const
    {
        // MAKEINTRESOURCEA passes the number itself in place of a name pointer. The cast to P is
        // unchecked, so the caller must pair each ordinal with its proper signature.
        return reinterpret_cast<P>(GetProcAddress(module, MAKEINTRESOURCEA(ordinal)));
    }
};

class Folder {
public:
    Folder()
    {
        // mkdtemp writes the chosen name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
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
        // The widths are 64, 72 and 80, whole bytes at one bit per pixel, so w / 8 below is exact:
        // 8 bytes a row on the first page and 10 on the last.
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
            // The page number enters both patterns, so the pages differ in content as well as in
            // width. On the first page's top row the bytes 0, 3 and 6 are 0x5A and the others 0.
            for (std::size_t x = 0; x < row.size(); ++x)
                row[x] = uint8_t(grey ? (x * 3 + y * 5 + page) : ((x + y + page) % 3 ? 0x00 : 0x5A));
            TIFFWriteScanline(t, row.data(), y, 0);
        }
        // Ends the current page; the fields set at the top of the loop then belong to a new
        // directory, which is why every page sets all of them again.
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
    // TIFFOpen has already read the first directory, so the body runs once before moving on.
    do {
        std::vector<uint8_t> page;
        for (tstrip_t s = 0; s < TIFFNumberOfStrips(t); ++s) {
            // The raw calls return the strip as it is stored, still compressed. Comparing these
            // bytes therefore also catches a page that was decoded and encoded again to the same
            // picture.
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
    // Error output is merged into the result because the tests search it for the tools' warnings.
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
    // Counts the tag number wherever it occurs in the dump's text, so the result is a page count
    // as long as the number appears once for each annotated page.
    for (std::size_t at = dump.find("32932"); at != std::string::npos; at = dump.find("32932", at + 1))
        ++n;
    return n;
}

// Objects made as the server makes them: one malloc block each.
template <typename T>
T* make(BYTE type, std::size_t tail = 0)
{
    // The tail is room for data of varying length behind the struct. T must begin with its
    // `common` member: the lists keep only that pointer, and it is later cast back to T and given
    // to free. calloc leaves the fields not set here at zero.
    auto* o = static_cast<T*>(std::calloc(1, sizeof(T) + tail));
    o->common.type = type;
    o->common.flagC = 1;
    o->common.rect = RECT{10, 12, 50, 30};
    return o;
}

// Owns the blocks in the first `count` slots, whether the test made them or the library returned
// them from a read. Each must come from malloc or calloc, and `count` has to follow the list or
// blocks leak. It must not be copied, since both copies would free the same blocks.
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
    // The length counts UTF-8 bytes without the final zero, 11 for this text: two characters of
    // three bytes each and five of one. The copy below takes the zero too.
    t->textLength = WORD(text.size());
    t->font.lfHeight = -16;
    std::strcpy(t->font.lfFaceName, "Mincho");
    std::memcpy(t->text, text.c_str(), text.size() + 1);
    o.list[0] = &t->common;

    auto* a = make<ANNOTOBJ_AREA>(18);
    a->lineWidth = 3;
    a->color = RGB(1, 2, 3);
    o.list[1] = &a->common;

    // Three points are stored, and the tail gives room for the two that follow the first.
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
    // The palette starts directly behind the header and takes 8 bytes, so the pixel rows begin at
    // offset 8 from here.
    auto* bits = reinterpret_cast<BYTE*>(&im->bitmap + 1);
    const RGBQUAD pal[2] = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    std::memcpy(bits, pal, sizeof pal);
    // Even rows start with 0x81. For odd rows the shift gives 0x102, which the cast to BYTE cuts
    // to 0x02, so neighbouring rows differ and a flipped image would be noticed.
    for (int y = 0; y < 4; ++y)
        bits[8 + 4 * y] = BYTE(0x81 << (y % 2));
    o.list[3] = &im->common;
    o.count = 4;
}

// Checks that the four objects of makeObjects come back in the same order with their main fields.
// Each type is asserted before the cast, as the cast is only valid for that kind of object. A
// failed ASSERT leaves this function but not the calling test.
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
    // Skips the header and the 8 palette bytes. At 8 pixels a row only the first of its four bytes
    // holds pixels, so the padding is not compared.
    const auto* bits = reinterpret_cast<const BYTE*>(&im.bitmap + 1) + 8;
    for (int y = 0; y < 4; ++y)
        EXPECT_EQ(bits[4 * y], BYTE(0x81 << (y % 2))) << y;
}

TEST(Z7ezuror, OrdinalsResolveByNumber)
{
    Library lib;
    ASSERT_NE(lib.module, 0u);
    for (int n : {3, 4, 7, 8, 9})
        EXPECT_NE(lib.bind<FARPROC>(n), nullptr) << n;
    // These numbers are expected to give null, so a lookup must not fall back to a neighbouring
    // entry.
    for (int n : {1, 5, 6})
        EXPECT_EQ(lib.bind<FARPROC>(n), nullptr) << n;
}

// Runs the full cycle on one page at a time: read nothing, write, read back, write the read
// objects again, remove. Page 3 ends the chain of directories while page 2 has a successor, so
// both positions in the chain are covered.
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
        // A page without annotations is a success with a count of 0, not an error.
        ASSERT_EQ(read(file.c_str(), page, none.list.data(), &none.count, 0), 0);
        EXPECT_EQ(none.count, 0);

        Objects in;
        makeObjects(in);
        // The objects stay the caller's after a write: `in` still frees them at the end of the
        // round.
        ASSERT_EQ(write(file.c_str(), page, in.list.data(), in.count, 0), 0);
        EXPECT_EQ(strips(file), before); // every page's stored data as it was
        EXPECT_EQ(blocksIn(file), 1);
        // libtiff reports the annotation tag (32932, a private tag) and the T4Options the TIFF
        // plug-in writes on Group 4 pages too (292) as unknown fields; anything else is a fault.
        std::string info;
        {
            std::istringstream lines(run("tiffinfo '" + file.string() + "'"));
            for (std::string line; std::getline(lines, line);)
                if (line.find("tag 292 (0x124)") == std::string::npos &&
                    line.find("tag 32932 (0x80a4)") == std::string::npos)
                    info += line + "\n";
        }
        EXPECT_EQ(info.find("Warning"), std::string::npos) << info;
        // Leaving out the first letter matches both "Error" and "error".
        EXPECT_EQ(info.find("rror"), std::string::npos) << info;

        // Every read gets its own Objects, because a second read into the same list would lose the
        // pointers of the first.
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
        // A null list with a count of 0 removes the page's annotation block.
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
    // Pages are counted from 1, so in this three-page file 4 is just past the end and 0 just
    // before the start.
    EXPECT_LT(read(file.c_str(), 4, out.list.data(), &out.count, 0), 0);
    EXPECT_LT(write(file.c_str(), 4, in.list.data(), in.count, 0), 0);
    EXPECT_LT(write(file.c_str(), 0, in.list.data(), in.count, 0), 0);
    // A kept object of unknown origin cannot be stored: nothing is written.
    auto* kept = static_cast<ANNOTOBJ*>(std::calloc(1, sizeof(ANNOTOBJ)));
    // The unknown object comes fifth, behind four that can be stored, so the write has to fail as
    // a whole and not keep the first four. Raising the count also hands the block to `in` for
    // freeing.
    kept->type = 99;
    in.list[std::size_t(in.count++)] = kept;
    EXPECT_LT(write(file.c_str(), 2, in.list.data(), in.count, 0), 0);
    EXPECT_EQ(strips(file), before);
    EXPECT_EQ(blocksIn(file), 0);
    // No temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(file.parent_path()))
        ++files;
    // A count of 1 also shows that reading missing.tif did not create it.
    EXPECT_EQ(files, 1);
}

} // namespace
