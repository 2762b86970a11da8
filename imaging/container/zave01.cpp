/*
 * Codes 24-bit images, stored blue, green, red and bottom row first, as a JPEG-style stream of
 * separately coded 64 x 64 tiles, and decodes them again. A table of tile offsets travels in
 * comment segments of the header, so each tile can be found and decoded alone. The encoder takes
 * rows from the top, gathers them into a band one tile high and codes the band when it is full or
 * the image ends; its header is written last, because only then are the offsets final. Decoding
 * runs the other way: the first bytes give the header length, the whole header is parsed and
 * checked, and a tile decoder then turns each tile's bytes into pixels. The tile decoder relies on
 * those header checks for its table selections and tile bounds.
 */
#include "imaging/container/zave01.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace kv::zave {
namespace {

// ITU-T T.81 Annex K, Table K.1 (luminance) and K.2 (chrominance), each value halved and rounded
// down: the base tables of the coder, natural order.
constexpr uint16_t kBaseLuma[64] = {
    8,  5,  5,  8,  12, 20, 25, 30, //
    6,  6,  7,  9,  13, 29, 30, 27, //
    7,  6,  8,  12, 20, 28, 34, 28, //
    7,  8,  11, 14, 25, 43, 40, 31, //
    9,  11, 18, 28, 34, 54, 51, 38, //
    12, 17, 27, 32, 40, 52, 56, 46, //
    24, 32, 39, 43, 51, 60, 60, 50, //
    36, 46, 47, 49, 56, 50, 51, 49,
};
constexpr uint16_t kBaseChroma[64] = {
    8,  9,  12, 23, 49, 49, 49, 49, //
    9,  10, 13, 33, 49, 49, 49, 49, //
    12, 13, 28, 49, 49, 49, 49, 49, //
    23, 33, 49, 49, 49, 49, 49, 49, //
    49, 49, 49, 49, 49, 49, 49, 49, //
    49, 49, 49, 49, 49, 49, 49, 49, //
    49, 49, 49, 49, 49, 49, 49, 49, //
    49, 49, 49, 49, 49, 49, 49, 49,
};

// T.81 Figure A.6: natural index of each zigzag position (with 16 spare entries so that a
// damaged run cannot index past the table).
constexpr uint8_t kZigzag[64 + 16] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  //
    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, //
    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51, //
    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63, //
    63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63,
};

// T.81 Annex K, Tables K.3 to K.6: code-length counts and symbols.
constexpr uint8_t kDcLumaBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
constexpr uint8_t kDcLumaVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kDcChromaBits[16] = {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
constexpr uint8_t kDcChromaVals[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr uint8_t kAcLumaBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
constexpr uint8_t kAcLumaVals[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07,
    0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0,
    0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
    0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49,
    0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69,
    0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89,
    0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7,
    0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5,
    0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};
constexpr uint8_t kAcChromaBits[16] = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
constexpr uint8_t kAcChromaVals[162] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71,
    0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0,
    0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
    0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48,
    0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
    0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
    0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5,
    0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8,
    0xf9, 0xfa,
};

// DCT constants scaled by 4096.
constexpr int32_t kC2 = 2217; // 0.541196100
constexpr int32_t kC6 = 5352; // 1.306562965
// Example: sqrt2 * cos(pi / 16) = 1.38704, times 4096 is 5681.3, stored as 5681. Both transforms
// share these constants, so their products are shifted back by 12 bits.
constexpr int32_t kS1 = 5681; // sqrt2 * cos(k pi / 16), k = 1, 3, 5, 7
constexpr int32_t kS3 = 4816;
constexpr int32_t kS5 = 3218;
constexpr int32_t kS7 = 1130;

// Writes big-endian, as JPEG segment lengths are, and moves the caller's pointer past the two
// bytes. The tile table is little-endian and does not go through here.
void put16(uint8_t*& p, uint32_t v)
{
    *p++ = uint8_t(v >> 8);
    *p++ = uint8_t(v);
}

uint32_t get16(const uint8_t* p) { return (uint32_t(p[0]) << 8) | p[1]; }
uint32_t getLe32(const uint8_t* p)
{
    // Each byte is widened before its shift; as a plain int, p[3] << 24 could reach the sign bit.
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// SOI and a 16-byte APP0 segment. readHeaderLength() demands all 20 bytes exactly, while
// parseHeader() checks the tag, the byte after it and an upper limit of 2 on the next, so a change
// here affects both.
constexpr uint8_t kIdentification[20] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'K', 'P', 'E', 'G',
                                         0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};

// ---------------------------------------------------------------------------------------------
// Coding

struct HuffCode {
    // Both arrays are indexed by symbol, not by code; a size of 0 marks a symbol that has no code.
    uint16_t code[256];
    uint8_t size[256];
};

// Assigns canonical codes: consecutive values within a length, then a doubling for the next
// length. With kDcLumaBits, symbol 0 gets 00, the counter goes from 1 to 2, symbols 1 to 5 get 010
// to 110, and 7 doubles to 14, so symbol 6 gets 1110. buildDecoder() must count in the same way or
// the two sides disagree.
HuffCode buildCodes(const uint8_t* bits, const uint8_t* vals)
{
    HuffCode h{};
    uint32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        for (int i = 0; i < bits[len - 1]; ++i, ++k) {
            h.code[vals[k]] = uint16_t(code);
            h.size[vals[k]] = uint8_t(len);
            ++code;
        }
        code <<= 1;
    }
    return h;
}

// The tables are built on the first call and then shared, so the returned references stay valid
// for later use. Component 0 selects luminance and every other value chrominance.
const HuffCode& dcCodes(int c)
{
    static const HuffCode luma = buildCodes(kDcLumaBits, kDcLumaVals);
    static const HuffCode chroma = buildCodes(kDcChromaBits, kDcChromaVals);
    return c == 0 ? luma : chroma;
}
const HuffCode& acCodes(int c)
{
    static const HuffCode luma = buildCodes(kAcLumaBits, kAcLumaVals);
    static const HuffCode chroma = buildCodes(kAcChromaBits, kAcChromaVals);
    return c == 0 ? luma : chroma;
}

// Packs bits most significant first into a caller's area large enough for a whole tile
// (kMaxTileBytes), stuffing a zero byte after every 0xFF.
class BitWriter {
public:
    // Borrows the area and never checks how much room is left, so the caller must size it for the
    // largest tile, stuffed bytes included.
    explicit BitWriter(uint8_t* out) : m_start(out), m_p(out) {}
    // Adds the low count bits of bits, which must have nothing set above them because they are
    // ORed in. At most 31 bits are pending on entry, so a count of up to 32 fits the 64-bit
    // accumulator. Example: 30 pending and 5 new make 35; the oldest 32 go out as a word and 3
    // stay.
    void put(uint32_t bits, int count)
    {
        // Bits already written are not cleared from the accumulator; they move up and out, and the
        // narrowing casts on output drop them.
        m_acc = (m_acc << count) | bits;
        m_count += count;
        if (m_count >= 32) {
            m_count -= 32;
            const uint32_t word = uint32_t(m_acc >> m_count);
            // Fast path: no byte of the word is 0xFF (no byte of its complement is zero).
            const uint32_t inv = ~word;
            // Subtracting 1 from a zero byte borrows into its top bit, and ~inv keeps only bytes
            // whose top bit was clear before. A word byte of 0xFF is 0x00 in inv and so sets its
            // 0x80 flag.
            if (((inv - 0x01010101u) & ~inv & 0x80808080u) == 0) {
                m_p[0] = uint8_t(word >> 24);
                m_p[1] = uint8_t(word >> 16);
                m_p[2] = uint8_t(word >> 8);
                m_p[3] = uint8_t(word);
                m_p += 4;
            } else {
                // At least one byte needs stuffing, so the word goes out byte by byte through
                // emit(), highest byte first.
                for (int s = 24; s >= 0; s -= 8)
                    emit(uint8_t(word >> s));
            }
        }
    }
    // The tile ends on a byte boundary, padded with zero bits.
    void flush()
    {
        // Up to 31 bits can be pending here. With 11 pending, one whole byte goes out and the last
        // 3 bits are shifted left by 5 to fill the top of a final byte.
        while (m_count >= 8) {
            m_count -= 8;
            emit(uint8_t(m_acc >> m_count));
        }
        if (m_count > 0)
            emit(uint8_t(m_acc << (8 - m_count)));
        m_count = 0;
        m_acc = 0;
    }
    // Counts only bytes already written out, so it gives the tile's length only after flush().
    size_t size() const { return size_t(m_p - m_start); }

private:
    void emit(uint8_t b)
    {
        *m_p++ = b;
        // The zero marks the 0xFF as data; otherwise a reader would take it for the start of a
        // marker. BitReader::fill() removes it again.
        if (b == 0xFF)
            *m_p++ = 0x00;
    }
    uint8_t* m_start;
    uint8_t* m_p;
    uint64_t m_acc = 0;
    // Number of pending bits, held at the low end of m_acc; below 32 between calls of put().
    int m_count = 0;
};

// Bits of v (0 for 0), for v below 2^31.
inline int bitLength(uint32_t v)
{
    // Doubling and adding 1 keeps the argument of clz away from 0, for which its result is
    // undefined. Example: v = 5 gives 11, which has 28 leading zeros, so the result is 3; v = 0
    // gives 1 and the result 0.
    return 31 - __builtin_clz(v * 2 + 1);
}

// The forward DCT of a block given transposed (blkT[c * 8 + r] is the pixel of row r, column
// c), so that the row pass runs over all eight rows at once; the result is in natural order.
// The arithmetic is the same as transforming the rows, then the columns, one at a time.
inline __attribute__((always_inline)) void forwardDct(int32_t* blk)
{
    int32_t rt[64]; // row results, transposed: rt[k * 8 + r]
    // Even outputs come from sums of mirrored samples and odd outputs from their differences.
    // Products carry a factor of 4096, so adding 2048 and shifting by 12 rounds them back; the
    // plain sums need no shift.
    for (int r = 0; r < 8; ++r) {
        const int32_t x0 = blk[r], x1 = blk[8 + r], x2 = blk[16 + r], x3 = blk[24 + r];
        const int32_t x4 = blk[32 + r], x5 = blk[40 + r], x6 = blk[48 + r], x7 = blk[56 + r];
        const int32_t s0 = x0 + x7, s1 = x1 + x6, s2 = x2 + x5, s3 = x3 + x4;
        const int32_t d0 = x0 - x7, d1 = x1 - x6, d2 = x2 - x5, d3 = x3 - x4;
        const int32_t e = s1 - s2, f = s0 - s3;
        rt[r] = s0 + s1 + s2 + s3;
        rt[32 + r] = (s0 + s3) - (s1 + s2);
        rt[16 + r] = (kC2 * e + kC6 * f + 2048) >> 12;
        rt[48 + r] = (kC2 * f - kC6 * e + 2048) >> 12;
        rt[8 + r] = (kS1 * d0 + kS3 * d1 + kS5 * d2 + kS7 * d3 + 2048) >> 12;
        rt[24 + r] = (kS3 * d0 - kS7 * d1 - kS1 * d2 - kS5 * d3 + 2048) >> 12;
        rt[40 + r] = (kS5 * d0 - kS1 * d1 + kS7 * d2 + kS3 * d3 + 2048) >> 12;
        rt[56 + r] = (kS7 * d0 - kS5 * d1 + kS3 * d2 - kS1 * d3 + 2048) >> 12;
    }
    // Puts the row results back into natural order, so that the column pass can step through blk
    // by 8.
    for (int r = 0; r < 8; ++r)
        for (int k = 0; k < 8; ++k)
            blk[r * 8 + k] = rt[k * 8 + r];
    for (int c = 0; c < 8; ++c) {
        int32_t* x = blk + c;
        const int32_t s0 = x[0] + x[56], s1 = x[8] + x[48], s2 = x[16] + x[40], s3 = x[24] + x[32];
        const int32_t d0 = x[0] - x[56], d1 = x[8] - x[48], d2 = x[16] - x[40], d3 = x[24] - x[32];
        const int32_t e = s1 - s2, f = s0 - s3;
        // The column pass also divides by 8, hence a shift of 3 here and of 12 + 3 = 15 for the
        // products. A block of constant 100 gives 800 in each row and (6400 + 4) >> 3 = 800 as its
        // DC.
        x[0] = (s0 + s1 + s2 + s3 + 4) >> 3;
        x[32] = ((s0 + s3) - (s1 + s2) + 4) >> 3;
        x[16] = (kC2 * e + kC6 * f + 16384) >> 15;
        x[48] = (kC2 * f - kC6 * e + 16384) >> 15;
        x[8] = (kS1 * d0 + kS3 * d1 + kS5 * d2 + kS7 * d3 + 16384) >> 15;
        x[24] = (kS3 * d0 - kS7 * d1 - kS1 * d2 - kS5 * d3 + 16384) >> 15;
        x[40] = (kS5 * d0 - kS1 * d1 + kS7 * d2 + kS3 * d3 + 16384) >> 15;
        x[56] = (kS7 * d0 - kS5 * d1 + kS3 * d2 - kS1 * d3 + 16384) >> 15;
    }
}

// Quantiser in zigzag order with its reciprocal, so that (|c| + Q/2) / Q needs no division:
// with m = ceil(2^20 / Q), (a * m) >> 20 equals a / Q for every a below 4096 and Q up to 255
// (the error a * Q * (m - 2^20 / Q) stays below 2^20), and a * m fits 32 bits.
struct Quantiser {
    uint32_t half[64];
    uint32_t recip[64];
    uint32_t limit[64]; // largest magnitude the Huffman tables code: DC 2047, AC 1023
};

Quantiser makeQuantiser(const uint16_t* q)
{
    Quantiser z{};
    for (int k = 0; k < 64; ++k) {
        // The lower limit keeps the division below from dividing by zero; the upper limit of 255
        // is part of the condition under which the reciprocal is exact.
        const uint32_t v = std::clamp<uint32_t>(q[kZigzag[k]], 1, 255);
        z.half[k] = v / 2;
        // Rounded up. For a divisor of 10 this gives 104858 and half is 5; a coefficient of 27
        // becomes 32, and (32 * 104858) >> 20 = 3, the rounded value of 2.7.
        z.recip[k] = ((1u << 20) + v - 1) / v;
        z.limit[k] = k == 0 ? 2047 : 1023;
    }
    return z;
}

// Built twice, for AVX2 and for the baseline instruction set; the loader picks one.
__attribute__((target_clones("avx2", "default"))) void codeBlock(BitWriter& out, int32_t* blk, const Quantiser& qz, const HuffCode& dc, const HuffCode& ac, int32_t& pred)
{
    // A local copy keeps the writer's state in registers while the block is coded.
    BitWriter w = out;
    // The transform works in place and destroys the pixel differences in blk, so the caller has to
    // refill the block before the next call.
    forwardDct(blk);
    int32_t zz[64];
    for (int k = 0; k < 64; ++k)
        zz[k] = blk[kZigzag[k]];
    int32_t coef[64];
    uint64_t nonzero = 0;
    for (int k = 0; k < 64; ++k) {
        const int32_t c = zz[k];
        // The cap of 3800 plus a half of at most 127 stays below 4096, the range in which
        // multiplying by the reciprocal equals a true division.
        const uint32_t a = std::min<uint32_t>(uint32_t(c < 0 ? -c : c), 3800) + qz.half[k];
        const int32_t v = int32_t(std::min<uint32_t>((a * qz.recip[k]) >> 20, qz.limit[k]));
        coef[k] = c < 0 ? -v : v;
    }
    // Bit k stands for zigzag position k, which lets the AC loop jump from one nonzero coefficient
    // to the next instead of testing all 63.
    for (int k = 0; k < 64; ++k)
        nonzero |= uint64_t(coef[k] != 0) << k;
    // The DC tables end at category 11, that is 2047. The samples span at most 255 steps and a DC
    // is eight times the mean, so neighbouring DCs differ by at most 2040 and keep their exact
    // difference.
    int32_t diff = std::clamp(coef[0] - pred, -2047, 2047);
    // The predictor is the quantised DC of the previous block of the same component; the decoder
    // rebuilds it by adding up the differences.
    pred = coef[0];
    {
        const uint32_t mag = uint32_t(diff < 0 ? -diff : diff);
        const int cat = bitLength(mag);
        // Negative values are sent as value - 1 in the low cat bits. Example: -5 has category 3,
        // and -6 & 7 = 2; extend(2, 3) turns this back into -5. For 0 the mask is empty and only
        // the code is sent.
        const uint32_t extra = uint32_t(diff < 0 ? diff - 1 : diff) & ((1u << cat) - 1);
        w.put((uint32_t(dc.code[cat]) << cat) | extra, dc.size[cat] + cat);
    }
    // The DC has already been coded, so its bit is removed; last = 0 then makes the first run
    // count from position 1.
    uint64_t rest = nonzero & ~uint64_t(1);
    int last = 0;
    while (rest) {
        const int k = __builtin_ctzll(rest);
        rest &= rest - 1;
        int run = k - last - 1;
        // A symbol holds a run of at most 15, so longer gaps use 0xF0, which stands for 16 zeros.
        // A run of 20 becomes one 0xF0 and a run of 4.
        while (run >= 16) {
            w.put(ac.code[0xF0], ac.size[0xF0]);
            run -= 16;
        }
        const int32_t v = coef[k];
        const uint32_t mag = uint32_t(v < 0 ? -v : v);
        const int size = bitLength(mag);
        // Run in the high four bits and size in the low four: a run of 4 before a value of size 3
        // is symbol 0x43.
        const int sym = (run << 4) | size;
        const uint32_t extra = uint32_t(v < 0 ? v - 1 : v) & ((1u << size) - 1);
        w.put((uint32_t(ac.code[sym]) << size) | extra, ac.size[sym] + size);
        last = k;
    }
    // Symbol 0x00 ends the block when zeros follow the last coefficient. If position 63 is coded,
    // nothing is sent, because the decoder's loop stops there by itself.
    if (last < 63)
        w.put(ac.code[0x00], ac.size[0x00]);
    // Copies position and pending bits back; without it the whole block would be lost to the
    // caller.
    out = w;
}

// One 16 x 8 MCU of band pixels (blue, green, red) into two luminance blocks and the chroma of
// the left pixel of every pair, each block transposed (column by column).
__attribute__((target_clones("avx2", "default"))) void splitMcu(const uint8_t* band, size_t lineBytes, int32_t* yl,
                                                                int32_t* yr, int32_t* cb, int32_t* cr)
{
    for (int y = 0; y < 8; ++y) {
        const uint8_t* p = band + size_t(y) * lineBytes;
        int32_t luma[16];
        // The weights add up to 256. The constant is -128 * 256 + 128: it moves the range to be
        // centred on zero and rounds. White gives 32640 >> 8 = 127, a grey of 128 gives 0 and
        // black gives -128.
        for (int x = 0; x < 16; ++x)
            luma[x] = (29 * p[x * 3] + 150 * p[x * 3 + 1] + 77 * p[x * 3 + 2] - 32640) >> 8;
        // Blocks are stored transposed for the transform.
        for (int x = 0; x < 8; ++x) {
            yl[x * 8 + y] = luma[x];
            yr[x * 8 + y] = luma[x + 8];
        }
        // Eight pixel pairs of six bytes each: only the left pixel of a pair feeds the chroma. The
        // weights of each chroma formula add up to zero, so any grey gives exactly 0.
        for (int x = 0; x < 8; ++x) {
            const int32_t b = p[x * 6], g = p[x * 6 + 1], r = p[x * 6 + 2];
            cb[x * 8 + y] = (128 * b + 128 - 43 * r - 85 * g) >> 8;
            cr[x * 8 + y] = (128 * r + 128 - 21 * b - 107 * g) >> 8;
        }
    }
}

} // namespace

// Scales the base tables in tenths; 0 and 10 both mean the base tables unchanged. With q = 5, an 8
// becomes 4 and a 5 becomes 2 by integer division. Results below 1 are raised to 1, so no
// quantiser is ever zero. The tables stay in natural order.
QuantTables quantTablesFor(int q)
{
    QuantTables t{};
    for (int i = 0; i < 64; ++i) {
        int l = kBaseLuma[i], c = kBaseChroma[i];
        if (q != 0 && q != 10) {
            l = std::max(1, l * q / 10);
            c = std::max(1, c * q / 10);
        }
        // DQT carries 8-bit quantisers.
        t.table[0][i] = uint16_t(std::clamp(l, 1, 255));
        t.table[1][i] = uint16_t(std::clamp(c, 1, 255));
    }
    return t;
}

// Starts a new image and discards all earlier state. It must succeed before rows are added. Sizes
// outside 1 to 65535, which the 16-bit SOF fields cannot hold, also return kNoMemory.
int Encoder::begin(uint32_t width, uint32_t height, int quality)
{
    *this = Encoder();
    if (width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF)
        return kNoMemory;
    m_width = width;
    m_height = height;
    m_across = tilesAcross(width);
    const uint64_t tiles = uint64_t(m_across) * tilesDown(height);
    // Four bytes for each tile and four more for the closing total: 4 tiles need 20 bytes. The
    // size is fixed here, before any coding, so the header's length does not depend on the coded
    // data.
    m_tableBytes = uint32_t(4 * (tiles + 1));
    m_q = quantTablesFor(quality);
    try {
        // The band holds whole tiles in both directions; addRow() fills the part beyond the
        // picture.
        m_band.assign(size_t(m_across) * kTileSize * 3 * kTileSize, 0);
        m_tileTable.assign(tiles + 1, 0);
        m_tileArea.resize(kMaxTileBytes + 8);
    } catch (const std::bad_alloc&) {
        *this = Encoder();
        // Resetting first leaves no half-prepared state behind for the caller.
        return kNoMemory;
    }
    return kOk;
}

// Takes the next row, counted from the top, and reads m_width * 3 bytes from it. Coded tiles are
// appended to out only when a band completes, so most calls leave out unchanged.
void Encoder::addRow(const uint8_t* bgr, std::vector<uint8_t>& out)
{
    // Surplus rows are ignored; they would otherwise overwrite the band and run past the end of
    // the tile table.
    if (m_rowsIn >= m_height)
        return;
    const size_t lineBytes = size_t(m_across) * kTileSize * 3;
    uint8_t* line = m_band.data() + (m_rowsIn % kTileSize) * lineBytes;
    std::memcpy(line, bgr, size_t(m_width) * 3);
    // Extend to whole tiles: the row's last pixel repeats to the right.
    const uint8_t* last = bgr + (size_t(m_width) - 1) * 3;
    for (size_t x = m_width; x < size_t(m_across) * kTileSize; ++x)
        std::memcpy(line + x * 3, last, 3);
    ++m_rowsIn;
    if (m_rowsIn % kTileSize == 0 || m_rowsIn == m_height) {
        // A short last band: its last line repeats downwards.
        const uint32_t filled = (m_rowsIn - 1) % kTileSize + 1;
        for (uint32_t y = filled; y < uint32_t(kTileSize); ++y)
            std::memcpy(m_band.data() + y * lineBytes, m_band.data() + (filled - 1) * lineBytes, lineBytes);
        codeBand(out);
        // The closing entry marks the end of the last tile, so that every length can be taken as
        // the difference of two neighbouring entries.
        if (m_rowsIn == m_height)
            m_tileTable.back() = m_codedLength;
    }
}

// Codes the band's tiles from left to right. Every tile starts with its own writer and zero
// predictors and ends on a byte boundary, so it depends on no other tile.
void Encoder::codeBand(std::vector<uint8_t>& out)
{
    const Quantiser qLuma = makeQuantiser(m_q.table[0]);
    const Quantiser qChroma = makeQuantiser(m_q.table[1]);
    const size_t lineBytes = size_t(m_across) * kTileSize * 3;
    int32_t yl[64], yr[64], cb[64], cr[64];
    const HuffCode& dcL = dcCodes(0);
    const HuffCode& acL = acCodes(0);
    const HuffCode& dcC = dcCodes(1);
    const HuffCode& acC = acCodes(1);
    for (uint32_t t = 0; t < m_across; ++t) {
        // The offset counts coded bytes only. The header's length is not in it, although out may
        // already hold room for the header.
        m_tileTable[m_tilesDone++] = m_codedLength;
        BitWriter w(m_tileArea.data());
        int32_t pred[3] = {0, 0, 0};
        // Eight rows of four MCUs, each 16 x 8 pixels, cover the 64 x 64 tile. This layout must
        // agree with the 0x21 luminance sampling written in the SOF segment.
        for (int my = 0; my < 8; ++my) {
            for (int mx = 0; mx < 4; ++mx) {
                splitMcu(m_band.data() + size_t(my * 8) * lineBytes + (size_t(t) * 64 + mx * 16) * 3, lineBytes,
                         yl, yr, cb, cr);
                // The order Y, Y, Cb, Cr is the one the decoder expects for this sampling. Both
                // luminance blocks share one predictor; the chroma components share tables but
                // keep separate predictors.
                codeBlock(w, yl, qLuma, dcL, acL, pred[0]);
                codeBlock(w, yr, qLuma, dcL, acL, pred[0]);
                codeBlock(w, cb, qChroma, dcC, acC, pred[1]);
                codeBlock(w, cr, qChroma, dcC, acC, pred[2]);
            }
        }
        w.flush();
        // m_tileArea is used again for the next tile, so the bytes are copied out first. The size
        // is read after flush(), which completes the last byte.
        out.insert(out.end(), m_tileArea.data(), m_tileArea.data() + w.size());
        m_codedLength += uint32_t(w.size());
    }
}

// Fills dst, which must have room for the full header length. Call it after the last row, since
// the tile offsets and their closing total are only complete then.
void Encoder::writeHeader(uint8_t* dst) const
{
    uint8_t* p = dst;
    std::memcpy(p, kIdentification, sizeof kIdentification);
    p += sizeof kIdentification;
    *p++ = 0xFF;
    *p++ = 0xFE;
    // 0x92 = 146 covers the two length bytes, 140 zero bytes and the four-byte table size.
    // parseHeader() reads that size at byte 140 of the segment.
    put16(p, 0x92);
    std::memset(p, 0, 140);
    p += 140;
    for (int i = 0; i < 4; ++i)
        *p++ = uint8_t(m_tableBytes >> (8 * i));
    // The table itself, little-endian DWORDs, in pieces of at most kTablePiece bytes.
    std::vector<uint8_t> table(m_tableBytes);
    for (size_t i = 0; i < m_tileTable.size(); ++i)
        for (int b = 0; b < 4; ++b)
            table[i * 4 + b] = uint8_t(m_tileTable[i] >> (8 * b));
    // A segment's 16-bit length limits how much it can carry, so a long table is split. The last
    // piece may be shorter, and the reader joins the pieces without regard to where they were cut.
    for (uint32_t off = 0; off < m_tableBytes; off += kTablePiece) {
        const uint32_t piece = std::min(kTablePiece, m_tableBytes - off);
        *p++ = 0xFF;
        *p++ = 0xFE;
        put16(p, piece + 2);
        std::memcpy(p, table.data() + off, piece);
        p += piece;
    }
    *p++ = 0xFF;
    *p++ = 0xDB;
    // 0x84 = 132: two length bytes and two tables of 1 + 64 bytes. The values go out in zigzag
    // order.
    put16(p, 0x84);
    for (int t = 0; t < 2; ++t) {
        *p++ = uint8_t(t);
        for (int k = 0; k < 64; ++k)
            *p++ = uint8_t(m_q.table[t][kZigzag[k]]);
    }
    *p++ = 0xFF;
    *p++ = 0xC4;
    // 0x1A2 = 418: two length bytes, four table heads of 17 bytes, and 12 + 162 + 12 + 162
    // symbols.
    put16(p, 0x1A2);
    auto putTable = [&p](uint8_t id, const uint8_t* bits, const uint8_t* vals, size_t n) {
        *p++ = id;
        std::memcpy(p, bits, 16);
        p += 16;
        std::memcpy(p, vals, n);
        p += n;
    };
    // The high half of the id is the class, 0 for DC and 1 for AC; the low half is the table
    // number, 0 for luminance and 1 for chrominance.
    putTable(0x00, kDcLumaBits, kDcLumaVals, sizeof kDcLumaVals);
    putTable(0x10, kAcLumaBits, kAcLumaVals, sizeof kAcLumaVals);
    putTable(0x01, kDcChromaBits, kDcChromaVals, sizeof kDcChromaVals);
    putTable(0x11, kAcChromaBits, kAcChromaVals, sizeof kAcChromaVals);
    // 8-bit samples, height before width, three components. Luminance is sampled 2 x 1 with
    // quantiser 0; both chroma components are 1 x 1 with quantiser 1.
    const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, uint8_t(m_height >> 8), uint8_t(m_height),
                           uint8_t(m_width >> 8), uint8_t(m_width), 0x03, 0x01, 0x21, 0x00,
                           0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    std::memcpy(p, sof, sizeof sof);
    p += sizeof sof;
    // Luminance uses Huffman tables 0 and chroma tables 1, over the whole range of coefficients 0
    // to 63. Tile data follows directly after this segment.
    const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    std::memcpy(p, sos, sizeof sos);
}

// ---------------------------------------------------------------------------------------------
// Decoding

int readHeaderLength(std::span<const uint8_t> first, uint32_t& headerBytes)
{
    // The fixed amount lets a caller read just the start of a stream, learn the header's length
    // here and then fetch the rest for parseHeader().
    if (first.size() < kMinStreamBytes)
        return kBadStream;
    if (std::memcmp(first.data(), kIdentification, sizeof kIdentification) != 0 || first[20] != 0xFF ||
        first[21] != 0xFE)
        return kBadStream;
    const uint32_t t = getLe32(first.data() + kTableSizeOffset);
    // At least two entries (one tile and the total), whole DWORDs, and a header that fits in 32 bits.
    if (t < 8 || t % 4 != 0 || t > 0x7FFF0000u)
        return kBadStream;
    headerBytes = headerLength(t);
    return kOk;
}

namespace {

// bits is indexed from 1, with entry 0 unused, unlike the arrays given to buildCodes(). Example:
// two codes of length 1 use up the whole space, the counter doubles to 4, and a single code of
// length 2 makes 5 > 4 and is refused. Passing this test also keeps buildDecoder() inside its 512
// lookahead entries.
bool validHuffman(const uint8_t* bits)
{
    // The counts must fit a prefix code: never more codes of a length than are free.
    uint32_t code = 0;
    for (int len = 1; len <= 16; ++len) {
        code += bits[len];
        if (code > (1u << len))
            return false;
        code <<= 1;
    }
    return true;
}

} // namespace

// Walks the marker segments from SOI to SOS and checks each length before reading its contents.
// Fields of out are filled along the way, so they are meaningful only when kOk is returned.
// streamBytes is the size of the whole stream and serves to check the tile offsets.
int parseHeader(std::span<const uint8_t> header, uint32_t streamBytes, StreamHeader& out)
{
    out = StreamHeader();
    const uint8_t* h = header.data();
    const size_t n = header.size();
    if (n < 22 || h[0] != 0xFF || h[1] != 0xD8)
        return kBadStream;
    size_t pos = 2;
    bool haveSof = false, haveIdent = false, tableSized = false;
    bool expectExtension = false;
    uint32_t tableFill = 0;
    std::vector<uint8_t> table;
    for (;;) {
        if (pos + 4 > n || h[pos] != 0xFF)
            return kBadStream;
        const uint8_t marker = h[pos + 1];
        if (marker < 0xC0 || marker == 0xFF)
            return kBadStream;
        const uint32_t len = get16(h + pos + 2);
        // The length includes its own two bytes, so anything below 2 is impossible. From here on,
        // seg has segLen readable bytes.
        if (len < 2 || pos + 2 + len > n)
            return kBadStream;
        const uint8_t* seg = h + pos + 4;
        const uint32_t segLen = len - 2;
        pos += 2 + len;
        // When byte 6 of the identification is 2, the very next segment must be an extension: an
        // APP0 tagged JFXX, or an APP segment with an odd number. It is accepted and then skipped.
        if (expectExtension) {
            expectExtension = false;
            const bool jfxx = marker == 0xE0 && segLen >= 6 && std::memcmp(seg, "JFXX\0", 5) == 0 && seg[5] == 0;
            const bool oddApp = marker >= 0xE1 && marker <= 0xEF && ((marker - 0xE0) & 1) == 1;
            if (!jfxx && !oddApp)
                return kBadStream;
            continue;
        }
        switch (marker) {
        case 0xC0: { // SOF0
            // 17 = 2 length bytes, 6 fixed bytes and 3 for each of the three components.
            if (haveSof || len != 17 || seg[0] != 8 || seg[5] != 3)
                return kBadStream;
            out.height = get16(seg + 1);
            out.width = get16(seg + 3);
            for (int c = 0; c < 3; ++c) {
                const uint8_t samp = seg[7 + c * 3];
                const uint8_t tq = seg[8 + c * 3];
                if (tq > 3)
                    return kBadStream;
                // Only the number is recorded; the quantiser itself may be defined later, so its
                // existence is checked at SOS.
                out.quantOf[c] = tq;
                if (c == 0) {
                    // Luminance may be 1 x 1, 2 x 1 or 2 x 2 and chroma only 1 x 1. This bounds an
                    // MCU to four luminance blocks, the number TileDecoder::decode() has room for.
                    if (samp != 0x11 && samp != 0x21 && samp != 0x22)
                        return kBadStream;
                    out.lumaSampling = samp;
                } else if (samp != 0x11) {
                    return kBadStream;
                }
            }
            haveSof = true;
            break;
        }
        case 0xC4: { // DHT
            uint32_t p = 0;
            // One segment may hold several tables, each of 17 bytes plus its symbols. Defining the
            // same table twice is an error.
            while (p < segLen) {
                if (p + 17 > segLen)
                    return kBadStream;
                const uint8_t id = seg[p];
                const int cls = id >> 4, num = id & 0x0F;
                if (cls > 1 || num > 1 || out.huffDefined[cls][num])
                    return kBadStream;
                uint32_t count = 0;
                out.huffBits[cls][num][0] = 0;
                for (int i = 1; i <= 16; ++i) {
                    out.huffBits[cls][num][i] = seg[p + i];
                    count += seg[p + i];
                }
                // The limit of 256 is the number of different byte symbols, and it is tested
                // before the symbols are copied.
                if (count > 256 || p + 17 + count > segLen || !validHuffman(out.huffBits[cls][num]))
                    return kBadStream;
                std::memcpy(out.huffVals[cls][num], seg + p + 17, count);
                out.huffDefined[cls][num] = true;
                p += 17 + count;
            }
            break;
        }
        case 0xDB: { // DQT
            uint32_t p = 0;
            while (p < segLen) {
                if (p + 65 > segLen)
                    return kBadStream;
                const uint8_t pq = seg[p] >> 4, tq = seg[p] & 0x0F;
                if (pq != 0 || tq > 3 || out.quantDefined[tq])
                    return kBadStream;
                // Values arrive in zigzag order and are stored in natural order, the order in
                // which decodeCoefficients() looks them up.
                for (int k = 0; k < 64; ++k)
                    out.quant[tq][kZigzag[k]] = seg[p + 1 + k];
                out.quantDefined[tq] = true;
                p += 65;
            }
            break;
        }
        case 0xDD: // DRI
            if (len != 4)
                return kBadStream;
            // Counted in MCUs; 0 means that the tiles contain no restart markers.
            out.restartInterval = uint16_t(get16(seg));
            break;
        case 0xE0: // APP0: only the identification
            if (haveIdent || segLen < 7 || std::memcmp(seg, "KPEG\0", 5) != 0 || seg[5] != 1 || seg[6] > 2)
                return kBadStream;
            haveIdent = true;
            expectExtension = seg[6] == 2;
            break;
        case 0xFE: // comment: the tile table
            // The first comment segment only declares the table's size; the contents of later ones
            // are joined to fill it.
            if (!tableSized) {
                if (segLen < 144)
                    return kBadStream;
                const uint32_t t = getLe32(seg + 140);
                // The table lies inside the header, so a size above the header's own is false. The
                // test also bounds the allocation that follows.
                if (t < 8 || t % 4 != 0 || t > n)
                    return kBadStream;
                table.assign(t, 0);
                tableSized = true;
            } else {
                // tableFill never exceeds the table's size, so the subtraction cannot wrap. Once
                // the table is full, any further comment with contents is refused.
                if (segLen > table.size() - tableFill)
                    return kBadStream;
                std::memcpy(table.data() + tableFill, seg, segLen);
                tableFill += segLen;
            }
            break;
        case 0xDA: { // SOS ends the header
            // segLen is 10: the component count, two bytes for each of three components, and three
            // closing bytes.
            if (!haveSof || !haveIdent || !tableSized || segLen != 10 || seg[0] != 3)
                return kBadStream;
            for (int c = 0; c < 3; ++c) {
                const uint8_t td = seg[2 + c * 2] >> 4, ta = seg[2 + c * 2] & 0x0F;
                // Every table that a component names must be defined, because TileDecoder builds
                // only the defined ones and does not check again.
                if (td > 1 || ta > 1 || !out.huffDefined[0][td] || !out.huffDefined[1][ta])
                    return kBadStream;
                out.dcOf[c] = td;
                out.acOf[c] = ta;
            }
            for (int c = 0; c < 3; ++c)
                if (!out.quantDefined[out.quantOf[c]])
                    return kBadStream;
            // Every byte of the declared table must have come with the comment segments.
            if (tableFill != table.size())
                return kBadStream;
            out.dataStart = uint32_t(pos);
            if (out.width < 1 || out.height < 1)
                return kFailed;
            const uint64_t tiles = uint64_t(tilesAcross(out.width)) * tilesDown(out.height);
            // A table larger than needed is accepted and its surplus entries are ignored.
            if (table.size() / 4 < tiles + 1)
                return kBadStream;
            out.tileTable.resize(tiles + 1);
            for (size_t i = 0; i <= tiles; ++i)
                out.tileTable[i] = getLe32(table.data() + i * 4);
            // Offsets must rise and end inside the stream.
            const uint64_t dataBytes = streamBytes > out.dataStart ? streamBytes - out.dataStart : 0;
            // Equal neighbours are allowed and mean an empty tile. Because the entries never fall,
            // tile lengths cannot wrap below zero, and testing the last entry against the data
            // size covers all the others.
            for (size_t i = 0; i < tiles; ++i)
                if (out.tileTable[i] > out.tileTable[i + 1])
                    return kBadStream;
            if (out.tileTable[tiles] > dataBytes)
                return kBadStream;
            return kOk;
        }
        default:
            if (marker >= 0xE1 && marker <= 0xEF)
                break; // APP1..APP15: skipped
            return kBadStream;
        }
    }
}

namespace {

// Codes of up to 9 bits are resolved by one lookup, longer ones by comparing with the largest code
// of each length. vals is borrowed and must outlive the decoder.
struct HuffDecoder {
    // Lookahead table over 9 bits: symbol and length, length 0 when the code is longer.
    uint8_t lookSym[512];
    uint8_t lookLen[512];
    int32_t maxcode[18];
    int32_t valptr[17];
    int32_t mincode[17];
    const uint8_t* vals;
};

// Numbers the codes as buildCodes() does, but takes its counts from index 1. The counts must have
// passed validHuffman().
void buildDecoder(HuffDecoder& d, const uint8_t* bits, const uint8_t* vals)
{
    d.vals = vals;
    std::memset(d.lookLen, 0, sizeof d.lookLen);
    std::memset(d.lookSym, 0, sizeof d.lookSym);
    int32_t code = 0;
    int k = 0;
    for (int len = 1; len <= 16; ++len) {
        d.valptr[len] = k;
        d.mincode[len] = code;
        const int cnt = bits[len];
        for (int i = 0; i < cnt; ++i, ++k, ++code) {
            if (len <= 9) {
                const int shift = 9 - len;
                // Every 9-bit pattern that begins with the code gets the same entry. The code 101
                // has length 3, so it fills the 64 entries from 320 to 383.
                for (int j = 0; j < (1 << shift); ++j) {
                    d.lookLen[(code << shift) | j] = uint8_t(len);
                    d.lookSym[(code << shift) | j] = vals[k];
                }
            }
        }
        // With no codes of this length, -1 makes the comparison in decodeSymbol() fail for every
        // code.
        d.maxcode[len] = cnt ? code - 1 : -1;
        code <<= 1;
    }
    d.maxcode[17] = 0x7FFFFFFF;
}

class BitReader {
public:
    BitReader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}

    // Tops the accumulator up to at least 57 bits, with zeros once the data ends, so that decoding
    // can go on without a check at every read.
    void fill()
    {
        // Fast path: whole bytes without 0xFF among the next eight go in at once.
        if (!m_marker && m_end - m_p >= 8) {
            uint64_t word;
            std::memcpy(&word, m_p, 8);
            const uint64_t inv = ~word;
            if (((inv - 0x0101010101010101ull) & ~inv & 0x8080808080808080ull) == 0) {
                // As many whole bytes as fit: with 13 bits held, (64 - 13) / 8 = 6 bytes go in and
                // 61 bits are held.
                const int take = (64 - m_count) / 8;
                // The mask drops the bytes not taken; left in, they would mix with the same bytes
                // when the next fill ORs them in. Eight bytes are a separate case because shifting
                // a 64-bit value by 64 is undefined.
                const uint64_t keep = take == 8 ? ~0ull : ~(~0ull >> (take * 8));
                // The load is little-endian, so the byte swap brings the first stream byte to the
                // top, where the next bits belong.
                m_acc |= (__builtin_bswap64(word) & keep) >> m_count;
                m_p += take;
                m_count += take * 8;
                return;
            }
        }
        while (m_count <= 56) {
            uint8_t b = 0;
            if (m_p < m_end && !m_marker) {
                b = *m_p;
                if (b == 0xFF) {
                    // 0xFF followed by zero is a data byte of 0xFF: b keeps that value and both
                    // bytes are passed over.
                    if (m_p + 1 < m_end && m_p[1] == 0x00) {
                        m_p += 2;
                    } else {
                        // A marker (or the end): feed zero bits from here on.
                        m_marker = true;
                        // m_p stays on the 0xFF, where restart() looks for the marker code.
                        b = 0;
                        m_fake += 8;
                    }
                } else {
                    ++m_p;
                }
            } else {
                m_fake += 8;
            }
            m_acc |= uint64_t(b) << (56 - m_count);
            m_count += 8;
        }
    }
    // n must be 1 to 32; with 0 the shift would be by 64, which is why get() handles 0 itself.
    uint32_t peek(int n)
    {
        if (m_count < n)
            fill();
        return uint32_t(m_acc >> (64 - n));
    }
    // The unchecked forms, after ensure(): a symbol and its value take at most 31 bits.
    void ensure(int n)
    {
        if (m_count < n)
            fill();
    }
    uint32_t peekRaw(int n) const { return uint32_t(m_acc >> (64 - n)); }
    uint32_t getRaw(int n)
    {
        const uint32_t v = peekRaw(n);
        skip(n);
        return v;
    }
    void skip(int n)
    {
        m_acc <<= n;
        m_count -= n;
    }
    uint32_t get(int n)
    {
        if (n == 0)
            return 0;
        const uint32_t v = peek(n);
        skip(n);
        return v;
    }
    // True once bits beyond the tile's data were consumed.
    bool overrun() const { return m_count < m_fake; }

    // At a restart boundary the data must hold the expected marker next.
    bool restart(uint8_t expected)
    {
        // With only padding bits left, filling runs the reader into the marker and sets m_marker.
        // If coded data still stands before the marker, the test below fails.
        fill();
        if (!m_marker || m_p + 1 >= m_end || m_p[1] != expected)
            return false;
        m_p += 2;
        m_marker = false;
        // The padding bits and any zeros fed in after the marker are dropped, so the next interval
        // starts on its own first byte.
        m_acc = 0;
        m_count = 0;
        m_fake = 0;
        return true;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
    // The next bit is always the top one, the opposite of BitWriter, which keeps its pending bits
    // at the low end.
    uint64_t m_acc = 0;
    int m_count = 0;
    // Zero bits added beyond the data. They lie behind all real bits, so holding fewer bits than
    // were added means some were consumed: 24 added and 20 left shows that 4 were read.
    int m_fake = 0;
    bool m_marker = false;
};

// Decodes one symbol; the reader must hold at least 16 bits (ensure()).
inline __attribute__((always_inline)) bool decodeSymbol(BitReader& br, const HuffDecoder& d, int& sym)
{
    const uint32_t look = br.peekRaw(9);
    const int len = d.lookLen[look];
    if (len) {
        br.skip(len);
        sym = d.lookSym[look];
        return true;
    }
    // No code of up to 9 bits matched. Canonical codes allow the length to be found by trying each
    // one in turn until the value is not above that length's largest code.
    const uint32_t bits16 = br.peekRaw(16);
    for (int l = 10; l <= 16; ++l) {
        const int32_t code = int32_t(bits16 >> (16 - l));
        if (code <= d.maxcode[l]) {
            br.skip(l);
            const int idx = d.valptr[l] + code - d.mincode[l];
            // Damaged data can produce a value below the first code of its length and so an index
            // outside the symbol array.
            if (idx < 0 || idx > 255)
                return false;
            sym = d.vals[idx];
            return true;
        }
    }
    return false;
}

// T.81 F.2.2.1 EXTEND, without a branch: values below 2^(s-1) are negative.
inline int32_t extend(uint32_t v, int s)
{
    // s must be at least 1. Example for s = 3: v = 2 gives 2 - 4 < 0, the shift yields all ones
    // and the result is 2 - 7 = -5; v = 5 leaves the mask zero and stays 5.
    const int32_t x = int32_t(v);
    return x + (((x - (1 << (s - 1))) >> 31) & (1 - (1 << s)));
}

// Reconstructed samples are clamped to the sample range before colour conversion, as baseline
// JPEG decoding requires (T.81 A.3.1); without it the ringing beside hard edges would reach
// the colour conversion unbounded.
inline int32_t clampSample(int64_t v) { return int32_t(v < -128 ? -128 : v > 127 ? 127 : v); }

// The column results keep two more bits than whole samples until the row pass, so that the
// rounding between the passes costs no precision (the same choice libjpeg's integer IDCT makes).
constexpr int kPass1Bits = 2;
// The shifts are 10 after the columns and 17 after the rows. Their sum of 27 removes the 12 bits
// of each pass's constants and divides by 8.
constexpr int kPass1Shift = 12 - kPass1Bits;
constexpr int32_t kPass1Round = 1 << (kPass1Shift - 1);
constexpr int kPass2Shift = 15 + kPass1Bits;

template <class T>
inline T clampTo8(T v)
{
    return v < -128 ? -128 : v > 127 ? 127 : v;
}

// The row pass over all eight rows at once: tt holds the column results transposed
// (tt[j * 8 + r] is value j of row r) and the samples come out transposed the same way.
template <class T>
inline __attribute__((always_inline)) void rowPass(const int32_t* tt, int32_t* out)
{
    for (int r = 0; r < 8; ++r) {
        const T x0 = tt[r], x1 = tt[8 + r], x2 = tt[16 + r], x3 = tt[24 + r];
        const T x4 = tt[32 + r], x5 = tt[40 + r], x6 = tt[48 + r], x7 = tt[56 + r];
        // The added 4 << 2 = 16, times 4096, is 65536: half of 2^17, so that the final shift
        // rounds to nearest.
        const T e0 = (x0 + x4 + (4 << kPass1Bits)) * 4096, e1 = (x0 - x4 + (4 << kPass1Bits)) * 4096;
        const T t3 = T(kC6) * x2 + T(kC2) * x6;
        const T t2 = T(kC2) * x2 - T(kC6) * x6;
        const T a0 = e0 + t3, a3 = e0 - t3, a1 = e1 + t2, a2 = e1 - t2;
        const T b0 = T(kS1) * x1 + T(kS3) * x3 + T(kS5) * x5 + T(kS7) * x7;
        const T b1 = T(kS3) * x1 - T(kS7) * x3 - T(kS1) * x5 - T(kS5) * x7;
        const T b2 = T(kS5) * x1 - T(kS1) * x3 + T(kS7) * x5 + T(kS3) * x7;
        const T b3 = T(kS7) * x1 - T(kS5) * x3 + T(kS3) * x5 - T(kS1) * x7;
        // Each pair of outputs mirrored about the middle shares its terms and differs only in the
        // sign of the odd part. Clamping happens in T, before the value is narrowed to 32 bits.
        out[r] = int32_t(clampTo8<T>((a0 + b0) >> kPass2Shift));
        out[56 + r] = int32_t(clampTo8<T>((a0 - b0) >> kPass2Shift));
        out[8 + r] = int32_t(clampTo8<T>((a1 + b1) >> kPass2Shift));
        out[48 + r] = int32_t(clampTo8<T>((a1 - b1) >> kPass2Shift));
        out[16 + r] = int32_t(clampTo8<T>((a2 + b2) >> kPass2Shift));
        out[40 + r] = int32_t(clampTo8<T>((a2 - b2) >> kPass2Shift));
        out[24 + r] = int32_t(clampTo8<T>((a3 + b3) >> kPass2Shift));
        out[32 + r] = int32_t(clampTo8<T>((a3 - b3) >> kPass2Shift));
    }
}

__attribute__((target_clones("avx2", "default"))) void inverseDct(const int16_t* in, int32_t* out)
{
    int32_t tmp[64];
    // Collects magnitudes by OR, not as a true maximum. That is enough for the test against 2^15,
    // which only asks whether any value has a bit at position 15 or above.
    uint32_t maxAbs = 0;
    for (int c = 0; c < 8; ++c) {
        const int32_t x0 = in[c], x1 = in[8 + c], x2 = in[16 + c], x3 = in[24 + c];
        const int32_t x4 = in[32 + c], x5 = in[40 + c], x6 = in[48 + c], x7 = in[56 + c];
        // A column with only its first value is constant. The shortcut is exact: (x0 * 4096 + 512)
        // >> 10 is x0 * 4, the same as here.
        if ((x1 | x2 | x3 | x4 | x5 | x6 | x7) == 0) {
            const int32_t v = x0 * (1 << kPass1Bits);
            for (int r = 0; r < 8; ++r)
                tmp[r * 8 + c] = v;
            maxAbs |= uint32_t(v < 0 ? -v : v);
            continue;
        }
        // The inputs are 16-bit, so the even part stays near 516 million and the odd part near 486
        // million at most; their sum fits in 32 bits.
        const int32_t e0 = (x0 + x4) * 4096 + kPass1Round, e1 = (x0 - x4) * 4096 + kPass1Round;
        const int32_t t3 = kC6 * x2 + kC2 * x6, t2 = kC2 * x2 - kC6 * x6;
        const int32_t a0 = e0 + t3, a3 = e0 - t3, a1 = e1 + t2, a2 = e1 - t2;
        const int32_t b0 = kS1 * x1 + kS3 * x3 + kS5 * x5 + kS7 * x7;
        const int32_t b1 = kS3 * x1 - kS7 * x3 - kS1 * x5 - kS5 * x7;
        const int32_t b2 = kS5 * x1 - kS1 * x3 + kS7 * x5 + kS3 * x7;
        const int32_t b3 = kS7 * x1 - kS5 * x3 + kS3 * x5 - kS1 * x7;
        tmp[0 * 8 + c] = (a0 + b0) >> kPass1Shift;
        tmp[7 * 8 + c] = (a0 - b0) >> kPass1Shift;
        tmp[1 * 8 + c] = (a1 + b1) >> kPass1Shift;
        tmp[6 * 8 + c] = (a1 - b1) >> kPass1Shift;
        tmp[2 * 8 + c] = (a2 + b2) >> kPass1Shift;
        tmp[5 * 8 + c] = (a2 - b2) >> kPass1Shift;
        tmp[3 * 8 + c] = (a3 + b3) >> kPass1Shift;
        tmp[4 * 8 + c] = (a3 - b3) >> kPass1Shift;
        for (int r = 0; r < 8; ++r) {
            const int32_t v = tmp[r * 8 + c];
            maxAbs |= uint32_t(v < 0 ? -v : v);
        }
    }
    // Valid data keeps the column results well inside 16 bits and the row pass in 32-bit
    // arithmetic; damaged data can carry larger ones, which then go through 64 bits so that
    // such input gives wrong pixels and never an overflow.
    int32_t tt[64], ot[64];
    for (int r = 0; r < 8; ++r)
        for (int j = 0; j < 8; ++j)
            tt[j * 8 + r] = tmp[r * 8 + j];
    if (maxAbs < (1 << 15))
        rowPass<int32_t>(tt, ot);
    else
        rowPass<int64_t>(tt, ot);
    // The row pass leaves its samples transposed; this returns them to row order for colourMcu().
    for (int c = 0; c < 8; ++c)
        for (int r = 0; r < 8; ++r)
            out[r * 8 + c] = ot[c * 8 + r];
}

inline uint8_t clamp255(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

inline __attribute__((always_inline)) bool decodeCoefficients(BitReader& br, const HuffDecoder& dc,
                                                             const HuffDecoder& ac, const uint16_t* q,
                                                             int32_t& pred, int32_t* samples)
{
    int16_t coef[64] = {};
    bool hasAc = false;
    int s = 0;
    br.ensure(32);
    if (!decodeSymbol(br, dc, s) || s > 15)
        return false;
    // Category 0 means no change and has no extra bits; it must not reach extend(), which would
    // shift by -1.
    pred += s ? extend(br.getRaw(s), s) : 0;
    // Damaged data may walk the predictor far; keep it in a range where sums cannot overflow.
    pred = std::clamp(pred, -65536, 65536);
    // The casts reduce predictor and product to 16 bits, which keeps damaged values within the
    // range inverseDct() is built for.
    coef[0] = int16_t(int32_t(int16_t(pred)) * q[0]);
    for (int k = 1; k < 64;) {
        br.ensure(32);
        if (!decodeSymbol(br, ac, s))
            return false;
        const int run = s >> 4, size = s & 15;
        // Size 0 with run 15 skips sixteen zeros; with any other run it ends the block.
        if (size == 0) {
            if (run != 15)
                break; // end of block
            k += 16;
            continue;
        }
        k += run;
        // A run that leads past the last position can only come from damaged data and would
        // otherwise index outside the block.
        if (k > 63)
            return false;
        const int n = kZigzag[k];
        coef[n] = int16_t(extend(br.getRaw(size), size) * q[n]);
        hasAc |= coef[n] != 0;
        ++k;
    }
    // One check per block is enough: after the data ends the reader supplies zeros, and the loop
    // above is bounded by k.
    if (br.overrun())
        return false;
    // Example: a DC of 80 gives (320 + 16) >> 5 = 10 for all 64 samples, the same as running both
    // passes.
    if (!hasAc) {
        // A flat block: what the full inverse transform gives for a lone DC coefficient.
        std::fill_n(samples, 64, clampSample((int64_t(coef[0]) * (1 << kPass1Bits) + (4 << kPass1Bits)) >> (kPass2Shift - 12)));
        return true;
    }
    inverseDct(coef, samples);
    return true;
}

bool decodeBlock(BitReader& reader, const HuffDecoder& dc, const HuffDecoder& ac, const uint16_t* q,
                 int32_t& pred, int32_t* samples)
{
    // A local copy keeps the reader's state in registers while the block is decoded.
    BitReader br = reader;
    const bool ok = decodeCoefficients(br, dc, ac, q, pred, samples);
    reader = br;
    return ok;
}

} // namespace

namespace {

// Colour: a chroma sample serves the pixels it was taken from (a pair for 2 x 1, and the pair
// below it too for 2 x 2).
__attribute__((target_clones("avx2", "default"))) void colourMcu(uint8_t* out, size_t lineStride, int hs, int vs,
                                                                 const int32_t (*luma)[64], const int32_t* cb,
                                                                 const int32_t* cr)
{
    const int mcuH = 8 * vs, mcuW = 8 * hs;
    for (int y = 0; y < mcuH; ++y) {
        uint8_t* o = out + size_t(y) * lineStride;
        const int cy = vs == 2 ? y / 2 : y;
        int32_t yv[16], db[16], dg[16], dr[16];
        // Picks the block first, then the sample in it. With 2 x 2 sampling, the pixel at x = 10,
        // y = 3 is in block 1 at index 3 * 8 + 2 = 26. Adding 128 undoes the level shift, and the
        // factor 256 matches the chroma terms.
        for (int x = 0; x < mcuW; ++x)
            yv[x] = (luma[(y / 8) * hs + x / 8][(y & 7) * 8 + (x & 7)] + 128) * 256;
        for (int x = 0; x < mcuW; ++x) {
            const int cx = hs == 2 ? x / 2 : x;
            const int32_t u = cb[cy * 8 + cx], v = cr[cy * 8 + cx];
            // Factors scaled by 256, for instance 359 / 256 = 1.402 for red. The 128 in each term
            // is half a unit, so the shift by 8 rounds.
            db[x] = 454 * u + 128;
            dg[x] = -88 * u - 182 * v + 128;
            dr[x] = 359 * v + 128;
        }
        for (int x = 0; x < mcuW; ++x, o += 3) {
            o[0] = clamp255((yv[x] + db[x]) >> 8);
            o[1] = clamp255((yv[x] + dg[x]) >> 8);
            o[2] = clamp255((yv[x] + dr[x]) >> 8);
        }
    }
}

} // namespace

struct TileDecoder::Tables {
    HuffDecoder dc[2];
    HuffDecoder ac[2];
};

// The decoding tables keep pointers to the symbol arrays of the header passed in, so that header
// must outlive this object. It must also have come through parseHeader() with kOk.
TileDecoder::TileDecoder(const StreamHeader& header) : m_hdr(header), m_t(std::make_unique<Tables>())
{
    for (int i = 0; i < 2; ++i) {
        if (header.huffDefined[0][i])
            buildDecoder(m_t->dc[i], header.huffBits[0][i], header.huffVals[0][i]);
        if (header.huffDefined[1][i])
            buildDecoder(m_t->ac[i], header.huffBits[1][i], header.huffVals[1][i]);
    }
}

// Defined here, where Tables is a complete type, because the owning pointer needs that to delete
// it.
TileDecoder::~TileDecoder() = default;

// Writes a whole 64 x 64 tile, so out needs 64 lines of 192 bytes at the given stride. Reader and
// predictors are local to the call, so one object can decode tiles in any order. After a failure,
// out may hold part of the tile.
int TileDecoder::decode(std::span<const uint8_t> coded, uint8_t* out, size_t lineStride) const
{
    const StreamHeader& hdr = m_hdr;
    // Horizontal factor in the high half, vertical in the low: 0x21 gives MCUs of 16 x 8, four
    // across and eight down.
    const int hs = hdr.lumaSampling >> 4, vs = hdr.lumaSampling & 0x0F;
    const int mcuW = 8 * hs, mcuH = 8 * vs;
    const int mcusAcross = kTileSize / mcuW, mcusDown = kTileSize / mcuH;
    const uint16_t* q[3] = {hdr.quant[hdr.quantOf[0]], hdr.quant[hdr.quantOf[1]], hdr.quant[hdr.quantOf[2]]};
    const HuffDecoder* dc[3] = {&m_t->dc[hdr.dcOf[0]], &m_t->dc[hdr.dcOf[1]], &m_t->dc[hdr.dcOf[2]]};
    const HuffDecoder* ac[3] = {&m_t->ac[hdr.acOf[0]], &m_t->ac[hdr.acOf[1]], &m_t->ac[hdr.acOf[2]]};
    BitReader br(coded.data(), coded.size());
    int32_t pred[3] = {0, 0, 0};
    int32_t luma[4][64], cb[64], cr[64];
    int mcuCount = 0;
    int nextRestart = 0;
    for (int my = 0; my < mcusDown; ++my) {
        for (int mx = 0; mx < mcusAcross; ++mx) {
            if (hdr.restartInterval && mcuCount > 0 && mcuCount % hdr.restartInterval == 0) {
                // Markers run through 0xD0 to 0xD7 and start over. After each one the predictors
                // return to zero, as at the start of a tile.
                if (!br.restart(uint8_t(0xD0 + nextRestart)))
                    return kFailed;
                nextRestart = (nextRestart + 1) & 7;
                pred[0] = pred[1] = pred[2] = 0;
            }
            ++mcuCount;
            // Luminance blocks come row by row within the MCU, the order in which colourMcu()
            // indexes them.
            for (int b = 0; b < hs * vs; ++b)
                if (!decodeBlock(br, *dc[0], *ac[0], q[0], pred[0], luma[b]))
                    return kFailed;
            if (!decodeBlock(br, *dc[1], *ac[1], q[1], pred[1], cb) || !decodeBlock(br, *dc[2], *ac[2], q[2], pred[2], cr))
                return kFailed;
            colourMcu(out + size_t(my * mcuH) * lineStride + size_t(mx * mcuW) * 3, lineStride, hs, vs, luma, cb, cr);
        }
    }
    return kOk;
}

// Builds the decoding tables anew on every call; for many tiles, keep one TileDecoder as
// decodeImage() does.
int decodeTile(const StreamHeader& hdr, std::span<const uint8_t> coded, uint8_t* out, size_t lineStride)
{
    return TileDecoder(hdr).decode(coded, out, lineStride);
}

// pixels holds the bottom row first, with rowBytes from one row to the next. The stream's earlier
// contents are discarded, though not when the arguments or begin() fail.
int encodeImage(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t rowBytes,
                std::vector<uint8_t>& stream, int quality)
{
    if (!pixels || width < 1 || height < 1 || rowBytes < width * 3)
        return kBadArgument;
    Encoder enc;
    if (int rc = enc.begin(width, height, quality); rc != kOk)
        return rc;
    const uint32_t h = enc.headerLength();
    stream.clear();
    // Pages of type and photographs code to well under 3 bytes a pixel at q = 1.
    stream.reserve(h + size_t(width) * height + 4096);
    // Reserves the header's place with zeros; writeHeader() fills it at the end, when all offsets
    // are known.
    stream.resize(h, 0);
    // The encoder wants the top row first, so the rows are read from the last one in memory to the
    // first.
    for (uint32_t y = 0; y < height; ++y)
        enc.addRow(pixels + size_t(height - 1 - y) * rowBytes, stream);
    if (!enc.complete())
        return kFailed;
    // The end marker follows the last tile and is not counted in the tile table.
    stream.push_back(0xFF);
    stream.push_back(0xD9);
    enc.writeHeader(stream.data());
    return kOk;
}

// width and height are set once the header is accepted, so they may have changed even if a tile
// fails later; pixels may then be partly written.
int decodeImage(std::span<const uint8_t> stream, std::vector<uint8_t>& pixels, uint32_t& width, uint32_t& height)
{
    uint32_t h = 0;
    if (stream.size() < kMinStreamBytes)
        return kBadStream;
    if (int rc = readHeaderLength(stream.first(kMinStreamBytes), h); rc != kOk)
        return rc;
    if (h > stream.size())
        return kBadStream;
    StreamHeader hdr;
    if (int rc = parseHeader(stream.first(h), uint32_t(stream.size()), hdr); rc != kOk)
        return rc;
    width = hdr.width;
    height = hdr.height;
    const uint32_t across = tilesAcross(width), down = tilesDown(height);
    const uint32_t rb = rowBytes24(width);
    const size_t lineBytes = size_t(across) * kTileSize * 3;
    std::vector<uint8_t> band(lineBytes * kTileSize);
    // Every row is written below: its pixels, then zeros up to the 4-byte boundary.
    if (pixels.size() != size_t(rb) * height)
        pixels.assign(size_t(rb) * height, 0);
    // Table offsets count from the first byte after the header, not from the start of the stream.
    const uint8_t* data = stream.data() + hdr.dataStart;
    const TileDecoder tiles(hdr);
    for (uint32_t ty = 0; ty < down; ++ty) {
        for (uint32_t tx = 0; tx < across; ++tx) {
            const size_t i = size_t(ty) * across + tx;
            // parseHeader() has checked that the entries never fall and end inside the stream, so
            // the difference cannot wrap and the span stays within the data.
            const uint32_t len = hdr.tileTable[i + 1] - hdr.tileTable[i];
            if (len > kMaxTileBytes)
                return kFailed;
            if (int rc = tiles.decode({data + hdr.tileTable[i], len}, band.data() + size_t(tx) * kTileSize * 3, lineBytes);
                rc != kOk)
                return rc;
        }
        // The last band may be only partly picture: at a height of 70 the second band contributes
        // 6 lines. The lines and columns the encoder added to complete the tiles are not copied.
        const uint32_t lines = std::min<uint32_t>(kTileSize, height - ty * kTileSize);
        for (uint32_t y = 0; y < lines; ++y) {
            const uint32_t row = ty * kTileSize + y; // from the top
            // Pixels only: the row's padding to 4 bytes stays zero, as a DIB's must.
            uint8_t* dst = pixels.data() + size_t(height - 1 - row) * rb;
            std::memcpy(dst, band.data() + y * lineBytes, size_t(width) * 3);
            std::memset(dst + size_t(width) * 3, 0, rb - size_t(width) * 3);
        }
    }
    return kOk;
}

} // namespace kv::zave
