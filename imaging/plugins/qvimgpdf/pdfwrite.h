#pragma once
// The PDF file writer of qvimgpdf: PDF 1.2 files in which every page is one image drawn over
// the whole page, with fixed object numbers (pdfcommon.h) and a fixed text for every object, so
// that the reader can find everything by number and by line.
//
// Page 1 makes a new file, a later page is appended; both go through a sibling temporary file
// that is synced and renamed over the target, so a failed save leaves the earlier file (or none)
// byte-identical. An append copies the file up to the old page tree and writes the new page and
// the new tail after it (the bytes of an in-place append), and is made only to a file this
// writer made: its header, the own-file marker in its information dictionary, and pages that
// read back as the writer wrote them.

#include "imaging/plugins/qvimgpdf/pdfcommon.h"

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kv::pdf {

// One page's image as the image object describes it.
struct PageImage {
    int32_t width = 0;  // pixels
    int32_t height = 0; // pixels
    Filter filter = Filter::None;
    int bitsPerPixel = 1; // 1, 8 or 24 (8 and 24 give 8 bits per component, others 1)
    bool blackIs1 = false; // fax filters only
    int32_t xDpi = 72;
    int32_t yDpi = 72;
};

enum class WriteStatus {
    Ok,
    Failed,    // open, read, write, sync or rename failed, or the file to append to is not ours
    SizeLimit, // the file would pass kMaxFileBytes or kMaxPages; the file is untouched
};

struct WriteResult {
    WriteStatus status = WriteStatus::Failed;
    int64_t api = 0; // SizeLimit: the file size plus the image size; Failed: errno where known
};

// Writes `data` as page `page` (1 creates the file, any other appends). `imageSizeField` is the
// biSizeImage of the page's bitmap header, which the size check adds to the file size. `when`
// replaces the local time of the information dictionary (tests).
WriteResult writePage(const std::filesystem::path& path, int page, const PageImage& image,
                      std::span<const uint8_t> data, uint64_t imageSizeField, const std::tm* when = nullptr);

// The page's side in points: pixels x 72 / dpi, truncated, at least 1.
int32_t pointsFor(int32_t pixels, int32_t dpi);

// The offsets found in the cross-reference table, by object number (entry 0 unused).
struct XrefTable {
    std::vector<uint32_t> offsets;
    int lastObject = 0;
    int pages = 0;
};

// "startxref" value of the file's last bytes; nullopt when the tail lacks "startxref", its line
// ends or "%%EOF", or the number is not a non-negative decimal.
std::optional<uint64_t> ParsePDFStartXref(std::string_view tail);

// The in-use entries (character 17 'n') up to the "trailer" line, numbered from 1. Refuses a
// table with more than `maxObjects` entries or fewer than 6, or a count not of the form 3p+3.
std::optional<XrefTable> ParsePDFXref(std::string_view text, int maxObjects = lastObjectFor(kMaxPages));

} // namespace kv::pdf
