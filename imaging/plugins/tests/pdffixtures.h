#pragma once
// PDF files in the plug-in's own layout, made byte by byte by the tests (independently of the
// plug-in's writer), with hooks to damage them.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kvtest::pdf {

struct FixturePage {
    int width = 8;
    int height = 1;
    int bits = 1;              // 1, 8 or 24
    std::string filter;        // "" uncompressed, "MH", "MR", "MMR", "DCT"
    bool blackIs1 = false;
    int dpi = 72;
    std::vector<uint8_t> data; // the stream bytes
    int mediaW = -1;           // -1: width x 72 / dpi
    int mediaH = -1;
    // Changes the image object's text (up to and with its "stream" line) as another program
    // editing the file would; the offsets are taken after it.
    std::function<void(std::string&)> editDict;
};

struct FixtureOptions {
    std::string producer = "KvPdfOut 5.5.33";
    bool crlf = true; // false: every CR LF becomes LF
};

std::vector<uint8_t> makePdf(const std::vector<FixturePage>& pages, const FixtureOptions& options = {});

// An uncompressed page whose rows are a deterministic pattern.
FixturePage plainPage(int width, int height, int bits, int dpi);

} // namespace kvtest::pdf
