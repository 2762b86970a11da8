// The fax decoders on arbitrary streams. The first four bytes choose the coding, the page size
// and the reduction; the rest is the coded data. Destinations are sized exactly, so the sanitizers
// see any access beyond them.

#include "imaging/family/Q7RMTPRS/faxcodec.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace kv::fax;
    if (size < 4)
        return 0;
    static constexpr Mode kModes[] = {Mode::Rle, Mode::Mh, Mode::Mr, Mode::Mmr};
    const Mode mode = kModes[data[0] & 3];
    const uint32_t width = 1 + ((uint32_t(data[1]) << 4) | (data[2] >> 4)); // 1..4096
    const uint32_t height = 1 + (data[2] & 0x0F) * 8 + (data[3] & 7);      // 1..128
    const int level = (data[3] >> 3) % 6;                                    // 0: full size
    const std::span<const uint8_t> coded(data + 4, size - 4);

    const DecodeParams params{mode, width, height};
    Status s;
    if (level == 0) {
        const size_t stride = paddedStride(width);
        std::vector<uint8_t> rows(stride * height);
        s = decode(params, coded, rows, stride);
    } else {
        const uint32_t outWidth = width >> level;
        const uint32_t outHeight = height >> level;
        if (outWidth == 0 || outHeight == 0)
            return 0;
        std::vector<uint8_t> grey(size_t(outWidth) * outHeight);
        s = decodeReduced(params, level, coded, grey, outWidth);
    }
    if (s != kOk && s != kCorrupt && s != kTruncated)
        std::abort();
    return 0;
}
