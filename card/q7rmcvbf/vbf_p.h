#pragma once
// Private parts of q7rmcvbf: the page in memory, its sources and its codes.

#include "card/q7rmcvbf/q7rmcvbf.h"
#include "platform/base/wintypes.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vbf {

// Result codes (see q7rmcvbf.h).
inline constexpr int16_t kOk = 0;
inline constexpr int16_t kGreyOrColour = 1;
inline constexpr int16_t kUnusable = 11;
inline constexpr int16_t kCutOut = 12;
inline constexpr int16_t kNoMemory = -1;
inline constexpr int16_t kNotFormat = -2;
inline constexpr int16_t kCannotRead = -3;
inline constexpr int16_t kDamaged = -4;
inline constexpr int16_t kPixelFormat = -5;
inline constexpr int16_t kPageSize = -6;
inline constexpr int16_t kNotFound = -7;
inline constexpr int16_t kLowDpi = -9;
inline constexpr int16_t kNotWritable = -13;
inline constexpr int16_t kDiskFull = -15;
inline constexpr int16_t kContainer = -20;

// Detail codes of a container failure.
inline constexpr int16_t kDetailNoMemory = -3;
inline constexpr int16_t kDetailNotContainer = -4;
inline constexpr int16_t kDetailDamaged = -5;
inline constexpr int16_t kDetailMissing = -6;
inline constexpr int16_t kDetailRefused = -7;

// A decoded page in the pixel-block convention: top-down rows padded to 4 bytes; 1 bit (1 black,
// most significant bit first), 8-bit grey (0 black) or 24-bit blue-green-red.
struct Page {
    int32_t width = 0;
    int32_t height = 0;
    int bits = 1;
    int dpi = 0;   // 0 when the source gave none
    int ydpi = 0;
    int format = 0;
    std::size_t stride = 0;
    std::vector<uint8_t> rows;

    uint8_t* row(int32_t y) { return rows.data() + std::size_t(y) * stride; }
    const uint8_t* row(int32_t y) const { return rows.data() + std::size_t(y) * stride; }
    bool black(int32_t x, int32_t y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
};

std::size_t strideOf(int64_t width, int bits);
// A new white page; false when it is too large.
bool makePage(Page& page, int32_t width, int32_t height, int bits);

// A packed DIB (any depth the imaging kit delivers) as a page; a failure code otherwise.
int16_t pageFromDib(std::span<const uint8_t> dib, Page& page);

// How a path is read: page containers (".KVP", ".KIM", ".SAC", ".TIF") page by page, anything else
// as one image.
bool isContainerPath(const std::string& path);

// Page `page` (1-based) of a file read as a single image or a ".TIF" container.
int16_t loadFilePage(const std::string& path, int page, Page& out);
// The same of the file's bytes.
int16_t pageFromBytes(std::span<const uint8_t> file, int page, Page& out);
// The file's first page as pageToBlock gives it.
int16_t loadFileBlock(const std::string& path, VbfMemory* block, VbfImageInfo* info);
int16_t filePageCount(const std::string& path, int& pages);

// The check of a decoded page: 0, 1, 12 or a failure code.
int16_t checkPage(const Page& page);

// 1-bit copy: a 1-bit page as it is, grey and colour through an adaptive threshold.
Page binarise(const Page& page);

// Rectangle of a page as a new page of the same depth.
Page crop(const Page& page, int32_t left, int32_t top, int32_t width, int32_t height);

// Writes a page as a single-page G4 TIFF (binarised when needed; resolution 0 written as 400),
// through a sibling temporary file renamed over target.
int16_t writeG4(const Page& page, const std::string& target);
// As writeG4, as page pageNo (from 1) of target: a page after the first is added to the file.
int16_t writeG4Page(const Page& page, const std::string& target, int pageNo);

// Page <-> memory block with description.
int16_t pageToBlock(const Page& page, VbfMemory* block, VbfImageInfo* info);
// The block record and description of `page`'s rows, size bytes held in block h.
void describeBlock(const Page& page, std::size_t size, HGLOBAL h, VbfMemory* block, VbfImageInfo* info);
int16_t pageFromBlock(const VbfImageInfo& info, Page& page);

// Finds the cards on a page in row order.
std::vector<CutRect> findCards(const Page& page);

// The container table: pages of an opened container.
int16_t containerPage(const VbfKvpFile& container, int page, Page& out);

// The cut-out table.
int16_t cutStore(Page&& page, std::vector<CutRect>&& rects, VbfCutData* cut);
const Page* cutPage(int32_t id);
const std::vector<CutRect>* cutRects(int32_t id);

CutConfirm cutConfirm();

// The rows of a bitmap handle (VbfBitmapPixels), shared: a holder keeps them past DeleteBitmapHdl.
struct BitmapRows {
    int32_t width = 0, height = 0;
    std::size_t stride = 0;
    // One bit a pixel (most significant first, 1 black); else 24-bit blue-green-red.
    bool mono = false;
    std::shared_ptr<const uint8_t[]> rows;
};
bool bitmapRows(int32_t bitmap, BitmapRows& out);

} // namespace vbf
