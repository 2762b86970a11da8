/*
 * Feeds one block of input bytes to the container reader or to the stream decoder and collects the
 * status codes that come back. The bytes go into an in-memory file because the reader opens by
 * path, and a step that depends on an earlier open or index runs only if that returned 0. Size
 * checks on the raw bytes come first, so conversion and decoding are skipped when the input
 * declares pictures above a fixed pixel limit.
 */
#include "imaging/container/tests/kvfuzzharness.h"

#include "imaging/container/kvfile.h"
#include "imaging/container/kvformat.h"
#include "imaging/container/zave01.h"

#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace kvfuzz {
namespace {

// An anonymous in-memory file, reached by path like any container.
struct MemFile {
    int fd = -1;
    std::string path;
    explicit MemFile(const uint8_t* data, size_t size)
    {
        fd = memfd_create("kvfuzz", MFD_CLOEXEC);
        if (fd < 0)
            return;
        size_t done = 0;
        while (done < size) {
            // A write may take fewer bytes than asked, so the loop goes on from where it stopped;
            // an error leaves a shorter file.
            const ssize_t n = ::write(fd, data + done, size - done);
            if (n <= 0)
                break;
            done += size_t(n);
        }
        // The path works only while fd stays open, so a MemFile must be declared before the
        // CKvFile that opens it and so outlive it.
        path = "/proc/self/fd/" + std::to_string(fd);
    }
    ~MemFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// The using declaration makes the decoder callable from outside, so runStream can reach it without
// a container around the stream.
class Exposed : public CKvFile {
public:
    using CKvFile::KPegDecodeFF;
};

// Decoded pictures are bounded so that a tiny input cannot ask for gigabytes of output.
constexpr uint64_t kMaxPixels = uint64_t(4) << 20;

bool streamSmallEnough(const uint8_t* data, size_t size)
{
    using namespace kv::zave;
    uint32_t h = 0;
    if (size < kMinStreamBytes || readHeaderLength({data, kMinStreamBytes}, h) != kOk || h > size)
        return true; // refused before anything is decoded
    StreamHeader hdr;
    if (parseHeader({data, h}, uint32_t(size), hdr) != kOk)
        return true;
    // The first factor is widened so the product is taken in 64 bits. A tile counts as 4096
    // pixels, so the limit of 4194304 allows 1024 tiles.
    return uint64_t(tilesAcross(hdr.width)) * tilesDown(hdr.height) * 4096 <= kMaxPixels;
}

// Every coded block of the container must decode to a bounded picture before a conversion runs.
bool containerSmallEnough(const uint8_t* data, size_t size)
{
    using namespace kv::kvp;
    for (size_t off = kHeaderSize; off + kImageHeadSize + kSizeRecordSize <= size;) {
        const uint32_t bs = getDword(data + off + kBlkSize);
        // A size below the block head, zero above all, would keep the walk from moving on
        // properly, and one past the end would lead outside the buffer.
        if (bs < kBlockHeadSize || off + bs > size)
            break;
        if (data[off + kBlkKind] == kKindImage && bs >= kImageHeadSize && isCodedHead(data + off)) {
            // The sizes are held in 64 bits so that the sums below cannot wrap and pass the range
            // checks.
            const uint64_t s1 = getDword(data + off + kImgSize1), s2 = getDword(data + off + kImgSize2);
            const uint64_t start = off + kImageHeadSize + s1 + kSizeRecordSize;
            if (start + s2 <= size && !streamSmallEnough(data + start, size_t(s2)))
                return false;
            // The size record right after the first image states a width and height of its own,
            // which must respect the same limit.
            if (off + kImageHeadSize + s1 + 8 <= size) {
                const uint64_t w = getDword(data + off + kImageHeadSize + s1);
                const uint64_t h = getDword(data + off + kImageHeadSize + s1 + 4);
                if (w * h > kMaxPixels)
                    return false;
            }
        }
        off += bs;
    }
    return true;
}

} // namespace

Results runContainer(const uint8_t* data, size_t size)
{
    Results results;
    MemFile in(data, size);
    if (in.fd < 0)
        return results;
    CKvFile k;
    const short opened = k.KvOpen(in.path.c_str(), CKvFile::modeRead, 1);
    results.push_back({Call::Open, opened});
    if (opened != 0)
        return results;
    const short indexed = k.KvSetBlockInfo(1, 0, 0);
    results.push_back({Call::SetBlockInfo, indexed});
    if (indexed == 0) {
        for (WORD i = 0; i < k.GetKvBlockTotalCount(); ++i) {
            (void)k.GetKvOrgBlockSize(i);
            (void)k.GetKvBlockVL(i);
            (void)k.IsKvConvBlock(i);
        }
        // Page 0 and the total itself are both visited. The cap also ends the loop if the total is
        // 65535, which a WORD counter can never exceed.
        for (WORD p = 0; p <= k.GetKvFileTotalPage() && p < 1002; ++p) {
            (void)k.GetKvImgBlockColor(p);
            (void)k.GetKvImgBlockTurn(p);
        }
        (void)k.GetKvFileTitle();
        if (containerSmallEnough(data, size)) {
            std::vector<uint8_t> buf(1 << 16);
            // Both directions read the same source, but each gets a new empty target.
            for (WORD direction : {WORD(1), WORD(2)}) {
                MemFile out(nullptr, 0);
                CKvFile dst;
                if (out.fd >= 0 && dst.KvOpen(out.path.c_str(), CKvFile::modeReadWrite, 0) == 0)
                    results.push_back({Call::Conv, k.KvConv(&dst, direction, 1, 0, 0, buf.data(), UINT(buf.size()), 0,
                                                           nullptr, nullptr, 0, 0)});
            }
        }
    }
    // A second object indexes a single page, so nothing left from the full index can affect it.
    CKvFile one;
    const short reopened = one.KvOpen(in.path.c_str(), CKvFile::modeRead, 1);
    results.push_back({Call::OpenOnePage, reopened});
    if (reopened == 0) {
        const short page = one.KvSetBlockInfo(2, 0, 1);
        results.push_back({Call::SetBlockInfoOnePage, page});
        if (page == 0)
            (void)one.IsKvConvBlock(1, 1);
    }
    return results;
}

Results runStream(const uint8_t* data, size_t size)
{
    Results results;
    if (!streamSmallEnough(data, size))
        return results;
    MemFile in(data, size);
    MemFile out(nullptr, 0);
    Exposed src, dst;
    if (src.KvOpen(in.path.c_str(), CKvFile::modeRead, 0) != 0 || dst.KvOpen(out.path.c_str(), CKvFile::modeReadWrite, 0) != 0)
        return results;
    results.push_back({Call::Decode, src.KPegDecodeFF(&dst, &src, nullptr, nullptr, nullptr, nullptr, LONG(size), nullptr,
                                                      0, 0, nullptr, 0, 0)});
    return results;
}

} // namespace kvfuzz
