#pragma once
// The reader of qvimgpdf: identifies the files its own writer made and locates a page's image.
// It is no general PDF parser: it finds the trailer and the cross-reference table in fixed
// windows at the end of the file, takes a page's objects from the writer's fixed numbering
// (pdfcommon.h), and reads dictionaries line by line, each value at a fixed column after its key.
//
// Everything read from the file is bounded here: /Size, the cross-reference entries, the page
// count and every offset must fit the file and the writer's limits, else the file is refused.

#include "imaging/plugins/qvimgpdf/pdfcommon.h"
#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kv::pdf::reader {

// A failure for the error reporter: code, function name, point label, system error.
struct Failure {
    int code = 0;
    const char* function = "";
    const char* point = "";
    int api = 0;
};
using Outcome = std::optional<Failure>;

// Random-access bytes of a file or of a buffer (tests, fuzzing).
class Source {
public:
    virtual ~Source() = default;
    virtual uint64_t size() const = 0;
    // Reads up to out.size() bytes at offset; the count read, or -1 on an error (errno set).
    virtual long long readAt(uint64_t offset, std::span<uint8_t> out) const = 0;
};

class FileSource final : public Source {
public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    int open(const char* path); // 0, or errno
    uint64_t size() const override { return size_; }
    long long readAt(uint64_t offset, std::span<uint8_t> out) const override;

private:
    int fd_ = -1;
    uint64_t size_ = 0;
};

class MemorySource final : public Source {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
    uint64_t size() const override { return bytes_.size(); }
    long long readAt(uint64_t offset, std::span<uint8_t> out) const override;

private:
    std::span<const uint8_t> bytes_;
};

// ---- the line parsers -------------------------------------------------------------------------

struct Trailer {
    int64_t size = 0; // /Size
    int64_t info = 0; // /Info object number
};
Trailer ParsePDFTrailer(std::string_view lastBytes);

// The number between "startxref" and "%%EOF"; nullopt when either is missing or no number is there.
std::optional<uint64_t> ParsePDFStartXref(std::string_view tail);

// The in-use entries up to "trailer", numbered from 1 into offsets[1..]. nullopt when there are
// more than maxObjects of them.
std::optional<std::vector<uint32_t>> ParsePDFXref(std::string_view text, std::size_t maxObjects);

enum FilterKind : int32_t { kNone = 0, kMHEol = 1, kMH = 2, kMR = 3, kMMR = 4, kJpeg = 6 };

struct PDFImageInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t filter = kNone;
    int32_t dataOffset = 0; // from the first byte of the image object
    int32_t length = 0;     // /Length
    int32_t reserved = 0;
    int32_t xDpi = 200;
    int32_t yDpi = 200;
    int32_t bitsPerPixel = 1;
    int32_t blackIs1 = 0;
};
void ParsePDFImageDict(std::string_view text, PDFImageInfo& info);
// The /MediaBox sides; false when the line is missing or a side is 0 (the page is refused).
bool ParsePDFPage(std::string_view text, PDFImageInfo& info);
// True when the /Producer text carries the own-file marker.
bool ParsePDFProducer(std::string_view text);

// ---- files ------------------------------------------------------------------------------------

// GetProducer: reached = the Info object was read and tested; own = its producer is ours.
struct ProducerResult {
    bool reached = false;
    bool own = false;
    Outcome failure; // to be reported; the identification still answers
};
ProducerResult GetProducer(const Source& src);
ProducerResult GetProducer(const char* path);

// One page located: its dictionary values and where its stream data lie.
struct PageInfo {
    PDFImageInfo image;
    int totalPages = 0;
    uint64_t dataOffset = 0; // absolute offset of the stream data
};

// The information step of commands 7 and 10 on an open source. `function` is the log name.
// Refusals: 1507 with the command's point labels for a damaged or foreign layout (Point13 the
// image object, Point15 the page object, Point14/Point16 their dictionaries), 1005 "Point01"
// for a page beyond the count.
Outcome readPageInfo(const Source& src, int page, const char* function, PageInfo& out);

// True when the file is one of the writer's and every page passes the information step: the test
// before a page is appended to it.
bool readableAsOwn(const Source& src);

// The page's BITMAPINFOHEADER as commands 7 and 10 report it.
BITMAPINFOHEADER pageHeader(const PDFImageInfo& info);
// Dots per inch to pixels per metre, rounded half up (200 -> 7874).
LONG dpiToPpm(int32_t dpi);
// The kind code of command 10 for a filter kind.
int kindOf(int32_t filter);

} // namespace kv::pdf::reader
