#pragma once
// Fixtures of the card maintenance tests: a private KELVARA_HOME, card databases with cards, and
// small ".KIM" containers written byte by byte.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace mainttest {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

// A private folder for one test, with KELVARA_HOME inside it.
struct Scratch {
    Scratch();
    ~Scratch();
    fs::path path;
    fs::path file(const std::string& name) const { return path / name; }
};

struct Card {
    int id;
    std::optional<std::string> image;
};
void makeCardDb(const fs::path& path, const std::vector<Card>& cards);
// The image field of each card in 名刺ID order (nullopt for Null).
std::vector<std::optional<std::string>> imageFields(const fs::path& path);

// One page of a container: a bilevel page (colour kind 0 or 1) is coded with MMR; kind 3 is
// 256 grey levels; kind 4 full colour. Pixels follow a pattern that shows any turn or flip.
struct Page {
    uint32_t width = 64;
    uint32_t height = 40;
    uint8_t colourKind = 1;
    uint8_t rotation = 0;
    uint16_t resolution = 200;
    uint16_t pageHeightTenths = 2;   // height 40 at 200 dpi
};
// The picture of a page as top-down rows of one byte per pixel (0/1 for bilevel: 1 black).
std::vector<uint8_t> pagePicture(const Page& page);
Bytes imageBlock(uint16_t pageNo, const Page& page);
Bytes containerHeader(uint16_t level, uint16_t total, uint16_t current);
void writeKim(const fs::path& path, const std::vector<Page>& pages);
void writeBytes(const fs::path& path, const Bytes& bytes);

// Output of a command (argument vector, no shell); exit status in *status.
std::string run(const std::vector<std::string>& argv, int* status = nullptr);

} // namespace mainttest
