#pragma once
// Fixtures of the image helper library's tests: pictures drawn by the test and saved as BMP,
// PCX or TIFF through the imaging kit, and the outside tools as oracles.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vbftest {

namespace fs = std::filesystem;

// A picture of one byte per pixel, top row first: for 1 bit 1 = black; for 8 bits a grey level.
struct Picture {
    int width = 0;
    int height = 0;
    int bits = 1;
    int dpi = 0;
    std::vector<uint8_t> px;

    Picture() = default;
    Picture(int w, int h, int b, int d, uint8_t fill = 0) : width(w), height(h), bits(b), dpi(d), px(std::size_t(w) * h, fill) {}
    uint8_t& at(int x, int y) { return px[std::size_t(y) * width + x]; }
    uint8_t at(int x, int y) const { return px[std::size_t(y) * width + x]; }
    void fill(int x, int y, int w, int h, uint8_t v);
};

// Packed DIB of the picture (1-bit: index 1 black; 8-bit: grey ramp).
std::vector<uint8_t> dibOf(const Picture& p);
// format: the imaging kit's code (6 BMP, 1 PCX, 3 TIFF).
void save(const Picture& p, const fs::path& path, int format = 6);

// A black-and-white card-like picture: a frame, a few text bars.
Picture cardPicture(int width, int height, int dpi);

struct CardPlace {
    int cx, cy;         // centre in pixels
    int width, height;  // size before turning
    double degrees;     // clockwise turn
};
// An A4 page at 400 dpi holding the cards: on a light page each card has a black edge and
// black text; on a dark page each card is white with black text.
Picture cardsPage(const std::vector<CardPlace>& cards, bool darkBackground);

// A 1-bit TIFF page read through libtiff (1 = black whatever its photometric); empty on failure.
Picture readTiff(const std::string& path, int page = 0);
Picture cropOf(const Picture& p, int left, int top, int width, int height);
bool samePixels(const Picture& a, const Picture& b);

// A private scratch folder with KELVARA_HOME inside.
struct Scratch {
    Scratch();
    ~Scratch();
    fs::path path;
    std::string file(const std::string& name) const { return (path / name).string(); }
};

// The number `compare -metric AE a b null:` prints (-1 when it fails).
long differingPixels(const std::string& a, const std::string& b);
// tiffinfo's text.
std::string tiffinfo(const std::string& path);

} // namespace vbftest
