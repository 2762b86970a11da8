#pragma once
// Constants shared by the PDF writer and reader of qvimgpdf. The reader finds everything by the
// fixed object numbers below and by line-oriented text search, so the layout written here is the
// only layout it accepts; changing any of these values makes earlier files unreadable.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kv::pdf {

// /Producer of the information dictionary: 15 printable ASCII characters without parentheses.
// Its first word (up to the first blank) marks a file as written by this plug-in.
inline constexpr std::string_view kProducer = "KvPdfOut 5.5.33";
inline constexpr std::string_view kOwnFileMarker = "KvPdfOut";
static_assert(kProducer.size() == 15);
static_assert(kProducer.substr(0, kOwnFileMarker.size()) == kOwnFileMarker &&
              kProducer[kOwnFileMarker.size()] == ' ');

// /ID of the trailer: the same pair of 16-byte strings in every file; never read back.
inline constexpr std::string_view kDocumentId =
    "<6b76706466303031e0c95a4731b8d25e><6b76706466303031e0c95a4731b8d25e>";
static_assert(kDocumentId.size() == 2 * 34);

// The header: "%PDF-1.2 " and CR LF (note the blank).
inline constexpr std::string_view kHeader = "%PDF-1.2 \r\n";
inline constexpr std::string_view kEndMarker = "%%EOF";

// Fixed object numbers. Page i (from 0) has its image at 3i+4, content at 3i+5, page at 3i+6.
inline constexpr int kInfoObject = 1;
inline constexpr int kCatalogObject = 2;
inline constexpr int kPagesObject = 3;
inline constexpr int imageObject(int pageIndex) { return 3 * pageIndex + 4; }
inline constexpr int contentObject(int pageIndex) { return 3 * pageIndex + 5; }
inline constexpr int pageObject(int pageIndex) { return 3 * pageIndex + 6; }
inline constexpr int lastObjectFor(int pages) { return 3 * pages + 3; } // trailer /Size is this + 1

// Each cross-reference entry is exactly 20 bytes ("%010d 00000 n\r\n"); the in-use marker 'n'
// sits at index 17.
inline constexpr std::size_t kXrefEntryBytes = 20;
inline constexpr std::size_t kXrefInUseIndex = 17;

// Every object's text is formatted into one buffer of this size; the cross-reference table is the
// largest text and limits a file to kMaxPages pages.
inline constexpr std::size_t kTextBufferBytes = 102400;
inline constexpr int kMaxPages = 1705;

// The tail read to find "startxref".
inline constexpr std::size_t kTailBytes = 48;

// Work memory sized by n declared pages: the cross-reference read buffer.
inline constexpr std::size_t xrefReadBytes(int pages) { return 60 * std::size_t(pages) + 96; }

// A file may not grow beyond this many bytes (1601 otherwise).
inline constexpr uint64_t kMaxFileBytes = 999999999;

// Filter kinds of an image object.
enum class Filter { None, MH, MR, MMR, Jpeg };

// The frame header of JPEG data: what a DCT page's colour space and depth must agree with.
struct JpegFrame {
    int precision = 0;  // bits per sample
    int components = 0; // 1 grey, 3 colour; others are not written as pages
    uint32_t width = 0;
    uint32_t height = 0;
};

// Walks the markers from SOI to the first frame header (SOF0 to SOF15 but DHT, JPG and DAC).
// nullopt when the data does not start with SOI or no complete frame header comes before the
// scan or the end.
inline std::optional<JpegFrame> readJpegFrame(std::span<const uint8_t> d)
{
    if (d.size() < 4 || d[0] != 0xFF || d[1] != 0xD8)
        return std::nullopt;
    std::size_t at = 2;
    while (at + 4 <= d.size()) {
        if (d[at] != 0xFF)
            return std::nullopt;
        const uint8_t marker = d[at + 1];
        if (marker == 0xFF) { // fill byte
            ++at;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) { // no segment
            at += 2;
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA) // end of image or start of scan before any frame
            return std::nullopt;
        const std::size_t length = std::size_t(d[at + 2]) << 8 | d[at + 3];
        if (length < 2 || at + 2 + length > d.size())
            return std::nullopt;
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            if (length < 8)
                return std::nullopt;
            const uint8_t* f = d.data() + at + 4;
            JpegFrame frame;
            frame.precision = f[0];
            frame.height = uint32_t(f[1]) << 8 | f[2];
            frame.width = uint32_t(f[3]) << 8 | f[4];
            frame.components = f[5];
            if (length < 8 + 3 * std::size_t(frame.components))
                return std::nullopt;
            return frame;
        }
        at += 2 + length;
    }
    return std::nullopt;
}

} // namespace kv::pdf
