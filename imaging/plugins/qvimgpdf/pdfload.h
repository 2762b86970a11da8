#pragma once
// The load side of qvimgpdf: one page of a file the plug-in wrote, as a packed DIB (optionally
// reduced to 1/2, 1/4 or 1/8), or its stored data unchanged.

#include "imaging/family/Q7RMTPRS/q7rmtprs.h"
#include "imaging/plugins/qvimgpdf/pdfread.h"

#include <cstdint>
#include <vector>

namespace kv::pdf::reader {

// The fax decoder, bound by name from the plug-in's folder; null entries fail fax pages cleanly.
struct FaxDecoder {
    DecodeZoomProc decodeZoom = nullptr;
    EndDecodeProc endDecode = nullptr;
};

// The reduction factor of reductionMode/reductionStep (1, 2, 4 or 8); 0 for a step other than
// 0..-3 and -1 for a mode other than 0 or 2.
int reductionFactor(int32_t mode, int32_t step);

// Command 8's load after the information step: a packed DIB (bottom-up rows) in `dib` and its
// header in `header`. `function` is the command's log name for its own checks.
Outcome loadPage(const Source& src, const PageInfo& page, int factor, const FaxDecoder& fax,
                 std::vector<uint8_t>& dib, BITMAPINFOHEADER& header);

// Command 11's stored data: exactly the stream's /Length bytes. JPEG data must start with SOI
// (else nullopt with `refused` set: the load fails without a report).
Outcome loadRaw(const Source& src, const PageInfo& page, std::vector<uint8_t>& raw, bool& refused);

} // namespace kv::pdf::reader
