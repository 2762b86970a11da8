/*
 * Turns, scales, recolours, cuts, creates and combines device-independent bitmaps held as packed
 * blocks in memory. A public function first parses its block into a view, then either builds a new
 * block and writes it row by row, or changes the caller's block in place. New pictures go through
 * makeOutput, which writes the header and colour table and hands back a view over the fresh
 * buffer; take then moves that buffer out to the caller. Pixel work rests on a few row helpers
 * that hide the packing of 1 and 4-bit rows, while colour conversion goes through a nearest-entry
 * search of the palette. Views own nothing, so a block has to outlive each view made from it.
 */
#include "platform/imagekit/transform.h"

#include "platform/memory/dib.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kv::imagekit {

namespace {

using dib::ConstView;
using dib::View;

// Channel order follows the bytes of a stored pixel, so brace initialisation from p[0], p[1], p[2]
// is right as it stands. The defaulted comparison is what samePalette uses.
struct Bgr {
    uint8_t b = 0, g = 0, r = 0;
    bool operator==(const Bgr&) const = default;
};

// A COLORREF keeps red in its lowest byte, the reverse of a DIB pixel, hence the reordering
// through the macros.
Bgr fromColorRef(COLORREF c)
{
    return {GetBValue(c), GetGValue(c), GetRValue(c)};
}

// Drops the reserved byte, so two entries that differ only there become equal colours.
Bgr fromQuad(const RGBQUAD& q)
{
    return {q.rgbBlue, q.rgbGreen, q.rgbRed};
}

// ---- Pixel access ---------------------------------------------------------------------------
// Row layout of a DIB: 1 bit, eight pixels a byte with the leftmost in the most significant bit;
// 4 bits, the even column in the high nibble; 8 bits, one byte; 24 and 32 bits, blue, green, red
// (and an unused byte).

inline uint32_t getIndex(const uint8_t* row, int64_t x, unsigned bits)
{
    switch (bits) {
    // Pixel 10 is in byte 1 and has x & 7 = 2, so the byte is shifted right by 5 to bring its bit
    // to the bottom.
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    default: return row[x];
    }
}

// Writes below 8 bits read the byte, change one pixel and store it back, so the neighbours sharing
// that byte keep their values.
inline void setIndex(uint8_t* row, int64_t x, unsigned bits, uint32_t v)
{
    switch (bits) {
    case 1: {
        // For pixel 10 this is 0x80 >> 2 = 0x20, the same bit that getIndex reads.
        const uint8_t mask = uint8_t(0x80u >> (x & 7));
        // Any non-zero value sets the bit; there is no check that v is exactly 1.
        row[x >> 3] = v ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
        break;
    }
    case 4: {
        uint8_t& b = row[x >> 1];
        // An odd column replaces the low nibble and keeps the high one, an even column the other
        // way round. Bits of v above the fourth are masked off so they cannot spill into the
        // neighbour.
        b = (x & 1) ? uint8_t((b & 0xF0) | (v & 0xF)) : uint8_t((b & 0x0F) | ((v & 0xF) << 4));
        break;
    }
    default: row[x] = uint8_t(v); break;
    }
}

// Depths up to 8 store palette indices, and greater depths store colours. The rest of the code
// takes this as the dividing line between index and colour handling.
inline bool paletted(unsigned bits)
{
    return bits <= 8;
}

// Integer division gives 0 for 1 and 4 bits, so the result is usable as a pixel size only from 8
// bits upwards: 1, 3 and 4 bytes for 8, 24 and 32.
inline unsigned bytesPerPixel(unsigned bits)
{
    return bits / 8;
}

// Copies pixel sx of a source row to pixel dx of a destination row of the same depth.
inline void copyPixel(const uint8_t* s, int64_t sx, uint8_t* d, int64_t dx, unsigned bits)
{
    if (bits < 8) {
        setIndex(d, dx, bits, getIndex(s, sx, bits));
    } else {
        // The whole pixel is copied, so at 32 bits the fourth byte travels along unchanged, unlike
        // in putColour, which clears it.
        const unsigned n = bytesPerPixel(bits);
        std::memcpy(d + dx * n, s + sx * n, n);
    }
}

// Copies `count` pixels of the same depth; byte-aligned runs go through memcpy.
void copyRun(const uint8_t* s, int64_t sx, uint8_t* d, int64_t dx, int64_t count, unsigned bits)
{
    // A negative count would turn into an enormous size once cast for memcpy, so it ends here
    // together with the empty run.
    if (count <= 0)
        return;
    if (bits >= 8) {
        const unsigned n = bytesPerPixel(bits);
        // memcpy requires that the two runs do not overlap; combine refuses overlapping blocks
        // before it gets this far, and the other callers write to a new block.
        std::memcpy(d + dx * n, s + sx * n, std::size_t(count) * n);
        return;
    }
    const int64_t perByte = 8 / bits;
    // Both starts must lie on a byte boundary. Equal but unaligned starts, such as 3 and 3 at 1
    // bit, take the pixel loop below.
    if (sx % perByte == 0 && dx % perByte == 0) {
        // With 21 pixels at 1 bit, two bytes are copied whole and the last five pixels are set
        // singly. Copying a third byte would overwrite three pixels to the right of the run.
        const int64_t whole = count / perByte;
        std::memcpy(d + dx / perByte, s + sx / perByte, std::size_t(whole));
        for (int64_t i = whole * perByte; i < count; ++i)
            setIndex(d, dx + i, bits, getIndex(s, sx + i, bits));
        return;
    }
    for (int64_t i = 0; i < count; ++i)
        setIndex(d, dx + i, bits, getIndex(s, sx + i, bits));
}

// Sets pixels [x0, x1) of a row to one value (an index, or a colour at 24 and 32 bits).
void fillRun(uint8_t* row, int64_t x0, int64_t x1, unsigned bits, uint32_t index, Bgr colour)
{
    if (x1 <= x0)
        return;
    if (bits == 8) {
        std::memset(row + x0, int(index), std::size_t(x1 - x0));
    } else if (bits < 8) {
        const int64_t perByte = 8 / bits;
        int64_t x = x0;
        // Sets single pixels up to the next byte boundary, or to the end of the run if that comes
        // first.
        for (; x < x1 && x % perByte; ++x)
            setIndex(row, x, bits, index);
        if (x1 - x >= perByte) {
            uint8_t pattern = 0;
            // Repeats the index across one byte: index 5 at 4 bits gives 0x05, then 0x55. The
            // index must fit the depth, since nothing masks it here and higher bits would mix into
            // the pixels already placed.
            for (int64_t i = 0; i < perByte; ++i)
                pattern = uint8_t((pattern << bits) | index);
            const int64_t whole = (x1 - x) / perByte;
            std::memset(row + x / perByte, pattern, std::size_t(whole));
            x += whole * perByte;
        }
        // The pixels after the last whole byte are set one by one, so those beyond x1 in the same
        // byte stay as they were.
        for (; x < x1; ++x)
            setIndex(row, x, bits, index);
    } else {
        const unsigned n = bytesPerPixel(bits);
        for (int64_t x = x0; x < x1; ++x) {
            uint8_t* p = row + x * n;
            p[0] = colour.b;
            p[1] = colour.g;
            p[2] = colour.r;
            // A 32-bit pixel gets a zero in its unused byte, so a fill leaves no old data behind.
            if (n == 4)
                p[3] = 0;
        }
    }
}

// ---- Colours --------------------------------------------------------------------------------

inline uint32_t distance(Bgr a, Bgr b)
{
    // The channels are widened to int before subtracting, so the differences can be negative. The
    // largest sum is 3 * 255 * 255 = 195075, well inside 32 bits.
    const int db = int(a.b) - b.b, dg = int(a.g) - b.g, dr = int(a.r) - b.r;
    return uint32_t(db * db + dg * dg + dr * dr);
}

// Scans the table in order and returns the position of the closest entry by squared distance. An
// empty table yields 0.
uint32_t nearestIndex(std::span<const RGBQUAD> palette, Bgr c)
{
    uint32_t best = 0;
    uint32_t bestDistance = UINT32_MAX;
    for (uint32_t i = 0; i < palette.size(); ++i) {
        const uint32_t d = distance(fromQuad(palette[i]), c);
        // The strict comparison lets the first of several equally close entries win, so duplicate
        // colours resolve to the lowest index. An exact match ends the scan, as nothing can beat
        // it.
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
            if (d == 0)
                break;
        }
    }
    return best;
}

// Nearest palette entry with a direct-mapped cache of exact colours: scanned pages and photos
// repeat colours, and a miss costs a scan of at most 256 entries.
class NearestColour {
public:
    // Zero marks an empty slot. No real key can be zero, because each one has bit 24 set, so black
    // is not mistaken for a cached entry.
    explicit NearestColour(std::span<const RGBQUAD> palette) : m_palette(palette), m_keys(kSize, 0), m_values(kSize, 0) {}

    uint32_t operator()(Bgr c)
    {
        // Packs the exact colour into the low 24 bits, with bit 24 set to tell it apart from an
        // empty slot.
        const uint32_t key = 0x01000000u | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
        // The product wraps at 32 bits and its top 16 bits pick the slot, so the slot is below
        // 65536 and within both vectors.
        const uint32_t slot = (key * 2654435761u) >> (32 - kBits);
        // The full key is compared, so two colours that share a slot only evict each other and
        // cannot return each other's index.
        if (m_keys[slot] != key) {
            m_keys[slot] = key;
            // One byte is enough for the result, since a table of at most 256 entries has indices
            // up to 255.
            m_values[slot] = uint8_t(nearestIndex(m_palette, c));
        }
        return m_values[slot];
    }

private:
    static constexpr unsigned kBits = 16;
    static constexpr std::size_t kSize = std::size_t(1) << kBits;
    // Only refers to the caller's table, which must stay alive and unchanged as long as the cache
    // is used; a changed entry would leave stale answers in the slots.
    std::span<const RGBQUAD> m_palette;
    std::vector<uint32_t> m_keys;
    std::vector<uint8_t> m_values;
};

// A view without a colour table gives an empty span, so callers can ask for the palette at any
// depth without testing the pointer first.
std::span<const RGBQUAD> paletteOf(const ConstView& v)
{
    return v.palette ? std::span<const RGBQUAD>(v.palette, v.paletteCount) : std::span<const RGBQUAD>{};
}

std::span<const RGBQUAD> paletteOf(const View& v)
{
    return v.palette ? std::span<const RGBQUAD>(v.palette, v.paletteCount) : std::span<const RGBQUAD>{};
}

// Colour of palette index i; an index past the table reads as black, as a display shows it.
inline Bgr paletteColour(std::span<const RGBQUAD> palette, uint32_t i)
{
    return i < palette.size() ? fromQuad(palette[i]) : Bgr{};
}

// The weights add up to 1000, so white gives 255000. The result is left undivided because it
// serves only to compare two colours.
inline uint32_t luma(Bgr c)
{
    return 299u * c.r + 587u * c.g + 114u * c.b;
}

// ---- Progress -------------------------------------------------------------------------------

class ProgressReporter {
public:
    // A total of zero would divide by zero in step, so it is raised to 1.
    ProgressReporter(const Progress& progress, int64_t total) : m_progress(progress), m_total(std::max<int64_t>(total, 1)) {}

    // Calls back only when the whole percentage rises, however often the loops call it. With a
    // total of 250, steps 1 and 2 both compute 0 and step 3 is the first to give 1.
    void step(int64_t done)
    {
        if (!m_progress)
            return;
        // The cap at 100 covers a count that runs past the total.
        const int percent = int(std::min<int64_t>(100, done * 100 / m_total));
        if (percent > m_last) {
            m_last = percent;
            m_progress(percent);
        }
    }

    // Records 0 as already reported, so that early steps which still round down to 0 do not repeat
    // it.
    void start() { if (m_progress) { m_last = 0; m_progress(0); } }
    // Needed where the number of rows to write is known only after the reporter was built, as in
    // freeRotate with a grown canvas.
    void setTotal(int64_t total) { m_total = std::max<int64_t>(total, 1); }
    // Brings the report to 100, and stays silent if the last step already did.
    void finish() { step(m_total); }

private:
    // A reference, so the callback passed to the public function has to outlive the reporter; both
    // end with that call.
    const Progress& m_progress;
    int64_t m_total;
    int m_last = -1;
};

// ---- Input and output -----------------------------------------------------------------------

bool handledDepth(unsigned bits)
{
    // 16 bits is left out. colorResolution does not go through this check, because it reads 16-bit
    // and masked pixels by way of PixelReader.
    return bits == 1 || bits == 4 || bits == 8 || bits == 24 || bits == 32;
}

// Shared by the two input overloads below, so a read-only and a writable block pass the same
// checks. On success the view points into the block that was passed in.
template <class V, class Byte>
Expected<V> inputAs(std::span<Byte> block)
{
    auto v = dib::view(block);
    // The parser's message is kept, but its error is reported under the kit's own code.
    if (!v)
        return fail(kBadDib, v.error().message);
    // Masked 32-bit pictures are refused as well: the pixel loops take bytes as blue, green, red,
    // and the headers written here carry no masks.
    if (!handledDepth(v->bitCount) || v->header->biCompression != BI_RGB)
        return fail(kUnsupported, "only uncompressed DIBs of 1, 4, 8, 24 and 32 bits");
    return *v;
}

// The constness of the block selects the overload. Functions that return a new picture read
// through this one, and those that change the block in place use the writable one.
Expected<ConstView> input(std::span<const uint8_t> block)
{
    return inputAs<ConstView>(block);
}

Expected<View> input(std::span<uint8_t> block)
{
    return inputAs<View>(block);
}

// The view points into the block's own buffer, so the two belong together. Copying an Output would
// leave the copy's view on the original buffer.
struct Output {
    PackedDib block;
    View view;
};

// A new zero-filled packed DIB in the form every transform returns.
Expected<Output> makeOutput(int64_t width, int64_t height, unsigned bits, std::span<const RGBQUAD> palette,
                            int32_t xPelsPerMeter, int32_t yPelsPerMeter, uint32_t clrImportant)
{
    // Both sizes go into signed 32-bit header fields, so they are checked while still 64 bits
    // wide, before the casts below.
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX)
        return fail(kBadArgument, "width and height must be 1 to 2147483647");
    const uint64_t stride = dib::rowStride(width, bits);
    // Dividing the limit by the stride avoids the product height * stride, which could overflow
    // before it was compared. The zero test also protects the division.
    if (stride == 0 || uint64_t(height) > kMaxImageBytes / stride)
        return fail(kNoMemory, "image larger than the kit handles");
    // A depth of 4 bits allows 16 entries. At 24 and 32 bits the table passed in is ignored rather
    // than refused.
    if (paletted(bits) && palette.size() > (std::size_t(1) << bits))
        return fail(kBadArgument, "colour table larger than the depth allows");

    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = LONG(width);
    // A positive height declares the rows bottom-up, so each new picture has that order whatever
    // the source used.
    h.biHeight = LONG(height);
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    h.biCompression = BI_RGB;
    // The field holds 32 bits. A larger picture stores 0, which the format permits for
    // uncompressed data.
    h.biSizeImage = stride * uint64_t(height) <= UINT32_MAX ? DWORD(stride * uint64_t(height)) : 0;
    h.biXPelsPerMeter = xPelsPerMeter;
    h.biYPelsPerMeter = yPelsPerMeter;
    const std::size_t entries = paletted(bits) ? palette.size() : 0;
    // A full table is written as 0, a shorter one by its count: at 8 bits 256 entries give 0 and
    // 200 entries give 200.
    if (paletted(bits))
        h.biClrUsed = entries == (std::size_t(1) << bits) ? 0 : DWORD(entries);
    // The count of important colours may not exceed the table it refers to, and without a table it
    // is 0.
    h.biClrImportant = paletted(bits) ? std::min<DWORD>(clrImportant, DWORD(entries)) : 0;
    // A colour table shorter than 2^bits is stated in biClrUsed; an empty one would read as full.
    if (paletted(bits) && entries == 0)
        return fail(kBadArgument, "a palette picture needs a colour table");

    Output out;
    // The table and the pixels follow the 40-byte header directly. Growing from empty zero-fills
    // the buffer, so the padding at the end of each row is defined even though the pixel loops
    // skip it.
    out.block.resize(sizeof h + entries * sizeof(RGBQUAD) + stride * uint64_t(height));
    std::memcpy(out.block.data(), &h, sizeof h);
    if (entries)
        std::memcpy(out.block.data() + sizeof h, palette.data(), entries * sizeof(RGBQUAD));
    // Parses the finished block with the same function that reads input. The header and table must
    // be in place by now, since the view takes its layout from them.
    auto v = dib::view(std::span<uint8_t>(out.block));
    if (!v)
        return fail(kBadArgument, v.error().message);
    out.view = *v;
    return out;
}

// Takes depth, colour table and resolution from the source and changes only the size. A quarter
// turn sets swapResolution, because dots that ran across the picture now run down it.
Expected<Output> makeLike(const ConstView& src, int64_t width, int64_t height, bool swapResolution = false)
{
    const auto& h = *src.header;
    return makeOutput(width, height, src.bitCount, paletteOf(src), swapResolution ? h.biYPelsPerMeter : h.biXPelsPerMeter,
                      swapResolution ? h.biXPelsPerMeter : h.biYPelsPerMeter, h.biClrImportant);
}

// Runs a transform with the kit's no-throw rule: allocation failures become kNoMemory.
template <class F>
auto guarded(F&& f) -> decltype(f())
{
    // The exceptions caught here come from vector growth: bad_alloc when memory runs out,
    // length_error when the requested size exceeds what a vector can hold. Others pass through.
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return fail(kNoMemory, "out of memory");
    } catch (const std::length_error&) {
        return fail(kNoMemory, "out of memory");
    }
}

// Moves the block out of an Output (the view points into the same heap buffer, which a move keeps).
PackedDib take(Output& out)
{
    return std::move(out.block);
}

// ---- Quarter turns --------------------------------------------------------------------------

// Exact quarter turn clockwise by q (1, 2, 3) quarters; width and height exchange for 1 and 3.
Expected<Output> quarterTurn(const ConstView& src, int q, ProgressReporter& progress)
{
    const int64_t w = src.width, h = src.height;
    // Only the half turn keeps width and height in place.
    const bool swap = q != 2;
    auto out = makeLike(src, swap ? h : w, swap ? w : h, swap);
    if (!out)
        return out;
    const View& d = out->view;
    const unsigned bits = src.bitCount;
    const int64_t dw = d.width, dh = d.height;
    // Half turn: each new row is the mirror of the source row at the same distance from the other
    // end.
    if (q == 2) {
        for (int64_t y = 0; y < dh; ++y) {
            // (x, y) <- (W - 1 - x, H - 1 - y)
            uint8_t* drow = d.row(int32_t(y));
            const uint8_t* srow = src.row(int32_t(h - 1 - y));
            if (bits >= 8) {
                const unsigned n = bytesPerPixel(bits);
                for (int64_t x = 0; x < dw; ++x)
                    std::memcpy(drow + x * n, srow + (w - 1 - x) * n, n);
            } else {
                // Pixels below 8 bits cannot be moved as bytes, because mirroring also changes
                // their position within the byte.
                for (int64_t x = 0; x < dw; ++x)
                    setIndex(drow, x, bits, getIndex(srow, w - 1 - x, bits));
            }
            progress.step(y + 1);
        }
        return out;
    }
    // Clockwise (q 1): source (x, y) goes to (H - 1 - y, x), so new (x', y') reads (y', H - 1 - x').
    // Counter-clockwise (q 3): source (x, y) goes to (y, W - 1 - x), so (x', y') reads (W - 1 - y', x').
    // Done in tiles so that the source rows being read stay in the cache.
    constexpr int64_t kTile = 64;
    // One source row pointer per new column, worked out once, since a new column corresponds to a
    // whole source row. For q 1 with three source rows, column 0 points to row 2.
    std::vector<const uint8_t*> srcRows(static_cast<std::size_t>(dw));
    for (int64_t x = 0; x < dw; ++x)
        srcRows[std::size_t(x)] = src.row(int32_t(q == 1 ? h - 1 - x : x));
    for (int64_t y0 = 0; y0 < dh; y0 += kTile) {
        const int64_t y1 = std::min(dh, y0 + kTile);
        for (int64_t x0 = 0; x0 < dw; x0 += kTile) {
            const int64_t x1 = std::min(dw, x0 + kTile);
            for (int64_t y = y0; y < y1; ++y) {
                uint8_t* drow = d.row(int32_t(y));
                // The source column is constant along a new row. With a source 3 wide and 2 high
                // turned clockwise, new (0, 0) reads source (0, 1): the bottom left pixel comes to
                // the top left.
                const int64_t sx = q == 1 ? y : w - 1 - y;
                const uint8_t* const* rows = srcRows.data();
                // The depth is chosen outside the pixel loops, which leaves each loop with a fixed
                // pixel size.
                switch (bits) {
                case 8:
                    for (int64_t x = x0; x < x1; ++x)
                        drow[x] = rows[x][sx];
                    break;
                case 24:
                    for (int64_t x = x0; x < x1; ++x)
                        std::memcpy(drow + x * 3, rows[x] + sx * 3, 3);
                    break;
                case 32:
                    for (int64_t x = x0; x < x1; ++x)
                        std::memcpy(drow + x * 4, rows[x] + sx * 4, 4);
                    break;
                // 1 and 4 bits. The tile width of 64 is a multiple of 8, so neighbouring tiles do
                // not share a byte.
                default:
                    for (int64_t x = x0; x < x1; ++x)
                        setIndex(drow, x, bits, getIndex(rows[x], sx, bits));
                }
            }
        }
        // Converts new rows to source rows, the unit of the caller's total. For a source 400 wide
        // and 1000 high, the first 64 of 400 new rows count as 160 of 1000. The last tile gives
        // exactly dw, the source height.
        progress.step(y1 * dw / std::max<int64_t>(dh, 1));
    }
    return out;
}

// ---- Combining ------------------------------------------------------------------------------

struct Rect {
    // 64-bit fields leave room for negative origins and for sums of position and size beyond the
    // 32-bit bitmap limits.
    int64_t left, top, width, height;
};

// Cuts the destination rectangle to both bitmaps; the source origin moves with its left and top
// edges. False when nothing is left.
bool clip(Rect& r, int64_t& sx, int64_t& sy, int64_t dw, int64_t dh, int64_t sw, int64_t sh)
{
    if (r.width <= 0 || r.height <= 0)
        return false;
    // Move a negative origin (of either bitmap) inwards.
    auto shift = [&](int64_t& d, int64_t& s, int64_t& extent) {
        // Moves by the larger of the two shortfalls, so that both origins end at zero or above
        // while staying aligned. Destination -3 with source -5 moves by 5, to 2 and 0, and the
        // extent shrinks by 5.
        const int64_t by = std::max<int64_t>({0, -d, -s});
        d += by;
        s += by;
        extent -= by;
    };
    shift(r.left, sx, r.width);
    shift(r.top, sy, r.height);
    // Both origins must be non-negative by now. An origin beyond the right edge makes one of these
    // terms zero or negative, which the final test turns into false.
    r.width = std::min({r.width, dw - r.left, sw - sx});
    r.height = std::min({r.height, dh - r.top, sh - sy});
    return r.width > 0 && r.height > 0;
}

// Compares position by position, because equal tables let indices be copied unchanged; the same
// colours in another order would not. The reserved bytes do not count.
bool samePalette(std::span<const RGBQUAD> a, std::span<const RGBQUAD> b)
{
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fromQuad(a[i]) != fromQuad(b[i]))
            return false;
    return true;
}

inline Bgr colourAt(const uint8_t* row, int64_t x, unsigned bits, std::span<const RGBQUAD> palette)
{
    // An index past the end of the table comes back as black through paletteColour rather than
    // reading beyond it.
    if (bits <= 8)
        return paletteColour(palette, getIndex(row, x, bits));
    const uint8_t* p = row + x * bytesPerPixel(bits);
    return {p[0], p[1], p[2]};
}

// For 24 and 32 bits only; a palette row needs an index, which nearestIndex or NearestColour
// provides.
inline void putColour(uint8_t* row, int64_t x, unsigned bits, Bgr c)
{
    uint8_t* p = row + x * bytesPerPixel(bits);
    p[0] = c.b;
    p[1] = c.g;
    p[2] = c.r;
    if (bits == 32)
        p[3] = 0;
}

// The rectangle must already be clipped to both pictures, since no bounds are checked here. Each
// pixel is copied raw, matched to the destination palette, or written as a colour, depending on
// the two depths.
void copyRect(const ConstView& s, int64_t sx, int64_t sy, const View& d, const Rect& r)
{
    const auto sp = paletteOf(s);
    const auto dp = paletteOf(d);
    // Indices mean the same only under equal tables, so a palette picture needs that as well as
    // equal depth. At 32 bits the fourth byte is copied too, while the conversion at the end
    // clears it.
    if (s.bitCount == d.bitCount && (!paletted(s.bitCount) || samePalette(sp, dp))) {
        for (int64_t y = 0; y < r.height; ++y)
            copyRun(s.row(int32_t(sy + y)), sx, d.row(int32_t(r.top + y)), r.left, r.width, s.bitCount);
        return;
    }
    if (paletted(d.bitCount)) {
        // The cache allocates two vectors of 65536 elements, so it is built once per copy and can
        // throw bad_alloc, which guarded in the public function catches.
        NearestColour nearest(dp);
        for (int64_t y = 0; y < r.height; ++y) {
            const uint8_t* srow = s.row(int32_t(sy + y));
            uint8_t* drow = d.row(int32_t(r.top + y));
            for (int64_t x = 0; x < r.width; ++x)
                setIndex(drow, r.left + x, d.bitCount, nearest(colourAt(srow, sx + x, s.bitCount, sp)));
        }
        return;
    }
    // The remaining cases have a 24 or 32-bit destination, with a source that is a palette picture
    // or has the other direct depth.
    for (int64_t y = 0; y < r.height; ++y) {
        const uint8_t* srow = s.row(int32_t(sy + y));
        uint8_t* drow = d.row(int32_t(r.top + y));
        for (int64_t x = 0; x < r.width; ++x)
            putColour(drow, r.left + x, d.bitCount, colourAt(srow, sx + x, s.bitCount, sp));
    }
}

void fillRect(const View& d, const Rect& r, Bgr colour)
{
    // Looked up once for the whole rectangle. Where the table lacks the exact colour, the nearest
    // entry is used, so a white fill can come out tinted or grey.
    const uint32_t index = paletted(d.bitCount) ? nearestIndex(paletteOf(d), colour) : 0;
    for (int64_t y = 0; y < r.height; ++y)
        fillRun(d.row(int32_t(r.top + y)), r.left, r.left + r.width, d.bitCount, index, colour);
}

constexpr Bgr kWhite{255, 255, 255};

// ---- Reading direct-colour pixels -----------------------------------------------------------

// Colour of a 24 or 32-bit pixel, or of a 16 or 32-bit pixel under channel masks (BI_BITFIELDS;
// 16-bit BI_RGB is 5-5-5).
class PixelReader {
public:
    static Expected<PixelReader> make(const ConstView& v, std::span<const uint8_t> block)
    {
        PixelReader r;
        r.m_bits = v.bitCount;
        // A palette picture needs no reader; colorResolution takes its indices directly and does
        // not call at.
        if (v.bitCount <= 8)
            return r;
        if (v.header->biCompression == BI_RGB) {
            if (v.bitCount == 24 || v.bitCount == 32)
                return r;
            r.m_masked = true;
            // The 5-5-5 masks for red, green and blue in a 16-bit word, with the top bit unused.
            r.setMasks(0x7C00, 0x03E0, 0x001F);
            return r;
        }
        // BI_BITFIELDS: the masks follow a 40-byte header, or sit inside a larger one at offset 40.
        uint32_t m[3];
        // The three masks occupy 12 bytes from offset 40, so at least 52 bytes must be present
        // before the copy.
        if (block.size() < 40 + sizeof m)
            return fail(kBadDib, "channel masks missing");
        std::memcpy(m, block.data() + 40, sizeof m);
        // A zero mask would give a shift of 32 from countr_zero, which a 32-bit value does not
        // allow.
        if (!m[0] || !m[1] || !m[2])
            return fail(kUnsupported, "empty channel mask");
        r.m_masked = true;
        r.setMasks(m[0], m[1], m[2]);
        return r;
    }

    Bgr at(const uint8_t* row, int64_t x) const
    {
        if (!m_masked) {
            const uint8_t* p = row + x * (m_bits / 8);
            return {p[0], p[1], p[2]};
        }
        uint32_t px = 0;
        // Builds the 16-bit word from its two bytes, low byte first, without requiring aligned
        // access.
        if (m_bits == 16)
            px = uint32_t(row[x * 2]) | uint32_t(row[x * 2 + 1]) << 8;
        else
            std::memcpy(&px, row + x * 4, 4); // little-endian DWORD
        // The channels are stored red, green, blue, and Bgr takes blue first, hence the falling
        // indices.
        return {m_channel[2].value(px), m_channel[1].value(px), m_channel[0].value(px)};
    }

private:
    struct Channel {
        uint32_t mask = 0;
        unsigned shift = 0;
        uint32_t max = 1;
        // Scales the channel to 0 to 255, rounding down: with a 5-bit mask 31 becomes 255 and 16
        // becomes 16 * 255 / 31 = 131. The product is 64 bits wide because a broad mask can leave
        // a value too large to multiply in 32, and the cap applies where the value exceeds max.
        uint8_t value(uint32_t px) const { return uint8_t(std::min<uint64_t>(255, uint64_t((px & mask) >> shift) * 255u / max)); }
    };

    void setMasks(uint32_t r, uint32_t g, uint32_t b)
    {
        const uint32_t masks[3] = {r, g, b};
        for (int i = 0; i < 3; ++i) {
            Channel& c = m_channel[i];
            c.mask = masks[i];
            // The number of zero bits below the mask: 5 for 0x03E0, which leaves a span of 0x1F
            // and so a maximum of 31.
            c.shift = unsigned(std::countr_zero(masks[i]));
            // A mask's bits need not be contiguous in a hostile header; its span caps the value.
            const uint64_t span = uint64_t(masks[i]) >> c.shift;
            c.max = uint32_t(std::min<uint64_t>(span, 0xFFFFFF));
            // Keeps the divisor in value above zero.
            if (c.max == 0)
                c.max = 1;
        }
    }

    unsigned m_bits = 0;
    bool m_masked = false;
    Channel m_channel[3];
};

// ---- Free rotation --------------------------------------------------------------------------

Expected<Output> freeRotate(const ConstView& src, int32_t hundredths, bool grow, COLORREF fillRef, ProgressReporter& progress)
{
    const double radians = double(hundredths) / 100.0 * (std::numbers::pi / 180.0);
    const double c = std::cos(radians), s = std::sin(radians);
    const int64_t w = src.width, h = src.height;
    int64_t dw = w, dh = h;
    // The new canvas is the box around the turned picture. 100 by 50 at 30 degrees needs 86.6 + 25
    // = 111.6 across and 50 + 43.3 = 93.3 down, which gives 112 by 94.
    if (grow) {
        // A hair below an integer is that integer: cos and sin of whole angles are not exact.
        const double fw = std::ceil(double(w) * std::fabs(c) + double(h) * std::fabs(s) - 1e-6);
        const double fh = std::ceil(double(w) * std::fabs(s) + double(h) * std::fabs(c) - 1e-6);
        // Checked as doubles, before the conversion to integers.
        if (fw > double(INT32_MAX) || fh > double(INT32_MAX))
            return fail(kNoMemory, "turned image larger than the kit handles");
        dw = std::max<int64_t>(1, int64_t(fw));
        dh = std::max<int64_t>(1, int64_t(fh));
    }
    auto out = makeLike(src, dw, dh);
    if (!out)
        return out;
    progress.setTotal(dh);
    const View& d = out->view;
    const unsigned bits = src.bitCount;
    const auto palette = paletteOf(src);
    const Bgr fill = fromColorRef(fillRef);
    // Palette pictures are filled with the nearest entry, found once before the loops.
    const uint32_t fillIndex = paletted(bits) ? nearestIndex(palette, fill) : 0;

    // Inverse mapping from the centre of each new pixel, in continuous coordinates (pixel (i, j)
    // covers [i, i + 1) x [j, j + 1)); y grows downwards, so this matrix turns clockwise.
    const double scx = double(w) / 2, scy = double(h) / 2;
    const double dcx = double(dw) / 2, dcy = double(dh) / 2;
    const double fw = double(w), fh = double(h);
    const unsigned n = bits >= 8 ? bytesPerPixel(bits) : 0;
    for (int64_t y = 0; y < dh; ++y) {
        uint8_t* drow = d.row(int32_t(y));
        // Half a pixel is added to reach the pixel's centre, then the canvas centre is subtracted,
        // so the turn takes place about the middle of the picture.
        const double Y = double(y) + 0.5 - dcy;
        for (int64_t x = 0; x < dw; ++x) {
            const double X = double(x) + 0.5 - dcx;
            // At 90 degrees c is 0 and s is 1, so a new point 10 above the centre (X 0, Y -10)
            // reads 10 to the left of the source centre. The left side moves to the top, which is
            // clockwise.
            const double sx = X * c + Y * s + scx;
            const double sy = -X * s + Y * c + scy;
            // The upper bounds are exclusive, so the truncated coordinates below are at most w - 1
            // and h - 1 and stay inside the source.
            if (!(sx >= 0 && sx < fw && sy >= 0 && sy < fh)) {
                if (paletted(bits))
                    setIndex(drow, x, bits, fillIndex);
                else
                    putColour(drow, x, bits, fill);
                continue;
            }
            // Indices are positions in a table and cannot be blended, so a palette picture takes
            // the one pixel that contains the point.
            if (paletted(bits)) {
                setIndex(drow, x, bits, getIndex(src.row(int32_t(sy)), int64_t(sx), bits));
                continue;
            }
            // Bilinear between the four pixel centres around the point, in 1/256 pixel steps, the
            // edge pixels repeated outwards so that the picture keeps a crisp border against the
            // fill. u + 1 > 0 inside the picture, so the conversion truncates like floor.
            const int64_t iu = int64_t((sx + 0.5) * 256.0) - 256;
            const int64_t iv = int64_t((sy + 0.5) * 256.0) - 256;
            // The low 8 bits are the weight and the rest is the pixel. sx 10.75 gives iu 2624:
            // pixel 10 and weight 64, a quarter of the way to pixel 11. sx 0.2 gives iu -77: pixel
            // -1 and weight 179.
            const uint32_t ax = uint32_t(iu & 255), ay = uint32_t(iv & 255);
            const int64_t fu = iu >> 8, fv = iv >> 8;
            // Pixel -1 is clamped to 0 on the left and pixel w to w - 1 on the right, so at an
            // edge both neighbours are the same pixel and the weight has no effect.
            const int64_t x0 = std::max<int64_t>(fu, 0), x1 = std::min<int64_t>(fu + 1, w - 1);
            const int64_t y0 = std::max<int64_t>(fv, 0), y1 = std::min<int64_t>(fv + 1, h - 1);
            const uint8_t* a0 = src.row(int32_t(y0)) + x0 * n;
            const uint8_t* a1 = src.row(int32_t(y0)) + x1 * n;
            const uint8_t* b0 = src.row(int32_t(y1)) + x0 * n;
            const uint8_t* b1 = src.row(int32_t(y1)) + x1 * n;
            uint8_t* p = drow + x * n;
            for (unsigned k = 0; k < 3; ++k) {
                // The two weights add up to 256, so the row value is scaled by 256: 100 and 200
                // with ax 64 give 32000, that is 125 * 256.
                const uint32_t top = a0[k] * (256 - ax) + a1[k] * ax;
                const uint32_t bottom = b0[k] * (256 - ax) + b1[k] * ax;
                // Now scaled by 65536; adding 32768 rounds to nearest before the shift. The
                // largest sum, 255 * 65536 + 32768, fits in 32 bits.
                p[k] = uint8_t((top * (256 - ay) + bottom * ay + 32768) >> 16);
            }
            if (n == 4)
                p[3] = 0;
        }
        progress.step(y + 1);
    }
    return out;
}

} // namespace

// ---- Public functions -----------------------------------------------------------------------

Expected<PackedDib> resize(std::span<const uint8_t> block, int64_t width, int64_t height, ResizeMode mode,
                           const Progress& progressFn)
{
    return guarded([&]() -> Expected<PackedDib> {
        auto in = input(block);
        if (!in)
            return Unexpected<Error>{in.error()};
        if (mode != ResizeMode::Nearest && mode != ResizeMode::Area)
            return fail(kBadArgument, "unknown resize mode");
        const ConstView& s = *in;
        auto out = makeLike(s, width, height);
        if (!out)
            return Unexpected<Error>{out.error()};
        const View& d = out->view;
        const unsigned bits = s.bitCount;
        const int64_t sw = s.width, sh = s.height, dw = d.width, dh = d.height;

        // Source span of each new column and row: [first, last). The centre pixel is
        // floor((2i + 1) * src / (2 * dst)); the area is [i * src / dst, (i + 1) * src / dst).
        auto spans = [&](int64_t src, int64_t dst, bool area) {
            // Worked out once per axis, so the pixel loops only look the spans up.
            std::vector<std::pair<int32_t, int32_t>> v(static_cast<std::size_t>(dst));
            for (int64_t i = 0; i < dst; ++i) {
                // Averaging applies only when this axis shrinks. An axis that grows or stays the
                // same takes the single pixel under the new pixel's centre, even in area mode.
                if (area && dst < src) {
                    // Ten pixels onto four give [0, 2), [2, 5), [5, 7) and [7, 10): uneven widths,
                    // but without gap or overlap. The max on the next line keeps a span from being
                    // empty, which would make the count a zero divisor.
                    const int64_t a = i * src / dst;
                    const int64_t b = std::max(a + 1, (i + 1) * src / dst);
                    v[std::size_t(i)] = {int32_t(a), int32_t(b)};
                } else {
                    // Two pixels onto four give 0, 0, 1, 1. Since 2i + 1 is less than 2 * dst, the
                    // result stays below src.
                    const int64_t c = (2 * i + 1) * src / (2 * dst);
                    v[std::size_t(i)] = {int32_t(c), int32_t(c + 1)};
                }
            }
            return v;
        };
        // 4 and 8-bit pictures fall back to single pixels in area mode, since the mean of two
        // indices is not the mean of their colours. 1-bit pictures have a rule of their own below.
        const bool area = mode == ResizeMode::Area && (bits == 1 || bits >= 24);
        const auto xs = spans(sw, dw, area);
        const auto ys = spans(sh, dh, area);

        ProgressReporter progress(progressFn, dh);
        progress.start();
        const auto palette = paletteOf(s);
        // For the area rule of 1-bit pictures: the darker of the two entries wins.
        uint32_t dark = 1;
        // Judged by the colours, not the index, because either entry may be the dark one. If both
        // are equally bright, index 0 counts as dark.
        if (bits == 1)
            dark = luma(paletteColour(palette, 0)) <= luma(paletteColour(palette, 1)) ? 0 : 1;
        const unsigned n = bits >= 8 ? bytesPerPixel(bits) : 0;
        std::vector<uint64_t> sums;
        for (int64_t y = 0; y < dh; ++y) {
            uint8_t* drow = d.row(int32_t(y));
            const auto [y0, y1] = ys[std::size_t(y)];
            if (!area) {
                const uint8_t* srow = s.row(y0);
                for (int64_t x = 0; x < dw; ++x)
                    copyPixel(srow, xs[std::size_t(x)].first, drow, x, bits);
            } else if (bits == 1) {
                for (int64_t x = 0; x < dw; ++x) {
                    const auto [x0, x1] = xs[std::size_t(x)];
                    // Starts from the light index and switches at the first dark pixel found in
                    // the area, so a thin dark line on a light page survives the reduction. The
                    // outer loop stops as soon as that happens.
                    uint32_t value = dark ^ 1u;
                    for (int32_t yy = y0; yy < y1 && value != dark; ++yy) {
                        const uint8_t* srow = s.row(yy);
                        for (int32_t xx = x0; xx < x1; ++xx)
                            if (getIndex(srow, xx, 1) == dark) {
                                value = dark;
                                break;
                            }
                    }
                    setIndex(drow, x, 1, value);
                }
            } else {
                // Cleared for each new row while the storage is reused. Adding up one source row
                // at a time across all new columns reads the source in memory order.
                sums.assign(std::size_t(dw) * n, 0);
                for (int32_t yy = y0; yy < y1; ++yy) {
                    const uint8_t* srow = s.row(yy);
                    for (int64_t x = 0; x < dw; ++x) {
                        const auto [x0, x1] = xs[std::size_t(x)];
                        uint64_t* acc = &sums[std::size_t(x) * n];
                        for (int32_t xx = x0; xx < x1; ++xx)
                            for (unsigned k = 0; k < n; ++k)
                                acc[k] += srow[int64_t(xx) * n + k];
                    }
                }
                for (int64_t x = 0; x < dw; ++x) {
                    const auto [x0, x1] = xs[std::size_t(x)];
                    // Counted for each new pixel, because neighbouring spans can differ by one in
                    // width or height.
                    const uint64_t count = uint64_t(x1 - x0) * uint64_t(y1 - y0);
                    // Adding half the count rounds to nearest: a sum of 7 over 4 pixels gives (7 +
                    // 2) / 4 = 2. At 32 bits the fourth byte is averaged like the colours.
                    for (unsigned k = 0; k < n; ++k)
                        drow[x * n + k] = uint8_t((sums[std::size_t(x) * n + k] + count / 2) / count);
                }
            }
            progress.step(y + 1);
        }
        progress.finish();
        return take(*out);
    });
}

Expected<PackedDib> rotate(std::span<const uint8_t> block, int32_t hundredths, bool grow, COLORREF fill,
                           const Progress& progressFn)
{
    return guarded([&]() -> Expected<PackedDib> {
        auto in = input(block);
        if (!in)
            return Unexpected<Error>{in.error()};
        const ConstView& s = *in;
        // Brings any angle, negative ones included, into 0 to 35999: -9000 becomes 27000, three
        // quarters clockwise. The sum is made in 64 bits and only the reduced result is narrowed.
        const int32_t angle = int32_t(((int64_t(hundredths) % 36000) + 36000) % 36000);
        // Quarter turns count source rows; the free rotation counts its new rows.
        ProgressReporter progress(progressFn, s.height);
        progress.start();
        // No turn still yields a new block, with the header in the form makeOutput writes.
        if (angle == 0) {
            auto out = makeLike(s, s.width, s.height);
            if (!out)
                return Unexpected<Error>{out.error()};
            for (int32_t y = 0; y < s.height; ++y)
                copyRun(s.row(y), 0, out->view.row(y), 0, s.width, s.bitCount);
            progress.finish();
            return take(*out);
        }
        // Multiples of 90 degrees move pixels exactly, without blending; 27000 gives q 3.
        if (angle % 9000 == 0) {
            auto turned = quarterTurn(s, angle / 9000, progress);
            if (!turned)
                return Unexpected<Error>{turned.error()};
            // In these cases the turned picture already has the wanted size and is returned as it
            // is.
            if (grow || angle == 18000 || s.width == s.height) {
                // quarterTurn exchanged the two resolutions, which suits a grown canvas but not
                // one that is meant to stay the same.
                if (!grow && angle != 18000) {
                    // A square keeps its size; only the resolutions stay as they were.
                    turned->view.header->biXPelsPerMeter = s.header->biXPelsPerMeter;
                    turned->view.header->biYPelsPerMeter = s.header->biYPelsPerMeter;
                }
                progress.finish();
                return take(*turned);
            }
            // The canvas keeps its size: the turned picture is centred on it and the rest filled.
            auto out = makeLike(s, s.width, s.height);
            if (!out)
                return Unexpected<Error>{out.error()};
            const Bgr fillColour = fromColorRef(fill);
            // The fill covers the whole canvas first and the picture is laid over it, so no border
            // strips have to be worked out.
            fillRect(out->view, Rect{0, 0, s.width, s.height}, fillColour);
            const View& t = turned->view;
            // copyRect reads from a ConstView, so the writable view is copied field by field. It
            // still points into the block of turned, which lives until the copy is done.
            ConstView tc;
            tc.header = t.header;
            tc.palette = t.palette;
            tc.paletteCount = t.paletteCount;
            tc.bits = t.bits;
            tc.width = t.width;
            tc.height = t.height;
            tc.bitCount = t.bitCount;
            tc.stride = t.stride;
            tc.bottomUp = t.bottomUp;
            // Floor division keeps the centre where the free rotation puts it.
            auto half = [](int64_t v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); };
            // A source 5 wide and 2 high turns into 2 by 5, so left is half(3) = 1 and top is
            // half(-3) = -2. clip then moves top to 0 and sy to 2, and rows 2 and 3 of the turned
            // picture remain.
            Rect r{half(int64_t(s.width) - t.width), half(int64_t(s.height) - t.height), t.width, t.height};
            int64_t sx = 0, sy = 0;
            if (clip(r, sx, sy, s.width, s.height, t.width, t.height))
                copyRect(tc, sx, sy, out->view, r);
            progress.finish();
            return take(*out);
        }
        auto out = freeRotate(s, angle, grow, fill, progress);
        if (!out)
            return Unexpected<Error>{out.error()};
        progress.finish();
        return take(*out);
    });
}

Expected<PackedDib> colorResolution(std::span<const uint8_t> block, unsigned bits, std::span<const RGBQUAD> palette,
                                    const Progress& progressFn)
{
    return guarded([&]() -> Expected<PackedDib> {
        if (bits != 1 && bits != 4 && bits != 8 && bits != 24)
            return fail(kBadArgument, "colour resolution must be 1, 4, 8 or 24 bits");
        // The arguments are checked against each other before the block is parsed, so a wrong
        // palette is reported even when the block is bad too.
        if (bits == 24 && !palette.empty())
            return fail(kBadArgument, "a 24-bit bitmap has no colour table");
        if (bits <= 8 && (palette.empty() || palette.size() > (std::size_t(1) << bits)))
            return fail(kBadArgument, "the palette must have 1 to 2^bits entries");
        // Parsed directly rather than through input, which would refuse 16-bit and masked pictures
        // that can be converted here.
        auto in = dib::view(block);
        if (!in)
            return fail(kBadDib, in.error().message);
        const ConstView& s = *in;
        // The reader gets the raw block as well, because it takes the channel masks from there.
        auto reader = PixelReader::make(s, block);
        if (!reader)
            return Unexpected<Error>{reader.error()};
        // biClrImportant described the old colour table; the new one has no ranking.
        auto out = makeOutput(s.width, s.height, bits, palette, s.header->biXPelsPerMeter, s.header->biYPelsPerMeter, 0);
        if (!out)
            return Unexpected<Error>{out.error()};
        const View& d = out->view;
        ProgressReporter progress(progressFn, s.height);
        progress.start();
        if (paletted(s.bitCount)) {
            // A palette source maps each of its entries once.
            const auto sp = paletteOf(s);
            std::array<uint32_t, 256> toIndex{};
            std::array<Bgr, 256> toColour{};
            // Runs over each index the depth can express, not just the entries present, so a pixel
            // pointing past a short table is mapped as black.
            for (uint32_t i = 0; i < (1u << s.bitCount); ++i) {
                toColour[i] = paletteColour(sp, i);
                toIndex[i] = bits <= 8 ? nearestIndex(palette, toColour[i]) : 0;
            }
            for (int32_t y = 0; y < s.height; ++y) {
                const uint8_t* srow = s.row(y);
                uint8_t* drow = d.row(y);
                for (int64_t x = 0; x < s.width; ++x) {
                    const uint32_t i = getIndex(srow, x, s.bitCount);
                    if (bits <= 8)
                        setIndex(drow, x, bits, toIndex[i]);
                    else
                        putColour(drow, x, bits, toColour[i]);
                }
                progress.step(y + 1);
            }
        } else {
            // Built only for a palette target; a 24-bit result writes colours directly and is
            // spared the cache's memory.
            std::optional<NearestColour> nearest;
            if (bits <= 8)
                nearest.emplace(palette);
            for (int32_t y = 0; y < s.height; ++y) {
                const uint8_t* srow = s.row(y);
                uint8_t* drow = d.row(y);
                for (int64_t x = 0; x < s.width; ++x) {
                    const Bgr c = reader->at(srow, x);
                    if (bits <= 8)
                        setIndex(drow, x, bits, (*nearest)(c));
                    else
                        putColour(drow, x, bits, c);
                }
                progress.step(y + 1);
            }
        }
        progress.finish();
        return take(*out);
    });
}

Expected<PackedDib> trim(std::span<const uint8_t> block, int64_t left, int64_t top, int64_t width, int64_t height)
{
    return guarded([&]() -> Expected<PackedDib> {
        auto in = input(block);
        if (!in)
            return Unexpected<Error>{in.error()};
        const ConstView& s = *in;
        // The origin must lie inside the picture, while a width or height that reaches too far is
        // cut below instead of refused.
        if (left < 0 || top < 0 || width <= 0 || height <= 0 || left >= s.width || top >= s.height)
            return fail(kBadArgument, "trim rectangle outside the bitmap");
        // Comparing with the remaining width avoids left + width, which could overflow for a very
        // large request.
        const int64_t w = std::min<int64_t>(width, s.width - left);
        const int64_t h = std::min<int64_t>(height, s.height - top);
        auto out = makeLike(s, w, h);
        if (!out)
            return Unexpected<Error>{out.error()};
        // A left edge that is not on a byte boundary shifts 1 and 4-bit pixels within their bytes;
        // copyRun handles that pixel by pixel.
        for (int64_t y = 0; y < h; ++y)
            copyRun(s.row(int32_t(top + y)), left, out->view.row(int32_t(y)), 0, w, s.bitCount);
        return take(*out);
    });
}

Expected<PackedDib> createBitmap(int64_t width, int64_t height, unsigned bits, std::span<const RGBQUAD> palette,
                                 int32_t xPelsPerMeter, int32_t yPelsPerMeter)
{
    return guarded([&]() -> Expected<PackedDib> {
        if (!handledDepth(bits))
            return fail(kBadArgument, "depth must be 1, 4, 8, 24 or 32 bits");
        // Declared outside the block below because palette will refer to it until makeOutput has
        // copied the entries.
        std::vector<RGBQUAD> ramp;
        if (paletted(bits) && palette.empty()) {
            const unsigned count = 1u << bits;
            ramp.resize(count);
            for (unsigned i = 0; i < count; ++i) {
                // Spreads the greys evenly from black to white: steps of 17 at 4 bits, every value
                // at 8 bits, and just 0 and 255 at 1 bit.
                const auto v = BYTE(i * 255 / (count - 1));
                ramp[i] = RGBQUAD{v, v, v, 0};
            }
            palette = ramp;
        }
        if (!paletted(bits) && !palette.empty())
            return fail(kBadArgument, "only 1, 4 and 8-bit bitmaps have a colour table");
        auto out = makeOutput(width, height, bits, palette, xPelsPerMeter, yPelsPerMeter, 0);
        if (!out)
            return Unexpected<Error>{out.error()};
        // Safe from bad sizes because makeOutput has already refused them. With the grey table,
        // white is the last index.
        fillRect(out->view, Rect{0, 0, width, height}, kWhite);
        return take(*out);
    });
}

Status combine(std::span<uint8_t> destination, int64_t left, int64_t top, int64_t width, int64_t height,
               std::span<const uint8_t> source, int64_t srcLeft, int64_t srcTop, uint32_t flags)
{
    return guarded([&]() -> Status {
        // Exactly one of the two values is accepted, so they cannot be combined as bits.
        if (flags != kCombineCopy && flags != kCombineWhite)
            return fail(kBadArgument, "unknown combine flags");
        // Far beyond any bitmap, and small enough that no sum of two of them overflows.
        constexpr int64_t kFar = int64_t(1) << 40;
        for (int64_t v : {left, top, srcLeft, srcTop})
            if (v < -kFar || v > kFar)
                return fail(kBadArgument, "combine position out of range");
        // Only the upper side is limited. A zero or negative size passes through and clip reports
        // that nothing is left.
        width = std::min(width, kFar);
        height = std::min(height, kFar);
        auto dv = input(destination);
        if (!dv)
            return Unexpected<Error>{dv.error()};
        const View& d = *dv;
        Rect r{left, top, width, height};
        if (flags == kCombineWhite) {
            // There is no source bitmap here, so clip gets a zero origin and a huge size in its
            // place, and only the destination limits the rectangle. The source argument is not
            // looked at.
            int64_t sx = 0, sy = 0;
            if (clip(r, sx, sy, d.width, d.height, kFar, kFar))
                fillRect(d, r, kWhite);
            // A rectangle wholly outside the destination counts as success and changes nothing.
            return {};
        }
        auto sv = input(source);
        if (!sv)
            return Unexpected<Error>{sv.error()};
        const ConstView& s = *sv;
        const auto* db = destination.data();
        const auto* sb = source.data();
        // Treats both blocks as half-open ranges, so blocks that merely touch are accepted. The
        // row copies use memcpy, which needs separate memory.
        if (db < sb + source.size() && sb < db + destination.size())
            return fail(kBadArgument, "source and destination overlap");
        int64_t sx = srcLeft, sy = srcTop;
        if (clip(r, sx, sy, d.width, d.height, s.width, s.height))
            copyRect(s, sx, sy, d, r);
        return {};
    });
}

Status invert(std::span<uint8_t> block)
{
    auto in = input(block);
    if (!in)
        return Unexpected<Error>{in.error()};
    const View& v = *in;
    // A palette picture is inverted through its table alone and the indices stay as they are.
    // Entries that no pixel uses change too.
    if (paletted(v.bitCount)) {
        for (uint32_t i = 0; i < v.paletteCount; ++i) {
            v.palette[i].rgbBlue = BYTE(~v.palette[i].rgbBlue);
            v.palette[i].rgbGreen = BYTE(~v.palette[i].rgbGreen);
            v.palette[i].rgbRed = BYTE(~v.palette[i].rgbRed);
        }
        return {};
    }
    // Only the three colour bytes are inverted; the fourth byte of a 32-bit pixel keeps its value.
    // Running the function twice restores the picture.
    const unsigned n = bytesPerPixel(v.bitCount);
    for (int32_t y = 0; y < v.height; ++y) {
        uint8_t* row = v.row(y);
        for (int64_t x = 0; x < v.width; ++x)
            for (unsigned k = 0; k < 3; ++k)
                row[x * n + k] = uint8_t(~row[x * n + k]);
    }
    return {};
}

Status flip(std::span<uint8_t> block)
{
    auto in = input(block);
    if (!in)
        return Unexpected<Error>{in.error()};
    const View& v = *in;
    // Exchanges rows from the outside inwards: with five rows, 0 with 4 and 1 with 3, and the
    // middle row stays. Whole strides are swapped, padding included.
    for (int32_t y = 0; y < v.height / 2; ++y)
        std::swap_ranges(v.row(y), v.row(y) + v.stride, v.row(v.height - 1 - y));
    return {};
}

Status reverse(std::span<uint8_t> block)
{
    auto in = input(block);
    if (!in)
        return Unexpected<Error>{in.error()};
    const View& v = *in;
    const unsigned bits = v.bitCount;
    const int64_t w = v.width;
    for (int32_t y = 0; y < v.height; ++y) {
        uint8_t* row = v.row(y);
        if (bits == 8) {
            std::reverse(row, row + w);
        } else if (bits > 8) {
            const unsigned n = bytesPerPixel(bits);
            // Swaps whole pixels so that the order of the bytes within each stays intact. The loop
            // ends when the two positions meet, leaving the middle pixel of an odd width alone.
            for (int64_t a = 0, b = w - 1; a < b; ++a, --b)
                std::swap_ranges(row + a * n, row + a * n + n, row + b * n);
        } else {
            for (int64_t a = 0, b = w - 1; a < b; ++a, --b) {
                // Both values are read before either is written. Near the middle the two pixels
                // can share a byte, and setIndex keeps the other one intact. The unused bits after
                // the last pixel are not touched, so a width of 10 at 1 bit swaps pixel 0 with
                // pixel 9, not with the end of the byte.
                const uint32_t pa = getIndex(row, a, bits), pb = getIndex(row, b, bits);
                setIndex(row, a, bits, pb);
                setIndex(row, b, bits, pa);
            }
        }
    }
    return {};
}

} // namespace kv::imagekit
