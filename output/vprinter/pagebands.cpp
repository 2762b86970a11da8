// Page assembly from driver bands.
#include "output/vprinter/pagebands.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace kv::vprinter {

namespace {

// Copied out because a cast would need the band's bytes to be aligned for the struct. The caller
// must already know that at least a whole header is there.
BITMAPINFOHEADER readHeader(std::span<const uint8_t> bytes)
{
    BITMAPINFOHEADER h;
    std::memcpy(&h, bytes.data(), sizeof h);
    return h;
}

} // namespace

uint32_t bandRowSize(const BITMAPINFOHEADER& h)
{
    // The width limit keeps the result well inside 32 bits: 1'000'000 pixels of 32 bits make
    // 4'000'000 bytes.
    if (h.biWidth <= 0 || h.biWidth > 1'000'000)
        return 0;
    switch (h.biBitCount) {
    case 1: case 4: case 8: case 16: case 24: case 32:
        break;
    default:
        return 0;
    }
    // Rounds up to whole 32-bit words: 200 pixels of 1 bit give (200 + 31) / 32 = 7 words, so 28
    // bytes.
    return static_cast<uint32_t>((uint64_t(h.biBitCount) * uint64_t(h.biWidth) + 31) / 32 * 4);
}

uint32_t bandHeaderSize(const BITMAPINFOHEADER& h)
{
    // The 40-byte header was assumed for every depth but 1 bit; a 4- or 8-bit band carries its
    // colour table too, so it is counted by its colours.
    uint32_t colours = 0;
    if (h.biBitCount == 1)
        colours = 2;
    else if (h.biBitCount <= 8)
        colours = (h.biClrUsed > 0 && h.biClrUsed <= (1u << h.biBitCount)) ? h.biClrUsed : (1u << h.biBitCount);
    // Gives 48 for 1 bit, 1064 for a full 8-bit table and 40 for 16 bits and above.
    return 40 + 4 * colours;
}

std::size_t bandBytes(const BITMAPINFOHEADER& h)
{
    const uint32_t row = bandRowSize(h);
    if (row == 0 || h.biSize < 40 || h.biHeight <= 0)
        return 0;
    if (uint64_t(h.biHeight) * row != h.biSizeImage)
        return 0;
    return std::size_t(bandHeaderSize(h)) + h.biSizeImage;
}

const BITMAPINFOHEADER& PageAssembly::header() const
{
    // Needs a page that is not empty; a filled buffer holds at least these 40 bytes.
    return *reinterpret_cast<const BITMAPINFOHEADER*>(m_dib.data());
}

BandResult PageAssembly::addBand(std::span<const uint8_t> band, int page, int pagesSaved)
{
    if (band.data() == nullptr || band.size() < sizeof(BITMAPINFOHEADER))
        return BandResult::NoBand;
    const BITMAPINFOHEADER h = readHeader(band);
    const uint32_t row = bandRowSize(h);
    if (row == 0 || h.biSize < 40 || h.biHeight <= 0)
        return BandResult::BadFormat;
    if (uint64_t(h.biHeight) * row != h.biSizeImage)
        return BandResult::BadSize;
    const std::size_t head = bandHeaderSize(h);
    // The band's own header may be longer than 40 bytes; its colour table follows it.
    const std::size_t tableAt = h.biSize;
    const std::size_t table = head - 40;
    // With a 108-byte header and 1 bit, the rows start at 108 + 8 = 116 in the band but at 48 in
    // the page.
    const std::size_t bitsAt = tableAt + table;
    // The first comparison must come first, or the unsigned subtraction could wrap and let a short
    // band through.
    if (band.size() < bitsAt || band.size() - bitsAt < h.biSizeImage)
        return BandResult::BadSize;

    if (m_dib.empty()) {
        // Only a page's first band is held against the saved count; later bands are appended
        // without looking at `page`.
        if (page != pagesSaved)
            return BandResult::WrongPage;
        if (head + std::size_t(h.biSizeImage) > kMaxPageBytes)
            return BandResult::NoMemory;
        try {
            m_dib.assign(head + h.biSizeImage, 0);
        } catch (const std::bad_alloc&) {
            return BandResult::NoMemory;
        }
        BITMAPINFOHEADER kept = h;
        // Only 40 header bytes are kept, so the size field must say 40 or readers would look for
        // the colour table too far on.
        kept.biSize = 40;
        std::memcpy(m_dib.data(), &kept, 40);
        std::memcpy(m_dib.data() + 40, band.data() + tableAt, table);
        std::memcpy(m_dib.data() + head, band.data() + bitsAt, h.biSizeImage);
        m_bands = 1;
        return BandResult::Ok;
    }

    BITMAPINFOHEADER& kept = *reinterpret_cast<BITMAPINFOHEADER*>(m_dib.data());
    // Rows of another width or depth would be read as garbage by every later step.
    if (h.biWidth != kept.biWidth || h.biBitCount != kept.biBitCount)
        return BandResult::BadFormat;
    // Every refusal comes before the header is changed, so a refused band leaves the page as it
    // was.
    if (m_dib.size() + std::size_t(h.biSizeImage) > kMaxPageBytes ||
        int64_t(kept.biHeight) + h.biHeight > INT32_MAX)
        return BandResult::NoMemory;
    const std::size_t old = m_dib.size();
    try {
        m_dib.resize(old + h.biSizeImage);
    } catch (const std::bad_alloc&) {
        return BandResult::NoMemory;
    }
    // The resize may have moved the buffer, which leaves `kept` dangling; the header is fetched
    // again before it is updated.
    BITMAPINFOHEADER& grown = *reinterpret_cast<BITMAPINFOHEADER*>(m_dib.data());
    std::memcpy(m_dib.data() + old, band.data() + bitsAt, h.biSizeImage);
    grown.biHeight += h.biHeight;
    grown.biSizeImage += h.biSizeImage;
    ++m_bands;
    return BandResult::Ok;
}

bool PageAssembly::flip()
{
    if (m_dib.size() < 40)
        return false;
    const BITMAPINFOHEADER& h = header();
    const uint32_t row = bandRowSize(h);
    const std::size_t head = bandHeaderSize(h);
    // The swaps below trust height and row size, so both must account for exactly the bytes held.
    if (row == 0 || h.biHeight <= 0 || m_dib.size() != head + uint64_t(h.biHeight) * row)
        return false;
    uint8_t* bits = m_dib.data() + head;
    // With 5 rows, 0 and 4 then 1 and 3 change places; the middle row stays.
    for (int32_t i = 0, j = h.biHeight - 1; i < j; ++i, --j)
        std::swap_ranges(bits + std::size_t(i) * row, bits + std::size_t(i + 1) * row, bits + std::size_t(j) * row);
    return true;
}

void PageAssembly::clear()
{
    m_dib.clear();
    // clear() alone keeps the capacity, which may be that of a very large page.
    m_dib.shrink_to_fit();
    m_bands = 0;
}

} // namespace kv::vprinter
