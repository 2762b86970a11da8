// Conversion between plain and ZAVE01-coded containers, and the coder over container files.
#include "imaging/container/kvfile.h"
#include "imaging/container/kvformat.h"
#include "imaging/container/zave01.h"

#include "imaging/family/Q7RMTMLB/q7rmtmlb.h"
#include "platform/base/log.h"
#include "platform/fileops/fileops.h"
#include "platform/memory/memory.h"
#include "platform/paths/paths.h"
#include "platform/text/text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kv::kvp;

namespace {

constexpr UINT kConvPiece = 0x100000; // the conversion's 1 MB buffer and write piece

// Null until a factory is set, and conversions then run without a window. It is atomic so that
// setting it on one thread and loading it in KvFileConvSet on another do not clash.
std::atomic<KvConvProgressFactory> g_progressFactory{nullptr};

// Decoded size of the block last written by a block coder, for the header's decoded total.
thread_local DWORD t_lastDecodedBlockSize = 0;

void applyHead(uint8_t* head, bool imageHead, WORD page, char* name, LONG date)
{
    // Zero means keep the page number of the source; a whole-container conversion passes 0 and
    // leaves the numbering alone.
    if (page)
        putWord(head + kBlkPage, page);
    // An annotation head is shorter than an image head, so the fields below do not exist in it.
    if (!imageHead)
        return;
    // The name is an output: the page name in the head is copied out to the caller, kTitleSize
    // bytes with no terminator added. KvConv uses it as the title of a single-page container.
    if (name)
        std::memcpy(name, head + kImgPageName, kTitleSize);
    if (date)
        putDword(head + kImgModified, DWORD(date));
}

// The conversion copiers' start: reads the image head of the source block at offset into head, stamps
// it, and gives where the block begins in src.
short readImageHead(CKvFile& src, LONG offset, UINT from, UINT size, WORD page, char* name, LONG date,
                    uint8_t* head, DWORD& blockStart)
{
    if (size < kImageHeadSize + kSizeRecordSize)
        return -13;
    if (short rc = src.KvSeek(offset, from))
        return rc;
    // The offset may count from another origin than the file's start, so the absolute position is
    // taken after the seek; the copiers work out their later positions from it.
    blockStart = src.GetKvFilePosition();
    if (short rc = src.KvRead(head, kImageHeadSize, nullptr))
        return rc;
    applyHead(head, true, page, name, date);
    return 0;
}

// The conversion copiers' end: the block's head, now that its size is known, goes back over the one
// written at dstBlockStart, and dst is left just past the block.
short finishImageBlock(CKvFile& dst, DWORD dstBlockStart, uint8_t* head, uint64_t blockSize, UINT chunk)
{
    // The size field in the head has 32 bits, and a larger block could not be described.
    if (blockSize > 0xFFFFFFFFu)
        return -13;
    putDword(head + kBlkSize, DWORD(blockSize));
    if (short rc = dst.KvSeekWrite(LONG(dstBlockStart), CKvFile::begin, head, kImageHeadSize, chunk))
        return rc;
    // Writing the head moved dst back to the block's start. Without this seek the next block would
    // be written over the present one.
    return dst.KvSeek(LONG(dstBlockStart + blockSize), CKvFile::begin);
}

bool cancelled(CKvConvProgress* progress) { return progress && progress->CheckCancel(); }
void moveBar(CKvConvProgress* progress, int pos)
{
    if (progress)
        progress->SetPos(pos);
}

} // namespace

extern "C" void SetKvConvProgressFactory(KvConvProgressFactory factory) { g_progressFactory = factory; }

std::string CKvFile::NumPerNumStr(int done, int total, const char* separator, int width)
{
    std::string s = std::to_string(done) + (separator ? separator : "") + std::to_string(total);
    // Centres the text by putting half of the missing width in front: "1 / 12" has 6 characters,
    // so a width of 15 adds 4 spaces. Nothing is added behind, and longer text stays whole.
    if (int(s.size()) < width)
        s.insert(0, size_t((width - int(s.size())) / 2), ' ');
    return s;
}

// ---- Palette expansion through the image memory library -------------------------------------

short CKvFile::CreateFullColorImImage(const char* pixels, LONG width, LONG height, WORD bitsPerPixel,
                                      short paletteEntries, const RGBQUAD* palette, void* image)
{
    if (!pixels || !image)
        return -1;
    // Works in two steps: the raw pixels and palette are first made into an image record, which is
    // then changed to 24 bits in the caller's image. A negative palette count is taken as 0.
    TMLB_IMAGE rec{};
    DWORD err = 0;
    if (!TmlbCreateImage(bitsPerPixel, const_cast<char*>(pixels), 2, &rec, width, height, palette,
                         UINT(std::max<short>(paletteEntries, 0)), 0, 0, 0, 0, &err))
        return -1;
    const BOOL ok = TmlbChangeDepth(&rec, static_cast<TMLB_IMAGE*>(image), 24, 0, &err);
    // The temporary record's info memory is freed whether or not the depth change worked, which is
    // why the result is held in ok until then. The handle is looked up from the pointer, since the
    // record is used here only through its address.
    if (rec.info) {
        const HGLOBAL h = GlobalHandle(rec.info);
        GlobalUnlock(h);
        GlobalFree(h);
    }
    return ok ? 0 : -1;
}

short CKvFile::CreateLSFullColorImImage(const char* pixels, LONG width, LONG height, WORD bitsPerPixel,
                                        short paletteEntries, const RGBQUAD* palette, LONG targetWidth,
                                        LONG targetHeight, void* fullImage, void* scaledImage)
{
    // The scaled image is made from the 24-bit one, so this step comes first. If only the scaling
    // fails, fullImage is already filled and the caller still has it to free.
    if (CreateFullColorImImage(pixels, width, height, bitsPerPixel, paletteEntries, palette, fullImage) != 0)
        return -1;
    DWORD err = 0;
    if (!TmlbScaleImage(static_cast<TMLB_IMAGE*>(fullImage), static_cast<TMLB_IMAGE*>(scaledImage), 0, 0, 0, 0, 0,
                        0, targetWidth, targetHeight, &err))
        return -1;
    return 0;
}

// ---- Coding --------------------------------------------------------------------------------

short CKvFile::KPegEnecodeFF(CKvFile* dst, CKvFile* src, DWORD* codedSize, LONG* rowBytes, LONG width, LONG height,
                             LONG srcRowBytes, LONG srcSize, WORD bitsPerPixel, short paletteEntries,
                             const RGBQUAD* palette, BYTE* buf, UINT bufSize, UINT chunk,
                             CKvConvProgress* progress, int posStart, int posEnd)
{
    using namespace kv::zave;
    if (!dst || !src || width < 1 || height < 1 || srcRowBytes < 1)
        return -2;
    const unsigned bits = bitsPerPixel == 24 ? 24 : bitsPerPixel;
    // Rows must be long enough for the width, and all rows together must lie within srcSize. The
    // products are taken in 64 bits, so a large height cannot wrap round and pass the test.
    if ((bits != 24 && bits != 8 && bits != 4 && bits != 1) ||
        uint64_t(srcRowBytes) < rowBytesFor(uint64_t(width), bits) || srcSize < 0 ||
        uint64_t(srcRowBytes) * uint64_t(height) > uint64_t(srcSize))
        return -2;
    Encoder enc;
    if (enc.begin(uint32_t(width), uint32_t(height), 1) != kOk)
        return -3;
    const uint32_t h = enc.headerLength();
    if (h < 32)
        return -3;
    // A strip holds as many rows as fit the buffer, but at least 64. A 1 MB buffer with 3000-byte
    // rows takes 349. With 100000-byte rows only 10 would fit, so 64 are used and the strip needs
    // 6400000 bytes, which sends it to the function's own buffer below.
    const uint32_t lines = std::max<uint32_t>(64, bufSize ? bufSize / uint32_t(srcRowBytes) : 64);
    std::vector<uint8_t> own;
    std::vector<uint8_t> tiles;
    std::vector<uint8_t> header;
    BYTE* strip = buf;
    try {
        const uint64_t stripBytes = uint64_t(lines) * uint64_t(srcRowBytes);
        if (!buf || bufSize < stripBytes || bufSize < h) {
            own.resize(std::max<uint64_t>(stripBytes, h));
            strip = own.data();
        }
        // The zeros hold the header's place in dst. The encoder can fill it in only after all rows
        // are coded, and it is then written over them.
        header.assign(h, 0);
        tiles.reserve(1 << 20);
    } catch (const std::bad_alloc&) {
        return -3;
    }
    const DWORD streamStart = dst->GetKvFilePosition();
    if (short rc = dst->KvWrite(header.data(), h, chunk))
        return rc;
    // On entry src must stand at the first pixel byte. The end of the pixels is found from there,
    // and src is put back to that end on success.
    if (short rc = src->KvSeek(srcSize, current))
        return rc;
    const DWORD pixelEnd = src->GetKvFilePosition();
    DWORD streamLength = h;
    const bool report = progress && posEnd - posStart >= 1;
    const uint32_t fullRow = rowBytes24(uint32_t(width));
    uint32_t done = 0;
    // Rows are bottom-up: the picture's top rows end the array, so strips are read backwards.
    LONG readEnd = LONG(src->GetKvFilePosition());
    while (done < uint32_t(height)) {
        // The last strip takes what is left: 800 rows in strips of 349 go as 349, 349 and 102.
        const uint32_t n = std::min<uint32_t>(lines, uint32_t(height) - done);
        const UINT bytes = UINT(n * uint32_t(srcRowBytes));
        if (short rc = src->KvSeekRead(readEnd - LONG(bytes), begin, strip, bytes, nullptr))
            return rc;
        readEnd -= LONG(bytes);
        if (short rc = src->KvSeek(readEnd, begin))
            return rc;
        const uint8_t* rows = strip;
        uint32_t stride = uint32_t(srcRowBytes);
        TMLB_IMAGE full{};
        // The encoder takes 24-bit rows, so palette pixels are expanded one strip at a time, which
        // keeps the whole expanded picture out of memory.
        if (bits != 24) {
            if (CreateFullColorImImage(reinterpret_cast<const char*>(strip), width, LONG(n), WORD(bits), paletteEntries,
                                       palette, &full) != 0)
                return -1;
            rows = full.bits;
            stride = full.rowBytes;
        }
        // The last row in memory is the top of this strip.
        for (uint32_t k = 0; k < n; ++k)
            enc.addRow(rows + size_t(n - 1 - k) * stride, tiles);
        if (bits != 24) {
            DWORD err = 0;
            TmlbFreeImage(&full, &err);
        }
        // A strip need not produce any output of its own. What it does produce is written at once
        // and cleared, so the vector does not grow with the picture.
        if (!tiles.empty()) {
            if (short rc = dst->KvWrite(tiles.data(), UINT(tiles.size()), chunk))
                return rc;
            streamLength += DWORD(tiles.size());
            tiles.clear();
        }
        done += n;
        if (report) {
            // Maps finished rows to the caller's part of the bar: with a range of 5 to 95 and 349
            // of 800 rows done, 5 + 349 * 90 / 800 gives 44.
            moveBar(progress, posStart + int(int64_t(done) * (posEnd - posStart) / height));
            // The 10 for a cancelled run passes up through the block copiers and KvConv to
            // KvFileConv, whose temporary file is then removed. With no progress object or an
            // empty range, this loop does not ask.
            if (cancelled(progress))
                return 10;
        }
    }
    if (!enc.complete())
        return -1;
    // The end marker is part of the stream and counts in the coded size.
    static const uint8_t eoi[2] = {0xFF, 0xD9};
    if (short rc = dst->KvWrite(eoi, 2, chunk))
        return rc;
    streamLength += 2;
    enc.writeHeader(header.data());
    if (short rc = dst->KvSeekWrite(LONG(streamStart), begin, header.data(), h, kConvPiece))
        return rc;
    // Both files end just past their data, dst after the stream and src after the pixels, although
    // the header was written last and the strips were read backwards.
    if (short rc = dst->KvSeek(LONG(streamStart + streamLength), begin))
        return rc;
    if (short rc = src->KvSeek(LONG(pixelEnd), begin))
        return rc;
    if (codedSize)
        *codedSize = streamLength;
    if (rowBytes)
        *rowBytes = LONG(fullRow);
    return 0;
}

short CKvFile::KPegEnecodeMF(CKvFile* dst, const BYTE* pixels, DWORD* codedSize, LONG width, LONG height,
                             LONG rowBytes, LONG size, BYTE* /*buf*/, UINT /*bufSize*/, UINT chunk)
{
    using namespace kv::zave;
    if (!dst || !pixels || width < 1 || height < 1 || rowBytes < 1)
        return -2;
    // This variant takes 24-bit pixels in memory, hence at least three bytes per pixel in a row.
    // The coded stream is also built in memory before a single write, so nothing reaches dst if
    // the encoder fails.
    if (uint64_t(rowBytes) < uint64_t(width) * 3 || size < 0 || uint64_t(rowBytes) * uint64_t(height) > uint64_t(size))
        return -2;
    std::vector<uint8_t> stream;
    int rc = 0;
    try {
        rc = encodeImage(pixels, uint32_t(width), uint32_t(height), uint32_t(rowBytes), stream, 1);
    } catch (const std::bad_alloc&) {
        return -3;
    }
    // A bad argument is reported as -2, like the checks above; other encoder results pass through
    // unchanged.
    if (rc != kOk)
        return short(rc == kBadArgument ? -2 : rc);
    if (short w = dst->KvWrite(stream.data(), UINT(stream.size()), chunk))
        return w;
    if (codedSize)
        *codedSize = DWORD(stream.size());
    return 0;
}

// ---- Block copiers ---------------------------------------------------------------------------

short CKvFile::KvWriteBlkFile(CKvFile* dst, LONG offset, UINT from, UINT size, void* buf, UINT bufSize, UINT chunk,
                              BYTE kind, WORD page, char* name, LONG date)
{
    if (!dst)
        return -2;
    // Kinds other than image and annotation have no known head here and are refused before
    // anything is read.
    const UINT headSize = kind == kKindImage ? kImageHeadSize : kind == kKindAnnotation ? kBlockHeadSize : 0;
    if (headSize == 0)
        return -2;
    if (size < headSize)
        return -13;
    uint8_t head[kImageHeadSize];
    // Leaves the source just behind the head, which is where KvWriteFile below goes on, as it
    // copies from the current position.
    if (short rc = KvSeekRead(offset, from, head, headSize, nullptr))
        return rc;
    applyHead(head, kind == kKindImage, page, name, date);
    if (short rc = dst->KvWrite(head, headSize, chunk))
        return rc;
    // The copiers hand the decoded size to KvConv through this per-thread variable and not through
    // a parameter, so it must be read before another copier runs on the thread. A block copied as
    // it is counts with its stored size.
    t_lastDecodedBlockSize = size;
    return KvWriteFile(dst, 0, current, size - headSize, buf, bufSize, chunk);
}

short CKvFile::KvWriteEdConvBlkFile(CKvFile* dst, LONG offset, UINT from, UINT size, void* buf, UINT bufSize,
                                    UINT chunk, WORD page, char* name, LONG date, CKvConvProgress* progress,
                                    int posStart, int posEnd)
{
    if (!dst)
        return -2;
    DWORD blockStart = 0;
    uint8_t head[kImageHeadSize];
    if (short rc = readImageHead(*this, offset, from, size, page, name, date, head, blockStart))
        return rc;
    const BYTE kind = head[kImgColourKind];
    const WORD entries = getWord(head + kImgPaletteEntries);
    const DWORD size1 = getDword(head + kImgSize1), size2 = getDword(head + kImgSize2);
    if (kind != kColour16 && kind != kColour256 && kind != kColourFull)
        return -13;
    const bool pal = hasPalette(kind);
    if (pal && entries > kMaxPalette)
        return -13;
    // Six bytes are stored per palette entry, of which the first four per entry are read as the
    // palette. With 256 entries, 1024 bytes are read and the other 512 are stepped over by
    // fixedPos.
    const uint64_t palBytes = pal ? uint64_t(entries) * 6 : 0;
    // The block is head, palette, first image, size record and full image in that order. All of it
    // has to lie within the block's size, or later reads would run into the next block.
    if (uint64_t(kImageHeadSize) + palBytes + size1 + kSizeRecordSize + size2 > size)
        return -13;
    RGBQUAD palette[kMaxPalette] = {};
    if (pal && entries) {
        if (short rc = KvRead(palette, UINT(entries) * 4, nullptr))
            return rc;
    }
    const DWORD fixedPos = DWORD(blockStart + kImageHeadSize + palBytes);
    uint8_t record[kSizeRecordSize];
    if (short rc = KvSeekRead(LONG(fixedPos + size1), begin, record, kSizeRecordSize, nullptr))
        return rc;
    const DWORD width2 = getDword(record), height2 = getDword(record + 4);
    const unsigned bits = bitsForColourKind(kind);
    const uint64_t srcRow = rowBytesFor(width2, bits);
    // The record's width and height must fit 16 bits, and the rows they call for must lie within
    // size2, because the encoder is told to read exactly that many bytes.
    if (width2 < 1 || height2 < 1 || width2 > 0xFFFF || height2 > 0xFFFF || srcRow * height2 > size2)
        return -13;

    const DWORD dstBlockStart = dst->GetKvFilePosition();
    DWORD newSize1 = size1;
    DWORD recordPos = 0;
    // A 24-bit block keeps its first image and size record, so both are copied in one piece. That
    // also leaves the source at the full image's first pixel, where the encoder starts.
    if (!pal) {
        if (short rc = dst->KvWrite(head, kImageHeadSize, chunk))
            return rc;
        if (short rc = KvWriteFile(dst, LONG(fixedPos), begin, size1 + kSizeRecordSize, buf, bufSize, chunk))
            return rc;
        recordPos = dstBlockStart + kImageHeadSize + size1;
    } else {
        const DWORD width1 = getDword(head + kImgWidth1), height1 = getDword(head + kImgHeight1);
        // A palette block loses its palette, so its first image is expanded to 24 bits too. The
        // new row length goes into a 16-bit field of the head, so a width whose 24-bit row would
        // exceed 0xFFFF is refused.
        const uint64_t fixedRow = rowBytesFor(width1, bits);
        if (width1 < 1 || height1 < 1 || width1 > 0xFFFF || height1 > 0xFFFF || fixedRow * height1 > size1 ||
            rowBytesFor(width1, 24) > 0xFFFF)
            return -13;
        std::vector<char> fixed;
        try {
            fixed.resize(size1);
        } catch (const std::bad_alloc&) {
            return -3;
        }
        if (size1 > 0) {
            if (short rc = KvSeekRead(LONG(fixedPos), begin, fixed.data(), size1, nullptr))
                return rc;
        }
        TMLB_IMAGE full{};
        if (CreateFullColorImImage(fixed.data(), LONG(width1), LONG(height1), WORD(bits), short(entries), palette,
                                   &full) != 0)
            return -1;
        newSize1 = DWORD(uint64_t(full.rowBytes) * height1);
        head[kImgColourKind] = kColourFull;
        putWord(head + kImgPaletteEntries, 0);
        putDword(head + kImgSize1, newSize1);
        putDword(head + kImgWidth1, width1);
        putDword(head + kImgHeight1, height1);
        putWord(head + kImgRowBytes1, WORD(full.rowBytes));
        // The result is held back until the expanded image is freed, so a failed write does not
        // leak it.
        short rc = dst->KvWrite(head, kImageHeadSize, chunk);
        if (rc == 0)
            rc = dst->KvWrite(full.bits, newSize1, chunk);
        DWORD err = 0;
        TmlbFreeImage(&full, &err);
        if (rc)
            return rc;
        recordPos = dstBlockStart + kImageHeadSize + newSize1;
        if (short w = dst->KvWrite(record, kSizeRecordSize, chunk))
            return w;
        // The encoder reads from the current position, so the source is moved past the size record
        // to the full image, as the other branch does by copying.
        if (short s = KvSeek(LONG(fixedPos + size1 + kSizeRecordSize), begin))
            return s;
    }
    DWORD coded = 0;
    LONG codedRow = 0;
    if (short rc = KPegEnecodeFF(dst, this, &coded, &codedRow, LONG(width2), LONG(height2), LONG(srcRow),
                                 LONG(srcRow * height2), WORD(bits), short(pal ? entries : 0), pal ? palette : nullptr,
                                 static_cast<BYTE*>(buf), bufSize, chunk, progress, posStart, posEnd))
        return rc;
    const DWORD decodedFull = DWORD(uint64_t(codedRow) * height2);
    // The record was written with the palette image's row length, as the 24-bit one is known only
    // after coding. A 24-bit source needs no correction.
    if (pal) {
        putWord(record + 8, WORD(codedRow));
        if (short rc = dst->KvSeekWrite(LONG(recordPos), begin, record, kSizeRecordSize, chunk))
            return rc;
    }
    // The tag marks the full image as coded. size2 now gives the coded length, and the length
    // before coding is kept in its own field.
    std::memcpy(head + kImgCodecTag, kCodecTag, 6);
    putDword(head + kImgDecodedFullSize, decodedFull);
    putDword(head + kImgSize2, coded);
    const uint64_t blockSize = uint64_t(kImageHeadSize) + kSizeRecordSize + newSize1 + coded;
    if (short rc = finishImageBlock(*dst, dstBlockStart, head, blockSize, chunk))
        return rc;
    // For the container's decoded total the full image counts with its uncoded 24-bit length, not
    // with what was written. The value is capped at the largest 32-bit number.
    t_lastDecodedBlockSize = DWORD(std::min<uint64_t>(uint64_t(kImageHeadSize) + kSizeRecordSize + newSize1 + decodedFull, 0xFFFFFFFFu));
    return 0;
}

short CKvFile::KvWriteDdConvBlkFile(CKvFile* dst, LONG offset, UINT from, UINT size, void* buf, UINT bufSize,
                                    UINT chunk, WORD page, char* name, LONG date, CKvConvProgress* progress,
                                    int posStart, int posEnd)
{
    if (!dst)
        return -2;
    DWORD blockStart = 0;
    uint8_t head[kImageHeadSize];
    if (short rc = readImageHead(*this, offset, from, size, page, name, date, head, blockStart))
        return rc;
    // KvWriteEdConvBlkFile turns each block it codes into full colour, so a coded block has no
    // palette to read. A picture that had one before coding therefore comes back as 24-bit.
    if (head[kImgColourKind] != kColourFull)
        return -13;
    const DWORD size1 = getDword(head + kImgSize1), size2 = getDword(head + kImgSize2);
    if (uint64_t(kImageHeadSize) + size1 + kSizeRecordSize + size2 > size)
        return -13;
    uint8_t record[kSizeRecordSize];
    if (short rc = KvSeekRead(LONG(blockStart + kImageHeadSize + size1), begin, record, kSizeRecordSize, nullptr))
        return rc;
    const DWORD dstBlockStart = dst->GetKvFilePosition();
    if (short rc = dst->KvWrite(head, kImageHeadSize, chunk))
        return rc;
    // Copies the first image and the size record unchanged and leaves the source at the coded
    // stream, which KPegDecodeFF reads next.
    if (short rc = KvWriteFile(dst, LONG(blockStart + kImageHeadSize), begin, size1 + kSizeRecordSize, buf, bufSize, chunk))
        return rc;
    DWORD decoded = 0;
    LONG w = 0, h = 0;
    if (short rc = KPegDecodeFF(dst, this, &decoded, &w, &h, nullptr, LONG(size2), static_cast<BYTE*>(buf), bufSize,
                                chunk, progress, posStart, posEnd))
        return rc;
    // The size record must describe the pixels that now follow it.
    if (DWORD(w) != getDword(record) || DWORD(h) != getDword(record + 4))
        return -14;
    // The decoded length replaces the coded one, and clearing the tag stops the head from marking
    // the pixels as coded.
    putDword(head + kImgSize2, decoded);
    std::memset(head + kImgCodecTag, 0, 10);
    const uint64_t blockSize = uint64_t(kImageHeadSize) + kSizeRecordSize + size1 + decoded;
    if (short rc = finishImageBlock(*dst, dstBlockStart, head, blockSize, chunk))
        return rc;
    // All of the block is plain now, so its stored size and its decoded size are the same.
    t_lastDecodedBlockSize = DWORD(blockSize);
    return 0;
}

// ---- Container conversion ---------------------------------------------------------------------

short CKvFile::KvConv(CKvFile* dst, WORD direction, WORD mode, BYTE /*type*/, WORD page, void* buf, UINT bufSize,
                      UINT chunk, WORD* level, CKvConvProgress* progress, int posStart, int posEnd)
{
    // Direction 1 makes plain blocks and 2 makes coded ones. Mode 1 converts the whole container,
    // while mode 2 takes one page out into a container of its own.
    if (!dst || !buf || (direction != 1 && direction != 2) || (mode != 1 && mode != 2))
        return -2;
    const WORD total = GetKvFileTotalPage();
    // Pages count from 1. If the index was built for one page only, no other page can be asked
    // for, as its blocks are not in the list.
    if (mode == 2 && (page == 0 || page > total || ((m_indexFlags & 0x2) && page != m_indexedPage)))
        return -2;
    const int span = std::max(1, posEnd - posStart);
    const int pages = std::max<int>(1, total);
    uint8_t header[kHeaderSize];
    if (short rc = KvSeekRead(0, begin, header, kHeaderSize, nullptr))
        return rc;
    // The source's header is written first to hold the place, so that the blocks follow behind it.
    // It is written again at the end with the values known by then.
    if (short rc = dst->KvSeekWrite(0, begin, header, kHeaderSize, chunk))
        return rc;
    uint64_t decodedTotal = kHeaderSize;
    // Starts as plain and is raised as soon as one coded block is written, whether freshly coded
    // or copied in its coded form.
    WORD targetLevel = kLevelPlain;
    // State 1 is a plain block that can be coded and state 2 a coded one. A block already in the
    // wanted form, or with state 0, is copied byte for byte.
    auto wantsConversion = [direction](WORD state) { return (state == 1 && direction == 2) || (state == 2 && direction == 1); };
    char pageName[kTitleSize] = {};
    const LONG today = todayDate();

    if (mode == 1) {
        if (progress)
            progress->SetPageText(NumPerNumStr(1, total, " / ", 15));
        int counter = 1;
        int64_t done = 0;
        for (WORD i = 0; i < m_blockCount; ++i) {
            const BlockEntry e = m_blocks[i];
            const WORD state = IsKvConvBlock(i);
            const DWORD orgSize = GetKvOrgBlockSize(i);
            if (e.offset == 0 || e.size == 0)
                return -2;
            short rc = 0;
            DWORD written = orgSize;
            if (state && wantsConversion(state)) {
                // Each image block moves done on by one whole span, so a page gets an equal part
                // of the bar. With posStart 5, a span of 90 and 3 pages, the second page runs from
                // 35 to 65.
                const int from = posStart + int(done / pages), to = posStart + int((done + span) / pages);
                if (direction == 2) {
                    // Page 0, no name and date 0 leave those head fields as they were; only the
                    // form of the pixels changes.
                    rc = KvWriteEdConvBlkFile(dst, LONG(e.offset), begin, e.size, buf, bufSize, chunk, 0, nullptr, 0,
                                              progress, from, to);
                    targetLevel = kLevelConverted;
                } else {
                    rc = KvWriteDdConvBlkFile(dst, LONG(e.offset), begin, e.size, buf, bufSize, chunk, 0, nullptr, 0,
                                              progress, from, to);
                }
                written = t_lastDecodedBlockSize;
            } else {
                rc = KvWriteFile(dst, LONG(e.offset), begin, e.size, buf, bufSize, chunk);
                if (state == 2)
                    targetLevel = kLevelConverted;
            }
            if (rc)
                return rc;
            // Annotation blocks belong to a page and do not count as one. The shown number is
            // capped, because after the last of 3 pages the counter stands at 4.
            if (e.kind == kKindImage) {
                ++counter;
                done += span;
                if (progress)
                    progress->SetPageText(NumPerNumStr(std::min<int>(counter, total), total, " / ", 15));
                if (cancelled(progress))
                    return 10;
                moveBar(progress, posStart + int(done / pages));
            }
            decodedTotal += written;
        }
    } else {
        // The page's annotation goes ahead of its image and is renumbered to 1 to match. A page
        // without one is not an error.
        if (const BlockEntry* note = entryFor(kKindAnnotation, page)) {
            if (short rc = KvWriteBlkFile(dst, LONG(note->offset), begin, note->size, buf, bufSize, chunk,
                                          kKindAnnotation, 1, nullptr, 0))
                return rc;
            decodedTotal = kHeaderSize + note->size;
        }
        const BlockEntry* img = entryFor(kKindImage, page);
        if (!img || img->offset == 0 || img->size == 0)
            return -1;
        // entryFor gives a pointer, but the state and size queries take an index, so the entry's
        // place in the list is looked up.
        WORD index = 0;
        while (index < m_blockCount && &m_blocks[index] != img)
            ++index;
        const WORD state = IsKvConvBlock(index);
        short rc = 0;
        DWORD written = GetKvOrgBlockSize(index);
        if (state && wantsConversion(state)) {
            if (direction == 2) {
                // Here the head is stamped: the page becomes 1, the date becomes today, and the
                // page's name is fetched into pageName.
                rc = KvWriteEdConvBlkFile(dst, LONG(img->offset), begin, img->size, buf, bufSize, chunk, 1, pageName,
                                          today, progress, posStart, posEnd);
                targetLevel = kLevelConverted;
            } else {
                rc = KvWriteDdConvBlkFile(dst, LONG(img->offset), begin, img->size, buf, bufSize, chunk, 1, pageName,
                                          today, progress, posStart, posEnd);
            }
            written = t_lastDecodedBlockSize;
        } else {
            rc = KvWriteBlkFile(dst, LONG(img->offset), begin, img->size, buf, bufSize, chunk, kKindImage, 1, pageName,
                                today);
            if (state == 2)
                targetLevel = kLevelConverted;
        }
        if (rc)
            return rc;
        decodedTotal += written;
        if (cancelled(progress))
            return 10;
        moveBar(progress, posEnd);
    }

    putWord(header + kHdrLevel, targetLevel);
    // The decoded total means something only in a converted container; a plain one carries 0.
    putDword(header + kHdrDecodedSize, targetLevel == kLevelConverted ? DWORD(std::min<uint64_t>(decodedTotal, 0xFFFFFFFFu)) : 0);
    // The new container holds a single page, so its counts are 1, and it takes the page's own name
    // as its title.
    if (mode == 2) {
        putWord(header + kHdrTotalPages, 1);
        putWord(header + kHdrCurrentPage, 1);
        std::memcpy(header + kHdrTitle, pageName, kTitleSize);
        putDword(header + kHdrModified, DWORD(today));
    }
    if (short rc = dst->KvSeekWrite(0, begin, header, kHeaderSize, chunk))
        return rc;
    if (level)
        *level = targetLevel;
    moveBar(progress, posEnd);
    return 0;
}

namespace {

short osErrorResult(int err)
{
    // Folds system errors into the library's result codes. A full disk, an exceeded quota and a
    // file over the size limit all mean no room, -25, the same code KvFileConv gives when its own
    // check finds too little space.
    switch (err) {
    case 0:
        return 0;
    case ENOMEM:
        return -3;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return -25;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
        return -23;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
        return -22;
    default:
        return -27;
    }
}

// A temporary file of the conversion, removed when the scope ends unless it is kept.
struct TempFile {
    // Empty until a name has been made, so leaving the scope earlier removes nothing.
    std::string path;
    bool keep = false;
    ~TempFile()
    {
        if (!path.empty() && !keep)
            ::unlink(path.c_str());
    }
};

} // namespace

short CKvFile::KvFileConv(const char* path, WORD direction, CKvConvProgress* progress, int posStart, int posEnd)
{
    if (!path || !*path || (direction != 1 && direction != 2))
        return -2;
    const int span = std::max(1, posEnd - posStart);
    CKvFile src;
    if (short rc = src.KvOpen(path, modeRead | shareDenyWrite, 1))
        return rc;
    if (short rc = src.KvSetBlockInfo(1, 0, 0))
        return rc;
    if (progress) {
        const std::string title = src.GetKvFileTitle();
        // The title is stored in code page 932. If it does not convert, its raw bytes are shown
        // after the text the caller set.
        auto utf8 = kv::text::fromCp932(title);
        progress->SetWindowText(progress->GetWindowText() + (utf8 ? *utf8 : title));
        progress->SetPos(posStart);
        progress->SetPageText(NumPerNumStr(1, src.GetKvFileTotalPage(), " / ", 15));
        if (progress->CheckCancel())
            return 10;
        progress->SetPos(posStart + span * 3 / 100);
    }
    // Result 1 means nothing to do: the container already has the wanted level, whose number
    // equals the direction, or it holds no block to convert. The file is not touched.
    if (src.GetKvFileVL() == direction || src.GetKvConvBlockCount() == 0) {
        src.KvClose(0);
        return 1;
    }
    char tmpName[MAX_PATH] = {};
    TempFile tmp;
    const int nameLen = GetTempFilePath(MAX_PATH, tmpName, "~", "kbk");
    if (nameLen <= 0 || nameLen >= MAX_PATH - 1)
        return -26;
    // From here on each return removes the temporary file unless keep is set. tmp is declared
    // before dst, so dst is destroyed first.
    tmp.path = tmpName;
    const DWORD needed = src.GetKvFileConvSize(direction);
    const DWORD present = src.GetKvFileLength();
    if (!CheckDiskSize(tmpName, LONG(needed + 1024)))
        return -31;
    // The original's place is checked only if the new file is not at least 1024 bytes smaller.
    // With 10000 bytes present and 10500 needed, room for 1524 more is asked for; with 8000 needed
    // there is no check.
    if (int64_t(present) - int64_t(needed) < 1024 && !CheckDiskSize(path, LONG(int64_t(needed) - int64_t(present) + 1024)))
        return -25;
    CKvFile dst;
    if (short rc = dst.KvOpen(tmpName, modeCreate | modeWrite | shareExclusive, 0))
        return rc;
    if (cancelled(progress))
        return 10;
    moveBar(progress, posStart + span * 5 / 100);
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kConvPiece);
    } catch (const std::bad_alloc&) {
        return -3;
    }
    WORD level = 0;
    // Conversion gets the part of the bar from 5 to 95 percent of the span. KvFileConvSet passes 0
    // to 98, so the blocks move it from 4 to 93.
    if (short rc = src.KvConv(&dst, direction, 1, 0, 0, buffer.data(), kConvPiece, kConvPiece, &level, progress,
                              posStart + span * 5 / 100, posStart + span * 95 / 100))
        return rc;
    if (cancelled(progress))
        return 10;
    moveBar(progress, posStart + span * 95 / 100);
    // Read before the source is closed, for the comparison with the new file below.
    const WORD pages = src.GetKvFileTotalPage();
    if (short rc = src.KvClose(0))
        return rc;
    // The order matters: the data is synced and the file closed before it is opened again for
    // checking and put in the original's place.
    if (short rc = dst.KvSync())
        return rc;
    if (short rc = dst.KvClose(0))
        return rc;

    // The original is replaced only by a complete container that indexes with every page.
    {
        CKvFile check;
        if (short rc = check.KvOpen(tmpName, modeRead, 1))
            return rc;
        if (short rc = check.KvSetBlockInfo(1, 0, 0))
            return rc;
        if (check.GetKvFileTotalPage() != pages || check.GetKvFileVL() != level)
            return -1;
    }
    struct stat st {};
    // The temporary file was made with its own permissions, so the original's are carried over
    // before the swap.
    if (::stat(path, &st) == 0)
        ::chmod(tmpName, st.st_mode & 07777);
    if (auto s = kv::fileops::replaceFile(path, tmpName); !s) {
        // Both files stay: the original as it was, the converted copy for the user to recover.
        tmp.keep = ::access(tmpName, F_OK) == 0;
        kv::log::warning("Q7RMTBFL", std::string("the converted container could not replace ") + path +
                                         (tmp.keep ? std::string("; it is kept as ") + tmpName : std::string()) +
                                         ": " + s.error().message);
        // The temporary file may be gone even though the replacement failed, so the log names it
        // only if it still exists.
        return osErrorResult(s.error().code);
    }
    tmp.keep = true; // consumed by the replacement
    moveBar(progress, posStart + span);
    return 0;
}

short CKvFile::KvFileConvSet(const char* path, WORD direction, WORD flags, UINT openFlags, HWND owner, int cancelEnabled)
{
    std::unique_ptr<CKvConvProgress> window;
    if (owner) {
        // Loaded once, so the pointer that is tested is the one that is called. Without an owner,
        // a factory or a window the conversion runs unseen, as the progress helpers accept null.
        if (KvConvProgressFactory make = g_progressFactory.load())
            window = make(owner, cancelEnabled != 0);
        if (window)
            window->SetWindowText(direction == 2 ? "圧縮中 - " : "解凍中 - ");
    }
    // The last two points of the bar are left for opening the file again.
    short rc = KvFileConv(path, direction, window.get(), 0, 98);
    // With flag 0x1000 a container that needed no conversion counts as a success, so the steps
    // below still run.
    if (rc == 1 && (flags & 0x1000))
        rc = 0;
    if (rc)
        return rc;
    moveBar(window.get(), 98);
    const WORD reopen = WORD(flags & ~0x1000);
    // The remaining flags say how the object is left. 0 and 1 open the file, 2 opens and indexes
    // it and closes it again, and 3 leaves it open with its index. A larger value skips opening
    // altogether.
    if (reopen <= 3) {
        if (short r = KvOpen(path, openFlags, 1))
            return r;
        if (reopen & 0x2) {
            if (short r = KvSetBlockInfo(1, 0, 0))
                return r;
            if (!(reopen & 0x1)) {
                if (short r = KvClose(1))
                    return r;
            }
        }
    }
    moveBar(window.get(), 100);
    return 0;
}
