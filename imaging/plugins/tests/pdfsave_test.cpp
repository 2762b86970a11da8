// Saving pages as PDF: every depth and coding checked with qpdf and poppler (pdfinfo for the page
// size, pdfimages for the image, pdftocairo for the pixels: poppler's Splash renderer behind
// pdftoppm resamples even 1:1 images, off by a level in colour and shifting bi-level edges), stored data copied unchanged, and the
// commands' refusals.
#include "imaging/plugins/qvimgpdf/pdfsave.h"
#include "imaging/plugins/tests/tiffixtures.h"

#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <sstream>
#include <tiffio.h>

namespace pdfsave_test {

namespace {

using namespace kvtest;

// The fax coder as the plug-in binds it: by name from the library's folder.
const bool g_fax = [] {
    // Binding happens during static initialisation, so the coder is set before the tests in this
    // file run. The directory comes from KV_FAX_LIBRARY_DIR, or "." when it is unset.
    const char* dir = std::getenv("KV_FAX_LIBRARY_DIR");
    // The slash in the name makes dlopen open that exact path and not search the system's library
    // folders. The handle is deliberately kept open: closing it could unmap the code behind the
    // function pointer handed to setFaxEncoder.
    void* lib = dlopen((std::string(dir ? dir : ".") + "/Q7RMTPRS.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib)
        kv::pdf::setFaxEncoder(reinterpret_cast<EncodeProc>(dlsym(lib, "Encode")));
    return lib != nullptr;
}();

// Collects what the save commands report, in order of arrival. The callback from sink() holds a
// pointer to this object, so the object must stay in place and outlive the call it is passed to.
struct Reports {
    std::vector<kv::pdf::Report> list;
    kv::pdf::Reporter sink()
    {
        return [this](const kv::pdf::Report& r) { list.push_back(r); };
    }
    // Joins the newest report into one string that tests can compare, such as "1005 ImgSaveFile
    // Point03". With no report it gives "none", so a failure message still has something to print.
    std::string last() const
    {
        return list.empty() ? "none"
                            : std::to_string(list.back().code) + " " + list.back().function + " " + list.back().point;
    }
};

// Makes the memory handle that the commands take a bitmap or stored data in. GHND gives movable
// memory, so the block has to be locked to get an address and unlocked before the handle is passed
// on. The caller owns the handle and ends it with GlobalFree.
HGLOBAL toGlobal(std::span<const uint8_t> bytes)
{
    HGLOBAL h = GlobalAlloc(GHND, bytes.size());
    std::memcpy(GlobalLock(h), bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// Copies the block out and leaves the handle alive. The length is what GlobalSize says, so
// comparing the result with the original bytes also compares the block's size.
std::vector<uint8_t> fromGlobal(HGLOBAL h)
{
    const auto* p = static_cast<const uint8_t*>(GlobalLock(h));
    std::vector<uint8_t> out(p, p + GlobalSize(h));
    GlobalUnlock(h);
    return out;
}

// A ramp from black to white. With 4 bits the step is 17, since 15 * 17 = 255; with 8 bits it is
// 1. Multiplying by 0x010101 copies the level into the three channels: entry 3 of 16 is 51, or
// 0x333333.
std::vector<uint32_t> greyPalette(int bits)
{
    std::vector<uint32_t> pal;
    const int n = 1 << bits, step = bits == 4 ? 17 : 1;
    for (int i = 0; i < n; ++i)
        pal.push_back(uint32_t(i * step) * 0x010101u);
    return pal;
}

// Red rises while green falls, from 0x00FF60 to 0xFF0060. The two add up to 255, an odd number, so
// they are never equal and no entry is a grey. A saver that looks for grey palettes must therefore
// treat this one as colour.
std::vector<uint32_t> colourPalette(int bits)
{
    std::vector<uint32_t> pal;
    for (int i = 0; i < (1 << bits); ++i)
        pal.push_back(uint32_t(i * 255 / ((1 << bits) - 1)) << 16 | uint32_t(255 - i * 255 / ((1 << bits) - 1)) << 8 | 0x60u);
    return pal;
}

// Grey ramps give 8-bit pictures a smooth tone JPEG keeps well; samplePicture's noise is for
// lossless paths.
std::vector<uint8_t> smoothPicture(uint32_t w, uint32_t h, int bits)
{
    // Rows are packed to whole bytes without the 4-byte padding of a bitmap: 62 pixels take 186
    // bytes at 24 bits and 31 bytes at 4 bits.
    const std::size_t rowBytes = (std::size_t(w) * bits + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            // The largest value in a 62 x 40 picture is 61 * 2 + 39 * 2 = 200. A larger picture
            // could pass 255 and wrap round to black, and that hard edge would spoil the smooth
            // tone.
            const unsigned v = x * 2 + y * 2; // below 256 for the sizes used
            uint8_t* r = rows.data() + rowBytes * y;
            if (bits == 24) {
                r[3 * x] = uint8_t(v);
                r[3 * x + 1] = uint8_t(255 - v);
                r[3 * x + 2] = uint8_t(128 + x);
            } else if (bits == 8) {
                r[x] = uint8_t(v);
            } else if (bits == 4) {
                // The even pixel goes into the high half of the byte and the odd one into the low
                // half. Or-ing them in works because the buffer starts as zeros. The shift brings
                // the 8-bit level down to 4 bits: 200 becomes 12.
                r[x / 2] |= uint8_t((v >> 4) << (x & 1 ? 0 : 4));
            }
        }
    return rows;
}

// Runs a checking tool, expects exit code 0 and returns its output with runs of spaces cut to one.
// The tools pad their columns, so "Page size:      31 x 20 pts" could otherwise not be searched
// for as a fixed string. Line breaks are kept.
std::string tool(const std::vector<std::string>& argv)
{
    std::string out;
    EXPECT_EQ(run(argv, &out, true), 0) << argv[0] << ": " << out;
    std::string squeezed;
    for (char c : out)
        if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' '))
            squeezed += c;
    return squeezed;
}

// One row of the depth test: what goes in (bits, palette, choice code) and what pdfimages must
// list for the result. The lossy flag picks both the smooth source picture and the looser pixel
// comparison.
struct Case {
    const char* name;
    int bits;
    bool greyPal;   // 4/8: grey ramp palette; 1: white first
    int code;       // choice code for the class
    const char* filter; // pdfimages -list "enc"
    const char* color;  // pdfimages "color"
    int bpc;
    bool lossy;
};

class SaveDepths : public ::testing::TestWithParam<Case> {};

// Saves one bitmap as a one-page file and checks it from the outside in: file structure with qpdf,
// page size with pdfinfo, the stored image's format with pdfimages, then the rendered pixels
// against the source.
TEST_P(SaveDepths, RendersAsTheBitmap)
{
    const Case& c = GetParam();
    // The whole suite needs the fax library, including the cases that store plain or JPEG data.
    ASSERT_TRUE(g_fax);
    TempDir dir;
    const fs::path file = dir / "page.pdf";
    const uint32_t w = 62, h = 40; // 31 x 20 points at 144 dpi; rows of 24-bit width not a multiple of 4
    // 144 dpi is 5669.3 pixels per metre, so the whole number in the header stands for 143.99 dpi.
    // The checks for 144 below therefore also depend on the saver rounding the resolution.
    const int ppm = 5669;          // 144 dpi
    std::vector<uint32_t> pal;
    std::vector<uint8_t> rows = c.lossy ? smoothPicture(w, h, c.bits) : samplePicture(w, h, c.bits);
    if (c.bits == 1) {
        pal = c.greyPal ? std::vector<uint32_t>{0xFFFFFF, 0x000000} : std::vector<uint32_t>{0x000000, 0xFFFFFF};
        // Inverting the bits together with the palette order leaves the picture the same: a white
        // pixel is 0 with white first and 1 with black first.
        if (!c.greyPal)
            for (auto& b : rows)
                b = uint8_t(~b);
    } else if (c.bits != 24) {
        pal = c.greyPal ? greyPalette(c.bits) : colourPalette(c.bits);
    }
    const std::vector<uint8_t> dib = makeDib(w, h, c.bits, rows, pal, ppm);
    IMG_PAGEIO io{};
    std::strcpy(io.path, file.c_str());
    io.page = 1;
    io.totalPages = 1;
    io.dib = toGlobal(dib);
    io.compressionCount = 3;
    // The three slots hold the choices for bilevel, 4/8-bit and 24-bit pages. The slots this
    // bitmap does not use still need a valid code, because a bad one is refused whatever the
    // depth; 10 stores the samples uncoded.
    io.compression[0] = c.bits == 1 ? c.code : 10;
    io.compression[1] = c.bits == 4 || c.bits == 8 ? c.code : 10;
    io.compression[2] = c.bits == 24 ? c.code : 10;
    Reports reports;
    ASSERT_EQ(kv::pdf::ImgSaveFile(io, reports.sink()), 1) << c.name << ": " << reports.last();
    // Holds because the header already has a resolution. A zero one is filled in by the save, as
    // ResolutionZeroIsSavedAt150Dpi shows.
    EXPECT_EQ(fromGlobal(io.dib), dib) << c.name << ": the caller's bitmap changed";
    GlobalFree(io.dib);

    std::string out;
    EXPECT_EQ(run({"qpdf", "--check", file.string()}, &out, true), 0) << c.name << out;
    const std::string info = tool({"pdfinfo", file.string()});
    EXPECT_NE(info.find("PDF version: 1.2"), std::string::npos) << c.name << info;
    EXPECT_NE(info.find("Page size: 31 x 20 pts"), std::string::npos) << c.name << info;
    const std::string list = tool({"pdfimages", "-list", file.string()});
    std::ostringstream row;
    // Rebuilds part of a pdfimages line: type, width, height, colour, components, bits, encoding
    // and interpolation. For bilevel_mh it is " image 62 40 gray 1 1 ccitt no ". Single spaces
    // match because tool() has squeezed the listing.
    row << " image " << w << " " << h << " " << c.color << " " << (std::string(c.color) == "rgb" ? 3 : 1) << " "
        << c.bpc << " " << c.filter << " no ";
    EXPECT_NE(list.find(row.str()), std::string::npos) << c.name << "\nwanted:" << row.str() << "\n" << list;
    // The horizontal and vertical resolution, which pdfimages works out from the image's pixels
    // and its size on the page.
    EXPECT_NE(list.find(" 144 144 "), std::string::npos) << c.name << list;

    // At 144 dpi the 31 x 20 point page comes out as 62 x 40 pixels, one for each source pixel, so
    // no scaling blurs the comparison.
    ASSERT_EQ(run({"pdftocairo", "-r", "144", "-png", "-singlefile", file.string(), (dir / "r").string()}), 0);
    const Rgb rendered = magickRgb(dir / "r.png");
    const Rgb source = dibRgb(dib);
    const double q = psnr(rendered, source);
    // 99 is the value expected for identical pictures, so the lossless codings must match pixel
    // for pixel. JPEG only has to stay at 35 dB or better.
    if (c.lossy)
        EXPECT_GE(q, 35) << c.name;
    else
        EXPECT_EQ(q, 99) << c.name << " renders differently (psnr " << q << ")";
}

// The expected format depends on the coding as well as the palette. A 4-bit grey page is stored
// uncoded as 8-bit RGB, but as a single grey component in JPEG, while an 8-bit grey page is one
// component either way. Bilevel pages stay at one bit in each coding, with both palette orders.
const Case kCases[] = {
    {"bilevel_none_whiteFirst", 1, true, 10, "image", "gray", 1, false},
    {"bilevel_none_blackFirst", 1, false, 10, "image", "gray", 1, false},
    {"bilevel_mh", 1, true, 20, "ccitt", "gray", 1, false},
    {"bilevel_mr", 1, false, 30, "ccitt", "gray", 1, false},
    {"bilevel_mmr_whiteFirst", 1, true, 40, "ccitt", "gray", 1, false},
    {"bilevel_mmr_blackFirst", 1, false, 40, "ccitt", "gray", 1, false},
    {"grey4_none_asRgb", 4, true, 10, "image", "rgb", 8, false},
    {"colour4_none", 4, false, 10, "image", "rgb", 8, false},
    {"grey4_jpeg_asGrey", 4, true, 61, "jpeg", "gray", 8, true},
    {"grey8_none", 8, true, 10, "image", "gray", 8, false},
    {"grey8_jpeg", 8, true, 61, "jpeg", "gray", 8, true},
    {"colour8_none", 8, false, 10, "image", "rgb", 8, false},
    {"colour8_jpeg", 8, false, 61, "jpeg", "rgb", 8, true},
    {"rgb24_none", 24, false, 10, "image", "rgb", 8, false},
    {"rgb24_jpeg", 24, false, 62, "jpeg", "rgb", 8, true},
};
// The case name becomes part of the test name, so it must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Pdf, SaveDepths, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A picture and its inverse with the palette swapped look the same, so their stored streams must
// be equal byte for byte in each of the four bilevel codings.
TEST(PdfSave, BilevelPaletteOrdersGiveTheSameData)
{
    TempDir dir;
    const uint32_t w = 50, h = 30;
    const std::vector<uint8_t> rows = samplePicture(w, h, 1);
    std::vector<uint8_t> inverted = rows;
    // Whole bytes are inverted, so the unused bits at the end of a row flip as well: 50 pixels
    // fill six bytes and two bits of a seventh. In the uncoded case these spare bits are part of
    // the compared data.
    for (auto& b : inverted)
        b = uint8_t(~b);
    for (int code : {10, 20, 30, 40}) {
        std::vector<std::string> streams;
        for (bool whiteFirst : {true, false}) {
            const auto dib = whiteFirst ? makeDib(w, h, 1, rows, {0xFFFFFF, 0}) : makeDib(w, h, 1, inverted, {0, 0xFFFFFF});
            IMG_PAGEIO io{};
            const fs::path file = dir / (std::to_string(code) + (whiteFirst ? "w.pdf" : "b.pdf"));
            std::strcpy(io.path, file.c_str());
            io.page = 1;
            io.dib = toGlobal(dib);
            io.compressionCount = 3;
            io.compression[0] = code;
            io.compression[1] = io.compression[2] = 10;
            Reports r;
            ASSERT_EQ(kv::pdf::ImgSaveFile(io, r.sink()), 1) << r.last();
            GlobalFree(io.dib);
            const auto bytes = readBytes(file);
            std::string s(bytes.begin(), bytes.end());
            // Cuts out the first stream in the file, from its keyword to its end. The dictionary
            // in front is left out, so a difference there would not show here.
            const auto a = s.find("stream\r\n"), b = s.find("\r\nendstream");
            streams.push_back(s.substr(a, b - a));
        }
        EXPECT_EQ(streams[0], streams[1]) << "code " << code;
    }
}

// A 1-pixel checkerboard is the fax coders' worst case; the output buffer must hold it.
TEST(PdfSave, DitheredPagesAreFaxCoded)
{
    TempDir dir;
    const uint32_t w = 256, h = 64;
    std::vector<uint8_t> rows(w / 8 * h);
    for (uint32_t y = 0; y < h; ++y)
        std::fill_n(rows.begin() + y * (w / 8), w / 8, y & 1 ? 0xAA : 0x55);
    for (int code : {20, 30, 40}) {
        const fs::path file = dir / ("d" + std::to_string(code) + ".pdf");
        IMG_PAGEIO io{};
        std::strcpy(io.path, file.c_str());
        io.page = 1;
        // 2835 pixels per metre is 72 dpi, which makes the page 256 x 64 points. Rendering at 72
        // dpi below then gives one output pixel for each source pixel.
        io.dib = toGlobal(makeDib(w, h, 1, rows, {0xFFFFFF, 0}, 2835));
        io.compressionCount = 3;
        io.compression[0] = code;
        io.compression[1] = io.compression[2] = 10;
        Reports r;
        EXPECT_EQ(kv::pdf::ImgSaveFile(io, r.sink()), 1) << code << " " << r.last();
        GlobalFree(io.dib);
        ASSERT_EQ(run({"pdftocairo", "-r", "72", "-png", "-singlefile", file.string(), (dir / "r").string()}), 0);
        // The second bitmap is made without a resolution, as only its pixels are compared.
        EXPECT_EQ(psnr(magickRgb(dir / "r.png"), dibRgb(makeDib(w, h, 1, rows, {0xFFFFFF, 0}))), 99) << code;
    }
}

// The default is also written back into the caller's header. 150 dpi is 5905.5 pixels per metre,
// stored as 5906, and 300 x 150 pixels become 144 x 72 points. No compression codes are given,
// which the save accepts.
TEST(PdfSave, ResolutionZeroIsSavedAt150Dpi)
{
    TempDir dir;
    const auto rows = samplePicture(300, 150, 8);
    IMG_PAGEIO io{};
    std::strcpy(io.path, (dir / "z.pdf").c_str());
    io.page = 1;
    io.dib = toGlobal(makeDib(300, 150, 8, rows, greyPalette(8), 0));
    Reports r;
    ASSERT_EQ(kv::pdf::ImgSaveFile(io, r.sink()), 1) << r.last();
    const auto after = fromGlobal(io.dib);
    GlobalFree(io.dib);
    BITMAPINFOHEADER hdr;
    std::memcpy(&hdr, after.data(), sizeof hdr);
    EXPECT_EQ(hdr.biXPelsPerMeter, 5906);
    EXPECT_EQ(hdr.biYPelsPerMeter, 5906);
    EXPECT_NE(tool({"pdfinfo", (dir / "z.pdf").string()}).find("Page size: 144 x 72 pts"), std::string::npos);
}

// Each row breaks one condition and must return 0 with its own report. The Point number tells
// which check refused it, so changing the order of the checks can change these results.
TEST(PdfSave, RefusalsReportTheirCodes)
{
    TempDir dir;
    const auto dib = makeDib(16, 8, 1, samplePicture(16, 8, 1), {0xFFFFFF, 0});
    // Starts from an 8-bit bitmap, marks it as 16-bit and sizes it to match: a 40-byte header and
    // 8 rows of 16 * 2 = 32 bytes. The depth is then the reason for the refusal, not a block that
    // is too short.
    const auto dib16 = [] {
        auto d = makeDib(16, 8, 8, samplePicture(16, 8, 8), {});
        reinterpret_cast<BITMAPINFOHEADER*>(d.data())->biBitCount = 16;
        d.resize(40 + 32 * 8);
        return d;
    }();
    struct Case {
        const char* name;
        // Copied to the start of io.compression, with their number as the count. The bitmap in the
        // three bad-code rows is bilevel, yet a bad second or third code is refused too: the slots
        // are checked without regard to the depth. An empty list passes those checks and reaches
        // the later ones.
        std::vector<int> codes;
        const std::vector<uint8_t>* bitmap;
        const char* path;
        std::string expected; // last report
    } cases[] = {
        {"tiff only code", {40, 80, 63}, &dib, "a.pdf", "1005 ImgSaveFile Point03"},
        {"bad mono code", {61, 10, 10}, &dib, "a.pdf", "1005 ImgSaveFile Point02"},
        {"bad colour code", {40, 10, 20}, &dib, "a.pdf", "1005 ImgSaveFile Point04"},
        {"no dib", {}, nullptr, "a.pdf", "1005 ImgSaveFile Point05"},
        {"empty path", {}, &dib, "", "1005 ImgSaveFile Point06"},
        {"16-bit", {}, &dib16, "a.pdf", "1508 ImgSaveFile Point17"},
        {"unwritable folder", {}, &dib, "missing/a.pdf", "1508 ImgSaveFile Point17"},
    };
    for (const auto& c : cases) {
        IMG_PAGEIO io{};
        // Joining an empty name to the folder would give the folder's own path, so the field is
        // left zeroed for the empty path case.
        if (*c.path)
            std::strcpy(io.path, (dir / c.path).c_str());
        io.page = 1;
        io.dib = c.bitmap ? toGlobal(*c.bitmap) : 0;
        io.compressionCount = int(c.codes.size());
        std::copy(c.codes.begin(), c.codes.end(), io.compression);
        Reports r;
        EXPECT_EQ(kv::pdf::ImgSaveFile(io, r.sink()), 0) << c.name;
        // Only the last report is compared, since an inner function may report before the command
        // does.
        EXPECT_EQ(r.last(), c.expected) << c.name;
        // A refused save leaves the bitmap with the caller as well, so the handle is freed here.
        if (io.dib)
            GlobalFree(io.dib);
    }
}

// A G4 TIFF's strip, handed over as stored data, goes into the page unchanged.
TEST(PdfSave, StoredDataIsCopiedUnchanged)
{
    TempDir dir;
    const uint32_t w = 200, h = 125; // 72 x 45 points at 200 dpi
    const fs::path tif = dir / "g4.tif";
    writeTiff(tif, tiffSpec(w, h, 1, 1, PHOTOMETRIC_MINISWHITE, COMPRESSION_CCITTFAX4), samplePicture(w, h, 1));
    std::vector<uint8_t> strip;
    {
        // Reads the strip as stored, without decoding it. Only strip 0 is taken, so it has to hold
        // the whole 125-row picture; the rendering check of page 1 below would show if it did not.
        TIFF* t = TIFFOpen(tif.c_str(), "r");
        ASSERT_TRUE(t);
        strip.resize(std::size_t(TIFFRawStripSize(t, 0)));
        TIFFReadRawStrip(t, 0, strip.data(), tmsize_t(strip.size()));
        TIFFClose(t);
    }
    const fs::path file = dir / "stored.pdf";
    // Captured by reference, so later steps can change it for the calls that follow.
    WORD orientation = 0;
    // Stores one page in the shared file and returns the result with the reports joined in order,
    // each ending in "; ". The calls build on one another: page 1 makes the file and later pages
    // are appended to it.
    auto savePage = [&](int page, WORD kind, std::span<const uint8_t> data, int bits, bool whiteFirst) {
        IMG_PAGEIO2 io{};
        std::strcpy(io.savePath, file.c_str());
        io.savePage = WORD(page);
        io.saveTotalPages = WORD(page);
        io.flags = IMG_SAVE_RAW;
        io.kind = kind;
        io.orientation = orientation;
        io.raw = toGlobal(data);
        io.rawSize = uint32_t(data.size());
        io.header.biSize = 40;
        io.header.biWidth = LONG(w);
        io.header.biHeight = LONG(h);
        io.header.biBitCount = WORD(bits);
        io.header.biXPelsPerMeter = io.header.biYPelsPerMeter = 7874; // 200 dpi
        // Without this the palette stays zeroed, which is not white first. That difference decides
        // whether the page is marked /BlackIs1.
        if (whiteFirst) {
            io.palette[0] = RGBQUAD{255, 255, 255, 0};
            io.palette[1] = RGBQUAD{0, 0, 0, 0};
        }
        Reports r;
        const int ok = kv::pdf::ImgSaveFile2(io, r.sink());
        GlobalFree(io.raw);
        std::string all;
        for (const auto& x : r.list)
            all += std::to_string(x.code) + " " + x.function + " " + x.point + "; ";
        return std::make_pair(ok, all);
    };
    EXPECT_EQ(savePage(1, IMG_KIND_MMR, strip, 1, true).first, 1);
    // A JPEG with a 4-bit header becomes 8-bit grey: its frame has one component.
    std::vector<uint8_t> jpeg;
    {
        writeBytes(dir / "g.pgm", std::vector<uint8_t>{});
        // A binary grey picture with one byte per pixel, 64 * 32 = 2048 of them after the header.
        // Its single channel is what gives the JPEG a one-component frame.
        std::string pgm = "P5\n64 32\n255\n";
        for (int i = 0; i < 64 * 32; ++i)
            pgm += char(i & 255);
        writeBytes(dir / "g.pgm", std::span(reinterpret_cast<const uint8_t*>(pgm.data()), pgm.size()));
        ASSERT_EQ(run({"convert", (dir / "g.pgm").string(), (dir / "g.jpg").string()}), 0);
        jpeg = readBytes(dir / "g.jpg");
    }
    EXPECT_EQ(savePage(2, IMG_KIND_JPEG, jpeg, 4, false).first, 1);
    // The colour space comes from the data's frame, never from the caller's depth: a CMYK JPEG
    // and data that is no JPEG are refused whatever the header says, and the file stays.
    {
        ASSERT_EQ(run({"convert", (dir / "g.jpg").string(), "-colorspace", "CMYK", (dir / "k.jpg").string()}), 0);
        const auto cmyk = readBytes(dir / "k.jpg");
        std::vector<uint8_t> noSoi(jpeg);
        // A JPEG starts with FF D8. Changing the second byte to D9 removes the start marker and
        // leaves the rest intact.
        noSoi[1] = 0xD9;
        const auto before = readBytes(file);
        // The cast gives both pointers the same type, which the braced list needs.
        for (const std::vector<uint8_t>* data : {&cmyk, const_cast<const std::vector<uint8_t>*>(&noSoi)}) {
            const auto [ok, last] = savePage(3, IMG_KIND_JPEG, *data, 24, false);
            EXPECT_EQ(ok, 0);
            // The JPEG step reports first and the command after it, so both the cause and the
            // outcome are seen, in that order.
            EXPECT_EQ(last, "1005 SavePDFImage_JPEG2 Point04; 1508 ImgSaveFile2 Point17; ");
            EXPECT_EQ(readBytes(file), before);
        }
    }
    // Page 3 can be added now because the two refused attempts left the file as it was.
    EXPECT_EQ(savePage(3, IMG_KIND_MMR, strip, 1, false).first, 1);

    std::string out;
    EXPECT_EQ(run({"qpdf", "--check", file.string()}, &out, true), 0) << out;
    const std::string pdf = [&] {
        const auto b = readBytes(file);
        return std::string(b.begin(), b.end());
    }();
    // /K -1 marks Group 4 data. This is page 1, whose palette is white first.
    EXPECT_NE(pdf.find("/DecodeParms << /K -1 /Columns 200 /BlackIs1 true >>"), std::string::npos);
    // The marking is the page's own: page 3's palette is not white first.
    EXPECT_NE(pdf.find("/DecodeParms << /K -1 /Columns 200 >>"), std::string::npos);
    // Width and height come from the header, 200 x 125, and not from the 64 x 32 frame; depth and
    // colour space follow the frame's single component, not the header's 4 bits.
    EXPECT_NE(pdf.find("/Filter /DCTDecode\r\n/Width 200\r\n/Height 125\r\n/BitsPerComponent 8\r\n/ColorSpace "
                       "/DeviceGray"),
              std::string::npos);
    // Extracts the stored data without decoding it, so the file must equal the strip that went in.
    // The numbering starts at 000 in each run, hence the different prefixes.
    ASSERT_EQ(run({"pdfimages", "-ccitt", "-f", "1", "-l", "1", file.string(), (dir / "x").string()}), 0);
    EXPECT_EQ(readBytes(dir / "x-000.ccitt"), strip);
    ASSERT_EQ(run({"pdfimages", "-j", "-f", "2", "-l", "2", file.string(), (dir / "j").string()}), 0);
    EXPECT_EQ(readBytes(dir / "j-000.jpg"), jpeg);
    // Page 1 renders as the TIFF does (poppler honours /BlackIs1 and /Decode).
    ASSERT_EQ(run({"pdftocairo", "-r", "200", "-f", "1", "-l", "1", "-png", "-singlefile", file.string(),
                   (dir / "p1").string()}),
              0);
    EXPECT_EQ(psnr(magickRgb(dir / "p1.png"), magickRgb(tif)), 99);

    // Stored data a page cannot carry, and a record with neither flag, are refused.
    EXPECT_EQ(savePage(4, IMG_KIND_CCITT_RLE, strip, 1, false), std::make_pair(0, std::string("1005 ImgSaveFile2 Point03; ")));
    // A JPEG page with a 1-bit header is refused before its data is looked at: the strip is no
    // JPEG, yet the JPEG step reports nothing.
    EXPECT_EQ(savePage(4, IMG_KIND_JPEG, strip, 1, false), std::make_pair(0, std::string("1005 ImgSaveFile2 Point03; ")));
    orientation = 6; // rows stored turned: they cannot go into the page unchanged
    EXPECT_EQ(savePage(4, IMG_KIND_MMR, strip, 1, false), std::make_pair(0, std::string("1005 ImgSaveFile2 Point03; ")));
    // Orientation 1 is the normal row order, so it is accepted just as the unset 0 was.
    orientation = 1;
    EXPECT_EQ(savePage(4, IMG_KIND_MMR, strip, 1, false).first, 1);
    IMG_PAGEIO2 none{};
    std::strcpy(none.savePath, file.c_str());
    none.savePage = 1;
    Reports r;
    // The path and page are filled in but no flag is set, so the record says neither where the
    // picture is nor how to store it.
    EXPECT_EQ(kv::pdf::ImgSaveFile2(none, r.sink()), 0);
    EXPECT_EQ(r.last(), "1005 ImgSaveFile2 Point02");
    // A page above 1 to a file that is not ours fails with 1508 and leaves it alone.
    const fs::path other = dir / "other.pdf";
    writeBytes(other, std::vector<uint8_t>{'%', 'P', 'D', 'F'});
    std::strcpy(none.savePath, other.c_str());
    // The same record is now completed with a flag, a kind, a size and data, so that the foreign
    // file is the only obstacle left.
    none.savePage = 2;
    none.flags = IMG_SAVE_RAW;
    none.kind = IMG_KIND_MMR;
    none.header.biWidth = LONG(w);
    none.header.biHeight = LONG(h);
    none.header.biBitCount = 1;
    none.raw = toGlobal(strip);
    none.rawSize = uint32_t(strip.size());
    EXPECT_EQ(kv::pdf::ImgSaveFile2(none, r.sink()), 0);
    // The collector still holds the earlier refusal; last() reads the newest report.
    EXPECT_EQ(r.last(), "1508 ImgSaveFile2 Point17");
    GlobalFree(none.raw);
    EXPECT_EQ(readBytes(other).size(), 4u);
}

} // namespace

} // namespace pdfsave_test
