#pragma once
// Image memory blocks of the thumbnail library: a device-independent bitmap carried between the
// filing libraries as two blocks, the header block (type 1: BITMAPINFOHEADER and colour table,
// 40 + 4 x colours bytes) and the pixel block (type 2: rows bottom-up for a positive height, each
// padded to 32 bits).
//
// The blocks come from this library's heap: only CZuvImage's own members (FreeMemory, the
// destructor) release them, so libraries that receive an object never free its blocks
// themselves. GetMemory does not release a block of the same type that is already held; callers
// release it first. The layout (four members, in this order) is shared with the other libraries
// and seen as ZUV_IMAGE; it is pinned below.
//
// Copying: operator= makes the target name the source's blocks and the source forget them, so
// exactly one object owns a pair and no two destructors release the same blocks. The layout is
// unchanged by this; no caller relies on both objects naming the blocks.

#include <cstddef>
#include <cstdint>

#define KV_Q7RMTHUM_EXPORT __attribute__((visibility("default")))

struct ZUV_IMAGE {
    void* header;           // block type 1
    uint32_t headerSize;
    void* bits;             // block type 2
    uint32_t bitsSize;
};

struct IMVESSA_ERR {
    int32_t code;  // 0 success, -1 unknown block type, -4 out of memory
};

struct ZUV_AREA {
    uint32_t cx;
    uint32_t cy;
};

class KV_Q7RMTHUM_EXPORT CZuvImage {
public:
    static constexpr unsigned int kHeaderBlock = 1;
    static constexpr unsigned int kPixelBlock = 2;

    CZuvImage();
    ~CZuvImage();
    CZuvImage(const CZuvImage&) = delete;
    CZuvImage& operator=(const CZuvImage& other);

    int GetMemory(unsigned int type, unsigned long size, IMVESSA_ERR& err);
    void* GetAddress(unsigned int type, unsigned long& size, IMVESSA_ERR& err);
    operator ZUV_IMAGE*() const;
    int FreeMemory(unsigned int flags);

private:
    void* m_header;
    uint32_t m_headerSize;
    void* m_bits;
    uint32_t m_bitsSize;
};

static_assert(sizeof(ZUV_IMAGE) == sizeof(CZuvImage));
static_assert(offsetof(ZUV_IMAGE, headerSize) == sizeof(void*));
static_assert(offsetof(ZUV_IMAGE, bits) == 2 * sizeof(void*));
static_assert(sizeof(ZUV_AREA) == 8 && sizeof(IMVESSA_ERR) == 4);
