#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/family/Q7RMTPRS/faxrow.h"
#include "imaging/family/Q7RMTPRS/faxtables.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

namespace kv::fax {

bool validMode(int mode)
{
    return mode == int(Mode::Rle) || mode == int(Mode::Mh) || mode == int(Mode::Mr) || mode == int(Mode::Mmr);
}

namespace {

using namespace tables;

// MSB-first reader. Past the end of the input it reads zeros, which no row can be made of
// alone; every row end compares the bits taken with the bits there are, so a row finished with
// the help of that padding is reported as truncated.
class BitReader {
public:
    explicit BitReader(std::span<const uint8_t> data)
        : m_p(data.data()), m_begin(data.data()), m_end(data.data() + data.size()),
          m_totalBits(uint64_t(data.size()) * 8)
    {
        refill();
    }

    // At least 32 bits in the window afterwards.
    void ensure()
    {
        if (m_n < 32)
            refill();
    }
    uint32_t peek(int k) const { return uint32_t(m_acc >> (64 - k)); }
    void skip(int k)
    {
        m_acc <<= k;
        m_n -= k;
    }
    void alignToByte() { skip(m_n & 7); }
    uint64_t consumedBits() const { return uint64_t(m_p - m_begin + m_pad) * 8 - uint64_t(m_n); }
    bool overrun() const { return consumedBits() > m_totalBits; }

    // True when no set bit is left in the input: a code that fails there is a stream cut short.
    bool restIsZero() const
    {
        if (m_n > 0 && (m_acc >> (64 - m_n)) != 0)
            return false;
        for (const uint8_t* q = m_p; q < m_end; ++q)
            if (*q)
                return false;
        return true;
    }

private:
    void refill()
    {
        if (m_end - m_p >= 8) {
            // Whole-word refill; bits loaded beyond the counted ones are the stream's next bits,
            // so loading them again later ORs identical values.
            uint64_t w;
            std::memcpy(&w, m_p, 8);
            w = __builtin_bswap64(w);
            m_acc |= w >> m_n;
            const int take = (63 - m_n) >> 3;
            m_p += take;
            m_n += take * 8;
            return;
        }
        while (m_n <= 56) {
            uint64_t b = 0;
            if (m_p < m_end)
                b = *m_p++;
            else
                ++m_pad;
            m_acc |= b << (56 - m_n);
            m_n += 8;
        }
    }

    const uint8_t* m_p;
    const uint8_t* m_begin;
    const uint8_t* m_end;
    uint64_t m_totalBits;
    uint64_t m_acc = 0;
    int m_n = 0;
    size_t m_pad = 0;
};

enum class RowEnd { Done, EndOfData, Error };

class PageDecoder {
public:
    PageDecoder(const DecodeParams& p, std::span<const uint8_t> data)
        : m_bits(data), m_mode(p.mode), m_width(int32_t(p.width)), m_height(p.height),
          m_ref(size_t(p.width) + kSentinels), m_cur(size_t(p.width) + kSentinels)
    {
    }

    // Calls sink(rowIndex, changes, count, repeated) for every row, top row first; `repeated`
    // says the row was coded as a copy of the row before it (the white row before the first).
    template <class Sink>
    Status run(Sink&& sink)
    {
        m_refCount = 0;
        std::fill_n(m_ref.begin(), kSentinels, uint32_t(m_width));
        for (uint32_t y = 0; y < m_height; ++y) {
            const Status s = decodeRow();
            if (s != kOk)
                return s;
            sink(y, m_cur.data(), m_curCount, m_repeated);
            // The row's end stands after its last changing element as often as the next row's
            // b1 and b2 may look past it.
            std::fill_n(m_cur.begin() + std::ptrdiff_t(m_curCount), kSentinels, uint32_t(m_width));
            std::swap(m_ref, m_cur);
            m_refCount = m_curCount;
        }
        return kOk;
    }

    uint64_t consumedBits() const { return m_bits.consumedBits(); }

private:
    // Entries past a row's changing elements holding the row width; a row of width pixels has
    // at most width changing elements.
    static constexpr size_t kSentinels = 3;

    Status decodeRow()
    {
        m_curCount = 0;
        m_repeated = false;
        RowEnd end = RowEnd::Error;
        switch (m_mode) {
        case Mode::Rle:
            m_bits.alignToByte();
            end = decode1D();
            break;
        case Mode::Mh:
            // The EOL before a row is optional here: T.4 pages have one, some writers of
            // TIFF compression 3 leave the first one out.
            takeEol();
            end = decode1D();
            break;
        case Mode::Mr: {
            if (!takeEol())
                return m_bits.overrun() || m_bits.restIsZero() ? kTruncated : kCorrupt;
            m_bits.ensure();
            const bool oneD = m_bits.peek(1) != 0;
            m_bits.skip(1);
            end = oneD ? decode1D() : decode2D();
            break;
        }
        case Mode::Mmr:
            end = decode2D();
            break;
        }
        if (m_bits.overrun())
            return kTruncated;
        if (end == RowEnd::EndOfData)
            return kTruncated;
        if (end == RowEnd::Error)
            return !m_rangeError && m_bits.restIsZero() ? kTruncated : kCorrupt;
        return kOk;
    }

    // Eleven or more zeros and a one. Leaves the reader untouched when no EOL is next.
    bool takeEol()
    {
        m_bits.ensure();
        if (m_bits.peek(11) != 0)
            return false;
        for (;;) {
            m_bits.ensure();
            const uint32_t window = m_bits.peek(32);
            if (window == 0) {
                m_bits.skip(32);
                if (m_bits.overrun())
                    return false;
                continue;
            }
            m_bits.skip(std::countl_zero(window) + 1);
            return true;
        }
    }

    void addChange(int32_t x)
    {
        if (x >= m_width)
            return;
        // Zero-length runs cancel the change before them, keeping the list strictly rising with
        // even entries turning black and odd ones white.
        if (m_curCount > 0 && m_cur[m_curCount - 1] == uint32_t(x))
            --m_curCount;
        else
            m_cur[m_curCount++] = uint32_t(x);
    }

    // A run of make-up codes and one terminating code; -1 for an invalid code or a run longer
    // than the line.
    int32_t readRun(int colour) { return readRun(m_bits, colour); }
    int32_t readRun(BitReader& bits, int colour)
    {
        const auto& shortTable = colour == 0 ? kWhiteShort.entries : kBlackShort.entries;
        const auto& longTable = colour == 0 ? kWhiteLong.entries : kBlackLong.entries;
        int32_t run = 0;
        for (;;) {
            bits.ensure();
            uint32_t e = shortTable[bits.peek(kShortBits)];
            if (entryKind(e) == kRunLong)
                e = longTable[bits.peek(kLongBits)];
            const RunKind kind = entryKind(e);
            if (kind == kRunInvalid || kind == kRunLong)
                return -1;
            bits.skip(entryLength(e));
            run += int32_t(entryRun(e));
            if (run > m_width) {
                m_rangeError = true;
                return -1;
            }
            if (kind == kRunTerminating)
                return run;
        }
    }

    RowEnd decode1D()
    {
        int32_t a0 = 0;
        int colour = 0;
        while (a0 < m_width) {
            const int32_t run = readRun(colour);
            if (run < 0)
                return RowEnd::Error;
            a0 += run;
            if (a0 > m_width) {
                m_rangeError = true;
                return RowEnd::Error;
            }
            addChange(a0);
            colour ^= 1;
        }
        return RowEnd::Done;
    }

    RowEnd decode2D()
    {
        const uint32_t* ref = m_ref.data();
        const size_t m = m_refCount;
        // A row that repeats its reference row is m + 1 V0 codes (a single 1 bit each: one per
        // changing element and one for the row end), the commonest row of a page's margins,
        // rules and blank stretches; such a row is taken at once. Bits read past the input's
        // end are zeros, so they never make one.
        if (m < 32) {
            m_bits.ensure();
            if (std::countl_one(m_bits.peek(32)) > int(m)) {
                m_bits.skip(int(m) + 1);
                std::copy_n(ref, m, m_cur.data());
                m_curCount = m;
                m_repeated = true;
                return RowEnd::Done;
            }
        }
        const int32_t width = m_width;
        // The reader and the row being built are worked on in locals: the changing elements
        // stored through `cur` could otherwise alias the reader's fields, and every code would
        // write them back to memory.
        BitReader bits = m_bits;
        uint32_t* const cur = m_cur.data();
        size_t n = m_curCount;
        auto finish = [&](RowEnd end) {
            m_bits = bits;
            m_curCount = n;
            return end;
        };
        // Zero-length runs cancel the change before them, keeping the list strictly rising with
        // even entries turning black and odd ones white; changes at the row end are dropped.
        auto add = [&](int32_t x) {
            if (x >= width)
                return;
            if (n > 0 && cur[n - 1] == uint32_t(x))
                --n;
            else
                cur[n++] = uint32_t(x);
        };
        int32_t a0 = -1;
        int colour = 0;
        // T.4 4.2.1.3.1: b1 is the first changing element of the reference row right of a0
        // whose index parity is a0's colour (even entries turn black), b2 the one after it.
        // i is b1's index, kept as a0 moves right: an element of the same parity is two
        // entries on, and when the colour turns the candidate is the entry before. The
        // sentinels after the row stand for the row end, so i never passes m + 1.
        size_t i = 0;
        auto advance = [&] {
            while (i < m && int32_t(ref[i]) <= a0)
                i += 2;
        };
        while (a0 < width) {
            const int32_t b1 = int32_t(ref[i]);
            const int32_t start = a0 < 0 ? 0 : a0;

            bits.ensure();
            const uint16_t e = kModes.entries[bits.peek(7)];
            const int mode = e & 0xFF;
            if (unsigned(mode - kModeV0) <= unsigned(kModeVL3 - kModeV0)) {
                // The vertical modes, most of a page's codes.
                static constexpr int8_t kOffset[] = {0, 0, 0, 0, 1, 2, 3, -1, -2, -3};
                bits.skip(e >> 8);
                const int32_t a1 = b1 + kOffset[mode];
                if (a1 < start || a1 > width) {
                    m_rangeError = true;
                    return finish(RowEnd::Error);
                }
                add(a1);
                a0 = a1;
                colour ^= 1;
                i = i > 0 ? i - 1 : 1;
                advance();
                continue;
            }
            switch (mode) {
            case kModePass:
                bits.skip(4);
                a0 = int32_t(ref[i + 1]);
                // The next entry of b1's parity lies right of b2 (past the row end the loop
                // stops).
                i += 2;
                break;
            case kModeHorizontal: {
                bits.skip(3);
                const int32_t r1 = readRun(bits, colour);
                if (r1 < 0)
                    return finish(RowEnd::Error);
                const int32_t r2 = readRun(bits, colour ^ 1);
                if (r2 < 0)
                    return finish(RowEnd::Error);
                const int32_t a1 = start + r1;
                const int32_t a2 = a1 + r2;
                if (a2 > width) {
                    m_rangeError = true;
                    return finish(RowEnd::Error);
                }
                add(a1);
                add(a2);
                a0 = a2;
                advance();
                break;
            }
            case kModeEolPrefix:
                // EOFB (two EOLs) ends a T.6 page; an EOL at the start of a row is how a
                // truncated MMR or MR page usually shows.
                if (a0 < 0 && bits.peek(12) == kEolBits)
                    return finish(RowEnd::EndOfData);
                return finish(RowEnd::Error);
            default:
                return finish(RowEnd::Error);
            }
        }
        return finish(RowEnd::Done);
    }

    BitReader m_bits;
    Mode m_mode;
    int32_t m_width;
    uint32_t m_height;
    std::vector<uint32_t> m_ref;
    std::vector<uint32_t> m_cur;
    size_t m_refCount = 0;
    size_t m_curCount = 0;
    bool m_rangeError = false; // a run or changing element beyond the line, as opposed to a bad code
    bool m_repeated = false;   // the row just decoded was coded as a copy of its reference row
};

Status checkGeometry(const DecodeParams& p)
{
    if (!validMode(int(p.mode)) || (p.order != RowOrder::TopDown && p.order != RowOrder::BottomUp))
        return kBadParameter;
    if (p.width == 0 || p.height == 0 || p.width > (1u << 24))
        return kBadParameter;
    return kOk;
}

} // namespace

Status decode(const DecodeParams& params, std::span<const uint8_t> data, std::span<uint8_t> dest,
              size_t stride, uint64_t* consumedBits)
{
    if (Status s = checkGeometry(params); s != kOk)
        return s;
    const size_t rowBytes = (size_t(params.width) + 7) / 8;
    if (stride < rowBytes || dest.size() / stride < params.height)
        return kBadParameter;
    try {
        PageDecoder decoder(params, data);
        const bool bottomUp = params.order == RowOrder::BottomUp;
        const Status s = decoder.run([&](uint32_t y, const uint32_t* changes, size_t count, bool repeated) {
            const size_t at = bottomUp ? size_t(params.height - 1 - y) : size_t(y);
            uint8_t* row = dest.data() + at * stride;
            // A row coded as a copy of the one above is that row's bytes, its padding included.
            if (repeated && y > 0)
                std::memcpy(row, bottomUp ? row + stride : row - stride, stride);
            else
                drawRow(row, stride, changes, count, params.width);
        });
        if (consumedBits)
            *consumedBits = decoder.consumedBits();
        return s;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

Status decodeReduced(const DecodeParams& params, int level, std::span<const uint8_t> data,
                     std::span<uint8_t> dest, size_t stride, uint64_t* consumedBits)
{
    if (Status s = checkGeometry(params); s != kOk)
        return s;
    if (level < 1 || level > 5)
        return kBadParameter;
    const uint32_t factor = 1u << level;
    const uint32_t outWidth = params.width >> level;
    const uint32_t outHeight = params.height >> level;
    if (outWidth == 0 || outHeight == 0 || stride < outWidth || dest.size() / stride < outHeight)
        return kBadParameter;
    try {
        // Black pixels per output pixel of the current block of rows, from the changing
        // elements alone (no row is drawn). A change at x in block k = x >> level adds its
        // share of block k, (k + 1) * factor - x, to counts[k] and a whole block's worth,
        // factor, to every block right of k, which `steps` holds as one step summed once per
        // block of rows; a change turning white subtracts the same. So each change costs the
        // same few additions whatever the runs' lengths, without a branch on them.
        std::vector<int32_t> counts(size_t(outWidth) + 1);
        std::vector<int32_t> steps(size_t(outWidth) + 2);
        // Grey of a block by its black pixel count: count * 255 / 4^level.
        std::vector<uint8_t> grey(size_t(factor) * factor + 1);
        for (size_t c = 0; c < grey.size(); ++c)
            grey[c] = uint8_t((c * 255) >> (2 * level));
        // Pixels right of the last whole block are left out.
        const uint32_t limit = outWidth << level;
        const bool bottomUp = params.order == RowOrder::BottomUp;
        PageDecoder decoder(params, data);
        const Status s = decoder.run([&](uint32_t y, const uint32_t* changes, size_t count, bool) {
            const uint32_t outY = y >> level;
            if (outY >= outHeight)
                return;
            int32_t* share = counts.data();
            int32_t* step = steps.data();
            const int32_t whole = int32_t(factor);
            size_t i = 0;
            for (; i + 1 < count; i += 2) {
                const uint32_t a = changes[i];
                if (a >= limit)
                    break;
                const uint32_t b = std::min(changes[i + 1], limit);
                const uint32_t ka = a >> level;
                const uint32_t kb = b >> level;
                share[ka] += int32_t(((ka + 1) << level) - a);
                step[ka + 1] += whole;
                share[kb] -= int32_t(((kb + 1) << level) - b);
                step[kb + 1] -= whole;
            }
            // A last black run reaches the row end.
            if (i < count && changes[i] < limit) {
                const uint32_t ka = changes[i] >> level;
                share[ka] += int32_t(((ka + 1) << level) - changes[i]);
                step[ka + 1] += whole;
            }
            if ((y & (factor - 1)) == factor - 1) {
                const size_t at = bottomUp ? size_t(outHeight - 1 - outY) : size_t(outY);
                uint8_t* out = dest.data() + at * stride;
                const uint8_t* toGrey = grey.data();
                // Rising changing elements keep every count within the block; the bound only
                // keeps the table look-up inside the table whatever the rows were.
                const uint32_t most = factor * factor;
                int32_t covered = 0;
                for (uint32_t x = 0; x < outWidth; ++x) {
                    covered += step[x];
                    out[x] = toGrey[std::min(uint32_t(share[x] + covered), most)];
                    share[x] = 0;
                    step[x] = 0;
                }
                share[outWidth] = 0;
                step[outWidth] = 0;
                step[outWidth + 1] = 0;
                std::memset(out + outWidth, 0, stride - outWidth);
            }
        });
        if (consumedBits)
            *consumedBits = decoder.consumedBits();
        return s;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

} // namespace kv::fax
