#pragma once
// The TIFF work of qvimgtif, apart from the protocol: reading directories and pages from a byte
// source, decoding a page into a packed DIB, handing its stored data over, and writing pages.
// Every offset, count and size taken from a file is checked against the source's size and the
// bitmap it fills, in 64-bit arithmetic; a bad file gives a Failure, never an access outside.

#include "imaging/plugins/tifcore.h"
#include "platform/imagekit/imagekit.h"
#include "platform/base/wintypes.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kv::tif {

// Random access to the bytes of a file or of memory: the imaging kit's, which its reader of last
// resort reads from too.
using ByteSource = kv::imagekit::tiff::ByteSource;
using MemorySource = kv::imagekit::tiff::MemorySource;
using FileSource = kv::imagekit::tiff::FileSource;

struct Entry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::array<uint8_t, 4> raw{}; // the value field as stored
    uint64_t fieldPos = 0;        // file position of the value field
};

// Bytes of one value of a field type (classic TIFF types; unknown types count 4 bytes).
unsigned typeSize(uint16_t type);

// Presence flags of the tags the loaders rely on.
enum TagBit : uint32_t {
    kHasWidth = 1u << 0,
    kHasHeight = 1u << 1,
    kHasBits = 1u << 2,
    kHasCompression = 1u << 3,
    kHasPhotometric = 1u << 4,
    kHasStripOffsets = 1u << 5,
    kHasSamples = 1u << 6,
    kHasRowsPerStrip = 1u << 7,
    kHasStripCounts = 1u << 8,
    kHasResUnit = 1u << 9,
    kHasXRes = 1u << 10,
    kHasYRes = 1u << 11,
    kHasColorMap = 1u << 12,
    kHasT4 = 1u << 13,
    kHasT6 = 1u << 14,
    kHasTileOffsets = 1u << 15,
    kHasTileCounts = 1u << 16,
    kHasJpegIF = 1u << 17,
    kHasJpegIFLength = 1u << 18,
};

// Image classes of a page.
enum ColourClass { kBilevel = 1, kGrey = 2, kPalette = 3, kFullColour = 4 };

struct PageInfo {
    bool bigEndian = false;
    // A BigTIFF file (version 43): its directories are read through the general reader, its
    // pages are decoded by it and never handed out as stored data.
    bool bigTiff = false;
    int totalPages = 0;
    uint64_t ifdOffset = 0;
    std::vector<Entry> entries;
    uint32_t present = 0;

    uint32_t width = 0;
    uint32_t height = 0;
    int bitCount = 1;
    int compression = 1;
    int photometric = 0;
    int fillOrder = 1;
    int samples = 1;
    int planar = 1;
    int bitsPerSample = 1;   // first BitsPerSample value (8 when they lie outside the entry)
    int sampleFormat = 1;    // SampleFormat (339): 1 unsigned integers
    int orientation = 1;     // Orientation (274), 1 to 8; other values are taken as 1
    uint32_t tileWidth = 0;  // TileWidth (322), TileLength (323)
    uint32_t tileLength = 0;
    uint32_t rowsPerStrip = 0;
    uint32_t t4Options = 0;
    int resolutionUnit = 2;
    int32_t xPelsPerMeter = 5906;
    int32_t yPelsPerMeter = 5906;
    int colourClass = kBilevel;

    const Entry* stripOffsets = nullptr;
    const Entry* stripCounts = nullptr;
    const Entry* tileOffsets = nullptr;
    const Entry* tileCounts = nullptr;
    const Entry* colorMap = nullptr;
    uint32_t jpegIFOffset = 0;
    uint32_t jpegIFLength = 0;
    const Entry* jpegTables = nullptr; // JPEGTables (347) of compression 7 pages

    const Entry* annotation = nullptr;
    uint32_t annotationSize = 0;

    bool has(uint32_t bits) const { return (present & bits) == bits; }
    uint32_t stripCount() const { return stripOffsets ? stripOffsets->count : 0; }
    uint32_t tileCount() const { return tileOffsets ? tileOffsets->count : 0; }
    // True for Orientation 5 to 8: the page is shown with rows and columns exchanged.
    bool transposed() const { return orientation >= 5; }
    // BITMAPINFOHEADER of the full page as stored (image size in 64 bits clamped to 32).
    BITMAPINFOHEADER header() const;
    // The same as the page is shown: width and height (and the resolutions) exchanged for
    // Orientation 5 to 8. This is what the information step and the loaded DIB carry.
    BITMAPINFOHEADER shownHeader() const;
    // True when the samples are laid out as a DIB of the same depth holds them: one sample of 1,
    // 4 or 8 bits (grey or palette) or three 8-bit RGB samples, unsigned, interleaved.
    bool plainLayout() const;
};

// Reading ----------------------------------------------------------------------------------------

// The file's page count (GetTotalPages): 1507 for a broken chain or more than 9999 pages. A chain
// that loops back ends at the loop: the count is the number of distinct directories.
Outcome countPages(const ByteSource& src, int& total);

// Page count, directory and tags of `page` (1-based): the information step. A page past the last
// directory is 1507. PlanarConfiguration other than 1 is not a failure here; see planarWarning.
Outcome readPageInfo(const ByteSource& src, int page, PageInfo& info);

// All values of an array field (SHORT, LONG or BYTE), checked against the source.
Outcome readArray(const ByteSource& src, const PageInfo& info, const Entry& e, std::vector<uint32_t>& out,
                  const char* function, const char* point);

// The page's annotation block (tag 32932), unparsed.
Outcome readAnnotation(const ByteSource& src, const PageInfo& info, std::vector<uint8_t>& out);

// Reduction divisor of reductionMode/reductionStep (1 for full size), or nullopt when refused.
std::optional<int> reductionDivisor(int reductionMode, int reductionStep);

// Decodes the page into a packed DIB with the plug-in's own decoders, or with the general reader
// when they cannot (then only the general reader's failure is returned). `jbigTags` are further
// Compression values to read as JBIG. With `direct`, a decoder that can write its DIB straight
// into a global memory block (the fax pages, whose DIB is as large as the page) does so: the
// unlocked block is left in *direct for the caller to own and `dib` stays empty; otherwise
// *direct is 0. When an own decoder took the page and failed and the general reader then loaded
// it, *ownFailure is that decoder's failure (for the caller to report beside the page), else its
// code is 0; pages no own decoder takes leave it 0.
Outcome loadPage(const ByteSource& src, const PageInfo& info, int page, int reductionMode, int reductionStep,
                 std::span<const int> jbigTags, std::vector<uint8_t>& dib, HGLOBAL* direct = nullptr,
                 Failure* ownFailure = nullptr);

// Stored data of the page for a raw copy: strips joined (bit order made MSB-first), or for JPEG
// pages one whole JPEG stream: the JPEG header block (compression 6) or the JPEGTables
// (compression 7) followed by the strip or tile. `palette` is filled for up to 8 bits. Pages whose
// kind is not copyable (pageKind: 1000, 1001) are refused.
Outcome loadRawData(const ByteSource& src, const PageInfo& info, std::vector<uint8_t>& raw,
                    std::array<RGBQUAD, 256>& palette);

// Protocol view of a page --------------------------------------------------------------------------

// Choice codes [0..2] describing the page's own compression (as command 7 reports them).
std::array<int, 3> pageChoiceCodes(const PageInfo& info);
// Compression tag as reported (70 for an unknown one).
int reportedCompressionTag(const PageInfo& info);
// Compression kind of the page (commands 10 and 11): 1000 also for pages whose stored data cannot
// be written back as it stands (samples other than plainLayout, separate planes, BigTIFF), 1001
// for MMR and JPEG data in several strips and JPEG data that does not make one stream.
int pageKind(const PageInfo& info);

// Directory information of a BigTIFF page through the general reader (readPageInfo uses it).
Outcome readBigTiffInfo(const ByteSource& src, int page, PageInfo& info);

// Writing ----------------------------------------------------------------------------------------

// DibPage and savePage: imaging/plugins/tifcore.h.

struct RawPage {
    BITMAPINFOHEADER header{};
    const RGBQUAD* palette = nullptr; // 256 entries
    int kind = 0;
    int orientation = 1; // Orientation of the stored rows (written when 2 to 8)
    std::span<const uint8_t> data;
};
// hostTemporary: as savePage's (the host's own temporary file, written as it stands).
Outcome saveRawPage(const std::filesystem::path& path, int page, const RawPage& raw,
                    std::span<const uint8_t> annotation, bool hostTemporary = false);

} // namespace kv::tif
