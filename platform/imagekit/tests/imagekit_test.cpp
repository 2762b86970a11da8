// The imaging kit's file side against the outside tools: ImageMagick makes and reads the files,
// djpeg decodes JPEG, tiffcp codes TIFF pages, wmf2gd draws metafiles.
#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/tests/kitfixtures.h"

#include "platform/base/testing/process.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

namespace kit = kv::imagekit;
using namespace kittest;

// A picture as three bytes per pixel, red, green, blue, rows from the top down with no padding, so
// the pixel at x,y starts at byte (y * width + x) * 3. Width 0 with no bytes is what readPpm
// leaves when a file could not be read.
struct Ppm {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Reads a binary (P6) file with 8-bit samples. The largest sample value is read past but not used,
// so a 16-bit file would be misread; allAsSeenByMagick asks for depth 8 for this reason. The
// header must be plain fields parted by white space, with no comment lines. A missing file fails
// the first extraction and leaves the sizes at 0.
Ppm readPpm(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    Ppm p;
    int maxval = 0;
    in >> magic >> p.width >> p.height >> maxval;
    // One white-space byte ends the header. The extraction above stops in front of it, and without
    // this step each sample would land one byte too late.
    in.get();
    // The cast comes first so that the product is worked out in size_t and not in int.
    p.rgb.resize(std::size_t(p.width) * p.height * 3);
    in.read(reinterpret_cast<char*>(p.rgb.data()), std::streamsize(p.rgb.size()));
    return p;
}

// The pictures as ImageMagick reads them (the first image of each: PSD files also hold their
// layers), turned upright (TGA files record their row order as an orientation ImageMagick leaves
// to -auto-orient), in one run of convert, each file in its own parenthesis.
std::vector<std::filesystem::path> allAsSeenByMagick(
    const std::vector<std::pair<std::filesystem::path, std::vector<std::string>>>& files)
{
    std::vector<std::string> args;
    std::vector<std::filesystem::path> out;
    // Each file becomes a group: open parenthesis, read, orient, the caller's extra steps, write,
    // delete, close. The picture is deleted after writing, so the group leaves nothing behind for
    // the next one to work on.
    for (const auto& [file, extra] : files) {
        // The suffix goes after the whole name, extension included, so a8.pcx and a8.tga from one
        // test give a8.pcx.magick.ppm and a8.tga.magick.ppm and do not overwrite each other. The
        // order of the results is the order of the input, and callers index by it.
        out.push_back(file.string() + ".magick.ppm");
        args.insert(args.end(), {"(", file.string() + "[0]", "-auto-orient"});
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-depth", "8", "-write", out.back().string(), "+delete", ")"});
    }
    args.insert(args.end(), {"xc:", "null:"}); // convert wants a picture left to write
    // An ASSERT cannot be used in a function that returns a value. After a failed run the paths
    // are returned all the same, and a file that was not written then shows up as -1 from
    // differingPpmPixels, which is no match either.
    EXPECT_TRUE(magick(args));
    return out;
}

// Pixels that differ between two PPM files of the same size; -1 when the sizes differ.
long differingPpmPixels(const std::filesystem::path& a, const std::filesystem::path& b)
{
    const Ppm x = readPpm(a), y = readPpm(b);
    // The width test catches two unreadable files: both would be 0 x 0 with no bytes, and without
    // it they would count as equal with 0 differing pixels.
    if (x.width != y.width || x.height != y.height || x.rgb.size() != y.rgb.size() || x.width == 0)
        return -1;
    long n = 0;
    // Steps by whole pixels, so a pixel that is off in all three channels counts once, not three
    // times.
    for (std::size_t i = 0; i < x.rgb.size(); i += 3)
        n += std::memcmp(&x.rgb[i], &y.rgb[i], 3) != 0;
    return n;
}

// Copies the header out, since a byte vector gives no promise of the alignment the structure
// wants. The caller must pass at least sizeof(BITMAPINFOHEADER) bytes; tests assert that the load
// succeeded before they come here.
BITMAPINFOHEADER headerOf(const std::vector<uint8_t>& dib)
{
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), sizeof h);
    return h;
}

class ImageKit : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_src = m_dir / "src.png";
        // The odd size makes row padding matter: 61 pixels of 24 bits are 183 bytes, padded to 184
        // in a DIB, and 61 pixels of 1 bit leave 3 bits unused in the eighth byte. The size and
        // the 150 dpi are repeated as expected values in the tests, so a change here has to be
        // carried there.
        ASSERT_TRUE(magick({"-size", "61x37", "gradient:red-blue", "-swirl", "90", "-depth", "8", "-density", "150",
                            "-units", "PixelsPerInch", m_src.string()}));
    }
    TempDir m_dir;
    std::filesystem::path m_src;
};

// Cuts at white space and knows no quoting, so an argument in the case tables cannot itself
// contain a space.
std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string w; in >> w;)
        out.push_back(w);
    return out;
}

// Files ImageMagick writes at each depth load pixel for pixel as ImageMagick reads them.
TEST_F(ImageKit, LoadsImageMagickFilesPixelEqual)
{
    struct Case {
        const char* args;
        // A file name, with ImageMagick's format prefix in front where the extension alone would
        // not choose the wanted variant: BMP3 and BMP, or PNG8 and PNG24.
        const char* target;
        int format;
        // Expected twice: from fileInfo, and as the depth of the DIB that loadPage returns, so a
        // page is to be loaded at its own depth and not widened.
        int bits;
    } cases[] = {
        {"+dither -type bilevel", "BMP3:a1.bmp", kit::kFormatBmp, 1},
        {"+dither -colors 16 -type palette", "BMP3:a4.bmp", kit::kFormatBmp, 4},
        {"+dither -colors 200 -type palette", "BMP3:a8rle.bmp", kit::kFormatBmp, 8},
        {"+dither -colors 200 -type palette -compress none", "BMP3:a8.bmp", kit::kFormatBmp, 8},
        {"-type truecolor", "BMP3:a24.bmp", kit::kFormatBmp, 24},
        {"-type truecolor", "BMP:a24v5.bmp", kit::kFormatBmp, 24},
        {"+dither -colors 200 -type palette", "a8.pcx", kit::kFormatPcx, 8},
        {"-type truecolor", "a24.pcx", kit::kFormatPcx, 24},
        {"+dither -colors 200 -type palette", "a8.tga", kit::kFormatTga, 8},
        {"-colorspace gray -type grayscale", "a8g.tga", kit::kFormatTga, 8},
        {"-type truecolor", "a24.tga", kit::kFormatTga, 24},
        {"-type truecolor -compress RLE", "a24rle.tga", kit::kFormatTga, 24},
        {"+dither -type bilevel -depth 1", "a1.psd", kit::kFormatPsd, 1},
        {"-colorspace gray -type grayscale", "a8g.psd", kit::kFormatPsd, 8},
        {"-type truecolor", "a24.psd", kit::kFormatPsd, 24},
        {"-type truecolor -compress RLE", "a24rle.psd", kit::kFormatPsd, 24},
        {"+dither -type bilevel", "a1.png", kit::kFormatPng, 1},
        {"+dither -colors 16 -type palette -define png:bit-depth=4", "PNG8:a4.png", kit::kFormatPng, 4},
        {"+dither -colors 200 -type palette", "PNG8:a8.png", kit::kFormatPng, 8},
        {"-type truecolor", "PNG24:a24.png", kit::kFormatPng, 24},
        {"+dither -type bilevel -depth 1", "a1.tif", kit::kFormatTiff, 1},
        {"+dither -colors 16 -type palette -depth 4", "a4.tif", kit::kFormatTiff, 4},
        {"+dither -colors 200 -type palette", "a8.tif", kit::kFormatTiff, 8},
        {"-type truecolor", "a24.tif", kit::kFormatTiff, 24},
    };
    // One run of convert per file: its settings (-compress, -define, -depth) would carry over to
    // later files in a shared run.
    std::vector<std::filesystem::path> files;
    for (const Case& c : cases) {
        const std::string target = c.target;
        // The directory has to go between prefix and name. For BMP3:a1.bmp the colon is at 4,
        // which gives the name a1.bmp and the prefix BMP3: with its colon. For a1.psd find gives
        // npos, and npos + 1 wraps to 0, so the name is the whole target and the prefix is empty.
        const std::size_t colon = target.find(':');
        files.push_back(m_dir / target.substr(colon + 1));
        std::vector<std::string> args{m_src.string()};
        for (auto& a : split(c.args))
            args.push_back(a);
        args.push_back(target.substr(0, colon + 1) + files.back().string());
        ASSERT_TRUE(magick(args)) << c.target;
    }
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> toRead;
    for (const auto& f : files)
        toRead.push_back({f, {}});
    // The reading back can share one run, unlike the writing, because no extra settings are passed
    // for these files. seen, files and cases run in step, and the loop below uses one index for
    // the three.
    const auto seen = allAsSeenByMagick(toRead);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const auto& file = files[i];
        SCOPED_TRACE(c.target);
        auto info = kit::fileInfo(file);
        // Ends the test here on a refusal, because the checks that follow dereference the result.
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_EQ(info->format, c.format);
        EXPECT_EQ(info->bits, c.bits);
        EXPECT_EQ(info->pages, 1);
        EXPECT_EQ(info->width, 61);
        EXPECT_EQ(info->height, 37);
        auto dib = kit::loadPage(file, 1);
        ASSERT_TRUE(dib) << dib.error().message;
        EXPECT_EQ(headerOf(*dib).biBitCount, c.bits);
        const auto ppm = file.string() + ".ppm";
        // The DIB goes through the fixture's PPM writer so that palette, grey and true colour
        // pages are compared in the same form, as RGB triples. A palette in another order but with
        // the same colours therefore still passes.
        writePpm(*dib, ppm);
        EXPECT_EQ(differingPpmPixels(seen[i], ppm), 0);
    }
}

// Each file is decoded twice, by the kit and by djpeg, and the two pictures are compared by
// signal-to-noise ratio, not byte for byte, because JPEG decoders may round differently. With the
// usual peak of 255, 40 dB is a root mean square error of about 2.55 levels. The cases cover
// colour, grey and progressive streams.
TEST_F(ImageKit, JpegDecodesAsDjpegDoes)
{
    struct Case {
        const char* args;
        const char* name;
        int bits;
    } cases[] = {
        {"-type truecolor -quality 90", "c.jpg", 24},
        {"-colorspace gray -type grayscale -quality 90", "g.jpg", 8},
        {"-type truecolor -quality 75 -interlace JPEG", "p.jpg", 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args{m_src.string()};
        for (auto& a : split(c.args))
            args.push_back(a);
        const auto file = m_dir / c.name;
        args.push_back(file.string());
        ASSERT_TRUE(magick(args));
        auto info = kit::fileInfo(file);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->format, kit::kFormatJfif);
        EXPECT_EQ(info->bits, c.bits);
        // The density set on the source picture in SetUp, carried by ImageMagick through the PNG
        // into the JPEG file.
        EXPECT_EQ(info->xDpi, 150);
        auto dib = kit::loadPage(file, 1);
        ASSERT_TRUE(dib);
        const auto ours = m_dir / (std::string(c.name) + ".ppm");
        const auto ref = m_dir / (std::string(c.name) + ".ref.ppm");
        writePpm(*dib, ours);
        // With -pnm djpeg writes a grey stream as PGM, one byte per pixel, which readPpm does not
        // handle. That is why the reference goes to psnr and not to differingPpmPixels.
        ASSERT_EQ(kv::testing::runProgram({"djpeg", "-pnm", "-outfile", ref.string(), file.string()}), 0);
        EXPECT_GE(psnr(ours, ref), 40.0);
    }
}

// An APP1 "Exif" block after SOI makes a JPEG file an Exif file (98); it loads the same.
TEST_F(ImageKit, ExifFilesHaveTheirOwnCode)
{
    const auto jpg = m_dir / "c.jpg";
    // Stripping keeps metadata of ImageMagick's own out of the file, so the block inserted below
    // is the one thing that sets the two files apart.
    ASSERT_TRUE(magick({m_src.string(), "-strip", jpg.string()}));
    auto bytes = readFile(jpg);
    // Marker FF E1, then the length 16, which counts its own two bytes but not the marker: 2 for
    // the length, 6 for Exif and its two zeros, 8 for a little-endian TIFF header. That header
    // stands alone, with no directory after it, so the file is to be known by the block's name and
    // not by its tags.
    const uint8_t app1[] = {0xFF, 0xE1, 0x00, 0x10, 'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0, 8, 0, 0, 0};
    // Offset 2 is just behind the two bytes of SOI, so the block comes ahead of the segments
    // ImageMagick wrote.
    bytes.insert(bytes.begin() + 2, std::begin(app1), std::end(app1));
    const auto exif = m_dir / "e.jpg";
    writeFile(exif, bytes);
    EXPECT_EQ(kit::identify(bytes), kit::kFormatExif);
    auto info = kit::fileInfo(exif);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->format, kit::kFormatExif);
    auto a = kit::loadPage(jpg, 1), b = kit::loadPage(exif, 1);
    ASSERT_TRUE(a && b);
    // Compares the whole DIBs, so header and any palette must agree as well as the pixels.
    EXPECT_EQ(*a, *b);
}

// A reduced decode gives the size divided by the factor and rounded up, so a part block at the
// right or lower edge still yields pixels. For 101 x 67 the factors 2, 4 and 8 give 51 x 34, 26 x
// 17 and 13 x 9; cutting off instead would give 12 x 8 for the last.
TEST_F(ImageKit, JpegScaledDecodesRoundUp)
{
    const auto jpg = m_dir / "odd.jpg";
    // The exclamation mark makes ImageMagick take the size exactly. Without it the picture would
    // keep its proportions and the sums below would not hold.
    ASSERT_TRUE(magick({m_src.string(), "-resize", "101x67!", jpg.string()}));
    for (int d : {1, 2, 4, 8}) {
        auto dib = kit::loadPage(jpg, 1, {d});
        ASSERT_TRUE(dib) << d;
        EXPECT_EQ(headerOf(*dib).biWidth, (101 + d - 1) / d) << d;
        EXPECT_EQ(headerOf(*dib).biHeight, (67 + d - 1) / d) << d;
    }
    // A factor outside 1, 2, 4 and 8 is refused as a bad parameter and is not rounded to a
    // neighbour.
    EXPECT_EQ(kit::loadPage(jpg, 1, {3}).error().code, kit::kErrParam);
    EXPECT_EQ(kit::loadPage(m_src, 1, {2}).error().code, kit::kErrParam) << "only JPEG decodes reduced";
}

// What the kit writes, identify reads with the right format, size and resolution, and the pixels
// are the DIB's.
TEST_F(ImageKit, SavedFilesReadByImageMagick)
{
    struct Case {
        int format;
        unsigned bits;
        bool grey;
        const char* name;
        const char* magickName;
        // Chooses the picture and the yardstick: true takes the busy sample and wants equal
        // pixels, false takes a smooth picture and is content with a signal-to-noise limit.
        bool lossless;
    } cases[] = {
        {kit::kFormatBmp, 1, false, "s1.bmp", "BMP3", true},   {kit::kFormatBmp, 4, false, "s4.bmp", "BMP3", true},
        {kit::kFormatBmp, 8, false, "s8.bmp", "BMP3", true},   {kit::kFormatBmp, 24, false, "s24.bmp", "BMP3", true},
        {kit::kFormatPcx, 1, false, "s1.pcx", "PCX", true},   {kit::kFormatPcx, 4, false, "s4.pcx", "PCX", true},
        {kit::kFormatPcx, 8, false, "s8.pcx", "PCX", true},   {kit::kFormatPcx, 24, false, "s24.pcx", "PCX", true},
        {kit::kFormatTga, 8, false, "s8.tga", "TGA", true},   {kit::kFormatTga, 8, true, "s8g.tga", "TGA", true},
        {kit::kFormatTga, 24, false, "s24.tga", "TGA", true}, {kit::kFormatPsd, 1, false, "s1.psd", "PSD", true},
        {kit::kFormatPsd, 8, true, "s8g.psd", "PSD", true},   {kit::kFormatPsd, 24, false, "s24.psd", "PSD", true},
        {kit::kFormatPng, 1, false, "s1.png", "PNG", true},   {kit::kFormatPng, 4, false, "s4.png", "PNG", true},
        {kit::kFormatPng, 8, false, "s8.png", "PNG", true},   {kit::kFormatPng, 8, true, "s8g.png", "PNG", true},
        {kit::kFormatPng, 24, false, "s24.png", "PNG", true}, {kit::kFormatTiff, 1, false, "s1.tif", "TIFF", true},
        {kit::kFormatTiff, 4, false, "s4.tif", "TIFF", true}, {kit::kFormatTiff, 8, false, "s8.tif", "TIFF", true},
        {kit::kFormatTiff, 24, false, "s24.tif", "TIFF", true},
        {kit::kFormatJfif, 24, false, "s24.jpg", "JPEG", false},
        {kit::kFormatJfif, 8, true, "s8g.jpg", "JPEG", false},
        {kit::kFormatJpegTiff, 24, false, "s24j.tif", "TIFF", false},
        {kit::kFormatWmf, 24, false, "s24.wmf", "WMF", true},
        {kit::kFormatWmf, 8, false, "s8.wmf", "WMF", true},
    };
    // These three lists are filled together at the end of the loop body and read with one index
    // afterwards. A case that leaves the loop early must do so before the first of the pushes, as
    // the WMF cases do.
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> toRead;
    std::vector<std::filesystem::path> ours;
    std::vector<bool> lossless;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lossy codings get a smooth picture; the busy one is for exact comparisons.
        std::vector<uint8_t> dib = sampleDib(53, 29, c.bits, c.grey, 200);
        if (!c.lossless) {
            // Made at 53 x 29 and 200 dpi, the same as the sample DIB it replaces, so the size and
            // resolution checks below serve both kinds of case. The name is reused from case to
            // case, which works because the picture is loaded at once.
            const auto smooth = m_dir / "smooth.bmp";
            ASSERT_TRUE(magick({m_src.string(), "-resize", "53x29!", "-density", "200", "-units", "PixelsPerInch",
                                "-type", c.grey ? "grayscale" : "truecolor", "BMP3:" + smooth.string()}));
            dib = *kit::loadPage(smooth, 1);
        }
        const auto file = m_dir / c.name;
        kit::SaveOptions o;
        o.format = c.format;
        // A low factor stands for high quality: qualityOfFactor, tested further down, gives 75 for
        // factor 25 and 1 for factor 255.
        o.qualityFactor = 2;
        auto saved = kit::savePage(file, dib, o);
        ASSERT_TRUE(saved) << saved.error().message;
        // The kit reads back its own file as written.
        auto info = kit::fileInfo(file);
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_EQ(info->format, c.format);
        EXPECT_EQ(info->width, 53);
        EXPECT_EQ(info->height, 29);
        if (c.format != kit::kFormatTga) { // TGA has no resolution
            EXPECT_EQ(info->xDpi, 200);
        }
        auto back = kit::loadPage(file, 1);
        ASSERT_TRUE(back);
        // Lossy files are left out here, as their pixels cannot be equal; they are judged after
        // the loop by how ImageMagick sees them. The assertion in the inner loop stops at the
        // first wrong pixel, where an expectation could report up to 1537 of them.
        if (c.lossless) {
            EXPECT_EQ(headerOf(*back).biBitCount, c.bits);
            for (int y = 0; y < 29; ++y)
                for (int x = 0; x < 53; ++x)
                    ASSERT_EQ(pixelRgb(*back, x, y), pixelRgb(dib, x, y)) << x << "," << y;
        }
        if (c.format == kit::kFormatWmf)
            continue; // ImageMagick draws metafiles through its own renderer at its own size
        std::string id;
        // The resolution is rounded because some formats keep it in whole pixels per metre: 200
        // dpi is stored as 7874, which reads back as 199.9996. The index [0] keeps the answer to
        // one image, since a PSD file can list its layers too.
        kv::testing::runProgram({"identify", "-units", "PixelsPerInch", "-format",
                                 "%m %w %h %[fx:round(resolution.x)]", file.string() + "[0]"},
                                &id);
        // TGA has no resolution.
        EXPECT_EQ(id, std::string(c.magickName) + " 53 29 " + (c.format == kit::kFormatTga ? "0" : "200"));
        // Written from the DIB that was handed to savePage, not from the one read back. An error
        // that the kit made in saving and undid in loading would slip through the check above but
        // shows here.
        const auto ppm = m_dir / (std::string(c.name) + ".ppm");
        writePpm(dib, ppm);
        // ImageMagick 6 takes the two levels of a 1-bit PCX page as 0 and 1 out of 255, with the
        // sense reversed; ZSoft's rule (a set bit is white) is its view stretched and inverted.
        const bool onePcx = c.format == kit::kFormatPcx && c.bits == 1;
        // For a 1-bit PCX page the first step stretches the levels 0 and 1 to 0 and 255, and the
        // second swaps them, so 0 ends as 255 and 1 as 0. The other files need no extra steps.
        toRead.push_back({file, onePcx ? std::vector<std::string>{"-auto-level", "-negate"} : std::vector<std::string>{}});
        ours.push_back(ppm);
        lossless.push_back(c.lossless);
    }
    const auto seen = allAsSeenByMagick(toRead);
    // Runs over the files that were read, not over the case table, because the two differ by the
    // WMF cases.
    for (std::size_t i = 0; i < seen.size(); ++i) {
        SCOPED_TRACE(toRead[i].first.filename().string());
        if (lossless[i]) {
            EXPECT_EQ(differingPpmPixels(seen[i], ours[i]), 0);
        } else {
            EXPECT_GE(psnr(seen[i], ours[i]), 35.0);
        }
    }
}

// Checks the stored depth itself, which the pixel comparisons would not notice: a 4-bit page
// written with 8 bits per pixel shows the same colours. ImageMagick's %z is a depth per channel
// for true colour, hence 8 for a 24-bit page, while for palette files it is the depth of the
// index.
TEST_F(ImageKit, SavedDepthsAsImageMagickSeesThem)
{
    struct Case {
        int format;
        unsigned bits;
        const char* name;
        const char* type; // ImageMagick's %[type] and %z
    } cases[] = {
        {kit::kFormatBmp, 1, "d1.bmp", "Bilevel 1"},   {kit::kFormatBmp, 4, "d4.bmp", "Palette 4"},
        {kit::kFormatBmp, 8, "d8.bmp", "Palette 8"},   {kit::kFormatBmp, 24, "d24.bmp", "TrueColor 8"},
        {kit::kFormatTiff, 1, "d1.tif", "Bilevel 1"},  {kit::kFormatTiff, 4, "d4.tif", "Palette 4"},
        {kit::kFormatTiff, 8, "d8.tif", "Palette 8"},  {kit::kFormatTiff, 24, "d24.tif", "TrueColor 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = m_dir / c.name;
        // Just the format is set, so the depth in the file has to follow from the DIB that is
        // passed in.
        kit::SaveOptions o;
        o.format = c.format;
        ASSERT_TRUE(kit::savePage(file, sampleDib(40, 20, c.bits), o));
        EXPECT_EQ(identify(file, "%[type] %z"), c.type);
    }
}

// Builds each file one page at a time and then asks for the pages by number, counted from 1. A DCX
// file goes by the code of PCX, the format of its pages.
TEST_F(ImageKit, PagesAppendToDcxAndTiff)
{
    struct Case {
        int format;
        const char* name;
    } cases[] = {{kit::kFormatPcx, "m.dcx"}, {kit::kFormatTiff, "m.tif"}, {kit::kFormatJpegTiff, "mj.tif"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = m_dir / c.name;
        // No two pages share a width or a height, and the middle one is 8-bit grey between two
        // 24-bit pages. A page that answered with a neighbour's facts would be caught by size or
        // depth.
        const std::vector<std::vector<uint8_t>> pages = {sampleDib(30, 20, 24), sampleDib(41, 17, 8, true),
                                                         sampleDib(23, 33, 24)};
        for (std::size_t i = 0; i < pages.size(); ++i) {
            kit::SaveOptions o;
            o.format = c.format;
            // The first save starts the file and the later ones add to it, so the order of the
            // saves is the order of the pages.
            o.multiPage = i > 0;
            o.qualityFactor = 2;
            auto s = kit::savePage(file, pages[i], o);
            ASSERT_TRUE(s) << s.error().message;
        }
        // A request for the whole file gives the number of pages together with the facts of page
        // 1, as the checks for 30 x 20 below show.
        auto info = kit::fileInfo(file, kit::kWholeFile);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->pages, 3);
        EXPECT_EQ(info->format, c.format);
        std::string frames;
        // There is no index after the file name, so identify answers for each page in turn. The
        // format has no line end, so the answers run together and the dot parts them.
        kv::testing::runProgram({"identify", "-format", "%w.", file.string()}, &frames);
        EXPECT_EQ(frames, "30.41.23.");
        auto second = kit::fileInfo(file, 2);
        ASSERT_TRUE(second);
        EXPECT_EQ(second->width, 41);
        EXPECT_EQ(second->bits, 8);
        // The first and the last page describe themselves, not a neighbour.
        EXPECT_EQ(info->width, 30);
        EXPECT_EQ(info->height, 20);
        auto last = kit::fileInfo(file, 3);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->width, 23);
        EXPECT_EQ(last->height, 33);
        EXPECT_EQ(last->bits, 24);
        auto page3 = kit::loadPage(file, 3);
        ASSERT_TRUE(page3);
        EXPECT_EQ(headerOf(*page3).biWidth, 23);
        EXPECT_EQ(kit::loadPage(file, 4).error().code, kit::kErrPage);
    }
    // Pages are never added to a file of another kind.
    const auto bmp = m_dir / "one.bmp";
    // Default options are enough to write a BMP file; the last check of this test depends on that.
    ASSERT_TRUE(kit::savePage(bmp, sampleDib(8, 8, 1), {}));
    kit::SaveOptions o;
    o.format = kit::kFormatTiff;
    o.multiPage = true;
    // The refusal must also leave the old file alone, so the next line asks the file for its
    // format once more.
    EXPECT_EQ(kit::savePage(bmp, sampleDib(8, 8, 1), o).error().code, kit::kErrFormat);
    EXPECT_EQ(kit::fileInfo(bmp)->format, kit::kFormatBmp);
}

// The one-step load answers every page request as fileInfo followed by loadPage does: the same
// facts, pixels and refusal codes, on TIFF (one open for both) and on other formats.
TEST_F(ImageKit, LoadWithInfoAnswersAsInfoThenLoad)
{
    const auto tif = m_dir / "three.tif";
    // The pages differ in size and depth, and the first is given a resolution of 400 dpi, so facts
    // taken from the wrong page would not match.
    const std::vector<std::vector<uint8_t>> pages = {sampleDib(40, 21, 1, false, 400), sampleDib(17, 9, 8, true),
                                                     sampleDib(12, 30, 24)};
    for (std::size_t i = 0; i < pages.size(); ++i) {
        kit::SaveOptions o;
        o.format = kit::kFormatTiff;
        o.multiPage = i > 0;
        ASSERT_TRUE(kit::savePage(tif, pages[i], o));
    }
    const std::vector<uint8_t> whole = readFile(tif);
    // The first three fifths of the file, a file broken off in the middle. Whether a given page
    // can still be read is not laid down here: the test asks just that both ways of loading give
    // the same answer.
    const std::vector<uint8_t> cut(whole.begin(), whole.begin() + std::ptrdiff_t(whole.size() * 3 / 5));
    std::vector<uint8_t> smudged = whole;
    // The first 8 bytes, the TIFF header with the offset of the first directory, are kept, so the
    // file still looks like TIFF while what follows, up to the middle, is garbage.
    std::fill(smudged.begin() + 8, smudged.begin() + std::ptrdiff_t(whole.size() / 2), uint8_t(0xFF));
    ASSERT_TRUE(kit::savePage(m_dir / "one.bmp", sampleDib(9, 7, 4), {}));
    const std::vector<uint8_t> bmp = readFile(m_dir / "one.bmp");
    struct Case {
        const char* name;
        // Points at one of the byte vectors above, which outlive the loop, so the cases share the
        // files without copying them.
        const std::vector<uint8_t>* file;
        int page;
    } cases[] = {{"tif 1", &whole, 1},   {"tif 2", &whole, 2},   {"tif 3", &whole, 3},   {"tif 4", &whole, 4},
                 {"tif 0", &whole, 0},   {"tif -1", &whole, -1}, {"tif all", &whole, kit::kWholeFile},
                 {"cut 1", &cut, 1},     {"cut 3", &cut, 3},     {"smudged 1", &smudged, 1},
                 {"bmp 1", &bmp, 1},     {"bmp 2", &bmp, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::span<const uint8_t> f(*c.file);
        auto info = kit::fileInfo(f, c.page);
        // Starts as a successful empty result, since an Expected needs some value. It stays so
        // only when fileInfo refused, and that branch leaves the loop turn before dib is looked
        // at.
        kv::Expected<std::vector<uint8_t>> dib = std::vector<uint8_t>();
        if (info)
            dib = kit::loadPage(f, c.page);
        kit::PageInfo got;
        // A width no page has. It must have been overwritten for the width check below to pass,
        // which shows that the call filled in the facts.
        got.width = -1;
        auto one = kit::loadPageWithInfo(f, c.page, got);
        // When the information is refused, the one-step load has to refuse too, and with the code
        // that fileInfo gave.
        if (!info) {
            ASSERT_FALSE(one);
            EXPECT_EQ(one.error().code, info.error().code);
            continue;
        }
        // These facts are compared before asking whether the pixels could be read.
        // loadPageWithInfo must therefore fill them in even when the page has valid information
        // and its pixel data then fails to load.
        EXPECT_EQ(got.format, info->format);
        EXPECT_EQ(got.pages, info->pages);
        EXPECT_EQ(got.width, info->width);
        EXPECT_EQ(got.height, info->height);
        EXPECT_EQ(got.bits, info->bits);
        EXPECT_EQ(got.xDpi, info->xDpi);
        EXPECT_EQ(got.yDpi, info->yDpi);
        EXPECT_EQ(got.compression, info->compression);
        // Both must succeed or both must fail; after that either the whole DIBs or the error codes
        // are compared.
        ASSERT_EQ(bool(one), bool(dib));
        if (dib)
            EXPECT_EQ(*one, *dib);
        else
            EXPECT_EQ(one.error().code, dib.error().code);
    }
}

// Photo CD holds its pictures as luminance and chrominance, so two decoders can round differently
// on the way to RGB. The test therefore looks at the largest difference in a single channel and
// allows 2, which is stricter about one stray pixel than an average would be.
TEST_F(ImageKit, PhotoCdBaseImageWithinTwoOfImageMagick)
{
    const auto pcd = m_dir / "a.pcd";
    // 768 x 512 is the size of the format's base image, the one the kit is expected to return; the
    // exclamation mark forces it although the source has other proportions.
    ASSERT_TRUE(magick({m_src.string(), "-resize", "768x512!", pcd.string()}));
    auto info = kit::fileInfo(pcd);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->format, kit::kFormatPcd);
    EXPECT_EQ(info->width, 768);
    EXPECT_EQ(info->height, 512);
    auto dib = kit::loadPage(pcd, 1);
    ASSERT_TRUE(dib);
    const auto ours = m_dir / "ours.ppm", ref = m_dir / "ref.ppm";
    writePpm(*dib, ours);
    ASSERT_TRUE(magick({pcd.string(), ref.string()}));
    const Ppm a = readPpm(ours), b = readPpm(ref);
    // Must hold before the loop, which walks both pictures with the index of the first.
    ASSERT_EQ(a.rgb.size(), b.rgb.size());
    int worst = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i)
        worst = std::max(worst, std::abs(int(a.rgb[i]) - int(b.rgb[i])));
    EXPECT_LE(worst, 2);
    kit::SaveOptions o;
    o.format = kit::kFormatPcd;
    EXPECT_EQ(kit::savePage(m_dir / "x.pcd", *dib, o).error().code, kit::kErrFormat) << "read only";
}

// A metafile of drawing records, written here record by record: two filled rectangles and a
// thick line. The kit's page shows them where wmf2gd draws them.
std::vector<uint8_t> vectorMetafile()
{
    std::vector<uint8_t> f;
    // Words go out low byte first. The value is made unsigned before the shift, which keeps the
    // shift well defined for a negative coordinate.
    auto w16 = [&](int v) {
        f.push_back(uint8_t(v));
        f.push_back(uint8_t(unsigned(v) >> 8));
    };
    // The low word comes first, so 0x9AC6CDD7 becomes the bytes D7 CD C6 9A.
    auto w32 = [&](uint32_t v) {
        w16(int(v & 0xFFFF));
        w16(int(v >> 16));
    };
    // Parameters stand in the order of the file, which is the reverse of the drawing call's: a
    // rectangle is given as bottom, right, top, left. The size of a record is not kept here but
    // worked out from the length of its list.
    std::vector<std::vector<int>> records; // function, parameters (16-bit words)
    records.push_back({0x020B, 0, 0});                      // SETWINDOWORG y, x
    records.push_back({0x020C, 300, 400});                  // SETWINDOWEXT cy, cx
    // The two middle words are the colour, low word first, with red in the lowest byte: 0x00FF,
    // 0x0000 is red, and 0x0000, 0x00FF further down is blue.
    records.push_back({0x02FC, 0, 0x00FF, 0x0000, 0});      // CREATEBRUSHINDIRECT solid red
    records.push_back({0x012D, 0});                         // SELECTOBJECT 0
    records.push_back({0x041B, 150, 180, 40, 40});          // RECTANGLE bottom, right, top, left
    // Deleting frees slot 0 of the object table, and a new object takes the lowest free slot. This
    // is why the next brush and the pen can again be selected as object 0, and why the header
    // below can announce a table of one. Without the deletion the next object would go to slot 1.
    records.push_back({0x01F0, 0});                         // DELETEOBJECT 0
    records.push_back({0x02FC, 0, 0x0000, 0x00FF, 0});      // CREATEBRUSHINDIRECT solid blue
    records.push_back({0x012D, 0});
    records.push_back({0x041B, 280, 380, 200, 250});
    records.push_back({0x01F0, 0});
    records.push_back({0x02FA, 0, 12, 0, 0x0000, 0x0000}); // CREATEPENINDIRECT solid, width 12, black
    records.push_back({0x012D, 0});
    records.push_back({0x0214, 20, 300});                   // MOVETO y, x
    records.push_back({0x0213, 120, 390});                  // LINETO y, x
    // Placeable header: 400 x 300 units at 96 units per inch.
    w32(0x9AC6CDD7);
    // Handle 0, then the bounding box as left, top, right, bottom, then the units per inch and a
    // reserved long word.
    w16(0);
    w16(0);
    w16(0);
    w16(400);
    w16(300);
    w16(96);
    w32(0);
    // The checksum is the exclusive or of the ten words before it: 2 for the key, 1 for the
    // handle, 4 for the box, 1 for the units and 2 reserved. The loop counts from the start of f,
    // so nothing may be written ahead of the placeable header.
    uint16_t sum = 0;
    for (int i = 0; i < 10; ++i)
        sum ^= uint16_t(f[std::size_t(2 * i)] | f[std::size_t(2 * i + 1)] << 8);
    w16(sum);
    // Sizes are counted in 16-bit words: 9 for the standard header and 3 for the closing record.
    // Each drawing record adds 3, for its size and function, plus its parameters, so a rectangle
    // has 3 + 4 = 7 and the pen, the largest, has 8. The total comes to 88, without the placeable
    // header.
    std::size_t words = 9 + 3, largest = 3;
    for (auto& r : records) {
        words += 3 + r.size() - 1;
        largest = std::max(largest, 3 + r.size() - 1);
    }
    // The standard header: type, its own size of 9 words, version, total size, number of object
    // slots, largest record, and a last word that is 0. The total and the largest record have to
    // be known by now, which is why the records were gathered in a list first.
    w16(1);
    w16(9);
    w16(0x0300);
    w32(uint32_t(words));
    w16(1);
    w32(uint32_t(largest));
    w16(0);
    for (auto& r : records) {
        w32(uint32_t(3 + r.size() - 1));
        w16(r[0]);
        for (std::size_t i = 1; i < r.size(); ++i)
            w16(r[i]);
    }
    // The closing record, 3 words long with function 0; it was counted in the starting value of
    // the word total.
    w32(3);
    w16(0);
    return f;
}

TEST_F(ImageKit, VectorMetafileDrawnWhereWmf2gdDrawsIt)
{
    const auto wmf = m_dir / "v.wmf";
    writeFile(wmf, vectorMetafile());
    auto info = kit::fileInfo(wmf);
    ASSERT_TRUE(info) << info.error().message;
    EXPECT_EQ(info->format, kit::kFormatWmf);
    // 400 x 300 units at 96 units per inch make a page of as many pixels at 96 dpi.
    EXPECT_EQ(info->width, 400);
    EXPECT_EQ(info->height, 300);
    EXPECT_EQ(info->bits, 24);
    EXPECT_EQ(info->xDpi, 96);
    auto dib = kit::loadPage(wmf, 1);
    ASSERT_TRUE(dib) << dib.error().message;
    EXPECT_EQ(headerOf(*dib).biBitCount, 24);
    const auto png = m_dir / "ref.png", ref = m_dir / "ref.ppm";
    std::string progress;
    ASSERT_EQ(kv::testing::runProgram({"wmf2gd", "-o", png.string(), wmf.string()}, &progress, true), 0);
    ASSERT_TRUE(magick({png.string(), ref.string()}));
    const Ppm r = readPpm(ref);
    // Stops here if the reference could not be read, since the probes below index straight into
    // its bytes.
    ASSERT_GT(r.width, 0);
    // Points in the picture's own units: inside each shape, and on white ground.
    struct Probe {
        // The first three points are the middles of the shapes: the red rectangle spans 40 to 180
        // by 40 to 150, with its middle at 110,95; the blue one has its middle at 315,240; the
        // line from 300,20 to 390,120 passes 345,70. Middles leave room for edges drawn a pixel or
        // so apart.
        int x, y;
        uint32_t colour;
    } probes[] = {{110, 95, 0xFF0000}, {315, 240, 0x0000FF}, {345, 70, 0x000000}, {20, 250, 0xFFFFFF},
                  {200, 180, 0xFFFFFF}};
    const BITMAPINFOHEADER h = headerOf(*dib);
    for (const Probe& p : probes) {
        // Each picture is probed by its own size, because wmf2gd may draw at another scale than
        // the kit. In a picture 800 pixels wide, x 110 would be looked up at 220.
        const int ox = p.x * h.biWidth / 400, oy = p.y * h.biHeight / 300;
        const int rx = p.x * r.width / 400, ry = p.y * r.height / 300;
        const uint8_t* q = &r.rgb[(std::size_t(ry) * r.width + rx) * 3];
        // Packed as red, green, blue from the high byte down, the form of the colours in the table
        // and of pixelRgb.
        const uint32_t refColour = uint32_t(q[0]) << 16 | uint32_t(q[1]) << 8 | q[2];
        // The reference is checked as well as the kit. If this line fails, the metafile or the
        // probe is at fault and not the kit's drawing.
        EXPECT_EQ(refColour, p.colour) << "wmf2gd at " << p.x << "," << p.y;
        EXPECT_EQ(pixelRgb(*dib, ox, oy), p.colour) << "kit at " << p.x << "," << p.y;
    }
}

// Takes uncompressed pages, has tiffcp code them again in each way, and checks the name the kit
// gives the coding as well as the pixels. Two sources are needed because the fax codings work on
// 1-bit pages only.
TEST_F(ImageKit, TiffCompressionNamesOfTiffcpPages)
{
    const auto mono = m_dir / "mono.tif", colour = m_dir / "colour.tif";
    ASSERT_TRUE(magick({m_src.string(), "-type", "bilevel", "-depth", "1", "-compress", "none", mono.string()}));
    ASSERT_TRUE(magick({m_src.string(), "-type", "truecolor", "-compress", "none", colour.string()}));
    struct Case {
        const char* coding;
        bool mono;
        const char* name;
        int format;
    } cases[] = {
        {"none", true, "None", kit::kFormatTiff},
        {"packbits", true, "Run Length", kit::kFormatTiff},
        {"g3", true, "CCITT Group 3 Fax", kit::kFormatTiff},
        {"g3:2d", true, "CCITT Group 3 Fax", kit::kFormatTiff},
        {"g4", true, "CCITT Group 4 Fax", kit::kFormatTiff},
        {"lzw", false, "LZW", kit::kFormatTiff},
        {"zip", false, "Deflate", kit::kFormatTiff},
        {"jpeg", false, "JPEG", kit::kFormatJpegTiff},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.coding);
        // The name is made of the first two letters of the coding and one for the source, which
        // keeps colons out of it. g3 and g3:2d both give c_g3m.tif; the second replaces the first
        // after that one has been checked.
        const auto out = m_dir / (std::string("c_") + c.coding[0] + c.coding[1] + (c.mono ? "m" : "c") + ".tif");
        ASSERT_EQ(kv::testing::runProgram({"tiffcp", "-c", c.coding, (c.mono ? mono : colour).string(), out.string()}), 0);
        auto info = kit::fileInfo(out, 1);
        ASSERT_TRUE(info) << info.error().message;
        EXPECT_EQ(info->compression, c.name);
        EXPECT_EQ(info->format, c.format);
        auto dib = kit::loadPage(out, 1);
        ASSERT_TRUE(dib);
        const auto ppm = m_dir / (out.filename().string() + ".ppm");
        writePpm(*dib, ppm);
        // JPEG is the one lossy coding in the table, so it is measured by signal-to-noise ratio;
        // the others must give the very pixels back.
        if (std::string(c.coding) == "jpeg") {
            EXPECT_GE(psnr(out, ppm), 40.0);
        } else {
            EXPECT_EQ(differingPixels(out, ppm), 0);
        }
    }
}

// A JPEG picture turned by quarters: whole coding units turn without loss (the turn back gives the
// very pixels the stream had: the coefficients went there and back), any other size is coded again
// at the stream's quality; both show the picture as ImageMagick turns its decoded pixels. The
// quality read from a stream's tables is the one it was coded at.
TEST_F(ImageKit, JpegPicturesTurnByQuarters)
{
    struct Case {
        const char* name;
        // For the whole cases this is a multiple of the coding unit: 16 x 16 for 2x2 sampling, 16
        // x 8 for 2x1, and 8 x 8 for 1x1 and grey. 50 x 30 is not a multiple of 16 either way, so
        // that picture has to be coded again.
        const char* size;
        std::vector<std::string> coding;
        bool whole;
        // Quarter turns clockwise, the sense of ImageMagick's -rotate, to which they are passed as
        // multiples of 90 degrees.
        std::vector<int> quarters;
    } const cases[] = {
        {"420", "64x48", {"-sampling-factor", "2x2"}, true, {1, 2, 3}},
        {"444", "40x24", {"-sampling-factor", "1x1"}, true, {1}},
        {"422", "48x32", {"-sampling-factor", "2x1"}, true, {3}},
        {"grey", "24x16", {"-colorspace", "gray"}, true, {1}},
        {"420odd", "50x30", {"-sampling-factor", "2x2"}, false, {1}},
    };
    for (const Case& c : cases) {
        const auto source = m_dir / (std::string(c.name) + ".jpg");
        std::vector<std::string> make = {"-size", c.size, "plasma:fractal", "-seed", "7"};
        make.insert(make.end(), c.coding.begin(), c.coding.end());
        make.insert(make.end(), {"-quality", "80", source.string()});
        ASSERT_TRUE(magick(make));
        const auto stream = readFile(source);
        for (int quarters : c.quarters) {
            SCOPED_TRACE(std::string(c.name) + " by " + std::to_string(quarters));
            kit::jpeg::StreamInfo info;
            ASSERT_TRUE(kit::jpeg::readInfo(stream, info));
            EXPECT_EQ(info.quality, 80);
            EXPECT_EQ(kit::jpeg::qualityOfTables(stream), 80);
            std::vector<uint8_t> turned;
            bool lossless = false;
            ASSERT_TRUE(kit::jpeg::turn(stream, quarters, turned, &lossless));
            EXPECT_EQ(lossless, c.whole);
            const auto out = m_dir / (std::string(c.name) + "_turned.jpg");
            writeFile(out, turned);
            const auto expected = m_dir / (std::string(c.name) + "_expected.ppm");
            ASSERT_TRUE(magick({source.string(), "-rotate", std::to_string(90 * quarters), expected.string()}));
            // The bar is lower for the picture that is coded again, because a second lossy coding
            // adds its own error to the first.
            EXPECT_GE(psnr(out, expected), c.whole ? 45.0 : 30.0);
            kit::jpeg::StreamInfo after;
            ASSERT_TRUE(kit::jpeg::readInfo(turned, after));
            EXPECT_EQ(after.quality, 80);
            // An odd number of quarters swaps the axes, and the sampling factors with them: a 2x1
            // stream turned by three quarters comes out as 1x2. A half turn leaves them as they
            // were.
            EXPECT_EQ(after.maxHSampling, quarters % 2 ? info.maxVSampling : info.maxHSampling);
            EXPECT_FALSE(after.exif);
            if (!c.whole)
                continue;
            // No bigger than coded once more: the same coefficients, their codes made for them.
            EXPECT_LE(turned.size(), stream.size() + 64);
            std::vector<uint8_t> back;
            // The remaining quarters complete the full turn: after 3 comes 1, after 2 comes 2.
            ASSERT_TRUE(kit::jpeg::turn(turned, 4 - quarters, back, &lossless));
            EXPECT_TRUE(lossless);
            const auto backFile = m_dir / (std::string(c.name) + "_back.jpg");
            writeFile(backFile, back);
            EXPECT_EQ(differingPixels(source, backFile), 0);
        }
    }
    std::vector<uint8_t> out;
    // The source picture is a PNG file. The next line uses a good stream that the loop above has
    // written, so there it is the count of 4 that is refused.
    EXPECT_FALSE(kit::jpeg::turn(readFile(m_src), 1, out)) << "not a JPEG stream";
    EXPECT_FALSE(kit::jpeg::turn(readFile(m_dir / "444.jpg"), 4, out)) << "not a quarter turn";
}

// A TIFF file's pages are found by their directories alone: a file far larger than the kit reads
// whole (its last 3 GB a hole) answers for its pages as a small one does.
TEST_F(ImageKit, TiffInformationReadsDirectoriesNotTheFile)
{
    const auto tiff = m_dir / "long.tif";
    // The source is named twice, which gives a file of two pages.
    ASSERT_TRUE(magick({m_src.string(), m_src.string(), "-compress", "jpeg", tiff.string()}));
    // Asked before the file grows. It shows that page 2 can be read at the small size, so a
    // refusal further down would come from the length alone.
    const auto small = kit::fileInfo(tiff, 2);
    ASSERT_TRUE(small) << small.error().message;
    // Growing adds zeros at the end, so the offsets in the header and directories still hold. The
    // new length lies 1 GiB above the limit, whatever the limit is.
    std::filesystem::resize_file(tiff, kit::kMaxFileBytes + (uint64_t(1) << 30));
    for (int page : {1, 2, kit::kWholeFile}) {
        const auto info = kit::fileInfo(tiff, page);
        ASSERT_TRUE(info) << page << ": " << info.error().message;
        EXPECT_EQ(info->pages, 2);
        EXPECT_EQ(info->format, kit::kFormatJpegTiff);
        EXPECT_EQ(info->width, 61);
        EXPECT_EQ(info->compression, "JPEG");
    }
    const auto past = kit::fileInfo(tiff, 3);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().code, kit::kErrPage);
    // The coding of its JPEG pages, found in their tables.
    kit::tiff::FileSource src;
    // open returns 0 or the system's error number; the last line of this test gets EISDIR for a
    // directory.
    ASSERT_EQ(src.open(tiff), 0);
    kit::tiff::JpegCoding coding;
    ASSERT_TRUE(kit::tiff::jpegCoding(src, 2, coding));
    EXPECT_EQ(coding.quality, 75) << "libtiff's quality, which ImageMagick leaves";
    EXPECT_FALSE(kit::tiff::jpegCoding(src, 3, coding));
    EXPECT_EQ(src.open(m_dir.path()), EISDIR);
}

// A little-endian TIFF file of one page laid out around strips coded elsewhere.
std::vector<uint8_t> tiffAround(uint32_t width, uint32_t height, int samples, int bits, uint32_t rowsPerStrip,
                                const kit::tiff::StripCoding& coding, const std::vector<uint8_t>& data,
                                const std::vector<uint32_t>& sizes)
{
    // One directory entry, 12 bytes in the file. Type 3 is a 16-bit and type 4 a 32-bit value;
    // what does not fit in the last 4 bytes is stored elsewhere and value then holds its offset.
    struct Field {
        uint16_t tag, type;
        uint32_t count, value;
    };
    // TIFF wants the entries in rising order of tag, so a new one has to go in its place. The
    // strip offsets (273) and byte counts (279) stand at 0 here and get their values when the
    // entries are written.
    std::vector<Field> fields = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, uint32_t(samples), uint32_t(bits)},
                                 {259, 3, 1, coding.compression}, {262, 3, 1, samples == 3 ? 2u : 1u},
                                 {273, 4, uint32_t(sizes.size()), 0}, {277, 3, 1, uint32_t(samples)},
                                 {278, 4, 1, rowsPerStrip}, {279, 4, uint32_t(sizes.size()), 0}};
    // Tag 317 is higher than the others, so adding it at the end keeps the order. It must be added
    // before the offsets are worked out below, as they depend on the number of entries.
    if (coding.predictor != 1)
        fields.push_back({317, 3, 1, coding.predictor});
    std::vector<uint8_t> out = {'I', 'I', 42, 0, 8, 0, 0, 0};
    auto put16 = [&](uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8)}); };
    auto put32 = [&](uint32_t v) { out.insert(out.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}); };
    // After the directory: BitsPerSample's values, the strip offsets and counts, the strips.
    const uint32_t extra = uint32_t(8 + 2 + 12 * fields.size() + 4);
    const uint32_t offsets = extra + 8, counts = offsets + 4 * uint32_t(sizes.size());
    uint32_t at = counts + 4 * uint32_t(sizes.size());
    put16(uint32_t(fields.size()));
    for (const Field& f : fields) {
        put16(f.tag);
        put16(f.type);
        put32(f.count);
        // Three 16-bit depths are 6 bytes and do not fit in the entry, so their offset is written;
        // a single depth goes into the entry itself. In the same way a lone strip has its offset
        // and size inline, and several strips have them in the arrays.
        if (f.tag == 258 && samples > 1)
            put32(extra);
        else if ((f.tag == 273 || f.tag == 279) && sizes.size() > 1)
            put32(f.tag == 273 ? offsets : counts);
        else if (f.tag == 273)
            put32(at);
        else if (f.tag == 279)
            put32(sizes[0]);
        else
            put32(f.value);
    }
    // No further directory, so this is a file of one page.
    put32(0);
    // Four values are written whatever the number of samples, so this block is always 8 bytes long
    // and the offsets worked out above hold.
    for (int i = 0; i < 4; ++i)
        put16(i < samples ? uint32_t(bits) : 0);
    // Strips lie back to back in the order of sizes, so each offset is the one before plus that
    // strip's size. data must therefore be the strips joined without gaps.
    for (uint32_t size : sizes) {
        put32(at);
        at += size;
    }
    for (uint32_t size : sizes)
        put32(size);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// Rows coded by libtiff's LZW and Deflate coders, with and without horizontal differencing, in
// several strips: a file laid out around the strips reads back as the very rows, and its coding
// is read back from its directory. A predictor the samples cannot take, or a coding other than
// these, is refused.
TEST_F(ImageKit, TiffStripsCodedWithoutLoss)
{
    struct Case {
        const char* name;
        int samples, bits;
        // Compression number, then predictor. 5 is LZW, 8 and 32946 are the two numbers for
        // Deflate; predictor 1 means none and 2 horizontal differencing.
        kit::tiff::StripCoding coding;
    } const cases[] = {
        {"two-colour LZW", 1, 1, {5, 1}},
        {"16 greys Deflate, its older number", 1, 4, {32946, 1}},
        {"grey LZW with differencing", 1, 8, {5, 2}},
        {"colour Deflate with differencing", 3, 8, {8, 2}},
        {"colour LZW", 3, 8, {5, 1}},
    };
    // 23 rows in strips of 5 make four full strips and a last one of 3 rows. The width of 37 gives
    // rows of 5, 19, 37 and 111 bytes for 1, 4, 8 and 24 bits, none of them a multiple of 4, so
    // the DIB's row padding comes into play.
    constexpr uint32_t w = 37, h = 23, perStrip = 5;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t rowBytes = (std::size_t(w) * c.samples * c.bits + 7) / 8;
        std::vector<uint8_t> rows(rowBytes * h);
        // The bytes depend both on their place and on their row, so rows that were swapped or
        // shifted would not go unnoticed.
        for (std::size_t i = 0; i < rows.size(); ++i)
            rows[i] = uint8_t((i * 7 / 3) ^ (i / rowBytes * 29));
        // At 1 bit per pixel 37 % 8 leaves 5 used bits in the last byte, giving the mask 0xF8; at
        // 4 bits 148 % 8 leaves 4, giving 0xF0. Full bytes need no mask.
        for (uint32_t y = 0; y < h; ++y) // bits past a row's last pixel are zero, as a reader gives them
            if ((w * c.samples * c.bits) % 8)
                rows[(y + 1) * rowBytes - 1] &= uint8_t(0xFF << (8 - (w * c.samples * c.bits) % 8));
        // Differencing replaces samples by differences, which an encoder could do in place. The
        // copy shows that the input was not touched, and serves as the expected rows at the end.
        const auto kept = rows;
        std::vector<uint8_t> data;
        std::vector<uint32_t> sizes;
        ASSERT_TRUE(kit::tiff::encodeStrips(rows.data(), rowBytes, w, h, c.samples, c.bits, perStrip, c.coding, data, sizes));
        EXPECT_EQ(rows, kept) << "the caller's rows are left as they were";
        ASSERT_EQ(sizes.size(), 5u);
        const auto file = tiffAround(w, h, c.samples, c.bits, perStrip, c.coding, data, sizes);
        kit::tiff::MemorySource src(file);
        const auto codings = kit::tiff::codings(src);
        ASSERT_EQ(codings.size(), 1u);
        EXPECT_EQ(codings[0].compression, c.coding.compression);
        EXPECT_EQ(codings[0].predictor, c.coding.predictor);
        std::vector<uint8_t> dib;
        ASSERT_EQ(kit::tiff::loadPage(src, 1, dib), kit::tiff::FallbackError::None);
        const BITMAPINFOHEADER head = headerOf(dib);
        ASSERT_EQ(head.biBitCount, c.samples * c.bits);
        // A colour count of 0 in the header means a full palette, 16 entries for 4 bits. Above 8
        // bits no palette is expected, and the pixels follow the header directly.
        const std::size_t colours = head.biBitCount <= 8 ? (head.biClrUsed ? head.biClrUsed : 1u << head.biBitCount) : 0;
        // DIB rows are padded to a multiple of 4 bytes: 5 becomes 8, 19 becomes 20, 37 becomes 40
        // and 111 becomes 112.
        const std::size_t stride = (rowBytes + 3) / 4 * 4;
        for (uint32_t y = 0; y < h; ++y) {
            // A DIB starts with the bottom row, so row 0 of the TIFF page is the last one in
            // memory, at 22 strides.
            const uint8_t* got = dib.data() + head.biSize + 4 * colours + stride * (h - 1 - y);
            std::vector<uint8_t> row(got, got + rowBytes);
            // A DIB keeps its samples as blue, green, red, and TIFF as red, green, blue, so the
            // outer two change places before the rows are compared.
            if (c.samples == 3)
                for (uint32_t x = 0; x < w; ++x)
                    std::swap(row[3 * x], row[3 * x + 2]);
            ASSERT_EQ(row, std::vector<uint8_t>(kept.begin() + std::ptrdiff_t(y * rowBytes),
                                                kept.begin() + std::ptrdiff_t((y + 1) * rowBytes)))
                << "row " << y;
        }
    }
    const std::vector<uint8_t> rows(5 * 3, 0x55);
    // Fresh vectors, shared by the three refused calls. The check at the end shows that a refusal
    // leaves no partial output in them.
    std::vector<uint8_t> data;
    std::vector<uint32_t> sizes;
    EXPECT_FALSE(kit::tiff::encodeStrips(rows.data(), 5, 40, 3, 1, 1, 3, {5, 2}, data, sizes)) << "differencing on bits";
    EXPECT_FALSE(kit::tiff::encodeStrips(rows.data(), 5, 40, 3, 1, 1, 3, {4, 1}, data, sizes)) << "Group 4";
    // 40 pixels of 1 bit need 5 bytes, and the call offers 4 per row.
    EXPECT_FALSE(kit::tiff::encodeStrips(rows.data(), 4, 40, 3, 1, 1, 3, {5, 1}, data, sizes)) << "short rows";
    EXPECT_TRUE(data.empty() && sizes.empty());
}

TEST_F(ImageKit, FallbackReaderServesAnyByteSource)
{
    const auto lzw = m_dir / "lzw.tif";
    ASSERT_TRUE(magick({m_src.string(), "-colors", "16", "-type", "palette", "-depth", "4", "-compress", "lzw",
                        lzw.string()}));
    const auto bytes = readFile(lzw);
    kit::tiff::MemorySource src(bytes);
    std::vector<uint8_t> dib;
    ASSERT_EQ(kit::tiff::loadPage(src, 1, dib), kit::tiff::FallbackError::None);
    EXPECT_EQ(headerOf(dib).biBitCount, 4);
    // 150 dots per inch divided by 0.0254 metres is 5905.5 per metre, rounded up.
    EXPECT_EQ(headerOf(dib).biXPelsPerMeter, 5906) << "150 dpi from the tags";
    // A missing page and a file that is no TIFF are told apart: the first is a Directory error,
    // the junk below an Open error.
    EXPECT_EQ(kit::tiff::loadPage(src, 2, dib), kit::tiff::FallbackError::Directory);
    const std::vector<uint8_t> junk(100, 7);
    kit::tiff::MemorySource bad(junk);
    EXPECT_EQ(kit::tiff::loadPage(bad, 1, dib), kit::tiff::FallbackError::Open);
    // The quality map the TIFF and PDF pages share.
    EXPECT_EQ(kit::jpeg::factorOfChoice(61), 2);
    EXPECT_EQ(kit::jpeg::factorOfChoice(65), 50);
    // 40 is not one of the choices and is answered with -1 instead of some default factor.
    EXPECT_EQ(kit::jpeg::factorOfChoice(40), -1);
    EXPECT_EQ(kit::jpeg::qualityOfFactor(25), 75);
    // The highest factor tried still gives quality 1, not 0 or less.
    EXPECT_EQ(kit::jpeg::qualityOfFactor(255), 1);
}

TEST_F(ImageKit, RefusalsCarryTheKitsCodes)
{
    writeFile(m_dir / "empty.bmp", std::vector<uint8_t>{});
    // The content decides and not the extension: plain text in a file named .png is an unknown
    // format.
    writeFile(m_dir / "text.png", std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'});
    // A file with a known container signature and zeros behind it, which is still to be refused as
    // an unknown format.
    std::vector<uint8_t> ole(1024, 0);
    const uint8_t sig[] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
    std::copy(std::begin(sig), std::end(sig), ole.begin());
    writeFile(m_dir / "pic.fpx", ole);
    ASSERT_TRUE(kit::savePage(m_dir / "one.bmp", sampleDib(8, 8, 4), {}));
    struct Case {
        const char* name;
        int page;
        int code;
    } cases[] = {
        {"empty.bmp", 1, kit::kUnknownFormat}, {"text.png", 1, kit::kUnknownFormat},
        {"pic.fpx", 1, kit::kUnknownFormat},   {"missing.bmp", 1, kit::kErrOpen},
        {"one.bmp", 2, kit::kErrPage},
    };
    // Both ways into the kit have to refuse with the same code, so a caller may ask for the page
    // directly without asking for its information first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto info = kit::fileInfo(m_dir / c.name, c.page);
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().code, c.code);
        auto dib = kit::loadPage(m_dir / c.name, c.page);
        ASSERT_FALSE(dib);
        EXPECT_EQ(dib.error().code, c.code);
    }
    // Two kinds of refusal: a format the kit does not write, even though it reads Photo CD and
    // Exif files, and a depth that the chosen format cannot take, such as 4 bits for TGA or 1 bit
    // for JPEG.
    struct Save {
        int format;
        unsigned bits;
        int code;
    } saves[] = {{kit::kFormatPcd, 24, kit::kErrFormat}, {80, 24, kit::kErrFormat}, {kit::kFormatTga, 4, kit::kErrBits},
                 {kit::kFormatJfif, 1, kit::kErrBits},    {kit::kFormatPsd, 4, kit::kErrBits}, {kit::kFormatExif, 24, kit::kErrFormat}};
    for (const Save& s : saves) {
        kit::SaveOptions o;
        o.format = s.format;
        auto r = kit::savePage(m_dir / "refused", sampleDib(8, 8, s.bits), o);
        ASSERT_FALSE(r) << s.format;
        EXPECT_EQ(r.error().code, s.code) << s.format;
        // A refused save must not leave an empty or half-written file. The cases share one name,
        // so the check is made after each of them.
        EXPECT_FALSE(std::filesystem::exists(m_dir / "refused"));
    }
    // A 4-bit page saved as TGA with bits 24 is widened through its palette.
    kit::SaveOptions wide;
    wide.format = kit::kFormatTga;
    // Asks for a depth other than the DIB's. Without it a 4-bit page is refused for TGA, as the
    // table above shows.
    wide.bits = 24;
    const auto four = sampleDib(9, 5, 4);
    ASSERT_TRUE(kit::savePage(m_dir / "wide.tga", four, wide));
    auto back = kit::loadPage(m_dir / "wide.tga", 1);
    ASSERT_TRUE(back);
    EXPECT_EQ(headerOf(*back).biBitCount, 24);
    EXPECT_EQ(pixelRgb(*back, 3, 2), pixelRgb(four, 3, 2));
}

} // namespace
