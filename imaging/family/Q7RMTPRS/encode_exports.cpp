// Entries only Q7RMTPRS carries.
#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/family/Q7RMTPRS/q7rmtprs.h"

#include <algorithm>

namespace fax = kv::fax;

// Wraps the caller's raw pointers in spans for the codec: Encode codes a 1-bit page, DecodeZoom
// decodes one at full size or reduced to grey. Neither keeps state between calls. The codec's
// status goes back unchanged, and lengths and sizes are reported only on kOk.
SHORT Encode(INT mode, INT k, const BYTE* source, WORD width, WORD height, LONG sourceStride, BYTE* output,
             DWORD capacity, INT* codedLength, void* /*work*/)
{
    // Cleared before the checks, so a failed call leaves a length of 0.
    if (codedLength)
        *codedLength = 0;
    if (!source || !output || !codedLength || sourceStride <= 0 || width == 0 || height == 0)
        return fax::kBadParameter;
    if (mode != int(fax::Mode::Mh) && mode != int(fax::Mode::Mr) && mode != int(fax::Mode::Mmr))
        return fax::kBadParameter;
    fax::EncodeParams p;
    p.mode = fax::Mode(mode);
    p.k = k;
    p.width = width;
    p.height = height;
    p.stride = size_t(sourceStride);
    // The last row needs only its pixel bytes, not a full stride: width 20, height 3 and stride 4
    // give 4 * 2 + 3 = 11.
    const size_t sourceSize = p.stride * (height - 1u) + (width + 7u) / 8u;
    // The length goes back through an int.
    const size_t room = capacity > DWORD(INT32_MAX) ? size_t(INT32_MAX) : size_t(capacity);
    size_t written = 0;
    const fax::Status s = fax::encode(p, {source, sourceSize}, {output, room}, written);
    if (s == fax::kOk)
        *codedLength = INT(written);
    return s;
}

SHORT DecodeZoom(INT mode, const BYTE* data, DWORD length, WORD width, WORD height, BYTE* dest, INT* result1,
                 INT* result2, INT* result3, INT step)
{
    if (!fax::validMode(mode) || (!data && length) || !dest || width == 0 || height == 0 || step > 0 || step < -5)
        return fax::kBadParameter;
    const fax::DecodeParams p{fax::Mode(mode), width, height};
    const std::span<const uint8_t> coded{data, size_t(length)};
    uint32_t outWidth = width;
    uint32_t outHeight = height;
    uint64_t consumed = 0;
    fax::Status s;
    if (step == 0) {
        const size_t stride = fax::paddedStride(width);
        s = fax::decode(p, coded, {dest, stride * height}, stride, &consumed);
    } else {
        // Step -2 becomes level 2, a reduction by 4: width 1003 gives 250, the 3 pixels left over
        // dropped.
        const int level = -step;
        outWidth = uint32_t(width) >> level;
        outHeight = uint32_t(height) >> level;
        if (outWidth == 0 || outHeight == 0)
            return fax::kBadParameter;
        // Grey rows take one byte per pixel, padded to a multiple of 4: 250 becomes 252.
        const size_t stride = (size_t(outWidth) + 3) & ~size_t(3);
        s = fax::decodeReduced(p, level, coded, {dest, stride * outHeight}, stride, &consumed);
    }
    if (s == fax::kOk) {
        if (result1)
            *result1 = INT(outWidth);
        if (result2)
            *result2 = INT(outHeight);
        if (result3)
            *result3 = INT(std::min<uint64_t>((consumed + 7) / 8, INT32_MAX));
    }
    return s;
}
