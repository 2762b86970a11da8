#pragma once
// Pictures for the imaging kit's tests and the format plug-ins' tests: sample DIBs made in code,
// files on disk, and the ImageMagick and libjpeg tools as oracles.

#include "platform/base/wintypes.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kittest {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return m_path; }
    std::filesystem::path operator/(const std::string& name) const { return m_path / name; }

private:
    std::filesystem::path m_path;
};

// A packed bottom-up DIB of w x h at `bits` (1, 4, 8, 24) with a busy picture (stripes,
// a diagonal and a gradient) and, up to 8 bits, a colour palette (grey when `grey`).
std::vector<uint8_t> sampleDib(int32_t w, int32_t h, unsigned bits, bool grey = false, int dpi = 200);

// Colour of pixel (x, y), y = 0 the top row, of a packed DIB as 0xRRGGBB.
uint32_t pixelRgb(std::span<const uint8_t> dib, int32_t x, int32_t y);

// The DIB as a binary PPM (P6), for the oracles.
void writePpm(std::span<const uint8_t> dib, const std::filesystem::path& path);

std::vector<uint8_t> readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::span<const uint8_t> bytes);

// `convert` with the arguments; true when it exits with 0.
bool magick(const std::vector<std::string>& args);
// `identify -format <format> <path>`, its output.
std::string identify(const std::filesystem::path& path, const std::string& format);
// Pixels that differ between two pictures (`compare -metric AE`), -1 when compare fails.
long differingPixels(const std::filesystem::path& a, const std::filesystem::path& b);
// PSNR in dB between two pictures (`compare -metric PSNR`); 1000 for identical ones.
double psnr(const std::filesystem::path& a, const std::filesystem::path& b);

} // namespace kittest
