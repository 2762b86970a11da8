// Annotation blocks (TIFF tag 32932) from outside files: read, write back, read again.
#include "imaging/plugins/annotblock/annotblock.h"

#include "platform/memory/memory.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Inputs of 1 to 1,048,576 bytes go on; an empty or larger one returns at once.
    if (size == 0 || size > (1u << 20))
        return 0;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    if (!block)
        return 0;
    // A movable block's handle is not an address, so the bytes go in through a lock.
    std::memcpy(GlobalLock(block), data, size);
    GlobalUnlock(block);
    ANNOT_MARK* marks[kMaxMarks];
    int count = 0;
    const int rc = ReadAnnotationBlock(block, uint32_t(size), marks, &count, AnnotKitService());
    // Only 0 and -2 are accepted; after -2 the marks array, not initialised here, is left unread.
    if (rc != 0 && rc != -2)
        std::abort();
    if (rc == 0) {
        for (int i = 0; i < count; ++i)
            marks[i]->saveImage = marks[i]->image;
        HGLOBAL out = 0;
        uint32_t length = 0;
        // A failed write is tolerated and just skips the second read.
        if (WriteAnnotationBlock(marks, count, &out, &length) == 0) {
            ANNOT_MARK* again[kMaxMarks];
            int againCount = 0;
            // What the writer made must read again.
            if (ReadAnnotationBlock(out, length, again, &againCount, AnnotKitService()) != 0)
                std::abort();
            FreeMarks(again, againCount);
        }
        // Reached after a failed write too, since these marks came from the first read.
        FreeMarks(marks, count);
    }
    return 0;
}
