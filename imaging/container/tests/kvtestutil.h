#pragma once
// Builds small KVP containers byte by byte for the tests, in a private folder per test binary.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kvtest {

using Bytes = std::vector<uint8_t>;

struct ScratchDir {
    ScratchDir();
    ~ScratchDir();
    std::filesystem::path path;
    std::string file(const std::string& name) const { return (path / name).string(); }
};

Bytes header(uint16_t level, uint16_t total, uint16_t current, const std::string& title = "title");
Bytes blockHead(uint8_t status, uint32_t size, uint16_t page, uint8_t kind);
// A raw block of the given size, head included, filled with a pattern.
Bytes rawBlock(uint8_t status, uint32_t size, uint16_t page, uint8_t kind);
// An annotation block with n dummy objects of type 3 (type, index, rectangle only).
Bytes annotationBlock(uint16_t page, uint16_t objects);

struct Picture {
    uint32_t width = 0;
    uint32_t height = 0;
    Bytes bgr; // bottom-up DIB rows of rowBytes24(width)
};
// A smooth colour picture with some edges, as a scanned page looks.
Picture makePicture(uint32_t width, uint32_t height, uint32_t seed = 1);

// Plain image blocks.
Bytes fullColourBlock(uint16_t page, const Picture& pic, const std::string& name = "page");
// 256-colour block: pixel indices and a palette of 256 entries.
Bytes paletteBlock(uint16_t page, uint32_t width, uint32_t height, const std::string& name = "page256");
Bytes bilevelBlock(uint16_t page);

void append(Bytes& to, const Bytes& b);
void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);

double psnr(const uint8_t* a, const uint8_t* b, uint32_t width, uint32_t height, uint32_t rowBytes);

} // namespace kvtest
