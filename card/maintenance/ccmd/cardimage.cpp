/*
 * Reads card image containers in two steps that share the state kept in the record. Opening checks
 * the path and header, walks the block chain into a table of page offsets and closes the file.
 * Reading a page reopens the file, follows the table to the image head, builds the DIB header,
 * palette and pixels, and rotates the result when the head asks for it. Opening must therefore
 * come first, and the file must still have its indexed length before the old offsets are used.
 * Steps that can fail hand back 0 or a negative status, which fail() stores after closing the
 * file.
 */
#include "card/maintenance/ccmd/cardimage.h"

#include "card/Q7RMMLIB/q7rmmlib.h"
#include "imaging/family/Q7RMTPRS/q7rmtprs.h"
#include "imaging/container/kvformat.h"
#include "platform/base/wintypes.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>

namespace kv::ccmd {

namespace {

using namespace kv::kvp;

constexpr int16_t kShort = -1;
constexpr int16_t kBadState = -2;
constexpr int16_t kNoMemory = -3;
constexpr int16_t kNotContainer = -4;
constexpr int16_t kBroken = -5;
constexpr int16_t kNotFound = -6;
constexpr int16_t kRefused = -7;
constexpr std::size_t kMaxPath = 259;
// A full image larger than this is not a card picture; refusing it keeps the buffers sane.
constexpr uint64_t kMaxPixelBytes = uint64_t(1) << 28;

int16_t causeOfErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return kNotFound;
    case EACCES:
    case EPERM:
    case EMFILE:
    case ENFILE:
    case EBUSY:
    case EAGAIN: return kRefused;
    default: return kShort;
    }
}

// Only the path's letters are folded, so ext must be given in lower case: "A.KIM" matches ".kim"
// but would not match ".KIM".
bool endsWithIgnoringCase(const std::string& s, const char* ext)
{
    const std::size_t n = std::strlen(ext);
    if (s.size() < n)
        return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = s[s.size() - n + i];
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
        if (c != ext[i])
            return false;
    }
    return true;
}

// Besides releasing the handle, this restores the null file and zero position that
// ReadCardImagePage demands before it starts.
void closeFile(CardImageFileState& st)
{
    if (st.file)
        std::fclose(st.file);
    st.file = nullptr;
    st.position = 0;
}

int16_t openFile(CardImageFileState& st)
{
    // errno is cleared so that an old value cannot be taken for this failure. If fopen sets none,
    // EIO stands in, because causeOfErrno(0) is 0 and would read as success.
    errno = 0;
    st.file = std::fopen(st.path.c_str(), "rb");
    if (!st.file)
        return causeOfErrno(errno ? errno : EIO);
    st.position = 0;
    return 0;
}

int16_t fileLength(CardImageFileState& st, int32_t& length)
{
    if (std::fseek(st.file, 0, SEEK_END) != 0)
        return causeOfErrno(errno);
    const long end = std::ftell(st.file);
    if (end < 0)
        return causeOfErrno(errno);
    // Lengths and offsets are kept as int32_t throughout, so a longer file is refused here rather
    // than truncated.
    if (end > INT32_MAX)
        return kBadState;
    length = int32_t(end);
    return std::fseek(st.file, 0, SEEK_SET) == 0 ? 0 : causeOfErrno(errno);
}

int16_t seekTo(CardImageFileState& st, int64_t offset)
{
    // An offset equal to the length is accepted; a following read of one byte or more then fails
    // the bounds check in readBytes.
    if (offset < 0 || offset > st.length)
        return kBadState;
    if (std::fseek(st.file, long(offset), SEEK_SET) != 0)
        return causeOfErrno(errno);
    st.position = int32_t(offset);
    return 0;
}

int16_t readBytes(CardImageFileState& st, void* into, uint64_t n)
{
    if (!st.file || st.length == 0)
        return kShort;
    // The sum is formed in 64 bits, so a 32-bit size taken from the file cannot wrap past the
    // check. It also guarantees that n fits the int32_t position below.
    if (uint64_t(st.position) + n > uint64_t(st.length))
        return kBadState;
    if (n && std::fread(into, 1, std::size_t(n), st.file) != n)
        return kShort;
    st.position += int32_t(n);
    return 0;
}

int16_t fail(CardImageFile& r, int16_t code, bool releaseTables)
{
    // The handle must be closed before the state is reset, since CardImageFileState has no
    // destructor to do it. Opening releases the tables on failure; reading keeps them, so another
    // page can still be requested.
    closeFile(r.state);
    if (releaseTables)
        r.state = CardImageFileState{};
    r.status = code;
    return code;
}

// The block walk: the page table from the live image blocks.
int16_t indexBlocks(CardImageFileState& st, int total)
{
    st.pageTable.assign(std::size_t(total), -1);
    int64_t pos = kHeaderSize;
    int live = 0;
    // A head is read only when more than its own size remains. The second condition bounds the
    // walk: with 3 pages it stops after 6 live blocks, of whatever kind.
    while (pos + int64_t(kBlockHeadSize) < int64_t(st.length) && live < 2 * total) {
        uint8_t head[kBlockHeadSize];
        if (int16_t e = seekTo(st, pos))
            return e;
        if (int16_t e = readBytes(st, head, sizeof head))
            return e;
        const uint8_t status = head[kBlkStatus];
        const uint32_t size = getDword(head + kBlkSize);
        const WORD page = getWord(head + kBlkPage);
        if (status != kStatusLive && status != kStatusDeleted)
            return kBroken;
        // A zero size would leave pos where it is, and page 0 would index before the table. Both
        // are refused for deleted blocks too.
        if (size == 0 || page == 0 || pos + int64_t(size) > st.length)
            return kBroken;
        if (status == kStatusLive) {
            if (page > total)
                return kBroken;
            ++live;
            // Other live kinds count towards the limit but get no entry. If a page has several
            // live image blocks, the last one walked wins; a page with none keeps -1.
            if (head[kBlkKind] == kKindImage)
                st.pageTable[page - 1] = int32_t(pos);
        }
        pos += size;
    }
    return 0;
}

// Turns the page upright through the image library (rotation byte 1..3).
int16_t rotateUpright(int rotation, std::vector<uint8_t>& header, std::vector<uint8_t>& pixels)
{
    // Indexed by the rotation byte, so 1 selects 270 degrees and 3 selects 90. Entry 0 is a filler
    // that the range check never lets through.
    static constexpr int32_t kAngles[] = {0, kMlibAngle270, kMlibAngle180, kMlibAngle90};
    if (rotation < 1 || rotation > 3)
        return kNoMemory;
    const auto& h = *reinterpret_cast<const BITMAPINFOHEADER*>(header.data());
    MLIB_DIB src{};
    src.info = header.data();
    src.bits = pixels.data();
    src.rowBytes = int32_t(rowBytesFor(uint32_t(h.biWidth), h.biBitCount));
    src.xDpi = WORD(dpiOfPpm(h.biXPelsPerMeter));
    src.yDpi = WORD(dpiOfPpm(h.biYPelsPerMeter));
    MLIB_DIB out{};
    DWORD status = 0;
    if (!MlibRotateImage(&src, &out, 0, 0, src.rowBytes * 8, h.biHeight, 0, 0, kAngles[rotation], 0, &status))
        return kNoMemory;
    const auto& oh = *static_cast<const BITMAPINFOHEADER*>(out.info);
    // The palette size decides how much of the library's header is copied: 1 bit with biClrUsed 0
    // gives 2 entries, hence 40 + 8 = 48 bytes.
    const uint32_t entries = oh.biBitCount == 24 ? 0 : oh.biClrUsed ? oh.biClrUsed : (1u << oh.biBitCount);
    try {
        std::vector<uint8_t> newHeader(sizeof(BITMAPINFOHEADER) + 4u * entries);
        std::memcpy(newHeader.data(), out.info, newHeader.size());
        std::vector<uint8_t> newPixels(std::size_t(uint64_t(out.rowBytes) * uint64_t(oh.biHeight)));
        std::memcpy(newPixels.data(), out.bits, newPixels.size());
        // Swapping only after both copies exist leaves the caller's buffers unchanged if memory
        // runs out. The library's image is freed on either path.
        header.swap(newHeader);
        pixels.swap(newPixels);
    } catch (const std::bad_alloc&) {
        MlibFreeImage(&out, &status);
        return kNoMemory;
    }
    MlibFreeImage(&out, &status);
    return 0;
}

int16_t readPage(CardImageFileState& st, int page, std::vector<uint8_t>& header, std::vector<uint8_t>& pixels)
{
    // The caller has already checked page against the table size; this catches pages for which the
    // walk found no live image block.
    const int32_t entry = st.pageTable[std::size_t(page - 1)];
    if (entry < 0 || entry >= st.length)
        return kBroken;
    uint8_t ih[kImageHeadSize];
    if (int16_t e = seekTo(st, entry))
        return e;
    if (int16_t e = readBytes(st, ih, sizeof ih))
        return e;
    // The file was closed since it was indexed, and content replaced at the same length passes the
    // length check, so the head is verified again.
    if (ih[kBlkKind] != kKindImage || getWord(ih + kBlkPage) != page)
        return kShort;
    const int rotation = int8_t(ih[kImgRotation]);
    const int colour = int8_t(ih[kImgColourKind]);
    if (rotation < 0 || rotation > 3 || colour < 0 || colour > 4)
        return kBroken;
    const uint32_t size1 = getDword(ih + kImgSize1);
    const uint32_t size2 = getDword(ih + kImgSize2);
    const WORD entries = getWord(ih + kImgPaletteEntries);
    // Distance from the end of the image head to the size record; the pixel data follows that
    // record. With size1 1000, colour kind 2 and 16 entries it is 1000 + 96 = 1096. A sum below
    // size1 means the 32-bit addition wrapped.
    const uint32_t skip = size1 + (colour == 2 || colour == 3 ? 6u * entries : 0u);
    if (skip < size1)
        return kBroken;
    if (int16_t e = seekTo(st, int64_t(entry) + kImageHeadSize + skip))
        return e;
    uint8_t sizes[kSizeRecordSize];
    if (int16_t e = readBytes(st, sizes, sizeof sizes))
        return e;
    const uint32_t width = getDword(sizes);
    const uint32_t height = getDword(sizes + 4);
    const WORD rowBytes2 = getWord(sizes + 8);

    const unsigned bits = bitsForColourKind(BYTE(colour));
    if (width == 0 || height == 0 || width > INT32_MAX || height > INT32_MAX)
        return kBroken;
    // The stored row size has 16 bits, so the comparison below also refuses rows over 65535 bytes,
    // which keeps rowBytes * height well inside 64 bits.
    const uint64_t rowBytes = rowBytesFor(width, bits);
    // The size record must describe the rows the pixels are read into.
    if (rowBytes != rowBytes2)
        return kBroken;
    const uint64_t pixelBytes = rowBytes * height;
    if (pixelBytes > kMaxPixelBytes)
        return kNoMemory;

    BITMAPINFOHEADER h{};
    h.biSize = sizeof(BITMAPINFOHEADER);
    h.biWidth = LONG(width);
    h.biHeight = LONG(height);
    h.biPlanes = 1;
    h.biBitCount = WORD(bits);
    const WORD pageHeight = getWord(ih + kImgPageHeight);
    // Dots per inch to pixels per metre, rounded down: 200 gives 7874, which dpiOfPpm turns back
    // into 200.
    h.biXPelsPerMeter = LONG(uint32_t(getWord(ih + kImgResolution)) * 10000 / 254);
    uint64_t v = 0;
    // The vertical resolution is derived from the pixel height and the stored page height, rounded
    // by its first decimal. 1100 rows with page height 30 give 366, and the decimal 6 lifts it to
    // 367. A page height of 0 leaves the resolution 0.
    if (pageHeight != 0) {
        v = uint64_t(height) * 10 / pageHeight;
        if ((uint64_t(height) * 100 / pageHeight) % 10 >= 5)
            ++v;
    }
    h.biYPelsPerMeter = LONG(v * 10000 / 254);
    h.biClrUsed = colour == 2 || colour == 3 ? entries : 0;
    const uint32_t paletteLength = h.biClrUsed ? h.biClrUsed : bits == 24 ? 0 : (1u << bits);
    // More entries than the bit depth can address are refused before the header buffer is sized
    // from them.
    if (paletteLength > (bits == 24 ? 0u : (1u << bits)))
        return kBroken;

    try {
        header.assign(sizeof(BITMAPINFOHEADER) + 4u * paletteLength, 0);
        pixels.assign(std::size_t(pixelBytes), 0);
    } catch (const std::bad_alloc&) {
        return kNoMemory;
    }
    auto* palette = reinterpret_cast<RGBQUAD*>(header.data() + sizeof(BITMAPINFOHEADER));

    if (colour >= 2) {
        // These kinds are stored uncompressed, so the stored size must match exactly. The pixels
        // come first because the file already stands behind the size record; the palette needs a
        // seek back to just after the image head.
        if (pixelBytes != size2)
            return kBroken;
        if (int16_t e = readBytes(st, pixels.data(), pixelBytes))
            return e;
        if (paletteLength != 0) {
            if (int16_t e = seekTo(st, int64_t(entry) + kImageHeadSize))
                return e;
            if (int16_t e = readBytes(st, palette, 4ull * paletteLength))
                return e;
        }
    } else {
        // Decode takes width and height as 16-bit values, so larger ones would be cut.
        if (width > 0xFFFF || height > 0xFFFF)
            return kBroken;
        std::vector<uint8_t> coded;
        try {
            coded.resize(size2);
        } catch (const std::bad_alloc&) {
            return kNoMemory;
        }
        if (int16_t e = readBytes(st, coded.data(), size2))
            return e;
        INT r1 = 0, r2 = 0, r3 = 0;
        // The width is rounded up to a multiple of 32 pixels, so each one-bit row fills whole
        // four-byte units: 100 becomes 128, or 16 bytes.
        const SHORT rc = Decode(5, coded.data(), size2, WORD((width + 31) / 32 * 32), WORD(height), pixels.data(),
                                &r1, &r2, &r3);
        // Called before rc is examined, so that a failed decode is ended as well.
        EndDecode(5);
        if (rc != 0)
            return kShort;
        const RGBQUAD black{0, 0, 0, 0};
        const RGBQUAD white{255, 255, 255, 0};
        // Kind 0 shows 0 bits as black and 1 bits as white; kind 1 is the reverse. The pixel bits
        // themselves are not inverted.
        palette[0] = colour == 0 ? black : white;
        palette[1] = colour == 0 ? white : black;
    }
    // Must precede the rotation, which takes its dimensions, depth and resolution from this
    // buffer.
    std::memcpy(header.data(), &h, sizeof h);

    if (rotation != 0) {
        if (int16_t e = rotateUpright(rotation, header, pixels))
            return e;
    }
    return 0;
}

} // namespace

int dpiOfPpm(int32_t p)
{
    // For 7874 the product is 1999996: the quotient 199 and the remainder 9996 give 200. The
    // 64-bit product cannot overflow for any int32_t input.
    const int64_t t = int64_t(p) * 254;
    return int(t / 10000 + (t % 10000 > 5000 ? 1 : 0));
}

int OpenCardImageFile(CardImageFile& r, const std::string& path)
{
    // Clears the record before path is read, so path must not refer to the record's own
    // state.path.
    r = CardImageFile{};
    // fail() returns the status code; the comma operator discards it so that the caller gets 0.
    if (path.empty() || path.size() > kMaxPath)
        return fail(r, kBadState, true), 0;
    if (!endsWithIgnoringCase(path, ".kvp") && !endsWithIgnoringCase(path, ".kim") &&
        !endsWithIgnoringCase(path, ".sac") && !endsWithIgnoringCase(path, ".kbk"))
        return fail(r, kNotContainer, true), 0;
    auto& st = r.state;
    st.path = path;
    if (int16_t e = openFile(st))
        return fail(r, e, true), 0;
    if (int16_t e = fileLength(st, st.length))
        return fail(r, e, true), 0;
    if (st.length == 0)
        return fail(r, kShort, true), 0;
    if (st.length < int32_t(kHeaderSize))
        return fail(r, kBadState, true), 0;
    uint8_t header[kHeaderSize];
    if (int16_t e = readBytes(st, header, sizeof header))
        return fail(r, e, true), 0;
    const WORD level = getWord(header + kHdrLevel);
    const WORD total = getWord(header + kHdrTotalPages);
    const WORD current = getWord(header + kHdrCurrentPage);
    // The page limits checked here size the table and keep current - 1 inside it.
    if (level != kLevelPlain || total < 1 || total > kMaxPages || current < 1 || current > total)
        return fail(r, kNotContainer, true), 0;
    if (int16_t e = indexBlocks(st, total))
        return fail(r, e, true), 0;
    // Only the current page must have a live image block for the open to succeed; a gap at another
    // page shows up when that page is read.
    const int32_t entry = st.pageTable[current - 1];
    if (entry < 0 || entry >= st.length)
        return fail(r, kBroken, true), 0;
    closeFile(st);
    st.totalPages = total;
    r.totalPages = total;
    r.currentPage = current;
    r.status = 0;
    return 1;
}

int ReadCardImagePage(CardImageFile& r, int page, std::vector<uint8_t>& header, std::vector<uint8_t>& pixels)
{
    header.clear();
    pixels.clear();
    auto& st = r.state;
    // Requires a record that was opened successfully and is not in the middle of a read. The page
    // check also bounds the table index used in readPage.
    if (st.file || st.position != 0 || st.length <= 0 || st.pageTable.empty() || page < 1 ||
        page > int(st.pageTable.size()))
        return fail(r, kBadState, false), 0;
    if (int16_t e = openFile(st))
        return fail(r, e, false), 0;
    int32_t length = 0;
    if (int16_t e = fileLength(st, length))
        return fail(r, e, false), 0;
    // A different length means the offsets indexed at opening can no longer be relied on.
    if (length != st.length)
        return fail(r, kBadState, false), 0;
    if (int16_t e = readPage(st, page, header, pixels)) {
        // readPage may fail after filling the buffers, for instance in the decoder or the
        // rotation, so partial data is dropped here.
        header.clear();
        pixels.clear();
        return fail(r, e, false), 0;
    }
    closeFile(st);
    r.status = 0;
    return 1;
}

void CloseCardImageFile(CardImageFile& r)
{
    // Assigning an empty record would only overwrite the file pointer, so the file is closed
    // first. A record that is already closed passes through unchanged in effect.
    closeFile(r.state);
    r = CardImageFile{};
}

} // namespace kv::ccmd
