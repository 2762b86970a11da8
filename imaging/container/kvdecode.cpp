// ZAVE01 decoding over container files: part of the reader, so that programs which only read
// containers need nothing else.
#include "imaging/container/kvfile.h"
#include "imaging/container/kvformat.h"
#include "imaging/container/zave01.h"

#include <algorithm>
#include <new>
#include <vector>

// Decodes one tiled stream, starting at the current position of src, and writes it to dst as
// 24-bit rows, bottom row first. The header is read in two steps, because its fixed first part
// gives the full length. Tiles are then decoded one row of tiles at a time, so pixel memory is
// bounded by a band and not by the image height. The result is 0 on success, 10 on cancel and
// another nonzero code on failure. The size outputs are set only on success, while bands already
// written stay in dst after a failure or cancel.
short CKvFile::KPegDecodeFF(CKvFile* dst, CKvFile* src, DWORD* decodedSize, LONG* width, LONG* height,
                            LONG* rowBytes, LONG codedSize, BYTE* buf, UINT bufSize, UINT chunk,
                            CKvConvProgress* progress, int posStart, int posEnd)
{
    using namespace kv::zave;
    if (!dst || !src)
        return -2;
    if (codedSize < LONG(kMinStreamBytes))
        return -14;
    const DWORD streamStart = src->GetKvFilePosition();
    std::vector<uint8_t> header(kMinStreamBytes);
    if (short rc = src->KvRead(header.data(), kMinStreamBytes, nullptr))
        return rc;
    uint32_t h = 0;
    // Bounding h by codedSize before the resize keeps a damaged length from requesting more memory
    // than the stream could fill.
    if (readHeaderLength(header, h) != kOk || h > uint32_t(codedSize))
        return -14;
    try {
        header.resize(h);
    } catch (const std::bad_alloc&) {
        return -3;
    }
    if (short rc = src->KvRead(header.data() + kMinStreamBytes, h - kMinStreamBytes, nullptr))
        return rc;
    StreamHeader hdr;
    if (int rc = parseHeader(header, uint32_t(codedSize), hdr); rc != kOk)
        return short(rc);
    const uint32_t across = tilesAcross(hdr.width), down = tilesDown(hdr.height);
    const uint32_t rb = rowBytes24(hdr.width);
    const size_t lineBytes = size_t(across) * kTileSize * 3;
    const size_t bandBytes = lineBytes * kTileSize;
    const size_t outBytes = size_t(rb) * kTileSize;
    // Work area: a band of decoded tiles, one tile's coded bytes and the band's output rows.
    const size_t need = bandBytes + kMaxTileBytes + outBytes;
    std::vector<uint8_t> own;
    uint8_t* work = buf;
    // The caller's buffer is used only if it holds all three parts; a smaller one is ignored, not
    // used in part.
    if (!buf || bufSize < need) {
        try {
            own.resize(need);
        } catch (const std::bad_alloc&) {
            return -3;
        }
        work = own.data();
    }
    uint8_t* band = work;
    uint8_t* tileIn = work + bandBytes;
    uint8_t* out = tileIn + kMaxTileBytes;
    const bool report = progress && posEnd - posStart >= 1;
    const DWORD dataStart = streamStart + hdr.dataStart;
    TileDecoder tiles(hdr);
    for (uint32_t band_i = 0; band_i < down; ++band_i) {
        const uint32_t ty = down - 1 - band_i; // bottom row of tiles first
        for (uint32_t tx = 0; tx < across; ++tx) {
            const size_t i = size_t(ty) * across + tx;
            // The table holds offsets relative to dataStart, so a tile's length is the distance to
            // the next entry, and the last tile needs one entry past it.
            const uint32_t len = hdr.tileTable[i + 1] - hdr.tileTable[i];
            if (len > kMaxTileBytes)
                return -1;
            if (len > 0) {
                if (short rc = src->KvSeekRead(LONG(dataStart + hdr.tileTable[i]), begin, tileIn, len, nullptr))
                    return rc;
            }
            // An empty tile skips the read but still goes through the decoder.
            if (tiles.decode({tileIn, len}, band + size_t(tx) * kTileSize * 3, lineBytes) != kOk)
                return -1;
        }
        // Only the bottom row of tiles can be short: if the height is one tile plus 10, the first
        // band gives 10 lines and the second a full tile.
        const uint32_t lines = std::min<uint32_t>(kTileSize, hdr.height - ty * kTileSize);
        // A DIB row is padded to 4 bytes with zeros; the band holds the last tile's pixels
        // beyond the image width there, which must not leak into the padding.
        const size_t pixelBytes = size_t(hdr.width) * 3;
        for (uint32_t k = 0; k < lines; ++k) {
            uint8_t* row = out + size_t(k) * rb;
            std::copy_n(band + size_t(lines - 1 - k) * lineBytes, pixelBytes, row);
            std::fill(row + pixelBytes, row + rb, uint8_t(0));
        }
        if (short rc = dst->KvWrite(out, UINT(size_t(rb) * lines), chunk))
            return rc;
        if (report) {
            // The product is widened to 64 bits before dividing; a range of 0 to 100 over 4 bands
            // reports 25, 50, 75, 100.
            progress->SetPos(posStart + int(int64_t(band_i + 1) * (posEnd - posStart) / down));
            if (progress->CheckCancel())
                return 10;
        }
    }
    // The last tiles read belong to the top row, so src must be moved explicitly to the end of the
    // stream.
    if (short rc = src->KvSeek(LONG(streamStart + DWORD(codedSize)), begin))
        return rc;
    if (decodedSize)
        *decodedSize = rb * hdr.height;
    if (width)
        *width = LONG(hdr.width);
    if (height)
        *height = LONG(hdr.height);
    if (rowBytes)
        *rowBytes = LONG(rb);
    return 0;
}
