// TIFF files this suite did not write: libtiff's output (as tiffcp makes it) in every photometric,
// planar, orientation, strip, tile and compression variant, ImageMagick's output, and hand-damaged
// copies. Page 1 of each goes through the plug-in's entry and is held against libtiff's
// TIFFReadRGBAImageOriented: where both decode, the pixels agree; where the plug-in cannot decode
// a page it reports its code; it never hands out wrong pixels as a success. Every page the plug-in
// hands out as stored data is copied with commands 11 and 12 and the copy must read back as the
// source.
#include "imaging/plugins/imgentry.h"
#include "imaging/plugins/tests/tiffixtures.h"

#include "platform/imagekit/imagekit.h"
#include "platform/memory/memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <tuple>
#include <tiffio.h>

namespace tifforeign_test {

namespace {

using namespace kvtest;

const bool g_home = [] {
    static TempDir home;
    setenv("KELVARA_HOME", home.path().c_str(), 1);
    return true;
}();

class Session {
public:
    Session()
    {
        IMG_OPENPARAM p{};
        std::strcpy(p.caption, "test");
        ok = OstrelImageEntry(IMG_CMD_OPEN, 0, &p) == 1;
        handle = p.handle;
    }
    ~Session() { OstrelImageEntry(IMG_CMD_CLOSE, handle, nullptr); }
    int call(int command, void* param) { return OstrelImageEntry(command, handle, param); }
    int lastError()
    {
        int32_t code = -1;
        OstrelImageEntry(IMG_CMD_GETLASTERROR, handle, &code);
        return code;
    }
    bool ok = false;
    int handle = 0;
};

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

struct Loaded {
    int result = 0;
    int error = 0;
    IMG_PAGEIO io{};
    std::vector<uint8_t> dib;
};

Loaded load(Session& s, const fs::path& path, int page = 1)
{
    Loaded l;
    std::strncpy(l.io.path, path.c_str(), sizeof l.io.path - 1);
    l.io.page = page;
    l.result = s.call(IMG_CMD_OPENFILE, &l.io);
    l.error = s.lastError();
    l.dib = takeGlobal(l.io.dib);
    return l;
}

// The end of the plug-in's log: names the function and point of the last failure.
std::string lastLogRecord()
{
    const char* home = std::getenv("KELVARA_HOME");
    for (const auto& e : fs::recursive_directory_iterator(home))
        if (e.path().filename() == "qvimgtif.log") {
            auto b = readBytes(e.path());
            std::string text(b.begin(), b.end());
            return text.substr(text.size() > 160 ? text.size() - 160 : 0);
        }
    return {};
}

int quietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff's own decode of a page, top row first, as RGB; empty when libtiff cannot.
Rgb libtiffRgb(const fs::path& path, int page = 1)
{
    TIFFOpenOptions* opts = TIFFOpenOptionsAlloc();
    TIFFOpenOptionsSetErrorHandlerExtR(opts, quietHandler, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(opts, quietHandler, nullptr);
    TIFF* t = TIFFOpenExt(path.c_str(), "r", opts);
    TIFFOpenOptionsFree(opts);
    Rgb img;
    if (!t)
        return img;
    uint32_t w = 0, h = 0;
    if (TIFFSetDirectory(t, tdir_t(page - 1)) && TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w) &&
        TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h)) {
        std::vector<uint32_t> px(size_t(w) * h);
        if (TIFFReadRGBAImageOriented(t, w, h, px.data(), ORIENTATION_TOPLEFT, 0)) {
            img.width = w;
            img.height = h;
            for (uint32_t v : px) {
                img.pixels.push_back(uint8_t(TIFFGetR(v)));
                img.pixels.push_back(uint8_t(TIFFGetG(v)));
                img.pixels.push_back(uint8_t(TIFFGetB(v)));
            }
        }
    }
    TIFFClose(t);
    return img;
}

// A picture as shown under TIFF Orientation `o` (TIFF 6.0: where the stored row 0 and column 0
// lie), worked out from the stored picture by its own table.
Rgb shown(const Rgb& stored, int o)
{
    const uint32_t w = stored.width, h = stored.height;
    const bool swap = o >= 5;
    Rgb out;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    out.pixels.resize(stored.pixels.size());
    for (uint32_t r = 0; r < h; ++r)
        for (uint32_t c = 0; c < w; ++c) {
            uint32_t x = c, y = r; // shown position of stored (row r, column c)
            switch (o) {
            case 2: x = w - 1 - c; break;
            case 3: x = w - 1 - c; y = h - 1 - r; break;
            case 4: y = h - 1 - r; break;
            case 5: x = r; y = c; break;           // row 0 left, column 0 top
            case 6: x = h - 1 - r; y = c; break;   // row 0 right, column 0 top
            case 7: x = h - 1 - r; y = w - 1 - c; break;
            case 8: x = r; y = w - 1 - c; break;   // row 0 left, column 0 bottom
            default: break;
            }
            std::memcpy(&out.pixels[(size_t(y) * out.width + x) * 3], &stored.pixels[(size_t(r) * w + c) * 3], 3);
        }
    return out;
}

// ---- the corpus -------------------------------------------------------------------------------

constexpr uint32_t kW = 37, kH = 23; // odd sizes: padded DIB rows, partial bytes and tiles

enum class Picture { Rgb, Grey, Bilevel, Palette };

struct Spec {
    Picture picture = Picture::Rgb;
    int bits = 8;          // bits per sample
    int samples = 3;
    int photometric = PHOTOMETRIC_RGB;
    int compression = COMPRESSION_NONE;
    uint32_t rowsPerStrip = 0; // 0: one strip
    bool separate = false;
    uint32_t tile = 0;         // tile width and length, 0: strips
    int orientation = 0;       // 0: no tag
    int fillOrder = 0;
    const char* mode = "w";    // "wb" big-endian, "w8" BigTIFF
    bool jpegRgbInput = true;  // JPEG YCbCr pages are given RGB rows (JPEGCOLORMODE_RGB)
    int sampleFormat = 0;
    bool junkBits = false;     // the bits of the last byte of each row beyond the pixels set
    bool oddColourMap = false; // ColorMap entries that are not a multiple of 257 (libtiff: high byte)
};

// The value of sample s at (x, y): edges, ramps and noise, within the sample's bit depth.
uint32_t sampleAt(const Spec& sp, uint32_t x, uint32_t y, int s)
{
    const uint32_t noise = (x * 2654435761u ^ y * 40503u ^ uint32_t(s) * 977u) >> 7;
    const uint32_t max = sp.bits >= 32 ? 0xFFFFFFFFu : (1u << sp.bits) - 1;
    switch (sp.picture) {
    case Picture::Bilevel: return ((x / 5 + y / 3) % 3 == 0 || x == y || noise % 13 == 0) ? 1 : 0;
    case Picture::Palette: return ((x * 3 + y * 5) / 4 + noise % 3) & max;
    case Picture::Grey: return uint32_t((uint64_t(x * 7 + y * 3 + noise % 9) * max) / (kW * 7 + kH * 3 + 9));
    default: {
        const uint32_t v = s == 0 ? x * 255 / kW : s == 1 ? y * 255 / kH : (x + y) % 2 ? 230 : 20 + noise % 40;
        return uint32_t(uint64_t(v) * max / 255);
    }
    }
}

void write(const fs::path& path, const Spec& sp)
{
    TIFF* t = TIFFOpen(path.c_str(), sp.mode);
    ASSERT_TRUE(t) << path;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, kW);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, kH);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(sp.bits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(sp.samples));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(sp.photometric));
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(sp.compression));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(sp.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 200.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    if (sp.orientation)
        TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(sp.orientation));
    if (sp.fillOrder)
        TIFFSetField(t, TIFFTAG_FILLORDER, uint16_t(sp.fillOrder));
    if (sp.sampleFormat)
        TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, uint16_t(sp.sampleFormat));
    if (sp.samples == 4 && sp.photometric == PHOTOMETRIC_RGB) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    if (sp.samples == 2) {
        const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, uint16_t(1), &extra);
    }
    std::vector<uint16_t> map;
    if (sp.photometric == PHOTOMETRIC_PALETTE) {
        const size_t n = size_t(1) << sp.bits;
        map.resize(3 * n);
        for (size_t i = 0; i < n; ++i) {
            map[i] = uint16_t((i * 97 % 256) * 257);
            map[n + i] = uint16_t((255 - i * 31 % 256) * 257);
            map[2 * n + i] = uint16_t((i * 13 % 256) * 257);
        }
        if (sp.oddColourMap)
            for (auto& v : map)
                v = uint16_t((v & 0xFF00) | 0x58); // 0xF858: high byte 248, v/257 would give 247
        TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + n, map.data() + 2 * n);
    }
    if (sp.photometric == PHOTOMETRIC_YCBCR && sp.compression == COMPRESSION_NONE)
        TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, uint16_t(1), uint16_t(1));
    if (sp.compression == COMPRESSION_JPEG) {
        TIFFSetField(t, TIFFTAG_JPEGQUALITY, 95);
        if (sp.photometric == PHOTOMETRIC_YCBCR && sp.jpegRgbInput)
            TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
    if (sp.tile) {
        TIFFSetField(t, TIFFTAG_TILEWIDTH, sp.tile);
        TIFFSetField(t, TIFFTAG_TILELENGTH, sp.tile);
    } else {
        TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, sp.rowsPerStrip ? sp.rowsPerStrip : kH);
    }
    const int perPixel = sp.separate ? 1 : sp.samples;
    const int planes = sp.separate ? sp.samples : 1;
    auto pack = [&](uint32_t y, int plane, std::vector<uint8_t>& row) {
        row.assign((size_t(kW) * sp.bits * perPixel + 7) / 8, 0);
        for (uint32_t x = 0; x < kW; ++x)
            for (int s = 0; s < perPixel; ++s) {
                const uint32_t v = sampleAt(sp, x, y, sp.separate ? plane : s);
                const size_t bit = (size_t(x) * perPixel + size_t(s)) * sp.bits;
                if (sp.bits == 16)
                    std::memcpy(&row[bit / 8], &v, 2); // host order, as libtiff takes it
                else if (sp.bits == 8)
                    row[bit / 8] = uint8_t(v);
                else
                    row[bit / 8] |= uint8_t(v << (8 - sp.bits - bit % 8));
            }
        // Readers ignore these bits (TIFF 6.0); some writers leave whatever was in their buffer.
        if (const unsigned spare = unsigned(row.size() * 8 - size_t(kW) * sp.bits * perPixel); spare && sp.junkBits)
            row.back() |= uint8_t((1u << spare) - 1);
    };
    std::vector<uint8_t> row;
    if (sp.tile) {
        const tmsize_t tileBytes = TIFFTileSize(t);
        std::vector<uint8_t> tile(static_cast<size_t>(tileBytes));
        for (int p = 0; p < planes; ++p)
            for (uint32_t ty = 0; ty < kH; ty += sp.tile)
                for (uint32_t tx = 0; tx < kW; tx += sp.tile) {
                    std::fill(tile.begin(), tile.end(), 0);
                    const size_t tileRow = size_t(tileBytes) / sp.tile;
                    for (uint32_t y = ty; y < std::min(kH, ty + sp.tile); ++y) {
                        pack(y, p, row);
                        const size_t pxBytes = size_t(sp.bits * perPixel / 8);
                        const size_t n = std::min<size_t>(sp.tile, kW - tx) * pxBytes;
                        std::memcpy(&tile[(y - ty) * tileRow], &row[tx * pxBytes], n);
                    }
                    TIFFWriteTile(t, tile.data(), tx, ty, 0, uint16_t(p));
                }
    } else {
        for (int p = 0; p < planes; ++p)
            for (uint32_t y = 0; y < kH; ++y) {
                pack(y, p, row);
                TIFFWriteScanline(t, row.data(), y, uint16_t(p));
            }
    }
    TIFFClose(t);
}

// Little-endian classic TIFF surgery for the hand-damaged cases.
uint32_t le32(const std::vector<uint8_t>& b, size_t at)
{
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}
void setLe32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// Position of the entry of `tag` in the directory at `ifd`, or 0.
size_t entryOf(const std::vector<uint8_t>& b, size_t ifd, uint16_t tag)
{
    const size_t n = size_t(b[ifd]) | size_t(b[ifd + 1]) << 8;
    for (size_t i = 0; i < n; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if ((size_t(b[e]) | size_t(b[e + 1]) << 8) == tag)
            return e;
    }
    return 0;
}
size_t nextField(const std::vector<uint8_t>& b, size_t ifd)
{
    return ifd + 2 + 12 * (size_t(b[ifd]) | size_t(b[ifd + 1]) << 8);
}

// What the plug-in must do with page 1.
enum class Expect {
    Decodes,  // decodes, equal to libtiff (JPEG: PSNR >= 40 dB)
    Either,   // decodes equal to libtiff, or fails with a code of the plug-in's table
    Refuses,  // fails with `code`
};

struct Case {
    std::string name;
    fs::path file;
    Expect expect = Expect::Decodes;
    int code = 0;
    int kind = -1;          // kind of command 10, -1: not checked
    int orientation = 0;    // the oracle is the picture of `base` shown under this orientation
    fs::path base = {};
    bool lossy = false;
};

struct Corpus {
    TempDir dir;
    std::vector<Case> cases;

    fs::path make(const std::string& name, const Spec& sp)
    {
        const fs::path f = dir / (name + ".tif");
        write(f, sp);
        return f;
    }
    void add(const std::string& name, const Spec& sp, Expect e = Expect::Decodes, int kind = -1, int code = 0)
    {
        Case c{name, make(name, sp), e, code, kind};
        c.lossy = sp.compression == COMPRESSION_JPEG || sp.compression == COMPRESSION_OJPEG;
        cases.push_back(c);
    }
    fs::path bytes(const std::string& name, const std::vector<uint8_t>& b)
    {
        const fs::path f = dir / (name + ".tif");
        writeBytes(f, b);
        return f;
    }
};

Spec rgb(int compression = COMPRESSION_NONE)
{
    Spec s;
    s.compression = compression;
    return s;
}
Spec grey(int bits, int compression = COMPRESSION_NONE, int photometric = PHOTOMETRIC_MINISBLACK)
{
    Spec s;
    s.picture = Picture::Grey;
    s.bits = bits;
    s.samples = 1;
    s.photometric = photometric;
    s.compression = compression;
    return s;
}
Spec bilevel(int compression = COMPRESSION_NONE, int photometric = PHOTOMETRIC_MINISWHITE)
{
    Spec s = grey(1, compression, photometric);
    s.picture = Picture::Bilevel;
    return s;
}
Spec palette(int bits, int compression = COMPRESSION_NONE)
{
    Spec s = grey(bits, compression, PHOTOMETRIC_PALETTE);
    s.picture = Picture::Palette;
    return s;
}
template <typename F>
Spec with(Spec s, F f)
{
    f(s);
    return s;
}

const Corpus& corpus()
{
    static Corpus* made = [] {
        auto* c = new Corpus;
        const uint32_t huge = 2147483649u; // RowsPerStrip past the image: one strip per plane
        using E = Expect;
        // Every coding, photometric and layout libtiff writes.
        c->add("rgb", rgb(), E::Decodes, IMG_KIND_NONE);
        c->add("rgb-lzw", rgb(COMPRESSION_LZW), E::Decodes, IMG_KIND_OTHER);
        c->add("rgb-deflate", rgb(COMPRESSION_ADOBE_DEFLATE), E::Decodes, IMG_KIND_OTHER);
        c->add("rgb-packbits", rgb(COMPRESSION_PACKBITS), E::Decodes, IMG_KIND_PACKBITS);
        c->add("rgb-strips", with(rgb(), [](Spec& s) { s.rowsPerStrip = 5; }), E::Decodes, IMG_KIND_NONE);
        c->add("rgb-packbits-strips", with(rgb(COMPRESSION_PACKBITS), [](Spec& s) { s.rowsPerStrip = 4; }),
               E::Decodes, IMG_KIND_PACKBITS);
        c->add("rgb-big-endian", with(rgb(), [](Spec& s) { s.mode = "wb"; }), E::Decodes, IMG_KIND_NONE);
        c->add("rgb-rows-past-end", with(rgb(), [&](Spec& s) { s.rowsPerStrip = huge; }), E::Decodes, IMG_KIND_NONE);
        c->add("rgb-planar", with(rgb(), [](Spec& s) { s.separate = true; }), E::Decodes, IMG_KIND_OTHER);
        c->add("rgb-planar-rows-past-end", with(rgb(), [&](Spec& s) { s.separate = true; s.rowsPerStrip = huge; }),
               E::Decodes, IMG_KIND_OTHER);
        c->add("rgb-planar-packbits-strips",
               with(rgb(COMPRESSION_PACKBITS), [](Spec& s) { s.separate = true; s.rowsPerStrip = 6; }), E::Decodes,
               IMG_KIND_OTHER);
        c->add("rgb-planar-packbits-rows-past-end",
               with(rgb(COMPRESSION_PACKBITS), [&](Spec& s) { s.separate = true; s.rowsPerStrip = huge; }), E::Decodes,
               IMG_KIND_OTHER);
        c->add("g4-planar-rows-past-end",
               with(bilevel(COMPRESSION_CCITTFAX4), [&](Spec& s) { s.separate = true; s.rowsPerStrip = huge; }),
               E::Decodes);
        c->add("rgb-tiled-planar-lzw", with(rgb(COMPRESSION_LZW), [](Spec& s) { s.tile = 16; s.separate = true; }),
               E::Decodes, IMG_KIND_OTHER);
        c->add("rgb-16", with(rgb(), [](Spec& s) { s.bits = 16; }), E::Decodes, IMG_KIND_OTHER);
        c->add("rgba", with(rgb(), [](Spec& s) { s.samples = 4; }), E::Either, IMG_KIND_OTHER);
        c->add("cmyk", with(rgb(), [](Spec& s) { s.samples = 4; s.photometric = PHOTOMETRIC_SEPARATED; }),
               E::Decodes, IMG_KIND_OTHER);
        c->add("ycbcr", with(rgb(), [](Spec& s) { s.photometric = PHOTOMETRIC_YCBCR; }), E::Decodes, IMG_KIND_OTHER);
        c->add("lab", with(rgb(), [](Spec& s) { s.photometric = PHOTOMETRIC_CIELAB; }), E::Decodes, IMG_KIND_OTHER);
        c->add("lab-icc", with(rgb(), [](Spec& s) { s.photometric = PHOTOMETRIC_ICCLAB; }), E::Refuses,
               IMG_KIND_OTHER, IMG_ERR_UNSUPPORTED);
        c->add("lab-itu", with(rgb(), [](Spec& s) { s.photometric = PHOTOMETRIC_ITULAB; }), E::Refuses,
               IMG_KIND_OTHER, IMG_ERR_UNSUPPORTED);
        c->add("lab-packbits", with(rgb(COMPRESSION_PACKBITS), [](Spec& s) { s.photometric = PHOTOMETRIC_CIELAB; }),
               E::Decodes, IMG_KIND_OTHER);
        c->add("jpeg-ycbcr", with(rgb(COMPRESSION_JPEG), [](Spec& s) { s.photometric = PHOTOMETRIC_YCBCR; }),
               E::Decodes, IMG_KIND_JPEG);
        c->add("jpeg-ycbcr-strips",
               with(rgb(COMPRESSION_JPEG), [](Spec& s) { s.photometric = PHOTOMETRIC_YCBCR; s.rowsPerStrip = 16; }),
               E::Decodes, IMG_KIND_MULTISTRIP);
        c->add("jpeg-rgb", rgb(COMPRESSION_JPEG), E::Decodes, IMG_KIND_OTHER);
        c->add("jpeg-tiled",
               with(rgb(COMPRESSION_JPEG), [](Spec& s) { s.photometric = PHOTOMETRIC_YCBCR; s.tile = 16; }),
               E::Decodes, IMG_KIND_MULTISTRIP);
        c->add("grey", grey(8), E::Decodes, IMG_KIND_NONE);
        c->add("grey-white", grey(8, COMPRESSION_PACKBITS, PHOTOMETRIC_MINISWHITE), E::Decodes, IMG_KIND_PACKBITS);
        c->add("grey-lzw", grey(8, COMPRESSION_LZW), E::Decodes, IMG_KIND_OTHER);
        c->add("grey-jpeg", grey(8, COMPRESSION_JPEG), E::Decodes, IMG_KIND_OTHER);
        c->add("grey-4", grey(4), E::Decodes, IMG_KIND_NONE);
        c->add("grey-2", grey(2), E::Decodes, IMG_KIND_OTHER);
        c->add("grey-16", grey(16), E::Decodes, IMG_KIND_OTHER);
        c->add("grey-alpha", with(grey(8), [](Spec& s) { s.samples = 2; }), E::Either, IMG_KIND_OTHER);
        c->add("grey-planar-rows-past-end", with(grey(8), [&](Spec& s) { s.separate = true; s.rowsPerStrip = huge; }),
               E::Decodes);
        c->add("bilevel", bilevel(), E::Decodes, IMG_KIND_NONE);
        c->add("bilevel-black", bilevel(COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK), E::Decodes, IMG_KIND_NONE);
        c->add("bilevel-lsb", with(bilevel(), [](Spec& s) { s.fillOrder = FILLORDER_LSB2MSB; }), E::Decodes,
               IMG_KIND_NONE);
        c->add("bilevel-packbits", bilevel(COMPRESSION_PACKBITS), E::Decodes, IMG_KIND_PACKBITS);
        c->add("bilevel-rle", bilevel(COMPRESSION_CCITTRLE), E::Decodes, IMG_KIND_CCITT_RLE);
        c->add("g3", bilevel(COMPRESSION_CCITTFAX3), E::Decodes, IMG_KIND_MH);
        c->add("g3-strips", with(bilevel(COMPRESSION_CCITTFAX3), [](Spec& s) { s.rowsPerStrip = 7; }), E::Decodes,
               IMG_KIND_MH);
        c->add("g4", bilevel(COMPRESSION_CCITTFAX4), E::Decodes, IMG_KIND_MMR);
        c->add("g4-lsb", with(bilevel(COMPRESSION_CCITTFAX4), [](Spec& s) { s.fillOrder = FILLORDER_LSB2MSB; }),
               E::Decodes, IMG_KIND_MMR);
        c->add("g4-strips", with(bilevel(COMPRESSION_CCITTFAX4), [](Spec& s) { s.rowsPerStrip = 7; }), E::Decodes,
               IMG_KIND_MULTISTRIP);
        c->add("g4-tiled", with(bilevel(COMPRESSION_CCITTFAX4), [](Spec& s) { s.tile = 16; }), E::Decodes,
               IMG_KIND_OTHER);
        const auto junk = [](Spec& s) { s.junkBits = true; };
        c->add("bilevel-junk-bits", with(bilevel(), junk), E::Decodes, IMG_KIND_NONE);
        c->add("bilevel-packbits-junk-bits", with(bilevel(COMPRESSION_PACKBITS), junk), E::Decodes, IMG_KIND_PACKBITS);
        c->add("bilevel-lzw-junk-bits", with(bilevel(COMPRESSION_LZW), junk), E::Decodes, IMG_KIND_OTHER);
        c->add("grey-4-junk-bits", with(grey(4), junk), E::Decodes, IMG_KIND_NONE);
        c->add("palette-4-lzw-junk-bits", with(palette(4, COMPRESSION_LZW), junk), E::Decodes, IMG_KIND_OTHER);
        c->add("bilevel-tiled-junk-bits", with(bilevel(), [](Spec& s) { s.junkBits = true; s.tile = 16; }),
               E::Decodes, IMG_KIND_OTHER);
        c->add("palette", palette(8), E::Decodes, IMG_KIND_NONE);
        c->add("palette-4-packbits", palette(4, COMPRESSION_PACKBITS), E::Decodes, IMG_KIND_PACKBITS);
        c->add("palette-lzw", palette(8, COMPRESSION_LZW), E::Decodes, IMG_KIND_OTHER);
        // Own decoder and general reader agree with libtiff on a 16-bit map: its high byte.
        const auto oddMap = [](Spec& s) { s.oddColourMap = true; };
        c->add("palette-odd-map", with(palette(8), oddMap), E::Decodes, IMG_KIND_NONE);
        c->add("palette-lzw-odd-map", with(palette(8, COMPRESSION_LZW), oddMap), E::Decodes, IMG_KIND_OTHER);
        c->add("palette-2", palette(2), E::Decodes, IMG_KIND_OTHER);
        c->add("bigtiff", with(rgb(), [](Spec& s) { s.mode = "w8"; }), E::Decodes, IMG_KIND_OTHER);
        c->add("bigtiff-g4", with(bilevel(COMPRESSION_CCITTFAX4), [](Spec& s) { s.mode = "w8"; }), E::Decodes,
               IMG_KIND_OTHER);
        c->add("bigtiff-palette", with(palette(8, COMPRESSION_LZW), [](Spec& s) { s.mode = "w8"; }), E::Decodes,
               IMG_KIND_OTHER);

        // Every orientation on each decoder's road: own uncompressed, PackBits, fax and JPEG
        // decoders, the general reader, and 4-bit rows.
        const std::pair<const char*, Spec> turned[] = {
            {"rgb", rgb()},
            {"g4", bilevel(COMPRESSION_CCITTFAX4)},
            {"grey-packbits", grey(8, COMPRESSION_PACKBITS)},
            {"jpeg", with(rgb(COMPRESSION_JPEG), [](Spec& s) { s.photometric = PHOTOMETRIC_YCBCR; })},
            {"lzw", rgb(COMPRESSION_LZW)},
            {"palette-4", palette(4)},
        };
        for (const auto& [name, kind] : turned) {
            const fs::path base = c->make(std::string("base-") + name, kind);
            for (int o = 2; o <= 8; ++o) {
                const std::string n = std::string(name) + "-orientation-" + std::to_string(o);
                Case k{n, c->make(n, with(kind, [o](Spec& s) { s.orientation = o; })), Expect::Decodes};
                k.orientation = o;
                k.base = base;
                k.lossy = kind.compression == COMPRESSION_JPEG;
                c->cases.push_back(k);
            }
        }

        // ImageMagick's writer, and tiffcp's.
        const fs::path ppm = c->dir / "picture.ppm";
        {
            std::string head = "P6 " + std::to_string(kW) + " " + std::to_string(kH) + " 255\n";
            std::vector<uint8_t> b(head.begin(), head.end());
            const Spec s = rgb();
            for (uint32_t y = 0; y < kH; ++y)
                for (uint32_t x = 0; x < kW; ++x)
                    for (int k = 0; k < 3; ++k)
                        b.push_back(uint8_t(sampleAt(s, x, y, k)));
            writeBytes(ppm, b);
        }
        const std::pair<const char*, std::vector<std::string>> magick[] = {
            {"im-jpeg", {"-compress", "JPEG", "-quality", "95"}},
            {"im-planar-lzw", {"-interlace", "Plane", "-compress", "LZW"}},
            {"im-lab", {"-colorspace", "Lab", "-compress", "None"}},
            {"im-palette-rle", {"-type", "Palette", "-compress", "RLE"}},
            {"im-g4-lsb", {"-monochrome", "-compress", "Group4", "-define", "tiff:fill-order=lsb"}},
            {"im-orient", {"-orient", "RightTop", "-compress", "None"}},
        };
        for (const auto& [name, args] : magick) {
            std::vector<std::string> argv{"convert", ppm.string()};
            argv.insert(argv.end(), args.begin(), args.end());
            const fs::path out = c->dir / (std::string(name) + ".tif");
            argv.push_back(out.string());
            if (run(argv) != 0)
                continue;
            Case k{name, out, Expect::Decodes};
            k.lossy = std::string(name) == "im-jpeg";
            if (std::string(name) == "im-orient") { // the picture stored as it is, with Orientation 6
                k.orientation = 6;
                k.base = c->dir / "rgb.tif";
            }
            c->cases.push_back(k);
        }
        const std::tuple<const char*, const char*, std::vector<std::string>> tiffcp[] = {
            {"tiffcp-zip-planar-mm", "rgb", {"-B", "-c", "zip", "-p", "separate", "-r", "9"}},
            {"tiffcp-tiled", "rgb", {"-t", "-w", "16", "-l", "16"}},
            {"tiffcp-grey-tiled", "grey", {"-t", "-w", "16", "-l", "16"}},
            {"tiffcp-lzw-predictor", "rgb", {"-c", "lzw:2"}},
            {"tiffcp-zip-predictor-grey", "grey-16", {"-c", "zip:2"}},
            {"tiffcp-g3-2d-fill-lsb", "bilevel", {"-c", "g3:2d:fill", "-f", "lsb2msb", "-r", "5"}},
        };
        for (const auto& [name, from, args] : tiffcp) {
            std::vector<std::string> argv{"tiffcp"};
            argv.insert(argv.end(), args.begin(), args.end());
            const fs::path out = c->dir / (std::string(name) + ".tif");
            argv.push_back((c->dir / (std::string(from) + ".tif")).string());
            argv.push_back(out.string());
            if (run(argv) == 0)
                c->cases.push_back(Case{name, out, Expect::Decodes, 0,
                                        std::string(name).starts_with("tiffcp-g3") ? IMG_KIND_MR : IMG_KIND_OTHER});
        }

        // Hand-damaged copies.
        auto damaged = [c](const std::string& name, const char* from, const std::function<void(std::vector<uint8_t>&)>& f,
                           Expect e, int code = 0) {
            auto b = readBytes(c->dir / (std::string(from) + ".tif"));
            f(b);
            Case k{name, c->bytes(name, b), e, code};
            k.lossy = std::string(from).starts_with("jpeg");
            c->cases.push_back(k);
        };
        auto firstIfd = [](const std::vector<uint8_t>& b) { return size_t(le32(b, 4)); };
        damaged("rgb-strip-cut", "rgb-lzw", [](auto& b) { b.resize(b.size() / 3); }, Expect::Either);
        damaged("g4-strip-cut", "g4", [&](auto& b) {
            const size_t e = entryOf(b, firstIfd(b), 279);
            setLe32(b, e + 8, le32(b, e + 8) / 2);
        }, Expect::Either);
        damaged("jpeg-strip-cut", "jpeg-ycbcr", [&](auto& b) {
            const size_t e = entryOf(b, firstIfd(b), 279);
            setLe32(b, e + 8, le32(b, e + 8) / 2);
        }, Expect::Either);
        damaged("rgb-strip-past-end", "rgb", [&](auto& b) {
            const size_t e = entryOf(b, firstIfd(b), 273);
            setLe32(b, e + 8, uint32_t(b.size()) - 10);
        }, Expect::Refuses, IMG_ERR_READ);
        // Uncompressed strips holding fewer bytes than their rows, the rows' bytes still in the
        // file after them: libtiff reads them one way over a mapped file and another through
        // its own reads, so no reader decodes them: the read error on every road.
        // StripByteCounts is SHORT or LONG, as the writer chose.
        auto scaleCounts = [firstIfd](std::vector<uint8_t>& b, const std::function<bool(size_t)>& which) {
            const size_t e = entryOf(b, firstIfd(b), 279);
            const unsigned size = b[e + 2] == 3 ? 2 : 4;
            const uint32_t n = le32(b, e + 4);
            const size_t at = n * size <= 4 ? e + 8 : le32(b, e + 8);
            for (size_t i = 0; i < n; ++i) {
                if (!which(i))
                    continue;
                if (size == 2) {
                    const unsigned v = (unsigned(b[at + 2 * i]) | unsigned(b[at + 2 * i + 1]) << 8) / 2;
                    b[at + 2 * i] = uint8_t(v);
                    b[at + 2 * i + 1] = uint8_t(v >> 8);
                } else {
                    setLe32(b, at + 4 * i, le32(b, at + 4 * i) / 2);
                }
            }
        };
        // Separate planes, one strip each, every strip half its plane.
        damaged("rgb-planar-strips-short", "rgb-planar-rows-past-end",
                [&](auto& b) { scaleCounts(b, [](size_t) { return true; }); }, Expect::Refuses, IMG_ERR_READ);
        // Separate planes, the second plane's strip short only: libtiff reads the first strip
        // by the count and takes the later ones whole.
        damaged("rgb-planar-strips-short-green", "rgb-planar-rows-past-end",
                [&](auto& b) { scaleCounts(b, [](size_t i) { return i == 1; }); }, Expect::Refuses, IMG_ERR_READ);
        // Interleaved samples in one strip: libtiff takes a count short of the rows as wrong
        // and reads the rows from the strip's offset, and so does every road.
        damaged("rgb-strip-short", "rgb", [&](auto& b) { scaleCounts(b, [](size_t) { return true; }); }, Expect::Decodes);
        // Interleaved samples in five strips, the last one short.
        damaged("rgb-strips-short", "rgb-strips", [&](auto& b) { scaleCounts(b, [](size_t i) { return i == 4; }); },
                Expect::Refuses, IMG_ERR_READ);
        auto setShort = [firstIfd](std::vector<uint8_t>& b, uint16_t tag, uint16_t v) {
            const size_t e = entryOf(b, firstIfd(b), tag);
            b[e + 8] = uint8_t(v);
            b[e + 9] = uint8_t(v >> 8);
        };
        damaged("unknown-compression", "rgb-lzw", [&](auto& b) { setShort(b, 259, 40000); }, Expect::Either);
        damaged("g4-as-g3", "g4", [&](auto& b) { setShort(b, 259, 3); }, Expect::Either);
        damaged("bits-per-sample-3", "grey", [&](auto& b) { setShort(b, 258, 3); }, Expect::Either);
        damaged("palette-without-map", "palette", [&](auto& b) { b[entryOf(b, firstIfd(b), 320) + 1] = 0x7F; },
                Expect::Either);
        damaged("orientation-out-of-range", "rgb-orientation-2", [&](auto& b) {
            // Orientation 9 does not exist: the page is shown as stored, as libtiff does.
            const size_t e = entryOf(b, firstIfd(b), 274);
            b[e + 8] = 9;
        }, Expect::Decodes);
        return c;
    }();
    return *made;
}

// Bits of each row beyond its pixels in a packed DIB (the rest of the last byte and the padding to
// 4 bytes): must be zero, so that DIBs compare, hash and store alike.
bool paddingIsZero(const std::vector<uint8_t>& dib)
{
    BITMAPINFOHEADER h;
    std::memcpy(&h, dib.data(), 40);
    const size_t colours = h.biBitCount <= 8 ? (h.biClrUsed ? h.biClrUsed : size_t(1) << h.biBitCount) : 0;
    const size_t stride = ((size_t(h.biWidth) * h.biBitCount + 31) / 32) * 4;
    const size_t usedBits = size_t(h.biWidth) * h.biBitCount;
    const uint8_t* rows = dib.data() + 40 + colours * 4;
    for (size_t y = 0; y < size_t(std::abs(h.biHeight)); ++y)
        for (size_t bit = usedBits; bit < stride * 8; ++bit)
            if (rows[y * stride + bit / 8] & (0x80 >> (bit % 8)))
                return false;
    return true;
}

const std::set<int> kCodes = {IMG_ERR_PARAM,  IMG_ERR_GETINFO, IMG_ERR_SETINFO,   IMG_ERR_READ,        IMG_ERR_ALLOC,
                              IMG_ERR_JBIG_DECODE, IMG_ERR_REDUCTION, IMG_ERR_NOTAG, IMG_ERR_UNSUPPORTED};

TEST(ForeignFiles, PageOneAgreesWithLibtiffOrFailsWithItsCode)
{
    const Corpus& c = corpus();
    ASSERT_GE(c.cases.size(), 100u);
    Session s;
    ASSERT_TRUE(s.ok);
    for (const Case& k : c.cases) {
        SCOPED_TRACE(k.name);
        const Rgb oracle = k.orientation ? shown(libtiffRgb(k.base), k.orientation) : libtiffRgb(k.file);
        if (k.orientation >= 2 && k.orientation <= 4) {
            EXPECT_EQ(psnr(libtiffRgb(k.file), oracle), 99) << "libtiff turns orientations 2 to 4 as the table does";
        }
        Loaded l = load(s, k.file);
        if (k.expect == Expect::Refuses) {
            EXPECT_EQ(l.result, 0);
            EXPECT_EQ(l.error, k.code);
            continue;
        }
        if (l.result != 1) {
            EXPECT_EQ(k.expect, Expect::Either) << "error " << l.error << (oracle.pixels.empty() ? " (libtiff fails too)" : "") << ": " << lastLogRecord();
            EXPECT_TRUE(kCodes.contains(l.error)) << l.error;
            continue;
        }
        ASSERT_GE(l.dib.size(), 40u);
        EXPECT_TRUE(paddingIsZero(l.dib)) << "DIB rows are padded with zeros";
        ASSERT_FALSE(oracle.pixels.empty()) << "the plug-in decodes what libtiff cannot";
        const Rgb mine = dibRgb(l.dib);
        EXPECT_GE(psnr(mine, oracle), k.lossy ? 40.0 : 99.0) << mine.width << "x" << mine.height;
        // The information step describes the page as it is shown.
        EXPECT_EQ(l.io.header.biWidth, LONG(oracle.width));
        EXPECT_EQ(l.io.header.biHeight, LONG(oracle.height));

        IMG_PAGEIO2 p{};
        std::strncpy(p.loadPath, k.file.c_str(), sizeof p.loadPath - 1);
        p.loadPage = 1;
        ASSERT_EQ(s.call(IMG_CMD_GETFILEINFO2, &p), 1);
        if (k.kind >= 0) {
            EXPECT_EQ(p.kind, k.kind);
        }
        EXPECT_EQ(p.header.biWidth, LONG(oracle.width));
    }
}

// Every road that reads a page (the information commands, full and reduced loads of both
// command sets, as the viewer, the filing manager's reduced views and thumbnails take them, and
// the imaging kit's reader that thumbnails, stamps and the plug-in's general reader fall back on)
// gives the same answer for a page of separate planes or of short strips: all refuse it with one
// code, or all read it, the reduced loads being the reductions of the page the full load gives
// and the kit giving the full load's pixels.
TEST(ForeignFiles, EveryRoadReadsAPageAlike)
{
    const Corpus& c = corpus();
    Session s;
    ASSERT_TRUE(s.ok);
    int checked = 0, refused = 0;
    for (const Case& k : c.cases) {
        if (k.name.find("planar") == std::string::npos && !k.name.ends_with("-short") && !k.name.ends_with("short-green"))
            continue;
        SCOPED_TRACE(k.name);
        ++checked;
        struct Road {
            std::string name;
            int result = 0, error = 0;
            Rgb picture;
        };
        std::vector<Road> roads;
        for (int command : {IMG_CMD_GETFILEINFO, IMG_CMD_GETFILEINFO2}) {
            Road r;
            r.name = command == IMG_CMD_GETFILEINFO ? "information" : "information 2";
            IMG_PAGEIO io{};
            IMG_PAGEIO2 io2{};
            std::strncpy(io.path, k.file.c_str(), sizeof io.path - 1);
            io.page = 1;
            std::strncpy(io2.loadPath, k.file.c_str(), sizeof io2.loadPath - 1);
            io2.loadPage = 1;
            r.result = s.call(command, command == IMG_CMD_GETFILEINFO ? static_cast<void*>(&io) : &io2);
            r.error = r.result == 1 ? 0 : s.lastError();
            roads.push_back(r);
        }
        {
            // Command 11 loads at full size whatever step it is given.
            Road r;
            r.name = "load 2";
            IMG_PAGEIO2 io2{};
            std::strncpy(io2.loadPath, k.file.c_str(), sizeof io2.loadPath - 1);
            io2.loadPage = 1;
            io2.flags = IMG_LOAD_DIB;
            r.result = s.call(IMG_CMD_OPENFILE2, &io2);
            r.error = r.result == 1 ? 0 : s.lastError();
            if (r.result == 1) {
                const auto dib = takeGlobal(io2.dib);
                if (dib.size() >= 40)
                    r.picture = dibRgb(dib);
            }
            roads.push_back(r);
        }
        for (int step : {0, -1, -2}) {
            Road r;
            r.name = "load step " + std::to_string(step);
            IMG_PAGEIO io{};
            std::strncpy(io.path, k.file.c_str(), sizeof io.path - 1);
            io.page = 1;
            io.reductionMode = step ? 2 : 0;
            io.reductionStep = step;
            r.result = s.call(IMG_CMD_OPENFILE, &io);
            r.error = r.result == 1 ? 0 : s.lastError();
            if (r.result == 1) {
                const auto dib = takeGlobal(io.dib);
                if (dib.size() >= 40)
                    r.picture = dibRgb(dib);
            }
            roads.push_back(r);
        }
        // The kit's reader: as the thumbnails' and stamps' fallback takes a page, and rows as
        // stored, as the plug-in's general reader takes them.
        const auto bytes = readBytes(k.file);
        {
            Road r;
            r.name = "kit";
            const auto dib = kv::imagekit::loadPage(std::span<const uint8_t>(bytes), 1);
            r.result = dib.has_value();
            if (dib && dib->size() >= 40)
                r.picture = dibRgb(*dib);
            roads.push_back(r);
        }
        {
            Road r;
            r.name = "kit as stored";
            const kv::imagekit::tiff::MemorySource source{std::span<const uint8_t>(bytes)};
            kv::imagekit::tiff::FallbackOptions options;
            options.asStored = true;
            options.colourMapHighByte = true;
            std::vector<uint8_t> dib;
            r.result = kv::imagekit::tiff::loadPage(source, 1, dib, options) == kv::imagekit::tiff::FallbackError::None;
            if (r.result && dib.size() >= 40)
                r.picture = dibRgb(dib);
            roads.push_back(r);
        }
        // Command 11 reports every failure as an open failure; the others name the read error.
        for (const Road& r : roads) {
            if (r.name.starts_with("kit")) {
                EXPECT_EQ(r.result, roads[0].result) << r.name;
                if (r.result == 1 && roads[0].result == 1) {
                    EXPECT_EQ(r.picture.width, roads[3].picture.width) << r.name;
                    EXPECT_TRUE(r.picture.pixels == roads[3].picture.pixels) << r.name << " and the full load differ";
                }
                continue;
            }
            EXPECT_EQ(r.result, roads[0].result) << r.name;
            if (r.name == "load 2")
                EXPECT_EQ(r.error, r.result == 1 ? 0 : IMG_ERR_OPEN) << r.name;
            else
                EXPECT_EQ(r.error, roads[0].error) << r.name;
        }
        if (roads[0].result == 1) {
            // Both command sets give the same page; each reduction halves it.
            const Rgb &both = roads[2].picture, &full = roads[3].picture;
            EXPECT_EQ(both.width, full.width);
            EXPECT_EQ(both.height, full.height);
            EXPECT_TRUE(both.pixels == full.pixels) << "command 11 and command 8 differ";
            for (std::size_t i = 4; i < 6; ++i) {
                EXPECT_EQ(roads[i].picture.width, roads[i - 1].picture.width / 2) << roads[i].name;
                EXPECT_EQ(roads[i].picture.height, roads[i - 1].picture.height / 2) << roads[i].name;
            }
        } else {
            EXPECT_EQ(roads[0].error, IMG_ERR_READ);
            ++refused;
        }
    }
    EXPECT_GE(checked, 9);
    EXPECT_EQ(refused, 3) << "the pages of short strips";
}

TEST(ForeignFiles, DecodedRowsArePaddedWithZeros)
{
    const Corpus& c = corpus();
    Session s;
    int checked = 0;
    for (const Case& k : c.cases)
        for (int step : {0, -1, -2}) {
            SCOPED_TRACE(k.name + " step " + std::to_string(step));
            Loaded l;
            std::strncpy(l.io.path, k.file.c_str(), sizeof l.io.path - 1);
            l.io.page = 1;
            l.io.reductionMode = step ? 2 : 0;
            l.io.reductionStep = step;
            if (s.call(IMG_CMD_OPENFILE, &l.io) != 1)
                continue;
            l.dib = takeGlobal(l.io.dib);
            ASSERT_GE(l.dib.size(), 40u);
            EXPECT_TRUE(paddingIsZero(l.dib));
            ++checked;
        }
    EXPECT_GE(checked, 300);
}

TEST(ForeignFiles, OrientationTurnsTheResolutionsWithThePage)
{
    const Corpus& c = corpus();
    Session s;
    for (int o : {1, 5, 6}) {
        SCOPED_TRACE(o);
        const fs::path f = o == 1 ? c.dir / "base-rgb.tif" : c.dir / ("rgb-orientation-" + std::to_string(o) + ".tif");
        Loaded l = load(s, f);
        ASSERT_EQ(l.result, 1);
        BITMAPINFOHEADER h;
        std::memcpy(&h, l.dib.data(), 40);
        // 300 dpi across the stored rows, 200 dpi down them.
        EXPECT_EQ(h.biXPelsPerMeter, o == 1 ? 11811 : 7874);
        EXPECT_EQ(h.biYPelsPerMeter, o == 1 ? 7874 : 11811);
        EXPECT_EQ(l.io.header.biXPelsPerMeter, h.biXPelsPerMeter);
        EXPECT_EQ(h.biWidth, LONG(o == 1 ? kW : kH));
    }
}

TEST(ForeignFiles, ALoopingDirectoryChainKeepsThePagesBeforeTheLoop)
{
    TempDir dir;
    const fs::path three = dir / "three.tif";
    {
        TIFF* t = TIFFOpen(three.c_str(), "w");
        ASSERT_TRUE(t);
        for (int page = 0; page < 3; ++page) {
            TIFFSetField(t, TIFFTAG_IMAGEWIDTH, 8 + page);
            TIFFSetField(t, TIFFTAG_IMAGELENGTH, 4);
            TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 1);
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 4);
            std::vector<uint8_t> row(16, uint8_t(40 * page));
            for (uint32_t y = 0; y < 4; ++y)
                TIFFWriteScanline(t, row.data(), y, 0);
            TIFFWriteDirectory(t);
        }
        TIFFClose(t);
    }
    auto b = readBytes(three);
    std::vector<size_t> ifds;
    for (size_t at = le32(b, 4); at; at = le32(b, nextField(b, at)))
        ifds.push_back(at);
    ASSERT_EQ(ifds.size(), 3u);
    setLe32(b, nextField(b, ifds[2]), uint32_t(ifds[1])); // page 3 leads back to page 2
    const fs::path looped = dir / "looped.tif";
    writeBytes(looped, b);

    Session s;
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        Loaded l = load(s, looped, page);
        ASSERT_EQ(l.result, 1) << l.error;
        EXPECT_EQ(l.io.totalPages, 3);
        EXPECT_EQ(l.io.header.biWidth, 7 + page);
        EXPECT_EQ(dibRgb(l.dib).pixels[0], 40 * (page - 1));
    }
    Loaded past = load(s, looped, 4);
    EXPECT_EQ(past.result, 0);
    EXPECT_EQ(past.error, IMG_ERR_READ);
}

// An old-style JPEG page (compression 6) as this plug-in wrote them before its pages went
// new-style: the stream up to its scan behind JPEGInterchangeFormat, the scan in the one strip,
// full-resolution chroma. Files of that kind are still about. Made of the whole stream of a page
// the writer makes now; SamplesPerPixel, which libtiff defaults to 1 on such pages, may be left out.
std::vector<uint8_t> oldStyleJpegFile(const fs::path& newStyle, bool withSamples)
{
    const auto page = readBytes(newStyle);
    const size_t ifd = le32(page, 4);
    auto value = [&](uint16_t tag) {
        const size_t e = entryOf(page, ifd, tag);
        EXPECT_NE(e, 0u) << tag;
        return e ? le32(page, e + 8) : 0u;
    };
    const uint32_t width = value(256), height = value(257);
    const std::vector<uint8_t> stream(page.begin() + value(273), page.begin() + value(273) + value(279));
    size_t sos = 2;
    while (sos + 4 <= stream.size() && !(stream[sos] == 0xFF && stream[sos + 1] == 0xDA))
        sos += 2 + (size_t(stream[sos + 2]) << 8 | stream[sos + 3]);
    EXPECT_LT(sos + 4, stream.size()) << "the stream has a scan";

    struct Field {
        uint16_t tag, type;
        uint32_t count, value;
    };
    std::vector<Field> fields = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 3, 0}, {259, 3, 1, 6},
                                 {262, 3, 1, 6}, {273, 4, 1, 0}, {274, 3, 1, 1}};
    if (withSamples)
        fields.push_back({277, 3, 1, 3});
    fields.insert(fields.end(), {{278, 4, 1, height}, {279, 4, 1, uint32_t(stream.size() - sos)}, {284, 3, 1, 1},
                                 {512, 3, 1, 1}, {513, 4, 1, 0}, {514, 4, 1, uint32_t(sos)}, {530, 3, 2, 1 | 1u << 16}});
    const uint32_t bitsAt = uint32_t(8 + 2 + 12 * fields.size() + 4);
    const uint32_t tablesAt = bitsAt + 6, scanAt = tablesAt + uint32_t(sos);
    std::vector<uint8_t> b = {'I', 'I', 42, 0, 8, 0, 0, 0, uint8_t(fields.size()), 0};
    for (Field f : fields) {
        f.value = f.tag == 258 ? bitsAt : f.tag == 273 ? scanAt : f.tag == 513 ? tablesAt : f.value;
        const uint8_t e[12] = {uint8_t(f.tag), uint8_t(f.tag >> 8), uint8_t(f.type), 0, uint8_t(f.count), 0, 0, 0,
                               uint8_t(f.value), uint8_t(f.value >> 8), uint8_t(f.value >> 16), uint8_t(f.value >> 24)};
        b.insert(b.end(), e, e + 12);
    }
    b.insert(b.end(), {0, 0, 0, 0, 8, 0, 8, 0, 8, 0});
    b.insert(b.end(), stream.begin(), stream.end());
    return b;
}

TEST(ForeignFiles, OldStyleJpegPagesAreReadAndCopiedNewStyle)
{
    TempDir dir;
    Session s;
    const fs::path own = dir / "own.tif";
    auto dib = makeDib(kW, kH, 24, samplePicture(kW, kH, 24), {});
    HGLOBAL h = GlobalAlloc(GHND, dib.size());
    std::memcpy(GlobalLock(h), dib.data(), dib.size());
    GlobalUnlock(h);
    IMG_PAGEIO io{};
    std::strncpy(io.path, own.c_str(), sizeof io.path - 1);
    io.page = 1;
    io.dib = h;
    io.compressionCount = 3;
    io.compression[0] = IMG_COMP_MMR;
    io.compression[1] = IMG_COMP_PACKBITS;
    io.compression[2] = IMG_COMP_JPEG_NORMAL;
    ASSERT_EQ(s.call(IMG_CMD_SAVEFILE, &io), 1);
    GlobalFree(h);
    for (bool withSamples : {true, false}) {
        SCOPED_TRACE(withSamples ? "with SamplesPerPixel" : "without SamplesPerPixel");
        const fs::path f = dir / "ojpeg.tif";
        writeBytes(f, oldStyleJpegFile(own, withSamples));
        const Rgb oracle = libtiffRgb(f);
        ASSERT_FALSE(oracle.pixels.empty()) << "libtiff reads the old-style page";
        Loaded l = load(s, f);
        ASSERT_EQ(l.result, 1) << l.error;
        EXPECT_GE(psnr(dibRgb(l.dib), oracle), 40);

        // Its stored data is copied as one whole stream into a new-style page that shows the same
        // (a page without SamplesPerPixel is not handed out as stored data: its host decodes it).
        if (!withSamples)
            continue;
        IMG_PAGEIO2 p{};
        std::strncpy(p.loadPath, f.c_str(), sizeof p.loadPath - 1);
        p.loadPage = 1;
        p.flags = IMG_LOAD_RAW;
        ASSERT_EQ(s.call(IMG_CMD_OPENFILE2, &p), 1);
        EXPECT_EQ(p.kind, IMG_KIND_JPEG);
        const fs::path copy = dir / "copy.tif";
        fs::remove(copy);
        std::strncpy(p.savePath, copy.c_str(), sizeof p.savePath - 1);
        p.savePage = 1;
        p.flags = IMG_SAVE_RAW;
        ASSERT_EQ(s.call(IMG_CMD_SAVEFILE2, &p), 1) << s.lastError();
        takeGlobal(p.raw);
        Loaded back = load(s, copy);
        ASSERT_EQ(back.result, 1) << back.error;
        EXPECT_EQ(psnr(dibRgb(back.dib), dibRgb(l.dib)), 99);
        EXPECT_GE(psnr(libtiffRgb(copy), oracle), 35);
    }
}

TEST(ForeignFiles, BigTiffIsReadButNotWrittenInto)
{
    // Pages are written as classic TIFF only: a page is not linked into a BigTIFF chain.
    const Corpus& c = corpus();
    TempDir dir;
    const fs::path big = dir / "big.tif";
    fs::copy_file(c.dir / "bigtiff.tif", big);
    const auto before = readBytes(big);
    Session s;
    Loaded l = load(s, big);
    ASSERT_EQ(l.result, 1);
    EXPECT_EQ(l.io.totalPages, 1);
    IMG_PAGEIO io{};
    std::strncpy(io.path, big.c_str(), sizeof io.path - 1);
    io.page = 2;
    io.dib = GlobalAlloc(GHND, l.dib.size());
    std::memcpy(GlobalLock(io.dib), l.dib.data(), l.dib.size());
    GlobalUnlock(io.dib);
    io.compressionCount = 3;
    io.compression[0] = IMG_COMP_MMR;
    io.compression[1] = IMG_COMP_PACKBITS;
    io.compression[2] = IMG_COMP_NONE;
    EXPECT_EQ(s.call(IMG_CMD_SAVEFILE, &io), 0);
    EXPECT_EQ(s.lastError(), IMG_ERR_WRITE);
    GlobalFree(io.dib);
    EXPECT_EQ(readBytes(big), before);
}

// ---- raw copies -------------------------------------------------------------------------------

TEST(ForeignFiles, RawCopiesReadBackAsTheirSource)
{
    const Corpus& c = corpus();
    Session s;
    TempDir out;
    int copied = 0;
    for (const Case& k : c.cases) {
        SCOPED_TRACE(k.name);
        IMG_PAGEIO2 p{};
        std::strncpy(p.loadPath, k.file.c_str(), sizeof p.loadPath - 1);
        p.loadPage = 1;
        if (s.call(IMG_CMD_GETFILEINFO2, &p) != 1)
            continue;
        const int kind = p.kind;
        p.flags = IMG_LOAD_RAW;
        const int handedOut = s.call(IMG_CMD_OPENFILE2, &p);
        if (kind == IMG_KIND_OTHER || kind == IMG_KIND_MULTISTRIP) {
            EXPECT_EQ(handedOut, 0) << "kind " << kind << " is not copyable as stored data";
            EXPECT_EQ(p.raw, HGLOBAL(0));
            continue;
        }
        if (!handedOut) {
            EXPECT_NE(k.expect, Expect::Decodes) << "a sound page of kind " << kind << " is handed out";
            continue;
        }
        EXPECT_EQ(p.kind, kind);
        const fs::path copy = out / (k.name + ".tif");
        std::strncpy(p.savePath, copy.c_str(), sizeof p.savePath - 1);
        p.savePage = 1;
        p.flags = IMG_SAVE_RAW;
        const int saved = s.call(IMG_CMD_SAVEFILE2, &p);
        takeGlobal(p.raw);
        if (kind == IMG_KIND_JBIG) {
            EXPECT_EQ(saved, 0);
            continue;
        }
        ASSERT_EQ(saved, 1) << s.lastError();
        ++copied;
        const Rgb source = libtiffRgb(k.file);
        if (source.pixels.empty())
            continue; // a damaged source: nothing to compare
        const Rgb back = libtiffRgb(copy);
        ASSERT_FALSE(back.pixels.empty()) << "libtiff reads the copy";
        // A JPEG copy is stored new-style (compression 7), the stream whole in one strip, which
        // libtiff decodes with its own chroma upsampling: pixels close but not identical.
        EXPECT_GE(psnr(back, source), k.lossy ? 35.0 : 99.0);
        // The plug-in shows the copy as it shows the source, orientation included.
        Loaded a = load(s, k.file), b = load(s, copy);
        if (a.result != 1)
            continue; // damaged data, copied as it is
        ASSERT_EQ(b.result, 1) << b.error;
        EXPECT_EQ(psnr(dibRgb(a.dib), dibRgb(b.dib)), 99);
    }
    EXPECT_GE(copied, 30);
}

} // namespace

} // namespace tifforeign_test
