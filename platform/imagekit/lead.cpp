/*
 * Keeps one picture as a packed DIB in a movable global block and runs the control's operations on
 * it. An operation locks the block, takes a view of its bytes and either changes the pixels in
 * place (Fill, Invert) or has the kit build a new DIB. A new DIB is copied into a block of its own
 * first, and the old block is freed only after that copy exists, so a failure on the way keeps the
 * old picture. Rotate, Resize and GrayScale do their work in an inner scope, because the lock has
 * to end before the block is freed. Kit errors are turned into 16-bit status codes on the way out.
 */
#include "platform/imagekit/lead.h"

#include "platform/imagekit/imagekit.h"
#include "platform/imagekit/transform.h"
#include "platform/memory/dib.h"

#include <cmath>
#include <cstring>
#include <span>
#include <unordered_set>

namespace ik = kv::imagekit;

namespace {

// The locked bytes of a global block for the life of the object.
class LockedBlock {
public:
    explicit LockedBlock(HGLOBAL h) : m_h(h)
    {
        if (h) {
            m_data = static_cast<uint8_t*>(GlobalLock(h));
            // The size is read only after a successful lock, so a failed lock leaves an empty span
            // and a false object.
            if (m_data)
                m_size = GlobalSize(h);
        }
    }
    ~LockedBlock()
    {
        // Unlocks only what the constructor locked, which keeps the block's lock count balanced
        // when the handle was 0 or the lock failed.
        if (m_data)
            GlobalUnlock(m_h);
    }
    LockedBlock(const LockedBlock&) = delete;
    LockedBlock& operator=(const LockedBlock&) = delete;
    explicit operator bool() const { return m_data != nullptr; }
    // Spans the whole block, which can be longer than the bitmap in it, so the bitmap's extent has
    // to come from its header.
    std::span<uint8_t> bytes() const { return {m_data, m_size}; }

private:
    HGLOBAL m_h;
    uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// Transform errors are errno values; the control answers with the kit's negative codes.
short statusOf(const kv::Error& e)
{
    switch (e.code) {
    // Code 0 inside an error would read as success to the caller, so it becomes a bad argument.
    case 0: return short(ik::kErrParam);
    case ik::kBadArgument: return short(ik::kErrParam);
    case ik::kUnsupported: return short(ik::kErrBits);
    case ik::kNoMemory: return short(ik::kErrNoMemory);
    // Negative codes pass through if they fit a short. Without the range test -40000 would wrap to
    // 25536, a positive status; it becomes kErrParam instead, like the remaining positive codes.
    default: return e.code < 0 && e.code >= -32768 ? short(e.code) : short(ik::kErrParam);
    }
}

// Copies the bytes into a new movable block and returns it unlocked; the caller owns it. 0 means
// that the allocation or the lock failed, and nothing is left allocated then.
HGLOBAL blockOf(std::span<const uint8_t> bytes)
{
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    if (!h)
        return 0;
    void* p = GlobalLock(h);
    if (!p) {
        GlobalFree(h);
        return 0;
    }
    std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

// Rounds a size to whole pixels, with 0 meaning refused: 0.4 gives 0, 0.5 gives 1 and 99.5 gives
// 100.
int32_t wholePixels(float v)
{
    // NaN compares false with both bounds, so it needs the separate finite test.
    if (!std::isfinite(v) || v < 0.5f || v > float(INT32_MAX))
        return 0;
    return int32_t(std::lround(v));
}

// Reads a palette index from a packed row, where the leftmost pixel sits in the highest bits. At 1
// bit, x = 10 is byte 1 shifted right by 5; at 4 bits, x = 3 is the low half of byte 1.
inline uint32_t indexAt(const uint8_t* row, int32_t x, unsigned bits)
{
    switch (bits) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1u;
    case 4: return (row[x >> 1] >> ((x & 1) ? 0 : 4)) & 0xFu;
    default: return row[x];
    }
}

// Counterpart of indexAt: rewrites one pixel's bits and keeps those of its neighbours in the same
// byte.
inline void putIndex(uint8_t* row, int32_t x, unsigned bits, uint32_t v)
{
    switch (bits) {
    case 1: {
        const uint8_t mask = uint8_t(0x80u >> (x & 7));
        // Any index other than 0 sets the bit.
        row[x >> 3] = v ? uint8_t(row[x >> 3] | mask) : uint8_t(row[x >> 3] & ~mask);
        break;
    }
    case 4: {
        const int shift = (x & 1) ? 0 : 4;
        // Clears the pixel's half byte before setting it: index 5 at an odd x turns 0xAB into
        // 0xA5.
        row[x >> 1] = uint8_t((row[x >> 1] & ~(0xF << shift)) | ((v & 0xF) << shift));
        break;
    }
    default: row[x] = uint8_t(v);
    }
}

// 0x00RRGGBB of pixel x of a row of a view.
uint32_t rgbAt(const kv::dib::ConstView& v, const uint8_t* row, int32_t x)
{
    if (v.bitCount <= 8) {
        const uint32_t i = indexAt(row, x, v.bitCount);
        // An index beyond the colour table reads as black instead of reaching past the table.
        if (!v.palette || i >= v.paletteCount)
            return 0;
        const RGBQUAD& q = v.palette[i];
        return uint32_t(q.rgbRed) << 16 | uint32_t(q.rgbGreen) << 8 | q.rgbBlue;
    }
    // Expects 24 or 32 bits, stored blue, green, red; the fourth byte of a 32-bit pixel is
    // ignored. Callers must filter out other depths above 8 first.
    const uint8_t* p = row + std::size_t(x) * (v.bitCount / 8);
    return uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The view points into the locked bytes, so the LockedBlock has to outlive it. The size getters
// turn either failure here into 0.
kv::Expected<kv::dib::ConstView> viewOf(const LockedBlock& image)
{
    if (!image)
        return kv::fail(EINVAL);
    return kv::dib::view(std::span<const uint8_t>(image.bytes()));
}

} // namespace

CLead::CLead() = default;

CLead::~CLead()
{
    if (m_hImage)
        GlobalFree(m_hImage);
}

void CLead::SetBitmapHandle(int32_t value)
{
    if (value == 0 && m_hImage) {
        GlobalFree(m_hImage);
        // Clearing the handle keeps the destructor from freeing the block a second time.
        m_hImage = 0;
    }
}

void CLead::EnableProgressEvents(BOOL enable) { m_progressEvents = enable != 0; }

void CLead::SetProgressSink(ProgressSink sink) { m_sink = std::move(sink); }

void CLead::ReportProgress(int percent)
{
    // Calling an empty std::function throws, so the sink is tested as well as the switch.
    if (m_progressEvents && m_sink)
        m_sink(short(percent));
}

short CLead::GetInfoPageCount() const { return m_infoPages; }

short CLead::GetFileInfo(const char* path, short page)
{
    if (!path)
        return short(ik::kErrParam);
    auto info = ik::fileInfo(std::filesystem::path(path), page);
    if (!info)
        return statusOf(info.error());
    // Clamped to the largest short: 40000 pages would otherwise come out as -25536. A failed query
    // returns earlier and keeps the previous count.
    m_infoPages = short(std::min(info->pages, 32767));
    return 0;
}

short CLead::Load(const char* path, short bits, short firstPage, short pages)
{
    if (!path || firstPage < 1 || pages < 0 || pages > 1)
        return short(ik::kErrParam);
    if (bits != 0 && bits != 24)
        return short(ik::kErrBits);
    auto page = ik::loadPage(std::filesystem::path(path), firstPage);
    if (!page)
        return statusOf(page.error());
    ik::PackedDib dib = std::move(*page);
    auto v = kv::dib::view(std::span<const uint8_t>(dib));
    if (!v)
        return short(ik::kErrBadData);
    // The view refers to the bytes of `dib`, so it must not be used once `dib` is replaced below.
    if (bits == 24 && v->bitCount != 24) {
        auto wide = ik::colorResolution(dib, 24, {});
        if (!wide)
            return statusOf(wide.error());
        dib = std::move(*wide);
    }
    // The new block is made before the old one is freed; if memory runs out, the previous image
    // remains.
    HGLOBAL h = blockOf(dib);
    if (!h)
        return short(ik::kErrNoMemory);
    if (m_hImage)
        GlobalFree(m_hImage);
    m_hImage = h;
    return 0;
}

short CLead::Save(const char* path, short format, short bits, short quality, BOOL multiPage)
{
    // The lock lasts until return and covers the whole write; the destructor ends it on each
    // return path.
    LockedBlock image(m_hImage);
    if (!path || !image)
        return short(ik::kErrParam);
    ik::SaveOptions options;
    options.format = format;
    options.bits = bits;
    options.qualityFactor = quality;
    options.multiPage = multiPage != 0;
    auto saved = ik::savePage(std::filesystem::path(path), image.bytes(), options);
    return saved ? short(0) : statusOf(saved.error());
}

short CLead::CreateBitmap(float width, float height, short bits)
{
    const int32_t w = wholePixels(width), h = wholePixels(height);
    if (!w || !h || (bits != 1 && bits != 4 && bits != 8 && bits != 24))
        return short(ik::kErrParam);
    auto made = ik::createBitmap(w, h, unsigned(bits), {}, kv::dib::dpiToPelsPerMeter(96),
                                 kv::dib::dpiToPelsPerMeter(96));
    if (!made)
        return statusOf(made.error());
    HGLOBAL block = blockOf(*made);
    if (!block)
        return short(ik::kErrNoMemory);
    if (m_hImage)
        GlobalFree(m_hImage);
    m_hImage = block;
    return 0;
}

short CLead::Fill(COLORREF colour)
{
    LockedBlock image(m_hImage);
    if (!image)
        return short(ik::kErrParam);
    auto v = kv::dib::view(image.bytes());
    if (!v)
        return short(ik::kErrParam);
    // A COLORREF carries red in its low byte, while DIB pixels and palette entries start with
    // blue.
    const uint8_t r = GetRValue(colour), g = GetGValue(colour), b = GetBValue(colour);
    if (v->bitCount <= 8) {
        if (!v->palette || !v->paletteCount)
            return short(ik::kErrBits);
        // The largest possible distance is 3 * 255 * 255 = 195075, so entry 0 beats the starting
        // value and `best` is a real entry.
        uint32_t best = 0, bestDistance = UINT32_MAX;
        for (uint32_t i = 0; i < v->paletteCount; ++i) {
            const RGBQUAD& q = v->palette[i];
            const int dr = q.rgbRed - r, dg = q.rgbGreen - g, db = q.rgbBlue - b;
            const uint32_t d = uint32_t(dr * dr + dg * dg + db * db);
            // The strict comparison gives ties to the lowest index. Mid grey (128, 128, 128) on a
            // black and white table is 49152 from black and 48387 from white, so white wins.
            if (d < bestDistance) {
                bestDistance = d;
                best = i;
            }
        }
        for (int32_t y = 0; y < v->height; ++y)
            for (int32_t x = 0; x < v->width; ++x)
                putIndex(v->row(y), x, v->bitCount, best);
        return 0;
    }
    if (v->bitCount != 24 && v->bitCount != 32)
        return short(ik::kErrBits);
    const unsigned step = v->bitCount / 8;
    for (int32_t y = 0; y < v->height; ++y) {
        uint8_t* p = v->row(y);
        // Steps by whole pixels; at 32 bits the fourth byte keeps its old value.
        for (int32_t x = 0; x < v->width; ++x, p += step) {
            p[0] = b;
            p[1] = g;
            p[2] = r;
        }
    }
    return 0;
}

short CLead::SetDib(HGLOBAL dib)
{
    LockedBlock source(dib);
    if (!source)
        return short(ik::kErrParam);
    auto v = kv::dib::view(std::span<const uint8_t>(source.bytes()));
    if (!v)
        return short(ik::kErrParam);
    // Only the DIB itself: a block may be larger than the bitmap it holds.
    const std::size_t size = kv::dib::packedSize(*v->header);
    // The caller's block is only read and unlocked; the object keeps a copy of its own.
    HGLOBAL copy = blockOf(source.bytes().first(size));
    if (!copy)
        return short(ik::kErrNoMemory);
    if (m_hImage)
        GlobalFree(m_hImage);
    m_hImage = copy;
    return 0;
}

HGLOBAL CLead::GetDib() const
{
    LockedBlock image(m_hImage);
    if (!image)
        return 0;
    // Copies the full block, including any bytes after the bitmap.
    return blockOf(image.bytes());
}

short CLead::Rotate(int32_t hundredths, BOOL resize, COLORREF fill)
{
    HGLOBAL turned = 0;
    {
        LockedBlock image(m_hImage);
        if (!image)
            return short(ik::kErrParam);
        // The sink is reached from inside this call, while the image is still locked.
        auto r = ik::rotate(image.bytes(), hundredths, resize != 0, fill, [this](int p) { ReportProgress(p); });
        if (!r)
            return statusOf(r.error());
        turned = blockOf(*r);
    }
    if (!turned)
        return short(ik::kErrNoMemory);
    // No test for 0 is needed: the lock above succeeded, so there is a block to free.
    GlobalFree(m_hImage);
    m_hImage = turned;
    return 0;
}

short CLead::Resize(float width, float height, short mode)
{
    const int32_t w = wholePixels(width), h = wholePixels(height);
    // The mode is checked here because it is cast straight to the kit's enum below.
    if (!w || !h || (mode != kResizeNearest && mode != kResizeArea))
        return short(ik::kErrParam);
    HGLOBAL scaled = 0;
    {
        LockedBlock image(m_hImage);
        if (!image)
            return short(ik::kErrParam);
        auto r = ik::resize(image.bytes(), w, h, ik::ResizeMode(mode), [this](int p) { ReportProgress(p); });
        if (!r)
            return statusOf(r.error());
        scaled = blockOf(*r);
    }
    if (!scaled)
        return short(ik::kErrNoMemory);
    GlobalFree(m_hImage);
    m_hImage = scaled;
    return 0;
}

short CLead::Invert()
{
    LockedBlock image(m_hImage);
    if (!image)
        return short(ik::kErrParam);
    auto done = ik::invert(image.bytes());
    return done ? short(0) : statusOf(done.error());
}

short CLead::GrayScale()
{
    HGLOBAL grey = 0;
    {
        LockedBlock image(m_hImage);
        if (!image)
            return short(ik::kErrParam);
        auto v = kv::dib::view(std::span<const uint8_t>(image.bytes()));
        if (!v)
            return short(ik::kErrParam);
        // rgbAt reads depths above 8 as whole bytes of blue, green and red, so a 16-bit picture
        // has to be refused before the loop.
        if (v->bitCount != 1 && v->bitCount != 4 && v->bitCount != 8 && v->bitCount != 24 && v->bitCount != 32)
            return short(ik::kErrBits);
        // With no colours given, the 8-bit table is a grey ramp, so the luma written below serves
        // directly as the index.
        auto made = ik::createBitmap(v->width, v->height, 8, {}, v->header->biXPelsPerMeter, v->header->biYPelsPerMeter);
        if (!made)
            return statusOf(made.error());
        auto out = kv::dib::view(std::span<uint8_t>(*made));
        if (!out)
            return short(ik::kErrNoMemory);
        for (int32_t y = 0; y < v->height; ++y) {
            const uint8_t* s = v->row(y);
            uint8_t* d = out->row(y);
            for (int32_t x = 0; x < v->width; ++x) {
                const uint32_t c = rgbAt(*v, s, x);
                // The weights add up to 1000 and the 500 rounds to nearest: pure red gives 76745 /
                // 1000 = 76, and white gives 255, so the result fits a byte.
                const uint32_t luma = (299 * (c >> 16) + 587 * ((c >> 8) & 0xFF) + 114 * (c & 0xFF) + 500) / 1000;
                d[x] = uint8_t(luma);
            }
        }
        grey = blockOf(*made);
    }
    if (!grey)
        return short(ik::kErrNoMemory);
    GlobalFree(m_hImage);
    m_hImage = grey;
    return 0;
}

int32_t CLead::GetColourCount() const
{
    LockedBlock image(m_hImage);
    if (!image)
        return 0;
    auto v = kv::dib::view(std::span<const uint8_t>(image.bytes()));
    if (!v || (v->bitCount != 1 && v->bitCount != 4 && v->bitCount != 8 && v->bitCount != 24 && v->bitCount != 32))
        return 0;
    // Collects colours, not indices: palette entries with equal colours count once, and entries
    // that no pixel uses do not count.
    std::unordered_set<uint32_t> seen;
    for (int32_t y = 0; y < v->height; ++y) {
        const uint8_t* row = v->row(y);
        for (int32_t x = 0; x < v->width; ++x)
            seen.insert(rgbAt(*v, row, x));
    }
    return int32_t(seen.size());
}

int32_t CLead::ImageWidth() const
{
    LockedBlock image(m_hImage);
    auto v = viewOf(image);
    return v ? v->width : 0;
}

int32_t CLead::ImageHeight() const
{
    LockedBlock image(m_hImage);
    auto v = viewOf(image);
    return v ? v->height : 0;
}

int CLead::ImageBits() const
{
    LockedBlock image(m_hImage);
    auto v = viewOf(image);
    return v ? int(v->bitCount) : 0;
}
