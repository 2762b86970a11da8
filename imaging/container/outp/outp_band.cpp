// Band transfers between a bitmap file or a KVP/card image block and the caller's buffers.
//
// The file is opened exclusively (Windows' share mode 0 becomes a non-blocking flock), a
// read-only file is made writable for the transfer and read-only again on every return, and the
// rows move with pread/pwrite at computed offsets. The routines write in place into the image
// block the KVP writer is building; they never replace a user's file.

#include "imaging/container/outp/q7rmoutp.h"

#include "imaging/family/Q7RMTMLB/q7rmtmlb.h"
#include "imaging/container/kvformat.h"
#include "platform/fileops/fileops.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

enum class Kind { Refused, ImageBlock, PlainRows };

bool extIs(std::string_view ext, std::string_view want)
{
    if (ext.size() != want.size())
        return false;
    for (size_t i = 0; i < ext.size(); ++i) {
        const char c = ext[i] >= 'A' && ext[i] <= 'Z' ? char(ext[i] - 'A' + 'a') : ext[i];
        if (c != want[i])
            return false;
    }
    return true;
}

// The extension is everything after the last "."; a longer one than three letters matches none.
Kind classify(const char* path, bool writing)
{
    const std::string_view p(path);
    const size_t dot = p.rfind('.');
    if (dot == std::string_view::npos)
        return Kind::Refused;
    const std::string_view ext = p.substr(dot + 1);
    if (extIs(ext, "kim"))
        return Kind::ImageBlock;
    if (extIs(ext, "tmp"))
        return writing ? Kind::ImageBlock : Kind::PlainRows;
    if (writing && extIs(ext, "kvp"))
        return Kind::ImageBlock;
    if (!writing && extIs(ext, "bmp"))
        return Kind::PlainRows;
    return Kind::Refused;
}

// Clears a sole read-only attribute for the transfer and sets it again when it goes.
class ReadOnlyGuard {
public:
    explicit ReadOnlyGuard(const char* path) : path_(path)
    {
        const auto st = kv::fileops::status(path_);
        if (st && !st->isDirectory && st->readOnly && kv::fileops::setReadOnly(path_, false))
            restore_ = true;
    }
    ~ReadOnlyGuard()
    {
        if (restore_)
            (void)kv::fileops::setReadOnly(path_, true);
    }
    ReadOnlyGuard(const ReadOnlyGuard&) = delete;
    ReadOnlyGuard& operator=(const ReadOnlyGuard&) = delete;

private:
    const char* path_;
    bool restore_ = false;
};

class ExclusiveFile {
public:
    ExclusiveFile(const char* path, bool writing)
    {
        fd_ = ::open(path, (writing ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd_ >= 0 && ::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~ExclusiveFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    ExclusiveFile(const ExclusiveFile&) = delete;
    ExclusiveFile& operator=(const ExclusiveFile&) = delete;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

// Reads exactly size bytes at offset; false on an error or when the file ends first.
bool readAt(int fd, void* buffer, uint64_t size, uint64_t offset)
{
    auto* p = static_cast<char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pread(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        p += n;
        size -= uint64_t(n);
        offset += uint64_t(n);
    }
    return true;
}

// Writes size bytes at offset: 0, or the band routines' failure code.
LONG writeAt(int fd, const void* buffer, uint64_t size, uint64_t offset)
{
    const auto* p = static_cast<const char*>(buffer);
    while (size > 0) {
        const ssize_t n = ::pwrite(fd, p, size, off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno == ENOSPC || errno == EDQUOT || errno == EFBIG ? kImfdDiskFull : kImfdFailed;
        if (n == 0)
            return kImfdDiskFull;
        p += n;
        size -= uint64_t(n);
        offset += uint64_t(n);
    }
    return 0;
}

// Offset of the first row of the image block's full image: after the head, the palette (colour
// kinds 2 and 3), the fixed-resolution image and the size record. Negative when the head is cut.
int64_t fullImageOffset(int fd, LONG dataOffset)
{
    BYTE head[kv::kvp::kImageHeadSize];
    if (!readAt(fd, head, sizeof head, uint64_t(dataOffset)))
        return -1;
    uint32_t size1 = 0;
    WORD entries = 0;
    std::memcpy(&size1, head + kv::kvp::kImgSize1, 4);
    std::memcpy(&entries, head + kv::kvp::kImgPaletteEntries, 2);
    const BYTE kind = head[kv::kvp::kImgColourKind];
    int64_t pos = int64_t(dataOffset) + kv::kvp::kImageHeadSize + size1;
    if (kind == kv::kvp::kColour16 || kind == kv::kvp::kColour256)
        pos += 6 * int64_t(entries);
    return pos + kv::kvp::kSizeRecordSize;
}

// Bits per pixel for a depth code; 0 for codes with no meaning. Depth 2 (16 colours) is stored
// in 4 bits but written out in 8.
unsigned bitsFor(BYTE depthCode, bool writing)
{
    switch (depthCode) {
    case 0:
    case 1:
        return 1;
    case 2:
        return writing ? 8 : 4;
    case 3:
        return 8;
    case 4:
        return 24;
    default:
        return 0;
    }
}

uint64_t strideFor(LONG width, unsigned bits) { return (uint64_t(bits) * uint64_t(width) + 31) / 32 * 4; }

LONG angleFor(SHORT rotation)
{
    switch (rotation) {
    case 1:
        return kTmlbAngle270;
    case 2:
        return kTmlbAngle180;
    default:
        return kTmlbAngle90;
    }
}

// Turns a band of pixels (srcWidth x srcHeight) by the rotation mode into target, which holds
// targetSize bytes (0 = not stated by the caller). False on any failure of the image memory
// library or when the turned band would not fit.
bool turnBand(void* source, LONG srcWidth, LONG srcHeight, unsigned bits, SHORT rotation, void* target,
              LONG targetSize)
{
    RGBQUAD palette[256] = {};
    const UINT entries = bits == 24 ? 0 : (1u << bits);
    TMLB_IMAGE a{};
    DWORD error = 0;
    if (!TmlbCreateImage(bits, source, 2, &a, srcWidth, srcHeight, palette, entries, 1, 0, 0, 3, &error))
        return false;
    TMLB_IMAGE b{};
    const BOOL ok = TmlbRotateImage(&a, &b, 0, 0, srcWidth, srcHeight, 0, 0, angleFor(rotation), 0, &error);
    DWORD ignored = 0;
    TmlbFreeImage(&a, &ignored);
    if (!ok)
        return false;
    const auto* info = static_cast<const BITMAPINFOHEADER*>(b.info);
    const uint64_t bytes = uint64_t(b.rowBytes) * uint64_t(info->biHeight < 0 ? -info->biHeight : info->biHeight);
    const bool fits = targetSize <= 0 || bytes <= uint64_t(targetSize);
    if (fits)
        std::memcpy(target, b.bits, bytes);
    TmlbFreeImage(&b, &ignored);
    return fits;
}

struct Band {
    unsigned bits = 0;
    uint64_t stride = 0;
    LONG rows = 0;
};

// The common first steps: checks, the clamped area and the number of rows to move.
bool prepare(const IMFD_PARTINFO* part, LONG width, LONG height, BYTE depthCode, RECT* area, SHORT rotation,
             bool writing, Band& band)
{
    if (!part || !part->path || !area || width < 0 || height < 0 || rotation < 0 || rotation > 3)
        return false;
    area->left = std::max<LONG>(area->left, 0);
    area->top = std::max<LONG>(area->top, 0);
    area->right = std::clamp<LONG>(area->right, 0, width);
    area->bottom = std::clamp<LONG>(area->bottom, 0, height);
    band.bits = bitsFor(depthCode, writing);
    if (band.bits == 0)
        return false;
    band.stride = strideFor(width, band.bits);
    // A top below the bottom (or a negative band size) would be a negative transfer: refused.
    const LONG rows = std::min<LONG>(area->bottom - area->top, part->bandRows);
    if (rows < 0)
        return false;
    band.rows = rows;
    return !(rows > 0 && (!part->rowBuffer || (rotation != 0 && !part->workBuffer)));
}

} // namespace

extern "C" {

LONG imfd_partread(const IMFD_PARTINFO* part, LONG dataOffset, LONG width, LONG height, BYTE depthCode, RECT* area,
                   SHORT rotation)
{
    Band band;
    if (!prepare(part, width, height, depthCode, area, rotation, false, band))
        return kImfdFailed;
    const Kind kind = classify(part->path, false);
    if (kind == Kind::Refused || dataOffset < 0)
        return kImfdFailed;
    ReadOnlyGuard readOnly(part->path);
    ExclusiveFile file(part->path, false);
    if (file.fd() < 0)
        return kImfdFailed;
    const int64_t base = kind == Kind::ImageBlock ? fullImageOffset(file.fd(), dataOffset) : int64_t(dataOffset);
    if (base < 0)
        return kImfdFailed;
    if (band.rows == 0)
        return 0;
    const uint64_t bytes = band.stride * uint64_t(band.rows);
    const uint64_t at = uint64_t(base) + uint64_t(area->top) * band.stride;
    if (rotation == 0) {
        // A file that ends before the band does is refused: no undefined rows go on.
        return readAt(file.fd(), part->rowBuffer, bytes, at) ? band.rows : kImfdFailed;
    }
    if (!readAt(file.fd(), part->workBuffer, bytes, at))
        return kImfdFailed;
    if (!turnBand(part->workBuffer, width, band.rows, band.bits, rotation, part->rowBuffer, part->bufferSize))
        return kImfdFailed;
    return band.rows;
}

LONG imfd_partwrite(const IMFD_PARTINFO* part, LONG dataOffset, LONG width, LONG height, RECT* area, BYTE depthCode,
                    SHORT rotation)
{
    Band band;
    if (!prepare(part, width, height, depthCode, area, rotation, true, band))
        return kImfdFailed;
    if (classify(part->path, true) == Kind::Refused || dataOffset < 0)
        return kImfdFailed;
    ReadOnlyGuard readOnly(part->path);
    ExclusiveFile file(part->path, true);
    if (file.fd() < 0)
        return kImfdFailed;
    const int64_t base = fullImageOffset(file.fd(), dataOffset);
    if (base < 0)
        return kImfdFailed;
    if (band.rows == 0)
        return 0;
    const uint64_t bytes = band.stride * uint64_t(band.rows);
    const uint64_t at = uint64_t(base) + uint64_t(area->top) * band.stride;
    const void* from = part->rowBuffer;
    if (rotation != 0) {
        // The caller's rows hold the band turned (rows x width for a quarter turn, width x rows
        // for a half turn); they are turned by the mode's angle into the work buffer, which then
        // holds width x rows in the stored image's layout.
        const LONG srcWidth = rotation == 2 ? width : band.rows;
        const LONG srcHeight = rotation == 2 ? band.rows : width;
        if (!turnBand(part->rowBuffer, srcWidth, srcHeight, band.bits, rotation, part->workBuffer, part->bufferSize))
            return kImfdFailed;
        from = part->workBuffer;
    }
    const LONG written = writeAt(file.fd(), from, bytes, at);
    return written == 0 ? band.rows : written;
}

} // extern "C"
