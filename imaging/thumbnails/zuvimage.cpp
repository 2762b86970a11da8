/*
 * Allocates, hands out and releases the two memory blocks of a bitmap. GetMemory fills one slot
 * per call and reports a failure through err.code, leaving the slot as it was. GetAddress lends
 * the pointer, which stays valid until FreeMemory, an assignment from the object or its
 * destruction.
 */
#include "imaging/thumbnails/zuvimage.h"

#include <cstdlib>
#include <limits>
#include <new>

namespace {
// Allocation goes through one place so that a test can make it fail (out of memory).
void* allocateZeroed(unsigned long size)
{
    // Sizes are stored in 32-bit fields, so a larger request fails here instead of being recorded
    // too small.
    if (size > std::numeric_limits<uint32_t>::max()) return nullptr;
    // A zero size asks for one byte, since calloc may answer zero with null, which GetMemory would
    // report as -4.
    return std::calloc(size ? size : 1, 1);
}
} // namespace

CZuvImage::CZuvImage() : m_header(nullptr), m_headerSize(0), m_bits(nullptr), m_bitsSize(0) {}

CZuvImage::~CZuvImage() { FreeMemory(3); }

CZuvImage& CZuvImage::operator=(const CZuvImage& other)
{
    // Without this test a self-assignment would free the blocks it is about to take.
    if (this == &other) return *this;
    FreeMemory(3);
    auto& source = const_cast<CZuvImage&>(other);
    m_header = source.m_header;
    m_headerSize = source.m_headerSize;
    m_bits = source.m_bits;
    m_bitsSize = source.m_bitsSize;
    source.m_header = source.m_bits = nullptr;
    source.m_headerSize = source.m_bitsSize = 0;
    return *this;
}

int CZuvImage::GetMemory(unsigned int type, unsigned long size, IMVESSA_ERR& err)
{
    err.code = 0;
    if (type != kHeaderBlock && type != kPixelBlock) {
        err.code = -1;
        return 0;
    }
    void* block = allocateZeroed(size);
    if (!block) {
        err.code = -4;
        return 0;
    }
    if (type == kHeaderBlock) {
        m_header = block;
        m_headerSize = static_cast<uint32_t>(size);
    } else {
        m_bits = block;
        m_bitsSize = static_cast<uint32_t>(size);
    }
    return 1;
}

void* CZuvImage::GetAddress(unsigned int type, unsigned long& size, IMVESSA_ERR& err)
{
    err.code = 0;
    if (type == kHeaderBlock) {
        size = m_headerSize;
        return m_header;
    }
    if (type == kPixelBlock) {
        size = m_bitsSize;
        return m_bits;
    }
    err.code = -1;
    return nullptr;
}

CZuvImage::operator ZUV_IMAGE*() const
{
    // The class and the record share their layout (pinned in the header).
    return reinterpret_cast<ZUV_IMAGE*>(const_cast<CZuvImage*>(this));
}

int CZuvImage::FreeMemory(unsigned int flags)
{
    // Bit 1 releases the header, bit 2 the pixels, 3 both; the cleared pointers make a repeated
    // call harmless.
    if (flags & 1) {
        std::free(m_header);
        m_header = nullptr;
        m_headerSize = 0;
    }
    if (flags & 2) {
        std::free(m_bits);
        m_bits = nullptr;
        m_bitsSize = 0;
    }
    return 1;
}
