/*
 * Turns a picture file into the packed rows of a Picture. The file extension picks the road: TIFF
 * goes through libtiff, anything else through QImage. Both roads check the size before they
 * allocate rows, and both end in the same layout, so callers need not know the source. A
 * resolution missing from the file leaves dpi as the caller had it. On failure error is set and
 * out may be partly filled.
 */
#include "tools/cardrecog/cardimage.h"

#include <tiffio.h>

#include <QImage>

#include <algorithm>
#include <cstring>

namespace cardimage {

namespace {

// Rounds a row up to whole 32-bit words: 33 pixels of 1 bit take 8 bytes, 10 grey pixels take 12.
std::size_t strideOf(int w, int bpp) { return ((static_cast<std::size_t>(w) * bpp + 31) / 32) * 4; }

bool loadTiff(const std::string& path, Picture& out, std::string& error)
{
    // The handlers are process-wide; without them libtiff prints nothing and the caller gets the
    // message in error alone.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    TIFF* t = TIFFOpen(path.c_str(), "r");
    if (!t) {
        error = "not a readable TIFF file";
        return false;
    }
    uint32_t w = 0, h = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISWHITE;
    float xres = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    if (TIFFGetField(t, TIFFTAG_XRESOLUTION, &xres) && xres > 0) out.dpi = static_cast<int>(xres + 0.5f);
    // The limit is the largest 16-bit signed value; cardrecog_bench passes width and height on as
    // int16_t.
    if (w == 0 || h == 0 || w > 32767 || h > 32767) {
        TIFFClose(t);
        error = "unsupported picture size";
        return false;
    }
    out.width = static_cast<int>(w);
    out.height = static_cast<int>(h);
    bool ok = true;
    if (bps == 1 && spp == 1) {
        out.bitsPerPixel = 1;
        const std::size_t stride = strideOf(out.width, 1);
        out.rows.assign(stride * h, 0);
        std::vector<uint8_t> line(std::max<tmsize_t>(TIFFScanlineSize(t), static_cast<tmsize_t>(stride)));
        for (uint32_t y = 0; y < h && ok; ++y) {
            ok = TIFFReadScanline(t, line.data(), y, 0) >= 0;
            // In a min-is-white file a set bit is black already; min-is-black rows are inverted,
            // so 0xF0 becomes 0x0F.
            for (std::size_t i = 0; i < (w + 7) / 8; ++i)
                out.rows[y * stride + i] = photometric == PHOTOMETRIC_MINISBLACK ? static_cast<uint8_t>(~line[i]) : line[i];
        }
    } else {
        out.bitsPerPixel = 8;
        std::vector<uint32_t> rgba(static_cast<std::size_t>(w) * h);
        ok = TIFFReadRGBAImageOriented(t, w, h, rgba.data(), ORIENTATION_TOPLEFT, 0) == 1;
        const std::size_t stride = strideOf(out.width, 8);
        out.rows.assign(stride * h, 255);
        for (uint32_t y = 0; y < h && ok; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t p = rgba[y * w + x];
                // The weights add up to 1000, so white stays 255; pure red gives 255 * 299 / 1000
                // = 76.
                out.rows[y * stride + x] =
                    static_cast<uint8_t>((TIFFGetR(p) * 299 + TIFFGetG(p) * 587 + TIFFGetB(p) * 114) / 1000);
            }
    }
    TIFFClose(t);
    if (!ok) error = "damaged TIFF file";
    return ok;
}

} // namespace

bool load(const std::string& path, Picture& out, std::string& error)
{
    std::string ext = path.substr(path.find_last_of('.') == std::string::npos ? path.size() : path.find_last_of('.') + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (ext == "tif" || ext == "tiff") return loadTiff(path, out, error);
    QImage img(QString::fromStdString(path));
    if (img.isNull()) {
        error = "not a readable PNG or BMP file";
        return false;
    }
    if (img.width() > 32767 || img.height() > 32767) {
        error = "unsupported picture size";
        return false;
    }
    out.width = img.width();
    out.height = img.height();
    // Dots per metre to dots per inch, rounded: 11811 gives 300.
    if (img.dotsPerMeterX() > 0) out.dpi = static_cast<int>(img.dotsPerMeterX() * 0.0254 + 0.5);
    // Going through grey applies the colour table, so a 1-bit picture comes out right whichever
    // index is black.
    const QImage grey = img.convertToFormat(QImage::Format_Grayscale8);
    const bool mono = img.depth() == 1;
    out.bitsPerPixel = mono ? 1 : 8;
    const std::size_t stride = strideOf(out.width, out.bitsPerPixel);
    out.rows.assign(stride * out.height, mono ? 0 : 255);
    for (int y = 0; y < out.height; ++y) {
        const uchar* src = grey.constScanLine(y);
        if (mono) {
            // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
            for (int x = 0; x < out.width; ++x)
                if (src[x] < 128) out.rows[y * stride + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        } else {
            std::memcpy(out.rows.data() + y * stride, src, out.width);
        }
    }
    return true;
}

} // namespace cardimage
