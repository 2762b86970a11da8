// Attaching an annotation block to the last page of a TIFF file in place: the page's directory is
// written again at the end of the file with the block's entry (tag 32932, BYTE) put in or replaced,
// made durable, and only then linked in place of the old directory, so that a failure at any point
// leaves the file as it was. The old directory and block stay behind unreferenced.
#include "imaging/plugins/tifcore.h"
#include "imaging/plugins/imgentry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace kv::tif {

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
void put32(uint8_t* p, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        p[i] = uint8_t(x >> (8 * i));
}
void put16(uint8_t* p, uint16_t x)
{
    p[0] = uint8_t(x);
    p[1] = uint8_t(x >> 8);
}

} // namespace

Outcome attachAnnotationToLastPage(const std::filesystem::path& path, std::span<const uint8_t> annotation)
{
    constexpr const char* fn = "ImgSaveAnt";
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return failure(IMG_ERR_OPEN, fn, "Point01", errno);
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return failure(IMG_ERR_OPEN, fn, "Point01", errno);
    const uint64_t size = uint64_t(st.st_size);
    auto readAt = [&](uint64_t off, void* p, std::size_t n) {
        return off + n <= size && ::pread(fd, p, n, off_t(off)) == ssize_t(n);
    };
    uint8_t h[8];
    // Entries are written little-endian: other files are not changed here.
    if (!readAt(0, h, 8) || h[0] != 'I' || h[1] != 'I' || h[2] != 42 || h[3] != 0)
        return failure(IMG_ERR_PARAM, fn, "Point02");

    // The last directory and the place that links to it.
    uint64_t linkPos = 4;
    uint32_t ifd = le32(h + 4);
    std::unordered_set<uint32_t> seen;
    std::vector<uint8_t> entries;
    for (int n = 1;; ++n) {
        if (ifd == 0 || !seen.insert(ifd).second || n > kMaxPages)
            return failure(IMG_ERR_READ, fn, "Point03");
        uint8_t c[2];
        if (!readAt(ifd, c, 2))
            return failure(IMG_ERR_READ, fn, "Point03");
        const std::size_t count = le16(c);
        entries.resize(12 * count);
        uint8_t next[4];
        if (!readAt(uint64_t(ifd) + 2, entries.data(), entries.size()) ||
            !readAt(uint64_t(ifd) + 2 + entries.size(), next, 4))
            return failure(IMG_ERR_READ, fn, "Point03");
        if (le32(next) == 0)
            break;
        linkPos = uint64_t(ifd) + 2 + entries.size();
        ifd = le32(next);
    }

    // The new directory: the entries without the old block, the new one in tag order.
    std::vector<uint8_t> kept;
    bool placed = annotation.empty();
    const uint64_t blockPos = (size + 1) & ~uint64_t(1);
    const uint64_t dataEnd = blockPos + annotation.size();
    const uint64_t dirPos = (dataEnd + 1) & ~uint64_t(1);
    auto putBlockEntry = [&]() {
        uint8_t e[12] = {};
        put16(e, 32932);
        put16(e + 2, 1); // BYTE
        put32(e + 4, uint32_t(annotation.size()));
        if (annotation.size() <= 4)
            std::memcpy(e + 8, annotation.data(), annotation.size());
        else
            put32(e + 8, uint32_t(blockPos));
        kept.insert(kept.end(), e, e + 12);
        placed = true;
    };
    for (std::size_t i = 0; i < entries.size(); i += 12) {
        const uint16_t tag = le16(entries.data() + i);
        if (tag == 32932)
            continue;
        if (!placed && tag > 32932)
            putBlockEntry();
        kept.insert(kept.end(), entries.begin() + std::ptrdiff_t(i), entries.begin() + std::ptrdiff_t(i) + 12);
    }
    if (!placed)
        putBlockEntry();
    const std::size_t newCount = kept.size() / 12;
    if (newCount > 0xFFFF || dirPos + 2 + kept.size() + 4 > 0xFFFFFFFFu)
        return failure(IMG_ERR_WRITE, fn, "Point04", EFBIG);

    std::vector<uint8_t> tail(std::size_t(dirPos + 2 + kept.size() + 4 - size), 0);
    if (annotation.size() > 4)
        std::memcpy(tail.data() + (blockPos - size), annotation.data(), annotation.size());
    uint8_t* dir = tail.data() + (dirPos - size);
    put16(dir, uint16_t(newCount));
    std::memcpy(dir + 2, kept.data(), kept.size());
    if (::pwrite(fd, tail.data(), tail.size(), off_t(size)) != ssize_t(tail.size()) || ::fsync(fd) != 0)
        return failure(IMG_ERR_WRITE, fn, "Point05", errno);
    uint8_t link[4];
    put32(link, uint32_t(dirPos));
    if (::pwrite(fd, link, 4, off_t(linkPos)) != 4 || ::fsync(fd) != 0)
        return failure(IMG_ERR_WRITE, fn, "Point06", errno);
    return std::nullopt;
}

} // namespace kv::tif
