// The outline blocks of the clipboard and of drags from outside data: read, write back, read again.
#include "viewer/logic/pasteblocks.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::span<const uint8_t> in(data, size);
    if (auto outlines = kvview::readOutlineFormat(in)) {
        if (outlines->size() > size_t(kvview::kMaxPasteOutlines))
            std::abort();
        const auto again = kvview::readOutlineFormat(kvview::writeOutlineFormat(*outlines));
        if (!again || !kvview::sameOutlines(*again, *outlines))
            std::abort();
    }
    if (auto drag = kvview::readDragBlock(in)) {
        const auto again = kvview::readDragBlock(kvview::writeDragBlock(*drag));
        if (!again || !kvview::sameOutlines(again->outlines, drag->outlines) || again->sourceDocument != drag->sourceDocument)
            std::abort();
    }
    return 0;
}
