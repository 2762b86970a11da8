#pragma once
// The imaging kit's file side: it names the format of an image file, reports a page's
// properties, loads a page as a packed DIB and saves a DIB in a chosen format. The suite reads
// TIFF and KVP pages itself; every other picture file goes through here (the id-10 and id-30
// format plug-ins, the imaging control of the image-file server), and the TIFF plug-in takes its
// JPEG coding and its libtiff fallback reader from here so that the suite has one copy of each.
//
// Formats and their codes (the imaging control's numbering, which stored settings and callers
// keep):
//   1 PCX / DCX     own code; DCX is the multi-page form (a DCX file is never written from scratch:
//                   appending a page to a PCX file turns it into a DCX file)
//   3 TIFF          libtiff; 11 when its first page is JPEG-compressed (JPEG-in-TIFF)
//   4 TGA           own code (types 1, 2, 3, 9, 10, 11)
//   6 BMP           own code (Windows and OS/2 headers, RLE4/RLE8, 16/32-bit bit fields)
//  10 JFIF          libjpeg-turbo; 98 when the file carries an Exif APP1 block (read only as such;
//                   saving JPEG always writes JFIF)
//  15 WMF           own code for a metafile holding a DIB record; libwmf renders any other
//                   metafile as a 24-bit page (placeable header: its extent in pixels at its
//                   units-per-inch resolution; without one: 96 dpi)
//  57 PCD           own code, the 768 x 512 base image (read only)
//  75 PNG           libpng
//  76 PSD           own code, the merged (composite) image
// FlashPix (80 and 83) is not supported: no library on the platform reads or writes it, so such
// files are unknown (-9) and saving in it fails with kErrFormat.
//
// Depths. A page is loaded at its stored depth, as far as a DIB has one: 1, 4, 8 or 24 bits
// (2-bit pages widen to 4, 16-bit samples narrow to 8, an alpha channel is put over white), and
// 16/32-bit BMP pages as stored (bit-field pages with their own masks come out as 24 bits). Saving writes the DIB's own depth; the formats take:
//   BMP, PCX, PNG, TIFF 1/4/8/24; PSD 1/8/24; TGA, JFIF, JPEG-in-TIFF 8/24; WMF 8/24.
// An 8-bit page with a palette of greys is written as grey where the format has grey.
//
// Resolution is in dots per inch; a file that holds none reports 96 (the Windows screen
// resolution).
//
// Errors are kv::Error values whose code is one of the kErr constants (negative, as the kit's
// functions have always returned them; kUnknownFormat is the -9 of "not a format the kit knows").
// Every size, offset, count and run read from a file is checked against the file and the bitmap
// in 64-bit arithmetic, and no page over kMaxPixels is decoded: a damaged file gives kErrBadData
// or kErrSize, never a crash.
//
// Writing replaces the target atomically (a sibling temporary file renamed over it); appending a
// page rewrites the whole file the same way, so a failed save leaves the old file as it was.
//
// Thread safety: the functions keep no state; different files may be worked on from different
// threads. (libwmf is not re-entrant; the kit serialises its own calls into it.)

#include "platform/base/expected.h"
#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace kv::imagekit {

// ---- format codes ------------------------------------------------------------------------------
inline constexpr int kFormatPcx = 1; // PCX and DCX
inline constexpr int kFormatTiff = 3;
inline constexpr int kFormatTga = 4;
inline constexpr int kFormatBmp = 6;
inline constexpr int kFormatJfif = 10;
inline constexpr int kFormatJpegTiff = 11;
inline constexpr int kFormatWmf = 15;
inline constexpr int kFormatPcd = 57;
inline constexpr int kFormatPng = 75;
inline constexpr int kFormatPsd = 76;
inline constexpr int kFormatExif = 98;

// ---- error codes --------------------------------------------------------------------------------
inline constexpr int kUnknownFormat = -9;  // not a format the kit knows (L_FileInfo's -9)
inline constexpr int kErrFormat = -9;      // the same code when saving in a format it cannot write
inline constexpr int kErrNoMemory = -1;    // allocation failed
inline constexpr int kErrOpen = -10;       // the file cannot be opened (message carries errno text)
inline constexpr int kErrRead = -11;       // the file cannot be read
inline constexpr int kErrWrite = -12;      // the target cannot be written
inline constexpr int kErrPage = -13;       // no such page
inline constexpr int kErrSize = -14;       // width or height invalid, or the page is too large
inline constexpr int kErrBits = -15;       // the depth cannot be written in the format
inline constexpr int kErrParam = -16;      // a bad argument (DIB, scale, quality)
inline constexpr int kErrBadData = -17;    // the file is damaged (truncated, bad offsets or runs)

// Pages above this many pixels are refused with kErrSize (a 600 dpi A0 page still fits).
inline constexpr uint64_t kMaxPixels = uint64_t(1) << 28;
// Files above this size are refused with kErrSize before they are read.
inline constexpr uint64_t kMaxFileBytes = uint64_t(1) << 31;

// Page number of a request about the whole file (the control's page 999): the first page's
// properties with the file's page count.
inline constexpr int kWholeFile = 999;

struct PageInfo {
    int format = 0;          // format code of the file (11/98 variants included)
    int pages = 0;           // pages in the file
    int32_t width = 0;
    int32_t height = 0;
    int bits = 0;            // bits per pixel of the page as loadPage delivers it
    int xDpi = 96;
    int yDpi = 96;
    std::string compression; // TIFF: "None", "Run Length", "CCITT Group 3 Fax", "CCITT Group 4 Fax",
                             // "LZW" or the scheme's own name; other formats: their coding's name
};

// The format code of the file's bytes (the first few kilobytes suffice), or kUnknownFormat.
// The file name is not looked at: a BMP named ".jpg" is a BMP.
int identify(std::span<const uint8_t> head);

// The format code of a file from its head (a TIFF file's from its first directory too), what
// fileInfo would give as PageInfo::format, without reading its pages: kUnknownFormat (as a value)
// for a file of no known format, the error kErrOpen/kErrRead when it cannot be read.
Expected<int> identifyFile(const std::filesystem::path& path);

// The whole L_FileInfo step: kUnknownFormat for a file of no known format, kErrOpen/kErrRead
// when it cannot be read. A TIFF file is read where its directories lie, not whole: asking about
// one page of a long file costs the directories, not the file's size.
Expected<PageInfo> fileInfo(const std::filesystem::path& path, int page = kWholeFile);
Expected<PageInfo> fileInfo(std::span<const uint8_t> file, int page = kWholeFile);

struct LoadOptions {
    // 1, 2, 4 or 8: JPEG pages (JFIF, Exif) are decoded at that fraction by the codec itself and
    // come out (w + d - 1) / d wide and high; other formats refuse anything but 1 (kErrParam).
    int scaleDenom = 1;
};

// The page (1-based) as a packed DIB: BITMAPINFOHEADER, colour table, bottom-up rows padded to
// 4 bytes, resolution in the header's pixels-per-metre fields.
Expected<std::vector<uint8_t>> loadPage(const std::filesystem::path& path, int page, const LoadOptions& options = {});
Expected<std::vector<uint8_t>> loadPage(std::span<const uint8_t> file, int page, const LoadOptions& options = {});

// fileInfo(file, page) and loadPage(file, page) in one step: `info` is filled as fileInfo fills
// it, and fileInfo's failures come first. A TIFF file is opened once for both.
Expected<std::vector<uint8_t>> loadPageWithInfo(std::span<const uint8_t> file, int page, PageInfo& info);

struct SaveOptions {
    int format = kFormatBmp;
    // 0 = the DIB's depth; any other value must be the DIB's depth, or 24 for a DIB of 1, 4 or 8
    // bits (widened through its palette).
    int bits = 0;
    // JPEG quality factor: 2 best ... 255 smallest (libjpeg quality = 100 - factor, at least 1);
    // 0 takes the kit's default 25. Other formats ignore it.
    int qualityFactor = 0;
    // Append the page to an existing file of the same format (TIFF, JPEG-in-TIFF, PCX/DCX).
    // Without the flag, or for single-page formats, the file is replaced.
    bool multiPage = false;
};

// Saves a packed DIB (uncompressed, top-down or bottom-up) as `path`.
Status savePage(const std::filesystem::path& path, std::span<const uint8_t> dib, const SaveOptions& options);
// The encoded file of a single page, for callers that place the bytes themselves.
Expected<std::vector<uint8_t>> encodePage(std::span<const uint8_t> dib, const SaveOptions& options);

// The kit's text for an error code (English, for logs).
const char* errorText(int code);

// ---- JPEG coding, shared by every module that codes JPEG data -------------------------------------
namespace jpeg {

// The kit's quality factor (2 best ... 50 smallest in the suite's use) -> libjpeg quality.
int qualityOfFactor(int factor);
// Quality factor of a JPEG compression choice code of the format plug-ins (61 best ... 65
// smallest -> 2, 13, 25, 37, 50); -1 for any other code.
int factorOfChoice(int choiceCode);

struct StreamInfo {
    uint32_t width = 0;
    uint32_t height = 0;
    int components = 0; // 1 grey, 3 colour, 4 CMYK/YCCK
    int xDensity = 0;   // dots per inch; 0 when the stream says nothing usable
    int yDensity = 0;
    bool exif = false;  // an APP1 "Exif" block is present
    // The frame's largest sampling factors: a minimum coded unit is 8 x maxHSampling pixels wide
    // and 8 x maxVSampling high (1 x 1 for grey and full-resolution chroma, 2 x 2 for 4:2:0).
    int maxHSampling = 1;
    int maxVSampling = 1;
    int quality = 0;    // qualityOfTable of the luminance table; 0 when the stream has none
};
// Header of a stream (no pixel work); false when it is not a readable JPEG stream.
bool readInfo(std::span<const uint8_t> data, StreamInfo& info);

// Decodes `data` at 1/scaleDenom (1, 2, 4 or 8) into 24-bit blue-green-red rows: row y of the
// picture (0 = top) goes to rows + y * stride when topDown, else to the mirrored row. The frame
// must decode to exactly width x height; false otherwise or on any error.
bool decodeBgr(std::span<const uint8_t> data, int scaleDenom, uint32_t width, uint32_t height, uint8_t* rows,
               std::size_t stride, bool topDown);
// The same into 8-bit grey rows (any stream: colour is converted by the codec).
bool decodeGrey(std::span<const uint8_t> data, int scaleDenom, uint32_t width, uint32_t height, uint8_t* rows,
                std::size_t stride, bool topDown);

// The libjpeg quality (1 to 100) whose scaled standard luminance table lies nearest a table of
// 64 values in natural (row by row) order; what the stream was coded at, for a stream coded by
// libjpeg or a coder that scales the same tables.
int qualityOfTable(const uint16_t (&natural)[64]);
// qualityOfTable of the first table (number 0) that the DQT segments of `stream` define: a whole
// stream, or a tables-only one as a TIFF page's JPEGTables holds it. 0 when it defines none.
int qualityOfTables(std::span<const uint8_t> stream);

// The picture of a stream turned clockwise by quarterTurns quarters (1, 2 or 3) as a new stream.
// A picture of whole minimum coded units turns without loss: its coefficients move, the
// quantisation tables with them, so the new stream decodes to exactly the old pixels turned and
// is about as large. Any other picture is decoded, turned and coded again at the stream's own
// quality and chroma sampling. `lossless`, when given, tells which it was. The new stream has a
// JFIF marker only when the old one had one. False when the stream cannot be read or coded.
bool turn(std::span<const uint8_t> data, int quarterTurns, std::vector<uint8_t>& out, bool* lossless = nullptr);

// Codes top-down blue-green-red rows as a baseline JPEG without JFIF marker, YCbCr 4:4:4 (the
// form TIFF JPEG pages carry).
bool encodeBgr(const uint8_t* rows, std::size_t stride, uint32_t width, uint32_t height, int quality,
               std::vector<uint8_t>& out);

struct EncodeOptions {
    int quality = 75;
    bool grey = false;     // rows are 8-bit grey instead of blue-green-red
    bool jfif = true;      // write the JFIF APP0 marker with the density below
    int xDpi = 0;          // 0: density unit "none", aspect 1:1
    int yDpi = 0;
    bool fullChroma = false; // 4:4:4 instead of libjpeg's 4:2:0
    // Sampling factors of the luminance (the chroma components 1 x 1) when non-zero: 2 x 1 for
    // 4:2:2, say. fullChroma wins over them.
    int hSampling = 0;
    int vSampling = 0;
};
bool encode(const uint8_t* rows, std::size_t stride, uint32_t width, uint32_t height, const EncodeOptions& options,
            std::vector<uint8_t>& out);

// Offset of the first SOS marker segment (0xFF 0xDA) found by walking the marker segments from
// SOI; npos when the stream has none.
std::size_t findScanStart(std::span<const uint8_t> data);
// Offset of the first frame header marker (SOF0..SOF2), npos when none.
std::size_t findFrameHeader(std::span<const uint8_t> data);

} // namespace jpeg

// ---- libtiff reader of last resort ----------------------------------------------------------------
// For TIFF pages the suite's own decoders do not handle (LZW, Deflate, tiled or multi-strip JPEG,
// planar data): libtiff reads the page from any byte source, and codes LZW and Deflate strips for
// the suite's own TIFF writer.
namespace tiff {

// Random access to the bytes of a file or of memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual uint64_t size() const = 0;
    // False when [offset, offset + n) is not wholly inside the source or cannot be read.
    virtual bool read(uint64_t offset, void* dest, std::size_t n) const = 0;
};

class MemorySource : public ByteSource {
public:
    explicit MemorySource(std::span<const uint8_t> bytes) : m_bytes(bytes) {}
    uint64_t size() const override { return m_bytes.size(); }
    bool read(uint64_t offset, void* dest, std::size_t n) const override;

private:
    std::span<const uint8_t> m_bytes;
};

// A file read where it lies, a piece at a time: a look at a few directories of a long file reads
// those and no more.
class FileSource : public ByteSource {
public:
    FileSource() = default;
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    // 0, or the errno of the failure (EISDIR for anything but a regular file).
    int open(const std::filesystem::path& path);
    uint64_t size() const override { return m_size; }
    bool read(uint64_t offset, void* dest, std::size_t n) const override;

private:
    int m_fd = -1;
    uint64_t m_size = 0;
    // The last piece read: a directory is read a few bytes at a time, near each other.
    mutable std::vector<uint8_t> m_piece;
    mutable uint64_t m_pieceAt = 0;
};

// How a JPEG-coded page (compression 6 or 7) was coded: the quality its luminance table was
// scaled to (jpeg::qualityOfTables; 0 when no table is found in its JPEGTables or at the start of
// its first strip) and its chroma sampling (1 x 1 for pages not stored as YCbCr).
struct JpegCoding {
    int quality = 0;
    int hSampling = 1;
    int vSampling = 1;
};
// False when the page (1-based) is not JPEG-coded or its directory cannot be read.
bool jpegCoding(const ByteSource& src, int page, JpegCoding& coding);

// The Compression of each page, in order, read in one walk of the directories: up to the last page
// or the first directory that cannot be read. Empty when the source is no TIFF libtiff opens.
std::vector<uint16_t> compressions(const ByteSource& src);

// How a page's strips are coded: its Compression and its Predictor (1 none, 2 horizontal
// differencing, 3 floating point).
struct StripCoding {
    uint16_t compression = 1;
    uint16_t predictor = 1;
};
// The coding of each page, in order, read as compressions reads it (one walk).
std::vector<StripCoding> codings(const ByteSource& src);

// Rows coded by libtiff's own coder into the strips of a page, for writers that lay out the file
// themselves: LZW (5) or Deflate (8, or its older number 32946), with horizontal differencing
// (Predictor 2, on 8-bit samples only) where asked. `rows` are the page's rows top-down, rowBytes
// each without padding, `samples` samples of `bitsPerSample` bits a pixel, interleaved. Strips of
// rowsPerStrip rows (the last one shorter) are appended to `data` one after another, their sizes
// to `sizes`. False, with both emptied, for any other coding or a page libtiff refuses.
bool encodeStrips(const uint8_t* rows, std::size_t rowBytes, uint32_t width, uint32_t height, int samples,
                  int bitsPerSample, uint32_t rowsPerStrip, const StripCoding& coding, std::vector<uint8_t>& data,
                  std::vector<uint32_t>& sizes);

enum class FallbackError {
    None,
    Open,      // not a TIFF libtiff can open
    Directory, // no such page
    Read,      // the page's data cannot be decoded, or its size is refused
    Memory,    // the DIB cannot be allocated
};

struct FallbackOptions {
    // Rows as stored, for callers that turn the page by its Orientation tag themselves. Without
    // it, libtiff turns colour pages (the 24-bit path) to top-left; indexed pages are always
    // delivered as stored.
    bool asStored = false;
    // ColorMap samples narrowed by their high byte (v >> 8), as the TIFF plug-in's own decoders
    // read a ColorMap; without it v / 257, the inverse of the usual v * 257 (0xF858 is 247, not
    // 248). The two agree on every map written as 8-bit values times 257.
    bool colourMapHighByte = false;
};

// Page `page` (1-based) as a packed DIB: 1, 4 or 8 bits with its palette (grey ramp, or the
// ColorMap) for one-sample strip pages of those depths, else 24 bits (CIE L*a*b* pages are
// converted to RGB by libtiff). Bits of a row's last byte beyond its pixels are zero. The
// header's resolution comes from the page's tags (96 dpi without them); callers with their own
// rule overwrite it. Uncompressed strips holding fewer bytes than their rows need are a Read.
FallbackError loadPage(const ByteSource& src, int page, std::vector<uint8_t>& dib);
FallbackError loadPage(const ByteSource& src, int page, std::vector<uint8_t>& dib, const FallbackOptions& options);

// The baseline tags of one directory as libtiff reads them, for files only libtiff walks
// (BigTIFF). Fields keep their TIFF 6.0 defaults where the tag is absent; the has* flags say
// which were present.
struct DirectoryInfo {
    int pages = 0; // directories in the file
    uint32_t width = 0;
    uint32_t height = 0;
    uint16_t bitsPerSample = 1;
    uint16_t samples = 1;
    uint16_t compression = 1;
    uint16_t photometric = 0;
    uint16_t planar = 1;
    uint16_t orientation = 1;
    uint16_t resolutionUnit = 2;
    uint16_t sampleFormat = 1;
    bool hasWidth = false;
    bool hasHeight = false;
    bool hasBitsPerSample = false;
    bool hasSamples = false;
    bool hasPhotometric = false;
    bool hasResolution = false; // both XResolution and YResolution
    float xResolution = 0;
    float yResolution = 0;
};
// Open when libtiff cannot open the source; Directory when `page` (1-based) is past the last
// directory or its directory cannot be read (`pages` is filled in either way).
FallbackError readDirectory(const ByteSource& src, int page, DirectoryInfo& info);

} // namespace tiff

} // namespace kv::imagekit
