#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/family/Q7RMTPRS/faxrow.h"
#include "imaging/family/Q7RMTPRS/faxtables.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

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
    // What the decoding of codes changes: the bits at hand, their count and the next byte. A
    // row's loop keeps it in locals of its own, the rest of the reader staying in memory.
    struct Window {
        uint64_t acc = 0;
        int n = 0;
        const uint8_t* p = nullptr;

        uint32_t peek(int k) const { return uint32_t(acc >> (64 - k)); }
        void skip(int k)
        {
            acc <<= k;
            n -= k;
        }
    };

    explicit BitReader(std::span<const uint8_t> data)
        : m_begin(data.data()), m_end(data.data() + data.size()), m_totalBits(uint64_t(data.size()) * 8)
    {
        m_w.p = data.data();
        refill(m_w);
    }

    Window window() const { return m_w; }
    void resume(const Window& w) { m_w = w; }

    // At least 32 bits in the window afterwards.
    void ensure(Window& w)
    {
        if (w.n < 32)
            refill(w);
    }
    void ensure() { ensure(m_w); }
    uint32_t peek(int k) const { return m_w.peek(k); }
    void skip(int k) { m_w.skip(k); }
    void alignToByte() { skip(m_w.n & 7); }
    uint64_t consumedBits() const { return uint64_t(m_w.p - m_begin + m_pad) * 8 - uint64_t(m_w.n); }
    bool overrun() const { return consumedBits() > m_totalBits; }

    // True when no set bit is left in the input: a code that fails there is a stream cut short.
    bool restIsZero() const
    {
        if (m_w.n > 0 && (m_w.acc >> (64 - m_w.n)) != 0)
            return false;
        for (const uint8_t* q = m_w.p; q < m_end; ++q)
            if (*q)
                return false;
        return true;
    }

private:
    void refill(Window& w)
    {
        if (m_end - w.p >= 8) {
            // Whole-word refill; bits loaded beyond the counted ones are the stream's next bits,
            // so loading them again later ORs identical values.
            uint64_t v;
            std::memcpy(&v, w.p, 8);
            v = __builtin_bswap64(v);
            w.acc |= v >> w.n;
            const int take = (63 - w.n) >> 3;
            w.p += take;
            w.n += take * 8;
            return;
        }
        while (w.n <= 56) {
            uint64_t b = 0;
            if (w.p < m_end)
                b = *w.p++;
            else
                ++m_pad;
            w.acc |= b << (56 - w.n);
            w.n += 8;
        }
    }

    Window m_w;
    const uint8_t* m_begin;
    const uint8_t* m_end;
    uint64_t m_totalBits;
    size_t m_pad = 0;
};

enum class RowEnd { Done, EndOfData, Error };

class PageDecoder {
public:
    PageDecoder(const DecodeParams& p, std::span<const uint8_t> data)
        : m_bits(data), m_mode(p.mode), m_width(int32_t(p.width)), m_height(p.height),
          m_refRow(size_t(p.width) + kSentinels + 1, kBefore), m_curRow(size_t(p.width) + kSentinels + 1, kBefore),
          m_ref(m_refRow.data() + 1), m_cur(m_curRow.data() + 1)
    {
    }

    // Calls sink(rowIndex, changes, count, repeated) for every row, top row first; `repeated`
    // says the row was coded as a copy of the row before it (the white row before the first).
    template <class Sink>
    Status run(Sink&& sink)
    {
        m_refCount = 0;
        std::fill_n(m_ref, kSentinels, uint32_t(m_width));
        for (uint32_t y = 0; y < m_height; ++y) {
            const Status s = decodeRow();
            if (s != kOk)
                return s;
            sink(y, static_cast<const uint32_t*>(m_cur), m_curCount, m_repeated);
            // The row's end stands after its last changing element as often as the next row's
            // b1 and b2 may look past it: b1 may be the first or the second entry past the
            // elements, and the search for it looks at the entry two on.
            std::fill_n(m_cur + m_curCount, kSentinels, uint32_t(m_width));
            std::swap(m_ref, m_cur);
            m_refCount = m_curCount;
        }
        return kOk;
    }

    uint64_t consumedBits() const { return m_bits.consumedBits(); }

private:
    // Entries past a row's changing elements holding the row width; a row of width pixels has
    // at most width changing elements. A row being decoded may hold one more for a moment, a
    // change at the row end, dropped when the row is done.
    static constexpr size_t kSentinels = 4;
    // The entry before every row, equal to no changing element.
    static constexpr uint32_t kBefore = ~uint32_t(0);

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
    int32_t readRun(int colour)
    {
        BitReader::Window w = m_bits.window();
        const int32_t run = readRun(w, colour);
        m_bits.resume(w);
        return run;
    }
    int32_t readRun(BitReader::Window& bits, int colour)
    {
        const auto& shortTable = colour == 0 ? kWhiteShort.entries : kBlackShort.entries;
        const auto& longTable = colour == 0 ? kWhiteLong.entries : kBlackLong.entries;
        int32_t run = 0;
        for (;;) {
            m_bits.ensure(bits);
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
        const uint32_t* ref = m_ref;
        const size_t m = m_refCount;
        // A row that repeats its reference row is m + 1 V0 codes (a single 1 bit each: one per
        // changing element and one for the row end), the commonest row of a page's margins,
        // rules and blank stretches; such a row is taken at once. Bits read past the input's
        // end are zeros, so they never make one.
        if (m < 32) {
            m_bits.ensure();
            if (std::countl_one(m_bits.peek(32)) > int(m)) {
                m_bits.skip(int(m) + 1);
                std::copy_n(ref, m, m_cur);
                m_curCount = m;
                m_repeated = true;
                return RowEnd::Done;
            }
        }
        const int32_t width = m_width;
        uint32_t* const cur = m_cur;
        // The reader's window and the row being built are worked on in plain locals whose
        // address is never taken, so that the loop keeps them in registers (the changing
        // elements stored meanwhile could otherwise alias them); what needs the reader itself
        // (a refill, a run of make-up codes, the row's end) goes through a Window made of them.
        const BitReader::Window start = m_bits.window();
        uint64_t acc = start.acc;
        int avail = start.n;
        const uint8_t* next = start.p;
        auto window = [&] {
            BitReader::Window w;
            w.acc = acc;
            w.n = avail;
            w.p = next;
            return w;
        };
        auto take = [&](const BitReader::Window& w) {
            acc = w.acc;
            avail = w.n;
            next = w.p;
        };
        auto peek = [&](int k) { return uint32_t(acc >> (64 - k)); };
        auto skip = [&](int k) {
            acc <<= k;
            avail -= k;
        };
        uint32_t* out = cur + m_curCount; // where the next changing element goes
        auto finish = [&](RowEnd end) {
            // A change at the row end is no changing element.
            if (out[-1] == uint32_t(width))
                --out;
            m_bits.resume(window());
            m_curCount = size_t(out - cur);
            return end;
        };
        // Zero-length runs cancel the change before them, keeping the list strictly rising with
        // even entries turning black and odd ones white. x is at most the row width; the entry
        // before the row (kBefore) equals none, so the first change needs no test of its own.
        auto add = [&](int32_t x) {
            const bool cancels = out[-1] == uint32_t(x);
            *out = uint32_t(x);
            out += cancels ? -1 : 1;
        };
        // A run of horizontal mode: most are one terminating code, found in one look-up; the
        // rest (make-up codes, long black codes, invalid codes) are read code by code.
        auto horizontalRun = [&](int colour) -> int32_t {
            const auto& table = colour == 0 ? kWhiteShort.entries : kBlackShort.entries;
            const uint32_t e = table[peek(kShortBits)];
            if (entryKind(e) != kRunTerminating) {
                BitReader::Window w = window();
                const int32_t run = readRun(w, colour);
                take(w);
                return run;
            }
            skip(entryLength(e));
            const int32_t run = int32_t(entryRun(e));
            if (run > width) {
                m_rangeError = true;
                return -1;
            }
            return run;
        };
        // a0 of T.4 4.2.1.3.1: -1 at the row start (the imaginary pixel before the row), then
        // where the last code took it; the next run starts there, at 0 at the row start. b1 is
        // the first changing element of the reference row right of a0 whose index parity is
        // a0's colour (even entries turn black), b2 the one after it.
        int32_t a0 = -1;
        // a0's colour is the parity of the changes so far: each turns the colour, a cancelled
        // one turns it back. `b` points at b1, kept as a0 moves right: an element of the same
        // parity is two entries on, and when the colour turns the candidate is the entry after
        // b1 or, when a0 lies left of b1, the entry before it (the step table's steps). The
        // sentinels after the row hold the row width, right of every a0 inside the row, so the
        // search stops on them and b never passes ref + m + 1.
        const uint32_t* b = ref;
        while (a0 < width) {
            // b1 is mostly the candidate or the element of its parity after it (after a VL code,
            // or a VR code over a short run of the reference row): the first step is taken
            // without a branch, which on a page of short runs would go either way at random.
            b += 2 * int(int32_t(b[0]) <= a0);
            while (int32_t(*b) <= a0)
                b += 2;

            // At least 32 bits at hand: the longest code of the loop (horizontal mode with two
            // terminating codes of the short tables) is 3 + 9 + 9 bits.
            if (avail < 32) {
                BitReader::Window w = window();
                m_bits.ensure(w);
                take(w);
            }
            const TwoDEntry& e = kSteps.entries[peek(7)];
            const TwoDStep step = e.step;
            if (step == kStepV0Run) {
                // V0 codes in a row (one 1 bit each) take the reference row's elements from b1
                // on as they stand: each lies right of the one before and inside the row, and
                // the next b1 is the element after it. The row end (the sentinels) is left to
                // the code by code path.
                const size_t at = size_t(b - ref);
                const size_t left = m > at ? m - at : 0;
                const size_t k = std::min(size_t(std::countl_one(peek(32))), left);
                if (k > 1) {
                    skip(int(k));
                    for (const uint32_t* const end = b + k; b < end;)
                        *out++ = *b++;
                    a0 = int32_t(b[-1]);
                    continue;
                }
            }
            if (step <= kStepV0Run) {
                // The vertical modes and pass mode, most of a page's codes, without a branch on
                // which: a1 = b1 + offset becomes a changing element and the candidate for the
                // next b1 is the entry after or before b1 (the colour turns); pass mode takes a0
                // to b2, where no colour changes, and the candidate is two entries on.
                skip(e.length);
                const uint32_t changes = e.changes;
                const int32_t x = int32_t(b[e.from]) + e.offset;
                if (uint32_t(x - a0 - 1) < uint32_t(width - a0)) {
                    // a0 < x <= width: right of every change so far, so it cancels none. b2
                    // always lies there.
                    *out = uint32_t(x);
                    out += changes;
                    b += e.advance;
                    a0 = x;
                    continue;
                }
                // A vertical code: a1 on a0 cancels the change there, if there is one; at the
                // row start a1 lies in the row. Only a VL code comes here (a1 left of b1), so the
                // candidate is the entry before b1.
                if (x != a0 || a0 < 0) {
                    m_rangeError = true;
                    return finish(RowEnd::Error);
                }
                add(x);
                --b;
                continue;
            }
            if (step == kStepHorizontal) {
                skip(3);
                const int32_t from = std::max(a0, 0);
                const int colour = int((out - cur) & 1);
                // Most pairs of runs in one look-up; a pair that reaches past the row end is
                // left to the run by run path, which finds the fault where the stream has it.
                const uint32_t pair = kPairs.entries[(size_t(colour) << kPairBits) | peek(kPairBits)];
                int32_t a1 = from + int32_t(pair & 63);
                int32_t a2 = a1 + int32_t((pair >> 6) & 63);
                if (pair != 0 && a2 <= width) {
                    skip(int(pair >> 12));
                } else {
                    const int32_t r1 = horizontalRun(colour);
                    if (r1 < 0)
                        return finish(RowEnd::Error);
                    const int32_t r2 = horizontalRun(colour ^ 1);
                    if (r2 < 0)
                        return finish(RowEnd::Error);
                    a1 = from + r1;
                    a2 = a1 + r2;
                    if (a2 > width) {
                        m_rangeError = true;
                        return finish(RowEnd::Error);
                    }
                }
                if (a1 > from && a2 > a1) {
                    // Both right of every change so far.
                    out[0] = uint32_t(a1);
                    out[1] = uint32_t(a2);
                    out += 2;
                } else {
                    add(a1);
                    add(a2);
                }
                a0 = a2;
                continue;
            }
            // EOFB (two EOLs) ends a T.6 page; an EOL at the start of a row is how a truncated
            // MMR or MR page usually shows. The extension is not supported.
            if (a0 < 0 && peek(12) == kEolBits)
                return finish(RowEnd::EndOfData);
            return finish(RowEnd::Error);
        }
        return finish(RowEnd::Done);
    }

    BitReader m_bits;
    Mode m_mode;
    int32_t m_width;
    uint32_t m_height;
    // The reference row and the row being decoded, each after its kBefore entry.
    std::vector<uint32_t> m_refRow;
    std::vector<uint32_t> m_curRow;
    uint32_t* m_ref;
    uint32_t* m_cur;
    size_t m_refCount = 0;
    size_t m_curCount = 0;
    bool m_rangeError = false; // a run or changing element beyond the line, as opposed to a bad code
    bool m_repeated = false;   // the row just decoded was coded as a copy of its reference row
};

#if defined(__x86_64__)
// Whether the processor has 32-byte registers (AVX2).
bool wideRegisters()
{
    static const bool wide = __builtin_cpu_supports("avx2");
    return wide;
}

// greyFromSums (below) eight blocks at a time in 32-byte registers, from block x on while eight
// are left; `covered` holds the steps of the blocks before x and receives those of the blocks
// done. Returns the first block not done.
__attribute__((target("avx2"))) uint32_t greyFromSumsWide(uint32_t* sum, uint32_t x, uint32_t to, int shift,
                                                          uint8_t* out, int32_t& covered)
{
    const __m128i by = _mm_cvtsi32_si128(shift);
    const __m256i lastLane = _mm256_set1_epi32(7);
    __m256i carried = _mm256_set1_epi32(covered); // the steps of every block so far, in all lanes
    for (; x + 8 <= to; x += 8) {
        auto* at = reinterpret_cast<__m256i*>(sum + x);
        const __m256i v = _mm256_loadu_si256(at);
        _mm256_storeu_si256(at, _mm256_setzero_si256());
        const __m256i share = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
        const __m256i step = _mm256_srai_epi32(_mm256_sub_epi32(v, share), 16);
        // Steps summed across the eight lanes, each lane's own included: across the four lanes
        // of each half, then the low half's sum added to every lane of the high half.
        __m256i upTo = _mm256_add_epi32(step, _mm256_slli_si256(step, 4));
        upTo = _mm256_add_epi32(upTo, _mm256_slli_si256(upTo, 8));
        upTo = _mm256_add_epi32(upTo, _mm256_shuffle_epi32(_mm256_permute2x128_si256(upTo, upTo, 0x08), 0xFF));
        const __m256i count = _mm256_add_epi32(_mm256_add_epi32(share, _mm256_sub_epi32(upTo, step)), carried);
        carried = _mm256_add_epi32(carried, _mm256_permutevar8x32_epi32(upTo, lastLane));
        const __m256i grey = _mm256_srl_epi32(_mm256_sub_epi32(_mm256_slli_epi32(count, 8), count), by);
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(grey), _mm256_extracti128_si256(grey, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    covered = _mm_cvtsi128_si32(_mm256_castsi256_si128(carried));
    return x;
}
#endif

// Block sums of the reduced decoding to grey: the word of block k holds the signed sum of the
// shares of block k in its low 16 bits and the signed sum of the steps to the blocks right of it
// in the high 16. A block's black pixel count is its share plus the steps of the blocks left of
// it, its grey count * 255 >> shift. The rows' runs rise and do not overlap, so every count lies
// within 0 .. 1 << shift; the byte taken of it is that count's grey. Blocks from..to - 1 are
// done, left of `from` nothing is black; their words are cleared for the next block of rows.
// Returns the steps of those blocks: the count of every block right of them.
int32_t greyFromSums(uint32_t* sum, uint32_t from, uint32_t to, int shift, uint8_t* out)
{
    uint32_t x = from;
    int32_t covered = 0;
#if defined(__x86_64__)
    if (wideRegisters())
        x = greyFromSumsWide(sum, x, to, shift, out, covered);
#endif
#if defined(__SSE2__)
    const __m128i by = _mm_cvtsi32_si128(shift);
    __m128i carried = _mm_set1_epi32(covered); // the steps of every block so far, in all four lanes
    for (; x + 8 <= to; x += 8) {
        __m128i grey[2];
        for (int half = 0; half < 2; ++half) {
            auto* at = reinterpret_cast<__m128i*>(sum + x + 4 * half);
            const __m128i v = _mm_loadu_si128(at);
            _mm_storeu_si128(at, _mm_setzero_si128());
            const __m128i share = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16);
            const __m128i step = _mm_srai_epi32(_mm_sub_epi32(v, share), 16);
            // Steps summed across the four lanes, each lane's own included.
            __m128i upTo = _mm_add_epi32(step, _mm_slli_si128(step, 4));
            upTo = _mm_add_epi32(upTo, _mm_slli_si128(upTo, 8));
            const __m128i count = _mm_add_epi32(_mm_add_epi32(share, _mm_sub_epi32(upTo, step)), carried);
            carried = _mm_add_epi32(carried, _mm_shuffle_epi32(upTo, 0xFF));
            grey[half] = _mm_srl_epi32(_mm_sub_epi32(_mm_slli_epi32(count, 8), count), by);
        }
        const __m128i words = _mm_packs_epi32(grey[0], grey[1]);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(words, words));
    }
    covered = _mm_cvtsi128_si32(carried);
#endif
    for (; x < to; ++x) {
        const uint32_t v = sum[x];
        const int32_t share = int16_t(uint16_t(v));
        const int32_t step = int32_t(v - uint32_t(share)) >> 16;
        sum[x] = 0;
        out[x] = uint8_t((uint32_t(share + covered) * 255u) >> shift);
        covered += step;
    }
    return covered;
}

// Adds a row's changes to the block sums of the reduced decoding (see decodeReduced).
void addChanges(uint32_t* sum, const uint32_t* changes, size_t count, int level)
{
    const uint32_t factor = 1u << level;
    const uint32_t within = factor - 1;
    const uint32_t turnBlack = (factor << 16) + factor;
    size_t i = 0;
    // Two runs at a time: a page of short runs has hundreds in a row, and the loop's own
    // counting is a good part of what one run costs.
    for (; i + 3 < count; i += 4) {
        const uint32_t a = changes[i];
        const uint32_t b = changes[i + 1];
        const uint32_t c = changes[i + 2];
        const uint32_t d = changes[i + 3];
        sum[a >> level] += turnBlack - (a & within);
        sum[b >> level] -= turnBlack - (b & within);
        sum[c >> level] += turnBlack - (c & within);
        sum[d >> level] -= turnBlack - (d & within);
    }
    for (; i + 1 < count; i += 2) {
        const uint32_t a = changes[i];
        const uint32_t b = changes[i + 1];
        sum[a >> level] += turnBlack - (a & within);
        sum[b >> level] -= turnBlack - (b & within);
    }
    // A last black run reaches the row end.
    if (i < count)
        sum[changes[i] >> level] += turnBlack - (changes[i] & within);
}

#if defined(__x86_64__)
// addChanges with 32-byte registers: the blocks and the signed additions of eight changes at a
// time into `blockOf` and `addend` (room for count entries each), then the additions one by one,
// which wait for nothing but the additions to the same block before them.
__attribute__((target("avx2"))) void addChangesWide(uint32_t* sum, const uint32_t* changes, size_t count, int level,
                                                    uint32_t* blockOf, uint32_t* addend)
{
    const uint32_t factor = 1u << level;
    const uint32_t within = factor - 1;
    const uint32_t turnBlack = (factor << 16) + factor;
    const __m256i within8 = _mm256_set1_epi32(int(within));
    const __m256i turnBlack8 = _mm256_set1_epi32(int(turnBlack));
    const __m256i whiteLanes = _mm256_set_epi32(-1, 0, -1, 0, -1, 0, -1, 0); // odd entries turn white
    const __m128i by = _mm_cvtsi32_si128(level);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(changes + i));
        const __m256i share = _mm256_sub_epi32(turnBlack8, _mm256_and_si256(c, within8));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(blockOf + i), _mm256_srl_epi32(c, by));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(addend + i),
                            _mm256_sub_epi32(_mm256_xor_si256(share, whiteLanes), whiteLanes));
    }
    for (; i < count; ++i) {
        const uint32_t share = turnBlack - (changes[i] & within);
        blockOf[i] = changes[i] >> level;
        addend[i] = i & 1 ? 0u - share : share;
    }
    i = 0;
    for (; i + 3 < count; i += 4) {
        sum[blockOf[i]] += addend[i];
        sum[blockOf[i + 1]] += addend[i + 1];
        sum[blockOf[i + 2]] += addend[i + 2];
        sum[blockOf[i + 3]] += addend[i + 3];
    }
    for (; i < count; ++i)
        sum[blockOf[i]] += addend[i];
}
#endif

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
        // elements alone (no row is drawn). A change at x in block k = x >> level turning black
        // adds its share of block k, factor - (x mod factor), to the count of block k and a
        // whole block's worth, factor, to the count of every block right of k; a change turning
        // white takes the same off. Both parts go into one word per block, the share in the
        // low 16 bits and the step to the blocks right of it in the high 16 (BlockSums), so a
        // change costs one addition whatever the runs' lengths and without a branch; the steps
        // are summed across the row once per block of rows. A change right of the last whole
        // block only touches the words past it, which are never read: such pixels are left out.
        const size_t blocks = size_t((params.width - 1) >> level) + 1;
        std::vector<uint32_t> sums(blocks);
#if defined(__x86_64__)
        const bool wide = wideRegisters();
        std::vector<uint32_t> blockOf(wide ? size_t(params.width) : 0);
        std::vector<uint32_t> addend(blockOf.size());
#endif
        const uint32_t within = factor - 1;
        const bool bottomUp = params.order == RowOrder::BottomUp;
        PageDecoder decoder(params, data);
        // The blocks the changes of the current block of rows lie in, first to last: left of
        // them every block is white, right of them every block has the count the steps left.
        uint32_t first = uint32_t(blocks);
        uint32_t last = 0;
        const Status s = decoder.run([&](uint32_t y, const uint32_t* changes, size_t count, bool) {
            const uint32_t outY = y >> level;
            if (outY >= outHeight)
                return;
            uint32_t* sum = sums.data();
            if (count > 0) {
                first = std::min(first, changes[0] >> level);
                last = std::max(last, changes[count - 1] >> level);
            }
#if defined(__x86_64__)
            if (wide)
                addChangesWide(sum, changes, count, level, blockOf.data(), addend.data());
            else
#endif
                addChanges(sum, changes, count, level);
            if ((y & within) == within) {
                const size_t at = bottomUp ? size_t(outHeight - 1 - outY) : size_t(outY);
                uint8_t* out = dest.data() + at * stride;
                if (first > last) {
                    std::memset(out, 0, stride);
                    return;
                }
                const uint32_t from = std::min(first, outWidth);
                const uint32_t to = std::min(last + 1, outWidth);
                std::memset(out, 0, from);
                const int32_t rest = greyFromSums(sum, from, to, 2 * level, out);
                std::memset(out + to, uint8_t((uint32_t(rest) * 255u) >> (2 * level)), outWidth - to);
                std::memset(out + outWidth, 0, stride - outWidth);
                // The words past the last whole block, where changes right of it went.
                if (last >= to)
                    std::fill(sum + to, sum + last + 1, 0u);
                first = uint32_t(blocks);
                last = 0;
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
