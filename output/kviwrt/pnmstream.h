#pragma once
// Pages of a raw PNM stream as Ghostscript's pbmraw and ppmraw devices write them, one image after
// another: "P4" (1 bit, 1 = black) or "P6" (8-bit RGB), width, height (and maxval for P6) in ASCII
// with '#' comments, one blank, then the rows top-down. Read from any byte source, bounds-checked:
// a damaged header or a short image is an error, never a read beyond what the source gave.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kv::kviwrt {

struct PnmHeader {
    bool colour = false; // P6
    int width = 0;
    int height = 0;
    std::size_t rowBytes = 0;
};

enum class PnmStatus { Page, End, Bad };

// Reads up to `size` bytes into `out`; returns the count (0 at the end of the stream).
using ReadFn = std::function<std::size_t(uint8_t* out, std::size_t size)>;

class PnmReader {
public:
    explicit PnmReader(ReadFn read) : m_read(std::move(read)) {}
    // The next page's header; End when the stream ends cleanly between pages.
    PnmStatus next(PnmHeader& header);
    // The next `rows` rows of the current page into out (rowBytes each). False when short.
    bool rows(int rows, std::vector<uint8_t>& out);

    static constexpr int kMaxSide = 200000;

private:
    int byte();
    bool number(int& value);
    ReadFn m_read;
    uint8_t m_buffer[65536];
    std::size_t m_at = 0, m_end = 0;
    PnmHeader m_page;
    int m_rowsLeft = 0;
};

} // namespace kv::kviwrt
