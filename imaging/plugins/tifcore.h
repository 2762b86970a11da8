#pragma once
// The TIFF core (kv::tifcore) as other modules use it: writing a DIB as a TIFF page with the TIFF
// plug-in's own coding, without going through the plug-in protocol. Everything else of the core
// (directory reading, decoders, raw data) belongs to the plug-in.

#include "platform/base/wintypes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <vector>

namespace kv::tif {

// What a failed step reports: the code of the plug-in's table (imgentry.h), the function and point
// labels of the log record, and the system or library status (0 where there is none).
struct Failure {
    int code = 0;
    const char* function = "";
    const char* point = "";
    int api = 0;
};
using Outcome = std::optional<Failure>;

inline Failure failure(int code, const char* function, const char* point, int api = 0)
{
    return Failure{code, function, point, api};
}

// Pages beyond these sizes are refused as too large to hold (1510), whatever the file claims.
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 28;
inline constexpr uint64_t kMaxDibBytes = 0x7FFFFFFFu;
inline constexpr int kMaxPages = 9999;

struct DibPage {
    BITMAPINFOHEADER header{};
    std::vector<RGBQUAD> palette; // as many as the DIB carries
    std::span<const uint8_t> bits; // bottom-up rows padded to 4 bytes
};

// A coding without loss that the choice codes have no word for, for a page written back as its file
// stored it: LZW (TIFF compression 5) or Deflate (8), with horizontal differencing (Predictor 2)
// on 8-bit samples when `differencing`. Compression 0 leaves the choice code to rule.
struct LosslessCoding {
    int compression = 0;
    bool differencing = false;
};

// Writes the DIB as page `page` of `path` with the choice code given for its bit count (already
// chosen by the caller), or with `lossless` when it names a compression, with an optional
// annotation block. Code 2006 for a depth it cannot write, 1005 for a coding that does not fit the
// depth, 1508 for file failures. The file is on disk when this returns, and a failure leaves it as
// it was; with hostTemporary the path is the caller's own new temporary file, written as it
// stands, and syncing it is the caller's part.
Outcome savePage(const std::filesystem::path& path, int page, const DibPage& dib, int choiceCode,
                 std::span<const uint8_t> annotation, bool hostTemporary = false, const LosslessCoding& lossless = {});

// Attaches an annotation block (tag 32932, BYTE) to the last page of a little-endian TIFF file in
// place, replacing the page's own block; an empty block removes it. The page's directory is
// written anew at the end of the file and linked only once it is on disk. 1505 when the file
// cannot be opened, 1508 when it cannot be written, 1507 for directories that cannot be followed,
// 1005 for a file not in this byte order (the caller rebuilds such a file instead).
Outcome attachAnnotationToLastPage(const std::filesystem::path& path, std::span<const uint8_t> annotation);

} // namespace kv::tif
