#pragma once
// TIFF pages written again after a page operation (rotation, deskew, dust removal) in the coding
// their file stored them in, shared by the files of the filing control library (not exported).

#include "platform/base/wintypes.h"
#include "platform/imagekit/imagekit.h"

#include <cstdint>
#include <string>
#include <vector>

class CKvessaImageFile;

namespace zuvctl {

// A global memory block held, freed with the holder.
struct HeldBlock {
    HGLOBAL h = 0;
    HeldBlock() = default;
    explicit HeldBlock(HGLOBAL handle) : h(handle) {}
    HeldBlock(const HeldBlock&) = delete;
    HeldBlock& operator=(const HeldBlock&) = delete;
    ~HeldBlock();
};

// A new global block holding a copy of bytes; 0 when memory ran out.
HGLOBAL BlockOf(const std::vector<uint8_t>& bytes);

// How the pages of a TIFF file are coded, read once for the file (its directories, not its data).
class TiffPageCodings {
public:
    explicit TiffPageCodings(const char* path);

    // Saves the page the image-file object holds (page `page` of the file, decoded and then
    // changed: turned by `quarters` quarter turns, or processed as it lies) as page `into` of the
    // TIFF file `work`, coded as the file stored page `page`: a JPEG page coded again at its own
    // quality and chroma sampling (the sampling turned with the page), an LZW or Deflate page with
    // its horizontal differencing, a fax or PackBits page as the object keeps them
    // (SameFormatCode), any other page uncompressed. The object's file information must be page
    // `page`'s. workFile as for CKvessaImageFile::SavePage. 0, or CKvessaImageFile::kFailed.
    int Save(CKvessaImageFile& lead, int page, int quarters, const std::string& work, int into, bool workFile) const;

private:
    std::string m_path;
    std::vector<kv::imagekit::tiff::StripCoding> m_codings;
};

} // namespace zuvctl
