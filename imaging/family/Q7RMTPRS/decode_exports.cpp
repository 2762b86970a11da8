// Entries both Q7RMTPRS and R7ORODAD carry.
#include "imaging/family/Q7RMTPRS/faxcodec.h"
#include "imaging/family/Q7RMTPRS/q7rmtprs.h"

#include <algorithm>

namespace fax = kv::fax;

// Checks the arguments and decodes the page, top row first, into 1-bit rows at dest; the result
// pointers are optional and written only on success. No state outlives a call, so EndDecode just
// checks the mode.
SHORT Decode(INT mode, const BYTE* data, DWORD length, WORD width, WORD height, BYTE* dest, INT* result1,
             INT* result2, INT* result3)
{
    if (!fax::validMode(mode) || (!data && length) || !dest || width == 0 || height == 0)
        return fax::kBadParameter;
    const fax::DecodeParams p{fax::Mode(mode), width, height};
    const size_t stride = fax::paddedStride(width);
    uint64_t consumed = 0;
    // dest comes without a size: it must hold stride * height bytes, 8 per row at width 33.
    const fax::Status s = fax::decode(p, {data, size_t(length)}, {dest, stride * height}, stride, &consumed);
    if (s == fax::kOk) {
        if (result1)
            *result1 = INT(width);
        if (result2)
            *result2 = INT(height);
        if (result3)
            *result3 = INT(std::min<uint64_t>((consumed + 7) / 8, INT32_MAX));
    }
    return s;
}

SHORT EndDecode(INT mode)
{
    return fax::validMode(mode) ? SHORT(fax::kOk) : SHORT(fax::kBadParameter);
}
