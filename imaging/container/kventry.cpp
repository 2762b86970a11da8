// The container library's C entry points.
#include "imaging/container/kvfile.h"

#include "platform/fileops/fileops.h"
#include "platform/paths/paths.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>
#include <vector>

namespace {

constexpr UINT kConvBuffer = 0x100000;

bool systemFreeSpace(const char* path, uint64_t* freeBytes)
{
    std::filesystem::path p(path);
    // A file that does not exist yet lives on the file system of its folder.
    for (int i = 0; i < 2 && !p.empty(); ++i) {
        if (auto space = kv::fileops::diskSpace(p)) {
            *freeBytes = space->availableToUser;
            return true;
        }
        p = p.parent_path();
    }
    return false;
}

std::atomic<KvFreeSpaceQuery> g_freeSpace{nullptr};

} // namespace

extern "C" {

void SetKvFreeSpaceQuery(KvFreeSpaceQuery query) { g_freeSpace = query; }

BOOL CheckDiskSize(const char* path, LONG needed)
{
    if (!path || !*path)
        return FALSE;
    uint64_t freeBytes = 0;
    const KvFreeSpaceQuery query = g_freeSpace.load();
    if (!(query ? query(path, &freeBytes) : systemFreeSpace(path, &freeBytes)))
        return FALSE;
    // needed is widened with its sign: 2^31 bytes or more never fit.
    return freeBytes > uint64_t(int64_t(needed)) ? TRUE : FALSE;
}

int GetTempFilePath(UINT size, char* out, const char* prefix, const char* extension)
{
    if (!out || size == 0)
        return 0;
    out[0] = '\0';
    const std::filesystem::path dir = kv::paths::tempDir();
    if (dir.empty())
        return 0;
    // Names are taken by creating them exclusively in the private temporary folder, so nobody
    // else can own or point the chosen name anywhere; a caller that opens it for writing gets it.
    std::string name;
    bool made = false;
    for (unsigned counter = 0; counter < 0xFFFF && !made; ++counter) {
        char tail[16];
        std::snprintf(tail, sizeof tail, "%x", counter);
        name = (dir / (std::string(prefix ? prefix : "") + tail + "." + (extension ? extension : ""))).string();
        const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            ::close(fd);
            made = true;
        } else if (errno != EEXIST) {
            return 0;
        }
    }
    if (!made)
        return 0;
    if (name.size() >= size) {
        // A cut name names another file: leave nothing behind under the full one.
        ::unlink(name.c_str());
        std::memcpy(out, name.data(), size - 1);
        out[size - 1] = '\0';
        return int(size - 1);
    }
    std::memcpy(out, name.c_str(), name.size() + 1);
    return int(name.size());
}

short GetKvFileVL(const char* path)
{
    if (!path)
        return 0;
    WORD level = 0;
    if (CKvFile::CheckKvSupFile(path, &level, nullptr, nullptr) != 0)
        return 0;
    return short(level);
}

short KvFileConv(const char* dstPath, const char* srcPath, WORD direction, WORD mode, BYTE type, WORD page,
                 WORD* level)
{
    if (!dstPath || !srcPath || !*dstPath || !*srcPath || (direction != 1 && direction != 2) ||
        (mode != 1 && mode != 2))
        return -2;
    // Creating the target truncates it: never let it be the source.
    if (kv::paths::samePath(dstPath, srcPath))
        return -2;
    CKvFile src;
    if (short rc = src.KvOpen(srcPath, CKvFile::modeRead | CKvFile::shareDenyWrite, 1))
        return rc;
    if (short rc = mode == 1 ? src.KvSetBlockInfo(1, type, 0) : src.KvSetBlockInfo(2, type, page))
        return rc;
    CKvFile dst;
    if (short rc = dst.KvOpen(dstPath, CKvFile::modeCreate | CKvFile::modeWrite, 0))
        return rc;
    auto failed = [&](short rc) {
        dst.KvClose(0);
        ::unlink(dstPath);
        return rc;
    };
    std::vector<uint8_t> buffer;
    try {
        buffer.resize(kConvBuffer);
    } catch (const std::bad_alloc&) {
        return failed(-3);
    }
    if (short rc = src.KvConv(&dst, direction, mode, type, page, buffer.data(), kConvBuffer, kConvBuffer, level,
                              nullptr, 0, 0))
        return failed(rc);
    if (short rc = dst.KvSync())
        return failed(rc);
    if (short rc = dst.KvClose(0)) {
        ::unlink(dstPath);
        return rc;
    }
    return src.KvClose(0);
}

short KvFileConvChenge(const char* path, WORD direction, HWND owner, int cancelEnabled)
{
    CKvFile file;
    return file.KvFileConvSet(path, direction, 0, 0, owner, cancelEnabled);
}

} // extern "C"
