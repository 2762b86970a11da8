// The KVP page writers: one page from a bitmap file (zuv_kvpmk, with a strip path for large
// colour pages) or from a packed DIB in memory (zuv_kvpmk2, which can append pages).
//
// Every container is written to a sibling temporary file, fsynced and renamed over the target, so
// a failed or interrupted call never leaves a half-written container under the target's name.

#include "outp_internal.h"
#include "q7rmoutp.h"

#include "imaging/family/D7OVAZAV/d7ovazav.h"
#include "imaging/family/Q7RMTMLB/q7rmtmlb.h"
#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/family/R7AZAZOD/r7azazod.h"
#include "imaging/container/kvformat.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace kv::kvp;

namespace {

// "無題" ("untitled") in code page 932, as every KVP title and page name is stored.
constexpr uint8_t kUntitled[] = {0x96, 0xB3, 0x91, 0xE8};
constexpr uint64_t kStripThreshold = 4194304;
constexpr LONG kBandBytes = 2097152;

// The end of the last block either writer wrote, and the container it belongs to: zuv_kvpmk2
// appends the next page there.
std::string g_lastPath;
uint32_t g_lastEnd = 0;

struct Clock {
    LONG date;
    DWORD seconds;
};
Clock readClock()
{
    const time_t now = time(nullptr);
    struct tm t{};
    localtime_r(&now, &t);
    return {packDate(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday), DWORD(now)};
}

void putName(uint8_t* p)
{
    std::memset(p, 0, kTitleSize);
    std::memcpy(p, kUntitled, sizeof kUntitled);
}

void buildHeader(uint8_t* h, WORD total, const Clock& c)
{
    std::memset(h, 0, kHeaderSize);
    putWord(h + kHdrLevel, kLevelPlain);
    putWord(h + kHdrTotalPages, total);
    putWord(h + kHdrCurrentPage, 1);
    putDword(h + kHdrCreated, DWORD(c.date));
    putDword(h + kHdrCreationTime, c.seconds);
    putName(h + kHdrTitle);
}

// No room on the disk, in the quota or under the file-size limit: all are "disk full" to the caller.
LONG ioError(int err) { return err == ENOSPC || err == EDQUOT || err == EFBIG ? -3 : -1; }

bool writeAll(int fd, const uint8_t* p, size_t n, off_t at, int& err)
{
    while (n) {
        const ssize_t w = pwrite(fd, p, n, at);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            err = errno;
            return false;
        }
        p += w;
        n -= size_t(w);
        at += w;
    }
    return true;
}

std::string tempSibling(const std::string& target) { return target + ".~" + std::to_string(getpid()) + ".tmp"; }

// fsyncs and closes fd, renames temp over target and syncs the folder. 0, -1 or -3.
LONG commitFile(int fd, const std::string& temp, const std::string& target)
{
    if (fsync(fd) != 0) {
        const int e = errno;
        close(fd);
        return ioError(e);
    }
    if (close(fd) != 0)
        return ioError(errno);
    if (rename(temp.c_str(), target.c_str()) != 0)
        return -1;
    const auto slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : target.substr(0, slash);
    const int dfd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        fsync(dfd);
        close(dfd);
    }
    return 0;
}

// Writes bytes as the whole new content of target. 0, -1 or -3; no file is left on failure.
LONG writeFileSafely(const std::string& target, const std::vector<uint8_t>& bytes)
{
    const std::string temp = tempSibling(target);
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return ioError(errno);
    int err = 0;
    if (!writeAll(fd, bytes.data(), bytes.size(), 0, err)) {
        close(fd);
        unlink(temp.c_str());
        return ioError(err);
    }
    const LONG r = commitFile(fd, temp, target);
    if (r != 0)
        unlink(temp.c_str());
    return r;
}

// The MMR coder's worst case: every pixel a changing element, pairs of them coded in horizontal
// mode (3 + 8 + 12 bits), plus make-up codes and the end-of-block code.
size_t mmrCapacity(size_t width, size_t rows) { return rows * (width * 12 / 8 + 32) + 64; }

LONG mmrEncode(const uint8_t* rows, size_t widthPixels, size_t height, size_t stride, std::vector<uint8_t>& out)
{
    if (widthPixels == 0 || height == 0 || widthPixels > 65535 || height > 65535)
        return -1;
    // The coder's target is the worst case; it is kept between pages (the writers run one call at
    // a time) so that a page does not pay for clearing it, and only the coded bytes are copied out.
    static std::vector<uint8_t> target;
    try {
        if (target.size() < mmrCapacity(widthPixels, height))
            target.resize(mmrCapacity(widthPixels, height));
    } catch (...) {
        return -4;
    }
    kv::fax::EncodeParams p;
    p.mode = kv::fax::Mode::Mmr;
    p.width = uint32_t(widthPixels);
    p.height = uint32_t(height);
    p.stride = stride;
    size_t written = 0;
    if (kv::fax::encode(p, {rows, stride * height}, target, written) != kv::fax::kOk)
        return -1;
    try {
        out.assign(target.begin(), target.begin() + ptrdiff_t(written));
    } catch (...) {
        return -4;
    }
    return 0;
}

struct Derived {
    WORD dpi = 0;
    SHORT standard = 0;
    WORD pageHeight = 0, pageWidth = 0;
    BYTE paper = 0;
    LONG pixel[2] = {0, 0}, reduced[2] = {0, 0};
    BYTE cls = 0;
    bool card = false;
};

DWORD roundedQuotient(uint64_t num, uint64_t den)
{
    const uint64_t q = num / den;
    return DWORD(q + ((num * 10 / den) % 10 >= 5 ? 1 : 0));
}

Derived derive(const BITMAPINFOHEADER& bih, LONG W, LONG H)
{
    Derived d;
    const LONG xp = bih.biXPelsPerMeter, yp = bih.biYPelsPerMeter;
    if (xp > 0 && yp > 0) {
        d.dpi = WORD(roundedQuotient(uint64_t(xp) * 100, 3937));
        const DWORD mmH = roundedQuotient(uint64_t(H) * 1000, uint64_t(yp));
        const DWORD mmW = roundedQuotient(uint64_t(W) * 1000, uint64_t(xp));
        d.pageHeight = WORD(roundedQuotient(uint64_t(mmH) * 100, 254));
        d.pageWidth = WORD(roundedQuotient(uint64_t(mmW) * 100, 254));
    }
    imfd_SnapDpi(&d.dpi, &d.standard);
    d.paper = imfd_GetPapersz(W, H, xp, yp);
    imfd_GetFixedPixel(d.dpi, W, H, d.paper, d.pixel, d.reduced, &d.cls);
    int64_t lng = std::max(W, H), sht = std::min(W, H);
    if (d.dpi) {
        lng = lng * d.standard / d.dpi;
        sht = sht * d.standard / d.dpi;
    }
    int64_t limL = 775, limS = 525;
    switch (d.standard) {
    case 75: limL = 291; limS = 205; break;
    case 100: limL = 388; limS = 263; break;
    case 240: limL = 930; limS = 630; break;
    case 300: limL = 1163; limS = 788; break;
    case 400: limL = 1550; limS = 1050; break;
    case 600: limL = 2326; limS = 1576; break;
    case 800: limL = 3100; limS = 2100; break;
    default: break;
    }
    d.card = lng < limL && sht < limS;
    if (d.card) {
        d.reduced[0] *= 4;
        d.reduced[1] *= 4;
    }
    return d;
}

void fillFixedHead(uint8_t* head, const Derived& d, BYTE colourKind, WORD entries)
{
    head[kImgMarker] = 127;
    head[kImgPaperCode] = d.paper;
    putWord(head + kImgPageHeight, d.pageHeight);
    putWord(head + kImgPageWidth, d.pageWidth);
    putWord(head + kImgResolution, d.dpi);
    putWord(head + kImgPaletteEntries, entries);
    head[kImgColourKind] = colourKind;
}

struct TmlbRecord {
    TMLB_IMAGE r{};
    ~TmlbRecord()
    {
        DWORD e = 0;
        if (r.info)
            TmlbFreeImage(&r, &e);
    }
};

uint32_t colourCountOf(const BITMAPINFOHEADER& bih)
{
    if (bih.biClrUsed)
        return bih.biClrUsed;
    return bih.biBitCount == 1 ? 2 : bih.biBitCount == 4 ? 16 : bih.biBitCount == 8 ? 256 : 0;
}

// The page steps shared by both writers: builds the image block (head with every field but the
// block size's neighbours status and date, then the body) for the page in `rows`. 1-bit rows are
// changed only in the unused bits after the last pixel of each row.
LONG buildBlock(void* owner, const BITMAPINFOHEADER& bih, const RGBQUAD* palette, uint32_t colours, uint8_t* rows,
                WORD page, std::vector<uint8_t>& block)
{
    if (bih.biCompression != 0 || bih.biWidth <= 0 || bih.biHeight <= 0 || bih.biPlanes > 1)
        return -1;
    const unsigned bits = bih.biBitCount;
    if (bits != 1 && bits != 8 && bits != 24)
        return -1; // other depths have no stored form a reader understands
    if (bits == 8 && (colours == 0 || colours > 256))
        return -1;
    // The size record keeps row bytes in 16 bits: a wider page cannot be described.
    if (rowBytesFor(uint64_t(bih.biWidth), bits) > 0xFFFF || bih.biHeight > 0xFFFF)
        return -1;
    const LONG width = bih.biWidth, height = bih.biHeight;
    const size_t rowBytes = size_t(rowBytesFor(uint64_t(width), bits));
    D7PalBegin();
    D7PalReset();
    struct PalBracket {
        ~PalBracket() { D7PalEnd(); }
    } bracket;

    block.assign(kImageHeadSize, 0);
    uint8_t* head = block.data();
    try {
        if (bits == 1) {
            const BYTE polarity = (colours >= 1 && palette && palette[0].rgbBlue == 0xFF) ? 1 : 0;
            const LONG hpad = (8 - width % 8) % 8, vpad = (8 - height % 8) % 8;
            const LONG W = width + hpad, H = height + vpad;
            if (size_t(W) > 65535 || size_t(H) > 65535)
                return -1;
            if (hpad) {
                const size_t last = size_t(width - 1) / 8;
                const BYTE mask = BYTE(0xFF >> (width % 8)); // the bits after the last pixel
                for (LONG y = 0; y < height; ++y) {
                    uint8_t& b = rows[size_t(y) * rowBytes + last];
                    b = polarity ? BYTE(b & ~mask) : BYTE(b | mask);
                }
            }
            // The page's working images are kept between pages (the writers run one call at a
            // time): fresh pages of a few megabytes each cost more in page faults than the work.
            static std::vector<uint8_t> padded, resized, grey;
            const uint8_t white = polarity ? 0x00 : 0xFF;
            padded.resize(size_t(H) * rowBytes + 4096);
            std::memset(padded.data(), white, size_t(vpad) * rowBytes);
            std::memcpy(padded.data() + size_t(vpad) * rowBytes, rows, size_t(height) * rowBytes);
            std::memset(padded.data() + size_t(H) * rowBytes, white, 4096);
            // The bytes of a row past its last pixel's byte are DIB padding, left undefined by
            // the bitmap's writer; the page is coded at the full row width, so they go in white.
            const size_t used = size_t(width + 7) / 8;
            if (used < rowBytes)
                for (LONG y = 0; y < height; ++y)
                    std::memset(padded.data() + size_t(vpad + y) * rowBytes + used, white, rowBytes - used);
            const Derived d = derive(bih, W, H);
            BITMAPINFOHEADER ph = bih;
            ph.biWidth = W;
            ph.biHeight = H;
            const LONG px = d.pixel[0], py = d.pixel[1];
            if (px <= 0 || py <= 0)
                return -1;
            resized.assign(size_t((px + 31) / 32) * 4 * size_t(py), 0);
            const SHORT rr = imfd_ResizeWork2(px, py, &ph, padded.data(), resized.data(), &polarity, 1);
            if (rr != 0)
                return rr == -4 ? -4 : -1;
            const LONG code = d.card ? LONG(d.cls) - 2 : LONG(d.cls);
            const size_t greyStride = size_t((d.reduced[0] + 7) / 8) * 4;
            grey.assign(greyStride * size_t((d.reduced[1] + 1) & ~1L) + 4096, 0);
            R7_BITMAPOBJECT* obj =
                R7GreyReduce(owner, resized.data(), px, py, polarity, code, 0, 0, 0, 0, grey.data(), 0);
            if (!obj)
                return -4;
            const LONG w1 = obj->bitmap.bmWidth, h1 = obj->bitmap.bmHeight;
            R7FreeBitmap(obj);
            const size_t g = size_t((w1 + 7) / 8) * 4;
            if (w1 <= 0 || h1 <= 0 || g * size_t(h1) > grey.size())
                return -1;
            std::vector<uint8_t> coded1, coded2;
            if (LONG r = mmrEncode(grey.data(), g * 8, size_t(h1), g, coded1))
                return r;
            if (LONG r = mmrEncode(padded.data(), rowBytes * 8, size_t(H), rowBytes, coded2))
                return r;
            fillFixedHead(head, d, polarity, 2);
            putDword(head + kImgWidth1, DWORD(w1));
            putDword(head + kImgHeight1, DWORD(h1));
            putWord(head + kImgRowBytes1, WORD(rowBytesFor(uint64_t(w1), 4)));
            putDword(head + kImgSize1, DWORD(coded1.size()));
            putDword(head + kImgSize2, DWORD(coded2.size()));
            block.insert(block.end(), coded1.begin(), coded1.end());
            uint8_t sr[kSizeRecordSize] = {};
            putDword(sr, DWORD(W));
            putDword(sr + 4, DWORD(H));
            putWord(sr + 8, WORD(rowBytes));
            block.insert(block.end(), sr, sr + kSizeRecordSize);
            block.insert(block.end(), coded2.begin(), coded2.end());
        } else {
            const Derived d = derive(bih, width, height);
            const LONG rw = d.reduced[0], rh = d.reduced[1];
            if (rw <= 0 || rh <= 0)
                return -1;
            TmlbRecord A, B;
            DWORD err = 0;
            const UINT pe = bits == 8 ? colours : 0;
            if (!TmlbCreateImage(bits, rows, 2, &A.r, width, height, palette, pe, 0, 0, 0, 0, &err))
                return -4;
            std::vector<uint8_t> reduced(size_t(rowBytesFor(uint64_t(rw), bits)) * size_t(rh));
            B.r.bits = reduced.data();
            if (!TmlbScaleImage(&A.r, &B.r, 0, 0, 0, 0, 0, 0, rw, rh, &err))
                return -4;
            const auto* bi = static_cast<const BITMAPINFOHEADER*>(B.r.info);
            std::vector<uint8_t> table;
            if (bits == 8) {
                table.resize(size_t(colours) * 2);
                if (D7PalIndexTable(2, 1, LONG(colours), palette, table.data()) == -1)
                    return -1;
                const auto* pb = reinterpret_cast<const uint8_t*>(palette);
                block.insert(block.end(), pb, pb + size_t(colours) * 4);
                block.insert(block.end(), table.begin(), table.end());
            }
            const size_t size1 = std::min<size_t>(bi->biSizeImage, reduced.size());
            head = block.data();
            fillFixedHead(head, d, bits == 8 ? kColour256 : kColourFull, WORD(colours));
            putDword(head + kImgWidth1, DWORD(bi->biWidth));
            putDword(head + kImgHeight1, DWORD(bi->biHeight));
            putWord(head + kImgRowBytes1, WORD(rowBytesFor(uint64_t(bi->biWidth), bits)));
            putDword(head + kImgSize1, DWORD(size1));
            putDword(head + kImgSize2, DWORD(rowBytes * size_t(height)));
            block.insert(block.end(), reduced.begin(), reduced.begin() + ptrdiff_t(size1));
            uint8_t sr[kSizeRecordSize] = {};
            putDword(sr, DWORD(width));
            putDword(sr + 4, DWORD(height));
            putWord(sr + 8, WORD(rowBytes));
            block.insert(block.end(), sr, sr + kSizeRecordSize);
            block.insert(block.end(), rows, rows + rowBytes * size_t(height));
        }
    } catch (const std::bad_alloc&) {
        return -4;
    }
    head = block.data();
    putDword(head + kBlkSize, DWORD(block.size()));
    putWord(head + kBlkPage, page);
    head[kBlkKind] = kKindImage;
    putName(head + kImgPageName);
    return 0;
}

bool readExact(int fd, void* p, size_t n, off_t at)
{
    auto* b = static_cast<uint8_t*>(p);
    while (n) {
        const ssize_t r = pread(fd, b, n, at);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        b += r;
        n -= size_t(r);
        at += r;
    }
    return true;
}

LONG stripPath(const char* bmpPath, const std::string& target);

} // namespace

extern "C" {

LONG zuv_kvpmk(void* owner, const char* bmpPath, const char* kvpPath, BYTE mode, WORD page)
{
    if (!bmpPath || !kvpPath || !*kvpPath)
        return -1;
    const int fd = open(bmpPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return errno == ENOENT ? -2 : -1;
    struct stat st{};
    BITMAPINFOHEADER bih{};
    if (fstat(fd, &st) != 0 || !readExact(fd, &bih, sizeof bih, 14)) {
        close(fd);
        return -1;
    }
    if (bih.biBitCount == 4) {
        close(fd);
        return -5;
    }
    if (bih.biWidth <= 0 || bih.biHeight <= 0 || bih.biBitCount == 0 || bih.biBitCount > 32) {
        close(fd);
        return -1;
    }
    const uint64_t rawSize = rowBytesFor(uint64_t(bih.biWidth), bih.biBitCount) * uint64_t(bih.biHeight);
    const uint32_t colours = colourCountOf(bih);
    if (bih.biBitCount != 1 && rawSize >= kStripThreshold) {
        close(fd);
        if (mode != 1)
            return -1;
        return stripPath(bmpPath, kvpPath);
    }
    // A file shorter than its header says gives -1 before anything is allocated or written.
    if (colours > 65536 || uint64_t(st.st_size) < 54 + uint64_t(colours) * 4 + rawSize) {
        close(fd);
        return -1;
    }
    std::vector<uint8_t> data;
    try {
        data.resize(size_t(colours) * 4 + rawSize);
    } catch (...) {
        close(fd);
        return -4;
    }
    const bool ok = readExact(fd, data.data(), data.size(), 54);
    close(fd);
    if (!ok)
        return -1;
    if (mode != 1)
        return -1;
    std::vector<uint8_t> block;
    LONG r = buildBlock(owner, bih, reinterpret_cast<const RGBQUAD*>(data.data()), colours,
                        data.data() + size_t(colours) * 4, page, block);
    if (r != 0) {
        unlink(kvpPath);
        return r;
    }
    const Clock c = readClock();
    putDword(block.data() + kImgCreated, DWORD(c.date));
    std::vector<uint8_t> file(kHeaderSize);
    buildHeader(file.data(), page, c);
    file.insert(file.end(), block.begin(), block.end());
    r = writeFileSafely(kvpPath, file);
    if (r != 0) {
        unlink(kvpPath);
        g_lastPath.clear();
        return r;
    }
    g_lastPath = kvpPath;
    g_lastEnd = uint32_t(file.size());
    return 0;
}

LONG zuv_kvpmk2(void* owner, BITMAPINFOHEADER* dib, const char* kvpPath, BYTE mode, WORD page)
{
    if (!dib || !kvpPath || !*kvpPath)
        return -1;
    const BITMAPINFOHEADER bih = *dib;
    if (bih.biBitCount == 4)
        return -5;
    if (mode != 1 && mode != 2)
        return -1;
    // Appending needs the end of the block this process last wrote to this very container, and
    // the container must still hold it.
    int fd = -1;
    if (mode == 2) {
        if (g_lastPath != kvpPath || g_lastEnd < kHeaderSize)
            return -1;
        fd = open(kvpPath, O_RDWR | O_CLOEXEC);
        if (fd < 0)
            return -1;
        struct stat st{};
        if (fstat(fd, &st) != 0 || uint64_t(st.st_size) < g_lastEnd) {
            close(fd);
            return -1;
        }
    }
    const uint32_t colours = colourCountOf(bih);
    auto* palette = reinterpret_cast<const RGBQUAD*>(dib + 1);
    auto* rows = reinterpret_cast<uint8_t*>(dib + 1) + size_t(colours) * 4;
    std::vector<uint8_t> block;
    LONG r = buildBlock(owner, bih, palette, colours, rows, page, block);
    uint32_t end = 0;
    if (r == 0) {
        const Clock c = readClock();
        putDword(block.data() + kImgCreated, DWORD(c.date));
        if (mode == 1) {
            // The first page makes a new container, which replaces any file of that name whole.
            std::vector<uint8_t> file(kHeaderSize);
            buildHeader(file.data(), page, c);
            try {
                file.insert(file.end(), block.begin(), block.end());
            } catch (...) {
                r = -4;
            }
            if (r == 0)
                r = writeFileSafely(kvpPath, file);
            end = uint32_t(file.size());
        } else if (uint64_t(g_lastEnd) + block.size() > 0xFFFFFFFFull) {
            r = -1;
        } else {
            // Later pages go onto the end of the sequence's own container in place. The block is
            // made durable before the header counts it, so a crash leaves the container as it
            // was after the previous page, never a header naming a page that is not there.
            end = uint32_t(g_lastEnd + block.size());
            uint8_t header[kHeaderSize];
            buildHeader(header, page, c);
            int err = 0;
            if (!writeAll(fd, block.data(), block.size(), off_t(g_lastEnd), err) || ftruncate(fd, off_t(end)) != 0 ||
                fdatasync(fd) != 0 || !writeAll(fd, header, kHeaderSize, 0, err))
                r = ioError(err ? err : errno);
        }
    }
    if (fd >= 0 && close(fd) != 0 && r == 0)
        r = ioError(errno);
    if (r != 0) {
        // The sequence's own output goes with a failure, as the earlier pages are unusable
        // without this one's header.
        unlink(kvpPath);
        g_lastPath.clear();
        g_lastEnd = 0;
        return r;
    }
    g_lastPath = kvpPath;
    g_lastEnd = end;
    return 0;
}

} // extern "C"

LONG imfd_KvpBandRows(size_t rowBytes, LONG* bufferSize)
{
    LONG L = rowBytes ? LONG(4 * (kBandBytes / (4 * int64_t(rowBytes)))) : 0;
    *bufferSize = kBandBytes;
    if (L < 48) {
        L = 48;
        *bufferSize = LONG(48 * rowBytes);
    }
    return L;
}

namespace {

LONG stripPath(const char* bmpPath, const std::string& target)
{
    const int bfd = open(bmpPath, O_RDONLY | O_CLOEXEC);
    if (bfd < 0)
        return -1;
    BITMAPINFOHEADER bih{};
    bool ok = readExact(bfd, &bih, sizeof bih, 14);
    const unsigned bits = bih.biBitCount;
    const uint32_t colours = bih.biClrUsed ? bih.biClrUsed : bits == 8 ? 256 : 0;
    std::vector<RGBQUAD> palette(colours > 256 ? 0 : colours);
    if (ok && colours <= 256 && colours)
        ok = readExact(bfd, palette.data(), size_t(colours) * 4, 54);
    struct stat st{};
    ok = ok && fstat(bfd, &st) == 0;
    close(bfd);
    if (!ok || (bits != 8 && bits != 24) || colours > 256 || (bits == 8 && colours == 0) || bih.biCompression != 0)
        return -1;
    const LONG W = bih.biWidth, H = bih.biHeight;
    const size_t rowBytes = size_t(rowBytesFor(uint64_t(W), bits));
    const uint64_t rowsOffset = 54 + uint64_t(colours) * 4;
    if (uint64_t(st.st_size) < rowsOffset + rowBytes * uint64_t(H))
        return -1; // truncated: no undefined rows reach the container
    const Derived d = derive(bih, W, H);
    const LONG w1 = d.reduced[0], h1 = d.reduced[1];
    if (w1 <= 0 || h1 <= 0)
        return -1;
    const size_t rowBytes1 = size_t(rowBytesFor(uint64_t(w1), bits));
    const size_t size1 = rowBytes1 * size_t(h1);
    const size_t size2 = rowBytes * size_t(H);
    const size_t paletteBytes = bits == 8 ? size_t(colours) * 6 : 0;
    const size_t blockSize = kImageHeadSize + paletteBytes + size1 + kSizeRecordSize + size2;
    if (blockSize + kHeaderSize > 0xFFFFFFFFull)
        return -1;
    // The size record keeps row bytes in 16 bits: a wider page cannot be described.
    if (rowBytes == 0 || rowBytes > 0xFFFF || H > 0xFFFF)
        return -1;
    LONG bufferSize = 0;
    const LONG L = imfd_KvpBandRows(rowBytes, &bufferSize);
    const LONG r = LONG(int64_t(L) * h1 / H);
    if (r < 1)
        return -1;

    std::vector<uint8_t> rowBuffer, workBuffer, reduced;
    try {
        rowBuffer.resize(size_t(bufferSize));
        workBuffer.resize(size_t(bufferSize));
        reduced.assign(size1, 0); // cleared: every row is defined even before the bands fill it
    } catch (...) {
        return -4;
    }
    D7PalBegin();
    D7PalReset();
    struct PalBracket {
        ~PalBracket() { D7PalEnd(); }
    } bracket;

    const std::string temp = tempSibling(target);
    const int fd = open(temp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return ioError(errno);
    auto fail = [&](LONG code) {
        close(fd);
        unlink(temp.c_str());
        return code;
    };
    std::vector<uint8_t> head(kImageHeadSize + paletteBytes, 0);
    const BYTE kind = bits == 8 ? kColour256 : kColourFull;
    fillFixedHead(head.data(), d, kind, WORD(colours));
    putDword(head.data() + kImgSize1, DWORD(size1));
    putDword(head.data() + kImgSize2, DWORD(size2));
    putDword(head.data() + kImgWidth1, DWORD(w1));
    putDword(head.data() + kImgHeight1, DWORD(h1));
    putWord(head.data() + kImgRowBytes1, WORD(rowBytes1));
    if (bits == 8) {
        std::memcpy(head.data() + kImageHeadSize, palette.data(), size_t(colours) * 4);
        if (D7PalIndexTable(2, 1, LONG(colours), palette.data(), head.data() + kImageHeadSize + colours * 4) == -1)
            return fail(-1);
    }
    int err = 0;
    if (!writeAll(fd, head.data(), head.size(), kHeaderSize, err))
        return fail(ioError(err));

    IMFD_PARTINFO part{};
    part.bufferSize = bufferSize;
    part.bandRows = L;
    part.rowBuffer = rowBuffer.data();
    part.workBuffer = workBuffer.data();
    const RGBQUAD* pal = bits == 8 ? palette.data() : nullptr;
    const UINT pe = bits == 8 ? colours : 0;
    std::vector<uint8_t> bandReduced;

    // One band: read rows [top, top + count) of the bitmap, resize them into R's rows
    // [dstY, dstY + dstRows) counted from the top, and (when store) write them to the container.
    auto band = [&](LONG top, LONG count, LONG dstY, LONG dstRows, bool store) -> LONG {
        RECT area{0, top, W, top + count};
        part.path = bmpPath;
        if (imfd_partread(&part, LONG(rowsOffset), W, H, kind, &area, 0) != count)
            return -1;
        TmlbRecord S;
        DWORD e = 0;
        if (!TmlbCreateImage(bits, rowBuffer.data(), 2, &S.r, W, count, pal, pe, 0, 0, 0, 0, &e))
            return -1;
        if (dstRows > 0) {
            // The image library scales into the top of its target, so each band is scaled into
            // a record of its own and its rows put in place in the reduced image (stored
            // bottom-up: the band's rows from the top at dstY are stored rows h1 - dstY - dstRows on).
            TmlbRecord T;
            try {
                bandReduced.resize(rowBytes1 * size_t(dstRows));
            } catch (...) {
                return -4;
            }
            T.r.bits = bandReduced.data();
            if (!TmlbScaleImage(&S.r, &T.r, 0, 0, W, count, 0, 0, w1, dstRows, &e))
                return -1;
            std::memcpy(reduced.data() + size_t(h1 - dstY - dstRows) * rowBytes1, bandReduced.data(),
                        rowBytes1 * size_t(dstRows));
        }
        if (store) {
            area = RECT{0, top, W, top + count};
            part.path = temp.c_str();
            const LONG w = imfd_partwrite(&part, LONG(kHeaderSize), W, H, &area, kind, 0);
            if (w == -3)
                return -3;
            if (w != count)
                return -1;
        }
        return 0;
    };
    const LONG n = H / L, rest = H % L;
    for (LONG i = 0; i < n; ++i) {
        if (LONG e = band(i * L, L, h1 - (i + 1) * r, r, true))
            return fail(e);
    }
    const LONG topRows = h1 - n * r; // rows of R above the full bands
    if (rest) {
        if (LONG e = band(n * L, rest, 0, topRows, true))
            return fail(e);
    } else if (topRows > 0 && n > 0) {
        if (LONG e = band((n - 1) * L, L, 0, topRows, false))
            return fail(e);
    }
    uint8_t sr[kSizeRecordSize] = {};
    putDword(sr, DWORD(W));
    putDword(sr + 4, DWORD(H));
    putWord(sr + 8, WORD(rowBytes));
    const off_t fixedAt = off_t(kHeaderSize + kImageHeadSize + paletteBytes);
    if (!writeAll(fd, reduced.data(), size1, fixedAt, err) ||
        !writeAll(fd, sr, sizeof sr, fixedAt + off_t(size1), err))
        return fail(ioError(err));
    const Clock c = readClock();
    putDword(head.data() + kBlkSize, DWORD(blockSize));
    putWord(head.data() + kBlkPage, 1);
    head[kBlkKind] = kKindImage;
    putName(head.data() + kImgPageName);
    putDword(head.data() + kImgCreated, DWORD(c.date));
    uint8_t header[kHeaderSize];
    buildHeader(header, 1, readClock());
    if (!writeAll(fd, head.data(), kImageHeadSize, kHeaderSize, err) || !writeAll(fd, header, kHeaderSize, 0, err))
        return fail(ioError(err));
    const LONG cr = commitFile(fd, temp, target);
    if (cr != 0) {
        unlink(temp.c_str());
        unlink(target.c_str());
        return cr;
    }
    g_lastPath = target;
    g_lastEnd = uint32_t(kHeaderSize + blockSize);
    return 0;
}

} // namespace
