#pragma once
// Fixtures of the TIFF plug-in tests: pictures made in code, TIFF files written with libtiff and
// recoded with tiffcp, and ImageMagick as the reference decoder.

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kvtest {

namespace fs = std::filesystem;

class TempDir {
public:
    TempDir();
    ~TempDir();
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

// Runs a program with an argument vector; its standard output (and error, withErrors) into *out.
int run(const std::vector<std::string>& argv, std::string* out = nullptr, bool withErrors = false);

std::vector<uint8_t> readBytes(const fs::path& path);
void writeBytes(const fs::path& path, std::span<const uint8_t> bytes);

// A picture as top-down rows of RGB triples.
struct Rgb {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// ImageMagick's decode of page `page` (1-based); empty when it fails.
Rgb magickRgb(const fs::path& path, int page = 1);
// A packed DIB of 1, 4, 8 or 24 bits as RGB.
Rgb dibRgb(std::span<const uint8_t> dib);
double psnr(const Rgb& a, const Rgb& b);

// Sample pictures: samples of `bits` per pixel (1, 4, 8 or 24), top-down rows without padding,
// MSB first, 1-bit 1 = black. Deterministic patterns with runs, edges and noise.
std::vector<uint8_t> samplePicture(uint32_t width, uint32_t height, int bits);

struct TiffSpec {
    uint32_t width = 0;
    uint32_t height = 0;
    int bits = 1;               // bits per sample
    int samples = 1;
    int photometric = 0;
    int compression = 1;
    int rowsPerStrip = 0;       // 0: the whole page
    bool separatePlanes = false;
    std::vector<uint16_t> colorMap; // 3 * 2^bits values
};
TiffSpec tiffSpec(uint32_t width, uint32_t height, int bits, int samples, int photometric, int compression,
                  int rowsPerStrip = 0);

// Writes one page with libtiff from rows as samplePicture gives them.
void writeTiff(const fs::path& path, const TiffSpec& layout, std::span<const uint8_t> rows);

// A TIFF page whose single strip carries `data` as stored (any compression value).
void writeRawTiff(const fs::path& path, const TiffSpec& layout, std::span<const uint8_t> data);

// A packed DIB (bottom-up rows) of top-down rows.
std::vector<uint8_t> makeDib(uint32_t width, uint32_t height, int bits, std::span<const uint8_t> rows,
                             const std::vector<uint32_t>& paletteRgb, int32_t ppm = 11811);

} // namespace kvtest
