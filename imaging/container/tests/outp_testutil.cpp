/*
 * Builds bitmaps from a BmpSpec, reads written containers back and supplies the rows a test should
 * find in them. makeDib draws the input, makeBmpFile puts a file header in front, readContainer
 * splits the written file into Blocks, and storedRows and expectedRows give the two sides of a
 * comparison. The helpers share no state, but they must agree on palette size and row stride, so
 * these come from coloursOf and strideOf. Layout checks are gtest expectations that fail the
 * calling test.
 */
#include "imaging/container/tests/outp_testutil.h"

#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/container/kvfile.h"
#include "imaging/container/kvformat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

using namespace kv::kvp;

namespace outptest {

uint32_t coloursOf(const BmpSpec& s)
{
    // An explicit clrUsed wins; otherwise the palette is full for the depth, and 24-bit gives 0,
    // meaning no palette at all.
    return s.clrUsed ? s.clrUsed : s.bits == 1 ? 2 : s.bits == 4 ? 16 : s.bits == 8 ? 256 : 0;
}
// Rows are padded to whole 32-bit words: 65 pixels at 1 bit give (65 + 31) / 32 = 3 words, 12
// bytes.
size_t strideOf(const BmpSpec& s) { return size_t((s.bits * s.width + 31) / 32) * 4; }

// A packed DIB: info header, palette, rows with a deterministic picture.
Bytes makeDib(const BmpSpec& s)
{
    const uint32_t colours = coloursOf(s);
    const size_t stride = strideOf(s);
    Bytes d(40 + colours * 4 + stride * size_t(s.height), 0);
    BITMAPINFOHEADER h{};
    h.biSize = 40;
    h.biWidth = s.width;
    h.biHeight = s.height;
    h.biPlanes = 1;
    h.biBitCount = s.bits;
    h.biCompression = s.compression;
    h.biSizeImage = DWORD(stride * size_t(s.height));
    h.biXPelsPerMeter = s.ppm;
    h.biYPelsPerMeter = s.ppm;
    h.biClrUsed = s.clrUsed;
    std::memcpy(d.data(), &h, 40);
    for (uint32_t i = 0; i < colours; ++i) {
        uint8_t* q = d.data() + 40 + i * 4;
        // The comparison makes the two 1-bit entries opposite: with entry0White set, entry 0 gets
        // 0xFF and entry 1 gets 0x00, and clearing it swaps them.
        const uint8_t v = s.bits == 1 ? ((i == 0) == s.entry0White ? 0xFF : 0x00) : uint8_t(i * 7);
        q[0] = v;
        q[1] = s.bits == 1 ? v : uint8_t(255 - i);
        q[2] = s.bits == 1 ? v : uint8_t(i * 3);
    }
    uint8_t* rows = d.data() + 40 + colours * 4;
    // Seeded from the size alone, so the same spec gives the same noise on each run.
    std::mt19937 rng(unsigned(s.width * 31 + s.height));
    for (LONG y = 0; y < s.height; ++y) {
        uint8_t* r = rows + size_t(y) * stride;
        if (s.bits == 1) {
            for (LONG x = 0; x < s.width; ++x) {
                const bool on = s.pattern == 1 ? ((x + y) & 1) : ((x / 9 + y / 7) % 3 == 0 || x == y);
                // The leftmost pixel is the highest bit: x = 10 sets mask 0x20 in byte 1.
                if (on)
                    r[x >> 3] |= uint8_t(0x80 >> (x & 7));
            }
        } else {
            const size_t used = size_t(s.bits / 8) * size_t(s.width);
            // In 8-bit rows the modulo keeps each index inside the palette. In 24-bit rows the
            // terms reach at most 149 + 89 + 10 + 3 = 251, so the gradient never wraps.
            for (size_t i = 0; i < used; ++i)
                r[i] = s.bits == 8 ? uint8_t(s.pattern == 2 ? (i * 10 / size_t(s.width) + size_t(y) * 10 / size_t(s.height)) % colours
                                                            : (i / 5 + size_t(y) / 3) % colours)
                                   : uint8_t((i / 3) * 150 / size_t(s.width) + size_t(y) * 90 / size_t(s.height) +
                                             (i % 3) * 5 + (rng() & 3));
        }
    }
    return d;
}

Bytes makeBmpFile(const BmpSpec& s)
{
    // Apart from the two signature bytes the 14-byte file header stays zero, including its size
    // and data offset fields.
    Bytes f(14, 0);
    f[0] = 'B';
    f[1] = 'M';
    const Bytes d = makeDib(s);
    f.insert(f.end(), d.begin(), d.end());
    return f;
}

void writeBytes(const std::string& path, const Bytes& b)
{
    // The temporary stream is destroyed at the end of the statement, so the file is closed before
    // the function returns.
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}
Bytes readBytes(const std::string& path)
{
    // In one read: byte-wise stream iterators are slow in the sanitizer build.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    // The stream was opened at its end, so tellg gives the file size.
    Bytes b(size_t(in.tellg()));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
    return b;
}

// Walks the container's blocks as a reader does and checks that the container reader accepts
// and indexes it.
std::vector<Block> readContainer(const std::string& path, WORD* totalPages)
{
    const Bytes f = readBytes(path);
    std::vector<Block> out;
    EXPECT_GE(f.size(), kHeaderSize);
    // The expectation above does not stop the function, so this return keeps the header reads
    // inside the buffer.
    if (f.size() < kHeaderSize)
        return out;
    if (totalPages)
        *totalPages = getWord(f.data() + kHdrTotalPages);
    EXPECT_EQ(getWord(f.data() + kHdrLevel), 1);
    EXPECT_EQ(getWord(f.data() + kHdrCurrentPage), 1);
    EXPECT_EQ(std::memcmp(f.data() + kHdrTitle, "\x96\xB3\x91\xE8\0", 5), 0);
    uint32_t at = kHeaderSize;
    while (at + kImageHeadSize <= f.size()) {
        const uint8_t* h = f.data() + at;
        Block b;
        b.offset = at;
        b.size = getDword(h + kBlkSize);
        b.page = getWord(h + kBlkPage);
        b.colourKind = h[kImgColourKind];
        b.entries = getWord(h + kImgPaletteEntries);
        b.size1 = getDword(h + kImgSize1);
        b.size2 = getDword(h + kImgSize2);
        b.width1 = getDword(h + kImgWidth1);
        b.height1 = getDword(h + kImgHeight1);
        EXPECT_EQ(h[kImgMarker], 127);
        EXPECT_EQ(h[kBlkKind], kKindImage);
        // The sum is taken in 64 bits so a huge size cannot wrap past the test, and a size below
        // the head would stall or misalign the walk.
        if (b.size < kImageHeadSize || at + uint64_t(b.size) > f.size()) {
            ADD_FAILURE() << "block at " << at << " runs past the end";
            break;
        }
        const uint32_t pal = hasPalette(b.colourKind) ? 6u * b.entries : 0u;
        const uint32_t fixedAt = at + kImageHeadSize + pal;
        const uint32_t srAt = fixedAt + b.size1;
        // A block is its head, 6 bytes per palette entry, the first image, the size record and the
        // second image, with no gaps.
        EXPECT_EQ(kImageHeadSize + pal + b.size1 + kSizeRecordSize + b.size2, b.size);
        b.W = getDword(f.data() + srAt);
        b.H = getDword(f.data() + srAt + 4);
        b.rowBytes = getWord(f.data() + srAt + 8);
        b.fixed.assign(f.begin() + fixedAt, f.begin() + srAt);
        b.full.assign(f.begin() + srAt + kSizeRecordSize, f.begin() + srAt + kSizeRecordSize + b.size2);
        out.push_back(std::move(b));
        at += out.back().size;
    }
    // The blocks must fill the file exactly, with no bytes left over.
    EXPECT_EQ(at, f.size());
    // The container reader accepts the file when its page count matches the blocks (a lone page
    // written as page 2 says 2 pages, as the caller asked).
    CKvFile kv(path.c_str(), 0);
    EXPECT_TRUE(kv.IsOpen()) << kv.LastOpenResult();
    if (kv.IsOpen() && getWord(f.data() + kHdrTotalPages) == out.size()) {
        EXPECT_EQ(kv.KvSetLenPos(), 0);
        EXPECT_EQ(kv.KvSetBlockInfo(0x1, 0, 0), 0);
        EXPECT_EQ(kv.GetKvBlockTypeCount(kKindImage), out.size());
    }
    return out;
}

// The input's rows as the writer must store them: 1-bit pages padded to multiples of 8 with
// white (rows added below the picture, bits after the last pixel), colour rows unchanged.
Bytes expectedRows(const BmpSpec& s, const Bytes& dib, uint32_t* W, uint32_t* H)
{
    const size_t stride = strideOf(s);
    const uint8_t* rows = dib.data() + 40 + coloursOf(s) * 4;
    if (s.bits != 1) {
        *W = uint32_t(s.width);
        *H = uint32_t(s.height);
        return Bytes(rows, rows + stride * size_t(s.height));
    }
    *W = uint32_t((s.width + 7) / 8 * 8);
    *H = uint32_t((s.height + 7) / 8 * 8);
    const uint8_t white = s.entry0White ? 0x00 : 0xFF;
    Bytes out(stride * *H, white);
    for (LONG y = 0; y < s.height; ++y)
        for (LONG x = 0; x < LONG(stride * 8); ++x) {
            // DIB rows run bottom-up, so the added rows come first in the buffer. With height 70,
            // H is 72 and source row 0 lands in row 2.
            const size_t at = (size_t(*H - uint32_t(s.height)) + size_t(y)) * stride + size_t(x >> 3);
            const uint8_t m = uint8_t(0x80 >> (x & 7));
            const bool bit = x < s.width ? (rows[size_t(y) * stride + size_t(x >> 3)] & m) : !s.entry0White;
            out[at] = bit ? uint8_t(out[at] | m) : uint8_t(out[at] & ~m);
        }
    return out;
}

// The full image's rows as stored (decoding the MMR data of a 1-bit page).
Bytes storedRows(const Block& b, bool bilevel)
{
    if (!bilevel)
        return b.full;
    Bytes rows(size_t(b.rowBytes) * b.H);
    kv::fax::DecodeParams p;
    p.mode = kv::fax::Mode::Mmr;
    // Decodes the whole stored row width rather than W, so the padding bits come out too and can
    // be compared.
    p.width = uint32_t(b.rowBytes) * 8;
    p.height = b.H;
    EXPECT_EQ(kv::fax::decode(p, b.full, rows, b.rowBytes), kv::fax::kOk);
    return rows;
}

} // namespace outptest
