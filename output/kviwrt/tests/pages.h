#pragma once
// Pages as the virtual printer's tests compare them: a TIFF page or a PBM file read as black and
// white pixels, and the count of pixels in which two pages differ.

#include <tiffio.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kviwrt_pages {

namespace fs = std::filesystem;

inline std::string slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A two-colour page as rows of bytes, 1 = black.
struct Bitmap {
    int width = 0, height = 0;
    std::vector<uint8_t> black;
};

inline Bitmap tiffPage(const fs::path& file, int page)
{
    Bitmap b;
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t || TIFFSetDirectory(t, tdir_t(page)) != 1) {
        if (t)
            TIFFClose(t);
        return b;
    }
    uint32_t w = 0, h = 0;
    uint16_t photometric = PHOTOMETRIC_MINISWHITE;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric);
    b.width = int(w);
    b.height = int(h);
    std::vector<uint8_t> row(size_t(TIFFScanlineSize(t)));
    for (uint32_t y = 0; y < h; ++y) {
        TIFFReadScanline(t, row.data(), y);
        for (uint32_t x = 0; x < w; ++x) {
            const bool set = row[x / 8] & (0x80 >> (x % 8));
            b.black.push_back(photometric == PHOTOMETRIC_MINISWHITE ? set : !set);
        }
    }
    TIFFClose(t);
    return b;
}

inline Bitmap pbm(const fs::path& file)
{
    Bitmap b;
    const std::string s = slurp(file);
    size_t at = 0;
    int header[2] = {};
    if (s.compare(0, 2, "P4") != 0)
        return b;
    at = 2;
    for (int& v : header) {
        while (at < s.size() && (s[at] == ' ' || s[at] == '\n' || s[at] == '#')) {
            if (s[at] == '#')
                at = s.find('\n', at);
            ++at;
        }
        v = std::atoi(s.c_str() + at);
        while (at < s.size() && s[at] >= '0' && s[at] <= '9')
            ++at;
    }
    ++at;
    b.width = header[0];
    b.height = header[1];
    const size_t rowBytes = size_t(b.width + 7) / 8;
    if (s.size() < at + rowBytes * size_t(b.height))
        return Bitmap{};
    for (int y = 0; y < b.height; ++y)
        for (int x = 0; x < b.width; ++x)
            b.black.push_back(uint8_t(s[at + size_t(y) * rowBytes + size_t(x / 8)]) & (0x80 >> (x % 8)));
    return b;
}

// Pixels that differ; renderers may round the page size to a pixel more or less, so with
// `slack` the common area is compared. -1 when the sizes differ by more.
inline long differing(const Bitmap& a, const Bitmap& b, int slack = 0)
{
    if (a.black.empty() || b.black.empty() || std::abs(a.width - b.width) > slack ||
        std::abs(a.height - b.height) > slack)
        return -1;
    const int w = std::min(a.width, b.width), h = std::min(a.height, b.height);
    long n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            n += (a.black[size_t(y) * size_t(a.width) + size_t(x)] != 0) !=
                 (b.black[size_t(y) * size_t(b.width) + size_t(x)] != 0);
    return n;
}

// The number of pages of a TIFF file.
inline int tiffPages(const fs::path& file)
{
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t)
        return 0;
    const int n = TIFFNumberOfDirectories(t);
    TIFFClose(t);
    return n;
}

} // namespace kviwrt_pages
