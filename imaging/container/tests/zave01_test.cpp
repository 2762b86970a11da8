/*
 * Tests the codec that stores a 24-bit picture as separately coded 64 x 64 JPEG tiles behind one
 * shared header. The header tests pin exact byte offsets and compare the tables with libjpeg's.
 * The codec tests encode a picture, decode it whole or tile by tile, and measure the error, with
 * libjpeg as a second decoder. The decoder tests start from a good stream, change chosen bytes and
 * check which error comes back. Each test makes its own streams, and many offsets in them rest on
 * the one-tile header of 767 bytes that OneTileLayout establishes.
 */
#include "imaging/container/tests/kvtestutil.h"
#include "imaging/container/zave01.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <jpeglib.h>

namespace zave01_test {

using namespace kvtest;
using namespace kv::zave;

namespace {

// Uses a non-fatal check because gtest's ASSERT macros cannot be used in a function that returns a
// value; after a failure the caller gets whatever bytes were produced.
Bytes encode(const Picture& p)
{
    Bytes s;
    EXPECT_EQ(encodeImage(p.bgr.data(), p.width, p.height, rowBytes24(p.width), s), kOk);
    return s;
}

// Finds segment `marker` in a JPEG-syntax byte run from `from`; the offset of its FF.
size_t findSegment(const Bytes& b, uint8_t marker, size_t from = 2)
{
    size_t pos = from;
    // Four bytes must remain so that both the marker and its length can be read.
    while (pos + 4 <= b.size() && b[pos] == 0xFF) {
        if (b[pos + 1] == marker)
            return pos;
        // Entropy-coded data follows SOS and has no length fields to step over, so the walk ends
        // here. The wanted marker is tested first, which lets a caller search for SOS itself.
        if (b[pos + 1] == 0xDA)
            break;
        pos += 2 + ((size_t(b[pos + 2]) << 8) | b[pos + 3]);
    }
    return std::string::npos;
}

// Copies marker, length and payload. The length field counts its own two bytes but not the marker,
// so a length of 0x84 gives 2 + 132 = 134 bytes.
Bytes segmentAt(const Bytes& b, size_t pos) { return Bytes(b.begin() + long(pos), b.begin() + long(pos + 2 + ((size_t(b[pos + 2]) << 8) | b[pos + 3]))); }

// libjpeg with its defaults: quality 50 keeps the standard's tables, and the Huffman tables are
// the standard's too. Gives the quantiser tables (natural order) and the DHT payloads.
struct LibjpegTables {
    unsigned quant[2][64];
    Bytes dhtPayload; // the four tables as they follow the length of our single DHT segment
};

// Compresses a tiny black picture just to make libjpeg write its tables. The quantiser values are
// read from the compressor object while it still exists, the Huffman tables from the finished
// file.
LibjpegTables libjpegStandardTables()
{
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    // libjpeg allocates this buffer and leaves it to the caller, hence the copy and the free after
    // the compressor is destroyed.
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = 16;
    c.image_height = 8;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 50, TRUE);
    LibjpegTables t{};
    for (int i = 0; i < 64; ++i) {
        t.quant[0][i] = c.quant_tbl_ptrs[0]->quantval[i];
        t.quant[1][i] = c.quant_tbl_ptrs[1]->quantval[i];
    }
    jpeg_start_compress(&c, TRUE);
    uint8_t row[16 * 3] = {};
    JSAMPROW r = row;
    for (int y = 0; y < 8; ++y)
        jpeg_write_scanlines(&c, &r, 1);
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const Bytes jpg(mem, mem + size);
    free(mem);
    size_t pos = 2;
    while ((pos = findSegment(jpg, 0xC4, pos)) != std::string::npos) {
        const Bytes seg = segmentAt(jpg, pos);
        // Skips marker and length, so the tables end up back to back even when libjpeg writes each
        // one in a segment of its own.
        t.dhtPayload.insert(t.dhtPayload.end(), seg.begin() + 4, seg.end());
        // Steps past the segment just found; otherwise the search would return it again forever.
        pos += seg.size();
    }
    return t;
}

// Decodes a baseline JPEG to BGR rows (top first) with chroma replicated, as our decoder does.
bool libjpegDecode(const Bytes& jpg, std::vector<uint8_t>& bgr, unsigned& w, unsigned& h)
{
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    // libjpeg's standard handler ends the process on a fatal error, so false is returned only for
    // a header result other than OK.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, jpg.data(), jpg.size());
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    // Output settings have to be made after the header is read, which sets the defaults, and
    // before decompression starts, which fixes them.
    d.out_color_space = JCS_EXT_BGR;
    d.do_fancy_upsampling = FALSE;
    d.dct_method = JDCT_ISLOW;
    jpeg_start_decompress(&d);
    w = d.output_width;
    h = d.output_height;
    // The rows are packed at w * 3 bytes without DIB padding, so comparisons with our output must
    // allow for a different stride.
    bgr.assign(size_t(w) * h * 3, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW r = bgr.data() + size_t(d.output_scanline) * w * 3;
        jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

// Walks the header from front to back: identification and comment up to 168, the tile table piece
// up to 180, DQT up to 314, DHT up to 734, SOF0 up to 753 and SOS up to 767.
TEST(Zave01Header, OneTileLayout)
{
    const Picture p = makePicture(1, 1);
    const Bytes s = encode(p);
    ASSERT_EQ(headerLength(8), 767u);
    const uint8_t start[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'K', 'P', 'E', 'G', 0x00, 0x01, 0x00,
                             0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x92};
    ASSERT_GT(s.size(), 767u + 2);
    EXPECT_TRUE(std::equal(std::begin(start), std::end(start), s.begin()));
    // The comment's length 0x92 is 146: two length bytes, these 140 zero bytes and the four-byte
    // table size that follows, ending at 168.
    EXPECT_TRUE(std::all_of(s.begin() + 24, s.begin() + 164, [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(Bytes(s.begin() + 164, s.begin() + 168), (Bytes{8, 0, 0, 0}));
    // The table: one tile at offset 0, then the total coded length.
    EXPECT_EQ(Bytes(s.begin() + 168, s.begin() + 172), (Bytes{0xFF, 0xFE, 0x00, 0x0A}));
    // The second entry is little-endian, unlike the JPEG segment lengths around it.
    const uint32_t total = uint32_t(s[176]) | (uint32_t(s[177]) << 8) | (uint32_t(s[178]) << 16) | (uint32_t(s[179]) << 24);
    EXPECT_EQ(Bytes(s.begin() + 172, s.begin() + 176), (Bytes{0, 0, 0, 0}));
    // Header, coded data and the two-byte end marker account for the whole stream.
    EXPECT_EQ(767u + total + 2, s.size());

    // DQT: the halved standard tables at q = 1, zigzag order.
    EXPECT_EQ(findSegment(s, 0xDB), 180u);
    const QuantTables q = quantTablesFor(1);
    const uint8_t zigzag[8] = {0, 1, 8, 16, 9, 2, 3, 10};
    EXPECT_EQ(Bytes(s.begin() + 180, s.begin() + 185), (Bytes{0xFF, 0xDB, 0x00, 0x84, 0x00}));
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(s[185 + k], q.table[0][zigzag[k]]);
        // Each table takes 65 bytes, an id and 64 values, so the second table's values start 65
        // bytes after the first's and its id sits at 249.
        EXPECT_EQ(s[185 + 65 + k], q.table[1][zigzag[k]]);
    }
    EXPECT_EQ(s[249], 0x01);
    // DHT, SOF0 with sampling 2 x 1, SOS.
    EXPECT_EQ(findSegment(s, 0xC4), 314u);
    // Length 0x01A2 is 418, which puts the end of the segment at 314 + 2 + 418 = 734, where SOF0
    // begins.
    EXPECT_EQ(Bytes(s.begin() + 314, s.begin() + 319), (Bytes{0xFF, 0xC4, 0x01, 0xA2, 0x00}));
    // The frame header holds the real picture size, here 1 x 1, not the size rounded up to whole
    // tiles.
    const Bytes sof(s.begin() + 734, s.begin() + 753);
    EXPECT_EQ(sof, (Bytes{0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x01, 0x00, 0x01, 0x03, 0x01, 0x21, 0x00, 0x02, 0x11,
                          0x01, 0x03, 0x11, 0x01}));
    EXPECT_EQ(Bytes(s.begin() + 753, s.begin() + 767),
              (Bytes{0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00}));
    EXPECT_EQ(Bytes(s.end() - 2, s.end()), (Bytes{0xFF, 0xD9}));
}

TEST(Zave01Header, TablesAreTheStandardsOwn)
{
    const LibjpegTables lj = libjpegStandardTables();
    const QuantTables base = quantTablesFor(10);
    const QuantTables q1 = quantTablesFor(1);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(base.table[0][i], lj.quant[0][i] / 2) << i;
        EXPECT_EQ(base.table[1][i], lj.quant[1][i] / 2) << i;
        // Two integer divisions with a floor of 1: a standard value of 121 gives 60 and then 6,
        // while 16 gives 8 and then 0, which is raised to 1.
        EXPECT_EQ(q1.table[0][i], std::max(1u, lj.quant[0][i] / 2 / 10)) << i;
    }
    EXPECT_EQ(*std::max_element(q1.table[0], q1.table[0] + 64), 6);
    EXPECT_EQ(*std::max_element(q1.table[1], q1.table[1] + 64), 4);
    const Bytes s = encode(makePicture(3, 3));
    // Offset 318 is just past the DHT marker and length; the 416 bytes up to 734 are the four
    // tables.
    EXPECT_EQ(Bytes(s.begin() + 318, s.begin() + 734), lj.dhtPayload);
}

TEST(Zave01Header, TileTableSplitsIntoPieces)
{
    // Everything but the table and its pieces takes 755 bytes, and each piece adds a 4-byte marker
    // and length. One piece carries at most 32764 table bytes, so 32764 needs one and 32768 needs
    // two, while 65528 fills two exactly.
    struct Case {
        uint32_t tableBytes, header;
    } cases[] = {{8, 767}, {32764, 32764 + 4 + 755}, {32768, 32768 + 8 + 755}, {65528, 65528 + 8 + 755}};
    for (const Case& c : cases)
        EXPECT_EQ(headerLength(c.tableBytes), c.header) << c.tableBytes;

    // 100 x 100 tiles: a table of 40004 bytes in pieces of 32764 and 7240.
    Encoder enc;
    // 6400 / 64 gives 100 tiles each way, so the table has 10001 entries of 4 bytes. No tile is
    // coded, as the header length follows from the dimensions.
    ASSERT_EQ(enc.begin(6400, 6400), kOk);
    ASSERT_EQ(enc.headerLength(), 40004u + 8 + 755);
    Bytes h(enc.headerLength());
    enc.writeHeader(h.data());
    EXPECT_EQ(Bytes(h.begin() + 168, h.begin() + 172), (Bytes{0xFF, 0xFE, 0x7F, 0xFE}));
    const size_t second = 168 + 4 + 32764;
    // 0x1C4A is 7242, the remaining 7240 table bytes plus the length field itself.
    EXPECT_EQ(Bytes(h.begin() + long(second), h.begin() + long(second) + 4), (Bytes{0xFF, 0xFE, 0x1C, 0x4A}));
    EXPECT_EQ(findSegment(h, 0xDB, second), second + 4 + 7240);
}

TEST(Zave01Codec, RoundTripQuality)
{
    // The sizes cover a single pixel, exactly one tile, one pixel over a tile edge in width (65
    // and 129), several tiles, and a picture far lower than a tile.
    struct Case {
        uint32_t w, h;
    } cases[] = {{1, 1}, {64, 64}, {65, 70}, {300, 200}, {129, 3}};
    for (const Case& c : cases) {
        const Picture p = makePicture(c.w, c.h, c.w);
        const Bytes s = encode(p);
        std::vector<uint8_t> out;
        uint32_t w = 0, h = 0;
        ASSERT_EQ(decodeImage(s, out, w, h), kOk) << c.w << "x" << c.h;
        ASSERT_EQ(w, c.w);
        ASSERT_EQ(h, c.h);
        // The decoder returns rows with the same padding as the input, so both buffers can be
        // measured with one stride.
        ASSERT_EQ(out.size(), p.bgr.size());
        EXPECT_GE(psnr(p.bgr.data(), out.data(), c.w, c.h, rowBytes24(c.w)), 45.0) << c.w << "x" << c.h;
    }
}

TEST(Zave01Codec, PictureExtendsToWholeTiles)
{
    // Width 65: column 64 is a colour of its own per row; height 70: line 69 is grey.
    Picture p;
    p.width = 65;
    p.height = 70;
    const uint32_t rb = rowBytes24(65);
    p.bgr.assign(size_t(rb) * 70, 0);
    auto px = [&](uint32_t x, uint32_t y) { return p.bgr.data() + size_t(69 - y) * rb + x * 3; };
    for (uint32_t y = 0; y < 70; ++y)
        for (uint32_t x = 0; x < 65; ++x) {
            uint8_t* q = px(x, y);
            q[0] = uint8_t(x == 64 ? 200 : 40);
            // The largest value is 69 * 3 = 207, so each line keeps its own shade without
            // wrapping.
            q[1] = uint8_t(x == 64 ? y * 3 : 90);
            q[2] = uint8_t(y == 69 ? 128 : 60);
        }
    const Bytes s = encode(p);
    uint32_t hl = 0;
    ASSERT_EQ(readHeaderLength(s, hl), kOk);
    StreamHeader hdr;
    ASSERT_EQ(parseHeader(std::span(s).first(hl), uint32_t(s.size()), hdr), kOk);
    // Two by two tiles need four start offsets plus the end of the last tile.
    ASSERT_EQ(hdr.tileTable.size(), 5u);
    std::vector<uint8_t> tile(64 * 64 * 3);
    auto decode = [&](size_t i) {
        // Neighbouring table entries bound a tile's data, and the offsets count from dataStart.
        // The ASSERT leaves just this lambda, not the test.
        ASSERT_EQ(decodeTile(hdr, std::span(s).subspan(hdr.dataStart + hdr.tileTable[i], hdr.tileTable[i + 1] - hdr.tileTable[i]),
                             tile.data(), 64 * 3),
                  kOk);
    };
    decode(1); // top right: column 64 and its 63 copies
    for (uint32_t y = 0; y < 64; y += 7)
        for (uint32_t x = 0; x < 64; x += 9) {
            // Column 0 of this tile is picture column 64, so all 64 columns should show its
            // colour; the tolerance of 4 allows for coding loss.
            EXPECT_NEAR(tile[(y * 64 + x) * 3 + 0], 200, 4) << x << "," << y;
            EXPECT_NEAR(tile[(y * 64 + x) * 3 + 1], y * 3, 4) << x << "," << y;
        }
    decode(2); // bottom left: lines 64..69, then line 69 repeated
    for (uint32_t y = 6; y < 64; y += 5)
        EXPECT_NEAR(tile[(y * 64 + 10) * 3 + 2], 128, 4) << y;
    // The pad byte of each decoded row is zero, as a DIB's padding is: the extension area stays
    // in the tiles.
    std::vector<uint8_t> out;
    uint32_t w = 0, h = 0;
    ASSERT_EQ(decodeImage(s, out, w, h), kOk);
    // 65 pixels take 195 bytes, padded to 196, which makes byte 195 the single pad byte of a row.
    EXPECT_EQ(rb, 196u);
    EXPECT_EQ(out[size_t(69 - 5) * rb + 195], 0);
}

// Rebuilds each tile as a stand-alone JPEG from the stream's own DQT and DHT, a 64 x 64 frame
// header and a scan header, then decodes it with libjpeg and with decodeTile.
TEST(Zave01Codec, TilesDecodeAsBaselineJpegs)
{
    const Picture p = makePicture(150, 90, 7);
    const Bytes s = encode(p);
    uint32_t hl = 0;
    ASSERT_EQ(readHeaderLength(s, hl), kOk);
    StreamHeader hdr;
    ASSERT_EQ(parseHeader(std::span(s).first(hl), uint32_t(s.size()), hdr), kOk);
    const size_t dqt = findSegment(s, 0xDB), dht = findSegment(s, 0xC4);
    const Bytes tables = [&] {
        Bytes t = segmentAt(s, dqt);
        const Bytes d = segmentAt(s, dht);
        t.insert(t.end(), d.begin(), d.end());
        return t;
    }();
    // Height and width are both 0x0040 because edge tiles are coded at full size too; the stream's
    // own frame header gives 150 x 90 instead.
    const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x40, 0x00, 0x40, 0x03, 0x01,
                           0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    const uint8_t sos[] = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3F, 0x00};
    int worst = 0;
    // The last table entry is an end offset, not a tile, so the loop stops one short of it.
    for (size_t i = 0; i + 1 < hdr.tileTable.size(); ++i) {
        const auto coded = std::span(s).subspan(hdr.dataStart + hdr.tileTable[i], hdr.tileTable[i + 1] - hdr.tileTable[i]);
        Bytes jpg = {0xFF, 0xD8};
        jpg.insert(jpg.end(), tables.begin(), tables.end());
        jpg.insert(jpg.end(), std::begin(sof), std::end(sof));
        jpg.insert(jpg.end(), std::begin(sos), std::end(sos));
        jpg.insert(jpg.end(), coded.begin(), coded.end());
        jpg.push_back(0xFF);
        jpg.push_back(0xD9);
        std::vector<uint8_t> theirs, ours(64 * 64 * 3);
        unsigned w = 0, h = 0;
        ASSERT_TRUE(libjpegDecode(jpg, theirs, w, h)) << i;
        ASSERT_EQ(w, 64u);
        ASSERT_EQ(h, 64u);
        ASSERT_EQ(decodeTile(hdr, coded, ours.data(), 64 * 3), kOk) << i;
        // Both buffers are top-first with 192-byte rows, so equal indices mean the same pixel and
        // channel.
        for (size_t k = 0; k < ours.size(); ++k) {
            const int d = std::abs(int(ours[k]) - int(theirs[k]));
            worst = std::max(worst, d);
        }
    }
    // Two levels of slack let the two decoders round differently.
    EXPECT_LE(worst, 2);
}

// A tile coded by libjpeg with restart markers every two MCUs and optimised Huffman tables,
// wrapped as a one-tile stream (the smaller tables leave room for DRI and an APP1 filler within
// the fixed header length): the decoder follows the markers and foreign tables.
TEST(Zave01Decoder, RestartMarkersAndOtherTables)
{
    const Picture p = makePicture(64, 64, 9);
    const QuantTables q = quantTablesFor(1);
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* mem = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &mem, &size);
    c.image_width = 64;
    c.image_height = 64;
    c.input_components = 3;
    c.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&c);
    unsigned lq[64], cq[64];
    for (int i = 0; i < 64; ++i) {
        lq[i] = q.table[0][i];
        cq[i] = q.table[1][i];
    }
    // Scale 100 keeps the values as given. They must equal the q = 1 tables, since the DQT placed
    // in the final stream is copied from our own encoder's header.
    jpeg_add_quant_table(&c, 0, lq, 100, TRUE);
    jpeg_add_quant_table(&c, 1, cq, 100, TRUE);
    // Matches the 0x21 sampling in the frame header below. An MCU then covers 16 x 8 pixels, so
    // the tile has 32 MCUs and a restart marker after every second one except the last.
    c.comp_info[0].h_samp_factor = 2;
    c.comp_info[0].v_samp_factor = 1;
    c.optimize_coding = TRUE;
    c.restart_interval = 2;
    jpeg_start_compress(&c, TRUE);
    const uint32_t rb = rowBytes24(64);
    while (c.next_scanline < 64) {
        // libjpeg wants the top line first, while the picture is stored bottom-up.
        JSAMPROW row = const_cast<uint8_t*>(p.bgr.data() + size_t(63 - c.next_scanline) * rb);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    const Bytes jpg(mem, mem + size);
    free(mem);

    Bytes dht = {0xFF, 0xC4, 0, 0};
    for (size_t pos = 2; (pos = findSegment(jpg, 0xC4, pos)) != std::string::npos;) {
        const Bytes seg = segmentAt(jpg, pos);
        dht.insert(dht.end(), seg.begin() + 4, seg.end());
        pos += seg.size();
    }
    // The length is filled in once all tables are collected; it leaves out the two marker bytes.
    dht[2] = uint8_t((dht.size() - 2) >> 8);
    dht[3] = uint8_t(dht.size() - 2);
    const size_t sos = findSegment(jpg, 0xDA);
    ASSERT_NE(sos, std::string::npos);
    // A scan header for three components takes 14 bytes with its marker; the final two bytes
    // dropped are the end marker.
    const Bytes scan(jpg.begin() + long(sos + 14), jpg.end() - 2);

    Bytes s = encode(makePicture(1, 1)); // our header layout for one tile
    Bytes h(s.begin(), s.begin() + 314); // up to DHT
    h.insert(h.end(), dht.begin(), dht.end());
    const Bytes dri = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x02};
    h.insert(h.end(), dri.begin(), dri.end());
    // What is left of the 767 bytes after the 19-byte frame header and the 14-byte scan header. At
    // least 4 are needed, for the filler's own marker and length.
    const size_t filler = 767 - 19 - 14 - h.size();
    ASSERT_GE(filler, 4u);
    h.insert(h.end(), {0xFF, 0xE1, uint8_t((filler - 2) >> 8), uint8_t(filler - 2)});
    h.resize(h.size() + filler - 4, 0);
    const uint8_t sof[] = {0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0x40, 0x00, 0x40, 0x03, 0x01,
                           0x21, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01};
    h.insert(h.end(), std::begin(sof), std::end(sof));
    h.insert(h.end(), s.begin() + 753, s.begin() + 767); // SOS
    ASSERT_EQ(h.size(), 767u);
    // Offset 176 holds the table's second entry, the total coded length, which must now describe
    // the libjpeg scan instead of the 1 x 1 picture's data.
    const uint32_t len = uint32_t(scan.size());
    for (int b = 0; b < 4; ++b)
        h[176 + size_t(b)] = uint8_t(len >> (8 * b));
    h.insert(h.end(), scan.begin(), scan.end());
    h.push_back(0xFF);
    h.push_back(0xD9);

    std::vector<uint8_t> ours, theirs;
    uint32_t w = 0, hh = 0;
    ASSERT_EQ(decodeImage(h, ours, w, hh), kOk);
    unsigned tw = 0, th = 0;
    ASSERT_TRUE(libjpegDecode(jpg, theirs, tw, th));
    int worst = 0;
    for (uint32_t y = 0; y < 64; ++y)
        for (uint32_t x = 0; x < 64 * 3; ++x)
            worst = std::max(worst, std::abs(int(ours[size_t(63 - y) * rb + x]) - int(theirs[size_t(y) * 64 * 3 + x])));
    EXPECT_LE(worst, 2);

    // A marker out of turn fails the tile.
    Bytes wrong = h;
    // Restart markers count from D0 to D7 in turn, so the first one is D0. Data bytes of 0xFF are
    // followed by a zero in the scan, so this pair can only be a marker.
    for (size_t i = 767; i + 1 < wrong.size(); ++i)
        if (wrong[i] == 0xFF && wrong[i + 1] == 0xD0) {
            wrong[i + 1] = 0xD3;
            break;
        }
    EXPECT_EQ(decodeImage(wrong, ours, w, hh), kFailed);
}

// Damaged headers: each row edits a good stream and names the result.
TEST(Zave01Decoder, RefusesDamagedStreams)
{
    // 130 x 70 pixels make 3 x 2 tiles, so the table has 7 entries in 28 bytes and the header is
    // 28 + 4 + 755 = 787 bytes long.
    const Bytes good = encode(makePicture(130, 70, 3));
    const size_t dht = findSegment(good, 0xC4);
    // Two results are told apart: kBadStream for broken structure, offsets or truncation, and
    // kFailed for zero width and for coded bits that do not decode.
    struct Case {
        const char* name;
        std::function<void(Bytes&)> edit;
        int expected;
    } cases[] = {
        {"255 bytes", [](Bytes& b) { b.resize(255); }, kBadStream},
        {"identification not KPEG", [](Bytes& b) { b[6] = 'J'; }, kBadStream},
        {"no comment after identification", [](Bytes& b) { b[21] = 0xFD; }, kBadStream},
        {"table size not whole entries", [](Bytes& b) { b[164] = 9; }, kBadStream},
        {"table size beyond the stream", [](Bytes& b) { b[166] = 0x40; }, kBadStream},
        {"Huffman table of more than 256 symbols",
         [dht](Bytes& b) {
             // The 16 code counts start at dht + 5, after marker, length and table id. Setting the
             // last two to 255 already makes 510 symbols; the next case instead claims three codes
             // of length one, where only two can exist.
             b[dht + 5 + 15] = 0xFF;
             b[dht + 5 + 14] = 0xFF;
         },
         kBadStream},
        {"Huffman counts beyond a prefix code", [dht](Bytes& b) { b[dht + 5] = 3; }, kBadStream},
        {"marker below C0 in the header", [dht](Bytes& b) { b[dht + 1] = 0x10; }, kBadStream},
        {"tile offset past the stream",
         [](Bytes& b) {
             // Last table entry (total coded length) of 6 tiles: table starts at 172.
             b[172 + 6 * 4 + 3] = 0x7F;
         },
         kBadStream},
        {"tile offsets going backwards", [](Bytes& b) { b[172 + 4 + 3] = 0x01; }, kBadStream},
        {"sampling 0x12", [](Bytes& b) { b[findSegment(b, 0xC0) + 11] = 0x12; }, kBadStream},
        {"width 0", [](Bytes& b) { b[findSegment(b, 0xC0) + 7] = 0; b[findSegment(b, 0xC0) + 8] = 0; }, kFailed},
        {"coded data cut short", [](Bytes& b) { b.resize(b.size() - 300); }, kBadStream},
        {"coded bits garbled",
         [](Bytes& b) {
             // Starts beyond the 787-byte header and spares the end marker, so only coded data is
             // damaged.
             for (size_t i = 800; i < b.size() - 2; ++i)
                 b[i] = 0xFF;
         },
         kFailed},
    };
    for (const Case& c : cases) {
        // Each case edits a fresh copy, so damage does not add up.
        Bytes b = good;
        c.edit(b);
        std::vector<uint8_t> out;
        uint32_t w = 0, h = 0;
        EXPECT_EQ(decodeImage(b, out, w, h), c.expected) << c.name;
    }
}

TEST(Zave01Decoder, TableCarriedBySegmentsMustMatchItsSize)
{
    // Declaring a larger table than the pieces carry, or carrying more than declared.
    const Bytes good = encode(makePicture(10, 10));
    for (int delta : {+4, -4}) {
        Bytes b = good;
        // The declared size becomes 12 or 4 while the segment still carries 8 bytes. Both are
        // whole entries, so the mismatch is what gets tested.
        const uint32_t t = 8 + uint32_t(delta);
        b[164] = uint8_t(t);
        std::vector<uint8_t> out;
        uint32_t w = 0, h = 0;
        EXPECT_EQ(decodeImage(b, out, w, h), kBadStream) << delta;
    }
}

TEST(Zave01Decoder, TileLongerThanAnyCodingIsRefused)
{
    // One tile whose table says it runs over kMaxTileBytes of (padding) data.
    Bytes b = encode(makePicture(8, 8));
    const uint32_t huge = kMaxTileBytes + 1;
    // The zeros go in before the end marker, so the declared tile really lies within the stream
    // and its length is the thing refused.
    b.insert(b.end() - 2, huge, 0);
    b[176] = uint8_t(huge);
    b[177] = uint8_t(huge >> 8);
    b[178] = uint8_t(huge >> 16);
    std::vector<uint8_t> out;
    uint32_t w = 0, h = 0;
    EXPECT_EQ(decodeImage(b, out, w, h), kFailed);
}

TEST(Zave01Decoder, IdentificationMustBeExact)
{
    // The first bytes must be exactly ours: other versions of the identification are refused.
    const Bytes good = encode(makePicture(16, 16));
    // Offsets 11, 12 and 13 follow the KPEG name and its zero byte; a good stream holds 1, 0, 0
    // there.
    struct Case {
        const char* name;
        size_t at;
        uint8_t value;
    } cases[] = {{"minor version 1", 12, 1}, {"minor version 2", 12, 2}, {"major version 2", 11, 2},
                 {"density unit 1", 13, 1}};
    for (const Case& c : cases) {
        Bytes b = good;
        b[c.at] = c.value;
        std::vector<uint8_t> out;
        uint32_t w = 0, h = 0;
        EXPECT_EQ(decodeImage(b, out, w, h), kBadStream) << c.name;
    }
}

} // namespace

}  // namespace zave01_test
