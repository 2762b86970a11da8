#pragma once
// Fixtures of the page object's tests: packed DIBs with chosen pixels, BMP and one-page KVP files
// made from them in a folder of the test, and pixel access independent of the code under test.

#include "imaging/container/ifio/page/imagepage.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace pagetest {

namespace fs = std::filesystem;

// A packed DIB (40-byte header, palette, bottom-up rows): value(x, y) for storage row y.
struct Dib {
    std::vector<uint8_t> bytes;
    BITMAPINFOHEADER& header() { return *reinterpret_cast<BITMAPINFOHEADER*>(bytes.data()); }
    const BITMAPINFOHEADER& header() const { return *reinterpret_cast<const BITMAPINFOHEADER*>(bytes.data()); }
    RGBQUAD* palette() { return reinterpret_cast<RGBQUAD*>(bytes.data() + 40); }
    uint8_t* rows();
    const uint8_t* rows() const;
    size_t stride() const;
    const BITMAPINFO* info() const { return reinterpret_cast<const BITMAPINFO*>(bytes.data()); }
};

// Palettes: 1 bit white at entry 0 unless blackFirst; 4 and 8 bits a ramp with white at entry
// `whiteIndex` (the largest R + G + B) and nothing else as light.
Dib makeDib(int32_t width, int32_t height, int bits, const std::function<uint32_t(int32_t, int32_t)>& value,
            int whiteIndex = 5, bool blackFirst = false, int32_t dpi = 300);
Dib noiseDib(int32_t width, int32_t height, int bits, unsigned seed);

uint32_t pixel(const uint8_t* rows, size_t stride, int bits, int32_t x, int32_t y);
void setPixel(uint8_t* rows, size_t stride, int bits, int32_t x, int32_t y, uint32_t v);
size_t strideOf(int32_t width, int bits);

// A folder of the test's own, removed at the end.
class Folder {
public:
    Folder();
    ~Folder();
    const fs::path& path() const { return m_path; }
    fs::path operator/(const std::string& name) const { return m_path / name; }

private:
    fs::path m_path;
};

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> readBytes(const fs::path& path);
fs::path writeBmp(const fs::path& path, const Dib& dib);
// A one-page KVP file of the DIB (1, 8 or 24 bits) through the page writer.
fs::path writeKvp(const fs::path& path, const Dib& dib);
// The KVP file with an annotation block inserted before its image block.
void insertBlock(const fs::path& kvp, const std::vector<uint8_t>& block);

// Page objects.
IImagePage* newPage();
// A bitmap page over a copy of the DIB's BMP (kind 6), or a KVP page (kind 18).
IImagePage* bitmapPage(const Folder& folder, const Dib& dib, const std::string& name = "page.bmp");
IImagePage* kvpPage(const Folder& folder, const Dib& dib, const std::string& name = "page.kvp");
// The whole page as ReadImage gives it.
std::vector<uint8_t> readWhole(IImagePage* page);

// Annotation objects as the viewer makes them (std::malloc).
ANNOTOBJ* textObject(RECT rect, const char* text, int32_t angle = 0, BYTE type = 4);
ANNOTOBJ* areaObject(RECT rect, BYTE type = 24, COLORREF color = 0);
ANNOTOBJ* lineObject(const std::vector<POINT>& points, BYTE width = 1, COLORREF color = 0, BYTE type = 8);

void useOutsideLibraries();

} // namespace pagetest
