#pragma once
// Assembly of one printed page from the bands the printer driver renders: the first band's
// header and colour table, then the rows of every band in arrival order; the header's height and
// image size grow with each band. Pure code over bytes, bounds-checked: a band is read only within
// the bytes given, and a band that does not describe itself consistently is refused.
//
// Band layout (a packed DIB): BITMAPINFOHEADER (biSize >= 40), the colour table (2 entries for
// 1 bit, biClrUsed or 2^bits for 4 and 8 bits, none above), biSizeImage bytes of rows, each row
// (bits x width + 31) / 32 x 4 bytes. The header the page keeps is 40 bytes plus 4 per colour.

#include "platform/base/wintypes.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace kv::vprinter {

enum class BandResult {
    Ok,
    NoBand,    // null or shorter than its header
    BadSize,   // image size is not height x row size, or the band is shorter than it says
    BadFormat, // a header this assembly cannot hold (no size, or unlike the page's first band)
    WrongPage, // the first band of a page whose number is not the number of pages saved
    NoMemory,  // the page buffer could not grow
};

// Bytes of one row, or 0 when width or bit count are out of range.
uint32_t bandRowSize(const BITMAPINFOHEADER& h);
// Header and colour table of a band: 40 + 4 x colours.
uint32_t bandHeaderSize(const BITMAPINFOHEADER& h);
// The bytes a band with this header occupies (header, table, image), or 0 when it is malformed.
std::size_t bandBytes(const BITMAPINFOHEADER& h);

// A page larger than this is refused as the memory failure it would be.
inline constexpr std::size_t kMaxPageBytes = std::size_t(1) << 30;

class PageAssembly {
public:
    // Appends a band. `page` is the page the driver says the band belongs to; `pagesSaved` the
    // number of pages saved so far, which a page's first band must carry.
    BandResult addBand(std::span<const uint8_t> band, int page, int pagesSaved);
    // Turns the page upside down (rows i and height-1-i swapped). False when the page is empty or
    // its size does not match its header.
    bool flip();
    void clear();

    bool empty() const { return m_dib.empty(); }
    int bands() const { return m_bands; }
    const std::vector<uint8_t>& dib() const { return m_dib; }
    const BITMAPINFOHEADER& header() const;

private:
    std::vector<uint8_t> m_dib;
    int m_bands = 0;
};

} // namespace kv::vprinter
