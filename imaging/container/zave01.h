#pragma once
// ZAVE01: the tiled baseline-JPEG page coding of KVP containers. Pure functions and two small
// state machines over byte spans; the container class drives them from its files.
//
// A stream is a JPEG-syntax header (SOI, a "KPEG" identification, the tile table carried in
// comment segments, DQT, DHT, SOF0, SOS), then the independently coded 64 x 64 tiles back to
// back, then EOI. Only this decoder reproduces the picture: the data follows tile order.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace kv::zave {

inline constexpr int kTileSize = 64;
inline constexpr uint32_t kFixedHeaderBytes = 755;   // every header segment but the table pieces
inline constexpr uint32_t kTablePiece = 32764;       // largest tile table piece per segment
inline constexpr uint32_t kMinStreamBytes = 256;     // the decoder's first read
inline constexpr uint32_t kTableSizeOffset = 164;    // little-endian T inside the first comment

// Result codes shared with the container class.
inline constexpr int kOk = 0;
inline constexpr int kFailed = -1;     // inconsistent coder state, undecodable tile, empty geometry
inline constexpr int kBadArgument = -2;
inline constexpr int kNoMemory = -3;
inline constexpr int kBadStream = -14; // not a ZAVE01 stream, or an unreadable header

// The largest coded tile: every block of a tile at its worst baseline coding (a 27-bit DC code
// and 63 AC codes of up to 26 bits) with every byte stuffed, plus restart markers. The decoder
// refuses longer tiles.
inline constexpr uint32_t kMaxTileBytes = 192 * 512;

// Header length for a tile table of tableBytes bytes: the fixed segments plus one 4-byte segment
// head per table piece.
constexpr uint32_t headerLength(uint32_t tableBytes)
{
    return tableBytes + 4 * ((tableBytes + kTablePiece - 1) / kTablePiece) + kFixedHeaderBytes;
}

constexpr uint32_t tilesAcross(uint32_t width) { return (width + kTileSize - 1) / kTileSize; }
constexpr uint32_t tilesDown(uint32_t height) { return (height + kTileSize - 1) / kTileSize; }

// Full-colour DIB row length (24 bits per pixel, padded to 4 bytes).
constexpr uint32_t rowBytes24(uint32_t width) { return ((width * 24 + 31) / 32) * 4; }

// The quantiser tables in use for quality q, natural (row by row) order: [0] luminance,
// [1] chrominance. q 0 or 10 uses the halved standard tables as they are.
struct QuantTables {
    uint16_t table[2][64];
};
QuantTables quantTablesFor(int q);

// The coder: rows go in from the top of the picture to the bottom; each completed band of 64
// lines comes out as its coded tiles. The header is built last, once the tile table is whole.
class Encoder {
public:
    // kOk, or kNoMemory when the geometry cannot be coded (empty, or beyond the 16-bit sizes of SOF0).
    int begin(uint32_t width, uint32_t height, int quality = 1);
    uint32_t headerLength() const { return zave::headerLength(m_tableBytes); }
    // One row of 3 x width bytes (blue, green, red). Coded tiles are appended to out.
    void addRow(const uint8_t* bgr, std::vector<uint8_t>& out);
    bool complete() const { return m_height != 0 && m_rowsIn == m_height; }
    uint32_t codedLength() const { return m_codedLength; }
    // Writes headerLength() bytes; valid once complete().
    void writeHeader(uint8_t* dst) const;

private:
    void codeBand(std::vector<uint8_t>& out);

    uint32_t m_width = 0;
    uint32_t m_height = 0;
    uint32_t m_across = 0;
    uint32_t m_rowsIn = 0;
    uint32_t m_tableBytes = 0;
    uint32_t m_codedLength = 0;
    uint32_t m_tilesDone = 0;
    QuantTables m_q{};
    std::vector<uint8_t> m_band;           // 64 lines, m_across x 64 pixels, 3 bytes each
    std::vector<uint32_t> m_tileTable;     // tiles + 1 entries
    std::vector<uint8_t> m_tileArea;       // one coded tile at its largest
};

// What the decoder learns from a header.
struct StreamHeader {
    uint32_t width = 0;
    uint32_t height = 0;
    uint8_t lumaSampling = 0x21;           // 0x11, 0x21 or 0x22
    uint8_t quantOf[3] = {0, 1, 1};        // quantiser table number per component
    uint8_t dcOf[3] = {0, 1, 1};
    uint8_t acOf[3] = {0, 1, 1};
    uint16_t restartInterval = 0;
    uint32_t dataStart = 0;                // first byte after the scan header
    uint16_t quant[4][64] = {};            // natural order
    bool quantDefined[4] = {};
    // Huffman tables: [class][number], class 0 DC, 1 AC.
    uint8_t huffBits[2][2][17] = {};
    uint8_t huffVals[2][2][256] = {};
    bool huffDefined[2][2] = {};
    std::vector<uint32_t> tileTable;       // tile offsets from dataStart, plus the total length
};

// Checks the first bytes of a stream (at least kMinStreamBytes) and gives the header length.
// kBadStream when the stream does not open with SOI, the identification segment and a comment.
int readHeaderLength(std::span<const uint8_t> first, uint32_t& headerBytes);

// Parses a whole header of the length readHeaderLength gave. streamBytes is the length of the
// whole stream; every tile offset must lie inside it. kBadStream or kFailed (empty geometry).
int parseHeader(std::span<const uint8_t> header, uint32_t streamBytes, StreamHeader& out);

// Decodes tiles of one stream; builds the Huffman decoders once.
class TileDecoder {
public:
    explicit TileDecoder(const StreamHeader& header);
    ~TileDecoder();
    TileDecoder(const TileDecoder&) = delete;
    TileDecoder& operator=(const TileDecoder&) = delete;
    // As decodeTile below.
    int decode(std::span<const uint8_t> coded, uint8_t* out, size_t lineStride) const;

private:
    struct Tables;
    const StreamHeader& m_hdr;
    std::unique_ptr<Tables> m_t;
};

// Decodes one tile's coded bytes into 64 x 64 pixels, 3 bytes each, top line first, with
// lineStride bytes from one line to the next. kOk or kFailed.
int decodeTile(const StreamHeader& header, std::span<const uint8_t> coded, uint8_t* out, size_t lineStride);

// Whole-picture helpers over memory, used for pages already held in memory and by tests and
// benchmarks. Pixels are a bottom-up full-colour DIB array of rowBytes per row.
int encodeImage(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t rowBytes,
                std::vector<uint8_t>& stream, int quality = 1);
// Gives the bottom-up rows of rowBytes24(width) bytes.
int decodeImage(std::span<const uint8_t> stream, std::vector<uint8_t>& pixels, uint32_t& width,
                uint32_t& height);

} // namespace kv::zave
