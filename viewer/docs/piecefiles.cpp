/*
 * Stores the pixels of floating pieces as bitmap files and picks the size a 1-bit piece is scaled
 * to before its reduction. The writer sizes the file from the header, checks the free space,
 * claims a name and writes the parts in order. The header reader counts palette entries by the
 * same rule as the writer, so both agree on where the rows begin. No state is kept between calls;
 * the path in the piece record is the link to the file.
 */
#include "viewer/docs/piecefiles.h"

#include "platform/paths/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace kvview {

uint32_t piecePaletteCount(const BITMAPINFOHEADER& h)
{
    // A stated count wins at every depth, 24-bit included; the cap of 256 bounds what
    // ReadPieceHeader allocates for a header read from disk.
    if (h.biClrUsed)
        return std::min<uint32_t>(h.biClrUsed, 256);
    switch (h.biBitCount) {
    case 1: return 2;
    case 4: return 16;
    case 8: return 256;
    default: return 0;
    }
}

uint64_t pieceImageBytes(const BITMAPINFOHEADER& h)
{
    // A negative width counts as 0. The height is widened before abs because the smallest 32-bit
    // value has no positive counterpart.
    const uint64_t w = uint64_t(std::max<int32_t>(h.biWidth, 0)), height = uint64_t(std::abs(int64_t(h.biHeight)));
    // Rows are padded to 4 bytes: 33 pixels at 1 bit give (33 + 31) / 32 * 4 = 8 bytes.
    return (uint64_t(h.biBitCount) * w + 31) / 32 * 4 * height;
}

int MakePieceFileName(std::string& name, std::string folder)
{
    if (!folder.empty() && folder.back() == '/')
        folder.pop_back();
    for (int n = 1; n <= 9999; ++n) {
        const std::string candidate = folder + "/~SRP" + std::to_string(n) + ".TMP";
        std::error_code ec;
        // This only finds a candidate and reserves nothing, so the caller must still create the
        // file exclusively.
        if (!std::filesystem::exists(candidate, ec)) {
            name = candidate;
            return 0;
        }
    }
    return -1;
}

int WritePieceBitmapFile(PieceRecord& piece, const BITMAPINFO* info, const uint8_t* pixels, DocHost& host,
                         const std::function<FreeSpace(const std::string&)>& freeSpace, const std::string& folder)
{
    if (!info)
        return -1;
    const BITMAPINFOHEADER& h = info->bmiHeader;
    const uint32_t palette = piecePaletteCount(h);
    const uint64_t imageBytes = pieceImageBytes(h);
    const uint64_t fileSize = 54 + 4ull * palette + imageBytes;
    // The file header holds the size in 32 bits, so a larger file could not be described.
    if (fileSize > UINT32_MAX)
        return -1;
    const std::string dir = folder.empty() ? kv::paths::tempDir().string() : folder;
    const FreeSpace space = freeSpace(dir);
    if (space.result < 0) {
        host.message(259, 0, {});
        return -1;
    }
    if (uint64_t(space.free) < fileSize) {
        host.message(263, 0, {});
        return -3;
    }
    // The name is taken by creating the file exclusively; a name another writer took meanwhile is
    // passed over.
    std::string name;
    int fd = -1;
    for (int attempt = 0; attempt < 9999 && fd < 0; ++attempt) {
        if (MakePieceFileName(name, dir) != 0)
            return -1;
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // Only a name that already exists is worth another search; any other error ends the
        // attempt at once.
        if (fd < 0 && errno != EEXIST) {
            host.message(4353, 0, {});
            return -4;
        }
    }
    if (fd < 0) {
        host.message(4353, 0, {});
        return -4;
    }
    uint8_t fileHeader[14] = {'B', 'M'};
    // With a 2-entry palette the rows start at 54 + 8 = 62.
    const uint32_t size = uint32_t(fileSize), offset = 54 + 4 * palette;
    std::memcpy(fileHeader + 2, &size, 4);
    std::memcpy(fileHeader + 10, &offset, 4);
    const uint8_t* rows = pixels ? pixels : reinterpret_cast<const uint8_t*>(info) + 40 + 4 * palette;
    auto writeAll = [&](const void* data, uint64_t n) {
        const auto* p = static_cast<const uint8_t*>(data);
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
        while (n > 0) {
            const ssize_t w = ::write(fd, p, size_t(std::min<uint64_t>(n, 1u << 30)));
            if (w <= 0)
                return false;
            p += w;
            n -= uint64_t(w);
        }
        return true;
    };
    const bool written = writeAll(fileHeader, 14) && writeAll(info, 40) &&
                         writeAll(reinterpret_cast<const uint8_t*>(info) + 40, 4ull * palette) &&
                         writeAll(rows, imageBytes);
    // Saved before close and unlink, which may overwrite errno.
    const int error = errno;
    // Closing can report a late write error, so a failure here also discards the file.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(name.c_str());
        const bool full = !written && (error == ENOSPC || error == EDQUOT);
        host.message(full ? 258 : 259, 0, {});
        return full ? -3 : -1;
    }
    // Set last, so a failed write leaves the record's path as it was.
    piece.path = name;
    return 0;
}

int ReadPieceHeader(const std::string& path, std::vector<uint8_t>& info, uint32_t* paletteCount, DocHost& host)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return -1;
    BITMAPINFOHEADER h{};
    in.seekg(14);
    if (!in.read(reinterpret_cast<char*>(&h), 40)) {
        host.message(4353, 0, {});
        return -4;
    }
    const uint32_t p = piecePaletteCount(h);
    info.assign(40 + 4 * size_t(p), 0);
    std::memcpy(info.data(), &h, 40);
    if (p && !in.read(reinterpret_cast<char*>(info.data() + 40), std::streamsize(4 * p))) {
        host.message(4353, 0, {});
        return -4;
    }
    if (paletteCount)
        *paletteCount = p;
    return 0;
}

int ChooseReductionStep(int32_t a, int32_t b, int32_t c, int32_t d, SIZE& intermediate, int& step)
{
    // Keeps the divisor of the ratio below from being 0.
    c = std::max(c, 1);
    d = std::max(d, 1);
    if (c > a || d > b) {
        step = 0;
        intermediate = SIZE{c, d};
        return 0;
    }
    if (a <= 0 || b <= 0)
        return -1;
    // Ratio of the two images' byte sizes, padding included. For 1600 x 1000 drawn at 400 x 250 it
    // is 200000 / 13000 = 15, which selects code 2 and factor 4, so the intermediate size is 1600
    // x 1000.
    const int64_t r = ((int64_t(a) + 31) / 32 * b * 4) / ((int64_t(c) + 31) / 32 * d * 4);
    struct Row {
        int64_t upTo;
        // The codes do not rise with the factor: 24 is code 6 and 32 is code 5. The last row takes
        // every larger ratio.
        int code, factor;
    } static constexpr kRows[] = {{1, 0, 1},     {8, 1, 2},     {35, 2, 4},     {143, 3, 8},
                                  {399, 4, 16},  {783, 6, 24},  {1599, 5, 32},  {INT64_MAX, 7, 48}};
    for (const Row& row : kRows)
        if (r <= row.upTo) {
            step = row.code;
            intermediate = SIZE{LONG(int64_t(c) * row.factor), LONG(int64_t(d) * row.factor)};
            return 0;
        }
    return -1;
}

} // namespace kvview
