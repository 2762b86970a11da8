#pragma once
// The conversion library's own reader of card image containers (".KIM", the plain level-1 KVP
// layout): it opens a container, indexes its page blocks and hands one page's full image out as
// a DIB turned upright. It never writes a container.
//
// Status codes (CardImageFile::status): 0 done; -1 short read, a block head of another kind or
// page, or a decoding failure; -2 a bad argument or state, a position outside the file, a path
// longer than 259 bytes, or a file whose length changed since it was opened; -3 no memory, or
// the rotation failed; -4 not a container this reader accepts (extension or header); -5 a broken
// block chain, an image head out of range, a page without a live image block, or a full image of
// the wrong size; -6 the file does not exist or its path is invalid; -7 access refused.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kv::ccmd {

struct CardImageFileState {
    std::FILE* file = nullptr;
    int32_t length = 0;
    int32_t position = 0;
    int32_t totalPages = 0;
    std::vector<int32_t> pageTable;   // entry i: offset of page i + 1's live image block, or -1
    std::string path;
};

struct CardImageFile {
    int32_t totalPages = 0;
    int32_t currentPage = 0;
    int16_t status = 0;
    CardImageFileState state;
};

// 1 success / 0 failure (status in the record). Validates and indexes the file, then closes it.
int OpenCardImageFile(CardImageFile& record, const std::string& path);

// 1 / 0. Reopens the file, reads the page's full image as a DIB turned upright and closes the
// file again. On success `header` holds the 40-byte BITMAPINFOHEADER and its palette, `pixels`
// the bottom-up rows; on failure both are empty.
int ReadCardImagePage(CardImageFile& record, int page, std::vector<uint8_t>& header, std::vector<uint8_t>& pixels);

// Releases the tables and clears the record.
void CloseCardImageFile(CardImageFile& record);

// Dots per inch of a pixels-per-metre value: p x 254 / 10000, plus one when the remainder
// exceeds 5000.
int dpiOfPpm(int32_t pixelsPerMetre);

} // namespace kv::ccmd
