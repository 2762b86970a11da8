/*
 * Makes test pictures in memory, stores them as packed DIBs or TIFF files, and turns DIBs and
 * files back into pixels for comparison. Rows from samplePicture go into makeDib or writeTiff,
 * while writeRawTiff stores bytes that are already encoded. dibRgb and magickRgb both return
 * top-down RGB, so psnr can compare the two directly. A file that can't be opened for writing
 * throws, whereas a failed ImageMagick decode gives an empty picture, which psnr scores as 0.
 */
#include "imaging/plugins/tests/tiffixtures.h"
#include "platform/base/testing/process.h"

#include "platform/base/wintypes.h"
#include "platform/fileops/fileops.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include <tiffio.h>


namespace kvtest {

TempDir::TempDir()
{
    auto dir = kv::fileops::createTempFolder("tiftest");
    if (!dir)
        throw std::runtime_error("no temp folder");
    m_path = *dir;
}

TempDir::~TempDir()
{
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    fs::remove_all(m_path, ec);
}

int run(const std::vector<std::string>& argv, std::string* out, bool withErrors)
{
    return kv::testing::runProgram(argv, out, withErrors);
}

std::vector<uint8_t> readBytes(const fs::path& path)
{
    // A file that can't be opened yields an empty vector, not an exception.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeBytes(const fs::path& path, std::span<const uint8_t> bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Rgb magickRgb(const fs::path& path, int page)
{
    std::string dims;
    // Pages count from 1 here but from 0 in ImageMagick, so page 1 becomes "file.tif[0]".
    const std::string pageRef = path.string() + "[" + std::to_string(page - 1) + "]";
    if (run({"identify", "-format", "%w %h", pageRef}, &dims) != 0)
        return {};
    Rgb img;
    if (std::sscanf(dims.c_str(), "%u %u", &img.width, &img.height) != 2)
        return {};
    std::string px;
    // The raw output has no header, so its length is the only check: 37 x 23 pixels must give 2553
    // bytes.
    if (run({"convert", pageRef, "-depth", "8", "rgb:-"}, &px) != 0 || px.size() != size_t(img.width) * img.height * 3)
        return {};
    img.pixels.assign(px.begin(), px.end());
    return img;
}

Rgb dibRgb(std::span<const uint8_t> dib)
{
    BITMAPINFOHEADER h;
    // The caller must pass at least the 40 header bytes; copying them out avoids any alignment
    // demand on the span.
    std::memcpy(&h, dib.data(), 40);
    Rgb img;
    img.width = uint32_t(h.biWidth);
    img.height = uint32_t(std::abs(h.biHeight));
    const int bits = h.biBitCount;
    // A zero biClrUsed means a full palette, so 4 bits give 16 entries. Above 8 bits the rows
    // follow the header directly.
    const size_t entries = bits <= 8 ? (h.biClrUsed ? h.biClrUsed : 1u << bits) : 0;
    const auto* pal = reinterpret_cast<const RGBQUAD*>(dib.data() + 40);
    const uint8_t* rows = dib.data() + 40 + entries * 4;
    // Rows are padded to 4 bytes: 37 pixels of 24 bits use 111 bytes and take 112.
    const size_t stride = ((size_t(img.width) * bits + 31) / 32) * 4;
    img.pixels.resize(size_t(img.width) * img.height * 3);
    for (uint32_t y = 0; y < img.height; ++y) {
        // A positive height means bottom-up storage, so output row 0 comes from the last stored
        // row.
        const uint8_t* r = rows + stride * (h.biHeight > 0 ? img.height - 1 - y : y);
        for (uint32_t x = 0; x < img.width; ++x) {
            uint8_t* o = img.pixels.data() + (size_t(y) * img.width + x) * 3;
            if (bits == 24) {
                o[0] = r[3 * x + 2];
                o[1] = r[3 * x + 1];
                o[2] = r[3 * x];
                continue;
            }
            // The leftmost pixel sits in the highest bits. At 1 bit, x = 10 reads byte 1 shifted
            // right by 5.
            unsigned v = bits == 8 ? r[x] : bits == 4 ? (r[x / 2] >> (x % 2 ? 0 : 4)) & 15 : (r[x / 8] >> (7 - x % 8)) & 1;
            o[0] = pal[v].rgbRed;
            o[1] = pal[v].rgbGreen;
            o[2] = pal[v].rgbBlue;
        }
    }
    return img;
}

double psnr(const Rgb& a, const Rgb& b)
{
    if (a.width != b.width || a.height != b.height || a.pixels.size() != b.pixels.size() || a.pixels.empty())
        return 0;
    double sum = 0;
    for (size_t i = 0; i < a.pixels.size(); ++i) {
        const double d = double(a.pixels[i]) - double(b.pixels[i]);
        sum += d * d;
    }
    // Identical pictures would divide by zero, so they score 99. One sample off by 1 among 2553
    // scores about 82.
    if (sum == 0)
        return 99;
    return 10 * std::log10(255.0 * 255.0 / (sum / double(a.pixels.size())));
}

std::vector<uint8_t> samplePicture(uint32_t width, uint32_t height, int bits)
{
    const size_t rowBytes = (size_t(width) * bits + 7) / 8;
    std::vector<uint8_t> rows(rowBytes * height, 0);
    // The fixed seed makes each call with the same arguments return the same picture.
    uint32_t seed = 12345;
    auto noise = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (uint32_t y = 0; y < height; ++y) {
        uint8_t* r = rows.data() + rowBytes * y;
        for (uint32_t x = 0; x < width; ++x) {
            if (bits == 1) {
                // Blocks, a diagonal and sparse dots: long runs and short ones.
                const bool on = ((x / 7 + y / 5) % 3 == 0) || x == y || (noise() % 17 == 0);
                if (on)
                    r[x / 8] |= uint8_t(0x80 >> (x % 8));
            } else if (bits == 4) {
                // Sixteen vertical bands that move on by one value every 4 rows, wrapping from 15
                // to 0.
                const unsigned v = ((x * 16) / width + (y / 4)) % 16;
                r[x / 2] |= uint8_t(x % 2 ? v : v << 4);
            } else if (bits == 8) {
                // Both dimensions must be at least 2 here, or the divisor is zero. The two ramps
                // peak at 127 + 127 = 254, so the sum fits a byte.
                r[x] = uint8_t((x * 255) / (width - 1) / 2 + (y * 127) / (height - 1));
            } else {
                r[3 * x] = uint8_t(x * 255 / (width - 1));
                r[3 * x + 1] = uint8_t(y * 255 / (height - 1));
                r[3 * x + 2] = uint8_t(((x / 8 + y / 8) % 2) ? 200 : 40);
            }
        }
    }
    return rows;
}

namespace {

void commonFields(TIFF* t, const TiffSpec& s)
{
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, s.width);
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, s.height);
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, uint16_t(s.bits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, uint16_t(s.samples));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, uint16_t(s.photometric));
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, uint16_t(s.separatePlanes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG));
    // Zero puts the whole page in one strip, the layout writeRawTiff needs because it writes strip
    // 0 only.
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(s.rowsPerStrip ? s.rowsPerStrip : s.height));
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, uint16_t(RESUNIT_INCH));
    if (!s.colorMap.empty()) {
        // The map holds all reds, then all greens, then all blues: 48 values give n = 16, with
        // green at 16 and blue at 32.
        const size_t n = s.colorMap.size() / 3;
        TIFFSetField(t, TIFFTAG_COLORMAP, s.colorMap.data(), s.colorMap.data() + n, s.colorMap.data() + 2 * n);
    }
}

} // namespace

TiffSpec tiffSpec(uint32_t width, uint32_t height, int bits, int samples, int photometric, int compression,
                  int rowsPerStrip)
{
    // separatePlanes and colorMap keep their defaults; a caller that needs them sets them on the
    // result.
    TiffSpec s;
    s.width = width;
    s.height = height;
    s.bits = bits;
    s.samples = samples;
    s.photometric = photometric;
    s.compression = compression;
    s.rowsPerStrip = rowsPerStrip;
    return s;
}

void writeTiff(const fs::path& path, const TiffSpec& s, std::span<const uint8_t> rows)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        throw std::runtime_error("cannot write " + path.string());
    commonFields(t, s);
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(s.compression));
    const size_t rowBytes = (size_t(s.width) * s.bits * s.samples + 7) / 8;
    if (s.separatePlanes) {
        // One byte per sample, so this branch takes 8-bit samples only.
        std::vector<uint8_t> plane(s.width);
        // Planes form the outer loop because libtiff's encoders need the rows of a strip in
        // sequence.
        for (int p = 0; p < s.samples; ++p)
            for (uint32_t y = 0; y < s.height; ++y) {
                for (uint32_t x = 0; x < s.width; ++x)
                    plane[x] = rows[rowBytes * y + size_t(x) * s.samples + size_t(p)];
                TIFFWriteScanline(t, plane.data(), y, uint16_t(p));
            }
    } else {
        std::vector<uint8_t> row(rowBytes);
        for (uint32_t y = 0; y < s.height; ++y) {
            // libtiff takes a non-const buffer and may alter it while encoding, so each row goes
            // through a scratch copy.
            std::memcpy(row.data(), rows.data() + rowBytes * y, rowBytes);
            TIFFWriteScanline(t, row.data(), y, 0);
        }
    }
    // Closing flushes the last strip and writes the directory, without which the file has no
    // readable page.
    TIFFClose(t);
}

void writeRawTiff(const fs::path& path, const TiffSpec& s, std::span<const uint8_t> data)
{
    TIFF* t = TIFFOpen(path.c_str(), "w");
    if (!t)
        throw std::runtime_error("cannot write " + path.string());
    commonFields(t, s);
    TIFFSetField(t, TIFFTAG_COMPRESSION, uint16_t(s.compression));
    // This bypasses the encoder: the compression tag merely labels the data, which must already be
    // in that coding.
    TIFFWriteRawStrip(t, 0, const_cast<uint8_t*>(data.data()), tmsize_t(data.size()));
    TIFFClose(t);
}

std::vector<uint8_t> makeDib(uint32_t width, uint32_t height, int bits, std::span<const uint8_t> rows,
                             const std::vector<uint32_t>& paletteRgb, int32_t ppm)
{
    const size_t stride = ((size_t(width) * bits + 31) / 32) * 4;
    const size_t rowBytes = (size_t(width) * bits + 7) / 8;
    std::vector<uint8_t> dib(40 + paletteRgb.size() * 4 + stride * height, 0);
    // biClrUsed stays 0, which dibRgb reads as a full palette, so indexed depths need 1 << bits
    // entries in paletteRgb.
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = LONG(width);
    h.biHeight = LONG(height);
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biSizeImage = DWORD(stride * height);
    h.biXPelsPerMeter = ppm;
    h.biYPelsPerMeter = ppm;
    std::memcpy(dib.data(), &h, 40);
    for (size_t i = 0; i < paletteRgb.size(); ++i) {
        const uint32_t c = paletteRgb[i];
        // Entries are 0xRRGGBB and RGBQUAD starts with blue: 0xFF8000 becomes blue 0, green 128,
        // red 255.
        const RGBQUAD q{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16), 0};
        std::memcpy(dib.data() + 40 + i * 4, &q, 4);
    }
    uint8_t* bitsOut = dib.data() + 40 + paletteRgb.size() * 4;
    for (uint32_t y = 0; y < height; ++y) {
        // Source row 0 lands in the last stored row. Padding bytes keep the zeros the vector was
        // filled with.
        uint8_t* d = bitsOut + stride * (height - 1 - y);
        std::memcpy(d, rows.data() + rowBytes * y, rowBytes);
        // DIB pixels are blue first, so red and blue are swapped in the copy, leaving the caller's
        // rows untouched.
        if (bits == 24)
            for (uint32_t x = 0; x < width; ++x)
                std::swap(d[3 * x], d[3 * x + 2]);
    }
    return dib;
}

} // namespace kvtest
