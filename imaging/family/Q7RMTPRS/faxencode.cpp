/*
 * Turns a packed one-bit page into an MH, MR or MMR fax stream in a buffer the caller supplies.
 * encode checks the parameters, then takes each row through loadRow, one of the two row coders and
 * endRow, in that order, since endRow makes the row just coded the reference for the next. Rows
 * are handled as lists of changing elements rather than pixels, and the codes go through a single
 * bit writer whose overflow flag is polled after each row and again after the final flush.
 */
#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/family/Q7RMTPRS/faxrow.h"
#include "imaging/family/Q7RMTPRS/faxtables.h"

#include <new>
#include <utility>
#include <vector>

namespace kv::fax {

namespace {

using namespace tables;

// MSB-first writer that never goes past the capacity: once the page does not fit, it stops
// storing and the encoder reports kOutputFull.
class BitWriter {
public:
    explicit BitWriter(std::span<uint8_t> out) : m_out(out.data()), m_capacity(out.size()) {}

    void put(uint32_t bits, int length)
    {
        // Bits already stored are left in the upper part of m_acc, so only the low m_n bits count.
        // `bits` must have nothing set above `length`, or it would corrupt the codes queued before
        // it. At most 31 bits are pending on entry, so a 13-bit code makes 44 and fits the 64-bit
        // accumulator.
        m_acc = (m_acc << length) | bits;
        m_n += length;
        if (m_n >= 32) {
            m_n -= 32;
            store32(uint32_t(m_acc >> m_n));
        }
    }

    // Zero fill so that a 12-bit EOL written next ends on a byte boundary (T.4 fill bits,
    // TIFF T4Options bit 2).
    void fillBeforeEol()
    {
        // With nothing pending, the total is 12 bits past a byte boundary, so 4 zeros are added
        // and the EOL ends at bit 16.
        const uint64_t bits = uint64_t(m_pos) * 8 + uint64_t(m_n) + kEolLength;
        const int pad = int((8 - bits % 8) % 8);
        if (pad)
            put(0, pad);
    }

    void alignToByte()
    {
        if (m_n & 7)
            put(0, 8 - (m_n & 7));
    }

    // Must come last: up to 31 bits wait in the accumulator until then, and bytes() doesn't count
    // them. Going byte by byte lets a page end in the last one to three bytes of the buffer.
    void flush()
    {
        alignToByte();
        while (m_n >= 8) {
            m_n -= 8;
            storeByte(uint8_t(m_acc >> m_n));
        }
    }

    bool full() const { return m_full; }
    size_t bytes() const { return m_pos; }

private:
    void store32(uint32_t v)
    {
        if (m_capacity - m_pos < 4) {
            m_full = true;
            // Using up the remaining space keeps later, smaller writes from landing after the gap.
            m_pos = m_capacity;
            return;
        }
        m_out[m_pos] = uint8_t(v >> 24);
        m_out[m_pos + 1] = uint8_t(v >> 16);
        m_out[m_pos + 2] = uint8_t(v >> 8);
        m_out[m_pos + 3] = uint8_t(v);
        m_pos += 4;
    }
    void storeByte(uint8_t v)
    {
        if (m_pos >= m_capacity) {
            m_full = true;
            return;
        }
        m_out[m_pos++] = v;
    }

    uint8_t* m_out;
    size_t m_capacity;
    size_t m_pos = 0;
    uint64_t m_acc = 0;
    int m_n = 0;
    bool m_full = false;
};

class PageEncoder {
public:
    PageEncoder(const EncodeParams& p, std::span<uint8_t> out)
        : m_writer(out), m_width(p.width), m_ref(size_t(p.width) + 2), m_cur(size_t(p.width) + 2)
    {
    }

    // A terminating code is written even when nothing remains, because it is what ends a run. A
    // run of 5200 goes out as 2560, 2560, 64 and 16; one of 64 as make-up 64 and terminating 0.
    void putRun(int colour, uint32_t run)
    {
        // Runs beyond 2623 repeat the longest make-up code (T.4 section 4.1.1).
        while (run >= 2624) {
            const Emit& m = kEncode.makeUp[colour][40];
            m_writer.put(m.bits, m.length);
            run -= 2560;
        }
        if (run >= 64) {
            const Emit& m = kEncode.makeUp[colour][run >> 6];
            m_writer.put(m.bits, m.length);
            run &= 63;
        }
        const Emit& t = kEncode.terminating[colour][run];
        m_writer.put(t.bits, t.length);
    }

    void loadRow(const uint8_t* row) { m_curCount = findChanges(row, m_width, m_cur.data()); }
    void endRow()
    {
        // Swapping reuses both buffers without allocating; the old reference is overwritten by the
        // next loadRow.
        std::swap(m_ref, m_cur);
        m_refCount = m_curCount;
    }

    void encode1D()
    {
        uint32_t pos = 0;
        int colour = 0;
        for (size_t i = 0; i < m_curCount; ++i) {
            // Rows start with a white run, so a row whose first pixel is black has a change at 0
            // and gets a white run of length 0.
            putRun(colour, m_cur[i] - pos);
            pos = m_cur[i];
            colour ^= 1;
        }
        putRun(colour, m_width - pos);
    }

    // T.4 section 4.2.1.3.4, the coding procedure of the two-dimensional coding.
    void encode2D()
    {
        const uint32_t* ref = m_ref.data();
        const uint32_t* cur = m_cur.data();
        const size_t m = m_refCount;
        const size_t n = m_curCount;
        const int32_t width = int32_t(m_width);
        // Starting left of the first pixel lets a reference change at position 0 qualify as b1,
        // which must lie strictly right of a0.
        int32_t a0 = -1;
        int colour = 0;
        size_t i = 0;
        size_t j = 0;
        while (a0 < width) {
            const auto [b1, b2] = findB1B2(ref, m, a0, colour, width, i);
            const int32_t a1 = j < n ? int32_t(cur[j]) : width;
            // Pass mode: the colour and j stay as they are, since a1 is still ahead. With
            // reference changes 10 and 14, a blank current row and width 100, this moves a0 to 14;
            // b1 and a1 are then both 100 and a V0 code ends the row.
            if (b2 < a1) {
                m_writer.put(0x1, 4);
                a0 = b2;
                continue;
            }
            const int32_t d = a1 - b1;
            if (d >= -3 && d <= 3) {
                // Indexed by a1 - b1 + 3, from three pixels left of b1 to three right.
                static constexpr Emit kVertical[7] = {{0x02, 7}, {0x02, 6}, {0x2, 3}, {0x1, 1},
                                                      {0x3, 3}, {0x03, 6}, {0x03, 7}};
                const Emit& v = kVertical[d + 3];
                m_writer.put(v.bits, v.length);
                a0 = a1;
                colour ^= 1;
                ++j;
                continue;
            }
            const int32_t a2 = j + 1 < n ? int32_t(cur[j + 1]) : width;
            // The first run is counted from pixel 0, not from the imaginary position -1.
            const int32_t start = a0 < 0 ? 0 : a0;
            m_writer.put(0x1, 3);
            putRun(colour, uint32_t(a1 - start));
            putRun(colour ^ 1, uint32_t(a2 - a1));
            a0 = a2;
            // Two changes were consumed, so the colour is the same again. j may pass n here, but
            // a0 is then the width and the loop ends.
            j += 2;
        }
    }

    BitWriter& writer() { return m_writer; }

private:
    BitWriter m_writer;
    uint32_t m_width;
    std::vector<uint32_t> m_ref;
    std::vector<uint32_t> m_cur;
    // Zero before the first row, which makes its reference an all-white line.
    size_t m_refCount = 0;
    size_t m_curCount = 0;
};

} // namespace

// `written` is set only on success; on kOutputFull it stays 0 although `out` may already hold part
// of the page.
Status encode(const EncodeParams& p, std::span<const uint8_t> source, std::span<uint8_t> out, size_t& written)
{
    written = 0;
    if (p.mode != Mode::Mh && p.mode != Mode::Mr && p.mode != Mode::Mmr)
        return kBadParameter;
    if (p.mode == Mode::Mr && p.k < 1)
        return kBadParameter;
    if (p.width == 0 || p.height == 0 || p.width > (1u << 24))
        return kBadParameter;
    const size_t rowBytes = (size_t(p.width) + 7) / 8;
    // The last row needs only rowBytes, not a full stride. Dividing avoids overflow in stride *
    // height: with rowBytes 2, stride 4 and height 3, 10 bytes pass (8 / 4 = 2) and 9 fail (7 / 4
    // = 1).
    if (p.stride < rowBytes || source.size() < rowBytes || (source.size() - rowBytes) / p.stride < p.height - 1)
        return kBadParameter;

    try {
        PageEncoder enc(p, out);
        BitWriter& w = enc.writer();
        for (uint32_t y = 0; y < p.height; ++y) {
            enc.loadRow(source.data() + size_t(y) * p.stride);
            switch (p.mode) {
            case Mode::Mh:
                w.fillBeforeEol();
                w.put(kEolBits, kEolLength);
                enc.encode1D();
                break;
            case Mode::Mr: {
                // Row 0 is always one-dimensional; with k = 4 so are rows 4, 8 and so on. The tag
                // bit after the EOL tells the decoder which coding follows.
                const bool oneD = y % uint32_t(p.k) == 0;
                w.fillBeforeEol();
                w.put(kEolBits, kEolLength);
                w.put(oneD ? 1 : 0, 1);
                if (oneD)
                    enc.encode1D();
                else
                    enc.encode2D();
                break;
            }
            default:
                enc.encode2D();
                break;
            }
            enc.endRow();
            if (w.full())
                return kOutputFull;
        }
        // RTC (six EOLs) after a T.4 page, EOFB (two) after a T.6 page.
        const int eols = p.mode == Mode::Mmr ? 2 : 6;
        for (int e = 0; e < eols; ++e) {
            // In MR each EOL of the RTC carries the tag bit 1, making 13 bits.
            if (p.mode == Mode::Mr)
                w.put((kEolBits << 1) | 1, kEolLength + 1);
            else
                w.put(kEolBits, kEolLength);
        }
        w.flush();
        // Checked again because the closing codes and the flushed tail can overflow after the last
        // row's check.
        if (w.full())
            return kOutputFull;
        written = w.bytes();
        return kOk;
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
}

} // namespace kv::fax
